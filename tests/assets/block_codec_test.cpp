// Block codec: the own inflater against streams made by zlib, the zlib-first
// framed decode and its fallback, cutting at the raw size, the filters, and
// corrupt or truncated streams.
#include "assets/block_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "block_test_data.h"

using namespace blocktest;

namespace {

struct Decoded {
    std::vector<uint8_t> bytes;
    bool ok;
};

Decoded decodeTyped(const std::vector<uint8_t>& stream, uint32_t rawSize, int filter = 0)
{
    std::vector<uint8_t> input(stream);
    input.resize(stream.size() + 16);  // the loaders' slack
    CompressedBlock block{filter, uint32_t(stream.size()), rawSize, input.data()};
    bool ok = false;
    uint8_t* out = blockCodecDecodeTyped(&block, &ok);
    Decoded d{std::vector<uint8_t>(out, out + rawSize), ok};
    free(out);
    return d;
}

// Exact-size input with no slack, so ASan sees any read past the stream.
Decoded decodeTypedTight(const std::vector<uint8_t>& stream, uint32_t rawSize)
{
    uint8_t* input = static_cast<uint8_t*>(malloc(stream.size() ? stream.size() : 1));
    if (!stream.empty()) memcpy(input, stream.data(), stream.size());
    CompressedBlock block{0, uint32_t(stream.size()), rawSize, input};
    bool ok = false;
    uint8_t* out = blockCodecDecodeTyped(&block, &ok);
    Decoded d{std::vector<uint8_t>(out, out + rawSize), ok};
    free(out);
    free(input);
    return d;
}

struct Corpus {
    const char* name;
    std::vector<uint8_t> (*make)(size_t, uint32_t);
};

const Corpus kCorpora[] = {
    {"text", textCorpus}, {"random", randomCorpus}, {"runs", runsCorpus}, {"image", imageCorpus}};

TEST(BlockCodec, DecodesZlibRawStreamsAtEveryLevelAndStrategy)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const size_t sizes[] = {0, 1, 2, 3, 100, 4095, 70000};
    for (const Corpus& corpus : kCorpora)
        for (size_t n : sizes) {
            std::vector<uint8_t> data = corpus.make(n, uint32_t(n + 1));
            for (int level = 0; level <= 9; level++)
                for (int strategy : strategies) {
                    std::vector<uint8_t> stream = zlibRawDeflate(data, level, strategy);
                    Decoded d = decodeTypedTight(stream, uint32_t(n));
                    ASSERT_TRUE(d.ok || n == 0) << corpus.name << " n=" << n << " level=" << level << " s=" << strategy;
                    ASSERT_EQ(d.bytes, data) << corpus.name << " n=" << n << " level=" << level << " s=" << strategy;
                }
        }
}

TEST(BlockCodec, DecodesOneMebibyteStreams)
{
    const size_t n = 1 << 20;
    for (const Corpus& corpus : kCorpora) {
        std::vector<uint8_t> data = corpus.make(n, 99);
        for (int level : {1, 6, 9}) {
            std::vector<uint8_t> stream = zlibRawDeflate(data, level, Z_DEFAULT_STRATEGY);
            Decoded d = decodeTypedTight(stream, uint32_t(n));
            EXPECT_TRUE(d.ok) << corpus.name << " level " << level;
            EXPECT_TRUE(d.bytes == data) << corpus.name << " level " << level;
        }
    }
}

std::vector<uint8_t> zlibFramed(const std::vector<uint8_t>& data, int level)
{
    uLongf len = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(len);
    compress2(out.data(), &len, data.data(), uLong(data.size()), level);
    out.resize(len);
    return out;
}

Decoded decodeFramed(std::vector<uint8_t> zlibStream, uint32_t rawSize, int filter = 0)
{
    // The loaders keep the stored bytes behind 0x78 0xDA.
    zlibStream[0] = 0x78;
    zlibStream[1] = 0xDA;
    zlibStream.resize(zlibStream.size() + 16);
    CompressedBlock block{filter, uint32_t(zlibStream.size() - 16 - 2), rawSize, zlibStream.data()};
    bool ok = false;
    uint8_t* out = blockCodecDecode(&block, &ok);
    Decoded d{std::vector<uint8_t>(out, out + rawSize), ok};
    free(out);
    return d;
}

