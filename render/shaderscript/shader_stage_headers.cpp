// The pixel-stage headers of the D3D family: Metal, HLSL effect files and
// pixel-shader assembly (ps.2.x, ps.1.4).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/shaderscript/shader_internal.h"

namespace {

// One header line, formatted with a bound: a line that would pass 255
// characters is not written and the compile fails naming its first part.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void headerLine(ShaderCompiler* c, TextLineList* list, const char* format, ...)
{
    // The buffer bounds the whole line, including names and value texts taken from the script, so
    // a long constant value can reach the limit as well as a long name.
    char line[kShaderLineSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole line would have had, so a result equal to the buffer
    // size already means that the last character was cut off.
    if (n < 0 || n >= (int)sizeof line) {
        line[sizeof line - 1] = 0;
        setShaderSyntaxError(c, line);
        return;
    }
    appendLineNode(list, line);
}
#pragma GCC diagnostic pop

// An output alias; a full table (32 pairs) fails the compile.
void addOutputAlias(ShaderCompiler* c, const char* name, const char* replacement)
{
    // The count is tested on both sides because it is used directly as the index of the next free
    // pair. A rejected alias leaves the table and the count as they were.
    if (c->registerAliasCount < 0 || c->registerAliasCount >= kShaderAliasLimit) {
        setShaderSyntaxError(c, name);
        return;
    }
    // Only the two pointers are stored, so both texts must outlive the table. The callers here
    // pass string literals.
    c->registerAliases[c->registerAliasCount].name = name;
    c->registerAliases[c->registerAliasCount].replacement = replacement;
    c->registerAliasCount++;
}

// One row links a bit of the interpolator mask to the register or member name and to its HLSL
// semantic. The Metal and assembly headers use the name alone.
struct Interpolator {
    int bit;
    const char* name;
    const char* semantic;
};
// Rows stand in the order in which the members are declared. The bits are not contiguous: t4 is
// 0x400 but t5 is 0x100000, so a bit cannot be computed from the row number. A mask of 0x50
// selects v0 and t0.
const Interpolator kInterpolators[] = {
    {0x10, "v0", "COLOR0"},        {0x20, "v1", "COLOR1"},        {0x40, "t0", "TEXCOORD0"},
    {0x80, "t1", "TEXCOORD1"},     {0x100, "t2", "TEXCOORD2"},    {0x200, "t3", "TEXCOORD3"},
    {0x400, "t4", "TEXCOORD4"},    {0x100000, "t5", "TEXCOORD5"}, {0x200000, "t6", "TEXCOORD6"},
    {0x400000, "t7", "TEXCOORD7"},
};

// A constant counts only when it has both a name and a value text. The two tables grow separately,
// so the index is checked against each capacity before either is read; i must not be negative.
bool constantTakesPart(const ShaderCompiler* c, int i)
{
    return i < c->psConstantNames.capacity && i < c->psConstantValueTexts.capacity && c->psConstantNames[i] &&
           c->psConstantValueTexts[i];
}

// "Out" bound to a pinned register (r0 after the reset), kept out of the
// free pool.
void bindOutput(ShaderCompiler* c)
{
    // The reset comes first so that "Out" is resolved against an empty pool and gets the first
    // register. Slot 0 is then marked as used and the floor is put back to its base.
    resetTranslatorTemporaries(c);
    resolveShaderOperand(c, "Out", 1);
    c->tempEverUsed[0] = 1;
    c->tempFloor = c->tempFloorBase;
}

// first: the file's declarations (constants, PS_OUTPUT, the samplers and
// the uniforms) are written by the first pixel header of the compile, pass 0
// or the first pass that has a pixel program; one file holds every pass, so
// a later header declaring them again would not compile.
void writeMetal(ShaderCompiler* c, int pass, int mask, TextLineList* list, bool first)
{
    // Unlike bindOutput, this never resolves "Out" to a temporary: the output is a member of the
    // struct o, reached through an alias. Slot 0 is still marked as used, as in the other headers.
    resetTranslatorTemporaries(c);
    c->tempEverUsed[0] = 1;
    c->tempFloor = c->tempFloorBase;
    addOutputAlias(c, "Out", "o.Out");
    if (c->depthTechnique) addOutputAlias(c, "Depth", "o.Depth");
    c->phaseEmitted = 1;
    if (first) {
        for (int i = 0; i < c->psConstantCount; i++) {
            if (!constantTakesPart(c, i)) continue;
            const char* name = c->psConstantNames[i];
            // Kind 1 is a single vector and its value text is copied as written. Every other kind
            // is written as four rows from the parsed floats.
            if (c->psConstantKinds[i] == 1) {
                headerLine(c, list, "constant float4  %s = { %s };", name, c->psConstantValueTexts[i]);
                continue;
            }
            // Each row becomes its own constant, with the letters A to D added to the name. For a
            // constant m, row 1 gives mB with the values 4 to 7.
            const float* m = c->psConstantValues[i].v;
            for (int row = 0; row < 4; row++)
                headerLine(c, list, "constant float4  %s%c = { %3.4f,%3.4f,%3.4f,%3.4f };", name, 'A' + row,
                           (double)m[row * 4], (double)m[row * 4 + 1], (double)m[row * 4 + 2], (double)m[row * 4 + 3]);
        }
    }
    appendLineNode(list, "");
    if (first) {
        appendLineNode(list, "typedef struct");
        appendLineNode(list, "{");
        appendLineNode(list, "float4 Out[[color(0)]];");
        if (c->depthTechnique) appendLineNode(list, "float Depth[[depth(less)]];");
        appendLineNode(list, "} PS_OUTPUT;");
        appendLineNode(list, "");
    }
    // The input struct is written for every pass, unlike the declarations under first. The pass
    // number in its name keeps the structs of several passes apart in one file, as their members
    // differ with the mask.
    appendLineNode(list, "typedef struct");
    appendLineNode(list, "{");
    appendLineNode(list, "float4 p0 [[position]];");
    if (c->pointsTechnique) appendLineNode(list, "float PSize[[point_size]];");
    for (const Interpolator& k : kInterpolators)
        if (mask & k.bit) headerLine(c, list, "float4 %s;", k.name);
    headerLine(c, list, "} VS_OUTPUT%d;", pass);
    appendLineNode(list, "");
    appendLineNode(list, "");
}

// names must have kShaderSamplerLimit entries, with null for an unused slot. The slot number goes
// into the sampler name, so gaps stay: textures in slots 0 and 2 give s0 and s2, never s1.
void writeSamplers(ShaderCompiler* c, TextLineList* list, char* const* names, const char* prefix, const char* mip)
{
    for (int i = 0; i < kShaderSamplerLimit; i++) {
        if (!names[i]) continue;
        headerLine(c, list, "sampler %s%d = ", prefix, i);
        appendLineNode(list, "sampler_state");
        appendLineNode(list, "{");
        headerLine(c, list, "Texture = <%s>;", names[i]);
        headerLine(c, list, "MipFilter = %s;", mip);
        appendLineNode(list, "MinFilter = LINEAR;");
        appendLineNode(list, "MagFilter = LINEAR;");
        appendLineNode(list, "};");
    }
    appendLineNode(list, "");
}

// The shared declarations are written once and the VS_OUTPUT struct once per pass, as for Metal.
// Here "Out" stays in a pinned register while "Depth" is aliased straight to the output struct.
void writeHlsl(ShaderCompiler* c, int pass, int mask, TextLineList* list, bool first)
{
    bindOutput(c);
    if (c->depthTechnique) addOutputAlias(c, "Depth", "o.Depth");
    c->phaseEmitted = 1;
    // This switch changes only the spelling of the semantics and the form of the samplers; the
    // order of the declarations is the same for both targets.
    bool d3d10 = c->highLevelTarget != 0;
    if (first) {
        for (int i = 0; i < c->psConstantCount; i++) {
            if (!constantTakesPart(c, i)) continue;
            // Both forms take the value text as it stands, so a matrix is one float4x4 here and
            // not four separate rows as in the Metal header.
            headerLine(c, list, c->psConstantKinds[i] == 1 ? "float4  %s = { %s };" : "float4x4  %s = { %s };",
                       c->psConstantNames[i], c->psConstantValueTexts[i]);
        }
    }
    appendLineNode(list, "");
    // Testing first in the loop condition skips the whole loop for a later header. The capacity
    // test keeps the index inside the table when the count is larger.
    for (int i = 0; first && i < c->pixelUniformCount && i < c->pixelUniformNames.capacity; i++)
        if (c->pixelUniformNames[i]) headerLine(c, list, "float4 %s;", c->pixelUniformNames[i]);
    appendLineNode(list, "");
    if (first) {
        appendLineNode(list, "struct PS_OUTPUT");
        appendLineNode(list, "{");
        appendLineNode(list, d3d10 ? "float4 Out : SV_Target;" : "float4 Out : COLOR0;");
        if (c->depthTechnique) appendLineNode(list, d3d10 ? "float Depth : SV_Depth;" : "float Depth : DEPTH;");
        appendLineNode(list, "};");
        appendLineNode(list, "");
    }
    headerLine(c, list, "struct VS_OUTPUT%d", pass);
    appendLineNode(list, "{");
    appendLineNode(list, d3d10 ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;");
    for (const Interpolator& k : kInterpolators)
        if (mask & k.bit) headerLine(c, list, "float4 %s : %s;", k.name, k.semantic);
    appendLineNode(list, "};");
    appendLineNode(list, "");
    // Samplers belong to the file and not to a pass, so a later header ends after its struct.
    if (!first) return;
    // The older target binds one sampler to each texture. The newer one shares two sampler states
    // among all textures: smp with linear mip filtering and smpvs with point mip filtering, the
    // same split as the LINEAR and POINT arguments here.
    if (!d3d10) {
        writeSamplers(c, list, c->textureNames, "s", "LINEAR");
        writeSamplers(c, list, c->vertexTextureNames, "svs", "POINT");
        return;
    }
    for (const char* text : {"SamplerState smp", "{", "Filter = MIN_MAG_MIP_LINEAR;", "AddressU = Wrap;",
                             "AddressV = Wrap;", "};", "", "SamplerState smpvs", "{",
                             "Filter = MIN_MAG_LINEAR_MIP_POINT;", "AddressU = Wrap;", "AddressV = Wrap;", "};", ""})
        appendLineNode(list, text);
}

// This opens the asm block and leaves its brace open for the instructions that follow. The mask
// matters only to the extended form, since ps.1.4 gets no dcl lines.
void writeAssembly(ShaderCompiler* c, int mask, bool extended, TextLineList* list)
{
    for (const char* text : {"PixelShader =", "asm", "{", extended ? "ps.2.x" : "ps.1.4", ""})
        appendLineNode(list, text);
    bindOutput(c);
    // The alias is added for the extended form whatever depthTechnique says; the Metal and HLSL
    // headers add theirs only for a depth technique.
    if (extended) addOutputAlias(c, "Depth", "oDepth");
    // Only ps.1.4 starts with the flag at 0; the other pixel headers set it to 1.
    c->phaseEmitted = extended ? 1 : 0;
    // ps.1.4 has the constant registers c0 to c7 only.
    int slots = extended ? c->psConstantCount : (c->psConstantCount < 8 ? c->psConstantCount : 8);
    // The index is the register number, so a skipped constant leaves its register unused and does
    // not move the later ones. With slots 0 and 2 filled, the lines define c0 and c2.
    for (int i = 0; i < slots; i++)
        if (constantTakesPart(c, i)) headerLine(c, list, "def  c%d, %s", i, c->psConstantValueTexts[i]);
    appendLineNode(list, "");
    if (!extended) return;
    for (const Interpolator& k : kInterpolators)
        if (mask & k.bit) headerLine(c, list, "dcl %s", k.name);
    appendLineNode(list, "");
    // The sampler declarations follow the render states current at this call, so the bindings of
    // the pass must be in place before its header is written.
    for (int i = 0; i < kShaderSamplerLimit; i++)
        if (c->currentRenderStates.samplerBindings[i]) headerLine(c, list, "dcl_2d s%d", i);
    appendLineNode(list, "");
}

}  // namespace

// Metal and HLSL write to the fragment declarations, while assembly goes straight into the program
// text. The target bit 0x2 is tested only after Metal has been handled, so Metal does not depend
// on it.
void writePixelStageHeader(ShaderCompiler* c, int pass, int targetWord, int interpolatorMask)
{
    // The count is cleared before the pass is checked, so a rejected pass also leaves it at 0.
    c->maxTempRegisters = 0;
    if (pass < 0 || pass >= kShaderPassLimit) return;
    // This must be read before the branches below set the flag, or no header would count as the
    // first. Pass 0 counts as first even when the flag is already set.
    bool first = pass == 0 || !c->pixelDeclarationsWritten;
    if (c->metalTarget) {
        c->pixelDeclarationsWritten = 1;
        writeMetal(c, pass, interpolatorMask, &c->fragmentDeclarations, first);
        return;
    }
    if (!(targetWord & 0x2)) return;
    // shaderModel3 is the D3D family's high-level switch; highLevelShaders
    // (the GLSL switch) gives shader model 2 extended to the assembly.
    if (c->shaderModel3) {
        c->pixelDeclarationsWritten = 1;
        writeHlsl(c, pass, interpolatorMask, &c->fragmentDeclarations, first);
    } else writeAssembly(c, interpolatorMask, c->highLevelShaders != 0, &c->programText);
}

// ---------------------------------------------------------------------------
// The vertex-stage headers of HLSL and Metal.

namespace {

// The position in this list is the second index into builtinConstantUsed, so the order must match
// the one used where those flags are set.
const char* const kTrigoNames[5] = {"trigo_mod", "trigo_cst", "trigo_cst2", "trigo_cst3", "trigo_cst4"};

// A constant with a value is declared unless it is a trigonometry constant
// the pass did not use.
bool declaredForPass(const ShaderCompiler* c, const char* name, int pass)
{
    // The flags are indexed by pass without a check here; writeHighLevelVertexHeader has already
    // limited it. A name outside the list falls through and is declared.
    for (int k = 0; k < 5; k++)
        if (strcmp(name, kTrigoNames[k]) == 0) return c->builtinConstantUsed[pass][k] != 0;
    return true;
}

// This fills a separate table from addOutputAlias, under the same rules: a full table fails the
// compile, and only pointers are kept, so the texts must be constant strings.
void addInputAlias(ShaderCompiler* c, const char* name, const char* replacement)
{
    if (c->inputRegisterAliasCount < 0 || c->inputRegisterAliasCount >= kShaderAliasLimit) {
        setShaderSyntaxError(c, name);
        return;
    }
    c->inputRegisterAliases[c->inputRegisterAliasCount].name = name;
    c->inputRegisterAliases[c->inputRegisterAliasCount].replacement = replacement;
    c->inputRegisterAliasCount++;
}

// One row holds a format flag, the word shown in the Metal format comment, and the member
// declaration for each of the two languages.
struct FormatMember {
    int flag;
    const char* word;
    const char* hlsl;
    const char* metal;
};
// Row order is member order, and for Metal it is also the memory layout, as packed types have no
// padding between them. The position is three floats there but a float4 in HLSL, which is why its
// Metal alias adds the 1.0.
const FormatMember kFormatMembers[] = {
    {kVertexFormatXYZ, "XYZ", "float4 v0 : POSITION;", "packed_float3 v0;"},
    {kVertexFormatBlend, "BLEND", "float4 v1 : BLENDWEIGHT;", "packed_float4 v1;"},
    {kVertexFormatNormal, "NORMAL", "float3 v3 : NORMAL;", "packed_float3 v3;"},
    {kVertexFormatDiffuse, "DIFFUSE", "float4 v5 : COLOR0;", "packed_float4 v5;"},
    {kVertexFormatSpecular, "SPECULAR", "float4 v6 : COLOR1;", "packed_float4 v6;"},
    {kVertexFormatTex0, "TEX0", "float2 v7 : TEXCOORD0;", "packed_float2 v7;"},
    {kVertexFormatTex1, "TEX1", "float2 v8 : TEXCOORD1;", "packed_float2 v8;"},
    {kVertexFormatTex2, "TEX2", "float2 v9 : TEXCOORD2;", "packed_float2 v9;"},
    {kVertexFormatTex3, "TEX3", "float2 v10 : TEXCOORD3;", "packed_float2 v10;"},
};

// All bits of the flag must be present. A plain "format & flag" would also accept a part of a flag
// that has several bits.
bool hasFlag(int format, int flag) { return (format & flag) == flag; }

// The script's input names are mapped to the members of the input struct. The table is rebuilt
// from zero for each pass, so aliases of an earlier format cannot remain.
void fillInputAliases(ShaderCompiler* c, int format, bool metal)
{
    c->inputRegisterAliasCount = 0;
    bool d3d10 = c->highLevelTarget != 0;
    // A morph vertex comes from two sources, which Metal reads as indexed and indexed2. The early
    // return keeps the table to these five names, so weights, colours and further texture
    // coordinates get no alias.
    if (format & kVertexFormatMorph) {
        addInputAlias(c, "iPos", metal ? "float4(float3(indexed.v0),1.0)" : "i.v0");
        addInputAlias(c, "iPos2", metal ? "float4(float3(indexed2.v1),1.0)" : "i.v1");
        addInputAlias(c, "iNorm", metal ? "float3(indexed.v3)" : "i.v3");
        addInputAlias(c, "iNorm2", metal ? "float3(indexed2.v4)" : "i.v4");
        addInputAlias(c, "iTexture0", metal ? "float2(indexed.v7)" : "i.v7");
        return;
    }
    // From here on, only the blending names depend on the format. The others are entered even when
    // the struct has no such member.
    addInputAlias(c, "iPos", metal ? "float4(float3(indexed.v0),1.0)" : "i.v0");
    if (format & kVertexFormatBlend) {
        // The newer HLSL target is tested before Metal and uses a bare name instead of a member of
        // i. The indices use a bare name on every target.
        addInputAlias(c, "iWeights", d3d10 ? "Weights" : (metal ? "indexed.v1" : "i.v1"));
        addInputAlias(c, "iWIndices", "WInd");
    }
    addInputAlias(c, "iNorm", metal ? "float3(indexed.v3)" : "i.v3");
    addInputAlias(c, "iDiffuse", metal ? "float4(indexed.v5)" : "i.v5");
    addInputAlias(c, "iSpecular", metal ? "float4(indexed.v6)" : "i.v6");
    addInputAlias(c, "iTexture0", metal ? "float2(indexed.v7)" : "i.v7");
    addInputAlias(c, "iTexture1", metal ? "float2(indexed.v8)" : "i.v8");
    addInputAlias(c, "iTexture2", metal ? "float2(indexed.v9)" : "i.v9");
    addInputAlias(c, "iTexture3", metal ? "float2(indexed.v10)" : "i.v10");
}

// The result is the smallest of the register limit, the number of registers in use and the size of
// the name table. With a limit of 96, 120 registers and room for 64 names it is 64. A result of 0
// makes the callers' loops do nothing.
int constantSlotCount(const ShaderCompiler* c)
{
    int n = c->highLevelShaders ? kShaderConstantLimit : 96;
    if (n > c->constantRegisterCount) n = c->constantRegisterCount;
    if (n > c->constantNames.capacity) n = c->constantNames.capacity;
    return n;
}

// The declaration of a constant without a value, by its kind's registers.
void declareUniform(ShaderCompiler* c, TextLineList* list, int slot, const char* vector, const char* matrix)
{
    const char* name = c->constantNames[slot];
    // The kind word packs two numbers: the type in the low 16 bits and the array length in the
    // high 16. For example 0x00200001 is type 1 with length 32, declared as a matrix array
    // name[32]; a length of 0 gives a plain variable.
    int type = c->constantKinds[slot] & 0xffff;
    int length = (c->constantKinds[slot] >> 16) & 0xffff;
    const char* word = type == 1 ? matrix : vector;
    if (length) headerLine(c, list, "%s %s[%d];", word, name, length);
    else headerLine(c, list, "%s %s;", word, name);
}

// Textures and constants go to the effect header, the input struct to its own list, and only blank
// lines to the program text.
void writeHlslVertexHeader(ShaderCompiler* c, int pass, int format)
{
    bool d3d10 = c->highLevelTarget != 0;
    appendLineNode(&c->programText, "");
    for (char* const* names : {c->textureNames, c->vertexTextureNames}) {
        for (int i = 0; i < kShaderSamplerLimit; i++)
            if (names[i]) headerLine(c, &c->effectHeader, d3d10 ? "Texture2D %s;" : "Texture %s;", names[i]);
        appendLineNode(&c->programText, "");
    }
    for (int i = 0; i < constantSlotCount(c); i++) {
        const char* name = c->constantNames[i];
        if (!name) continue;
        // The braces tie the else to this test. Without them it would belong to the inner one, and
        // a trigonometry constant the pass did not use would be declared as a uniform.
        if (c->constantValueTexts[i]) {
            if (declaredForPass(c, name, pass))
                headerLine(c, &c->effectHeader, "float4 %s = { %s };", name, c->constantValueTexts[i]);
        } else {
            declareUniform(c, &c->effectHeader, i, "float4", "float4x4");
        }
    }
    // The struct name carries no pass number, so it is written once, from the format of pass 0.
    // Later passes still refresh the aliases below.
    if (pass == 0) {
        TextLineList* in = &c->vertexInputStructs;
        appendLineNode(in, "struct VS_INPUT");
        appendLineNode(in, "{");
        // Both morph targets share one struct, told apart by semantic index: 0 for the first
        // position, normal and texture coordinate, 1 for the second.
        if (format & kVertexFormatMorph) {
            for (const char* text : {"float4 v0 : POSITION0;", "float3 v3 : NORMAL0;", "float2 v7 : TEXCOORD0;",
                                     "float4 v1 : POSITION1;", "float3 v4 : NORMAL1;", "float2 v8 : TEXCOORD1;"})
                appendLineNode(in, text);
        } else {
            for (const FormatMember& m : kFormatMembers) {
                if (!hasFlag(format, m.flag)) continue;
                appendLineNode(in, m.hlsl);
                // The indices have no row in the member table, so they are added right after the
                // weights, and only for the older target.
                if (m.flag == kVertexFormatBlend && !d3d10) appendLineNode(in, "DWORD v2 : BLENDINDICES;");
            }
        }
        appendLineNode(in, "};");
    }
    fillInputAliases(c, format, false);
}

void writeMetalVertexHeader(ShaderCompiler* c, int pass, int format)
{
    TextLineList* head = &c->effectHeader;
    appendLineNode(&c->programText, "");
    for (const char* text : {"#include <metal_stdlib>", "#include <simd/simd.h>", "using namespace metal;", ""})
        appendLineNode(head, text);
    // The words follow the table order, so a format with position, normal and one texture
    // coordinate lists XYZ NORMAL TEX0.
    std::string comment = "// VERTEXBUFFER FORMAT : ";
    if (format & kVertexFormatMorph) {
        comment += " MORPH";
    } else {
        for (const FormatMember& m : kFormatMembers)
            if (hasFlag(format, m.flag)) comment += std::string(" ") + m.word;
    }
    // The finished text is passed through "%s" so that it is treated as data and still gets the
    // length check.
    headerLine(c, head, "%s", comment.c_str());
    appendLineNode(head, "");
    appendLineNode(head, "struct constants_t");
    appendLineNode(head, "{");
    int slots = constantSlotCount(c);
    // Constants without a value become struct members here; those with a value are written by a
    // second loop below, because a program-scope constant cannot stand inside the struct.
    for (int i = 0; i < slots; i++)
        if (c->constantNames[i] && !c->constantValueTexts[i])
            declareUniform(c, head, i, "simd::float4", "simd::float4x4");
    appendLineNode(head, "};");
    appendLineNode(head, "");
    int uniforms =
        c->pixelUniformCount < c->pixelUniformNames.capacity ? c->pixelUniformCount : c->pixelUniformNames.capacity;
    // With no pixel uniforms the struct is left out altogether, unlike constants_t, which is
    // written even when it has no members.
    if (uniforms > 0) {
        appendLineNode(head, "struct constants_ps");
        appendLineNode(head, "{");
        for (int i = 0; i < uniforms; i++)
            if (c->pixelUniformNames[i]) headerLine(c, head, "simd::float4 %s;", c->pixelUniformNames[i]);
        appendLineNode(head, "};");
        appendLineNode(head, "");
    }
    appendLineNode(head, "");
    for (int i = 0; i < slots; i++) {
        const char* name = c->constantNames[i];
        if (name && c->constantValueTexts[i] && declaredForPass(c, name, pass))
            headerLine(c, head, "constant float4 %s = { %s };", name, c->constantValueTexts[i]);
    }
    if (pass == 0) {
        TextLineList* in = &c->vertexInputStructs;
        // Morphing uses two structs, one for each source, matching the indexed and indexed2 names
        // in the aliases. Every other format uses the single VS_INPUT.
        if (format & kVertexFormatMorph) {
            for (const char* text : {"typedef struct", "{", "packed_float3 v0;", "packed_float3 v3;",
                                     "packed_float2 v7;", "} VS_INPUT1;", "", "typedef struct", "{",
                                     "packed_float3 v1;", "packed_float3 v4;", "packed_float2 v8;", "} VS_INPUT2;"})
                appendLineNode(in, text);
        } else {
            appendLineNode(in, "typedef struct");
            appendLineNode(in, "{");
            for (const FormatMember& m : kFormatMembers)
                if (hasFlag(format, m.flag)) appendLineNode(in, m.metal);
            appendLineNode(in, "} VS_INPUT;");
        }
    }
    fillInputAliases(c, format, true);
}

}  // namespace

// The pass is checked here as well as in writeOtherVertexStageHeader, since this function can be
// called directly and both headers index by pass. Metal wins over HLSL when both would apply.
void writeHighLevelVertexHeader(ShaderCompiler* c, int pass, int format)
{
    if (pass < 0 || pass >= kShaderPassLimit) return;
    if (c->metalTarget) writeMetalVertexHeader(c, pass, format);
    else writeHlslVertexHeader(c, pass, format);
}

// ---------------------------------------------------------------------------
// The vertex-stage headers of ARB and the D3D effect assembly.

namespace {

// The array length in the high half is ignored: 0x00200001 gives 4, the registers of one matrix.
// Kind 0 and unknown kinds give 0.
int registerCount(int kindWord)
{
    static const int counts[4] = {0, 4, 1, 1};
    int kind = kindWord & 0xffff;
    return kind >= 0 && kind < 4 ? counts[kind] : 0;
}

// The lines go into the body of the given pass, so the caller must have checked its range.
void writeArbVertexHeader(ShaderCompiler* c, int pass, int format, int mask)
{
    TextLineList* list = &c->vertexBody[pass];
    // Morphing reuses attribute numbers: 1 holds the second position here but the weights below,
    // and 3 the second normal instead of the diffuse colour. The vertex arrays must be bound to
    // suit the format.
    if (format & kVertexFormatMorph) {
        for (const char* text :
             {"ATTRIB iPos = vertex.attrib[0]", "ATTRIB iPos2 = vertex.attrib[1]", "ATTRIB iNorm = vertex.attrib[2]",
              "ATTRIB iNorm2 = vertex.attrib[3]", "ATTRIB iTexture0 = vertex.attrib[8]"})
            appendLineNode(list, text);
    } else {
        if (hasFlag(format, kVertexFormatXYZ)) appendLineNode(list, "ATTRIB iPos = vertex.attrib[0]");
        if (hasFlag(format, kVertexFormatBlend)) {
            appendLineNode(list, "ATTRIB iWeights = vertex.attrib[1]");
            appendLineNode(list, "ATTRIB iWIndices = vertex.attrib[6]");
        }
        if (hasFlag(format, kVertexFormatNormal)) appendLineNode(list, "ATTRIB iNorm = vertex.attrib[2]");
        if (hasFlag(format, kVertexFormatDiffuse)) appendLineNode(list, "ATTRIB iDiffuse = vertex.attrib[3]");
        if (hasFlag(format, kVertexFormatSpecular)) appendLineNode(list, "ATTRIB iSpecular = vertex.attrib[4]");
        if (hasFlag(format, kVertexFormatTex0)) appendLineNode(list, "ATTRIB iTexture0 = vertex.attrib[8]");
        if (hasFlag(format, kVertexFormatTex1)) appendLineNode(list, "ATTRIB iTexture1 = vertex.attrib[9]");
        if (hasFlag(format, kVertexFormatTex2)) appendLineNode(list, "ATTRIB iTexture2 = vertex.attrib[10]");
    }
    appendLineNode(list, "");
    if (mask & 0x4) appendLineNode(list, "OUTPUT oPos = result.position");
    // The diffuse output is named as the primary colour only when the secondary one is written
    // too; alone it uses the short form.
    if ((mask & 0x10) && (mask & 0x20)) appendLineNode(list, "OUTPUT oDiffuse = result.color.primary");
    else if (mask & 0x10) appendLineNode(list, "OUTPUT oDiffuse = result.color");
    if (mask & 0x20) appendLineNode(list, "OUTPUT oSpecular = result.color.secondary");
    // The bits run from 0x40 for k = 0 to 0x400 for k = 4, the same as t0 to t4 in the
    // interpolator table.
    for (int k = 0; k < 5; k++)
        if (mask & (0x40 << k)) headerLine(c, list, "OUTPUT oTexture%d = result.texcoord[%d]", k, k);
    appendLineNode(list, "");
    // ARB programs need a declared address register to index a constant array with a computed
    // value, as the skinning palette does.
    appendLineNode(list, "ADDRESS A0");
    appendLineNode(list, "");
}

// Inputs are declared in one of two places: as stream members in the decl block, or as dcl
// instructions after the version line when declareInShader is set. The asm brace is left open for
// the instructions.
void writeAssemblyVertexHeader(ShaderCompiler* c, int format, bool declareInShader)
{
    TextLineList* out = &c->programText;
    bool extended = c->highLevelShaders != 0;  // vs.2.x
    appendLineNode(out, "");
    int slots = extended ? 256 : 96;
    if (slots > c->constantRegisterCount) slots = c->constantRegisterCount;
    if (slots > c->constantNames.capacity) slots = c->constantNames.capacity;
    for (int i = 0; i < slots; i++) {
        const char* name = c->constantNames[i];
        if (!name) continue;
        int registers = registerCount(c->constantKinds[i]);
        // A constant with a value is written in place; one without is bound to the effect
        // parameter of that name. The index is the first register, so a matrix at slot 8 gives
        // VertexShaderConstant4[8].
        if (c->constantValueTexts[i])
            headerLine(c, out, "VertexShaderConstant%d[%d] = { %s };", registers, i, c->constantValueTexts[i]);
        else headerLine(c, out, "VertexShaderConstant%d[%d] = <%s>;", registers, i, name);
    }
    // The decl block is opened and closed in both modes; with declareInShader it simply stays
    // empty.
    for (const char* text : {"", "VertexShader =", "decl", "{"}) appendLineNode(out, text);
    bool morph = (format & kVertexFormatMorph) != 0;
    if (!declareInShader) {
        if (morph) {
            for (const char* text : {"stream 0;", "float v0[3];", "float v3[3];", "float v7[2];", "stream 1;",
                                     "float v1[3];", "float v4[3];", "float v8[2];"})
                appendLineNode(out, text);
        } else {
            if (hasFlag(format, kVertexFormatXYZ)) appendLineNode(out, "float v0[3];");
            if (hasFlag(format, kVertexFormatBlend)) {
                appendLineNode(out, "float v1[4];");
                appendLineNode(out, "ubyte v2[4];");
            }
            if (hasFlag(format, kVertexFormatNormal)) appendLineNode(out, "float v3[3];");
            if (hasFlag(format, kVertexFormatDiffuse)) appendLineNode(out, "d3dcolor v5[1];");
            if (hasFlag(format, kVertexFormatSpecular)) appendLineNode(out, "d3dcolor v6[1];");
            if (hasFlag(format, kVertexFormatTex0)) appendLineNode(out, "float v7[2];");
            if (hasFlag(format, kVertexFormatTex1)) appendLineNode(out, "float v8[2];");
            if (hasFlag(format, kVertexFormatTex2)) appendLineNode(out, "float v9[2];");
        }
    }
    for (const char* text : {"}", "asm", "{", extended ? "vs.2.x" : "vs.1.1"}) appendLineNode(out, text);
    // On this path the alias table is left untouched, as it is for vs.1.1 below.
    if (!declareInShader) return;
    // vs.1.1 keeps the same register numbers as the decl block, gaps included: the normal is v3
    // and the first texture coordinate v7.
    if (!extended) {
        if (morph) {
            for (const char* text :
                 {"dcl_position0 v0", "dcl_position1 v1", "dcl_normal0 v3", "dcl_normal1 v4", "dcl_texcoord v7"})
                appendLineNode(out, text);
            return;
        }
        if (hasFlag(format, kVertexFormatXYZ)) appendLineNode(out, "dcl_position v0");
        if (hasFlag(format, kVertexFormatBlend)) {
            appendLineNode(out, "dcl_blendweight v1");
            appendLineNode(out, "dcl_blendindices v2");
        }
        if (hasFlag(format, kVertexFormatNormal)) appendLineNode(out, "dcl_normal v3");
        if (hasFlag(format, kVertexFormatDiffuse)) appendLineNode(out, "dcl_color0 v5");
        if (hasFlag(format, kVertexFormatSpecular)) appendLineNode(out, "dcl_color1 v6");
        if (hasFlag(format, kVertexFormatTex0)) appendLineNode(out, "dcl_texcoord0 v7");
        if (hasFlag(format, kVertexFormatTex1)) appendLineNode(out, "dcl_texcoord1 v8");
        if (hasFlag(format, kVertexFormatTex2)) appendLineNode(out, "dcl_texcoord2 v9");
        return;
    }
    // vs.2.x: the compact numbering, and the aliases that go with it.
    c->inputRegisterAliasCount = 0;
    if (morph) {
        for (const char* text :
             {"dcl_position0 v0", "dcl_position1 v1", "dcl_normal0 v2", "dcl_normal1 v3", "dcl_texcoord v4"})
            appendLineNode(out, text);
        addInputAlias(c, "iPos", "v0");
        addInputAlias(c, "iPos2", "v1");
        addInputAlias(c, "iNorm", "v2");
        addInputAlias(c, "iNorm2", "v3");
        addInputAlias(c, "iTexture0", "v4");
        return;
    }
    bool blend = hasFlag(format, kVertexFormatBlend);
    // Without blending every register after the position moves down by two.
    // The normal and the diffuse colour share one register in the compact
    // table; a format with both gives the colour the next register, and the
    // specular colour (which the table has no row for) the one after them,
    // the texture coordinates following (one register is never declared twice).
    bool normalAndDiffuse = hasFlag(format, kVertexFormatNormal) && hasFlag(format, kVertexFormatDiffuse);
    bool specular = hasFlag(format, kVertexFormatSpecular);
    // Position takes v0; blending adds v1 and v2, so the next free register is 3 with blending and
    // 1 without.
    int first = blend ? 3 : 1;
    int colour = first + (normalAndDiffuse ? 1 : 0);
    // With blending, normal, diffuse and specular, first is 3, colour 4, specular 5 and the
    // texture coordinates 6 to 8, the highest this can reach. With only position, normal and TEX0,
    // first and colour are both 1 and the texture coordinate is v2.
    int texture = colour + 1 + (specular ? 1 : 0);
    // The alias tables keep the replacement texts: constant strings.
    static const char* const kRegisters[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10"};
    const char* normal = kRegisters[first];
    const char* diffuse = kRegisters[colour];
    const char* secondary = kRegisters[colour + 1];
    const char* tex[3] = {kRegisters[texture], kRegisters[texture + 1], kRegisters[texture + 2]};
    if (hasFlag(format, kVertexFormatXYZ)) appendLineNode(out, "dcl_position v0");
    if (blend) {
        appendLineNode(out, "dcl_blendweight v1");
        appendLineNode(out, "dcl_blendindices v2");
    }
    if (hasFlag(format, kVertexFormatNormal)) headerLine(c, out, "dcl_normal %s", normal);
    if (hasFlag(format, kVertexFormatDiffuse)) headerLine(c, out, "dcl_color0 %s", diffuse);
    if (specular) headerLine(c, out, "dcl_color1 %s", secondary);
    if (hasFlag(format, kVertexFormatTex0)) headerLine(c, out, "dcl_texcoord0 %s", tex[0]);
    if (hasFlag(format, kVertexFormatTex1)) headerLine(c, out, "dcl_texcoord1 %s", tex[1]);
    if (hasFlag(format, kVertexFormatTex2)) headerLine(c, out, "dcl_texcoord2 %s", tex[2]);
    addInputAlias(c, "iPos", "v0");
    if (blend) {
        addInputAlias(c, "iWeights", "v1");
        addInputAlias(c, "iWIndices", "v2");
    }
    addInputAlias(c, "iNorm", normal);
    addInputAlias(c, "iDiffuse", diffuse);
    // Without a specular colour, secondary is the same register as the first texture coordinate,
    // so the alias is added only when the input was declared.
    if (specular) addInputAlias(c, "iSpecular", secondary);
    addInputAlias(c, "iTexture0", tex[0]);
    addInputAlias(c, "iTexture1", tex[1]);
    addInputAlias(c, "iTexture2", tex[2]);
}

}  // namespace

// One word carries both the target and the vertex format, and the mask is used only by the ARB
// header.
void writeOtherVertexStageHeader(ShaderCompiler* c, int pass, int mode, int interpolatorMask)
{
    c->maxTempRegisters = 0;
    if (pass < 0 || pass >= kShaderPassLimit) return;
    // The two low bits and bit 16 are switches; what is left is the vertex format. A mode of
    // 0x10112 gives format 0x110, with the D3D bit set and the inputs declared inside the shader.
    int format = mode & ~0x10003;
    bool d3d = (mode & 0x2) != 0;
    // The order of the tests decides: D3D without shader model 3 gets assembly before Metal is
    // looked at, and ARB is what remains when no other target applies.
    if (d3d && !c->shaderModel3) writeAssemblyVertexHeader(c, format, (mode & 0x10000) != 0);
    else if (c->metalTarget || d3d) writeHighLevelVertexHeader(c, pass, format);
    else if (c->highLevelShaders) return;  // GLSL declares its own inputs
    else writeArbVertexHeader(c, pass, format, interpolatorMask);
}
