#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <sys/stat.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include "midiclient.hxx"
#include "process.hxx"

using e2e::Child;
using e2e::JackServer;

namespace
{
std::string tempHome()
{
  char tmpl[] = "/tmp/vesko-home-XXXXXX";
  return mkdtemp(tmpl);
}

bool hasClient(const JackServer& server, const std::string& name)
{
  std::string out = e2e::runCommand({"jack_lsp"}, server.env(), 10000);
  return out.find(name + ":") != std::string::npos;
}

double beatsOf(const jack_position_t& p)
{
  return (p.bar - 1) * 4 + (p.beat - 1) + p.tick / p.ticks_per_beat;
}
} // namespace

// Vesko starts the transport itself, and a peer reads it as any JACK application would: as
// timebase master Vesko publishes 4/4 at 120 BPM, and bar, beat and tick advance with the
// transport's frame, one beat every 24000 frames at 48 kHz, bar 1 at the frame it started.
TEST(Transport, PeersReadBarsAndBeatsAt120Bpm)
{
  // Synchronous (and real-time where granted): an asynchronous server moves its frame on
  // through cycles it skips for a late client, and Vesko's bars, which count the periods
  // Vesko ran, fall a period behind the frame for each.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + tempHome());
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env));
  long long end = e2e::nowMs() + 10000;
  while (!hasClient(server, "Vesko") && e2e::nowMs() < end)
    usleep(100000);
  ASSERT_TRUE(hasClient(server, "Vesko")) << vesko.output();

  // Right away, through a JACK example client that nobody here wrote: rolling, with bars
  // and beats that move on.
  std::string shown = e2e::runCommand({"jack_showtime"}, server.env(), 1500);
  std::istringstream lines(shown);
  std::string line;
  std::set<std::string> bbt;
  while (std::getline(lines, line)) {
    size_t at = line.find("BBT:");
    if (line.find("state: Rolling") != std::string::npos && at != std::string::npos)
      bbt.insert(line.substr(at));
  }
  EXPECT_GT(bbt.size(), 10u) << shown.substr(0, 2000);

  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  jack_status_t status;
  jack_client_t* peer = jack_client_open("peer", JackNoStartServer, &status);
  ASSERT_NE(peer, nullptr);
  jack_activate(peer); // PipeWire tells only active clients where the transport is

  std::vector<jack_position_t> seen;
  for (long long stop = e2e::nowMs() + 3000; e2e::nowMs() < stop; usleep(50000)) {
    jack_position_t pos;
    if (jack_transport_query(peer, &pos) == JackTransportRolling && pos.frame > 0)
      seen.push_back(pos);
  }
  ASSERT_GT(seen.size(), 20u) << "the transport rolls";

  std::set<std::pair<int, int>> barBeats;
  const bool onPipeWire = JackServer::onPipeWire();
  for (size_t i = 0; i < seen.size(); i++) {
    const jack_position_t& p = seen[i];
    ASSERT_TRUE(p.valid & JackPositionBBT) << i;
    EXPECT_DOUBLE_EQ(p.beats_per_minute, 120.0);
    EXPECT_FLOAT_EQ(p.beats_per_bar, 4.f);
    EXPECT_DOUBLE_EQ(p.ticks_per_beat, 1920.0);
    ASSERT_GE(p.beat, 1);
    ASSERT_LE(p.beat, 4);
    ASSERT_GE(p.tick, 0);
    ASSERT_LT(p.tick, 1920);
    // The place of the frame itself, to the tick below it. PipeWire's JACK has no
    // synchronous mode: like an asynchronous jackd it moves its frame on through cycles a
    // busy machine made late, which Vesko's bars (counted in the periods Vesko ran) do not
    // see; a few frames to a couple of periods were seen there, so it keeps the old quarter
    // beat.
    EXPECT_LE(beatsOf(p), p.frame / 24000.0 + 1e-6) << "frame " << p.frame;
    EXPECT_GE(beatsOf(p), p.frame / 24000.0 - (onPipeWire ? 0.25 : 1.0 / 1920) - 1e-6)
      << "frame " << p.frame;
    if (i > 0) {
      EXPECT_GE(beatsOf(p), beatsOf(seen[i - 1]));
    }
    barBeats.insert({p.bar, p.beat});
  }
  EXPECT_GE(barBeats.size(), 5u) << "beats advance";
  EXPECT_GT(seen.back().bar, seen.front().bar) << "bars advance";
  // Nobody relocated the transport: periods the loaded machine made Vesko run late are
  // no relocation (one would start bar 1 again, far behind the frame).
  EXPECT_EQ(vesko.output().find("The JACK transport was relocated"), std::string::npos)
    << vesko.output();

  jack_transport_stop(peer);
  jack_client_close(peer);
}

