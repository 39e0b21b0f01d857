/*
 * Turns engine-bound actions into changes on the engine's parts, dispatched by type in act() to
 * the grid logic or to the setters here. Most setters change a part first and then report the same
 * value to the controllers, so that views and bound controllers follow it. Setters for one track
 * first check the track number, and trackOk prints the warning. Action types that act() does not
 * list do nothing.
 */
#include "logic.hxx"

#include <cstdint>

#include "config.hxx"
#include "controllerupdater.hxx"
#include "event.hxx"
#include "engineparts.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "jacksendreturn.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "masterstrip.hxx"
#include "metronome.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

Logic::Logic(EngineParts& p) : parts(p) {}

// Casting to unsigned makes a negative track wrap to a large value, so one comparison refuses both
// a track below 0 and one at or past NTRACKS.
bool Logic::trackOk(const char* operation, int track)
{
  if ((unsigned)track < NTRACKS)
    return true;
  // One record holds 49 characters: the hint goes in a second line.
  dspWarn("%s: invalid track number %i:", operation, track);
  dspWarn("check controller map has \"track\" field.");
  return false;
}

// Tap tempo and the 0-to-1 tempo control go to the time manager alone; nothing is reported to the
// controllers here.
void Logic::tapTempo() { parts.time->tap(); }

void Logic::setBpmZeroOne(float zeroOne) { parts.time->setBpmZeroOne(zeroOne); }

void Logic::metronomeEnable(bool on)
{
  parts.metronome->setActive(on);
  parts.controllers->metronomeEnable(on);
}

void Logic::masterInputVol(float v)
{
  parts.master->inputVolume(v);
  parts.controllers->masterInputVol(v);
}

void Logic::masterInputTo(int place, float v)
{
  parts.master->inputTo(place, v);
  parts.controllers->masterInputTo(place, v);
}

void Logic::masterInputToActive(int place, bool on)
{
  parts.master->inputToActive(place, on);
  parts.controllers->masterInputToActive(place, on);
}

void Logic::masterReturnVolume(float v)
{
  parts.master->returnVolume(v);
  parts.controllers->masterReturnVolume(v);
}

void Logic::trackPan(int track, float pan)
{
  // Unlike the other track setters, an out-of-range track is dropped here without a warning.
  if ((unsigned)track >= NTRACKS)
    return;
  parts.output(track)->setPan(pan);
  parts.controllers->pan(track, pan);
}

void Logic::trackVolume(int track, float v)
{
  // Track -1 stands for the master volume; it is checked before trackOk, which would refuse it.
  if (track == -1) {
    parts.master->masterVolume(v);
    parts.controllers->masterVolume(v);
    return;
  }
  if (!trackOk("trackVolume", track))
    return;
  parts.output(track)->setMaster(v);
  parts.controllers->volume(track, v);
}

void Logic::trackRecordArm(int track, bool armed)
{
  if (!trackOk("trackRecordArm", track))
    return;
  parts.output(track)->recordArm(armed);
  parts.controllers->recordArm(track, armed);
}

void Logic::trackSendActive(int track, int send, bool on)
{
  if (!trackOk("trackSendActive", track))
    return;
  parts.output(track)->setSendActive(send, on);
  parts.controllers->trackSendActive(track, send, on);
}

void Logic::trackSend(int track, int send, float v)
{
  if (!trackOk("trackSend", track))
    return;
  parts.output(track)->setSend(send, v);
  parts.controllers->trackSend(track, send, v);
}

void Logic::trackJackSendActivate(int track, bool on)
{
  if (!trackOk("trackJackSendActivate", track))
    return;
  parts.sendReturn(track)->setActive(on);
  parts.controllers->trackJackSendActivate(track, on);
}

void Logic::trackJackSend(int track, float v)
{
  if (!trackOk("trackJackSend", track))
    return;
  parts.sendReturn(track)->setSendVolume(v);
  parts.controllers->trackJackSend(track, v);
}

