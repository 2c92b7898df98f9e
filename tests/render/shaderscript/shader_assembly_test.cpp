// The two assembly targets (the D3D effect's shader assembly and ARB
// programs): operands as registers, conditions lowered to the flag form, the
// control statements and the built-ins of the engine's library. Neither has
// an assembler packaged here (Mesa's ARB parser checks the ARB programs in
// shader_arb_program_test); the expected texts are derived by hand from the
// rules of each form, and the structural checks look for undeclared
// registers and high-level tokens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shader_test_util.h"

using shadertest::lines;
using Lines = std::vector<std::string>;

namespace {

enum class Asm { D3D2x, D3D11, Arb };

// A record set up as the pass writers leave it for one of the assembly
// forms, with a few constants: M (a matrix, c0 to c3), B[2] (two matrices,
// c4 to c11), V (c12), L[3] (c13 to c15), and a pixel constant k.
struct AsmRecord {
    ShaderCompiler* c = new ShaderCompiler;
    TextLineList list;
    explicit AsmRecord(Asm form) {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = form == Asm::Arb ? 1 : 0;
        c->shaderModel3 = 0;
        c->highLevelShaders = form == Asm::D3D2x ? 1 : 0;
        addShaderConstant(c, "M", 1, 4, "M");
        addShaderConstant(c, "B", 1 | (2 << 16), 8, "B");
        addShaderConstant(c, "V", 2, 1, "V");
        addShaderConstant(c, "L", 2 | (3 << 16), 3, "L");
        addPixelConstant(c, "k", 1, "k");
        selectRegisterNames(c, form == Asm::Arb ? 1 : 2);
        if (form == Asm::D3D2x) {
            // vs.2.x numbers the inputs compactly: iPos v0, iDiffuse v1, iTexture0 v2.
            writeVertexProlog(c, 0, 0x10000 | 0x2 | kVertexFormatXYZ | kVertexFormatDiffuse | kVertexFormatTex0, 0x4);
            clearLineList(&c->programText);
        }
        c->currentList = &list;
    }
    ~AsmRecord() {
        clearLineList(&list);
        releaseShaderCompiler(c);
        delete c;
    }
    AsmRecord(const AsmRecord&) = delete;
    AsmRecord& operator=(const AsmRecord&) = delete;
    // Lowers and translates a section body; the lines written.
    Lines translate(const char* body) {
        clearLineList(&list);
        char* lowered = lowerShaderControlFlow(c, body);
        if (lowered) translateSectionBody(c, lowered, &list);
        free(lowered);
        return lines(list);
    }
    bool failed() const { return c->syntaxError || c->conditionError || c->loopError || c->parametersError; }
};

}  // namespace

TEST(AssemblyOperands, ConstantsAreRegistersOnD3DAndNamesOnArb) {
    struct Case {
        const char* body;
        Lines d3d;
        Lines arb;
    };
    const Case cases[] = {
        {"r1=V;", {"mov r1,c12"}, {"MOV r1,V"}},
        {"r1=L[2];", {"mov r1,c15"}, {"MOV r1,L[2]"}},
        {"r1=L[0].xy;", {"mov r1,c13.xy"}, {"MOV r1,L[0].xy"}},
        // An element of a matrix array is four registers on: B[1] is c8.
        {"oPos=iPos*4B[1];", {"m4x4 oPos,v0,c8"},
         {"DP4 oPos.x,iPos,B[4]", "DP4 oPos.y,iPos,B[5]", "DP4 oPos.z,iPos,B[6]", "DP4 oPos.w,iPos,B[7]"}},
        {"oPos=iPos*4M;", {"m4x4 oPos,v0,c0"},
         {"DP4 oPos.x,iPos,M[0]", "DP4 oPos.y,iPos,M[1]", "DP4 oPos.z,iPos,M[2]", "DP4 oPos.w,iPos,M[3]"}},
        // The address register picks an element the script indexes by a value.
        {"r1=L[iPos.x];", {"mova a0.x,v0.x", "mov r1,c[13+a0.x]"}, {"ARL A0.x,iPos.x", "MOV r1,L[A0.x]"}},
        {"r1=-V.x;", {"mov r1,-c12.x"}, {"MOV r1,-V.x"}},
        // The outputs and the inputs in each target's spelling.
        {"oDiffuse=iDiffuse;", {"mov oD0,v1"}, {"MOV oDiffuse,iDiffuse"}},
        {"oTexture1=iTexture0;", {"mov oT1,v2"}, {"MOV oTexture1,iTexture0"}},
    };
    for (const Case& k : cases) {
        AsmRecord d3d(Asm::D3D2x);
        EXPECT_EQ(d3d.translate(k.body), k.d3d) << k.body;
        EXPECT_FALSE(d3d.failed()) << k.body;
        AsmRecord arb(Asm::Arb);
        EXPECT_EQ(arb.translate(k.body), k.arb) << k.body;
        EXPECT_FALSE(arb.failed()) << k.body;
    }
}

TEST(AssemblyOperands, NumbersAreDefinedRegistersOnD3DAndInlineOnArb) {
    AsmRecord d3d(Asm::D3D2x);
    // One register per value after the named constants (c16 on), shared by
    // every use of the value; a negated number reads it negated.
    EXPECT_EQ(d3d.translate("r1=V*2.0;r2=V+2;r3.x=-2;r4=V*0.5f;"),
              (Lines{"mul r1,c12,c16", "add r2,c12,c16", "mov r3.x,-c16", "mul r4,c12,c17"}));
    EXPECT_EQ(d3d.c->assemblyLiteralCount, 2);
    TextLineList block;
    appendLineNode(&block, "vs.2.x");
    appendLineNode(&block, "dcl_position v0");
    appendLineNode(&block, "mul r1,c12,c16");
    defineAssemblyLiterals(d3d.c, &block, block.head->next);
    EXPECT_EQ(lines(block), (Lines{"vs.2.x", "dcl_position v0", "def  c16, 2.0,2.0,2.0,2.0",
                                   "def  c17, 0.5,0.5,0.5,0.5", "mul r1,c12,c16"}));
    EXPECT_EQ(d3d.c->assemblyLiteralCount, 0);
    clearLineList(&block);

    AsmRecord arb(Asm::Arb);
    EXPECT_EQ(arb.translate("r1=V*2.0;r3.x=-2;"), (Lines{"MUL r1,V,2.0", "MOV r3.x,-2.0"}));
}

TEST(AssemblyOperands, RegisterLimitsOfTheStages) {
    // vs.1.1 binds c0 to c95: a constant or a number past them has no register.
    AsmRecord d3d(Asm::D3D11);
    addShaderConstant(d3d.c, "Far", 2 | (100 << 16), 100, "Far");   // c16 to c115
    d3d.translate("r1=Far[90];");
    EXPECT_TRUE(d3d.c->syntaxError);

    // ps.1.4 reads c0 to c7: the pixel constant k is c0, numbers take c1 on.
    AsmRecord pixel(Asm::D3D11);
    pixel.c->pixelStage = 1;
    EXPECT_EQ(pixel.translate("r0=k*0.25;"), (Lines{"mul r0,c0,c1"}));
    pixel.translate("r0=k*1.0;r0=k*2.0;r0=k*3.0;r0=k*4.0;r0=k*5.0;r0=k*6.0;");
    EXPECT_FALSE(pixel.c->syntaxError);
    pixel.translate("r0=k*7.0;");   // the eighth number
    EXPECT_TRUE(pixel.c->syntaxError);
}
