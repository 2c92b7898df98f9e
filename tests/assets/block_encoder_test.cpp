// Block codec encoder: fixed-code streams checked with zlib's raw inflate,
// round trips through the own inflater, and the block rules.
#include "assets/block_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_codec.h"
#include "block_test_data.h"

using namespace blocktest;

namespace {

// Keeps the first step bytes as they are and turns each later byte into its difference, modulo
// 256, from the byte step places before it. Differences read from in rather than out, so they are
// between original bytes. With step 1, {1, 0x41, 0x41} becomes {1, 0x40, 0}. An input no longer
// than step comes back unchanged.
std::vector<uint8_t> deltaFilter(const std::vector<uint8_t>& in, size_t step)
{
    std::vector<uint8_t> out(in);
    for (size_t k = step; k < in.size(); k++) out[k] = uint8_t(in[k] - in[k - step]);
    return out;
}

// zlib's raw inflate over a stream without a final block: returns the bytes
// produced and the number of block ends seen.
std::vector<uint8_t> zlibInflateRaw(const uint8_t* stream, size_t size, size_t rawSize, int* blocks)
{
    // The 64 spare bytes keep output space available after the last expected byte, so inflate can
    // go on to read the end code of the block. They also make room for a stream that yields too
    // much.
    std::vector<uint8_t> out(rawSize + 64);
    z_stream z{};
    // Negative window bits select raw deflate: zlib expects neither a header nor a checksum, and
    // uses a 32 KiB window.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    *blocks = 0;
    for (;;) {
        // Z_BLOCK makes inflate return at block boundaries, which is what allows them to be
        // counted.
        int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK) break;
        // zlib sets 128 in data_type right after an end-of-block code and 64 while it is in the
        // final block. Requiring 64 to be clear counts only blocks whose final flag is 0.
        if ((z.data_type & 128) && !(z.data_type & 64) && z.total_out > 0) ++*blocks;  // at a block boundary
        // Without a final block inflate never reports the end of the stream, so the loop stops
        // once the input is used up or the expected bytes are there.
        if (z.avail_in == 0 || z.total_out >= rawSize) break;
    }
    // Trimming to the real count makes a short or overlong result fail the callers' vector
    // comparison.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Decodes from a private copy of the stored bytes and returns the raw bytes with the filter
// undone. The decoder's buffer is freed here, while the block stays with the caller.
std::vector<uint8_t> decode(const CompressedBlock* block)
{
    std::vector<uint8_t> input(block->data, block->data + block->storedSize);
    // The 16 zero bytes lie past storedSize, so the buffer is longer than the length the decoder
    // is given.
    input.resize(input.size() + 16);
    CompressedBlock typed{block->filter, block->storedSize, block->rawSize, input.data()};
    bool ok = false;
    uint8_t* out = blockCodecDecodeTyped(&typed, &ok);
    // An empty block may report either result; a block with raw bytes must decode successfully.
    EXPECT_TRUE(ok || block->rawSize == 0);
    std::vector<uint8_t> result(out, out + block->rawSize);
    free(out);
    return result;
}

TEST(BlockEncoder, DeltaStreamsDecodeWithZlibRawInflate)
{
    for (auto make : {textCorpus, randomCorpus, runsCorpus, imageCorpus})
        for (size_t n : {size_t(1), size_t(9), size_t(1000), size_t(5000), size_t(100000)}) {
            std::vector<uint8_t> data = make(n, uint32_t(n));
            CompressedBlock* block = blockCodecEncodeDelta(data.data(), uint32_t(n));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->filter, 2);
            EXPECT_EQ(block->rawSize, n);
            int blocks = 0;
            std::vector<uint8_t> inflated = zlibInflateRaw(block->data, block->storedSize, n, &blocks);
            // zlib undoes only the deflate layer, so its output has to equal the filtered bytes.
            // The own decoder on the next line also undoes the filter and must give back the
            // original data.
            EXPECT_EQ(inflated, deltaFilter(data, 1)) << n;
            EXPECT_EQ(decode(block), data) << n;
            // The block and its data are separate allocations. The data goes first, because its
            // pointer is lost with the block.
            free(block->data);
            free(block);
        }
}

