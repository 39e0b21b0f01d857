#include "latencyprobe.hxx"

#include <cmath>
#include <cstring>

#include "event.hxx"

namespace
{
// Clicks heard further apart than this in frames say the path is not a plain delay.
constexpr int STEADY_FRAMES = 2;
} // namespace

bool LatencyProbe::startRT(int r)
{
  if (phase != IDLE || r <= 0)
    return false;
  rate = r;
  frame = 0;
  floorPeak = 0.f;
  heard = 0;
  median = 0;
  outcome = MEASURE_OK;
  phase = FLOOR;
  phaseEnd = rate / 10;
  return true;
}

void LatencyProbe::finish(int result)
{
  outcome = result;
  phase = IDLE;
  if (result != MEASURE_OK || heard == 0)
    return;
  // Five values: a plain insertion sort.
  for (int i = 1; i < heard; i++)
    for (int j = i; j > 0 && lags[j] < lags[j - 1]; j--) {
      const int t = lags[j];
      lags[j] = lags[j - 1];
      lags[j - 1] = t;
    }
  median = lags[heard / 2];
  if (lags[heard - 1] - lags[0] > STEADY_FRAMES)
    outcome = MEASURE_UNSTEADY;
}

bool LatencyProbe::processRT(const float* in, float* outL, float* outR, int n)
{
  if (phase == IDLE || n <= 0)
    return false;
  memset(outL, 0, sizeof(float) * n);
  memset(outR, 0, sizeof(float) * n);
  for (int i = 0; i < n; i++, frame++) {
    const float level = std::fabs(in[i]);
    switch (phase) {
    case FLOOR:
      if (level > floorPeak)
        floorPeak = level;
      if (frame + 1 >= phaseEnd) {
        threshold = 4.f * floorPeak > MIN_THRESHOLD ? 4.f * floorPeak : MIN_THRESHOLD;
        // A click would have to come back louder than it left to be told from the floor.
        if (threshold >= CLICK / 2) {
          finish(MEASURE_NOISY);
          return true;
        }
        phase = REST;
        phaseEnd = frame + 1;
      }
      break;
    case REST:
      if (frame >= phaseEnd) {
        outL[i] = CLICK;
        outR[i] = CLICK;
        clickAt = frame;
        phase = LISTEN;
        phaseEnd = frame + rate;
      }
      break;
    case LISTEN:
      // The input of the click's own frame was captured before the click left.
      if (frame > clickAt && level > threshold) {
        lags[heard++] = (int)(frame - clickAt);
        if (heard == CLICKS) {
          finish(MEASURE_OK);
          return true;
        }
        // Room for the click's echoes to die away before the next.
        phase = REST;
        phaseEnd = frame + rate / 4;
      } else if (frame >= phaseEnd) {
        finish(MEASURE_NOTHING_HEARD);
        return true;
      }
      break;
    case IDLE:
      break;
    }
  }
  return false;
}
