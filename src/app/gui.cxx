#include "gui.hxx"

#include "clocksource.hxx"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/x.H>

#include "artwork.hxx"
#include "audiobuffer.hxx"
#include "genericmidi.hxx"
#include "dialog.hxx"
#include "diskreader.hxx"
#include "diskworker.hxx"
#include "diskwriter.hxx"
#include "enginerequests.hxx"
#include "enginesetup.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "gaudioeditor.hxx"
#include "gmastertrack.hxx"
#include "goptions.hxx"
#include "gridstate.hxx"
#include "gtrack.hxx"
#include "jack.hxx"
#include "logger.hxx"
#include "nsm.hxx"
#include "preferences.hxx"
#include "sessionrescue.hxx"
#include "signalflag.hxx"
#include "threadcheck.hxx"
#include "captureblock.hxx"
#include "image.hxx"
#include "window.hxx"

Gui* gui = nullptr;

// The session manager opened a project: build the engine under the name it gave, read the
// session there and save into it from now on.
static int cb_nsm_open(const char* path, const char* displayName, const char* clientId,
                       char** outMessage, void* data)
{
  Gui* g = static_cast<Gui*>(data);
  VESKO_NOTE("NSM: Open, displayname: %s", displayName);
  bool reopened = jack != nullptr;
  if (!setupEngine(clientId, g->getPreferences().enablePerTrackOutput)) {
    *outMessage = strdup("Cannot reach the JACK server");
    return 1;
  }
  if (!reopened)
    g->loadSetupControllers();
  g->setSamplerate(jack->getSamplerate());
  if (reopened && g->diskBusy()) {
    *outMessage = strdup("Vesko is still loading or saving the last project; open it again once done");
    return 1;
  }
  g->engineReady();
  // Another project: what the last one held must not linger in the grid.
  g->startSessionLoad(path, reopened, true);
  g->getDiskWriter()->setSessionManaged(true);
  g->getDiskWriter()->initialize(path, displayName);
  // The manager hears "OK" once the project is in (a new, empty project included).
  return NsmClient::REPLY_LATER;
}

static int cb_nsm_save(char** outMessage, void* data)
{
  VESKO_NOTE("NSM: saving...");
  Gui* g = static_cast<Gui*>(data);
  if (!jack) {
    *outMessage = strdup("No project is open");
    return 1;
  }
  if (g->isSaving()) {
    *outMessage = strdup("A save is already under way");
    return 1;
  }
  if (g->diskBusy()) {
    // The project is still loading: it is saved once it is in (a save now would miss it).
    g->saveAfterLoad();
    return NsmClient::REPLY_LATER;
  }
  if (jack->serverGone()) {
    // No engine will answer a save any more; the clips are taken directly.
    DiskWriter* writer = g->getDiskWriter();
    int r = g->saveWithoutEngine(writer->getSessionParent(), writer->getSessionName());
    if (r != 0)
      *outMessage = strdup("The JACK server has gone away and the session could not be saved");
    return r;
  }
  g->startManagedSave();
  // The manager hears "OK" only once the files are written: it may close the session then.
  return NsmClient::REPLY_LATER;
}

// 1/30 s, as a float widened to double.
static const double DRAIN_PERIOD = (double)(1.f / 30.f);
// How long a result stays in the header before it fades.
static const double NOTICE_SECONDS = 8.0;
static const double SIGNAL_POLL_PERIOD = 0.1;
static const int DRAINS_PER_SIGNAL_POLL = 3;

static const int WINDOW_W = 1110, WINDOW_H = 700;

Gui::Gui(const char* argv0, bool withWindow)
{
  gui = this;
  worker = new DiskWorker();
  diskWriter = new DiskWriter();
  diskReader = new DiskReader();
  diskReader->serveInterface = handleGuiEvents;
  diskReader->setWorker(worker);
  rescue = new SessionRescue(diskWriter);
  diskWriter->setState(&state);
  diskReader->setState(&state);
  diskReader->onProgress = [this](int done, int total) {
    if (total == 0)
      return;
    if (done < total)
      setStatus("Loading session: " + std::to_string(done) + " of " + std::to_string(total) +
                " clips");
    else {
      notify("Session loaded: " + std::to_string(total) + " clips");
      VESKO_NOTE("Session loaded: %d clips", total);
    }
    // Redraw only: handling events here could start a second load inside this one.
    if (window && window->shown())
      Fl::flush();
  };

  Fl::add_timeout(SIGNAL_POLL_PERIOD, signalPollTimer, this);
  if (withWindow) {
    Fl::add_handler(keyboardHandler);
    buildWindow();
  }

  // Nothing configured yet: tell the newcomer how sound gets in and out.
  const bool firstStart = access(veskoPreferencesPath().c_str(), F_OK) != 0;
  if (diskReader->loadPreferences(preferences) == 0)
    VESKO_NOTE("Loaded preferences");
  else
    VESKO_WARN("No preferences loaded, using defaults.");
  if (optionsWindow)
    optionsWindow->setLatencySettings(preferences.latencyCorrection, preferences.latePressMs);
  if (optionsWindow)
    optionsWindow->setClockSettings(preferences.clockSource, preferences.clockOut);

  nsm = NsmClient::create(argv0, cb_nsm_open, cb_nsm_save, this);
  if (nsm) {
    setStatus("Waiting for the session manager to open a project...");
    // Gestures would queue toward an engine that does not exist yet.
    if (stripGroup)
      stripGroup->deactivate();
  } else if (firstStart) {
    VESKO_NOTE("First start: connect your sound card's capture ports to Vesko:master_in_left "
               "and _right, Vesko:master_left and _right to its playback ports; MIDI "
               "controllers are set up under the logo's menu (Setup).");
    setStatus("Connect capture to Vesko:master_in_*, master_* to playback; click a clip to record.");
  }
  showState();
}

