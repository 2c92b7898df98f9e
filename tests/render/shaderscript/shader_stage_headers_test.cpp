// The pixel-stage headers of the D3D family: Metal, HLSL (D3D9 and D3D10)
// and the ps.2.x and ps.1.4 assembly heads.
#include <gtest/gtest.h>

#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using shadertest::lines;
using Lines = std::vector<std::string>;

// The matrix is the identity except for a 2 in its second row, so a header that mixed up the row
// order would show. glow is the one PSVECTOR and the two textures differ in kind: Tex is a pixel
// texture, Height a TEXTUREVS one, and the two must come out with different samplers.
const char* kEffect =
    "[VERTEXFORMAT]\nXYZ TEX0\n"
    "[DEFINES]\nPSCONST tint=0.5,0.25,1.0,1.0;\nPSMATRIX pm=1,0,0,0,0,2,0,0,0,0,1,0,0,0,0,1;\nPSVECTOR glow;\n"
    "TEXTURE Tex;\nTEXTUREVS Height;\n"
    "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[RENDER_STATE]\nTexture[0] Tex\n[END]\n";

// The switches that choose a shader dialect, filled by position in the tests. For example {0, 1,
// 1, 0, 0, 0} gives D3D9 HLSL, the same with d3d10 set gives D3D10 HLSL, {0, 0, 1, 0, 0, 0} gives
// ps.2.x and all zeros gives ps.1.4.
struct Target {
    int metal, model3, glsl, d3d10, depth, points;
};

// The header lines of pass on a target, from a compiled record (its tables).
Lines header(Compiled& compiled, const Target& t, int pass, int mask, TextLineList** where = nullptr)
{
    // One compiled record serves several calls, so each call overwrites the switches and empties
    // what the writer appends to. Other state stays as the last call left it,
    // pixelDeclarationsWritten among it, and the pass 1 cases depend on that.
    ShaderCompiler* c = compiled.c;
    c->metalTarget = t.metal;
    c->shaderModel3 = (uint8_t)t.model3;
    c->highLevelShaders = (uint8_t)t.glsl;
    c->highLevelTarget = (uint8_t)t.d3d10;
    c->depthTechnique = t.depth;
    c->pointsTechnique = t.points;
    // Starting from zero lets the tests address the output aliases by fixed index.
    c->registerAliasCount = 0;
    clearLineList(&c->fragmentDeclarations);
    clearLineList(&c->programText);
    // The effects here define only pass 0, so its render states also serve the headers written for
    // pass 1.
    c->currentRenderStates = c->passRenderStates[0];
    // 0x2 is the D3D bit: without it the writer adds no lines.
    writePixelStageHeader(c, pass, 0x2, mask);
    // The writer's destination depends on the target: Metal and model 3 HLSL go to
    // fragmentDeclarations, the ps.2.x and ps.1.4 assembly heads to programText. Reading the wrong
    // list would give an empty result.
    TextLineList* list = (t.metal || t.model3) ? &c->fragmentDeclarations : &c->programText;
    if (where) *where = list;
    return lines(*list);
}

// Lines a and b of v (half-open), for the parts a test looks at.
Lines part(const Lines& v, size_t a, size_t b)
{
    // Only b is clamped, so a block that is cut short gives fewer lines and a failed comparison
    // instead of a read past the end. a must not exceed v.size(), which is why callers first
    // assert that they found their anchor line.
    return Lines(v.begin() + (long)a, v.begin() + (long)(b < v.size() ? b : v.size()));
}

