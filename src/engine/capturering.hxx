#ifndef VESKO_CAPTURERING_HXX
#define VESKO_CAPTURERING_HXX

#include <cstdint>

struct CaptureBlock;

// The last bars of the master input, gain applied, placed on the time manager's musical
// frames: frame F lies at F modulo the block's length. Written every rolling period at a
// fixed cost; takes, captures and late presses read spans of it. Without a block the ring
// holds nothing and every read finds nothing.
//
// JACK thread once the engine is built; the engine hands it its first block while it is
// being built.
class CaptureRing
{
public:
  // The block to write into from now on; the ring then holds nothing yet. Not owned: it
  // goes back to the interface to be freed.
  void useRT(CaptureBlock* block);
  CaptureBlock* current() const { return block; }

  // n frames of the input at musical frame `at`. A write that does not follow the last
  // one (the clock moved on without the ring) starts the ring afresh at `at`.
  void writeRT(int64_t at, const float* left, const float* right, int n);
  // One past the newest frame held.
  int64_t end() const { return endFrame; }
  // The oldest frame held; end() when none is.
  int64_t oldest() const;
  // Frames held from `from` on that lie one after another in the block, at most `max`;
  // `left` and `right` point at the first. 0 (pointers untouched) when `from` is not held.
  int64_t spanRT(int64_t from, int64_t max, const float** left, const float** right) const;

  // A block the interface made for another tempo or rate. Returns the block to hand back
  // to the interface (null when none): for now the ring keeps the one it has.
  CaptureBlock* adoptRT(CaptureBlock* block);

private:
  CaptureBlock* block = nullptr;
  int64_t startFrame = 0; // the first frame written since the ring (re)started
  int64_t endFrame = 0;
};

#endif
