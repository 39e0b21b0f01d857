// The track and master strips: what each gesture sends toward the engine, what the setters
// show, and how the two strips look side by side. Events go through the toolkit's own
// dispatch, so a click lands on whatever widget the user would hit at that point.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Valuator.H>
#include <jack/ringbuffer.h>

#include "dialog.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "gmastertrack.hxx"
#include "gridstate.hxx"
#include "gtrack.hxx"
#include "gui.hxx"
#include "window_fixture.hxx"

namespace
{
// One record toward the engine, reduced to what the strips fill in: the track (or -1), the
// send, place or return number (or -1), and the value, switch or tempo as a float.
struct Sent
{
  // The record's type code, copied from e->type(); the tests compare it with the EVENT_ constants.
  int type;
  int track;
  // The send, input place or return number; -1 for records that carry none, and -2 from reduce's
  // default branch.
  int which;
  // The record's payload as a float: levels as they are, and switches, transport state and bar
  // counts converted, so true reads 1.0f and false 0.0f.
  float value;
};

// Values are compared with a 1e-5 tolerance so that a float worked out from a drag, such as 0.78 -
// 0.5, still matches the literal 0.28f. A NaN value from reduce's default branch never passes,
// because fabs(NaN - x) < 1e-5f is false, so an unexpected record type fails every EXPECT_EQ.
bool operator==(const Sent& a, const Sent& b)
{
  return a.type == b.type && a.track == b.track && a.which == b.which &&
         std::fabs(a.value - b.value) < 1e-5f;
}

// Lets gtest print a Sent in failure messages, such as those from EXPECT_EQ(sent.back(), c.last).
std::ostream& operator<<(std::ostream& o, const Sent& s)
{
  return o << "{type " << s.type << ", track " << s.track << ", " << s.which << ", " << s.value
           << "}";
}

// Reads the type code and static_casts to the matching event class. This is only valid because
// type() names the concrete class, so each case must cast to the class of its own EVENT_ constant.
// Any type not listed falls to the default branch.
Sent reduce(const EventBase* e)
{
  switch (e->type()) {
  case EVENT_TRACK_VOLUME: {
    auto* r = static_cast<const EventTrackVol*>(e);
    // A track volume has no send number, so which stays -1.
    return {e->type(), r->track, -1, r->vol};
  }
  case EVENT_TRACK_PAN: {
    auto* r = static_cast<const EventTrackPan*>(e);
    return {e->type(), r->track, -1, r->pan};
  }
  case EVENT_TRACK_JACKSEND: {
    auto* r = static_cast<const EventTrackJackSend*>(e);
    return {e->type(), r->track, -1, r->value};
  }
  case EVENT_TRACK_JACKSEND_ACTIVATE: {
    auto* r = static_cast<const EventTrackJackSendActivate*>(e);
    // The active flag becomes 0.0f or 1.0f, which the lamp cases write as 0 and 1.
    return {e->type(), r->track, -1, (float)r->active};
  }
  case EVENT_TRACK_SEND: {
    auto* r = static_cast<const EventTrackSend*>(e);
    // The send number tells the sends apart: the post-fader send drag expects 0 and the side-chain
    // crossfade expects 2.
    return {e->type(), r->track, r->send, r->value};
  }
  case EVENT_TRACK_SEND_ACTIVE: {
    auto* r = static_cast<const EventTrackSendActive*>(e);
    // For the send-active record, the Snd lamp expects send 0 and the Key lamp send 1.
    return {e->type(), r->track, r->send, (float)r->active};
  }
  case EVENT_TRACK_RECORD_ARM: {
    auto* r = static_cast<const EventTrackRecordArm*>(e);
    return {e->type(), r->track, -1, r->recordArm};
  }
  case EVENT_MASTER_VOL:
    return {e->type(), -1, -1, static_cast<const EventMasterVol*>(e)->vol};
  case EVENT_MASTER_INPUT_VOL:
    return {e->type(), -1, -1, static_cast<const EventMasterInputVol*>(e)->vol};
  case EVENT_MASTER_INPUT_TO: {
    auto* r = static_cast<const EventMasterInputTo*>(e);
    // The place goes into which: the master cases expect send 0, mix 1, crossfade 2 and key 3.
    return {e->type(), -1, r->place, r->value};
  }
  case EVENT_MASTER_INPUT_TO_ACTIVE: {
    auto* r = static_cast<const EventMasterInputToActive*>(e);
    return {e->type(), -1, r->place, (float)r->active};
  }
  case EVENT_MASTER_RETURN: {
    auto* r = static_cast<const EventMasterReturn*>(e);
    return {e->type(), -1, r->ret, r->vol};
  }
  case EVENT_TIME_BPM:
    return {e->type(), -1, -1, static_cast<const EventTimeBPM*>(e)->bpm};
  case EVENT_TIME_TEMPO_TAP:
    return {e->type(), -1, -1, (float)static_cast<const EventTimeTempoTap*>(e)->pressed};
  case EVENT_METRONOME_ACTIVE:
    return {e->type(), -1, -1, (float)static_cast<const EventMetronomeActive*>(e)->active};
  case EVENT_METRONOME_VOLUME:
    return {e->type(), -1, -1, static_cast<const EventMetronomeVolume*>(e)->vol};
  case EVENT_TRANSPORT:
    // The transport state as a number; the transport test expects 0 on the first click and 1 on
    // the second.
    return {e->type(), -1, -1, (float)static_cast<const EventTransportState*>(e)->ts};
  case EVENT_GRID_RECORD_BARS:
    return {e->type(), -1, -1, (float)static_cast<const EventGridRecordBars*>(e)->bars};
  default:
    // Records of any other type are kept, not dropped, so a stray record still turns up in the
    // result and fails its case.
    return {e->type(), -2, -2, NAN};
  }
}

// Everything queued toward the engine since the last call, oldest first.
std::vector<Sent> takeSent()
{
  // The ring buffer is drained completely, so the next call sees only what later gestures queue.
  std::vector<Sent> out;
  // Aligned so that reading buf through an EventBase pointer is aligned. Each record has to fit in
  // these 256 bytes.
  alignas(16) char buf[256];
  // Fewer than 8 readable bytes means there is no whole header left, so the loop stops.
  while (jack_ringbuffer_read_space(rbToDsp) >= 8) {
    // Peek only copies the header and leaves it in the buffer, so the read on the next line still
    // takes the record from its first byte.
    jack_ringbuffer_peek(rbToDsp, buf, 8);
    // The header gives the record's full size, header included, so the read below takes exactly
    // one record.
    uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
    jack_ringbuffer_read(rbToDsp, buf, size);
    out.push_back(reduce(reinterpret_cast<EventBase*>(buf)));
  }
  return out;
}

// A type of -1 marks a case that expects no record. The tap test checks only this field, at the
// comparison with NOTHING.type.
const Sent NOTHING{-1, -1, -1, 0};
} // namespace

