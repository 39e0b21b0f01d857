/*
 * Builds and runs the setup window with FLTK. It has an Audio tab, one tab page per MIDI
 * controller and a last tab that makes or loads controllers. The Audio tab's fields and clock row
 * report changes through the window's std::function members. Each controller page is a
 * ControllerUI owned by OptionsWindow's pages list; its group sits in the shared Fl_Tabs, inserted
 * before the add tab, and its bindings show as rows in a scrolling pack. Button callbacks carry
 * their page or window as data and turn into EngineRequests calls, while what the engine sends
 * back arrives through addPage, addBinding and the setters. Free functions list the .ctlr maps the
 * Load menu offers and open a map's link with xdg-open, reaping that child from a timer.
 */
#include "goptions.hxx"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Tabs.H>

#include "binding.hxx"
#include "clocksource.hxx"
#include "controllermap.hxx"
#include "dialog.hxx"
#include "enginerequests.hxx"
#include "gmastertrack.hxx"
#include "logger.hxx"
#include "preferences.hxx"
#include "button.hxx"
#include "lightbutton.hxx"

// Handed to posix_spawnp so the browser starter inherits this process's environment.
extern char** environ;

namespace
{
const int WINDOW_SIZE = 400;
const int TAB_HEIGHT = 25;
const int ROW_HEIGHT = 25;
// The height per binding that layoutList gives the list: three bindings make the pack 3 * 36 = 108
// pixels tall.
const int ROW_STEP = 36;

// The window is dark like the main window, so the toolkit's light labels read on it.
const Fl_Color BACKGROUND = fl_rgb_color(28, 28, 28);
const Fl_Color PAGE = fl_rgb_color(40, 40, 40);
const Fl_Color LABEL = fl_rgb_color(230, 230, 230);
// Tabs: the one in front is lit like its page, the others recede.
const Fl_Color TAB_FRONT = fl_rgb_color(255, 255, 255);
const Fl_Color TAB_FRONT_FILL = fl_rgb_color(72, 72, 72);
const Fl_Color TAB_BACK = fl_rgb_color(140, 140, 140);
const Fl_Color TAB_BACK_FILL = fl_rgb_color(22, 22, 22);
// The last entry of the Load menu; it matches no map, so choosing it leaves the path empty and the
// file chooser opens.
const char* const OTHER_FILE = "Other file...";

// Every tab page gets a flat fill in the page colour, with the dimmer back-tab colours for its
// tab; the Fl_Tabs itself holds the front-tab colours set in the window's constructor.
void styleGroup(Fl_Group* g)
{
  g->box(FL_FLAT_BOX);
  g->color(PAGE);
  g->selection_color(TAB_BACK_FILL);
  g->labelcolor(TAB_BACK);
  g->labelsize(12);
}

// Label only: no box is drawn, so whatever the parent painted shows beneath the text.
void styleBox(Fl_Box* b)
{
  b->box(FL_NO_BOX);
  b->labelcolor(LABEL);
  b->labelsize(12);
}

// Callbacks, each with its page or window as data.
void authorCb(Fl_Widget*, void* p) { static_cast<ControllerUI*>(p)->askAuthor(); }
void linkCb(Fl_Widget*, void* p) { static_cast<ControllerUI*>(p)->openLink(); }
void bindEnableCb(Fl_Widget*, void* p) { static_cast<ControllerUI*>(p)->toggleBindEnable(); }
void saveCb(Fl_Widget*, void* p) { static_cast<ControllerUI*>(p)->save(); }
void removeCb(Fl_Widget*, void* p)
{
  ControllerUI* page = static_cast<ControllerUI*>(p);
  const std::string question = "Remove the controller \"" + page->name +
                               "\" and its ports? Bindings not saved with Save are lost.";
  // Only an answer of 1, paired with the "Remove" label passed second, removes the page; any other
  // answer leaves it as it is.
  if (dialog::choice(question.c_str(), "Cancel", "Remove", nullptr) == 1)
    page->remove();
}
void deleteRowCb(Fl_Widget* w, void* p)
{
  // The row the button sits in carries the binding's ID as its argument.
  ControllerUI* page = static_cast<ControllerUI*>(p);
  // A button outside a row has no binding ID to read, so nothing is asked.
  if (!w->parent())
    return;
  // The ID comes back from the row's argument, stored in addBinding.
  const int id = (int)w->parent()->argument();
  const std::string question = "Delete the binding \"" + page->rowText(id) + "\"?";
  if (dialog::choice(question.c_str(), "Cancel", "Delete", nullptr) == 1)
    page->deleteBinding(id);
}
void latencyFieldCb(Fl_Widget*, void* o) { static_cast<OptionsWindow*>(o)->applyLatencyFields(); }
// Both clock widgets share this callback, so every change reports the whole pair: the choice's
// index, in the order of the items added in buildAudioTab, and the check box's state.
void clockCb(Fl_Widget*, void* o)
{
  OptionsWindow* w = static_cast<OptionsWindow*>(o);
  if (w->onClockSettings)
    w->onClockSettings(w->getClockChoice()->value(), w->getClockOutButton()->value() != 0);
}

void measureCb(Fl_Widget*, void* o)
{
  OptionsWindow* options = static_cast<OptionsWindow*>(o);
  // Nothing happens until the owner sets onMeasure.
  if (options->onMeasure)
    options->onMeasure();
}
void newCb(Fl_Widget*, void* o) { static_cast<OptionsWindow*>(o)->newGenericMidi(); }
void loadCb(Fl_Widget*, void* o) { static_cast<OptionsWindow*>(o)->selectLoadController(); }

// The browser outlives nothing of ours, but its starter must be waited for.
void reapChild(void* data)
{
  pid_t pid = (pid_t)(intptr_t)data;
  // Polls without blocking: waitpid gives 0 while the child still runs, so the timer is armed
  // again for half a second; once it returns the pid, or -1, polling stops.
  pid_t r = waitpid(pid, nullptr, WNOHANG);
  if (r == 0)
    Fl::repeat_timeout(0.5, reapChild, data);
}
} // namespace

