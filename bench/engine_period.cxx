// The cost of one engine period with the eight track chains and the metronome running,
// as a share of the period's duration at 48 kHz, for periods of 64, 128 and 256 frames.
// The engine exists once per process, so each period size runs in a child process.
// --ring runs the same busy engine at 64 frames with the capture ring written and not
// written, in alternating rounds of one run, and prints the difference of the medians.
// --sync does the same with a Link session joined, MIDI clock out sending and clock in
// following, against none of them; it joins a real session, so it runs only inside a
// private network namespace (scripts/netns.sh).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <ableton/Link.hpp>
#include <benchmark/benchmark.h>

#include "captureblock.hxx"
#include "capturering.hxx"
#include "clocksource.hxx"
#include "enginerequests.hxx"
#include "enginesetup.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "fakejack.hxx"
#include "jack.hxx"
#include "jacksendreturn.hxx"
#include "clockin.hxx"
#include "linksync.hxx"
#include "metronome.hxx"
#include "privatenetwork.hxx"
#include "rtcheck.hxx"
#include "trackoutput.hxx"

namespace
{
const int RATE = 48000;

void sine(const char* port, float freq, float amp, int n)
{
  float* b = fakejack::audio(port);
  for (int i = 0; i < n; i++)
    b[i] = amp * sinf(6.2831853f * freq * i / RATE);
}

// Every unit busy: each track's return active and fed, sends, keys, crossfades and pans
// set, the live input routed to the mix, the metronome clicking.
void buildScene(int period)
{
  fakejack::configure(RATE, period);
  createEventQueues();
  if (!setupEngine("Vesko"))
    exit(1);
  sine("master_in_left", 220.f, 0.5f, period);
  sine("master_in_right", 330.f, 0.5f, period);
  for (int t = 0; t < NTRACKS; t++) {
    char name[32];
    snprintf(name, sizeof(name), "Return_track_%d_l", t + 1);
    sine(name, 110.f * (t + 1), 0.3f, period);
    snprintf(name, sizeof(name), "Return_track_%d_r", t + 1);
    sine(name, 115.f * (t + 1), 0.3f, period);

    rtcheck::ProcessScope rt;
    jack->getJackSendReturn(t)->setActive(true);
    TrackOutput* out = jack->getTrackOutput(t);
    out->setMaster(0.7f);
    out->setPan(t / 4.f - 1.f);
    out->setSend(0, 0.5f);
    out->setSendActive(0, true);
    out->setSendActive(1, t % 2);
    out->setSend(2, 0.25f);
  }
  {
    rtcheck::ProcessScope rt;
    jack->getMetronome()->setActive(true);
    jack->getMetronome()->setVolume(1.f);
    jack->inputTo(1, 0.8f);
    jack->inputToActive(1, true);
  }
}

void EnginePeriod(benchmark::State& state)
{
  for (auto _ : state) {
    fakejack::cycle();
    // The interface would drain its queue; dropping what arrived keeps it from filling.
    jack_ringbuffer_read_advance(rbToGui, jack_ringbuffer_read_space(rbToGui));
  }
  state.counters["rt_allocs_locks"] = (double)(rtcheck::allocations() + rtcheck::frees() +
                                               rtcheck::locks());
}

double minOf(const std::vector<double>& v)
{
  double m = v.empty() ? 0 : v[0];
  for (double x : v)
    m = x < m ? x : m;
  return m;
}

double maxOf(const std::vector<double>& v)
{
  double m = v.empty() ? 0 : v[0];
  for (double x : v)
    m = x > m ? x : m;
  return m;
}

// Prints, after the table, each aggregate's CPU time per period as a share of the period's
// duration (period / 48000 s).
class ShareReporter : public benchmark::ConsoleReporter
{
public:
  explicit ShareReporter(int period)
      : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular), period(period)
  {
  }

  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_unit != benchmark::kTime)
        continue;
      const double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      shares.push_back({r.aggregate_name, 100.0 * seconds * RATE / period});
    }
  }

  void Finalize() override
  {
    ConsoleReporter::Finalize();
    printf("period %d frames (%.1f us) at %d Hz, CPU time per period as a share of it:", period,
           1e6 * period / RATE, RATE);
    for (auto& s : shares)
      printf("  %s %.3f%%", s.first.c_str(), s.second);
    printf("\n");
    fflush(stdout);
  }

