#ifndef VESKO_GMASTERTRACK_HXX
#define VESKO_GMASTERTRACK_HXX

#include <functional>
#include <string>
#include <vector>

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>

#include "background.hxx"
#include "box.hxx"
#include "button.hxx"
#include "clipselector.hxx"
#include "dial.hxx"
#include "lightbutton.hxx"
#include "volume.hxx"

struct Fl_Menu_Item;
struct GuiMasterState;

// The master strip: scene column, transport, tap tempo, metronome, tempo and return
// dials, the input level and routing, the master fader, the four beat lamps and the
// record length. Gestures
// go to the engine as records; the setters show what the engine reports. Interface thread
// only.
class GMasterTrack : public Fl_Group
{
public:
  GMasterTrack(int x, int y, int w, int h, const char* name);
  ~GMasterTrack() override;

  // The window's copy of the master strip, set by the strip's owner: a gesture writes it at
  // once, so that a refresh from it before the engine's echo shows what the user just did.
  // Null: nothing is kept.
  void setState(GuiMasterState* s) { state = s; }
  GuiMasterState* getState() const { return state; }

  void setBpm(int bpm);
  int getBpm() const { return bpm; }
  // Where the tempo comes from (a ClockShown), in small text by the tempo dial.
  void setClockShown(int shown);
  int getClockShown() const { return clockShown; }
  Fl_Box* getClockLabel() { return &clockLabel; }
  void setTapTempo(bool pressed);
  void setBarBeat(int bar, int beat);
  void setInputVol(float v);
  void setInputTo(int dest, float v);
  void setInputToActive(int dest, bool active);
  void setMetronomeActive(bool active);
  bool getMetronomeActive() const;
  // The transport button: "Stop" while rolling, "Play" while stopped.
  void setRolling(bool rolling);
  bool getRolling() const;
  void setReturnVol(float v);
  float getReturnVol() const;
  // The record lengths a take may have, in bars, in the order a click steps through them
  // (0: free), and how the window names each ("Free", "1 bar", "2 bars" ...).
  static const int RECORD_LENGTHS[6];
  static std::string lengthName(int bars);
  // Appends n radio items, one a length of `bars`, each named prefix + lengthName, the one
  // equal to `current` marked. names holds their texts and must outlive the menu.
  static void addLengthItems(std::vector<Fl_Menu_Item>& items, std::string* names, const int* bars, int n,
                             int current, const char* prefix = "");
  // The record length the button shows, in bars (0: free).
  void setRecordBars(int bars);
  int getRecordBars() const { return recordBars; }

  Tovk::Volume* getVolume() { return &masterVol; }
  Tovk::Volume* getInputVolume() { return &inputVolume; }
  Tovk::ClipSelector* getClipSelector() { return &clipSel; }

  float getInputToSend() const;
  float getInputToXSide() const;
  float getInputToMix() const;
  bool getInputToSendActive() const;
  bool getInputToKeyActive() const;
  bool getInputToMixActive() const;

  // The Link lamp: lit while the engine follows a Link session; a press asks the owner to
  // join (true) or leave. Beside it, the number of other peers in the session.
  std::function<void(bool)> onLink;
  void setLink(bool joined, int peers);
  bool getLinkJoined() const { return linkButton.value() != 0; }
  int getLinkPeers() const { return linkPeers; }
  Tovk::LightButton* getLinkButton() { return &linkButton; }
  const char* getLinkPeersText() const { return peersBox.label(); }

  // For tests and the beats display: the lamp lit for the last beat, or -1.
  int litBeatLamp() const;
  Tovk::Button* getTransportButton() { return &transport; }
  Tovk::Button* getTapButton() { return &tapButton; }
  Tovk::LightButton* getMetronomeButton() { return &metronomeButton; }
  Tovk::Dial* getTempoDial() { return &tempoDial; }
  Tovk::Dial* getReturnDial() { return &returnDial; }
  Tovk::Button* getRecordLengthButton() { return &lengthButton; }

private:
  std::string name;
  int bpm = 120;
  int recordBars = 0;
  int clockShown = 0;
  GuiMasterState* state = nullptr;

  Tovk::Background bg;
  Tovk::ClipSelector clipSel;
  Tovk::Box upperBox;
  Tovk::Box lowerBox;
  Tovk::Button transport;
  Tovk::Button tapButton;
  Tovk::LightButton metronomeButton;
  Tovk::Dial tempoDial;
  Fl_Box clockLabel;
  Tovk::Dial returnDial;
  Tovk::Volume inputVolume;
  Tovk::LightButton inputToSendActive;
  Tovk::Dial inputToSend;
  Tovk::LightButton inputToKeyActive;
  Tovk::Dial inputToXSide;
  Tovk::LightButton inputToMixActive;
  Tovk::Dial inputToMix;
  Tovk::Volume masterVol;
  // In the title band: the length takes end by themselves at.
  Tovk::Button lengthButton;
  // Left of it: the Link lamp and the peers beside it.
  Tovk::LightButton linkButton;
  Fl_Box peersBox;
  int linkPeers = 0;
  // Made last, so they are drawn over the rest; the group deletes them.
  Tovk::LightButton* beatLamps[4];
};

#endif
