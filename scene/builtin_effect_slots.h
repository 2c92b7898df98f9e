// The 170 built-in effect slots of a SceneContext (entries 0 to 169 of its
// builtInEffects): 128 effect slots that hold the scene's built-in effects,
// 22 selection slots that the renderers and the object drawing re-point per
// pass, and 20 reserved slots (the environment-map and A places of the five
// spot families) that stay null. One named constant per slot, in slot order.
#pragma once

// EFFECT(name, lowest render mode that has the effect), SELECTION(name),
// RESERVED(name). An effect slot's name is its effect's name.
#define KRU_BUILTIN_EFFECT_SLOTS(EFFECT, SELECTION, RESERVED) \
    EFFECT(EFFECT_SCRIPT_LIGHTMAPS, 0)                        \
    EFFECT(EFFECT_SCRIPT_SHADOWVEGETALS, 0)                   \
    EFFECT(EFFECT_SCRIPT_REF, 0)                              \
    EFFECT(EFFECT_SCRIPT_REF_MORPH, 0)                        \
    EFFECT(EFFECT_SCRIPT_BUMP, 0)                             \
    EFFECT(EFFECT_SCRIPT_SHADOWOBJTREE, 0)                    \
    EFFECT(EFFECT_SCRIPT_SHADOWVOLUM, 0)                      \
    SELECTION(currentMorphEffect)                             \
    SELECTION(activeMorphEmptyLightEffect)                    \
    SELECTION(activeMorphPlainLightEffect)                    \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_BASIC, 0)                \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_BASIC, 0)                \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_ONE, 2)                  \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_ONE, 2)                  \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_FOURTY, 2)               \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_FOURTY, 2)               \
    EFFECT(EFFECT_SCRIPT_MORPH_AMB, 0)                        \
    EFFECT(EFFECT_SCRIPT_SHADOW_MORPH, 0)                     \
    SELECTION(activeWorldLightEffect)                         \
    SELECTION(activeWorldLightAEffect)                        \
    SELECTION(activeWorldDaylightEffect)                      \
    SELECTION(activeWorldDaylightMixEffect)                   \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_AMB, 0)                     \
    EFFECT(EFFECT_SCRIPT_AMBIENT, 0)                          \
    SELECTION(activeWorldLightMorphEffect)                    \
    SELECTION(activeWorldLightAMorphEffect)                   \
    SELECTION(activeWorldDaylightMorphEffect)                 \
    SELECTION(activeWorldDaylightMixMorphEffect)              \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH, 0)               \
    EFFECT(EFFECT_SCRIPT_AMBIENT_MORPH, 0)                    \
    EFFECT(EFFECT_SCRIPT_AMBIENT_ONE, 2)                      \
    EFFECT(EFFECT_SCRIPT_AMBIENT_MORPH_ONE, 2)                \
    EFFECT(EFFECT_SCRIPT_AMBIENT_FOURTY, 2)                   \
    EFFECT(EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY, 2)             \
    SELECTION(activeBump2LightEffect)                         \
    EFFECT(EFFECT_SCRIPT_BUMP2_AMB, 0)                        \
    SELECTION(activeWaterEffect)                              \
    SELECTION(currentWaterEffect)                             \
    EFFECT(EFFECT_SCRIPT_WATER_BASIC, 0)                      \
    EFFECT(EFFECT_SCRIPT_WATER_BUMP, 0)                       \
    SELECTION(activeWaterOneEffect)                           \
    EFFECT(EFFECT_SCRIPT_WATER_ONE_BASIC, 2)                  \
    EFFECT(EFFECT_SCRIPT_WATER_ONE_BUMP, 2)                   \
    SELECTION(activeWaterAmbientEffect)                       \
    EFFECT(EFFECT_SCRIPT_WATER_AMB_BASIC, 0)                  \
    EFFECT(EFFECT_SCRIPT_WATER_AMB_BUMP, 0)                   \
    SELECTION(activeWaterOneSoftEffect)                       \
    EFFECT(EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC, 3)             \
    EFFECT(EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP, 3)              \
    EFFECT(EFFECT_SCRIPT_SHADOWS_INSIDE, 0)                   \
    SELECTION(activeEnvmapLightEffect)                        \
    SELECTION(activeEnvmapMorphLightEffect)                   \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, 0)                \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC, 0)          \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_ONE, 2)                  \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE, 2)            \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY, 2)               \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY, 2)         \
    SELECTION(activeShadowMappingEffect)                      \
    EFFECT(SHADOWMAPPING1, 1)                                 \
    EFFECT(SHADOWMAPPING4, 1)                                 \
    EFFECT(SHADOWMAPPINGS, 1)                                 \
    EFFECT(SHADOWZBUFFER, 1)                                  \
    SELECTION(activeShadowMappingMorphEffect)                 \
    EFFECT(SHADOWMAPPING1_MORPH, 1)                           \
    EFFECT(SHADOWMAPPING4_MORPH, 1)                           \
    EFFECT(SHADOWMAPPINGS_MORPH, 1)                           \
    EFFECT(SHADOWZBUFFER_MORPH, 1)                            \
    SELECTION(activeShadowMappingTreeEffect)                  \
    EFFECT(SHADOWMAPPING1_TREE, 1)                            \
    EFFECT(SHADOWMAPPING4_TREE, 1)                            \
    EFFECT(SHADOWMAPPINGS_TREE, 1)                            \
    EFFECT(SHADOWZBUFFER_TREE, 1)                             \
    EFFECT(EFFECT_SCRIPT_BUMPWO_BASIC, 0)                     \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_BASIC, 0)                   \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_BASIC, 0)                   \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_BASIC, 0)               \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC, 0)             \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC, 0)             \
    EFFECT(EFFECT_SCRIPT_BUMPWO_FOURTY, 2)                    \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_FOURTY, 2)                  \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY, 2)              \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY, 2)            \
    EFFECT(EFFECT_SCRIPT_BUMPWO_ONE, 2)                       \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_ONE, 2)                     \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_ONE, 2)                     \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MIX_ONE, 2)                 \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_ONE, 2)                 \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE, 2)               \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE, 2)               \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE, 2)           \
    EFFECT(EFFECT_SCRIPT_BUMP2_BASIC, 0)                      \
    EFFECT(EFFECT_SCRIPT_BUMP2_FOURTY, 2)                     \
    EFFECT(EFFECT_SCRIPT_BUMP2_ONE, 2)                        \
    EFFECT(EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT, 3)               \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT, 3)             \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT, 3)         \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT, 3)       \
    EFFECT(EFFECT_SCRIPT_BUMPWO_ONE_SOFT, 3)                  \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT, 3)                \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT, 3)                \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT, 3)            \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT, 3)            \
    EFFECT(EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT, 3)          \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT, 3)          \
    EFFECT(EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT, 3)      \
    EFFECT(EFFECT_SCRIPT_BUMP2_FOURTY_SOFT, 3)                \
    EFFECT(EFFECT_SCRIPT_BUMP2_ONE_SOFT, 3)                   \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_AMB, 0)                  \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB, 0)            \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT, 3)             \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT, 3)       \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT, 3)          \
    EFFECT(EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT, 3)    \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT, 3)             \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT, 3)             \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT, 3)          \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT, 3)          \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_SPOT, 2)                 \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_SPOT, 2)                 \
    EFFECT(EFFECT_SCRIPT_BUMP2_SPOT, 2)                       \
    RESERVED(reservedSpotEnvmap)                              \
    RESERVED(reservedSpotEnvmapMorph)                         \
    EFFECT(EFFECT_SCRIPT_BUMPWO_SPOT, 2)                      \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_SPOT, 2)                \
    RESERVED(reservedSpotA)                                   \
    RESERVED(reservedSpotAMorph)                              \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT, 3)            \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT, 3)            \
    EFFECT(EFFECT_SCRIPT_BUMP2_SPOT_SOFT, 3)                  \
    RESERVED(reservedSpotSoftEnvmap)                          \
    RESERVED(reservedSpotSoftEnvmapMorph)                     \
    EFFECT(EFFECT_SCRIPT_BUMPWO_SPOT_SOFT, 3)                 \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT, 3)           \
    RESERVED(reservedSpotSoftA)                               \
    RESERVED(reservedSpotSoftAMorph)                          \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_SPM, 0)                  \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_SPM, 0)                  \
    EFFECT(EFFECT_SCRIPT_BUMP2_SPM, 0)                        \
    RESERVED(reservedSpmEnvmap)                               \
    RESERVED(reservedSpmEnvmapMorph)                          \
    EFFECT(EFFECT_SCRIPT_BUMPWO_SPM, 0)                       \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_SPM, 0)                 \
    RESERVED(reservedSpmA)                                    \
    RESERVED(reservedSpmAMorph)                               \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_SPOTM, 2)                \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_SPOTM, 2)                \
    EFFECT(EFFECT_SCRIPT_BUMP2_SPOTM, 2)                      \
    RESERVED(reservedSpotmEnvmap)                             \
    RESERVED(reservedSpotmEnvmapMorph)                        \
    EFFECT(EFFECT_SCRIPT_BUMPWO_SPOTM, 2)                     \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM, 2)               \
    RESERVED(reservedSpotmA)                                  \
    RESERVED(reservedSpotmAMorph)                             \
    EFFECT(EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT, 3)           \
    EFFECT(EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT, 3)           \
    EFFECT(EFFECT_SCRIPT_BUMP2_SPOTM_SOFT, 3)                 \
    RESERVED(reservedSpotmSoftEnvmap)                         \
    RESERVED(reservedSpotmSoftEnvmapMorph)                    \
    EFFECT(EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT, 3)                \
    EFFECT(EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT, 3)          \
    RESERVED(reservedSpotmSoftA)                              \
    RESERVED(reservedSpotmSoftAMorph)                         \
    EFFECT(EFFECT_SCRIPT_FLAT, 0)                             \
    EFFECT(EFFECT_SCRIPT_FLAT_MORPH, 0)                       \
    EFFECT(EFFECT_SCRIPT_SHADER_DOF, 0)                       \
    EFFECT(EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS, 0)        \
    EFFECT(EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1, 0)            \
    EFFECT(EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4, 0)            \
    EFFECT(EFFECT_SCRIPT_SHADER_POINTCLOUD, 0)

