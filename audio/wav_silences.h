// Splitting a recording at its silent stretches: the ranges of sound between
// silences, for the WAV memory slots of the scripts (mouths that move while a
// voice plays, sounds composed of the pieces).
#pragma once

#include <cstdint>

// Ranges a slot holds (so at most 511 silences are recorded).
constexpr int kWavRangeCount = 512;

struct WavRange {
    int32_t start;  // first sample
    int32_t end;    // just past the last sample
};

// A loud triple at k: samples k, k + 1 and k + 2 all have an absolute value
// above threshold. Walking n over the samples: when n + length + 2 reaches
// count, or a loud triple starts at any of n .. n + length - 1, n moves on;
// else a silence starts at n: the current range ends there and the next
// starts at the first loud triple after it (or the last sample). Range 0
// starts at 0, the last ends at count. Writes ranges 0 .. silences and
// returns the number of silences. A silence with no quiet sample (a length
// of 0 or less before a loud triple) is no silence; silences past the 511th
// are not recorded.
int findWavSilences(const int16_t* samples, int count, float threshold, float length, WavRange* ranges);
