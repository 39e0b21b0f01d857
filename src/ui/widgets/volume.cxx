#include "volume.hxx"

#include <algorithm>
#include <cmath>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "buttonevents.hxx"
#include "cairocontext.hxx"
#include "layer.hxx"
#include "palette.hxx"
#include "repaint.hxx"

namespace Tovk
{

static const float SILENCE = 0.1f;
static const float LEVEL_STEP = 0.025f;
// How thick a meter's bar is, in pixels.
static const int BAR = 10;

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
  tipText.follow(this, value());
  redraw();
}

void Volume::tip(const char* name, Tip::Describe describe)
{
  tipText.set(name, describe);
  tipText.follow(this, value());
}

void Volume::setAmplitude(float left, float right)
{
  if (left < SILENCE)
    left = 0.f;
  if (right < SILENCE)
    right = 0.f;
  if (std::fabs(left - levelLeft) > LEVEL_STEP || std::fabs(right - levelRight) > LEVEL_STEP) {
    repaintMeters(left, right);
    levelLeft = left;
    levelRight = right;
  }
}

// Where a meter's bar lies, on whole pixels: along the fader from its start edge (the
// bottom, or the left when horizontal) for `length`, across it from `across` for BAR.
void Volume::meterPlace(int channel, float level, int& across, int& length) const
{
  const float fraction = channel == 0 ? 0.15f : 0.56f;
  across = horizontal ? (int)lround(Y + fraction * H) : (int)lround(X + fraction * W);
  length = (int)lround(unitClamp(level) * (horizontal ? W : H));
}

// Only the stretch of the bars between their old and new ends is painted again, with a
// pixel around it: with music the meters move at nearly every refresh, and repainting
// whole faders made the X server composite ten of them thirty times a second.
void Volume::repaintMeters(float left, float right)
{
  Fl_Window* win = window();
  if (!win || !win->shown() || !visible_r())
    return;
  int low = horizontal ? W : H, high = 0, first = 0, last = 0;
  for (int channel = 0; channel < 2; channel++) {
    int across, before, after;
    meterPlace(channel, channel == 0 ? levelLeft : levelRight, across, before);
    meterPlace(channel, channel == 0 ? left : right, across, after);
    if (channel == 0)
      first = across;
    last = across + BAR;
    if (before != after) {
      low = std::min(low, std::min(before, after));
      high = std::max(high, std::max(before, after));
    }
  }
  if (high <= low)
    return;
  if (horizontal)
    win->damage(FL_DAMAGE_ALL, X + low - 1, first - 1, high - low + 2, last - first + 2);
  else
    win->damage(FL_DAMAGE_ALL, first - 1, Y + H - high - 1, last - first + 2, high - low + 2);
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

  // Bottom to top: the panel's picture, the meters, the picture of the handle with the
  // border (the knob). The meters move while the rest stays as it is.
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

  // Levels above full scale would reach out of the fader. With music the meters change at
  // nearly every refresh: drawn as rectangles on whole pixels they cost the server a few
  // fills, where a picture of them would be rendered, sent and composited at each change.
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int channel = 0; channel < 2; channel++) {
    int across, length;
    meterPlace(channel, channel == 0 ? levelLeft : levelRight, across, length);
    if (horizontal)
      meterBar(cr, X, across, length, BAR);
    else
      meterBar(cr, across, Y + H - length, BAR, length);
  }
  cairo_restore(cr);

  const float v = unitClamp(value());
  knob.paint(cr, X, Y, W, H, layerKey(v, horizontal), [&](cairo_t* c) {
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

// A meter's bar: a faint fill inside a one-pixel line, on whole pixels.
void Volume::meterBar(cairo_t* cr, int x, int y, int w, int h)
{
  if (w <= 0 || h <= 0)
    return;
  setColour(cr, Palette::blue, 0.21);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  setColour(cr, Palette::blue);
  cairo_rectangle(cr, x, y, w, 1);
  cairo_rectangle(cr, x, y + h - 1, w, h > 1 ? 1 : 0);
  cairo_rectangle(cr, x, y + 1, 1, h - 2 > 0 ? h - 2 : 0);
  cairo_rectangle(cr, x + w - 1, y + 1, w > 1 ? 1 : 0, h - 2 > 0 ? h - 2 : 0);
  cairo_fill(cr);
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
    if (!dragging) {
      dragging = true;
    } else {
      float v = (float)value();
      // A fader squeezed to nothing has no travel to drag along.
      if (horizontal && W > 0)
        v += (float)(Fl::event_x() - lastX) / (float)W;
      else if (!horizontal && H > 0)
        v += (float)(lastY - Fl::event_y()) / (float)H;
      set_value(unitClamp(v));
    }
    lastX = Fl::event_x();
    lastY = Fl::event_y();
    tipText.follow(this, value());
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