void Logic::looperClipLenght(int track, int scene, int beats)
{
  if (!trackOk("looperClipLenght", track))
    return;
  // A scene outside the looper's clips gives no clip, and the call stops before the length is
  // changed.
  LooperClip* clip = parts.looper(track)->getClip(scene);
  if (!clip) {
    dspWarn("looperClipLenght: invalid scene %i", scene);
    return;
  }
  if (beats <= 0) {
    dspWarn("looperClipLenght: invalid length %i", beats);
    return;
  }
  clip->setBeats(beats);
  // The window marks the length in the clip's menu: it must hear of every change.
  parts.controllers->setSceneState(track, scene, clip->getState(), beats);
}

void Logic::looperUseAsTempo(int track, int scene)
{
  Looper* looper = parts.looper(track);
  LooperClip* clip = looper ? looper->getClip(scene) : nullptr;
  if (!clip) {
    dspWarn("looperUseAsTempo: no clip %i, %i", track, scene);
    return;
  }
  // A clip of zero beats returns before the division, which would otherwise divide by zero.
  const int beats = clip->getBeats();
  if (beats == 0)
    return;
  // Frames per beat is the recorded length over the beats, and integer division drops the
  // remainder: 192000 frames over 8 beats gives 24000, which is 120 BPM at 48000 Hz.
  const uint64_t fpb = (uint64_t)clip->getRecordedLength() / (uint64_t)beats;
  parts.time->queueFpb((double)fpb);
}

void Logic::act(const Action& a)
{
  GridLogic* grid = parts.grid;
  switch (a.type) {
  case EVENT_MASTER_INPUT_VOL: masterInputVol(a.value); break;
  case EVENT_MASTER_INPUT_TO: masterInputTo(a.send, a.value); break;
  case EVENT_MASTER_INPUT_TO_ACTIVE: masterInputToActive(a.send, a.on); break;
  case EVENT_GRID_EVENT:
    // The grid logic refuses a track or scene outside the grid.
    if (a.on)
      grid->pressed(a.track, a.scene);
    else
      grid->released(a.track, a.scene);
    break;
  // Layers act on a press only; a release (on false) does nothing.
  case EVENT_GRID_OVERDUB:
    if (a.on)
      grid->overdub(a.track, a.scene);
    break;
  case EVENT_GRID_UNDO:
    if (a.on)
      grid->undo(a.track, a.scene);
    break;
  case EVENT_GRID_REDO:
    if (a.on)
      grid->redo(a.track, a.scene);
    break;
  // The value is the length in bars; the grid logic refuses any other number (one too
  // large for an int too, as -1).
  case EVENT_GRID_RECORD_BARS:
    // The range check keeps the float-to-int conversion defined, and the conversion cuts toward
    // zero, so 4.7 gives 4; a NaN fails both comparisons and becomes -1.
    grid->setRecordBars(a.value >= -1000.f && a.value <= 1000.f ? (int)a.value : -1);
    break;
  case EVENT_GRID_CAPTURE:
    if (a.on)
      grid->capture(a.track, a.scene);
    break;
  // Scene launch and the two select-clip actions pass the on flag through unchanged, so a release
  // reaches the grid logic as well as a press.
  case EVENT_GRID_LAUNCH_SCENE: grid->launchScene(a.scene); break;
  case EVENT_GRID_SELECT_CLIP_ENABLE: grid->setSelectMode(a.on); break;
  case EVENT_GRID_SELECT_CLIP_EVENT: grid->specialClipEvent(a.on); break;
  case EVENT_TRACK_JACKSEND: trackJackSend(a.track, a.value); break;
  case EVENT_TRACK_JACKSEND_ACTIVATE: trackJackSendActivate(a.track, a.on); break;
  case EVENT_TRACK_SEND: trackSend(a.track, a.send, a.value); break;
  case EVENT_TRACK_SEND_ACTIVE: trackSendActive(a.track, a.send, a.on); break;
  case EVENT_TRACK_VOLUME: trackVolume(a.track, a.value); break;
  case EVENT_TRACK_RECORD_ARM: trackRecordArm(a.track, a.on); break;
  case EVENT_METRONOME_ACTIVE: metronomeEnable(a.on); break;
  case EVENT_TIME_TEMPO_TAP: tapTempo(); break;
  // Any other type, whether or not it is engine-bound elsewhere, leaves the engine untouched.
  default: break;
  }
}
