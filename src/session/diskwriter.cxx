/*
 * Saves sessions through a staging directory inside the session directory. initialize resets any
 * unfinished save and makes the session and audio folders; each writeAudioBuffer writes one clip's
 * WAV there and records its file name and its beats and name entry in audioJson; writeSession then
 * writes session.vesko and audio.cfg beside them and renames clips, audio.cfg and session.vesko
 * into place, in that order. A failed clip or failSave sets saveFailed, and writeSession then
 * abandons the save, removing the staging directory. Single WAV files, controller maps and
 * preference edits each go through a temporary file, so a failed write leaves the old file.
 */
#include "diskwriter.hxx"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <sndfile.h>

#include "audiobuffer.hxx"
#include "config.hxx"
#include "fileutil.hxx"
#include "guistate.hxx"
#include "logger.hxx"
#include "preferences.hxx"

namespace
{
// One fixed name per session directory, so a later save finds and removes what a crashed save left
// there (ensureStaging).
const char* STAGING_NAME = ".vesko-saving";

// Removes a staging directory and the plain files in it.
void removeStaging(const std::string& dir)
{
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // The "." and ".." entries are skipped; only entries directly inside are unlinked, with no
      // descent into subdirectories.
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  // rmdir succeeds only once the directory is empty; when opendir failed it simply fails too,
  // quietly.
  rmdir(dir.c_str());
}

std::string printJson(cJSON* json)
{
  // cJSON_Print allocates the text or returns null; null yields an empty string, and the buffer
  // goes back through cJSON_free because cJSON allocated it.
  char* text = cJSON_Print(json);
  std::string s = text ? text : "";
  cJSON_free(text);
  return s;
}
} // namespace

bool writeWavFile(const std::string& path, const AudioBuffer* ab, int samplerate, int64_t count)
{
  SF_INFO info;
  memset(&info, 0, sizeof(info));
  info.samplerate = samplerate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

  // The data goes to "<path>.tmp" first, e.g. "t_0_s_1.wav.tmp", and replaces path only by the
  // rename below.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
  if (fd < 0) {
    VESKO_ERROR("Cannot write %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  // close_desc 0: libsndfile leaves fd open at sf_close, so the file can still be fsynced and
  // closed here.
  SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, 0);
  if (!f) {
    VESKO_ERROR("Cannot write %s: %s", path.c_str(), sf_strerror(nullptr));
    close(fd);
    unlink(tmp.c_str());
    return false;
  }

  bool ok = true;
  // count -1 takes the buffer's lengthFrames; the result is then clamped to getSize, so count
  // 10000 on an 8000-frame buffer writes 8000 frames.
  int64_t frames = count >= 0 ? count : ab->getLengthFrames();
  if (frames > ab->getSize())
    frames = ab->getSize(); // never past the samples that exist
  // Zero frames still produce a valid WAV with only its header, which is renamed into place and
  // counts as success.
  if (frames < 1) {
    VESKO_WARN("Sample has zero samples");
  } else {
    const float* l = ab->getLeft().data();
    const float* r = ab->getRight().data();
    const int64_t BLOCK = 4096;
    float interleaved[2 * 4096];
    // Frames are interleaved L,R in blocks of at most 4096: 10000 frames go out as 4096, 4096 and
    // 1808.
    for (int64_t done = 0; done < frames && ok;) {
      int64_t n = frames - done < BLOCK ? frames - done : BLOCK;
      for (int64_t i = 0; i < n; i++) {
        interleaved[2 * i] = l[done + i];
        interleaved[2 * i + 1] = r[done + i];
      }
      // A short write stops the loop; ok false then removes the temporary file below.
      if (sf_writef_float(f, interleaved, n) != n) {
        VESKO_ERROR("Cannot write %s: %s", path.c_str(), sf_strerror(f));
        ok = false;
      }
      done += n;
    }
  }
  // sf_close writes the final header; its failure matters only if everything before it succeeded.
  if (sf_close(f) != 0 && ok) {
    VESKO_ERROR("Cannot write %s: closing failed", path.c_str());
    ok = false;
  }
  // On disk before it replaces anything: a rename of unwritten data would lose both.
  if (ok && fsync(fd) != 0) {
    VESKO_ERROR("Cannot write %s: %s", path.c_str(), strerror(errno));
    ok = false;
  }
  close(fd);
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    VESKO_ERROR("Cannot write %s: %s", path.c_str(), strerror(errno));
    ok = false;
  }
  // Any failure removes the temporary file, so path keeps whatever it held before.
  if (!ok)
    unlink(tmp.c_str());
  return ok;
}

