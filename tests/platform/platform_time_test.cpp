#include "platform/platform.h"

#include <gtest/gtest.h>

TEST(PlatformTime, ClockIsMonotonicAndSleepWaits) {
  double t0 = platformSeconds();
  int64_t c0 = platformCounter();
  platformSleep(20);
  double t1 = platformSeconds();
  EXPECT_GE(t1 - t0, 0.019);
  EXPECT_LT(t1 - t0, 5.0);
  EXPECT_GE(platformCounter() - c0, platformCounterFrequency() / 1000 * 19);
}

TEST(PlatformTime, SleepZeroOnlyYields) {
  double t0 = platformSeconds();
  for (int i = 0; i < 100; i++) platformSleep(0);
  EXPECT_LT(platformSeconds() - t0, 1.0);
}

TEST(PlatformTime, ProcessorCountIsPositive) { EXPECT_GE(platformProcessorCount(), 1); }

TEST(PlatformTime, ManualTestClockStandsInForTheCounter) {
  setManualTestClock(5000);
  EXPECT_TRUE(manualTestClockSet());
  EXPECT_EQ(platformCounter(), 5000);
  platformSleep(2);
  EXPECT_EQ(platformCounter(), 5000);  // only the test moves it
  advanceManualTestClock(250);
  EXPECT_EQ(platformCounter(), 5250);
  clearManualTestClock();
  EXPECT_FALSE(manualTestClockSet());
  EXPECT_GT(platformCounter(), 5250);
}
