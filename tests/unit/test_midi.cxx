#include <atomic>
#include <cmath>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bindinglist.hxx"
#include "eventhandlergui.hxx"
#include "gridlogic.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "metronome.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"
#include "asengine.hxx"
#include "midi_fixture.hxx"

namespace
{
// A controller that answers every message with the message itself and a copy whose last
// byte is one higher, and remembers what it was given. Fixed storage: it runs on the JACK
// thread.
class Echo : public Controller, public MidiIO
{
public:
  explicit Echo(const char* n) : MidiIO(jack->getMidiPorts()), name(n) { registerMidiPorts(name); }
  const char* getName() override { return name.c_str(); }
  int registerComponents(EngineParts& engine) override
  {
    engine.midi->registerMidiIO(this);
    return 0;
  }
  void unregisterComponents(EngineParts& engine) override { engine.midi->unregisterMidiIO(this); }
  void midi(const unsigned char* d) override
  {
    if (count < 64) {
      heard[count][0] = d[0];
      heard[count][1] = d[1];
      heard[count][2] = d[2];
    }
    count++;
    writeMidi(d);
    const unsigned char next[3] = {d[0], d[1], (unsigned char)(d[2] + 1)};
    writeMidi(next);
  }
  Bytes message(int i) const { return Bytes(heard[i], heard[i] + 3); }

  std::string name;
  unsigned char heard[64][3] = {};
  int count = 0;
};

const char* FEEDBACK_MAP = R"({
  "name": "fb",
  "outputBindings": [
    {"action": "grid:launch_scene", "status": 144, "data": 82, "scene": 0},
    {"action": "grid:launch_scene", "status": 144, "data": 83, "scene": 1},
    {"action": "grid:launch_scene", "status": 144, "data": 84, "scene": 2},
    {"action": "grid:clip_state", "status": 144, "data": 53, "track": 0, "scene": 0,
     "state": {"playing": 1, "stopped": 3}},
    {"action": "grid:clip_state", "status": 145, "data": 53, "track": 0, "scene": 0,
     "state": {"playing": 5, "overdubbing": 7}},
    {"action": "grid:clip_state", "status": 144, "data": 54, "track": 0, "scene": 1,
     "state": {"stopped": 3}},
    {"action": "track:send", "status": 176, "data": 20, "track": 0, "send": 0},
    {"action": "track:send", "status": 176, "data": 21, "track": 0, "send": 0},
    {"action": "track:send_active", "status": 144, "data": 30, "track": 1, "send": 2},
    {"action": "track:record_arm", "status": 144, "data": 40, "track": 2},
    {"action": "metronome:active", "status": 144, "data": 50},
    {"action": "metronome:active", "status": 144, "data": 51}
  ]})";
} // namespace

TEST_F(MidiTest, PortsCarryTheNameAndOutputIsWrittenAtFrameZeroIntoAFreshBufferEachPeriod)
{
  GenericMIDI pad(jack->getMidiPorts(), "pad");
  ASSERT_NE(fakejack::port("pad in"), nullptr);
  ASSERT_NE(fakejack::port("pad out"), nullptr);
  EXPECT_EQ(fakejack::port("pad in")->type, JACK_DEFAULT_MIDI_TYPE);
  EXPECT_EQ(fakejack::port("pad in")->flags, (unsigned long)JackPortIsInput);
  EXPECT_EQ(fakejack::port("pad out")->flags, (unsigned long)JackPortIsOutput);

  Echo* echo = handOver(new Echo("echo"));
  fakejack::sendMidi("echo in", {0x90, 36, 100});
  fakejack::sendMidi("echo in", {0xB0, 7, 5}, 17);
  fakejack::cycle();
  std::vector<Bytes> expected = {{0x90, 36, 100}, {0x90, 36, 101}, {0xB0, 7, 5}, {0xB0, 7, 6}};
  EXPECT_EQ(sent("echo out"), expected) << "in the order written, all at frame 0";

  fakejack::cycle();
  EXPECT_TRUE(sent("echo out").empty()) << "a period that writes nothing sends nothing";
  EXPECT_EQ(echo->count, 2) << "each message is read once";

  // A one-byte clock tick and a two-byte program change: the missing bytes read as 0.
  fakejack::sendMidi("echo in", {0xF8});
  fakejack::sendMidi("echo in", {0xC0, 5});
  fakejack::cycle();
  ASSERT_EQ(echo->count, 4);
  EXPECT_EQ(echo->message(2), (Bytes{0xF8, 0, 0}));
  EXPECT_EQ(echo->message(3), (Bytes{0xC0, 5, 0}));
}

// A period that a beat cuts in two runs two pieces; its MIDI is read in the first only.
TEST_F(MidiTest, EachMessageIsReadOnceAlsoInPeriodsCutByABeat)
{
  Echo* echo = handOver(new Echo("echo"));
  TimeManager* time = jack->getTimeManager();
  ASSERT_NE(std::fmod(time->getFpb(), 256.0), 0.0) << "beats must fall inside periods";
  const int beatsBefore = time->getBeatCounter();
  const int before = echo->count;
  for (int i = 0; i < 400; i++) {
    fakejack::sendMidi("echo in", {0x90, 36, (unsigned char)(i & 0x7F)});
    fakejack::cycle();
    ASSERT_EQ(sent("echo out").size(), 2u) << "period " << i;
  }
  EXPECT_GE(time->getBeatCounter() - beatsBefore, 3);
  EXPECT_EQ(echo->count - before, 400);
}

// A pad is never deaf: its messages are read in the period they arrive, whether the
// transport rolls, waits for the server at start-up, is starting, or is stopped, and in a
// longer period the server runs before announcing it.
TEST_F(MidiTest, EveryPeriodIsReadWhetherOrNotTheTransportRolls)
{
  // Vesko's own start not yet carried out by the server: the periods of start-up.
  fakejack::setTransport(JackTransportStopped);
  Echo* echo = handOver(new Echo("echo"));
  TimeManager* time = jack->getTimeManager();
  ASSERT_TRUE(time->rolling()) << "still waiting for the server";
  struct Case {
    const char* what;
    std::function<void()> before; // runs ahead of the period the message arrives in
    bool rolls;                    // whether time moves in that period
  };
  std::vector<Case> cases = {
    {"start-up, the server not rolling yet", [] {}, false},
    {"rolling", [] { fakejack::setTransport(JackTransportRolling); }, true},
    {"the transport starting", [] { fakejack::setTransport(JackTransportStarting); }, false},
    {"stopped by the window in that period",
     [] {
       fakejack::setTransport(JackTransportRolling);
       EventTransportState stop(0);
       writeToDspRingbuffer(&stop);
     },
     false},
    {"stopped", [] {}, false},
    {"a longer period the server did not announce", [] { fakejack::setBufferSize(512, false); },
     false},
  };
  unsigned char note = 40;
  for (const Case& c : cases) {
    c.before();
    const int before = echo->count;
    const int64_t frames = time->getTotalFrames();
    fakejack::sendMidi("echo in", {0x90, note, 100});
    fakejack::cycle();
    EXPECT_EQ(echo->count, before + 1) << c.what;
    EXPECT_EQ(sent("echo out"), (std::vector<Bytes>{{0x90, note, 100}, {0x90, note, 101}})) << c.what;
    EXPECT_EQ(time->getTotalFrames() != frames, c.rolls) << c.what;
    note++;
  }
}

TEST_F(MidiTest, AFullOutputBufferDropsFurtherMessagesQuietly)
{
  fakejack::setMidiCapacity(7); // room for two three-byte messages
  handOver(new Echo("small"));
  fakejack::sendMidi("small in", {0x90, 1, 1});
  fakejack::sendMidi("small in", {0x90, 2, 1});
  fakejack::cycle();
  std::vector<Bytes> expected = {{0x90, 1, 1}, {0x90, 1, 2}};
  EXPECT_EQ(sent("small out"), expected);
}

