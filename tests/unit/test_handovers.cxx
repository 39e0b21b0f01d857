// The interface thread's side of the buffer hand-overs, through the real interface
// dispatch: what the engine asks for is made and sent back, what it lets go is freed.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "diskwriter.hxx"
#include "engine_fixture.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "fileutil.hxx"
#include "wavfile.hxx"
#include "gui.hxx"

namespace
{
template <class E> E readFromDsp()
{
  E ev;
  EXPECT_GE(jack_ringbuffer_read_space(rbToDsp), sizeof(E));
  jack_ringbuffer_read(rbToDsp, reinterpret_cast<char*>(&ev), sizeof(E));
  return ev;
}

// Records toward the interface as the engine writes them.
template <class E> void fromEngine(E ev)
{
  rtcheck::ProcessScope rt;
  writeAsEngine(&ev);
}

// Bytes the allocator has handed out and not had back: a buffer of many frames shows up
// here when it is freed.
size_t bytesInUse()
{
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

const int64_t BIG = 1 << 20; // frames; 8 MB a buffer

// A buffer of BIG frames counting up from `base` (left) and down (right).
AudioBuffer* ramp(float base)
{
  auto* ab = new AudioBuffer(BIG);
  for (int64_t i = 0; i < BIG; i++) {
    ab->getLeft()[i] = base + (float)(i % 1000);
    ab->getRight()[i] = -(base + (float)(i % 1000));
  }
  ab->setLengthFrames(BIG);
  ab->setBeats(8);
  return ab;
}
} // namespace

// No engine cycles here: the records are read straight off the engine's queue.
class HandOverTest : public EngineTest
{
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    handleGuiEvents();
    jack_ringbuffer_reset(rbToDsp);
  }
};

TEST_F(HandOverTest, RequestedBuffersAreMadeAndSentBack)
{
  fromEngine(EventLooperClipRequestBuffer(3, 7, 48510, nullptr));
  fromEngine(EventRequestSaveBuffer(5, 1, 1234, nullptr));
  handleGuiEvents();

  auto grown = readFromDsp<EventLooperClipRequestBuffer>();
  EXPECT_EQ(grown.type(), EVENT_LOOPER_CLIP_REQUEST_BUFFER);
  EXPECT_EQ(grown.track, 3);
  EXPECT_EQ(grown.scene, 7);
  EXPECT_EQ(grown.numElements, 0u);
  ASSERT_NE(grown.ab, nullptr);
  EXPECT_EQ(grown.ab->getSize(), 48510);

  auto save = readFromDsp<EventRequestSaveBuffer>();
  EXPECT_EQ(save.type(), EVENT_REQUEST_SAVE_BUFFER);
  EXPECT_EQ(save.track, 5);
  EXPECT_EQ(save.scene, 1);
  ASSERT_NE(save.ab, nullptr);
  EXPECT_EQ(save.ab->getSize(), 1234);

  // Handed back by the engine, they are freed by the interface (the sanitizer build sees
  // a leak or a double free here).
  fromEngine(EventDeallocateBuffer(grown.ab));
  fromEngine(EventDeallocateBuffer(save.ab));
  fromEngine(EventDeallocateBuffer(nullptr));
  handleGuiEvents();
  EXPECT_EQ(jack_ringbuffer_read_space(rbToGui), 0u);
}

// A request no memory can satisfy: the interface says so and stays up. A save gets a null
// answer, so the clip can report its failure and the save still completes.
TEST_F(HandOverTest, ARequestBeyondMemoryIsAnsweredWithoutABuffer)
{
  const uint64_t absurd = (uint64_t)1 << 62;
  fromEngine(EventLooperClipRequestBuffer(0, 0, absurd, nullptr));
  fromEngine(EventRequestSaveBuffer(0, 0, absurd, nullptr));
  testing::internal::CaptureStdout();
  handleGuiEvents();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("No memory for an audio buffer"), std::string::npos) << out;

  auto save = readFromDsp<EventRequestSaveBuffer>();
  EXPECT_EQ(save.type(), EVENT_REQUEST_SAVE_BUFFER);
  EXPECT_EQ(save.ab, nullptr);
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << "no answer to the recording request";
}

