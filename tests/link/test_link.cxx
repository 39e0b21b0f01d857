// Link sessions against the real binary, a private jackd and real Link peers: a peer of the
// tests' own (this process: a Link peer and a JACK client that reads Vesko's published
// position every period) and LinkHut. Every test here runs inside a private network
// namespace (scripts/netns.sh, which add_test puts in front of it): nothing leaves the
// machine, and the loopback's counters are this test's alone.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ableton/Link.hpp>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include "midiclient.hxx"
#include "privatenetwork.hxx"
#include "process.hxx"

using e2e::Child;
using e2e::JackServer;

namespace
{
// Packets the loopback sent, in this namespace.
long long loopbackPackets()
{
  std::ifstream in("/sys/class/net/lo/statistics/tx_packets");
  long long n = -1;
  in >> n;
  return n;
}

// A tempo map: one CC sets the tempo (127: 220 BPM), one note starts and stops.
const char* const TEMPO_MAP = R"({"name": "pad", "author": "test", "link": "", "inputBindings": [
  {"action": "tempo_bpm", "status": 176, "data": 20},
  {"action": "transport:play_stop", "status": 144, "data": 60, "active": 1}
], "feedbackBindings": []})";

std::string homeFor(const std::string& prefs)
{
  char tmpl[] = "/tmp/vesko-link-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  e2e::writePreferences(home, prefs);
  std::ofstream(home + "/.config/morvit/vesko/controllers/pad.ctlr") << TEMPO_MAP;
  return home;
}

// The peer of the tests' own: a Link peer, and a JACK client that reads the position Vesko
// publishes each period, maps its first frame to the session's clock by the same rule as
// Vesko (JACK's frame times, the clocks' offset, no playback latency: nothing is connected)
// and compares Vesko's beat with the session's phase there.
class Peer
{
public:
  ableton::Link link{120.0};
  std::atomic<double> bpm{0};      // what Vesko publishes
  std::atomic<double> bar{0};      // Vesko's bar (1-based)
  std::atomic<bool> rolling{false};
  std::atomic<double> phaseErrorMs{1e9}; // Vesko's beat less the session's, as time
  std::atomic<long> periods{0};
  // When the server last reported a stalled cycle (e2e::nowMs), and how many it reported.
  std::atomic<long long> lastXrunMs{-1000000};
  std::atomic<int> xruns{0};
  // When the graph last lost time without a report (a loaded machine can hold the whole
  // server back: every frame after is heard that much later), and how much it lost, in ms.
  std::atomic<long long> lastLossMs{-1000000};
  std::atomic<double> lostMs{0};

