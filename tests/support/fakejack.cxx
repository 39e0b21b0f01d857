#include "fakejack.hxx"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <deque>
#include <memory>

#include <jack/midiport.h>

#include "rtcheck.hxx"

struct _jack_client {
  int dummy;
};
// A MIDI port buffer laid out in fixed arrays, so that reading and writing it on the
// process thread allocates nothing.
struct FakeMidiBuffer {
  static const int MAX_EVENTS = 2048;
  int count = 0;
  size_t used = 0;
  size_t capacity = 0;
  jack_nframes_t time[MAX_EVENTS];
  uint32_t size[MAX_EVENTS];
  size_t offset[MAX_EVENTS];
  std::vector<unsigned char> data;
};

struct _jack_port {
  fakejack::Port p;
  jack_latency_range_t capture = {0, 0};
  jack_latency_range_t playback = {0, 0};
  std::unique_ptr<FakeMidiBuffer> midi;
  std::deque<fakejack::MidiEvent> pending; // input events for the next cycle
};

namespace
{
int g_samplerate = 48000;
int g_buffersize = 256;
_jack_client g_client;
bool g_open = false;
bool g_activated = false;
bool g_closed = false;
std::deque<_jack_port> g_ports; // stable addresses
JackProcessCallback g_process = nullptr;
void* g_processArg = nullptr;
JackTimebaseCallback g_timebase = nullptr;
void* g_timebaseArg = nullptr;
JackPortConnectCallback g_portConnect = nullptr;
void* g_portConnectArg = nullptr;
// What jack_port_connected says of every port: -1 lets every port count as connected.
int g_connectionsShown = -1;
JackLatencyCallback g_latency = nullptr;
void* g_latencyArg = nullptr;
int g_latencyRecomputes = 0;
JackBufferSizeCallback g_bufsize = nullptr;
void* g_bufsizeArg = nullptr;
JackSampleRateCallback g_rate = nullptr;
void* g_rateArg = nullptr;
int g_mismatches = 0;
int g_overruns = 0;
JackInfoShutdownCallback g_shutdown = nullptr;
void* g_shutdownArg = nullptr;
jack_position_t g_position;
int g_starts = 0;
int g_stops = 0;
// Frames of every cycle run so far: the server's frame clock, which never stops.
jack_nframes_t g_frameClock = 0;
jack_transport_state_t g_state = JackTransportRolling;
size_t g_midiCapacity = 32768;
std::string g_clientName = "Vesko";

// An audio port holds exactly one period, then a guard the engine must never write.
const int GUARD = 64;
const float GUARD_VALUE = -12345.f;

void sizeAudio(_jack_port& p)
{
  p.p.audio.assign(g_buffersize + GUARD, 0.f);
  std::fill(p.p.audio.begin() + g_buffersize, p.p.audio.end(), GUARD_VALUE);
}

// Counts each port written past its period, and mends the guard for the next cycle.
void checkGuards()
{
  for (auto& p : g_ports) {
    if (p.midi || p.p.audio.empty())
      continue;
    // One comparison a port: run every period of every fuzzed input, this must stay
    // cheap in instrumented builds too.
    static const std::vector<float> intact(GUARD, GUARD_VALUE);
    float* guard = p.p.audio.data() + g_buffersize;
    const size_t n = std::min<size_t>(p.p.audio.size() - g_buffersize, GUARD);
    if (memcmp(guard, intact.data(), n * sizeof(float)) != 0) {
      std::fill(guard, guard + n, GUARD_VALUE);
      g_overruns++;
    }
  }
}

_jack_port* findPort(const std::string& name)
{
  _jack_port* unregistered = nullptr;
  for (auto& p : g_ports) {
    if (p.p.name != name)
      continue;
    if (p.p.registered)
      return &p;
    unregistered = &p;
  }
  return unregistered;
}

// Each cycle an input port holds exactly the events queued since the last one.
void deliverPendingMidi()
{
  for (auto& p : g_ports) {
    if (!p.midi || !(p.p.flags & JackPortIsInput))
      continue;
    FakeMidiBuffer& b = *p.midi;
    b.count = 0;
    b.used = 0;
    while (!p.pending.empty()) {
      fakejack::MidiEvent& e = p.pending.front();
      if (b.count < FakeMidiBuffer::MAX_EVENTS && b.used + e.bytes.size() <= b.capacity) {
        b.time[b.count] = e.time;
        b.size[b.count] = e.bytes.size();
        b.offset[b.count] = b.used;
        if (!e.bytes.empty()) // an empty event has no bytes to copy, nor a pointer to them
          memcpy(b.data.data() + b.used, e.bytes.data(), e.bytes.size());
        b.used += e.bytes.size();
        b.count++;
      }
      p.pending.pop_front();
    }
  }
}
} // namespace

