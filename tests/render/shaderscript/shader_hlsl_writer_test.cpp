// Pieces of the D3D family's high-level vertex programs: the bone decoding
// in its D3D10 and D3D9 forms, on HLSL and Metal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "shader_test_util.h"

namespace {

using shadertest::lines;
using Lines = std::vector<std::string>;

// Owns a heap compiler for one test. Settings are stored after the construct call, so the writers
// under test see them, and the destructor releases the compiler's contents while the object still
// exists.
struct Record {
    ShaderCompiler* c = new ShaderCompiler;
    Record(int highLevel, int metal)
    {
        ShaderCompiler_construct(c);
        c->highLevelTarget = (uint8_t)highLevel;
        c->metalTarget = metal;
        c->blendVertexFormat = 1;
    }
    ~Record()
    {
        releaseShaderCompiler(c);
        delete c;
    }
};

TEST(BoneDecoding, D3D10FormReadsIndexAndWeightFromOneValue)
{
    Record r(1, 0);
    // Seeding pass 0 with a line shows where the decoding goes: this line must come out last,
    // because the decoded values have to exist before the translated code uses them.
    appendLineNode(&r.c->passVertexText[0], "oPos = i.v0;");  // the pass's translated lines
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    // Two calls leave one pair of declarations and one pair of empty lines, so the statics are
    // declared once although both passes decode.
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"static int4 WInd;", "static float4 Weights;", "", ""}));
    EXPECT_EQ(lines(r.c->passVertexText[0]),
              (Lines{"", "", "float4 IWeights = i.v1;", "WInd.w  = int(IWeights.w/2.0);",
                     "Weights.w = IWeights.w - (float(WInd.w)*2.0);", "WInd.z  = int(IWeights.z/2.0);",
                     "Weights.z = IWeights.z - (float(WInd.z)*2.0);", "WInd.y  = int(IWeights.y/2.0);",
                     "Weights.y = IWeights.y - (float(WInd.y)*2.0);", "WInd.x  = int(IWeights.x/2.0);",
                     "Weights.x = IWeights.x - (float(WInd.x)*2.0);", "oPos = i.v0;"}));
    // Pass 1 had no seeded line, so its count is the decoding alone: two empty lines, the input
    // read and two lines for each of four components.
    EXPECT_EQ(r.c->passVertexText[1].count, 11);
    // The arithmetic of the lines: 7.5 is bone 3 with weight 1.5.
    float value = 7.5f;
    // The cast truncates 3.75 to 3, leaving 7.5 - 6 = 1.5. The step of 2 keeps a full weight apart
    // from the next bone: 7.0 still gives bone 3 with weight 1.0.
    int index = (int)(value / 2.0f);
    EXPECT_EQ(index, 3);
    EXPECT_FLOAT_EQ(value - (float)index * 2.0f, 1.5f);
}

TEST(BoneDecoding, MetalReadsTheIndexedInputAndDeclaresNoStatics)
{
    Record r(1, 1);
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"", "", "", ""}));
    EXPECT_EQ(lines(r.c->passVertexText[0])[2], "float4 IWeights = indexed.v1;");
    EXPECT_EQ(lines(r.c->passVertexText[1])[2], "float4 IWeights = indexed.v1;");
}

TEST(BoneDecoding, D3D9FormTakesTheBytesOfTheIndexWord)
{
    Record r(0, 0);
    writeBoneDecoding(r.c, 0);
    writeBoneDecoding(r.c, 1);
    // This form declares no Weights, since only the indices are unpacked here.
    EXPECT_EQ(lines(r.c->effectHeader), (Lines{"static int4 WInd;", ""}));
    // Each multiplication pushes the unwanted higher bytes out of the 32-bit word, and the
    // division by 2^24 brings the remaining top byte down. This relies on twi being unsigned.
    EXPECT_EQ(lines(r.c->passVertexText[0]), (Lines{"", "uint twi = i.v2;", "WInd.x  = ((twi*16777216)/16777216);",
                                                    "WInd.y  = ((twi*65536)/16777216);",
                                                    "WInd.z  = ((twi*256)/16777216);", "WInd.w  = ((twi/16777216));"}));
    EXPECT_EQ(lines(r.c->passVertexText[1]).size(), 6u);
    // The unsigned arithmetic of the lines: bytes 1, 2, 3, 4 (lowest first).
    uint32_t twi = 0x04030201u;
    EXPECT_EQ((uint32_t)(twi * 16777216u) / 16777216u, 1u);
    // 0x04030201 * 65536 wraps to 0x02010000, and dividing by 2^24 leaves 2.
    EXPECT_EQ((uint32_t)(twi * 65536u) / 16777216u, 2u);
    EXPECT_EQ((uint32_t)(twi * 256u) / 16777216u, 3u);
    EXPECT_EQ(twi / 16777216u, 4u);
}