DiskWriter::DiskWriter()
{
  // Created before the HOME check, so a writer without a configuration directory still has an
  // audio description to fill.
  audioJson = cJSON_CreateObject();

  const std::string home = fileutil::home();
  // Until initialize runs, the session directory defaults to HOME.
  sessionDir = home;
  if (home.empty()) {
    VESKO_ERROR("HOME is not set: no configuration directory, preferences or controller maps");
    return;
  }
  // A new account may have no ~/.config yet.
  fileutil::makeDirectory(home + "/.config");
  // A result of 0 means created and a negative one failed; any other result passes quietly.
  int r = fileutil::makeDirectory(home + "/.config/morvit/");
  if (r == 0)
    VESKO_NOTE("Creating .config/morvit/ directory");
  else if (r < 0)
    VESKO_WARN("Error creating dotConfigDir: %s", strerror(errno));

  r = fileutil::makeDirectory(veskoConfigDir());
  if (r == 0)
    VESKO_NOTE("Creating .config/morvit/vesko directory");
  else if (r < 0)
    VESKO_WARN("Error creating dotConfigVeskoDir: %s", strerror(errno));

  // The controllers directory is logged only on failure.
  r = fileutil::makeDirectory(veskoControllersDir());
  if (r < 0)
    VESKO_WARN("Error creating dotConfigCtlrDir: %s", strerror(errno));
}

DiskWriter::~DiskWriter() { cJSON_Delete(audioJson); }

int DiskWriter::initialize(const std::string& parent, const std::string& name)
{
  // Names are checked only without a session manager, since a managed session's directory is
  // parent itself and name never enters the path. "a/b", "." and "..x" are refused; "x..y" passes.
  if (!sessionManaged && (name.empty() || name.find('/') != std::string::npos || name == "." ||
                          name == ".." || name.find("..") == 0)) {
    VESKO_ERROR("Session name \"%s\" refused: a name may not contain \"/\" or start with \"..\"",
                name.c_str());
    return 2;
  }

  // A save that never finished leaves nothing behind in the new one.
  resetSave();

  sessionName = name;
  sessionParent = parent;

  int r = fileutil::makeDirectory(parent);
  if (r == 0)
    VESKO_NOTE("Creating %s directory", parent.c_str());
  else if (r < 0)
    VESKO_WARN("Error creating projectDir: %s", strerror(errno));

  // Parent "/home/u/s" and name "gig" give "/home/u/s/gig.vesko"; managed, "/home/u/s".
  sessionDir = sessionManaged ? parent : parent + "/" + name + ".vesko";
  VESKO_DEBUG("Creating session dir %s", sessionDir.c_str());
  // A folder that exists already (every save after the first) is no error.
  if (fileutil::makeDirectory(sessionDir) < 0)
    VESKO_WARN("Error creating session directory %s: %s", sessionDir.c_str(), strerror(errno));

  audioDir = sessionDir + "/audio";
  VESKO_DEBUG("Creating audio dir %s", audioDir.c_str());
  if (fileutil::makeDirectory(audioDir) < 0)
    VESKO_WARN("Error creating sample directory %s: %s", audioDir.c_str(), strerror(errno));

  // Set even when a folder could not be made: the writes that follow then report their own errors.
  foldersCreated = true;
  return 0;
}

bool DiskWriter::ensureStaging()
{
  std::string dir = sessionDir + "/" + STAGING_NAME;
  // Once made, the staging directory is reused by every clip of the same save; resetSave clears
  // stagingDir, so the next save's first call removes leftovers again.
  if (stagingDir == dir)
    return true;
  removeStaging(dir); // what a crashed save left
  if (fileutil::makeDirectory(dir) < 0) {
    VESKO_ERROR("Cannot save into %s: %s", sessionDir.c_str(), strerror(errno));
    return false;
  }
  stagingDir = dir;
  return true;
}