// A track strip at (10, 10) and the master strip at (130, 10). The track is the second one
// made, so a strip that sends track 0 is caught.
class StripTest : public WindowTest
{
protected:
  // Runs the base setup first, then the strips; the order of the steps after it matters for the
  // track numbers.
  void SetUp() override
  {
    WindowTest::SetUp();
    // rbToDsp is global and outlives a test, so the queues are made once per process; the reset
    // empties anything an earlier test left in them.
    if (!rbToDsp)
      createEventQueues();
    jack_ringbuffer_reset(rbToDsp);
    // After the reset the next strip would be number 0.
    GTrack::resetCounter();
    // Makes and destroys a strip only to use up number 0, so "Track 2" gets ID 1. A strip that
    // wrongly sends track 0 then fails every comparison with track 1.
    delete new GTrack(0, 0, 110, 650, "spare");
    track = new GTrack(10, 10, 110, 650, "Track 2");
    master = new GMasterTrack(130, 10, 150, 650, "Master");
  }

  // The answerers capture a test's locals by reference. Clearing them keeps a later dialog from
  // calling into a finished test's stack.
  void TearDown() override
  {
    dialog::inputAnswerer = nullptr;
    dialog::popupAnswerer = nullptr;
    WindowTest::TearDown();
  }

  // Wide enough for the track at x 10 to 120 and the master at 130 to 280; the height is 10 + 650
  // + 10.
  int windowWidth() const override { return 290; }
  int windowHeight() const override { return 670; }

  // One event through the window's dispatch, pointer at (x, y).
  void deliver(int event, int x, int y, int button)
  {
    // Writes the toolkit's event globals directly. Fl::handle then routes the event through the
    // window, so it reaches the widget at (x, y) as a real click would.
    Fl::e_x = x;
    Fl::e_y = y;
    // Root coordinates are the window coordinates plus the window's position on the screen.
    Fl::e_x_root = x + win->x();
    Fl::e_y_root = y + win->y();
    Fl::e_keysym = FL_Button + button;
    // Only button 3 is held as FL_BUTTON3; any other number, 2 included, is held as FL_BUTTON1.
    int held = button == 3 ? FL_BUTTON3 : FL_BUTTON1;
    // On release no button is held.
    Fl::e_state = event == FL_RELEASE ? 0 : held;
    Fl::handle(event, win);
  }

  // Press and release at the same point, with nothing between them.
  void click(int x, int y, int button = 1)
  {
    deliver(FL_PUSH, x, y, button);
    deliver(FL_RELEASE, x, y, button);
  }

  // Presses the valuator at (x, y), sets it to `from`, drags it by (dx, dy) and lets go.
  void drag(int x, int y, double from, int dx, int dy)
  {
    // The value is set after the press, so the drag starts from `from` whatever the press itself
    // did to the valuator.
    deliver(FL_PUSH, x, y, 1);
    Fl_Valuator* v = dynamic_cast<Fl_Valuator*>(Fl::pushed());
    // As a fatal assertion in a void helper, this returns only from drag; the calling test goes on
    // and then fails at its own checks of what was sent.
    ASSERT_NE(v, nullptr) << "no dial or fader at " << x << "," << y;
    v->value(from);
    // A drag at the press point comes before the one at the moved point.
    deliver(FL_DRAG, x, y, 1);
    deliver(FL_DRAG, x + dx, y + dy, 1);
    deliver(FL_RELEASE, x + dx, y + dy, 1);
  }

  // Set fresh by SetUp before each test.
  GTrack* track = nullptr;
  GMasterTrack* master = nullptr;
};

