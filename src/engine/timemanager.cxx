#include "timemanager.hxx"

#include <climits>
#include <cmath>

#include "buffers.hxx"
#include "clockin.hxx"
#include "clocksource.hxx"
#include "controllerupdater.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "linksync.hxx"
#include "logger.hxx"
#include "timeobserver.hxx"

namespace
{
// Integer part for a message; a nonsense value must not be undefined behaviour.
int messageInt(double v)
{
  if (!(v > (double)INT_MIN && v < (double)INT_MAX))
    return v > 0 ? INT_MAX : INT_MIN;
  return (int)v;
}

const float TICKS_PER_BEAT = 1920.f;
const double MAX_BPM = 220.0;
} // namespace

TimeManager::TimeManager(int rate, PeriodEngine& e, ControllerUpdater& c)
    : engine(e), controllers(c), samplerate(rate), fpb(rate / 2), gridFpb(fpb)
{
}

int TimeManager::wholeBpm(double bpm) { return messageInt(bpm + 1e-6); }

int64_t TimeManager::beatFrame(int beat) const
{
  return gridOrigin + (int64_t)std::floor((beat - gridBeat) * gridFpb);
}

void TimeManager::setBpm(float bpm) { queueFpb(samplerate * 60.0 / bpm); }

void TimeManager::setBpmZeroOne(float zeroOne) { setBpm(zeroOne * 160.f + 60.f); }

void TimeManager::setTempoSource(int source) { tempoSource = source; }

bool TimeManager::tempoRequestAllowed()
{
  if (tempoSource != CLOCK_MIDI)
    return true;
  dspPrint("Tempo follows the MIDI clock");
  EventTempoRefused refused(tempoSource);
  writeToGuiRingbuffer(&refused);
  // The dial or field that asked shows the tempo in force again.
  EventTimeBPM e((float)getWholeBpm());
  writeToGuiRingbuffer(&e);
  return false;
}

void TimeManager::queueFpb(double f)
{
  if (tempoRequestAllowed())
    applyTempoRequest(f);
}

void TimeManager::followFpb(double f) { applyTempoRequest(f); }

void TimeManager::applyTempoRequest(double f)
{
  const float bpm = (float)((double)((float)samplerate * 60.0f) / f);
  // Written so that NaN fails too.
  if (!(bpm >= 60.0f && bpm <= 220.0f)) {
    dspWarn("drop TM::qfpb() %d bpm = %d", messageInt(f), messageInt(bpm));
    return;
  }
  // Stopped, there is no bar line to wait for: the tempo is the one the transport starts in.
  if (!rollingState) {
    fpbChangeQueued = false;
    setFpb(f);
    return;
  }
  queuedFpb = f;
  fpbChangeQueued = true;
}

void TimeManager::setFpb(double f)
{
  // Applied on a bar line, so the base stays a whole number of bars.
  publishedBeatBase += beatCounter;
  barCounter = 0;
  beatCounter = 0;
  beatCountdown = -1;
  gridOrigin = totalFrames + pieceOffset;
  gridBeat = 0;
  fpb = f;
  gridFpb = f;

  const double bpm = (samplerate * 60) / fpb;
  // The tempo goes to the interface before the line that tells of it: whoever reads the
  // line knows the interface has the tempo (a save made then keeps it).
  EventTimeBPM e((float)wholeBpm(bpm));
  writeToGuiRingbuffer(&e);
  dspDebug("TM, setFpb() %i, bpm = %i", messageInt(fpb), wholeBpm(bpm));

  for (int i = 0; i < observerCount; i++)
    observers[i]->setFpb(fpb);
  // Peers hear every tempo Vesko applies, at the frame it applies it (not one it only
  // follows from them: the session has that one already).
  if (link)
    link->tempoAppliedRT(fpb, pieceOffset);
}

