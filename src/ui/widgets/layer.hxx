#ifndef VESKO_WIDGETS_LAYER_HXX
#define VESKO_WIDGETS_LAYER_HXX

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <cairo.h>

namespace Tovk
{

// A picture a widget draws of itself, kept for as long as what it shows stays the same.
//
// Smooth-edged shapes drawn straight onto the window make the X server rasterise them, each
// time the area is repainted. A layer is rasterised once, on this side into an image with
// cairo, and then kept as a picture on the server; a repaint only composites it over the
// area. Layers composite with the over operator, so a widget drawn as a stack of layers
// looks as it does drawn operation by operation. Interface thread only.
class Layer
{
public:
  // keep: how many pictures of different keys are kept, the most recently shown first. A
  // widget that cycles through a few pictures (a ring's steps) keeps them all.
  explicit Layer(size_t keep = 1) : keep(keep < 1 ? 1 : keep) {}
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Composites the picture of the widget whose box is (x, y, w, h), window coordinates, onto
  // cr, the window's context (Tovk::cairoContext). The picture covers the box and the
  // pixels around it that strokes on its edge reach. When the box or the key (everything
  // else the picture depends on) differ from the kept picture's, or none is kept, draw
  // renders it first, given a context in window coordinates on a transparent image.
  void paint(cairo_t* cr, int x, int y, int w, int h, const std::string& key,
             const std::function<void(cairo_t*)>& draw);

  // Forgets the pictures: the next paint renders anew.
  void drop();

private:
  struct Picture
  {
    cairo_surface_t* surface;
    std::string key;
  };
  // The picture drawn by draw, on the server.
  cairo_surface_t* render(cairo_t* cr, const std::function<void(cairo_t*)>& draw) const;

  size_t keep;
  std::vector<Picture> pictures;
  // The bounds of every kept picture, window coordinates.
  int x = 0, y = 0, w = 0, h = 0;
};

namespace detail
{
inline void appendKey(std::string&) {}

template <typename T, typename... Rest>
void appendKey(std::string& key, const T& value, const Rest&... rest)
{
  if constexpr (std::is_same_v<T, std::string>) {
    size_t n = value.size();
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(value);
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "a key holds values, not pointers to them");
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  appendKey(key, rest...);
}
} // namespace detail

// The key of a picture: the bytes of every value it is drawn from, strings by their text.
template <typename... T>
std::string layerKey(const T&... values)
{
  std::string key;
  detail::appendKey(key, values...);
  return key;
}

} // namespace Tovk

#endif
