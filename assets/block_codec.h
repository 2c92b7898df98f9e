// The package block codec: decoding of framed zlib blocks and of the engine's
// own LZ77/Huffman streams (DEFLATE bit syntax, no final flag required,
// incomplete codes accepted), followed by the byte filters of typed blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory_stream.h"  // CompressedBlock

// Decode tables: a primary table indexed by the next bits of the stream and
// subtables for longer codes.
inline constexpr int kLitLenTableBits = 11;
inline constexpr int kDistTableBits = 8;
inline constexpr int kCodeLenTableBits = 7;
inline constexpr int kLitLenTableSize = (1 << kLitLenTableBits) + 4608;  // primary + every subtable
inline constexpr int kDistTableSize = (1 << kDistTableBits) + 3840;
inline constexpr int kCodeLenTableSize = 1 << kCodeLenTableBits;

// The working record of one decode. Each decode owns its own state, so blocks
// can be decoded on several threads at once.
struct BlockCodecState {
    uint32_t outputLimit;  // the raw size R: decoding never writes beyond it
    uint8_t failed;        // set when the stream is corrupt or truncated
    uint8_t finished;      // set when a block with the final flag ended
    uint32_t litLenTable[kLitLenTableSize];
    uint32_t distTable[kDistTableSize];
    uint32_t codeLenTable[kCodeLenTableSize];
};

// Inflates the inputSize bytes at input into output, from output position start
// up to state->outputLimit or the end of a final block; returns the output
// position reached. A corrupt or truncated stream sets state->failed and stops
// (the caller decides what the rest of the output holds). Never reads outside
// input[0, inputSize) nor writes outside output[0, outputLimit).
uint32_t blockCodecInflate(BlockCodecState* state, const uint8_t* input, size_t inputSize, uint8_t* output,
                           uint32_t start);

// Decodes a framed block: data holds storedSize + 2 bytes (a zlib header, then
// the stored bytes). zlib's uncompress is tried first; when it fails, the own
// inflater decodes the bytes after the header. Returns a new malloc'd buffer of
// rawSize bytes (at least 1 byte allocated) after the block's filter; null (and
// *ok false) only when rawSize exceeds 1 GiB or memory runs out. On a corrupt stream the bytes not
// decoded are zero and *ok (when given) becomes false.
uint8_t* blockCodecDecode(const CompressedBlock* block, bool* ok = nullptr);

// Decodes a typed block: data holds storedSize bytes of an own-codec stream (no
// header, no zlib attempt), then the filter. Same result rules as above.
uint8_t* blockCodecDecodeTyped(const CompressedBlock* block, bool* ok = nullptr);

// The inverse byte filters 0 to 4 of typed blocks: in and out hold size bytes
// and must not overlap. Unknown filters copy.
void blockCodecUnfilter(int filter, const uint8_t* in, uint8_t* out, size_t size);

// Plain zlib inflate into a zero-filled buffer of rawSize bytes: the helper for
// readers of zlib data (PNG image data, saved states). Returns true when the
// stream decoded to exactly rawSize bytes.
bool blockCodecZlibUncompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t rawSize);
