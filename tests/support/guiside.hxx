#ifndef VESKO_TEST_GUISIDE_HXX
#define VESKO_TEST_GUISIDE_HXX

// Plays the interface thread's part of the buffer hand-overs, and writes down what the
// engine sent. Call drain() outside any rtcheck::ProcessScope: it allocates, as the
// interface does.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jack/ringbuffer.h>

#include "audiobuffer.hxx"
#include "captureblock.hxx"
#include "event.hxx"
#include "eventqueue.hxx"

class GuiSide
{
public:
  struct Saved {
    int track, scene;
    int id, beats;
    int64_t lengthFrames;
    bool keepBuffer;
    std::vector<float> left, right;
    uint32_t saveId; // the save it answers, as its record says
  };

  // Answers go back to the engine through its queue; with false they wait in `answers`
  // for the test to hand to a clip itself.
  bool answerThroughQueue = true;
  bool answerRecordRequests = true;
  // Save buffers are made this many frames shorter than asked (to make them too small),
  // for every clip or only for the clip shortTrack, shortScene.
  int64_t saveBufferShortBy = 0;
  int shortTrack = -1, shortScene = -1;

  std::vector<std::string> prints;
  std::vector<int> types; // every record, in order
  std::vector<const AudioBuffer*> freed;
  std::vector<const AudioBuffer*> made; // every buffer made for the engine, in order
  // Freed buffers are kept until clear() instead of deleted, so that no later buffer takes
  // the address of one freed and every pointer in `freed` names one buffer: a count of
  // frees per buffer then finds a buffer handed back twice.
  bool keepFreed = false;
  std::vector<Saved> saved;
  std::vector<uint64_t> recordRequests; // sizes asked for
  std::vector<uint64_t> saveRequests;
  int finishes = 0;
  int clipsNotSaved = -1; // as the last finish said
  std::vector<EventLooperTakeCut> cuts; // takes the engine ended, as it told them
  // Every finish's save id, in order; refused ones negated.
  std::vector<int64_t> finishIds;
  // Round trips the engine told, in order.
  std::vector<EventLatency> latencies;
  // Round-trip measurements the engine answered, in order.
  std::vector<EventLatencyMeasure> measures;
  // Capture-ring blocks the engine handed back, in order; each is freed as it comes.
  std::vector<const CaptureBlock*> blocksBack;

  // Re-makes the capture ring as the interface does: told what the engine holds (a block
  // of `frames` at `blockRate`) and its tempo and rate now, it checks every tempo and rate
  // the engine tells from then on and hands over a block when the one held will not do.
  void remakeRing(int64_t frames, int blockRate, double bpm, int rate)
  {
    remaking = true;
    ringFrames = frames;
    ringRate = blockRate;
    ringBpm = bpm;
    engineRate = rate;
  }
  std::vector<const CaptureBlock*> blocksMade; // in order

  struct Answer {
    int type, track, scene;
    AudioBuffer* ab;
  };
  std::vector<Answer> answers;
  // Lent buffers are kept (not handed back) while this is set: an interface slow to write.
  bool holdLent = false;
  std::vector<Answer> lent;

  // Copies of layers asked for by overdubs: made and answered at once, or held until
  // answerLayerRequests() (an interface busy elsewhere), or answered without a copy (no
  // memory). Answers go through the queue, or wait in layerAnswers while
  // answerThroughQueue is off.
  bool holdLayerRequests = false;
  bool layerCopiesFail = false;
  std::vector<EventLooperLayerBuffer> layerRequests; // held, not answered yet
  std::vector<EventLooperLayerBuffer> layerAnswers;
  int layerRequestsSeen = 0;
  void answerLayerRequests()
  {
    std::vector<EventLooperLayerBuffer> held;
    held.swap(layerRequests);
    for (const EventLooperLayerBuffer& ev : held)
      answerLayer(ev);
  }

  GuiSide() = default;
  GuiSide(const GuiSide&) = delete;
  GuiSide& operator=(const GuiSide&) = delete;
  ~GuiSide() { clear(); }

