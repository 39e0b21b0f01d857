// The real binary's window under the X server in DISPLAY, driven with real X events from
// xdotool, against a private jackd.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <jack/transport.h>
#include <sndfile.h>

#include "midiclient.hxx"
#include "process.hxx"

// X last: its macros clash with the test framework's names.
#include <X11/Xlib.h>

using e2e::Child;
using e2e::JackServer;
using e2e::runCommand;

namespace
{
struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& o, const Rgb& c)
{
  return o << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A new HOME whose presses always wait for the next bar line.
std::string tempHome()
{
  char tmpl[] = "/tmp/vesko-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  e2e::writePreferences(home);
  return home;
}

std::string trim(std::string s)
{
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

template <class F> bool waitUntil(F done, int timeoutMs)
{
  for (long long end = e2e::nowMs() + timeoutMs; e2e::nowMs() < end; usleep(20000))
    if (done())
      return true;
  return done();
}

class WindowE2E : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(getenv("DISPLAY")) << "needs an X server in DISPLAY";
    jackd.reset(new JackServer(48000, 256, realtimeServer(), realtimeServer()));
    ASSERT_TRUE(server().ok());
    home = tempHome();
    std::vector<std::string> env = server().env();
    env.push_back("HOME=" + home);
    std::vector<std::string> argv = {VESKO_BINARY};
    prepare(argv);
    ASSERT_TRUE(vesko.start(argv, env));
    // The window is there once the engine announced itself and the window was mapped.
    long long end = e2e::nowMs() + 15000;
    while (e2e::nowMs() < end && windowId.empty()) {
      windowId = trim(runCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                  std::to_string(vesko.pid()), "--name", "^Vesko$"},
                                 {}, 5000));
      if (windowId.find('\n') != std::string::npos)
        windowId = windowId.substr(0, windowId.find('\n'));
      if (windowId.empty())
        usleep(100000);
    }
    ASSERT_FALSE(windowId.empty()) << vesko.output();
    ASSERT_TRUE(vesko.waitForOutput("Loaded preferences", 5000)) << vesko.output();
    // Mapped is not yet painted: on a slow build the first picture comes a while after the
    // map. Every test starts with an empty grid, so the first clip's square shows it.
    const Rgb empty{66, 66, 66};
    ASSERT_EQ(waitForColour(17, 171, empty, 10000), empty) << vesko.output();
  }

  // A synchronous server at real-time priority (where the machine grants it), for a test
  // that compares a captured stream with its input: otherwise a late client makes the
  // server skip it, and the streams shift.
  virtual bool realtimeServer() const { return false; }
  // Before Vesko starts: a test may put files in its HOME and add arguments.
  virtual void prepare(std::vector<std::string>& /*argv*/) {}

  void TearDown() override
  {
    if (vesko.running()) {
      vesko.signal(SIGTERM);
      int status = -1;
      vesko.wait(3000, &status);
    }
    std::string cmd = "rm -rf '" + home + "'";
    (void)system(cmd.c_str());
  }

  void click(int x, int y, int button = 1)
  {
    runCommand({"xdotool", "mousemove", "--window", windowId, std::to_string(x),
                std::to_string(y), "click", std::to_string(button)},
               {}, 5000);
  }

  void key(const std::string& k) { runCommand({"xdotool", "key", k}, {}, 5000); }
  void type(const std::string& text) { runCommand({"xdotool", "type", text}, {}, 5000); }

  // The colour on screen at (x, y) of the window.
  Rgb pixel(int x, int y)
  {
    std::string out = runCommand({"import", "-window", windowId, "-crop",
                                  "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"},
                                 {}, 10000);
    // "0,0: (r,g,b)  #RRGGBB  srgb(...)": the hex form is the same in every version.
    Rgb c;
    size_t hash = out.find('#', out.find('\n'));
    if (hash != std::string::npos && hash + 7 <= out.size())
      sscanf(out.c_str() + hash + 1, "%2x%2x%2x", (unsigned*)&c.r, (unsigned*)&c.g,
             (unsigned*)&c.b);
    return c;
  }

  // Every pixel of a rectangle of the window, as text.
  std::string area(int x, int y, int w, int h)
  {
    std::string out = runCommand({"import", "-window", windowId, "-crop",
                                  std::to_string(w) + "x" + std::to_string(h) + "+" +
                                    std::to_string(x) + "+" + std::to_string(y),
                                  "-depth", "8", "txt:-"},
                                 {}, 10000);
    return out.substr(out.find('\n') + 1); // the header names the image's size only
  }
  // The transport button, with the pointer away from it.
  std::string transportButton()
  {
    runCommand({"xdotool", "mousemove", "--window", windowId, "600", "20"}, {}, 5000);
    usleep(200000);
    return area(1009, 476, 44, 28);
  }

  // Polls the pixel until it shows `want`, up to timeoutMs; returns what it showed last.
  Rgb waitForColour(int x, int y, const Rgb& want, int timeoutMs)
  {
    long long end = e2e::nowMs() + timeoutMs;
    Rgb c;
    do {
      c = pixel(x, y);
      if (c == want)
        break;
      usleep(50000);
    } while (e2e::nowMs() < end);
    return c;
  }

  // Waits until Vesko shows a window besides its main one: a question it asks. The toolkit
  // makes a question modal before mapping it, so from then on the keys sent answer it.
  // False after timeoutMs.
  bool questionOnScreen(int timeoutMs)
  {
    return waitUntil(
      [&] {
        std::istringstream ids(runCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                           std::to_string(vesko.pid())},
                                          {}, 5000));
        for (std::string id; std::getline(ids, id);)
          if (!trim(id).empty() && trim(id) != windowId)
            return true;
        return false;
      },
      timeoutMs);
  }

  // Saves through the header menu and the name dialog, answered with real keys, and waits
  // for the save to end.
  void saveAs(Child& who, const std::string& name)
  {
    click(50, 18);
    usleep(300000);
    key("Down");
    key("Down");
    key("Down");
    key("Return");
    usleep(500000);
    key("ctrl+a"); // the dialog offers the current name; replace it
    type(name);
    key("Return");
    ASSERT_TRUE(who.waitForOutput("Session saved: " + home + "/vesko/" + name + ".vesko", 10000))
      << who.output();
  }

  std::unique_ptr<JackServer> jackd;
  JackServer& server() { return *jackd; }
  Child vesko;
  std::string home;
  std::string windowId;
};

