// The end of a secondary-scene load on a real device: without deferral no
// placeholder textures, but effects, bump placeholders and the buffers of
// animated world objects; with deferral the 16 x 16 placeholders and 16-pixel
// lightmap pages.
#include "scene/scene_load_passes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"

namespace {

int effectsMade = 0;
// SetUp installs this in place of the built-in effects routine and zeroes the counter, so a count
// of 1 means this load called the routine exactly once.
void countEffects(SceneContext*) { effectsMade++; }

// The scene borrows the device through a raw pointer. The device is declared first, so it is
// destroyed after the scene.
struct SecondaryEndTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        effectsMade = 0;
        setBuiltInEffectsRoutine(countEffects);
        sceneLoadDeferringHeld = true;
        // Slot 3 is the one texture slot this fixture marks in use. That is why the deferral test
        // expects job 3 at state 0 and job 4 at -1.
        scene->textureTables.textures[3].inUse = 1;
        scene->textureTables.textures[3].averageColor = 0xff204060;
        MeshObject* boned = newMeshObject();
        buildBoxMesh(boned, 1, 1, 1);
        MeshObject* keyed = newMeshObject();
        buildBoxMesh(keyed, 1, 1, 1);
        MeshObject_allocateKeys(keyed, 1);
        keyed->keyCount = 1;
        // The single key repeats the rest positions, so object 1 counts as key-animated although
        // its shape does not change.
        for (int v = 0; v < keyed->vertexCount; v++) keyed->keys[0][v].pos = keyed->vertices[v].pos;
        scene->worldObjects[0] = boned;
        scene->worldObjects[1] = keyed;
        scene->worldWorkMeshes[0] = newMeshObject();
        // Set on the source object after its work mesh was made. The work mesh can therefore show
        // 3 planes only if the load's end carries the count across.
        boned->planeCount = 3;
        scene->worldCount = 2;
        // A tree with nothing but a root is enough to make object 0 a skinned object. Ownership
        // passes to the scene, and releaseSceneObjects frees it.
        BoneTree* tree = newBoneTree();
        tree->root = newBoneNode(nullptr, 0);
        scene->worldBoneTrees[0] = tree;
        scene->keyBumpSwitch = 1;
    }
    // The atlas and texture manager are freed here, while the device still exists. The effects
    // routine and the deferring switch are globals, so they are put back for the tests that
    // follow.
    void TearDown() override
    {
        releaseSceneObjects(scene.get());
        for (TextureSlot& b : scene->textureTables.bumps) {
            // Freeing a null pointer does nothing, so the loop needs no check for slots that
            // received no bump pixels.
            std::free(b.pixels);
            resetTextureSlot(&b);
        }
        setBuiltInEffectsRoutine(nullptr);
        sceneLoadDeferringHeld = false;
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
    }
    DeviceTexture* texture(int n) { return getTextureSlot(device->sceneManager, n); }
    // Level 0 of device texture n as RGBA bytes (empty when there is none).
    std::vector<uint8_t> level0(int n)
    {
        DeviceTexture* t = texture(n);
        if (!t) return {};
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint8_t> px(size_t(tw) * size_t(th) * 4);
        // Rows are packed without padding, so the buffer of width x height x 4 bytes fits exactly.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

TEST_F(SecondaryEndTest, WithoutDeferral)
{
    scene->package.deferredLoadFlags = -1;
    finishSecondarySceneLoad(scene.get());
    EXPECT_EQ(texture(3), nullptr);        // no placeholder colour texture
    // Bump textures sit 448 above their slot number, so slot 3 is looked up as device texture 451.
    EXPECT_NE(texture(448 + 3), nullptr);  // the bump placeholder
    EXPECT_EQ(scene->textureTables.bumps[3].width, 16);
    EXPECT_EQ(effectsMade, 1);
    EXPECT_NE(scene->worldVertexBuffers[0], nullptr);  // skinned
    EXPECT_NE(scene->worldVertexBuffers[1], nullptr);  // key-animated
    EXPECT_EQ(scene->worldWorkMeshes[0]->planeCount, 3);
}

TEST_F(SecondaryEndTest, WithDeferral)
{
    scene->package.deferredLoadFlags = 0x80000;
    finishSecondarySceneLoad(scene.get());
    ASSERT_NE(texture(3), nullptr);
    EXPECT_EQ(texture(3)->width, 16);
    // The deferred load fills a second device number for the same slot, 2048 + 3 = 2051. The loop
    // below expects the same colour in both.
    ASSERT_NE(texture(2048 + 3), nullptr);
    // The stand-in is the average colour as the writer stores it: R in the
    // low byte (0x60), then G (0x40) and B (0x20); opaque.
    for (int n : {3, 2048 + 3}) {
        // An empty result would pass the colour loop without a single comparison, so the size is
        // asserted first: 16 x 16 x 4 = 1024 bytes.
        std::vector<uint8_t> px = level0(n);
        ASSERT_EQ(px.size(), size_t(16 * 16 * 4));
        for (size_t k = 0; k < px.size(); k += 4) {
            ASSERT_EQ(px[k], 0x60) << n;
            ASSERT_EQ(px[k + 1], 0x40) << n;
            ASSERT_EQ(px[k + 2], 0x20) << n;
            ASSERT_EQ(px[k + 3], 0xff) << n;
        }
    }
    EXPECT_EQ(scene->textureTables.jobs[3].state.load(), 0);
    EXPECT_EQ(scene->textureTables.jobs[4].state.load(), -1);
    EXPECT_EQ(scene->lightmapPageSize, 16);
    EXPECT_EQ(scene->lightmapPageCount, 8);
    EXPECT_EQ(effectsMade, 1);
}

}  // namespace