TEST(PixelStageHeader, MetalConstantsOutputAndInterpolators)
{
    Compiled c(kEffect);
    ASSERT_TRUE(c.ok) << c.message();
    // In the mask 0x10 asks for the colour input v0 and 0x40 for the texture coordinate t0. The
    // depth and points switches add the Depth and PSize members.
    Lines l = header(c, {1, 1, 1, 1, 1, 1}, 0, 0x10 | 0x40);
    // The constants: a vector, and the matrix row by row with four decimals.
    int tintLine = -1;
    // A prefix is enough for the vector, so the way its numbers are printed is left open here; the
    // matrix rows below do fix their four decimals.
    for (size_t i = 0; i < l.size(); i++)
        if (l[i] == "constant float4  tint = { 0.5, 0.25, 1.0, 1.0 };" ||
            l[i].rfind("constant float4  tint = {", 0) == 0)
            tintLine = (int)i;
    ASSERT_GE(tintLine, 0) << shadertest::joined(l);
    size_t pm = 0;
    while (pm < l.size() && l[pm].rfind("constant float4  pmA", 0) != 0) pm++;
    // All four rows must exist before they are compared as a block.
    ASSERT_LT(pm + 3, l.size()) << shadertest::joined(l);
    EXPECT_EQ(part(l, pm, pm + 4), (Lines{"constant float4  pmA = { 1.0000,0.0000,0.0000,0.0000 };",
                                          "constant float4  pmB = { 0.0000,2.0000,0.0000,0.0000 };",
                                          "constant float4  pmC = { 0.0000,0.0000,1.0000,0.0000 };",
                                          "constant float4  pmD = { 0.0000,0.0000,0.0000,1.0000 };"}));
    size_t ps = 0;
    while (ps < l.size() && l[ps] != "float4 Out[[color(0)]];") ps++;
    ASSERT_LT(ps, l.size());
    // Starts two lines before the Out member, at the typedef that opens PS_OUTPUT, and runs to the
    // end, so an extra line after the structures would also fail.
    EXPECT_EQ(part(l, ps - 2, l.size()),
              (Lines{"typedef struct", "{", "float4 Out[[color(0)]];", "float Depth[[depth(less)]];", "} PS_OUTPUT;",
                     "", "typedef struct", "{", "float4 p0 [[position]];", "float PSize[[point_size]];", "float4 v0;",
                     "float4 t0;", "} VS_OUTPUT0;", "", ""}));
    // The outputs go through o.
    ASSERT_EQ(c.c->registerAliasCount, 2);
    EXPECT_STREQ(c.c->registerAliases[0].replacement, "o.Out");
    EXPECT_STREQ(c.c->registerAliases[1].replacement, "o.Depth");
    EXPECT_EQ(c.c->phaseEmitted, 1);
    // Pass 1: no constants, no PS_OUTPUT.
    Lines one = header(c, {1, 1, 1, 1, 0, 0}, 1, 0x20);
    // Mask 0x20 selects v1 alone. With depth and points off, neither Depth nor PSize appears, and
    // the structure's name carries the pass number.
    EXPECT_EQ(one,
              (Lines{"", "typedef struct", "{", "float4 p0 [[position]];", "float4 v1;", "} VS_OUTPUT1;", "", ""}));
}

