#include "looperclip.hxx"

#include <cmath>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "controllerupdater.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "gridstate.hxx"
#include "layermemory.hxx"
#include "statemanager.hxx"
#include "capturering.hxx"
#include "latency.hxx"
#include "timemanager.hxx"

namespace
{
inline int64_t minFrames(int64_t a, int64_t b) { return a < b ? a : b; }

// Copies for saves and buffer moves write memory the JACK thread does not read again soon:
// stores that bypass the cache leave it to the audio, and keep the worst periods short.
void copyFrames(float* dst, const float* src, int64_t n)
{
#ifdef __SSE2__
  int64_t i = 0;
  for (; i < n && ((uintptr_t)(dst + i) & 15) != 0; i++)
    dst[i] = src[i];
  for (; i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(src + i), b = _mm_loadu_ps(src + i + 4);
    const __m128 c = _mm_loadu_ps(src + i + 8), d = _mm_loadu_ps(src + i + 12);
    _mm_stream_ps(dst + i, a);
    _mm_stream_ps(dst + i + 4, b);
    _mm_stream_ps(dst + i + 8, c);
    _mm_stream_ps(dst + i + 12, d);
  }
  for (; i < n; i++)
    dst[i] = src[i];
  _mm_sfence();
#else
  memcpy(dst, src, sizeof(float) * (size_t)n);
#endif
}
} // namespace

LooperClip::LooperClip(int t, int s, StateManager* manager, ControllerUpdater* updater,
                       int samplerate, LayerMemory* mem)
    : Stately(manager), controllerUpdater(updater), track(t), scene(s), memory(mem)
{
  if (memory)
    memory->registerClip(this);
  reserveFrames = (int64_t)RESERVE_SECONDS * samplerate;
  // At a low rate a second is fewer frames: a fixed step would be seconds of silence
  // made and zeroed for every take. Rates of 44.1 kHz and above keep the fixed step.
  if (samplerate > 0 && samplerate < GROWTH_FRAMES)
    growthFrames = samplerate;
  audio.buf = new AudioBuffer();
  audio.buf->resizeChannels(4410);
  clear();
}

LooperClip::~LooperClip()
{
  // A buffer lent to be copied that no other role holds any more, and the copy kept.
  if (AudioBuffer* l = lentForCopy) {
    lentForCopy = nullptr;
    if (!holdsElsewhere(l))
      delete l;
  }
  delete spare;
  spare = nullptr;
  // The history's buffers that no other role holds, each once.
  for (int i = 0; i < layers.undoCount() + layers.redoCount(); i++) {
    AudioBuffer* b = layers.entry(i).buf;
    if (!b || audio.holds(b) || (saveState != SAVE_IDLE && saveFrom.holds(b)) || b == saveTo)
      continue;
    bool seen = false;
    for (int j = 0; j < i && !seen; j++)
      seen = layers.entry(j).buf == b;
    if (!seen)
      delete b;
  }
  delete nextTake;
  if (saveState != SAVE_IDLE) {
    if (!audio.holds(saveFrom.buf))
      delete saveFrom.buf;
    if (!audio.holds(saveFrom.old))
      delete saveFrom.old;
  }
  delete saveTo;
  for (int i = 0; i < pendingFreeCount; i++)
    delete pendingFrees[i];
  delete audio.old;
  delete audio.buf;
}

void LooperClip::stopAll()
{
  _isPlaying = false;
  _isRecording = false;
  _playQueued = false;
  _stopQueued = false;
  _recordQueued = false;
  _overdubQueued = false;
  _isOverdubbing = false;
  _overdubEndQueued = false;
  spareWanted = false;
  odTail = 0;
}

void LooperClip::clear()
{
  // First: a layer may share the clip's buffer, which stays.
  const bool hadLayers = layers.any();
  dropLayers();
  if (hadLayers)
    announceLayers(false);
  _hasAudio = false;
  stopAll();
  filling = false;
  capturing = false;
  newSerial();
  audio.buf->clear();
  _bufferRequested = false;
  _playhead = 0;
  _recordHead = 0;
  _barCount = 0;
  // What is still being moved belongs to the content just dropped.
  stopBufferMove();
}

void LooperClip::reset()
{
  if (_hasAudio) {
    dspDebug("LC::reset() track %i, scene %i", track, scene);
    updater()->progress(track, scene, 0);
  }
  clear();
}

void LooperClip::save()
{
  if (!_hasAudio || _isRecording || _recordQueued) {
    Stately::success();
    return;
  }
  if (lastFramesToCome()) {
    // Its last frames are still to come (half a second at most): it saves once they came.
    saveAfterTail = true;
    return;
  }
  if (saveState != SAVE_IDLE) {
    // The state manager never starts a second save before the first is answered; a save
    // of this clip alone may be under way.
    dspWarn("LC:: %i, %i: save while saving", track, scene);
    Stately::error("");
    return;
  }
  savingAlone = false;
  answerId = stateManager()->saveId();
  // Frames still on their way between buffers cannot be lent as one buffer: copied.
  if (audio.old) {
    startSave();
    return;
  }
  dspDebug("LC::save() track %i, scene %i", track, scene);
  snapshotForSave();
  lentOverwritten = false;
  saveState = SAVE_LENDING;
  lend();
}

void LooperClip::lend()
{
  EventStateSaveBuffer lent(track, scene, saveFrom.buf, true, saveLength, saveBeats, nullptr, answerId);
  if (tryHandToGuiRT(&lent))
    saveState = SAVE_LENT;
}

void LooperClip::lentBufferBack(AudioBuffer* ab)
{
  if (saveState != SAVE_LENT || !ab || ab != saveFrom.buf) {
    // Not ours to free: whoever lent it will have it back.
    dspWarn("LC:: %i, %i: a buffer came back that was not lent", track, scene);
    return;
  }
  endSave();
  if (lentForgotten) {
    lentForgotten = false; // its save was given up: nobody waits for this answer
    return;
  }
  if (lentOverwritten)
    dspWarn("LC:: %i, %i: recorded over while it was being saved", track, scene);
  saveAnswered(!lentOverwritten, nullptr);
}

void LooperClip::saveAlone(std::string* savePath, uint32_t id)
{
  if (!_hasAudio || _isRecording || _recordQueued || lastFramesToCome() || saveState != SAVE_IDLE) {
    if (saveState != SAVE_IDLE)
      dspWarn("Clip %d, %d is being saved already: not saved again", track, scene);
    else
      dspWarn("Clip %d, %d busy recording: not saved", track, scene);
    EventStateSaveBuffer none(track, scene, nullptr, false, -1, 0, savePath, id);
    answerToGuiRT(&none);
    return;
  }
  savingAlone = true;
  aloneSavePath = savePath;
  answerId = id;
  stateManager()->aloneSaveStarted();
  startSave();
}

void LooperClip::snapshotForSave()
{
  if (const Layer* below = layerBelowOverdub()) {
    // An overdub changes its buffer every period: the save takes the whole layer below it.
    saveFrom = Frames();
    saveFrom.buf = below->buf;
    saveLength = minFrames(below->frames, below->buf->getSize());
    saveCopied = 0;
    saveID = audio.buf->getID();
    saveBeats = audio.buf->getBeats();
    memcpy(saveName, audio.buf->getName(), sizeof(saveName));
    return;
  }
  // What the clip holds now is what this save writes, whatever happens to it meanwhile.
  saveFrom = audio;
  const int64_t length = audio.buf->getLengthFrames();
  saveLength = length < 0 ? 0 : minFrames(length, audio.buf->getSize());
  saveCopied = 0;
  saveID = audio.buf->getID();
  saveBeats = audio.buf->getBeats();
  memcpy(saveName, audio.buf->getName(), sizeof(saveName));
}

