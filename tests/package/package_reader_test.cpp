// The package reader on whole packages: the script-only package and its
// older layouts, the load flags, the edge cases of each section, the
// refusal of sections this reader does not take, and loads from disk, from
// a memory block and from the memory package giving the same scene.
#include <zlib.h>

#include <sys/mman.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "mesh/mesh_object.h"
#include "package/package_header.h"
#include "package_test_support.h"
#include "scene/scene_package_state.h"
#include "tests/scene/page_protection.h"

using namespace packagetest;

namespace {

// What tests/assets/package_writer.py stores in the script-only fixture.
const char* const kMainScript = "void main()\r\n{\r\n    setCamera(0, 0, -10);\r\n}\r\n";
const char* const kFurther[3] = {"// first further script\r\n", "",
                                 "// third further script, longer than the first\r\n"};

// A load also writes process-wide values such as mainScene and the shadow settings. They are reset
// before and after each test, so no test depends on what ran before it.
class PackageReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        scene = makeSceneContext();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override { resetProcessValues(); }
    SceneContextPtr scene;
};

TEST_F(PackageReaderTest, ScriptOnlyPackageFillsTheScene)
{
    SceneContext* s = scene.get();
    ASSERT_EQ(loadFixture(s, "script_only"), 0);

    EXPECT_STREQ(s->headerText, "A scene without objects: only its script, text and stored files.");
    ASSERT_NE(s->package.preview, nullptr);
    EXPECT_EQ(s->package.previewLength, 70);
    // These eight bytes are the PNG signature, so the preview was read from the right position and
    // not merely with the right length.
    EXPECT_EQ(0, std::memcmp(s->package.preview, "\x89PNG\r\n\x1a\n", 8));
    ASSERT_NE(s->scriptTexts[0], nullptr);
    EXPECT_STREQ(s->scriptTexts[0], kMainScript);
    for (int n = 0; n < 3; n++) {
        ASSERT_NE(s->scriptTexts[n + 1], nullptr);
        EXPECT_STREQ(s->scriptTexts[n + 1], kFurther[n]);
    }
    // The sixteen settings run from 101 to 116, so a read shifted by one entry would show at once.
    // Several edge cases below rely on the same numbers.
    for (int n = 0; n < 16; n++) EXPECT_EQ(s->package.scriptSettings[n], 101 + n);
    // The indices cover the start, the point where the pattern wraps (6 holds 6, 7 holds 0) and
    // the last entry, 8191, which holds 1.
    for (int n : {0, 6, 7, 8191}) EXPECT_EQ(s->package.smoothing[n], n % 7) << n;
    for (int n : {0, 4, 5, 8191}) EXPECT_EQ(s->package.addedTags[n], n % 5) << n;

    ASSERT_EQ(s->objectLinkCount, 2);
    EXPECT_EQ(s->objectLinks[0].key, 7);
    // One kind is negative and the other, 300, does not fit in a byte, so the pair shows that the
    // sign and the wider value both survive.
    EXPECT_EQ(s->objectLinks[0].kind, -5);
    ASSERT_EQ(s->objectLinks[0].linkCount, 3);
    EXPECT_EQ(s->objectLinks[0].linked[2], 3);
    EXPECT_FLOAT_EQ(s->objectLinks[0].positions[2].x, -1.5f);
    EXPECT_FLOAT_EQ(s->objectLinks[0].positions[2].z, 8.0f);
    EXPECT_EQ(s->objectLinks[1].key, 0x2345);  // the low 16 bits of 0x12345
    EXPECT_EQ(s->objectLinks[1].kind, 300);

    EXPECT_EQ(s->focusObject, 4);
    EXPECT_EQ(s->package.cameraValues[1], 1);
    EXPECT_EQ(s->superRendu, 1);  // the lighting state is the scene's super-render state
    EXPECT_EQ(s->xdep, 128);
    EXPECT_EQ(s->ydep, -700);
    EXPECT_FLOAT_EQ(s->zoom, 2500.0f);
    EXPECT_EQ(mainScene.glowValue, 42);
    EXPECT_EQ(s->package.cameraMode, 2);
    EXPECT_EQ(s->package.viewFocus[3], 4);
    EXPECT_EQ(s->package.viewCameraModes[0], 5);
    EXPECT_EQ(s->visibilityLimits[0], 1);
    EXPECT_EQ(s->visibilityLimits[3], 4);
    EXPECT_EQ(s->sceneId, 77);
    EXPECT_EQ(s->package.cameraExtra[0], -9);
    EXPECT_EQ(s->package.cameraExtra[1], 99);

    EXPECT_FLOAT_EQ(s->ambient.y, 0.3f);
    EXPECT_FLOAT_EQ(s->ambientSecond.x, 0.5f);
    EXPECT_FLOAT_EQ(s->dayLightColor.w, 0.5f);
    EXPECT_FLOAT_EQ(s->package.colourExtra[3], 4.0f);
    EXPECT_FLOAT_EQ(s->dayLightVector.y, -1.0f);
    EXPECT_FLOAT_EQ(shadowDepthMulti.y, 6.5f);
    EXPECT_FLOAT_EQ(shadowDepthMulti.x, 0.00125f);
    EXPECT_FLOAT_EQ(shadowMapScaleSetting, 12.0f);
    EXPECT_EQ(shadowMapIntegerSetting, 3);

    EXPECT_EQ(s->packageFiles.count, 3);
    // Slot 10 starts the stored range 10-19 that the dump test lists, 9 lies just before it, and
    // 447 is the last slot, so an off-by-one in the ranges shows here.
    EXPECT_EQ(s->textureTables.textures[9].averageColor, 0xFF707070u);
    EXPECT_EQ(s->textureTables.textures[10].averageColor, 0xFF102030u);
    EXPECT_EQ(s->textureTables.textures[447].averageColor, 0x80FFFFFFu);
    // A package that stores no size leaves 100, as the edge cases show, so 250 must have come from
    // the trailer.
    EXPECT_EQ(s->pointCloudSize, 250);

    // One stored render mode sets the general, interior and dynamic modes together.
    EXPECT_EQ(s->renderMode, 1);
    EXPECT_EQ(s->renderModeInterior, 1);
    EXPECT_EQ(s->renderModeDynamic, 1);
    EXPECT_EQ(s->toneCurveCopies, 1);
    EXPECT_EQ(s->package.textureNameSwitch, 1);
    EXPECT_EQ(s->package.sceneOption, 9);
    EXPECT_EQ(s->package.daylightShadowMode, 1);
    EXPECT_EQ(s->package.deferredLoadFlags, -1);
    EXPECT_EQ(s->package.effectDeferral, 2);
    EXPECT_EQ(s->package.uploadDeferral, 1);
    EXPECT_EQ(s->fullDrawDynamicLight, 0);
    EXPECT_EQ(s->niterRecursDynamicLight, 2);
    EXPECT_STREQ(s->packagePath, fixturePath("script_only").c_str());
    EXPECT_EQ(s->header[338], 5);
}