// Each drag step sends the value it reached; the last record is where the gesture ended.
TEST_F(StripTest, DialsAndFadersSendWhereTheyEnd)
{
  // Confirms that the spare strip made in SetUp gave this strip ID 1.
  ASSERT_EQ(track->getID(), 1);
  struct Case
  {
    const char* what;
    int x, y;
    double from;
    int dx, dy;
    // The expected last record. Worked cases: the pan dial moves 0.01 per pixel, so 0.5 dragged up
    // 25 px gives 0.75, sent as pan 2*0.75-1 = 0.5. The tempo dial maps to 60 + 160*v, so 0.5
    // dragged up 3 px gives 0.53 and 144.8, sent as 144. Beyond either end the dial stops, at 220
    // up or 60 down.
    Sent last;
  } cases[] = {
    {"track fader", 96, 587, 0.78, 0, 64, {EVENT_TRACK_VOLUME, 1, -1, 0.28f}},
    {"pan centred", 98, 504, 0.5, 0, 0, {EVENT_TRACK_PAN, 1, -1, 0.f}},
    {"pan fully right", 98, 504, 0.5, 0, -100, {EVENT_TRACK_PAN, 1, -1, 1.f}},
    {"pan fully left", 98, 504, 0.5, 0, 100, {EVENT_TRACK_PAN, 1, -1, -1.f}},
    {"pan a quarter right", 98, 504, 0.5, 0, -25, {EVENT_TRACK_PAN, 1, -1, 0.5f}},
    {"JACK send", 46, 455, 1.0, 0, 50, {EVENT_TRACK_JACKSEND, 1, -1, 0.5f}},
    {"post-fader send", 44, 505, 0.0, 0, -30, {EVENT_TRACK_SEND, 1, 0, 0.3f}},
    {"side-chain crossfade", 44, 574, 0.0, 0, -70, {EVENT_TRACK_SEND, 1, 2, 0.7f}},
    {"input level", 205, 55, 0.5, 33, 0, {EVENT_MASTER_INPUT_VOL, -1, -1, 0.75f}},
    {"input to send", 160, 89, 0.0, 0, -40, {EVENT_MASTER_INPUT_TO, -1, 0, 0.4f}},
    {"input to crossfade", 205, 89, 0.0, 0, -50, {EVENT_MASTER_INPUT_TO, -1, 2, 0.5f}},
    {"input to mix", 250, 89, 0.0, 0, -60, {EVENT_MASTER_INPUT_TO, -1, 1, 0.6f}},
    {"master fader", 254, 543, 0.78, 0, 54, {EVENT_MASTER_VOL, -1, -1, 0.53f}},
    {"return", 209, 572, 1.0, 0, 40, {EVENT_MASTER_RETURN, -1, 1, 0.6f}},
    {"tempo fully up", 209, 630, 0.375, 0, -200, {EVENT_TIME_BPM, -1, -1, 220.f}},
    {"tempo fully down", 209, 630, 0.375, 0, 200, {EVENT_TIME_BPM, -1, -1, 60.f}},
    {"tempo cut to a whole bpm", 209, 630, 0.5, 0, -3, {EVENT_TIME_BPM, -1, -1, 144.f}},
  };
  // The cases share the same strips and run in order.
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drag(c.x, c.y, c.from, c.dx, c.dy);
    // Also empties the queue, so the next case starts with nothing queued.
    std::vector<Sent> sent = takeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.last);
    // A drag may send several records; every one must be of the gesture's own type.
    for (const Sent& s : sent)
      EXPECT_EQ(s.type, c.last.type) << "a gesture sends one kind of record";
  }
}

