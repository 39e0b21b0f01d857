// MIDI clock out and in, cycle by cycle through the JACK seam, under the real-time fixture.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "clockin.hxx"
#include "clockout.hxx"
#include "clocksource.hxx"
#include "asengine.hxx"
#include "engine_fixture.hxx"
#include "timemanager.hxx"

namespace
{
template <class E> void send(E ev) { writeToDspRingbuffer(&ev); }

struct Seen {
  int64_t frame;
  std::vector<unsigned char> bytes;
};

// The tempo as a float BPM asks for it: frames per beat.
double fpbOf(float bpm) { return 48000 * 60.0 / bpm; }

class ClockTest : public EngineTest
{
protected:
  // One period: what "clock out" sent, on the test's own count of frames, and what the
  // interface was told of the clock.
  void cycle()
  {
    fakejack::cycle();
    for (const auto& e : fakejack::midiEvents("clock out"))
      out.push_back({now + e.time, e.bytes});
    now += fakejack::bufferSize();
    drainGui([&](int type, const char* b) {
      if (type == EVENT_CLOCK_STATE)
        shown.push_back(reinterpret_cast<const EventClockState*>(b)->shown);
      if (type == EVENT_TEMPO_REFUSED)
        refusals++;
    });
  }
  void cycles(int n)
  {
    for (int i = 0; i < n; i++)
      cycle();
  }
  double fpb() { return jack->getTimeManager()->getFpb(); }
  bool rolling() { return jack->getTimeManager()->rolling(); }

  // Frames of every message of one byte `b` sent from `from` on.
  std::vector<int64_t> framesOf(unsigned char b, int64_t from = 0) const
  {
    std::vector<int64_t> f;
    for (const Seen& s : out)
      if (s.frame >= from && s.bytes.size() == 1 && s.bytes[0] == b)
        f.push_back(s.frame);
    return f;
  }

  int64_t now = 0;
  std::vector<Seen> out;
  std::vector<int> shown;
  int refusals = 0;
};
} // namespace

// Started at one tempo, changed to another during the first bar: 24 clocks a beat, each on
// floor(k * fpb / 24) from the Start's frame, the count restarting on the new grid at the
// bar line where the tempo changes; Start on the first clock; Stop when Vesko stops the
// transport and when another client does, with no clock after either.
TEST_F(ClockTest, ClockOutLiesOnTheGridAndStartsAndStopsWithTheTransport)
{
  struct Case {
    float first, second;
  } cases[] = {{120.f, 93.7f}, {93.7f, 120.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    send(EventTransportState(0));
    cycle();
    send(EventTimeBPM(c.first));
    cycle();
    const size_t before = out.size();
    send(EventTransportState(1));
    cycles(100); // within the first bar at either tempo
    send(EventTimeBPM(c.second));
    cycles(1600);

    // The Start, then a clock on the same frame.
    ASSERT_GT(out.size(), before + 2);
    ASSERT_EQ(out[before].bytes, std::vector<unsigned char>{0xFA});
    EXPECT_EQ(out[before + 1].bytes, std::vector<unsigned char>{0xF8});
    const int64_t start = out[before].frame;
    EXPECT_EQ(out[before + 1].frame, start);

    const double f1 = fpbOf(c.first), f2 = fpbOf(c.second);
    const int64_t bar = start + (int64_t)std::floor(4 * f1);
    std::vector<int64_t> expected;
    for (int64_t k = 0; start + (int64_t)std::floor(k * f1 / 24) < bar; k++)
      expected.push_back(start + (int64_t)std::floor(k * f1 / 24));
    for (int64_t k = 0; bar + (int64_t)std::floor(k * f2 / 24) < now; k++)
      expected.push_back(bar + (int64_t)std::floor(k * f2 / 24));
    EXPECT_EQ(framesOf(0xF8, start), expected);
    EXPECT_EQ(fpb(), f2);

    // Stopped by Vesko, then by another client after a start: a Stop each time, at the
    // top of the period, and silence after.
    int64_t stopAt = now;
    send(EventTransportState(0));
    cycles(20);
    EXPECT_EQ(framesOf(0xFC, stopAt), std::vector<int64_t>{stopAt});
    EXPECT_TRUE(framesOf(0xF8, stopAt).empty());

    send(EventTransportState(1));
    cycles(20);
    stopAt = now;
    fakejack::setTransport(JackTransportStopped);
    cycles(20);
    EXPECT_FALSE(rolling());
    EXPECT_EQ(framesOf(0xFC, stopAt), std::vector<int64_t>{stopAt});
    EXPECT_TRUE(framesOf(0xF8, stopAt).empty());
    fakejack::setTransport(JackTransportRolling);
    cycles(2);
  }

  // A start elsewhere than the song's beginning is Song Position then Continue, on the
  // next clock; switched off, the port is silent.
  asEngine([] { jack->getClockOut()->startRT(16); });
  const int64_t from = now;
  cycles(10);
  std::vector<Seen> first;
  for (const Seen& s : out)
    if (s.frame >= from && first.size() < 3)
      first.push_back(s);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].bytes, (std::vector<unsigned char>{0xF2, 16, 0}));
  EXPECT_EQ(first[1].bytes, std::vector<unsigned char>{0xFB});
  EXPECT_EQ(first[2].bytes, std::vector<unsigned char>{0xF8});
  EXPECT_EQ(first[0].frame, first[2].frame);

  send(EventClockSetup(CLOCK_INTERNAL, false));
  const int64_t off = now;
  cycles(200);
  EXPECT_EQ(framesOf(0xFC, off).size(), 1u) << "the receiver is stopped as the clock goes";
  EXPECT_TRUE(framesOf(0xF8, off).empty());
}