// ---- One controller's page ----

ControllerUI::ControllerUI(int x, int y, int w, int h, const std::string& n, int id, OptionsWindow* o)
  : ID(id), name(n), options(o)
{
  VESKO_DEBUG("Controller %li ID on create %i", (long)(intptr_t)this, ID);
  // With no current group, the new page group is not added to whatever group is being built, so
  // addPage decides where it goes.
  Fl_Group::current(nullptr);
  group = new Fl_Group(x, y, w, h);
  group->copy_label(name.c_str());
  styleGroup(group);

  // Author and link buttons start with empty labels; setAuthor and setLink fill them in.
  authorButton = new Tovk::Button(x + 5, y + 5, 190, 25, "");
  authorButton->callback(authorCb, this);
  linkButton = new Tovk::Button(x + w / 2 + 7, y + 5, 190, 25, "");
  linkButton->callback(linkCb, this);

  targetCaption = new Fl_Box(x + 100, y + 32, 75, 25, "Target: ");
  styleBox(targetCaption);
  targetBox = new Fl_Box(x + 140, y + 32, 200, 25, "");
  styleBox(targetBox);
  bindEnable = new Tovk::LightButton(x + 5, y + 32, 100, 25, "Bind Enable");
  bindEnable->callback(bindEnableCb, this);

  saveButton = new Tovk::Button(x + 5, y + h - 27, 100, 25, "Save");
  saveButton->callback(saveCb, this);
  removeButton = new Tovk::Button(x + 110, y + h - 27, 100, 25, "Remove");
  removeButton->callback(removeCb, this);

  // The scroll area stays fixed while the pack inside it grows through layoutList; the vertical
  // bar is always shown.
  scroll = new Fl_Scroll(x + 5, y + 82, 395, 265);
  scroll->type(Fl_Scroll::VERTICAL_ALWAYS);
  scroll->box(FL_FLAT_BOX);
  scroll->color(BACKGROUND);
  bindingList = new Fl_Pack(x + 5, y + 82, w - 15, 260);
  bindingList->type(Fl_Pack::VERTICAL);
  bindingList->spacing(2);
  // The pack is closed at once, so rows enter it only through add() and not by being built while
  // it is current.
  bindingList->end();
  scroll->end();

  group->end();
  Fl_Group::current(nullptr);
}

ControllerUI::~ControllerUI()
{
  // group is null after remove(), which hands the widgets to Fl::delete_widget; otherwise the
  // group is first detached from its parent so the tabs keep no pointer to a deleted child.
  if (group) {
    if (group->parent())
      group->parent()->remove(group);
    delete group;
  }
}

