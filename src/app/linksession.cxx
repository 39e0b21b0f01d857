#include "linksession.hxx"

#include <ableton/Link.hpp>

#include "enginerequests.hxx"
#include "logger.hxx"
#include "threadcheck.hxx"

LinkSession::~LinkSession() { destroy(); }

void LinkSession::join(bool wanted, double bpm)
{
  ON_INTERFACE_THREAD();
  if (wanted && !link) {
    link = new ableton::Link(bpm > 0 ? bpm : 120.0);
    // Starts and stops are shared with the peers that share them.
    link->enableStartStopSync(true);
  }
  on = wanted;
  if (!link)
    return; // leaving a session never joined: nothing to do, nothing was ever sent
  link->enable(on);
  EngineRequests::linkJoin(link, on);
  VESKO_NOTE("Link %s", on ? "on: joining the session on this network" : "off: left the session");
}

int LinkSession::peers() const { return link && on ? (int)link->numPeers() : 0; }

void LinkSession::destroy()
{
  delete link;
  link = nullptr;
  on = false;
}
