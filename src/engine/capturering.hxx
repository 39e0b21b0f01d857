#ifndef VESKO_CAPTURERING_HXX
#define VESKO_CAPTURERING_HXX

#include <cstdint>

struct CaptureBlock;

// The last bars of the master input, gain applied, placed on the time manager's musical
// frames: frame F lies at F modulo the block's length. Written every rolling period at a
// fixed cost; takes, captures and late presses read spans of it. Without a block the ring
// holds nothing and every read finds nothing.
//
// A block made for another tempo or rate takes over from the next write on; the one it
// replaced stays readable for the frames written before the switch until the new one
// holds as much, then goes back to the interface to be freed.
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
  // The block replaced last, still read for frames before the switch; null when none.
  CaptureBlock* previous() const { return before; }

  // n frames of the input at musical frame `at`. A write that does not follow the last
  // one (the clock moved on without the ring) starts the ring afresh at `at`.
  void writeRT(int64_t at, const float* left, const float* right, int n);
  // One past the newest frame held.
  int64_t end() const { return endFrame; }
  // The oldest frame held; end() when none is.
  int64_t oldest() const;
  // Frames held from `from` on that lie one after another in one block, at most `max`;
  // `left` and `right` point at the first. 0 (pointers untouched) when `from` is not held.
  int64_t spanRT(int64_t from, int64_t max, const float** left, const float** right) const;

  // A block the interface made for another tempo or rate: written from now on, the one in
  // use becomes the previous. Null turns the ring off. Blocks the ring no longer needs wait
  // in takeBackRT; an unusable block (no memory in it) goes straight there.
  void adoptRT(CaptureBlock* block);
  // One block to hand back to the interface, or null when none waits. Call until null
  // after adoptRT and after writes.
  CaptureBlock* takeBackRT();

private:
  void giveBack(CaptureBlock* b);
  void dropPrevious();
  static int64_t oldestIn(const CaptureBlock* b, int64_t from, int64_t to);

  CaptureBlock* block = nullptr;
  int64_t startFrame = 0; // the first frame written into `block`
  int64_t endFrame = 0;
  CaptureBlock* before = nullptr; // holds frames before startFrame, from beforeStart on
  int64_t beforeStart = 0;
  static const int BACK_SLOTS = 3;
  CaptureBlock* back[BACK_SLOTS] = {};
};

#endif
