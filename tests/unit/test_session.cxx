/*
 * Tests of how the interface saves sessions to disk and loads sessions and samples back, with no
 * engine running. DiskWriter writes a GuiState and clip buffers under a temporary HOME. DiskReader
 * reads them back and records what it would tell the engine in the ring buffer rbToDsp, which
 * takeDspRecords drains and describe turns into comparable strings. Each test must drain that
 * queue before a read, so it judges only that read's records. The buffers carried by load records
 * belong to the test and are deleted either by the test or by TearDown.
 */
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>

#include "audiobuffer.hxx"
#include "diskreader.hxx"
#include "diskwriter.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "fileutil.hxx"
#include "guistate.hxx"

namespace
{
// One record taken off the queue: its type and a copy of all its bytes. as<E>() reads the copy as
// event E, so callers check type first.
struct Record {
  int type;
  std::vector<char> bytes;
  template <class E> const E& as() const { return *reinterpret_cast<const E*>(bytes.data()); }
};

// Everything the interface queued toward the engine.
std::vector<Record> takeDspRecords()
{
  // Drains the whole queue, so a caller gets every record queued since the last drain, oldest
  // first.
  std::vector<Record> out;
  char buf[256];
  // Peeks 8 bytes to get the record's size() without consuming it, then reads exactly that many,
  // which keeps the next record aligned. It stops once fewer than 8 bytes remain.
  while (jack_ringbuffer_read_space(rbToDsp) >= 8) {
    jack_ringbuffer_peek(rbToDsp, buf, 8);
    uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
    jack_ringbuffer_read(rbToDsp, buf, size);
    out.push_back({reinterpret_cast<EventBase*>(buf)->type(), std::vector<char>(buf, buf + size)});
  }
  return out;
}

// The audio buffers of the load records, in queue order. No engine ever takes them, so whoever
// calls this must delete them.
std::vector<AudioBuffer*> loadedBuffers(const std::vector<Record>& records)
{
  std::vector<AudioBuffer*> out;
  for (const Record& r : records)
    if (r.type == EVENT_LOOPER_LOAD)
      out.push_back(r.as<EventLooperLoad>().audioBuffer);
  return out;
}

// A record's type, size and fields, floats exactly (the padding between fields holds
// whatever the stack held, so bytes alone would not compare). A load's buffer is left out.
std::string describe(int type, const char* p, size_t size)
{
  // Each case formats one event type's fields into s. Unknown types fall through to the default
  // branch.
  char s[200];
  switch (type) {
// Expands to a switch case that views p as event E and prints the given fields after the type's
// name. %.9g prints a float with enough digits to tell any two floats apart, so 0.3f shows as
// 0.300000012 and compares exactly.
#define VESKO_DESCRIBE(ID, E, FORMAT, ...)                                                    \
  case ID: {                                                                                  \
    const E& e = *reinterpret_cast<const E*>(p);                                              \
    snprintf(s, sizeof(s), #E " " FORMAT, __VA_ARGS__);                                       \
    break;                                                                                    \
  }
    VESKO_DESCRIBE(EVENT_LOOPER_LOAD, EventLooperLoad, "%d %d", e.track, e.clip)
    VESKO_DESCRIBE(EVENT_TRACK_VOLUME, EventTrackVol, "%d %.9g", e.track, e.vol)
    VESKO_DESCRIBE(EVENT_TRACK_PAN, EventTrackPan, "%d %.9g", e.track, e.pan)
    VESKO_DESCRIBE(EVENT_TRACK_SEND, EventTrackSend, "%d %d %.9g", e.track, e.send, e.value)
    VESKO_DESCRIBE(EVENT_TRACK_SEND_ACTIVE, EventTrackSendActive, "%d %d %d", e.track, e.send, e.active)
    VESKO_DESCRIBE(EVENT_TRACK_JACKSEND, EventTrackJackSend, "%d %.9g", e.track, e.value)
    VESKO_DESCRIBE(EVENT_TRACK_JACKSEND_ACTIVATE, EventTrackJackSendActivate, "%d %d", e.track, e.active)
    VESKO_DESCRIBE(EVENT_TIME_BPM, EventTimeBPM, "%.9g", e.bpm)
    VESKO_DESCRIBE(EVENT_MASTER_VOL, EventMasterVol, "%.9g", e.vol)
    VESKO_DESCRIBE(EVENT_MASTER_INPUT_VOL, EventMasterInputVol, "%.9g", e.vol)
    VESKO_DESCRIBE(EVENT_MASTER_INPUT_TO, EventMasterInputTo, "%d %.9g", e.place, e.value)
    VESKO_DESCRIBE(EVENT_MASTER_INPUT_TO_ACTIVE, EventMasterInputToActive, "%d %d", e.place, e.active)
    VESKO_DESCRIBE(EVENT_FX_REVERB, EventFxReverb, "%d %.9g %.9g %.9g", e.enable, e.rtSize, e.wet,
                   e.damping)
#undef VESKO_DESCRIBE
  default:
    // Types not listed still show their number, so an unexpected record is visible in a failed
    // comparison.
    snprintf(s, sizeof(s), "type %d", type);
  }
  // The size is appended, so two records whose fields agree but whose sizes differ still compare
  // unequal.
  return std::string(s) + " (" + std::to_string(size) + " bytes)";
}

// Describes a record taken from the queue, for comparison with strings built by record<E>.
std::string describe(const Record& r) { return describe(r.type, r.bytes.data(), r.bytes.size()); }

// Builds an event the way the test expects the reader to build it, then describes it exactly as
// queued records are described, so both lists compare as strings.
template <class E, class... A> std::string record(A... args)
{
  E e(args...);
  return describe(e.type(), reinterpret_cast<const char*>(&e), e.size());
}

// Writes a sound file through libsndfile: `frames` frames of a ramp per channel.
void makeSoundFile(const std::string& path, int format, int channels, int rate, int frames)
{
  // Zeroed first: in write mode sf_open reads rate, channels and format from info, and the other
  // fields must not hold stray values.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  // Interleaved frames. Channel c's sine runs at (c + 1) times the base rate, so left and right
  // differ in a stereo file, which the tests use to tell the sides apart.
  std::vector<float> data(frames * channels);
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      data[i * channels + c] = 0.5f * sinf(i * 0.01f * (c + 1));
  ASSERT_EQ(sf_writef_float(f, data.data(), frames), frames);
  sf_close(f);
}

class SessionFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp fills in the XXXXXX in place and returns the same array, so root holds a fresh
    // directory unique to this test.
    char tmpl[] = "/tmp/vesko-session-XXXXXX";
    root = mkdtemp(tmpl);
    // HOME points at root. The preferences the tests write under root/.config are then the ones
    // loadPreferences reads.
    setenv("HOME", root.c_str(), 1);
    createEventQueues();
    // Whatever the constructors print is captured and thrown away, to keep it out of the test log.
    testing::internal::CaptureStdout();
    writer = new DiskWriter();
    reader = new DiskReader();
    testing::internal::GetCapturedStdout();
    // Both share state: the writer reads names and master settings from it, and the reader fills
    // it in as it loads.
    writer->setState(&state);
    reader->setState(&state);
    writer->setSamplerate(48000);
    reader->setSamplerate(48000);
  }
  void TearDown() override
  {
    // Load records that no test read still own their buffers; deleting them keeps each test free
    // of leaks.
    for (AudioBuffer* b : loadedBuffers(takeDspRecords()))
      delete b;
    delete reader;
    delete writer;
  }

