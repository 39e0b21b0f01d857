/*
 * Stands in for an audio device on a real JACK server, with one input port and one output port.
 * The process callback writes the input into a circular delay line and plays it back setup.delay
 * frames later. While the transport rolls, it also adds clicks of 0.5 at the listed transport
 * frames. The latency callback reports fixed capture and playback figures. open() sets up the
 * client, connect() needs an open client, and close() can be called more than once.
 */
#include "latencyclient.hxx"

#include <cerrno>
#include <cstring>

#include <jack/transport.h>

namespace e2e
{
LatencyClient::~LatencyClient() { close(); }

bool LatencyClient::open(const std::string& server, const std::string& name, const Setup& s)
{
  setup = s;
  size_t size = 1;
  // The line is at least delay + 16384 frames, rounded up to a power of two so that a mask can
  // wrap indices; a delay of 1000 gives 17384, which becomes 32768. A negative delay counts as 0.
  while (size < (size_t)(setup.delay > 0 ? setup.delay : 0) + 16384)
    size *= 2;
  line.assign(size, 0.f);
  written = 0;
  jack_status_t status;
  // With JackNoStartServer, the call fails instead of launching a server of its own.
  client = jack_client_open(name.c_str(), (jack_options_t)(JackNoStartServer | JackServerName), &status,
                            server.c_str());
  if (!client) {
    error = "jack_client_open failed, status " + std::to_string((int)status);
    return false;
  }
  in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (!in || !out || jack_set_process_callback(client, process, this) ||
      jack_set_latency_callback(client, latency, this) || jack_activate(client)) {
    error = "could not set up the client's ports or callbacks";
    close();
    return false;
  }
  return true;
}

void LatencyClient::close()
{
  if (client)
    jack_client_close(client);
  client = nullptr;
}

bool LatencyClient::connect(const std::string& from, const std::string& to)
{
  if (!client)
    return false;
  const int r = jack_connect(client, from.c_str(), to.c_str());
  // EEXIST means the ports were already connected, which counts as success.
  return r == 0 || r == EEXIST;
}

// The figures of a device: fixed, whatever is connected upstream.
void LatencyClient::latency(jack_latency_callback_mode_t mode, void* self)
{
  auto* c = static_cast<LatencyClient*>(self);
  jack_latency_range_t r;
  // Capture latency goes on the output port, which feeds the captured signal onward; playback
  // latency goes on the input port.
  if (mode == JackCaptureLatency) {
    r.min = r.max = (jack_nframes_t)c->setup.capture;
    jack_port_set_latency_range(c->out, mode, &r);
  } else {
    r.min = r.max = (jack_nframes_t)c->setup.playback;
    jack_port_set_latency_range(c->in, mode, &r);
  }
}

int LatencyClient::process(jack_nframes_t n, void* self)
{
  auto* c = static_cast<LatencyClient*>(self);
  const float* in = static_cast<const float*>(jack_port_get_buffer(c->in, n));
  float* out = static_cast<float*>(jack_port_get_buffer(c->out, n));
  const size_t mask = c->line.size() - 1;
  for (jack_nframes_t i = 0; i < n; i++) {
    c->line[(c->written + i) & mask] = in[i];
    // Until delay frames have passed, or when delay is negative, the output is silence; with a
    // delay of 3, output frame 5 carries input frame 2.
    out[i] = c->setup.delay >= 0 && c->written + i >= (size_t)c->setup.delay
               ? c->line[(c->written + i - c->setup.delay) & mask]
               : 0.f;
  }
  c->written += n;
  jack_position_t pos;
  if (!c->setup.clicks.empty() && jack_transport_query(c->client, &pos) == JackTransportRolling)
    for (int64_t f : c->setup.clicks)
      if (f >= (int64_t)pos.frame && f < (int64_t)pos.frame + (int64_t)n)
        out[f - pos.frame] += 0.5f;
  return 0;
}
} // namespace e2e
