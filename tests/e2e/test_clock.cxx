// MIDI clock out and in against a real server, read and played by a JACK client of the
// test's own that times every message by the server's frame.

#include <atomic>
#include <cmath>
#include <random>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include "midiclient.hxx"
#include "process.hxx"

namespace
{
struct Heard {
  int64_t frame;
  unsigned char byte;
};

// A JACK client of the tests' own: reads one-byte messages at its "in" port (from
// "Vesko:clock out") with their server frames, or, as a drum machine would, sends a
// MIDI clock from its "out" port (to "Vesko:clock in"): clock k on the frame
// origin + round(k * perClock + jitter_k), each jitter drawn once from a seeded generator,
// with Start and Stop on request and the clock paused (as a cable pulled) on request.
class ClockPeer
{
public:
  static const int ROOM = 200000;
  static const int CLOCKS = 20000;
  // Either side alone, so that the server runs the sender before Vesko and the reader
  // after it, each in the same cycle as Vesko: a client that did both would hear Vesko's
  // messages a cycle late.
  bool open(const std::string& server, bool sender = false)
  {
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::string name = sender ? "drum" : "clockreader";
    jack_status_t status;
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client)
      return false;
    if (sender)
      out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    else
      in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    heard.resize(ROOM);
    jack_set_process_callback(client, process, this);
    if (jack_activate(client) != 0)
      return false;
    return sender ? jack_connect(client, "drum:out", "Vesko:clock in") == 0
                  : jack_connect(client, "Vesko:clock out", "clockreader:in") == 0;
  }
  ~ClockPeer()
  {
    if (client)
      jack_client_close(client);
  }
  // Before the clock starts: its rate and each clock's jitter, up to `jitterFrames`.
  void setClock(double bpm, double jitterFrames, unsigned seed)
  {
    perClock = 48000 * 60.0 / bpm / 24;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-jitterFrames, jitterFrames);
    jitter.resize(CLOCKS);
    for (double& j : jitter)
      j = d(random);
  }
  void runClock(bool on) { clocking.store(on); }
  void start() { startAsked.store(true); }
  void stop() { stopAsked.store(true); }
  // The ideal frame of clock k (without its jitter), and the number of the first clock
  // after the Start (-1: none yet).
  double clockDue(int64_t k) const { return (double)origin.load() + k * perClock; }
  int64_t startClock() const { return startK.load(); }

  std::vector<Heard> taken() const
  {
    return std::vector<Heard>(heard.begin(), heard.begin() + count.load());
  }
  jack_client_t* client = nullptr;

private:
  static int process(jack_nframes_t n, void* arg)
  {
    ClockPeer* self = static_cast<ClockPeer*>(arg);
    const int64_t start = jack_last_frame_time(self->client);
    if (self->out) {
      self->sendRT(start, n);
      return 0;
    }
    void* buffer = jack_port_get_buffer(self->in, n);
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

  void sendRT(int64_t start, jack_nframes_t n)
  {
    void* buffer = jack_port_get_buffer(out, n);
    jack_midi_clear_buffer(buffer);
    if (stopAsked.exchange(false)) {
      const unsigned char stopByte = 0xFC;
      jack_midi_event_write(buffer, 0, &stopByte, 1);
    }
    if (origin.load() < 0) {
      if (!clocking.load())
        return;
      origin.store(start);
    }
    for (;; k++) {
      const int64_t at = origin.load() + (int64_t)std::llround(k * perClock + jitter[k % CLOCKS]);
      if (at >= start + (int64_t)n)
        break;
      // Paused, the clocks due go by unsent: resumed, the clock is where it would be.
      if (!clocking.load())
        continue;
      const jack_nframes_t t = at < start ? 0 : (jack_nframes_t)(at - start);
      if (startAsked.exchange(false)) {
        const unsigned char startByte = 0xFA;
        jack_midi_event_write(buffer, t, &startByte, 1);
        startK.store(k);
      }
      const unsigned char clock = 0xF8;
      jack_midi_event_write(buffer, t, &clock, 1);
    }
  }

  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  std::vector<Heard> heard;
  std::atomic<int> count{0};
  std::vector<double> jitter;
  double perClock = 1200;
  int64_t k = 0;
  std::atomic<int64_t> origin{-1};
  std::atomic<int64_t> startK{-1};
  std::atomic<bool> clocking{false}, startAsked{false}, stopAsked{false};
};

// The frame of clock k after the origin of a grid of fpb frames a beat, as Vesko lays it:
// beats on floor(b * fpb), the clocks between on floor(k * fpb / 24).
int64_t clockOnGrid(int64_t k, double fpb)
{
  return k % 24 == 0 ? (int64_t)std::floor((double)(k / 24) * fpb) : (int64_t)std::floor(k * fpb / 24);
}

