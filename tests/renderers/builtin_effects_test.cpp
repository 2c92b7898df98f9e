// The scene's built-in effect set: the slot table, the sets of the four
// render modes made in their phases (counted compiles), release, sharing
// with secondary scenes, the shader reference table and the operations on
// it, the shared constants per render mode and the sampler associations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_context.h"

namespace {

using namespace effect_slot;

// Names as the effects are known, from a table that drops the prefix.
std::string fullName(const std::string& n)
{
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
    // "SHADOWMAPPING4_TREE" and "SHADOWZBUFFER" come back as they are, while "SHADOWVEGETALS"
    // matches neither stem and becomes "EFFECT_SCRIPT_SHADOWVEGETALS".
    if (n.rfind("SHADOWMAPPING", 0) == 0 || n.rfind("SHADOWZBUFFER", 0) == 0) return n;
    return "EFFECT_SCRIPT_" + n;
}

// Turns a short table name into its slot number through fullName. An unknown name is reported with
// the name as given, but the check does not stop the caller, which still gets the lookup's
// negative result.
int slotOf(const std::string& n)
{
    int slot = findBuiltInEffectSlot(fullName(n).c_str());
    EXPECT_GE(slot, 0) << n;
    return slot;
}

// The set a mode should hold, worked out from the slot table alone with no scene involved. Modes
// are cumulative, hence the <= comparison. The kind must be tested as well: slots that are not
// effects have mode -1, which would pass <= for every mode.
std::set<std::string> modeSet(int mode)
{
    std::set<std::string> names;
    for (int s = 0; s < kBuiltInEffectSlotCount; ++s)
        if (builtInEffectSlotKind(s) == BuiltInEffectSlotKind::Effect && builtInEffectSlotMode(s) <= mode)
            names.insert(builtInEffectSlotName(s));
    return names;
}

// The set a scene really holds, as names, to be compared with modeSet. Slots of other kinds are
// left out because a selection slot can hold the same pointer as an effect slot and would add a
// name that modeSet does not have.
std::set<std::string> madeSet(const SceneContext* scene)
{
    std::set<std::string> names;
    for (int s = 0; s < kBuiltInEffectSlotCount; ++s)
        if (builtInEffectSlotKind(s) == BuiltInEffectSlotKind::Effect && scene->builtInEffects[s])
            names.insert(builtInEffectSlotName(s));
    return names;
}

TEST(BuiltInEffectSlots, OrderKindsAndModes)
{
    // Counts the slots by kind, with the enum's value as the index, so the totals checked after
    // the loop depend on the order of the enumerators as well as on the table.
    int kinds[3] = {0, 0, 0};
    std::set<std::string> names;
    // Index into the effect texts. It moves on effect slots alone, so the other kinds may lie
    // between two effects without upsetting the match between slot order and text order.
    int effect = 0;
    for (int s = 0; s < kBuiltInEffectSlotCount; ++s) {
        const char* name = builtInEffectSlotName(s);
        ASSERT_NE(name, nullptr);
        // Gathering the names in a set makes the size check after the loop a test for duplicates:
        // 170 slots must give 170 different names. The lookup by name then has one possible
        // answer, and it must lead back to the same slot.
        names.insert(name);
        EXPECT_EQ(findBuiltInEffectSlot(name), s);
        BuiltInEffectSlotKind kind = builtInEffectSlotKind(s);
        kinds[(int)kind]++;
        if (kind == BuiltInEffectSlotKind::Effect) {
            // The effect slots run in the order of the effect texts.
            EXPECT_STREQ(name, sceneEffectTexts()[effect].name) << s;
            ++effect;
        } else {
            EXPECT_EQ(builtInEffectSlotMode(s), -1) << name;
        }
    }
    // The three kinds together fill the table: 128 + 22 + 20 = 170. A slot added or moved to
    // another kind changes at least one of these numbers.
    EXPECT_EQ(kBuiltInEffectSlotCount, 170);
    EXPECT_EQ(names.size(), 170u);
    EXPECT_EQ(kinds[0], 128);
    EXPECT_EQ(kinds[1], 22);
    EXPECT_EQ(kinds[2], 20);
    // The slots the scene buffers already name.
    EXPECT_EQ(EFFECT_SCRIPT_REF, kEffectScriptRef);
    EXPECT_EQ(EFFECT_SCRIPT_REF_MORPH, kEffectScriptRefMorph);
    EXPECT_EQ(EFFECT_SCRIPT_BUMP, kEffectScriptBump);
    EXPECT_EQ(EFFECT_SCRIPT_SHADOWOBJTREE, kEffectScriptShadowObjTree);
    EXPECT_EQ(EFFECT_SCRIPT_SHADOW_MORPH, kEffectScriptShadowMorph);
    EXPECT_EQ(activeBump2LightEffect, kEffectWorldBump);
    EXPECT_EQ(EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, kEffectScriptBumpEnvmapBasic);
    EXPECT_EQ(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC, kEffectScriptBumpEnvmapMorphBasic);
    // Two slots pinned by plain number. 169 is the last index of the 170 slots, so anything
    // inserted before it shows up here.
    EXPECT_EQ(currentWaterEffect, 37);
    EXPECT_EQ(EFFECT_SCRIPT_SHADER_POINTCLOUD, 169);
    // A higher mode's set holds every lower mode's.
    EXPECT_EQ(modeSet(0).size(), 44u);
    // The steps between the sizes are 12, 38 and 34. The tests that raise the mode of an existing
    // scene rely on them: going from mode 0 to mode 2 compiles 94 - 44 = 50 effects, and from 2 to
    // 3 it compiles 128 - 94 = 34.
    EXPECT_EQ(modeSet(1).size(), 56u);
    EXPECT_EQ(modeSet(2).size(), 94u);
    EXPECT_EQ(modeSet(3).size(), 128u);
    // The edges of the lookups: 170 is one past the last slot and -1 lies before the first, and
    // both give a null name. An unknown name and a null name both give -1.
    EXPECT_EQ(builtInEffectSlotName(170), nullptr);
    EXPECT_EQ(builtInEffectSlotName(-1), nullptr);
    EXPECT_EQ(findBuiltInEffectSlot("EFFECT_SCRIPT_NONE"), -1);
    EXPECT_EQ(findBuiltInEffectSlot(nullptr), -1);
}

// One line of the expected reference table: the number an effect is referred to by, and its name
// in the short form that fullName completes.
struct ReferenceRow {
    int number;
    const char* name;
};
// The expected numbering is written out by hand, so that it does not come from the code under
// test. Number and slot are different things: number 14 is BUMP and number 121 is FLAT, wherever
// their slots lie. The tests on replacing references use these numbers directly.
const ReferenceRow kReferences[] = {
    {0, "SHADOWMAPPING1"},
    {1, "SHADOWMAPPING4"},
    {2, "SHADOWZBUFFER"},
    {3, "SHADOWMAPPING1_MORPH"},
    {4, "SHADOWMAPPING4_MORPH"},
    {5, "SHADOWZBUFFER_MORPH"},
    {6, "SHADOWMAPPING1_TREE"},
    {7, "SHADOWMAPPING4_TREE"},
    {8, "SHADOWZBUFFER_TREE"},
    {9, "SHADOWVEGETALS"},
    {10, "REF"},
    {11, "REF_MORPH"},
    {12, "WATER_AMB_BASIC"},
    {13, "WATER_BASIC"},
    {14, "BUMP"},
    {15, "MORPH_EMPTY_BASIC"},
    {16, "MORPH_PLAIN_BASIC"},
    {17, "SHADOW_MORPH"},
    {18, "MORPH_AMB"},
    {19, "BUMP2_BASIC"},
    {20, "BUMP2_AMB"},
    {21, "BUMP_ENVMAP_BASIC"},
    {22, "BUMP_ENVMAP_MORPH_BASIC"},
    {23, "BUMPWO_BASIC"},
    {24, "BUMPWO_MORPH_BASIC"},
    {25, "BUMPWO_A_BASIC"},
    {26, "BUMPWO_A_MORPH_BASIC"},
    {27, "BUMPWO_D_BASIC"},
    {28, "BUMPWO_D_MORPH_BASIC"},
    {29, "SHADOWS_INSIDE"},
    {30, "LIGHTMAPS"},
    {31, "BUMPWO_D_AMB"},
    {32, "BUMPWO_D_AMB_MORPH"},
    {33, "AMBIENT"},
    {34, "AMBIENT_MORPH"},
    {35, "SHADOWOBJTREE"},
    {36, "SHADOWVOLUM"},
    {37, "BUMP_ENVMAP_AMB"},
    {38, "BUMP_ENVMAP_MORPH_AMB"},
    {39, "WATER_ONE_BASIC"},
    {40, "MORPH_EMPTY_ONE"},
    {41, "MORPH_PLAIN_ONE"},
    {42, "MORPH_EMPTY_FOURTY"},
    {43, "MORPH_PLAIN_FOURTY"},
    {44, "BUMP2_ONE"},
    {45, "BUMP2_FOURTY"},
    {46, "BUMP_ENVMAP_ONE"},
    {47, "BUMP_ENVMAP_MORPH_ONE"},
    {48, "BUMP_ENVMAP_FOURTY"},
    {49, "BUMP_ENVMAP_MORPH_FOURTY"},
    {50, "BUMPWO_ONE"},
    {51, "BUMPWO_MORPH_ONE"},
    {52, "BUMPWO_FOURTY"},
    {53, "BUMPWO_MORPH_FOURTY"},
    {54, "BUMPWO_A_ONE"},
    {55, "BUMPWO_A_MORPH_ONE"},
    {56, "BUMPWO_A_FOURTY"},
    {57, "BUMPWO_A_MORPH_FOURTY"},
    {58, "BUMPWO_D_ONE"},
    {59, "BUMPWO_D_MORPH_ONE"},
    {60, "BUMPWO_D_MIX_ONE"},
    {61, "BUMPWO_D_MIX_MORPH_ONE"},
    {62, "WATER_ONE_SOFT_BASIC"},
    {63, "MORPH_EMPTY_ONE_SOFT"},
    {64, "MORPH_PLAIN_ONE_SOFT"},
    {65, "MORPH_EMPTY_FOURTY_SOFT"},
    {66, "MORPH_PLAIN_FOURTY_SOFT"},
    {67, "BUMP2_ONE_SOFT"},
    {68, "BUMP2_FOURTY_SOFT"},
    {69, "BUMP_ENVMAP_ONE_SOFT"},
    {70, "BUMP_ENVMAP_MORPH_ONE_SOFT"},
    {71, "BUMP_ENVMAP_FOURTY_SOFT"},
    {72, "BUMP_ENVMAP_MORPH_FOURTY_SOFT"},
    {73, "BUMPWO_ONE_SOFT"},
    {74, "BUMPWO_MORPH_ONE_SOFT"},
    {75, "BUMPWO_FOURTY_SOFT"},
    {76, "BUMPWO_MORPH_FOURTY_SOFT"},
    {77, "BUMPWO_A_ONE_SOFT"},
    {78, "BUMPWO_A_MORPH_ONE_SOFT"},
    {79, "BUMPWO_A_FOURTY_SOFT"},
    {80, "BUMPWO_A_MORPH_FOURTY_SOFT"},
    {81, "BUMPWO_D_ONE_SOFT"},
    {82, "BUMPWO_D_MORPH_ONE_SOFT"},
    {83, "BUMPWO_D_MIX_ONE_SOFT"},
    {84, "BUMPWO_D_MIX_MORPH_ONE_SOFT"},
    {85, "AMBIENT_ONE"},
    {86, "AMBIENT_MORPH_ONE"},
    {87, "AMBIENT_FOURTY"},
    {88, "AMBIENT_MORPH_FOURTY"},
    {89, "SHADOWMAPPINGS"},
    {90, "SHADOWMAPPINGS_MORPH"},
    {91, "SHADOWMAPPINGS_TREE"},
    {92, "MORPH_EMPTY_SPOT"},
    {93, "MORPH_PLAIN_SPOT"},
    {94, "BUMP2_SPOT"},
    {95, "BUMPWO_SPOT"},
    {96, "BUMPWO_MORPH_SPOT"},
    {97, "MORPH_EMPTY_SPOT_SOFT"},
    {98, "MORPH_PLAIN_SPOT_SOFT"},
    {99, "BUMP2_SPOT_SOFT"},
    {100, "BUMPWO_SPOT_SOFT"},
    {101, "BUMPWO_MORPH_SPOT_SOFT"},
    {102, "MORPH_EMPTY_SPOTM"},
    {103, "MORPH_PLAIN_SPOTM"},
    {104, "BUMP2_SPOTM"},
    {105, "BUMPWO_SPOTM"},
    {106, "BUMPWO_MORPH_SPOTM"},
    {107, "MORPH_EMPTY_SPOTM_SOFT"},
    {108, "MORPH_PLAIN_SPOTM_SOFT"},
    {109, "BUMP2_SPOTM_SOFT"},
    {110, "BUMPWO_SPOTM_SOFT"},
    {111, "BUMPWO_MORPH_SPOTM_SOFT"},
    {112, "MORPH_EMPTY_SPM"},
    {113, "MORPH_PLAIN_SPM"},
    {114, "BUMP2_SPM"},
    {115, "BUMPWO_SPM"},
    {116, "BUMPWO_MORPH_SPM"},
    {117, "WATER_AMB_BUMP"},
    {118, "WATER_BUMP"},
    {119, "WATER_ONE_BUMP"},
    {120, "WATER_ONE_SOFT_BUMP"},
    {121, "FLAT"},
    {122, "FLAT_MORPH"},
};

TEST(ShaderReferenceTable, NumbersAndNames)
{
    // The row count must match before the rows are walked; otherwise a reference added to the code
    // but not to this table would go unchecked.
    ASSERT_EQ(sizeof kReferences / sizeof kReferences[0], size_t(kShaderReferenceCount));
    std::set<int> slots;
    for (const ReferenceRow& r : kReferences) {
        // fullName returns a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(shaderReferenceName(r.number), fullName(r.name)) << r.number;
        EXPECT_EQ(shaderReferenceSlot(r.number), slotOf(r.name)) << r.number;
        slots.insert(shaderReferenceSlot(r.number));
    }
    // 123 numbers giving 123 different slots means that no two numbers share an effect. With 128
    // effects in all, 128 - 123 = 5 are left without a number.
    EXPECT_EQ(slots.size(), 123u);
    // The five without a number: the four point-cloud effects and the DOF.
    for (int s :
         {EFFECT_SCRIPT_SHADER_DOF, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1,
          EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4, EFFECT_SCRIPT_SHADER_POINTCLOUD})
        EXPECT_EQ(slots.count(s), 0u);
    // 123 is the first number past the table. 123 and 127 still fall inside the arrays of a scene
    // context, whose entries 123 to 127 are expected to stay empty, so the lookup has to refuse
    // them by itself.
    for (int bad : {-1, 123, 127, 200}) {
        EXPECT_EQ(shaderReferenceSlot(bad), -1);
        EXPECT_EQ(shaderReferenceName(bad), nullptr);
    }
}

// ---- With effects (GL) ----

struct BuiltInEffects : GlTest {
    // Owns every context a test asks for. The tests work with plain pointers to the contexts,
    // which stay valid when this vector grows, because growing moves the owners and not the
    // contexts.
    std::vector<SceneContextPtr> scenes;

