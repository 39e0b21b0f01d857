#ifndef VESKO_LOOPERCLIP_HXX
#define VESKO_LOOPERCLIP_HXX

#include <cstdint>
#include <string>

#include "audiobuffer.hxx"
#include "layerstack.hxx"
#include "stately.hxx"

// One cell of the grid: the slot of one scene of one track. Holds its audio, records into
// it, plays it as a loop and carries the requests queued for the next bar line.
//
// The constructor runs on the interface thread while the engine is being built; every
// other function runs on the JACK thread. Buffers are made and destroyed on the interface
// thread only: the clip asks for them and hands them back in records.
//
// No period's work here grows with the length of a clip:
// - a larger recording buffer is adopted at once and the frames recorded so far are moved
//   into it a bounded slice per period (continueBufferMove), reads meanwhile taking each
//   frame from whichever buffer holds it;
// - a session save lends the clip's own buffer to the interface, which writes it to disk
//   and hands it back; a take that begins meanwhile gets a buffer of its own (asked for as
//   soon as the take is queued), so the lent samples stay what they were;
// - a clip saved alone, or one whose frames are still being moved between buffers, is
//   copied a bounded slice per period (continueSave) from a snapshot of where its frames
//   were when the save began. Buffers the snapshot still reads are kept until the copy is
//   done, and a new recording never overwrites a frame the copy has not taken yet.
//
// Layers: with a LayerMemory, a take on a clip that holds audio records into a buffer of
// its own, asked for when the take is queued, and the loop below it is kept for undo. Undo
// and redo swap whole buffers, so they cost the same whatever the loop's length. A buffer
// may sit in several roles at once (the audio, a save, the history, the next take's, lent
// to be copied for an overdub): it goes back to the interface once, when the last of them
// lets go (release).
class CaptureRing;
class ControllerUpdater;
class LayerMemory;
class TimeManager;
struct LatencyState;

// Where a take reads its input: the capture ring, on the time manager's musical frames,
// shifted by the round trip in use. A take started while the ring holds no block records
// the live input as it comes.
struct TakeSource {
  const CaptureRing* ring = nullptr;
  const TimeManager* time = nullptr;
  const LatencyState* latency = nullptr;
};

class LooperClip : public Stately
{
public:
  // A recording buffer grows by this much at least (a second's worth at rates below it),
  // and by an eighth of its size once it is large, so that growing stays rare and the move
  // of what is already recorded always finishes long before the next growth.
  static const int64_t GROWTH_FRAMES = 44100;
  static const int GROWTH_FRACTION = 8;
  // A recording asks for more room while less than this plus one growth step is left ahead
  // of it, so that an interface busy for this long (writing a session, say) still answers
  // in time, even when it stops just after a request.
  static const int RESERVE_SECONDS = 10;
  // Frames of an old recording buffer moved into its successor per frame of the period.
  static const int MOVE_FRAMES_PER_FRAME = 64;
  // ... and while an undo or redo waits for the move to end: the rate of a save's copy.
  static const int HURRIED_MOVE_FRAMES_PER_FRAME = 512;

  // samplerate: the engine's rate at start, which sizes the recording reserve. memory:
  // the engine's layer budget; without one the clip keeps no layers.
  LooperClip(int track, int scene, StateManager* manager, ControllerUpdater* updater,
             int samplerate, LayerMemory* memory = nullptr);
  ~LooperClip() override;

  // Back to empty; the buffer and its samples stay, the layers go.
  void clear();
  void reset() override;
  void save() override;
  int64_t continueSave(int64_t budget) override;
  void forgetSave() override;

  // The buffer asked for by save(), from the interface.
  void receiveSaveBuffer(AudioBuffer* sb);
  // Takes a complete buffer (a loaded sample, a session clip); the clip is left stopped.
  void loadBuffer(AudioBuffer* ab);
  // The larger recording buffer asked for by the looper.
  void receiveRecordBuffer(AudioBuffer* ab);
  // Moves part of the recording into a newly adopted buffer; from the looper, every call.
  void continueBufferMove(int nframes)
  {
    if (pendingFreeCount > 0 || audio.old)
      moveSlice(nframes);
  }

