// The capture ring: what it holds of the input, where, and for how long.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "captureblock.hxx"
#include "eventhandlergui.hxx"
#include "gui.hxx"
#include "capturering.hxx"
#include "engine_fixture.hxx"
#include "fakejack.hxx"
#include "guiside.hxx"
#include "timemanager.hxx"

namespace
{
// Frame f of the input as the ring gets it: its number on the left, negated on the right,
// so that every frame and channel can be told from the others (kept below 2^20, where a
// float holds every whole number: an engine shared by many tests may have run long).
float number(int64_t f) { return (float)(f % (1 << 20)); }

struct Numbered {
  std::vector<float> left, right;
  Numbered(int64_t from, int n) : left(n), right(n)
  {
    for (int i = 0; i < n; i++) {
      left[i] = number(from + i);
      right[i] = -number(from + i);
    }
  }
};

void write(CaptureRing& ring, int64_t from, int n)
{
  Numbered in(from, n);
  ring.writeRT(from, in.left.data(), in.right.data(), n);
}

// Every frame read back through spans from `from` to `to`, in order; a frame not held
// ends the read.
std::vector<float> readBack(const CaptureRing& ring, int64_t from, int64_t to, std::vector<float>* right = nullptr)
{
  std::vector<float> out;
  while (from < to) {
    const float *l = nullptr, *r = nullptr;
    const int64_t n = ring.spanRT(from, to - from, &l, &r);
    if (n <= 0)
      break;
    out.insert(out.end(), l, l + n);
    if (right)
      right->insert(right->end(), r, r + n);
    from += n;
  }
  return out;
}

std::vector<float> numbers(int64_t from, int64_t to)
{
  std::vector<float> v;
  for (int64_t f = from; f < to; f++)
    v.push_back(number(f));
  return v;
}
} // namespace

// A block of 100 frames written in pieces of 30 keeps the newest 100, in at most two
// spans, and finds nothing outside them.
TEST(CaptureRing, KeepsTheNewestFramesAndReadsThemBackAcrossTheWrap)
{
  CaptureBlock* block = CaptureBlock::make(100, 48000);
  ASSERT_NE(block, nullptr);
  CaptureRing ring;
  ring.useRT(block);
  for (int64_t f = 0; f < 250; f += 30)
    write(ring, f, 30); // the last piece ends at 270
  EXPECT_EQ(ring.end(), 270);
  EXPECT_EQ(ring.oldest(), 170);

  std::vector<float> right;
  EXPECT_EQ(readBack(ring, 170, 270, &right), numbers(170, 270));
  for (size_t i = 0; i < right.size(); i++)
    ASSERT_EQ(right[i], -number(170 + (int64_t)i));

  const float *l = nullptr, *r = nullptr;
  struct Span {
    int64_t from, max, held;
  } spans[] = {
    {170, 1000, 30},  // up to the block's end (frame 200 lies at index 0)
    {200, 1000, 70},  // the rest, from the block's start
    {250, 5, 5},      // no more than asked
    {169, 1000, 0},   // overwritten
    {270, 1000, 0},   // not yet written
    {-5, 1000, 0},
  };
  for (const Span& s : spans) {
    SCOPED_TRACE(s.from);
    EXPECT_EQ(ring.spanRT(s.from, s.max, &l, &r), s.held);
  }

  // A write that does not follow on (the clock moved without the ring) starts it afresh.
  write(ring, 400, 10);
  EXPECT_EQ(ring.oldest(), 400);
  EXPECT_EQ(ring.spanRT(260, 1000, &l, &r), 0);
  EXPECT_EQ(readBack(ring, 400, 410), numbers(400, 410));

  // More at once than the block holds: only the newest stay.
  write(ring, 410, 250);
  EXPECT_EQ(ring.oldest(), 560);
  EXPECT_EQ(readBack(ring, 560, 660), numbers(560, 660));

  CaptureBlock::release(block);
}

