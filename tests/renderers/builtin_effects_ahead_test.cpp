// The scene's built-in effects translated ahead: the set a render mode makes
// takes every translation from the threads, and each effect is the one the
// plain make gives (pass count, program texts, constant records, value
// coefficient); the slot listing is the make's order for every mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/builtin_effects.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "tests/render/device/gl_context.h"

namespace {

using namespace effect_slot;

// What a made effect holds, slot by slot.
std::vector<std::string> describeSet(const SceneContext* scene)
{
    std::vector<std::string> out;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        const VertexBuffer* e = scene->builtInEffects[slot];
        if (!e || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
        std::string d = std::string(builtInEffectSlotName(slot)) + ": ";
        if (!e->compiler) {
            out.push_back(d + "no compiler");
            continue;
        }
        d += "passes " + std::to_string(e->compiler->passCount) + ", value coef " + std::to_string(e->usesValueCoef) +
             ", flags " + std::to_string(e->flags) + ", reference " + std::to_string(e->shaderRef) + "\n";
        for (int c = 0; c < 256; ++c)
            if (e->constantSlots[c]) d += std::string("constant ") + e->constantSlots[c]->name + "\n";
        for (int p = 0; p < kVertexBufferPasses && p < e->compiler->passCount; ++p)
            for (int k = 0; k < 2; ++k)
                d += std::string(e->passProgramTexts[p][k] ? e->passProgramTexts[p][k] : "-") + "\n";
        out.push_back(d);
    }
    return out;
}

struct BuiltInEffectsAhead : GlTest {
    void TearDown() override { finishShaderTranslationsAhead(); }
};

TEST_F(BuiltInEffectsAhead, EachMadeEffectTakesItsTranslationAndIsWhatThePlainMakeGives)
{
    for (int mode : {2, 3, 0}) {
        SceneContextPtr plain = makeSceneContext();
        plain->renderMode = mode;
        createBuiltInEffects(plain.get());
        const std::vector<std::string> expected = describeSet(plain.get());
        releaseBuiltInEffects(plain.get());

        ShaderTranslationRequest requests[kBuiltInEffectSlotCount];
        const int held = builtInEffectTranslationRequests(mode, requests);
        int slots[kBuiltInEffectSlotCount];
        EXPECT_EQ(held, builtInEffectSlotsToMake(mode, false, slots));
        ASSERT_TRUE(startShaderTranslationsAhead(requests, held, 3));
        // Every translation finished first, so that each make takes one.
        while (shaderTranslationAheadCounts().translated < held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SceneContextPtr ahead = makeSceneContext();
        ahead->renderMode = mode;
        createBuiltInEffects(ahead.get());
        EXPECT_EQ(shaderTranslationAheadCounts().taken, held) << "mode " << mode;
        const std::vector<std::string> made = describeSet(ahead.get());
        releaseBuiltInEffects(ahead.get());
        finishShaderTranslationsAhead();
        ASSERT_EQ(made.size(), expected.size()) << "mode " << mode;
        for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i], expected[i]) << "mode " << mode;
    }
}

// A make that comes before its translation is done takes it when finished or
// translates it itself: the set is the same however far the threads are.
TEST_F(BuiltInEffectsAhead, AMakeThatDoesNotWaitForTheThreadsGivesTheSameSet)
{
    SceneContextPtr plain = makeSceneContext();
    plain->renderMode = 2;
    createBuiltInEffects(plain.get());
    const std::vector<std::string> expected = describeSet(plain.get());
    releaseBuiltInEffects(plain.get());

    ShaderTranslationRequest requests[kBuiltInEffectSlotCount];
    ASSERT_TRUE(startShaderTranslationsAhead(requests, builtInEffectTranslationRequests(2, requests), 1));
    SceneContextPtr ahead = makeSceneContext();
    ahead->renderMode = 2;
    createBuiltInEffects(ahead.get());  // at once
    EXPECT_EQ(describeSet(ahead.get()), expected);
    releaseBuiltInEffects(ahead.get());
}

TEST(BuiltInEffectSlotsToMake, EachModeListsItsPhasesInOrder)
{
    struct Case {
        int mode;
        bool complete;
        int count;
    };
    for (const Case& k : {Case{0, false, 44}, Case{1, false, 56}, Case{2, false, 94}, Case{3, false, 128},
                          Case{3, true, 5}, Case{0, true, 5}}) {
        int slots[kBuiltInEffectSlotCount];
        ASSERT_EQ(builtInEffectSlotsToMake(k.mode, k.complete, slots), k.count) << k.mode;
        EXPECT_EQ(slots[0], EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS);
        EXPECT_EQ(slots[4], EFFECT_SCRIPT_SHADER_DOF);
        if (k.complete) continue;
        EXPECT_EQ(slots[5], EFFECT_SCRIPT_FLAT);
        EXPECT_EQ(slots[7], k.mode > 0 ? SHADOWMAPPING1 : EFFECT_SCRIPT_SHADOWVEGETALS);
        // Phase 7 closes modes 2 and 3, after phase 6's soft twins in mode 3.
        if (k.mode > 1) {
            EXPECT_EQ(slots[k.count - 1], EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY);
        }
        if (k.mode == 3) {
            EXPECT_EQ(slots[k.count - 5], EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT);
        }
        // Each slot once, each one a slot with an effect text of its own.
        std::vector<bool> seen(kBuiltInEffectSlotCount, false);
        for (int i = 0; i < k.count; ++i) {
            ASSERT_FALSE(seen[slots[i]]) << builtInEffectSlotName(slots[i]);
            seen[slots[i]] = true;
            EXPECT_NE(findSceneEffectText(builtInEffectSlotName(slots[i])), nullptr) << builtInEffectSlotName(slots[i]);
        }
    }
}

}  // namespace
