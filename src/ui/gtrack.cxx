/*
 * Builds one track's mixer strip and routes its gestures to the engine. Each level callback reads
 * the control's value, sends it as a request keyed by the strip's ID and, when a state record is
 * attached, writes the same value there at once. Of the lamps, the send lamp flips itself, while
 * the FX, key and record-arm lamps only ask the engine and change when the owner calls their
 * setters. IDs come from a static counter that each constructor takes and advances, so strips are
 * numbered in the order they are built until resetCounter. A rename from the background reaches
 * onRename.
 */
#include "gtrack.hxx"

#include <cmath>
#include <cstdio>

#include "enginerequests.hxx"
#include "guistate.hxx"

// Shared by every strip; each constructor takes the current value as its ID and then advances it.
int GTrack::counter = 0;

void GTrack::resetCounter()
{
  counter = 0;
}

// Reads the widget through Fl_Valuator; the callbacks below attach it only to the volume control
// and the dials.
static float dialValue(Fl_Widget* w)
{
  return (float)static_cast<Fl_Valuator*>(w)->value();
}

static void volumeCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  float v = dialValue(w);
  EngineRequests::trackVolume(t->getID(), v);
  // With no state attached, only the engine hears of the change.
  if (GuiTrackState* s = t->getState())
    s->fader = v;
}

static void panCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  float v = dialValue(w);
  // The engine takes pan as -1..1 and the dial gives 0..1: for example 0.25 becomes -0.5. The
  // state keeps the dial's own 0..1 so that a refresh can set the dial directly.
  EngineRequests::trackPan(t->getID(), 2.f * v - 1.f);
  if (GuiTrackState* s = t->getState())
    s->pan = v;
}

static void jackSendCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  float v = dialValue(w);
  EngineRequests::trackJackSend(t->getID(), v);
  if (GuiTrackState* s = t->getState())
    s->jackSend = v;
}

static void sendCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  float v = dialValue(w);
  EngineRequests::trackSend(t->getID(), v);
  if (GuiTrackState* s = t->getState())
    s->send = v;
}

static void xsideCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  float v = dialValue(w);
  EngineRequests::trackCrossfade(t->getID(), v);
  if (GuiTrackState* s = t->getState())
    s->xside = v;
}

// The post-fader send switch answers at once; the engine's echo only confirms it.
static void sendActiveCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  Fl_Button* lamp = static_cast<Fl_Button*>(w);
  // A lamp showing 0 is off, so a click turns it on. The lamp is set here, before the engine
  // answers.
  bool active = lamp->value() == 0;
  lamp->value(active);
  EngineRequests::trackSendActive(t->getID(), active);
  if (GuiTrackState* s = t->getState())
    s->sendActive = active;
}

// The FX, key and record-arm lamps ask for the opposite of what they show and change only
// when the engine's confirmation comes back through the setters.
static void jackSendActivateCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  // Asks for on when the lamp shows off; the lamp's look is left to setJackSendActivate.
  EngineRequests::trackJackSendActive(t->getID(), static_cast<Fl_Button*>(w)->value() == 0);
}

static void keyActiveCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  EngineRequests::trackKeyActive(t->getID(), static_cast<Fl_Button*>(w)->value() == 0);
}

static void recordArmCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  EngineRequests::trackRecordArm(t->getID(), static_cast<Fl_Button*>(w)->value() == 0);
}

static void titleCallback(Fl_Widget* w, void* data)
{
  GTrack* t = static_cast<GTrack*>(data);
  // A null label is passed on as an empty name, and with onRename unset the rename stays on screen
  // only.
  if (t->onRename)
    t->onRename(t->getID(), w->label() ? w->label() : "");
}

// Pan as the performer hears it: a side and how far, or the centre.
static void describePan(double dialValue, char* out, int size)
{
  // Distance from the centre in whole percent: 0.2 gives |−0.6|·100 = 60, which reads "60% left",
  // and 0.75 reads "50% right". Any value within 0.0025 of 0.5 rounds to 0 and reads "centre".
  const int percent = (int)std::lround(std::fabs(2.0 * dialValue - 1.0) * 100.0);
  if (percent == 0)
    snprintf(out, size, "centre");
  else
    snprintf(out, size, "%d%% %s", percent, dialValue < 0.5 ? "left" : "right");
}