namespace effect_slot {

// Keeps the name and drops the mode, which only the table in builtin_effect_slots.cpp needs. The
// macro is undefined again after the enum because that file defines KRU_SLOT_EFFECT anew with
// another body, and two different definitions alive at once would not compile.
#define KRU_SLOT_EFFECT(name, mode) name,
// Serves for selection and reserved slots alike, since a constant carries no kind. Reserved
// entries must still yield a constant, because they hold the numbering in place: each of the five
// spot families takes nine slots in the same order, starting at 118, 127, 136, 145 and 154.
// EFFECT_SCRIPT_BUMPWO_SPOT is therefore 118 + 5 = 123 and EFFECT_SCRIPT_BUMPWO_SPOT_SOFT is 127 +
// 5 = 132. Without the two reserved places before it, the first would become 121 and every later
// slot would shift too.
#define KRU_SLOT_OTHER(name) name,
// No constant has an explicit value, so a slot's number is its position in the list, counted from
// 0: EFFECT_SCRIPT_LIGHTMAPS is 0, EFFECT_SCRIPT_BUMP 4, currentMorphEffect 7 and
// EFFECT_SCRIPT_SHADER_POINTCLOUD 169. An entry inserted in the middle renumbers everything after
// it, so code that writes a slot as a plain number must change with it. The enum is unscoped, so a
// constant converts to int and can index an array directly, while the namespace keeps the many
// names out of the global scope.
enum : int {
    KRU_BUILTIN_EFFECT_SLOTS(KRU_SLOT_EFFECT, KRU_SLOT_OTHER, KRU_SLOT_OTHER)
        kCount  // 170; builtInEffects entries 170 to 172 stay null
};
#undef KRU_SLOT_EFFECT
#undef KRU_SLOT_OTHER

}  // namespace effect_slot