// Every knob, fader, lamp and button names itself in its tooltip; a knob's or fader's tooltip shows
// its value, and follows it whether the hand or the engine moves it.
TEST_F(StripTest, TooltipsNameEachControlAndFollowItsValue)
{
  // The tooltip the toolkit offers with the pointer moved to (x, y): that of the widget
  // that took the pointer, or of the nearest group around it that has one.
  auto tipAt = [&](int x, int y) {
    // An FL_MOVE with no button held makes the toolkit pick the widget under the pointer, which
    // Fl::belowmouse then reports.
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = x + win->x();
    Fl::e_y_root = y + win->y();
    Fl::e_state = 0;
    Fl::handle(FL_MOVE, win);
    const char* t = nullptr;
    // Walks up from that widget and stops at the first tooltip found, so a lamp without its own
    // tooltip shows its group's.
    for (Fl_Widget* w = Fl::belowmouse(); w && !t; w = w->parent())
      t = w->tooltip();
    return std::string(t ? t : "(none)");
  };
  // The cases run in order on the same strips, so each starts where the one before left off. After
  // the drag the pan reads "Pan 50% right", and setPan(0.4f) then shows 2*0.4-1 = -0.2 as "Pan 20%
  // left".
  struct Case
  {
    const char* tip; // shown at the start
    int x, y;
    // A case with no change only checks the starting tooltip.
    std::function<void()> change; // null for lamps
    const char* tipAfter;
  } cases[] = {
    {"Volume 0.78", 96, 587, [&] { drag(96, 587, 0.78, 0, 64); }, "Volume 0.28"},
    {"Pan centre", 98, 504, [&] { drag(98, 504, 0.5, 0, -25); }, "Pan 50% right"},
    {"Pan 50% right", 98, 504, [&] { track->setPan(0.4f); }, "Pan 20% left"},
    {"FX send level 1.00", 46, 455, [&] { track->setJackSend(0.25f); }, "FX send level 0.25"},
    {"Send level 0.00", 44, 505, [&] { track->setSend(0.4f); }, "Send level 0.40"},
    {"Side-chain crossfade 0.00", 44, 574, [&] { drag(44, 574, 0.0, 0, -70); },
     "Side-chain crossfade 0.70"},
    {"Input level 0.50", 205, 55, [&] { master->setInputVol(0.75f); }, "Input level 0.75"},
    {"Input to send level 0.00", 160, 89, [&] { master->setInputTo(0, 0.4f); }, "Input to send level 0.40"},
    {"Input to side-chain crossfade 0.00", 205, 89, [&] { master->setInputTo(2, 0.5f); },
     "Input to side-chain crossfade 0.50"},
    {"Input to mix level 0.00", 250, 89, [&] { drag(250, 89, 0.0, 0, -60); }, "Input to mix level 0.60"},
    {"Master volume 0.78", 254, 543, [&] { master->getVolume()->value(0.5); }, "Master volume 0.50"},
    {"Return level 1.00", 209, 572, [&] { master->setReturnVol(0.6f); }, "Return level 0.60"},
    {"Tempo 120 BPM", 209, 630, [&] { master->setBpm(97); }, "Tempo 97 BPM"},
    {"Tempo 97 BPM", 209, 630, [&] { drag(209, 630, 0.5, 0, -3); }, "Tempo 144 BPM"},
    {"FX send", 84, 455, nullptr, nullptr},
    {"Send", 44, 534, nullptr, nullptr},
    {"Side-chain key", 44, 603, nullptr, nullptr},
    {"Record arm", 44, 634, nullptr, nullptr},
    {"Input to send", 160, 119, nullptr, nullptr},
    {"Input to side-chain key", 205, 119, nullptr, nullptr},
    {"Input to mix", 250, 119, nullptr, nullptr},
    {"Metronome (right click: its volume)", 209, 526, nullptr, nullptr},
    {"Transport: starts and stops every loop and the clock", 209, 460, nullptr, nullptr},
    {"Tap tempo: tap the beat four times (right click: type the tempo)", 209, 493, nullptr, nullptr},
    {"Scene 1: Empty (right click: clip menu)", 60, 150, nullptr, nullptr},
    {"Scene 4: Empty (right click: clip menu)", 60, 240,
     [&] {
       // Clip slots count from 0, so slot 3 is the tooltip's "Scene 4".
       track->getClipSelector()->setState(3, STATE_PLAYING);
       track->getClipSelector()->setBeats(3, 8);
     },
     "Scene 4: Playing, 8 beats (right click: clip menu)"},
    {"Scene 2 (click: launch; right click: rename)", 200, 180, nullptr, nullptr},
    {"Beat 4", 160, 468, nullptr, nullptr},
    {"Beat 1", 160, 468 + 3 * 54, nullptr, nullptr},
  };
  // The tooltip checks run on the shown window.
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    EXPECT_EQ(tipAt(c.x, c.y), c.tip);
    // Lamps and buttons have no change step, so only their starting tooltip is checked.
    if (!c.change)
      continue;
    c.change();
    EXPECT_EQ(tipAt(c.x, c.y), c.tipAfter);
    // Throws away what the drags sent, so the queue does not fill up over the cases.
    takeSent();
  }
}

// "Snd" answers at once; "FX", "Key" and "XRec" ask for the opposite of what they show and
// wait for the engine's confirmation.
TEST_F(StripTest, TrackLampsAskOrToggle)
{
  // Each case sets the lamp through the strip's setter, clicks it, then reads it back through the
  // getter.
  struct Case
  {
    const char* what;
    int x, y;
    // Member-function pointers let one loop drive the setter and getter of each lamp.
    void (GTrack::*set)(bool);
    bool (GTrack::*get)() const;
    // The lamp's state before the click; litAfter is its state after.
    bool litBefore;
    Sent sent;
    bool litAfter;
  } cases[] = {
    {"FX dark", 84, 455, &GTrack::setJackSendActivate, &GTrack::getJackSendActivate, false,
     {EVENT_TRACK_JACKSEND_ACTIVATE, 1, -1, 1}, false},
    {"FX lit", 84, 455, &GTrack::setJackSendActivate, &GTrack::getJackSendActivate, true,
     {EVENT_TRACK_JACKSEND_ACTIVATE, 1, -1, 0}, true},
    {"Snd dark", 44, 534, &GTrack::setSendActive, &GTrack::getSendActive, false,
     {EVENT_TRACK_SEND_ACTIVE, 1, 0, 1}, true},
    {"Snd lit", 44, 534, &GTrack::setSendActive, &GTrack::getSendActive, true,
     {EVENT_TRACK_SEND_ACTIVE, 1, 0, 0}, false},
    {"Key dark", 44, 603, &GTrack::setKeyActive, &GTrack::getKeyActive, false,
     {EVENT_TRACK_SEND_ACTIVE, 1, 1, 1}, false},
    {"Key lit", 44, 603, &GTrack::setKeyActive, &GTrack::getKeyActive, true,
     {EVENT_TRACK_SEND_ACTIVE, 1, 1, 0}, true},
    {"XRec dark", 44, 634, &GTrack::setRecordActive, &GTrack::getRecordActive, false,
     {EVENT_TRACK_RECORD_ARM, 1, -1, 1}, false},
    {"XRec lit", 44, 634, &GTrack::setRecordActive, &GTrack::getRecordActive, true,
     {EVENT_TRACK_RECORD_ARM, 1, -1, 0}, true},
  };
  show();
  GTrack* strip = track;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (strip->*c.set)(c.litBefore);
    click(c.x, c.y);
    std::vector<Sent> sent = takeSent();
    // A click sends exactly one record, asking for the opposite of litBefore. Only Snd changes
    // itself; FX, Key and XRec keep their old state until the engine answers.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.sent);
    EXPECT_EQ((strip->*c.get)(), c.litAfter);
  }
}

