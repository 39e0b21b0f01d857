#ifndef VESKO_TEST_PROCESS_HXX
#define VESKO_TEST_PROCESS_HXX

// Real processes for end-to-end tests: a private jackd per test, the vesko binary, and the
// example clients that ship with JACK.

#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e
{
// A child process whose standard output and error go to a file.
class Child
{
public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (searched in PATH) with the current environment plus `env` (NAME=value).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  pid_t pid() const { return childPid; }
  void signal(int sig);
  // Waits up to timeoutMs for the child to end. Returns true with its exit status (or
  // 128 + signal) in *status when it ended.
  bool wait(int timeoutMs, int* status);
  bool running();
  // Everything the child printed so far.
  std::string output() const;
  // Waits until `text` appears in the output, up to timeoutMs.
  bool waitForOutput(const std::string& text, int timeoutMs);
  // For a failure message: whether the child still runs (with every thread's stack, when
  // gdb is there to read them) or how it ended, and what it printed.
  std::string report();

private:
  pid_t childPid = -1;
  bool reaped = false;
  std::string outputPath;
  int lastStatus = -1;
};

// A JACK server of its own for one test: a jackd with the dummy driver under a private
// name, or, with VESKO_TEST_JACK=pipewire (the suite run under pw-jack), a headless
// PipeWire daemon with a private runtime directory, its dummy driver held at the rate and
// period asked for.
class JackServer
{
public:
  // For streams compared frame by frame: with `realtime` the server runs its clients'
  // process threads at real-time priority (when the machine grants it, else without); `synchronous` ends a cycle only when every
  // client has finished it, waiting seconds for a late one, so that a late client never
  // tears a stream and no client misses a cycle another one ran.
  explicit JackServer(int samplerate = 48000, int period = 256, bool realtime = false,
                      bool synchronous = false);
  // True when the tests run on PipeWire's JACK rather than on jackd.
  static bool onPipeWire();
  ~JackServer();
  bool ok() const { return started; }
  const std::string& name() const { return serverName; }
  // "JACK_DEFAULT_SERVER=<name>" and "JACK_NO_START_SERVER=1", for clients.
  std::vector<std::string> env() const;
  // What the server printed, for a failure message.
  std::string output() const { return server.output(); }
  // Sends the server a signal: SIGKILL for a server that dies without a word.
  void signal(int sig) { server.signal(sig); }
  // After the server died: starts it again under the same name, with the same settings.
  bool restart();
  // Changes the period of the running server the way its own tools do (jack_bufsize;
  // PipeWire's forced quantum). True once clients see it.
  bool setPeriod(int frames);

private:
  Child server;
  std::string serverName;
  std::vector<std::string> args;
  bool started = false;
  // PipeWire: its runtime directory, rate and period.
  bool startPipeWire();
  std::string runtimeDir;
  int rate = 48000;
  int frames = 256;
};

// Why the tests of a server that dies are skipped on PipeWire.
extern const char* const NO_SHUTDOWN_NOTICE_ON_PIPEWIRE;

// Runs a command to its end and returns what it printed; *status gets its exit status.
std::string runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int timeoutMs, int* status = nullptr);

// Milliseconds on a monotonic clock.
long long nowMs();

// Writes HOME's preferences file (making its directories) with the keys of the JSON object
// given. A press soon after a bar line would act on that bar line, so a test whose press
// lands at no chosen moment would take the next bar line only now and then: unless the
// object names "latePressMs", it gets 0, and presses always wait for the next bar line.
void writePreferences(const std::string& home, const std::string& json = R"({"saveDirectory": "vesko"})");
} // namespace e2e

#endif
