/*
 * Builds the master strip and wires each control to a file-local callback. A callback takes the
 * strip as its data, sends the gesture to the engine through EngineRequests and, when the strip
 * has a GuiMasterState, writes the same value there at once; the setters later redraw controls
 * from what the engine reports without sending anything. The tempo dial covers 60 to 220 BPM
 * linearly over its 0 to 1 range, and the Tap and Metro buttons share one callback told apart by
 * their labels.
 */
#include "gmastertrack.hxx"

#include "clocksource.hxx"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>

#include "dialog.hxx"
#include "enginerequests.hxx"
#include "guistate.hxx"
#include "logger.hxx"

// The range for a typed tempo and for the dial; the dial's span, the literal 160 in setBpm,
// tempoCallback and describeTempo, is MAX_BPM - MIN_BPM.
static const int MIN_BPM = 60;
static const int MAX_BPM = 220;

// Every callback is registered with the strip as its data.
static GuiMasterState* masterState(void* strip)
{
  // Null when the owner never called setState; every caller checks before writing.
  return static_cast<GMasterTrack*>(strip)->getState();
}

static float valueOf(Fl_Widget* w)
{
  return (float)static_cast<Fl_Valuator*>(w)->value();
}

// The lamp answers at once; the engine's echo only confirms it.
static bool toggle(Fl_Widget* w)
{
  Fl_Button* b = static_cast<Fl_Button*>(w);
  // A press on an unlit lamp (value 0) lights it and returns true; a lit one goes dark and returns
  // false.
  bool active = b->value() == 0;
  b->value(active);
  return active;
}

// The label names the next action: "Stop" while the transport rolls, "Play" while stopped.
static void transportCallback(Fl_Widget* w, void* data)
{
  Fl_Button* b = static_cast<Fl_Button*>(w);
  // Value 0 is the rolling look and 1 the stopped one, as setRolling and getRolling use them: a 1
  // here asks to start, and the button takes the opposite look straight after the request.
  if (b->value() == 1) {
    EngineRequests::transport(true);
    b->copy_label("Stop");
    b->value(0);
  } else {
    EngineRequests::transport(false);
    b->copy_label("Play");
    b->value(1);
  }
  // Read after the branch, so the state records the transport just requested.
  if (GuiMasterState* s = masterState(data))
    s->rolling = b->value() == 0;
}

// Offers the current tempo; a value out of range, or no number at all, is refused with the
// reason and asked for again, until it fits or the box is cancelled.
static void askTempo(int current)
{
  char range[64];
  snprintf(range, sizeof range, "Tempo in BPM, from %d to %d:", MIN_BPM, MAX_BPM);
  std::string prompt = range;
  std::string offered = std::to_string(current);
  for (;;) {
    const char* answer = dialog::input(prompt.c_str(), offered.c_str());
    if (!answer)
      return;
    char* end = nullptr;
    // Only a missing number is refused: digits followed by other text, such as "120x", count as
    // 120.
    const long bpm = strtol(answer, &end, 10);
    if (end != answer && bpm >= MIN_BPM && bpm <= MAX_BPM) {
      EngineRequests::tempo((float)bpm);
      return;
    }
    // The refused text comes back as the offer, cut to 24 characters. Example: "300" gives the
    // prompt "300 BPM is out of range. Tempo in BPM, from 60 to 220:" with 300 offered.
    offered = std::string(answer).substr(0, 24);
    prompt = (end == answer ? "\"" + offered + "\" is not a number. " : offered + " BPM is out of range. ") + range;
  }
}

