#ifndef VESKO_LATENCY_HXX
#define VESKO_LATENCY_HXX

// The round trip the engine aligns takes for, in frames, and how late a press may come.
// JACK thread only, once the engine is built.
struct LatencyState {
  int capture = 0;    // JACK's capture latency of what feeds the master input
  int playback = 0;   // JACK's playback latency of the outputs the performer hears
  int correction = 0; // the user's, for what JACK cannot know (may be negative)
  int lead = 0;       // in use: the sum, within [0, rate / 2]
  int lateMs = 0;     // a press up to this long after a bar line acts on it; 0: never

  // Recomputes the lead at `rate`; true when it changed. Half a second at most: a take's
  // last frames arrive that long after its end bar line, and the shortest loop must reach
  // them only after they came.
  bool update(int rate)
  {
    const long long sum = (long long)capture + playback + correction;
    const long long cap = rate > 0 ? rate / 2 : 0;
    const int now = (int)(sum < 0 ? 0 : sum > cap ? cap : sum);
    const bool changed = now != lead;
    lead = now;
    return changed;
  }
};

#endif
