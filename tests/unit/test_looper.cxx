// The looper inside the running engine: recording to the bar, playback fitted to the
// tempo, buffer requests, progress, and the master input gain.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "captureblock.hxx"
#include "capturering.hxx"
#include "directoutputs_fixture.hxx"
#include "gridstate.hxx"
#include "guiside.hxx"
#include "listener.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "timemanager.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

using LooperTest = DirectOutputTest;
} // namespace

// At 48 kHz and 120 BPM a bar is 96000 frames and falls on the first frame of a 256-frame
// period. The take starts at the first bar line, the second press comes during its third
// bar, and from the third bar line on the track plays frame 0, 1, 2 ... of the take.
TEST_F(LooperTest, ThreeBarsRecordedThenPlayedFromTheBarLine)
{
  send(EventGridEvent(0, 0, true));
  cycle(); // the first bar line is this period's first frame
  ASSERT_TRUE(clip(0, 0)->isRecording());
  cyclesUntil(256000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(288000);
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED);
  cycle();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->getBeats(), 12);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), 12 * 24000);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), 288000) << "no frame lost while the buffer grew";
  for (const std::string& p : gui.prints)
    EXPECT_EQ(p.find("out of mem"), std::string::npos) << p;
  for (int64_t start = 288000; start < 288000 + 2 * 288000; start += 256) {
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++)
      ASSERT_NEAR(f[i], (double)((start + i - 288000) % 288000), 0.05) << "output frame " << start + i;
    cycle();
  }
}

// A 16-beat loop made at 120 BPM, played on at 140 BPM: 16 beats now take 16 x 20571
// frames, and the loop runs faster by 384000 / 329142.
TEST_F(LooperTest, ALoopRecordedAt120PlaysFasterAt140)
{
  send(EventGridEvent(0, 0, true));
  cycle();
  cyclesUntil(4 * 96000 - 20000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(4 * 96000 + 256);
  ASSERT_TRUE(clip(0, 0)->isPlaying());
  EXPECT_EQ(clip(0, 0)->getBeats(), 16);
  std::vector<double> f = heardFrames(0);
  for (int i = 1; i < 256; i++)
    ASSERT_EQ(std::lround(f[i]) - std::lround(f[i - 1]), 1) << "speed 1 at the tempo it was made at";

  send(EventTimeBPM(140));
  cyclesUntil(5 * 96000 + 2560); // the change waits for the next bar line
  const double fpb = 48000 * 60.0 / 140;
  EXPECT_NEAR(jack->getTimeManager()->getFpb(), fpb, 1e-6);
  EXPECT_NEAR(jack->getLooper(0)->getFpb(), fpb, 1e-6);
  const long double speed = (long double)(16 * 24000) / (int64_t)(16 * fpb);
  f = heardFrames(0);
  const double covered = std::lround(f[255]) - std::lround(f[0]);
  EXPECT_NEAR(covered / 255, (double)speed, 1.0 / 255);
  for (int i = 1; i < 256; i++) {
    long step = std::lround(f[i]) - std::lround(f[i - 1]);
    ASSERT_TRUE(step == 1 || step == 2) << step;
  }
}

// The master input gain applies once: two tracks recording at the same time both get
// input x gain, and so does the monitored input on the master output.
TEST_F(LooperTest, TheInputGainAppliesOnceForRecordingAndMonitoring)
{
  send(EventMasterInputVol(0.25f)); // gain 0.5
  send(EventMasterInputTo(1, 1.f));
  send(EventMasterInputToActive(1, true));
  for (int i = 0; i < 450; i++) { // the take starts at the bar line of period 375
    std::fill(fakejack::audio("master_in_left"), fakejack::audio("master_in_left") + 256, 0.4f);
    std::fill(fakejack::audio("master_in_right"), fakejack::audio("master_in_right") + 256, 0.4f);
    if (i == 150) {
      send(EventGridEvent(0, 0, true));
      send(EventGridEvent(1, 0, true));
    }
    fakejack::cycle();
    gui.drain();
  }
  ASSERT_TRUE(clip(0, 0)->isRecording());
  ASSERT_TRUE(clip(1, 0)->isRecording());
  for (int t = 0; t < 2; t++) {
    const AudioBuffer* ab = clip(t, 0)->buffer();
    ASSERT_GT(clip(t, 0)->getRecordedLength(), 1000);
    EXPECT_NEAR(ab->getLeft()[500], 0.2f, 1e-4) << "track " << t;
    EXPECT_NEAR(ab->getRight()[500], 0.2f, 1e-4) << "track " << t;
  }
  EXPECT_NEAR(fakejack::audio("master_left")[255], 0.75f * 0.2f, 1e-4);
}

// A queued take on the 4410-frame first buffer asks for 44100 frames more in its first
// period, and asks only once while that request is outstanding. Answered, requests go on,
// one at a time, until ten seconds of room lie ahead; then one comes whenever the room
// left falls below ten seconds. Steps are 44100 frames, or an eighth of the buffer once
// that is more.
TEST_F(LooperTest, BufferRequestsComeInTimeAndOneAtATime)
{
  gui.answerRecordRequests = false;
  cycle(); // past the first bar line
  send(EventGridEvent(2, 3, true));
  cyclesUntil(96000 + 20 * 256); // into the take, the request still unanswered
  EXPECT_EQ(gui.recordRequests, std::vector<uint64_t>{4410 + 44100}) << "asked before the take started";
  EXPECT_EQ(clip(2, 3)->getState(), STATE_RECORDING) << "its frames wait in the ring for the buffer";

  gui.clear(); // answering again
  send(EventGridEvent(5, 3, true));
  cyclesUntil(2 * 96000);
  std::vector<uint64_t> steps = {48510,  92610,  136710, 180810, 224910, 269010,
                                 313110, 357210, 401861, 452093, 508604, 572179};
  EXPECT_EQ(gui.recordRequests, steps);
  // Ten seconds (480000 frames) and one growth step (572179 / 8) are ahead of the take.
  EXPECT_EQ(clip(5, 3)->getBufferLength(), 572179);
  cyclesUntil(2 * 96000 + 20736);
  EXPECT_EQ(gui.recordRequests.size(), steps.size());
  cyclesUntil(2 * 96000 + 20736 + 256);
  steps.push_back(572179 + 572179 / 8);
  EXPECT_EQ(gui.recordRequests, steps);
}

// The interface stops answering during a take: the take records until its buffer is full,
// then ends at the last bar line it passed. From the next bar line it plays sample for
// sample and wraps after exactly its beats, and the window is told it was cut short. The
// next take on the clip asks for room again and records past the old buffer's end.
TEST_F(LooperTest, ATakeThatRunsOutOfRoomKeepsItsSpeedAndTheNextIsNotCapped)
{
  cycle();
  send(EventGridEvent(0, 0, true));
  cyclesUntil(96000 + 256); // the take starts at 96000: it records frame k as 96000 + k
  ASSERT_TRUE(clip(0, 0)->isRecording());
  gui.answerRecordRequests = false;
  cycle(); // an answer already on its way arrives
  const int64_t size = clip(0, 0)->getBufferLength();
  while (clip(0, 0)->isRecording() && frame < 96000 + size + 512)
    cycle();
  const int64_t bars = size / 96000, loop = bars * 96000;
  ASSERT_GT(bars, 0);
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED);
  EXPECT_EQ(clip(0, 0)->getBeats(), 4 * bars);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), loop);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), loop);
  ASSERT_EQ(gui.cuts.size(), 1u);
  EXPECT_EQ(gui.cuts[0].bars, bars);
  EXPECT_EQ(gui.cuts[0].reason, EventLooperTakeCut::NO_ROOM);

  cyclesUntil((96000 + size + 95999) / 96000 * 96000 + 256); // through the next bar line
  for (int64_t k = 0; k < loop + 2 * 256; k += 256) {
    ASSERT_TRUE(clip(0, 0)->isPlaying());
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++)
      ASSERT_NEAR(f[i], (double)(96000 + (k + i) % loop), 0.1) << "frame " << k + i << " of the loop";
    cycle();
  }

  gui.answerRecordRequests = true;
  send(EventTrackRecordArm(0, 1.f));
  send(EventGridEvent(0, 0, true));
  const int64_t from = frame;
  while (clip(0, 0)->getRecordedLength() <= size + 96000 && frame < from + size + 3 * 96000)
    cycle();
  EXPECT_TRUE(clip(0, 0)->isRecording());
  EXPECT_GT(clip(0, 0)->getRecordedLength(), size + 96000);
  EXPECT_EQ(gui.cuts.size(), 1u) << "no frame lost";
}