int DiskWriter::writeAudioBuffer(int track, int scene, AudioBuffer* ab, const std::string& path,
                                 const std::string* shownName, int64_t frames, int beats)
{
  if (!ab)
    return 2;
  // A path bypasses the session entirely: no staging, no audio.cfg entry, and 48000 when the
  // engine's rate is still unknown.
  if (!path.empty()) {
    printf("saving single buffer to %s\n", path.c_str());
    return writeWavFile(path, ab, samplerate > 0 ? samplerate : 48000, frames) ? 0 : 2;
  }
  if (!foldersCreated) {
    VESKO_WARN("Session folders not created yet, while trying to write audioBuffers.");
    return 2;
  }
  // Checked before state->tracks[track] is indexed below.
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES) {
    VESKO_ERROR("Clip %d, %d is outside the grid; not saved", track, scene);
    return 2;
  }

  // Track 2, scene 5 becomes "t_2_s_5.wav".
  std::string file = "t_" + std::to_string(track) + "_s_" + std::to_string(scene) + ".wav";
  if (!ensureStaging() || !writeWavFile(stagingDir + "/" + file, ab, samplerate > 0 ? samplerate : 48000, frames)) {
    // The whole save is marked failed, so writeSession keeps the previous files rather than a
    // session missing this clip.
    saveFailed = true;
    return 2;
  }
  // Used by writeSession to fill each track's clips array and to move the files.
  clipNames.push_back({track, scene, file});

  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "beats", beats >= 0 ? beats : ab->getBeats());
  // The name comes from shownName, else from the interface's state, else is empty.
  const std::string& shown = shownName ? *shownName
                             : state   ? state->tracks[track].clipNames[scene]
                                       : std::string();
  cJSON_AddStringToObject(entry, "name", shown.c_str());
  cJSON_AddItemToObject(audioJson, file.c_str(), entry);
  return 0;
}

