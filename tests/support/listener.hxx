/*
 * Turns each Controller callback into one Heard record holding a kind, three ints and a float, and
 * appends it to a public log. A test can compare records with ==, print a mismatch through
 * operator<<, and pick out one kind with only(). stateOf() and progressOf() build the expected
 * records for the two most common kinds.
 */
#ifndef VESKO_TEST_LISTENER_HXX
#define VESKO_TEST_LISTENER_HXX

// A controller that writes down every announcement it hears, in order. It is told things
// on the JACK thread, so its log has room reserved up front and never allocates there.

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "controller.hxx"

struct Heard {
  enum Kind { STATE, PROGRESS, RECORD_ARM, SPECIAL, LAUNCH, VOLUME, MASTER_VOLUME, PAN, INPUT_TO,
              INPUT_TO_ACTIVE, METRONOME, RECORD_BARS, CAPTURE_BARS, LATENCY };
  Kind kind;
  // Each callback fills these in its own way, and unused slots stay 0; a bool lands in c as 0 or
  // 1.
  int a, b, c;
  float f;
  bool operator==(const Heard& o) const
  {
    // f is compared exactly, so an expected progress, volume or pan must equal the heard value
    // with no tolerance.
    return kind == o.kind && a == o.a && b == o.b && c == o.c && f == o.f;
  }
};

inline Heard stateOf(int t, int s, int st) { return {Heard::STATE, t, s, st, 0.f}; }
inline Heard progressOf(int t, int s, float p) { return {Heard::PROGRESS, t, s, 0, p}; }

inline std::ostream& operator<<(std::ostream& os, const Heard& h)
{
  // Indexed by h.kind, so this list must follow the Kind enum entry for entry.
  static const char* names[] = {"state",  "progress",     "recordArm", "special",
                                "launch", "volume",       "masterVolume", "pan",
                                "inputTo", "inputToActive", "metronome", "recordBars",
                                "captureBars", "latency"};
  return os << names[h.kind] << "(" << h.a << "," << h.b << "," << h.c << "," << h.f << ")";
}

class Listener : public Controller
{
public:
  // All the room the JACK thread may use is taken here on the test thread, before any callback
  // runs.
  Listener() { log.reserve(100000); }
  const char* getName() override { return "listener"; }

  void setSceneState(int t, int s, int st, int) override { add({Heard::STATE, t, s, st, 0.f}); }
  void progress(int t, int s, float p) override { add({Heard::PROGRESS, t, s, 0, p}); }
  void recordArm(int t, bool on) override { add({Heard::RECORD_ARM, t, 0, on, 0.f}); }
  void specialScene(int t, int s) override { add({Heard::SPECIAL, t, s, 0, 0.f}); }
  void launchScene(int s) override { add({Heard::LAUNCH, s, 0, 0, 0.f}); }
  void volume(int t, float v) override { add({Heard::VOLUME, t, 0, 0, v}); }
  void masterVolume(float v) override { add({Heard::MASTER_VOLUME, 0, 0, 0, v}); }
  void pan(int t, float p) override { add({Heard::PAN, t, 0, 0, p}); }
  void masterInputTo(int place, float v) override { add({Heard::INPUT_TO, place, 0, 0, v}); }
  void masterInputToActive(int place, float on) override { add({Heard::INPUT_TO_ACTIVE, place, 0, 0, on}); }
  void metronomeEnable(bool on) override { add({Heard::METRONOME, 0, 0, on, 0.f}); }
  void recordBars(int bars) override { add({Heard::RECORD_BARS, bars, 0, 0, 0.f}); }
  void captureBars(int bars) override { add({Heard::CAPTURE_BARS, bars, 0, 0, 0.f}); }
  // The lead rides in f.
  void latency(int capture, int playback, int correction, int lead) override
  {
    add({Heard::LATENCY, capture, playback, correction, (float)lead});
  }

  // Only the announcements of one kind.
  std::vector<Heard> only(Heard::Kind k) const
  {
    // Allocates, so it belongs on the test thread and not inside a callback.
    std::vector<Heard> out;
    for (const Heard& h : log)
      if (h.kind == k)
        out.push_back(h);
    return out;
  }

  std::vector<Heard> log;

private:
  void add(const Heard& h)
  {
    // Once the reserved room is full, later announcements are dropped rather than growing the
    // vector, so a log of 100000 entries may be cut short.
    if (log.size() < log.capacity())
      log.push_back(h);
  }
};

#endif
