// The session save over all 80 clips, through the engine's queue and dispatch, with the
// test in the interface's seat.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.hxx"
#include "guiside.hxx"
#include "looper.hxx"
#include "gridstate.hxx"
#include "looperclip.hxx"
#include "statemanager.hxx"
#include "stately.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

class SaveTest : public EngineTest
{
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    discardGui();
  }
  void load(int t, int s, int frames)
  {
    auto* ab = new AudioBuffer(frames);
    for (int i = 0; i < frames; i++)
      ab->getLeft()[i] = ab->getRight()[i] = (float)(t * 1000 + s * 100 + i % 100);
    ab->setBeats(8);
    ab->setLengthFrames(frames);
    send(EventLooperLoad(t, s, ab));
  }
  void cycle()
  {
    fakejack::cycle();
    gui.drain();
  }
  GuiSide gui;
};
} // namespace

TEST_F(SaveTest, AllEmptyClipsAnswerAtOnce)
{
  send(EventStateSave());
  fakejack::cycle();
  EXPECT_EQ(jack->getStateManager()->count(), 80);
  EXPECT_EQ(jack->getStateManager()->getSaveSuccess(), 0);
  EXPECT_EQ(jack->getStateManager()->getSaveErrors(), 0);
  gui.drain();
  EXPECT_EQ(gui.finishes, 1) << "finished within the dispatch that started it";
  EXPECT_TRUE(gui.saveRequests.empty());
  EXPECT_FALSE(jack->getStateManager()->saving());
}

TEST_F(SaveTest, ThreeClipsWithAudioFinishAfterTheirThirdBuffer)
{
  load(0, 0, 5000);
  load(3, 9, 70000);
  load(7, 4, 1);
  cycle();
  send(EventStateSave());
  fakejack::cycle();
  EXPECT_EQ(jack->getStateManager()->getSaveSuccess(), 77) << "the empty ones answered at once";
  EXPECT_EQ(jack->getStateManager()->getSaveErrors(), 0);
  for (int i = 0; i < 20 && gui.finishes == 0; i++)
    cycle();
  ASSERT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.clipsNotSaved, 0);
  ASSERT_EQ(gui.saved.size(), 3u);
  // The finish comes after the last saved buffer, and no failure is reported.
  std::vector<int> order;
  for (int type : gui.types)
    if (type == EVENT_STATE_SAVE_BUFFER || type == EVENT_STATE_SAVE_FINISH)
      order.push_back(type);
  EXPECT_EQ(order, (std::vector<int>{EVENT_STATE_SAVE_BUFFER, EVENT_STATE_SAVE_BUFFER,
                                     EVENT_STATE_SAVE_BUFFER, EVENT_STATE_SAVE_FINISH}));
  for (const std::string& p : gui.prints)
    EXPECT_EQ(p.find("Saved with"), std::string::npos);
  EXPECT_EQ(jack->getStateManager()->getSaveSuccess(), 0);
  EXPECT_EQ(jack->getStateManager()->getSaveErrors(), 0);
  for (const GuiSide::Saved& s : gui.saved) {
    EXPECT_EQ((int)s.left.size(), s.lengthFrames);
    EXPECT_EQ(s.beats, 8);
    EXPECT_EQ(s.left.back(), (float)(s.track * 1000 + s.scene * 100 + (s.lengthFrames - 1) % 100));
  }
}

// One clip's save fails: a take begins on it while its buffer is lent, before a buffer of
// its own could arrive (the interface answers nothing here), so the file may hold part of
// the take. The interface is told, and the next save starts from zero.
TEST_F(SaveTest, OneFailureIsCountedAndReportedAndTheCountsStartAgain)
{
  load(1, 1, 3000);
  load(2, 2, 3000);
  cycle();
  gui.holdLent = true;
  gui.answerRecordRequests = false;
  send(EventStateSave());
  send(EventTrackRecordArm(2, 1.f));
  send(EventGridEvent(2, 2, true));
  LooperClip* taken = jack->getLooper(2)->getClip(2);
  for (int i = 0; i < 2000 && !taken->isRecording(); i++)
    cycle();
  cycle();
  ASSERT_EQ(gui.lent.size(), 2u);
  gui.giveBackLent();
  for (int i = 0; i < 10 && gui.finishes == 0; i++)
    cycle();
  ASSERT_EQ(gui.finishes, 1);
  EXPECT_TRUE(gui.printed("LC:: 2, 2: recorded over while it was being saved"));
  EXPECT_TRUE(gui.printed("Saved with 1 clips !saved due to errors"));
  EXPECT_EQ(gui.clipsNotSaved, 1) << "the interface is told, so it keeps the last good session";
  EXPECT_EQ(jack->getStateManager()->getSaveSuccess(), 0);
  EXPECT_EQ(jack->getStateManager()->getSaveErrors(), 0);

  // The next save starts from zero (the clip still recording counts as saved).
  gui.clear();
  send(EventStateSave());
  for (int i = 0; i < 10 && gui.finishes == 0; i++)
    cycle();
  EXPECT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.clipsNotSaved, 0);
  EXPECT_EQ(gui.saved.size(), 1u);
}

