#ifndef VESKO_EVENT_HXX
#define VESKO_EVENT_HXX

// Event records: the only things that cross between the interface thread and the JACK
// process thread. A record is copied byte for byte into a ring buffer, so a record class
// holds plain fields only; its first 8 bytes (the dispatch pointer) tell the reader which
// class it is. Both threads live in one process, which is what makes that valid.

#include <cstdint>
#include <string>

class AudioBuffer;
class Controller;
class Binding;
struct CaptureBlock;
struct MapTexts;
namespace ableton
{
class Link;
}

enum EventType {
  EVENT_NULL = 0,
  EVENT_MASTER_VOL = 1,
  EVENT_MASTER_INPUT_VOL = 2,
  EVENT_MASTER_INPUT_TO = 3,
  EVENT_MASTER_INPUT_TO_ACTIVE = 4,
  EVENT_MASTER_RETURN = 5,
  EVENT_STATE_SAVE = 7,
  EVENT_STATE_RESET = 8,
  EVENT_STATE_SAVE_FINISH = 9,
  EVENT_STATE_SAVE_BUFFER = 10,
  EVENT_REQUEST_SAVE_BUFFER = 11,
  EVENT_GRID_EVENT = 12,
  EVENT_GRID_STATE = 13,
  EVENT_GRID_LAUNCH_SCENE = 14,
  EVENT_GRID_SELECT_CLIP_ENABLE = 15,
  EVENT_GRID_SELECT_CLIP_EVENT = 16,
  EVENT_GRID_SELECT_NEW_CHOSEN = 17,
  EVENT_TRACK_JACKSEND = 18,
  EVENT_TRACK_JACKSEND_ACTIVATE = 19,
  EVENT_TRACK_SEND = 20,
  EVENT_TRACK_SEND_ACTIVE = 21,
  EVENT_TRACK_SIGNAL_LEVEL = 22,
  EVENT_TRACK_VOLUME = 23,
  EVENT_TRACK_PAN = 24,
  EVENT_TRACK_RECORD_ARM = 25,
  EVENT_FX_REVERB = 26,
  EVENT_LOOPER_LOAD = 27,
  EVENT_LOOPER_STATE = 28,
  EVENT_LOOPER_PROGRESS = 29,
  EVENT_LOOPER_LOOP_LENGTH = 30,
  EVENT_LOOPER_USE_AS_TEMPO = 31,
  EVENT_METRONOME_ACTIVE = 32,
  EVENT_METRONOME_VOLUME = 33,
  EVENT_TRANSPORT = 34,
  EVENT_TIME_BPM = 35,
  EVENT_TIME_BAR_BEAT = 36,
  EVENT_TIME_TEMPO_TAP = 37,
  EVENT_GUI_PRINT = 38,
  EVENT_LOOPER_CLIP_REQUEST_BUFFER = 39,
  EVENT_DEALLOCATE_BUFFER = 40,
  EVENT_SAMPLERATE = 41,
  EVENT_CONTROLLER_INSTANCE = 42,
  EVENT_CONTROLLER_INSTANCE_REMOVE = 43,
  EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE = 44,
  EVENT_CONTROLLER_BINDING_ENABLE = 45,
  EVENT_CONTROLLER_BINDING_TARGET = 46,
  EVENT_CONTROLLER_BINDING_MADE = 47,
  EVENT_CONTROLLER_BINDING_REMOVE = 48,
  EVENT_QUIT = 49,
  EVENT_LOOPER_TAKE_CUT = 50,
  EVENT_GRID_OVERDUB = 51,
  EVENT_GRID_UNDO = 52,
  EVENT_GRID_REDO = 53,
  EVENT_GRID_RECORD_BARS = 54,
  EVENT_UNDO_MEMORY = 55,
  EVENT_LOOPER_LAYER_BUFFER = 56,
  EVENT_LOOPER_LAYERS = 57,
  EVENT_GRID_CAPTURE = 58,
  EVENT_GRID_CAPTURE_BARS = 59,
  EVENT_LATENCY_SETTINGS = 60,
  EVENT_LATENCY = 61,
  EVENT_CAPTURE_RING = 62,
  EVENT_LATENCY_MEASURE = 63,
  EVENT_CLOCK_SETUP = 64,
  EVENT_CLOCK_STATE = 65,
  EVENT_TEMPO_REFUSED = 66,

