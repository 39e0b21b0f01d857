// The doors between the engine and the interface refuse a caller from the wrong side: a
// call that would race with the other thread stops the test build at once, naming itself.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.hxx"
#include "eventhandlerdsp.hxx"
#include "threadcheck.hxx"

namespace
{
struct Door {
  const char* name;
  ThreadCheck::Side wrongSide;
  std::function<void()> call;
};
} // namespace

TEST_F(EngineTest, EachDoorRefusesTheWrongSideByName)
{
#if !VESKO_THREAD_CHECKS
  GTEST_SKIP() << "a build without thread checks";
#endif
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EventGuiPrint print("x");
  EventTimeTempoTap tap;
  const std::vector<Door> doors = {
    {"writeToDspRingbuffer", ThreadCheck::ENGINE, [&] { writeToDspRingbuffer(&tap); }},
    {"handToEngine", ThreadCheck::ENGINE, [&] { handToEngine(&tap); }},
    {"sendPendingToEngine", ThreadCheck::WORKER, [] { sendPendingToEngine(); }},
    {"writeToGuiRingbuffer", ThreadCheck::INTERFACE, [&] { writeToGuiRingbuffer(&print); }},
    {"writeToGuiRingbuffer", ThreadCheck::NOTIFY, [&] { writeToGuiRingbuffer(&print); }},
    {"tryHandToGuiRT", ThreadCheck::INTERFACE, [&] { tryHandToGuiRT(&print); }},
    {"handOverToGuiRT", ThreadCheck::INTERFACE, [&] { handOverToGuiRT(&print); }},
    {"retryHandOversToGuiRT", ThreadCheck::ENGINE_BUILD, [] { retryHandOversToGuiRT(); }},
    {"handleDspEvents", ThreadCheck::INTERFACE, [] { handleDspEvents(jack->getParts()); }},
  };
  for (const Door& d : doors) {
    EXPECT_DEATH(
      {
        ThreadCheck::Scope side(d.wrongSide);
        d.call();
      },
      std::string(d.name) + " must run on")
      << d.name << " from side " << d.wrongSide;
  }
}

// The engine's own writes toward the interface are allowed while the interface thread
// builds it, and on the engine's side; a whole period through the seam passes every check.
TEST_F(EngineTest, TheEngineWritesWhileBuiltAndEachPeriod)
{
  EventGuiPrint print("x");
  {
    ThreadCheck::Scope building(ThreadCheck::ENGINE_BUILD);
    writeToGuiRingbuffer(&print);
  }
  EventTimeTempoTap tap;
  writeToDspRingbuffer(&tap);
  fakejack::cycles(2);
  EXPECT_EQ(ThreadCheck::current(), ThreadCheck::INTERFACE) << "the callbacks' marks end with them";
}
