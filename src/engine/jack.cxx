#include "jack.hxx"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <utility>

#include "veskogui.hxx"
#include "captureblock.hxx"
#include "clockin.hxx"
#include "controllerupdater.hxx"
#include "event.hxx"
#include "eventhandlerdsp.hxx"
#include "eventqueue.hxx"
#include "gridlogic.hxx"
#include "jacksendreturn.hxx"
#include "logger.hxx"
#include "logic.hxx"
#include "looper.hxx"
#include "metronome.hxx"
#include "reannouncer.hxx"
#include "smoothing.hxx"
#include "statemanager.hxx"
#include "threadcheck.hxx"
#include "timemanager.hxx"
#include "trackoutput.hxx"

static const char* const AUDIO_TYPE = JACK_DEFAULT_AUDIO_TYPE;

Jack* Jack::build(const std::string& name, bool perTrackOutputs)
{
  // No automatic server start: a server started behind the user's back with unknown
  // settings is worse on stage than a clear message.
  jack_status_t status;
  // libjack's own lines about a missing server would bury the one line that matters.
  jack_set_error_function([](const char*) {});
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function([](const char* msg) { fprintf(stderr, "JACK: %s\n", msg); });
  if (!client) {
    const char* server = getenv("JACK_DEFAULT_SERVER");
    VESKO_ERROR("Cannot reach the JACK server \"%s\" (status 0x%x). Start one first, for "
                "example \"jackd -d alsa\" for a sound card or \"jackd -d dummy\" without one, "
                "or use scripts/run.sh, which starts one for you.",
                server && *server ? server : "default", (unsigned)status);
    return nullptr;
  }
  Jack* engine = new Jack(name, client, perTrackOutputs);
  // A port can be refused by a full server or by one that is going away while the engine
  // is built; either way the window stays, and the process callback never runs on the
  // missing port (it looks at the flag, set before activation).
  if (engine->portRefused)
    VESKO_ERROR("The JACK server refused some of Vesko's ports (too many ports on it, or it "
                "is going away): audio stays off.");
  // Vesko's clock rolls from the start; followers see it through the transport. The
  // first periods wait for the server to start it: armed before the process thread runs.
  const bool rolling = engine->timeManager->rolling();
  if (rolling)
    engine->transportPatience = engine->samplerate / 2;
  jack_activate(engine->client);
  engine->noteConnectedPorts();
  engine->latencyStale.store(true);
  engine->refreshLatency();
  if (rolling)
    jack_transport_start(engine->client);
  return engine;
}

Jack::Jack(const std::string& clientName, jack_client_t* c, bool perTrackOutputs)
    : perTrackOutputs(perTrackOutputs), client(c), name(clientName)
{
  // Until the process callback runs, the engine's parts may tell the interface things
  // from here (the rate, the tempo) as they would from the JACK thread.
  ThreadCheck::Scope building(ThreadCheck::ENGINE_BUILD);
  // The state manager is made first, then the controller updater; each part made after
  // them is handed the ones it works with.
  parts.master = &master;
  parts.learn = &learn;
  parts.layers = &layerMemory;
  parts.ring = &ring;
  parts.latency = &latency;
  parts.probe = &probe;
  parts.midi = &midiPorts;
  parts.loopers = loopers;
  parts.outputs = trackOutputs;
  parts.sendReturns = jackSendReturns;
  parts.samplerate = &samplerate;
  stateManager = new StateManager();
  parts.states = stateManager;
  controllerUpdater = new ControllerUpdater(parts);
  parts.controllers = controllerUpdater;
  midiPorts.useClient(client, &buffers);

  samplerate = jack_get_sample_rate(client);
  smoothingValue = smoothingStep(samplerate);
  buffers.smoothing = smoothingValue;

  // The metronome and the grid logic join the time manager as soon as each is built.
  timeManager = new TimeManager(samplerate, *this, *controllerUpdater);
  parts.time = timeManager;
  clockIn = new ClockIn(*timeManager);
  parts.clockIn = clockIn;
  parts.clockOut = &clockOut;
  linkSync = new LinkSync(*timeManager, latency);
  parts.link = linkSync;
  timeManager->useLink(linkSync);
  timeManager->useClockIn(clockIn);
  timeManager->registerObserver(clockIn);
  metronome = new Metronome(samplerate);
  parts.metronome = metronome;
  timeManager->registerObserver(metronome);
  logic = new Logic(parts);
  parts.logic = logic;
  gridLogic = new GridLogic(controllerUpdater, timeManager, &latency);
  parts.grid = gridLogic;
  timeManager->registerObserver(gridLogic);
  stateManager->setGridLogic(gridLogic);
  reannouncer = new Reannouncer(parts);

  learn.reset();

  buffersize = jack_get_buffer_size(client);
  samplerate = jack_get_sample_rate(client);
  buffers.nframes = buffersize;
  EventSamplerate es(samplerate);
  writeToGuiRingbuffer(&es);
  uiUpdateConstant = samplerate / 30;
  uiUpdateCounter = samplerate / 30;

  // Before any port exists: whoever sees the client's ports may stop the server, and the
  // loss must be noticed from then on.
  jack_on_info_shutdown(client, static_shutdown, this);

  registerMasterPorts();
  registerClockPorts();
  timeManager->registerObserver(&clockOut);
  // Vesko rolls from the start: the first clock carries a Start.
  if (timeManager->rolling())
    clockOut.startRT(0);

  for (int b = Buffers::MIX_L; b < Buffers::BUFFER_COUNT; b++)
    buffers.audio[b] = new float[buffersize]();
  scratchFrames = buffersize;
  askedFrames = buffersize;
  askedRate = samplerate;

  for (int t = 0; t < NTRACKS; t++) {
    loopers[t] = new Looper(t, timeManager, stateManager, controllerUpdater, samplerate, &layerMemory);
    loopers[t]->setTakeSource(TakeSource{&ring, timeManager, &latency});
    timeManager->registerObserver(loopers[t]);
    jackSendReturns[t] = new JackSendReturn(t, loopers[t], client);
    if (!jackSendReturns[t]->portsRegistered())
      portRefused = true;
    trackOutputs[t] = new TrackOutput(t, jackSendReturns[t], samplerate);
    // Each looper is in the time manager's list twice, as it always has been: each of its
    // callbacks gives the same result when run twice. Should its bar() or beat() come to
    // do something, this second entry must go.
    timeManager->registerObserver(loopers[t]);
    registerTrackOutputs(t);
  }

  gridLogic->setTracks(loopers, trackOutputs);

  // The ring for the tempo and rate the engine starts in; the interface makes the next.
  const double bpm = samplerate * 60.0 / timeManager->getFpb();
  CaptureBlock* block = CaptureBlock::make(CaptureBlock::framesFor(bpm, samplerate), samplerate);
  if (!block)
    VESKO_ERROR("%s", "No memory for the capture ring: takes are not aligned, capture and late "
                      "record presses are off");
  ring.useRT(block);
  if (block) {
    ringFramesAtBuild = block->frames;
    ringRateAtBuild = block->rate;
  }

  inputMeter = new DBMeter(samplerate);
  masterMeter = new DBMeter(samplerate);

  installCallbacks();

  // The window's controller comes first, so it has ID 0 and hears every announcement
  // before any MIDI controller. The interface hands over the MIDI controllers of the
  // preferences once the engine is built.
  controllerUpdater->registerController(new VeskoGUI());
}

