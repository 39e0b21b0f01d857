// The round trip as JACK reports it: what the engine reads from its ports' latency ranges,
// what it passes on across itself, and what it tells the interface.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.hxx"
#include "fakejack.hxx"
#include "guiside.hxx"
#include "audiobuffer.hxx"
#include "latency.hxx"
#include "metronome.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "timemanager.hxx"

namespace
{
const char* const OWN_PORTS[] = {"master_in_left", "master_in_right", "master_return_left", "master_return_right",
                                 "master_left", "master_right", "headphone_out_l", "headphone_out_r",
                                 "send_out_l", "send_out_r", "track_1_l", "track_1_r"};

void clearRanges()
{
  for (const char* p : OWN_PORTS) {
    fakejack::setLatency(p, JackCaptureLatency, 0, 0);
    fakejack::setLatency(p, JackPlaybackLatency, 0, 0);
  }
}

struct Range {
  const char* port;
  jack_latency_callback_mode_t mode;
  jack_nframes_t min, max;
};

// An engine with per-track outputs, so that their figures are there to be left out.
class LatencyTest : public EngineTest
{
protected:
  bool perTrackOutputs() const override { return true; }

  // The server computes latencies with these ranges on Vesko's ports (as it would from
  // what is connected to them) and runs Vesko's callback; then a period runs.
  void serverComputes(const std::vector<Range>& ranges)
  {
    clearRanges();
    for (const Range& r : ranges)
      fakejack::setLatency(r.port, r.mode, r.min, r.max);
    fakejack::recomputeLatencies();
    fakejack::cycle();
    gui.drain();
  }
  void setCorrection(int frames)
  {
    EventLatencySettings e(frames, 0);
    writeToDspRingbuffer(&e);
    fakejack::cycle();
    gui.drain();
  }
  void TearDown() override
  {
    fakejack::showConnections(-1);
    gui.clear();
    EngineTest::TearDown();
  }
  GuiSide gui;
};
} // namespace

// Capture: the larger of the master inputs. Playback: the larger of the outputs the
// performer hears (master and headphones); per-track outputs and sends are not heard.
// The lead adds the correction, never below 0 nor above half a second.
TEST_F(LatencyTest, TheLeadIsWhatReachesTheInputAndWhatThePerformerHears)
{
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    int correction;
    int capture, playback, lead;
  } cases[] = {
    {"master only", {{"master_in_left", JackCaptureLatency, 200, 256}, {"master_left", JackPlaybackLatency, 512, 512}}, 0,
     256, 512, 768},
    {"the larger input", {{"master_in_left", JackCaptureLatency, 64, 64}, {"master_in_right", JackCaptureLatency, 96, 128}},
     0, 128, 0, 128},
    {"headphones only", {{"headphone_out_r", JackPlaybackLatency, 300, 300}}, 0, 0, 300, 300},
    {"both heard, they differ: the larger",
     {{"master_right", JackPlaybackLatency, 400, 400}, {"headphone_out_l", JackPlaybackLatency, 600, 600}}, 0, 0, 600, 600},
    {"per-track outputs, sends and returns are not heard",
     {{"track_1_l", JackPlaybackLatency, 5000, 5000}, {"send_out_l", JackPlaybackLatency, 700, 700},
      {"master_return_left", JackCaptureLatency, 900, 900}},
     0, 0, 0, 0},
    {"the correction adds", {{"master_in_left", JackCaptureLatency, 256, 256}, {"master_left", JackPlaybackLatency, 256, 256}},
     100, 256, 256, 612},
    {"never below 0", {{"master_in_left", JackCaptureLatency, 256, 256}}, -1000, 256, 0, 0},
    {"half a second at most", {{"master_in_left", JackCaptureLatency, 30000, 30000}}, 0, 30000, 0, 24000},
  };
  const LatencyState* l = jack->getLatency();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCorrection(c.correction);
    serverComputes(c.ranges);
    EXPECT_EQ(l->capture, c.capture);
    EXPECT_EQ(l->playback, c.playback);
    EXPECT_EQ(l->lead, c.lead);
    ASSERT_FALSE(gui.latencies.empty());
    const EventLatency& told = gui.latencies.back();
    EXPECT_EQ(told.capture, c.capture);
    EXPECT_EQ(told.playback, c.playback);
    EXPECT_EQ(told.correction, c.correction);
    EXPECT_EQ(told.lead, c.lead);
  }

  // A port nothing is connected to adds nothing, whatever range it shows.
  fakejack::showConnections(0);
  serverComputes({{"master_in_left", JackCaptureLatency, 256, 256}, {"master_left", JackPlaybackLatency, 256, 256}});
  EXPECT_EQ(l->capture, 0);
  EXPECT_EQ(l->playback, 0);
}

