#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "controllerupdater.hxx"
#include "engine_fixture.hxx"
#include "gridstate.hxx"
#include "guiside.hxx"
#include "layermemory.hxx"
#include "layertakes.hxx"
#include "listener.hxx"
#include "looperclip.hxx"
#include "statemanager.hxx"

namespace
{
// Frame i of a test signal: each channel tells the frame's number exactly.
inline float markL(int64_t i) { return (float)(i & 0xFFFF); }
inline float markR(int64_t i) { return (float)(i >> 16); }

class ClipTest : public EngineTest
{
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    jack->getControllerUpdater()->registerController(&heard);
    discardGui();
  }

  std::unique_ptr<LooperClip> makeClip(int track = 1, int scene = 2)
  {
    auto c = std::make_unique<LooperClip>(track, scene, jack->getStateManager(),
                                          jack->getControllerUpdater(), jack->getSamplerate());
    // Joins the engine's saves as a looper's clip does; it leaves them when destroyed.
    jack->getStateManager()->registerStately(c.get());
    c->setFpb(fpb);
    return c;
  }

  // The interface hands the buffer it was lent for a session save back, written; the save
  // then ends within a few periods.
  void giveBackLent(LooperClip& c, GuiSide& gui)
  {
    StateManager* sm = jack->getStateManager();
    {
      rtcheck::ProcessScope rt;
      c.lentBufferBack(gui.lent[0].ab);
      for (int i = 0; i < 100 && sm->saving(); i++)
        sm->process(64);
    }
    gui.lent.clear();
    gui.drain();
  }

  // Records n frames of the marked signal, from frame `from` of that signal.
  void recordMarked(LooperClip& c, int64_t from, int n)
  {
    for (int i = 0; i < n; i++) {
      inL[i] = markL(from + i);
      inR[i] = markR(from + i);
    }
    c.record(n, inL, inR);
  }

  // Plays the looper's part in growing a recording: ask when the clip wants a larger
  // buffer, hand the answer over the next period, keep the move going. Returns the
  // number of frames written.
  int64_t recordWithGrowth(LooperClip& c, GuiSide& gui, int64_t from, int64_t frames, int n)
  {
    gui.answerThroughQueue = false;
    int64_t done = 0;
    while (done < frames) {
      const int k = (int)std::min<int64_t>(n, frames - done);
      {
        rtcheck::ProcessScope rt;
        if (AudioBuffer* ab = gui.take(EVENT_LOOPER_CLIP_REQUEST_BUFFER))
          c.receiveRecordBuffer(ab);
        if (c.wantsLargerBuffer()) {
          EventLooperClipRequestBuffer req(0, 0, c.largerBufferSize());
          writeAsEngine(&req);
          c.setBufferRequested(true);
        }
        recordMarked(c, from + done, k);
        c.continueBufferMove(k);
      }
      gui.drain();
      done += k;
    }
    return done;
  }

  // Records at least `frames` frames, then on until a move into a larger buffer has just
  // begun. Returns the frames written.
  int64_t recordUntilMoving(LooperClip& c, GuiSide& gui, int64_t frames, int n)
  {
    int64_t done = recordWithGrowth(c, gui, 0, frames, n);
    while (!c.movingBuffer())
      done += recordWithGrowth(c, gui, done, n, n);
    return done;
  }

  double fpb = 300; // short bars keep the recordings in the clip's first buffer
  Listener heard;
  float inL[8192], inR[8192];
};

// Drives a fresh clip into a state by the requests and bar lines a performer would use.
void reach(LooperClip& c, int state)
{
  float l[16] = {}, r[16] = {};
  for (int i = 0; i < 16; i++)
    l[i] = r[i] = 0.1f * i;
  switch (state) {
  case STATE_EMPTY: break;
  case STATE_RECORD_QUEUED: c.queueRecord(); break;
  case STATE_RECORDING:
    c.queueRecord();
    c.bar();
    c.record(16, l, r);
    break;
  case STATE_PLAYING:
    reach(c, STATE_RECORDING);
    c.queuePlay();
    c.bar();
    break;
  case STATE_STOP_QUEUED:
    reach(c, STATE_PLAYING);
    c.queueStop();
    break;
  case STATE_STOPPED:
    reach(c, STATE_PLAYING);
    c.queueStop();
    c.bar();
    break;
  case STATE_PLAY_QUEUED:
    reach(c, STATE_STOPPED);
    c.queuePlay();
    break;
  }
}
} // namespace

// Every state, every request, then the bar line: the state after the request, the state
// after the bar, and what the bar announced (-1: nothing).
TEST_F(ClipTest, StateMachineTable)
{
  enum Request { NONE, PLAY, STOP, RECORD, CLEAR_QUEUE };
  struct Row {
    int start;
    Request request;
    int afterRequest, afterBar, announced;
  };
  const int none = -1;
  const Row table[] = {
    {STATE_EMPTY, NONE, 0, 0, none},
    {STATE_EMPTY, PLAY, 2, 0, 0},
    {STATE_EMPTY, STOP, 0, 0, none},
    {STATE_EMPTY, RECORD, 6, 5, 5},
    {STATE_EMPTY, CLEAR_QUEUE, 0, 0, none},

    {STATE_RECORD_QUEUED, NONE, 6, 5, 5},
    {STATE_RECORD_QUEUED, PLAY, 2, 0, 0},
    {STATE_RECORD_QUEUED, STOP, 6, 5, 5},
    {STATE_RECORD_QUEUED, RECORD, 6, 5, 5},
    {STATE_RECORD_QUEUED, CLEAR_QUEUE, 0, 0, none},

    {STATE_RECORDING, NONE, 5, 5, none},
    {STATE_RECORDING, PLAY, 2, 1, 1},
    {STATE_RECORDING, STOP, 4, 3, 3},
    {STATE_RECORDING, RECORD, 6, 5, 5},
    {STATE_RECORDING, CLEAR_QUEUE, 5, 5, none},

    {STATE_PLAY_QUEUED, NONE, 2, 1, 1},
    {STATE_PLAY_QUEUED, PLAY, 2, 1, 1},
    {STATE_PLAY_QUEUED, STOP, 4, 3, 3},
    {STATE_PLAY_QUEUED, RECORD, 6, 5, 5},
    {STATE_PLAY_QUEUED, CLEAR_QUEUE, 3, 3, none},

    {STATE_PLAYING, NONE, 1, 1, none},
    {STATE_PLAYING, PLAY, 2, 1, 1},
    {STATE_PLAYING, STOP, 4, 3, 3},
    {STATE_PLAYING, RECORD, 6, 5, 5},
    {STATE_PLAYING, CLEAR_QUEUE, 1, 1, none},

    {STATE_STOP_QUEUED, NONE, 4, 3, 3},
    {STATE_STOP_QUEUED, PLAY, 2, 1, 1},
    {STATE_STOP_QUEUED, STOP, 4, 3, 3},
    {STATE_STOP_QUEUED, RECORD, 6, 5, 5},
    {STATE_STOP_QUEUED, CLEAR_QUEUE, 1, 1, none},

    {STATE_STOPPED, NONE, 3, 3, none},
    {STATE_STOPPED, PLAY, 2, 1, 1},
    {STATE_STOPPED, STOP, 4, 3, 3},
    {STATE_STOPPED, RECORD, 6, 5, 5},
    {STATE_STOPPED, CLEAR_QUEUE, 3, 3, none},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(testing::Message() << GridStateNames[row.start] << " + request " << row.request);
    auto clip = makeClip(3, 4);
    int reached, afterRequest, afterBar;
    bool queued;
    {
      rtcheck::ProcessScope rt;
      reach(*clip, row.start);
      reached = clip->getState();
      heard.log.clear();
      switch (row.request) {
      case NONE: break;
      case PLAY: clip->queuePlay(); break;
      case STOP: clip->queueStop(); break;
      case RECORD: clip->queueRecord(); break;
      case CLEAR_QUEUE: clip->clearQueue(); break;
      }
      afterRequest = clip->getState();
      queued = clip->isQueued();
      clip->bar();
      afterBar = clip->getState();
    }
    ASSERT_EQ(reached, row.start);
    EXPECT_EQ(afterRequest, row.afterRequest);
    EXPECT_EQ(queued, row.afterRequest == 2 || row.afterRequest == 4 || row.afterRequest == 6);
    EXPECT_EQ(afterBar, row.afterBar);
    std::vector<Heard> states = heard.only(Heard::STATE);
    if (row.announced == none)
      EXPECT_TRUE(states.empty());
    else
      EXPECT_EQ(states, std::vector<Heard>{stateOf(3, 4, row.announced)});
    // Stopping at a bar line also resets the progress shown.
    std::vector<Heard> progress = heard.only(Heard::PROGRESS);
    if (row.afterBar == STATE_STOPPED && row.announced == STATE_STOPPED)
      EXPECT_EQ(progress, std::vector<Heard>{progressOf(3, 4, 0.f)});
    else
      EXPECT_TRUE(progress.empty());
  }
}

