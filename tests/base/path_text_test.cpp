// Path texts: slashes and the inside-the-folder test.
#include "base/path_text.h"

#include <gtest/gtest.h>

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
        {"lib.kru", true},     {"sub/lib.kru", true},  {"a..b/c", true},     {"..", false},
        {"../x", false},       {"a/../../x", false},   {"a\\..\\x", false},  {"/etc/passwd", false},
        {"\\share\\x", false}, {"C:/x", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPathInsideFolder(c.path), c.inside) << c.path;
}

}  // namespace
