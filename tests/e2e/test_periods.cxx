// A real jackd changes its period under Vesko (jack_bufsize) while eight loops play; a
// capture client of the tests' own records the eight per-track outputs and checks them
// against the clips, frame by frame.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>

#include "midiclient.hxx"
#include "process.hxx"

using e2e::Child;
using e2e::JackServer;
using e2e::MidiClient;

namespace
{
const int TRACKS = 8;
const int RATE = 48000;

// Clip sample i of a track: a number that names the track and the frame, exact as a float
// (an integer below 2^24 over a power of two) and never 0.
float clipValue(int track, int64_t i) { return (float)(track * 200000 + i + 1) / (float)(1 << 22); }
int64_t clipLength(int track) { return 96000 * (1 + track % 3); } // one, two or three bars

// Records the left per-track output of every track into room made up front.
class Capture
{
public:
  ~Capture()
  {
    if (client)
      jack_client_close(client);
  }

  bool open(const std::string& server, int64_t frames)
  {
    for (auto& t : tracks)
      t.assign(frames, 0.f);
    jack_status_t status;
    client = jack_client_open("capture", (jack_options_t)(JackNoStartServer | JackServerName), &status,
                              server.c_str());
    if (!client)
      return false;
    for (int t = 0; t < TRACKS; t++) {
      char name[16];
      snprintf(name, sizeof(name), "in_%d", t + 1);
      if (!(ports[t] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0)))
        return false;
    }
    jack_set_process_callback(client, process, this);
    jack_set_xrun_callback(client, [](void* self) { static_cast<Capture*>(self)->xruns++; return 0; }, this);
    return jack_activate(client) == 0;
  }

  bool connect(const std::string& vesko)
  {
    for (int t = 0; t < TRACKS; t++) {
      const std::string from = vesko + ":track_" + std::to_string(t + 1) + "_l";
      if (jack_connect(client, from.c_str(), jack_port_name(ports[t])) != 0)
        return false;
    }
    return true;
  }

  // One capture port from any port of Vesko's.
  bool connect(int t, const std::string& from)
  {
    return jack_connect(client, from.c_str(), jack_port_name(ports[t])) == 0;
  }

  // From the next period on, also records the buffer of another client's output port as
  // that client left it, connected or not (into `written`, beside the capture): what Vesko
  // writes there, not what the server passes on. jackd keeps every port's buffer in memory
  // that all its clients map.
  bool watch(const std::string& port)
  {
    written.assign(tracks[0].size(), 0.f);
    jack_port_t* p = jack_port_by_name(client, port.c_str());
    watched.store(p);
    return p != nullptr;
  }

  std::vector<float> tracks[TRACKS];
  std::vector<float> written;
  std::atomic<int64_t> used{0};
  std::atomic<int> xruns{0};
  // Period sizes seen, in the order first seen (at most 16).
  std::atomic<int> sizes[16] = {};
  std::atomic<int> sizeCount{0};
  // Where each period this client was given starts in the capture, and its size.
  struct Chunk {
    int64_t start;
    int frames;
    jack_nframes_t clock; // the server's frame time at the period's start
  };
  static const int MAX_CHUNKS = 100000;
  std::vector<Chunk> chunks = std::vector<Chunk>(MAX_CHUNKS);
  std::atomic<int> chunkCount{0};

private:
  static int process(jack_nframes_t n, void* arg)
  {
    Capture* c = static_cast<Capture*>(arg);
    int known = c->sizeCount.load();
    if ((known == 0 || c->sizes[known - 1].load() != (int)n) && known < 16) {
      c->sizes[known].store((int)n);
      c->sizeCount.store(known + 1);
    }
    const int64_t at = c->used.load();
    const int chunk = c->chunkCount.load();
    if (at + n > (int64_t)c->tracks[0].size() || chunk == MAX_CHUNKS)
      return 0;
    c->chunks[chunk] = {at, (int)n, jack_last_frame_time(c->client)};
    for (int t = 0; t < TRACKS; t++) {
      const float* in = (const float*)jack_port_get_buffer(c->ports[t], n);
      std::copy(in, in + n, c->tracks[t].begin() + at);
    }
    if (jack_port_t* w = c->watched.load())
      if (const float* b = (const float*)jack_port_get_buffer(w, n))
        std::copy(b, b + n, c->written.begin() + at);
    // Counted only once its samples are in: the test reads the chunks while this client
    // still runs.
    c->chunkCount.store(chunk + 1);
    c->used.store(at + n);
    return 0;
  }