  // A buffer with 100 frames of capacity beyond lengthFrames, filled with seeded noise everywhere.
  // If the capacity were written instead of the length, the frame counts checked later would be
  // off by 100.
  AudioBuffer* clip(int frames, int beats, const char* name, unsigned seed)
  {
    AudioBuffer* ab = new AudioBuffer(frames + 100); // capacity beyond the content
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    for (int i = 0; i < frames + 100; i++) {
      ab->getLeft()[i] = d(rng);
      ab->getRight()[i] = d(rng);
    }
    ab->setLengthFrames(frames);
    ab->setBeats(beats);
    ab->setName(name);
    return ab;
  }

  // Saves the given clips as session `name` in $HOME/sessions; returns writeSession's result.
  int save(const std::string& name, std::vector<std::tuple<int, int, AudioBuffer*>> clips)
  {
    // The log of the whole save is kept in log, so a failing assertion can print it.
    testing::internal::CaptureStdout();
    // A non-zero result here fails the test but does not stop it; writeSession's result is still
    // returned.
    EXPECT_EQ(writer->initialize(root + "/sessions", name), 0);
    for (auto& [t, s, ab] : clips)
      writer->writeAudioBuffer(t, s, ab);
    // Returns writeSession's code unchanged: the tests expect 0 on success and 2 on a failed or
    // uninitialised save.
    int r = writer->writeSession();
    log = testing::internal::GetCapturedStdout();
    return r;
  }

  std::string read(const std::string& path)
  {
    std::string text;
    fileutil::readFile(path, text);
    return text;
  }

  // One master-object case: the JSON text, the bars the engine must hear, and a log fragment. An
  // empty fragment means the log must not mention quiet at all.
  struct LengthCase {
    const char* master;
    int bars;
    const char* logged; // "" none
  };
  // Loads a session whose master object is each case's in turn: the engine hears one record
  // E of the case's bars, and the log says what the case expects, or nothing that mentions
  // `quiet`.
  template <class E>
  void expectLengthsFromTheMasterObject(const std::string& name, int type, const char* quiet,
                                        const std::vector<LengthCase>& cases)
  {
    const std::string dir = root + "/" + name;
    fileutil::makeDirectory(dir);
    for (const LengthCase& c : cases) {
      // A session with no tracks and only this case's master object, so the one record looked for
      // can come only from the master.
      const std::string text = std::string(R"({"tracks": [], "master": )") + c.master + "}";
      ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/session.vesko", text));
      // Drained first, so told holds only this read's records.
      takeDspRecords();
      testing::internal::CaptureStdout();
      EXPECT_EQ(reader->readSession(dir), 0) << c.master;
      const std::string out = testing::internal::GetCapturedStdout();
      std::vector<int> told;
      for (const Record& r : takeDspRecords())
        if (r.type == type)
          told.push_back(r.as<E>().bars);
      // Exactly one record of type E per read: a missing or doubled record fails the test just as
      // a wrong value does.
      EXPECT_EQ(told, std::vector<int>{c.bars}) << c.master;
      if (*c.logged)
        EXPECT_NE(out.find(c.logged), std::string::npos) << c.master << "\n" << out;
      else
        EXPECT_EQ(out.find(quiet), std::string::npos) << c.master << "\n" << out;
    }
  }

  // The temporary home of this test. It is not removed afterwards.
  std::string root;
  // Captured stdout of the last save(), printed when a save assertion fails.
  std::string log;
  GuiState state;
  DiskWriter* writer = nullptr;
  DiskReader* reader = nullptr;
};
} // namespace

