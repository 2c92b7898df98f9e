// The package block codec: a table-driven DEFLATE inflater for the engine's own
// streams (no final flag needed, incomplete codes accepted, stops at the raw
// size), the zlib-first framed decode and the inverse byte filters.
#include "assets/block_codec.h"
#include "assets/deflate_tables.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace deflate_tables;

constexpr int kMaxCodeLength = 15;
constexpr int kLitLenSymbols = 286;  // symbols 286 and 287 never occur
constexpr int kDistSymbols = 30;     // distances 30 and 31 never occur

// Table entry: bits 0-4 bits to consume, 8-12 extra bits (or subtable bits),
// 13 literal, 14 subtable link, 15 special (end of block when the value is 0,
// otherwise an unassigned or invalid code), 16-31 value.
constexpr uint32_t kEntryLiteral = 1u << 13;
constexpr uint32_t kEntrySubtable = 1u << 14;
constexpr uint32_t kEntrySpecial = 1u << 15;
constexpr uint32_t kEntryEndOfBlock = kEntrySpecial;
constexpr uint32_t kEntryInvalid = kEntrySpecial | (1u << 16);

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;  // little-endian host: x86-64
}

uint32_t litLenSymbolEntry(int symbol)
{
    if (symbol < 256) return kEntryLiteral | (uint32_t(symbol) << 16);
    if (symbol == 256) return kEntryEndOfBlock;
    if (symbol >= kLitLenSymbols) return kEntryInvalid;
    int i = symbol - 257;
    return (uint32_t(kLengthBase[i]) << 16) | (uint32_t(kLengthExtra[i]) << 8);
}

uint32_t distSymbolEntry(int symbol)
{
    if (symbol >= kDistSymbols) return kEntryInvalid;
    return (uint32_t(kDistBase[symbol]) << 16) | (uint32_t(kDistExtra[symbol]) << 8);
}

uint32_t codeLenSymbolEntry(int symbol) { return kEntryLiteral | (uint32_t(symbol) << 16); }

// Builds a decode table from code lengths with canonical codes. Incomplete
// codes are accepted (unassigned patterns decode as invalid); over-subscribed
// codes are refused. Returns false when the lengths cannot form a code.
bool buildDecodeTable(uint32_t* table, int tableSize, int tableBits, const uint8_t* lengths, int symbolCount,
                      uint32_t (*symbolEntry)(int))
{
    int count[kMaxCodeLength + 1] = {};
    for (int s = 0; s < symbolCount; s++) {
        if (lengths[s] > kMaxCodeLength) return false;
        count[lengths[s]]++;
    }
    int left = 1;
    for (int len = 1; len <= kMaxCodeLength; len++) {
        left = (left << 1) - count[len];
        if (left < 0) return false;  // over-subscribed
    }
    // Canonical codes, then the symbols in code order.
    uint32_t nextCode[kMaxCodeLength + 2] = {};
    int offset[kMaxCodeLength + 2] = {};
    for (int len = 1; len <= kMaxCodeLength; len++) {
        nextCode[len + 1] = (nextCode[len] + count[len]) << 1;
        offset[len + 1] = offset[len] + count[len];
    }
    uint16_t sorted[320];
    for (int s = 0; s < symbolCount; s++)
        if (lengths[s]) sorted[offset[lengths[s]]++] = uint16_t(s);
    int used = offset[kMaxCodeLength + 1];  // offsets now point past each length's symbols

    const int primarySize = 1 << tableBits;
    const uint32_t primaryMask = uint32_t(primarySize - 1);
    for (int i = 0; i < primarySize; i++) table[i] = kEntryInvalid;

    // Longest code under each primary prefix, to size its subtable.
    uint8_t longest[1 << kLitLenTableBits] = {};
    uint32_t code[kMaxCodeLength + 2];
    memcpy(code, nextCode, sizeof(code));
    uint32_t reversedOf[320];
    for (int k = 0; k < used; k++) {
        int s = sorted[k];
        int len = lengths[s];
        uint32_t c = code[len]++;
        uint32_t r = 0;
        for (int b = 0; b < len; b++) r |= ((c >> (len - 1 - b)) & 1u) << b;  // stream order: first bit lowest
        reversedOf[k] = r;
        if (len > tableBits && longest[r & primaryMask] < len) longest[r & primaryMask] = uint8_t(len);
    }

    int nextSubtable = primarySize;
    for (int k = 0; k < used; k++) {
        int s = sorted[k];
        uint32_t len = lengths[s];
        uint32_t r = reversedOf[k];
        uint32_t entry = symbolEntry(s);
        if (len <= uint32_t(tableBits)) {
            for (uint32_t i = r; i < uint32_t(primarySize); i += 1u << len) table[i] = entry | len;
            continue;
        }
        uint32_t prefix = r & primaryMask;
        if (!(table[prefix] & kEntrySubtable)) {
            int subBits = longest[prefix] - tableBits;
            int subSize = 1 << subBits;
            if (nextSubtable + subSize > tableSize) return false;
            for (int i = 0; i < subSize; i++) table[nextSubtable + i] = kEntryInvalid;
            table[prefix] =
                (uint32_t(nextSubtable) << 16) | (uint32_t(subBits) << 8) | kEntrySubtable | uint32_t(tableBits);
            nextSubtable += subSize;
        }
        uint32_t base = table[prefix] >> 16;
        uint32_t subBits = (table[prefix] >> 8) & 31;
        uint32_t subLen = len - uint32_t(tableBits);
        for (uint32_t i = r >> tableBits; i < (1u << subBits); i += 1u << subLen) table[base + i] = entry | subLen;
    }
    return true;
}