  void record(int n, const float* inL, const float* inR);
  void nextSample(long double speed, float& outL, float& outR);
  // n frames, added into outL and outR: the looper's per-period playback. The frames are
  // nextSample's, read a stretch at a time between the loop's ends; at a speed other than
  // 1 the playhead moves on in one step per stretch rather than per frame, which may pick
  // the neighbour of a frame that lies within a rounding error of half-way.
  void play(long double speed, float* outL, float* outR, unsigned n);
  // play() while overdubbing: the loop is heard as it was before this pass (the input is
  // heard through monitoring, not twice), and each loop frame the head lands on gets one
  // frame of the input added, once per pass.
  void overdub(long double speed, const float* inL, const float* inR, float* outL, float* outR,
               unsigned n);
  // The time manager's bar line, through the grid logic.
  void bar();

  // Interface thread, while the engine is built: takes read the input from here.
  void setTakeSource(const TakeSource* s) { source = s; }
  // True while a take reads its frames from the ring: it records, or its last frames (the
  // round trip after its end bar line) are still to come while the loop already plays.
  bool fillsFromRing() const { return filling || capturing; }
  // The last frames of a take that has ended still to come.
  bool tailOpen() const { return filling && !_isRecording; }
  // Copies the frames of the take that the ring holds by now, at most
  // CATCH_UP_FRAMES_PER_FRAME per frame of the period; from the looper, every period.
  void fillRT(int nframes);
  // Frames a take behind its input catches up per frame of the period.
  static const int CATCH_UP_FRAMES_PER_FRAME = 256;
  // A press that came `late` frames after the bar line at musical frame barFrame: what it
  // queued acts as it would have on that bar line, moved on by `late` (a loop plays from
  // where it would be by now; a stop stops now). False, the queue left for the next bar
  // line, when nothing was queued or the clip records or is queued to.
  bool catchBar(int64_t late, int64_t barFrame);
  // The speed the loop plays at, which keeps its length in beats at the current tempo.
  long double playSpeed() const;

  // Capture: `length` frames of the ring from musical frame `origin` on become this empty
  // clip's loop of `beats` beats, copied a bounded slice per period into a buffer of
  // exactly that length (asked for like a take's), and the loop plays from frame 0 on the
  // first bar line at which the copy is complete. Shown as queued to play meanwhile. The
  // empty clip it was joins the history at once. False, nothing done, when the clip is not
  // empty and idle or no ring is there.
  bool startCapture(int64_t origin, int64_t length, int beats);
  bool isCapturing() const { return capturing; }
  // Back to empty; the empty layer it pushed leaves the history again.
  void giveUpCapture();
  // Where takes read their input; null when the clip has none.
  const TakeSource* takeSource() const { return source; }
  // The current tempo, by which a take rescued mid-way is rounded to whole beats; from
  // the looper.
  void setFpb(double f) { fpb = f; }

  void queuePlay();
  void queueStop();
  // bars: the length the take ends by itself at, in bars; 0 for none (a press ends it).
  void queueRecord(int bars = 0);
  void clearQueue();
  bool isQueued() const { return _playQueued || _stopQueued || _recordQueued; }
  int getState() const;

  // JACK thread: the transport stopped, or starts again (after a stop, a relocation or a
  // server that came back). A take under way ends at the last bar line it passed and plays
  // from the restart: the bar it was in would otherwise count as a whole one, and the loop
  // would play slower and lower than it was recorded.
  void endTakeByTransport();

  void setPlayhead(float p);
  // JACK thread: the transport starts again; a playing loop plays from its start on the
  // bar line that follows, and counts its bars from there.
  void restartAtBar();
  float getProgress() const;

  uint64_t recordSpaceLeft() const;
  int64_t getBufferLength() const { return audio.buf->getSize(); }
  int64_t getRecordedLength() const { return _recordHead; }
  int64_t getLengthFrames() const { return audio.buf->getLengthFrames(); }
  void setBeats(int beats) { audio.buf->setBeats(beats); }
  int getBeats() const { return audio.buf->getBeats(); }

