#ifndef VESKO_DISKWRITER_HXX
#define VESKO_DISKWRITER_HXX

#include <cstdint>
#include <string>
#include <vector>

struct cJSON;
class AudioBuffer;
struct GuiState;

// Writes what the interface keeps on disk: sessions, single clips, controller maps and the
// configuration directories; returns 0 or 2. Interface thread, except that a save's
// writeAudioBuffer and writeSession run on the disk worker: between initialize and the end
// of a save nothing else touches the writer.
//
// A session save never destroys the last good one: its files are written into a staging
// directory inside the session directory and moved into place only when every one of them
// was written completely.
class DiskWriter
{
public:
  // Makes $HOME/.config/morvit/, .../vesko and .../vesko/controllers/.
  DiskWriter();
  ~DiskWriter();

  // Prepares a save of session `name` in `parent` (parent itself under a session manager).
  // Refuses names that would leave parent.
  int initialize(const std::string& parent, const std::string& name);

  // Without a path: one clip of the session being saved. With a path: that one file.
  // shownName: the clip's name as the interface showed it when the copy arrived (run on
  // the disk worker, the writer does not read the interface's state, which changes).
  // frames and beats, when given (>= 0), stand for the buffer's own: a buffer lent by a
  // clip may have its fields changed by the engine while it is written, never its samples.
  int writeAudioBuffer(int track, int scene, AudioBuffer* ab, const std::string& path = "",
                       const std::string* shownName = nullptr, int64_t frames = -1, int beats = -1);

  // Writes the session file and audio description, then moves the save into place; from
  // `shown` (what the interface showed when the save ended) or else the interface's state.
  int writeSession(const GuiState* shown = nullptr);
  // The save under way cannot be complete: writeSession() will keep the previous files.
  void failSave(const std::string& why);

  std::string getSessionName() const { return sessionName; }
  std::string getSessionDir() const { return sessionDir; }
  // Where initialize() last put the session, and whether a session manager chose it.
  std::string getSessionParent() const { return sessionParent; }
  bool isSessionManaged() const { return sessionManaged; }

  // What a session is saved from; the interface sets it once.
  void setState(const GuiState* s) { state = s; }
  // The rate WAV files are written at: the engine's, as the interface last heard it.
  void setSamplerate(int rate) { samplerate = rate; }
  // Under a session manager the session directory is the parent itself.
  void setSessionManaged(bool managed) { sessionManaged = managed; }

  // Writes a controller map's text as controllers/<stem>.ctlr. Without `overwrite`, a file
  // already there is left alone and Exists returned. Refused (logged) when HOME is not set
  // or when the stem would not name a file inside that directory; Failed (logged) when the
  // write failed, which leaves any old map whole.
  enum class MapWrite { Written, Exists, Refused, Failed };
  MapWrite writeControllerMap(const std::string& stem, const std::string& text, bool overwrite);

private:
  struct ClipName {
    int track;
    int scene;
    std::string file;
  };

  bool ensureStaging();
  void abandonSave();
  void resetSave();

  cJSON* audioJson = nullptr;
  bool foldersCreated = false;
  std::string sessionName = "session";
  std::string sessionParent;
  std::string audioDir;
  std::string sessionDir;
  std::string stagingDir;
  std::vector<ClipName> clipNames;
  bool saveFailed = false;

  const GuiState* state = nullptr;
  int samplerate = 0;
  bool sessionManaged = false;
};

// Whether a map's file name stem names a file inside the controllers directory, never a
// path leading out of it: it comes from a controller's name or from the user.
bool usableMapStem(const std::string& stem);

// Writes frames 0 .. lengthFrames - 1 of ab as a 32-bit float stereo WAV file, through a
// temporary file renamed into place when complete. False, with the reason logged, on failure.
// frames < 0: the buffer's lengthFrames.
bool writeWavFile(const std::string& path, const AudioBuffer* ab, int samplerate, int64_t frames = -1);

// Sets one number in the preferences file, keeping every other key and note as it is; a
// missing key is added, a missing file starts from the defaults. A file that is not a JSON
// object is left alone (a warning says so): false then, or when it could not be written.
// Touches the disk: the disk worker's, or the interface thread's when there is none.
bool updatePreferenceNumber(const std::string& key, int value);
// The same for a text value.
bool updatePreferenceText(const std::string& key, const std::string& value);

#endif
