#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "directoutputs_fixture.hxx"
#include "gridstate.hxx"
#include "engine_fixture.hxx"
#include "guiside.hxx"
#include "layermemory.hxx"
#include "layerstack.hxx"
#include "layertakes.hxx"
#include "looperclip.hxx"
#include "statemanager.hxx"

namespace
{
// Buffers whose pointers name the layers; the stack never reads their samples but to count
// their bytes.
struct Named {
  std::vector<std::unique_ptr<AudioBuffer>> bufs;
  Layer layer(uint64_t seq, bool empty = false)
  {
    Layer l;
    l.empty = empty;
    l.seq = seq;
    if (!empty) {
      bufs.push_back(std::make_unique<AudioBuffer>(8));
      l.buf = bufs.back().get();
    }
    return l;
  }
};

std::vector<uint64_t> seqs(const std::vector<Layer>& ls)
{
  std::vector<uint64_t> out;
  for (const Layer& l : ls)
    out.push_back(l.seq);
  return out;
}
} // namespace

// Undo and redo swap the current layer with its neighbours; a push drops every redo entry;
// a full ring drops its oldest, and an empty entry at the bottom goes with the one above it.
TEST(LayerStackTest, SwapsPushesAndDropsInOrder)
{
  Named n;
  LayerStack st;
  std::vector<Layer> dropped;
  auto sink = [&](const Layer& l) { dropped.push_back(l); };

  st.push(n.layer(1, true), sink);
  st.push(n.layer(2), sink);
  Layer current = n.layer(3);
  ASSERT_TRUE(st.undo(current));
  EXPECT_EQ(current.seq, 2u);
  ASSERT_TRUE(st.undo(current));
  EXPECT_TRUE(current.empty);
  EXPECT_FALSE(st.undo(current));
  ASSERT_TRUE(st.redo(current));
  EXPECT_EQ(current.seq, 2u);
  EXPECT_EQ(st.redoCount(), 1);
  EXPECT_EQ(st.bytes(), 8 * 2 * 4) << "only the redo entry's samples; the empty one has none";

  st.push(current, sink);
  EXPECT_EQ(seqs(dropped), std::vector<uint64_t>{3}) << "the redo entry leaves";
  dropped.clear();
  EXPECT_EQ(st.undoCount(), 2);

  // Fill the ring: the empty bottom goes with the layer above it, in one drop.
  for (uint64_t s = 10; st.undoCount() < LayerStack::CAPACITY; s++)
    st.push(n.layer(s), sink);
  EXPECT_TRUE(dropped.empty());
  st.push(n.layer(100), sink);
  EXPECT_EQ(seqs(dropped), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(st.undoCount(), LayerStack::CAPACITY - 1);
  EXPECT_EQ(st.oldestSeq(), 10u);

  // Nothing left to undo: the oldest to drop is the farthest redo entry.
  current = n.layer(200);
  while (st.undo(current)) {
  }
  dropped.clear();
  st.dropOldest(sink);
  EXPECT_EQ(seqs(dropped), std::vector<uint64_t>{200});
  EXPECT_EQ(st.oldestSeq(), UINT64_MAX);
  dropped.clear();
  st.clearAll(sink);
  EXPECT_EQ(dropped.size(), (size_t)LayerStack::CAPACITY - 2);
  EXPECT_FALSE(st.any());
}

namespace
{
class LayerBudgetTest : public EngineTest
{
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    discardGui();
  }
  std::unique_ptr<LooperClip> makeClip(int track, int scene)
  {
    auto c = std::make_unique<LooperClip>(track, scene, jack->getStateManager(),
                                          jack->getControllerUpdater(), jack->getSamplerate(), &memory);
    jack->getStateManager()->registerStately(c.get());
    c->setFpb(300);
    return c;
  }
  void period(GuiSide& gui)
  {
    {
      rtcheck::ProcessScope rt;
      memory.processRT();
    }
    gui.drain();
  }
  LayerMemory memory;
};
} // namespace

