/*
 * Locates the configuration files under the user's home directory and writes a fresh preferences
 * file holding the default of each setting. The JSON object is built with cJSON, printed, and
 * written through writeFileAtomically.
 */
#include "preferences.hxx"

#include <cerrno>
#include <cstring>

#include <cjson/cJSON.h>

#include "fileutil.hxx"
#include "logger.hxx"

// All three paths come from the home directory that fileutil reports. The controllers path ends in
// a slash, so file names can be appended to it directly.
std::string veskoConfigDir() { return fileutil::home() + "/.config/morvit/vesko"; }
std::string veskoControllersDir() { return veskoConfigDir() + "/controllers/"; }
std::string veskoPreferencesPath() { return veskoConfigDir() + "/vesko.prfs"; }

void writeDefaultPreferences()
{
  VESKO_NOTE("Writing default preferences file.");
  // Each "__COMMENT__" entry is added just before the setting it explains. cJSON_AddItemToObject
  // appends rather than replaces, so the printed file keeps every comment, in order.
  cJSON* prefs = cJSON_CreateObject();
  cJSON_AddItemToObject(prefs, "__COMMENT__", cJSON_CreateString("users home + <whatever it says here>"));
  cJSON_AddItemToObject(prefs, "saveDirectory", cJSON_CreateString("vesko"));
  cJSON_AddItemToObject(prefs, "__COMMENT__", cJSON_CreateString("0 = LINEAR, 1 = SINC_FASTEST, 2 = SINC_BEST"));
  cJSON_AddItemToObject(prefs, "resampleQuality", cJSON_CreateNumber(1));
  cJSON_AddItemToObject(prefs, "defaultControllers", cJSON_CreateArray());
  cJSON_AddItemToObject(prefs, "enablePerTrackOutput", cJSON_CreateNumber(0));
  cJSON_AddItemToObject(prefs, "__COMMENT__", cJSON_CreateString("MB for undo layers, 0 = no undo"));
  // The undo and late-press defaults come from Preferences, so a change there also reaches the
  // written file.
  cJSON_AddItemToObject(prefs, "undoMemoryMB", cJSON_CreateNumber(Preferences::DEFAULT_UNDO_MEMORY_MB));
  cJSON_AddItemToObject(prefs, "__COMMENT__",
                        cJSON_CreateString("frames added to the round trip JACK reports (Setup, Audio tab)"));
  cJSON_AddItemToObject(prefs, "latencyCorrection", cJSON_CreateNumber(0));
  cJSON_AddItemToObject(prefs, "__COMMENT__",
                        cJSON_CreateString("ms after a bar line a press still catches it, 0 = off"));
  cJSON_AddItemToObject(prefs, "latePressMs", cJSON_CreateNumber(Preferences::DEFAULT_LATE_PRESS_MS));
  cJSON_AddItemToObject(prefs, "__COMMENT__",
                        cJSON_CreateString("tempo from \"internal\", \"midi\" (clock in) or \"link\"; clockOut 0 = silent"));
  cJSON_AddItemToObject(prefs, "clockSource", cJSON_CreateString("internal"));
  cJSON_AddItemToObject(prefs, "clockOut", cJSON_CreateNumber(1));
  cJSON_AddItemToObject(prefs, "__COMMENT__",
                        cJSON_CreateString("1 = join the Link session on this network at start"));
  cJSON_AddItemToObject(prefs, "link", cJSON_CreateNumber(0));
  // cJSON_Print allocates the text. It is copied into a string and released with cJSON_free before
  // writing, and a null result leaves the text empty.
  char* printed = cJSON_Print(prefs);
  const std::string text = printed ? printed : "";
  cJSON_free(printed);
  // errno is read right after the write fails, so the warning shows its cause; the tree is deleted
  // either way.
  if (!fileutil::writeFileAtomically(veskoPreferencesPath(), text))
    VESKO_WARN("Could not write %s: %s", veskoPreferencesPath().c_str(), strerror(errno));
  cJSON_Delete(prefs);
}
