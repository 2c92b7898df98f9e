// The timing rule of the script benchmarks: a routine run over and over in
// three windows of about `seconds` of this thread's CPU time each; the
// microseconds per run of the fastest window, so that a load spike on the
// machine does not count against one side only.
#pragma once

#include <ctime>

namespace script_bench {

inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Run>
double fastestWindow(Run run, double seconds)
{
    double best = 0;
    for (int window = 0; window < 3; ++window) {
        long runs = 0;
        const double start = threadCpuSeconds();
        double spent = 0;
        do {
            run();
            ++runs;
            spent = threadCpuSeconds() - start;
        } while (spent < seconds);
        const double perRun = spent * 1e6 / static_cast<double>(runs);
        if (window == 0 || perRun < best) best = perRun;
    }
    return best;
}

}  // namespace script_bench
