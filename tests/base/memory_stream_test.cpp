// Memory stream: chunk splitting, lengths, reset, destruction and flattening.
#include "base/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Walks the chunk list directly and takes only the used part of each chunk, so the contents can be
// checked without relying on memoryStreamFlatten.
std::vector<uint8_t> chunkBytes(const MemoryStream& s)
{
    std::vector<uint8_t> out;
    for (StreamChunk* c = s.firstChunk; c; c = c->next) out.insert(out.end(), c->data, c->data + c->used);
    return out;
}

std::vector<uint32_t> chunkSizes(const MemoryStream& s)
{
    std::vector<uint32_t> out;
    for (StreamChunk* c = s.firstChunk; c; c = c->next) out.push_back(c->used);
    return out;
}

TEST(MemoryStream, ConstructedStreamHasOneEmptyChunk)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    EXPECT_EQ(s.chunkCount, 1);
    EXPECT_EQ(s.chunkCursor, -1);
    EXPECT_EQ(s.compress, 1);
    EXPECT_EQ(s.firstChunk, s.lastChunk);
    EXPECT_EQ(memoryStreamGetLength(&s), 0u);
    // Flattening an empty stream still returns a buffer. The stream owns it, so the test does not
    // free it; destruction does away with it and clears the flattened pointer.
    uint8_t* flat = memoryStreamFlatten(&s);
    EXPECT_NE(flat, nullptr);
    MemoryStream_destruct(&s);
    EXPECT_EQ(s.firstChunk, nullptr);
    EXPECT_EQ(s.chunkCount, 0);
    EXPECT_EQ(s.flattened, nullptr);
    MemoryStream_destruct(&s);  // a second destruction changes nothing
    EXPECT_EQ(s.firstChunk, nullptr);
    EXPECT_EQ(s.compress, 1);
}

TEST(MemoryStream, ExactFillAppendsOnlyOnNextPut)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    // 1024 ints of 4 bytes fill the 4096-byte chunk exactly. A new chunk is appended only when a
    // byte no longer fits, so the count stays at 1 until the next put.
    for (int i = 0; i < 1024; i++) memoryStreamPutInt(&s, i);
    EXPECT_EQ(s.chunkCount, 1);
    EXPECT_EQ(memoryStreamGetLength(&s), 4096u);
    memoryStreamPutByte(&s, 7);
    EXPECT_EQ(s.chunkCount, 2);
    EXPECT_EQ(memoryStreamGetLength(&s), 4097u);
    MemoryStream_destruct(&s);
}

TEST(MemoryStream, PutSplitsAcrossChunkBoundaryByteExactly)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    // Leaves two free bytes in the first chunk. The int is stored low byte first, so 01 02 end
    // that chunk and 03 04 begin the next, for a total of 4098 bytes.
    std::vector<uint8_t> pad(4094, 0xAB);
    memoryStreamPutBytes(&s, pad.data(), pad.size());
    memoryStreamPutInt(&s, 0x04030201);
    EXPECT_EQ(s.chunkCount, 2);
    EXPECT_EQ(memoryStreamGetLength(&s), 4098u);
    EXPECT_EQ(s.firstChunk->data[4094], 1);
    EXPECT_EQ(s.firstChunk->data[4095], 2);
    EXPECT_EQ(s.lastChunk->data[0], 3);
    EXPECT_EQ(s.lastChunk->data[1], 4);
    EXPECT_EQ(s.lastChunk->used, 2u);
    EXPECT_EQ(s.chunkCursor, -1);
    MemoryStream_destruct(&s);
}