    // Gives a context with its mode set and no effects yet. The test makes them itself, so that it
    // can count the compiles or share another scene's set first.
    SceneContext* scene(int mode)
    {
        scenes.push_back(makeSceneContext());
        SceneContext* s = scenes.back().get();
        s->renderMode = mode;
        return s;
    }
    // Releases the effects of every scene, including those a test has already released, before the
    // vector lets the contexts themselves go. A test must therefore leave no made-up pointer or
    // script effect in a scene's slots when it ends.
    void TearDown() override
    {
        for (SceneContextPtr& s : scenes)
            if (s) releaseBuiltInEffects(s.get());
    }
    // Compiles made by one call.
    static int64_t create(SceneContext* s)
    {
        // The compile counter runs on over all scenes and tests, so only the difference across the
        // call says how many effects this call compiled.
        int64_t before = builtInEffectCompileCount();
        createBuiltInEffects(s);
        return builtInEffectCompileCount() - before;
    }
};

// Returns the holder by reference, so that fullScene can fill it on first use and the
// environment's TearDown can empty it.
SceneContextPtr& sharedFullScene()
{
    static SceneContextPtr scene;
    return scene;
}

// The shared scene's effects are released at the end of the run, while the
// GL context still exists.
struct FullSceneRelease : ::testing::Environment {
    // Runs once after the last test. If no selected test asked for the full scene, the holder is
    // empty and there is nothing to release. The effects go first, because the context that lists
    // them is dropped right after.
    void TearDown() override
    {
        SceneContextPtr& scene = sharedFullScene();
        if (!scene) return;
        releaseBuiltInEffects(scene.get());
        scene.reset();
    }
};
::testing::Environment* const fullSceneRelease = ::testing::AddGlobalTestEnvironment(new FullSceneRelease);

// A scene's full set, made once for the tests that only read it.
SceneContext* fullScene()
{
    // Made on the first call and handed to every later caller, so the 128 effects are compiled
    // once for all of them. A test that changes something here has to undo it or leave values that
    // the next test sets again before reading them.
    SceneContextPtr& scene = sharedFullScene();
    if (!scene) {
        scene = makeSceneContext();
        scene->renderMode = 3;
        createBuiltInEffects(scene.get());
    }
    return scene.get();
}

// Checks the state a make leaves behind apart from the effects themselves: each selection slot
// points at its default effect, and the remaining slots that must be empty are empty.
void expectRestingSelections(const SceneContext* s)
{
    // Pairs of a selection slot and the effect it rests on. The two daylight mix selections rest
    // on the same plain BUMPWO_D effects as the daylight ones, not on a MIX effect.
    const std::pair<int, int> resting[] = {
        {activeWaterEffect, EFFECT_SCRIPT_WATER_BASIC},
        {activeWaterOneEffect, EFFECT_SCRIPT_WATER_ONE_BASIC},
        {activeWaterAmbientEffect, EFFECT_SCRIPT_WATER_AMB_BASIC},
        {activeWaterOneSoftEffect, EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC},
        {activeBump2LightEffect, EFFECT_SCRIPT_BUMP2_BASIC},
        {activeWorldLightEffect, EFFECT_SCRIPT_BUMPWO_BASIC},
        {activeWorldLightMorphEffect, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC},
        {activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_A_BASIC},
        {activeWorldLightAMorphEffect, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC},
        {activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_BASIC},
        {activeWorldDaylightMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
        {activeWorldDaylightMixEffect, EFFECT_SCRIPT_BUMPWO_D_BASIC},
        {activeWorldDaylightMixMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
        {activeEnvmapLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC},
        {activeEnvmapMorphLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC},
        {activeMorphEmptyLightEffect, EFFECT_SCRIPT_MORPH_EMPTY_BASIC},
        {activeMorphPlainLightEffect, EFFECT_SCRIPT_MORPH_PLAIN_BASIC},
    };
    // Compares pointers, so a pair also agrees when both are null. That is the right result where
    // the mode lacks the effect: in mode 0 or 1 both activeWaterOneEffect and
    // EFFECT_SCRIPT_WATER_ONE_BASIC are empty.
    for (auto [selection, effect] : resting)
        EXPECT_EQ(s->builtInEffects[selection], s->builtInEffects[effect]) << builtInEffectSlotName(selection);
    // These five have no resting effect, so a make must leave them null.
    for (int slot : {currentMorphEffect, currentWaterEffect, activeShadowMappingEffect, activeShadowMappingMorphEffect,
                     activeShadowMappingTreeEffect})
        EXPECT_EQ(s->builtInEffects[slot], nullptr) << builtInEffectSlotName(slot);
    // Runs over the context's whole array, which may be longer than the slot table. The range test
    // comes first in the condition, so the kind is never asked for a slot beyond the table.
    for (int slot = 0; slot < kSceneBuiltInEffects; ++slot)
        if (slot >= kBuiltInEffectSlotCount || builtInEffectSlotKind(slot) == BuiltInEffectSlotKind::Reserved) {
            EXPECT_EQ(s->builtInEffects[slot], nullptr) << slot;
        }
}

// Every made effect sits where its reference points and carries its number.
void expectReferences(const SceneContext* s)
{
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        const VertexBuffer* e = s->builtInEffects[slot];
        if (!e || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
        // -666 is the mark of an effect that has no reference number, so there is no table entry
        // to follow for it.
        if (e->shaderRef == -666) continue;
        // The number is used as an array index below, so a negative one has to end the helper
        // here.
        ASSERT_GE(e->shaderRef, 0) << builtInEffectSlotName(slot);
        // Follows the circle once round: from the effect to its number, from the number to the
        // slot, both in the fixed table and in the scene's own copy, and from the saved pointer
        // back to the effect.
        EXPECT_EQ(shaderReferenceSlot(e->shaderRef), slot);
        EXPECT_EQ(s->shaderReferences[e->shaderRef], slot);
        EXPECT_EQ(s->savedShaderReferences[e->shaderRef], e);
    }
    for (int slot : {EFFECT_SCRIPT_SHADER_DOF, EFFECT_SCRIPT_SHADER_POINTCLOUD})
        if (s->builtInEffects[slot]) {
            EXPECT_EQ(s->builtInEffects[slot]->shaderRef, -666);
        }
    // The context's arrays have 128 entries and the table 123, so the last five stay at -1. The
    // numbers checked next hold the script slot standing in for each reference, and -1 there means
    // that none does.
    for (int k = 123; k < 128; ++k) EXPECT_EQ(s->shaderReferences[k], -1);
    for (int32_t n : s->shaderReferenceNumbers) EXPECT_EQ(n, -1);
}

struct BuiltInEffectsOfMode : BuiltInEffects, ::testing::WithParamInterface<int> {};

TEST_P(BuiltInEffectsOfMode, HoldItsSet)
{
    const int mode = GetParam();
    // Indexed by mode. The scene is new, so the compiles of its first make must equal the size of
    // the whole set: one compile for each effect and none for the selections.
    const int64_t expected[4] = {44, 56, 94, 128};
    SceneContext* s = scene(mode);
    EXPECT_EQ(create(s), expected[mode]);
    EXPECT_EQ(madeSet(s), modeSet(mode));
    // Set only by a make in mode 3, the mode whose set has all 128 effects.
    EXPECT_EQ(s->builtInEffectsComplete, mode == 3 ? 1 : 0);
    expectRestingSelections(s);
    expectReferences(s);
    // Mode 1 has no single-shadow water: those selections stay null.
    const bool water = mode >= 2, soft = mode == 3;
    // Shows from which mode a group exists: the single-shadow water from mode 2, its soft form in
    // mode 3, and SHADOWMAPPING1 from mode 1. BUMPWO_SPM belongs to every mode.
    EXPECT_EQ(s->builtInEffects[activeWaterOneEffect] != nullptr, water);
    EXPECT_EQ(s->builtInEffects[activeWaterOneSoftEffect] != nullptr, soft);
    EXPECT_EQ(s->builtInEffects[SHADOWMAPPING1] != nullptr, mode >= 1);
    EXPECT_NE(s->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPM], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, BuiltInEffectsOfMode, ::testing::Values(0, 1, 2, 3));

TEST_F(BuiltInEffects, HigherModeAddsOnlyWhatIsMissing)
{
    SceneContext* s = scene(0);
    EXPECT_EQ(create(s), 44);
    // Copies the pointers and not the effects, so the comparison below shows that the 44 existing
    // effects were kept as they are and not made a second time.
    VertexBuffer* before[kSceneBuiltInEffects];
    std::memcpy(before, s->builtInEffects, sizeof before);
    s->renderMode = 2;
    // The 50 missing ones alone: 94 for mode 2 less the 44 already there.
    EXPECT_EQ(create(s), 50);
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot)
        if (before[slot] && builtInEffectSlotKind(slot) == BuiltInEffectSlotKind::Effect) {
            EXPECT_EQ(s->builtInEffects[slot], before[slot]) << builtInEffectSlotName(slot);
        }
    EXPECT_EQ(madeSet(s), modeSet(2));
    // A lower mode removes nothing.
    s->renderMode = 1;
    // The set still compares equal to mode 2's although the scene now asks for mode 1.
    EXPECT_EQ(create(s), 0);
    EXPECT_EQ(madeSet(s), modeSet(2));
    // Mode 3 completes it; a second mode-3 call makes nothing but puts the
    // selections back and resets the overrides.
    s->renderMode = 3;
    // 128 - 94 = 34 are still missing, and with them the set is complete.
    EXPECT_EQ(create(s), 34);
    EXPECT_EQ(s->builtInEffectsComplete, 1);
    // Upsets one selection with another effect, one with null, and one reference number. The next
    // call compiles nothing, yet all three must be back at rest after it, so a complete set may
    // not turn the make into an empty call.
    s->builtInEffects[activeWorldLightEffect] = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_ONE];
    s->builtInEffects[activeWaterEffect] = nullptr;
    s->shaderReferenceNumbers[14] = 3;
    EXPECT_EQ(create(s), 0);
    expectRestingSelections(s);
    expectReferences(s);
}

TEST_F(BuiltInEffects, ReleaseThenCreateMakesNewEffects)
{
    SceneContext* s = scene(1);
    create(s);
    std::map<int, VertexBuffer*> old;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot)
        if (s->builtInEffects[slot]) old[slot] = s->builtInEffects[slot];
    // Gives the release something to undo; without it the numbers would be -1 before the release
    // and the check below would prove nothing.
    s->shaderReferenceNumbers[5] = 2;
    releaseBuiltInEffects(s);
    // Covers the selection slots too. They hold copies of the effect pointers, so one left
    // standing would point at a freed effect.
    for (VertexBuffer* e : s->builtInEffects) EXPECT_EQ(e, nullptr);
    for (uint8_t o : s->builtInEffectOwned) EXPECT_EQ(o, 0);
    for (int k = 0; k < kSceneShaderReferences; ++k) {
        EXPECT_EQ(s->shaderReferences[k], -1);
        EXPECT_EQ(s->savedShaderReferences[k], nullptr);
        EXPECT_EQ(s->shaderReferenceNumbers[k], -1);
    }
    // The full 56 compiles again, so nothing of the first set was kept for reuse, and the
    // references must lead to the new effects.
    EXPECT_EQ(create(s), 56);
    EXPECT_EQ(madeSet(s), modeSet(1));
    expectReferences(s);
}

