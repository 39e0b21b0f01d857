#include "controller/genericmidi.hxx"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "engineparts.hxx"
#include "event.hxx"
#include "eventhandler.hxx"
#include "gridlogic.hxx"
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

GenericMIDI::GenericMIDI(MidiPortList& ports, std::string n) : MidiIO(ports), name(std::move(n))
{
  VESKO_DEBUG("Adding GenericMIDI %s", name.c_str());
  makeInputList();
  registerMidiPorts(name);
  stat = 1;
  // Not through setFootswitchToNextScene: that reports on the JACK thread's queue, and
  // this is the interface thread.
  footswitchNextScene = footswitchPrevScene = false;
  VESKO_DEBUG("Set Footswitch to %i", 0);
}

GenericMIDI::GenericMIDI(MidiPortList& ports, MapFile file) : MidiIO(ports), name("generic")
{
  const int loaded = loadController(file.path);
  makeInputList();
  if (loaded != 0) {
    VESKO_ERROR("%s", "Error in loading controller map!");
    stat = 0;
    return;
  }
  VESKO_NOTE("GenericMIDI registering ports: %s", name.c_str());
  registerMidiPorts(name);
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
  inputBindings.reset(new BindingList((int)mapInputs.size() + LEARN_CAPACITY));
  for (auto& b : mapInputs)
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
    dspWarn("%s: no room to learn more bindings", name.c_str());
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
  for (auto& b : outputBindings)
    if (b->action == EVENT_METRONOME_ACTIVE) {
      send(*b, on ? 127 : 0);
      return;
    }
}

void GenericMIDI::transportState(bool rolling)
{
  for (auto& b : outputBindings)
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
  for (auto& b : outputBindings)
    if (b->action == EVENT_TRACK_SEND && b->track == track && b->send == sendNumber) {
      send(*b, (int)(v * 127));
      return;
    }
}

void GenericMIDI::trackSendActive(int track, int sendNumber, bool on)
{
  for (auto& b : outputBindings)
    if (b->action == EVENT_TRACK_SEND_ACTIVE && b->track == track && b->send == sendNumber) {
      send(*b, on ? 127 : 0);
      return;
    }
}

void GenericMIDI::recordArm(int track, bool armed)
{
  for (auto& b : outputBindings)
    if (b->action == EVENT_TRACK_RECORD_ARM && b->track == track) {
      send(*b, armed ? 127 : 0);
      return;
    }
}

void GenericMIDI::setSceneState(int track, int scene, int state, int /*beats*/)
{
  for (auto& b : outputBindings) {
    int value;
    if (b->action == EVENT_GRID_STATE && b->track == track && b->scene == scene &&
        b->clipStateValue(state, &value))
      send(*b, value);
  }
}

