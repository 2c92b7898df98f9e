// The shader reference table and the operations on a scene's references.
#include "renderers/shader_references.h"

#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_constants.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

using namespace effect_slot;

// Reference number -> built-in effect slot. Scripts pass these numbers.
constexpr int16_t kReferenceSlots[kShaderReferenceCount] = {
    SHADOWMAPPING1,                               // 0
    SHADOWMAPPING4,                               // 1
    SHADOWZBUFFER,                                // 2
    SHADOWMAPPING1_MORPH,                         // 3
    SHADOWMAPPING4_MORPH,                         // 4
    SHADOWZBUFFER_MORPH,                          // 5
    SHADOWMAPPING1_TREE,                          // 6
    SHADOWMAPPING4_TREE,                          // 7
    SHADOWZBUFFER_TREE,                           // 8
    EFFECT_SCRIPT_SHADOWVEGETALS,                 // 9
    EFFECT_SCRIPT_REF,                            // 10
    EFFECT_SCRIPT_REF_MORPH,                      // 11
    EFFECT_SCRIPT_WATER_AMB_BASIC,                // 12
    EFFECT_SCRIPT_WATER_BASIC,                    // 13
    EFFECT_SCRIPT_BUMP,                           // 14
    EFFECT_SCRIPT_MORPH_EMPTY_BASIC,              // 15
    EFFECT_SCRIPT_MORPH_PLAIN_BASIC,              // 16
    EFFECT_SCRIPT_SHADOW_MORPH,                   // 17
    EFFECT_SCRIPT_MORPH_AMB,                      // 18
    EFFECT_SCRIPT_BUMP2_BASIC,                    // 19
    EFFECT_SCRIPT_BUMP2_AMB,                      // 20
    EFFECT_SCRIPT_BUMP_ENVMAP_BASIC,              // 21
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC,        // 22
    EFFECT_SCRIPT_BUMPWO_BASIC,                   // 23
    EFFECT_SCRIPT_BUMPWO_MORPH_BASIC,             // 24
    EFFECT_SCRIPT_BUMPWO_A_BASIC,                 // 25
    EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC,           // 26
    EFFECT_SCRIPT_BUMPWO_D_BASIC,                 // 27
    EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC,           // 28
    EFFECT_SCRIPT_SHADOWS_INSIDE,                 // 29
    EFFECT_SCRIPT_LIGHTMAPS,                      // 30
    EFFECT_SCRIPT_BUMPWO_D_AMB,                   // 31
    EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH,             // 32
    EFFECT_SCRIPT_AMBIENT,                        // 33
    EFFECT_SCRIPT_AMBIENT_MORPH,                  // 34
    EFFECT_SCRIPT_SHADOWOBJTREE,                  // 35
    EFFECT_SCRIPT_SHADOWVOLUM,                    // 36
    EFFECT_SCRIPT_BUMP_ENVMAP_AMB,                // 37
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB,          // 38
    EFFECT_SCRIPT_WATER_ONE_BASIC,                // 39
    EFFECT_SCRIPT_MORPH_EMPTY_ONE,                // 40
    EFFECT_SCRIPT_MORPH_PLAIN_ONE,                // 41
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY,             // 42
    EFFECT_SCRIPT_MORPH_PLAIN_FOURTY,             // 43
    EFFECT_SCRIPT_BUMP2_ONE,                      // 44
    EFFECT_SCRIPT_BUMP2_FOURTY,                   // 45
    EFFECT_SCRIPT_BUMP_ENVMAP_ONE,                // 46
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE,          // 47
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY,             // 48
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,       // 49
    EFFECT_SCRIPT_BUMPWO_ONE,                     // 50
    EFFECT_SCRIPT_BUMPWO_MORPH_ONE,               // 51
    EFFECT_SCRIPT_BUMPWO_FOURTY,                  // 52
    EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY,            // 53
    EFFECT_SCRIPT_BUMPWO_A_ONE,                   // 54
    EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE,             // 55
    EFFECT_SCRIPT_BUMPWO_A_FOURTY,                // 56
    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY,          // 57
    EFFECT_SCRIPT_BUMPWO_D_ONE,                   // 58
    EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE,             // 59
    EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,               // 60
    EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE,         // 61
    EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC,           // 62
    EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,           // 63
    EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT,           // 64
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,        // 65
    EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT,        // 66
    EFFECT_SCRIPT_BUMP2_ONE_SOFT,                 // 67
    EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,              // 68
    EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT,           // 69
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT,     // 70
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,        // 71
    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,  // 72
    EFFECT_SCRIPT_BUMPWO_ONE_SOFT,                // 73
    EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT,          // 74
    EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,             // 75
    EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,       // 76
    EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT,              // 77
    EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT,        // 78
    EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,           // 79
    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,     // 80
    EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT,              // 81
    EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT,        // 82
    EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT,          // 83
    EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT,    // 84
    EFFECT_SCRIPT_AMBIENT_ONE,                    // 85
    EFFECT_SCRIPT_AMBIENT_MORPH_ONE,              // 86
    EFFECT_SCRIPT_AMBIENT_FOURTY,                 // 87
    EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY,           // 88
    SHADOWMAPPINGS,                               // 89
    SHADOWMAPPINGS_MORPH,                         // 90
    SHADOWMAPPINGS_TREE,                          // 91
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT,               // 92
    EFFECT_SCRIPT_MORPH_PLAIN_SPOT,               // 93
    EFFECT_SCRIPT_BUMP2_SPOT,                     // 94
    EFFECT_SCRIPT_BUMPWO_SPOT,                    // 95
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT,              // 96
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,          // 97
    EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT,          // 98
    EFFECT_SCRIPT_BUMP2_SPOT_SOFT,                // 99
    EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,               // 100
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT,         // 101
    EFFECT_SCRIPT_MORPH_EMPTY_SPOTM,              // 102
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM,              // 103
    EFFECT_SCRIPT_BUMP2_SPOTM,                    // 104
    EFFECT_SCRIPT_BUMPWO_SPOTM,                   // 105
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM,             // 106
    EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,         // 107
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT,         // 108
    EFFECT_SCRIPT_BUMP2_SPOTM_SOFT,               // 109
    EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,              // 110
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT,        // 111
    EFFECT_SCRIPT_MORPH_EMPTY_SPM,                // 112
    EFFECT_SCRIPT_MORPH_PLAIN_SPM,                // 113
    EFFECT_SCRIPT_BUMP2_SPM,                      // 114
    EFFECT_SCRIPT_BUMPWO_SPM,                     // 115
    EFFECT_SCRIPT_BUMPWO_MORPH_SPM,               // 116
    EFFECT_SCRIPT_WATER_AMB_BUMP,                 // 117
    EFFECT_SCRIPT_WATER_BUMP,                     // 118
    EFFECT_SCRIPT_WATER_ONE_BUMP,                 // 119
    EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP,            // 120
    EFFECT_SCRIPT_FLAT,                           // 121
    EFFECT_SCRIPT_FLAT_MORPH,                     // 122
};

