// Block framing and readers: streams compressed into framed blocks and read
// back, raw mode, empty blocks, sources and files, and bounded getters.
#include "assets/block_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "block_test_data.h"

using namespace blocktest;

namespace {

// Writes the low byte first: 0x01020304 is stored as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// The writer's sequence: compress, then stored size, length and stored bytes.
std::vector<uint8_t> writeBlock(MemoryStream* s, bool fast = false)
{
    // Compression has to come before the size is read, since a stream that was never compressed
    // reports 0xFFFFFFFF.
    if (fast) memoryStreamCompressFast(s);
    else memoryStreamCompress(s);
    std::vector<uint8_t> out;
    uint32_t stored = memoryStreamGetStoredSize(s);
    putU32(out, stored);
    putU32(out, memoryStreamGetLength(s));
    const uint8_t* data = memoryStreamGetStoredData(s);
    // An empty stream has no stored data, so its frame is just the two sizes, 8 bytes.
    if (data) out.insert(out.end(), data, data + stored);
    // The reset comes after the stored bytes are copied out, and leaves the stream ready to be
    // filled again.
    memoryStreamReset(s);
    return out;
}

// The values carry no type tags, so the gets must follow the order of the puts exactly. Any change
// to the list has to be made in three places: the first fill, the refill and the reads.
TEST(BlockStream, StreamValuesRoundTripThroughFramedBlock)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    EXPECT_EQ(memoryStreamGetStoredSize(&s), 0xFFFFFFFFu);  // never compressed
    EXPECT_EQ(memoryStreamGetStoredData(&s), nullptr);
    memoryStreamPutInt(&s, -123456);
    // Stored at full int width with its sign, which is why it is read back with blockReaderGetInt
    // and not as a short.
    memoryStreamPutShortAsInt(&s, -5);
    memoryStreamPutFloat(&s, 2.5f);
    memoryStreamPutFloat2(&s, 1.0f, -1.0f);
    memoryStreamPutVector(&s, 3.0f, 4.0f, 5.0f);
    memoryStreamPutInt24(&s, 0x010203);
    memoryStreamPutShort(&s, 0xFFFE);
    memoryStreamPutByte(&s, 200);
    memoryStreamPutString(&s, "world object");
    std::vector<uint8_t> big = textCorpus(20000, 5);
    memoryStreamPutBytes(&s, big.data(), big.size());
    for (bool fast : {false, true}) {
        if (fast) {  // the stream was reset by the first write: fill it again
            memoryStreamPutInt(&s, -123456);
            memoryStreamPutShortAsInt(&s, -5);
            memoryStreamPutFloat(&s, 2.5f);
            memoryStreamPutFloat2(&s, 1.0f, -1.0f);
            memoryStreamPutVector(&s, 3.0f, 4.0f, 5.0f);
            memoryStreamPutInt24(&s, 0x010203);
            memoryStreamPutShort(&s, 0xFFFE);
            memoryStreamPutByte(&s, 200);
            memoryStreamPutString(&s, "world object");
            memoryStreamPutBytes(&s, big.data(), big.size());
        }
        std::vector<uint8_t> file = writeBlock(&s, fast);
        BlockReader r;
        blockReaderInit(&r);
        // The return value counts the bytes taken from the buffer, including the 8 bytes of sizes.
        EXPECT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), file.size());
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(blockReaderGetInt(&r), -123456);
        EXPECT_EQ(blockReaderGetInt(&r), -5);
        EXPECT_EQ(blockReaderGetFloat(&r), 2.5f);
        float pair[2], vec[3];
        blockReaderGetFloat2(&r, pair);
        EXPECT_EQ(pair[0], 1.0f);
        EXPECT_EQ(pair[1], -1.0f);
        blockReaderGetVector(&r, vec);
        EXPECT_EQ(vec[2], 5.0f);
        EXPECT_EQ(blockReaderGetInt24(&r), 0x010203);
        // The short comes back unsigned: 65534, not -2.
        EXPECT_EQ(blockReaderGetShort(&r), 0xFFFE);
        EXPECT_EQ(blockReaderGetByte(&r), 200);
        // The string and the byte array further down are new allocations that the caller frees.
        char* name = blockReaderGetString(&r);
        EXPECT_STREQ(name, "world object");
        free(name);
        uint8_t* bytes = blockReaderGetBytesAlloc(&r, uint32_t(big.size()));
        EXPECT_EQ(0, memcmp(bytes, big.data(), big.size()));
        free(bytes);
        // Being at the end without an overrun shows that the reads used up exactly what was
        // written.
        EXPECT_TRUE(blockReaderAtEnd(&r));
        EXPECT_FALSE(r.overrun);
        freeDataBlock(&r);
    }
    MemoryStream_destruct(&s);
}

