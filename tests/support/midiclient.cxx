/*
 * Runs the test's MIDI peer in two threads. The test thread queues outgoing messages into toJack,
 * and the process callback writes them into the MIDI output together with any spaced run and rate
 * stream. The same callback drives and measures the optional audio ports, then copies incoming
 * events into fromJack for take(). Both queues carry four-byte records: a length byte, then up to
 * three data bytes. Settings and counters shared across the threads are atomics, and open() must
 * succeed before any other call.
 */
#include "midiclient.hxx"

#include <cmath>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <jack/midiport.h>

#include "process.hxx"

namespace
{
// Four-byte messages through a ring buffer, as the engine's queues do it: a ThreadSanitizer
// build cannot see libjack's barriers, so each side states the ordering they give.
#if VESKO_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// The reader acquires the writer's pointer before touching data, and each side releases its own
// pointer before advancing it.
void seen(volatile size_t* ptr) { __tsan_acquire(const_cast<size_t*>(ptr)); }
void publish(volatile size_t* ptr) { __tsan_release(const_cast<size_t*>(ptr)); }
#else
void seen(volatile size_t*) {}
void publish(volatile size_t*) {}
#endif

bool putMessage(jack_ringbuffer_t* rb, const unsigned char* m)
{
  // A record is written whole or not at all; with fewer than 4 bytes free the caller gets false.
  if (jack_ringbuffer_write_space(rb) < 4)
    return false;
  seen(&rb->read_ptr);
  jack_ringbuffer_data_t room[2];
  jack_ringbuffer_get_write_vector(rb, room);
  // The free space may wrap: with 2 bytes left before the end, bytes 0-1 go to room[0] and bytes
  // 2-3 to room[1] at the start.
  const size_t first = room[0].len < 4 ? room[0].len : 4;
  memcpy(room[0].buf, m, first);
  if (first < 4)
    memcpy(room[1].buf, m + first, 4 - first);
  publish(&rb->write_ptr);
  jack_ringbuffer_write_advance(rb, 4);
  return true;
}

bool takeMessage(jack_ringbuffer_t* rb, unsigned char* m)
{
  if (jack_ringbuffer_read_space(rb) < 4)
    return false;
  seen(&rb->write_ptr);
  // peek copies across a wrap by itself, and read_advance then frees the 4 bytes.
  jack_ringbuffer_peek(rb, (char*)m, 4);
  publish(&rb->read_ptr);
  jack_ringbuffer_read_advance(rb, 4);
  return true;
}
} // namespace

namespace e2e
{
MidiClient::~MidiClient()
{
  if (client)
    jack_client_close(client);
  if (toJack)
    jack_ringbuffer_free(toJack);
  if (fromJack)
    jack_ringbuffer_free(fromJack);
}

bool MidiClient::open(const std::string& server, const std::string& name)
{
  jack_status_t status;
  client = jack_client_open(name.c_str(), (jack_options_t)(JackNoStartServer | JackServerName),
                            &status, server.c_str());
  if (!client)
    return false;
  // At 4 bytes a record, these hold about 16384 outgoing and about a million incoming messages, so
  // a burst the test reads late still fits.
  toJack = jack_ringbuffer_create(1 << 16);
  fromJack = jack_ringbuffer_create(1 << 22);
  out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!out || !in)
    return false;
  jack_set_process_callback(client, process, this);
  jack_set_xrun_callback(client, xrun, this);
  // Both callbacks are set before activation, which JACK requires.
  return jack_activate(client) == 0;
}

bool MidiClient::connect(const std::string& controllerIn, const std::string& controllerOut)
{
  // The second connection is tried only if the first succeeds, and here an existing connection
  // counts as a failure.
  return jack_connect(client, jack_port_name(out), controllerIn.c_str()) == 0 &&
         jack_connect(client, controllerOut.c_str(), jack_port_name(in)) == 0;
}

