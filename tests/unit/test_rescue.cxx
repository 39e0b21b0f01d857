// The server dies mid-performance: one clip plays, another is still recording and has just
// moved into a larger buffer. Once the engine has stopped, the interface takes the clips'
// audio and saves it; the session must hold every frame recorded and load back the same.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audiobuffer.hxx"
#include "dialog.hxx"
#include "diskreader.hxx"
#include "diskwriter.hxx"
#include "engine_fixture.hxx"
#include "eventhandlergui.hxx"
#include "gui.hxx"
#include "guiside.hxx"
#include "diskworker.hxx"
#include "guistate.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "sessionrescue.hxx"
#include "timemanager.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

struct Wav {
  int64_t frames = -1;
  std::vector<float> left, right;
};

Wav readWav(const std::string& path)
{
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f)
    return w;
  std::vector<float> data(info.frames * info.channels);
  w.frames = sf_readf_float(f, data.data(), info.frames);
  for (int64_t i = 0; i < w.frames; i++) {
    w.left.push_back(data[2 * i]);
    w.right.push_back(data[2 * i + 1]);
  }
  sf_close(f);
  return w;
}

class RescueTest : public EngineTest
{
protected:
  // The input counts the frames, so a recording shows exactly which frames it kept.
  void cycle()
  {
    float* l = fakejack::audio("master_in_left");
    float* r = fakejack::audio("master_in_right");
    for (int i = 0; i < period(); i++) {
      l[i] = (float)(frame + i + 1);
      r[i] = -l[i];
    }
    fakejack::cycle();
    frame += period();
  }
  void bars(double n)
  {
    const int64_t until = frame + (int64_t)(n * 4 * jack->getTimeManager()->getFpb());
    while (frame < until) {
      cycle();
      gui.drain();
    }
  }
  LooperClip* clip(int t, int s) { return jack->getLooper(t)->getClip(s); }

  int64_t frame = 0;
  GuiSide gui;
};

struct Load {
  int track, scene;
  AudioBuffer* ab;
};

// Reads everything queued toward the engine (which no longer runs): the clips loaded, in
// order; buffers in any other record are freed.
std::vector<Load> takeRecords()
{
  std::vector<Load> loads;
  char buf[256];
  while (jack_ringbuffer_read_space(rbToDsp) >= 8) {
    jack_ringbuffer_peek(rbToDsp, buf, 8);
    const EventBase* e = reinterpret_cast<EventBase*>(buf);
    uint32_t size = e->size();
    jack_ringbuffer_read(rbToDsp, buf, size);
    if (e->type() == EVENT_LOOPER_LOAD) {
      auto* ev = reinterpret_cast<EventLooperLoad*>(buf);
      loads.push_back({ev->track, ev->clip, ev->audioBuffer});
    } else if (e->type() == EVENT_LOOPER_CLIP_REQUEST_BUFFER) {
      delete reinterpret_cast<EventLooperClipRequestBuffer*>(buf)->ab;
    }
  }
  return loads;
}

// Frames of consecutive input, none lost or zeroed: first, first + 1, ...
void expectConsecutive(const Wav& w, const char* what)
{
  ASSERT_GT(w.frames, 0) << what;
  for (int64_t i = 0; i < w.frames; i++) {
    ASSERT_EQ(w.left[i], w.left[0] + (float)i) << what << " frame " << i;
    ASSERT_EQ(w.right[i], -w.left[i]) << what << " frame " << i;
  }
}
} // namespace

