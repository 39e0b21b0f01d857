#include "clockout.hxx"

#include <cmath>

#include <jack/midiport.h>

namespace
{
const unsigned char MIDI_CLOCK = 0xF8;
const unsigned char MIDI_START = 0xFA;
const unsigned char MIDI_CONTINUE = 0xFB;
const unsigned char MIDI_STOP = 0xFC;
const unsigned char MIDI_SONG_POSITION = 0xF2;
} // namespace

void ClockOut::setEnabled(bool enable)
{
  // A receiver left running by a clock switched off would wait for ever.
  if (!enable && running)
    transportStop();
  on = enable;
}

void ClockOut::beginPeriodRT(int nframes)
{
  periodFrames = nframes;
  buffer = port ? jack_port_get_buffer(port, nframes) : nullptr;
  if (buffer)
    jack_midi_clear_buffer(buffer);
}

int64_t ClockOut::clockFrame(int64_t k, double fpb)
{
  // The beat's own formula on beats, so that no rounding of the division moves a beat's
  // clock off the beat.
  if (k % 24 == 0)
    return (int64_t)std::floor((double)(k / 24) * fpb);
  return (int64_t)std::floor((double)k * fpb / 24.0);
}

void ClockOut::writeRT(int offset, const unsigned char* bytes, int size)
{
  if (!buffer || !on)
    return;
  if (offset < 0)
    offset = 0;
  if (offset >= periodFrames)
    offset = periodFrames - 1;
  jack_midi_event_write(buffer, (jack_nframes_t)offset, bytes, (size_t)size);
}

void ClockOut::pieceRT(int64_t frame, int n, int periodOffset, int64_t gridOrigin, double fpb)
{
  if (n <= 0 || !(fpb > 0))
    return;
  // The first clock at or after the piece's first frame: an estimate, then at most a
  // step or two either way for the rounding.
  const int64_t rel = frame - gridOrigin;
  int64_t k = rel <= 0 ? 0 : (int64_t)std::ceil((double)rel * 24.0 / fpb);
  while (k > 0 && clockFrame(k - 1, fpb) >= rel)
    k--;
  while (clockFrame(k, fpb) < rel)
    k++;
  for (int64_t at = clockFrame(k, fpb); at < rel + n; at = clockFrame(++k, fpb)) {
    const int offset = periodOffset + (int)(at - rel);
    if (startPending) {
      startPending = false;
      running = true;
      if (startPosition == 0) {
        writeRT(offset, &MIDI_START, 1);
      } else {
        const unsigned char position[3] = {MIDI_SONG_POSITION, (unsigned char)(startPosition & 0x7F),
                                           (unsigned char)((startPosition >> 7) & 0x7F)};
        writeRT(offset, position, 3);
        writeRT(offset, &MIDI_CONTINUE, 1);
      }
    }
    writeRT(offset, &MIDI_CLOCK, 1);
  }
}

void ClockOut::startRT(int sixteenths)
{
  startPending = true;
  startPosition = sixteenths < 0 ? 0 : (sixteenths > 0x3FFF ? 0x3FFF : sixteenths);
}

void ClockOut::transportStop()
{
  startPending = false;
  if (!running)
    return;
  running = false;
  // Stops take effect between periods, before any piece of this one.
  writeRT(0, &MIDI_STOP, 1);
}
