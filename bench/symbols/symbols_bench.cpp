// The recogniser's costs: the feature vector of a 20-segment symbol at 2,000
// probes by the built routine (turned copies made once, probes refused by
// boxes) against the straight loop (per probe, per angle, per segment, every
// pair intersected), with identical bins; the text reader per stroke on a
// five-symbol drawing; and a fresh preparation of the 949-glyph alphabet.
// Goal: the built routine at most 0.5 x the straight loop ("ratio").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/random_table.h"
#include "ui/symbol_recognition.h"

namespace {

struct Drawing {
    std::vector<Vector3> starts, ends;
};

// A 20-segment scribble in a 100-unit box, one stroke.
Drawing symbol20(float dx = 0.0f)
{
    Drawing d;
    Vector3 p = {dx, 50.0f, 0.0f};
    for (int i = 0; i < 20; ++i) {
        const float a = float(i) * 0.9f;
        const Vector3 q = {dx + 50.0f + 45.0f * std::cos(a) * (1.0f - float(i) / 40.0f),
                           50.0f + 45.0f * std::sin(a * 1.3f), 0.0f};
        d.starts.push_back(p);
        d.ends.push_back(q);
        p = q;
    }
    return d;
}

// The straight loop over the drawing computePatternFeatures normalised (keepAspect 0).
void straightFeatures(int16_t out[kPatternBins], int probes)
{
    for (int k = 0; k < kPatternBins; ++k) out[k] = 0;
    const int n = patternSegments.count;
    int cursor = 0;
    for (int p = 0; p < probes; ++p, cursor = (cursor + 4) & 0xFFFF) {
        auto c = [&](int o) { return float(randomTable[size_t((cursor + o) & 0xFFFF)] % 10000) / 5000.0f - 0.5f; };
        const Vector3 ps = {c(0), c(1), 0}, pe = {c(2), c(3), 0};
        for (int a = -5; a <= 5; ++a) {
            const float ang = float(a) * 3.14159265f / 180.0f, co = std::cos(ang), si = std::sin(ang);
            Vector3 found[128];
            int count = 0;
            for (int i = 0; i < n; ++i) {
                auto turn = [&](Vector3 q) {
                    const float x = q.x - 0.5f, y = q.y - 0.5f;
                    return Vector3{0.5f + (x * co - y * si), 0.5f + (x * si + y * co), 0};
                };
                Vector3 x;
                if (!intersectSegments2D(ps, pe, turn(patternSegments.segments[i].start),
                                         turn(patternSegments.segments[i].end), &x))
                    continue;
                bool known = false;
                for (int q = 0; q < count; ++q)
                    known = known || std::hypot(found[q].x - x.x, found[q].y - x.y) < 0.006666667f;
                if (!known && count < 128) found[count++] = x;
            }
            if (count < kPatternBins) ++out[count];
        }
    }
}

double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_FeaturesBuilt(benchmark::State& state)
{
    const Drawing d = symbol20();
    int16_t built[kPatternBins];
    for (auto _ : state) {
        computePatternFeatures(built, d.starts.data(), d.ends.data(), 20, kPatternDefaultProbes, 0);
        benchmark::DoNotOptimize(built);
    }
    // The straight loop, timed here so that the ratio sits beside the figure.
    int16_t straight[kPatternBins];
    const int rounds = 20;
    computePatternFeatures(built, d.starts.data(), d.ends.data(), 20, kPatternDefaultProbes, 0);
    const double t0 = threadSeconds();
    for (int r = 0; r < rounds; ++r)
        computePatternFeatures(built, d.starts.data(), d.ends.data(), 20, kPatternDefaultProbes, 0);
    const double t1 = threadSeconds();
    for (int r = 0; r < rounds; ++r) straightFeatures(straight, kPatternDefaultProbes);
    const double t2 = threadSeconds();
    bool same = true;
    for (int k = 0; k < kPatternBins; ++k) same = same && built[k] == straight[k];
    if (!same) state.SkipWithError("built and straight bins differ");
    // Thread CPU time, which the machine's other load disturbs less than wall time.
    state.counters["ratio"] = (t1 - t0) / (t2 - t1);
    state.counters["goal"] = 0.5;
}
BENCHMARK(BM_FeaturesBuilt)->Unit(benchmark::kMillisecond);

void BM_FeaturesStraight(benchmark::State& state)
{
    const Drawing d = symbol20();
    int16_t built[kPatternBins];
    computePatternFeatures(built, d.starts.data(), d.ends.data(), 20, kPatternDefaultProbes, 0);
    int16_t straight[kPatternBins];
    for (auto _ : state) {
        straightFeatures(straight, kPatternDefaultProbes);
        benchmark::DoNotOptimize(straight);
    }
}
BENCHMARK(BM_FeaturesStraight)->Unit(benchmark::kMillisecond);

// Five symbols of one stroke each, 150 units apart.
void BM_CompareFormattedAlphaNumPerStroke(benchmark::State& state)
{
    Drawing d;
    for (int s = 0; s < 5; ++s) {
        const Drawing one = symbol20(float(s) * 150.0f);
        d.starts.insert(d.starts.end(), one.starts.begin(), one.starts.end());
        d.ends.insert(d.ends.end(), one.ends.begin(), one.ends.end());
    }
    char text[16];
    recognizeAlphaNumText(d.starts.data(), d.ends.data(), int(d.starts.size()), text, sizeof text, "AZ09");
    for (auto _ : state) {
        recognizeAlphaNumText(d.starts.data(), d.ends.data(), int(d.starts.size()), text, sizeof text, "AZ09");
        benchmark::DoNotOptimize(text);
    }
    // Seconds per stroke (five strokes a call).
    state.counters["s_per_stroke"] =
        benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompareFormattedAlphaNumPerStroke)->Unit(benchmark::kMillisecond);

// The 949 glyphs' axes, features (keepAspect 1) and descriptors at 2,000 probes.
void BM_FreshAlphabetPreparation(benchmark::State& state)
{
    std::vector<Vector3> s, t;
    for (auto _ : state) {
        for (int e = 0; e < kAlphabetGlyphs; ++e) {
            const BuiltinShape& g = builtinAlphabetGlyphs[e];
            s.clear();
            t.clear();
            for (int i = 0; i < g.count; ++i) {
                const float* r = builtinAlphabetRows[g.first + i];
                s.push_back({r[0], r[1], 0});
                t.push_back({r[2], r[3], 0});
            }
            PatternEntry entry{};
            computePatternAxes(s.data(), t.data(), g.count, &entry.axis1, &entry.axis2);
            computePatternFeatures(entry.features, s.data(), t.data(), g.count, kPatternDefaultProbes, 1);
            computePatternDescriptors(s.data(), t.data(), g.count, &entry.d1, &entry.d2, &entry.d3, &entry.d4);
            benchmark::DoNotOptimize(entry);
        }
    }
}
BENCHMARK(BM_FreshAlphabetPreparation)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
