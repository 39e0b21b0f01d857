#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "captureblock.hxx"
#include "engine_fixture.hxx"
#include "enginerequests.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "gridstate.hxx"
#include "layermemory.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "capturering.hxx"
#include "timemanager.hxx"

// The fixture itself must see what it is meant to catch, or every 0 it reads means nothing.
TEST(RealtimeFixture, CountsAllocationsFreesAndLocksInsideTheProcessScope)
{
  if (!rtcheck::counting())
    GTEST_SKIP() << "the sanitizers own the allocator in this build";
  rtcheck::reset();
  void* outside = malloc(16);
  free(outside);
  EXPECT_EQ(rtcheck::allocations(), 0);
  {
    rtcheck::ProcessScope rt;
    void* p = malloc(32);
    int* q = new int(3);
    // Keep the compiler from eliding the pairs.
    asm volatile("" : : "g"(p), "g"(q) : "memory");
    delete q;
    free(p);
    std::mutex m;
    m.lock();
    m.unlock();
  }
  EXPECT_EQ(rtcheck::allocations(), 2);
  EXPECT_EQ(rtcheck::frees(), 2);
  EXPECT_EQ(rtcheck::locks(), 1);
  rtcheck::reset();
}

// Thousands of periods with records flowing both ways: the interface writes mixer records
// every period and drains what the engine sends; the fixture's TearDown checks the counts.
TEST_F(EngineTest, ThousandsOfCyclesWithEventsBothWays)
{
  for (int c = 0; c < 5000; c++) {
    EventMasterVol vol((c % 100) / 100.f);
    writeToDspRingbuffer(&vol);
    EventMasterInputTo to(c % 3, 0.5f);
    writeToDspRingbuffer(&to);
    EventMasterInputToActive on(c % 4, c & 1);
    writeToDspRingbuffer(&on);
    EventControllerBindingEnable learn(0, (c / 10) % 2);
    writeToDspRingbuffer(&learn);
    fakejack::cycle();
    handleGuiEvents();
  }
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u);
}

namespace
{
// A performer's evening through the interface's own requests and drain: the input a ramp
// (right: its negative), the interface's part played between periods.
class EngineEvening : public EngineTest
{
protected:
  void period()
  {
    const int n = fakejack::bufferSize();
    float* l = fakejack::audio("master_in_left");
    float* r = fakejack::audio("master_in_right");
    for (int i = 0; i < n; i++) {
      l[i] = 0.001f * (float)((frame + i) % 997);
      r[i] = -l[i];
    }
    fakejack::cycle();
    frame += n;
    handleGuiEvents();
  }
  void periods(int n)
  {
    for (int k = 0; k < n; k++)
      period();
  }
  static LooperClip* clip(int t, int s) { return jack->getLooper(t)->getClip(s); }
  // Periods until clip (t, s) shows `state`, three bars of barPeriods at most.
  bool until(int t, int s, int state)
  {
    for (int k = 0; k < 3 * barPeriods && clip(t, s)->getState() != state; k++)
      period();
    return clip(t, s)->getState() == state;
  }

  int64_t frame = 0;
  int barPeriods = 375; // at 120 BPM
};
} // namespace

