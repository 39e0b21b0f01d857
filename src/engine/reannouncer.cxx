#include "reannouncer.hxx"

#include "config.hxx"
#include "controllerupdater.hxx"
#include "engineparts.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "jacksendreturn.hxx"
#include "latency.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "masterstrip.hxx"
#include "metronome.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

static_assert(Reannouncer::ITEMS == 2 * NTRACKS + 1, "one item per track's clips and strip, one for the master");

void Reannouncer::process(int nframes)
{
  if (takeDisplayDropped())
    next = 0; // from the beginning: what was announced already may be lost too
  if (next < 0 || !rbToGui)
    return;
  // Room again: the interface drains. Half the queue is far more than a period's items
  // need, and leaves the rest to the records of the period itself.
  if (queueWriteSpace(rbToGui) < queueSize(rbToGui) / 2)
    return;
  int items = nframes / FRAMES_PER_ITEM;
  if (items < 1)
    items = 1;
  // Controllers with a paced whole-state send of their own take that instead: a long
  // period's items would otherwise bring a slow device more than its cable carries.
  ControllerUpdater* u = parts.controllers;
  if (next == 0)
    u->startPacedWholeState();
  u->leaveOutPaced(true);
  for (; items > 0 && next < ITEMS; items--)
    announce(next++);
  u->leaveOutPaced(false);
  if (next == ITEMS)
    next = -1;
}

void Reannouncer::announce(int item)
{
  ControllerUpdater* u = parts.controllers;
  if (item < NTRACKS) {
    parts.grid->announceTrack(item);
    Looper* looper = parts.looper(item);
    for (int s = 0; s < NSCENES; s++) {
      const LooperClip* clip = looper->getClip(s);
      u->clipLayers(item, s, clip->undoDepth(), clip->redoDepth(), false);
    }
    return;
  }
  if (item < 2 * NTRACKS) {
    const int t = item - NTRACKS;
    const TrackOutput* out = parts.output(t);
    const JackSendReturn* sr = parts.sendReturn(t);
    u->volume(t, out->getMaster());
    u->pan(t, out->getPan());
    for (int send : {TRACK_SEND_POSTFADER, TRACK_SEND_SIDECHAIN_XFADE})
      u->trackSend(t, send, out->getSend(send));
    for (int send : {TRACK_SEND_POSTFADER, TRACK_SEND_SIDECHAIN_KEY})
      u->trackSendActive(t, send, out->getSendActive(send));
    u->trackJackSend(t, sr->getSendVolume());
    u->trackJackSendActivate(t, sr->getActive());
    u->recordArm(t, out->recordArm());
    // The ring shows the playing clip's position, or rests at 0.
    Looper* looper = parts.looper(t);
    int scene = 0;
    float progress = 0.f;
    for (int s = 0; s < NSCENES; s++) {
      if (looper->getClip(s)->isPlaying()) {
        scene = s;
        progress = looper->getClip(s)->getProgress();
        break;
      }
    }
    u->progress(t, scene, progress);
    return;
  }
  u->masterVolume(parts.master->getMasterVolume());
  u->masterReturnVolume(parts.master->getReturnVolume());
  u->masterInputVol(parts.master->getInputVolume() / 2.f); // kept as a gain, twice the control
  for (int place : {INPUT_TO_SEND, INPUT_TO_MIX, INPUT_TO_SIDECHAIN_XFADE})
    u->masterInputTo(place, parts.master->getInputTo(place));
  for (int place : {INPUT_TO_SEND, INPUT_TO_MIX, INPUT_TO_SIDECHAIN_KEY})
    u->masterInputToActive(place, parts.master->getInputToActive(place));
  u->metronomeEnable(parts.metronome->getActive());
  u->transportState(parts.time->rolling());
  u->recordBars(parts.grid->getRecordBars());
  u->captureBars(parts.grid->getCaptureBars());
  if (const LatencyState* l = parts.latency)
    u->latency(l->capture, l->playback, l->correction, l->lead);
  EventTimeBPM bpm((float)parts.time->getWholeBpm());
  writeToGuiRingbuffer(&bpm);
  GridLogic* grid = parts.grid;
  if (grid->anySceneLaunched())
    u->launchScene(grid->getSceneLit());
  u->specialScene(grid->getSpecialTrack(), grid->getSpecialScene());
}
