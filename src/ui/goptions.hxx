#ifndef VESKO_GOPTIONS_HXX
#define VESKO_GOPTIONS_HXX

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class Binding;
class OptionsWindow;
struct ControllerPage;
class Fl_Box;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Group;
class Fl_Int_Input;
class Fl_Choice;
class Fl_Check_Button;
class Fl_Pack;
class Fl_Scroll;
class Fl_Tabs;
class Fl_Widget;
namespace Tovk
{
class Button;
class LightButton;
} // namespace Tovk

// One tab page of the options window: a generic MIDI controller made or loaded there, its
// author and link, learning, its input bindings, and saving or removing it. Interface
// thread only.
class ControllerUI
{
public:
  // Builds the page's widgets inside the area given; the group is not yet in any tabs.
  ControllerUI(int x, int y, int w, int h, const std::string& name, int ID, OptionsWindow* options);
  // Destroys the page's group with its widgets, unless it was handed away (release()).
  ~ControllerUI();

  void setAuthor(const std::string& text);
  void setLink(const std::string& text);
  // What the engine would bind next, shown after "Target: ".
  void setTarget(const std::string& text);
  void setBindEnable(bool on);
  bool getBindEnable() const;
  // Adds a row for the binding (copied at once); bindings without a name get none.
  void addBinding(const Binding* b);
  // What a binding does, as its row says it, or "" when it gets no row.
  static std::string describe(const Binding& b);
  // The MIDI message a binding answers: "Note 36 on ch 1", "CC 7 ch 10".
  static std::string message(const Binding& b);
  // The text of the row of this binding, or "".
  std::string rowText(int bindingID);

  // The buttons' actions.
  void askAuthor();
  void openLink();
  void toggleBindEnable();
  void save();
  // Takes the page out of the window, asks the engine to let the controller go and
  // destroys the page: `this` is gone afterwards.
  void remove();
  // Drops the row of this binding and asks the engine to drop the binding.
  void deleteBinding(int bindingID);

  // The widgets of the row of this binding, or null.
  Fl_Group* rowOf(int bindingID);
  int rowCount() const { return (int)bindingIDs.size(); }

  int ID;
  std::string name;
  std::string author;
  std::string link;
  std::string target;

  Fl_Group* group = nullptr;
  Tovk::Button* authorButton = nullptr;
  Tovk::Button* linkButton = nullptr;
  Fl_Box* targetCaption = nullptr;
  Fl_Box* targetBox = nullptr;
  Tovk::LightButton* bindEnable = nullptr;
  Tovk::Button* saveButton = nullptr;
  Tovk::Button* removeButton = nullptr;
  Fl_Scroll* scroll = nullptr;
  Fl_Pack* bindingList = nullptr;
  std::vector<int> bindingIDs;
  OptionsWindow* options;

private:
  void layoutList();
};

// The window of the setup: a first "Audio" tab (the round trip takes are aligned for, its
// correction, the late-press window and Measure), then one tab page per MIDI controller
// made, loaded, taught, saved and removed here, and a last "Add" tab. Interface thread only.
class OptionsWindow
{
public:
  OptionsWindow();
  ~OptionsWindow();

  void show();
  void hide();
  bool shown() const;

  // A page for a controller the engine was just given.
  void addPage(const ControllerPage& c);
  // The first page of the controller with this ID, or null.
  ControllerUI* getPage(int id);
  // Every page shows the text as its binding target.
  void setTarget(const std::string& text);

  // The "Add" page's buttons.
  void newGenericMidi();
  void selectLoadController();

  // Called by a page's remove(): takes it out of the list and destroys it.
  void erasePage(ControllerUI* page);

  const std::vector<ControllerUI*>& getPages() const { return pages; }
  Fl_Double_Window* getWindow() { return window; }
  Fl_Tabs* getTabs() { return tabs; }
  Fl_Group* getAddGroup() { return addGroup; }
  Tovk::Button* getNewButton() { return newButton; }
  Tovk::Button* getLoadButton() { return loadButton; }

