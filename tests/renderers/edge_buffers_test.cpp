// The edge buffers the script makes and frees: the shadow-volume buffers of
// the scene and its registered secondary scene under the super-render state,
// none outside it, none twice, the secondary scene left alone when the scene
// holds a secondary package itself, and the effects shared with the
// secondary scene but for the slots it keeps.
#include "renderers/edge_buffers.h"

#include <gtest/gtest.h>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/light_pass_constants.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/test_meshes.h"

using namespace effect_slot;

namespace {

SceneContext* sceneOfNode(const SceneListNode* node) { return static_cast<SceneContext*>(node->data); }

struct EdgeBuffers : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    SceneContextPtr other = makeSceneContext();
    MeshPtr mine = makeCube();
    MeshPtr theirs = makeCube();
    SceneListNode node{};
    SceneContext* (*savedHook)(const SceneListNode*) = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        savedHook = lightPassSceneOf;
        lightPassSceneOf = sceneOfNode;
        device->stencilAvailable = true;
        for (SceneContext* s : {scene.get(), other.get()}) s->device = device.get();
        scene->addedObjects[0] = mine.get();
        scene->addedCount = 1;
        other->addedObjects[0] = theirs.get();
        other->addedCount = 1;
        node.data = other.get();
        scene->secondarySceneList.first = scene->secondarySceneList.last = &node;
    }
    void TearDown() override
    {
        for (SceneContext* s : {scene.get(), other.get()}) {
            deleteVertexBuffer(s->addedMorphBuffers[0]);
            s->addedMorphBuffers[0] = nullptr;
            for (VertexBuffer*& e : s->builtInEffects) e = nullptr;
        }
        mine->shadowSource = theirs->shadowSource = nullptr;
        scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
        lightPassSceneOf = savedHook;
    }
};

TEST_F(EdgeBuffers, MadeOnceUnderTheSuperRenderStateAndFreedAgain)
{
    scene->superRendu = 1;
    createEdgeBuffers(scene.get());
    VertexBuffer* first = scene->addedMorphBuffers[0];
    VertexBuffer* second = other->addedMorphBuffers[0];
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->flags & VB_STENCIL);
    createEdgeBuffers(scene.get());  // nothing new
    EXPECT_EQ(scene->addedMorphBuffers[0], first);
    EXPECT_EQ(other->addedMorphBuffers[0], second);
    // The secondary scene's go too, whatever its own switch says.
    ASSERT_EQ(other->superRendu, 0);
    deleteEdgeBuffers(scene.get());
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->addedMorphBuffers[0], nullptr);
}

TEST_F(EdgeBuffers, OutsideTheSuperRenderStateOnlyTheEffectsAreShared)
{
    VertexBuffer* const a = reinterpret_cast<VertexBuffer*>(0x10);
    VertexBuffer* const b = reinterpret_cast<VertexBuffer*>(0x20);
    VertexBuffer* const own = reinterpret_cast<VertexBuffer*>(0x30);
    scene->builtInEffects[EFFECT_SCRIPT_BUMP] = a;
    scene->builtInEffects[activeWorldDaylightEffect] = a;
    scene->builtInEffects[activeWorldDaylightMixEffect] = b;
    scene->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT] = b;
    scene->builtInEffects[SHADOWMAPPINGS] = b;
    scene->builtInEffects[EFFECT_SCRIPT_SHADER_DOF] = b;
    scene->builtInEffects[EFFECT_SCRIPT_AMBIENT] = a;
    other->builtInEffects[EFFECT_SCRIPT_AMBIENT] = own;  // made by the secondary scene: it stays
    other->builtInEffectOwned[EFFECT_SCRIPT_AMBIENT] = 1;
    scene->superRendu = 0;
    createEdgeBuffers(scene.get());
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->builtInEffects[EFFECT_SCRIPT_BUMP], a);
    EXPECT_EQ(other->builtInEffects[activeWorldDaylightEffect], a);
    EXPECT_EQ(other->builtInEffects[activeWorldDaylightMixEffect], nullptr);
    EXPECT_EQ(other->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT], nullptr);
    EXPECT_EQ(other->builtInEffects[SHADOWMAPPINGS], nullptr);
    EXPECT_EQ(other->builtInEffects[EFFECT_SCRIPT_SHADER_DOF], nullptr);
    EXPECT_EQ(other->builtInEffects[EFFECT_SCRIPT_AMBIENT], own);
    // The delete does nothing outside the state, even with buffers present.
    scene->superRendu = 1;
    createEdgeBuffers(scene.get());
    scene->superRendu = 0;
    deleteEdgeBuffers(scene.get());
    EXPECT_NE(scene->addedMorphBuffers[0], nullptr);
}

TEST_F(EdgeBuffers, ASceneHoldingASecondaryPackageWalksNoSecondaryScene)
{
    scene->secondaryContext = 1;
    scene->superRendu = 1;
    scene->builtInEffects[EFFECT_SCRIPT_BUMP] = reinterpret_cast<VertexBuffer*>(0x10);
    createEdgeBuffers(scene.get());
    EXPECT_NE(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->builtInEffects[EFFECT_SCRIPT_BUMP], nullptr);
    // Nor does its delete reach the secondary scene's own buffers.
    other->superRendu = 1;
    createEdgeBuffers(other.get());
    VertexBuffer* kept = other->addedMorphBuffers[0];
    ASSERT_NE(kept, nullptr);
    deleteEdgeBuffers(scene.get());
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(other->addedMorphBuffers[0], kept);
}

TEST(EdgeBufferSlots, SharedSlotTable)
{
    int shared = 0;
    for (int i = 0; i < kBuiltInEffectSlotCount; ++i) shared += isEdgeBufferSharedSlot(i);
    // 170 less 3 SHADOWMAPPINGS, 2 AMB, 2 second daylight, 43 of the spot and
    // spot-map block (its 16 reserved places included), 2 FLAT, DOF, 4 point clouds.
    EXPECT_EQ(shared, 170 - 3 - 2 - 2 - 43 - 2 - 1 - 4);
    EXPECT_FALSE(isEdgeBufferSharedSlot(-1));
    EXPECT_FALSE(isEdgeBufferSharedSlot(kBuiltInEffectSlotCount));
    EXPECT_TRUE(isEdgeBufferSharedSlot(activeWorldDaylightMorphEffect));
    EXPECT_TRUE(isEdgeBufferSharedSlot(currentWaterEffect));
}

}  // namespace