// At 44.1 kHz with 256-frame periods a playing clip's progress is announced in the second
// period and then every sixth; a track that plays nothing announces nothing.
class LooperProgressTest : public LooperTest
{
protected:
  int samplerate() const override { return 44100; }
};

TEST_F(LooperProgressTest, ProgressIsAnnouncedAboutThirtyTimesASecond)
{
  auto* ab = new AudioBuffer(44100 * 8);
  ab->setBeats(16);
  ab->setLengthFrames(44100 * 8);
  send(EventLooperLoad(4, 1, ab));
  send(EventGridEvent(4, 1, true));
  std::vector<int> announcedIn;
  for (int c = 0; c < 20; c++) {
    heard.log.clear();
    cycle();
    for (const Heard& h : heard.only(Heard::PROGRESS))
      if (h.a == 4 && h.b == 1 && h.f > 0)
        announcedIn.push_back(c);
    for (const Heard& h : heard.only(Heard::PROGRESS))
      EXPECT_EQ(h.a, 4) << "only the playing track reports progress";
  }
  EXPECT_EQ(announcedIn, (std::vector<int>{1, 7, 13, 19}));
}

TEST_F(LooperTest, ATransportRestartStartsPlayingClipsAgain)
{
  auto* ab = new AudioBuffer(96000);
  ab->setBeats(4);
  ab->setLengthFrames(96000);
  send(EventLooperLoad(6, 0, ab));
  send(EventGridEvent(6, 0, true));
  cyclesUntil(10000);
  ASSERT_GT(clip(6, 0)->getProgress(), 0.f);
  send(EventTransportState(0));
  send(EventTransportState(1));
  heard.log.clear();
  fakejack::cycle();
  EXPECT_EQ(heard.only(Heard::PROGRESS).front(), progressOf(6, 0, 0.f));
  EXPECT_LT(clip(6, 0)->getProgress(), 256.f / 96000 + 1e-6);
}

// Without a beat count (a sample whose beats were never given) a clip plays at speed 1.
TEST_F(LooperTest, AClipWithoutBeatsPlaysAtSpeedOne)
{
  auto* ab = new AudioBuffer(50000);
  for (int i = 0; i < 50000; i++)
    ab->getLeft()[i] = (float)i;
  ab->setLengthFrames(50000);
  send(EventLooperLoad(3, 0, ab));
  send(EventGridEvent(3, 0, true));
  cyclesUntil(2560);
  std::vector<double> f = heardFrames(3);
  EXPECT_NEAR(f[0], 2304, 0.05);
  for (int i = 1; i < 256; i++)
    ASSERT_NEAR(f[i] - f[i - 1], 1.0, 0.1);
}

namespace
{
struct TempoTake {
  const char* what;
  float secondBpm; // the tempo of the take's second bar
  int64_t end;     // the bar line that ends the take: 96000 + four beats of the second tempo
};
void PrintTo(const TempoTake& t, std::ostream* os) { *os << t.what; }

class TakeAcrossATempoChange : public LooperTest, public ::testing::WithParamInterface<TempoTake>
{
};
} // namespace

