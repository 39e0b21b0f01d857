#ifndef VESKO_ENGINEPORT_HXX
#define VESKO_ENGINEPORT_HXX

#include <atomic>

#include <jack/jack.h>

// One of the engine's audio ports, and whether the server has anything connected to it.
// Each port the engine asks the server for costs a lookup and fresh pages of the server's
// memory every period, and most of Vesko's forty-odd ports are usually left unconnected;
// so the engine takes the server's buffer only for a connected port. An unconnected input
// reads as silence and an unconnected output writes where nobody listens, as they would
// through the server.
class EnginePort
{
public:
  // Interface thread, before the client is activated: nothing can be connected to the
  // ports of an inactive client.
  void attach(jack_port_t* port);
  jack_port_t* port() const { return jackPort; }

  // Interface thread, right after activation: a connection made before the server
  // reported to this client counts too. Only ever says "connected", which is always safe.
  void noteIfConnected();

  // Interface thread, before activation, when the server will not tell of connections:
  // the server's buffer is then taken every period.
  void assumeConnected() { linked.store(true); }

  // JACK's notification thread, when a connection to or from `changed` came (`made`) or
  // went.
  void connectionChanged(jack_port_t* changed, bool made);

  // JACK thread: the buffer for this period, or `standIn` while nothing is connected (a
  // null standIn takes the server's buffer whatever the connections).
  float* buffer(jack_nframes_t nframes, float* standIn) const
  {
    if (standIn && !linked.load(std::memory_order_relaxed))
      return standIn;
    return static_cast<float*>(jack_port_get_buffer(jackPort, nframes));
  }

private:
  jack_port_t* jackPort = nullptr;
  std::atomic<bool> linked{false};
};

#endif