// The master's lamps all toggle themselves: two clicks switch on, then off.
TEST_F(StripTest, MasterLampsToggleAndSend)
{
  // The master's Key lamp sends place 3, while its crossfade dial sends place 2.
  struct Case
  {
    const char* what;
    int x, y;
    int type, place;
    bool (GMasterTrack::*get)() const;
  } cases[] = {
    {"Snd", 160, 119, EVENT_MASTER_INPUT_TO_ACTIVE, 0, &GMasterTrack::getInputToSendActive},
    {"Key", 205, 119, EVENT_MASTER_INPUT_TO_ACTIVE, 3, &GMasterTrack::getInputToKeyActive},
    {"Mix", 250, 119, EVENT_MASTER_INPUT_TO_ACTIVE, 1, &GMasterTrack::getInputToMixActive},
    {"Metro", 209, 526, EVENT_METRONOME_ACTIVE, -1, &GMasterTrack::getMetronomeActive},
  };
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first click switches on and the second off, so each lamp has to start off.
    for (bool on : {true, false}) {
      click(c.x, c.y);
      std::vector<Sent> sent = takeSent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Sent{c.type, -1, c.place, (float)on}));
      EXPECT_EQ((master->*c.get)(), on);
    }
  }
}

// The button's label names the next action. It starts at "Stop", the first click sends state 0 and
// turns it to "Play", and the clicks then alternate.
TEST_F(StripTest, TransportAlternatesAndNamesTheNextAction)
{
  show();
  Tovk::Button* b = master->getTransportButton();
  EXPECT_STREQ(b->label(), "Stop");
  struct Step
  {
    int state;
    const char* label;
  } steps[] = {{0, "Play"}, {1, "Stop"}, {0, "Play"}};
  for (const Step& s : steps) {
    click(209, 460);
    std::vector<Sent> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{EVENT_TRANSPORT, -1, -1, (float)s.state}));
    EXPECT_STREQ(b->label(), s.label);
  }
}

// A left click sends one tap; a right click asks for a tempo.
TEST_F(StripTest, TapTapsOrAsksForATempo)
{
  show();
  click(209, 493);
  std::vector<Sent> sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Sent{EVENT_TIME_TEMPO_TAP, -1, -1, 0}));

  // The box offers the current tempo; a refused value is asked for again with the reason,
  // offering what was typed, until it fits or the box is cancelled (null).
  master->setBpm(97);
  // The prompt's text is compared as it is, to the character.
  const char* RANGE = "Tempo in BPM, from 60 to 220:";
  struct Case
  {
    std::vector<const char*> answers;
    std::vector<std::string> prompts; // asked, in order
    std::vector<std::string> offered;
    Sent sent;
  } cases[] = {
    {{"60"}, {RANGE}, {"97"}, {EVENT_TIME_BPM, -1, -1, 60}},
    {{"220"}, {RANGE}, {"97"}, {EVENT_TIME_BPM, -1, -1, 220}},
    {{"120abc"}, {RANGE}, {"97"}, {EVENT_TIME_BPM, -1, -1, 120}},
    {{nullptr}, {RANGE}, {"97"}, NOTHING},
    {{"300", "59", "221", "140"},
     {RANGE, std::string("300 BPM is out of range. ") + RANGE, std::string("59 BPM is out of range. ") + RANGE,
      std::string("221 BPM is out of range. ") + RANGE},
     {"97", "300", "59", "221"},
     {EVENT_TIME_BPM, -1, -1, 140}},
    {{"abc", nullptr}, {RANGE, std::string("\"abc\" is not a number. ") + RANGE}, {"97", "abc"}, NOTHING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[0] ? c.answers[0] : "cancelled");
    std::vector<std::string> prompts, offered;
    // Records each prompt and the text offered with it, and answers from the list in order. Once
    // the list runs out it returns nullptr, which reads as a cancel. In the 300/59/221/140 case,
    // three refusals each name the refused value and offer it back, and 140 is sent.
    dialog::inputAnswerer = [&](const char* q, const char* d) -> const char* {
      prompts.push_back(q);
      offered.push_back(d ? d : "(null)");
      return prompts.size() <= c.answers.size() ? c.answers[prompts.size() - 1] : nullptr;
    };
    // Button 3 opens the tempo box; "120abc" is taken as 120.
    click(209, 493, 3);
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(offered, c.offered);
    sent = takeSent();
    // Only the type field tells NOTHING apart.
    if (c.sent.type == NOTHING.type) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], c.sent);
    }
  }

  // The shared handler knows its buttons by their labels.
  master->getTapButton()->copy_label("Tip");
  click(209, 493);
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(StripTest, MetronomeMenuSetsTheClickVolume)
{
  show();
  std::vector<std::string> offered;
  struct Case
  {
    const char* choice;
    // A negative volume means no record is expected.
    float volume; // < 0: nothing sent
  } cases[] = {
    {"Vol 100%", 1.0f}, {"Vol  75%", 0.75f}, {"Vol  50%", 0.5f}, {"Vol  25%", 0.25f}, {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    offered.clear();
    // Lists the menu's item texts up to the item whose text is null, and answers with the case's
    // choice; an empty choice sends nothing. The texts must match exactly, double spaces included.
    dialog::popupAnswerer = [&](const Fl_Menu_Item* menu) {
      for (const Fl_Menu_Item* m = menu; m->text; m++)
        offered.push_back(m->text);
      return std::string(c.choice);
    };
    // A right click opens the menu; the last check shows it does not switch the lamp.
    click(209, 526, 3);
    EXPECT_EQ(offered, (std::vector<std::string>{"Vol 100%", "Vol  75%", "Vol  50%", "Vol  25%"}));
    std::vector<Sent> sent = takeSent();
    if (c.volume < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Sent{EVENT_METRONOME_VOLUME, -1, -1, c.volume}));
    }
    EXPECT_FALSE(master->getMetronomeActive()) << "the menu leaves the lamp alone";
  }
}