  // joinLink false: only the JACK client, to read what Vesko publishes.
  bool open(const std::string& server, bool joinLink = true)
  {
    link.enableStartStopSync(true);
    link.enable(joinLink);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    jack_status_t status;
    client = jack_client_open("linkpeer", JackNoStartServer, &status);
    if (!client)
      return false;
    jack_set_process_callback(client, process, this);
    jack_set_xrun_callback(client, xrun, this);
    return jack_activate(client) == 0;
  }
  ~Peer()
  {
    if (client)
      jack_client_close(client);
    link.enable(false);
  }
  void setTempo(double t)
  {
    auto s = link.captureAppSessionState();
    s.setTempo(t, link.clock().micros());
    link.commitAppSessionState(s);
  }
  void setPlaying(bool on)
  {
    auto s = link.captureAppSessionState();
    s.setIsPlayingAndRequestBeatAtTime(on, link.clock().micros(), 0, 4);
    link.commitAppSessionState(s);
  }
  double sessionTempo() { return link.captureAppSessionState().tempo(); }

private:
  jack_client_t* client = nullptr;
  static constexpr int RING = 64;
  double ring[RING];
  int wakeups = 0;
  jack_nframes_t firstFrame = 0;
  static int xrun(void* arg)
  {
    Peer* self = static_cast<Peer*>(arg);
    self->lastXrunMs = e2e::nowMs();
    self->xruns++;
    return 0;
  }
  static int process(jack_nframes_t n, void* arg)
  {
    Peer* self = static_cast<Peer*>(arg);
    jack_position_t pos;
    const bool rolls = jack_transport_query(self->client, &pos) == JackTransportRolling;
    self->rolling = rolls;
    self->periods++;
    if (!(pos.valid & JackPositionBBT))
      return 0;
    self->bpm = pos.beats_per_minute;
    self->bar = pos.bar;
    // When this period's first frame is heard: the lower edge of the recent wake-ups on
    // a line at the nominal rate (the dummy driver's). The server's filtered cycle times
    // would do only while it never loses time: after a stalled cycle they take seconds
    // to catch up, and the phase read through them is off by the time lost.
    const jack_nframes_t frames = jack_last_frame_time(self->client);
    const double now = (double)jack_get_time();
    if (self->wakeups == 0)
      self->firstFrame = frames;
    const double sinceFirst = (double)(uint32_t)(frames - self->firstFrame) * 1e6 / 48000;
    self->ring[self->wakeups++ % RING] = now - sinceFirst;
    double base = 1e300;
    for (int i = 0; i < std::min(self->wakeups, RING); i++)
      base = std::min(base, self->ring[i]);
    const double current = base + sinceFirst;
    // Lost time shows as wake-ups that all stay late against the line; one late wake-up
    // alone is only a late callback.
    double recent = 1e300;
    for (int i = 1; i <= std::min(self->wakeups, 8); i++)
      recent = std::min(recent, self->ring[(self->wakeups - i) % RING]);
    if (recent - base > 1000.0) {
      self->lastLossMs = e2e::nowMs();
      self->lostMs = (recent - base) / 1000.0;
    }
    const double offset = (double)self->link.clock().micros().count() - now;
    const auto at = std::chrono::microseconds((long long)std::llround((double)current + offset));
    auto s = self->link.captureAudioSessionState();
    const double vesko = (pos.bar - 1) * 4 + (pos.beat - 1) + pos.tick / pos.ticks_per_beat;
    double d = std::fmod(vesko - s.phaseAtTime(at, 4), 4.0);
    if (d >= 2)
      d -= 4;
    if (d < -2)
      d += 4;
    self->phaseErrorMs = rolls ? d * 60000.0 / s.tempo() : 1e9;
    return 0;
  }
};

template <class F> bool waitFor(F f, int ms)
{
  const long long end = e2e::nowMs() + ms;
  while (e2e::nowMs() < end) {
    if (f())
      return true;
    usleep(20000);
  }
  return f();
}

// A cycle the server stalled loses time for every client: Vesko's sound is then late by
// what was lost until its bar lines close the gap, a few percent of a bar each. The phase
// is judged away from such moments: from a stall to a bar and a half after it, and after
// time lost without a report, for as long again as closing that much takes.
bool nearStall(Peer& peer)
{
  const double barMs = 4 * 60000.0 / std::max(peer.bpm.load(), 30.0);
  const long long now = e2e::nowMs();
  const double closing = peer.lostMs.load() / 0.04; // LinkSync::MAX_STRETCH of each bar
  return now - peer.lastXrunMs.load() < 1.5 * barMs || now - peer.lastLossMs.load() < 1.5 * barMs + closing;
}

// Holds |phase error| under limitMs for `ms`; the worst seen goes to *worst, and the time
// spent near a stall (not judged) to *skippedMs.
bool phaseHolds(Peer& peer, double limitMs, int ms, double* worst, long long* skippedMs)
{
  *worst = 0;
  *skippedMs = 0;
  const long long end = e2e::nowMs() + ms;
  while (e2e::nowMs() < end) {
    const double e = std::fabs(peer.phaseErrorMs.load());
    if (nearStall(peer))
      *skippedMs += 5;
    else if (e > *worst)
      *worst = e;
    usleep(5000);
  }
  return *worst <= limitMs;
}

