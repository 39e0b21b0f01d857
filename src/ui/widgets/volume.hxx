#ifndef VESKO_WIDGETS_VOLUME_HXX
#define VESKO_WIDGETS_VOLUME_HXX

#include <FL/Fl_Slider.H>

#include "layer.hxx"
#include "tip.hxx"

namespace Tovk
{

// Fader, value 0..1, with a level meter for each channel behind the handle. Dragging the
// full height (or width, when horizontal) covers the range; each step fires the callback.
// Owners set the value with value(double), which redraws. Interface thread only.
class Volume : public Fl_Slider
{
public:
  Volume(int x, int y, int w, int h, const char* label = "");
  ~Volume() override;

  void draw() override;
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

  // Meter levels 0..1. Levels under 0.1 read as silence, and the fader redraws only for a
  // change of more than 0.025 in either channel.
  void setAmplitude(float left, float right);
  void setOrientationHorizontal();

  // The tooltip names the control and shows its value, from now on at every change.
  void tip(const char* name, Tip::Describe describe = nullptr);

  int X, Y, W, H;
  bool horizontal = false;
  float levelLeft = 0.f;
  float levelRight = 0.f;

protected:
  // A value set by the owner redraws the fader.
  void value_damage() override;

private:
  Tip tipText;
  bool dragging = false;
  int lastX = 0;
  int lastY = 0;
  void meterPlace(int channel, float level, int& across, int& length) const;
  void repaintMeters(float left, float right);
  static void meterBar(cairo_t* cr, int x, int y, int w, int h);

  Layer panel;
  Layer knob;
};

} // namespace Tovk

#endif
