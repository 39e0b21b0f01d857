#ifndef VESKO_DISKREADER_HXX
#define VESKO_DISKREADER_HXX

#include <atomic>
#include <functional>
#include <string>

#include "preferences.hxx"

struct cJSON;
class AudioBuffer;
class DiskWorker;
struct GuiState;

// Reads sessions, samples and the preferences; returns 0 or 2. Every file is outside input:
// a bad item is refused with a log line, never trusted.
//
// readSession and loadSample run on the interface thread or on the disk worker's thread.
// Whatever they do to the engine (requests), to the interface's state (names) or to the user
// (the beats dialog, progress) is delivered through the worker, so it always happens on
// the interface thread, in order. Everything else here is interface thread only.
class DiskReader
{
public:
  DiskReader();

  // Sends a saved session's mixer settings and clips to the engine and sets its names.
  int readSession(const std::string& dir);

  // Loads any file libsndfile reads into clip (track, scene), resampled to the engine's
  // rate, with its beats from the audio.cfg beside it or from the beats dialog.
  // wholeOnly: the file is a session's own, written complete, so a file shorter than its
  // header says is damaged and refused rather than loaded in part.
  int loadSample(int track, int scene, const std::string& path, bool wholeOnly = false);

  // Reads the preferences file into prefs and sends the metronome settings and the undo
  // memory to the engine.
  // A missing file gets the defaults written (and applied); returns 0, or 2 for a file that
  // is not valid JSON, in which case nothing is applied.
  int loadPreferences(Preferences& prefs);

  std::string getLastSampleDir() const { return lastSampleDir; }
  int getResampleQuality() const { return resampleQuality; }

  void setState(GuiState* s) { state = s; }
  // The worker through which results reach the interface thread; none: at once.
  void setWorker(DiskWorker* w) { worker = w; }
  // The engine's rate, as the interface last heard it; 0 while unknown.
  void setSamplerate(int rate) { samplerate = rate; }

  // Asks the user for a buffer's beat count: sets beats to the answer, or to -1 when the
  // user cancels. Until the beats dialog exists every question is cancelled.
  std::function<void(AudioBuffer*)> beatsDialog;

  // Told after each clip of a session load: clips done, clips to do.
  std::function<void(int done, int total)> onProgress;

  // Serves what the engine sent back, between the clips of a session load read on the
  // interface thread (on the worker's thread the interface does that on its own timer).
  // None: the load does not stop for it.
  std::function<void()> serveInterface;

private:
  void readTracks(cJSON* root);
  void readClips(int track, cJSON* trackJson);
  void readMaster(cJSON* root);
  // The layers' memory budget: kept in prefs and told to the engine, in bytes.
  void readUndoMemory(cJSON* root, Preferences& prefs);
  // The round-trip correction and the late-press window; root null: the defaults. Always
  // told to the engine, whose own window stays 0 until then.
  void readLatency(cJSON* root, Preferences& prefs);
  void readClock(cJSON* root, Preferences& prefs);
  void readLink(cJSON* root, Preferences& prefs);
  int askBeats(AudioBuffer* ab);
  // Interface thread: asks the beats if need be and hands the buffer to the engine.
  // alone: not part of a session load, so a change since the last save.
  void handOver(int track, int scene, AudioBuffer* ab, bool ask, bool named, bool alone,
                const std::string& fileName, const std::string& dir);
  static int countClips(cJSON* root);
  // Runs f on the interface thread: at once there, through the worker from its thread.
  void deliver(std::function<void()> f);
  // Names are set in the interface's state, on the interface thread.
  void setTrackName(int track, const std::string& name);
  void setSceneName(int scene, const std::string& name);

  int clipsDone = 0;
  int clipsTotal = 0;

  std::string sessionDir;
  std::atomic<int> resampleQuality{1};
  std::string lastSampleDir;
  GuiState* state = nullptr;
  DiskWorker* worker = nullptr;
  // Set by the interface thread while the worker may be reading it.
  std::atomic<int> samplerate{0};
};

#endif