void ControllerUI::setAuthor(const std::string& text)
{
  author = text;
  // An empty author shows as "(none)"; copy_label keeps its own copy of the temporary string.
  authorButton->copy_label(("Author: " + (author.empty() ? std::string("(none)") : author)).c_str());
  authorButton->redraw();
}

void ControllerUI::setLink(const std::string& text)
{
  link = text;
  linkButton->copy_label(("Link: " + (link.empty() ? std::string("(none)") : link)).c_str());
  linkButton->redraw();
}

void ControllerUI::setTarget(const std::string& text)
{
  target = text;
  targetBox->copy_label(target.c_str());
  // The box has no background of its own: repaint what lies beneath the old text too.
  group->damage(FL_DAMAGE_ALL);
  group->redraw();
}

void ControllerUI::setBindEnable(bool on)
{
  bindEnable->value(on ? 1 : 0);
  bindEnable->redraw();
}

bool ControllerUI::getBindEnable() const { return bindEnable->value() != 0; }

std::string ControllerUI::message(const Binding& b)
{
  // Splits a MIDI status byte: the high nibble picks the kind, the low nibble is the channel,
  // shown counting from 1. Status 0x91 with data 36 gives "Note 36 on ch 2". Channel pressure and
  // pitch bend show no number, and any status below 0x80 or from 0xF0 up falls to the raw "Status
  // … data …" form.
  const int kind = b.status & 0xF0;
  const std::string channel = " ch " + std::to_string((b.status & 0x0F) + 1);
  const std::string number = std::to_string(b.data);
  switch (kind) {
  case 0x80: return "Note " + number + " off" + channel;
  case 0x90: return "Note " + number + " on" + channel;
  case 0xA0: return "Pressure " + number + channel;
  case 0xB0: return "CC " + number + channel;
  case 0xC0: return "Program " + number + channel;
  case 0xD0: return "Pressure" + channel;
  case 0xE0: return "Pitch bend" + channel;
  default: return "Status " + std::to_string(b.status) + " data " + number;
  }
}

std::string ControllerUI::rowText(int bindingID)
{
  Fl_Group* row = rowOf(bindingID);
  // Child 0 of a row is its delete button and child 1 its description box; no row, or a row
  // without that label, gives "".
  return row && row->children() > 1 && row->child(1)->label() ? row->child(1)->label() : "";
}

std::string ControllerUI::describe(const Binding& b)
{
  const char* actionName = EngineRequests::actionName(b.action);
  // No action name means no row: addBinding skips a binding that describes as "".
  if (!actionName)
    return "";
  std::string text = actionName;
  // A track of -2 and a scene of -1 are left out; both are shown counting from 1. Track 0, scene
  // 2, send -1 and active 1 give "<action> Track:1 Scene:3 On". Send values other than 0, 1 and 2
  // add nothing.
  if (b.track != -2)
    text += " Track:" + std::to_string(b.track + 1);
  if (b.scene != -1)
    text += " Scene:" + std::to_string(b.scene + 1);
  if (b.send == 0)
    text += " Post-fader Send";
  else if (b.send == 1)
    text += " Sidechain Key";
  else if (b.send == 2)
    text += " Sidechain Crossfade";
  // A record-length binding's switch value is the length it sets.
  if (strcmp(actionName, "grid:record_bars") == 0)
    return text + " " + GMasterTrack::lengthName(b.active);
  // Values of active other than 0 and 1 add nothing.
  if (b.active == 1)
    text += " On";
  else if (b.active == 0)
    text += " Off";
  return text;
}

void ControllerUI::addBinding(const Binding* b)
{
  if (!b)
    return;
  if (!b->action) {
    VESKO_WARN("new binding, action: ==  EVENT_NULL");
    return;
  }
  const std::string action = describe(*b);
  if (action.empty())
    return;
  // The message it answers first: that is what the user finds on the device.
  const std::string text = message(*b) + ":  " + action;
  // bindingIDs holds one entry per row and gives layoutList the list's height.
  bindingIDs.push_back(b->ID);

  Fl_Group::current(nullptr);
  // The y given is of no consequence: the vertical pack places each row below the one before.
  Fl_Pack* row = new Fl_Pack(bindingList->x(), 0, bindingList->w(), ROW_HEIGHT);
  row->type(Fl_Pack::HORIZONTAL);
  row->spacing(2);
  Tovk::Button* del = new Tovk::Button(0, 0, 25, ROW_HEIGHT, "x");
  del->tooltip("Delete this binding");
  del->callback(deleteRowCb, this);
  // The row, not the button, carries the ID; deleteRowCb reads it through the button's parent.
  row->argument(b->ID);
  // The description box is wider than the list can show; its text is drawn left-aligned inside it.
  Fl_Box* description = new Fl_Box(0, 0, 400, ROW_HEIGHT);
  description->copy_label(text.c_str());
  styleBox(description);
  description->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  row->end();
  Fl_Group::current(nullptr);

  bindingList->add(row);
  layoutList();
}

