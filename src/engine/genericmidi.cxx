#include "genericmidi.hxx"

#include "engineparts.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "gridstate.hxx"
#include "learnrecord.hxx"
#include "logger.hxx"
#include "logic.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "metronome.hxx"
#include "midiports.hxx"
#include "threadcheck.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

GenericMIDI::GenericMIDI(MidiPortList& ports, std::string n) : MidiIO(ports)
{
  map.name = std::move(n);
  VESKO_DEBUG("Adding GenericMIDI %s", map.name.c_str());
  makeInputList();
  registerMidiPorts(map.name);
  stat = 1;
  // Not through setFootswitchToNextScene: that reports on the JACK thread's queue, and
  // this is the interface thread.
  footswitchNextScene = footswitchPrevScene = false;
  VESKO_DEBUG("Set Footswitch to %i", 0);
}

GenericMIDI::GenericMIDI(MidiPortList& ports, MapFile file) : MidiIO(ports)
{
  map.name = "generic";
  const int loaded = map.load(file.path);
  makeInputList();
  if (loaded != 0) {
    VESKO_ERROR("%s", "Error in loading controller map!");
    stat = 0;
    return;
  }
  VESKO_NOTE("GenericMIDI registering ports: %s", map.name.c_str());
  registerMidiPorts(map.name);
  stat = 1;
}

GenericMIDI::~GenericMIDI() {}

GenericMIDI* GenericMIDI::loadAndHandOver(MidiPortList& ports, const std::string& path)
{
  GenericMIDI* c = new GenericMIDI(ports, MapFile{path});
  EventControllerInstance e(c);
  handToEngine(&e);
  return c;
}

void GenericMIDI::makeInputList()
{
  learnt.assign(LEARN_CAPACITY, Binding(Binding::Unnumbered{}));
  inputBindings.reset(new BindingList((int)map.mapInputs.size() + LEARN_CAPACITY));
  for (auto& b : map.mapInputs)
    inputBindings->append(b.get());
}

int GenericMIDI::registerComponents(EngineParts& e)
{
  engine = &e;
  engine->midi->registerMidiIO(this);
  // A map just loaded: its device shows whatever it showed before.
  sendFullFeedback();
  return 0;
}

void GenericMIDI::unregisterComponents(EngineParts& e) { e.midi->unregisterMidiIO(this); }

// ---- Learning and removal (JACK thread) ----

const Binding* GenericMIDI::learnBindingRT(int action, int status, int data, int track, int scene,
                                           int send, int active)
{
  ON_ENGINE_THREAD();
  dspDebug("MIDI binding, track %d, send %d from eventType %d to %d, %d", track, send, action,
           status, data);
  if (learntUsed >= (int)learnt.size() || inputBindings->placesUsed() >= inputBindings->capacity()) {
    dspWarn("%s: no room to learn more bindings", map.name.c_str());
    return nullptr;
  }
  Binding* b = &learnt[learntUsed++];
  *b = Binding(); // a new ID; no allocation
  b->action = action;
  b->status = (unsigned char)status;
  b->data = (unsigned char)data;
  b->track = track;
  b->scene = scene;
  b->send = send;
  b->active = active;
  inputBindings->append(b);
  return b;
}

void GenericMIDI::removeBinding(int id) { inputBindings->remove(id); }

void GenericMIDI::setFootswitchToNextScene(int v)
{
  dspDebug("Set Footswitch to %i", v);
  footswitchNextScene = v > 0;
  footswitchPrevScene = v < 0;
}

// ---- Incoming messages (JACK thread) ----

namespace
{
// Only what a performer's gesture sends becomes a binding: notes, controllers, program
// changes and pitch bend. Clock ticks, start and stop, active sensing and SysEx stream from
// many devices all the time; learning on them would bind the first tick and end the learn.
// Pressure is left out too, since a pad sends it while held, right after the note.
bool learnable(unsigned char status)
{
  switch (status & 0xF0) {
  case 0x80:
  case 0x90:
  case 0xB0:
  case 0xC0:
  case 0xE0: return true;
  default: return false;
  }
}
} // namespace

void GenericMIDI::midi(const unsigned char* data)
{
  const unsigned char d1 = data[1];
  const unsigned char d2 = data[2];
  // A note-on with velocity 0 is a note-off, as MIDI defines it, and most pads send their
  // releases so: it matches, and is learnt as, the note-off of its channel. A map's
  // note-on bindings then see presses only, and one map fits both kinds of device.
  const unsigned char s =
    ((data[0] & 0xF0) == 0x90 && d2 == 0) ? (unsigned char)(0x80 | (data[0] & 0x0F)) : data[0];

  LearnRecord& learn = *engine->learn;
  if (learn.enabled() && learnable(s)) {
    const Binding* b = learnBindingRT(learn.type(), s, d1, learn.track(), learn.scene(),
                                      learn.send(), learn.active());
    learn.reset();
    EventControllerBindingEnable off(getID(), false);
    writeToGuiRingbuffer(&off);
    if (b) {
      EventControllerBindingMade made(getID(), const_cast<Binding*>(b));
      writeToGuiRingbuffer(&made);
    }
  }

  if (s == 0x90) {
    if (d1 == 100)
      setFootswitchToNextScene(1);
    else if (d1 == 101)
      setFootswitchToNextScene(-1);
    else if (d1 == 96)
      setFootswitchToNextScene(0);
  }

  const float x = d2 / 127.f;
  inputBindings->forEach([&](const Binding& b) {
    if (b.status == s && b.data == d1)
      act(b, x);
  });
}

