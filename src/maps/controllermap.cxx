/*
 * Reads a .ctlr map file into texts and bindings, and writes the map back out with the bindings as
 * they now stand. load stats and reads the file, parses it with cJSON, and for each element of the
 * input and output arrays builds a Binding through bindingFromMap while keepMapElement records
 * what that element held beyond it, or the whole element when it was refused; unknown root keys go
 * to otherMapKeys. toJson walks those records in the map's order, so what the reader could not use
 * is written back untouched; it relies on load having filled them. toText prints that tree.
 */
#include "controllermap.hxx"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <strings.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "event.hxx"
#include "logger.hxx"

// ---- The map reader (interface thread) ----

namespace
{
// Index s names clip state s both when reading and when writing, so reordering these changes what
// every map's state values mean.
const char* const CLIP_STATE_KEYS[] = {
  "empty",     "playing",        "queuePlaying", "stopped",          "queueStopped",
  "recording", "queueRecording", "overdubbing",  "queueOverdubbing",
};
static_assert(sizeof(CLIP_STATE_KEYS) / sizeof(CLIP_STATE_KEYS[0]) == Binding::CLIP_STATES,
              "a map key for every clip state");

// A string field of the map's root: copied when it is a string, ignored with a warning
// when it is anything else.
void readText(const cJSON* root, const char* key, std::string* out, const char* found,
              const char* missing)
{
  const cJSON* item = cJSON_GetObjectItem(root, key);
  if (!item) {
    VESKO_NOTE("%s", missing);
    return;
  }
  // A present but non-string field leaves *out as it was.
  if (!cJSON_IsString(item) || !item->valuestring) {
    VESKO_WARN("The \"%s\" field of the .ctlr map is not a string: ignored", key);
    return;
  }
  *out = item->valuestring;
  VESKO_NOTE(found, out->c_str());
}

// An optional number of a binding. False (with a warning) when present but not a number.
bool readNumber(const cJSON* object, const char* key, int* out, const char* action)
{
  const cJSON* item = cJSON_GetObjectItem(object, key);
  // An absent key leaves *out at whatever the caller set.
  if (!item)
    return true;
  if (!cJSON_IsNumber(item)) {
    VESKO_WARN("Binding w Action:%s has a \"%s\" field that is not a number: fix .ctlr file",
               action, key);
    return false;
  }
  *out = item->valueint;
  return true;
}

// The parser's view of where the text went wrong: the line at the error, then five more.
void logParseError(const char* at)
{
  std::string rest = at ? at : "";
  size_t pos = 0;
  for (int line = 0; line < 6; line++) {
    std::string text;
    if (pos <= rest.size()) {
      size_t nl = rest.find('\n', pos);
      text = rest.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? rest.size() + 1 : nl + 1;
    }
    VESKO_ERROR("%s %s", line == 0 ? "Error in JSON *before*: " : "Error in JSON         : ",
                text.c_str());
  }
}

// The bindings array under `key`, or null (logged) when there is none to read.
const cJSON* bindingsArray(const cJSON* root, const char* key, bool warnWhenMissing,
                           const char* missing, const char* zero)
{
  const cJSON* array = cJSON_GetObjectItem(root, key);
  // A missing input array is warned of, a missing output array only noted; every refusal returns
  // null, over which cJSON_ArrayForEach does nothing.
  if (!array) {
    if (warnWhenMissing)
      VESKO_WARN("%s", missing);
    else
      VESKO_NOTE("%s", missing);
    return nullptr;
  }
  if (!cJSON_IsArray(array)) {
    VESKO_WARN("The \"%s\" field of the .ctlr map is not an array: ignored", key);
    return nullptr;
  }
  if (cJSON_GetArraySize(array) == 0) {
    VESKO_NOTE("%s", zero);
    return nullptr;
  }
  return array;
}

// Keys matched without regard to case, as the reader finds them.
bool oneOf(const char* key, std::initializer_list<const char*> keys)
{
  // strcasecmp matches the reader's cJSON_GetObjectItem, which ignores case too, so "Action"
  // counts as known and is not kept twice.
  for (const char* k : keys)
    if (key && strcasecmp(key, k) == 0)
      return true;
  return false;
}

// The members of `object` whose keys are not among `known`, as a JSON object's text, or ""
// when there are none.
std::string otherKeys(const cJSON* object, std::initializer_list<const char*> known)
{
  cJSON* others = cJSON_CreateObject();
  // Members without a key name are skipped; the kept ones are deep copies, so the temporary object
  // can be deleted without touching the map tree.
  for (const cJSON* item = object->child; item; item = item->next)
    if (item->string && !oneOf(item->string, known))
      cJSON_AddItemToObject(others, item->string, cJSON_Duplicate(item, 1));
  std::string text;
  if (others->child) {
    char* printed = cJSON_PrintUnformatted(others);
    if (printed)
      text = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(others);
  return text;
}

// Every key bindingFromMap reads must be here: one missing would be kept as an extra and written
// twice on save, once by bindingJson and once from the extras.
const std::initializer_list<const char*> BINDING_KEYS = {"action", "status", "data", "track",
                                                         "scene",  "send",   "active", "state"};
// The root keys toJson writes itself; any other root key is kept in otherMapKeys.
const std::initializer_list<const char*> ROOT_KEYS = {"name", "author", "link", "inputBindings",
                                                      "outputBindings"};
} // namespace

int ControllerMap::load(const std::string& path)
{
  struct stat st;
  // An empty file counts as no file (1), not as invalid (2).
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }
  if (st.st_size > MAX_MAP_BYTES) {
    VESKO_ERROR("Controller map %s is too large (%lld bytes): refused", path.c_str(),
                (long long)st.st_size);
    return 2;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }
  // fread may return less than stat reported if the file shrank; the text is cut to what was read,
  // and nothing read counts as no file.
  std::string text((size_t)st.st_size, '\0');
  const size_t got = fread(&text[0], 1, text.size(), f);
  fclose(f);
  text.resize(got);
  if (got == 0) {
    VESKO_WARN("%s %s", "No controller file found at ", path.c_str());
    return 1;
  }

