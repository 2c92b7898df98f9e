// The state block of a D3D effect pass: the assembly and HLSL forms, the
// value texts, the stencil and render-target recipes.
#include <gtest/gtest.h>

#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using shadertest::lines;
using Lines = std::vector<std::string>;

// Wraps the given state lines in a complete script with one pass. `states` must end with a
// newline, or [END] would join its last line. Tex and Noise are declared so that texture states
// can name them.
std::string effect(const std::string& states)
{
    return "[VERTEXFORMAT]\nXYZ TEX0\n[DEFINES]\nTEXTURE Tex;\nTEXTURE Noise;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos "
           "= iPos;\n"
           "[RENDER_STATE]\n" +
           states + "[END]\n";
}

// The pass's lines in the assembly form (shaderModel3 clear) or the HLSL form.
Lines written(Compiled& compiled, bool assembly, int pass = 0)
{
    // The two fields set below choose the form of the output. They are changed after the compile,
    // so one compiled script can be written in both forms and compared; the changes stay in the
    // record after the return.
    ShaderCompiler* c = compiled.c;
    c->highLevelTarget = 0;
    c->shaderModel3 = assembly ? 0 : 1;
    TextLineList list;
    writeEffectPassStates(c, 0, pass, &list);
    Lines out = lines(list);
    // `lines` has already copied the texts, so the list can be emptied before they are returned.
    clearLineList(&list);
    return out;
}

// Strictly less also rules out two keywords sharing a slot, not just a wrong order. Comparing each
// entry with the one before it is enough to prove the whole table sorted.
TEST(EffectPassStates, TheKeywordTableIsInSlotOrder)
{
    for (int i = 1; i < kRenderStateKeywordCount; i++)
        EXPECT_LT(renderStateKeywordTable[i - 1].slot, renderStateKeywordTable[i].slot) << i;
}

// The script names no blend factors, yet turning Blend on writes both, so a pass cannot blend with
// factors left over from another one.
TEST(EffectPassStates, BlendWritesItsFactorsInBothForms)
{
    Compiled c(effect("Blend True\n"));
    ASSERT_TRUE(c.ok) << c.message();
    Lines expected = {"AlphaBlendEnable = True;", "SrcBlend = SrcAlpha;", "DestBlend = InvSrcAlpha;"};
    EXPECT_EQ(written(c, true), expected);
    EXPECT_EQ(written(c, false), expected);
}

// Texture lines come first, with the declared name in angle brackets. The script keywords are
// replaced by the effect names (Mag by MagFilter, Cull by CullMode), and AlphaRef 128 becomes the
// hexadecimal 0x80.
TEST(EffectPassStates, AssemblyFormWritesTexturesAndEveryNamedState)
{
    Compiled c(effect("Texture[0] Tex\nTexture[1] Noise\nMag[0] Linear\nAlphaRef 128\nCull None\n"));
    ASSERT_TRUE(c.ok) << c.message();
    EXPECT_EQ(written(c, true), (Lines{"Texture[0] = <Tex>;", "Texture[1] = <Noise>;", "MagFilter[0] = Linear;",
                                       "AlphaRef = 0x80;", "CullMode = None;"}));
    // The HLSL form has no texture lines and leaves out the filters.
    EXPECT_EQ(written(c, false), (Lines{"AlphaRef = 0x80;", "CullMode = None;"}));
}

TEST(EffectPassStates, ValueTexts)
{
    Compiled c(effect("AlphaRef 10\n"));
    ASSERT_TRUE(c.ok) << c.message();
    // A small number is padded to two hexadecimal digits, so 10 gives 0x0A and not 0xA.
    EXPECT_EQ(written(c, false), (Lines{"AlphaRef = 0x0A;"}));
    // A value above 255 that the value table does not name is written as its number.
    c.c->passRenderStates[0].states[kStateCull] = 9999;
    EXPECT_EQ(written(c, false), (Lines{"AlphaRef = 0x0A;", "CullMode = 9999;"}));
    // VAR: the device supplies the value, so no line.
    Compiled var(effect("AlphaTest True\nAlphaRef VAR\n"));
    ASSERT_TRUE(var.ok) << var.message();
    EXPECT_EQ(written(var, false), (Lines{"AlphaTestEnable = True;"}));
}