// Guards the 123-entry table above. The loops below run over the scene's whole record array, up to
// kSceneShaderReferences, so this test is what keeps them from reading past the end of
// kReferenceSlots.
bool isReference(int k) { return k >= 0 && k < kShaderReferenceCount; }

// The slot reference k of the scene names; null for none. A reference only
// ever names its own slot, so anything else (a record never constructed,
// entries 123 to 127) counts as none.
VertexBuffer** referencedSlot(SceneContext* scene, int k)
{
    // The range test has to come first: the || stops there, so neither array is indexed with a
    // number out of range. The comparison then accepts a record only if it holds exactly the slot
    // that the table gives for k, so reference 14 counts only while its record holds
    // EFFECT_SCRIPT_BUMP.
    if (!isReference(k) || scene->shaderReferences[k] != kReferenceSlots[k]) return nullptr;
    // The address of the slot is returned, not the effect in it, so that callers can replace the
    // effect. The slot itself may hold null; a null return means only that there is no such
    // reference.
    return &scene->builtInEffects[kReferenceSlots[k]];
}

// A built-in effect carries its reference number; script effects carry kNotSet.
bool isBuiltInEffectOf(const VertexBuffer* effect, int k) { return effect && effect->shaderRef == k; }

}  // namespace

// Answers from the fixed table alone, without looking at a scene, so a slot number from here does
// not show that a scene's own record has been set up. Reference 2 gives SHADOWZBUFFER and 123
// gives -1.
int shaderReferenceSlot(int reference) { return isReference(reference) ? kReferenceSlots[reference] : -1; }

const char* shaderReferenceName(int reference)
{
    // The range test runs before the table is read, so builtInEffectSlotName only ever receives a
    // slot taken from the table.
    return isReference(reference) ? builtInEffectSlotName(kReferenceSlots[reference]) : nullptr;
}