// A performer's evening on three clips, every gesture through the interface's own requests
// and every answer (take buffers, overdub copies, frees) from the interface's own drain:
// fixed-length takes of one and two bars and a free one, undo to empty and redo, overdubs
// on two clips at once, an undo in the middle of an overdub, undo and redo while a clip
// plays, a take over a layered loop, an undo budget cut so small that layers are dropped, a
// clear and a session reset. At 120 BPM a bar is 375 periods; the whole runs about 6000.
// Each step is checked to have happened, so a scenario that quietly did nothing fails.
TEST_F(EngineEvening, ThousandsOfCyclesOfTakesOverdubsUndoRedoClearAndReset)
{
  // Takes that end by themselves: one bar on (0, 0), two bars on (1, 0); then a free one.
  EngineRequests::recordBars(1);
  EngineRequests::pressClip(0, 0);
  ASSERT_TRUE(until(0, 0, STATE_RECORDING));
  ASSERT_TRUE(until(0, 0, STATE_PLAYING)) << "a one-bar take ends by itself";
  EngineRequests::recordBars(2);
  EngineRequests::pressClip(1, 0);
  ASSERT_TRUE(until(1, 0, STATE_RECORDING));
  periods(375);
  ASSERT_TRUE(clip(1, 0)->isRecording()) << "one bar of two";
  ASSERT_TRUE(until(1, 0, STATE_PLAYING)) << "a two-bar take ends by itself";
  EngineRequests::recordBars(0);
  EngineRequests::pressClip(2, 0);
  ASSERT_TRUE(until(2, 0, STATE_RECORDING));
  periods(200);
  EngineRequests::pressClip(2, 0);
  ASSERT_TRUE(until(2, 0, STATE_PLAYING));

  // Undo of the only take empties the clip, at once; redo brings it back, stopped.
  EngineRequests::undoClip(2, 0);
  period();
  ASSERT_EQ(clip(2, 0)->getState(), STATE_EMPTY);
  EngineRequests::redoClip(2, 0);
  period();
  ASSERT_EQ(clip(2, 0)->getState(), STATE_STOPPED);
  EngineRequests::pressClip(2, 0);
  ASSERT_TRUE(until(2, 0, STATE_PLAYING));

  // Overdubs, a pass each, on two clips at once, at a tempo that plays the loops faster than
  // they were taken; the last one on (1, 0) undone half way.
  EngineRequests::tempo(150.f);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    EngineRequests::overdubClip(0, 0);
    EngineRequests::overdubClip(1, 0);
    ASSERT_TRUE(until(0, 0, STATE_OVERDUBBING));
    ASSERT_TRUE(until(1, 0, STATE_OVERDUBBING));
    if (round == 2) {
      EngineRequests::undoClip(1, 0);
      period();
      ASSERT_EQ(clip(1, 0)->getState(), STATE_PLAYING);
    } else {
      EngineRequests::overdubClip(1, 0);
    }
    EngineRequests::overdubClip(0, 0);
    ASSERT_TRUE(until(0, 0, STATE_PLAYING));
    ASSERT_TRUE(until(1, 0, STATE_PLAYING));
  }
  ASSERT_EQ(clip(0, 0)->undoDepth(), 4) << "the empty clip, the take and two overdubs below the third";
  ASSERT_NE(jack->getTimeManager()->getFpb(), 24000.0);

  // Undo and redo while it plays, then a take over the layered loop (record armed), which
  // drops the layer left to redo.
  EngineRequests::undoClip(0, 0);
  period();
  EngineRequests::undoClip(0, 0);
  period();
  EngineRequests::redoClip(0, 0);
  period();
  ASSERT_EQ(clip(0, 0)->redoDepth(), 1);
  EngineRequests::trackRecordArm(0, true);
  EngineRequests::recordBars(1);
  EngineRequests::pressClip(0, 0);
  ASSERT_TRUE(until(0, 0, STATE_RECORDING));
  ASSERT_TRUE(until(0, 0, STATE_PLAYING));
  EXPECT_EQ(clip(0, 0)->redoDepth(), 0);

  // A budget smaller than one layer: the oldest layers go, a few a period.
  LayerMemory* memory = jack->getLayerMemory();
  const int64_t before = memory->held();
  const int64_t budget = int64_t(1) << 19;
  EngineRequests::undoMemory(budget);
  periods(50);
  ASSERT_EQ(memory->limit(), budget);
  EXPECT_LT(memory->held(), before);
  EXPECT_LE(memory->held(), budget);

  // A clear frees one clip's layers, a session reset everyone's.
  EngineRequests::clearClip(1, 0);
  period();
  ASSERT_EQ(clip(1, 0)->getState(), STATE_EMPTY);
  EXPECT_EQ(clip(1, 0)->undoDepth() + clip(1, 0)->redoDepth(), 0);
  EngineRequests::resetSession();
  periods(100);
  for (int t = 0; t < 3; t++) {
    EXPECT_EQ(clip(t, 0)->getState(), STATE_EMPTY) << t;
    EXPECT_EQ(clip(t, 0)->undoDepth() + clip(t, 0)->redoDepth(), 0) << t;
  }
  EXPECT_EQ(memory->held(), 0);
  EXPECT_EQ(memory->waitingFrees(), 0) << "every dropped layer went back to be freed";
  EXPECT_GT(frame, 5000 * 256);

  // The engine goes on to the next test as this one found it.
  EngineRequests::recordBars(0);
  EngineRequests::trackRecordArm(0, false);
  EngineRequests::undoMemory(LayerMemory::DEFAULT_LIMIT);
  EngineRequests::tempo(120.f);
  periods(400); // the tempo changes at a bar line
  EXPECT_EQ(jack->getTimeManager()->getFpb(), 24000.0);
}

