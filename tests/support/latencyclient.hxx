#ifndef VESKO_TEST_LATENCYCLIENT_HXX
#define VESKO_TEST_LATENCYCLIENT_HXX

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace e2e
{
// A JACK peer with one audio input "in" and one output "out" that tells the server its
// own latencies, as a sound card's driver does: a capture range on its output and a
// playback range on its input, declared in its latency callback. Its output carries its
// input `delay` frames later (a loop cable with converters in it), plus, if asked, a click
// at each of the given transport frames while the transport rolls.
class LatencyClient
{
public:
  struct Setup {
    int capture = 0;  // frames, declared on "out"
    int playback = 0; // frames, declared on "in"
    int delay = -1;   // frames from "in" to "out"; -1: the input goes nowhere
    std::vector<int64_t> clicks; // transport frames of one-sample clicks of 0.5 on "out"
  };
  LatencyClient() = default;
  ~LatencyClient();
  LatencyClient(const LatencyClient&) = delete;
  LatencyClient& operator=(const LatencyClient&) = delete;

  // Opens `name` on `server` and activates it; false (with why()) when it could not.
  bool open(const std::string& server, const std::string& name, const Setup& setup);
  void close();
  jack_client_t* handle() const { return client; }
  const std::string& why() const { return error; }
  // Connects two ports by full name; true also when already connected.
  bool connect(const std::string& from, const std::string& to);

private:
  static int process(jack_nframes_t n, void* self);
  static void latency(jack_latency_callback_mode_t mode, void* self);

  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  Setup setup;
  std::vector<float> line; // the delay line, a power of two long
  size_t written = 0;
  std::string error;
};
} // namespace e2e

#endif
