#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.hxx"
#include "guirecords.hxx"
#include "threadcheck.hxx"
#include "timemanager.hxx"
#include "timeobserver.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

// Logs every time callback with the frame it arrives at: the period's first frame plus
// how far the engine's port buffers have been advanced within the period.
class Recorder : public TimeObserver
{
public:
  struct Call {
    char what; // 'b' beat, 'B' bar, 'f' tempo, 'r' restart
    int64_t frame;
    double fpb;
  };

  Recorder() : base(fakejack::audio("master_left"))
  {
    calls.reserve(100000);
    {
      // Joining the time manager's list is the engine's business: the recorder joins as
      // the engine would, between cycles. Joining hands it the tempo, which no test asks for.
      ThreadCheck::Scope engine(ThreadCheck::ENGINE);
      jack->getTimeManager()->registerObserver(this);
    }
    calls.clear();
  }

  void setFpb(double f) override { log('f', f); }
  void transportRestart() override { log('r'); }
  void bar() override { log('B'); }
  void beat() override { log('b'); }

  std::vector<int64_t> frames(char what) const
  {
    std::vector<int64_t> out;
    for (auto& c : calls)
      if (c.what == what)
        out.push_back(c.frame);
    return out;
  }

  std::vector<Call> calls;

private:
  void log(char what, double f = 0)
  {
    const int64_t inPeriod = jack->getBuffers().audio[Buffers::MASTER_OUT_L] - base;
    calls.push_back({what, jack->getTimeManager()->getTotalFrames() + inPeriod, f});
  }
  float* base;
};

// Where the published position puts the next period's first frame, in beats.
double publishedBeats()
{
  const jack_position_t& p = fakejack::position();
  return (p.bar - 1) * 4 + (p.beat - 1) + p.tick / 1920.0;
}

void runCycles(int count, GuiRecords& gui)
{
  for (int i = 0; i < count; i++) {
    fakejack::cycle();
    gui.take();
  }
}

// Beat frames of a grid starting at origin.
std::vector<int64_t> grid(int64_t origin, double fpb, int count)
{
  std::vector<int64_t> out;
  for (int k = 0; k < count; k++)
    out.push_back(origin + (int64_t)std::floor(k * fpb));
  return out;
}

std::vector<int64_t> slice(const std::vector<int64_t>& v, size_t from, size_t count)
{
  return std::vector<int64_t>(v.begin() + from, v.begin() + std::min(v.size(), from + count));
}
} // namespace

// 120 BPM at 48 kHz: beats every 24000 frames from the first frame on, each one a bar line
// every fourth beat, called after its beat at the same frame; 24000 is not a multiple of
// 256, so most of these periods are split.
TEST_F(EngineTest, BeatsAndBarsLandOnTheirExactFrames)
{
  Recorder rec;
  GuiRecords gui;
  runCycles(1000, gui); // 256000 frames: beats 0 to 10

  EXPECT_EQ(rec.frames('b'), grid(0, 24000, 11));
  EXPECT_EQ(rec.frames('B'), grid(0, 96000, 3));
  for (size_t i = 0; i < rec.calls.size(); i++)
    if (rec.calls[i].what == 'B') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(rec.calls[i - 1].what, 'b') << "the bar comes after its beat";
      EXPECT_EQ(rec.calls[i - 1].frame, rec.calls[i].frame);
    }

  using BarBeats = std::vector<std::pair<int, int>>;
  BarBeats expected = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}};
  ASSERT_GE(gui.barBeats.size(), expected.size());
  EXPECT_EQ(BarBeats(gui.barBeats.begin(), gui.barBeats.begin() + 6), expected);
}