TEST(PixelStageHeader, HlslD3D9AndD3D10)
{
    Compiled c(kEffect);
    ASSERT_TRUE(c.ok) << c.message();
    Lines d3d9 = header(c, {0, 1, 1, 0, 0, 0}, 0, 0x40);
    size_t ps = 0;
    while (ps < d3d9.size() && d3d9[ps] != "struct PS_OUTPUT") ps++;
    ASSERT_LT(ps, d3d9.size()) << shadertest::joined(d3d9);
    // Starting three lines before PS_OUTPUT takes in the uniform glow as well. The pixel texture
    // becomes s0 with linear mip filtering, the TEXTUREVS one svs0 with point mip filtering.
    EXPECT_EQ(part(d3d9, ps - 3, d3d9.size()), (Lines{"",
                                                      "float4 glow;",
                                                      "",
                                                      "struct PS_OUTPUT",
                                                      "{",
                                                      "float4 Out : COLOR0;",
                                                      "};",
                                                      "",
                                                      "struct VS_OUTPUT0",
                                                      "{",
                                                      "float4 p0 : POSITION;",
                                                      "float4 t0 : TEXCOORD0;",
                                                      "};",
                                                      "",
                                                      "sampler s0 = ",
                                                      "sampler_state",
                                                      "{",
                                                      "Texture = <Tex>;",
                                                      "MipFilter = LINEAR;",
                                                      "MinFilter = LINEAR;",
                                                      "MagFilter = LINEAR;",
                                                      "};",
                                                      "",
                                                      "sampler svs0 = ",
                                                      "sampler_state",
                                                      "{",
                                                      "Texture = <Height>;",
                                                      "MipFilter = POINT;",
                                                      "MinFilter = LINEAR;",
                                                      "MagFilter = LINEAR;",
                                                      "};",
                                                      ""}));
    // HLSL keeps the matrix as a single float4x4, where Metal splits it into the rows pmA to pmD.
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(d3d9[1].rfind("float4x4  pm = {", 0), 0u) << d3d9[1];
    // "Out" is bound to the pinned r0, out of the free pool.
    EXPECT_EQ(c.c->tempReserved[0], 1);
    EXPECT_EQ(c.c->tempFloor, c.c->tempFloorBase);

    // D3D10 has two shared sampler states, smp and smpvs, in place of one sampler per texture.
    // Mask 0 leaves the position as the only member of VS_OUTPUT0, and the depth switch adds
    // SV_Depth.
    Lines d3d10 = header(c, {0, 1, 1, 1, 1, 0}, 0, 0);
    ps = 0;
    while (ps < d3d10.size() && d3d10[ps] != "struct PS_OUTPUT") ps++;
    ASSERT_LT(ps, d3d10.size());
    EXPECT_EQ(part(d3d10, ps, d3d10.size()), (Lines{"struct PS_OUTPUT",
                                                    "{",
                                                    "float4 Out : SV_Target;",
                                                    "float Depth : SV_Depth;",
                                                    "};",
                                                    "",
                                                    "struct VS_OUTPUT0",
                                                    "{",
                                                    "float4 p0 : SV_POSITION;",
                                                    "};",
                                                    "",
                                                    "SamplerState smp",
                                                    "{",
                                                    "Filter = MIN_MAG_MIP_LINEAR;",
                                                    "AddressU = Wrap;",
                                                    "AddressV = Wrap;",
                                                    "};",
                                                    "",
                                                    "SamplerState smpvs",
                                                    "{",
                                                    "Filter = MIN_MAG_LINEAR_MIP_POINT;",
                                                    "AddressU = Wrap;",
                                                    "AddressV = Wrap;",
                                                    "};",
                                                    ""}));
    // Pass 1: its structure only; the uniforms stand once in the file.
    Lines one = header(c, {0, 1, 1, 0, 0, 0}, 1, 0x10);
    EXPECT_EQ(one, (Lines{"", "", "struct VS_OUTPUT1", "{", "float4 p0 : POSITION;", "float4 v0 : COLOR0;", "};", ""}));
    // A pass 1 that writes the first pixel header of the compile (pass 0
    // had no pixel program) declares the file's pixel names.
    Compiled late(kEffect);
    ASSERT_TRUE(late.ok) << late.message();
    // Cleared by hand, because header() does not touch this flag; it puts the record in the state
    // where pass 1 is the first to write pixel declarations.
    late.c->pixelDeclarationsWritten = 0;
    Lines first = header(late, {0, 1, 1, 0, 0, 0}, 1, 0x10);
    // Counted from the end. After the wanted eight lines come 6 for VS_OUTPUT1 with its blank line
    // and 9 for each of the two samplers with theirs, so 6 + 9 + 9 = 24 lines follow.
    EXPECT_EQ(part(first, first.size() - 32, first.size() - 24),
              (Lines{"", "float4 glow;", "", "struct PS_OUTPUT", "{", "float4 Out : COLOR0;", "};", ""}))
        << shadertest::joined(first);
}