namespace fakejack
{
void configure(int samplerate, int buffersize)
{
  g_samplerate = samplerate;
  g_buffersize = buffersize;
}
int bufferSize() { return g_buffersize; }

void setBufferSize(int frames, bool announce)
{
  g_buffersize = frames;
  for (auto& p : g_ports)
    if (!p.midi)
      sizeAudio(p);
  if (announce && g_bufsize)
    g_bufsize(frames, g_bufsizeArg);
}

void setSampleRate(int rate)
{
  g_samplerate = rate;
  if (g_rate)
    g_rate(rate, g_rateArg);
}

int periodMismatches() { return g_mismatches; }
int overruns() { return g_overruns; }

std::vector<std::string> portNames()
{
  std::vector<std::string> names;
  for (auto& p : g_ports)
    if (p.p.registered)
      names.push_back(p.p.name);
  return names;
}

Port* port(const std::string& name)
{
  _jack_port* p = findPort(name);
  return p ? &p->p : nullptr;
}

void sendMidi(const std::string& name, std::vector<unsigned char> bytes, jack_nframes_t time)
{
  _jack_port* p = findPort(name);
  if (p && p->midi)
    p->pending.push_back({time, std::move(bytes)});
}

std::vector<MidiEvent> midiEvents(const std::string& name)
{
  std::vector<MidiEvent> events;
  _jack_port* p = findPort(name);
  if (!p || !p->midi)
    return events;
  const FakeMidiBuffer& b = *p->midi;
  for (int i = 0; i < b.count; i++)
    events.push_back({b.time[i], std::vector<unsigned char>(b.data.begin() + b.offset[i],
                                                            b.data.begin() + b.offset[i] + b.size[i])});
  return events;
}

void setMidiCapacity(size_t bytes) { g_midiCapacity = bytes; }

Port* portAt(size_t index)
{
  for (auto& p : g_ports)
    if (p.p.registered && index-- == 0)
      return &p.p;
  return nullptr;
}

float* audio(const std::string& name)
{
  Port* p = port(name);
  return p ? p->audio.data() : nullptr;
}

void cycle()
{
  const int n = g_buffersize;
  deliverPendingMidi();
  if (g_process) {
    rtcheck::ProcessScope scope;
    g_process(n, g_processArg);
  }
  checkGuards();
  g_frameClock += n;
  // The transport's frame is the server's, and moves only while it rolls.
  if (g_state == JackTransportRolling)
    g_position.frame += n;
  if (g_timebase) {
    rtcheck::ProcessScope scope;
    g_timebase(g_state, n, &g_position, 0, g_timebaseArg);
  }
}

void cycles(int count)
{
  for (int i = 0; i < count; i++)
    cycle();
}

jack_position_t& position() { return g_position; }
int transportStarts() { return g_starts; }
int transportStops() { return g_stops; }
void setTransport(jack_transport_state_t state) { g_state = state; }
void locate(jack_nframes_t frame) { g_position.frame = frame; }
bool activated() { return g_activated; }
bool closed() { return g_closed; }

void showConnections(int count) { g_connectionsShown = count; }

void connectPort(const std::string& name, bool connect)
{
  _jack_port* p = findPort(name);
  if (!p || !g_portConnect)
    return;
  jack_port_id_t id = 1;
  for (auto& q : g_ports) {
    if (&q == p)
      break;
    id++;
  }
  // The other end is a device's port: not ours, so its id is past every port of ours.
  g_portConnect(id, (jack_port_id_t)g_ports.size() + 1000, connect ? 1 : 0, g_portConnectArg);
}

void shutdownServer(const char* reason)
{
  if (g_shutdown)
    g_shutdown(JackServerError, reason, g_shutdownArg);
}
void setLatency(const std::string& name, jack_latency_callback_mode_t mode, jack_nframes_t min,
                jack_nframes_t max)
{
  if (_jack_port* p = findPort(name))
    (mode == JackCaptureLatency ? p->capture : p->playback) = jack_latency_range_t{min, max};
}

jack_latency_range_t latency(const std::string& name, jack_latency_callback_mode_t mode)
{
  _jack_port* p = findPort(name);
  return !p ? jack_latency_range_t{0, 0} : mode == JackCaptureLatency ? p->capture : p->playback;
}

void recomputeLatencies()
{
  if (!g_latency)
    return;
  g_latency(JackCaptureLatency, g_latencyArg);
  g_latency(JackPlaybackLatency, g_latencyArg);
}

int latencyRecomputes() { return g_latencyRecomputes; }
} // namespace fakejack

