// clearBytesIfSet zeroes a block a page-sized piece at a time: every set byte
// goes, wherever it lies in its piece or in the block's tail, and a piece
// holding only zeros is never stored into.
#include "scene/clear_if_set.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPiece = 4096;

struct Case {
    const char* name;
    size_t size;
    std::vector<size_t> setBytes;  // offsets written with a non-zero byte
};

bool allZero(const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

TEST(ClearBytesIfSet, EverySetByteGoesAndPiecesOfZerosAreNotStoredInto)
{
    const Case cases[] = {
        {"one byte set", 1, {0}},
        {"seven bytes, the last set", 7, {6}},
        {"a word, its first byte", 8, {0}},
        {"nine bytes, the tail byte", 9, {8}},
        {"a piece less one, its last byte", kPiece - 1, {kPiece - 2}},
        {"a whole piece, its last byte", kPiece, {kPiece - 1}},
        {"a piece and one, the tail only", kPiece + 1, {kPiece}},
        {"three pieces, the middle one", 3 * kPiece, {kPiece + 17}},
        {"pieces and a tail, first and tail", 3 * kPiece + 5, {0, 3 * kPiece + 4}},
        {"two pieces, a byte each side of the border", 2 * kPiece, {kPiece - 1, kPiece}},
        {"nothing set", 2 * kPiece + 3, {}},
    };
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(page, kPiece);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mapped = (c.size + page - 1) / page * page;
        void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(map);
        std::vector<bool> pieceSet(mapped / page, false);
        for (size_t at : c.setBytes) {
            bytes[at] = 0x80;
            pieceSet[at / page] = true;
        }
        // A piece without a set byte is read-only: a store into it would fault.
        for (size_t p = 0; p < pieceSet.size(); p++)
            if (!pieceSet[p]) {
                ASSERT_EQ(mprotect(bytes + p * page, page, PROT_READ), 0);
            }
        clearBytesIfSet(bytes, c.size);
        ASSERT_EQ(mprotect(map, mapped, PROT_READ | PROT_WRITE), 0);
        EXPECT_TRUE(allZero(bytes, c.size));
        munmap(map, mapped);
    }
}

// A float of -0.0 has a set bit, so it is cleared to zero bytes.
TEST(ClearBytesIfSet, ANegativeZeroBecomesZeroBytes)
{
    float values[3] = {0.0f, -0.0f, 0.0f};
    clearBytesIfSet(values, sizeof values);
    EXPECT_TRUE(allZero(reinterpret_cast<const unsigned char*>(values), sizeof values));
}

// The test of a piece reads every byte, tail included.
TEST(BytesAllZero, FindsASetByteAtEveryOffset)
{
    for (size_t size : {size_t(1), size_t(7), size_t(8), size_t(15), size_t(33), size_t(64), size_t(65), size_t(136)}) {
        std::vector<unsigned char> bytes(size, 0);
        EXPECT_TRUE(bytesAllZero(bytes.data(), size)) << size;
        for (size_t at = 0; at < size; at++) {
            bytes[at] = 1;
            EXPECT_FALSE(bytesAllZero(bytes.data(), size)) << size << " " << at;
            bytes[at] = 0;
        }
    }
}
