#ifndef VESKO_PREFERENCES_HXX
#define VESKO_PREFERENCES_HXX

#include <string>
#include <vector>

// What the preferences file chose, held by the interface. Interface thread only.
struct Preferences {
  // 0 linear, 1 fastest sinc, 2 best sinc.
  int resampleQuality = 1;
  // Full paths of the controller maps to load when the engine is built.
  std::vector<std::string> controllerPaths;
  // Where "Save Session" creates sessions and "Load Session" starts.
  std::string projectsDir;
  bool enablePerTrackOutput = false;
  // Memory for the clips' undo layers, in MB; 0 keeps no layers. The engine holds the
  // same default until the file says otherwise.
  static constexpr int DEFAULT_UNDO_MEMORY_MB = 1024;
  static constexpr int MAX_UNDO_MEMORY_MB = 1048576;
  int undoMemoryMB = DEFAULT_UNDO_MEMORY_MB;
  // Frames added to the round trip JACK reports, for what it cannot know (converters, an
  // interface's own buffers); may be negative.
  static constexpr int MAX_LATENCY_CORRECTION = 48000;
  int latencyCorrection = 0;
  // How long after a bar line a press still acts on that bar line; 0 turns it off. The
  // engine waits for the next bar line until it is told.
  static constexpr int DEFAULT_LATE_PRESS_MS = 100;
  static constexpr int MAX_LATE_PRESS_MS = 250;
  int latePressMs = DEFAULT_LATE_PRESS_MS;
  // Where the tempo comes from (a ClockSource: "internal", "midi" or "link" in the file),
  // and whether "clock out" sends.
  int clockSource = 0;
  bool clockOut = true;
  // Join the Link session at start ("link": 1, or "clockSource": "link"). Off by default:
  // nothing goes on the network unless asked.
  bool link = false;
};

// $HOME/.config/morvit/vesko, and the files and directories in it.
std::string veskoConfigDir();
std::string veskoControllersDir();
std::string veskoPreferencesPath();

// Writes the default preferences file, replacing any there. The configuration directory
// must exist (the disk writer makes it).
void writeDefaultPreferences();

#endif
