/*
 * A fader, vertical or horizontal, with two level meters behind its handle. setAmplitude() stores
 * the left and right levels and asks for a repaint only on a large enough change. draw() paints
 * three layers, each keyed by the values its picture is drawn from. Dragging moves the value by
 * the pointer's travel relative to the fader's length and calls the callback on every drag event.
 */
#include "widgets/volume.hxx"

#include <cmath>

#include <FL/Fl.H>

#include "widgets/buttonevents.hxx"
#include "widgets/cairocontext.hxx"
#include "widgets/layer.hxx"
#include "widgets/palette.hxx"
#include "widgets/repaint.hxx"

namespace Tovk
{

static const float SILENCE = 0.1f;
static const float LEVEL_STEP = 0.025f;

Volume::Volume(int x, int y, int w, int h, const char* label)
  : Fl_Slider(x, y, w, h), X(x), Y(y), W(w), H(h)
{
  copy_label(label ? label : "");
  useLabelStyle(this);
  value(0.78);
}

Volume::~Volume()
{
  cancelRepaint(this);
}

void Volume::value_damage()
{
  redraw();
}

void Volume::setAmplitude(float left, float right)
{
  if (left < SILENCE)
    left = 0.f;
  if (right < SILENCE)
    right = 0.f;
  if (std::fabs(left - levelLeft) > LEVEL_STEP || std::fabs(right - levelRight) > LEVEL_STEP) {
    levelLeft = left;
    levelRight = right;
    redraw();
  }
}

void Volume::setOrientationHorizontal()
{
  horizontal = true;
  redraw();
}

void Volume::draw()
{
  if (!(damage() & FL_DAMAGE_ALL) || !backdropFresh(this))
    return;
  cairo_t* cr = cairoContext(this);
  if (!cr)
    return;

  // Three pictures, bottom to top: the panel, the meters, the handle with the border (the knob). The
  // meters move while the rest stays as it is.
  panel.paint(cr, X, Y, W, H, std::string(), [&](cairo_t* c) {
    cairo_set_line_width(c, 1.5);
    cairo_rectangle(c, X, Y, W, H);
    setColour(c, Palette::grid, 0.4);
    cairo_fill(c);

    cairo_set_line_width(c, 1.0);
    cairo_move_to(c, X, Y);
    cairo_line_to(c, X, Y + H);
    cairo_move_to(c, X + W / 2, Y);
    cairo_line_to(c, X + W / 2, Y + H);
    for (int i = 0; i < 4; i++) {
      cairo_move_to(c, X, Y + i * H / 4);
      cairo_line_to(c, X + W, Y + i * H / 4);
    }
    setColour(c, Palette::grid, 0.5);
    cairo_stroke(c);
  });

  // Levels above full scale would reach out of the fader.
  const float l = unitClamp(levelLeft);
  const float r = unitClamp(levelRight);
  meters.paint(cr, X, Y, W, H, layerKey(l, r, horizontal), [&](cairo_t* c) {
    if (horizontal) {
      cairo_rectangle(c, X, Y + 0.15 * H, l * W, 9.9);
      cairo_rectangle(c, X, Y + 0.56 * H, r * W, 9.9);
    } else {
      // Vertical meters grow up from the bottom: with H = 200 and l = 0.25 the bar starts at Y +
      // 150 and is 50 tall.
      cairo_rectangle(c, X + 0.15 * W, Y + (1 - l) * H, 9.9, l * H);
      cairo_rectangle(c, X + 0.56 * W, Y + (1 - r) * H, 9.9, r * H);
    }
    setColour(c, Palette::blue, 0.21);
    cairo_fill_preserve(c);
    setColour(c, Palette::blue);
    cairo_set_line_width(c, 1.0);
    cairo_stroke(c);
  });

  const float v = unitClamp(value());
  knob.paint(cr, X, Y, W, H, layerKey(v, horizontal), [&](cairo_t* c) {
    // The 20-pixel handle keeps 2 pixels clear at each end; vertically with H = 124, v = 1 puts
    // its top at Y + 2, v = 0 at Y + 102, and v = 0.78 at Y + 24.
    if (horizontal)
      cairo_rectangle(c, X + 2 + (W - 24) * v, Y + 5, 20, H - 10);
    else
      cairo_rectangle(c, X + 5, Y + 2 + (1 - v) * (H - 24), W - 10, 20);
    setColour(c, Palette::accent);
    cairo_set_line_width(c, 1.9);
    cairo_stroke(c);

    cairo_rectangle(c, X, Y, W, H);
    setColour(c, Palette::black);
    cairo_stroke(c);
  });
  cairoFinish(cr);
}

int Volume::handle(int event)
{
  switch (event) {
  case FL_PUSH:
    redraw();
    return 1;
  case FL_RELEASE:
    dragging = false;
    return 1;
  case FL_DRAG:
    if (!Fl::event_button1())
      return 1;
    // The first drag event only records the pointer, so the value does not jump by the distance
    // from a stale lastX or lastY.
    if (!dragging) {
      dragging = true;
    } else {
      float v = (float)value();
      // A fader squeezed to nothing has no travel to drag along.
      if (horizontal && W > 0)
        v += (float)(Fl::event_x() - lastX) / (float)W;
      else if (!horizontal && H > 0)
        v += (float)(lastY - Fl::event_y()) / (float)H;
      // With H = 200, a 20-pixel drag upward adds 0.1 to the value, which is then clamped to the
      // unit range.
      set_value(unitClamp(v));
    }
    lastX = Fl::event_x();
    lastY = Fl::event_y();
    redraw();
    do_callback();
    return 1;
  case FL_ENTER:
  case FL_MOUSEWHEEL:
    return 1;
  case FL_SHORTCUT:
    if (!shortcutMatches(this))
      return 0;
    do_callback();
    return 1;
  default:
    return Fl_Widget::handle(event);
  }
}

void Volume::resize(int x, int y, int w, int h)
{
  Fl_Widget::resize(x, y, w, h);
  X = x;
  Y = y;
  W = w;
  H = h;
  redraw();
}

} // namespace Tovk