struct Wav {
  int64_t frames = -1;
  std::vector<float> samples; // interleaved
};

Wav readWav(const std::string& path)
{
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f)
    return w;
  w.samples.resize(info.frames * info.channels);
  w.frames = sf_readf_float(f, w.samples.data(), info.frames);
  sf_close(f);
  return w;
}

std::string readText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The status square of clip (track, scene): a corner of it, away from the glyph.
const int CLIP_X0 = 8 + 5, STRIP_STEP = 118, CLIP_Y0 = 40 + 128, CELL_H = 29;
int squareX(int track) { return CLIP_X0 + STRIP_STEP * track + 4; }
int squareY(int scene) { return CLIP_Y0 + CELL_H * scene + 3; }
int cellX(int track) { return CLIP_X0 + STRIP_STEP * track + 60; }
int cellY(int scene) { return CLIP_Y0 + CELL_H * scene + 14; }

const Rgb QUEUED{0, 153, 255}, RECORDING{255, 0, 0}, PLAYING{0, 255, 0}, STOPPED{255, 153, 0},
  EMPTY{66, 66, 66};
// A track's fader, its meters behind the handle.
int trackFaderX(int track) { return 8 + STRIP_STEP * track + 70; }
const int faderY = 40 + 513;

} // namespace

TEST_F(WindowE2E, ClicksRecordAClipAtTheBarAndPlayItAtTheNext)
{
  const int track = 2, scene = 0;
  EXPECT_EQ(pixel(squareX(track), squareY(scene)), EMPTY);

  click(cellX(track), cellY(scene));
  // Queued at once (within a drain of the window), recording from the next bar line: a bar
  // lasts 2 s at the starting 120 BPM.
  EXPECT_EQ(waitForColour(squareX(track), squareY(scene), QUEUED, 1500), QUEUED);
  EXPECT_EQ(waitForColour(squareX(track), squareY(scene), RECORDING, 3000), RECORDING);

  click(cellX(track), cellY(scene));
  EXPECT_EQ(waitForColour(squareX(track), squareY(scene), QUEUED, 1500), QUEUED);
  EXPECT_EQ(waitForColour(squareX(track), squareY(scene), PLAYING, 3000), PLAYING);
  // Nothing else of the grid moved.
  EXPECT_EQ(pixel(squareX(track - 1), squareY(scene)), EMPTY);
  EXPECT_EQ(pixel(squareX(track), squareY(scene + 1)), EMPTY);

  // What the engine holds: save through the header menu and read the clip back. The
  // menu and the name dialog are answered with real keys.
  click(50, 18);
  usleep(300000);
  key("Down");
  key("Down");
  key("Down");
  key("Return");
  usleep(500000);
  key("ctrl+a"); // the dialog offers the current name; replace it
  type("gig");
  key("Return");
  std::string session = home + "/vesko/gig.vesko";
  ASSERT_TRUE(vesko.waitForOutput("Session saved", 10000)) << vesko.output();
  struct stat st;
  EXPECT_EQ(stat((session + "/session.vesko").c_str(), &st), 0) << vesko.output();
  std::string wav = session + "/audio/t_" + std::to_string(track) + "_s_" +
                    std::to_string(scene) + ".wav";
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << wav << "\n" << vesko.output();
  sf_close(f);
  // Whole bars recorded (one, unless a loaded machine saw the recording late): four beats
  // at 120 BPM and 48 kHz each.
  EXPECT_GT(info.frames, 0);
  EXPECT_EQ(info.frames % (4 * 24000), 0) << info.frames << "\n" << vesko.output();
  EXPECT_EQ(info.channels, 2);
}