int DiskWriter::writeSession(const GuiState* shown)
{
  if (!foldersCreated) {
    VESKO_WARN("Session folders not created yet, while trying to write session.");
    return 2;
  }
  // Without any state the session is written from a default GuiState: numbered names and default
  // mixer values.
  GuiState defaults;
  const GuiState& s = shown ? *shown : state ? *state : defaults;

  cJSON* session = cJSON_CreateObject();
  cJSON_AddStringToObject(session, "session", sessionName.c_str());
  cJSON_AddNumberToObject(session, "version_major", 1);
  cJSON_AddNumberToObject(session, "version_minor", 0);
  cJSON_AddNumberToObject(session, "version_patch", 0);

  cJSON* master = cJSON_CreateObject();
  cJSON_AddNumberToObject(master, "fader", s.master.fader);
  cJSON_AddNumberToObject(master, "bpm", s.master.bpm);
  cJSON_AddNumberToObject(master, "inputVolume", s.master.inputVolume);
  cJSON_AddNumberToObject(master, "inputToSndActive", s.master.inputToSendActive);
  cJSON_AddNumberToObject(master, "inputToKeyActive", s.master.inputToKeyActive);
  cJSON_AddNumberToObject(master, "inputToMixActive", s.master.inputToMixActive);
  cJSON_AddNumberToObject(master, "inputToSndVol", s.master.inputToSend);
  cJSON_AddNumberToObject(master, "inputToXSide", s.master.inputToXSide);
  cJSON_AddNumberToObject(master, "inputToMixVol", s.master.inputToMix);
  cJSON_AddNumberToObject(master, "recordBars", s.master.recordBars);
  cJSON_AddNumberToObject(master, "captureBars", s.master.captureBars);
  cJSON* sceneNames = cJSON_CreateArray();
  for (int i = 0; i < NSCENES; i++)
    cJSON_AddItemToArray(sceneNames, cJSON_CreateString(s.master.sceneNames[i].c_str()));
  cJSON_AddItemToObject(master, "sceneNames", sceneNames);
  cJSON_AddItemToObject(session, "master", master);

  cJSON* tracks = cJSON_CreateArray();
  for (int t = 0; t < NTRACKS; t++) {
    const GuiTrackState& ts = s.tracks[t];
    cJSON* track = cJSON_CreateObject();
    cJSON_AddNumberToObject(track, "ID", t);
    cJSON_AddStringToObject(track, "name", ts.name.c_str());
    cJSON_AddNumberToObject(track, "fader", ts.fader);
    cJSON_AddNumberToObject(track, "pan", ts.pan);
    cJSON_AddNumberToObject(track, "sendAmount", ts.send);
    cJSON_AddNumberToObject(track, "sendActive", ts.sendActive);
    cJSON_AddNumberToObject(track, "jacksendAmount", ts.jackSend);
    cJSON_AddNumberToObject(track, "jacksendActive", ts.jackSendActive);
    cJSON_AddNumberToObject(track, "xsideAmount", ts.xside);
    cJSON_AddNumberToObject(track, "keyActive", ts.keyActive);
    cJSON* clips = cJSON_CreateArray();
    // A scene with no clip written in this save gets "" in its track's clips array; the scan is
    // over every clip recorded, and a later entry for the same clip wins.
    for (int sc = 0; sc < NSCENES; sc++) {
      const char* file = "";
      for (const ClipName& c : clipNames)
        if (c.track == t && c.scene == sc)
          file = c.file.c_str();
      cJSON_AddItemToArray(clips, cJSON_CreateString(file));
    }
    cJSON_AddItemToObject(track, "clips", clips);
    cJSON_AddItemToArray(tracks, track);
  }
  cJSON_AddItemToObject(session, "tracks", tracks);

  std::string sessionText = printJson(session);
  std::string audioText = printJson(audioJson);
  // The text is printed before any disk check, so the cJSON tree is freed on every path below.
  cJSON_Delete(session);

  // A save already marked failed is abandoned without writing anything; its failure was logged
  // where it happened.
  bool ok = !saveFailed && ensureStaging();
  ok = ok && fileutil::writeFileAtomically(stagingDir + "/session.vesko", sessionText);
  ok = ok && fileutil::writeFileAtomically(stagingDir + "/audio.cfg", audioText);
  if (!ok) {
    // errno is reported only for failures of this step.
    if (!saveFailed)
      VESKO_ERROR("Cannot write the session file in %s: %s", sessionDir.c_str(), strerror(errno));
    abandonSave();
    return 2;
  }

  // Everything is complete: move it into place, the session file last, so the session
  // file never names audio that is not there yet.
  for (const ClipName& c : clipNames) {
    // Every clip is tried; one failed rename leaves ok false, which keeps audio.cfg and
    // session.vesko from being moved.
    if (rename((stagingDir + "/" + c.file).c_str(), (audioDir + "/" + c.file).c_str()) != 0) {
      VESKO_ERROR("Cannot move %s into %s: %s", c.file.c_str(), audioDir.c_str(), strerror(errno));
      ok = false;
    }
  }
  ok = ok && rename((stagingDir + "/audio.cfg").c_str(), (audioDir + "/audio.cfg").c_str()) == 0;
  ok = ok && rename((stagingDir + "/session.vesko").c_str(), (sessionDir + "/session.vesko").c_str()) == 0;
  if (!ok) {
    VESKO_ERROR("Session \"%s\" not saved completely: %s", sessionName.c_str(), strerror(errno));
    abandonSave();
    return 2;
  }
  // Removes the now empty staging directory; resetSave then clears the clip list and audioJson for
  // the next save.
  removeStaging(stagingDir);
  VESKO_NOTE("Session saved: %s", sessionDir.c_str());
  resetSave();
  return 0;
}

void DiskWriter::failSave(const std::string& why)
{
  VESKO_ERROR("Session \"%s\" cannot be saved whole: %s", sessionName.c_str(), why.c_str());
  // Only sets the flag: the staging directory stays until writeSession or the next initialize
  // removes it.
  saveFailed = true;
}

