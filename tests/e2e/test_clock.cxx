// MIDI clock out against a real server, read by a JACK client of the test's own that times
// every message by the server's frame.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include "process.hxx"

namespace
{
struct Heard {
  int64_t frame;
  unsigned char byte;
};

// Reads one-byte messages at its "in" port with their server frames.
class ClockReader
{
public:
  static const int ROOM = 200000;
  bool open(const std::string& server)
  {
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    jack_status_t status;
    client = jack_client_open("clockreader", JackNoStartServer, &status);
    if (!client)
      return false;
    in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    heard.resize(ROOM);
    jack_set_process_callback(client, process, this);
    return jack_activate(client) == 0 &&
           jack_connect(client, "Vesko:clock out", "clockreader:in") == 0;
  }
  ~ClockReader()
  {
    if (client)
      jack_client_close(client);
  }
  std::vector<Heard> taken() const
  {
    return std::vector<Heard>(heard.begin(), heard.begin() + count.load());
  }
  jack_client_t* client = nullptr;

private:
  static int process(jack_nframes_t n, void* arg)
  {
    ClockReader* self = static_cast<ClockReader*>(arg);
    void* buffer = jack_port_get_buffer(self->in, n);
    const int64_t start = jack_last_frame_time(self->client);
    for (uint32_t i = 0; i < jack_midi_get_event_count(buffer); i++) {
      jack_midi_event_t e;
      const int c = self->count.load();
      if (jack_midi_event_get(&e, buffer, i) == 0 && e.size == 1 && c < ROOM) {
        self->heard[c] = {start + e.time, e.buffer[0]};
        self->count.store(c + 1);
      }
    }
    return 0;
  }
  jack_port_t* in = nullptr;
  std::vector<Heard> heard;
  std::atomic<int> count{0};
};
} // namespace

// Vesko stopped, then started by another client: Start on the first clock, 24 clocks a beat
// each on start + floor(k * 24000 / 24) at 120 BPM, and Stop when the transport is stopped
// by another client, with no clock after it.
TEST(ClockE2E, ClockOutFollowsTheTransportOnExactFrames)
{
  // Synchronous: no cycle of Vesko's is skipped, so its frames are the server's.
  e2e::JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  char tmpl[] = "/tmp/vesko-home-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  e2e::writePreferences(home);
  e2e::Child vesko;
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + home);
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env));
  ClockReader reader;
  bool opened = false;
  for (long long end = e2e::nowMs() + 10000; !opened && e2e::nowMs() < end; usleep(100000))
    opened = e2e::runCommand({"jack_lsp"}, server.env(), 5000).find("Vesko:clock out") != std::string::npos;
  ASSERT_TRUE(opened) << vesko.output();
  ASSERT_TRUE(reader.open(server.name()));

  jack_transport_stop(reader.client);
  usleep(500000);
  jack_transport_start(reader.client);
  usleep(3000000);
  jack_transport_stop(reader.client);
  usleep(500000);

  std::vector<Heard> heard = reader.taken();
  size_t s = 0;
  while (s < heard.size() && heard[s].byte != 0xFA)
    s++;
  ASSERT_LT(s + 1, heard.size()) << "a Start";
  const int64_t start = heard[s].frame;
  std::vector<int64_t> clocks;
  int64_t stop = -1;
  for (size_t i = s + 1; i < heard.size(); i++) {
    if (heard[i].byte == 0xF8 && stop < 0)
      clocks.push_back(heard[i].frame);
    if (heard[i].byte == 0xFC && stop < 0)
      stop = heard[i].frame;
    if (heard[i].byte == 0xF8 && stop >= 0)
      ADD_FAILURE() << "a clock after the Stop at " << heard[i].frame;
  }
  ASSERT_GT(clocks.size(), 24u * 4) << "at least a bar of clocks";
  ASSERT_GE(stop, 0) << "a Stop";
  for (size_t k = 0; k < clocks.size(); k++)
    ASSERT_EQ(clocks[k], start + (int64_t)std::floor(k * 24000.0 / 24)) << "clock " << k;
  EXPECT_GT(stop, clocks.back());
}
