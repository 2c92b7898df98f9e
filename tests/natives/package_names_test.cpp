// getNameKRU and getNamePreviousKRU after two package loads through the
// engine: the file names without their folders of the package loaded last
// and of the one before it. Packages are script-only, made by the package
// tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "package/package_reader.h"
#include "platform/platform.h"
#include "tests/natives/engine_test_start.h"
#include "tests/natives/script_cases.h"

namespace {

void writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

void pack(const std::string& source, const std::string& out)
{
    const std::string command =
        "'" KRU_PACK "' --unchecked-script -o '" + out + "' --script '" + source + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The scene loaded last is released: its program would otherwise be the one
// whose functions a later test's script natives look up.
struct PackageNames : ::testing::Test {
    void TearDown() override
    {
        testing::internal::CaptureStdout();
        engineRelease();
        (void)testing::internal::GetCapturedStdout();
        clearManualTestClock();
    }
};

TEST_F(PackageNames, CurrentAndPreviousAfterTwoLoads)
{
    ASSERT_NO_FATAL_FAILURE(prepareEngineForPackages());
    char pattern[] = "/tmp/kru-package-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(system(("mkdir -p '" + folder + "/scenes'").c_str()), 0);
    const std::string source = folder + "/s.kru";
    ASSERT_NO_FATAL_FAILURE(writeText(source, "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"));
    ASSERT_NO_FATAL_FAILURE(pack(source, folder + "/scenes/one"));
    ASSERT_NO_FATAL_FAILURE(pack(source, folder + "/two"));
    EXPECT_TRUE(loadPackage("scenes/one", 0));
    EXPECT_TRUE(loadPackage("two", 1));
    ScriptRunCapture r =
        runOpenBody("char s[64];", "getNameKRU(s);\nechoText(s);\ngetNamePreviousKRU(s);\nechoText(s);");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "two\none\n");
    // A destination shorter than the name takes what fits, ended.
    r = runOpenBody("char s[3];", "getNamePreviousKRU(s);\nechoText(s);");
    EXPECT_EQ(r.output, "on\n");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// The engine hands the package check's scene back after each load of its
// scene, checked by the load or before it, and after a check that refuses;
// the next check makes it again.
TEST_F(PackageNames, EngineLoadsHandTheCheckSceneBack)
{
    ASSERT_NO_FATAL_FAILURE(prepareEngineForPackages());
    char pattern[] = "/tmp/kru-package-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string source = folder + "/s.kru";
    ASSERT_NO_FATAL_FAILURE(writeText(source, "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"));
    const std::string path = folder + "/one.pak";
    ASSERT_NO_FATAL_FAILURE(pack(source, path));
    EXPECT_FALSE(scenePackageRefused(path.c_str(), 0));
    EXPECT_TRUE(packageCheckSceneHeld());
    EXPECT_TRUE(loadPackage(path.c_str(), 0));
    EXPECT_FALSE(packageCheckSceneHeld());
    EXPECT_FALSE(packageRefusedBeforeLoad(path.c_str(), 0));
    EXPECT_TRUE(packageCheckSceneHeld());  // kept for the load that follows
    EXPECT_TRUE(loadCheckedPackage(path.c_str(), 0));
    EXPECT_FALSE(packageCheckSceneHeld());
    // A package whose keyframes version this reader does not take.
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 337, SEEK_SET), 0);
    std::fputc(9, f);
    std::fclose(f);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(packageRefusedBeforeLoad(path.c_str(), 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("was refused"), std::string::npos) << err;
    EXPECT_FALSE(packageCheckSceneHeld());
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace
