// Scene switches and per-object state: the 36-code switch over every code
// from 0 to 37, the one-field setters, sleep, pack and wake on good and bad
// numbers, face sizes, face groups and the navigation lookups.
#include "scene/scene_switches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/texture_slot_release.h"

namespace {

// The switch targets, read and written by name.
struct SwitchField {
    // Doubles as the key into the expected values of EveryCodeFrom0To37, so it must be spelled
    // exactly as the map spells the field.
    const char* name;
    int32_t (*get)(const SceneContext&);
    void (*set)(SceneContext&, int32_t);
};

// One table row: the field's own name as text, then a reader and a writer. The lambdas capture
// nothing, so they convert to the plain function pointers of SwitchField. The writer casts to the
// field's own type, which lets fields of different widths share one int32_t interface.
#define FIELD(f)                                                                                          \
    {                                                                                                     \
#f, [](const SceneContext& s) { return int32_t(s.f); }, [](SceneContext & s,                      \
                                                                   int32_t v) { s.f = decltype(s.f)(v); } \
    }
// Only fields listed here are filled and compared, so a store into a field missing from this table
// would go unnoticed. A new switch target needs a row here as well as its codes in the map below.
const SwitchField kFields[] = {
    FIELD(precalcOptionA),     FIELD(precalcOptionB),         FIELD(extraTextureCopies),   FIELD(rendererSwitchA),
    FIELD(plantShadowQuality), FIELD(rawTextureCacheMode),    FIELD(deferredUploadSwitch), FIELD(objectPrecalcSwitch),
    FIELD(textureToneMode),    FIELD(rendererSwitchB),        FIELD(daylightTestSwitch),   FIELD(lightPassSwitch),
    FIELD(waterEffectOn),      FIELD(waterEffectSecondLayer), FIELD(dayLightSpotOn),       FIELD(duplicateSwitch),
    FIELD(keepTexturePixels),
};
#undef FIELD

// For each code, every listed field is filled with a marker value, the switch runs once, and every
// field is read back. That checks the stores a code makes and also that it leaves the other fields
// alone. Codes 0, 5, 24, 25 and 37 have no map entry, so all fields must keep the marker after
// them.
TEST(SceneSwitches, EveryCodeFrom0To37)
{
    // Code -> the fields it stores, with their values; codes not listed change nothing.
    const std::map<int, std::map<std::string, int32_t>> stores = {
        {1, {{"precalcOptionA", 1}}},
        {2, {{"precalcOptionA", 0}}},
        {3, {{"precalcOptionB", 0}}},
        {4, {{"precalcOptionB", 1}}},
        {6, {{"extraTextureCopies", 1}}},
        {7, {{"rendererSwitchA", 0}}},
        {8, {{"rendererSwitchA", 1}}},
        {9, {{"plantShadowQuality", 1}}},
        {10, {{"plantShadowQuality", 0}}},
        {11, {{"rawTextureCacheMode", 1}, {"keepTexturePixels", 1}}},
        {12, {{"rawTextureCacheMode", 0}, {"keepTexturePixels", 0}}},
        {13, {{"plantShadowQuality", -1}}},
        {14, {{"deferredUploadSwitch", 1}}},
        {15, {{"deferredUploadSwitch", 0}}},
        {16, {{"objectPrecalcSwitch", 1}}},
        {17, {{"textureToneMode", 0}}},
        {18, {{"textureToneMode", 666}}},
        {19, {{"rendererSwitchB", 1}}},
        {20, {{"rendererSwitchB", 0}}},
        {21, {{"textureToneMode", 1332}}},
        {22, {{"daylightTestSwitch", 0}}},
        {23, {{"daylightTestSwitch", 1}}},
        {26, {{"objectPrecalcSwitch", 0}}},
        {27, {{"lightPassSwitch", 1}}},
        {28, {{"lightPassSwitch", 0}}},
        {29, {{"rawTextureCacheMode", 555}, {"keepTexturePixels", 555}}},
        {30, {{"waterEffectOn", 1}, {"waterEffectSecondLayer", 0}}},
        {31, {{"waterEffectOn", 0}, {"waterEffectSecondLayer", 0}}},
        {32, {{"dayLightSpotOn", 1}}},
        {33, {{"dayLightSpotOn", 0}}},
        {34, {{"duplicateSwitch", 0}}},
        {35, {{"duplicateSwitch", 1}}},
        {36, {{"waterEffectOn", 1}, {"waterEffectSecondLayer", 1}}},
    };
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // Differs from every value in the map, so a store can't be mistaken for an untouched field. It
    // is also small enough to survive the cast into a one-byte field.
    constexpr int32_t kUntouched = 77;
    for (int code = 0; code <= 37; code++) {
        // Refilled for each code, otherwise the stores of code 1 would still be visible when code
        // 2 is checked.
        for (const SwitchField& f : kFields) f.set(*scene, kUntouched);
        setSceneSwitch(scene.get(), code);
        auto expected = stores.find(code);
        for (const SwitchField& f : kFields) {
            int32_t want = kUntouched;
            if (expected != stores.end()) {
                auto v = expected->second.find(f.name);
                if (v != expected->second.end()) want = v->second;
            }
            EXPECT_EQ(f.get(*scene), want) << "code " << code << ", " << f.name;
        }
    }
    // A null scene must be accepted; the test passes here by returning without a crash.
    setSceneSwitch(nullptr, 1);
}