// The figure is told once per change, not every time the server computes it again.
TEST_F(LatencyTest, TheFigureIsToldOncePerChange)
{
  const std::vector<Range> some = {{"master_in_left", JackCaptureLatency, 256, 256},
                                   {"headphone_out_l", JackPlaybackLatency, 128, 128}};
  serverComputes(some);
  gui.latencies.clear();
  serverComputes(some);
  fakejack::cycles(4);
  gui.drain();
  EXPECT_TRUE(gui.latencies.empty());
  serverComputes({{"master_in_left", JackCaptureLatency, 512, 512}});
  ASSERT_EQ(gui.latencies.size(), 1u);
  EXPECT_EQ(gui.latencies[0].capture, 512);
  EXPECT_EQ(gui.latencies[0].playback, 0);
  EXPECT_EQ(gui.latencies[0].lead, 512);
}

// With a latency callback JACK leaves it to Vesko to carry figures across itself: every
// output gets the range of all inputs (capture), every input that of all outputs
// (playback), as JACK's own rule would give them.
TEST_F(LatencyTest, VeskoPassesTheRangesOnAcrossItself)
{
  serverComputes({{"master_in_left", JackCaptureLatency, 128, 256},
                  {"master_in_right", JackCaptureLatency, 200, 300},
                  {"master_left", JackPlaybackLatency, 100, 400},
                  {"headphone_out_l", JackPlaybackLatency, 50, 600}});
  // Inputs nothing feeds show {0, 0}: the range's floor is theirs.
  for (const char* out : {"master_left", "headphone_out_r", "send_out_l", "track_1_r"}) {
    SCOPED_TRACE(out);
    const jack_latency_range_t r = fakejack::latency(out, JackCaptureLatency);
    EXPECT_EQ(r.min, 0u);
    EXPECT_EQ(r.max, 300u);
  }
  for (const char* in : {"master_in_left", "master_return_right"}) {
    SCOPED_TRACE(in);
    const jack_latency_range_t r = fakejack::latency(in, JackPlaybackLatency);
    EXPECT_EQ(r.min, 0u);
    EXPECT_EQ(r.max, 600u);
  }
  // What the engine reads of its own ports is the server's, not what it passed on.
  EXPECT_EQ(jack->getLatency()->capture, 300);
  EXPECT_EQ(jack->getLatency()->playback, 600);
}

// A connection made or broken has the interface ask the server to compute latencies again,
// once; with nothing changed it does not ask.
TEST_F(LatencyTest, AConnectionChangeAsksForTheLatenciesAgain)
{
  jack->refreshLatency();
  const int before = fakejack::latencyRecomputes();
  jack->refreshLatency();
  EXPECT_EQ(fakejack::latencyRecomputes(), before);
  fakejack::connectPort("master_in_left");
  fakejack::connectPort("headphone_out_l");
  jack->refreshLatency();
  EXPECT_EQ(fakejack::latencyRecomputes(), before + 1);
  jack->refreshLatency();
  EXPECT_EQ(fakejack::latencyRecomputes(), before + 1);
  fakejack::connectPort("master_in_left", false);
  jack->refreshLatency();
  EXPECT_EQ(fakejack::latencyRecomputes(), before + 2);
}