// jackd dies (SIGKILL) with one clip playing and one still recording: Vesko stays, offers to
// save, and the saved session holds both clips (the finished one exactly as a save before the
// kill wrote it) and loads back the same into a new Vesko.
TEST_F(WindowE2E, ClipsRecordedBeforeTheServerDiesAreSavedAndLoadBack)
{
  if (JackServer::onPipeWire())
    GTEST_SKIP() << e2e::NO_SHUTDOWN_NOTICE_ON_PIPEWIRE;
  // A steady input, so every frame recorded shows whether it was kept.
  auto source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.25f));
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  ASSERT_EQ(jack_connect(source->handle(), "source:audio_out", "Vesko:master_in_right"), 0);

  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), RECORDING, 4500), RECORDING);
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), PLAYING, 4500), PLAYING);
  click(cellX(4), cellY(1));
  ASSERT_EQ(waitForColour(squareX(4), squareY(1), RECORDING, 4500), RECORDING);

  // The control: what a save while everything ran wrote of the finished clip.
  saveAs(vesko, "control");
  usleep(1000000);

  server().signal(SIGKILL);
  ASSERT_TRUE(vesko.waitForOutput("The JACK server has gone away", 5000)) << vesko.output();
  ASSERT_TRUE(vesko.waitForOutput("2 clips hold audio", 5000)) << vesko.output();
  ASSERT_TRUE(questionOnScreen(5000)) << "the question is not on screen\n" << vesko.output();
  key("Return");  // "Save"
  usleep(500000);
  key("ctrl+a");
  type("rescued");
  key("Return");
  const std::string rescued = home + "/vesko/rescued.vesko";
  ASSERT_TRUE(vesko.waitForOutput("Session saved: " + rescued, 10000)) << vesko.output();
  EXPECT_TRUE(vesko.running());
  // The menu still saves, without an engine to copy the clips.
  saveAs(vesko, "later");
  EXPECT_TRUE(readWav(home + "/vesko/later.vesko/audio/t_2_s_0.wav").samples ==
              readWav(rescued + "/audio/t_2_s_0.wav").samples);

  Wav control = readWav(home + "/vesko/control.vesko/audio/t_2_s_0.wav");
  Wav played = readWav(rescued + "/audio/t_2_s_0.wav");
  ASSERT_GT(control.frames, 0);
  EXPECT_EQ(played.frames, control.frames);
  EXPECT_TRUE(played.samples == control.samples) << "the finished clip differs from the control";
  Wav take = readWav(rescued + "/audio/t_4_s_1.wav");
  // Recording from a bar line through the control save and a second after it: over a bar.
  EXPECT_GT(take.frames, 4 * 24000) << vesko.output();
  ASSERT_FALSE(take.samples.empty());
  EXPECT_NE(take.samples[0], 0.f);
  size_t differing = 0;
  for (float v : take.samples)
    differing += v != take.samples[0];
  EXPECT_EQ(differing, 0u) << "frames of the steady input lost or changed";

  // Back into a new Vesko on a new server, saved again: the same files.
  source.reset();
  JackServer second;
  ASSERT_TRUE(second.ok());
  std::vector<std::string> env = second.env();
  env.push_back("HOME=" + home);
  Child again;
  ASSERT_TRUE(again.start({VESKO_BINARY, rescued}, env));
  std::string againWindow;
  long long end = e2e::nowMs() + 15000;
  while (e2e::nowMs() < end && againWindow.empty()) {
    againWindow = trim(runCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                   std::to_string(again.pid()), "--name", "^Vesko$"},
                                  {}, 5000));
    againWindow = againWindow.substr(0, againWindow.find('\n'));
    if (againWindow.empty())
      usleep(100000);
  }
  ASSERT_FALSE(againWindow.empty()) << again.output();
  ASSERT_TRUE(again.waitForOutput("Loaded preferences", 5000)) << again.output();
  usleep(1000000);
  const std::string first = windowId;
  windowId = againWindow;
  saveAs(again, "back");
  windowId = first;
  for (const char* clip : {"t_2_s_0.wav", "t_4_s_1.wav"}) {
    Wav a = readWav(rescued + "/audio/" + clip);
    Wav b = readWav(home + "/vesko/back.vesko/audio/" + clip);
    EXPECT_EQ(b.frames, a.frames) << clip << "\n" << again.output();
    EXPECT_TRUE(a.samples == b.samples) << clip;
  }
  // Beats and names of each clip, whatever the order of the entries.
  cJSON* a = cJSON_Parse(readText(rescued + "/audio/audio.cfg").c_str());
  cJSON* b = cJSON_Parse(readText(home + "/vesko/back.vesko/audio/audio.cfg").c_str());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(cJSON_GetArraySize(a), 2);
  EXPECT_EQ(cJSON_GetArraySize(b), 2);
  cJSON* entry;
  cJSON_ArrayForEach(entry, a) {
    cJSON* other = cJSON_GetObjectItem(b, entry->string);
    EXPECT_TRUE(other && cJSON_Compare(entry, other, true)) << entry->string;
  }
  cJSON_Delete(a);
  cJSON_Delete(b);
  again.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(again.wait(3000, &status));
}

// Another client stops the transport: the loops fall silent and the button offers "Play",
// exactly as after a press of Vesko's own button; it starts it again: the loops play and
// the button offers "Stop". Vesko's own button moves the transport the peer sees.
TEST_F(WindowE2E, AnotherClientsTransportStopAndStartActLikeTheButton)
{
  auto source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.25f));
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), PLAYING, 4500), PLAYING);
  ASSERT_TRUE(waitUntil([&] { return source->level() > 0.1f; }, 3000)) << source->level();
  const float playing = source->level();
  const std::string stopLabel = transportButton();

  jack_client_t* peer = source->handle();
  jack_transport_stop(peer);
  ASSERT_TRUE(waitUntil([&] { return source->level() == 0.f; }, 3000)) << source->level();
  for (int i = 0; i < 20; i++, usleep(20000))
    ASSERT_EQ(source->level(), 0.f) << "the loops stay silent while stopped";
  std::string byPeer;
  EXPECT_TRUE(waitUntil([&] { return (byPeer = transportButton()) != stopLabel; }, 3000))
    << "the button's label follows";

  jack_transport_start(peer);
  EXPECT_TRUE(waitUntil([&] { return std::fabs(source->level() - playing) < 1e-4f; }, 3000))
    << source->level();
  EXPECT_TRUE(waitUntil([&] { return transportButton() == stopLabel; }, 3000));

  // Vesko's own button: the same label, the same silence, and the peer sees the transport stop.
  click(1031, 490);
  EXPECT_TRUE(waitUntil([&] { return source->level() == 0.f; }, 3000)) << source->level();
  EXPECT_TRUE(waitUntil([&] { return jack_transport_query(peer, nullptr) == JackTransportStopped; },
                        3000));
  EXPECT_EQ(transportButton(), byPeer);
  click(1031, 490);
  EXPECT_TRUE(waitUntil([&] { return jack_transport_query(peer, nullptr) == JackTransportRolling; },
                        3000));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(source->level() - playing) < 1e-4f; }, 3000))
    << source->level();
  EXPECT_TRUE(vesko.waitForOutput("The JACK transport was stopped by another client", 1000))
    << vesko.output();
}

