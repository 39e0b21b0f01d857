#ifndef VESKO_MIDIPORTS_HXX
#define VESKO_MIDIPORTS_HXX

#include <jack/jack.h>

class Buffers;
class MidiIO;

// The engine's MIDI ports: the client they are registered with, the period set whose size
// their buffers are asked for, and the list of MidiIO objects the engine services once per
// period. Owned by the engine; every MidiIO is made with the list whose client registers
// its ports.
class MidiPortList
{
public:
  // Interface thread, by the engine whenever its client opens or closes (null: closed, the
  // ports gone with it).
  void useClient(jack_client_t* client, const Buffers* buffers);
  jack_client_t* client() const { return jackClient; }
  const Buffers* buffers() const { return periodBuffers; }

  // JACK thread: the per-period list. Registering clears the new output at once, so
  // feedback written later in this period lands in a fresh buffer. Only this thread
  // changes or walks the list: a controller leaves it before it is handed back.
  void registerMidiIO(MidiIO* mo);
  void unregisterMidiIO(MidiIO* mo);
  int count() const { return used; }

  // JACK thread, at the top of every period: every output emptied.
  void clearOutputs(int nframes);
  // JACK thread, once in every period: each controller handed its period's incoming MIDI.
  void readControllers(int nframes);
  // JACK thread: a device was connected to this output port (null: to some port of ours
  // that was not noted, so every output).
  void outputConnected(jack_port_t* port);

  // Interface thread, while no callback can run, after the client opened again: each
  // listed MidiIO registers its ports anew under the names it had. False when the server
  // refused one.
  bool registerAgain();

  // A list with no client, for a controller made while no engine exists: its ports are
  // refused, as they would be by a closed client.
  static MidiPortList& noEngine();

  // One MIDI input and output per controller, so the controller list's room suffices; a
  // fixed array, so that registering never allocates on the JACK thread.
  static const int MAX_MIDI_IO = 64;

private:
  jack_client_t* jackClient = nullptr;
  const Buffers* periodBuffers = nullptr;
  MidiIO* list[MAX_MIDI_IO] = {};
  int used = 0;
};

#endif
