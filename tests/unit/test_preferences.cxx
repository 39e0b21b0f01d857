/*
 * Tests for loading and writing back the preferences file. Each test points HOME at a fresh
 * temporary directory, writes a file under .config/morvit/vesko with writePrefs, then calls load,
 * which runs DiskReader::loadPreferences and checks four things: the returned code, the captured
 * stdout log, the Preferences struct, and the events left in rbToDsp. The latency-settings and
 * clock-setup events that lead every load are taken off inside load. What remains in the ring
 * buffer is therefore only what the file's own keys sent, and a test can assert its exact size.
 * updatePreferenceNumber and updatePreferenceText rewrite one key, and a later load checks the
 * result.
 */
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "diskreader.hxx"
#include "clocksource.hxx"
#include "diskwriter.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "fileutil.hxx"

namespace
{
class PreferencesTest : public ::testing::Test
{
protected:
  // Runs before every test, so each test starts with an empty HOME and no preferences file.
  void SetUp() override
  {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/vesko-prefs-XXXXXX";
    home = mkdtemp(tmpl);
    // The 1 overwrites any existing HOME, so every path the reader builds from HOME lands in the
    // temporary directory.
    setenv("HOME", home.c_str(), 1);
    createEventQueues();
  }

  // Builds the writer and reader as the interface does and loads; returns the log.
  std::string load(int* result)
  {
    // Must pair with GetCapturedStdout at the end of load; everything the reader prints in between
    // becomes the returned log.
    testing::internal::CaptureStdout();
    DiskWriter writer;
    DiskReader reader;
    *result = reader.loadPreferences(prefs);
    // Read after loading, so it holds the file's quality or the reader's fallback; the tests
    // expect 1 whenever the key is absent or out of range.
    quality = reader.getResampleQuality();
    // The round-trip settings go first, whatever the file holds: taken off here, so each
    // test sees only what its keys sent.
    told = EventLatencySettings(-9999, -9999);
    // told starts at -9999 and clock at source -1, so a field that load never overwrites shows up
    // in a test as an impossible value.
    toldFirst = false;
    // The buffer is the size of a whole record, so the peek returns sizeof first only when a
    // complete record is waiting.
    char first[sizeof(told)];
    // Peeking consumes nothing. If the leading record is of another class, it stays in the buffer
    // for the test, told keeps its -9999 values and toldFirst stays false.
    if (jack_ringbuffer_peek(rbToDsp, first, sizeof first) == sizeof first &&
        memcmp(first, (const void*)&told, sizeof(void*)) == 0) { // the record's class
      jack_ringbuffer_read(rbToDsp, (char*)&told, sizeof(told));
      toldFirst = true;
    }
    // The clock's setup follows, whatever the file holds: likewise.
    clock = EventClockSetup(-1, false);
    // Checked only after the latency record is gone, so the clock setup is taken off only when it
    // comes second or is the first record left.
    char second[sizeof(clock)];
    if (jack_ringbuffer_peek(rbToDsp, second, sizeof second) == sizeof second &&
        memcmp(second, (const void*)&clock, sizeof(void*)) == 0)
      jack_ringbuffer_read(rbToDsp, (char*)&clock, sizeof(clock));
    return testing::internal::GetCapturedStdout();
  }

  // Creates each directory level in turn, parent first, before writing the file.
  void writePrefs(const std::string& text)
  {
    fileutil::makeDirectory(home + "/.config");
    fileutil::makeDirectory(home + "/.config/morvit");
    fileutil::makeDirectory(home + "/.config/morvit/vesko");
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on after
    // a failed write.
    ASSERT_TRUE(fileutil::writeFileAtomically(home + "/.config/morvit/vesko/vesko.prfs", text));
  }

