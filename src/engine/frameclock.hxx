#ifndef VESKO_FRAMECLOCK_HXX
#define VESKO_FRAMECLOCK_HXX

#include <cstdint>

// Where on JACK's clock (microseconds) a frame is heard, as a straight line through the
// periods' wake-up times: frames advance at the sound card's steady rate, and the earliest
// wake-ups lie nearest that line (a late one is only late). The server's own filtered
// cycle times cannot serve: when it loses time (a stalled cycle, an xrun) they glide to
// the new line over seconds, a few tenths of a percent off in rate, which over a whole bar
// puts a bar line milliseconds wrong; here the line steps with the loss within a fraction
// of a second.
//
// JACK process thread only: fixed memory, a bounded amount of work each period.
class FrameClock
{
public:
  // Each period, first thing: the frame time of its first frame and the time now.
  void updateRT(uint32_t frames, double nowUs, int samplerate);
  bool valid() const { return count > 0; }
  // The time of this period's first frame, and the microseconds one frame lasts.
  double periodStartUs() const { return start; }
  double usPerFrame() const { return rate; }

private:
  // Wake-ups the line is the lower edge of: about a third of a second at common periods.
  static constexpr int WINDOW = 64;
  struct Sample {
    int64_t frame; // since the anchor
    double us;
  };
  Sample ring[WINDOW];
  int count = 0;
  int next = 0;
  int samplerate = 0;
  uint32_t anchorFrames = 0;
  int64_t frame = 0; // this period's first frame, since the anchor
  double rate = 0;
  double start = 0;
  // The rate is measured over epochs of several seconds: the line's drift over one says
  // how far the card's clock differs from the nominal rate.
  int64_t epochFrame = 0;
  double epochBase = 0;
  bool epochStarted = false;

  double baseRT() const;
  void resetRT(uint32_t frames, int rate);
};

#endif