// A session save copies nothing: each clip's own buffer is lent, whatever its length, and
// the save ends as soon as the interface has handed them back.
TEST_F(SaveTest, LongClipsAreLentNotCopied)
{
  for (int t = 0; t < 4; t++)
    load(t, 0, 200000);
  cycle();
  send(EventStateSave());
  int periods = 0;
  for (; periods < 1000 && gui.finishes == 0; periods++)
    cycle();
  ASSERT_EQ(gui.finishes, 1);
  EXPECT_LE(periods, 3);
  ASSERT_EQ(gui.saved.size(), 4u);
  for (const GuiSide::Saved& s : gui.saved) {
    EXPECT_TRUE(s.keepBuffer);
    EXPECT_EQ(s.lengthFrames, 200000);
    EXPECT_EQ(s.left.size(), 200000u);
  }
  EXPECT_TRUE(gui.saveRequests.empty());
  EXPECT_TRUE(gui.freed.size() <= 4u) << "only what the loads replaced";
}

// A clip that is recording when the save starts counts as saved and is not written.
TEST_F(SaveTest, ARecordingClipIsCountedButNotWritten)
{
  load(0, 0, 3000);
  send(EventGridEvent(5, 5, true));
  cycle(); // the first bar line: 5, 5 records
  ASSERT_TRUE(jack->getLooper(5)->getClip(5)->isRecording());
  send(EventStateSave());
  for (int i = 0; i < 10 && gui.finishes == 0; i++)
    cycle();
  EXPECT_EQ(gui.finishes, 1);
  ASSERT_EQ(gui.saved.size(), 1u);
  EXPECT_EQ(gui.saved[0].track, 0);
}

// The save buffers of clips outside the grid can only come from a broken peer; they go
// back instead of being written anywhere.
TEST_F(SaveTest, BuffersForClipsOutsideTheGridGoBack)
{
  auto* a = new AudioBuffer(10);
  auto* b = new AudioBuffer(10);
  send(EventRequestSaveBuffer(8, 0, 10, a));
  send(EventLooperClipRequestBuffer(0, -1, 0, b));
  cycle();
  EXPECT_TRUE(gui.wasFreed(a));
  EXPECT_TRUE(gui.wasFreed(b));
}

namespace
{
// What a busy interface thread leaves behind: a queue with no room left.
void fillQueueToInterface()
{
  rtcheck::ProcessScope rt;
  EventGuiPrint filler("level reports and the like");
  while (tryHandToGuiRT(&filler)) {
  }
  EventTimeBPM small(120.f); // and the last few bytes
  while (tryHandToGuiRT(&small)) {
  }
}
} // namespace

// The save's records wait for room while the interface is busy, instead of being dropped
// with the level reports: every clip still arrives, and the finish still comes last.
TEST_F(SaveTest, AFullQueueDelaysTheSaveButLosesNothing)
{
  load(0, 1, 40000);
  load(4, 2, 40000);
  load(7, 9, 40000);
  cycle();
  fillQueueToInterface();
  gui.holdLent = true;
  send(EventStateSave());
  fakejack::cycles(20); // the lends find no room
  for (int i = 0; i < 20 && gui.saved.size() < 3; i++)
    cycle();
  ASSERT_EQ(gui.saved.size(), 3u);
  fillQueueToInterface(); // busy again while the lent buffers come back
  gui.giveBackLent();
  fakejack::cycles(20);
  EXPECT_TRUE(jack->getStateManager()->saving());
  for (int i = 0; i < 20 && gui.finishes == 0; i++)
    cycle();
  EXPECT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.saved.size(), 3u);
  EXPECT_EQ(gui.count(EVENT_STATE_SAVE_BUFFER), 3);
  EXPECT_FALSE(jack->getStateManager()->saving());
}

