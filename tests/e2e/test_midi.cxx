#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jack/transport.h>

#include "midiclient.hxx"
#include "process.hxx"

using e2e::Child;
using e2e::JackServer;
using e2e::MidiBytes;
using e2e::MidiClient;

namespace
{
// A HOME whose preferences name one controller map, pad.ctlr, with the text given, as
// many times as there are devices of that model.
std::string homeWithMap(const std::string& map, int devices = 1)
{
  char tmpl[] = "/tmp/vesko-midi-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  for (const char* d : {"/.config", "/.config/morvit", "/.config/morvit/vesko",
                        "/.config/morvit/vesko/controllers"})
    mkdir((home + d).c_str(), 0775);
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  };
  std::string names = "\"pad.ctlr\"";
  for (int i = 1; i < devices; i++)
    names += ", \"pad.ctlr\"";
  e2e::writePreferences(home, R"({"saveDirectory": "vesko", "resampleQuality": 1, "defaultControllers": [)" + names + "]}");
  write(home + "/.config/morvit/vesko/controllers/pad.ctlr", map);
  return home;
}

std::vector<std::string> env(const JackServer& server, const std::string& home)
{
  std::vector<std::string> e = server.env();
  e.push_back("HOME=" + home);
  return e;
}

// jack_lsp -t: every port of the server with its type on the next line.
std::string portType(const JackServer& server, const std::string& port)
{
  std::istringstream in(e2e::runCommand({"jack_lsp", "-t"}, server.env(), 10000));
  std::string line;
  while (std::getline(in, line))
    if (line == port && std::getline(in, line))
      return line.substr(line.find_first_not_of(" \t"));
  return "";
}

bool waitForPort(const JackServer& server, const std::string& port, int timeoutMs)
{
  long long end = e2e::nowMs() + timeoutMs;
  while (e2e::nowMs() < end) {
    if (!portType(server, port).empty())
      return true;
    usleep(50000);
  }
  return false;
}

// The tempo the timebase master publishes, or 0 when it publishes none.
double publishedBpm(MidiClient& c)
{
  jack_position_t pos;
  jack_transport_query(c.handle(), &pos);
  return (pos.valid & JackPositionBBT) ? pos.beats_per_minute : 0;
}

template <class F> bool waitUntil(F done, int timeoutMs)
{
  long long end = e2e::nowMs() + timeoutMs;
  while (e2e::nowMs() < end) {
    if (done())
      return true;
    usleep(10000);
  }
  return done();
}

// Everything the device received, kept across waits.
struct Feedback {
  MidiClient& device;
  std::vector<MidiBytes> all;
  void update()
  {
    for (auto& m : device.take()) {
      // PipeWire turns a note-on of velocity 0 into a note-off on its way; both mean "off".
      if (JackServer::onPipeWire() && m.size() == 3 && (m[0] & 0xF0) == 0x80)
        m = {(unsigned char)(0x90 | (m[0] & 0x0F)), m[1], 0};
      all.push_back(m);
    }
  }
  // The values sent on status/data, with repeats of one value in a row merged.
  std::vector<int> values(unsigned char status, unsigned char data)
  {
    update();
    std::vector<int> v;
    for (auto& m : all)
      if (m.size() == 3 && m[0] == status && m[1] == data && (v.empty() || v.back() != m[2]))
        v.push_back(m[2]);
    return v;
  }
  // Forgets all but the last message to each lamp: later values read as changes from the
  // lamps as they stand, and a repeat of a standing value merges with it.
  void keepStanding()
  {
    update();
    std::map<std::pair<int, int>, MidiBytes> last;
    for (auto& m : all)
      if (m.size() == 3)
        last[{m[0], m[1]}] = m;
    all.clear();
    for (auto& kv : last)
      all.push_back(kv.second);
  }
  bool waitForValue(unsigned char status, unsigned char data, int value, int timeoutMs)
  {
    return waitUntil(
      [&] {
        std::vector<int> v = values(status, data);
        return !v.empty() && v.back() == value;
      },
      timeoutMs);
  }
};

