#include "linksync.hxx"

#include <chrono>
#include <cmath>

#include <ableton/Link.hpp>

#include "clocksource.hxx"
#include "eventqueue.hxx"
#include "latency.hxx"
#include "threadcheck.hxx"
#include "timemanager.hxx"

namespace
{
std::chrono::microseconds micros(double us) { return std::chrono::microseconds((int64_t)std::llround(us)); }

// A jump larger than this in the measured offset between the clocks is a new fact (a
// suspended machine, a server that came back), not jitter to smooth.
const double OFFSET_JUMP_US = 5000.0;
// Each period's measurement moves the offset this far: jitter of a preempted read
// averages out, the clocks' slow drift is followed within a second.
const double OFFSET_SMOOTHING = 0.02;
} // namespace

LinkSync::LinkSync(TimeManager& t, const LatencyState& l) : time(t), latency(l) {}

void LinkSync::joinRT(ableton::Link* l, bool on)
{
  ON_ENGINE_THREAD();
  link = on ? l : nullptr;
  waiting = false;
  if (!link)
    return;
  // Our own timeline starts at Vesko's tempo; a session already running replaces it as
  // soon as the peers are found, and that shows as a tempo of theirs to follow.
  rate = time.getSampleRate();
  const double bpm = rate * 60.0 / time.getFpb();
  auto s = link->captureAudioSessionState();
  s.setTempo(bpm, link->clock().micros());
  link->commitAudioSessionState(s);
  lastTempo = bpm;
  // A session that already plays starts Vesko at its next bar line; Vesko rolling on its
  // own when it joins does not start the peers.
  lastPlaying = false;
  lastRolling = time.rolling();
  dspPrint("Link: joined, %d BPM", (int)std::lround(bpm));
}

void LinkSync::clockRT(jack_client_t* client, int nframes, int samplerate)
{
  ON_ENGINE_THREAD();
  clockValid = false;
  if (!link || nframes <= 0 || samplerate <= 0)
    return;
  rate = samplerate;
  const double jackNow = (double)jack_get_time();
  const double offset = (double)link->clock().micros().count() - jackNow;
  if (!offsetKnown || std::fabs(offset - clockOffset) > OFFSET_JUMP_US)
    clockOffset = offset;
  else
    clockOffset += (offset - clockOffset) * OFFSET_SMOOTHING;
  offsetKnown = true;

  // The period's first frame on JACK's clock, through a line that steps with time the
  // server loses rather than gliding to it (see FrameClock).
  frameClock.updateRT(client ? jack_last_frame_time(client) : 0, jackNow, samplerate);
  const double start = frameClock.periodStartUs();
  usPerFrame = frameClock.usPerFrame();
  periodFrames = nframes;
  periodStart = start + clockOffset + latency.playback * usPerFrame;
  clockValid = true;
}

bool LinkSync::followRT()
{
  ON_ENGINE_THREAD();
  if (!link || !clockValid)
    return false;
  auto s = link->captureAudioSessionState();

  const double tempo = s.tempo();
  if (tempo != lastTempo) {
    lastTempo = tempo;
    const double own = time.getSampleRate() * 60.0 / time.getFpb();
    if (std::fabs(tempo - own) > 1e-6) {
      if (time.getTempoSource() == CLOCK_MIDI) {
        // The MIDI clock leads: the session is given its tempo back.
        s.setTempo(own, micros(hostTime(0)));
        link->commitAudioSessionState(s);
        lastTempo = s.tempo();
      } else {
        // On Vesko's next bar line, as its own tempo changes are (at once while stopped).
        time.followFpb(time.getSampleRate() * 60.0 / tempo);
      }
    }
  }

  const bool playing = s.isPlaying();
  const bool rolling = time.rolling();
  if (playing != lastPlaying) {
    // A peer started or stopped.
    lastPlaying = playing;
    if (playing && !rolling) {
      // Bar 1 on the session's first bar line from the moment the peer asked for.
      const double asked = (double)s.timeForIsPlaying().count();
      const double beat = s.beatAtTime(micros(asked), QUANTUM);
      const double bar = QUANTUM * std::ceil(beat / QUANTUM - 1e-6);
      startAt = (double)s.timeAtBeat(bar, QUANTUM).count();
      waiting = true;
      lastRolling = true;
      dspPrint("Link: a peer started");
      time.setTransportState(1);
    } else if (!playing && rolling) {
      waiting = false;
      lastRolling = false;
      dspPrint("Link: a peer stopped");
      time.setTransportState(0);
    }
  } else if (rolling != lastRolling) {
    // Vesko's own start or stop (its button, a controller, the JACK transport).
    lastRolling = rolling;
    lastPlaying = rolling;
    const auto now = micros(hostTime(0));
    if (rolling) {
      // Beat 0 goes on the session's next bar line (at once when alone), and Vesko's
      // bar 1 with it.
      s.setIsPlayingAndRequestBeatAtTime(true, now, 0, QUANTUM);
      startAt = (double)s.timeAtBeat(0, QUANTUM).count();
      waiting = true;
    } else {
      s.setIsPlaying(false, now);
      waiting = false;
    }
    link->commitAudioSessionState(s);
  }

  if (waiting && !time.rolling())
    waiting = false;
  // The period whose first frame lies nearest the bar line starts bar 1; the first bar
  // line's stretch closes what is left (less than half a period).
  if (waiting && hostTime(0) + 0.5 * periodFrames * usPerFrame >= startAt)
    waiting = false;
  return waiting;
}

void LinkSync::tempoAppliedRT(double fpb, int offset)
{
  ON_ENGINE_THREAD();
  if (!link || !clockValid || !(fpb > 0))
    return;
  const double bpm = time.getSampleRate() * 60.0 / fpb;
  auto s = link->captureAudioSessionState();
  if (std::fabs(s.tempo() - bpm) <= 1e-6) {
    lastTempo = s.tempo();
    return;
  }
  // The beat at that frame stays where it is: the phases stay aligned across the change.
  s.setTempo(bpm, micros(hostTime(offset)));
  link->commitAudioSessionState(s);
  lastTempo = s.tempo();
}

double LinkSync::nextBarFpbRT(int offset, double fpb)
{
  ON_ENGINE_THREAD();
  if (!link || !clockValid || waiting || !(fpb > 0))
    return 0;
  auto s = link->captureAudioSessionState();
  const double at = hostTime(offset);
  const double beat = s.beatAtTime(micros(at), QUANTUM);
  // The session's bar line nearest to a bar from here: the next bar is stretched or
  // squeezed toward it, never by more than MAX_STRETCH.
  const double target = QUANTUM * std::floor((beat + QUANTUM) / QUANTUM + 0.5);
  const double frames = ((double)s.timeAtBeat(target, QUANTUM).count() - at) / usPerFrame;
  double f = frames / QUANTUM;
  const double lo = fpb * (1.0 - MAX_STRETCH), hi = fpb * (1.0 + MAX_STRETCH);
  f = f < lo ? lo : f > hi ? hi : f;
  return f;
}
