#include "diskreader.hxx"

#include "clocksource.hxx"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>
#include <samplerate.h>
#include <sndfile.h>

#include "audiobuffer.hxx"
#include "config.hxx"
#include "diskworker.hxx"
#include "enginerequests.hxx"
#include "fileutil.hxx"
#include "guistate.hxx"
#include "logger.hxx"

namespace
{
// A name that stays inside the directory it is looked up in.
bool isPlainFileName(const char* name)
{
  return name && *name && !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

void applyProjectsDir(Preferences& prefs, const char* relative)
{
  prefs.projectsDir = fileutil::home();
  if (relative)
    prefs.projectsDir += std::string("/") + relative;
}

// A number member, or nullptr when it is missing or of another type.
cJSON* number(cJSON* object, const char* key)
{
  cJSON* item = cJSON_GetObjectItem(object, key);
  return cJSON_IsNumber(item) ? item : nullptr;
}

// A control value from a file: 0 .. 1, whatever the file says.
float level(cJSON* item, const char* what, int track)
{
  double v = item->valuedouble;
  if (!(v >= 0.0 && v <= 1.0)) {
    VESKO_WARN("Track %i: %s %f out of range, limited to 0 .. 1", track, what, v);
    v = v > 1.0 ? 1.0 : 0.0;
  }
  return (float)v;
}

std::string baseName(const std::string& path)
{
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path)
{
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A whole number from a file, without undefined behaviour for absurd values.
int toInt(double v)
{
  if (!(v > -2147483648.0))
    return INT32_MIN;
  if (!(v < 2147483647.0))
    return INT32_MAX;
  return (int)v;
}

// True when libsndfile found the audio data shorter than the header declares: it then
// reads what is there without an error, and only its log says so.
bool isCutShort(SNDFILE* f)
{
  char log[8192] = {};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof(log) - 1);
  for (const char* line = log; line && *line;) {
    const char* end = strchr(line, '\n');
    std::string text(line, end ? end - line : strlen(line));
    if ((text.rfind("data :", 0) == 0 || text.rfind("SSND :", 0) == 0) &&
        text.find("(should be") != std::string::npos)
      return true;
    line = end ? end + 1 : nullptr;
  }
  return false;
}

// Whole files only: a loop of more beats than this is a damaged file, not music.
const int MAX_BEATS = 65536;

// Feeds n interleaved stereo frames to a two-channel converter and appends what it makes to
// l and r; `last` says no frames follow, and drains it. Returns the converter's error or 0.
int resampleBlock(SRC_STATE* state, float ratio, const float* in, long n, bool last,
                  std::vector<float>& l, std::vector<float>& r)
{
  const long OUT = 4096;
  float out[2 * OUT];
  for (;;) {
    SRC_DATA data;
    memset(&data, 0, sizeof(data));
    data.data_in = in;
    data.input_frames = n;
    data.data_out = out;
    data.output_frames = OUT;
    data.src_ratio = ratio;
    data.end_of_input = last ? 1 : 0;
    if (int err = src_process(state, &data))
      return err;
    for (long i = 0; i < data.output_frames_gen; i++) {
      l.push_back(out[2 * i]);
      r.push_back(out[2 * i + 1]);
    }
    in += 2 * data.input_frames_used;
    n -= data.input_frames_used;
    if (n == 0 && (!last || data.output_frames_gen == 0))
      return 0;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0)
      return 0; // no progress: nothing more will come
  }
}
} // namespace

DiskReader::DiskReader() : lastSampleDir(fileutil::home()) {}

void DiskReader::deliver(std::function<void()> f)
{
  if (worker)
    worker->post(std::move(f));
  else
    f();
}

void DiskReader::setTrackName(int track, const std::string& name)
{
  deliver([this, track, name]() {
    if (state)
      state->tracks[track].name = name;
  });
}

void DiskReader::setSceneName(int scene, const std::string& name)
{
  deliver([this, scene, name]() {
    if (state)
      state->master.sceneNames[scene] = name;
  });
}