// A take of two bars, the first at 120 BPM and the second at another tempo: its length is
// the frames recorded between its bar lines, not eight beats of the last tempo (which
// would cut its end off, or add frames never recorded), and a save writes exactly those.
TEST_P(TakeAcrossATempoChange, KeepsWhatWasRecordedInWholeBars)
{
  const TempoTake& t = GetParam();
  send(EventGridEvent(0, 0, true));
  cycle(); // the take starts on the first bar line, frame 0
  ASSERT_TRUE(clip(0, 0)->isRecording());
  send(EventTimeBPM(t.secondBpm)); // applied at the bar line of 96000
  cyclesUntil(96000 + 256);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(t.end - 256);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED) << "the second bar has not ended yet";
  cyclesUntil(t.end + 256);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->getBeats(), 8);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), t.end);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), t.end);

  send(EventStateSave());
  for (int i = 0; i < 400 && gui.finishes == 0; i++)
    cycle();
  ASSERT_EQ(gui.saved.size(), 1u);
  const std::vector<float>& left = gui.saved[0].left;
  ASSERT_EQ((int64_t)left.size(), t.end);
  int64_t wrong = 0;
  for (int64_t i = 0; i < t.end; i++)
    wrong += left[i] != (float)i;
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
  Tempo, TakeAcrossATempoChange,
  ::testing::Values(TempoTake{"faster", 140.f, 96000 + 82285}, // 8 beats at 140 would be 164571
                    TempoTake{"slower", 100.f, 96000 + 115200}, // 8 beats at 100 would be 230400
                    TempoTake{"unchanged", 120.f, 192000}),
  [](const ::testing::TestParamInfo<TempoTake>& info) { return std::string(info.param.what); });

// At 130 BPM a beat is 22153.85 frames, and bar lines fall on the whole frames 88615,
// 177230, 265846: a two-bar take from the first of them to the third has 177231 frames,
// one more than eight beats truncated. It is a loop of this tempo all the same and plays
// sample for sample, not a hair faster.
TEST_F(LooperTest, ATakeAtAFractionalTempoPlaysSampleForSample)
{
  send(EventTimeBPM(130)); // applied at the first bar line, frame 0
  cycle();
  send(EventGridEvent(0, 0, true));
  cyclesUntil(88615 + 256);
  ASSERT_TRUE(clip(0, 0)->isRecording());
  cyclesUntil(177230 + 256); // in the take's second bar
  send(EventGridEvent(0, 0, true));
  const int64_t start = 265846;
  cyclesUntil(start + 1); // through the period the loop starts in
  ASSERT_TRUE(clip(0, 0)->isPlaying());
  ASSERT_EQ(clip(0, 0)->getLengthFrames(), 177231);
  for (int64_t at = frame - 256; at + 256 < start + 177230; at += 256) {
    std::vector<double> f = heardFrames(0);
    for (int i = at < start ? (int)(start - at) : 0; i < 256; i++)
      ASSERT_NEAR(f[i], (double)(88615 + at + i - start), 0.05) << "output frame " << at + i;
    cycle();
  }
}

// A looper whose clips have nothing to do stops looking at them; a press on a track that
// has sat idle for bars still records, plays and stops at the next bar line.
TEST_F(LooperTest, ClipsOfATrackIdleForBarsStillAnswerAtTheBarLine)
{
  auto* ab = new AudioBuffer(96000);
  for (int i = 0; i < 96000; i++)
    ab->getLeft()[i] = 1.f;
  ab->setBeats(4);
  ab->setLengthFrames(96000);
  send(EventLooperLoad(5, 3, ab));
  cyclesUntil(96000 + 256); // past a bar line with nothing to do
  send(EventGridEvent(2, 7, true));
  send(EventGridEvent(5, 3, true));
  cyclesUntil(2 * 96000);
  EXPECT_EQ(clip(2, 7)->getState(), STATE_RECORD_QUEUED);
  cycle();
  EXPECT_TRUE(clip(2, 7)->isRecording());
  EXPECT_TRUE(clip(5, 3)->isPlaying());
  EXPECT_NEAR(fakejack::audio("track_6_l")[0], 0.8f, 1e-6) << "heard from the bar line";

  send(EventGridEvent(5, 3, true)); // stop at the next bar
  cyclesUntil(3 * 96000 + 256);
  EXPECT_EQ(clip(5, 3)->getState(), STATE_STOPPED);
  EXPECT_EQ(fakejack::audio("track_6_l")[0], 0.f);
  EXPECT_GT(clip(2, 7)->getRecordedLength(), 96000);
}

namespace
{
enum Trigger { STOP_AND_START, RELOCATION, RELOCATION_THROUGH_STARTING, RECONNECT };
struct TransportCut {
  const char* what;
  Trigger trigger;
  int64_t at;  // the frame the take has reached when the transport acts
  int beats;   // what the take keeps: its whole bars
};
void PrintTo(const TransportCut& c, std::ostream* os) { *os << c.what; }

class TakeCutByTheTransport : public LooperTest, public ::testing::WithParamInterface<TransportCut>
{
};
} // namespace

// A take under way when the transport stops and starts, another client relocates it, or
// the server comes back: the grid starts again at bar 1, and the take ends at the last bar
// line it passed. It plays from the restart sample for sample (24000 frames a beat, as it
// was recorded at 120 BPM) and wraps after exactly its beats; the bar it was in is dropped,
// not counted as a fifth bar of four beats. A take that had not finished a bar leaves the
// clip empty and silent.
TEST_P(TakeCutByTheTransport, EndsAtItsLastBarLineAndKeepsItsSpeed)
{
  const TransportCut& c = GetParam();
  send(EventGridEvent(0, 0, true));
  cycle(); // the take starts on the first bar line, frame 0: it records frame k as k
  ASSERT_TRUE(clip(0, 0)->isRecording());
  cyclesUntil(c.at);
  switch (c.trigger) {
  case STOP_AND_START:
    send(EventTransportState(0));
    cycle();
    EXPECT_FALSE(clip(0, 0)->isRecording()) << "ended where the transport stopped";
    cycle();
    send(EventTransportState(1));
    break;
  case RELOCATION: fakejack::locate(12345); break;
  case RELOCATION_THROUGH_STARTING:
    // A server with a client that syncs to a move passes through Starting for a period.
    fakejack::setTransport(JackTransportStarting);
    fakejack::locate(12345);
    cycle();
    fakejack::setTransport(JackTransportRolling);
    break;
  case RECONNECT:
    fakejack::shutdownServer("killed by the test");
    cycle();
    ASSERT_TRUE(jack->processStopped());
    ASSERT_TRUE(jack->reconnect());
    break;
  }
  cycle(); // bar 1 on this period's first frame
  ASSERT_EQ(gui.cuts.size(), 1u);
  EXPECT_EQ(gui.cuts[0].bars, c.beats / 4);
  EXPECT_EQ(gui.cuts[0].reason, EventLooperTakeCut::TRANSPORT);
  EXPECT_EQ(clip(0, 0)->getBeats(), c.beats);
  if (c.beats == 0) {
    EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
    for (double f : heardFrames(0))
      ASSERT_EQ(f, 0.0);
    return;
  }
  const int64_t loop = c.beats * 24000;
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), loop);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), loop);
  for (int64_t k = 0; k < loop + 2 * 256; k += 256) {
    ASSERT_TRUE(clip(0, 0)->isPlaying());
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++)
      ASSERT_NEAR(f[i], (double)((k + i) % loop), 0.05) << "frame " << k + i << " after the restart";
    cycle();
  }
}

