/*
 * Draws a push button with cairo into a Layer cached by look and draws the label over it. Events
 * go through buttonEvent, which keeps mouseOver and mouseClicked current.
 */
#include "button.hxx"

#include <FL/Fl.H>

#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "repaint.hxx"

namespace Tovk
{

Button::Button(int x, int y, int w, int h, const char* label)
  : Fl_Button(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
  useLabelStyle(this);
}

Button::~Button()
{
  cancelRepaint(this);
}

void Button::draw()
{
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  cairo_t* cr = cairoContext(this);
  if (cr) {
    // The key holds every state field the drawing reads, so each look gets its own picture.
    const std::string key = layerKey(colour, bgColour, greyOut, mouseOver, mouseClicked);
    picture.paint(cr, X, Y, W, H, key, [&](cairo_t* c) {
      cairo_rectangle(c, X + 1, Y + 1, W - 2, H - 2);
      setColour(c, greyOut ? greyOf(bgColour) : bgColour);
      cairo_fill_preserve(c);
      cairo_set_line_width(c, 1.3);
      cairo_rectangle(c, X + 1, Y + 1, W - 2, H - 2);
      // The pressed tint is skipped while greyed out.
      if (mouseClicked && !greyOut) {
        setColour(c, colour, 0.4);
        cairo_fill_preserve(c);
      }
      if (greyOut) {
        setColour(c, greyOf(colour));
        cairo_set_line_width(c, 1.3);
      } else {
        setColour(c, colour, mouseOver ? 1.0 : 0.6);
        cairo_set_line_width(c, mouseClicked ? 2.2 : 1.3);
      }
      cairo_stroke(c);
    });
    cairoFinish(cr);
  }
  // Drawn after cairoFinish so the label lands on top of the cairo drawing, and drawn even when no
  // context was available.
  draw_label();
}

int Button::handle(int event)
{
  return buttonEvent(this, event, mouseOver, mouseClicked);
}

void Button::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
