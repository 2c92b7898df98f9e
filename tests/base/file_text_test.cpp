// File and text helpers: the upper-case extension, line ends, the wide form
// of a text and the disk test.
#include "base/file_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// The extension starts after the last dot, so "archive.tar.gz" gives "GZ". A name without a dot
// comes back whole in upper case, and one that ends in a dot gives an empty text.
TEST(FileText, UpperExtension)
{
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"photo.Jp2", "JP2"}, {"archive.tar.gz", "GZ"}, {"README", "README"},
        {"a.", ""},           {".hidden", "HIDDEN"},    {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(getUpperExtension(c.name), c.extension) << c.name;
    // With no dot the whole name counts as the extension, and it is cut to leave one place in the
    // buffer for the terminating zero.
    const std::string longName(3000, 'x');
    EXPECT_EQ(std::string(getUpperExtension(longName.c_str())).size(), size_t(kFileTextBufferSize - 1));
}

// Cuts at the first CR or LF, not just at trailing ones: "first\nsecond" keeps only "first".
TEST(FileText, StripLineEnds)
{
    struct Case {
        const char* text;
        const char* kept;
    } cases[] = {
        {"scenes/demo.kru\r\n", "scenes/demo.kru"},
        {"first\nsecond", "first"},
        {"cr only\r", "cr only"},
        {"plain", "plain"},
        {"\n", ""},
    };
    for (const Case& c : cases) {
        // The text is changed in place, so it needs a writable copy; a string literal must not be
        // modified.
        std::string copy = c.text;
        stripLineEnds(copy.data());
        EXPECT_STREQ(copy.c_str(), c.kept) << c.text;
    }
}

TEST(FileText, WideText)
{
    const wchar_t* wide = toWideText("*.*");
    EXPECT_EQ(wide[0], L'*');
    EXPECT_EQ(wide[1], L'.');
    EXPECT_EQ(wide[2], L'*');
    EXPECT_EQ(wide[3], L'\0');
    EXPECT_EQ(toWideText(nullptr)[0], L'\0');
}

TEST(FileText, DiskFileExists)
{
    const std::string path = testing::TempDir() + "kru_file_text_exists.bin";
    // Clears a file left by an interrupted run, which would make the first check fail.
    std::remove(path.c_str());
    EXPECT_FALSE(diskFileExists(path.c_str()));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Nothing was written: an empty file counts as existing.
    std::fclose(f);
    EXPECT_TRUE(diskFileExists(path.c_str()));
    std::remove(path.c_str());
    EXPECT_FALSE(diskFileExists(nullptr));
}

}  // namespace