int DiskReader::readSession(const std::string& dir)
{
  VESKO_NOTE("Loading session %s", dir.c_str());
  sessionDir = dir;

  std::string text;
  if (!fileutil::readFile(dir + "/session.vesko", text)) {
    VESKO_ERROR("no session file exists!");
    return 2;
  }
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, &end, 0);
  if (!root) {
    VESKO_ERROR("%s %s", "Error in Session JSON before: ", end ? end : cJSON_GetErrorPtr());
    return 2;
  }
  if (!cJSON_IsObject(root)) {
    VESKO_ERROR("%s %s", "Error in Session JSON before: ", "(the session is not an object)");
    cJSON_Delete(root);
    return 2;
  }
  clipsDone = 0;
  clipsTotal = countClips(root);
  if (onProgress)
    deliver([this, total = clipsTotal]() { onProgress(0, total); });
  readTracks(root);
  readMaster(root);
  cJSON_Delete(root);
  return 0;
}

// The clips a load will try: names in the grid, whatever becomes of each.
int DiskReader::countClips(cJSON* root)
{
  int total = 0;
  cJSON* tracks = cJSON_GetObjectItem(root, "tracks");
  if (!cJSON_IsArray(tracks))
    return 0;
  int t = 0;
  cJSON* track;
  cJSON_ArrayForEach(track, tracks) {
    if (t++ >= NTRACKS)
      break;
    cJSON* clips = cJSON_IsObject(track) ? cJSON_GetObjectItem(track, "clips") : nullptr;
    if (!cJSON_IsArray(clips))
      continue;
    int s = 0;
    cJSON* clip;
    cJSON_ArrayForEach(clip, clips) {
      if (s++ >= NSCENES)
        break;
      if (cJSON_IsString(clip) && clip->valuestring[0])
        total++;
    }
  }
  return total;
}

void DiskReader::readTracks(cJSON* root)
{
  cJSON* tracks = cJSON_GetObjectItem(root, "tracks");
  if (!cJSON_IsArray(tracks)) {
    VESKO_ERROR("%s", "Error getting clip");
    return;
  }
  int i = -1;
  cJSON* track;
  cJSON_ArrayForEach(track, tracks) {
    i++;
    if (i >= NTRACKS) {
      VESKO_WARN("Session has more than %d tracks; the rest are ignored", NTRACKS);
      break;
    }
    if (!cJSON_IsObject(track)) {
      VESKO_WARN("Track %i is not an object; skipped", i);
      continue;
    }
    readClips(i, track);

    cJSON* name = cJSON_GetObjectItem(track, "name");
    if (cJSON_IsString(name)) {
      setTrackName(i, name->valuestring);
    } else {
      VESKO_WARN("Track %i has no name data saved.", i);
    }

    if (cJSON* fader = number(track, "fader"))
      deliver([i, v = level(fader, "fader", i)]() { EngineRequests::trackVolume(i, v); });
    else
      VESKO_WARN("Track %i has no fader data saved.", i);

    if (cJSON* pan = number(track, "pan")) {
      float p = level(pan, "pan", i);
      deliver([i, v = 2.f * p - 1.f]() { EngineRequests::trackPan(i, v); });
      VESKO_DEBUG("Track %i has pan %f", i, p);
    } else {
      VESKO_WARN("Track %i has no pan data saved.", i);
    }

    cJSON* sendAmount = number(track, "sendAmount");
    cJSON* sendActive = number(track, "sendActive");
    cJSON* xsideAmount = number(track, "xsideAmount");
    cJSON* keyActive = number(track, "keyActive");
    if (!sendAmount || !sendActive || !xsideAmount || !keyActive) {
      VESKO_WARN("Track %i has no send data saved.", i);
    } else {
      deliver([i, v = level(sendAmount, "sendAmount", i)]() { EngineRequests::trackSend(i, v); });
      deliver([i, on = sendActive->valuedouble != 0]() { EngineRequests::trackSendActive(i, on); });
      deliver([i, on = keyActive->valuedouble != 0]() { EngineRequests::trackKeyActive(i, on); });
      deliver([i, v = level(xsideAmount, "xsideAmount", i)]() { EngineRequests::trackCrossfade(i, v); });
    }

    if (cJSON* jackSend = number(track, "jacksendAmount"))
      deliver([i, v = level(jackSend, "jacksendAmount", i)]() { EngineRequests::trackJackSend(i, v); });
    if (cJSON* jackActive = number(track, "jacksendActive"))
      deliver([i, on = jackActive->valuedouble != 0]() { EngineRequests::trackJackSendActive(i, on); });
  }
}

