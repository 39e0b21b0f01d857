// Capture after the fact: the last bars of the master input become a loop on an empty
// clip, exactly the frames a take would have recorded had record been pressed that many
// bars earlier (the round trip included), and play from the next bar line.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audiobuffer.hxx"
#include "capturering.hxx"
#include "directoutputs_fixture.hxx"
#include "gridstate.hxx"
#include "looper.hxx"
#include "looperclip.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

const int64_t BAR = 96000; // 120 BPM at 48 kHz; the input's sample k is k (right: -k)

struct CaptureCase {
  const char* what;
  int lead;
  int barsPlayed; // whole bars of input before the press, which comes just after a bar line
  int bars;       // held and taken
  const char* message;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.what; }

class Capture : public DirectOutputTest, public ::testing::WithParamInterface<CaptureCase>
{
protected:
  // The clip holds input frames from..from+length, frame for frame.
  void expectFrames(int64_t from, int64_t length)
  {
    const AudioBuffer* b = clip(0, 0)->buffer();
    ASSERT_GE(b->getSize(), length);
    for (int64_t i = 0; i < length; i++) {
      ASSERT_EQ(b->getLeft()[i], (float)(from + i)) << "clip frame " << i;
      ASSERT_EQ(b->getRight()[i], -(float)(from + i)) << "clip frame " << i;
    }
  }
};
} // namespace

// 4 bars asked for after 10 bars: input bars 7 to 10, read the round trip later. With
// fewer bars held it takes the whole bars there are and says so; with none it refuses.
TEST_P(Capture, TakesTheLastWholeBarsAndPlaysThemFromTheNextBarLine)
{
  const CaptureCase c = GetParam();
  send(EventLatencySettings(c.lead, 0));
  const int64_t pressAt = c.barsPlayed * BAR + 1024;
  cyclesUntil(pressAt);
  send(EventGridCapture(0, 0));
  cycle();
  if (c.bars == 0) {
    EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
    EXPECT_TRUE(gui.printed(c.message));
    cyclesUntil((c.barsPlayed + 1) * BAR + 256);
    EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
    return;
  }
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED);
  if (c.message) {
    EXPECT_TRUE(gui.printed(c.message));
  }
  const int64_t next = (c.barsPlayed + 1) * BAR;
  cyclesUntil(next);
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED) << "plays from the next bar line, not before";
  cycle();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->getBeats(), 4 * c.bars);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), c.bars * BAR);
  const int64_t from = (c.barsPlayed - c.bars) * BAR + c.lead;
  expectFrames(from, c.bars * BAR);
  std::vector<double> f = heardFrames(0);
  for (int i = 0; i < 256; i++)
    ASSERT_NEAR(f[i], (double)(from + i), 0.05) << "output frame " << next + i;
  for (const std::string& p : gui.prints)
    EXPECT_EQ(p.find("waits"), std::string::npos) << p;
}

INSTANTIATE_TEST_SUITE_P(
  Ring, Capture,
  ::testing::Values(CaptureCase{"FourOfTen", 0, 10, 4, nullptr}, CaptureCase{"FourOfTenWithALead", 3000, 10, 4, nullptr},
                    CaptureCase{"TwoHeldFourAsked", 0, 2, 2, "Capture: 2 of 4 bars held: 0, 0 takes those"},
                    CaptureCase{"NoneHeld", 0, 0, 0, "Capture: no whole bar in the ring yet"}),
  [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.what); });

namespace
{
class CaptureGestures : public Capture
{
};
} // namespace

// Bars of two tempos: 120 BPM up to frame 576000, 90 BPM (128000-frame bars) after, the
// ring's block re-made for the slower tempo in between. The 4 bars are one of the first
// tempo and three of the second, 16 beats, frame for frame.
TEST_F(CaptureGestures, AcrossATempoChangeAndARemadeRing)
{
  const CaptureBlock* first = jack->getCaptureRing()->current();
  gui.remakeRing(jack->firstRingFrames(), jack->firstRingRate(), 120, 48000);
  cyclesUntil(5 * BAR + 1024);
  send(EventTimeBPM(90));
  cyclesUntil(960000 + 1024);
  ASSERT_NE(jack->getCaptureRing()->current(), first) << "the ring was re-made for 90 BPM";
  send(EventGridCapture(0, 0));
  cyclesUntil(960000 + 128000 + 256);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->getBeats(), 16);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), 480000);
  expectFrames(480000, 480000);
}

// Undo before it plays gives the capture up (the clip is empty and stays silent); a clip
// holding audio refuses one; a second press takes it back.
TEST_F(CaptureGestures, UndoAndAPressGiveItUpAndAFullClipRefuses)
{
  cyclesUntil(3 * BAR + 1024);
  send(EventGridCapture(0, 0));
  cycle();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED);
  send(EventGridUndo(0, 0));
  cycle();
  EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
  EXPECT_EQ(clip(0, 0)->undoDepth(), 0);

  send(EventGridCapture(0, 1));
  cycle();
  ASSERT_EQ(clip(0, 1)->getState(), STATE_PLAY_QUEUED);
  send(EventGridEvent(0, 1, true));
  cycle();
  EXPECT_EQ(clip(0, 1)->getState(), STATE_EMPTY);

  cyclesUntil(4 * BAR + 256);
  EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
  EXPECT_EQ(clip(0, 1)->getState(), STATE_EMPTY);
  for (double v : heardFrames(0))
    ASSERT_EQ(v, 0.0);

  send(EventGridCapture(0, 2));
  cyclesUntil(5 * BAR + 256);
  ASSERT_EQ(clip(0, 2)->getState(), STATE_PLAYING);
  gui.prints.clear();
  send(EventGridCapture(0, 2));
  cycle();
  EXPECT_EQ(clip(0, 2)->getState(), STATE_PLAYING);
  EXPECT_TRUE(gui.printed("Capture: clip 0, 2 is not empty"));
}