TEST_F(SessionFiles, LayoutAndFormatOfASavedSession)
{
  // Each value set here must reappear in the files: a clip name, a pan, a scene name and both bar
  // counts.
  state.tracks[2].clipNames[3] = "verse";
  state.tracks[2].pan = 0.5f;
  state.master.sceneNames[0] = "Intro";
  state.master.recordBars = 4;
  state.master.captureBars = 8;
  // 16 * 22050 = 352800 frames of content in a buffer of 352900, with 16 beats and the name
  // "verse".
  AudioBuffer* ab = clip(16 * 22050, 16, "verse", 1);
  ASSERT_EQ(save("gig", {{2, 3, ab}}), 0) << log;
  // Session "gig" becomes the directory gig.vesko under sessions, holding session.vesko and an
  // audio directory.
  const std::string dir = root + "/sessions/gig.vesko";

  // audio.cfg: one member, cJSON's formatted printer, no newline added.
  EXPECT_EQ(read(dir + "/audio/audio.cfg"), "{\n"
                                             "\t\"t_2_s_3.wav\":\t{\n"
                                             "\t\t\"beats\":\t16,\n"
                                             "\t\t\"name\":\t\"verse\"\n"
                                             "\t}\n"
                                             "}");

  std::string text = read(dir + "/session.vesko");
  cJSON* json = cJSON_Parse(text.c_str());
  ASSERT_NE(json, nullptr);
  std::vector<std::string> keys;
  // cJSON keeps members in insertion order, so this checks the order in which the writer adds
  // them, not just their presence.
  for (cJSON* c = json->child; c; c = c->next)
    keys.push_back(c->string);
  EXPECT_EQ(keys, (std::vector<std::string>{"session", "version_major", "version_minor",
                                            "version_patch", "master", "tracks"}));
  std::vector<std::string> masterKeys;
  for (cJSON* c = cJSON_GetObjectItem(json, "master")->child; c; c = c->next)
    masterKeys.push_back(c->string);
  EXPECT_EQ(masterKeys, (std::vector<std::string>{"fader", "bpm", "inputVolume", "inputToSndActive",
                                                  "inputToKeyActive", "inputToMixActive",
                                                  "inputToSndVol", "inputToXSide", "inputToMixVol",
                                                  "recordBars", "captureBars", "sceneNames"}));
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(json, "master"), "recordBars")->valueint, 4);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(json, "master"), "captureBars")->valueint, 8);
  cJSON* tracks = cJSON_GetObjectItem(json, "tracks");
  // All 8 tracks and 10 clips per track are written even when empty. Empty slots are empty
  // strings, which the loop below counts.
  ASSERT_EQ(cJSON_GetArraySize(tracks), 8);
  std::vector<std::string> trackKeys;
  for (cJSON* c = cJSON_GetArrayItem(tracks, 0)->child; c; c = c->next)
    trackKeys.push_back(c->string);
  EXPECT_EQ(trackKeys, (std::vector<std::string>{"ID", "name", "fader", "pan", "sendAmount",
                                                 "sendActive", "jacksendAmount", "jacksendActive",
                                                 "xsideAmount", "keyActive", "clips"}));
  int nonEmpty = 0;
  for (int t = 0; t < 8; t++) {
    cJSON* clips = cJSON_GetObjectItem(cJSON_GetArrayItem(tracks, t), "clips");
    ASSERT_EQ(cJSON_GetArraySize(clips), 10);
    for (int s = 0; s < 10; s++)
      if (cJSON_GetArrayItem(clips, s)->valuestring[0])
        nonEmpty++;
  }
  EXPECT_EQ(nonEmpty, 1);
  EXPECT_STREQ(cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetArrayItem(tracks, 2), "clips"), 3)->valuestring,
               "t_2_s_3.wav");
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(tracks, 2), "pan")->valuedouble, 0.5);
  cJSON_Delete(json);
  // The top-level members are tab-indented, as cJSON's formatted printer lays them out.
  EXPECT_NE(text.find("\n\t\"session\":\t\"gig\",\n"), std::string::npos) << "tab-indented members";

  // The WAV file: float, stereo, the engine's rate, exactly lengthFrames, bit-identical.
  SF_INFO info{};
  // Read back through libsndfile: the header must say float WAV, stereo, 48000 Hz and 352800
  // frames, not the 352900 of capacity.
  SNDFILE* f = sf_open((dir + "/audio/t_2_s_3.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.frames, 16 * 22050);
  std::vector<float> data(info.frames * 2);
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  for (sf_count_t i = 0; i < info.frames; i++) {
    // Exact float equality frame by frame: the float format keeps every sample bit for bit, noise
    // included.
    ASSERT_EQ(data[2 * i], ab->getLeft()[i]) << i;
    ASSERT_EQ(data[2 * i + 1], ab->getRight()[i]) << i;
  }
  delete ab;

  // Nothing of the save is left lying about.
  struct stat st;
  // A failed stat means the .vesko-saving marker is gone once the save has succeeded.
  EXPECT_NE(stat((dir + "/.vesko-saving").c_str(), &st), 0);
}

TEST_F(SessionFiles, SavedSessionLoadsBackExactly)
{
  // Seeded, so the three rounds draw the same sessions on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; round++) {
    // Starts each round from a default state, so names from an earlier round cannot pass this
    // round's checks.
    state = GuiState();
    std::vector<std::tuple<int, int, AudioBuffer*>> clips;
    std::vector<AudioBuffer*> originals(80, nullptr);
    for (int k = 0; k < 6; k++) {
      // A random grid slot. A slot drawn twice is skipped, so a round may save fewer than 6 clips.
      int t = rng() % 8, s = rng() % 10;
      if (originals[t * 10 + s])
        continue;
      // 1000 to 50999 frames and 1 to 32 beats. The buffer's own name is empty, so the clip name
      // must come from state.
      AudioBuffer* ab = clip(1000 + rng() % 50000, 1 + rng() % 32, "", rng());
      std::string name = "clip " + std::to_string(rng() % 1000);
      state.tracks[t].clipNames[s] = name;
      originals[t * 10 + s] = ab;
      clips.push_back({t, s, ab});
    }
    for (int t = 0; t < 8; t++)
      state.tracks[t].name = "track-" + std::to_string(rng() % 100);
    state.master.sceneNames[rng() % 10] = "drop";
    ASSERT_EQ(save("round" + std::to_string(round), clips), 0) << log;

    // The saved state is kept for comparison, and state is reset so the read has to fill in every
    // name itself.
    GuiState saved = state;
    state = GuiState();
    takeDspRecords();
    testing::internal::CaptureStdout();
    ASSERT_EQ(reader->readSession(root + "/sessions/round" + std::to_string(round) + ".vesko"), 0);
    testing::internal::GetCapturedStdout();
    std::vector<Record> records = takeDspRecords();
    int loads = 0;
    for (const Record& r : records) {
      if (r.type != EVENT_LOOPER_LOAD)
        continue;
      const auto& ev = r.as<EventLooperLoad>();
      // The slot index is track * 10 + clip, as used when the originals were stored.
      AudioBuffer* original = originals[ev.track * 10 + ev.clip];
      ASSERT_NE(original, nullptr);
      AudioBuffer* back = ev.audioBuffer;
      EXPECT_EQ(back->getBeats(), original->getBeats());
      ASSERT_EQ(back->getLengthFrames(), original->getLengthFrames());
      // A bitwise comparison: the round trip through the file must not change a single sample bit.
      EXPECT_EQ(0, memcmp(back->getLeft().data(), original->getLeft().data(),
                          sizeof(float) * original->getLengthFrames()));
      EXPECT_EQ(0, memcmp(back->getRight().data(), original->getRight().data(),
                          sizeof(float) * original->getLengthFrames()));
      EXPECT_EQ(state.tracks[ev.track].clipNames[ev.clip], saved.tracks[ev.track].clipNames[ev.clip]);
      delete back;
      loads++;
    }
    // Every saved clip comes back exactly once: a missing load or an extra one both change the
    // count.
    EXPECT_EQ(loads, (int)clips.size());
    for (int t = 0; t < 8; t++)
      EXPECT_EQ(state.tracks[t].name, saved.tracks[t].name);
    for (int s = 0; s < 10; s++)
      EXPECT_EQ(state.master.sceneNames[s], saved.master.sceneNames[s]);
    for (auto& c : clips)
      delete std::get<2>(c);
  }
}

