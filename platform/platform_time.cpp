// Monotonic clock, processor count and sleeping on POSIX systems.
#include "platform/platform.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

int64_t platformCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t platformCounterFrequency() { return 1000000000; }

double platformSeconds() { return double(platformCounter()) / 1e9; }

int platformProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

void platformSleep(int ms) {
  if (ms <= 0) {
    sched_yield();  // Sleep(0): let another ready thread run
    return;
  }
  timespec ts{ms / 1000, long(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
