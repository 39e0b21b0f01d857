/*
 * Paints a strip's backdrop and title band with cairo. The picture is cached in a Layer keyed by
 * the title, and a right click in the band renames the strip. The X, Y, W and H fields mirror the
 * widget's box; resize refreshes them and requests a redraw.
 */
#include "background.hxx"

#include <FL/Fl.H>

#include "dialog.hxx"
#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "palette.hxx"
#include "repaint.hxx"

namespace Tovk
{

// Height of the title band, used both to draw it and to test where a click landed.
static const int TITLE_BAND = 20;

Background::Background(int x, int y, int w, int h, const char* label)
  : Fl_Widget(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
}

Background::~Background()
{
  cancelRepaint(this);
}

void Background::draw()
{
  // Draws only on full damage and when backdropFresh allows it.
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  cairo_t* cr = cairoContext(this);
  if (!cr)
    return;
  const std::string title = label() ? label() : "";
  // The cache key depends only on the title, so a rename paints a new picture.
  picture.paint(cr, X, Y, W, H, layerKey(title), [&](cairo_t* c) {
    cairo_set_line_width(c, 1.5);
    cairo_rectangle(c, X, Y, W, H);
    setColour(c, Palette::stripBackground);
    cairo_fill(c);
    cairo_rectangle(c, X, Y, W, TITLE_BAND);
    cairo_fill(c);

    cairo_select_font_face(c, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 10);
    setColour(c, Palette::blue);
    cairo_move_to(c, X + 10, Y + 14);
    cairo_show_text(c, title.c_str());

    cairo_new_path(c);
    cairo_move_to(c, X, Y + TITLE_BAND);
    cairo_line_to(c, X + W, Y + TITLE_BAND);
    cairo_stroke(c);

    cairo_rectangle(c, X, Y, W, H);
    setColour(c, Palette::grid);
    cairo_stroke(c);
  });
  cairoFinish(cr);
}

int Background::handle(int event)
{
  switch (event) {
  case FL_PUSH:
    // Only a right click above Y + TITLE_BAND asks for a name. Every push still returns 1, so the
    // background takes it.
    if (Fl::event_button() == FL_RIGHT_MOUSE && Fl::event_y() < Y + TITLE_BAND) {
      const char* name = dialog::input("Track name: ", label() ? label() : "");
      // A null answer (cancelled or dismissed) leaves the name as it was.
      if (name) {
        copy_label(name);
        redraw();
        // The owner keeps the name beyond the widget (the window's state, the session).
        do_callback();
      }
    }
    return 1;
  case FL_RELEASE:
  case FL_DRAG:
    return 1;
  case FL_SHORTCUT:
    // Fires the callback only when the widget's own shortcut test matches.
    if (!shortcutMatches(this))
      return 0;
    do_callback();
    return 1;
  default:
    return Fl_Widget::handle(event);
  }
}

void Background::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
