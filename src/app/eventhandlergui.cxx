// Interface side of the event bus: runs on the interface thread only, as the single
// reader of rbToGui.

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "audiobuffer.hxx"
#include "captureblock.hxx"
#include "clocksource.hxx"
#include "controller.hxx"
#include "binding.hxx"
#include "controllerfile.hxx"
#include "controllermap.hxx"
#include "diskwriter.hxx"
#include "enginerequests.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "goptions.hxx"
#include "gridstate.hxx"
#include "gui.hxx"
#include "logger.hxx"
#include "threadcheck.hxx"

namespace
{
GuiState* stateOf() { return gui ? &gui->getState() : nullptr; }

GuiTrackState* track(int t)
{
  GuiState* s = stateOf();
  return (s && t >= 0 && t < NTRACKS) ? &s->tracks[t] : nullptr;
}

template <class T> T takeRecord()
{
  T ev;
  queueRead(rbToGui, reinterpret_cast<char*>(&ev), sizeof(T));
  return ev;
}

// A buffer of `frames` silent frames, or null when memory is short: the interface must
// not fall over because a recording has grown too long.
AudioBuffer* makeBuffer(uint64_t frames)
{
  try {
    return new AudioBuffer(frames);
  } catch (const std::exception&) { // bad_alloc, or a length no vector can hold
    VESKO_ERROR("No memory for an audio buffer of %llu frames", (unsigned long long)frames);
    return nullptr;
  }
}
} // namespace