void GenericMIDI::launchScene(int scene)
{
  // The launched scene's buttons light, the others go dark. A scene button that names no
  // scene is taken by its place in the list, as older maps that list their scene buttons
  // first, in scene order, expect.
  const int n = (int)outputBindings.size();
  for (int i = 0; i < n; i++) {
    const Binding& b = *outputBindings[i];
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
  if (outputBindings.empty() || !midiPortsRegistered())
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

// ---- The map reader (interface thread) ----

namespace
{
const char* const CLIP_STATE_KEYS[Binding::CLIP_STATES] = {
  "empty", "playing", "queuePlaying", "stopped", "queueStopped", "recording", "queueRecording",
};

// A string field of the map's root: copied when it is a string, ignored with a warning
// when it is anything else.
void readText(const cJSON* root, const char* key, std::string* out, const char* found,
              const char* missing)
{
  const cJSON* item = cJSON_GetObjectItem(root, key);
  if (!item) {
    VESKO_NOTE("%s", missing);
    return;
  }
  if (!cJSON_IsString(item) || !item->valuestring) {
    VESKO_WARN("The \"%s\" field of the .ctlr map is not a string: ignored", key);
    return;
  }
  *out = item->valuestring;
  VESKO_NOTE(found, out->c_str());
}

// An optional number of a binding. False (with a warning) when present but not a number.
bool readNumber(const cJSON* object, const char* key, int* out, const char* action)
{
  const cJSON* item = cJSON_GetObjectItem(object, key);
  if (!item)
    return true;
  if (!cJSON_IsNumber(item)) {
    VESKO_WARN("Binding w Action:%s has a \"%s\" field that is not a number: fix .ctlr file",
               action, key);
    return false;
  }
  *out = item->valueint;
  return true;
}

// The parser's view of where the text went wrong: the line at the error, then five more.
void logParseError(const char* at)
{
  std::string rest = at ? at : "";
  size_t pos = 0;
  for (int line = 0; line < 6; line++) {
    std::string text;
    if (pos <= rest.size()) {
      size_t nl = rest.find('\n', pos);
      text = rest.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? rest.size() + 1 : nl + 1;
    }
    VESKO_ERROR("%s %s", line == 0 ? "Error in JSON *before*: " : "Error in JSON         : ",
                text.c_str());
  }
}

// The bindings array under `key`, or null (logged) when there is none to read.
const cJSON* bindingsArray(const cJSON* root, const char* key, bool warnWhenMissing,
                           const char* missing, const char* zero)
{
  const cJSON* array = cJSON_GetObjectItem(root, key);
  if (!array) {
    if (warnWhenMissing)
      VESKO_WARN("%s", missing);
    else
      VESKO_NOTE("%s", missing);
    return nullptr;
  }
  if (!cJSON_IsArray(array)) {
    VESKO_WARN("The \"%s\" field of the .ctlr map is not an array: ignored", key);
    return nullptr;
  }
  if (cJSON_GetArraySize(array) == 0) {
    VESKO_NOTE("%s", zero);
    return nullptr;
  }
  return array;
}

// Keys matched without regard to case, as the reader finds them.
bool oneOf(const char* key, std::initializer_list<const char*> keys)
{
  for (const char* k : keys)
    if (key && strcasecmp(key, k) == 0)
      return true;
  return false;
}

// The members of `object` whose keys are not among `known`, as a JSON object's text, or ""
// when there are none.
std::string otherKeys(const cJSON* object, std::initializer_list<const char*> known)
{
  cJSON* others = cJSON_CreateObject();
  for (const cJSON* item = object->child; item; item = item->next)
    if (item->string && !oneOf(item->string, known))
      cJSON_AddItemToObject(others, item->string, cJSON_Duplicate(item, 1));
  std::string text;
  if (others->child) {
    char* printed = cJSON_PrintUnformatted(others);
    if (printed)
      text = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(others);
  return text;
}

const std::initializer_list<const char*> BINDING_KEYS = {"action", "status", "data", "track",
                                                         "scene",  "send",   "active", "state"};
const std::initializer_list<const char*> ROOT_KEYS = {"name", "author", "link", "inputBindings",
                                                      "outputBindings"};
} // namespace

int GenericMIDI::loadController(const std::string& path)
{
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }
  if (st.st_size > MAX_MAP_BYTES) {
    VESKO_ERROR("Controller map %s is too large (%lld bytes): refused", path.c_str(),
                (long long)st.st_size);
    return 2;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }
  std::string text((size_t)st.st_size, '\0');
  const size_t got = fread(&text[0], 1, text.size(), f);
  fclose(f);
  text.resize(got);
  if (got == 0) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }

  // The length bounds the parser, so a truncated file cannot make it read past the text.
  const char* errorAt = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &errorAt, 0);
  if (!root) {
    logParseError(errorAt);
    return 2;
  }
  if (!cJSON_IsObject(root)) {
    VESKO_ERROR("Controller map %s is not a JSON object", path.c_str());
    cJSON_Delete(root);
    return 2;
  }

  readText(root, "name", &name, "Device %s", "Has no name field");
  readText(root, "author", &author, "Author %s", "Has no author field");
  readText(root, "link", &link, "Link %s", "Has no link field");

  struct List {
    const char* key;
    bool input;
    const char *missing, *zero;
  };
  for (const List& list : {List{"inputBindings", true, "No input bindings array in .ctlr map.",
                                "Zero input bindings present in .ctlr map."},
                           List{"outputBindings", false, "No output bindings array in .ctlr map.",
                                "Zero output bindings present in .ctlr map."}}) {
    const cJSON* array = bindingsArray(root, list.key, list.input, list.missing, list.zero);
    const cJSON* element;
    cJSON_ArrayForEach(element, array)
    {
      std::unique_ptr<Binding> b = GenericMIDI::bindingFromMap(element);
      keepMapElement(element, b.get(), list.input);
      if (b)
        (list.input ? mapInputs : outputBindings).push_back(std::move(b));
    }
  }
  otherMapKeys = otherKeys(root, ROOT_KEYS);

  cJSON_Delete(root);
  VESKO_NOTE("%s", "Controller loading complete.");
  return 0;
}

