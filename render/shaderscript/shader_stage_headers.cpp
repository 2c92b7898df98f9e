// The pixel-stage headers of the D3D family: Metal, HLSL effect files and
// pixel-shader assembly (ps.2.x, ps.1.4).
#include <cstdarg>
#include <cstdio>

#include "render/shaderscript/shader_internal.h"

namespace {

// One header line, formatted with a bound: a line that would pass 255
// characters is not written and the compile fails naming its first part.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void headerLine(ShaderCompiler* c, TextLineList* list, const char* format, ...) {
    char line[kShaderLineSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof line) {
        line[sizeof line - 1] = 0;
        setShaderSyntaxError(c, line);
        return;
    }
    appendLineNode(list, line);
}
#pragma GCC diagnostic pop

// An output alias; a full table (32 pairs) fails the compile.
void addOutputAlias(ShaderCompiler* c, const char* name, const char* replacement) {
    if (c->registerAliasCount < 0 || c->registerAliasCount >= kShaderAliasLimit) {
        setShaderSyntaxError(c, name);
        return;
    }
    c->registerAliases[c->registerAliasCount].name = name;
    c->registerAliases[c->registerAliasCount].replacement = replacement;
    c->registerAliasCount++;
}

struct Interpolator {
    int bit;
    const char* name;
    const char* semantic;
};
const Interpolator kInterpolators[] = {
    {0x10, "v0", "COLOR0"},        {0x20, "v1", "COLOR1"},        {0x40, "t0", "TEXCOORD0"},
    {0x80, "t1", "TEXCOORD1"},     {0x100, "t2", "TEXCOORD2"},    {0x200, "t3", "TEXCOORD3"},
    {0x400, "t4", "TEXCOORD4"},    {0x100000, "t5", "TEXCOORD5"}, {0x200000, "t6", "TEXCOORD6"},
    {0x400000, "t7", "TEXCOORD7"},
};

bool constantTakesPart(const ShaderCompiler* c, int i) {
    return i < c->psConstantNames.capacity && i < c->psConstantValueTexts.capacity && c->psConstantNames[i] &&
           c->psConstantValueTexts[i];
}

// "Out" bound to a pinned register (r0 after the reset), kept out of the
// free pool.
void bindOutput(ShaderCompiler* c) {
    resetTranslatorTemporaries(c);
    resolveShaderOperand(c, "Out", 1);
    c->tempEverUsed[0] = 1;
    c->tempFloor = c->tempFloorBase;
}

void writeMetal(ShaderCompiler* c, int pass, int mask, TextLineList* list) {
    resetTranslatorTemporaries(c);
    c->tempEverUsed[0] = 1;
    c->tempFloor = c->tempFloorBase;
    addOutputAlias(c, "Out", "o.Out");
    if (c->depthTechnique) addOutputAlias(c, "Depth", "o.Depth");
    c->phaseEmitted = 1;
    if (pass == 0) {
        for (int i = 0; i < c->psConstantCount; i++) {
            if (!constantTakesPart(c, i)) continue;
            const char* name = c->psConstantNames[i];
            if (c->psConstantKinds[i] == 1) {
                headerLine(c, list, "constant float4  %s = { %s };", name, c->psConstantValueTexts[i]);
                continue;
            }
            const float* m = c->psConstantValues[i].v;
            for (int row = 0; row < 4; row++)
                headerLine(c, list, "constant float4  %s%c = { %3.4f,%3.4f,%3.4f,%3.4f };", name, 'A' + row,
                           (double)m[row * 4], (double)m[row * 4 + 1], (double)m[row * 4 + 2], (double)m[row * 4 + 3]);
        }
    }
    appendLineNode(list, "");
    if (pass == 0) {
        appendLineNode(list, "typedef struct");
        appendLineNode(list, "{");
        appendLineNode(list, "float4 Out[[color(0)]];");
        if (c->depthTechnique) appendLineNode(list, "float Depth[[depth(less)]];");
        appendLineNode(list, "} PS_OUTPUT;");
        appendLineNode(list, "");
    }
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

void writeSamplers(ShaderCompiler* c, TextLineList* list, char* const* names, const char* prefix, const char* mip) {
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

void writeHlsl(ShaderCompiler* c, int pass, int mask, TextLineList* list) {
    bindOutput(c);
    if (c->depthTechnique) addOutputAlias(c, "Depth", "o.Depth");
    c->phaseEmitted = 1;
    bool d3d10 = c->highLevelTarget != 0;
    if (pass == 0) {
        for (int i = 0; i < c->psConstantCount; i++) {
            if (!constantTakesPart(c, i)) continue;
            headerLine(c, list, c->psConstantKinds[i] == 1 ? "float4  %s = { %s };" : "float4x4  %s = { %s };",
                       c->psConstantNames[i], c->psConstantValueTexts[i]);
        }
    }
    appendLineNode(list, "");
    for (int i = 0; i < c->pixelUniformCount && i < c->pixelUniformNames.capacity; i++)
        if (c->pixelUniformNames[i]) headerLine(c, list, "float4 %s;", c->pixelUniformNames[i]);
    appendLineNode(list, "");
    if (pass == 0) {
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
    if (pass != 0) return;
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

void writeAssembly(ShaderCompiler* c, int mask, bool extended, TextLineList* list) {
    for (const char* text : {"PixelShader =", "asm", "{", extended ? "ps.2.x" : "ps.1.4", ""})
        appendLineNode(list, text);
    bindOutput(c);
    if (extended) addOutputAlias(c, "Depth", "oDepth");
    c->phaseEmitted = extended ? 1 : 0;
    // ps.1.4 has the constant registers c0 to c7 only.
    int slots = extended ? c->psConstantCount : (c->psConstantCount < 8 ? c->psConstantCount : 8);
    for (int i = 0; i < slots; i++)
        if (constantTakesPart(c, i)) headerLine(c, list, "def  c%d, %s", i, c->psConstantValueTexts[i]);
    appendLineNode(list, "");
    if (!extended) return;
    for (const Interpolator& k : kInterpolators)
        if (mask & k.bit) headerLine(c, list, "dcl %s", k.name);
    appendLineNode(list, "");
    for (int i = 0; i < kShaderSamplerLimit; i++)
        if (c->currentRenderStates.samplerBindings[i]) headerLine(c, list, "dcl_2d s%d", i);
    appendLineNode(list, "");
}

}  // namespace

void writePixelStageHeader(ShaderCompiler* c, int pass, int targetWord, int interpolatorMask) {
    c->maxTempRegisters = 0;
    if (pass < 0 || pass >= kShaderPassLimit) return;
    if (c->metalTarget) {
        writeMetal(c, pass, interpolatorMask, &c->fragmentDeclarations);
        return;
    }
    if (!(targetWord & 0x2)) return;
    // shaderModel3 is the D3D family's high-level switch; highLevelShaders
    // (the GLSL switch) gives shader model 2 extended to the assembly.
    if (c->shaderModel3) writeHlsl(c, pass, interpolatorMask, &c->fragmentDeclarations);
    else writeAssembly(c, interpolatorMask, c->highLevelShaders != 0, &c->programText);
}
