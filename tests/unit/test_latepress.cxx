// Presses that come a little after a bar line: within the late-press window, what they
// start and stop acts on the bar line they missed, so the loops join in phase, a moment
// late; later than the window, or with the window off, they wait for the next bar line.
// A window record and a controller's binding behave alike.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audiobuffer.hxx"
#include "directoutputs_fixture.hxx"
#include "gridstate.hxx"
#include "guiside.hxx"
#include "listener.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "midi_fixture.hxx"
#include "timemanager.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

const char* PAD_MAP = R"({"name": "pad", "inputBindings": [
  {"action": "grid:event", "status": 144, "data": 40, "track": 0, "scene": 0, "active": 1},
  {"action": "grid:launch_scene", "status": 144, "data": 82, "scene": 0}
]})";

const int64_t BAR = 96000; // 120 BPM at 48 kHz
const int64_t LATE_60MS = 2880;
const int64_t LATE_200MS = 9600;

enum Gesture { LAUNCH, STOP };

struct LateCase {
  Gesture gesture;
  int windowMs;
  int64_t late; // frames after the second bar line
  bool viaPad;
  bool caught;
};

std::string nameOf(const LateCase& c)
{
  return std::string(c.gesture == LAUNCH ? "Launch" : "Stop") + std::to_string(c.late * 1000 / 48000) + "msLate" +
         (c.windowMs ? "" : "WindowOff") + (c.viaPad ? "Pad" : "Window");
}
void PrintTo(const LateCase& c, std::ostream* os) { *os << nameOf(c); }

// Small periods, so that a press can come 60 ms after a bar line exactly; the per-track
// outputs carry each loop alone (times its fader, 0.8).
class LatePress : public MidiTest, public ::testing::WithParamInterface<LateCase>
{
protected:
  void SetUp() override
  {
    MidiTest::SetUp();
    pad = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("pad.ctlr", PAD_MAP)}));
    ASSERT_EQ(pad->status(), 1);
    jack->getControllerUpdater()->registerController(&heard);
    frame = jack->getTimeManager()->getTotalFrames();
    gui.drain();
  }
  int period() const override { return 64; }
  bool perTrackOutputs() const override { return true; }

  // A loop of `frames` frames over one bar whose samples tell their frame number: at
  // 96000 frames it plays at speed 1, at 120000 at 1.25.
  void load(int track, int frames)
  {
    auto* ab = new AudioBuffer(frames);
    for (int i = 0; i < frames; i++) {
      ab->getLeft()[i] = (float)i;
      ab->getRight()[i] = -(float)i;
    }
    ab->setBeats(4);
    ab->setLengthFrames(frames);
    send(EventLooperLoad(track, 0, ab));
  }
  LooperClip* clip(int track) { return jack->getLooper(track)->getClip(0); }
  void cycle()
  {
    fakejack::cycle();
    frame += period();
    gui.drain();
  }
  void cyclesUntil(int64_t f)
  {
    while (frame < f)
      cycle();
  }
  // The loop frames a track played in the last period.
  std::vector<double> heardFrames(int track) { return directOutputFrames(track, period()); }
  void expectPlaying(int track, double speed, int64_t from, const char* when)
  {
    std::vector<double> f = heardFrames(track);
    for (int i = 0; i < period(); i++)
      ASSERT_NEAR(f[i], (from + i) * speed, speed == 1 ? 0.05 : 0.55) << "track " << track << " " << when << ", frame " << i;
  }
  void expectSilent(int track, const char* when)
  {
    for (double v : heardFrames(track))
      ASSERT_EQ(v, 0.0) << "track " << track << " " << when;
  }
  void press(Gesture g, bool viaPad)
  {
    if (viaPad)
      fakejack::sendMidi("pad in", g == LAUNCH ? Bytes{0x90, 82, 127} : Bytes{0x90, 40, 127});
    else if (g == LAUNCH)
      send(EventGridLaunchScene(0));
    else
      send(EventGridEvent(0, 0, true));
  }

  GenericMIDI* pad = nullptr;
  Listener heard;
  GuiSide gui;
  int64_t frame = 0;
};
} // namespace

