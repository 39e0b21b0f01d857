/*
 * Draws a column of clip cells, one per scene, for a track or for the master column, and turns
 * clicks on them into engine requests. Each cell shows a coloured square with a glyph for its
 * state, plus the clip or scene name cut to fit with an ellipsis. The whole column is painted as
 * one picture, keyed on what it shows. A left click presses the clip or launches the scene. A
 * right click opens the clip menu, which is built from a static template each time, or renames a
 * scene. Hover tips alternate between two text buffers, so the text the tooltip points at is never
 * overwritten while it is shown.
 */
#include "clipselector.hxx"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>
#include <unistd.h>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Tooltip.H>

#include "dialog.hxx"
#include "enginerequests.hxx"
#include "gridstate.hxx"
#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "palette.hxx"
#include "repaint.hxx"

namespace Tovk
{

namespace
{

enum class Glyph { None, Play, Ring, Dot, Plus };

struct CellLook
{
  Colour colour;
  Glyph glyph;
};

// Queued states share the blue square and keep the glyph of the state they lead to.
CellLook lookOf(int state)
{
  // States 1 to 8 come in pairs: each odd state has its own colour, and the even state after it is
  // its queued form, blue with the same glyph. Any other value, 0 included, draws as an empty grid
  // square.
  switch (state) {
  case 1: return {Colour{0.0f, 1.0f, 0.0f}, Glyph::Play};
  case 2: return {Palette::blue, Glyph::Play};
  case 3: return {Colour{1.0f, 0.6f, 0.0f}, Glyph::Ring};
  case 4: return {Palette::blue, Glyph::Ring};
  case 5: return {Palette::red, Glyph::Dot};
  case 6: return {Palette::blue, Glyph::Dot};
  // A cross: layers being added onto the loop as it plays.
  case 7: return {Colour{1.0f, 0.2f, 0.6f}, Glyph::Plus};
  case 8: return {Palette::blue, Glyph::Plus};
  default: return {Palette::grid, Glyph::None};
  }
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8Length(const std::string& s, size_t i)
{
  unsigned char c = (unsigned char)s[i];
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four. For example, 0xC3 >> 5 is 0x6, so the length is 2. Continuation bytes and bytes from
  // 0xF8 up give 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut short by the end of the string counts as malformed.
  if (n == 0 || i + n > s.size())
    return 0;
  for (size_t k = 1; k < n; k++)
    if (((unsigned char)s[i + k] >> 6) != 0x2)
      return 0;
  return n;
}

// The characters of a name, whole. Names come from file names and old sessions, and cairo
// puts the window's shared context into a lasting error on malformed UTF-8, so bytes that
// do not form a character are left out.
std::vector<std::string> characters(const std::string& name)
{
  std::vector<std::string> out;
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8Length(name, i);
    // A bad byte is skipped on its own, so the byte after it still gets its chance to start a
    // character.
    if (n == 0) {
      i++;
      continue;
    }
    out.push_back(name.substr(i, n));
    i += n;
  }
  return out;
}

const char* const ELLIPSIS = "\xe2\x80\xa6";

// The "Beats" entries: the text shown and the loop length it sets.
struct BeatsItem
{
  const char* text;
  int beats;
};
// These texts double as keys: clipMenu finds the chosen length by comparing the item's text, so
// each must differ from every other menu label.
const BeatsItem beatsItems[] = {{"1       ", 1}, {"2", 2},   {"4", 4},  {"8", 8},
                                {"16", 16},      {"32", 32}, {"64", 64}};

Fl_Menu_Item menuItem(const char* text, int flags = 0)
{
  // Only the text and flags are set, with no shortcut or callback, because clipMenu acts on the
  // item the popup returns.
  return Fl_Menu_Item{text, 0, nullptr, nullptr, flags, 0, 0, 0, 0};
}

// The Beats entries follow their submenu item and end at the first null item; the last null item
// ends the menu. clipMenu copies this template before setting any flags.
const Fl_Menu_Item clipMenuItems[] = {menuItem("Overdub"),
                                      menuItem("Undo"),
                                      menuItem("Redo", FL_MENU_DIVIDER),
                                      menuItem("Load"),
                                      menuItem("Capture"),
                                      menuItem("Save"),
                                      menuItem("Select"),
                                      menuItem("Beats", FL_SUBMENU | FL_MENU_DIVIDER),
                                      menuItem(beatsItems[0].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[1].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[2].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[3].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[4].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[5].text, FL_MENU_RADIO),
                                      menuItem(beatsItems[6].text, FL_MENU_RADIO),
                                      menuItem(nullptr),
                                      menuItem("Use as tempo"),
                                      menuItem("Rename", FL_MENU_DIVIDER),
                                      menuItem("Clear"),
                                      menuItem(nullptr)};
} // namespace

std::string fitName(const std::string& name, double width,
                    const std::function<double(const std::string&)>& measure)
{
  std::string whole = name;
  // A sound file's extension tells the performer nothing in a clip cell.
  static const char* const extensions[] = {".wav", ".flac", ".ogg", ".aiff", ".aif", ".mp3", ".opus"};
  // Only the first matching extension is stripped, ignoring case, and only when something comes
  // before it: "Drums.WAV" becomes "Drums", while ".wav" stays as it is.
  for (const char* ext : extensions) {
    const size_t n = strlen(ext);
    if (whole.size() > n && strcasecmp(whole.c_str() + whole.size() - n, ext) == 0) {
      whole.resize(whole.size() - n);
      break;
    }
  }
  std::vector<std::string> chars = characters(whole);
  std::string out;
  for (const std::string& c : chars)
    out += c;
  // The name is rebuilt from whole characters, so malformed bytes are gone even when the name
  // already fits.
  if (measure(out) <= width)
    return out;
  // Cut at the end, with a mark that says so, as many characters as fit with it.
  while (!chars.empty()) {
    chars.pop_back();
    out.clear();
    for (const std::string& c : chars)
      out += c;
    if (measure(out + ELLIPSIS) <= width)
      return out + ELLIPSIS;
  }
  return "";
}

ClipSelector::ClipSelector(int x, int y, int w, int h, const char* label, bool master)
  : Fl_Button(x, y, w, h), X(x), Y(y), W(w), H(h), master(master)
{
  copy_label(label ? label : "");
  // Master cells start with the names "Scene 1", "Scene 2" and so on.
  if (master)
    for (int i = 0; i < NSCENES; i++)
      clips[i].name = "Scene " + std::to_string(i + 1);
}

ClipSelector::~ClipSelector()
{
  cancelRepaint(this);
}

void ClipSelector::setState(int scene, int state)
{
  if (scene < 0 || scene >= NSCENES)
    return;
  clips[scene].state = state;
  redraw();
}

int ClipSelector::getState(int scene) const
{
  if (scene < 0 || scene >= NSCENES)
    return 0;
  return clips[scene].state;
}

const std::string& ClipSelector::getClipName(int scene) const
{
  // Out of range returns a static empty string, so the returned reference stays valid.
  static const std::string none;
  if (scene < 0 || scene >= NSCENES)
    return none;
  return clips[scene].name;
}

void ClipSelector::setClipName(int scene, const std::string& name)
{
  if (scene < 0 || scene >= NSCENES)
    return;
  clips[scene].name = name;
  redraw();
}

void ClipSelector::setBeats(int scene, int beats)
{
  // Nothing on the cell shows it: no redraw.
  if (scene >= 0 && scene < NSCENES)
    clips[scene].beats = beats;
}

int ClipSelector::getBeats(int scene) const
{
  return scene >= 0 && scene < NSCENES ? clips[scene].beats : 0;
}

void ClipSelector::setLayers(int scene, int undo, int redo)
{
  // Only the menu shows them: no redraw.
  if (scene >= 0 && scene < NSCENES) {
    clips[scene].undo = undo;
    clips[scene].redo = redo;
  }
}

void ClipSelector::setSpecial(int scene)
{
  // -1 clears the highlight. A repeated -1 skips the redraw, while setting the same valid scene
  // again still redraws.
  if (scene < -1 || scene >= NSCENES)
    return;
  if (scene == -1 && special == -1)
    return;
  special = scene;
  redraw();
}

int ClipSelector::cellAt(int y) const
{
  // With ch = 25, y = Y + 60 gives cell 2. Points above the widget give 0 and points below the
  // last cell give the last, so the result is always in range.
  int ch = H / NSCENES;
  if (ch <= 0 || y < Y)
    return 0;
  return std::min((y - Y) / ch, NSCENES - 1);
}

void ClipSelector::draw()
{
  // Only full redraws paint, and only once the backdrop behind the widget is fresh; partial damage
  // paints nothing.
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  cairo_t* cr = cairoContext(this);
  if (!cr)
    return;
  // The key covers what the picture shows: the highlighted cell and each cell's state and name.
  // Beats and layer counts, which are not drawn, are left out.
  std::string key = layerKey(special);
  for (const ClipCell& cell : clips)
    key += layerKey(cell.state, cell.name);
  picture.paint(cr, X, Y, W, H, key, [&](cairo_t* c) {
    const int ch = H / NSCENES;
    const int half = H / 20;
    // This is the text baseline within a cell: for ch = 30, 8 × 0.66 + 13 truncates to 18, and
    // adding 1 gives 19.
    const int textY = (int)((ch - 22) * 0.66 + 13) + 1;
    cairo_select_font_face(c, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 11);

    for (int i = 0; i < NSCENES; i++) {
      const int yi = Y + i * ch;

      cairo_rectangle(c, X + 2, yi + 1, W - 3, ch - 4);
      setColour(c, Palette::grid, 0.4);
      cairo_fill(c);

      CellLook look = lookOf(clips[i].state);
      // The state square is ch - 4 wide, so the divider sits at X + ch - 1 and the name starts at
      // X + ch + 5.
      cairo_rectangle(c, X + 2, yi + 1, ch - 4, ch - 4);
      setColour(c, look.colour);
      cairo_fill(c);

      setColour(c, Palette::black);
      switch (look.glyph) {
      case Glyph::Play:
        cairo_move_to(c, X + half - 4, yi + half - 5);
        cairo_line_to(c, X + half + 5, yi + half);
        cairo_line_to(c, X + half - 4, yi + half + 5);
        cairo_close_path(c);
        cairo_fill(c);
        break;
      case Glyph::Ring:
        cairo_new_sub_path(c);
        cairo_arc(c, X + half, yi + half, 4.3, 0, 6.29);
        cairo_set_line_width(c, 2.2);
        cairo_stroke(c);
        break;
      case Glyph::Dot:
        cairo_new_sub_path(c);
        cairo_arc(c, X + half, yi + half, 4.3, 0, 6.29);
        cairo_fill(c);
        break;
      case Glyph::Plus:
        // On whole pixels, so the thin arms stay crisp.
        cairo_rectangle(c, X + half - 4, yi + half - 1, 9, 3);
        cairo_rectangle(c, X + half - 1, yi + half - 4, 3, 9);
        cairo_fill(c);
        break;
      case Glyph::None:
        break;
      }

      cairo_rectangle(c, X + 2, yi + 1, W - 3, ch - 3);
      cairo_move_to(c, X + ch - 1, yi + 1);
      cairo_line_to(c, X + ch - 1, yi + ch - 1);
      setColour(c, Palette::black);
      cairo_set_line_width(c, 1.3);
      cairo_stroke(c);

      // This is the width left for the name after the square and its margins; fitName measures
      // with the font set above.
      const double room = W - ch - 9;
      std::string name = fitName(clips[i].name, room, [c](const std::string& t) {
        cairo_text_extents_t e;
        cairo_text_extents(c, t.c_str(), &e);
        return e.x_advance;
      });
      if (!name.empty()) {
        cairo_move_to(c, X + ch + 5, yi + textY);
        setColour(c, Palette::white, 0.9);
        cairo_show_text(c, name.c_str());
        // Drops the current point that show_text leaves, so the highlight outline below starts on
        // a fresh path.
        cairo_new_path(c);
      }

      if (i == special) {
        cairo_rectangle(c, X + 2, yi + 1, W - 3, ch - 3);
        setColour(c, Palette::blue);
        cairo_set_line_width(c, 1.3);
        cairo_stroke(c);
      }
    }
  });
  cairoFinish(cr);
}

int ClipSelector::handle(int event)
{
  switch (event) {
  case FL_PUSH: {
    pressedLook = true;
    const int cell = cellAt(Fl::event_y());
    // Any click but a right click acts at once: the master column launches the scene, and a track
    // cell sends a press for its clip and runs the widget callback.
    if (!Fl::event_button3()) {
      if (master) {
        EngineRequests::launchScene(cell);
        redraw();
      } else {
        EngineRequests::pressClip(ID, cell);
        redraw();
        do_callback();
      }
      return 1;
    }
    if (master) {
      // A right click on the master column renames the scene, through actions.renameScene when it
      // is set and otherwise only in this widget; a null answer changes nothing.
      const char* text = dialog::input("Scene name: ", clips[cell].name.c_str());
      if (text) {
        if (actions.renameScene)
          actions.renameScene(cell, text);
        else
          setClipName(cell, text);
      }
      redraw();
      return 1;
    }
    // A dismissed menu, or a greyed entry picked, returns 0, so the press is not reported as
    // handled.
    if (!clipMenu(cell))
      return 0;
    redraw();
    do_callback();
    return 1;
  }
  case FL_RELEASE:
    // The grid acts on presses only: a release never reaches the engine.
    return 1;
  case FL_MOVE:
    showCellTip(cellAt(Fl::event_y()));
    return 1;
  case FL_ENTER:
    showCellTip(cellAt(Fl::event_y()));
    // Entering updates the tip as well as the button's hover look.
    return buttonEvent(this, event, mouseOver, pressedLook);
  case FL_LEAVE:
  case FL_DRAG:
  case FL_SHORTCUT:
    // As every push button of the toolkit.
    return buttonEvent(this, event, mouseOver, pressedLook);
  case FL_ACTIVATE:
  case FL_DEACTIVATE:
    // Taken here, so the base class's handling of activation changes does not run.
    return 1;
  default:
    return Fl_Widget::handle(event);
  }
}

void ClipSelector::showCellTip(int cell)
{
  if (cell < 0 || cell >= NSCENES)
    return;
  const ClipCell& c = clips[cell];
  // Writes into the slot not shown: the widget's tooltip keeps a pointer to its text, so the text
  // on screen stays intact until the switch below.
  const int next = 1 - tipShown;
  if (master) {
    snprintf(tipText[next], sizeof tipText[next], "%s (click: launch; right click: rename)",
             c.name.empty() ? "Scene" : c.name.c_str());
  } else {
    // Out-of-range states read as 0 for the name lookup, which keeps the index inside
    // GridStateNames.
    const int state = c.state >= 0 && c.state < GRID_STATE_COUNT ? c.state : 0;
    char length[24] = "";
    // The length appears only for a non-empty clip with a positive beat count, e.g. ", 8 beats"
    // after the state name.
    if (c.beats > 0 && state != STATE_EMPTY)
      snprintf(length, sizeof length, ", %d beats", c.beats);
    snprintf(tipText[next], sizeof tipText[next], "Scene %d: %s%s (right click: clip menu)",
             cell + 1, GridStateNames[state], length);
  }
  // When the text is the same as now there is no switch, so moving within one cell leaves the tip
  // alone.
  if (tooltip() && strcmp(tooltip(), tipText[next]) == 0)
    return;
  tipShown = next;
  tooltip(tipText[tipShown]);
  // Moving onto another cell of the same widget: the toolkit would keep the old text up.
  if (Fl_Tooltip::current() == this)
    Fl_Tooltip::enter_area(this, 0, 0, w(), h(), tipText[tipShown]);
}

bool ClipSelector::clipMenu(int cell)
{
  // The clip's length shows as the one chosen of the Beats entries; Undo and Redo are
  // greyed while the clip has no layer to take back or bring back, Capture unless the
  // clip is empty (it turns the last bars played into the clip).
  Fl_Menu_Item items[sizeof(clipMenuItems) / sizeof(clipMenuItems[0])];
  // A local copy, so checkmarks and greying apply to this menu only and the static template stays
  // unmarked.
  std::copy(std::begin(clipMenuItems), std::end(clipMenuItems), items);
  for (Fl_Menu_Item& m : items) {
    if (!m.text)
      continue;
    // The Beats entry equal to the clip's length is checked; a length that matches none leaves
    // them all unchecked.
    for (const BeatsItem& b : beatsItems)
      if (strcmp(m.text, b.text) == 0 && b.beats == clips[cell].beats)
        m.flags |= FL_MENU_VALUE;
    if ((strcmp(m.text, "Undo") == 0 && clips[cell].undo <= 0) ||
        (strcmp(m.text, "Redo") == 0 && clips[cell].redo <= 0) ||
        (strcmp(m.text, "Capture") == 0 && clips[cell].state != 0))
      m.flags |= FL_MENU_INACTIVE;
  }
  const Fl_Menu_Item* item = dialog::popup(items, Fl::event_x(), Fl::event_y());
  if (!item || !item->text || !item->active())
    return false;
  const std::string chosen = item->text;

  if (chosen == "Overdub") {
    EngineRequests::overdubClip(ID, cell);
  } else if (chosen == "Capture") {
    EngineRequests::captureClip(ID, cell);
  } else if (chosen == "Undo") {
    EngineRequests::undoClip(ID, cell);
  } else if (chosen == "Redo") {
    EngineRequests::redoClip(ID, cell);
  } else if (chosen == "Load") {
    if (actions.loadSample)
      actions.loadSample(ID, cell);
  } else if (chosen == "Save") {
    // Save returns its own result, so a refused overwrite reports the press as unhandled.
    return saveClip(cell);
  } else if (chosen == "Select") {
    EngineRequests::selectClip(ID, cell);
  } else if (chosen == "Use as tempo") {
    EngineRequests::useAsTempo(ID, cell);
  } else if (chosen == "Rename") {
    const char* text = dialog::input("Clip name: ", clips[cell].name.c_str());
    if (text) {
      if (actions.renameClip)
        actions.renameClip(ID, cell, text);
      else
        setClipName(cell, text);
    }
  } else if (chosen == "Clear") {
    EngineRequests::clearClip(ID, cell);
  } else {
    // Any other text is one of the Beats entries and is matched back to its beat count.
    for (const BeatsItem& b : beatsItems)
      if (chosen == b.text)
        EngineRequests::setLoopLength(ID, cell, b.beats);
  }
  return true;
}

bool ClipSelector::saveClip(int cell)
{
  // Without both actions, or when the file chooser returns an empty path, nothing is saved, yet
  // the press counts as handled.
  if (!actions.chooseSaveFile || !actions.saveClip)
    return true;
  const std::string path = actions.chooseSaveFile();
  if (path.empty())
    return true;
  // An existing file is written over only when the dialog returns 1, the "Overwrite" button.
  if (access(path.c_str(), F_OK) == 0 &&
      dialog::choice("Overwrite file?", "Cancel", "Overwrite", nullptr) != 1)
    return false;
  actions.saveClip(ID, cell, path);
  return true;
}

void ClipSelector::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  // X, Y, W and H mirror the new geometry for drawing and for cellAt.
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