// The published position describes the first frame of the next period: after the first
// period it is 256 frames into bar 1, beat 1, and from then on it always agrees with the
// frame count (one beat every 24000 frames).
TEST_F(EngineTest, TimebasePositionFollowsTheBeats)
{
  fakejack::cycle();
  const jack_position_t& p = fakejack::position();
  EXPECT_TRUE(p.valid & JackPositionBBT);
  EXPECT_EQ(p.bar, 1);
  EXPECT_EQ(p.beat, 1);
  EXPECT_EQ(p.tick, 20); // 256 / 24000 of a beat
  EXPECT_EQ(p.frame, 256u);
  EXPECT_DOUBLE_EQ(p.beats_per_minute, 120.0);
  EXPECT_DOUBLE_EQ(p.ticks_per_beat, 1920.0);
  EXPECT_FLOAT_EQ(p.beats_per_bar, 4.f);
  EXPECT_FLOAT_EQ(p.beat_type, 4.f);

  GuiRecords gui;
  bool sawBarTwo = false;
  for (int c = 2; c <= 1200; c++) {
    fakejack::cycle();
    gui.take();
    const double beats = p.frame / 24000.0;
    ASSERT_EQ(p.frame, (jack_nframes_t)(256 * c));
    ASSERT_NEAR(publishedBeats(), beats, 1.0 / 1920) << "period " << c;
    ASSERT_GE(p.tick, 0);
    ASSERT_LT(p.tick, 1920);
    sawBarTwo |= p.bar == 2 && p.beat == 1;
  }
  EXPECT_TRUE(sawBarTwo);
}

// Stopping freezes everything and silences every output while records are still applied;
// starting again puts a beat and a bar on the first frame of the next period.
TEST_F(EngineTest, TransportStopFreezesAndRestartBeginsWithABeatAndABar)
{
  Recorder rec;
  GuiRecords gui;
  runCycles(50, gui);
  const int64_t framesBefore = jack->getTimeManager()->getTotalFrames();
  const int beatsBefore = jack->getTimeManager()->getBeatCounter();
  const jack_position_t posBefore = fakejack::position();
  const size_t callsBefore = rec.calls.size();

  send(EventTransportState(0));
  for (int i = 0; i < 256; i++)
    fakejack::audio("master_return_left")[i] = 1.f;
  for (int c = 0; c < 200; c++) {
    // What a port held last period must not be played again.
    fakejack::audio("send_out_l")[0] = 7.f;
    fakejack::audio("Send_track_1_l")[0] = 7.f;
    if (c == 100)
      send(EventMetronomeVolume(0.5f));
    fakejack::cycle();
    gui.take();
    for (const char* port : {"master_left", "headphone_out_l", "send_out_l", "Send_track_1_l"})
      for (int i = 0; i < 256; i++)
        ASSERT_EQ(fakejack::audio(port)[i], 0.f) << port << " while stopped, sample " << i;
  }
  EXPECT_EQ(fakejack::transportStops(), 1);
  EXPECT_EQ(jack->getTimeManager()->getTotalFrames(), framesBefore);
  EXPECT_EQ(jack->getTimeManager()->getBeatCounter(), beatsBefore);
  EXPECT_EQ(rec.calls.size(), callsBefore) << "no callbacks while stopped";
  EXPECT_EQ(fakejack::position().frame, posBefore.frame);
  EXPECT_EQ(fakejack::position().tick, posBefore.tick);
  EXPECT_TRUE(gui.printed("EventDSP: MetroVol 0.500000")) << "records still applied";

  send(EventTransportState(1));
  fakejack::cycle();
  EXPECT_EQ(fakejack::transportStarts(), 2) << "at start-up, and now";
  ASSERT_EQ(rec.calls.size(), callsBefore + 3);
  EXPECT_EQ(rec.calls[callsBefore].what, 'r');
  EXPECT_EQ(rec.calls[callsBefore + 1].what, 'b');
  EXPECT_EQ(rec.calls[callsBefore + 2].what, 'B');
  for (size_t i = callsBefore; i < rec.calls.size(); i++)
    EXPECT_EQ(rec.calls[i].frame, framesBefore) << "on the restart period's first frame";
  EXPECT_NEAR(fakejack::audio("master_left")[255], 0.75f, 1e-6) << "audio runs again";
  EXPECT_EQ(fakejack::position().bar, 1);
  EXPECT_EQ(fakejack::position().beat, 1);
}