void LooperClip::startSave()
{
  dspDebug("LC::save() track %i, scene %i", track, scene);
  snapshotForSave();
  saveState = SAVE_ASKING;
  askForSaveBuffer();
}

void LooperClip::saveAnswered(bool ok, AudioBuffer* ab)
{
  if (!savingAlone) {
    if (ok)
      Stately::success();
    else
      Stately::error("");
    return;
  }
  savingAlone = false;
  stateManager()->aloneSaveEnded();
  EventStateSaveBuffer answer(track, scene, ok ? ab : nullptr, false, -1, 0, aloneSavePath, answerId);
  aloneSavePath = nullptr;
  answerToGuiRT(&answer);
}

void LooperClip::askForSaveBuffer()
{
  EventRequestSaveBuffer request(track, scene, (uint64_t)saveLength, nullptr);
  if (tryHandToGuiRT(&request))
    saveState = SAVE_WAITING;
}

void LooperClip::receiveSaveBuffer(AudioBuffer* sb)
{
  if (staleSaveBuffers > 0) {
    // Asked for by a save that has failed since; it goes back unused.
    staleSaveBuffers--;
    sendToInterfaceForFreeing(sb);
    return;
  }
  if (saveState != SAVE_WAITING) {
    dspWarn("LC:: %i, %i: save buffer not asked for", track, scene);
    sendToInterfaceForFreeing(sb);
    return;
  }
  if (!sb || sb->getSize() < saveLength) {
    if (sb)
      dspWarn("LC:: %i, %i: can't save, buf too small", track, scene);
    else
      dspWarn("LC:: %i, %i: can't save, no memory", track, scene);
    sendToInterfaceForFreeing(sb);
    endSave();
    saveAnswered(false, nullptr);
    return;
  }
  saveTo = sb;
  saveState = SAVE_COPYING;
  copySave(0); // finishes an empty copy at once
}

int64_t LooperClip::continueSave(int64_t budget)
{
  flushPendingFrees();
  if (saveAfterTail && !lastFramesToCome()) {
    saveAfterTail = false;
    save();
  }
  if (saveState == SAVE_ASKING)
    askForSaveBuffer();
  else if (saveState == SAVE_LENDING)
    lend();
  if (saveState != SAVE_COPYING || budget <= 0)
    return 0;
  const int64_t before = saveCopied;
  copySave(saveCopied + budget);
  return (saveState == SAVE_IDLE ? saveLength : saveCopied) - before;
}

void LooperClip::copySave(int64_t upTo)
{
  upTo = minFrames(upTo, saveLength);
  if (upTo > saveCopied) {
    saveFrom.copyOut(saveCopied, upTo - saveCopied, saveTo->getLeft().data() + saveCopied,
                     saveTo->getRight().data() + saveCopied);
    saveCopied = upTo;
  }
  if (saveCopied == saveLength)
    finishSave();
}

void LooperClip::finishSave()
{
  AudioBuffer* sb = saveTo;
  sb->setID(saveID);
  sb->setBeats(saveBeats);
  sb->setLengthFrames(saveLength);
  sb->setName(saveName);
  if (savingAlone) {
    // Through the room kept for it: this answer reaches the interface whatever the queue.
    saveTo = nullptr;
    endSave();
    saveAnswered(true, sb);
    return;
  }
  EventStateSaveBuffer done(track, scene, sb, false, -1, 0, nullptr, answerId);
  if (!tryHandToGuiRT(&done))
    return; // copied, and handed over as soon as the queue has room
  saveTo = nullptr;
  endSave();
  saveAnswered(true, sb);
}

void LooperClip::failSave()
{
  dspWarn("LC:: %i, %i: re-recorded before saved", track, scene);
  dropSave();
  saveAnswered(false, nullptr);
}

void LooperClip::dropSave()
{
  if (saveState == SAVE_WAITING)
    staleSaveBuffers++;
  else if (saveState != SAVE_LENDING)
    sendToInterfaceForFreeing(saveTo);
  saveTo = nullptr;
  endSave();
}

void LooperClip::forgetSave()
{
  saveAfterTail = false;
  // A clip saved alone answers its own request, whatever became of the session's save.
  if (saveState == SAVE_IDLE || savingAlone)
    return;
  if (saveState == SAVE_LENT) {
    // The interface has the buffer and hands it back (that is on its way already): the
    // clip may let it go only then.
    lentForgotten = true;
    return;
  }
  dropSave();
}

void LooperClip::endSave()
{
  saveState = SAVE_IDLE;
  Frames from = saveFrom;
  saveFrom = Frames();
  release(from.buf);
  release(from.old);
}

void LooperClip::Frames::copyOut(int64_t from, int64_t count, float* dl, float* dr) const
{
  const int64_t stop = from + count;
  int64_t i = from;
  while (i < stop) {
    const AudioBuffer* b = buf;
    int64_t segmentEnd = stop;
    if (old && i < moved)
      segmentEnd = minFrames(stop, moved);
    else if (old && i < end) {
      b = old;
      segmentEnd = minFrames(stop, end);
    }
    copyFrames(dl + (i - from), b->getLeft().data() + i, segmentEnd - i);
    copyFrames(dr + (i - from), b->getRight().data() + i, segmentEnd - i);
    i = segmentEnd;
  }
}

bool LooperClip::holdsElsewhere(const AudioBuffer* b) const
{
  return audio.holds(b) || (saveState != SAVE_IDLE && saveFrom.holds(b)) || b == saveTo ||
         b == nextTake || b == spare || b == lentForCopy || layers.holds(b);
}

void LooperClip::release(AudioBuffer* b)
{
  if (!b || holdsElsewhere(b))
    return;
  sendToInterfaceForFreeing(b);
}

void LooperClip::letGoOfLayer(AudioBuffer* b)
{
  if (!b || holdsElsewhere(b))
    return;
  // Many may leave at once: the budget's queue hands them back a few per period.
  if (memory)
    memory->freeRT(b);
  else
    sendToInterfaceForFreeing(b);
}

void LooperClip::sendToInterfaceForFreeing(AudioBuffer* b)
{
  if (!b)
    return;
  flushPendingFrees();
  EventDeallocateBuffer back(b);
  if (pendingFreeCount == 0 && tryHandToGuiRT(&back))
    return;
  if (pendingFreeCount < PENDING_FREES) {
    pendingFrees[pendingFreeCount++] = b;
    wake();
    return;
  }
  handOverToGuiRT(&back); // the engine's shared list, when the clip's own is full
}

void LooperClip::flushPendingFrees()
{
  int sent = 0;
  while (sent < pendingFreeCount) {
    EventDeallocateBuffer back(pendingFrees[sent]);
    if (!tryHandToGuiRT(&back))
      break;
    sent++;
  }
  for (int i = sent; i < pendingFreeCount; i++)
    pendingFrees[i - sent] = pendingFrees[i];
  pendingFreeCount -= sent;
}