void Gui::buildWindow()
{
  fl_open_display();
  window = new Tovk::Window(WINDOW_W, WINDOW_H);

  // The icon, from the XPM held in the executable.
  Fl_Pixmap iconPixmap(veskoIconXpm);
  Fl_RGB_Image iconImage(&iconPixmap, FL_BLACK);
  window->icon(&iconImage);

  window->xclass("vesko");
  window->iconlabel("vesko");
  window->label("Vesko");
  window->callback(closeCallback, this);
  window->size_range(800, 450);
  window->color(fl_rgb_color(7, 7, 7));

  Fl_Group* header = new Fl_Group(0, 0, WINDOW_W, 650);
  Fl_Box* headerSpace = new Fl_Box(130, 0, 400, 36);
  headerSpace->box(FL_NO_BOX);
  header->resizable(headerSpace);
  headerImage = new Tovk::Image(0, 0, HEADER_W, HEADER_H);
  headerImage->pixels = headerPixels;
  logo = new Tovk::Image(0, 0, LOGO_W, LOGO_H);
  logo->pixels = logoPixels;
  logo->callback(logoCallback, this);
  makerImage = new Tovk::Image(WINDOW_W - MAKER_W, 0, MAKER_W, MAKER_H);
  makerImage->pixels = makerPixels;
  makerImage->stickToRight = true;
  // One line for what the performer should know now: drawn over the header's gradient.
  status = new Fl_Box(140, 0, WINDOW_W - MAKER_W - 150, 36);
  status->box(FL_NO_BOX);
  status->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  status->labelsize(12);
  status->labelcolor(fl_rgb_color(200, 200, 200));
  header->end();

  Fl_Group* strips = new Fl_Group(0, 0, WINDOW_W, WINDOW_H);
  GTrack::resetCounter();
  for (int n = 0; n < NTRACKS; n++) {
    std::string title = "Track " + std::to_string(n + 1);
    // The window's group owns and deletes the strips; the handles only lend them.
    tracks.emplace_back(new GTrack(8 + 118 * n, 40, 110, 650, title.c_str()), [](GTrack*) {});
  }
  masterTrack = new GMasterTrack(952, 40, 150, 650, "Master");
  masterTrack->onLink = [this](bool on) { setLink(on); };
  strips->end();
  stripGroup = strips;
  window->resizable(strips);
  window->end();

  tracks[0]->getClipSelector()->setSpecial(0);
  for (const std::shared_ptr<GTrack>& t : tracks)
    wireStrip(*t);
  wireStrip(*masterTrack);

  optionsWindow = new OptionsWindow();
  wireAudioTab();
  EngineRequests::setMidiPorts([]() -> MidiPortList* { return jack ? &jack->getMidiPorts() : nullptr; });
  audioEditor = new AudioEditor();
  diskReader->beatsDialog = [this](AudioBuffer* ab) { askBeats(ab); };
}

void Gui::wireAudioTab()
{
  // A new correction or window reaches the engine at once and the next start through the
  // preferences file; only what changed is written back.
  optionsWindow->onLatencySettings = [this](int correction, int lateMs) {
    EngineRequests::latencySettings(correction, lateMs);
    std::vector<std::pair<const char*, int>> changed;
    if (correction != preferences.latencyCorrection)
      changed.push_back({"latencyCorrection", correction});
    if (lateMs != preferences.latePressMs)
      changed.push_back({"latePressMs", lateMs});
    preferences.latencyCorrection = correction;
    preferences.latePressMs = lateMs;
    optionsWindow->setMeasureStatus("Correction " + std::to_string(correction) + " frames, late presses " +
                                    (lateMs ? "caught up to " + std::to_string(lateMs) + " ms" : "off") + ".");
    if (!changed.empty())
      worker->submit([changed]() {
        for (const auto& c : changed)
          updatePreferenceNumber(c.first, c.second);
      });
  };
  optionsWindow->onMeasure = [this]() { measureLatency(); };
  // The clock's source and output take effect at once and are kept for the next start.
  optionsWindow->onClockSettings = [this](int source, bool clockOut) {
    if (source < 0 || source >= CLOCK_SOURCE_COUNT)
      return;
    EngineRequests::clockSetup(source, clockOut);
    const bool sourceChanged = source != preferences.clockSource;
    const bool outChanged = clockOut != preferences.clockOut;
    preferences.clockSource = source;
    preferences.clockOut = clockOut;
    worker->submit([source, clockOut, sourceChanged, outChanged]() {
      if (sourceChanged)
        updatePreferenceText("clockSource", ClockSourceNames[source]);
      if (outChanged)
        updatePreferenceNumber("clockOut", clockOut ? 1 : 0);
    });
  };
}

void Gui::measureLatency()
{
  if (measuring) {
    optionsWindow->setMeasureStatus("Measuring...");
    return;
  }
  // The clicks are loud and replace the metronome: the user says when the loop is made.
  if (dialog::choice("Loop headphone_out_l back to an input that reaches master_in_left; the "
                     "headphones carry only test clicks meanwhile.",
                     "Cancel", "Measure", nullptr) != 1)
    return;
  measuring = true;
  optionsWindow->setMeasureStatus("Measuring...");
  EngineRequests::measureLatency();
  Fl::add_timeout(MEASURE_PATIENCE_S, measureTimeout, this);
}

void Gui::measureTimeout(void* self)
{
  Gui* g = static_cast<Gui*>(self);
  if (!g->measuring)
    return;
  g->measuring = false;
  VESKO_WARN("%s", "The engine did not answer the round-trip measurement");
  g->optionsWindow->setMeasureStatus("The engine did not answer (is the JACK server running?)");
}

void Gui::latencyMeasured(int roundTrip, int jackFrames, int result)
{
  Fl::remove_timeout(measureTimeout, this);
  measuring = false;
  const char* why = nullptr;
  switch (result) {
  case MEASURE_OK:
    break;
  case MEASURE_NOTHING_HEARD:
    why = "No click came back: is headphone_out_l looped back to an input that reaches master_in_left?";
    break;
  case MEASURE_NOISY:
    why = "The input is too loud to hear the clicks in: silence it and measure again.";
    break;
  case MEASURE_UNSTEADY:
    why = "The clicks came back at times too far apart to trust: check the loop and measure again.";
    break;
  case MEASURE_BUSY:
    why = "A measurement is already under way.";
    break;
  default:
    why = "This engine cannot measure the round trip.";
    break;
  }
  if (why) {
    VESKO_WARN("Round trip not measured: %s", why);
    optionsWindow->setMeasureStatus(why);
    return;
  }
  // What JACK reports is already in the lead: the correction is what it does not know.
  int correction = roundTrip - jackFrames;
  if (correction > Preferences::MAX_LATENCY_CORRECTION)
    correction = Preferences::MAX_LATENCY_CORRECTION;
  if (correction < -Preferences::MAX_LATENCY_CORRECTION)
    correction = -Preferences::MAX_LATENCY_CORRECTION;
  optionsWindow->setLatencySettings(correction, preferences.latePressMs);
  if (optionsWindow->onLatencySettings)
    optionsWindow->onLatencySettings(correction, preferences.latePressMs);
  char text[200];
  const double ms = samplerate > 0 ? roundTrip * 1000.0 / samplerate : 0.0;
  snprintf(text, sizeof text, "Round trip %d frames (%.1f ms); JACK reports %d; correction set to %d.", roundTrip, ms,
           jackFrames, correction);
  VESKO_NOTE("%s", text);
  optionsWindow->setMeasureStatus(text);
}

