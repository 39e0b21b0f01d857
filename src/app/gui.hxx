#ifndef VESKO_GUI_HXX
#define VESKO_GUI_HXX

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "guistate.hxx"
#include "linksession.hxx"
#include "preferences.hxx"

class AudioBuffer;
class AudioEditor;
class DiskReader;
class DiskWorker;
class DiskWriter;
class NsmClient;
class OptionsWindow;
class SessionRescue;
class GTrack;
class GMasterTrack;
class Fl_Double_Window;
class Fl_Group;
class Fl_Box;
class Fl_Widget;
namespace Tovk
{
class ClipSelector;
class Image;
}

class Gui;
// The one interface object, null before main() creates it.
extern Gui* gui;

// The interface: the main window with its strips, the loop and its timers, the session
// commands and the keyboard map. Every function here runs on the interface thread.
//
// What the window shows lives in GuiState: the engine's announcements (handleGuiEvents)
// and the user's gestures write it, and showState() brings the widgets up to date with it.
class Gui
{
public:
  // withWindow false: no display is opened (the session-manager client and the files work
  // alone, as in tests of those).
  explicit Gui(const char* argv0, bool withWindow = true);
  ~Gui();

  // Shows the window and runs the toolkit loop until quit() ends it.
  int run();

  // The engine exists now (under a session manager, once it opened a project): the strips
  // take gestures.
  void engineReady();
  // One line in the header for what the performer should know now; "" clears it. It stays
  // until the next one: for what goes on (a load, a save, a server gone) and for failures.
  void setStatus(const std::string& text);
  // A result that was true when it was said ("Session loaded"): it fades after a while, so
  // that later edits do not sit under a stale line, unless another replaced it first.
  void notify(const std::string& text);
  // Takes a faded notice down; run by a timeout.
  static void statusFadeTimer(void* self);
  const std::string& getStatus() const { return statusText; }

  // The one shutdown sequence: closes the engine's client, hides every window.
  void quit();
  bool isQuitting() const { return quitting; }

  // The JACK sample rate, as last announced by the engine.
  int samplerate = 0;
  void setSamplerate(int rate);
  // The engine's tempo or rate as announced: hands the engine a capture ring block made
  // for them when the one it has is too short, far too long or for another rate.
  void checkCaptureRing(double bpm, int rate);

  // The Setup window's Measure: asks the user to loop the headphones back to the input,
  // then asks the engine to time clicks around that loop; latencyMeasured() takes its
  // answer and sets the correction from it.
  void measureLatency();
  void latencyMeasured(int roundTrip, int jackFrames, int result);
  bool measuringLatency() const { return measuring; }

  // What the strips and clip columns show.
  GuiState& getState() { return state; }
  // Brings every widget up to date with getState(); cheap when nothing changed.
  void showState();
  // After a drain: showState() when the drain changed the state, or when the pointer let
  // go of a control whose echoes showState() held back meanwhile.
  void refreshState(bool changed);

  // The strips (null / empty without a window).
  std::shared_ptr<GTrack> getTrack(int n);
  GMasterTrack* getMasterTrack() { return masterTrack; }
  Fl_Double_Window* getWindow() { return window; }

  // The controller options window and the beats dialog (null without a window).
  OptionsWindow* getOptionsWindow() { return optionsWindow; }
  AudioEditor* getAudioEditor() { return audioEditor; }
  // Asks the user for the beat count of a loaded sample until it is answered; leaves it 0
  // when the interface quits meanwhile.
  void askBeats(AudioBuffer* ab);

  // The session-manager client, or null when Vesko runs without one.
  NsmClient* getNsm() { return nsm; }

  DiskReader* getDiskReader() { return diskReader; }
  DiskWriter* getDiskWriter() { return diskWriter; }
  const Preferences& getPreferences() const { return preferences; }
  const std::string& getProjectsDir() const { return preferences.projectsDir; }

  // Makes a generic MIDI controller from each map the preferences name and hands it to the
  // engine, whatever its status. Called once by the engine's constructor.
  void loadSetupControllers();
  // Joins (on) or leaves the Link session; the lamp lights once the engine follows it.
  void setLink(bool on);
  const LinkSession& getLinkSession() const { return *linkSession; }