  EVENT_LINK_JOIN = 67,
  EVENT_LINK_JOINED = 68,

  EVENT_TYPE_FINAL = 69, // ids 0 .. 68 are looked up by name
};

// Where the master input goes: the place of EventMasterInputTo and
// EventMasterInputToActive. The engine keeps a level for send, mix and crossfade and a
// switch for send, mix and key.
enum InputPlace {
  INPUT_TO_SEND = 0, // the post-fader send
  INPUT_TO_MIX = 1,
  INPUT_TO_SIDECHAIN_XFADE = 2,
  INPUT_TO_SIDECHAIN_KEY = 3,
};

// A track's sends: the send of EventTrackSend (levels: post-fader send, crossfade) and of
// EventTrackSendActive (switches: post-fader send, key).
enum TrackSendRoute {
  TRACK_SEND_POSTFADER = 0,
  TRACK_SEND_SIDECHAIN_KEY = 1,
  TRACK_SEND_SIDECHAIN_XFADE = 2,
};

// The binding-action names, in table order, followed by a null entry.
extern const char* const EventNames[25];

// The name of a type id, or null when that id has none.
const char* eventNameForType(int type);
// The first type id whose name equals `name` exactly, or 0 when none does.
int eventTypeForName(const char* name);

class EventBase
{
public:
  virtual ~EventBase() {}
  virtual int type() const { return EVENT_NULL; }
  virtual uint32_t size() const { return sizeof(EventBase); }
  virtual const char* name() const { return nullptr; }
};

#define VESKO_EVENT(ID)                                                                        \
  int type() const override { return ID; }                                                     \
  uint32_t size() const override { return sizeof(*this); }

#define VESKO_EVENT_NAMED(ID, INDEX)                                                           \
  VESKO_EVENT(ID)                                                                              \
  const char* name() const override { return EventNames[INDEX]; }

class EventMasterVol : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_MASTER_VOL, 0)
  float vol;
  explicit EventMasterVol(float v = 0) : vol(v) {}
};

class EventMasterInputVol : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_MASTER_INPUT_VOL, 2)
  float vol;
  explicit EventMasterInputVol(float v = 0) : vol(v) {}
};

// place: an InputPlace.
class EventMasterInputTo : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_MASTER_INPUT_TO, 3)
  int place;
  float value;
  EventMasterInputTo(int p = 0, float v = 0) : place(p), value(v) {}
};

class EventMasterInputToActive : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_MASTER_INPUT_TO_ACTIVE, 4)
  int place;
  bool active;
  EventMasterInputToActive(int p = 0, bool a = false) : place(p), active(a) {}
};

class EventMasterReturn : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_MASTER_RETURN, 1)
  int ret;
  float vol;
  EventMasterReturn(int r = 1, float v = 0) : ret(r), vol(v) {}
};

// id: the interface's number for this save, never 0; every answer of the save carries it,
// so that an answer of a save the interface gave up is told from one it waits for.
class EventStateSave : public EventBase
{
public:
  VESKO_EVENT(EVENT_STATE_SAVE)
  uint32_t id;
  explicit EventStateSave(uint32_t i = 0) : id(i) {}
};

class EventStateReset : public EventBase
{
public:
  VESKO_EVENT(EVENT_STATE_RESET)
};