// Without a block the ring holds nothing: writes are dropped and every read finds nothing.
TEST(CaptureRing, WithoutABlockHoldsNothing)
{
  CaptureRing ring;
  ring.useRT(nullptr);
  write(ring, 0, 64);
  const float *l = nullptr, *r = nullptr;
  EXPECT_EQ(ring.spanRT(0, 64, &l, &r), 0);
  EXPECT_EQ(ring.oldest(), ring.end());
  EXPECT_EQ(l, nullptr);
}

// A block for another tempo takes the writes from the switch on; the one it replaced is
// read for the frames before, and goes back once, when the new one holds as many.
TEST(CaptureRing, ReadsAcrossAHandOverAndGivesTheOldBlockBackOnce)
{
  CaptureBlock* a = CaptureBlock::make(100, 48000);
  CaptureBlock* b = CaptureBlock::make(200, 48000);
  CaptureRing ring;
  ring.useRT(a);
  for (int64_t f = 0; f < 150; f += 30)
    write(ring, f, 30); // a holds 50..150
  ring.adoptRT(b);
  EXPECT_EQ(ring.takeBackRT(), nullptr) << "still read for the frames before the switch";
  for (int64_t f = 150; f < 330; f += 30)
    write(ring, f, 30); // b holds 150..330, a still 50..150
  EXPECT_EQ(ring.current(), b);
  EXPECT_EQ(ring.previous(), a);
  EXPECT_EQ(ring.oldest(), 50);
  EXPECT_EQ(readBack(ring, 50, 330), numbers(50, 330));
  EXPECT_EQ(ring.takeBackRT(), nullptr);

  write(ring, 330, 30); // b holds 200 frames: 160..360, more than a adds
  EXPECT_EQ(ring.takeBackRT(), a);
  EXPECT_EQ(ring.takeBackRT(), nullptr) << "once";
  EXPECT_EQ(ring.previous(), nullptr);
  EXPECT_EQ(ring.oldest(), 160);
  EXPECT_EQ(readBack(ring, 160, 360), numbers(160, 360));
  write(ring, 360, 300);
  EXPECT_EQ(ring.takeBackRT(), nullptr);
  CaptureBlock::release(a);

  // A third block while the second is still read: the second goes back at once, the
  // current one is read for the frames before.
  CaptureBlock* c = CaptureBlock::make(300, 48000);
  CaptureBlock* d = CaptureBlock::make(300, 48000);
  ring.adoptRT(c);
  write(ring, 660, 50);
  ring.adoptRT(d);
  EXPECT_EQ(ring.takeBackRT(), b);
  EXPECT_EQ(ring.takeBackRT(), nullptr);
  write(ring, 710, 10);
  EXPECT_EQ(ring.oldest(), 660);
  EXPECT_EQ(readBack(ring, 660, 720), numbers(660, 720));
  CaptureBlock::release(b);

  // A block that held nothing yet is not worth reading: straight back.
  CaptureBlock* e = CaptureBlock::make(300, 48000);
  ring.adoptRT(e);
  ring.adoptRT(nullptr); // off: every block goes back
  std::vector<CaptureBlock*> back;
  while (CaptureBlock* x = ring.takeBackRT())
    back.push_back(x);
  EXPECT_EQ(back.size(), 3u);
  for (CaptureBlock* x : {c, d, e})
    EXPECT_EQ(std::count(back.begin(), back.end(), x), 1);
  EXPECT_EQ(ring.current(), nullptr);
  write(ring, 720, 10);
  const float *l = nullptr, *r = nullptr;
  EXPECT_EQ(ring.spanRT(700, 100, &l, &r), 0);
  EXPECT_EQ(ring.oldest(), ring.end());
  for (CaptureBlock* x : back)
    CaptureBlock::release(x);

  // Back on after off: the ring starts empty at the next write.
  CaptureBlock* f = CaptureBlock::make(100, 48000);
  ring.adoptRT(f);
  write(ring, 730, 20);
  EXPECT_EQ(ring.oldest(), 730);
  EXPECT_EQ(readBack(ring, 730, 750), numbers(730, 750));
  EXPECT_EQ(ring.takeBackRT(), nullptr);
  CaptureBlock::release(f);
}

