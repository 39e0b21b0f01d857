/*
 * Broadcasts saves and resets to the registered participants and counts their answers. When every
 * participant has answered, finish tells the interface, retrying from process while its queue is
 * full. process also spreads a bounded copy budget over the participants.
 */
#include "statemanager.hxx"

#include <algorithm>

#include "event.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "stately.hxx"

StateManager::StateManager() { statelys.reserve(NTRACKS * NSCENES); }

void StateManager::registerStately(Stately* s) { statelys.push_back(s); }

void StateManager::unregisterStately(Stately* s)
{
  statelys.erase(std::remove(statelys.begin(), statelys.end(), s), statelys.end());
}

void StateManager::save(uint32_t id)
{
  if (saveInProgress) {
    dspWarn("Save refused: the last save is not done yet");
    EventStateSaveFinish refused(0, id, true);
    answerToGuiRT(&refused); // the interface waits for it
    return;
  }
  saveInProgress = true;
  currentId = id;
  // The last participant to answer may do so right here, which ends the save at once.
  for (size_t i = 0; i < statelys.size(); i++)
    statelys[i]->save();
  // With no participants no answer can come, so the save ends here without any finish event.
  if (statelys.empty())
    saveInProgress = false;
}

void StateManager::forgetSave()
{
  if (!saveInProgress)
    return;
  for (size_t i = 0; i < statelys.size(); i++)
    statelys[i]->forgetSave();
  saveSuccess = 0;
  saveErrors = 0;
  finishPending = false;
  saveInProgress = false;
  dspPrint("The save cut off by the server loss is dropped");
}

void StateManager::reset()
{
  for (size_t i = 0; i < statelys.size(); i++)
    statelys[i]->reset();
  if (gridLogic)
    gridLogic->refreshAll();
}

void StateManager::answered(bool ok)
{
  if (ok)
    saveSuccess++;
  else
    saveErrors++;
  // Counts against the present number of participants: with 80 clips, the 80th answer triggers
  // finish.
  if (saveSuccess + saveErrors < count())
    return;
  finishPending = true;
  finish();
}

void StateManager::finish()
{
  EventStateSaveFinish done(saveErrors, currentId);
  // On a full queue nothing is reset and finishPending stays set, so process calls finish again
  // next period.
  if (!tryHandToGuiRT(&done))
    return;
  if (saveErrors != 0)
    dspWarn("Saved with %i clips !saved due to errors", saveErrors);
  saveSuccess = 0;
  saveErrors = 0;
  finishPending = false;
  saveInProgress = false;
}

void StateManager::process(int nframes)
{
  if ((!saveInProgress && aloneSaves <= 0) || nframes <= 0)
    return;
  if (saveInProgress && finishPending) {
    finish();
    return;
  }
  // For example, 256 frames give 131072 frames, spent on the participants in order until the
  // budget runs out.
  int64_t budget = (int64_t)SAVE_COPY_FRAMES_PER_FRAME * nframes;
  for (size_t i = 0; i < statelys.size() && budget > 0; i++)
    budget -= statelys[i]->continueSave(budget);
}
