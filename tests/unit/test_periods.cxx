// The server changes its period or its sample rate under a running engine: loops and
// recordings go on sample-exactly, and a controller's press in the period that opens with a
// bar line catches that bar.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audiobuffer.hxx"
#include "genericmidi.hxx"
#include "controllerupdater.hxx"
#include "directoutputs_fixture.hxx"
#include "guiside.hxx"
#include "listener.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "metronome.hxx"
#include "midi_fixture.hxx"
#include "timemanager.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

class PeriodTest : public DirectOutputTest
{
protected:
  // A bar-long clip on track 0 whose samples count 0, 1, 2 ..., asked to play from the next
  // bar line.
  void loadRamp()
  {
    auto* ab = new AudioBuffer(96000);
    for (int i = 0; i < 96000; i++)
      ab->getLeft()[i] = (float)i;
    ab->setBeats(4);
    ab->setLengthFrames(96000);
    send(EventLooperLoad(0, 0, ab));
    send(EventGridEvent(0, 0, true));
  }

  static std::string out(int track, char side)
  {
    char name[16];
    snprintf(name, sizeof(name), "track_%d_%c", track + 1, side);
    return name;
  }
};

// Whether the engine's log toward the interface holds a line with `text` in it.
bool said(const GuiSide& gui, const std::string& text)
{
  for (const std::string& p : gui.prints)
    if (p.find(text) != std::string::npos)
      return true;
  return false;
}

// A clip whose every sample tells its track and frame, exactly representable as a float.
float clipSample(int track, int64_t i, bool right) { return (float)(track * 400000 + i) * (right ? -1 : 1); }

// Eight loops of different lengths play while the period moves through every size a
// server may run, back and forth; each track's output is its clip, frame by frame, at
// every size, across every change.
TEST_F(PeriodTest, EightLoopsPlaySampleExactThroughEveryPeriodChange)
{
  int64_t length[NTRACKS];
  for (int t = 0; t < NTRACKS; t++) {
    const int beats = 4 * (1 + t % 3); // one, two or three bars at 120 BPM
    length[t] = beats * 24000;
    auto* ab = new AudioBuffer(length[t]);
    for (int64_t i = 0; i < length[t]; i++) {
      ab->getLeft()[i] = clipSample(t, i, false);
      ab->getRight()[i] = clipSample(t, i, true);
    }
    ab->setBeats(beats);
    ab->setLengthFrames(length[t]);
    send(EventLooperLoad(t, 0, ab));
    send(EventGridEvent(t, 0, true));
  }
  cycle(); // the first bar line opens this period: every clip plays from frame 0
  for (int t = 0; t < NTRACKS; t++)
    ASSERT_TRUE(clip(t, 0)->isPlaying()) << t;

  auto check = [&](int64_t start) {
    const int n = fakejack::bufferSize();
    for (int t = 0; t < NTRACKS; t++) {
      const float* l = fakejack::audio(out(t, 'l'));
      const float* r = fakejack::audio(out(t, 'r'));
      for (int i = 0; i < n; i++) {
        const int64_t at = (start + i) % length[t];
        ASSERT_EQ(l[i], clipSample(t, at, false) * 0.8f) << "track " << t << " frame " << start + i << " period " << n;
        ASSERT_EQ(r[i], clipSample(t, at, true) * 0.8f) << "track " << t << " frame " << start + i << " period " << n;
      }
    }
  };
  // The issue's sequence first, then the extremes; each size runs past a bar line.
  for (int size : {256, 1024, 64, 2048, 128, 16, 8192, 32, 4096, 256}) {
    fakejack::setBufferSize(size);
    const int64_t until = frame + 100000;
    while (frame < until) {
      const int64_t start = frame;
      cycle();
      check(start);
    }
  }
  EXPECT_TRUE(said(gui, "JACK period now 16 frames (was 128)"));
  EXPECT_FALSE(said(gui, "Timing Error"));
  EXPECT_FALSE(said(gui, "Unannounced period"));
}