void LooperClip::loadBuffer(AudioBuffer* ab)
{
  if (!ab || audio.holds(ab) || saveFrom.holds(ab) || ab == saveTo) {
    dspWarn("LC:: %i, %i: load refused", track, scene);
    return;
  }
  filling = false;
  capturing = false;
  // A loaded clip starts with no history.
  if (layers.any() || nextTake) {
    dropLayers();
    announceLayers(false);
  }
  _hasAudio = true;
  stopAll();
  newSerial();

  Frames previous = audio;
  audio = Frames();
  audio.buf = ab;
  release(previous.buf);
  release(previous.old);

  _playhead = 0;
  _barCount = 0;
  updater()->progress(track, scene, 0);
  _recordHead = ab->getSize();
}

int64_t LooperClip::growthStep() const
{
  const int64_t size = audio.buf->getSize();
  return size / GROWTH_FRACTION > growthFrames ? size / GROWTH_FRACTION : growthFrames;
}

bool LooperClip::wantsRoom() const
{
  if (_bufferRequested || audio.old)
    return false;
  // A take that keeps the loop below it records into a buffer of its own; once that is
  // here, the take has its room.
  if (wantsOwnTakeBuffer())
    return !nextTake;
  // A take queued on a clip whose buffer is lent for saving needs a buffer of its own.
  if (_recordQueued && bufferLent())
    return true;
  // A queued take starts at frame 0 of the buffer: ask before it starts, so that its first
  // frames do not depend on how fast the interface answers.
  int64_t room;
  if (_recordQueued)
    room = audio.buf->getSize();
  else if (_isRecording)
    room = (int64_t)recordSpaceLeft();
  else
    return false;
  // Ten seconds stay ahead while the answer is on its way, not only until it is asked for.
  return room < reserveFrames + growthStep();
}

int64_t LooperClip::largerBufferSize() const
{
  if (capturing)
    return captureLength; // a capture's length is known: not a frame more
  if (wantsOwnTakeBuffer())
    return reserveFrames + growthFrames;
  return audio.buf->getSize() + growthStep();
}

void LooperClip::receiveRecordBuffer(AudioBuffer* ab)
{
  if (!ab)
    return;
  if (_bufferRequested && wantsOwnTakeBuffer()) {
    _bufferRequested = false;
    if (nextTake || ab->getSize() <= 0)
      sendToInterfaceForFreeing(ab);
    else {
      nextTake = ab; // kept aside until the take's bar line
      takeHadBuffer = true;
    }
    return;
  }
  if (!_bufferRequested || audio.old || ab->getSize() <= audio.buf->getSize()) {
    // An answer to a request that no longer stands: the looper asks again if need be.
    _bufferRequested = false;
    sendToInterfaceForFreeing(ab);
    return;
  }
  AudioBuffer* previous = audio.buf;
  ab->setID(previous->getID());
  ab->setBeats(previous->getBeats());
  ab->setLengthFrames(previous->getLengthFrames());
  ab->setName(previous->getName());
  // New frames go into the new buffer from now on; those before are moved over a slice
  // per period, and read from the old buffer until then.
  audio.buf = ab;
  audio.old = previous;
  takeHadBuffer = true;
  wake();
  audio.moved = 0;
  audio.end = minFrames(_recordHead, previous->getSize());
  _bufferRequested = false;
  if (audio.end <= 0)
    stopBufferMove();
}

void LooperClip::moveSlice(int nframes)
{
  if (pendingFreeCount > 0)
    flushPendingFrees();
  if (!audio.old || nframes <= 0)
    return;
  const int64_t rate = pendingSteps != 0 ? HURRIED_MOVE_FRAMES_PER_FRAME : MOVE_FRAMES_PER_FRAME;
  const int64_t n = minFrames(rate * nframes, audio.end - audio.moved);
  copyFrames(audio.buf->getLeft().data() + audio.moved, audio.old->getLeft().data() + audio.moved, n);
  copyFrames(audio.buf->getRight().data() + audio.moved, audio.old->getRight().data() + audio.moved, n);
  audio.moved += n;
  if (audio.moved >= audio.end) {
    stopBufferMove();
    if (!lastFramesToCome())
      applyPendingSteps();
  }
}

void LooperClip::stopBufferMove()
{
  AudioBuffer* old = audio.old;
  audio.old = nullptr;
  audio.moved = 0;
  audio.end = 0;
  release(old);
}

AudioBuffer* LooperClip::rescue()
{
  if (!_hasAudio)
    return nullptr;
  AudioBuffer* b = audio.buf;
  if (audio.old) {
    // Frames still waiting in the old buffer: the move would have brought them over.
    const int64_t count = audio.end - audio.moved;
    if (count > 0) {
      memcpy(b->getLeft().data() + audio.moved, audio.old->getLeft().data() + audio.moved,
             sizeof(float) * (size_t)count);
      memcpy(b->getRight().data() + audio.moved, audio.old->getRight().data() + audio.moved,
             sizeof(float) * (size_t)count);
    }
    audio.moved = audio.end;
  }
  if (_isRecording) {
    const int64_t frames = minFrames(_recordHead, b->getSize());
    b->setLengthFrames(frames);
    int beats = fpb > 0 ? (int)(frames / fpb + 0.5) : b->getBeats();
    b->setBeats(beats > 0 ? beats : 1);
    _isRecording = false;
  }
  return b->getLengthFrames() > 0 ? b : nullptr;
}

void LooperClip::record(int n, const float* inL, const float* inR)
{
  const int64_t size = audio.buf->getSize();
  const int64_t room = size > _recordHead ? size - _recordHead : 0;
  const int64_t count = n < 0 ? 0 : minFrames(n, room);
  if (count > 0) {
    // A save still reading these frames takes them before they are overwritten.
    if (saveState != SAVE_IDLE && saveFrom.buf == audio.buf && _recordHead < saveLength) {
      if (saveState == SAVE_COPYING)
        copySave(_recordHead + count);
      else if (saveState == SAVE_LENT)
        lentOverwritten = true; // no buffer of its own came in time: the save fails
      else
        failSave();
    }
    const size_t bytes = sizeof(float) * (size_t)count;
    memcpy(audio.buf->getLeft().data() + _recordHead, inL, bytes);
    memcpy(audio.buf->getRight().data() + _recordHead, inR, bytes);
    _recordHead += count;
  }
  _hasAudio = true;
  if (count < n) {
    dspPrint("LooperClip t %i, s %i, Error: out of mem!", track, scene);
    if (_isRecording)
      cutTake();
  }
}

void LooperClip::cutTake()
{
  // A take with a hole in it would no longer fill its bars: it ends where it was whole,
  // and plays from the next bar line as if closed there.
  endTakeAtLastBar(EventLooperTakeCut::NO_ROOM);
  if (_hasAudio && !_stopQueued) {
    _playQueued = true;
    wake();
  }
  updater()->setSceneState(track, scene, getState(), getBeats());
}

