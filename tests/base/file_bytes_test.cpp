/*
 * Checks readFileBytes on real temporary files: a file of many blocks comes back byte for byte,
 * and a missing, null or oversized input leaves no bytes behind. The result is 1 for success, 0
 * for a file that cannot be opened and -1 for one over the limit.
 */
#include "base/file_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The path is the same for every call in a process, so each test removes its file when done.
std::string writeTemp(const std::string& content)
{
    std::string path = testing::TempDir() + "file_bytes_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

TEST(FileBytes, ReadsWholeFileAcrossBlocks)
{
    std::string content(200000, '\0');
    // The step of 7 runs through all 256 byte values, zero included.
    for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 7);
    std::string path = writeTemp(content);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(readFileBytes(path.c_str(), bytes), 1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    std::remove(path.c_str());
}

TEST(FileBytes, MissingFileAndNullPathFail)
{
    // Filled beforehand to show that a failed read clears old contents.
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(readFileBytes("/nonexistent-dir/none.bin", bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(readFileBytes(nullptr, bytes), 0);
}

TEST(FileBytes, FileOverTheLimitIsLeftEmpty)
{
    std::string path = writeTemp("0123456789");
    std::vector<uint8_t> bytes;
    // The limit is inclusive: ten bytes fail at 9 and pass at 10.
    EXPECT_EQ(readFileBytes(path.c_str(), bytes, 9), -1);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(readFileBytes(path.c_str(), bytes, 10), 1);
    EXPECT_EQ(bytes.size(), 10u);
    std::remove(path.c_str());
}

}  // namespace