TEST_F(SessionFiles, AFailedSaveLeavesThePreviousSessionIntact)
{
  // A first good save, whose session.vesko and WAV bytes are kept to compare against after the
  // failed one.
  AudioBuffer* small = clip(1000, 4, "a", 1);
  ASSERT_EQ(save("gig", {{0, 0, small}}), 0) << log;
  const std::string dir = root + "/sessions/gig.vesko";
  std::string sessionBefore = read(dir + "/session.vesko");
  std::string wavBefore = read(dir + "/audio/t_0_s_0.wav");

  // A disk that fills up: writes past 64 KiB fail.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  // 64 KiB per file. The 1000-frame stereo float clip is 8000 bytes and fits; the 48000-frame one
  // needs 384000 bytes and cannot be written.
  tiny.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &tiny);
  AudioBuffer* big = clip(48000, 8, "b", 2);
  AudioBuffer* changed = clip(1000, 4, "c", 3);
  int result = save("gig", {{0, 0, changed}, {1, 0, big}});
  // The limit is restored before any check, so the reads and later tests can write files again.
  setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_EQ(result, 2) << "a failed save is not reported as done";
  EXPECT_NE(log.find("NOT saved"), std::string::npos) << log;
  // Nothing changes on disk, although the clip at 0, 0 could have been written: a failed save
  // replaces no part of the previous session.
  EXPECT_EQ(read(dir + "/session.vesko"), sessionBefore);
  EXPECT_EQ(read(dir + "/audio/t_0_s_0.wav"), wavBefore) << "the old clip was not replaced";
  struct stat st;
  // The clip that could not be written leaves no file behind, and the marker is gone too.
  EXPECT_NE(stat((dir + "/audio/t_1_s_0.wav").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/.vesko-saving").c_str(), &st), 0);

  // And it still loads as it was.
  takeDspRecords();
  testing::internal::CaptureStdout();
  // The previous session still loads, with exactly its one clip bit for bit.
  EXPECT_EQ(reader->readSession(dir), 0);
  testing::internal::GetCapturedStdout();
  std::vector<AudioBuffer*> loaded = loadedBuffers(takeDspRecords());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(0, memcmp(loaded[0]->getLeft().data(), small->getLeft().data(), 1000 * sizeof(float)));
  for (AudioBuffer* b : loaded)
    delete b;
  delete small;
  delete big;
  delete changed;
}

TEST_F(SessionFiles, SessionNamesThatLeaveTheProjectsDirectoryAreRefused)
{
  // Parent steps, a slash inside the name, the parent alone, the empty name and an absolute path:
  // each one must be refused.
  for (const char* name : {"../escape", "a/b", "..", "", "/abs"}) {
    testing::internal::CaptureStdout();
    // Code 2 with "refused" in the log, checked for each name separately.
    EXPECT_EQ(writer->initialize(root + "/sessions", name), 2) << name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("refused"), std::string::npos) << name;
  }
  struct stat st;
  // The attempt with "../escape" left no escape.vesko next to the sessions directory.
  EXPECT_NE(stat((root + "/escape.vesko").c_str(), &st), 0);
  testing::internal::CaptureStdout();
  // Refused names leave the writer uninitialised, so a writeSession after them fails with 2.
  EXPECT_EQ(writer->writeSession(), 2) << "nothing was initialised";
  testing::internal::GetCapturedStdout();
}