// The interface makes a block only when the one in use is for another rate, too short for
// the tempo, or more than twice too long; then a quarter more than needed.
TEST(CaptureRing, ANewBlockOnlyForAnotherRateOrAFarOtherTempo)
{
  const int64_t at120 = CaptureBlock::framesFor(120, 48000);
  struct Case {
    const char* what;
    int64_t frames;
    int blockRate;
    double bpm;
    int rate;
    bool makes;
  } cases[] = {
    {"none yet", 0, 0, 120, 48000, true},
    {"exactly enough", at120, 48000, 120, 48000, false},
    {"a quarter more, a little faster", at120 + at120 / 4, 48000, 130, 48000, false},
    {"too short: a little slower", at120, 48000, 119, 48000, true},
    {"twice the tempo: still half used", at120, 48000, 240, 48000, false},
    {"far too long", at120, 48000, 300, 48000, true},
    {"another rate", at120 * 2, 48000, 120, 96000, true},
    {"no tempo", at120, 48000, 0, 48000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t need = CaptureBlock::framesFor(c.bpm, c.rate);
    EXPECT_EQ(CaptureBlock::remakeFor(c.frames, c.blockRate, c.bpm, c.rate), c.makes ? need + need / 4 : 0);
  }
}

// 32 bars and a second: 120 BPM at 48 kHz is 64 s, 60 BPM at 96 kHz 128 s.
TEST(CaptureRing, ABlockHoldsThirtyTwoBarsAndASecond)
{
  EXPECT_EQ(CaptureBlock::framesFor(120, 48000), 65 * 48000);
  EXPECT_EQ(CaptureBlock::framesFor(60, 96000), 129 * 96000);
  EXPECT_EQ(CaptureBlock::framesFor(0, 48000), 0);
}

// The engine writes the input into the ring each rolling period, at the musical frame:
// periods cut at a beat included, and nothing while the transport is stopped.
TEST_F(EngineTest, TheRingHoldsTheInputAtTheMusicalFrame)
{
  CaptureRing* ring = jack->getCaptureRing();
  ASSERT_NE(ring->current(), nullptr) << "the engine starts with a block";
  TimeManager* time = jack->getTimeManager();
  const int n = fakejack::bufferSize();
  // Three beats at 120 BPM: beats fall inside periods of 256, so periods are cut.
  const int periods = 3 * 24000 / n + 2;
  int64_t first = -1;
  for (int p = 0; p < periods; p++) {
    const int64_t at = time->getTotalFrames();
    Numbered in(at, n);
    std::copy(in.left.begin(), in.left.end(), fakejack::audio("master_in_left"));
    std::copy(in.right.begin(), in.right.end(), fakejack::audio("master_in_right"));
    fakejack::cycle();
    if (first < 0 && time->getTotalFrames() > at)
      first = at;
  }
  ASSERT_GE(first, 0) << "the transport never rolled";
  const int64_t end = time->getTotalFrames();
  EXPECT_EQ(ring->end(), end);
  std::vector<float> right;
  const std::vector<float> left = readBack(*ring, first, end, &right);
  ASSERT_EQ(left, numbers(first, end));
  for (size_t i = 0; i < right.size(); i++)
    ASSERT_EQ(right[i], -number(first + (int64_t)i));

  // Stopped, the clock stands and the ring with it.
  EventTransportState stop(0);
  writeToDspRingbuffer(&stop);
  fakejack::cycles(4);
  EXPECT_EQ(ring->end(), end);
  EventTransportState play(1);
  writeToDspRingbuffer(&play);
  fakejack::cycles(4);
  discardGui();
}

// Through the engine: a block handed over by the interface takes the input from the next
// period, the input before it stays readable, and the old block comes back once through
// the queue toward the interface; null turns the ring off and hands every block back.
TEST_F(EngineTest, TheEngineSwitchesToAHandedOverBlockAndHandsTheOldOneBack)
{
  CaptureRing* ring = jack->getCaptureRing();
  TimeManager* time = jack->getTimeManager();
  const int n = fakejack::bufferSize();
  GuiSide gui;
  auto feed = [&](int periods) {
    for (int p = 0; p < periods; p++) {
      Numbered in(time->getTotalFrames(), n);
      std::copy(in.left.begin(), in.left.end(), fakejack::audio("master_in_left"));
      std::copy(in.right.begin(), in.right.end(), fakejack::audio("master_in_right"));
      fakejack::cycle();
      gui.drain();
    }
  };
  feed(8);
  CaptureBlock* first = ring->current();
  const int64_t from = ring->oldest();
  ASSERT_LT(from, ring->end()) << "the transport never rolled";

  CaptureBlock* small = CaptureBlock::make(4 * n, 48000);
  EventCaptureRing give(small);
  writeToDspRingbuffer(&give);
  feed(2);
  EXPECT_EQ(ring->current(), small);
  EXPECT_TRUE(gui.blocksBack.empty());
  EXPECT_EQ(readBack(*ring, from, ring->end()), numbers(from, ring->end()));

  feed(6); // the small block fills: the first is no longer read
  ASSERT_EQ(gui.blocksBack.size(), 1u);
  EXPECT_EQ(gui.blocksBack[0], first);
  EXPECT_EQ(ring->oldest(), ring->end() - 4 * n);
  EXPECT_EQ(readBack(*ring, ring->oldest(), ring->end()), numbers(ring->oldest(), ring->end()));

  EventCaptureRing off(nullptr);
  writeToDspRingbuffer(&off);
  feed(2);
  ASSERT_EQ(gui.blocksBack.size(), 2u);
  EXPECT_EQ(gui.blocksBack[1], small);
  EXPECT_EQ(ring->current(), nullptr);
  EXPECT_EQ(ring->oldest(), ring->end());

  // The interface's part: told a slower tempo (taken at the next bar line), it makes a
  // longer block, which the engine takes; the ring is on again.
  gui.remakeRing(0, 0, 120, 48000);
  EventTimeBPM slower(60.f);
  writeToDspRingbuffer(&slower);
  feed(96000 / n + 4);
  ASSERT_EQ(gui.blocksMade.size(), 1u);
  EXPECT_EQ(ring->current(), gui.blocksMade[0]);
  EXPECT_GE(ring->current()->frames, CaptureBlock::framesFor(60, 48000));
  EXPECT_LT(ring->oldest(), ring->end());
  gui.clear();
}

namespace
{
// The engine with the real interface beside it (no window), drained as its timer does.
class RingInterfaceTest : public EngineTest
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/vesko-ring-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    interface = std::make_unique<Gui>("vesko", false);
    EngineTest::SetUp();
  }
  void TearDown() override
  {
    EngineTest::TearDown();
    interface.reset();
    std::filesystem::remove_all(home);
  }
  // Periods and drains until the next bar line has passed (a tempo is taken there).
  void pastTheNextBar()
  {
    const int64_t bar = 4 * (int64_t)jack->getTimeManager()->getFpb() + 2 * fakejack::bufferSize();
    for (int64_t f = 0; f < bar; f += fakejack::bufferSize()) {
      fakejack::cycle();
      handleGuiEvents();
    }
    fakejack::cycles(2);
    handleGuiEvents();
  }
  std::string home;
  std::unique_ptr<Gui> interface;
};
} // namespace

// The interface serves the start tempo with the block the engine was built with, keeps it
// for a tempo it still suits, and makes a longer one for a slower tempo, which the engine
// writes into from then on.
TEST_F(RingInterfaceTest, TheInterfaceMakesABlockOnlyWhenTheTempoNeedsOne)
{
  CaptureRing* ring = jack->getCaptureRing();
  CaptureBlock* first = ring->current();
  ASSERT_NE(first, nullptr);
  pastTheNextBar();
  EXPECT_EQ(ring->current(), first) << "the start tempo";

  EventTimeBPM faster(130.f);
  writeToDspRingbuffer(&faster);
  pastTheNextBar();
  EXPECT_EQ(ring->current(), first) << "130 BPM still fits";

  EventTimeBPM slower(60.f);
  writeToDspRingbuffer(&slower);
  pastTheNextBar();
  ASSERT_NE(ring->current(), first);
  EXPECT_GE(ring->current()->frames, CaptureBlock::framesFor(60, 48000));
  EXPECT_EQ(ring->current()->rate, 48000);
}