void Gui::askBeats(AudioBuffer* ab)
{
  if (!audioEditor || !ab)
    return;
  // Closing the dialog through the window manager answers nothing: ask again.
  while (ab->getBeats() == 0 && !quitting) {
    audioEditor->show(ab, samplerate, masterTrack ? masterTrack->getBpm() : 0);
    while (audioEditor->shown() && !quitting)
      Fl::wait();
  }
  if (ab->getBeats() < 0) {
    VESKO_NOTE("Sample not loaded: its beat count was not given (Cancel)");
    setStatus("Sample not loaded: its beat count was not given; the clip is as it was.");
  }
}

Gui::~Gui()
{
  // First: what the worker still does (a save being written) ends while all else exists.
  delete worker;
  worker = nullptr;
  diskReader->setWorker(nullptr);
  delete nsm;
  delete rescue;
  delete diskReader;
  delete diskWriter;
  Fl::remove_timeout(drainTimer, this);
  Fl::remove_timeout(nsmTimer, this);
  Fl::remove_timeout(signalPollTimer, this);
  Fl::remove_timeout(afterSaveTimer, this);
  Fl::remove_timeout(measureTimeout, this);
  Fl::remove_timeout(statusFadeTimer, this);
  Fl::remove_handler(keyboardHandler);
  tracks.clear();
  masterTrack = nullptr;
  delete audioEditor;
  audioEditor = nullptr;
  delete optionsWindow;
  optionsWindow = nullptr;
  delete window; // the strips and images with it
  window = nullptr;
  gui = nullptr;
}

int Gui::run()
{
  if (window)
    window->show();
  handleGuiEvents();
  // From here the drain timer runs the signal poll too: one wake-up less, ten times a second.
  Fl::remove_timeout(signalPollTimer, this);
  Fl::add_timeout(DRAIN_PERIOD, drainTimer, this);
  if (nsm) {
    nsm->poll();
    Fl::add_timeout(DRAIN_PERIOD, nsmTimer, this);
  }
  while (!quitting)
    Fl::wait(1.0);
  return 0;
}

void Gui::engineReady()
{
  setStatus("");
  if (stripGroup)
    stripGroup->activate();
}

void Gui::setStatus(const std::string& text)
{
  Fl::remove_timeout(statusFadeTimer, this);
  statusText = text;
  if (!status)
    return;
  status->copy_label(text.c_str());
  // The label has no box of its own: repaint the gradient beneath it too.
  if (window && window->shown())
    window->damage(FL_DAMAGE_ALL, status->x(), status->y(), status->w(), status->h());
}

void Gui::notify(const std::string& text)
{
  setStatus(text);
  Fl::add_timeout(NOTICE_SECONDS, statusFadeTimer, this);
}

void Gui::statusFadeTimer(void* data) { static_cast<Gui*>(data)->setStatus(""); }

void Gui::loadSetupControllers()
{
  for (const std::string& path : preferences.controllerPaths)
    GenericMIDI::loadAndHandOver(jack->getMidiPorts(), path);
  // Off unless the preferences ask: nothing goes on the network otherwise.
  if (preferences.link)
    setLink(true);
}

void Gui::setLink(bool on)
{
  ON_INTERFACE_THREAD();
  linkSession->join(on, state.master.bpm);
  if (!on)
    state.master.linkJoined = false;
  showState();
}

void Gui::setSamplerate(int rate)
{
  samplerate = rate;
  diskWriter->setSamplerate(rate);
  diskReader->setSamplerate(rate);
}

void Gui::checkCaptureRing(double bpm, int rate)
{
  if (!jack)
    return;
  if (ringEngine != jack) {
    ringEngine = jack;
    ringFrames = jack->firstRingFrames();
    ringRate = jack->firstRingRate();
  }
  if (bpm > 0)
    ringBpm = bpm;
  if (rate <= 0 || ringBpm <= 0)
    return;
  const int64_t frames = CaptureBlock::remakeFor(ringFrames, ringRate, ringBpm, rate);
  if (frames <= 0)
    return;
  CaptureBlock* block = CaptureBlock::make(frames, rate);
  if (!block) {
    // The engine keeps the block it has: shorter than 32 bars now, or for another rate.
    VESKO_WARN("No memory for a capture ring of %lld frames: the ring keeps its old size",
               (long long)frames);
    return;
  }
  ringFrames = block->frames;
  ringRate = rate;
  EngineRequests::captureRing(block);
}

void Gui::quit()
{
  if (quitting)
    return;
  if (jack)
    jack->quit();
  // The engine's callbacks no longer run: the session object may go, and with it its
  // traffic.
  linkSession->destroy();
  if (optionsWindow)
    optionsWindow->hide();
  if (audioEditor)
    audioEditor->hide();
  if (window)
    window->hide();
  // A question left open (a dialog, a file chooser) runs a loop of its own that only ends
  // when its window goes: without this a signal would wait for someone to answer it.
  while (Fl_Window* open = Fl::first_window())
    open->hide();
  quitting = true;
}

void Gui::askQuit()
{
  if (!nsm && state.unsaved()) {
    if (askSaveFirst(Then::Quit))
      quit();
    return;
  }
  if (dialog::choice("Really Quit?", "Cancel", "Quit", nullptr) == 1)
    quit();
}

bool Gui::askSaveFirst(Then then)
{
  if (nsm || !state.unsaved())
    return true;
  // Enter saves and Escape (or closing the question) cancels: neither loses anything.
  const int answer = dialog::choice("Clips or names changed since the last save. Save them first?",
                                    "Cancel", "Save", "Discard");
  if (answer == 2) {
    VESKO_NOTE("Changes since the last save discarded");
    return true;
  }
  if (answer != 1)
    return false;
  afterSave = then;
  saveSession();
  // No name given, or the save refused: nothing goes ahead.
  if (!saving && afterSave == then && state.unsaved())
    afterSave = Then::Nothing;
  return false;
}

void Gui::doThen(Then then)
{
  switch (then) {
  case Then::Quit:
    quit();
    break;
  case Then::NewSession:
    newSession();
    break;
  case Then::LoadSession:
    loadSession();
    break;
  case Then::Nothing:
    break;
  }
}

void Gui::afterSaveTimer(void* data)
{
  Gui* self = static_cast<Gui*>(data);
  const Then then = self->afterSave;
  self->afterSave = Then::Nothing;
  self->doThen(then);
}

void Gui::closeCallback(Fl_Widget*, void* data)
{
  Gui* self = static_cast<Gui*>(data);
  // Escape closes a window in this toolkit: too easy to hit on stage, so it asks first.
  if ((Fl::event() == FL_KEYDOWN || Fl::event() == FL_SHORTCUT) && Fl::event_key() == FL_Escape)
    self->askQuit();
  else if (self->askSaveFirst(Then::Quit)) // the window manager's close
    self->quit();
}

void Gui::logoCallback(Fl_Widget*, void* data)
{
  if (Fl::event_x() <= 130)
    static_cast<Gui*>(data)->headerMenu();
}