TEST_F(SessionFiles, SamplesOfEveryFormatRateAndQuality)
{
  // Four file types, covering PCM at 16 and 24 bits as well as Vorbis.
  struct Format {
    const char* ext;
    int format;
  } formats[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                 {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                 {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}};
  const std::string dir = root + "/samples";
  fileutil::makeDirectory(dir);
  std::string cfg = "{";
  std::vector<std::string> names;
  // 4 formats x 2 channel counts x 4 rates = 32 files. Each lasts a quarter second, rate / 4
  // frames.
  for (const Format& f : formats)
    for (int channels : {1, 2})
      for (int rate : {22050, 44100, 48000, 96000}) {
        std::string name = "s" + std::to_string(channels) + "_" + std::to_string(rate) + "." + f.ext;
        makeSoundFile(dir + "/" + name, f.format, channels, rate, rate / 4);
        // audio.cfg gives every file 1 beat, so no beats dialog is asked during the loads.
        cfg += std::string(names.empty() ? "" : ",") + "\"" + name + "\": {\"beats\": 1}";
        names.push_back(name);
      }
  cfg += "}";
  ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/audio.cfg", cfg));

  // Each resample quality setting is written as a preference and read with loadPreferences before
  // the 32 loads.
  for (int quality : {0, 1, 2}) {
    std::string prefs = "{\"resampleQuality\": " + std::to_string(quality) + "}";
    fileutil::makeDirectory(root + "/.config/morvit/vesko");
    ASSERT_TRUE(fileutil::writeFileAtomically(root + "/.config/morvit/vesko/vesko.prfs", prefs));
    Preferences p;
    testing::internal::CaptureStdout();
    reader->loadPreferences(p);
    for (const std::string& name : names)
      EXPECT_EQ(reader->loadSample(1, 2, dir + "/" + name), 0) << name;
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<AudioBuffer*> loaded = loadedBuffers(takeDspRecords());
    ASSERT_EQ(loaded.size(), names.size()) << out;
    for (size_t i = 0; i < names.size(); i++) {
      // Names are "s<channels>_<rate>.<ext>". substr(3) starts at the rate and stoi stops at the
      // dot, so "s2_44100.flac" gives 44100.
      int rate = std::stoi(names[i].substr(3));
      bool mono = names[i][1] == '1';
      long frames = rate / 4;
      // The expected length is computed in float and truncated. For a 22050 Hz file that is 5512
      // frames x about 2.177 = 11998.9, so 11998; a 96000 Hz file gives 24000 x 0.5 = 12000.
      long expected = rate == 48000 ? frames : (long)((float)frames * (48000.f / (float)rate));
      AudioBuffer* b = loaded[i];
      EXPECT_EQ(b->getLengthFrames(), expected) << names[i] << " quality " << quality;
      // The buffer's size equals its content, with no capacity left over after resampling.
      EXPECT_EQ(b->getSize(), expected);
      EXPECT_EQ(b->getBeats(), 1);
      EXPECT_STREQ(b->getName(), names[i].c_str());
      // A mono file is copied to both sides. A stereo file's two sides differ because
      // makeSoundFile gives each channel its own frequency.
      if (mono)
        EXPECT_EQ(b->getLeft(), b->getRight()) << "a mono file plays on both sides: " << names[i];
      else
        EXPECT_NE(b->getLeft(), b->getRight()) << names[i];
      delete b;
    }
  }
}

// The sinc converters run while the file is read, block by block: the frames must be the
// ones the converter makes from the whole file at once, across block boundaries, to the
// last frame, each channel on its side.
TEST_F(SessionFiles, AStreamedResampleIsTheConverterOnTheWholeFile)
{
  const std::string dir = root + "/rates";
  fileutil::makeDirectory(dir);
  ASSERT_TRUE(fileutil::writeFileAtomically(
    dir + "/audio.cfg", R"({"m.wav": {"beats": 1}, "s.wav": {"beats": 1}})"));
  // Quality 1 and 2 are compared with the SINC_FASTEST and SINC_BEST_QUALITY converters. 3 * 4096
  // frames ends on a block boundary; 123 more leave a partial last block.
  for (int quality : {1, 2})
    for (int frames : {3 * 4096, 3 * 4096 + 123})
      for (int channels : {1, 2}) {
        const std::string path = dir + (channels == 1 ? "/m.wav" : "/s.wav");
        makeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, 44100, frames);
        std::vector<float> stereo(2 * frames);
        for (int i = 0; i < frames; i++)
          for (int c = 0; c < 2; c++)
            stereo[2 * i + c] = 0.5f * sinf(i * 0.01f * ((channels == 1 ? 0 : c) + 1));
        const float ratio = 48000.f / 44100.f;
        // Truncated like the reader's length: 12288 frames x 48000 / 44100 = 13374.7, so 13374.
        const long outFrames = (long)((float)frames * ratio);
        std::vector<float> whole(2 * outFrames, 0.f);
        SRC_DATA data{};
        data.data_in = stereo.data();
        data.input_frames = frames;
        data.data_out = whole.data();
        data.output_frames = outFrames;
        data.src_ratio = ratio;
        // One src_simple call over the whole interleaved file is the reference the streamed load
        // must match.
        ASSERT_EQ(src_simple(&data, quality == 1 ? SRC_SINC_FASTEST : SRC_SINC_BEST_QUALITY, 2), 0);

        fileutil::makeDirectory(root + "/.config/morvit/vesko");
        ASSERT_TRUE(fileutil::writeFileAtomically(root + "/.config/morvit/vesko/vesko.prfs",
                                                  "{\"resampleQuality\": " + std::to_string(quality) + "}"));
        Preferences p;
        testing::internal::CaptureStdout();
        reader->loadPreferences(p);
        EXPECT_EQ(reader->loadSample(0, 0, path), 0);
        testing::internal::GetCapturedStdout();
        std::vector<AudioBuffer*> loaded = loadedBuffers(takeDspRecords());
        ASSERT_EQ(loaded.size(), 1u);
        std::vector<float> left(outFrames), right(outFrames);
        for (long i = 0; i < outFrames; i++) {
          left[i] = whole[2 * i];
          right[i] = whole[2 * i + 1];
        }
        // Exact vector equality: every frame, up to the last one, must match the whole-file
        // conversion bit for bit.
        EXPECT_EQ(loaded[0]->getLeft(), left) << frames << " frames, " << channels << " channels, quality " << quality;
        EXPECT_EQ(loaded[0]->getRight(), right) << frames << " frames, " << channels << " channels, quality " << quality;
        delete loaded[0];
      }
}

TEST_F(SessionFiles, BeatsComeFromAudioCfgOrTheDialog)
{
  const std::string dir = root + "/s";
  fileutil::makeDirectory(dir);
  // Three 480-frame files whose beats audio.cfg sets to 8 with the name "verse", to 0, and to
  // 1e300.
  makeSoundFile(dir + "/kick_drum_loop_120bpm.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  makeSoundFile(dir + "/zero.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  makeSoundFile(dir + "/huge.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  ASSERT_TRUE(fileutil::writeFileAtomically(
    dir + "/audio.cfg", R"({"kick_drum_loop_120bpm.wav": {"beats": 8, "name": "verse"},
                            "zero.wav": {"beats": 0}, "huge.wav": {"beats": 1e300}})"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader->loadSample(0, 0, dir + "/kick_drum_loop_120bpm.wav"), 0);
  EXPECT_EQ(reader->loadSample(0, 1, dir + "/zero.wav"), 0);
  EXPECT_EQ(reader->loadSample(0, 2, dir + "/huge.wav"), 0) << "absurd beats: asked, cancelled";
  testing::internal::GetCapturedStdout();
  std::vector<Record> records = takeDspRecords();
  std::vector<AudioBuffer*> loaded = loadedBuffers(records);
  // Only two loads: the kick loop and zero.wav. The 1e300 file goes to the dialog instead, and
  // since the dialog is cancelled it loads nothing.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->getBeats(), 8);
  EXPECT_STREQ(loaded[0]->getName(), "verse");
  EXPECT_EQ(state.tracks[0].clipNames[0], "verse");
  EXPECT_EQ(loaded[1]->getBeats(), 0) << "0 beats is accepted without a dialog";
  for (AudioBuffer* b : loaded)
    delete b;

  // No audio.cfg: the dialog is asked; cancel loads nothing, an answer loads with it.
  const std::string bare = root + "/bare";
  fileutil::makeDirectory(bare);
  makeSoundFile(bare + "/kick_drum_loop_120bpm.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 480);
  int asked = 0;
  // The first dialog call cancels with -1; every later one answers 4 beats.
  reader->beatsDialog = [&](AudioBuffer* ab) { ab->setBeats(++asked == 1 ? -1 : 4); };
  EXPECT_EQ(reader->loadSample(3, 3, bare + "/kick_drum_loop_120bpm.wav"), 0);
  // A cancelled load queues no record at all.
  EXPECT_TRUE(takeDspRecords().empty()) << "cancel leaves the clip as it was";
  EXPECT_EQ(reader->loadSample(3, 3, bare + "/kick_drum_loop_120bpm.wav"), 0);
  loaded = loadedBuffers(takeDspRecords());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->getBeats(), 4);
  // Without audio.cfg the clip is named after its file, cut to 20 characters.
  EXPECT_STREQ(loaded[0]->getName(), "kick_drum_loop_120bp");
  // The directory of the last sample loaded is remembered.
  EXPECT_EQ(reader->getLastSampleDir(), bare);
  delete loaded[0];
}

