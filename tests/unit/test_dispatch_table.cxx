// Every record the interface sends toward the engine, through the engine's drain with
// learning on: the change it makes, what the interface is told after it, and what the
// learn record keeps.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "captureblock.hxx"
#include "capturering.hxx"
#include "genericmidi.hxx"
#include "controllerupdater.hxx"
#include "describe.hxx"
#include "engine_fixture.hxx"
#include "gridlogic.hxx"
#include "gridstate.hxx"
#include "jacksendreturn.hxx"
#include "latency.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "metronome.hxx"
#include "statemanager.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

namespace
{
// The values the engine's learn record must hold after a row's period, compared field by field at
// the end of each pass. Rows whose told list has no bindingTarget entry expect -2, -1, -1, 1, so
// that is what the record holds once reset and left alone. The grid record length row instead
// expects the bar count as active, for example 4 and then 3.
struct Learnt {
  int track, scene, send, active;
};

// One step of the table: a record, the state it should leave, the records it should raise toward
// the interface and the learn fields it should leave. Rows run in order against one engine, so
// each row starts from the state the rows before it left.
struct Row {
  std::function<void()> send;       // writes the record toward the engine
  // Runs only after fakejack::cycle has processed the period, so it reads the engine's state after
  // the drain and not before.
  std::function<bool()> changed;    // the engine change, seen after the period (null: none to see)
  // Compared as a whole vector, so both the order and the count of the described records matter;
  // an extra or missing record fails the row even if the change itself was right.
  std::vector<std::string> told;    // records toward the interface, meters and bar/beat aside
  Learnt learnt;
};

// Captures the event by value, so each row owns its own copy until it is sent; mutable lets
// writeToDspRingbuffer take the copy's address without const.
template <class E> std::function<void()> record(E ev)
{
  return [ev]() mutable { writeToDspRingbuffer(&ev); };
}

// Fetches the clip at track t, scene s through the engine's looper; nothing here checks the
// indices, so rows must use cells that exist.
LooperClip* clip(int t, int s) { return jack->getLooper(t)->getClip(s); }
} // namespace

