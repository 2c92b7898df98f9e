// Thin layer over the operating system: the few services the engine asks of it.
// No engine file includes a system header for time, threads, sound, sockets or VR.
#pragma once

#include <cstdint>

// Seconds on a monotonic clock (the engine's one time source).
double platformSeconds();

// Ticks of the monotonic clock and their rate, for code that counts like a
// performance counter. While a manual test clock is set, platformCounter
// returns its value instead (platformSeconds keeps the real clock).
int64_t platformCounter();
int64_t platformCounterFrequency();

// The manual test clock: tests set a tick count and move it on by hand, so
// that frame gates and frame times come out exact.
void setManualTestClock(int64_t ticks);
void advanceManualTestClock(int64_t ticks);
void clearManualTestClock();
bool manualTestClockSet();

// Number of processors the process may run on (at least 1).
int platformProcessorCount();

// Gives up the processor for at least `ms` milliseconds; 0 only yields.
void platformSleep(int ms);
