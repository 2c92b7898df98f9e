// Monotonic clock, processor count and sleeping on POSIX systems.
#include "platform/platform.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> manualClockOn{false};
std::atomic<int64_t> manualClockTicks{0};

int64_t monotonicTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication, so that a narrow time_t cannot overflow: 2 s and 5 ns
    // give 2000000005.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t platformCounter()
{
    if (manualClockOn.load(std::memory_order_acquire)) return manualClockTicks.load(std::memory_order_acquire);
    return monotonicTicks();
}

void setManualTestClock(int64_t ticks)
{
    // The ticks are stored before the flag, so a reader that sees the clock switched on also sees
    // its value.
    manualClockTicks.store(ticks, std::memory_order_release);
    manualClockOn.store(true, std::memory_order_release);
}

// Moves the value only; it does not switch the manual clock on.
void advanceManualTestClock(int64_t ticks) { manualClockTicks.fetch_add(ticks, std::memory_order_acq_rel); }

void clearManualTestClock() { manualClockOn.store(false, std::memory_order_release); }

bool manualTestClockSet() { return manualClockOn.load(std::memory_order_acquire); }

int64_t platformCounterFrequency() { return 1000000000; }

double platformSeconds() { return double(monotonicTicks()) / 1e9; }

int platformProcessorCount()
{
    cpu_set_t set;
    // The affinity mask comes first, so a process confined to 2 of 8 processors gets 2; the online
    // count is the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

void platformSleep(int ms)
{
    if (ms <= 0) {
        sched_yield();  // Sleep(0): let another ready thread run
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{ms / 1000, long(ms % 1000) * 1000000};
    // When a signal interrupts the sleep, nanosleep writes the remaining time into ts, so the loop
    // sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