struct FixedTables {
    uint32_t litLen[kLitLenTableSize];
    uint32_t dist[kDistTableSize];
};

const FixedTables& fixedTables()
{
    static const FixedTables* tables = [] {
        auto* t = new FixedTables;
        uint8_t lengths[288];
        for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        buildDecodeTable(t->litLen, kLitLenTableSize, kLitLenTableBits, lengths, 288, litLenSymbolEntry);
        uint8_t dist[32];
        for (int s = 0; s < 32; s++) dist[s] = 5;
        buildDecodeTable(t->dist, kDistTableSize, kDistTableBits, dist, 32, distSymbolEntry);
        return t;
    }();
    return *tables;
}

// LSB-first bit reader over [in, end). Past the end it feeds zero bytes and
// counts them, so consumption of padding is detected as truncation.
struct BitReader {
    const uint8_t* in;
    const uint8_t* end;
    uint64_t buf;
    uint32_t count;    // valid bits in buf
    uint32_t overrun;  // zero bytes fed past the end

    // After a refill at least 56 bits are available.
    inline void refill()
    {
        if (end - in >= 8) {
            buf |= load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56) {
                if (in < end) {
                    buf |= uint64_t(*in++) << count;
                } else {
                    overrun++;
                }
                count += 8;
            }
        }
    }
    inline uint32_t peek(uint32_t n) const { return uint32_t(buf & ((uint64_t(1) << n) - 1)); }
    inline void consume(uint32_t n)
    {
        buf >>= n;
        count -= n;
    }
    inline uint32_t take(uint32_t n)
    {
        uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // True once a bit beyond the input has been consumed.
    inline bool truncated() const { return uint64_t(overrun) * 8 > count; }
};

// Looks up the next symbol of a table with subtables; consumes its code.
inline uint32_t decodeSymbol(BitReader& br, const uint32_t* table, uint32_t tableBits)
{
    uint32_t e = table[br.buf & ((1u << tableBits) - 1)];
    if (e & kEntrySubtable) {
        br.consume(tableBits);
        uint32_t subBits = (e >> 8) & 31;
        e = table[(e >> 16) + (br.buf & ((1u << subBits) - 1))];
    }
    br.consume(e & 31);
    return e;
}