void LooperClip::endTakeAtLastBar(int reason)
{
  AudioBuffer* b = audio.buf;
  // A take read from the ring counts its bars by the frames the clock ran since its bar
  // line when the transport ends it: the frames it still lacks came too late to be read.
  const int64_t reached =
    filling && reason == EventLooperTakeCut::TRANSPORT ? source->time->frameNow() - takeBar : _recordHead;
  // A bar recorded to its last frame whose bar line has not been passed yet (the transport
  // stopped just before it) is whole all the same. Bar lines fall on whole frames, so a
  // bar may be a frame longer than this: within what plays sample for sample.
  if (fpb > 0 && reached - b->getLengthFrames() >= (int64_t)(4 * fpb))
    countTakeBar(reached);
  _isRecording = false;
  const int bars = b->getBeats() / 4;
  if (bars <= 0)
    filling = false;
  if (bars <= 0 && layers.undoCount() > 0) {
    // Nothing whole to keep: the clip goes back to what it was before the take, which a
    // clear would throw away with the rest of the history.
    abandonTake();
    announceLayers(true);
  } else if (bars <= 0) {
    clear();
  } else {
    dropFill(b->getLengthFrames());
    _recordHead = b->getLengthFrames();
    _playhead = 0;
    _barCount = 0;
  }
  // Whatever was asked for this take: the next take asks for itself, whether or not the
  // answer ever comes.
  if (reason == EventLooperTakeCut::NO_ROOM)
    _bufferRequested = false;
  // The performer is told why the loop is shorter than played, even when display records
  // are being dropped: this is said once and never announced again.
  EventLooperTakeCut cut(track, scene, bars, reason);
  handOverToGuiRT(&cut);
}

void LooperClip::countTakeBar(int64_t frames)
{
  AudioBuffer* b = audio.buf;
  b->setBeats(b->getBeats() + 4);
  b->setLengthFrames(frames);
  // A take of a set length ends on its last bar line by itself, as a second press would
  // end it there; a press that queued something else already has its way.
  if (takeBars > 0 && b->getBeats() >= 4 * takeBars && !_stopQueued && !_recordQueued)
    _playQueued = true;
}

void LooperClip::endTakeByTransport()
{
  if (odTail > 0) {
    // What the rest of the last pass was owed would come from after the restart.
    endOverdubTail();
    return;
  }
  if (_isOverdubbing) {
    // No bar line to wait for: the passes so far are the layer.
    endOverdub();
    announceLayers(true);
    updater()->setSceneState(track, scene, getState(), getBeats());
    return;
  }
  if (tailOpen()) {
    // The rest of the take would be read from input that comes after the restart.
    dropFill(fillEnd);
    if (!audio.old)
      applyPendingSteps();
    return;
  }
  if (!_isRecording)
    return;
  endTakeAtLastBar(EventLooperTakeCut::TRANSPORT);
  // The take plays with the other loops when the transport rolls: the performer had it in
  // the music, and nothing of it is lost. A stop or play already asked for still acts at
  // the first bar line.
  if (_hasAudio)
    _isPlaying = true;
  updater()->setSceneState(track, scene, getState(), getBeats());
}

void LooperClip::nextSample(long double speed, float& outL, float& outR)
{
  const int64_t size = audio.buf->getSize();
  if (size == 0) {
    outL = 0.f;
    outR = 0.f;
    return;
  }
  if (_playhead >= _recordHead || _playhead >= size || _playhead < 0) {
    _playhead = 0;
    _barCount = 0;
  }
  int64_t i = (int64_t)(_playhead + 0.5L);
  // Rounding up from the last half frame lands on the loop's first frame, not past it.
  if (i >= _recordHead || i >= size)
    i = 0;
  const AudioBuffer* b = audio.at(i);
  outL = b->getLeft()[i];
  outR = b->getRight()[i];
  _playhead += speed;
}

void LooperClip::play(long double speed, float* outL, float* outR, unsigned n)
{
  const int64_t size = audio.buf->getSize();
  if (size == 0)
    return;
  // nextSample starts the loop again at the first frame the head reaches that was not
  // recorded or is outside the buffer.
  const int64_t limit = _recordHead < size ? _recordHead : size;
  if (audio.old || limit <= 0 || !(speed > 0.0L) || speed > (long double)limit) {
    playEachFrame(speed, outL, outR, n);
    return;
  }
  const float* bufL = audio.buf->getLeft().data();
  const float* bufR = audio.buf->getRight().data();
  long double head = _playhead;
  unsigned k = 0;
  while (k < n) {
    if (head >= limit || head < 0) {
      head = 0;
      _barCount = 0;
    }
    const int64_t base = (int64_t)head;
    float* __restrict l = outL + k;
    float* __restrict r = outR + k;
    if (speed == 1.0L && head == (long double)base) {
      // Whole frames in a row, up to the loop's end.
      const unsigned span = (unsigned)minFrames(n - k, limit - base);
      const float* srcL = bufL + base;
      const float* srcR = bufR + base;
      for (unsigned j = 0; j < span; j++) {
        l[j] += srcL[j];
        r[j] += srcR[j];
      }
      head += span;
      k += span;
      continue;
    }
    // Frame j of the stretch is the one nearest to the head's j-th step, as long as the
    // head stays short of the loop's end: base + frac + j * step < limit.
    const double frac = (double)(head - base);
    const double step = (double)speed;
    const double room = (double)(limit - base);
    const unsigned most = n - k;
    double guess = std::ceil((room - frac) / step);
    unsigned span = guess < 1.0 ? 1u : (guess > most ? most : (unsigned)guess);
    while (span > 1 && !(frac + (span - 1) * step < room))
      span--;
    while (span < most && frac + span * step < room)
      span++;
    for (unsigned j = 0; j < span; j++) {
      const int64_t i = (int64_t)(frac + j * step + 0.5);
      // Rounding up from the last half frame lands on the loop's first frame.
      const int64_t at = i < room ? base + i : 0;
      l[j] += bufL[at];
      r[j] += bufR[at];
    }
    head = base + (long double)(frac + span * step);
    k += span;
  }
  _playhead = head;
}

void LooperClip::playEachFrame(long double speed, float* outL, float* outR, unsigned n)
{
  const int64_t size = audio.buf->getSize();
  // What nextSample reads per frame, read once.
  const int64_t limit = _recordHead < size ? _recordHead : size;
  const float* bufL = audio.buf->getLeft().data();
  const float* bufR = audio.buf->getRight().data();
  const float* oldL = audio.old ? audio.old->getLeft().data() : nullptr;
  const float* oldR = audio.old ? audio.old->getRight().data() : nullptr;
  const int64_t moved = audio.moved, end = audio.end;
  long double head = _playhead;
  for (unsigned k = 0; k < n; k++) {
    if (head >= _recordHead || head >= size || head < 0) {
      head = 0;
      _barCount = 0;
    }
    int64_t i = (int64_t)(head + 0.5L);
    if (i >= limit)
      i = 0;
    if (oldL && i >= moved && i < end) {
      outL[k] += oldL[i];
      outR[k] += oldR[i];
    } else {
      outL[k] += bufL[i];
      outR[k] += bufR[i];
    }
    head += speed;
  }
  _playhead = head;
}

void LooperClip::bar()
{
  captureReady();
  if (nextTake && !_recordQueued) {
    // The take it was asked for will not come.
    AudioBuffer* t = nextTake;
    nextTake = nullptr;
    letGoOfLayer(t);
  }
  AudioBuffer* b = audio.buf;
  if (_isRecording) {
    // The take is the frames recorded since the bar line it began on: the bars it spans
    // need not all have had the tempo of this one. A take read from the ring spans the bar
    // lines it saw, though its last frames (the round trip) are still to come.
    countTakeBar(filling ? source->time->frameNow() - takeBar : _recordHead);
  }
  const bool tookFromRing = filling && _isRecording;
  if (_isPlaying) {
    _barCount++;
    if (_barCount >= b->getBeats() / 4) {
      _barCount = 0;
      _playhead = 0;
    }
  }
  if (_playhead >= _recordHead) {
    _playhead = 0;
    _barCount = 0;
  }

  if (!actOnQueue(tookFromRing))
    return;
  // The state the clip is now in: a stop with a recording still queued shows the queued
  // recording, not "Stopped".
  updater()->setSceneState(track, scene, getState(), getBeats());
}

