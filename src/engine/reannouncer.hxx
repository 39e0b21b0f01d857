#ifndef VESKO_REANNOUNCER_HXX
#define VESKO_REANNOUNCER_HXX

struct EngineParts;

// Repairs what a full queue toward the interface broke. Display records that find rbToGui
// full are dropped, and nothing would announce them again: the window, and controllers
// lamps that follow the same announcements, would show stale clip states for the rest of
// the set. Once records were dropped and the queue has room again, this announces the
// whole grid and mixer anew to every controller, a few items a period, so the work of a
// period stays small and the queue is never flooded; a controller that paces a whole-state
// send of its own (MIDI lamps) is asked for that instead. A drop during the round starts
// it again from the beginning.
//
// Built with the engine; process runs on the JACK thread. Allocates nothing.
class Reannouncer
{
public:
  // The parts of the engine whose state is announced.
  explicit Reannouncer(EngineParts& parts) : parts(parts) {}
  // JACK thread, once per period, whether or not the transport rolls.
  void process(int nframes);
  // JACK thread: a round from the beginning, as after a drop. For a server back after a
  // loss: a rescue may have changed clips while no period ran (a take it saved no longer
  // records), and whatever shows them may have been reset meanwhile.
  void announceAll() { next = 0; }
  // A round is due or under way.
  bool pending() const { return next >= 0; }

  // The round's items: each track's clips (states and layers), each track's strip, then the
  // master strip (with the record length).
  static const int ITEMS = 2 * 8 + 1;
  // One item per this many frames of the period, and at least one: a round takes about
  // 17 periods at the shortest periods and one at the longest, well under a second.
  static const int FRAMES_PER_ITEM = 128;

private:
  void announce(int item);
  EngineParts& parts;
  int next = -1; // the next item of the round; -1: none due
};

#endif
