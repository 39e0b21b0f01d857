#ifndef VESKO_EVENTQUEUE_HXX
#define VESKO_EVENTQUEUE_HXX

// The two queues between the interface thread and the JACK process thread. Each queue has
// exactly one writer thread and one reader thread. The code that applies their records lives
// on each side: eventhandlerdsp.hxx (engine) and eventhandlergui.hxx (interface).

#include <jack/ringbuffer.h>

class EventBase;

// Toward the engine: written by the interface thread, drained by the JACK thread.
extern jack_ringbuffer_t* rbToDsp;
// Toward the interface: written by the JACK thread (and by the interface thread only
// while the engine is being built), drained by the interface thread.
extern jack_ringbuffer_t* rbToGui;

// Where each consumer peeks at the next record's 8-byte header.
extern void* processDspMem;
extern void* processGuiMem;

// Creates both queues and both peek headers; called once at start-up.
void createEventQueues();

// The reader's side of either queue, for its one reader thread. Same meaning as the
// jack_ringbuffer calls of the same names; records must go through these (and the
// writers below) so that a ThreadSanitizer build sees the queue's ordering.
size_t queueReadSpace(jack_ringbuffer_t* rb);
void queuePeek(jack_ringbuffer_t* rb, char* dest, size_t size);
void queueRead(jack_ringbuffer_t* rb, char* dest, size_t size);
void queueReadAdvance(jack_ringbuffer_t* rb, size_t size);

// The writer's view of either queue, for its one writer thread: the room left now, and
// the queue's whole size (a power of two; the room is at most one byte less).
size_t queueWriteSpace(jack_ringbuffer_t* rb);
size_t queueSize(jack_ringbuffer_t* rb);

// Interface thread.
void writeToDspRingbuffer(EventBase* e);
// JACK thread, or the interface thread while it builds the engine. A record that finds no
// room is dropped (display records only).
void writeToGuiRingbuffer(EventBase* e);
// Names ending in RT run on the JACK (real-time) thread only; the thread checks hold them
// to it in test builds.
//
// The one ordered path toward the interface for records that hand something over (a
// buffer lent, copied or let go, a controller let go) or that the interface must answer.
// Records taking it reach the interface in the order they were given, whichever of the
// two calls gave them; display records (writeToGuiRingbuffer) are not ordered with them.
//
// tryHandToGuiRT, for a sender that keeps its record and can try again in a later period:
// writes the record and returns true, or writes nothing and returns false (retry) when the
// queue has no room or earlier hand-overs still wait (it must not overtake them).
bool tryHandToGuiRT(EventBase* e);
// handOverToGuiRT, for a hand-over that has no retry of its own (a buffer or a controller
// going back): delivered in order. Written at once when nothing waits and there is room;
// otherwise it waits in a small preallocated list, behind what waits already, and goes
// out at the start of a later period. Lost (and counted) only when 64 wait already.
void handOverToGuiRT(EventBase* e);
// An answer the interface waits for (a clip saved alone, or why it was not) must never be
// lost, whatever the queue: the request is taken only once keepRoomForAnswerRT has kept a
// slot for its answer (false: none free now; leave the request queued and try again next
// period), and the answer then goes through answerToGuiRT, on the same ordered path, into
// the slot kept for it when the queue has no room. Exactly one answer per room kept.
bool keepRoomForAnswerRT();
void answerToGuiRT(EventBase* e);
// At the start of every period: sends what waits, in order, while room lasts.
void retryHandOversToGuiRT();
// Records waiting in that list (for tests; JACK thread or between periods).
int handOversWaitingForGui();
// Interface thread: hand-overs lost because that list was full, since the last call.
unsigned takeLostHandOvers();

// Interface thread: for a hand-over toward the engine (a loaded clip, a controller, an
// answered buffer request). When rbToDsp has no room, or earlier hand-overs still wait,
// the record is kept and sent by the next handleGuiEvents, so it is never lost.
void handToEngine(EventBase* e);
// Interface thread: sends what waits, in order, while room lasts; called by handleGuiEvents.
void sendPendingToEngine();
// Interface thread: hand-overs waiting for room in rbToDsp.
int pendingToEngine();

// JACK thread: formats a message (cut to 49 characters) and sends it to the interface's
// log as an EventGuiPrint, since the JACK thread must not touch the console itself.
void dspPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// JACK thread: the same as a warning, and as a detail printed only when Vesko runs verbose.
void dspWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dspDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Interface thread: records dropped by a full rbToGui since the last call.
unsigned takeGuiDropCount();
// JACK thread: whether any record was dropped by a full rbToGui since the last call.
bool takeDisplayDropped();

#endif
