#ifndef VESKO_GTRACK_HXX
#define VESKO_GTRACK_HXX

#include <functional>
#include <string>

#include <FL/Fl_Group.H>

#include "background.hxx"
#include "box.hxx"
#include "clipselector.hxx"
#include "dial.hxx"
#include "lightbutton.hxx"
#include "radialstatus.hxx"
#include "volume.hxx"

struct GuiTrackState;

// One track's strip: progress ring, clip column, the JACK send, post-fader send,
// side-chain crossfade and key, record arm, pan and fader. Gestures go to the engine as
// records; the setters show what the engine reports. Interface thread only.
class GTrack : public Fl_Group
{
public:
  GTrack(int x, int y, int w, int h, const char* title);
  ~GTrack() override;

  // Starts the track numbering again at 0 (a new window, or a test building strips).
  static void resetCounter();

  // The window's copy of this track, set by the strip's owner: a gesture writes it at once,
  // so that a refresh from it before the engine's echo shows what the user just did. Null:
  // nothing is kept.
  void setState(GuiTrackState* s) { state = s; }
  GuiTrackState* getState() const { return state; }
  // The user gave the strip a new name (track id, name); unset, the strip only shows it.
  std::function<void(int, const std::string&)> onRename;

  int getID() const { return ID; }
  const char* getTitle() const;
  void setTitle(const char* title);

  Tovk::ClipSelector* getClipSelector() { return &clipSel; }
  Tovk::RadialStatus* getRadialStatus() { return &radial; }
  Tovk::Volume* getVolume() { return &volume; }

  float getPan() const;
  void setPan(float dialValue);
  void setSend(float v);
  float getSend() const;
  void setSendActive(bool a);
  bool getSendActive() const;
  void setXSide(float v);
  float getXSide() const;
  void setKeyActive(bool a);
  bool getKeyActive() const;
  void setRecordActive(bool a);
  bool getRecordActive() const;
  void setJackSend(float v);
  float getJackSend() const;
  void setJackSendActivate(bool a);
  bool getJackSendActivate() const;

private:
  static int counter;
  int ID;
  GuiTrackState* state = nullptr;

  Tovk::Background bg;
  Tovk::RadialStatus radial;
  Tovk::ClipSelector clipSel;
  Tovk::Box faderBox;
  Tovk::Box sideBox;
  Tovk::Volume volume;
  Tovk::Box fxBox;
  Tovk::Dial jackSendDial;
  Tovk::LightButton jackSendActivate;
  Tovk::Dial sendDial;
  Tovk::LightButton sendActive;
  Tovk::Dial xsideDial;
  Tovk::LightButton keyActive;
  Tovk::LightButton recordArm;
  Tovk::Dial panDial;
};

#endif