void Jack::registerAudioPort(int slot, const char* portName, unsigned long flags)
{
  jack_port_t* port = jack_port_register(client, portName, AUDIO_TYPE, flags, 0);
  if (!port)
    portRefused = true;
  ports[slot].attach(port);
}

void Jack::registerMasterPorts()
{
  registerAudioPort(Buffers::MASTER_INPUT_L, "master_in_left", JackPortIsInput);
  registerAudioPort(Buffers::MASTER_INPUT_R, "master_in_right", JackPortIsInput);
  registerAudioPort(Buffers::MASTER_RETURN_L, "master_return_left", JackPortIsInput);
  registerAudioPort(Buffers::MASTER_RETURN_R, "master_return_right", JackPortIsInput);
  registerAudioPort(Buffers::MASTER_OUT_L, "master_left", JackPortIsOutput);
  registerAudioPort(Buffers::MASTER_OUT_R, "master_right", JackPortIsOutput);
  registerAudioPort(Buffers::HEADPHONES_OUT_L, "headphone_out_l", JackPortIsOutput);
  registerAudioPort(Buffers::HEADPHONES_OUT_R, "headphone_out_r", JackPortIsOutput);
  registerAudioPort(Buffers::SEND_L, "send_out_l", JackPortIsOutput);
  registerAudioPort(Buffers::SEND_R, "send_out_r", JackPortIsOutput);
  registerAudioPort(Buffers::SIDECHAIN_KEY_L, "sidechain_key_l", JackPortIsOutput);
  registerAudioPort(Buffers::SIDECHAIN_KEY_R, "sidechain_key_r", JackPortIsOutput);
  registerAudioPort(Buffers::SIDECHAIN_SIGNAL_L, "sidechain_signal_l", JackPortIsOutput);
  registerAudioPort(Buffers::SIDECHAIN_SIGNAL_R, "sidechain_signal_r", JackPortIsOutput);
}

void Jack::registerClockPorts()
{
  jack_port_t* out = jack_port_register(client, "clock out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_port_t* in = jack_port_register(client, "clock in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  // Without them the clock is silent and deaf; the loops play on.
  if (!out || !in)
    VESKO_ERROR("%s", "The JACK server refused the MIDI clock ports");
  clockOut.usePort(out);
  clockIn->usePort(in);
}

void Jack::registerTrackOutputs(int t)
{
  if (!perTrackOutputs)
    return;
  char portName[32];
  snprintf(portName, sizeof(portName), "track_%d_l", t + 1);
  registerAudioPort(Buffers::jackTrackL(t), portName, JackPortIsOutput);
  snprintf(portName, sizeof(portName), "track_%d_r", t + 1);
  registerAudioPort(Buffers::jackTrackR(t), portName, JackPortIsOutput);
}

void Jack::installCallbacks()
{
  if (jack_set_process_callback(client, static_process, this))
    VESKO_ERROR("%s", "Error setting process callback");
  if (jack_set_port_connect_callback(client, static_portConnect, this)) {
    VESKO_ERROR("%s", "Error setting port connect callback");
    noteConnectedPorts(true);
  }
  // Always take over as timebase master: the engine owns musical time.
  if (jack_set_timebase_callback(client, 0, static_timebase, this))
    VESKO_ERROR("%s", "Error setting timebase callback");
  if (jack_set_latency_callback(client, static_latency, this))
    VESKO_ERROR("%s", "Error setting latency callback: takes are aligned only by the correction");
  // Servers change the period whenever some program asks, and may change the rate.
  if (jack_set_buffer_size_callback(client, static_bufferSize, this))
    VESKO_ERROR("%s", "Error setting buffer size callback");
  if (jack_set_sample_rate_callback(client, static_sampleRate, this))
    VESKO_ERROR("%s", "Error setting sample rate callback");
}

void Jack::quit()
{
  if (client && !serverShutdown.load())
    jack_client_close(client);
  client = nullptr;
  midiPorts.useClient(nullptr, &buffers);
  closed = true;
  VESKO_NOTE("Quit JACK.");
}

int Jack::getBufferSize() { return client ? (int)jack_get_buffer_size(client) : buffersize; }

void Jack::transportRolling(bool rolling)
{
  if (!client)
    return;
  // Half a second is many periods, and still short enough that a transport nobody can
  // start is noticed.
  transportPatience = samplerate / 2;
  if (rolling)
    jack_transport_start(client);
  else
    jack_transport_stop(client);
}

Looper* Jack::getLooper(unsigned int track) { return parts.looper((int)track); }

TrackOutput* Jack::getTrackOutput(unsigned int track) { return parts.output((int)track); }

JackSendReturn* Jack::getJackSendReturn(unsigned int track) { return parts.sendReturn((int)track); }

void Jack::static_portConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* instance)
{
  ThreadCheck::Scope notify(ThreadCheck::NOTIFY);
  Jack* self = static_cast<Jack*>(instance);
  // Any change at all: the interface notes Vesko's connections again on its next look,
  // and has the latencies computed again.
  self->connectionsChanged.store(true);
  self->latencyStale.store(true);
  jack_client_t* c = self->client;
  if (!c)
    return;
  for (jack_port_id_t id : {a, b}) {
    jack_port_t* port = jack_port_by_id(c, id);
    if (!port || !jack_port_is_mine(c, port))
      continue;
    for (EnginePort& p : self->ports)
      p.connectionChanged(port, connect != 0);
    for (JackSendReturn* sr : self->jackSendReturns)
      if (sr)
        sr->connectionChanged(port, connect != 0);
    if (!connect || !(jack_port_flags(port) & JackPortIsOutput) ||
        strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0)
      continue;
    bool noted = false;
    for (int i = 0; i < CONNECTED_SLOTS && !noted; i++) {
      jack_port_t* empty = nullptr;
      noted = self->connectedMidiOuts[i].load() == port ||
              self->connectedMidiOuts[i].compare_exchange_strong(empty, port);
    }
    if (!noted)
      self->connectedSlotsFull.store(true);
  }
}