INSTANTIATE_TEST_SUITE_P(
  Transport, TakeCutByTheTransport,
  ::testing::Values(TransportCut{"StopAndStartMidBar", STOP_AND_START, 2 * 96000 + 40192, 8},
                    // The bar line at 288000 was due in the period the stop came in.
                    TransportCut{"StopJustBeforeABarLine", STOP_AND_START, 3 * 96000, 12},
                    TransportCut{"Relocation", RELOCATION, 2 * 96000 + 40192, 8},
                    TransportCut{"RelocationThroughStarting", RELOCATION_THROUGH_STARTING, 2 * 96000 + 40192, 8},
                    TransportCut{"Reconnect", RECONNECT, 96000 + 60160, 4},
                    TransportCut{"BeforeItsFirstBarEnded", RELOCATION, 50176, 0}),
  [](const ::testing::TestParamInfo<TransportCut>& info) { return std::string(info.param.what); });

namespace
{
struct FixedTake {
  const char* what;
  float bpm;
  int bars;      // the record length set before the press; 0 free
  int64_t press; // a second press on the clip at this frame; -1 none
  int64_t start; // the bar lines the take begins and ends on; end -1: it runs on
  int64_t end;
};

class FixedLengthTake : public LooperTest, public ::testing::WithParamInterface<FixedTake>
{
};
} // namespace

// With a record length set, a take ends on the bar line that completes it and the loop
// plays from that very frame, with no second press; a press before then ends it at the next
// bar line, as without a length. At 130 BPM the bar lines fall inside periods.
TEST_P(FixedLengthTake, EndsOnItsBarLineAndPlaysFromIt)
{
  const FixedTake& c = GetParam();
  send(EventTimeBPM(c.bpm));
  send(EventGridRecordBars(c.bars));
  cycle(); // the tempo is applied at the first bar line, frame 0
  send(EventGridEvent(0, 0, true));
  cyclesUntil(c.start + 256);
  ASSERT_TRUE(clip(0, 0)->isRecording());
  if (c.press >= 0) {
    cyclesUntil(c.press);
    send(EventGridEvent(0, 0, true));
  }
  if (c.end < 0) {
    cyclesUntil(c.start + 4 * 96000 + 256);
    EXPECT_TRUE(clip(0, 0)->isRecording()) << "a free take ends only by a press";
    return;
  }
  cyclesUntil(c.end + 1); // through the period the loop starts in
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  const int64_t loop = c.end - c.start;
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), loop);
  const int beats = (int)std::lround(loop / (48000 * 60.0 / c.bpm));
  EXPECT_EQ(clip(0, 0)->getBeats(), beats);
  // One whole pass; at 130 BPM the next bar line comes a frame before its end.
  for (int64_t at = frame - 256; at < c.end + loop - 1; at += 256) {
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256 && at + i < c.end + loop - 1; i++) {
      const double want = at + i < c.end ? 0.0 : (double)(c.start + at + i - c.end);
      ASSERT_NEAR(f[i], want, 0.05) << "output frame " << at + i;
    }
    cycle();
  }
}

INSTANTIATE_TEST_SUITE_P(
  Length, FixedLengthTake,
  ::testing::Values(FixedTake{"TwoBars", 120.f, 2, -1, 96000, 3 * 96000},
                    FixedTake{"TwoBarsAt130", 130.f, 2, -1, 88615, 265846},
                    FixedTake{"OneBar", 120.f, 1, -1, 96000, 2 * 96000},
                    FixedTake{"EarlyPressEndsIt", 120.f, 4, 96000 + 40192, 96000, 2 * 96000},
                    FixedTake{"Free", 120.f, 0, -1, 96000, -1}),
  [](const ::testing::TestParamInfo<FixedTake>& info) { return std::string(info.param.what); });

// ---- Overdub: the input added into the loop as it plays, from bar line to bar line ----

namespace
{
struct OverdubCase {
  const char* what;
  float bpm;          // from the bar line after frame 200000 on (120: unchanged)
  bool layers;        // false: no undo budget, the overdub adds into the loop itself
  int64_t copyAt;     // held copies are made once the engine reaches this frame; -1 at once
  int64_t press, end; // the two overdub gestures
  int64_t start, stop; // the bar lines the overdub runs between
};

class Overdub : public LooperTest, public ::testing::WithParamInterface<OverdubCase>
{
};

// The clip as the test expects it, frame by frame: the loop's left channel (the right is
// its negative throughout) and the playhead. Speeds are dyadic, so the head's long double
// steps are the engine's exactly.
struct LoopModel {
  std::vector<float> loop;
  long double head = 0;
  int64_t last = -1;
  float base = 0;

  // One output frame: the frame played, with `in` added to it when `adding`.
  float step(long double speed, bool adding, float in)
  {
    const int64_t limit = (int64_t)loop.size();
    if (head >= limit)
      head = 0;
    int64_t i = (int64_t)(head + 0.5L);
    if (i >= limit)
      i = 0;
    head += speed;
    if (!adding) {
      last = -1;
      return loop[i];
    }
    if (i != last) {
      base = loop[i];
      loop[i] = base + in;
      last = i;
    }
    return base;
  }
};
} // namespace

