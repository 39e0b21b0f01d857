// Teaching a controller from the options window, end to end: the whole interface and the
// real engine on a private jackd, a JACK MIDI peer as the device, the window on the X
// server in DISPLAY.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Tabs.H>
#include <cjson/cJSON.h>
#include <jack/transport.h>

#include "dialog.hxx"
#include "diskwriter.hxx"
#include "enginesetup.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "goptions.hxx"
#include "gtrack.hxx"
#include "gui.hxx"
#include "jack.hxx"
#include "midiclient.hxx"
#include "preferences.hxx"
#include "process.hxx"
#include "button.hxx"
#include "lightbutton.hxx"
#include "volume.hxx"
#include "interface_fixture.hxx"

namespace
{
void click(Fl_Widget* b) { pressAndRelease(b); }

// A gesture on a fader, as the pointer makes it: press, drag up a little, release.
void dragUp(Fl_Widget* fader)
{
  const int x = fader->x() + fader->w() / 2, y = fader->y() + fader->h() / 2;
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_state = FL_BUTTON1;
  fader->handle(FL_PUSH);
  fader->handle(FL_DRAG);
  Fl::e_y = y - 20;
  fader->handle(FL_DRAG);
  Fl::e_state = 0;
  fader->handle(FL_RELEASE);
}

std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

class LearningTest : public InterfaceTest
{
protected:
  void SetUp() override
  {
    InterfaceTest::SetUp();
    if (HasFatalFailure())
      return;
    startEngine(server);
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(device.open(server.name(), "device"));
    // The engine reads MIDI only while the transport rolls.
    jack_transport_start(device.handle());
  }

  void TearDown() override
  {
    if (g)
      g->quit();
    InterfaceTest::TearDown();
  }

  // Runs the interface (its queue drain and its loop) until done() holds, up to timeoutMs.
  bool runUntil(const std::function<bool()>& done, int timeoutMs)
  {
    long long end = e2e::nowMs() + timeoutMs;
    while (e2e::nowMs() < end) {
      handleGuiEvents();
      if (done())
        return true;
      Fl::wait(0.01);
    }
    handleGuiEvents();
    return done();
  }

  // The ports with their connections, and what the server's transport does.
  std::string ports()
  {
    jack_position_t pos;
    const jack_transport_state_t state = jack_transport_query(device.handle(), &pos);
    return "transport state " + std::to_string((int)state) + " at frame " +
           std::to_string(pos.frame) + ", device xruns " + std::to_string(device.xruns()) + "\n" +
           e2e::runCommand({"jack_lsp", "-c"}, server.env(), 10000);
  }

  // Synchronous: the device's one message must not be lost in a cycle the server ran
  // without the device, late under load (its over-runs showed it).
  e2e::JackServer server{48000, 256, false, true};
  e2e::MidiClient device;
};

TEST_F(LearningTest, AFaderIsLearntFromOneMessageSavedAndTheControllerRemoved)
{
  OptionsWindow* options = g->getOptionsWindow();
  options->show();
  dialog::inputAnswerer = [](const char*, const char*) { return "learner"; };
  click(options->getNewButton());
  ASSERT_EQ(options->getPages().size(), 1u);
  ControllerUI* page = options->getPages()[0];
  ASSERT_TRUE(runUntil([&] { return device.connect("Vesko:learner in", "Vesko:learner out"); }, 5000))
    << ports();

  // Learning on, then a gesture on track 2's fader names the target on the page, with
  // the track it acts on.
  click(page->bindEnable);
  ASSERT_TRUE(page->getBindEnable());
  Tovk::Volume* fader = g->getTrack(1)->getVolume();
  dragUp(fader);
  ASSERT_TRUE(runUntil([&] { return page->target == "track:volume Track:2 On"; }, 3000)) << page->target;
  EXPECT_STREQ(page->targetBox->label(), "track:volume Track:2 On");
  EXPECT_EQ(page->rowCount(), 0);

  // One message from the device becomes the binding; learning switches off.
  device.send({0xB0, 7, 127});
  // Learning still on means the message never reached the engine.
  ASSERT_TRUE(runUntil([&] { return page->rowCount() == 1; }, 3000))
    << "learning still on: " << page->getBindEnable() << "\n" << ports();
  EXPECT_TRUE(runUntil([&] { return !page->getBindEnable(); }, 1000));
  Fl_Group* row = page->bindingList->child(0)->as_group();
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->child(1)->label(), "CC 7 ch 1:  track:volume Track:2 On");