bool LooperClip::actOnQueue(bool tookFromRing)
{
  bool overdubMoved = false;
  if (_isOverdubbing && (_overdubEndQueued || isQueued())) {
    // Ends before whatever else was asked for acts on this bar line.
    endOverdub(true);
    spareWanted = _isPlaying; // the next overdub may start on the next bar line
    announceLayers(true);
    overdubMoved = true;
  } else if (_overdubQueued && _isPlaying && !isQueued()) {
    const int64_t frames = minFrames(_recordHead, audio.buf->getSize());
    const bool ready = !audio.old && !filling && odTail == 0 &&
                       (!keepsLayers() || (spare && spare->getSize() >= frames));
    if (ready) {
      startOverdub();
      overdubMoved = true;
    } else if (!waitTold) {
      dspPrint("Clip %d, %d: the overdub waits for its copy of the loop", track, scene);
      waitTold = true;
    }
  }

  if (_playQueued && _hasAudio) {
    _isPlaying = true;
    _isRecording = false;
    _playQueued = false;
    _playhead = 0;
    _barCount = 0;
  } else if (_stopQueued && _hasAudio) {
    _isPlaying = false;
    _isRecording = false;
    _stopQueued = false;
    // A copy is kept only for clips that play.
    spareWanted = false;
    letGoOfSpare();
    updater()->progress(track, scene, 0);
  } else if (_recordQueued) {
    // The take before this one ends here; what it lacks of its last frames stays silent.
    if (tookFromRing)
      dropFill(audio.buf->getLengthFrames());
    filling = false;
    _isPlaying = false;
    _isRecording = true;
    _recordQueued = false;
    // Steps still waiting for the move are overtaken by the take, which ends the move.
    pendingSteps = 0;
    // The input still owed to an overdub that ended here is the new take's.
    if (odTail > 0)
      endOverdubTail();
    newSerial();
    startTakeLayer();
    AudioBuffer* b = audio.buf;
    takeBars = queuedTakeBars;
    b->setBeats(0);
    b->setLengthFrames(0);
    _recordHead = 0;
    // The new take replaces what was still being moved.
    stopBufferMove();
    startFill();
  } else if (_playQueued) {
    _playQueued = false;
  } else {
    return overdubMoved;
  }
  if (tookFromRing && !_isRecording && filling)
    closeFill(audio.buf->getLengthFrames());
  return true;
}

bool LooperClip::catchBar(int64_t late, int64_t barFrame)
{
  if (late <= 0 || !isQueued())
    return false;
  // A take starts or ends on the bar line it missed with the frames the ring kept.
  if (_recordQueued)
    return !_isRecording && catchLateTake(late, barFrame);
  if (_isRecording)
    return catchLateEnd(late);
  const bool starts = _playQueued && _hasAudio;
  if (!actOnQueue())
    return false;
  if (starts)
    playAsIfFromBar(late);
  return true;
}

void LooperClip::playAsIfFromBar(int64_t late)
{
  if (_recordHead <= 0)
    return;
  // Where the loop would be had it started on the bar line.
  _playhead = fmodl((long double)late * playSpeed(), (long double)_recordHead);
  _barCount = 0;
}

long double LooperClip::playSpeed() const
{
  const int64_t target = (int64_t)(getBeats() * fpb);
  const int64_t actual = getLengthFrames();
  // Bar lines fall on whole frames, so a loop recorded at this tempo can be a frame
  // longer or shorter than its beats make: it plays sample for sample all the same.
  const int64_t off = actual - target;
  const bool ownTempo = off >= -1 && off <= 1;
  return (target != 0 && actual != 0 && !ownTempo) ? (long double)actual / target : 1.0L;
}

void LooperClip::queuePlay()
{
  _playQueued = true;
  wake();
  _stopQueued = false;
  _recordQueued = false;
  _overdubQueued = false;
  _overdubEndQueued = false;
}

void LooperClip::queueStop()
{
  if (!_hasAudio)
    return;
  _playQueued = false;
  _stopQueued = true;
  _overdubQueued = false;
  _overdubEndQueued = false;
  wake();
}

void LooperClip::queueRecord(int bars)
{
  queuedTakeBars = bars;
  takeHadBuffer = false;
  _recordQueued = true;
  wake();
  _playQueued = false;
  _stopQueued = false;
  _overdubQueued = false;
  _overdubEndQueued = false;
}

void LooperClip::clearQueue()
{
  giveUpCapture();
  _playQueued = false;
  _stopQueued = false;
  _recordQueued = false;
  _overdubQueued = false;
  _overdubEndQueued = false;
}

int LooperClip::getState() const
{
  if (capturing)
    return STATE_PLAY_QUEUED; // plays once its copy is complete
  if (_recordQueued)
    return STATE_RECORD_QUEUED;
  if (_stopQueued)
    return STATE_STOP_QUEUED;
  if (_playQueued || _overdubEndQueued)
    return STATE_PLAY_QUEUED;
  if (_overdubQueued)
    return STATE_OVERDUB_QUEUED;
  if (_isRecording)
    return STATE_RECORDING;
  if (_isOverdubbing)
    return STATE_OVERDUBBING;
  if (_isPlaying)
    return STATE_PLAYING;
  if (_hasAudio)
    return STATE_STOPPED;
  return STATE_EMPTY;
}

void LooperClip::restartAtBar()
{
  if (!_isPlaying || _isRecording)
    return;
  setPlayhead(0);
  // bar() counts the restart's own bar line first: that one begins the loop's first bar.
  _barCount = -1;
}

void LooperClip::setPlayhead(float p)
{
  if (!_isPlaying || _isRecording)
    return;
  _playhead = p;
  updater()->progress(track, scene, _recordHead > 0 ? (float)(p / _recordHead) : 0.f);
}

float LooperClip::getProgress() const
{
  if (!_isPlaying || _recordHead <= 0)
    return 0.f;
  return (float)(_playhead / _recordHead);
}

uint64_t LooperClip::recordSpaceLeft() const
{
  const int64_t size = audio.buf->getSize();
  return size > _recordHead ? (uint64_t)(size - _recordHead) : 0;
}

// ---- Layers ----

bool LooperClip::toggleOverdub()
{
  if (_overdubQueued) {
    _overdubQueued = false;
    return true;
  }
  if (_isOverdubbing) {
    _overdubEndQueued = !_overdubEndQueued;
    return true;
  }
  if (!_isPlaying || _isRecording || !_hasAudio || isQueued())
    return false;
  _overdubQueued = true;
  waitTold = false;
  wake();
  return true;
}

void LooperClip::newSerial()
{
  serial++;
  spareWanted = false;
  letGoOfSpare();
}

void LooperClip::letGoOfSpare()
{
  AudioBuffer* s = spare;
  spare = nullptr;
  letGoOfLayer(s);
}