// Following a clock at 100 BPM whose every clock is up to 0.3 ms early or late, with other
// messages among the clocks: the tempo is 100 within two bars and does not move after; the
// clock's Stop and Start move the transport; two seconds without a clock say "lost" and
// keep the tempo, and the clock coming back says so.
TEST_F(ClockTest, ClockInLeadsTheTempoAndTheTransport)
{
  send(EventClockSetup(CLOCK_MIDI, true));
  cycle();
  ASSERT_EQ(shown, std::vector<int>{CLOCK_SHOWN_MIDI});

  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-0.0003 * 48000, 0.0003 * 48000);
  const double perClock = 48000 * 60.0 / 100 / 24; // 1200 frames
  const int64_t period = fakejack::bufferSize();
  int64_t k = 0;
  const int64_t first = now + period;
  // Queues the clocks (and, now and then, running status, sysex and stray bytes) due in
  // the next period, at their frames within it.
  auto feed = [&](bool clocks) {
    for (;; k++) {
      const int64_t at = first + (int64_t)std::llround(k * perClock + jitter(random));
      if (at >= now + period)
        break;
      const jack_nframes_t t = (jack_nframes_t)std::max<int64_t>(0, at - now);
      if (!clocks)
        continue;
      fakejack::sendMidi("clock in", {0xF8}, t);
      if (k % 10 == 0) {
        fakejack::sendMidi("clock in", {0x90, 0x40, 0x7F}, t);
        fakejack::sendMidi("clock in", {0x41, 0x7F}, t);
        fakejack::sendMidi("clock in", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, t);
        fakejack::sendMidi("clock in", {0xF9, 0xFD}, t);
      }
    }
  };
  auto run = [&](int periods, bool clocks) {
    for (int i = 0; i < periods; i++) {
      feed(clocks);
      cycle();
    }
  };

  const int barPeriods = (int)(4 * 28800 / period) + 1;
  run(2 * barPeriods, true);
  const double settled = fpb();
  EXPECT_NEAR(48000 * 60.0 / settled, 100.0, 0.05);
  for (int bar = 0; bar < 6; bar++) {
    run(barPeriods, true);
    EXPECT_EQ(fpb(), settled) << "bar " << bar + 3;
  }

  // The clock's transport messages, mid-stream as a drum machine sends them.
  fakejack::sendMidi("clock in", {0xFC});
  run(3, true);
  EXPECT_FALSE(rolling());
  EXPECT_EQ(fakejack::transportStops(), 1);
  fakejack::sendMidi("clock in", {0xFA});
  run(3, true);
  EXPECT_TRUE(rolling());
  fakejack::sendMidi("clock in", {0xFC});
  run(3, true);
  fakejack::sendMidi("clock in", {0xFB});
  run(3, true);
  EXPECT_TRUE(rolling());

  // Silence: lost after two seconds, the tempo kept; back with the first clock.
  shown.clear();
  run(48000 * 2 / period - 10, false);
  EXPECT_TRUE(shown.empty());
  run(20, false);
  EXPECT_EQ(shown, std::vector<int>{CLOCK_SHOWN_MIDI_LOST});
  EXPECT_TRUE(jack->getClockIn()->lost());
  run(barPeriods, false);
  EXPECT_EQ(fpb(), settled);
  run(10, true);
  EXPECT_EQ(shown, (std::vector<int>{CLOCK_SHOWN_MIDI_LOST, CLOCK_SHOWN_MIDI}));

  // Outside 60 to 220 BPM the clock is not followed.
  const double before = fpb();
  k = 0;
  const int64_t fastFrom = now + period;
  for (int i = 0; i < 3 * barPeriods; i++) {
    for (;; k++) {
      const int64_t at = fastFrom + k * 400; // 300 BPM
      if (at >= now + period)
        break;
      fakejack::sendMidi("clock in", {0xF8}, (jack_nframes_t)(at - now));
    }
    cycle();
  }
  EXPECT_EQ(fpb(), before);
  send(EventClockSetup(CLOCK_INTERNAL, true));
  cycle();
}

