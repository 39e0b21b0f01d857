// The main window as a whole: its keyboard map, the quit paths, the header menu and how
// the engine's announcements reach the strips.

#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <jack/ringbuffer.h>
#include <lo/lo.h>

#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "captureblock.hxx"
#include "dialog.hxx"
#include "diskreader.hxx"
#include "diskworker.hxx"
#include "diskwriter.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "fileutil.hxx"
#include "gmastertrack.hxx"
#include "gtrack.hxx"
#include "button.hxx"
#include "clipselector.hxx"
#include "wavfile.hxx"
#include "gridstate.hxx"
#include "gui.hxx"
#include "signalflag.hxx"
#include "interface_fixture.hxx"

// X last: its macros clash with the test framework's names.
#include <FL/x.H>

extern char fl_key_vector[32];

namespace
{
struct Record {
  int type;
  int a, b, c; // track/scene/state-or-pressed, as the type has them
};

// A record that names a clip and nothing more.
template <class E> Record clipOf(const EventBase* e)
{
  auto* g = static_cast<const E*>(e);
  return {(int)e->type(), g->track, g->scene, 0};
}

std::vector<Record> takeDsp()
{
  std::vector<Record> out;
  alignas(16) char buf[512];
  while (jack_ringbuffer_read_space(rbToDsp) >= 8) {
    jack_ringbuffer_peek(rbToDsp, buf, 8);
    const uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
    jack_ringbuffer_read(rbToDsp, buf, size);
    const EventBase* e = reinterpret_cast<EventBase*>(buf);
    Record r{(int)e->type(), 0, 0, 0};
    switch (e->type()) {
    case EVENT_GRID_EVENT: {
      auto* g = static_cast<const EventGridEvent*>(e);
      r = {r.type, g->track, g->scene, g->pressed};
      break;
    }
    case EVENT_GRID_STATE: {
      auto* g = static_cast<const EventGridState*>(e);
      r = {r.type, g->track, g->scene, g->state};
      break;
    }
    case EVENT_GRID_LAUNCH_SCENE:
      r.a = static_cast<const EventGridLaunchScene*>(e)->scene;
      break;
    case EVENT_LOOPER_LOAD: {
      // No engine takes it here: freed as the engine's answer would have it freed.
      auto* l = static_cast<const EventLooperLoad*>(e);
      r = {r.type, l->track, l->clip, 0};
      delete l->audioBuffer;
      break;
    }
    case EVENT_GRID_SELECT_NEW_CHOSEN:
      r = clipOf<EventGridSelectNewChosen>(e);
      break;
    case EVENT_GRID_OVERDUB:
      r = clipOf<EventGridOverdub>(e);
      break;
    case EVENT_GRID_UNDO:
      r = clipOf<EventGridUndo>(e);
      break;
    case EVENT_GRID_REDO:
      r = clipOf<EventGridRedo>(e);
      break;
    case EVENT_GRID_CAPTURE:
      r = clipOf<EventGridCapture>(e);
      break;
    case EVENT_TRANSPORT:
      r.a = static_cast<const EventTransportState*>(e)->ts;
      break;
    case EVENT_TIME_BPM:
      r.a = (int)static_cast<const EventTimeBPM*>(e)->bpm;
        break;
    case EVENT_STATE_SAVE:
      r.a = (int)static_cast<const EventStateSave*>(e)->id;
      break;
    case EVENT_GRID_RECORD_BARS:
      r.a = static_cast<const EventGridRecordBars*>(e)->bars;
      break;
    case EVENT_GRID_CAPTURE_BARS:
      r.a = static_cast<const EventGridCaptureBars*>(e)->bars;
      break;
    default:
      break;
    }
    out.push_back(r);
  }
  return out;
}

// The id of the session save the interface asked the engine for (its answers carry it).
uint32_t saveAsked()
{
  for (const Record& r : takeDsp())
    if (r.type == EVENT_STATE_SAVE)
      return (uint32_t)r.a;
  ADD_FAILURE() << "no save was asked for";
  return 0;
}

// Exactly one record was queued, and it is `want`.
void expectOnly(const std::vector<Record>& got, const Record& want)
{
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, want.type);
  EXPECT_EQ(got[0].a, want.a);
  EXPECT_EQ(got[0].b, want.b);
  EXPECT_EQ(got[0].c, want.c);
}

void toGui(EventBase* e)
{
  writeAsEngine(e);
}
} // namespace

class MainWindowTest : public InterfaceTest
{
protected:
  void SetUp() override
  {
    InterfaceTest::SetUp();
    if (HasFatalFailure())
      return;
    win = g->getWindow();
    ASSERT_NE(win, nullptr);
    win->show();
    for (int i = 0; i < 200 && !win->shown(); i++)
      Fl::wait(0.01);
    handleGuiEvents();
    settle();
    takeDsp(); // what the preferences sent
  }

  void TearDown() override
  {
    memset(fl_key_vector, 0, sizeof(fl_key_vector));
    InterfaceTest::TearDown();
  }

  // A key as the keyboard handler sees it when no widget took it: the X key press at
  // `keycode` (a place on the keyboard), typing `text` on whatever layout is set.
  int shortcut(unsigned keycode, const char* text, int state = 0)
  {
    static char buffer[8];
    strncpy(buffer, text, sizeof(buffer) - 1);
    Fl::e_text = buffer;
    Fl::e_length = (int)strlen(buffer);
    Fl::e_state = state;
    Fl::e_number = FL_SHORTCUT;
    XEvent press{};
    press.type = KeyPress;
    press.xkey.keycode = keycode;
    press.xkey.display = fl_display;
    const XEvent* before = fl_xevent;
    fl_xevent = &press;
    int used = Gui::keyboardHandler(FL_SHORTCUT);
    fl_xevent = before;
    return used;
  }

  void hold(int keysym, bool down)
  {
    int code = XKeysymToKeycode(fl_display, keysym);
    ASSERT_NE(code, 0);
    if (down)
      fl_key_vector[code / 8] |= (char)(1 << (code % 8));
    else
      fl_key_vector[code / 8] &= (char)~(1 << (code % 8));
  }

};

// The grid keys go by their place on the keyboard (X keycodes), whatever they type on the
// layout in use: the texts here are a French keyboard's, where the third key of the top
// row types '"' unshifted and the British Shift+2 once cleared a clip by it.
TEST_F(MainWindowTest, GridKeysActByTheirPlaceNotTheirText)
{
  struct Case {
    unsigned keycode;
    const char* text;
    int state;
    Record want;
  } cases[] = {
    {10, "&", 0, {EVENT_GRID_EVENT, 0, 0, 1}},           {11, "\xC3\xA9", 0, {EVENT_GRID_EVENT, 1, 0, 1}},
    {12, "\"", 0, {EVENT_GRID_EVENT, 2, 0, 1}},          {17, "_", 0, {EVENT_GRID_EVENT, 7, 0, 1}},
    {24, "a", 0, {EVENT_GRID_EVENT, 0, 1, 1}},           {31, "i", 0, {EVENT_GRID_EVENT, 7, 1, 1}},
    {38, "q", 0, {EVENT_GRID_EVENT, 0, 2, 1}},           {45, "k", 0, {EVENT_GRID_EVENT, 7, 2, 1}},
    {52, "w", 0, {EVENT_GRID_EVENT, 0, 3, 1}},           {59, ";", 0, {EVENT_GRID_EVENT, 7, 3, 1}},
    // Caps Lock is no Shift: it types capitals, and still only presses.
    {24, "A", FL_CAPS_LOCK, {EVENT_GRID_EVENT, 0, 1, 1}},
    {10, "1", FL_SHIFT, {EVENT_GRID_STATE, 0, 0, 0}},    {11, "2", FL_SHIFT, {EVENT_GRID_STATE, 1, 0, 0}},
    {12, "3", FL_SHIFT, {EVENT_GRID_STATE, 2, 0, 0}},    {31, "I", FL_SHIFT, {EVENT_GRID_STATE, 7, 1, 0}},
    {38, "Q", FL_SHIFT, {EVENT_GRID_STATE, 0, 2, 0}},    {59, "?", FL_SHIFT, {EVENT_GRID_STATE, 7, 3, 0}},
    {18, "\xC3\xA7", 0, {EVENT_GRID_LAUNCH_SCENE, 0, 0, 0}}, {32, "o", 0, {EVENT_GRID_LAUNCH_SCENE, 1, 0, 0}},
    {46, "l", 0, {EVENT_GRID_LAUNCH_SCENE, 2, 0, 0}},   {60, ":", 0, {EVENT_GRID_LAUNCH_SCENE, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keycode);
    EXPECT_EQ(shortcut(c.keycode, c.text, c.state), 1);
    expectOnly(takeDsp(), c.want);
  }
  // Keys of no meaning, and grid keys with Ctrl, Alt or the logo key, are left for others and
  // send nothing, whatever they type.
  struct Other {
    unsigned keycode;
    const char* text;
    int state;
  } others[] = {
    {19, "0", 0},  {33, "p", 0},       {61, "/", 0},      {94, "<", 0}, {65, " ", 0},
    {0, "1", 0},   {10, "1", FL_CTRL}, {24, "q", FL_ALT}, {12, "3", FL_META},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.keycode);
    EXPECT_EQ(shortcut(o.keycode, o.text, o.state), 0);
    EXPECT_TRUE(takeDsp().empty());
  }
}

