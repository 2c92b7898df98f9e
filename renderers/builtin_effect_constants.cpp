// MULTI, Radius and FALLOFF per render mode, and the sampler table.
#include "renderers/builtin_effect_constants.h"

#include <initializer_list>
#include <span>

#include "render/device/effects.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"

namespace {

using namespace effect_slot;

// Feeds the scene's built-in light and shadow effects two kinds of data: shared vector constants
// chosen by render mode, and the association code of each sampler. The constants go out through
// lists of effect slots, while the samplers come from one table that pairs groups of effects with
// their sampler lists. Both paths look effects up in the scene's builtInEffects array and skip
// empty slots, so an effect created later needs a fresh call to receive its values. This counter
// is the only state kept here; it grows with each full sampler bind and not with the binding of a
// single new effect.
int64_t samplerBinds = 0;

using Slots = std::initializer_list<int>;

// Looks the effect up at call time and leaves an empty slot alone, so the slot lists may name
// effects that the scene has not made. The slot itself is not range checked: it must be a valid
// index into builtInEffects.
void setOne(SceneContext* scene, int slot, const char* name, const Vector3& v)
{
    // The vector goes to the effect by address, under the constant's name in the effect text.
    if (VertexBuffer* effect = scene->builtInEffects[slot]) setEffectVector(effect, name, &v);
}

// The span lets one function accept the slot arrays below whatever their length, since each array
// converts with its own size.
void setVector(SceneContext* scene, std::span<const int> slots, const char* name, const Vector3& v)
{
    for (int slot : slots) setOne(scene, slot, name, v);
}

// The fifteen single-shadow effects, their nine four-shadow twins, the five
// spot and five spot-map effects, each with its soft twins.
constexpr int kOne[] = {EFFECT_SCRIPT_WATER_ONE_BASIC,
                        EFFECT_SCRIPT_WATER_ONE_BUMP,
                        EFFECT_SCRIPT_BUMP2_ONE,
                        EFFECT_SCRIPT_BUMPWO_ONE,
                        EFFECT_SCRIPT_BUMPWO_MORPH_ONE,
                        EFFECT_SCRIPT_BUMPWO_A_ONE,
                        EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE,
                        EFFECT_SCRIPT_BUMPWO_D_ONE,
                        EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE,
                        EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,
                        EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE,
                        EFFECT_SCRIPT_BUMP_ENVMAP_ONE,
                        EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE,
                        EFFECT_SCRIPT_MORPH_EMPTY_ONE,
                        EFFECT_SCRIPT_MORPH_PLAIN_ONE};
// Kept apart from kOne because these effects get their values from mode 3 on, while the plain ones
// already get them in mode 2. Nothing pairs the two lists by index, so only membership matters,
// not order.
constexpr int kOneSoft[] = {EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC,
                            EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP,
                            EFFECT_SCRIPT_BUMP2_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT,
                            EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT,
                            EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT,
                            EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT,
                            EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,
                            EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT};
// Shorter than kOne because the water and BUMPWO_D effects have no entry of this kind. The sampler
// table gives these effects four shadow samplers, Shd1 to Shd4, where a kOne effect has a single
// Shd.
constexpr int kFourty[] = {EFFECT_SCRIPT_BUMP2_FOURTY,
                           EFFECT_SCRIPT_BUMPWO_FOURTY,
                           EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY,
                           EFFECT_SCRIPT_BUMPWO_A_FOURTY,
                           EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY,
                           EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY,
                           EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,
                           EFFECT_SCRIPT_MORPH_EMPTY_FOURTY,
                           EFFECT_SCRIPT_MORPH_PLAIN_FOURTY};
// Besides MULTI these also take FALLOFF, which is why they are not merged with kOneSoft.
constexpr int kFourtySoft[] = {EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,
                               EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,
                               EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
                               EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT};
// These take MULTI but no Radius; an effect that needs Radius as well belongs in kSpotm.
constexpr int kSpot[] = {EFFECT_SCRIPT_BUMP2_SPOT, EFFECT_SCRIPT_BUMPWO_SPOT, EFFECT_SCRIPT_BUMPWO_MORPH_SPOT,
                         EFFECT_SCRIPT_MORPH_EMPTY_SPOT, EFFECT_SCRIPT_MORPH_PLAIN_SPOT};
constexpr int kSpotSoft[] = {EFFECT_SCRIPT_BUMP2_SPOT_SOFT, EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
                             EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT, EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,
                             EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT};
// The sampler table gives these both a Shd and a Spot sampler, and they receive Radius along with
// MULTI.
constexpr int kSpotm[] = {EFFECT_SCRIPT_BUMP2_SPOTM, EFFECT_SCRIPT_BUMPWO_SPOTM, EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM,
                          EFFECT_SCRIPT_MORPH_EMPTY_SPOTM, EFFECT_SCRIPT_MORPH_PLAIN_SPOTM};
// The one group that receives all three constants: MULTI, FALLOFF and Radius.
constexpr int kSpotmSoft[] = {EFFECT_SCRIPT_BUMP2_SPOTM_SOFT, EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,
                              EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT, EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,
                              EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT};

// Mixes single-shadow and four-shadow ambient effects, because both need the same MULTI from the
// same mode. Their samplers still differ, so the table lists them in separate rows.
constexpr int kAmbientLit[] = {EFFECT_SCRIPT_AMBIENT_ONE, EFFECT_SCRIPT_AMBIENT_MORPH_ONE, EFFECT_SCRIPT_AMBIENT_FOURTY,
                               EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY};
// These have a Spot sampler but no shadow sampler in the table. They take Radius alone and no
// MULTI, so their push does not depend on the render mode.
constexpr int kSpm[] = {EFFECT_SCRIPT_BUMP2_SPM, EFFECT_SCRIPT_BUMPWO_SPM, EFFECT_SCRIPT_BUMPWO_MORPH_SPM,
                        EFFECT_SCRIPT_MORPH_EMPTY_SPM, EFFECT_SCRIPT_MORPH_PLAIN_SPM};

// One row of the sampler table: the effects and their samplers in order.
// A code of -1 stands for the Bump code (5 or 14).
struct Sampler {
    // Must match the sampler's name in the effect text, because the association is made by name.
    const char* name;
    // Passed on unchanged unless it equals kBump, which is replaced when the row is applied.
    int code;
};
// A negative marker cannot collide with the table's real codes, which are all positive. It keeps
// the Bump choice out of the rows, so one table serves both settings of the switch.
constexpr int kBump = -1;

// Applies one sampler list to a whole group of effects. Both members are initializer lists, which
// refer to their arrays without owning them, so a row must not be kept beyond the table it was
// written in.
struct SamplerRow {
    Slots effects;
    std::initializer_list<Sampler> samplers;
};

}  // namespace