void Jack::static_latency(jack_latency_callback_mode_t mode, void* instance)
{
  ThreadCheck::Scope notify(ThreadCheck::NOTIFY);
  Jack* self = static_cast<Jack*>(instance);
  if (!self->client)
    return;
  self->propagateLatency(mode);
  if (mode == JackCaptureLatency) {
    static const int in[] = {Buffers::MASTER_INPUT_L, Buffers::MASTER_INPUT_R};
    self->jackCapture.store(self->connectedLatency(in, 2, mode));
  } else {
    // Loops leave by the master, the click only by the headphones: either may be what the
    // performer plays to. Per-track outputs feed a desk or a recorder, not the performer.
    static const int out[] = {Buffers::MASTER_OUT_L, Buffers::MASTER_OUT_R, Buffers::HEADPHONES_OUT_L,
                              Buffers::HEADPHONES_OUT_R};
    self->jackPlayback.store(self->connectedLatency(out, 4, mode));
  }
}

void Jack::propagateLatency(jack_latency_callback_mode_t mode)
{
  // JACK's own rule, which a client with a latency callback must apply itself: every path
  // through Vesko takes no extra period, so each output carries the range of all inputs
  // (capture), and each input the range of all outputs (playback).
  const bool capture = mode == JackCaptureLatency;
  jack_port_t* from[Buffers::PORT_BUFFERS_END + 4 * NTRACKS];
  jack_port_t* to[Buffers::PORT_BUFFERS_END + 4 * NTRACKS];
  int nFrom = 0, nTo = 0;
  auto add = [&](jack_port_t* p) {
    if (!p)
      return;
    const bool output = jack_port_flags(p) & JackPortIsOutput;
    // Capture flows from inputs to outputs, playback from outputs to inputs.
    if (output != capture)
      from[nFrom++] = p;
    else
      to[nTo++] = p;
  };
  for (const EnginePort& p : ports)
    add(p.port());
  for (JackSendReturn* sr : jackSendReturns)
    if (sr)
      for (int c = 0; c < 2; c++) {
        add(sr->sendPort(c));
        add(sr->returnPort(c));
      }
  jack_latency_range_t range = {0, 0};
  bool any = false;
  for (int i = 0; i < nFrom; i++) {
    jack_latency_range_t r;
    jack_port_get_latency_range(from[i], mode, &r);
    if (!any || r.min < range.min)
      range.min = r.min;
    if (!any || r.max > range.max)
      range.max = r.max;
    any = true;
  }
  for (int i = 0; i < nTo; i++)
    jack_port_set_latency_range(to[i], mode, &range);
}

int Jack::connectedLatency(const int* slots, int count, jack_latency_callback_mode_t mode) const
{
  int most = 0;
  for (int i = 0; i < count; i++) {
    jack_port_t* p = ports[slots[i]].port();
    if (!p || jack_port_connected(p) <= 0)
      continue;
    jack_latency_range_t r;
    jack_port_get_latency_range(p, mode, &r);
    if ((int)r.max > most)
      most = (int)r.max;
  }
  return most;
}

void Jack::refreshLatency()
{
  if (!client || serverShutdown.load() || !latencyStale.exchange(false))
    return;
  jack_recompute_total_latencies(client);
}

void Jack::takeLatencyRT()
{
  const int c = jackCapture.load(std::memory_order_relaxed);
  const int p = jackPlayback.load(std::memory_order_relaxed);
  const bool heard = c != latency.capture || p != latency.playback;
  latency.capture = c;
  latency.playback = p;
  // Also after a rate change: the cap is half a second.
  if (latency.update(samplerate) || heard)
    controllerUpdater->latency(latency.capture, latency.playback, latency.correction, latency.lead);
}

void Jack::noteConnectedPorts(bool always)
{
  for (EnginePort& p : ports)
    always ? p.assumeConnected() : p.noteIfConnected();
  for (JackSendReturn* sr : jackSendReturns)
    if (sr)
      sr->noteIfConnected(always);
}