const char* PAD_MAP = R"({"name": "pad", "author": "tests", "link": "example.org",
  "inputBindings": [
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1},
    {"action": "grid:event", "status": 128, "data": 36, "track": 0, "scene": 0, "active": 0},
    {"action": "grid:launch_scene", "status": 144, "data": 83, "scene": 1},
    {"action": "track:record_arm", "status": 144, "data": 40, "track": 1, "active": 1},
    {"action": "track:record_arm", "status": 128, "data": 40, "track": 1, "active": 0},
    {"action": "master:volume", "status": 176, "data": 7},
    {"action": "tempo_bpm", "status": 176, "data": 10},
    {"action": "tempo_tap", "status": 144, "data": 60}
  ],
  "outputBindings": [
    {"action": "grid:launch_scene", "status": 144, "data": 82},
    {"action": "grid:launch_scene", "status": 144, "data": 83},
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0,
     "state": {"empty": 10, "playing": 11, "queuePlaying": 12, "stopped": 13, "queueStopped": 14,
               "recording": 15, "queueRecording": 16}},
    {"action": "track:record_arm", "status": 144, "data": 40, "track": 1}
  ]})";

// Starts the JACK transport from the device and waits until it rolls on, two periods
// after the request, so that what follows runs on a rolling transport: PipeWire's JACK
// passes through one starting period even when the transport already rolled (jackd
// leaves a rolling transport alone).
bool startTransport(MidiClient& device)
{
  jack_position_t pos;
  jack_transport_query(device.handle(), &pos);
  const jack_nframes_t from = pos.frame + 2 * jack_get_buffer_size(device.handle());
  jack_transport_start(device.handle());
  return waitUntil(
    [&] {
      return jack_transport_query(device.handle(), &pos) == JackTransportRolling && pos.frame >= from;
    },
    5000);
}

void stop(Child& vesko)
{
  vesko.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(vesko.wait(3000, &status));
  EXPECT_EQ(status, 0) << vesko.output();
}
} // namespace

TEST(MidiController, AMapNamedInThePreferencesGetsItsTwoMidiPorts)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(R"({"name": "pad", "inputBindings": []})"))));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 10000)) << vesko.output();
  EXPECT_EQ(portType(server, "Vesko:pad in"), "8 bit raw midi");
  EXPECT_EQ(portType(server, "Vesko:pad out"), "8 bit raw midi");
  EXPECT_TRUE(vesko.waitForOutput("Loading controller pad.ctlr", 1000)) << vesko.output();
  EXPECT_TRUE(vesko.waitForOutput("GenericMIDI registering ports: pad", 1000)) << vesko.output();

  // A real peer can connect to both.
  MidiClient device;
  ASSERT_TRUE(device.open(server.name(), "device"));
  EXPECT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  stop(vesko);
}