// A 2-bar take of frames 0..191999 plays from frame 192000. An overdub asked for mid-loop
// starts on the next bar line (or, when its copy comes late, on the first one after the
// copy), adds the input to each loop frame it plays, pass after pass, and ends on the bar
// line after the second gesture; the loop keeps its length. The output plays the loop as it
// was before each pass. At 150 BPM the loop plays at speed 1.25. Then undo gives the take
// back bit for bit, in the period asked, redo the overdubbed loop, and undo of the take an
// empty clip.
TEST_P(Overdub, AddsTheInputOverWholePassesFromBarLineToBarLine)
{
  const OverdubCase& c = GetParam();
  if (!c.layers) {
    EventUndoMemory none(0);
    handToEngine(&none);
    sendPendingToEngine();
  }
  send(EventGridEvent(0, 0, true));
  cyclesUntil(100000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(192000);
  LoopModel model;
  for (int64_t j = 0; j < 192000; j++)
    model.loop.push_back((float)j);
  const std::vector<float> take = model.loop;
  const int64_t faster = c.bpm != 120.f ? 288000 : INT64_MAX; // the bar line the tempo changes on
  const long double speed = 192000.0L / (8 * (48000 * 60 / c.bpm));
  gui.holdLayerRequests = c.copyAt >= 0;

  // Plays one period and checks it against the model.
  auto play = [&](bool checkOutput) {
    const int64_t at = frame;
    cycle();
    if (c.copyAt >= 0 && frame >= c.copyAt) {
      gui.holdLayerRequests = false;
      gui.answerLayerRequests();
    }
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++) {
      const int64_t F = at + i;
      const float want = model.step(F >= faster ? speed : 1.0L, F >= c.start && F < c.stop, (float)F);
      if (checkOutput) {
        ASSERT_NEAR(f[i], want, 0.2) << "output frame " << F;
      }
    }
  };
  while (frame < 200000)
    play(true);
  if (c.bpm != 120.f)
    send(EventTimeBPM(c.bpm));
  while (frame < c.press)
    play(true);
  send(EventGridOverdub(0, 0));
  while (frame < c.start) {
    play(true);
    ASSERT_EQ(clip(0, 0)->getState(), STATE_OVERDUB_QUEUED) << "frame " << frame;
  }
  play(true);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_OVERDUBBING);
  EXPECT_EQ(clip(0, 0)->undoDepth(), c.layers ? 2 : 0);
  while (frame < c.end)
    play(true);
  send(EventGridOverdub(0, 0));
  while (frame < c.stop) {
    play(true);
    ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAY_QUEUED) << "the end is queued";
  }
  play(true);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  for (int k = 0; k < 300; k++)
    play(true);
  const AudioBuffer* b = clip(0, 0)->buffer();
  ASSERT_EQ(clip(0, 0)->getRecordedLength(), 192000);
  EXPECT_EQ(b->getLengthFrames(), 192000);
  EXPECT_EQ(b->getBeats(), 8);
  for (int64_t j = 0; j < 192000; j++) {
    ASSERT_EQ(b->getLeft()[j], model.loop[j]) << "loop frame " << j;
    ASSERT_EQ(b->getRight()[j], -model.loop[j]) << "loop frame " << j;
  }
  EXPECT_EQ(gui.layerRequestsSeen > 0, c.layers) << "a copy is asked for only to keep layers";
  if (!c.layers)
    return;

  const std::vector<float> overdubbed = model.loop;
  send(EventGridUndo(0, 0));
  model.loop = take;
  play(true);
  EXPECT_TRUE(std::equal(take.begin(), take.end(), clip(0, 0)->buffer()->getLeft().begin()));
  send(EventGridRedo(0, 0));
  model.loop = overdubbed;
  play(true);
  EXPECT_TRUE(std::equal(overdubbed.begin(), overdubbed.end(), clip(0, 0)->buffer()->getLeft().begin()));
  send(EventGridUndo(0, 0));
  send(EventGridUndo(0, 0));
  cycle();
  EXPECT_EQ(clip(0, 0)->getState(), STATE_EMPTY);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), 0);
  EXPECT_EQ(clip(0, 0)->redoDepth(), 2);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, Overdub,
  ::testing::Values(OverdubCase{"AtItsOwnTempo", 120.f, true, -1, 200000, 500000, 288000, 576000},
                    OverdubCase{"CopyLateStartsABarLater", 120.f, true, 300000, 200000, 500000, 384000, 576000},
                    OverdubCase{"WithoutLayers", 120.f, false, -1, 200000, 500000, 288000, 576000},
                    OverdubCase{"At150Bpm", 150.f, true, -1, 370000, 600000, 441600, 672000}),
  [](const ::testing::TestParamInfo<OverdubCase>& info) { return std::string(info.param.what); });