// A stop and a recording queued together on a clip with audio: the bar stops it and the
// next bar starts recording. In between it shows the queued recording, which is what is
// going to happen, rather than "Stopped".
TEST_F(ClipTest, StopWithRecordingQueuedRecordsAtTheFollowingBar)
{
  auto clip = makeClip(0, 0);
  {
    rtcheck::ProcessScope rt;
    reach(*clip, STATE_PLAYING);
    clip->queueRecord();
    clip->queueStop();
    EXPECT_EQ(clip->getState(), STATE_RECORD_QUEUED);
    heard.log.clear();
    clip->bar();
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_FALSE(clip->isRecording());
    clip->bar();
    EXPECT_TRUE(clip->isRecording());
  }
  EXPECT_EQ(heard.only(Heard::STATE), (std::vector<Heard>{stateOf(0, 0, 6), stateOf(0, 0, 5)}));
}

// Recorded from one bar line to the third after it, then played: 12 beats, a length of
// the frames recorded between the bar lines, and playback that starts on the bar line with
// frame 0.
TEST_F(ClipTest, ThreeBarsRecordedThenPlayedSampleExact)
{
  fpb = 300.7; // 12 beats of it would truncate to 3608 frames: the take has 3609
  auto clip = makeClip();
  const int barFrames = 1203; // four beats of 300.7, as the time manager lays them
  rtcheck::ProcessScope rt;
  clip->queueRecord();
  clip->bar();
  int64_t frame = 0;
  for (int bar = 0; bar < 3; bar++) {
    for (int done = 0; done < barFrames; done += 401) {
      recordMarked(*clip, frame, 401);
      frame += 401;
    }
    if (bar == 2)
      clip->queuePlay();
    clip->bar();
  }
  EXPECT_EQ(clip->getBeats(), 12);
  EXPECT_EQ(clip->getLengthFrames(), 3 * barFrames);
  EXPECT_EQ(clip->getRecordedLength(), 3 * barFrames);
  ASSERT_EQ(clip->getState(), STATE_PLAYING);
  for (int64_t i = 0; i < 2 * 3 * barFrames; i++) {
    float l, r;
    clip->nextSample(1.0L, l, r);
    const int64_t want = i % (3 * barFrames);
    ASSERT_EQ(l, markL(want)) << "frame " << i;
    ASSERT_EQ(r, markR(want)) << "frame " << i;
  }
}

TEST_F(ClipTest, PlaybackRestartsEveryBarForShortClipsAndEveryFourBeatsOtherwise)
{
  auto clip = makeClip();
  rtcheck::ProcessScope rt;
  reach(*clip, STATE_PLAYING); // 16 frames, 4 beats
  float l, r;
  for (int i = 0; i < 5; i++)
    clip->nextSample(1.0L, l, r);
  clip->setBeats(2);
  clip->bar();
  EXPECT_EQ(clip->getProgress(), 0.f) << "a clip of fewer than four beats restarts at every bar";

  clip->setBeats(8);
  for (int i = 0; i < 5; i++)
    clip->nextSample(1.0L, l, r);
  clip->bar();
  EXPECT_GT(clip->getProgress(), 0.f) << "an eight-beat clip runs on through its first bar";
  clip->bar();
  EXPECT_EQ(clip->getProgress(), 0.f);
}

TEST_F(ClipTest, SetPlayheadOnlyMovesAPlayingClip)
{
  auto clip = makeClip(5, 6);
  {
    rtcheck::ProcessScope rt;
    reach(*clip, STATE_STOPPED);
    heard.log.clear();
    clip->setPlayhead(0);
    EXPECT_TRUE(heard.log.empty());
    clip->queuePlay();
    clip->bar();
    heard.log.clear();
    clip->setPlayhead(4);
  }
  EXPECT_EQ(heard.log, std::vector<Heard>{progressOf(5, 6, 4.f / 16)});
  EXPECT_FLOAT_EQ(clip->getProgress(), 4.f / 16);
}

// The last half frame before the end of a full buffer rounds up to the loop's first frame,
// not to a frame past the channel.
TEST_F(ClipTest, PlaybackNeverReadsPastTheChannel)
{
  auto clip = makeClip();
  auto* ab = new AudioBuffer(10);
  for (int i = 0; i < 10; i++)
    ab->getLeft()[i] = ab->getRight()[i] = i + 1.f;
  rtcheck::ProcessScope rt;
  clip->loadBuffer(ab);
  clip->queuePlay();
  clip->bar();
  clip->setPlayhead(9.6f);
  float l, r;
  clip->nextSample(1.5L, l, r);
  EXPECT_EQ(l, 1.f);
  clip->nextSample(1.5L, l, r); // 11.1: past the end, so the loop starts again
  EXPECT_EQ(l, 1.f);
  clip->nextSample(1.5L, l, r); // 1.5 rounds to frame 2
  EXPECT_EQ(r, 3.f);
}