// A pad controller loaded from the preferences plays the grid, the mixer and the tempo,
// and its lamps follow: a real jackd, the real binary and a JACK MIDI client as the device.
TEST(MidiController, APadFromThePreferencesDrivesTheLooperAndItsLampsFollow)
{
  // Synchronous (and real-time where granted), so that Vesko runs every cycle the device
  // runs, and taps the device spaces by its own cycles reach Vesko as far apart.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(PAD_MAP))));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 10000)) << vesko.output();
  MidiClient device;
  ASSERT_TRUE(device.open(server.name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  ASSERT_TRUE(device.addAudio(0.5f));
  ASSERT_TRUE(device.connectAudio("Vesko:master_return_left", "Vesko:master_left"));
  Feedback fb{device, {}};
  // The connection brings the lamp state first (and once more a moment later): the clip
  // is empty, the scene button at the place of scene 0 lit.
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 10, 3000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 82, 127, 3000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 40, 0, 3000)) << vesko.output();
  fb.keepStanding();
  // A peer rolls the JACK transport, so that the timebase master publishes every period.
  ASSERT_TRUE(startTransport(device));

  // A recording from a pad: queued, recording at the bar, then played and stopped, each
  // lamp value the map's own. The note-off releases re-announce the state.
  device.send({0x90, 36, 127});
  device.send({0x80, 36, 0});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 16, 2000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 15, 5000)) << "recording from the bar";
  usleep(300000);
  device.send({0x90, 36, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 12, 2000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 11, 5000)) << "playing from the bar";
  device.send({0x90, 36, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 14, 2000));
  ASSERT_TRUE(fb.waitForValue(0x90, 36, 13, 5000)) << "stopped at the bar";
  EXPECT_EQ(fb.values(0x90, 36), (std::vector<int>{10, 16, 15, 12, 11, 14, 13}));

  // Scene 1 from its button: the launch-scene binding at position 1 (it names no scene)
  // lights, 0 goes dark.
  device.send({0x90, 83, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 83, 127, 2000));
  EXPECT_EQ(fb.values(0x90, 82), (std::vector<int>{127, 0}));

  // Record arm from one button's note-on and note-off.
  device.send({0x90, 40, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 40, 127, 2000));
  device.send({0x80, 40, 0});
  ASSERT_TRUE(fb.waitForValue(0x90, 40, 0, 2000));

  // The master fader: the return's 0.5 comes out at 0.75 by default, then follows the CC.
  ASSERT_TRUE(waitUntil([&] { return std::fabs(device.level() - 0.375f) < 0.01f; }, 3000))
    << device.level();
  device.send({0xB0, 7, 127});
  EXPECT_TRUE(waitUntil([&] { return std::fabs(device.level() - 0.5f) < 0.005f; }, 3000))
    << device.level();
  device.send({0xB0, 7, 0});
  EXPECT_TRUE(waitUntil([&] { return std::fabs(device.level()) < 0.005f; }, 3000)) << device.level();

  // Tap tempo: four taps 75 periods (0.4 s) apart ask for 150 BPM, published from the
  // next bar.
  ASSERT_TRUE(waitUntil([&] { return publishedBpm(device) > 0; }, 3000));
  EXPECT_NEAR(publishedBpm(device), 120, 0.5);
  device.sendSpaced({0x90, 60, 127}, 4, 75);
  ASSERT_TRUE(waitUntil([&] { return device.spacedLeft() == 0; }, 10000));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(publishedBpm(device) - 150) < 0.5; }, 4000))
    << publishedBpm(device);
  // The tempo fader's top is 220 BPM.
  device.send({0xB0, 10, 127});
  EXPECT_TRUE(waitUntil([&] { return std::fabs(publishedBpm(device) - 220) < 0.5; }, 4000))
    << publishedBpm(device);
  stop(vesko);
}

// Two pads of one model, the preferences naming their map twice: the second gets ports of
// its own, and each plays the looper while both show every change.
TEST(MidiController, TwoPadsOnOneMapBothDriveTheLooperAndBothGetTheirLamps)
{
  // Synchronous, as below: every press and every lamp counts here.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(PAD_MAP, 2))));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad 2 out", 10000)) << vesko.output();
  EXPECT_EQ(portType(server, "Vesko:pad in"), "8 bit raw midi");
  EXPECT_EQ(portType(server, "Vesko:pad 2 in"), "8 bit raw midi");
  EXPECT_TRUE(vesko.waitForOutput("its ports are \"pad 2 in\" and \"pad 2 out\"", 1000))
    << vesko.output();
  MidiClient left, right;
  ASSERT_TRUE(left.open(server.name(), "left"));
  ASSERT_TRUE(right.open(server.name(), "right"));
  ASSERT_TRUE(left.connect("Vesko:pad in", "Vesko:pad out"));
  ASSERT_TRUE(right.connect("Vesko:pad 2 in", "Vesko:pad 2 out"));
  Feedback l{left, {}}, r{right, {}};
  for (Feedback* fb : {&l, &r}) {
    ASSERT_TRUE(fb->waitForValue(0x90, 36, 10, 3000)) << vesko.output();
    ASSERT_TRUE(fb->waitForValue(0x90, 40, 0, 3000)) << vesko.output();
  }
  ASSERT_TRUE(startTransport(left));

  left.send({0x90, 36, 127});
  EXPECT_TRUE(l.waitForValue(0x90, 36, 16, 2000)) << vesko.output();
  EXPECT_TRUE(r.waitForValue(0x90, 36, 16, 2000)) << vesko.output();
  right.send({0x90, 40, 127});
  EXPECT_TRUE(l.waitForValue(0x90, 40, 127, 2000)) << vesko.output();
  EXPECT_TRUE(r.waitForValue(0x90, 40, 127, 2000)) << vesko.output();
  right.send({0x80, 40, 0});
  EXPECT_TRUE(l.waitForValue(0x90, 40, 0, 2000)) << vesko.output();
  EXPECT_TRUE(r.waitForValue(0x90, 40, 0, 2000)) << vesko.output();
  stop(vesko);
}

