// The interface stops draining for ten seconds of engine time while eight tracks record and
// play, then goes on. The interface is the real one (without a window) under a private HOME;
// only the JACK client calls are the test's.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "genericmidi.hxx"
#include "controllerupdater.hxx"
#include "dialog.hxx"
#include "engine_fixture.hxx"
#include "eventhandlergui.hxx"
#include "gridstate.hxx"
#include "gtrack.hxx"
#include "gui.hxx"
#include "jacksendreturn.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"
#include "wavfile.hxx"
#include "clipselector.hxx"

namespace
{
// Every complete record readable in a queue, copied out without reading it.
template <class F> void peekRecords(jack_ringbuffer_t* rb, F f)
{
  std::vector<char> bytes(jack_ringbuffer_read_space(rb));
  jack_ringbuffer_peek(rb, bytes.data(), bytes.size());
  size_t at = 0;
  while (bytes.size() - at >= sizeof(EventBase)) {
    const EventBase* e = reinterpret_cast<const EventBase*>(bytes.data() + at);
    if (e->size() > bytes.size() - at)
      break;
    f(e);
    at += e->size();
  }
}

// Every buffer that changes hands, by address: made by the interface (seen on its way to the
// engine) and destroyed by the interface (seen on its way back, before the drain that
// destroys it). A buffer freed twice, or never made, is a fault; so is one left alive that
// no clip holds.
struct BufferLedger {
  std::set<const AudioBuffer*> live;
  int made = 0, freed = 0;
  std::vector<std::string> faults;

  void make(const AudioBuffer* ab)
  {
    made++;
    if (!live.insert(ab).second)
      faults.push_back("made while alive");
  }
  // Before each period: the answers and loads the engine is about to take.
  void seeMade()
  {
    peekRecords(rbToDsp, [&](const EventBase* e) {
      const AudioBuffer* ab = nullptr;
      if (e->type() == EVENT_LOOPER_CLIP_REQUEST_BUFFER)
        ab = static_cast<const EventLooperClipRequestBuffer*>(e)->ab;
      else if (e->type() == EVENT_REQUEST_SAVE_BUFFER)
        ab = static_cast<const EventRequestSaveBuffer*>(e)->ab;
      else if (e->type() == EVENT_LOOPER_LOAD)
        ab = static_cast<const EventLooperLoad*>(e)->audioBuffer;
      if (ab)
        make(ab);
    });
  }
  // Before each drain: what it will destroy.
  void seeFreed()
  {
    peekRecords(rbToGui, [&](const EventBase* e) {
      const AudioBuffer* ab = nullptr;
      if (e->type() == EVENT_DEALLOCATE_BUFFER)
        ab = static_cast<const EventDeallocateBuffer*>(e)->ab;
      else if (e->type() == EVENT_STATE_SAVE_BUFFER)
        ab = static_cast<const EventStateSaveBuffer*>(e)->ab;
      if (!ab)
        return;
      if (e->type() == EVENT_STATE_SAVE_BUFFER && static_cast<const EventStateSaveBuffer*>(e)->keepBuffer) {
        // Lent: the interface writes it and leaves it to the clip.
        if (!live.count(ab))
          faults.push_back("lent but not alive");
        return;
      }
      freed++;
      if (live.erase(ab) != 1)
        faults.push_back("freed but not alive");
    });
  }
};

class StallTest : public EngineTest
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/vesko-stall-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    interface = std::make_unique<Gui>("vesko", withWindow());
    EngineTest::SetUp();
    for (int t = 0; t < NTRACKS; t++)
      for (int s = 0; s < NSCENES; s++)
        ledger.live.insert(jack->getLooper(t)->getClip(s)->buffer());
  }
  void TearDown() override
  {
    EngineTest::TearDown();
    dialog::inputAnswerer = nullptr;
    interface.reset();
    std::filesystem::remove_all(home);
  }

  virtual bool withWindow() const { return false; }

  // One period, the input telling each frame's number (left) and its negative (right).
  void period()
  {
    ledger.seeMade();
    float* l = fakejack::audio("master_in_left");
    float* r = fakejack::audio("master_in_right");
    for (int i = 0; i < period_; i++) {
      l[i] = (float)(frame + i);
      r[i] = -(float)(frame + i);
    }
    fakejack::cycle();
    frame += period_;
    // What the lamps of a controller show: the last value each note was sent.
    if (!lampPort.empty())
      for (const fakejack::MidiEvent& e : fakejack::midiEvents(lampPort))
        if (e.bytes.size() == 3)
          lamps[{e.bytes[0], e.bytes[1]}] = e.bytes[2];
  }
  void drain()
  {
    ledger.seeFreed();
    handleGuiEvents();
  }
  // Periods until frame `until`; the interface drains about every 1/30 s unless stalled.
  void runUntil(int64_t until, bool draining = true)
  {
    while (frame < until) {
      period();
      if (draining && ++sinceDrain >= 6) {
        sinceDrain = 0;
        drain();
      }
    }
  }
  LooperClip* clip(int t, int s) { return jack->getLooper(t)->getClip(s); }

  std::string writeMap(const std::string& name, const std::string& bindings)
  {
    std::string path = home + "/.config/morvit/vesko/controllers/" + name + ".ctlr";
    FILE* f = fopen(path.c_str(), "w");
    fprintf(f, R"({"name": "%s", "inputBindings": [%s]})", name.c_str(), bindings.c_str());
    fclose(f);
    return path;
  }

  const int period_ = 256;
  std::string home;
  std::unique_ptr<Gui> interface;
  BufferLedger ledger;
  int64_t frame = 0;
  int sinceDrain = 0;
  std::string lampPort;
  std::map<std::pair<int, int>, int> lamps;
};
} // namespace

