/*
 * Two scans over the live entries, undos then redos: whether any entry holds a buffer, and the
 * bytes that non-empty entries keep.
 */
#include "layerstack.hxx"

#include "audiobuffer.hxx"

bool LayerStack::holds(const AudioBuffer* b) const
{
  if (!b)
    return false;
  for (int i = 0; i < undos + redos; i++)
    if (at(i).buf == b)
      return true;
  return false;
}

int64_t LayerStack::bytes() const
{
  int64_t n = 0;
  for (int i = 0; i < undos + redos; i++)
    if (at(i).buf && !at(i).empty)
      n += at(i).buf->getSize() * 2 * (int64_t)sizeof(float);
  return n;
}
