#ifndef VESKO_EVENTHANDLERGUI_HXX
#define VESKO_EVENTHANDLERGUI_HXX

// The interface's side of the queue toward it (see eventqueue.hxx).

// Interface thread: applies every complete record waiting in rbToGui.
void handleGuiEvents();

#endif