// The mode tests add up: a higher mode gets everything a lower one does, plus more. In mode 2, for
// example, EFFECT_SCRIPT_BUMP2_SPOTM gets MULTI and Radius while its soft twin gets nothing; in
// mode 3 the twin gets MULTI, FALLOFF and Radius too. Nothing is reset when the mode drops, so
// values pushed earlier are simply not refreshed.
void bindBuiltInEffectConstants(SceneContext* scene)
{
    if (!scene) return;
    const int mode = scene->renderMode;
    // Read afresh on each call, so a change to shadowDepthMulti reaches the effects only when this
    // function runs again.
    const Vector3 multi = shadowDepthMulti;
    const Vector3 radius = {kBuiltInRadius[0], kBuiltInRadius[1], kBuiltInRadius[2]};
    const Vector3 falloff = {kBuiltInFalloff[0], kBuiltInFalloff[1], kBuiltInFalloff[2]};
    // The lit ambient effects take the depth multipliers from mode 2 on.
    if (mode > 1) setVector(scene, kAmbientLit, "MULTI", multi);
    // The spot-map effects' radius, in every mode.
    setVector(scene, kSpm, "Radius", radius);
    // From mode 2: the shadowed light effects' multipliers (and the spot maps' radius).
    if (mode > 1) {
        setVector(scene, kOne, "MULTI", multi);
        setVector(scene, kFourty, "MULTI", multi);
        setVector(scene, kSpot, "MULTI", multi);
        // Looped by slot because each effect here takes two constants; the lists above need just
        // one.
        for (int slot : kSpotm) {
            setOne(scene, slot, "MULTI", multi);
            setOne(scene, slot, "Radius", radius);
        }
    }
    // From mode 3: the soft effects' multipliers, falloff and radius.
    if (mode >= 3) {
        // The single-shadow soft effects get MULTI only; FALLOFF goes to the four-shadow and spot
        // ones.
        setVector(scene, kOneSoft, "MULTI", multi);
        setVector(scene, kFourtySoft, "MULTI", multi);
        setVector(scene, kFourtySoft, "FALLOFF", falloff);
        for (int slot : kSpotSoft) {
            setOne(scene, slot, "MULTI", multi);
            setOne(scene, slot, "FALLOFF", falloff);
        }
        for (int slot : kSpotmSoft) {
            setOne(scene, slot, "MULTI", multi);
            setOne(scene, slot, "FALLOFF", falloff);
            setOne(scene, slot, "Radius", radius);
        }
    }
}