// Waits until the phase has been within the limit for two bars on end (Vesko closes a gap
// a few percent a bar), up to timeoutMs; moments near a stall are not judged.
bool phaseSettles(Peer& peer, double limitMs, int timeoutMs)
{
  const long long end = e2e::nowMs() + timeoutMs;
  long long since = -1;
  while (e2e::nowMs() < end) {
    const bool in = std::fabs(peer.phaseErrorMs.load()) <= limitMs || nearStall(peer);
    if (!in)
      since = -1;
    else if (since < 0)
      since = e2e::nowMs();
    if (since >= 0 && e2e::nowMs() - since > 5000)
      return true;
    usleep(5000);
  }
  return false;
}

struct Running {
  JackServer server{48000, 256, true, true};
  Child vesko;
  std::string home;
  bool start(const std::string& prefs)
  {
    if (!server.ok())
      return false;
    home = homeFor(prefs);
    std::vector<std::string> env = server.env();
    env.push_back("HOME=" + home);
    return vesko.start({VESKO_BINARY}, env) && vesko.waitForOutput("GenericMIDI registering ports: pad", 10000);
  }
  void stop()
  {
    vesko.signal(SIGTERM);
    int status;
    if (!vesko.wait(10000, &status))
      vesko.signal(SIGKILL);
  }
};

const char* const LINK_ON = R"({"saveDirectory": "vesko", "link": 1, "defaultControllers": ["pad.ctlr"]})";
} // namespace

