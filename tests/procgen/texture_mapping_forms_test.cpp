// Scene forms of the transparent marking and trim and of the automatic
// planar mapping by table index.
#include "procgen/texture_mapping_forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

struct FormsTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        for (int n = 0; n < kSceneTextureCount; n++) {
            std::free(scene->textureTables.textures[size_t(n)].pixels);
            resetTextureSlot(&scene->textureTables.textures[size_t(n)]);
        }
        releaseSceneObjects(scene.get());
    }
    // Slot n: a 4 x 4 image of one alpha.
    void fill(int n, uint8_t alpha)
    {
        TextureSlot& s = scene->textureTables.textures[size_t(n)];
        s.inUse = 1;
        s.width = s.height = 4;
        s.pixels = static_cast<uint8_t*>(std::malloc(64));
        std::memset(s.pixels, 100, 64);
        for (int i = 3; i < 64; i += 4) s.pixels[i] = alpha;
    }
    // Two separate triangles with the given textures.
    MeshObject* twoFaces(int t0, int t1)
    {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 6, 2);
        for (int i = 0; i < 6; i++) {
            o->vertices[i].pos = {float(i / 3 * 3 + (i % 3 == 1)), 0, float(i % 3 == 2)};
            o->vertices[i].uv = {i % 3 == 1 ? 0.9f : 0.1f, i % 3 == 2 ? 0.9f : 0.1f};
        }
        for (int f = 0; f < 2; f++) {
            o->faces[f].v[0] = 3 * f;
            o->faces[f].v[1] = 3 * f + 2;
            o->faces[f].v[2] = 3 * f + 1;
            o->faces[f].normal = {0, 1, 0};
        }
        o->faces[0].texture = int16_t(t0);
        o->faces[1].texture = int16_t(t1);
        refreshFaceVertexPointers(o);
        return o;
    }
};

TEST_F(FormsTest, SetTagAlphaMarksFacesOnTransparentTexelsOnly)
{
    fill(3, 0);
    fill(4, 255);
    MeshObject* o = twoFaces(3, 4);
    o->faces[1].select = 5;
    markTransparentFaces(scene.get(), o);
    EXPECT_EQ(o->faces[0].select, 1);
    EXPECT_EQ(o->faces[1].select, 0);
    // Numbers outside the 448 slots and unused slots are never transparent.
    o->faces[0].texture = 448;
    o->faces[1].texture = 9;
    markTransparentFaces(scene.get(), o);
    EXPECT_EQ(o->faces[0].select, 0);
    EXPECT_EQ(o->faces[1].select, 0);
    EXPECT_FALSE(faceTouchesTransparentTexels(scene.get(), -1, {0, 0}, {1, 0}, {0, 1}));
    deleteMeshObject(o);
}

TEST_F(FormsTest, AlphaTessTrimsOverTheSceneSlots)
{
    fill(3, 0);
    fill(4, 255);
    MeshObject* o = twoFaces(3, 4);
    EXPECT_EQ(trimTransparentFaces(scene.get(), o, 4), nullptr);  // nothing marked
    o->faces[0].select = 1;
    o->faces[1].select = 1;
    MeshObject* out = trimTransparentFaces(scene.get(), o, 3);
    ASSERT_NE(out, nullptr);
    // Everything marked: the subdivided object, the transparent half tagged 1.
    EXPECT_EQ(out->faceCount, 128);
    int transparent = 0;
    for (int f = 0; f < out->faceCount; f++) transparent += out->faces[f].tag == 1;
    EXPECT_EQ(transparent, 64);
    deleteMeshObject(out);
    deleteMeshObject(o);
}

TEST_F(FormsTest, AutoPlanarByIndexAndItsMarks)
{
    MeshObject* world = twoFaces(0, 0);
    MeshObject* added = twoFaces(0, 0);
    scene->worldObjects[0] = world;
    scene->worldCount = 1;
    scene->addedObjects[0] = added;
    scene->addedCount = 1;
    world->faces[0].select = 1;
    added->faces[0].select = 1;
    for (MeshObject* o : {world, added}) {
        for (int i = 0; i < 6; i++) o->vertices[i].uv = {9, 9};
    }
    mapAutoPlanar(scene.get(), 0, 0.5f);
    mapAutoPlanarAdded(scene.get(), 0, 0.5f);
    for (MeshObject* o : {world, added}) {
        EXPECT_NE(o->vertices[0].uv.x, 9.0f);  // the marked face is mapped
        EXPECT_EQ(o->vertices[3].uv.x, 9.0f);  // the other one is not
    }
    EXPECT_EQ(world->faces[0].select, 0);
    EXPECT_EQ(added->faces[0].select, 1);
    // Indices outside the tables do nothing.
    mapAutoPlanar(scene.get(), 1, 0.5f);
    mapAutoPlanar(scene.get(), -1, 0.5f);
    mapAutoPlanarAdded(scene.get(), 8192, 0.5f);
    // MAPPER ALL maps every face of every world object and keeps the marks.
    world->faces[1].select = 0;
    mapAutoPlanarAllWorld(scene.get(), 0.5f);
    EXPECT_NE(world->vertices[3].uv.x, 9.0f);
    EXPECT_EQ(world->faces[1].select, 0);
}

}  // namespace
