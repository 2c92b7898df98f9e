// The shared effect slots of a main scene and its secondary scenes, and the
// two lightmap-page hooks.
#include "scene/render_mode_state.h"

#include <gtest/gtest.h>

#include "scene/scene_context.h"
#include "render/device/vertex_buffer.h"

namespace {

TEST(RenderModeState, SharedSlotSet)
{
    int shared = 0;
    for (int i = -2; i < kSceneBuiltInEffects + 2; ++i) shared += isSharedEffectSlot(i) ? 1 : 0;
    EXPECT_EQ(shared, 164);
    for (int i : {40, 111, 112, 166, 167, 169, 170, 171, 172}) EXPECT_FALSE(isSharedEffectSlot(i)) << i;
    for (int i : {0, 39, 41, 110, 113, 165, 168}) EXPECT_TRUE(isSharedEffectSlot(i)) << i;
}

TEST(RenderModeState, ShareCopiesPointersOnly)
{
    SceneContextPtr a = makeSceneContext(), b = makeSceneContext();
    ASSERT_TRUE(a && b);
    VertexBuffer* marks[kSceneBuiltInEffects];
    for (int i = 0; i < kSceneBuiltInEffects; ++i) {
        marks[i] = reinterpret_cast<VertexBuffer*>(static_cast<uintptr_t>(0x1000 + 16 * i));
        a->builtInEffects[i] = marks[i];
    }
    VertexBuffer* own = reinterpret_cast<VertexBuffer*>(static_cast<uintptr_t>(0x99990));
    for (VertexBuffer*& e : b->builtInEffects) e = own;
    shareModeEffects(a.get(), b.get());
    for (int i = 0; i < kSceneBuiltInEffects; ++i)
        EXPECT_EQ(b->builtInEffects[i], isSharedEffectSlot(i) ? marks[i] : own) << i;
}

TEST(RenderModeState, ShaderReferenceStamps)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer a, b, unused;
    for (VertexBuffer* v : {&a, &b, &unused}) {
        v->flags = 0;
        VertexBuffer_construct(v);
        v->referenceStamp = 7;
    }
    scene->shaderReferences[0] = &a;
    scene->shaderReferences[127] = &b;
    scene->shaderReferences[5] = &a;  // two references to one effect
    resetShaderReferenceStamps(scene.get(), -555);
    EXPECT_EQ(a.referenceStamp, -555);
    EXPECT_EQ(b.referenceStamp, -555);
    EXPECT_EQ(unused.referenceStamp, 7);
    for (VertexBuffer*& r : scene->shaderReferences) r = nullptr;
}

TEST(RenderModeState, LightmapPageHooks)
{
    struct Case {
        int page, mask, without1, without2;
    } cases[] = {
        {12, 6, 12, 10}, {12, 7, 11, 10}, {12, 3, 11, 9},  {12, 5, 11, 12}, {12, 1, 0, 12},
        {12, 2, 12, 0},  {0, 7, 0, 0},    {12, 0, 12, 12}, {12, 4, 12, 12}, {12, 9, 12, 12},
        {12, 11, 12, 12}, {12, -1, 12, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lightmapPageWithoutLight1(1, 2, c.page, 4, c.mask), c.without1) << c.page << " " << c.mask;
        EXPECT_EQ(lightmapPageWithoutLight2(1, 2, c.page, 4, c.mask), c.without2) << c.page << " " << c.mask;
    }
}

}  // namespace
