#include "gridlogic.hxx"

#include "config.hxx"
#include "controllerupdater.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "capturering.hxx"
#include "latency.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

namespace
{
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

GridLogic::GridLogic(ControllerUpdater* updater, const TimeManager* t, const LatencyState* l)
    : controllerUpdater(updater), time(t), latency(l)
{
}

int64_t GridLogic::lateNow() const
{
  if (!time || !latency || latency->lateMs <= 0)
    return 0;
  const int64_t late = time->lateBy();
  // At the rate in force: the window is the performer's, in milliseconds.
  const int64_t window = (int64_t)latency->lateMs * time->getSampleRate() / 1000;
  return late > 0 && late <= window ? late : 0;
}

void GridLogic::setTracks(Looper* const* l, TrackOutput* const* o)
{
  for (int t = 0; t < NTRACKS; t++) {
    loopers[t] = l[t];
    trackOutputs[t] = o[t];
  }
}

LooperClip* GridLogic::clipAt(int track, int scene) const
{
  return loopers[track]->getClip(scene);
}

void GridLogic::announce(int track, int scene, int state)
{
  updater()->setSceneState(track, scene, state, clipAt(track, scene)->getBeats());
}

bool GridLogic::inGrid(const char* what, int track, int scene) const
{
  if (track >= 0 && track < NTRACKS && scene >= 0 && scene < NSCENES)
    return true;
  dspWarn("GridLogic::%s() refused %i, %i", what, track, scene);
  return false;
}

void GridLogic::chooseSpecial(int track, int scene)
{
  specialClipTrack = clamp(track, 0, NTRACKS - 1);
  specialClipScene = clamp(scene, 0, NSCENES - 1);
  updater()->specialScene(specialClipTrack, specialClipScene);
}

void GridLogic::pressed(int track, int scene)
{
  if (selectMode) {
    chooseSpecial(track, scene);
    return;
  }
  if (!inGrid("pressed", track, scene))
    return;

  LooperClip* clip = clipAt(track, scene);
  if (clip->isCapturing()) {
    // A second press takes the capture back: the clip is empty again.
    clip->giveUpCapture();
    announce(track, scene, clip->getState());
    showSceneLamp(false);
    return;
  }
  TrackOutput* output = trackOutputs[track];
  if (output->recordArm() && !clip->isRecording()) {
    clip->queueRecord(recordBars);
    output->recordArm(false);
    updater()->recordArm(track, false);
  } else {
    switch (clip->getState()) {
    case STATE_EMPTY: clip->queueRecord(recordBars); break;
    case STATE_PLAYING: clip->queueStop(); break;
    case STATE_PLAY_QUEUED: clip->queueStop(); break;
    case STATE_STOPPED: clip->queuePlay(); break;
    case STATE_STOP_QUEUED:
      clip->queuePlay();
      if (clip->isPlaying())
        clip->clearQueue(); // it simply keeps playing
      break;
    case STATE_RECORDING: clip->queuePlay(); break;
    case STATE_RECORD_QUEUED: clip->clearQueue(); break;
    // The overdub ends (or is not started) and the clip stops at the bar line.
    case STATE_OVERDUBBING: clip->queueStop(); break;
    case STATE_OVERDUB_QUEUED: clip->queueStop(); break;
    }
  }

  // Late by less than the window: everything queued here acts on the bar line just
  // passed, each clip announced once in the state it ends up in.
  const int64_t late = lateNow();
  const int64_t barFrame = late > 0 ? time->barLine(0) : -1;
  bool caught = late > 0 && clip->catchBar(late, barFrame);
  // What the pressed clip leaves for the next bar line (a take) the track's other clips
  // wait for too: the track changes hands on one bar line.
  const bool othersLate = late > 0 && !clip->isQueued();
  caught |= stopOthers(track, scene, othersLate ? late : 0, barFrame);
  updater()->setSceneState(track, scene, clip->getState(), clip->getBeats());
  if (caught)
    showSceneLamp(false);
}

bool GridLogic::stopOthers(int track, int scene, int64_t late, int64_t barFrame)
{
  bool caught = false;
  for (int s = 0; s < NSCENES; s++) {
    if (s == scene)
      continue;
    LooperClip* other = clipAt(track, s);
    other->clearQueue();
    other->queueStop();
    if (late > 0)
      caught |= other->catchBar(late, barFrame);
    updater()->setSceneState(track, s, other->getState(), other->getBeats());
  }
  return caught;
}

void GridLogic::released(int track, int scene)
{
  if (!inGrid("released", track, scene))
    return;
  announce(track, scene, clipAt(track, scene)->getState());
}

void GridLogic::overdub(int track, int scene)
{
  if (!inGrid("overdub", track, scene))
    return;
  LooperClip* clip = clipAt(track, scene);
  if (!clip->toggleOverdub())
    dspWarn("overdub: clip %i, %i does not play", track, scene);
  announce(track, scene, clip->getState());
}

void GridLogic::undo(int track, int scene)
{
  if (!inGrid("undo", track, scene))
    return;
  LooperClip* clip = clipAt(track, scene);
  const bool stepped = clip->undo();
  if (!stepped)
    dspWarn("undo: clip %i, %i has nothing to undo", track, scene);
  announceStep(track, scene, stepped);
}

void GridLogic::redo(int track, int scene)
{
  if (!inGrid("redo", track, scene))
    return;
  LooperClip* clip = clipAt(track, scene);
  const bool stepped = clip->redo();
  if (!stepped)
    dspWarn("redo: clip %i, %i has nothing to redo", track, scene);
  announceStep(track, scene, stepped);
}

void GridLogic::announceStep(int track, int scene, bool stepped)
{
  const LooperClip* clip = clipAt(track, scene);
  announce(track, scene, clip->getState());
  if (!stepped)
    return;
  updater()->clipLayers(track, scene, clip->undoDepth(), clip->redoDepth(), true);
  // Undone to empty, the clip stopped: the scene may have nothing playing any more.
  showSceneLamp(false);
}

void GridLogic::setRecordBars(int bars)
{
  switch (bars) {
  case 0:
  case 1:
  case 2:
  case 4:
  case 8:
  case 16: break;
  default: dspWarn("setRecordBars: %i bars refused", bars); return;
  }
  recordBars = bars;
  updater()->recordBars(bars);
}

void GridLogic::capture(int track, int scene)
{
  if (!inGrid("capture", track, scene))
    return;
  LooperClip* clip = clipAt(track, scene);
  if (clip->getState() != STATE_EMPTY) {
    dspWarn("Capture: clip %d, %d is not empty", track, scene);
    return;
  }
  const TakeSource* source = clip->takeSource();
  const CaptureRing* ring = source ? source->ring : nullptr;
  if (!time || !ring || !ring->current()) {
    dspWarn("Capture: the capture ring is off");
    return;
  }
  // Whole bars up to the last bar line, as many as asked for that the ring still holds
  // (with the round trip: a bar's frames arrive that much after its bar line).
  const int64_t lead = latency ? latency->lead : 0;
  const int64_t last = time->barLine(0);
  int held = 0;
  for (int k = 1; k <= captureBars && last >= 0; k++) {
    const int64_t line = time->barLine(k);
    if (line < 0 || line + lead < ring->oldest())
      break;
    held = k;
  }
  if (held == 0) {
    dspPrint("Capture: no whole bar in the ring yet");
    return;
  }
  if (held < captureBars)
    dspPrint("Capture: %d of %d bars held: %d, %d takes those", held, captureBars, track, scene);
  const int64_t first = time->barLine(held);
  if (!clip->startCapture(first + lead, last - first, 4 * held)) {
    dspWarn("Capture: clip %d, %d refused", track, scene);
    return;
  }
  // As a press: the track's other clips stop at the bar line the capture plays from.
  stopOthers(track, scene, 0, -1);
  announce(track, scene, clip->getState());
  showSceneLamp(false);
}

void GridLogic::setCaptureBars(int bars)
{
  switch (bars) {
  case 1:
  case 2:
  case 4:
  case 8: break;
  default: dspWarn("setCaptureBars: %i bars refused", bars); return;
  }
  captureBars = bars;
  updater()->captureBars(bars);
}

void GridLogic::launchScene(int scene)
{
  if (!inGrid("launchScene", 0, scene))
    return;
  const int64_t late = lateNow();
  const int64_t barFrame = late > 0 ? time->barLine(0) : -1;
  for (int t = 0; t < NTRACKS; t++) {
    for (int s = 0; s < NSCENES; s++) {
      LooperClip* clip = clipAt(t, s);
      if (s == scene) {
        // An empty cell has nothing to play: marking it queued would promise what never comes.
        if (!clip->hasAudio() && !clip->isRecording())
          continue;
        clip->queuePlay();
      } else if (clip->isPlaying())
        clip->queueStop();
      else if (clip->isQueued() || clip->isCapturing())
        clip->clearQueue();
      else
        continue;
      if (late > 0)
        clip->catchBar(late, barFrame);
      updater()->setSceneState(t, s, clip->getState(), clip->getBeats());
    }
  }
  sceneLaunched = scene;
  sceneLaunchedOnce = true;
  // A launch is always answered with its scene's lamp.
  sceneLit = scene;
  updater()->launchScene(scene);
  showSceneLamp(false);
}

void GridLogic::showSceneLamp(bool reset)
{
  bool active = false;
  for (int t = 0; t < NTRACKS && !active; t++) {
    for (int s = 0; s < NSCENES && !active; s++) {
      const LooperClip* clip = clipAt(t, s);
      active = clip->isPlaying() || clip->isRecording() || clip->getState() == STATE_PLAY_QUEUED;
    }
  }
  // Dark once what played has stopped (or everything was reset); lit again by what plays.
  int lit = sceneLit;
  if (active)
    lit = sceneLaunched;
  else if (wasActive || reset)
    lit = -1;
  wasActive = active;
  if (lit == sceneLit)
    return;
  sceneLit = lit;
  updater()->launchScene(lit);
}

void GridLogic::clearClip(int track, int scene)
{
  if (!inGrid("clearClip", track, scene))
    return;
  clipAt(track, scene)->clear();
  updater()->progress(track, scene, 0);
  updater()->setSceneState(track, scene, STATE_EMPTY, 0);
  showSceneLamp(false);
}

void GridLogic::loadClip(int track, int scene, AudioBuffer* ab)
{
  if (!inGrid("loadClip", track, scene)) {
    if (ab) {
      EventDeallocateBuffer back(ab);
      handOverToGuiRT(&back);
    }
    return;
  }
  LooperClip* clip = clipAt(track, scene);
  clip->loadBuffer(ab);
  updater()->setSceneState(track, scene, clip->getState(), clip->getBeats());
}

void GridLogic::refreshAll()
{
  for (int t = 0; t < NTRACKS; t++) {
    for (int s = 0; s < NSCENES; s++) {
      const int state = clipAt(t, s)->getState();
      dspDebug("%s", GridStateNames[state]);
      announce(t, s, state);
    }
  }
  forgetScenes();
}

void GridLogic::forgetScenes()
{
  sceneLaunched = 0;
  sceneLaunchedOnce = false;
  showSceneLamp(true);
}

void GridLogic::announceTrack(int track)
{
  if (!inGrid("announceTrack", track, 0))
    return;
  int recording = -1;
  for (int s = 0; s < NSCENES; s++) {
    const int state = clipAt(track, s)->getState();
    if (state == STATE_RECORDING && recording < 0)
      recording = s;
    else
      announce(track, s, state);
  }
  if (recording >= 0)
    announce(track, recording, STATE_RECORDING);
}

void GridLogic::setSelectMode(bool on)
{
  dspDebug("Select track enable %i", on ? 1 : 0);
  selectMode = on;
}

void GridLogic::setSpecialClip(int track, int scene) { chooseSpecial(track, scene); }

void GridLogic::specialClipEvent(bool isPressed)
{
  if (isPressed)
    pressed(specialClipTrack, specialClipScene);
  else
    released(specialClipTrack, specialClipScene);
}

void GridLogic::bar()
{
  for (int t = 0; t < NTRACKS; t++)
    for (int s = 0; s < NSCENES; s++)
      clipAt(t, s)->bar();
  showSceneLamp(false);
}