// The record length in the master's title band: a click steps through free, 1, 2, 4, 8 and
// 16 bars and round again; a right click offers the six, the one in use marked; the
// engine's echo (a controller, a session load) shows on it.
TEST_F(StripTest, RecordLengthStepsOrIsChosen)
{
  show();
  Tovk::Button* b = master->getRecordLengthButton();
  EXPECT_STREQ(b->label(), "Free");
  struct Step
  {
    int button;
    const char* choice; // the right click's answer
    int bars;           // sent; -1 nothing
    const char* label;
  } steps[] = {
    {1, "", 1, "1 bar"},      {1, "", 2, "2 bars"},     {1, "", 4, "4 bars"},  {1, "", 8, "8 bars"},
    {1, "", 16, "16 bars"},   {1, "", 0, "Free"},       {3, "4 bars", 4, "4 bars"},
    {3, "Free", 0, "Free"},   {3, "", -1, "Free"},      {1, "", 1, "1 bar"},
  };
  // The index of the checked item, or -1 if none is checked.
  int marked = -1;
  std::vector<std::string> offered;
  int now = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.label);
    dialog::popupAnswerer = [&](const Fl_Menu_Item* menu) {
      offered.clear();
      marked = -1;
      // m - menu gives the item's index within the menu.
      for (const Fl_Menu_Item* m = menu; m->text; m++) {
        offered.push_back(m->text);
        // value() is nonzero for the item shown as checked.
        if (m->value())
          marked = (int)(m - menu);
      }
      return std::string(st.choice);
    };
    // Cleared before every click, so after a left click offered stays empty and is not checked.
    offered.clear();
    // (245, 20) is inside the title band.
    click(245, 20, st.button);
    if (st.button == 3) {
      EXPECT_EQ(offered, (std::vector<std::string>{"Free", "1 bar", "2 bars", "4 bars", "8 bars", "16 bars"}));
      // If no item is checked, marked is -1 and at() throws std::out_of_range, which fails the
      // test.
      EXPECT_EQ(offered.at(marked), GMasterTrack::lengthName(now)) << "the length in use is marked";
    }
    std::vector<Sent> sent = takeSent();
    if (st.bars < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Sent{EVENT_GRID_RECORD_BARS, -1, -1, (float)st.bars}));
      // now follows the last length sent, so the next right click expects that item to be checked.
      // The dismissed menu leaves it at Free, and the left click that follows goes on to "1 bar".
      now = st.bars;
    }
    EXPECT_STREQ(b->label(), st.label);
  }
  // A value set this way shows on the button as though the engine had reported it.
  master->setRecordBars(16);
  EXPECT_STREQ(b->label(), "16 bars");
  EXPECT_EQ(master->getRecordBars(), 16);
}

// The length button sits in the title band, right of the strip's name, clear of every other
// control; drawn, its outline shows there and the name beside it stays whole.
TEST_F(StripTest, RecordLengthSitsInTheTitleBandClearOfTheRest)
{
  // The button's position is checked against the strip's own.
  show();
  Tovk::Button* b = master->getRecordLengthButton();
  EXPECT_GE(b->y(), master->y());
  EXPECT_LE(b->y() + b->h(), master->y() + 20) << "above the title band's line";
  EXPECT_LE(b->x() + b->w(), master->x() + master->w());
  for (int i = 0; i < master->children(); i++) {
    Fl_Widget* c = master->child(i);
    // Skips the button itself and any child placed at the strip's corner, which is taken to be its
    // background.
    if (c == b || (c->x() == master->x() && c->y() == master->y())) // itself, the background
      continue;
    // The two rectangles do not overlap. Edges that only touch count as apart, because the tests
    // use <=.
    const bool apart = c->x() + c->w() <= b->x() || b->x() + b->w() <= c->x() ||
                       c->y() + c->h() <= b->y() || b->y() + b->h() <= c->y();
    EXPECT_TRUE(apart) << "child " << i << " at " << c->x() << "," << c->y() << " " << c->w() << "x" << c->h();
  }
  master->setRecordBars(16);
  settle();
  // The outline, in its red, on the button's left edge; the name "Master" drawn in blue
  // left of the button, with nothing of the button over it.
  const Rgb edge = pixel(b->x() + 1, b->y() + b->h() / 2);
  // Red dominates: r must exceed twice g by more than 40.
  EXPECT_GT(edge.r, 2 * edge.g + 40) << edge;
  int blue = 0;
  for (int x = master->x() + 8; x < b->x(); x++)
    for (int y = master->y() + 4; y < master->y() + 18; y++) {
      const Rgb p = pixel(x, y);
      // The comparison adds 1 for each clearly blue pixel.
      blue += p.b > p.r + 40;
    }
  EXPECT_GT(blue, 20) << "the strip's name is drawn";
  // Two pixels left of the button, over the title band's full height.
  for (int y = master->y() + 2; y < master->y() + 20; y++) {
    const Rgb p = pixel(b->x() - 2, y);
    EXPECT_LT(p.r, 60) << "nothing red left of the button at y " << y << ": " << p;
  }
}