// jackd is killed and started again under the same name: Vesko reconnects by itself with
// the same ports, makes again the connections whose other ends exist, and the loop recorded
// before plays again; a save afterwards holds it sample for sample as before the kill.
TEST_F(WindowE2E, AfterTheServerComesBackVeskoReconnectsAndTheLoopPlaysAgain)
{
  if (JackServer::onPipeWire())
    GTEST_SKIP() << e2e::NO_SHUTDOWN_NOTICE_ON_PIPEWIRE;
  // The window before any sound, and the transport stopped by hand and started again.
  const std::string silentMeters = [&] {
    transportButton(); // the pointer away
    return area(trackFaderX(2), faderY, 32, 128) + area(961, 70, 132, 30);
  }();
  click(1031, 490);
  const std::string stoppedTransport = transportButton();
  click(1031, 490);
  auto source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.25f));
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  ASSERT_EQ(jack_connect(source->handle(), "Vesko:master_right", "system:playback_2"), 0);
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), RECORDING, 4500), RECORDING);
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), PLAYING, 4500), PLAYING);
  ASSERT_TRUE(waitUntil([&] { return source->level() > 0.1f; }, 3000)) << source->level();
  const float playing = source->level();
  saveAs(vesko, "control");
  const std::string ports = runCommand({"jack_lsp", "-t", "Vesko"}, server().env(), 10000);
  ASSERT_NE(ports.find("Vesko:master_left"), std::string::npos) << ports;
  // Vesko asks the server for its connections at its next tenth of a second after a change,
  // and shows no sign of it; these were made long before, this only leaves room to spare.
  usleep(1500000);

  // The meters of the track and of the master's input, and the transport button, as they
  // show the music (the pointer away from them).
  const std::string rolling = transportButton();
  auto meters = [&] { return area(trackFaderX(2), faderY, 32, 128) + area(961, 70, 132, 30); };
  ASSERT_FALSE(meters() == silentMeters) << "the meters show the loop and the input";

  server().signal(SIGKILL);
  ASSERT_TRUE(vesko.waitForOutput("The JACK server has gone away", 5000)) << vesko.output();
  ASSERT_TRUE(vesko.waitForOutput("1 clips hold audio", 5000)) << vesko.output();
  ASSERT_TRUE(questionOnScreen(5000)) << "the question is not on screen\n" << vesko.output();
  key("Escape");  // "Don't save"
  ASSERT_TRUE(vesko.waitForOutput("were not saved", 5000)) << vesko.output();
  source.reset();
  // Nothing plays without a server, and the window says so: the loop shows stopped, the
  // meters fall to nothing, the transport button offers to start.
  EXPECT_EQ(waitForColour(squareX(2), squareY(0), STOPPED, 2000), STOPPED);
  // Pictures compared whole (their text is too long to print).
  EXPECT_TRUE(transportButton() == stoppedTransport) << "the transport button shows stopped";
  EXPECT_TRUE(meters() == silentMeters) << "the meters are out";

  ASSERT_TRUE(server().restart());
  ASSERT_TRUE(vesko.waitForOutput("Reconnected to the JACK server as \"Vesko\"", 10000))
    << vesko.output();
  EXPECT_EQ(runCommand({"jack_lsp", "-t", "Vesko"}, server().env(), 10000), ports)
    << "the same ports, under the same names";
  std::string connected = runCommand({"jack_lsp", "-c", "Vesko:master_right"}, server().env(), 10000);
  EXPECT_NE(connected.find("system:playback_2"), std::string::npos) << connected;

  source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.f)); // only the loop reaches the master
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(source->level() - playing) < 1e-4f; }, 5000))
    << source->level() << " against " << playing << "\n" << vesko.output();
  EXPECT_EQ(pixel(squareX(2), squareY(0)), PLAYING);
  EXPECT_TRUE(transportButton() == rolling) << "the transport button shows rolling again";
  EXPECT_TRUE(waitUntil([&] { return meters() != silentMeters; }, 3000)) << "the loop's meter again";

  saveAs(vesko, "after");
  Wav control = readWav(home + "/vesko/control.vesko/audio/t_2_s_0.wav");
  Wav after = readWav(home + "/vesko/after.vesko/audio/t_2_s_0.wav");
  ASSERT_GT(control.frames, 0);
  EXPECT_EQ(after.frames, control.frames);
  EXPECT_TRUE(after.samples == control.samples) << "the loop changed across the reconnect";
}

