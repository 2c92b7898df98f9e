// Thin layer over the operating system: the few services the engine asks of it.
// No engine file includes a system header for time, threads, sound, sockets or VR.
#pragma once

#include <cstdint>

// Seconds on a monotonic clock (the engine's one time source).
double platformSeconds();

// Ticks of the monotonic clock and their rate, for code that counts like a
// performance counter.
int64_t platformCounter();
int64_t platformCounterFrequency();

// Number of processors the process may run on (at least 1).
int platformProcessorCount();

// Gives up the processor for at least `ms` milliseconds; 0 only yields.
void platformSleep(int ms);