  // The tabs' client area, where pages are built.
  void clientArea(int& x, int& y, int& w, int& h) const;

  // The Audio tab. The figure the engine reports, as "capture C + playback P + correction
  // K = L frames (x ms)", "capped" when L is not the sum; rate 0 leaves out the ms.
  void setLatency(int capture, int playback, int correction, int lead, int rate);
  static std::string latencyText(int capture, int playback, int correction, int lead, int rate);
  // The correction and late window the fields show (not sent anywhere).
  void setLatencySettings(int correction, int latePressMs);
  void setMeasureStatus(const std::string& text);
  // Enter in either field with both whole numbers in range (correction -48000 .. 48000,
  // window 0 .. 250): the two values. A value out of range is refused in the status line.
  std::function<void(int correction, int latePressMs)> onLatencySettings;
  // The Measure button.
  std::function<void()> onMeasure;
  // Reads the fields and hands them on as Enter does; false when refused.
  bool applyLatencyFields();

  // The clock row: where the tempo comes from (a ClockSource) and whether "clock out"
  // sends. The user's choice goes to onClockSettings at once.
  void setClockSettings(int source, bool clockOut);
  std::function<void(int source, bool clockOut)> onClockSettings;
  Fl_Choice* getClockChoice() { return clockChoice; }
  Fl_Check_Button* getClockOutButton() { return clockOutButton; }

  Fl_Group* getAudioGroup() { return audioGroup; }
  Fl_Box* getLatencyBox() { return latencyBox; }
  Fl_Int_Input* getCorrectionInput() { return correctionInput; }
  Fl_Int_Input* getLatePressInput() { return latePressInput; }
  Tovk::Button* getMeasureButton() { return measureButton; }
  Fl_Box* getMeasureStatus() { return measureStatus; }

private:
  Fl_Double_Window* window = nullptr;
  Fl_Tabs* tabs = nullptr;
  Fl_Group* addGroup = nullptr;
  Tovk::Button* newButton = nullptr;
  Tovk::Button* loadButton = nullptr;
  Fl_Box* addHelp = nullptr;
  std::vector<ControllerUI*> pages;
  Fl_Group* audioGroup = nullptr;
  Fl_Box* latencyBox = nullptr;
  Fl_Int_Input* correctionInput = nullptr;
  Fl_Int_Input* latePressInput = nullptr;
  Tovk::Button* measureButton = nullptr;
  Fl_Box* measureStatus = nullptr;
  Fl_Choice* clockChoice = nullptr;
  Fl_Check_Button* clockOutButton = nullptr;
  void buildAudioTab(int x, int y, int w, int h);
};

// The directories of the example maps that come with Vesko, those that exist: beside the
// binary as installed (<prefix>/bin and <prefix>/share/vesko/controllers), under the
// prefix it was built for, and the source tree's when it runs from its build directory.
// exe is the binary's path; empty means this process's own.
std::vector<std::string> exampleControllerDirs(const std::string& exe = "");

// A map the "Load" menu offers: the text shown and the file.
struct MapChoice
{
  std::string label;
  std::string path;
};
// The user's maps, then the examples (marked so) that the user has no map of that name for.
std::vector<MapChoice> controllerMaps(const std::string& userDir,
                                      const std::vector<std::string>& exampleDirs);
// A label as a menu item shows it literally.
std::string menuText(const std::string& label);

// Opens a controller map's web link in the desktop's browser, without a shell: "xdg-open"
// is started with the address as its one argument. An address that does not begin with
// "http" gets "http://" in front. Returns the child's pid, or -1 when it could not start;
// the child is reaped from the event loop.
pid_t openLinkInBrowser(const std::string& link);
// The address openLinkInBrowser() hands to the browser.
std::string linkAddress(const std::string& link);

#endif
