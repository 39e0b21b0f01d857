/*
 * Builds both clicks in one block and mixes the current one into the headphone outputs. bar() and
 * beat() rewind playPoint to 0 and pick the click, and process() advances it each period up to
 * clickLength. stopClick parks it one past the end, where nothing plays.
 */
#include "metronome.hxx"

#include <cmath>

#include "buffers.hxx"
#include "eventqueue.hxx"

// Members initialise in declaration order, so playPoint sees clickLength and the click pointers
// see clicks. Starting one past the end keeps the click silent until the first bar or beat.
Metronome::Metronome(int samplerate)
    : clickLength(samplerate / 10), playPoint(clickLength + 1), clicks(makeClicks(samplerate)),
      barClick(clicks), beatClick(clicks + clickLength)
{
}

float* Metronome::makeClicks(int samplerate)
{
  const int length = samplerate > 0 ? samplerate / 10 : 0;
  // At 48000 Hz the length is 4800 and the block holds 9601 zeroed floats.
  float* block = new float[2 * length + 1]();
  float* barClick = block;
  float* beatClick = block + length;

  // 5529.04 = 880 x 6.283: the beat click at about 880 Hz, the bar click an octave up.
  const float step = (float)(5529.04 / samplerate);
  for (int i = 0; i < length; i++) {
    beatClick[i] = sinf(i * step);
    barClick[i] = sinf(2 * i * step);
  }

  // Cubic fade over the first and last tenth, so neither end of a click snaps.
  const int m = (int)(length / 10.0);
  for (int i = 0; i < m; i++) {
    const float x = (float)i / m;
    const float f = x * x * x;
    beatClick[i] *= f;
    barClick[i] *= f;
    beatClick[length - 1 - i] *= f;
    barClick[length - 1 - i] *= f;
  }
  return block;
}

float* Metronome::swapClicks(float* block, int samplerate)
{
  float* old = clicks;
  clicks = block;
  clickLength = samplerate / 10;
  barClick = clicks;
  beatClick = clicks + clickLength;
  // Re-parking against the new length keeps an old playPoint from reading past a shorter block.
  stopClick();
  return old;
}

Metronome::~Metronome() { delete[] clicks; }

void Metronome::setFpb(double f)
{
  fpb = f;
  stopClick();
}

void Metronome::bar()
{
  playPoint = 0;
  playBar = true;
}

void Metronome::beat()
{
  playPoint = 0;
  playBar = false;
}

void Metronome::setActive(bool a)
{
  active = a;
  stopClick();
}

void Metronome::setVolume(float v)
{
  if (!std::isfinite(v)) {
    dspWarn("Metronome: volume is not a number");
    return;
  }
  volume = v * 0.5f;
}

void Metronome::process(int nframes, Buffers* buffers)
{
  if (!active || nframes <= 0)
    return;
  const float* click = playBar ? barClick : beatClick;
  float* l = buffers->audio[Buffers::HEADPHONES_OUT_L];
  float* r = buffers->audio[Buffers::HEADPHONES_OUT_R];
  // This is the remaining samples or nframes, whichever is less. While parked at clickLength + 1
  // it is -1, so nothing plays and playPoint stays put. For example, playPoint 4000 of 4800 with
  // 1024 frames adds 800 samples.
  const int count = clickLength - playPoint < nframes ? clickLength - playPoint : nframes;
  const float* from = click + playPoint;
  for (int i = 0; i < count; i++) {
    const float s = from[i] * volume;
    l[i] += s;
    r[i] += s;
  }
  if (count > 0)
    playPoint += count;
}