void ControllerUI::layoutList()
{
  // With no bindings the pack is 0 tall; its height is what lets the scroll know how far to
  // scroll.
  bindingList->resize(bindingList->x(), bindingList->y(), bindingList->w(),
                      ROW_STEP * (int)bindingIDs.size());
  bindingList->redraw();
  scroll->redraw();
}

Fl_Group* ControllerUI::rowOf(int bindingID)
{
  // A linear search by the ID stored as each row's argument; the first match wins.
  for (int i = 0; i < bindingList->children(); i++) {
    Fl_Group* row = bindingList->child(i)->as_group();
    if (row && row->argument() == bindingID)
      return row;
  }
  return nullptr;
}

void ControllerUI::deleteBinding(int bindingID)
{
  VESKO_DEBUG("CtlrID %i: Deleting binding with ID %i", ID, bindingID);
  // The engine is asked first; the row is then dropped whether or not one was found.
  EngineRequests::removeBinding(ID, bindingID);

  // Only the first matching ID is erased below, matching the single row taken out here.
  if (Fl_Group* row = rowOf(bindingID)) {
    bindingList->remove(row);
    // The row's own button may be the one whose callback runs now.
    Fl::delete_widget(row);
  }
  for (size_t i = 0; i < bindingIDs.size(); i++)
    if (bindingIDs[i] == bindingID) {
      bindingIDs.erase(bindingIDs.begin() + i);
      break;
    }
  layoutList();
}

void ControllerUI::askAuthor()
{
  const char* text = dialog::input("Author: ", author.c_str());
  // A null answer leaves the author as it was; an empty one is kept and shows as "(none)".
  if (text)
    setAuthor(text);
}

void ControllerUI::openLink() { openLinkInBrowser(link); }

void ControllerUI::toggleBindEnable()
{
  // The button's own state is read and flipped, then the engine's learning is switched to match
  // it.
  const bool on = !getBindEnable();
  setBindEnable(on);
  EngineRequests::learn(on);
}

void ControllerUI::save()
{
  VESKO_DEBUG("Writing controller %li, %s ID %i .ctlr to disk", (long)(intptr_t)this, name.c_str(), ID);
  // Sends a newly allocated MapTexts with the page's current name, author and link; this page
  // keeps no pointer to it.
  EngineRequests::writeController(ID, new MapTexts{name, author, link});
}

void ControllerUI::remove()
{
  Fl_Tabs* tabs = options->getTabs();
  tabs->remove(group);
  // The add tab comes to the front in place of the page that goes.
  tabs->value(options->getAddGroup());
  tabs->redraw();
  // The Remove button's callback is running: the widgets go at the next turn of the loop.
  Fl::delete_widget(group);
  // A null group keeps the destructor from deleting the widgets a second time.
  group = nullptr;

  EngineRequests::removeController(ID);
  // erasePage deletes this object, so no member may be touched after the call.
  options->erasePage(this);
}

// ---- The window ----

