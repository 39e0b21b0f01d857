/*
 * Draws a progress ring that moves in sixteen steps, with an optional recording disc, through a
 * Layer keyed by step and recording flag. value_damage redraws only when the step changes.
 * shownSteps holds the step last drawn or requested, so value_damage can compare against it.
 */
#include "radialstatus.hxx"

#include <algorithm>

#include <FL/Fl.H>

#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "palette.hxx"
#include "repaint.hxx"

namespace Tovk
{

// Cairo measures angles from the right-hand side, so a quarter turn back makes the arc start at
// the top.
static const double TOP = -1.57075;

RadialStatus::RadialStatus(int x, int y, int w, int h, const char* label)
  : Fl_Slider(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
  useLabelStyle(this);
}

RadialStatus::~RadialStatus()
{
  cancelRepaint(this);
}

// The ring moves in sixteen steps.
static int stepsOf(double value)
{
  // Truncates the value. 0.5 gives 8 and 1.0 gives 16, so there are 17 possible steps, which is
  // the Layer's keep.
  return (int)(unitClamp(value) * 16);
}

void RadialStatus::value_damage()
{
  // A value inside the step on show would draw the same pixels.
  int steps = stepsOf(value());
  if (steps != shownSteps) {
    shownSteps = steps;
    redraw();
  }
}

void RadialStatus::draw()
{
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  cairo_t* cr = cairoContext(this);
  if (cr) {
    const int steps = stepsOf(value());
    // Keeps the step on record in line with what is drawn, so value_damage compares against the
    // ring now on screen.
    shownSteps = steps;
    picture.paint(cr, X, Y, W, H, layerKey(steps, recording), [&](cairo_t* c) {
      int r = std::min((int)(W * 0.5), (int)(H * 0.5));
      int cx = X + (int)(W * 0.5);
      int cy = Y + (int)(H * 0.5);
      cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);

      cairo_new_path(c);
      // Each step adds a sixteenth of a turn: 4 steps draw a quarter ring. The radius is kept from
      // going negative on small boxes.
      cairo_arc(c, cx, cy, std::max(r - 10, 0), TOP, TOP + steps * 0.0625 * 6.28);
      setColour(c, Palette::black, 0.5);
      cairo_set_line_width(c, 12);
      // A wide, half-transparent black stroke sits under a narrower accent stroke on the same
      // path, which gives the arc a dark rim.
      cairo_stroke_preserve(c);
      setColour(c, Palette::accent);
      cairo_set_line_width(c, 8.2);
      cairo_stroke(c);

      if (recording) {
        cairo_arc(c, cx, cy, std::max(r - 14, 0), 0, 6.283);
        setColour(c, Palette::red, 0.8);
        cairo_fill_preserve(c);
        setColour(c, Palette::black, 0.8);
        cairo_set_line_width(c, 2.2);
        cairo_stroke(c);
        cairo_arc(c, cx, cy, 10, 0, 6.283);
        setColour(c, Palette::black);
        cairo_fill(c);
      } else {
        cairo_arc(c, cx, cy, 10, 0, 6.283);
        cairo_set_source_rgb(c, 0.3, 0.3, 0.3);
        cairo_fill(c);
      }
    });
    cairoFinish(cr);
  }
  draw_label();
}

int RadialStatus::handle(int event)
{
  return buttonEvent(this, event, mouseOver, mouseClicked);
}

void RadialStatus::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
