#ifndef VESKO_LINKSESSION_HXX
#define VESKO_LINKSESSION_HXX

namespace ableton
{
class Link;
}

// The interface's side of a Link session. The session object is made the first time Link
// is switched on (it starts network threads and allocates), handed to the engine, and kept
// until quit; leaving disables it, which stops all its traffic. Never made, it sends
// nothing at all. Interface thread only.
class LinkSession
{
public:
  LinkSession() = default;
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Joins (on) or leaves the session and tells the engine. bpm: the tempo a new session
  // object starts from (Vesko's); a session already running on the network wins.
  void join(bool on, double bpm);
  bool wanted() const { return on; }
  bool made() const { return link != nullptr; }
  // Other peers in the session now (0 when left or never made).
  int peers() const;

  // After the engine is gone (its callbacks can no longer run): the object can go.
  void destroy();

private:
  ableton::Link* link = nullptr;
  bool on = false;
};

#endif
