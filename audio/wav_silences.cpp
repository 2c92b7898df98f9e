// The silence search over a slot's samples, in one pass with a running count
// of loud triples so that long silence lengths cost nothing extra.
#include "audio/wav_silences.h"

#include <cmath>
#include <vector>

int findWavSilences(const int16_t* samples, int count, float threshold, float length, WavRange* ranges)
{
    ranges[0].start = 0;
    ranges[0].end = count > 0 ? count : 0;
    if (!samples || count <= 0) return 0;
    const int64_t n = count;
    // loudBefore[k]: loud triples starting before k.
    std::vector<int32_t> loudBefore((size_t)n + 1, 0);
    auto loud = [&](int64_t k) {
        return k + 2 < n && std::fabs((float)samples[k]) > threshold && std::fabs((float)samples[k + 1]) > threshold &&
               std::fabs((float)samples[k + 2]) > threshold;
    };
    for (int64_t k = 0; k < n; ++k) loudBefore[(size_t)k + 1] = loudBefore[(size_t)k] + (loud(k) ? 1 : 0);
    const int64_t span = std::isfinite(length) ? (int64_t)std::fmax(-1.0, std::fmin(length, 2147483647.0)) : 0;
    int silences = 0;
    int64_t at = 0;
    while (at < n) {
        if (at + span + 2 >= n) {
            ++at;
            continue;
        }
        bool loudInSpan = span > 0 && loudBefore[(size_t)(at + span)] - loudBefore[(size_t)at] > 0;
        if (loudInSpan) {
            ++at;
            continue;
        }
        int64_t m = at;
        while (m < n - 1 && !loud(m)) ++m;
        if (m == at) {  // no quiet sample: nothing to split
            ++at;
            continue;
        }
        if (silences + 1 < kWavRangeCount) {
            ranges[silences].end = (int32_t)at;
            ++silences;
            ranges[silences].start = (int32_t)m;
        }
        at = m;
        if (silences + 1 >= kWavRangeCount) break;
    }
    ranges[silences].end = count;
    return silences;
}
