#include "eventqueue.hxx"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "config.hxx"
#include "event.hxx"
#include "logger.hxx"
#include "threadcheck.hxx"

jack_ringbuffer_t* rbToDsp = nullptr;
jack_ringbuffer_t* rbToGui = nullptr;
void* processDspMem = nullptr;
void* processGuiMem = nullptr;

void createEventQueues()
{
  processDspMem = malloc(sizeof(EventBase));
  processGuiMem = malloc(sizeof(EventBase));
  rbToDsp = jack_ringbuffer_create(VESKO_RINGBUFFER_SIZE);
  rbToGui = jack_ringbuffer_create(VESKO_RINGBUFFER_SIZE);
}

// libjack is not instrumented, so ThreadSanitizer cannot see the barriers with which the
// ring buffer orders a record's bytes before its write pointer (and a read before the read
// pointer that frees its room). Without them every record, and every buffer or
// controller a record hands over, looks like a race. A TSan build states that ordering
// where it happens: each side publishes before it advances its pointer and takes what
// the other side published once it has seen that pointer move.
#if VESKO_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
static void queueSeen(volatile size_t* ptr) { __tsan_acquire(const_cast<size_t*>(ptr)); }
static void queuePublish(volatile size_t* ptr) { __tsan_release(const_cast<size_t*>(ptr)); }
#else
static void queueSeen(volatile size_t*) {}
static void queuePublish(volatile size_t*) {}
#endif

size_t queueReadSpace(jack_ringbuffer_t* rb)
{
  const size_t n = jack_ringbuffer_read_space(rb);
  if (n > 0)
    queueSeen(&rb->write_ptr);
  return n;
}

size_t queueWriteSpace(jack_ringbuffer_t* rb)
{
  return jack_ringbuffer_write_space(rb);
}

size_t queueSize(jack_ringbuffer_t* rb)
{
  return rb->size;
}

void queuePeek(jack_ringbuffer_t* rb, char* dest, size_t size)
{
  jack_ringbuffer_peek(rb, dest, size);
}

void queueReadAdvance(jack_ringbuffer_t* rb, size_t size)
{
  queuePublish(&rb->read_ptr);
  jack_ringbuffer_read_advance(rb, size);
}

// jack_ringbuffer_read copies and advances in one call; split, so that the copy is
// published before its room is given back.
void queueRead(jack_ringbuffer_t* rb, char* dest, size_t size)
{
  jack_ringbuffer_peek(rb, dest, size);
  queueReadAdvance(rb, size);
}

// Records dropped because rbToGui was full. The JACK thread may not print, so it only
// counts; the interface thread reports the drops on its next drain.
static std::atomic<unsigned> guiDropped{0};
// The same drops, for the engine: set by a drop, taken by the re-announcer (JACK thread).
static std::atomic<bool> displayDropped{false};

// A record goes in whole or not at all: a partial record would wedge the reader.
static bool writeRecord(jack_ringbuffer_t* rb, EventBase* e)
{
  if (!rb || !e)
    return false;
  const size_t size = e->size();
  if (jack_ringbuffer_write_space(rb) < size)
    return false;
  queueSeen(&rb->read_ptr);
  // jack_ringbuffer_write, split so that the copy is published before the record shows.
  jack_ringbuffer_data_t room[2];
  jack_ringbuffer_get_write_vector(rb, room);
  const char* bytes = reinterpret_cast<const char*>(e);
  const size_t first = size < room[0].len ? size : room[0].len;
  memcpy(room[0].buf, bytes, first);
  if (size > first)
    memcpy(room[1].buf, bytes + first, size - first);
  queuePublish(&rb->write_ptr);
  jack_ringbuffer_write_advance(rb, size);
  return true;
}

void writeToDspRingbuffer(EventBase* e)
{
  ON_INTERFACE_THREAD();
  if (!writeRecord(rbToDsp, e))
    printf("->DSP ringbuffer full!\n");
}

void writeToGuiRingbuffer(EventBase* e)
{
  ON_ENGINE_THREAD_OR_BUILDING();
  if (!writeRecord(rbToGui, e)) {
    guiDropped.fetch_add(1, std::memory_order_relaxed);
    displayDropped.store(true, std::memory_order_relaxed);
  }
}

bool takeDisplayDropped() { return displayDropped.exchange(false, std::memory_order_relaxed); }

