#ifndef VESKO_JACKSENDRETURN_HXX
#define VESKO_JACKSENDRETURN_HXX

#include <cstdint>

#include <jack/jack.h>

#include "audioprocessor.hxx"
#include "engineport.hxx"

// A track's insert point for an external effect: sends the looper's output to two JACK
// output ports and, while active, replaces the track's signal with what comes back on two
// JACK input ports. Switching crossfades within a few milliseconds.
//
// Built on the interface thread with the engine, registering its four ports; process and
// the setters run on the JACK thread.
class JackSendReturn : public AudioProcessor
{
public:
  // previous is the track's looper; null leaves the looper output silent.
  JackSendReturn(int track, AudioProcessor* previous, jack_client_t* client);

  void process(unsigned int nframes, Buffers* buffers) override;

  // Interface thread, while no callback runs: registers the four ports (again, on a
  // server Vesko reconnected to). False when one was refused.
  bool registerPorts(jack_client_t* client);
  // False when the server refused one of the four ports.
  bool portsRegistered() const
  {
    return sendL.port() && sendR.port() && returnL.port() && returnR.port();
  }
  // The send's outputs and the return's inputs (null when refused): the latency callback
  // carries figures across them.
  jack_port_t* sendPort(int channel) const { return (channel ? sendR : sendL).port(); }
  jack_port_t* returnPort(int channel) const { return (channel ? returnR : returnL).port(); }
  // JACK's notification thread: a connection to or from `port` came (`made`) or went.
  void connectionChanged(jack_port_t* port, bool made);
  // Interface thread, right after activation; or before it, when the server will not tell
  // of connections (`always`).
  void noteIfConnected(bool always = false);
  void setActive(bool active);
  bool getActive() const { return active; }
  void setSendVolume(float v);
  float getSendVolume() const { return sendVol; }

  // Writes silence to the send ports for a period in which nothing is processed.
  void silenceSends(unsigned int nframes);

private:
  // Where the looper's output buffer is known to hold zeros: its first `frames` frames,
  // while it is still the buffer at `base` (a new period size brings new buffers). A
  // track whose looper plays nothing then clears nothing, period after period.
  struct Zeros {
    const float* base = nullptr;
    unsigned frames = 0;
  };
  // Zeros over the first n frames of buffer, written only where not known.
  static void clear(float* buffer, unsigned n, Zeros& known);

  int track;
  AudioProcessor* previous;
  Zeros loopZerosL, loopZerosR;
  bool active = false;
  float activeLag = 0.f;
  float sendVol = 1.f;
  float sendVolLag = 1.f;
  EnginePort sendL, sendR, returnL, returnR;
};

#endif