  // The length bounds the parser, so a truncated file cannot make it read past the text.
  const char* errorAt = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &errorAt, 0);
  if (!root) {
    logParseError(errorAt);
    return 2;
  }
  if (!cJSON_IsObject(root)) {
    VESKO_ERROR("Controller map %s is not a JSON object", path.c_str());
    cJSON_Delete(root);
    return 2;
  }

  readText(root, "name", &name, "Device %s", "Has no name field");
  readText(root, "author", &author, "Author %s", "Has no author field");
  readText(root, "link", &link, "Link %s", "Has no link field");

  struct List {
    const char* key;
    bool input;
    const char *missing, *zero;
  };
  // Every element gets a kept record, refused or not, so the kept lists hold one entry per array
  // element in the file's order.
  for (const List& list : {List{"inputBindings", true, "No input bindings array in .ctlr map.",
                                "Zero input bindings present in .ctlr map."},
                           List{"outputBindings", false, "No output bindings array in .ctlr map.",
                                "Zero output bindings present in .ctlr map."}}) {
    const cJSON* array = bindingsArray(root, list.key, list.input, list.missing, list.zero);
    const cJSON* element;
    cJSON_ArrayForEach(element, array)
    {
      std::unique_ptr<Binding> b = bindingFromMap(element);
      // Takes b.get() before the move below leaves b empty.
      keepMapElement(element, b.get(), list.input);
      if (b)
        (list.input ? mapInputs : outputBindings).push_back(std::move(b));
    }
  }
  otherMapKeys = otherKeys(root, ROOT_KEYS);

  cJSON_Delete(root);
  VESKO_NOTE("%s", "Controller loading complete.");
  return 0;
}

