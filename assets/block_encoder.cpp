// The block codec encoder: forward byte filters, LZ77 with a trigram bitmap and
// a bounded backward search, and the DEFLATE block writer with fixed codes or
// dynamic codes chosen by an exhaustive code-length search.
#include "assets/block_encoder.h"
#include "assets/deflate_tables.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace deflate_tables;

// The literal 29s in writeBlock follow from these counts: 286 - 257 for the literal/length field
// and 30 - 1 for the distance field, so they must change together.
constexpr int kLitSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kClSymbols = 19;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxClCodeLength = 7;     // code-length code lengths are sent in 3 bits
constexpr size_t kOutputMargin = 4096;  // a block header beyond 4 bytes per input byte
constexpr uint32_t kHashBits = 16;

uint32_t reverseBits(uint32_t code, int length)
{
    uint32_t r = 0;
    // BitWriter fills bytes from the low bit up, while a Huffman code must arrive top bit first,
    // so the code is mirrored within its length: 110 with length 3 becomes 011.
    for (int b = 0; b < length; b++) r |= ((code >> (length - 1 - b)) & 1u) << b;
    return r;
}

// Canonical codes from lengths, bit-reversed for writing.
void canonicalCodes(const uint8_t* lengths, int count, uint32_t* codes)
{
    int perLength[kMaxCodeLength + 1] = {};
    for (int s = 0; s < count; s++) perLength[lengths[s]]++;
    perLength[0] = 0;
    uint32_t next[kMaxCodeLength + 2] = {};
    // next[len] is the first code of each length. Lengths 1, 2, 2 give next[1] = 0 and next[2] =
    // (0 + 1) << 1 = 2, so the codes are 0, 10 and 11, stored reversed as 0, 01 and 11. The last
    // pass writes next[16], hence the array's extra entry.
    for (int len = 1; len <= kMaxCodeLength; len++) next[len + 1] = (next[len] + perLength[len]) << 1;
    for (int s = 0; s < count; s++) codes[s] = lengths[s] ? reverseBits(next[lengths[s]]++, lengths[s]) : 0;
}

void fixedCodesForEncoder(BlockEncoderState* st)
{
    // Symbol 65 gets 48 + 65 = 113 in 8 bits, 01110001, stored reversed as 10001110; end-of-block
    // 256 gets seven zero bits.
    for (int s = 0; s < kLitSymbols; s++) {
        uint32_t code;
        int len;
        if (s < 144) code = 48 + s, len = 8;
        else if (s < 256) code = 400 + s - 144, len = 9;
        else if (s < 280) code = s - 256, len = 7;
        else code = 192 + s - 280, len = 8;
        st->litCode[s] = reverseBits(code, len);
        st->litLength[s] = uint8_t(len);
    }
    for (int s = 0; s < kDistSymbols; s++) {
        st->distCode[s] = reverseBits(uint32_t(s), 5);
        st->distLength[s] = 5;
    }
}

struct SymbolRecord {
    uint32_t frequency;
    int symbol;
    uint32_t searchFrequency;
};

// Largest frequency first: every later record with a larger frequency is
// swapped into each position in turn.
void sortRecords(SymbolRecord* records, int count)
{
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (records[j].frequency > records[i].frequency) {
                SymbolRecord t = records[i];
                records[i] = records[j];
                records[j] = t;
            }
}

// Exhaustive code-length search over the sorted frequencies: prefix holds the
// running sums so that a distribution's cost needs no walk over the symbols.
struct LengthSearch {
    BlockEncoderState* st;
    const uint64_t* prefix;
    int maxLength;

