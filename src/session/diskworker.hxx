#ifndef VESKO_DISKWORKER_HXX
#define VESKO_DISKWORKER_HXX

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs the interface's disk work (reading and resampling sessions and samples, writing
// sessions and clips) on a thread of its own, so that the interface thread keeps drawing,
// draining rbToGui and answering the engine's buffer requests while files are read and
// written.
//
// The worker never touches the rings, the window or the interface's state: whatever its
// work produces for them it posts back as a result, which the interface thread runs
// (runResults, from its drain timer) in the order posted. The engine never meets the worker.
//
// Without a thread (the default, as in tests that want every step done when the call
// returns), submit runs the job at once and post runs the result at once, on the caller's
// thread.
class DiskWorker
{
public:
  DiskWorker() = default;
  // Finishes the jobs already submitted (a save under way is written), then stops.
  ~DiskWorker();

  // Interface thread, once at start: jobs run on a thread from now on.
  void startThread();
  bool threaded() const { return thread.joinable(); }
  // True on the worker's own thread.
  bool onWorkerThread() const { return thread.joinable() && std::this_thread::get_id() == thread.get_id(); }

  // Interface thread: runs job on the worker. `done`, if given, runs on the interface
  // thread once the job and every result it posted have run.
  void submit(std::function<void()> job, std::function<void()> done = nullptr);
  // Worker thread (or the interface thread without a thread): result runs on the
  // interface thread.
  void post(std::function<void()> result);

  // Any thread: true once the worker is being stopped; a long job (a session load) ends early.
  bool stopRequested() const { return stopFlag.load(std::memory_order_relaxed); }

  // Interface thread: runs the results posted so far; returns how many ran. A result may
  // run the toolkit's loop (the beats dialog), in which the drain timer calls this again:
  // that nested call runs nothing, so results keep their order.
  int runResults();
  // Interface thread: jobs submitted whose `done` has not run yet.
  int jobsUnderWay() const { return underWay; }
  bool busy() const { return underWay > 0; }
  // Interface thread: runs results until no job is under way (tests, shutdown).
  void finishAll();

private:
  void loop();

  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::deque<std::function<void()>> results;
  bool stopping = false;
  std::atomic<bool> stopFlag{false};
  int underWay = 0;        // interface thread only
  bool running = false;    // interface thread only
};

#endif
