// The round trip against a real jackd: what peers declare reaches the Setup window, and
// Measure times clicks looped from the headphones back to the input by a peer.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Int_Input.H>
#include <cjson/cJSON.h>

#include "audiobuffer.hxx"
#include "button.hxx"
#include "dialog.hxx"
#include "diskworker.hxx"
#include "fileutil.hxx"
#include "enginerequests.hxx"
#include "enginesetup.hxx"
#include "eventhandlergui.hxx"
#include "goptions.hxx"
#include "gridstate.hxx"
#include "gui.hxx"
#include "interface_fixture.hxx"
#include "jack.hxx"
#include "latencyclient.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "process.hxx"

class LatencyTest : public InterfaceTest
{
protected:
  void SetUp() override
  {
    InterfaceTest::SetUp();
    if (HasFatalFailure())
      return;
    startEngine(server);
  }

  void TearDown() override
  {
    cable.close();
    ears.close();
    if (g)
      g->quit();
    InterfaceTest::TearDown();
  }

  // Runs the interface as its drain timer does (records, connections and the latencies
  // they change, the widgets) until done() holds, up to timeoutMs.
  bool runUntil(const std::function<bool()>& done, int timeoutMs)
  {
    const long long end = e2e::nowMs() + timeoutMs;
    for (;;) {
      handleGuiEvents();
      jack->rememberConnections();
      jack->refreshLatency();
      g->showState();
      if (done())
        return true;
      if (e2e::nowMs() >= end)
        return false;
      Fl::wait(0.01);
    }
  }

  std::string ports() { return e2e::runCommand({"jack_lsp", "-cl"}, server.env(), 10000); }

  e2e::JackServer server{48000, 256, false, true};
  e2e::LatencyClient cable;
  e2e::LatencyClient ears;
};

// A device's capture latency on what feeds master_in_left and its playback latency on what
// headphone_out_l feeds: the Setup window shows both, as JACK reports them.
TEST_F(LatencyTest, TheSetupWindowShowsWhatThePeersDeclare)
{
  ASSERT_TRUE(cable.open(server.name(), "cable", {300, 0, -1, {}})) << cable.why();
  ASSERT_TRUE(ears.open(server.name(), "ears", {0, 200, -1, {}})) << ears.why();
  ASSERT_TRUE(cable.connect("cable:out", "Vesko:master_in_left"));
  ASSERT_TRUE(ears.connect("Vesko:headphone_out_l", "ears:in"));
  const GuiMasterState& m = g->getState().master;
  EXPECT_TRUE(runUntil([&] { return m.latency.capture == 300 && m.latency.playback == 200; }, 5000))
    << m.latency.capture << " " << m.latency.playback << "\n" << ports();
  EXPECT_EQ(m.latency.lead, 500);
  EXPECT_EQ(std::string(g->getOptionsWindow()->getLatencyBox()->label()),
            OptionsWindow::latencyText(300, 200, 0, 500, 48000));
}

// The user loops headphone_out_l back to master_in_left through a peer that delays it by
// D frames and, like a driver, declares a period of capture latency (the loop through a
// client costs that period). Measure sets the correction to D: what JACK does not know.
TEST_F(LatencyTest, MeasureSetsTheCorrectionToWhatJackDoesNotKnow)
{
  const int D = 333;
  ASSERT_TRUE(cable.open(server.name(), "cable", {256, 0, D, {}})) << cable.why();
  ASSERT_TRUE(cable.connect("Vesko:headphone_out_l", "cable:in"));
  ASSERT_TRUE(cable.connect("cable:out", "Vesko:master_in_left"));
  const GuiMasterState& m = g->getState().master;
  ASSERT_TRUE(runUntil([&] { return m.latency.capture == 256; }, 5000)) << m.latency.capture << "\n" << ports();

  OptionsWindow* options = g->getOptionsWindow();
  options->show();
  std::string asked;
  dialog::choiceAnswerer = [&](const char* q, const char*, const char* b1, const char*) {
    asked = q;
    return std::string(b1) == "Measure" ? 1 : 0;
  };
  pressAndRelease(options->getMeasureButton());
  EXPECT_NE(asked.find("headphone_out_l"), std::string::npos) << asked;
  const auto status = [&] { return std::string(options->getMeasureStatus()->label()); };
  ASSERT_TRUE(runUntil([&] { return status().rfind("Round trip", 0) == 0; }, 15000)) << status() << "\n" << ports();
  const int correction = atoi(options->getCorrectionInput()->value());
  EXPECT_NEAR(correction, D, 1) << status();
  EXPECT_FALSE(g->measuringLatency());
  // In use at once, and written back for the next start.
  EXPECT_TRUE(runUntil([&] { return m.latency.correction == correction; }, 3000)) << m.latency.correction;
  g->getDiskWorker()->finishAll();
  std::string text;
  ASSERT_TRUE(fileutil::readFile(home + "/.config/morvit/vesko/vesko.prfs", text));
  cJSON* prefs = cJSON_Parse(text.c_str());
  ASSERT_NE(prefs, nullptr) << text;
  const cJSON* written = cJSON_GetObjectItem(prefs, "latencyCorrection");
  EXPECT_TRUE(written && cJSON_IsNumber(written) && written->valueint == correction) << text;
  cJSON_Delete(prefs);
}