// The looper's playback reads a stretch at a time between the loop's ends: it gives the
// frames that reading frame by frame gives, at speed 1 and at others, from a whole or a
// fractional playhead, across many wraps and in periods that end anywhere in the loop.
// (The speeds put no frame exactly half-way between two, where the two ways of moving the
// head may round to different neighbours.)
TEST_F(ClipTest, PlaybackInStretchesReadsTheFramesThatFrameByFrameReads)
{
  struct Case {
    long double speed;
    float start;
    unsigned period;
  } cases[] = {{1.0L, 0.f, 64},     {1.0L, 2.25f, 100},  {1.0L, 0.5f, 64},
               {0.75L, 0.f, 256},   {1.5L, 9.6f, 64},    {1.0L, 999.f, 1},
               {7.5L, 0.f, 128},    {std::sqrt(2.0L), 3.f, 100},
               {0.6180339887498948482L, 998.f, 256}, {2.7182818284590452354L, 0.f, 37}};
  for (const Case& c : cases) {
    auto loaded = [&] {
      auto clip = makeClip();
      auto* ab = new AudioBuffer(1000);
      for (int i = 0; i < 1000; i++) {
        ab->getLeft()[i] = markL(i);
        ab->getRight()[i] = -markL(i);
      }
      rtcheck::ProcessScope rt;
      clip->loadBuffer(ab);
      clip->queuePlay();
      clip->bar();
      clip->setPlayhead(c.start);
      return clip;
    };
    auto stretches = loaded(), frames = loaded();
    std::vector<float> l(c.period), r(c.period);
    for (int p = 0; p < 8000 / (int)c.period; p++) {
      std::fill(l.begin(), l.end(), 0.f);
      std::fill(r.begin(), r.end(), 0.f);
      {
        rtcheck::ProcessScope rt;
        stretches->play(c.speed, l.data(), r.data(), c.period);
      }
      for (unsigned i = 0; i < c.period; i++) {
        float fl, fr;
        frames->nextSample(c.speed, fl, fr);
        ASSERT_EQ(l[i], fl) << "speed " << (double)c.speed << " from " << c.start << ", period " << p
                            << ", frame " << i;
        ASSERT_EQ(r[i], fr);
      }
    }
    EXPECT_NEAR(stretches->getProgress(), frames->getProgress(), 1e-6) << (double)c.speed;
  }
}

TEST_F(ClipTest, LoadingStopsTheClipAndHandsTheOldBufferBack)
{
  auto clip = makeClip(2, 7);
  GuiSide gui;
  auto* loaded = new AudioBuffer(500);
  const AudioBuffer* old = clip->buffer();
  {
    rtcheck::ProcessScope rt;
    reach(*clip, STATE_PLAYING);
    heard.log.clear();
    clip->loadBuffer(loaded);
  }
  EXPECT_EQ(clip->getState(), STATE_STOPPED);
  EXPECT_EQ(clip->getRecordedLength(), 500);
  EXPECT_EQ(clip->getProgress(), 0.f);
  EXPECT_EQ(heard.log, std::vector<Heard>{progressOf(2, 7, 0.f)});
  gui.drain();
  EXPECT_EQ(gui.freed, std::vector<const AudioBuffer*>{old});
  EXPECT_EQ(clip->buffer(), loaded);
}

// A buffer that fills before a larger one arrives: the frames that do not fit are lost, so
// the take ends at the last bar line it passed, with beats that match its frames, and is
// queued to play from the next bar line (or, without a whole bar, leaves the clip empty).
// The window is told, once, and the request that never came back does not hold up the
// next take's own.
TEST_F(ClipTest, AFullBufferEndsTheTakeAtItsLastBarLine)
{
  struct Case {
    double fpb;
    int beats, state;
  } cases[] = {{300, 12, STATE_PLAY_QUEUED}, {24000, 0, STATE_EMPTY}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fpb);
    fpb = k.fpb;
    auto clip = makeClip(4, 1);
    GuiSide gui;
    {
      rtcheck::ProcessScope rt;
      clip->queueRecord();
      clip->bar();
      clip->setBufferRequested(true); // asked, and never answered
      for (int i = 0; i < 29; i++) {
        recordMarked(*clip, i * 150, 150); // 4350 frames
        if ((i + 1) * 150 % (int)(4 * fpb) == 0)
          clip->bar();
      }
      recordMarked(*clip, 29 * 150, 150); // only 60 fit
    }
    EXPECT_EQ(clip->getState(), k.state);
    EXPECT_EQ(clip->getBeats(), k.beats);
    EXPECT_EQ(clip->getRecordedLength(), k.beats * (int64_t)fpb);
    EXPECT_EQ(clip->getLengthFrames(), k.beats * (int64_t)fpb);
    gui.drain();
    EXPECT_EQ(gui.prints, std::vector<std::string>{"LooperClip t 4, s 1, Error: out of mem!"});
    ASSERT_EQ(gui.cuts.size(), 1u);
    EXPECT_EQ(gui.cuts[0].bars, k.beats / 4);
    EXPECT_EQ(gui.cuts[0].reason, EventLooperTakeCut::NO_ROOM);
    rtcheck::ProcessScope rt;
    clip->queueRecord();
    EXPECT_TRUE(clip->wantsLargerBuffer()) << "the next take asks for room again";
  }
}

