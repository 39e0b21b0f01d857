/*
 * Renders each picture once into a client-side image, copies it to a surface like the window's,
 * and keeps a few such surfaces, most recently shown first. All kept surfaces share one bounds,
 * the widget's box grown by REPAINT_MARGIN. paint finds or renders the surface for a key and
 * composites it.
 */
#include "layer.hxx"

#include <algorithm>

#include "repaint.hxx"

namespace Tovk
{

Layer::~Layer()
{
  drop();
}

void Layer::drop()
{
  for (Picture& p : pictures)
    cairo_surface_destroy(p.surface);
  pictures.clear();
}

cairo_surface_t* Layer::render(cairo_t* cr, const std::function<void(cairo_t*)>& draw) const
{
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* ic = cairo_create(image);
  // Text rendered as the window would render it.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(cairo_get_target(cr), options);
  cairo_set_font_options(ic, options);
  cairo_font_options_destroy(options);
  // Shifts window coordinates so the picture's top-left corner falls on the image's origin.
  cairo_translate(ic, -x, -y);
  draw(ic);
  cairo_destroy(ic);

  // Sent to the server once; every repaint after that composites it there.
  cairo_surface_t* surface =
    cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR_ALPHA, w, h);
  cairo_t* sc = cairo_create(surface);
  cairo_set_operator(sc, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(sc, image, 0, 0);
  cairo_paint(sc);
  cairo_destroy(sc);
  cairo_surface_destroy(image);
  return surface;
}

void Layer::paint(cairo_t* cr, int bx, int by, int bw, int bh, const std::string& key,
                  const std::function<void(cairo_t*)>& draw)
{
  // For example, a box of (10, 20, 30, 40) gives picture bounds of (8, 18, 34, 44).
  const int px = bx - REPAINT_MARGIN, py = by - REPAINT_MARGIN;
  const int pw = bw + 2 * REPAINT_MARGIN, ph = bh + 2 * REPAINT_MARGIN;
  if (!cr || pw <= 0 || ph <= 0)
    return;
  // Every kept picture has these same bounds, so a moved or resized box throws all of them away.
  if (px != x || py != y || pw != w || ph != h) {
    drop();
    x = px;
    y = py;
    w = pw;
    h = ph;
  }
  auto found = std::find_if(pictures.begin(), pictures.end(),
                            [&](const Picture& p) { return p.key == key; });
  if (found != pictures.end()) {
    // Moves the match to the front and keeps the order of the rest: [A, B, C] with C found becomes
    // [C, A, B].
    std::rotate(pictures.begin(), found, found + 1);
  } else {
    // The back holds the picture shown least recently.
    if (pictures.size() >= keep) {
      cairo_surface_destroy(pictures.back().surface);
      pictures.pop_back();
    }
    pictures.insert(pictures.begin(), Picture{render(cr, draw), key});
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, pictures.front().surface, x, y);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

} // namespace Tovk