TEST(BlockStream, ZlibBlocksAtEveryLevelReadBack)
{
    const size_t sizes[] = {1, 1000, 70000, size_t(1) << 20};
    for (size_t n : sizes)
        for (auto make : {textCorpus, randomCorpus, runsCorpus}) {
            std::vector<uint8_t> data = make(n, uint32_t(n));
            // Sizes above 100000 run at levels 1, 5 and 9 only; smaller ones run at 0 to 9. Level
            // 0 covers stored, uncompressed deflate blocks.
            for (int level = (n > 100000 ? 1 : 0); level <= 9; level += (n > 100000 ? 4 : 1)) {
                uLongf len = compressBound(uLong(n));
                std::vector<uint8_t> z(len);
                // len goes in as the buffer's capacity and comes out as the number of bytes
                // written.
                compress2(z.data(), &len, data.data(), uLong(n), level);  // writes 78 9C or similar
                std::vector<uint8_t> file;
                // The frame leaves out the 2-byte zlib header but keeps the 4-byte checksum at the
                // end. If zlib writes 100 bytes, the stored size is 98 and the reader must take
                // 106.
                putU32(file, uint32_t(len - 2));
                putU32(file, uint32_t(n));
                file.insert(file.end(), z.begin() + 2, z.begin() + len);
                BlockReader r;
                blockReaderInit(&r);
                ASSERT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), len - 2 + 8);
                EXPECT_FALSE(r.failed);
                ASSERT_EQ(r.size, int32_t(n));
                ASSERT_EQ(0, memcmp(r.data, data.data(), n)) << n << " " << level;
                freeDataBlock(&r);
            }
        }
}

TEST(BlockStream, EmptyStreamGivesEmptyBlock)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    std::vector<uint8_t> file = writeBlock(&s);
    ASSERT_EQ(file.size(), 8u);  // S = 0, R = 0 and no bytes
    BlockReader r;
    blockReaderInit(&r);
    EXPECT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), 8u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_TRUE(blockReaderAtEnd(&r));
    EXPECT_EQ(blockReaderGetInt(&r), 0);
    EXPECT_TRUE(r.overrun);
    MemoryStream_destruct(&s);
}

// The size is 24 but there is no data, so a getter cannot rely on the size alone to decide whether
// it may read.
TEST(BlockStream, StoredSizeZeroMeansNoDataAndSizeR)
{
    std::vector<uint8_t> file;
    putU32(file, 0);
    putU32(file, 24);
    BlockReader r;
    blockReaderInit(&r);
    EXPECT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), 8u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(blockReaderGetSize(&r), 24);
    EXPECT_EQ(blockReaderGetInt(&r), 0);  // nothing to read: zero, overrun, at the end
    EXPECT_TRUE(r.overrun);
    EXPECT_TRUE(blockReaderAtEnd(&r));
}

TEST(BlockStream, UncompressedModeRoundTrip)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    memoryStreamSetUncompressed(&s);
    memoryStreamPutInt(&s, 1);
    memoryStreamPutInt(&s, 2);
    memoryStreamPutInt(&s, 3);
    EXPECT_TRUE(memoryStreamCompress(&s));  // nothing to do in raw mode
    // In raw mode the stored size is the length itself, three ints of 4 bytes, so the framed block
    // is 8 + 12 = 20 bytes.
    EXPECT_EQ(memoryStreamGetStoredSize(&s), 12u);
    std::vector<uint8_t> file = writeBlock(&s);
    ASSERT_EQ(file.size(), 20u);
    BlockReader r;
    blockReaderInit(&r);
    // The frame holds only two sizes and the bytes, with nothing to tell raw from compressed. The
    // reader must therefore be switched before it loads.
    blockReaderSetUncompressed(&r);
    EXPECT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), 20u);
    EXPECT_EQ(blockReaderGetInt(&r), 1);
    EXPECT_EQ(blockReaderGetInt(&r), 2);
    EXPECT_EQ(blockReaderGetInt(&r), 3);
    EXPECT_TRUE(blockReaderAtEnd(&r));
    freeDataBlock(&r);
    MemoryStream_destruct(&s);
}

