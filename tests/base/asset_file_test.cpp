// AssetFile readers on the same bytes from memory and from disk: lines,
// tokens, strings, raw reads at and past the end, and the length limits.
#include "base/asset_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One file from memory or from disk, holding the given bytes.
struct Source {
    // Value-initialised so that the open call and the close in the destructor start from zeroed
    // fields.
    AssetFile file{};
    // A member, not a local: assetFileOpenMemory gets a pointer into this string, so the bytes
    // have to stay put for as long as file is read.
    std::string bytes;
    // Empty for a memory source, which is how the destructor knows there is nothing on disk to
    // remove.
    std::string path;

    Source(const std::string& content, bool disk) : bytes(content)
    {
        if (disk) {
            // cases run as parallel processes: the process id keeps their files apart
            path = testing::TempDir() + "asset_file_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
            FILE* f = fopen(path.c_str(), "wb");
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
            EXPECT_EQ(assetFileOpenDisk(&file, path.c_str()), 1);
        } else {
            assetFileOpenMemory(&file, bytes.data(), static_cast<int>(bytes.size()));
        }
    }
    // Closes before removing, so the reader has let go of the disk file by the time its name is
    // deleted.
    ~Source()
    {
        assetFileClose(&file);
        if (!path.empty()) remove(path.c_str());
    }
    // Gives each disk source of one process its own file name; the process id alone would let two
    // sources in the same process write over each other.
    static inline int counter = 0;
};

// Takes ownership of a text returned by a reader: copies it into a string and frees the original
// with free. A null text fails the test but comes back as an empty string, so the case goes on to
// its comparison instead of crashing.
std::string take(char* text)
{
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "";
    free(text);
    return s;
}

// Calls the reader exactly n times rather than stopping at an empty result, because an empty text
// may be a real line or token in the middle of the data as well as the sign of the end.
std::vector<std::string> readAll(AssetFile* f, char* (*reader)(AssetFile*), int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(take(reader(f)));
    return out;
}

// The parameter is the disk flag passed to Source: false reads from memory, true from a temporary
// file. Both must give the same results for the same bytes.
class AssetFileBoth : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, AssetFileBoth, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

struct LineCase {
    const char* name;
    std::string bytes;
    // The number of entries is also the number of reads made, so the trailing empty strings check
    // reads past the end of the data.
    std::vector<std::string> lines;  // then empty lines once exhausted
};