// The server dies while a loop plays and Vesko asks whether to save the clips; nobody
// answers. The server starts again (a crash and a restart): Vesko reconnects by itself, the
// question goes away unanswered, and the loop plays again with nothing clicked.
TEST_F(WindowE2E, AServerBackWhileTheRescueQuestionIsOpenReconnectsAndTakesItDown)
{
  if (JackServer::onPipeWire())
    GTEST_SKIP() << e2e::NO_SHUTDOWN_NOTICE_ON_PIPEWIRE;
  auto source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.25f));
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  click(cellX(5), cellY(1));
  ASSERT_EQ(waitForColour(squareX(5), squareY(1), RECORDING, 4500), RECORDING);
  click(cellX(5), cellY(1));
  ASSERT_EQ(waitForColour(squareX(5), squareY(1), PLAYING, 4500), PLAYING);
  ASSERT_TRUE(waitUntil([&] { return source->level() > 0.1f; }, 3000)) << source->level();
  const float playing = source->level();
  source.reset();

  server().signal(SIGKILL);
  ASSERT_TRUE(vesko.waitForOutput("1 clips hold audio", 5000)) << vesko.output();
  auto windows = [&] {
    return runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(vesko.pid())}, {}, 5000);
  };
  ASSERT_TRUE(waitUntil([&] { return trim(windows()).find('\n') != std::string::npos; }, 5000))
    << "the question is on screen";

  ASSERT_TRUE(server().restart());
  ASSERT_TRUE(vesko.waitForOutput("Reconnected to the JACK server as \"Vesko\"", 10000)) << vesko.output();
  EXPECT_TRUE(vesko.waitForOutput("the question about saving the clips is closed", 5000)) << vesko.output();
  EXPECT_TRUE(waitUntil([&] { return trim(windows()) == windowId; }, 5000)) << "the question is gone: " << windows();
  EXPECT_EQ(vesko.output().find("were not saved"), std::string::npos) << "nobody answered it";

  source = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(source->open(server().name(), "source"));
  ASSERT_TRUE(source->addAudio(0.f)); // only the loop reaches the master
  ASSERT_TRUE(source->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(source->level() - playing) < 1e-4f; }, 5000))
    << source->level() << " against " << playing << "\n" << vesko.output();
  EXPECT_EQ(pixel(squareX(5), squareY(1)), PLAYING);
  // The window takes gestures again: a click on an empty clip records.
  click(cellX(6), cellY(0));
  EXPECT_EQ(waitForColour(squareX(6), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();
}

namespace
{
// A JACK client that plays a counter into Vesko's input: frame n carries ((n mod 65536) + 1)
// / 2^17 on both channels, so that every frame of a take tells which input frame it was.
class Counter
{
public:
  static constexpr float STEP = 1.f / 131072.f;
  ~Counter()
  {
    if (client)
      jack_client_close(client);
  }
  bool open(const std::string& server)
  {
    client = jack_client_open("counter", (jack_options_t)(JackNoStartServer | JackServerName), nullptr,
                              server.c_str());
    if (!client)
      return false;
    left = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, this);
    jack_set_xrun_callback(client, [](void* c) { static_cast<Counter*>(c)->xruns++; return 0; }, this);
    return jack_activate(client) == 0 &&
           jack_connect(client, "counter:left", "Vesko:master_in_left") == 0 &&
           jack_connect(client, "counter:right", "Vesko:master_in_right") == 0;
  }
  std::atomic<int> xruns{0};
  // Periods whose start was not the last one's end on the server's clock: cycles the server
  // skipped, ran twice or ran late for this client (PipeWire's JACK does so without an
  // over-run report).
  std::atomic<int> clockBreaks{0};


private:
  static int process(jack_nframes_t n, void* self)
  {
    Counter* c = static_cast<Counter*>(self);
    const jack_nframes_t now = jack_last_frame_time(c->client);
    if (c->lastStart && now != c->lastStart + c->lastFrames)
      c->clockBreaks++;
    c->lastStart = now;
    c->lastFrames = n;
    float* l = (float*)jack_port_get_buffer(c->left, n);
    float* r = (float*)jack_port_get_buffer(c->right, n);
    for (jack_nframes_t i = 0; i < n; i++, c->frame++)
      l[i] = r[i] = (float)((c->frame % 65536) + 1) * STEP;
    return 0;
  }
  jack_client_t* client = nullptr;
  jack_port_t* left = nullptr;
  jack_port_t* right = nullptr;
  uint64_t frame = 0;
  jack_nframes_t lastStart = 0, lastFrames = 0;
};

// What is wrong with a take of the counter, in words; "" when nothing is. On jackd every
// frame must follow the one before. PipeWire's JACK, which has no synchronous mode, now and
// then hands a client a period of zeros or the period after the one due, with no over-run
// report to any client and no break in any client's clock (a second client reading the
// counter sees such periods at other moments than Vesko). There a take may miss whole periods
// of the input or hold whole periods of zeros, at most one period in a hundred; a frame lost
// or repeated inside a period is still a fault.
std::string takeFaults(const Wav& take, int period)
{
  const bool wholePeriodsMayGo = JackServer::onPipeWire();
  auto periodStart = [&](long value) { return (value - 1) % period == 0; };
  std::string faults;
  long breaks = 0, disturbed = 0, prev = -1, zeros = 0;
  for (int64_t i = 0; i < take.frames; i++) {
    const long l = std::lround(take.samples[2 * i] / Counter::STEP);
    const long r = std::lround(take.samples[2 * i + 1] / Counter::STEP);
    const long due = prev % 65536 + 1;
    bool fault = false;
    if (l != r) {
      fault = true;
    } else if (prev >= 0 && l != due && !(prev == 0 && zeros > 0)) {
      // Into a zero period, or on to a later period, at a period's start only.
      fault = !wholePeriodsMayGo || !periodStart(due) || !(l == 0 || periodStart(l));
      disturbed++;
    } else if (prev == 0 && zeros > 0 && l != 0) {
      // Out of zeros: whole periods of them, and into a period's start.
      fault = !wholePeriodsMayGo || zeros % period != 0 || !periodStart(l);
      disturbed += zeros / period - 1;
    }
    zeros = l == 0 ? zeros + 1 : 0;
    if (fault && breaks++ < 8)
      faults += "\n  frame " + std::to_string(i) + ": " + std::to_string(l) + " (right " +
                std::to_string(r) + ") after " + std::to_string(prev);
    prev = l;
  }
  if (breaks > 0)
    faults = std::to_string(breaks) + " frames out of step:" + faults;
  const long periods = (long)(take.frames / period);
  if (disturbed > periods / 100)
    faults += "\n" + std::to_string(disturbed) + " of " + std::to_string(periods) +
              " periods missing or zero";
  return faults;
}

const char* RECORDING_PAD = R"({"name": "pad", "inputBindings": [
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1},
    {"action": "grid:event", "status": 128, "data": 36, "track": 0, "scene": 0, "active": 0}],
  "outputBindings": [
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0,
     "state": {"empty": 10, "playing": 11, "queuePlaying": 12, "stopped": 13, "queueStopped": 14,
               "recording": 15, "queueRecording": 16}}]})";

// Vesko started on a session of eight 40-s clips at 44.1 kHz, read at the best converter,
// with a MIDI pad for clip (0, 0) in its preferences.
class LoadWhileRecordingE2E : public WindowE2E
{
protected:
  static const int CLIP_SECONDS = 40, FILE_RATE = 44100;

  bool realtimeServer() const override { return true; }