std::unique_ptr<Binding> GenericMIDI::bindingFromMap(const cJSON* object)
{
  std::unique_ptr<Binding> b(new Binding());
  if (!cJSON_IsObject(object)) {
    VESKO_WARN("%s", "Binding is not a JSON object: fix .ctlr file");
    return nullptr;
  }
  const cJSON* actionItem = cJSON_GetObjectItem(object, "action");
  if (!actionItem) {
    VESKO_WARN("%s", "Binding doesn't have action field: fix .ctlr file");
    return nullptr;
  }
  if (!cJSON_IsString(actionItem) || !actionItem->valuestring) {
    VESKO_WARN("%s", "Binding action field is not a string: fix .ctlr file");
    return nullptr;
  }
  const char* action = actionItem->valuestring;

  const cJSON* status = cJSON_GetObjectItem(object, "status");
  const cJSON* data = cJSON_GetObjectItem(object, "data");
  if (!status || !data) {
    VESKO_WARN("Binding w Action:%s doesn't have status / data field: fix .ctlr file", action);
    return nullptr;
  }
  int statusValue = 0, dataValue = 0;
  if (!readNumber(object, "status", &statusValue, action) ||
      !readNumber(object, "data", &dataValue, action) ||
      !readNumber(object, "active", &b->active, action) ||
      !readNumber(object, "send", &b->send, action))
    return nullptr;
  b->status = (unsigned char)(statusValue & 0xFF);
  b->data = (unsigned char)(dataValue & 0xFF);

  if (strcmp(action, "grid:clip_state") == 0) {
    b->action = EVENT_GRID_STATE;
    if (const cJSON* states = cJSON_GetObjectItem(object, "state")) {
      if (!cJSON_IsObject(states)) {
        VESKO_WARN("Binding w Action:%s has a \"state\" field that is not an object: ignored",
                   action);
      } else {
        for (int s = 0; s < Binding::CLIP_STATES; s++) {
          const cJSON* v = cJSON_GetObjectItem(states, CLIP_STATE_KEYS[s]);
          if (v && cJSON_IsNumber(v))
            b->setClipStateValue(s, v->valueint);
          else if (v)
            VESKO_WARN("Clip state \"%s\" of a grid:clip_state binding is not a number: ignored",
                       CLIP_STATE_KEYS[s]);
        }
      }
    }
  } else if (strcmp(action, "grid:launch_scene") == 0) {
    b->action = EVENT_GRID_LAUNCH_SCENE;
  } else if (strcmp(action, "grid:special_clip_event") == 0) {
    b->action = EVENT_GRID_SELECT_CLIP_EVENT;
  } else if (strcmp(action, "grid:select_clip_enable") == 0) {
    b->action = EVENT_GRID_SELECT_CLIP_ENABLE;
  } else if (strcmp(action, "master:volume") == 0) {
    b->action = EVENT_MASTER_VOL;
  } else if (strcmp(action, "metronome:active") == 0) {
    b->action = EVENT_METRONOME_ACTIVE;
    VESKO_NOTE("binding metro active event, tmp->active == %i", b->active);
  } else {
    b->action = eventTypeForName(action);
  }
  if (b->action == EVENT_NULL) {
    VESKO_WARN("Binding action not recognized: %s", action);
    return nullptr;
  }

  if (!readNumber(object, "track", &b->track, action) ||
      !readNumber(object, "scene", &b->scene, action))
    return nullptr;
  return b;
}

void GenericMIDI::keepMapElement(const cJSON* element, const Binding* b, bool input)
{
  MapElement kept{b ? b->ID : -1, ""};
  if (!b) {
    char* printed = cJSON_PrintUnformatted(element);
    if (printed)
      kept.json = printed;
    cJSON_free(printed);
  } else if (cJSON_IsObject(element)) {
    kept.json = otherKeys(element, BINDING_KEYS);
  }
  (input ? mapInputElements : mapOutputElements).push_back(std::move(kept));
}

// ---- The map as it stands (interface thread) ----