// While the MIDI clock leads, every tempo gesture is refused with a word to the performer
// and the dial set back; under Link the same gestures go through.
TEST_F(ClockTest, TempoGesturesAreRefusedWhileTheMidiClockLeads)
{
  send(EventTransportState(0));
  cycle();
  const double before = fpb();
  send(EventClockSetup(CLOCK_MIDI, true));
  cycle();
  struct Gesture {
    const char* what;
    std::function<void()> make;
  } gestures[] = {
    {"typed or dialled tempo, a session's tempo", [] { send(EventTimeBPM(140.f)); }},
    {"controller fader", [] { asEngine([] { jack->getTimeManager()->setBpmZeroOne(0.5f); }); }},
    {"tap", [] { send(EventTimeTempoTap(true)); }},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.what);
    refusals = 0;
    g.make();
    cycle();
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(fpb(), before);
  }

  send(EventClockSetup(CLOCK_LINK, true));
  cycle();
  ASSERT_EQ(shown.back(), CLOCK_SHOWN_LINK);
  refusals = 0;
  send(EventTimeBPM(140.f));
  cycle();
  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(fpb(), fpbOf(140.f));
  send(EventClockSetup(CLOCK_INTERNAL, true));
  send(EventTransportState(1));
  cycle();
}

// Locked to the clock's phase: a clock runs while Vesko stands or rolls at its own tempo,
// then the clock's Start makes its next clock Vesko's bar 1. Every bar line after it, read
// from Vesko's own clock out, lies within a few frames of the incoming clock 96 * n, over
// many bars, and the tempo in force never moves: at 100 BPM with every clock up to 0.3 ms
// early or late, and at 99.97 BPM against Vesko's 100, a tempo the hysteresis keeps (which
// without the lock drifts by 35 frames a bar). Vesko's own start ends the lock.
TEST_F(ClockTest, BarLinesLockToTheClocksPhase)
{
  struct Case {
    const char* what;
    double bpm;   // the clock's
    float own;    // Vesko's before it follows
    bool rolling; // Vesko rolls on its own when the clock starts
    unsigned seed;
  } cases[] = {
    {"100 BPM with jitter, Vesko rolling at 120", 100.0, 120.f, true, 11},
    {"99.97 BPM, Vesko stopped at 100", 99.97, 100.f, false, 12},
  };
  const int64_t period = fakejack::bufferSize();
  const int BARS = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(EventClockSetup(CLOCK_INTERNAL, true));
    send(EventTransportState(0));
    send(EventTimeBPM(c.own));
    cycle();
    send(EventClockSetup(CLOCK_MIDI, true));
    send(EventTransportState(c.rolling ? 1 : 0));
    cycle();

    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> jitter(-0.0003 * 48000, 0.0003 * 48000);
    const double perClock = 48000 * 60.0 / c.bpm / 24;
    const int64_t first = now + period;
    int64_t k = 0;
    const int64_t startClock = 3 * 96; // three bars of clocks before the Start
    const double settledFpb = c.bpm == 100.0 ? fpbOf(100.f) : fpbOf(c.own);
    std::vector<double> tempos;
    while (k < startClock + (BARS + 1) * 96) {
      for (;; k++) {
        const int64_t at = first + (int64_t)std::llround(k * perClock + jitter(random));
        if (at >= now + period)
          break;
        const jack_nframes_t t = (jack_nframes_t)std::max<int64_t>(0, at - now);
        if (k == startClock)
          fakejack::sendMidi("clock in", {0xFA}, t);
        fakejack::sendMidi("clock in", {0xF8}, t);
      }
      cycle();
      if (k > startClock)
        tempos.push_back(fpb());
    }
    EXPECT_NEAR(48000 * 60.0 / tempos.front(), 48000 * 60.0 / settledFpb, 0.05);
    EXPECT_EQ(std::count(tempos.begin(), tempos.end(), tempos.front()), (long)tempos.size())
      << "the tempo in force moved";
    EXPECT_TRUE(jack->getClockIn()->locked());

    // Vesko's bar lines: every 96th clock out after its last Start.
    int64_t startOut = -1;
    for (const Seen& s : out)
      if (s.bytes == std::vector<unsigned char>{0xFA})
        startOut = s.frame;
    const std::vector<int64_t> clocks = framesOf(0xF8, startOut);
    ASSERT_GT(clocks.size(), (size_t)BARS * 96);
    int64_t worst = 0;
    for (int n = 1; n < BARS; n++) {
      const int64_t due = first + (int64_t)std::llround((startClock + 96 * n) * perClock);
      const int64_t off = clocks[96 * n] - due;
      worst = std::max(worst, std::abs(off));
      EXPECT_LE(std::abs(off), 24) << "bar " << n + 1 << " lies " << off << " frames off its clock";
    }
    RecordProperty(c.bpm == 100.0 ? "worst_frames_100" : "worst_frames_99_97", (int)worst);
  }

  // Vesko's own start while the clock runs: the tempo only, no lock.
  send(EventTransportState(0));
  cycle();
  send(EventTransportState(1));
  cycle();
  EXPECT_FALSE(jack->getClockIn()->locked());
  send(EventClockSetup(CLOCK_INTERNAL, true));
  cycle();
}