// A line stops at its first CR or LF, and the line ends that follow directly are skipped with it.
// In "ab\r\n\nc" + "d" the read of "ab" swallows all three, so the next line is "cd" and the blank
// line between them is lost. A line end at the very start still yields one empty line, as "\nx\n"
// shows.
TEST_P(AssetFileBoth, Lines)
{
    const LineCase cases[] = {
        {"CR LF LF swallowed", std::string("ab\r\n\nc") + "d", {"ab", "cd", "", ""}},
        {"leading line end", "\nx\n", {"", "x", ""}},
        {"lone CR", "a\rb", {"a", "b", ""}},
        {"trailing line ends", "last\r\n\r\n", {"last", "", ""}},
        {"empty file", "", {"", ""}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source s(c.bytes, GetParam());
        EXPECT_EQ(readAll(&s.file, assetFileReadLine, static_cast<int>(c.lines.size())), c.lines);
    }
}

// Blanks, tabs and line ends all delimit, and a run of them counts as one break: "two\r\n\tthree"
// gives "two" and then "three". A run at the start of the data ends an empty token first, so "
// x\ty" reads as "", "x", "y".
TEST_P(AssetFileBoth, Tokens)
{
    const LineCase cases[] = {
        {"leading blanks", "   x\ty", {"", "x", "y", ""}},
        {"mixed delimiters", "one two\r\n\tthree\n", {"one", "two", "three", ""}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source s(c.bytes, GetParam());
        EXPECT_EQ(readAll(&s.file, assetFileReadToken, static_cast<int>(c.lines.size())), c.lines);
    }
    Source s("w1 w2", GetParam());
    EXPECT_EQ(take(assetFileReadWord(&s.file)), "w1");
}

TEST_P(AssetFileBoth, LongLinesAndTokensAreCut)
{
    // Both 700 and 600 must stay above kAssetFileLineLength, or nothing is cut and the test proves
    // nothing.
    std::string longLine(700, 'a');
    Source s(longLine + "\nnext\n" + std::string(600, 'b') + " t", GetParam());
    EXPECT_EQ(take(assetFileReadLine(&s.file)), std::string(kAssetFileLineLength, 'a'));
    EXPECT_EQ(take(assetFileReadLine(&s.file)), "next");  // the rest of the long line was dropped
    EXPECT_EQ(take(assetFileReadToken(&s.file)), std::string(kAssetFileLineLength, 'b'));
    // The rest of the b run was dropped as well; otherwise this read would return the left-over b
    // characters instead of t.
    EXPECT_EQ(take(assetFileReadToken(&s.file)), "t");
}

TEST_P(AssetFileBoth, Strings)
{
    // The explicit length 17 is 5 + 1 + 6 + 1 + 4. Without it the string would be built only up to
    // the first zero byte.
    Source s(std::string("first\0second\0tail", 17), GetParam());
    EXPECT_EQ(take(assetFileReadString(&s.file)), "first");
    EXPECT_EQ(take(assetFileReadString(&s.file)), "second");
    EXPECT_EQ(take(assetFileReadString(&s.file)), "tail");  // ends with the file, no zero byte needed
    EXPECT_EQ(take(assetFileReadString(&s.file)), "");
}

TEST_P(AssetFileBoth, LongStringsAreCut)
{
    // The ten extra characters are discarded together with the zero byte that ends them, so the
    // next read starts cleanly at "after".
    std::string big(kAssetFileStringLength + 10, 'z');
    Source s(big + std::string("\0after", 6), GetParam());
    EXPECT_EQ(take(assetFileReadString(&s.file)), std::string(kAssetFileStringLength, 'z'));
    EXPECT_EQ(take(assetFileReadString(&s.file)), "after");
}

// The return value is size times count as asked for, not the number of bytes delivered, so a
// caller cannot detect a short read from it. The '#' fill shows which buffer bytes were left
// alone.
TEST_P(AssetFileBoth, ReadAtAndPastTheEnd)
{
    Source s("0123456789", GetParam());
    EXPECT_EQ(s.file.size, 10);
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(assetFileRead(buffer, 2, 3, &s.file), 6);
    EXPECT_EQ(std::string(buffer, 6), "012345");
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(assetFileRead(buffer, 4, 2, &s.file), 8);  // asks for 8, only 4 are left
    EXPECT_EQ(std::string(buffer, 8), "6789####");
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(assetFileRead(buffer, 1, 4, &s.file), 4);  // at the end: nothing is read
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(take(assetFileReadLine(&s.file)), "");
    EXPECT_EQ(take(assetFileReadString(&s.file)), "");
}

TEST_P(AssetFileBoth, LineThenRawRead)
{
    Source s("head\r\nBODY", GetParam());
    EXPECT_EQ(take(assetFileReadLine(&s.file)), "head");
    char buffer[4];
    assetFileRead(buffer, 1, 4, &s.file);  // the line reader stepped back onto B
    EXPECT_EQ(std::string(buffer, 4), "BODY");
}

// Sets pos by hand to reach states that ordinary reads do not produce. Positions past the end or
// below zero must copy nothing, while the return value still reports the requested amount.
TEST(AssetFile, MemoryReadsStayInsideTheData)
{
    const char bytes[] = "abcdef";
    AssetFile f;
    // The array holds seven bytes with its terminating zero; passing 6 keeps that zero outside the
    // data.
    assetFileOpenMemory(&f, bytes, 6);
    char buffer[8] = {};
    f.pos = 9;  // beyond the data
    EXPECT_EQ(assetFileRead(buffer, 1, 2, &f), 2);
    EXPECT_EQ(buffer[0], 0);
    f.pos = -3;
    EXPECT_EQ(assetFileRead(buffer, 1, 2, &f), 2);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(take(assetFileReadLine(&f)), "");
    f.pos = 4;
    // 65536 x 65536 is 2 to the power 32, which would wrap to 0 in 32 bits. The amount is limited
    // to the two bytes left after position 4, which is also why the eight-byte buffer is big
    // enough.
    assetFileRead(buffer, 1 << 16, 1 << 16, &f);  // size x count beyond the int range: what is left
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(f.pos, 6);
    f.pos = 0;
    // A negative size gives the negative product back, copies nothing and does not move the
    // position.
    EXPECT_EQ(assetFileRead(buffer, -1, 4, &f), -4);
    EXPECT_EQ(f.pos, 0);
    assetFileClose(&f);
    EXPECT_EQ(f.data, nullptr);
}

// A failed open returns 0 and leaves a null file and size 0 behind, so the fields can be examined
// afterwards.
TEST(AssetFile, MissingDiskFile)
{
    AssetFile f;
    EXPECT_EQ(assetFileOpenDisk(&f, "/nonexistent/asset_file_test"), 0);
    EXPECT_EQ(f.file, nullptr);
    EXPECT_EQ(f.size, 0);
}

}  // namespace
