#include "capturering.hxx"

#include <cstring>

#include "captureblock.hxx"

static bool usable(const CaptureBlock* b) { return b && b->frames > 0 && b->left && b->right; }

void CaptureRing::useRT(CaptureBlock* b)
{
  block = usable(b) ? b : nullptr;
  startFrame = endFrame;
}

void CaptureRing::giveBack(CaptureBlock* b)
{
  if (!b)
    return;
  for (CaptureBlock*& slot : back)
    if (!slot) {
      slot = b;
      return;
    }
  // Never more than three wait: adoptRT and the writes are followed by takeBackRT.
}

CaptureBlock* CaptureRing::takeBackRT()
{
  for (CaptureBlock*& slot : back)
    if (slot) {
      CaptureBlock* b = slot;
      slot = nullptr;
      return b;
    }
  return nullptr;
}

void CaptureRing::dropPrevious()
{
  giveBack(before);
  before = nullptr;
}

void CaptureRing::adoptRT(CaptureBlock* b)
{
  if (b && !usable(b)) {
    giveBack(b);
    return;
  }
  // A third block: the oldest frames go with the previous one.
  dropPrevious();
  if (!b) {
    giveBack(block);
    block = nullptr;
    startFrame = endFrame;
    return;
  }
  if (block && endFrame > startFrame) {
    before = block;
    beforeStart = oldestIn(block, startFrame, endFrame);
  } else {
    giveBack(block);
  }
  block = b;
  startFrame = endFrame;
}

void CaptureRing::writeRT(int64_t at, const float* left, const float* right, int n)
{
  if (!block || n <= 0)
    return;
  if (at != endFrame) {
    startFrame = at;
    dropPrevious(); // what it holds no longer joins on
  }
  endFrame = at + n;
  const int64_t size = block->frames;
  // The new block holds as much as the one it replaced: that one is no longer read.
  if (before && endFrame - size >= startFrame)
    dropPrevious();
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

int64_t CaptureRing::oldestIn(const CaptureBlock* b, int64_t from, int64_t to)
{
  const int64_t reach = to - b->frames;
  return reach > from ? reach : from;
}

int64_t CaptureRing::oldest() const
{
  if (!block)
    return endFrame;
  if (before)
    return beforeStart;
  return oldestIn(block, startFrame, endFrame);
}

int64_t CaptureRing::spanRT(int64_t from, int64_t max, const float** left, const float** right) const
{
  if (!block || max <= 0 || from < oldest() || from >= endFrame)
    return 0;
  const CaptureBlock* b = block;
  int64_t n = endFrame - from;
  if (from < startFrame) {
    b = before; // oldest() is beforeStart only while it is kept
    n = startFrame - from;
  }
  const int64_t i = from % b->frames;
  if (n > b->frames - i)
    n = b->frames - i;
  if (n > max)
    n = max;
  *left = b->left + i;
  *right = b->right + i;
  return n;
}
