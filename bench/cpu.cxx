// The whole program as a user runs it, beside the floor, in one run. For each period size
// (256, then 64 frames) a private jackd (dummy driver, 48 kHz, real-time when the machine
// grants it) runs the real binary, its window on an Xvfb of this program's own, with a
// session of eight stereo clips of 2 s (one a track, scene 1), and beside it a second
// jackd, alike, runs the floor client (vesko_bench_floor) with the same eight files in
// memory, so that both are measured over the same seconds. Then, round after round:
//
//   idle:    Vesko loaded, nothing playing; the floor silent;
//   playing: the scene launched with the key "9" (the pointer over the window gives it the
//            keyboard: no window manager), the floor playing its loops (SIGUSR1);
//
// and back to idle by stopping the eight clips with the keys "1" to "8" and the floor with
// SIGUSR2. Each state is
// measured over the same seconds for Vesko's process and each of its threads, the floor,
// the X server holding the window and both jackd, from /proc/PID/stat and
// /proc/PID/task/TID/stat (utime + stime, in clock ticks of 1/100 s here), as a share of one
// core. It prints every round, then a table of medians and spreads over the rounds with the
// aims they answer to.
//
//   vesko_bench_cpu [--rounds=5] [--seconds=60] [--period=0] [--realtime=1]
//
// --period=0 measures both sizes; 64 or 256 only that one. --realtime=0 runs jackd without
// real-time scheduling. A measurement shorter than a few seconds says little.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>

#include "benchkit.hxx"
#include "process.hxx"

namespace
{

void stop(e2e::Child& child)
{
  if (!child.running())
    return;
  child.signal(SIGTERM);
  int status = -1;
  if (!child.wait(5000, &status)) {
    child.signal(SIGKILL);
    child.wait(2000, &status);
  }
}

// An X server of this program's own, so that its CPU is that of drawing Vesko's window.
class XServer
{
public:
  XServer()
  {
    if (!server.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                       "tcp", "-noreset"}))
      return;
    // Xvfb writes the display's number on the descriptor once it accepts clients.
    for (int i = 0; i < 100 && display.empty() && server.running(); i++) {
      usleep(100000);
      for (const std::string& line : lines(server.output()))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          display = ":" + line;
    }
  }
  ~XServer() { stop(server); }
  bool ok() const { return !display.empty(); }
  const std::string& name() const { return display; }
  pid_t pid() const { return server.pid(); }

private:
  static std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  e2e::Child server;
  std::string display;
};

// A private jackd on the dummy driver, at real-time priority when asked and granted. The
// names are those the tests use: JACK keeps a registry of a few servers, and an entry is
// reclaimed only when a server of the same name starts again.
class JackServer
{
public:
  JackServer(int period, bool realtime, int firstSlot)
  {
    const long long end = e2e::nowMs() + 60000;
    for (int slot = firstSlot % 6; !started && e2e::nowMs() < end; slot = (slot + 1) % 6) {
      serverName = "vesko-test-" + std::to_string(slot);
      std::vector<std::string> argv = {"jackd"};
      if (realtime)
        argv.insert(argv.end(), {"-R", "-P", "70"});
      else
        argv.push_back("--no-realtime");
      argv.insert(argv.end(), {"-n", serverName, "-d", "dummy", "-r", "48000", "-p",
                               std::to_string(period)});
      if (!server.start(argv, {"JACK_NO_START_SERVER=1"}))
        return;
      int status = -1;
      e2e::runCommand({"jack_wait", "-w", "-t", "5", "-s", serverName}, env(), 8000, &status);
      started = status == 0 && server.running() &&
                server.output().find("Too many servers") == std::string::npos;
      if (!started) {
        // The name is another server's, or the registry is full: the next one.
        stop(server);
        usleep(200000);
      }
    }
  }
  ~JackServer() { stop(server); }
  bool ok() const { return started; }
  const std::string& name() const { return serverName; }
  pid_t pid() const { return server.pid(); }
  std::vector<std::string> env() const
  {
    return {"JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_START_SERVER=1"};
  }

private:
  e2e::Child server;
  std::string serverName;
  bool started = false;
};

// A JACK client that listens to one output and keeps its peak since it was last asked. It
// is opened only while a state changes and closed before a measurement, so that it costs
// the measured processes nothing.
class Meter
{
public:
  Meter(const std::string& server, const char* port)
  {
    client = jack_client_open("bench-meter", (jack_options_t)(JackNoStartServer | JackServerName),
                              nullptr, server.c_str());
    if (!client)
      return;
    in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, this);
    if (!in || jack_activate(client) != 0 || jack_connect(client, port, jack_port_name(in)) != 0) {
      jack_client_close(client);
      client = nullptr;
    }
  }
  ~Meter()
  {
    if (client)
      jack_client_close(client);
  }
  bool ok() const { return client != nullptr; }
  float take() { return peak.exchange(0.f); }

