/*
 * Runs one track's mixer strip each period: it pulls the signal through the chain before it,
 * meters it, reports levels to the window, and adds the faded, panned signal to the mix, send,
 * crossfade and key buses. Setters store targets, and process moves each Lag copy toward its
 * target by the smoothing factor s. A quiet period feeds no bus, and its gains glide on. When
 * every lag has settled, one constant-gain loop runs per bus. Otherwise the work goes sample by
 * sample.
 */
#include "trackoutput.hxx"

#include <cmath>
#include <cstring>

#include "buffers.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "smoothing.hxx"

namespace
{
// Rejects NaN and infinity before they reach a target: a smoothed lag computed as lag += (target -
// lag) * s would otherwise stay non-finite for good.
bool usable(float v, const char* what)
{
  if (std::isfinite(v))
    return true;
  dspWarn("TrackOutput: %s is not a number", what);
  return false;
}
} // namespace

TrackOutput::TrackOutput(int t, AudioProcessor* prev, int samplerate)
    : track(t), previous(prev), uiUpdateCounter(samplerate / 30),
      uiUpdateConstant(samplerate / 30), meter(samplerate)
{
}

void TrackOutput::setSampleRate(int rate)
{
  // The counter is left as it is, so the next report comes once the counter exceeds the new
  // constant, for example 1600 frames at 48000 Hz.
  uiUpdateConstant = rate / 30;
  meter.setSampleRate(rate);
}

void TrackOutput::setMaster(float v)
{
  if (!usable(v, "volume"))
    return;
  // For example, 0.005 becomes exactly 0.
  volume = v < 0.01f ? 0.f : v;
}

void TrackOutput::setPan(float p)
{
  if (!usable(p, "pan"))
    return;
  pan = p;
  // The far side is scaled down and the near side stays 1: p = 0.5 gives panL 0.5 and panR 1, p =
  // -0.25 gives panL 1 and panR 0.75, and p = 0 gives 1 on both sides.
  panL = p > 0.f ? 1.f - p : 1.f;
  panR = p <= 0.f ? 1.f + p : 1.f;
}

void TrackOutput::setSend(int which, float v)
{
  if (!usable(v, "send"))
    return;
  if (which == TRACK_SEND_POSTFADER)
    send = v;
  else if (which == TRACK_SEND_SIDECHAIN_XFADE)
    xfade = v;
}

void TrackOutput::setSendActive(int which, bool on)
{
  if (which == TRACK_SEND_POSTFADER)
    sendActive = on;
  else if (which == TRACK_SEND_SIDECHAIN_KEY)
    keyActive = on;
}