  // Forgets everything written down, frees the answers not handed over, and goes back to
  // answering through the queue.
  void clear()
  {
    for (AudioBuffer* b : kept)
      delete b;
    kept.clear();
    keepFreed = false;
    for (Answer& a : answers)
      delete a.ab;
    answers.clear();
    prints.clear();
    types.clear();
    freed.clear();
    made.clear();
    saved.clear();
    recordRequests.clear();
    saveRequests.clear();
    finishes = 0;
    cuts.clear();
    finishIds.clear();
    latencies.clear();
    measures.clear();
    blocksBack.clear();
    blocksMade.clear();
    remaking = false;
    answerThroughQueue = true;
    answerRecordRequests = true;
    holdLent = false;
    lent.clear();
    for (EventLooperLayerBuffer& a : layerAnswers)
      delete a.made;
    layerAnswers.clear();
    layerRequests.clear();
    holdLayerRequests = false;
    layerCopiesFail = false;
    layerRequestsSeen = 0;
    saveBufferShortBy = 0;
    shortTrack = shortScene = -1;
  }

  void drain()
  {
    char buf[256];
    while (jack_ringbuffer_read_space(rbToGui) >= 8) {
      jack_ringbuffer_peek(rbToGui, buf, 8);
      uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
      jack_ringbuffer_read(rbToGui, buf, size);
      const int type = reinterpret_cast<EventBase*>(buf)->type();
      types.push_back(type);
      switch (type) {
      case EVENT_GUI_PRINT:
        prints.push_back(reinterpret_cast<EventGuiPrint*>(buf)->getMessage());
        break;
      case EVENT_LOOPER_CLIP_REQUEST_BUFFER: {
        auto* ev = reinterpret_cast<EventLooperClipRequestBuffer*>(buf);
        recordRequests.push_back(ev->numElements);
        if (answerRecordRequests)
          answer(EVENT_LOOPER_CLIP_REQUEST_BUFFER, ev->track, ev->scene, new AudioBuffer(ev->numElements));
        break;
      }
      case EVENT_REQUEST_SAVE_BUFFER: {
        auto* ev = reinterpret_cast<EventRequestSaveBuffer*>(buf);
        saveRequests.push_back(ev->bufferSize);
        const bool shortened = shortTrack < 0 || (ev->track == shortTrack && ev->scene == shortScene);
        int64_t n = (int64_t)ev->bufferSize - (shortened ? saveBufferShortBy : 0);
        answer(EVENT_REQUEST_SAVE_BUFFER, ev->track, ev->scene, new AudioBuffer(n < 0 ? 0 : n));
        break;
      }
      case EVENT_DEALLOCATE_BUFFER: {
        auto* ev = reinterpret_cast<EventDeallocateBuffer*>(buf);
        freed.push_back(ev->ab);
        if (keepFreed)
          kept.push_back(ev->ab);
        else
          delete ev->ab;
        break;
      }
      case EVENT_STATE_SAVE_BUFFER: {
        auto* ev = reinterpret_cast<EventStateSaveBuffer*>(buf);
        AudioBuffer* ab = ev->ab;
        if (ev->savePath)
          pathsBack[ev->savePath] = ab != nullptr;
        if (!ab) { // a clip that could not be saved alone
          notSaved++;
          break;
        }
        // A lent buffer's frames and beats travel in the record (its own fields may change).
        const int64_t length = ev->keepBuffer ? ev->frames : ab->getLengthFrames();
        Saved s{ev->track, ev->scene, ab->getID(), ev->keepBuffer ? ev->beats : ab->getBeats(), length,
                ev->keepBuffer, {}, {}, ev->saveId};
        int64_t n = length < ab->getSize() ? length : ab->getSize();
        s.left.assign(ab->getLeft().begin(), ab->getLeft().begin() + n);
        s.right.assign(ab->getRight().begin(), ab->getRight().begin() + n);
        saved.push_back(std::move(s));
        if (!ev->keepBuffer)
          delete ab;
        else if (holdLent)
          lent.push_back({EVENT_STATE_SAVE_BUFFER, ev->track, ev->scene, ab});
        else
          giveBack(ev->track, ev->scene, ab);
        break;
      }
      case EVENT_LOOPER_LAYER_BUFFER: {
        auto* ev = reinterpret_cast<EventLooperLayerBuffer*>(buf);
        layerRequestsSeen++;
        if (holdLayerRequests)
          layerRequests.push_back(*ev);
        else
          answerLayer(*ev);
        break;
      }
      case EVENT_LOOPER_TAKE_CUT:
        cuts.push_back(*reinterpret_cast<EventLooperTakeCut*>(buf));
        break;
      case EVENT_LATENCY:
        latencies.push_back(*reinterpret_cast<EventLatency*>(buf));
        break;
      case EVENT_LATENCY_MEASURE:
        measures.push_back(*reinterpret_cast<EventLatencyMeasure*>(buf));
        break;
      case EVENT_TIME_BPM:
        ringBpm = reinterpret_cast<EventTimeBPM*>(buf)->bpm;
        checkRing();
        break;
      case EVENT_SAMPLERATE:
        engineRate = reinterpret_cast<EventSamplerate*>(buf)->samplerate;
        checkRing();
        break;
      case EVENT_CAPTURE_RING: {
        CaptureBlock* block = reinterpret_cast<EventCaptureRing*>(buf)->block;
        blocksBack.push_back(block);
        CaptureBlock::release(block);
        break;
      }
      case EVENT_STATE_SAVE_FINISH: {
        auto* ev = reinterpret_cast<EventStateSaveFinish*>(buf);
        finishes++;
        clipsNotSaved = ev->clipsNotSaved;
        finishIds.push_back(ev->refused ? -(int64_t)ev->id : (int64_t)ev->id);
        break;
      }
      default:
        break;
      }
    }
  }