// An overdub's copy of a clip's layer: the first `frames` frames of the lent layer, one
// copy a drain (a long loop's copy holds the drain up), the lent layer never freed or
// changed here; a copy beyond memory is answered without a buffer, so the overdub gives up.
TEST_F(HandOverTest, LayerCopiesAreMadeOneADrainAndSentBack)
{
  std::unique_ptr<AudioBuffer> a(ramp(10.f)), b(ramp(-300.f));
  const int64_t frames = BIG - 4097;
  fromEngine(EventLooperLayerBuffer(2, 6, a.get(), nullptr, frames, 41));
  fromEngine(EventLooperLayerBuffer(7, 0, b.get(), nullptr, BIG, 9));
  fromEngine(EventLooperLayerBuffer(1, 1, b.get(), nullptr, (int64_t)1 << 62, 3));

  struct Want
  {
    int track, scene;
    AudioBuffer* source;
    int64_t frames;
    uint32_t serial;
    bool made;
  };
  const Want wants[] = {
    {2, 6, a.get(), frames, 41, true},
    {7, 0, b.get(), BIG, 9, true},
    {1, 1, b.get(), (int64_t)1 << 62, 3, false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.serial);
    testing::internal::CaptureStdout();
    handleGuiEvents();
    const std::string out = testing::internal::GetCapturedStdout();
    auto got = readFromDsp<EventLooperLayerBuffer>();
    EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << "one copy a drain";
    EXPECT_EQ(got.type(), EVENT_LOOPER_LAYER_BUFFER);
    EXPECT_EQ(got.track, w.track);
    EXPECT_EQ(got.scene, w.scene);
    EXPECT_EQ(got.source, w.source);
    EXPECT_EQ(got.frames, w.frames);
    EXPECT_EQ(got.serial, w.serial);
    std::unique_ptr<AudioBuffer> made(got.made);
    if (!w.made) {
      EXPECT_EQ(made, nullptr);
      EXPECT_NE(out.find("No memory for a copy"), std::string::npos) << out;
      continue;
    }
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made.get(), w.source);
    ASSERT_EQ(made->getSize(), w.frames);
    EXPECT_TRUE(std::equal(made->getLeft().begin(), made->getLeft().end(), w.source->getLeft().begin()));
    EXPECT_TRUE(std::equal(made->getRight().begin(), made->getRight().end(), w.source->getRight().begin()));
  }
  handleGuiEvents();
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << "nothing more was asked";
  EXPECT_EQ(a->getLeft()[BIG - 1], 10.f + (float)((BIG - 1) % 1000)) << "the lent layer is intact";
  EXPECT_EQ(b->getRight()[5], 295.f);
}

// With no interface object (before the window exists, or after it is gone) a session save's
// copy is still the interface's to destroy; a lent clip buffer is still the clip's.
TEST_F(HandOverTest, ASessionCopyIsFreedEvenWithoutAnInterface)
{
  AudioBuffer* lent = ramp(5.f);
  const size_t before = bytesInUse();
  fromEngine(EventStateSaveBuffer(0, 0, ramp(1.f), false));
  fromEngine(EventStateSaveBuffer(0, 1, lent, true, BIG, 8));
  handleGuiEvents();
  auto back = readFromDsp<EventStateSaveBuffer>();
  EXPECT_EQ(back.ab, lent) << "handed back to its clip";
  if (rtcheck::counting()) { // the sanitizer build sees a leak instead
    EXPECT_LE(bytesInUse(), before + 1000000) << "the copy was not freed";
  }
  EXPECT_EQ(lent->getLeft()[BIG - 1], 5.f + (float)((BIG - 1) % 1000)) << "the clip's buffer is intact";
  delete lent;
}

// An unknown record stops the drain there, this time and every later time: what is behind
// it is never taken.
TEST_F(HandOverTest, AnUnknownRecordStopsTheInterfaceDrain)
{
  fromEngine(EventTimeTempoTap());
  fromEngine(EventDeallocateBuffer(nullptr));
  for (int i = 0; i < 2; i++) {
    testing::internal::CaptureStdout();
    handleGuiEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GUI: Unkown message!! Will clog ringbuffer\n");
    EXPECT_EQ(jack_ringbuffer_read_space(rbToGui), EventTimeTempoTap().size() + EventDeallocateBuffer().size());
  }
  jack_ringbuffer_reset(rbToGui);
}

// The interface without a window, under a HOME of its own, writing real files.
class InterfaceSaveTest : public HandOverTest
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/vesko-save-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    interface = std::make_unique<Gui>("vesko", false);
    HandOverTest::SetUp(); // its first drain takes the engine's sample rate
  }
  void TearDown() override
  {
    HandOverTest::TearDown();
    interface.reset();
    std::filesystem::remove_all(home);
  }
  // A session save the interface asks of the engine: the id its answers carry.
  uint32_t startSave()
  {
    interface->startManagedSave();
    const auto asked = readFromDsp<EventStateSave>();
    EXPECT_EQ(asked.type(), EVENT_STATE_SAVE);
    return asked.id;
  }
  std::string home;
  std::unique_ptr<Gui> interface;
};