// What Vesko's clock out sent after its last Start (the Start's frame in *start): its
// clocks, up to its first Stop after the Start (its frame in *stop, or -1); a clock after
// that Stop fails the test.
std::vector<int64_t> clocksAfterStart(const std::vector<Heard>& heard, int64_t* start, int64_t* stop)
{
  size_t s = heard.size();
  for (size_t i = 0; i < heard.size(); i++)
    if (heard[i].byte == 0xFA)
      s = i;
  *start = s < heard.size() ? heard[s].frame : -1;
  *stop = -1;
  std::vector<int64_t> clocks;
  for (size_t i = s + 1; i < heard.size(); i++) {
    if (heard[i].byte == 0xF8 && *stop < 0)
      clocks.push_back(heard[i].frame);
    if (heard[i].byte == 0xFC && *stop < 0)
      *stop = heard[i].frame;
    if (heard[i].byte == 0xF8 && *stop >= 0)
      ADD_FAILURE() << "a clock after the Stop at " << heard[i].frame;
  }
  return clocks;
}

template <class F> bool waitUntil(F done, int timeoutMs)
{
  for (long long end = e2e::nowMs() + timeoutMs; e2e::nowMs() < end; usleep(10000))
    if (done())
      return true;
  return done();
}

// The transport as a client sees it, and the tempo Vesko publishes (0: none).
jack_transport_state_t transport(jack_client_t* c)
{
  jack_position_t pos;
  return jack_transport_query(c, &pos);
}
double publishedBpm(jack_client_t* c)
{
  jack_position_t pos;
  jack_transport_query(c, &pos);
  return (pos.valid & JackPositionBBT) ? pos.beats_per_minute : 0;
}

