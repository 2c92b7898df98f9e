// Render-mode switching: effects made again only on a change, the shared
// slots handed to registered secondary scenes in every case, the dynamic and
// interior variants, and the shadow buffers released and created around mode
// 0 while the super render is on (observed through counting services).
#include "engine/render_mode.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/secondary_scenes.h"
#include "renderers/builtin_effects.h"
#include "scene/builtin_effect_slots.h"
#include "scene/render_mode_state.h"
#include "scene/scene_context.h"

namespace {

struct Calls {
    std::vector<SceneContext*> effects, released, created;
};
Calls calls;

class RenderModes : public ::testing::Test {
protected:
    SceneContextPtr main = makeSceneContext(), second = makeSceneContext();
    RenderModeServices saved = renderModeServices;
    SecondaryScene record;

    void SetUp() override
    {
        ASSERT_TRUE(main && second);
        calls = {};
        renderModeServices = {[](SceneContext* s) { calls.effects.push_back(s); },
                              [](SceneContext* s, SceneContext*) { calls.released.push_back(s); },
                              [](SceneContext* s, SceneContext*) { calls.created.push_back(s); }};
        SecondaryScene_construct(&record);
        record.scene = second.get();
        registerSecondaryScene(main.get(), &record);
        ASSERT_EQ(main->secondarySceneList.count, 1);
        for (int i = 0; i < kSceneBuiltInEffects; ++i)
            main->builtInEffects[i] = reinterpret_cast<VertexBuffer*>(static_cast<uintptr_t>(0x100 + 8 * i));
        main->renderMode = main->renderModeInterior = main->renderModeDynamic = 2;
    }
    void TearDown() override
    {
        unregisterSecondaryScene(main.get(), &record);
        record.scene = nullptr;
        SecondaryScene_destroy(&record, 0);
        renderModeServices = saved;
    }
    bool secondShares() const
    {
        for (int i = 0; i < kSceneBuiltInEffects; ++i)
            if (isSharedEffectSlot(i) && second->builtInEffects[i] != main->builtInEffects[i]) return false;
        return second->builtInEffects[effect_slot::currentWaterEffect] == nullptr &&
               second->builtInEffects[170] == nullptr;
    }
};

TEST_F(RenderModes, SameModeCreatesNothingButShares)
{
    setRenderMode(main.get(), 2);
    EXPECT_TRUE(calls.effects.empty());
    EXPECT_TRUE(secondShares());
}

TEST_F(RenderModes, ChangeSetsAllThreeAndCreatesEffects)
{
    main->renderModeInterior = 3;
    setRenderMode(main.get(), 1);
    EXPECT_EQ(main->renderMode, 1);
    EXPECT_EQ(main->renderModeInterior, 1);
    EXPECT_EQ(main->renderModeDynamic, 1);
    ASSERT_EQ(calls.effects.size(), 1u);
    EXPECT_EQ(calls.effects[0], main.get());
    EXPECT_EQ(second->renderMode, 0);  // without the super render the modes stay the secondary's own
    EXPECT_TRUE(calls.released.empty());
    EXPECT_TRUE(calls.created.empty());
    EXPECT_TRUE(secondShares());
}

TEST_F(RenderModes, SuperRenderReleasesAndCreatesShadowBuffers)
{
    main->superRendu = 1;
    main->renderMode = 0;
    setRenderMode(main.get(), 2);
    EXPECT_EQ((std::vector<SceneContext*>{main.get(), second.get()}), calls.released);
    EXPECT_TRUE(calls.created.empty());
    EXPECT_EQ(second->renderMode, 2);
    EXPECT_EQ(second->renderModeDynamic, 2);
    setRenderMode(main.get(), 0);
    EXPECT_EQ((std::vector<SceneContext*>{main.get(), second.get()}), calls.created);
    EXPECT_EQ(calls.released.size(), 2u);
    setRenderMode(main.get(), 3);  // 0 -> 3 releases again; 3 -> 1 neither
    setRenderMode(main.get(), 1);
    EXPECT_EQ(calls.released.size(), 4u);
    EXPECT_EQ(calls.created.size(), 2u);
    EXPECT_EQ(calls.effects.size(), 4u);
}

TEST_F(RenderModes, DynamicAndInteriorVariants)
{
    setRenderModeDynamic(main.get(), 2);  // equal to renderMode: nothing changes
    EXPECT_EQ(main->renderModeDynamic, 2);
    EXPECT_TRUE(calls.effects.empty());
    EXPECT_TRUE(secondShares());

    main->renderModeDynamic = 1;
    setRenderModeDynamic(main.get(), 2);
    EXPECT_EQ(main->renderModeDynamic, 1);  // still left as it was

    setRenderModeDynamic(main.get(), 3);
    EXPECT_EQ(main->renderMode, 2);
    EXPECT_EQ(main->renderModeDynamic, 3);
    EXPECT_EQ(calls.effects.size(), 1u);
    EXPECT_EQ(second->renderModeDynamic, 0);  // super render off: modes not taken

    main->superRendu = 1;
    setRenderModeInterior(main.get(), 0);
    EXPECT_EQ(main->renderMode, 2);
    EXPECT_EQ(main->renderModeInterior, 0);
    EXPECT_EQ(second->renderMode, 2);
    EXPECT_EQ(second->renderModeInterior, 0);
    EXPECT_EQ(second->renderModeDynamic, 3);
    EXPECT_TRUE(calls.released.empty());
    EXPECT_TRUE(calls.created.empty());
}

// While a renderer draws (its effect pointers held across script hooks) a
// mode change waits for the outermost draw to end, and then runs once with
// the last value asked for.
TEST_F(RenderModes, AChangeDuringADrawWaitsForItsEnd)
{
    beginBuiltInEffectUse();
    beginBuiltInEffectUse();
    setRenderMode(main.get(), 1);
    setRenderMode(main.get(), 3);
    setRenderModeDynamic(main.get(), 0);
    EXPECT_EQ(main->renderMode, 2);
    EXPECT_EQ(main->renderModeDynamic, 2);
    EXPECT_TRUE(calls.effects.empty());
    endBuiltInEffectUse();
    EXPECT_EQ(main->renderMode, 2);
    EXPECT_TRUE(calls.effects.empty());
    endBuiltInEffectUse();
    EXPECT_EQ(main->renderMode, 3);
    EXPECT_EQ(main->renderModeInterior, 3);
    EXPECT_EQ(main->renderModeDynamic, 0);
    EXPECT_EQ(calls.effects.size(), 2u);  // the change, then the dynamic variant
    EXPECT_TRUE(secondShares());
    EXPECT_FALSE(builtInEffectsInUse());
}

}  // namespace