// One Stencil keyword expands to a group of lines. INCREMENT, DECREMENT and SET_ONE write
// reference, both masks and the pass operation, but no comparison; the others write reference,
// comparison and Replace.
TEST(EffectPassStates, StencilRecipes)
{
    // In the comparison rows the keyword's ending gives the reference value: EQUAL_ZERO and
    // NOT_ZERO use 0x0, EQUAL_ONE and NOT_ONE use 0x1. No row writes StencilEnable; that line
    // belongs to the RenderTarget recipes.
    struct Case {
        const char* value;
        Lines expected;
    } cases[] = {
        {"INCREMENT",
         {"StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;", "StencilPass = Incr;"}},
        {"DECREMENT",
         {"StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;", "StencilPass = Decr;"}},
        {"SET_ONE",
         {"StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;",
          "StencilPass = Replace;"}},
        {"EQUAL_ZERO", {"StencilRef = 0x0;", "StencilFunc = Equal;", "StencilPass = Replace;"}},
        {"EQUAL_ONE", {"StencilRef = 0x1;", "StencilFunc = Equal;", "StencilPass = Replace;"}},
        {"ALWAYS", {"StencilRef = 0x1;", "StencilFunc = Always;", "StencilPass = Replace;"}},
        {"NOT_ONE", {"StencilRef = 0x1;", "StencilFunc = NotEqual;", "StencilPass = Replace;"}},
        {"NOT_ZERO", {"StencilRef = 0x0;", "StencilFunc = NotEqual;", "StencilPass = Replace;"}},
        {"LEQUAL_ONE", {"StencilRef = 0x1;", "StencilFunc = LessEqual;", "StencilPass = Replace;"}},
        {"GEQUAL_ONE", {"StencilRef = 0x1;", "StencilFunc = GreaterEqual;", "StencilPass = Replace;"}},
    };
    for (const Case& k : cases) {
        Compiled c(effect(std::string("Stencil ") + k.value + "\n"));
        ASSERT_TRUE(c.ok) << k.value << ": " << c.message();
        EXPECT_EQ(written(c, true), k.expected) << k.value;
    }
}

// One RenderTarget keyword sets up what a pass writes to: colour, depth, stencil or a mix of them.
TEST(EffectPassStates, RenderTargetRecipes)
{
    // SrcBlend Zero with DestBlend One computes source * 0 + destination * 1, which leaves the
    // colour as it was; the stencil and depth rows use this to draw without touching the picture.
    // STENCIL_NOZTEST differs from STENCIL just in StencilZFail, which replaces the value even
    // where the depth test fails. TWOSIDED counts up on one facing and down on the other in one
    // pass, so culling is off; its last text contains a newline of its own, which the comparison
    // must include.
    struct Case {
        const char* value;
        Lines expected;
    } cases[] = {
        {"STENCIL",
         {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
          "StencilZFail = Keep;", "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"}},
        {"STENCIL_NOZTEST",
         {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
          "StencilZFail = Replace;", "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"}},
        {"RENDER", {"StencilEnable = False;", "ShadeMode = Gouraud;"}},
        {"BOTH", {"StencilEnable = True;", "StencilZFail = Keep;", "StencilFail = Keep;", "ShadeMode = Gouraud;"}},
        {"BOTHZ", {"StencilEnable = True;", "StencilZFail = Keep;", "StencilFail = Keep;", "ShadeMode = Gouraud;"}},
        {"ZBUFFER", {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "ZWriteEnable = True;"}},
        {"TWOSIDED",
         {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilEnable = True;",
          "ShadeMode = Flat;", "StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;",
          "TwoSidedStencilMode = True;", "StencilPass = Incr;", "StencilZFail = Keep;", "StencilFunc = Always;",
          "StencilFail = Keep;", "Ccw_StencilPass = Decr;", "Ccw_StencilZFail = Keep;", "Ccw_StencilFunc = Always;",
          "Ccw_StencilFail = Keep;", "CullMode = None;\n"}},
    };
    for (const Case& k : cases) {
        Compiled c(effect(std::string("RenderTarget ") + k.value + "\n"));
        ASSERT_TRUE(c.ok) << k.value << ": " << c.message();
        EXPECT_EQ(written(c, false), k.expected) << k.value;
    }
}