OptionsWindow::OptionsWindow()
{
  Fl_Group::current(nullptr);
  // Named as the menu entry that opens it.
  window = new Fl_Double_Window(WINDOW_SIZE, WINDOW_SIZE, "Setup");
  window->color(BACKGROUND);
  window->xclass("vesko");
  tabs = new Fl_Tabs(0, 0, WINDOW_SIZE, WINDOW_SIZE);
  tabs->box(FL_FLAT_BOX);
  tabs->color(BACKGROUND);
  tabs->selection_color(TAB_FRONT_FILL);
  tabs->labelcolor(TAB_FRONT);
  int x, y, w, h;
  // The client area excludes the tab row of TAB_HEIGHT; the Audio tab and every later page are
  // built inside it.
  clientArea(x, y, w, h);
  buildAudioTab(x, y, w, h);
  // Built after the Audio tab, so Audio is first; addPage inserts pages before this group, so it
  // stays last.
  addGroup = new Fl_Group(x, y, w, h, "Add controller");
  styleGroup(addGroup);
  newButton = new Tovk::Button(x + 2, y + 2, w - 4, 30, "New Generic MIDI");
  newButton->callback(newCb, this);
  loadButton = new Tovk::Button(x + 2, y + 34, w - 4, 30, "Load Generic MIDI");
  loadButton->callback(loadCb, this);
  // A first look at this window shows one tab: say what it is for and what comes next.
  addHelp = new Fl_Box(x + 8, y + 74, w - 16, h - 82,
                       "MIDI controllers: each one you add gets a tab here and two JACK "
                       "MIDI ports, \"Vesko:<name> in\" and \"out\".\n\n"
                       "New: an empty map. Switch on \"Bind Enable\" on its tab, move a "
                       "control in Vesko's window, then the one on your device; Save writes "
                       "the map.\n\n"
                       "Load: one of your maps, or an example that comes with Vesko (a pad "
                       "controller on MIDI channel 1) to try or to adapt.");
  styleBox(addHelp);
  addHelp->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  addGroup->end();
  tabs->end();
  // The window opens where controllers are added, as before it had the Audio tab.
  tabs->value(addGroup);
  window->end();
  Fl_Group::current(nullptr);
}

void OptionsWindow::buildAudioTab(int x, int y, int w, int h)
{
  audioGroup = new Fl_Group(x, y, w, h, "Audio");
  styleGroup(audioGroup);
  Fl_Box* caption = new Fl_Box(x + 8, y + 6, w - 16, 20, "Round trip takes are aligned for:");
  styleBox(caption);
  caption->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  latencyBox = new Fl_Box(x + 8, y + 26, w - 16, 40);
  styleBox(latencyBox);
  latencyBox->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  // Fills the latency box at once so it never shows empty.
  setLatency(0, 0, 0, 0, 0);

  correctionInput = new Fl_Int_Input(x + w - 110, y + 72, 100, 25, "Correction (frames)");
  latePressInput = new Fl_Int_Input(x + w - 110, y + 102, 100, 25, "Late press (ms, 0 = off)");
  // Both inputs fire only on Enter, even when unchanged, and both run the same check of the two
  // fields.
  for (Fl_Int_Input* in : {correctionInput, latePressInput}) {
    in->labelcolor(LABEL);
    in->labelsize(12);
    in->textsize(12);
    in->when(FL_WHEN_ENTER_KEY_ALWAYS);
    in->callback(latencyFieldCb, this);
  }
  setLatencySettings(0, Preferences::DEFAULT_LATE_PRESS_MS);

  measureButton = new Tovk::Button(x + 8, y + 140, w - 16, 30, "Measure");
  measureButton->callback(measureCb, this);
  measureStatus = new Fl_Box(x + 8, y + 176, w - 16, h - 250,
                             "Measure: loop headphone_out_l back into an input that reaches "
                             "master_in_left, then press Measure.");
  styleBox(measureStatus);
  measureStatus->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

  // Which one clock leads the tempo, and whether Vesko's clock reaches "clock out".
  clockChoice = new Fl_Choice(x + w - 160, y + h - 66, 150, 25, "Tempo follows");
  // The order of these items is the index that setClockSettings sets and clockCb reports.
  clockChoice->add("Internal");
  clockChoice->add("MIDI clock (clock in)");
  clockChoice->add("Link");
  clockOutButton = new Fl_Check_Button(x + 8, y + h - 36, w - 16, 25, "Send MIDI clock (clock out)");
  clockChoice->labelcolor(LABEL);
  clockOutButton->labelcolor(LABEL);
  for (Fl_Widget* c : {(Fl_Widget*)clockChoice, (Fl_Widget*)clockOutButton}) {
    c->labelsize(12);
    c->callback(clockCb, this);
  }
  clockChoice->textsize(12);
  setClockSettings(CLOCK_INTERNAL, true);
  audioGroup->end();
}