// The engine lights a scene's lamp on launch and puts every lamp out (-1) once nothing plays.
TEST_F(MainWindowTest, SceneLampsFollowTheEngineAndAllGoDark)
{
  Tovk::ClipSelector* scenes = g->getMasterTrack()->getClipSelector();
  for (int lit : {3, -1, 0, -1}) {
    SCOPED_TRACE(lit);
    EventGridLaunchScene said(lit);
    toGui(&said);
    handleGuiEvents();
    g->showState();
    for (int sc = 0; sc < NSCENES; sc++)
      EXPECT_EQ(scenes->getState(sc), sc == lit ? 1 : 0) << sc;
  }
}

// The engine says the transport stopped or started (another client moved it): the button
// offers what a press would do next, as after a press of its own.
TEST_F(MainWindowTest, TheTransportButtonFollowsTheEngine)
{
  Fl_Button* button = g->getMasterTrack()->getTransportButton();
  EXPECT_STREQ(button->label(), "Stop");
  for (int rolling : {0, 1, 0}) {
    EventTransportState said(rolling);
    toGui(&said);
    handleGuiEvents();
    EXPECT_STREQ(button->label(), rolling ? "Stop" : "Play");
  }
  // A press now starts the transport, as "Play" says.
  takeDsp();
  button->do_callback();
  std::vector<Record> sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_TRANSPORT);
  EXPECT_EQ(sent[0].a, 1);
  EXPECT_STREQ(button->label(), "Stop");
}

// What the engine says of capture and the round trip reaches the window's state; a ring
// block it let go is taken (and freed) without stopping the drain.
TEST_F(MainWindowTest, TheCaptureLengthAndTheRoundTripFollowTheEngine)
{
  EXPECT_EQ(g->getState().master.captureBars, 4);
  EventGridCaptureBars bars(8);
  toGui(&bars);
  EventCaptureRing back(CaptureBlock::make(64, 48000));
  toGui(&back);
  EventLatency latency(256, 512, -40, 728);
  toGui(&latency);
  handleGuiEvents();
  const GuiMasterState& m = g->getState().master;
  EXPECT_EQ(m.captureBars, 8);
  EXPECT_EQ(m.latency.capture, 256);
  EXPECT_EQ(m.latency.playback, 512);
  EXPECT_EQ(m.latency.correction, -40);
  EXPECT_EQ(m.latency.lead, 728);
  EXPECT_EQ(jack_ringbuffer_read_space(rbToGui), 0u);
}

// A take the engine ended by itself: the header says which clip, why, and what was kept.
TEST_F(MainWindowTest, TheHeaderSaysWhenATakeWasCut)
{
  struct Case {
    EventLooperTakeCut cut;
    const char* shown;
  } cases[] = {
    {EventLooperTakeCut(2, 4, 3, EventLooperTakeCut::NO_ROOM),
     "Track 3, scene 5: take cut short: no larger buffer came in time; its 3 whole bars are kept"},
    {EventLooperTakeCut(0, 0, 1, EventLooperTakeCut::TRANSPORT),
     "Track 1, scene 1: take ended by the transport; its 1 whole bar is kept"},
    {EventLooperTakeCut(7, 9, 0, EventLooperTakeCut::TRANSPORT),
     "Track 8, scene 10: take ended by the transport before its first bar ended; nothing kept"},
  };
  for (Case& c : cases) {
    toGui(&c.cut);
    handleGuiEvents();
    EXPECT_EQ(g->getStatus(), c.shown);
  }
}

TEST_F(MainWindowTest, SpaceArrowsReturnAndBackspaceActOnTheSelectionTheEngineReported)
{
  EventGridSelectNewChosen chosen(3, 5);
  toGui(&chosen);
  handleGuiEvents();
  EXPECT_EQ(g->getTrack(3)->getClipSelector()->getSpecial(), 5);
  EXPECT_EQ(g->getTrack(0)->getClipSelector()->getSpecial(), -1);

  struct Case {
    int keysym;
    int state;
    Record want;
  } cases[] = {
    {' ', 0, {EVENT_GRID_EVENT, 3, 5, 1}},
    {' ', FL_SHIFT, {EVENT_GRID_STATE, 3, 5, 0}},
    {FL_Left, 0, {EVENT_GRID_SELECT_NEW_CHOSEN, 2, 5, 0}},
    {FL_Right, 0, {EVENT_GRID_SELECT_NEW_CHOSEN, 4, 5, 0}},
    {FL_Up, 0, {EVENT_GRID_SELECT_NEW_CHOSEN, 3, 4, 0}},
    {FL_Down, 0, {EVENT_GRID_SELECT_NEW_CHOSEN, 3, 6, 0}},
    {FL_Enter, 0, {EVENT_GRID_OVERDUB, 3, 5, 0}},
    {FL_KP_Enter, 0, {EVENT_GRID_OVERDUB, 3, 5, 0}},
    {FL_BackSpace, 0, {EVENT_GRID_UNDO, 3, 5, 0}},
    {FL_BackSpace, FL_SHIFT, {EVENT_GRID_REDO, 3, 5, 0}},
    {FL_Insert, 0, {EVENT_GRID_CAPTURE, 3, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    hold(c.keysym, true);
    Fl::e_keysym = c.keysym;
    // The key is held while an event no widget wanted arrives, whatever its text.
    EXPECT_EQ(shortcut(0, "", c.state), 1);
    hold(c.keysym, false);
    expectOnly(takeDsp(), c.want);
  }

  // The keys act on their own press only: still marked as held after a dialog took them,
  // they do nothing on the events that come after.
  for (int keysym : {(int)' ', FL_Enter, FL_BackSpace, FL_Insert, FL_Down}) {
    SCOPED_TRACE(keysym);
    hold(keysym, true);
    Fl::e_keysym = FL_Shift_L;
    shortcut(0, "");
    Fl::e_keysym = 0;
    Gui::keyboardHandler(FL_MOVE);
    hold(keysym, false);
    EXPECT_TRUE(takeDsp().empty());
  }

  // At the left edge the request goes out unclamped: the engine keeps the selection.
  EventGridSelectNewChosen edge(0, 0);
  toGui(&edge);
  handleGuiEvents();
  hold(FL_Left, true);
  Fl::e_keysym = FL_Left;
  shortcut(0, "");
  hold(FL_Left, false);
  std::vector<Record> got = takeDsp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].a, -1);
  EXPECT_EQ(g->getTrack(0)->getClipSelector()->getSpecial(), 0);
}