  // Hands a strip or a clip column its slice of the state and the callbacks its gestures
  // go through (names, sample loads, clip saves); a strip's column with it. The window's
  // own are wired when it is built. The interface must outlive what it wired.
  void wireStrip(GTrack& track);
  void wireStrip(GMasterTrack& master);
  void wireColumn(Tovk::ClipSelector& column);

  // Names the user gives (kept in the state, shown at once).
  void setTrackName(int track, const std::string& name);
  void setClipName(int track, int scene, const std::string& name);
  void setSceneName(int scene, const std::string& name);

  // Clip menu: choose a sound file and load it into the clip.
  void selectLoadSample(int track, int scene);
  // Asks for a file to save a clip to; "" when cancelled.
  std::string selectSaveSample();
  // Asks the engine for a copy of the clip, to be saved alone to path.
  void requestSaveBuffer(int track, int scene, const std::string& path);
  // A clip's copy has arrived from the engine (ab null: the clip could not be saved): it
  // is written on the disk worker, into the session being saved or, for a clip saved
  // alone (savePath: the file chosen for it, back with the answer and freed here), into
  // that file; then destroyed. saveId: the request's it answers. Only the answer to the
  // clip save waited for ends that wait; a late one (from before a server loss) is still
  // written where the performer chose. A copy for a session save given up is not written.
  void clipCopyArrived(int track, int scene, AudioBuffer* ab, std::string* savePath = nullptr,
                       uint32_t saveId = 0);
  // A clip's own buffer, lent by the engine for session save saveId: written on the disk
  // worker (frames and beats as given), then handed back to the engine; handed back at
  // once, unwritten, when that save was given up.
  void clipLent(int track, int scene, AudioBuffer* ab, int64_t frames, int beats, uint32_t saveId = 0);
  // Every clip of session save saveId has answered: the session file is written (on the
  // disk worker), after every clip's file. Refused: the engine took no part in that save.
  // The end of a save given up (or not asked for) is ignored.
  void sessionSaveAnswered(int clipsNotSaved, uint32_t saveId = 0, bool refused = false);

  // Disk work (loading a session or a sample, saving the session or a clip) runs on the
  // disk worker; while any is under way another is refused, with a message.
  DiskWorker* getDiskWorker() { return worker; }
  bool diskBusy() const;
  // True, after saying so in the log and the header, when disk work is under way.
  bool refuseWhileBusy(const std::string& what);
  // Loads the session in dir on the disk worker (after a reset when `reset`). A project a
  // session manager opens may have no session file yet (`mayBeNew`): it starts empty.
  void startSessionLoad(const std::string& dir, bool reset, bool mayBeNew = false);
  // The session last loaded or saved ("" when none): Save proposes its name, and saves
  // over it without asking.
  const std::string& getCurrentSessionDir() const { return currentSessionDir; }

  // Progress of a session save in the header: started, one clip written, the end (0 when
  // the session was written). The end also answers a session manager that asked for it.
  void saveStarted();
  void clipSaved();
  void saveFinished(int result);
  // From saveStarted until saveFinished (or until the server went away). Another save
  // meanwhile is refused: it would change where the clips still on their way are written.
  bool isSaving() const { return saving; }
  // Once the JACK server is gone: saves the session from the clips directly; 0 when written.
  int saveWithoutEngine(const std::string& parent, const std::string& name);

  // A session manager's save: the engine hands the clips over, the files are written, the
  // manager is answered. saveAfterLoad: once the disk work under way is done.
  void startManagedSave();
  void saveAfterLoad();
  void startDeferredManagedSave();

  // Session commands of the header menu.
  void newSession();
  void loadSession();
  void saveSession();
  // The header menu; the logo's callback.
  void headerMenu();
  // Quit from the menu or Escape: unsaved work is offered a save first (askSaveFirst);
  // else "Really Quit?", quitting on "Quit".
  void askQuit();
  // What a gesture that would lose unsaved work does once it is allowed to.
  enum class Then { Nothing, Quit, NewSession, LoadSession };
  // True when `then` may go ahead now: nothing is unsaved, a session manager keeps the
  // project, or the performer chose "Discard". "Save" saves first and goes ahead once the
  // save is written (not when it fails or the name is not given); "Cancel" keeps all.
  bool askSaveFirst(Then then);
  // Once the JACK server has gone away: Vesko's client again on a server that runs now,
  // with the same name, ports and connections. The menu's "Reconnect" says when there is
  // none yet; the signal poll tries every second, quietly. True when reconnected.
  bool reconnect(bool byHand);