private:
  static int process(jack_nframes_t n, void* arg)
  {
    Meter* m = static_cast<Meter*>(arg);
    const float* in = static_cast<const float*>(jack_port_get_buffer(m->in, n));
    float p = 0.f;
    for (jack_nframes_t i = 0; i < n; i++)
      p = std::max(p, std::fabs(in[i]));
    // A reset that lands between the load and the store is lost: one period late.
    if (p > m->peak.load(std::memory_order_relaxed))
      m->peak.store(p, std::memory_order_relaxed);
    return 0;
  }
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<float> peak{0.f};
};

// Waits until Vesko's output carries sound (peak above 0.05 within 0.1 s) or has been
// silent (below 0.001) for half a second; false after timeoutMs. *peak gets the last peak.
// (The floor is on another server, which one process of JACK's library cannot reach as
// well; it plays and stops on its signals at once.)
bool waitFor(Meter& vesko, bool sound, int timeoutMs, float* peak)
{
  int quiet = 0;
  for (int waited = 0; vesko.ok() && waited < timeoutMs; waited += 100) {
    usleep(100000);
    *peak = vesko.take();
    if (sound && *peak > 0.05f)
      return true;
    quiet = !sound && *peak < 0.001f ? quiet + 1 : 0;
    if (quiet >= 5)
      return true;
  }
  return false;
}

// Shares of one core over one measurement.
struct Figures {
  double vesko = 0, floor = 0, xserver = 0, jackd = 0, floorJackd = 0;
  std::map<std::string, double> threads; // Vesko's, by role or name
};

struct Pids {
  pid_t vesko, floor, xserver, jackd, floorJackd;
};

// A name for each of Vesko's threads: its own name when it has one; else by what it is.
// The main thread is the interface (the window); the one the server schedules as
// real-time is JACK's process thread; the rest are numbered in the order they started.
std::map<pid_t, std::string> threadNames(pid_t pid, const std::vector<benchkit::ThreadTicks>& ts)
{
  std::map<pid_t, std::string> names;
  std::string main;
  for (auto& t : ts)
    if (t.tid == pid)
      main = t.name;
  int other = 0;
  for (auto& t : ts) { // in the order of their ids
    if (t.tid == pid)
      names[t.tid] = "interface";
    else if (t.policy == SCHED_FIFO || t.policy == SCHED_RR)
      names[t.tid] = "JACK process";
    else if (t.name != main)
      names[t.tid] = t.name;
    else
      names[t.tid] = "other " + std::to_string(++other);
  }
  return names;
}

Figures measure(const Pids& p, int seconds, const std::map<pid_t, std::string>& names)
{
  const double hz = (double)sysconf(_SC_CLK_TCK);
  std::map<pid_t, long long> before;
  for (auto& t : benchkit::threads(p.vesko))
    before[t.tid] = t.ticks;
  const long long v0 = benchkit::processTicks(p.vesko), f0 = benchkit::processTicks(p.floor),
                  x0 = benchkit::processTicks(p.xserver), j0 = benchkit::processTicks(p.jackd),
                  k0 = benchkit::processTicks(p.floorJackd);
  const long long t0 = benchkit::nowUs();
  sleep(seconds);
  const long long v1 = benchkit::processTicks(p.vesko), f1 = benchkit::processTicks(p.floor),
                  x1 = benchkit::processTicks(p.xserver), j1 = benchkit::processTicks(p.jackd),
                  k1 = benchkit::processTicks(p.floorJackd);
  const double s = (benchkit::nowUs() - t0) / 1e6;
  auto share = [&](long long a, long long b) { return 100.0 * (b - a) / hz / s; };
  Figures f;
  f.vesko = share(v0, v1);
  f.floor = share(f0, f1);
  f.xserver = share(x0, x1);
  f.jackd = share(j0, j1);
  f.floorJackd = share(k0, k1);
  for (auto& t : benchkit::threads(p.vesko)) {
    auto b = before.find(t.tid);
    auto n = names.find(t.tid);
    const std::string name = n != names.end() ? n->second : t.name + " (new)";
    f.threads[name] += share(b == before.end() ? 0 : b->second, t.ticks);
  }
  return f;
}

struct Rounds {
  int period = 0;
  std::vector<Figures> idle, playing;
};