// Follows from the list through kCount, so it is not edited by hand. It sizes the name table in
// builtin_effect_slots.cpp, which expands the same list and so has exactly one initialiser per
// slot, and it bounds the range check and the name search there. It counts the named slots, not
// the length of builtInEffects, which has entries beyond them: 169 is the last number with a name,
// and builtInEffectSlotName(170) gives null.
constexpr int kBuiltInEffectSlotCount = effect_slot::kCount;

// Only Effect goes with a render mode of 0 or more; the other two go with -1. Slot 4 is Effect
// with mode 0, slot 7 Selection with -1 and slot 121 Reserved with -1. A number outside the table
// also reads as Reserved with -1, so Reserved alone does not show that a slot exists; the name
// does, being null only outside the table. Effect has the value 0, so a zero-initialised kind
// reads as Effect. Unlike the slot constants, a kind does not convert to int without a cast.
enum class BuiltInEffectSlotKind : int { Effect, Selection, Reserved };

// The slot's name ("EFFECT_SCRIPT_BUMP", "activeWorldLightEffect", ...); null
// outside 0..169.
const char* builtInEffectSlotName(int slot);
// The slot's kind; Reserved outside 0..169.
BuiltInEffectSlotKind builtInEffectSlotKind(int slot);
// The lowest render mode whose set holds the slot's effect; -1 for a slot
// that holds no effect.
int builtInEffectSlotMode(int slot);
// The slot of a name; -1 for a name that names none.
int findBuiltInEffectSlot(const char* name);
