#ifndef VESKO_LINKSYNC_HXX
#define VESKO_LINKSYNC_HXX

#include <cstdint>

#include <jack/jack.h>

#include "frameclock.hxx"

namespace ableton
{
class Link;
}
struct LatencyState;
class TimeManager;

// The engine's side of a Link session: keeps Vesko's tempo, bar lines and start and stop
// in step with the session's peers. The interface makes the session object (it starts
// threads and allocates) and hands it over; from then on this class touches it only
// through the calls the library makes safe for an audio thread: capturing and committing
// the session state, and reading its clock.
//
// Time: a frame is mapped to the session's clock through a line fitted to JACK's frame
// times and wake-ups (FrameClock), the measured offset between JACK's clock and the session's (both monotonic microseconds),
// and the playback latency, because the session's timeline is when a sound is heard.
//
// Everything runs on the JACK process thread, apart from the constructor (engine build).
class LinkSync
{
public:
  static constexpr double QUANTUM = 4.0; // beats to the bar, always
  // The most a bar may be stretched or squeezed to close a phase gap: a large gap closes
  // over a few bars rather than with a jump in the loops.
  static constexpr double MAX_STRETCH = 0.04;

  LinkSync(TimeManager& time, const LatencyState& latency);

  // Drain of EventLinkJoin: follow the session of `link` from the next period (on), or let
  // it be (off). The session object is the interface's.
  void joinRT(ableton::Link* link, bool on);
  bool joined() const { return link != nullptr; }

  // Top of every period, before the records are drained: where this period lies on the
  // session's clock. client: the server's client (frame times).
  void clockRT(jack_client_t* client, int nframes, int samplerate);
  // After the records and the controllers, before musical time runs: takes a tempo, a
  // start or a stop from the peers, and tells them Vesko's own start or stop. True while a
  // start waits for the session's next bar line: the period stays silent, as if stopped.
  bool followRT();

  // From the time manager, whenever it applies a tempo (at a bar line at this frame of the
  // period, or at once while stopped): published to the peers, unless the session has it.
  void tempoAppliedRT(double fpb, int offset);
  // From the time manager at a bar line at this frame of the period: the beat length that
  // lands the next bar line on the session's, within MAX_STRETCH of fpb; 0 to keep fpb.
  double nextBarFpbRT(int offset, double fpb);

private:
  TimeManager& time;
  const LatencyState& latency;
  ableton::Link* link = nullptr;

  int rate = 48000;
  // The session's clock minus JACK's, smoothed; and whether it was measured yet.
  double clockOffset = 0;
  bool offsetKnown = false;
  FrameClock frameClock;
  // This period's first frame on the session's clock (when it is heard), and the
  // microseconds one frame lasts.
  double periodStart = 0;
  double usPerFrame = 0;
  int periodFrames = 0;
  bool clockValid = false;
  // What the session and Vesko showed last: a change on one side is the other's to follow.
  double lastTempo = 0;
  bool lastPlaying = false;
  bool lastRolling = false;
  // A start waiting for this time on the session's clock.
  bool waiting = false;
  double startAt = 0;

  double hostTime(int offset) const { return periodStart + offset * usPerFrame; }
};

#endif