std::string OptionsWindow::latencyText(int capture, int playback, int correction, int lead, int rate)
{
  char text[160];
  // Capture 256, playback 256, correction 0, lead 512 at rate 48000 give "capture 256 + playback
  // 256 + correction 0 = 512 frames (10.7 ms)".
  int n = snprintf(text, sizeof text, "capture %d + playback %d + correction %d = %d frames", capture,
                   playback, correction, lead);
  // The ms part is added only with a positive rate and when the first part fitted without being
  // cut.
  if (rate > 0 && n > 0 && n < (int)sizeof text)
    n += snprintf(text + n, sizeof text - n, " (%.1f ms)", 1000.0 * lead / rate);
  std::string out = text;
  // The engine keeps the lead within 0 .. half a second.
  if (lead != capture + playback + correction)
    out += " (capped)";
  return out;
}

void OptionsWindow::setLatency(int capture, int playback, int correction, int lead, int rate)
{
  const std::string text = latencyText(capture, playback, correction, lead, rate);
  // Unchanged text costs no copy and no redraw.
  if (latencyBox->label() && text == latencyBox->label())
    return;
  latencyBox->copy_label(text.c_str());
  latencyBox->redraw();
}

void OptionsWindow::setLatencySettings(int correction, int latePressMs)
{
  correctionInput->value(std::to_string(correction).c_str());
  latePressInput->value(std::to_string(latePressMs).c_str());
}

void OptionsWindow::setClockSettings(int source, bool clockOut)
{
  // A source outside 0 .. CLOCK_SOURCE_COUNT - 1, such as -1, shows as CLOCK_INTERNAL.
  clockChoice->value(source >= 0 && source < CLOCK_SOURCE_COUNT ? source : CLOCK_INTERNAL);
  clockOutButton->value(clockOut ? 1 : 0);
}

void OptionsWindow::setMeasureStatus(const std::string& text)
{
  measureStatus->copy_label(text.c_str());
  measureStatus->redraw();
}

bool OptionsWindow::applyLatencyFields()
{
  // Whole numbers only: a field left empty or half typed sends nothing.
  auto read = [](Fl_Int_Input* in, int lo, int hi, int& out) {
    const char* text = in->value();
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    // Refuses empty text, any trailing characters, overflow reported through errno, and values
    // outside lo .. hi; "12a" stops at 'a', so *end is not zero.
    if (!*text || *end || errno || v < lo || v > hi)
      return false;
    out = (int)v;
    return true;
  };
  int correction = 0, lateMs = 0;
  // The correction is checked first; when it fails, only its message is shown and the late-press
  // field is not read.
  if (!read(correctionInput, -Preferences::MAX_LATENCY_CORRECTION, Preferences::MAX_LATENCY_CORRECTION,
            correction)) {
    setMeasureStatus("The correction is a whole number of frames from -48000 to 48000.");
    return false;
  }
  if (!read(latePressInput, 0, Preferences::MAX_LATE_PRESS_MS, lateMs)) {
    setMeasureStatus("The late-press window is a whole number of ms from 0 (off) to 250.");
    return false;
  }
  if (onLatencySettings)
    onLatencySettings(correction, lateMs);
  return true;
}

OptionsWindow::~OptionsWindow()
{
  // Each page's destructor deletes its group and detaches it from the tabs; the window then goes
  // with what is left.
  for (ControllerUI* p : pages)
    delete p;
  pages.clear();
  delete window;
}

void OptionsWindow::clientArea(int& x, int& y, int& w, int& h) const
{
  tabs->client_area(x, y, w, h, TAB_HEIGHT);
}

void OptionsWindow::show() { window->show(); }
void OptionsWindow::hide() { window->hide(); }
bool OptionsWindow::shown() const { return window->shown() != 0; }

void OptionsWindow::addPage(const ControllerPage& c)
{
  // A failed create or load comes with ok false and gets no page.
  if (!c.ok)
    return;
  int x, y, w, h;
  clientArea(x, y, w, h);
  ControllerUI* page = new ControllerUI(x, y, w, h, c.name, c.id, this);
  // Two devices on one map share its name; the tab shows the ports' numbered name, so
  // that each page is known by the ports the user connects. The map keeps its own name.
  if (!c.portStem.empty() && c.portStem != c.name)
    page->group->copy_label(c.portStem.c_str());
  pages.push_back(page);
  VESKO_DEBUG("Added controller %s, ID %i", c.name.c_str(), c.id);
  // Inserting before addGroup keeps the add tab last.
  tabs->insert(*page->group, addGroup);
  page->setAuthor(c.author);
  page->setLink(c.link);
  // The bindings the controller came with get their rows only once the page is in the tabs.
  for (const Binding& b : c.bindings)
    page->addBinding(&b);
  // The new controller is what the user wants to see next.
  tabs->value(page->group);
  tabs->redraw();
}

