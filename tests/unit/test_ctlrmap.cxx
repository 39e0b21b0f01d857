/*
 * Tests for loading, saving and overwriting MIDI controller map files. load builds a GenericMIDI
 * from a file and captures its log, while bindingRows flattens a controller's bindings to text
 * without IDs so that two loads can be compared. The tests then check status, logged warnings and
 * the bindings that result. Saving goes through writeControllerFile and a DiskWriter into the
 * controllers directory, under the controller's name. Dialog answers are supplied through
 * dialog::choiceAnswerer and dialog::inputAnswerer and reset afterwards.
 */
#include <string>
#include <sys/stat.h>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "asengine.hxx"
#include "controllerfile.hxx"
#include "controllermap.hxx"
#include "dialog.hxx"
#include "gridstate.hxx"
#include "diskwriter.hxx"
#include "midi_fixture.hxx"

namespace
{
// A controller fresh from a map, plus everything it printed while loading; the caller deletes c.
struct Loaded {
  GenericMIDI* c;
  std::string log;
};

// Builds a controller from a map file and returns it with everything it logged.
Loaded load(const std::string& path)
{
  // Capture starts before construction because the map is read and reported inside the
  // constructor.
  testing::internal::CaptureStdout();
  // Tests without the engine fixture have no jack, so they load against the port list for no
  // engine.
  MidiPortList& ports = jack ? jack->getMidiPorts() : MidiPortList::noEngine();
  GenericMIDI* c = new GenericMIDI(ports, GenericMIDI::MapFile{path});
  return {c, testing::internal::GetCapturedStdout()};
}

// Plain substring test; an empty text matches any log.
bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Every binding of a controller as text, input then output, IDs left out.
std::vector<std::string> bindingRows(const GenericMIDI* c)
{
  std::vector<std::string> rows;
  // One row per binding: the list name, every routing field, then each clip state that has a
  // value, written as state=value.
  auto row = [&](const char* list, const Binding& b) {
    // 160 characters hold the fixed text plus eight ints; snprintf cuts anything longer.
    char text[160];
    snprintf(text, sizeof(text), "%s action %d status %d data %d track %d scene %d send %d active %d states",
             list, b.action, b.status, b.data, b.track, b.scene, b.send, b.active);
    std::string r = text;
    // States without a value are skipped, so an unset state and a set one give different rows.
    for (int st = 0; st < Binding::CLIP_STATES; st++) {
      int v;
      if (b.clipStateValue(st, &v))
        r += " " + std::to_string(st) + "=" + std::to_string(v);
    }
    rows.push_back(r);
  };
  for (const Binding& b : c->getInputBindings())
    row("in", b);
  // Output bindings are held through pointers, hence the dereference.
  for (auto& b : c->getOutputBindings())
    row("out", *b);
  return rows;
}

// A map written by hand: keys Vesko does not know, at the top and in bindings, and a
// binding it cannot use, all to be kept.
const char* UNKNOWN_KEYS_MAP = R"({
  "name": "odd", "author": "someone", "link": "example.org",
  "comment": "my own pad", "layout": {"rows": 4, "columns": [1, 2]},
  "inputBindings": [
    {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 0, "active": 1,
     "label": "Pad 1", "colour": [255, 0, 0]},
    {"action": "future:thing", "status": 144, "data": 1, "note": "from a later version"},
    {"action": "tempo_tap", "status": 144, "data": 60}
  ],
  "outputBindings": [
    {"action": "grid:clip_state", "status": 144, "data": 36, "track": 0, "scene": 0,
     "state": {"empty": 0, "playing": 127}, "led": "red"}
  ]})";
} // namespace