private:
  int period;
  std::vector<std::pair<std::string, double>> shares;
};

int runPeriod(int period, int argc, char** argv)
{
  buildScene(period);
  rtcheck::reset();
  benchmark::RegisterBenchmark("EnginePeriod/8tracks+metronome", EnginePeriod)
    ->Arg(period)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", minOf)
    ->ComputeStatistics("max", maxOf)
    ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter(period);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
double threadSeconds()
{
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// CPU seconds per period over `periods` periods.
double timePeriods(int periods)
{
  const double t0 = threadSeconds();
  for (int i = 0; i < periods; i++) {
    fakejack::cycle();
    jack_ringbuffer_read_advance(rbToGui, jack_ringbuffer_read_space(rbToGui));
  }
  return (threadSeconds() - t0) / periods;
}

// The ring's own cost: rounds of `periods` periods with the ring written and without,
// their order swapped every round so a drift of the machine falls on both alike. Without
// a block the ring writes nothing, as when the interface hands it a null one.
int runRing(int rounds, int periods)
{
  const int period = 64;
  buildScene(period);
  CaptureRing* ring = jack->getCaptureRing();
  CaptureBlock* block = ring->current();
  if (!block) {
    fprintf(stderr, "ring: the engine has no capture block\n");
    return 1;
  }
  auto ringOn = [&](bool on) {
    rtcheck::ProcessScope rt;
    ring->useRT(on ? block : nullptr);
  };
  timePeriods(periods); // warm-up
  rtcheck::reset();
  std::vector<double> on, off;
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < 2; k++) {
      const bool first = (r % 2 == 0) == (k == 0);
      ringOn(first);
      (first ? on : off).push_back(timePeriods(periods));
    }
  }
  ringOn(true);
  const long rtCount = rtcheck::allocations() + rtcheck::frees() + rtcheck::locks();
  const double us = 1e6 * period / RATE;
  auto share = [&](double s) { return 100.0 * s * 1e6 / us; };
  auto line = [&](const char* name, const std::vector<double>& v) {
    printf("ring, period 64, %s, CPU: share median %.3f%%  min %.3f%%  max %.3f%%  (%.3f us)\n",
           name, share(median(v)), share(*std::min_element(v.begin(), v.end())),
           share(*std::max_element(v.begin(), v.end())), 1e6 * median(v));
  };
  printf("ring, %d rounds of %d periods each way, %lld-frame block, rt_allocs_locks %ld\n",
         rounds, periods, (long long)block->frames, rtCount);
  line("ring on", on);
  line("ring off", off);
  printf("capture ring's own share, CPU median on - median off: %.4f%% of the 64-frame period "
         "(aim under 0.1%%)\n",
         share(median(on) - median(off)));
  return rtCount == 0 ? 0 : 1;
}

