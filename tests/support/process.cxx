#include "process.hxx"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace e2e
{
long long nowMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static std::string tempPath(const char* what)
{
  static std::atomic<int> counter{0};
  const char* dir = getenv("TMPDIR");
  std::ostringstream s;
  s << (dir && *dir ? dir : "/tmp") << "/vesko-e2e-" << getpid() << "-" << counter++ << "-"
    << what;
  return s.str();
}

Child::~Child()
{
  if (childPid > 0 && !reaped) {
    kill(childPid, SIGKILL);
    int st;
    waitpid(childPid, &st, 0);
  }
  if (!outputPath.empty())
    unlink(outputPath.c_str());
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
  outputPath = tempPath("out");
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    for (auto& extra : env)
      if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1))
        replaced = true;
    if (!replaced)
      envStrings.push_back(entry);
  }
  for (auto& extra : env)
    envStrings.push_back(extra);

  std::vector<char*> args, envp;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envStrings)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // fork/exec rather than posix_spawn, so the child can be told to die with the test:
  // a test killed by its timeout must not leave a jackd behind (a machine runs few).
  int outFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd < 0)
    return false;
  pid_t parent = getpid();
  childPid = fork();
  if (childPid < 0) {
    close(outFd);
    childPid = -1;
    return false;
  }
  if (childPid == 0) {
    // SIGTERM, not SIGKILL: a jackd must get to unregister itself.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(outFd, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(outFd);
  reaped = false;
  return true;
}

void Child::signal(int sig)
{
  if (childPid > 0 && !reaped)
    kill(childPid, sig);
}

bool Child::wait(int timeoutMs, int* status)
{
  if (childPid <= 0)
    return false;
  long long end = nowMs() + timeoutMs;
  while (!reaped) {
    int st = 0;
    pid_t r = waitpid(childPid, &st, WNOHANG);
    if (r == childPid) {
      reaped = true;
      int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (status)
        *status = code;
      lastStatus = code;
      return true;
    }
    if (nowMs() > end)
      return false;
    usleep(5000);
  }
  if (status)
    *status = lastStatus;
  return true;
}

bool Child::running()
{
  int st;
  return !wait(0, &st);
}