void DiskWriter::abandonSave()
{
  VESKO_ERROR("Session \"%s\" NOT saved; the previous files in %s are unchanged",
              sessionName.c_str(), sessionDir.c_str());
  // resetSave removes the staging directory and everything written into it so far.
  resetSave();
}

void DiskWriter::resetSave()
{
  if (!stagingDir.empty())
    removeStaging(stagingDir);
  stagingDir.clear();
  clipNames.clear();
  saveFailed = false;
  // A fresh object, so the next save's audio.cfg holds only that save's clips.
  cJSON_Delete(audioJson);
  audioJson = cJSON_CreateObject();
}

bool usableMapStem(const std::string& stem)
{
  // "a/b", "." and ".." are refused; "..x" passes, since without a slash it still names a file
  // inside the directory.
  return !stem.empty() && stem.find('/') == std::string::npos && stem != "." && stem != "..";
}

DiskWriter::MapWrite DiskWriter::writeControllerMap(const std::string& stem, const std::string& text,
                                                    bool overwrite)
{
  // Checked first: without HOME the constructor made no controllers directory.
  if (fileutil::home().empty()) {
    VESKO_ERROR("%s", "HOME is not set: cannot write the .ctlr file");
    return MapWrite::Refused;
  }
  if (!usableMapStem(stem)) {
    VESKO_ERROR("Controller name \"%s\" cannot be a file name: .ctlr file not written",
                stem.c_str());
    return MapWrite::Refused;
  }
  const std::string path = veskoControllersDir() + stem + ".ctlr";

  // Existence is probed by opening for reading; a file that exists but cannot be opened is treated
  // as absent and overwritten.
  if (!overwrite)
    if (FILE* existing = fopen(path.c_str(), "r")) {
      fclose(existing);
      return MapWrite::Exists;
    }

  VESKO_DEBUG("Writing %s.ctlr file to disk", stem.c_str());
  // A failed write leaves any old map whole, and is reported as a failure.
  if (!fileutil::writeFileAtomically(path, text)) {
    VESKO_ERROR("Could not write %s: %s", path.c_str(), strerror(errno));
    return MapWrite::Failed;
  }
  return MapWrite::Written;
}

namespace
{
// Replaces or adds one key of the preferences file, keeping the rest of it.
bool updatePreference(const std::string& key, cJSON* value, const std::string& shown)
{
  const std::string path = veskoPreferencesPath();
  std::string text;
  // A missing or empty file gets the defaults written and read back; if that fails too, text stays
  // empty and the parse below refuses it.
  if (!fileutil::readFile(path, text) || text.empty()) {
    fileutil::makeDirectory(veskoConfigDir());
    writeDefaultPreferences();
    fileutil::readFile(path, text);
  }
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  // value has not been handed to root yet, so it is freed here; the file is left untouched.
  if (!cJSON_IsObject(root)) {
    VESKO_WARN("%s is not valid JSON: %s = %s is not kept for the next start", path.c_str(),
               key.c_str(), shown.c_str());
    cJSON_Delete(root);
    cJSON_Delete(value);
    return false;
  }
  // Either call gives value to root, so deleting root below frees it too.
  if (cJSON_GetObjectItem(root, key.c_str()))
    cJSON_ReplaceItemInObject(root, key.c_str(), value);
  else
    cJSON_AddItemToObject(root, key.c_str(), value);
  char* printed = cJSON_Print(root);
  cJSON_Delete(root);
  const std::string out = printed ? printed : "";
  cJSON_free(printed);
  // An empty print counts as failure, so the file is never replaced by nothing.
  if (out.empty() || !fileutil::writeFileAtomically(path, out)) {
    VESKO_WARN("Could not write %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}
} // namespace

bool updatePreferenceNumber(const std::string& key, int value)
{
  // The text form is used only in the warning for a file that is not valid JSON.
  return updatePreference(key, cJSON_CreateNumber(value), std::to_string(value));
}

bool updatePreferenceText(const std::string& key, const std::string& value)
{
  return updatePreference(key, cJSON_CreateString(value.c_str()), value);
}