// The end of session save `id`. clipsNotSaved: clips the engine could not hand over (no
// save buffer came, or the clip was recorded over first); the session written without them
// would lose them. refused: the engine took no part in it (another save was under way).
class EventStateSaveFinish : public EventBase
{
public:
  VESKO_EVENT(EVENT_STATE_SAVE_FINISH)
  uint32_t id;
  int clipsNotSaved;
  bool refused;
  explicit EventStateSaveFinish(int notSaved = 0, uint32_t i = 0, bool r = false)
      : id(i), clipsNotSaved(notSaved), refused(r) {}
};

// keepBuffer: the engine only lends the buffer; the interface must not free it, and hands
// it back in a record of the same type once written. A lent buffer's frames and beats are
// those given here: the clip may change the buffer's own fields meanwhile, never its samples.
class EventStateSaveBuffer : public EventBase
{
public:
  VESKO_EVENT(EVENT_STATE_SAVE_BUFFER)
  int track;
  int scene;
  AudioBuffer* ab;
  bool keepBuffer;
  int beats;
  int64_t frames;
  // A clip saved alone: the file it goes to, the interface's, carried to the engine and
  // back with the answer (buffer or none); null for a session save.
  std::string* savePath = nullptr;
  // The save this belongs to: the id of the session save, or of the request to save the
  // clip alone, as the interface gave it; carried back with every answer.
  uint32_t saveId = 0;
  EventStateSaveBuffer(int t = 0, int s = 0, AudioBuffer* a = nullptr, bool k = false,
                       int64_t f = -1, int b = 0, std::string* path = nullptr, uint32_t id = 0)
      : track(t), scene(s), ab(a), keepBuffer(k), beats(b), frames(f), savePath(path), saveId(id) {}
};

class EventRequestSaveBuffer : public EventBase
{
public:
  VESKO_EVENT(EVENT_REQUEST_SAVE_BUFFER)
  int track;
  int scene;
  uint64_t bufferSize;
  AudioBuffer* ab;
  EventRequestSaveBuffer(int t = 0, int s = 0, uint64_t frames = 0, AudioBuffer* a = nullptr)
      : track(t), scene(s), bufferSize(frames), ab(a) {}
};

class EventGridEvent : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_EVENT, 16)
  int track;
  int scene;
  bool pressed;
  EventGridEvent(int t = 0, int s = 0, bool p = false) : track(t), scene(s), pressed(p) {}
};

class EventGridState : public EventBase
{
public:
  VESKO_EVENT(EVENT_GRID_STATE)
  int track;
  int scene;
  int state;
  // The clip's length in beats as the engine holds it (toward the interface; 0 when empty).
  int beats;
  EventGridState(int t = 0, int s = 0, int st = 0, int b = 0) : track(t), scene(s), state(st), beats(b) {}
};

class EventGridLaunchScene : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_LAUNCH_SCENE, 17)
  int scene;
  explicit EventGridLaunchScene(int s = 0) : scene(s) {}
};

class EventGridSelectClipEnable : public EventBase
{
public:
  VESKO_EVENT(EVENT_GRID_SELECT_CLIP_ENABLE)
  bool enable;
  explicit EventGridSelectClipEnable(bool e = false) : enable(e) {}
};

class EventGridSelectClipEvent : public EventBase
{
public:
  VESKO_EVENT(EVENT_GRID_SELECT_CLIP_EVENT)
  bool pressed;
  explicit EventGridSelectClipEvent(bool p = false) : pressed(p) {}
};

class EventGridSelectNewChosen : public EventBase
{
public:
  VESKO_EVENT(EVENT_GRID_SELECT_NEW_CHOSEN)
  int track;
  int scene;
  EventGridSelectNewChosen(int t = 0, int s = 0) : track(t), scene(s) {}
};

class EventTrackJackSend : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_JACKSEND, 9)
  int track;
  float value;
  EventTrackJackSend(int t = 0, float v = 0) : track(t), value(v) {}
};

class EventTrackJackSendActivate : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_JACKSEND_ACTIVATE, 10)
  int track;
  bool active;
  EventTrackJackSendActivate(int t = 0, bool a = false) : track(t), active(a) {}
};

