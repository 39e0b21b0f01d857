#include "clockin.hxx"

#include <cmath>

#include <jack/midiport.h>

#include "clocksource.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "timemanager.hxx"

void ClockIn::follow(bool f)
{
  if (f == on)
    return;
  on = f;
  isLost = false;
  everHeard = false;
  lastClock = -1;
  asked = 0;
  lockOn = false;
  restartMeasure();
}

void ClockIn::restartMeasure()
{
  anchorSeq = -1; // the next clock becomes the anchor
}

void ClockIn::transportRestart()
{
  lockOn = clockStarts;
  zeroSeq = -1;
}

void ClockIn::transportStop() { lockOn = false; }

void ClockIn::announce(int shown)
{
  EventClockState e(shown, (float)(time.getSampleRate() * 60.0 / time.getFpb()));
  writeToGuiRingbuffer(&e);
}

void ClockIn::processRT(int nframes, int64_t periodStart)
{
  periodFrame = periodStart;
  if (!port)
    return;
  void* buffer = jack_port_get_buffer(port, (jack_nframes_t)nframes);
  if (!on)
    return;
  const uint32_t n = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < n; i++) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, i) != 0)
      continue;
    // Real-time bytes may come alone or inside another message; every other byte is
    // skipped, so running status, sysex and their data never reach the clock.
    for (size_t b = 0; b < ev.size; b++)
      byteRT(ev.buffer[b], periodStart + ev.time);
  }
  const int64_t now = periodStart + nframes;
  if (!isLost && lastClock >= 0 && now - lastClock > (int64_t)LOST_SECONDS * time.getSampleRate()) {
    isLost = true;
    // The clocks missed cannot be counted: the bars keep the tempo until the next Start.
    lockOn = false;
    dspPrint("MIDI clock lost: tempo kept");
    announce(CLOCK_SHOWN_MIDI_LOST);
  }
}

void ClockIn::byteRT(unsigned char byte, int64_t frame)
{
  if (!on)
    return;
  switch (byte) {
  case 0xF8:
    clockRT(frame);
    break;
  case 0xFA:
  case 0xFB:
    // Start is bar 1 from the next clock, whether or not Vesko rolls already; Continue
    // only starts a stopped transport (Vesko always starts at bar 1).
    clockStarts = true;
    if (!time.rolling())
      time.setTransportState(1);
    else if (byte == 0xFA)
      // The grid starts again here without asking the JACK transport to start: a server
      // may pass through a starting period even when it rolls, and bar 1 would lose it.
      time.relocated();
    clockStarts = false;
    break;
  case 0xFC:
    if (time.rolling())
      time.setTransportState(0);
    break;
  default:
    break;
  }
}

void ClockIn::clockRT(int64_t frame)
{
  if (isLost || !everHeard) {
    // Back after a silence, or the first: the measure starts here.
    if (isLost)
      dspPrint("MIDI clock back");
    isLost = false;
    everHeard = true;
    restartMeasure();
    streamFrom = seq + 1;
    perClock = 0;
    announce(CLOCK_SHOWN_MIDI);
  }
  // A clock that went back (a server that came back): nothing before it measures anything,
  // nor counts the clocks since the start.
  if (frame < lastClock) {
    restartMeasure();
    streamFrom = seq + 1;
    perClock = 0;
    lockOn = false;
  }
  lastClock = frame;

  seq++;
  recent[seq % RECENT] = frame;
  if (lockOn && zeroSeq < 0)
    zeroSeq = seq;
  if (anchorSeq < 0) {
    anchorSeq = seq;
    anchor = frame;
  }
  const int64_t count = seq - anchorSeq;
  if (count < RECENT - 1)
    return;

  const double measured = (double)(frame - anchor) / (double)count;
  // The last beat against the long measure: a new tempo moves the anchor to the last beat.
  const int64_t oldest = recent[(seq + 1) % RECENT];
  const double recentPerClock = (double)(frame - oldest) / (RECENT - 1);
  if (count > RECENT - 1 && std::fabs(recentPerClock - measured) > CHANGE * measured) {
    anchorSeq = seq - (RECENT - 1);
    anchor = oldest;
    perClock = recentPerClock;
    return;
  }
  perClock = measured;
  if (count < WINDOW)
    return;

  const double fpb = measured * 24.0;
  const double bpm = time.getSampleRate() * 60.0 / fpb;
  if (!(bpm >= 60.0 && bpm <= 220.0)) {
    if (!saidOutOfRange)
      dspPrint("MIDI clock at %d BPM ignored: 60 to 220", (int)bpm);
    saidOutOfRange = true;
    return;
  }
  saidOutOfRange = false;
  const double current = time.getSampleRate() * 60.0 / time.getFpb();
  if (std::fabs(bpm - (asked > 0 ? asked : current)) <= HYSTERESIS_BPM)
    return;
  asked = bpm;
  time.followFpb(fpb);
}

double ClockIn::nextBarFpbRT(int offset)
{
  if (!on || !lockOn || isLost || zeroSeq < 0 || !(perClock > 0))
    return 0;
  // The next bar line's clock, by its number in the stream.
  const int64_t target = zeroSeq + 24 * ((int64_t)time.beatsSinceStart() + 4);
  // Where it will fall: each of the last beat's clocks carried forward by the measured
  // length, averaged, so that the jitter of any one clock hardly moves it. RECENT steps.
  const int64_t from = seq - RECENT + 1 > streamFrom ? seq - RECENT + 1 : streamFrom;
  double sum = 0;
  for (int64_t s = from; s <= seq; s++)
    sum += (double)recent[s % RECENT] + (double)(target - s) * perClock;
  const double at = sum / (double)(seq - from + 1);
  // The bar line on the server's clock: the period's first frame and its place in it.
  return (at - (double)(periodFrame + offset)) / 4.0;
}