void Gui::headerMenu()
{
  const int managed = nsm ? FL_MENU_INACTIVE : 0;
  // How many bars a capture takes, named apart from the record lengths ("Last 4 bars").
  static const int CAPTURE_LENGTHS[4] = {1, 2, 4, 8};
  std::string lengthNames[6], captureNames[4];
  std::vector<Fl_Menu_Item> menu;
  auto add = [&menu](const char* text, int flags) { menu.push_back({text, 0, nullptr, nullptr, flags, 0, 0, 0, 0}); };
  add("New Session", 0);
  add("Load Session", managed);
  add("Save Session   ", FL_MENU_DIVIDER | managed);
  // The two lengths as submenus of radio items, the ones in use marked.
  add("Record length", FL_SUBMENU);
  const ptrdiff_t firstLength = (ptrdiff_t)menu.size();
  GMasterTrack::addLengthItems(menu, lengthNames, GMasterTrack::RECORD_LENGTHS, 6, state.master.recordBars);
  add(nullptr, 0);
  add("Capture length", FL_SUBMENU);
  const ptrdiff_t firstCapture = (ptrdiff_t)menu.size();
  GMasterTrack::addLengthItems(menu, captureNames, CAPTURE_LENGTHS, 4, state.master.captureBars, "Last ");
  add(nullptr, 0);
  add("Setup", FL_MENU_DIVIDER);
  add("Reconnect", jack && jack->serverGone() ? 0 : FL_MENU_INACTIVE);
  add("Quit", 0);
  add(nullptr, 0);
  const Fl_Menu_Item* chosen = dialog::popup(menu.data(), 10, 38);
  if (!chosen || !chosen->text || !chosen->active())
    return;
  const ptrdiff_t at = chosen - menu.data();
  if (at >= firstLength && at < firstLength + 6) {
    const int bars = GMasterTrack::RECORD_LENGTHS[at - firstLength];
    EngineRequests::recordBars(bars);
    state.master.recordBars = bars; // shown at once; the engine's echo confirms it
    showState();
    return;
  }
  if (at >= firstCapture && at < firstCapture + 4) {
    const int bars = CAPTURE_LENGTHS[at - firstCapture];
    EngineRequests::captureBars(bars);
    state.master.captureBars = bars; // marked at once; the engine's echo confirms it
    return;
  }
  std::string item = chosen->text;
  if (item == "New Session") {
    if (!nsm && state.unsaved()) {
      if (askSaveFirst(Then::NewSession))
        newSession();
    } else if (dialog::choice("Start a new session?", "Cancel", "Yes", nullptr) == 1)
      newSession();
  } else if (item == "Load Session") {
    if (askSaveFirst(Then::LoadSession))
      loadSession();
  } else if (item == "Save Session   ") {
    saveSession();
  } else if (item == "Setup") {
    if (optionsWindow)
      optionsWindow->show();
  } else if (item == "Reconnect") {
    reconnect(true);
  } else if (item == "Quit") {
    askQuit();
  }
}

bool Gui::reconnect(bool byHand)
{
  if (!jack || !jack->serverGone() || quitting)
    return false;
  // A save without the engine takes the clips from a stopped engine: it ends first.
  if (saving || !jack->processStopped()) {
    if (byHand)
      setStatus(saving ? "The JACK server has gone away: wait for the save under way to end first."
                       : "The JACK server has gone away: try again in a moment.");
    return false;
  }
  if (!jack->reconnect()) {
    if (byHand) {
      VESKO_WARN("No JACK server to reconnect to yet");
      setStatus("No JACK server runs yet: start it, and Vesko reconnects by itself.");
    }
    return false;
  }
  serverGoneReported = false;
  showState(); // what the engine said last is the truth again
  rescue->rearm();
  if (rescue->asking()) {
    // The clips are the engine's again and play: nothing in memory is at risk any more,
    // so the question about saving them is taken down, unanswered. This runs from a timer
    // inside the question's own loop, which ends once its window is gone.
    dialog::dismiss();
    VESKO_NOTE("The JACK server is back: the question about saving the clips is closed");
    notify("The JACK server is back: reconnected, the clips play again from the next bar; "
           "nothing needed saving.");
    return true;
  }
  notify("Reconnected to the JACK server: the clips play again from the next bar.");
  return true;
}

void Gui::saveStarted()
{
  saving = true;
  changesAtSaveStart = state.changes;
  saveDone = 0;
  saveTotal = 0;
  for (const GuiTrackState& t : state.tracks)
    for (int s : t.clipStates)
      saveTotal += s != 0;
  setStatus("Saving session: 0 of " + std::to_string(saveTotal) + " clips");
}

void Gui::clipSaved()
{
  ON_INTERFACE_THREAD();
  saveDone++;
  setStatus("Saving session: " + std::to_string(saveDone) + " of " +
            std::to_string(std::max(saveDone, saveTotal)) + " clips");
}

void Gui::saveFinished(int result)
{
  ON_INTERFACE_THREAD();
  saving = false;
  reportDrainGap("save");
  if (result == 0) {
    notify("Session saved: " + diskWriter->getSessionName());
    currentSessionDir = diskWriter->getSessionDir();
    proposedName = diskWriter->getSessionName();
    // What changed while the clips were on their way is still unsaved.
    state.markSaved(changesAtSaveStart);
    // The gesture that asked for this save goes ahead from the loop, outside the result
    // being run now (a chooser it opens would hold back the results behind it).
    if (afterSave != Then::Nothing)
      Fl::add_timeout(0.0, afterSaveTimer, this);
  } else {
    setStatus("Session NOT saved: the previous files are unchanged (see the log)");
    if (afterSave != Then::Nothing)
      VESKO_WARN("The session was not saved: the quit, load or new session waiting for it is dropped");
    afterSave = Then::Nothing;
  }
  if (nsm)
    nsm->answerSave(result, "Session NOT saved: the previous files are unchanged");
}

int Gui::saveWithoutEngine(const std::string& parent, const std::string& name)
{
  // The writer is the worker's while it writes: let it finish first.
  worker->finishAll();
  saveStarted();
  const int r = rescue->save(parent, name);
  saveFinished(r);
  return r;
}

void Gui::startManagedSave()
{
  if (jack && jack->serverGone()) {
    // A save that waited for other disk work while the server went away: no engine will
    // answer it, and the manager must still hear back.
    saveWithoutEngine(diskWriter->getSessionParent(), diskWriter->getSessionName());
    return;
  }
  saveStarted();
  askEngineToSave();
}

uint32_t Gui::nextRequestId()
{
  if (++lastRequestId == 0) // 0 stands for none
    ++lastRequestId;
  return lastRequestId;
}

void Gui::askEngineToSave()
{
  sessionSaveId = nextRequestId();
  EngineRequests::saveSession(sessionSaveId);
}

