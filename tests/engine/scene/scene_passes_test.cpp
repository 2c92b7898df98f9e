// The object release of a scene (shared buffers deleted once, duplicates
// unlinked, the clean switches), the daylight test and the default lightmap
// pages on a real device.
#include "engine/scene/scene_passes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/scene/scene_clear.h"
#include "engine/scene/scene_context.h"
#include "engine/scene/scene_recalculation.h"
#include "mesh/bone_tree.h"
#include "mesh/light_bsp.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "tests/render/device/gl_context.h"

namespace {

// The buffer is handed to a scene table and from then on belongs to the scene, whose release
// functions delete it.
VertexBuffer* newBuffer()
{
    auto* b = new VertexBuffer;
    VertexBuffer_construct(b);
    return b;
}

MeshObject* box(float side, Vector3 at = {0, 0, 0})
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, side, side, side);
    o->position = at;
    return o;
}

// Shared buffers go once: two added objects holding one draw buffer without
// being duplicates, a duplicate holding its source's, and a world object
// whose face-normal buffer is its draw buffer. The leak and double-free
// checkers of the sanitizer build see the rest.
TEST(ReleaseSceneObjects, SharedBuffersAreReleasedOnce)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer* shared = newBuffer();
    VertexBuffer* shadow = newBuffer();
    for (int n = 0; n < 3; n++) scene->addedObjects[n] = box(1);
    scene->addedCount = 3;
    scene->addedVertexBuffers[0] = shared;
    scene->addedVertexBuffers[1] = shared;
    scene->addedMorphBuffers[0] = shadow;
    // This makes object 2 a duplicate of object 0. Objects 0 and 1 have no such link, so their
    // common buffer can be recognised only by comparing the pointers.
    scene->addedObjects[2]->sourceIndex = 0;
    scene->addedVertexBuffers[2] = shared;
    scene->addedMorphBuffers[2] = shadow;
    scene->addedPartKeys[1][2] = std::malloc(12);
    scene->package.addedTags[1] = 7;

    VertexBuffer* draw = newBuffer();
    scene->worldObjects[0] = box(10);
    scene->worldWorkMeshes[0] = box(10);
    scene->precalcCopies[0] = box(10);
    scene->worldCount = 1;
    scene->worldVertexBuffers[0] = draw;
    // The same buffer stands in two different world tables, so a release that went table by table
    // without comparing them would delete it twice.
    scene->worldFaceNormalBuffers[0] = draw;
    scene->worldShadowBuffers[0] = newBuffer();
    scene->worldBoneTrees[0] = newBoneTree();
    scene->lightBsps[4] = LightBsp_construct(new LightBsp);
    scene->dayLightBsp = LightBsp_construct(new LightBsp);

    releaseSceneObjects(scene.get());
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(scene->addedObjects[n], nullptr);
        EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(scene->addedMorphBuffers[n], nullptr);
    }
    EXPECT_EQ(scene->addedPartKeys[1][2], nullptr);
    EXPECT_EQ(scene->package.addedTags[1], 0);
    EXPECT_EQ(scene->worldObjects[0], nullptr);
    EXPECT_EQ(scene->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(scene->precalcCopies[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldFaceNormalBuffers[0], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[0], nullptr);
    EXPECT_EQ(scene->worldBoneTrees[0], nullptr);
    EXPECT_EQ(scene->lightBsps[4], nullptr);
    EXPECT_EQ(scene->dayLightBsp, nullptr);
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_EQ(scene->addedCount, 0);
}

// At namespace scope because the release hook below is a lambda without captures, which could not
// reach a local counter.
int builderReleases = 0;

// A closed secondary scene keeps its objects and loses what draws them.
TEST(ReleaseSceneDrawData, BuffersMeshesAndTreesGoTheObjectsStay)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer* shared = newBuffer();
    for (int n = 0; n < 3; n++) scene->addedObjects[n] = box(1);
    scene->addedCount = 3;
    scene->addedVertexBuffers[0] = shared;
    scene->addedVertexBuffers[1] = shared;  // not a duplicate, same buffer
    scene->addedMorphBuffers[0] = newBuffer();
    // The object stays alive after the release, so a link left here would be followed later; the
    // test expects it to be null afterwards.
    scene->addedObjects[0]->shadowSource = scene->addedObjects[0];
    scene->addedObjects[2]->sourceIndex = 0;
    scene->addedVertexBuffers[2] = shared;
    scene->addedMorphBuffers[2] = scene->addedMorphBuffers[0];
    VertexBuffer* draw = newBuffer();
    MeshObject* floor = box(10);
    scene->worldObjects[0] = floor;
    scene->worldCount = 1;
    scene->worldWorkMeshes[0] = box(10);
    scene->precalcCopies[0] = box(10);
    scene->worldVertexBuffers[0] = draw;
    scene->worldShadowBuffers[0] = draw;  // its shadow entry is its draw buffer
    scene->worldExtraBuffers[0] = newBuffer();
    scene->plantShadowBuffers[3] = newBuffer();
    scene->plantShadowMasks[3] = static_cast<uint8_t*>(std::malloc(8));
    scene->plantShadowMaskSizes[3] = 8;
    scene->lightBsps[2] = LightBsp_construct(new LightBsp);
    scene->dayLightBsp = LightBsp_construct(new LightBsp);
    builderReleases = 0;
    setLightWorkBuilderRelease([](SceneContext*) { builderReleases++; });

    releaseSceneDrawData(scene.get());
    // The hook is taken out before the second release further down, so the counter stands for the
    // first call alone.
    setLightWorkBuilderRelease(nullptr);
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_NE(scene->addedObjects[n], nullptr);
        EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(scene->addedMorphBuffers[n], nullptr);
        EXPECT_EQ(scene->addedObjects[n]->shadowSource, nullptr);
    }
    // The duplicate outlives the shared buffers, so its link to the source is cut as well: -1
    // means no source.
    EXPECT_EQ(scene->addedObjects[2]->sourceIndex, -1);
    EXPECT_EQ(scene->worldObjects[0], floor);
    EXPECT_EQ(scene->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(scene->precalcCopies[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[0], nullptr);
    EXPECT_EQ(scene->worldExtraBuffers[0], nullptr);
    EXPECT_EQ(scene->plantShadowBuffers[3], nullptr);
    EXPECT_EQ(scene->plantShadowMasks[3], nullptr);
    EXPECT_EQ(scene->plantShadowMaskSizes[3], 0);
    EXPECT_EQ(scene->lightBsps[2], nullptr);
    EXPECT_EQ(scene->dayLightBsp, nullptr);
    EXPECT_EQ(builderReleases, 1);
    // The counts stay because the objects do; releaseSceneObjects at the end of the test deletes
    // them.
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->addedCount, 3);
    releaseSceneDrawData(scene.get());  // again: nothing left to release
    releaseSceneObjects(scene.get());
}