static void metronomeMenu()
{
  static const Fl_Menu_Item menu[] = {{"Vol 100%", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
                                       {"Vol  75%", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
                                       {"Vol  50%", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
                                       {"Vol  25%", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
                                       {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};
  // Opens where the right click was; choosing nothing sends nothing.
  const Fl_Menu_Item* chosen = dialog::popup(menu, Fl::event_x(), Fl::event_y());
  if (!chosen || !chosen->text)
    return;
  // The fallback is the 25% item's volume; the strcmp tests must match the item texts exactly,
  // double spaces included.
  float vol = 0.25f;
  if (strcmp(chosen->text, "Vol 100%") == 0)
    vol = 1.0f;
  else if (strcmp(chosen->text, "Vol  75%") == 0)
    vol = 0.75f;
  else if (strcmp(chosen->text, "Vol  50%") == 0)
    vol = 0.5f;
  VESKO_DEBUG("metro vol = %f", vol);
  EngineRequests::metronomeVolume(vol);
}

// Shared by "Tap" (fires on release) and "Metro" (fires on press); the right button opens
// their second function.
static void buttonCallback(Fl_Widget* w, void* data)
{
  // The label picks the action, so renaming either button in the constructor stops it working
  // here.
  const char* label = w->label() ? w->label() : "";
  bool right = Fl::event_button() == FL_RIGHT_MOUSE;
  if (strcmp(label, "Tap") == 0) {
    if (right) {
      // The prompt offers the strip's last reported tempo.
      askTempo(static_cast<GMasterTrack*>(data)->getBpm());
    } else {
      EngineRequests::tapTempo();
    }
  } else if (strcmp(label, "Metro") == 0) {
    if (right) {
      metronomeMenu();
    } else {
      bool active = toggle(w);
      EngineRequests::metronomeActive(active);
      if (GuiMasterState* s = masterState(data))
        s->metronomeActive = active;
    }
  } else {
    VESKO_WARN("Error: unknown command string");
  }
}

const int GMasterTrack::RECORD_LENGTHS[6] = {0, 1, 2, 4, 8, 16};

std::string GMasterTrack::lengthName(int bars)
{
  if (bars == 0)
    return "Free";
  // Example: 1 gives "1 bar", 8 gives "8 bars"; any nonzero count is named, not only those in
  // RECORD_LENGTHS.
  return std::to_string(bars) + (bars == 1 ? " bar" : " bars");
}

void GMasterTrack::addLengthItems(std::vector<Fl_Menu_Item>& items, std::string* names, const int* bars, int n,
                                  int current, const char* prefix)
{
  for (int i = 0; i < n; i++) {
    names[i] = prefix + lengthName(bars[i]);
    // FL_MENU_VALUE ticks the current length; no item is ticked when current matches no entry.
    items.push_back({names[i].c_str(), 0, nullptr, nullptr, FL_MENU_RADIO | (bars[i] == current ? FL_MENU_VALUE : 0),
                     0, 0, 0, 0});
  }
}

// A click steps to the next length, a right click offers all six. The button shows what
// the engine echoes; the window's state takes the choice at once.
static void lengthCallback(Fl_Widget*, void* data)
{
  GMasterTrack* strip = static_cast<GMasterTrack*>(data);
  const int now = strip->getRecordBars();
  int bars = 0;
  if (Fl::event_button() == FL_RIGHT_MOUSE) {
    std::string names[6];
    std::vector<Fl_Menu_Item> menu;
    GMasterTrack::addLengthItems(menu, names, GMasterTrack::RECORD_LENGTHS, 6, now);
    menu.push_back({}); // the end
    const Fl_Menu_Item* chosen = dialog::popup(menu.data(), Fl::event_x(), Fl::event_y());
    // Items are in RECORD_LENGTHS order, so an item's offset from the array start is its index;
    // anything outside the six is dropped.
    if (!chosen || chosen < menu.data() || chosen >= menu.data() + 6)
      return;
    bars = GMasterTrack::RECORD_LENGTHS[chosen - menu.data()];
  } else {
    int i = 0;
    // Finds the current length's place and takes the next, wrapping from 16 bars back to Free.
    // Example: 2 bars steps to 4 bars.
    while (i < 6 && GMasterTrack::RECORD_LENGTHS[i] != now)
      i++;
    bars = GMasterTrack::RECORD_LENGTHS[(i + 1) % 6]; // an unknown length steps to free
  }
  // Sent, shown on the button and stored at once, without waiting for the engine.
  EngineRequests::recordBars(bars);
  strip->setRecordBars(bars);
  if (GuiMasterState* s = strip->getState())
    s->recordBars = bars;
}

// The tempo the dial sends: whole BPM, as tempoCallback cuts it.
static void describeTempo(double v, char* out, int size)
{
  // A value set from a whole tempo may fall a hair under it.
  snprintf(out, size, "%d BPM", (int)(v * 160.0 + 60.0 + 1e-6));
}

static void tempoCallback(Fl_Widget* w, void* data)
{
  // Truncates to a whole BPM: 0.5 gives 140, 0.375 gives 120. The dial's label changes only
  // through setBpm.
  int bpm = (int)(valueOf(w) * 160.f + 60.f);
  EngineRequests::tempo((float)bpm);
  if (GuiMasterState* s = masterState(data))
    s->bpm = bpm;
}

static void returnCallback(Fl_Widget* w, void* data)
{
  // Each level callback below follows one pattern: the value goes to the engine, then into the
  // window's state when one is set.
  float v = valueOf(w);
  EngineRequests::masterReturn(v);
  if (GuiMasterState* s = masterState(data))
    s->returnVolume = v;
}

static void inputVolCallback(Fl_Widget* w, void* data)
{
  float v = valueOf(w);
  EngineRequests::inputVolume(v);
  if (GuiMasterState* s = masterState(data))
    s->inputVolume = v;
}

static void masterVolCallback(Fl_Widget* w, void* data)
{
  float v = valueOf(w);
  EngineRequests::masterVolume(v);
  if (GuiMasterState* s = masterState(data))
    s->fader = v;
}

// Input routing: 0 the send, 1 the mix, 2 the side-chain crossfade (level only), 3 the
// side-chain key (switch only).
static void inputToSendCallback(Fl_Widget* w, void* data)
{
  float v = valueOf(w);
  EngineRequests::inputToSend(v);
  if (GuiMasterState* s = masterState(data))
    s->inputToSend = v;
}

static void inputToMixCallback(Fl_Widget* w, void* data)
{
  float v = valueOf(w);
  EngineRequests::inputToMix(v);
  if (GuiMasterState* s = masterState(data))
    s->inputToMix = v;
}

static void inputToXSideCallback(Fl_Widget* w, void* data)
{
  float v = valueOf(w);
  EngineRequests::inputToCrossfade(v);
  if (GuiMasterState* s = masterState(data))
    s->inputToXSide = v;
}

static void inputToSendActiveCallback(Fl_Widget* w, void* data)
{
  // The switch callbacks send the lamp's new state from toggle before any reply from the engine.
  bool active = toggle(w);
  EngineRequests::inputToSendActive(active);
  if (GuiMasterState* s = masterState(data))
    s->inputToSendActive = active;
}

static void inputToMixActiveCallback(Fl_Widget* w, void* data)
{
  bool active = toggle(w);
  EngineRequests::inputToMixActive(active);
  if (GuiMasterState* s = masterState(data))
    s->inputToMixActive = active;
}

static void inputToKeyActiveCallback(Fl_Widget* w, void* data)
{
  bool active = toggle(w);
  EngineRequests::inputToKeyActive(active);
  if (GuiMasterState* s = masterState(data))
    s->inputToKeyActive = active;
}

// The lamp answers at once; the engine's answer confirms it.
static void linkCallback(Fl_Widget* w, void* data)
{
  GMasterTrack* strip = static_cast<GMasterTrack*>(data);
  const bool on = toggle(w);
  // With no onLink set, a press only flips the lamp; no state is written here.
  if (strip->onLink)
    strip->onLink(on);
}

// The transport column sits at c = w/2 - 18; the input section's places follow the width.
GMasterTrack::GMasterTrack(int x, int y, int w, int h, const char* n)
  : Fl_Group(x, y, w, h), name(n ? n : ""), bg(x, y, w, h, name.c_str()),
    clipSel(x + 5, y + 128, 140, 294, "", true), upperBox(x + 5, y + 26, 140, 100),
    lowerBox(x + 5, y + 422, 140, 232), transport(x + w / 2 - 18, y + 436, 44, 28, "Stop"),
    tapButton(x + w / 2 - 18, y + 469, 44, 28, "Tap"),
    metronomeButton(x + w / 2 - 18, y + 502, 44, 28, "Metro"),
    // Inside the lower panel; the return dial sits above it, its name beneath it, so that
    // neither covers the other.
    tempoDial(x + w / 2 - 18, y + 601, 45, 38, "BPM"),
    // Under the tempo dial, across the strip's lower panel.
    clockLabel(x + 5, y + 639, 100, 13),
    returnDial(x + w / 2 - 18, y + 543, 45, 38, "Return"),
    inputVolume(x + 9, y + 30, 132, 30),
    inputToSendActive(x + w * 2 / 10 - 20, y + 96, 40, 26, "Snd"),
    inputToSend(x + w * 2 / 10 - 15, y + 64, 30, 30),
    inputToKeyActive(x + w / 2 - 20, y + 96, 40, 26, "Key"),
    inputToXSide(x + w / 2 - 15, y + 64, 30, 30),
    inputToMixActive(x + w * 8 / 10 - 20, y + 96, 40, 26, "Mix"),
    inputToMix(x + w * 8 / 10 - 15, y + 64, 30, 30), masterVol(x + 106, y + 425, 36, 216),
    // Right of the strip's name, inside the title band and above its line.
    lengthButton(x + w - 66, y + 2, 62, 17, "Free"), linkButton(x + w - 103, y + 2, 26, 17, "Link"),
    peersBox(x + w - 77, y + 2, 11, 17)
{
  // Fl_Group's constructor leaves this group open, so each member widget joins it in declaration
  // order; name is declared before bg, so bg's label points at text already built. The scene cells
  // are named Scene 1 upward.
  for (int i = 0; i < NSCENES; i++)
    clipSel.setClipName(i, "Scene " + std::to_string(i + 1));

  // Value 0 with the label "Stop" is the rolling look, the same as setRolling(true).
  transport.value(0);
  transport.callback(transportCallback, this);
  transport.tooltip("Transport: starts and stops every loop and the clock");
  tapButton.callback(buttonCallback, this);
  tapButton.tooltip("Tap tempo: tap the beat four times (right click: type the tempo)");
  metronomeButton.colour = {1.0f, 0.48f, 0.0f};
  metronomeButton.callback(buttonCallback, this);
  metronomeButton.tooltip("Metronome (right click: its volume)");

  tempoDial.align(FL_ALIGN_CENTER);
  tempoDial.callback(tempoCallback, this);
  tempoDial.tip("Tempo", describeTempo);
  clockLabel.box(FL_NO_BOX);
  clockLabel.labelsize(9);
  clockLabel.labelcolor(fl_rgb_color(200, 200, 200));
  clockLabel.align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  clockLabel.tooltip("Where the tempo comes from (Setup, Audio tab)");
  // Gives the label its first text before the engine reports a clock source.
  setClockShown(CLOCK_SHOWN_INTERNAL);
  returnDial.align(FL_ALIGN_BOTTOM);
  returnDial.value(1.0);
  returnDial.callback(returnCallback, this);
  returnDial.tip("Return level");

  inputVolume.value(0.5);
  inputVolume.setOrientationHorizontal();
  inputVolume.callback(inputVolCallback, this);
  inputVolume.tip("Input level");

  inputToSendActive.colour = {0, 1, 0};
  inputToSendActive.callback(inputToSendActiveCallback, this);
  inputToSendActive.tooltip("Input to send");
  inputToSend.value(0);
  inputToSend.callback(inputToSendCallback, this);
  inputToSend.tip("Input to send level");
  inputToKeyActive.colour = {0, 0.6f, 1};
  inputToKeyActive.callback(inputToKeyActiveCallback, this);
  inputToKeyActive.tooltip("Input to side-chain key");
  inputToXSide.value(0);
  inputToXSide.callback(inputToXSideCallback, this);
  inputToXSide.tip("Input to side-chain crossfade");
  inputToMixActive.colour = {1.0f, 0.48f, 0.0f};
  inputToMixActive.callback(inputToMixActiveCallback, this);
  inputToMixActive.tooltip("Input to mix");
  inputToMix.value(0);
  inputToMix.callback(inputToMixCallback, this);
  inputToMix.tip("Input to mix level");

  masterVol.value(0.78);
  masterVol.setAmplitude(0, 0);
  masterVol.callback(masterVolCallback, this);
  masterVol.tip("Master volume");

  lengthButton.colour = {1.0f, 0.2f, 0.2f};
  lengthButton.callback(lengthCallback, this);
  lengthButton.tooltip("Record length: a take ends by itself after this many bars (right click: choose)");

  linkButton.colour = {0.2f, 0.8f, 1.0f};
  linkButton.labelsize(10);
  linkButton.callback(linkCallback, this);
  linkButton.tooltip("Link: share tempo, bars and start/stop with other programs and machines on "
                     "this network (nothing is sent while it is dark)");
  peersBox.labelsize(10);
  peersBox.labelcolor(FL_WHITE);
  peersBox.tooltip("Other peers in the Link session");

  // Top to bottom: the light climbs from green to red through a bar.
  const Tovk::Colour beatColours[4] = {{1, 0, 0}, {1.0f, 0.48f, 0.0f}, {1, 1, 0}, {0, 1, 0}};
  // Lamp 0 is the top one, 54 pixels apart; setBarBeat lights lamp 3 - beat % 4, so a bar's first
  // beat lights the bottom, green lamp.
  static const char* const beatNames[4] = {"Beat 4", "Beat 3", "Beat 2", "Beat 1"};
  for (int i = 0; i < 4; i++) {
    beatLamps[i] = new Tovk::LightButton(x + 10, y + 437 + 54 * i, 40, 42, "");
    beatLamps[i]->colour = beatColours[i];
    beatLamps[i]->tooltip(beatNames[i]);
  }

  // The engine reports its tempo while starting; until then the dial shows the default.
  setBpm(bpm);
  // Closes the group so later widgets go to its parent instead.
  end();
}

GMasterTrack::~GMasterTrack() = default;

void GMasterTrack::setBpm(int b)
{
  bpm = b;
  // The inverse of tempoCallback's mapping, clamped to the dial's range, while the label keeps the
  // unclamped number. Example: 120 gives 0.375; 230 gives 1 with "230" shown.
  double v = (b - MIN_BPM) / 160.0;
  tempoDial.value(v < 0 ? 0 : (v > 1 ? 1 : v));
  char text[16];
  snprintf(text, sizeof text, "%d", b);
  tempoDial.copy_label(text);
  tempoDial.redraw();
}

void GMasterTrack::setClockShown(int shown)
{
  // Values outside the ClockShown range are ignored and leave the label as it was.
  if (shown < 0 || shown >= CLOCK_SHOWN_COUNT)
    return;
  clockShown = shown;
  clockLabel.label(ClockShownNames[shown]);
  // Lost is a warning: it stands out.
  clockLabel.labelcolor(shown == CLOCK_SHOWN_MIDI_LOST ? fl_rgb_color(255, 120, 40) : fl_rgb_color(200, 200, 200));
  // The label has no box to paint its background, so the parent repaints the area to clear the old
  // text first.
  if (parent())
    parent()->damage(FL_DAMAGE_ALL, clockLabel.x(), clockLabel.y(), clockLabel.w(), clockLabel.h());
  clockLabel.redraw();
}

void GMasterTrack::setTapTempo(bool pressed)
{
  tapButton.mouseClicked = pressed;
  tapButton.redraw();
}

void GMasterTrack::setBarBeat(int bar, int beat)
{
  // -1: no beat reported yet.
  int r = beat % 4;
  // C++'s % keeps a negative beat's sign, so 4 is added: beat -1 also gives r 3 but is kept dark
  // by the test below. Example: beat 5 gives r 1 and lights lamp 2, "Beat 2".
  if (r < 0)
    r += 4;
  for (int i = 0; i < 4; i++)
    beatLamps[i]->value(beat != -1 && i == 3 - r);
}

int GMasterTrack::litBeatLamp() const
{
  // setBarBeat lights at most one lamp, so the first lit one is the only one.
  for (int i = 0; i < 4; i++)
    if (beatLamps[i]->value())
      return i;
  return -1;
}

void GMasterTrack::setInputVol(float v) { inputVolume.value(v); }

void GMasterTrack::setInputTo(int dest, float v)
{
  // dest 3, the side-chain key, has no level and falls to default; setInputToActive likewise
  // ignores 2, the crossfade.
  switch (dest) {
  case 0:
    inputToSend.value(v);
    break;
  case 1:
    inputToMix.value(v);
    break;
  case 2:
    inputToXSide.value(v);
    break;
  default:
    break;
  }
}

void GMasterTrack::setInputToActive(int dest, bool active)
{
  switch (dest) {
  case 0:
    inputToSendActive.value(active);
    break;
  case 1:
    inputToMixActive.value(active);
    break;
  case 3:
    inputToKeyActive.value(active);
    break;
  default:
    break;
  }
}

void GMasterTrack::setMetronomeActive(bool active) { metronomeButton.value(active); }

void GMasterTrack::setLink(bool joined, int peers)
{
  linkButton.value(joined);
  // The count is kept only while joined, so getLinkPeers returns 0 otherwise.
  linkPeers = joined ? peers : 0;
  // Nothing beside a dark lamp: there is no session to count.
  peersBox.copy_label(joined ? std::to_string(linkPeers).c_str() : "");
  linkButton.redraw();
  peersBox.redraw();
}

void GMasterTrack::setRolling(bool rolling)
{
  transport.copy_label(rolling ? "Stop" : "Play");
  // Value 0 is the rolling look, as transportCallback and getRolling read it.
  transport.value(rolling ? 0 : 1);
}

bool GMasterTrack::getRolling() const { return transport.value() == 0; }
bool GMasterTrack::getMetronomeActive() const { return metronomeButton.value() != 0; }

void GMasterTrack::setReturnVol(float v)
{
  VESKO_DEBUG(" gmtrck, returnVol %f", v);
  returnDial.value(v);
}

float GMasterTrack::getReturnVol() const { return (float)returnDial.value(); }

void GMasterTrack::setRecordBars(int bars)
{
  // Shown as given, even a length that is not in RECORD_LENGTHS.
  recordBars = bars;
  lengthButton.copy_label(lengthName(bars).c_str());
  lengthButton.redraw();
}

float GMasterTrack::getInputToSend() const { return (float)inputToSend.value(); }
float GMasterTrack::getInputToXSide() const { return (float)inputToXSide.value(); }
float GMasterTrack::getInputToMix() const { return (float)inputToMix.value(); }
bool GMasterTrack::getInputToSendActive() const { return inputToSendActive.value() != 0; }
bool GMasterTrack::getInputToKeyActive() const { return inputToKeyActive.value() != 0; }
bool GMasterTrack::getInputToMixActive() const { return inputToMixActive.value() != 0; }