// The texture-memory switches reach the code that keeps or frees pixel
// copies: after 11 a released texture keeps its pixels, after 12 they go,
// after 29 the release of a load's copies also drops the bump slot.
TEST(SceneSwitches, TextureMemorySwitchesReachTheSlotReleases)
{
    // pixelsKept is about the texture slot after both releases, bumpInUse about the bump slot
    // after the first one alone.
    struct Case {
        int32_t code;
        bool pixelsKept, bumpInUse;
    };
    // A fresh scene per code keeps the cases independent. Code 11 keeps both the pixels and the
    // bump slot, 12 loses only the texture's pixels, and 29 keeps the pixels but loses the bump
    // slot.
    for (const Case c : {Case{11, true, true}, Case{12, false, true}, Case{29, true, false}}) {
        SceneContextPtr scene = makeSceneContext();
        ASSERT_TRUE(scene);
        TextureSlot& texture = scene->textureTables.textures[3];
        TextureSlot& bump = scene->textureTables.bumps[3];
        for (TextureSlot* slot : {&texture, &bump}) {
            slot->inUse = 1;
            // Allocated with calloc because the pixels that outlive the releases are given back
            // with std::free at the end of the loop.
            slot->pixels = static_cast<uint8_t*>(std::calloc(64, 1));
            slot->width = slot->height = 4;
        }
        // Must come before the two releases, since the switch state at the time of the release
        // decides what is kept.
        setSceneSwitch(scene.get(), c.code);
        releaseSlotLoadCopies(scene.get(), 3);
        EXPECT_EQ(bump.inUse != 0, c.bumpInUse) << "code " << c.code;
        releaseTextureSlot(scene.get(), 3);
        EXPECT_EQ(texture.pixels != nullptr, c.pixelsKept) << "code " << c.code;
        // Frees whatever the case left behind. Where a release already nulled the pointer,
        // std::free does nothing. The pointers are nulled before the scene ends, so it holds no
        // freed block.
        for (TextureSlot* slot : {&texture, &bump}) {
            std::free(slot->pixels);
            slot->pixels = nullptr;
        }
    }
}

// The two mappings differ at 2: water gives 36, the code that also turns the second layer on,
// while the day light spot knows only 1 as on and gives 33. Other values, negative ones included,
// mean off for both.
TEST(SceneSwitches, NativeSwitchCodes)
{
    struct Case {
        int32_t onoff, water, spot;
    } cases[] = {{0, 31, 33}, {1, 30, 32}, {2, 36, 33}, {5, 31, 33}, {-1, 31, 33}};
    for (const Case& c : cases) {
        EXPECT_EQ(waterEffectSwitchCode(c.onoff), c.water) << c.onoff;
        EXPECT_EQ(dayLightSpotSwitchCode(c.onoff), c.spot) << c.onoff;
    }
}

TEST(SceneSwitches, OneFieldSetters)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    setSceneEnviroPrecalcNT(scene.get(), 12);
    EXPECT_EQ(scene->enviroPrecalcNT, 12);
    // Only the low byte is kept: 0x1F3 becomes 0xF3.
    setSceneReflectionCull(scene.get(), 0x1F3);
    EXPECT_EQ(scene->reflectionDrawing, 0xF3);
    setShadowVolumeExtra(scene.get(), 2.5f);
    EXPECT_EQ(scene->shadowVolumeExtra, 2.5f);
    // The flag and the three tolerances start at values other than the expected ones, so each
    // check below proves a store. The tolerances are globals, not scene fields, and keep their new
    // values after this test.
    scene->finePrecision = 1;
    toleranceSmall = 0.000001f;
    toleranceMedium = 0.00001f;
    toleranceLarge = 0.001f;
    setMeshThresholds(scene.get());
    EXPECT_EQ(scene->finePrecision, 0);
    EXPECT_EQ(toleranceSmall, 0.00001f);
    EXPECT_EQ(toleranceMedium, 0.001f);
    EXPECT_EQ(toleranceLarge, 0.01f);
    EXPECT_EQ(blackTextureSlot(), 1024);
}

