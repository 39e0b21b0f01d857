// The engine joined to a Link session, cycle by cycle through the JACK seam and under the
// real-time fixture: the session object's audio-thread calls neither allocate nor lock, and
// tempo and start/stop pass both ways. Runs inside a private network namespace
// (scripts/netns.sh): the session object is real and announces itself.

#include <cmath>
#include <unistd.h>

#include <ableton/Link.hpp>

#include "engine_fixture.hxx"
#include "clocksource.hxx"
#include "enginerequests.hxx"
#include "privatenetwork.hxx"
#include "timemanager.hxx"

namespace
{
double sessionTempo(ableton::Link& link) { return link.captureAppSessionState().tempo(); }
} // namespace

class LinkEngineTest : public EngineTest
{
protected:
  void SetUp() override
  {
    // The session below is real: outside a private namespace it would announce itself on
    // whatever network this machine is on.
    ASSERT_TRUE(insidePrivateNetwork()) << "run through scripts/netns.sh";
    EngineTest::SetUp();
    built = true;
  }
  bool built = false;
  ableton::Link link{120.0};
  int joinedAnswers(int on)
  {
    int n = 0;
    drainGui([&](int type, const char* b) {
      if (type == EVENT_LINK_JOINED && reinterpret_cast<const EventLinkJoined*>(b)->on == on)
        n++;
    });
    return n;
  }
  // The session's own threads carry a commit from one side to the other: cycles run, a
  // millisecond apart, until `f` holds or a second has passed.
  template <class F> bool cycleUntil(F f)
  {
    for (int i = 0; i < 1000 && !f(); i++) {
      fakejack::cycle();
      usleep(1000);
    }
    return f();
  }
  // Enough periods for a bar at any tempo Vesko takes.
  void aBar() { fakejack::cycles(4 * 48000 * 60 / 60 / 256 + 2); }
  void TearDown() override
  {
    if (!built)
      return;
    EngineRequests::linkJoin(&link, false);
    fakejack::cycle();
    EngineTest::TearDown();
  }
};

TEST_F(LinkEngineTest, TempoAndStopPassBothWaysWithoutAllocatingOrLocking)
{
  link.enableStartStopSync(true);
  link.enable(true);
  EngineRequests::linkJoin(&link, true);
  fakejack::cycle();
  EXPECT_EQ(joinedAnswers(1), 1);
  TimeManager* time = jack->getTimeManager();
  ASSERT_TRUE(time->rolling());

  // A peer's tempo is Vesko's from its next bar line, and is not published back changed.
  auto s = link.captureAppSessionState();
  s.setTempo(90.0, link.clock().micros());
  link.commitAppSessionState(s);
  EXPECT_TRUE(cycleUntil([&] { return std::fabs(48000 * 60.0 / time->getFpb() - 90.0) < 1e-6; }));
  EXPECT_NEAR(sessionTempo(link), 90.0, 1e-3);

  // Vesko's own tempo goes to the session when it is applied on the bar line.
  EngineRequests::tempo(140.f);
  aBar();
  EXPECT_NEAR(48000 * 60.0 / time->getFpb(), 140.0, 1e-6);
  EXPECT_TRUE(cycleUntil([&] { return std::fabs(sessionTempo(link) - 140.0) < 1e-3; }));
  // The bar under way is stretched toward the session's bar line only a little.
  EXPECT_NEAR(time->getBarFpb() / time->getFpb(), 1.0, LinkSync::MAX_STRETCH + 1e-9);

  // Vesko's stop stops the session; the session's start starts Vesko again.
  EngineRequests::transport(false);
  fakejack::cycles(2);
  EXPECT_FALSE(time->rolling());
  EXPECT_TRUE(cycleUntil([&] { return !link.captureAppSessionState().isPlaying(); }));
  s = link.captureAppSessionState();
  s.setIsPlayingAndRequestBeatAtTime(true, link.clock().micros(), 0, 4);
  link.commitAppSessionState(s);
  EXPECT_TRUE(cycleUntil([&] { return time->rolling(); }));

  // Leaving: a peer's tempo is no longer followed.
  EngineRequests::linkJoin(&link, false);
  fakejack::cycle();
  EXPECT_EQ(joinedAnswers(0), 1);
  s = link.captureAppSessionState();
  s.setTempo(100.0, link.clock().micros());
  link.commitAppSessionState(s);
  aBar();
  EXPECT_NEAR(48000 * 60.0 / time->getFpb(), 140.0, 1e-6);
}

// Everything at once, as a performer's set runs: joined to the session, the MIDI clock
// leading (a drum machine's clock at 100 BPM, with its Start), clock out sending to a
// connected port with the transport rolling. Ten thousand periods (almost a minute of
// sound) pass without an allocation, a free or a lock (the fixture counts them), while the
// clock's tempo reaches Vesko, the session and clock out's receivers alike.
TEST_F(LinkEngineTest, JoinedWithClockInAndOutRunsWithoutAllocatingOrLocking)
{
  link.enableStartStopSync(true);
  link.enable(true);
  EngineRequests::linkJoin(&link, true);
  EngineRequests::clockSetup(CLOCK_MIDI, true);
  fakejack::connectPort("clock out");
  EngineRequests::transport(false);
  fakejack::cycles(2);
  EXPECT_EQ(joinedAnswers(1), 1);
  TimeManager* time = jack->getTimeManager();
  ASSERT_FALSE(time->rolling());

  // The clock's Start starts Vesko, and clock out passes it on.
  const int period = fakejack::bufferSize();
  const double perClock = 48000 * 60.0 / 100 / 24; // 1200 frames
  int64_t now = 0, k = 0;
  const int64_t first = period;
  int clocksOut = 0, startsOut = 0;
  fakejack::sendMidi("clock in", {0xFA});
  for (int i = 0; i < 10000; i++) {
    // The clocks due in the next period, at their frames within it.
    for (;; k++) {
      const int64_t at = first + (int64_t)std::llround(k * perClock);
      if (at >= now + period)
        break;
      fakejack::sendMidi("clock in", {0xF8}, (jack_nframes_t)(at - now));
    }
    fakejack::cycle();
    now += period;
    for (const auto& e : fakejack::midiEvents("clock out")) {
      clocksOut += e.bytes == std::vector<unsigned char>{0xF8};
      startsOut += e.bytes == std::vector<unsigned char>{0xFA} || e.bytes == std::vector<unsigned char>{0xFB};
    }
    discardGui();
  }
  EXPECT_TRUE(time->rolling());
  EXPECT_NEAR(48000 * 60.0 / time->getFpb(), 100.0, 0.05);
  EXPECT_TRUE(cycleUntil([&] { return std::fabs(sessionTempo(link) - 48000 * 60.0 / time->getFpb()) < 1e-3; }));
  EXPECT_GE(startsOut, 1);
  // Most of the minute's clocks, at 24 a beat (the first bars follow the clock's tempo in).
  EXPECT_GT(clocksOut, 10000 * period / perClock * 0.8);

  EngineRequests::clockSetup(CLOCK_INTERNAL, true);
  fakejack::cycle();
}
