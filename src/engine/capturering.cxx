#include "capturering.hxx"

#include <cstring>

#include "captureblock.hxx"

void CaptureRing::useRT(CaptureBlock* b)
{
  block = b && b->frames > 0 && b->left && b->right ? b : nullptr;
  startFrame = endFrame;
}

void CaptureRing::writeRT(int64_t at, const float* left, const float* right, int n)
{
  if (!block || n <= 0)
    return;
  if (at != endFrame)
    startFrame = at;
  endFrame = at + n;
  const int64_t size = block->frames;
  // More than the block holds: only the newest frames stay.
  if (n > size) {
    left += n - size;
    right += n - size;
    at += n - size;
    n = (int)size;
  }
  // At most two spans: up to the block's end, then from its start.
  int64_t i = at % size;
  int done = 0;
  while (done < n) {
    const int64_t room = size - i;
    const int run = (int)(n - done < room ? n - done : room);
    memcpy(block->left + i, left + done, sizeof(float) * (size_t)run);
    memcpy(block->right + i, right + done, sizeof(float) * (size_t)run);
    done += run;
    i = 0;
  }
}

int64_t CaptureRing::oldest() const
{
  if (!block)
    return endFrame;
  const int64_t reach = endFrame - block->frames;
  return reach > startFrame ? reach : startFrame;
}

int64_t CaptureRing::spanRT(int64_t from, int64_t max, const float** left, const float** right) const
{
  if (!block || max <= 0 || from < oldest() || from >= endFrame)
    return 0;
  const int64_t i = from % block->frames;
  int64_t n = endFrame - from;
  if (n > block->frames - i)
    n = block->frames - i;
  if (n > max)
    n = max;
  *left = block->left + i;
  *right = block->right + i;
  return n;
}

CaptureBlock* CaptureRing::adoptRT(CaptureBlock* b) { return b; }
