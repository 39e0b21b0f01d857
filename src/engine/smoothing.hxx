#ifndef VESKO_SMOOTHING_HXX
#define VESKO_SMOOTHING_HXX

// A gain smoothed toward its target moves one step per sample: lag += (target - lag) * step.
// The step is plain float arithmetic, so once it leaves the gain unchanged it always will:
// from then on a whole block may use the gain as a constant and give the very samples the
// per-sample steps would.

// The step for a sample rate: the same glide time at every rate. Capped at a whole step:
// beyond it each sample would overshoot the target, and from twice it the gain would
// swing ever wider (rates below about 220 Hz, which only a test server runs).
inline float smoothingStep(int rate)
{
  const float step = (44100.f / rate) * 0.005f;
  return step < 1.f ? step : 1.f;
}

// True when one more step leaves lag as it is.
inline bool settled(float lag, float target, float step)
{
  return lag + (target - lag) * step == lag;
}

// n steps of smoothing, as n samples would take them; stops once settled.
inline void glide(float& lag, float target, float step, unsigned n)
{
  for (unsigned i = 0; i < n; i++) {
    const float next = lag + (target - lag) * step;
    if (next == lag)
      return;
    lag = next;
  }
}

#endif