bool LooperClip::wantsLayerCopy() const
{
  return (_overdubQueued || spareWanted) && _isPlaying && _hasAudio && !_isRecording &&
         !_isOverdubbing && odTail == 0 && !audio.old && !filling && !spare && !lentForCopy &&
         keepsLayers();
}

void LooperClip::askForLayerCopy()
{
  if (!wantsLayerCopy())
    return;
  const int64_t frames = minFrames(_recordHead, audio.buf->getSize());
  EventLooperLayerBuffer ask(track, scene, audio.buf, nullptr, frames, serial);
  // The interface reads the buffer until it answers: no role may let it go before then.
  if (tryHandToGuiRT(&ask))
    lentForCopy = audio.buf;
}

void LooperClip::receiveLayerBuffer(AudioBuffer* source, AudioBuffer* made, uint32_t madeFor)
{
  if (!source || source != lentForCopy) {
    dspWarn("LC:: %i, %i: layer copy not asked for", track, scene);
    sendToInterfaceForFreeing(made);
    return;
  }
  lentForCopy = nullptr;
  release(source);
  if (!made) {
    spareWanted = false;
    if (_overdubQueued) {
      _overdubQueued = false;
      dspWarn("Clip %d, %d: no memory for an overdub, it plays on", track, scene);
      updater()->setSceneState(track, scene, getState(), getBeats());
    }
    return;
  }
  const int64_t frames = minFrames(_recordHead, audio.buf->getSize());
  if (madeFor == serial && audio.buf == source && !spare && !_isOverdubbing &&
      (_overdubQueued || spareWanted) && made->getSize() >= frames) {
    spare = made;
    return;
  }
  // Made for audio the clip no longer plays, or no longer wanted: the looper asks again
  // while an overdub waits.
  sendToInterfaceForFreeing(made);
}

const Layer* LooperClip::layerBelowOverdub() const
{
  if ((!_isOverdubbing && odTail == 0) || !overdubBelow || layers.undoCount() == 0)
    return nullptr;
  const Layer& top = layers.entry(layers.undoCount() - 1);
  return top.buf == overdubBelow && !top.empty ? &top : nullptr;
}

void LooperClip::startOverdub()
{
  if (!keepsLayers()) {
    // No budget: the overdub adds into the loop itself, and nothing is left to undo.
    letGoOfSpare();
    if (layers.any()) {
      dropLayers();
      announceLayers(true);
    }
    overdubBelow = nullptr;
  } else {
    AudioBuffer* copy = spare;
    spare = nullptr;
    const int64_t before = layers.bytes();
    Layer below = currentLayer();
    below.seq = memory->nextSeq();
    layers.push(below, [this](const Layer& l) { letGoOfLayer(l.buf); });
    copy->setID(audio.buf->getID());
    copy->setBeats(audio.buf->getBeats());
    copy->setLengthFrames(audio.buf->getLengthFrames());
    copy->setName(audio.buf->getName());
    overdubBelow = audio.buf;
    audio.buf = copy;
    newSerial();
    layersChanged(before);
    announceLayers(true);
  }
  _overdubQueued = false;
  _overdubEndQueued = false;
  _isOverdubbing = true;
  lastWritten = -1;
  lastRead = -1;
  odLead = source && source->latency ? source->latency->lead : 0;
  odSkip = odLead;
  odTail = 0;
}

void LooperClip::endOverdub(bool withTail)
{
  _isOverdubbing = false;
  _overdubEndQueued = false;
  newSerial();
  lastRead = -1;
  const int64_t limit = minFrames(_recordHead, audio.buf->getSize());
  if (withTail && odLead > 0 && limit > 0) {
    // The last pass's input keeps coming for a round trip: saves and history steps wait
    // for it. It goes where the head was a round trip ago, whatever the loop does from
    // this bar line on.
    odTail = odLead;
    long double at = _playhead - (long double)odLead * odSpeed;
    if (at < 0)
      at = fmodl(at, (long double)limit) + limit;
    if (at >= limit)
      at = 0;
    odTailHead = at;
    return;
  }
  odTail = 0;
  overdubBelow = nullptr;
  lastWritten = -1;
}

void LooperClip::endOverdubTail()
{
  odTail = 0;
  overdubBelow = nullptr;
  lastWritten = -1;
  if (!audio.old && !tailOpen())
    applyPendingSteps();
  if (saveAfterTail)
    wake();
}

void LooperClip::overdubOverSave()
{
  if (saveState != SAVE_IDLE && saveFrom.buf == audio.buf) {
    // No layer below it to save instead.
    if (saveState == SAVE_LENT)
      lentOverwritten = true;
    else
      failSave();
  }
}

void LooperClip::overdubTailRT(const float* inL, const float* inR, unsigned n)
{
  const int64_t limit = minFrames(_recordHead, audio.buf->getSize());
  if (odTail <= 0)
    return;
  if (limit <= 0) {
    endOverdubTail();
    return;
  }
  overdubOverSave();
  float* bufL = audio.buf->getLeft().data();
  float* bufR = audio.buf->getRight().data();
  long double head = odTailHead;
  int64_t last = lastWritten;
  for (unsigned k = 0; k < n && odTail > 0; k++) {
    odTail--;
    if (skipOverdubInput())
      continue;
    if (head >= limit || head < 0)
      head = 0; // where the loop started again, a round trip ago
    int64_t j = (int64_t)(head + 0.5L);
    if (j >= limit)
      j = 0;
    if (j != last) {
      bufL[j] += inL[k];
      bufR[j] += inR[k];
      last = j;
    }
    head += odSpeed;
  }
  odTailHead = head;
  lastWritten = last;
  if (odTail == 0)
    endOverdubTail();
}

void LooperClip::overdub(long double speed, const float* inL, const float* inR, float* outL,
                         float* outR, unsigned n)
{
  const int64_t size = audio.buf->getSize();
  const int64_t limit = _recordHead < size ? _recordHead : size;
  if (limit <= 0)
    return;
  overdubOverSave();
  float* bufL = audio.buf->getLeft().data();
  float* bufR = audio.buf->getRight().data();
  odSpeed = speed;
  // Input arriving now was played over the frame the head was on a round trip ago.
  const long double lag = (long double)odLead * speed;
  long double head = _playhead;
  int64_t last = lastWritten, read = lastRead;
  float baseL = lastBaseL, baseR = lastBaseR;
  for (unsigned k = 0; k < n; k++) {
    if (head >= limit || head < 0) {
      head = 0;
      _barCount = 0;
    }
    int64_t i = (int64_t)(head + 0.5L);
    if (i >= limit)
      i = 0;
    // Heard as it was before this pass: read before anything is added to it.
    if (i != read) {
      baseL = bufL[i];
      baseR = bufR[i];
      read = i;
    }
    if (!skipOverdubInput()) {
      int64_t j = i;
      if (lag > 0) {
        long double at = head - lag;
        if (at < 0)
          at = fmodl(at, (long double)limit) + limit;
        j = (int64_t)(at + 0.5L);
        if (j >= limit)
          j = 0;
      }
      if (j != last) {
        bufL[j] += inL[k];
        bufR[j] += inR[k];
        last = j;
      }
    }
    outL[k] += baseL;
    outR[k] += baseR;
    head += speed;
  }
  _playhead = head;
  lastWritten = last;
  lastRead = read;
  lastBaseL = baseL;
  lastBaseR = baseR;
}