namespace
{
// Save buffers asked for and not made yet. A session save asks for all of them at once:
// made in one drain, the whole session's worth of memory would be zeroed in one go and the
// interface would stop drawing and answering for as long. A drain makes at most this much;
// the engine copies into them no faster (512 frames per frame, about 200 MB a second).
std::deque<EventRequestSaveBuffer> saveRequests;
const uint64_t SAVE_BUFFER_FRAMES_PER_DRAIN = 2u << 20; // 16 MB of stereo frames

void answerSaveRequests()
{
  uint64_t made = 0;
  while (!saveRequests.empty() && made < SAVE_BUFFER_FRAMES_PER_DRAIN) {
    const EventRequestSaveBuffer ev = saveRequests.front();
    saveRequests.pop_front();
    // A null answer tells the clip to report its save as failed, so the save completes.
    EventRequestSaveBuffer answer(ev.track, ev.scene, ev.bufferSize, makeBuffer(ev.bufferSize));
    handToEngine(&answer);
    made += ev.bufferSize;
  }
}

// Copies of clips' layers asked for by overdubs, not made yet. A copy of a long loop takes
// a while: one a drain keeps the window and the other answers going meanwhile.
std::deque<EventLooperLayerBuffer> layerRequests;

// A buffer of `frames` frames, the first of them copied from `source` (silence past its
// end), or null when memory is short. Filled from the samples at once: zeroing first would
// touch a long loop's memory twice.
std::vector<float> copyOfChannel(const std::vector<float>& from, int64_t frames)
{
  std::vector<float> to;
  to.reserve((size_t)frames);
  to.assign(from.begin(), from.begin() + std::min<int64_t>(frames, (int64_t)from.size()));
  to.resize((size_t)frames);
  return to;
}

AudioBuffer* copyOfLayer(const AudioBuffer* source, int64_t frames)
{
  if (!source || frames < 0)
    return nullptr;
  try {
    std::vector<float> left = copyOfChannel(source->getLeft(), frames);
    std::vector<float> right = copyOfChannel(source->getRight(), frames);
    auto* copy = new AudioBuffer(0);
    copy->takeSamples(left, right);
    return copy;
  } catch (const std::exception&) {
    VESKO_ERROR("No memory for a copy of a clip's layer (%lld frames): no overdub",
                (long long)frames);
    return nullptr;
  }
}

void answerLayerRequests()
{
  // Quitting: the engine takes no more answers, and a copy sent now would never be freed.
  // The lent layers stay the clips' own.
  if (gui && gui->isQuitting()) {
    layerRequests.clear();
    return;
  }
  if (layerRequests.empty())
    return;
  const EventLooperLayerBuffer ev = layerRequests.front();
  layerRequests.pop_front();
  // A null copy tells the clip to give up its overdub instead of waiting for one.
  EventLooperLayerBuffer answer(ev.track, ev.scene, ev.source, copyOfLayer(ev.source, ev.frames),
                                ev.frames, ev.serial);
  handToEngine(&answer);
}

// ---- One handler per record or family; each takes its own record from the queue. ----

// The engine's own business: its log lines, its sample rate, its quit.
void onPrint()
{
  auto ev = takeRecord<EventGuiPrint>();
  ev.print[sizeof(ev.print) - 1] = '\0';
  log_message(ev.level, " DSP ", "", "", 0, "%s", ev.getMessage());
}

void onSamplerate()
{
  auto ev = takeRecord<EventSamplerate>();
  if (gui) {
    gui->setSamplerate(ev.samplerate);
    gui->checkCaptureRing(0, ev.samplerate);
  }
}

void onQuit()
{
  takeRecord<EventQuit>();
  VESKO_DEBUG("%s", "GUI QUIT");
  if (gui)
    gui->quit();
}

// Memory the engine asks for, and memory it lets go.
void onRecordBufferRequest()
{
  auto ev = takeRecord<EventLooperClipRequestBuffer>();
  // Without an answer the clip records on until its buffer is full, and says so.
  if (AudioBuffer* ab = makeBuffer(ev.numElements)) {
    EventLooperClipRequestBuffer answer(ev.track, ev.scene, 0, ab);
    handToEngine(&answer);
  }
}

void onSaveBufferRequest() { saveRequests.push_back(takeRecord<EventRequestSaveBuffer>()); }

void onLayerBufferRequest() { layerRequests.push_back(takeRecord<EventLooperLayerBuffer>()); }

void onBufferLetGo() { delete takeRecord<EventDeallocateBuffer>().ab; }

void onControllerLetGo()
{
  // The engine has let this controller go: it is ours to destroy.
  auto ev = takeRecord<EventControllerInstance>();
  if (ev.controller) {
    VESKO_NOTE("Deleting controller %s", ev.controller->getName());
    delete ev.controller;
  }
}

void onControllerToWrite()
{
  auto ev = takeRecord<EventControllerInstanceGetToWrite>();
  // The texts came with the request and are ours to free, whatever happens to the write.
  std::unique_ptr<MapTexts> texts(ev.texts);
  static const MapTexts none{"no name", "no author", "no link"};
  if (gui)
    writeControllerFile(*gui->getDiskWriter(), ev.controller, texts ? *texts : none);
}

// Saves: a clip's buffer lent or copied, and the end of a session save.
void onClipSaveBuffer()
{
  auto ev = takeRecord<EventStateSaveBuffer>();
  if (ev.keepBuffer) {
    // A clip's own buffer, lent for the session save: written on the disk worker, then
    // handed back. Never freed here.
    if (!ev.ab)
      return;
    if (gui)
      gui->clipLent(ev.track, ev.scene, ev.ab, ev.frames, ev.beats, ev.saveId);
    else
      EngineRequests::returnLentClip(ev.track, ev.scene, ev.ab);
  } else if (gui) {
    // A copy made for this save alone: written on the disk worker, then destroyed.
    gui->clipCopyArrived(ev.track, ev.scene, ev.ab, ev.savePath, ev.saveId);
  } else {
    delete ev.ab;
    delete ev.savePath;
  }
}

void onSessionSaveFinished()
{
  auto ev = takeRecord<EventStateSaveFinish>();
  if (gui)
    gui->sessionSaveAnswered(ev.clipsNotSaved, ev.id, ev.refused);
}

// A take the performer did not close: the header says what became of it, since the clip
// shows only that it plays, or is empty again.
void onTakeCut()
{
  auto ev = takeRecord<EventLooperTakeCut>();
  char text[200];
  const char* why = ev.reason == EventLooperTakeCut::NO_ROOM
                      ? "cut short: no larger buffer came in time"
                      : "ended by the transport";
  if (ev.bars > 0)
    snprintf(text, sizeof(text), "Track %d, scene %d: take %s; its %d whole bar%s kept", ev.track + 1,
             ev.scene + 1, why, ev.bars, ev.bars == 1 ? " is" : "s are");
  else
    snprintf(text, sizeof(text), "Track %d, scene %d: take %s before its first bar ended; nothing kept",
             ev.track + 1, ev.scene + 1, why);
  VESKO_WARN("%s", text);
  if (gui)
    gui->setStatus(text);
}

// The master strip and the clock, as the engine has them now.
void onMasterVolume()
{
  auto ev = takeRecord<EventMasterVol>();
  if (GuiState* s = stateOf())
    s->master.fader = ev.vol;
}

void onInputVolume()
{
  auto ev = takeRecord<EventMasterInputVol>();
  if (GuiState* s = stateOf())
    s->master.inputVolume = ev.vol;
}

void onInputTo()
{
  auto ev = takeRecord<EventMasterInputTo>();
  GuiState* s = stateOf();
  if (!s)
    return;
  if (ev.place == INPUT_TO_SEND)
    s->master.inputToSend = ev.value;
  else if (ev.place == INPUT_TO_MIX)
    s->master.inputToMix = ev.value;
  else if (ev.place == INPUT_TO_SIDECHAIN_XFADE)
    s->master.inputToXSide = ev.value;
}

void onInputToActive()
{
  auto ev = takeRecord<EventMasterInputToActive>();
  GuiState* s = stateOf();
  if (!s)
    return;
  if (ev.place == INPUT_TO_SEND)
    s->master.inputToSendActive = ev.active;
  else if (ev.place == INPUT_TO_MIX)
    s->master.inputToMixActive = ev.active;
  else if (ev.place == INPUT_TO_SIDECHAIN_KEY)
    s->master.inputToKeyActive = ev.active;
}

void onMasterReturn()
{
  auto ev = takeRecord<EventMasterReturn>();
  if (GuiState* s = stateOf())
    s->master.returnVolume = ev.vol;
}

void onMetronome()
{
  auto ev = takeRecord<EventMetronomeActive>();
  if (GuiState* s = stateOf())
    s->master.metronomeActive = ev.active;
}

void onTransport()
{
  auto ev = takeRecord<EventTransportState>();
  if (GuiState* s = stateOf())
    s->master.rolling = ev.ts != 0;
}

void onTempo()
{
  auto ev = takeRecord<EventTimeBPM>();
  if (GuiState* s = stateOf())
    s->master.bpm = (int)ev.bpm;
  if (gui)
    gui->checkCaptureRing(ev.bpm, gui->samplerate);
}

// What leads the tempo; a MIDI clock lost or back is said in the header too.
void onClockState()
{
  auto ev = takeRecord<EventClockState>();
  if (ev.shown < 0 || ev.shown >= CLOCK_SHOWN_COUNT)
    return;
  GuiState* s = stateOf();
  const int was = s ? s->master.clockShown : -1;
  if (s)
    s->master.clockShown = ev.shown;
  char text[80] = "";
  if (ev.shown == CLOCK_SHOWN_MIDI_LOST)
    snprintf(text, sizeof text, "MIDI clock lost: keeping %.0f BPM", ev.bpm);
  else if (ev.shown == CLOCK_SHOWN_MIDI && was == CLOCK_SHOWN_MIDI_LOST)
    snprintf(text, sizeof text, "MIDI clock back: the tempo follows it again");
  if (!text[0])
    return;
  VESKO_NOTE("%s", text);
  if (gui)
    gui->notify(text);
}

void onTempoRefused()
{
  auto ev = takeRecord<EventTempoRefused>();
  const char* text = ev.source == CLOCK_MIDI ? "Tempo follows the MIDI clock" : "Tempo follows the clock source";
  VESKO_NOTE("%s", text);
  if (gui)
    gui->notify(text);
}

void onBarBeat()
{
  auto ev = takeRecord<EventTimeBarBeat>();
  if (GuiState* s = stateOf()) {
    s->master.bar = ev.bar;
    s->master.beat = ev.beat;
  }
}

// A track's strip, as the engine has it now.
void onTrackVolume()
{
  auto ev = takeRecord<EventTrackVol>();
  if (GuiTrackState* t = track(ev.track))
    t->fader = ev.vol;
}

void onTrackPan()
{
  auto ev = takeRecord<EventTrackPan>();
  if (GuiTrackState* t = track(ev.track))
    t->pan = (ev.pan + 1.f) * 0.5f;
}

void onTrackSend()
{
  auto ev = takeRecord<EventTrackSend>();
  if (GuiTrackState* t = track(ev.track)) {
    if (ev.send == TRACK_SEND_POSTFADER)
      t->send = ev.value;
    else if (ev.send == TRACK_SEND_SIDECHAIN_XFADE)
      t->xside = ev.value;
  }
}

void onTrackSendActive()
{
  auto ev = takeRecord<EventTrackSendActive>();
  if (GuiTrackState* t = track(ev.track)) {
    if (ev.send == TRACK_SEND_POSTFADER)
      t->sendActive = ev.active;
    else if (ev.send == TRACK_SEND_SIDECHAIN_KEY)
      t->keyActive = ev.active;
  }
}

void onTrackJackSend()
{
  auto ev = takeRecord<EventTrackJackSend>();
  if (GuiTrackState* t = track(ev.track))
    t->jackSend = ev.value;
}

void onTrackJackSendActive()
{
  auto ev = takeRecord<EventTrackJackSendActivate>();
  if (GuiTrackState* t = track(ev.track))
    t->jackSendActive = ev.active;
}

void onTrackRecordArm()
{
  auto ev = takeRecord<EventTrackRecordArm>();
  if (GuiTrackState* t = track(ev.track))
    t->recordArm = ev.recordArm != 0.f;
}

// Set by a handler whose record repeated what the window already shows: strips at rest
// repeat their level thirty times a second, and a drain that brought only such records
// needs no refresh of the window.
bool recordRepeated = false;

void setLevel(float& left, float& right, const EventTrackSignalLevel& ev)
{
  recordRepeated = left == ev.left && right == ev.right;
  left = ev.left;
  right = ev.right;
}

// Meters: a strip's level (-1 the master's output, -2 the input) and a clip's progress.
void onSignalLevel()
{
  auto ev = takeRecord<EventTrackSignalLevel>();
  GuiState* s = stateOf();
  if (!s)
    return;
  if (ev.track == -1)
    setLevel(s->master.levelLeft, s->master.levelRight, ev);
  else if (ev.track == -2)
    setLevel(s->master.inputLevelLeft, s->master.inputLevelRight, ev);
  else if (GuiTrackState* t = track(ev.track))
    setLevel(t->levelLeft, t->levelRight, ev);
}

void onProgress()
{
  auto ev = takeRecord<EventLooperProgress>();
  if (GuiTrackState* t = track(ev.track))
    t->progress = ev.progress;
}

// The grid: a clip's state, the scene launched, the selection.
void onClipState()
{
  auto ev = takeRecord<EventGridState>();
  GuiTrackState* t = track(ev.track);
  if (!t || ev.scene < 0 || ev.scene >= NSCENES)
    return;
  const int was = t->clipStates[ev.scene];
  const bool heldAudio = was != STATE_EMPTY && was != STATE_RECORD_QUEUED;
  if (ev.state == STATE_EMPTY && t->resetPending[ev.scene])
    t->resetPending[ev.scene] = false; // the reset asked for: nothing the save kept is lost
  else if ((ev.state == STATE_RECORDING) != (was == STATE_RECORDING) ||
           (ev.state == STATE_EMPTY && heldAudio))
    stateOf()->changes++; // a take began or ended (the rest of it is new since any save), or a clear
  else if (heldAudio && was != STATE_RECORDING && ev.state != STATE_EMPTY &&
           ev.beats != t->clipBeats[ev.scene])
    stateOf()->changes++; // a new length for a loop: the session keeps it
  t->clipStates[ev.scene] = ev.state;
  t->clipBeats[ev.scene] = ev.beats;
  if (ev.state != 0)
    t->nameLoading[ev.scene] = false;
  else if (!t->nameLoading[ev.scene])
    t->clipNames[ev.scene].clear();
  t->recording = ev.state == 5;
}

// How many layers a clip can take back and bring back: its menu shows it. A layer added,
// undone or redone changes the audio a session save keeps; an old layer let go does not.
void onLayers()
{
  auto ev = takeRecord<EventLooperLayers>();
  GuiTrackState* t = track(ev.track);
  if (!t || ev.scene < 0 || ev.scene >= NSCENES)
    return;
  recordRepeated = !ev.changed && t->clipUndo[ev.scene] == ev.undo && t->clipRedo[ev.scene] == ev.redo;
  if (ev.changed)
    stateOf()->changes++;
  t->clipUndo[ev.scene] = ev.undo;
  t->clipRedo[ev.scene] = ev.redo;
}

// The record length, whoever set it (the window, a controller, a session load); a setting
// like the metronome, so no unsaved change.
void onRecordBars()
{
  auto ev = takeRecord<EventGridRecordBars>();
  if (GuiState* s = stateOf())
    s->master.recordBars = ev.bars;
}

// How many bars a capture takes, whoever set it.
void onCaptureBars()
{
  auto ev = takeRecord<EventGridCaptureBars>();
  if (GuiState* s = stateOf())
    s->master.captureBars = ev.bars;
}

// The round trip in use, for the setup window.
void onLatency()
{
  auto ev = takeRecord<EventLatency>();
  if (GuiState* s = stateOf())
    s->master.latency = {ev.capture, ev.playback, ev.correction, ev.lead};
}

// A capture-ring block the engine let go.
void onCaptureRingBack()
{
  auto ev = takeRecord<EventCaptureRing>();
  CaptureBlock::release(ev.block);
}

// The engine follows the Link session, or no longer does: the lamp.
void onLinkJoined()
{
  auto ev = takeRecord<EventLinkJoined>();
  if (GuiState* s = stateOf())
    s->master.linkJoined = ev.on != 0;
}

void onLatencyMeasured()
{
  auto ev = takeRecord<EventLatencyMeasure>();
  if (gui)
    gui->latencyMeasured(ev.roundTrip, ev.jackFrames, ev.result);
}

void onSceneLaunched()
{
  auto ev = takeRecord<EventGridLaunchScene>();
  GuiState* s = stateOf();
  // -1: nothing plays, every scene lamp dark.
  if (s && ev.scene >= -1 && ev.scene < NSCENES)
    s->master.launchedScene = ev.scene;
}

void onSelection()
{
  auto ev = takeRecord<EventGridSelectNewChosen>();
  if (GuiState* s = stateOf()) {
    s->selectedTrack = ev.track;
    s->selectedScene = ev.scene;
  }
}

// Learning: on or off, the target named, a binding made.
OptionsWindow* optionsWindow() { return gui ? gui->getOptionsWindow() : nullptr; }

void onLearning()
{
  auto ev = takeRecord<EventControllerBindingEnable>();
  OptionsWindow* options = optionsWindow();
  if (!options)
    return;
  ControllerUI* page = options->getPage(ev.controllerID);
  if (!page)
    VESKO_WARN("ControllerUI %i doesn't exist in the UI", ev.controllerID);
  if (!ev.enable) {
    // Learning is one switch for all controllers: once it is off, no page may show it on.
    for (ControllerUI* p : options->getPages())
      p->setBindEnable(false);
  } else if (page) {
    page->setBindEnable(true);
  }
}

void onLearnTarget()
{
  auto ev = takeRecord<EventControllerBindingTarget>();
  if (OptionsWindow* options = optionsWindow()) {
    ev.target[sizeof(ev.target) - 1] = '\0';
    // Said as the binding's row will say it, with its track and scene.
    Binding learnt{Binding::Unnumbered{}};
    learnt.action = ev.action;
    learnt.track = ev.track;
    learnt.scene = ev.scene;
    learnt.send = ev.send;
    learnt.active = ev.active;
    const std::string text = ControllerUI::describe(learnt);
    options->setTarget(text.empty() ? ev.target : text);
  }
}

void onBindingMade()
{
  // The binding stays the controller's; the page copies what it shows at once.
  auto ev = takeRecord<EventControllerBindingMade>();
  OptionsWindow* options = optionsWindow();
  if (!options)
    return;
  if (ControllerUI* page = options->getPage(ev.controllerID))
    page->addBinding(ev.binding);
  else
    VESKO_WARN("ControllerUI %i doesn't exist in the UI", ev.controllerID);
}

using Handler = void (*)();

struct Route
{
  EventType type;
  Handler apply;
};

const Route routes[] = {
  {EVENT_GUI_PRINT, onPrint},
  {EVENT_SAMPLERATE, onSamplerate},
  {EVENT_QUIT, onQuit},
  {EVENT_LOOPER_CLIP_REQUEST_BUFFER, onRecordBufferRequest},
  {EVENT_REQUEST_SAVE_BUFFER, onSaveBufferRequest},
  {EVENT_LOOPER_LAYER_BUFFER, onLayerBufferRequest},
  {EVENT_DEALLOCATE_BUFFER, onBufferLetGo},
  {EVENT_CONTROLLER_INSTANCE, onControllerLetGo},
  {EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE, onControllerToWrite},
  {EVENT_STATE_SAVE_BUFFER, onClipSaveBuffer},
  {EVENT_STATE_SAVE_FINISH, onSessionSaveFinished},
  {EVENT_LOOPER_TAKE_CUT, onTakeCut},
  {EVENT_MASTER_VOL, onMasterVolume},
  {EVENT_MASTER_INPUT_VOL, onInputVolume},
  {EVENT_MASTER_INPUT_TO, onInputTo},
  {EVENT_MASTER_INPUT_TO_ACTIVE, onInputToActive},
  {EVENT_MASTER_RETURN, onMasterReturn},
  {EVENT_METRONOME_ACTIVE, onMetronome},
  {EVENT_TRANSPORT, onTransport},
  {EVENT_TIME_BPM, onTempo},
  {EVENT_TIME_BAR_BEAT, onBarBeat},
  {EVENT_CLOCK_STATE, onClockState},
  {EVENT_TEMPO_REFUSED, onTempoRefused},
  {EVENT_TRACK_VOLUME, onTrackVolume},
  {EVENT_TRACK_PAN, onTrackPan},
  {EVENT_TRACK_SEND, onTrackSend},
  {EVENT_TRACK_SEND_ACTIVE, onTrackSendActive},
  {EVENT_TRACK_JACKSEND, onTrackJackSend},
  {EVENT_TRACK_JACKSEND_ACTIVATE, onTrackJackSendActive},
  {EVENT_TRACK_RECORD_ARM, onTrackRecordArm},
  {EVENT_TRACK_SIGNAL_LEVEL, onSignalLevel},
  {EVENT_LOOPER_PROGRESS, onProgress},
  {EVENT_GRID_STATE, onClipState},
  {EVENT_GRID_LAUNCH_SCENE, onSceneLaunched},
  {EVENT_GRID_SELECT_NEW_CHOSEN, onSelection},
  {EVENT_GRID_RECORD_BARS, onRecordBars},
  {EVENT_LOOPER_LAYERS, onLayers},
  {EVENT_GRID_CAPTURE_BARS, onCaptureBars},
  {EVENT_LATENCY, onLatency},
  {EVENT_CAPTURE_RING, onCaptureRingBack},
  {EVENT_LATENCY_MEASURE, onLatencyMeasured},
  {EVENT_LINK_JOINED, onLinkJoined},
  {EVENT_CONTROLLER_BINDING_ENABLE, onLearning},
  {EVENT_CONTROLLER_BINDING_TARGET, onLearnTarget},
  {EVENT_CONTROLLER_BINDING_MADE, onBindingMade},
};

// The handler of a record type, null for a type the interface does not take.
Handler handlerOf(int type)
{
  static const std::array<Handler, EVENT_TYPE_FINAL> table = [] {
    std::array<Handler, EVENT_TYPE_FINAL> t{};
    for (const Route& r : routes)
      t[r.type] = r.apply;
    return t;
  }();
  return type >= 0 && type < EVENT_TYPE_FINAL ? table[type] : nullptr;
}

// Returns how many records it applied that changed what the window shows.
int drainGuiQueue()
{
  ON_INTERFACE_THREAD();
  for (unsigned dropped = takeGuiDropCount(); dropped > 0; dropped--)
    printf("->GUI ringbuffer full!\n");
  if (unsigned lost = takeLostHandOvers())
    VESKO_ERROR("->GUI ringbuffer full for long: %u hand-overs lost", lost);
  // What found no room toward the engine last time goes before any new answer.
  if (rbToDsp)
    sendPendingToEngine();

  int applied = 0;
  while (queueReadSpace(rbToGui) >= sizeof(EventBase)) {
    queuePeek(rbToGui, static_cast<char*>(processGuiMem), sizeof(EventBase));
    const EventBase* header = static_cast<const EventBase*>(processGuiMem);
    if (header->size() > queueReadSpace(rbToGui))
      break;
    Handler apply = handlerOf(header->type());
    if (!apply) {
      printf("GUI: Unkown message!! Will clog ringbuffer\n");
      break;
    }
    recordRepeated = false;
    apply();
    if (!recordRepeated)
      applied++;
  }
  return applied;
}
} // namespace

void handleGuiEvents()
{
  ON_INTERFACE_THREAD();
  if (!rbToGui)
    return;
  const int applied = drainGuiQueue();
  // Before the saves: an overdub waits at its bar line for its copy.
  answerLayerRequests();
  answerSaveRequests();
  // One refresh of the window for everything this drain brought; nothing to compare when
  // it brought nothing.
  if (gui)
    gui->refreshState(applied > 0);
}
