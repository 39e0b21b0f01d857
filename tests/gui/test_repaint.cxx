// Widgets draw only on a full redraw, and a redraw of one widget repaints what lies under
// it without disturbing its neighbours. Widgets keep their pictures; a kept picture follows
// the widget's place and looks.

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <FL/Fl.H>

#include "background.hxx"
#include "box.hxx"
#include "dial.hxx"
#include "lightbutton.hxx"
#include "radialstatus.hxx"
#include "volume.hxx"
#include "window.hxx"
#include "process.hxx"
#include "window_fixture.hxx"

// After the test framework: it brings X11's macros.
#include <FL/fl_draw.H>
#include <FL/x.H>

class RepaintTest : public WindowTest
{
};

namespace
{
// An X server for this process alone, kept until it exits.
const char* privateDisplay()
{
  static e2e::Child server;
  static std::string display;
  if (display.empty() &&
      server.start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                    "-noreset"})) {
    // Xvfb writes its display's number once it accepts clients.
    for (int i = 0; i < 100 && display.empty() && server.running(); i++) {
      usleep(50000);
      const std::string out = server.output();
      const size_t end = out.find('\n');
      if (end != std::string::npos && end > 0 &&
          out.find_first_not_of("0123456789") == end)
        display = ":" + out.substr(0, end);
    }
  }
  return display.empty() ? nullptr : display.c_str();
}
} // namespace

// Tests that read what the screen shows, not a back buffer. The window tests beside them
// share one X server and map their windows at the same place, so these take a server of
// their own when they are first in their process (as each test is under ctest).
class ScreenTest : public WindowTest
{
protected:
  void SetUp() override
  {
    if (!fl_display)
      if (const char* d = privateDisplay())
        setenv("DISPLAY", d, 1);
    WindowTest::SetUp();
  }
};

TEST_F(RepaintTest, DrawsOnlyOnFullDamage)
{
  Tovk::Box* box = new Tovk::Box(20, 20, 50, 50);
  show();
  EXPECT_TRUE(near(pixel(40, 40), Rgb{0, 0, 0}, 0));
  box->r = 1;
  box->damage(FL_DAMAGE_USER1);
  settle();
  EXPECT_TRUE(near(pixel(40, 40), Rgb{0, 0, 0}, 0));
  box->redraw();
  settle();
  EXPECT_TRUE(near(pixel(40, 40), Rgb{255, 0, 0}, 0));
}

// Two dials on a strip background. Turning one repaints the background under it, but
// only there: the other dial keeps its arc.
TEST_F(RepaintTest, RedrawOfOneWidgetLeavesItsNeighboursAlone)
{
  new Tovk::Background(0, 0, 400, 300, "Track 1");
  Tovk::Dial* a = new Tovk::Dial(20, 40, 60, 60);
  Tovk::Dial* b = new Tovk::Dial(120, 40, 60, 60);
  Tovk::LightButton* lamp = new Tovk::LightButton(200, 40, 50, 25, "Snd");
  a->value(1.0);
  b->value(1.0);
  show();
  auto lit = [](Rgb p) { return p.r > 150 && p.g > 60 && p.b < 40; };
  ASSERT_TRUE(lit(pixel(50, 44)));
  ASSERT_TRUE(lit(pixel(150, 44)));
  Rgb lampDark = pixel(225, 52);

  for (int i = 0; i < 5; i++) {
    a->value(i % 2 ? 1.0 : 0.0);
    lamp->value(i % 2);
    settle();
  }
  EXPECT_FALSE(lit(pixel(50, 44)));
  EXPECT_TRUE(lit(pixel(150, 44))) << "the other dial was painted over";
  EXPECT_TRUE(near(pixel(225, 52), lampDark, 1));
  EXPECT_TRUE(near(pixel(50, 130), Rgb{28, 28, 28}, 1)) << "the background stays as it was";
}