void DiskReader::readClips(int track, cJSON* trackJson)
{
  cJSON* clips = cJSON_GetObjectItem(trackJson, "clips");
  if (!cJSON_IsArray(clips))
    return;
  int scene = -1;
  cJSON* clip;
  cJSON_ArrayForEach(clip, clips) {
    scene++;
    if (scene >= NSCENES) {
      VESKO_WARN("Track %i has more than %d clips; the rest are ignored", track, NSCENES);
      break;
    }
    if (worker && worker->stopRequested())
      return; // Vesko is quitting: the rest of the load would be thrown away
    if (!cJSON_IsString(clip)) {
      VESKO_WARN("Track %i, clip %i is not a file name; skipped", track, scene);
    } else if (clip->valuestring[0]) {
      if (isPlainFileName(clip->valuestring))
        loadSample(track, scene, sessionDir + "/audio/" + clip->valuestring, true);
      else
        VESKO_ERROR("Track %i, clip %i: \"%s\" is not a file in the session's audio directory; refused",
                    track, scene, clip->valuestring);
      if (onProgress)
        deliver([this, done = ++clipsDone, total = clipsTotal]() { onProgress(done, total); });
    }
    // Serve what the engine sends back while a long session loads; on the worker's thread
    // the interface thread does that itself, on its timer.
    if (serveInterface && (!worker || !worker->onWorkerThread()))
      serveInterface();
  }
}

