/*
 * Keeps the engine's fixed array of MidiIO objects. The JACK thread adds and removes entries and
 * walks the array each period to clear outputs, read inputs and report connections. registerAgain
 * recreates the ports after the client reopens.
 */
#include "midiports.hxx"

#include <atomic>

#include "buffers.hxx"
#include "eventqueue.hxx"
#include "midiio.hxx"

void MidiPortList::useClient(jack_client_t* client, const Buffers* buffers)
{
  jackClient = client;
  periodBuffers = buffers;
}

MidiPortList& MidiPortList::noEngine()
{
  static MidiPortList none;
  return none;
}

void MidiPortList::registerMidiIO(MidiIO* mo)
{
  // A null pointer or an object already listed is ignored, so a controller registered twice is
  // still serviced once per period.
  if (!mo || mo->listed.load(std::memory_order_relaxed))
    return;
  if (used == MAX_MIDI_IO) {
    dspWarn("No room for the MIDI ports of %s", mo->getName());
    return;
  }
  list[used++] = mo;
  mo->listed.store(true, std::memory_order_release);
  // Dereferences periodBuffers, so useClient must have supplied buffers before the first
  // registration.
  mo->clearMidiOut(periodBuffers->nframes);
}

void MidiPortList::unregisterMidiIO(MidiIO* mo)
{
  for (int i = 0; i < used; i++) {
    if (list[i] != mo)
      continue;
    dspDebug("Jack::unregisterMidiIO() removing mo at %d", i);
    // Shifts later entries down one, so the order stays the same. For example, removing index 1 of
    // four moves entries 2 and 3 to 1 and 2.
    for (int j = i; j + 1 < used; j++)
      list[j] = list[j + 1];
    list[--used] = nullptr;
    mo->listed.store(false, std::memory_order_release);
    return;
  }
}

void MidiPortList::clearOutputs(int nframes)
{
  for (int i = 0; i < used; i++)
    list[i]->clearMidiOut(nframes);
}

void MidiPortList::readControllers(int nframes)
{
  for (int i = 0; i < used; i++)
    list[i]->processMidiIn(nframes);
}

void MidiPortList::outputConnected(jack_port_t* port)
{
  for (int i = 0; i < used; i++)
    if (!port || list[i]->midiOutputPort() == port)
      list[i]->outputConnected();
}

bool MidiPortList::registerAgain()
{
  bool ok = true;
  for (int i = 0; i < used; i++) {
    // One made while no engine existed never had ports: it gets none now either.
    if (&list[i]->ports != this)
      continue;
    if (list[i]->registerMidiPorts(list[i]->midiPortStem()) != 0)
      ok = false;
  }
  return ok;
}
