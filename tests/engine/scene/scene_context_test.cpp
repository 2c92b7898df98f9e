// The files of a scene's package, looked up by file name.
#include "engine/scene/scene_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "assets/package_files.h"
#include "engine/scene/engine_paths.h"
#include "engine/scene/scene_includes.h"

namespace {

TEST(PackageFiles, LookupByFileNamePart)
{
    PackageFileSet set;
    packageFilesInit(&set);
    // Stored with a backslash and found by the bare name, so both separators end the directory
    // part. The next entry has the same file name; the length 3 below shows that the first one
    // added wins.
    ASSERT_TRUE(packageFilesAdd(&set, "scripts\\util.kru", "abc", 3));
    ASSERT_TRUE(packageFilesAdd(&set, "data/util.kru", "second", 6));
    // An empty file still counts as found: the lookup returns its entry, not null.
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

// The include source the engine installs: the current scene's stored files,
// then the scripts' directory.
TEST(SceneIncludes, CurrentScenesFilesAndScriptDirectory)
{
    PackageFileSet set;
    packageFilesInit(&set);
    ASSERT_TRUE(packageFilesAdd(&set, "scripts/lib.kru", "int x;", 6));
    SceneContext scene{&set};
    // Starts at -1 so that the 0 expected after the failed lookup must have been written by the
    // call.
    int32_t length = -1;
    EXPECT_EQ(sceneIncludeFile("lib.kru", &length), nullptr);  // no current scene
    EXPECT_EQ(length, 0);
    currentScene = &scene;
    const uint8_t* bytes = sceneIncludeFile("lib.kru", &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::memcmp(bytes, "int x;", 6), 0);
    // A miss also resets the length, which still held 6 from the lookup before.
    EXPECT_EQ(sceneIncludeFile("other.kru", &length), nullptr);
    EXPECT_EQ(length, 0);
    // The scene is a local variable, so the global pointer must not outlive this test.
    currentScene = nullptr;
    packageFilesClear(&set);

    EXPECT_STREQ(sceneScriptDirectory(), "");
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", "scenes/demo");
    EXPECT_STREQ(sceneScriptDirectory(), "scenes/demo");
    scriptDirectory[0] = 0;
}

}  // namespace
