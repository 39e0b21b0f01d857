#ifndef VESKO_THREADCHECK_HXX
#define VESKO_THREADCHECK_HXX

// Which side of the house the calling code runs on, said in the code and checked in test
// builds. The engine's JACK callbacks mark their thread as the engine for as long as they
// run (the test seam runs them on the test's own thread, so the mark is scoped, not tied to
// a thread id); the disk worker marks its thread as the worker; everything else is the
// interface side. The entry points of each side (dispatchers, hand-overs, ring writes,
// JACK callbacks) state where they must run with ON_ENGINE_THREAD() or
// ON_INTERFACE_THREAD(). With VESKO_THREAD_CHECKS a call from the wrong side aborts with
// the function's name; without it (a build for the stage) the checks compile to nothing.
class ThreadCheck
{
public:
  // NOTIFY: JACK's notification thread (period, rate, connections, shutdown), which is
  // neither the process thread nor the interface. ENGINE_BUILD: the interface thread while
  // it builds the engine, before the process callback can run; the engine's writes toward
  // the interface are allowed then.
  enum Side { INTERFACE = 0, ENGINE = 1, WORKER = 2, NOTIFY = 3, ENGINE_BUILD = 4 };

  // Marks the calling thread as `side` until the scope ends, then restores what it was.
  class Scope
  {
  public:
    explicit Scope(Side side);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    Side previous;
  };

  static Side current();
  // Aborts, naming `function` and both sides, when the calling thread is not on `side`.
  static void expect(Side side, const char* function);
  // The same, for a function that may run on either of two sides.
  static void expectEither(Side side, Side other, const char* function);
};

#if VESKO_THREAD_CHECKS
#define ON_ENGINE_THREAD() ThreadCheck::expect(ThreadCheck::ENGINE, __func__)
#define ON_INTERFACE_THREAD() ThreadCheck::expect(ThreadCheck::INTERFACE, __func__)
#define ON_WORKER_THREAD() ThreadCheck::expect(ThreadCheck::WORKER, __func__)
#define ON_ENGINE_THREAD_OR_BUILDING()                                                      \
  ThreadCheck::expectEither(ThreadCheck::ENGINE, ThreadCheck::ENGINE_BUILD, __func__)
#else
#define ON_ENGINE_THREAD() ((void)0)
#define ON_INTERFACE_THREAD() ((void)0)
#define ON_WORKER_THREAD() ((void)0)
#define ON_ENGINE_THREAD_OR_BUILDING() ((void)0)
#endif

#endif