TEST(BlockStream, GettersAreBoundedByTheBlock)
{
    std::vector<uint8_t> payload = {1, 2, 3, 4, 'a', 'b'};
    std::vector<uint8_t> file;
    putU32(file, uint32_t(payload.size()));
    putU32(file, uint32_t(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    BlockReader r;
    blockReaderInit(&r);
    blockReaderSetUncompressed(&r);
    blockReaderLoadFromMemory(&r, file.data(), file.size());
    // The low byte comes first: 1 + 512 + 196608 = 197121. The cursor moves by three bytes, not
    // four.
    EXPECT_EQ(blockReaderGetInt24(&r), 1 + 2 * 256 + 3 * 65536);
    EXPECT_EQ(r.cursor, 3u);
    EXPECT_EQ(blockReaderGetByte(&r), 4);
    // The getter returns the two remaining bytes with a terminator of its own, and flags the
    // overrun because the block had none.
    char* text = blockReaderGetString(&r);  // no NUL before the block end
    EXPECT_STREQ(text, "ab");
    free(text);
    EXPECT_TRUE(r.overrun);
    EXPECT_TRUE(blockReaderAtEnd(&r));
    // Cleared by hand so that the next check shows the int read setting the flag itself.
    r.overrun = 0;
    EXPECT_EQ(blockReaderGetInt(&r), 0);
    EXPECT_TRUE(r.overrun);
    uint8_t dst[8];
    // Filled with 0xEE beforehand, so the zeros found afterwards must have been written by the
    // getter.
    memset(dst, 0xEE, sizeof dst);
    blockReaderGetBytes(&r, dst, 8);
    for (uint8_t b : dst) EXPECT_EQ(b, 0);
    // A count this far beyond the block gives null, whereas a small excess gives a zero-padded
    // buffer, as PartialReadsCopyWhatRemains shows.
    EXPECT_EQ(blockReaderGetBytesAlloc(&r, 0xFFFFFFFFu), nullptr);
    float v[3] = {9, 9, 9};
    blockReaderGetVector(&r, v);
    EXPECT_EQ(v[0], 0.0f);
    freeDataBlock(&r);
}

TEST(BlockStream, PartialReadsCopyWhatRemains)
{
    std::vector<uint8_t> file;
    putU32(file, 3);
    putU32(file, 3);
    file.insert(file.end(), {7, 8, 9});
    BlockReader r;
    blockReaderInit(&r);
    blockReaderSetUncompressed(&r);
    blockReaderLoadFromMemory(&r, file.data(), file.size());
    blockReaderGetByte(&r);
    // Two bytes remain after the first read, so a request for four returns 8, 9, 0, 0 and sets the
    // overrun flag.
    uint8_t* two = blockReaderGetBytesAlloc(&r, 4);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two[0], 8);
    EXPECT_EQ(two[1], 9);
    EXPECT_EQ(two[2], 0);
    EXPECT_EQ(two[3], 0);
    EXPECT_TRUE(r.overrun);
    free(two);
    freeDataBlock(&r);
}

TEST(BlockStream, HostileSizesAreRefused)
{
    // maxSize is the largest r.size a case may end with. Zero means the raw size has to be
    // rejected outright.
    struct Case {
        const char* name;
        uint32_t stored, raw;
        size_t bodyBytes;
        bool compressed;
        uint32_t maxSize;  // a truncated block still decodes, zero-filled, when R is plausible
    };
    // In the second case the 10 stored bytes are all present, but deflate expands by at most about
    // 1032 to 1, so they cannot yield the claimed 1 GiB. In raw mode the limit is the 16 bytes
    // that really follow the sizes.
    const Case cases[] = {
        {"stored beyond the buffer", 0xFFFFFFF0u, 100, 10, true, 100},
        {"raw beyond the expansion bound", 10, 0x40000000u, 10, true, 0},
        {"raw beyond the buffer, raw mode", 0x7FFFFFFFu, 0x7FFFFFFFu, 16, false, 16},
        {"raw far beyond the buffer", 5, 0xFFFFFFFFu, 5, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file;
        putU32(file, c.stored);
        putU32(file, c.raw);
        file.resize(file.size() + c.bodyBytes, 0x33);
        BlockReader r;
        blockReaderInit(&r);
        if (!c.compressed) blockReaderSetUncompressed(&r);
        size_t used = blockReaderLoadFromMemory(&r, file.data(), file.size());
        EXPECT_LE(used, file.size()) << c.name;
        EXPECT_TRUE(r.failed) << c.name;
        // The cast turns a negative size into a huge number, which then fails the comparison.
        EXPECT_LE(uint32_t(r.size), c.maxSize) << c.name;
        // Reads 40 bytes, more than the cases limited to 0 or 16 bytes can hold, so the getters
        // run past the end of the block.
        for (int i = 0; i < 10; i++) blockReaderGetInt(&r);
        freeDataBlock(&r);
    }
}

TEST(BlockStream, CorruptCompressedBlockIsZeroFilled)
{
    std::vector<uint8_t> file;
    putU32(file, 6);
    putU32(file, 32);
    // The low three bits of 0xFF are a final flag of 1 and the reserved block type 3, so decoding
    // fails at the first block header.
    file.insert(file.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    BlockReader r;
    blockReaderInit(&r);
    EXPECT_EQ(blockReaderLoadFromMemory(&r, file.data(), file.size()), 14u);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.ranOut);  // its bytes are all there: they do not decode
    // A decoding failure still leaves a buffer of the announced size, so the reader has data even
    // though failed is set.
    ASSERT_EQ(r.size, 32);
    ASSERT_NE(r.data, nullptr);
    freeDataBlock(&r);
}

TEST(BlockStream, TruncatedFrameReportsWhatItTook)
{
    std::vector<uint8_t> data = textCorpus(5000, 9);
    MemoryStream s;
    MemoryStream_construct(&s);
    memoryStreamPutBytes(&s, data.data(), data.size());
    std::vector<uint8_t> file = writeBlock(&s);
    // The cuts fall before the sizes, inside the first size, right after both sizes, 12 bytes into
    // the stored data, and one byte before the end.
    for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(20), file.size() - 1}) {
        BlockReader r;
        blockReaderInit(&r);
        size_t used = blockReaderLoadFromMemory(&r, file.data(), cut);
        EXPECT_LE(used, cut);
        EXPECT_TRUE(r.failed) << cut;
        EXPECT_TRUE(r.ranOut) << cut;  // the memory ends inside the block
        freeDataBlock(&r);
    }
    MemoryStream_destruct(&s);
}