TEST_F(BuiltInEffects, SecondarySceneSharesWithoutCompiling)
{
    SceneContext* main = fullScene();
    SceneContext* second = scene(3);
    // The order matters: sharing fills the slots first, and initShaderReferences then saves the
    // effects it finds in them. That is why the saved pointers below are the main scene's effects.
    shareBuiltInEffects(second, main);
    initShaderReferences(second);
    // Every slot is passed on except currentWaterEffect, which stays null in the secondary scene.
    for (int slot = 0; slot < kSceneBuiltInEffects; ++slot)
        EXPECT_EQ(second->builtInEffects[slot], slot == currentWaterEffect ? nullptr : main->builtInEffects[slot]);
    for (int k = 0; k < 123; ++k) {
        EXPECT_EQ(second->shaderReferences[k], shaderReferenceSlot(k));
        EXPECT_EQ(second->savedShaderReferences[k], main->builtInEffects[shaderReferenceSlot(k)]) << k;
    }
    for (int k = 123; k < 128; ++k) EXPECT_EQ(second->savedShaderReferences[k], nullptr);
    for (int32_t n : second->shaderReferenceNumbers) EXPECT_EQ(n, -1);
    // The mode-3 make finds all of its effects in the shared slots, so it compiles none and the
    // scene comes to own none.
    EXPECT_EQ(create(second), 0);
    // It owns nothing: its release leaves the main scene's effects alone.
    releaseOwnBuiltInEffects(second);
    EXPECT_NE(main->builtInEffects[EFFECT_SCRIPT_BUMP], nullptr);
    // The pointer alone would not show a freed effect, since the main scene's slot keeps its
    // value. The compiler is looked at as well, because it belongs to the effect's contents.
    EXPECT_NE(main->builtInEffects[EFFECT_SCRIPT_BUMP]->compiler, nullptr);
}

