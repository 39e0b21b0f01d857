#include "cairocontext.hxx"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <cairo-xlib.h>
#include <cstring>
#include <vector>

// The layout of an X region, to hand its rectangles to cairo; last, for its macros.
#include <X11/Xregion.h>

namespace Tovk
{

cairo_t* cairoContext(Fl_Widget* w)
{
  Fl_Window* win = w->window();
  if (!win || !win->shown())
    return nullptr;
  if (!fl_window)
    return nullptr;
  // One context while the toolkit draws into the same drawable (a window's back buffer) at
  // the same size; a new one otherwise. Making one for every widget drawn, as the
  // toolkit's own cairo layer does for a double-buffered window, costs more than drawing.
  static cairo_t* cr = nullptr;
  static ::Window drawable = 0;
  static int width = 0, height = 0;
  // The clip of the area being repainted is built once for every widget drawn in it, and
  // the context saved right after: each widget starts from that state. With many small
  // areas (meters moving all over the window) building it for each widget cost more than
  // the drawing.
  static bool saved = false, savedWhole = false;
  static std::vector<BOX> savedRects;
  if (!cr || drawable != fl_window || width != win->w() || height != win->h()) {
    if (cr)
      cairo_destroy(cr);
    cairo_surface_t* surface =
      cairo_xlib_surface_create(fl_display, fl_window, fl_visual->visual, win->w(), win->h());
    cr = cairo_create(surface);
    cairo_surface_destroy(surface);
    drawable = fl_window;
    width = win->w();
    height = win->h();
    saved = false;
  }

  // Cairo ignores the toolkit's clip; without it a widget repainted for a small damaged
  // area would paint over neighbours that are not being repainted.
  Fl_Region region = fl_clip_region();
  const bool whole = !region;
  const bool same = saved && whole == savedWhole &&
                    (whole || (region->numRects == (long)savedRects.size() &&
                               (savedRects.empty() ||
                                memcmp(region->rects, savedRects.data(),
                                       savedRects.size() * sizeof(BOX)) == 0)));
  if (saved)
    cairo_restore(cr);
  if (!same) {
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    savedRects.clear();
    if (region) {
      for (long i = 0; i < region->numRects; i++) {
        const BOX& b = region->rects[i];
        cairo_rectangle(cr, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
      }
      cairo_clip(cr);
      savedRects.assign(region->rects, region->rects + region->numRects);
    }
    savedWhole = whole;
  }
  cairo_new_path(cr);
  cairo_save(cr);
  saved = true;
  return cr;
}

void cairoFinish(cairo_t* cr)
{
  if (cr)
    cairo_surface_flush(cairo_get_target(cr));
}

} // namespace Tovk
