// The round trip against a real jackd: what peers declare reaches the Setup window, and
// Measure times clicks looped from the headphones back to the input by a peer.

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Int_Input.H>
#include <cjson/cJSON.h>

#include "button.hxx"
#include "dialog.hxx"
#include "diskworker.hxx"
#include "fileutil.hxx"
#include "enginesetup.hxx"
#include "eventhandlergui.hxx"
#include "goptions.hxx"
#include "gridstate.hxx"
#include "gui.hxx"
#include "interface_fixture.hxx"
#include "jack.hxx"
#include "latencyclient.hxx"
#include "process.hxx"

class LatencyTest : public InterfaceTest
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.ok()) << server.output();
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    InterfaceTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(setupEngine("Vesko"));
    g->setSamplerate(jack->getSamplerate());
    g->engineReady();
    g->getWindow()->show();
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
