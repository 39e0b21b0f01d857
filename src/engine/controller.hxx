#ifndef VESKO_CONTROLLER_HXX
#define VESKO_CONTROLLER_HXX

struct EngineParts;

// Anything that shows or drives the looper: the window, a MIDI surface. Made and destroyed
// on the interface thread; registered with the engine and notified on the JACK thread, so
// every notification must be real-time safe.
class Controller
{
public:
  // Takes the next number from a process-wide counter starting at 0.
  Controller();

  // Called once on the JACK thread right after the controller joined the list of the
  // engine whose parts are given, which it may drive from then on.
  virtual int registerComponents(EngineParts& engine) { return 0; }
  // Called once on the JACK thread as the controller leaves the engine's list, before it
  // is handed back to be destroyed: whatever registerComponents put into per-period engine
  // lists comes out here, on the thread that walks those lists.
  virtual void unregisterComponents(EngineParts& engine) {}
  virtual ~Controller() {}
  // 1 when ready, 0 when construction failed.
  virtual int status() { return 1; }
  virtual const char* getName() = 0;

  virtual void masterInputVol(float v) {}
  virtual void masterInputTo(int place, float v) {}
  virtual void masterInputToActive(int place, float on) {}
  virtual void masterVolume(float v) {}
  virtual void masterReturnVolume(float v) {}
  virtual void metronomeEnable(bool on) {}
  virtual void trackSend(int track, int send, float v) {}
  virtual void trackSendActive(int track, int send, bool on) {}
  virtual void trackJackSend(int track, float v) {}
  virtual void trackJackSendActivate(int track, bool on) {}
  virtual void specialScene(int track, int scene) {}
  virtual void pan(int track, float pan) {}
  virtual void volume(int track, float v) {}
  virtual void progress(int track, int scene, float p) {}
  virtual void recordArm(int track, bool armed) {}
  // beats: the clip's length as it stands, so that whoever shows it never shows a stale one.
  virtual void setSceneState(int track, int scene, int state, int beats) {}
  // How many layers the clip can undo and redo; changed: its audio changed with this (a
  // layer added, undone or redone), not only the count (an old layer let go, a repeat).
  virtual void clipLayers(int track, int scene, int undo, int redo, bool changed) {}
  // The length a take ends by itself at, in bars; 0 for none.
  virtual void recordBars(int bars) {}
  // How many bars a capture takes: 1, 2, 4 or 8.
  virtual void captureBars(int bars) {}
  // The round trip takes are aligned for, in frames: JACK's capture and playback parts,
  // the user's correction and the lead in use.
  virtual void latency(int capture, int playback, int correction, int lead) {}
  virtual void launchScene(int scene) {}
  // The transport started (true) or stopped.
  virtual void transportState(bool rolling) {}

  // JACK thread: whether this controller sends everything it shows at a pace of its own (a
  // MIDI device on a slow cable), and the start of such a send. Announcing the whole state
  // anew asks such a controller for that send instead of telling it item by item, which
  // could bring it scores of messages in one period.
  virtual bool pacesWholeState() const { return false; }
  virtual void sendWholeStatePaced() {}

  int getID() const { return ID; }

private:
  static int privateID;
  int ID;
};

#endif
