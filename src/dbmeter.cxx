#include "dbmeter.hxx"

#include <cmath>

namespace
{
const double FLOOR_DB = -96.0;
const double FLOOR = 1.58489e-5; // about -96 dB
const double CAP_DB = 10.0;
const float CAP = 3.1622777f; // +10 dB
// The magnitudes that decide whether a block needs its logarithms are tracked alongside the
// levels; this much leeway keeps their rounding from ever skipping one that counts.
const double LEEWAY = 1.0 - 1e-5;
} // namespace

DBMeter::DBMeter(int rate) : samplerate(rate)
{
  setSampleRate(rate);
  left.shown = right.shown = FLOOR;
}

void DBMeter::setSampleRate(int rate)
{
  samplerate = rate;
  int clamped = rate < 1 ? 1 : (rate > 192000 ? 192000 : rate);
  fallPerSample = 96.0 / clamped;
  // A block's weights span its fall: well inside a float at any rate.
  block = fallPerSample * (BLOCK - 1) > 300.0 ? (int)(300.0 / fallPerSample) : BLOCK;
  if (block < 1)
    block = 1;
  for (int i = 0; i < BLOCK; i++)
    weight[i] = i < block ? (float)std::pow(10.0, i * fallPerSample / 20.0) : 1.f;
  for (int i = 0; i <= BLOCK; i++)
    drop[i] = i <= block ? std::pow(10.0, -i * fallPerSample / 20.0) : 0.0;
}

// One block of at most `block` samples. Per sample the display L falls by f or rises to the
// sample's level d (capped), all floored at -96 dB. Unrolled over the block:
//   highest level shown = max(L - f, max d),
//   level at the end    = max(L - n f, max over i of (d_i + i f) - (n - 1) f),
// and d_i + i f is the level of the sample's magnitude times weight[i]. So one pass finds
// the loudest magnitude and the loudest weighed one; only when one of them reaches the
// display's next step does it cost a logarithm. Silence (samples null) costs no pass, and
// none at all on the floor.
void DBMeter::meter(int n, const float* samples, Channel& c)
{
  if (!samples && c.level <= FLOOR_DB)
    return;
  const float* w = weight;
  float loudest = 0.f, weighed = 0.f;
  if (samples) {
    for (int i = 0; i < n; i++) {
      float m = std::fabs(samples[i]);
      m = m > CAP ? CAP : m; // NaN stays NaN, and loses every comparison below
      const float mw = m * w[i];
      loudest = m > loudest ? m : loudest;
      weighed = mw > weighed ? mw : weighed;
    }
  }

  const double f = fallPerSample;
  const double start = c.level;
  const double next = c.shown * drop[1]; // the display after one step, as a magnitude
  double highest = start - f;
  double level = start - n * f;
  double shown = c.shown * drop[n];
  if (weighed > next * LEEWAY) {
    const double end = 20.0 * std::log10((double)weighed) - (n - 1) * f;
    if (end > level) {
      level = end;
      shown = weighed * drop[n - 1];
    }
    if (loudest > next * LEEWAY) {
      const double top = 20.0 * std::log10((double)loudest);
      if (top > highest)
        highest = top > CAP_DB ? CAP_DB : top;
    }
  }
  if (level > CAP_DB)
    level = CAP_DB; // a rounding hair above the cap
  if (level <= FLOOR_DB) {
    level = FLOOR_DB;
    shown = FLOOR;
  }
  c.level = level;
  c.shown = shown;
  if (highest > c.peak)
    c.peak = (float)highest;
}

void DBMeter::process(int n, const float* l, const float* r)
{
  for (int at = 0; at < n; at += block) {
    const int k = n - at < block ? n - at : block;
    meter(k, l + at, left);
    meter(k, r + at, right);
  }
}

void DBMeter::fall(int n)
{
  for (int at = 0; at < n; at += block) {
    const int k = n - at < block ? n - at : block;
    meter(k, nullptr, left);
    meter(k, nullptr, right);
  }
}

static float report(float& peak)
{
  float v = powf((peak / 96.f) + 1.f, 4.f);
  peak = -96.f;
  return v;
}

float DBMeter::getLeftDB() { return report(left.peak); }
float DBMeter::getRightDB() { return report(right.peak); }