// Load, save, load gives the same bindings, texts and keys; a second save writes the very
// same file.
TEST_F(MidiTest, AMapSurvivesASaveWithEveryBindingAndWhatItDoesNotKnow)
{
  struct Case {
    const char* what;
    std::string path;
    bool learn; // learn two bindings and remove the map's first one before saving
  };
  // The source files end in -src while the maps inside are named clears, odd and learn, so each
  // save lands in its own new file. The clears map covers clear bindings with active -1 and 0, and
  // clip-state values 1 to 9 for all nine states.
  std::vector<Case> cases = {
    {"example map", VESKO_TEST_DATA "/../../data/controllers/pad.ctlr", false},
    {"clear bindings and map-only actions", writeMap("clears-src.ctlr", R"({
      "name": "clears", "author": "a", "link": "l",
      "inputBindings": [
        {"action": "grid:event", "status": 144, "data": 36, "track": 0, "scene": 1, "active": -1},
        {"action": "grid:event", "status": 128, "data": 36, "track": 0, "scene": 1, "active": 0},
        {"action": "track:send_active", "status": 144, "data": 20, "track": 2, "send": 1, "active": 0},
        {"action": "grid:special_clip_event", "status": 144, "data": 64},
        {"action": "grid:select_clip_enable", "status": 128, "data": 65, "active": 0},
        {"action": "master:volume", "status": 176, "data": 1},
        {"action": "metronome:active", "status": 144, "data": 9, "active": 0},
        {"action": "grid:overdub", "status": 144, "data": 10, "track": 1, "scene": 2},
        {"action": "grid:undo", "status": 144, "data": 11, "track": 1, "scene": 2},
        {"action": "grid:redo", "status": 144, "data": 12, "track": 1, "scene": 2},
        {"action": "grid:record_bars", "status": 144, "data": 13, "active": 4}
      ],
      "outputBindings": [
        {"action": "grid:launch_scene", "status": 144, "data": 82},
        {"action": "grid:clip_state", "status": 145, "data": 53, "track": 7, "scene": 9,
         "state": {"empty": 1, "playing": 2, "queuePlaying": 3, "stopped": 4, "queueStopped": 5,
                   "recording": 6, "queueRecording": 7, "overdubbing": 8, "queueOverdubbing": 9}},
        {"action": "track:record_arm", "status": 144, "data": 40, "track": 2},
        {"action": "track:send", "status": 176, "data": 21, "track": 0, "send": 2},
        {"action": "metronome:active", "status": 144, "data": 50}
      ]})"), false},
    {"unknown keys", writeMap("odd-src.ctlr", UNKNOWN_KEYS_MAP), false},
    {"learnt additions", writeMap("learn-src.ctlr", R"({"name": "learn", "inputBindings": [
        {"action": "tempo_tap", "status": 144, "data": 60},
        {"action": "track:volume", "status": 176, "data": 7, "track": 1}]})"), true},
  };
  DiskWriter writer;
  // Answer 2 is Overwrite, so a save over a file that is already there goes ahead.
  dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 2; };
  for (const Case& k : cases) {
    Loaded first = load(k.path);
    // Status 1 means the map was usable.
    ASSERT_EQ(first.c->status(), 1) << k.what << first.log;
    GenericMIDI* c = first.c;
    if (k.learn) {
      handOver(c);
      // The first binding's ID is taken before learning, so removeBinding drops the map's own
      // first binding; two bindings plus two learnt minus one removed leaves 3, checked below.
      const int firstID = c->getInputBindings().front().ID;
      rtcheck::ProcessScope rt; // learnt and removed while the engine holds the controller
      c->learnBindingRT(EVENT_TRACK_RECORD_ARM, 0x90, 40, 3, -1, -1, 0);
      c->learnBindingRT(EVENT_GRID_EVENT, 0x90, 41, 2, 5, -1, -1);
      c->removeBinding(firstID);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeControllerFile(writer, c, {c->getName(), c->getAuthor(), c->getLink()}), 0) << k.what;
    std::string log = testing::internal::GetCapturedStdout();
    // No binding may be written without a name for its action.
    EXPECT_FALSE(has(log, "has no prettyName")) << k.what << log;
    // The file is named after the controller, not after the source path.
    const std::string path = controllers + c->getName() + ".ctlr";
    const std::string written = readFile(path);

    Loaded back = load(path);
    ASSERT_EQ(back.c->status(), 1) << k.what << back.log;
    EXPECT_STREQ(back.c->getName(), c->getName()) << k.what;
    EXPECT_EQ(back.c->getAuthor(), c->getAuthor()) << k.what;
    EXPECT_EQ(back.c->getLink(), c->getLink()) << k.what;
    // Rows leave out IDs because reloading assigns new ones.
    EXPECT_EQ(bindingRows(back.c), bindingRows(c)) << k.what << "\n" << written;
    EXPECT_FALSE(bindingRows(c).empty()) << k.what;

    // Saving the reloaded map must reproduce the first file byte for byte.
    EXPECT_EQ(writeControllerFile(writer, back.c, {back.c->getName(), back.c->getAuthor(), back.c->getLink()}), 0)
      << k.what;
    EXPECT_EQ(readFile(path), written) << k.what << ": a second save changes nothing";
    // Only controllers that were not passed to handOver are deleted here.
    if (k.learn)
      EXPECT_EQ(back.c->getInputBindings().size(), 3u) << k.what;
    else
      delete c;
    delete back.c;
  }
  // Reset so later tests get no canned answer.
  dialog::choiceAnswerer = nullptr;

  // The unknown keys are there, untouched and in their places.
  cJSON* root = cJSON_Parse(readFile(controllers + "odd.ctlr").c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "comment")->valuestring, "my own pad");
  cJSON* layout = cJSON_GetObjectItem(root, "layout");
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(layout, "rows")->valueint, 4);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(layout, "columns")), 2);
  cJSON* inputs = cJSON_GetObjectItem(root, "inputBindings");
  // All three input bindings survive, including the unusable future:thing one, which keeps its own
  // extra key.
  ASSERT_EQ(cJSON_GetArraySize(inputs), 3);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(inputs, 0), "label")->valuestring, "Pad 1");
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetArrayItem(inputs, 0), "colour")), 3);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(inputs, 1), "action")->valuestring, "future:thing");
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(inputs, 1), "note")->valuestring,
               "from a later version");
  cJSON* outputs = cJSON_GetObjectItem(root, "outputBindings");
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(outputs, 0), "led")->valuestring, "red");
  cJSON_Delete(root);

  // A clear binding stays a clear binding, and every clip state keeps its value.
  root = cJSON_Parse(readFile(controllers + "clears.ctlr").c_str());
  ASSERT_NE(root, nullptr);
  // A clear binding's -1 is read back as -1, not turned into 0 or 1.
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "inputBindings"), 0),
                                "active")->valueint, -1);
  const cJSON* states =
    cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "outputBindings"), 1), "state");
  ASSERT_NE(states, nullptr);
  const char* keys[] = {"empty",     "playing",        "queuePlaying", "stopped",         "queueStopped",
                        "recording", "queueRecording", "overdubbing",  "queueOverdubbing"};
  // Values were written as 1 to 9 in key order, so the state at index st must hold st + 1.
  for (int st = 0; st < 9; st++) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(states, keys[st]);
    ASSERT_NE(v, nullptr) << keys[st];
    EXPECT_EQ(v->valueint, st + 1) << keys[st];
  }
  cJSON_Delete(root);
}