// A launch: each loop plays from where it would be had the launch come on the bar line,
// late x its speed, and both are back at their first frame on the next bar line. A stop:
// silent from the period the press is read in. Too late, or with the window off, both
// wait for the next bar line as they always did. Each clip is announced once, in the
// state it ends up in.
TEST_P(LatePress, ActsOnTheBarLineItMissedWithinTheWindow)
{
  const LateCase c = GetParam();
  send(EventLatencySettings(0, c.windowMs));
  load(0, 96000);  // speed 1
  load(1, 120000); // speed 1.25
  cycle();
  if (c.gesture == STOP) {
    send(EventGridLaunchScene(0)); // both play from the next bar line on
    cyclesUntil(BAR + 64);
    ASSERT_TRUE(clip(0)->isPlaying());
    ASSERT_TRUE(clip(1)->isPlaying());
  }
  cyclesUntil(BAR + c.late);
  heard.log.clear();
  press(c.gesture, c.viaPad);
  cycle();

  const int64_t playedFrom = c.late; // into the loops' first bar either way
  if (c.gesture == LAUNCH && c.caught) {
    expectPlaying(0, 1.0, playedFrom, "from the late launch");
    expectPlaying(1, 1.25, playedFrom, "from the late launch");
    EXPECT_EQ(clip(0)->getState(), STATE_PLAYING);
  } else if (c.gesture == LAUNCH) {
    expectSilent(0, "before the next bar line");
    expectSilent(1, "before the next bar line");
    EXPECT_EQ(clip(0)->getState(), STATE_PLAY_QUEUED);
  } else if (c.caught) {
    expectSilent(0, "after the late stop");
    EXPECT_EQ(clip(0)->getState(), STATE_STOPPED);
    expectPlaying(1, 1.25, playedFrom, "on another track"); // a press stops only its own track
  } else {
    expectPlaying(0, 1.0, playedFrom, "until the next bar line");
    EXPECT_EQ(clip(0)->getState(), STATE_STOP_QUEUED);
  }
  std::vector<Heard> states;
  for (const Heard& h : heard.only(Heard::STATE))
    if (h.a == 0 && h.b == 0)
      states.push_back(h);
  ASSERT_EQ(states.size(), 1u) << "clip 0, 0 announced once";
  EXPECT_EQ(states[0].c, clip(0)->getState());

  // The next bar line: the loops that play start over together; the stopped one is silent.
  cyclesUntil(2 * BAR);
  cycle();
  if (c.gesture == LAUNCH) {
    expectPlaying(0, 1.0, 0, "on the next bar line");
    expectPlaying(1, 1.25, 0, "on the next bar line");
  } else {
    expectSilent(0, "after the next bar line");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatePress,
    ::testing::Values(LateCase{LAUNCH, 100, LATE_60MS, false, true}, LateCase{LAUNCH, 100, LATE_60MS, true, true},
                      LateCase{LAUNCH, 100, LATE_200MS, false, false}, LateCase{LAUNCH, 0, LATE_60MS, true, false},
                      LateCase{STOP, 100, LATE_60MS, false, true}, LateCase{STOP, 100, LATE_60MS, true, true},
                      LateCase{STOP, 100, LATE_200MS, true, false}, LateCase{STOP, 0, LATE_60MS, false, false}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return nameOf(info.param); });

// Record presses a little late: the take starts on the bar line it missed, its first frames
// taken from the capture ring (the round trip included), and a press as late ends it on
// the next bar line it missed, the loop playing from where it would be by now. The input's
// sample k is k.
namespace
{
struct LateTakeCase {
  const char* what;
  int lead;
  int64_t late;
  bool caught;
};
void PrintTo(const LateTakeCase& c, std::ostream* os) { *os << c.what; }

class LateTake : public DirectOutputTest, public ::testing::WithParamInterface<LateTakeCase>
{
protected:
  int period() const override { return 64; }
  LooperClip* clip0() { return clip(0, 0); }
};
} // namespace

TEST_P(LateTake, StartsAndEndsOnTheBarLinesItMissed)
{
  const LateTakeCase c = GetParam();
  send(EventLatencySettings(c.lead, 100));
  cyclesUntil(BAR + c.late);
  send(EventGridEvent(0, 0, true));
  cycle();
  const int64_t start = c.caught ? BAR : 2 * BAR;
  if (!c.caught) {
    EXPECT_EQ(clip0()->getState(), STATE_RECORD_QUEUED);
    cyclesUntil(2 * BAR + 64);
  }
  ASSERT_EQ(clip0()->getState(), STATE_RECORDING);
  cyclesUntil(start + BAR + c.late);
  send(EventGridEvent(0, 0, true));
  cycle();
  if (!c.caught) {
    EXPECT_EQ(clip0()->getState(), STATE_PLAY_QUEUED);
    cyclesUntil(start + 2 * BAR + 64); // ends on the next bar line, a bar longer
    ASSERT_EQ(clip0()->getState(), STATE_PLAYING);
    EXPECT_EQ(clip0()->getLengthFrames(), 2 * BAR);
    EXPECT_EQ(clip0()->buffer()->getLeft()[0], (float)start);
    return;
  }
  ASSERT_EQ(clip0()->getState(), STATE_PLAYING);
  EXPECT_EQ(clip0()->getBeats(), 4);
  EXPECT_EQ(clip0()->getLengthFrames(), BAR);
  EXPECT_EQ(clip0()->getRecordedLength(), BAR);
  std::vector<double> f = heardFrames(0);
  for (int i = 0; i < 64; i++)
    ASSERT_NEAR(f[i], (double)(start + c.lead + c.late + i), 0.05) << "plays from " << c.late;
  cyclesUntil(start + 2 * BAR + 64);
  f = heardFrames(0);
  for (int i = 0; i < 64; i++)
    ASSERT_NEAR(f[i], (double)(start + c.lead + i), 0.05) << "from its start on the next bar line";
  const float* l = clip0()->buffer()->getLeft().data();
  for (int64_t i = 0; i < BAR; i++)
    ASSERT_EQ(l[i], (float)(start + c.lead + i)) << "take frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
  Window, LateTake,
  ::testing::Values(LateTakeCase{"SixtyMs", 0, LATE_60MS, true}, LateTakeCase{"SixtyMsWithALead", 3000, LATE_60MS, true},
                    LateTakeCase{"TwoHundredMs", 0, LATE_200MS, false}),
  [](const ::testing::TestParamInfo<LateTakeCase>& info) { return std::string(info.param.what); });

// A take over a loop kept for undo records into a buffer of its own, which cannot be there
// yet: a late press waits for the next bar line, while one on an empty clip is caught.
TEST_F(LateTake, ATakeOverALoopKeptForUndoWaitsAnEmptyClipDoesNot)
{
  send(EventLatencySettings(0, 100));
  send(EventGridEvent(0, 0, true));
  cyclesUntil(BAR / 2);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(BAR + 64);
  ASSERT_EQ(clip0()->getState(), STATE_PLAYING);
  cyclesUntil(2 * BAR + LATE_60MS);
  send(EventTrackRecordArm(0, 1.f));
  send(EventGridEvent(0, 0, true));
  send(EventGridEvent(1, 0, true));
  cycle();
  EXPECT_EQ(clip0()->getState(), STATE_RECORD_QUEUED);
  EXPECT_EQ(clip(1, 0)->getState(), STATE_RECORDING);
  cyclesUntil(3 * BAR + 64);
  EXPECT_EQ(clip0()->getState(), STATE_RECORDING);
}
