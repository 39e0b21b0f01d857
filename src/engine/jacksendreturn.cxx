#include "jacksendreturn.hxx"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "buffers.hxx"
#include "eventqueue.hxx"
#include "smoothing.hxx"

JackSendReturn::JackSendReturn(int t, AudioProcessor* prev, jack_client_t* client)
    : track(t), previous(prev)
{
  registerPorts(client);
}

bool JackSendReturn::registerPorts(jack_client_t* client)
{
  char name[32];
  auto reg = [&](const char* format, unsigned long flags) {
    snprintf(name, sizeof(name), format, track + 1);
    return jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
  };
  sendL.attach(reg("Send_track_%d_l", JackPortIsOutput));
  sendR.attach(reg("Send_track_%d_r", JackPortIsOutput));
  returnL.attach(reg("Return_track_%d_l", JackPortIsInput));
  returnR.attach(reg("Return_track_%d_r", JackPortIsInput));
  return portsRegistered();
}

void JackSendReturn::connectionChanged(jack_port_t* port, bool made)
{
  for (EnginePort* p : {&sendL, &sendR, &returnL, &returnR})
    p->connectionChanged(port, made);
}

void JackSendReturn::noteIfConnected(bool always)
{
  for (EnginePort* p : {&sendL, &sendR, &returnL, &returnR})
    always ? p->assumeConnected() : p->noteIfConnected();
}

void JackSendReturn::setActive(bool a) { active = a; }

void JackSendReturn::setSendVolume(float v)
{
  if (!std::isfinite(v)) {
    dspWarn("JackSendReturn: send is not a number");
    return;
  }
  sendVol = v;
}

void JackSendReturn::process(unsigned int nframes, Buffers* buffers)
{
  const unsigned period = (unsigned)buffers->nframes;
  // Where this piece starts in the period. Not a running count modulo the period: that
  // goes wrong the moment the server changes the period.
  const unsigned offset = (unsigned)buffers->offset;

  // The looper adds what it plays into zeros; they are still there when it played nothing
  // since they were written.
  float* loopL = buffers->audio[Buffers::looperOutL(track)];
  float* loopR = buffers->audio[Buffers::looperOutR(track)];
  clear(loopL, nframes, loopZerosL);
  clear(loopR, nframes, loopZerosR);

  bool quiet = true;
  if (previous) {
    buffers->quietLooper[track] = false;
    previous->process(nframes, buffers);
    quiet = buffers->quietLooper[track];
  }
  if (!quiet) {
    loopZerosL.frames = 0;
    loopZerosR.frames = 0;
  }
  buffers->quietSignal[track] = false;

  float* toSendL = sendL.buffer(period, buffers->audio[Buffers::UNLINKED_OUT]) + offset;
  float* toSendR = sendR.buffer(period, buffers->audio[Buffers::UNLINKED_OUT]) + offset;
  float* sigL = buffers->audio[Buffers::trackSignalL(track)];
  float* sigR = buffers->audio[Buffers::trackSignalR(track)];

  const float s = buffers->smoothing;
  const float activeTarget = active ? 1.f : 0.f;
  // The return's buffers only when it is heard: each port's lies in its own page of the
  // server's memory.
  auto returned = [&](const EnginePort& port) {
    return (const float*)port.buffer(period, buffers->audio[Buffers::UNLINKED_IN]) + offset;
  };
  if (!settled(sendVolLag, sendVol, s) || !settled(activeLag, activeTarget, s)) {
    // A gain on its way: sample by sample.
    const float* retL = returned(returnL);
    const float* retR = returned(returnR);
    for (unsigned i = 0; i < nframes; i++) {
      sendVolLag += (sendVol - sendVolLag) * s;
      toSendL[i] = sendVolLag * loopL[i];
      toSendR[i] = sendVolLag * loopR[i];
      activeLag += (activeTarget - activeLag) * s;
      sigL[i] = (1.f - activeLag) * loopL[i] + activeLag * retL[i];
      sigR[i] = (1.f - activeLag) * loopR[i] + activeLag * retR[i];
    }
    return;
  }

  // Both gains hold still: the same sums with constants, or none where they give the
  // looper's samples, the return's or zeros.
  const size_t bytes = sizeof(float) * nframes;
  if (quiet) {
    memset(toSendL, 0, bytes);
    memset(toSendR, 0, bytes);
  } else {
    const float g = sendVolLag;
    for (unsigned i = 0; i < nframes; i++) {
      toSendL[i] = g * loopL[i];
      toSendR[i] = g * loopR[i];
    }
  }
  const float wet = activeLag, dry = 1.f - activeLag;
  if (wet == 0.f) {
    if (quiet) {
      // Said rather than written: the track output reads no signal that is silent.
      buffers->quietSignal[track] = true;
    } else {
      memcpy(sigL, loopL, bytes);
      memcpy(sigR, loopR, bytes);
    }
  } else if (wet == 1.f) {
    memcpy(sigL, returned(returnL), bytes);
    memcpy(sigR, returned(returnR), bytes);
  } else {
    const float* retL = returned(returnL);
    const float* retR = returned(returnR);
    for (unsigned i = 0; i < nframes; i++) {
      sigL[i] = dry * loopL[i] + wet * retL[i];
      sigR[i] = dry * loopR[i] + wet * retR[i];
    }
  }
}

void JackSendReturn::silenceSends(unsigned int nframes)
{
  memset(sendL.buffer(nframes, nullptr), 0, sizeof(float) * nframes);
  memset(sendR.buffer(nframes, nullptr), 0, sizeof(float) * nframes);
}

// Only for the engine's own scratch buffers: a port's buffer may hold anything the server
// put there, so the send ports are cleared every period.
void JackSendReturn::clear(float* buffer, unsigned n, Zeros& known)
{
  if (buffer == known.base && n <= known.frames)
    return;
  memset(buffer, 0, sizeof(float) * n);
  known.base = buffer;
  known.frames = n;
}