// Reads the code lengths of a dynamic block and builds its two tables.
bool readDynamicTables(BitReader& br, BlockCodecState* state)
{
    br.refill();
    uint32_t hlit = br.take(5);
    uint32_t hdist = br.take(5);
    uint32_t hclen = br.take(4);
    if (hlit > 29 || hdist > 29) return false;  // more symbols than the alphabets hold
    uint8_t clLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        if (br.count < 3) br.refill();
        clLengths[kCodeLengthOrder[i]] = uint8_t(br.take(3));
    }
    if (!buildDecodeTable(state->codeLenTable, kCodeLenTableSize, kCodeLenTableBits, clLengths, 19, codeLenSymbolEntry))
        return false;

    const uint32_t litCount = hlit + 257, total = litCount + hdist + 1;
    uint8_t lengths[kLitLenSymbols + kDistSymbols] = {};
    uint32_t n = 0;
    while (n < total) {
        br.refill();
        if (br.truncated()) return false;
        uint32_t e = state->codeLenTable[br.peek(kCodeLenTableBits)];
        if (e & kEntrySpecial) return false;  // no code-length code matches
        br.consume(e & 31);
        uint32_t symbol = e >> 16;
        if (symbol < 16) {
            lengths[n++] = uint8_t(symbol);
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0) return false;  // nothing to repeat
            value = lengths[n - 1];
            repeat = 3 + br.take(2);
        } else if (symbol == 17) {
            repeat = 3 + br.take(3);
        } else {
            repeat = 11 + br.take(7);
        }
        if (n + repeat > total) return false;  // run past the end of the lengths
        memset(lengths + n, value, repeat);
        n += repeat;
    }
    uint8_t litLengths[kLitLenSymbols] = {};
    memcpy(litLengths, lengths, litCount);
    uint8_t distLengths[kDistSymbols] = {};
    memcpy(distLengths, lengths + litCount, hdist + 1);
    if (!buildDecodeTable(state->litLenTable, kLitLenTableSize, kLitLenTableBits, litLengths, kLitLenSymbols,
                          litLenSymbolEntry))
        return false;
    return buildDecodeTable(state->distTable, kDistTableSize, kDistTableBits, distLengths, kDistSymbols,
                            distSymbolEntry);
}

// Copies a match of len bytes from dist back; the caller has checked both.
inline uint8_t* copyMatch(uint8_t* out, const uint8_t* limit, uint32_t dist, uint32_t len)
{
    const uint8_t* src = out - dist;
    uint8_t* stop = out + len;
    if (dist >= 8 && uint32_t(limit - stop) >= 8) {
        do {  // may write up to 7 bytes past the match, still below the limit
            memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < stop);
        return stop;
    }
    if (dist == 1) {
        memset(out, *src, len);
        return stop;
    }
    while (out < stop) *out++ = *src++;
    return stop;
}

// Decodes the symbols of one Huffman block; returns false on a corrupt stream.
// Stops at the end-of-block code or at the output limit.
bool inflateHuffmanBlock(BitReader& br, const uint32_t* litLen, const uint32_t* dist, uint8_t* base, uint8_t*& out,
                         uint8_t* limit)
{
    while (out < limit) {
        br.refill();
        uint32_t e = decodeSymbol(br, litLen, kLitLenTableBits);
        if (e & kEntryLiteral) {
            *out++ = uint8_t(e >> 16);
            if (out == limit) break;
            // A second literal fits in the bits left after one refill (2 x 15 < 56).
            e = decodeSymbol(br, litLen, kLitLenTableBits);
            if (e & kEntryLiteral) {
                *out++ = uint8_t(e >> 16);
                continue;
            }
            if (br.count < 48) br.refill();  // a length, extra bits and a distance need 48
        }
        if (e & kEntrySpecial) {
            if (e != (kEntryEndOfBlock | (e & 31))) return false;  // unassigned or invalid code
            return !br.truncated();
        }
        uint32_t extra = (e >> 8) & 31;
        uint32_t len = (e >> 16) + br.take(extra);
        uint32_t d = decodeSymbol(br, dist, kDistTableBits);
        if (d & kEntrySpecial) return false;
        uint32_t distance = (d >> 16) + br.take((d >> 8) & 31);
        if (br.truncated()) return false;
        if (distance > uint32_t(out - base)) return false;  // reaches before the output
        uint32_t room = uint32_t(limit - out);
        if (len > room) len = room;  // the output ends at the raw size
        out = copyMatch(out, limit, distance, len);
    }
    return !br.truncated();
}

}  // namespace