TEST_F(MainWindowTest, QuitPaths)
{
  int asked = 0;
  int answer = 0;
  dialog::choiceAnswerer = [&](const char* q, const char*, const char*, const char*) {
    EXPECT_STREQ(q, "Really Quit?");
    asked++;
    return answer;
  };
  // Escape asks; Cancel keeps everything running.
  Fl::e_number = FL_SHORTCUT;
  Fl::e_keysym = FL_Escape;
  win->do_callback();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(g->isQuitting());
  EXPECT_TRUE(win->shown());

  // The window manager's close quits without asking.
  Fl::e_number = FL_CLOSE;
  Fl::e_keysym = 0;
  win->do_callback();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(g->isQuitting());
  EXPECT_FALSE(win->shown());
}

TEST_F(MainWindowTest, EngineQuitAndEscapeQuit)
{
  int asked = 0;
  dialog::choiceAnswerer = [&](const char*, const char*, const char*, const char*) {
    asked++;
    return 1;
  };
  EventQuit quit;
  toGui(&quit);
  handleGuiEvents();
  EXPECT_TRUE(g->isQuitting()) << "the engine's quit needs no answer";
  EXPECT_EQ(asked, 0);
}

TEST_F(MainWindowTest, HeaderMenuStartsANewSession)
{
  g->setTrackName(2, "Drums");
  g->setClipName(2, 4, "break");
  g->setSceneName(1, "Chorus");
  std::vector<std::string> items;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* m) {
    for (; m->text; m = m->next())
      items.push_back(std::string(m->text) + (m->active() ? "" : " (inactive)"));
    return std::string("New Session");
  };
  // The names given are unsaved: "Cancel" keeps them, "Discard" starts anew.
  int yes = 0;
  dialog::choiceAnswerer = [&](const char* q, const char*, const char* b1, const char*) {
    EXPECT_NE(std::string(q).find("Save them first?"), std::string::npos) << q;
    EXPECT_STREQ(b1, "Save");
    return yes;
  };
  g->headerMenu();
  // "Reconnect" waits for a server that went away.
  EXPECT_EQ(items, (std::vector<std::string>{"New Session", "Load Session", "Save Session   ",
                                             "Record length", "Capture length", "Setup", "Reconnect (inactive)", "Quit"}));
  EXPECT_TRUE(takeDsp().empty()) << "Cancel starts nothing";
  EXPECT_STREQ(g->getTrack(2)->getTitle(), "Drums");

  yes = 2;
  g->headerMenu();
  std::vector<Record> got = takeDsp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, EVENT_STATE_RESET);
  EXPECT_STREQ(g->getTrack(2)->getTitle(), "Track 3");
  EXPECT_EQ(g->getTrack(2)->getClipSelector()->getClipName(4), "");
  EXPECT_EQ(g->getMasterTrack()->getClipSelector()->getClipName(1), "Scene 2");

  // Nothing unsaved: a stray click is still asked about, with "Yes" to start anew.
  dialog::choiceAnswerer = [&](const char* q, const char*, const char* b1, const char*) {
    EXPECT_STREQ(q, "Start a new session?");
    EXPECT_STREQ(b1, "Yes");
    return 1;
  };
  g->headerMenu();
  got = takeDsp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, EVENT_STATE_RESET);
}

// The logo menu's record length: six radio items, the one in use marked; a choice goes to
// the engine and shows on the master strip at once. What the engine says the length is
// (a controller set it, a session brought it) is what the menu and the strip show next,
// and a length is a setting: no unsaved change.
TEST_F(MainWindowTest, HeaderMenuSetsTheRecordLength)
{
  std::vector<std::string> lengths;
  std::string marked;
  std::string choose;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* m) {
    lengths.clear();
    marked.clear();
    for (; m->text && std::string(m->text) != "Record length"; m++)
      ;
    EXPECT_TRUE(m->text && m->submenu());
    for (m++; m->text; m++) {
      lengths.push_back(m->text);
      EXPECT_TRUE(m->radio()) << m->text;
      if (m->value())
        marked += m->text;
    }
    return choose;
  };
  choose = "4 bars";
  g->headerMenu();
  EXPECT_EQ(lengths, (std::vector<std::string>{"Free", "1 bar", "2 bars", "4 bars", "8 bars", "16 bars"}));
  EXPECT_EQ(marked, "Free");
  expectOnly(takeDsp(), {EVENT_GRID_RECORD_BARS, 4, 0, 0});
  EXPECT_EQ(g->getState().master.recordBars, 4);
  EXPECT_STREQ(g->getMasterTrack()->getRecordLengthButton()->label(), "4 bars");

  EventGridRecordBars echo(16);
  toGui(&echo);
  handleGuiEvents();
  g->showState();
  EXPECT_EQ(g->getState().master.recordBars, 16);
  EXPECT_STREQ(g->getMasterTrack()->getRecordLengthButton()->label(), "16 bars");
  choose = "";
  g->headerMenu();
  EXPECT_EQ(marked, "16 bars");
  EXPECT_TRUE(takeDsp().empty()) << "nothing chosen, nothing sent";
  EXPECT_FALSE(g->getState().unsaved());
}

// The capture length in the same menu, under its own names: sent to the engine, marked at
// once, and what the engine echoes (a controller, a session) is what the menu marks next.
TEST_F(MainWindowTest, HeaderMenuSetsTheCaptureLength)
{
  std::vector<std::string> lengths;
  std::string marked, choose;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* m) {
    lengths.clear();
    marked.clear();
    for (; m->text && std::string(m->text) != "Capture length"; m++)
      if (m->submenu()) // past another submenu's items
        for (m++; m->text; m++)
          ;
    EXPECT_TRUE(m->text && m->submenu());
    for (m++; m->text; m++) {
      lengths.push_back(m->text);
      EXPECT_TRUE(m->radio()) << m->text;
      if (m->value())
        marked += m->text;
    }
    return choose;
  };
  choose = "Last 8 bars";
  g->headerMenu();
  EXPECT_EQ(lengths, (std::vector<std::string>{"Last 1 bar", "Last 2 bars", "Last 4 bars", "Last 8 bars"}));
  EXPECT_EQ(marked, "Last 4 bars");
  expectOnly(takeDsp(), {EVENT_GRID_CAPTURE_BARS, 8, 0, 0});
  EXPECT_EQ(g->getState().master.captureBars, 8);

  EventGridCaptureBars echo(1);
  toGui(&echo);
  handleGuiEvents();
  choose = "";
  g->headerMenu();
  EXPECT_EQ(marked, "Last 1 bar");
  EXPECT_TRUE(takeDsp().empty()) << "nothing chosen, nothing sent";
  EXPECT_EQ(g->getState().master.recordBars, 0) << "the record length is another setting";
}

TEST_F(MainWindowTest, LogoOpensTheMenuAndTheMakerImageDoesNot)
{
  int popups = 0;
  dialog::popupAnswerer = [&](const Fl_Menu_Item*) {
    popups++;
    return std::string();
  };
  Fl_Widget* logo = nullptr;
  Fl_Widget* maker = nullptr;
  for (int i = 0; i < win->children(); i++) {
    Fl_Group* group = win->child(i)->as_group();
    for (int j = 0; group && j < group->children(); j++) {
      Fl_Widget* w = group->child(j);
      if (w->x() == 0 && w->w() == 130 && w->h() == 36)
        logo = w;
      if (w->w() == 270 && w->h() == 36)
        maker = w;
    }
  }
  ASSERT_TRUE(logo && maker);
  send(logo, FL_PUSH, 50, 10, FL_BUTTON1, 1);
  EXPECT_EQ(popups, 1);
  send(maker, FL_PUSH, maker->x() + 50, 10, FL_BUTTON1, 1);
  EXPECT_EQ(popups, 1);
  EXPECT_TRUE(takeDsp().empty()) << "choosing nothing does nothing";
}

