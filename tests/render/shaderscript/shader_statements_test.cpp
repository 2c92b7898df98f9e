// The statement table: control statements, loops, conditional lines,
// declarations and assignments of lowered section bodies.
#include "shader_test_util.h"

namespace {

using shadertest::joined;
using shadertest::Translation;

TEST(ShaderStatements, Table)
{
    struct Case {
        const char* body;   // a lowered section body, one statement per line
        const char* lines;  // the statement list it writes
    } cases[] = {
        {"rep(3)\nr0=r1\nendrep\n", "for (int a0=0;a0<3;a0++)\n{\nr0 = r1\n}\n"},
        {"rep(3)\nrep(2)\nr0=r1\nendrep\nendrep\n",
         "for (int a0=0;a0<3;a0++)\n{\nfor (int b1=0;b1<2;b1++)\n{\nr0 = r1\n}\n}\n"},
        {"r0=iPos\nwhile(r0.x<1.0)\nr0.x=r0.x+0.5\nendwhile\n",
         "r0 = VertexPosition\nwhile (r0.x<1.0)\n{\nr0.x = r0.x + 0.5\n}\n"},
        {"#if(iPos.x>0.5)\nr0=r1\n#else\nr0=r2\n#endif\n",
         "if (VertexPosition.x>0.5)\n{\nr0 = r1\n}\nelse\n{\nr0 = r2\n}\n"},
        {"#if(r1.x<0.0)\ndiscard\n#endif\n", "if (r1.x<0.0)\n{\ndiscard\n}\n"},
        {"rep(1)\nbreak\ncontinue\nendrep\n", "for (int a0=0;a0<1;a0++)\n{\nbreak\ncontinue\n}\n"},
        // The control words count as whole identifiers.
        {"discarded=iPos\nbreaking=discarded\noPos=breaking\n", "r0 = VertexPosition\nr1 = r0\ngl_Position = r1\n"},
        {"r0=r1\n#if(r0.x==r1.x)\n#endif\n", "r0 = r1\nif (r0.x==r1.x)\n{\n}\n"},
        // A number into a new name declares a float once.
        {"f=0.5\nf=0.25\nr0.x=f\n", "float f\nf = 0.5\nf = 0.25\nr0.x = f\n"},
        {"g=float(r1.y)\nr0.x=g\n", "float g = float( r1.y )\nr0.x = g\n"},
        {"m=mat4(1,0,0,1)\n",
         "mat4 m = mat4( 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
         "0.0, 0.0 )\n"},
        {"oPos=iPos*4M\noTexture0.xy=iTexture0.xy\n",
         "gl_Position = M * VertexPosition\ngl_TexCoord[0].xy = MultiTexCoord0.xy\n"},
    };
    for (const Case& k : cases) {
        Translation t;
        EXPECT_EQ(joined(t.section(k.body)), k.lines) << k.body;
        EXPECT_FALSE(t.anyError()) << k.body << t.c->errorText;
        reportUnusedShaderNames(t.c);
        EXPECT_EQ(t.c->loopError, 0) << k.body;
    }
}

TEST(ShaderStatements, Errors)
{
    struct Case {
        const char* body;
        const char* errorText;
        int syntax, modifier, loop;
    } cases[] = {
        {"r0=r1\nnothing\n", "nothing", 1, 0, 0},  // no "=": not a statement
        {"#endif\n", "#endif", 1, 0, 0},           // no #if open
        {"r0.xx=r1\n", "r0.xx=r1", 0, 1, 0},       // a component twice
        {"r0.xr=r1\n", "r0.xr=r1", 0, 1, 0},       // x and r are one component
        {"r0.xq=r1\n", "r0.xq=r1", 0, 1, 0},
        {"r0=\n", "r0=", 1, 0, 0},
        {"rep(n)\nendrep\n", "rep(n)", 1, 0, 0},
        {"rep(1)\nrep(1)\nrep(1)\nrep(1)\nrep(1)\nr0=r1\nendrep\nendrep\nendrep\nendrep\nendrep\n", "endrep", 0, 0, 1},
    };
    for (const Case& k : cases) {
        Translation t;
        t.section(k.body);
        reportUnusedShaderNames(t.c);
        EXPECT_EQ(t.c->syntaxError, k.syntax) << k.body;
        EXPECT_EQ(t.c->modifierError, k.modifier) << k.body;
        EXPECT_EQ(t.c->loopError, k.loop) << k.body;
        EXPECT_STREQ(t.c->errorText, k.errorText) << k.body;
    }
    // The fifth nested loop names itself as the loop error.
    Translation t;
    t.section("rep(1)\nrep(1)\nrep(1)\nrep(1)\nrep(7)\nendrep\nendrep\nendrep\nendrep\nendrep\n");
    EXPECT_EQ(t.c->loopError, 1);
    EXPECT_STREQ(t.c->loopErrorText, "rep(7)");
    // A loop that never closes.
    Translation open;
    open.section("rep(2)\nr0=r1\n");
    reportUnusedShaderNames(open.c);
    EXPECT_EQ(open.c->loopError, 1);
    EXPECT_STREQ(open.c->loopErrorText, "rep(2)");
}

TEST(ShaderStatements, AssignmentSwitches)
{
    // The output switch for Out keeps the width check off; a wider operand
    // into a narrower destination is a modifier error elsewhere.
    Translation out;
    out.c->pixelStage = 1;
    out.section("Out=pc.x\n");
    EXPECT_FALSE(out.anyError());
    Translation narrow;
    narrow.section("r0.x=r1.xyz\n");
    EXPECT_EQ(narrow.c->modifierError, 1);
    // A destination named in its own expression accumulates apart.
    Translation self;
    EXPECT_EQ(joined(self.section("r0=r1+r0*2.0+r2\n")), "r4 = r1\nr3 = r0 * 2.0\nr4 = r4 + r3\nr0 = r4 + r2\n");
}

TEST(ShaderStatements, OperandTests)
{
    Translation t;
    shaderTableReserve(t.c->floatVariables, 1);
    strcpy(t.c->floatVariables[0].text, "f");
    t.c->floatVariableCount = 1;
    strcpy(t.c->inlineParameterNames[0], "k");
    t.c->inlineParameterTypes[0] = 1;
    strcpy(t.c->inlineParameterNames[1], "v");
    t.c->inlineParameterTypes[1] = 3;
    EXPECT_TRUE(isScalarOrPairOperand(t.c, "f"));
    EXPECT_TRUE(isScalarOrPairOperand(t.c, "a"));
    EXPECT_TRUE(isScalarOrPairOperand(t.c, "a.xy"));
    EXPECT_FALSE(isScalarOrPairOperand(t.c, "a.xyz"));
    EXPECT_TRUE(isScalarOperand(t.c, "2.5"));
    EXPECT_TRUE(isScalarOperand(t.c, "k"));
    EXPECT_FALSE(isScalarOperand(t.c, "v"));
    EXPECT_FALSE(isScalarOperand(t.c, "f"));
}

}  // namespace