// Another client stops the transport: silence from that very period, as after the Stop
// button, and the interface is told; it starts it again: a bar on the period's first frame
// and the clips from their starts. A relocation starts bar 1 at the located frame; periods
// this client missed (the frame whole periods ahead), or a frame read twice by a late client,
// are no relocation.
TEST_F(EngineTest, AnotherClientsTransportIsFollowedLikeTheButton)
{
  Recorder rec;
  std::vector<int> told;
  auto take = [&] {
    drainGui([&](int type, const char* b) {
      if (type == EVENT_TRANSPORT)
        told.push_back(reinterpret_cast<const EventTransportState*>(b)->ts);
    });
  };
  for (int i = 0; i < 256; i++)
    fakejack::audio("master_return_left")[i] = 1.f;
  for (int c = 0; c < 50; c++, take())
    fakejack::cycle();
  ASSERT_NEAR(fakejack::audio("master_left")[0], 0.75f, 1e-6);
  const int starts = fakejack::transportStarts();

  fakejack::setTransport(JackTransportStopped);
  const int64_t framesBefore = jack->getTimeManager()->getTotalFrames();
  const size_t callsBefore = rec.calls.size();
  for (int c = 0; c < 20; c++, take()) {
    fakejack::cycle();
    for (int i = 0; i < 256; i++)
      ASSERT_EQ(fakejack::audio("master_left")[i], 0.f) << "period " << c << ", sample " << i;
  }
  EXPECT_FALSE(jack->getTimeManager()->rolling());
  EXPECT_EQ(told, std::vector<int>{0});
  EXPECT_EQ(jack->getTimeManager()->getTotalFrames(), framesBefore);
  EXPECT_EQ(rec.calls.size(), callsBefore);

  fakejack::setTransport(JackTransportRolling);
  fakejack::cycle();
  take();
  EXPECT_EQ(told, (std::vector<int>{0, 1}));
  EXPECT_EQ(fakejack::transportStarts(), starts) << "the transport rolls already";
  ASSERT_EQ(rec.calls.size(), callsBefore + 3);
  EXPECT_EQ(rec.calls[callsBefore].what, 'r');
  EXPECT_EQ(rec.calls[callsBefore + 1].what, 'b');
  EXPECT_EQ(rec.calls[callsBefore + 2].what, 'B');
  EXPECT_EQ(rec.calls[callsBefore + 2].frame, framesBefore);
  EXPECT_NEAR(fakejack::audio("master_left")[0], 0.75f, 1e-6);

  for (int c = 0; c < 30; c++, take())
    fakejack::cycle();
  // Missed periods: the frame moves on by whole periods, and nothing restarts.
  size_t calls = rec.calls.size();
  fakejack::locate(fakejack::position().frame + 3 * 256);
  fakejack::cycle();
  for (size_t i = calls; i < rec.calls.size(); i++)
    EXPECT_NE(rec.calls[i].what, 'r');
  // Late for two periods, the client runs them back to back: the first reads the frame of
  // the cycle under way (a period ahead), the second the same frame again, the next the
  // frame due. No move either.
  calls = rec.calls.size();
  const jack_nframes_t late = fakejack::position().frame;
  fakejack::locate(late + 256);
  fakejack::cycle();
  fakejack::locate(late + 256);
  fakejack::cycle();
  fakejack::cycles(3);
  for (size_t i = calls; i < rec.calls.size(); i++)
    EXPECT_NE(rec.calls[i].what, 'r') << "a period read twice is no relocation";

  calls = rec.calls.size();
  const int64_t at = jack->getTimeManager()->getTotalFrames();
  fakejack::locate(1000);
  fakejack::cycle();
  take();
  ASSERT_GE(rec.calls.size(), calls + 3);
  EXPECT_EQ(rec.calls[calls].what, 'r');
  EXPECT_EQ(rec.calls[calls + 2].what, 'B');
  EXPECT_EQ(rec.calls[calls + 2].frame, at) << "bar 1 on the located period's first frame";
  EXPECT_EQ(fakejack::position().frame, 1256u);
  EXPECT_EQ(fakejack::position().bar, 1);
  EXPECT_EQ(fakejack::position().beat, 1);
  EXPECT_EQ(fakejack::position().tick, 20);
  EXPECT_EQ(told, (std::vector<int>{0, 1})) << "a relocation is no stop";
}

