#ifndef VESKO_METRONOME_HXX
#define VESKO_METRONOME_HXX

#include "timeobserver.hxx"

class Buffers;

// A short sine click on every beat and a click an octave higher on every bar line, on the
// headphone outputs only. Off until switched on.
//
// Built on the interface thread with the engine, which registers it with the time manager;
// everything else runs on the JACK process thread.
class Metronome : public TimeObserver
{
public:
  explicit Metronome(int samplerate);
  ~Metronome() override;

  // A tempo change silences the click in progress.
  void setFpb(double fpb) override;
  void bar() override;
  void beat() override;

  // Either way the click in progress stops; switching on waits for the next beat.
  void setActive(bool active);
  bool getActive() const { return active; }
  // Control value 0..1; the click's gain is half of it.
  void setVolume(float v);
  float getVolume() const { return volume; }

  int getClickLength() const { return clickLength; }

  // Any thread: the two clicks for a sample rate, the bar click then the beat click, in
  // one block of 2 x (rate / 10) samples allocated here (the caller frees it, delete[]).
  static float* makeClicks(int samplerate);
  // JACK thread: plays the clicks made by makeClicks(samplerate) from now on and returns
  // the block it played before, for the caller to free off this thread.
  float* swapClicks(float* clicks, int samplerate);

  // Adds the click into the headphone outputs for the next n frames.
  void process(int nframes, Buffers* buffers);

private:
  void stopClick() { playPoint = clickLength + 1; }

  double fpb = 0;
  bool playBar = false;
  bool active = false;
  float volume = 0.25f;
  int clickLength;
  int playPoint;
  float* clicks; // the bar click, then the beat click
  float* barClick;
  float* beatClick;
};

#endif