// A take runs while the period changes under it, a bar line among them falling inside a
// period: it starts and ends on its bar lines and keeps every input frame, in order.
TEST_F(PeriodTest, ARecordingKeepsEveryFrameAcrossPeriodChanges)
{
  send(EventGridEvent(2, 0, true));
  cycle(); // recording from frame 0
  ASSERT_TRUE(clip(2, 0)->isRecording());
  for (int size : {64, 2048, 16, 1024, 8192, 256, 96}) {
    fakejack::setBufferSize(size);
    const int64_t until = frame + 26000;
    while (frame < until)
      cycle();
  }
  ASSERT_LT(frame, 192000);
  send(EventGridEvent(2, 0, true)); // play from the second bar line on
  fakejack::setBufferSize(1000); // 192000 lies inside a period of 1000 frames
  while (frame < 192000 + 1000)
    cycle();
  ASSERT_TRUE(clip(2, 0)->isPlaying());
  EXPECT_EQ(clip(2, 0)->getRecordedLength(), 192000);
  EXPECT_EQ(clip(2, 0)->getLengthFrames(), 192000);
  // Played back, the take is the input's frame numbers 0, 1, 2 ... from the bar line on.
  fakejack::setBufferSize(512);
  for (int k = 0; k < 200; k++) {
    const int64_t start = frame;
    cycle();
    const float* l = fakejack::audio(out(2, 'l'));
    for (int i = 0; i < 512; i++)
      ASSERT_EQ(l[i], (float)((start + i - 192000) % 192000) * 0.8f) << "frame " << start + i;
  }
  EXPECT_FALSE(said(gui, "out of mem"));
}

// A client late for its periods runs them back to back, and may read the frame of the
// server's cycle already under way and then that same frame again: no relocation, so the
// take spans its whole bar and bar 1 stays where it was.
TEST_F(PeriodTest, ATakeKeepsItsBarWhileTheClientRunsLate)
{
  send(EventGridEvent(2, 0, true));
  cycle(); // recording from frame 0
  ASSERT_TRUE(clip(2, 0)->isRecording());
  while (frame < 40000)
    cycle();
  const int n = fakejack::bufferSize();
  for (int k = 0; k < 20; k++) {
    const jack_nframes_t f = fakejack::position().frame;
    fakejack::locate(f + n);
    cycle();
    fakejack::locate(f + n);
    cycle();
  }
  send(EventGridEvent(2, 0, true)); // play from the next bar line on
  while (frame < 96000 + n)
    cycle();
  ASSERT_TRUE(clip(2, 0)->isPlaying());
  EXPECT_EQ(clip(2, 0)->getLengthFrames(), 96000);
  EXPECT_EQ(fakejack::position().frame, (jack_nframes_t)frame);
  EXPECT_FALSE(said(gui, "relocated"));
}

// The send ports of a track carry its looper output piece by piece; the place of each
// piece in the period must follow the period's size, not a count kept from start-up.
TEST_F(PeriodTest, SendPortsFollowThePeriodInSplitPeriods)
{
  loadRamp();
  cycle(); // 256 frames played: a count from start-up is no multiple of the sizes below
  for (int size : {96, 1000, 24}) {
    fakejack::setBufferSize(size);
    for (int k = 0; k < 600; k++) {
      const int64_t start = frame;
      cycle();
      const float* send = fakejack::audio("Send_track_1_l");
      ASSERT_NE(send, nullptr);
      for (int i = 0; i < size; i++)
        ASSERT_EQ(send[i], (float)((start + i) % 96000)) << "frame " << start + i << " period " << size;
    }
  }
}

// A server that runs a longer period before it announces it: that period stays silent,
// nothing moves, and once announced the loops go on from where they were.
TEST_F(PeriodTest, APeriodLongerThanTheBusesIsSilentAndLosesNoPlace)
{
  loadRamp();
  cycle();
  cycle();
  TimeManager* time = jack->getTimeManager();
  const int64_t before = time->getTotalFrames();
  fakejack::setBufferSize(2048, false);
  cycle();
  EXPECT_EQ(time->getTotalFrames(), before);
  EXPECT_TRUE(said(gui, "Unannounced period of 2048 frames")) << ::testing::PrintToString(gui.prints);
  for (int i = 0; i < 2048; i++)
    ASSERT_EQ(fakejack::audio(out(0, 'l'))[i], 0.f);

  fakejack::setBufferSize(2048);
  cycle();
  for (int i = 0; i < 2048; i++)
    ASSERT_EQ(fakejack::audio(out(0, 'l'))[i], (float)((before + i) % 96000) * 0.8f);
}
} // namespace

