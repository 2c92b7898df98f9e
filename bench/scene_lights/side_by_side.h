// An engine frame against the replay of its record, in alternating rounds:
// the medians of wall time and of the calling thread's CPU time per frame,
// and of their ratios round by round; and where each side's wall time goes
// besides the calling thread's CPU: the wait in the frame's closing glFinish
// (glrecord::finishFrame) for the driver's raster threads, and the rest
// (waits inside the frame's own GL calls, time off the CPU).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_rounds.h"
#include "bench/scene_lights/gl_record.h"
#include "bench/scene_lights/light_scene.h"

namespace lightscene {

struct SideBySide {
    double engineMs = 0, replayMs = 0, ratio = 0;
    double engineCpuMs = 0, replayCpuMs = 0, cpuRatio = 0;
    double engineFinishMs = 0, replayFinishMs = 0;  // per frame, in the closing glFinish
    double engineOtherMs = 0, replayOtherMs = 0;    // per frame, wall - CPU - closing wait
};

// The frames a one-side run draws: the environment variable's count, 1 to
// 100,000, or 5 (what the callgrind figures are taken over).
inline int oneSideFrames(const char* variable)
{
    const char* text = std::getenv(variable);
    if (!text) return 5;
    const long n = std::strtol(text, nullptr, 10);
    return n >= 1 && n <= 100000 ? int(n) : 5;
}

struct RoundMs {
    double wall = 0, thread = 0, finish = 0;
};

template <typename Frame>
RoundMs roundMs(Frame frame, int frames)
{
    const double t0 = benchrounds::threadCpuSeconds();
    const double w0 = glrecord::finishWaitMs();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; k++) frame();
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / frames, (benchrounds::threadCpuSeconds() - t0) * 1e3 / frames,
            (glrecord::finishWaitMs() - w0) / frames};
}

// rounds rounds of frames frames each side, the side that starts
// alternating.
template <typename Engine, typename Replay>
SideBySide alternate(Engine engine, Replay replay, int rounds, int frames)
{
    std::vector<double> e, b, et, bt, r, rt, ef, bf, eo, bo;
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
        ef.push_back(x.finish);
        bf.push_back(y.finish);
        eo.push_back(x.wall - x.thread - x.finish);
        bo.push_back(y.wall - y.thread - y.finish);
        r.push_back(y.wall > 0 ? x.wall / y.wall : 0);
        rt.push_back(y.thread > 0 ? x.thread / y.thread : 0);
    }
    using benchrounds::median;
    return {median(e),  median(b),  median(r),  median(et), median(bt),
            median(rt), median(ef), median(bf), median(eo), median(bo)};
}

// The report's lines of where wall time goes besides the calling thread's
// CPU, per frame.
inline std::string waitLines(const SideBySide& f)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "  waiting in the closing glFinish: engine %.3f ms, replay %.3f ms; "
                  "other time off the CPU: engine %.3f ms, replay %.3f ms\n",
                  f.engineFinishMs, f.replayFinishMs, f.engineOtherMs, f.replayOtherMs);
    return text;
}

// The comparison of an engine frame with the replay of its record: both
// pictures drawn from the same start (an engine frame, then each side) and
// compared byte for byte, then the alternating rounds, the counters and a
// report under the title (its own lines, each ending in a newline). A
// replay that draws another picture fails the benchmark.
template <typename Engine>
void compareWithReplay(benchmark::State& state, const std::string& title, Engine engine, const glrecord::Replay& replay,
                       int rounds, int frames)
{
    engine();
    const std::vector<uint8_t> ours = readPicture();
    glrecord::primeReplay(replay);
    const std::vector<uint8_t> bare = readPicture();
    const size_t differ = differingBytes(ours, bare);
    const std::string loadBefore = benchrounds::loadAverage();
    SideBySide f;
    for (auto _ : state)
        f = alternate(
            engine, [&] { glrecord::replayFrame(replay); }, rounds, frames);
    state.counters["engine_ms"] = f.engineMs;
    state.counters["replay_ms"] = f.replayMs;
    state.counters["ratio"] = f.ratio;
    state.counters["thread_cpu_ratio"] = f.cpuRatio;
    state.counters["draws"] = double(replay.draws());
    state.counters["differing_bytes"] = double(differ);
    state.counters["engine_finish_ms"] = f.engineFinishMs;
    state.counters["replay_finish_ms"] = f.replayFinishMs;
    using Kind = glrecord::Event::Kind;
    std::printf(
        "\n%s%zu draws, %zu clears, %zu blits, %zu buffer uploads;\n"
        "median of %d alternating rounds of %d frames (load average %s, then %s):\n"
        "  engine %.3f ms, replay %.3f ms, ratio %.2f (goal 1.2 at most)\n"
        "  calling thread's CPU: engine %.3f ms, replay %.3f ms, ratio %.2f\n"
        "%s"
        "  pictures: %s (%zu bytes differ; sample %.0f, hash %016llx)\n",
        title.c_str(), replay.draws(), replay.countOf(Kind::kClear), replay.countOf(Kind::kBlit), replay.bufferUploads,
        rounds, frames, loadBefore.c_str(), benchrounds::loadAverage().c_str(), f.engineMs, f.replayMs, f.ratio,
        f.engineCpuMs, f.replayCpuMs, f.cpuRatio, waitLines(f).c_str(), differ == 0 ? "the same" : "NOT the same",
        differ, pictureSample(ours), (unsigned long long)pictureHash(ours));
    if (differ) state.SkipWithError("the replay draws another picture than the engine");
}

}  // namespace lightscene