void Gui::diskWorkDone()
{
  diskWork.clear();
  startDeferredManagedSave();
}

void Gui::saveAfterLoad() { managedSaveAfterLoad = true; }

void Gui::startDeferredManagedSave()
{
  if (managedSaveAfterLoad && !diskBusy()) {
    managedSaveAfterLoad = false;
    startManagedSave();
  }
}

bool Gui::diskBusy() const { return saving || aloneSaveId != 0 || worker->busy(); }

bool Gui::refuseWhileBusy(const std::string& what)
{
  if (!diskBusy())
    return false;
  const std::string doing = saving             ? "the session is being saved"
                            : aloneSaveId != 0 ? "a clip is being saved"
                            : !diskWork.empty() ? diskWork + " is under way"
                                                : "disk work is under way";
  VESKO_WARN("%s refused: %s", what.c_str(), doing.c_str());
  if (saving)
    notify("A save is under way: try again once it is done");
  else
    notify(what + " refused: " + doing + "; try again once it is done");
  return true;
}

namespace
{
// "gig" for ".../gig.vesko"; a managed project's directory is named as it is.
std::string sessionNameOf(const std::string& dir)
{
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/')
    d.pop_back();
  const size_t slash = d.find_last_of('/');
  std::string name = slash == std::string::npos ? d : d.substr(slash + 1);
  const std::string suffix = ".vesko";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return name;
}
} // namespace

void Gui::startSessionLoad(const std::string& dir, bool reset, bool mayBeNew)
{
  if (reset) {
    state.expectReset();
    EngineRequests::resetSession();
  }
  diskWork = "loading a session";
  auto result = std::make_shared<int>(2);
  worker->submit(
    [this, dir, result, mayBeNew]() {
      if (mayBeNew && access((dir + "/session.vesko").c_str(), F_OK) != 0 && errno == ENOENT) {
        VESKO_NOTE("New project in %s: nothing to load yet", dir.c_str());
        *result = 0;
        return;
      }
      *result = diskReader->readSession(dir);
    },
                 [this, dir, result]() {
                   diskWork.clear();
                   reportDrainGap("load");
                   // What was loaded is on disk as it is (or, after a failed load, nothing).
                   state.markSaved(state.changes);
                   if (*result != 0) {
                     VESKO_ERROR("Error loading session");
                     setStatus("Session NOT loaded from " + dir + " (see the log)");
                   } else {
                     currentSessionDir = dir;
                     proposedName = sessionNameOf(dir);
                   }
                   showState();
                   if (nsm)
                     nsm->answerOpen(0, nullptr);
                   startDeferredManagedSave();
                 });
}

void Gui::clipCopyArrived(int track, int scene, AudioBuffer* ab, std::string* savePath, uint32_t saveId)
{
  ON_INTERFACE_THREAD();
  if (savePath) {
    const std::string path = *savePath;
    delete savePath;
    if (saveId != 0 && saveId == aloneSaveId)
      aloneSaveId = 0;
    else // asked for before the server went away: the performer still wants that file
      VESKO_NOTE("The clip save asked for before the server went away is answered now");
    if (!ab) {
      VESKO_WARN("Clip %d, %d not saved to %s: it is empty, recording or saving", track, scene,
                 path.c_str());
      setStatus("Clip NOT saved: it is empty, recording or being saved");
      startDeferredManagedSave();
      return;
    }
    diskWork = "saving a clip";
    auto result = std::make_shared<int>(2);
    worker->submit(
      [this, track, scene, ab, path, result]() {
        *result = diskWriter->writeAudioBuffer(track, scene, ab, path);
      },
      [this, ab, path, result]() {
        delete ab;
        *result == 0 ? notify("Clip saved: " + path) : setStatus("Clip NOT saved: " + path + " (see the log)");
        diskWorkDone();
      });
    return;
  }
  if (!ab)
    return;
  if (!saving || saveId != sessionSaveId) {
    VESKO_WARN("Clip %d, %d: its copy for a session save given up came late; not written", track, scene);
    delete ab;
    return;
  }
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES) {
    VESKO_ERROR("Clip %d, %d is outside the grid; not saved", track, scene);
    delete ab;
    return;
  }
  // The name as shown now; the worker must not read the state, which goes on changing.
  const std::string name = state.tracks[track].clipNames[scene];
  worker->submit([this, track, scene, ab, name]() {
                   diskWriter->writeAudioBuffer(track, scene, ab, "", &name);
                 },
                 [this, ab]() {
                   delete ab;
                   clipSaved();
                 });
}

void Gui::clipLent(int track, int scene, AudioBuffer* ab, int64_t frames, int beats, uint32_t saveId)
{
  ON_INTERFACE_THREAD();
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES) {
    VESKO_ERROR("Clip %d, %d is outside the grid; not saved", track, scene);
    return; // not ours: nothing sensible to hand it back to
  }
  if (!saving || saveId != sessionSaveId) {
    VESKO_WARN("Clip %d, %d: lent for a session save given up; handed back unwritten", track, scene);
    EngineRequests::returnLentClip(track, scene, ab);
    return;
  }
  const std::string name = state.tracks[track].clipNames[scene];
  worker->submit(
    [this, track, scene, ab, name, frames, beats]() {
      diskWriter->writeAudioBuffer(track, scene, ab, "", &name, frames, beats);
    },
    [this, track, scene, ab]() {
      EngineRequests::returnLentClip(track, scene, ab);
      clipSaved();
    });
}

void Gui::sessionSaveAnswered(int clipsNotSaved, uint32_t saveId, bool refused)
{
  ON_INTERFACE_THREAD();
  if (!saving || saveId != sessionSaveId) {
    // Its save was given up when the server went away; writing it now would save a
    // session nobody asked for, and answer a session manager twice.
    VESKO_WARN("The end of a session save given up came late: ignored");
    return;
  }
  sessionSaveId = 0;
  if (refused) {
    VESKO_ERROR("The engine refused the save: another save was still under way there");
    saveFinished(2);
    return;
  }
  // Names and mixer as shown when the last clip answered.
  auto shown = std::make_shared<GuiState>(state);
  auto result = std::make_shared<int>(2);
  worker->submit(
    [this, clipsNotSaved, shown, result]() {
      // A session without some of its clips must not replace the last good one.
      if (clipsNotSaved > 0)
        diskWriter->failSave(std::to_string(clipsNotSaved) + " clips could not be saved");
      *result = diskWriter->writeSession(shown.get());
    },
    [this, result]() { saveFinished(*result); });
}