TEST(BlockEncoder, RoundTripsThroughOwnInflater)
{
    using Encode = CompressedBlock* (*)(const uint8_t*, uint32_t);
    const struct {
        const char* name;
        Encode encode;
        int filter;
    } encoders[] = {
        {"rgb", blockCodecEncodeRgb, 4}, {"rgba", blockCodecEncodeRgba, 3}, {"delta", blockCodecEncodeDelta, 2}};
    // The small sizes lie around the 3-byte and 4-byte pixel steps, where part or the whole of the
    // input has no earlier pixel to subtract. 65537 is one byte over 64 KiB.
    const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 8, 17, 4096, 65537, 300000};
    for (const auto& e : encoders)
        for (auto make : {textCorpus, randomCorpus, runsCorpus, imageCorpus})
            for (size_t n : sizes) {
                // The seed n * 3 + 1 is nonzero even for n = 0. A zero seed would make
                // randomCorpus produce nothing but zeros.
                std::vector<uint8_t> data = make(n, uint32_t(n * 3 + 1));
                CompressedBlock* block = e.encode(data.data(), uint32_t(n));
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->filter, e.filter);
                ASSERT_EQ(decode(block), data) << e.name << " " << n;
                free(block->data);
                free(block);
            }
}

TEST(BlockEncoder, OneMebibyteRoundTrips)
{
    const size_t n = 1 << 20;
    for (auto make : {randomCorpus, runsCorpus}) {
        std::vector<uint8_t> data = make(n, 77);
        CompressedBlock* block = blockCodecEncodeRgba(data.data(), uint32_t(n));
        ASSERT_EQ(decode(block), data);
        free(block->data);
        free(block);
    }
    std::vector<uint8_t> text = textCorpus(n, 77);
    CompressedBlock* block = blockCodecEncodeDelta(text.data(), uint32_t(n));
    ASSERT_EQ(decode(block), text);
    free(block->data);
    free(block);
}

// Checks the exact stored size. For n = 4 the filter gives 'z', 'z', 'z', 0, which are four 8-bit
// literals: 3 + 32 + 7 = 42 bits, or 6 bytes.
TEST(BlockEncoder, ShortInputIsOneFixedBlockOfLiterals)
{
    for (uint32_t n = 1; n <= 8; n++) {
        std::vector<uint8_t> data(n, 'z');  // repeats, yet too short for matches
        CompressedBlock* block = blockCodecEncodeRgb(data.data(), n);
        EXPECT_EQ(block->data[0] & 7, 2) << n;  // final flag 0, type 1
        // 3 header bits, n literals of 8 or 9 bits, the 7-bit end code.
        std::vector<uint8_t> filtered = deltaFilter(data, 3);
        uint32_t bits = 3 + 7;
        for (uint8_t b : filtered) bits += b < 144 ? 8 : 9;
        // The literals here take 8 bits, so the total is 8n + 10 and never a multiple of 8.
        // Dividing and adding one is therefore the same as rounding up.
        EXPECT_EQ(block->storedSize, bits / 8 + 1) << n;
        int blocks = 0;
        EXPECT_EQ(zlibInflateRaw(block->data, block->storedSize, n, &blocks), filtered);
        free(block->data);
        free(block);
    }
}

// By the reference rules below, the 995 bytes after the five literals become matches of 257, 257,
// 257 and 223 plus one literal. In fixed codes that is 3 + 40 + 4 * 18 + 8 + 7 = 130 bits, or 17
// bytes, under the limit of 20.
TEST(BlockEncoder, LongRunUsesDistanceOneMatches)
{
    std::vector<uint8_t> data(1000, 0x41);
    data[0] = 1;  // after the delta filter: 1, 0x40, then 998 zeros
    CompressedBlock* block = blockCodecEncodeDelta(data.data(), 1000);
    // Literals for positions 0-4, then four matches of at most 257 (the last
    // byte is a literal): a few dozen bits at most.
    EXPECT_LT(block->storedSize, 20u);
    int blocks = 0;
    EXPECT_EQ(zlibInflateRaw(block->data, block->storedSize, 1000, &blocks), deltaFilter(data, 1));
    EXPECT_EQ(decode(block), data);
    free(block->data);
    free(block);
}

// The same encoder must choose the block type by content: type 1 for a group without matches, type
// 2 for one with matches. Only the header of the first block is examined.
TEST(BlockEncoder, LiteralOnlyGroupIsFixedEvenWithDynamicCodes)
{
    std::vector<uint8_t> data = randomCorpus(600, 4);  // no repeated trigram in practice
    CompressedBlock* block = blockCodecEncodeRgba(data.data(), 600);
    EXPECT_EQ(block->data[0] & 7, 2);
    EXPECT_EQ(decode(block), data);
    free(block->data);
    free(block);
    std::vector<uint8_t> text = textCorpus(3000, 4);
    block = blockCodecEncodeRgba(text.data(), 3000);
    EXPECT_EQ(block->data[0] & 7, 4);  // matches: dynamic codes, final flag 0
    EXPECT_EQ(decode(block), text);
    free(block->data);
    free(block);
}