// Borrows the bytes, so the vector must outlive the cursor. end may be smaller than the vector,
// which is how a source that stops early is imitated.
struct ReadCursor {
    const std::vector<uint8_t>* bytes;
    size_t end, pos;
};

// Copies no more than is left before end and returns that count, so a used-up cursor returns 0.
size_t readCursor(void* context, void* dst, size_t n)
{
    auto* c = static_cast<ReadCursor*>(context);
    size_t left = c->end - c->pos;
    if (n > left) n = left;
    memcpy(dst, c->bytes->data() + c->pos, n);
    c->pos += n;
    return n;
}

// Through a read function: a source that ends inside the block (its sizes or
// its stored bytes) ran out; a whole block whose stream is corrupt did not.
TEST(BlockStream, ASourceEndingInsideTheBlockRanOut)
{
    std::vector<uint8_t> data = textCorpus(3000, 5);
    MemoryStream s;
    MemoryStream_construct(&s);
    memoryStreamPutBytes(&s, data.data(), data.size());
    const std::vector<uint8_t> file = writeBlock(&s);
    MemoryStream_destruct(&s);
    std::vector<uint8_t> corrupt = file;
    corrupt[8] = 0xFF;  // the deflate stream's first byte: a block of the reserved type
    struct Case {
        const std::vector<uint8_t>* bytes;
        size_t end;
        bool failed, ranOut;
    };
    // An end of 5 falls inside the second size, which occupies bytes 4 to 7. The corrupt case
    // supplies the whole block, so it must fail without running out.
    const Case cases[] = {
        {&file, file.size(), false, false},
        {&file, 5, true, true},
        {&file, file.size() - 1, true, true},
        {&corrupt, corrupt.size(), true, false},
    };
    for (const Case& c : cases) {
        ReadCursor cursor{c.bytes, c.end, 0};
        BlockReader r;
        blockReaderInit(&r);
        blockReaderLoadWith(&r, readCursor, &cursor, c.end);
        EXPECT_EQ(r.failed != 0, c.failed) << c.end;
        EXPECT_EQ(r.ranOut != 0, c.ranOut) << c.end;
        freeDataBlock(&r);
    }
}