namespace
{
struct Loop {
  int delay;    // frames from headphone_out_l back to master_in_left (at least a period)
  int drift;    // frames the delay grows every quarter second (0: a plain delay)
  float noise;  // peak of noise added on the input
};

// The user's loop cable, between cycles: master_in_left gets what headphone_out_l played
// `delay` frames earlier. Runs periods until the engine answers (or `limit` periods).
class LatencyProbeTest : public LatencyTest
{
protected:
  void loopBack(const Loop& loop, int limit = 2000)
  {
    const int n = fakejack::bufferSize();
    std::vector<float> played;
    uint32_t seed = 12345;
    for (int k = 0; k < limit && gui.measures.empty(); k++) {
      float* in = fakejack::audio("master_in_left");
      for (int i = 0; i < n; i++) {
        const int64_t f = (int64_t)k * n + i;
        const int64_t from = f - loop.delay - loop.drift * (f / 12000);
        seed = seed * 1664525u + 1013904223u;
        const float noise = loop.noise * ((float)(seed >> 8) / (float)(1u << 24) * 2.f - 1.f);
        in[i] = (from >= 0 && from < (int64_t)played.size() ? played[from] : 0.f) + noise;
      }
      fakejack::cycle();
      const float* out = fakejack::audio("headphone_out_l");
      played.insert(played.end(), out, out + n);
      gui.drain();
    }
  }
  void measure()
  {
    EventLatencyMeasure ask;
    writeToDspRingbuffer(&ask);
  }
};
} // namespace

// The probe clicks on the headphones and times the clicks' return on master_in_left, rolling
// or stopped, with the metronome sounding or not (it is silent meanwhile), and tells JACK's
// own figure beside it.
TEST_F(LatencyProbeTest, TheRoundTripIsTheDelayOfTheLoop)
{
  struct Case {
    int delay;
    bool rolling;
    bool metronome;
  } cases[] = {{256, true, false}, {333, true, true}, {1000, false, true}, {4801, true, true}};
  serverComputes({{"master_in_left", JackCaptureLatency, 128, 128}, {"headphone_out_l", JackPlaybackLatency, 64, 64}});
  for (const Case& c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay) + (c.rolling ? " rolling" : " stopped") +
                 (c.metronome ? " metronome" : ""));
    EventTransportState roll(c.rolling ? 1 : 0);
    writeToDspRingbuffer(&roll);
    jack->getMetronome()->setActive(c.metronome);
    EventMetronomeVolume loud(1.f);
    writeToDspRingbuffer(&loud);
    fakejack::cycle();
    gui.clear();
    measure();
    loopBack({c.delay, 0, 0.f});
    ASSERT_EQ(gui.measures.size(), 1u);
    EXPECT_EQ(gui.measures[0].result, MEASURE_OK);
    EXPECT_EQ(gui.measures[0].roundTrip, c.delay);
    EXPECT_EQ(gui.measures[0].jackFrames, 192);
    EXPECT_FALSE(jack->getLatencyProbe().running());
  }
  jack->getMetronome()->setActive(false);
}