// Nothing looped back: the status says so in plain words, and nothing changes.
TEST_F(LatencyTest, MeasureWithNothingLoopedBackSaysSo)
{
  OptionsWindow* options = g->getOptionsWindow();
  options->show();
  dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 1; };
  pressAndRelease(options->getMeasureButton());
  const auto status = [&] { return std::string(options->getMeasureStatus()->label()); };
  ASSERT_TRUE(runUntil([&] { return status().find("No click came back") != std::string::npos; }, 15000))
    << status();
  EXPECT_STREQ(options->getCorrectionInput()->value(), "0");
}

// The performer hears the bar line P frames late through what master_left feeds, plays on
// it, and the sound card hands the note over C frames later still: it reaches
// master_in_left at bar + P + C (+ K, what JACK cannot know and the preference tells).
// A take of one bar from a bar line holds that note on its first frame.
struct AlignedTakeRow {
  int capture, playback, correction;
};

class AlignedTakeTest : public LatencyTest, public testing::WithParamInterface<AlignedTakeRow>
{
protected:
  void SetUp() override
  {
    preferences = R"({"saveDirectory": "vesko", "latencyCorrection": )" + std::to_string(GetParam().correction) +
                  "}";
    LatencyTest::SetUp();
  }
};

TEST_P(AlignedTakeTest, TheTakeHoldsTheNotePlayedOnTheBeatOnItsFirstFrame)
{
  const AlignedTakeRow row = GetParam();
  const int lead = row.capture + row.playback + row.correction;
  const int64_t bar = 96000; // 4 beats at 120 BPM and 48 kHz
  std::vector<int64_t> clicks;
  for (int64_t k = 0; k < 12; k++)
    clicks.push_back(k * bar + lead);
  ASSERT_TRUE(ears.open(server.name(), "speaker", {0, row.playback, -1, {}})) << ears.why();
  ASSERT_TRUE(cable.open(server.name(), "player", {row.capture, 0, -1, clicks})) << cable.why();
  ASSERT_TRUE(ears.connect("Vesko:master_left", "speaker:in"));
  ASSERT_TRUE(cable.connect("player:out", "Vesko:master_in_left"));
  EngineRequests::tempo(120);
  EngineRequests::recordBars(1);
  const GuiMasterState& m = g->getState().master;
  ASSERT_TRUE(runUntil([&] { return m.latency.lead == lead; }, 5000))
    << m.latency.capture << " " << m.latency.playback << " " << m.latency.lead << "\n" << ports();

  // Stopped, put at 0 and started again by a peer: bar 1 starts there, so the player's
  // frames are the bar lines.
  jack_position_t pos;
  jack_transport_stop(cable.handle());
  ASSERT_TRUE(runUntil([&] { return jack_transport_query(cable.handle(), &pos) == JackTransportStopped; }, 5000));
  jack_transport_locate(cable.handle(), 0);
  ASSERT_TRUE(runUntil([&] { return jack_transport_query(cable.handle(), &pos), pos.frame == 0; }, 5000))
    << pos.frame;
  jack_transport_start(cable.handle());
  ASSERT_TRUE(runUntil([&] { return jack_transport_query(cable.handle(), &pos) == JackTransportRolling; }, 5000));
  EngineRequests::pressClip(0, 0);

  LooperClip* clip = jack->getLooper(0)->getClip(0);
  ASSERT_TRUE(runUntil([&] { return clip->isPlaying() && !clip->tailOpen(); }, 20000))
    << "state " << clip->getState() << "\n" << ports();
  const AudioBuffer* take = clip->buffer();
  ASSERT_NE(take, nullptr);
  const int64_t length = take->getLengthFrames();
  ASSERT_EQ(length, bar);
  const std::vector<float>& left = take->getLeft();
  int64_t loudest = 0;
  for (int64_t i = 1; i < length; i++)
    if (std::fabs(left[i]) > std::fabs(left[loudest]))
      loudest = i;
  EXPECT_GT(std::fabs(left[loudest]), 0.1f) << "no click in the take";
  // Within one frame of the first, either side of the loop's seam.
  const int64_t off = std::min(loudest, length - loudest);
  EXPECT_LE(off, 1) << "click at frame " << loudest << " of " << length << ", lead " << lead;
}

INSTANTIATE_TEST_SUITE_P(Latencies, AlignedTakeTest,
                         testing::Values(AlignedTakeRow{0, 0, 0}, AlignedTakeRow{256, 512, 0},
                                         AlignedTakeRow{256, 512, 300}),
                         [](const testing::TestParamInfo<AlignedTakeRow>& i) {
                           return "C" + std::to_string(i.param.capture) + "P" + std::to_string(i.param.playback) +
                                  "K" + std::to_string(i.param.correction);
                         });
