// The table of the scene's built-in effect texts and their compile.
#include "renderers/builtin_effect_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/device/effects.h"

// Written by cmake/embed_effect_texts.cmake from renderers/builtin_effects/*.fx.
const char* sceneEffectFileText(const char* name);

namespace {

// Joins each built-in effect's name to its embedded source text and compiles such texts into
// vertex buffers, with error messages that name the effect. A constant list pairs names with file
// names; on first use it is expanded into one shared table that also holds the text found for each
// file. Callers take the whole table or search it by name, then hand an entry to the compile
// function. A text that could not be found stays null in the table and is reported only when that
// entry is compiled.
struct NameAndFile {
    const char* name;
    const char* file;
};

// In the order of the scene's effect slots.
const NameAndFile kEntries[kSceneEffectTextCount] = {
    {"EFFECT_SCRIPT_LIGHTMAPS", "lightmaps.fx"},
    {"EFFECT_SCRIPT_SHADOWVEGETALS", "shadowvegetals.fx"},
    {"EFFECT_SCRIPT_REF", "ref.fx"},
    {"EFFECT_SCRIPT_REF_MORPH", "ref_morph.fx"},
    {"EFFECT_SCRIPT_BUMP", "bump.fx"},
    {"EFFECT_SCRIPT_SHADOWOBJTREE", "shadowobjtree.fx"},
    {"EFFECT_SCRIPT_SHADOWVOLUM", "shadowvolum.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_BASIC", "morph_empty_basic.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_BASIC", "morph_plain_basic.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_ONE", "morph_empty_one.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_ONE", "morph_plain_one.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_FOURTY", "morph_empty_fourty.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_FOURTY", "morph_plain_fourty.fx"},
    {"EFFECT_SCRIPT_MORPH_AMB", "morph_amb.fx"},
    {"EFFECT_SCRIPT_SHADOW_MORPH", "shadow_morph.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_AMB", "bumpwo_d_amb.fx"},
    {"EFFECT_SCRIPT_AMBIENT", "ambient.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH", "bumpwo_d_amb_morph.fx"},
    {"EFFECT_SCRIPT_AMBIENT_MORPH", "ambient_morph.fx"},
    {"EFFECT_SCRIPT_AMBIENT_ONE", "ambient_one.fx"},
    {"EFFECT_SCRIPT_AMBIENT_MORPH_ONE", "ambient_morph_one.fx"},
    {"EFFECT_SCRIPT_AMBIENT_FOURTY", "ambient_fourty.fx"},
    {"EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY", "ambient_morph_fourty.fx"},
    {"EFFECT_SCRIPT_BUMP2_AMB", "bump2_amb.fx"},
    {"EFFECT_SCRIPT_WATER_BASIC", "water_basic.fx"},
    {"EFFECT_SCRIPT_WATER_BUMP", "water_bump.fx"},
    {"EFFECT_SCRIPT_WATER_ONE_BASIC", "water_one_basic.fx"},
    {"EFFECT_SCRIPT_WATER_ONE_BUMP", "water_one_bump.fx"},
    {"EFFECT_SCRIPT_WATER_AMB_BASIC", "water_amb_basic.fx"},
    {"EFFECT_SCRIPT_WATER_AMB_BUMP", "water_amb_bump.fx"},
    {"EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC", "water_one_soft_basic.fx"},
    {"EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP", "water_one_soft_bump.fx"},
    {"EFFECT_SCRIPT_SHADOWS_INSIDE", "shadows_inside.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_BASIC", "bump_envmap_basic.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC", "bump_envmap_morph_basic.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_ONE", "bump_envmap_one.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE", "bump_envmap_morph_one.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY", "bump_envmap_fourty.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY", "bump_envmap_morph_fourty.fx"},
    {"SHADOWMAPPING1", "shadowmapping1.fx"},
    {"SHADOWMAPPING4", "shadowmapping4.fx"},
    {"SHADOWMAPPINGS", "shadowmappings.fx"},
    {"SHADOWZBUFFER", "shadowzbuffer.fx"},
    {"SHADOWMAPPING1_MORPH", "shadowmapping1_morph.fx"},
    {"SHADOWMAPPING4_MORPH", "shadowmapping4_morph.fx"},
    {"SHADOWMAPPINGS_MORPH", "shadowmappings_morph.fx"},
    {"SHADOWZBUFFER_MORPH", "shadowzbuffer_morph.fx"},
    {"SHADOWMAPPING1_TREE", "shadowmapping1_tree.fx"},
    {"SHADOWMAPPING4_TREE", "shadowmapping4_tree.fx"},
    {"SHADOWMAPPINGS_TREE", "shadowmappings_tree.fx"},
    {"SHADOWZBUFFER_TREE", "shadowzbuffer_tree.fx"},
    {"EFFECT_SCRIPT_BUMPWO_BASIC", "bumpwo_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_BASIC", "bumpwo_a_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_BASIC", "bumpwo_d_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_BASIC", "bumpwo_morph_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC", "bumpwo_a_morph_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC", "bumpwo_d_morph_basic.fx"},
    {"EFFECT_SCRIPT_BUMPWO_FOURTY", "bumpwo_fourty.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_FOURTY", "bumpwo_a_fourty.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY", "bumpwo_morph_fourty.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY", "bumpwo_a_morph_fourty.fx"},
    {"EFFECT_SCRIPT_BUMPWO_ONE", "bumpwo_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_ONE", "bumpwo_a_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_ONE", "bumpwo_d_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MIX_ONE", "bumpwo_d_mix_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_ONE", "bumpwo_morph_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE", "bumpwo_a_morph_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE", "bumpwo_d_morph_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE", "bumpwo_d_mix_morph_one.fx"},
    {"EFFECT_SCRIPT_BUMP2_BASIC", "bump2_basic.fx"},
    {"EFFECT_SCRIPT_BUMP2_FOURTY", "bump2_fourty.fx"},
    {"EFFECT_SCRIPT_BUMP2_ONE", "bump2_one.fx"},
    {"EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT", "bumpwo_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT", "bumpwo_a_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT", "bumpwo_morph_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT", "bumpwo_a_morph_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_ONE_SOFT", "bumpwo_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT", "bumpwo_a_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT", "bumpwo_d_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT", "bumpwo_d_mix_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT", "bumpwo_morph_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT", "bumpwo_a_morph_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT", "bumpwo_d_morph_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT", "bumpwo_d_mix_morph_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMP2_FOURTY_SOFT", "bump2_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMP2_ONE_SOFT", "bump2_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_AMB", "bump_envmap_amb.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB", "bump_envmap_morph_amb.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT", "bump_envmap_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT", "bump_envmap_morph_one_soft.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT", "bump_envmap_fourty_soft.fx"},
    {"EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT", "bump_envmap_morph_fourty_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT", "morph_empty_one_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT", "morph_plain_one_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT", "morph_empty_fourty_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT", "morph_plain_fourty_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_SPOT", "morph_empty_spot.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_SPOT", "morph_plain_spot.fx"},
    {"EFFECT_SCRIPT_BUMP2_SPOT", "bump2_spot.fx"},
    {"EFFECT_SCRIPT_BUMPWO_SPOT", "bumpwo_spot.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_SPOT", "bumpwo_morph_spot.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT", "morph_empty_spot_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT", "morph_plain_spot_soft.fx"},
    {"EFFECT_SCRIPT_BUMP2_SPOT_SOFT", "bump2_spot_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_SPOT_SOFT", "bumpwo_spot_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT", "bumpwo_morph_spot_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_SPM", "morph_empty_spm.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_SPM", "morph_plain_spm.fx"},
    {"EFFECT_SCRIPT_BUMP2_SPM", "bump2_spm.fx"},
    {"EFFECT_SCRIPT_BUMPWO_SPM", "bumpwo_spm.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_SPM", "bumpwo_morph_spm.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_SPOTM", "morph_empty_spotm.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_SPOTM", "morph_plain_spotm.fx"},
    {"EFFECT_SCRIPT_BUMP2_SPOTM", "bump2_spotm.fx"},
    {"EFFECT_SCRIPT_BUMPWO_SPOTM", "bumpwo_spotm.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM", "bumpwo_morph_spotm.fx"},
    {"EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT", "morph_empty_spotm_soft.fx"},
    {"EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT", "morph_plain_spotm_soft.fx"},
    {"EFFECT_SCRIPT_BUMP2_SPOTM_SOFT", "bump2_spotm_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT", "bumpwo_spotm_soft.fx"},
    {"EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT", "bumpwo_morph_spotm_soft.fx"},
    {"EFFECT_SCRIPT_FLAT", "flat.fx"},
    {"EFFECT_SCRIPT_FLAT_MORPH", "flat_morph.fx"},
    {"EFFECT_SCRIPT_SHADER_DOF", "shader_dof.fx"},
    {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS", "shader_pointcloud_shadows.fx"},
    {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1", "shader_pointcloud_sm1.fx"},
    {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4", "shader_pointcloud_sm4.fx"},
    {"EFFECT_SCRIPT_SHADER_POINTCLOUD", "shader_pointcloud.fx"},
};

// Holds the finished entries at the same indexes as kEntries, so a position in one is the same
// effect in the other. It stores pointers only: the names and file names are string literals, and
// the texts are whatever sceneEffectFileText returned.
struct Table {
    SceneEffectText entries[kSceneEffectTextCount];
    Table()
    {
        // Runs over the full count, so kEntries needs a row for every index. A surplus row would
        // not compile, but a missing one would leave null names, which the lookup by name would
        // then pass to strcmp.
        for (int i = 0; i < kSceneEffectTextCount; i++)
            entries[i] = {kEntries[i].name, kEntries[i].file, sceneEffectFileText(kEntries[i].file)};
    }
};

// The single way to reach the table. It returns a reference, not a copy, so that pointers to
// entries given out by the functions below stay valid after the call.
const Table& table()
{
    // A function-local static is built once, on the first call, and the language guards that step
    // when several threads arrive together. Later calls only return it, so the file texts are
    // looked up a single time per entry.
    static const Table t;
    return t;
}

}  // namespace

// Gives the first of kSceneEffectTextCount entries in slot order, so callers can index it by
// position. The table keeps ownership; the result must not be freed.
const SceneEffectText* sceneEffectTexts() { return table().entries; }

// A linear search for an exact, case-sensitive match on the effect name, not the file name:
// "SHADOWMAPPING1" is found, while "shadowmapping1.fx" gives null. An entry can be returned even
// though its text is null, so a result here does not promise that the effect compiles.
const SceneEffectText* findSceneEffectText(const char* name)
{
    if (!name) return nullptr;
    // Iterating by reference is essential, because the address of e is returned; a copy would be
    // gone once the loop ends.
    for (const SceneEffectText& e : table().entries)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// Returns null when compileEffect has nothing to report, otherwise a message of the form "name:
// reason" that the caller owns and releases with free. The name must not be null, as its length is
// taken whenever there is something to report; the text may be null and is then reported without
// calling compileEffect.
char* compileNamedEffect(VertexBuffer* buffer, const char* name, const char* text)
{
    // Tested before the compile so that an absent text yields a readable message and the buffer is
    // left untouched.
    if (!text) {
        const char* missing = "no effect text";
        // The 3 covers the colon, the space and the closing zero. For "SHADOWMAPPING1" that is 14
        // + 14 + 3 = 31 bytes, holding 30 characters and the terminator.
        size_t size = std::strlen(name) + std::strlen(missing) + 3;
        char* out = static_cast<char*>(std::malloc(size));
        if (out) std::snprintf(out, size, "%s: %s", name, missing);
        return out;
    }
    // A message that comes back belongs to this function, which has to release it once it has been
    // copied.
    char* message = compileEffect(buffer, text);
    if (!message) return nullptr;
    // Sized as above, but from the compiler's own message, so a long report is not cut off.
    size_t size = std::strlen(name) + std::strlen(message) + 3;
    char* out = static_cast<char*>(std::malloc(size));
    if (out) std::snprintf(out, size, "%s: %s", name, message);
    // Freed only after snprintf has read it into the new string, and also when the allocation
    // failed and nothing was copied.
    std::free(message);
    return out;
}

// The entry must not be null. A result of findSceneEffectText therefore has to be checked before
// it is passed here, since an unknown name gives null there.
char* compileSceneEffect(VertexBuffer* buffer, const SceneEffectText* entry)
{
    // Passes the text on unchecked, because compileNamedEffect already turns a null one into a
    // message.
    return compileNamedEffect(buffer, entry->name, entry->text);
}