void Jack::feedbackToConnectedOutputs()
{
  if (connectedSlotsFull.exchange(false))
    midiPorts.outputConnected(nullptr);
  for (int s = 0; s < CONNECTED_SLOTS; s++) {
    jack_port_t* port = connectedMidiOuts[s].load(std::memory_order_relaxed)
                          ? connectedMidiOuts[s].exchange(nullptr)
                          : nullptr;
    if (port)
      midiPorts.outputConnected(port);
  }
}

void Jack::fetchPortBuffers(jack_nframes_t nframes)
{
  float** a = buffers.audio;
  // A period longer than the stand-ins is made silent with the server's own buffers.
  const bool standIns = (int)nframes <= scratchFrames;
  float* silence = standIns ? a[Buffers::UNLINKED_IN] : nullptr;
  float* nowhere = standIns ? a[Buffers::UNLINKED_OUT] : nullptr;
  for (int b = Buffers::MASTER_INPUT_L; b <= Buffers::MASTER_RETURN_R; b++)
    a[b] = ports[b].buffer(nframes, silence);
  // The master output is metered, so it is always the server's.
  a[Buffers::MASTER_OUT_L] = ports[Buffers::MASTER_OUT_L].buffer(nframes, nullptr);
  a[Buffers::MASTER_OUT_R] = ports[Buffers::MASTER_OUT_R].buffer(nframes, nullptr);
  for (int b = Buffers::HEADPHONES_OUT_L; b <= Buffers::SIDECHAIN_SIGNAL_R; b++)
    a[b] = ports[b].buffer(nframes, nowhere);
  if (perTrackOutputs)
    for (int b = Buffers::JACK_TRACK_0_L; b < Buffers::PORT_BUFFERS_END; b++)
      a[b] = ports[b].buffer(nframes, nowhere);
}

int Jack::process(jack_nframes_t nframes)
{
  ON_ENGINE_THREAD();
  // A period or rate change made ready off this thread takes effect here, between periods.
  takeResize();
  takeLatencyRT();
  // The server's figure, not the one read at start-up: it changes at the server's will.
  buffers.nframes = (int)nframes;
  frameOffset = 0;
  buffers.offset = 0;
  fetchPortBuffers(nframes);
  probeIn = buffers.audio[Buffers::MASTER_INPUT_L];
  probeOutL = buffers.audio[Buffers::HEADPHONES_OUT_L];
  probeOutR = buffers.audio[Buffers::HEADPHONES_OUT_R];

  const size_t bytes = sizeof(float) * nframes;
  float** a = buffers.audio;
  memset(a[Buffers::MASTER_OUT_L], 0, bytes);
  memset(a[Buffers::MASTER_OUT_R], 0, bytes);
  memset(a[Buffers::HEADPHONES_OUT_L], 0, bytes);
  memset(a[Buffers::HEADPHONES_OUT_R], 0, bytes);
  // Overwritten while the transport rolls; silent, not last period's audio, when stopped.
  for (int b = Buffers::SEND_L; b <= Buffers::SIDECHAIN_SIGNAL_R; b++)
    memset(a[b], 0, bytes);
  if (perTrackOutputs)
    for (int i = 0; i < 2 * NTRACKS; i++)
      memset(a[Buffers::JACK_TRACK_0_L + i], 0, bytes);

  timeManager->periodStarts((int)nframes);
  linkSync->clockRT(client, (int)nframes, samplerate);
  feedbackToConnectedOutputs();
  midiPorts.clearOutputs((int)nframes);
  clockOut.beginPeriodRT((int)nframes);

  if ((int)nframes > scratchFrames) {
    // A server that runs a longer period before it announces it: the buses cannot hold
    // it, so this period stays silent and nothing moves (time and loops alike), keeping
    // every loop in step with the bars.
    for (int t = 0; t < NTRACKS; t++)
      jackSendReturns[t]->silenceSends(nframes);
    if (!reportedShortScratch)
      dspWarn("Unannounced period of %d frames: silent", (int)nframes);
    reportedShortScratch = true;
    // A press in this period exists only in this period's port buffer.
    midiPorts.readControllers((int)nframes);
    // The round trip is timed in real frames, and these passed too.
    runProbeRT((int)nframes);
    return 0;
  }
  memset(a[Buffers::MIX_L], 0, bytes);
  memset(a[Buffers::MIX_R], 0, bytes);
  for (int b = Buffers::SEND_ACC_L; b <= Buffers::SIGNAL_ACC_R; b++)
    memset(a[b], 0, bytes);

  if (resumeAfterReconnect) {
    // The interface gave up the session save that the server loss cut off: before any
    // record of the interface is read, the engine drops it too, so that it never answers
    // it late nor refuses the next save because of it.
    stateManager->forgetSave();
  }
  handleDspEvents(parts);
  if (!client) // an EventQuit closed the client
    return 0;
  // Save copies go on whether or not the transport rolls.
  stateManager->process(nframes);
  // Dropped layers go back, and the history keeps to its budget, whether or not it rolls.
  layerMemory.processRT();
  // After a full queue toward the interface dropped display records.
  reannouncer->process(nframes);
  // A ring block replaced earlier and no longer read goes back to be freed.
  while (CaptureBlock* back = ring.takeBackRT()) {
    EventCaptureRing e(back);
    handOverToGuiRT(&e);
  }

  if (resumeAfterReconnect) {
    // Back on a server after losing one: the clips play again from a bar line here.
    resumeAfterReconnect = false;
    if (timeManager->rolling())
      timeManager->setTransportState(1);
    reannouncer->announceAll();
  }
  const bool serverRolls = followTransport(nframes);
  // The controllers' MIDI of the whole period is read before musical time acts on it, so
  // a press in the period that opens with a bar line catches that bar, as a click does.
  // It is read whether or not the transport rolls: a pad is never deaf, and a press that
  // starts or stops the transport takes effect here, as the window's button does.
  midiPorts.readControllers((int)nframes);
  // The clock's Start and Stop likewise, and its clocks timed on the server's frames.
  clockIn->processRT((int)nframes, (int64_t)jack_last_frame_time(client));
  // A start, a stop or a tempo of the Link session's peers, and Vesko's own start or stop
  // for them; a start waits for the session's bar line.
  const bool linkHolds = linkSync->followRT();

  // A transport still starting (Vesko's own start not yet carried out, or slow clients
  // getting ready) holds the clock with it, so that bar 1 falls on the transport's first
  // rolling frame.
  if (!timeManager->rolling() || !serverRolls || linkHolds) {
    // Only the event drain and the controllers run while stopped; the track sends stay
    // silent too.
    for (int t = 0; t < NTRACKS; t++)
      jackSendReturns[t]->silenceSends(nframes);
    runProbeRT((int)nframes);
    return 0;
  }
  // Musical time decides how the period is cut.
  timeManager->process(&buffers);
  // Last: its click replaces what the metronome put on the headphones.
  runProbeRT((int)nframes);
  return 0;
}