TEST(MemoryStream, PutBytesFillsChunksInOrder)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    std::vector<uint8_t> data(10000);
    // Neighbouring bytes differ, so a byte dropped or repeated at a chunk boundary shifts the
    // pattern and is noticed.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
    memoryStreamPutBytes(&s, data.data(), data.size());
    EXPECT_EQ(chunkSizes(s), (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(chunkBytes(s), data);
    uint8_t* flat = memoryStreamFlatten(&s);
    EXPECT_EQ(0, memcmp(flat, data.data(), data.size()));
    MemoryStream_destruct(&s);
}

// Every typed put at every offset around a boundary, checked against a plain
// little-endian reference.
TEST(MemoryStream, TypedPutsMatchReferenceAtEveryBoundaryOffset)
{
    // The first chunk has 11 bytes left at lead 4085 and none at 4096. The boundary therefore
    // falls before or inside one of the first three four-byte puts, and the later puts follow in
    // the second chunk.
    for (uint32_t lead = 4085; lead <= 4096; lead++) {
        MemoryStream s;
        MemoryStream_construct(&s);
        std::vector<uint8_t> expect(lead, 0x11);
        memoryStreamPutBytes(&s, expect.data(), lead);
        // Appends the low n bytes of v to the reference, lowest byte first, whatever the byte
        // order of the host.
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; i++) expect.push_back(uint8_t(v >> (8 * i)));
        };
        memoryStreamPutInt(&s, -2);
        le(0xFFFFFFFEu, 4);
        // The short is widened with its sign, so -3 takes four bytes, FD FF FF FF.
        memoryStreamPutShortAsInt(&s, -3);
        le(0xFFFFFFFDu, 4);
        float f = 1.5f;
        uint32_t fb;
        // Copies the bit pattern of the float; a cast would convert the value to 1 instead.
        memcpy(&fb, &f, 4);
        memoryStreamPutFloat(&s, f);
        le(fb, 4);
        memoryStreamPutFloat2(&s, f, f);
        le(fb, 4);
        le(fb, 4);
        memoryStreamPutVector(&s, f, f, f);
        le(fb, 4);
        le(fb, 4);
        le(fb, 4);
        // Only the low three bytes are written, so the 0x7A at the top is dropped. In the same way
        // memoryStreamPutShortFromInt keeps just 0x5678 of its argument.
        memoryStreamPutInt24(&s, 0x7A0B0C0D);
        le(0x0B0C0D, 3);
        memoryStreamPutShort(&s, 0xBEEF);
        le(0xBEEF, 2);
        memoryStreamPutShortFromInt(&s, 0x12345678);
        le(0x5678, 2);
        memoryStreamPutByte(&s, 0x99);
        le(0x99, 1);
        memoryStreamPutString(&s, "abc");
        for (char ch : std::string("abc")) expect.push_back(uint8_t(ch));
        // The terminating zero is part of what memoryStreamPutString writes.
        expect.push_back(0);
        uint8_t small[100];
        for (int i = 0; i < 100; i++) small[i] = uint8_t(i);
        memoryStreamPutSmallBytes(&s, small, 100);
        expect.insert(expect.end(), small, small + 100);
        EXPECT_EQ(memoryStreamGetLength(&s), expect.size()) << lead;
        EXPECT_EQ(chunkBytes(s), expect) << lead;
        // Each chunk that has a successor must be full: a put that does not fit is split, and no
        // gap is left behind.
        for (StreamChunk* c = s.firstChunk; c && c->next; c = c->next) EXPECT_EQ(c->used, kStreamChunkSize);
        uint8_t* flat = memoryStreamFlatten(&s);
        EXPECT_EQ(0, memcmp(flat, expect.data(), expect.size())) << lead;
        MemoryStream_destruct(&s);
    }
}

TEST(MemoryStream, ResetStartsFreshChunkAndKeepsMode)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    std::vector<uint8_t> data(9000, 5);
    memoryStreamPutBytes(&s, data.data(), data.size());
    // By now the stream has three chunks and a flattened buffer, so the reset has both to discard.
    // The compress mode survives the reset, and only destruction sets it back to 1.
    memoryStreamFlatten(&s);
    memoryStreamSetUncompressed(&s);
    memoryStreamReset(&s);
    EXPECT_EQ(s.chunkCount, 1);
    EXPECT_EQ(s.chunkCursor, -1);
    EXPECT_EQ(s.flattened, nullptr);
    EXPECT_EQ(s.compress, 0);
    EXPECT_EQ(memoryStreamGetLength(&s), 0u);
    memoryStreamPutInt(&s, 1);
    EXPECT_EQ(memoryStreamGetLength(&s), 4u);
    memoryStreamClear(&s);
    EXPECT_EQ(memoryStreamGetLength(&s), 0u);
    MemoryStream_destruct(&s);
    EXPECT_EQ(s.compress, 1);
}

TEST(MemoryStream, LargeWriteFlattensByteExactly)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    std::vector<uint8_t> expect;
    uint32_t x = 12345;
    for (int i = 0; i < 50000; i++) {
        // A fixed generator with unsigned wraparound makes the same sequence of sizes on each run.
        // The size is taken from the upper bits, since the low bits of such a generator repeat
        // quickly.
        x = x * 1103515245u + 12345u;
        uint32_t n = (x >> 16) % 7000;  // mixes small and chunk-spanning writes
        std::vector<uint8_t> piece(n, uint8_t(i));
        // memoryStreamPutSmallBytes is only given pieces of at most one chunk. Odd rounds use it
        // when the size allows, so both functions write into the same stream in turn.
        if (n <= kStreamChunkSize && (i & 1)) memoryStreamPutSmallBytes(&s, piece.data(), n);
        else memoryStreamPutBytes(&s, piece.data(), n);
        expect.insert(expect.end(), piece.begin(), piece.end());
        // Stops past 8 MB. With pieces of roughly 3500 bytes on average, this ends the loop long
        // before 50000 rounds.
        if (expect.size() > (1u << 23)) break;
    }
    // Must hold before the comparison below, which reads expect.size() bytes from the flattened
    // buffer.
    ASSERT_EQ(memoryStreamGetLength(&s), expect.size());
    uint8_t* flat = memoryStreamFlatten(&s);
    EXPECT_EQ(0, memcmp(flat, expect.data(), expect.size()));
    MemoryStream_destruct(&s);
}

}  // namespace
