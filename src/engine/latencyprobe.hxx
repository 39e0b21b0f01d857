#ifndef VESKO_LATENCYPROBE_HXX
#define VESKO_LATENCYPROBE_HXX

#include <cstdint>

// Measures the round trip from the headphones back to the master input: the user loops
// headphone_out_l to an input that reaches master_in_left. The probe listens to the input's
// noise floor, then sends one-sample clicks on the headphones, one at a time, and times
// each from the frame it left to the first input frame above the threshold. JACK thread
// only; it works on its own frame count, rolling or not, and costs a few operations a frame.
class LatencyProbe
{
public:
  static constexpr int CLICKS = 5;
  static constexpr float CLICK = 0.5f;
  // The least a returning click must reach; a louder floor raises it.
  static constexpr float MIN_THRESHOLD = 0.05f;

  // Starts a measurement at `rate`; false while one is under way.
  bool startRT(int rate);
  bool running() const { return phase != IDLE; }
  // One period, at the period-start buffers: `in` is the raw master_in_left, `outL` and
  // `outR` the headphones, which the probe owns while it runs (the click alone, no
  // metronome). True in the period the measurement ended: then result() and roundTrip().
  bool processRT(const float* in, float* outL, float* outR, int n);
  // A LatencyMeasureResult, and the median of the clicks' round trips in frames.
  int result() const { return outcome; }
  int roundTrip() const { return median; }

private:
  enum Phase { IDLE, FLOOR, REST, LISTEN };
  void finish(int result);

  Phase phase = IDLE;
  int64_t frame = 0;     // frames since the start
  int64_t phaseEnd = 0;  // FLOOR: its last frame + 1; REST: the next click; LISTEN: give up
  int64_t clickAt = 0;
  int rate = 0;
  float floorPeak = 0.f;
  float threshold = MIN_THRESHOLD;
  int heard = 0;
  int lags[CLICKS] = {};
  int outcome = 0;
  int median = 0;
};

#endif
