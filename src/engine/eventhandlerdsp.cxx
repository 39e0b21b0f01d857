// Engine side of the event bus: runs on the JACK process thread only, once per period,
// as the single reader of rbToDsp. Every record is read into a stack object; nothing here
// allocates. One small handler per record (or family of records), found in a table by the
// record's type.

#include <cstdio>

#include "audiobuffer.hxx"
#include "capturering.hxx"
#include "clockin.hxx"
#include "clockout.hxx"
#include "clocksource.hxx"
#include "genericmidi.hxx"
#include "controllerupdater.hxx"
#include "engineparts.hxx"
#include "event.hxx"
#include "eventhandlerdsp.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "latency.hxx"
#include "latencyprobe.hxx"
#include "layermemory.hxx"
#include "learnrecord.hxx"
#include "linksync.hxx"
#include "logger.hxx"
#include "logic.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "masterstrip.hxx"
#include "metronome.hxx"
#include "statemanager.hxx"
#include "threadcheck.hxx"
#include "timemanager.hxx"

namespace
{
template <class T> T takeRecord()
{
  T ev;
  queueRead(rbToDsp, reinterpret_cast<char*>(&ev), sizeof(T));
  return ev;
}

// The clip a record from the interface names, or null when it names none.
LooperClip* clipOf(EngineParts& engine, int track, int scene)
{
  Looper* looper = engine.looper(track);
  return looper ? looper->getClip(scene) : nullptr;
}

// A buffer meant for a clip that does not exist goes back to the interface.
void handBack(AudioBuffer* ab)
{
  if (!ab)
    return;
  EventDeallocateBuffer back(ab);
  handOverToGuiRT(&back);
}

using Learn = LearnRecord::Note;

// What a handler tells the drain: go on with the next record, or stop for this period.
enum class Drain { GoOn, Stop };

// A record the interface and a MIDI binding carry out alike: noted for learning, then
// applied by the one shared action.
Drain act(EngineParts& engine, const Learn& learnt, const Logic::Action& action)
{
  engine.learn->note(learnt);
  engine.logic->act(action);
  return Drain::GoOn;
}

// ---- The master strip ----

Drain masterVolume(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMasterVol>();
  engine.master->masterVolume(ev.vol);
  return Drain::GoOn;
}

Drain masterInputVolume(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMasterInputVol>();
  return act(engine, {}, {EVENT_MASTER_INPUT_VOL, -2, -1, 0, false, ev.vol});
}

Drain masterInputTo(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMasterInputTo>();
  return act(engine, Learn().withSend(ev.place),
             {EVENT_MASTER_INPUT_TO, -2, -1, ev.place, false, ev.value});
}

Drain masterInputToActive(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMasterInputToActive>();
  return act(engine, Learn().withSend(ev.place).withActive(ev.active),
             {EVENT_MASTER_INPUT_TO_ACTIVE, -2, -1, ev.place, ev.active, 0.f});
}

Drain masterReturn(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMasterReturn>();
  if (ev.ret == 1)
    engine.master->returnVolume(ev.vol);
  return Drain::GoOn;
}

// ---- Saves, resets, time, the metronome ----

Drain stateSave(EngineParts& engine, uint32_t)
{
  EventStateSave ev;
  queuePeek(rbToDsp, reinterpret_cast<char*>(&ev), sizeof(ev));
  StateManager* states = engine.states;
  // A save asked for while another runs is refused, and the refusal answered at once.
  if (states->saving() && !keepRoomForAnswerRT())
    return Drain::Stop;
  queueReadAdvance(rbToDsp, sizeof(ev));
  states->save(ev.id);
  return Drain::GoOn;
}

Drain stateReset(EngineParts& engine, uint32_t)
{
  takeRecord<EventStateReset>();
  engine.states->reset();
  return Drain::GoOn;
}

Drain metronomeVolume(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMetronomeVolume>();
  dspDebug("EventDSP: MetroVol %f", ev.vol);
  engine.metronome->setVolume(ev.vol);
  return Drain::GoOn;
}

Drain metronomeActive(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventMetronomeActive>();
  return act(engine, {}, {EVENT_METRONOME_ACTIVE, -2, -1, -1, ev.active, 0.f});
}

Drain transport(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTransportState>();
  engine.time->setTransportState(ev.ts);
  return Drain::GoOn;
}

Drain timeBpm(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTimeBPM>();
  engine.time->setBpm(ev.bpm);
  return Drain::GoOn;
}

Drain clockSetup(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventClockSetup>();
  int source = ev.source;
  if (source < 0 || source >= CLOCK_SOURCE_COUNT) {
    dspWarn("Clock source %d unknown: internal", source);
    source = CLOCK_INTERNAL;
  }
  engine.time->setTempoSource(source);
  if (engine.clockIn)
    engine.clockIn->follow(source == CLOCK_MIDI);
  if (engine.clockOut)
    engine.clockOut->setEnabled(ev.clockOut);
  const int shown = source == CLOCK_MIDI ? CLOCK_SHOWN_MIDI : source == CLOCK_LINK ? CLOCK_SHOWN_LINK : CLOCK_SHOWN_INTERNAL;
  EventClockState told(shown, (float)(engine.time->getSampleRate() * 60.0 / engine.time->getFpb()));
  writeToGuiRingbuffer(&told);
  return Drain::GoOn;
}

Drain tempoTap(EngineParts& engine, uint32_t)
{
  takeRecord<EventTimeTempoTap>();
  return act(engine, {}, {EVENT_TIME_TEMPO_TAP, -2, -1, -1, false, 0.f});
}

Drain quit(EngineParts&, uint32_t)
{
  takeRecord<EventQuit>();
  // Closing the client from inside its own process callback would deadlock: ask the
  // interface thread to run the shutdown instead.
  EventQuit quit;
  handOverToGuiRT(&quit);
  return Drain::Stop;
}

// ---- Clip buffers ----

Drain stateSaveBuffer(EngineParts& engine, uint32_t)
{
  EventStateSaveBuffer ev;
  queuePeek(rbToDsp, reinterpret_cast<char*>(&ev), sizeof(ev));
  LooperClip* clip = clipOf(engine, ev.track, ev.scene);
  // A clip to save alone is answered, saved or not; the interface waits for that answer.
  if (!ev.ab && (clip || ev.savePath) && !keepRoomForAnswerRT())
    return Drain::Stop; // no room sure for the answer yet: taken in a later period
  queueReadAdvance(rbToDsp, sizeof(ev));
  if (ev.ab) {
    // A buffer lent for a session save, written and handed back.
    if (clip)
      clip->lentBufferBack(ev.ab);
    return Drain::GoOn;
  }
  // One clip saved to a file of the user's choice: a copy of what it holds now.
  dspDebug("jack got save buffer in %d, %d", ev.track, ev.scene);
  if (clip)
    clip->saveAlone(ev.savePath, ev.saveId);
  else if (ev.savePath)
    answerToGuiRT(&ev); // answered unsaved: the path goes back to be freed
  return Drain::GoOn;
}

Drain requestSaveBuffer(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventRequestSaveBuffer>();
  if (LooperClip* clip = clipOf(engine, ev.track, ev.scene))
    clip->receiveSaveBuffer(ev.ab);
  else
    handBack(ev.ab);
  return Drain::GoOn;
}

Drain recordBuffer(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLooperClipRequestBuffer>();
  if (Looper* looper = engine.looper(ev.track))
    looper->receiveRecordBuffer(ev.scene, ev.ab);
  else
    handBack(ev.ab);
  return Drain::GoOn;
}

Drain looperLoad(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLooperLoad>();
  engine.grid->loadClip(ev.track, ev.clip, ev.audioBuffer);
  return Drain::GoOn;
}

Drain loopLength(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLooperLoopLength>();
  engine.logic->looperClipLenght(ev.track, ev.scene, ev.beats);
  return Drain::GoOn;
}

Drain useAsTempo(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLooperUseAsTempo>();
  engine.logic->looperUseAsTempo(ev.track, ev.scene);
  return Drain::GoOn;
}

// ---- The grid ----

Drain gridEvent(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridEvent>();
  return act(engine, Learn().withTrack(ev.track).withScene(ev.scene),
             {EVENT_GRID_EVENT, ev.track, ev.scene, -1, ev.pressed, 0.f});
}

Drain gridState(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridState>();
  if (ev.state == STATE_EMPTY)
    engine.grid->clearClip(ev.track, ev.scene);
  return Drain::GoOn;
}

Drain launchScene(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridLaunchScene>();
  return act(engine, Learn().withScene(ev.scene),
             {EVENT_GRID_LAUNCH_SCENE, -2, ev.scene, -1, false, 0.f});
}

Drain selectClipEnable(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridSelectClipEnable>();
  return act(engine, {}, {EVENT_GRID_SELECT_CLIP_ENABLE, -2, -1, -1, ev.enable, 0.f});
}

Drain selectClipEvent(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridSelectClipEvent>();
  return act(engine, {}, {EVENT_GRID_SELECT_CLIP_EVENT, -2, -1, -1, ev.pressed, 0.f});
}

Drain selectNewChosen(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridSelectNewChosen>();
  engine.grid->setSpecialClip(ev.track, ev.scene);
  return Drain::GoOn;
}

// ---- Layers and fixed-length takes ----

// Overdub, undo, redo and capture: a press on one clip, which a binding learnt from it
// acts on too.
template <class Gesture, int TYPE> Drain gridClipGesture(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<Gesture>();
  return act(engine, Learn().withTrack(ev.track).withScene(ev.scene),
             {TYPE, ev.track, ev.scene, -1, true, 0.f});
}

// A binding learnt from it keeps the length as its switch value.
Drain gridRecordBars(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridRecordBars>();
  return act(engine, Learn().withActive(ev.bars),
             {EVENT_GRID_RECORD_BARS, -2, -1, -1, false, (float)ev.bars});
}

// The budget the clips' undo layers keep to, all together.
Drain undoMemory(EngineParts& p, uint32_t)
{
  auto ev = takeRecord<EventUndoMemory>();
  if (p.layers)
    p.layers->setLimitRT(ev.bytes);
  return Drain::GoOn;
}

// A copy of a clip's layer for its overdub, made by the interface.
Drain layerBuffer(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLooperLayerBuffer>();
  if (LooperClip* clip = clipOf(engine, ev.track, ev.scene))
    clip->receiveLayerBuffer(ev.source, ev.made, ev.serial);
  else
    handBack(ev.made);
  return Drain::GoOn;
}

// ---- Capture and latency ----

Drain gridCaptureBars(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventGridCaptureBars>();
  engine.grid->setCaptureBars(ev.bars);
  return Drain::GoOn;
}

// The user's correction and late-press window; the figure in use is told when it changed.
Drain latencySettings(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLatencySettings>();
  LatencyState* l = engine.latency;
  if (!l)
    return Drain::GoOn;
  l->lateMs = ev.latePressMs < 0 ? 0 : ev.latePressMs;
  const bool corrected = l->correction != ev.correction;
  l->correction = ev.correction;
  const bool moved = l->update(engine.samplerate ? *engine.samplerate : 0);
  if (corrected || moved)
    engine.controllers->latency(l->capture, l->playback, l->correction, l->lead);
  return Drain::GoOn;
}

// The ring takes the new block (null: off); the blocks it no longer needs go back to be
// freed.
Drain captureRing(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventCaptureRing>();
  if (!engine.ring) {
    if (ev.block) {
      EventCaptureRing answer(ev.block);
      handOverToGuiRT(&answer);
    }
    return Drain::GoOn;
  }
  engine.ring->adoptRT(ev.block);
  while (CaptureBlock* back = engine.ring->takeBackRT()) {
    EventCaptureRing answer(back);
    handOverToGuiRT(&answer);
  }
  return Drain::GoOn;
}

// Joins or leaves the Link session the interface made; the answer lights the lamp.
Drain linkJoin(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventLinkJoin>();
  if (engine.link)
    engine.link->joinRT(ev.link, ev.on != 0 && ev.link);
  EventLinkJoined answer(engine.link && engine.link->joined());
  handOverToGuiRT(&answer);
  return Drain::GoOn;
}

// The probe answers when its measurement ends; a request it cannot take (one under way,
// or no probe) is answered at once rather than left waiting.
Drain latencyMeasure(EngineParts& engine, uint32_t)
{
  takeRecord<EventLatencyMeasure>();
  const LatencyState* l = engine.latency;
  const int rate = engine.samplerate ? *engine.samplerate : 0;
  if (engine.probe && engine.probe->startRT(rate))
    return Drain::GoOn; // the probe answers when it ends
  const bool busy = engine.probe && engine.probe->running();
  EventLatencyMeasure answer(0, l ? l->capture + l->playback : 0, busy ? MEASURE_BUSY : MEASURE_UNAVAILABLE);
  handOverToGuiRT(&answer);
  return Drain::GoOn;
}

// ---- Track strips ----

Drain trackJackSend(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackJackSend>();
  return act(engine, Learn().withTrack(ev.track),
             {EVENT_TRACK_JACKSEND, ev.track, -1, -1, false, ev.value});
}

Drain trackJackSendActivate(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackJackSendActivate>();
  return act(engine, Learn().withTrack(ev.track).withActive(ev.active),
             {EVENT_TRACK_JACKSEND_ACTIVATE, ev.track, -1, -1, ev.active, 0.f});
}

Drain trackSend(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackSend>();
  return act(engine, Learn().withTrack(ev.track).withSend(ev.send),
             {EVENT_TRACK_SEND, ev.track, -1, ev.send, false, ev.value});
}

Drain trackSendActive(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackSendActive>();
  return act(engine, Learn().withTrack(ev.track).withSend(ev.send).withActive(ev.active),
             {EVENT_TRACK_SEND_ACTIVE, ev.track, -1, ev.send, ev.active, 0.f});
}

Drain trackVolume(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackVol>();
  return act(engine, Learn().withTrack(ev.track),
             {EVENT_TRACK_VOLUME, ev.track, -1, -1, false, ev.vol});
}

Drain trackPan(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackPan>();
  engine.logic->trackPan(ev.track, ev.pan);
  return Drain::GoOn;
}

Drain trackRecordArm(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventTrackRecordArm>();
  return act(engine, Learn().withTrack(ev.track).withActive((int)ev.recordArm),
             {EVENT_TRACK_RECORD_ARM, ev.track, -1, -1, ev.recordArm != 0.f, 0.f});
}

// ---- Controllers and learning ----

Drain bindingEnable(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventControllerBindingEnable>();
  engine.learn->enable(ev.enable);
  return Drain::GoOn;
}

Drain controllerInstance(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventControllerInstance>();
  engine.controllers->registerController(ev.controller);
  return Drain::GoOn;
}

Drain controllerRemove(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventControllerInstanceRemove>();
  engine.controllers->removeController(ev.ID);
  return Drain::GoOn;
}

Drain controllerGetToWrite(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventControllerInstanceGetToWrite>();
  Controller* c = engine.controllers->getController(ev.ID);
  dspDebug("controller instance get to write id %d", ev.ID);
  EventControllerInstanceGetToWrite answer(ev.ID, c, ev.texts);
  handOverToGuiRT(&answer);
  return Drain::GoOn;
}

Drain bindingRemove(EngineParts& engine, uint32_t)
{
  auto ev = takeRecord<EventControllerBindingRemove>();
  Controller* c = engine.controllers->getController(ev.controllerID);
  if (GenericMIDI* g = dynamic_cast<GenericMIDI*>(c))
    g->removeBinding(ev.bindingID);
  return Drain::GoOn;
}

// The engine has no reverb, and a looper state record carries nothing: read, dropped.
Drain skip(EngineParts&, uint32_t size)
{
  queueReadAdvance(rbToDsp, size);
  return Drain::GoOn;
}

using Handler = Drain (*)(EngineParts&, uint32_t size);

struct HandlerTable {
  Handler at[EVENT_TYPE_FINAL] = {};
  HandlerTable()
  {
    at[EVENT_MASTER_VOL] = masterVolume;
    at[EVENT_MASTER_INPUT_VOL] = masterInputVolume;
    at[EVENT_MASTER_INPUT_TO] = masterInputTo;
    at[EVENT_MASTER_INPUT_TO_ACTIVE] = masterInputToActive;
    at[EVENT_MASTER_RETURN] = masterReturn;
    at[EVENT_STATE_SAVE] = stateSave;
    at[EVENT_STATE_RESET] = stateReset;
    at[EVENT_METRONOME_VOLUME] = metronomeVolume;
    at[EVENT_METRONOME_ACTIVE] = metronomeActive;
    at[EVENT_TRANSPORT] = transport;
    at[EVENT_TIME_BPM] = timeBpm;
    at[EVENT_TIME_TEMPO_TAP] = tempoTap;
    at[EVENT_QUIT] = quit;
    at[EVENT_STATE_SAVE_BUFFER] = stateSaveBuffer;
    at[EVENT_REQUEST_SAVE_BUFFER] = requestSaveBuffer;
    at[EVENT_LOOPER_CLIP_REQUEST_BUFFER] = recordBuffer;
    at[EVENT_LOOPER_LOAD] = looperLoad;
    at[EVENT_LOOPER_LOOP_LENGTH] = loopLength;
    at[EVENT_LOOPER_USE_AS_TEMPO] = useAsTempo;
    at[EVENT_GRID_EVENT] = gridEvent;
    at[EVENT_GRID_STATE] = gridState;
    at[EVENT_GRID_LAUNCH_SCENE] = launchScene;
    at[EVENT_GRID_SELECT_CLIP_ENABLE] = selectClipEnable;
    at[EVENT_GRID_SELECT_CLIP_EVENT] = selectClipEvent;
    at[EVENT_GRID_SELECT_NEW_CHOSEN] = selectNewChosen;
    at[EVENT_GRID_OVERDUB] = gridClipGesture<EventGridOverdub, EVENT_GRID_OVERDUB>;
    at[EVENT_GRID_UNDO] = gridClipGesture<EventGridUndo, EVENT_GRID_UNDO>;
    at[EVENT_GRID_REDO] = gridClipGesture<EventGridRedo, EVENT_GRID_REDO>;
    at[EVENT_GRID_RECORD_BARS] = gridRecordBars;
    at[EVENT_UNDO_MEMORY] = undoMemory;
    at[EVENT_LOOPER_LAYER_BUFFER] = layerBuffer;
    at[EVENT_GRID_CAPTURE] = gridClipGesture<EventGridCapture, EVENT_GRID_CAPTURE>;
    at[EVENT_GRID_CAPTURE_BARS] = gridCaptureBars;
    at[EVENT_LATENCY_SETTINGS] = latencySettings;
    at[EVENT_CAPTURE_RING] = captureRing;
    at[EVENT_LATENCY_MEASURE] = latencyMeasure;
    at[EVENT_CLOCK_SETUP] = clockSetup;
    at[EVENT_LINK_JOIN] = linkJoin;
    at[EVENT_TRACK_JACKSEND] = trackJackSend;
    at[EVENT_TRACK_JACKSEND_ACTIVATE] = trackJackSendActivate;
    at[EVENT_TRACK_SEND] = trackSend;
    at[EVENT_TRACK_SEND_ACTIVE] = trackSendActive;
    at[EVENT_TRACK_VOLUME] = trackVolume;
    at[EVENT_TRACK_PAN] = trackPan;
    at[EVENT_TRACK_RECORD_ARM] = trackRecordArm;
    at[EVENT_CONTROLLER_BINDING_ENABLE] = bindingEnable;
    at[EVENT_CONTROLLER_INSTANCE] = controllerInstance;
    at[EVENT_CONTROLLER_INSTANCE_REMOVE] = controllerRemove;
    at[EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE] = controllerGetToWrite;
    at[EVENT_CONTROLLER_BINDING_REMOVE] = bindingRemove;
    at[EVENT_FX_REVERB] = skip;
    at[EVENT_LOOPER_STATE] = skip;
  }
};

// Built before main runs: the JACK thread only reads it.
const HandlerTable handlers;
} // namespace