// Each hostile session is refused item by item with a log line; nothing else is affected.
TEST_F(SessionFiles, HostileSessionFiles)
{
  const std::string dir = root + "/hostile.vesko";
  fileutil::makeDirectory(dir);
  fileutil::makeDirectory(dir + "/audio");
  makeSoundFile(dir + "/audio/ok.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  makeSoundFile(root + "/outside.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/audio/audio.cfg", R"({"ok.wav": {"beats": 4}})"));
  ASSERT_TRUE(fileutil::writeFileAtomically(root + "/audio.cfg", R"({"outside.wav": {"beats": 4}})"));

  // One hostile session: its text, the read's result, a fragment the log must contain, and how
  // many clips may load.
  struct Case {
    const char* what;
    const char* session;
    int result;
    const char* logged;
    int loads;
  } cases[] = {
    {"truncated", R"({"tracks": [{"clips": ["ok.wav")", 2, "Error in Session JSON", 0},
    {"not an object", "[1, 2, 3]", 2, "Error in Session JSON", 0},
    {"path out of the session", R"({"tracks": [{"clips": ["../../outside.wav", "/etc/passwd", "ok.wav"]}]})",
     0, "is not a file in the session's audio directory; refused", 1},
    {"tracks that are numbers", R"({"tracks": [1, 2, {"clips": ["ok.wav"]}]})", 0, "Track 0 is not an object", 1},
    {"clips that are not strings", R"({"tracks": [{"clips": [3, null, {"a": 1}, "ok.wav"]}]})", 0,
     "is not a file name; skipped", 1},
    {"more tracks than the grid",
     R"({"tracks": [{},{},{},{},{},{},{},{},{"clips": ["ok.wav"]}]})", 0, "more than 8 tracks", 0},
    {"more clips than the grid",
     R"({"tracks": [{"clips": ["","","","","","","","","","","ok.wav"]}]})", 0, "more than 10 clips", 0},
    {"strings where numbers belong", R"({"tracks": [{"fader": "loud", "pan": "left"}]})", 0,
     "Track 0 has no fader data saved.", 0},
    {"levels out of range", R"({"tracks": [{"fader": 1e9}], "master": {"fader": -5}})", 0,
     "out of range, limited to 0 .. 1", 0},
  };
  // Each case overwrites session.vesko in the same directory and drains the queue first, so loads
  // and records belong to that case alone.
  for (const Case& c : cases) {
    ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/session.vesko", c.session));
    takeDspRecords();
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader->readSession(dir), c.result) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.logged), std::string::npos) << c.what << "\n" << out;
    std::vector<Record> records = takeDspRecords();
    std::vector<AudioBuffer*> loaded = loadedBuffers(records);
    // Only ok.wav may ever load. The counts show which cases still reach it past the bad items in
    // front.
    EXPECT_EQ((int)loaded.size(), c.loads) << c.what;
    for (const Record& r : records) {
      // Whatever the file says, no volume record leaves the range 0 to 1.
      if (r.type == EVENT_TRACK_VOLUME) {
        float v = r.as<EventTrackVol>().vol;
        EXPECT_TRUE(v >= 0.f && v <= 1.f) << c.what;
      }
      // No load record names a track or clip outside the 8 x 10 grid.
      if (r.type == EVENT_LOOPER_LOAD) {
        EXPECT_LT(r.as<EventLooperLoad>().track, 8);
        EXPECT_LT(r.as<EventLooperLoad>().clip, 10);
      }
    }
    for (AudioBuffer* b : loaded)
      delete b;
  }
}

TEST_F(SessionFiles, KeysAreFoundWhateverTheirCaseAndPanIsMapped)
{
  const std::string dir = root + "/case.vesko";
  fileutil::makeDirectory(dir);
  // "FADER" in capitals must be found as fader. Track 1 is empty, and only track 2 has a name.
  ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/session.vesko",
    R"({"tracks": [{"FADER": 0.3, "pan": 0.25}, {}, {"name": "third"}],
        "master": {"bpm": 140, "reverb": {"active": 1, "size": 0.5, "wet": 0.5, "damping": 0.5}}})"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader->readSession(dir), 0);
  testing::internal::GetCapturedStdout();
  bool fader = false, pan = false, bpm = false, reverb = false;
  for (const Record& r : takeDspRecords()) {
    if (r.type == EVENT_TRACK_VOLUME && r.as<EventTrackVol>().track == 0)
      fader = std::fabs(r.as<EventTrackVol>().vol - 0.3f) < 1e-6;
    if (r.type == EVENT_TRACK_PAN && r.as<EventTrackPan>().track == 0)
      pan = std::fabs(r.as<EventTrackPan>().pan + 0.5f) < 1e-6;
    if (r.type == EVENT_TIME_BPM)
      bpm = r.as<EventTimeBPM>().bpm == 140.f;
    if (r.type == EVENT_FX_REVERB)
      reverb = true;
  }
  EXPECT_TRUE(fader);
  EXPECT_TRUE(pan) << "pan 0.25 reaches the engine as -0.5";
  EXPECT_TRUE(bpm);
  EXPECT_TRUE(reverb);
  EXPECT_EQ(state.tracks[2].name, "third");
  // Track 3 is not in the file and keeps the default name of a fresh GuiState.
  EXPECT_EQ(state.tracks[3].name, "Track 4") << "tracks beyond the file keep what they had";
}

