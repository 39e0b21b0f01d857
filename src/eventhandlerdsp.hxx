#ifndef VESKO_EVENTHANDLERDSP_HXX
#define VESKO_EVENTHANDLERDSP_HXX

// The engine's side of the queue toward it (see eventqueue.hxx).

class Jack;

// JACK thread: applies every complete record waiting in rbToDsp to the engine given.
void handleDspEvents(Jack& engine);

#endif
