#ifndef VESKO_STATEMANAGER_HXX
#define VESKO_STATEMANAGER_HXX

#include <cstdint>
#include <vector>

class GridLogic;
class Stately;

// Broadcasts a save or a reset to every participant (the 80 clips) and notices when the
// last one has answered a save. Registration happens on the interface thread while the
// engine is built; everything else on the JACK thread.
class StateManager
{
public:
  // Frames of clip audio that all saves together may copy per frame of the period: the
  // copies of a long session are spread over many periods, each bounded.
  static const int SAVE_COPY_FRAMES_PER_FRAME = 512;

  StateManager();
  // Interface thread, by the engine once the grid logic exists: a reset refreshes its states.
  void setGridLogic(GridLogic* grid) { gridLogic = grid; }

  void registerStately(Stately* s);
  void unregisterStately(Stately* s);
  int count() const { return (int)statelys.size(); }

  // Asks every participant to save; `id` is the interface's for this save, carried by every
  // answer. Refused while an earlier save is still unanswered (the two would share the
  // answer counts and neither could tell when it is done): the refusal is answered at once,
  // in the room the caller kept for it (keepRoomForAnswerRT) when saving() was true.
  void save(uint32_t id = 0);
  // The save under way is over for the interface (it gave it up when the server went
  // away): every participant drops its part and nothing of it is answered any more.
  void forgetSave();
  // The id of the save under way (0 when none).
  uint32_t saveId() const { return saveInProgress ? currentId : 0; }
  // Empties every participant, then the grid logic shows every clip's state.
  void reset();

  // Once per period, whether or not the transport rolls: lets the save copies go on.
  void process(int nframes);

  bool saving() const { return saveInProgress; }
  // A clip saving itself alone (to a file of the user's choice) copies in process() too.
  void aloneSaveStarted() { aloneSaves++; }
  void aloneSaveEnded() { aloneSaves--; }
  // One participant's answer to the save under way. Once every participant has answered,
  // the save ends when the interface has been told, at once or, when its queue is full, in
  // a later period.
  void answered(bool ok);
  // The answers of the save under way so far (both 0 between saves).
  int getSaveSuccess() const { return saveSuccess; }
  int getSaveErrors() const { return saveErrors; }

private:
  GridLogic* gridLogic = nullptr;
  void finish();

  std::vector<Stately*> statelys;
  int saveSuccess = 0;
  int saveErrors = 0;
  bool saveInProgress = false;
  uint32_t currentId = 0;
  bool finishPending = false;
  int aloneSaves = 0;
};

#endif