TEST_F(BuiltInEffects, SecondarySceneOwnsWhatItAdds)
{
    SceneContext* main = scene(0);
    create(main);
    SceneContext* second = scene(2);
    shareBuiltInEffects(second, main);
    initShaderReferences(second);
    // The secondary scene wants mode 2 and was given mode 0, so it makes the 94 - 44 = 50 missing
    // effects itself.
    EXPECT_EQ(create(second), 50);
    int owned = 0;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        // The flag is 1 for a slot whose effect this scene made and 0 for a shared one, so the sum
        // is the number of effects its own release has to free.
        owned += second->builtInEffectOwned[slot];
        if (main->builtInEffects[slot] && builtInEffectSlotKind(slot) == BuiltInEffectSlotKind::Effect) {
            EXPECT_EQ(second->builtInEffects[slot], main->builtInEffects[slot]);
        }
    }
    EXPECT_EQ(owned, 50);
    // Passing the main scene's set on again keeps the secondary scene's own.
    VertexBuffer* own = second->builtInEffects[EFFECT_SCRIPT_BUMPWO_ONE];
    reshareBuiltInEffects(second, main);
    EXPECT_EQ(second->builtInEffects[EFFECT_SCRIPT_BUMPWO_ONE], own);
    releaseOwnBuiltInEffects(second);  // ASan: frees exactly its 50
    EXPECT_NE(main->builtInEffects[EFFECT_SCRIPT_BUMP]->compiler, nullptr);
}

// A list node whose data is the context itself.
SceneContext* nodeContext(const SceneListNode* node) { return node ? static_cast<SceneContext*>(node->data) : nullptr; }