TEST_F(RescueTest, EveryRecordedFrameIsSavedAfterTheServerDiesAndLoadsBack)
{
  send(EventGridEvent(0, 0, true));
  bars(1.5);
  send(EventGridEvent(0, 0, true)); // plays from the second bar line: two bars long
  bars(1);
  ASSERT_TRUE(clip(0, 0)->isPlaying());

  send(EventGridEvent(1, 3, true));
  bars(1.5);
  ASSERT_TRUE(clip(1, 3)->isRecording());
  // Record on until a larger buffer has been adopted and its move is not finished.
  for (int i = 0; i < 20000 && !(clip(1, 3)->movingBuffer() && clip(1, 3)->getRecordedLength() > 100000); i++) {
    cycle();
    if (!clip(1, 3)->movingBuffer())
      gui.drain();
  }
  ASSERT_TRUE(clip(1, 3)->movingBuffer()) << "no move in progress to catch";
  const int64_t recorded = clip(1, 3)->getRecordedLength();

  EXPECT_FALSE(jack->processStopped());
  fakejack::shutdownServer("killed by the test");
  // libjack promises nothing after its notice: a late period must leave the engine alone.
  cycle();
  EXPECT_EQ(clip(1, 3)->getRecordedLength(), recorded);
  ASSERT_TRUE(jack->processStopped());

  char tmpl[] = "/tmp/vesko-rescue-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  GuiState state;
  state.tracks[1].clipNames[3] = "take";
  testing::internal::CaptureStdout();
  DiskWriter writer;
  writer.setState(&state);
  writer.setSamplerate(48000);
  SessionRescue rescue(&writer);
  EXPECT_EQ(rescue.clipsWithAudio(), 2);
  EXPECT_EQ(rescue.save(home + "/vesko", "rescued"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string session = home + "/vesko/rescued.vesko";

  Wav played = readWav(session + "/audio/t_0_s_0.wav");
  EXPECT_EQ(played.frames, (int64_t)(8 * jack->getTimeManager()->getFpb())) << out;
  expectConsecutive(played, "playing clip");
  Wav take = readWav(session + "/audio/t_1_s_3.wav");
  EXPECT_EQ(take.frames, recorded) << "the clip still recording keeps every frame";
  expectConsecutive(take, "recording clip");

  // Back in through the session reader: the same clips, frames, beats and names.
  takeRecords(); // whatever waited toward the dead engine
  GuiState loaded;
  DiskReader reader;
  reader.serveInterface = handleGuiEvents;
  reader.setState(&loaded);
  reader.setSamplerate(48000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.readSession(session), 0);
  testing::internal::GetCapturedStdout();
  int loads = 0;
  for (auto& [track, scene, ab] : takeRecords()) {
    const AudioBuffer* original = clip(track, scene)->buffer();
    ASSERT_EQ(ab->getLengthFrames(), original->getLengthFrames()) << track << "," << scene;
    EXPECT_EQ(ab->getBeats(), original->getBeats());
    EXPECT_EQ(0, memcmp(ab->getLeft().data(), original->getLeft().data(),
                        sizeof(float) * ab->getLengthFrames()));
    EXPECT_EQ(0, memcmp(ab->getRight().data(), original->getRight().data(),
                        sizeof(float) * ab->getLengthFrames()));
    delete ab;
    loads++;
  }
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(clip(0, 0)->getBeats(), 8);
  EXPECT_EQ(clip(1, 3)->getBeats(), (int)(recorded / jack->getTimeManager()->getFpb() + 0.5));
  EXPECT_EQ(loaded.tracks[1].clipNames[3], "take");
  std::string cmd = "rm -rf '" + home + "'";
  (void)system(cmd.c_str());
}

// The server dies while a loop plays and comes back: the engine reconnects under the same
// name with the same ports, and the loop plays again from a bar line on the first period,
// sample for sample as it played before.
TEST_F(RescueTest, AfterAReconnectTheLoopPlaysAgainFromABarSampleForSample)
{
  send(EventGridEvent(0, 0, true));
  bars(1.5);
  send(EventGridEvent(0, 0, true)); // recorded from frame 0, played from the second bar line
  const int64_t loop = 2 * 4 * 24000;
  while (frame < 2 * loop) { // the start of the loop's second round
    cycle();
    gui.drain();
  }
  ASSERT_TRUE(clip(0, 0)->isPlaying());
  auto oneRound = [&] {
    std::vector<float> out;
    for (int64_t f = 0; f < loop; f += period()) {
      cycle();
      gui.drain();
      const float* l = fakejack::audio("master_left");
      out.insert(out.end(), l, l + period());
    }
    return out;
  };
  const std::vector<float> before = oneRound();
  ASSERT_NE(before[1000], 0.f);
  const std::vector<std::string> ports = fakejack::portNames();
  for (int c = 0; c < 333; c++) // the server dies mid-round
    cycle();

  fakejack::shutdownServer("killed by the test");
  cycle();
  ASSERT_TRUE(jack->processStopped());
  EXPECT_TRUE(jack->reconnect());
  EXPECT_FALSE(jack->serverGone());
  EXPECT_EQ(fakejack::portNames(), ports) << "the same ports, under the same names";

  const std::vector<float> after = oneRound();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); i++)
    ASSERT_EQ(after[i], before[i]) << "frame " << i << " of the loop";
  EXPECT_TRUE(clip(0, 0)->isPlaying());
}