std::unique_ptr<Binding> ControllerMap::bindingFromMap(const cJSON* object)
{
  // Allocated before the checks; the unique_ptr frees it on every early return.
  std::unique_ptr<Binding> b(new Binding());
  if (!cJSON_IsObject(object)) {
    VESKO_WARN("%s", "Binding is not a JSON object: fix .ctlr file");
    return nullptr;
  }
  const cJSON* actionItem = cJSON_GetObjectItem(object, "action");
  if (!actionItem) {
    VESKO_WARN("%s", "Binding doesn't have action field: fix .ctlr file");
    return nullptr;
  }
  if (!cJSON_IsString(actionItem) || !actionItem->valuestring) {
    VESKO_WARN("%s", "Binding action field is not a string: fix .ctlr file");
    return nullptr;
  }
  const char* action = actionItem->valuestring;

  const cJSON* status = cJSON_GetObjectItem(object, "status");
  const cJSON* data = cJSON_GetObjectItem(object, "data");
  // status and data are required; readNumber alone would let an absent one through.
  if (!status || !data) {
    VESKO_WARN("Binding w Action:%s doesn't have status / data field: fix .ctlr file", action);
    return nullptr;
  }
  int statusValue = 0, dataValue = 0;
  if (!readNumber(object, "status", &statusValue, action) ||
      !readNumber(object, "data", &dataValue, action) ||
      !readNumber(object, "active", &b->active, action) ||
      !readNumber(object, "send", &b->send, action))
    return nullptr;
  // Only the low byte is kept: 400 (0x190) becomes 0x90, and -1 becomes 0xFF.
  b->status = (unsigned char)(statusValue & 0xFF);
  b->data = (unsigned char)(dataValue & 0xFF);

  if (strcmp(action, "grid:clip_state") == 0) {
    b->action = EVENT_GRID_STATE;
    // A missing state object sets no clip state values; a non-number value is skipped with a
    // warning while the other states are still set.
    if (const cJSON* states = cJSON_GetObjectItem(object, "state")) {
      if (!cJSON_IsObject(states)) {
        VESKO_WARN("Binding w Action:%s has a \"state\" field that is not an object: ignored",
                   action);
      } else {
        for (int s = 0; s < Binding::CLIP_STATES; s++) {
          const cJSON* v = cJSON_GetObjectItem(states, CLIP_STATE_KEYS[s]);
          if (v && cJSON_IsNumber(v))
            b->setClipStateValue(s, v->valueint);
          else if (v)
            VESKO_WARN("Clip state \"%s\" of a grid:clip_state binding is not a number: ignored",
                       CLIP_STATE_KEYS[s]);
        }
      }
    }
  } else if (strcmp(action, "grid:launch_scene") == 0) {
    b->action = EVENT_GRID_LAUNCH_SCENE;
  } else if (strcmp(action, "grid:special_clip_event") == 0) {
    b->action = EVENT_GRID_SELECT_CLIP_EVENT;
  } else if (strcmp(action, "grid:select_clip_enable") == 0) {
    b->action = EVENT_GRID_SELECT_CLIP_ENABLE;
  } else if (strcmp(action, "master:volume") == 0) {
    b->action = EVENT_MASTER_VOL;
  } else if (strcmp(action, "metronome:active") == 0) {
    b->action = EVENT_METRONOME_ACTIVE;
    VESKO_NOTE("binding metro active event, tmp->active == %i", b->active);
  } else {
    // Names not handled above go to the event table, which gives EVENT_NULL for an unknown name.
    b->action = eventTypeForName(action);
  }
  if (b->action == EVENT_NULL) {
    VESKO_WARN("Binding action not recognized: %s", action);
    return nullptr;
  }

  // track and scene are read only once the action is accepted; a non-number there still refuses
  // the whole binding.
  if (!readNumber(object, "track", &b->track, action) ||
      !readNumber(object, "scene", &b->scene, action))
    return nullptr;
  return b;
}

void ControllerMap::keepMapElement(const cJSON* element, const Binding* b, bool input)
{
  // -1 marks a refused element, whose whole text is kept; for a read one, only the keys beyond
  // BINDING_KEYS are kept.
  MapElement kept{b ? b->ID : -1, ""};
  if (!b) {
    char* printed = cJSON_PrintUnformatted(element);
    if (printed)
      kept.json = printed;
    cJSON_free(printed);
  } else if (cJSON_IsObject(element)) {
    kept.json = otherKeys(element, BINDING_KEYS);
  }
  (input ? mapInputElements : mapOutputElements).push_back(std::move(kept));
}

// ---- The map as it stands (interface thread) ----

const char* ControllerMap::actionName(int action)
{
  // The names only a map knows come first: the event table has none for them.
  switch (action) {
  // These must match the strcmp chain in bindingFromMap; a name that differs would be written on
  // save and then not recognised on the next load.
  case EVENT_GRID_STATE: return "grid:clip_state";
  case EVENT_GRID_LAUNCH_SCENE: return "grid:launch_scene";
  case EVENT_GRID_SELECT_CLIP_EVENT: return "grid:special_clip_event";
  case EVENT_GRID_SELECT_CLIP_ENABLE: return "grid:select_clip_enable";
  case EVENT_MASTER_VOL: return "master:volume";
  case EVENT_METRONOME_ACTIVE: return "metronome:active";
  default: return eventNameForType(action);
  }
}

