// Looking files up without regard to letter case, on a temporary tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/find_file.h"

namespace {

namespace fs = std::filesystem;

class FindFile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // One folder per process: CTest runs the cases of this file side by
        // side, and each one's TearDown removes its folder.
        dir = fs::temp_directory_path() / ("kru_find_" + std::to_string(::getpid()));
        fs::create_directories(dir / "Textures" / "Wood");
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a lookup runs.
        std::ofstream(dir / "Textures" / "Wood" / "Oak.PNG") << "x";
        std::ofstream(dir / "exact.png") << "x";
        // Differs from exact.png only in letter case, so the tree needs a file system that tells
        // the two names apart.
        std::ofstream(dir / "EXACT.png") << "y";
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FindFile, ExactMatchComesFirst)
{
    std::string found;
    ASSERT_TRUE(findFileIgnoringCase((dir / "EXACT.png").string(), found));
    EXPECT_EQ(found, (dir / "EXACT.png").string());
    ASSERT_TRUE(findFileIgnoringCase((dir / "exact.png").string(), found));
    EXPECT_EQ(found, (dir / "exact.png").string());
}

TEST_F(FindFile, MixedCaseFoldersAndFileAreFound)
{
    std::string found;
    ASSERT_TRUE(findFileIgnoringCase((dir / "textures" / "WOOD" / "oak.png").string(), found));
    EXPECT_EQ(found, (dir / "Textures" / "Wood" / "Oak.PNG").string());
}

TEST_F(FindFile, NoMatchLeavesTheResultEmpty)
{
    // Starts non-empty so the check below shows that a failed lookup clears the caller's string
    // rather than leaving an old path in it.
    std::string found = "stale";
    EXPECT_FALSE(findFileIgnoringCase((dir / "textures" / "pine.png").string(), found));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(findFileIgnoringCase((dir / "nowhere" / "oak.png").string(), found));
    EXPECT_FALSE(findFileIgnoringCase("", found));
}

TEST_F(FindFile, RelativePathsStartInTheWorkingFolder)
{
    // The working folder belongs to the whole process. It is put back before the ASSERT, which
    // would otherwise return early with the process still inside the folder that TearDown deletes.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    std::string found;
    bool ok = findFileIgnoringCase("TEXTURES/wood/OAK.png", found);
    fs::current_path(old);
    ASSERT_TRUE(ok);
    // A relative request gives a relative result, spelled as on disk.
    EXPECT_EQ(found, "Textures/Wood/Oak.PNG");
}

}  // namespace
