// Pieces of the D3D family's high-level vertex programs (HLSL effects and
// Metal): the decoding of the bone indices and weights of a BLEND format.
#include <cstdio>

#include "render/shaderscript/shader_internal.h"

void writeBoneDecoding(ShaderCompiler* c, int pass) {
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
