// Register words of the shader-script language and their spelling per
// target, and the type words of routine declarations.
#include <cstring>

#include "render/shaderscript/shader_compiler.h"

namespace {

// Turns a set of target flags into the alias rows that spell the script's register words for that
// target. selectRegisterNames tests the flag groups one after another and appends constant row
// sets through addRows and addAlias to the general, pixel and input tables of the ShaderCompiler.
// Each table has its own count, which is only raised here, so the rows land after whatever the
// tables already hold. typeKeywordLength stands apart from the tables and measures the type word
// at the start of a declaration.
void addAlias(RegisterAlias* table, int32_t* count, const char* name, const char* replacement)
{
    // A full table drops further rows without a report, and its count stays as it was.
    if (*count < 0 || *count >= kShaderAliasLimit) return;  // a table never holds more than its rows
    // The strings passed in this file are literals, so they outlive the compiler's tables.
    table[*count].name = name;
    table[*count].replacement = replacement;
    (*count)++;
}

// One script word and its spelling for a target. The row sets are constant and shared by every
// compile.
struct AliasRow {
    const char* name;
    const char* replacement;
};

// Appends the rows in their written order. The limit is tested per row, so a table that fills
// partway keeps the leading rows and loses the rest.
void addRows(RegisterAlias* table, int32_t* count, const AliasRow* rows, int n)
{
    for (int i = 0; i < n; i++) addAlias(table, count, rows[i].name, rows[i].replacement);
}

// The row count comes from sizeof, so the last argument must be a real array; a pointer would give
// a wrong count.
#define ROWS(table, count, rows) addRows(table, count, rows, (int)(sizeof(rows) / sizeof(rows[0])))

// Metal.
const AliasRow kMetalOutputs[] = {
    {"oPos", "o.p0"},      {"oSize", "o.PSize"},  {"oDiffuse", "o.v0"},  {"oSpecular", "o.v1"},
    {"oTexture0", "o.t0"}, {"oTexture1", "o.t1"}, {"oTexture2", "o.t2"}, {"oTexture3", "o.t3"},
    {"oTexture4", "o.t4"}, {"oTexture5", "o.t5"}, {"oTexture6", "o.t6"}, {"oTexture7", "o.t7"},
};
// Used twice for Metal: in the general table, after the 12 output rows, and alone in the pixel
// table.
const AliasRow kMetalPixelInputs[] = {
    {"Position", "pixel.p0"}, {"Diffuse", "pixel.v0"}, {"Specular", "pixel.v1"}, {"Tex0", "pixel.t0"},
    {"Tex1", "pixel.t1"},     {"Tex2", "pixel.t2"},    {"Tex3", "pixel.t3"},     {"Tex4", "pixel.t4"},
    {"Tex5", "pixel.t5"},     {"Tex6", "pixel.t6"},    {"Tex7", "pixel.t7"},
};
// Shared by the Metal and the D3D/CPU branches. iPos2 and iWeights both name v1, so a script
// cannot read them as two different inputs.
const AliasRow kRegisterInputs[] = {
    {"iPos", "v0"},      {"iPos2", "v1"},     {"iWeights", "v1"},  {"iWIndices", "v2"},
    {"iNorm", "v3"},     {"iNorm2", "v4"},    {"iDiffuse", "v5"},  {"iSpecular", "v6"},
    {"iTexture0", "v7"}, {"iTexture1", "v8"}, {"iTexture2", "v9"},
};

// HLSL (D3D family and CPU list, model 3).
const AliasRow kHlslOutputs[] = {
    {"oPos", "o.p0"},      {"oDiffuse", "o.v0"},  {"oSpecular", "o.v1"}, {"oTexture0", "o.t0"}, {"oTexture1", "o.t1"},
    {"oTexture2", "o.t2"}, {"oTexture3", "o.t3"}, {"oTexture4", "o.t4"}, {"oTexture5", "o.t5"}, {"oTexture6", "o.t6"},
    {"oTexture7", "o.t7"}, {"Position", "i.p0"},  {"Diffuse", "i.v0"},   {"Specular", "i.v1"},  {"Tex0", "i.t0"},
    {"Tex1", "i.t1"},      {"Tex2", "i.t2"},      {"Tex3", "i.t3"},      {"Tex4", "i.t4"},      {"Tex5", "i.t5"},
    {"Tex6", "i.t6"},      {"Tex7", "i.t7"},
};
// The same words as the "i." rows of kHlslOutputs, spelled differently: Tex0 is "i.t0" in the
// general table and "it0" in the pixel table.
const AliasRow kHlslPixelInputs[] = {
    {"Position", "ip0"}, {"Diffuse", "iv0"}, {"Specular", "iv1"}, {"Tex0", "it0"}, {"Tex1", "it1"}, {"Tex2", "it2"},
    {"Tex3", "it3"},     {"Tex4", "it4"},    {"Tex5", "it5"},     {"Tex6", "it6"}, {"Tex7", "it7"},
};
// D3D shader assembly.
const AliasRow kAssemblyOutputs[] = {
    {"oPos", "oPos"},     {"oDiffuse", "oD0"},  {"oSpecular", "oD1"}, {"oTexture0", "oT0"}, {"oTexture1", "oT1"},
    {"oTexture2", "oT2"}, {"oTexture3", "oT3"}, {"oTexture4", "oT4"}, {"oTexture5", "oT5"}, {"oTexture6", "oT6"},
    {"oTexture7", "oT7"}, {"Diffuse", "v0"},    {"Specular", "v1"},   {"Tex0", "t0"},       {"Tex1", "t1"},
    {"Tex2", "t2"},       {"Tex3", "t3"},       {"Tex4", "t4"},       {"Tex5", "t5"},       {"Tex6", "t6"},
    {"Tex7", "t7"},
};

// GLSL.
const AliasRow kGlslInputs[] = {
    {"iPos", "VertexPosition"},
    {"iNorm", "VertexNormal"},
    {"iPos2", "VertexPosition2"},
    {"iNorm2", "VertexNormal2"},
    {"iDiffuse", "VertexColor"},
    {"iSpecular", "VertexSecondaryColor"},
    {"iTexture0", "MultiTexCoord0"},
    {"iTexture1", "MultiTexCoord1"},
    {"iTexture2", "MultiTexCoord2"},
    {"iTexture3", "MultiTexCoord3"},
    {"iWeights", "Weights"},
    {"iWIndices", "WIndices"},
    {"Address", "A0.x"},
};
// oTexture0 and Tex0 share gl_TexCoord[0], which the vertex stage writes and the fragment stage
// reads. Colours need two spellings, because GLSL writes gl_FrontColor but reads gl_Color.
const AliasRow kGlslOutputs[] = {
    {"oPos", "gl_Position"},         {"oDiffuse", "gl_FrontColor"},   {"oSpecular", "gl_FrontSecondaryColor"},
    {"oTexture0", "gl_TexCoord[0]"}, {"oTexture1", "gl_TexCoord[1]"}, {"oTexture2", "gl_TexCoord[2]"},
    {"oTexture3", "gl_TexCoord[3]"}, {"oTexture4", "gl_TexCoord[4]"}, {"oTexture5", "gl_TexCoord[5]"},
    {"oTexture6", "gl_TexCoord[6]"}, {"oTexture7", "gl_TexCoord[7]"}, {"Tex0", "gl_TexCoord[0]"},
    {"Tex1", "gl_TexCoord[1]"},      {"Tex2", "gl_TexCoord[2]"},      {"Tex3", "gl_TexCoord[3]"},
    {"Tex4", "gl_TexCoord[4]"},      {"Tex5", "gl_TexCoord[5]"},      {"Tex6", "gl_TexCoord[6]"},
    {"Tex7", "gl_TexCoord[7]"},      {"Diffuse", "gl_Color"},         {"Specular", "gl_SecondaryColor"},
    {"Position", "gl_FragCoord"},
};
// ARB assembly programs.
const AliasRow kArbInputs[] = {
    {"iPos", "iPos"},           {"iNorm", "iNorm"},         {"iPos2", "iPos2"},         {"iNorm2", "iNorm2"},
    {"iDiffuse", "iDiffuse"},   {"iSpecular", "iSpecular"}, {"iTexture0", "iTexture0"}, {"iTexture1", "iTexture1"},
    {"iTexture2", "iTexture2"}, {"iWeights", "iWeights"},   {"iWIndices", "iWIndices"}, {"Address", "A0.x"},
};
// Texture coordinates stop at 4 here, while the GLSL rows go up to 7, and Position has no row.
const AliasRow kArbOutputs[] = {
    {"oPos", "oPos"},
    {"oDiffuse", "oDiffuse"},
    {"oSpecular", "oSpecular"},
    {"oTexture0", "oTexture0"},
    {"oTexture1", "oTexture1"},
    {"oTexture2", "oTexture2"},
    {"oTexture3", "oTexture3"},
    {"oTexture4", "oTexture4"},
    {"Tex0", "fragment.texcoord[0]"},
    {"Tex1", "fragment.texcoord[1]"},
    {"Tex2", "fragment.texcoord[2]"},
    {"Tex3", "fragment.texcoord[3]"},
    {"Tex4", "fragment.texcoord[4]"},
    {"Diffuse", "fragment.color"},
    {"Specular", "fragment.color.secondary"},
};

}  // namespace