  bool isPlaying() const { return _isPlaying; }
  bool isRecording() const { return _isRecording; }
  bool hasAudio() const { return _hasAudio; }
  // The take length the last queueRecord asked for, in bars.
  int takeBarsQueued() const { return queuedTakeBars; }

  // Layers: every take and every overdub is one; undo and redo step between them.
  // Overdub: a playing clip queues one for the next bar line; again, it is cancelled; while
  // one runs, its end is queued (again: cancelled). False when refused: the clip does not
  // play, or records.
  bool toggleOverdub();
  bool isOverdubbing() const { return _isOverdubbing; }
  // The input of the round trip after an overdub's end bar line, still owed to its last
  // pass: what the performer played over the loop's last frames arrives that much later.
  bool overdubTailOpen() const { return odTail > 0; }
  // From the looper, every period while the tail is open, whether the loop plays on or
  // stopped at that bar line.
  void overdubTailRT(const float* inL, const float* inR, unsigned n);
  // An overdub writes into a copy of the layer below, which the interface makes ahead of
  // the bar line from the clip's buffer, lent meanwhile. From the looper, every period:
  // asks for that copy when one is wanted (again next period when the queue is full).
  void askForLayerCopy();
  // The answer: source is the buffer lent, made the copy (null: no memory), serial the
  // layer it was asked for (the clip's serial then).
  void receiveLayerBuffer(AudioBuffer* source, AudioBuffer* made, uint32_t serial);
  bool hasSpare() const { return spare != nullptr; }
  bool copyLent() const { return lentForCopy != nullptr; }
  // At once, whatever the clip does. False when there is nothing to undo (or redo).
  bool undo();
  bool redo();
  // How many layers the clip can undo, and redo, now.
  int undoDepth() const;
  int redoDepth() const;
  // For the layer budget: the age of the clip's oldest undo layer (UINT64_MAX when none),
  // and the drop of that layer (or of the farthest redo one when nothing can be undone).
  uint64_t oldestLayerSeq() const { return layers.oldestSeq(); }
  void dropOldestLayer();
  // A new take keeps the loop below it for undo.
  bool keepsLayers() const;

  void setBufferRequested(bool b) { _bufferRequested = b; }
  bool bufferRequested() const { return _bufferRequested; }
  // True when the looper should ask for a larger recording buffer now (for a clip that
  // records or is queued to), and its size.
  bool wantsLargerBuffer() const
  {
    if (capturing)
      return !_bufferRequested && !audio.old && audio.buf->getSize() < captureLength;
    return (_recordQueued || _isRecording) && wantsRoom();
  }
  int64_t largerBufferSize() const;
  bool movingBuffer() const { return audio.old != nullptr; }

  // True while the looper has work with this clip each period: it is queued, plays or
  // records, moves a buffer or holds buffers to hand back.
  bool needsLooper() const
  {
    return _playQueued || _stopQueued || _recordQueued || _overdubQueued || _isPlaying ||
           _isRecording || filling || capturing || odTail > 0 || pendingFreeCount > 0 || audio.old;
  }
  // Interface thread, while the engine is built: the bit this clip sets in its looper's
  // mask whenever it comes to need the looper, so that the looper walks only such clips.
  void setWakeBit(uint32_t* mask, uint32_t bit)
  {
    wakeMask = mask;
    wakeBit = bit;
    *mask |= bit;
  }

  // Saves the clip alone, to the file the interface chose: a copy of what the clip holds
  // now, made like a session save's, whatever happens to the clip meanwhile. The interface
  // gets the copy in an EventStateSaveBuffer, or one without a buffer when the clip has
  // nothing to save (empty, recording, queued to record, or already saving).
  // savePath: the interface's, kept untouched and given back with the answer, which also
  // carries the request's id. The caller has kept room for that one answer
  // (keepRoomForAnswerRT).
  void saveAlone(std::string* savePath = nullptr, uint32_t id = 0);
  // The buffer lent for a session save, back from the interface once written.
  void lentBufferBack(AudioBuffer* ab);
  // The clip's own buffer is with the interface: no take may write into it.
  bool bufferLent() const { return (saveState == SAVE_LENT || saveState == SAVE_LENDING) && saveFrom.buf == audio.buf; }

