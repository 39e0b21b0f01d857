#ifndef VESKO_JACK_HXX
#define VESKO_JACK_HXX

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <jack/jack.h>
#include <jack/transport.h>

#include "buffers.hxx"
#include "capturering.hxx"
#include "clockout.hxx"
#include "config.hxx"
#include "dbmeter.hxx"
#include "engineparts.hxx"
#include "engineport.hxx"
#include "latency.hxx"
#include "latencyprobe.hxx"
#include "layermemory.hxx"
#include "learnrecord.hxx"
#include "linksync.hxx"
#include "masterstrip.hxx"
#include "midiports.hxx"
#include "timemanager.hxx"

class ClockIn;
class ControllerUpdater;
class GridLogic;
class JackSendReturn;
class Logic;
class Looper;
class Metronome;
class Reannouncer;
class StateManager;
class TimeManager;
class TrackOutput;

// The audio engine: the JACK client, the owner of every engine object and the code that
// runs once per period on the JACK process thread.
class Jack : public PeriodEngine
{
public:
  // Interface thread. Builds an engine under the client name given, with the 16 per-track
  // direct outputs too when asked, and activates it. Returns null, with nothing built,
  // when no JACK server can be reached. The caller owns it; a process builds one.
  static Jack* build(const std::string& name, bool perTrackOutputs);

  // Interface thread: closes the client; the process callback stops.
  void quit();

  // Interface thread: true once the server has shut the client down (the process
  // callback will not run again). Set from JACK's own notification thread.
  // Set while the engine is built when the server refused a port.
  bool portRefused = false;
  bool serverGone() const { return serverShutdown.load(); }
  const char* serverGoneReason() const { return shutdownReason; }
  // Interface thread: true when the server is gone and no callback of ours is running;
  // from then on none will touch the engine again, so the interface may read the clips'
  // audio directly. False may just mean "not yet": ask again a little later.
  bool processStopped() const;

  // Interface thread, while the server runs: notes the connections of Vesko's ports, so
  // that a reconnect can make them again. Asks the server only after a change.
  void rememberConnections();
  // Interface thread, once processStopped(): opens the client again under the same name on
  // a server that runs again, registers the same ports, restores the connections noted
  // whose other ends exist, and activates it; the clips play again from the next bar.
  // False, changing nothing, while no server can be reached.
  bool reconnect();
  const std::string& clientName() const { return name; }

  // JACK thread once running: the rate now in force (a server may change it).
  int getSamplerate() const { return samplerate; }
  int getBufferSize();
  jack_client_t* getJackClientPointer() { return client; }
  bool hasPerTrackOutputs() const { return perTrackOutputs; }

  // Smoothed-gain step per sample, scaled so smoothing takes the same time at any rate.
  float smoothing() const { return smoothingValue; }

  // JACK thread (the time manager only): starts or stops the JACK transport. The server
  // carries it out a period or two later; until then its state is not taken for another
  // client's doing.
  void transportRolling(bool rolling) override;

  // The units of a track's chain, built with the engine and used on the JACK thread; null
  // for any track above 7 (negative ones included).
  Looper* getLooper(unsigned int track);
  TrackOutput* getTrackOutput(unsigned int track);
  JackSendReturn* getJackSendReturn(unsigned int track);

  // Built with the engine (the time manager first); used on the JACK thread.
  TimeManager* getTimeManager() { return timeManager; }
  Metronome* getMetronome() { return metronome; }
  Logic* getLogic() { return logic; }
  GridLogic* getGridLogic() { return gridLogic; }

  // JACK thread: master strip targets.
  void masterVolume(float v) { master.masterVolume(v); }
  void returnVolume(float v) { master.returnVolume(v); }
  void inputVolume(float v) { master.inputVolume(v); }
  // place: an InputPlace.
  void inputTo(int place, float value) { master.inputTo(place, value); }
  void inputToActive(int place, bool active) { master.inputToActive(place, active); }
  float getInputVolume() const { return master.getInputVolume(); }
  float getMasterVolume() const { return master.getMasterVolume(); }
  float getReturnVolume() const { return master.getReturnVolume(); }
  float getInputTo(int place) const { return master.getInputTo(place); }
  bool getInputToActive(int place) const { return master.getInputToActive(place); }

  // JACK thread, from the time manager: processes the next n frames of the current
  // period (the tracks, the metronome, the master mix and the meters).
  void processFrames(int n) override;
  // JACK thread, from the time manager between the pieces of a split period: zeroes n
  // samples of every scratch bus.
  void clearScratch(int n) override;

  // The learn record of binding learning: what the last engine-bound record addressed.
  bool bindingLearnEnable() const { return learn.enabled(); }
  int bindingEventType() const { return learn.type(); }
  int bindingTrack() const { return learn.track(); }
  int bindingScene() const { return learn.scene(); }
  int bindingSend() const { return learn.send(); }
  int bindingActive() const { return learn.active(); }
  void resetLearnRecord() { learn.reset(); }
  // JACK thread: learning on or off; it starts clean.
  void enableLearning(bool on) { learn.enable(on); }

