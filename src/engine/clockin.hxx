#ifndef VESKO_CLOCKIN_HXX
#define VESKO_CLOCKIN_HXX

#include <cstdint>

#include <jack/jack.h>

#include "timeobserver.hxx"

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
// The phase: when the clock's Start (or Continue) starts Vesko's transport, the first
// clock after it is clock 0, and Vesko's beat B belongs on clock 24 * B. At each bar line
// the time manager asks how long the next bar's beats should be so that the next bar line
// lands on its clock, predicted from the last beat's clocks and the measured clock length;
// the tempo in force (the loops' speed) stays as the hysteresis left it. A transport
// started any other way (Vesko's own button, a relocation) follows the tempo only, until
// the clock's next Start.
//
// Built and registered on the interface thread while the engine is built; everything else
// on the JACK thread.
class ClockIn : public TimeObserver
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

  // At a bar line at this frame of the period (after processRT), whose beat since the
  // start is time's beatsSinceStart(): the beat length that lands the next bar line on
  // clock 24 * (beat + 4); 0 while the bars are not locked to the clock (the time manager
  // then keeps the tempo's beat).
  double nextBarFpbRT(int offset);
  // Whether the bars are locked to the clock's phase now.
  bool locked() const { return lockOn; }

  // TimeObserver: a start locks the bars when the clock's own Start made it; any stop
  // ends the lock.
  void transportRestart() override;
  void transportStop() override;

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

  // The server's frame at the first frame of the period being processed.
  int64_t periodFrame = 0;
  // The clocks in the ring are one unbroken stream from this clock's number on.
  int64_t streamFrom = 1;
  // The measured frames of one clock (0: not measured since the stream began).
  double perClock = 0;
  // The clock's own Start is starting the transport; the bars are locked; the number
  // (seq) of clock 0 (-1: the next clock is clock 0).
  bool clockStarts = false;
  bool lockOn = false;
  int64_t zeroSeq = -1;
};

#endif