  // Interface thread, only once the JACK thread can never run again (the server is gone):
  // the clip's audio as a buffer ready to be written, or null when it holds none. A move
  // into a larger buffer is completed first, and a clip that was still recording keeps
  // every frame it took, its beats rounded to the nearest whole beat at the tempo then.
  // The clip keeps the buffer.
  AudioBuffer* rescue();

  // For tests: the buffer the clip plays and records.
  const AudioBuffer* buffer() const { return audio.buf; }
  // For tests: the history, oldest undo first.
  const LayerStack& history() const { return layers; }
  bool saveUnderWay() const { return saveState != SAVE_IDLE; }

private:
  ControllerUpdater* updater() const { return controllerUpdater; }
  ControllerUpdater* controllerUpdater;
  // JACK thread: nothing plays, records or waits for a bar line.
  void stopAll();
  // What a bar line does with the queued requests, for bar() and catchBar() alike; true
  // when the clip's state changed. tookFromRing: a take read from the ring was recording
  // when this bar line came.
  bool actOnQueue(bool tookFromRing = false);
  // Where the clip's frames are: in `buf`, except for frames [moved, end), which are still
  // in `old` while they are being moved into `buf`.
  struct Frames {
    AudioBuffer* buf = nullptr;
    AudioBuffer* old = nullptr;
    int64_t moved = 0;
    int64_t end = 0;

    bool holds(const AudioBuffer* b) const { return b && (b == buf || b == old); }
    const AudioBuffer* at(int64_t i) const { return (old && i >= moved && i < end) ? old : buf; }
    // count frames from frame `from` into dl and dr.
    void copyOut(int64_t from, int64_t count, float* dl, float* dr) const;
  };

  // Asking: the request for a save buffer waits for room in the queue; waiting: asked;
  // copying: the buffer is here. Lending: the clip's own buffer waits for room in the
  // queue to be lent to the interface for a session save; lent: the interface writes it.
  enum SaveState { SAVE_IDLE, SAVE_ASKING, SAVE_WAITING, SAVE_COPYING, SAVE_LENDING, SAVE_LENT };