// What the engine announces shows on the strips.
TEST_F(MainWindowTest, AnnouncementsReachTheStrips)
{
  GTrack* t1 = g->getTrack(1).get();
  GMasterTrack* m = g->getMasterTrack();

  struct PanCase {
    float pan, dial;
  } pans[] = {{-1.f, 0.f}, {0.f, 0.5f}, {1.f, 1.f}};
  for (const PanCase& c : pans) {
    EventTrackPan ev(1, c.pan);
    toGui(&ev);
    handleGuiEvents();
    EXPECT_FLOAT_EQ(t1->getPan(), c.dial) << c.pan;
  }

  EventTimeBPM bpm(120.7f);
  toGui(&bpm);
  handleGuiEvents();
  EXPECT_EQ(m->getBpm(), 120);

  // Send 1 has no dial and send 2 no lamp: those records change nothing.
  EventTrackSend send1(1, 1, 0.9f);
  EventTrackSendActive active2(1, 2, true);
  toGui(&send1);
  toGui(&active2);
  handleGuiEvents();
  EXPECT_FLOAT_EQ(t1->getSend(), 0.f);
  EXPECT_FLOAT_EQ(t1->getXSide(), 0.f);
  EXPECT_FALSE(t1->getSendActive());
  EXPECT_FALSE(t1->getKeyActive());
  EventTrackSend send0(1, 0, 0.4f), send2(1, 2, 0.6f);
  EventTrackSendActive active0(1, 0, true), active1(1, 1, true);
  for (EventBase* e : std::vector<EventBase*>{&send0, &send2, &active0, &active1})
    toGui(e);
  handleGuiEvents();
  EXPECT_FLOAT_EQ(t1->getSend(), 0.4f);
  EXPECT_FLOAT_EQ(t1->getXSide(), 0.6f);
  EXPECT_TRUE(t1->getSendActive());
  EXPECT_TRUE(t1->getKeyActive());

  // Recording gives the ring its recording look; any other state of the track takes it away.
  EventGridState rec(1, 3, 5);
  toGui(&rec);
  handleGuiEvents();
  EXPECT_TRUE(t1->getRadialStatus()->recording);
  EXPECT_EQ(t1->getClipSelector()->getState(3), 5);
  EventGridState play(1, 7, 1);
  toGui(&play);
  handleGuiEvents();
  EXPECT_FALSE(t1->getRadialStatus()->recording);

  // An emptied clip loses its name.
  g->setClipName(1, 7, "loop");
  EventGridState empty(1, 7, 0);
  toGui(&empty);
  handleGuiEvents();
  EXPECT_EQ(t1->getClipSelector()->getClipName(7), "");

  EventGridLaunchScene launch(4);
  toGui(&launch);
  handleGuiEvents();
  for (int s = 0; s < 10; s++)
    EXPECT_EQ(m->getClipSelector()->getState(s), s == 4 ? 1 : 0) << s;

  EventLooperProgress progress(1, 0.25f);
  EventTrackSignalLevel master(-1, 0.8f, 0.7f), input(-2, 0.6f, 0.5f), track(1, 0.9f, 0.3f);
  EventTimeBarBeat beat(3, 6);
  EventMasterInputTo to2(2, 0.3f);
  EventMasterInputToActive toActive2(2, true), toActive3(3, true);
  for (EventBase* e : std::vector<EventBase*>{&progress, &master, &input, &track, &beat, &to2,
                                              &toActive2, &toActive3})
    toGui(e);
  handleGuiEvents();
  EXPECT_FLOAT_EQ((float)t1->getRadialStatus()->value(), 0.25f);
  EXPECT_FLOAT_EQ(m->getVolume()->levelLeft, 0.8f);
  EXPECT_FLOAT_EQ(m->getInputVolume()->levelRight, 0.5f);
  EXPECT_FLOAT_EQ(t1->getVolume()->levelLeft, 0.9f);
  EXPECT_EQ(m->litBeatLamp(), 3 - 6 % 4);
  EXPECT_FLOAT_EQ(m->getInputToXSide(), 0.3f);
  EXPECT_TRUE(m->getInputToKeyActive());
  EXPECT_FALSE(m->getInputToSendActive());
  EXPECT_FALSE(m->getInputToMixActive());
}

TEST_F(MainWindowTest, Screenshot)
{
  EventTimeBPM bpm(128.f);
  toGui(&bpm);
  const int states[][3] = {{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {2, 0, 6}, {2, 1, 2},
                           {3, 0, 4}, {3, 1, 1}, {4, 2, 1}, {5, 0, 3}};
  for (auto& s : states) {
    EventGridState ev(s[0], s[1], s[2]);
    toGui(&ev);
  }
  EventGridLaunchScene launch(0);
  toGui(&launch);
  EventTimeBarBeat beat(2, 1);
  toGui(&beat);
  for (int t = 0; t < 8; t++) {
    EventTrackSignalLevel level(t, 0.3f + 0.08f * t, 0.25f + 0.08f * t);
    toGui(&level);
  }
  EventLooperProgress progress(0, 0.5f);
  toGui(&progress);
  handleGuiEvents();
  g->setClipName(0, 0, "bassline");
  g->setClipName(0, 1, "bass fill");
  g->setClipName(3, 1, "hats");
  g->setClipName(4, 2, "pad");
  g->setClipName(5, 0, "vox take");
  settle();
  Fl::wait(0.1);
  settle();
  ASSERT_TRUE(savePng(std::string(VESKO_SCREENSHOT_DIR) + "/window.png"));
}

// Under a session manager that has not opened a project yet there is no engine: the window
// says so, and nothing is queued toward an engine that does not exist.
class ManagedWindowTest : public MainWindowTest
{
protected:
  void SetUp() override
  {
    // Nobody answers here: the announce goes out and no open ever comes.
    manager = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    managerUrl = "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(manager)) + "/";
    MainWindowTest::SetUp();
  }
  void TearDown() override
  {
    MainWindowTest::TearDown();
    lo_server_free(manager);
  }
  lo_server manager = nullptr;
};

TEST_F(ManagedWindowTest, WaitsForTheManagerAndQueuesNothing)
{
  ASSERT_NE(g->getNsm(), nullptr);
  EXPECT_NE(g->getStatus().find("Waiting for the session manager"), std::string::npos);

  std::vector<std::string> inactive;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* m) {
    for (; m->text; m = m->next())
      if (!m->active())
        inactive.push_back(m->text);
    return std::string("Load Session");
  };
  int chosen = 0;
  dialog::directoryAnswerer = [&](const char*) {
    chosen++;
    return std::string("/tmp");
  };
  g->headerMenu();
  EXPECT_EQ(inactive, (std::vector<std::string>{"Load Session", "Save Session   ", "Reconnect"}));
  EXPECT_EQ(chosen, 0) << "an inactive entry does nothing";

  EXPECT_EQ(shortcut(10, "1"), 0);
  hold(' ', true);
  Fl::e_keysym = ' ';
  EXPECT_EQ(shortcut(0, ""), 0);
  hold(' ', false);
  // A click as the window delivers it, through the groups.
  GTrack* t = g->getTrack(0).get();
  EXPECT_FALSE(t->active_r()) << "the strips wait for the engine";
  Fl::e_x = t->getClipSelector()->x() + 50;
  Fl::e_y = t->getClipSelector()->y() + 10;
  Fl::e_state = FL_BUTTON1;
  Fl::e_keysym = FL_Button + 1;
  Fl::handle(FL_PUSH, win);
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, win);
  EXPECT_TRUE(takeDsp().empty());
}