namespace
{
std::string readText(const std::string& path)
{
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      text.append(buf, n);
    fclose(f);
  }
  return text;
}

// The example map's lamp values for a clip's state.
const int EMPTY = 0, QUEUED = 40, RECORDING = 90, PLAYING = 127;
} // namespace

// The shipped example map with the two kinds of pad: one that releases with a note-on of
// velocity 0, as most do, and one that sends note-offs. Either way one press queues one
// recording and the pad's lamp walks queued, recording, queued, playing; the scene button's
// lamp lights when its scene is launched; and a device whose input is connected to Vesko's
// output, at the start or mid-set, is sent the whole lamp state.
TEST(MidiController, TheExampleMapPlaysTheGridWithBothKindsOfReleaseAndItsLampsTellTheTruth)
{
  struct Device {
    const char* what;
    MidiBytes release;
  };
  for (const Device& kind : {Device{"note-on velocity 0", {0x90, 36, 0}},
                             Device{"note-off", {0x80, 36, 64}}}) {
    SCOPED_TRACE(kind.what);
    // Synchronous, as below: every press and every lamp counts here.
    JackServer server(48000, 256, true, true);
    ASSERT_TRUE(server.ok());
    Child vesko;
    ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(readText(VESKO_EXAMPLE_MAP)))));
    ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 10000)) << vesko.output();
    MidiClient device;
    ASSERT_TRUE(device.open(server.name(), "device"));
    ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
    Feedback fb{device, {}};

    // Each lamp's last value in the messages from `from` on.
    auto lamps = [&](size_t from) {
      fb.update();
      std::map<int, int> lamp;
      for (size_t i = from; i < fb.all.size(); i++)
        if (fb.all[i].size() == 3 && fb.all[i][0] == 0x90)
          lamp[fb.all[i][1]] = fb.all[i][2];
      return lamp;
    };
    // The connection brings every lamp of the map: 32 pads dark, scene 0's button lit, and
    // Play/Stop lit, as Vesko's clock rolls from the start.
    std::map<int, int> start;
    for (int note = 36; note <= 72; note++)
      start[note] = note == 68 || note == 72 ? 127 : 0;
    ASSERT_TRUE(waitUntil([&] { return lamps(0) == start; }, 5000)) << vesko.output();
    ASSERT_TRUE(startTransport(device));

    auto tap = [&](MidiBytes press, MidiBytes release) {
      device.send(press);
      usleep(50000);
      device.send(release);
    };
    tap({0x90, 36, 100}, kind.release);
    ASSERT_TRUE(fb.waitForValue(0x90, 36, RECORDING, 5000)) << vesko.output();
    usleep(300000);
    tap({0x90, 36, 100}, kind.release);
    ASSERT_TRUE(fb.waitForValue(0x90, 36, PLAYING, 5000)) << vesko.output();
    EXPECT_EQ(fb.values(0x90, 36), (std::vector<int>{EMPTY, QUEUED, RECORDING, QUEUED, PLAYING}));

    // Scene 1 from its button (68 + 1): its lamp lights, scene 0's goes dark. The clip of
    // scene 0 stops at the bar; its lamp follows, and with nothing playing any more so does
    // scene 1's.
    MidiBytes sceneRelease = kind.release;
    sceneRelease[1] = 69;
    tap({0x90, 69, 100}, sceneRelease);
    ASSERT_TRUE(fb.waitForValue(0x90, 69, 127, 3000)) << vesko.output();
    EXPECT_EQ(fb.values(0x90, 68), (std::vector<int>{127, 0}));
    ASSERT_TRUE(fb.waitForValue(0x90, 36, 15, 5000)) << "stopped at the bar";
    EXPECT_TRUE(fb.waitForValue(0x90, 69, 0, 3000)) << "the scene lamp goes dark with the clip";
    usleep(300000);

    // A device plugged in mid-set: connecting to Vesko's output alone brings every lamp as
    // the feedback so far left it.
    e2e::runCommand({"jack_disconnect", "Vesko:pad out", "device:in"}, server.env(), 5000);
    usleep(200000);
    const std::map<int, int> truth = lamps(0);
    EXPECT_EQ(truth.at(36), 15);
    EXPECT_EQ(truth.at(69), 0);
    const size_t reconnected = fb.all.size();
    int status = -1;
    e2e::runCommand({"jack_connect", "Vesko:pad out", "device:in"}, server.env(), 5000, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(waitUntil([&] { return lamps(reconnected) == truth; }, 5000)) << vesko.output();
    EXPECT_EQ(lamps(reconnected).size(), 37u);
    EXPECT_EQ(device.lostCount(), 0);
    stop(vesko);
  }
}