TEST(BlockCodec, FramedZlibBlocksDecodeThroughZlib)
{
    for (const Corpus& corpus : kCorpora)
        for (size_t n : {size_t(1), size_t(5000), size_t(200000)}) {
            std::vector<uint8_t> data = corpus.make(n, 11);
            for (int level = 0; level <= 9; level++) {
                Decoded d = decodeFramed(zlibFramed(data, level), uint32_t(n));
                EXPECT_TRUE(d.ok);
                ASSERT_EQ(d.bytes, data) << corpus.name << " " << n << " " << level;
            }
        }
}

TEST(BlockCodec, BrokenTrailerFallsBackToOwnInflater)
{
    std::vector<uint8_t> data = textCorpus(30000, 4);
    std::vector<uint8_t> stream = zlibFramed(data, 6);
    stream[stream.size() - 1] ^= 0x55;  // zlib now reports a bad Adler-32
    {
        std::vector<uint8_t> copy(stream);
        uLongf len = uLongf(data.size());
        std::vector<uint8_t> out(data.size());
        ASSERT_NE(Z_OK, uncompress(out.data(), &len, copy.data(), uLong(copy.size())));
    }
    Decoded d = decodeFramed(stream, uint32_t(data.size()));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);
}

TEST(BlockCodec, OwnStreamInFramedBlockFallsBack)
{
    std::vector<uint8_t> data = runsCorpus(5000, 8);
    std::vector<uint8_t> raw = zlibRawDeflate(data, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> framed = {0x78, 0xDA};
    framed.insert(framed.end(), raw.begin(), raw.end());  // no trailer at all
    Decoded d = decodeFramed(framed, uint32_t(data.size()));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);
}

TEST(BlockCodec, SmallerRawSizeCutsOutput)
{
    std::vector<uint8_t> data = textCorpus(50000, 2);
    for (uint32_t r : {1u, 3u, 257u, 1000u, 49999u}) {
        Decoded typed = decodeTyped(zlibRawDeflate(data, 6, Z_DEFAULT_STRATEGY), r);
        EXPECT_TRUE(typed.ok);
        EXPECT_TRUE(std::equal(typed.bytes.begin(), typed.bytes.end(), data.begin())) << r;
        Decoded framed = decodeFramed(zlibFramed(data, 6), r);
        EXPECT_TRUE(std::equal(framed.bytes.begin(), framed.bytes.end(), data.begin())) << r;
        Decoded stored = decodeTyped(zlibRawDeflate(data, 0, Z_DEFAULT_STRATEGY), r);
        EXPECT_TRUE(std::equal(stored.bytes.begin(), stored.bytes.end(), data.begin())) << r;
    }
}

// A whole zlib stream shorter than the raw size decodes what it holds and
// leaves zeros after it (not ok): in a small buffer, which the codec zeroes
// itself (the same size was freed dirty just before, so the allocator hands
// back written memory), and in a large one from calloc.
TEST(BlockCodec, ShortZlibStreamLeavesZerosAfterItsBytes)
{
    for (size_t n : {size_t(300), size_t(100000)})
        for (uint32_t extra : {1u, 100u}) {
            std::vector<uint8_t> data = textCorpus(n, 5);
            const uint32_t rawSize = uint32_t(n) + extra;
            void* dirty = malloc(rawSize);
            ASSERT_NE(dirty, nullptr);
            memset(dirty, 0xAA, rawSize);
            free(dirty);
            Decoded d = decodeFramed(zlibFramed(data, 6), rawSize);
            EXPECT_FALSE(d.ok) << n << " " << extra;
            ASSERT_EQ(d.bytes.size(), rawSize);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), d.bytes.begin())) << n << " " << extra;
            for (size_t i = n; i < rawSize; i++) ASSERT_EQ(d.bytes[i], 0) << n << " " << extra << " " << i;
        }
}

// Hand-made streams: bits LSB-first, Huffman codes most significant bit first.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    void put(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++, pos++) {
            if (pos / 8 >= bytes.size()) bytes.push_back(0);
            if (v >> i & 1) bytes[pos / 8] |= uint8_t(1 << (pos % 8));
        }
    }
    void code(uint32_t c, int n)
    {
        for (int i = n - 1; i >= 0; i--) put(c >> i & 1, 1);
    }
    void fixedLiteral(int s)
    {
        if (s < 144) code(48 + s, 8);
        else code(400 + s - 144, 9);
    }
    void fixedLength(int sym)
    {
        if (sym < 280) code(sym - 256, 7);
        else code(192 + sym - 280, 8);
    }
};

