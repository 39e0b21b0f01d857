#include "enginerequests.hxx"

#include "genericmidi.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "logger.hxx"
#include "midiports.hxx"
#include "threadcheck.hxx"

namespace
{
// A gesture: the next one replaces it, so a full queue drops it.
void ask(EventBase&& e)
{
  ON_INTERFACE_THREAD();
  writeToDspRingbuffer(&e);
}

// A hand-over or a request the engine answers: it waits for room, never lost.
void handOver(EventBase&& e)
{
  ON_INTERFACE_THREAD();
  handToEngine(&e);
}
} // namespace

void EngineRequests::pressClip(int track, int scene) { ask(EventGridEvent(track, scene, true)); }
void EngineRequests::clearClip(int track, int scene) { ask(EventGridState(track, scene, 0)); }
void EngineRequests::launchScene(int scene) { ask(EventGridLaunchScene(scene)); }
void EngineRequests::selectClip(int track, int scene) { ask(EventGridSelectNewChosen(track, scene)); }
void EngineRequests::useAsTempo(int track, int scene) { ask(EventLooperUseAsTempo(track, scene)); }
void EngineRequests::setLoopLength(int track, int scene, int beats)
{
  ask(EventLooperLoopLength(track, scene, beats));
}
void EngineRequests::overdubClip(int track, int scene) { ask(EventGridOverdub(track, scene)); }
void EngineRequests::undoClip(int track, int scene) { ask(EventGridUndo(track, scene)); }
void EngineRequests::redoClip(int track, int scene) { ask(EventGridRedo(track, scene)); }
void EngineRequests::recordBars(int bars) { ask(EventGridRecordBars(bars)); }
// Said once at start: a lost one would leave the engine on its default.
void EngineRequests::undoMemory(int64_t bytes) { handOver(EventUndoMemory(bytes)); }
void EngineRequests::captureClip(int track, int scene) { ask(EventGridCapture(track, scene)); }
void EngineRequests::captureBars(int bars) { ask(EventGridCaptureBars(bars)); }
// Said at start and when changed: a lost one would leave the engine on another figure.
void EngineRequests::latencySettings(int correctionFrames, int latePressMs)
{
  handOver(EventLatencySettings(correctionFrames, latePressMs));
}
// Memory and a request that is answered: never lost.
void EngineRequests::captureRing(CaptureBlock* block) { handOver(EventCaptureRing(block)); }
void EngineRequests::measureLatency() { handOver(EventLatencyMeasure()); }
void EngineRequests::linkJoin(ableton::Link* link, bool on) { handOver(EventLinkJoin(link, on)); }

// Sends: 0 the post-fader send, 1 the side-chain key, 2 the side-chain crossfade.
void EngineRequests::trackVolume(int track, float v) { ask(EventTrackVol(track, v)); }
void EngineRequests::trackPan(int track, float pan) { ask(EventTrackPan(track, pan)); }
void EngineRequests::trackSend(int track, float v) { ask(EventTrackSend(track, TRACK_SEND_POSTFADER, v)); }
void EngineRequests::trackCrossfade(int track, float v) { ask(EventTrackSend(track, TRACK_SEND_SIDECHAIN_XFADE, v)); }
void EngineRequests::trackSendActive(int track, bool on) { ask(EventTrackSendActive(track, TRACK_SEND_POSTFADER, on)); }
void EngineRequests::trackKeyActive(int track, bool on) { ask(EventTrackSendActive(track, TRACK_SEND_SIDECHAIN_KEY, on)); }
void EngineRequests::trackJackSend(int track, float v) { ask(EventTrackJackSend(track, v)); }
void EngineRequests::trackJackSendActive(int track, bool on)
{
  ask(EventTrackJackSendActivate(track, on));
}
void EngineRequests::trackRecordArm(int track, bool armed)
{
  ask(EventTrackRecordArm(track, armed ? 1.f : 0.f));
}