void Gui::newSession()
{
  if (refuseWhileBusy("New Session"))
    return;
  state.expectReset();
  EngineRequests::resetSession();
  for (int t = 0; t < NTRACKS; t++) {
    state.tracks[t].name = "Track " + std::to_string(t + 1);
    for (int s = 0; s < NSCENES; s++)
      state.tracks[t].clipNames[s].clear();
  }
  for (int s = 0; s < NSCENES; s++)
    state.master.sceneNames[s] = "Scene " + std::to_string(s + 1);
  state.markSaved(state.changes); // nothing in it to lose
  showState();
}

void Gui::loadSession()
{
  if (refuseWhileBusy("Load Session"))
    return;
  std::string path = dialog::chooseDirectory("Load Session", preferences.projectsDir);
  if (path.empty()) {
    fprintf(stderr, "(User hit 'Cancel')\n");
    return;
  }
  // The chooser ran the loop: disk work may have started meanwhile.
  if (refuseWhileBusy("Load Session"))
    return;
  VESKO_DEBUG("Loading session from dir %s", path.c_str());
  startSessionLoad(path, true);
}

void Gui::saveSession()
{
  if (refuseWhileBusy("Save Session"))
    return;
  // The session the performer is working on: loaded or saved last.
  std::string current = proposedName.empty() ? diskWriter->getSessionName() : proposedName;
  const char* name = dialog::input("Save session as", current.c_str());
  if (!name)
    return;
  std::string chosen = name;
  if (refuseWhileBusy("Save Session"))
    return;
  // Another session of that name would be replaced: only on purpose.
  const std::string target = preferences.projectsDir + "/" + chosen + ".vesko";
  if (target != currentSessionDir && access((target + "/session.vesko").c_str(), F_OK) == 0) {
    const std::string question = "A session named \"" + chosen + "\" exists. Overwrite it?";
    if (dialog::choice(question.c_str(), "Cancel", "Overwrite", nullptr) != 1)
      return;
  }
  if (jack && jack->serverGone()) {
    saveWithoutEngine(preferences.projectsDir, chosen);
    return;
  }
  // A name that would leave the projects directory is refused (and said so) here.
  if (diskWriter->initialize(preferences.projectsDir, chosen) != 0)
    return;
  VESKO_DEBUG("%s %s", "Saving session as ", chosen.c_str());
  saveStarted();
  askEngineToSave();
}

namespace
{
// The grid keys act by their place on the keyboard, not by the text they type: every layout
// then has the same grid under the same fingers, and no layout can turn one unshifted key
// into a clear (a French keyboard types '"' where a US one has "3"). X keycodes are physical
// positions; these are the evdev ones that every current X server, Xvfb included, uses. Rows
// from the top, left to right, where a US keyboard has "1"-"8", "q"-"i", "a"-"k", "z"-",";
// the fifth key of each row launches that row's scene ("9", "o", "l", ".").
const unsigned gridKeycodes[4][9] = {
  {10, 11, 12, 13, 14, 15, 16, 17, 18},
  {24, 25, 26, 27, 28, 29, 30, 31, 32},
  {38, 39, 40, 41, 42, 43, 44, 45, 46},
  {52, 53, 54, 55, 56, 57, 58, 59, 60},
};

// The key of the event being handled as a grid key: a press (a clear with Shift) or a scene
// launch. True when the key was one of them.
bool gridShortcut(unsigned keycode, int state)
{
  // Ctrl, Alt and the logo key make other shortcuts; Caps Lock is no Shift.
  if (state & (FL_CTRL | FL_ALT | FL_META))
    return false;
  for (int row = 0; row < 4; row++) {
    for (int col = 0; col < 9; col++) {
      if (gridKeycodes[row][col] != keycode)
        continue;
      if (col == 8)
        EngineRequests::launchScene(row);
      else if (state & FL_SHIFT)
        EngineRequests::clearClip(col, row);
      else
        EngineRequests::pressClip(col, row);
      return true;
    }
  }
  return false;
}
} // namespace

int Gui::keyboardHandler(int event)
{
  if (!gui || !gui->window)
    return 0;
  // Under a session manager nothing may reach the engine before it exists.
  if (gui->nsm && !jack)
    return 0;

  if (event == FL_SHORTCUT && fl_xevent && fl_xevent->type == KeyPress &&
      gridShortcut(fl_xevent->xkey.keycode, Fl::event_state()))
    return 1;

  // Taken only from the key press itself: a dialog closed by a key leaves that key marked
  // as held, and every later event would act again (press the clip, overdub it, ...).
  const int key = event == FL_SHORTCUT ? Fl::event_key() : 0;
  GuiState& s = gui->state;
  if (key == ' ') {
    if (Fl::event_state() & FL_SHIFT)
      EngineRequests::clearClip(s.selectedTrack, s.selectedScene);
    else
      EngineRequests::pressClip(s.selectedTrack, s.selectedScene);
    return 1;
  }
  // Large keys on every layout, away from the grid's letters and digits.
  if (key == FL_Enter || key == FL_KP_Enter) {
    EngineRequests::overdubClip(s.selectedTrack, s.selectedScene);
    return 1;
  }
  // The last bars played become the selected clip (an empty one; the engine says why not).
  if (key == FL_Insert) {
    EngineRequests::captureClip(s.selectedTrack, s.selectedScene);
    return 1;
  }
  if (key == FL_BackSpace) {
    if (Fl::event_state() & FL_SHIFT)
      EngineRequests::redoClip(s.selectedTrack, s.selectedScene);
    else
      EngineRequests::undoClip(s.selectedTrack, s.selectedScene);
    return 1;
  }
  int dt = 0, ds = 0;
  if (key == FL_Left)
    dt = -1;
  else if (key == FL_Right)
    dt = 1;
  else if (key == FL_Up)
    ds = -1;
  else if (key == FL_Down)
    ds = 1;
  else
    return 0;
  // Not clamped here: the engine clamps the selection and reports where it ended.
  EngineRequests::selectClip(s.selectedTrack + dt, s.selectedScene + ds);
  return 1;
}

void Gui::drainTimer(void* data)
{
  Gui* self = static_cast<Gui*>(data);
  // Armed first: a result may run a loop of its own (the beats dialog), and the engine's
  // requests must still be answered meanwhile.
  Fl::repeat_timeout(DRAIN_PERIOD, drainTimer, data);
  if (++self->drainTicks >= DRAINS_PER_SIGNAL_POLL) {
    self->drainTicks = 0;
    self->pollSignals();
    if (self->quitting)
      return;
  }
  // How long the engine's requests may have waited while disk work ran: said when it ends.
  const auto now = std::chrono::steady_clock::now();
  if (self->diskBusy() && self->lastDrain.time_since_epoch().count() != 0) {
    const double gap = std::chrono::duration<double, std::milli>(now - self->lastDrain).count();
    if (gap > self->longestDrainGapMs)
      self->longestDrainGapMs = gap;
  }
  self->lastDrain = now;
  self->worker->runResults();
  // Read from the session object, never told from its threads.
  const int peers = self->linkSession->peers();
  if (peers != self->state.master.linkPeers) {
    self->state.master.linkPeers = peers;
    self->showState();
  }
  handleGuiEvents();
  // A session manager's save that waited for other disk work (a sample, a clip) goes now.
  self->startDeferredManagedSave();
}