// Past 2^24 frames a float frame counter stops counting; the clip keeps every frame. The
// buffer grows several times on the way, each move of what was recorded taking bounded
// slices, and every frame read back is the frame recorded.
TEST_F(ClipTest, RecordingLongerThanTwoToThe24FramesIsKeptWhole)
{
  fpb = 24000;
  auto clip = makeClip();
  GuiSide gui;
  const int64_t total = (1 << 24) + 12345;
  {
    rtcheck::ProcessScope rt;
    clip->queueRecord();
    clip->bar();
  }
  recordWithGrowth(*clip, gui, 0, total, 1024);
  EXPECT_EQ(clip->getRecordedLength(), total);
  EXPECT_TRUE(gui.prints.empty()) << "no frame dropped: " << gui.prints.front();
  EXPECT_GT(gui.recordRequests.size(), 10u);
  // Stop at a bar line and play it back while the last move may still be under way.
  {
    rtcheck::ProcessScope rt;
    clip->queuePlay();
    clip->bar();
  }
  int64_t wrong = 0;
  for (int64_t i = 0; i < total; i += 1024) {
    rtcheck::ProcessScope rt;
    for (int64_t j = i; j < std::min(total, i + 1024); j++) {
      float l, r;
      clip->nextSample(1.0L, l, r);
      wrong += (l != markL(j) || r != markR(j));
    }
    clip->continueBufferMove(1024);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(clip->movingBuffer());
  // Every replaced buffer went back to the interface.
  gui.drain();
  EXPECT_EQ(gui.freed.size(), gui.recordRequests.size() - gui.answers.size());
}

// A new take while the previous one is still being moved into a larger buffer starts
// cleanly from frame 0; the move is dropped and its old buffer handed back.
TEST_F(ClipTest, ANewTakeDuringABufferMoveStartsCleanly)
{
  fpb = 24000;
  auto clip = makeClip();
  GuiSide gui;
  {
    rtcheck::ProcessScope rt;
    clip->queueRecord();
    clip->bar();
  }
  recordUntilMoving(*clip, gui, 400000, 64);
  {
    rtcheck::ProcessScope rt;
    clip->queueRecord();
    clip->bar();
  }
  EXPECT_FALSE(clip->movingBuffer());
  recordWithGrowth(*clip, gui, 1000000, 3000, 64);
  {
    rtcheck::ProcessScope rt;
    clip->queuePlay();
    clip->bar();
    for (int64_t i = 0; i < 3000; i++) {
      float l, r;
      clip->nextSample(1.0L, l, r);
      ASSERT_EQ(l, markL(1000000 + i));
      ASSERT_EQ(r, markR(1000000 + i));
    }
  }
}

// Answers to requests that no longer stand, and buffers no larger than the current one,
// go back to the interface instead of being adopted or leaked.
TEST_F(ClipTest, UnwantedRecordBuffersGoBack)
{
  auto clip = makeClip();
  GuiSide gui;
  auto* unasked = new AudioBuffer(100000);
  auto* small = new AudioBuffer(1000);
  const AudioBuffer* original = clip->buffer();
  {
    rtcheck::ProcessScope rt;
    clip->receiveRecordBuffer(unasked);
    clip->setBufferRequested(true);
    clip->receiveRecordBuffer(small);
    EXPECT_FALSE(clip->bufferRequested()) << "the looper may ask again";
  }
  EXPECT_EQ(clip->buffer(), original);
  gui.drain();
  EXPECT_EQ(gui.freed, (std::vector<const AudioBuffer*>{unasked, small}));
}

// A buffer grows by a fixed 44100 frames at the usual rates, and by a second's worth below
// them; either way a long take keeps every frame.
TEST_F(ClipTest, GrowthStepFollowsLowRatesAndTakesStayWhole)
{
  const struct {
    int rate;
    int64_t step;
  } cases[] = {{96000, 44100}, {48000, 44100}, {44100, 44100}, {22050, 22050}, {8000, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    LooperClip clip(1, 2, jack->getStateManager(), jack->getControllerUpdater(), c.rate);
    clip.setFpb(c.rate / 2.0);
    const int64_t start = clip.getBufferLength();
    GuiSide gui;
    bool wants;
    int64_t asked;
    {
      rtcheck::ProcessScope rt;
      clip.queueRecord();
      wants = clip.wantsLargerBuffer();
      asked = clip.largerBufferSize();
      clip.bar();
    }
    EXPECT_TRUE(wants);
    EXPECT_EQ(asked, start + c.step);
    const int64_t total = 40 * (int64_t)c.rate;
    recordWithGrowth(clip, gui, 0, total, 256);
    EXPECT_EQ(clip.getRecordedLength(), total);
    EXPECT_TRUE(gui.prints.empty()) << "no frame dropped: " << gui.prints.front();
    ASSERT_FALSE(gui.recordRequests.empty());
    EXPECT_EQ((int64_t)gui.recordRequests.front(), start + c.step);
    gui.drain();
  }
}

// ---- saving one clip ----

class ClipSaveTest : public ClipTest
{
protected:
  // A stopped clip holding `frames` frames of the marked signal, 4 beats long.
  std::unique_ptr<LooperClip> clipWith(int64_t frames, int track = 6, int scene = 3)
  {
    fpb = frames / 4.0;
    auto clip = makeClip(track, scene);
    {
      rtcheck::ProcessScope rt;
      clip->queueRecord();
      clip->bar();
    }
    recordWithGrowth(*clip, gui, 0, frames, 256);
    {
      rtcheck::ProcessScope rt;
      clip->queueStop();
      clip->bar();
    }
    for (int i = 0; i < 100000 && clip->movingBuffer(); i++) {
      rtcheck::ProcessScope rt;
      clip->continueBufferMove(256);
    }
    gui.clear();
    gui.answerThroughQueue = false;
    return clip;
  }

  void expectMarked(const GuiSide::Saved& s, int64_t frames)
  {
    ASSERT_EQ((int64_t)s.left.size(), frames);
    int64_t wrong = 0;
    for (int64_t i = 0; i < frames; i++)
      wrong += s.left[i] != markL(i) || s.right[i] != markR(i);
    EXPECT_EQ(wrong, 0);
  }

  GuiSide gui;
};

// A clip saved alone is copied, a bounded slice per period.
TEST_F(ClipSaveTest, ACopyIsSpreadOverPeriodsAndCarriesTheClipsFacts)
{
  auto clip = clipWith(100000);
  {
    rtcheck::ProcessScope rt;
    clip->saveAlone();
  }
  gui.drain();
  ASSERT_EQ(gui.saveRequests, std::vector<uint64_t>{100000});
  EXPECT_TRUE(gui.printed("LC::save() track 6, scene 3"));
  AudioBuffer* sb = gui.take(EVENT_REQUEST_SAVE_BUFFER);
  int periods = 0;
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(sb);
    while (clip->saveUnderWay()) {
      EXPECT_LE(clip->continueSave(4096), 4096);
      periods++;
    }
  }
  EXPECT_EQ(periods, (100000 + 4095) / 4096);
  gui.drain();
  EXPECT_EQ(gui.finishes, 0) << "no session save is involved";
  EXPECT_EQ(gui.types.back(), EVENT_STATE_SAVE_BUFFER);
  ASSERT_EQ(gui.saved.size(), 1u);
  const GuiSide::Saved& s = gui.saved[0];
  EXPECT_EQ(s.track, 6);
  EXPECT_EQ(s.scene, 3);
  EXPECT_EQ(s.id, clip->buffer()->getID());
  EXPECT_EQ(s.beats, 4);
  EXPECT_EQ(s.lengthFrames, 100000);
  EXPECT_FALSE(s.keepBuffer);
  expectMarked(s, 100000);
  EXPECT_EQ(clip->getState(), STATE_STOPPED) << "the clip itself is untouched";
}

// A clip that starts a new take while its copy is under way still saves what it held
// when the save began: the take never overwrites a frame the copy has not taken.
TEST_F(ClipSaveTest, ANewTakeDuringTheCopyDoesNotReachTheSavedAudio)
{
  auto clip = clipWith(50000);
  {
    rtcheck::ProcessScope rt;
    clip->saveAlone();
  }
  gui.drain();
  AudioBuffer* sb = gui.take(EVENT_REQUEST_SAVE_BUFFER);
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(sb);
    clip->continueSave(1000);
    clip->queueRecord();
    clip->bar();
  }
  // A loud new take, recorded while the copy crawls along a few frames a period.
  for (int p = 0; p < 400 && clip->saveUnderWay(); p++) {
    rtcheck::ProcessScope rt;
    for (int i = 0; i < 256; i++)
      inL[i] = inR[i] = -1.f;
    clip->record(256, inL, inR);
    clip->continueSave(10);
  }
  EXPECT_FALSE(clip->saveUnderWay());
  gui.drain();
  ASSERT_EQ(gui.saved.size(), 1u);
  expectMarked(gui.saved[0], 50000);
}

