#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/x.H>

#include "config.hxx"
#include "denormals.hxx"
#include "diskworker.hxx"
#include "enginesetup.hxx"
#include "eventqueue.hxx"
#include "gui.hxx"
#include "logger.hxx"
#include "preferences.hxx"
#include "signalflag.hxx"

// Runs on the interface thread once the loop has started; data is the session path.
static void gui_static_loadSession_cb(void* data)
{
  std::string* path = static_cast<std::string*>(data);
  if (gui)
    gui->startSessionLoad(*path, false);
  delete path;
}

static void printHelp()
{
  printf("Usage: vesko [-v|--verbose] [SESSION.vesko ...]\n"
         "A live audio looper for JACK: record loops into a grid of 8 tracks by 10 scenes,\n"
         "launched on the next bar line.\n"
         "\n"
         "  SESSION.vesko   load that session (a directory made by \"Save Session\") at start\n"
         "  -v, --verbose   also print the details of what Vesko does, to chase a fault\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this and exit\n"
         "\n"
         "Keys: 1-8 q-i a-k z-, press the clips of scenes 1-4 (Shift clears), 9 o l . launch\n"
         "scenes 1-4, arrows select, Space presses the selected clip, Return overdubs it,\n"
         "Backspace undoes its last layer (Shift redoes), Insert captures the last bars\n"
         "played into it, Escape to quit.\n"
         "\n"
         "MIDI clock: \"clock out\" sends 24 clocks a beat with Start/Stop (preference\n"
         "clockOut 0 silences it); with clockSource \"midi\" the tempo and transport follow\n"
         "the clock at \"clock in\" (Setup, Audio tab).\n"
         "\n"
         "Preferences: %s\n"
         "Controller maps: %s\n"
         "Vesko needs a running JACK server (JACK_DEFAULT_SERVER names one).\n",
         veskoPreferencesPath().c_str(), veskoControllersDir().c_str());
}

int main(int argc, char** argv)
{
  std::vector<std::string> sessions;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-test") == 0)
      continue;
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s\n", VESKO_VERSION);
      return 0;
    }
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      printHelp();
      return 0;
    }
    if (strcmp(argv[i], "--verbose") == 0 || strcmp(argv[i], "-v") == 0) {
      setLogVerbose(true);
      continue;
    }
    sessions.push_back(argv[i]);
  }

  // Lines reach a pipe or a log file as they are written.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  VESKO_NOTE("Git: %s", VESKO_VERSION);

  // Before any thread is made, so that JACK's process thread inherits it.
  flushDenormalsToZero();
  installSignalHandlers();
  createEventQueues();

  // The toolkit would end the process with a terse line of its own: say what is missing.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = getenv("DISPLAY");
    VESKO_ERROR("Cannot open the X display \"%s\": Vesko needs a graphical session (a desktop, "
                "or Xvfb for a headless machine).", name ? name : "");
    return 1;
  }
  fl_open_display(display);

  for (const std::string& s : sessions)
    Fl::add_timeout((double)(1.f / 30.f), gui_static_loadSession_cb, new std::string(s));

  Gui* g = new Gui(argv[0]);
  // Files are read and written beside the interface thread, which keeps the window and the
  // engine's requests served meanwhile.
  g->getDiskWorker()->startThread();

  // Under a session manager the engine is built when it opens a project, under the name
  // it gives.
  if (!g->getNsm()) {
    // The engine is built after the interface, so its ports follow the preference.
    if (!setupEngine(VESKO_NAME, g->getPreferences().enablePerTrackOutput)) {
      delete g;
      return 1;
    }
    // The preferences' MIDI controllers join the engine built above.
    g->loadSetupControllers();
  }

  g->run();
  delete g;
  return 0;
}
