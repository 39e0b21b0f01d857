/*
 * Turns each controller notification into the matching event record and writes it to the
 * interface's ring buffer. announce takes the record by value, so each call builds it on the
 * stack.
 */
#include "veskogui.hxx"

#include "event.hxx"
#include "eventqueue.hxx"

namespace
{
template <class E> void announce(E ev) { writeToGuiRingbuffer(&ev); }
} // namespace

void VeskoGUI::masterInputVol(float v) { announce(EventMasterInputVol(v)); }
void VeskoGUI::masterInputTo(int place, float v) { announce(EventMasterInputTo(place, v)); }
void VeskoGUI::masterInputToActive(int place, float on)
{
  // Any non-zero value counts as on.
  announce(EventMasterInputToActive(place, on != 0.f));
}
void VeskoGUI::masterVolume(float v) { announce(EventMasterVol(v)); }
// Always return bus 1, the only return the DSP handler acts on.
void VeskoGUI::masterReturnVolume(float v) { announce(EventMasterReturn(1, v)); }
void VeskoGUI::metronomeEnable(bool on) { announce(EventMetronomeActive(on)); }
void VeskoGUI::trackSend(int t, int send, float v) { announce(EventTrackSend(t, send, v)); }
void VeskoGUI::trackSendActive(int t, int send, bool on) { announce(EventTrackSendActive(t, send, on)); }
void VeskoGUI::trackJackSend(int t, float v) { announce(EventTrackJackSend(t, v)); }
void VeskoGUI::trackJackSendActivate(int t, bool on) { announce(EventTrackJackSendActivate(t, on)); }
void VeskoGUI::specialScene(int t, int s) { announce(EventGridSelectNewChosen(t, s)); }
void VeskoGUI::pan(int t, float p) { announce(EventTrackPan(t, p)); }
void VeskoGUI::volume(int t, float v) { announce(EventTrackVol(t, v)); }
// The scene argument is dropped, because the progress record carries only the track.
void VeskoGUI::progress(int t, int, float p) { announce(EventLooperProgress(t, p)); }
// Arm travels as a float of 1 or 0; the DSP side treats any non-zero value as armed.
void VeskoGUI::recordArm(int t, bool armed) { announce(EventTrackRecordArm(t, armed ? 1.f : 0.f)); }
void VeskoGUI::setSceneState(int t, int s, int state, int beats)
{
  announce(EventGridState(t, s, state, beats));
}
void VeskoGUI::clipLayers(int t, int s, int undo, int redo, bool changed)
{
  announce(EventLooperLayers(t, s, undo, redo, changed));
}
void VeskoGUI::recordBars(int bars) { announce(EventGridRecordBars(bars)); }
void VeskoGUI::captureBars(int bars) { announce(EventGridCaptureBars(bars)); }
void VeskoGUI::latency(int capture, int playback, int correction, int lead)
{
  announce(EventLatency(capture, playback, correction, lead));
}
void VeskoGUI::launchScene(int s) { announce(EventGridLaunchScene(s)); }
// Sends 1 or 0, matching setTransportState, where non-zero starts the transport.
void VeskoGUI::transportState(bool rolling) { announce(EventTransportState(rolling ? 1 : 0)); }