TEST(BlockCodec, StreamWithoutFinalFlagStopsAtRawSize)
{
    Bits b;
    for (int blk = 0; blk < 3; blk++) {  // three fixed blocks, none final
        b.put(0, 1);
        b.put(1, 2);
        b.fixedLiteral('a' + blk);
        b.fixedLength(256);
    }
    Decoded d = decodeTyped(b.bytes, 3);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(BlockCodec, StoredBlockIgnoresNlenAndOverlappingMatchRepeats)
{
    Bits b;
    b.put(0, 1);
    b.put(0, 2);  // stored
    b.pos = 8;
    b.put(3, 16);
    b.put(0x1234, 16);  // NLEN not the complement: ignored
    b.put('x', 8);
    b.put('y', 8);
    b.put('z', 8);
    b.put(1, 1);
    b.put(1, 2);         // final fixed block: match length 5 distance 2
    b.fixedLength(259);  // length 5
    b.code(1, 5);        // distance code 1: distance 2
    b.fixedLength(256);
    Decoded d = decodeTyped(b.bytes, 8);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "xyzyzyzy");
}

TEST(BlockCodec, IncompleteDynamicCodeIsAccepted)
{
    // Dynamic block: literals 'A' (length 1) and end-of-block (length 2) only;
    // code 11 stays unassigned. One distance code of length 1.
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(0, 5);   // HLIT 257
    b.put(0, 5);   // HDIST 1
    b.put(14, 4);  // 18 code-length lengths: up to symbol 1 in the order
    uint8_t cl[19] = {};
    cl[0] = 2;
    cl[1] = 2;
    cl[2] = 2;
    cl[18] = 2;  // symbols 0, 1, 2, 18 with length 2: codes 00, 01, 10, 11
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; i++) b.put(cl[order[i]], 3);
    // Lengths: 65 zeros, 1 for 'A', 190 zeros, 2 for 256, then distance length 1.
    b.code(3, 2);
    b.put(65 - 11, 7);
    b.code(1, 2);
    b.code(3, 2);
    b.put(138 - 11, 7);
    b.code(3, 2);
    b.put(52 - 11, 7);
    b.code(2, 2);
    b.code(1, 2);
    b.code(0, 1);  // 'A'
    b.code(0, 1);
    b.code(0, 1);
    b.code(2, 2);  // end of block
    Decoded d = decodeTyped(b.bytes, 3);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{'A', 'A', 'A'}));
    // The unassigned code 11 is corrupt: the rest is zero-filled.
    Bits bad = b;
    bad.pos -= 2;
    bad.bytes.back() &= uint8_t(0xFF >> (8 - bad.pos % 8)) | 0;
    bad.bytes.resize((bad.pos + 7) / 8);
    if (bad.pos % 8) bad.bytes.back() &= uint8_t((1 << (bad.pos % 8)) - 1);
    bad.code(3, 2);
    Decoded e = decodeTyped(bad.bytes, 5);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.bytes, (std::vector<uint8_t>{'A', 'A', 'A', 0, 0}));
}

struct CorruptCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    uint32_t rawSize;
    std::vector<uint8_t> expectPrefix;
};

std::vector<uint8_t> distanceBeyondOutput()
{
    Bits b;
    b.put(1, 1);
    b.put(1, 2);
    b.fixedLiteral('a');
    b.fixedLength(257);  // length 3
    b.code(4, 5);        // distance 5..6 with one extra bit
    b.put(0, 1);
    b.fixedLength(256);
    return b.bytes;
}

std::vector<uint8_t> hlitTooLarge()
{
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(31, 5);
    b.put(29, 5);
    b.put(15, 4);
    for (int i = 0; i < 19; i++) b.put(3, 3);
    for (int i = 0; i < 200; i++) b.put(0x55, 8);
    return b.bytes;
}

std::vector<uint8_t> repeatWithoutPrevious()
{
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(0, 5);
    b.put(0, 5);
    b.put(0, 4);
    b.put(1, 3);  // symbol 16 length 1 (code 0), 17 length 1 (code 1)
    b.put(1, 3);
    b.put(0, 3);
    b.put(0, 3);
    b.code(0, 1);  // 16 first: nothing to repeat
    b.put(0, 2);
    for (int i = 0; i < 8; i++) b.put(0, 8);
    return b.bytes;
}

