#ifndef VESKO_CLOCKSOURCE_HXX
#define VESKO_CLOCKSOURCE_HXX

#include <cstring>

// Where Vesko's tempo comes from. The numbers travel in records; the names are the
// preference's values ("clockSource").
enum ClockSource {
  CLOCK_INTERNAL = 0, // the dial, taps, controllers, clips and sessions set it
  CLOCK_MIDI = 1,     // the clock arriving at "clock in"
  CLOCK_LINK = 2,     // the network session's shared tempo
};
const int CLOCK_SOURCE_COUNT = 3;

inline const char* const ClockSourceNames[CLOCK_SOURCE_COUNT] = {"internal", "midi", "link"};

// The source a preference names, or -1 for a name that is none of them (or null).
inline int clockSourceNamed(const char* name)
{
  for (int i = 0; name && i < CLOCK_SOURCE_COUNT; i++)
    if (strcmp(name, ClockSourceNames[i]) == 0)
      return i;
  return -1;
}

// What the window shows as the tempo's master: the source, and for the MIDI clock whether
// it still arrives.
enum ClockShown {
  CLOCK_SHOWN_INTERNAL = 0,
  CLOCK_SHOWN_MIDI = 1,
  CLOCK_SHOWN_MIDI_LOST = 2,
  CLOCK_SHOWN_LINK = 3,
};
const int CLOCK_SHOWN_COUNT = 4;

inline const char* const ClockShownNames[CLOCK_SHOWN_COUNT] = {"Internal", "MIDI clock",
                                                                "MIDI clock lost", "Link"};

#endif
