#ifndef VESKO_CLOCKIN_HXX
#define VESKO_CLOCKIN_HXX

#include <cstdint>

#include <jack/jack.h>

class TimeManager;

// MIDI clock in: while the tempo's source is the MIDI clock, Vesko's tempo follows the
// clocks arriving at "clock in", and Start, Continue and Stop move its transport.
//
// The beat is measured over a long span of clocks, from an anchor clock to the newest,
// so that the jitter of single clocks hardly moves it: the first tempo is taken after a
// bar's worth of clocks (96), and a new one queued only when the measure leaves the tempo
// in force by more than HYSTERESIS_BPM, so that once settled the loops' speed stays
// exactly steady. A change of tempo is seen over the last beat's clocks and moves the
// anchor there. Two seconds without a clock: lost, the tempo kept; both told to the
// window. Each clock costs a handful of operations.
//
// Built on the interface thread while the engine is built; everything else on the JACK
// thread.
class ClockIn
{
public:
  static const int WINDOW = 96;          // clocks before a tempo is taken
  static const int RECENT = 24;          // clocks that show a change of tempo
  static constexpr double HYSTERESIS_BPM = 0.05;
  static constexpr double CHANGE = 0.01; // a beat this much off the anchored measure
  static const int LOST_SECONDS = 2;

  explicit ClockIn(TimeManager& time) : time(time) {}

  // Interface thread, while no callback runs.
  void usePort(jack_port_t* p) { port = p; }
  jack_port_t* getPort() const { return port; }

  // JACK thread: whether the clock leads Vesko (the source is the MIDI clock). Turned on,
  // it measures afresh and tells the window the source.
  void follow(bool on);
  bool following() const { return on; }
  bool lost() const { return isLost; }

  // JACK thread, once every period: reads the period's messages; `periodFrame` is the
  // server's frame at the period's first frame (jack_last_frame_time).
  void processRT(int nframes, int64_t periodFrame);

  // JACK thread: one message at a frame on the server's clock. Split from processRT so
  // that each byte of a message is looked at alone.
  void byteRT(unsigned char byte, int64_t frame);

private:
  void clockRT(int64_t frame);
  void restartMeasure();
  void announce(int shown);

  TimeManager& time;
  jack_port_t* port = nullptr;
  bool on = false;
  bool isLost = false;
  bool everHeard = false;
  int64_t lastClock = -1;
  // The clocks' frames: the last RECENT in a ring by their number, and the anchor's number
  // (-1: the next clock) and frame.
  int64_t recent[RECENT] = {};
  int64_t seq = 0;
  int64_t anchorSeq = -1;
  int64_t anchor = 0;
  // The tempo this clock last asked for (0: none yet), and whether an out-of-range
  // tempo was said already.
  double asked = 0;
  bool saidOutOfRange = false;
};

#endif