TEST_F(MidiTest, MapFilesThatCannotBeUsedAreRefusedWithTheirReason)
{
  struct Case {
    const char* what;
    const char* text; // null: no file at all
    int status;
    std::vector<const char*> logged;
  };
  // Status 0 means refused, leaving the default name and no ports; status 1 means loaded, perhaps
  // with warnings. The missing case writes no file, and an empty file reports the same message as
  // a missing one.
  std::vector<Case> cases = {
    {"missing", nullptr, 0, {"No controller file found at ", "Error in loading controller map!"}},
    {"empty", "", 0, {"No controller file found at "}},
    {"invalid", "{\"name\": \"x\",\n \"inputBindings\": [\n  {\"action\" \"tempo_tap\"}\n ]\n}\n", 0,
     {"Error in JSON *before*: ", "Error in JSON         : ", "Error in loading controller map!"}},
    {"truncated", "{\"name\": \"pad\", \"inputBindings\": [{\"action\": \"tempo_tap\", \"status\": 144, \"da", 0,
     {"Error in JSON *before*: "}},
    {"not an object", "[1, 2]", 0, {"is not a JSON object"}},
    {"minimal", R"({"name": "mini", "inputBindings": []})", 1,
     {"Device mini", "Has no author field", "Has no link field", "Zero input bindings present in .ctlr map.",
      "No output bindings array in .ctlr map.", "Controller loading complete.", "GenericMIDI registering ports: mini"}},
    {"wrong types", R"({"name": 5, "author": ["a"], "inputBindings": 3, "outputBindings": []})", 1,
     {"\"name\" field of the .ctlr map is not a string", "\"author\" field of the .ctlr map is not a string",
      "\"inputBindings\" field of the .ctlr map is not an array", "Zero output bindings present in .ctlr map."}},
    {"no bindings at all", R"({"name": "bare"})", 1, {"No input bindings array in .ctlr map."}},
  };
  for (const Case& c : cases) {
    // The file is named after the case, spaces included.
    std::string path = controllers + std::string(c.what) + ".ctlr";
    if (c.text)
      writeFile(path, c.text);
    Loaded l = load(path);
    EXPECT_EQ(l.c->status(), c.status) << c.what;
    for (const char* text : c.logged)
      EXPECT_TRUE(has(l.log, text)) << c.what << ": no \"" << text << "\" in\n" << l.log;
    // Every case, usable or not, ends with no bindings at all.
    EXPECT_TRUE(l.c->getInputBindings().empty()) << c.what;
    EXPECT_TRUE(l.c->getOutputBindings().empty()) << c.what;
    if (c.status == 0) {
      EXPECT_STREQ(l.c->getName(), "generic") << c.what;
      EXPECT_FALSE(l.c->midiPortsRegistered()) << c.what;
    }
    delete l.c;
  }
  // The wrongly typed name left the default, which names the ports.
  Loaded wrong = load(controllers + "wrong types.ctlr");
  EXPECT_STREQ(wrong.c->getName(), "generic");
  EXPECT_NE(fakejack::port("generic in"), nullptr);
  delete wrong.c;
}