TEST(PixelStageHeader, AssemblyHeads)
{
    // Ten constants are two more than the eight registers c0 to c7 that ps.1.4 gets, so the limit
    // is really reached.
    std::string many = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\n";
    for (int i = 0; i < 10; i++) many += "PSCONST k" + std::to_string(i) + "=" + std::to_string(i) + ",0,0,1;\n";
    many += "TEXTURE Tex;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[RENDER_STATE]\nTexture[0] Tex\n[END]\n";
    Compiled c(many);
    ASSERT_TRUE(c.ok) << c.message();
    int first = -1;
    // A slot without a name is skipped first, since building a std::string from a null pointer is
    // undefined.
    for (int i = 0; i < c.c->psConstantCount; i++)
        if (c.c->psConstantNames[i] && std::string(c.c->psConstantNames[i]) == "k0") first = i;
    ASSERT_EQ(first, 0) << "the script's constants come first";

    // High-level shaders without model 3 select ps.2.x. Bit 0x10 yields the v0 declaration and
    // 0x400000 the t7 one.
    Lines ps2 = header(c, {0, 0, 1, 0, 0, 0}, 0, 0x10 | 0x400000);
    EXPECT_EQ(part(ps2, 0, 5), (Lines{"PixelShader =", "asm", "{", "ps.2.x", ""}));
    EXPECT_EQ(ps2[5].rfind("def  c0, ", 0), 0u) << ps2[5];
    Lines tail = part(ps2, ps2.size() - 6, ps2.size());
    EXPECT_EQ(tail, (Lines{"", "dcl v0", "dcl t7", "", "dcl_2d s0", ""}));
    EXPECT_EQ(c.c->phaseEmitted, 1);
    ASSERT_GE(c.c->registerAliasCount, 1);
    // The depth output is aliased to oDepth even though this target has depthTechnique at 0,
    // unlike the HLSL and Metal headers, where the switch decides whether Depth is declared.
    EXPECT_STREQ(c.c->registerAliases[c.c->registerAliasCount - 1].replacement, "oDepth");

    // ps.1.4 defines c0 to c7 at most, and waits for its phase.
    Lines ps14 = header(c, {0, 0, 0, 0, 0, 0}, 0, 0x10);
    int defs = 0;
    // The comparison is added as 0 or 1, which counts the definition lines.
    for (const std::string& line : ps14) defs += line.rfind("def  c", 0) == 0;
    EXPECT_EQ(defs, 8);
    EXPECT_EQ(part(ps14, 0, 5), (Lines{"PixelShader =", "asm", "{", "ps.1.4", ""}));
    EXPECT_EQ(ps14.back(), "");
    // The definitions end at c7 and only a blank line follows, so ps.1.4 gets no dcl lines,
    // although the mask asks for v0.
    EXPECT_EQ(ps14[ps14.size() - 2].rfind("def  c7, ", 0), 0u);
    // ps.2.x, like Metal, marks the phase as emitted in its header; ps.1.4 leaves it at 0.
    EXPECT_EQ(c.c->phaseEmitted, 0);
}

TEST(PixelStageHeader, NothingWithoutTheD3DBitAndBoundedLines)
{
    Compiled c(kEffect);
    ASSERT_TRUE(c.ok) << c.message();
    // An arbitrary non-zero mark, to show that the writer resets the temporary register count even
    // when it writes no line.
    c.c->maxTempRegisters = 9;
    c.c->metalTarget = 0;
    // The sum of both lists is compared, so a line added to either one is noticed.
    int lists = c.c->fragmentDeclarations.count + c.c->programText.count;
    writePixelStageHeader(c.c, 0, 0, 0x10);
    EXPECT_EQ(c.c->fragmentDeclarations.count + c.c->programText.count, lists);
    EXPECT_EQ(c.c->maxTempRegisters, 0);

    // A 33rd output alias fails the compile instead of writing past the table.
    c.c->registerAliasCount = kShaderAliasLimit;
    // Metal is used because it routes its outputs through aliases such as o.Out, which makes the
    // writer ask for one more entry in a table that is already full.
    c.c->metalTarget = 1;
    // Cleared so that the error checked below can come only from this call.
    c.c->syntaxError = 0;
    writePixelStageHeader(c.c, 1, 0x2, 0);
    EXPECT_EQ(c.c->registerAliasCount, kShaderAliasLimit);
    EXPECT_EQ(c.c->syntaxError, 1);

    // A uniform name that makes its line pass 255 characters.
    Compiled longName(kEffect);
    ASSERT_TRUE(longName.ok) << longName.message();
    ASSERT_GE(longName.c->pixelUniformCount, 1);
    // The record holds its names as heap blocks, so the old one is freed before it is replaced.
    // The new one must be a copy, because the temporary string is gone at the end of the
    // statement. Its declaration would be "float4 " plus 250 characters plus ";", 7 + 250 + 1 =
    // 258, which passes 255.
    free(longName.c->pixelUniformNames[0]);
    longName.c->pixelUniformNames[0] = duplicateShaderText(std::string(250, 'u').c_str());
    Lines l = header(longName, {0, 1, 1, 0, 0, 0}, 1, 0);
    EXPECT_EQ(longName.c->syntaxError, 1);
    // Besides raising the error, the writer must keep what it stores within 255 characters.
    for (const std::string& line : l) EXPECT_LT(line.size(), 256u);
}

}  // namespace