// A tempo request waits for the next bar line, replaces any earlier one, and takes effect
// after the bar callbacks there; the counters restart with the beat just passed as beat 0.
TEST_F(EngineTest, QueuedTempoTakesEffectAtTheNextBarLine)
{
  Recorder rec;
  GuiRecords gui;
  runCycles(100, gui);
  send(EventTimeBPM(90.f));
  runCycles(100, gui);
  send(EventTimeBPM(150.f)); // fpb 19200
  runCycles(174, gui);      // up to frame 95744, just before the bar line at 96000
  EXPECT_DOUBLE_EQ(fakejack::position().beats_per_minute, 120.0);
  EXPECT_EQ(rec.frames('f').size(), 0u);

  // The bar line is the first frame of the second period from here. Followers read the
  // position of a period before it runs: the one that starts on the bar line already has
  // the new tempo.
  runCycles(1, gui);
  EXPECT_EQ(fakejack::position().bar, 2);
  EXPECT_EQ(fakejack::position().beat, 1);
  EXPECT_EQ(fakejack::position().tick, 0);
  EXPECT_DOUBLE_EQ(fakejack::position().beats_per_minute, 150.0);
  runCycles(1, gui);
  std::vector<Recorder::Call> at;
  for (auto& c : rec.calls)
    if (c.frame == 96000)
      at.push_back(c);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0].what, 'b');
  EXPECT_EQ(at[1].what, 'B');
  EXPECT_EQ(at[2].what, 'f');
  EXPECT_DOUBLE_EQ(at[2].fpb, 19200.0);
  EXPECT_EQ(jack->getTimeManager()->getBeatCounter(), 1);
  EXPECT_EQ(jack->getTimeManager()->getBarCounter(), 0);
  EXPECT_TRUE(gui.printed("TM, setFpb() 19200, bpm = 150"));
  ASSERT_FALSE(gui.bpms.empty());
  EXPECT_FLOAT_EQ(gui.bpms.back(), 150.f);
  EXPECT_DOUBLE_EQ(fakejack::position().beats_per_minute, 150.0);
  // Followers see the bars go on: the change fell on the line into bar 2.
  EXPECT_EQ(fakejack::position().bar, 2);
  EXPECT_EQ(fakejack::position().beat, 1);

  runCycles(400, gui);
  EXPECT_EQ(rec.frames('f').size(), 1u) << "the earlier request was replaced";
  EXPECT_EQ(slice(rec.frames('b'), 4, 6), grid(96000, 19200, 6));
  EXPECT_EQ(rec.frames('B')[2], 96000 + 4 * 19200) << "bars counted from the tempo change";
}

// Tempo changes on bar lines that fall inside a period keep every beat on the exact grid
// of the new tempo, and an exact BPM is shown as itself (126, not 125).
TEST_F(EngineTest, BeatGridStaysExactAcrossTempoChangesInsideAPeriod)
{
  Recorder rec;
  GuiRecords gui;
  runCycles(1, gui);         // past the bar line at frame 0
  send(EventTimeBPM(126.f)); // fpb 22857.14..., applied at frame 96000
  runCycles(400, gui);
  EXPECT_TRUE(gui.printed("TM, setFpb() 22857, bpm = 126"));
  EXPECT_DOUBLE_EQ(fakejack::position().beats_per_minute, 126.0);
  ASSERT_FALSE(gui.bpms.empty());
  EXPECT_FLOAT_EQ(gui.bpms.back(), 126.f);

  const double fpb126 = 2880000.0 / 126;
  const int64_t nextBar = 96000 + (int64_t)std::floor(4 * fpb126); // 187428: 36 frames in
  ASSERT_NE(nextBar % 256, 0);
  send(EventTimeBPM(100.f)); // fpb 28800
  runCycles(1200, gui);

  std::vector<int64_t> beats = rec.frames('b');
  EXPECT_EQ(slice(beats, 4, 4), grid(96000, fpb126, 4));
  EXPECT_EQ(slice(beats, 8, 8), grid(nextBar, 28800, 8));
  std::vector<int64_t> tempo = rec.frames('f');
  ASSERT_EQ(tempo.size(), 2u);
  EXPECT_EQ(tempo[1], nextBar);
  // Four beats at 120 BPM and four at 126 before it, counted on by the published bars.
  EXPECT_NEAR(publishedBeats(), 8 + (fakejack::position().frame - nextBar) / 28800.0, 1.0 / 1920);
}

struct TempoRequest {
  const char* what;
  float bpm;
  bool zeroOne;         // through setBpmZeroOne instead of an EventTimeBPM
  const char* message;  // what the interface is told, "" for none checked
  double appliedFpb;    // 0: dropped
};
void PrintTo(const TempoRequest& r, std::ostream* os) { *os << r.what; }


class TempoRange : public EngineTest, public ::testing::WithParamInterface<TempoRequest>
{
};