// send: a TrackSendRoute.
class EventTrackSend : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_SEND, 7)
  int track;
  int send;
  float value;
  EventTrackSend(int t = 0, int s = 0, float v = 0) : track(t), send(s), value(v) {}
};

class EventTrackSendActive : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_SEND_ACTIVE, 8)
  int track;
  int send;
  bool active;
  EventTrackSendActive(int t = 0, int s = 0, bool a = false) : track(t), send(s), active(a) {}
};

// track -1 is the master output meter, -2 the master input meter.
class EventTrackSignalLevel : public EventBase
{
public:
  VESKO_EVENT(EVENT_TRACK_SIGNAL_LEVEL)
  int track;
  float left;
  float right;
  EventTrackSignalLevel(int t = 0, float l = 0, float r = 0) : track(t), left(l), right(r) {}
};

// track -1 is the master fader.
class EventTrackVol : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_VOLUME, 6)
  int track;
  float vol;
  EventTrackVol(int t = 0, float v = 0) : track(t), vol(v) {}
};

class EventTrackPan : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_PAN, 5)
  int track;
  float pan;
  EventTrackPan(int t = 0, float p = 0) : track(t), pan(p) {}
};

class EventTrackRecordArm : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRACK_RECORD_ARM, 11)
  int track;
  float recordArm;
  EventTrackRecordArm(int t = 0, float r = 0) : track(t), recordArm(r) {}
};

class EventFxReverb : public EventBase
{
public:
  VESKO_EVENT(EVENT_FX_REVERB)
  bool enable;
  float rtSize;
  float wet;
  float damping;
  EventFxReverb(bool e = false, float s = 0, float w = 0, float d = 0)
      : enable(e), rtSize(s), wet(w), damping(d) {}
};

class EventLooperLoad : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_LOAD)
  int track;
  int clip;
  AudioBuffer* audioBuffer;
  EventLooperLoad(int t = 0, int c = 0, AudioBuffer* ab = nullptr)
      : track(t), clip(c), audioBuffer(ab) {}
};

// Carries nothing that anyone reads.
class EventLooperState : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_STATE)
  int unused = 0;
};

class EventLooperProgress : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_PROGRESS)
  int track;
  float progress;
  EventLooperProgress(int t = 0, float p = 0) : track(t), progress(p) {}
};

class EventLooperLoopLength : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_LOOP_LENGTH)
  int track;
  int scene;
  int beats;
  EventLooperLoopLength(int t = 0, int s = 0, int b = 0) : track(t), scene(s), beats(b) {}
};

class EventLooperUseAsTempo : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_USE_AS_TEMPO)
  int track;
  int scene;
  int64_t unused = 0;
  EventLooperUseAsTempo(int t = 0, int s = 0) : track(t), scene(s) {}
};

class EventMetronomeActive : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_METRONOME_ACTIVE, 14)
  bool active;
  explicit EventMetronomeActive(bool a = false) : active(a) {}
};

class EventMetronomeVolume : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_METRONOME_VOLUME, 15)
  float vol;
  explicit EventMetronomeVolume(float v = 0) : vol(v) {}
};

// state: 1 rolling, 0 stopped. Named, so that the window's Play/Stop button can be learnt;
// a binding of it starts or stops the transport, whichever it does not do now.
class EventTransportState : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TRANSPORT, 18)
  int ts;
  explicit EventTransportState(int s = 0) : ts(s) {}
};

class EventTimeBPM : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TIME_BPM, 12)
  float bpm;
  explicit EventTimeBPM(float b = 0) : bpm(b) {}
};

class EventTimeBarBeat : public EventBase
{
public:
  VESKO_EVENT(EVENT_TIME_BAR_BEAT)
  int bar;
  int beat;
  EventTimeBarBeat(int ba = 0, int be = 0) : bar(ba), beat(be) {}
};