// The record length a session gives the grid: one record, free when the session has none
// (older sessions) or one that is not free, 1, 2, 4, 8 or 16 bars.
TEST_F(SessionFiles, TheRecordLengthComesFromTheMasterObject)
{
  // Accepted lengths arrive as they are. A missing key gives 0 with a quiet log. A refused or
  // non-numeric one also gives 0, with its own log line.
  expectLengthsFromTheMasterObject<EventGridRecordBars>("length.vesko", EVENT_GRID_RECORD_BARS, "record length", {
    {R"({"bpm": 120})", 0, ""},
    {R"({"recordBars": 16})", 16, ""},
    {R"({"recordBars": 0})", 0, ""},
    {R"({"recordBars": 3})", 0, "a record length of 3 bars refused"},
    {R"({"recordBars": -4})", 0, "a record length of -4 bars refused"},
    {R"({"recordBars": 2.5})", 0, "a record length of 2.5 bars refused"},
    {R"({"recordBars": 1e300})", 0, "bars refused"},
    {R"({"recordBars": "4"})", 0, "the record length is not a number"},
  });
}

// How many bars a capture takes, from the master object: one record, 4 when the session has
// none (older sessions) or one that is not 1, 2, 4 or 8.
TEST_F(SessionFiles, TheCaptureLengthComesFromTheMasterObject)
{
  // Accepted 1, 2, 4 or 8 arrive as they are. A missing key gives 4 with no log line. A refused or
  // non-numeric value gives 4 and a log line.
  expectLengthsFromTheMasterObject<EventGridCaptureBars>("capture.vesko", EVENT_GRID_CAPTURE_BARS, "capture length", {
    {R"({"bpm": 120})", 4, ""},
    {R"({"captureBars": 1})", 1, ""},
    {R"({"captureBars": 8})", 8, ""},
    {R"({"captureBars": 16})", 4, "a capture length of 16 bars refused"},
    {R"({"captureBars": 0})", 4, "a capture length of 0 bars refused"},
    {R"({"captureBars": 2.5})", 4, "a capture length of 2.5 bars refused"},
    {R"({"captureBars": "2"})", 4, "the capture length is not a number"},
  });
}