struct FakeSource {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

// The package source contract: bytes copied, or 1975 when used up.
int packageSourceRead(void* dst, size_t size, size_t count, FakeSource* src)
{
    // The end marker is returned only when nothing at all is left. A request that is partly
    // covered returns the smaller count.
    if (src->pos >= src->bytes.size()) return 1975;
    size_t n = size * count;
    if (n > src->bytes.size() - src->pos) n = src->bytes.size() - src->pos;
    memcpy(dst, src->bytes.data() + src->pos, n);
    src->pos += n;
    return int(n);
}

TEST(BlockStream, LoadsSuccessiveBlocksFromSourceAndFile)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    std::vector<uint8_t> file;
    for (int b = 0; b < 3; b++) {
        // Block b holds 1000 * (b + 1) ints counting in steps of b + 1, so both its size and its
        // second value identify it. Block 2 is 12000 bytes and starts 0, 3, 6.
        for (int i = 0; i < 1000 * (b + 1); i++) memoryStreamPutInt(&s, i * (b + 1));
        std::vector<uint8_t> one = writeBlock(&s, b == 1);
        file.insert(file.end(), one.begin(), one.end());
    }
    MemoryStream_destruct(&s);

    FakeSource src{file, 0};
    BlockReader r;
    blockReaderInit(&r);
    for (int b = 0; b < 3; b++) {
        // The same reader is loaded repeatedly without being freed in between. The source keeps
        // its position, so each load has to take exactly one frame for the next to start in the
        // right place.
        blockReaderLoad(&r, &src);
        ASSERT_EQ(r.size, 4000 * (b + 1));
        EXPECT_EQ(blockReaderGetInt(&r), 0);
        EXPECT_EQ(blockReaderGetInt(&r), b + 1);
    }
    blockReaderLoad(&r, &src);  // the source is used up: an empty block
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.size, 0);

    FakeSource src2{file, 0};
    for (int b = 0; b < 3; b++) {
        CompressedBlock* block = compressedBlockRead(&src2);
        ASSERT_NE(block->data, nullptr);
        // The frames hold bare deflate data, so these two bytes are a zlib header that
        // compressedBlockRead puts in front of it.
        EXPECT_EQ(block->data[0], 0x78);
        EXPECT_EQ(block->data[1], 0xDA);
        bool ok = false;
        uint8_t* raw = blockCodecDecode(block, &ok);
        EXPECT_TRUE(ok);
        int32_t last;
        memcpy(&last, raw + block->rawSize - 4, 4);
        // The last int proves that the whole block was decoded: for b = 1 it is 1999 * 2 = 3998.
        EXPECT_EQ(last, (1000 * (b + 1) - 1) * (b + 1));
        free(raw);
        compressedBlockFree(block);
    }

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    // Moves back to the start, and is also required between writing to and reading from the same
    // file.
    rewind(f);
    for (int b = 0; b < 3; b++) {
        blockReaderLoadFromFile(&r, f);
        ASSERT_EQ(r.size, 4000 * (b + 1));
        EXPECT_FALSE(r.failed);
    }
    blockReaderLoadFromFile(&r, f);
    EXPECT_TRUE(r.failed);
    fclose(f);
    freeDataBlock(&r);
}

TEST(BlockStream, MemoryPackageIsReadFirst)
{
    MemoryStream s;
    MemoryStream_construct(&s);
    memoryStreamPutInt(&s, 4242);
    std::vector<uint8_t> package = writeBlock(&s);
    MemoryStream_destruct(&s);
    struct Package {
        std::vector<uint8_t> bytes;
        size_t pos;
        bool set;
    } pkg{package, 0, true};
    blockReaderSetMemoryPackageRead(
        [](void* context, void* dst, size_t n) -> size_t {
            auto* p = static_cast<Package*>(context);
            // SIZE_MAX says that no package is set, which is different from 0, a package with
            // nothing left.
            if (!p->set) return SIZE_MAX;
            size_t k = n < p->bytes.size() - p->pos ? n : p->bytes.size() - p->pos;
            memcpy(dst, p->bytes.data() + p->pos, k);
            p->pos += k;
            return k;
        },
        &pkg);
    BlockReader r;
    blockReaderInit(&r);
    // With a null file the value can only have come from the package.
    blockReaderLoadFromFile(&r, nullptr);
    EXPECT_EQ(blockReaderGetInt(&r), 4242);
    EXPECT_EQ(pkg.pos, package.size());  // exactly the bytes taken
    pkg.set = false;
    blockReaderLoadFromFile(&r, nullptr);  // no package, no file
    EXPECT_TRUE(r.failed);
    // The registered function holds a pointer to the local pkg, so it must be removed before this
    // test returns.
    blockReaderSetMemoryPackageRead(nullptr, nullptr);
    freeDataBlock(&r);
}

}  // namespace