TEST(BlockEncoder, TwoThousandFortyEightTuplesMakeTwoBlocks)
{
    std::vector<uint8_t> data = randomCorpus(2048, 21);
    std::vector<uint8_t> filtered = deltaFilter(data, 1);
    // Random bytes repeat no trigram within 2 KiB: one literal tuple each.
    CompressedBlock* block = blockCodecEncodeDelta(data.data(), 2048);
    int blocks = 0;
    std::vector<uint8_t> inflated = zlibInflateRaw(block->data, block->storedSize, 2048, &blocks);
    EXPECT_EQ(inflated, filtered);
    EXPECT_EQ(blocks, 2);
    // Both blocks carry the final flag 0: the first 3 bits and the bits right
    // after the first block (3 + 1024 literals + 7) are 0, 1, 0.
    uint32_t bits = 3 + 7;
    // Finds the offset of the first bit after block one by adding up the code lengths of its 1024
    // literals. If they all took 8 bits, it would be 10 + 8192 = 8202.
    for (size_t i = 0; i < 1024; i++) bits += filtered[i] < 144 ? 8 : 9;
    // Deflate fills bytes from the low bit up, so bit 10 is bit 2 of byte 1.
    auto bitAt = [&](uint32_t p) { return block->data[p / 8] >> (p % 8) & 1; };
    EXPECT_EQ(bitAt(0), 0);
    EXPECT_EQ(bitAt(bits), 0);
    EXPECT_EQ(bitAt(bits + 1), 1);
    EXPECT_EQ(bitAt(bits + 2), 0);
    EXPECT_EQ(decode(block), data);
    free(block->data);
    free(block);
}

}  // namespace

