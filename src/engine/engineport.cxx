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

void EnginePort::connectionChanged(jack_port_t* changed, bool made)
{
  if (!jackPort || changed != jackPort)
    return;
  // The server tells of a connection before the graph its clients read shows it, so a
  // count read now may leave the new one out. A count read after a disconnection may still
  // hold the connection going away: that only keeps the port's buffer a while longer.
  linked.store(made || jack_port_connected(jackPort) > 0);
}