class EventTimeTempoTap : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_TIME_TEMPO_TAP, 13)
  bool pressed;
  explicit EventTimeTempoTap(bool p = false) : pressed(p) {}
};

// Text from the JACK thread for the interface's log, at most 49 characters, with the log
// level it is printed at (a LogLevel; a detail is printed only when Vesko runs verbose).
class EventGuiPrint : public EventBase
{
public:
  VESKO_EVENT(EVENT_GUI_PRINT)
  char print[50];
  signed char level = 0;
  EventGuiPrint();
  explicit EventGuiPrint(const char* s, int level = 0);
  const char* getMessage() const { return print; }
};

// A take ended before the performer closed it. It keeps the whole bars recorded up to the
// last bar line it passed, so that it plays at the speed it was recorded at; bars 0: it
// had not finished a bar, and the clip is empty again.
class EventLooperTakeCut : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_TAKE_CUT)
  enum Reason {
    TRANSPORT = 0, // the transport stopped, was relocated or the server came back
    NO_ROOM = 1,   // a larger buffer did not arrive in time and frames were lost
  };
  int track;
  int scene;
  int bars;
  int reason;
  EventLooperTakeCut(int t = 0, int s = 0, int b = 0, int r = TRANSPORT)
      : track(t), scene(s), bars(b), reason(r) {}
};

class EventLooperClipRequestBuffer : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_CLIP_REQUEST_BUFFER)
  int track;
  int scene;
  uint64_t numElements;
  AudioBuffer* ab;
  EventLooperClipRequestBuffer(int t = 0, int s = 0, uint64_t frames = 0,
                               AudioBuffer* a = nullptr)
      : track(t), scene(s), numElements(frames), ab(a) {}
};

class EventDeallocateBuffer : public EventBase
{
public:
  VESKO_EVENT(EVENT_DEALLOCATE_BUFFER)
  AudioBuffer* ab;
  explicit EventDeallocateBuffer(AudioBuffer* a = nullptr) : ab(a) {}
};

class EventSamplerate : public EventBase
{
public:
  VESKO_EVENT(EVENT_SAMPLERATE)
  int samplerate;
  explicit EventSamplerate(int sr = 0) : samplerate(sr) {}
};

class EventControllerInstance : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_INSTANCE)
  Controller* controller;
  explicit EventControllerInstance(Controller* c = nullptr) : controller(c) {}
};

class EventControllerInstanceRemove : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_INSTANCE_REMOVE)
  int ID;
  explicit EventControllerInstanceRemove(int id = 0) : ID(id) {}
};

class EventControllerInstanceGetToWrite : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE)
  int ID;
  Controller* controller;
  // The texts to write with the map: made by the interface with the request, carried
  // through the engine into its answer, freed by the interface.
  MapTexts* texts;
  EventControllerInstanceGetToWrite(int id = 0, Controller* c = nullptr, MapTexts* t = nullptr)
      : ID(id), controller(c), texts(t) {}
};

class EventControllerBindingEnable : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_BINDING_ENABLE)
  int controllerID;
  bool enable;
  EventControllerBindingEnable(int id = 0, bool e = false) : controllerID(id), enable(e) {}
};

class EventControllerBindingTarget : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_BINDING_TARGET)
  char target[50];
  // What a binding learnt now would address: the action (an event type) and the learn
  // record's track, scene, send and switch (-2, -1, -1 and any value when none). Small
  // types keep the record within the largest size the queues hold.
  signed char action = 0;
  signed char track = -2;
  signed char scene = -1;
  signed char send = -1;
  signed char active = 1;
  EventControllerBindingTarget();
  explicit EventControllerBindingTarget(const char* s);
};

class EventControllerBindingMade : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_BINDING_MADE)
  int controllerID;
  Binding* binding;
  EventControllerBindingMade(int id = 0, Binding* b = nullptr) : controllerID(id), binding(b) {}
};