std::vector<uint8_t> repeatPastEnd()
{
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(0, 5);
    b.put(0, 5);
    b.put(0, 4);
    b.put(0, 3);
    b.put(0, 3);
    b.put(1, 3);  // symbol 18 length 1 (code 0)
    b.put(0, 3);
    b.code(0, 1);
    b.put(127, 7);  // 138 zeros
    b.code(0, 1);
    b.put(127, 7);  // 276
    b.code(0, 1);
    b.put(127, 7);  // 414 > 258
    for (int i = 0; i < 8; i++) b.put(0, 8);
    return b.bytes;
}

std::vector<uint8_t> reservedType()
{
    Bits b;
    b.put(1, 1);
    b.put(3, 2);
    b.put(0, 16);
    return b.bytes;
}

std::vector<uint8_t> truncatedStored()
{
    Bits b;
    b.put(0, 1);
    b.put(0, 2);
    b.pos = 8;
    b.put(10, 16);
    b.put(0, 16);
    b.put('q', 8);
    b.put('r', 8);  // 8 bytes of the 10 are missing
    return b.bytes;
}

std::vector<uint8_t> truncatedFixed()
{
    std::vector<uint8_t> data = textCorpus(5000, 3);
    std::vector<uint8_t> s = zlibRawDeflate(data, 9, Z_FIXED);
    s.resize(s.size() / 2);
    return s;
}

std::vector<uint8_t> oversubscribed()
{
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(0, 5);
    b.put(0, 5);
    b.put(0, 4);
    for (int i = 0; i < 4; i++) b.put(1, 3);  // four symbols of length 1
    for (int i = 0; i < 8; i++) b.put(0, 8);
    return b.bytes;
}

std::vector<uint8_t> emptyStream() { return {}; }

std::vector<uint8_t> finalBlockShort()
{
    Bits b;
    b.put(1, 1);
    b.put(1, 2);
    b.fixedLiteral('k');
    b.fixedLength(256);
    return b.bytes;
}

TEST(BlockCodec, CorruptStreamsFailWithZerosFilled)
{
    const CorruptCase cases[] = {
        {"distance beyond output", distanceBeyondOutput, 6, {'a'}},
        {"HLIT 31", hlitTooLarge, 64, {}},
        {"repeat without previous", repeatWithoutPrevious, 16, {}},
        {"repeat past end", repeatPastEnd, 16, {}},
        {"reserved type", reservedType, 16, {}},
        {"truncated stored", truncatedStored, 10, {'q', 'r'}},
        {"truncated fixed", truncatedFixed, 5000, {}},
        {"over-subscribed", oversubscribed, 16, {}},
        {"empty stream", emptyStream, 16, {}},
        {"final block short of R", finalBlockShort, 4, {'k'}},
    };
    for (const CorruptCase& c : cases) {
        std::vector<uint8_t> stream = c.make();
        Decoded d = decodeTypedTight(stream, c.rawSize);
        EXPECT_FALSE(d.ok) << c.name;
        ASSERT_EQ(d.bytes.size(), c.rawSize) << c.name;
        EXPECT_TRUE(std::equal(c.expectPrefix.begin(), c.expectPrefix.end(), d.bytes.begin())) << c.name;
        if (std::string(c.name) != "truncated fixed") {
            for (size_t i = c.expectPrefix.size(); i < d.bytes.size(); i++)
                EXPECT_EQ(d.bytes[i], 0) << c.name << " " << i;
        } else {
            // Whatever decoded is a prefix of the input; everything after is zero.
            std::vector<uint8_t> data = textCorpus(5000, 3);
            size_t k = 0;
            while (k < d.bytes.size() && d.bytes[k] == data[k]) k++;
            EXPECT_GT(k, 100u);
            size_t zeros = 0;
            for (size_t i = d.bytes.size(); i > 0 && d.bytes[i - 1] == 0; i--) zeros++;
            EXPECT_GE(k + zeros + 300, d.bytes.size());  // only the last symbols before the cut may differ
        }
    }
}