// A long load says how far it is, clip by clip, and the window is redrawn meanwhile.
TEST_F(MainWindowTest, SessionLoadShowsItsProgress)
{
  g->setSamplerate(48000);
  DiskWriter* writer = g->getDiskWriter();
  ASSERT_EQ(writer->initialize(home, "big"), 0);
  for (int t = 0; t < 8; t++)
    for (int s = 0; s < 10; s++) {
      AudioBuffer ab(256);
      ab.setBeats(4);
      ASSERT_EQ(writer->writeAudioBuffer(t, s, &ab), 0);
    }
  ASSERT_EQ(writer->writeSession(), 0);

  std::vector<std::string> shown;
  DiskReader* reader = g->getDiskReader();
  auto show = reader->onProgress;
  reader->onProgress = [&](int done, int total) {
    show(done, total);
    shown.push_back(g->getStatus());
  };
  ASSERT_EQ(reader->readSession(home + "/big.vesko"), 0);
  ASSERT_EQ(shown.size(), 81u);
  EXPECT_EQ(shown[0], "Loading session: 0 of 80 clips");
  EXPECT_EQ(shown[40], "Loading session: 40 of 80 clips");
  EXPECT_EQ(shown[80], "Session loaded: 80 clips");

  // The loaded clips went toward the engine; there is none here, so free them.
  for (int round = 0; round < 100 && (pendingToEngine() > 0 || jack_ringbuffer_read_space(rbToDsp) > 0);
       round++) {
    alignas(16) char buf[512];
    while (jack_ringbuffer_read_space(rbToDsp) >= 8) {
      jack_ringbuffer_peek(rbToDsp, buf, 8);
      const uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
      jack_ringbuffer_read(rbToDsp, buf, size);
      if (reinterpret_cast<EventBase*>(buf)->type() == EVENT_LOOPER_LOAD)
        delete reinterpret_cast<EventLooperLoad*>(buf)->audioBuffer;
    }
    sendPendingToEngine();
  }
  EXPECT_EQ(pendingToEngine(), 0);
}

TEST_F(MainWindowTest, SessionSaveShowsItsProgressAndItsEnd)
{
  g->setSamplerate(48000);
  for (int s : {0, 3, 7}) {
    EventGridState st(1, s, 3);
    toGui(&st);
  }
  handleGuiEvents();
  dialog::inputAnswerer = [](const char*, const char*) { return "gig"; };
  g->saveSession();
  EXPECT_EQ(g->getStatus(), "Saving session: 0 of 3 clips");
  const uint32_t id = saveAsked();
  for (int s : {0, 3}) {
    EventStateSaveBuffer ev(1, s, new AudioBuffer(128), false, -1, 0, nullptr, id);
    toGui(&ev);
  }
  handleGuiEvents();
  EXPECT_EQ(g->getStatus(), "Saving session: 2 of 3 clips");
  EventStateSaveFinish finish(0, id);
  toGui(&finish);
  handleGuiEvents();
  EXPECT_EQ(g->getStatus(), "Session saved: gig");
  // The result fades: it would otherwise stand over every later edit. A progress line that
  // replaced it stays, whatever the old fade would have done.
  ASSERT_TRUE(Fl::has_timeout(Gui::statusFadeTimer, g));
  Gui::statusFadeTimer(g);
  EXPECT_EQ(g->getStatus(), "");
  g->saveSession();
  EXPECT_EQ(g->getStatus(), "Saving session: 0 of 3 clips");
  EXPECT_FALSE(Fl::has_timeout(Gui::statusFadeTimer, g));
}

// A second save while the first is under way would move the rest of the first one's clips
// into another session: it is refused, and the first ends whole where it was asked for.
TEST_F(MainWindowTest, ASecondSaveIsRefusedUntilTheFirstIsDone)
{
  g->setSamplerate(48000);
  for (int s : {0, 3}) {
    EventGridState st(1, s, 3);
    toGui(&st);
  }
  handleGuiEvents();
  int asked = 0;
  std::string name = "gig";
  dialog::inputAnswerer = [&](const char*, const char*) {
    asked++;
    return name.c_str();
  };
  g->saveSession();
  std::vector<Record> sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_STATE_SAVE);
  const uint32_t id = (uint32_t)sent[0].a;
  EventStateSaveBuffer first(1, 0, new AudioBuffer(128), false, -1, 0, nullptr, id);
  toGui(&first);
  handleGuiEvents();

  name = "other";
  g->saveSession();
  EXPECT_EQ(asked, 1) << "no name is asked for";
  EXPECT_TRUE(takeDsp().empty()) << "nothing reaches the engine";
  EXPECT_EQ(g->getStatus(), "A save is under way: try again once it is done");

  EventStateSaveBuffer second(1, 3, new AudioBuffer(128), false, -1, 0, nullptr, id);
  toGui(&second);
  EventStateSaveFinish finish(0, id);
  toGui(&finish);
  handleGuiEvents();
  EXPECT_EQ(g->getStatus(), "Session saved: gig");
  const std::string parent = g->getDiskWriter()->getSessionParent();
  struct stat st;
  EXPECT_EQ(stat((parent + "/gig.vesko/session.vesko").c_str(), &st), 0);
  for (const char* wav : {"/gig.vesko/audio/t_1_s_0.wav", "/gig.vesko/audio/t_1_s_3.wav"})
    EXPECT_EQ(stat((parent + wav).c_str(), &st), 0) << wav;
  EXPECT_NE(stat((parent + "/other.vesko").c_str(), &st), 0);

  // Once it is done, saving again works.
  g->saveSession();
  EXPECT_EQ(asked, 2);
  sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_STATE_SAVE);
}

// When the engine could not hand over every clip, writing the session would replace the last
// good one with one that lacks them: the previous files stay.
TEST_F(MainWindowTest, ASaveMissingClipsKeepsTheLastGoodSession)
{
  g->setSamplerate(48000);
  EventGridState st(1, 0, 3);
  toGui(&st);
  handleGuiEvents();
  dialog::inputAnswerer = [](const char*, const char*) { return "gig"; };
  for (int frames : {128, 256}) {
    g->saveSession();
    const uint32_t id = saveAsked();
    auto* ab = new AudioBuffer(frames);
    ab->setLengthFrames(frames);
    EventStateSaveBuffer clip(1, 0, ab, false, -1, 0, nullptr, id);
    toGui(&clip);
    EventStateSaveFinish finish(frames == 128 ? 0 : 1, id);
    toGui(&finish);
    handleGuiEvents();
  }
  EXPECT_EQ(g->getStatus(), "Session NOT saved: the previous files are unchanged (see the log)");
  EXPECT_FALSE(Fl::has_timeout(Gui::statusFadeTimer, g)) << "a failure stays until replaced";
  const std::string parent = g->getDiskWriter()->getSessionParent();
  EXPECT_EQ(wavChannel(parent + "/gig.vesko/audio/t_1_s_0.wav", 0).size(), 128u);
}

// A signal while a question is open ends the question and quits: nobody has to answer it.
TEST_F(MainWindowTest, ASignalQuitsEvenWithADialogOpen)
{
  Fl::add_timeout(0.05, [](void*) { signalFlag = SIGINT; });
  int answer = dialog::choice("Really Quit?", "Cancel", "Quit", nullptr);
  signalFlag = 0;
  EXPECT_EQ(answer, 0) << "the dialog was closed, not answered";
  EXPECT_TRUE(g->isQuitting());
  EXPECT_EQ(Fl::first_window(), nullptr);
}

