// The impostor prop record starts without a body.
#include "mesh/impostor_prop.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ImpostorProp, InitClearsTheBodyAndReturnsTheRecord)
{
    ImpostorProp record;
    std::memset(&record, 0xAB, sizeof record);
    record.position = {1, 2, 3};
    record.addedIndex = 7;
    EXPECT_EQ(ImpostorProp_init(&record), &record);
    EXPECT_EQ(record.body, nullptr);
    EXPECT_EQ(record.addedIndex, 7);  // the caller fills the placement
    EXPECT_EQ(record.position.z, 3.0f);
}

}  // namespace