  // Hands a buffer back to the interface once neither the clip nor a save still reads it.
  void release(AudioBuffer* b);
  void sendToInterfaceForFreeing(AudioBuffer* b);
  // Buffers to hand back that found the queue full, tried again each period.
  void flushPendingFrees();
  void askForSaveBuffer();
  void stopBufferMove();
  // Ends the take under way at the last bar line it passed, so that its beats match its
  // frames; the interface is told why (an EventLooperTakeCut reason). A take that has not
  // finished a bar leaves the clip empty.
  void endTakeAtLastBar(int reason);
  // The take lost frames (no room, or the ring moved past them): it ends on its last
  // whole bar and plays from the next bar line.
  void cutTake();
  // The take under way has one more whole bar, which ends `frames` into it.
  void countTakeBar(int64_t frames);
  void moveSlice(int nframes);
  bool wantsRoom() const;
  // At a take's bar line: reads the input from the ring from here on when it holds a block.
  void startFill();
  // The capture's slice of this period, from fillRT.
  void captureRT(int nframes);
  // At a bar line: a capture whose copy is complete plays from here.
  void captureReady();
  // A record press late by `late` frames after the bar line at barFrame: the take starts
  // there, its first frames caught up from the ring. False when it cannot be.
  bool catchLateTake(int64_t late, int64_t barFrame);
  // A press late by `late` frames ends the take under way on the bar line it missed and
  // plays from where the loop would be by now. False when the take has no whole bar.
  bool catchLateEnd(int64_t late);
  // A loop that starts on a bar line `late` frames ago plays from where it would be now.
  void playAsIfFromBar(int64_t late);
  // The take ended at a bar line of `length` frames: the round trip after it still comes.
  void closeFill(int64_t length);
  // No more frames will come (the transport stopped, the take was dropped): what is
  // missing of the take up to `length` stays silent.
  void dropFill(int64_t length);
  // n ring frames into the take at clip frame `at` (the tail, behind the loop's end).
  void writeTail(int64_t at, int64_t n, const float* l, const float* r);
  // play() frame by frame, for what the stretches do not cover: a buffer being moved, a
  // loop with no frames, an odd speed.
  void playEachFrame(long double speed, float* outL, float* outR, unsigned n);
  int64_t growthStep() const;
  // Copies the save up to frame `upTo` (it never goes beyond the saved length).
  void copySave(int64_t upTo);
  void finishSave();
  void failSave();
  // Ends the save under way unanswered: what it asked for or copied into goes back.
  void dropSave();
  void endSave();
  // The save under way is answered: a session save counts it, a save alone tells the
  // interface (ab null: not saved).
  void saveAnswered(bool ok, AudioBuffer* ab);
  void startSave();
  void snapshotForSave();
  void lend();
  // The clip's audio as a layer, and back.
  Layer currentLayer() const;
  void becomeLayer(const Layer& l);
  // Every layer, and the next take's buffer, let go.
  void dropLayers();
  // What a history operation did to the bytes the budget counts.
  void layersChanged(int64_t bytesBefore);
  void announceLayers(bool changed);
  // At a take's bar line: the loop below it joins the history, and the take records into
  // its own buffer when that came in time.
  void startTakeLayer();
  bool wantsOwnTakeBuffer() const;
  // One step through the history, at once.
  void stepUndo();
  void stepRedo();
  // The steps asked for while a move ran, once it has ended.
  void applyPendingSteps();
  // Gives up the take under way and goes back to the layer below it.
  void abandonTake();
  // A buffer that left the history, or the next take's slot: handed back unless still held.
  void letGoOfLayer(AudioBuffer* b);
  bool holdsElsewhere(const AudioBuffer* b) const;
  // The clip now plays other audio than before: its serial moves on and a copy made for an
  // overdub of the old one is let go.
  void newSerial();
  void letGoOfSpare();
  bool wantsLayerCopy() const;
  void startOverdub();
  // Its passes so far stay the layer. At a bar line (withTail) the input of the round trip
  // after it still goes into the last pass; otherwise (transport, undo) it goes nowhere.
  void endOverdub(bool withTail = false);
  // The overdub's tail is in, or will never come: the layer is whole.
  void endOverdubTail();
  // Frames a take or an overdub is still owed after its end: saves and history steps wait.
  bool lastFramesToCome() const { return tailOpen() || odTail > 0; }
  // The overdub writes a period of input, or adds nothing during its first round trip.
  bool skipOverdubInput()
  {
    if (odSkip <= 0)
      return false;
    odSkip--;
    return true;
  }
  // The overdub writes into a buffer a save reads: that save fails.
  void overdubOverSave();
  // The layer the overdub under way writes over (the undo top, written by nobody), or null
  // when the overdub writes into the clip's own buffer or that layer has left the history.
  const Layer* layerBelowOverdub() const;

  int track;
  int scene;

  bool _hasAudio = false;
  bool _isPlaying = false;
  bool _isRecording = false;
  bool _playQueued = false;
  bool _stopQueued = false;
  bool _recordQueued = false;
  bool _bufferRequested = false;
  bool _overdubQueued = false;
  bool _isOverdubbing = false;
  bool _overdubEndQueued = false;
  // An overdub ended on a playing clip: the copy for the next one is asked for at once,
  // so that it can start on the next bar line.
  bool spareWanted = false;
  // The overdub waits at its bar lines for its copy: said once a wait.
  bool waitTold = false;
  // The copy of the current layer, made for the next overdub (fresh: let go whenever the
  // serial moves), and the buffer lent to the interface to make it from.
  AudioBuffer* spare = nullptr;
  AudioBuffer* lentForCopy = nullptr;
  // Counts every change of what the clip plays as a whole: a copy of an older one is stale.
  uint32_t serial = 0;
  // The buffer of the layer below the overdub under way; null when it writes into the
  // clip's own buffer (no layers kept).
  AudioBuffer* overdubBelow = nullptr;
  // The last loop frame the overdub wrote, and what it held before: the output plays that
  // while the head stays on the frame (a speed below 1).
  int64_t lastWritten = -1;
  float lastBaseL = 0.f, lastBaseR = 0.f;
  // The loop frame whose sound the output holds (lastBase): with a round trip the overdub
  // writes behind the frame it plays, so the two differ.
  int64_t lastRead = -1;
  // The round trip latched at the overdub's start: input arriving now was played over the
  // loop frame heard that many frames ago. odSkip: input frames still to come that were
  // played before the start bar line. odTail: input frames still owed to the last pass
  // after the end bar line, written from odTailHead on at odSpeed, the speed it played at.
  int64_t odLead = 0;
  int64_t odSkip = 0;
  int64_t odTail = 0;
  long double odTailHead = 0;
  long double odSpeed = 1;

