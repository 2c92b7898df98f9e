// zeroedRecord leaves every byte of a record zero, padding included, as
// clearedRecord does, and touches nothing around it.
#include "mesh/record_zeroing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mesh/record_storage.h"

namespace {

template <typename Record>
void expectZeroedAsCleared()
{
    // Three records filled with a pattern; the middle one is zeroed.
    alignas(16) unsigned char zeroed[3 * sizeof(Record)], cleared[3 * sizeof(Record)];
    std::memset(zeroed, 0xAB, sizeof zeroed);
    std::memset(cleared, 0xAB, sizeof cleared);
    Record* z = reinterpret_cast<Record*>(zeroed);
    Record* c = reinterpret_cast<Record*>(cleared);
    EXPECT_EQ(&zeroedRecord(z[1]), &z[1]);
    clearedRecord(c[1]);
    EXPECT_EQ(std::memcmp(zeroed, cleared, sizeof zeroed), 0);
    for (std::size_t i = 0; i < sizeof zeroed; i++) {
        const bool inside = i >= sizeof(Record) && i < 2 * sizeof(Record);
        EXPECT_EQ(zeroed[i], inside ? 0 : 0xAB) << i;
    }
}

struct Odd {  // a size the 16-byte stores do not divide: the memset path
    int32_t a;
    char b;
    double c;
    char d[5];
};

TEST(RecordZeroing, EveryByteOfTheRecordAndNoOtherBecomesZero)
{
    static_assert(sizeof(Odd) % 16 != 0);
    expectZeroedAsCleared<MeshVertex>();
    expectZeroedAsCleared<MeshFace>();
    expectZeroedAsCleared<Odd>();
}

}  // namespace
