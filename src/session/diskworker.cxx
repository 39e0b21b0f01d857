#include "diskworker.hxx"

#include <chrono>

#include "threadcheck.hxx"

DiskWorker::~DiskWorker()
{
  if (!thread.joinable())
    return;
  {
    std::lock_guard<std::mutex> g(lock);
    stopping = true;
  }
  stopFlag = true;
  wake.notify_one();
  thread.join();
  // What the last jobs posted (buffers to free among it) is still the interface's to run.
  runResults();
}

void DiskWorker::startThread()
{
  if (!thread.joinable())
    thread = std::thread([this] { loop(); });
}

void DiskWorker::submit(std::function<void()> job, std::function<void()> done)
{
  ON_INTERFACE_THREAD();
  underWay++;
  // `done` travels as a result posted after the job's own, so it runs after all of them.
  auto whole = [this, job = std::move(job), done = std::move(done)]() {
    if (job)
      job();
    post([this, done]() {
      underWay--;
      if (done)
        done();
    });
  };
  if (!thread.joinable()) {
    whole();
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock);
    jobs.push_back(std::move(whole));
  }
  wake.notify_one();
}

void DiskWorker::post(std::function<void()> result)
{
  if (!onWorkerThread()) {
    if (result)
      result();
    return;
  }
  std::lock_guard<std::mutex> g(lock);
  results.push_back(std::move(result));
}

int DiskWorker::runResults()
{
  ON_INTERFACE_THREAD();
  if (running)
    return 0;
  running = true;
  int ran = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> g(lock);
      if (results.empty()) {
        running = false;
        return ran;
      }
      next = std::move(results.front());
      results.pop_front();
    }
    if (next)
      next();
    ran++;
  }
}

void DiskWorker::finishAll()
{
  while (underWay > 0) {
    if (runResults() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void DiskWorker::loop()
{
  // Everything the jobs call runs as the worker's: the interface's doors refuse it.
  ThreadCheck::Scope asWorker(ThreadCheck::WORKER);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(lock);
      // Jobs left when stopping still run: a save under way is finished, not cut short.
      wake.wait(g, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty())
        return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    ON_WORKER_THREAD();
    job();
  }
}