void Jack::runProbeRT(int nframes)
{
  if (!probe.running() || !probe.processRT(probeIn, probeOutL, probeOutR, nframes))
    return;
  EventLatencyMeasure answer(probe.roundTrip(), latency.capture + latency.playback, probe.result());
  handOverToGuiRT(&answer);
}

bool Jack::followTransport(jack_nframes_t nframes)
{
  jack_position_t pos;
  const jack_transport_state_t state = jack_transport_query(client, &pos);
  const bool serverRolls = state != JackTransportStopped;
  const bool rolling = timeManager->rolling();
  if (transportPatience > 0) {
    if (serverRolls == rolling) {
      transportPatience = 0;
    } else {
      transportPatience -= (int)nframes;
      if (transportPatience <= 0)
        dspPrint("The JACK transport did not %s when Vesko asked; Vesko follows it",
                 rolling ? "start" : "stop");
    }
  }
  if (transportPatience <= 0 && serverRolls != rolling) {
    // Another client started or stopped the transport: the same as Vesko's own button.
    dspPrint("The JACK transport was %s by another client", serverRolls ? "started" : "stopped");
    timeManager->setTransportState(serverRolls ? 1 : 0, true);
  }

  const bool rollsNow = state == JackTransportRolling;
  if (rollsNow && transportWasRolling && timeManager->rolling()) {
    // A frame behind the one due, or off the period grid, was put there by a relocation;
    // whole periods ahead are only periods this client missed. A client late for its
    // periods runs them back to back and may read the frame of the cycle already under
    // way, so the period after reads that same frame again: no move either.
    const bool reread = pos.frame == lastFrame;
    const bool moved = relocationSeen ||
                       (!reread && (pos.frame < expectedFrame || (pos.frame - expectedFrame) % nframes != 0));
    if (moved) {
      dspPrint("The JACK transport was relocated to frame %u: bar 1 starts there",
               (unsigned)pos.frame);
      timeManager->relocated();
    }
  }
  // A move while rolling may pass through Starting, for as long as clients sync to it: the
  // first period rolling again is compared with the frame due before it.
  if (state != JackTransportStarting || !transportWasRolling) {
    relocationSeen = false;
    transportWasRolling = rollsNow;
    expectedFrame = pos.frame + nframes;
    lastFrame = pos.frame;
  }
  return rollsNow;
}

void Jack::processFrames(int nframes)
{
  if (nframes < 0) {
    dspWarn("Jack processFrames got nframes < 0");
    return;
  }

  buffers.offset = frameOffset;
  clockOut.pieceRT(timeManager->frameNow(), nframes, frameOffset, timeManager->gridStart(),
                   timeManager->getBarFpb());

  float** a = buffers.audio;
  const float s = smoothingValue;
  // The input gain is applied here, once: recording clips and the monitored input both
  // take this scaled copy, however many clips record.
  {
    const float* inL = a[Buffers::MASTER_INPUT_L];
    const float* inR = a[Buffers::MASTER_INPUT_R];
    float* gainedL = a[Buffers::INPUT_GAINED_L];
    float* gainedR = a[Buffers::INPUT_GAINED_R];
    if (settled(inputVolLag, master.inputVol, s)) {
      const float g = inputVolLag;
      for (int i = 0; i < nframes; i++) {
        gainedL[i] = inL[i] * g;
        gainedR[i] = inR[i] * g;
      }
    } else {
      for (int i = 0; i < nframes; i++) {
        inputVolLag += (master.inputVol - inputVolLag) * s;
        gainedL[i] = inL[i] * inputVolLag;
        gainedR[i] = inR[i] * inputVolLag;
      }
    }
    // As a take would record it: gain applied, whatever the routing.
    ring.writeRT(timeManager->frameNow(), gainedL, gainedR, nframes);
  }

  // Each track output runs its send/return and looper first; all add into the buses.
  for (int t = 0; t < NTRACKS; t++)
    trackOutputs[t]->process(nframes, &buffers);
  metronome->process(nframes, &buffers);

  if (masterSettled())
    mixMasterSteady(nframes);
  else
    mixMasterRamping(nframes);

  inputMeter->process(nframes, a[Buffers::MASTER_INPUT_L], a[Buffers::MASTER_INPUT_R]);
  masterMeter->process(nframes, a[Buffers::MASTER_OUT_L], a[Buffers::MASTER_OUT_R]);

  if (uiUpdateCounter > uiUpdateConstant) {
    reportLevels();
    uiUpdateCounter = 0;
  }
  uiUpdateCounter += nframes;

  if (frameOffset + nframes >= buffers.nframes) {
    frameOffset = 0;
  } else {
    frameOffset += nframes;
    advancePortBuffers(nframes);
  }
}