namespace
{
// The interface itself (without a window, under a HOME of its own) on the engine above,
// with the test answering its questions.
class ServerLossTest : public RescueTest
{
protected:
  void SetUp() override
  {
    RescueTest::SetUp();
    char tmpl[] = "/tmp/vesko-loss-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    interface = std::make_unique<Gui>("vesko", false);
    auto* ab = new AudioBuffer(48000);
    for (int i = 0; i < 48000; i++)
      ab->getLeft()[i] = ab->getRight()[i] = 0.5f;
    ab->setLengthFrames(48000);
    ab->setBeats(2);
    send(EventLooperLoad(3, 2, ab));
    cycle();
    handleGuiEvents();
  }
  void TearDown() override
  {
    dialog::choiceAnswerer = nullptr;
    dialog::dismissAnswerer = nullptr;
    dialog::inputAnswerer = nullptr;
    dialog::fileAnswerer = nullptr;
    interface.reset();
    std::string cmd = "rm -rf '" + home + "'";
    (void)system(cmd.c_str());
    RescueTest::TearDown();
  }
  void killServer()
  {
    fakejack::shutdownServer("killed by the test");
    cycle();
    ASSERT_TRUE(jack->processStopped());
  }
  // The server dies, the interface gives up what waited for the engine, and the performer
  // answers "Don't save" to the rescue question.
  void loseServer()
  {
    killServer();
    dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 0; };
    testing::internal::CaptureStdout();
    interface->watchServer();
    testing::internal::GetCapturedStdout();
  }
  // Periods with the interface draining after each, its disk work done.
  void settle(int periods = 20)
  {
    for (int i = 0; i < periods; i++) {
      cycle();
      handleGuiEvents();
      interface->getDiskWorker()->finishAll();
    }
  }
  bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
  std::string home;
  std::unique_ptr<Gui> interface;
};
} // namespace

// A clip being saved alone when the server dies: the engine will not answer, and the
// interface must not go on refusing Save, Load, New Session and sample loads for it.
TEST_F(ServerLossTest, AClipSaveUnderWayNoLongerHoldsTheInterface)
{
  interface->requestSaveBuffer(3, 2, home + "/clip.wav");
  cycle(); // the engine has taken it and asks for a buffer to copy into
  ASSERT_TRUE(interface->diskBusy());
  killServer();
  dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 0; };
  testing::internal::CaptureStdout();
  interface->watchServer();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(interface->diskBusy()) << out;
  EXPECT_NE(interface->getStatus().find("NOT saved"), std::string::npos) << interface->getStatus();
  EXPECT_FALSE(interface->refuseWhileBusy("Save Session"));

  // Back on a server, the engine finishes the copy it was making, and the file is written.
  ASSERT_TRUE(jack->reconnect());
  for (int i = 0; i < 20; i++) {
    cycle();
    handleGuiEvents();
  }
  interface->getDiskWorker()->finishAll();
  EXPECT_NE(interface->getStatus().find("Clip saved"), std::string::npos) << interface->getStatus();
  EXPECT_EQ(access((home + "/clip.wav").c_str(), F_OK), 0);
}

// The server comes back while the rescue question is open (its loop runs the interface's
// timers): Vesko reconnects at once, takes the question down unanswered, says so, and the
// loop plays again.
TEST_F(ServerLossTest, AServerBackTakesTheOpenQuestionDown)
{
  send(EventGridEvent(3, 2, true));
  for (int i = 0; i < 400 && !clip(3, 2)->isPlaying(); i++)
    cycle();
  ASSERT_TRUE(clip(3, 2)->isPlaying());
  killServer();
  int asked = 0;
  bool dismissed = false;
  dialog::dismissAnswerer = [&] { dismissed = true; };
  dialog::choiceAnswerer = [&](const char*, const char*, const char*, const char*) {
    asked++;
    for (int tick = 0; tick < 30 && !dismissed; tick++) // the question's own loop
      interface->watchServer();
    return 0; // as its window closing would answer
  };
  testing::internal::CaptureStdout();
  interface->watchServer();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(asked, 1) << out;
  EXPECT_TRUE(dismissed) << out;
  EXPECT_FALSE(jack->serverGone());
  EXPECT_EQ(out.find("were not saved"), std::string::npos) << out;
  EXPECT_NE(interface->getStatus().find("server is back"), std::string::npos) << interface->getStatus();
  float loudest = 0.f;
  for (int i = 0; i < 400; i++) {
    cycle();
    loudest = std::max(loudest, fakejack::audio("master_left")[0]);
  }
  EXPECT_GT(loudest, 0.f) << "the loop plays again";
}

