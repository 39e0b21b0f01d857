#ifndef VESKO_TIMEOBSERVER_HXX
#define VESKO_TIMEOBSERVER_HXX

// Everything that follows musical time: told of tempo changes, transport restarts, bars
// and beats by the time manager, on the JACK thread, between the two pieces of a period
// split at a beat (so at the beat's exact sample). Its owner registers it with the time
// manager once it is fully built (TimeManager::registerObserver).
class TimeObserver
{
public:
  virtual ~TimeObserver() {}

  // JACK thread (and once at registration): the tempo changed.
  virtual void setFpb(double fpb) {}
  // JACK thread: the transport has just been started, relocated, or resumed on a server
  // that came back.
  virtual void transportRestart() {}
  // JACK thread: the transport has just stopped.
  virtual void transportStop() {}
  // JACK thread: a bar line is being passed (always after beat()).
  virtual void bar() {}
  // JACK thread: a beat is being passed.
  virtual void beat() {}
};

#endif
