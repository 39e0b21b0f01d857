// MIDI from a control surface: any byte stream into a generic MIDI controller that holds a
// map binding every action, run through the engine period by period on the JACK seam.
//
// Input: a sequence of messages, each a header byte and its bytes. The low three bits of
// the header give the message length (0 to 7 bytes, so short, long and empty events all
// arrive); the next two the periods to run after it (0 to 3); bit 6 makes the MIDI clock
// lead the tempo from this message on (the engine told as the window tells it); bit 7 sends
// the message to "clock in" rather than to the controller; bit 5 nothing. A bar
// is 16 periods, so a dozen messages reach a bar line, where queued recordings, plays and
// stops take effect. The periods, not the messages, are what an input costs: few a message
// keep the fuzzer trying many inputs a second.
//
// The engine is built once; before each input, whatever an input can change (clips and
// their buffers, the mixer, tempo and bar position, the grid's modes, the learn record, the
// transport) is put back as it stood when the engine was built, so that a finding
// reproduces from its input alone.
#include "asengine.hxx"
#include "audiobuffer.hxx"
#include "clockin.hxx"
#include "clocksource.hxx"
#include "enginerequests.hxx"
#include "genericmidi.hxx"
#include "enginesetup.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "fakejack.hxx"
#include "fuzz_support.hxx"
#include "gridlogic.hxx"
#include "jack.hxx"
#include "jacksendreturn.hxx"
#include "looper.hxx"
#include "looperclip.hxx"
#include "metronome.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// A bar at 120 BPM is 256 frames, 16 periods of 16: the periods stay short, since under
// the sanitizers the per-sample mixing, not the MIDI handling, is what costs.
const int RATE = 128, PERIOD = 16;

// The buffer a clip is built with.
const int START_FRAMES = 4410;

GenericMIDI* pad = nullptr;
// The controller's ports, named after its map.
std::string padIn, padOut;

// The settings an input can change, as the engine was built.
struct Start {
  float master, ret, input;
  float inputTo[4];
  bool inputToActive[4];
  double fpb;
  bool metronome;
  float metronomeVolume;
  struct Track {
    float volume, pan, send[3];
    bool sendActive[3], armed, jackSendActive;
    float jackSend;
  } tracks[NTRACKS];
} start;

void remember()
{
  start.master = jack->getMasterVolume();
  start.ret = jack->getReturnVolume();
  start.input = jack->getInputVolume() / 2.f; // set as half, kept doubled
  for (int p = 0; p < 4; p++) {
    start.inputTo[p] = jack->getInputTo(p);
    start.inputToActive[p] = jack->getInputToActive(p);
  }
  start.fpb = jack->getTimeManager()->getFpb();
  start.metronome = jack->getMetronome()->getActive();
  start.metronomeVolume = jack->getMetronome()->getVolume();
  for (int t = 0; t < NTRACKS; t++) {
    const TrackOutput* out = jack->getTrackOutput(t);
    Start::Track& s = start.tracks[t];
    s.volume = out->getMaster();
    s.pan = out->getPan();
    for (int k = 0; k < 3; k++) {
      s.send[k] = out->getSend(k);
      s.sendActive[k] = out->getSendActive(k);
    }
    s.armed = out->recordArm();
    s.jackSendActive = jack->getJackSendReturn(t)->getActive();
    s.jackSend = jack->getJackSendReturn(t)->getSendVolume();
  }
}

// With VESKO_FUZZ_DIGEST set, each input ends with a line on stderr: a hash of the input
// and one of what the engine did with it (master output, lamps, clip states). An input must
// give the same line run alone as after any other input: the check of the reset.
const bool digesting = getenv("VESKO_FUZZ_DIGEST") != nullptr;
uint64_t digest = 0;

void mix(const void* bytes, size_t n)
{
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++)
    digest = (digest ^ b[i]) * 1099511628211ull;
}

// The interface's side of each period: answers buffer requests, destroys what the engine
// lets go, and keeps the queue toward the interface from filling.
void period()
{
  fakejack::cycle();
  // The seam's guards after each port buffer: a write past the period is a finding.
  if (fakejack::overruns() != 0 || fakejack::periodMismatches() != 0)
    abort();
  if (digesting) {
    mix(fakejack::audio("master_left"), sizeof(float) * PERIOD);
    for (const fakejack::MidiEvent& e : fakejack::midiEvents(padOut))
      mix(e.bytes.data(), e.bytes.size());
  }
  handleGuiEvents();
}

// A whole lamp state being sent, paced, when the last input ended (or the connection's own
// two sends) would run on into the next input.
void settleFeedback()
{
  for (int p = 0; pad->fullFeedbackPending(); p++) {
    if (p > 8 * RATE / PERIOD)
      abort(); // a paced send that never ends
    period();
  }
}