// The clocks' own cost: rounds of `periods` periods with the session joined, clock out
// sending and clock in following a 120 BPM clock, and as many with all three off, the
// order swapped every round. The same clock bytes arrive at "clock in" either way (off,
// the port is read and ignored), so only the engine's work on them differs.
int runSync(int rounds, int periods)
{
  if (!insidePrivateNetwork()) {
    fprintf(stderr, "sync: joins a Link session; run it through scripts/netns.sh\n");
    return 1;
  }
  const int period = 64;
  buildScene(period);
  ableton::Link link(120.0);
  link.enableStartStopSync(true);
  link.enable(true);
  const int64_t clockFrames = RATE * 60 / 120 / 24; // 1000: 24 clocks a beat at 120 BPM
  int64_t now = 0, nextClock = 0;
  auto run = [&](int n) {
    const double t0 = threadSeconds();
    for (int i = 0; i < n; i++) {
      for (; nextClock < now + period; nextClock += clockFrames)
        fakejack::sendMidi("clock in", {0xF8}, (jack_nframes_t)(nextClock - now));
      fakejack::cycle();
      now += period;
      jack_ringbuffer_read_advance(rbToGui, jack_ringbuffer_read_space(rbToGui));
    }
    return (threadSeconds() - t0) / n;
  };
  auto syncOn = [&](bool on) {
    EngineRequests::linkJoin(&link, on);
    EngineRequests::clockSetup(on ? CLOCK_MIDI : CLOCK_INTERNAL, on);
    run(4 * 750); // four bars at 120 BPM: the clock measured, the session's bar line met
  };
  syncOn(true);
  run(periods); // warm-up
  // What is measured must be at work: a clock out of 24 a beat needs one within 16 periods.
  int clocksOut = 0;
  for (int i = 0; i < 16; i++) {
    run(1);
    clocksOut += (int)fakejack::midiEvents("clock out").size();
  }
  if (!jack->getLinkSync()->joined() || !jack->getClockIn()->following() || clocksOut == 0) {
    fprintf(stderr, "sync: not at work (joined %d, following %d, clocks out %d)\n",
            jack->getLinkSync()->joined(), jack->getClockIn()->following(), clocksOut);
    return 1;
  }
  rtcheck::reset();
  std::vector<double> on, off;
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < 2; k++) {
      const bool first = (r % 2 == 0) == (k == 0);
      syncOn(first);
      (first ? on : off).push_back(run(periods));
    }
  }
  const long rtCount = rtcheck::allocations() + rtcheck::frees() + rtcheck::locks();
  syncOn(false);
  link.enable(false);
  const double us = 1e6 * period / RATE;
  auto share = [&](double s) { return 100.0 * s * 1e6 / us; };
  auto line = [&](const char* name, const std::vector<double>& v) {
    printf("sync, period 64, %s, CPU: share median %.3f%%  min %.3f%%  max %.3f%%  (%.3f us)\n",
           name, share(median(v)), share(*std::min_element(v.begin(), v.end())),
           share(*std::max_element(v.begin(), v.end())), 1e6 * median(v));
  };
  printf("sync, %d rounds of %d periods each way, rt_allocs_locks %ld\n", rounds, periods, rtCount);
  line("Link + clock out + clock in", on);
  line("none of them", off);
  printf("Link, clock out and clock in together, CPU median on - median off: %.4f%% of the "
         "64-frame period (aim under 0.3%%)\n",
         share(median(on) - median(off)));
  return rtCount == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
  // --period=N runs one size only; otherwise each size runs in a child of its own.
  std::vector<int> periods = {64, 128, 256};
  std::vector<char*> args;
  int ringRounds = 0, ringPeriods = 20000, syncRounds = 0;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--ring") == 0)
      ringRounds = 30;
    else if (strncmp(argv[i], "--ring=", 7) == 0)
      ringRounds = atoi(argv[i] + 7);
    else if (strncmp(argv[i], "--ring-periods=", 15) == 0)
      ringPeriods = atoi(argv[i] + 15);
    else if (strcmp(argv[i], "--sync") == 0)
      syncRounds = 30;
    else if (strncmp(argv[i], "--sync=", 7) == 0)
      syncRounds = atoi(argv[i] + 7);
    else if (strncmp(argv[i], "--period=", 9) == 0)
      periods = {atoi(argv[i] + 9)};
    else
      args.push_back(argv[i]);
  }
  if (ringRounds > 0)
    return runRing(ringRounds, ringPeriods > 0 ? ringPeriods : 20000);
  if (syncRounds > 0)
    return runSync(syncRounds, ringPeriods > 0 ? ringPeriods : 20000);
  int n = (int)args.size();
  if (periods.size() == 1)
    return runPeriod(periods[0], n, args.data());

  int status = 0;
  for (int period : periods) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
      _exit(runPeriod(period, n, args.data()));
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
      status = 1;
  }
  return status;
}
