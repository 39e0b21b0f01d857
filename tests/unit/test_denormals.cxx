// The floating-point unit of a thread that asked for it flushes denormal results to zero:
// a decaying tail of them would otherwise cost hundreds of cycles a sample.

#include <cfloat>
#include <thread>

#include <gtest/gtest.h>

#include "denormals.hxx"

namespace
{
// A product below the smallest normal float, worked out at run time.
float tinyProduct()
{
  volatile float a = FLT_MIN, b = 0.5f;
  volatile float r = a * b;
  return r;
}
} // namespace

TEST(Denormals, FlushedInTheThreadThatAsksAndInThoseItMakes)
{
  std::thread([] {
    ASSERT_NE(tinyProduct(), 0.f) << "denormals are flushed before anyone asked";
    flushDenormalsToZero();
    EXPECT_EQ(tinyProduct(), 0.f);
    float inherited = -1.f;
    std::thread([&] { inherited = tinyProduct(); }).join();
    EXPECT_EQ(inherited, 0.f) << "a thread made afterwards, as JACK's process thread is";
  }).join();
}