namespace
{
// One binding as a map element, with what its element held beyond it, or null when its
// action has no name.
cJSON* bindingJson(const Binding& b, const std::string& others, bool input)
{
  const char* actionName = ControllerMap::actionName(b.action);
  // A binding whose action has no name is left out of the save.
  if (!actionName) {
    VESKO_WARN("Binding action %i has no prettyName!", b.action);
    return nullptr;
  }
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "action", actionName);
  cJSON_AddNumberToObject(o, "status", b.status);
  cJSON_AddNumberToObject(o, "data", b.data);
  // A track of -2, and a scene or send of -1, are treated as unset, so the key is left out.
  if (b.track != -2)
    cJSON_AddNumberToObject(o, "track", b.track);
  if (b.scene != -1)
    cJSON_AddNumberToObject(o, "scene", b.scene);
  if (b.send != -1)
    cJSON_AddNumberToObject(o, "send", b.send);
  // An input binding always says what it does (press, release or clear; on or off);
  // an output binding only when it is not the default.
  if (input || b.active != 1)
    cJSON_AddNumberToObject(o, "active", b.active);
  if (b.clipStateCount() > 0) {
    cJSON* states = cJSON_AddObjectToObject(o, "state");
    for (int st = 0; st < Binding::CLIP_STATES; st++) {
      int value;
      if (b.clipStateValue(st, &value))
        cJSON_AddNumberToObject(states, CLIP_STATE_KEYS[st], value);
    }
  }
  // The element's extra keys go after ours; if the kept text fails to parse, the extras are
  // dropped.
  if (!others.empty())
    if (cJSON* extra = cJSON_Parse(others.c_str())) {
      for (cJSON* item = extra->child; item; item = item->next)
        cJSON_AddItemToObject(o, item->string, cJSON_Duplicate(item, 1));
      cJSON_Delete(extra);
    }
  VESKO_DEBUG("Creating Binding: action %i == %s!", b.action, actionName);
  return o;
}

void addRaw(cJSON* array, const std::string& json)
{
  // A kept element that fails to parse is dropped from the array.
  if (cJSON* item = cJSON_Parse(json.c_str()))
    cJSON_AddItemToArray(array, item);
}
} // namespace

cJSON* ControllerMap::toJson(const std::vector<Binding>& inputs, const MapTexts& texts) const
{
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "name", texts.name.c_str());
  cJSON_AddStringToObject(root, "author", texts.author.c_str());
  cJSON_AddStringToObject(root, "link", texts.link.c_str());

  // The input list as the controller has it now: the map's bindings that are still in it,
  // in the map's order with its refused elements in their places, then every binding
  // learnt since.
  std::map<int, const Binding*> byID;
  // Bindings are found by ID, not by position, since removed bindings leave gaps.
  for (const Binding& b : inputs)
    byID[b.ID] = &b;
  cJSON* inputArray = cJSON_AddArrayToObject(root, "inputBindings");
  // A refused element goes back as it was; a read one whose ID is gone from inputs was removed and
  // is skipped; a found one is written with its extras and erased, so the loop after this one does
  // not write it again.
  for (const MapElement& e : mapInputElements) {
    if (e.bindingID < 0) {
      addRaw(inputArray, e.json);
      continue;
    }
    auto found = byID.find(e.bindingID);
    if (found == byID.end())
      continue; // removed by the user
    if (cJSON* o = bindingJson(*found->second, e.json, true))
      cJSON_AddItemToArray(inputArray, o);
    byID.erase(found);
  }
  // What is left in byID was not in the map; these bindings are written in the order of inputs.
  for (const Binding& b : inputs)
    if (byID.count(b.ID))
      if (cJSON* o = bindingJson(b, "", true))
        cJSON_AddItemToArray(inputArray, o);

  cJSON* outputArray = cJSON_AddArrayToObject(root, "outputBindings");
  size_t next = 0;
  // Output bindings are matched by position: load pushed one binding for each accepted element in
  // order, so the n-th accepted element takes outputBindings[n].
  for (const MapElement& e : mapOutputElements) {
    if (e.bindingID < 0) {
      addRaw(outputArray, e.json);
    } else if (next < outputBindings.size()) {
      if (cJSON* o = bindingJson(*outputBindings[next++], e.json, false))
        cJSON_AddItemToArray(outputArray, o);
    }
  }

  // Unknown root keys are added after the arrays, so they come last in the file.
  if (!otherMapKeys.empty())
    if (cJSON* extra = cJSON_Parse(otherMapKeys.c_str())) {
      for (cJSON* item = extra->child; item; item = item->next)
        cJSON_AddItemToObject(root, item->string, cJSON_Duplicate(item, 1));
      cJSON_Delete(extra);
    }
  return root;
}

std::string ControllerMap::toText(const std::vector<Binding>& inputs, const MapTexts& texts) const
{
  cJSON* root = toJson(inputs, texts);
  // Both the tree and the printed text are freed here; a failed print gives "".
  char* printed = cJSON_Print(root);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}
