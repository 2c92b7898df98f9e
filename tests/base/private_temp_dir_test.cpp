#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The test programs' temporary folder is one made for this process, so that
// fixed file names under it are never shared with another case running at once.
TEST(PrivateTempDir, TheTemporaryFolderIsThisProcesssOwn)
{
    const std::string dir = ::testing::TempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir, "/tmp/");
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(dir.find("kru-test-"), std::string::npos) << dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // mkdtemp's: nobody else writes into it
    // The code under test takes its temporary folder from TMPDIR: the same one.
    const char* tmpdir = std::getenv("TMPDIR");
    ASSERT_NE(tmpdir, nullptr);
    EXPECT_EQ(std::string(tmpdir) + "/", dir);
}

}  // namespace
