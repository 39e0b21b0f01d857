#ifndef VESKO_TRACKOUTPUT_HXX
#define VESKO_TRACKOUTPUT_HXX

#include <cstdint>

#include "audioprocessor.hxx"
#include "dbmeter.hxx"
#include "event.hxx"

// A track's mixer strip, the last unit of its chain: fader, pan, post-fader send,
// side-chain key (taken before the fader) and side-chain crossfade, metering with level
// reports, record arm, and the optional direct per-track output. Every gain is smoothed
// per sample toward its target.
//
// Built on the interface thread with the engine; process and the setters run on the JACK
// thread.
class TrackOutput : public AudioProcessor
{
public:
  // previous is the track's send/return; samplerate the engine's rate at start.
  TrackOutput(int track, AudioProcessor* previous, int samplerate);

  void process(unsigned int nframes, Buffers* buffers) override;

  // Fader; anything below 0.01 mutes exactly.
  void setMaster(float value) override;
  float getMaster() const { return volume; }
  // -1 is hard left, 1 hard right; the far side is attenuated, the near one never boosted.
  void setPan(float pan);
  float getPan() const { return pan; }
  // send (a TrackSendRoute): the post-fader send's amount or the side-chain crossfade.
  // Others are ignored.
  void setSend(int send, float value);
  // send (a TrackSendRoute): the post-fader send or the side-chain key on. Others are
  // ignored.
  void setSendActive(int send, bool on);

  // 0 or off for a send that has no level or no switch.
  float getSend(int which) const
  {
    return which == TRACK_SEND_POSTFADER         ? send
           : which == TRACK_SEND_SIDECHAIN_XFADE ? xfade
                                                 : 0.f;
  }
  bool getSendActive(int which) const
  {
    return which == TRACK_SEND_POSTFADER       ? sendActive
           : which == TRACK_SEND_SIDECHAIN_KEY ? keyActive
                                               : false;
  }
  // JACK thread, between periods: meter and level reports keep their pace in seconds.
  void setSampleRate(int samplerate);

  // Read by the grid logic when a clip is pressed; the audio path ignores it.
  bool recordArm() const { return armed; }
  void recordArm(bool on) { armed = on; }

private:
  int track;
  AudioProcessor* previous;
  bool armed = false;

  float volume = 0.8f, volumeLag = 0.8f;
  float pan = 0.f;
  float panL = 1.f, panR = 1.f;
  float panLLag = 1.f, panRLag = 1.f;
  float send = 0.f, sendLag = 0.f;
  float xfade = 0.f, xfadeLag = 0.f;
  bool sendActive = false;
  float sendActiveLag = 0.f;
  bool keyActive = false;
  float keyActiveLag = 0.f;

  int64_t uiUpdateCounter;
  int64_t uiUpdateConstant;
  DBMeter meter;
};

#endif
