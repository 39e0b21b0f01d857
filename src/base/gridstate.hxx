#ifndef VESKO_GRIDSTATE_HXX
#define VESKO_GRIDSTATE_HXX

// The states a clip can be in. The numbers travel in announcements and event records and
// are stored by nobody, but controller maps and the interface rely on them.
enum GridState {
  STATE_EMPTY = 0,
  STATE_PLAYING = 1,
  STATE_PLAY_QUEUED = 2,
  STATE_STOPPED = 3,
  STATE_STOP_QUEUED = 4,
  STATE_RECORDING = 5,
  STATE_RECORD_QUEUED = 6,
  // Plays while the input is added into the loop, pass after pass; its end, queued for
  // the bar line, shows as "Play queued".
  STATE_OVERDUBBING = 7,
  STATE_OVERDUB_QUEUED = 8,
};

// How many states there are: every state number is below it.
const int GRID_STATE_COUNT = 9;

// Display names, indexed by state number.
inline const char* const GridStateNames[GRID_STATE_COUNT] = {
  "Empty",     "Playing",       "Play queued", "Stopped",        "Stop queued",
  "Recording", "Record queued", "Overdubbing", "Overdub queued",
};

#endif