  // The MIDI ports' client and the per-period list of their owners.
  MidiPortList& getMidiPorts() { return midiPorts; }
  int midiIOCount() const { return midiPorts.count(); }

  Buffers& getBuffers() { return buffers; }
  ControllerUpdater* getControllerUpdater() { return controllerUpdater; }
  StateManager* getStateManager() { return stateManager; }
  LayerMemory* getLayerMemory() { return &layerMemory; }
  // Interface thread: after a connection changed, asks the server to compute latencies
  // again, which runs the latency callback. Cheap when nothing changed.
  void refreshLatency();
  CaptureRing* getCaptureRing() { return &ring; }
  // The ring block the engine was built with (0 frames: none): the interface makes the
  // next ones and needs to know what the engine started from. Fixed once built.
  int64_t firstRingFrames() const { return ringFramesAtBuild; }
  int firstRingRate() const { return ringRateAtBuild; }
  LatencyState* getLatency() { return &latency; }
  // MIDI clock out and in, built with the engine.
  ClockOut* getClockOut() { return &clockOut; }
  ClockIn* getClockIn() { return clockIn; }
  LinkSync* getLinkSync() { return linkSync; }
  const LatencyProbe& getLatencyProbe() const { return probe; }
  // The parts as the logic, the drain, the re-announcer and the controllers reach them.
  EngineParts& getParts() { return parts; }

private:
  Jack(const std::string& name, jack_client_t* client, bool perTrackOutputs);

  // JACK process thread.
  int process(jack_nframes_t nframes);
  void fetchPortBuffers(jack_nframes_t nframes);
  void advancePortBuffers(int n);
  void reportLevels();
  // JACK thread, from processFrames: the master mix of n frames, sample by sample while a
  // master gain moves, or with the gains as constants once all hold still.
  bool masterSettled() const;
  void mixMasterRamping(int nframes);
  void mixMasterSteady(int nframes);
  // JACK thread, each period after the event drain: brings Vesko's rolling state in line
  // with the server's transport. True when the transport rolls for this period.
  bool followTransport(jack_nframes_t nframes);

  // Interface thread, while no callback can run: the engine's own ports (the master ports;
  // a track's direct outputs) and its callbacks, at construction and at a reconnect.
  void registerMasterPorts();
  void registerTrackOutputs(int track);
  void installCallbacks();
  void registerAudioPort(int slot, const char* portName, unsigned long flags);
  // Interface thread, right after activation: which ports were connected before the
  // server told of it; `always` makes every port take the server's buffer.
  void noteConnectedPorts(bool always = false);

  // JACK thread: false, touching nothing else, once the server is gone; otherwise marks a
  // callback as running until leaveCallback().
  bool enterCallback();
  void leaveCallback() { callbacksRunning.fetch_sub(1); }

