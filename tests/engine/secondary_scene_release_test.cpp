// Freeing secondary scenes on a real device: what the release of a context
// frees (its objects, shared buffers once, its textures and kept pixels, its
// node graphs) and what it keeps (the device's lights, which are the main
// scene's, the built-in effects and decal settings it borrowed). The
// sanitizer build checks that nothing leaks and nothing is freed twice.
#include "engine/secondary_scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "tests/render/device/gl_context.h"

namespace {

VertexBuffer* newBuffer()
{
    auto* b = new VertexBuffer;
    VertexBuffer_construct(b);
    return b;
}

MeshObject* box(float side)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, side, side, side);
    return o;
}

uint8_t* filled(size_t n)
{
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, 5, n);
    return p;
}

// The main scene on its own device with three lights, a built-in effect and
// a decal effect that secondary scenes borrow.
struct SecondaryRelease : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    VertexBuffer* builtIn = nullptr;
    VertexBuffer* decal = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        currentScene = &mainScene;
        mainScene.device = device.get();
        mainSceneTextures = nullptr;
        mainLightmapTextures = nullptr;
        mainLightmapAtlas = nullptr;
        recordMainSceneSet(device.get());
        device->lightCount = 3;
        builtIn = newBuffer();
        builtIn->vertexCount = 11;
        decal = newBuffer();
        decal->vertexCount = 12;
        mainScene.builtInEffects[4] = builtIn;
        mainScene.sharedSettings.effects[1] = decal;
    }
    void TearDown() override
    {
        for (int n = 0; n < 64; ++n) freeSecondaryScene(n);
        mainScene.builtInEffects[4] = nullptr;
        mainScene.sharedSettings.effects[1] = nullptr;
        deleteVertexBuffer(builtIn);
        deleteVertexBuffer(decal);
        switchDeviceToMain(device.get());
        freeLightmapAtlas(device.get());
        freeTextureManager(device->ownSceneManager);
        freeTextureManager(device->ownLightmapManager);
        mainScene.device = nullptr;
        mainSceneTextures = nullptr;
        mainLightmapTextures = nullptr;
        mainLightmapAtlas = nullptr;
    }

    // Objects, a duplicate sharing its source's buffers, a node graph, a
    // texture whose pixels the raw-cache mode keeps through the clear, and a
    // bump map.
    static void fill(SceneContext* ctx)
    {
        ctx->worldObjects[0] = box(10);
        ctx->worldCount = 1;
        ctx->worldVertexBuffers[0] = newBuffer();
        ctx->worldNodeGraphs[0] = new BoneNode*[2]();
        for (int k = 0; k < 2; ++k) ctx->worldNodeGraphs[0][k] = newBoneNode(nullptr, k);
        ctx->worldNodeCounts[0] = 2;
        VertexBuffer* shared = newBuffer();
        ctx->addedObjects[0] = box(1);
        ctx->addedObjects[1] = box(1);
        ctx->addedObjects[1]->sourceIndex = 0;
        ctx->addedCount = 2;
        ctx->addedVertexBuffers[0] = ctx->addedVertexBuffers[1] = shared;
        TextureSlot& texture = ctx->textureTables.textures[2];
        texture.inUse = 1;
        texture.width = texture.height = 2;
        texture.pixels = filled(16);
        texture.storedBytes = filled(8);
        TextureSlot& bump = ctx->textureTables.bumps[2];
        bump.inUse = 1;
        bump.pixels = filled(4);
        ctx->rawTextureCacheMode = 1;  // the clear keeps the pixels
        ctx->package.extraData = filled(20);
        ctx->package.extraDataSize = 20;
    }
};

// A scene with its own textures and one made from a text (sharing the main
// scene's textures and objects): freeing either leaves the device's lights,
// the borrowed built-in effect and decal effect as they were.
TEST_F(SecondaryRelease, TheMainScenesLightsAndBorrowedEffectsStay)
{
    SecondaryScene* own = prepareSecondaryScene(20, false);
    ASSERT_NE(own, nullptr);
    ASSERT_FALSE(own->sharedTextures);
    EXPECT_EQ(own->scene->builtInEffects[4], builtIn);
    EXPECT_EQ(own->scene->sharedSettings.effects[1], decal);
    fill(own->scene);
    ASSERT_EQ(secondarySceneFromText(21, nullptr), 0);
    SecondaryScene* text = secondarySceneAt(21);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->sharedTextures);
    EXPECT_EQ(device->lightCount, 3);

    freeSecondaryScene(20);
    EXPECT_EQ(secondarySceneAt(20), nullptr);
    EXPECT_EQ(device->lightCount, 3);
    freeSecondaryScene(21);
    EXPECT_EQ(secondarySceneAt(21), nullptr);
    EXPECT_EQ(device->lightCount, 3);
    EXPECT_EQ(mainScene.builtInEffects[4], builtIn);
    EXPECT_EQ(builtIn->vertexCount, 11);
    EXPECT_EQ(mainScene.sharedSettings.effects[1], decal);
    EXPECT_EQ(decal->vertexCount, 12);
    EXPECT_EQ(device->sceneManager, mainSceneTextures);
}

// A shared-texture scene that loaded into its own slots: the slot memory goes
// with the context (the device copies stay the main scene's).
TEST_F(SecondaryRelease, ASharedTextureScenesSlotsAreFreedWithIt)
{
    SecondaryScene* s = prepareSecondaryScene(22, true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->sharedTextures);
    fill(s->scene);
    s->scene->rawTextureCacheMode = 0;
    freeSecondaryScene(22);
    EXPECT_EQ(secondarySceneAt(22), nullptr);
    EXPECT_EQ(device->lightCount, 3);
    EXPECT_EQ(mainScene.builtInEffects[4], builtIn);
}

// The whole contents of a scene with its own textures go on a free, and on
// the drop of a failed load: nothing of it is left for the sanitizer to find.
TEST_F(SecondaryRelease, AFailedLoadDropsEverythingItMade)
{
    EXPECT_EQ(loadSecondaryScene(23, "/nonexistent-folder", "missing.pak", false), -1);
    EXPECT_EQ(secondarySceneAt(23), nullptr);
    EXPECT_EQ(device->lightCount, 3);
    SecondaryScene* s = prepareSecondaryScene(24, false);
    ASSERT_NE(s, nullptr);
    fill(s->scene);
    s->scene->secondaryContext = 1;
    freeSecondaryScene(24);
    EXPECT_EQ(secondarySceneAt(24), nullptr);
    EXPECT_EQ(device->lightCount, 3);
}

}  // namespace