class EventControllerBindingRemove : public EventBase
{
public:
  VESKO_EVENT(EVENT_CONTROLLER_BINDING_REMOVE)
  int controllerID;
  int bindingID;
  void* unused;
  EventControllerBindingRemove(int c = 0, int b = 0) : controllerID(c), bindingID(b), unused(nullptr) {}
};

class EventQuit : public EventBase
{
public:
  VESKO_EVENT(EVENT_QUIT)
};

// Overdub on a playing clip from the next bar line, or end it there: each gesture turns it
// over (queued, cancelled, running, ending).
class EventGridOverdub : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_OVERDUB, 19)
  int track;
  int scene;
  EventGridOverdub(int t = 0, int s = 0) : track(t), scene(s) {}
};

// The clip back to what it was before its last layer (a take or an overdub), at once.
class EventGridUndo : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_UNDO, 20)
  int track;
  int scene;
  EventGridUndo(int t = 0, int s = 0) : track(t), scene(s) {}
};

// The layer undone last brought back, at once.
class EventGridRedo : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_REDO, 21)
  int track;
  int scene;
  EventGridRedo(int t = 0, int s = 0) : track(t), scene(s) {}
};

// The length a take ends by itself at, in bars: 1, 2, 4, 8 or 16, or 0 for none (the
// performer ends it). Toward the engine a request, toward the interface the length now.
class EventGridRecordBars : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_RECORD_BARS, 22)
  int bars;
  explicit EventGridRecordBars(int b = 0) : bars(b) {}
};

// How many bytes of audio the clips may keep for undo and redo, all together; 0 keeps none.
class EventUndoMemory : public EventBase
{
public:
  VESKO_EVENT(EVENT_UNDO_MEMORY)
  int64_t bytes;
  explicit EventUndoMemory(int64_t b = 0) : bytes(b) {}
};

// A copy of a clip's current layer for an overdub to write into. Toward the interface the
// request: `source` is lent read-only (the engine writes none of its samples until the
// answer), `made` null. Back toward the engine the answer: `made` a new buffer holding the
// first `frames` frames of `source`, or null when there was no memory for it. `serial`
// tells the clip which of its layers the copy was asked for.
class EventLooperLayerBuffer : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_LAYER_BUFFER)
  int track;
  int scene;
  AudioBuffer* source;
  AudioBuffer* made;
  int64_t frames;
  uint32_t serial;
  EventLooperLayerBuffer(int t = 0, int s = 0, AudioBuffer* src = nullptr, AudioBuffer* m = nullptr,
                         int64_t f = 0, uint32_t n = 0)
      : track(t), scene(s), source(src), made(m), frames(f), serial(n) {}
};

// How many layers a clip can undo and redo now. changed: its audio changed with this
// (a layer was added, undone or redone), which a session save would keep; false when only
// the count did (an old layer was let go) or the engine repeats what it said.
class EventLooperLayers : public EventBase
{
public:
  VESKO_EVENT(EVENT_LOOPER_LAYERS)
  int track;
  int scene;
  int undo;
  int redo;
  bool changed;
  EventLooperLayers(int t = 0, int s = 0, int u = 0, int r = 0, bool c = false)
      : track(t), scene(s), undo(u), redo(r), changed(c) {}
};

// The last bars of the master input turned into an empty clip, on bar lines.
class EventGridCapture : public EventBase
{
public:
  VESKO_EVENT_NAMED(EVENT_GRID_CAPTURE, 23)
  int track;
  int scene;
  EventGridCapture(int t = 0, int s = 0) : track(t), scene(s) {}
};

// How many bars a capture takes: 1, 2, 4 or 8. Toward the engine a request, toward the
// interface the number now.
class EventGridCaptureBars : public EventBase
{
public:
  VESKO_EVENT(EVENT_GRID_CAPTURE_BARS)
  int bars;
  explicit EventGridCaptureBars(int b = 4) : bars(b) {}
};