    // a symbols are still unplaced, starting at rank placed; partial is the bit cost of those
    // already placed. Each level puts j symbols at this length and doubles the leftover codes for
    // the next. Frequencies 8, 1, 1, 1, 1 first give five 3-bit codes at cost 36, then lengths 2,
    // 3, 3, 3, 3 at 28, then 2, 2, 3, 3, 3 at 27, which is kept.
    void run(int a, int length, int freeCodes, int placed, uint64_t partial)
    {
        for (;;) {
            if (length > maxLength) return;  // give up this branch
            // No distribution below can cost less than every remaining symbol at this length.
            uint64_t rest = prefix[placed + a] - prefix[placed];
            if (partial + uint64_t(length) * rest >= st->bestCost) return;
            if (freeCodes >= a) {
                st->trialDistribution[length] = a;
                uint64_t cost = partial + uint64_t(length) * rest;
                if (cost < st->bestCost) {
                    st->bestCost = cost;
                    memcpy(st->bestDistribution, st->trialDistribution, sizeof st->bestDistribution);
                }
                // Every exit clears its own entry; a later, shallower result would otherwise be
                // copied with counts left from a deeper branch.
                st->trialDistribution[length] = 0;
                return;
            }
            if (length < 7) {
                for (int j = 0; j <= freeCodes - 2; j++) {
                    st->trialDistribution[length] = j;
                    run(a - j, length + 1, 2 * (freeCodes - j), placed + j,
                        partial + uint64_t(length) * (prefix[placed + j] - prefix[placed]));
                }
                st->trialDistribution[length] = 0;
                return;
            }
            // From length 7 on nothing branches, which bounds the search. Half the codes are used
            // and the rest double back to the same number: with 64 free and 200 symbols left, 32
            // are placed and 168 go on to length 8, again with 64 free.
            int k = freeCodes / 2;
            st->trialDistribution[length] = k;
            run(a - k, length + 1, 2 * (freeCodes - k), placed + k,
                partial + uint64_t(length) * (prefix[placed + k] - prefix[placed]));
            st->trialDistribution[length] = 0;
            return;
        }
    }
};

// Code lengths for the n records with non-zero frequency, the most frequent
// taking the shortest lengths; other symbols get length 0.
void searchLengths(BlockEncoderState* st, SymbolRecord* records, int count, int maxLength, uint8_t* lengths)
{
    sortRecords(records, count);
    int n = 0;
    while (n < count && records[n].frequency) n++;
    for (int s = 0; s < count; s++) lengths[s] = 0;
    if (n == 0) return;
    std::vector<uint64_t> prefix(size_t(n) + 1, 0);
    for (int i = 0; i < n; i++) {
        records[i].searchFrequency = records[i].frequency;
        prefix[i + 1] = prefix[i] + records[i].searchFrequency;
    }
    st->bestCost = ~uint64_t(0);
    memset(st->trialDistribution, 0, sizeof st->trialDistribution);
    memset(st->bestDistribution, 0, sizeof st->bestDistribution);
    LengthSearch search{st, prefix.data(), maxLength};
    // The root offers two codes of length 1, so a lone symbol gets length 1, not 0. The first path
    // tried leaves all codes free until everything fits: 19 symbols fit at length 5, within the
    // limit of 7.
    search.run(n, 1, 2, 0, 0);
    int k = 0;
    for (int len = 1; len <= kMaxCodeLength; len++)
        for (int i = 0; i < st->bestDistribution[len] && k < n; i++) lengths[records[k++].symbol] = uint8_t(len);
}

// Adds bits LSB-first at the bit position with one 32-bit addition.
struct BitWriter {
    uint8_t* out;
    uint64_t position;
    void put(uint32_t value, int bits)
    {
        if (bits == 0) return;
        uint8_t* p = out + (position >> 3);
        uint32_t word;
        memcpy(&word, p, 4);
        // Adding acts as an OR because the bits from position on are still zero, so the buffer
        // must start zeroed and value must have nothing set above its bits. The word is loaded in
        // host order, which relies on a little-endian machine, and the access reaches three bytes
        // past the current one.
        word += value << (position & 7);
        memcpy(p, &word, 4);
        position += uint64_t(bits);
    }
};

struct ClSymbol {
    uint8_t symbol;
    uint8_t extraBits;
    uint8_t extra;
    uint8_t run;  // positions covered
};

// Run-length codes of the 316 code lengths with the code-length alphabet.
void encodeLengths(const uint8_t* lengths, int count, std::vector<ClSymbol>& out)
{
    int pos = 0;
    while (pos < count) {
        int k = lengths[pos];
        if (k == 0) {
            int run = 0;
            while (pos + run < count && lengths[pos + run] == 0 && run < 138) run++;
            // Code 17 covers 3 to 10 zeros and code 18 covers 11 to 138, so 300 zeros become runs
            // of 138, 138 and 24, with extras 127, 127 and 13.
            if (run <= 2) {
                out.push_back({0, 0, 0, 1});
                pos += 1;
            } else if (run <= 10) {
                out.push_back({17, 3, uint8_t(run - 3), uint8_t(run)});
                pos += run;
            } else {
                out.push_back({18, 7, uint8_t(run - 11), uint8_t(run)});
                pos += run;
            }
            continue;
        }
        if (pos == 0) {
            out.push_back({uint8_t(k), 0, 0, 1});
            pos += 1;
            continue;
        }
        int run = 0;
        while (pos + run < count && lengths[pos + run] == k && run < 6) run++;
        if (k != lengths[pos - 1]) {
            out.push_back({uint8_t(k), 0, 0, 1});
            // Code 16 repeats the previous length 3 to 6 times, so a new length first goes out
            // once by itself. Six 5s after a 4 become a 5 and a 16 with extra 2, covering five;
            // longer runs continue in the branch below.
            if (run >= 4) {
                out.push_back({16, 2, uint8_t(run - 1 - 3), uint8_t(run - 1)});
                pos += run;
            } else {
                pos += 1;
            }
        } else if (run >= 3) {
            out.push_back({16, 2, uint8_t(run - 3), uint8_t(run)});
            pos += run;
        } else {
            out.push_back({uint8_t(k), 0, 0, 1});
            pos += 1;
        }
    }
}