  int notSaved = 0;
  // The file paths of clips saved alone, as given back by the engine: saved or not.
  std::map<std::string*, bool> pathsBack;

  bool printed(const std::string& text) const
  {
    for (const std::string& p : prints)
      if (p == text)
        return true;
    return false;
  }
  int count(int type) const
  {
    int n = 0;
    for (int t : types)
      n += t == type;
    return n;
  }
  bool wasFreed(const AudioBuffer* b) const
  {
    for (const AudioBuffer* f : freed)
      if (f == b)
        return true;
    return false;
  }

  // Takes the oldest waiting answer of that type (null when none waits).
  AudioBuffer* take(int type)
  {
    for (size_t i = 0; i < answers.size(); i++) {
      if (answers[i].type == type) {
        AudioBuffer* ab = answers[i].ab;
        answers.erase(answers.begin() + i);
        return ab;
      }
    }
    return nullptr;
  }

private:
  bool remaking = false;
  int64_t ringFrames = 0;
  int ringRate = 0;
  double ringBpm = 0;
  int engineRate = 0;
  void checkRing()
  {
    if (!remaking)
      return;
    const int64_t frames = CaptureBlock::remakeFor(ringFrames, ringRate, ringBpm, engineRate);
    if (frames <= 0)
      return;
    CaptureBlock* block = CaptureBlock::make(frames, engineRate);
    ringFrames = frames;
    ringRate = engineRate;
    blocksMade.push_back(block);
    EventCaptureRing e(block);
    writeToDspRingbuffer(&e);
  }

public:
  // A lent buffer, written: back to its clip.
  static void giveBack(int track, int scene, AudioBuffer* ab)
  {
    EventStateSaveBuffer back(track, scene, ab, true);
    writeToDspRingbuffer(&back);
  }
  // Hands back the lent buffers held so far.
  void giveBackLent()
  {
    for (Answer& a : lent)
      giveBack(a.track, a.scene, a.ab);
    lent.clear();
  }

private:
  std::vector<AudioBuffer*> kept;
  void answerLayer(const EventLooperLayerBuffer& ev)
  {
    AudioBuffer* copy = nullptr;
    if (!layerCopiesFail) {
      copy = new AudioBuffer(ev.frames);
      const int64_t n = std::min<int64_t>(ev.frames, ev.source->getSize());
      std::copy(ev.source->getLeft().begin(), ev.source->getLeft().begin() + n, copy->getLeft().begin());
      std::copy(ev.source->getRight().begin(), ev.source->getRight().begin() + n, copy->getRight().begin());
      made.push_back(copy);
    }
    EventLooperLayerBuffer answer(ev.track, ev.scene, ev.source, copy, ev.frames, ev.serial);
    if (answerThroughQueue)
      writeToDspRingbuffer(&answer);
    else
      layerAnswers.push_back(answer);
  }
  void answer(int type, int track, int scene, AudioBuffer* ab)
  {
    made.push_back(ab);
    if (!answerThroughQueue) {
      answers.push_back({type, track, scene, ab});
      return;
    }
    if (type == EVENT_LOOPER_CLIP_REQUEST_BUFFER) {
      EventLooperClipRequestBuffer ev(track, scene, 0, ab);
      writeToDspRingbuffer(&ev);
    } else {
      EventRequestSaveBuffer ev(track, scene, ab->getSize(), ab);
      writeToDspRingbuffer(&ev);
    }
  }
};

#endif