void DiskReader::readMaster(cJSON* root)
{
  cJSON* master = cJSON_GetObjectItem(root, "master");
  if (!cJSON_IsObject(master)) {
    VESKO_ERROR("%s", "Error getting master from JSON");
    return;
  }
  if (cJSON* bpm = number(master, "bpm")) {
    VESKO_NOTE("%s %i", "Session: BPM ", toInt(bpm->valuedouble));
    deliver([b = (float)bpm->valuedouble]() { EngineRequests::tempo(b); });
  }
  // The master fader is track -1's volume, as the master strip's fader sends it.
  if (cJSON* fader = number(master, "fader"))
    deliver([v = level(fader, "master fader", -1)]() { EngineRequests::trackVolume(-1, v); });
  if (cJSON* item = number(master, "inputVolume"))
    deliver([v = level(item, "inputVolume", -1)]() { EngineRequests::inputVolume(v); });
  if (cJSON* item = number(master, "inputToSndVol"))
    deliver([v = level(item, "inputToSndVol", -1)]() { EngineRequests::inputToSend(v); });
  if (cJSON* item = number(master, "inputToXSide"))
    deliver([v = level(item, "inputToXSide", -1)]() { EngineRequests::inputToCrossfade(v); });
  if (cJSON* item = number(master, "inputToMixVol"))
    deliver([v = level(item, "inputToMixVol", -1)]() { EngineRequests::inputToMix(v); });
  if (cJSON* item = number(master, "inputToSndActive"))
    deliver([on = item->valuedouble != 0]() { EngineRequests::inputToSendActive(on); });
  if (cJSON* item = number(master, "inputToKeyActive"))
    deliver([on = item->valuedouble != 0]() { EngineRequests::inputToKeyActive(on); });
  if (cJSON* item = number(master, "inputToMixActive"))
    deliver([on = item->valuedouble != 0]() { EngineRequests::inputToMixActive(on); });
  // Sessions older than the record length have none: their takes are free.
  int bars = 0;
  if (cJSON* item = cJSON_GetObjectItem(master, "recordBars")) {
    const double v = item->valuedouble;
    if (!cJSON_IsNumber(item))
      VESKO_WARN("%s", "Session: the record length is not a number; refused, takes are free");
    else if (v == 0 || v == 1 || v == 2 || v == 4 || v == 8 || v == 16)
      bars = (int)v;
    else
      VESKO_WARN("Session: a record length of %g bars refused (free, 1, 2, 4, 8 or 16); takes are free", v);
  }
  deliver([bars]() { EngineRequests::recordBars(bars); });
  // Sessions older than capture take the last 4 bars, as a new session does.
  int captureBars = 4;
  if (cJSON* item = cJSON_GetObjectItem(master, "captureBars")) {
    const double v = item->valuedouble;
    if (cJSON_IsNumber(item) && (v == 1 || v == 2 || v == 4 || v == 8))
      captureBars = (int)v;
    else if (cJSON_IsNumber(item))
      VESKO_WARN("Session: a capture length of %g bars refused (1, 2, 4 or 8); 4 is used", v);
    else
      VESKO_WARN("%s", "Session: the capture length is not a number; 4 is used");
  }
  deliver([captureBars]() { EngineRequests::captureBars(captureBars); });

  cJSON* reverb = cJSON_GetObjectItem(master, "reverb");
  if (cJSON_IsObject(reverb)) {
    cJSON* active = number(reverb, "active");
    cJSON* size = number(reverb, "size");
    cJSON* wet = number(reverb, "wet");
    cJSON* damping = number(reverb, "damping");
    if (active && size && wet && damping)
      deliver([on = active->valuedouble != 0, s = (float)size->valuedouble,
               w = (float)wet->valuedouble, d = (float)damping->valuedouble]() {
        EngineRequests::reverb(on, s, w, d);
      });
  }

  cJSON* sceneNames = cJSON_GetObjectItem(master, "sceneNames");
  if (cJSON_IsArray(sceneNames)) {
    int i = -1;
    cJSON* name;
    cJSON_ArrayForEach(name, sceneNames) {
      if (++i >= NSCENES)
        break;
      if (cJSON_IsString(name))
        setSceneName(i, name->valuestring);
    }
  }
}