  void prepare(std::vector<std::string>& argv) override
  {
    const std::string cfg = home + "/.config/morvit/vesko";
    for (const std::string& d : {home + "/.config", home + "/.config/morvit", cfg, cfg + "/controllers",
                                 home + "/vesko", home + "/vesko/big.vesko", home + "/vesko/big.vesko/audio"})
      mkdir(d.c_str(), 0775);
    e2e::writePreferences(home, R"({"saveDirectory": "vesko", "resampleQuality": 2, "defaultControllers": ["pad.ctlr"]})");
    writeText(cfg + "/controllers/pad.ctlr", RECORDING_PAD);
    // Track 0, scene 0 stays free for the take.
    std::string tracks, audioCfg;
    std::vector<float> frames(2 * FILE_RATE * CLIP_SECONDS);
    for (size_t i = 0; i < frames.size(); i++)
      frames[i] = 0.25f * std::sin(0.001f * (float)i);
    for (int t = 0; t < 8; t++) {
      const int scene = t == 0 ? 1 : 0;
      const std::string file = "t_" + std::to_string(t) + "_s_" + std::to_string(scene) + ".wav";
      SF_INFO info{};
      info.samplerate = FILE_RATE;
      info.channels = 2;
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      SNDFILE* f = sf_open((home + "/vesko/big.vesko/audio/" + file).c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr);
      sf_writef_float(f, frames.data(), FILE_RATE * CLIP_SECONDS);
      sf_close(f);
      std::string clips;
      for (int s = 0; s < 10; s++)
        clips += std::string(s ? "," : "") + "\"" + (s == scene ? file : "") + "\"";
      tracks += std::string(t ? "," : "") + "{\"ID\":" + std::to_string(t) + ",\"name\":\"T\",\"clips\":[" + clips + "]}";
      audioCfg += std::string(t ? "," : "") + "\"" + file + "\":{\"beats\":80,\"name\":\"c" + std::to_string(t) + "\"}";
    }
    writeText(home + "/vesko/big.vesko/session.vesko", "{\"session\":\"big\",\"tracks\":[" + tracks + "]}");
    writeText(home + "/vesko/big.vesko/audio/audio.cfg", "{" + audioCfg + "}");
    argv.push_back(home + "/vesko/big.vesko");
  }

  static void writeText(const std::string& path, const std::string& text)
  {
    std::ofstream out(path);
    out << text;
  }
};
} // namespace

// While a session of eight 40-s clips loads and resamples at the best converter, a MIDI pad
// records 20 s: the take holds every input frame in order, no "out of mem" line appears,
// and a click in the window reaches the engine while the load still runs.
TEST_F(LoadWhileRecordingE2E, APadRecordsEveryFrameWhileASessionLoads)
{
  ASSERT_TRUE(vesko.waitForOutput("GenericMIDI registering ports: pad", 10000)) << vesko.output();
  e2e::MidiClient device;
  ASSERT_TRUE(device.open(server().name(), "device"));
  ASSERT_TRUE(device.connect("Vesko:pad in", "Vesko:pad out"));
  Counter counter;
  ASSERT_TRUE(counter.open(server().name()));

  // The window answers while the load runs: a click on an empty clip queues it.
  ASSERT_TRUE(vesko.waitForOutput("Resampling from 44100 to 48000", 10000)) << vesko.output();
  click(cellX(2), cellY(0));
  // Queued, or already recording when a bar line came first (a slow build draws late).
  Rgb seen;
  for (long long end = e2e::nowMs() + 3000; e2e::nowMs() < end; usleep(50000))
    if ((seen = pixel(squareX(2), squareY(0))) == QUEUED || seen == RECORDING)
      break;
  EXPECT_TRUE(seen == QUEUED || seen == RECORDING) << seen;
  EXPECT_EQ(vesko.output().find("Session loaded:"), std::string::npos)
    << "the click was seen only after the load";

  // Recording from the pad: queued, then recording from the bar; 20 s later, played.
  auto lamp = [&](int value, int timeoutMs) {
    long long end = e2e::nowMs() + timeoutMs;
    while (e2e::nowMs() < end) {
      for (auto& m : device.take())
        if (m.size() == 3 && m[0] == 0x90 && m[1] == 36 && m[2] == value)
          return true;
      usleep(5000);
    }
    return false;
  };
  device.send({0x90, 36, 127});
  device.send({0x80, 36, 0});
  ASSERT_TRUE(lamp(15, 5000)) << "recording from the bar\n" << vesko.output();
  EXPECT_EQ(vesko.output().find("Session loaded:"), std::string::npos)
    << "the load was over before the take began: it proves nothing";
  usleep(20 * 1000000);
  device.send({0x90, 36, 127});
  device.send({0x80, 36, 0});
  ASSERT_TRUE(lamp(11, 5000)) << "playing from the bar\n" << vesko.output();

  ASSERT_TRUE(vesko.waitForOutput("Session loaded: 8 clips", 120000)) << vesko.output();
  saveAs(vesko, "take");
  const std::string audio = home + "/vesko/take.vesko/audio/";
  for (int t = 1; t < 8; t++)
    EXPECT_EQ(readWav(audio + "t_" + std::to_string(t) + "_s_0.wav").frames, 48000 * CLIP_SECONDS) << t;
  Wav take = readWav(audio + "t_0_s_0.wav");
  ASSERT_GE(take.frames, 48000 * 20) << vesko.output();
  EXPECT_EQ(takeFaults(take, 256), "")
    << "server over-runs seen by a client: " << counter.xruns << ", breaks in its clock: "
    << counter.clockBreaks;
  EXPECT_EQ(vesko.output().find("cut short"), std::string::npos) << vesko.output();
}

namespace
{
// A window of the real binary with this title, mapped; "" when none appears in timeoutMs.
std::string findWindow(pid_t pid, const std::string& title, int timeoutMs)
{
  std::string id;
  for (long long end = e2e::nowMs() + timeoutMs; id.empty() && e2e::nowMs() < end;) {
    id = trim(runCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                          std::to_string(pid), "--name", title},
                         {}, 5000));
    id = id.substr(0, id.find('\n'));
    if (id.empty())
      usleep(100000);
  }
  return id;
}

class ChooserWhileRecordingE2E : public WindowE2E
{
protected:
  bool realtimeServer() const override { return true; }
};
} // namespace