// Each copy of a session save is written into the session and then freed; the finish
// writes the session file beside them.
TEST_F(InterfaceSaveTest, SessionCopiesAreWrittenThenFreed)
{
  ASSERT_EQ(interface->getDiskWriter()->initialize(home, "live"), 0);
  AudioBuffer* a = ramp(100.f);
  AudioBuffer* b = ramp(2000.f);
  const std::vector<float> wantA(a->getLeft().begin(), a->getLeft().end());
  const std::vector<float> wantB(b->getLeft().begin(), b->getLeft().end());
  const uint32_t id = startSave();
  const size_t before = bytesInUse();
  fromEngine(EventStateSaveBuffer(1, 2, a, false, -1, 0, nullptr, id));
  fromEngine(EventStateSaveBuffer(7, 9, b, false, -1, 0, nullptr, id));
  fromEngine(EventStateSaveFinish(0, id));
  handleGuiEvents();
  if (rtcheck::counting()) {
    EXPECT_LT(bytesInUse() + 2 * 7000000, before) << "both copies freed";
  }

  const std::string dir = home + "/live.vesko";
  EXPECT_EQ(wavChannel(dir + "/audio/t_1_s_2.wav", 0), wantA);
  EXPECT_EQ(wavChannel(dir + "/audio/t_7_s_9.wav", 0), wantB);
  EXPECT_TRUE(std::filesystem::exists(dir + "/session.vesko"));
}

// A clip's own buffer, lent for the session save, is written into the session with the
// frames and beats its record gives (the clip may have changed the buffer's own fields
// meanwhile, as a clear does), then handed back to the engine and never freed here.
TEST_F(InterfaceSaveTest, ALentClipIsWrittenIntoTheSessionAndHandedBack)
{
  ASSERT_EQ(interface->getDiskWriter()->initialize(home, "open"), 0);
  AudioBuffer* own = ramp(7.f);
  const std::vector<float> want(own->getLeft().begin(), own->getLeft().begin() + 1000);
  own->setLengthFrames(0);
  own->setBeats(0);
  const uint32_t id = startSave();
  const size_t before = bytesInUse();
  fromEngine(EventStateSaveBuffer(3, 4, own, true, 1000, 12, nullptr, id));
  handleGuiEvents();
  auto back = readFromDsp<EventStateSaveBuffer>();
  EXPECT_EQ(back.type(), EVENT_STATE_SAVE_BUFFER);
  EXPECT_EQ(back.ab, own);
  EXPECT_TRUE(back.keepBuffer);
  EXPECT_EQ(back.track, 3);
  EXPECT_EQ(back.scene, 4);
  if (rtcheck::counting()) {
    EXPECT_GT(bytesInUse() + 1000000, before) << "the clip's buffer was freed";
  }
  fromEngine(EventStateSaveFinish(0, id));
  handleGuiEvents();
  EXPECT_EQ(wavChannel(home + "/open.vesko/audio/t_3_s_4.wav", 0), want);
  std::string cfg;
  ASSERT_TRUE(fileutil::readFile(home + "/open.vesko/audio/audio.cfg", cfg));
  EXPECT_NE(cfg.find("\"beats\":\t12"), std::string::npos) << cfg;
  delete own;
}

// Hand-overs that find the queue toward the interface full wait in a list of 64 and go out
// first, in order, once there is room. Beyond 64 (a queue full for very long) a hand-over
// is lost: counted on the engine side, reported by the interface.
TEST_F(HandOverTest, HandOversWaitInOrderAndTheOverflowIsReported)
{
  EventTrackSignalLevel level(0, 0.f, 0.f);
  while (jack_ringbuffer_write_space(rbToGui) >= level.size())
    writeAsEngine(&level);
  std::vector<AudioBuffer*> back;
  for (int i = 0; i < 66; i++)
    back.push_back(new AudioBuffer(16));
  {
    rtcheck::ProcessScope rt;
    for (AudioBuffer* ab : back) {
      EventDeallocateBuffer ev(ab);
      handOverToGuiRT(&ev);
    }
  }
  EXPECT_EQ(handOversWaitingForGui(), 64);

  testing::internal::CaptureStdout();
  handleGuiEvents(); // the levels; nothing else was in the queue
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("->GUI ringbuffer full for long: 2 hand-overs lost"), std::string::npos) << out;

  {
    rtcheck::ProcessScope rt;
    retryHandOversToGuiRT(); // as at the start of the next period
  }
  EXPECT_EQ(handOversWaitingForGui(), 0);
  std::vector<AudioBuffer*> arrived;
  drainGui([&](int type, const char* bytes) {
    if (type == EVENT_DEALLOCATE_BUFFER)
      arrived.push_back(reinterpret_cast<const EventDeallocateBuffer*>(bytes)->ab);
  });
  EXPECT_EQ(arrived, std::vector<AudioBuffer*>(back.begin(), back.begin() + 64));
  for (AudioBuffer* ab : back)
    delete ab;
}
