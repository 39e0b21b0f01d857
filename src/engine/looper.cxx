#include "looper.hxx"

#include "audiobuffer.hxx"
#include "buffers.hxx"
#include "controllerupdater.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "looperclip.hxx"
#include "statemanager.hxx"
#include "timemanager.hxx"

Looper::Looper(int t, TimeManager* timeManager, StateManager* stateManager,
               ControllerUpdater* updater, int samplerate, LayerMemory* memory)
    : track(t), controllerUpdater(updater)
{
  progressInterval = (int)(samplerate / 30.f);
  progressCounter = progressInterval;
  for (int s = 0; s < NSCENES; s++) {
    clips[s] = new LooperClip(track, s, stateManager, updater, samplerate, memory);
    if (stateManager)
      stateManager->registerStately(clips[s]);
    clips[s]->setWakeBit(&wake, 1u << s);
    clips[s]->setTakeSource(&source);
  }
  setFpb(timeManager->getFpb());
}

LooperClip* Looper::getClip(int scene)
{
  return (scene >= 0 && scene < NSCENES) ? clips[scene] : nullptr;
}

void Looper::receiveRecordBuffer(int scene, AudioBuffer* ab)
{
  if (LooperClip* clip = getClip(scene)) {
    clip->receiveRecordBuffer(ab);
  } else if (ab) {
    EventDeallocateBuffer back(ab);
    handOverToGuiRT(&back);
  }
}

void Looper::setFpb(double f)
{
  fpb = f;
  for (int s = 0; s < NSCENES; s++)
    clips[s]->setFpb(f);
}

void Looper::transportRestart()
{
  for (int s = 0; s < NSCENES; s++) {
    clips[s]->endTakeByTransport();
    clips[s]->restartAtBar();
  }
}

void Looper::transportStop()
{
  for (int s = 0; s < NSCENES; s++)
    clips[s]->endTakeByTransport();
}

void Looper::process(unsigned int nframes, Buffers* buffers)
{
  float** a = buffers->audio;
  bool played = false;
  // Only the clips that play, record, wait for a bar line or have buffers to move or hand
  // back: an idle clip is not even read.
  for (uint32_t pending = wake; pending; pending &= pending - 1) {
    const int s = __builtin_ctz(pending);
    LooperClip* clip = clips[s];
    // Recording clips, and clips about to record, ask for room in time.
    if (clip->wantsLargerBuffer()) {
      EventLooperClipRequestBuffer request(track, s, (uint64_t)clip->largerBufferSize(), nullptr);
      if (tryHandToGuiRT(&request)) // else asked again next period
        clip->setBufferRequested(true);
    }
    // A clip about to overdub asks for the copy it will write into (again next period when
    // the queue is full).
    clip->askForLayerCopy();
    // A take read from the ring, and the last frames of one that has ended, before the
    // loop plays them.
    if (clip->fillsFromRing())
      clip->fillRT((int)nframes);
    if (clip->isRecording()) {
      // The engine has scaled the input by the master input gain, once for everyone.
      if (!clip->fillsFromRing())
        clip->record(nframes, a[Buffers::INPUT_GAINED_L], a[Buffers::INPUT_GAINED_R]);
    } else if (clip->isPlaying()) {
      const long double speed = clip->playSpeed();
      float* outL = a[Buffers::looperOutL(track)];
      float* outR = a[Buffers::looperOutR(track)];
      if (clip->isOverdubbing()) // the same input a take records, at the speed it plays
        clip->overdub(speed, a[Buffers::INPUT_GAINED_L], a[Buffers::INPUT_GAINED_R], outL, outR, nframes);
      else
        clip->play(speed, outL, outR, nframes);
      played = true;
      if (progressCounter > progressInterval) {
        controllerUpdater->progress(track, s, clip->getProgress());
        progressCounter = 0;
      }
      progressCounter += nframes;
    }
    // The input still owed to an overdub's last pass, whether the loop plays on or stopped.
    if (clip->overdubTailOpen())
      clip->overdubTailRT(a[Buffers::INPUT_GAINED_L], a[Buffers::INPUT_GAINED_R], nframes);
    // A buffer that has just grown takes over what was recorded before, a slice a time.
    clip->continueBufferMove(nframes);
    if (!clip->needsLooper())
      wake &= ~(1u << s);
  }
  // Nothing played: the output stays the zeros it was given.
  buffers->quietLooper[track] = !played;
}
