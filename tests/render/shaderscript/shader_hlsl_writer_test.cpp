// Pieces of the D3D family's high-level vertex programs: the bone decoding
// in its D3D10 and D3D9 forms, on HLSL and Metal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "shader_test_util.h"

namespace {

using shadertest::lines;
using Lines = std::vector<std::string>;

struct Record {
    ShaderCompiler* c = new ShaderCompiler;
    Record(int highLevel, int metal) {
        ShaderCompiler_construct(c);
        c->highLevelTarget = (uint8_t)highLevel;
        c->metalTarget = metal;
        c->blendVertexFormat = 1;
    }
    ~Record() {
        releaseShaderCompiler(c);
        delete c;
    }
};

TEST(BoneDecoding, D3D10FormReadsIndexAndWeightFromOneValue) {
    Record r(1, 0);
    appendLineNode(&r.c->passVertexText[0], "oPos = i.v0;");   // the pass's translated lines
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"static int4 WInd;", "static float4 Weights;", "", ""}));
    EXPECT_EQ(lines(r.c->passVertexText[0]),
              (Lines{"", "", "float4 IWeights = i.v1;",
                     "WInd.w  = int(IWeights.w/2.0);", "Weights.w = IWeights.w - (float(WInd.w)*2.0);",
                     "WInd.z  = int(IWeights.z/2.0);", "Weights.z = IWeights.z - (float(WInd.z)*2.0);",
                     "WInd.y  = int(IWeights.y/2.0);", "Weights.y = IWeights.y - (float(WInd.y)*2.0);",
                     "WInd.x  = int(IWeights.x/2.0);", "Weights.x = IWeights.x - (float(WInd.x)*2.0);",
                     "oPos = i.v0;"}));
    EXPECT_EQ(r.c->passVertexText[1].count, 11);
    // The arithmetic of the lines: 7.5 is bone 3 with weight 1.5.
    float value = 7.5f;
    int index = (int)(value / 2.0f);
    EXPECT_EQ(index, 3);
    EXPECT_FLOAT_EQ(value - (float)index * 2.0f, 1.5f);
}

TEST(BoneDecoding, MetalReadsTheIndexedInputAndDeclaresNoStatics) {
    Record r(1, 1);
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"", "", "", ""}));
    EXPECT_EQ(lines(r.c->passVertexText[0])[2], "float4 IWeights = indexed.v1;");
    EXPECT_EQ(lines(r.c->passVertexText[1])[2], "float4 IWeights = indexed.v1;");
}

TEST(BoneDecoding, D3D9FormTakesTheBytesOfTheIndexWord) {
    Record r(0, 0);
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"static int4 WInd;", ""}));
    EXPECT_EQ(lines(r.c->passVertexText[0]),
              (Lines{"", "uint twi = i.v2;", "WInd.x  = ((twi*16777216)/16777216);",
                     "WInd.y  = ((twi*65536)/16777216);", "WInd.z  = ((twi*256)/16777216);",
                     "WInd.w  = ((twi/16777216));"}));
    EXPECT_EQ(lines(r.c->passVertexText[1]).size(), 6u);
    // The unsigned arithmetic of the lines: bytes 1, 2, 3, 4 (lowest first).
    uint32_t twi = 0x04030201u;
    EXPECT_EQ((uint32_t)(twi * 16777216u) / 16777216u, 1u);
    EXPECT_EQ((uint32_t)(twi * 65536u) / 16777216u, 2u);
    EXPECT_EQ((uint32_t)(twi * 256u) / 16777216u, 3u);
    EXPECT_EQ(twi / 16777216u, 4u);
}

TEST(BoneDecoding, PassOutsideTheTableWritesNothing) {
    Record r(1, 0);
    writeBoneDecoding(r.c, kShaderPassLimit);
    writeBoneDecoding(r.c, -1);
    EXPECT_EQ(r.c->effectHeader.count, 0);
}

}  // namespace
