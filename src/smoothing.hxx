#ifndef VESKO_SMOOTHING_HXX
#define VESKO_SMOOTHING_HXX

// A gain smoothed toward its target moves one step per sample: lag += (target - lag) * step.
// The step is plain float arithmetic, so once it leaves the gain unchanged it always will:
// from then on a whole block may use the gain as a constant and give the very samples the
// per-sample steps would.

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