// Past the budget the oldest layer of any clip goes first, a few a period; with no budget
// left every layer goes, and each buffer the interface made comes back exactly once.
TEST_F(LayerBudgetTest, TheOldestLayersGoFirstAcrossClips)
{
  auto x = makeClip(0, 0);
  auto y = makeClip(3, 4);
  GuiSide gui;
  gui.keepFreed = true;
  wholeTake(*x, gui, 1.f, 400); // x: empty
  wholeTake(*y, gui, 2.f, 400); // y: empty
  const AudioBuffer* x1 = x->buffer();
  wholeTake(*x, gui, 3.f, 400); // x: empty, x1
  const AudioBuffer* y1 = y->buffer();
  wholeTake(*y, gui, 4.f, 400); // y: empty, y1
  const AudioBuffer* x2 = x->buffer();
  wholeTake(*x, gui, 5.f, 400); // x: empty, x1, x2
  ASSERT_EQ(x->undoDepth(), 3);
  ASSERT_EQ(y->undoDepth(), 2);
  const int64_t held = memory.held();
  ASSERT_EQ(held, (x1->getSize() + y1->getSize() + x2->getSize()) * 2 * 4);

  gui.freed.clear();
  asEngine([&] { memory.setLimitRT(held - 1); });
  period(gui);
  period(gui);
  EXPECT_EQ(gui.freed, std::vector<const AudioBuffer*>{x1}) << "the oldest, x's first, and no more";
  EXPECT_EQ(x->undoDepth(), 1) << "its empty entry went with it";
  EXPECT_EQ(y->undoDepth(), 2);
  EXPECT_EQ(memory.held(), held - x1->getSize() * 2 * 4);

  asEngine([&] { memory.setLimitRT(0); });
  period(gui);
  EXPECT_EQ(gui.freed, (std::vector<const AudioBuffer*>{x1, y1, x2}));
  EXPECT_EQ(memory.held(), 0);
  EXPECT_FALSE(x->keepsLayers());

  // Without a budget a take keeps nothing.
  wholeTake(*x, gui, 6.f, 400);
  EXPECT_EQ(x->undoDepth(), 0);

  for (const AudioBuffer* b : gui.made)
    EXPECT_LE(std::count(gui.freed.begin(), gui.freed.end(), b), 1);
}

// Many layers dropped at once (a clear of a long history) go back a bounded number per
// period, all of them in the end.
TEST_F(LayerBudgetTest, ADeepHistoryGoesBackAFewBuffersAPeriod)
{
  auto x = makeClip(1, 1);
  GuiSide gui;
  for (int k = 0; k < 20; k++)
    wholeTake(*x, gui, (float)k, 64);
  gui.freed.clear();
  {
    rtcheck::ProcessScope rt;
    x->clear();
  }
  ASSERT_EQ(memory.waitingFrees(), 19);
  period(gui);
  EXPECT_EQ(gui.freed.size(), (size_t)LayerMemory::FREES_PER_PERIOD);
  period(gui);
  EXPECT_EQ(gui.freed.size(), 19u);
  EXPECT_EQ(memory.held(), 0);
}

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

class EngineLayerTest : public DirectOutputTest
{
protected:
  // What track 0's direct output played in the last period, as input frame numbers.
  std::vector<double> heard0()
  {
    const float* out = fakejack::audio("track_1_l");
    std::vector<double> f(period());
    for (int i = 0; i < period(); i++)
      f[i] = out[i] / 0.8;
    return f;
  }
};
} // namespace

