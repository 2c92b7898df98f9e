#include "platform/platform.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

TEST(PlatformTime, ClockIsMonotonicAndSleepWaits)
{
    double t0 = platformSeconds();
    int64_t c0 = platformCounter();
    platformSleep(20);
    double t1 = platformSeconds();
    EXPECT_GE(t1 - t0, 0.019);
    EXPECT_LT(t1 - t0, 5.0);
    EXPECT_GE(platformCounter() - c0, platformCounterFrequency() / 1000 * 19);
}

// A yield never blocks: the thread gives up the processor at most, which the
// kernel counts as an involuntary switch, while every timed wait would count a
// voluntary one. Counting switches keeps the test independent of the load.
TEST(PlatformTime, SleepZeroOnlyYields)
{
    rusage before{}, after{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    for (int i = 0; i < 100; i++) platformSleep(0);
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 10);
    // A sleep of 1 ms blocks each time, as the count shows.
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    for (int i = 0; i < 20; i++) platformSleep(1);
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    EXPECT_GE(after.ru_nvcsw - before.ru_nvcsw, 20);
}

TEST(PlatformTime, ProcessorCountIsPositive) { EXPECT_GE(platformProcessorCount(), 1); }

TEST(PlatformTime, ManualTestClockStandsInForTheCounter)
{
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