TEST_F(LatencyProbeTest, AMeasurementThatCannotHearTheClicksSaysWhy)
{
  struct Case {
    const char* what;
    Loop loop;
    int result;
  } cases[] = {
    {"nothing looped back", {1 << 30, 0, 0.f}, MEASURE_NOTHING_HEARD},
    {"an input louder than a returning click", {333, 0, 0.2f}, MEASURE_NOISY},
    {"a delay that keeps changing", {333, 3, 0.f}, MEASURE_UNSTEADY},
    {"a quiet floor is no trouble", {333, 0, 0.01f}, MEASURE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui.clear();
    measure();
    loopBack(c.loop);
    ASSERT_EQ(gui.measures.size(), 1u);
    EXPECT_EQ(gui.measures[0].result, c.result);
  }
}

// A second request while one runs is answered at once; the first goes on undisturbed.
TEST_F(LatencyProbeTest, ASecondRequestMeanwhileIsBusy)
{
  measure();
  fakejack::cycle();
  measure();
  fakejack::cycle();
  gui.drain();
  ASSERT_EQ(gui.measures.size(), 1u);
  EXPECT_EQ(gui.measures[0].result, MEASURE_BUSY);
  gui.clear();
  loopBack({500, 0, 0.f});
  ASSERT_EQ(gui.measures.size(), 1u);
  EXPECT_EQ(gui.measures[0].result, MEASURE_OK);
  EXPECT_EQ(gui.measures[0].roundTrip, 500);
}

// A server that runs a longer period before announcing it gets silence from Vesko, but its
// frames pass all the same: the probe counts them and goes on timing.
TEST_F(LatencyProbeTest, AnUnannouncedLongerPeriodStillCounts)
{
  measure();
  fakejack::cycle();
  fakejack::setBufferSize(1024, false);
  loopBack({1500, 0, 0.f});
  ASSERT_EQ(gui.measures.size(), 1u);
  EXPECT_EQ(gui.measures[0].result, MEASURE_OK);
  EXPECT_EQ(gui.measures[0].roundTrip, 1500);
}
// The performer plays a click on the beat they hear. The bar line leaves master_* and
// headphone_out_* at frame B, is heard P frames later, and the click played then reaches
// master_in_* C frames after that: at B + C + P, plus what JACK cannot know (the
// correction K, counted into the click's way here). The take starting on B holds the click
// on its first frame, and it holds nothing else.
TEST_F(LatencyTest, AClickPlayedOnTheBeatHeardLandsOnTheTakesFirstFrame)
{
  struct Case {
    const char* what;
    int capture, playback, correction;
  } cases[] = {
    {"no latency: today's take", 0, 0, 0},
    {"capture only", 256, 0, 0},
    {"capture and playback", 256, 512, 0},
    {"the correction adds to JACK's figure", 256, 512, 300},
    {"a negative correction takes from it", 1024, 512, -200},
  };
  const int64_t bar = 96000; // 120 BPM at 48 kHz
  int scene = 0; // a clip each
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCorrection(c.correction);
    serverComputes({{"master_in_left", JackCaptureLatency, (jack_nframes_t)c.capture, (jack_nframes_t)c.capture},
                    {"master_in_right", JackCaptureLatency, (jack_nframes_t)c.capture, (jack_nframes_t)c.capture},
                    {"headphone_out_l", JackPlaybackLatency, (jack_nframes_t)c.playback, (jack_nframes_t)c.playback}});
    ASSERT_EQ(jack->getLatency()->lead, c.capture + c.playback + c.correction);

    LooperClip* clip = jack->getLooper(0)->getClip(scene);
    EventGridRecordBars one(1);
    writeToDspRingbuffer(&one);
    EventGridEvent press(0, scene++, true);
    writeToDspRingbuffer(&press);
    const int64_t pressed = jack->getTimeManager()->frameNow();
    const int64_t barLine = (pressed + bar - 1) / bar * bar; // the take starts here
    const int64_t click = barLine + c.capture + c.playback + c.correction;
    // Until the take's last frame came in and it plays.
    while (jack->getTimeManager()->frameNow() < barLine + bar + 4096) {
      const int64_t from = jack->getTimeManager()->frameNow();
      const int n = fakejack::bufferSize();
      float* l = fakejack::audio("master_in_left");
      float* r = fakejack::audio("master_in_right");
      for (int i = 0; i < n; i++)
        l[i] = r[i] = from + i == click ? 1.f : 0.f;
      fakejack::cycle();
      gui.drain();
    }
    ASSERT_TRUE(clip->isPlaying());
    ASSERT_FALSE(clip->fillsFromRing());
    ASSERT_EQ(clip->getLengthFrames(), bar);
    const std::vector<float>& take = clip->buffer()->getLeft();
    int64_t loudest = 0;
    for (int64_t i = 1; i < bar; i++)
      if (std::fabs(take[i]) > std::fabs(take[loudest]))
        loudest = i;
    EXPECT_LE(loudest, 1) << "the click landed on take frame " << loudest;
    EXPECT_GT(take[loudest], 0.f);
    int elsewhere = 0;
    for (int64_t i = 0; i < bar; i++)
      elsewhere += i != loudest && take[i] != 0.f;
    EXPECT_EQ(elsewhere, 0);
  }
}
