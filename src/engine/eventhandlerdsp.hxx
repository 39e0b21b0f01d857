#ifndef VESKO_EVENTHANDLERDSP_HXX
#define VESKO_EVENTHANDLERDSP_HXX

// The engine's side of the queue toward it (see eventqueue.hxx).

struct EngineParts;

// JACK thread: applies every complete record waiting in rbToDsp to the engine whose parts
// are given.
void handleDspEvents(EngineParts& engine);

#endif
