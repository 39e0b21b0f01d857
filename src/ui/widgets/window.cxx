#define FL_INTERNALS
#include "window.hxx"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "repaint.hxx"

namespace Tovk
{

Window::Window(int w, int h, const char* title) : Fl_Double_Window(w, h, title) {}

Window::~Window()
{
  hide();
}

void Window::dropBackBuffer()
{
  Fl_X* xi = Fl_X::i(this);
  if (xi && xi->other_xid) {
    fl_delete_offscreen(xi->other_xid);
    xi->other_xid = 0;
  }
}

void Window::hide()
{
  dropBackBuffer();
  if (copyGc) {
    XFreeGC(fl_display, static_cast<GC>(copyGc));
    copyGc = nullptr;
  }
  Fl_Double_Window::hide();
}

void Window::resize(int x, int y, int w, int h)
{
  // A larger window needs a larger buffer; the base class would free this one as a buffer
  // of the double-buffer extension.
  if (w > bufferW || h > bufferH)
    dropBackBuffer();
  Fl_Double_Window::resize(x, y, w, h);
}

namespace
{
// Adds to region the area of every widget under g that was damaged on its own.
void collectDamage(Fl_Group* g, Region region)
{
  for (int i = 0; i < g->children(); i++) {
    Fl_Widget* c = g->child(i);
    if (!c->visible() || !c->damage() || c->as_window())
      continue;
    Fl_Group* sub = c->as_group();
    if (sub && c->damage() == FL_DAMAGE_CHILD) {
      collectDamage(sub, region);
      continue;
    }
    int x, y, w, h;
    repaintBox(c, x, y, w, h);
    XRectangle r{(short)x, (short)y, (unsigned short)w, (unsigned short)h};
    XUnionRectWithRegion(&r, region, region);
  }
}
} // namespace

void Window::flush()
{
  if (!shown())
    return;
  make_current();
  Fl_X* xi = Fl_X::i(this);
  if (!xi)
    return;
  if (!xi->other_xid) {
    xi->other_xid = fl_create_offscreen(w(), h());
    bufferW = w();
    bufferH = h();
    if (xi->region) {
      XDestroyRegion(xi->region);
      xi->region = 0;
    }
    clear_damage(FL_DAMAGE_ALL);
  } else if ((damage() & ~FL_DAMAGE_EXPOSE) && (!(damage() & FL_DAMAGE_ALL) || xi->region)) {
    // Not a repaint of the whole window: what was damaged widget by widget becomes areas,
    // repainted bottom-up.
    Region region = XCreateRegion();
    collectDamage(this, region);
    if (!XEmptyRegion(region) || xi->region) {
      if (xi->region) {
        XUnionRegion(xi->region, region, region);
        XDestroyRegion(xi->region);
      }
      xi->region = region;
      clear_damage(damage() | FL_DAMAGE_ALL);
    } else {
      XDestroyRegion(region);
    }
  }
  // The clip (the repainted area, or an exposed one) limits the copy to the screen too.
  fl_clip_region(xi->region);
  xi->region = 0;
  if (damage() & ~FL_DAMAGE_EXPOSE) {
    fl_window = xi->other_xid;
    draw();
    fl_window = xi->xid;
  }
  int X, Y, W, H;
  fl_clip_box(0, 0, w(), h(), X, Y, W, H);
  // The back buffer holds the whole window as it should look: copying the box around
  // the repainted area, clip or no clip, puts nothing stale on the screen.
  if (!copyGc) {
    XGCValues values;
    values.graphics_exposures = False;
    copyGc = XCreateGC(fl_display, xi->xid, GCGraphicsExposures, &values);
  }
  if (W > 0 && H > 0)
    XCopyArea(fl_display, xi->other_xid, xi->xid, static_cast<GC>(copyGc), X, Y, W, H, X, Y);
}

} // namespace Tovk