void restore()
{
  // Answers to requests of the last input still on their way are refused as stale and
  // come back to be freed.
  period();
  period();
  asEngine([] {
    for (int t = 0; t < NTRACKS; t++)
      for (int s = 0; s < NSCENES; s++) {
        // A clip that held audio or grew gets a fresh buffer of the size a clip starts
        // with (a grown one would ask for room at other times), then is emptied.
        LooperClip* clip = jack->getLooper(t)->getClip(s);
        if (clip->hasAudio() || clip->getBufferLength() != START_FRAMES || clip->movingBuffer()) {
          auto* fresh = new AudioBuffer();
          fresh->resizeChannels(START_FRAMES);
          clip->loadBuffer(fresh);
        }
        clip->reset();
      }
    jack->masterVolume(start.master);
    jack->returnVolume(start.ret);
    jack->inputVolume(start.input);
    for (int p = 0; p < 4; p++) {
      jack->inputTo(p, start.inputTo[p]);
      jack->inputToActive(p, start.inputToActive[p]);
    }
    jack->enableLearning(false);
    jack->resetLearnRecord();
    jack->getMetronome()->setActive(start.metronome);
    jack->getMetronome()->setVolume(start.metronomeVolume);
    for (int t = 0; t < NTRACKS; t++) {
      TrackOutput* out = jack->getTrackOutput(t);
      const Start::Track& s = start.tracks[t];
      out->setMaster(s.volume);
      out->setPan(s.pan);
      for (int k = 0; k < 3; k++) {
        out->setSend(k, s.send[k]);
        out->setSendActive(k, s.sendActive[k]);
      }
      out->recordArm(s.armed);
      jack->getJackSendReturn(t)->setActive(s.jackSendActive);
      jack->getJackSendReturn(t)->setSendVolume(s.jackSend);
    }
    GridLogic* grid = jack->getGridLogic();
    grid->setSelectMode(false);
    grid->setSpecialClip(0, 0);
    // Scene lamp and the scene launched last, as a reset leaves them (and as the start is);
    // the clips' lamps hold nothing over.
    grid->forgetScenes();
    pad->setFootswitchToNextScene(0);
    // A tempo asked for at the next bar line is replaced by the start's; the grid starts
    // again from here at the start's tempo.
    TimeManager* time = jack->getTimeManager();
    // Vesko's own tempo again, and a clock in that has heard nothing.
    time->setTempoSource(CLOCK_INTERNAL);
    jack->getClockIn()->follow(false);
    time->queueFpb(start.fpb);
    time->setFpb(start.fpb);
    time->setTransportState(1);
  });
  fakejack::setTransport(JackTransportRolling);
  handleGuiEvents();
  settleFeedback();
}

void setUpEngine()
{
  if (pad)
    return;
  fakejack::configure(RATE, PERIOD);
  fuzzSetUp();
  if (!setupEngine("Vesko"))
    abort();
  pad = new GenericMIDI(jack->getMidiPorts(), GenericMIDI::MapFile{VESKO_FUZZ_MIDI_MAP});
  if (!pad->status())
    abort();
  EventControllerInstance e(pad);
  writeToDspRingbuffer(&e);
  fakejack::cycle();
  padIn = pad->midiPortStem() + " in";
  padOut = pad->midiPortStem() + " out";
  if (!fakejack::port(padIn))
    abort(); // every message would go nowhere
  asEngine([] { jack->getGridLogic()->forgetScenes(); });
  period();
  settleFeedback();
  remember();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  setUpEngine();
  restore();
  digest = 1469598103934665603ull;
  size_t i = 0;
  while (i < size) {
    const uint8_t header = data[i++];
    size_t len = header & 7;
    if (len > size - i)
      len = size - i;
    if (header & 0x40)
      EngineRequests::clockSetup(CLOCK_MIDI, true);
    fakejack::sendMidi(header & 0x80 ? "clock in" : padIn, std::vector<unsigned char>(data + i, data + i + len));
    i += len;
    for (int p = (header >> 3) & 3; p > 0; p--)
      period();
  }
  period();
  if (digesting) {
    for (int t = 0; t < NTRACKS; t++)
      for (int s = 0; s < NSCENES; s++) {
        const int state = jack->getLooper(t)->getClip(s)->getState();
        mix(&state, sizeof state);
      }
    const uint64_t out = digest;
    digest = 1469598103934665603ull;
    mix(data, size);
    fprintf(stderr, "digest %016llx %016llx\n", (unsigned long long)digest, (unsigned long long)out);
  }
  return 0;
}
