#ifndef VESKO_DBMETER_HXX
#define VESKO_DBMETER_HXX

// Stereo peak meter with a falling display. Runs on the JACK thread; no allocation.
//
// Per sample, the display falls 96 dB a second, or rises to the sample's level when that is
// higher (floored at -96 dB, capped at +10 dB); the peak keeps the highest level shown. The
// meter works in blocks: the highest level shown in a block is the higher of the display's
// first step and the block's loudest sample, and where the display ends is the loudest
// sample weighed by how long before the end it came. So a block costs one pass that finds
// two maxima and at most two logarithms, a block below the display none, and silence nothing.
class DBMeter
{
public:
  explicit DBMeter(int samplerate);
  // JACK thread, between periods: the display falls 96 dB a second at the new rate too.
  void setSampleRate(int samplerate);

  // Meters n samples of each channel.
  void process(int n, const float* left, const float* right);
  // Meters n samples of silence on both channels.
  void fall(int n);

  // Report values ((peak dB / 96) + 1)^4 since the last report; resets the peaks.
  float getLeftDB();
  float getRightDB();

private:
  // Longest block metered in one pass: its weights must stay within a float's range at
  // any rate.
  static const int BLOCK = 256;

  // One channel's display, in dB and as a magnitude (to tell without a logarithm whether a
  // block reaches it), and the highest level shown since the last report.
  struct Channel {
    double level = -96.0;
    double shown;
    float peak = -96.f;
  };
  // samples null: n samples of silence.
  void meter(int n, const float* samples, Channel& c);
  void maxima(int n, const float* samples, float& loudest, float& weighed) const;

  // First, so that a period of silence reads a cache line or two, not the tables.
  Channel left, right;
  int samplerate;
  // dB the display falls per sample.
  double fallPerSample;
  // Samples metered in one pass at this rate (at most BLOCK).
  int block;
  // weight[i] = 10^(i * fall / 20): sample i of a block, times its weight, compares with
  // the block's other samples as the displays they leave at its end do.
  float weight[BLOCK];
  // drop[i]: the magnitude factor of i samples' fall the other way, 10^(-i * fall / 20).
  double drop[BLOCK + 1];
};

#endif
