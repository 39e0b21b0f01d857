/*
 * Draws a rotary 0..1 control on an Fl_Slider: a dark well arc, then a value arc with a pointer to
 * the centre, cached in a Layer keyed by value and bipolar. Drag and wheel input are handled here,
 * and each step fires the callback. value_damage makes values set by the owner update the tooltip
 * and redraw.
 */
#include "dial.hxx"

#include <algorithm>

#include <FL/Fl.H>

#include "cairocontext.hxx"
#include "layer.hxx"
#include "palette.hxx"
#include "repaint.hxx"

namespace Tovk
{

// Angles in radians, in cairo's direction: the track runs from the lower left through the
// top to the lower right; the value at the top is 4.73.
static const double START = 2.46;
static const double SPAN = 4.54;
static const double END = 0.75;
// 2.46 + 4.54 × 0.5 = 4.73, so a value of 0.5 points straight up.
static const double TOP = 4.73;

Dial::Dial(int x, int y, int w, int h, const char* label)
  : Fl_Slider(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
  useLabelStyle(this);
}

Dial::~Dial()
{
  cancelRepaint(this);
}

void Dial::value_damage()
{
  tipText.follow(this, value());
  redraw();
}

void Dial::tip(const char* name, Tip::Describe describe)
{
  tipText.set(name, describe);
  tipText.follow(this, value());
}

void Dial::draw()
{
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  if (drawLabel)
    draw_label();
  cairo_t* cr = cairoContext(this);
  if (!cr)
    return;
  // For a 30×30 dial, radius = 0.9 × 15 = 13.5 and lineWidth = 13.5 / 12 + 1.4 ≈ 2.53.
  radius = 0.9f * (std::min(W, H) * 0.5f);
  lineWidth = radius / 12.f + 1.4f;
  const float v = unitClamp(value());
  picture.paint(cr, X, Y, W, H, layerKey(v, bipolar), [&](cairo_t* c) {
    int cx = X + W / 2;
    int cy = Y + H / 2;
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);

    cairo_new_path(c);
    cairo_arc(c, cx, cy, radius, START, END);
    setColour(c, Palette::well);
    cairo_set_line_width(c, lineWidth - 0.2);
    cairo_stroke(c);

    double a = START + SPAN * v;
    // From the top toward the value: v = 0.2 gives a ≈ 3.37, below TOP, so the arc runs backwards
    // from the top.
    if (bipolar) {
      if (a < TOP)
        cairo_arc_negative(c, cx, cy, radius, TOP, a);
      else
        cairo_arc(c, cx, cy, radius, TOP, a);
    } else {
      cairo_arc(c, cx, cy, radius, START, a);
    }
    // The line back to the centre draws the pointer.
    cairo_line_to(c, cx, cy);
    setColour(c, Palette::accent, 0.8);
    cairo_set_line_width(c, lineWidth);
    cairo_stroke(c);
  });
  cairoFinish(cr);
}

int Dial::handle(int event)
{
  switch (event) {
  case FL_ENTER:
  case FL_LEAVE:
    return 1; // the pointer over the dial: its tooltip
  case FL_PUSH:
    mouseClicked = true;
    redraw();
    return 1;
  case FL_RELEASE:
    if (mouseClicked) {
      mouseClicked = false;
      redraw();
    }
    // Cleared so that the next drag takes a fresh starting height.
    dragging = false;
    return 1;
  case FL_DRAG:
    // Only left-button drags change the value.
    if (!Fl::event_button1())
      return 1;
    // The first drag event only records the height. Each later pixel upward adds 0.01, so 25
    // pixels up adds 0.25.
    if (!dragging) {
      dragging = true;
      lastY = Fl::event_y();
    } else {
      float v = (float)value() + (float)(lastY - Fl::event_y()) / 100.f;
      set_value(unitClamp(v));
      lastY = Fl::event_y();
    }
    tipText.follow(this, value());
    redraw();
    do_callback();
    return 1;
  case FL_MOUSEWHEEL:
    // Each wheel notch down (dy = 1) lowers the value by 0.1, and each notch up raises it.
    set_value(unitClamp((float)value() - 0.1f * (float)Fl::event_dy()));
    tipText.follow(this, value());
    redraw();
    do_callback();
    return 1;
  default:
    return Fl_Widget::handle(event);
  }
}

void Dial::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
