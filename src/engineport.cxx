/*
 * Tracks whether one JACK port has any connection: attach clears the flag, and later checks and
 * connection callbacks set it.
 */
#include "engineport.hxx"

void EnginePort::attach(jack_port_t* port)
{
  jackPort = port;
  linked.store(false);
}

void EnginePort::noteIfConnected()
{
  if (jackPort && jack_port_connected(jackPort) > 0)
    linked.store(true);
}

void EnginePort::connectionChanged(jack_port_t* changed)
{
  if (jackPort && changed == jackPort)
    linked.store(jack_port_connected(jackPort) > 0);
}