const char* GenericMIDI::mapActionName(int action)
{
  // The names only a map knows come first: the event table has none for them.
  switch (action) {
  case EVENT_GRID_STATE: return "grid:clip_state";
  case EVENT_GRID_LAUNCH_SCENE: return "grid:launch_scene";
  case EVENT_GRID_SELECT_CLIP_EVENT: return "grid:special_clip_event";
  case EVENT_GRID_SELECT_CLIP_ENABLE: return "grid:select_clip_enable";
  case EVENT_MASTER_VOL: return "master:volume";
  case EVENT_METRONOME_ACTIVE: return "metronome:active";
  default: return eventNameForType(action);
  }
}

namespace
{
// One binding as a map element, with what its element held beyond it, or null when its
// action has no name.
cJSON* bindingJson(const Binding& b, const std::string& others, bool input)
{
  const char* actionName = GenericMIDI::mapActionName(b.action);
  if (!actionName) {
    VESKO_WARN("Binding action %i has no prettyName!", b.action);
    return nullptr;
  }
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "action", actionName);
  cJSON_AddNumberToObject(o, "status", b.status);
  cJSON_AddNumberToObject(o, "data", b.data);
  if (b.track != -2)
    cJSON_AddNumberToObject(o, "track", b.track);
  if (b.scene != -1)
    cJSON_AddNumberToObject(o, "scene", b.scene);
  if (b.send != -1)
    cJSON_AddNumberToObject(o, "send", b.send);
  // An input binding always says what it does (press, release or clear; on or off);
  // an output binding only when it is not the default.
  if (input || b.active != 1)
    cJSON_AddNumberToObject(o, "active", b.active);
  if (b.clipStateCount() > 0) {
    cJSON* states = cJSON_AddObjectToObject(o, "state");
    for (int st = 0; st < Binding::CLIP_STATES; st++) {
      int value;
      if (b.clipStateValue(st, &value))
        cJSON_AddNumberToObject(states, CLIP_STATE_KEYS[st], value);
    }
  }
  if (!others.empty())
    if (cJSON* extra = cJSON_Parse(others.c_str())) {
      for (cJSON* item = extra->child; item; item = item->next)
        cJSON_AddItemToObject(o, item->string, cJSON_Duplicate(item, 1));
      cJSON_Delete(extra);
    }
  VESKO_DEBUG("Creating Binding: action %i == %s!", b.action, actionName);
  return o;
}

void addRaw(cJSON* array, const std::string& json)
{
  if (cJSON* item = cJSON_Parse(json.c_str()))
    cJSON_AddItemToArray(array, item);
}
} // namespace

cJSON* GenericMIDI::mapJson(const std::string& mapName, const std::string& mapAuthor,
                            const std::string& mapLink) const
{
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "name", mapName.c_str());
  cJSON_AddStringToObject(root, "author", mapAuthor.c_str());
  cJSON_AddStringToObject(root, "link", mapLink.c_str());

  // The input list as it is now (safe while the engine learns or removes): the map's
  // bindings that are still in it, in the map's order with its refused elements in their
  // places, then every binding learnt since.
  const std::vector<Binding> inputs = getInputBindings();
  std::map<int, const Binding*> byID;
  for (const Binding& b : inputs)
    byID[b.ID] = &b;
  cJSON* inputArray = cJSON_AddArrayToObject(root, "inputBindings");
  for (const MapElement& e : mapInputElements) {
    if (e.bindingID < 0) {
      addRaw(inputArray, e.json);
      continue;
    }
    auto found = byID.find(e.bindingID);
    if (found == byID.end())
      continue; // removed by the user
    if (cJSON* o = bindingJson(*found->second, e.json, true))
      cJSON_AddItemToArray(inputArray, o);
    byID.erase(found);
  }
  for (const Binding& b : inputs)
    if (byID.count(b.ID))
      if (cJSON* o = bindingJson(b, "", true))
        cJSON_AddItemToArray(inputArray, o);

  cJSON* outputArray = cJSON_AddArrayToObject(root, "outputBindings");
  size_t next = 0;
  for (const MapElement& e : mapOutputElements) {
    if (e.bindingID < 0) {
      addRaw(outputArray, e.json);
    } else if (next < outputBindings.size()) {
      if (cJSON* o = bindingJson(*outputBindings[next++], e.json, false))
        cJSON_AddItemToArray(outputArray, o);
    }
  }

  if (!otherMapKeys.empty())
    if (cJSON* extra = cJSON_Parse(otherMapKeys.c_str())) {
      for (cJSON* item = extra->child; item; item = item->next)
        cJSON_AddItemToObject(root, item->string, cJSON_Duplicate(item, 1));
      cJSON_Delete(extra);
    }
  return root;
}
