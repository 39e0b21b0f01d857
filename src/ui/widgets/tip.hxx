#ifndef VESKO_WIDGETS_TIP_HXX
#define VESKO_WIDGETS_TIP_HXX

class Fl_Widget;

namespace Tovk
{

// A control's tooltip: its name and its value, kept in step with the value. The text lives
// in two buffers of its own, used in turn: the toolkit's tooltip window keeps pointing at
// the text it shows, so that text is never freed or overwritten while it may be on screen,
// and a change shows at once even while the tooltip is up. Interface thread only.
class Tip
{
public:
  // describe: the value as the control means it ("0.40", "centre", "120 BPM"); null gives
  // the value with two decimals.
  using Describe = void (*)(double value, char* out, int size);

  // name: a string that outlives the control (a literal).
  void set(const char* name, Describe describe = nullptr);
  // Called with every change of the owner's value; nothing happens before set().
  void follow(Fl_Widget* owner, double value);

private:
  const char* name = nullptr;
  Describe describe = nullptr;
  char text[2][64] = {};
  int shown = 0;
};

} // namespace Tovk

#endif