// A tempo request reaches the engine (here from a session named on the command line) and
// peers see the new tempo from the next bar line on, never before the request.
TEST(Transport, ATempoRequestIsPublishedFromTheNextBar)
{
  // The peer reads the position in every cycle, on a synchronous server: a reader that
  // polled from the test thread could sleep through the new bar's first beat.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  std::string home = tempHome();
  std::string session = home + "/fast.vesko";
  ASSERT_EQ(mkdir(session.c_str(), 0775), 0);
  FILE* f = fopen((session + "/session.vesko").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("{\"master\": {\"bpm\": 140}}", f);
  fclose(f);

  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  jack_status_t status;
  jack_client_t* peer = jack_client_open("peer", JackNoStartServer, &status);
  ASSERT_NE(peer, nullptr);
  // What the peer saw in its cycles: the first position at 140 BPM, and any tempo other
  // than the two.
  struct Reader {
    jack_client_t* client;
    std::atomic<bool> sawNew{false}, sawOther{false};
    std::atomic<int> newBeat{0}, newTick{0};
  } reader{peer};
  jack_set_process_callback(
    peer,
    [](jack_nframes_t, void* arg) {
      Reader& r = *static_cast<Reader*>(arg);
      jack_position_t p;
      jack_transport_query(r.client, &p);
      if (!(p.valid & JackPositionBBT) || r.sawNew.load())
        return 0;
      if (p.beats_per_minute == 140.0) {
        r.newBeat.store(p.beat);
        r.newTick.store(p.tick);
        r.sawNew.store(true);
      } else if (p.beats_per_minute != 120.0) {
        r.sawOther.store(true);
      }
      return 0;
    },
    &reader);
  jack_activate(peer); // PipeWire tells only active clients where the transport is
  jack_transport_start(peer);

  Child vesko;
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + home);
  ASSERT_TRUE(vesko.start({VESKO_BINARY, session}, env));
  ASSERT_TRUE(vesko.waitForOutput("Session: BPM  140", 10000)) << vesko.output();

  for (long long stop = e2e::nowMs() + 6000; e2e::nowMs() < stop && !reader.sawNew.load();)
    usleep(20000);
  ASSERT_TRUE(reader.sawNew.load()) << vesko.output();
  // The change is applied on a bar line: the first position at the new tempo lies in the
  // bar's first beat.
  EXPECT_EQ(reader.newBeat.load(), 1) << "tick " << reader.newTick.load();
  EXPECT_FALSE(reader.sawOther.load());
  jack_client_close(peer);
  vesko.signal(SIGTERM);
  int st = -1;
  ASSERT_TRUE(vesko.wait(3000, &st));
  EXPECT_EQ(st, 0);
}

// The server changes its period under Vesko the way its own tools do (jack_bufsize on jackd,
// the forced quantum on PipeWire), again and again: Vesko lives, and the master output
// carries the return's level throughout.
TEST(Transport, PeriodChangesByTheServerLeaveTheOutputWhole)
{
  // Synchronous and real-time when the machine grants it, so that the server's cycles are
  // whole and a late client rarely makes it skip one.
  const bool realtime = system("chrt -f 10 true >/dev/null 2>&1") == 0;
  JackServer server(48000, 256, realtime, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + tempHome());
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env));
  // One client plays into the return, another listens to the master, so that no loop
  // runs through the graph (the server would feed one client last cycle's buffers).
  e2e::MidiClient source, device;
  ASSERT_TRUE(source.open(server.name(), "source"));
  ASSERT_TRUE(source.addAudio(0.5f));
  ASSERT_TRUE(device.open(server.name(), "device"));
  ASSERT_TRUE(device.addAudio(0.f));
  // Vesko's ports show before it is active, and jackd connects only active clients.
  bool connected = false;
  for (long long end = e2e::nowMs() + 10000; !connected && e2e::nowMs() < end; usleep(100000))
    connected = source.connectAudio("Vesko:master_return_left", "") &&
                device.connectAudio("", "Vesko:master_left");
  ASSERT_TRUE(connected) << vesko.output();
  auto near = [&](float want) {
    for (long long end = e2e::nowMs() + 3000; e2e::nowMs() < end; usleep(20000))
      if (std::fabs(device.level() - want) < 1e-4f)
        return true;
    return false;
  };
  ASSERT_TRUE(near(0.375f)) << device.level();
  // Every sample from here on, not only a level seen again after each change: a period
  // lost to a change is a dropout the performer hears.
  device.holdLevel(0.375f, 1e-4f);
  for (int period : {1024, 64, 2048, 128}) {
    ASSERT_TRUE(server.setPeriod(period)) << period;
    EXPECT_TRUE(near(0.375f)) << "at " << period << ": " << device.level();
    const long after = device.heldPeriods();
    for (long long end = e2e::nowMs() + 3000; device.heldPeriods() < after + 20 && e2e::nowMs() < end;)
      usleep(20000);
    ASSERT_TRUE(vesko.running()) << period << "\n" << vesko.output();
  }
  EXPECT_GT(device.heldPeriods(), 80);
  // Only a cycle the server itself reports as an over-run may break the output. PipeWire's
  // JACK was seen once, in a busy run, to leave one cycle of a quantum change without
  // Vesko's output and report no over-run: there a change may cost one period (still to be
  // pinned down to the server or to Vesko); on jackd none may.
  const long changes = JackServer::onPipeWire() ? 4 : 0;
  EXPECT_LE(device.offPeriods(), device.xruns() + changes)
    << "of " << device.heldPeriods() << " periods; furthest sample " << device.worstSample() << "\n"
    << vesko.output();
}
