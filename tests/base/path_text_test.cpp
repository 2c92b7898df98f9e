// Path texts: slashes, the inside-the-folder test and the file-name part.
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathText, ForwardSlashes)
{
    char p[] = "a\\b\\c.txt";
    toForwardSlashes(p);
    EXPECT_STREQ(p, "a/b/c.txt");
}

TEST(PathText, PathInsideFolder)
{
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"lib.kru", true},     {"sub/lib.kru", true}, {"a..b/c", true},    {"..", false},
        {"../x", false},       {"a/../../x", false},  {"a\\..\\x", false}, {"/etc/passwd", false},
        {"\\share\\x", false}, {"C:/x", false},       {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPathInsideFolder(c.path), c.inside) << c.path;
}

TEST(PathText, FileNameFromPath)
{
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"textures/wood.png", "wood.png"},
        {"C:\\data\\a.png", "a.png"},
        {"name", "name"},
        {"/name", "/name"},  // a separator in the first position does not count
        {"a/b\\c", "c"},
        {"dir/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(getFileNameFromPath(c.path), c.name) << c.path;
        EXPECT_STREQ(getFileNameFromPath2(c.path), c.name) << c.path;
    }
    EXPECT_STREQ(getFileNameFromPath(nullptr), "");
}

// The two buffers are separate, so two file names can be compared in place;
// a name longer than the buffer is cut to 1,023 characters.
TEST(PathText, FileNameBuffersAreSeparateAndBounded)
{
    const char* first = getFileNameFromPath("x/one.kru");
    const char* second = getFileNameFromPath2("y/two.kru");
    EXPECT_STREQ(first, "one.kru");
    EXPECT_STREQ(second, "two.kru");
    const std::string longName = "dir/" + std::string(5000, 'q');
    const std::string cut = getFileNameFromPath(longName.c_str());
    EXPECT_EQ(cut, std::string(kFileNameBufferSize - 1, 'q'));
}

}  // namespace