TEST(ReleaseSceneObjects, CleanSwitchesKeepTheirGroups)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject* kept = box(2);
    scene->worldObjects[0] = kept;
    scene->worldCount = 1;
    scene->addedObjects[0] = box(1);
    scene->addedCount = 1;
    // With the switch at 0 the world object and its count survive, while the added object is
    // released and its count goes to 0.
    scene->cleanWorld = 0;
    clearSceneKeepShared(scene.get());  // calls the release
    EXPECT_EQ(scene->worldObjects[0], kept);
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->addedObjects[0], nullptr);
    EXPECT_EQ(scene->addedCount, 0);
    // Switched back on so that the next release deletes the kept box, which would otherwise be
    // leaked.
    scene->cleanWorld = 1;
    releaseSceneObjects(scene.get());
    EXPECT_EQ(scene->worldObjects[0], nullptr);
}

TEST(UnlinkAddedDuplicates, SharedEntriesStayWithTheSource)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // An invented address that must never be dereferenced: the unlinking may clear table entries
    // but must not touch or delete the buffer.
    auto* marker = reinterpret_cast<VertexBuffer*>(uintptr_t(0x100));
    MeshObject source, copy;
    MeshObject_construct(&source);
    MeshObject_construct(&copy);
    copy.sourceIndex = 0;
    scene->addedObjects[0] = &source;
    scene->addedObjects[1] = &copy;
    scene->addedVertexBuffers[0] = scene->addedVertexBuffers[1] = marker;
    unlinkAddedDuplicates(scene.get());
    EXPECT_EQ(scene->addedVertexBuffers[0], marker);
    EXPECT_EQ(scene->addedVertexBuffers[1], nullptr);
    EXPECT_EQ(copy.sourceIndex, -1);
    // The objects live on the stack and the buffer address is invented, so the scene must let go
    // of both before it is destroyed.
    scene->addedObjects[0] = scene->addedObjects[1] = nullptr;
    scene->addedVertexBuffers[0] = nullptr;
    MeshObject_destruct(&source);
    MeshObject_destruct(&copy);
}

// The daylight test with stand-ins for the shadow-tree walk and the
// vegetals: every point lit is shaded at x < 0; vegetal v stands at (v x
// 100, 0, 0) and shades every point it is asked about.
int vegetalAsked = 0;
// The tree argument is ignored; the tests decide through the tree's list whether this walk is
// consulted at all.
bool litAtPositiveX(const LightBsp*, Vector3 p) { return p.x >= 0.0f; }
bool vegetalAt(const SceneContext*, int v, Vector3* p)
{
    *p = {float(v) * 100.0f, 0.0f, 0.0f};
    return true;
}
// Counts the calls, so a test can tell a vegetal that was skipped from one that was asked. It
// shades only for the expected margin; any other margin would show as a lit point.
bool shades(SceneContext*, int, Vector3, float margin)
{
    vegetalAsked++;
    return margin == kDaylightVegetalMargin;
}