TEST_F(BuiltInEffects, EveryModeAtOnceReachesTheRegisteredScenes)
{
    SceneContext* main = scene(0);
    SceneContext* second = scene(0);
    SceneListNode node{nullptr, nullptr, second, 0};
    // The list is linked by hand with one node that lives on this test's stack, so first and last
    // are the same node.
    main->secondarySceneList.first = main->secondarySceneList.last = &node;
    main->secondarySceneList.count = 1;
    // The node's address serves as a pointer that can equal no effect. It shows that a slot
    // already filled in the secondary scene is not overwritten, and it must be gone again before
    // the scene is released.
    VertexBuffer* ownFlat = reinterpret_cast<VertexBuffer*>(&node);  // only compared
    second->builtInEffects[EFFECT_SCRIPT_FLAT] = ownFlat;
    createAllBuiltInEffects(main, nodeContext);
    // Makes the sets of all modes but leaves the scene's own mode as it was: still 0, although all
    // 128 effects are there.
    EXPECT_EQ(main->renderMode, 0);
    EXPECT_EQ(madeSet(main), modeSet(3));
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        VertexBuffer* expected = main->builtInEffects[slot];
        if (slot == EFFECT_SCRIPT_FLAT) expected = ownFlat;
        // Three effects and the current water are not passed on, so their slots stay null in the
        // secondary scene even though the main scene now has the effects.
        if (slot == EFFECT_SCRIPT_FLAT_MORPH || slot == EFFECT_SCRIPT_BUMP_ENVMAP_AMB ||
            slot == EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB || slot == currentWaterEffect)
            expected = nullptr;
        EXPECT_EQ(second->builtInEffects[slot], expected) << builtInEffectSlotName(slot);
    }
    // Passing on fills the effect slots and nothing else; the secondary scene's saved references
    // are not touched.
    for (int k = 0; k < kSceneShaderReferences; ++k) EXPECT_EQ(second->savedShaderReferences[k], nullptr);
    // While the scene is a secondary context nothing is passed on.
    for (VertexBuffer*& e : second->builtInEffects) e = nullptr;
    main->secondaryContext = 1;
    createAllBuiltInEffects(main, nodeContext);
    for (VertexBuffer* e : second->builtInEffects) EXPECT_EQ(e, nullptr);
    // The node goes out of scope with this test while the context lives on until TearDown, so the
    // list must not keep pointing at it.
    main->secondarySceneList = {};
}

// A script effect of the scene in script slot n.
VertexBuffer* addScriptEffect(SceneContext* s, int n, const char* effectName)
{
    // Builds a real effect outside the built-in set, with a cube as geometry and the text of a
    // built-in effect. The scene merely refers to it: the test has to delete the buffer and clear
    // the script slot itself.
    auto* e = new VertexBuffer();
    VertexBuffer_construct(e);
    fillVertexBufferUnitCube(e);
    char* message = compileSceneEffect(e, findSceneEffectText(effectName));
    EXPECT_EQ(message, nullptr) << message;
    // compileSceneEffect answers with null on success and otherwise with a message that the caller
    // frees. free accepts null, so both results can pass through here.
    std::free(message);
    s->scriptShaders[n] = {1, e, {}};
    return e;
}

TEST_F(BuiltInEffects, ReferencesReplaceAndRestore)
{
    SceneContext* s = scene(2);
    create(s);
    VertexBuffer* bump = s->builtInEffects[EFFECT_SCRIPT_BUMP];
    // The script effect is compiled from the BUMPWO_SPOTM text on purpose: that text has a MULTI
    // constant, which is needed further down when it takes the place of reference 105.
    VertexBuffer* mine = addScriptEffect(s, 4, "EFFECT_SCRIPT_BUMPWO_SPOTM");
    EXPECT_TRUE(setShaderReference(s, 14, 4));
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMP], mine);
    EXPECT_EQ(s->shaderReferenceNumbers[14], 4);
    EXPECT_TRUE(restoreShaderReference(s, 14));
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    // Restoring puts the built-in effect back into its slot but keeps the number, so the scene
    // still knows which script effect was chosen for reference 14.
    EXPECT_EQ(s->shaderReferenceNumbers[14], 4);
    // Refused: numbers outside the table, no script effect there.
    for (int ref : {123, -1, 200}) {
        EXPECT_FALSE(setShaderReference(s, ref, 4)) << ref;
        EXPECT_FALSE(restoreShaderReference(s, ref)) << ref;
    }
    // Script slot 5 is empty and the other numbers name no script effect either. The refusals must
    // leave BUMP in place, not merely return false.
    for (int shd : {-1, 5, 64, 1000}) EXPECT_FALSE(setShaderReference(s, 14, shd)) << shd;
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    // A reference of a mode-3 effect is not set in mode 2: refused too.
    EXPECT_FALSE(setShaderReference(s, 73, 4));
    // A replacement standing in a MULTI list receives MULTI.
    EXPECT_TRUE(setShaderReference(s, 105, 4));  // EFFECT_SCRIPT_BUMPWO_SPOTM
    EffectConstant* multi = findEffectConstant(mine->compiler, "MULTI");
    ASSERT_NE(multi, nullptr);
    // No bind is called in this test, so the value must have been written by setShaderReference
    // itself. Otherwise the replacement would draw with its own MULTI until the next bind.
    EXPECT_FLOAT_EQ(multi->vector[1], shadowDepthMulti.y);
    // The save keeps the built-in effect, so a release never takes the
    // script effect for it: the script effect survives, nothing leaks.
    VertexBuffer* spotm = s->savedShaderReferences[105];
    ASSERT_EQ(spotm->shaderRef, 105);
    // Saves while the script effect stands in the slot. Taking over whatever the slot holds would
    // lose the last pointer to the built-in effect, so the saved one must stay and the replacement
    // must stay in use.
    saveShaderReferences(s);
    EXPECT_EQ(s->savedShaderReferences[105], spotm);
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM], mine);
    // Released with the replacement still in place. The built-in effect must go by way of the
    // saved pointer, and the script effect must survive, because the test deletes it next.
    releaseBuiltInEffects(s);
    EXPECT_NE(mine->compiler, nullptr);
    deleteVertexBuffer(mine);
    s->scriptShaders[4] = {0, nullptr, {}};
}