// Members are built in their declaration order, so ID is taken before any child exists. Each child
// joins this group because Fl_Group's constructor makes the group current. Child positions are
// fixed offsets from x and y; only bg uses w and h.
GTrack::GTrack(int x, int y, int w, int h, const char* title)
  : Fl_Group(x, y, w, h), ID(counter++), bg(x, y, w, h, title),
    radial(x + 5, y + 26, 100, 100), clipSel(x + 5, y + 128, 100, 294, "", false),
    faderBox(x + 5, y + 472, 58, 172), sideBox(x + 67, y + 472, 40, 172),
    volume(x + 70, y + 513, 32, 128), fxBox(x + 5, y + 422, 100, 45),
    jackSendDial(x + 21, y + 430, 30, 30), jackSendActivate(x + 66, y + 433, 36, 25, "FX"),
    sendDial(x + 19, y + 480, 30, 30), sendActive(x + 9, y + 512, 50, 25, "Snd"),
    xsideDial(x + 19, y + 549, 30, 30), keyActive(x + 9, y + 581, 50, 25, "Key"),
    recordArm(x + 9, y + 612, 50, 25, "XRec"), panDial(x + 73, y + 479, 30, 30)
{
  // A right-click rename on the background runs titleCallback for this strip.
  bg.callback(titleCallback, this);

  radial.value(0);
  clipSel.setID(ID);

  // Setting a value here fires no callback, so neither the engine nor the state learns these
  // starting values.
  volume.value(0.78);
  volume.callback(volumeCallback, this);
  volume.tip("Volume");

  jackSendDial.value(1.0);
  jackSendDial.callback(jackSendCallback, this);
  jackSendDial.tip("FX send level");
  jackSendActivate.tooltip("FX send");
  jackSendActivate.colour = {1, 1, 0};
  jackSendActivate.callback(jackSendActivateCallback, this);

  sendDial.value(0);
  sendDial.callback(sendCallback, this);
  sendDial.tip("Send level");
  sendActive.tooltip("Send");
  sendActive.colour = {0, 1, 0};
  sendActive.callback(sendActiveCallback, this);

  xsideDial.value(0);
  xsideDial.callback(xsideCallback, this);
  xsideDial.tip("Side-chain crossfade");
  keyActive.tooltip("Side-chain key");
  keyActive.colour = {0, 0.6f, 1};
  keyActive.callback(keyActiveCallback, this);

  recordArm.colour = {1, 0, 0};
  recordArm.callback(recordArmCallback, this);
  recordArm.tooltip("Record arm");

  panDial.value(0.5);
  // With 0.5 drawn from the top, a centred pan shows no arc.
  panDial.bipolar = true;
  panDial.callback(panCallback, this);
  // describePan supplies the value part of the tooltip, such as "60% left".
  panDial.tip("Pan", describePan);

  // Closes the group, so widgets created afterwards are not added to this strip.
  end();
}

GTrack::~GTrack() = default;

const char* GTrack::getTitle() const
{
  return bg.label() ? bg.label() : "";
}

void GTrack::setTitle(const char* title)
{
  // copy_label keeps its own copy. It fires no callback, so showing a name reported from elsewhere
  // does not call onRename.
  bg.copy_label(title ? title : "");
  bg.redraw();
}

float GTrack::getPan() const { return (float)panDial.value(); }
// Takes the dial's 0..1 value, not the engine's -1..1.
void GTrack::setPan(float dialValue) { panDial.value(dialValue); }

void GTrack::setSend(float v) { sendDial.value(v); }
float GTrack::getSend() const { return (float)sendDial.value(); }

// Like the other setters, this fires no callback, so showing what the engine reports sends nothing
// back to it.
void GTrack::setSendActive(bool a) { sendActive.value(a); }
bool GTrack::getSendActive() const { return sendActive.value() != 0; }

void GTrack::setXSide(float v) { xsideDial.value(v); }
float GTrack::getXSide() const { return (float)xsideDial.value(); }

void GTrack::setKeyActive(bool a) { keyActive.value(a); }
bool GTrack::getKeyActive() const { return keyActive.value() != 0; }

void GTrack::setRecordActive(bool a) { recordArm.value(a); }
bool GTrack::getRecordActive() const { return recordArm.value() != 0; }

void GTrack::setJackSend(float v) { jackSendDial.value(v); }
float GTrack::getJackSend() const { return (float)jackSendDial.value(); }

void GTrack::setJackSendActivate(bool a) { jackSendActivate.value(a); }
bool GTrack::getJackSendActivate() const { return jackSendActivate.value() != 0; }