TEST_F(StripTest, MasterSettersShowOnlyTheirDestinations)
{
  show();
  master->setInputTo(0, 0.1f);
  master->setInputTo(1, 0.2f);
  master->setInputTo(2, 0.3f);
  master->setInputTo(3, 0.9f);
  // Indexes -1 and 3 are ignored: the three read-backs still show 0.1, 0.2 and 0.3.
  master->setInputTo(-1, 0.9f);
  EXPECT_FLOAT_EQ(master->getInputToSend(), 0.1f);
  EXPECT_FLOAT_EQ(master->getInputToMix(), 0.2f);
  EXPECT_FLOAT_EQ(master->getInputToXSide(), 0.3f);

  master->setInputToActive(2, true);
  // Index 2 switches no lamp and index 4 is ignored; only index 3 lights Key.
  master->setInputToActive(4, true);
  EXPECT_FALSE(master->getInputToSendActive());
  EXPECT_FALSE(master->getInputToKeyActive());
  EXPECT_FALSE(master->getInputToMixActive());
  master->setInputToActive(3, true);
  EXPECT_TRUE(master->getInputToKeyActive());
  EXPECT_FALSE(master->getInputToSendActive());
  EXPECT_FALSE(master->getInputToMixActive());

  // The tempo before the engine reports one, then as reported; the dial stays in range.
  EXPECT_EQ(master->getBpm(), 120);
  EXPECT_STREQ(master->getTempoDial()->label(), "120");
  // 0.375 is (120 - 60) / 160 on the dial's 60 to 220 scale.
  EXPECT_DOUBLE_EQ(master->getTempoDial()->value(), 0.375);
  master->setBpm(220);
  EXPECT_STREQ(master->getTempoDial()->label(), "220");
  EXPECT_DOUBLE_EQ(master->getTempoDial()->value(), 1.0);
  // 30 is stored as it is, but the dial stops at 0.0, since (30 - 60) / 160 is below zero.
  master->setBpm(30);
  EXPECT_EQ(master->getBpm(), 30);
  EXPECT_DOUBLE_EQ(master->getTempoDial()->value(), 0.0);

  master->setReturnVol(0.4f);
  EXPECT_FLOAT_EQ(master->getReturnVol(), 0.4f);
  // None of the setters above queued a record.
  EXPECT_TRUE(takeSent().empty()) << "setters send nothing";
}

// The lit lamp over the black panel shows its colour at 0.4; dark ones their background.
TEST_F(StripTest, BeatLampsClimbThroughTheBar)
{
  show();
  // Dark and lit shades are matched with near's default tolerance.
  const Rgb dark{11, 11, 11};
  const Rgb lit[4] = {{109, 7, 7}, {109, 56, 7}, {109, 109, 7}, {7, 109, 7}};
  // Lamp 0 is at the top and each lamp lies 54 px below the one before.
  auto lampPixel = [&](int i) { return pixel(160, 468 + 54 * i); };

  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(near(lampPixel(i), dark)) << "lamp " << i << " before any beat";
  struct Case
  {
    int beat;
    int lamp; // -1: all dark
  } cases[] = {{0, 3}, {1, 2}, {2, 1}, {3, 0}, {4, 3}, {7, 0}, {-1, -1}, {-2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "beat " << c.beat);
    // Each case first settles so the lamps are read from the drawn window.
    master->setBarBeat(5, c.beat);
    settle();
    EXPECT_EQ(master->litBeatLamp(), c.lamp);
    for (int i = 0; i < 4; i++)
      EXPECT_TRUE(near(lampPixel(i), i == c.lamp ? lit[i] : dark)) << "lamp " << i;
  }
}

