// The deterministic random sequence every modelling command, scatter,
// petals emitter and script rand routine draws from, the C runtime's rand
// with the generator scenes were made with, and the fixed table of 1,000
// values that the package reader and the generation commands read.
#pragma once

#include <array>
#include <cstdint>

constexpr int kRandomTableSize = 65536;

// The first 65,536 outputs of x = x * 214013 + 2531011 (mod 2^32) from
// x = 1, each (x >> 16) & 0x7FFF: every entry lies in 0..32,767. Constant
// data, so it exists before any static set-up runs.
extern const std::array<int32_t, kRandomTableSize> randomTable;

// Position of the next draw in its low 16 bits; 0 at start.
extern int32_t randomIndex;

// randomTable[randomIndex], then the position moves on by one and wraps from
// 65,535 to 0. One position for every user: any draw moves it for all.
int32_t nextTableRandom();
// Back to position 0.
void resetTableRandom();

// The C runtime's rand and srand as the scenes assume them on every
// platform: the same generator, results 0..kCrtRandMax. The state is
// process-wide, seed 1 until crtSrand is called.
constexpr int32_t kCrtRandMax = 32767;
int32_t crtRand();
void crtSrand(uint32_t seed);

// The fixed table: a heap copy of randomTable[1500..2499] (first values
// 13716, 19932, 25452, 2741, 4954; minimum 21, maximum 32,765) made by the
// static set-up and freed at exit. Null and 0 outside that time.
constexpr int kFixedRandomTableSize = 1000;
constexpr int kFixedRandomTableOffset = 1500;
extern int32_t* fixedRandomTable;
extern int32_t fixedRandomTableCount;
// Makes the heap copy (again, when it was already made). False when memory runs out.
bool fillFixedRandomTable();
// Frees it; the count becomes 0.
void freeFixedRandomTable();
// Entry i of the fixed table; 0 for i outside 0..count-1.
int32_t fixedRandomAt(int i);