// The whole engine: a one-bar take, a second one-bar take over it (record armed), then undo
// and redo through the records a gesture sends. At 48 kHz and 120 BPM a bar is 96000
// frames; the input tells each frame's number, so the output says which take plays and
// where. Undo acts in the period it arrives in, at the same place in the loop.
TEST_F(EngineLayerTest, UndoAndRedoSwitchTheLoopThatPlaysAtOnce)
{
  send(EventGridEvent(0, 0, true));
  cyclesUntil(50000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(96000 + 256);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  send(EventTrackRecordArm(0, 1.f));
  send(EventGridEvent(0, 0, true));
  cyclesUntil(192000 + 50000);
  ASSERT_TRUE(clip(0, 0)->isRecording());
  send(EventGridEvent(0, 0, true));
  cyclesUntil(288000 + 25600);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  ASSERT_EQ(clip(0, 0)->undoDepth(), 2);

  const int64_t at = frame - 256 - 288000; // where the last period began in the loop
  std::vector<double> f = heard0();
  for (int i = 0; i < 256; i++)
    ASSERT_NEAR(f[i], 192000 + at + i, 0.05) << "the second take";
  send(EventGridUndo(0, 0));
  cycle();
  f = heard0();
  for (int i = 0; i < 256; i++)
    ASSERT_NEAR(f[i], at + 256 + i, 0.05) << "the first take, from the same place";
  send(EventGridRedo(0, 0));
  cycle();
  f = heard0();
  for (int i = 0; i < 256; i++)
    ASSERT_NEAR(f[i], 192000 + at + 512 + i, 0.05) << "the second take again";
  EXPECT_EQ(clip(0, 0)->redoDepth(), 0);
}

// The interface sets the budget in bytes; 0 lets every layer go over the next periods.
TEST_F(EngineLayerTest, TheBudgetComesFromTheInterface)
{
  EXPECT_EQ(jack->getLayerMemory()->limit(), LayerMemory::DEFAULT_LIMIT);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(50000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(96000 + 256);
  ASSERT_EQ(clip(0, 0)->undoDepth(), 1) << "the empty clip before the take";
  EventUndoMemory none(0);
  handToEngine(&none);
  sendPendingToEngine();
  cycle();
  EXPECT_EQ(jack->getLayerMemory()->limit(), 0);
  EXPECT_EQ(clip(0, 0)->undoDepth(), 1) << "an empty entry holds no bytes";
  send(EventTrackRecordArm(0, 1.f));
  send(EventGridEvent(0, 0, true));
  cyclesUntil(192000 + 256);
  ASSERT_TRUE(clip(0, 0)->isRecording());
  EXPECT_EQ(clip(0, 0)->undoDepth(), 0) << "a take without budget keeps no history";
}

// Every buffer made for the engine's takes and overdubs goes back exactly once, whatever
// lets it go: an overdub's end (its copy for the next one is asked for at once), an undo
// whose redo layer a later overdub drops, a copy made for an overdub that never starts,
// a clear (track 0) and then a reset (both). The buffers each clip plays stay its own.
TEST_F(EngineLayerTest, OverdubBuffersGoBackOnceEach)
{
  gui.keepFreed = true;
  std::vector<const AudioBuffer*> all = {clip(0, 0)->buffer(), clip(1, 0)->buffer()};
  auto both = [](auto ev) {
    ev.track = 0;
    send(ev);
    ev.track = 1;
    send(ev);
  };
  const struct {
    int64_t at;
    int what; // 0 a press, 1 overdub, 2 undo
  } steps[] = {{0, 0},      {50000, 0},  {100000, 1}, {200000, 1}, {300000, 1},
               {400000, 1}, {490000, 2}, {500000, 1}, {600000, 1}};
  for (const auto& s : steps) {
    cyclesUntil(s.at);
    if (s.what == 0)
      both(EventGridEvent(0, 0, true));
    else if (s.what == 1)
      both(EventGridOverdub(0, 0));
    else
      both(EventGridUndo(0, 0));
  }
  cyclesUntil(760000);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->undoDepth(), 3) << "empty, the take and the first overdub";
  EXPECT_EQ(clip(0, 0)->redoDepth(), 0) << "the last overdub dropped the one undone";
  EXPECT_TRUE(clip(0, 0)->hasSpare()) << "the copy for a next overdub";
  send(EventGridOverdub(0, 0)); // queued, with its copy: never starts

  send(EventGridState(0, 0, STATE_EMPTY));
  cyclesUntil(770000);
  EXPECT_EQ(clip(0, 0)->undoDepth() + clip(0, 0)->redoDepth(), 0);
  send(EventStateReset());
  cyclesUntil(780000);

  all.insert(all.end(), gui.made.begin(), gui.made.end());
  EXPECT_GT(gui.made.size(), 8u);
  for (const AudioBuffer* b : all) {
    const bool kept = b == clip(0, 0)->buffer() || b == clip(1, 0)->buffer();
    EXPECT_EQ(std::count(gui.freed.begin(), gui.freed.end(), b), kept ? 0 : 1);
  }
}