  // From the signal poll: notices that the server went away, ends every wait for an
  // engine answer once the engine has stopped (a session save, a clip saved alone), asks
  // the rescue question, and reconnects once a server runs again (the question, if still
  // open, is then taken down).
  void watchServer();

  // The keyboard map: 1 when the event was turned into a record.
  static int keyboardHandler(int event);

private:
  // The ring block last handed to the engine (or the one it was built with), and that
  // engine: another engine starts from its own.
  const void* ringEngine = nullptr;
  int64_t ringFrames = 0;
  int ringRate = 0;
  double ringBpm = 0;

  void buildWindow();
  // What the Setup window's Audio tab asks of the interface.
  void wireAudioTab();
  // A measurement that has had no answer in this long is given up.
  static constexpr double MEASURE_PATIENCE_S = 10.0;
  bool measuring = false;
  static void measureTimeout(void* self);
  static void drainTimer(void* self);
  static void nsmTimer(void* self);
  // Until run() starts; then the drain timer calls pollSignals() every third tick. Both
  // are armed again before pollSignals(): the rescue's question runs a loop of its own, and
  // a signal must still end Vesko while it is open.
  static void signalPollTimer(void* self);
  void pollSignals();
  void endWaitsForStoppedEngine();
  // The session save asked of the engine, under a new id.
  void askEngineToSave();
  // Disk work ended: a session manager's save that waited for it runs now.
  void diskWorkDone();
  uint32_t nextRequestId();
  int drainTicks = 0;
  static void closeCallback(Fl_Widget*, void* self);
  static void logoCallback(Fl_Widget*, void* self);

  NsmClient* nsm = nullptr;
  DiskWorker* worker = nullptr;
  DiskWriter* diskWriter = nullptr;
  DiskReader* diskReader = nullptr;
  SessionRescue* rescue = nullptr;
  Preferences preferences;
  GuiState state;
  // Made on the first switch-on, kept until quit.
  std::unique_ptr<LinkSession> linkSession{new LinkSession()};

  Fl_Double_Window* window = nullptr;
  Tovk::Image* headerImage = nullptr;
  Tovk::Image* logo = nullptr;
  Tovk::Image* makerImage = nullptr;
  GMasterTrack* masterTrack = nullptr;
  OptionsWindow* optionsWindow = nullptr;
  AudioEditor* audioEditor = nullptr;
  Fl_Group* stripGroup = nullptr;
  Fl_Box* status = nullptr;
  std::string statusText;
  int saveTotal = 0;
  int saveDone = 0;
  bool saving = false;
  // What the disk worker is doing, for the message that refuses more ("" when idle).
  std::string diskWork;
  // What the interface waits for from the engine, each by the id its request carried
  // (0: nothing): the session save under way, and a clip being saved alone (its copy is on
  // its way). Answers carrying another id are not theirs.
  uint32_t lastRequestId = 0;
  uint32_t sessionSaveId = 0;
  uint32_t aloneSaveId = 0;
  std::string currentSessionDir;
  std::string proposedName;
  bool managedSaveAfterLoad = false;
  // The gesture waiting for the save under way, and the change count that save keeps.
  Then afterSave = Then::Nothing;
  unsigned changesAtSaveStart = 0;
  void doThen(Then then);
  static void afterSaveTimer(void* self);
  // The drain timer's last run, and its longest gap while disk work ran.
  std::chrono::steady_clock::time_point lastDrain;
  double longestDrainGapMs = 0;
  void reportDrainGap(const char* during);
  std::vector<std::shared_ptr<GTrack>> tracks;

  bool quitting = false;
  bool serverGoneReported = false;
  // Signal polls until the next connection snapshot or reconnect attempt.
  int connectionTicks = 0;
  bool heldAtLastShow = false; // a control was held when showState() last ran
};

#endif
