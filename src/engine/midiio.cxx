#include "midiio.hxx"

#include <cstring>

#include <jack/midiport.h>

#include "buffers.hxx"
#include "logger.hxx"
#include "midiports.hxx"

MidiIO::~MidiIO()
{
  if (listed.load(std::memory_order_acquire)) {
    // Only the JACK thread may change its list; taking the object out from here would race
    // with the period's walk over it. Reaching this is a fault of the caller.
    VESKO_ERROR("MidiIO %s destroyed while the engine still services it", portStem.c_str());
  }
  jack_client_t* client = ports.client();
  if (!client)
    return; // the client is closed, and its ports with it
  if (inputPort)
    jack_port_unregister(client, inputPort);
  if (outputPort)
    jack_port_unregister(client, outputPort);
  inputPort = outputPort = nullptr;
}

namespace
{
// Interface thread: whether this client already has a port of that short name.
bool portNameTaken(jack_client_t* client, const std::string& port)
{
  const char* clientName = jack_get_client_name(client);
  const std::string full = std::string(clientName ? clientName : "") + ":" + port;
  return jack_port_by_name(client, full.c_str()) != nullptr;
}
} // namespace

int MidiIO::registerMidiPorts(std::string name)
{
  jack_client_t* client = ports.client();
  if (!client) {
    VESKO_ERROR("%s", "Attempted register of controller, JACK not instantiated yet!");
    return 2;
  }
  // Two devices of one model load one map and so ask for the same names. The first keeps
  // them, as peers and saved connections know them; each further one takes the first free
  // "<name> N", the way a second card of one model gets a number.
  std::string stem = name;
  for (int n = 2; portNameTaken(client, stem + " in") || portNameTaken(client, stem + " out");
       n++) {
    if (n > MAX_PORT_NUMBER) {
      VESKO_ERROR("Controller %s: no free port names, \"%s in\" to \"%s %d in\" are taken",
                  name.c_str(), name.c_str(), name.c_str(), MAX_PORT_NUMBER);
      VESKO_ERROR("%s", "Error registering JACK ports");
      return 2;
    }
    stem = name + " " + std::to_string(n);
  }
  if (stem != name)
    VESKO_NOTE("Controller %s: \"%s in\" or \"%s out\" is taken, its ports are \"%s in\" "
               "and \"%s out\"",
               name.c_str(), name.c_str(), name.c_str(), stem.c_str(), stem.c_str());
  portStem = stem;
  inputPort = jack_port_register(client, (stem + " in").c_str(), JACK_DEFAULT_MIDI_TYPE,
                                 JackPortIsInput, 0);
  outputPort = jack_port_register(client, (stem + " out").c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput, 0);
  if (!inputPort || !outputPort) {
    VESKO_ERROR("%s", "Error registering JACK ports");
    return 2;
  }
  portsRegistered = true;
  return 0;
}

void MidiIO::writeMidi(const unsigned char* data)
{
  if (!portsRegistered)
    return;
  void* buffer = jack_port_get_buffer(outputPort, ports.buffers()->nframes);
  jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, 3);
  if (!event)
    return;
  writtenThisPeriod++;
  event[0] = data[0];
  event[1] = data[1];
  event[2] = data[2];
}

void MidiIO::clearMidiOut(int nframes)
{
  if (!portsRegistered)
    return;
  jack_midi_clear_buffer(jack_port_get_buffer(outputPort, nframes));
  writtenThisPeriod = 0;
  continueFeedback(nframes);
}

void MidiIO::processMidiIn(int nframes)
{
  if (!portsRegistered)
    return;
  void* buffer = jack_port_get_buffer(inputPort, nframes);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; i++) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
      continue;
    // Short messages (real-time bytes, program changes) must not make the handler read
    // past the event: copy what there is and pad with zeros.
    unsigned char message[3] = {0, 0, 0};
    memcpy(message, event.buffer, event.size < 3 ? event.size : 3);
    midi(message);
  }
}