bool Jack::masterSettled() const
{
  const float s = smoothingValue;
  return settled(masterVolLag, master.masterVol, s) &&
         settled(returnVolLag, master.returnVol, s) &&
         settled(inputToMixVolLag, master.inputToMixVol, s) &&
         settled(inputToSendVolLag, master.inputToSendVol, s) &&
         settled(inputToXSideVolLag, master.inputToXSideVol, s) &&
         settled(inputToKeyLag, master.inputToKey ? 1.f : 0.f, s) &&
         settled(inputToMixLag, master.inputToMix ? 1.f : 0.f, s) &&
         settled(inputToSendLag, master.inputToSend ? 1.f : 0.f, s);
}

void Jack::mixMasterRamping(int nframes)
{
  float** a = buffers.audio;
  const float s = smoothingValue;
  for (int i = 0; i < nframes; i++) {
    masterVolLag += (master.masterVol - masterVolLag) * s;
    returnVolLag += (master.returnVol - returnVolLag) * s;
    inputToMixVolLag += (master.inputToMixVol - inputToMixVolLag) * s;
    inputToSendVolLag += (master.inputToSendVol - inputToSendVolLag) * s;
    inputToXSideVolLag += (master.inputToXSideVol - inputToXSideVolLag) * s;
    inputToKeyLag += ((master.inputToKey ? 1.f : 0.f) - inputToKeyLag) * s;
    inputToMixLag += ((master.inputToMix ? 1.f : 0.f) - inputToMixLag) * s;
    inputToSendLag += ((master.inputToSend ? 1.f : 0.f) - inputToSendLag) * s;

    const float inL = a[Buffers::INPUT_GAINED_L][i];
    const float inR = a[Buffers::INPUT_GAINED_R][i];

    const float toMix = inputToMixVolLag * inputToMixLag;
    const float mixL = a[Buffers::MIX_L][i] + toMix * (1.f - inputToXSideVolLag) * inL;
    const float mixR = a[Buffers::MIX_R][i] + toMix * (1.f - inputToXSideVolLag) * inR;

    const float toSend = inputToSendVolLag * toMix * inputToSendLag;
    a[Buffers::SEND_ACC_L][i] += toSend * inL;
    a[Buffers::SEND_ACC_R][i] += toSend * inR;
    a[Buffers::KEY_ACC_L][i] += inputToKeyLag * inL;
    a[Buffers::KEY_ACC_R][i] += inputToKeyLag * inR;
    a[Buffers::SIGNAL_ACC_L][i] += inputToXSideVolLag * inL;
    a[Buffers::SIGNAL_ACC_R][i] += inputToXSideVolLag * inR;

    a[Buffers::MASTER_OUT_L][i] = (a[Buffers::MASTER_RETURN_L][i] * returnVolLag + mixL) * masterVolLag;
    a[Buffers::MASTER_OUT_R][i] = (a[Buffers::MASTER_RETURN_R][i] * returnVolLag + mixR) * masterVolLag;

    a[Buffers::SEND_L][i] = a[Buffers::SEND_ACC_L][i];
    a[Buffers::SEND_R][i] = a[Buffers::SEND_ACC_R][i];
    a[Buffers::SIDECHAIN_KEY_L][i] = a[Buffers::KEY_ACC_L][i];
    a[Buffers::SIDECHAIN_KEY_R][i] = a[Buffers::KEY_ACC_R][i];
    a[Buffers::SIDECHAIN_SIGNAL_L][i] = a[Buffers::SIGNAL_ACC_L][i];
    a[Buffers::SIDECHAIN_SIGNAL_R][i] = a[Buffers::SIGNAL_ACC_R][i];
  }
}

// The same sums as mixMasterRamping with its gains held still, one bus at a time; the live
// input costs nothing where it is routed nowhere.
void Jack::mixMasterSteady(int nframes)
{
  float** a = buffers.audio;
  const float* inL = a[Buffers::INPUT_GAINED_L];
  const float* inR = a[Buffers::INPUT_GAINED_R];
  const size_t bytes = sizeof(float) * nframes;

  const float toMix = inputToMixVolLag * inputToMixLag;
  const float inToMix = toMix * (1.f - inputToXSideVolLag);
  const float toSend = inputToSendVolLag * toMix * inputToSendLag;
  const float toKey = inputToKeyLag, toSignal = inputToXSideVolLag;
  struct Feed {
    int left;
    float gain;
  } feeds[] = {{Buffers::SEND_ACC_L, toSend}, {Buffers::KEY_ACC_L, toKey},
               {Buffers::SIGNAL_ACC_L, toSignal}};
  for (const Feed& feed : feeds) {
    if (feed.gain == 0.f)
      continue;
    float* accL = a[feed.left];
    float* accR = a[feed.left + 1];
    const float g = feed.gain;
    for (int i = 0; i < nframes; i++) {
      accL[i] += g * inL[i];
      accR[i] += g * inR[i];
    }
  }

  const float* retL = a[Buffers::MASTER_RETURN_L];
  const float* retR = a[Buffers::MASTER_RETURN_R];
  const float* mixL = a[Buffers::MIX_L];
  const float* mixR = a[Buffers::MIX_R];
  float* outL = a[Buffers::MASTER_OUT_L];
  float* outR = a[Buffers::MASTER_OUT_R];
  const float ret = returnVolLag, master = masterVolLag;
  if (inToMix != 0.f) {
    for (int i = 0; i < nframes; i++) {
      outL[i] = (retL[i] * ret + (mixL[i] + inToMix * inL[i])) * master;
      outR[i] = (retR[i] * ret + (mixR[i] + inToMix * inR[i])) * master;
    }
  } else {
    for (int i = 0; i < nframes; i++) {
      outL[i] = (retL[i] * ret + mixL[i]) * master;
      outR[i] = (retR[i] * ret + mixR[i]) * master;
    }
  }

  memcpy(a[Buffers::SEND_L], a[Buffers::SEND_ACC_L], bytes);
  memcpy(a[Buffers::SEND_R], a[Buffers::SEND_ACC_R], bytes);
  memcpy(a[Buffers::SIDECHAIN_KEY_L], a[Buffers::KEY_ACC_L], bytes);
  memcpy(a[Buffers::SIDECHAIN_KEY_R], a[Buffers::KEY_ACC_R], bytes);
  memcpy(a[Buffers::SIDECHAIN_SIGNAL_L], a[Buffers::SIGNAL_ACC_L], bytes);
  memcpy(a[Buffers::SIDECHAIN_SIGNAL_R], a[Buffers::SIGNAL_ACC_R], bytes);
}