  jack_client_t* client = nullptr;
  jack_port_t* ports[TRACKS] = {};
  std::atomic<jack_port_t*> watched{nullptr};
};

std::string makeHomeWithSession(std::string* session)
{
  char tmpl[] = "/tmp/vesko-periods-XXXXXX";
  std::string home = mkdtemp(tmpl);
  for (const char* d : {"/.config", "/.config/morvit", "/.config/morvit/vesko",
                        "/.config/morvit/vesko/controllers", "/eight", "/eight/audio"})
    mkdir((home + d).c_str(), 0775);
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  };
  e2e::writePreferences(home, R"({"saveDirectory": "vesko", "resampleQuality": 1, "enablePerTrackOutput": 1,
            "defaultControllers": ["pad.ctlr"]})");
  write(home + "/.config/morvit/vesko/controllers/pad.ctlr",
        R"({"name": "pad", "inputBindings": [
            {"action": "grid:launch_scene", "status": 144, "data": 83, "scene": 0}],
            "outputBindings": [)" + [] {
          // A lamp per track for its first clip: note t is 3 once that clip is loaded.
          std::string lamps;
          for (int t = 0; t < TRACKS; t++)
            lamps += std::string(t ? "," : "") +
                     R"({"action": "grid:clip_state", "status": 144, "data": )" + std::to_string(t) +
                     R"(, "track": )" + std::to_string(t) + R"(, "scene": 0, "state": {"empty": 0, "stopped": 3}})";
          return lamps;
        }() + "]}");

  std::string tracks, cfg;
  for (int t = 0; t < TRACKS; t++) {
    const std::string file = "t" + std::to_string(t) + ".wav";
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open((home + "/eight/audio/" + file).c_str(), SFM_WRITE, &info);
    if (!f)
      return "";
    std::vector<float> frames(2 * clipLength(t));
    for (int64_t i = 0; i < clipLength(t); i++)
      frames[2 * i] = frames[2 * i + 1] = clipValue(t, i);
    sf_writef_float(f, frames.data(), clipLength(t));
    sf_close(f);
    tracks += std::string(t ? "," : "") + "{\"ID\": " + std::to_string(t) + ", \"clips\": [\"" + file + "\"]}";
    cfg += std::string(t ? "," : "") + "\"" + file + "\": {\"beats\": " +
           std::to_string(clipLength(t) / 24000) + ", \"name\": \"t" + std::to_string(t) + "\"}";
  }
  write(home + "/eight/session.vesko", "{\"master\": {\"bpm\": 120}, \"tracks\": [" + tracks + "]}");
  write(home + "/eight/audio/audio.cfg", "{" + cfg + "}");
  *session = home + "/eight";
  return home;
}

bool waitForPort(const JackServer& server, const std::string& port, int timeoutMs)
{
  for (long long end = e2e::nowMs() + timeoutMs; e2e::nowMs() < end; usleep(50000))
    if (e2e::runCommand({"jack_lsp"}, server.env(), 5000).find(port + "\n") != std::string::npos)
      return true;
  return false;
}
// Vesko on the server with the eight clips loaded, its pad and per-track ports there, and
// `pad` connected to the pad: its lamps, read back, tell that every clip is in the engine.
void startWithTheEightLoops(const JackServer& server, Child& vesko, MidiClient& pad)
{
  std::string session;
  const std::string home = makeHomeWithSession(&session);
  ASSERT_FALSE(home.empty());
  std::vector<std::string> env = server.env();
  env.push_back("HOME=" + home);
  ASSERT_TRUE(vesko.start({VESKO_BINARY, session}, env));
  ASSERT_TRUE(waitForPort(server, "Vesko:pad in", 15000)) << vesko.output();
  ASSERT_TRUE(waitForPort(server, "Vesko:track_8_l", 5000)) << vesko.output();
  ASSERT_TRUE(pad.open(server.name(), "padclient"));
  ASSERT_TRUE(pad.connect("Vesko:pad in", "Vesko:pad out"));
  // A device connected to the pad's output is sent every lamp, and each change after.
  int lamp[TRACKS];
  std::fill(lamp, lamp + TRACKS, -1);
  auto allStopped = [&] { return std::all_of(lamp, lamp + TRACKS, [](int v) { return v == 3; }); };
  for (long long end = e2e::nowMs() + 15000; !allStopped() && e2e::nowMs() < end; usleep(20000))
    for (const e2e::MidiBytes& m : pad.take())
      if (m.size() == 3 && m[0] == 0x90 && m[1] < TRACKS)
        lamp[m[1]] = m[2];
  ASSERT_TRUE(allStopped()) << "the session's clips did not all reach the engine\n" << vesko.output();
}
} // namespace