uint32_t blockCodecInflate(BlockCodecState* state, const uint8_t* input, size_t inputSize, uint8_t* output,
                           uint32_t start)
{
    state->failed = 0;
    state->finished = 0;
    BitReader br{input, input + inputSize, 0, 0, 0};
    uint8_t* out = output + start;
    uint8_t* limit = output + state->outputLimit;
    if (start > state->outputLimit) return start;
    while (out < limit) {
        br.refill();
        if (br.truncated()) {
            state->failed = 1;  // the stream ended before the raw size was reached
            break;
        }
        uint32_t final = br.take(1);
        uint32_t type = br.take(2);
        bool ok = true;
        if (type == 0) {
            br.consume(br.count & 7);  // align to the next byte
            uint32_t len = br.take(16);
            br.consume(16);  // NLEN is not compared
            if (br.truncated()) {
                ok = false;
            } else {
                // Hand the whole bytes still in the bit buffer back to the input.
                br.in -= br.count / 8 - br.overrun;
                br.buf = 0;
                br.count = 0;
                br.overrun = 0;
                size_t room = size_t(limit - out);
                size_t want = len < room ? len : room;
                size_t have = size_t(br.end - br.in);
                size_t n = want < have ? want : have;
                memcpy(out, br.in, n);
                out += n;
                br.in += n;
                if (n < want) ok = false;  // truncated inside the stored bytes
            }
        } else if (type == 1) {
            const FixedTables& fixed = fixedTables();
            ok = inflateHuffmanBlock(br, fixed.litLen, fixed.dist, output, out, limit);
        } else if (type == 2) {
            ok = readDynamicTables(br, state) &&
                 inflateHuffmanBlock(br, state->litLenTable, state->distTable, output, out, limit);
        } else {
            ok = false;  // reserved block type
        }
        if (!ok) {
            state->failed = 1;
            break;
        }
        if (final) {
            state->finished = 1;
            break;
        }
    }
    return uint32_t(out - output);
}

void blockCodecUnfilter(int filter, const uint8_t* in, uint8_t* out, size_t size)
{
    if (size == 0) return;
    size_t step = 0;
    switch (filter) {
    case 1: {  // two planes of 16-bit samples, then a delta over two bytes
        size_t half = size / 2;
        for (size_t j = 0; j < half; j++) {
            out[2 * j] = in[j];
            out[2 * j + 1] = in[half + j];
        }
        if (size & 1) out[size - 1] = in[size - 1];  // the odd last byte has no plane: kept as is
        for (size_t k = 2; k < size; k++) out[k] = uint8_t(out[k] + out[k - 2]);
        return;
    }
    case 2: step = 1; break;
    case 3: step = 4; break;
    case 4: step = 3; break;
    default: memcpy(out, in, size); return;
    }
    size_t head = step < size ? step : size;
    memcpy(out, in, head);
    for (size_t k = step; k < size; k++) out[k] = uint8_t(in[k] + out[k - step]);
}

bool blockCodecZlibUncompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t rawSize)
{
    memset(output, 0, rawSize);
    uLongf destLength = uLongf(rawSize);
    int rc = uncompress(output, &destLength, input, uLong(inputSize));
    return rc == Z_OK && destLength == rawSize;
}

