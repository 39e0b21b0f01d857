// Hand-overs toward the engine when rbToDsp is full: kept by the interface, sent by its
// next drain, never dropped.

#include <gtest/gtest.h>

#include "audiobuffer.hxx"
#include "genericmidi.hxx"
#include "controllermap.hxx"
#include "engine_fixture.hxx"
#include "enginerequests.hxx"
#include "eventhandlergui.hxx"
#include "looper.hxx"
#include "looperclip.hxx"

TEST_F(EngineTest, LoadsWaitForRoomTowardTheEngineAndArriveInOrder)
{
  EventTrackPan pan(0, 0.f);
  while (jack_ringbuffer_write_space(rbToDsp) >= pan.size())
    writeToDspRingbuffer(&pan);
  AudioBuffer* first = new AudioBuffer(1000);
  AudioBuffer* second = new AudioBuffer(2000);
  EventLooperLoad a(1, 2, first), b(1, 2, second), c(3, 4, new AudioBuffer(3000));
  handToEngine(&a);
  handToEngine(&b);
  handToEngine(&c);
  EXPECT_EQ(pendingToEngine(), 3);
  fakejack::cycle(); // drains the pans; the loads are still with the interface
  EXPECT_EQ(jack->getLooper(1)->getClip(2)->getBufferLength(), 4410);
  handleGuiEvents(); // sends them, the first before the second
  EXPECT_EQ(pendingToEngine(), 0);
  fakejack::cycle();
  EXPECT_EQ(jack->getLooper(1)->getClip(2)->getBufferLength(), 2000);
  EXPECT_EQ(jack->getLooper(3)->getClip(4)->getBufferLength(), 3000);
  handleGuiEvents(); // frees the first buffer, which the second replaced
}

// A map's Save carries its texts: kept while the queue is full, and the engine hands them
// back with its answer, for the interface to write and free.
TEST_F(EngineTest, ASaveOfAMapWaitsForRoomAndItsTextsComeBackWithTheAnswer)
{
  auto* pad = new GenericMIDI(jack->getMidiPorts(), "pad");
  EngineRequests::addController(pad);
  fakejack::cycle();
  handleGuiEvents();
  EventTrackPan pan(0, 0.f);
  while (jack_ringbuffer_write_space(rbToDsp) >= pan.size())
    writeToDspRingbuffer(&pan);
  auto* texts = new MapTexts{"pad", "Jane", "example.org"};
  EngineRequests::writeController(pad->getID(), texts);
  EXPECT_EQ(pendingToEngine(), 1);
  fakejack::cycle();
  handleGuiEvents();
  EXPECT_EQ(pendingToEngine(), 0);
  fakejack::cycle();

  bool answered = false;
  alignas(16) char buf[256];
  while (jack_ringbuffer_read_space(rbToGui) >= 8) {
    jack_ringbuffer_peek(rbToGui, buf, 8);
    jack_ringbuffer_read(rbToGui, buf, reinterpret_cast<EventBase*>(buf)->size());
    if (reinterpret_cast<EventBase*>(buf)->type() != EVENT_CONTROLLER_INSTANCE_GET_TO_WRITE)
      continue;
    auto* answer = reinterpret_cast<EventControllerInstanceGetToWrite*>(buf);
    EXPECT_EQ(answer->controller, pad);
    EXPECT_EQ(answer->texts, texts);
    answered = true;
  }
  EXPECT_TRUE(answered);
  delete texts;
}