// Two devices of one model load one map and so ask for one pair of names: the first keeps
// them, a further one takes the first free number, and only when its names are taken.
TEST_F(MidiTest, ControllersWhosePortNamesAreTakenGetTheFirstFreeNumber)
{
  jack_client_t* client = jack->getJackClientPointer();
  struct Case {
    std::vector<const char*> taken;
    const char* stem;
  };
  for (const Case& c : std::vector<Case>{{{}, "pad"},
                                         {{"pad in", "pad out"}, "pad 2"},
                                         {{"pad in"}, "pad 2"},
                                         {{"pad out"}, "pad 2"},
                                         {{"pad in", "pad out", "pad 2 out"}, "pad 3"},
                                         {{"pad 2 in", "pad 2 out"}, "pad"}}) {
    SCOPED_TRACE(c.stem + std::string(" after ") + std::to_string(c.taken.size()) + " taken");
    std::vector<jack_port_t*> squatters;
    for (const char* name : c.taken)
      squatters.push_back(jack_port_register(client, name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
    testing::internal::CaptureStdout();
    {
      GenericMIDI pad(jack->getMidiPorts(), "pad");
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_TRUE(pad.midiPortsRegistered());
      EXPECT_STREQ(pad.getName(), "pad") << "the map's own name is untouched";
      EXPECT_EQ(pad.midiPortStem(), c.stem);
      const std::string in = c.stem + std::string(" in"), outName = c.stem + std::string(" out");
      ASSERT_NE(fakejack::port(in), nullptr);
      EXPECT_EQ(fakejack::port(in)->flags, (unsigned long)JackPortIsInput);
      EXPECT_EQ(fakejack::port(outName)->flags, (unsigned long)JackPortIsOutput);
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
      if (std::string(c.stem) != "pad")
        EXPECT_NE(out.find("its ports are \"" + in + "\" and \"" + outName + "\""), std::string::npos)
          << out;
      else
        EXPECT_EQ(out.find("its ports are"), std::string::npos) << out;
    }
    for (jack_port_t* p : squatters)
      jack_port_unregister(client, p);
  }

  // Every number taken: no ports, said so, and still a valid controller.
  std::vector<jack_port_t*> squatters = {
    jack_port_register(client, "pad in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0)};
  for (int n = 2; n <= MidiIO::MAX_PORT_NUMBER; n++)
    squatters.push_back(jack_port_register(client, ("pad " + std::to_string(n) + " out").c_str(),
                                           JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
  testing::internal::CaptureStdout();
  GenericMIDI* crowded = handOver(new GenericMIDI(jack->getMidiPorts(), "pad"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error registering JACK ports"), std::string::npos) << out;
  EXPECT_FALSE(crowded->midiPortsRegistered());
  EXPECT_EQ(crowded->status(), 1);
  {
    rtcheck::ProcessScope rt;
    jack->getControllerUpdater()->metronomeEnable(true);
  }
  fakejack::cycle(); // neither read nor written
  for (jack_port_t* p : squatters)
    jack_port_unregister(client, p);
}

TEST_F(MidiTest, ARemovedControllerLeavesTheMidiListBeforeTheInterfaceDestroysIt)
{
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), "pad"));
  EXPECT_EQ(jack->midiIOCount(), 1);
  EXPECT_TRUE(pad->inEngineList());

  EventControllerInstanceRemove remove(pad->getID());
  writeToDspRingbuffer(&remove);
  fakejack::cycle();
  EXPECT_EQ(jack->midiIOCount(), 0);
  EXPECT_FALSE(pad->inEngineList()) << "out of the list before it is handed back";

  testing::internal::CaptureStdout();
  handleGuiEvents(); // the interface destroys what the engine handed back
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Deleting controller pad"), std::string::npos) << out;
  EXPECT_EQ(out.find("still services it"), std::string::npos) << out;
  for (const std::string& name : fakejack::portNames())
    EXPECT_EQ(name.find("pad "), std::string::npos) << name << " is still registered";

  // The engine goes on without touching the destroyed object (a sanitizer build would
  // catch it), and the names are free for a new controller.
  fakejack::sendMidi("pad in", {0x90, 36, 127});
  fakejack::cycles(3);
  GenericMIDI again(jack->getMidiPorts(), "pad");
  EXPECT_TRUE(again.midiPortsRegistered());
}

TEST_F(MidiTest, FeedbackFollowsTheOutputBindings)
{
  EventTrackRecordArm arm(2, 1.f);
  EventTrackSend level(0, 0, 1.f);
  EventMetronomeActive click(true);
  for (EventBase* e : std::initializer_list<EventBase*>{&arm, &level, &click})
    writeToDspRingbuffer(e);
  fakejack::cycle();
  GenericMIDI* fb = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("fb.ctlr", FEEDBACK_MAP)}));
  // On joining it sends what its lamps can show, as things stand: the first binding of
  // each kind, every clip-state binding that has a value for the state (none for empty),
  // every scene button. Send 2 has no switch to show.
  std::vector<Bytes> joined = sent("fb out");
  while (fb->fullFeedbackPending()) {
    fakejack::cycle();
    for (const Bytes& m : sent("fb out"))
      joined.push_back(m);
  }
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<Bytes>{{0x90, 40, 127}, {0x90, 50, 127}, {0x90, 82, 127}, {0x90, 83, 0},
                                        {0x90, 84, 0}, {0xB0, 20, 127}}));
  ControllerUpdater* u = jack->getControllerUpdater();
  struct Case {
    const char* what;
    std::function<void()> announce;
    std::vector<Bytes> expected;
  };
  std::vector<Case> cases = {
    {"send level 1.0", [&] { u->trackSend(0, 0, 1.f); }, {{0xB0, 20, 127}}},
    {"send level 0.5, first binding only", [&] { u->trackSend(0, 0, 0.5f); }, {{0xB0, 20, 63}}},
    {"send of another number", [&] { u->trackSend(0, 1, 0.5f); }, {}},
    {"send switch on", [&] { u->trackSendActive(1, 2, true); }, {{0x90, 30, 127}}},
    {"send switch off", [&] { u->trackSendActive(1, 2, false); }, {{0x90, 30, 0}}},
    {"record arm", [&] { u->recordArm(2, true); }, {{0x90, 40, 127}}},
    {"record arm of an unmapped track", [&] { u->recordArm(3, true); }, {}},
    {"metronome, first binding only", [&] { u->metronomeEnable(false); }, {{0x90, 50, 0}}},
    {"playing: every clip-state binding", [&] { u->setSceneState(0, 0, 1, 4); },
     {{0x90, 53, 1}, {0x91, 53, 5}}},
    {"stopped", [&] { u->setSceneState(0, 0, 3, 4); }, {{0x90, 53, 3}}},
    {"a state the map lacks", [&] { u->setSceneState(0, 0, 5, 4); }, {}},
    {"another clip", [&] { u->setSceneState(0, 1, 1, 4); }, {}},
    // Overdub states: the map's own value, else its playing one, else nothing.
    {"overdubbing", [&] { u->setSceneState(0, 0, 7, 4); }, {{0x90, 53, 1}, {0x91, 53, 7}}},
    {"overdub queued", [&] { u->setSceneState(0, 0, 8, 4); }, {{0x90, 53, 1}, {0x91, 53, 5}}},
    {"overdubbing without a playing value", [&] { u->setSceneState(0, 1, 7, 4); }, {}},
    {"scene 1 lights its button", [&] { u->launchScene(1); },
     {{0x90, 82, 0}, {0x90, 83, 127}, {0x90, 84, 0}}},
    {"scene 5 lights nothing", [&] { u->launchScene(5); }, {{0x90, 82, 0}, {0x90, 83, 0}, {0x90, 84, 0}}},
    {"volume is not shown", [&] { u->volume(0, 0.5f); }, {}},
  };
  for (Case& c : cases) {
    fakejack::cycle();
    {
      rtcheck::ProcessScope rt;
      c.announce();
    }
    EXPECT_EQ(sent("fb out"), c.expected) << c.what;
  }
}