void handleDspEvents(EngineParts& engine)
{
  ON_ENGINE_THREAD();
  if (!rbToDsp)
    return;
  // Hand-overs that found no room last period go first, ahead of anything new.
  retryHandOversToGuiRT();

  while (queueReadSpace(rbToDsp) >= sizeof(EventBase)) {
    queuePeek(rbToDsp, static_cast<char*>(processDspMem), sizeof(EventBase));
    const EventBase* header = static_cast<const EventBase*>(processDspMem);
    const uint32_t size = header->size();
    if (size > queueReadSpace(rbToDsp))
      return; // the rest of the record arrives before the next drain

    const int type = header->type();
    // Only a named record is a gesture that can be learnt; the interface's own business
    // (a buffer answer arriving late, say) must not replace the target.
    const char* learnt = nullptr;
    if (engine.learn->enabled()) {
      if (const char* name = header->name()) {
        engine.learn->note(Learn().withType(type));
        learnt = name;
      }
    }

    const Handler handler = type >= 0 && type < EVENT_TYPE_FINAL ? handlers.at[type] : nullptr;
    if (!handler) {
      // The record stays and every later drain stops at it; say so once, not each period.
      if (!engine.clogReported)
        dspWarn("DSP: Unkown message!! Will clog ringbuffer");
      engine.clogReported = true;
      return;
    }
    const Drain next = handler(engine, size);
    // Told after the handler noted its track, scene and switch, so the window can say
    // which track a learnt binding will act on.
    if (learnt) {
      EventControllerBindingTarget target(learnt);
      target.action = (signed char)engine.learn->type();
      target.track = (signed char)engine.learn->track();
      target.scene = (signed char)engine.learn->scene();
      target.send = (signed char)engine.learn->send();
      target.active = (signed char)engine.learn->active();
      writeToGuiRingbuffer(&target);
    }
    if (next == Drain::Stop)
      return;
  }
}