// Object without contents at the centre of a scene of two world and two added objects.
struct SleepScene : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    // The objects live in the fixture and the scene tables only point at them. World numbers 0 and
    // 1 are objects[0] and objects[1]; added numbers 0 and 2 are objects[2] and objects[3].
    MeshObject objects[4];
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        for (MeshObject& o : objects) MeshObject_construct(&o);
        scene->worldObjects[0] = &objects[0];
        scene->worldObjects[1] = &objects[1];
        scene->addedObjects[0] = &objects[2];
        scene->addedObjects[2] = &objects[3];  // entry 1 stays empty
        scene->worldCount = 2;
        // The count is one past the highest used entry, not the number of objects: three entries,
        // with a null in the middle.
        scene->addedCount = 3;
    }
    void TearDown() override
    {
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }
    // Sums the touched marks of both tables, so a mark set on a wrong object or in the wrong table
    // shows up in the total too.
    int touched() const
    {
        int n = 0;
        for (uint8_t b : scene->addedSwapTouched) n += b;
        for (uint8_t b : scene->worldSwapTouched) n += b;
        return n;
    }
};

TEST_F(SleepScene, BadNumbersDoNothing)
{
    // Added number 3 and world number 2 equal their counts, the first numbers out of range. Added
    // number 1 is below the count of 3, but its entry is null. The last three use a valid number
    // with an unknown operation.
    struct Case {
        int32_t n, op;
    } cases[] = {
        {-1, kAddedAwake},
        {3, kAddedSleep},
        {8192, kAddedPack},
        {1, kAddedSleep},  // past the count, empty entry
        {2, kWorldAwake},
        {-5, kWorldPack},
        {1 << 30, kWorldSleep},  // past the count
        {0, 0},
        {0, 7},
        {0, -1},  // no such operation
    };
    for (const Case& c : cases) setObjectSleepState(scene.get(), c.n, c.op);
    EXPECT_EQ(touched(), 0);
    setObjectSleepState(nullptr, 0, kAddedAwake);
}

// Each call uses a different object, so the four marks can be told apart. The mark is set even
// when the object's sleep state doesn't change, as for added number 2, which has no faces to put
// to sleep.
TEST_F(SleepScene, EachOperationTouchesItsObject)
{
    setObjectSleepState(scene.get(), 2, kAddedSleep);
    EXPECT_EQ(scene->addedSwapTouched[2], 1);
    setObjectSleepState(scene.get(), 0, kAddedPack);
    EXPECT_EQ(scene->addedSwapTouched[0], 1);
    setObjectSleepState(scene.get(), 1, kWorldAwake);
    EXPECT_EQ(scene->worldSwapTouched[1], 1);
    EXPECT_EQ(scene->worldSwapTouched[0], 0);
    setObjectSleepState(scene.get(), 0, kWorldPack);
    EXPECT_EQ(scene->worldSwapTouched[0], 1);
    EXPECT_EQ(touched(), 4);
    // Sleep leaves an object without faces alone; pack keeps its (empty)
    // record in a memory block, outside a running scene.
    EXPECT_EQ(objects[3].asleep, 0);
    EXPECT_EQ(objects[1].asleep, 0);
    EXPECT_EQ(objects[2].asleep, 1);
    EXPECT_EQ(objects[0].asleep, 1);
    EXPECT_NE(objects[0].swapCopy, nullptr);
    // Waking a packed object undoes the pack: the flag is cleared and the memory block is gone, so
    // swapCopy must be null again.
    setObjectSleepState(scene.get(), 0, kWorldAwake);
    EXPECT_EQ(objects[0].asleep, 0);
    EXPECT_EQ(objects[0].swapCopy, nullptr);
}

// An object with the given vertex positions and faces.
void buildMesh(MeshObject* o, const std::vector<Vector3>& positions, const std::vector<std::array<int, 3>>& faces)
{
    // Constructs the object itself, so callers pass a bare MeshObject and must later call
    // MeshObject_release and then MeshObject_destruct on it.
    MeshObject_construct(o);
    MeshObject_allocate(o, int(positions.size()), int(faces.size()));
    for (size_t i = 0; i < positions.size(); i++) o->vertices[i].pos = positions[i];
    for (size_t f = 0; f < faces.size(); f++)
        for (int k = 0; k < 3; k++) o->faces[f].v[k] = faces[f][size_t(k)];
    // Comes after the loops because the faces' vertex pointers follow from the corner indices
    // written there.
    refreshFaceVertexPointers(o);
}

