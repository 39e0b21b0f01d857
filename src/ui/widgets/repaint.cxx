/*
 * Redraws of a single widget become window damage over its area, so the backdrop is painted again
 * beneath it.
 */
#include "repaint.hxx"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

namespace Tovk
{

void repaintBox(Fl_Widget* w, int& x, int& y, int& width, int& height)
{
  x = w->x() - REPAINT_MARGIN;
  y = w->y() - REPAINT_MARGIN;
  width = w->w() + 2 * REPAINT_MARGIN;
  height = w->h() + 2 * REPAINT_MARGIN;
}

static void repaintArea(void* data)
{
  Fl_Widget* w = static_cast<Fl_Widget*>(data);
  Fl_Window* win = w->window();
  int x, y, width, height;
  repaintBox(w, x, y, width, height);
  if (win && win->shown())
    win->damage(FL_DAMAGE_ALL, x, y, width, height);
}

bool backdropFresh(Fl_Widget* w)
{
  Fl_Window* win = w->window();
  // Damage over the whole window means the window is being repainted bottom-up, so the widget may
  // draw.
  if (!win || (win->damage() & FL_DAMAGE_ALL))
    return true;
  // Queues at most one repaint per widget.
  if (!Fl::has_timeout(repaintArea, w))
    Fl::add_timeout(0.0, repaintArea, w);
  return false;
}

void cancelRepaint(Fl_Widget* w)
{
  Fl::remove_timeout(repaintArea, w);
}

} // namespace Tovk