int DiskReader::loadSample(int track, int scene, const std::string& path, bool wholeOnly)
{
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES) {
    VESKO_ERROR("Clip %i, %i is outside the grid; %s not loaded", track, scene, path.c_str());
    return 2;
  }
  SF_INFO info;
  memset(&info, 0, sizeof(info));
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    VESKO_ERROR("File %s, Error %s", path.c_str(), sf_strerror(nullptr));
    return 2;
  }
  if (info.channels < 1 || info.frames < 0 || info.samplerate < 1) {
    VESKO_ERROR("File %s, Error %s", path.c_str(), "no audio channels");
    sf_close(f);
    return 2;
  }
  if (wholeOnly && isCutShort(f)) {
    VESKO_ERROR("Clip %i, %i: %s is truncated (shorter than its header says); the clip stays empty",
                track, scene, path.c_str());
    sf_close(f);
    return 2;
  }

  const sf_count_t frames = info.frames;
  const int samplerate = this->samplerate;
  const int resampleQuality = this->resampleQuality;
  const bool resample = samplerate > 0 && info.samplerate != samplerate;
  const float ratio = resample ? (float)samplerate / (float)info.samplerate : 1.f;
  // A header can claim any rate; the converter takes ratios up to 256 either way.
  if (resample && !src_is_valid_ratio(ratio)) {
    VESKO_ERROR("File %s, Error: a sample rate of %i Hz cannot be converted to %i Hz",
                path.c_str(), info.samplerate, samplerate);
    sf_close(f);
    return 2;
  }
  const int converter = resampleQuality == 0 ? SRC_LINEAR
                        : resampleQuality == 2 ? SRC_SINC_BEST_QUALITY
                                               : SRC_SINC_FASTEST;
  // The sinc converters resample while the file is read, both channels in one pass: they
  // work out each output frame's filter once for all channels, and no copy of the whole
  // file is made. The linear one runs afterwards, channel by channel: its two-channel form
  // reads past a one-frame input.
  SRC_STATE* stream = nullptr;
  if (resample && converter != SRC_LINEAR) {
    int err = 0;
    stream = src_new(converter, 2, &err);
    if (!stream) {
      VESKO_ERROR("File %s, Error %s", path.c_str(), src_strerror(err));
      sf_close(f);
      return 2;
    }
  }

  std::vector<float> left, right;
  // The header's frame count is only a claim: reserve what a sane file would need and let
  // the channels grow with what is really read.
  const sf_count_t MAX_RESERVE = (sf_count_t)1 << 24;
  const sf_count_t claim = frames < MAX_RESERVE ? frames : MAX_RESERVE;
  const sf_count_t wanted = stream ? (sf_count_t)((float)claim * ratio) + 16 : claim;
  const size_t reserved = (size_t)(wanted < MAX_RESERVE ? wanted : MAX_RESERVE);
  left.reserve(reserved);
  right.reserve(reserved);
  VESKO_DEBUG("Loading file with  %i chnls, frames %i, bufferL size %i bufferR size %i",
             info.channels, (int)frames, (int)frames, (int)frames);

  const sf_count_t BLOCK = 4096;
  std::vector<float> block(BLOCK * info.channels), next(BLOCK * info.channels);
  std::vector<float> stereo(stream ? 2 * BLOCK : 0);
  long framesRead = 0, generated = 0;
  int err = 0;
  bool finite = true;
  sf_count_t n = sf_readf_float(f, block.data(), BLOCK);
  while (n > 0) {
    // One block ahead: the converter must be told which block is the last.
    const sf_count_t following = sf_readf_float(f, next.data(), BLOCK);
    if (stream) {
      for (sf_count_t i = 0; i < n; i++) {
        const float* frame = &block[i * info.channels];
        stereo[2 * i] = frame[0];
        stereo[2 * i + 1] = info.channels > 1 ? frame[1] : frame[0];
        finite = finite && std::isfinite(stereo[2 * i]) && std::isfinite(stereo[2 * i + 1]);
      }
      if (err == 0)
        err = resampleBlock(stream, ratio, stereo.data(), (long)n, following <= 0, left, right);
    } else {
      for (sf_count_t i = 0; i < n; i++) {
        const float* frame = &block[i * info.channels];
        const float l = frame[0], r = info.channels > 1 ? frame[1] : frame[0];
        finite = finite && std::isfinite(l) && std::isfinite(r);
        left.push_back(l);
        right.push_back(r);
      }
    }
    framesRead += (long)n;
    block.swap(next);
    n = following;
  }
  const bool readError = sf_error(f) != SF_ERR_NO_ERROR;
  if (readError)
    VESKO_ERROR("Clip %i, %i: reading %s failed: %s; the clip stays empty", track, scene,
                path.c_str(), sf_strerror(f));
  sf_close(f);
  if ((readError || !finite) && stream)
    src_delete(stream);
  if (readError)
    return 2;
  // Infinities and NaNs are not sound: once in the mix they silence or deafen everything.
  if (!finite) {
    VESKO_ERROR("Clip %i, %i: %s holds samples that are not numbers; the clip stays empty",
                track, scene, path.c_str());
    return 2;
  }

  if (resample) {
    VESKO_NOTE("%s%i%s%i", "Resampling from ", info.samplerate, " to ", samplerate);
    const long outFrames = (long)((float)framesRead * ratio);
    if (stream) {
      generated = (long)left.size();
      src_delete(stream);
      // As many frames as the rates ask for: what the converter made, cut or padded.
      left.resize(outFrames, 0.f);
      right.resize(outFrames, 0.f);
      log_message(err ? LOG_ERROR : LOG_NOTE, "Vesko", __FILE__, __func__, __LINE__, "%s%i%s%i",
                  "Resampling finished, from ", (int)framesRead, " to ",
                  (int)(generated < outFrames ? generated : outFrames));
    } else {
      for (int ch = 0; ch < 2; ch++) {
        std::vector<float>& in = ch ? right : left;
        std::vector<float> out(outFrames, 0.f);
        SRC_DATA data;
        memset(&data, 0, sizeof(data));
        data.data_in = in.data();
        data.input_frames = (long)in.size();
        data.data_out = out.data();
        data.output_frames = outFrames;
        data.src_ratio = ratio;
        err = src_simple(&data, converter, 1);
        log_message(err ? LOG_ERROR : LOG_NOTE, "Vesko", __FILE__, __func__, __LINE__, "%s%i%s%i",
                    ch ? "Resampling R finished, from " : "Resampling L finished, from ",
                    (int)data.input_frames_used, " to ", (int)data.output_frames_gen);
        in.swap(out);
      }
    }
  } else if (samplerate <= 0) {
    VESKO_WARN("The engine's sample rate is not known yet; %s is loaded without resampling",
               path.c_str());
  }

  AudioBuffer* ab = new AudioBuffer();
  ab->setLengthFrames((int64_t)left.size());
  ab->takeSamples(left, right);
  const std::string fileName = baseName(path);
  ab->setName(fileName.c_str());

  if (ab->getSize() == 0) {
    delete ab;
    return 0;
  }

  const std::string cfgPath = dirName(path) + "/audio.cfg";
  std::string cfg;
  // The beats dialog, when needed, is the interface thread's to show; `named`: the name
  // is the file's once the user answered it.
  bool ask = false, named = false;
  if (!fileutil::readFile(cfgPath, cfg) || cfg.empty()) {
    VESKO_WARN("%s %s", "Empty or no audio.cfg found at ", cfgPath.c_str());
    ask = named = true;
  } else {
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(cfg.c_str(), cfg.size() + 1, &end, 0);
    if (!root) {
      VESKO_ERROR("%s %s", "Error in Sample JSON before: ", end ? end : "");
      delete ab;
      return 2;
    }
    cJSON* entry = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, fileName.c_str()) : nullptr;
    bool haveBeats = false;
    if (cJSON_IsObject(entry)) {
      if (cJSON* beats = number(entry, "beats")) {
        double b = beats->valuedouble;
        if (b >= 0 && b <= MAX_BEATS) {
          ab->setBeats((int)b);
          haveBeats = true;
        } else {
          VESKO_WARN("audio.cfg: %s has %f beats, which cannot be right; ignored", fileName.c_str(), b);
        }
      }
      cJSON* name = cJSON_GetObjectItem(entry, "name");
      if (cJSON_IsString(name))
        ab->setName(name->valuestring);
    }
    cJSON_Delete(root);
    if (!haveBeats) {
      VESKO_NOTE("Warning: audio.cfg has no entry for beats.");
      ask = true;
    }
  }

  deliver([this, track, scene, ab, ask, named, wholeOnly, fileName, dir = dirName(path)]() {
    handOver(track, scene, ab, ask, named, !wholeOnly, fileName, dir);
  });
  return 0;
}