void GenericMIDI::act(const Binding& b, float x)
{
  // Switches take their value from the binding, not from the message: a button that sends
  // note-on and note-off needs one binding for each.
  bool on = b.active != 0;
  Logic* logic = engine->logic;
  GridLogic* grid = engine->grid;
  switch (b.action) {
  // What a binding does otherwise than the interface's record of the same type.
  case EVENT_MASTER_VOL: logic->trackVolume(-1, x); return;
  case EVENT_MASTER_RETURN: logic->masterReturnVolume(x); return;
  case EVENT_TIME_BPM: logic->setBpmZeroOne(x); return;
  case EVENT_TRANSPORT:
    // A press turns it over, as the window's Play/Stop button does; a controller's
    // release (value 0) does nothing.
    if (x > 0.f) {
      TimeManager* time = engine->time;
      time->setTransportState(time->rolling() ? 0 : 1);
    }
    return;
  case EVENT_GRID_EVENT:
    if (b.active == -1) {
      grid->clearClip(b.track, b.scene);
      return;
    }
    on = b.active == 1;
    break;
  case EVENT_GRID_SELECT_CLIP_EVENT:
    // A scene step past the first or last scene is refused by the grid logic: stepping
    // stops at the ends.
    if (footswitchNextScene && x > 0.5f) {
      dspDebug("footswitch next scene *now*");
      grid->launchScene(grid->getSceneLaunched() + 1);
      return;
    }
    if (footswitchPrevScene && x > 0.5f) {
      dspDebug("footswitch prev scene *now*");
      grid->launchScene(grid->getSceneLaunched() - 1);
      return;
    }
    dspDebug("footswitch special clip action now");
    on = x != 0.f;
    break;
  case EVENT_GRID_OVERDUB:
  case EVENT_GRID_UNDO:
  case EVENT_GRID_REDO:
  case EVENT_GRID_CAPTURE:
    // A controller button sends its release with value 0 on the same controller number:
    // it must not turn the overdub back over, nor undo a second layer.
    on = on && x > 0.f;
    break;
  case EVENT_GRID_RECORD_BARS:
    // The binding's switch value is the length: a pad chooses one length.
    logic->act({b.action, -2, -1, -1, false, (float)b.active});
    return;
  default: break;
  }
  // The rest as the interface's records do it; none, track pan and metronome volume do
  // nothing here.
  logic->act({b.action, b.track, b.scene, b.send, on, x});
}

// ---- Feedback (JACK thread) ----

void GenericMIDI::send(const Binding& b, int value)
{
  const unsigned char msg[3] = {b.status, b.data, (unsigned char)(value & 0xFF)};
  writeMidi(msg);
}

void GenericMIDI::metronomeEnable(bool on)
{
  for (auto& b : map.outputBindings)
    if (b->action == EVENT_METRONOME_ACTIVE) {
      send(*b, on ? 127 : 0);
      return;
    }
}

void GenericMIDI::transportState(bool rolling)
{
  for (auto& b : map.outputBindings)
    if (b->action == EVENT_TRANSPORT) {
      send(*b, rolling ? 127 : 0);
      return;
    }
}

void GenericMIDI::trackSend(int track, int sendNumber, float v)
{
  // A level outside 0..1 (or not a number) must not reach the integer conversion.
  if (!(v >= 0.f))
    v = 0.f;
  if (v > 1.f)
    v = 1.f;
  for (auto& b : map.outputBindings)
    if (b->action == EVENT_TRACK_SEND && b->track == track && b->send == sendNumber) {
      send(*b, (int)(v * 127));
      return;
    }
}

void GenericMIDI::trackSendActive(int track, int sendNumber, bool on)
{
  for (auto& b : map.outputBindings)
    if (b->action == EVENT_TRACK_SEND_ACTIVE && b->track == track && b->send == sendNumber) {
      send(*b, on ? 127 : 0);
      return;
    }
}

void GenericMIDI::recordArm(int track, bool armed)
{
  for (auto& b : map.outputBindings)
    if (b->action == EVENT_TRACK_RECORD_ARM && b->track == track) {
      send(*b, armed ? 127 : 0);
      return;
    }
}

