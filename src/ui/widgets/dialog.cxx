#include "dialog.hxx"

#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

namespace dialog
{
std::function<int(const char*, const char*, const char*, const char*)> choiceAnswerer;
std::function<const char*(const char*, const char*)> inputAnswerer;
std::function<std::string(const Fl_Menu_Item*)> popupAnswerer;
std::function<std::string(FileMode, const char*)> fileAnswerer;
std::function<std::string(const char*)> directoryAnswerer;

std::function<void()> dismissAnswerer;

namespace
{
// Questions open now (one may open inside another's loop), and whether the innermost was
// taken down by dismiss().
int openQuestions = 0;
bool dismissed = false;

// Runs one question; what it answered, or `none` when it was dismissed meanwhile.
template <class T, class F> T ask(T none, F f)
{
  openQuestions++;
  dismissed = false;
  T answer = f();
  openQuestions--;
  const bool gone = dismissed;
  dismissed = false;
  return gone ? none : answer;
}
} // namespace

int choice(const char* question, const char* b0, const char* b1, const char* b2)
{
  return ask(-1, [&] {
    if (choiceAnswerer)
      return choiceAnswerer(question, b0, b1, b2);
    return fl_choice("%s", b0, b1, b2, question);
  });
}

namespace
{
// A text box that offers its text selected whenever it gets the focus, so that typing
// replaces the proposal (a session name, the current tempo) instead of adding to it.
class OfferingInput : public Fl_Input
{
public:
  using Fl_Input::Fl_Input;
  int handle(int event) override
  {
    const int r = Fl_Input::handle(event);
    if (event == FL_FOCUS)
      position(size(), 0);
    return r;
  }
};

struct InputAnswer
{
  Fl_Window* window = nullptr;
  bool confirmed = false;
};

void confirmCb(Fl_Widget*, void* a)
{
  static_cast<InputAnswer*>(a)->confirmed = true;
  static_cast<InputAnswer*>(a)->window->hide();
}
void dismissCb(Fl_Widget*, void* a) { static_cast<InputAnswer*>(a)->window->hide(); }

// The text box of our own: the proposal selected, Enter confirms, Escape cancels.
const char* askForText(const char* question, const char* defaultText)
{
  static std::string answer;
  Fl_Group* outer = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Window window(440, 105, "Vesko");
  InputAnswer state;
  state.window = &window;
  Fl_Box prompt(10, 8, 420, 25);
  prompt.copy_label(question ? question : "");
  prompt.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  OfferingInput field(10, 36, 420, 25);
  field.value(defaultText ? defaultText : "");
  Fl_Button cancel(260, 70, 80, 25, "Cancel");
  cancel.callback(dismissCb, &state);
  Fl_Return_Button ok(350, 70, 80, 25, "OK");
  ok.callback(confirmCb, &state);
  window.end();
  // Escape and the window manager's close button cancel.
  window.callback(dismissCb, &state);
  window.set_modal();
  window.hotspot(&field);
  window.show();
  field.take_focus();
  field.position(field.size(), 0);
  while (window.shown())
    Fl::wait();
  Fl_Group::current(outer);
  if (!state.confirmed)
    return nullptr;
  answer = field.value();
  return answer.c_str();
}
} // namespace


const char* input(const char* question, const char* defaultText)
{
  return ask<const char*>(nullptr, [&]() -> const char* {
    if (inputAnswerer)
      return inputAnswerer(question, defaultText);
    return askForText(question, defaultText);
  });
}

bool dismiss()
{
  if (openQuestions == 0)
    return false;
  dismissed = true;
  if (dismissAnswerer)
    dismissAnswerer();
  // The question's window is the modal one on top; its loop ends once the window is hidden.
  else if (Fl_Window* w = Fl::modal())
    w->hide();
  return true;
}

// Finds an item by its text anywhere in the menu, submenus included.
static const Fl_Menu_Item* findItem(const Fl_Menu_Item* menu, const std::string& text)
{
  int depth = 0;
  for (const Fl_Menu_Item* m = menu; depth > 0 || m->text; m++) {
    if (!m->text) {
      depth--;
      continue;
    }
    if (text == m->text)
      return m;
    if (m->flags & FL_SUBMENU)
      depth++;
  }
  return nullptr;
}

const Fl_Menu_Item* popup(const Fl_Menu_Item* menu, int x, int y)
{
  if (popupAnswerer) {
    std::string text = popupAnswerer(menu);
    return text.empty() ? nullptr : findItem(menu, text);
  }
  return menu->popup(x, y);
}

std::string chooseFile(FileMode mode, const char* title, const char* filter,
                       const std::string& directory)
{
  if (fileAnswerer)
    return fileAnswerer(mode, title);
  // The native chooser runs the desktop toolkit's own loop where found, and this toolkit's
  // timers (the drain that gives a growing take its room) wait for the next desktop event:
  // a chooser left open cost a take its frames. The toolkit's own chooser keeps them running.
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  Fl_Native_File_Chooser chooser;
  chooser.type(mode == FileMode::Open ? Fl_Native_File_Chooser::BROWSE_FILE
                                      : Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  chooser.title(title);
  if (filter)
    chooser.filter(filter);
  if (!directory.empty())
    chooser.directory(directory.c_str());
  // 0: chosen; 1: cancelled; -1: failed.
  if (chooser.show() != 0 || !chooser.filename() || !chooser.filename()[0])
    return "";
  return chooser.filename();
}

std::string chooseDirectory(const char* title, const std::string& directory)
{
  if (directoryAnswerer)
    return directoryAnswerer(title);
  Fl_File_Chooser chooser(directory.c_str(), "*", Fl_File_Chooser::DIRECTORY, title);
  chooser.show();
  while (chooser.shown())
    Fl::wait();
  const char* v = chooser.value(1);
  if (!v || !v[0])
    return "";
  return v;
}
} // namespace dialog