// A recording's request for a larger buffer waits for room too: it is not marked as asked
// until it is really on its way.
TEST_F(SaveTest, ABufferRequestWaitsForRoom)
{
  cycle(); // past the first bar line
  send(EventGridEvent(1, 1, true));
  fillQueueToInterface();
  fakejack::cycles(5);
  LooperClip* clip = jack->getLooper(1)->getClip(1);
  EXPECT_FALSE(clip->bufferRequested());
  cycle(); // drained: room again
  cycle();
  EXPECT_TRUE(clip->bufferRequested() || clip->getBufferLength() > 4410);
  cycle();
  EXPECT_EQ(gui.recordRequests.front(), 48510u);
}

// Saving one clip to a file: a copy of what the clip holds when asked, whatever happens
// to it meanwhile. Here the track is armed and the clip pressed in the same period, two
// periods before a bar line: the new take starts while the copy is still being made, and
// the file must still get the old audio (the clip's own buffer, lent instead, would be
// written over). A clip recording, queued to record or outside the grid is not saved.
TEST_F(SaveTest, AClipSavedAloneHoldsWhatItHeldWhenAsked)
{
  const int frames = 48000 * 20; // copied over several periods
  load(2, 6, frames);
  // A take on another track shows where the bar lines fall.
  send(EventGridEvent(0, 0, true));
  int sinceBar = 0;
  for (int i = 0; i < 2000 && jack->getLooper(0)->getClip(0)->getState() != STATE_RECORDING; i++)
    cycle();
  const int barPeriods = 96000 / 256; // 120 BPM, 4 beats
  for (; sinceBar < barPeriods - 2; sinceBar++)
    cycle();

  float* inL = fakejack::audio("master_in_left");
  float* inR = fakejack::audio("master_in_right");
  send(EventStateSaveBuffer(2, 6, nullptr, false));
  send(EventTrackRecordArm(2, 1.f));
  send(EventGridEvent(2, 6, true));
  LooperClip* clip = jack->getLooper(2)->getClip(6);
  bool tookOver = false;
  for (int i = 0; i < 40 && gui.saved.empty(); i++) {
    std::fill(inL, inL + 256, -0.25f);
    std::fill(inR, inR + 256, -0.25f);
    cycle();
    tookOver = tookOver || (clip->isRecording() && clip->saveUnderWay());
  }
  EXPECT_TRUE(tookOver) << "the take began before the copy was done";
  EXPECT_GT(clip->getRecordedLength(), 0);
  EXPECT_EQ(clip->buffer()->getLeft()[0], -0.25f) << "the take is in the clip";
  ASSERT_EQ(gui.saved.size(), 1u);
  const GuiSide::Saved& saved = gui.saved[0];
  EXPECT_FALSE(saved.keepBuffer) << "a copy, the interface's to free";
  ASSERT_EQ(saved.left.size(), (size_t)frames);
  for (int i = 0; i < frames; i++)
    ASSERT_EQ(saved.left[i], (float)(2 * 1000 + 6 * 100 + i % 100)) << i;
  EXPECT_EQ(saved.beats, 8);
  EXPECT_EQ(gui.finishes, 0) << "no session save was involved";
  EXPECT_FALSE(jack->getStateManager()->saving());

  send(EventStateSaveBuffer(2, 6, nullptr, false)); // recording: not saved
  send(EventTrackRecordArm(3, 1.f));
  send(EventGridEvent(3, 3, true));
  send(EventStateSaveBuffer(3, 3, nullptr, false)); // queued to record: not saved
  send(EventStateSaveBuffer(9, 6, nullptr, false)); // no such clip
  cycle();
  EXPECT_EQ(gui.saved.size(), 1u);
  EXPECT_EQ(gui.notSaved, 2);
  EXPECT_TRUE(gui.printed("Clip 2, 6 busy recording: not saved"));
}

// A clip saved alone carries its file's path to the engine, which gives it back with its
// answer, saved or not, so that the interface can free it and say where the clip went.
TEST_F(SaveTest, AClipSavedAloneGetsItsPathBackWhetherSavedOrNot)
{
  load(2, 6, 4800);
  std::string saved = "saved.wav", empty = "empty.wav", outside = "outside.wav";
  send(EventStateSaveBuffer(2, 6, nullptr, false, -1, 0, &saved));
  send(EventStateSaveBuffer(4, 4, nullptr, false, -1, 0, &empty));
  send(EventStateSaveBuffer(9, 6, nullptr, false, -1, 0, &outside)); // no such clip
  for (int i = 0; i < 40 && gui.pathsBack.size() < 3; i++)
    cycle();
  EXPECT_EQ(gui.pathsBack, (std::map<std::string*, bool>{{&saved, true}, {&empty, false}, {&outside, false}}));
  ASSERT_EQ(gui.saved.size(), 1u);
  EXPECT_EQ(gui.saved[0].track, 2);
}