bool MidiClient::addAudio(float level)
{
  outputLevel.store(level);
  audioOut = jack_port_register(client, "audio_out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  audioIn = jack_port_register(client, "audio_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  audioReady.store(audioOut && audioIn);
  return audioReady.load();
}

bool MidiClient::connectAudio(const std::string& toPort, const std::string& fromPort)
{
  // A connection already made counts, so that a caller may try again while the other
  // client is not active yet (jackd refuses connections to an inactive client).
  auto made = [](int r) { return r == 0 || r == EEXIST; };
  return (toPort.empty() || made(jack_connect(client, jack_port_name(audioOut), toPort.c_str()))) &&
         (fromPort.empty() || made(jack_connect(client, fromPort.c_str(), jack_port_name(audioIn))));
}

void MidiClient::holdLevel(float want, float tolerance)
{
  // holding is cleared first and set last, so the process thread never mixes an old target with
  // new counters. worst starts at want, so any sample away from it replaces it.
  holding.store(false);
  heldLevel.store(want);
  heldTolerance.store(tolerance);
  worst.store(want);
  held.store(0);
  off.store(0);
  holding.store(true);
}

void MidiClient::send(const MidiBytes& bytes)
{
  unsigned char m[4] = {(unsigned char)bytes.size(), 0, 0, 0};
  memcpy(m + 1, bytes.data(), bytes.size() < 3 ? bytes.size() : 3);
  putMessage(toJack, m);
}

void MidiClient::sendSpaced(const MidiBytes& bytes, int count, int periodsApart)
{
  // The count published last hands the message over to the process thread; a caller
  // starts a new run only once spacedLeft() is 0.
  spacedMessage[0] = (unsigned char)(bytes.size() < 3 ? bytes.size() : 3);
  memcpy(spacedMessage + 1, bytes.data(), spacedMessage[0]);
  // A gap below 1 becomes 1, which means one message every period.
  spacedGap = periodsApart < 1 ? 1 : periodsApart;
  spacedWait = 0;
  spacedCount.store(count);
}

void MidiClient::stream(int perSecond, unsigned char status, unsigned char data)
{
  streamStatus = status;
  streamData = data;
  streamRate.store(perSecond);
}

std::vector<MidiBytes> MidiClient::take()
{
  std::vector<MidiBytes> out;
  unsigned char m[4];
  while (takeMessage(fromJack, m)) {
    // The length byte is capped at 3 so no more than the stored bytes are read.
    out.push_back(MidiBytes(m + 1, m + 1 + (m[0] < 3 ? m[0] : 3)));
  }
  return out;
}

bool MidiClient::waitForReceived(long n, int timeoutMs)
{
  long long end = nowMs() + timeoutMs;
  // Counts every event since open, including those lost to a full fromJack.
  while (received.load() < n) {
    if (nowMs() > end)
      return false;
    usleep(5000);
  }
  return true;
}

int MidiClient::process(jack_nframes_t n, void* arg)
{
  MidiClient* self = static_cast<MidiClient*>(arg);
  void* outBuf = jack_port_get_buffer(self->out, n);
  // JACK requires the MIDI output buffer to be cleared each cycle before events are written.
  jack_midi_clear_buffer(outBuf);

  unsigned char m[4];
  while (takeMessage(self->toJack, m)) {
    jack_midi_event_write(outBuf, 0, m + 1, m[0]);
  }

  if (self->spacedCount.load() > 0) {
    // With periodsApart 3, a period sends and sets the wait to 3, which drops to 2. The next
    // periods bring it to 1 and then 0, and the fourth period sends again.
    if (self->spacedWait == 0) {
      jack_midi_event_write(outBuf, 0, self->spacedMessage + 1, self->spacedMessage[0]);
      self->spacedWait = self->spacedGap;
      self->spacedCount.fetch_sub(1);
    }
    self->spacedWait--;
  }

  const int rate = self->streamRate.load();
  const double periodStart = self->frameClock;
  self->frameClock += n;
  if (rate > 0) {
    // At 48000 Hz and 1000 a second, spacing is 48: a 256-frame period gets events at 0, 48 … 240,
    // and the next event falls at frame 32 of the following period.
    const double spacing = (double)jack_get_sample_rate(self->client) / rate;
    // After a stop, -1 lies behind the clock, so the stream starts at this period's first frame.
    if (self->nextStreamFrame < periodStart)
      self->nextStreamFrame = periodStart;
    while (self->nextStreamFrame < periodStart + n) {
      const jack_nframes_t at = (jack_nframes_t)(self->nextStreamFrame - periodStart);
      const unsigned char msg[3] = {self->streamStatus, self->streamData, self->streamValue};
      // A full buffer refuses the event, and only written events are counted. The value still
      // advances, so a refusal shows as a skipped value.
      if (jack_midi_event_write(outBuf, at, msg, 3) == 0)
        self->streamed.fetch_add(1);
      self->streamValue = (self->streamValue + 1) & 0x7F;
      self->nextStreamFrame += spacing;
    }
  } else {
    self->nextStreamFrame = -1;
  }

  if (self->audioReady.load()) {
    float* o = (float*)jack_port_get_buffer(self->audioOut, n);
    const float* a = (const float*)jack_port_get_buffer(self->audioIn, n);
    double sum = 0;
    const float level = self->outputLevel.load();
    for (jack_nframes_t i = 0; i < n; i++) {
      o[i] = level;
      sum += a[i];
    }
    // This is the plain mean, so 256 samples of 0.5 store 0.5.
    self->inputLevel.store((float)(sum / n));
    if (self->holding.load()) {
      const float want = self->heldLevel.load();
      const float tolerance = self->heldTolerance.load();
      float furthest = self->worst.load();
      bool outside = false;
      for (jack_nframes_t i = 0; i < n; i++) {
        outside = outside || std::fabs(a[i] - want) > tolerance;
        if (std::fabs(a[i] - want) > std::fabs(furthest - want))
          furthest = a[i];
      }
      self->worst.store(furthest);
      // A period adds at most 1 to off, however many of its samples lie outside.
      self->off.fetch_add(outside);
      self->held.fetch_add(1);
    }
  }

  void* inBuf = jack_port_get_buffer(self->in, n);
  const uint32_t count = jack_midi_get_event_count(inBuf);
  for (uint32_t i = 0; i < count; i++) {
    jack_midi_event_t e;
    if (jack_midi_event_get(&e, inBuf, i) != 0)
      continue;
    // Longer events such as SysEx keep only their first three bytes.
    unsigned char r[4] = {(unsigned char)(e.size < 3 ? e.size : 3), 0, 0, 0};
    memcpy(r + 1, e.buffer, r[0]);
    if (!putMessage(self->fromJack, r))
      self->lost.fetch_add(1);
    self->received.fetch_add(1);
  }
  return 0;
}

int MidiClient::xrun(void* arg)
{
  static_cast<MidiClient*>(arg)->xrunCount.fetch_add(1);
  return 0;
}
} // namespace e2e