// Loading a sample into a clip whose copy is under way: the save still writes the old
// audio, and the old buffer goes back only once the copy has done with it.
TEST_F(ClipSaveTest, LoadingDuringTheCopyKeepsTheOldBufferUntilItIsCopied)
{
  auto clip = clipWith(50000);
  const AudioBuffer* old = clip->buffer();
  auto* loaded = new AudioBuffer(10);
  {
    rtcheck::ProcessScope rt;
    clip->saveAlone();
  }
  gui.drain();
  AudioBuffer* sb = gui.take(EVENT_REQUEST_SAVE_BUFFER);
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(sb);
    clip->continueSave(1000);
    clip->loadBuffer(loaded);
  }
  gui.drain();
  EXPECT_FALSE(gui.wasFreed(old));
  {
    rtcheck::ProcessScope rt;
    while (clip->saveUnderWay())
      clip->continueSave(1000);
  }
  gui.drain();
  EXPECT_TRUE(gui.wasFreed(old));
  ASSERT_EQ(gui.saved.size(), 1u);
  expectMarked(gui.saved[0], 50000);
}

// A save that begins while the clip is moving into a larger buffer reads each frame
// from wherever it is.
TEST_F(ClipSaveTest, ASaveDuringABufferMoveReadsEveryFrame)
{
  fpb = 24000;
  auto clip = makeClip(1, 1);
  {
    rtcheck::ProcessScope rt;
    clip->queueRecord();
    clip->bar();
  }
  const int64_t recorded = recordUntilMoving(*clip, gui, 400000, 64);
  {
    rtcheck::ProcessScope rt;
    clip->queueStop();
    clip->bar(); // the take is all the save writes
  }
  ASSERT_TRUE(clip->movingBuffer());
  gui.clear();
  gui.answerThroughQueue = false;
  {
    rtcheck::ProcessScope rt;
    clip->save();
  }
  gui.drain();
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(gui.take(EVENT_REQUEST_SAVE_BUFFER));
    while (clip->saveUnderWay()) {
      clip->continueSave(5000);
      clip->continueBufferMove(64); // the move goes on beside the copy
    }
  }
  gui.drain();
  ASSERT_EQ(gui.saved.size(), 1u);
  expectMarked(gui.saved[0], recorded);
}

TEST_F(ClipSaveTest, ATooSmallSaveBufferIsRefusedAndHandedBack)
{
  auto clip = clipWith(20000, 2, 5);
  gui.saveBufferShortBy = 1;
  {
    rtcheck::ProcessScope rt;
    clip->saveAlone();
  }
  gui.drain();
  AudioBuffer* sb = gui.take(EVENT_REQUEST_SAVE_BUFFER);
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(sb);
  }
  EXPECT_FALSE(clip->saveUnderWay());
  gui.drain();
  EXPECT_TRUE(gui.printed("LC:: 2, 5: can't save, buf too small"));
  EXPECT_EQ(gui.notSaved, 1) << "the interface is told";
  EXPECT_TRUE(gui.wasFreed(sb));
  EXPECT_TRUE(gui.saved.empty());
}

// A new take that begins before the save buffer has even arrived would overwrite the
// audio to be saved: that clip's save fails, openly, and its buffer goes back unused.
TEST_F(ClipSaveTest, ATakeBeforeTheSaveBufferArrivesFailsThatSave)
{
  auto clip = clipWith(20000, 3, 3);
  {
    rtcheck::ProcessScope rt;
    clip->saveAlone();
    clip->queueRecord();
    clip->bar();
    recordMarked(*clip, 0, 256);
  }
  gui.drain();
  EXPECT_TRUE(gui.printed("LC:: 3, 3: re-recorded before saved"));
  EXPECT_EQ(gui.notSaved, 1);
  AudioBuffer* sb = gui.take(EVENT_REQUEST_SAVE_BUFFER);
  {
    rtcheck::ProcessScope rt;
    clip->receiveSaveBuffer(sb);
  }
  gui.drain();
  EXPECT_TRUE(gui.wasFreed(sb));
  EXPECT_TRUE(gui.saved.empty());
}

TEST_F(ClipSaveTest, EmptyAndRecordingClipsCountAsSavedAtOnce)
{
  auto empty = makeClip(0, 0);
  auto recording = makeClip(0, 1);
  auto queued = makeClip(0, 2);
  {
    rtcheck::ProcessScope rt;
    reach(*recording, STATE_RECORDING);
    reach(*queued, STATE_PLAYING);
    queued->queueRecord();
    jack->getStateManager()->save();
  }
  gui.drain();
  EXPECT_TRUE(gui.saveRequests.empty());
  EXPECT_EQ(gui.finishes, 1) << "every clip answered at once";
  EXPECT_TRUE(gui.saved.empty());
}

TEST_F(ClipTest, ResetEmptiesAClipWithAudioAndSaysSo)
{
  auto clip = makeClip(7, 9);
  auto empty = makeClip(7, 8);
  GuiSide gui;
  {
    rtcheck::ProcessScope rt;
    reach(*clip, STATE_PLAYING);
    heard.log.clear();
    clip->reset();
    empty->reset();
  }
  EXPECT_EQ(clip->getState(), STATE_EMPTY);
  EXPECT_EQ(clip->getRecordedLength(), 0);
  EXPECT_EQ(heard.log, std::vector<Heard>{progressOf(7, 9, 0.f)});
  gui.drain();
  EXPECT_EQ(gui.prints, std::vector<std::string>{"LC::reset() track 7, scene 9"});
}

// A second save while the first is still waiting for its buffers would share its counts
// and could finish it early: it is refused (and the refusal answered at once, by the second
// save's id, since the interface waits for it), and the first completes untouched.
TEST_F(ClipSaveTest, ASecondSaveBeforeTheFirstIsDoneIsRefused)
{
  auto clip = clipWith(30000, 4, 4);
  StateManager* sm = jack->getStateManager();
  gui.holdLent = true;
  {
    rtcheck::ProcessScope rt;
    sm->save(1);
    sm->save(2);
  }
  gui.drain();
  ASSERT_EQ(gui.lent.size(), 1u);
  EXPECT_TRUE(gui.printed("Save refused: the last save is not done yet"));
  EXPECT_EQ(gui.finishIds, std::vector<int64_t>{-2}) << "the first not before the lent buffer is back";
  giveBackLent(*clip, gui);
  EXPECT_EQ(gui.finishIds, (std::vector<int64_t>{-2, 1}));
  ASSERT_EQ(gui.saved.size(), 1u);
  expectMarked(gui.saved[0], 30000);
  EXPECT_EQ(gui.saved[0].saveId, 1u);
  EXPECT_EQ(sm->getSaveSuccess(), 0);
  EXPECT_EQ(sm->getSaveErrors(), 0);

  // Once done, the next save goes ahead.
  {
    rtcheck::ProcessScope rt;
    sm->save();
  }
  gui.drain();
  EXPECT_EQ(gui.lent.size(), 1u);
  EXPECT_EQ(gui.saved.size(), 2u);
  {
    rtcheck::ProcessScope rt;
    clip->lentBufferBack(gui.lent[0].ab);
  }
  gui.lent.clear();
}