TEST_F(MidiTest, LearningBindsTheLastTargetToTheNextMessageAndRemovalUnbindsIt)
{
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), "pad"));
  takeGui();

  EventControllerBindingEnable on(-1, true);
  writeToDspRingbuffer(&on);
  EventMasterInputToActive target(3, true); // place 3, switched on
  writeToDspRingbuffer(&target);
  fakejack::cycle();
  fakejack::sendMidi("pad in", {0xB0, 64, 127});
  fakejack::cycle();

  const Binding* made = nullptr;
  bool switchedOff = false;
  for (const GuiRecord& r : takeGui()) {
    if (r.type == EVENT_CONTROLLER_BINDING_ENABLE) {
      EXPECT_EQ(r.as<EventControllerBindingEnable>().controllerID, pad->getID());
      switchedOff = !r.as<EventControllerBindingEnable>().enable;
      EXPECT_EQ(made, nullptr) << "the button goes off before the row arrives";
    } else if (r.type == EVENT_CONTROLLER_BINDING_MADE) {
      EXPECT_EQ(r.as<EventControllerBindingMade>().controllerID, pad->getID());
      made = r.as<EventControllerBindingMade>().binding;
    }
  }
  EXPECT_TRUE(switchedOff);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->action, EVENT_MASTER_INPUT_TO_ACTIVE);
  EXPECT_EQ(made->status, 0xB0);
  EXPECT_EQ(made->data, 64);
  EXPECT_EQ(made->send, 3);
  EXPECT_EQ(made->active, 1);
  EXPECT_EQ(made->track, -2);
  EXPECT_EQ(made->scene, -1);
  EXPECT_FALSE(jack->bindingLearnEnable());
  EXPECT_EQ(jack->bindingEventType(), 0);
  EXPECT_EQ(jack->bindingSend(), -1) << "the learn record starts afresh";

  fakejack::sendMidi("pad in", {0xB0, 65, 127});
  fakejack::cycle();
  std::vector<Binding> bindings = pad->getInputBindings();
  ASSERT_EQ(bindings.size(), 1u) << "learning is off again";
  EXPECT_EQ(bindings[0].ID, made->ID);

  // Removal requests: an unknown binding, the window's controller, then the real one.
  for (EventControllerBindingRemove r : {EventControllerBindingRemove(pad->getID(), made->ID + 1000),
                                         EventControllerBindingRemove(0, made->ID),
                                         EventControllerBindingRemove(pad->getID(), made->ID)})
    writeToDspRingbuffer(&r);
  fakejack::cycle();
  EXPECT_TRUE(pad->getInputBindings().empty());
}

TEST_F(MidiTest, LearningStopsWithAMessageWhenTheControllersRoomIsUsedUp)
{
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), "pad"));
  takeGui();
  const Binding* last = nullptr;
  {
    rtcheck::ProcessScope rt;
    for (int i = 0; i <= GenericMIDI::LEARN_CAPACITY; i++)
      last = pad->learnBindingRT(EVENT_TRACK_VOLUME, 0xB0, i & 0x7F, 0, -1, -1, 1);
  }
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(pad->getInputBindings().size(), (size_t)GenericMIDI::LEARN_CAPACITY);
  EXPECT_NE(prints(takeGui()).find("pad: no room to learn more bindings"), std::string::npos);
}

// Learning takes the next channel message (note, controller, program change, pitch bend),
// also while the transport is stopped. Clock, start, stop, active sensing, SysEx and
// pressure stream from devices on their own: they never become a binding nor end a learn.
TEST_F(MidiTest, LearningBindsOnlyChannelMessagesAndWorksWhileStopped)
{
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), "pad"));
  EventTransportState stop(0);
  writeToDspRingbuffer(&stop);
  fakejack::cycle();
  ASSERT_FALSE(jack->getTimeManager()->rolling());
  struct Case {
    Bytes message;
    int learnt; // the status of the binding made, or -1 for none
  };
  std::vector<Case> cases = {
    {{0xF8}, -1},       {{0xFA}, -1},       {{0xFC}, -1},       {{0xFE}, -1},
    {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, -1}, {{0xD0, 40}, -1}, {{0xA0, 36, 40}, -1},
    {{0x91, 36, 100}, 0x91}, {{0x90, 37, 0}, 0x80}, {{0x82, 38, 64}, 0x82},
    {{0xB3, 7, 0}, 0xB3},    {{0xC0, 5}, 0xC0},     {{0xEF, 0, 64}, 0xEF},
  };
  size_t bindings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.message[0]));
    EventControllerBindingEnable learn(-1, true);
    writeToDspRingbuffer(&learn);
    EventTrackVol target(3, 0.5f);
    writeToDspRingbuffer(&target);
    fakejack::cycle();
    fakejack::sendMidi("pad in", c.message);
    fakejack::cycle();
    std::vector<Binding> got = pad->getInputBindings();
    if (c.learnt < 0) {
      EXPECT_EQ(got.size(), bindings);
      EXPECT_TRUE(jack->bindingLearnEnable()) << "learning still waits";
      continue;
    }
    ASSERT_EQ(got.size(), ++bindings);
    EXPECT_EQ(got.back().status, c.learnt);
    EXPECT_EQ(got.back().data, c.message[1]);
    EXPECT_EQ(got.back().action, EVENT_TRACK_VOLUME);
    EXPECT_EQ(got.back().track, 3);
    EXPECT_FALSE(jack->bindingLearnEnable());
  }
  // The window's Play/Stop button can be learnt like any other control.
  EventControllerBindingEnable learn(-1, true);
  writeToDspRingbuffer(&learn);
  EventTransportState start(1);
  writeToDspRingbuffer(&start);
  fakejack::cycle();
  fakejack::sendMidi("pad in", {0x90, 72, 127});
  fakejack::cycle();
  ASSERT_EQ(pad->getInputBindings().size(), bindings + 1);
  EXPECT_EQ(pad->getInputBindings().back().action, EVENT_TRANSPORT);
  EXPECT_FALSE(jack->getTimeManager()->rolling()) << "started by the click, stopped by the press";
}

// A play/stop binding turns the transport over on a press, as the window's button does,
// and its lamp shows whether the transport rolls, whoever started or stopped it.
TEST_F(MidiTest, APlayStopBindingStartsAndStopsTheTransportAndItsLampFollows)
{
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("ps.ctlr", R"({"name": "ps",
    "inputBindings": [
      {"action": "transport:play_stop", "status": 144, "data": 72},
      {"action": "transport:play_stop", "status": 176, "data": 20}],
    "outputBindings": [{"action": "transport:play_stop", "status": 144, "data": 72}]})")}));
  std::vector<Bytes> joined = sent("ps out");
  while (pad->fullFeedbackPending()) {
    fakejack::cycle();
    for (const Bytes& m : sent("ps out"))
      joined.push_back(m);
  }
  EXPECT_EQ(joined, (std::vector<Bytes>{{0x90, 72, 127}})) << "rolling when it joined";
  takeGui();

  struct Case {
    const char* what;
    std::function<void()> act;
    bool rolling;
    std::vector<Bytes> lamp;
    std::vector<int> told; // the transport records the window got
  };
  auto press = [](Bytes m) { return [m] { fakejack::sendMidi("ps in", m); }; };
  std::vector<Case> cases = {
    {"a press stops", press({0x90, 72, 100}), false, {{0x90, 72, 0}}, {0}},
    {"its release (velocity 0) does nothing", press({0x90, 72, 0}), false, {}, {}},
    {"a controller at 0 does nothing", press({0xB0, 20, 0}), false, {}, {}},
    {"a controller above 0 starts", press({0xB0, 20, 1}), true, {{0x90, 72, 127}}, {1}},
    {"the window's Stop", [] { EventTransportState s(0); writeToDspRingbuffer(&s); }, false,
     {{0x90, 72, 0}}, {0}},
    {"a press starts", press({0x90, 72, 100}), true, {{0x90, 72, 127}}, {1}},
    {"another client stops, once the start was carried out",
     [] {
       fakejack::cycle();
       fakejack::setTransport(JackTransportStopped);
     },
     false,
     {{0x90, 72, 0}}, {0}},
  };
  for (const Case& c : cases) {
    c.act();
    fakejack::cycle();
    std::vector<Bytes> lamp = sent("ps out");
    std::vector<int> told;
    for (const GuiRecord& r : takeGui())
      if (r.type == EVENT_TRANSPORT)
        told.push_back(r.as<EventTransportState>().ts);
    EXPECT_EQ(jack->getTimeManager()->rolling(), c.rolling) << c.what;
    EXPECT_EQ(lamp, c.lamp) << c.what;
    EXPECT_EQ(told, c.told) << c.what;
  }
  EXPECT_EQ(fakejack::transportStarts(), 3) << "at start-up and from two presses";
  EXPECT_EQ(fakejack::transportStops(), 2) << "a press and the window";
}