TEST_F(PackageReaderTest, OlderLayoutsOfTheLeadingSections)
{
    SceneContext* s = scene.get();
    ASSERT_EQ(loadFixture(s, "older_layouts"), 0);
    EXPECT_STREQ(s->headerText, "old");
    EXPECT_STREQ(s->scriptTexts[0], "old main script");
    // This layout holds one script, yet the three further texts are empty strings and not null, so
    // code reading them needs no null check after such a load.
    for (int n = 1; n < 4; n++) EXPECT_STREQ(s->scriptTexts[n], "");
    // The older table has 2048 entries against the current 8192. The last stored one is filled and
    // the first one beyond it must be zero.
    EXPECT_EQ(s->package.smoothing[2047], 3);
    EXPECT_EQ(s->package.smoothing[2048], 0);
    // Links version 1 with c = 20: 80 bytes of entries, positions zero; the
    // camera block after it is read at the right place.
    ASSERT_EQ(s->objectLinkCount, 1);
    ASSERT_EQ(s->objectLinks[0].linkCount, 20);
    for (int k = 0; k < 20; k++) EXPECT_EQ(s->objectLinks[0].linked[k], 100 + k);
    EXPECT_FLOAT_EQ(s->objectLinks[0].positions[19].x, 0.0f);
    EXPECT_EQ(s->focusObject, 6);
    EXPECT_FLOAT_EQ(s->zoom, 5.0f);  // a stored 0.5
    // Camera version 1: the views take the focused object and the mode.
    for (int v = 0; v < 4; v++) {
        EXPECT_EQ(s->package.viewFocus[v], 6);
        EXPECT_EQ(s->package.viewCameraModes[v], 3);
    }
    // This layout has no limits of its own here, so the value is the 15 that each load sets
    // beforehand, as the per-load resets case shows.
    EXPECT_EQ(s->visibilityLimits[0], 15);
    // Colour version 1: the second ambient is the ambient; scale 10.
    EXPECT_FLOAT_EQ(s->ambientSecond.z, 0.3f);
    EXPECT_FLOAT_EQ(s->ambientSecond.w, 0.4f);
    EXPECT_FLOAT_EQ(shadowMapScaleSetting, 10.0f);
    // The same boundary check for the added tags, whose older table ends after 1024 entries.
    EXPECT_EQ(s->package.addedTags[1023], 1);
    EXPECT_EQ(s->package.addedTags[1024], 0);
    EXPECT_EQ(s->renderMode, 3);
}