// A session save lends the clip's own buffer: nothing is copied, and the save is answered
// once the interface has written it and handed it back. A take queued meanwhile gets a
// buffer of its own at once, so the lent samples stay as they were, and the lent buffer
// is freed once back (the clip records elsewhere now).
TEST_F(ClipSaveTest, ASessionSaveLendsTheBufferAndATakeGetsItsOwn)
{
  auto clip = clipWith(40000, 5, 2);
  const AudioBuffer* own = clip->buffer();
  StateManager* sm = jack->getStateManager();
  gui.holdLent = true;
  {
    rtcheck::ProcessScope rt;
    sm->save();
  }
  gui.drain();
  ASSERT_EQ(gui.lent.size(), 1u);
  EXPECT_EQ(gui.lent[0].ab, own) << "the clip's own buffer";
  EXPECT_TRUE(gui.saveRequests.empty()) << "no copy";
  EXPECT_EQ(gui.saved[0].lengthFrames, 40000);
  EXPECT_EQ(gui.saved[0].beats, 4);
  EXPECT_TRUE(clip->bufferLent());

  {
    rtcheck::ProcessScope rt;
    clip->queueRecord();
  }
  ASSERT_TRUE(clip->wantsLargerBuffer()) << "a take on a lent buffer asks for its own";
  auto* fresh = new AudioBuffer(clip->largerBufferSize());
  {
    rtcheck::ProcessScope rt;
    clip->setBufferRequested(true);
    clip->receiveRecordBuffer(fresh);
    clip->bar();
    for (int p = 0; p < 50; p++) {
      for (int i = 0; i < 256; i++)
        inL[i] = inR[i] = -1.f;
      clip->record(256, inL, inR);
    }
  }
  EXPECT_EQ(clip->buffer(), fresh);
  EXPECT_FALSE(clip->bufferLent());
  // The interface writes only now, long after the take began.
  GuiSide::Saved lentNow = gui.saved[0];
  lentNow.left.assign(own->getLeft().begin(), own->getLeft().begin() + 40000);
  lentNow.right.assign(own->getRight().begin(), own->getRight().begin() + 40000);
  expectMarked(lentNow, 40000);
  giveBackLent(*clip, gui);
  EXPECT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.clipsNotSaved, 0);
  EXPECT_TRUE(gui.wasFreed(own)) << "back and no longer the clip's: freed";
}

// A take that begins before a buffer of its own arrived writes into the lent buffer: the
// file may hold part of it, so that clip's save is reported as failed (and the session
// file is then not put in place by the interface).
TEST_F(ClipSaveTest, ATakeIntoALentBufferFailsThatSave)
{
  auto clip = clipWith(20000, 3, 4);
  StateManager* sm = jack->getStateManager();
  gui.holdLent = true;
  {
    rtcheck::ProcessScope rt;
    sm->save();
    clip->queueRecord();
    clip->bar();
    recordMarked(*clip, 0, 256);
    clip->lentBufferBack(const_cast<AudioBuffer*>(clip->buffer()));
    for (int i = 0; i < 10 && sm->saving(); i++)
      sm->process(64);
  }
  gui.lent.clear();
  gui.drain();
  EXPECT_TRUE(gui.printed("LC:: 3, 4: recorded over while it was being saved"));
  EXPECT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.clipsNotSaved, 1);
  EXPECT_FALSE(gui.wasFreed(clip->buffer()));
}

// ---- Layers: every take keeps the loop below it, and undo and redo step through them ----

namespace
{
class ClipLayerTest : public ClipTest
{
protected:
  std::unique_ptr<LooperClip> makeLayered(int track = 1, int scene = 2)
  {
    auto c = std::make_unique<LooperClip>(track, scene, jack->getStateManager(),
                                          jack->getControllerUpdater(), jack->getSamplerate(), &memory);
    jack->getStateManager()->registerStately(c.get());
    c->setFpb(fpb);
    return c;
  }
  // The budget's period: its queue of dropped buffers goes back to the interface.
  void handBack(GuiSide& gui)
  {
    {
      rtcheck::ProcessScope rt;
      while (memory.waitingFrees() > 0)
        memory.processRT();
    }
    gui.drain();
  }
  // The looper's and the interface's parts in an overdub's copy: asked for, made, received.
  void copyForOverdub(LooperClip& c, GuiSide& gui)
  {
    gui.answerThroughQueue = false;
    {
      rtcheck::ProcessScope rt;
      c.askForLayerCopy();
    }
    gui.drain();
    rtcheck::ProcessScope rt;
    for (const EventLooperLayerBuffer& a : gui.layerAnswers)
      c.receiveLayerBuffer(a.source, a.made, a.serial);
    gui.layerAnswers.clear();
  }
  // An overdub on a playing clip, from its next bar line (the loop's start).
  void startOverdub(LooperClip& c, GuiSide& gui)
  {
    {
      rtcheck::ProcessScope rt;
      ASSERT_TRUE(c.toggleOverdub());
    }
    copyForOverdub(c, gui);
    rtcheck::ProcessScope rt;
    c.bar();
    ASSERT_EQ(c.getState(), STATE_OVERDUBBING);
  }
  // n frames of overdub at speed 1; input frame k is level + k on both channels.
  void overdubFrames(LooperClip& c, float level, int64_t from, int n)
  {
    static float l[4096], r[4096], outL[4096], outR[4096];
    for (int done = 0; done < n;) {
      const int k = std::min(n - done, 4096);
      for (int i = 0; i < k; i++)
        l[i] = r[i] = level + (float)(from + done + i);
      rtcheck::ProcessScope rt;
      c.overdub(1.0L, l, r, outL, outR, (unsigned)k);
      done += k;
    }
  }
  // A take of 1000 frames (recordLevel's, at `level`) with one pass and a half of overdub
  // over it: frame j gets 1000 + j added, and the first 500 also 2000 + j.
  static TakeFrames overdubbedTake(float level)
  {
    TakeFrames t;
    t.length = 1000;
    for (int j = 0; j < 1000; j++) {
      const float added = (1000.f + j) + (j < 500 ? 2000.f + j : 0.f);
      t.left.push_back(level + j + added);
      t.right.push_back(level - j + added);
    }
    return t;
  }
  LayerMemory memory;
};
} // namespace

