// The block codec encoder: byte filters, an LZ77 pass over a trigram bitmap and
// DEFLATE blocks (no final flag) with fixed codes or dynamic codes whose
// lengths come from an exhaustive search. Its streams decode with
// blockCodecDecodeTyped. One process-wide state: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory_stream.h"  // CompressedBlock

inline constexpr int kEncoderTupleCapacity = 8192;   // tuple buffer entries
inline constexpr int kEncoderTuplesPerBlock = 1024;  // tuples written per block
inline constexpr int kEncoderMaxMatch = 257;

struct BlockEncoderState {
    uint8_t fast;          // 1: fixed codes only
    uint8_t dynamicBlock;  // the last block written used dynamic codes
    uint64_t bestCost;
    int trialDistribution[17];  // symbols per code length under trial
    int bestDistribution[17];
    uint32_t outputBytes;   // bytes of the last stream
    uint32_t litCode[286];  // bit-reversed codes and their lengths
    uint8_t litLength[286];
    uint32_t distCode[30];
    uint8_t distLength[30];
    uint32_t clCode[19];
    uint8_t clLength[19];
};

// Filters, deflates and returns a new block (malloc'd record and data): stored
// size = the stream's bytes, raw size = size, filter 4 (RGB), 3 (RGBA) or 2
// (one byte per sample). Null when memory runs out.
CompressedBlock* blockCodecEncodeRgb(const uint8_t* bytes, uint32_t size);
CompressedBlock* blockCodecEncodeRgba(const uint8_t* bytes, uint32_t size);
CompressedBlock* blockCodecEncodeDelta(const uint8_t* bytes, uint32_t size);

// The LZ77 pass and block writer over already filtered bytes: returns a new
// zeroed-then-written buffer (malloc) and sets state->outputBytes.
uint8_t* blockCodecDeflate(BlockEncoderState* state, const uint8_t* bytes, uint32_t count, int chain, int window);

// The process-wide encoder state used by the three encode routines.
BlockEncoderState* blockEncoderState();
