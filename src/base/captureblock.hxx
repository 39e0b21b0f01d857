#ifndef VESKO_CAPTUREBLOCK_HXX
#define VESKO_CAPTUREBLOCK_HXX

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// The memory of the capture ring: the last bars of the master input, two channels of
// `frames` samples at `rate`. Made and freed on the interface thread only; the engine
// borrows it between a hand-over and the record that gives it back.
struct CaptureBlock {
  float* left = nullptr;
  float* right = nullptr;
  int64_t frames = 0;
  int rate = 0;

  // Frames the ring needs at a tempo: 32 bars of four beats, and one second more for the
  // round trip, a late press and a copy running behind.
  static int64_t framesFor(double bpm, int rate)
  {
    if (!(bpm > 0) || rate <= 0)
      return 0;
    return (int64_t)std::ceil(32.0 * 4.0 * 60.0 / bpm * rate) + rate;
  }

  // Frames of the block to make for a tempo and rate, given the block in use (`frames` at
  // `rate`; 0 frames: none), or 0 when the one in use will do. Another rate always needs
  // one; a tempo needs one when the block is too short or more than twice too long. A new
  // block has a quarter more than needed, so a tempo turned bar by bar does not make one
  // every bar.
  static int64_t remakeFor(int64_t frames, int blockRate, double bpm, int rate)
  {
    const int64_t need = framesFor(bpm, rate);
    if (need <= 0)
      return 0;
    if (frames > 0 && blockRate == rate && need <= frames && need >= frames / 2)
      return 0;
    return need + need / 4;
  }

  // A silent block, or null when memory is short. Every page is written here, so the JACK
  // thread never takes a first-touch fault on it.
  static CaptureBlock* make(int64_t frames, int rate)
  {
    if (frames <= 0 || rate <= 0)
      return nullptr;
    CaptureBlock* b = new (std::nothrow) CaptureBlock;
    if (!b)
      return nullptr;
    b->left = new (std::nothrow) float[(size_t)frames];
    b->right = b->left ? new (std::nothrow) float[(size_t)frames] : nullptr;
    if (!b->right) {
      delete[] b->left;
      delete b;
      return nullptr;
    }
    memset(b->left, 0, sizeof(float) * (size_t)frames);
    memset(b->right, 0, sizeof(float) * (size_t)frames);
    b->frames = frames;
    b->rate = rate;
    return b;
  }

  static void release(CaptureBlock* b)
  {
    if (!b)
      return;
    delete[] b->left;
    delete[] b->right;
    delete b;
  }
};

#endif