TEST(BoneDecoding, PassOutsideTheTableWritesNothing)
{
    // The D3D10 form would otherwise put declarations in the header, so a count of zero shows that
    // both indices, one past the end and one negative, were rejected.
    Record r(1, 0);
    writeBoneDecoding(r.c, kShaderPassLimit);
    writeBoneDecoding(r.c, -1);
    EXPECT_EQ(r.c->effectHeader.count, 0);
}

}  // namespace

namespace {

// Rows are filled by position, so the order of these fields must match the initialisers below.
struct StructCase {
    const char* label;
    int highLevel, metal, points, pass, mask;
    Lines expected;
};

TEST(VertexOutputStruct, MembersByTheStreamMask)
{
    // The position member appears whether or not bit 0x4 is set. The last mask, 0x7007f0, has ten
    // bits set, 4 to 10 and 20 to 22, matching v0, v1 and t0 to t7.
    const StructCase cases[] = {
        {"HLSL, position only", 0, 0, 0, 0, 0x4, {"struct VS_OUTPUT0", "{", "float4 p0 : POSITION;", "};", ""}},
        {"HLSL D3D10 semantic", 1, 0, 0, 0, 0x4, {"struct VS_OUTPUT0", "{", "float4 p0 : SV_POSITION;", "};", ""}},
        {"Metal, position only",
         1,
         1,
         0,
         0,
         0x4,
         {"typedef struct", "{", "float4 p0 [[position]];", "} VS_OUTPUT0;", ""}},
        {"Metal points",
         1,
         1,
         1,
         0,
         0x4,
         {"typedef struct", "{", "float4 p0 [[position]];", "float PSize[[point_size]];", "} VS_OUTPUT0;", ""}},
        {"HLSL never has a point size",
         1,
         0,
         1,
         0,
         0x4,
         {"struct VS_OUTPUT0", "{", "float4 p0 : SV_POSITION;", "};", ""}},
        {"MAPPING7 and DIFFUSE, v0 first",
         0,
         0,
         0,
         0,
         0x400000 | 0x10,
         {"struct VS_OUTPUT0", "{", "float4 p0 : POSITION;", "float4 v0 : COLOR0;", "float4 t7 : TEXCOORD7;", "};",
          ""}},
        {"the pass index names it",
         0,
         0,
         0,
         2,
         0x20 | 0x40,
         {"struct VS_OUTPUT2", "{", "float4 p0 : POSITION;", "float4 v1 : COLOR1;", "float4 t0 : TEXCOORD0;", "};",
          ""}},
        {"bits 0x800 to 0x80000 add nothing",
         0,
         0,
         0,
         1,
         0x800 | 0x1000 | 0x2000 | 0x80000,
         {"struct VS_OUTPUT1", "{", "float4 p0 : POSITION;", "};", ""}},
        {"every member, Metal",
         1,
         1,
         0,
         3,
         0x7007f0,
         {"typedef struct", "{", "float4 p0 [[position]];", "float4 v0;", "float4 v1;", "float4 t0;", "float4 t1;",
          "float4 t2;", "float4 t3;", "float4 t4;", "float4 t5;", "float4 t6;", "float4 t7;", "} VS_OUTPUT3;", ""}},
    };
    for (const StructCase& k : cases) {
        // A fresh compiler for each row keeps one row's struct lines out of the next comparison.
        Record r(k.highLevel, k.metal);
        r.c->pointsTechnique = k.points;
        writeVertexOutputStruct(r.c, k.pass, k.mask, k.metal != 0);
        EXPECT_EQ(lines(r.c->outputStructs), k.expected) << k.label;
    }
}

}  // namespace