TEST(FaceSizes, EquilateralTriangle)
{
    // In an equilateral triangle the centroid lies side / sqrt(3) from each corner: side 3 gives a
    // size of about 1.732. The tolerance grows with the side to stay relative.
    for (float side : {1.0f, 3.0f, 10.0f}) {
        MeshObject o;
        const float h = side * std::sqrt(3.0f) / 2.0f;
        buildMesh(&o, {{0, 0, 0}, {side, 0, 0}, {side / 2, h, 0}}, {{0, 1, 2}});
        // The vertices are local, so this offset must appear in the world centroid but not in the
        // size. With side 3 the centroid is about (6.5, 0.866, 0).
        o.position = {5, 0, 0};
        computeFaceSizes(&o);
        EXPECT_NEAR(o.faces[0].size, side / std::sqrt(3.0f), 1e-5f * side) << side;
        // The world centroid, in the last three floats of the corner data.
        EXPECT_NEAR(o.faces[0].cornerUV[1].y, 5.0f + side / 2, 1e-4f);
        EXPECT_NEAR(o.faces[0].cornerUV[2].x, h / 3, 1e-4f);
        EXPECT_NEAR(o.faces[0].cornerUV[2].y, 0.0f, 1e-6f);
        MeshObject_release(&o);
        MeshObject_destruct(&o);
    }
}

TEST(FaceGroups, SeparateTrianglesAndAClosedCube)
{
    MeshObject two;
    buildMesh(&two, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    labelFaceGroups(&two);
    EXPECT_EQ(two.faces[0].group, 1);
    EXPECT_EQ(two.faces[1].group, 2);
    MeshObject_release(&two);
    MeshObject_destruct(&two);

    // Groups are numbered in the order of their lowest face.
    MeshObject three;
    // Face 0 uses the higher vertex numbers yet gets group 1, so the numbering follows faces, not
    // vertices. Faces 1 and 2 share vertices 1 and 2 and so fall into one group.
    buildMesh(&three, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {1, 1, 0}},
              {{3, 4, 5}, {0, 1, 2}, {1, 6, 2}});
    labelFaceGroups(&three);
    EXPECT_EQ(three.faces[0].group, 1);
    EXPECT_EQ(three.faces[1].group, 2);
    EXPECT_EQ(three.faces[2].group, 2);
    MeshObject_release(&three);
    MeshObject_destruct(&three);

    MeshObject cube;
    // Eight shared corners and two triangles per side. Every side is joined to its neighbours
    // through common vertices, so a single group must cover all twelve faces.
    buildMesh(&cube, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
              {{0, 2, 1},
               {0, 3, 2},
               {4, 5, 6},
               {4, 6, 7},
               {0, 1, 5},
               {0, 5, 4},
               {3, 7, 6},
               {3, 6, 2},
               {0, 4, 7},
               {0, 7, 3},
               {1, 2, 6},
               {1, 6, 5}});
    labelFaceGroups(&cube);
    for (int f = 0; f < 12; f++) EXPECT_EQ(cube.faces[f].group, 1) << f;
    MeshObject_release(&cube);
    MeshObject_destruct(&cube);
}

TEST(NavigationLookup, WholeNameExactlyAndCaseSensitively)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // Near misses come before the real match: a longer number at 0, a trailing blank at 2 and
    // another prefix at 3. The name appears twice, at 4 and 5, to show that the lower index wins.
    const char* names[] = {"NAV30", "nav3", "NAV3 ", "NAVADD3", "NAV3", "NAV3"};
    MeshObject objects[6];
    for (int i = 0; i < 6; i++) {
        MeshObject_construct(&objects[i]);
        std::strcpy(objects[i].name, names[i]);
        scene->addedObjects[i] = &objects[i];
    }
    scene->addedObjects[1] = nullptr;  // an empty entry is skipped
    scene->addedCount = 6;
    EXPECT_EQ(findAddedByNavName(scene.get(), "NAV%d", 3), 4);  // the first match
    EXPECT_EQ(findAddedByNavName(scene.get(), "NAVADD%d", 3), 3);
    EXPECT_EQ(findAddedByNavName(scene.get(), "NAV%d", 30), 0);
    EXPECT_EQ(findAddedByNavName(scene.get(), "NAV%d", 4), -1);
    // With a count of 4 both objects named NAV3, at 4 and 5, are out of reach, so the same lookup
    // now fails with -1.
    scene->addedCount = 4;  // only objects below the count are compared
    EXPECT_EQ(findAddedByNavName(scene.get(), "NAV%d", 3), -1);

    // The current scene's forms and the main scene's.
    scene->addedCount = 6;
    // currentScene is a global, so it is put back below for the tests that follow in the same
    // process. The checks between are EXPECTs, which don't return early and skip that step.
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    EXPECT_EQ(findAddedByNavNumber(3), 4);
    EXPECT_EQ(findAddedByNavAddNumber(3), 3);
    EXPECT_EQ(findMainAddedByNavNumber(3), -1);  // the main scene has no objects
    EXPECT_EQ(findMainAddedByNavAddNumber(3), -1);
    currentScene = saved;
    for (MeshObject& o : objects) MeshObject_destruct(&o);
}

}  // namespace