void Jack::reportLevels()
{
  EventTrackSignalLevel out(-1, masterMeter->getLeftDB(), masterMeter->getRightDB());
  writeToGuiRingbuffer(&out);
  EventTrackSignalLevel in(-2, inputMeter->getLeftDB() * inputVolLag,
                           inputMeter->getRightDB() * inputVolLag);
  writeToGuiRingbuffer(&in);
}

void Jack::advancePortBuffers(int n)
{
  const int end = perTrackOutputs ? Buffers::PORT_BUFFERS_END : Buffers::JACK_TRACK_0_L;
  for (int b = 0; b < end; b++)
    buffers.audio[b] += n;
}

void Jack::clearScratch(int n)
{
  const size_t bytes = sizeof(float) * n;
  for (int b = Buffers::MIX_L; b < Buffers::BUFFER_COUNT; b++)
    memset(buffers.audio[b], 0, bytes);
}

// A server killed mid-period may leave the JACK thread inside a callback while its
// shutdown notice already runs on another thread, and libjack promises nothing about a
// callback after it. So the engine fences itself off: each callback counts itself running
// and only then looks at the shutdown flag; the interface reads the flag and only then the
// count (all sequentially consistent). Either the interface sees a callback still running,
// or that callback sees the flag and leaves without touching the engine.
bool Jack::enterCallback()
{
  callbacksRunning.fetch_add(1);
  if (serverShutdown.load()) {
    callbacksRunning.fetch_sub(1);
    return false;
  }
  return true;
}

bool Jack::processStopped() const { return serverShutdown.load() && callbacksRunning.load() == 0; }

int Jack::static_process(jack_nframes_t nframes, void* instance)
{
  ThreadCheck::Scope engine(ThreadCheck::ENGINE);
  Jack* self = static_cast<Jack*>(instance);
  if (self->portRefused || !self->enterCallback())
    return 0;
  int r = self->process(nframes);
  self->leaveCallback();
  return r;
}

void Jack::static_timebase(jack_transport_state_t state, jack_nframes_t, jack_position_t* pos,
                           int newPosition, void* instance)
{
  // Called by the server on the process thread, after the process callback.
  ThreadCheck::Scope engine(ThreadCheck::ENGINE);
  Jack* self = static_cast<Jack*>(instance);
  if (!self->enterCallback())
    return;
  // Told of a relocation while rolling; it shows in the next period's frame.
  if (newPosition && state == JackTransportRolling && self->transportWasRolling)
    self->relocationSeen = true;
  // JACK guarantees the record only during this call: fill it here, from the state the
  // last process callback left, rather than keep the pointer.
  self->timeManager->writePosition(pos);
  self->leaveCallback();
}

void Jack::static_shutdown(jack_status_t, const char* reason, void* instance)
{
  ThreadCheck::Scope notify(ThreadCheck::NOTIFY);
  // Only record it: the interface thread reports it and decides what to do.
  Jack* self = static_cast<Jack*>(instance);
  snprintf(self->shutdownReason, sizeof(self->shutdownReason), "%s", reason ? reason : "");
  self->serverShutdown.store(true);
}

int Jack::static_bufferSize(jack_nframes_t nframes, void* instance)
{
  ThreadCheck::Scope notify(ThreadCheck::NOTIFY);
  if (nframes > 0)
    static_cast<Jack*>(instance)->requestResize((int)nframes, 0);
  return 0;
}

int Jack::static_sampleRate(jack_nframes_t rate, void* instance)
{
  ThreadCheck::Scope notify(ThreadCheck::NOTIFY);
  if (rate > 0)
    static_cast<Jack*>(instance)->requestResize(0, (int)rate);
  return 0;
}

void Jack::requestResize(int frames, int rate)
{
  std::lock_guard<std::mutex> lock(resizeLock);
  if (frames == askedFrames)
    frames = 0;
  if (rate == askedRate)
    rate = 0;
  if (!frames && !rate)
    return;
  // A change not yet taken is taken back and completed, so the process thread sees one
  // record with both. Taking it back first means that whatever the process thread
  // retired before lies in the slots by now, and may be freed.
  Resize* r = pendingResize.exchange(nullptr, std::memory_order_acq_rel);
  for (int i = 0; i < RETIRED_SLOTS; i++)
    freeResize(retiredResize[i].exchange(nullptr, std::memory_order_acq_rel));
  if (!r)
    r = new Resize();
  if (frames) {
    for (int b = 0; b < SCRATCH_BUFFERS; b++) {
      delete[] r->scratch[b];
      r->scratch[b] = new float[frames]();
    }
    r->frames = frames;
    askedFrames = frames;
  }
  if (rate) {
    delete[] r->clicks;
    r->clicks = Metronome::makeClicks(rate);
    r->rate = rate;
    askedRate = rate;
  }
  pendingResize.store(r, std::memory_order_release);
}

void Jack::freeResize(Resize* r)
{
  if (!r)
    return;
  for (int b = 0; b < SCRATCH_BUFFERS; b++)
    delete[] r->scratch[b];
  delete[] r->clicks;
  delete r;
}