TEST(IsPointDaylit, TreesVegetalsAndTheReach)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    setDaylightServices({litAtPositiveX, vegetalAt, shades, shades});
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);  // no world objects
    scene->worldCount = 1;
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);  // before the daylight tree exists
    LightBsp tree;
    LightBsp_construct(&tree);
    scene->dayLightBsp = &tree;
    // An empty tree: every point lit without vegetals, too.
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);
    // One entry in the first list is enough for the tree to count as filled, and from here on the
    // walk decides: x = -5 is shaded, x = 5 is lit.
    intListAppend(&tree.lists[0], 1);
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 0);
    EXPECT_EQ(isPointDaylit(scene.get(), {5, 0, 0}), 1);

    scene->plantCount = 2;  // vegetals at x = 0 and x = 100
    vegetalAsked = 0;
    // The point is 5 away from the first vegetal, within reach, yet the counter stays at 0: the
    // walk's answer comes first and ends the test.
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 0);  // not lit: no vegetal asked
    EXPECT_EQ(vegetalAsked, 0);
    EXPECT_EQ(isPointDaylit(scene.get(), {20, 0, 0}), 1);  // exactly 20.0 away: not tested
    EXPECT_EQ(vegetalAsked, 0);
    // 19.5 from the first vegetal and 80.5 from the second, so exactly one is asked, and it shades
    // the point.
    EXPECT_EQ(isPointDaylit(scene.get(), {19.5f, 0, 0}), 0);
    EXPECT_EQ(vegetalAsked, 1);
    // 50 away from both vegetals, so neither is asked and the counter stays at 1.
    EXPECT_EQ(isPointDaylit(scene.get(), {50, 0, 0}), 1);
    listClear(&tree.lists[0]);
    EXPECT_EQ(isPointDaylit(scene.get(), {1, 0, 0}), 1);  // empty tree with vegetals: lit
    EXPECT_EQ(vegetalAsked, 1);

    setDaylightServices({});
    intListAppend(&tree.lists[0], 1);
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);  // without the walk: lit
    listClear(&tree.lists[0]);
    // The tree is a local variable and the two counts have no objects behind them, so all three
    // are reset before the scene is destroyed.
    scene->dayLightBsp = nullptr;
    scene->plantCount = 0;
    scene->worldCount = 0;
}

// Members are destroyed in reverse order, so the scene goes before the device it points to. The
// atlas is freed in TearDown, while the device still exists.
struct LightmapPagesTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the scene
        // without checking it again.
        ASSERT_TRUE(scene);
        scene->device = device.get();
    }
    void TearDown() override { freeLightmapAtlas(device.get()); }
};

TEST_F(LightmapPagesTest, EightUniformTiles)
{
    scene->ambient = {0.5f, 0.25f, 1.0f, 1.0f};
    scene->ambientSecond = {0.0f, 1.0f, 0.0f, 1.0f};
    scene->lightingGain = {2.0f, 1.0f, 0.5f};
    // A count other than 8, to show that the reset sets it whatever it was before.
    scene->lightmapPageCount = 3;
    resetLightmapPages(scene.get());
    EXPECT_EQ(scene->lightmapPageCount, 8);
    LightmapTileList* tiles = device->lightmapAtlas.tiles;
    ASSERT_NE(tiles, nullptr);
    ASSERT_GE(tiles->count, 8);
    // Channels are scaled by 255 and cut off, not rounded. Tile 0 is the ambient colour: 0.5 gives
    // 127.5, stored as 127, and 0.25 gives 63.75, stored as 63. Tile 1 is the ambient colour times
    // the gain: 0.5 * 2 gives 255 and 1 * 0.5 gives 127. The last four tiles are zero, alpha
    // included.
    const uint8_t expected[8][4] = {{127, 63, 255, 255}, {255, 63, 127, 255}, {127, 127, 0, 255}, {0, 255, 0, 255},
                                    {0, 0, 0, 0},        {0, 0, 0, 0},        {0, 0, 0, 0},       {0, 0, 0, 0}};
    for (int k = 0; k < 8; k++) {
        LightmapTile* tile = getLightmapTile(tiles, k);
        ASSERT_NE(tile, nullptr) << k;
        ASSERT_NE(tile->copy, nullptr) << k;  // the device keeps copies by default
        // Only the first four bytes of each copy are compared, which is the tile's first pixel.
        for (int c = 0; c < 4; c++) EXPECT_EQ(tile->copy[c], expected[k][c]) << "tile " << k << " channel " << c;
    }
}

}  // namespace