// "Load Session" resets the engine and loads at once: the reset's "empty" announcements,
// arriving after the clips were named, must not wipe the names, and the next save writes
// them. Save then proposes the loaded session's name and saves over it without asking, but
// asks before replacing another session of the name typed.
TEST_F(MainWindowTest, ALoadedSessionKeepsItsNamesAndIsSavedUnderItsName)
{
  g->setSamplerate(48000);
  const std::string projects = g->getProjectsDir();
  DiskWriter* writer = g->getDiskWriter();
  for (const char* name : {"gig", "other"}) {
    ASSERT_EQ(writer->initialize(projects, name), 0);
    g->getState().tracks[1].clipNames[0] = "verse";
    g->getState().tracks[1].clipNames[3] = "chorus";
    for (int s : {0, 3}) {
      AudioBuffer ab(256);
      ab.setBeats(4);
      ab.setLengthFrames(256);
      ASSERT_EQ(writer->writeAudioBuffer(1, s, &ab), 0);
    }
    ASSERT_EQ(writer->writeSession(), 0);
  }
  g->newSession();
  EXPECT_EQ(g->getState().tracks[1].clipNames[0], "");
  takeDsp();

  dialog::directoryAnswerer = [&](const char*) { return projects + "/gig.vesko"; };
  g->loadSession();
  std::vector<Record> sent = takeDsp();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, EVENT_STATE_RESET);
  // The engine's answers, in its order: the reset's 80 "empty", then each load's "stopped".
  for (int t = 0; t < 8; t++)
    for (int s = 0; s < 10; s++) {
      EventGridState empty(t, s, 0);
      toGui(&empty);
    }
  handleGuiEvents();
  for (int s : {0, 3}) {
    EventGridState stopped(1, s, 3);
    toGui(&stopped);
  }
  handleGuiEvents();
  EXPECT_EQ(g->getState().tracks[1].clipNames[0], "verse");
  EXPECT_EQ(g->getState().tracks[1].clipNames[3], "chorus");
  EXPECT_EQ(g->getTrack(1)->getClipSelector()->getClipName(0), "verse");
  // Cleared afterwards, a clip loses its name as before.
  EventGridState cleared(1, 3, 0);
  toGui(&cleared);
  handleGuiEvents();
  EXPECT_EQ(g->getState().tracks[1].clipNames[3], "");

  std::string proposed;
  std::string typed = "gig";
  dialog::inputAnswerer = [&](const char*, const char* def) {
    proposed = def ? def : "";
    return typed.c_str();
  };
  std::vector<std::string> questions;
  int answer = 0;
  dialog::choiceAnswerer = [&](const char* q, const char*, const char*, const char*) {
    questions.push_back(q);
    return answer;
  };
  g->saveSession();
  EXPECT_EQ(proposed, "gig") << "the loaded session's name";
  EXPECT_TRUE(questions.empty()) << "the session loaded is saved over without asking";
  sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_STATE_SAVE);
  const uint32_t id = (uint32_t)sent[0].a;
  auto* ab = new AudioBuffer(256);
  ab->setLengthFrames(256);
  EventStateSaveBuffer copy(1, 0, ab, false, -1, 0, nullptr, id);
  toGui(&copy);
  EventStateSaveFinish finish(0, id);
  toGui(&finish);
  handleGuiEvents();
  EXPECT_EQ(g->getStatus(), "Session saved: gig");
  std::string cfg;
  ASSERT_TRUE(fileutil::readFile(projects + "/gig.vesko/audio/audio.cfg", cfg));
  EXPECT_NE(cfg.find("\"verse\""), std::string::npos) << cfg;

  // Another session's name: asked first; "Cancel" sends nothing, "Overwrite" saves.
  typed = "other";
  for (int a : {0, 1}) {
    answer = a;
    questions.clear();
    g->saveSession();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "A session named \"other\" exists. Overwrite it?");
    sent = takeDsp();
    EXPECT_EQ(sent.size(), a == 1 ? 1u : 0u) << a;
  }
}

// While disk work runs, everything else in the window works, but a second load or save and
// "New Session" are refused, with the reason in the header.
TEST_F(MainWindowTest, DiskWorkRefusesMoreUntilItIsDone)
{
  g->setSamplerate(48000);
  DiskWorker* worker = g->getDiskWorker();
  worker->startThread();
  // A job that holds the worker until the test lets it go.
  std::atomic<bool> release{false};
  worker->submit([&]() {
    while (!release)
      usleep(1000);
  });
  int asked = 0;
  dialog::inputAnswerer = [&](const char*, const char*) {
    asked++;
    return "gig";
  };
  dialog::directoryAnswerer = [&](const char*) {
    asked++;
    return home;
  };
  dialog::choiceAnswerer = [&](const char*, const char*, const char*, const char*) { return 1; };
  g->loadSession();
  EXPECT_NE(g->getStatus().find("Load Session refused"), std::string::npos) << g->getStatus();
  g->saveSession();
  EXPECT_NE(g->getStatus().find("Save Session refused"), std::string::npos) << g->getStatus();
  g->newSession();
  EXPECT_NE(g->getStatus().find("New Session refused"), std::string::npos) << g->getStatus();
  EXPECT_EQ(asked, 0);
  // The keyboard still plays the grid.
  EXPECT_EQ(shortcut(10, "1"), 1);
  std::vector<Record> sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_GRID_EVENT);
  release = true;
  worker->finishAll();
  g->saveSession();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(g->getStatus(), "Saving session: 0 of 0 clips");
}

// What counts as work a save would keep: takes, clears, samples loaded alone and names; not
// mixer moves, nor the empties a reset brings, nor what a load or a completed save put there.
TEST_F(MainWindowTest, ChangesSinceTheLastSaveAreTheClipsAndNames)
{
  g->setSamplerate(48000);
  GuiState& s = g->getState();
  auto announce = [&](std::initializer_list<std::array<int, 3>> states) {
    for (const auto& st : states) {
      EventGridState ev(st[0], st[1], st[2]);
      toGui(&ev);
    }
    handleGuiEvents();
  };
  auto save = [&]() {
    dialog::inputAnswerer = [](const char*, const char*) { return "gig"; };
    g->saveSession();
    const uint32_t id = saveAsked();
    for (int t = 0; t < NTRACKS; t++)
      for (int sc = 0; sc < NSCENES; sc++)
        if (s.tracks[t].clipStates[sc] != 0) {
          auto* ab = new AudioBuffer(64);
          ab->setLengthFrames(64);
          EventStateSaveBuffer copy(t, sc, ab, false, -1, 0, nullptr, id);
          toGui(&copy);
        }
    EventStateSaveFinish finish(0, id);
    toGui(&finish);
    handleGuiEvents();
    ASSERT_EQ(g->getStatus(), "Session saved: gig");
  };
  EXPECT_FALSE(s.unsaved()) << "a fresh start";
  EventTrackVol fader(0, 0.3f);
  toGui(&fader);
  announce({{2, 0, 6}, {2, 0, 0}}); // queued to record, and let go before the bar
  EXPECT_FALSE(s.unsaved()) << "a fader and a take that never began";

  announce({{2, 0, 6}, {2, 0, 5}});
  EXPECT_TRUE(s.unsaved()) << "a take";
  save();
  EXPECT_FALSE(s.unsaved());
  announce({{2, 0, 1}});
  EXPECT_TRUE(s.unsaved()) << "the rest of a take recording through the save";
  save();

  const std::function<void()> changes[] = {
    [&] { announce({{2, 0, 0}}); }, // cleared
    [&] { g->setClipName(2, 0, "riff"); },
    [&] { g->setTrackName(3, "Bass"); },
    [&] { g->setSceneName(4, "Outro"); },
    [&] { // the loop's length, from its menu or a controller
      EventGridState longer(2, 0, 1, 8);
      toGui(&longer);
      handleGuiEvents();
    },
    [&] { // an undo, a redo or a layer added: the clip's audio is another
      EventLooperLayers undone(2, 0, 0, 1, true);
      toGui(&undone);
      handleGuiEvents();
    },
    [&] { // a sample loaded alone, its beats in the file beside it
      AudioBuffer ab(256);
      ab.setBeats(4);
      ab.setLengthFrames(256);
      DiskWriter w;
      ASSERT_EQ(w.writeAudioBuffer(5, 5, &ab, home + "/one.wav"), 0);
      ASSERT_TRUE(fileutil::writeFileAtomically(home + "/audio.cfg", R"({"one.wav": {"beats": 4}})"));
      dialog::fileAnswerer = [&](dialog::FileMode, const char*) { return home + "/one.wav"; };
      g->selectLoadSample(5, 5);
      g->getDiskWorker()->finishAll();
      takeDsp();
      announce({{5, 5, 3}});
    },
  };
  for (size_t i = 0; i < std::size(changes); i++) {
    announce({{2, 0, 6}, {2, 0, 5}, {2, 0, 1}});
    save();
    changes[i]();
    EXPECT_TRUE(s.unsaved()) << "change " << i;
  }

  // An old layer let go for memory, or the engine repeating its counts: the audio is the same.
  announce({{2, 0, 6}, {2, 0, 5}, {2, 0, 1}});
  save();
  EventLooperLayers trimmed(2, 0, 3, 0, false), repeated(2, 0, 3, 0, false);
  toGui(&trimmed);
  toGui(&repeated);
  handleGuiEvents();
  EXPECT_FALSE(s.unsaved()) << "layer counts alone";

  // A new session: the clips the reset empties were the performer's choice to drop.
  announce({{1, 1, 6}, {1, 1, 5}, {1, 1, 3}});
  g->newSession();
  EXPECT_FALSE(s.unsaved());
  announce({{1, 1, 0}, {2, 0, 0}, {5, 5, 0}});
  EXPECT_FALSE(s.unsaved()) << "the reset's empties";
  announce({{0, 0, 6}, {0, 0, 5}, {0, 0, 1}, {0, 0, 0}});
  EXPECT_TRUE(s.unsaved()) << "a clear after the reset still counts";
}