namespace {

// Upper bound on one block's raw size: a hostile size must not exhaust memory.
constexpr uint32_t kMaxRawSize = 1u << 30;

uint8_t* finishDecode(const CompressedBlock* block, uint8_t* inflated, bool* ok)
{
    if (block->filter == 0 || block->rawSize == 0) return inflated;
    uint8_t* result = static_cast<uint8_t*>(malloc(block->rawSize));
    if (!result) {
        free(inflated);
        if (ok) *ok = false;
        return nullptr;
    }
    blockCodecUnfilter(block->filter, inflated, result, block->rawSize);
    free(inflated);
    return result;
}

// Runs the own inflater over the stream; the bytes it could not decode are zero.
bool ownInflate(const uint8_t* input, size_t inputSize, uint8_t* output, uint32_t rawSize)
{
    auto* state = static_cast<BlockCodecState*>(malloc(sizeof(BlockCodecState)));
    if (!state) {
        memset(output, 0, rawSize);
        return false;
    }
    state->outputLimit = rawSize;
    uint32_t reached = blockCodecInflate(state, input, inputSize, output, 0);
    bool ok = !state->failed && reached == rawSize;
    if (reached < rawSize) memset(output + reached, 0, rawSize - reached);
    free(state);
    return ok;
}

// zlib's uncompress with one inflate state per thread, reset for each block:
// uncompress allocates and frees the state and its 32 KB window every call,
// which for thousands of small blocks costs more than inflating them (a
// worker's heap gives the freed pages back and faults them in again). The
// same results: Z_OK only for a complete stream, with its length.
int reusedUncompress(uint8_t* output, uLongf* outputSize, const uint8_t* input, size_t inputSize)
{
    struct Inflater {
        z_stream z{};
        bool ready = false;
        ~Inflater()
        {
            if (ready) inflateEnd(&z);
        }
    };
    thread_local Inflater inflater;
    if (inputSize > UINT32_MAX || *outputSize > UINT32_MAX)
        return uncompress(output, outputSize, input, uLong(inputSize));
    z_stream& z = inflater.z;
    if (!inflater.ready) {
        if (inflateInit(&z) != Z_OK) return uncompress(output, outputSize, input, uLong(inputSize));
        inflater.ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = uInt(inputSize);
    z.next_out = output;
    z.avail_out = uInt(*outputSize);
    int err;
    do err = inflate(&z, Z_NO_FLUSH);
    while (err == Z_OK);
    *outputSize = z.total_out;
    return err == Z_STREAM_END                 ? Z_OK
           : err == Z_NEED_DICT                ? Z_DATA_ERROR
           : err == Z_BUF_ERROR && z.avail_out ? Z_DATA_ERROR
                                               : err;
}

// Raw buffers up to this size are taken with malloc and zeroed here: calloc
// never serves a request from the thread's cache of freed small blocks, and
// the many small blocks of a package (one per added object, decoded on the
// worker that frees its buffer right after) would each go to the arena.
constexpr uint32_t kZeroedHereRawSize = 64 * 1024;

uint8_t* allocRaw(const CompressedBlock* block, bool* ok)
{
    if (ok) *ok = true;
    if (block->rawSize > kMaxRawSize) {
        if (ok) *ok = false;
        return nullptr;
    }
    const size_t size = block->rawSize ? block->rawSize : 1;
    uint8_t* out;
    if (size <= kZeroedHereRawSize) {
        out = static_cast<uint8_t*>(malloc(size));
        if (out) memset(out, 0, size);
    } else {
        out = static_cast<uint8_t*>(calloc(size, 1));
    }
    if (!out && ok) *ok = false;
    return out;
}

}  // namespace

uint8_t* blockCodecDecode(const CompressedBlock* block, bool* ok)
{
    uint8_t* raw = allocRaw(block, ok);
    if (!raw) return nullptr;
    if (block->rawSize == 0) return raw;
    const uint8_t* data = block->data;
    size_t inputSize = data ? size_t(block->storedSize) + 2 : 0;
    bool good;
    uLongf destLength = block->rawSize;
    int rc = inputSize ? reusedUncompress(raw, &destLength, data, inputSize) : Z_DATA_ERROR;
    if (rc == Z_OK) {
        good = destLength == block->rawSize;  // a short stream leaves zeros behind it
    } else {
        good = ownInflate(data ? data + 2 : nullptr, data ? block->storedSize : 0, raw, block->rawSize);
    }
    if (ok) *ok = good;
    return finishDecode(block, raw, ok);
}

uint8_t* blockCodecDecodeTyped(const CompressedBlock* block, bool* ok)
{
    uint8_t* raw = allocRaw(block, ok);
    if (!raw) return nullptr;
    if (block->rawSize == 0) return raw;
    bool good = ownInflate(block->data, block->data ? block->storedSize : 0, raw, block->rawSize);
    if (ok) *ok = good;
    return finishDecode(block, raw, ok);
}