// The user's part of the round trip: a correction in frames added to what JACK reports
// (may be negative), and how late a press may come after a bar line and still act on it,
// in milliseconds (0: never).
class EventLatencySettings : public EventBase
{
public:
  VESKO_EVENT(EVENT_LATENCY_SETTINGS)
  int correction;
  int latePressMs;
  EventLatencySettings(int k = 0, int ms = 0) : correction(k), latePressMs(ms) {}
};

// The round trip takes are aligned for, in frames: JACK's capture and playback parts, the
// correction, and the lead in use (their sum, kept within half a second).
class EventLatency : public EventBase
{
public:
  VESKO_EVENT(EVENT_LATENCY)
  int capture;
  int playback;
  int correction;
  int lead;
  EventLatency(int c = 0, int p = 0, int k = 0, int l = 0)
      : capture(c), playback(p), correction(k), lead(l) {}
};

// A block for the capture ring. Toward the engine a hand-over (null turns the ring off);
// toward the interface a block the engine let go, to be freed.
class EventCaptureRing : public EventBase
{
public:
  VESKO_EVENT(EVENT_CAPTURE_RING)
  CaptureBlock* block;
  explicit EventCaptureRing(CaptureBlock* b = nullptr) : block(b) {}
};

// How a round-trip measurement ended.
enum LatencyMeasureResult {
  MEASURE_OK = 0,
  MEASURE_NOTHING_HEARD = 1, // no click came back
  MEASURE_NOISY = 2,         // the input was too loud to hear a click in
  MEASURE_UNSTEADY = 3,      // the clicks came back at times too far apart
  MEASURE_BUSY = 4,          // a measurement was already under way
  MEASURE_UNAVAILABLE = 5,   // this engine cannot measure
};

// Toward the engine: measure the round trip from headphone_out_l back to master_in_left.
// Toward the interface the answer: the round trip heard, what JACK reports, and a
// LatencyMeasureResult.
class EventLatencyMeasure : public EventBase
{
public:
  VESKO_EVENT(EVENT_LATENCY_MEASURE)
  int roundTrip;
  int jackFrames;
  int result;
  EventLatencyMeasure(int r = 0, int j = 0, int res = MEASURE_OK)
      : roundTrip(r), jackFrames(j), result(res) {}
};

// Toward the engine, at start and whenever the user changes them: where the tempo comes
// from (a ClockSource) and whether "clock out" sends.
class EventClockSetup : public EventBase
{
public:
  VESKO_EVENT(EVENT_CLOCK_SETUP)
  int source;
  bool clockOut;
  EventClockSetup(int s = 0, bool out = true) : source(s), clockOut(out) {}
};

// Toward the interface: what leads the tempo now (a ClockShown), and the tempo in force.
class EventClockState : public EventBase
{
public:
  VESKO_EVENT(EVENT_CLOCK_STATE)
  int shown;
  float bpm;
  EventClockState(int s = 0, float b = 0) : shown(s), bpm(b) {}
};

// Toward the interface: a tempo gesture was refused because `source` (a ClockSource)
// leads the tempo.
class EventTempoRefused : public EventBase
{
public:
  VESKO_EVENT(EVENT_TEMPO_REFUSED)
  int source;
  explicit EventTempoRefused(int s = 0) : source(s) {}
};

// Toward the engine: join (on) or leave the Link session of `link`, which the interface
// made and keeps until quit; null with on = 0 forgets it. Toward the interface the
// answer: the engine now follows the session (on) or no longer does.
class EventLinkJoin : public EventBase
{
public:
  VESKO_EVENT(EVENT_LINK_JOIN)
  ableton::Link* link;
  int on;
  explicit EventLinkJoin(ableton::Link* l = nullptr, int o = 0) : link(l), on(o) {}
};

class EventLinkJoined : public EventBase
{
public:
  VESKO_EVENT(EVENT_LINK_JOINED)
  int on;
  explicit EventLinkJoined(int o = 0) : on(o) {}
};

#undef VESKO_EVENT
#undef VESKO_EVENT_NAMED

#endif
