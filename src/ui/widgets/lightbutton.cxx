/*
 * Draws a lamp button through a Layer whose key holds both colours, the lit state and the pointer
 * state, so each look is rendered once and then composited. Events fire the callback on press and
 * update the hover state.
 */
#include "lightbutton.hxx"

#include <FL/Fl.H>

#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "repaint.hxx"

namespace Tovk
{

LightButton::LightButton(int x, int y, int w, int h, const char* label)
  : Fl_Button(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
  useLabelStyle(this);
}

LightButton::~LightButton()
{
  cancelRepaint(this);
}

void LightButton::draw()
{
  // If the backdrop is not fresh, backdropFresh has already queued a repaint of the area, so
  // drawing now would paint over a stale picture.
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  lit = value() != 0;
  cairo_t* cr = cairoContext(this);
  if (cr) {
    // Lit and hover give four looks, which matches the Layer's keep of 4. A colour change makes a
    // new key.
    picture.paint(cr, X, Y, W, H, layerKey(colour, bgColour, lit, mouseOver), [&](cairo_t* c) {
      cairo_rectangle(c, X + 1, Y + 1, W - 2, H - 2);
      setColour(c, bgColour, 0.4);
      cairo_fill_preserve(c);
      cairo_set_line_width(c, 1.5);
      cairo_rectangle(c, X + 1, Y + 1, W - 2, H - 2);
      if (lit) {
        setColour(c, colour, 0.4);
        cairo_fill_preserve(c);
      }
      setColour(c, colour, mouseOver ? 1.0 : 0.7);
      cairo_stroke(c);
    });
    cairoFinish(cr);
  }
  draw_label();
}

int LightButton::handle(int event)
{
  switch (event) {
  case FL_PUSH:
    // The button fires on press and is never toggled here. The owner sets the value that draw
    // reads.
    do_callback();
    return 1;
  case FL_RELEASE:
  case FL_ACTIVATE:
  case FL_DEACTIVATE:
    return 1;
  case FL_ENTER:
  case FL_LEAVE:
    mouseOver = (event == FL_ENTER);
    redraw();
    return 1;
  case FL_DRAG: {
    bool inside = Fl::event_inside(this);
    if (inside != lit) {
      lit = inside;
      redraw();
    }
    return 1;
  }
  case FL_SHORTCUT:
    if (!shortcutMatches(this))
      return 0;
    do_callback();
    return 1;
  default:
    return Fl_Widget::handle(event);
  }
}

void LightButton::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