// Rows build on one another: clip 1, 2 is loaded, given a length, used as tempo and then saved
// with the buffer loaded into it; clip 4, 6 is queued to record, given a grown buffer and then
// emptied by the reset. Reordering rows changes what later rows see.
TEST_F(EngineTest, EveryEngineBoundRecordChangesTellsAndLearns)
{
  // Goes into clip 1, 2 by the load row; the same pointer is later handed back in the session save
  // buffer row, which is why its length is set to 1000 here.
  auto* loaded = new AudioBuffer(1000);
  loaded->setLengthFrames(1000);
  // The buffer that answers clip 4, 6's request after the grid event queues it to record; the row
  // then expects the clip to hold exactly this pointer and to ask for more.
  auto* grown = new AudioBuffer(100000);
  // Sent without any clip having asked, so the engine is expected to refuse it and return it in a
  // deallocate record.
  auto* saveCopy = new AudioBuffer(1000);
  // Also unasked for; it comes back toward the interface and is freed at the end of the test.
  auto* layerCopy = new AudioBuffer(1000);
  // A ring block for another tempo: the engine writes into it from then on and keeps the
  // one it had, which holds the frames before, until the new one holds as many (not within
  // this test). The engine owns it from then on.
  CaptureBlock* ringBlock = CaptureBlock::make(CaptureBlock::framesFor(60, 48000), 48000);
  // Taken before the ring row runs, so that row can check the engine keeps this block as previous
  // while the new one becomes current.
  const CaptureBlock* ringBefore = jack->getCaptureRing()->current();
  // Read through the pointer each time a check runs, so the check sees the values after that row's
  // period.
  const LatencyState* latency = jack->getLatency();
  // Builds a check for the three latency fields. With the figures at 48000 frames a second: 300
  // gives lead 300, -500 gives lead 0 and 100000 gives lead 24000, half a second. The second 300
  // row changes only lateMs, so nothing is told.
  auto latencyIs = [=](int correction, int lead, int lateMs) {
    // Captures by value: the check outlives this call and runs later inside the loop.
    return [=] { return latency->correction == correction && latency->lead == lead && latency->lateMs == lateMs; };
  };
  // A controller that is the engine's until row 43 hands it back.
  auto* pad = new GenericMIDI(jack->getMidiPorts(), "pad");
  // Kept apart from pad because the ID goes into the expected texts, and the engine looks the
  // controller up by it in several rows.
  const int padID = pad->getID();
  // The exact print the controller lookup emits when it finds pad. It is expected verbatim in each
  // row that names pad while the engine holds it; the 999 row, naming no controller, has no such
  // line.
  const std::string found = "print(getController target ID: " + std::to_string(padID) + ", found ID: " +
                            std::to_string(padID) + ", returnin)";

  // A vector of pairs rather than a map, so one record id can appear in several rows and rows keep
  // the order they are written in. The id is also what the learn check compares against.
  const std::vector<std::pair<int, Row>> table = {
    {EVENT_MASTER_VOL, {record(EventMasterVol(0.3f)), [] { return jack->getMasterVolume() == 0.3f; },
                        {"bindingTarget(master:volume; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_MASTER_INPUT_VOL, {record(EventMasterInputVol(0.25f)), [] { return jack->getInputVolume() == 0.5f; },
                              {"masterInputVol(0.25)", "bindingTarget(master:input_vol; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_MASTER_INPUT_TO, {record(EventMasterInputTo(2, 0.7f)), nullptr,
                             {"masterInputTo(2, 0.7)", "bindingTarget(master:input_to; -2, -1, 2, 1)"}, {-2, -1, 2, 1}}},
    {EVENT_MASTER_INPUT_TO_ACTIVE, {record(EventMasterInputToActive(3, false)), nullptr,
                                    {"masterInputToActive(3, 0)", "bindingTarget(master:input_to_active; -2, -1, 3, 0)"}, {-2, -1, 3, 0}}},
    {EVENT_MASTER_RETURN, {record(EventMasterReturn(1, 0.4f)), [] { return jack->getReturnVolume() == 0.4f; },
                           {"bindingTarget(master:return; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_MASTER_RETURN, {record(EventMasterReturn(2, 0.9f)), [] { return jack->getReturnVolume() == 0.4f; },
                           {"bindingTarget(master:return; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_TRACK_JACKSEND, {record(EventTrackJackSend(3, 0.6f)), [] { return jack->getJackSendReturn(3)->getSendVolume() == 0.6f; },
                            {"trackJackSend(3, 0.6)", "bindingTarget(track:jack_send; 3, -1, -1, 1)"}, {3, -1, -1, 1}}},
    {EVENT_TRACK_JACKSEND_ACTIVATE, {record(EventTrackJackSendActivate(4, true)), [] { return jack->getJackSendReturn(4)->getActive(); },
                                     {"trackJackSendActivate(4, 1)", "bindingTarget(track:jack_send_activate; 4, -1, -1, 1)"}, {4, -1, -1, 1}}},
    {EVENT_TRACK_SEND, {record(EventTrackSend(5, 2, 0.5f)), nullptr,
                        {"trackSend(5, 2, 0.5)", "bindingTarget(track:send; 5, -1, 2, 1)"}, {5, -1, 2, 1}}},
    {EVENT_TRACK_SEND_ACTIVE, {record(EventTrackSendActive(6, 1, false)), nullptr,
                               {"trackSendActive(6, 1, 0)", "bindingTarget(track:send_active; 6, -1, 1, 0)"}, {6, -1, 1, 0}}},
    {EVENT_TRACK_VOLUME, {record(EventTrackVol(7, 0.2f)), [] { return jack->getTrackOutput(7)->getMaster() == 0.2f; },
                          {"trackVol(7, 0.2)", "bindingTarget(track:volume; 7, -1, -1, 1)"}, {7, -1, -1, 1}}},
    {EVENT_TRACK_VOLUME, {record(EventTrackVol(-1, 0.6f)), [] { return jack->getMasterVolume() == 0.6f; },
                          {"masterVol(0.6)", "bindingTarget(track:volume; -1, -1, -1, 1)"}, {-1, -1, -1, 1}}},
    {EVENT_TRACK_PAN, {record(EventTrackPan(2, -0.5f)), nullptr,
                       {"trackPan(2, -0.5)", "bindingTarget(track:pan; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_TRACK_RECORD_ARM, {record(EventTrackRecordArm(1, 1.f)), [] { return jack->getTrackOutput(1)->recordArm(); },
                              {"trackRecordArm(1, 1)", "bindingTarget(track:record_arm; 1, -1, -1, 1)"}, {1, -1, -1, 1}}},
    {EVENT_TRACK_RECORD_ARM, {record(EventTrackRecordArm(1, 0.f)), [] { return !jack->getTrackOutput(1)->recordArm(); },
                              {"trackRecordArm(1, 0)", "bindingTarget(track:record_arm; 1, -1, -1, 0)"}, {1, -1, -1, 0}}},
    {EVENT_METRONOME_ACTIVE, {record(EventMetronomeActive(true)), [] { return jack->getMetronome()->getActive(); },
                              {"metronomeActive(1)", "bindingTarget(metronome:active; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_METRONOME_VOLUME, {record(EventMetronomeVolume(0.3f)), [] { return jack->getMetronome()->getVolume() == 0.15f; },
                              {"print(EventDSP: MetroVol 0.300000)", "bindingTarget(metronome:volume; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_LOOPER_LOAD, {record(EventLooperLoad(1, 2, loaded)), [=] { return clip(1, 2)->buffer() == loaded; },
                         {"deallocate(buffer)", "looperProgress(1, 0)", "gridState(1, 2, 3)"}, {-2, -1, -1, 1}}},
    {EVENT_LOOPER_LOOP_LENGTH, {record(EventLooperLoopLength(1, 2, 8)), [] { return clip(1, 2)->getBeats() == 8; },
                                {"gridState(1, 2, 3)"}, {-2, -1, -1, 1}}},
    {EVENT_LOOPER_USE_AS_TEMPO, {record(EventLooperUseAsTempo(1, 2)), [] { return jack->getTimeManager()->getFpb() == 24000; },
                                 {"print(drop TM::qfpb() 125 bpm = 23040)"}, {-2, -1, -1, 1}}},
    // A session save lends the clip's own buffer; it comes back written, and the save ends.
    {EVENT_STATE_SAVE, {record(EventStateSave()), [] { return jack->getStateManager()->saving(); },
                        {"print(LC::save() track 1, scene 2)", "stateSaveBuffer(1, 2, buffer, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_STATE_SAVE_BUFFER, {record(EventStateSaveBuffer(1, 2, loaded, true)), [] { return !jack->getStateManager()->saving(); },
                               {"stateSaveFinish()"}, {-2, -1, -1, 1}}},
    // A save buffer nobody asked for goes back (clips saved alone ask for one: SaveTest).
    {EVENT_REQUEST_SAVE_BUFFER, {record(EventRequestSaveBuffer(1, 2, 1000, saveCopy)), nullptr,
                                 {"print(LC:: 1, 2: save buffer not asked for)", "deallocate(buffer)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_EVENT, {record(EventGridEvent(4, 6, true)), [] { return clip(4, 6)->getState() == STATE_RECORD_QUEUED; },
                        {"gridState(4, 0, 0)", "gridState(4, 1, 0)", "gridState(4, 2, 0)", "gridState(4, 3, 0)",
                         "gridState(4, 4, 0)", "gridState(4, 5, 0)", "gridState(4, 7, 0)", "gridState(4, 8, 0)", "gridState(4, 9, 0)",
                         "gridState(4, 6, 6)", "bindingTarget(grid:event; 4, 6, -1, 1)", "requestBuffer(4, 6, 48510)"}, {4, 6, -1, 1}}},
    {EVENT_LOOPER_CLIP_REQUEST_BUFFER, {record(EventLooperClipRequestBuffer(4, 6, 0, grown)), [=] { return clip(4, 6)->buffer() == grown; },
                                        {"deallocate(buffer)", "requestBuffer(4, 6, 144100)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_EVENT, {record(EventGridEvent(4, 6, false)), nullptr,
                        {"gridState(4, 6, 6)", "bindingTarget(grid:event; 4, 6, -1, 1)"}, {4, 6, -1, 1}}},
    {EVENT_GRID_STATE, {record(EventGridState(4, 6, 3)), [] { return clip(4, 6)->getState() == STATE_RECORD_QUEUED; },
                        {}, {-2, -1, -1, 1}}},
    {EVENT_GRID_STATE, {record(EventGridState(1, 2, 0)), [] { return clip(1, 2)->getState() == STATE_EMPTY; },
                        {"looperProgress(1, 0)", "gridState(1, 2, 0)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_LAUNCH_SCENE, {record(EventGridLaunchScene(7)), [] { return jack->getGridLogic()->getSceneLaunched() == 7; },
                               // Scene 7's cells are empty: none is shown queued.
                               {"gridState(4, 6, 0)", "gridLaunchScene(7)", "bindingTarget(grid:launch_scene; -2, 7, -1, 1)"}, {-2, 7, -1, 1}}},
    {EVENT_GRID_SELECT_CLIP_ENABLE, {record(EventGridSelectClipEnable(true)), [] { return jack->getGridLogic()->getSelectMode(); },
                                     {"print(Select track enable 1)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_SELECT_NEW_CHOSEN, {record(EventGridSelectNewChosen(2, 5)), [] { return jack->getGridLogic()->getSpecialScene() == 5; },
                                    {"gridSelectNewChosen(2, 5)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_SELECT_CLIP_EVENT, {record(EventGridSelectClipEvent(true)), nullptr, {"gridSelectNewChosen(2, 5)"}, {-2, -1, -1, 1}}},
    {EVENT_TIME_BPM, {record(EventTimeBPM(90.f)), nullptr, {"bindingTarget(tempo_bpm; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_TIME_TEMPO_TAP, {record(EventTimeTempoTap(true)), nullptr, {"bindingTarget(tempo_tap; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_TRANSPORT, {record(EventTransportState(0)), nullptr, {"transportState(0)", "bindingTarget(transport:play_stop; -2, -1, -1, 1)"}, {-2, -1, -1, 1}}},
    {EVENT_FX_REVERB, {record(EventFxReverb(true, 0.5f, 0.5f, 0.5f)), nullptr, {}, {-2, -1, -1, 1}}},
    {EVENT_LOOPER_STATE, {record(EventLooperState()), nullptr, {}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_INSTANCE, {record(EventControllerInstance(pad)), [=] { return asEngine([=] { return jack->getControllerUpdater()->getController(padID); }) == pad; },
                                 {found}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_BINDING_REMOVE, {record(EventControllerBindingRemove(padID, 12345)), nullptr, {found}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE, {record(EventControllerInstanceGetToWrite(padID)), nullptr,
                                              {found, "print(controller instance get to write id " + std::to_string(padID) + ")", "getToWrite(" + std::to_string(padID) + ", controller)"}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE, {record(EventControllerInstanceGetToWrite(999)), nullptr,
                                              {"print(controller instance get to write id 999)", "getToWrite(999, null)"}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_INSTANCE_REMOVE, {record(EventControllerInstanceRemove(padID)), [=] { return asEngine([=] { return jack->getControllerUpdater()->getController(padID); }) == nullptr; },
                                        {"print(Removing item " + std::to_string(padID) + " with name pad)",
                                         "print(Jack::unregisterMidiIO() removing mo at 0)", "controllerInstance(controller)"}, {-2, -1, -1, 1}}},
    // Layers on an empty clip: refused, and its state told again for a pad lit by the press.
    {EVENT_GRID_OVERDUB, {record(EventGridOverdub(0, 3)), nullptr,
                          {"print(overdub: clip 0, 3 does not play)", "gridState(0, 3, 0)", "bindingTarget(grid:overdub; 0, 3, -1, 1)"}, {0, 3, -1, 1}}},
    {EVENT_GRID_UNDO, {record(EventGridUndo(0, 4)), nullptr,
                       {"print(undo: clip 0, 4 has nothing to undo)", "gridState(0, 4, 0)", "bindingTarget(grid:undo; 0, 4, -1, 1)"}, {0, 4, -1, 1}}},
    {EVENT_GRID_REDO, {record(EventGridRedo(0, 5)), nullptr,
                       {"print(redo: clip 0, 5 has nothing to redo)", "gridState(0, 5, 0)", "bindingTarget(grid:redo; 0, 5, -1, 1)"}, {0, 5, -1, 1}}},
    {EVENT_GRID_UNDO, {record(EventGridUndo(8, 0)), nullptr,
                       {"print(GridLogic::undo() refused 8, 0)", "bindingTarget(grid:undo; 8, 0, -1, 1)"}, {8, 0, -1, 1}}},
    // A learnt record length keeps the length as the binding's switch value.
    {EVENT_GRID_RECORD_BARS, {record(EventGridRecordBars(4)), [] { return jack->getGridLogic()->getRecordBars() == 4; },
                              {"recordBars(4)", "bindingTarget(grid:record_bars; -2, -1, -1, 4)"}, {-2, -1, -1, 4}}},
    {EVENT_GRID_RECORD_BARS, {record(EventGridRecordBars(3)), [] { return jack->getGridLogic()->getRecordBars() == 4; },
                              {"print(setRecordBars: 3 bars refused)", "bindingTarget(grid:record_bars; -2, -1, -1, 3)"}, {-2, -1, -1, 3}}},
    {EVENT_UNDO_MEMORY, {record(EventUndoMemory(int64_t(64) << 20)), nullptr, {}, {-2, -1, -1, 1}}},
    // A layer copy no clip asked for goes back to be freed.
    {EVENT_LOOPER_LAYER_BUFFER, {record(EventLooperLayerBuffer(1, 2, nullptr, layerCopy, 1000, 1)), nullptr,
                                 {"print(LC:: 1, 2: layer copy not asked for)", "deallocate(buffer)"}, {-2, -1, -1, 1}}},
    // Capture, its length, the latency settings, the ring and the measurement.
    {EVENT_GRID_CAPTURE, {record(EventGridCapture(1, 2)), [] { return clip(1, 2)->getState() == STATE_EMPTY; },
                          {"print(Capture: no whole bar in the ring yet)", "bindingTarget(grid:capture; 1, 2, -1, 1)"},
                          {1, 2, -1, 1}}},
    {EVENT_GRID_CAPTURE, {record(EventGridCapture(1, 10)), nullptr,
                          {"print(GridLogic::capture() refused 1, 10)", "bindingTarget(grid:capture; 1, 10, -1, 1)"},
                          {1, 10, -1, 1}}},
    {EVENT_GRID_CAPTURE_BARS, {record(EventGridCaptureBars(8)), [] { return jack->getGridLogic()->getCaptureBars() == 8; },
                               {"captureBars(8)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_CAPTURE_BARS, {record(EventGridCaptureBars(3)), [] { return jack->getGridLogic()->getCaptureBars() == 8; },
                               {"print(setCaptureBars: 3 bars refused)"}, {-2, -1, -1, 1}}},
    {EVENT_GRID_CAPTURE_BARS, {record(EventGridCaptureBars(4)), [] { return jack->getGridLogic()->getCaptureBars() == 4; },
                               {"captureBars(4)"}, {-2, -1, -1, 1}}},
    // The figure is told when it changes: the correction, floored at 0, capped at half a second.
    {EVENT_LATENCY_SETTINGS, {record(EventLatencySettings(300, 100)), latencyIs(300, 300, 100),
                              {"latency(0, 0, 300, 300)"}, {-2, -1, -1, 1}}},
    {EVENT_LATENCY_SETTINGS, {record(EventLatencySettings(300, 40)), latencyIs(300, 300, 40), {}, {-2, -1, -1, 1}}},
    {EVENT_LATENCY_SETTINGS, {record(EventLatencySettings(-500, 0)), latencyIs(-500, 0, 0),
                              {"latency(0, 0, -500, 0)"}, {-2, -1, -1, 1}}},
    {EVENT_LATENCY_SETTINGS, {record(EventLatencySettings(100000, 0)), latencyIs(100000, 24000, 0),
                              {"latency(0, 0, 100000, 24000)"}, {-2, -1, -1, 1}}},
    {EVENT_LATENCY_SETTINGS, {record(EventLatencySettings(0, 0)), latencyIs(0, 0, 0),
                              {"latency(0, 0, 0, 0)"}, {-2, -1, -1, 1}}},
    {EVENT_CAPTURE_RING, {record(EventCaptureRing(ringBlock)),
                          [=] { return jack->getCaptureRing()->current() == ringBlock &&
                                       jack->getCaptureRing()->previous() == ringBefore; },
                          {}, {-2, -1, -1, 1}}},
    // The probe answers once it has heard its clicks or given up, periods later.
    {EVENT_LATENCY_MEASURE, {record(EventLatencyMeasure()), [] { return jack->getLatencyProbe().running(); },
                             {}, {-2, -1, -1, 1}}},
    {EVENT_STATE_RESET, {record(EventStateReset()), [] { return clip(4, 6)->getState() == STATE_EMPTY; },
                         {}, {-2, -1, -1, 1}}},
    {EVENT_CONTROLLER_BINDING_ENABLE, {record(EventControllerBindingEnable(0, false)), [] { return !jack->bindingLearnEnable(); },
                                       {}, {-2, -1, -1, 1}}},
    // The client cannot be closed from its own process callback: the interface is asked to.
    {EVENT_QUIT, {record(EventQuit()), nullptr, {"quit()"}, {-2, -1, -1, 1}}},
  };

  // Drops whatever setup left toward the interface, so the first row's told list holds only its
  // own records.
  discardGui();
  for (const auto& [id, row] : table) {
    // Failures are labelled with the record id; where an id repeats, the row is found by its order
    // among those with that id.
    SCOPED_TRACE("record id " + std::to_string(id));
    // Cleared before each row, so the learn fields checked below reflect this row alone and not
    // one before it.
    jack->resetLearnRecord();
    // Learning is switched on again each pass, because the binding enable row near the end turns
    // it off and a reset might clear it.
    EventControllerBindingEnable learn(0, true);
    // Written ahead of the row's record, so the engine drains it first in the same period and
    // learning is already on when the record arrives.
    writeToDspRingbuffer(&learn);
    row.send();
    // A single period: every row expects its record, and the learn toggle before it, to be drained
    // and acted on within it.
    fakejack::cycle();
    // A null check means the change cannot be seen from here, as with sends or the input routing;
    // only the told list and learn fields are checked then.
    if (row.changed) {
      EXPECT_TRUE(row.changed());
    }
    std::vector<std::string> told;
    // Meter and bar/beat records are skipped because they arrive on their own cadence, whatever
    // record the row sent.
    drainGui([&](int type, const char* b) {
      if (type != EVENT_TRACK_SIGNAL_LEVEL && type != EVENT_TIME_BAR_BEAT)
        told.push_back(describe(reinterpret_cast<const EventBase*>(b)));
    });
    // Skipped for the reset row, whose told list would hold a record for every clip; its check
    // instead sees clip 4, 6 emptied.
    if (id != EVENT_STATE_RESET) { // a reset tells every clip's state
      EXPECT_EQ(told, row.told);
    }
    // Only a record a binding can name is learnt; the rest leave the learn record alone.
    EXPECT_EQ(jack->bindingEventType(), eventNameForType(id) ? id : 0);
    // Compared on every row, learnt or not, so rows that are not learnt also prove the record
    // stayed at its reset values.
    EXPECT_EQ(jack->bindingTrack(), row.learnt.track);
    EXPECT_EQ(jack->bindingScene(), row.learnt.scene);
    EXPECT_EQ(jack->bindingSend(), row.learnt.send);
    EXPECT_EQ(jack->bindingActive(), row.learnt.active);
  }
  // Once every row has run, each record written toward the engine, learn toggles included, must
  // have been drained.
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u);
  // The engine handed pad back in the instance removal row, told as
  // controllerInstance(controller), so the test frees it here.
  delete pad;
  // The layer copy went back toward the interface as unasked for; the test frees it once the table
  // is done.
  delete layerCopy;
}
