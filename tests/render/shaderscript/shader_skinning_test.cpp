// The skinning and morph expansion of the four pseudo-calls, per compile mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/shaderscript/shader_compiler.h"

namespace {

// The expansion as a string; "<null>" for a rejected text.
std::string expand(const char* text, ShaderCompileMode mode)
{
    char* out = generateSkinningCalls(text, mode);
    if (!out) return "<null>";
    std::string s(out);
    free(out);
    return s;
}

TEST(ShaderSkinning, EveryCallInEveryMode)
{
    struct Case {
        const char* call;
        int mode;
        const char* expected;
    } cases[] = {
        {"GetPositionMatrix(r0,WVP);", -1, "r0 = iPos *4 WVP;\n"},
        {"GetPositionMatrix(r0,WVP);", 0, "r0 = iPos *4 WVP;\n"},
        {"GetNormalMatrix(r1,WORLD);", 0, "r1 = iNorm *3 WORLD;\n"},
        {"GetPosition(r0);", -1, "r0.xyz = iPos.xyz;\n\tr0.w=1.0;\n"},
        {"GetNormal(r1);", 0, "r1.xyz = iNorm.xyz;\n\tr1.w=0.0;\n"},
        {"GetPositionMatrix(r0,WVP);", 1, "r0 = interpolate(iPos,iPos2,Interpolant,WVP);\n"},
        {"GetNormalMatrix(r1,WORLD);", 1,
         "r1 = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);\n\tr1 = normalise(r1);\n"},
        {"GetPosition(r0);", 1, "r0 = interpolate_base(iPos,iPos2,Interpolant);\n"},
        {"GetNormal(r1);", 1, "r1 = normal_interpolate_base(iNorm,iNorm2,Interpolant);\n\tr1 = normalise(r1);\n"},
        {"GetPositionMatrix(r0,WVP);", 2,
         "r0 = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"},
        {"GetPosition(r0);", 2,
         "r0 = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"},
        {"GetNormalMatrix(r1,WORLD);", 2,
         "r1 = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n"
         "\tr1 = normalise(r1);\n"},
        {"GetNormal(r1);", 2,
         "r1 = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n"
         "\tr1 = normalise(r1);\n"},
        // Mode 3 and above keep the call line less its last character.
        {"GetPositionMatrix(r0,WVP);", 3, "GetPositionMatrix(r0,WVP)"},
        {"GetNormal(r1);", 55, "GetNormal(r1)"},
        // A mode below -1 is the plain one.
        {"GetNormal(r1);", -7, "r1.xyz = iNorm.xyz;\n\tr1.w=0.0;\n"},
    };
    for (const auto& k : cases) EXPECT_EQ(expand(k.call, k.mode), k.expected) << k.call << " mode " << k.mode;
}

TEST(ShaderSkinning, LinesAroundTheCalls)
{
    // The rest of a call's line is dropped; its line break and later lines stay.
    EXPECT_EQ(expand("a=1;\nGetPosition(r0); tail\nb=2;\n", -1), "a=1;\nr0.xyz = iPos.xyz;\n\tr0.w=1.0;\n\nb=2;\n");
    // Nested parentheses in the arguments and a CRLF line end.
    EXPECT_EQ(expand("GetPositionMatrix(r0,mul(A,B));\r\nx=1;", 0), "r0 = iPos *4 mul(A,B);\n\r\nx=1;");
    // GetPositionMatrix is tested before GetPosition.
    EXPECT_EQ(expand("GetPositionMatrix(r2,M);", 1), "r2 = interpolate(iPos,iPos2,Interpolant,M);\n");
    // Text without calls comes through unchanged.
    EXPECT_EQ(expand("[SHADER]\nOut = a/b;\n", 2), "[SHADER]\nOut = a/b;\n");
}

TEST(ShaderSkinning, CommentsKeepTheirLineBreaks)
{
    EXPECT_EQ(expand("# a comment\nr0 = a; // tail\nr1 = b;\n", 0), "\nr0 = a; \nr1 = b;\n");
    EXPECT_EQ(expand("x = a/b;\r\n#c\r\ny=1", 0), "x = a/b;\r\n\r\ny=1");
    EXPECT_EQ(expand("// GetPosition(r0);\nz=1;", 0), "\nz=1;");  // a call inside a comment is gone
    EXPECT_EQ(expand("", 0), "");
}

TEST(ShaderSkinning, RejectedCalls)
{
    EXPECT_EQ(expand("GetNormalMatrix(r1);", 0), "<null>");      // no comma
    EXPECT_EQ(expand("GetNormalMatrix(f(a,b));", 2), "<null>");  // the comma is inside parentheses
    EXPECT_EQ(expand("GetPosition();", 0), "<null>");
    EXPECT_EQ(expand("GetNormal;", 0), "<null>");
    EXPECT_EQ(expand("GetPosition(r0", 0), "<null>");  // the last character is taken as the ";"
}

TEST(ShaderSkinning, LongTextsGrow)
{
    std::string text;
    for (int i = 0; i < 20000; i++) text += "GetPosition(r0);\n";
    std::string out = expand(text.c_str(), -1);
    EXPECT_GT(out.size(), (size_t)131072);
    EXPECT_EQ(out.substr(0, 32), "r0.xyz = iPos.xyz;\n\tr0.w=1.0;\n\nr");
}

}  // namespace