ControllerUI* OptionsWindow::getPage(int id)
{
  for (ControllerUI* p : pages)
    if (p->ID == id)
      return p;
  return nullptr;
}

void OptionsWindow::setTarget(const std::string& text)
{
  for (ControllerUI* p : pages)
    p->setTarget(text);
}

void OptionsWindow::newGenericMidi()
{
  VESKO_DEBUG("%s", "ADD Controller cb");
  const char* answer = dialog::input("Controller name: ", "");
  // A null answer means the dialog was cancelled.
  if (!answer)
    return;
  std::string controllerName = answer;
  // The name becomes the stem of two JACK port names and of a map file.
  if (controllerName.empty()) {
    VESKO_WARN("A controller needs a name");
    return;
  }
  // Made here on the interface thread; its page is built before the next drain, so
  // before the engine can report a binding for it.
  addPage(EngineRequests::newController(controllerName));
}

void OptionsWindow::selectLoadController()
{
  // The user's maps and the examples first, so that a new user finds something to load.
  const std::vector<MapChoice> maps = controllerMaps(veskoControllersDir(), exampleControllerDirs());
  std::string path;
  if (!maps.empty()) {
    std::vector<std::string> texts;
    for (const MapChoice& m : maps)
      texts.push_back(menuText(m.label));
    // Every label string is already in texts before any c_str() is taken, so no growth of that
    // vector moves the text the menu items point at.
    std::vector<Fl_Menu_Item> menu;
    for (size_t i = 0; i < maps.size(); i++)
      menu.push_back(Fl_Menu_Item{texts[i].c_str(), 0, nullptr, nullptr,
                                  i + 1 == maps.size() ? FL_MENU_DIVIDER : 0, 0, 0, 0, 0});
    menu.push_back(Fl_Menu_Item{OTHER_FILE, 0, nullptr, nullptr, 0, 0, 0, 0, 0});
    // An all-null item ends the menu, as FLTK's menu arrays require.
    menu.push_back(Fl_Menu_Item{nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0});
    const Fl_Menu_Item* chosen =
      dialog::popup(menu.data(), loadButton->x(), loadButton->y() + loadButton->h());
    // A null choice means the menu was dismissed: nothing is loaded.
    if (!chosen || !chosen->text)
      return;
    // The chosen item is found by address; "Other file..." matches no map and leaves path empty.
    for (size_t i = 0; i < maps.size(); i++)
      if (chosen == &menu[i])
        path = maps[i].path;
  }
  // With no maps at all, or after "Other file...", the file chooser opens in the user's controller
  // directory.
  if (path.empty())
    path = dialog::chooseFile(dialog::FileMode::Open, "Pick a controller definition",
                              "Controllers\t*.ctlr", veskoControllersDir());
  if (path.empty())
    return;
  addPage(EngineRequests::loadController(path));
}

void OptionsWindow::erasePage(ControllerUI* page)
{
  // Only a page found in the list is deleted; an unknown pointer is ignored.
  for (size_t i = 0; i < pages.size(); i++)
    if (pages[i] == page) {
      pages.erase(pages.begin() + i);
      delete page;
      return;
    }
}

// ---- Maps to offer ----

std::string menuText(const std::string& label)
{
  // '&' marks a shortcut letter in a menu item; '/' is fine in an item built as ours are.
  std::string out;
  // Each '&' is doubled, so "A&B" becomes "A&&B" and shows as written.
  for (char c : label) {
    out += c;
    if (c == '&')
      out += '&';
  }
  return out;
}

namespace
{
bool isDirectory(const std::string& path)
{
  struct stat st;
  // A path that cannot be stat'ed counts as no directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  // "/a/b" gives "/a", "/a" gives "/", and "a" or "" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string realPath(const std::string& path)
{
  // A path that does not exist resolves to "".
  char* r = realpath(path.c_str(), nullptr);
  if (!r)
    return "";
  std::string out = r;
  free(r);
  return out;
}

// The .ctlr files of a directory, sorted by name.
std::vector<std::string> mapFiles(const std::string& dir)
{
  std::vector<std::string> out;
  // A directory that cannot be opened yields no files.
  DIR* d = opendir(dir.c_str());
  if (!d)
    return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Needs at least one character before ".ctlr" and skips names that begin with a dot.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".ctlr") == 0 && name[0] != '.')
      out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}
} // namespace