namespace {

// The order of the declarations fixes the constant registers that the D3D assembly case checks.
// glow belongs to the pixel stage and must appear apart from the vertex uniforms.
const char* kVertexEffect =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n"
    "[DEFINES]\nMATRIX MODEL;\nMATRIX BONES[3];\nVECTOR tint;\nCONST half=0.5,0.5,0.5,1.0;\nPSVECTOR glow;\n"
    "TEXTURE Tex;\nTEXTUREVS Height;\n"
    "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[END]\n";

// The aliases are flattened to name=replacement strings, so that one comparison covers both halves
// of each entry.
struct VertexHeader {
    Lines header, inputs, aliases;
};

// Runs the high-level writer on a record that has been compiled already and collects its three
// results. The alias table is not reset here: the writer has to start it afresh on each call, or
// the exact alias lists below would grow.
VertexHeader vertexHeader(Compiled& compiled, int metal, int d3d10, int pass, int format)
{
    ShaderCompiler* c = compiled.c;
    c->metalTarget = metal;
    c->highLevelTarget = (uint8_t)d3d10;
    c->highLevelShaders = 1;
    clearLineList(&c->effectHeader);
    clearLineList(&c->vertexInputStructs);
    clearLineList(&c->programText);
    writeHighLevelVertexHeader(c, pass, format);
    VertexHeader out{lines(c->effectHeader), lines(c->vertexInputStructs), {}};
    for (int i = 0; i < c->inputRegisterAliasCount; i++)
        out.aliases.push_back(std::string(c->inputRegisterAliases[i].name) + "=" +
                              c->inputRegisterAliases[i].replacement);
    return out;
}

// Compares whole lines. Where the printed numbers are left open, the tests search for a prefix
// themselves.
bool contains(const Lines& v, const std::string& line)
{
    for (const std::string& each : v)
        if (each == line) return true;
    return false;
}

TEST(VertexStageHeader, HlslDeclarationsInputsAndAliases)
{
    Compiled c(kVertexEffect);
    ASSERT_TRUE(c.ok) << c.message();
    int format = kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatTex0;
    VertexHeader d3d9 = vertexHeader(c, 0, 0, 0, format);
    // Pixel and vertex textures are declared alike, ahead of the uniforms. D3D9 uses the type
    // Texture, D3D10 Texture2D.
    EXPECT_EQ(part(d3d9.header, 0, 2), (Lines{"Texture Tex;", "Texture Height;"}));
    EXPECT_TRUE(contains(d3d9.header, "float4x4 MODEL;"));
    EXPECT_TRUE(contains(d3d9.header, "float4x4 BONES[3];"));
    EXPECT_TRUE(contains(d3d9.header, "float4 tint;"));
    bool half = false;
    for (const std::string& l : d3d9.header) half = half || l.rfind("float4 half = { ", 0) == 0;
    EXPECT_TRUE(half) << shadertest::joined(d3d9.header);
    // The pass used no trigonometry constant: none of the five is declared.
    for (const std::string& l : d3d9.header) EXPECT_EQ(l.find("trigo_"), std::string::npos) << l;
    // A register number belongs to the role of an input, not to its place in the format: the
    // normal is v3 and the first texture coordinate v7, with gaps for the inputs that are absent.
    EXPECT_EQ(d3d9.inputs, (Lines{"struct VS_INPUT", "{", "float4 v0 : POSITION;", "float3 v3 : NORMAL;",
                                  "float2 v7 : TEXCOORD0;", "};"}));
    // Aliases are made for the colours and for further texture coordinates too, although this
    // format has none of them and VS_INPUT does not declare them.
    EXPECT_EQ(d3d9.aliases, (Lines{"iPos=i.v0", "iNorm=i.v3", "iDiffuse=i.v5", "iSpecular=i.v6", "iTexture0=i.v7",
                                   "iTexture1=i.v8", "iTexture2=i.v9", "iTexture3=i.v10"}));
    // A used trigonometry constant is declared.
    c.c->builtinConstantUsed[1][1] = 1;
    VertexHeader pass1 = vertexHeader(c, 0, 1, 1, format | kVertexFormatBlend);
    bool trigo = false;
    for (const std::string& l : pass1.header) {
        trigo = trigo || l.rfind("float4 trigo_cst = { ", 0) == 0;
        // Marking one built-in constant as used must not bring in its neighbour trigo_cst2.
        EXPECT_NE(l.rfind("float4 trigo_cst2 = ", 0), 0u) << l;
    }
    EXPECT_TRUE(trigo);
    EXPECT_EQ(part(pass1.header, 0, 2), (Lines{"Texture2D Tex;", "Texture2D Height;"}));
    EXPECT_TRUE(pass1.inputs.empty());  // the input structure comes from pass 0
    // With D3D10 the blend inputs are reached through the plain names Weights and WInd, while the
    // position is still a member of i.
    EXPECT_EQ(part(pass1.aliases, 0, 3), (Lines{"iPos=i.v0", "iWeights=Weights", "iWIndices=WInd"}));
    // D3D9 blend: the index word has its member and iWeights reads v1.
    VertexHeader blend = vertexHeader(c, 0, 0, 0, kVertexFormatXYZ | kVertexFormatBlend);
    EXPECT_EQ(blend.inputs, (Lines{"struct VS_INPUT", "{", "float4 v0 : POSITION;", "float4 v1 : BLENDWEIGHT;",
                                   "DWORD v2 : BLENDINDICES;", "};"}));
    EXPECT_EQ(blend.aliases[1], "iWeights=i.v1");
    // The morph bit brings its own layout: a second position, normal and texture coordinate,
    // without the format naming the normal or texture bits. The second position takes v1, which
    // holds the weights in a blend format.
    VertexHeader morph = vertexHeader(c, 0, 0, 0, kVertexFormatMorph | kVertexFormatXYZ);
    EXPECT_EQ(morph.inputs,
              (Lines{"struct VS_INPUT", "{", "float4 v0 : POSITION0;", "float3 v3 : NORMAL0;", "float2 v7 : TEXCOORD0;",
                     "float4 v1 : POSITION1;", "float3 v4 : NORMAL1;", "float2 v8 : TEXCOORD1;", "};"}));
    EXPECT_EQ(morph.aliases, (Lines{"iPos=i.v0", "iPos2=i.v1", "iNorm=i.v3", "iNorm2=i.v4", "iTexture0=i.v7"}));
}

TEST(VertexStageHeader, MetalHeader)
{
    Compiled c(kVertexEffect);
    ASSERT_TRUE(c.ok) << c.message();
    int format = kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatTex0;
    VertexHeader m = vertexHeader(c, 1, 1, 0, format);
    // The vertex format is written into the shader as a comment, and the uniforms become members
    // of constants_t instead of globals.
    EXPECT_EQ(part(m.header, 0, 11),
              (Lines{"#include <metal_stdlib>", "#include <simd/simd.h>", "using namespace metal;", "",
                     "// VERTEXBUFFER FORMAT :  XYZ NORMAL TEX0", "", "struct constants_t", "{",
                     "simd::float4x4 MODEL;", "simd::float4x4 BONES[3];", "simd::float4 tint;"}));
    size_t ps = 0;
    while (ps < m.header.size() && m.header[ps] != "struct constants_ps") ps++;
    ASSERT_LT(ps, m.header.size());
    EXPECT_EQ(part(m.header, ps, ps + 5), (Lines{"struct constants_ps", "{", "simd::float4 glow;", "};", ""}));
    // The packed types keep the structure as tight as the vertex data: 12 + 12 + 8 = 32 bytes. A
    // plain float3 takes 16 bytes in Metal and would shift the members after it.
    EXPECT_EQ(m.inputs, (Lines{"typedef struct", "{", "packed_float3 v0;", "packed_float3 v3;", "packed_float2 v7;",
                               "} VS_INPUT;"}));
    // The position has three components in the buffer, so the alias widens it and supplies 1.0 as
    // w; the normal stays a float3.
    EXPECT_EQ(m.aliases[0], "iPos=float4(float3(indexed.v0),1.0)");
    EXPECT_EQ(m.aliases[1], "iNorm=float3(indexed.v3)");
    // Without pixel uniforms no constants_ps block.
    Compiled none("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nVECTOR tint;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n");
    ASSERT_TRUE(none.ok) << none.message();
    VertexHeader n = vertexHeader(none, 1, 1, 0, kVertexFormatXYZ);
    EXPECT_FALSE(contains(n.header, "struct constants_ps"));
}

TEST(VertexStageHeader, WithoutTheGlslSwitchOnlySlotsBelow96)
{
    std::string text = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\n";
    // Each vector takes one slot, so v95 sits in slot 95, the last one below 96, and v96 is the
    // first to be left out.
    for (int i = 0; i < 100; i++) text += "VECTOR v" + std::to_string(i) + ";\n";
    text += "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n";
    Compiled c(text);
    ASSERT_TRUE(c.ok) << c.message();
    c.c->metalTarget = 0;
    c.c->highLevelShaders = 0;
    clearLineList(&c.c->effectHeader);
    writeHighLevelVertexHeader(c.c, 0, kVertexFormatXYZ);
    Lines h = lines(c.c->effectHeader);
    EXPECT_TRUE(contains(h, "float4 v95;"));
    EXPECT_FALSE(contains(h, "float4 v96;"));
}

}  // namespace