// The input's round trip and what leans on the capture ring, all through the interface's
// own requests and drain: takes and overdubs read a lead of 2000 frames later in the input,
// captures of the last bars, record, play, stop and scene launches 60 ms after their bar
// line, and a tempo change whose larger ring block is made and handed over as the interface
// does, the old one coming back to be freed; then a capture across it. Each step is checked
// to have happened.
TEST_F(EngineEvening, ThousandsOfCyclesOfAlignedTakesCapturesLatePressesAndRingRemakes)
{
  TimeManager* time = jack->getTimeManager();
  barPeriods = 500; // the tempo goes down to 90 BPM
  // Periods until the next one starts 2816 frames (59 ms) past a bar line.
  auto lateAfterBar = [&] {
    const int n = fakejack::bufferSize();
    for (int k = 0; k < 2 * 500; k++) {
      if (time->lateBy() == 11 * n)
        return true;
      period();
    }
    return false;
  };

  EngineRequests::latencySettings(2000, 100);
  periods(6 * 375); // six bars of input in the ring
  ASSERT_EQ(jack->getLatency()->lead, 2000);

  // A capture of the last two bars on (3, 0), playing from the next bar line.
  EngineRequests::captureBars(2);
  EngineRequests::captureClip(3, 0);
  ASSERT_TRUE(until(3, 0, STATE_PLAYING));
  EXPECT_EQ(clip(3, 0)->getBeats(), 8);

  // A one-bar take pressed late still starts on the bar line it missed.
  EngineRequests::recordBars(1);
  ASSERT_TRUE(lateAfterBar());
  EngineRequests::pressClip(0, 0);
  period();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_RECORDING) << "a late record press takes its bar line";
  ASSERT_TRUE(until(0, 0, STATE_PLAYING));
  EngineRequests::recordBars(0);

  // An aligned overdub, its last lead frames after its end bar line.
  EngineRequests::overdubClip(0, 0);
  ASSERT_TRUE(until(0, 0, STATE_OVERDUBBING));
  EngineRequests::overdubClip(0, 0);
  ASSERT_TRUE(until(0, 0, STATE_PLAYING));
  periods(20);
  ASSERT_FALSE(clip(0, 0)->overdubTailOpen());
  EXPECT_EQ(clip(0, 0)->undoDepth(), 2) << "the empty clip and the take below the overdub";

  // Late stop and late play of (0, 0); a late launch of scene 0 starts (0, 0) and (3, 0).
  ASSERT_TRUE(lateAfterBar());
  EngineRequests::pressClip(0, 0);
  period();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_STOPPED) << "a late stop acts at once";
  ASSERT_TRUE(lateAfterBar());
  EngineRequests::pressClip(0, 0);
  period();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING) << "a late play joins in phase at once";
  EngineRequests::pressClip(3, 0);
  ASSERT_TRUE(until(3, 0, STATE_STOPPED));
  ASSERT_TRUE(lateAfterBar());
  EngineRequests::launchScene(0);
  period();
  ASSERT_EQ(clip(3, 0)->getState(), STATE_PLAYING) << "a late launch joins in phase at once";

  // A slower tempo needs a longer ring: made here and handed over as the interface does.
  EngineRequests::tempo(90.f);
  periods(400); // the tempo changes at a bar line
  ASSERT_EQ(time->getFpb(), 32000.0);
  const CaptureBlock* old = jack->getCaptureRing()->current();
  ASSERT_NE(old, nullptr);
  const int64_t frames = CaptureBlock::remakeFor(old->frames, old->rate, 90.0, 48000);
  ASSERT_GT(frames, 0);
  CaptureBlock* block = CaptureBlock::make(frames, 48000);
  ASSERT_NE(block, nullptr);
  EngineRequests::captureRing(block);
  period();
  ASSERT_EQ(jack->getCaptureRing()->current(), block);
  ASSERT_NE(jack->getCaptureRing()->previous(), nullptr) << "the old block still read";
  // A capture of four bars reaching back across the hand-over and the tempo change.
  periods(2 * 500);
  EngineRequests::captureBars(4);
  EngineRequests::captureClip(4, 0);
  ASSERT_TRUE(until(4, 0, STATE_PLAYING));
  EXPECT_EQ(clip(4, 0)->getBeats(), 16);
  // A late take at the new tempo, into the new block only.
  EngineRequests::recordBars(1);
  ASSERT_TRUE(lateAfterBar());
  EngineRequests::pressClip(1, 0);
  period();
  ASSERT_EQ(clip(1, 0)->getState(), STATE_RECORDING);
  ASSERT_TRUE(until(1, 0, STATE_PLAYING));
  EXPECT_GT(frame, 5000 * 256);

  // The engine goes on to the next test as this one found it.
  EngineRequests::recordBars(0);
  EngineRequests::captureBars(4);
  EngineRequests::latencySettings(0, 0);
  EngineRequests::resetSession();
  EngineRequests::tempo(120.f);
  periods(600);
  EXPECT_EQ(time->getFpb(), 24000.0);
  for (int t = 0; t < 5; t++)
    EXPECT_EQ(clip(t, 0)->getState(), STATE_EMPTY) << t;
}