void DiskReader::handOver(int track, int scene, AudioBuffer* ab, bool ask, bool named, bool alone,
                          const std::string& fileName, const std::string& dir)
{
  if (ask) {
    if (askBeats(ab) != 0) {
      delete ab; // the dialog said so
      return;
    }
    if (named) {
      ab->setName(fileName.c_str());
      VESKO_DEBUG("AudioBuffer %s set %i beats", ab->getName(), ab->getBeats());
    }
  }
  EngineRequests::loadClip(track, scene, ab);
  if (state) {
    state->tracks[track].clipNames[scene] = ab->getName();
    // The engine may still announce this clip empty (a reset sent before the load): the
    // name stays until the clip's load is announced.
    state->tracks[track].nameLoading[scene] = true;
    if (alone)
      state->changes++;
  }
  lastSampleDir = dir;
}

int DiskReader::askBeats(AudioBuffer* ab)
{
  if (ab->getBeats() <= 0) {
    ab->setBeats(0);
    if (beatsDialog)
      beatsDialog(ab);
    if (ab->getBeats() <= 0)
      ab->setBeats(-1);
  }
  return ab->getBeats() == -1 ? 2 : 0;
}

int DiskReader::loadPreferences(Preferences& prefs)
{
  std::string text;
  if (!fileutil::readFile(veskoPreferencesPath(), text) || text.empty()) {
    // A first start, not a fault: nothing to warn about.
    VESKO_NOTE("No preferences yet: writing the defaults to %s", veskoPreferencesPath().c_str());
    writeDefaultPreferences();
    readLatency(nullptr, prefs);
    readClock(nullptr, prefs);
    // The defaults just written hold from this run on, so "Save Session" has a place to go.
    applyProjectsDir(prefs, "vesko");
    return 0;
  }

  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  if (!root || !cJSON_IsObject(root)) {
    VESKO_WARN("Preferences JSON not valid");
    cJSON_Delete(root);
    readLatency(nullptr, prefs);
    readClock(nullptr, prefs);
    // Sessions still need a home: never "/<name>" at the root of the file system.
    applyProjectsDir(prefs, "vesko");
    VESKO_WARN("Sessions are saved in the default projects directory %s until %s is mended",
               prefs.projectsDir.c_str(), veskoPreferencesPath().c_str());
    return 2;
  }
  readLatency(root, prefs);
  readClock(root, prefs);
  readLink(root, prefs);

  if (cJSON* quality = number(root, "resampleQuality")) {
    int q = toInt(quality->valuedouble);
    resampleQuality = (q >= 0 && q <= 2) ? q : 1;
    prefs.resampleQuality = resampleQuality;
    if (q == 0)
      VESKO_NOTE("Using Linear resampling, may reduce quality. Check .config/morvit/vesko/vesko.prfs");
  }

  cJSON* controllers = cJSON_GetObjectItem(root, "defaultControllers");
  if (cJSON_IsArray(controllers)) {
    cJSON* item;
    cJSON_ArrayForEach(item, controllers) {
      if (!cJSON_IsString(item))
        continue;
      if (!isPlainFileName(item->valuestring)) {
        VESKO_WARN("Controller map name \"%s\" is not a file name in %s; skipped",
                   item->valuestring, veskoControllersDir().c_str());
        continue;
      }
      VESKO_NOTE("Loading controller %s", item->valuestring);
      prefs.controllerPaths.push_back(veskoControllersDir() + item->valuestring);
    }
  } else {
    VESKO_NOTE("No default controllers active.");
  }

  cJSON* saveDir = cJSON_GetObjectItem(root, "saveDirectory");
  applyProjectsDir(prefs, cJSON_IsString(saveDir) ? saveDir->valuestring : nullptr);

  // Default files of earlier versions wrote the switch under this name, which nothing read;
  // it means the same, and the current name wins when a file holds both.
  cJSON* perTrack = number(root, "enablePerTrackOutput");
  if (!perTrack)
    perTrack = number(root, "enablePerTrackSendReturns");
  if (perTrack) {
    prefs.enablePerTrackOutput = perTrack->valuedouble != 0;
    if (prefs.enablePerTrackOutput)
      VESKO_NOTE("Enabling per track output ports");
  }
  if (cJSON* metroActive = number(root, "metronomeActiveByDefault"))
    deliver([on = metroActive->valuedouble != 0]() { EngineRequests::metronomeActive(on); });
  if (cJSON* metroVol = number(root, "metronomeDefaultVolume")) {
    int percent = toInt(metroVol->valuedouble);
    // The click goes to the performer's headphones: never louder than full scale.
    if (percent < 0 || percent > 100) {
      VESKO_WARN("metronomeDefaultVolume %i is outside 0 .. 100; %i is used", percent,
                 percent < 0 ? 0 : 100);
      percent = percent < 0 ? 0 : 100;
    }
    deliver([v = percent / 100.f]() { EngineRequests::metronomeVolume(v); });
  }
  readUndoMemory(root, prefs);

  cJSON_Delete(root);
  return 0;
}