TEST(BlockCodec, TruncatedZlibStreamsNeverReadOutside)
{
    std::vector<uint8_t> data = textCorpus(20000, 12);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
        std::vector<uint8_t> full = zlibRawDeflate(data, 6, strategy);
        for (size_t cut = 0; cut < full.size(); cut += 1 + cut / 7) {
            Decoded d = decodeTypedTight(std::vector<uint8_t>(full.begin(), full.begin() + cut), uint32_t(data.size()));
            // Cut near the end, the raw size may be reached before the missing bits.
            if (d.ok) {
                EXPECT_EQ(d.bytes, data) << cut;
            }
            if (cut < full.size() / 2) {
                EXPECT_FALSE(d.ok) << cut;
            }
        }
    }
}

TEST(BlockCodec, RandomGarbageTerminates)
{
    for (uint32_t seed = 1; seed < 400; seed++) {
        std::vector<uint8_t> junk = randomCorpus(1 + seed % 97, seed);
        Decoded d = decodeTypedTight(junk, 4096);
        EXPECT_EQ(d.bytes.size(), 4096u);
    }
}

TEST(BlockCodec, Filters)
{
    struct Case {
        int filter;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {0, {1, 2, 3}, {1, 2, 3}},
        {2, {5, 1, 1, 250}, {5, 6, 7, 1}},
        {1, {10, 20, 1, 2}, {10, 1, 30, 3}},
        {1, {10, 20, 1, 2, 9}, {10, 1, 30, 3, 39}},  // odd size: the last byte follows the delta
        {3, {1, 2, 3, 4, 1, 1, 1, 1}, {1, 2, 3, 4, 2, 3, 4, 5}},
        {4, {1, 2, 3, 255, 1, 2}, {1, 2, 3, 0, 3, 5}},
        {3, {9, 8}, {9, 8}},  // shorter than the distance
        {4, {7}, {7}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.in.size());
        blockCodecUnfilter(c.filter, c.in.data(), out.data(), c.in.size());
        EXPECT_EQ(out, c.out) << "filter " << c.filter;
    }
}

TEST(BlockCodec, TypedDecodeAppliesFilter)
{
    std::vector<uint8_t> inflated = {5, 1, 1, 250};
    Decoded d = decodeTyped(zlibRawDeflate(inflated, 6, Z_DEFAULT_STRATEGY), 4, 2);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{5, 6, 7, 1}));
}

TEST(BlockCodec, ZlibHelperZeroFillsShortStreams)
{
    std::vector<uint8_t> data = textCorpus(1000, 1);
    std::vector<uint8_t> z = zlibFramed(data, 6);
    std::vector<uint8_t> out(1500, 0xEE);
    EXPECT_FALSE(blockCodecZlibUncompress(z.data(), z.size(), out.data(), out.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    for (size_t i = data.size(); i < out.size(); i++) ASSERT_EQ(out[i], 0);
    EXPECT_TRUE(blockCodecZlibUncompress(z.data(), z.size(), out.data(), data.size()));
}

}  // namespace

// One thread decodes many framed blocks through one reused inflate state:
// whatever a block leaves behind (a stream cut short, a bad trailer, a bigger
// window) never reaches the next, and each decodes as alone.
TEST(BlockCodec, BlocksInTurnDecodeAsEachAlone)
{
    std::vector<uint8_t> big = randomCorpus(100000, 5), small = textCorpus(300, 6), runs = runsCorpus(7000, 7);
    std::vector<uint8_t> cut = zlibFramed(big, 6);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> badTrailer = zlibFramed(runs, 9);
    badTrailer.back() ^= 0x33;
    for (int round = 0; round < 3; round++) {
        Decoded a = decodeFramed(zlibFramed(big, 1), uint32_t(big.size()));
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.bytes, big);
        Decoded b = decodeFramed(cut, uint32_t(big.size()));
        EXPECT_FALSE(b.ok);
        Decoded c = decodeFramed(zlibFramed(small, 6), uint32_t(small.size()));
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.bytes, small);
        Decoded d = decodeFramed(badTrailer, uint32_t(runs.size()));
        EXPECT_TRUE(d.ok);  // the own inflater takes it, as when zlib runs alone
        EXPECT_EQ(d.bytes, runs);
        // A raw size short of the stream: zlib stops at it and the own inflater cuts.
        Decoded e = decodeFramed(zlibFramed(runs, 6), 1000);
        EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), runs.begin()));
    }
}
