#ifndef VESKO_TEST_DIRECTOUTPUTS_FIXTURE_HXX
#define VESKO_TEST_DIRECTOUTPUTS_FIXTURE_HXX

#include <cstdint>
#include <string>
#include <vector>

#include "controllerupdater.hxx"
#include "engine_fixture.hxx"
#include "fakejack.hxx"
#include "guiside.hxx"
#include "jack.hxx"
#include "listener.hxx"
#include "looper.hxx"
#include "looperclip.hxx"

// The frame numbers a track's direct output played in the last period of `frames` frames
// (its samples over the fader, 0.8), for a loop whose samples tell their frame number.
inline std::vector<double> directOutputFrames(int track, int frames)
{
  const float* out = fakejack::audio("track_" + std::to_string(track + 1) + "_l");
  std::vector<double> f(frames);
  for (int i = 0; i < frames; i++)
    f[i] = out[i] / 0.8;
  return f;
}

// The engine with the per-track direct outputs, which carry a track's looper output times
// its fader (0.8) and nothing else, so playback can be read there frame by frame; its input
// tells each frame's number (left) and its negative (right).
class DirectOutputTest : public EngineTest
{
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    jack->getControllerUpdater()->registerController(&heard);
    discardGui();
  }

  bool perTrackOutputs() const override { return true; }

  LooperClip* clip(int t, int s) { return jack->getLooper(t)->getClip(s); }
  std::vector<double> heardFrames(int track) { return directOutputFrames(track, period()); }

  // One period of whatever size the server runs now; the interface's part is played
  // between periods.
  void cycle()
  {
    const int n = fakejack::bufferSize();
    float* l = fakejack::audio("master_in_left");
    float* r = fakejack::audio("master_in_right");
    for (int i = 0; i < n; i++) {
      l[i] = (float)(frame + i);
      r[i] = -(float)(frame + i);
    }
    fakejack::cycle();
    frame += n;
    gui.drain();
  }
  void cyclesUntil(int64_t f)
  {
    while (frame < f)
      cycle();
  }

  int64_t frame = 0;
  Listener heard;
  GuiSide gui;
};

#endif
