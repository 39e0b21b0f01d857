/*
 * Meters one track's signal and mixes it into the shared mix, send, key and sidechain-signal
 * buffers of a period, and into its own JACK outputs when they exist. Setters store targets that
 * process approaches by one smoothing step per sample, so changes glide rather than jump. Level
 * readings go to the interface about thirty times a second through the GUI ring buffer.
 */
#include "trackoutput.hxx"

#include <cmath>
#include <cstring>

#include "buffers.hxx"
#include "event.hxx"
#include "eventhandler.hxx"

namespace
{
// Rejects NaN and infinities and prints which control sent one, so a bad value leaves the previous
// setting in place.
bool usable(float v, const char* what)
{
  if (std::isfinite(v))
    return true;
  dspPrint("TrackOutput: %s is not a number", what);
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
  uiUpdateConstant = rate / 30;
  meter.setSampleRate(rate);
}

void TrackOutput::setMaster(float v)
{
  if (!usable(v, "volume"))
    return;
  // Volumes under 0.01 snap to silence, so a fader pulled nearly all the way down mutes fully.
  volume = v < 0.01f ? 0.f : v;
}

void TrackOutput::setPan(float p)
{
  if (!usable(p, "pan"))
    return;
  pan = p;
  // Pan only cuts the far side. p = 0.5 gives panL 0.5 and panR 1; p = -0.5 gives panL 1 and panR
  // 0.5; the centre leaves both at 1.
  panL = p > 0.f ? 1.f - p : 1.f;
  panR = p <= 0.f ? 1.f + p : 1.f;
}

void TrackOutput::setSend(int which, float v)
{
  if (!usable(v, "send"))
    return;
  // Values for any other send are ignored; the key send has only the on/off switch set in
  // setSendActive.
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
  volumeLag += (volume - volumeLag) * s;

  float** a = buffers->audio;
  float* sigL = a[Buffers::trackSignalL(track)];
  float* sigR = a[Buffers::trackSignalR(track)];
  // Cleared before the processors chained ahead of this output run, so the meter and the mix read
  // only this period's signal.
  memset(sigL, 0, sizeof(float) * nframes);
  memset(sigR, 0, sizeof(float) * nframes);

  if (previous)
    previous->process(nframes, buffers);

  meter.process((int)nframes, sigL, sigR);

  // At 48000 Hz the interval is 1600 frames. With 256-frame periods the counter reaches 1792 after
  // seven periods, so a reading goes out every seventh period, about 27 a second. Each reading is
  // the meter's dB value multiplied by the smoothed volume.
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

  // The on/off switches become targets of 0 or 1 and are smoothed like the gains, so turning a
  // send on or off fades it.
  const float sendOn = sendActive ? 1.f : 0.f;
  const float keyOn = keyActive ? 1.f : 0.f;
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
    // The crossfade splits the faded signal: with xfade 0.25, 75% goes to the mix and direct
    // outputs and 25% to the sidechain signal accumulator.
    const float toMix = 1.f - xfadeLag;
    mixL[i] += toMix * l * panLLag;
    mixR[i] += toMix * r * panRLag;
    // The direct outputs skip the pan and are written over rather than added to, since each
    // belongs to this track alone.
    if (directL) {
      directL[i] = toMix * l;
      directR[i] = toMix * r;
    }
    // The send is post-fader: it takes l and r, which already carry the volume, but not the pan.
    sendAccL[i] += sendLag * l * sendActiveLag;
    sendAccR[i] += sendLag * r * sendActiveLag;
    sigAccL[i] += xfadeLag * l;
    sigAccR[i] += xfadeLag * r;
    // The key is taken before the fader.
    keyAccL[i] += sigL[i] * keyActiveLag;
    keyAccR[i] += sigR[i] * keyActiveLag;
  }
}
