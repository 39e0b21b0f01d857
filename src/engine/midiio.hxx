#ifndef VESKO_OBSERVER_MIDI_HXX
#define VESKO_OBSERVER_MIDI_HXX

#include <atomic>
#include <string>

#include <jack/jack.h>

#include "midiports.hxx"

// One JACK MIDI input and one output port for a controller. The engine keeps every
// registered MidiIO in a list and services it once per period: the output is cleared at
// the top of the period, the input is read once, on the period's first processing piece.
class MidiIO
{
public:
  // Interface thread: the ports will be registered with the client of the list given,
  // which the engine services them from.
  explicit MidiIO(MidiPortList& ports) : ports(ports) {}
  // Interface thread. The engine has already taken this object out of its list when it
  // handed the controller back (unregisterMidiIO on the JACK thread), so nothing here
  // touches that list; the ports are unregistered from the client.
  virtual ~MidiIO();

  // Any thread: the controller's name, fixed once the ports are registered.
  virtual const char* getName() = 0;
  // JACK thread: one incoming message. Always three readable bytes; data bytes that the
  // message did not carry read as 0.
  virtual void midi(const unsigned char* data) {}
  // JACK thread: the device's lamps may not show the truth (its port was just connected, or
  // the controller just joined the engine): send everything it can show, spread over the
  // coming periods.
  virtual void sendFullFeedback() {}
  // JACK thread: a device was just connected to the output port. The server tells of a
  // connection before the link carries data (on PipeWire some periods before, on jackd up
  // to one), so what is sent at once may never arrive.
  virtual void outputConnected() { sendFullFeedback(); }
  // JACK thread, at the top of every period, right after the output was cleared: the
  // place for output spread over periods.
  virtual void continueFeedback(int nframes) {}

  // Interface thread: registers "<name> in" and "<name> out", or, when this client has
  // either name already (a second device loaded from the same map), the first free
  // "<name> 2 in"/"<name> 2 out", "<name> 3 ...", and logs the names it took. 0 on success,
  // 2 on failure.
  int registerMidiPorts(std::string name);
  // Any thread: the names' stem ("<stem> in", "<stem> out"), fixed once registered; may
  // differ from getName(), see registerMidiPorts.
  const std::string& midiPortStem() const { return portStem; }
  // The highest number a port stem gets.
  static const int MAX_PORT_NUMBER = 99;

  // JACK thread: queues three bytes at frame 0 of this period's output; dropped silently
  // when the buffer is full or the ports are not registered.
  void writeMidi(const unsigned char* data);
  // JACK thread: empties this period's output buffer, then lets continueFeedback() write.
  void clearMidiOut(int nframes);
  // JACK thread: messages written this period so far.
  int midiWrittenThisPeriod() const { return writtenThisPeriod; }
  // Any thread: the output port, fixed once registered (null before).
  jack_port_t* midiOutputPort() const { return outputPort; }
  // JACK thread: hands every message of this period's input to midi(), in order.
  void processMidiIn(int nframes);

  bool midiPortsRegistered() const { return portsRegistered; }
  // True while the engine's per-period list holds this object (set and cleared by the
  // engine on the JACK thread, read by the destructor).
  bool inEngineList() const { return listed.load(std::memory_order_acquire); }

private:
  friend class MidiPortList;
  MidiPortList& ports;
  std::atomic<bool> listed{false};
  bool portsRegistered = false;
  int writtenThisPeriod = 0;
  std::string portStem; // kept for the destructor, where getName() is no longer callable
  jack_port_t* inputPort = nullptr;
  jack_port_t* outputPort = nullptr;
};

#endif