TEST_F(BuiltInEffects, RestoringBeforeScriptEffectsGo)
{
    SceneContext* s = scene(0);
    create(s);
    VertexBuffer* bump = s->builtInEffects[EFFECT_SCRIPT_BUMP];
    VertexBuffer* mine = addScriptEffect(s, 0, "EFFECT_SCRIPT_BUMP");
    setShaderReference(s, 14, 0);
    createBuiltInEffects(s);  // what scene close does first: save
    // Has to come before the script effect is deleted; otherwise the BUMP slot would be left
    // pointing at a freed buffer.
    restoreReplacedShaderReferences(s);
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    deleteVertexBuffer(mine);
    s->scriptShaders[0] = {0, nullptr, {}};
    // With the built-in effect already back in its slot, what remains to be done is resetting the
    // numbers to -1, which the restore before did not have to do.
    restoreAllShaderReferences(s);
    EXPECT_EQ(s->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    for (int32_t n : s->shaderReferenceNumbers) EXPECT_EQ(n, -1);
}

// ---- Constants and samplers ----

// Marks every MULTI, Radius and FALLOFF record of the scene's effects as
// untouched, binds, and answers which effects received which constant.
std::map<std::string, std::set<std::string>> boundConstants(SceneContext* s, int mode)
{
    // Works by marking: the first component of each record is set to -7777, a value that the bind
    // never writes, so a record with any other value afterwards was reached. Effects that lack one
    // of the constants are passed over.
    const char* names[] = {"MULTI", "Radius", "FALLOFF"};
    for (VertexBuffer* e : s->builtInEffects)
        if (e && e->compiler)
            for (const char* n : names)
                if (EffectConstant* c = findEffectConstant(e->compiler, n)) c->dirty = 0, c->vector[0] = -7777;
    // The bind picks its lists by the scene's mode, so the mode is switched for this one call and
    // put back. No effect is made or released, which lets the full mode-3 set answer for the lower
    // modes too.
    const int kept = s->renderMode;
    s->renderMode = mode;
    bindBuiltInEffectConstants(s);
    s->renderMode = kept;
    std::map<std::string, std::set<std::string>> out;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        VertexBuffer* e = s->builtInEffects[slot];
        if (!e || !e->compiler || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
        for (const char* n : names)
            if (EffectConstant* c = findEffectConstant(e->compiler, n))
                if (c->vector[0] != -7777) out[n].insert(builtInEffectSlotName(slot));
    }
    return out;
}

// Completes a list of short names so that it can be compared with the sets of full slot names.
std::set<std::string> named(std::initializer_list<const char*> names)
{
    std::set<std::string> out;
    for (const char* n : names) out.insert(fullName(n));
    return out;
}

using BoundLists = std::map<std::string, std::set<std::string>>;

// The MULTI, Radius and FALLOFF lists of every mode as one way of reading
// them sees them (bind answers, for a mode, which effects received which
// constant); MULTI is left at (0.00125, 4, 0.00025). The mode-3 lists.
BoundLists expectListsOfEveryMode(const std::function<BoundLists(int)>& bind)
{
    const std::set<std::string> spm =
        named({"BUMP2_SPM", "BUMPWO_SPM", "BUMPWO_MORPH_SPM", "MORPH_EMPTY_SPM", "MORPH_PLAIN_SPM"});
    // Modes 0 and 1 bind Radius on the five SPM effects and nothing else. Indexing the map with a
    // constant that nobody received creates an empty set, so the two empty checks work without a
    // lookup first.
    for (int mode : {0, 1}) {
        BoundLists bound = bind(mode);
        EXPECT_EQ(bound["Radius"], spm) << mode;
        EXPECT_TRUE(bound["MULTI"].empty()) << mode;
        EXPECT_TRUE(bound["FALLOFF"].empty()) << mode;
    }
    // The 4 in y differs from the 10 the callers put back at the end, so a bind that used a fixed
    // number in place of this global would be noticed.
    shadowDepthMulti = {0.00125f, 4.0f, 0.00025f};
    BoundLists two = bind(2);
    EXPECT_TRUE(two["FALLOFF"].empty());
    for (const std::string& n : two["MULTI"]) EXPECT_EQ(n.find("_SOFT"), std::string::npos) << n;
    EXPECT_TRUE(two["MULTI"].count("EFFECT_SCRIPT_BUMPWO_SPOTM"));
    EXPECT_TRUE(two["Radius"].count("EFFECT_SCRIPT_BUMPWO_SPOTM"));
    // The counts are kept as sums of the groups that make up the lists. Mode 2 has 4 + 15 + 9 + 5
    // + 5 = 38 effects with MULTI and 5 + 5 = 10 with Radius.
    EXPECT_EQ(two["MULTI"].size(), 4u + 15 + 9 + 5 + 5);
    EXPECT_EQ(two["Radius"].size(), 5u + 5);
    BoundLists three = bind(3);
    // Mode 3 keeps the 38 of mode 2 and adds 15 + 9 + 5 + 5 = 34 more, 72 in all. FALLOFF goes to
    // 9 + 5 + 5 = 19 of them: the 15 of the first added group, BUMPWO_ONE_SOFT among them, receive
    // MULTI without it.
    EXPECT_EQ(three["MULTI"].size(), 4u + 15 + 9 + 5 + 5 + 15 + 9 + 5 + 5);
    EXPECT_TRUE(three["MULTI"].count("EFFECT_SCRIPT_BUMPWO_ONE_SOFT"));
    EXPECT_FALSE(three["FALLOFF"].count("EFFECT_SCRIPT_BUMPWO_ONE_SOFT"));
    EXPECT_FALSE(three["FALLOFF"].count("EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC"));
    EXPECT_TRUE(three["MULTI"].count("EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT"));
    EXPECT_TRUE(three["FALLOFF"].count("EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT"));
    EXPECT_EQ(three["FALLOFF"].size(), 9u + 5 + 5);
    EXPECT_EQ(three["Radius"].size(), 5u + 5 + 5);
    return three;
}

TEST_F(BuiltInEffects, ConstantsPerMode)
{
    SceneContext* s = fullScene();
    expectListsOfEveryMode([s](int mode) { return boundConstants(s, mode); });
    // The last bind inside the helper was the one for mode 3, so the records still hold its values
    // and can be checked number by number. The fourth component of MULTI must be 0, as the global
    // has three.
    const VertexBuffer* spotm = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM];
    const EffectConstant* multi = findEffectConstant(spotm->compiler, "MULTI");
    const EffectConstant* radius = findEffectConstant(spotm->compiler, "Radius");
    ASSERT_TRUE(multi && radius);
    EXPECT_FLOAT_EQ(multi->vector[0], 0.00125f);
    EXPECT_FLOAT_EQ(multi->vector[1], 4.0f);
    EXPECT_FLOAT_EQ(multi->vector[2], 0.00025f);
    EXPECT_FLOAT_EQ(multi->vector[3], 0.0f);
    EXPECT_FLOAT_EQ(radius->vector[0], 0.5f);
    EXPECT_FLOAT_EQ(radius->vector[1], -0.5f);
    EXPECT_FLOAT_EQ(radius->vector[2], 0.0f);
    const EffectConstant* falloff =
        findEffectConstant(s->builtInEffects[EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT]->compiler, "FALLOFF");
    ASSERT_NE(falloff, nullptr);
    EXPECT_FLOAT_EQ(falloff->vector[0], 0.042f);
    EXPECT_FLOAT_EQ(falloff->vector[2], 0.042f);
    // The depth values are global and outlive this test, so they are put back to y = 10 for the
    // tests that follow.
    shadowDepthMulti = {0.00125f, 10.0f, 0.00025f};
}

// The same lists read back from the GL programs: every effect is drawn by
// the device (which uploads its changed constants) and glGetUniformfv reads
// the uniforms of each of its passes.
struct BuiltInEffectUniforms : drawtest::DrawTest {
    // None of the bound constants has this as its first component, and a small whole number is
    // exact in a float, so it can be compared with == after the trip through GL.
    static constexpr float kSentinel = -77.0f;
    static constexpr const char* kNames[3] = {"MULTI", "Radius", "FALLOFF"};