void Gui::reportDrainGap(const char* during)
{
  if (longestDrainGapMs > 0)
    VESKO_DEBUG("Longest wait between two drains during the %s: %.1f ms", during, longestDrainGapMs);
  longestDrainGapMs = 0;
}

void Gui::nsmTimer(void* data)
{
  Gui* self = static_cast<Gui*>(data);
  self->nsm->poll();
  Fl::repeat_timeout(DRAIN_PERIOD, nsmTimer, data);
}

void Gui::signalPollTimer(void* data)
{
  Gui* self = static_cast<Gui*>(data);
  if (signalFlag) {
    self->quit();
    return;
  }
  // Armed again before anything below: the rescue's question runs a loop of its own, and a
  // signal (a session manager stopping Vesko, say) must still end Vesko while it is open.
  Fl::repeat_timeout(SIGNAL_POLL_PERIOD, signalPollTimer, data);
  self->pollSignals();
}

void Gui::pollSignals()
{
  if (signalFlag) {
    quit();
    return;
  }
  watchServer();
  if (signalFlag)
    quit();
}

void Gui::watchServer()
{
  if (!jack)
    return;
  if (jack->serverGone() && !serverGoneReported) {
    serverGoneReported = true;
    VESKO_ERROR("The JACK server has gone away (%s). Audio has stopped; Vesko keeps running "
                "and nothing in memory is lost.",
                jack->serverGoneReason()[0] ? jack->serverGoneReason() : "no reason given");
    setStatus("The JACK server has gone away: audio has stopped.");
    showState();
  }
  if (serverGoneReported && (saving || aloneSaveId != 0) && jack->processStopped())
    endWaitsForStoppedEngine();
  // The question waits until the engine has stopped for good; it is asked once, and this
  // timer goes on running inside it for as long as the performer takes to answer.
  if (serverGoneReported)
    rescue->poll(preferences.projectsDir);
  // What the ports are connected to while the server runs (asked only after a change);
  // once a second, a reconnect attempt once it has gone.
  if (!jack->serverGone()) {
    jack->rememberConnections();
    jack->refreshLatency();
  }
  if (++connectionTicks >= 10) {
    connectionTicks = 0;
    if (jack->serverGone() && serverGoneReported)
      reconnect(false);
  }
}

void Gui::endWaitsForStoppedEngine()
{
  handleGuiEvents(); // an answer the engine sent before it stopped ends its wait here
  worker->finishAll();
  if (aloneSaveId != 0) {
    // The engine may finish the copy once reconnected; nothing waits for it any more (its
    // late answer, told apart by its id, still writes the file).
    aloneSaveId = 0;
    VESKO_ERROR("The clip being saved was not saved: the JACK server has gone away");
    setStatus("The JACK server has gone away: the clip being saved was NOT saved.");
  }
  if (saving) {
    // The engine will never finish it (once reconnected it drops it); the clips can still
    // be saved without it.
    saving = false;
    sessionSaveId = 0;
    VESKO_ERROR("The save under way could not finish: the JACK server has gone away");
    setStatus("The JACK server has gone away: the save under way did not finish.");
    if (nsm)
      nsm->answerSave(1, "The JACK server has gone away: the save could not finish");
  }
  startDeferredManagedSave(); // a manager's save that waited for them saves without the engine
}

std::shared_ptr<GTrack> Gui::getTrack(int n)
{
  if (n < 0 || n >= (int)tracks.size())
    return nullptr;
  return tracks[n];
}

void Gui::wireStrip(GTrack& track)
{
  const int id = track.getID();
  track.setState(id >= 0 && id < NTRACKS ? &state.tracks[id] : nullptr);
  track.onRename = [this](int t, const std::string& name) { setTrackName(t, name); };
  wireColumn(*track.getClipSelector());
}

void Gui::wireStrip(GMasterTrack& master)
{
  master.setState(&state.master);
  wireColumn(*master.getClipSelector());
}

void Gui::wireColumn(Tovk::ClipSelector& column)
{
  Tovk::ClipSelector::Actions a;
  a.renameScene = [this](int scene, const std::string& name) { setSceneName(scene, name); };
  a.renameClip = [this](int t, int scene, const std::string& name) { setClipName(t, scene, name); };
  a.loadSample = [this](int t, int scene) { selectLoadSample(t, scene); };
  a.chooseSaveFile = [this]() { return selectSaveSample(); };
  a.saveClip = [this](int t, int scene, const std::string& path) { requestSaveBuffer(t, scene, path); };
  column.setActions(a);
}

void Gui::setTrackName(int track, const std::string& name)
{
  if (track < 0 || track >= NTRACKS)
    return;
  if (state.tracks[track].name != name)
    state.changes++;
  state.tracks[track].name = name;
  showState();
}

void Gui::setClipName(int track, int scene, const std::string& name)
{
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES)
    return;
  if (state.tracks[track].clipNames[scene] != name)
    state.changes++;
  state.tracks[track].clipNames[scene] = name;
  showState();
}

void Gui::setSceneName(int scene, const std::string& name)
{
  if (scene < 0 || scene >= NSCENES)
    return;
  if (state.master.sceneNames[scene] != name)
    state.changes++;
  state.master.sceneNames[scene] = name;
  showState();
}

void Gui::selectLoadSample(int track, int scene)
{
  if (refuseWhileBusy("Loading a sample"))
    return;
  std::string path = dialog::chooseFile(dialog::FileMode::Open, "Pick a file",
                                        "Audio\t{*.aiff,*.wav,*.flac,*.ogg}",
                                        diskReader->getLastSampleDir());
  if (path.empty() || refuseWhileBusy("Loading a sample"))
    return;
  diskWork = "loading a sample";
  worker->submit([this, track, scene, path]() { diskReader->loadSample(track, scene, path); },
                 [this]() { diskWorkDone(); });
}

std::string Gui::selectSaveSample()
{
  return dialog::chooseFile(dialog::FileMode::Save, "Save filename?", nullptr,
                            diskReader->getLastSampleDir());
}

void Gui::requestSaveBuffer(int track, int scene, const std::string& path)
{
  if (track < 0 || track >= NTRACKS || scene < 0 || scene >= NSCENES)
    return;
  if (refuseWhileBusy("Saving a clip"))
    return;
  aloneSaveId = nextRequestId();
  // Ours again when the engine answers, whether it saved the clip or not.
  EngineRequests::saveClip(track, scene, new std::string(path), aloneSaveId);
}