// A take grows while the sample chooser of another clip stays open for 30 s: the window
// goes on answering the engine's requests for room, and the take keeps every input frame.
TEST_F(ChooserWhileRecordingE2E, ATakeKeepsEveryFrameWhileTheSampleChooserIsOpen)
{
  Counter counter;
  ASSERT_TRUE(counter.open(server().name()));
  // The last strip's clip: the chooser opens over the left of the screen.
  const int track = 7;
  click(cellX(track), cellY(0));
  ASSERT_EQ(waitForColour(squareX(track), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();

  // The clip menu of another clip: "Load" comes after "Overdub" and the greyed "Undo" and
  // "Redo" of an empty clip, which the keys pass over.
  click(cellX(3), cellY(0), 3);
  usleep(300000);
  key("Down");
  key("Down");
  key("Return");
  ASSERT_FALSE(findWindow(vesko.pid(), "^Pick a file$", 5000).empty()) << vesko.output();
  usleep(30 * 1000000);
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return findWindow(vesko.pid(), "^Pick a file$", 100).empty(); }, 5000))
    << "the chooser is still open";

  click(cellX(track), cellY(0));
  ASSERT_EQ(waitForColour(squareX(track), squareY(0), PLAYING, 4500), PLAYING) << vesko.output();
  saveAs(vesko, "take");
  Wav take = readWav(home + "/vesko/take.vesko/audio/t_7_s_0.wav");
  ASSERT_GE(take.frames, 48000 * 30) << vesko.output();
  EXPECT_EQ(vesko.output().find("cut short"), std::string::npos) << vesko.output();
  EXPECT_EQ(takeFaults(take, 256), "")
    << "server over-runs seen by a client: " << counter.xruns << ", breaks in its clock: "
    << counter.clockBreaks << "\n" << vesko.output();
}

namespace
{
// What a window manager sends when the user closes a window with its title bar's button.
bool askToClose(const std::string& windowId)
{
  Display* d = XOpenDisplay(nullptr);
  if (!d)
    return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = std::stoul(windowId);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev) != 0;
  XCloseDisplay(d);
  return sent;
}
} // namespace

// A take, then the window manager's close: Vesko stays and asks; Enter saves, and Vesko
// ends only once the take is on disk.
TEST_F(WindowE2E, ClosingTheWindowWithAnUnsavedTakeSavesItFirst)
{
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();
  click(cellX(2), cellY(0));
  ASSERT_EQ(waitForColour(squareX(2), squareY(0), PLAYING, 4500), PLAYING) << vesko.output();

  ASSERT_TRUE(askToClose(windowId));
  usleep(1000000);
  ASSERT_TRUE(vesko.running()) << "closed with the take unsaved\n" << vesko.output();
  key("Return"); // "Save"
  usleep(500000);
  key("ctrl+a");
  type("kept");
  key("Return");
  int status = -1;
  ASSERT_TRUE(vesko.wait(10000, &status)) << "still running after the save\n" << vesko.output();
  EXPECT_EQ(status, 0);
  EXPECT_NE(vesko.output().find("Session saved: " + home + "/vesko/kept.vesko"), std::string::npos)
    << vesko.output();
  EXPECT_GT(readWav(home + "/vesko/kept.vesko/audio/t_2_s_0.wav").frames, 0) << vesko.output();
}

// A window on an X server of its own, whose keyboard layout the test may change without
// touching the windows of other tests.
class KeyboardLayoutE2E : public WindowE2E
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(xserver.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp", "-noreset"}));
    std::string display;
    // Xvfb writes its display's number on a line of its own once it accepts clients; lines
    // about displays it passed over (taken by other servers) may come first.
    for (int i = 0; i < 100 && display.empty() && xserver.running(); i++) {
      usleep(50000);
      std::istringstream lines(xserver.output());
      for (std::string line; display.empty() && std::getline(lines, line) && !lines.eof();)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          display = ":" + line;
    }
    ASSERT_FALSE(display.empty()) << xserver.output();
    if (const char* d = getenv("DISPLAY"))
      sharedDisplay = d;
    setenv("DISPLAY", display.c_str(), 1);
    WindowE2E::SetUp();
  }

  void TearDown() override
  {
    WindowE2E::TearDown();
    if (!sharedDisplay.empty())
      setenv("DISPLAY", sharedDisplay.c_str(), 1);
    xserver.signal(SIGTERM);
    int status = -1;
    xserver.wait(3000, &status);
  }

  // The key at X keycode `code` (a place on the keyboard), with Shift if asked.
  void press(int code, bool shift = false)
  {
    const std::string k = std::to_string(code);
    runCommand({"xdotool", "key", shift ? "shift+" + k : k}, {}, 5000);
  }

  e2e::Child xserver;
  std::string sharedDisplay;
};

