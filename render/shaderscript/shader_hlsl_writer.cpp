// Pieces of the D3D family's high-level vertex programs (HLSL effects and
// Metal): the decoding of the bone indices and weights of a BLEND format.
#include <cstdio>

#include "render/shaderscript/shader_internal.h"

void writeBoneDecoding(ShaderCompiler* c, int pass)
{
    if (pass < 0 || pass >= kShaderPassLimit) return;
    // The statics once, from pass 0; every later pass and every Metal pass
    // (whose wrapper declares them) leaves empty lines in their place.
    bool declare = c->metalTarget == 0 && pass == 0;
    appendLineNode(&c->effectHeader, declare ? "static int4 WInd;" : "");
    if (c->highLevelTarget) appendLineNode(&c->effectHeader, declare ? "static float4 Weights;" : "");

    // The body goes to the front of the pass's vertex text, so the lines are
    // put there bottom-up.
    TextLineList* text = &c->passVertexText[pass];
    if (c->highLevelTarget) {
        // Each component of v1 holds 2 x index + weight.
        for (const char* k : {"x", "y", "z", "w"}) {
            char line[kShaderLineSize];
            snprintf(line, sizeof line, "Weights.%s = IWeights.%s - (float(WInd.%s)*2.0);", k, k, k);
            prependLineNode(text, line);
            snprintf(line, sizeof line, "WInd.%s  = int(IWeights.%s/2.0);", k, k);
            prependLineNode(text, line);
        }
        prependLineNode(text, c->metalTarget ? "float4 IWeights = indexed.v1;" : "float4 IWeights = i.v1;");
        prependLineNode(text, "");
        prependLineNode(text, "");
    } else {
        // v2 holds the four indices as the bytes of one word, x lowest: the
        // product leaves the wanted byte on top, the division brings it down.
        prependLineNode(text, "WInd.w  = ((twi/16777216));");
        prependLineNode(text, "WInd.z  = ((twi*256)/16777216);");
        prependLineNode(text, "WInd.y  = ((twi*65536)/16777216);");
        prependLineNode(text, "WInd.x  = ((twi*16777216)/16777216);");
        prependLineNode(text, "uint twi = i.v2;");
        prependLineNode(text, "");
    }
}

namespace {

// The members a pass's sections add, in their fixed order.
struct OutputMember {
    int bit;
    const char* metal;
    const char* hlsl;
};
const OutputMember kOutputMembers[] = {
    {0x10, "float4 v0;", "float4 v0 : COLOR0;"},        {0x20, "float4 v1;", "float4 v1 : COLOR1;"},
    {0x40, "float4 t0;", "float4 t0 : TEXCOORD0;"},     {0x80, "float4 t1;", "float4 t1 : TEXCOORD1;"},
    {0x100, "float4 t2;", "float4 t2 : TEXCOORD2;"},    {0x200, "float4 t3;", "float4 t3 : TEXCOORD3;"},
    {0x400, "float4 t4;", "float4 t4 : TEXCOORD4;"},    {0x100000, "float4 t5;", "float4 t5 : TEXCOORD5;"},
    {0x200000, "float4 t6;", "float4 t6 : TEXCOORD6;"}, {0x400000, "float4 t7;", "float4 t7 : TEXCOORD7;"},
};

}  // namespace

void writeVertexOutputStruct(ShaderCompiler* c, int pass, int streamMask, bool metal)
{
    char line[kShaderLineSize];
    TextLineList* out = &c->outputStructs;
    if (metal) {
        appendLineNode(out, "typedef struct");
        appendLineNode(out, "{");
        appendLineNode(out, "float4 p0 [[position]];");
        if (c->pointsTechnique == 1) appendLineNode(out, "float PSize[[point_size]];");
    } else {
        snprintf(line, sizeof line, "struct VS_OUTPUT%d", pass);
        appendLineNode(out, line);
        appendLineNode(out, "{");
        appendLineNode(out, c->highLevelTarget ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;");
    }
    for (const OutputMember& member : kOutputMembers)
        if (streamMask & member.bit) appendLineNode(out, metal ? member.metal : member.hlsl);
    if (metal) {
        snprintf(line, sizeof line, "} VS_OUTPUT%d;", pass);
        appendLineNode(out, line);
    } else {
        appendLineNode(out, "};");
    }
    appendLineNode(out, "");
}