// What the engine hears from a load, record for record, each of its type, size and values:
// the records a performer's gestures would send (the master fader as track -1's volume),
// in file order.
TEST_F(SessionFiles, ALoadSendsTheEngineTheseRecordsInThisOrder)
{
  const std::string dir = root + "/all.vesko";
  fileutil::makeDirectory(dir);
  fileutil::makeDirectory(dir + "/audio");
  makeSoundFile(dir + "/audio/a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 480);
  ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/audio/audio.cfg", R"({"a.wav": {"beats": 4}})"));
  // The second track has only fader and pan, so only those two records may be sent for it. The
  // master has no captureBars key.
  ASSERT_TRUE(fileutil::writeFileAtomically(dir + "/session.vesko", R"({
    "tracks": [
      {"name": "one", "fader": 0.3, "pan": 0.3, "sendAmount": 0.4, "sendActive": 1,
       "xsideAmount": 0.6, "keyActive": 0, "jacksendAmount": 0.7, "jacksendActive": 1,
       "clips": ["", "", "a.wav"]},
      {"fader": 0.9, "pan": 0.75}],
    "master": {"bpm": 123.5, "fader": 0.8, "inputVolume": 0.1, "inputToSndVol": 0.2,
               "inputToXSide": 0.35, "inputToMixVol": 0.45, "inputToSndActive": 1,
               "inputToKeyActive": 0, "inputToMixActive": 1, "recordBars": 8,
               "reverb": {"active": 1, "size": 0.5, "wet": 0.25, "damping": 0.75}}})"));
  // The load's buffer pointer is left out of describe, so nullptr stands for whatever buffer the
  // reader made. Pans map 0.3 to -0.4 and 0.75 to 0.5.
  const std::vector<std::string> expected = {
    record<EventLooperLoad>(0, 2, nullptr),
    record<EventTrackVol>(0, 0.3f),
    record<EventTrackPan>(0, 2.f * 0.3f - 1.f),
    record<EventTrackSend>(0, (int)TRACK_SEND_POSTFADER, 0.4f),
    record<EventTrackSendActive>(0, (int)TRACK_SEND_POSTFADER, true),
    record<EventTrackSendActive>(0, (int)TRACK_SEND_SIDECHAIN_KEY, false),
    record<EventTrackSend>(0, (int)TRACK_SEND_SIDECHAIN_XFADE, 0.6f),
    record<EventTrackJackSend>(0, 0.7f),
    record<EventTrackJackSendActivate>(0, true),
    record<EventTrackVol>(1, 0.9f),
    record<EventTrackPan>(1, 0.5f),
    record<EventTimeBPM>(123.5f),
    record<EventTrackVol>(-1, 0.8f),
    record<EventMasterInputVol>(0.1f),
    record<EventMasterInputTo>((int)INPUT_TO_SEND, 0.2f),
    record<EventMasterInputTo>((int)INPUT_TO_SIDECHAIN_XFADE, 0.35f),
    record<EventMasterInputTo>((int)INPUT_TO_MIX, 0.45f),
    record<EventMasterInputToActive>((int)INPUT_TO_SEND, true),
    record<EventMasterInputToActive>((int)INPUT_TO_SIDECHAIN_KEY, false),
    record<EventMasterInputToActive>((int)INPUT_TO_MIX, true),
    record<EventGridRecordBars>(8),
    record<EventGridCaptureBars>(4),
    record<EventFxReverb>(true, 0.5f, 0.25f, 0.75f),
  };

  // Records left over from SetUp or earlier steps are drained, so the comparison starts at this
  // load's first record.
  takeDspRecords();
  testing::internal::CaptureStdout();
  ASSERT_EQ(reader->readSession(dir), 0);
  testing::internal::GetCapturedStdout();
  std::vector<Record> records = takeDspRecords();
  std::vector<std::string> sent;
  for (const Record& r : records)
    sent.push_back(describe(r));
  // Order, type, size and values all compared at once, as strings.
  EXPECT_EQ(sent, expected);
  for (AudioBuffer* b : loadedBuffers(records))
    delete b;
}

// Found by fuzzing: a FLAC header claiming billions of frames made the loader reserve them
// all before reading a single one.
// Headers found by the fuzzer: a frame count, or a sample rate of a few Hz that would
// make the resampled length huge. Neither may make the loader ask for gigabytes.
TEST_F(SessionFiles, AForgedHeaderDoesNotExhaustMemory)
{
  // Both forged files come from the test data directory. Each may be loaded or refused, but
  // nothing it loads may be large.
  for (const char* file : {"/forged-frame-count.flac", "/forged-sample-rate.flac"}) {
    SCOPED_TRACE(file);
    testing::internal::CaptureStdout();
    int r = reader->loadSample(0, 0, std::string(VESKO_TEST_DATA) + file);
    testing::internal::GetCapturedStdout();
    // 0 for a load, 2 for a refusal; either is accepted.
    EXPECT_TRUE(r == 0 || r == 2);
    for (AudioBuffer* b : loadedBuffers(takeDspRecords())) {
      // Under 1 << 20 = 1048576 frames, whatever frame count or rate the header claims.
      EXPECT_LT(b->getSize(), 1 << 20);
      delete b;
    }
  }
}

// A session whose WAV files were damaged after the save: each damaged clip stays empty with
// an error line naming it, and every other clip loads whole.
TEST_F(SessionFiles, DamagedClipFilesStayEmptyAndTheRestLoad)
{
  // Five clips, all saved whole. Three of their files are then damaged: one cut short, one
  // replaced by random bytes, one rewritten with non-numeric samples.
  std::vector<AudioBuffer*> clips = {clip(20000, 4, "intact", 1), clip(20000, 4, "cut", 2),
                                     clip(20000, 4, "garbage", 3), clip(20000, 4, "nan", 4),
                                     clip(30000, 8, "intact too", 5)};
  // Only the last clip gets a clip name in state, to show that a clip that loads keeps its name.
  state.tracks[7].clipNames[9] = "intact too";
  ASSERT_EQ(save("damaged", {{0, 0, clips[0]}, {1, 2, clips[1]}, {2, 3, clips[2]},
                             {3, 4, clips[3]}, {7, 9, clips[4]}}),
            0)
    << log;
  const std::string audio = root + "/sessions/damaged.vesko/audio/";

  // Cut in the middle of the sample data, as a full disk or a copy cut short leaves it.
  struct stat st;
  ASSERT_EQ(stat((audio + "t_1_s_2.wav").c_str(), &st), 0);
  // Cut to half its size plus 3 bytes, so the file ends in the middle of its sample data.
  ASSERT_EQ(truncate((audio + "t_1_s_2.wav").c_str(), st.st_size / 2 + 3), 0);
  // Not a sound file at all.
  std::mt19937 rng(9);
  // 5000 bytes from a seeded generator, so the garbage file is the same on every run.
  std::string junk(5000, '\0');
  for (char& c : junk)
    c = (char)(rng() & 0xff);
  ASSERT_TRUE(fileutil::writeFileAtomically(audio + "t_2_s_3.wav", junk));
  // A well-formed file whose samples are not numbers.
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open((audio + "t_3_s_4.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // 1000 stereo frames at 0.25. Interleaved index 777 is frame 388's right sample and 1500 is
    // frame 750's left.
    std::vector<float> data(2000, 0.25f);
    data[777] = NAN;
    data[1500] = INFINITY;
    ASSERT_EQ(sf_writef_float(f, data.data(), 1000), 1000);
    sf_close(f);
  }

  takeDspRecords();
  // The state is reset, so clip names can only come from this read.
  state = GuiState();
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader->readSession(root + "/sessions/damaged.vesko"), 0);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("Clip 1, 2: " + audio + "t_1_s_2.wav is truncated"), std::string::npos) << out;
  // Only the path is checked for the random-bytes file, not the wording of its error.
  EXPECT_NE(out.find(audio + "t_2_s_3.wav"), std::string::npos) << out;
  EXPECT_NE(out.find("Clip 3, 4: " + audio + "t_3_s_4.wav holds samples that are not numbers"),
            std::string::npos)
    << out;

  std::vector<std::pair<int, int>> loaded;
  for (const Record& r : takeDspRecords()) {
    if (r.type != EVENT_LOOPER_LOAD)
      continue;
    const auto& ev = r.as<EventLooperLoad>();
    loaded.push_back({ev.track, ev.clip});
    // Only clips 0, 0 and 7, 9 may load. The original is picked by track, and the list check below
    // catches any other slot.
    AudioBuffer* original = ev.track == 0 ? clips[0] : clips[4];
    ASSERT_EQ(ev.audioBuffer->getLengthFrames(), original->getLengthFrames());
    EXPECT_EQ(ev.audioBuffer->getBeats(), original->getBeats());
    EXPECT_EQ(0, memcmp(ev.audioBuffer->getLeft().data(), original->getLeft().data(),
                        sizeof(float) * original->getLengthFrames()));
    EXPECT_EQ(0, memcmp(ev.audioBuffer->getRight().data(), original->getRight().data(),
                        sizeof(float) * original->getLengthFrames()));
    delete ev.audioBuffer;
  }
  // The two intact clips load in file order, and none of the damaged ones.
  EXPECT_EQ(loaded, (std::vector<std::pair<int, int>>{{0, 0}, {7, 9}}));
  // The damaged clip's slot shows no name, although the writer stored its buffer's name in
  // audio.cfg.
  EXPECT_EQ(state.tracks[1].clipNames[2], "") << "a refused clip shows no name";
  EXPECT_EQ(state.tracks[7].clipNames[9], "intact too");
  for (AudioBuffer* b : clips)
    delete b;
}
