/*
 * Keeps a fixed array of registered controllers for the JACK thread and passes each announcement
 * to every one, in the order they registered. Registering hands the controller the engine's parts.
 * Removing shifts the later entries down so the list stays packed, lets the controller take out
 * its parts, then sends it back to the interface in an event to be destroyed. A controller refused
 * for lack of room goes back the same way. While leaving out paced controllers is on,
 * announcements skip those that pace a whole-state send of their own.
 */
#include "controllerupdater.hxx"

#include "event.hxx"
#include "eventqueue.hxx"
#include "logger.hxx"

ControllerUpdater::ControllerUpdater(EngineParts& e) : engine(e) {}

void ControllerUpdater::registerController(Controller* controller)
{
  if (!controller) {
    dspWarn("Register Controller passed NULL controller!");
    return;
  }
  // At MAX_CONTROLLERS the array is full; a refused controller never gets registerComponents, so
  // it has nothing to unregister.
  if (used == MAX_CONTROLLERS) {
    // Full: hand it straight back so the interface can destroy it.
    dspWarn("Too many controllers, %s refused", controller->getName());
    EventControllerInstance back(controller);
    handOverToGuiRT(&back);
    return;
  }
  c[used++] = controller;
  controller->registerComponents(engine);
}

void ControllerUpdater::removeController(int id)
{
  for (int i = 0; i < used; i++) {
    if (c[i]->getID() != id)
      continue;
    Controller* removed = c[i];
    dspDebug("Removing item %d with name %s", i, removed->getName());
    // Shifting instead of swapping in the last entry keeps the other controllers in registration
    // order, so announcements reach them in the same order as before.
    for (int j = i; j + 1 < used; j++)
      c[j] = c[j + 1];
    c[--used] = nullptr;
    // Unregistering comes after the controller leaves the list and before it is handed to the
    // interface, so no announcement reaches it once its parts are out.
    removed->unregisterComponents(engine);
    EventControllerInstance back(removed);
    handOverToGuiRT(&back);
    return; // IDs are unique
  }
}

Controller* ControllerUpdater::getController(int id)
{
  for (int i = 0; i < used; i++) {
    if (c[i]->getID() == id) {
      dspDebug("getController target ID: %i, found ID: %i, returning %s", id, i, c[i]->getName());
      return c[i];
    }
  }
  return nullptr;
}

void ControllerUpdater::startPacedWholeState()
{
  for (int i = 0; i < used; i++)
    if (c[i]->pacesWholeState())
      c[i]->sendWholeStatePaced();
}

// A controller that paces its whole-state send is skipped only while leavingOutPaced holds;
// otherwise every registered controller gets the call.
#define FAN_OUT(CALL)                                                                          \
  for (int i = 0; i < used; i++)                                                               \
    if (!leavingOutPaced || !c[i]->pacesWholeState())                                          \
      c[i]->CALL;

void ControllerUpdater::masterInputVol(float v) { FAN_OUT(masterInputVol(v)) }
void ControllerUpdater::masterInputTo(int place, float v) { FAN_OUT(masterInputTo(place, v)) }
// Controller takes this flag as a float, so true becomes 1 and false 0.
void ControllerUpdater::masterInputToActive(int place, bool on)
{
  FAN_OUT(masterInputToActive(place, on ? 1.f : 0.f))
}
void ControllerUpdater::masterVolume(float v) { FAN_OUT(masterVolume(v)) }
void ControllerUpdater::masterReturnVolume(float v) { FAN_OUT(masterReturnVolume(v)) }
void ControllerUpdater::metronomeEnable(bool on) { FAN_OUT(metronomeEnable(on)) }
void ControllerUpdater::trackSend(int t, int send, float v) { FAN_OUT(trackSend(t, send, v)) }
void ControllerUpdater::trackSendActive(int t, int send, bool on) { FAN_OUT(trackSendActive(t, send, on)) }
void ControllerUpdater::trackJackSend(int t, float v) { FAN_OUT(trackJackSend(t, v)) }
void ControllerUpdater::trackJackSendActivate(int t, bool on) { FAN_OUT(trackJackSendActivate(t, on)) }
void ControllerUpdater::specialScene(int t, int scene) { FAN_OUT(specialScene(t, scene)) }
void ControllerUpdater::pan(int t, float p) { FAN_OUT(pan(t, p)) }
void ControllerUpdater::volume(int t, float v) { FAN_OUT(volume(t, v)) }
void ControllerUpdater::progress(int t, int scene, float p) { FAN_OUT(progress(t, scene, p)) }
void ControllerUpdater::recordArm(int t, bool armed) { FAN_OUT(recordArm(t, armed)) }
void ControllerUpdater::setSceneState(int t, int scene, int state, int beats)
{
  FAN_OUT(setSceneState(t, scene, state, beats))
}
void ControllerUpdater::clipLayers(int t, int scene, int undo, int redo, bool changed)
{
  FAN_OUT(clipLayers(t, scene, undo, redo, changed))
}
void ControllerUpdater::recordBars(int bars) { FAN_OUT(recordBars(bars)) }
void ControllerUpdater::captureBars(int bars) { FAN_OUT(captureBars(bars)) }
void ControllerUpdater::latency(int capture, int playback, int correction, int lead)
{
  FAN_OUT(latency(capture, playback, correction, lead))
}
void ControllerUpdater::launchScene(int scene) { FAN_OUT(launchScene(scene)) }
void ControllerUpdater::transportState(bool rolling) { FAN_OUT(transportState(rolling)) }

#undef FAN_OUT
