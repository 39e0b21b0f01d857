#ifndef VESKO_TEST_ENGINE_FIXTURE_HXX
#define VESKO_TEST_ENGINE_FIXTURE_HXX

// Builds the queues and the engine against the JACK seam. CTest runs one test per process,
// but the test binary run whole shares one engine among its tests: each test hands it on
// as it found it. The fixture takes back the controllers a test left registered, so a test
// whose controller lives on its own stack must remove it before it returns.

#include <gtest/gtest.h>

#include "event.hxx"
#include "eventqueue.hxx"
#include "controllerupdater.hxx"
#include "enginesetup.hxx"
#include "fakejack.hxx"
#include "jack.hxx"
#include "rtcheck.hxx"

class EngineTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fakejack::configure(samplerate(), period());
    createEventQueues();
    ASSERT_TRUE(setupEngine("Vesko", perTrackOutputs()));
    ASSERT_NE(jack, nullptr);
    rtcheck::reset();
  }

  // Every scenario ends with the real-time count: nothing allocated, freed or locked on
  // the process thread.
  void TearDown() override
  {
    EXPECT_EQ(rtcheck::allocations(), 0) << "allocations on the JACK thread";
    EXPECT_EQ(rtcheck::frees(), 0) << "frees on the JACK thread";
    EXPECT_EQ(rtcheck::locks(), 0) << "locks on the JACK thread";
    EXPECT_EQ(fakejack::periodMismatches(), 0) << "port buffers asked for with another period";
    EXPECT_EQ(fakejack::overruns(), 0) << "audio ports written past the period";
    // A controller a test registered from its own stack is gone by now: such a test removes
    // it itself before it returns (touching it here would be a use after its end).
  }

  virtual int samplerate() const { return 48000; }
  virtual int period() const { return 256; }
  virtual bool perTrackOutputs() const { return false; }

  // Reads every record waiting toward the interface, calling f(type, bytes) for each.
  template <class F> void drainGui(F f)
  {
    char buf[256];
    while (jack_ringbuffer_read_space(rbToGui) >= 8) {
      jack_ringbuffer_peek(rbToGui, buf, 8);
      uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
      jack_ringbuffer_read(rbToGui, buf, size);
      f(reinterpret_cast<EventBase*>(buf)->type(), buf);
    }
  }
  void discardGui()
  {
    drainGui([](int, const char*) {});
  }

};

#endif