// An overdub whose copy finds no memory is given up with a warning; the loop plays on as
// it was, past the bar line the overdub would have started on.
TEST_F(LooperTest, AnOverdubWithoutMemoryForItsCopyPlaysOn)
{
  send(EventGridEvent(0, 0, true));
  cyclesUntil(50000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(96000 + 256);
  gui.layerCopiesFail = true;
  send(EventGridOverdub(0, 0));
  cycle();
  EXPECT_EQ(clip(0, 0)->getState(), STATE_OVERDUB_QUEUED);
  cycle(); // the answer arrives
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  bool warned = false;
  for (const std::string& p : gui.prints)
    warned = warned || p.find("no memory for an overdub") != std::string::npos;
  EXPECT_TRUE(warned);
  cyclesUntil(192000 + 256);
  EXPECT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  EXPECT_EQ(clip(0, 0)->undoDepth(), 1) << "only the empty clip below the take";
  const AudioBuffer* b = clip(0, 0)->buffer();
  for (int64_t j = 0; j < 96000; j++)
    ASSERT_EQ(b->getLeft()[j], (float)j) << "loop frame " << j;
}

// ---- A take aligned for the round trip: read from the input that many frames later ----

namespace
{
enum TakeEnd { PRESS, FIXED_TWO_BARS, STOP_BEFORE_THE_TAIL, STOP_DURING_THE_TAIL, STOP_AFTER_THE_TAIL };
struct AlignedCase {
  const char* what;
  int lead;    // the round trip in use, set here through the correction
  TakeEnd end;
};
void PrintTo(const AlignedCase& c, std::ostream* os) { *os << c.what; }

class AlignedTake : public LooperTest, public ::testing::WithParamInterface<AlignedCase>
{
};
} // namespace

// The take starts on the bar line at frame 0 and spans two bars, 192000 frames. Its frame i
// is the input of frame lead + i: what came in lead frames after the bar line was played on
// it. It ends on the bar line at 192000 and plays from there while its last lead frames are
// still coming; a transport that stops before they came leaves only those silent.
TEST_P(AlignedTake, HoldsTheInputLeadFramesLaterBarForBar)
{
  const AlignedCase& c = GetParam();
  const int64_t loop = 192000;
  send(EventLatencySettings(c.lead, 0));
  if (c.end == FIXED_TWO_BARS)
    send(EventGridRecordBars(2));
  send(EventGridEvent(0, 0, true));
  cycle(); // the first bar line, frame 0
  ASSERT_TRUE(clip(0, 0)->isRecording());
  int64_t missingFrom = loop; // take frames from here on never came
  switch (c.end) {
  case PRESS:
  case FIXED_TWO_BARS:
    if (c.end == PRESS) {
      cyclesUntil(150016);
      send(EventGridEvent(0, 0, true));
    }
    cyclesUntil(loop + 256); // through the end bar line
    break;
  case STOP_BEFORE_THE_TAIL: // the bar line at 192000 was due in the period the stop came in
  case STOP_DURING_THE_TAIL:
  case STOP_AFTER_THE_TAIL: {
    const int64_t stopAt = c.end == STOP_BEFORE_THE_TAIL ? loop : c.end == STOP_DURING_THE_TAIL ? loop + 256 : loop + 4096 + 256;
    if (c.end != STOP_BEFORE_THE_TAIL) {
      cyclesUntil(150016);
      send(EventGridEvent(0, 0, true));
    }
    cyclesUntil(stopAt);
    send(EventTransportState(0));
    cycle();
    // The input played up to the stop reached the take; nothing after it may.
    missingFrom = std::min(loop, stopAt - c.lead);
    cycle();
    send(EventTransportState(1));
    cycle(); // bar 1 again on this period's first frame; the loop plays from it
    break;
  }
  }
  ASSERT_TRUE(clip(0, 0)->isPlaying());
  EXPECT_EQ(clip(0, 0)->getBeats(), 8);
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), loop);
  EXPECT_EQ(clip(0, 0)->getRecordedLength(), loop);
  // Once the round trip after its end has passed, the take is whole.
  for (int k = 0; k < 32; k++)
    cycle();
  EXPECT_FALSE(clip(0, 0)->fillsFromRing());
  const float* l = clip(0, 0)->buffer()->getLeft().data();
  const float* r = clip(0, 0)->buffer()->getRight().data();
  for (int64_t i = 0; i < loop; i++) {
    const float want = i < missingFrom ? (float)(c.lead + i) : 0.f;
    ASSERT_EQ(l[i], want) << "take frame " << i;
    ASSERT_EQ(r[i], -want) << "take frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Lead, AlignedTake,
  ::testing::Values(AlignedCase{"NoLeadIsTodaysTake", 0, PRESS}, AlignedCase{"Press", 1000, PRESS},
                    AlignedCase{"PressLongLead", 4000, PRESS},
                    AlignedCase{"FixedLength", 4000, FIXED_TWO_BARS},
                    AlignedCase{"NoLeadStopped", 0, STOP_BEFORE_THE_TAIL},
                    AlignedCase{"StopBeforeTheTail", 4000, STOP_BEFORE_THE_TAIL},
                    AlignedCase{"StopDuringTheTail", 4000, STOP_DURING_THE_TAIL},
                    AlignedCase{"StopAfterTheTail", 4000, STOP_AFTER_THE_TAIL}),
  [](const ::testing::TestParamInfo<AlignedCase>& info) { return std::string(info.param.what); });

// The loop plays from its end bar line sample for sample while its last frames are still
// being read: the play head reaches them only after they came. An undo asked for meanwhile
// waits for them, so the take it keeps for redo is whole.
namespace
{
class AlignedTakeEnd : public LooperTest
{
};
} // namespace

TEST_F(AlignedTakeEnd, PlaysFromItsEndBarLineWhileItsLastFramesComeAndUndoWaitsForThem)
{
  const int lead = 4000;
  const int64_t loop = 96000;
  send(EventLatencySettings(lead, 0));
  send(EventGridEvent(0, 0, true));
  cycle();
  cyclesUntil(50176);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(loop);
  for (int64_t at = loop; at < 2 * loop + 512; at += 256) {
    cycle();
    ASSERT_TRUE(clip(0, 0)->isPlaying());
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++)
      ASSERT_NEAR(f[i], (double)(lead + (at + i - loop) % loop), 0.05) << "output frame " << at + i;
  }
  // A second take on the same clip: the first is kept below it for undo.
  send(EventGridEvent(0, 0, true)); // stop
  cyclesUntil(3 * loop + 256);
  send(EventTrackRecordArm(0, 1.f));
  send(EventGridEvent(0, 0, true)); // record again at 4 x 96000
  cyclesUntil(4 * loop + 50176);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(5 * loop + 256); // the second take ended; its last frames are still coming
  ASSERT_TRUE(clip(0, 0)->tailOpen());
  send(EventGridUndo(0, 0));
  cycle();
  for (int k = 0; k < 32; k++)
    cycle();
  ASSERT_FALSE(clip(0, 0)->tailOpen());
  send(EventGridRedo(0, 0));
  cycle();
  const float* l = clip(0, 0)->buffer()->getLeft().data();
  for (int64_t i = 0; i < loop; i++)
    ASSERT_EQ(l[i], (float)(4 * loop + lead + i)) << "redone take frame " << i;
}

