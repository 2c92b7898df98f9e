// The scene's 128 built-in effect texts: the name-to-text table, every text
// compiled and linked under Mesa into a unit-cube host and its GLSL checked by
// glslangValidator, a failing compile reported with the effect's name, and the
// interface of every text (format, declarations, samplers and units,
// technique, pass states, alpha reference) against the tables below.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_texts.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/glsl_validator.h"
#include "tests/renderers/scene_effect_draw.h"

namespace fs = std::filesystem;

namespace {

// Walks the whole table once, collecting names and files into sets while checking each entry on
// its own. The set sizes are compared after the loop, so one run reports the faults of many
// entries, not just the first.
TEST(SceneEffectTable, HoldsEveryEffectOnceWithItsText)
{
    const SceneEffectText* table = sceneEffectTexts();
    std::set<std::string> names, files;
    for (int i = 0; i < kSceneEffectTextCount; i++) {
        const SceneEffectText& e = table[i];
        SCOPED_TRACE(e.name);
        // Has to be an ASSERT: the string searches further down would read through a null text.
        ASSERT_NE(e.text, nullptr) << e.file;
        names.insert(e.name);
        files.insert(e.file);
        // Compares addresses, not names, so the lookup must return this very slot. A second entry
        // with the same name would fail here for whichever of the two the lookup does not return.
        EXPECT_EQ(findSceneEffectText(e.name), &e);
        EXPECT_EQ(std::strncmp(e.text, "//", 2), 0) << "each text opens with what it draws";
        EXPECT_NE(std::strstr(e.text, "[VERTEXFORMAT]"), nullptr);
        EXPECT_NE(std::strstr(e.text, "[END]"), nullptr);
        // No line reaches the compiler's 255-character limit.
        std::istringstream lines(e.text);
        // getline drops the newline, so the longest line accepted is 254 characters without its
        // line end.
        std::string line;
        while (std::getline(lines, line)) EXPECT_LT(line.size(), 255u) << line;
    }
    // A set keeps one copy of equal strings, so a duplicate name or file makes its set smaller
    // than the table.
    EXPECT_EQ(names.size(), size_t(kSceneEffectTextCount));
    EXPECT_EQ(files.size(), size_t(kSceneEffectTextCount));
    // The slot order: first and last entries, and the shadow-map block.
    EXPECT_STREQ(table[0].name, "EFFECT_SCRIPT_LIGHTMAPS");
    // These three indices pin the order of the table. Inserting or moving an entry ahead of one of
    // them fails here even if every name is still present.
    EXPECT_STREQ(table[39].name, "SHADOWMAPPING1");
    EXPECT_STREQ(table[127].name, "EFFECT_SCRIPT_SHADER_POINTCLOUD");
    // An unknown name and a null name both give null, so callers can test the result instead of
    // checking the name first.
    EXPECT_EQ(findSceneEffectText("EFFECT_SCRIPT_NONE"), nullptr);
    EXPECT_EQ(findSceneEffectText(nullptr), nullptr);
}

// Adds nothing to GlTest; it only gives the tests below a suite name of their own.
struct SceneEffectGl : GlTest {};

// Each text goes through two judges: the driver, through compile and link status, and then the
// external validator, which reads the generated GLSL from files in a temporary folder.
TEST_F(SceneEffectGl, EveryTextCompilesLinksAndValidates)
{
    // mkdtemp overwrites the six X characters in place, so this must be a writable array, and the
    // path may only be built from it after the call.
    char pattern[] = "/tmp/kru_scene_effects_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path folder(pattern);
    scenefx::Effects effects;
    const SceneEffectText* table = sceneEffectTexts();
    for (int i = 0; i < kSceneEffectTextCount; i++) {
        const SceneEffectText& e = table[i];
        SCOPED_TRACE(e.name);
        VertexBuffer* vb = effects.host();
        // Null means success. Otherwise the result is a heap string that the caller must release
        // with free.
        char* message = compileSceneEffect(vb, &e);
        // The streamed operand is evaluated only when the expectation fails, and then the message
        // is not null.
        EXPECT_EQ(message, nullptr) << message;  // the message names the effect and the compiler's line
        if (message) {
            std::free(message);
            // After a failed compile there is no program to inspect, so the loop moves on and the
            // remaining effects are still tried.
            continue;
        }
        EXPECT_TRUE(vb->flags & VB_EFFECT);
        // The checks below read pass 0 alone, which covers the whole effect only while each text
        // has exactly one pass.
        ASSERT_EQ(vb->compiler->passCount, 1);
        GLint linked = 0;
        glGetProgramiv(vb->passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        // glslangValidator picks the shader stage from the extension, so .vert and .frag matter.
        // The base name comes from the entry's file, which the table test requires to be unique.
        std::vector<fs::path> files = {folder / (std::string(e.file) + ".vert")};
        writeText(files[0], vb->passProgramTexts[0][0]);
        // A pass may have no fragment text. The vertex file is then validated alone; otherwise
        // both files go to the validator in one call.
        if (vb->passProgramTexts[0][1]) {
            files.push_back(folder / (std::string(e.file) + ".frag"));
            writeText(files[1], vb->passProgramTexts[0][1]);
        }
        std::string output;
        EXPECT_EQ(runValidator(files, &output), 0) << output;
    }
    fs::remove_all(folder);
}

// Covers the two ways a compile can be refused: a text with an unknown operand, and no text at
// all. Both must return a message that starts with the effect's name and that the caller frees.
TEST_F(SceneEffectGl, AFailingTextIsReportedWithItsNameAndTheCompilerMessage)
{
    scenefx::Effects effects;
    // The text is complete except for NOWHERE, which is not declared under [DEFINES], so the
    // message can be searched for that word.
    const char* broken =
        "[VERTEXFORMAT]\n    XYZ\n[DEFINES]\n    MATRIX WORLD;\n[TECHNIQUE]\n[PASS0]\n"
        "    [POSITION]\n        oPos = iPos *4 NOWHERE;\n[END]\n";
    char* message = compileNamedEffect(effects.host(), "EFFECT_SCRIPT_BROKEN", broken);
    ASSERT_NE(message, nullptr);
    // 22 is the length of the compared prefix: 20 characters of name plus the colon and the space.
    EXPECT_EQ(std::strncmp(message, "EFFECT_SCRIPT_BROKEN: ", 22), 0) << message;
    EXPECT_NE(std::strstr(message, "line"), nullptr) << message;
    EXPECT_NE(std::strstr(message, "NOWHERE"), nullptr) << message;
    std::free(message);
    // A null text has no compiler message to pass on, so the whole string is fixed and can be
    // compared exactly.
    message = compileNamedEffect(effects.host(), "EFFECT_SCRIPT_EMPTY", nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "EFFECT_SCRIPT_EMPTY: no effect text");
    std::free(message);
}

// ---- The interface of every text ----

struct Parsed {
    std::string format, technique;
    // Headers keep their brackets, and repeated ones are kept too, so positions can be checked
    // from either end.
    std::vector<std::string> sections;          // headers in order
    // The text before any '=' and without the ';', for example "MATRIX PALETTE[192]" or "CONST
    // up".
    std::set<std::string> declared;             // "KIND Name" (arrays with their size)
    std::map<int, std::string> units;           // TEXTURE[n] lines
    // Only keywords are upper-cased. Values keep the spelling of the text, so "True" and "TRUE"
    // would compare as different.
    std::map<std::string, std::string> states;  // upper-case keyword -> value
    std::map<std::string, std::string> values;  // CONST and PSCONST name -> value text
};

// Reads a text line by line, remembering the last bracketed header to decide what a line means.
// Lines in sections it does not know, such as the shader code, are skipped. It reports no errors:
// whatever is missing stays empty and fails in the comparisons made by the callers.
Parsed parse(const char* text)
{
    Parsed p;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        // Only leading spaces are stripped; a line of nothing but spaces counts as blank.
        size_t a = line.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        line = line.substr(a);
        if (line.rfind("//", 0) == 0) continue;
        if (line[0] == '[') {
            section = line;
            p.sections.push_back(line);
            continue;
        }
        // A later line in the same section replaces the earlier one, so format and technique are
        // expected to take one line each.
        if (section == "[VERTEXFORMAT]") p.format = line;
        else if (section == "[TECHNIQUE]") p.technique = line;
        else if (section == "[DEFINES]") {
            // Drops the ';' and anything after it, such as a trailing remark. Without a ';' find
            // returns npos and the whole line is kept.
            std::string d = line.substr(0, line.find(';'));
            size_t eq = d.find('=');
            if (eq != std::string::npos) {
                std::string name = d.substr(0, eq);
                // For "CONST up=0.0,-1.0,0.0" the '=' is at 8, so the name part is "CONST up", the
                // key is "up" and the value is "0.0,-1.0,0.0". Spaces around '=' would stay in
                // both parts and break the comparisons.
                p.values[name.substr(name.find(' ') + 1)] = d.substr(eq + 1);
                d = name;
            }
            p.declared.insert(d);
        } else if (section == "[RENDER_STATE]") {
            size_t sp = line.find(' ');
            // "ALPHAREF 0x0F" splits into key and value at the first space. A keyword standing
            // alone gets an empty value, which the state checks cannot tell from an absent one.
            std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
            // The cast matters because toupper is undefined for negative values, which a plain
            // char may hold.
            for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            // Skips the 8 characters of "TEXTURE[", and atoi stops at the closing bracket.
            // TEXTURECOORDINATE[0] lacks the bracket at that position, so it is stored as an
            // ordinary state.
            if (key.rfind("TEXTURE[", 0) == 0) p.units[std::atoi(key.c_str() + 8)] = value;
            else p.states[key] = value;
        }
    }
    return p;
}

const char* const kPlain = "XYZ NORMAL TEX0";
const char* const kMorph = "MORPH";
const char* const kSkinned = "XYZ NORMAL BLEND TEX0";

// Expected interface of a lighting text, from the family and variant tables.
struct Expected {
    std::string format;
    std::map<int, std::string> units;
    std::vector<std::string> declared;
    // The empty string has a meaning of its own in these three fields: it asks checkStates to find
    // the state absent, or, for blending, absent or "False".
    std::string blend;       // "ONE/ONE" or "" (no blending state)
    std::string depthWrite;  // "True", "False" or "" (left to the renderer)
    std::string alphaRef = "0x0F";
};

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Any count other than 1 gives four numbered names, so callers must deal with zero themselves.
// With maps 4 and "Shd" the result is Shd1, Shd2, Shd3 and Shd4.
std::vector<std::string> mapNames(int maps, const char* one, const char* four)
{
    if (maps == 1) return {one};
    std::vector<std::string> out;
    for (int i = 1; i <= 4; i++) out.push_back(std::string(four) + std::to_string(i));
    return out;
}

// Derives the interface from the name alone: it splits off a variant suffix, then lets family and
// variant add their parts. Later assignments override earlier ones, so the rules for single names
// near the end must stay after the general ones. The name must start with EFFECT_SCRIPT_, since
// that many characters are cut off unchecked.
Expected lightingExpectation(const std::string& name)
{
    Expected e;
    std::string rest = name.substr(std::strlen("EFFECT_SCRIPT_"));
    // None of these is a suffix of another, so at most one can match a name and their order does
    // not affect the result.
    const std::vector<std::string> variants = {"_SPOTM_SOFT", "_SPOT_SOFT", "_FOURTY_SOFT", "_ONE_SOFT",
                                               "_SPOTM",      "_SPOT",      "_SPM",         "_FOURTY",
                                               "_ONE",        "_BASIC",     "_AMB"};
    // Without a matching suffix the whole rest is the family and the variant stays empty.
    // BUMPWO_D_AMB_MORPH is such a case, because its _AMB is not at the end.
    std::string family = rest, variant;
    for (const std::string& v : variants)
        if (rest.size() > v.size() && rest.compare(rest.size() - v.size(), v.size(), v) == 0) {
            family = rest.substr(0, rest.size() - v.size());
            variant = v;
            break;
        }
    bool morph = has(family, "MORPH");
    e.format = family == "BUMP2" ? kSkinned : morph ? kMorph : kPlain;
    // _BASIC, _AMB, _SPM and an empty variant get no shadow map, and the soft variants get as many
    // as their hard ones.
    int maps = has(variant, "FOURTY") ? 4
               : (has(variant, "ONE") || variant == "_SPOT" || variant == "_SPOT_SOFT" || variant == "_SPOTM" ||
                  variant == "_SPOTM_SOFT")
                   ? 1
                   : 0;
    bool projected = has(variant, "SPOTM") || variant == "_SPM";
    std::vector<std::string> shd = maps ? mapNames(maps, "Shd", "Shd") : std::vector<std::string>{};
    std::vector<std::string> refs = maps ? mapNames(maps, "REF", "REF") : std::vector<std::string>{};
    // _SPM has no shadow map but still needs one REF matrix, so the list left empty above is
    // filled here.
    if (variant == "_SPM") refs = {"REF"};
    e.declared = {"VECTOR VSParams", "PSVECTOR PSParams"};
    if (morph) e.declared.push_back("VECTOR Interpolant");
    // The skinned family takes its transforms from the bone palette, so WORLD is not required of
    // it.
    if (family == "BUMP2") e.declared.push_back("MATRIX PALETTE[192]");
    else e.declared.push_back("MATRIX WORLD");
    for (const std::string& r : refs) e.declared.push_back("MATRIX " + r);
    if (maps) e.declared.insert(e.declared.end(), {"VECTOR LIGHTPOS", "VECTOR MULTI"});
    // _ONE_SOFT is the one soft variant without FALLOFF; the test of the lighting texts also
    // checks that it is absent there.
    if (has(variant, "SOFT") && variant != "_ONE_SOFT") e.declared.push_back("PSVECTOR FALLOFF");
    if (projected) e.declared.push_back("PSVECTOR Radius");
    // Units: Tex 0, Bump 1 and the shadow maps from 2 (ENVMAP: Env 1, Bump 2, maps from 3).
    bool envmap = has(family, "BUMP_ENVMAP");
    if (envmap) {
        e.units = {{0, "Tex"}, {1, "Env"}, {2, "Bump"}};
        // With four maps this gives Shd1 to Shd4 on units 3 to 6; in the other families they take
        // 2 to 5.
        for (size_t i = 0; i < shd.size(); i++) e.units[3 + int(i)] = shd[i];
    } else {
        e.units = {{0, "Tex"}, {1, "Bump"}};
        for (size_t i = 0; i < shd.size(); i++) e.units[2 + int(i)] = shd[i];
    }
    if (family == "BUMP2" && variant != "_AMB") {
        // Env follows the last shadow map and Spot follows Env. BUMP2_FOURTY has Env on 6,
        // BUMP2_SPOTM has Shd on 2, Env on 3 and Spot on 4, and BUMP2_SPM has Env on 2 and Spot on
        // 3.
        int env = 2 + int(shd.size());
        e.units[env] = "Env";
        if (projected) e.units[env + 1] = "Spot";
        e.declared.insert(e.declared.end(), {"VECTOR Camera", "PSVECTOR Factor"});
    } else if (projected) {
        // Spot takes the first free unit: 2 when there is no shadow map, 3 when Shd already holds
        // 2.
        e.units[variant == "_SPM" ? 2 : 3] = "Spot";
    }
    // Lights and pass states by family.
    bool daylight = has(family, "BUMPWO_D");
    bool mix = has(family, "_MIX");
    // Tested before the other families, so an _AMB text of the envmap or daylight family is not
    // asked for that family's light vectors.
    if (variant == "_AMB" || family == "MORPH" || (family == "AMBIENT" || family == "AMBIENT_MORPH")) {
        // ambient texts: no light, no blending
    } else if (envmap) {
        e.declared.insert(e.declared.end(), {"VECTOR VECLIGHT", "VECTOR CAMERA"});
    } else if (daylight) {
        e.declared.push_back("VECTOR LightDir");
    } else {
        e.declared.insert(e.declared.end(), {"VECTOR Light", "VECTOR Attenuation"});
        // Range is a pixel constant in the families starting with BUMPWO and a vertex constant
        // elsewhere. Projected variants are asked for Radius instead.
        if (!projected) e.declared.push_back(family.rfind("BUMPWO", 0) == 0 ? "PSVECTOR Range" : "VECTOR Range");
    }
    // An additive pass adds its light to what is already in the target. Mix, envmap and ambient
    // texts are expected to write without blending.
    bool additive = !(mix || envmap || family.rfind("AMBIENT", 0) == 0 || variant == "_AMB");
    e.blend = additive ? "ONE/ONE" : "";
    // Only these families state that an additive pass leaves depth alone. For the others the field
    // stays empty here, so the text must not mention ZBUFFERWRITE unless a rule below says so.
    if (family == "BUMP2" || family.rfind("MORPH_", 0) == 0) e.depthWrite = additive ? "False" : "";
    if (name == "EFFECT_SCRIPT_BUMPWO_D_ONE" || name == "EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE" || mix)
        e.depthWrite = "True";
    if (envmap && (variant == "_ONE" || variant == "_ONE_SOFT")) e.depthWrite = "True";
    // Overrides the empty value from above: BUMP2_AMB, for instance, is not additive and had ""
    // until here.
    if (name == "EFFECT_SCRIPT_MORPH_AMB" || name == "EFFECT_SCRIPT_BUMP2_AMB" ||
        name == "EFFECT_SCRIPT_BUMPWO_D_AMB" || name == "EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH")
        e.depthWrite = "True";
    if (name == "EFFECT_SCRIPT_BUMPWO_D_AMB" || name == "EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH") {
        e.alphaRef = "VAR";
        e.declared.insert(e.declared.end(), {"VECTOR LightDir", "CONST up"});
        // Needed for BUMPWO_D_AMB_MORPH: its variant is empty, so the additive rule above gave it
        // ONE/ONE.
        e.blend = "";
    }
    if (name == "EFFECT_SCRIPT_MORPH_AMB" || name == "EFFECT_SCRIPT_BUMP2_AMB") e.blend = "";
    if (family.rfind("AMBIENT", 0) == 0 || variant == "_AMB")
        e.declared.push_back(name == "EFFECT_SCRIPT_BUMP_ENVMAP_AMB" || name == "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB"
                                 ? "VECTOR Ambient"
                                 : "PSVECTOR Ambient");
    return e;
}

// Compares the render states with the expected ones, where an empty expectation is a demand too:
// depth write and alpha test must then not be set by the text. Blending is looser and may also be
// switched off explicitly.
void checkStates(const std::string& name, const Parsed& p, const std::string& blend, const std::string& depthWrite,
                 const std::string& alphaRef)
{
    SCOPED_TRACE(name);
    auto state = [&](const char* k) {
        auto it = p.states.find(k);
        return it == p.states.end() ? std::string() : it->second;
    };
    if (blend.empty()) {
        EXPECT_TRUE(state("BLEND").empty() || state("BLEND") == "False");
    } else {
        EXPECT_EQ(state("BLEND"), "True");
        // ONE/ONE is the spelling of the expectation tables and is translated here. Other pairs,
        // such as DstColor/SrcColor, are already written as in the texts.
        EXPECT_EQ(state("SRCBLEND") + "/" + state("DSTBLEND"), blend == "ONE/ONE" ? "One/One" : blend);
    }
    EXPECT_EQ(state("ZBUFFERWRITE"), depthWrite);
    if (alphaRef.empty()) {
        EXPECT_EQ(state("ALPHATEST"), "");
    } else {
        EXPECT_EQ(state("ALPHATEST"), "True");
        EXPECT_EQ(state("ALPHAREF"), alphaRef);
        EXPECT_EQ(state("ALPHAFUNC"), "Greater");
    }
}

// Checks what all texts share, whatever their family: section order, texture coordinate 0, and
// that units and sampler declarations match in both directions. Filter states must be given for
// every used unit or, when filters is false, for none.
void checkCommonForm(const std::string& name, const Parsed& p, bool filters)
{
    SCOPED_TRACE(name);
    // Sections in their order: [VERTEXFORMAT] [DEFINES] [TECHNIQUE] [PASS0] ... [RENDER_STATE] [END].
    ASSERT_GE(p.sections.size(), 6u);
    EXPECT_EQ(p.sections[0], "[VERTEXFORMAT]");
    EXPECT_EQ(p.sections[1], "[DEFINES]");
    EXPECT_EQ(p.sections[2], "[TECHNIQUE]");
    EXPECT_EQ(p.sections[3], "[PASS0]");
    EXPECT_EQ(p.sections[4], "[POSITION]");
    // The last two sections are counted from the end because the number of sections between
    // [POSITION] and [RENDER_STATE] varies.
    EXPECT_EQ(p.sections[p.sections.size() - 2], "[RENDER_STATE]");
    EXPECT_EQ(p.sections.back(), "[END]");
    EXPECT_EQ(p.states.count("TEXTURECOORDINATE[0]") ? p.states.at("TEXTURECOORDINATE[0]") : "", "TexCoo0");
    for (const auto& [unit, sampler] : p.units) {
        EXPECT_TRUE(p.declared.count("TEXTURE " + sampler)) << sampler;
        std::string n = std::to_string(unit);
        for (const char* f : {"MIP[", "MAG[", "MIN["}) {
            std::string k = std::string(f) + n + "]";
            if (filters) {
                // The second and third letters tell MIP from MAG and MIN. Only the mip filter on
                // unit 0 of this one text is "Point".
                std::string want =
                    (name == "SHADOWMAPPING1_TREE" && unit == 0 && f[1] == 'I' && f[2] == 'P') ? "Point" : "Linear";
                EXPECT_EQ(p.states.count(k) ? p.states.at(k) : "", want) << k;
            } else {
                EXPECT_EQ(p.states.count(k), 0u) << k;
            }
        }
    }
    // Every declared sampler is bound to a unit.
    for (const std::string& d : p.declared)
        if (d.rfind("TEXTURE ", 0) == 0) {
            bool bound = false;
            // The sum binds tighter than ==, so this compares the full "TEXTURE name" with the
            // declaration.
            for (const auto& [unit, sampler] : p.units) bound |= "TEXTURE " + sampler == d;
            EXPECT_TRUE(bound) << d;
        }
}

// The 36 texts that are not object lighting, by hand.
struct Special {
    std::string name;
    const char* format;
    const char* technique;
    std::map<int, std::string> units;
    // A minimum, not the full list: declarations beyond these are accepted, while units must match
    // exactly.
    std::vector<std::string> declared;
    // Blend is written "source/destination", and an empty string means the same as in Expected.
    std::string blend, depthWrite, alphaRef;
    bool filters;
    // Whether the text has a [SHADER] section.
    bool shader;
};

// Builds the rows as 12 written out, 3 shadow volumes, 1 inside volume, 12 shadow-map texts and 8
// water texts, 36 in all. Rows made in loops share everything but what the loop varies.
std::vector<Special> specials()
{
    const std::vector<std::string> params = {"VECTOR VSParams", "PSVECTOR PSParams"};
    // Takes the list by value, so it can append the two common parameter vectors and return the
    // copy.
    auto with = [&](std::vector<std::string> d) {
        d.insert(d.end(), params.begin(), params.end());
        return d;
    };
    std::vector<Special> s = {
        {"EFFECT_SCRIPT_SHADER_POINTCLOUD",
         "XYZ DIFFUSE TEX0",
         "Model3",
         {{0, "Tex"}},
         {"MATRIX WORLD", "MATRIX VIEWPROJ", "MATRIX WORLDVIEW", "MATRIX REFLEC", "VECTOR PSIZE", "VECTOR Color"},
         "",
         "True",
         "",
         false,
         true},
        {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS",
         "XYZ DIFFUSE TEX0",
         "Model3",
         {{0, "Tex"}},
         with({"MATRIX WORLD", "MATRIX MODEL", "VECTOR LIGHTPOS", "VECTOR MULTI", "VECTOR PSIZE"}),
         "",
         "True",
         "",
         true,
         true},
        {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1",
         "XYZ DIFFUSE TEX0",
         "Model3",
         {{0, "Tex"}, {1, "Shd"}},
         with({"MATRIX REF", "VECTOR Light", "VECTOR Attenuation", "VECTOR Range", "VECTOR Color", "VECTOR LIGHTPOS",
               "VECTOR MULTI"}),
         "ONE/ONE",
         "False",
         "",
         true,
         true},
        {"EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4",
         "XYZ DIFFUSE TEX0",
         "Model3",
         {{0, "Tex"}, {1, "Shd1"}, {2, "Shd2"}, {3, "Shd3"}, {4, "Shd4"}},
         with({"MATRIX REF1", "MATRIX REF2", "MATRIX REF3", "MATRIX REF4", "VECTOR Light", "VECTOR Attenuation",
               "VECTOR Range", "VECTOR Color", "VECTOR LIGHTPOS", "VECTOR MULTI"}),
         "ONE/ONE",
         "False",
         "",
         true,
         true},
        {"EFFECT_SCRIPT_SHADER_DOF",
         "XYZ DIFFUSE TEX0",
         "Model3",
         {{0, "Tex"}},
         {"MATRIX PROJ", "PSVECTOR PARAMS", "VECTOR ALPHA"},
         "",
         "",
         "",
         false,
         true},
        {"EFFECT_SCRIPT_FLAT",
         kPlain,
         "Model3",
         {{0, "Tex"}, {1, "Bump"}},
         with({"MATRIX WORLD", "MATRIX VIEWPROJ"}),
         "",
         "",
         "0x0F",
         true,
         true},
        {"EFFECT_SCRIPT_FLAT_MORPH",
         kMorph,
         "Model3",
         {{0, "Tex"}, {1, "Bump"}},
         with({"MATRIX WORLD", "MATRIX VIEWPROJ", "VECTOR Interpolant"}),
         "",
         "",
         "0x0F",
         true,
         true},
        {"EFFECT_SCRIPT_SHADOWVEGETALS",
         "XYZ DIFFUSE TEX0 TEX1",
         "All Cards",
         {{0, "Tex"}, {1, "Shadow"}},
         with({"VECTOR Decal"}),
         "",
         "False",
         "0x96",
         false,
         false},
        {"EFFECT_SCRIPT_LIGHTMAPS",
         "XYZ DIFFUSE TEX0",
         "All Cards",
         {{0, "LightTex"}},
         with({"VECTOR Decal"}),
         "DstColor/SrcColor",
         "False",
         "",
         false,
         false},
        {"EFFECT_SCRIPT_REF",
         kPlain,
         "Model3",
         {{0, "Tex"}, {1, "Phong"}},
         with({"MATRIX LIGHT", "MATRIX WORLD", "MATRIX VIEWPROJ", "VECTOR Camera", "CONST cst", "PSCONST psone"}),
         "SrcAlpha/InvSrcAlpha",
         "",
         "",
         false,
         true},
        {"EFFECT_SCRIPT_REF_MORPH",
         kMorph,
         "Model3",
         {{0, "Tex"}, {1, "Phong"}},
         with({"MATRIX LIGHT", "MATRIX WORLD", "MATRIX VIEWPROJ", "VECTOR Camera", "VECTOR Interpolant", "CONST cst",
               "PSCONST psone"}),
         "SrcAlpha/InvSrcAlpha",
         "",
         "",
         false,
         true},
        {"EFFECT_SCRIPT_BUMP",
         kPlain,
         "Model3",
         {{0, "Tex"}, {1, "Bump"}},
         with({"VECTOR Ambient", "VECTOR Camera", "VECTOR Specular", "VECTOR Light", "VECTOR Color",
               "VECTOR Attenuation", "VECTOR Light2", "VECTOR Color2", "VECTOR Attenuation2", "CONST up"}),
         "",
         "",
         "0x0F",
         true,
         true},
    };
    for (auto [name, format] :
         std::vector<std::pair<const char*, const char*>>{{"EFFECT_SCRIPT_SHADOWVOLUM", kPlain},
                                                          {"EFFECT_SCRIPT_SHADOW_MORPH", kMorph},
                                                          {"EFFECT_SCRIPT_SHADOWOBJTREE", kSkinned}})
        s.push_back({name,
                     format,
                     "Model3",
                     {},
                     with({"MATRIX VIEWPROJ", "MATRIX VIEW", "MATRIX PROJNEARPLANE", "VECTOR Light", "VECTOR VAR"}),
                     "",
                     "False",
                     "",
                     false,
                     false});
    // The technique is "All cards" with a small c here, unlike the "All Cards" rows above. The
    // comparison is case-sensitive, so the spelling must follow the text.
    s.push_back(
        {"EFFECT_SCRIPT_SHADOWS_INSIDE",
         kPlain,
         "All cards",
         {},
         with({"MATRIX VIEWPROJ", "MATRIX VIEW", "MATRIX PROJNEARPLANE", "VECTOR Light", "VECTOR Len", "VECTOR ZNear"}),
         "",
         "False",
         "",
         false,
         false});
    // Each of the three vertex formats gives one SHADOWZBUFFER text and three SHADOWMAPPING texts,
    // so the suffix is added last, as in SHADOWMAPPING4_TREE.
    for (auto [suffix, format] :
         std::vector<std::pair<std::string, const char*>>{{"", kPlain}, {"_MORPH", kMorph}, {"_TREE", kSkinned}}) {
        std::vector<std::string> base = with({"MATRIX WORLD", "MATRIX VIEWPROJ", "VECTOR LIGHTPOS", "VECTOR MULTI"});
        if (suffix == "_TREE") base.push_back("MATRIX PALETTE[192]");
        if (suffix == "_MORPH") base.push_back("VECTOR Interpolant");
        s.push_back({"SHADOWZBUFFER" + suffix, format, "Model3", {{0, "Tex"}}, base, "", "True", "", true, true});
        for (const char* kind : {"1", "S", "4"}) {
            std::vector<std::string> d = base;
            std::map<int, std::string> units;
            // Shadow maps come first here and Tex last, on unit 4 or 1, the reverse of the
            // lighting texts, which keep Tex on 0.
            if (kind[0] == '4') {
                for (int i = 1; i <= 4; i++) {
                    d.push_back("MATRIX REF" + std::to_string(i));
                    units[i - 1] = "Shd" + std::to_string(i);
                }
                units[4] = "Tex";
            } else {
                d.push_back("MATRIX REF");
                units = {{0, "Shd"}, {1, "Tex"}};
            }
            if (kind[0] == '1') d.push_back("CONST one");
            if (suffix == "_TREE" && kind[0] != '1') d.push_back("CONST cst");
            d.push_back("PSCONST psone");
            // Zero/One multiplies the source by zero and keeps the destination, so blending leaves
            // the target's colour as it was.
            s.push_back({std::string("SHADOWMAPPING") + kind + suffix, format, "Model3", units, d, "Zero/One", "False",
                         "", true, true});
        }
    }
    for (const char* w : {"EFFECT_SCRIPT_WATER_BASIC", "EFFECT_SCRIPT_WATER_BUMP", "EFFECT_SCRIPT_WATER_AMB_BASIC",
                          "EFFECT_SCRIPT_WATER_AMB_BUMP"})
        s.push_back({w,
                     kPlain,
                     "Model3",
                     {{0, "Tex"}, {1, "Env"}, {2, "Bump"}},
                     with({"MATRIX WORLD", "MATRIX VIEWPROJ", "PSVECTOR SCALE", "PSVECTOR PARAMS", "PSVECTOR PARAMS2",
                           "PSVECTOR PARAMS3", "PSVECTOR Color"}),
                     "",
                     "True",
                     "",
                     true,
                     true});
    // With a shadow map Shd takes unit 2 and moves Bump to 3, while the four texts above have Bump
    // on 2.
    for (const char* w : {"EFFECT_SCRIPT_WATER_ONE_BASIC", "EFFECT_SCRIPT_WATER_ONE_BUMP",
                          "EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC", "EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP"})
        s.push_back({w,
                     kPlain,
                     "Model3",
                     {{0, "Tex"}, {1, "Env"}, {2, "Shd"}, {3, "Bump"}},
                     with({"MATRIX WORLD", "MATRIX VIEWPROJ", "PSVECTOR SCALE", "PSVECTOR PARAMS", "PSVECTOR PARAMS2",
                           "PSVECTOR PARAMS3", "PSVECTOR Color", "MATRIX REF", "VECTOR LIGHTPOS", "VECTOR MULTI",
                           "PSVECTOR Ambient"}),
                     "",
                     "True",
                     "",
                     true,
                     true});
    return s;
}

TEST(SceneEffectInterface, TheThirtySixOtherTextsMatchTheirTable)
{
    std::vector<Special> table = specials();
    // Stops the test if a row was added or lost; the set of seen names then shows that no row is
    // there twice.
    ASSERT_EQ(table.size(), 36u);
    std::set<std::string> seen;
    for (const Special& s : table) {
        SCOPED_TRACE(s.name);
        seen.insert(s.name);
        const SceneEffectText* e = findSceneEffectText(s.name.c_str());
        ASSERT_NE(e, nullptr);
        Parsed p = parse(e->text);
        EXPECT_EQ(p.format, s.format);
        EXPECT_EQ(p.technique, s.technique);
        EXPECT_EQ(p.units, s.units);
        for (const std::string& d : s.declared) EXPECT_TRUE(p.declared.count(d)) << d;
        // These two texts must declare neither common vector, all others both, so the sum is 0 or
        // 2 and never 1.
        bool params = s.name != "EFFECT_SCRIPT_SHADER_POINTCLOUD" && s.name != "EFFECT_SCRIPT_SHADER_DOF";
        EXPECT_EQ(p.declared.count("VECTOR VSParams") + p.declared.count("PSVECTOR PSParams"), params ? 2u : 0u);
        EXPECT_EQ(std::find(p.sections.begin(), p.sections.end(), "[SHADER]") != p.sections.end(), s.shader);
        checkCommonForm(s.name, p, s.filters);
        checkStates(s.name, p, s.blend, s.depthWrite, s.alphaRef);
    }
    EXPECT_EQ(seen.size(), 36u);
    // Fixed values and states the renderers rely on.
    auto value = [](const char* name, const char* key) { return parse(findSceneEffectText(name)->text).values[key]; };
    EXPECT_EQ(value("EFFECT_SCRIPT_REF", "cst"), "0.075,0.075,0.075,0.075");
    EXPECT_EQ(value("EFFECT_SCRIPT_REF_MORPH", "psone"), "1.0,1.0,1.0,0.63");
    EXPECT_EQ(value("SHADOWMAPPING1", "one"), "1.0,1.0,1.0,1.0");
    // Compares only the first 7 characters, the length of "0.00001", so the components after it
    // are not checked.
    EXPECT_EQ(value("SHADOWMAPPING4_TREE", "cst").substr(0, 7), "0.00001");
    EXPECT_EQ(value("SHADOWMAPPINGS_TREE", "cst").substr(0, 7), "0.00001");
    EXPECT_EQ(value("EFFECT_SCRIPT_BUMP", "up"), "0.0,-1.0,0.0");
    for (const char* v : {"EFFECT_SCRIPT_SHADOWVOLUM", "EFFECT_SCRIPT_SHADOW_MORPH", "EFFECT_SCRIPT_SHADOWOBJTREE",
                          "EFFECT_SCRIPT_SHADOWS_INSIDE"}) {
        Parsed p = parse(findSceneEffectText(v)->text);
        // Indexing a missing state yields an empty string, so a text without the state fails here
        // instead of being passed over.
        EXPECT_EQ(p.states["RENDERTARGET"], "TwoSided") << v;
        EXPECT_EQ(p.states["SHADEMODE"], "Flat") << v;
    }
    EXPECT_EQ(parse(findSceneEffectText("EFFECT_SCRIPT_SHADER_DOF")->text).states["SHADEMODE"], "Smooth");
    EXPECT_EQ(parse(findSceneEffectText("EFFECT_SCRIPT_SHADOWVEGETALS")->text).states["TEXTURECOORDINATE[1]"],
              "TexCoo1");
    // The skinned shadow volume reads the first bone alone; the TREE writer the palette, not WORLD.
    const char* tree = findSceneEffectText("EFFECT_SCRIPT_SHADOWOBJTREE")->text;
    EXPECT_NE(std::strstr(tree, "PALETTE[iWIndices.x]"), nullptr);
    EXPECT_EQ(std::strstr(tree, "iWIndices.y"), nullptr);
    EXPECT_EQ(std::strstr(tree, "*4 WORLD"), nullptr);
    EXPECT_EQ(std::strstr(findSceneEffectText("SHADOWZBUFFER_TREE")->text, "*4 WORLD"), nullptr);
}

// Takes each table entry that specials() does not name and compares it with the interface worked
// out from its name. Counts of maps and matrices are checked as well, because the declared list
// alone would let extra ones through.
TEST(SceneEffectInterface, TheNinetyTwoLightingTextsMatchTheirFamilies)
{
    std::set<std::string> specialNames;
    for (const Special& s : specials()) specialNames.insert(s.name);
    int count = 0;
    const SceneEffectText* table = sceneEffectTexts();
    for (int i = 0; i < kSceneEffectTextCount; i++) {
        std::string name = table[i].name;
        if (specialNames.count(name)) continue;
        count++;
        SCOPED_TRACE(name);
        Expected want = lightingExpectation(name);
        Parsed p = parse(table[i].text);
        EXPECT_EQ(p.format, want.format);
        EXPECT_EQ(p.technique, "Model3");
        EXPECT_EQ(p.units, want.units);
        for (const std::string& d : want.declared) EXPECT_TRUE(p.declared.count(d)) << d;
        // The families that share names: no map, REF or soft constant beyond the variant's own.
        int refs = 0, maps = 0;
        for (const std::string& d : p.declared) {
            // REFLEC begins with REF but is not a shadow matrix, so it is left out of the count.
            refs += d.rfind("MATRIX REF", 0) == 0 && d != "MATRIX REFLEC";
            maps += d.rfind("TEXTURE Shd", 0) == 0;
        }
        int wantMaps = 0;
        for (const auto& [unit, s] : want.units) wantMaps += s.rfind("Shd", 0) == 0;
        EXPECT_EQ(maps, wantMaps);
        // _SPM texts have one REF and no shadow map; elsewhere there is one matrix per map.
        // "_SPOTM" does not contain "_SPM", so those names take the second case.
        EXPECT_EQ(refs, name.find("_SPM") != std::string::npos ? 1 : wantMaps);
        EXPECT_EQ(p.declared.count("PSVECTOR FALLOFF"),
                  (name.find("_SOFT") != std::string::npos && name.find("_ONE_SOFT") == std::string::npos) ? 1u : 0u);
        EXPECT_EQ(p.declared.count("VECTOR LIGHTPOS"), wantMaps ? 1u : 0u);
        checkCommonForm(name, p, true);
        checkStates(name, p, want.blend, want.depthWrite, want.alphaRef);
        // Fixed values of the lighting texts.
        for (const auto& [key, v] : p.values) {
            // These checks apply only where the constant is declared; a text without it passes.
            // Where a constant is required, the lookups after the loop ask for it by name.
            if (key == "med" || key == "psmed") {
                EXPECT_EQ(v, "0.5,0.5,0.5,0.0");
            }
            if (key == "one") {
                EXPECT_EQ(v, "1.0,1.0,1.0,1.0");
            }
            if (key == "value_zero") {
                EXPECT_EQ(v, "0.0,0.0,0.0,0.0");
            }
            if (key == "value_one") {
                EXPECT_EQ(v, "1.0,1.0,1.0,0.0");
            }
            if (key == "psenv" || key == "pss") {
                EXPECT_EQ(v, "0.2,0.2,0.8,1.0");
            }
            if (key == "up") {
                EXPECT_EQ(v, "0.0,-1.0,0.0");
            }
        }
        if (name.find("BUMP2") != std::string::npos && name.find("_AMB") == std::string::npos) {
            EXPECT_EQ(p.values["psenv"], "0.2,0.2,0.8,1.0");
        }
        if (name.find("BUMP_ENVMAP") != std::string::npos) {
            bool shadowed = name.find("_ONE") != std::string::npos || name.find("_FOURTY") != std::string::npos;
            // Envmap texts with shadow maps hold this value in pss, the rest in psone. A missing
            // constant reads as empty and fails.
            EXPECT_EQ(p.values[shadowed ? "pss" : "psone"], "0.2,0.2,0.8,1.0");
        }
    }
    // 128 entries less the 36 in the other table. A special name misspelled there would let its
    // text through to here and raise the count.
    EXPECT_EQ(count, 92);
}

}  // namespace