std::string Child::output() const
{
  std::ifstream in(outputPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Child::waitForOutput(const std::string& text, int timeoutMs)
{
  long long end = nowMs() + timeoutMs;
  while (nowMs() <= end) {
    if (output().find(text) != std::string::npos)
      return true;
    usleep(10000);
  }
  return output().find(text) != std::string::npos;
}

std::string Child::report()
{
  int status = -1;
  if (wait(0, &status))
    return "ended with status " + std::to_string(status) + "; it printed:\n" + output();
  std::string stacks = runCommand({"gdb", "-p", std::to_string(childPid), "-batch", "-nx",
                                   "-ex", "thread apply all bt"},
                                  {}, 30000);
  return "still running; its threads:\n" + stacks + "\nit printed:\n" + output();
}

const char* const NO_SHUTDOWN_NOTICE_ON_PIPEWIRE =
  "PipeWire's JACK library (0.3.65) tells a client nothing when the daemon dies: no "
  "shutdown callback runs, so a lost server cannot be seen on it";

bool JackServer::onPipeWire()
{
  const char* v = getenv("VESKO_TEST_JACK");
  return v && strcmp(v, "pipewire") == 0;
}

bool JackServer::startPipeWire()
{
  if (!server.start({"pipewire"}, {"XDG_RUNTIME_DIR=" + runtimeDir}))
    return false;
  const std::string socket = runtimeDir + "/pipewire-0";
  for (long long end = nowMs() + 10000; access(socket.c_str(), F_OK) != 0; usleep(50000))
    if (nowMs() > end || !server.running())
      return false;
  // The forced rate and quantum live in the daemon's settings; a daemon started again
  // has to be told again.
  if (rate != 48000)
    runCommand({"pw-metadata", "-n", "settings", "0", "clock.force-rate", std::to_string(rate)},
               env(), 5000);
  return setPeriod(frames);
}

bool JackServer::setPeriod(int n)
{
  frames = n;
  if (!onPipeWire()) {
    int status = -1;
    runCommand({"jack_bufsize", std::to_string(n)}, env(), 10000, &status);
    return status == 0;
  }
  runCommand({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(n)},
             env(), 5000);
  for (long long end = nowMs() + 10000; nowMs() < end; usleep(100000)) {
    std::string out = runCommand({"jack_bufsize"}, env(), 5000);
    if (out.find(std::to_string(n)) == 0)
      return true;
  }
  return false;
}

JackServer::JackServer(int samplerate, int period, bool realtime, bool synchronous)
  : rate(samplerate), frames(period)
{
  // Real-time only where the machine grants it; otherwise the server runs without.
  int granted = -1;
  if (realtime)
    runCommand({"chrt", "-f", "10", "true"}, {}, 5000, &granted);
  realtime = granted == 0;
  if (onPipeWire()) {
    char tmpl[] = "/tmp/vesko-pw-XXXXXX";
    if (!mkdtemp(tmpl))
      return;
    runtimeDir = tmpl;
    serverName = "pipewire-0";
    // Peers opened by the test itself find the daemon through the same directory.
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    started = startPipeWire();
    return;
  }
  // JACK keeps its servers in a registry of eight entries, and an entry is reclaimed only
  // when a server of the same name starts again. So the tests use a few fixed names, never
  // one per process, and stop their servers with SIGTERM so that they unregister.
  long long end = nowMs() + 60000;
  int slot = 0;
  do {
    serverName = "vesko-test-" + std::to_string(slot);
    slot = (slot + 1) % 6;
    // A name another test's server holds is passed over: a second jackd of that name
    // leaves at once, and jack_wait would find the other test's server in its place.
    if (runCommand({"jack_wait", "-c", "-s", serverName}, {"JACK_NO_START_SERVER=1"}, 5000)
          .find("not running") == std::string::npos)
      continue;
    args = {"jackd", "-n", serverName};
    if (realtime)
      args.insert(args.end(), {"-R", "-P", "10"});
    else
      args.push_back("--no-realtime");
    // jackd gives up on a late client after two periods and skips its next cycle, which
    // a loaded machine without real-time scheduling reaches: a synchronous server of the
    // tests waits for it instead, so that every client runs every cycle.
    if (synchronous)
      args.insert(args.end(), {"-S", "-t", "2000"});
    args.insert(args.end(), {"-d", "dummy", "-r", std::to_string(samplerate), "-p", std::to_string(period)});
    if (!server.start(args, {"JACK_NO_START_SERVER=1"}))
      return;
    int status = -1;
    runCommand({"jack_wait", "-w", "-t", "5", "-s", serverName}, env(), 8000, &status);
    // Two tests may still pick the same free name at once: the loser's jackd leaves within
    // milliseconds, and only then is it plain whose server answered.
    if (status == 0)
      usleep(200000);
    started = status == 0 && server.running() &&
              server.output().find("Too many servers") == std::string::npos;
    if (!started) {
      // That name is taken by a running server, or the registry is full: try the next.
      server.signal(SIGTERM);
      int st;
      if (!server.wait(3000, &st)) {
        server.signal(SIGKILL);
        server.wait(2000, &st);
      }
      usleep(200000);
    }
  } while (!started && nowMs() < end);
}

bool JackServer::restart()
{
  int st;
  if (server.running()) {
    server.signal(SIGKILL);
    server.wait(3000, &st);
  } else {
    server.wait(100, &st); // reaped
  }
  started = false;
  if (onPipeWire())
    return started = startPipeWire();
  if (!server.start(args, {"JACK_NO_START_SERVER=1"}))
    return false;
  int status = -1;
  runCommand({"jack_wait", "-w", "-t", "5", "-s", serverName}, env(), 8000, &status);
  started = status == 0 && server.running();
  return started;
}

JackServer::~JackServer()
{
  server.signal(SIGTERM);
  int st;
  if (!server.wait(3000, &st)) {
    server.signal(SIGKILL);
    server.wait(3000, &st);
  }
  if (!runtimeDir.empty()) {
    std::string cmd = "rm -rf '" + runtimeDir + "'";
    (void)system(cmd.c_str());
  }
}

std::vector<std::string> JackServer::env() const
{
  if (onPipeWire())
    return {"XDG_RUNTIME_DIR=" + runtimeDir, "JACK_NO_START_SERVER=1"};
  return {"JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_START_SERVER=1"};
}

std::string runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int timeoutMs, int* status)
{
  Child c;
  int st = -1;
  if (!c.start(argv, env)) {
    if (status)
      *status = -1;
    return "";
  }
  if (!c.wait(timeoutMs, &st)) {
    c.signal(SIGKILL);
    c.wait(2000, &st);
    st = -2;
  }
  if (status)
    *status = st;
  return c.output();
}

void writePreferences(const std::string& home, const std::string& json)
{
  std::string dir = home;
  for (const char* d : {"/.config", "/morvit", "/vesko"}) {
    dir += d;
    mkdir(dir.c_str(), 0775);
  }
  mkdir((dir + "/controllers").c_str(), 0775);
  std::string text = json;
  const size_t open = text.find('{');
  if (text.find("\"latePressMs\"") == std::string::npos && open != std::string::npos) {
    const bool empty = text.find_first_not_of(" \t\n", open + 1) == text.find('}', open);
    text.insert(open + 1, empty ? "\"latePressMs\": 0" : "\"latePressMs\": 0, ");
  }
  std::ofstream(dir + "/vesko.prfs") << text;
}
} // namespace e2e
