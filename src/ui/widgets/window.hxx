#ifndef VESKO_WIDGETS_WINDOW_HXX
#define VESKO_WIDGETS_WINDOW_HXX

#include <FL/Fl_Double_Window.H>

namespace Tovk
{

// A double-buffered window that puts on the screen only what it repainted.
//
// The toolkit's own double-buffered window swaps its whole back buffer onto the screen
// after every repaint, however small, when the X server offers the double-buffer
// extension: a full-window copy in the X server for each ring step or lamp. This one keeps
// its back buffer in a pixmap and copies the repainted area alone. It also repaints a
// widget that was redrawn on its own together with everything beneath it (the widgets
// draw with alpha over what lies under them), in the same pass. Interface thread only.
class Window : public Fl_Double_Window
{
public:
  Window(int w, int h, const char* title = nullptr);
  ~Window() override;

  void flush() override;
  void resize(int x, int y, int w, int h) override;
  void hide() override;

private:
  void dropBackBuffer();
  int bufferW = 0, bufferH = 0;
  // For the copy to the screen: without graphics exposures, so that a copy does not send
  // back an event (thirty a second while loops play) that nothing needs.
  void* copyGc = nullptr;
};

} // namespace Tovk

#endif