void printRound(int period, int round, const char* state, const Figures& f)
{
  printf("cpu, period %d, round %d, %s: vesko %.2f%%  floor %.2f%%  X server %.2f%%  jackd %.2f%%  "
         "floor's jackd %.2f%%  threads:",
         period, round, state, f.vesko, f.floor, f.xserver, f.jackd, f.floorJackd);
  for (auto& t : f.threads)
    printf("  %s %.2f%%", t.first.c_str(), t.second);
  printf("\n");
  fflush(stdout);
}

// One period size: Vesko and the floor, each on a server of its own (two clients on one
// server cost each other: every period one wakes the other), and the rounds. 0 when every
// round was measured as meant.
int runPeriod(int period, int rounds, int seconds, bool realtime, const std::string& session,
              pid_t xserver, Rounds& out)
{
  out.period = period;
  JackServer server(period, realtime, 0), floorServer(period, realtime, 3);
  benchkit::MapWatcher watcher;
  // benchkit::ready wants the tests' server; the same checks.
  if (!watcher.ok() || !server.ok() || !floorServer.ok()) {
    fprintf(stderr, "%s\n", !watcher.ok() ? "no X server" : "no JACK server could be started");
    return 2;
  }
  const std::string home = benchkit::makeHome();
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + home);

  std::vector<std::string> floorArgs = {FLOOR_BINARY, "--idle"};
  for (int t = 0; t < 8; t++)
    floorArgs.push_back(session + "/audio/t_" + std::to_string(t) + "_s_0.wav");
  e2e::Child floor, vesko;
  int result = 0;
  Window w = 0;
  if (!floor.start(floorArgs, floorServer.env()) || !floor.waitForOutput("floor: ready", 10000)) {
    fprintf(stderr, "the floor did not start:\n%s\n", floor.output().c_str());
    result = 2;
  } else if (!vesko.start({VESKO_BINARY, session}, env) ||
             !(w = watcher.waitForMap("Vesko", 20000, nullptr)) ||
             !vesko.waitForOutput("Session: BPM", 20000)) {
    fprintf(stderr, "vesko did not start with the session:\n%s\n", vesko.output().c_str());
    result = 2;
  }
  if (result == 0) {
    sleep(2); // the load's last hand-overs and the first redraws
    const std::string id = std::to_string(w);
    e2e::runCommand({"xdotool", "mousemove", "--window", id, "300", "200"}, {}, 5000);
    const Pids pids{vesko.pid(), floor.pid(), xserver, server.pid(), floorServer.pid()};
    std::vector<benchkit::ThreadTicks> ts = benchkit::threads(vesko.pid());
    const std::map<pid_t, std::string> names = threadNames(vesko.pid(), ts);
    bool realtimeThread = false;
    for (auto& t : ts)
      realtimeThread |= t.policy == SCHED_FIFO || t.policy == SCHED_RR;
    printf("cpu, period %d: jackd %s, Vesko's JACK process thread %s\n", period,
           realtime ? "real-time" : "not real-time",
           realtimeThread ? "real-time" : "not real-time (no thread scheduled real-time)");
    for (int r = 1; r <= rounds && result == 0; r++) {
      const Figures idle = measure(pids, seconds, names);
      printRound(period, r, "idle", idle);
      float peak = 0.f;
      bool heard;
      {
        e2e::runCommand({"xdotool", "key", "9"}, {}, 5000);
        floor.signal(SIGUSR1);
        Meter meter(server.name(), "Vesko:master_left");
        heard = waitFor(meter, true, 10000, &peak);
      }
      if (!heard) {
        fprintf(stderr, "round %d: the scene did not start playing (Vesko's peak %.3f):\n%s\n",
                r, peak, vesko.output().c_str());
        result = 1;
        break;
      }
      sleep(1);
      const Figures playing = measure(pids, seconds, names);
      printRound(period, r, "8 playing", playing);
      out.idle.push_back(idle);
      out.playing.push_back(playing);
      {
        // A press on a playing clip stops it at the end of its bar.
        e2e::runCommand({"xdotool", "key", "1", "2", "3", "4", "5", "6", "7", "8"}, {}, 5000);
        floor.signal(SIGUSR2);
        Meter meter(server.name(), "Vesko:master_left");
        heard = !waitFor(meter, false, 10000, &peak);
      }
      if (heard) {
        fprintf(stderr, "round %d: the clips did not stop (Vesko's peak %.3f):\n%s\n", r, peak,
                vesko.output().c_str());
        result = 1;
        break;
      }
      sleep(2); // the clips' last redraws
    }
    if (!vesko.running() || !floor.running()) {
      fprintf(stderr, "%s ended during the run:\n%s\n", vesko.running() ? "the floor" : "vesko",
              vesko.output().c_str());
      result = 1;
    }
  }
  stop(vesko);
  stop(floor);
  benchkit::removeTree(home);
  return result;
}