extern "C" {
int jack_set_latency_callback(jack_client_t*, JackLatencyCallback cb, void* arg)
{
  g_latency = cb;
  g_latencyArg = arg;
  return 0;
}

void jack_port_get_latency_range(jack_port_t* port, jack_latency_callback_mode_t mode,
                                 jack_latency_range_t* range)
{
  if (!port || !range)
    return;
  *range = mode == JackCaptureLatency ? port->capture : port->playback;
}

void jack_port_set_latency_range(jack_port_t* port, jack_latency_callback_mode_t mode,
                                 jack_latency_range_t* range)
{
  if (!port || !range)
    return;
  (mode == JackCaptureLatency ? port->capture : port->playback) = *range;
}

// The server runs the callback again; here only when the test asks (recomputeLatencies).
int jack_recompute_total_latencies(jack_client_t*)
{
  g_latencyRecomputes++;
  return 0;
}

jack_client_t* jack_client_open(const char* name, jack_options_t, jack_status_t* status, ...)
{
  if (status)
    *status = (jack_status_t)0;
  g_clientName = name ? name : "";
  g_open = true;
  g_connectionsShown = -1;
  g_latency = nullptr;
  return &g_client;
}

int jack_client_close(jack_client_t*)
{
  g_closed = true;
  // The server drops a closed client's ports; their names are free again.
  for (auto& p : g_ports)
    p.p.registered = false;
  return 0;
}

jack_nframes_t jack_get_sample_rate(jack_client_t*) { return g_samplerate; }
jack_nframes_t jack_last_frame_time(const jack_client_t*) { return g_frameClock; }
jack_nframes_t jack_get_buffer_size(jack_client_t*) { return g_buffersize; }

jack_port_t* jack_port_register(jack_client_t*, const char* name, const char* type,
                                unsigned long flags, unsigned long)
{
  // As the server does: a client's port names are unique, and a full name ("client:port")
  // must fit in 256 bytes.
  for (auto& existing : g_ports)
    if (existing.p.registered && existing.p.name == name)
      return nullptr;
  if (g_clientName.size() + 1 + strlen(name) >= 256)
    return nullptr;
  g_ports.emplace_back();
  _jack_port& p = g_ports.back();
  p.p.name = name;
  p.p.type = type;
  p.p.flags = flags;
  p.p.isMidi = p.p.type == JACK_DEFAULT_MIDI_TYPE;
  if (p.p.isMidi) {
    p.midi.reset(new FakeMidiBuffer());
    p.midi->capacity = g_midiCapacity;
    p.midi->data.assign(g_midiCapacity, 0);
  } else {
    sizeAudio(p);
  }
  return &p;
}

char* jack_get_client_name(jack_client_t*) { return &g_clientName[0]; }

// Only this client's ports exist here.
jack_port_t* jack_port_by_name(jack_client_t*, const char* full)
{
  const std::string prefix = g_clientName + ":";
  if (!full || strncmp(full, prefix.c_str(), prefix.size()) != 0)
    return nullptr;
  _jack_port* p = findPort(full + prefix.size());
  return p && p->p.registered ? p : nullptr;
}

int jack_port_unregister(jack_client_t*, jack_port_t* port)
{
  if (!port || !port->p.registered)
    return -1;
  port->p.registered = false;
  return 0;
}

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames)
{
  // A client asks for the period being processed; anything else is a fault in the client.
  if ((int)frames != g_buffersize)
    g_mismatches++;
  if (port->midi)
    return port->midi.get();
  return port->p.audio.data();
}

// MIDI port buffers: the calls a client makes on them inside the process callback.
uint32_t jack_midi_get_event_count(void* buffer)
{
  return buffer ? static_cast<FakeMidiBuffer*>(buffer)->count : 0;
}

int jack_midi_event_get(jack_midi_event_t* event, void* buffer, uint32_t index)
{
  FakeMidiBuffer* b = static_cast<FakeMidiBuffer*>(buffer);
  if (!b || index >= (uint32_t)b->count)
    return -ENODATA;
  event->time = b->time[index];
  event->size = b->size[index];
  event->buffer = b->data.data() + b->offset[index];
  return 0;
}

void jack_midi_clear_buffer(void* buffer)
{
  FakeMidiBuffer* b = static_cast<FakeMidiBuffer*>(buffer);
  if (b) {
    b->count = 0;
    b->used = 0;
  }
}

void jack_midi_reset_buffer(void* buffer) { jack_midi_clear_buffer(buffer); }

size_t jack_midi_max_event_size(void* buffer)
{
  FakeMidiBuffer* b = static_cast<FakeMidiBuffer*>(buffer);
  return b ? b->capacity - b->used : 0;
}