// Writes one block of tuples (entries from first, tupleCount tuples); returns
// the bit position after its end-of-block code.
uint64_t writeBlock(BlockEncoderState* st, const uint32_t* tuples, int first, int tupleCount, uint8_t* output,
                    uint64_t position, int final)
{
    SymbolRecord lit[kLitSymbols], dist[kDistSymbols];
    for (int s = 0; s < kLitSymbols; s++) lit[s] = {0, s, 0};
    for (int s = 0; s < kDistSymbols; s++) dist[s] = {0, s, 0};
    // End-of-block is written once per block but never appears in the tuples, so it is counted
    // here; otherwise it would get no dynamic code.
    lit[256].frequency = 1;
    bool anyMatch = false;
    // A literal takes one entry; a match takes four: length symbol, distance symbol, length extra
    // and distance extra. The writing loop below must step the same way.
    for (int t = 0, e = first; t < tupleCount; t++) {
        uint32_t symbol = tuples[e];
        lit[symbol].frequency++;
        if (symbol > 256) {
            dist[tuples[e + 1]].frequency++;
            anyMatch = true;
            e += 4;
        } else {
            e += 1;
        }
    }
    BitWriter bw{output, position};
    // Without a match every distance frequency would be zero and a dynamic header would have no
    // distance code to describe, so such a block uses fixed codes.
    st->dynamicBlock = !st->fast && anyMatch;
    if (!st->dynamicBlock) {
        fixedCodesForEncoder(st);
        bw.put(uint32_t(final), 1);
        bw.put(1, 2);
    } else {
        uint8_t lengths[kLitSymbols + kDistSymbols];
        searchLengths(st, lit, kLitSymbols, kMaxCodeLength, lengths);
        searchLengths(st, dist, kDistSymbols, kMaxCodeLength, lengths + kLitSymbols);
        memcpy(st->litLength, lengths, kLitSymbols);
        memcpy(st->distLength, lengths + kLitSymbols, kDistSymbols);
        canonicalCodes(st->litLength, kLitSymbols, st->litCode);
        canonicalCodes(st->distLength, kDistSymbols, st->distCode);

        std::vector<ClSymbol> cl;
        cl.reserve(kLitSymbols + kDistSymbols);
        encodeLengths(lengths, kLitSymbols + kDistSymbols, cl);
        SymbolRecord clRecords[kClSymbols];
        for (int s = 0; s < kClSymbols; s++) clRecords[s] = {0, s, 0};
        for (const ClSymbol& c : cl) clRecords[c.symbol].frequency++;
        searchLengths(st, clRecords, kClSymbols, kMaxClCodeLength, st->clLength);
        canonicalCodes(st->clLength, kClSymbols, st->clCode);

        int hdist = 29;
        size_t sent = cl.size();
        // At least one distance is in use, so a trailing zero run lies wholly among the distances.
        // If the last one used is 9, the final record covers 20 zeros and the field becomes 29 -
        // 20 = 9, meaning ten lengths. One or two trailing zeros are plain records and are sent.
        if (!cl.empty() && (cl.back().symbol == 17 || cl.back().symbol == 18)) {
            hdist = 29 - cl.back().run;  // the trailing zero distances are not sent
            sent--;
        }
        int hclen = 0;
        for (int i = 0; i < kClSymbols; i++)
            if (st->clLength[kCodeLengthOrder[i]]) hclen = i + 1;
        if (hclen < 4) hclen = 4;
        bw.put(uint32_t(final), 1);
        bw.put(2, 2);
        bw.put(29, 5);
        bw.put(uint32_t(hdist), 5);
        bw.put(uint32_t(hclen - 4), 4);
        for (int i = 0; i < hclen; i++) bw.put(st->clLength[kCodeLengthOrder[i]], 3);
        for (size_t i = 0; i < sent; i++) {
            bw.put(st->clCode[cl[i].symbol], st->clLength[cl[i].symbol]);
            bw.put(cl[i].extra, cl[i].extraBits);
        }
    }
    for (int t = 0, e = first; t < tupleCount; t++) {
        uint32_t symbol = tuples[e];
        bw.put(st->litCode[symbol], st->litLength[symbol]);
        if (symbol <= 256) {
            e += 1;
            continue;
        }
        int m = int(symbol) - 257;
        uint32_t d = tuples[e + 1];
        bw.put(tuples[e + 2], kLengthExtra[m]);
        bw.put(st->distCode[d], st->distLength[d]);
        bw.put(tuples[e + 3], kDistExtra[d]);
        e += 4;
    }
    bw.put(st->litCode[256], st->litLength[256]);
    return bw.position;
}