// The interface copies the list while the JACK thread appends and removes: every copy
// holds whole bindings, each at most once, in list order.
TEST(BindingListTest, ACopyTakenDuringChangesIsConsistent)
{
  const int N = 4000;
  std::vector<Binding> pool(N);
  for (int i = 0; i < N; i++) {
    pool[i].data = (unsigned char)(pool[i].ID & 0x7F);
    pool[i].track = pool[i].ID * 3;
  }
  BindingList list(N);
  std::atomic<bool> done{false};
  std::atomic<long> copies{0}, faults{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::vector<Binding> c = list.copy();
      for (size_t i = 0; i < c.size(); i++) {
        if (c[i].track != c[i].ID * 3 || c[i].data != (c[i].ID & 0x7F))
          faults++;
        if (i > 0 && c[i].ID <= c[i - 1].ID)
          faults++;
      }
      copies++;
    }
  });
  while (copies.load() == 0)
    std::this_thread::yield();
  for (int i = 0; i < N; i++) {
    EXPECT_TRUE(list.append(&pool[i]));
    if (i % 3 == 0) {
      EXPECT_NE(list.remove(pool[i / 2].ID), nullptr) << i;
    }
  }
  while (copies.load() < 10)
    std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_FALSE(list.append(&pool[0])) << "every place is used";
}

// ---- What matched input bindings do ----

namespace
{
// One line per announcement the window's controller passed on, and "> text" per message;
// meters, progress and bar/beat reports are left out.
std::vector<std::string> describe(const std::vector<GuiRecord>& records)
{
  std::vector<std::string> out;
  char s[96];
  auto onOff = [](bool b) { return b ? "on" : "off"; };
  for (const GuiRecord& r : records) {
    s[0] = '\0';
    switch (r.type) {
    case EVENT_GUI_PRINT: snprintf(s, sizeof(s), "> %s", r.as<EventGuiPrint>().print); break;
    case EVENT_MASTER_VOL: snprintf(s, sizeof(s), "master vol %.2f", r.as<EventMasterVol>().vol); break;
    case EVENT_MASTER_INPUT_VOL: snprintf(s, sizeof(s), "input vol %.2f", r.as<EventMasterInputVol>().vol); break;
    case EVENT_MASTER_INPUT_TO:
      snprintf(s, sizeof(s), "input to %d %.2f", r.as<EventMasterInputTo>().place, r.as<EventMasterInputTo>().value);
      break;
    case EVENT_MASTER_INPUT_TO_ACTIVE:
      snprintf(s, sizeof(s), "input to %d %s", r.as<EventMasterInputToActive>().place,
               onOff(r.as<EventMasterInputToActive>().active));
      break;
    case EVENT_MASTER_RETURN: snprintf(s, sizeof(s), "return %.2f", r.as<EventMasterReturn>().vol); break;
    case EVENT_METRONOME_ACTIVE: snprintf(s, sizeof(s), "metronome %s", onOff(r.as<EventMetronomeActive>().active)); break;
    case EVENT_TRACK_SEND: {
      auto& e = r.as<EventTrackSend>();
      snprintf(s, sizeof(s), "send %d %d %.2f", e.track, e.send, e.value);
      break;
    }
    case EVENT_TRACK_SEND_ACTIVE: {
      auto& e = r.as<EventTrackSendActive>();
      snprintf(s, sizeof(s), "send %d %d %s", e.track, e.send, onOff(e.active));
      break;
    }
    case EVENT_TRACK_JACKSEND:
      snprintf(s, sizeof(s), "jack send %d %.2f", r.as<EventTrackJackSend>().track, r.as<EventTrackJackSend>().value);
      break;
    case EVENT_TRACK_JACKSEND_ACTIVATE:
      snprintf(s, sizeof(s), "jack send %d %s", r.as<EventTrackJackSendActivate>().track,
               onOff(r.as<EventTrackJackSendActivate>().active));
      break;
    case EVENT_TRACK_VOLUME:
      snprintf(s, sizeof(s), "volume %d %.2f", r.as<EventTrackVol>().track, r.as<EventTrackVol>().vol);
      break;
    case EVENT_TRACK_PAN: snprintf(s, sizeof(s), "pan %d", r.as<EventTrackPan>().track); break;
    case EVENT_TRACK_RECORD_ARM:
      snprintf(s, sizeof(s), "arm %d %s", r.as<EventTrackRecordArm>().track,
               onOff(r.as<EventTrackRecordArm>().recordArm != 0.f));
      break;
    case EVENT_GRID_STATE: {
      auto& e = r.as<EventGridState>();
      snprintf(s, sizeof(s), "clip %d %d %d", e.track, e.scene, e.state);
      break;
    }
    case EVENT_GRID_LAUNCH_SCENE: snprintf(s, sizeof(s), "launch %d", r.as<EventGridLaunchScene>().scene); break;
    case EVENT_GRID_RECORD_BARS: snprintf(s, sizeof(s), "bars %d", r.as<EventGridRecordBars>().bars); break;
    case EVENT_LOOPER_LAYERS: {
      auto& e = r.as<EventLooperLayers>();
      snprintf(s, sizeof(s), "layers %d %d %d %d", e.track, e.scene, e.undo, e.redo);
      break;
    }
    case EVENT_GRID_SELECT_NEW_CHOSEN:
      snprintf(s, sizeof(s), "special %d %d", r.as<EventGridSelectNewChosen>().track,
               r.as<EventGridSelectNewChosen>().scene);
      break;
    default: break;
    }
    if (s[0])
      out.push_back(s);
  }
  return out;
}

// True when `want` appears in `got` in this order (other lines may come between).
bool inOrder(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
  size_t i = 0;
  for (const std::string& g : got)
    if (i < want.size() && g.rfind(want[i], 0) == 0)
      i++;
  return i == want.size();
}

std::string joined(const std::vector<std::string>& lines)
{
  std::string s;
  for (auto& l : lines)
    s += "  " + l + "\n";
  return s;
}

const char* ACTION_MAP = R"({"name": "pad", "inputBindings": [
  {"action": "track:record_arm", "status": 144, "data": 36, "track": 0, "active": 1},
  {"action": "track:record_arm", "status": 128, "data": 36, "track": 0, "active": 0},
  {"action": "track:volume", "status": 176, "data": 7, "track": 1},
  {"action": "track:volume", "status": 176, "data": 7, "track": 2},
  {"action": "track:volume", "status": 176, "data": 8},
  {"action": "master:volume", "status": 176, "data": 22},
  {"action": "master:input_vol", "status": 176, "data": 23},
  {"action": "master:input_to", "status": 176, "data": 24, "send": 1},
  {"action": "master:input_to_active", "status": 144, "data": 25, "send": 1, "active": 1},
  {"action": "master:return", "status": 176, "data": 26},
  {"action": "track:send", "status": 176, "data": 20, "track": 0, "send": 0},
  {"action": "track:send_active", "status": 144, "data": 21, "track": 0, "send": 1, "active": 1},
  {"action": "track:jack_send", "status": 176, "data": 27, "track": 3},
  {"action": "track:jack_send_activate", "status": 144, "data": 28, "track": 3, "active": 1},
  {"action": "track:pan", "status": 176, "data": 30, "track": 0},
  {"action": "metronome:volume", "status": 176, "data": 31},
  {"action": "grid:event", "status": 144, "data": 40, "track": 0, "scene": 0, "active": 1},
  {"action": "grid:event", "status": 128, "data": 40, "track": 0, "scene": 0, "active": 0},
  {"action": "grid:event", "status": 144, "data": 41, "track": 0, "scene": 0, "active": -1},
  {"action": "grid:event", "status": 144, "data": 42, "track": 0, "scene": 12, "active": 1},
  {"action": "grid:launch_scene", "status": 144, "data": 82, "scene": 2},
  {"action": "grid:select_clip_enable", "status": 144, "data": 29, "active": 1},
  {"action": "grid:select_clip_enable", "status": 128, "data": 29, "active": 0},
  {"action": "metronome:active", "status": 144, "data": 100, "active": 1},
  {"action": "grid:special_clip_event", "status": 176, "data": 64},
  {"action": "tempo_bpm", "status": 176, "data": 10},
  {"action": "tempo_tap", "status": 144, "data": 60},
  {"action": "grid:record_bars", "status": 144, "data": 46, "active": 2},
  {"action": "grid:record_bars", "status": 144, "data": 47, "active": 0},
  {"action": "grid:overdub", "status": 176, "data": 43, "track": 0, "scene": 0},
  {"action": "grid:undo", "status": 176, "data": 44, "track": 0, "scene": 0},
  {"action": "grid:redo", "status": 176, "data": 45, "track": 0, "scene": 0},
  {"action": "grid:capture", "status": 176, "data": 48, "track": 0, "scene": 1}
]})";
} // namespace