// Input routing: 0 the send, 1 the mix, 2 the side-chain crossfade (level only), 3 the
// side-chain key (switch only).
void EngineRequests::masterVolume(float v) { ask(EventMasterVol(v)); }
void EngineRequests::masterReturn(float v) { ask(EventMasterReturn(1, v)); }
void EngineRequests::inputVolume(float v) { ask(EventMasterInputVol(v)); }
void EngineRequests::inputToSend(float v) { ask(EventMasterInputTo(INPUT_TO_SEND, v)); }
void EngineRequests::inputToMix(float v) { ask(EventMasterInputTo(INPUT_TO_MIX, v)); }
void EngineRequests::inputToCrossfade(float v) { ask(EventMasterInputTo(INPUT_TO_SIDECHAIN_XFADE, v)); }
void EngineRequests::inputToSendActive(bool on) { ask(EventMasterInputToActive(INPUT_TO_SEND, on)); }
void EngineRequests::inputToMixActive(bool on) { ask(EventMasterInputToActive(INPUT_TO_MIX, on)); }
void EngineRequests::inputToKeyActive(bool on) { ask(EventMasterInputToActive(INPUT_TO_SIDECHAIN_KEY, on)); }
void EngineRequests::tempo(float bpm) { ask(EventTimeBPM(bpm)); }
void EngineRequests::tapTempo() { ask(EventTimeTempoTap(false)); }
void EngineRequests::metronomeActive(bool on) { ask(EventMetronomeActive(on)); }
void EngineRequests::metronomeVolume(float v) { ask(EventMetronomeVolume(v)); }
void EngineRequests::transport(bool rolling) { ask(EventTransportState(rolling ? 1 : 0)); }
void EngineRequests::reverb(bool on, float size, float wet, float damping)
{
  ask(EventFxReverb(on, size, wet, damping));
}

void EngineRequests::saveSession(uint32_t id) { handOver(EventStateSave(id)); }
void EngineRequests::resetSession() { handOver(EventStateReset()); }
void EngineRequests::saveClip(int track, int scene, std::string* path, uint32_t id)
{
  handOver(EventStateSaveBuffer(track, scene, nullptr, false, -1, 0, path, id));
}
void EngineRequests::returnLentClip(int track, int scene, AudioBuffer* ab)
{
  handOver(EventStateSaveBuffer(track, scene, ab, true));
}
void EngineRequests::loadClip(int track, int scene, AudioBuffer* ab)
{
  handOver(EventLooperLoad(track, scene, ab));
}

void EngineRequests::addController(Controller* c) { handOver(EventControllerInstance(c)); }

namespace
{
// What a page shows of a controller just made, then the controller handed to the engine.
ControllerPage handOverMade(GenericMIDI* c)
{
  ControllerPage page;
  if (c->status() != 1) {
    VESKO_ERROR("%s", "Controller initialization failed!");
    // Never handed to the engine and without ports: ours to free.
    delete c;
    return page;
  }
  page.ok = true;
  page.id = c->getID();
  page.name = c->getName();
  if (c->midiPortsRegistered())
    page.portStem = c->midiPortStem();
  page.author = c->getAuthor();
  page.link = c->getLink();
  page.bindings = c->getInputBindings();
  EngineRequests::addController(c);
  return page;
}
} // namespace

namespace
{
std::function<MidiPortList*()> midiPorts;

MidiPortList& portsForNewController()
{
  MidiPortList* ports = midiPorts ? midiPorts() : nullptr;
  return ports ? *ports : MidiPortList::noEngine();
}
} // namespace

void EngineRequests::setMidiPorts(std::function<MidiPortList*()> ports)
{
  ON_INTERFACE_THREAD();
  midiPorts = std::move(ports);
}

ControllerPage EngineRequests::newController(const std::string& name)
{
  ON_INTERFACE_THREAD();
  return handOverMade(new GenericMIDI(portsForNewController(), name));
}

ControllerPage EngineRequests::loadController(const std::string& path)
{
  ON_INTERFACE_THREAD();
  return handOverMade(new GenericMIDI(portsForNewController(), GenericMIDI::MapFile{path}));
}

void EngineRequests::removeController(int id) { handOver(EventControllerInstanceRemove(id)); }
void EngineRequests::writeController(int id, MapTexts* texts)
{
  // It carries memory of its own: never dropped.
  handOver(EventControllerInstanceGetToWrite(id, nullptr, texts));
}
void EngineRequests::removeBinding(int controller, int binding)
{
  ask(EventControllerBindingRemove(controller, binding));
}
void EngineRequests::learn(bool on) { ask(EventControllerBindingEnable(-1, on)); }

const char* EngineRequests::actionName(int action)
{
  if (action == EVENT_NULL)
    return nullptr;
  return action == EVENT_MASTER_VOL ? "Master Volume" : eventNameForType(action);
}

// A setting, not a gesture: it must not be lost to a full queue.
void EngineRequests::clockSetup(int source, bool clockOut) { handOver(EventClockSetup(source, clockOut)); }
