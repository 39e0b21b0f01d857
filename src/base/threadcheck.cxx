#include "threadcheck.hxx"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Every thread starts on the interface side: the JACK callbacks and the worker say
// otherwise for as long as they run.
thread_local ThreadCheck::Side side = ThreadCheck::INTERFACE;

const char* nameOf(ThreadCheck::Side s)
{
  switch (s) {
  case ThreadCheck::ENGINE:
    return "the engine (JACK process) thread";
  case ThreadCheck::WORKER:
    return "the disk worker";
  case ThreadCheck::NOTIFY:
    return "JACK's notification thread";
  case ThreadCheck::ENGINE_BUILD:
    return "the interface thread building the engine";
  default:
    return "the interface thread";
  }
}
} // namespace

ThreadCheck::Scope::Scope(Side s) : previous(side) { side = s; }

ThreadCheck::Scope::~Scope() { side = previous; }

ThreadCheck::Side ThreadCheck::current() { return side; }

void ThreadCheck::expect(Side s, const char* function) { expectEither(s, s, function); }

void ThreadCheck::expectEither(Side s, Side other, const char* function)
{
  if (side == s || side == other)
    return;
  // No allocation and no stdio buffer: this may be the JACK thread.
  char line[200];
  const int n = snprintf(line, sizeof line, "Vesko: %s must run on %s, but ran on %s\n", function,
                         nameOf(s), nameOf(side));
  if (n > 0)
    (void)!write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  abort();
}
