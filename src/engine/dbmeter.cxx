#include "dbmeter.hxx"

#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The loudest magnitude of n samples and the loudest one times its weight, both capped;
// a NaN sample counts for nothing.
void DBMeter::maxima(int n, const float* samples, float& loudest, float& weighed) const
{
  int i = 0;
  float top = 0.f, topWeighed = 0.f;
#ifdef __SSE2__
  // Four lanes. min(cap, x) keeps a NaN x, and max(x, acc) then keeps acc.
  const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 cap = _mm_set1_ps(CAP);
  __m128 acc = _mm_setzero_ps(), accWeighed = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    const __m128 m = _mm_min_ps(cap, _mm_and_ps(_mm_loadu_ps(samples + i), abs));
    acc = _mm_max_ps(m, acc);
    accWeighed = _mm_max_ps(_mm_mul_ps(m, _mm_loadu_ps(weight + i)), accWeighed);
  }
  float lanes[4], lanesWeighed[4];
  _mm_storeu_ps(lanes, acc);
  _mm_storeu_ps(lanesWeighed, accWeighed);
  for (int k = 0; k < 4; k++) {
    top = lanes[k] > top ? lanes[k] : top;
    topWeighed = lanesWeighed[k] > topWeighed ? lanesWeighed[k] : topWeighed;
  }
#endif
  for (; i < n; i++) {
    float m = std::fabs(samples[i]);
    m = m > CAP ? CAP : m; // NaN stays NaN, and loses every comparison below
    const float mw = m * weight[i];
    top = m > top ? m : top;
    topWeighed = mw > topWeighed ? mw : topWeighed;
  }
  loudest = top;
  weighed = topWeighed;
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
  float loudest = 0.f, weighed = 0.f;
  if (samples)
    maxima(n, samples, loudest, weighed);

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
