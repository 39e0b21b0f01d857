/*
 * These tests check the event layer and the logger. They cover lookups between event names and
 * type numbers, and reading a record's type, size and name from its 8-byte header alone. They
 * cover the length limit on string records, and what happens when the ringbuffers toward the
 * engine and toward the interface are full. On the engine side they cover partial and unknown
 * records. They also cover how log lines are formatted for each level and for verbose output.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "asengine.hxx"
#include "engine_fixture.hxx"
#include "event.hxx"
#include "eventhandlergui.hxx"
#include "eventqueue.hxx"
#include "logger.hxx"

TEST(EventNames, LookupBothWays)
{
  EXPECT_EQ(eventTypeForName("grid:event"), 12);
  // Lookup is case-sensitive: a name differing only in case maps to 0, the same answer as an
  // unknown name.
  EXPECT_EQ(eventTypeForName("Grid:event"), 0);
  EXPECT_EQ(eventTypeForName("grid:launch_scene"), 14);
  EXPECT_EQ(eventTypeForName("tempo_bpm"), 35);
  // Neither an empty name nor a null pointer finds a type.
  EXPECT_EQ(eventTypeForName(""), 0);
  EXPECT_EQ(eventTypeForName(nullptr), 0);
  // Some types inside the table's range have no name, and types below or above it answer null
  // rather than reading past the table.
  EXPECT_EQ(eventNameForType(6), nullptr);
  EXPECT_EQ(eventNameForType(0), nullptr);
  EXPECT_EQ(eventNameForType(50), nullptr);
  EXPECT_EQ(eventNameForType(-1), nullptr);
  EXPECT_STREQ(eventNameForType(24), "track:pan");
  EXPECT_EQ(eventTypeForName("transport:play_stop"), EVENT_TRANSPORT);
  // Maps name the layer gestures and the record length so.
  EXPECT_EQ(eventTypeForName("grid:overdub"), EVENT_GRID_OVERDUB);
  EXPECT_EQ(eventTypeForName("grid:undo"), EVENT_GRID_UNDO);
  EXPECT_EQ(eventTypeForName("grid:redo"), EVENT_GRID_REDO);
  EXPECT_EQ(eventTypeForName("grid:record_bars"), EVENT_GRID_RECORD_BARS);
  EXPECT_EQ(eventNameForType(EVENT_LOOPER_LAYERS), nullptr);
  // Capture is a gesture a map can bind; its length and the latency records are not.
  EXPECT_EQ(eventTypeForName("grid:capture"), EVENT_GRID_CAPTURE);
  EXPECT_STREQ(EventGridCapture().name(), "grid:capture");
  for (int t : {EVENT_GRID_CAPTURE_BARS, EVENT_LATENCY_SETTINGS, EVENT_LATENCY, EVENT_CAPTURE_RING,
                EVENT_LATENCY_MEASURE})
    EXPECT_EQ(eventNameForType(t), nullptr) << t;

  // Every name in the table maps to a type whose record answers with the same name.
  int named = 0;
  // EventNames ends with a null entry, so this loop walks every name once and counts them.
  for (int i = 0; EventNames[i]; i++) {
    int t = eventTypeForName(EventNames[i]);
    ASSERT_NE(t, 0) << EventNames[i];
    EXPECT_STREQ(eventNameForType(t), EventNames[i]);
    named++;
  }
  EXPECT_EQ(named, 24);
  EXPECT_STREQ(EventTrackSend().name(), "track:send");
  EXPECT_STREQ(EventMasterReturn().name(), "master:return");
  // A record type that maps can't bind answers null for its name.
  EXPECT_EQ(EventGridSelectNewChosen().name(), nullptr);
}

TEST(EventRecords, HeaderAloneAnswersTypeAndSize)
{
  EventTrackSend ev(3, 2, 0.5f);
  // Only the first 8 bytes are copied, so type(), size() and name() must come from the header;
  // size() still reports the whole 24-byte record.
  char header[8];
  memcpy(header, &ev, 8);
  const EventBase* h = reinterpret_cast<const EventBase*>(header);
  EXPECT_EQ(h->type(), EVENT_TRACK_SEND);
  EXPECT_EQ(h->size(), 24u);
  EXPECT_STREQ(h->name(), "track:send");
}

TEST(EventRecords, StringRecordsTakeUpTo49Characters)
{
  std::string s49(49, 'x'), s50(50, 'y');
  // Each rejected constructor prints one error line and leaves its string empty, so stdout is
  // captured across all three.
  testing::internal::CaptureStdout();
  EventGuiPrint ok(s49.c_str());
  EventGuiPrint tooLong(s50.c_str());
  EventControllerBindingTarget targetTooLong(s50.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(ok.getMessage()), s49);
  EXPECT_STREQ(tooLong.getMessage(), "");
  EXPECT_STREQ(targetTooLong.target, "");
  EXPECT_EQ(out, "EventGuiPrint() error! Size of string too long!\n"
                 "EventControllerBindingTarget() error! Size of string too long!\n");
}

class QueueTest : public ::testing::Test
{
protected:
  // Each test gets fresh queues, so fills from an earlier test don't carry over.
  void SetUp() override { createEventQueues(); }
  // Fills rbToDsp with filler bytes until exactly `left` bytes of write space remain.
  void fillDspUntil(size_t left)
  {
    size_t space = jack_ringbuffer_write_space(rbToDsp);
    // The caller must pass a value no larger than the current write space; otherwise the
    // subtraction wraps around.
    std::string filler(space - left, '\0');
    jack_ringbuffer_write(rbToDsp, filler.data(), filler.size());
  }
};

TEST_F(QueueTest, ExactFitIsWrittenOneByteMoreIsDropped)
{
  // EventMasterVol is 16 bytes, so an exact fit leaves zero write space and prints nothing.
  fillDspUntil(16);
  EventMasterVol fits(0.5f);
  testing::internal::CaptureStdout();
  writeToDspRingbuffer(&fits);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(jack_ringbuffer_write_space(rbToDsp), 0u);

  jack_ringbuffer_reset(rbToDsp);
  // With one byte too few, the record is dropped whole: no partial bytes are written and the write
  // space stays at 15.
  fillDspUntil(15);
  testing::internal::CaptureStdout();
  writeToDspRingbuffer(&fits);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "->DSP ringbuffer full!\n");
  EXPECT_EQ(jack_ringbuffer_write_space(rbToDsp), 15u) << "a dropped record writes nothing";
}

TEST_F(QueueTest, FullGuiQueueIsReportedByTheInterfaceNotTheEngine)
{
  size_t space = jack_ringbuffer_write_space(rbToGui);
  std::string filler(space - 10, '\0');
  jack_ringbuffer_write(rbToGui, filler.data(), filler.size());
  EventTimeBPM bpm(120);
  testing::internal::CaptureStdout();
  // Both writes find the interface queue full, but writeAsEngine stays silent on the JACK thread
  // and leaves the report for later.
  writeAsEngine(&bpm);
  writeAsEngine(&bpm);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the JACK thread must not print";
  // The queue is emptied first so that the two deferred reports, one per dropped record, are the
  // only output of the drain.
  jack_ringbuffer_reset(rbToGui);
  testing::internal::CaptureStdout();
  handleGuiEvents();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "->GUI ringbuffer full!\n->GUI ringbuffer full!\n");
}

// A record split over two writes is left alone until it is whole, then applied once.
TEST_F(EngineTest, PartialRecordWaitsForTheNextDrain)
{
  EventMasterReturn ret(1, 0.25f);
  EventMasterInputToActive first(1, true);
  const char* bytes = reinterpret_cast<const char*>(&ret);

  writeToDspRingbuffer(&first);
  // Five bytes are fewer than the 8-byte header, so the drain can't even learn the record's size
  // and leaves them unread.
  jack_ringbuffer_write(rbToDsp, bytes, 5); // not even a header
  fakejack::cycle();
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 5u);
  EXPECT_EQ(jack->bindingSend(), 1) << "the whole record before it was applied";

  // This brings the total to 11 bytes: the header is complete, but size() asks for more, so the
  // bytes still wait.
  jack_ringbuffer_write(rbToDsp, bytes + 5, 6); // header, but not the whole record
  fakejack::cycle();
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 11u);

  // The remainder completes the record, and the next cycle consumes all of it.
  jack_ringbuffer_write(rbToDsp, bytes + 11, ret.size() - 11);
  fakejack::cycle();
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 0u);
}

TEST_F(EngineTest, UnknownRecordClogsTheQueueAndIsReportedOnce)
{
  // This record type is not handled toward the engine, so it stays at the head of the queue and
  // blocks the one behind it.
  EventTimeBarBeat neverTowardEngine(1, 2);
  EventMasterVol behind(0.1f);
  writeToDspRingbuffer(&neverTowardEngine);
  writeToDspRingbuffer(&behind);
  // Earlier interface traffic is dropped so that only this test's reports are counted.
  discardGui();
  fakejack::cycles(3);
  // The 32 bytes are both 16-byte records, still unread after three cycles, while the report
  // appears only once.
  EXPECT_EQ(jack_ringbuffer_read_space(rbToDsp), 32u) << "nothing behind it is taken";
  int prints = 0;
  drainGui([&](int type, const char* bytes) {
    if (type == EVENT_GUI_PRINT) {
      prints++;
      EXPECT_STREQ(reinterpret_cast<const EventGuiPrint*>(bytes)->getMessage(),
                   "DSP: Unkown message!! Will clog ringbuffer");
    }
  });
  EXPECT_EQ(prints, 1);
}

TEST_F(EngineTest, InterfaceLogsEngineMessagesWithTheDspTag)
{
  // Engine prints are tagged DSP and carry no function name, so the location shows as ":0:".
  discardGui();
  EventGuiPrint ev("hello from the engine");
  writeAsEngine(&ev);
  testing::internal::CaptureStdout();
  handleGuiEvents();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[\033[1;32m DSP \033[0m] :0: \033[0mhello from the engine\n");

  // The engine's warnings are printed as warnings, its details only when verbose.
  struct Case {
    int level;
    bool verbose;
    const char* expected;
  } cases[] = {
    {LOG_WARN, false, "[\033[1;33m DSP \033[0m] :0: \033[0mengine says\n"},
    {LOG_DEBUG, false, ""},
    {LOG_DEBUG, true, "[\033[36m DSP \033[0m] :0: \033[0mengine says\n"},
  };
  for (const Case& c : cases) {
    EventGuiPrint said("engine says", c.level);
    writeAsEngine(&said);
    // Verbose is set only around this drain and cleared right after, so later cases and tests see
    // the default.
    setLogVerbose(c.verbose);
    testing::internal::CaptureStdout();
    handleGuiEvents();
    setLogVerbose(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.level << " " << c.verbose;
  }
}

TEST(Logging, LineFormatByLevel)
{
  struct Case {
    int level;
    const char* expected;
  } cases[] = {
    {LOG_NOTE, "[\033[1;32mVesko\033[0m] fn:12: \033[0mvalue 7\n"},
    {LOG_WARN, "[\033[1;33mVesko\033[0m] fn:12: \033[0mvalue 7\n"},
    {LOG_ERROR, "[\033[1;31mVesko\033[0m] fn:12: \033[0mvalue 7\n"},
    {LOG_PLAIN, "\033[0mvalue 7\n"},
    {9, "[\033[1;32mVesko\033[0m] fn:12: \033[0mvalue 7\n"},
    {LOG_DEBUG, ""}, // a detail, only when verbose
  };
  // Level 9 falls back to the note format, LOG_PLAIN drops the bracketed prefix, and LOG_DEBUG
  // prints nothing unless verbose is on.
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    log_message(c.level, "Vesko", "file.cxx", "fn", 12, "value %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
  }
  // With verbose on, the debug line appears in its own color and the note after it is unchanged.
  setLogVerbose(true);
  testing::internal::CaptureStdout();
  log_message(LOG_DEBUG, "Vesko", "file.cxx", "fn", 12, "value %d", 7);
  log_message(LOG_NOTE, "Vesko", "file.cxx", "fn", 13, "note");
  setLogVerbose(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[\033[36mVesko\033[0m] fn:12: \033[0mvalue 7\n[\033[1;32mVesko\033[0m] fn:13: \033[0mnote\n");
  const char* noFormat = nullptr;
  testing::internal::CaptureStdout();
  // A null format still prints the prefix, followed by an empty message.
  log_message(LOG_WARN, "Vesko", "file.cxx", "fn", 3, noFormat);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[\033[1;33mVesko\033[0m] fn:3: \033[0m\n");
}