namespace
{
// Room for the largest record.
struct RecordImage {
  alignas(8) char bytes[64];
  void take(const EventBase* e) { memcpy(bytes, static_cast<const void*>(e), e->size()); }
  EventBase* record() { return reinterpret_cast<EventBase*>(bytes); }
};

// Engine side: filled and emptied on the JACK thread only, so it is a plain ring of slots
// made before the process callback starts. Hand-overs may fill WAITING_FOR_GUI of them;
// the rest is kept for answers (see keepRoomForAnswerRT), which never find it full.
const int WAITING_FOR_GUI = 64;
const int ANSWERS_KEPT = 8;
const int SLOTS = WAITING_FOR_GUI + ANSWERS_KEPT;
RecordImage waitingForGui[SLOTS];
bool waitingIsAnswer[SLOTS];
int waitingFirst = 0, waitingCount = 0;
int handOversWaiting = 0; // of waitingCount, those that are not answers
// Answers promised and not yet written into the queue: kept room for each.
int answersOwed = 0;
std::atomic<unsigned> handOversLost{0};

void waitForRoom(EventBase* e, bool answer)
{
  const int slot = (waitingFirst + waitingCount) % SLOTS;
  waitingForGui[slot].take(e);
  waitingIsAnswer[slot] = answer;
  waitingCount++;
  if (!answer)
    handOversWaiting++;
}
// Interface side: the interface thread may allocate, and a list that grows while the
// engine is not running yet (or has stopped) still loses nothing.
std::deque<RecordImage> waitingForEngine;
} // namespace

// Every record that hands something to the interface, or that it must answer, takes one
// ordered path: nothing is written while earlier hand-overs still wait for room, so a
// buffer's free can never overtake its lend.
bool tryHandToGuiRT(EventBase* e)
{
  ON_ENGINE_THREAD();
  if (!e || waitingCount > 0)
    return false;
  return writeRecord(rbToGui, e);
}

void handOverToGuiRT(EventBase* e)
{
  ON_ENGINE_THREAD();
  if (!e)
    return;
  if (waitingCount == 0 && writeRecord(rbToGui, e))
    return;
  if (handOversWaiting == WAITING_FOR_GUI) {
    // Only a queue that has been full for a long time gets here.
    handOversLost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  waitForRoom(e, false);
}

bool keepRoomForAnswerRT()
{
  ON_ENGINE_THREAD();
  if (answersOwed == ANSWERS_KEPT)
    return false;
  answersOwed++;
  return true;
}

void answerToGuiRT(EventBase* e)
{
  ON_ENGINE_THREAD();
  if (!e)
    return;
  if (answersOwed == 0) {
    // No room was kept for it: a fault of the caller, but the answer still goes out if it can.
    handOverToGuiRT(e);
    return;
  }
  if (waitingCount == 0 && writeRecord(rbToGui, e)) {
    answersOwed--;
    return;
  }
  waitForRoom(e, true); // fits: at most answersOwed answers wait beside the hand-overs
}

void retryHandOversToGuiRT()
{
  ON_ENGINE_THREAD();
  while (waitingCount > 0 && writeRecord(rbToGui, waitingForGui[waitingFirst].record())) {
    if (waitingIsAnswer[waitingFirst])
      answersOwed--;
    else
      handOversWaiting--;
    waitingFirst = (waitingFirst + 1) % SLOTS;
    waitingCount--;
  }
}

int handOversWaitingForGui() { return waitingCount; }

unsigned takeLostHandOvers() { return handOversLost.exchange(0, std::memory_order_relaxed); }

void handToEngine(EventBase* e)
{
  ON_INTERFACE_THREAD();
  if (!e)
    return;
  sendPendingToEngine();
  if (waitingForEngine.empty() && writeRecord(rbToDsp, e))
    return;
  waitingForEngine.emplace_back();
  waitingForEngine.back().take(e);
}

void sendPendingToEngine()
{
  ON_INTERFACE_THREAD();
  while (!waitingForEngine.empty() && writeRecord(rbToDsp, waitingForEngine.front().record()))
    waitingForEngine.pop_front();
}

int pendingToEngine() { return (int)waitingForEngine.size(); }

unsigned takeGuiDropCount() { return guiDropped.exchange(0, std::memory_order_relaxed); }

namespace
{
void dspLog(int level, const char* format, va_list args)
{
  EventGuiPrint ev;
  ev.level = (signed char)level;
  vsnprintf(ev.print, sizeof(ev.print), format, args);
  writeToGuiRingbuffer(&ev);
}
} // namespace

void dspPrint(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  dspLog(LOG_NOTE, format, args);
  va_end(args);
}

void dspWarn(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  dspLog(LOG_WARN, format, args);
  va_end(args);
}

void dspDebug(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  dspLog(LOG_DEBUG, format, args);
  va_end(args);
}