// Vesko on a synchronous server of its own (no cycle of Vesko's skipped, so its frames are
// the server's), with a HOME whose preferences add the keys given and name one controller
// map, pad.ctlr: Play/Stop on note 72 and the tempo fader on controller 10.
struct ClockSetup {
  e2e::JackServer server{48000, 256, true, true};
  std::string home;
  e2e::Child vesko;
  bool start(const std::string& preferences, const std::vector<std::string>& args = {})
  {
    if (!server.ok())
      return false;
    char tmpl[] = "/tmp/vesko-clock-home-XXXXXX";
    home = mkdtemp(tmpl);
    const std::string dir = home + "/.config/morvit/vesko/controllers";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
      return false;
    e2e::writePreferences(home, R"({"saveDirectory": "vesko", "defaultControllers": ["pad.ctlr"])" +
                                  preferences + "}");
    write(dir + "/pad.ctlr", R"({"name": "pad", "author": "tests", "link": "example.org",
      "inputBindings": [
        {"action": "transport:play_stop", "status": 144, "data": 72},
        {"action": "tempo_bpm", "status": 176, "data": 10}
      ], "outputBindings": []})");
    std::vector<std::string> env = server.env();
    env.push_back("HOME=" + home);
    std::vector<std::string> argv{VESKO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!vesko.start(argv, env))
      return false;
    return waitUntil(
      [&] {
        const std::string ports = e2e::runCommand({"jack_lsp"}, server.env(), 5000);
        return ports.find("Vesko:clock in") != std::string::npos && ports.find("Vesko:pad in") != std::string::npos;
      },
      10000);
  }
  static void write(const std::string& path, const std::string& text)
  {
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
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
  ClockPeer reader;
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

// A session at 93.7 BPM, and Vesko's own Play/Stop (a controller's pad): Start on the first
// clock, 24 clocks a beat each on the exact frame of Vesko's grid at 93.7 BPM, and Stop when
// the pad stops the transport, with no clock after it.
TEST(ClockE2E, ClockOutAtASessionsTempoStopsWithVeskosOwnStop)
{
  ClockSetup setup;
  char tmpl[] = "/tmp/vesko-clock-session-XXXXXX";
  const std::string session = mkdtemp(tmpl);
  ClockSetup::write(session + "/session.vesko", R"({"master": {"bpm": 93.7}})");
  ASSERT_TRUE(setup.start("", {session})) << setup.vesko.output();
  ClockPeer reader;
  ASSERT_TRUE(reader.open(setup.server.name()));
  e2e::MidiClient pad;
  ASSERT_TRUE(pad.open(setup.server.name(), "pad"));
  ASSERT_TRUE(pad.connect("Vesko:pad in", "Vesko:pad out"));
  auto press = [&] {
    pad.send({0x90, 72, 100});
    usleep(50000);
    pad.send({0x90, 72, 0});
  };

  // Rolling, so that the session's tempo is applied and published.
  jack_transport_start(reader.client);
  ASSERT_TRUE(waitUntil([&] { return publishedBpm(reader.client) == 93.0; }, 8000))
    << publishedBpm(reader.client) << "\n" << setup.vesko.output();
  press();
  ASSERT_TRUE(waitUntil([&] { return transport(reader.client) == JackTransportStopped; }, 3000));
  usleep(300000);
  press();
  ASSERT_TRUE(waitUntil([&] { return transport(reader.client) == JackTransportRolling; }, 3000));
  usleep(3000000);
  press();
  ASSERT_TRUE(waitUntil([&] { return transport(reader.client) == JackTransportStopped; }, 3000));
  usleep(300000);

  int64_t start = -1, stop = -1;
  const std::vector<int64_t> clocks = clocksAfterStart(reader.taken(), &start, &stop);
  ASSERT_GE(start, 0) << "a Start";
  ASSERT_GT(clocks.size(), 24u * 4) << "at least a bar of clocks";
  ASSERT_GE(stop, 0) << "a Stop";
  // The tempo as the session's float asks for it.
  const double fpb = 48000 * 60.0 / (double)93.7f;
  for (size_t k = 0; k < clocks.size(); k++)
    ASSERT_EQ(clocks[k], start + clockOnGrid((int64_t)k, fpb)) << "clock " << k;
  EXPECT_GT(stop, clocks.back());
}

// Led by a MIDI clock at 100 BPM whose every clock is up to 0.3 ms early or late, as a drum
// machine's: the tempo is 100 from the clock's first bar; the clock's Start starts Vesko's
// transport and its next clock is Vesko's bar 1, each bar line after it within a few frames
// of the clock's 96 * n, every beat from bar 2 on 28800 frames to a few frames (read from
// Vesko's own clock out); a controller's tempo fader is refused and the tempo stays; the clock lost
// for two seconds keeps the tempo and is said so; the clock's Stop stops the transport.
TEST(ClockE2E, ClockInLeadsTempoTransportAndBarLines)
{
  ClockSetup setup;
  ASSERT_TRUE(setup.start(R"(, "clockSource": "midi")")) << setup.vesko.output();
  ClockPeer drum, reader;
  drum.setClock(100, 0.0003 * 48000, 5);
  ASSERT_TRUE(drum.open(setup.server.name(), true));
  ASSERT_TRUE(reader.open(setup.server.name()));
  e2e::MidiClient pad;
  ASSERT_TRUE(pad.open(setup.server.name(), "pad"));
  ASSERT_TRUE(pad.connect("Vesko:pad in", "Vesko:pad out"));

  // A bar and a little of clock before the Start: the tempo is taken over that bar.
  drum.runClock(true);
  usleep(2900000);
  drum.start();
  ASSERT_TRUE(waitUntil([&] { return transport(drum.client) == JackTransportRolling; }, 3000))
    << setup.vesko.output();
  EXPECT_TRUE(waitUntil([&] { return publishedBpm(drum.client) == 100.0; }, 1000)) << publishedBpm(drum.client);

  // The tempo fader pulled right down while the clock leads.
  usleep(500000);
  pad.send({0xB0, 10, 0});
  EXPECT_TRUE(setup.vesko.waitForOutput("Tempo follows the MIDI clock", 3000)) << setup.vesko.output();
  bool steady = true;
  for (long long end = e2e::nowMs() + 7000; e2e::nowMs() < end; usleep(20000))
    steady = steady && publishedBpm(drum.client) == 100.0;
  EXPECT_TRUE(steady) << "the published tempo left 100";

  const std::vector<Heard> locked = reader.taken();
  int64_t start = -1, stop = -1;
  const std::vector<int64_t> clocks = clocksAfterStart(locked, &start, &stop);
  ASSERT_GT(clocks.size(), 3u * 96) << "three bars of Vesko's clock";
  const int64_t zero = drum.startClock();
  ASSERT_GE(zero, 0);
  // Bar 1 closes the gap between the transport's first frame and the clock's first clock.
  for (size_t b = 5; 24 * b < clocks.size(); b++) {
    const int64_t beat = clocks[24 * b] - clocks[24 * (b - 1)];
    EXPECT_LE(std::abs(beat - 28800), 4) << "beat " << b << " lasts " << beat;
  }
  for (size_t n = 1; 96 * n < clocks.size(); n++) {
    const double off = (double)clocks[96 * n] - drum.clockDue(zero + 96 * (int64_t)n);
    EXPECT_LE(std::fabs(off), 24) << "bar " << n + 1 << " lies " << off << " frames off its clock";
  }

  // The clock pulled out: lost after two seconds, the tempo and the transport kept.
  drum.runClock(false);
  EXPECT_TRUE(setup.vesko.waitForOutput("MIDI clock lost: tempo kept", 3500)) << setup.vesko.output();
  EXPECT_EQ(transport(drum.client), JackTransportRolling);
  EXPECT_EQ(publishedBpm(drum.client), 100.0);
  drum.runClock(true);
  EXPECT_TRUE(setup.vesko.waitForOutput("MIDI clock back", 2000)) << setup.vesko.output();

  drum.stop();
  EXPECT_TRUE(waitUntil([&] { return transport(drum.client) == JackTransportStopped; }, 2000))
    << setup.vesko.output();
}