    // Draws each effect slot once. Drawing is what carries changed constant records into the GL
    // programs, so it must come between setting a constant and reading its uniform. The selection
    // slots would draw the same effects again and are skipped.
    void drawEvery(SceneContext* s)
    {
        for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
            VertexBuffer* e = s->builtInEffects[slot];
            if (!e || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
            setCurrentVertexBuffer(d, e);
            drawCurrentVertexBuffer(d);
        }
        setCurrentVertexBuffer(d, nullptr);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // The uniform's value in the first pass whose program keeps it; false
    // when no pass does.
    static bool uniform(const VertexBuffer* e, const char* name, std::array<float, 4>* out)
    {
        // The script may have more passes than the buffer has program slots, so the smaller number
        // limits the loop.
        const int passes = std::min(getShaderPassCount(e->compiler), kVertexBufferPasses);
        for (int p = 0; p < passes; ++p) {
            const GLuint program = e->passObjects.program[p];
            if (!program) continue;
            const GLint at = glGetUniformLocation(program, name);
            // GL reports -1 for a name that is not an active uniform, which includes one the
            // linker dropped because the pass does not use it. Another pass may still have it, so
            // the search goes on.
            if (at < 0) continue;
            glGetUniformfv(program, at, out->data());
            return true;
        }
        return false;
    }
    // Sets every constant of the three to the sentinel in GL, binds for the
    // mode, draws again and answers which effects' uniforms changed, each
    // change checked against the value it must have.
    BoundLists bound(SceneContext* s, int mode)
    {
        // The sentinel goes the whole way through the records and a draw into GL. Without that
        // first round, a uniform still holding the value of the mode tested before would look as
        // if this mode had bound it.
        const Vector3 sentinel = {kSentinel, kSentinel, kSentinel};
        for (VertexBuffer* e : s->builtInEffects)
            if (e && e->compiler)
                for (const char* n : kNames)
                    if (findEffectConstant(e->compiler, n)) setEffectVector(e, n, &sentinel);
        drawEvery(s);
        const int kept = s->renderMode;
        s->renderMode = mode;
        bindBuiltInEffectConstants(s);
        s->renderMode = kept;
        // The second draw uploads what the bind changed. Records that the bind did not reach still
        // hold the sentinel, and so do their uniforms.
        drawEvery(s);
        const Vector3 m = shadowDepthMulti;
        const std::map<std::string, std::array<float, 4>> expected = {
            {"MULTI", {m.x, m.y, m.z, 0}},
            {"Radius", {kBuiltInRadius[0], kBuiltInRadius[1], kBuiltInRadius[2], 0}},
            {"FALLOFF", {kBuiltInFalloff[0], kBuiltInFalloff[1], kBuiltInFalloff[2], 0}},
        };
        BoundLists out;
        for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
            const VertexBuffer* e = s->builtInEffects[slot];
            if (!e || !e->compiler || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
            for (const char* n : kNames) {
                std::array<float, 4> v{};
                // Uniforms of the text that no record serves keep GL's 0.
                if (!findEffectConstant(e->compiler, n) || !uniform(e, n, &v) || v[0] == kSentinel) continue;
                out[n].insert(builtInEffectSlotName(slot));
                for (int c = 0; c < 4; ++c)
                    EXPECT_FLOAT_EQ(v[size_t(c)], expected.at(n)[size_t(c)]) << builtInEffectSlotName(slot) << " " << n;
            }
        }
        return out;
    }
};

// A scene's built-in effects get their GL programs when first drawn: after
// the start every effect holds its compiled script and program texts but no
// program; a draw makes the drawn effect's programs (which link) and no
// other's, and the release frees both kinds.
TEST_F(BuiltInEffectUniforms, ProgramsAreMadeWhenAnEffectIsFirstDrawn)
{
    // Uses a scene of its own and not the shared one, whose effects may already have their
    // programs from another test's draws.
    SceneContextPtr s = makeSceneContext();
    s->renderMode = 1;
    createBuiltInEffects(s.get());
    std::vector<int> slots;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        VertexBuffer* e = s->builtInEffects[slot];
        if (!e || builtInEffectSlotKind(slot) != BuiltInEffectSlotKind::Effect) continue;
        ASSERT_NE(e->compiler, nullptr) << builtInEffectSlotName(slot);
        EXPECT_TRUE(effectProgramsPending(e)) << builtInEffectSlotName(slot);
        EXPECT_EQ(e->passObjects.program[0], 0u) << builtInEffectSlotName(slot);
        EXPECT_NE(e->passProgramTexts[0][0], nullptr) << builtInEffectSlotName(slot);
        slots.push_back(slot);
    }
    ASSERT_GT(slots.size(), 40u);
    VertexBuffer* first = s->builtInEffects[SHADOWMAPPING1];
    VertexBuffer* other = s->builtInEffects[EFFECT_SCRIPT_FLAT];
    ASSERT_TRUE(first && other);
    setCurrentVertexBuffer(d, first);
    drawCurrentVertexBuffer(d);
    setCurrentVertexBuffer(d, nullptr);
    // The one draw must have made the programs of every pass of this effect, and each must link.
    // FLAT, which was not drawn, must still be waiting for its own.
    EXPECT_FALSE(effectProgramsPending(first));
    const int passes = std::min(getShaderPassCount(first->compiler), kVertexBufferPasses);
    for (int p = 0; p < passes; ++p) {
        GLint linked = 0;
        ASSERT_NE(first->passObjects.program[p], 0u);
        glGetProgramiv(first->passObjects.program[p], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << p;
    }
    EXPECT_TRUE(effectProgramsPending(other));
    EXPECT_EQ(other->passObjects.program[0], 0u);
    // Every effect's texts build when it is drawn.
    drawEvery(s.get());
    for (int slot : slots) {
        EXPECT_FALSE(effectProgramsPending(s->builtInEffects[slot])) << builtInEffectSlotName(slot);
        GLint linked = 0;
        // Looks at the first pass of each effect; the passes of a whole effect were gone through
        // above for SHADOWMAPPING1.
        glGetProgramiv(s->builtInEffects[slot]->passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << builtInEffectSlotName(slot);
    }
    releaseBuiltInEffects(s.get());
}

TEST_F(BuiltInEffectUniforms, ConstantsPerModeInTheGlPrograms)
{
    SceneContext* s = fullScene();
    const BoundLists three = expectListsOfEveryMode([this, s](int mode) { return bound(s, mode); });
    // setShadowsPenumbra's push: a new MULTI.y reaches every program that
    // keeps MULTI, without a compile.
    const int64_t compiles = builtInEffectCompileCount();
    shadowDepthMulti.y = 2.0f;
    BoundLists penumbra = bound(s, 3);
    EXPECT_EQ(builtInEffectCompileCount(), compiles);
    // The same effects must be reached as with the former value. That each one holds y = 2 is
    // already checked inside bound, which compares the uniforms with the current global.
    EXPECT_EQ(penumbra["MULTI"], three.at("MULTI"));
    shadowDepthMulti = {0.00125f, 10.0f, 0.00025f};
}

// A group of effects that share one sampler layout. Each sampler name is paired with the code it
// must be stored under, and the order of the pairs has no meaning.
struct SamplerRow {
    std::vector<const char*> effects;
    std::vector<std::pair<const char*, int>> samplers;  // code -1: the Bump code
};

TEST_F(BuiltInEffects, SamplerTable)
{
    const std::vector<SamplerRow> rows = {
        {{"FLAT", "FLAT_MORPH"}, {{"Tex", 1}, {"Bump", -1}}},
        {{"SHADOWMAPPING1", "SHADOWMAPPINGS", "SHADOWMAPPING1_MORPH", "SHADOWMAPPINGS_MORPH", "SHADOWMAPPING1_TREE",
          "SHADOWMAPPINGS_TREE"},
         {{"Tex", 1}, {"Shd", 6}}},
        {{"SHADOWMAPPING4", "SHADOWMAPPING4_MORPH", "SHADOWMAPPING4_TREE"},
         {{"Tex", 1}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{"SHADOWZBUFFER", "SHADOWZBUFFER_MORPH", "SHADOWZBUFFER_TREE"}, {{"Tex", 1}}},
        {{"WATER_BASIC", "WATER_BUMP", "WATER_AMB_BASIC", "WATER_AMB_BUMP"}, {{"Tex", 1}, {"Bump", -1}, {"Env", 6}}},
        {{"WATER_ONE_BASIC", "WATER_ONE_BUMP", "WATER_ONE_SOFT_BASIC", "WATER_ONE_SOFT_BUMP"},
         {{"Tex", 1}, {"Bump", -1}, {"Env", 6}, {"Shd", 7}}},
        {{"BUMP", "MORPH_EMPTY_BASIC", "MORPH_PLAIN_BASIC", "MORPH_AMB", "BUMP2_AMB", "BUMPWO_BASIC",
          "BUMPWO_MORPH_BASIC", "BUMPWO_A_BASIC", "BUMPWO_A_MORPH_BASIC", "BUMPWO_D_BASIC", "BUMPWO_D_MORPH_BASIC",
          "BUMPWO_D_AMB", "BUMPWO_D_AMB_MORPH", "AMBIENT", "AMBIENT_MORPH"},
         {{"Tex", 1}, {"Bump", -1}}},
        {{"BUMP2_BASIC"}, {{"Tex", 1}, {"Env", 2}, {"Bump", -1}}},
        {{"BUMP_ENVMAP_BASIC", "BUMP_ENVMAP_MORPH_BASIC", "BUMP_ENVMAP_AMB", "BUMP_ENVMAP_MORPH_AMB"},
         {{"Tex", 1}, {"Bump", -1}, {"Env", 2}}},
        {{"LIGHTMAPS"}, {{"LightTex", 1}}},
        {{"MORPH_EMPTY_SPM", "MORPH_PLAIN_SPM", "BUMPWO_SPM", "BUMPWO_MORPH_SPM"},
         {{"Tex", 1}, {"Bump", -1}, {"Spot", 7}}},
        {{"BUMP2_SPM"}, {{"Tex", 1}, {"Bump", -1}, {"Env", 2}, {"Spot", 7}}},
        {{"MORPH_EMPTY_ONE",
          "MORPH_PLAIN_ONE",
          "BUMPWO_ONE",
          "BUMPWO_MORPH_ONE",
          "BUMPWO_A_ONE",
          "BUMPWO_A_MORPH_ONE",
          "BUMPWO_D_ONE",
          "BUMPWO_D_MORPH_ONE",
          "BUMPWO_D_MIX_ONE",
          "BUMPWO_D_MIX_MORPH_ONE",
          "AMBIENT_ONE",
          "AMBIENT_MORPH_ONE",
          "MORPH_EMPTY_SPOT",
          "MORPH_PLAIN_SPOT",
          "BUMPWO_SPOT",
          "BUMPWO_MORPH_SPOT",
          "MORPH_EMPTY_ONE_SOFT",
          "MORPH_PLAIN_ONE_SOFT",
          "BUMPWO_ONE_SOFT",
          "BUMPWO_MORPH_ONE_SOFT",
          "BUMPWO_A_ONE_SOFT",
          "BUMPWO_A_MORPH_ONE_SOFT",
          "BUMPWO_D_ONE_SOFT",
          "BUMPWO_D_MORPH_ONE_SOFT",
          "BUMPWO_D_MIX_ONE_SOFT",
          "BUMPWO_D_MIX_MORPH_ONE_SOFT",
          "MORPH_EMPTY_SPOT_SOFT",
          "MORPH_PLAIN_SPOT_SOFT",
          "BUMPWO_SPOT_SOFT",
          "BUMPWO_MORPH_SPOT_SOFT"},
         {{"Tex", 1}, {"Bump", -1}, {"Shd", 6}}},
        {{"BUMP2_ONE", "BUMP_ENVMAP_ONE", "BUMP_ENVMAP_MORPH_ONE", "BUMP2_SPOT", "BUMP2_ONE_SOFT",
          "BUMP_ENVMAP_ONE_SOFT", "BUMP_ENVMAP_MORPH_ONE_SOFT", "BUMP2_SPOT_SOFT"},
         {{"Tex", 1}, {"Bump", -1}, {"Env", 2}, {"Shd", 6}}},
        {{"MORPH_EMPTY_FOURTY", "MORPH_PLAIN_FOURTY", "BUMPWO_FOURTY", "BUMPWO_MORPH_FOURTY", "BUMPWO_A_FOURTY",
          "BUMPWO_A_MORPH_FOURTY", "AMBIENT_FOURTY", "AMBIENT_MORPH_FOURTY", "MORPH_EMPTY_FOURTY_SOFT",
          "MORPH_PLAIN_FOURTY_SOFT", "BUMPWO_FOURTY_SOFT", "BUMPWO_MORPH_FOURTY_SOFT", "BUMPWO_A_FOURTY_SOFT",
          "BUMPWO_A_MORPH_FOURTY_SOFT"},
         {{"Tex", 1}, {"Bump", -1}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{"BUMP2_FOURTY", "BUMP_ENVMAP_FOURTY", "BUMP_ENVMAP_MORPH_FOURTY", "BUMP2_FOURTY_SOFT",
          "BUMP_ENVMAP_FOURTY_SOFT", "BUMP_ENVMAP_MORPH_FOURTY_SOFT"},
         {{"Tex", 1}, {"Bump", -1}, {"Env", 2}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{"MORPH_EMPTY_SPOTM", "MORPH_PLAIN_SPOTM", "BUMPWO_SPOTM", "BUMPWO_MORPH_SPOTM", "MORPH_EMPTY_SPOTM_SOFT",
          "MORPH_PLAIN_SPOTM_SOFT", "BUMPWO_SPOTM_SOFT", "BUMPWO_MORPH_SPOTM_SOFT"},
         {{"Tex", 1}, {"Bump", -1}, {"Shd", 6}, {"Spot", 7}}},
        {{"BUMP2_SPOTM", "BUMP2_SPOTM_SOFT"}, {{"Tex", 1}, {"Bump", -1}, {"Env", 2}, {"Shd", 6}, {"Spot", 7}}},
    };
    SceneContext* s = fullScene();
    // Another association on a listed effect goes with the re-bind.
    setEffectAssociation(s->builtInEffects[EFFECT_SCRIPT_BUMP], "Extra", 3);
    // The Bump sampler moves with the switch: code 5 when it is 0 and code 14 when it is 1. All
    // other codes are the same in both rounds.
    for (int bumpSwitch : {0, 1}) {
        const int bump = bumpSwitch ? 14 : 5;
        bindBuiltInEffectSamplers(s, bumpSwitch);
        std::set<int> listed;
        for (const SamplerRow& row : rows)
            for (const char* effect : row.effects) {
                const int slot = slotOf(effect);
                listed.insert(slot);
                const VertexBuffer* e = s->builtInEffects[slot];
                ASSERT_NE(e, nullptr) << effect;
                std::map<int, std::string> expected;
                // Turns the row round into code and name, with -1 replaced by the current Bump
                // code. For BUMP with the switch at 1 this gives 1 = Tex and 14 = Bump.
                for (auto [name, code] : row.samplers) expected[code < 0 ? bump : code] = name;
                // Codes without an expected name must be empty. This catches the "Extra" set under
                // code 3, and in the second round a Bump left behind under code 5.
                for (int code = 1; code < kVertexBufferAssociations; ++code) {
                    const char* held = e->associationNames[code];
                    if (expected.count(code)) {
                        EXPECT_STREQ(held, expected[code].c_str()) << effect << " " << code;
                    } else EXPECT_EQ(held, nullptr) << effect << " " << code;
                }
            }
        // 128 - 12 = 116 different effects. The slots are kept in a set, so an effect written in
        // two rows by mistake would count once and the total would fall short.
        EXPECT_EQ(listed.size(), 128u - 12);  // the twelve the table leaves out
    }
    // The full scene is shared, so the switch goes back to 0 and does not stay where the last
    // round left it.
    bindBuiltInEffectSamplers(s, 0);
}

TEST_F(BuiltInEffects, DrawingDefersRequests)
{
    // Static, because the lambda below has no captures and can reach only variables that are not
    // local to the call. It is cleared first, since its content would survive a repeated run of
    // the test.
    static std::vector<int32_t> ran;
    ran.clear();
    auto record = [](SceneContext*, int32_t v) { ran.push_back(v); };
    SceneContext* s = scene(0);
    EXPECT_FALSE(builtInEffectsInUse());
    EXPECT_FALSE(deferWhileDrawing(record, s, 1));  // no draw: the caller goes on
    beginBuiltInEffectUse();
    // Uses nest: after two begins the first end must run nothing, and the second one releases the
    // request.
    beginBuiltInEffectUse();
    EXPECT_TRUE(builtInEffectsInUse());
    EXPECT_TRUE(deferWhileDrawing(record, s, 2));
    EXPECT_TRUE(deferWhileDrawing(record, s, 3));  // replaces the value
    endBuiltInEffectUse();
    EXPECT_TRUE(ran.empty());
    endBuiltInEffectUse();
    // One entry and not two: the request with 3 took the place of the one with 2. The 1 is missing
    // as well, because the refused call neither ran nor stored it.
    EXPECT_EQ(ran, std::vector<int32_t>{3});
    EXPECT_FALSE(builtInEffectsInUse());
    endBuiltInEffectUse();  // unbalanced: nothing
}

}  // namespace