// A take whose first buffer is late (the interface is busy) does not stop where the clip's
// small buffer ends: its frames wait in the ring, and once the buffer comes the take catches
// up with them, frame for frame.
TEST_F(AlignedTakeEnd, ATakeWhoseFirstBufferComesLateCatchesUpFrameForFrame)
{
  const int lead = 1000;
  const int64_t loop = 96000;
  send(EventLatencySettings(lead, 0));
  gui.answerRecordRequests = false;
  send(EventGridEvent(0, 0, true));
  cycle(); // the take starts at frame 0 in the clip's first buffer, before it could ask
  const int64_t first = clip(0, 0)->getBufferLength();
  cyclesUntil(first + 16384);
  ASSERT_TRUE(clip(0, 0)->isRecording());
  EXPECT_TRUE(gui.cuts.empty());
  ASSERT_FALSE(gui.recordRequests.empty());
  send(EventLooperClipRequestBuffer(0, 0, 0, new AudioBuffer(gui.recordRequests.back())));
  gui.answerRecordRequests = true;
  cyclesUntil(50176);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(loop + 8192); // through the end bar line and its last frames
  ASSERT_TRUE(clip(0, 0)->isPlaying());
  EXPECT_FALSE(clip(0, 0)->fillsFromRing());
  EXPECT_EQ(clip(0, 0)->getLengthFrames(), loop);
  EXPECT_TRUE(gui.cuts.empty());
  const float* l = clip(0, 0)->buffer()->getLeft().data();
  for (int64_t i = 0; i < loop; i++)
    ASSERT_EQ(l[i], (float)(lead + i)) << "take frame " << i;
}

// A session save asked for while a take's last frames are still coming writes the whole
// take: the save waits for them rather than lend a buffer the engine still writes.
TEST_F(AlignedTakeEnd, ASaveDuringItsLastFramesWritesTheWholeTake)
{
  const int lead = 4000;
  const int64_t loop = 96000;
  send(EventLatencySettings(lead, 0));
  send(EventGridEvent(0, 0, true));
  cycle();
  cyclesUntil(50176);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(loop + 256);
  ASSERT_TRUE(clip(0, 0)->tailOpen());
  send(EventStateSave());
  for (int i = 0; i < 400 && gui.finishes == 0; i++)
    cycle();
  ASSERT_EQ(gui.saved.size(), 1u);
  const std::vector<float>& left = gui.saved[0].left;
  ASSERT_EQ((int64_t)left.size(), loop);
  for (int64_t i = 0; i < loop; i++)
    ASSERT_EQ(left[i], (float)(lead + i)) << "saved frame " << i;
}

// Without a ring (no memory for it) a take records the live input as it comes, whatever
// the round trip; a ring turned off during a take leaves it recording, not cut.
TEST_F(AlignedTakeEnd, WithoutARingATakeRecordsTheLiveInput)
{
  CaptureRing* ring = jack->getCaptureRing();
  CaptureBlock* block = ring->current();
  for (bool duringTheTake : {false, true}) {
    SCOPED_TRACE(duringTheTake ? "turned off during the take" : "off before the take");
    const int sc = duringTheTake ? 1 : 0;
    cycle(); // past the bar line the last one started on
    const int64_t start = frame + 96000 - frame % 96000;
    send(EventLatencySettings(1000, 0));
    if (!duringTheTake)
      ring->useRT(nullptr);
    send(EventGridEvent(0, sc, true));
    cyclesUntil(start + 40192);
    ASSERT_TRUE(clip(0, sc)->isRecording());
    if (duringTheTake)
      ring->useRT(nullptr);
    send(EventGridEvent(0, sc, true));
    cyclesUntil(start + 96000 + 256);
    ASSERT_TRUE(clip(0, sc)->isPlaying());
    EXPECT_TRUE(gui.cuts.empty());
    EXPECT_EQ(clip(0, sc)->getBeats(), 4);
    EXPECT_FALSE(clip(0, sc)->fillsFromRing());
    EXPECT_EQ(clip(0, sc)->getRecordedLength(), 96000);
    const float* l = clip(0, sc)->buffer()->getLeft().data();
    // Off during the take: it read the ring up to the press, then the live input.
    const int64_t live = duringTheTake ? 40192 : 0;
    for (int64_t i = live; i < 96000; i++)
      ASSERT_EQ(l[i], (float)(start + i)) << "take frame " << i;
    ring->useRT(block);
  }
}

// ---- An overdub aligned for the round trip: the input goes where it was played ----

namespace
{
struct AlignedOverdubCase {
  const char* what;
  float bpm;            // from the bar line at 288000 on (120: unchanged, speed 1)
  bool stops;           // the end gesture stops the clip rather than ending the overdub
  int64_t press, end;   // the two gestures
  int64_t start, stop;  // the bar lines the overdub runs between
};
void PrintTo(const AlignedOverdubCase& c, std::ostream* os) { *os << c.what; }

class AlignedOverdub : public LooperTest, public ::testing::WithParamInterface<AlignedOverdubCase>
{
};

// The loop as the test expects it: output frame F plays the loop frame the head is on, and
// the input of frame F is added to the loop frame first landed on at F - lead, when that
// frame was played between the overdub's bar lines.
struct LaggedLoopModel {
  std::vector<float> loop;
  long double head = 0;
  std::vector<int64_t> landed; // per output frame: the loop frame first landed on, or -1
  int64_t read = -1;

  // Output frame F (frames counted from 0): what it plays (0 when stopped).
  float step(int64_t F, long double speed, bool playing, bool overdubbing)
  {
    if ((int64_t)landed.size() <= F)
      landed.resize(F + 1, -1);
    if (!playing) {
      read = -1;
      return 0.f;
    }
    const int64_t limit = (int64_t)loop.size();
    if (head >= limit)
      head = 0;
    int64_t i = (int64_t)(head + 0.5L);
    if (i >= limit)
      i = 0;
    head += speed;
    if (overdubbing && i != read)
      landed[F] = i;
    read = overdubbing ? i : -1;
    return loop[i];
  }
  // The input of frame F arrives.
  void input(int64_t F, int lead, int64_t start, int64_t stop)
  {
    const int64_t G = F - lead;
    if (G >= start && G < stop && landed[G] >= 0)
      loop[landed[G]] += (float)F;
  }
};
} // namespace

