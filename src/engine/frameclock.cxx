#include "frameclock.hxx"

#include <cmath>

#include "threadcheck.hxx"

namespace
{
// Frames or time jumping further than this from the line is a new server, a restart or a
// suspended machine: the line starts again.
const double RESET_US = 500000.0;
// An epoch of the rate's measurement, in seconds of frames.
const int EPOCH_SECONDS = 5;
// A card's clock lies well within this of its nominal rate; a larger drift over an epoch
// is time lost within it, not a rate.
const double MAX_RATE_ERROR = 1e-3;
} // namespace

void FrameClock::resetRT(uint32_t frames, int sr)
{
  samplerate = sr;
  rate = 1e6 / sr;
  anchorFrames = frames;
  count = 0;
  next = 0;
  epochStarted = false;
}

double FrameClock::baseRT() const
{
  // The line's time at the anchor: the lowest of the recent wake-ups, carried back.
  double base = ring[0].us - ring[0].frame * rate;
  for (int i = 1; i < count; i++) {
    const double b = ring[i].us - ring[i].frame * rate;
    if (b < base)
      base = b;
  }
  return base;
}

void FrameClock::updateRT(uint32_t frames, double nowUs, int sr)
{
  ON_ENGINE_THREAD();
  if (sr <= 0)
    return;
  if (sr != samplerate)
    resetRT(frames, sr);
  // Differences of 32-bit frame times wrap cleanly.
  frame = (int64_t)(uint32_t)(frames - anchorFrames);
  if (count > 0) {
    const double predicted = start + (double)(frame - ring[(next + WINDOW - 1) % WINDOW].frame) * rate;
    if (std::fabs(nowUs - predicted) > RESET_US || frame > (int64_t)samplerate * 3600) {
      resetRT(frames, sr);
      frame = 0;
    }
  }
  ring[next] = {frame, nowUs};
  next = (next + 1) % WINDOW;
  if (count < WINDOW)
    count++;
  double base = baseRT();

  // Once an epoch has passed, its drift corrects the rate halfway (a step of lost time
  // inside it then upsets a bar by a fraction of a millisecond at most), and the anchor
  // moves up so that the frame counts stay small.
  if (!epochStarted && count == WINDOW) {
    epochStarted = true;
    epochFrame = frame;
    epochBase = base;
  } else if (epochStarted && frame - epochFrame >= (int64_t)samplerate * EPOCH_SECONDS) {
    const double drift = (base - epochBase) / (double)(frame - epochFrame);
    const double nominal = 1e6 / samplerate;
    if (std::fabs(drift) < nominal * MAX_RATE_ERROR) {
      double r = rate + 0.5 * drift;
      const double lo = nominal * (1 - MAX_RATE_ERROR), hi = nominal * (1 + MAX_RATE_ERROR);
      rate = r < lo ? lo : r > hi ? hi : r;
    }
    const int64_t shift = frame;
    for (int i = 0; i < count; i++)
      ring[i].frame -= shift;
    anchorFrames += (uint32_t)shift;
    frame = 0;
    base = baseRT();
    epochFrame = 0;
    epochBase = base;
  }
  start = base + (double)frame * rate;
}
