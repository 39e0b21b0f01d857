#ifndef VESKO_ENGINESETUP_HXX
#define VESKO_ENGINESETUP_HXX

#include <string>

class Jack;

// The one engine of the process, null until setupEngine() has built it. Only the
// application's wiring names it; the engine itself and everything below it are handed
// what they use.
extern Jack* jack;

// Interface thread. Builds the engine under the client name given and activates it, with
// the 16 per-track direct outputs too when asked. Returns false, with no engine, when no
// JACK server can be reached. A second call keeps the engine there is and only warns.
bool setupEngine(const std::string& name, bool perTrackOutputs = false);

#endif