namespace {

// Binds the samplers of every listed effect of the scene, or of the one in
// slot `only` (-1: all), with the Bump samplers on `bump`.
void bindSamplerRows(SceneContext* scene, int bump, int only)
{
    // An effect belongs in exactly one row, the one whose list names all its samplers. Rows that
    // look alike differ in a sampler: the BUMP2 and BUMP_ENVMAP effects, for instance, sit apart
    // from the BUMPWO ones because they add Env on 2. Env is on 6 in the water rows, which moves
    // the single shadow sampler there from 6 to 7.
    const std::initializer_list<SamplerRow> rows = {
        {{EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH}, {{"Tex", 1}, {"Bump", kBump}}},
        {{SHADOWMAPPING1, SHADOWMAPPINGS, SHADOWMAPPING1_MORPH, SHADOWMAPPINGS_MORPH, SHADOWMAPPING1_TREE,
          SHADOWMAPPINGS_TREE},
         {{"Tex", 1}, {"Shd", 6}}},
        {{SHADOWMAPPING4, SHADOWMAPPING4_MORPH, SHADOWMAPPING4_TREE},
         {{"Tex", 1}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE}, {{"Tex", 1}}},
        {{EFFECT_SCRIPT_WATER_BASIC, EFFECT_SCRIPT_WATER_BUMP, EFFECT_SCRIPT_WATER_AMB_BASIC,
          EFFECT_SCRIPT_WATER_AMB_BUMP},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 6}}},
        {{EFFECT_SCRIPT_WATER_ONE_BASIC, EFFECT_SCRIPT_WATER_ONE_BUMP, EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC,
          EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 6}, {"Shd", 7}}},
        {{EFFECT_SCRIPT_BUMP, EFFECT_SCRIPT_MORPH_EMPTY_BASIC, EFFECT_SCRIPT_MORPH_PLAIN_BASIC, EFFECT_SCRIPT_MORPH_AMB,
          EFFECT_SCRIPT_BUMP2_AMB, EFFECT_SCRIPT_BUMPWO_BASIC, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC,
          EFFECT_SCRIPT_BUMPWO_A_BASIC, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC, EFFECT_SCRIPT_BUMPWO_D_BASIC,
          EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH,
          EFFECT_SCRIPT_AMBIENT, EFFECT_SCRIPT_AMBIENT_MORPH},
         {{"Tex", 1}, {"Bump", kBump}}},
        {{EFFECT_SCRIPT_BUMP2_BASIC}, {{"Tex", 1}, {"Env", 2}, {"Bump", kBump}}},
        {{EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_AMB,
          EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 2}}},
        {{EFFECT_SCRIPT_LIGHTMAPS}, {{"LightTex", 1}}},
        {{EFFECT_SCRIPT_MORPH_EMPTY_SPM, EFFECT_SCRIPT_MORPH_PLAIN_SPM, EFFECT_SCRIPT_BUMPWO_SPM,
          EFFECT_SCRIPT_BUMPWO_MORPH_SPM},
         {{"Tex", 1}, {"Bump", kBump}, {"Spot", 7}}},
        {{EFFECT_SCRIPT_BUMP2_SPM}, {{"Tex", 1}, {"Bump", kBump}, {"Env", 2}, {"Spot", 7}}},
        {{EFFECT_SCRIPT_MORPH_EMPTY_ONE,
          EFFECT_SCRIPT_MORPH_PLAIN_ONE,
          EFFECT_SCRIPT_BUMPWO_ONE,
          EFFECT_SCRIPT_BUMPWO_MORPH_ONE,
          EFFECT_SCRIPT_BUMPWO_A_ONE,
          EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE,
          EFFECT_SCRIPT_BUMPWO_D_ONE,
          EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE,
          EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,
          EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE,
          EFFECT_SCRIPT_AMBIENT_ONE,
          EFFECT_SCRIPT_AMBIENT_MORPH_ONE,
          EFFECT_SCRIPT_MORPH_EMPTY_SPOT,
          EFFECT_SCRIPT_MORPH_PLAIN_SPOT,
          EFFECT_SCRIPT_BUMPWO_SPOT,
          EFFECT_SCRIPT_BUMPWO_MORPH_SPOT,
          EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,
          EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT,
          EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT,
          EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,
          EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT,
          EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
          EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Shd", 6}}},
        {{EFFECT_SCRIPT_BUMP2_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE,
          EFFECT_SCRIPT_BUMP2_SPOT, EFFECT_SCRIPT_BUMP2_ONE_SOFT, EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT,
          EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT, EFFECT_SCRIPT_BUMP2_SPOT_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 2}, {"Shd", 6}}},
        {{EFFECT_SCRIPT_MORPH_EMPTY_FOURTY, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY, EFFECT_SCRIPT_BUMPWO_FOURTY,
          EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY, EFFECT_SCRIPT_BUMPWO_A_FOURTY, EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY,
          EFFECT_SCRIPT_AMBIENT_FOURTY, EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY, EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
          EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT, EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
          EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT, EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
          EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{EFFECT_SCRIPT_BUMP2_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,
          EFFECT_SCRIPT_BUMP2_FOURTY_SOFT, EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,
          EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 2}, {"Shd1", 6}, {"Shd2", 7}, {"Shd3", 8}, {"Shd4", 9}}},
        {{EFFECT_SCRIPT_MORPH_EMPTY_SPOTM, EFFECT_SCRIPT_MORPH_PLAIN_SPOTM, EFFECT_SCRIPT_BUMPWO_SPOTM,
          EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM, EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT, EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT,
          EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT, EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Shd", 6}, {"Spot", 7}}},
        {{EFFECT_SCRIPT_BUMP2_SPOTM, EFFECT_SCRIPT_BUMP2_SPOTM_SOFT},
         {{"Tex", 1}, {"Bump", kBump}, {"Env", 2}, {"Shd", 6}, {"Spot", 7}}},
    };
    for (const SamplerRow& row : rows)
        for (int slot : row.effects) {
            VertexBuffer* effect = scene->builtInEffects[slot];
            // The filter is applied per effect and not per row, so binding one new effect leaves
            // its row neighbours untouched.
            if (!effect || (only >= 0 && slot != only)) continue;
            // Old associations go first, so the effect ends with just its row's samplers and a
            // repeated bind does not pile them up. It also means that an effect listed in two rows
            // would keep only the later row's samplers.
            clearEffectAssociations(effect);
            // With bump 14, EFFECT_SCRIPT_BUMPWO_ONE gets Tex on 1, Bump on 14 and Shd on 6; with
            // bump 5 only its Bump changes.
            for (const Sampler& s : row.samplers) setEffectAssociation(effect, s.name, s.code == kBump ? bump : s.code);
        }
}

}  // namespace

void bindBuiltInEffectSamplers(SceneContext* scene, int32_t bumpSwitch)
{
    if (!scene) return;
    // Counted after the null test, so a call without a scene does not look like a bind to whoever
    // compares the counts.
    ++samplerBinds;
    bindSamplerRows(scene, bumpSwitch != 0 ? 14 : 5, -1);
}

// Always puts Bump on 5, whatever switch the last full bind used, and does not raise the counter.
// If the switch is on, the effect gets 14 at the next bindBuiltInEffectSamplers call.
void bindNewBuiltInEffectSamplers(SceneContext* scene, int slot)
{
    // The lower bound matters twice: a negative slot is no valid index, and bindSamplerRows would
    // take it as the request to bind every effect.
    if (!scene || slot < 0 || slot >= kBuiltInEffectSlotCount) return;
    bindSamplerRows(scene, 5, slot);
}

int64_t builtInSamplerBindCount() { return samplerBinds; }