// At 120 BPM a bar is 96000 frames. The interface stalls from 3 s to 13 s. Every track
// records from frame 0. During the stall a MIDI pad turns the takes of tracks 0-3 into loops
// at the bar line of 6 s; at 12.2 s, with the queue toward the interface full, it arms those
// tracks and presses their scene 1 (a 3 s sample): new takes queued for 14 s, whose buffer
// requests find no room. Tracks 4-7 record through it all. Once back, the window makes loops
// of all takes at the bar line of 18 s. A session save and a controller removal were asked
// for just before the stall.
TEST_F(StallTest, TenSecondsWithoutDrainingLoseNothingThatChangesHands)
{
  std::string pads;
  for (int t = 0; t < 4; t++) {
    const std::string track = R"(, "track": )" + std::to_string(t);
    pads += std::string(t ? "," : "") +
            R"({"action": "grid:event", "status": 144, "data": )" + std::to_string(40 + t) + track +
            R"(, "scene": 0, "active": 1},)" +
            R"({"action": "grid:event", "status": 144, "data": )" + std::to_string(50 + t) + track +
            R"(, "scene": 1, "active": 1},)" +
            R"({"action": "track:record_arm", "status": 144, "data": )" + std::to_string(60 + t) + track +
            R"(, "active": 1})";
  }
  GenericMIDI* pad = GenericMIDI::loadAndHandOver(jack->getMidiPorts(), writeMap("pad", pads));
  GenericMIDI* knob = GenericMIDI::loadAndHandOver(jack->getMidiPorts(), 
    writeMap("knob", R"({"action": "track:volume", "status": 176, "data": 7, "track": 0})"));
  const int padID = pad->getID(), knobID = knob->getID();

  auto sample = [](int frames, float base) {
    auto* ab = new AudioBuffer(frames);
    for (int i = 0; i < frames; i++) {
      ab->getLeft()[i] = base + (float)i;
      ab->getRight()[i] = -(base + (float)i);
    }
    ab->setBeats(4);
    ab->setLengthFrames(frames);
    return ab;
  };
  std::vector<std::vector<float>> loaded;
  for (int t = 0; t < NTRACKS; t++) {
    AudioBuffer* ab = sample(48000, t * 100000.f);
    loaded.push_back(std::vector<float>(ab->getLeft().begin(), ab->getLeft().end()));
    EventLooperLoad load(t, 2, ab);
    handToEngine(&load);
  }
  for (int t = 0; t < NTRACKS; t++) {
    EventGridEvent press(t, 0, true);
    writeToDspRingbuffer(&press);
  }

  runUntil(3 * 48000);
  ASSERT_EQ(jack->getControllerUpdater()->count(), 3);
  for (int t = 0; t < NTRACKS; t++)
    ASSERT_TRUE(clip(t, 0)->isRecording()) << t;

  // The interface's last acts before it stalls: a save, loads that come after the save
  // began (so it does not include them), a controller removal.
  dialog::inputAnswerer = [](const char*, const char*) { return "stall"; };
  interface->saveSession();
  for (int t = 0; t < 4; t++) {
    EventLooperLoad load(t, 1, sample(3 * 48000, -1.f));
    handToEngine(&load);
  }
  EventControllerInstanceRemove remove(knobID);
  writeToDspRingbuffer(&remove);

  runUntil(5 * 48000, false);
  for (int t = 0; t < 4; t++)
    fakejack::sendMidi("pad in", {0x90, (unsigned char)(40 + t), 127});
  runUntil(12 * 48000 + 9600, false);
  ASSERT_LT(jack_ringbuffer_write_space(rbToGui), sizeof(EventLooperClipRequestBuffer))
    << "the stall is meant to have filled the queue by now";
  for (int t = 0; t < 4; t++) {
    fakejack::sendMidi("pad in", {0x90, (unsigned char)(60 + t), 127});
    fakejack::sendMidi("pad in", {0x90, (unsigned char)(50 + t), 127});
  }
  runUntil(13 * 48000, false);
  for (int t = 0; t < 4; t++) {
    EXPECT_EQ(clip(t, 0)->getState(), STATE_STOP_QUEUED) << t;
    EXPECT_EQ(clip(t, 1)->getState(), STATE_RECORD_QUEUED) << t;
  }
  for (int t = 4; t < NTRACKS; t++)
    EXPECT_TRUE(clip(t, 0)->isRecording()) << t;

  // Back: what waited is taken; only display updates were dropped meanwhile.
  testing::internal::CaptureStdout();
  drain();
  std::string resumed = testing::internal::GetCapturedStdout();
  EXPECT_NE(resumed.find("->GUI ringbuffer full!"), std::string::npos) << "the stall never filled the queue";
  EXPECT_EQ(resumed.find("hand-overs lost"), std::string::npos) << resumed;
  EXPECT_NE(resumed.find("Deleting controller knob"), std::string::npos);

  runUntil(16 * 48000 + 24000);
  for (int t = 0; t < NTRACKS; t++) {
    EventGridEvent press(t, t < 4 ? 1 : 0, true);
    writeToDspRingbuffer(&press);
  }
  runUntil(20 * 48000);
  EventControllerInstanceRemove removePad(padID);
  writeToDspRingbuffer(&removePad);
  testing::internal::CaptureStdout();
  runUntil(21 * 48000);
  std::string end = testing::internal::GetCapturedStdout();
  EXPECT_NE(end.find("Deleting controller pad"), std::string::npos);
  EXPECT_EQ(end.find("hand-overs lost"), std::string::npos) << end;
  EXPECT_EQ(jack->getControllerUpdater()->count(), 1) << "only the window's own";

  // Every take whole: frame i of a take begun at input frame `from` is input frame from + i.
  struct Take {
    int track, scene;
    int64_t from, length;
    int state;
  };
  std::vector<Take> takes;
  for (int t = 0; t < 4; t++) {
    takes.push_back({t, 0, 0, 3 * 96000, STATE_STOPPED});
    takes.push_back({t, 1, 7 * 96000, 2 * 96000, STATE_PLAYING});
  }
  for (int t = 4; t < NTRACKS; t++)
    takes.push_back({t, 0, 0, 9 * 96000, STATE_PLAYING});
  for (const Take& take : takes) {
    SCOPED_TRACE("clip " + std::to_string(take.track) + ", " + std::to_string(take.scene));
    LooperClip* c = clip(take.track, take.scene);
    EXPECT_EQ(c->getState(), take.state);
    EXPECT_EQ(c->getRecordedLength(), take.length);
    EXPECT_EQ(c->getLengthFrames(), take.length);
    EXPECT_EQ(c->getBeats(), take.length / 24000);
    ASSERT_FALSE(c->movingBuffer());
    const AudioBuffer* b = c->buffer();
    ASSERT_GE(b->getSize(), take.length);
    int64_t wrong = 0, first = -1;
    for (int64_t i = 0; i < take.length; i++) {
      const float want = (float)(take.from + i);
      if (b->getLeft()[i] != want || b->getRight()[i] != -want) {
        wrong++;
        if (first < 0)
          first = i;
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong frame " << first;
  }

  // The save asked for before the stall has finished: each loaded clip written whole.
  const std::string session = interface->getProjectsDir() + "/stall.vesko";
  EXPECT_TRUE(std::filesystem::exists(session + "/session.vesko"));
  for (int t = 0; t < NTRACKS; t++) {
    std::vector<float> left = wavChannel(session + "/audio/t_" + std::to_string(t) + "_s_2.wav", 0);
    EXPECT_EQ(left, loaded[t]) << "track " << t;
    EXPECT_FALSE(std::filesystem::exists(session + "/audio/t_" + std::to_string(t) + "_s_1.wav"));
  }

  // Every buffer freed exactly once, and the ones alive are exactly the clips' own and
  // the loops their takes replaced, kept for undo.
  EXPECT_EQ(ledger.faults, std::vector<std::string>{});
  std::set<const AudioBuffer*> held;
  int layers = 0;
  for (int t = 0; t < NTRACKS; t++)
    for (int s = 0; s < NSCENES; s++) {
      const LooperClip* c = clip(t, s);
      held.insert(c->buffer());
      const LayerStack& h = c->history();
      for (int i = 0; i < h.undoCount() + h.redoCount(); i++)
        if (h.entry(i).buf) {
          held.insert(h.entry(i).buf);
          layers++;
        }
    }
  EXPECT_EQ(layers, 4) << "the samples loaded into scene 1 of the first four tracks";
  EXPECT_EQ(ledger.live, held);
  EXPECT_EQ(ledger.made, ledger.freed + layers) << "each clip holds one buffer, as at the start, and its layers";
  EXPECT_GE(ledger.freed, 3 * NTRACKS) << "at least the loads' predecessors, the save copies and one grown buffer a track";
  EXPECT_EQ(handOversWaitingForGui(), 0);
  EXPECT_EQ(pendingToEngine(), 0);
}

namespace
{
// The same, with the window built (not shown): its clip cells are what the performer sees.
class StallWindowTest : public StallTest
{
protected:
  bool withWindow() const override { return true; }
};

// A lamp per clip: channel = track, note 36 + scene, velocity 10 x state + 5.
int lampValue(int state) { return 10 * state + 5; }
} // namespace

// The interface stalls for 15 s while clips record, start, stop and the mixer moves, so
// that the queue toward it fills and the announcements of those changes are dropped. Within
// a second of draining again, every clip cell of the window and every lamp of a controller
// shows the clip's state in the engine, and the strips show the engine's mixer.
TEST_F(StallWindowTest, AfterFifteenSecondsTheWindowAndTheLampsShowTheEngineAgain)
{
  std::string outputs;
  const char* keys[] = {"empty", "playing", "queuePlaying", "stopped", "queueStopped", "recording", "queueRecording"};
  std::string values;
  for (int state = 0; state < 7; state++)
    values += std::string(state ? ", " : "") + "\"" + keys[state] + "\": " + std::to_string(lampValue(state));
  for (int t = 0; t < NTRACKS; t++)
    for (int s = 0; s < NSCENES; s++)
      outputs += std::string(outputs.empty() ? "" : ",") + R"({"action": "grid:clip_state", "status": )" +
                 std::to_string(0x90 + t) + R"(, "data": )" + std::to_string(36 + s) + R"(, "track": )" +
                 std::to_string(t) + R"(, "scene": )" + std::to_string(s) + R"(, "state": {)" + values + "}}";
  std::string path = home + "/.config/morvit/vesko/controllers/lamps.ctlr";
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f, R"({"name": "lamps", "outputBindings": [%s]})", outputs.c_str());
  fclose(f);
  GenericMIDI::loadAndHandOver(jack->getMidiPorts(), path);
  lampPort = "lamps out";

  for (int t = 0; t < NTRACKS; t++) {
    EventGridEvent press(t, 0, true);
    writeToDspRingbuffer(&press);
  }
  // Room for track 4's second take: no larger buffer can come while the interface stalls,
  // and a take that runs out of room ends.
  auto* room = new AudioBuffer(8 * 48000);
  room->setLengthFrames(8 * 48000);
  EventLooperLoad load(4, 1, room);
  handToEngine(&load);
  runUntil(2 * 48000);
  ASSERT_EQ(jack->getControllerUpdater()->count(), 2);

  // The stall. Once the queue is full: tracks 0-3 end their takes and play them from the
  // bar line of 14 s, track 4 queues a second take, track 5 is armed, faders and pans move.
  runUntil(12 * 48000, false);
  ASSERT_LT(jack_ringbuffer_write_space(rbToGui), 1024u) << "the stall is meant to have nearly filled the queue";
  // Whatever room is left goes to the interface's other traffic (a busy window).
  EventTrackVol filler(7, 0.5f);
  while (jack_ringbuffer_write_space(rbToGui) >= sizeof(filler))
    writeAsEngine(&filler);
  for (int t = 0; t < 4; t++) {
    EventGridEvent press(t, 0, true);
    writeToDspRingbuffer(&press);
  }
  EventTrackRecordArm armFour(4, 1.f);
  writeToDspRingbuffer(&armFour);
  EventGridEvent second(4, 1, true);
  writeToDspRingbuffer(&second);
  EventTrackRecordArm arm(5, 1.f);
  writeToDspRingbuffer(&arm);
  for (int t = 0; t < NTRACKS; t++) {
    EventTrackVol vol(t, 0.1f * (float)t);
    EventTrackPan pan(t, -0.8f + 0.2f * (float)t);
    writeToDspRingbuffer(&vol);
    writeToDspRingbuffer(&pan);
  }
  EventMasterVol master(0.33f);
  writeToDspRingbuffer(&master);
  // Settings the window shows and a full queue loses: repeated once there is room.
  EventGridCaptureBars captureBars(2);
  writeToDspRingbuffer(&captureBars);
  EventLatencySettings correction(480, 0);
  handToEngine(&correction);
  runUntil(17 * 48000, false);
  ASSERT_EQ(clip(0, 0)->getState(), STATE_PLAYING);
  ASSERT_EQ(clip(4, 1)->getState(), STATE_RECORDING);
  ASSERT_EQ(clip(4, 0)->getState(), STATE_STOPPED);

  // Back: a second of periods and drains as usual.
  testing::internal::CaptureStdout();
  runUntil(18 * 48000);
  testing::internal::GetCapturedStdout(); // the drops, reported one line each

  const GuiState& shown = interface->getState();
  for (int t = 0; t < NTRACKS; t++) {
    SCOPED_TRACE("track " + std::to_string(t));
    Tovk::ClipSelector* cells = interface->getTrack(t)->getClipSelector();
    bool recording = false;
    for (int s = 0; s < NSCENES; s++) {
      const int state = clip(t, s)->getState();
      recording = recording || state == STATE_RECORDING;
      EXPECT_EQ(cells->getState(s), state) << "cell of scene " << s;
      auto lamp = lamps.find({0x90 + t, 36 + s});
      EXPECT_TRUE(lamp != lamps.end() && lamp->second == lampValue(state)) << "lamp of scene " << s;
    }
    EXPECT_EQ(shown.tracks[t].recording, recording);
    const TrackOutput* out = jack->getTrackOutput(t);
    EXPECT_FLOAT_EQ(shown.tracks[t].fader, out->getMaster());
    EXPECT_FLOAT_EQ(shown.tracks[t].pan, (out->getPan() + 1.f) * 0.5f);
    EXPECT_EQ(shown.tracks[t].recordArm, out->recordArm());
  }
  EXPECT_TRUE(shown.tracks[5].recordArm);
  EXPECT_FLOAT_EQ(shown.master.fader, 0.33f);
  EXPECT_EQ(shown.master.bpm, jack->getTimeManager()->getWholeBpm());
  EXPECT_EQ(shown.master.captureBars, 2);
  EXPECT_EQ(shown.master.latency.correction, 480);
  EXPECT_EQ(shown.master.latency.lead, 480);
  EXPECT_EQ(ledger.faults, std::vector<std::string>{});

  // The engine as the next test expects it.
  EventGridCaptureBars captureBarsBack(4);
  writeToDspRingbuffer(&captureBarsBack);
  EventLatencySettings correctionBack(0, 0);
  handToEngine(&correctionBack);
  runUntil(18 * 48000 + 6 * period_);
}

// With the queue toward the interface full, the transport stops and ends a take. Once the
// interface drains, the window shows the transport stopped and the performer is told why
// the take ended.
TEST_F(StallWindowTest, ATransportStopAndTheTakeItEndsAreShownAfterAFullQueue)
{
  EventGridEvent press(2, 3, true);
  writeToDspRingbuffer(&press);
  runUntil(5 * 48000);
  ASSERT_EQ(clip(2, 3)->getState(), STATE_RECORDING);
  ASSERT_TRUE(interface->getState().master.rolling);

  EventTrackVol filler(7, 0.5f);
  while (jack_ringbuffer_write_space(rbToGui) >= sizeof(filler))
    writeAsEngine(&filler);
  EventTransportState stop(0);
  writeToDspRingbuffer(&stop);
  runUntil(5 * 48000 + 4 * 256, false);
  ASSERT_FALSE(jack->getTimeManager()->rolling());
  ASSERT_NE(clip(2, 3)->getState(), STATE_RECORDING);

  testing::internal::CaptureStdout();
  runUntil(7 * 48000);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(interface->getState().master.rolling);
  EXPECT_NE(said.find("Track 3, scene 4: take ended by the transport"), std::string::npos) << said;
  EXPECT_EQ(ledger.faults, std::vector<std::string>{});
}

// A session save lends the clip's own buffer; a load into the same clip in the same
// period lets that buffer go. With the queue toward the interface too full for the lend
// but not for the free, the free must still wait behind the lend: the interface writes
// the clip's old audio, then frees the buffer once.
TEST_F(StallTest, AFreeNeverOvertakesTheLendOfTheSameBuffer)
{
  auto* old = new AudioBuffer(48000);
  for (int i = 0; i < 48000; i++) {
    old->getLeft()[i] = (float)i;
    old->getRight()[i] = -(float)i;
  }
  old->setBeats(4);
  old->setLengthFrames(48000);
  const std::vector<float> oldAudio(old->getLeft().begin(), old->getLeft().end());
  EventLooperLoad loadOld(0, 0, old);
  handToEngine(&loadOld);
  runUntil(4 * period_);
  drain();

  // Room for the free, none for the lend.
  EventTrackVol filler(0, 0.5f);
  while (jack_ringbuffer_write_space(rbToGui) >= 2 * sizeof(EventTrackVol))
    writeAsEngine(&filler);
  ASSERT_LT(jack_ringbuffer_write_space(rbToGui), sizeof(EventStateSaveBuffer));
  ASSERT_GE(jack_ringbuffer_write_space(rbToGui), sizeof(EventDeallocateBuffer));

  dialog::inputAnswerer = [](const char*, const char*) { return "lent"; };
  interface->saveSession();
  EventLooperLoad loadNew(0, 0, new AudioBuffer(1000));
  handToEngine(&loadNew);
  period();
  bool overtaken = false;
  peekRecords(rbToGui, [&](const EventBase* e) {
    overtaken = overtaken || (e->type() == EVENT_DEALLOCATE_BUFFER &&
                              static_cast<const EventDeallocateBuffer*>(e)->ab == old);
  });
  ASSERT_FALSE(overtaken) << "the free went ahead of the lend; the interface would write freed memory";

  bool lent = false;
  for (int i = 0; i < 5; i++) {
    peekRecords(rbToGui, [&](const EventBase* e) {
      if (e->type() == EVENT_STATE_SAVE_BUFFER) {
        const auto* answer = static_cast<const EventStateSaveBuffer*>(e);
        lent = lent || (answer->keepBuffer && answer->ab == old);
      }
    });
    drain();
    if (i < 4)
      period();
  }
  EXPECT_TRUE(lent) << "the save wrote the clip's own buffer, not a copy";
  EXPECT_EQ(wavChannel(interface->getProjectsDir() + "/lent.vesko/audio/t_0_s_0.wav", 0), oldAudio);
  EXPECT_EQ(ledger.faults, std::vector<std::string>{});
  EXPECT_EQ(ledger.live.count(old), 0u) << "the old buffer was freed";
  EXPECT_EQ(ledger.made, ledger.freed);
  EXPECT_EQ(handOversWaitingForGui(), 0);
}