// All 24 bits are kept, so each trigram owns one bit and the bitmap has no collisions; trigramHash
// can collide, which is why the search compares the three bytes.
inline uint32_t trigramKey(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[2]) << 8 | p[1]; }
inline bool bitmapTest(const uint8_t* bitmap, uint32_t key) { return bitmap[key >> 3] >> (key & 7) & 1; }
inline void bitmapSet(uint8_t* bitmap, uint32_t key) { bitmap[key >> 3] |= uint8_t(1u << (key & 7)); }
inline uint32_t trigramHash(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

BlockEncoderState* blockEncoderState()
{
    static BlockEncoderState state;
    return &state;
}

uint8_t* blockCodecDeflate(BlockEncoderState* st, const uint8_t* bytes, uint32_t count, int chain, int window)
{
    size_t outSize = size_t(count) * 4 + kOutputMargin;
    auto* output = static_cast<uint8_t*>(calloc(outSize, 1));
    auto* bitmap = static_cast<uint8_t*>(calloc(size_t(1) << 21, 1));  // one bit per trigram
    auto* tuples = static_cast<uint32_t*>(calloc(kEncoderTupleCapacity, sizeof(uint32_t)));
    // Chains of earlier positions with the same trigram hash: walking them visits
    // exactly the candidates of the backward scan whose three bytes can match.
    std::vector<int32_t> headStore(size_t(1) << kHashBits, -1);
    std::vector<int32_t> previousStore(count ? count : 1, -1);
    int32_t* head = headStore.data();
    int32_t* previous = previousStore.data();
    if (!output || !bitmap || !tuples) {
        free(output);
        free(bitmap);
        free(tuples);
        st->outputBytes = 0;
        return nullptr;
    }
    uint64_t position = 0;
    int entries = 0, groupTuples = 0;
    uint32_t inserted = 0;  // positions below this are in the chains
    // A block holds at most 1024 tuples of four entries, 4096 in all, so the tuple buffer never
    // fills. The bitmap and chains carry on across blocks, so a match may reach back into an
    // earlier one.
    auto emitDone = [&]() {
        if (++groupTuples == kEncoderTuplesPerBlock) {
            position = writeBlock(st, tuples, 0, groupTuples, output, position, 0);
            entries = 0;
            groupTuples = 0;
        }
    };
    uint32_t c = 0;
    while (c < count) {
        // A match needs three bytes and must leave out the last input byte, hence c + 3 < count;
        // this also keeps maxLength at 3 or more.
        bool search = c >= 5 && uint64_t(c) + 3 < count;
        uint32_t key = uint64_t(c) + 3 < count ? trigramKey(bytes + c) : 0;
        bool seen = search && bitmapTest(bitmap, key);
        if (c < 5) {
            if (uint64_t(c) + 3 < count) bitmapSet(bitmap, key);
            tuples[entries++] = bytes[c];
            c++;
            emitDone();
            continue;
        }
        uint32_t bestLength = 0, bestDistance = 0;
        if (seen) {
            // The chains are filled only when the bitmap reports a repeat, and only below c, so c
            // is never its own candidate. Positions inside earlier matches are inserted too.
            while (inserted < c) {
                if (uint64_t(inserted) + 2 < count) {
                    uint32_t h = trigramHash(bytes + inserted);
                    previous[inserted] = head[h];
                    head[h] = int32_t(inserted);
                }
                inserted++;
            }
            uint32_t windowStart = c > uint32_t(window) ? c - uint32_t(window) : 0;
            uint32_t maxLength = count - 1 - c;  // the last input byte never belongs to a match
            if (maxLength > uint32_t(kEncoderMaxMatch)) maxLength = kEncoderMaxMatch;
            int improvements = 0;
            // Newer positions come first, so among equal lengths the nearest stays. The bound is
            // exclusive: at c = 10000 with window 8192 it is 1808, so the greatest distance is
            // 8191. The -1 that ends a chain fails the same test.
            for (int32_t j = head[trigramHash(bytes + c)]; j > int32_t(windowStart); j = previous[j]) {
                const uint8_t* a = bytes + j;
                const uint8_t* b = bytes + c;
                if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) continue;
                if (bestLength >= 3 && a[bestLength] != b[bestLength]) continue;  // cannot be strictly longer
                uint32_t len = 3;
                while (len < maxLength && a[len] == b[len]) len++;
                if (len > bestLength) {
                    bestLength = len;
                    bestDistance = c - uint32_t(j);
                    if (++improvements >= chain || bestLength == maxLength) break;  // nothing longer can follow
                }
            }
        }
        if (bestLength >= 3) {
            bitmapSet(bitmap, trigramKey(bytes + c + bestLength - 3));
            // This trigram takes in the byte after the match, which exists because a match stops
            // short of the last input byte.
            bitmapSet(bitmap, trigramKey(bytes + c + bestLength - 2));
            int m = 0;
            while (kLengthBase[m + 1] <= bestLength) m++;
            int d = 0;
            while (d < 29 && kDistBase[d + 1] <= bestDistance) d++;
            tuples[entries++] = 257 + uint32_t(m);
            tuples[entries++] = uint32_t(d);
            tuples[entries++] = bestLength - kLengthBase[m];
            tuples[entries++] = bestDistance - kDistBase[d];
            c += bestLength;
        } else {
            if (!seen && uint64_t(c) + 3 < count) bitmapSet(bitmap, key);
            tuples[entries++] = bytes[c];
            c++;
        }
        emitDone();
    }
    if (groupTuples > 0) position = writeBlock(st, tuples, 0, groupTuples, output, position, 0);
    // Counts the partly filled last byte: 17 bits give 3 bytes. When the bits end on a byte
    // boundary, or nothing was written, one zero byte is included.
    st->outputBytes = uint32_t(position / 8 + 1);
    free(bitmap);
    free(tuples);
    return output;
}