  static int static_process(jack_nframes_t nframes, void* instance);
  static void static_timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos,
                              int newPosition, void* instance);
  // JACK's notification thread.
  static void static_shutdown(jack_status_t code, const char* reason, void* instance);
  // JACK's notification thread: a port of ours was connected. A MIDI output of ours is
  // noted in connectedMidiOuts for the process thread, which has its controller send its
  // whole lamp state: the device behind the new connection shows whatever it showed before.
  static void static_portConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* instance);
  // JACK thread: starts that send for every noted output.
  void feedbackToConnectedOutputs();
  static const int CONNECTED_SLOTS = 16;
  std::atomic<jack_port_t*> connectedMidiOuts[CONNECTED_SLOTS] = {};
  std::atomic<bool> connectedSlotsFull{false}; // then every controller sends
  // JACK's notification thread: the server computed latencies again. Carries them across
  // Vesko (JACK leaves that to a client with this callback), then notes what reaches the
  // master input (capture) and what the performer hears after the master and headphone
  // outputs (playback) for the process thread.
  static void static_latency(jack_latency_callback_mode_t mode, void* instance);
  void propagateLatency(jack_latency_callback_mode_t mode);
  // The largest figure among those of Vesko's ports in `slots` that something is
  // connected to.
  int connectedLatency(const int* slots, int count, jack_latency_callback_mode_t mode) const;
  std::atomic<int> jackCapture{0};
  std::atomic<int> jackPlayback{0};
  std::atomic<bool> latencyStale{false};
  static_assert(std::atomic<int>::is_always_lock_free, "the JACK thread reads them");
  // JACK thread, each period: takes the figures the callback noted into the lead in use,
  // and tells when it changed.
  void takeLatencyRT();
  // JACK's notification thread (jackd runs them while no period is processed; other
  // servers may not): the server's period or sample rate changed.
  static int static_bufferSize(jack_nframes_t nframes, void* instance);
  static int static_sampleRate(jack_nframes_t rate, void* instance);

  // Buffers made for a new period or rate off the JACK thread. The process thread takes
  // the record at the start of its next period, swaps the buffers in, and hands the
  // record back carrying the buffers it replaced; the next change frees those. So the
  // process thread never allocates or frees, and never sees a set half made.
  static const int SCRATCH_BUFFERS = Buffers::BUFFER_COUNT - Buffers::MIX_L;
  static const int RETIRED_SLOTS = 4;
  struct Resize {
    int frames = 0; // scratch period; 0 leaves the scratch buses as they are
    float* scratch[SCRATCH_BUFFERS] = {};
    int rate = 0; // 0 leaves the rate as it is
    float* clicks = nullptr;
  };
  // Notification thread (serialised by resizeLock): makes what a change needs and posts it.
  void requestResize(int frames, int rate);
  static void freeResize(Resize* r);
  // JACK thread, at the start of a period.
  void takeResize();
  void applySampleRate(int rate, Resize* r);

  const bool perTrackOutputs;

  // Written by the engine-side dispatch, read by the controllers that learn.
  LearnRecord learn;

  MidiPortList midiPorts;

  float smoothingValue = 0.f;
  int frameOffset = 0;

  jack_client_t* client;
  std::string name;
  bool closed = false; // quit() ran: no reconnect after it
  StateManager* stateManager = nullptr;
  ControllerUpdater* controllerUpdater = nullptr;
  TimeManager* timeManager = nullptr;
  Metronome* metronome = nullptr;
  Logic* logic = nullptr;
  GridLogic* gridLogic = nullptr;
  Reannouncer* reannouncer = nullptr;
  // The clips' undo budget, and the queue their dropped layers leave by.
  LayerMemory layerMemory;
  // The last bars of the master input, written each rolling piece after the input gain.
  CaptureRing ring;
  int64_t ringFramesAtBuild = 0;
  int ringRateAtBuild = 0;
  LatencyState latency;
  // MIDI clock: sent on the grid from "clock out", followed from "clock in".
  ClockOut clockOut;
  ClockIn* clockIn = nullptr;
  void registerClockPorts();
  // The Link session's part: tempo, bar lines, start and stop shared with peers.
  LinkSync* linkSync = nullptr;
  // The round-trip measurement, and the period-start buffers it clicks on and listens to
  // (the pieces of a period move the buffer pointers on).
  LatencyProbe probe;
  const float* probeIn = nullptr;
  float* probeOutL = nullptr;
  float* probeOutR = nullptr;
  // JACK thread, at the end of every period after the drain: the probe's period, and its
  // answer once it ends.
  void runProbeRT(int nframes);
  Looper* loopers[NTRACKS] = {};
  JackSendReturn* jackSendReturns[NTRACKS] = {};
  TrackOutput* trackOutputs[NTRACKS] = {};
  Buffers buffers;
  int samplerate = 0;
  int buffersize = 0;

  DBMeter* inputMeter = nullptr;
  DBMeter* masterMeter = nullptr;

  // Master strip: targets set by the setters, and values smoothed toward them per sample.
  MasterStrip master;
  float inputVolLag = 1.f;
  float masterVolLag = 0.75f;
  float returnVolLag = 1.f;
  float inputToMixVolLag = 0.f;
  float inputToSendVolLag = 0.f;
  float inputToXSideVolLag = 0.f;
  float inputToKeyLag = 0.f;
  float inputToMixLag = 0.f;
  float inputToSendLag = 0.f;

  EngineParts parts;

  // The master's ports and the per-track outputs, at their buffers' places.
  EnginePort ports[Buffers::PORT_BUFFERS_END];

  int uiUpdateCounter = 0;
  int uiUpdateConstant = 0;

  // Frames each scratch bus in buffers holds (JACK thread once running).
  int scratchFrames = 0;
  std::atomic<Resize*> pendingResize{nullptr};
  std::atomic<Resize*> retiredResize[RETIRED_SLOTS] = {};
  // Notification side: what the last change asked for, and the lock that serialises
  // changes arriving on different threads (never taken by the process thread).
  std::mutex resizeLock;
  int askedFrames = 0;
  int askedRate = 0;
  bool reportedShortScratch = false;

  // Transport agreement (JACK thread). Frames left to wait for the server to carry out
  // Vesko's own start or stop; the frame the transport should show next period while it
  // rolls, to tell a relocation from a period gone by, and the frame read last; a
  // relocation the timebase callback was told of; a restart due on the first period after
  // a reconnect.
  int transportPatience = 0;
  bool transportWasRolling = false;
  jack_nframes_t expectedFrame = 0;
  bool relocationSeen = false;
  jack_nframes_t lastFrame = 0;
  bool resumeAfterReconnect = false;

  // What Vesko's ports were connected to, as the interface last saw it: our port's short
  // name, the other port's full name, and whether ours is an output.
  struct Connection {
    std::string own, other;
    bool output;
  };
  std::vector<Connection> connections;
  // Set by the port-connect callback (JACK's notification thread), taken by
  // rememberConnections() on the interface thread.
  std::atomic<bool> connectionsChanged{true};

  std::atomic<bool> serverShutdown{false};
  // Callbacks of ours running now (process, timebase); see processStopped().
  std::atomic<int> callbacksRunning{0};
  char shutdownReason[256] = {};
};

#endif