// Tempo both ways within a bar, bar phases within 2 ms, start and stop both ways.
TEST(Link, TempoPhaseAndStartStopAgreeWithAPeer)
{
  ASSERT_TRUE(insidePrivateNetwork()) << "run through scripts/netns.sh";
  Running r;
  ASSERT_TRUE(r.start(LINK_ON)) << r.vesko.report();
  ASSERT_TRUE(r.vesko.waitForOutput("Link: joined", 5000)) << r.vesko.output();
  Peer peer;
  ASSERT_TRUE(peer.open(r.server.name()));
  ASSERT_TRUE(waitFor([&] { return peer.link.numPeers() >= 1; }, 10000)) << r.vesko.output();

  // A peer's tempo: Vesko's from its next bar line.
  ASSERT_TRUE(waitFor([&] { return peer.bar.load() > 0; }, 5000));
  const double barAsked = peer.bar.load();
  peer.setTempo(100.0);
  ASSERT_TRUE(waitFor([&] { return peer.bpm.load() == 100.0; }, 10000)) << r.vesko.output();
  EXPECT_LE(peer.bar.load(), barAsked + 1);

  // Vesko's bars settle on the session's and stay within 2 ms of its phase.
  EXPECT_TRUE(phaseSettles(peer, 2.0, 40000)) << "phase error now " << peer.phaseErrorMs.load() << " ms";
  double worst;
  long long skipped;
  EXPECT_TRUE(phaseHolds(peer, 2.0, 3000, &worst, &skipped))
    << "worst " << worst << " ms; " << skipped << " ms near " << peer.xruns.load() << " stalls not judged";

  // Vesko's tempo (a controller's, here 220 BPM) is the session's within a bar of Vesko's
  // (the session keeps a tempo as microseconds per beat).
  e2e::MidiClient device;
  ASSERT_TRUE(device.open(r.server.name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  const double barSet = peer.bar.load();
  device.send({0xB0, 20, 127});
  ASSERT_TRUE(waitFor([&] { return std::fabs(peer.sessionTempo() - 220.0) < 1e-3; }, 10000))
    << "session at " << peer.sessionTempo() << "\n" << r.vesko.output();
  EXPECT_LE(peer.bar.load(), barSet + 1);
  // A tempo published on Vesko's bar line keeps the phases together.
  EXPECT_TRUE(phaseHolds(peer, 2.0, 3000, &worst, &skipped))
    << "worst " << worst << " ms; " << skipped << " ms near " << peer.xruns.load() << " stalls not judged";

  // A peer's stop stops Vesko; its start starts Vesko with bar 1 on the session's bar line.
  peer.setPlaying(true); // Vesko rolls already: nothing to start
  usleep(500000);
  peer.setPlaying(false);
  ASSERT_TRUE(waitFor([&] { return !peer.rolling.load(); }, 5000)) << r.vesko.output();
  peer.setPlaying(true);
  ASSERT_TRUE(waitFor([&] { return peer.rolling.load() && peer.phaseErrorMs.load() < 1e8; }, 5000))
    << r.vesko.output();
  EXPECT_TRUE(phaseSettles(peer, 2.0, 15000)) << "phase error now " << peer.phaseErrorMs.load() << " ms";

  // Vesko's own stop stops the session.
  device.send({0x90, 60, 127});
  EXPECT_TRUE(waitFor([&] { return !peer.link.captureAppSessionState().isPlaying(); }, 5000))
    << r.vesko.output();
  std::printf("stalled cycles the server reported: %d; time last lost unreported: %.1f ms\n",
              peer.xruns.load(), peer.lostMs.load());
  r.stop();
}

// With Link never switched on Vesko sends nothing at all; switched on it does, and once it
// has left (quit: the session object is gone) and no other peer runs, the traffic stops.
TEST(Link, NothingIsSentUnlessSwitchedOnAndNothingAfterLeaving)
{
  ASSERT_TRUE(insidePrivateNetwork()) << "run through scripts/netns.sh";
  {
    Running off;
    ASSERT_TRUE(off.start(R"({"saveDirectory": "vesko", "defaultControllers": ["pad.ctlr"]})"))
      << off.vesko.report();
    const long long before = loopbackPackets();
    sleep(3);
    EXPECT_EQ(loopbackPackets(), before) << "Vesko sent packets with Link off";
    off.stop();
  }
  Running on;
  ASSERT_TRUE(on.start(LINK_ON)) << on.vesko.report();
  ASSERT_TRUE(on.vesko.waitForOutput("Link: joined", 5000)) << on.vesko.output();
  const long long joined = loopbackPackets();
  ASSERT_TRUE(waitFor([&] { return loopbackPackets() > joined; }, 5000)) << "a joined peer announces itself";
  on.stop();
  // What was under way when it left may still go out; after that, silence.
  sleep(1);
  const long long left = loopbackPackets();
  sleep(3);
  EXPECT_EQ(loopbackPackets(), left);
}

namespace
{
// Vesko's window on the X server in DISPLAY, clicked as a performer clicks.
struct Window {
  std::string id;
  bool find(pid_t pid)
  {
    return waitFor(
      [&] {
        id = e2e::runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Vesko$"},
                             {}, 5000);
        id = id.substr(0, id.find('\n'));
        return !id.empty();
      },
      15000);
  }
  void click(int x, int y)
  {
    e2e::runCommand({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"},
                    {}, 5000);
  }
};
int count(const std::string& text, const std::string& what)
{
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}
// The Link lamp, in the master strip's top corner.
const int LAMP_X = 1012, LAMP_Y = 50;
} // namespace

// Leaving as a performer leaves, through the lamp: the session's good-byes go out, then
// nothing while Vesko runs on; the lamp again joins, and the announcements start again.
TEST(Link, TheLampLeavesSilentlyAndJoinsAgain)
{
  ASSERT_TRUE(insidePrivateNetwork()) << "run through scripts/netns.sh";
  Running r;
  ASSERT_TRUE(r.start(LINK_ON)) << r.vesko.report();
  ASSERT_TRUE(r.vesko.waitForOutput("Link: joined", 5000)) << r.vesko.output();
  Window window;
  ASSERT_TRUE(window.find(r.vesko.pid())) << r.vesko.output();
  const long long joined = loopbackPackets();
  ASSERT_TRUE(waitFor([&] { return loopbackPackets() > joined; }, 5000)) << "a joined peer announces itself";

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    const int offs = count(r.vesko.output(), "Link off");
    window.click(LAMP_X, LAMP_Y);
    ASSERT_TRUE(waitFor([&] { return count(r.vesko.output(), "Link off") > offs; }, 5000)) << r.vesko.output();
    sleep(1); // the good-byes
    const long long left = loopbackPackets();
    sleep(4);
    EXPECT_EQ(loopbackPackets(), left) << "packets after leaving";
    EXPECT_TRUE(r.vesko.running());

    window.click(LAMP_X, LAMP_Y);
    EXPECT_TRUE(waitFor([&] { return loopbackPackets() > left; }, 5000)) << "joined again, it announces itself";
  }
  r.stop();
}

namespace
{
// LinkHut in a terminal of its own (tmux, in this namespace): keys in, its status line out.
struct LinkHut {
  std::string socket = "vesko-linkhut-" + std::to_string(getpid());
  std::vector<std::string> env;
  std::string tmux(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv = {"tmux", "-L", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::runCommand(argv, env, 5000);
  }
  bool start(const JackServer& server)
  {
    env = server.env();
    tmux({"new-session", "-d", "-x", "160", "-y", "14", "-e", "JACK_DEFAULT_SERVER=" + server.name(),
          "-e", "JACK_NO_START_SERVER=1", "LinkHut"});
    return waitFor([&] { return screen().find("num peers") != std::string::npos; }, 5000);
  }
  ~LinkHut() { tmux({"kill-server"}); }
  std::string screen() { return tmux({"capture-pane", "-p"}); }
  void keys(const std::string& k) { tmux({"send-keys", k}); }
  // The status line's fields: enabled, peers, quantum, start stop sync, tempo, beats.
  std::vector<std::string> status()
  {
    std::istringstream in(screen());
    std::string line, last;
    while (std::getline(in, line))
      if (line.find('|') != std::string::npos)
        last = line;
    std::vector<std::string> fields;
    std::istringstream f(last);
    std::string field;
    while (std::getline(f, field, '|')) {
      const size_t a = field.find_first_not_of(' ');
      fields.push_back(a == std::string::npos ? "" : field.substr(a, field.find_last_not_of(' ') - a + 1));
    }
    return fields;
  }
  double tempo()
  {
    auto s = status();
    return s.size() > 4 ? atof(s[4].c_str()) : 0;
  }
  int peers()
  {
    auto s = status();
    return s.size() > 1 ? atoi(s[1].c_str()) : -1;
  }
};
} // namespace

// A peer nobody here wrote: LinkHut's tempo becomes Vesko's, and Vesko's LinkHut's.
TEST(Link, LinkHutAndVeskoShareTempoBothWays)
{
  ASSERT_TRUE(insidePrivateNetwork()) << "run through scripts/netns.sh";
  Running r;
  ASSERT_TRUE(r.start(LINK_ON)) << r.vesko.report();
  ASSERT_TRUE(r.vesko.waitForOutput("Link: joined", 5000)) << r.vesko.output();
  Peer reader; // reads what Vesko publishes; not in the session
  ASSERT_TRUE(reader.open(r.server.name(), false));
  LinkHut hut;
  ASSERT_TRUE(hut.start(r.server)) << hut.screen();
  hut.keys("a"); // LinkHut starts with Link off
  ASSERT_TRUE(waitFor([&] { return hut.peers() == 1; }, 10000)) << hut.screen();

  // Joining, LinkHut takes the session's tempo (Vesko's, 120); then its own steps up.
  ASSERT_TRUE(waitFor([&] { return hut.tempo() == 120.0; }, 5000)) << hut.screen();
  hut.keys("e");
  hut.keys("e");
  EXPECT_TRUE(waitFor([&] { return reader.bpm.load() == 122.0; }, 10000))
    << "Vesko publishes " << reader.bpm.load() << "\n" << hut.screen() << r.vesko.output();

  e2e::MidiClient device;
  ASSERT_TRUE(device.open(r.server.name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  device.send({0xB0, 20, 127});
  EXPECT_TRUE(waitFor([&] { return hut.tempo() == 220.0; }, 10000)) << hut.screen() << r.vesko.output();
  r.stop();
}