std::vector<std::string> exampleControllerDirs(const std::string& exe)
{
  std::vector<std::string> candidates;
  // bin is the binary's resolved directory; if resolving fails, parentOf("") gives ".". A binary
  // in /opt/p/bin makes the first candidate the share directory under /opt/p.
  const std::string bin = parentOf(exe.empty() ? realPath("/proc/self/exe") : realPath(exe));
  // Installed: <prefix>/bin/vesko beside <prefix>/share/vesko/controllers, wherever the
  // prefix was moved; then the prefix the build was made for.
  candidates.push_back(parentOf(bin) + "/share/vesko/controllers");
#ifdef VESKO_INSTALL_DATADIR
  candidates.push_back(std::string(VESKO_INSTALL_DATADIR) + "/vesko/controllers");
#endif
#if defined(VESKO_SOURCE_DIR) && defined(VESKO_BINARY_DIR)
  // Run from the build directory: the maps of the source tree it was built from.
  const std::string build = realPath(VESKO_BINARY_DIR);
  // The binary must lie in the build directory or below it: the check after the prefix keeps
  // /b/build2 from matching /b/build.
  if (!build.empty() && bin.compare(0, build.size(), build) == 0 &&
      (bin.size() == build.size() || bin[build.size()] == '/'))
    candidates.push_back(std::string(VESKO_SOURCE_DIR) + "/data/controllers");
#endif
  // Duplicates are found by resolved path, so two routes to one directory list it once, under the
  // first candidate's own spelling.
  std::vector<std::string> out, seen;
  for (const std::string& c : candidates) {
    const std::string r = realPath(c);
    // A candidate that does not resolve or is not a directory is dropped.
    if (r.empty() || !isDirectory(r) || std::find(seen.begin(), seen.end(), r) != seen.end())
      continue;
    seen.push_back(r);
    out.push_back(c);
  }
  return out;
}

std::vector<MapChoice> controllerMaps(const std::string& userDir,
                                      const std::vector<std::string>& exampleDirs)
{
  std::vector<MapChoice> out;
  std::vector<std::string> own = mapFiles(userDir);
  std::string dir = userDir;
  if (!dir.empty() && dir.back() != '/')
    dir += '/';
  // The label is the file name without ".ctlr", and the path is the user's directory joined to it.
  for (const std::string& f : own)
    out.push_back({f.substr(0, f.size() - 5), dir + f});
  for (const std::string& ex : exampleDirs)
    for (const std::string& f : mapFiles(ex)) {
      // A copy of its own, made from the example, stands for it.
      if (std::find(own.begin(), own.end(), f) != own.end())
        continue;
      // An example whose label an earlier example directory already gave is skipped as well, so
      // the first directory wins.
      bool listed = false;
      for (const MapChoice& m : out)
        listed = listed || m.label == f.substr(0, f.size() - 5) + " (example)";
      if (!listed)
        out.push_back({f.substr(0, f.size() - 5) + " (example)", ex + "/" + f});
    }
  return out;
}

// ---- The web link ----

std::string linkAddress(const std::string& link)
{
  // Only an address that starts as a web address goes as it is; anything else (an option
  // for the opener such as "-x", a path, text) becomes the host part of one.
  if (link.compare(0, 4, "http") == 0)
    return link;
  // A bare host name gets the scheme put in front of it.
  return "http://" + link;
}

pid_t openLinkInBrowser(const std::string& link)
{
  std::string address = linkAddress(link);
  char program[] = "xdg-open";
  // argv needs char*, so it points into this local copy, which lives until posix_spawnp returns.
  char* argv[] = {program, &address[0], nullptr};
  pid_t pid = -1;
  // posix_spawnp looks up xdg-open in PATH; no shell runs, so the address reaches it as a single
  // argument.
  int r = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  // posix_spawnp returns an error number instead of setting errno, hence strerror(r).
  if (r != 0) {
    VESKO_WARN("Cannot start xdg-open for %s: %s", address.c_str(), strerror(r));
    return -1;
  }
  // The pid rides in the timer's data pointer; reapChild polls until the child has exited.
  Fl::add_timeout(0.5, reapChild, (void*)(intptr_t)pid);
  return pid;
}