void initShaderReferences(SceneContext* scene)
{
    if (!scene) return;
    // The records must be written before the save below: referencedSlot checks them against the
    // table, and the save passes over each reference whose record does not match.
    for (int k = 0; k < kShaderReferenceCount; ++k) scene->shaderReferences[k] = kReferenceSlots[k];
    saveShaderReferences(scene);
}

void saveShaderReferences(SceneContext* scene)
{
    if (!scene) return;
    // Runs over every record, including the unused ones at the end, for which referencedSlot gives
    // null. The saved pointers must be null or point to live effects on entry, because the test
    // below reads shaderRef through them.
    for (int k = 0; k < kSceneShaderReferences; ++k) {
        VertexBuffer** slot = referencedSlot(scene, k);
        if (!slot) continue;
        VertexBuffer*& saved = scene->savedShaderReferences[k];
        // Keeps the saved built-in effect when a script effect stands in its slot. Say reference
        // 14 has saved a built-in effect whose shaderRef is 14, and its slot now holds a script
        // effect carrying kNotSet: all three conditions hold and the saved pointer stays. If the
        // slot holds a different effect that also has shaderRef 14, the last condition fails and
        // that one is saved instead. An empty slot fails the second condition, so null is saved.
        if (isBuiltInEffectOf(saved, k) && *slot && !isBuiltInEffectOf(*slot, k)) continue;
        saved = *slot;
    }
    // Cleared for skipped references too, whose slots still hold a script effect. A number of -1
    // therefore does not prove that the slot holds its built-in effect.
    for (int32_t& n : scene->shaderReferenceNumbers) n = -1;
}

void restoreAllShaderReferences(SceneContext* scene)
{
    if (!scene) return;
    // The copy is unconditional, so a reference whose saved effect is null ends with an empty
    // slot. The saved pointers themselves are left as they are.
    for (int k = 0; k < kSceneShaderReferences; ++k)
        if (VertexBuffer** slot = referencedSlot(scene, k)) *slot = scene->savedShaderReferences[k];
    for (int32_t& n : scene->shaderReferenceNumbers) n = -1;
}

void restoreReplacedShaderReferences(SceneContext* scene)
{
    if (!scene) return;
    for (int k = 0; k < kSceneShaderReferences; ++k) {
        VertexBuffer** slot = referencedSlot(scene, k);
        // Compares pointers and writes only the slots that differ. Unlike
        // restoreAllShaderReferences, it leaves shaderReferenceNumbers alone, so the script effect
        // numbers can still be read afterwards.
        if (slot && *slot != scene->savedShaderReferences[k]) *slot = scene->savedShaderReferences[k];
    }
}

// Nothing is saved here, so the built-in effect must already be in savedShaderReferences. That
// also makes repeated calls harmless to it: setting reference 14 to effect 3 and then to 5 leaves
// the slot on effect 5, while the saved pointer still names the built-in one, and a single restore
// brings it back.
bool setShaderReference(SceneContext* scene, int32_t ref, int32_t shd)
{
    // shd is checked here because the next line indexes scriptShaders with it.
    if (!scene || !isReference(ref) || shd < 0 || shd >= kSceneScriptShaders) return false;
    const ScriptShaderSlot& effect = scene->scriptShaders[shd];
    VertexBuffer** slot = referencedSlot(scene, ref);
    // The last of the tests, all made before the first write. The slot then shares the pointer
    // with the scriptShaders entry, and no copy of the effect is made.
    if (!effect.inUse || !effect.effect || !slot) return false;
    *slot = effect.effect;
    scene->shaderReferenceNumbers[ref] = shd;
    // Called after the slot is written, so that the new effect is already in place when the
    // constants are bound.
    bindBuiltInEffectConstants(scene);
    return true;
}

// Undoes the slot change of setShaderReference for one reference, but not its number: after
// setting reference 14 to effect 3 and restoring it, the slot holds the saved effect and the
// number still reads 3.
bool restoreShaderReference(SceneContext* scene, int32_t ref)
{
    if (!scene || !isReference(ref)) return false;
    VertexBuffer** slot = referencedSlot(scene, ref);
    // Also fails for a number in range when the scene's record does not name its slot.
    if (!slot) return false;
    *slot = scene->savedShaderReferences[ref];
    // True means that the saved effect was written, even if the slot already held it or the saved
    // pointer is null.
    return true;
}