TEST(ControllerMapTest, EachBindingIsReadOrRefusedWithAWarning)
{
  struct Case {
    const char* json;
    int action; // 0: refused
    const char* logged;
  };
  // Keys are matched in any case, but the action value must match exactly, so Track:Volume is
  // refused. Rows with an empty logged text match any log and check only the action.
  // metronome:active with active 0 is kept, but logs a note.
  std::vector<Case> cases = {
    {R"({"action": "track:volume", "status": 176, "data": 7})", EVENT_TRACK_VOLUME, ""},
    {R"({"Action": "track:volume", "STATUS": 176, "Data": 7, "Track": 2})", EVENT_TRACK_VOLUME, ""},
    {R"({"action": "Track:Volume", "status": 176, "data": 7})", 0, "Binding action not recognized: Track:Volume"},
    {R"({"status": 1, "data": 2})", 0, "Binding doesn't have action field: fix .ctlr file"},
    {R"({"action": "tempo_tap", "status": 144})", 0,
     "Binding w Action:tempo_tap doesn't have status / data field: fix .ctlr file"},
    {R"({"action": 12, "status": 1, "data": 2})", 0, "Binding action field is not a string"},
    {R"({"action": "track:record_arm", "status": 144, "data": 1, "track": "2"})", 0,
     "Binding w Action:track:record_arm has a \"track\" field that is not a number"},
    {R"([1])", 0, "Binding is not a JSON object"},
    {R"({"action": "grid:special_clip_event", "status": 144, "data": 64})", EVENT_GRID_SELECT_CLIP_EVENT, ""},
    {R"({"action": "grid:select_clip_enable", "status": 144, "data": 65})", EVENT_GRID_SELECT_CLIP_ENABLE, ""},
    {R"({"action": "grid:launch_scene", "status": 144, "data": 82, "scene": 3})", EVENT_GRID_LAUNCH_SCENE, ""},
    {R"({"action": "master:volume", "status": 176, "data": 1})", EVENT_MASTER_VOL, ""},
    {R"({"action": "metronome:active", "status": 144, "data": 9, "active": 0})", EVENT_METRONOME_ACTIVE,
     "binding metro active event, tmp->active == 0"},
    {R"({"action": "tempo_tap", "status": 144, "data": 60})", EVENT_TIME_TEMPO_TAP, ""},
    {R"({"action": "grid:overdub", "status": 144, "data": 1, "track": 0, "scene": 0})", EVENT_GRID_OVERDUB, ""},
    {R"({"action": "grid:undo", "status": 144, "data": 2, "track": 0, "scene": 0})", EVENT_GRID_UNDO, ""},
    {R"({"action": "grid:redo", "status": 144, "data": 3, "track": 0, "scene": 0})", EVENT_GRID_REDO, ""},
    {R"({"action": "grid:record_bars", "status": 144, "data": 4, "active": 8})", EVENT_GRID_RECORD_BARS, ""},
  };
  for (const Case& c : cases) {
    cJSON* json = cJSON_Parse(c.json);
    ASSERT_NE(json, nullptr) << c.json;
    testing::internal::CaptureStdout();
    // bindingFromMap returns null for a refused binding, and its warnings go to stdout.
    std::unique_ptr<Binding> b = GenericMIDI::bindingFromMap(json);
    std::string log = testing::internal::GetCapturedStdout();
    cJSON_Delete(json);
    // A refused binding counts as action 0.
    EXPECT_EQ(b ? b->action : 0, c.action) << c.json;
    EXPECT_TRUE(has(log, c.logged)) << c.json << ": no \"" << c.logged << "\" in\n" << log;
  }

  auto read = [](const char* text) {
    cJSON* json = cJSON_Parse(text);
    std::unique_ptr<Binding> b = GenericMIDI::bindingFromMap(json);
    cJSON_Delete(json);
    return b;
  };
  std::unique_ptr<Binding> plain = read(R"({"action": "track:volume", "status": 176, "data": 7})");
  EXPECT_EQ(plain->status, 0xB0);
  EXPECT_EQ(plain->data, 7);
  EXPECT_EQ(plain->track, -2) << "a map without \"track\" carries none";
  // Without those keys, scene and send are -1 and active defaults to 1.
  EXPECT_EQ(plain->scene, -1);
  EXPECT_EQ(plain->send, -1);
  EXPECT_EQ(plain->active, 1);
  std::unique_ptr<Binding> wide =
    read(R"({"action": "track:send", "status": 432, "data": 300, "track": 1, "send": 2, "active": 0})");
  // Status and data keep only their low byte: 432 gives 176 and 300 gives 44.
  EXPECT_EQ(wide->status, 432 & 0xFF);
  EXPECT_EQ(wide->data, 300 & 0xFF);
  EXPECT_EQ(wide->send, 2);
  EXPECT_EQ(wide->active, 0);
  EXPECT_EQ(read(R"({"Action": "track:volume", "STATUS": 176, "Data": 7, "Track": 2})")->track, 2);
  // Each binding read gets a new ID, with later ones higher.
  EXPECT_GT(read(R"({"action": "tempo_tap", "status": 1, "data": 1})")->ID, plain->ID) << "new IDs";

  std::unique_ptr<Binding> clip = read(R"({"action": "grid:clip_state", "status": 144, "data": 53,
    "track": 0, "scene": 0, "state": {"playing": 1, "stopped": 3, "QUEUEPLAYING": 2, "bogus": 9}})");
  // Unknown state keys such as bogus are ignored and state keys match in any case, so playing,
  // stopped and QUEUEPLAYING give three states.
  ASSERT_EQ(clip->action, EVENT_GRID_STATE);
  EXPECT_EQ(clip->clipStateCount(), 3);
  std::unique_ptr<Binding> overdub = read(R"({"action": "grid:clip_state", "status": 144, "data": 53,
    "track": 0, "scene": 0, "state": {"overdubbing": 70, "queueOverdubbing": 80}})");
  EXPECT_EQ(overdub->clipStateCount(), 2);
  // Values are ten times the state number, so each check also confirms which state the key maps
  // to.
  for (int st : {STATE_OVERDUBBING, STATE_OVERDUB_QUEUED}) {
    int value = -1;
    EXPECT_TRUE(overdub->clipStateValue(st, &value)) << st;
    EXPECT_EQ(value, st * 10);
  }
  int v = -1;
  // playing, QUEUEPLAYING and stopped land in states 1, 2 and 3 with those values; states 5 and 7
  // were never given.
  EXPECT_TRUE(clip->clipStateValue(1, &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(clip->clipStateValue(2, &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(clip->clipStateValue(3, &v));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(clip->clipStateValue(5, &v));
  EXPECT_FALSE(clip->clipStateValue(7, &v));
}

TEST_F(MidiTest, WritingOverAnExistingMapAsksFirst)
{
  DiskWriter writer;
  // Empty author and link texts.
  const MapTexts texts{"pad", "", ""};
  // Built from a name rather than a map file; this is the controller that gets saved.
  GenericMIDI c(jack->getMidiPorts(), "pad");
  const std::string path = controllers + "pad.ctlr";
  std::vector<std::string> asked;
  int answer = 0;
  const char* newName = nullptr;
  // Records each question and its buttons, and answers with whatever the current case sets.
  dialog::choiceAnswerer = [&](const char* q, const char* b0, const char* b1, const char* b2) {
    asked.push_back(std::string(q) + "|" + b0 + "|" + b1 + "|" + b2);
    return answer;
  };
  dialog::inputAnswerer = [&](const char* q, const char*) {
    asked.push_back(q);
    return newName;
  };

  // pad.ctlr is not there yet, so the write goes through without a question.
  EXPECT_EQ(writeControllerFile(writer, &c, texts), 0);
  EXPECT_TRUE(asked.empty()) << "no question for a new file";
  // Plants a file with known content so each case can tell whether it was replaced.
  writeFile(path, "old");
  // The writer itself never asks: it leaves the file and says it is there.
  EXPECT_EQ(writer.writeControllerMap("pad", "new", false), DiskWriter::MapWrite::Exists);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(readFile(path), "old");

  struct Case {
    const char* what;
    int answer;
    const char* newName;
    int result;
    const char* oldFileAfter; // null: replaced by a map
    const char* otherFile;    // a file the answer made, or null
  };
  // Answers are 0 Cancel, 1 Rename and 2 Overwrite. Cancel keeps the file and returns 0, while a
  // rename that gets no name or a path returns 2. A rename to pad2 writes pad2.ctlr and leaves
  // pad.ctlr alone, and Overwrite replaces it with a map. The overwrite row comes last, so every
  // earlier row still finds old.
  std::vector<Case> cases = {
    {"cancel", 0, nullptr, 0, "old", nullptr},
    {"rename, then cancel", 1, nullptr, 2, "old", nullptr},
    {"rename to a path", 1, "../../escape", 2, "old", nullptr},
    {"rename", 1, "pad2", 0, "old", "pad2.ctlr"},
    {"overwrite", 2, nullptr, 0, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    asked.clear();
    answer = k.answer;
    newName = k.newName;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeControllerFile(writer, &c, texts), k.result) << k.what;
    std::string log = testing::internal::GetCapturedStdout();
    // The exists question always comes first; only Rename asks a second time, for the new name.
    ASSERT_FALSE(asked.empty()) << k.what;
    EXPECT_EQ(asked[0], "Controller exists, action?|Cancel|Rename|Overwrite") << k.what;
    if (k.answer == 1) {
      ASSERT_EQ(asked.size(), 2u) << k.what;
      EXPECT_EQ(asked[1], "New name for .ctlr file:");
    }
    if (k.oldFileAfter)
      EXPECT_EQ(readFile(path), k.oldFileAfter) << k.what;
    else
      EXPECT_TRUE(has(readFile(path), "\"inputBindings\"")) << k.what;
    if (k.otherFile) {
      EXPECT_TRUE(has(readFile(controllers + k.otherFile), "\"name\":")) << k.what;
      EXPECT_TRUE(has(log, "New .ctlr filename " + controllers + k.otherFile)) << log;
    }
    if (k.answer == 1 && !k.newName) {
      EXPECT_TRUE(has(log, "No name entered for .ctlr file, canceling!")) << log;
    }
  }
  struct stat st;
  // The rename to ../../escape must have left no escape.ctlr under the home's .config directory.
  EXPECT_NE(stat((home + "/.config/escape.ctlr").c_str(), &st), 0);
  dialog::choiceAnswerer = nullptr;
  dialog::inputAnswerer = nullptr;
}

TEST_F(MidiTest, TheWriterRefusesWhatItCannotWriteAndSaysSo)
{
  DiskWriter writer;
  const MapTexts texts;
  struct Case {
    const char* what;
    Controller* c;
    const char* logged;
  };
  // This name climbs out of the controllers directory and must be refused.
  GenericMIDI escaping(jack->getMidiPorts(), "../../outside");
  GenericMIDI blocked(jack->getMidiPorts(), "blocked");
  mkdir((controllers + "blocked.ctlr").c_str(), 0775); // a directory where the file goes
  // Overwrite is chosen so the blocked case reaches the actual write and fails there.
  dialog::choiceAnswerer = [](const char*, const char*, const char*, const char*) { return 2; };
  // Every case returns 2 with its own message: a null controller, one that is not a GenericMIDI, a
  // path as a name, and a write that fails.
  std::vector<Case> cases = {
    {"null", nullptr, "writeControllerFile: no controller"},
    {"the window's controller", asEngine([] { return jack->getControllerUpdater()->getController(0); }),
     "Invalid Controller pointer: cannot write Vesko GUI as is not a GenericMIDI controller!"},
    {"a name that is a path", &escaping, "cannot be a file name"},
    {"a write that fails", &blocked, "Could not write"},
  };
  for (const Case& k : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeControllerFile(writer, k.c, texts), 2) << k.what;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(log, k.logged)) << k.what << ": " << log;
  }
  struct stat st;
  // The escaping name wrote nothing outside.
  EXPECT_NE(stat((home + "/.config/morvit/outside.ctlr").c_str(), &st), 0);
  dialog::choiceAnswerer = nullptr;
}

// The example map shipped for a generic pad: every binding is read, none refused.
TEST(ControllerMapTest, TheShippedPadExampleLoadsWhole)
{
  // Loaded without the engine, through the no-engine port list.
  Loaded l = load(VESKO_TEST_DATA "/../../data/controllers/pad.ctlr");
  ASSERT_NE(l.c->status(), 0) << l.log;
  // Neither word may appear anywhere in the load log.
  EXPECT_FALSE(has(l.log, "skipped")) << l.log;
  EXPECT_FALSE(has(l.log, "refused")) << l.log;
  // 32 pads with a press and a release each, 4 scene buttons, play/stop; a lamp for each.
  EXPECT_EQ(l.c->getInputBindings().size(), 69u);
  EXPECT_EQ(l.c->getOutputBindings().size(), 37u);
  // Play/stop is the last binding in each list.
  EXPECT_EQ(l.c->getInputBindings().back().action, EVENT_TRANSPORT);
  EXPECT_EQ(l.c->getOutputBindings().back()->action, EVENT_TRANSPORT);
  delete l.c;
}
