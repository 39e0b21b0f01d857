/*
 * Turns one record headed for the interface into a single line of text by switching on its type
 * and formatting that type's fields into a fixed stack buffer. Tests can then compare records
 * against expected strings rather than raw bytes. Pointer fields print only whether they are set,
 * so the text is the same on every run.
 */
#ifndef VESKO_TEST_DESCRIBE_HXX
#define VESKO_TEST_DESCRIBE_HXX

// A record toward the interface as one line of text, "name(field, ...)", so that tables of
// expected records read as what they mean. Pointers show as "buffer"/"controller" or null.

#include <cstdio>
#include <string>

#include "event.hxx"

// e must not be null, and its type() must match its real layout, because each case reads e as the
// struct that belongs to that type.
inline std::string describe(const EventBase* e)
{
  // 160 bytes bounds every line. snprintf cuts a longer one short (a long print text or binding
  // target, say) instead of writing past the buffer, so such a line may lose its closing
  // parenthesis.
  char s[160];
  // Returns the label when the pointer is set, or "null" when it is not. This keeps addresses,
  // which differ from run to run, out of the text.
  auto ptr = [](const void* p, const char* what) { return p ? what : "null"; };
#define AS(T) (*static_cast<const T*>(e))
// The macro ends its own case with break, so each case is exactly one SAY. A case written without
// it would fall through into the next one.
#define SAY(...) snprintf(s, sizeof(s), __VA_ARGS__); break
  // For example, an EventTrackPan for track 2 at 0.5 becomes "trackPan(2, 0.5)"; %g drops trailing
  // zeros, so 1.0 prints as "1".
  switch (e->type()) {
  case EVENT_MASTER_VOL: SAY("masterVol(%g)", AS(EventMasterVol).vol);
  case EVENT_MASTER_INPUT_VOL: SAY("masterInputVol(%g)", AS(EventMasterInputVol).vol);
  case EVENT_MASTER_INPUT_TO: SAY("masterInputTo(%d, %g)", AS(EventMasterInputTo).place, AS(EventMasterInputTo).value);
  case EVENT_MASTER_INPUT_TO_ACTIVE:
    // Bool fields are cast to int so that they print as 0 or 1 under %d.
    SAY("masterInputToActive(%d, %d)", AS(EventMasterInputToActive).place, (int)AS(EventMasterInputToActive).active);
  case EVENT_MASTER_RETURN: SAY("masterReturn(%d, %g)", AS(EventMasterReturn).ret, AS(EventMasterReturn).vol);
  case EVENT_METRONOME_ACTIVE: SAY("metronomeActive(%d)", (int)AS(EventMetronomeActive).active);
  case EVENT_TRACK_SEND:
    SAY("trackSend(%d, %d, %g)", AS(EventTrackSend).track, AS(EventTrackSend).send, AS(EventTrackSend).value);
  case EVENT_TRACK_SEND_ACTIVE:
    SAY("trackSendActive(%d, %d, %d)", AS(EventTrackSendActive).track, AS(EventTrackSendActive).send,
        (int)AS(EventTrackSendActive).active);
  case EVENT_TRACK_JACKSEND: SAY("trackJackSend(%d, %g)", AS(EventTrackJackSend).track, AS(EventTrackJackSend).value);
  case EVENT_TRACK_JACKSEND_ACTIVATE:
    SAY("trackJackSendActivate(%d, %d)", AS(EventTrackJackSendActivate).track, (int)AS(EventTrackJackSendActivate).active);
  case EVENT_GRID_SELECT_NEW_CHOSEN:
    SAY("gridSelectNewChosen(%d, %d)", AS(EventGridSelectNewChosen).track, AS(EventGridSelectNewChosen).scene);
  case EVENT_TRACK_PAN: SAY("trackPan(%d, %g)", AS(EventTrackPan).track, AS(EventTrackPan).pan);
  case EVENT_TRACK_VOLUME: SAY("trackVol(%d, %g)", AS(EventTrackVol).track, AS(EventTrackVol).vol);
  case EVENT_LOOPER_PROGRESS: SAY("looperProgress(%d, %g)", AS(EventLooperProgress).track, AS(EventLooperProgress).progress);
  case EVENT_TRACK_RECORD_ARM: SAY("trackRecordArm(%d, %g)", AS(EventTrackRecordArm).track, AS(EventTrackRecordArm).recordArm);
  case EVENT_GRID_STATE:
    SAY("gridState(%d, %d, %d)", AS(EventGridState).track, AS(EventGridState).scene, AS(EventGridState).state);
  case EVENT_GRID_LAUNCH_SCENE: SAY("gridLaunchScene(%d)", AS(EventGridLaunchScene).scene);
  case EVENT_TIME_BPM: SAY("timeBPM(%g)", AS(EventTimeBPM).bpm);
  case EVENT_TRANSPORT: SAY("transportState(%d)", AS(EventTransportState).ts);
  case EVENT_GUI_PRINT: SAY("print(%s)", AS(EventGuiPrint).print);
  case EVENT_CONTROLLER_BINDING_TARGET:
    SAY("bindingTarget(%s; %d, %d, %d, %d)", AS(EventControllerBindingTarget).target, AS(EventControllerBindingTarget).track,
        AS(EventControllerBindingTarget).scene, AS(EventControllerBindingTarget).send, AS(EventControllerBindingTarget).active);
  case EVENT_STATE_SAVE_BUFFER:
    SAY("stateSaveBuffer(%d, %d, %s, %d)", AS(EventStateSaveBuffer).track, AS(EventStateSaveBuffer).scene,
        ptr(AS(EventStateSaveBuffer).ab, "buffer"), (int)AS(EventStateSaveBuffer).keepBuffer);
  case EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE:
    SAY("getToWrite(%d, %s)", AS(EventControllerInstanceGetToWrite).ID,
        ptr(AS(EventControllerInstanceGetToWrite).controller, "controller"));
  case EVENT_CONTROLLER_INSTANCE: SAY("controllerInstance(%s)", ptr(AS(EventControllerInstance).controller, "controller"));
  case EVENT_DEALLOCATE_BUFFER: SAY("deallocate(%s)", ptr(AS(EventDeallocateBuffer).ab, "buffer"));
  case EVENT_LOOPER_CLIP_REQUEST_BUFFER:
    // The count is widened to unsigned long long so that it matches %llu whatever the field's own
    // width is.
    SAY("requestBuffer(%d, %d, %llu)", AS(EventLooperClipRequestBuffer).track, AS(EventLooperClipRequestBuffer).scene,
        (unsigned long long)AS(EventLooperClipRequestBuffer).numElements);
  case EVENT_REQUEST_SAVE_BUFFER:
    SAY("requestSaveBuffer(%d, %d, %llu)", AS(EventRequestSaveBuffer).track, AS(EventRequestSaveBuffer).scene,
        (unsigned long long)AS(EventRequestSaveBuffer).bufferSize);
  case EVENT_LOOPER_TAKE_CUT:
    SAY("takeCut(%d, %d, %d, %d)", AS(EventLooperTakeCut).track, AS(EventLooperTakeCut).scene,
        AS(EventLooperTakeCut).bars, AS(EventLooperTakeCut).reason);
  case EVENT_GRID_RECORD_BARS: SAY("recordBars(%d)", AS(EventGridRecordBars).bars);
  case EVENT_LOOPER_LAYERS:
    SAY("layers(%d, %d, %d, %d, %d)", AS(EventLooperLayers).track, AS(EventLooperLayers).scene, AS(EventLooperLayers).undo,
        AS(EventLooperLayers).redo, (int)AS(EventLooperLayers).changed);
  case EVENT_LOOPER_LAYER_BUFFER:
    // Both buffer pointers show only as set or null, while frames is widened to long long to match
    // %lld.
    SAY("layerBuffer(%d, %d, %s, %s, %lld, %u)", AS(EventLooperLayerBuffer).track, AS(EventLooperLayerBuffer).scene,
        ptr(AS(EventLooperLayerBuffer).source, "buffer"), ptr(AS(EventLooperLayerBuffer).made, "buffer"),
        (long long)AS(EventLooperLayerBuffer).frames, AS(EventLooperLayerBuffer).serial);
  case EVENT_GRID_CAPTURE_BARS: SAY("captureBars(%d)", AS(EventGridCaptureBars).bars);
  case EVENT_LATENCY:
    SAY("latency(%d, %d, %d, %d)", AS(EventLatency).capture, AS(EventLatency).playback, AS(EventLatency).correction,
        AS(EventLatency).lead);
  case EVENT_CAPTURE_RING: SAY("captureRing(%s)", ptr(AS(EventCaptureRing).block, "block"));
  case EVENT_LATENCY_MEASURE:
    SAY("latencyMeasure(%d, %d, %d)", AS(EventLatencyMeasure).roundTrip, AS(EventLatencyMeasure).jackFrames,
        AS(EventLatencyMeasure).result);
  // Records with no fields still print their parentheses, so an expected table writes them the
  // same way.
  case EVENT_QUIT: SAY("quit()");
  case EVENT_STATE_SAVE_FINISH: SAY("stateSaveFinish()");
  // A type with no case prints only its number, "type N", so an unexpected record still shows up
  // in a mismatch.
  default: SAY("type %d", e->type());
  }
#undef AS
#undef SAY
  // The std::string copies s up to its terminator before the stack buffer goes out of scope.
  return s;
}

#endif
