// The capture ring: what it holds of the input, where, and for how long.

#include <vector>

#include <gtest/gtest.h>

#include "captureblock.hxx"
#include "capturering.hxx"
#include "engine_fixture.hxx"
#include "fakejack.hxx"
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
