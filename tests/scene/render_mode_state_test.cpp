// The shared effect slots of a main scene and its secondary scenes, and the
// two lightmap-page hooks.
#include "scene/render_mode_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "render/device/vertex_buffer.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

// Pins down which built-in effect slots a main scene passes to a secondary one, how the passing
// treats slots the secondary scene owns, how shader references reach effects, and which lightmap
// page remains when one light is taken out. isSharedEffectSlot is the common rule: it is first
// checked against a list of kept names, then used to predict what shareModeEffects copies.
// References hold slot numbers rather than pointers, so stamping and lookup both go through the
// slot table.
TEST(RenderModeState, SharedSlotSet)
{
    // Never passed on: the current-water selection, the four effects a
    // secondary scene keeps of its own and the four point-cloud effects.
    const std::set<std::string> kept = {
        "currentWaterEffect",
        "EFFECT_SCRIPT_BUMP_ENVMAP_AMB",
        "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB",
        "EFFECT_SCRIPT_FLAT",
        "EFFECT_SCRIPT_FLAT_MORPH",
        "EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS",
        "EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1",
        "EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4",
        "EFFECT_SCRIPT_SHADER_POINTCLOUD",
    };
    int shared = 0;
    for (int i = -2; i < kSceneBuiltInEffects + 2; ++i) {
        shared += isSharedEffectSlot(i) ? 1 : 0;
        const char* name = builtInEffectSlotName(i);
        if (i < 0 || i >= 170) {
            EXPECT_FALSE(isSharedEffectSlot(i)) << i;
        } else EXPECT_EQ(isSharedEffectSlot(i), kept.count(name) == 0) << name;
    }
    EXPECT_EQ(shared, 161);
    // What the earlier numbering left out is now shared, and the reverse.
    EXPECT_TRUE(isSharedEffectSlot(findBuiltInEffectSlot("activeWaterOneEffect")));
    EXPECT_TRUE(isSharedEffectSlot(findBuiltInEffectSlot("EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT")));
    EXPECT_TRUE(isSharedEffectSlot(findBuiltInEffectSlot("EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT")));
    EXPECT_TRUE(isSharedEffectSlot(findBuiltInEffectSlot("EFFECT_SCRIPT_SHADER_DOF")));
}

TEST(RenderModeState, ShareKeepsWhatTheSecondarySceneMade)
{
    SceneContextPtr a = makeSceneContext(), b = makeSceneContext();
    ASSERT_TRUE(a && b);
    // These are plain numbers cast to pointers with no buffer behind them, so sharing may compare
    // and copy them but must not follow them.
    VertexBuffer* mark = reinterpret_cast<VertexBuffer*>(static_cast<uintptr_t>(0x1000));
    VertexBuffer* own = reinterpret_cast<VertexBuffer*>(static_cast<uintptr_t>(0x2000));
    const int slot = findBuiltInEffectSlot("EFFECT_SCRIPT_BUMPWO_ONE");
    a->builtInEffects[slot] = mark;
    b->builtInEffects[slot] = own;
    // The owned flag protects the slot, not the pointer in it: with the flag cleared below, the
    // same call replaces the same value.
    b->builtInEffectOwned[slot] = 1;
    shareModeEffects(a.get(), b.get());
    EXPECT_EQ(b->builtInEffects[slot], own);
    b->builtInEffectOwned[slot] = 0;
    shareModeEffects(a.get(), b.get());
    EXPECT_EQ(b->builtInEffects[slot], mark);
    b->builtInEffects[slot] = nullptr;
}

TEST(RenderModeState, ShareCopiesPointersOnly)
{
    SceneContextPtr a = makeSceneContext(), b = makeSceneContext();
    ASSERT_TRUE(a && b);
    VertexBuffer* marks[kSceneBuiltInEffects];
    for (int i = 0; i < kSceneBuiltInEffects; ++i) {
        // Steps of 16 give each slot its own address, up to 0x1A90 for slot 169, so a copy into
        // the wrong slot shows; all stay below the 0x99990 used for the secondary scene.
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
        // A start value other than -555 makes an untouched buffer recognisable afterwards.
        v->referenceStamp = 7;
    }
    // References name slots; the stamp goes to what the slot holds now.
    scene->builtInEffects[10] = &a;
    scene->builtInEffects[169] = &b;
    scene->builtInEffects[11] = &unused;  // a slot no reference names
    scene->shaderReferences[0] = 10;
    // Index 127 is the last one the lookup accepts, since 128 gives null below, and 169 is the
    // last built-in slot.
    scene->shaderReferences[127] = 169;
    scene->shaderReferences[5] = 10;  // two references to one slot
    scene->shaderReferences[6] = 12;  // an empty slot
    resetShaderReferenceStamps(scene.get(), -555);
    EXPECT_EQ(a.referenceStamp, -555);
    EXPECT_EQ(b.referenceStamp, -555);
    EXPECT_EQ(unused.referenceStamp, 7);
    EXPECT_EQ(shaderReferenceEffect(scene.get(), 0), &a);
    EXPECT_EQ(shaderReferenceEffect(scene.get(), 6), nullptr);
    EXPECT_EQ(shaderReferenceEffect(scene.get(), 128), nullptr);
    EXPECT_EQ(shaderReferenceEffect(scene.get(), -1), nullptr);
    for (int16_t& r : scene->shaderReferences) r = -1;
    // The buffers are locals declared after the scene and so go first; the slots must not point at
    // them when the scene is destroyed.
    for (VertexBuffer*& e : scene->builtInEffects) e = nullptr;
}

TEST(RenderModeState, LightmapPageHooks)
{
    // A light whose bit is not in the mask leaves the page alone: mask 6 lacks bit 1, so the first
    // hook returns 12. A light that is alone in the mask gives page 0. Otherwise the page steps
    // back: mask 7 gives 11 and 10, mask 3 gives 11 and 9. Page 0 stays 0, and masks outside 0 to
    // 7, such as 9 or -1, change nothing.
    struct Case {
        int page, mask, without1, without2;
    } cases[] = {
        {12, 6, 12, 10}, {12, 7, 11, 10}, {12, 3, 11, 9},  {12, 5, 11, 12}, {12, 1, 0, 12},   {12, 2, 12, 0},
        {0, 7, 0, 0},    {12, 0, 12, 12}, {12, 4, 12, 12}, {12, 9, 12, 12}, {12, 11, 12, 12}, {12, -1, 12, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lightmapPageWithoutLight1(1, 2, c.page, 4, c.mask), c.without1) << c.page << " " << c.mask;
        EXPECT_EQ(lightmapPageWithoutLight2(1, 2, c.page, 4, c.mask), c.without2) << c.page << " " << c.mask;
    }
}

}  // namespace
