#ifndef VESKO_TEST_LAYERTAKES_HXX
#define VESKO_TEST_LAYERTAKES_HXX

// A whole take on a clip, as the looper and the interface play their parts in it: the take
// is queued, the looper asks for the buffer the clip wants, the interface answers (or not,
// when gui.answerRecordRequests is off), the bar line starts the take, `frames` frames are
// recorded and the next bar line plays it. Frame i holds level + i on the left and
// level - i on the right, so every take's frames differ from every other's.

#include <algorithm>
#include <vector>

#include "guiside.hxx"
#include "looperclip.hxx"
#include "rtcheck.hxx"

struct TakeFrames {
  std::vector<float> left, right;
  int64_t length = 0;
};

inline void askAsLooper(LooperClip& c)
{
  if (c.wantsLargerBuffer()) {
    EventLooperClipRequestBuffer req(0, 0, (uint64_t)c.largerBufferSize());
    writeToGuiRingbuffer(&req);
    c.setBufferRequested(true);
  }
}

// Engine side of a period's hand-over: the answer the interface gave, if any.
inline void receiveAnswers(LooperClip& c, GuiSide& gui)
{
  while (AudioBuffer* ab = gui.take(EVENT_LOOPER_CLIP_REQUEST_BUFFER))
    c.receiveRecordBuffer(ab);
}

inline void startTake(LooperClip& c, GuiSide& gui)
{
  gui.answerThroughQueue = false;
  {
    rtcheck::ProcessScope rt;
    c.queueRecord();
    askAsLooper(c);
  }
  gui.drain();
  rtcheck::ProcessScope rt;
  receiveAnswers(c, gui);
  c.bar();
}

inline void recordLevel(LooperClip& c, float level, int64_t from, int frames)
{
  static float l[4096], r[4096];
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, 4096);
    for (int i = 0; i < n; i++) {
      l[i] = level + (float)(from + done + i);
      r[i] = level - (float)(from + done + i);
    }
    c.record(n, l, r);
    done += n;
  }
}

inline void wholeTake(LooperClip& c, GuiSide& gui, float level, int frames)
{
  startTake(c, gui);
  rtcheck::ProcessScope rt;
  recordLevel(c, level, 0, frames);
  c.queuePlay();
  c.bar();
}

// What the clip plays now.
inline TakeFrames framesOf(const LooperClip& c)
{
  TakeFrames t;
  t.length = c.getRecordedLength();
  const AudioBuffer* b = c.buffer();
  t.left.assign(b->getLeft().begin(), b->getLeft().begin() + t.length);
  t.right.assign(b->getRight().begin(), b->getRight().begin() + t.length);
  return t;
}

inline bool operator==(const TakeFrames& a, const TakeFrames& b)
{
  return a.length == b.length && a.left == b.left && a.right == b.right;
}

#endif
