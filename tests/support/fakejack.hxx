#ifndef VESKO_TEST_FAKEJACK_HXX
#define VESKO_TEST_FAKEJACK_HXX

// The one seam of the cycle-by-cycle tests: this executable defines the JACK client calls
// the engine makes (client, ports, buffers, callbacks, transport), so a test can build the
// engine without a server and run it one period at a time. Everything else, the ring buffer
// above all, is the real libjack.

#include <cstddef>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace fakejack
{
struct Port {
  std::string name;
  std::string type;
  unsigned long flags = 0;
  bool registered = true; // false once unregistered; the name is free again
  bool isMidi = false;
  std::vector<float> audio;
};

struct MidiEvent {
  jack_nframes_t time;
  std::vector<unsigned char> bytes;
};

// Before the engine is built: the server's sample rate and period size.
void configure(int samplerate, int buffersize);
int bufferSize();
// While the engine runs, between cycles, as a server does: changes the period (every audio
// port then holds the new size, so fetch audio() pointers again) or the sample rate, and
// calls the callback the engine registered for it (unless `announce` is false: a server
// that runs the new period first).
void setBufferSize(int frames, bool announce = true);
void setSampleRate(int rate);
// Faults the seam saw: port buffers asked for with a size other than the period, and
// audio ports written past the period.
int periodMismatches();
int overruns();

// Every registered port, in registration order.
std::vector<std::string> portNames();
Port* port(const std::string& name);
// The index-th of the ports registered now, as in portNames(), or null.
Port* portAt(size_t index);
// The sample buffer of a port, one period long (input ports: the test writes; output
// ports: it reads).
float* audio(const std::string& name);

// Queues one MIDI event into a MIDI input port; it arrives in the next cycle only, as a
// device's message does.
void sendMidi(const std::string& port, std::vector<unsigned char> bytes, jack_nframes_t time = 0);
// The events in a MIDI port's buffer as the last cycle left them (output ports: what the
// engine wrote in that cycle).
std::vector<MidiEvent> midiEvents(const std::string& port);
// Bytes of event data one MIDI port buffer holds (default 32768); a smaller figure lets a
// test fill an output buffer. Applies to ports registered afterwards.
void setMidiCapacity(size_t bytes);

// Runs one period through the engine's process callback, counted by the real-time
// fixture, then the timebase callback.
void cycle();
void cycles(int count);

// The position record handed to the timebase callback.
jack_position_t& position();

// Transport calls made by the engine.
int transportStarts();
int transportStops();
// Another client starting, stopping or relocating the transport; seen from the next cycle.
void setTransport(jack_transport_state_t state);
void locate(jack_nframes_t frame);

bool activated();
bool closed();
// Tells the engine a port was connected to a device's port (or disconnected from it), as
// JACK's notification thread would.
void connectPort(const std::string& port, bool connect = true);
// How many connections the server's graph shows for any port from now on, as
// jack_port_connected reads it (until the next client is opened; by default every port
// shows one).
void showConnections(int count);
// Tells the engine the server went away, as JACK's notification thread would.
void shutdownServer(const char* reason);

// Latency ranges, as a server keeps them per port and mode. setLatency sets a port's range
// as the server would have computed it from its connections; latency reads a range (what
// the engine set on its own ports, for one); recomputeLatencies runs the latency callback
// the engine registered, capture mode then playback mode, as a server does after a graph
// change. Until a client sets one, every range is {0, 0}.
void setLatency(const std::string& port, jack_latency_callback_mode_t mode, jack_nframes_t min,
                jack_nframes_t max);
jack_latency_range_t latency(const std::string& port, jack_latency_callback_mode_t mode);
void recomputeLatencies();
// Times the engine asked the server to recompute latencies.
int latencyRecomputes();
} // namespace fakejack

#endif