void Jack::takeResize()
{
  Resize* r = pendingResize.exchange(nullptr, std::memory_order_acq_rel);
  if (!r)
    return;
  if (r->frames) {
    for (int b = 0; b < SCRATCH_BUFFERS; b++)
      std::swap(buffers.audio[Buffers::MIX_L + b], r->scratch[b]);
    dspPrint("JACK period now %d frames (was %d)", r->frames, scratchFrames);
    std::swap(scratchFrames, r->frames);
    reportedShortScratch = false;
  }
  if (r->rate) {
    applySampleRate(r->rate, r);
    r->rate = 0;
  }
  // Back to the notification side, which frees it at the next change.
  for (int i = 0; i < RETIRED_SLOTS; i++) {
    Resize* empty = nullptr;
    if (retiredResize[i].compare_exchange_strong(empty, r, std::memory_order_acq_rel))
      return;
  }
  // Every slot taken (a change empties them all before it posts): kept, never freed here.
}

void Jack::applySampleRate(int rate, Resize* r)
{
  const int old = samplerate;
  samplerate = rate;
  // Smoothing and level reports take the same time at every rate.
  smoothingValue = smoothingStep(rate);
  buffers.smoothing = smoothingValue;
  uiUpdateConstant = rate / 30;
  inputMeter->setSampleRate(rate);
  masterMeter->setSampleRate(rate);
  for (int t = 0; t < NTRACKS; t++)
    trackOutputs[t]->setSampleRate(rate);
  r->clicks = metronome->swapClicks(r->clicks, rate);
  // The tempo stays: beats get longer or shorter in frames, and every clip follows at
  // the speed that keeps its length in beats.
  timeManager->setSampleRate(rate);
  // The interface writes saves and resamples loaded samples at the new rate.
  EventSamplerate es(rate);
  writeToGuiRingbuffer(&es);
  // Two lines: a record holds 49 characters.
  dspPrint("JACK sample rate now %d Hz (was %d)", rate, old);
  dspPrint("Tempo kept: loops follow, recordings go on");
}

void Jack::rememberConnections()
{
  // Asking the server walks its whole port table for every port of ours: only when
  // something was connected or disconnected since the last look.
  if (!client || serverShutdown.load() || !connectionsChanged.exchange(false))
    return;
  const std::string prefix = std::string(jack_get_client_name(client)) + ":";
  std::vector<Connection> seen;
  const char** own = jack_get_ports(client, (std::string("^") + prefix).c_str(), nullptr, 0);
  for (size_t i = 0; own && own[i]; i++) {
    if (strncmp(own[i], prefix.c_str(), prefix.size()) != 0)
      continue; // the pattern is a regular expression; a name may hold its characters
    jack_port_t* port = jack_port_by_name(client, own[i]);
    const char** others = port ? jack_port_get_all_connections(client, port) : nullptr;
    const bool output = port && (jack_port_flags(port) & JackPortIsOutput);
    for (size_t j = 0; others && others[j]; j++)
      seen.push_back({own[i] + prefix.size(), others[j], output});
    jack_free(others);
  }
  jack_free(own);
  // A server that went away while we asked answers with nothing: keep what we had.
  if (!serverShutdown.load())
    connections.swap(seen);
}

bool Jack::reconnect()
{
  if (closed || !processStopped())
    return false;
  // The client of the server that died goes first: while it stays open, libjack keeps
  // that server's shared memory and would hand a new client a dead server's state. Its
  // callbacks can no longer run (processStopped()).
  if (client) {
    jack_set_error_function([](const char*) {});
    jack_client_close(client);
    client = nullptr;
    midiPorts.useClient(nullptr, &buffers);
  }
  jack_status_t status;
  jack_set_error_function([](const char*) {});
  // Under the same name or not at all: other clients find Vesko's ports by it.
  jack_client_t* c = jack_client_open(name.c_str(),
                                      (jack_options_t)(JackNoStartServer | JackUseExactName), &status);
  if (c && jack_get_sample_rate(c) == 0) {
    jack_client_close(c); // not a server that runs
    c = nullptr;
  }
  jack_set_error_function([](const char* msg) { fprintf(stderr, "JACK: %s\n", msg); });
  if (!c)
    return false;
  client = c;
  connectionsChanged.store(true);
  midiPorts.useClient(client, &buffers);

  const int rate = (int)jack_get_sample_rate(client);
  buffersize = (int)jack_get_buffer_size(client);
  // The new server's period and rate take effect like any change of them, at the first
  // period: a server back at another rate keeps the tempo and the loops follow it.
  requestResize(buffersize, rate);
  buffers.nframes = buffersize;
  frameOffset = 0;

  portRefused = false;
  shutdownReason[0] = 0;
  serverShutdown.store(false);
  jack_on_info_shutdown(client, static_shutdown, this);
  registerMasterPorts();
  registerClockPorts();
  for (int t = 0; t < NTRACKS; t++) {
    if (!jackSendReturns[t]->registerPorts(client))
      portRefused = true;
    registerTrackOutputs(t);
  }
  if (!midiPorts.registerAgain())
    portRefused = true;
  installCallbacks();
  transportWasRolling = false;
  transportPatience = 0;
  resumeAfterReconnect = true;
  if (portRefused)
    VESKO_ERROR("The JACK server refused some of Vesko's ports: audio stays off.");
  jack_activate(client);
  noteConnectedPorts();
  latencyStale.store(true);
  refreshLatency();

  const std::string prefix = name + ":";
  int restored = 0;
  for (const Connection& k : connections) {
    const std::string own = prefix + k.own;
    const int r = k.output ? jack_connect(client, own.c_str(), k.other.c_str())
                           : jack_connect(client, k.other.c_str(), own.c_str());
    restored += r == 0 || r == EEXIST;
  }
  VESKO_NOTE("Reconnected to the JACK server as \"%s\": %d of %d connections restored (the "
             "others lead to ports that are not there now).",
             name.c_str(), restored, (int)connections.size());
  return true;
}