void DiskReader::readUndoMemory(cJSON* root, Preferences& prefs)
{
  cJSON* item = cJSON_GetObjectItem(root, "undoMemoryMB");
  if (!item)
    return; // the engine's default is the preferences' default
  const double mb = cJSON_IsNumber(item) ? item->valuedouble : -1.0;
  if (!(mb >= 0.0)) {
    VESKO_WARN("undoMemoryMB is not a number of MB from 0 up; %i is used",
               Preferences::DEFAULT_UNDO_MEMORY_MB);
    prefs.undoMemoryMB = Preferences::DEFAULT_UNDO_MEMORY_MB;
  } else if (mb > Preferences::MAX_UNDO_MEMORY_MB) {
    VESKO_WARN("undoMemoryMB %.0f is more than %i; %i is used", mb,
               Preferences::MAX_UNDO_MEMORY_MB, Preferences::MAX_UNDO_MEMORY_MB);
    prefs.undoMemoryMB = Preferences::MAX_UNDO_MEMORY_MB;
  } else {
    prefs.undoMemoryMB = (int)mb;
  }
  if (prefs.undoMemoryMB == 0)
    VESKO_NOTE("undoMemoryMB is 0: clips keep no undo layers");
  deliver([bytes = (int64_t)prefs.undoMemoryMB << 20]() { EngineRequests::undoMemory(bytes); });
}