// The three flag groups are independent tests, not alternatives: flags with bits of two groups
// append both sets to the same tables.
void selectRegisterNames(ShaderCompiler* compiler, uint32_t flags)
{
    ShaderCompiler* c = compiler;
    if (flags & 0x1000000) {
        ROWS(c->registerAliases, &c->registerAliasCount, kMetalOutputs);
        // The general table receives the pixel words too, so for Metal it grows by 12 + 11 = 23
        // rows.
        ROWS(c->registerAliases, &c->registerAliasCount, kMetalPixelInputs);
        ROWS(c->pixelRegisterAliases, &c->pixelRegisterAliasCount, kMetalPixelInputs);
        ROWS(c->inputRegisterAliases, &c->inputRegisterAliasCount, kRegisterInputs);
        addAlias(c->inputRegisterAliases, &c->inputRegisterAliasCount, "Address", "a0.x");
    }
    // Either bit of the mask enters this branch, and 0x4000 outranks shaderModel3. Flags 0x2 with
    // shaderModel3 set take the HLSL rows; 0x4000 or 0x4002 take the assembly rows.
    if (flags & 0x4002) {
        // The CPU list writes the assembly's output registers (oPos, oD0, oT0).
        if (c->shaderModel3 && !(flags & 0x4000)) {
            ROWS(c->registerAliases, &c->registerAliasCount, kHlslOutputs);
            ROWS(c->pixelRegisterAliases, &c->pixelRegisterAliasCount, kHlslPixelInputs);
        } else {
            // Nothing goes to the pixel table on this path; the pixel words (Diffuse, Tex0) are
            // part of the assembly rows themselves.
            ROWS(c->registerAliases, &c->registerAliasCount, kAssemblyOutputs);
        }
        // The CPU list reads its inputs from the v registers whatever the
        // high-level switch says (no prolog declares them there).
        if (!c->highLevelShaders || (flags & 0x4000))
            ROWS(c->inputRegisterAliases, &c->inputRegisterAliasCount, kRegisterInputs);
        // Added outside the test above, so Address has a spelling even when the v registers are
        // left out.
        addAlias(c->inputRegisterAliases, &c->inputRegisterAliasCount, "Address", "a0.x");
    }
    if (flags & 0x1) {
        if (c->highLevelShaders) {
            ROWS(c->inputRegisterAliases, &c->inputRegisterAliasCount, kGlslInputs);
            ROWS(c->registerAliases, &c->registerAliasCount, kGlslOutputs);
            // Depth becomes a known word only for a depth technique, and only in GLSL.
            if (c->depthTechnique) addAlias(c->registerAliases, &c->registerAliasCount, "Depth", "gl_FragDepth");
        } else {
            // The ARB input rows bring their own Address row, as the GLSL ones do, so no separate
            // addAlias is needed.
            ROWS(c->inputRegisterAliases, &c->inputRegisterAliasCount, kArbInputs);
            ROWS(c->registerAliases, &c->registerAliasCount, kArbOutputs);
        }
    }
}

namespace {

// The order of the words is free, since the search keeps the longest match.
const char* const kTypeWords[] = {
    "float",   "float2",   "float3",   "float4",   "vector2",   "vector3",   "vector4",   "vec2",   "vec3",   "vec4",
    "iofloat", "iofloat2", "iofloat3", "iofloat4", "iovector2", "iovector3", "iovector4", "iovec2", "iovec3", "iovec4",
};

}  // namespace

// Returns 0 when no type word starts the text, which must not be null. "iofloat3 x" matches
// "iofloat" (7) and "iofloat3" (8) and gives 8. The character after the word is not examined.
int typeKeywordLength(const char* text)
{
    // The longest type word the text begins with: a correct declaration gives
    // the same length as any other reading, and a name that contains a type
    // word ("float4myvec2") keeps it.
    int longest = 0;
    for (const char* word : kTypeWords) {
        // The length test comes first, so words that could not improve the result are not
        // compared.
        int n = (int)strlen(word);
        if (n > longest && strncmp(text, word, (size_t)n) == 0) longest = n;
    }
    return longest;
}
