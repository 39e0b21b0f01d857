#include "tip.hxx"

#include <cstdio>
#include <cstring>

#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Widget.H>

namespace Tovk
{

void Tip::set(const char* n, Describe d)
{
  name = n;
  describe = d;
}

void Tip::follow(Fl_Widget* owner, double value)
{
  if (!name || !owner)
    return;
  char part[48];
  if (describe)
    describe(value, part, sizeof part);
  else
    snprintf(part, sizeof part, "%.2f", value);
  const int next = 1 - shown;
  snprintf(text[next], sizeof text[next], "%s %s", name, part);
  if (owner->tooltip() && strcmp(owner->tooltip(), text[next]) == 0)
    return;
  shown = next;
  owner->tooltip(text[shown]);
  // Up on screen now: show the new text (the toolkit compares the pointer, which changed).
  if (Fl_Tooltip::current() == owner)
    Fl_Tooltip::enter_area(owner, 0, 0, owner->w(), owner->h(), text[shown]);
}

} // namespace Tovk