// A 2-bar take of frames 0..191999 plays from 192000; then the round trip becomes 2000
// frames and an overdub runs between two bar lines. Each loop frame gets the input that
// came 2000 frames after it was played: nothing of the first 2000 input frames (played
// before the start), and the input of the 2000 frames after the end bar line completes the
// last pass, while the loop plays on or after it stopped. The output plays each frame as it
// was before the pass. An undo asked for while the last pass is still owed its input waits
// for it: the overdub it keeps for redo is whole.
TEST_P(AlignedOverdub, AddsEachInputFrameToTheLoopFramePlayedARoundTripEarlier)
{
  const AlignedOverdubCase& c = GetParam();
  const int lead = 2000;
  send(EventGridEvent(0, 0, true));
  cyclesUntil(100000);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(192000);
  LaggedLoopModel model;
  for (int64_t j = 0; j < 192000; j++)
    model.loop.push_back((float)j);
  const std::vector<float> take = model.loop;
  const int64_t faster = c.bpm != 120.f ? 288000 : INT64_MAX;
  const long double speed = 192000.0L / (8 * (48000 * 60 / c.bpm));
  bool playing = true;
  bool undone = false; // the undo acts once the tail is in: the output is then the take's

  auto play = [&]() {
    const int64_t at = frame;
    cycle();
    std::vector<double> f = heardFrames(0);
    for (int i = 0; i < 256; i++) {
      const int64_t F = at + i;
      if (F == c.stop && c.stops)
        playing = false;
      const float want = model.step(F, F >= faster ? speed : 1.0L, playing, F >= c.start && F < c.stop);
      model.input(F, lead, c.start, c.stop);
      if (!undone) {
        ASSERT_NEAR(f[i], want, 0.25) << "output frame " << F;
      }
    }
  };
  while (frame < 200000)
    play();
  send(EventLatencySettings(lead, 0));
  if (c.bpm != 120.f)
    send(EventTimeBPM(c.bpm));
  while (frame < c.press)
    play();
  send(EventGridOverdub(0, 0));
  while (frame <= c.start)
    play();
  ASSERT_EQ(clip(0, 0)->getState(), STATE_OVERDUBBING);
  while (frame < c.end)
    play();
  if (c.stops)
    send(EventGridEvent(0, 0, true));
  else
    send(EventGridOverdub(0, 0));
  while (frame <= c.stop)
    play();
  ASSERT_EQ(clip(0, 0)->getState(), c.stops ? STATE_STOPPED : STATE_PLAYING);
  ASSERT_TRUE(clip(0, 0)->overdubTailOpen()) << "the last pass is still owed its input";
  if (!c.stops) {
    send(EventGridUndo(0, 0));
    undone = true;
  }
  for (int k = 0; k < 12; k++)
    play();
  ASSERT_FALSE(clip(0, 0)->overdubTailOpen());
  if (!c.stops) {
    EXPECT_TRUE(std::equal(take.begin(), take.end(), clip(0, 0)->buffer()->getLeft().begin()))
      << "undone once the last pass had its input";
    send(EventGridRedo(0, 0));
    cycle();
  }
  const AudioBuffer* b = clip(0, 0)->buffer();
  ASSERT_EQ(clip(0, 0)->getRecordedLength(), 192000);
  EXPECT_EQ(b->getBeats(), 8);
  int64_t changed = 0;
  for (int64_t j = 0; j < 192000; j++) {
    ASSERT_EQ(b->getLeft()[j], model.loop[j]) << "loop frame " << j;
    ASSERT_EQ(b->getRight()[j], -model.loop[j]) << "loop frame " << j;
    changed += model.loop[j] != take[j];
  }
  EXPECT_GT(changed, 150000) << "the model overdubbed the loop";
}

INSTANTIATE_TEST_SUITE_P(
  Lead, AlignedOverdub,
  ::testing::Values(AlignedOverdubCase{"PlaysOn", 120.f, false, 200000, 500000, 288000, 576000},
                    AlignedOverdubCase{"Stops", 120.f, true, 200000, 500000, 288000, 576000},
                    AlignedOverdubCase{"PlaysOnAt150Bpm", 150.f, false, 370000, 600000, 441600, 672000},
                    AlignedOverdubCase{"StopsAt150Bpm", 150.f, true, 370000, 600000, 441600, 672000}),
  [](const ::testing::TestParamInfo<AlignedOverdubCase>& info) { return std::string(info.param.what); });

// A session save asked for while an overdub's last pass is still owed its input writes the
// loop with that input in, not the loop below the overdub nor a loop still changing.
TEST_F(LooperTest, ASaveDuringAnOverdubsLastFramesWritesTheWholeOverdub)
{
  send(EventGridEvent(0, 0, true));
  cyclesUntil(50176);
  send(EventGridEvent(0, 0, true));
  cyclesUntil(100000);
  send(EventLatencySettings(2000, 0));
  send(EventGridOverdub(0, 0));
  cyclesUntil(200000);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_OVERDUBBING);
  send(EventGridOverdub(0, 0));
  cyclesUntil(288000 + 256);
  ASSERT_TRUE(clip(0, 0)->overdubTailOpen());
  send(EventStateSave());
  for (int i = 0; i < 400 && gui.finishes == 0; i++)
    cycle();
  ASSERT_FALSE(clip(0, 0)->overdubTailOpen());
  ASSERT_EQ(gui.saved.size(), 1u);
  const std::vector<float>& left = gui.saved[0].left;
  ASSERT_EQ((int64_t)left.size(), 96000);
  const float* l = clip(0, 0)->buffer()->getLeft().data();
  for (int64_t j = 0; j < 96000; j++) {
    ASSERT_EQ(left[j], l[j]) << "saved frame " << j;
    // Frames 94000.. were played in the overdub's last 2000 frames: their input came last.
    if (j >= 94000) {
      ASSERT_NE(left[j], (float)j) << "saved frame " << j;
    }
  }
}