// Three takes of different lengths; each undo gives back the loop before it, frame for frame
// and at its own length, the last one the empty clip; each redo brings the next one back.
TEST_F(ClipLayerTest, UndoAndRedoStepThroughTheTakesBitForBit)
{
  auto clip = makeLayered();
  GuiSide gui;
  std::vector<TakeFrames> takes;
  const int lengths[] = {1000, 1500, 800};
  for (int k = 0; k < 3; k++) {
    wholeTake(*clip, gui, 10.f * (k + 1), lengths[k]);
    takes.push_back(framesOf(*clip));
  }
  ASSERT_EQ(clip->undoDepth(), 3);
  ASSERT_EQ(clip->getState(), STATE_PLAYING);
  handBack(gui);
  gui.freed.clear();

  for (int k = 1; k >= 0; k--) {
    {
      rtcheck::ProcessScope rt;
      ASSERT_TRUE(clip->undo());
    }
    EXPECT_TRUE(framesOf(*clip) == takes[k]) << "undo to take " << k;
    EXPECT_EQ(clip->getState(), STATE_PLAYING) << "undo does not stop the loop";
    EXPECT_EQ(clip->undoDepth(), k + 1);
    EXPECT_EQ(clip->redoDepth(), 2 - k);
  }
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->undo());
    EXPECT_FALSE(clip->undo()) << "nothing left before the first take";
  }
  EXPECT_EQ(clip->getState(), STATE_EMPTY);
  EXPECT_FALSE(clip->hasAudio());
  EXPECT_EQ(clip->getRecordedLength(), 0);

  for (int k = 0; k < 3; k++) {
    {
      rtcheck::ProcessScope rt;
      ASSERT_TRUE(clip->redo());
    }
    EXPECT_TRUE(framesOf(*clip) == takes[k]) << "redo to take " << k;
  }
  EXPECT_EQ(clip->getState(), STATE_STOPPED) << "a clip brought back from empty waits to be played";
  {
    rtcheck::ProcessScope rt;
    EXPECT_FALSE(clip->redo());
  }
  handBack(gui);
  EXPECT_TRUE(gui.freed.empty()) << "undo and redo free nothing";
}

// A take after undos drops the layers that could have been redone; a clear drops the rest.
// Every buffer the interface made comes back once, except the one the clip keeps.
TEST_F(ClipLayerTest, LayersThatLeaveTheHistoryGoBackOnceEach)
{
  enum End { CLEAR, RESET, LOAD };
  for (End end : {CLEAR, RESET, LOAD}) {
    SCOPED_TRACE(end);
    auto clip = makeLayered();
    GuiSide gui;
    gui.keepFreed = true;
    const AudioBuffer* first = clip->buffer();
    std::vector<const AudioBuffer*> loops;
    for (int k = 0; k < 4; k++) {
      wholeTake(*clip, gui, 10.f * (k + 1), 500 + k);
      loops.push_back(clip->buffer());
    }
    {
      rtcheck::ProcessScope rt;
      clip->undo();
      clip->undo();
    }
    wholeTake(*clip, gui, 99.f, 700);
    handBack(gui);
    EXPECT_EQ(gui.freed, (std::vector<const AudioBuffer*>{first, loops[2], loops[3]}))
        << "the buffer the first take outgrew, and the two redo layers";
    EXPECT_EQ(clip->redoDepth(), 0);
    EXPECT_EQ(clip->undoDepth(), 3) << "empty, first and second take";

    auto* loaded = new AudioBuffer(300);
    {
      rtcheck::ProcessScope rt;
      if (end == CLEAR)
        clip->clear();
      else if (end == RESET)
        clip->reset();
      else
        clip->loadBuffer(loaded);
    }
    handBack(gui);
    EXPECT_EQ(clip->undoDepth() + clip->redoDepth(), 0);
    const AudioBuffer* kept = clip->buffer();
    std::vector<const AudioBuffer*> all = gui.made;
    all.push_back(first);
    for (const AudioBuffer* b : all)
      EXPECT_EQ(std::count(gui.freed.begin(), gui.freed.end(), b), b == kept ? 0 : 1);
    if (end != LOAD)
      delete loaded;
  }
}

// Undo while a take runs gives the take up: the clip goes back to the loop below it (or to
// empty for a first take), stopped, and the take's own buffer goes back.
TEST_F(ClipLayerTest, UndoDuringATakeGivesItUp)
{
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first take" : "second take");
    auto clip = makeLayered();
    GuiSide gui;
    TakeFrames before;
    if (!first) {
      wholeTake(*clip, gui, 1.f, 900);
      before = framesOf(*clip);
    }
    startTake(*clip, gui);
    const AudioBuffer* taking = clip->buffer();
    {
      rtcheck::ProcessScope rt;
      recordLevel(*clip, 50.f, 0, 400);
      ASSERT_TRUE(clip->undo());
    }
    EXPECT_FALSE(clip->isRecording());
    EXPECT_EQ(clip->redoDepth(), 0) << "a take given up is not kept";
    handBack(gui);
    if (first) {
      EXPECT_EQ(clip->getState(), STATE_EMPTY);
      EXPECT_FALSE(gui.wasFreed(taking)) << "the clip's own buffer stays";
    } else {
      EXPECT_EQ(clip->getState(), STATE_STOPPED);
      EXPECT_TRUE(framesOf(*clip) == before);
      EXPECT_TRUE(gui.wasFreed(taking));
    }
  }
}

// A take whose own buffer did not come in time starts on its bar line all the same, over
// the loop it replaces, and says so: undo then goes back past that loop.
TEST_F(ClipLayerTest, ATakeWithoutItsBufferRecordsOverTheLoopBelow)
{
  auto clip = makeLayered();
  GuiSide gui;
  wholeTake(*clip, gui, 1.f, 600);
  const TakeFrames a = framesOf(*clip);
  wholeTake(*clip, gui, 2.f, 700);
  const AudioBuffer* b = clip->buffer();
  gui.answerRecordRequests = false;
  wholeTake(*clip, gui, 3.f, 800);
  EXPECT_EQ(clip->buffer(), b) << "recorded into the loop's own buffer";
  gui.drain();
  EXPECT_TRUE(gui.printed("Clip 1, 2: take over the loop, no undo"));
  EXPECT_EQ(clip->undoDepth(), 2);
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->undo());
  }
  EXPECT_TRUE(framesOf(*clip) == a);
}

// A take cut before its first whole bar leaves the clip as it was before the take, where it
// used to leave it empty.
TEST_F(ClipLayerTest, ATakeCutBeforeAWholeBarGoesBackToTheLoopBelow)
{
  auto clip = makeLayered();
  GuiSide gui;
  wholeTake(*clip, gui, 1.f, 1200);
  const TakeFrames a = framesOf(*clip);
  startTake(*clip, gui);
  {
    rtcheck::ProcessScope rt;
    recordLevel(*clip, 5.f, 0, 100); // a bar is 4 * fpb = 1200 frames
    clip->endTakeByTransport();
  }
  EXPECT_TRUE(clip->hasAudio());
  EXPECT_TRUE(framesOf(*clip) == a);
  EXPECT_EQ(clip->undoDepth(), 1);
}