void GenericMIDI::setSceneState(int track, int scene, int state, int /*beats*/)
{
  // An overdubbing clip still plays: a map written before overdubs existed shows it as
  // playing, rather than leaving its pad on the lamp it had before.
  const bool overdub = state == STATE_OVERDUBBING || state == STATE_OVERDUB_QUEUED;
  for (auto& b : map.outputBindings) {
    int value;
    if (b->action == EVENT_GRID_STATE && b->track == track && b->scene == scene &&
        (b->clipStateValue(state, &value) ||
         (overdub && b->clipStateValue(STATE_PLAYING, &value))))
      send(*b, value);
  }
}

void GenericMIDI::launchScene(int scene)
{
  // The launched scene's buttons light, the others go dark. A scene button that names no
  // scene is taken by its place in the list, as older maps that list their scene buttons
  // first, in scene order, expect.
  const int n = (int)map.outputBindings.size();
  for (int i = 0; i < n; i++) {
    const Binding& b = *map.outputBindings[i];
    if (b.action == EVENT_GRID_LAUNCH_SCENE)
      send(b, (b.scene == -1 ? i : b.scene) == scene ? 127 : 0);
  }
}

// ---- Full feedback (JACK thread) ----

namespace
{
// The items of a full send, in order: every clip, every track (arm, send levels and
// switches), the launched scene, the metronome, the transport.
const int FEEDBACK_CLIPS = NTRACKS * NSCENES;
const int FEEDBACK_TRACKS = FEEDBACK_CLIPS + NTRACKS;
const int FEEDBACK_SCENE = FEEDBACK_TRACKS;
const int FEEDBACK_METRONOME = FEEDBACK_SCENE + 1;
const int FEEDBACK_TRANSPORT = FEEDBACK_METRONOME + 1;
const int FEEDBACK_ITEMS = FEEDBACK_TRANSPORT + 1;
} // namespace

void GenericMIDI::sendFullFeedback()
{
  if (map.outputBindings.empty() || !midiPortsRegistered())
    return;
  feedbackCursor = 0;
  // The first message goes out at once; the rest follow at the pace below.
  feedbackCredit = 1.f;
}

void GenericMIDI::outputConnected()
{
  sendFullFeedback();
  if (feedbackCursor < 0)
    return; // nothing to show
  const int rate = *engine->samplerate;
  confirmFrames = (int)((rate > 0 ? rate : 48000) * CONFIRM_SECONDS);
}

void GenericMIDI::continueFeedback(int nframes)
{
  if (confirmFrames >= 0) {
    confirmFrames -= nframes;
    // From the beginning, even if the first send still runs: what it sent early may be lost.
    if (confirmFrames < 0)
      sendFullFeedback();
  }
  if (feedbackCursor < 0)
    return;
  const int rate = *engine->samplerate;
  feedbackCredit += rate > 0 ? (float)nframes * FULL_FEEDBACK_PER_SECOND / rate : 1.f;
  GridLogic* grid = engine->grid;
  // Items with no output binding send nothing and cost nothing; the walk is bounded by the
  // item count, whatever the map.
  while (feedbackCredit >= 1.f && feedbackCursor < FEEDBACK_ITEMS) {
    const int before = midiWrittenThisPeriod();
    const int item = feedbackCursor++;
    if (item < FEEDBACK_CLIPS) {
      const int track = item / NSCENES, scene = item % NSCENES;
      Looper* looper = engine->looper(track);
      if (LooperClip* clip = looper ? looper->getClip(scene) : nullptr)
        setSceneState(track, scene, clip->getState(), clip->getBeats());
    } else if (item < FEEDBACK_TRACKS) {
      const int track = item - FEEDBACK_CLIPS;
      if (TrackOutput* output = engine->output(track)) {
        recordArm(track, output->recordArm());
        for (int sendNumber : {TRACK_SEND_POSTFADER, TRACK_SEND_SIDECHAIN_XFADE})
          trackSend(track, sendNumber, output->getSend(sendNumber));
        for (int sendNumber : {TRACK_SEND_POSTFADER, TRACK_SEND_SIDECHAIN_KEY})
          trackSendActive(track, sendNumber, output->getSendActive(sendNumber));
      }
    } else if (item == FEEDBACK_SCENE) {
      launchScene(grid->getSceneLit());
    } else if (item == FEEDBACK_METRONOME) {
      metronomeEnable(engine->metronome->getActive());
    } else {
      transportState(engine->time->rolling());
    }
    feedbackCredit -= (float)(midiWrittenThisPeriod() - before);
  }
  if (feedbackCursor >= FEEDBACK_ITEMS) {
    feedbackCursor = -1;
    feedbackCredit = 0.f;
  }
}

// ---- The map (interface thread) ----

cJSON* GenericMIDI::mapJson(const std::string& mapName, const std::string& mapAuthor,
                            const std::string& mapLink) const
{
  // The copy of the input list is safe while the engine learns or removes.
  return map.toJson(getInputBindings(), {mapName, mapAuthor, mapLink});
}

std::string GenericMIDI::mapText(const MapTexts& texts) const
{
  return map.toText(getInputBindings(), texts);
}
