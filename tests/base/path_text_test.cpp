// Path helpers and package file lookup by file name.
#include <gtest/gtest.h>

#include <cstring>

#include "assets/package_files.h"
#include "engine/engine_paths.h"
#include "engine/scene_context.h"

namespace {

TEST(EnginePaths, ForwardSlashes)
{
    char p[] = "a\\b\\c.txt";
    toForwardSlashes(p);
    EXPECT_STREQ(p, "a/b/c.txt");
}

TEST(EnginePaths, PathInsideFolder)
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

TEST(PackageFiles, LookupByFileNamePart)
{
    PackageFileSet set;
    packageFilesInit(&set);
    ASSERT_TRUE(packageFilesAdd(&set, "scripts\\util.kru", "abc", 3));
    ASSERT_TRUE(packageFilesAdd(&set, "data/util.kru", "second", 6));
    ASSERT_TRUE(packageFilesAdd(&set, "main.kru", "", 0));
    SceneContext scene{&set};
    const PackageFileEntry* e = findPackageFile(&scene, "util.kru");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 3);
    EXPECT_EQ(std::memcmp(e->data, "abc", 3), 0);
    EXPECT_NE(findPackageFile(&scene, "main.kru"), nullptr);
    EXPECT_EQ(findPackageFile(&scene, "scripts/util.kru"), nullptr);  // only the file-name part is compared
    EXPECT_EQ(findPackageFile(&scene, "none"), nullptr);
    EXPECT_EQ(findPackageFile(nullptr, "util.kru"), nullptr);
    packageFilesClear(&set);
    EXPECT_EQ(set.count, 0);
}

}  // namespace