// One row per edge case: a fixture, load flags, a preparation of the scene
// and the check of what the load left.
struct EdgeCase {
    const char* name;
    const char* fixture;
    uint32_t flags;
    // The return value expected from the load: 0 for a complete load, 1 when flag 0x8000 stops it
    // early. A refused or unopenable package gives 255 and has tests of its own.
    uint8_t result;
    // Runs on a fresh scene before the load. It plants unusual values, so the check can tell a
    // value that was kept from one that was reset or read.
    std::function<void(SceneContext*)> prepare;
    std::function<void(SceneContext*)> check;
};

// The loop calls prepare for each row, and calling an empty std::function throws, so rows with
// nothing to prepare use this.
void noPreparation(SceneContext*) {}

TEST_F(PackageReaderTest, EdgeCases)
{
    const EdgeCase cases[] = {
        {"garbage magic loads like any other", "garbage_magic", 0, 0, noPreparation,
         [](SceneContext* s) {
             // These are the values the intact script-only package gives, so the damaged magic
             // changed nothing in the sections that follow it.
             EXPECT_STREQ(s->scriptTexts[0], kMainScript);
             EXPECT_EQ(s->packageFiles.count, 3);
             EXPECT_EQ(s->pointCloudSize, 250);
         }},
        {"an all-zero header ends at byte 360", "zero_header", 0, 0,
         [](SceneContext* s) { std::strcpy(s->headerText, "before"); },
         [](SceneContext* s) {
             EXPECT_STREQ(s->headerText, "");
             EXPECT_EQ(s->scriptTexts[0], nullptr);  // no script section: texts as they were
             EXPECT_EQ(s->objectLinkCount, 0);
             EXPECT_EQ(s->packageFiles.count, 0);
             // 100 is the size left by a load that finds no point cloud size in the package.
             // Several rows below use it as the sign that the trailer was not read.
             EXPECT_EQ(s->pointCloudSize, 100);
         }},
        {"zoom tag 255 and GLOW tag 0 keep their values", "camera_tags", 0, 0,
         [](SceneContext* s) {
             // The planted numbers differ from what the other packages store, so finding them
             // after the load means the tags really left them alone.
             s->zoom = 1234.0f;
             s->xdep = 11;
             s->ydep = 22;
             mainScene.glowValue = 77;
         },
         [](SceneContext* s) {
             EXPECT_FLOAT_EQ(s->zoom, 1234.0f);
             EXPECT_EQ(s->xdep, 11);
             EXPECT_EQ(s->ydep, 22);
             EXPECT_EQ(mainScene.glowValue, 77);
             EXPECT_EQ(s->visibilityLimits[2], 7);  // the i32 after the GLOW tag was consumed
             EXPECT_EQ(s->sceneId, 3);
         }},
        {"a zoom of 0.5 becomes 5", "zoom_half", 0, 0, noPreparation,
         [](SceneContext* s) { EXPECT_FLOAT_EQ(s->zoom, 5.0f); }},
        {"script format 4 with n = 0", "script4_empty", 0, 0, noPreparation,
         [](SceneContext* s) {
             ASSERT_NE(s->scriptTexts[0], nullptr);
             EXPECT_STREQ(s->scriptTexts[0], "");
             EXPECT_STREQ(s->scriptTexts[3], "");
             // The last setting is 101 + 15 = 116. It is right only if the reader, after an empty
             // script, stands exactly at the settings.
             EXPECT_EQ(s->package.scriptSettings[15], 116);
         }},
        {"script format 5 with n = 0", "script5_empty", 0, 0, noPreparation,
         [](SceneContext* s) {
             for (int n = 0; n < 4; n++) EXPECT_STREQ(s->scriptTexts[n], "");
             EXPECT_EQ(s->package.scriptSettings[0], 101);
         }},
        {"script format 3 reads 131,072 bytes and the settings", "script3", 0, 0, noPreparation,
         [](SceneContext* s) {
             // The text ends at its terminator after 200 characters although the block is much
             // longer. The setting below proves that the whole block was consumed.
             EXPECT_EQ(std::strlen(s->scriptTexts[0]), 200u);
             EXPECT_EQ(s->package.scriptSettings[1], 102);
         }},
        {"a package ending after the stored files has no trailer", "ends_after_files", 0, 0, noPreparation,
         [](SceneContext* s) {
             EXPECT_EQ(s->packageFiles.count, 3);
             EXPECT_EQ(s->pointCloudSize, 100);
             // The average colours belong to the trailer, so without one slot 10 stays 0 instead
             // of taking the stored 0xFF102030.
             EXPECT_EQ(s->textureTables.textures[10].averageColor, 0u);
         }},
        {"a first tag of 1994 is ignored", "first_tag_1994", 0, 0, noPreparation,
         [](SceneContext* s) { EXPECT_EQ(s->pointCloudSize, 55); }},
        {"colours alone", "colours_only", 0, 0, noPreparation,
         [](SceneContext* s) {
             // Slot 15 lies inside the stored range 10-19. The colours were read although no point
             // cloud size comes with them, so the two parts of the trailer are independent.
             EXPECT_EQ(s->textureTables.textures[15].averageColor, 0xFF102030u);
             EXPECT_EQ(s->pointCloudSize, 100);
         }},
        {"render mode 3", "render_mode3", 0, 0, noPreparation, [](SceneContext* s) { EXPECT_EQ(s->renderMode, 3); }},
        {"flag 0x4000 turns mode 3 into 2", "render_mode3", 0x4000, 0, noPreparation,
         [](SceneContext* s) {
             EXPECT_EQ(s->renderMode, 2);
             EXPECT_EQ(s->renderModeInterior, 2);
             EXPECT_EQ(s->renderModeDynamic, 2);
         }},
        {"flag 0x8000 returns 1 with the stored files unread", "script_only", 0x8000, 1, noPreparation,
         [](SceneContext* s) {
             // Stopping early leaves out the stored files and the trailer after them, while
             // sections already read, such as the script, remain in the scene.
             EXPECT_EQ(s->packageFiles.count, 0);
             EXPECT_EQ(s->pointCloudSize, 100);
             EXPECT_STREQ(s->scriptTexts[0], kMainScript);
         }},
        {"flag 0x200000 does not clear the scene", "script_only", 0x200000, 0,
         [](SceneContext* s) { packageFilesAdd(&s->packageFiles, "kept/earlier.txt", "x", 1); },
         [](SceneContext* s) {
             // One file planted before the load plus three from the package make 4. In the next
             // row the clearing drops the planted file and leaves 3.
             EXPECT_EQ(s->packageFiles.count, 4);
             // The file was added as "kept/earlier.txt" and is found by its bare name, so the
             // lookup does not need the directory.
             EXPECT_NE(findPackageFile(s, "earlier.txt"), nullptr);
         }},
        {"without 0x200000 the scene is cleared", "script_only", 0, 0,
         [](SceneContext* s) { packageFilesAdd(&s->packageFiles, "kept/earlier.txt", "x", 1); },
         [](SceneContext* s) {
             EXPECT_EQ(s->packageFiles.count, 3);
             EXPECT_EQ(findPackageFile(s, "earlier.txt"), nullptr);
         }},
        {"flag 0x8 keeps the scene's colours", "script_only", 0x8, 0,
         [](SceneContext* s) {
             s->ambient = {0.9f, 0.8f, 0.7f, 0.6f};
         },
         [](SceneContext* s) {
             EXPECT_FLOAT_EQ(s->ambient.x, 0.9f);
             // The second ambient does not take the package's 0.5 either, while the daylight
             // vector still does come from the package. The flag covers the colours, not the whole
             // block.
             EXPECT_FLOAT_EQ(s->ambientSecond.x, 0.1f);
             EXPECT_FLOAT_EQ(s->dayLightVector.y, -1.0f);
         }},
        {"flag 0x40 keeps the daylight vector", "script_only", 0x40, 0,
         [](SceneContext* s) {
             s->dayLightVector = {3, 4, 5};
         },
         [](SceneContext* s) {
             // The reverse of the previous row: here the vector stays as planted and the ambient
             // is the package's 0.2.
             EXPECT_FLOAT_EQ(s->dayLightVector.z, 5.0f);
             EXPECT_FLOAT_EQ(s->ambient.x, 0.2f);
         }},
        {"without a colour block the ambient becomes 0.3", "zero_header", 0, 0,
         [](SceneContext* s) {
             s->ambient = {0.9f, 0.8f, 0.7f, 0.6f};
         },
         [](SceneContext* s) {
             EXPECT_FLOAT_EQ(s->ambient.x, 0.3f);
             EXPECT_FLOAT_EQ(s->ambient.w, 1.0f);
         }},
        {"flag 0x1 asks for precalculation copies", "zero_header", 0x1, 0, noPreparation,
         [](SceneContext* s) { EXPECT_EQ(s->package.reliefMapsEnabled, 1); }},
        {"flag 0x20000 keeps the penumbras and records the skip", "zero_header", 0x20000, 0,
         [](SceneContext* s) { s->interiorPenumbra[5] = 0.5f; },
         [](SceneContext* s) {
             // The next row plants the same 0.5 without the flag and finds 0.042 after the load,
             // so it is the flag that protects the value.
             EXPECT_FLOAT_EQ(s->interiorPenumbra[5], 0.5f);
             EXPECT_EQ(s->package.lightsSkipped, 1);
         }},
        {"every load resets the penumbras", "zero_header", 0, 0, [](SceneContext* s) { s->interiorPenumbra[5] = 0.5f; },
         [](SceneContext* s) { EXPECT_FLOAT_EQ(s->interiorPenumbra[5], 0.042f); }},
        {"flag 0x2000 marks a secondary scene", "zero_header", 0x2000, 0, noPreparation,
         [](SceneContext* s) { EXPECT_EQ(s->secondaryContext, 1); }},
        {"a package without textures keeps the scene's", "script_only", 0, 0,
         [](SceneContext* s) { s->textureTables.textures[3].inUse = 1; },
         [](SceneContext* s) { EXPECT_EQ(s->textureTables.textures[3].inUse, 1); }},
        {"per-load resets", "zero_header", 0, 0,
         [](SceneContext* s) {
             // Each planted value differs from the one expected after the load, so a reset that is
             // left out fails its own line below.
             s->sceneId = 9;
             s->worldVisible[100] = 0;
             s->addedOnlyShadows[7] = 1;
             s->shadowMapPrecision = 4;
             s->visibilityLimits[1] = 3;
         },
         [](SceneContext* s) {
             EXPECT_EQ(s->sceneId, 0);
             EXPECT_EQ(s->worldVisible[100], 1);
             EXPECT_EQ(s->addedOnlyShadows[7], 0);
             EXPECT_EQ(s->shadowMapPrecision, 0);
             EXPECT_EQ(s->visibilityLimits[1], 15);
             EXPECT_EQ(s->package.deferredMarker, 1);
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from reset process values and a new scene, so the rows can be reordered
        // or removed without affecting one another.
        resetProcessValues();
        SceneContextPtr s = makeSceneContext();
        c.prepare(s.get());
        EXPECT_EQ(loadFixture(s.get(), c.fixture, c.flags), c.result);
        c.check(s.get());
    }
}

TEST_F(PackageReaderTest, ToneCurveTables)
{
    ASSERT_EQ(loadFixture(scene.get(), "zero_header"), 0);
    EXPECT_EQ(toneCurveTables[0][255], 255);
    // A fourth-power curve, cut to an integer: 128 / 255 is about 0.502, its fourth power about
    // 0.0635, and times 255 that gives 16.
    EXPECT_EQ(toneCurveTables[0][128], int32_t(std::pow(128.0f / 255.0f, 4.0f) * 255.0f));
    // The cubic table divides by 65536 and not by 255 squared, so it tops out at 253 where the
    // first table reaches 255. The square table likewise gives 156 for 200.
    EXPECT_EQ(toneCurveTables[1][255], 255 * 255 * 255 / 65536);
    EXPECT_EQ(toneCurveTables[2][200], 200 * 200 / 256);
    EXPECT_EQ(toneCurveTables[2][0], 0);
}

TEST_F(PackageReaderTest, UnknownSectionVersionsFailBeforeTheSceneIsCleared)
{
    std::vector<uint8_t> base = fixture("script_only");
    struct Case {
        int offset;
        uint8_t value;
        const char* name;
    };
    // Each row changes a single header byte of a package that otherwise loads, so the refusal can
    // only come from that version. The name is what the log line must mention.
    const Case cases[] = {{337, 9, "keyframesVersion"}, {337, 255, "keyframesVersion"}, {329, 4, "vegetalsVersion"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<uint8_t> bytes = base;
        bytes[size_t(c.offset)] = c.value;
        SceneContextPtr s = makeSceneContext();
        // The file and the text planted here must survive the refusal, which shows that the
        // versions are checked before the scene is cleared.
        packageFilesAdd(&s->packageFiles, "earlier.txt", "x", 1);
        std::strcpy(s->headerText, "earlier text");
        ::testing::internal::CaptureStderr();
        setPackageLoadLog(stderr);
        EXPECT_EQ(loadBytes(s.get(), bytes, From::Memory), 255);
        std::string log = ::testing::internal::GetCapturedStderr();
        // Exactly one line break means one message for each refusal, with no follow-up errors from
        // later sections.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
        EXPECT_EQ(s->packageFiles.count, 1);
        EXPECT_STREQ(s->headerText, "earlier text");
    }
    // The last known versions load.
    std::vector<uint8_t> known = fixture("keyframes_8");
    // Only a refusal is ruled out here, so a load that returns 1 passes as well.
    EXPECT_NE(loadBytes(scene.get(), known, From::Memory), 255);
}

TEST_F(PackageReaderTest, ValuesThatAnnounceNoSectionReadNothing)
{
    // Textures below 1, added objects and lights of 0 or below.
    std::vector<uint8_t> bytes = fixture("zero_header");
    // Each group of four 0xFF bytes is a 32-bit -1, written over the counts at 276, 264 and 268.
    // Read as unsigned they would be huge, so the reader has to treat them as signed and skip the
    // sections.
    bytes[276] = 0xFF, bytes[277] = 0xFF, bytes[278] = 0xFF, bytes[279] = 0xFF;
    bytes[264] = 0xFF, bytes[265] = 0xFF, bytes[266] = 0xFF, bytes[267] = 0xFF;
    bytes[268] = 0xFF, bytes[269] = 0xFF, bytes[270] = 0xFF, bytes[271] = 0xFF;
    EXPECT_EQ(loadBytes(scene.get(), bytes, From::Memory), 0);
    EXPECT_EQ(scene->addedCount, 0);
    EXPECT_EQ(scene->lightCount, 0);
}

// A load clears an occlusion sphere's computed mark only where it is set:
// over a fresh scene both sphere tables, made read-only around the load,
// are never written (a store would fault); set marks are cleared as before.
TEST_F(PackageReaderTest, ALoadStoresNoUnsetOcclusionMark)
{
    SceneContext* s = scene.get();
    const auto protect = [s](int protection) {
        return protectPagesInside(s->addedOcclusion, s->addedOcclusion + kSceneAddedObjects, protection) &&
               protectPagesInside(s->worldOcclusion, s->worldOcclusion + kSceneWorldObjects, protection);
    };
    ASSERT_TRUE(protect(PROT_READ));
    // The result is kept in a variable and checked only after the tables are writable again. An
    // ASSERT in between could return early and leave the scene to be destroyed with read-only
    // pages.
    const int loaded = loadFixture(s, "script_only");
    ASSERT_TRUE(protect(PROT_READ | PROT_WRITE));
    ASSERT_EQ(loaded, 0);

    // One mark in each table, the last world entry among them, plus a radius that must survive,
    // since the second load may touch nothing but the marks.
    s->addedOcclusion[5].computed = 1;
    s->worldOcclusion[kSceneWorldObjects - 1].computed = 1;
    s->worldOcclusion[2].radius = 3.0f;
    ASSERT_EQ(loadFixture(s, "script_only"), 0);
    EXPECT_EQ(s->addedOcclusion[5].computed, 0);
    EXPECT_EQ(s->worldOcclusion[kSceneWorldObjects - 1].computed, 0);
    EXPECT_EQ(s->worldOcclusion[2].radius, 3.0f);  // only the mark is reset by a load
}

TEST_F(PackageReaderTest, UnopenablePackageFails)
{
    ::testing::internal::CaptureStderr();
    std::string path = fixtureDir() + "/missing.pak";
    EXPECT_EQ(loadScenePackage(scene.get(), path.c_str(), 0), 255);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The whole text is compared, so any further message on stderr fails the test too.
    EXPECT_EQ(log, "Cannot open package " + path + "\n");
}

TEST_F(PackageReaderTest, DiskMemoryAndMemoryPackageGiveTheSameScene)
{
    for (const char* kind : {"script_only", "script_only_files1", "script_only_raw_blocks", "older_layouts",
                             "camera_tags", "first_tag_1994"}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> bytes = fixture(kind);
        std::string dumps[3];
        // The order gives the dump indices: the load from disk is the reference that the other two
        // are compared with.
        From froms[3] = {From::Disk, From::Memory, From::MemoryPackage};
        for (int i = 0; i < 3; i++) {
            resetProcessValues();
            SceneContextPtr s = makeSceneContext();
            EXPECT_EQ(loadBytes(s.get(), bytes, froms[i], 0, kind), 0);
            dumps[i] = dumpOf(s.get());
        }
        // The last of the three loads went through the memory package, so a null pointer here
        // shows that the load consumed it.
        EXPECT_EQ(memoryPackage.bytes, nullptr);  // the memory package was used up
        EXPECT_EQ(dumps[0], dumps[1]);
        EXPECT_EQ(dumps[0], dumps[2]);
    }
}

TEST_F(PackageReaderTest, StoredFileFormatsAgree)
{
    // The same files stored as blocks, raw blocks and raw entries.
    std::string dumps[3];
    const char* kinds[3] = {"script_only", "script_only_files1", "script_only_raw_blocks"};
    for (int i = 0; i < 3; i++) {
        resetProcessValues();
        SceneContextPtr s = makeSceneContext();
        ASSERT_EQ(loadFixture(s.get(), kinds[i]), 0);
        dumps[i] = dumpOf(s.get());
        // The dump is cut to the part starting at the stored files, because the earlier lines may
        // differ between storage formats. If the marker were absent, substr would throw and the
        // test would fail.
        dumps[i] = dumps[i].substr(dumps[i].find("files "));
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0], dumps[2]);
    // Guards against three dumps that agree only because no files were read: a known file must be
    // listed with its size of 32 bytes.
    EXPECT_NE(dumps[0].find("\"models/cube.obj\" size=32"), std::string::npos) << dumps[0];
}

TEST_F(PackageReaderTest, MemoryPackageIsUsedUpAndTheNextLoadReadsTheFile)
{
    std::vector<uint8_t> bytes = fixture("older_layouts");
    setMemoryPackage(bytes.data(), int32_t(bytes.size()));
    // The path names one package and the memory block holds another. The script text below tells
    // which was read: the waiting memory package wins over the path.
    ASSERT_EQ(loadFixture(scene.get(), "script_only"), 0);
    EXPECT_STREQ(scene->scriptTexts[0], "old main script");  // read from the memory package
    EXPECT_EQ(memoryPackage.bytes, nullptr);
    ASSERT_EQ(loadFixture(scene.get(), "script_only"), 0);
    EXPECT_STREQ(scene->scriptTexts[0], kMainScript);
}

// The check scene is kept from one clearing load to the next until it is
// handed back; the next check makes it again, and the loads give the same
// scene either way: a package with threaded added objects (its check scene is
// emptied while the load waits for the decode jobs), one without, and a
// package the check refuses.
TEST_F(PackageReaderTest, TheCheckSceneIsHandedBackAndMadeAgainByTheNextCheck)
{
    for (const char* kind : {"script_only", "added_full_threaded", "objects"}) {
        SCOPED_TRACE(kind);
        // Earlier loads may have left a check scene behind, so it is handed back first and the
        // test starts from a known state.
        releasePackageCheckScene();
        EXPECT_FALSE(packageCheckSceneHeld());
        resetProcessValues();
        LoadedScenePtr first = makeLoadedScene();
        const uint8_t result = loadFixture(first.get(), kind);
        // Only a refusal is excluded, as a kind may return 1. The later loads must repeat this
        // same result, whatever it was.
        ASSERT_NE(result, 255);
        EXPECT_TRUE(packageCheckSceneHeld());
        const std::string kept = dumpOf(first.get());
        releasePackageCheckScene();
        EXPECT_FALSE(packageCheckSceneHeld());
        releasePackageCheckScene();  // nothing held: nothing done
        // The second load must not benefit from process-wide values left by the first, or equal
        // dumps would prove nothing.
        resetProcessValues();
        LoadedScenePtr again = makeLoadedScene();
        EXPECT_EQ(loadFixture(again.get(), kind), result);
        EXPECT_TRUE(packageCheckSceneHeld());
        EXPECT_EQ(dumpOf(again.get()), kept);
        // A check alone, then the hand-back before the load it was for.
        resetProcessValues();
        LoadedScenePtr third = makeLoadedScene();
        const std::string path = fixturePath(kind);
        EXPECT_FALSE(scenePackageRefused(path.c_str(), 0));
        // The check and the load are separate calls here. Dropping the check scene between them
        // must change neither the result nor the dump, so the load cannot depend on it still being
        // held.
        releasePackageCheckScene();
        EXPECT_FALSE(packageCheckSceneHeld());
        EXPECT_EQ(loadCheckedScenePackage(third.get(), path.c_str(), 0), result);
        EXPECT_EQ(dumpOf(third.get()), kept);
    }
    std::vector<uint8_t> bytes = fixture("script_only");
    bytes[337] = 9;  // a keyframes version this reader does not take
    SceneContextPtr s = makeSceneContext();
    std::strcpy(s->headerText, "earlier text");
    releasePackageCheckScene();
    ::testing::internal::CaptureStderr();
    setPackageLoadLog(stderr);
    EXPECT_EQ(loadBytes(s.get(), bytes, From::Memory), 255);
    ::testing::internal::GetCapturedStderr();
    // A refusal also leaves the check scene held, so whoever wants the memory back has to release
    // it after a failed load as well.
    EXPECT_TRUE(packageCheckSceneHeld());
    releasePackageCheckScene();
    EXPECT_FALSE(packageCheckSceneHeld());
    EXPECT_STREQ(s->headerText, "earlier text");
}

TEST_F(PackageReaderTest, DumpListsTheLoadedScene)
{
    ASSERT_EQ(loadFixture(scene.get(), "script_only"), 0);
    std::string dump = dumpOf(scene.get());
    // The checksum is worked out here with zlib over the script without its terminator, so the
    // dump is compared with an independent value and not with its own output.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(kMainScript), uInt(std::strlen(kMainScript)));
    char line[64];
    std::snprintf(line, sizeof line, "script 0 size=%zu crc=%08lx", std::strlen(kMainScript), crc);
    EXPECT_NE(dump.find(line), std::string::npos) << dump;
    // The line breaks inside the strings pin down whole numbers: "links 2" followed by a line end
    // cannot match a count of 20.
    for (const char* expected : {"  scriptFormat 5\n", "  deferredTextures 33\n", "preview size=70", "links 2\n",
                                 "  10-19 ff102030\n", "point cloud size 250\n", "files 3\n"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
}

}  // namespace

namespace {

TEST_F(PackageReaderTest, LoadLogCanBeSilenced)
{
    std::string path = fixtureDir() + "/missing.pak";
    // The log target is process-wide, so it is set back to stderr at the end. The test for an
    // unopenable package expects its message there.
    setPackageLoadLog(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadScenePackage(scene.get(), path.c_str(), 0), 255);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    setPackageLoadLog(stderr);
}

}  // namespace