// The example map's Play/Stop pad stops and starts the JACK transport as a peer sees it,
// its lamp follows, and a pad pressed while the transport is stopped is heard: its
// recording is queued and begins once the transport rolls again.
TEST(MidiController, TheExampleMapsPlayStopDrivesTheJackTransportAndPadsWorkWhileStopped)
{
  // Synchronous: a server that skips a late client's cycle (as a loaded machine without
  // real-time scheduling makes it do) drops the press or the lamp written in that cycle,
  // and each one counts here.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(readText(VESKO_EXAMPLE_MAP)))));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 10000)) << vesko.output();
  MidiClient device;
  ASSERT_TRUE(device.open(server.name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  Feedback fb{device, {}};
  ASSERT_TRUE(fb.waitForValue(0x90, 72, 127, 5000)) << vesko.output();
  auto transport = [&] {
    jack_position_t pos;
    return jack_transport_query(device.handle(), &pos);
  };
  ASSERT_TRUE(waitUntil([&] { return transport() == JackTransportRolling; }, 5000));

  auto press = [&](unsigned char note) {
    device.send({0x90, note, 100});
    usleep(50000);
    device.send({0x90, note, 0});
  };
  press(72);
  ASSERT_TRUE(fb.waitForValue(0x90, 72, 0, 3000)) << vesko.output();
  EXPECT_TRUE(waitUntil([&] { return transport() == JackTransportStopped; }, 3000));

  press(36);
  ASSERT_TRUE(fb.waitForValue(0x90, 36, QUEUED, 3000)) << vesko.output();
  usleep(500000);
  EXPECT_EQ(fb.values(0x90, 36), (std::vector<int>{EMPTY, QUEUED})) << "waits while stopped";

  press(72);
  ASSERT_TRUE(fb.waitForValue(0x90, 72, 127, 3000)) << vesko.output();
  EXPECT_TRUE(waitUntil([&] { return transport() == JackTransportRolling; }, 3000));
  EXPECT_TRUE(fb.waitForValue(0x90, 36, RECORDING, 5000)) << vesko.output();
  EXPECT_EQ(device.lostCount(), 0);
  stop(vesko);
}

namespace
{
const char* LAYER_MAP = R"({"name": "pad", "inputBindings": [
    {"action": "grid:record_bars", "status": 144, "data": 41, "active": 1},
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1},
    {"action": "grid:overdub", "status": 144, "data": 37, "track": 0, "scene": 0},
    {"action": "grid:undo", "status": 144, "data": 38, "track": 0, "scene": 0},
    {"action": "grid:redo", "status": 144, "data": 39, "track": 0, "scene": 0}
  ],
  "outputBindings": [
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0,
     "state": {"empty": 10, "playing": 11, "queuePlaying": 12, "recording": 15, "queueRecording": 16,
               "overdubbing": 17, "queueOverdubbing": 18}}
  ]})";
const int LAMP_EMPTY = 10, LAMP_PLAYING = 11, LAMP_PLAY_QUEUED = 12, LAMP_RECORDING = 15,
          LAMP_OVERDUBBING = 17, LAMP_OVERDUB_QUEUED = 18;
} // namespace