// A session save cut off by a server loss is over for the interface, and for the engine
// too: once reconnected, the engine must not finish it later (the interface would write a
// session nobody asks for any more, and a session manager would hear twice), nor refuse the
// next Save because of it.
TEST_F(ServerLossTest, ASessionSaveCutOffByAServerLossIsOverForTheEngineToo)
{
  const std::string projects = interface->getProjectsDir();
  dialog::inputAnswerer = [](const char*, const char*) { return "first"; };
  interface->saveSession();
  ASSERT_TRUE(interface->isSaving());
  cycle(); // the engine lends the clip's buffer to the interface
  loseServer();
  ASSERT_FALSE(interface->isSaving());
  ASSERT_TRUE(interface->reconnect(true));
  settle();
  EXPECT_FALSE(exists(projects + "/first.vesko/session.vesko")) << "nobody asked for it any more";
  EXPECT_EQ(interface->getStatus().find("Session saved"), std::string::npos) << interface->getStatus();

  dialog::inputAnswerer = [](const char*, const char*) { return "second"; };
  interface->saveSession();
  settle();
  EXPECT_FALSE(interface->isSaving());
  EXPECT_EQ(interface->getStatus(), "Session saved: second");
  EXPECT_TRUE(exists(projects + "/second.vesko/session.vesko"));
  EXPECT_TRUE(exists(projects + "/second.vesko/audio/t_3_s_2.wav"));
}

// The answer of a clip save from before a server loss comes in after the reconnect, while
// a second clip save waits for its own: it must not end that wait. Both files are written,
// each where the performer chose.
TEST_F(ServerLossTest, ALateClipSaveAnswerLeavesTheNextWaitAlone)
{
  auto* ab = new AudioBuffer(4800);
  ab->setLengthFrames(4800);
  ab->setBeats(1);
  send(EventLooperLoad(4, 4, ab));
  cycle();
  handleGuiEvents();
  interface->requestSaveBuffer(3, 2, home + "/one.wav");
  cycle(); // the engine has taken it and asks for a buffer to copy into
  loseServer();
  ASSERT_FALSE(interface->diskBusy());
  ASSERT_TRUE(interface->reconnect(true));

  interface->requestSaveBuffer(4, 4, home + "/two.wav");
  cycle(); // the first copy is made and answered; the second asks for its buffer
  handleGuiEvents();
  interface->getDiskWorker()->finishAll();
  EXPECT_TRUE(exists(home + "/one.wav"));
  EXPECT_TRUE(interface->diskBusy()) << "the second clip is still on its way";
  EXPECT_TRUE(interface->refuseWhileBusy("Save Session"));
  settle();
  EXPECT_FALSE(interface->diskBusy());
  EXPECT_TRUE(exists(home + "/two.wav"));
  EXPECT_EQ(interface->getStatus(), "Clip saved: " + home + "/two.wav");
}

// A session manager's save that comes while other disk work runs waits for it, whatever
// that work is, and then saves: the manager must always hear back.
TEST_F(ServerLossTest, AManagersSaveWaitingForDiskWorkRunsOnceItIsDone)
{
  interface->getDiskWriter()->initialize(home, "managed");
  const std::string session = home + "/managed.vesko/session.vesko";
  struct Case {
    const char* work;
    std::function<void()> start;
  } cases[] = {
    {"a sample load",
     [&] {
       dialog::fileAnswerer = [&](dialog::FileMode, const char*) { return home + "/none.wav"; };
       interface->selectLoadSample(0, 0);
     }},
    {"a clip saved alone", [&] { interface->requestSaveBuffer(3, 2, home + "/clip.wav"); }},
  };
  interface->getDiskWorker()->startThread();
  for (const Case& c : cases) {
    unlink(session.c_str());
    c.start();
    ASSERT_TRUE(interface->diskBusy()) << c.work;
    interface->saveAfterLoad(); // what the manager's save does while disk work runs
    settle();
    EXPECT_FALSE(interface->isSaving()) << c.work;
    EXPECT_TRUE(exists(session)) << c.work << ": " << interface->getStatus();
  }
}