namespace
{
// A valuator the user holds keeps what the hand sets; the engine's echo catches up.
void showValue(Fl_Valuator* v, float value)
{
  if (Fl::pushed() != v)
    v->value(value);
}

// A clip as the window shows it while no engine runs: nothing plays, records or waits for
// a bar line that cannot come. A clip with audio shows it stopped, as it will be until the
// engine runs again; the engine's own word (kept in the window's state) shows once it does.
int withoutEngine(int state, int beats)
{
  switch (state) {
  case STATE_PLAYING:
  case STATE_PLAY_QUEUED:
  case STATE_STOP_QUEUED:
  case STATE_RECORDING:
  case STATE_OVERDUBBING:
  case STATE_OVERDUB_QUEUED: return STATE_STOPPED;
  case STATE_RECORD_QUEUED: return beats > 0 ? STATE_STOPPED : STATE_EMPTY;
  default: return state;
  }
}
} // namespace

void Gui::refreshState(bool changed)
{
  if (changed || heldAtLastShow != (Fl::pushed() != nullptr))
    showState();
}

void Gui::showState()
{
  if (!window)
    return;
  const bool held = Fl::pushed() != nullptr;
  heldAtLastShow = held;
  // The server is gone: the engine's last word stays in the state, but nothing plays now.
  const bool stopped = serverGoneReported;
  for (int t = 0; t < NTRACKS && t < (int)tracks.size(); t++) {
    GTrack* g = tracks[t].get();
    const GuiTrackState& s = state.tracks[t];
    if (s.name != g->getTitle())
      g->setTitle(s.name.c_str());
    // While the pointer holds one of this strip's controls, its echoes may lag the hand.
    if (!(held && g->contains(Fl::pushed()))) {
      showValue(g->getVolume(), s.fader);
      if (g->getPan() != s.pan)
        g->setPan(s.pan);
      if (g->getSend() != s.send)
        g->setSend(s.send);
      if (g->getXSide() != s.xside)
        g->setXSide(s.xside);
      if (g->getJackSend() != s.jackSend)
        g->setJackSend(s.jackSend);
    }
    if (g->getSendActive() != s.sendActive)
      g->setSendActive(s.sendActive);
    if (g->getKeyActive() != s.keyActive)
      g->setKeyActive(s.keyActive);
    if (g->getRecordActive() != s.recordArm)
      g->setRecordActive(s.recordArm);
    if (g->getJackSendActivate() != s.jackSendActive)
      g->setJackSendActivate(s.jackSendActive);
    g->getVolume()->setAmplitude(stopped ? 0.f : s.levelLeft, stopped ? 0.f : s.levelRight);

    Tovk::RadialStatus* ring = g->getRadialStatus();
    ring->value(stopped ? 0.f : s.progress);
    const bool recording = s.recording && !stopped;
    if (ring->recording != recording) {
      ring->recording = recording;
      ring->redraw();
    }
    Tovk::ClipSelector* cs = g->getClipSelector();
    for (int sc = 0; sc < NSCENES; sc++) {
      const int shown = stopped ? withoutEngine(s.clipStates[sc], s.clipBeats[sc]) : s.clipStates[sc];
      if (cs->getState(sc) != shown)
        cs->setState(sc, shown);
      if (cs->getClipName(sc) != s.clipNames[sc])
        cs->setClipName(sc, s.clipNames[sc]);
      cs->setBeats(sc, s.clipBeats[sc]);
      cs->setLayers(sc, s.clipUndo[sc], s.clipRedo[sc]);
    }
    const int special = t == state.selectedTrack ? state.selectedScene : -1;
    if (cs->getSpecial() != special) // a redraw each time otherwise, thirty times a second
      cs->setSpecial(special);
  }

  if (!masterTrack)
    return;
  GMasterTrack* m = masterTrack;
  const GuiMasterState& s = state.master;
  if (m->getBpm() != s.bpm)
    m->setBpm(s.bpm);
  // A Link session shares the tempo unless the MIDI clock leads it.
  const int shown = s.clockShown == CLOCK_SHOWN_INTERNAL && s.linkJoined ? CLOCK_SHOWN_LINK : s.clockShown;
  if (m->getClockShown() != shown)
    m->setClockShown(shown);
  if (!(held && m->contains(Fl::pushed()))) {
    showValue(m->getVolume(), s.fader);
    showValue(m->getInputVolume(), s.inputVolume);
    if (m->getInputToSend() != s.inputToSend)
      m->setInputTo(0, s.inputToSend);
    if (m->getInputToMix() != s.inputToMix)
      m->setInputTo(1, s.inputToMix);
    if (m->getInputToXSide() != s.inputToXSide)
      m->setInputTo(2, s.inputToXSide);
    if (m->getReturnVol() != s.returnVolume)
      m->setReturnVol(s.returnVolume);
  }
  if (m->getInputToSendActive() != s.inputToSendActive)
    m->setInputToActive(0, s.inputToSendActive);
  if (m->getInputToMixActive() != s.inputToMixActive)
    m->setInputToActive(1, s.inputToMixActive);
  if (m->getInputToKeyActive() != s.inputToKeyActive)
    m->setInputToActive(3, s.inputToKeyActive);
  if (m->getMetronomeActive() != s.metronomeActive)
    m->setMetronomeActive(s.metronomeActive);
  if (m->getRecordBars() != s.recordBars)
    m->setRecordBars(s.recordBars);
  if (m->getLinkJoined() != s.linkJoined || m->getLinkPeers() != s.linkPeers)
    m->setLink(s.linkJoined, s.linkPeers);
  if (m->getRolling() != (s.rolling && !stopped))
    m->setRolling(s.rolling && !stopped);
  if (stopped) {
    m->getVolume()->setAmplitude(0.f, 0.f);
    m->getInputVolume()->setAmplitude(0.f, 0.f);
  } else {
    m->getVolume()->setAmplitude(s.levelLeft, s.levelRight);
    m->getInputVolume()->setAmplitude(s.inputLevelLeft, s.inputLevelRight);
  }
  const int beat = stopped ? -1 : s.beat;
  int lamp = beat < 0 ? -1 : 3 - beat % 4;
  if (m->litBeatLamp() != lamp)
    m->setBarBeat(s.bar, beat);
  Tovk::ClipSelector* scenes = m->getClipSelector();
  for (int sc = 0; sc < NSCENES; sc++) {
    int shown = sc == s.launchedScene && !stopped ? 1 : 0;
    if (scenes->getState(sc) != shown)
      scenes->setState(sc, shown);
    if (scenes->getClipName(sc) != s.sceneNames[sc])
      scenes->setClipName(sc, s.sceneNames[sc]);
  }
  if (optionsWindow)
    optionsWindow->setLatency(s.latency.capture, s.latency.playback, s.latency.correction,
                              s.latency.lead, samplerate);
}