jack_midi_data_t* jack_midi_event_reserve(void* buffer, jack_nframes_t time, size_t size)
{
  FakeMidiBuffer* b = static_cast<FakeMidiBuffer*>(buffer);
  // Like the server: events go in time order, and a full buffer refuses.
  if (!b || size == 0 || b->count == FakeMidiBuffer::MAX_EVENTS || b->used + size > b->capacity)
    return nullptr;
  if (b->count > 0 && time < b->time[b->count - 1])
    return nullptr;
  b->time[b->count] = time;
  b->size[b->count] = size;
  b->offset[b->count] = b->used;
  jack_midi_data_t* at = b->data.data() + b->used;
  b->used += size;
  b->count++;
  return at;
}

int jack_midi_event_write(void* buffer, jack_nframes_t time, const jack_midi_data_t* data, size_t size)
{
  jack_midi_data_t* at = jack_midi_event_reserve(buffer, time, size);
  if (!at)
    return -ENOBUFS;
  memcpy(at, data, size);
  return 0;
}

uint32_t jack_midi_get_lost_event_count(void*) { return 0; }

const char* jack_port_name(const jack_port_t* port) { return port->p.name.c_str(); }
const char* jack_port_short_name(const jack_port_t* port) { return port->p.name.c_str(); }

// The server's clock: a cycle lasts its frames at the rate, from a start of one second.
jack_time_t jack_get_time() { return 1000000 + (jack_time_t)g_frameClock * 1000000 / g_samplerate; }

int jack_get_cycle_times(const jack_client_t*, jack_nframes_t* frames, jack_time_t* current,
                         jack_time_t* next, float* period)
{
  *frames = g_frameClock;
  *current = jack_get_time();
  *next = 1000000 + (jack_time_t)(g_frameClock + g_buffersize) * 1000000 / g_samplerate;
  *period = (float)g_buffersize * 1e6f / (float)g_samplerate;
  return 0;
}

int jack_set_process_callback(jack_client_t*, JackProcessCallback cb, void* arg)
{
  g_process = cb;
  g_processArg = arg;
  return 0;
}

int jack_set_timebase_callback(jack_client_t*, int, JackTimebaseCallback cb, void* arg)
{
  g_timebase = cb;
  g_timebaseArg = arg;
  return 0;
}

int jack_set_buffer_size_callback(jack_client_t*, JackBufferSizeCallback cb, void* arg)
{
  g_bufsize = cb;
  g_bufsizeArg = arg;
  return 0;
}

// As jackd does, the new callback hears the current rate at once.
int jack_set_sample_rate_callback(jack_client_t*, JackSampleRateCallback cb, void* arg)
{
  g_rate = cb;
  g_rateArg = arg;
  if (cb)
    cb(g_samplerate, arg);
  return 0;
}

void jack_on_info_shutdown(jack_client_t*, JackInfoShutdownCallback cb, void* arg)
{
  g_shutdown = cb;
  g_shutdownArg = arg;
}

void jack_on_shutdown(jack_client_t*, JackShutdownCallback, void*) {}

int jack_set_port_connect_callback(jack_client_t*, JackPortConnectCallback cb, void* arg)
{
  g_portConnect = cb;
  g_portConnectArg = arg;
  return 0;
}

// Port ids count the registered ports from 1, in registration order.
jack_port_t* jack_port_by_id(jack_client_t*, jack_port_id_t id)
{
  return id >= 1 && id <= g_ports.size() ? &g_ports[id - 1] : nullptr;
}
int jack_port_is_mine(const jack_client_t*, const jack_port_t* port) { return port != nullptr; }
// Every port counts as connected, so that a test reads what the engine wrote to it, unless
// a test says otherwise.
int jack_port_connected(const jack_port_t* port)
{
  return !port ? 0 : g_connectionsShown < 0 ? 1 : g_connectionsShown;
}
int jack_port_flags(const jack_port_t* port) { return (int)port->p.flags; }
const char* jack_port_type(const jack_port_t* port) { return port->p.type.c_str(); }

int jack_activate(jack_client_t*)
{
  g_activated = true;
  return 0;
}

int jack_deactivate(jack_client_t*) { return 0; }

void jack_transport_start(jack_client_t*)
{
  g_starts++;
  g_state = JackTransportRolling;
}

void jack_transport_stop(jack_client_t*)
{
  g_stops++;
  g_state = JackTransportStopped;
}

jack_transport_state_t jack_transport_query(const jack_client_t*, jack_position_t* pos)
{
  if (pos)
    *pos = g_position;
  return g_state;
}

// Connections are not part of the seam: the engine's ports have none here.
const char** jack_get_ports(jack_client_t*, const char*, const char*, unsigned long)
{
  return nullptr;
}
}