  std::string home;
  Preferences prefs;
  // -1 until the first load, so a test cannot mistake the initial value for the reader's result.
  int quality = -1;
  EventLatencySettings told;
  // Set by load only when the latency record leads the buffer; the latency test requires it on
  // every start.
  bool toldFirst = false;
  EventClockSetup clock;
};

// Returns false when the path is missing or is not a directory, because stat then fails or S_ISDIR
// is false.
bool isDir(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

TEST_F(PreferencesTest, FirstStartMakesTheDirectoriesAndTheDefaultFile)
{
  // Only .config exists beforehand, so the log should report creating exactly morvit and
  // morvit/vesko.
  fileutil::makeDirectory(home + "/.config");
  int result = -1;
  std::string log = load(&result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(isDir(home + "/.config/morvit/vesko/controllers"));
  EXPECT_NE(log.find("Creating .config/morvit/ directory"), std::string::npos);
  EXPECT_NE(log.find("Creating .config/morvit/vesko directory"), std::string::npos);
  EXPECT_NE(log.find("No preferences yet: writing the defaults to " + home + "/.config/morvit/vesko/vesko.prfs"),
            std::string::npos)
    << log;
  EXPECT_NE(log.find("Writing default preferences file."), std::string::npos);

  std::string text;
  ASSERT_TRUE(fileutil::readFile(home + "/.config/morvit/vesko/vesko.prfs", text));
  // Compared byte for byte, so any change in how the default file is written (tabs, key order, the
  // repeated __COMMENT__ keys) fails this test.
  EXPECT_EQ(text, "{\n"
                  "\t\"__COMMENT__\":\t\"users home + <whatever it says here>\",\n"
                  "\t\"saveDirectory\":\t\"vesko\",\n"
                  "\t\"__COMMENT__\":\t\"0 = LINEAR, 1 = SINC_FASTEST, 2 = SINC_BEST\",\n"
                  "\t\"resampleQuality\":\t1,\n"
                  "\t\"defaultControllers\":\t[],\n"
                  "\t\"enablePerTrackOutput\":\t0,\n"
                  "\t\"__COMMENT__\":\t\"MB for undo layers, 0 = no undo\",\n"
                  "\t\"undoMemoryMB\":\t1024,\n"
                  "\t\"__COMMENT__\":\t\"frames added to the round trip JACK reports (Setup, Audio tab)\",\n"
                  "\t\"latencyCorrection\":\t0,\n"
                  "\t\"__COMMENT__\":\t\"ms after a bar line a press still catches it, 0 = off\",\n"
                  "\t\"latePressMs\":\t100,\n"
                  "\t\"__COMMENT__\":\t\"tempo from \\\"internal\\\", \\\"midi\\\" (clock in) or \\\"link\\\"; clockOut 0 = silent\",\n"
                  "\t\"clockSource\":\t\"internal\",\n"
                  "\t\"clockOut\":\t1,\n"
                  "\t\"__COMMENT__\":\t\"1 = join the Link session on this network at start\",\n"
                  "\t\"link\":\t0\n"
                  "}");
  // saveDirectory "vesko" is taken relative to HOME, which gives home + "/vesko".
  EXPECT_EQ(prefs.projectsDir, home + "/vesko") << "the defaults apply from the first run";

  // The second start finds everything and says nothing about creating it.
  Preferences again;
  // Resets the struct so the second load's projectsDir must come from the file it finds, not from
  // the first load.
  prefs = again;
  log = load(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(log.find("Creating"), std::string::npos) << log;
  EXPECT_EQ(prefs.projectsDir, home + "/vesko");
}

TEST_F(PreferencesTest, EveryKeyTakesEffect)
{
  // The number 7 and "../escape.ctlr" are not plain map names; only "pad.ctlr" should survive,
  // resolved under the controllers directory.
  writePrefs(R"({"resampleQuality": 0, "defaultControllers": ["pad.ctlr", 7, "../escape.ctlr"],
                 "saveDirectory": "music/sessions", "enablePerTrackOutput": 1,
                 "metronomeActiveByDefault": 1, "metronomeDefaultVolume": 75})");
  int result = -1;
  std::string log = load(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(quality, 0);
  EXPECT_NE(log.find("Using Linear resampling"), std::string::npos);
  EXPECT_NE(log.find("Loading controller pad.ctlr"), std::string::npos);
  ASSERT_EQ(prefs.controllerPaths.size(), 1u) << "a number and a path are not map names";
  EXPECT_EQ(prefs.controllerPaths[0], home + "/.config/morvit/vesko/controllers/pad.ctlr");
  EXPECT_EQ(prefs.projectsDir, home + "/music/sessions");
  EXPECT_TRUE(prefs.enablePerTrackOutput);
  EXPECT_NE(log.find("Enabling per track output ports"), std::string::npos);

  EventMetronomeActive active;
  EventMetronomeVolume volume;
  // After load has stripped its leading records, exactly the metronome active and volume events
  // remain, in that order; a volume of 75 arrives as 0.75.
  ASSERT_EQ(jack_ringbuffer_read_space(rbToDsp), sizeof(active) + sizeof(volume));
  jack_ringbuffer_read(rbToDsp, (char*)&active, sizeof(active));
  jack_ringbuffer_read(rbToDsp, (char*)&volume, sizeof(volume));
  EXPECT_EQ(active.type(), EVENT_METRONOME_ACTIVE);
  EXPECT_TRUE(active.active);
  EXPECT_FLOAT_EQ(volume.vol, 0.75f);
}

// The switch a user finds in the default file is the one Vesko reads; a file an earlier
// version wrote, with its other name, still means what it says.
TEST_F(PreferencesTest, PerTrackOutputSwitchOfTheDefaultFileWorks)
{
  // The first load writes the default file, which is then edited so only the per-track output
  // switch differs.
  int result = -1;
  load(&result);
  std::string text;
  ASSERT_TRUE(fileutil::readFile(home + "/.config/morvit/vesko/vesko.prfs", text));
  const std::string off = "\"enablePerTrackOutput\":\t0";
  size_t at = text.find(off);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, off.size(), "\"enablePerTrackOutput\":\t1");

  // The third case shows enablePerTrackSendReturns honored on its own; in the fourth, where both
  // keys are present, enablePerTrackOutput decides and the result is off.
  struct Case {
    std::string file;
    bool on;
  } cases[] = {
    {text, true},
    {R"({"enablePerTrackSendReturns": 1})", true},
    {R"({"enablePerTrackSendReturns": 0})", false},
    {R"({"enablePerTrackSendReturns": 1, "enablePerTrackOutput": 0})", false},
  };
  for (const Case& c : cases) {
    writePrefs(c.file);
    // Resetting the struct keeps a true from an earlier case from passing a later one.
    prefs = Preferences();
    std::string log = load(&result);
    EXPECT_EQ(result, 0) << c.file;
    EXPECT_EQ(prefs.enablePerTrackOutput, c.on) << c.file;
    EXPECT_EQ(log.find("Enabling per track output ports") != std::string::npos, c.on) << c.file;
  }
}

TEST_F(PreferencesTest, BadValuesAreRefused)
{
  // "{" is not JSON, and "[1, 2]" is JSON but not an object; both return 2 with the defaults kept.
  // Wrong value types return 0, and a non-string saveDirectory leaves projectsDir at home itself.
  struct Case {
    const char* file;
    int result;
    const char* logged;
    std::string projectsDir; // an invalid file still leaves sessions a home, never "/"
  } cases[] = {
    {"{", 2, "Preferences JSON not valid", home + "/vesko"},
    {"[1, 2]", 2, "the default projects directory", home + "/vesko"},
    {R"({"resampleQuality": 9, "saveDirectory": 3})", 0, "No default controllers active.", home},
  };
  for (const Case& c : cases) {
    writePrefs(c.file);
    prefs = Preferences();
    int result = -1;
    std::string log = load(&result);
    EXPECT_EQ(result, c.result) << c.file;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.file << "\n" << log;
    // Zero after the stripped records: refused or absent values send nothing further to the
    // engine.
    EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << c.file;
    EXPECT_EQ(quality, 1) << "an unknown quality acts as fastest sinc: " << c.file;
    EXPECT_EQ(prefs.projectsDir, c.projectsDir) << c.file;
  }

  // Loaded once more on its own to show the reader does not overwrite a file it cannot parse.
  writePrefs("{");
  int result = -1;
  load(&result);
  std::string text;
  fileutil::readFile(home + "/.config/morvit/vesko/vesko.prfs", text);
  EXPECT_EQ(text, "{") << "an invalid file is left as it is, not replaced by defaults";
}

// The click is in the performer's headphones: a typed 750 must not make it 7.5 times louder.
TEST_F(PreferencesTest, MetronomeVolumeStaysWithinFullScale)
{
  struct Case {
    const char* value;
    float volume;
    bool warned;
  } cases[] = {{"75", 0.75f, false}, {"100", 1.f, false}, {"0", 0.f, false},
               {"750", 1.f, true}, {"-20", 0.f, true}, {"1e300", 1.f, true}};
  for (const Case& c : cases) {
    writePrefs(std::string(R"({"metronomeDefaultVolume": )") + c.value + "}");
    int result = -1;
    std::string log = load(&result);
    EXPECT_EQ(result, 0) << c.value;
    EventMetronomeVolume volume;
    // Only the volume key is present, so exactly one event should follow the stripped records.
    ASSERT_EQ(jack_ringbuffer_read_space(rbToDsp), sizeof(volume)) << c.value;
    jack_ringbuffer_read(rbToDsp, (char*)&volume, sizeof(volume));
    EXPECT_FLOAT_EQ(volume.vol, c.volume) << c.value;
    EXPECT_EQ(log.find("outside 0 .. 100") != std::string::npos, c.warned) << c.value << "\n" << log;
  }
}

// The budget reaches the engine in bytes, once, and never as a size that would make a
// typo take all the memory or none.
TEST_F(PreferencesTest, UndoMemoryIsToldToTheEngineInBytes)
{
  struct Case {
    const char* value; // null: no key
    int mb;
    const char* logged; // null: no warning
  } cases[] = {
    {nullptr, 1024, nullptr},
    {"1024", 1024, nullptr},
    {"64", 64, nullptr},
    {"0", 0, "clips keep no undo layers"},
    {"3000", 3000, nullptr},
    {"1048576", 1048576, nullptr},
    {"1048577", 1048576, "undoMemoryMB 1048577 is more than 1048576; 1048576 is used"},
    {"1e300", 1048576, "is more than 1048576"},
    {"-1", 1024, "undoMemoryMB is not a number of MB from 0 up; 1024 is used"},
    {"\"512\"", 1024, "undoMemoryMB is not a number of MB from 0 up"},
    {"[1]", 1024, "undoMemoryMB is not a number of MB from 0 up"},
  };
  for (const Case& c : cases) {
    // Builds {"undoMemoryMB": value} from the raw text, so strings, arrays and exponents reach the
    // parser unchanged.
    writePrefs(c.value ? std::string(R"({"undoMemoryMB": )") + c.value + "}" : "{}");
    prefs = Preferences();
    int result = -1;
    std::string log = load(&result);
    const std::string what = c.value ? c.value : "no key";
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(prefs.undoMemoryMB, c.mb) << what;
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << what << "\n" << log;
    else
      EXPECT_EQ(log.find("undoMemoryMB"), std::string::npos) << what << "\n" << log;
    if (!c.value) {
      EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << "the engine keeps its own default";
      continue;
    }
    EventUndoMemory told;
    ASSERT_EQ(jack_ringbuffer_read_space(rbToDsp), sizeof(told)) << what;
    jack_ringbuffer_read(rbToDsp, (char*)&told, sizeof(told));
    EXPECT_EQ(told.type(), EVENT_UNDO_MEMORY) << what;
    // The cast comes before the multiplication. At the ceiling, 1048576 * 1024 * 1024 is 2^40 =
    // 1099511627776, which does not fit an int.
    EXPECT_EQ(told.bytes, (int64_t)c.mb * 1024 * 1024) << what;
  }
}

// The round-trip correction and the late-press window reach the engine at every start, first
// and once, from any file: the engine's own window is 0 until told, the file's default 100.
TEST_F(PreferencesTest, LatencySettingsAreAlwaysToldAndKeptInRange)
{
  struct Case {
    const char* file; // null: no file (a first start)
    int correction, lateMs;
    const char* logged; // null: no warning about these keys
  } cases[] = {
    {nullptr, 0, 100, nullptr},
    {"{}", 0, 100, nullptr},
    {"{", 0, 100, nullptr},
    {R"({"latencyCorrection": -312, "latePressMs": 0})", -312, 0, nullptr},
    {R"({"latencyCorrection": 48000, "latePressMs": 250})", 48000, 250, nullptr},
    {R"({"latencyCorrection": 90000})", 48000, 100, "latencyCorrection 90000 is outside -48000 .. 48000; 48000 is used"},
    {R"({"latencyCorrection": -1e300})", -48000, 100, "is outside -48000 .. 48000; -48000 is used"},
    {R"({"latePressMs": 400})", 0, 250, "latePressMs 400 is outside 0 .. 250; 250 is used"},
    {R"({"latePressMs": -5})", 0, 0, "latePressMs -5 is outside 0 .. 250; 0 is used"},
    {R"({"latePressMs": "60"})", 0, 100, "latePressMs is not a number; 100 is used"},
  };
  for (const Case& c : cases) {
    const std::string what = c.file ? c.file : "no file";
    if (c.file)
      writePrefs(c.file);
    else
      unlink((home + "/.config/morvit/vesko/vesko.prfs").c_str());
    prefs = Preferences();
    int result = -1;
    std::string log = load(&result);
    EXPECT_TRUE(toldFirst) << what;
    EXPECT_EQ(told.correction, c.correction) << what;
    EXPECT_EQ(told.latePressMs, c.lateMs) << what;
    EXPECT_EQ(prefs.latencyCorrection, c.correction) << what;
    EXPECT_EQ(prefs.latePressMs, c.lateMs) << what;
    // Zero after taking off one latency record shows the settings were sent once, not again after
    // the file's keys.
    EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u) << "told once: " << what;
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << what << "\n" << log;
    else
      EXPECT_EQ(log.find("latePressMs "), std::string::npos) << what << "\n" << log;
  }
}

// A setting changed in the window is kept for the next start: its key alone changes, notes
// and other keys stay, a missing key or file is added, and a file that is not JSON is left
// as the user wrote it.
TEST_F(PreferencesTest, ANumberIsWrittenBackKeepingTheRest)
{
  const std::string path = home + "/.config/morvit/vesko/vesko.prfs";
  writePrefs(R"({"__COMMENT__": "mine", "latePressMs": 100, "undoMemoryMB": 64})");
  testing::internal::CaptureStdout();
  // Returns true once the key is written; the printed messages are captured and discarded.
  EXPECT_TRUE(updatePreferenceNumber("latePressMs", 40));
  // latencyCorrection is not in the file, so this call adds it alongside the other keys.
  EXPECT_TRUE(updatePreferenceNumber("latencyCorrection", -120));
  testing::internal::GetCapturedStdout();
  int result = -1;
  load(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(told.latePressMs, 40);
  EXPECT_EQ(told.correction, -120);
  EXPECT_EQ(prefs.undoMemoryMB, 64);
  std::string text;
  ASSERT_TRUE(fileutil::readFile(path, text));
  EXPECT_NE(text.find("\"mine\""), std::string::npos) << text;
  // Drops the undo memory event from undoMemoryMB 64. Left in place, it would lead the next load's
  // buffer, and the latency record would not be taken off first.
  jack_ringbuffer_reset(rbToDsp); // the undo memory the file sent

  unlink(path.c_str());
  testing::internal::CaptureStdout();
  // With no file present, the update writes the defaults together with this key, as the
  // projectsDir check below shows.
  EXPECT_TRUE(updatePreferenceNumber("latePressMs", 0));
  testing::internal::GetCapturedStdout();
  prefs = Preferences();
  load(&result);
  EXPECT_EQ(told.latePressMs, 0);
  EXPECT_EQ(prefs.projectsDir, home + "/vesko") << "the rest of the defaults came with it";

  writePrefs("{ \"latePressMs\": 1");
  testing::internal::CaptureStdout();
  // The file is not valid JSON, so the update refuses and returns false, and the file text stays
  // exactly as written.
  EXPECT_FALSE(updatePreferenceNumber("latePressMs", 60));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("is not valid JSON"), std::string::npos) << log;
  ASSERT_TRUE(fileutil::readFile(path, text));
  EXPECT_EQ(text, "{ \"latePressMs\": 1");
}

// The clock's source and output reach the engine at every start, from the file or the
// defaults; a value that is none of them is refused with a warning.
TEST_F(PreferencesTest, ClockSettingsAreAlwaysTold)
{
  struct Case {
    const char* file; // null: no file yet
    int source;
    bool out;
    const char* logged; // null: no warning
  } cases[] = {
    {nullptr, 0, true, nullptr},
    {R"({"clockSource": "midi"})", 1, true, nullptr},
    {R"({"clockSource": "link", "clockOut": 0})", 2, false, nullptr},
    {R"({"clockSource": "MIDI"})", 0, true, "clockSource is not"},
    {R"({"clockSource": 1})", 0, true, "clockSource is not"},
    {R"({"clockOut": 7})", 0, true, "clockOut 7 is outside 0 .. 1"},
    {"{", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // The first case writes no file into the fresh HOME, so load writes the defaults; later cases
    // overwrite the file each time.
    if (c.file)
      writePrefs(c.file);
    prefs = Preferences();
    int result = -1;
    const std::string log = load(&result);
    EXPECT_EQ(clock.type(), EVENT_CLOCK_SETUP);
    EXPECT_EQ(clock.source, c.source);
    EXPECT_EQ(clock.clockOut, c.out);
    EXPECT_EQ(prefs.clockSource, c.source);
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }

  // Written back by Setup: the key changes, the rest of the file stays.
  writePrefs(R"({"latePressMs": 40, "clockSource": "internal"})");
  // Its output is not captured, so any message it prints goes to the test's own stdout.
  ASSERT_TRUE(updatePreferenceText("clockSource", "midi"));
  prefs = Preferences();
  int result = -1;
  load(&result);
  // The clock source comes from the rewritten key, while latePressMs 40 shows the other key
  // survived the rewrite.
  EXPECT_EQ(clock.source, CLOCK_MIDI);
  EXPECT_EQ(told.latePressMs, 40);
}