bool LooperClip::keepsLayers() const { return memory && memory->limit() > 0; }

bool LooperClip::wantsOwnTakeBuffer() const
{
  return _recordQueued && !_isRecording && _hasAudio && keepsLayers();
}

Layer LooperClip::currentLayer() const
{
  Layer l;
  if (_hasAudio) {
    l.buf = audio.buf;
    l.frames = _recordHead;
  } else {
    l.empty = true;
  }
  return l;
}

void LooperClip::becomeLayer(const Layer& l)
{
  newSerial();
  if (l.empty) {
    // The clip's buffer stays its own (a redo layer may share it): nothing to free here.
    _hasAudio = false;
    stopAll();
    _recordHead = 0;
    _playhead = 0;
    _barCount = 0;
    updater()->progress(track, scene, 0);
    return;
  }
  audio.buf = l.buf;
  _recordHead = l.frames;
  _hasAudio = true;
}

void LooperClip::startTakeLayer()
{
  if (!keepsLayers()) {
    // No budget: the take replaces the loop as it always did, and nothing is left to undo.
    if (layers.any() || nextTake) {
      dropLayers();
      announceLayers(true);
    }
    return;
  }
  const int64_t before = layers.bytes();
  auto sink = [this](const Layer& l) { letGoOfLayer(l.buf); };
  if (!_hasAudio) {
    Layer none;
    none.empty = true;
    none.seq = memory->nextSeq();
    layers.push(none, sink);
  } else if (nextTake && !audio.old) {
    Layer below = currentLayer();
    below.seq = memory->nextSeq();
    layers.push(below, sink);
    nextTake->setID(audio.buf->getID());
    nextTake->setName(audio.buf->getName());
    audio.buf = nextTake;
    nextTake = nullptr;
  } else {
    dspPrint("Clip %d, %d: take over the loop, no undo", track, scene);
  }
  if (nextTake) {
    AudioBuffer* t = nextTake;
    nextTake = nullptr;
    letGoOfLayer(t);
  }
  layersChanged(before);
  announceLayers(true);
}

void LooperClip::abandonTake()
{
  stopBufferMove();
  _isRecording = false;
  filling = false;
  AudioBuffer* take = audio.buf;
  Layer below;
  if (!layers.popUndo(below))
    return;
  becomeLayer(below);
  // The loop below plays again when asked; it does not start by itself.
  _isPlaying = false;
  _playhead = 0;
  _barCount = 0;
  letGoOfLayer(take);
}

bool LooperClip::undo()
{
  if (capturing) {
    giveUpCapture();
    return true;
  }
  if (!memory || undoDepth() == 0)
    return false;
  if (_isRecording) {
    const int64_t before = layers.bytes();
    abandonTake();
    layersChanged(before);
    return true;
  }
  if (_isOverdubbing)
    endOverdub(); // its passes so far are the layer undone, kept for redo
  if (audio.old || lastFramesToCome()) {
    // Acts as soon as the move (or the last frames of a take or overdub) ends; a move
    // hurries meanwhile.
    pendingSteps++;
    return true;
  }
  stepUndo();
  return true;
}

bool LooperClip::redo()
{
  if (!memory || _isRecording || redoDepth() == 0)
    return false;
  if (audio.old || lastFramesToCome()) {
    pendingSteps--;
    return true;
  }
  stepRedo();
  return true;
}

void LooperClip::stepUndo()
{
  const int64_t before = layers.bytes();
  Layer current = currentLayer();
  if (layers.undo(current))
    becomeLayer(current);
  layersChanged(before);
}

void LooperClip::stepRedo()
{
  const int64_t before = layers.bytes();
  Layer current = currentLayer();
  if (layers.redo(current))
    becomeLayer(current);
  layersChanged(before);
}

void LooperClip::applyPendingSteps()
{
  if (pendingSteps == 0)
    return;
  for (; pendingSteps > 0; pendingSteps--)
    stepUndo();
  for (; pendingSteps < 0; pendingSteps++)
    stepRedo();
  // The grid logic told the depths when asked; what the clip plays changes only now.
  updater()->setSceneState(track, scene, getState(), getBeats());
  announceLayers(true);
}

// The depths as the performer sees them: steps waiting for a move count as taken.
int LooperClip::undoDepth() const { return layers.undoCount() - pendingSteps; }
int LooperClip::redoDepth() const { return layers.redoCount() + pendingSteps; }

void LooperClip::dropOldestLayer()
{
  const int64_t before = layers.bytes();
  layers.dropOldest([this](const Layer& l) { letGoOfLayer(l.buf); });
  // Steps waiting for a move never reach past what is left.
  if (pendingSteps > layers.undoCount())
    pendingSteps = layers.undoCount();
  if (pendingSteps < -layers.redoCount())
    pendingSteps = -layers.redoCount();
  layersChanged(before);
  announceLayers(false);
}

void LooperClip::dropLayers()
{
  pendingSteps = 0;
  const int64_t before = layers.bytes();
  layers.clearAll([this](const Layer& l) { letGoOfLayer(l.buf); });
  AudioBuffer* t = nextTake;
  nextTake = nullptr;
  letGoOfLayer(t);
  layersChanged(before);
}

void LooperClip::layersChanged(int64_t bytesBefore)
{
  if (memory)
    memory->heldChanged(layers.bytes() - bytesBefore);
}

void LooperClip::announceLayers(bool changed)
{
  updater()->clipLayers(track, scene, layers.undoCount(), layers.redoCount(), changed);
}

// ---- Takes read from the capture ring ----

void LooperClip::startFill()
{
  filling = false;
  fillHead = 0;
  fillEnd = -1;
  if (!source || !source->ring || !source->time || !source->ring->current())
    return;
  filling = true;
  takeBar = source->time->frameNow();
  // What arrives in the first `lead` frames after the bar line was played before it.
  takeLead = source->latency ? source->latency->lead : 0;
  wake();
}

void LooperClip::closeFill(int64_t length)
{
  fillEnd = length;
  _recordHead = length;
  if (fillHead >= fillEnd) {
    filling = false;
    fillEnd = -1;
  }
}

void LooperClip::dropFill(int64_t length)
{
  if (!filling)
    return;
  filling = false;
  fillEnd = -1;
  // At most the round trip: a take is never further behind its input.
  const int64_t size = audio.buf->getSize();
  const int64_t end = length < size ? length : size;
  if (fillHead < end) {
    memset(audio.buf->getLeft().data() + fillHead, 0, sizeof(float) * (size_t)(end - fillHead));
    memset(audio.buf->getRight().data() + fillHead, 0, sizeof(float) * (size_t)(end - fillHead));
  }
  if (audio.old && fillHead < audio.end) {
    const int64_t oldEnd = minFrames(end, audio.end);
    if (fillHead < oldEnd) {
      memset(audio.old->getLeft().data() + fillHead, 0, sizeof(float) * (size_t)(oldEnd - fillHead));
      memset(audio.old->getRight().data() + fillHead, 0, sizeof(float) * (size_t)(oldEnd - fillHead));
    }
  }
}