namespace
{
// A gesture that would lose unsaved clips, and whether it went ahead.
struct LosingGesture {
  const char* name;
  const char* menuItem; // null: the window's callback
  int event;            // for the callback: FL_CLOSE from the window manager, or Escape
};

class UnsavedWorkTest : public MainWindowTest, public ::testing::WithParamInterface<LosingGesture>
{
protected:
  void SetUp() override
  {
    MainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    g->setSamplerate(48000);
    for (int state : {6, 5, 1}) { // a take, playing now
      EventGridState ev(2, 0, state);
      toGui(&ev);
    }
    handleGuiEvents();
    dialog::choiceAnswerer = [this](const char* q, const char* b0, const char* b1, const char* b2) {
      questions.push_back(std::string(q) + " [" + b0 + "|" + b1 + "|" + (b2 ? b2 : "") + "]");
      return answer;
    };
    dialog::directoryAnswerer = [this](const char*) {
      chooserOpened++;
      return std::string();
    };
  }

  void act()
  {
    if (GetParam().menuItem) {
      dialog::popupAnswerer = [](const Fl_Menu_Item*) { return std::string(GetParam().menuItem); };
      g->headerMenu();
    } else {
      Fl::e_number = GetParam().event;
      Fl::e_keysym = GetParam().event == FL_SHORTCUT ? FL_Escape : 0;
      win->do_callback();
    }
  }

  // Quit, reset or chooser: what the gesture does once it goes ahead.
  bool wentAhead()
  {
    bool reset = false;
    for (const Record& r : takeDsp())
      reset = reset || r.type == EVENT_STATE_RESET;
    return g->isQuitting() || reset || chooserOpened > 0;
  }

  std::vector<std::string> questions;
  int answer = 0;
  int chooserOpened = 0;
};

const std::string SAVE_QUESTION =
  "Clips or names changed since the last save. Save them first? [Cancel|Save|Discard]";
} // namespace

// Cancel, or Save without a name, keeps everything; Save goes ahead once the save is written,
// and then nothing is asked again. Enter (the middle button) saves; Escape cancels.
TEST_P(UnsavedWorkTest, SaveOrCancelNeverLosesTheClips)
{
  act();
  EXPECT_EQ(questions, std::vector<std::string>{SAVE_QUESTION});
  EXPECT_FALSE(wentAhead()) << "Cancel";

  answer = 1;
  dialog::inputAnswerer = [](const char*, const char*) { return nullptr; };
  act();
  EXPECT_FALSE(wentAhead()) << "Save, but no name given";

  dialog::inputAnswerer = [](const char*, const char*) { return "gig"; };
  act();
  std::vector<Record> sent = takeDsp();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, EVENT_STATE_SAVE);
  Fl::wait(0.05);
  EXPECT_FALSE(wentAhead()) << "not before the clips are written";
  auto* ab = new AudioBuffer(64);
  ab->setLengthFrames(64);
  EventStateSaveBuffer copy(2, 0, ab, false, -1, 0, nullptr, (uint32_t)sent[0].a);
  toGui(&copy);
  EventStateSaveFinish finish(0, (uint32_t)sent[0].a);
  toGui(&finish);
  handleGuiEvents();
  ASSERT_EQ(g->getStatus(), "Session saved: gig");
  for (int i = 0; i < 10; i++)
    Fl::wait(0.01);
  EXPECT_TRUE(wentAhead());
  EXPECT_EQ(questions.size(), 3u) << "nothing asked after the save";
  EXPECT_FALSE(g->getState().unsaved());
}