// Undo just after a long take, while the take is still being moved into its grown buffer,
// waits for the move, which hurries meanwhile; then it acts, and redo gives back the whole
// take. The depths count the waiting step at once.
TEST_F(ClipLayerTest, UndoDuringABufferMoveActsWhenTheMoveEnds)
{
  auto clip = makeLayered();
  GuiSide gui;
  wholeTake(*clip, gui, 1.f, 700);
  const TakeFrames a = framesOf(*clip);
  startTake(*clip, gui);
  const int64_t frames = recordUntilMoving(*clip, gui, 1000, 256);
  {
    rtcheck::ProcessScope rt;
    clip->queuePlay();
    clip->bar();
  }
  ASSERT_TRUE(clip->movingBuffer());
  ASSERT_GT(frames, (int64_t)LooperClip::MOVE_FRAMES_PER_FRAME * 256) << "a move longer than a period";
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(clip->getRecordedLength(), frames) << "not before the move ends";
    EXPECT_EQ(clip->undoDepth(), 1);
    EXPECT_EQ(clip->redoDepth(), 1);
    heard.log.clear();
    clip->continueBufferMove(256);
  }
  ASSERT_FALSE(clip->movingBuffer()) << "hurried: one period";
  EXPECT_TRUE(framesOf(*clip) == a);
  EXPECT_EQ(heard.only(Heard::STATE).size(), 1u) << "the clip tells what it plays now";
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->redo());
  }
  const TakeFrames b = framesOf(*clip);
  ASSERT_EQ(b.length, frames);
  int64_t wrong = 0;
  for (int64_t i = 0; i < frames; i++)
    wrong += b.left[i] != markL(i) || b.right[i] != markR(i);
  EXPECT_EQ(wrong, 0);
}

// An overdub stopped at once, by an undo or by the transport, keeps the passes it made:
// undo gives back the take below bit for bit, redo the passes; the transport leaves them
// playing as a layer of their own.
TEST_F(ClipLayerTest, AnOverdubEndedAtOnceKeepsItsPasses)
{
  enum End { UNDO, TRANSPORT };
  for (End end : {UNDO, TRANSPORT}) {
    SCOPED_TRACE(end);
    auto clip = makeLayered();
    GuiSide gui;
    wholeTake(*clip, gui, 10.f, 1000);
    const TakeFrames take = framesOf(*clip);
    startOverdub(*clip, gui);
    overdubFrames(*clip, 1000.f, 0, 1500);
    {
      rtcheck::ProcessScope rt;
      if (end == UNDO)
        ASSERT_TRUE(clip->undo());
      else
        clip->endTakeByTransport();
    }
    EXPECT_FALSE(clip->isOverdubbing());
    EXPECT_EQ(clip->getState(), STATE_PLAYING);
    if (end == UNDO) {
      EXPECT_TRUE(framesOf(*clip) == take);
      EXPECT_EQ(clip->redoDepth(), 1);
      rtcheck::ProcessScope rt;
      ASSERT_TRUE(clip->redo());
    }
    EXPECT_TRUE(framesOf(*clip) == overdubbedTake(10.f));
    EXPECT_EQ(clip->undoDepth(), 2) << "empty, the take";
    {
      rtcheck::ProcessScope rt;
      clip->bar();
    }
    EXPECT_EQ(clip->getState(), STATE_PLAYING);
    EXPECT_TRUE(framesOf(*clip) == overdubbedTake(10.f));
  }
}

// A copy made for a loop the clip no longer plays is not used: an undo while the overdub
// waits for its copy lets that copy go, the clip asks again for the loop it plays now, and
// the overdub then goes over that one.
TEST_F(ClipLayerTest, ACopyOfALoopUndoneMeanwhileIsLetGo)
{
  auto clip = makeLayered();
  GuiSide gui;
  gui.keepFreed = true;
  wholeTake(*clip, gui, 10.f, 1000);
  const TakeFrames first = framesOf(*clip);
  wholeTake(*clip, gui, 20.f, 1000);
  const AudioBuffer* second = clip->buffer();
  gui.answerThroughQueue = false;
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->toggleOverdub());
    clip->askForLayerCopy();
  }
  gui.drain();
  ASSERT_EQ(gui.layerAnswers.size(), 1u);
  const EventLooperLayerBuffer stale = gui.layerAnswers[0];
  gui.layerAnswers.clear();
  EXPECT_EQ(stale.source, second);
  {
    rtcheck::ProcessScope rt;
    ASSERT_TRUE(clip->undo());
    clip->receiveLayerBuffer(stale.source, stale.made, stale.serial);
    EXPECT_FALSE(clip->hasSpare());
    EXPECT_FALSE(clip->copyLent());
  }
  gui.drain();
  EXPECT_TRUE(gui.wasFreed(stale.made));
  EXPECT_FALSE(gui.wasFreed(second)) << "still the layer to redo";
  EXPECT_EQ(clip->getState(), STATE_OVERDUB_QUEUED);

  copyForOverdub(*clip, gui);
  EXPECT_TRUE(clip->hasSpare());
  {
    rtcheck::ProcessScope rt;
    clip->bar();
  }
  ASSERT_TRUE(clip->isOverdubbing());
  overdubFrames(*clip, 1000.f, 0, 1500);
  EXPECT_TRUE(framesOf(*clip) == overdubbedTake(10.f)) << "over the first take";
  EXPECT_EQ(clip->redoDepth(), 0) << "the second take, dropped by the new layer";
}

// A session save while a clip overdubs lends the loop below the overdub, which nothing
// writes, whole; the overdub goes on in its own buffer meanwhile and the save succeeds.
TEST_F(ClipLayerTest, ASaveWhileOverdubbingLendsTheLayerBelow)
{
  auto clip = makeLayered();
  GuiSide gui;
  wholeTake(*clip, gui, 10.f, 1000);
  const TakeFrames take = framesOf(*clip);
  const AudioBuffer* below = clip->buffer();
  startOverdub(*clip, gui);
  overdubFrames(*clip, 1000.f, 0, 300);
  StateManager* sm = jack->getStateManager();
  gui.holdLent = true;
  {
    rtcheck::ProcessScope rt;
    sm->save();
  }
  gui.drain();
  ASSERT_EQ(gui.lent.size(), 1u);
  EXPECT_EQ(gui.lent[0].ab, below);
  ASSERT_EQ(gui.saved.size(), 1u);
  EXPECT_EQ(gui.saved[0].lengthFrames, 1000);
  EXPECT_EQ(gui.saved[0].left, take.left);
  EXPECT_EQ(gui.saved[0].right, take.right);
  overdubFrames(*clip, 1000.f, 300, 1200);
  TakeFrames lentNow;
  lentNow.length = 1000;
  lentNow.left.assign(below->getLeft().begin(), below->getLeft().begin() + 1000);
  lentNow.right.assign(below->getRight().begin(), below->getRight().begin() + 1000);
  EXPECT_TRUE(lentNow == take) << "the overdub never writes the lent layer";
  EXPECT_TRUE(framesOf(*clip) == overdubbedTake(10.f));
  giveBackLent(*clip, gui);
  EXPECT_EQ(gui.finishes, 1);
  EXPECT_EQ(gui.clipsNotSaved, 0);
  EXPECT_FALSE(gui.wasFreed(below)) << "still the layer below";
}