double TimeManager::leaderBarFpb(int offset) const
{
  // The clock that leads the tempo leads the bar lines: the MIDI clock when it is the
  // source, else a Link session.
  double f = 0;
  if (tempoSource == CLOCK_MIDI)
    f = clockIn ? clockIn->nextBarFpbRT(offset) : 0;
  else if (link)
    f = link->nextBarFpbRT(offset, fpb);
  if (!(f > 0))
    return 0;
  // A large gap closes over a few bars rather than with a jump in the loops.
  const double lo = fpb * (1.0 - LinkSync::MAX_STRETCH), hi = fpb * (1.0 + LinkSync::MAX_STRETCH);
  return f < lo ? lo : f > hi ? hi : f;
}

void TimeManager::stretchBar(int offset, double f)
{
  gridOrigin = totalFrames + offset;
  gridBeat = beatCounter;
  gridFpb = f;
}

void TimeManager::registerObserver(TimeObserver* o)
{
  if (observerCount >= MAX_OBSERVERS) {
    VESKO_ERROR("No room for another time observer (%d)", MAX_OBSERVERS);
    return;
  }
  observers[observerCount++] = o;
  o->setFpb(fpb);
  EventTimeBPM e((float)wholeBpm(samplerate * 60.0 / fpb));
  writeToGuiRingbuffer(&e);
}

void TimeManager::periodStarts(int nframes) { periodClock += nframes; }

void TimeManager::tap()
{
  if (!tempoRequestAllowed())
    return;
  // Timed by the periods, which pass while the transport is stopped too.
  const int64_t now = periodClock;
  if (tapTimes[0] < now - 5 * (int64_t)samplerate)
    tapCount = 0;

  if (tapCount < 3) {
    tapTimes[tapCount++] = now;
    return;
  }

  // Three beats faster than the fastest tempo are refused, at whatever rate the server
  // runs: a span measured in seconds, not in a fixed count of frames.
  const int64_t d = now - tapTimes[0];
  if ((double)d * MAX_BPM < 3.0 * 60.0 * samplerate) {
    // Keep the taps: a later fourth tap can still complete the measurement.
    dspDebug("TM, tap() average too slow! quitting");
    return;
  }
  const unsigned average = (unsigned)(d / 3);
  dspDebug("TM, tap() average = %i", (int)average);
  queueFpb(average);
  tapCount = 0;
}

void TimeManager::setTransportState(int state, bool fromServer)
{
  rollingState = state;
  if (!fromServer)
    engine.transportRolling(state != 0);
  if (state) {
    restartGrid();
  } else {
    for (int i = 0; i < observerCount; i++)
      observers[i]->transportStop();
  }
  controllers.transportState(state != 0);
}

void TimeManager::relocated()
{
  if (rollingState)
    restartGrid();
}

void TimeManager::restartGrid()
{
  barCounter = 0;
  beatCounter = 0;
  publishedBeatBase = 0;
  beatCountdown = -1;
  gridOrigin = totalFrames;
  gridBeat = 0;
  gridFpb = fpb;
  // Bars before the restart are no longer the grid's: nothing may act on them.
  barLineCount = 0;
  for (int i = 0; i < observerCount; i++)
    observers[i]->transportRestart();
}

void TimeManager::noteBarLine(int64_t frame)
{
  barLines[barLineNext] = frame;
  barLineNext = (barLineNext + 1) % BAR_HISTORY;
  if (barLineCount < BAR_HISTORY)
    barLineCount++;
}

int64_t TimeManager::barLine(int k) const
{
  if (k < 0)
    return -1;
  const int64_t last = barLineCount > 0 ? barLines[(barLineNext + BAR_HISTORY - 1) % BAR_HISTORY] : -1;
  // Due on the first frame of the next period and not yet noted: the bar and beat
  // callbacks have not run, but nothing of the bar before it is still to come. A countdown
  // of -1 (after a restart or a tempo set) means the same frame.
  const bool due = rollingState && beatCountdown <= 0 && beatCounter % 4 == 0 && last != totalFrames;
  int i = k;
  if (due) {
    if (k == 0)
      return totalFrames;
    i = k - 1;
  }
  if (i >= barLineCount)
    return -1;
  return barLines[(barLineNext + BAR_HISTORY - 1 - i) % BAR_HISTORY];
}

int64_t TimeManager::lateBy() const
{
  if (!rollingState)
    return -1;
  const int64_t bar = barLine(0);
  return bar < 0 ? -1 : frameNow() - bar;
}