// The interface waits for the answer to a clip saved alone (its Save, Load and sample loads
// are refused until then), so the answer must come through even when the queue toward the
// interface has been full long enough to fill the list of waiting hand-overs, and for more
// requests than the engine keeps answers for at once: saved, refused or for no clip, every
// path comes back once the interface reads again.
TEST_F(SaveTest, EveryClipSavedAloneIsAnsweredAfterALongFullQueue)
{
  load(2, 6, 4800);
  cycle();
  fillQueueToInterface();
  std::vector<AudioBuffer*> handedOver;
  for (int i = 0; i < 70; i++) // the list's 64, and some lost
    handedOver.push_back(new AudioBuffer(16));
  {
    rtcheck::ProcessScope rt;
    for (AudioBuffer* ab : handedOver) {
      EventDeallocateBuffer back(ab);
      handOverToGuiRT(&back);
    }
  }
  // The loaded clip first, then empty clips and clips outside the grid.
  std::vector<std::unique_ptr<std::string>> paths;
  for (int i = 0; i < 12; i++) {
    paths.emplace_back(new std::string("clip" + std::to_string(i) + ".wav"));
    const int track = i == 0 ? 2 : i % 2 ? 4 : 9;
    send(EventStateSaveBuffer(track, i == 0 ? 6 : i % 8, nullptr, false, -1, 0, paths.back().get()));
  }
  send(EventGridEvent(5, 5, true)); // behind them: it waits, and is not lost either
  fakejack::cycles(50);
  for (int i = 0; i < 40 && gui.pathsBack.size() < paths.size(); i++)
    cycle();
  std::map<std::string*, bool> want;
  for (int i = 0; i < 12; i++)
    want[paths[i].get()] = i == 0;
  EXPECT_EQ(gui.pathsBack, want);
  ASSERT_EQ(gui.saved.size(), 1u);
  EXPECT_EQ(gui.saved[0].left.size(), 4800u);
  EXPECT_NE(jack->getLooper(5)->getClip(5)->getState(), STATE_EMPTY) << "the press behind them was taken";
  for (size_t i = 0; i < 64; i++)
    EXPECT_TRUE(gui.wasFreed(handedOver[i])) << i;
  for (size_t i = 64; i < handedOver.size(); i++)
    delete handedOver[i];
}

// A session save cut off by a server loss is given up by the interface, which hands back
// what it was lent. Once its client is made again the engine drops that save before it
// reads anything, whether a clip's buffer was with the interface or still waiting for room
// to be lent: nothing of it is answered any more, and the next save is taken (not refused)
// and answered by its own id.
TEST_F(SaveTest, ASaveCutOffByAServerLossIsDroppedOnceReconnected)
{
  load(2, 6, 4800);
  cycle();
  struct Case {
    const char* clipPart;
    bool queueFull;
  } cases[] = {{"lent to the interface", false}, {"waiting for room to be lent", true}};
  uint32_t id = 0;
  for (const Case& c : cases) {
    gui.clear();
    gui.holdLent = true;
    if (c.queueFull)
      fillQueueToInterface();
    send(EventStateSave(++id));
    fakejack::cycle();
    fakejack::shutdownServer("killed by the test");
    fakejack::cycle();
    ASSERT_TRUE(jack->processStopped());
    gui.drain();
    gui.giveBackLent();
    ASSERT_TRUE(jack->reconnect()) << c.clipPart;
    gui.holdLent = false;
    send(EventStateSave(++id));
    for (int i = 0; i < 10; i++)
      cycle();
    EXPECT_EQ(gui.finishIds, std::vector<int64_t>{(int64_t)id}) << c.clipPart;
    ASSERT_FALSE(gui.saved.empty()) << c.clipPart;
    EXPECT_EQ(gui.saved.back().saveId, id) << c.clipPart;
    EXPECT_FALSE(gui.printed("Save refused: the last save is not done yet")) << c.clipPart;
    EXPECT_FALSE(jack->getStateManager()->saving()) << c.clipPart;
    EXPECT_FALSE(jack->getLooper(2)->getClip(6)->saveUnderWay()) << c.clipPart;
  }
}
