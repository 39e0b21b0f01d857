#ifndef VESKO_STATELY_HXX
#define VESKO_STATELY_HXX

#include <cstdint>

class StateManager;

// A participant in session saves and resets: every clip. Made on the interface thread
// while the engine is being built (its owner registers it with the state manager it is
// given); everything else runs on the JACK thread.
class Stately
{
public:
  explicit Stately(StateManager* manager);
  // Interface thread: leaves the state manager's list (only test objects are ever
  // destroyed; the engine's clips live until the process ends).
  virtual ~Stately();

  virtual void reset() {}
  // Starts this participant's part of a save. It answers, now or in a later period, with
  // exactly one success() or error().
  virtual void save() {}
  // Copies at most `budget` frames of a save that is under way; returns how many it
  // copied. Called once per period while a save runs, so that no period copies more than
  // its budget however long the clips are.
  virtual int64_t continueSave(int64_t budget) { return 0; }
  // The save under way is given up: this participant drops its part of it without an
  // answer, and is ready for the next save (see StateManager::forgetSave).
  virtual void forgetSave() {}

  // A participant's answer, counted by its state manager; the last answer of a save
  // finishes it.
  void success();
  void error(const char* message);

protected:
  StateManager* stateManager() const { return manager; }

private:
  StateManager* manager;
};

#endif