class MidiActionTest : public MidiTest
{
protected:
  void SetUp() override
  {
    MidiTest::SetUp();
    pad = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("pad.ctlr", ACTION_MAP)}));
    ASSERT_EQ(pad->status(), 1);
    takeGui();
  }
  // One message from the device, one period, and what the window was told.
  std::vector<std::string> play(const Bytes& message)
  {
    fakejack::sendMidi("pad in", message);
    fakejack::cycle();
    return describe(takeGui());
  }
  GenericMIDI* pad = nullptr;
};

TEST_F(MidiActionTest, EveryActionOfAMatchedBindingReachesTheEngine)
{
  struct Case {
    Bytes message;
    std::vector<std::string> expected; // in this order; other lines may come between
    bool only;                          // and nothing else but messages
  };
  std::vector<Case> cases = {
    {{0x90, 36, 127}, {"arm 0 on"}, true},
    {{0x80, 36, 0}, {"arm 0 off"}, true}, // note-off: its own binding, active 0
    {{0xB0, 7, 64}, {"volume 1 0.50", "volume 2 0.50"}, true}, // both bindings, in list order
    {{0xB0, 8, 64}, {"> trackVolume: invalid track number -2"}, true},
    {{0xB0, 22, 127}, {"master vol 1.00"}, true},
    {{0xB0, 23, 127}, {"input vol 1.00"}, true},
    {{0xB0, 24, 127}, {"input to 1 1.00"}, true},
    {{0x90, 25, 3}, {"input to 1 on"}, true}, // the switch value is the binding's
    {{0xB0, 26, 0}, {"return 0.00"}, true},
    {{0xB0, 20, 127}, {"send 0 0 1.00"}, true},
    {{0x90, 21, 5}, {"send 0 1 on"}, true},
    {{0xB0, 27, 127}, {"jack send 3 1.00"}, true},
    {{0x90, 28, 1}, {"jack send 3 on"}, true},
    {{0xB0, 30, 64}, {}, true}, // pan: accepted, no effect
    {{0xB0, 31, 64}, {}, true}, // metronome volume: likewise
    {{0xB0, 99, 64}, {}, true}, // no binding
    {{0x90, 40, 127}, {"clip 0 1 0", "clip 0 0 6"}, false}, // press: record queued
    {{0x80, 40, 0}, {"clip 0 0 6"}, true},                   // release: state again
    {{0x90, 41, 127}, {"clip 0 0 0"}, false},                // clear
    {{0x90, 42, 127}, {"> GridLogic::pressed() refused 0, 12"}, true}, // scene 12 is refused
    {{0x90, 82, 127}, {"launch 2"}, false},
    {{0x90, 29, 127}, {"> Select track enable 1"}, true},
    {{0x90, 40, 127}, {"special 0 0"}, true}, // a press now only chooses the special clip
    {{0x80, 29, 0}, {"> Select track enable 0"}, true},
    {{0x90, 100, 127}, {"> Set Footswitch to 1", "metronome on"}, true}, // then matched as usual
    // A record length is the binding's, whatever the velocity.
    {{0x90, 46, 100}, {"bars 2"}, true},
    {{0x90, 47, 127}, {"bars 0"}, true},
    // A capture right after start: nothing whole to take yet; its release does nothing.
    {{0xB0, 48, 127}, {"> Capture: no whole bar in the ring yet"}, true},
    {{0xB0, 48, 0}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = play(c.message);
    std::string what = std::to_string(c.message[0]) + "/" + std::to_string(c.message[1]);
    EXPECT_TRUE(inOrder(got, c.expected)) << what << " gave\n" << joined(got);
    if (c.only) {
      size_t announcements = 0;
      for (auto& g : got)
        announcements += g.rfind("> ", 0) != 0;
      size_t expectedAnnouncements = 0;
      for (auto& e : c.expected)
        expectedAnnouncements += e.rfind("> ", 0) != 0;
      EXPECT_EQ(announcements, expectedAnnouncements) << what << " gave\n" << joined(got);
    }
  }
  EXPECT_FALSE(jack->getTrackOutput(0)->recordArm());
  EXPECT_FLOAT_EQ(jack->getTrackOutput(1)->getMaster(), 64 / 127.f);
  EXPECT_FLOAT_EQ(jack->getTrackOutput(2)->getMaster(), 64 / 127.f);
  EXPECT_TRUE(pad->footswitchNext());
}

// Layer buttons on a controller send their press and their release (value 0) on one
// controller number: the press overdubs, undoes or redoes, the release does nothing, so
// an overdub is not cancelled as it is queued and an undo never takes back two layers.
TEST_F(MidiActionTest, LayerButtonsActOnTheirPressAndNotOnTheirRelease)
{
  LooperClip* clip = jack->getLooper(0)->getClip(0);
  // The interface's part: buffers for the take and a copy of the loop for the overdub,
  // made as asked, and the buffers let go deleted.
  auto answer = [](const std::vector<GuiRecord>& records) {
    for (const GuiRecord& r : records) {
      if (r.type == EVENT_LOOPER_CLIP_REQUEST_BUFFER) {
        const auto& e = r.as<EventLooperClipRequestBuffer>();
        EventLooperClipRequestBuffer back(e.track, e.scene, 0, new AudioBuffer(e.numElements));
        writeToDspRingbuffer(&back);
      } else if (r.type == EVENT_LOOPER_LAYER_BUFFER) {
        const auto& e = r.as<EventLooperLayerBuffer>();
        auto* copy = new AudioBuffer(e.frames);
        std::copy_n(e.source->getLeft().begin(), e.frames, copy->getLeft().begin());
        std::copy_n(e.source->getRight().begin(), e.frames, copy->getRight().begin());
        EventLooperLayerBuffer back(e.track, e.scene, e.source, copy, e.frames, e.serial);
        writeToDspRingbuffer(&back);
      } else if (r.type == EVENT_DEALLOCATE_BUFFER) {
        delete r.as<EventDeallocateBuffer>().ab;
      }
    }
  };
  auto press = [&](const Bytes& message) {
    fakejack::sendMidi("pad in", message);
    fakejack::cycle();
    std::vector<GuiRecord> records = takeGui();
    answer(records);
    return describe(records);
  };
  auto until = [&](int state) {
    for (int k = 0; k < 3 * 375 && clip->getState() != state; k++) {
      fakejack::cycle();
      answer(takeGui());
    }
    return clip->getState() == state;
  };
  press({0x90, 40, 127});
  ASSERT_TRUE(until(STATE_RECORDING));
  press({0x90, 40, 127});
  ASSERT_TRUE(until(STATE_PLAYING));

  struct Case {
    Bytes message;
    int waitFor;                       // a state to run periods until, -1 for none
    std::vector<std::string> expected; // announcements, in order; prints aside
  };
  const std::vector<Case> cases = {
    {{0xB0, 43, 127}, -1, {"clip 0 0 8"}}, // overdub queued
    {{0xB0, 43, 0}, STATE_OVERDUBBING, {}},
    // Undone while it overdubs: the passes so far are the layer to redo.
    {{0xB0, 44, 127}, -1, {"clip 0 0 1", "layers 0 0 1 1"}},
    {{0xB0, 44, 0}, -1, {}},
    {{0xB0, 45, 127}, -1, {"clip 0 0 1", "layers 0 0 2 0"}},
    {{0xB0, 45, 0}, -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const std::string& g : press(c.message))
      if (g.rfind("> ", 0) != 0 && g.rfind("launch ", 0) != 0) // the scene lamp may be told too
        got.push_back(g);
    EXPECT_EQ(got, c.expected) << (int)c.message[1] << "/" << (int)c.message[2];
    if (c.waitFor >= 0) {
      ASSERT_TRUE(until(c.waitFor)) << (int)c.message[1] << "/" << (int)c.message[2];
    }
  }
  EXPECT_EQ(clip->undoDepth(), 2);
  press({0x90, 41, 127}); // cleared for the next test
  for (int k = 0; k < 20; k++) {
    fakejack::cycle();
    answer(takeGui());
  }
  EXPECT_EQ(clip->getState(), STATE_EMPTY);
}

// The footswitch's three notes set its mode; in next- or previous-scene mode a press above
// half way steps the scene, anything else is the special clip action.
TEST_F(MidiActionTest, FootswitchModesAndTheirThresholdAtVelocity64)
{
  GridLogic* grid = jack->getGridLogic();
  struct Case {
    Bytes message;
    int sceneAfter;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
    {{0xB0, 64, 127}, 0, {"> footswitch special clip action now", "clip 0 0 6"}}, // no mode: press
    {{0xB0, 64, 0}, 0, {"> footswitch special clip action now", "clip 0 0 6"}},   // release
    {{0x90, 100, 127}, 0, {"> Set Footswitch to 1"}},
    {{0xB0, 64, 64}, 1, {"> footswitch next scene *now*", "launch 1"}}, // 64/127 > 0.5
    {{0xB0, 64, 63}, 1, {"> footswitch special clip action now"}},       // 63/127 < 0.5
    {{0xB0, 64, 127}, 2, {"> footswitch next scene *now*", "launch 2"}},
    {{0x90, 101, 127}, 2, {"> Set Footswitch to -1"}},
    {{0xB0, 64, 100}, 1, {"> footswitch prev scene *now*", "launch 1"}},
    {{0xB0, 64, 100}, 0, {"> footswitch prev scene *now*", "launch 0"}},
    {{0xB0, 64, 100}, 0, {"> footswitch prev scene *now*"}}, // no scene -1: it stays
    {{0x90, 96, 127}, 0, {"> Set Footswitch to 0"}},
    {{0xB0, 64, 127}, 0, {"> footswitch special clip action now"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = play(c.message);
    EXPECT_TRUE(inOrder(got, c.expected)) << (int)c.message[1] << "/" << (int)c.message[2] << " gave\n"
                                          << joined(got);
    EXPECT_EQ(grid->getSceneLaunched(), c.sceneAfter) << (int)c.message[2];
  }
  std::vector<std::string> last = play({0xB0, 64, 100});
  EXPECT_FALSE(inOrder(last, {"launch"})) << "no mode, no scene step";
}

TEST_F(MidiActionTest, TempoFaderAndTapReachTheTimeManager)
{
  TimeManager* time = jack->getTimeManager();
  const double samplerate = 48000;
  play({0xB0, 10, 127}); // 220 BPM, from the next bar line
  fakejack::cycles(4 * 94 + 10);
  EXPECT_NEAR(time->getFpb(), samplerate * 60 / 220, 1.0);

  // Four taps 94 periods apart: a beat of a third of their span. Each tap's release, a
  // note-on with velocity 0, is no tap.
  for (int i = 0; i < 4; i++) {
    play({0x90, 60, 127});
    fakejack::cycles(20);
    play({0x90, 60, 0});
    fakejack::cycles(72);
  }
  fakejack::cycles(4 * 94);
  EXPECT_NEAR(time->getFpb(), 94 * 256, 1.0);
}

// With the transport stopped a pad works as the window does: grid presses and scene
// launches queue and happen from the first bar once it rolls; the mixer, record arm, the
// metronome and the tempo change at once, tap tempo included.
TEST_F(MidiActionTest, WhileStoppedPressesQueueAndEverythingElseActsAtOnce)
{
  EventTransportState stop(0);
  writeToDspRingbuffer(&stop);
  fakejack::cycle();
  takeGui();
  TimeManager* time = jack->getTimeManager();
  ASSERT_FALSE(time->rolling());
  const int64_t frames = time->getTotalFrames();
  struct Case {
    Bytes message;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
    {{0x90, 82, 127}, {"launch 2"}},
    {{0x90, 40, 127}, {"clip 0 0 6"}}, // record queued
    {{0x90, 36, 127}, {"arm 0 on"}},
    {{0xB0, 7, 64}, {"volume 1 0.50", "volume 2 0.50"}},
    {{0xB0, 20, 127}, {"send 0 0 1.00"}},
    {{0x90, 100, 127}, {"metronome on"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = play(c.message);
    EXPECT_TRUE(inOrder(got, c.expected)) << (int)c.message[0] << "/" << (int)c.message[1] << " gave\n"
                                          << joined(got);
  }
  EXPECT_TRUE(jack->getTrackOutput(0)->recordArm());
  EXPECT_FLOAT_EQ(jack->getTrackOutput(1)->getMaster(), 64 / 127.f);
  EXPECT_TRUE(jack->getMetronome()->getActive());

  // Four taps 80 periods apart: about 141 BPM, at once, as no bar line comes while stopped.
  for (int i = 0; i < 4; i++) {
    play({0x90, 60, 127});
    fakejack::cycles(79);
  }
  EXPECT_NEAR(time->getFpb(), 80 * 256, 1.0);
  EXPECT_EQ(time->getWholeBpm(), 140);
  play({0xB0, 10, 127});
  EXPECT_NEAR(time->getFpb(), 48000.0 * 60 / 220, 1.0);
  EXPECT_EQ(time->getTotalFrames(), frames) << "time stood still throughout";

  // The queued recording waits for the transport, then starts on its first bar.
  LooperClip* clip = jack->getLooper(0)->getClip(0);
  EXPECT_EQ(clip->getState(), STATE_RECORD_QUEUED);
  EXPECT_EQ(jack->getGridLogic()->getSceneLaunched(), 2);
  EventTransportState start(1);
  writeToDspRingbuffer(&start);
  fakejack::cycles(2);
  EXPECT_EQ(clip->getState(), STATE_RECORDING);
}

// The binding made from a message acts on that message, in the same period.
TEST_F(MidiActionTest, ALearntBindingActsOnTheMessageThatMadeIt)
{
  EventControllerBindingEnable on(-1, true);
  writeToDspRingbuffer(&on);
  EventTrackVol target(3, 0.2f); // the window's fader of track 3
  writeToDspRingbuffer(&target);
  fakejack::cycle();
  takeGui();
  fakejack::sendMidi("pad in", {0xB0, 50, 127});
  fakejack::cycle();
  std::vector<GuiRecord> records = takeGui();
  std::vector<int> order;
  for (auto& r : records)
    if (r.type == EVENT_CONTROLLER_BINDING_MADE || r.type == EVENT_TRACK_VOLUME)
      order.push_back(r.type);
  EXPECT_EQ(order, (std::vector<int>{EVENT_CONTROLLER_BINDING_MADE, EVENT_TRACK_VOLUME}));
  EXPECT_TRUE(inOrder(describe(records), {"volume 3 1.00"}));
  EXPECT_FLOAT_EQ(jack->getTrackOutput(3)->getMaster(), 1.f);

  // From now on it is an input binding like the map's.
  EXPECT_TRUE(inOrder(play({0xB0, 50, 0}), {"volume 3 0.00"}));
}

// Most pads send their releases as note-on with velocity 0. Such a message is the note-off
// of its channel: it meets the map's note-off bindings, never its note-on ones.
TEST_F(MidiActionTest, ANoteOnWithVelocityZeroIsANoteOff)
{
  struct Case {
    Bytes message;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
    {{0x90, 36, 127}, {"arm 0 on"}},
    {{0x90, 36, 0}, {"arm 0 off"}}, // the 0x80 binding's switch value
    {{0x90, 40, 127}, {"clip 0 0 6"}}, // press: record queued
    {{0x90, 40, 0}, {"clip 0 0 6"}},   // release: the state again, not a second press
    {{0x90, 82, 0}, {}},                // launch on note-on only
    {{0x90, 29, 127}, {"> Select track enable 1"}},
    {{0x90, 29, 0}, {"> Select track enable 0"}},
    {{0x90, 100, 0}, {}}, // the footswitch's mode notes and the metronome: presses only
    {{0x90, 25, 0}, {}},
  };
  GridLogic* grid = jack->getGridLogic();
  for (const Case& c : cases) {
    std::vector<std::string> got = play(c.message);
    std::vector<std::string> seen;
    for (auto& g : got)
      if (g.rfind("clip 0 ", 0) != 0 || g.rfind("clip 0 0 ", 0) == 0) // a press also stops
        seen.push_back(g);                                                 // the track's others
    EXPECT_EQ(seen, c.expected) << (int)c.message[1] << "/" << (int)c.message[2] << " gave\n"
                                << joined(got);
  }
  EXPECT_EQ(jack->getLooper(0)->getClip(0)->getState(), 6) << "one press queued one recording";
  EXPECT_EQ(grid->getSceneLaunched(), 0);
  EXPECT_FALSE(pad->footswitchNext());
  EXPECT_FALSE(jack->getMetronome()->getActive());
}

// Learning begins with a clean record: a switch turned off in the window before learning
// was switched on does not make the next pad a release-only pad.
TEST_F(MidiActionTest, LearningAfterASwitchEventLearnsAPressAsAPress)
{
  EventTrackSendActive off(2, 0, false); // a send switched off: the record holds "off"
  writeToDspRingbuffer(&off);
  fakejack::cycle();
  EventControllerBindingEnable on(-1, true);
  writeToDspRingbuffer(&on);
  EventGridEvent target(3, 1, true); // the window's clip chosen as the target
  writeToDspRingbuffer(&target);
  EventGridEvent targetUp(3, 1, false);
  writeToDspRingbuffer(&targetUp);
  // Records the interface sends on its own, like a late answer to a buffer request, are no
  // gesture: they must not become what the pad is bound to.
  EventLooperClipRequestBuffer lateAnswer(-1, 0, 0, nullptr);
  writeToDspRingbuffer(&lateAnswer);
  fakejack::cycle();
  ASSERT_EQ(jack->getLooper(3)->getClip(1)->getState(), 6) << "the window's click queued it";
  // The pad's press becomes a press binding and acts at once: a press on a queued recording
  // cancels it (a release would only show the state again). The pad's release (velocity 0)
  // does nothing; the next press queues the recording again.
  play({0x90, 77, 127});
  std::vector<Binding> bindings = pad->getInputBindings();
  ASSERT_FALSE(bindings.empty());
  const Binding& learnt = bindings.back();
  EXPECT_EQ(learnt.action, EVENT_GRID_EVENT);
  EXPECT_EQ(learnt.status, 0x90);
  EXPECT_EQ(learnt.data, 77);
  EXPECT_EQ(learnt.track, 3);
  EXPECT_EQ(learnt.scene, 1);
  EXPECT_EQ(learnt.send, -1);
  EXPECT_EQ(learnt.active, 1);
  EXPECT_EQ(jack->getLooper(3)->getClip(1)->getState(), 0);
  play({0x90, 77, 0});
  EXPECT_EQ(jack->getLooper(3)->getClip(1)->getState(), 0);
  play({0x90, 77, 127});
  EXPECT_EQ(jack->getLooper(3)->getClip(1)->getState(), 6);
}

namespace
{
// The example pad map's lamps: pads 36..67 (clips of scenes 0..3), scene buttons 68..71,
// play/stop 72.
std::string exampleMap() { return VESKO_TEST_DATA "/../../data/controllers/pad.ctlr"; }

// What a device shows after the periods run so far: the last value sent to each lamp.
struct Lamps {
  std::map<std::pair<int, int>, int> value;
  int periods = 0;
  int most = 0; // the most messages in one period
  void take(const std::vector<Bytes>& sent)
  {
    periods++;
    most = std::max(most, (int)sent.size());
    for (const Bytes& m : sent)
      value[{m[0], m[1]}] = m[2];
  }
};
} // namespace

// A map that joins the engine, or a device plugged into a controller's output, gets the
// whole lamp state, a few messages a period; a port connected elsewhere brings nothing.
TEST_F(MidiTest, AMapJoiningOrAConnectedDeviceGetsTheWholeLampStateSpreadOverPeriods)
{
  EventGridLaunchScene scene(2);
  writeToDspRingbuffer(&scene);
  fakejack::cycle(); // past the first bar line
  EventGridEvent press(1, 0, true); // clip (1, 0) record queued until the next
  writeToDspRingbuffer(&press);
  fakejack::cycle();

  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{exampleMap()}));
  ASSERT_EQ(pad->status(), 1);
  auto collect = [&](const char* port) {
    Lamps lamps;
    lamps.take(sent(port)); // the hand-over's period
    for (int i = 0; i < 200 && pad->fullFeedbackPending(); i++) {
      fakejack::cycle();
      lamps.take(sent(port));
    }
    EXPECT_FALSE(pad->fullFeedbackPending());
    return lamps;
  };
  auto expectTheTruth = [&](const Lamps& lamps, const char* what) {
    EXPECT_EQ(lamps.value.size(), 37u) << what << ": every lamp of the map";
    // The map's value for each clip state: empty, playing, play queued, stopped, stop
    // queued, recording, record queued.
    const int shown[7] = {0, 127, 40, 15, 40, 90, 40};
    for (int note = 36; note <= 67; note++) {
      const int track = (note - 36) % 8, scene = (note - 36) / 8;
      EXPECT_EQ((lamps.value.at({0x90, note})), shown[jack->getLooper(track)->getClip(scene)->getState()])
        << what << " pad " << note;
    }
    EXPECT_NE(jack->getLooper(1)->getClip(0)->getState(), 0) << "one lamp that is not dark";
    for (int note = 68; note <= 71; note++)
      EXPECT_EQ((lamps.value.at({0x90, note})), note == 70 ? 127 : 0) << what << " scene " << note;
    EXPECT_EQ((lamps.value.at({0x90, 72})), 127) << what << ": the transport rolls";
    // 37 messages at 500 a second take about 70 ms: at least a dozen 256-frame periods,
    // none carrying more than a few messages.
    EXPECT_GE(lamps.periods, 12) << what;
    EXPECT_LE(lamps.most, 6) << what;
  };
  expectTheTruth(collect("pad out"), "joining");
  fakejack::cycle();
  EXPECT_TRUE(sent("pad out").empty()) << "once sent, quiet";

  // A device on the output port: the whole state again. The input port is no lamp.
  fakejack::connectPort("pad in");
  fakejack::cycle();
  EXPECT_TRUE(sent("pad out").empty());
  fakejack::connectPort("pad out");
  fakejack::cycle();
  expectTheTruth(collect("pad out"), "connected");

  // A scene launched while a full send runs: the lamps end showing it.
  fakejack::connectPort("pad out");
  fakejack::cycle();
  EventGridLaunchScene first(0);
  writeToDspRingbuffer(&first);
  Lamps lamps = collect("pad out");
  EXPECT_EQ((lamps.value.at({0x90, 68})), 127);
  EXPECT_EQ((lamps.value.at({0x90, 70})), 0);
}

// The server tells of a connection before the link carries (on PipeWire often a period or
// a few before): what the first periods carried is lost, and the device must still end up
// showing every lamp, at the pace of a full send.
TEST_F(MidiTest, ADeviceWhoseLinkCarriesLateStillGetsEveryLamp)
{
  // Stopped, so that no bar line changes the lamps while the test runs: clip (1, 0) stays
  // record queued, and the play lamp dark.
  EventTransportState stop(0);
  writeToDspRingbuffer(&stop);
  EventGridEvent press(1, 0, true);
  writeToDspRingbuffer(&press);
  GenericMIDI* pad = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{exampleMap()}));
  while (pad->fullFeedbackPending())
    fakejack::cycle();
  for (int lost : {1, 3, 40}) {
    SCOPED_TRACE(std::to_string(lost) + " periods lost");
    fakejack::connectPort("pad out");
    Lamps lamps;
    for (int i = 0; i < 2000 && (i == 0 || pad->fullFeedbackPending()); i++) {
      fakejack::cycle();
      if (i >= lost)
        lamps.take(sent("pad out"));
    }
    EXPECT_FALSE(pad->fullFeedbackPending());
    EXPECT_EQ(lamps.value.size(), 37u);
    const int shown[7] = {0, 127, 40, 15, 40, 90, 40}; // the map's value for each clip state
    EXPECT_EQ(jack->getLooper(1)->getClip(0)->getState(), STATE_RECORD_QUEUED) << "one lamp that is not dark";
    EXPECT_EQ((lamps.value[{0x90, 72}]), 0) << "stopped";
    for (int note = 36; note <= 71; note++) {
      const int track = (note - 36) % 8, scene = (note - 36) / 8;
      const int truth = note >= 68 ? (note == 68 ? 127 : 0) : shown[jack->getLooper(track)->getClip(scene)->getState()];
      EXPECT_EQ((lamps.value[{0x90, note}]), truth) << note;
    }
    EXPECT_LE(lamps.most, 6);
  }
}

namespace
{
class MidiLongPeriodTest : public MidiTest
{
protected:
  int period() const override { return 2048; }
};
} // namespace

// After the queue toward the interface dropped display records, every lamp is announced
// again; with long periods at no more than the pace of a whole-state send, so that a
// device on a slow cable loses none of them.
TEST_F(MidiLongPeriodTest, LampsAnnouncedAgainAfterDroppedDisplayRecordsKeepThePace)
{
  std::string outputs;
  for (int t = 0; t < NTRACKS; t++)
    for (int s = 0; s < NSCENES; s++)
      outputs += std::string(outputs.empty() ? "" : ",") +
                 R"({"action": "grid:clip_state", "status": )" + std::to_string(0x90 + t) +
                 R"(, "data": )" + std::to_string(36 + s) + R"(, "track": )" + std::to_string(t) +
                 R"(, "scene": )" + std::to_string(s) + R"(, "state": {"empty": 7}})";
  GenericMIDI* lamps = handOver(new GenericMIDI(jack->getMidiPorts(), 
    GenericMIDI::MapFile{writeMap("lamps.ctlr", R"({"name": "lamps", "outputBindings": [)" + outputs + "]}")}));
  while (lamps->fullFeedbackPending())
    fakejack::cycle();
  discardGui();

  EventTrackVol filler(0, 0.5f);
  while (jack_ringbuffer_write_space(rbToGui) >= sizeof(filler))
    writeAsEngine(&filler);
  writeAsEngine(&filler); // dropped
  discardGui();           // the interface drains again
  Lamps shown;
  for (int i = 0; i < 100; i++) {
    fakejack::cycle();
    shown.take(sent("lamps out"));
    discardGui();
  }
  EXPECT_EQ(shown.value.size(), (size_t)(NTRACKS * NSCENES));
  for (const auto& lamp : shown.value)
    EXPECT_EQ(lamp.second, 7);
  EXPECT_LE(shown.most, GenericMIDI::FULL_FEEDBACK_PER_SECOND * period() / samplerate() + 1);
}

// Two devices with two maps at once: each plays the grid, and both show every change.
TEST_F(MidiTest, TwoControllersBothDriveTheGridAndBothGetTheirLamps)
{
  const char* LEFT = R"({"name": "left", "inputBindings": [
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1}],
    "outputBindings": [
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0, "state": {"queueRecording": 6}},
    {"action": "grid:clip_state", "status": 144, "data": 37, "track": 1, "scene": 0, "state": {"queueRecording": 6}}]})";
  const char* RIGHT = R"({"name": "right", "inputBindings": [
    {"action": "grid:event", "status": 153, "data": 50, "track": 1, "scene": 0, "active": 1}],
    "outputBindings": [
    {"action": "grid:clip_state", "status": 153, "data": 49, "track": 0, "scene": 0, "state": {"queueRecording": 1}},
    {"action": "grid:clip_state", "status": 153, "data": 50, "track": 1, "scene": 0, "state": {"queueRecording": 1}}]})";
  GenericMIDI* left = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("left.ctlr", LEFT)}));
  GenericMIDI* right = handOver(new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{writeMap("right.ctlr", RIGHT)}));
  while (left->fullFeedbackPending() || right->fullFeedbackPending())
    fakejack::cycle();

  fakejack::sendMidi("left in", {0x90, 36, 127});
  fakejack::cycle();
  EXPECT_EQ(sent("left out"), (std::vector<Bytes>{{0x90, 36, 6}}));
  EXPECT_EQ(sent("right out"), (std::vector<Bytes>{{0x99, 49, 1}}));
  fakejack::sendMidi("right in", {0x99, 50, 127});
  fakejack::cycle();
  EXPECT_EQ(sent("left out"), (std::vector<Bytes>{{0x90, 37, 6}}));
  EXPECT_EQ(sent("right out"), (std::vector<Bytes>{{0x99, 50, 1}}));
  EXPECT_EQ(jack->getLooper(0)->getClip(0)->getState(), 6);
  EXPECT_EQ(jack->getLooper(1)->getClip(0)->getState(), 6);
}