// Requests outside 60 to 220 BPM are dropped with a message and the tempo stays.
TEST_P(TempoRange, RequestsAreTestedAgainstTheRange)
{
  const TempoRequest& r = GetParam();
  Recorder rec;
  GuiRecords gui;
  runCycles(10, gui);
  if (r.zeroOne) {
    rtcheck::ProcessScope rt;
    jack->getTimeManager()->setBpmZeroOne(r.bpm);
  } else {
    send(EventTimeBPM(r.bpm));
  }
  runCycles(400, gui);

  if (*r.message) {
    EXPECT_TRUE(gui.printed(r.message)) << r.what;
  }
  std::vector<int64_t> changes = rec.frames('f');
  if (r.appliedFpb == 0) {
    bool dropped = false;
    for (auto& p : gui.prints)
      dropped |= p.rfind("drop TM::qfpb() ", 0) == 0;
    EXPECT_TRUE(dropped) << r.what;
    EXPECT_TRUE(changes.empty()) << r.what;
    EXPECT_DOUBLE_EQ(jack->getTimeManager()->getFpb(), 24000.0) << r.what;
  } else {
    ASSERT_EQ(changes.size(), 1u) << r.what;
    EXPECT_EQ(changes[0], 96000) << r.what;
    EXPECT_DOUBLE_EQ(jack->getTimeManager()->getFpb(), r.appliedFpb) << r.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Tempo, TempoRange,
  ::testing::Values(
    TempoRequest{"just below 60", 59.9f, false, "drop TM::qfpb() 48080 bpm = 59", 0},
    TempoRequest{"just above 220", 220.5f, false, "drop TM::qfpb() 13061 bpm = 220", 0},
    TempoRequest{"zero", 0.f, false, "", 0},
    TempoRequest{"negative", -120.f, false, "", 0},
    TempoRequest{"not a number", NAN, false, "", 0},
    TempoRequest{"220 itself", 220.f, false, "TM, setFpb() 13090, bpm = 220", 2880000.0 / 220.f},
    TempoRequest{"60 itself", 60.f, false, "TM, setFpb() 48000, bpm = 60", 48000.0},
    TempoRequest{"fader at half", 0.5f, true, "TM, setFpb() 20571, bpm = 140", 2880000.0 / 140}),
  [](const ::testing::TestParamInfo<TempoRequest>& info) {
    std::string name;
    for (const char* c = info.param.what; *c; c++)
      name += isalnum((unsigned char)*c) ? *c : '_';
    return name;
  });

struct TapCase {
  const char* what;
  std::vector<int> taps; // in periods (at 48 kHz, 240 frames: 0.5 s = 100 periods)
  std::vector<std::string> said;
  int rate = 48000;
  int period = 240;
};
void PrintTo(const TapCase& t, std::ostream* os) { *os << t.what; }


class TapTempo : public EngineTest, public ::testing::WithParamInterface<TapCase>
{
protected:
  int samplerate() const override { return GetParam().rate; }
  int period() const override { return GetParam().period; }
};

// Four taps give the beat length, applied at the next bar line; a fourth tap too soon is
// refused but the taps are kept; a first tap older than five seconds is forgotten. The
// whole range up to 220 BPM is open at any sample rate.
TEST_P(TapTempo, FourTapsSetTheTempo)
{
  const TapCase& t = GetParam();
  GuiRecords gui;
  int cycle = 0;
  for (int at : t.taps) {
    for (; cycle < at; cycle++)
      fakejack::cycle();
    gui.take();
    send(EventTimeTempoTap(true));
  }
  const int pastTheBar = (int)(2.25 * t.rate / t.period); // past the next bar line
  for (int i = 0; i < pastTheBar; i++, cycle++) {
    fakejack::cycle();
    gui.take();
  }
  std::vector<std::string> said;
  for (auto& p : gui.prints)
    if (p.rfind("TM,", 0) == 0 || p.rfind("drop", 0) == 0)
      said.push_back(p);
  EXPECT_EQ(said, t.said) << t.what;
}

INSTANTIATE_TEST_SUITE_P(
  Taps, TapTempo,
  ::testing::Values(
    TapCase{"half a second apart",
            {0, 100, 200, 300},
            {"TM, tap() average = 24000", "TM, setFpb() 24000, bpm = 120"}},
    TapCase{"too fast, then completed by a fifth",
            {0, 50, 100, 150, 180},
            {"TM, tap() average too slow! quitting", "TM, tap() average = 14400",
             "TM, setFpb() 14400, bpm = 200"}},
    TapCase{"stale first tap",
            {0, 1300, 1400, 1500, 1600},
            {"TM, tap() average = 24000", "TM, setFpb() 24000, bpm = 120"}},
    TapCase{"average above 220", {0, 54, 108, 163}, {"TM, tap() average too slow! quitting"}},
    TapCase{"average below 60", {0, 300, 600, 990},
            {"TM, tap() average = 79200", "drop TM::qfpb() 79200 bpm = 36"}},
    // 63-frame periods at 44.1 kHz: a beat of 220 BPM is 190.9 periods.
    TapCase{"220 at 44100", {0, 191, 382, 573},
            {"TM, tap() average = 12033", "TM, setFpb() 12033, bpm = 219"}, 44100, 63},
    TapCase{"210 at 44100", {0, 200, 400, 600},
            {"TM, tap() average = 12600", "TM, setFpb() 12600, bpm = 210"}, 44100, 63},
    TapCase{"225 at 44100", {0, 187, 374, 560}, {"TM, tap() average too slow! quitting"}, 44100, 63},
    // 96 kHz, 480-frame periods: 220 BPM is 54.5 periods a beat.
    TapCase{"220 at 96000", {0, 55, 109, 164},
            {"TM, tap() average = 26240", "TM, setFpb() 26240, bpm = 219"}, 96000, 480}),
  [](const ::testing::TestParamInfo<TapCase>& info) {
    std::string name;
    for (const char* c = info.param.what; *c; c++)
      name += isalnum((unsigned char)*c) ? *c : '_';
    return name;
  });

// The bar lines a late press and a capture are placed by: the last 40 since the grid last
// started, kept across a tempo change, forgotten on a stop and a relocation. A bar line
// due on the next period's first frame is already the last one, so a press read then is
// on time; lateness counts the frames since the last bar line.
TEST_F(EngineTest, BarLinesAreRememberedAndLatenessCountsFromTheLast)
{
  TimeManager* time = jack->getTimeManager();
  GuiRecords gui;
  EXPECT_EQ(time->barLine(0), 0) << "bar 1 is due on the first frame";
  EXPECT_EQ(time->lateBy(), 0);
  EXPECT_EQ(time->barLine(1), -1);

  runCycles(375, gui); // 96000 frames: bar 2 is due next
  EXPECT_EQ(time->barLine(0), 96000);
  EXPECT_EQ(time->barLine(1), 0);
  EXPECT_EQ(time->lateBy(), 0);
  runCycles(11, gui);
  EXPECT_EQ(time->barLine(0), 96000) << "after its callbacks, the same bar line";
  EXPECT_EQ(time->barLine(1), 0);
  EXPECT_EQ(time->lateBy(), 11 * 256);

  // 45 bars and a period: the last 40 bar lines, no older one.
  while (time->getTotalFrames() < 45 * 96000 + 256)
    runCycles(1, gui);
  for (int k = 0; k < 40; k++)
    ASSERT_EQ(time->barLine(k), (45 - k) * 96000) << k;
  EXPECT_EQ(time->barLine(40), -1);
  EXPECT_EQ(time->lateBy(), 256);

  // 90 BPM from the next bar line: bars of 128000 frames after it, the older ones kept.
  send(EventTimeBPM(90));
  while (time->getTotalFrames() < 46 * 96000 + 2 * 128000 + 512)
    runCycles(1, gui);
  EXPECT_EQ(time->barLine(0), 46 * 96000 + 2 * 128000);
  EXPECT_EQ(time->barLine(1), 46 * 96000 + 128000);
  EXPECT_EQ(time->barLine(2), 46 * 96000);
  EXPECT_EQ(time->barLine(3), 45 * 96000);
  EXPECT_EQ(time->lateBy(), 512);

  send(EventTransportState(0));
  runCycles(1, gui);
  EXPECT_EQ(time->lateBy(), -1) << "stopped";
  const int64_t stoppedAt = time->getTotalFrames();
  send(EventTransportState(1));
  runCycles(1, gui);
  EXPECT_EQ(time->barLine(0), stoppedAt) << "bar 1 again, on the restart";
  EXPECT_EQ(time->barLine(1), -1) << "nothing from before the stop";
  EXPECT_EQ(time->lateBy(), 256);

  runCycles(600, gui);
  const int64_t at = time->getTotalFrames();
  fakejack::locate(1000);
  runCycles(2, gui);
  EXPECT_EQ(time->barLine(0), at) << "bar 1 on the located period";
  EXPECT_EQ(time->barLine(1), -1) << "nothing from before the relocation";
  EXPECT_EQ(time->lateBy(), 512);
}