void LooperClip::writeTail(int64_t at, int64_t n, const float* l, const float* r)
{
  const int64_t size = audio.buf->getSize();
  const int64_t count = at + n <= size ? n : (size > at ? size - at : 0);
  if (count <= 0)
    return;
  memcpy(audio.buf->getLeft().data() + at, l, sizeof(float) * (size_t)count);
  memcpy(audio.buf->getRight().data() + at, r, sizeof(float) * (size_t)count);
  // Frames still waiting to be moved over would otherwise bring the old ones back.
  if (audio.old && at < audio.end) {
    const int64_t oldCount = minFrames(count, audio.end - at);
    memcpy(audio.old->getLeft().data() + at, l, sizeof(float) * (size_t)oldCount);
    memcpy(audio.old->getRight().data() + at, r, sizeof(float) * (size_t)oldCount);
  }
}

void LooperClip::fillRT(int nframes)
{
  if (capturing && nframes > 0) {
    captureRT(nframes);
    return;
  }
  if (!filling || nframes <= 0)
    return;
  const CaptureRing* ring = source->ring;
  if (!ring->current()) {
    // The ring was turned off (no memory for it): a take records the live input from
    // here on, on its own clock (what it missed stays silent), and the last frames of one
    // that ended cannot come.
    if (_isRecording) {
      const int64_t now = source->time->frameNow() - takeBar;
      dropFill(now);
      _recordHead = minFrames(now, audio.buf->getSize());
    } else {
      dropFill(fillEnd);
    }
    return;
  }
  int64_t from = takeBar + takeLead + fillHead;
  int64_t want = ring->end() - from;
  if (fillEnd >= 0 && want > fillEnd - fillHead)
    want = fillEnd - fillHead;
  const int64_t budget = (int64_t)CATCH_UP_FRAMES_PER_FRAME * nframes;
  if (want > budget)
    want = budget;
  if (want <= 0)
    return;
  if (from < ring->oldest()) {
    // The ring moved past frames the take had not read yet.
    dspPrint("LooperClip t %i, s %i: the take fell behind its input", track, scene);
    if (_isRecording)
      cutTake();
    else
      dropFill(fillEnd);
    return;
  }
  if (_isRecording && !takeHadBuffer) {
    // The room it asked for is on its way: the frames wait in the ring meanwhile.
    const int64_t room = (int64_t)recordSpaceLeft();
    if (want > room)
      want = room;
  }
  while (want > 0 && filling) {
    const float* l = nullptr;
    const float* r = nullptr;
    const int64_t k = ring->spanRT(from, want, &l, &r);
    if (k <= 0)
      break;
    if (_isRecording) {
      record((int)k, l, r); // may end the take when its buffer has no room
      if (!_isRecording)
        break;
      fillHead = _recordHead;
    } else {
      writeTail(fillHead, k, l, r);
      fillHead += k;
    }
    from += k;
    want -= k;
  }
  if (tailOpen() && fillHead >= fillEnd) {
    filling = false;
    fillEnd = -1;
    if (!audio.old)
      applyPendingSteps();
  }
}

// ---- Capture, and takes caught by a late press ----

bool LooperClip::startCapture(int64_t origin, int64_t length, int beats)
{
  if (_hasAudio || _isRecording || isQueued() || capturing || filling || length <= 0 || beats <= 0 ||
      !source || !source->ring || !source->ring->current())
    return false;
  // The clip as it was (empty) is what an undo goes back to, as for a take.
  startTakeLayer();
  captureUndoDepth = layers.undoCount();
  newSerial();
  capturing = true;
  captureFrom = origin;
  captureLength = length;
  captureCopied = 0;
  captureBeats = beats;
  captureWaitTold = false;
  captureAskedAt = source->time ? source->time->frameNow() : -1;
  _recordHead = 0;
  _playhead = 0;
  _barCount = 0;
  wake();
  return true;
}

void LooperClip::giveUpCapture()
{
  if (!capturing)
    return;
  capturing = false;
  captureCopied = 0;
  // The empty layer pushed for it leaves the history again, unless the budget took it.
  if (layers.undoCount() == captureUndoDepth && captureUndoDepth > 0) {
    const int64_t before = layers.bytes();
    Layer below;
    if (layers.popUndo(below))
      becomeLayer(below);
    layersChanged(before);
    announceLayers(true);
  }
  newSerial();
  _hasAudio = false;
  _recordHead = 0;
  _playhead = 0;
  _barCount = 0;
}

void LooperClip::captureRT(int nframes)
{
  const CaptureRing* ring = source->ring;
  if (!ring->current()) {
    dspPrint("Capture %d, %d given up: the ring is off", track, scene);
    giveUpCapture();
    updater()->setSceneState(track, scene, getState(), getBeats());
    return;
  }
  // Its buffer is on its way.
  if (audio.buf->getSize() < captureLength || captureCopied >= captureLength)
    return;
  int64_t from = captureFrom + captureCopied;
  if (from < ring->oldest()) {
    dspPrint("Capture %d, %d given up: its frames left the ring", track, scene);
    giveUpCapture();
    updater()->setSceneState(track, scene, getState(), getBeats());
    return;
  }
  int64_t want = minFrames(ring->end() - from, captureLength - captureCopied);
  want = minFrames(want, (int64_t)CATCH_UP_FRAMES_PER_FRAME * nframes);
  while (want > 0) {
    const float* l = nullptr;
    const float* r = nullptr;
    const int64_t k = ring->spanRT(from, want, &l, &r);
    if (k <= 0)
      break;
    copyFrames(audio.buf->getLeft().data() + captureCopied, l, k);
    copyFrames(audio.buf->getRight().data() + captureCopied, r, k);
    captureCopied += k;
    from += k;
    want -= k;
  }
}

void LooperClip::captureReady()
{
  if (!capturing)
    return;
  if (captureCopied < captureLength || audio.buf->getSize() < captureLength) {
    // A bar line on the very frame of the press comes before any copy could be made.
    const bool atPress = source->time && source->time->frameNow() == captureAskedAt;
    if (!atPress && !captureWaitTold) {
      dspPrint("Capture %d, %d waits for its copy", track, scene);
      captureWaitTold = true;
    }
    return;
  }
  capturing = false;
  AudioBuffer* b = audio.buf;
  b->setBeats(captureBeats);
  b->setLengthFrames(captureLength);
  _recordHead = captureLength;
  _hasAudio = true;
  _playQueued = true; // plays from frame 0 on this bar line
}

bool LooperClip::catchLateTake(int64_t late, int64_t barFrame)
{
  // A clip whose audio is kept for undo records into a buffer of its own, which cannot
  // be here yet; without a ring the frames it missed are gone.
  if ((_hasAudio && keepsLayers()) || barFrame < 0 || !source || !source->ring || !source->time ||
      !source->ring->current())
    return false;
  const int64_t lead = source->latency ? source->latency->lead : 0;
  if (barFrame + lead < source->ring->oldest() || barFrame + late != source->time->frameNow())
    return false;
  if (!actOnQueue() || !filling)
    return false;
  // The take began on the bar line it missed: its first frames come from the ring.
  takeBar = barFrame;
  takeLead = lead;
  fillHead = 0;
  return true;
}

bool LooperClip::catchLateEnd(int64_t late)
{
  // The bar line it missed already counted the take's bars; a take with none goes on.
  if (!filling || getBeats() <= 0 || audio.buf->getLengthFrames() <= 0)
    return false;
  const bool starts = _playQueued;
  if (!actOnQueue(true))
    return false;
  if (starts && _isPlaying)
    playAsIfFromBar(late);
  return true;
}