namespace {

CompressedBlock* encodeFiltered(const uint8_t* bytes, uint32_t size, size_t step, uint8_t fast, int chain, int window,
                                int filter)
{
    auto* filtered = static_cast<uint8_t*>(malloc(size ? size : 1));
    auto* block = static_cast<CompressedBlock*>(calloc(1, sizeof(CompressedBlock)));
    if (!filtered || !block) {
        free(filtered);
        free(block);
        return nullptr;
    }
    size_t head = step < size ? step : size;
    if (head) memcpy(filtered, bytes, head);
    // Differences come from the unfiltered input and wrap modulo 256: with step 3, a 250 followed
    // three places on by a 4 stores 10. The first step bytes stay unchanged.
    for (size_t k = step; k < size; k++) filtered[k] = uint8_t(bytes[k] - bytes[k - step]);
    BlockEncoderState* st = blockEncoderState();
    st->fast = fast;
    block->data = blockCodecDeflate(st, filtered, size, chain, window);
    free(filtered);
    if (!block->data) {
        free(block);
        return nullptr;
    }
    block->filter = filter;
    block->storedSize = st->outputBytes;
    block->rawSize = size;
    return block;
}

}  // namespace

CompressedBlock* blockCodecEncodeRgb(const uint8_t* bytes, uint32_t size)
{
    // The filter number is not the step: 3-byte pixels use filter 4 and 4-byte pixels use filter
    // 3.
    return encodeFiltered(bytes, size, 3, 0, 12, 8192, 4);
}

CompressedBlock* blockCodecEncodeRgba(const uint8_t* bytes, uint32_t size)
{
    return encodeFiltered(bytes, size, 4, 0, 12, 8192, 3);
}

CompressedBlock* blockCodecEncodeDelta(const uint8_t* bytes, uint32_t size)
{
    // Every block uses fixed codes here, and the search stops after two improvements within a
    // distance of 255.
    return encodeFiltered(bytes, size, 1, 1, 2, 256, 2);
}