void TimeManager::process(Buffers* buffers)
{
  if (!rollingState)
    return;

  const int n = buffers->nframes;
  if (beatCountdown < n) {
    // The beat lies on the grid, at this frame of the period.
    int64_t at = beatCountdown < 0 ? 0 : beatCountdown;
    int before = (int)at;
    int after = n - before;
    if (n < 0 || before < 0 || after < 0) {
      dspWarn("Timing Error: before: %i, after %i", before, after);
      // Never hand the engine more frames than the period holds.
      before = before < 0 ? 0 : (before > n ? n : before);
      after = n - before;
    }

    if (before)
      engine.processFrames(before);
    pieceOffset = before;

    for (int i = 0; i < observerCount; i++)
      observers[i]->beat();

    if (beatCounter % 4 == 0) {
      noteBarLine(totalFrames + before);
      for (int i = 0; i < observerCount; i++)
        observers[i]->bar();
      barCounter++;
      if (fpbChangeQueued) {
        setFpb(queuedFpb);
        fpbChangeQueued = false;
      }
      // Led by a clock, the next bar ends on the clock's next bar line.
      const double stretched = leaderBarFpb(before);
      if (stretched > 0)
        stretchBar(before, stretched);
    }

    engine.clearScratch(n);
    engine.processFrames(after);
    pieceOffset = 0;

    EventTimeBarBeat e(barCounter, beatCounter);
    writeToGuiRingbuffer(&e);

    beatCounter++;
    beatCountdown = beatFrame(beatCounter) - (totalFrames + n);
  } else {
    engine.processFrames(n);
    beatCountdown -= n;
  }

  totalFrames += n;
}

void TimeManager::writePosition(jack_position_t* pos) const
{
  // Describes the first frame of the next period. A beat due exactly there is that beat
  // at tick 0; otherwise the period lies in the beat passed last, beatCounter - 1.
  int beatIndex = beatCounter;
  int tick = 0;
  if (beatCountdown > 0 && beatCounter > 0) {
    beatIndex = beatCounter - 1;
    const float r = (float)((gridFpb - beatCountdown) / gridFpb);
    tick = r >= 1.0f ? (int)TICKS_PER_BEAT - 1 : (int)(r * TICKS_PER_BEAT);
    if (tick < 0)
      tick = 0;
  }

  beatIndex += publishedBeatBase;
  // The frame is the server's: it moves with the transport, relocations included.
  pos->valid = (jack_position_bits_t)(JackPositionBBT | 0x02);
  pos->bar = beatIndex / 4 + 1;
  pos->beat = beatIndex % 4 + 1;
  pos->tick = tick;
  pos->ticks_per_beat = TICKS_PER_BEAT;
  pos->beats_per_bar = 4.0f;
  pos->beat_type = 4.0f;
  // A tempo change queued for a bar line that starts the next period is that period's tempo.
  const bool barStartsNextPeriod = beatCountdown == 0 && beatCounter % 4 == 0;
  const double nextFpb = fpbChangeQueued && barStartsNextPeriod ? queuedFpb : fpb;
  pos->beats_per_minute = wholeBpm(samplerate * 60.0 / nextFpb);
}

void TimeManager::setSampleRate(int rate)
{
  if (rate <= 0 || rate == samplerate)
    return;
  const double scale = (double)rate / samplerate;
  // Beats passed on the grid so far, fractional: the same musical place after the change.
  const double beatsNow = (double)(totalFrames - gridOrigin) / gridFpb;
  samplerate = rate;
  fpb *= scale;
  gridFpb *= scale;
  queuedFpb *= scale;
  // Tap times are frames at the old rate: a measurement across the change means nothing.
  tapCount = 0;
  gridOrigin = totalFrames - (int64_t)std::llround(beatsNow * gridFpb);
  if (beatCountdown >= 0) {
    beatCountdown = beatFrame(beatCounter) - totalFrames;
    if (beatCountdown < 0)
      beatCountdown = 0;
  }
  // The loopers take the new beat length, and with it the speed that keeps each clip's
  // length in beats.
  for (int i = 0; i < observerCount; i++)
    observers[i]->setFpb(fpb);
}