// Two pads of one model on one map, the usual stage setup: the second gets numbered ports,
// and each plays the grid while both show every change.
TEST_F(MidiTest, TwoControllersFromTheSameMapBothDriveTheGridAndBothGetTheirLamps)
{
  std::string map = writeMap("pad.ctlr", R"({"name": "pad", "inputBindings": [
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1},
    {"action": "grid:event", "status": 144, "data": 37, "track": 1, "scene": 0, "active": 1}],
    "outputBindings": [
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0, "state": {"empty": 0, "queueRecording": 6}},
    {"action": "grid:clip_state", "status": 144, "data": 37, "track": 1, "scene": 0, "state": {"empty": 0, "queueRecording": 6}}]})");
  GenericMIDI* first = new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{map});
  testing::internal::CaptureStdout();
  GenericMIDI* second = new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{map});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Controller pad: \"pad in\" or \"pad out\" is taken, its ports are \"pad 2 in\" and \"pad 2 out\""),
            std::string::npos)
    << out;
  ASSERT_TRUE(first->midiPortsRegistered());
  ASSERT_TRUE(second->midiPortsRegistered());
  EXPECT_EQ(first->midiPortStem(), "pad");
  EXPECT_EQ(second->midiPortStem(), "pad 2");
  EXPECT_STREQ(second->getName(), "pad");

  // Both join the engine in one period, each with its whole lamp state.
  EventControllerInstance e1(first), e2(second);
  writeToDspRingbuffer(&e1);
  writeToDspRingbuffer(&e2);
  std::vector<Bytes> joined[2];
  do {
    fakejack::cycle();
    for (const Bytes& m : sent("pad out"))
      joined[0].push_back(m);
    for (const Bytes& m : sent("pad 2 out"))
      joined[1].push_back(m);
  } while (first->fullFeedbackPending() || second->fullFeedbackPending());
  for (const auto& lamps : joined)
    EXPECT_EQ(lamps, (std::vector<Bytes>{{0x90, 36, 0}, {0x90, 37, 0}}));

  fakejack::sendMidi("pad in", {0x90, 36, 127});
  fakejack::cycle();
  EXPECT_EQ(sent("pad out"), (std::vector<Bytes>{{0x90, 36, 6}}));
  EXPECT_EQ(sent("pad 2 out"), (std::vector<Bytes>{{0x90, 36, 6}}));
  fakejack::sendMidi("pad 2 in", {0x90, 37, 127});
  fakejack::cycle();
  EXPECT_EQ(sent("pad out"), (std::vector<Bytes>{{0x90, 37, 6}}));
  EXPECT_EQ(sent("pad 2 out"), (std::vector<Bytes>{{0x90, 37, 6}}));
  EXPECT_EQ(jack->getLooper(0)->getClip(0)->getState(), 6);
  EXPECT_EQ(jack->getLooper(1)->getClip(0)->getState(), 6);

  // A device plugged into the second pad's output gets that pad's whole lamp state.
  fakejack::connectPort("pad 2 out");
  std::vector<Bytes> plugged[2];
  for (int i = 0; i < 20; i++) {
    fakejack::cycle();
    for (const Bytes& m : sent("pad out"))
      plugged[0].push_back(m);
    for (const Bytes& m : sent("pad 2 out"))
      plugged[1].push_back(m);
  }
  EXPECT_TRUE(plugged[0].empty());
  EXPECT_EQ(plugged[1], (std::vector<Bytes>{{0x90, 36, 6}, {0x90, 37, 6}}));
}