void TrackOutput::process(unsigned int nframes, Buffers* buffers)
{
  const float s = buffers->smoothing;
  // Moves the fader's lag one step before the level report below reads it; the loops further down
  // carry it on from there.
  volumeLag += (volume - volumeLag) * s;

  float** a = buffers->audio;
  // Not cleared: the chain before writes the whole signal, or says it is quiet and this
  // reads none of it.
  float* sigL = a[Buffers::trackSignalL(track)];
  float* sigR = a[Buffers::trackSignalR(track)];

  bool quiet = true;
  // The flag is cleared first so that it reads true only if the chain before reports silence this
  // period; a track with no previous unit always counts as quiet.
  if (previous) {
    buffers->quietSignal[track] = false;
    previous->process(nframes, buffers);
    quiet = buffers->quietSignal[track];
  }

  if (quiet)
    meter.fall((int)nframes);
  else
    meter.process((int)nframes, sigL, sigR);

  // At 48000 Hz with 256-frame periods, the constant is 1600, so a report goes out on every
  // seventh period, when the counter reaches 1792.
  if (uiUpdateCounter > uiUpdateConstant) {
    EventTrackSignalLevel e(track, meter.getLeftDB() * volumeLag, meter.getRightDB() * volumeLag);
    writeToGuiRingbuffer(&e);
    uiUpdateCounter = 0;
  }
  uiUpdateCounter += nframes;

  float* mixL = a[Buffers::MIX_L];
  float* mixR = a[Buffers::MIX_R];
  float* sendAccL = a[Buffers::SEND_ACC_L];
  float* sendAccR = a[Buffers::SEND_ACC_R];
  float* keyAccL = a[Buffers::KEY_ACC_L];
  float* keyAccR = a[Buffers::KEY_ACC_R];
  float* sigAccL = a[Buffers::SIGNAL_ACC_L];
  float* sigAccR = a[Buffers::SIGNAL_ACC_R];
  // Null unless per-track outputs are enabled.
  float* directL = a[Buffers::jackTrackL(track)];
  float* directR = a[Buffers::jackTrackR(track)];

  // The switches become 0 or 1 targets, so turning a send or key on or off fades through its lag
  // instead of jumping.
  const float sendOn = sendActive ? 1.f : 0.f;
  const float keyOn = keyActive ? 1.f : 0.f;

  if (quiet) {
    // Silence adds nothing to the buses; only the gains move on as they would have.
    if (directL) {
      memset(directL, 0, sizeof(float) * nframes);
      memset(directR, 0, sizeof(float) * nframes);
    }
    glide(volumeLag, volume, s, nframes);
    glide(panLLag, panL, s, nframes);
    glide(panRLag, panR, s, nframes);
    glide(sendLag, send, s, nframes);
    glide(xfadeLag, xfade, s, nframes);
    glide(sendActiveLag, sendOn, s, nframes);
    glide(keyActiveLag, keyOn, s, nframes);
    return;
  }

  // Only when all seven lags have settled can the gains be treated as constants for the whole
  // period.
  const bool steady = settled(volumeLag, volume, s) && settled(panLLag, panL, s) &&
                      settled(panRLag, panR, s) && settled(sendLag, send, s) &&
                      settled(xfadeLag, xfade, s) && settled(sendActiveLag, sendOn, s) &&
                      settled(keyActiveLag, keyOn, s);
  if (!steady) {
    // A gain on its way: sample by sample.
    for (unsigned i = 0; i < nframes; i++) {
      volumeLag += (volume - volumeLag) * s;
      panLLag += (panL - panLLag) * s;
      panRLag += (panR - panRLag) * s;
      sendLag += (send - sendLag) * s;
      xfadeLag += (xfade - xfadeLag) * s;
      sendActiveLag += (sendOn - sendActiveLag) * s;
      keyActiveLag += (keyOn - keyActiveLag) * s;

      const float l = sigL[i] * volumeLag;
      const float r = sigR[i] * volumeLag;
      // The crossfade moves the post-fader signal between the mix and direct outputs and the
      // side-chain signal bus: xfade 0.25 sends 75% to the mix and 25% to the signal accumulator.
      const float toMix = 1.f - xfadeLag;
      mixL[i] += toMix * l * panLLag;
      mixR[i] += toMix * r * panRLag;
      if (directL) {
        directL[i] = toMix * l;
        directR[i] = toMix * r;
      }
      sendAccL[i] += sendLag * l * sendActiveLag;
      sendAccR[i] += sendLag * r * sendActiveLag;
      sigAccL[i] += xfadeLag * l;
      sigAccR[i] += xfadeLag * r;
      // The key is taken before the fader.
      keyAccL[i] += sigL[i] * keyActiveLag;
      keyAccR[i] += sigR[i] * keyActiveLag;
    }
    return;
  }

  // Every gain holds still: the same products with constants, one bus at a time, and no
  // work for a bus whose gain is zero.
  const float vol = volumeLag, toMix = 1.f - xfadeLag;
  const float pL = panLLag, pR = panRLag;
  // Adds to the mix only when some gain reaches it; a zero toMix or a zero pan on both sides
  // leaves the mix bus untouched.
  if (toMix != 0.f && (pL != 0.f || pR != 0.f)) {
    for (unsigned i = 0; i < nframes; i++) {
      mixL[i] += toMix * (sigL[i] * vol) * pL;
      mixR[i] += toMix * (sigR[i] * vol) * pR;
    }
  }
  // The direct outputs are overwritten, not added to, so they are written even at zero gain to
  // replace what the buffer held before.
  if (directL) {
    for (unsigned i = 0; i < nframes; i++) {
      directL[i] = toMix * (sigL[i] * vol);
      directR[i] = toMix * (sigR[i] * vol);
    }
  }
  const float sendGain = sendLag, sendSwitch = sendActiveLag;
  if (sendGain != 0.f && sendSwitch != 0.f) {
    for (unsigned i = 0; i < nframes; i++) {
      sendAccL[i] += sendGain * (sigL[i] * vol) * sendSwitch;
      sendAccR[i] += sendGain * (sigR[i] * vol) * sendSwitch;
    }
  }
  const float xf = xfadeLag;
  if (xf != 0.f) {
    for (unsigned i = 0; i < nframes; i++) {
      sigAccL[i] += xf * (sigL[i] * vol);
      sigAccR[i] += xf * (sigR[i] * vol);
    }
  }
  // The key is taken before the fader.
  const float key = keyActiveLag;
  if (key != 0.f) {
    for (unsigned i = 0; i < nframes; i++) {
      keyAccL[i] += sigL[i] * key;
      keyAccR[i] += sigR[i] * key;
    }
  }
}