namespace {

// A direct transcription of the match rules: a plain backward scan over the
// window, the trigram bitmap, fixed codes and 1,024 tuples per block. The
// encoder's fast path must produce the same bytes.
std::vector<uint8_t> referenceFixedDeflate(const std::vector<uint8_t>& in, int chain, int window)
{
    // Entry i is the smallest length of symbol 257 + i. Matches stop at 257, so the lookup below
    // ends at index 27, whose base is 227.
    const uint16_t lbase[30] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
    const uint8_t lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    const uint16_t dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    const uint8_t dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // One bit for each of the 2^24 possible trigrams, which takes 2^21 bytes.
    std::vector<uint8_t> bitmap(1 << 21, 0);
    // Reads in[p] to in[p + 2], so p + 2 must be inside the input. The swapped order of the last
    // two bytes is harmless to lookups, since different trigrams still get different keys.
    auto key = [&](size_t p) { return uint32_t(in[p]) * 65536 + uint32_t(in[p + 2]) * 256 + in[p + 1]; };
    auto test = [&](uint32_t k) { return bitmap[k / 8] >> (k % 8) & 1; };
    auto set = [&](uint32_t k) { bitmap[k / 8] |= uint8_t(1 << (k % 8)); };
    // Must start zeroed, because put only ever sets bits. A literal needs at most 9 bits, so four
    // bytes per input byte leave ample room for block headers and end codes.
    std::vector<uint8_t> out(in.size() * 4 + 64, 0);
    uint64_t pos = 0;
    // Writes the low bit first, as deflate wants for headers and extra bits.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++, pos++)
            if (v >> i & 1) out[pos / 8] |= uint8_t(1 << (pos % 8));
    };
    // Huffman codes go out with their high bit first, the reverse of put, so the bits are handed
    // over one at a time.
    auto code = [&](uint32_t c, int n) {
        for (int i = n - 1; i >= 0; i--) put(c >> i & 1, 1);
    };
    // The fixed code table of deflate. Symbol 256, the end of a block, becomes seven zero bits;
    // symbol 284 becomes 192 + 4 = 196 in 8 bits.
    auto litCode = [&](uint32_t s) {
        if (s < 144) code(48 + s, 8);
        else if (s < 256) code(400 + s - 144, 9);
        else if (s < 280) code(s - 256, 7);
        else code(192 + s - 280, 8);
    };
    // A tuple holds either one literal, or a length symbol, distance code, length extra and
    // distance extra. Its size tells the two apart.
    std::vector<std::vector<uint32_t>> group;
    auto flush = [&]() {
        put(0, 1);
        put(1, 2);
        for (auto& t : group) {
            litCode(t[0]);
            if (t.size() > 1) {
                // The stream order is length symbol, length extra, distance code, distance extra,
                // which differs from the order inside the tuple.
                put(t[2], lextra[t[0] - 257]);
                code(t[1], 5);
                put(t[3], dextra[t[1]]);
            }
        }
        litCode(256);
        group.clear();
    };
    size_t c = 0, n = in.size();
    while (c < n) {
        // The first five positions are literals whatever they hold, but their trigrams are
        // recorded so that later positions can match them.
        if (c < 5) {
            if (c + 3 < n) set(key(c));
            group.push_back({in[c]});
            c++;
        } else {
            // The lookup comes before the trigram is recorded, so a first occurrence is never
            // searched for. With n = 8, position 5 fails 5 + 3 < 8, so inputs of up to 8 bytes
            // have no matches; 9 is the first length that can have one.
            bool seen = c + 3 < n && test(key(c));
            size_t best = 0, bestD = 0;
            if (seen) {
                // The scan stops above ws, so the greatest distance is window - 1. For c = 300 and
                // window 256, ws is 44 and the last candidate is 45, at distance 255.
                size_t ws = c > size_t(window) ? c - window : 0;
                int improvements = 0;
                // The chain limit counts strict improvements, not candidates visited. On equal
                // lengths the nearer match stays.
                for (size_t j = c - 1; j > ws && improvements < chain; j--) {
                    if (in[j] != in[c] || in[j + 1] != in[c + 1] || in[j + 2] != in[c + 2]) continue;
                    // The extension stops before the last input byte, so that byte is always a
                    // literal. It also stops at 257, one short of deflate's maximum.
                    size_t len = 3;
                    while (len < 257 && c + len < n - 1 && in[j + len] == in[c + len]) len++;
                    if (len > best) {
                        best = len;
                        bestD = c - j;
                        improvements++;
                    }
                }
            }
            // Of the positions a match covers, only the last two that start a trigram here are
            // recorded. The second reads in[c + best], which exists because a match never includes
            // the last byte.
            if (best >= 3) {
                set(key(c + best - 3));
                set(key(c + best - 2));
                // Finds the last base not above the length. Length 20 gives m = 12 with base 19,
                // so symbol 269 and extra value 1.
                int m = 0;
                while (lbase[m + 1] <= best) m++;
                // Distance 10 gives code 6 with base 9 and extra value 1. The bound of 29 keeps
                // the lookup inside the table for the largest distances.
                int d = 0;
                while (d < 29 && dbase[d + 1] <= bestD) d++;
                group.push_back({257u + m, uint32_t(d), uint32_t(best - lbase[m]), uint32_t(bestD - dbase[d])});
                c += best;
            } else {
                // A trigram can be marked as seen and still have no match inside the window. It is
                // then coded as a literal, and its bit is already set.
                if (!seen && c + 3 < n) set(key(c));
                group.push_back({in[c]});
                c++;
            }
        }
        // Blocks are cut by tuple count, not by bytes, so a block with matches can cover far more
        // than 1024 bytes.
        if (group.size() == 1024) flush();
    }
    if (!group.empty()) flush();
    // Adds a byte even when pos is a multiple of 8, and gives one zero byte for empty input. The
    // encoder's outputBytes has to agree with this.
    out.resize(pos / 8 + 1);
    return out;
}

TEST(BlockEncoder, FastPathMatchesDirectTranscriptionOfTheRules)
{
    struct Case {
        int chain, window;
    };
    for (Case k : {Case{2, 256}, Case{12, 8192}, Case{1, 64}})
        for (auto make : {textCorpus, runsCorpus, imageCorpus, randomCorpus})
            for (size_t n : {size_t(0), size_t(7), size_t(3000), size_t(40000)}) {
                std::vector<uint8_t> data = make(n, uint32_t(n + k.chain));
                std::vector<uint8_t> expect = referenceFixedDeflate(data, k.chain, k.window);
                BlockEncoderState* st = blockEncoderState();
                st->fast = 1;
                uint8_t* out = blockCodecDeflate(st, data.data(), uint32_t(n), k.chain, k.window);
                ASSERT_NE(out, nullptr);
                // The sizes are asserted first, so the memcmp below stays inside both buffers.
                ASSERT_EQ(st->outputBytes, expect.size()) << n << " chain " << k.chain;
                EXPECT_EQ(0, memcmp(out, expect.data(), expect.size())) << n << " chain " << k.chain;
                free(out);
            }
}

}  // namespace