namespace
{
// A whole number from the preferences within lo .. hi: a missing key gives fallback, a
// value outside is clamped and anything else gives fallback, each with a warning.
int boundedNumber(cJSON* root, const char* key, int lo, int hi, int fallback)
{
  cJSON* item = root ? cJSON_GetObjectItem(root, key) : nullptr;
  if (!item)
    return fallback;
  if (!cJSON_IsNumber(item) || item->valuedouble != item->valuedouble) {
    VESKO_WARN("%s is not a number; %i is used", key, fallback);
    return fallback;
  }
  const double v = item->valuedouble;
  if (v < lo || v > hi) {
    const int used = v < lo ? lo : hi;
    VESKO_WARN("%s %g is outside %i .. %i; %i is used", key, v, lo, hi, used);
    return used;
  }
  return (int)v;
}
} // namespace

void DiskReader::readLatency(cJSON* root, Preferences& prefs)
{
  prefs.latencyCorrection = boundedNumber(root, "latencyCorrection", -Preferences::MAX_LATENCY_CORRECTION,
                                          Preferences::MAX_LATENCY_CORRECTION, 0);
  prefs.latePressMs = boundedNumber(root, "latePressMs", 0, Preferences::MAX_LATE_PRESS_MS,
                                    Preferences::DEFAULT_LATE_PRESS_MS);
  deliver([k = prefs.latencyCorrection, ms = prefs.latePressMs]() { EngineRequests::latencySettings(k, ms); });
}

void DiskReader::readClock(cJSON* root, Preferences& prefs)
{
  prefs.clockOut = boundedNumber(root, "clockOut", 0, 1, 1) != 0;
  prefs.clockSource = CLOCK_INTERNAL;
  if (cJSON* item = root ? cJSON_GetObjectItem(root, "clockSource") : nullptr) {
    const int source = cJSON_IsString(item) ? clockSourceNamed(item->valuestring) : -1;
    if (source < 0)
      VESKO_WARN("%s", "clockSource is not \"internal\", \"midi\" or \"link\"; the tempo is Vesko's own");
    else
      prefs.clockSource = source;
  }
  // Sent at start whatever the file says: the engine is told its source.
  deliver([s = prefs.clockSource, out = prefs.clockOut]() { EngineRequests::clockSetup(s, out); });
}

void DiskReader::readLink(cJSON* root, Preferences& prefs)
{
  prefs.link = boundedNumber(root, "link", 0, 1, 0) != 0;
  // A Link clock is a Link session joined.
  cJSON* source = root ? cJSON_GetObjectItem(root, "clockSource") : nullptr;
  if (cJSON_IsString(source) && source->valuestring && strcmp(source->valuestring, "link") == 0)
    prefs.link = true;
}