TEST_P(UnsavedWorkTest, DiscardGoesAheadWithoutSaving)
{
  answer = 2;
  act();
  EXPECT_EQ(questions, std::vector<std::string>{SAVE_QUESTION});
  EXPECT_TRUE(wentAhead());
  struct stat st;
  EXPECT_NE(stat((g->getProjectsDir() + "/gig.vesko").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(
  Gestures, UnsavedWorkTest,
  ::testing::Values(LosingGesture{"WindowManagerClose", nullptr, FL_CLOSE},
                    LosingGesture{"Escape", nullptr, FL_SHORTCUT},
                    LosingGesture{"MenuQuit", "Quit", 0},
                    LosingGesture{"NewSession", "New Session", 0},
                    LosingGesture{"LoadSession", "Load Session", 0}),
  [](const ::testing::TestParamInfo<LosingGesture>& p) { return std::string(p.param.name); });

// Under a session manager the manager keeps the project: closing the window asks nothing.
TEST_F(ManagedWindowTest, TheManagerDecidesAndNothingIsAsked)
{
  EventGridState take(2, 0, 5);
  toGui(&take);
  handleGuiEvents();
  ASSERT_TRUE(g->getState().unsaved());
  int asked = 0;
  dialog::choiceAnswerer = [&](const char*, const char*, const char*, const char*) {
    asked++;
    return 0;
  };
  Fl::e_number = FL_CLOSE;
  Fl::e_keysym = 0;
  win->do_callback();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(g->isQuitting());
}

// Every text box of the window offers what it would change, selected, so that what the
// user types replaces it: typing "friday" over the offered session name saves "friday".
// The real dialog, answered with key presses from inside its loop.
TEST_F(MainWindowTest, TextBoxesOfferTheCurrentTextAndTypingReplacesIt)
{
  g->setSamplerate(48000);
  g->getState().master.bpm = 97;
  GTrack* second = g->getTrack(1).get();
  Tovk::ClipSelector* scenes = g->getMasterTrack()->getClipSelector();
  Tovk::ClipSelector* clips = second->getClipSelector();
  g->setClipName(1, 4, "drums.wav");
  g->showState();
  auto rightClick = [&](Fl_Widget* w, int x, int y) {
    send(w, FL_PUSH, x, y, FL_BUTTON3, 3);
    send(w, FL_RELEASE, x, y, 0, 3);
  };
  const int cellH = scenes->h() / NSCENES;
  struct Case {
    const char* what;
    std::function<void()> open;
    std::string offered;
    std::function<std::string()> result;
  } cases[] = {
    {"save box", [&] { g->saveSession(); }, g->getDiskWriter()->getSessionName(),
     [&] { return g->getDiskWriter()->getSessionName(); }},
    {"scene name", [&] { rightClick(scenes, scenes->x() + 40, scenes->y() + 2 * cellH + 5); }, "Scene 3",
     [&] { return g->getState().master.sceneNames[2]; }},
    {"clip name",
     [&] {
       dialog::popupAnswerer = [](const Fl_Menu_Item*) { return std::string("Rename"); };
       rightClick(clips, clips->x() + 40, clips->y() + 4 * cellH + 5);
       dialog::popupAnswerer = nullptr;
     },
     "drums.wav", [&] { return g->getState().tracks[1].clipNames[4]; }},
    {"track name", [&] { rightClick(second, second->x() + 40, second->y() + 8); }, "Track 2",
     [&] { return std::string(second->getTitle()); }},
    {"tempo", [&] { rightClick(g->getMasterTrack()->getTapButton(), g->getMasterTrack()->getTapButton()->x() + 5,
                               g->getMasterTrack()->getTapButton()->y() + 5); },
     "97", [&] {
       for (const Record& r : takeDsp())
         if (r.type == EVENT_TIME_BPM)
           return std::to_string(r.a);
       return std::string("no tempo sent");
     }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    takeDsp();
    const bool tempo = std::string(c.what) == "tempo";
    answerNextDialog(tempo ? "140" : "friday");
    c.open();
    EXPECT_TRUE(dialogSeen());
    forgetDialogAnswer();
    EXPECT_FALSE(c.offered.empty());
    EXPECT_EQ(dialogOffered(), c.offered);
    EXPECT_EQ(c.result(), tempo ? "140" : "friday");
  }
}

// A clip column of the window takes its menu's Load and Save to the interface: Load opens
// the chooser for a sound file, Save asks the engine for that clip's copy, the chosen file
// travelling with the request.
TEST_F(MainWindowTest, TheClipMenuLoadsAndSavesThroughTheWindow)
{
  Tovk::ClipSelector* clips = g->getTrack(2)->getClipSelector();
  const int cellH = clips->h() / NSCENES;
  const std::string path = home + "/riff.wav";
  std::vector<dialog::FileMode> modes;
  dialog::fileAnswerer = [&](dialog::FileMode mode, const char*) {
    modes.push_back(mode);
    return mode == dialog::FileMode::Save ? path : std::string();
  };
  for (const char* item : {"Load", "Save"}) {
    dialog::popupAnswerer = [item](const Fl_Menu_Item*) { return std::string(item); };
    send(clips, FL_PUSH, clips->x() + 40, clips->y() + 3 * cellH + 5, FL_BUTTON3, 3);
    send(clips, FL_RELEASE, clips->x() + 40, clips->y() + 3 * cellH + 5, 0, 3);
  }
  EXPECT_EQ(modes, (std::vector<dialog::FileMode>{dialog::FileMode::Open, dialog::FileMode::Save}));

  alignas(16) char buf[512];
  ASSERT_GE(jack_ringbuffer_read_space(rbToDsp), 8u) << "no request for the clip's copy";
  jack_ringbuffer_peek(rbToDsp, buf, 8);
  ASSERT_EQ(reinterpret_cast<EventBase*>(buf)->type(), EVENT_STATE_SAVE_BUFFER);
  jack_ringbuffer_read(rbToDsp, buf, reinterpret_cast<EventBase*>(buf)->size());
  const EventStateSaveBuffer& request = *reinterpret_cast<EventStateSaveBuffer*>(buf);
  EXPECT_EQ(request.track, 2);
  EXPECT_EQ(request.scene, 3);
  ASSERT_NE(request.savePath, nullptr);
  EXPECT_EQ(*request.savePath, path);
  // No engine here: the answer "not saved", which brings the path back to be freed.
  g->clipCopyArrived(2, 3, nullptr, request.savePath, request.saveId);
  EXPECT_TRUE(takeDsp().empty());
}

// The clip menu's Beats entries mark the length the engine last told for that clip, and
// only that one: a length outside the entries, or an emptied clip, marks none.
TEST_F(MainWindowTest, TheBeatsEntriesMarkTheClipsLength)
{
  Tovk::ClipSelector* clips = g->getTrack(1)->getClipSelector();
  const int cellH = clips->h() / NSCENES;
  std::vector<std::string> marked;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* menu) {
    marked.clear();
    int depth = 0; // a submenu ends with an empty item, the menu with one at depth 0
    for (const Fl_Menu_Item* m = menu; depth > 0 || m->text; m++) {
      if (!m->text)
        depth--;
      else if (m->flags & FL_SUBMENU)
        depth++;
      else if (m->flags & FL_MENU_VALUE)
        marked.push_back(m->text);
    }
    return std::string();
  };
  struct Case {
    int state, beats;
    std::vector<std::string> marked;
  };
  const Case cases[] = {
    {STATE_STOPPED, 4, {"4"}},   {STATE_PLAYING, 16, {"16"}}, {STATE_STOPPED, 1, {"1       "}},
    {STATE_STOPPED, 12, {}},     {STATE_EMPTY, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.beats);
    EventGridState said(1, 6, k.state, k.beats), other(1, 5, STATE_STOPPED, 8);
    toGui(&said);
    toGui(&other);
    handleGuiEvents();
    g->showState();
    send(clips, FL_PUSH, clips->x() + 40, clips->y() + 6 * cellH + 5, FL_BUTTON3, 3);
    EXPECT_EQ(marked, k.marked);
  }
}

// The clip menu greys Undo and Redo by the counts the engine last announced for that clip,
// and a clip of a window without an engine offers neither.
TEST_F(MainWindowTest, TheClipMenuOffersUndoAndRedoAsTheEngineCounts)
{
  Tovk::ClipSelector* clips = g->getTrack(4)->getClipSelector();
  const int cellH = clips->h() / NSCENES;
  std::vector<std::string> greyed;
  dialog::popupAnswerer = [&](const Fl_Menu_Item* menu) {
    greyed.clear();
    for (const Fl_Menu_Item* m = menu; m->text; m++)
      if (m->flags & FL_MENU_INACTIVE)
        greyed.push_back(m->text);
    return std::string();
  };
  struct Case {
    int undo, redo;
    std::vector<std::string> greyed;
  };
  const Case cases[] = {
    {0, 0, {"Undo", "Redo"}}, {2, 0, {"Redo"}}, {1, 1, {}}, {0, 3, {"Undo"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.undo) + "/" + std::to_string(k.redo));
    EventLooperLayers said(4, 8, k.undo, k.redo, true), other(4, 7, 5, 5, true);
    toGui(&said);
    toGui(&other);
    handleGuiEvents();
    EXPECT_EQ(g->getState().tracks[4].clipUndo[8], k.undo);
    EXPECT_EQ(g->getState().tracks[4].clipRedo[8], k.redo);
    send(clips, FL_PUSH, clips->x() + 40, clips->y() + 8 * cellH + 5, FL_BUTTON3, 3);
    EXPECT_EQ(greyed, k.greyed);
  }
  EventLooperLayers outside(4, NSCENES, 1, 1, true), noTrack(NTRACKS, 0, 1, 1, true);
  toGui(&outside);
  toGui(&noTrack);
  handleGuiEvents(); // ignored, and the drain goes on
  EXPECT_EQ(jack_ringbuffer_read_space(rbToGui), 0u);
}