namespace {

Lines aliasesOf(const ShaderCompiler* c)
{
    Lines out;
    for (int i = 0; i < c->inputRegisterAliasCount; i++)
        out.push_back(std::string(c->inputRegisterAliases[i].name) + "=" + c->inputRegisterAliases[i].replacement);
    return out;
}

TEST(VertexStageHeader, GlslWritesNothingAndKeepsTheAliases)
{
    Compiled c(kVertexEffect);
    ASSERT_TRUE(c.ok) << c.message();
    // The switches are left as the compile set them, so this is the default GLSL path. The aliases
    // it made must survive the prolog call.
    Lines before = aliasesOf(c.c);
    int header = c.c->effectHeader.count, text = c.c->programText.count, body = c.c->vertexBody[0].count;
    // Bit 1 in the format goes with the GLSL and ARB forms, bit 2 with the D3D assembly in the
    // cases below.
    writeVertexProlog(c.c, 0, kVertexFormatXYZ | 1, 0x4);
    EXPECT_EQ(aliasesOf(c.c), before);
    EXPECT_EQ(c.c->effectHeader.count, header);
    EXPECT_EQ(c.c->programText.count, text);
    EXPECT_EQ(c.c->vertexBody[0].count, body);
}

TEST(VertexStageHeader, ArbForm)
{
    Compiled c(kVertexEffect);
    ASSERT_TRUE(c.ok) << c.message();
    c.c->highLevelShaders = 0;
    c.c->metalTarget = 0;
    clearLineList(&c.c->vertexBody[1]);
    // The output mask, bit by bit: 0x4 is oPos, 0x20 oSpecular, 0x40 oTexture0, and 0x200000
    // brings the ADDRESS line. The lines go to the body of the given pass, here 1.
    writeVertexProlog(c.c, 1, kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatTex0 | 1,
                      0x4 | 0x20 | 0x40 | 0x200000);
    EXPECT_EQ(lines(c.c->vertexBody[1]),
              (Lines{"ATTRIB iPos = vertex.attrib[0]", "ATTRIB iNorm = vertex.attrib[2]",
                     "ATTRIB iTexture0 = vertex.attrib[8]", "", "OUTPUT oPos = result.position",
                     "OUTPUT oSpecular = result.color.secondary", "OUTPUT oTexture0 = result.texcoord[0]", "",
                     "ADDRESS A0", ""}));
    clearLineList(&c.c->vertexBody[0]);
    writeVertexProlog(c.c, 0, kVertexFormatMorph | kVertexFormatBlend | 1, 0x4 | 0x10);
    // Morph wins over blend: no weight or index attribute is declared, and attributes 1 and 3 hold
    // the second position and normal.
    EXPECT_EQ(part(lines(c.c->vertexBody[0]), 0, 7),
              (Lines{"ATTRIB iPos = vertex.attrib[0]", "ATTRIB iPos2 = vertex.attrib[1]",
                     "ATTRIB iNorm = vertex.attrib[2]", "ATTRIB iNorm2 = vertex.attrib[3]",
                     "ATTRIB iTexture0 = vertex.attrib[8]", "", "OUTPUT oPos = result.position"}));
    EXPECT_EQ(lines(c.c->vertexBody[0])[7], "OUTPUT oDiffuse = result.color");
}

TEST(VertexStageHeader, D3DAssemblyForm)
{
    Compiled c(kVertexEffect);
    ASSERT_TRUE(c.ok) << c.message();
    ShaderCompiler* s = c.c;
    s->metalTarget = 0;
    s->shaderModel3 = 0;
    s->highLevelShaders = 0;  // vs.1.1
    clearLineList(&s->programText);
    int format = kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatTex0;
    writeVertexProlog(s, 0, format | 2, 0x4);
    Lines l = lines(s->programText);
    EXPECT_EQ(l[1], "VertexShaderConstant4[0] = <MODEL>;");
    // A matrix takes four registers. MODEL fills 0 to 3 and the three BONES 4 to 15, so tint lands
    // on 4 + 3 * 4 = 16 and half on 17.
    EXPECT_EQ(l[2], "VertexShaderConstant4[4] = <BONES>;");
    EXPECT_EQ(l[3], "VertexShaderConstant1[16] = <tint>;");
    EXPECT_EQ(l[4].rfind("VertexShaderConstant1[17] = { ", 0), 0u) << l[4];
    size_t decl = 0;
    while (decl < l.size() && l[decl] != "decl") decl++;
    ASSERT_LT(decl, l.size());
    // Without bit 0x10000 the inputs are declared in a decl block ahead of the asm block. The
    // register numbers are the same role-based ones as in the HLSL structure.
    EXPECT_EQ(part(l, decl - 1, l.size()), (Lines{"VertexShader =", "decl", "{", "float v0[3];", "float v3[3];",
                                                  "float v7[2];", "}", "asm", "{", "vs.1.1"}));

    // Declared in the shader, vs.1.1: the dcl lines of the common layout.
    clearLineList(&s->programText);
    writeVertexProlog(s, 0, format | kVertexFormatDiffuse | 0x10000 | 2, 0x4);
    l = lines(s->programText);
    EXPECT_EQ(part(l, l.size() - 5, l.size()),
              (Lines{"vs.1.1", "dcl_position v0", "dcl_normal v3", "dcl_color0 v5", "dcl_texcoord0 v7"}));

    // vs.2.x declared in the shader: the compact numbering and its aliases.
    s->highLevelShaders = 1;
    clearLineList(&s->programText);
    writeVertexProlog(s, 0, format | 0x10000 | 2, 0x4);
    l = lines(s->programText);
    EXPECT_EQ(part(l, l.size() - 4, l.size()),
              (Lines{"vs.2.x", "dcl_position v0", "dcl_normal v1", "dcl_texcoord0 v2"}));
    // The numbers advance only for inputs that are present. The format has no diffuse colour, so
    // iDiffuse repeats the normal's v1 and iTexture0 follows at v2. The texture coordinates after
    // it count on even though the format lacks them.
    EXPECT_EQ(aliasesOf(s),
              (Lines{"iPos=v0", "iNorm=v1", "iDiffuse=v1", "iTexture0=v2", "iTexture1=v3", "iTexture2=v4"}));
    clearLineList(&s->programText);
    writeVertexProlog(s, 0, format | kVertexFormatBlend | 0x10000 | 2, 0x4);
    // Weights and indices take v1 and v2, which moves each later input up by two: the normal from
    // v1 to v3, the first texture coordinate from v2 to v4.
    EXPECT_EQ(aliasesOf(s), (Lines{"iPos=v0", "iWeights=v1", "iWIndices=v2", "iNorm=v3", "iDiffuse=v3", "iTexture0=v4",
                                   "iTexture1=v5", "iTexture2=v6"}));
    // Morph declares the morph layout whatever else the format has.
    clearLineList(&s->programText);
    s->highLevelShaders = 0;
    writeVertexProlog(s, 0, kVertexFormatMorph | kVertexFormatBlend | 2, 0x4);
    l = lines(s->programText);
    decl = 0;
    while (decl < l.size() && l[decl] != "decl") decl++;
    // Skips the decl line and its brace. The two morph targets come from separate streams, each
    // with position, normal and texture coordinate, and the blend bit adds nothing.
    EXPECT_EQ(part(l, decl + 2, decl + 10), (Lines{"stream 0;", "float v0[3];", "float v3[3];", "float v7[2];",
                                                   "stream 1;", "float v1[3];", "float v4[3];", "float v8[2];"}));
}

}  // namespace