TEST_F(StripTest, TrackTitleRenamesThroughTheDialog)
{
  show();
  EXPECT_STREQ(track->getTitle(), "Track 2");
  std::string asked, offered;
  const char* answer = "Bass";
  dialog::inputAnswerer = [&](const char* q, const char* d) {
    asked = q;
    offered = d ? d : "(null)";
    return answer;
  };
  // A right click on the title band asks for a name.
  click(50, 20, 3);
  EXPECT_EQ(asked, "Track name: ");
  EXPECT_EQ(offered, "Track 2") << "the box starts with the current name";
  EXPECT_STREQ(track->getTitle(), "Bass");
  // A null answer cancels the box, and the name stays.
  answer = nullptr;
  click(50, 20, 3);
  EXPECT_EQ(offered, "Bass");
  EXPECT_STREQ(track->getTitle(), "Bass") << "cancelled";

  std::string name = "Keys";
  // The next line overwrites the string after setTitle, which checks that the strip kept its own
  // copy.
  track->setTitle(name.c_str());
  name = "changed";
  EXPECT_STREQ(track->getTitle(), "Keys") << "the strip keeps its own copy";
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(StripTest, TrackNumbersCountFromZeroAgain)
{
  EXPECT_EQ(track->getID(), 1);
  EXPECT_EQ(track->getClipSelector()->getID(), 1);
  // Numbering starts again at 0 for the next strips made.
  GTrack::resetCounter();
  GTrack* first = new GTrack(0, 0, 110, 650, "first");
  GTrack* second = new GTrack(0, 0, 110, 650, "second");
  EXPECT_EQ(first->getID(), 0);
  EXPECT_EQ(second->getID(), 1);
  // These two were made outside the fixture's strips and are deleted here.
  delete first;
  delete second;
  // Clip index 9 is named "Scene 10": the names count from 1.
  EXPECT_EQ(master->getClipSelector()->getClipName(9), "Scene 10");
  EXPECT_TRUE(master->getClipSelector()->isMaster());
}

// With a window's state in place, a gesture writes it at once, so that a refresh from the
// state before the engine answers does not undo the gesture. Lamps that wait for the
// engine leave it alone.
TEST_F(StripTest, GesturesKeepTheWindowStateInStep)
{
  // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl then names the new directory.
  char tmpl[] = "/tmp/vesko-strips-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The old HOME is saved so the end of the test can put it back, or remove it if there was none.
  const char* oldHome = getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  // The Gui then works with a throwaway home directory.
  setenv("HOME", tmpl, 1);
  // Removed from the environment, so the Gui starts without it.
  unsetenv("NSM_URL");
  Gui* g = new Gui("vesko", false);
  // The constructor sets the global gui to the new object.
  ASSERT_EQ(gui, g);
  g->wireStrip(*track);
  g->wireStrip(*master);
  show();
  // Track states are indexed by the track's ID, which is 1 here.
  GuiTrackState& t = g->getState().tracks[1];
  GuiMasterState& m = g->getState().master;

  drag(96, 587, 0.78, 0, 64);
  EXPECT_FLOAT_EQ(t.fader, 0.28f);
  drag(98, 504, 0.5, 0, -25);
  // The state holds the dial's 0.5 + 0.25 = 0.75, not the engine's 0.5.
  EXPECT_FLOAT_EQ(t.pan, 0.75f) << "the dial's value, not the engine's pan";
  drag(44, 574, 0.0, 0, -70);
  EXPECT_FLOAT_EQ(t.xside, 0.7f);
  click(44, 534);
  EXPECT_TRUE(t.sendActive);
  // Key, FX and XRec wait for the engine, so their state stays false.
  click(44, 603);
  click(84, 455);
  click(44, 634);
  EXPECT_FALSE(t.keyActive);
  EXPECT_FALSE(t.jackSendActive);
  EXPECT_FALSE(t.recordArm);

  drag(209, 630, 0.5, 0, -3);
  EXPECT_EQ(m.bpm, 144);
  drag(209, 572, 1.0, 0, 40);
  EXPECT_FLOAT_EQ(m.returnVolume, 0.6f);
  drag(254, 543, 0.78, 0, 54);
  EXPECT_FLOAT_EQ(m.fader, 0.53f);
  click(205, 119);
  EXPECT_TRUE(m.inputToKeyActive);
  click(209, 526);
  EXPECT_TRUE(m.metronomeActive);
  // A left click takes the length from Free to 1 bar.
  click(245, 20);
  EXPECT_EQ(m.recordBars, 1);

  dialog::inputAnswerer = [](const char*, const char*) { return "Bass"; };
  click(50, 20, 3);
  EXPECT_EQ(t.name, "Bass");

  // HOME is put back only after the Gui is deleted.
  delete g;
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  // The error_code overload reports failure there instead of throwing, and the test ignores it.
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
}

TEST_F(StripTest, ScreenshotOfATrackAndTheMaster)
{
  // Every state is set before show, so the first drawing already shows it.
  track->getRadialStatus()->value(0.4);
  track->getVolume()->setAmplitude(0.6f, 0.5f);
  track->setSendActive(true);
  track->setSend(0.6f);
  track->setPan(0.3f);
  track->setJackSendActivate(true);
  master->setBarBeat(0, 1);
  master->setMetronomeActive(true);
  master->setInputToActive(1, true);
  master->setInputTo(1, 0.7f);
  master->getVolume()->setAmplitude(0.7f, 0.65f);
  master->setRecordBars(4);
  show();
  // VESKO_SCREENSHOT_DIR comes from the build.
  std::string dir = VESKO_SCREENSHOT_DIR;
  // The result is not checked: if the directory cannot be made, savePng fails and the test reports
  // it.
  mkdir(dir.c_str(), 0775);
  EXPECT_TRUE(savePng(dir + "/strips.png"));
}
