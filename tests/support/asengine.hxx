#ifndef VESKO_TEST_ASENGINE_HXX
#define VESKO_TEST_ASENGINE_HXX

// Test code that stands in for the engine between cycles (calling engine operations
// directly, or writing records toward the interface as the engine would) marks the test
// thread as the engine's for that call, so the thread checks hold it to the engine's rules.

#include "eventqueue.hxx"
#include "threadcheck.hxx"

template <class F> auto asEngine(F f) -> decltype(f())
{
  ThreadCheck::Scope engine(ThreadCheck::ENGINE);
  return f();
}

// A record toward the interface, written as the engine writes it.
inline void writeAsEngine(EventBase* e)
{
  asEngine([&] { writeToGuiRingbuffer(e); });
}

#endif
