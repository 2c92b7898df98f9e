// The path routines: this platform's "/" and the Windows forms with "\".
#include "app/player_paths.h"

#include <gtest/gtest.h>

#include <errno.h>  // program_invocation_short_name
#include <unistd.h>

namespace {

// One row for compactPath: a separator of 0 stands for the platform's own slash, and an empty
// expected text means nothing is left to return.
struct CompactCase {
    const char* path;
    char separator;
    const char* expected;
};

// An empty result has two causes here: "/../x" climbs above its root, while in "a/.." the two
// parts merely cancel out.
TEST(PlayerPaths, CompactPath)
{
    const CompactCase cases[] = {
        {"C:/a/./b/../c", '\\', "C:\\a\\c"},
        {"C:/a/./b/../c", 0, "C:/a/c"},
        {"\\..\\x", '\\', ""},
        {"/../x", 0, ""},
        {"/game/data/../actions.json", 0, "/game/actions.json"},
        {"/a/b/c/../../d", 0, "/a/d"},
        {"./a/b", 0, "a/b"},
        {"/a/b/.", 0, "/a/b/"},
        {"/a/b/..", 0, "/a/"},  // a ".." at the end: nothing is removed past the text's end
        {"a/..", 0, ""},
        {"/a/.../b", 0, "/a/.../b"},
        {"ab", 0, "ab"},
    };
    for (const CompactCase& c : cases) EXPECT_EQ(compactPath(c.path, c.separator), c.expected) << c.path;
}

// Both platforms' forms count on either platform, but a drive letter needs a separator after it.
TEST(PlayerPaths, AbsoluteTests)
{
    EXPECT_TRUE(isAbsolutePath("/home/kru"));
    EXPECT_TRUE(isAbsolutePath("/"));
    EXPECT_TRUE(isAbsolutePath("C:\\game"));
    EXPECT_TRUE(isAbsolutePath("C:/game"));
    EXPECT_TRUE(isAbsolutePath("\\\\server\\share"));
    EXPECT_FALSE(isAbsolutePath("C:"));
    EXPECT_FALSE(isAbsolutePath("game\\data"));
    EXPECT_FALSE(isAbsolutePath(""));
}

// The path is joined to the base and then compacted: "/opt/kru/bin/../actions.json" loses "bin"
// and becomes "/opt/kru/actions.json".
TEST(PlayerPaths, MakeAbsolute)
{
    EXPECT_EQ(makeAbsolutePath("actions.json", "C:\\game", '\\'), "C:\\game\\actions.json");
    EXPECT_EQ(makeAbsolutePath("actions.json", "/opt/kru"), "/opt/kru/actions.json");
    EXPECT_EQ(makeAbsolutePath("../actions.json", "/opt/kru/bin"), "/opt/kru/actions.json");
    // An already absolute path comes back without the base being used, so a relative base only
    // matters in the next case, where it gives an empty text.
    EXPECT_EQ(makeAbsolutePath("/etc/x", "relative"), "/etc/x");
    EXPECT_EQ(makeAbsolutePath("actions.json", "relative/base"), "");
    EXPECT_EQ(makeAbsolutePath("../../x", "/a"), "");  // climbs above the root: no absolute path
}

// Stripping drops the last separator too and returns a text without one unchanged; joining adds a
// separator only after a non-empty folder that lacks it.
TEST(PlayerPaths, StripAndJoin)
{
    EXPECT_EQ(stripFilename("C:/a/b.exe", '\\'), "C:/a/b.exe");  // only the given separator is sought
    EXPECT_EQ(stripFilename("C:\\a\\b.exe", '\\'), "C:\\a");
    EXPECT_EQ(stripFilename("/opt/kru/kru_player", 0), "/opt/kru");
    EXPECT_EQ(stripFilename("kru_player", 0), "kru_player");
    EXPECT_EQ(joinPath("", "x", 0), "x");
    EXPECT_EQ(joinPath("/a/", "x", 0), "/a/x");
    EXPECT_EQ(joinPath("C:\\a\\", "x", '\\'), "C:\\a\\x");
    EXPECT_EQ(joinPath("/a", "x", 0), "/a/x");
}

TEST(PlayerPaths, ExecutablePathIsThisProgram)
{
    std::string path = getExecutablePath();
    ASSERT_TRUE(isAbsolutePath(path));
    // glibc takes this name from argv[0], so the test must be started under its own file name.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), program_invocation_short_name);  // the test program's own name
    EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

}  // namespace