// The table's rows: median, spread over the rounds, aim and the median's ratio to it; the
// format of scripts/bench.sh's own rows.
void row(const std::string& name, const std::vector<double>& v, double aim, const char* unit)
{
  if (v.empty()) {
    printf("%-52s %10s %20s %8s %7s\n", name.c_str(), "-", "-", "-", "-");
    return;
  }
  const benchkit::Spread s = benchkit::spread(v);
  char aimText[32] = "-", ratio[32] = "-";
  if (aim > 0) {
    snprintf(aimText, sizeof aimText, "%g%s", aim, unit);
    snprintf(ratio, sizeof ratio, "%.2f", s.median / aim);
  }
  printf("%-52s %9.3f%s %9.3f .. %-8.3f %8s %7s\n", name.c_str(), s.median, unit, s.min, s.max,
         aimText, ratio);
}

// One figure of every round; a ratio without a divisor is left out.
template <typename F> std::vector<double> each(const std::vector<Figures>& fs, F f)
{
  std::vector<double> v;
  for (auto& x : fs)
    if (!std::isnan(f(x)))
      v.push_back(f(x));
  return v;
}

void table(const std::vector<Rounds>& all)
{
  printf("%-52s %10s %20s %8s %7s\n", "figure", "median", "spread (min .. max)", "aim", "ratio");
  for (const Rounds& r : all) {
    const std::string p = std::to_string(r.period);
    // Each process's share in each state, with its aim (0: none).
    auto shares = [&](const char* what, double Figures::*field, double idleAim, double playingAim) {
      row(std::string(what) + " idle, " + p + " frames, % core",
          each(r.idle, [field](const Figures& f) { return f.*field; }), idleAim, "%");
      row(std::string(what) + " 8 playing, " + p + " frames, % core",
          each(r.playing, [field](const Figures& f) { return f.*field; }), playingAim, "%");
    };
    shares("Vesko, whole process,", &Figures::vesko, r.period == 256 ? 1 : 0, 0);
    shares("floor,", &Figures::floor, 0, 0);
    // Paired by round: both were measured over the same seconds.
    row("Vesko / floor, both playing, " + p + " frames",
        each(r.playing, [](const Figures& f) { return f.floor > 0 ? f.vesko / f.floor : NAN; }),
        3, "x");
    shares("X server, Vesko", &Figures::xserver, 0, 2);
    shares("jackd,", &Figures::jackd, 0, 0);
    shares("floor's jackd,", &Figures::floorJackd, 0, 0);
    std::vector<std::string> names;
    for (const Figures& f : r.playing)
      for (auto& t : f.threads)
        if (std::find(names.begin(), names.end(), t.first) == names.end())
          names.push_back(t.first);
    for (const std::string& n : names)
      for (int playing = 0; playing < 2; playing++) {
        const std::vector<Figures>& fs = playing ? r.playing : r.idle;
        // The interface thread draws the window: its aim is while the clips play.
        row("thread " + n + (playing ? ", 8 playing, " : ", idle, ") + p + " frames, % core",
            each(fs, [&n](const Figures& f) {
              auto t = f.threads.find(n);
              return t == f.threads.end() ? 0.0 : t->second;
            }),
            playing && n == "interface" ? 1 : 0, "%");
      }
  }
}
} // namespace

int main(int argc, char** argv)
{
  const int rounds = std::max(1, benchkit::option(argc, argv, "--rounds", 5));
  const int seconds = std::max(1, benchkit::option(argc, argv, "--seconds", 60));
  const int only = benchkit::option(argc, argv, "--period", 0);
  const bool realtime = benchkit::option(argc, argv, "--realtime", 1) != 0;
  signal(SIGPIPE, SIG_IGN);

  XServer x;
  if (!x.ok()) {
    fprintf(stderr, "no Xvfb could be started\n");
    return 2;
  }
  setenv("DISPLAY", x.name().c_str(), 1);

  char tmpl[] = "/tmp/vesko-bench-cpu-XXXXXX";
  const std::string session = std::string(mkdtemp(tmpl)) + "/eight.vesko";
  benchkit::makeSession(session, 1, 2, 48000); // 4 beats at 120 BPM: one bar a clip

  std::vector<Rounds> all;
  int result = 0;
  for (int period : {256, 64}) {
    if (only != 0 && only != period)
      continue;
    all.emplace_back();
    const int r = runPeriod(period, rounds, seconds, realtime, session, x.pid(), all.back());
    result = std::max(result, r);
    if (r == 2)
      break;
  }
  benchkit::removeTree(session.substr(0, session.rfind('/')));
  table(all);
  return result;
}