  // The binding drives the fader, from the very message that made it on.
  EXPECT_TRUE(runUntil([&] { return fader->value() > 0.99; }, 3000)) << fader->value();
  device.send({0xB0, 7, 0});
  EXPECT_TRUE(runUntil([&] { return fader->value() < 0.01; }, 3000)) << fader->value();
  device.send({0xB0, 7, 64});
  EXPECT_TRUE(runUntil([&] { return std::fabs(fader->value() - 64 / 127.0) < 0.01; }, 3000))
    << fader->value();
  // A message of another control is not learnt: learning is off.
  device.send({0xB0, 8, 127});
  runUntil([] { return false; }, 300);
  EXPECT_EQ(page->rowCount(), 1);

  // Save writes the map with the learnt binding.
  const std::string map = veskoControllersDir() + "learner.ctlr";
  click(page->saveButton);
  ASSERT_TRUE(runUntil([&] { return access(map.c_str(), F_OK) == 0; }, 3000));
  cJSON* root = cJSON_Parse(readFile(map).c_str());
  ASSERT_NE(root, nullptr) << readFile(map);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "name")->valuestring, "learner");
  cJSON* bindings = cJSON_GetObjectItem(root, "inputBindings");
  ASSERT_EQ(cJSON_GetArraySize(bindings), 1) << readFile(map);
  cJSON* b = cJSON_GetArrayItem(bindings, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(b, "action")->valuestring, "track:volume");
  EXPECT_EQ(cJSON_GetObjectItem(b, "status")->valueint, 0xB0);
  EXPECT_EQ(cJSON_GetObjectItem(b, "data")->valueint, 7);
  EXPECT_EQ(cJSON_GetObjectItem(b, "track")->valueint, 1);
  cJSON_Delete(root);

  // Remove, confirmed: the page goes, and the controller with its ports once the engine
  // let it go.
  dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 1; };
  click(page->removeButton);
  EXPECT_TRUE(options->getPages().empty());
  EXPECT_EQ(options->getTabs()->children(), 2) << "Audio and Add";
  EXPECT_TRUE(runUntil([&] { return ports().find("Vesko:learner") == std::string::npos; }, 5000))
    << ports();
  EXPECT_NE(ports().find("Vesko:master_left"), std::string::npos);
}

// Two controllers given one name: the second's ports and tab carry a number, its map keeps
// the name, and a device on the numbered ports plays through it.
TEST_F(LearningTest, ASecondControllerOfOneNameGetsNumberedPortsAndTabAndSavesUnderTheName)
{
  OptionsWindow* options = g->getOptionsWindow();
  options->show();
  dialog::inputAnswerer = [](const char*, const char*) { return "pad"; };
  click(options->getNewButton());
  click(options->getNewButton());
  ASSERT_EQ(options->getPages().size(), 2u);
  ControllerUI* first = options->getPages()[0];
  ControllerUI* second = options->getPages()[1];
  EXPECT_STREQ(first->group->label(), "pad");
  EXPECT_STREQ(second->group->label(), "pad 2");
  EXPECT_EQ(second->name, "pad");
  ASSERT_TRUE(runUntil([&] { return device.connect("Vesko:pad 2 in", "Vesko:pad 2 out"); }, 5000))
    << ports();

  // Learnt and played through the numbered ports.
  click(second->bindEnable);
  Tovk::Volume* fader = g->getTrack(0)->getVolume();
  dragUp(fader);
  ASSERT_TRUE(runUntil([&] { return second->target == "track:volume Track:1 On"; }, 3000)) << second->target;
  device.send({0xB0, 7, 127});
  ASSERT_TRUE(runUntil([&] { return second->rowCount() == 1; }, 3000));
  EXPECT_EQ(first->rowCount(), 0);
  EXPECT_TRUE(runUntil([&] { return fader->value() > 0.99; }, 3000)) << fader->value();

  const std::string map = veskoControllersDir() + "pad.ctlr";
  click(second->saveButton);
  ASSERT_TRUE(runUntil([&] { return access(map.c_str(), F_OK) == 0; }, 3000));
  cJSON* root = cJSON_Parse(readFile(map).c_str());
  ASSERT_NE(root, nullptr) << readFile(map);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "name")->valuestring, "pad");
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "inputBindings")), 1) << readFile(map);
  cJSON_Delete(root);
}
