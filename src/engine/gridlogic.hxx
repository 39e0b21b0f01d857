#ifndef VESKO_GRIDLOGIC_HXX
#define VESKO_GRIDLOGIC_HXX

#include <cstdint>

#include "config.hxx"
#include "gridstate.hxx"
#include "timeobserver.hxx"

class AudioBuffer;
class ControllerUpdater;
class Looper;
class LooperClip;
class TimeManager;
class TrackOutput;
struct LatencyState;

// Turns gestures on the clip grid into clip requests for the next bar line, lets every
// clip act on them at the bar line, and announces each resulting state. A press stops the
// track's other clips, so a track plays at most one; a scene launch starts one scene across
// all tracks; the special clip lets one footswitch or key act on one chosen clip.
//
// Built with the engine on the interface thread; everything else runs on the JACK thread
// (engine dispatch, MIDI bindings, the time manager's bar line).
class GridLogic : public TimeObserver
{
public:
  // time and latency: the bar lines and the late-press window by which a press that came
  // a little after a bar line still acts on it; without them every press waits for the
  // next bar line.
  explicit GridLogic(ControllerUpdater* updater, const TimeManager* time = nullptr,
                     const LatencyState* latency = nullptr);
  // Interface thread, by the engine once the track chains exist: the clips and strips the
  // grid acts on.
  void setTracks(Looper* const* loopers, TrackOutput* const* outputs);

  // Any track or scene outside the grid is refused with a message, before any clip is
  // looked up: MIDI bindings and the footswitch can carry such numbers.
  // A take started by a press ends by itself after the record length, when one is set.
  // A press or launch no later than the late-press window after a bar line plays and
  // stops clips as if it had come on that bar line.
  void pressed(int track, int scene);
  void released(int track, int scene);
  // Layers of one clip: its overdub turned over (refused with a warning unless the clip
  // plays), its last layer undone or redone at once (a warning when there is none). Each
  // ends with the clip's state announced, so that a pad lit by the press shows the truth
  // again; an undo or redo also announces the clip's layers (changed) and the scene lamp.
  void overdub(int track, int scene);
  void undo(int track, int scene);
  void redo(int track, int scene);
  // The length takes end by themselves at: 1, 2, 4, 8 or 16 bars, or 0 for none. Any
  // other value is refused with a warning and the length stays; a length set is announced.
  void setRecordBars(int bars);
  int getRecordBars() const { return recordBars; }
  // The last bars of the master input into an empty clip (a press only): the last
  // getCaptureBars() whole bars up to the last bar line, or as many as the ring holds
  // (none: refused with a message). The clip plays from the first bar line at which its
  // copy is complete; the track's other clips stop there, as for a press. Refused with a
  // warning unless the clip is empty and idle.
  void capture(int track, int scene);
  // How many bars a capture takes: 1, 2, 4 or 8. Any other value is refused with a
  // warning and the number stays; a number set is announced.
  void setCaptureBars(int bars);
  int getCaptureBars() const { return captureBars; }
  void launchScene(int scene);
  void clearClip(int track, int scene);
  // The clip takes the buffer; a refused buffer goes back to the interface.
  void loadClip(int track, int scene, AudioBuffer* ab);
  // After the grid was reset: prints every clip's state name, announces every state and
  // forgets the scenes.
  void refreshAll();
  // Puts the scene lamp out and forgets the scene launched last, so that a footswitch's
  // next scene starts again from the first.
  void forgetScenes();
  // Announces the state of every clip of the track, a recording clip last: the window
  // shows a track's recording look by the last state it was told.
  void announceTrack(int track);

  // While on, a press chooses the special clip instead of acting on a clip.
  void setSelectMode(bool on);
  bool getSelectMode() const { return selectMode; }
  // Clamped into the grid.
  void setSpecialClip(int track, int scene);
  int getSpecialTrack() const { return specialClipTrack; }
  int getSpecialScene() const { return specialClipScene; }
  void specialClipEvent(bool pressed);

  void bar() override;
  void beat() override {}

  int getSceneLaunched() const { return sceneLaunched; }
  bool anySceneLaunched() const { return sceneLaunchedOnce; }
  // The scene whose lamp is lit: the one launched last, until what played has stopped or the
  // grid was reset; then -1 (every lamp dark) until a clip plays, records or is queued to.
  int getSceneLit() const { return sceneLit; }

private:
  bool inGrid(const char* what, int track, int scene) const;
  void chooseSpecial(int track, int scene);
  LooperClip* clipAt(int track, int scene) const;
  // The state given, with the clip's beats as they stand.
  void announce(int track, int scene, int state);
  // After an undo or redo (stepped: it changed the clip), or its refusal.
  void announceStep(int track, int scene, bool stepped);
  // Announces the scene lamp when what it should show changed; `reset` puts it out even when
  // nothing played before.
  void showSceneLamp(bool reset);
  ControllerUpdater* updater() const { return controllerUpdater; }
  // How late the gesture under way comes after the last bar line, in frames, when within
  // the late-press window; 0 otherwise (on time, too late, stopped, the window off).
  int64_t lateNow() const;
  // A track plays one clip at most: every clip of `track` but `scene` stops at the next bar
  // line, or, when `late` > 0, at the bar line `barFrame` just passed; each is announced.
  // True when one stopped on that bar line.
  bool stopOthers(int track, int scene, int64_t late, int64_t barFrame);

  ControllerUpdater* controllerUpdater;
  const TimeManager* time;
  const LatencyState* latency;
  Looper* loopers[NTRACKS] = {};
  TrackOutput* trackOutputs[NTRACKS] = {};

  int sceneLaunched = 0;
  bool sceneLaunchedOnce = false;
  int sceneLit = 0; // as controllers show it on joining
  bool wasActive = false;
  bool selectMode = false;
  int recordBars = 0;
  int captureBars = 4;
  int specialClipTrack = 0;
  int specialClipScene = 0;
};

#endif
