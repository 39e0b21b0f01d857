/* The floor: the least a JACK client can do to play loops. It reads the given sound files
 * into memory (stereo; a mono file feeds both sides), registers two output ports and, in
 * its process callback, adds every loop into them, each wrapping at its own end. Nothing
 * else: no gain, no meter, no interface. SIGUSR1 plays, SIGUSR2 silences (it starts
 * silent with --idle); SIGTERM or SIGINT ends it.
 *
 *   vesko_bench_floor [--idle] file...
 *
 * The server is the one in JACK_DEFAULT_SERVER; it is never started from here. Once the
 * client is active it prints "floor: ready, N loops" on standard output. */

#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jack/jack.h>
#include <sndfile.h>

typedef struct {
  float* frames; /* interleaved left, right */
  long length;   /* in frames */
  long position;
} Loop;

static Loop loops[64];
static int loopCount;
static jack_port_t* outLeft;
static jack_port_t* outRight;
/* Set by the signal handler, read by the process thread. */
static atomic_int playing = 1;
static volatile sig_atomic_t quit;

static void onPlay(int sig)
{
  atomic_store(&playing, sig == SIGUSR1);
}

static void onQuit(int sig)
{
  (void)sig;
  quit = 1;
}

static int process(jack_nframes_t n, void* arg)
{
  (void)arg;
  float* left = (float*)jack_port_get_buffer(outLeft, n);
  float* right = (float*)jack_port_get_buffer(outRight, n);
  memset(left, 0, n * sizeof(float));
  memset(right, 0, n * sizeof(float));
  if (!atomic_load_explicit(&playing, memory_order_relaxed))
    return 0;
  for (int l = 0; l < loopCount; l++) {
    Loop* loop = &loops[l];
    jack_nframes_t done = 0;
    while (done < n) {
      /* Up to the loop's end in one run, then from its start again. */
      long run = loop->length - loop->position;
      if (run > (long)(n - done))
        run = n - done;
      const float* in = loop->frames + 2 * loop->position;
      for (long i = 0; i < run; i++) {
        left[done + i] += in[2 * i];
        right[done + i] += in[2 * i + 1];
      }
      done += run;
      loop->position += run;
      if (loop->position == loop->length)
        loop->position = 0;
    }
  }
  return 0;
}

static int load(const char* path, Loop* loop)
{
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    fprintf(stderr, "floor: cannot read %s: %s\n", path, sf_strerror(NULL));
    return -1;
  }
  if (info.frames <= 0 || info.channels < 1) {
    fprintf(stderr, "floor: %s holds no audio\n", path);
    sf_close(f);
    return -1;
  }
  float* raw = malloc(sizeof(float) * (size_t)info.frames * (size_t)info.channels);
  loop->frames = malloc(sizeof(float) * 2 * (size_t)info.frames);
  if (!raw || !loop->frames) {
    fprintf(stderr, "floor: no memory for %s\n", path);
    free(raw);
    sf_close(f);
    return -1;
  }
  loop->length = (long)sf_readf_float(f, raw, info.frames);
  sf_close(f);
  if (loop->length <= 0) {
    fprintf(stderr, "floor: %s holds no audio\n", path);
    free(raw);
    return -1;
  }
  for (long i = 0; i < loop->length; i++) {
    loop->frames[2 * i] = raw[i * info.channels];
    loop->frames[2 * i + 1] = raw[i * info.channels + (info.channels > 1 ? 1 : 0)];
  }
  free(raw);
  loop->position = 0;
  return 0;
}

int main(int argc, char** argv)
{
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--idle") == 0) {
    atomic_store(&playing, 0);
    first = 2;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: %s [--idle] file...\n", argv[0]);
    return 2;
  }
  for (int i = first; i < argc; i++) {
    if (loopCount == (int)(sizeof loops / sizeof loops[0])) {
      fprintf(stderr, "floor: at most %d loops\n", loopCount);
      return 2;
    }
    if (load(argv[i], &loops[loopCount]) != 0)
      return 2;
    loopCount++;
  }

  struct sigaction play, stop;
  memset(&play, 0, sizeof play);
  memset(&stop, 0, sizeof stop);
  play.sa_handler = onPlay;
  stop.sa_handler = onQuit;
  sigaction(SIGUSR1, &play, NULL);
  sigaction(SIGUSR2, &play, NULL);
  sigaction(SIGTERM, &stop, NULL);
  sigaction(SIGINT, &stop, NULL);
  /* Blocked here and in the threads JACK starts, delivered only inside sigsuspend below:
   * no signal slips in between the test of quit and the wait. */
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);

  jack_client_t* client = jack_client_open("bench-floor", JackNoStartServer, NULL);
  if (!client) {
    fprintf(stderr, "floor: no JACK server\n");
    return 2;
  }
  outLeft = jack_port_register(client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  outRight = jack_port_register(client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (!outLeft || !outRight || jack_set_process_callback(client, process, NULL) != 0 ||
      jack_activate(client) != 0) {
    fprintf(stderr, "floor: cannot register the ports or activate\n");
    jack_client_close(client);
    return 2;
  }
  printf("floor: ready, %d loops\n", loopCount);
  fflush(stdout);
  while (!quit)
    sigsuspend(&waiting);
  jack_client_close(client);
  for (int l = 0; l < loopCount; l++)
    free(loops[l].frames);
  return 0;
}