  LayerMemory* memory = nullptr;
  LayerStack layers;
  // The buffer the queued take records into, so that the loop below stays as it was.
  AudioBuffer* nextTake = nullptr;
  // Undo steps (above 0) or redo steps (below 0) asked for while the current layer was
  // still being moved into a grown buffer: a swap then would leave part of it behind.
  int pendingSteps = 0;

  long double _playhead = 0;
  // Frames recorded, counted exactly: a float stops counting at 2^24 frames.
  int64_t _recordHead = 0;
  int _barCount = 0;
  // The take length asked for with the queued take, in bars (0: none).
  int queuedTakeBars = 0;
  // The length of the take under way, in bars (0: it runs until a press ends it).
  int takeBars = 0;

  // The take reading from the ring: its bar line on the musical clock, the round trip
  // latched there, the next clip frame to write, and its end (-1 while it records).
  const TakeSource* source = nullptr;
  bool filling = false;
  int64_t takeBar = 0;
  int64_t takeLead = 0;
  int64_t fillHead = 0;
  int64_t fillEnd = -1;
  // The take was given a larger buffer since it was queued: running out of room then cuts
  // it. Until then it waits for one, its frames kept by the ring.
  bool takeHadBuffer = true;

  // The capture under way: ring frames [captureFrom, captureFrom + captureLength), copied
  // up to captureCopied; captureWaitTold: the wait for its copy at a bar line was said.
  bool capturing = false;
  int64_t captureFrom = 0;
  int64_t captureLength = 0;
  int64_t captureCopied = 0;
  int captureBeats = 0;
  bool captureWaitTold = false;
  // The history's depth once its empty layer was pushed, and the musical frame of the press.
  int captureUndoDepth = 0;
  int64_t captureAskedAt = -1;

  Frames audio;
  double fpb = 0; // set by the looper before any bar line
  int64_t reserveFrames = 0;
  int64_t growthFrames = GROWTH_FRAMES;

  // The save under way: waiting for its buffer, then copying into it.
  SaveState saveState = SAVE_IDLE;
  Frames saveFrom;
  AudioBuffer* saveTo = nullptr;
  int64_t saveLength = 0;
  int64_t saveCopied = 0;
  int saveID = 0;
  int saveBeats = 0;
  // The save under way is the clip's alone: it answers the interface, not the state manager.
  bool savingAlone = false;
  // The file that save goes to: the interface's, back to it with the answer.
  std::string* aloneSavePath = nullptr;
  // The id every answer of the save under way carries: the session save's, or the
  // interface's request to save this clip alone.
  uint32_t answerId = 0;
  // The save whose buffer is lent was given up: its return ends it without an answer.
  bool lentForgotten = false;
  // A take wrote into the lent buffer (it began before a buffer of its own arrived): the
  // file written from it may hold some of the take, and the save reports a failure.
  bool lentOverwritten = false;
  char saveName[AudioBuffer::NAME_LENGTH + 1] = {};
  // A session save came while a take's last frames were still to come: it starts once
  // they came.
  bool saveAfterTail = false;
  // Save buffers still to come for saves that failed before theirs arrived.
  int staleSaveBuffers = 0;

  // wakeBit is set in *wakeMask whenever needsLooper() may have become true; the mask is
  // the clip's own while no looper watches it.
  uint32_t ownWakeMask = 0;
  uint32_t* wakeMask = &ownWakeMask;
  uint32_t wakeBit = 1;
  void wake() { *wakeMask |= wakeBit; }

  static const int PENDING_FREES = 4;
  AudioBuffer* pendingFrees[PENDING_FREES] = {};
  int pendingFreeCount = 0;
};

#endif