// The ring moves in sixteen steps: a value that leaves it on the same step asks for no
// redraw at all.
TEST_F(RepaintTest, RingRedrawsOnlyWhenItMovesAStep)
{
  Tovk::RadialStatus* ring = new Tovk::RadialStatus(20, 20, 100, 100);
  show();
  struct Case
  {
    double from, to;
    bool redraws;
  } cases[] = {{0.5, 0.51, false},  {0.5, 0.5624, false}, {0.5, 0.5625, true},
               {0.99, 1.0, true},   {0.0, -0.5, false},   {1.0, 7.0, false},
               {0.3, 0.2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    ring->value(c.from);
    settle();
    ASSERT_EQ(ring->damage(), 0);
    ring->value(c.to);
    EXPECT_EQ(ring->damage() != 0, c.redraws);
    settle();
  }
}

// A widget moved or recoloured after it was drawn shows where and how it is now, not the
// picture it kept.
TEST_F(RepaintTest, KeptPicturesFollowMovesAndColours)
{
  new Tovk::Background(0, 0, 400, 300, "Track 1");
  Tovk::Dial* dial = new Tovk::Dial(20, 40, 60, 60);
  dial->value(1.0);
  Tovk::Volume* fader = new Tovk::Volume(300, 40, 32, 128);
  fader->setAmplitude(1.0f, 1.0f);
  Tovk::LightButton* lamp = new Tovk::LightButton(200, 40, 50, 25, "");
  lamp->colour = {0, 1, 0};
  lamp->value(1);
  show();
  auto accent = [](Rgb p) { return p.r > 150 && p.g > 60 && p.b < 40; };
  const Rgb strip{28, 28, 28};
  ASSERT_TRUE(accent(pixel(50, 44)));
  Rgb meter = pixel(310, 100);
  ASSERT_GT(meter.b, meter.r + 20);
  ASSERT_GT(pixel(225, 52).g, 60);

  dial->resize(20, 160, 60, 60);
  fader->resize(200, 120, 32, 64);
  lamp->colour = {1, 0, 0};
  lamp->redraw();
  win->redraw();
  settle();

  EXPECT_TRUE(near(pixel(50, 44), strip, 1)) << "the dial's old place";
  EXPECT_TRUE(accent(pixel(50, 164))) << "the dial at its new place";
  EXPECT_TRUE(near(pixel(310, 100), strip, 1)) << "the fader's old place";
  EXPECT_TRUE(near(pixel(210, 175), meter, 3)) << "the fader's meter at its new place";
  Rgb lit = pixel(225, 52);
  EXPECT_GT(lit.r, 60) << lit;
  EXPECT_LT(lit.g, 20) << lit;
}

namespace
{
// A box that counts its draws.
class CountingBox : public Tovk::Box
{
public:
  using Tovk::Box::Box;
  void draw() override
  {
    if (damage() & FL_DAMAGE_ALL)
      draws++;
    Tovk::Box::draw();
  }
  int draws = 0;
};

// What the screen shows of a window, not its back buffer.
Rgb onScreen(Fl_Window* w, int x, int y)
{
  uchar p[3] = {0, 0, 0};
  w->make_current();
  fl_read_image(p, x, y, 1, 1);
  return Rgb{p[0], p[1], p[2]};
}
} // namespace

// The main window's kind: a redraw repaints the widget's area, what lies beneath included,
// in the same pass, leaves the rest of the window alone and puts the area on the screen.
// Grown, it draws its new area too.
TEST_F(ScreenTest, WindowRepaintsAndShowsOnlyTheRedrawnArea)
{
  Fl_Group::current(nullptr);
  Tovk::Window* w = new Tovk::Window(300, 200, "Vesko repaint test");
  CountingBox* beneath = new CountingBox(0, 0, 150, 200);
  CountingBox* far = new CountingBox(200, 0, 100, 200);
  Tovk::Dial* dial = new Tovk::Dial(40, 40, 60, 60);
  CountingBox* grown = new CountingBox(320, 220, 40, 40);
  grown->r = 1;
  w->end();
  w->show();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (far->draws == 0 && std::chrono::steady_clock::now() < deadline)
    Fl::wait(0.01);
  ASSERT_GT(far->draws, 0) << "the window was never drawn";
  settle();
  auto lit = [](Rgb p) { return p.r > 150 && p.g > 60 && p.b < 40; };
  EXPECT_FALSE(lit(onScreen(w, 70, 44)));

  const int farDraws = far->draws, beneathDraws = beneath->draws;
  dial->value(1.0);
  Fl::check();
  XSync(fl_display, False);
  EXPECT_TRUE(lit(onScreen(w, 70, 44))) << "shown after one pass";
  EXPECT_EQ(beneath->draws, beneathDraws + 1) << "what lies beneath is repainted with it";
  EXPECT_EQ(far->draws, farDraws) << "the rest of the window is left alone";

  w->resize(w->x(), w->y(), 400, 300);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (grown->draws == 0 && std::chrono::steady_clock::now() < deadline)
    Fl::wait(0.01);
  settle();
  EXPECT_TRUE(near(onScreen(w, 340, 240), Rgb{255, 0, 0}, 0));
  EXPECT_TRUE(lit(onScreen(w, 70, 44)));
  w->hide();
  delete w;
}