// A loop built in layers from a pad over real JACK MIDI, heard on the master output: a
// one-bar take of level a that ends by itself, an overdub of level b, then undo, redo and
// undo to empty, each heard at once. The device's audio is Vesko's only input and the
// input is not monitored, so the master output is the clip alone, times the fresh track
// and master faders (0.8 and 0.75).
TEST(MidiController, APadBuildsALoopInLayersAndUndoAndRedoAreHeardAtOnce)
{
  // Synchronous: every cycle the device runs, Vesko runs, so no period of the output is
  // torn or skipped and a level can be held sample for sample.
  JackServer server(48000, 256, true, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, homeWithMap(LAYER_MAP))));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 10000)) << vesko.output();
  MidiClient device;
  ASSERT_TRUE(device.open(server.name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  // Powers of two: a, b and a + b are exact in the clip.
  const float a = 0.25f, b = 0.125f;
  ASSERT_TRUE(device.addAudio(a));
  ASSERT_TRUE(waitUntil([&] { return device.connectAudio("Vesko:master_in_left", "Vesko:master_left"); }, 5000));
  Feedback fb{device, {}};
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_EMPTY, 3000)) << vesko.output();
  ASSERT_TRUE(startTransport(device));

  // Every sample of the output equal to `level` for a whole loop (a bar: 375 periods) and
  // more. PipeWire's JACK now and then hands a client a period of zeros in place of its
  // input, so a take there may hold such a period, heard once a pass: there, at most one
  // period in a hundred may be off, as in the other take checks.
  auto holds = [&](float level) {
    device.holdLevel(level, 0.f);
    EXPECT_TRUE(waitUntil([&] { return device.heldPeriods() >= 400; }, 20000));
    if (JackServer::onPipeWire())
      return device.offPeriods() * 100 <= device.heldPeriods();
    return device.offPeriods() == 0;
  };
  // The output's level once it has left `from` and settled.
  auto settledAwayFrom = [&](float from) {
    EXPECT_TRUE(waitUntil([&] { return device.level() != from; }, 5000)) << vesko.output();
    usleep(100000);
    return device.level();
  };

  // A one-bar take: recording from the bar line, playing from the next with no second press.
  device.send({0x90, 41, 127});
  device.send({0x90, 36, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_RECORDING, 5000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_PLAYING, 5000)) << "the take ends by itself";
  const float heardA = settledAwayFrom(0.f);
  ASSERT_GT(heardA, 0.f);
  EXPECT_TRUE(holds(heardA)) << "worst sample " << device.worstSample();

  // An overdub of level b from the next bar line to the one after it. The input is silent
  // once it ended: what is heard from then on is the loop alone.
  device.setLevel(b);
  device.send({0x90, 37, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_OVERDUB_QUEUED, 3000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_OVERDUBBING, 5000)) << vesko.output();
  device.send({0x90, 37, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_PLAY_QUEUED, 3000)) << vesko.output();
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_PLAYING, 5000)) << vesko.output();
  device.setLevel(0.f);
  const float heardAB = settledAwayFrom(heardA);
  EXPECT_TRUE(holds(heardAB)) << "worst sample " << device.worstSample();
  // The overdub ends at the first bar line after the second press: one pass, or two on a
  // test thread slow enough to press only in the second; always whole passes. The faders'
  // gains are no powers of two, so g * (a + k b) and g * a round apart by a few parts in
  // 10^7: hence the allowance on the ratio.
  const int passes = (int)std::lround((heardAB / heardA - 1.f) * a / b);
  EXPECT_GE(passes, 1);
  EXPECT_NEAR(heardAB / heardA, (a + passes * b) / a, 1e-6);

  // Undo: the first take again, bit for bit, at once; redo: the overdubbed loop again.
  device.send({0x90, 38, 127});
  ASSERT_TRUE(waitUntil([&] { return device.level() == heardA; }, 3000)) << device.level();
  EXPECT_TRUE(holds(heardA)) << "worst sample " << device.worstSample();
  device.send({0x90, 39, 127});
  ASSERT_TRUE(waitUntil([&] { return device.level() == heardAB; }, 3000)) << device.level();
  EXPECT_TRUE(holds(heardAB)) << "worst sample " << device.worstSample();

  // Undo twice: past the first take the clip is empty and silent.
  device.send({0x90, 38, 127});
  device.send({0x90, 38, 127});
  ASSERT_TRUE(fb.waitForValue(0x90, 36, LAMP_EMPTY, 3000)) << vesko.output();
  ASSERT_TRUE(waitUntil([&] { return device.level() == 0.f; }, 3000)) << device.level();
  EXPECT_EQ(device.lostCount(), 0);
  stop(vesko);
}