namespace
{
// The server's rate moves from 48 to 44.1 kHz while a loop plays and another track records.
TEST_F(PeriodTest, ARateChangeKeepsTheTempoAndTheLoopsInTime)
{
  loadRamp();
  send(EventGridEvent(1, 0, true));
  cycle(); // bar line: track 0 plays, track 1 records
  ASSERT_TRUE(clip(1, 0)->isRecording());
  while (frame < 50000)
    cycle();
  const float lastBefore = fakejack::audio(out(0, 'l'))[255] / 0.8f;
  const int64_t changedAt = frame;

  fakejack::setSampleRate(44100);
  cycle();
  EXPECT_EQ(jack->getSamplerate(), 44100);
  EXPECT_DOUBLE_EQ(jack->getTimeManager()->getFpb(), 22050.0) << "still 120 BPM";
  EXPECT_DOUBLE_EQ(jack->getLooper(0)->getFpb(), 22050.0);
  EXPECT_EQ(jack->getMetronome()->getClickLength(), 4410);
  EXPECT_FLOAT_EQ(jack->smoothing(), 0.005f);
  EXPECT_TRUE(said(gui, "JACK sample rate now 44100 Hz (was 48000)"));
  bool announced = false;
  for (int type : gui.types)
    announced |= type == EVENT_SAMPLERATE;
  EXPECT_TRUE(announced) << "the interface saves and loads at the new rate";

  // The loop goes on from where it was, faster by 48000 / 44100 in its own frames.
  const float* l = fakejack::audio(out(0, 'l'));
  EXPECT_EQ(l[0] / 0.8f, lastBefore + 1);
  EXPECT_NEAR((l[255] - l[0]) / 0.8f / 255, 48000.0 / 44100, 0.01);

  // The bar line comes where the beats passed so far, counted at the new beat length,
  // put it, and the loop has played its whole length by then: it starts again on it.
  const double beatsAtChange = changedAt / 24000.0;
  const int64_t bar = changedAt + (int64_t)std::llround((4 - beatsAtChange) * 22050);
  float previous = l[255];
  int64_t restart = -1;
  while (restart < 0 && frame < bar + 1024) {
    const int64_t start = frame;
    cycle();
    for (int i = 0; i < 256 && restart < 0; i++) {
      const float v = fakejack::audio(out(0, 'l'))[i];
      if (v < previous) {
        restart = start + i;
        EXPECT_GT(previous / 0.8f, 96000 - 3) << "the loop kept its length in beats";
        EXPECT_EQ(v, 0.f);
      }
      previous = v;
    }
  }
  EXPECT_LE(std::abs(restart - bar), 1) << "loop restarts on the bar line";
  EXPECT_EQ(clip(1, 0)->getRecordedLength(), frame) << "the take kept every frame";
  EXPECT_TRUE(clip(1, 0)->isRecording());
}

const char* PAD = R"({"name": "pad", "inputBindings": [
  {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1}]})";

struct BarCase {
  const char* what;
  float bpm;
};
std::ostream& operator<<(std::ostream& os, const BarCase& c) { return os << c.what; }

class PressOnTheBar : public MidiTest, public ::testing::WithParamInterface<BarCase>
{
};

// A pad press delivered in the period that holds a bar line starts the take at that bar,
// whether the bar opens the period (120 BPM at 48 kHz and 256 frames) or falls inside it.
TEST_P(PressOnTheBar, StartsTheTakeAtThatBar)
{
  Listener heard;
  jack->getControllerUpdater()->registerController(&heard);
  handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("pad.ctlr", PAD)}));
  TimeManager* time = jack->getTimeManager();
  send(EventTimeBPM(GetParam().bpm)); // from the bar line at 96000 on
  while (time->getTotalFrames() < 96000 + 256)
    fakejack::cycle();
  const double fpb = 48000 * 60.0 / GetParam().bpm;
  ASSERT_DOUBLE_EQ(time->getFpb(), fpb) << "the tempo applies from the bar line at 96000";
  const int64_t bar = 96000 + (int64_t)(4 * fpb);
  while (time->getTotalFrames() + 256 <= bar)
    fakejack::cycle();
  const int64_t periodStart = time->getTotalFrames();
  ASSERT_LE(periodStart, bar);
  if (GetParam().bpm == 120)
    ASSERT_EQ(periodStart, bar) << "the bar opens the period";
  else
    ASSERT_GT(bar, periodStart) << "the bar lies inside the period";

  heard.log.clear();
  fakejack::sendMidi("pad in", {0x90, 36, 100}, 200);
  fakejack::cycle();
  LooperClip* c = jack->getLooper(0)->getClip(0);
  EXPECT_TRUE(c->isRecording());
  EXPECT_EQ(c->getRecordedLength(), periodStart + 256 - bar);
  // Handled exactly once: queued once, started once.
  std::vector<Heard> states;
  for (const Heard& h : heard.only(Heard::STATE))
    if (h.a == 0 && h.b == 0)
      states.push_back(h);
  EXPECT_EQ(states, (std::vector<Heard>{stateOf(0, 0, 6), stateOf(0, 0, 5)}));
  fakejack::cycle();
  EXPECT_EQ(c->getRecordedLength(), periodStart + 512 - bar);
}

INSTANTIATE_TEST_SUITE_P(Tempi, PressOnTheBar,
                         ::testing::Values(BarCase{"bar_opens_the_period", 120.f},
                                           BarCase{"bar_inside_the_period", 130.f}),
                         [](const ::testing::TestParamInfo<BarCase>& i) { return std::string(i.param.what); });
} // namespace