// The same physical keys record, play, launch and clear the same clips on a US, British,
// French and German keyboard. On the French one the key of "2" types 'é' and that of "3"
// types '"', which once cleared a playing clip; the keys are named here by their X keycodes
// (evdev, as on every current X server).
TEST_F(KeyboardLayoutE2E, TheGridKeysAreTheSamePlacesOnEveryLayout)
{
  const int two = 11, three = 12, launchFirst = 18, launchSecond = 32;
  const Rgb STOPPED{255, 153, 0};
  for (const char* layout : {"us", "gb", "fr", "de"}) {
    SCOPED_TRACE(layout);
    runCommand({"setxkbmap", "-layout", layout}, {}, 5000);
    ASSERT_NE(runCommand({"setxkbmap", "-query"}, {}, 5000).find(std::string("layout:     ") + layout),
              std::string::npos);
    // Keys go to the window under the pointer.
    runCommand({"xdotool", "mousemove", "--window", windowId, "600", "20"}, {}, 5000);

    press(two); // record the second track's first clip, and play it
    ASSERT_EQ(waitForColour(squareX(1), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();
    press(two);
    ASSERT_EQ(waitForColour(squareX(1), squareY(0), PLAYING, 4500), PLAYING);

    // The third key unshifted asks for a recording of its own clip and leaves the playing one
    // alone; with Shift it clears its clip at once.
    press(three);
    EXPECT_TRUE(waitUntil([&] { return !(pixel(squareX(2), squareY(0)) == EMPTY); }, 1500));
    EXPECT_EQ(pixel(squareX(1), squareY(0)), PLAYING);
    press(three, true);
    EXPECT_EQ(waitForColour(squareX(2), squareY(0), EMPTY, 1500), EMPTY);

    // Launching the empty second scene stops the clip at the bar; the first plays it again.
    press(launchSecond);
    EXPECT_EQ(waitForColour(squareX(1), squareY(0), STOPPED, 4500), STOPPED);
    press(launchFirst);
    EXPECT_EQ(waitForColour(squareX(1), squareY(0), PLAYING, 4500), PLAYING);

    press(two, true); // cleared, ready for the next layout
    ASSERT_EQ(waitForColour(squareX(1), squareY(0), EMPTY, 1500), EMPTY);
    EXPECT_EQ(pixel(squareX(0), squareY(0)), EMPTY) << "no other clip moved";
  }
}

// The README's first minute, step by step with its keys and clicks: a steady input is heard
// through "Mix" once the knob above it is up (the lamp alone lets nothing through), `1`
// records a loop in Track 1 and plays it, heard with the input gone, `2` does the same in
// Track 2's first clip, Save puts the session in ~/vesko/NAME.vesko, and "Load Session"
// brings both clips back. The terminal shows no warning all along, and no line per clip.
TEST_F(WindowE2E, TheReadmesFirstMinuteRecordsALoopThatIsHeard)
{
  // 1. The input: a steady level into master_in; the speakers: what master_left carries.
  auto tone = std::make_unique<e2e::MidiClient>();
  ASSERT_TRUE(tone->open(server().name(), "tone"));
  ASSERT_TRUE(tone->addAudio(0.25f));
  ASSERT_TRUE(tone->connectAudio("Vesko:master_in_left", "Vesko:master_left"));
  ASSERT_EQ(jack_connect(tone->handle(), "tone:audio_out", "Vesko:master_in_right"), 0);

  // 2. The "Mix" lamp under the input fader, then the knob above it, up with the wheel.
  const int mixX = 952 + 150 * 8 / 10, lampY = 40 + 96 + 13, knobY = 40 + 64 + 15;
  click(mixX, lampY);
  for (int i = 0; i < 10; i++, usleep(20000))
    ASSERT_EQ(tone->level(), 0.f) << "the lamp alone, with its knob at zero";
  for (int i = 0; i < 10; i++)
    click(mixX, knobY, 4);
  ASSERT_TRUE(waitUntil([&] { return tone->level() > 0.05f; }, 3000)) << tone->level();

  // 3. and 4. `1` records Track 1 from the next bar line, four bars, and `1` plays it.
  key("1");
  EXPECT_EQ(waitForColour(squareX(0), squareY(0), QUEUED, 1500), QUEUED);
  ASSERT_EQ(waitForColour(squareX(0), squareY(0), RECORDING, 4500), RECORDING) << vesko.output();
  // Four bars played: the take's fourth bar has begun, as the transport Vesko publishes says.
  auto bar = [&] {
    jack_position_t pos;
    jack_transport_query(tone->handle(), &pos);
    return (pos.valid & JackPositionBBT) ? (int)pos.bar : -1;
  };
  const int firstBar = bar();
  ASSERT_GE(firstBar, 0) << "no bar published";
  ASSERT_TRUE(waitUntil([&] { return bar() >= firstBar + 3; }, 12000)) << "at bar " << bar();
  key("1");
  ASSERT_EQ(waitForColour(squareX(0), squareY(0), PLAYING, 4500), PLAYING) << vesko.output();
  // The performer stops playing: what is heard now is the loop.
  ASSERT_EQ(jack_disconnect(tone->handle(), "tone:audio_out", "Vesko:master_in_left"), 0);
  ASSERT_EQ(jack_disconnect(tone->handle(), "tone:audio_out", "Vesko:master_in_right"), 0);
  usleep(300000);
  for (int i = 0; i < 10; i++, usleep(20000))
    ASSERT_GT(tone->level(), 0.05f) << "the loop is heard";

  // 5. `2` is Track 2, scene 1.
  key("2");
  EXPECT_EQ(waitForColour(squareX(1), squareY(0), QUEUED, 1500), QUEUED);
  ASSERT_EQ(waitForColour(squareX(1), squareY(0), RECORDING, 4500), RECORDING);
  key("2");
  ASSERT_EQ(waitForColour(squareX(1), squareY(0), PLAYING, 4500), PLAYING);
  EXPECT_EQ(pixel(squareX(1), squareY(1)), EMPTY);

  // 6. Save under a name: ~/vesko/NAME.vesko, the path the README gives to open it by.
  saveAs(vesko, "friday");
  const std::string session = home + "/vesko/friday.vesko";
  struct stat st;
  EXPECT_EQ(stat((session + "/audio/t_0_s_0.wav").c_str(), &st), 0);
  // "Load Session" from the same menu, the session chosen in the directory chooser.
  click(50, 18);
  usleep(300000);
  key("Down");
  key("Down");
  key("Return");
  std::string chooser;
  waitUntil([&] {
    chooser = trim(runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Load Session$"}, {}, 5000));
    return !chooser.empty();
  }, 5000);
  ASSERT_FALSE(chooser.empty()) << "no chooser";
  chooser = chooser.substr(0, chooser.find('\n'));
  // It opens in ~/vesko: the first entry after "../" is the session; OK takes it.
  runCommand({"xdotool", "mousemove", "--window", chooser, "55", "74", "click", "1"}, {}, 5000);
  usleep(300000);
  key("Return");
  ASSERT_TRUE(vesko.waitForOutput("Session loaded: 2 clips", 10000)) << vesko.output();
  EXPECT_TRUE(waitUntil([&] { return !(pixel(squareX(1), squareY(0)) == EMPTY); }, 3000))
    << "Track 2's clip is back";

  const std::string out = vesko.output();
  EXPECT_EQ(out.find("\033[1;33m"), std::string::npos) << "no warning:\n" << out;
  EXPECT_EQ(out.find("\033[1;31m"), std::string::npos) << "no error:\n" << out;
  EXPECT_EQ(out.find("mEmpty\n"), std::string::npos) << "no line per empty clip:\n" << out;
  EXPECT_EQ(out.find("DIRECTORY:"), std::string::npos) << "no dump of the chooser:\n" << out;
}