// jack_bufsize moves the period 256 -> 1024 -> 64 -> 2048 -> 128 while eight loops play:
// Vesko lives, and every track's output is its clip, frame after frame, through every change.
TEST(Periods, EightLoopsPlayOnSampleExactWhileJackBufsizeMovesThePeriod)
{
  // A synchronous server, at real-time priority when the machine grants it: otherwise a
  // late client makes the server hand the capture an empty, stale or half-written period,
  // which would read as a break in the loop.
  const bool realtime = system("chrt -f 10 true >/dev/null 2>&1") == 0;
  JackServer server(RATE, 256, realtime, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  MidiClient pad;
  startWithTheEightLoops(server, vesko, pad);
  if (HasFatalFailure())
    return;

  Capture capture;
  ASSERT_TRUE(capture.open(server.name(), (int64_t)RATE * 30));
  ASSERT_TRUE(capture.connect("Vesko"));
  if (JackServer::onPipeWire())
    usleep(500000); // its links can carry data a little after jack_connect returns
  pad.send({0x90, 83, 127}); // launch scene 0: all eight play from the next bar

  usleep(2500000);
  for (int size : {1024, 64, 2048, 128}) {
    // jack_bufsize on jackd, the forced quantum on PipeWire.
    EXPECT_TRUE(server.setPeriod(size)) << "period " << size;
    usleep(2000000);
    ASSERT_TRUE(vesko.running()) << "period " << size << "\n" << vesko.output();
  }
  const int64_t used = capture.used.load();

  std::vector<int> sizes;
  for (int i = 0; i < capture.sizeCount.load(); i++)
    sizes.push_back(capture.sizes[i].load());
  EXPECT_EQ(sizes, (std::vector<int>{256, 1024, 64, 2048, 128}));

  // Period by period, each track's output must be a slice of its clip, frame after frame.
  // From one period to the next the clip goes on where it stopped, unless the server left
  // a client out of cycles (over-runs under load): then all eight loops have gone on by
  // the same whole number of periods meanwhile, as the clock went on for everyone.
  // PipeWire's JACK (0.3.65) reports no over-run to a client its graph leaves out of a
  // cycle, and under load hands it a cycle late or twice (the second time with the buffers
  // of the first, or of a writer not yet done): there the capture's own clock is the
  // witness, a period that does not start where the last one ended. (At a quantum change
  // its clock steps by the old period and the new one together, and nothing is lost.) In
  // such a period and the next the loops may move by anything as the capture saw them (a
  // cycle given twice reads as a step back, and the next as a step forward again).
  // Elsewhere, on PipeWire under load, a period can still come to the capture out of order
  // with a clock that looks right; each such period counts as a move, and moves must be
  // no more than the over-runs and clock breaks seen. On a quiet run that is none.
  const bool pipewire = JackServer::onPipeWire();
  const int chunks = capture.chunkCount.load();
  int jumps = 0, silent = 0, clockBreaks = 0, movedInDoubt = 0;
  bool lastBroke = false;
  std::string moves; // where loops moved outside a break, for the failure message
  int64_t next[TRACKS];
  bool started[TRACKS] = {};
  for (int c = 0; c < chunks; c++) {
    const Capture::Chunk k = capture.chunks[c];
    bool clockBroke = false;
    if (pipewire && c > 0) {
      const Capture::Chunk& p = capture.chunks[c - 1];
      const jack_nframes_t step = k.clock - p.clock;
      clockBroke = step != (jack_nframes_t)p.frames &&
                   !(k.frames != p.frames && step == (jack_nframes_t)(p.frames + k.frames));
    }
    clockBreaks += clockBroke;
    const bool inDoubt = clockBroke || lastBroke;
    lastBroke = clockBroke;
    int64_t jump = -1;
    for (int t = 0; t < TRACKS; t++) {
      const float* s = capture.tracks[t].data() + k.start;
      const int64_t len = clipLength(t);
      auto frameOf = [&](int i) {
        return (int64_t)std::llround(s[i] / 0.8f * (float)(1 << 22)) - 1 - t * 200000;
      };
      if (s[0] == 0.f && s[k.frames - 1] == 0.f) {
        if (started[t])
          silent += t == 0;
        continue; // not playing yet, or a period the server dropped for being late
      }
      const int64_t f0 = frameOf(0);
      if (!started[t]) {
        EXPECT_EQ(f0, 0) << "track " << t << " starts at its clip's first frame";
        started[t] = true;
      } else if (f0 != next[t]) {
        const int64_t d = ((f0 - next[t]) % len + len) % len;
        if (jump < 0)
          jump = d;
        const bool whole = d % k.frames == 0 || (c > 0 && d % capture.chunks[c - 1].frames == 0);
        if (pipewire && (d != jump || !whole)) {
          jump = std::max<int64_t>(jump, 1);
        } else if (!inDoubt) {
          ASSERT_EQ(d, jump) << "track " << t << ", period " << c << " (" << k.frames
                             << " frames): the loops moved apart";
          ASSERT_TRUE(whole) << "track " << t << ", period " << c << ": moved by " << d
                             << " frames, not whole periods";
        }
      }
      for (int i = 1; i < k.frames; i++) {
        if (frameOf(i) == (f0 + i) % len)
          continue;
        if (pipewire) {
          jump = std::max<int64_t>(jump, 1);
          break;
        }
        ASSERT_EQ(frameOf(i), (f0 + i) % len) << "track " << t << ", period " << c << " of "
                                               << k.frames << " frames, frame " << i;
      }
      next[t] = (frameOf(k.frames - 1) + 1) % len;
    }
    (inDoubt ? movedInDoubt : jumps) += jump > 0;
    if (jump > 0 && !inDoubt && c > 0)
      moves += " period " + std::to_string(c) + " (" + std::to_string(k.frames) + " frames after " +
               std::to_string(capture.chunks[c - 1].frames) + ", clock +" +
               std::to_string(k.clock - capture.chunks[c - 1].clock) + "): " + std::to_string(jump) + ";";
  }
  for (int t = 0; t < TRACKS; t++)
    EXPECT_TRUE(started[t]) << "track " << t << " never played";
  EXPECT_LE(jumps + silent, capture.xruns.load() + clockBreaks)
    << "loops moved without an over-run to explain it:" << moves;
  std::printf("captured %d periods, %lld frames; %d over-runs reported to the capture client, "
              "%d periods silent, %d whole-period moves; %d breaks in its clock, %d periods moved "
              "around them (%s)\n",
              chunks, (long long)used, capture.xruns.load(), silent, jumps, clockBreaks, movedInDoubt,
              realtime ? "real-time" : "not real-time");

  vesko.signal(SIGTERM);
  int st = -1;
  ASSERT_TRUE(vesko.wait(5000, &st));
  EXPECT_EQ(st, 0) << vesko.output();
}

// Vesko takes the server's buffer only for a port that has something connected: a track's
// send connected while the loop plays carries the loop; after another client's
// jack_disconnect Vesko no longer writes the send's buffer; after its jack_connect the send
// carries the loop again.
TEST(Periods, ASendConnectedWhileTheLoopPlaysCarriesItAgainAfterADisconnect)
{
  JackServer server(RATE, 256, false, true);
  ASSERT_TRUE(server.ok());
  Child vesko;
  MidiClient pad;
  startWithTheEightLoops(server, vesko, pad);
  if (HasFatalFailure())
    return;

  Capture capture;
  ASSERT_TRUE(capture.open(server.name(), (int64_t)RATE * 20));
  ASSERT_TRUE(capture.connect(0, "Vesko:Send_track_1_l"));
  ASSERT_TRUE(capture.watch("Vesko:Send_track_1_l"));
  if (JackServer::onPipeWire())
    usleep(500000);
  pad.send({0x90, 83, 127}); // the loops play from the next bar

  // Over the periods captured in [from, to) of a stream: how many carry track 1's clip
  // frame after frame at the send's full gain, and how many carry anything else but silence.
  struct Seen {
    int clip = 0, other = 0;
  };
  auto seen = [&](const std::vector<float>& stream, int64_t from, int64_t to) {
    Seen r;
    for (int c = 0; c < capture.chunkCount.load(); c++) {
      const Capture::Chunk k = capture.chunks[c];
      if (k.start < from || k.start + k.frames > to)
        continue;
      const float* s = stream.data() + k.start;
      if (std::all_of(s, s + k.frames, [](float v) { return v == 0.f; }))
        continue;
      const int64_t f0 = std::llround(s[0] * (float)(1 << 22)) - 1;
      bool clip = true;
      for (int i = 0; i < k.frames && clip; i++)
        clip = s[i] == clipValue(0, (f0 + i) % clipLength(0));
      (clip ? r.clip : r.other)++;
    }
    return r;
  };
  // Periods in [from, to) in which Vesko's buffer for the send changed: written anew. A
  // buffer left alone keeps what was last written into it, which may be a piece of the loop.
  auto rewritten = [&](int64_t from, int64_t to) {
    int n = 0;
    for (int c = 1; c < capture.chunkCount.load(); c++) {
      const Capture::Chunk k = capture.chunks[c], before = capture.chunks[c - 1];
      if (k.start < from || k.start + k.frames > to)
        continue;
      const float* now = capture.written.data() + k.start;
      const float* last = capture.written.data() + before.start;
      n += k.frames != before.frames || !std::equal(now, now + k.frames, last);
    }
    return n;
  };
  const std::string send = "Vesko:Send_track_1_l", in = "capture:in_1";

  usleep(3000000);
  const int64_t connected = capture.used.load();
  Seen first = seen(capture.tracks[0], 0, connected);
  EXPECT_GT(first.clip, 100) << "the send carries the loop once connected";
  EXPECT_EQ(first.other, 0);
  EXPECT_GT(seen(capture.written, 0, connected).clip, 100) << "the loop is read where Vesko writes it";

  // Where the first run of four periods captured from `from` on that each pass `test`
  // starts, once one has been captured; -1 when none came within 10 s. The server and Vesko
  // learn of a connection change each in its own time: the measuring starts once both have.
  // One period alone proves little: the server may order the two clients anew when the
  // connection changes, so that the capture reads one buffer of Vesko's twice.
  auto firstPeriodFrom = [&](int64_t from, auto test) -> int64_t {
    const int RUN = 4;
    for (long long end = e2e::nowMs() + 10000; e2e::nowMs() < end; usleep(20000)) {
      const int count = capture.chunkCount.load();
      for (int c = 1, run = 0; c < count; c++) {
        run = capture.chunks[c].start >= from && test(capture.chunks[c], capture.chunks[c - 1]) ? run + 1 : 0;
        if (run == RUN)
          return capture.chunks[c - RUN + 1].start;
      }
    }
    return -1;
  };
  auto changed = [&](const Capture::Chunk& k, const Capture::Chunk& before) {
    const float* now = capture.written.data() + k.start;
    return k.frames != before.frames ||
           !std::equal(now, now + k.frames, capture.written.data() + before.start);
  };

  int64_t mark = capture.used.load();
  e2e::runCommand({"jack_disconnect", send, in}, server.env(), 5000);
  // Silent at the capture, and Vesko's buffer left as it was.
  const int64_t quietFrom = firstPeriodFrom(mark, [&](const Capture::Chunk& k, const Capture::Chunk& before) {
    const float* s = capture.tracks[0].data() + k.start;
    return std::all_of(s, s + k.frames, [](float v) { return v == 0.f; }) && !changed(k, before);
  });
  ASSERT_GE(quietFrom, 0) << "disconnected, the send was never silent with Vesko's buffer left alone";
  usleep(700000);
  const int64_t quietTo = capture.used.load();
  Seen apart = seen(capture.tracks[0], quietFrom, quietTo);
  EXPECT_EQ(apart.clip + apart.other, 0) << "nothing reaches a port no longer connected";
  EXPECT_EQ(rewritten(quietFrom, quietTo), 0) << "Vesko still writes to a port no longer connected";

  mark = capture.used.load();
  e2e::runCommand({"jack_connect", send, in}, server.env(), 5000);
  // The loop at the capture, written anew: the buffer Vesko left alone holds a piece of the
  // loop too, and the server passes it on as soon as the port is connected again.
  const int64_t again = firstPeriodFrom(mark, [&](const Capture::Chunk& k, const Capture::Chunk& before) {
    const float* s = capture.tracks[0].data() + k.start;
    return !std::all_of(s, s + k.frames, [](float v) { return v == 0.f; }) && changed(k, before);
  });
  ASSERT_GE(again, 0) << "connected again, Vesko never wrote the send's buffer again";
  usleep(1000000);
  const int64_t backTo = capture.used.load();
  Seen back = seen(capture.tracks[0], again, backTo);
  EXPECT_GT(back.clip, 100) << "connected again, the send carries the loop again";
  EXPECT_EQ(back.other, 0);
  EXPECT_GT(rewritten(again, backTo), 100) << "connected again, Vesko writes the send anew each period";

  vesko.signal(SIGTERM);
  int st = -1;
  ASSERT_TRUE(vesko.wait(5000, &st));
  EXPECT_EQ(st, 0) << vesko.output();
}