// Covers the calls that must leave the list alone: a high-level target, a pass index past the end
// and a technique index past the end. One list collects the output of all three calls, so a single
// count of 0 proves them all.
TEST(EffectPassStates, D3D10AndOutOfRangePassesWriteNothing)
{
    Compiled c(effect("Blend True\n"));
    ASSERT_TRUE(c.ok) << c.message();
    c.c->highLevelTarget = 1;
    TextLineList list;
    writeEffectPassStates(c.c, 0, 0, &list);
    // Switched back so that the next two calls are stopped by their index alone. With the flag
    // still set they would write nothing anyway and the range checks would go untested. Both
    // limits are the first index out of range.
    c.c->highLevelTarget = 0;
    writeEffectPassStates(c.c, 0, kShaderPassLimit, &list);
    writeEffectPassStates(c.c, kShaderTechniqueLimit, 0, &list);
    EXPECT_EQ(list.count, 0);
}

}  // namespace

namespace {

// Checks the technique frame around the passes in its D3D9, D3D10 and Metal variants. The record
// is filled by hand instead of by a compile, which shows what the writer depends on here: the pass
// count, the pixel lines of each pass and the target fields.
TEST(EffectTechniqueBlock, TwoPassesOnD3D9AndD3D10)
{
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    c->passCount = 2;
    // The writer names the entry points by pass number, RenderPassVS0 and RenderPassPS0 for pass
    // 0. These lines matter because a pass needs pixel lines to get a pixel shader statement.
    appendLineNode(&c->passPixelText[0], "PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)");
    appendLineNode(&c->passPixelText[1], "PS_OUTPUT RenderPassPS1(VS_OUTPUT1 i)");
    TextLineList d3d9;
    writeEffectTechniqueBlock(c, &d3d9);
    EXPECT_EQ(lines(d3d9), (Lines{"TECHNIQUE T0",
                                  "{",
                                  "",
                                  "PASS P0",
                                  "{",
                                  "",
                                  "VertexShader = compile vs_3_0 RenderPassVS0();",
                                  "",
                                  "PixelShader  = compile ps_3_0 RenderPassPS0();",
                                  "",
                                  "}",
                                  "PASS P1",
                                  "{",
                                  "",
                                  "VertexShader = compile vs_3_0 RenderPassVS1();",
                                  "",
                                  "PixelShader  = compile ps_3_0 RenderPassPS1();",
                                  "",
                                  "}",
                                  "}",
                                  "",
                                  ""}));
    // D3D10, and a pass without pixel lines.
    clearLineList(&c->passPixelText[1]);
    c->highLevelTarget = 1;
    TextLineList d3d10;
    writeEffectTechniqueBlock(c, &d3d10);
    EXPECT_EQ(lines(d3d10), (Lines{"technique10 T0",
                                   "{",
                                   "",
                                   "pass P0",
                                   "{",
                                   "",
                                   "SetVertexShader(CompileShader(vs_4_0, RenderPassVS0()));",
                                   "",
                                   "SetPixelShader(CompileShader(ps_4_0, RenderPassPS0()));",
                                   "",
                                   "SetGeometryShader(NULL);",
                                   "",
                                   "}",
                                   "pass P1",
                                   "{",
                                   "",
                                   "SetVertexShader(CompileShader(vs_4_0, RenderPassVS1()));",
                                   "",
                                   "SetGeometryShader(NULL);",
                                   "",
                                   "}",
                                   "}",
                                   "",
                                   ""}));
    // Metal has no technique.
    c->metalTarget = 1;
    TextLineList metal;
    writeEffectTechniqueBlock(c, &metal);
    EXPECT_EQ(metal.count, 0);
    // The lists are emptied by hand, separately from the record, since releasing the compiler does
    // not reach lists that belong to the test.
    clearLineList(&d3d9);
    clearLineList(&d3d10);
    releaseShaderCompiler(c);
    delete c;
}

}  // namespace
