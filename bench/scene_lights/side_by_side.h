// An engine frame against the replay of its record, in alternating rounds:
// the medians of wall time and of the calling thread's CPU time per frame,
// and of their ratios round by round.
#pragma once

#include <chrono>
#include <vector>

#include "bench/bench_rounds.h"

namespace lightscene {

struct SideBySide {
    double engineMs = 0, replayMs = 0, ratio = 0;
    double engineCpuMs = 0, replayCpuMs = 0, cpuRatio = 0;
};

struct RoundMs {
    double wall = 0, thread = 0;
};

template <typename Frame>
RoundMs roundMs(Frame frame, int frames)
{
    const double t0 = benchrounds::threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; k++) frame();
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / frames, (benchrounds::threadCpuSeconds() - t0) * 1e3 / frames};
}

// rounds rounds of frames frames each side, the side that starts
// alternating.
template <typename Engine, typename Replay>
SideBySide alternate(Engine engine, Replay replay, int rounds, int frames)
{
    std::vector<double> e, b, et, bt, r, rt;
    for (int k = 0; k < rounds; k++) {
        RoundMs x, y;
        if (k % 2) {
            y = roundMs(replay, frames);
            x = roundMs(engine, frames);
        } else {
            x = roundMs(engine, frames);
            y = roundMs(replay, frames);
        }
        e.push_back(x.wall);
        b.push_back(y.wall);
        et.push_back(x.thread);
        bt.push_back(y.thread);
        r.push_back(y.wall > 0 ? x.wall / y.wall : 0);
        rt.push_back(y.thread > 0 ? x.thread / y.thread : 0);
    }
    using benchrounds::median;
    return {median(e), median(b), median(r), median(et), median(bt), median(rt)};
}

}  // namespace lightscene
