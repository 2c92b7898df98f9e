// Operand resolution, the unused-name report and the condition rewriting.
#include "shader_test_util.h"

namespace {

using shadertest::Translation;

std::string resolve(Translation& t, const char* operand, int isDestination = 0)
{
    resetTempStrings();
    return resolveShaderOperand(t.c, operand, isDestination);
}

TEST(ShaderResolver, Operands)
{
    struct Case {
        const char* operand;
        const char* text;
    } cases[] = {
        {"-2", "-2.0"},
        {"2", "2.0"},
        {"0.5", "0.5"},
        {"1.5f", "1.5f"},
        {"-ZSCALE", "0.00002"},
        {"SPRITEZVALUE", "0.00002"},
        {"-SCALAR_PI", "-trigo_cst.w"},
        {"SCALAR_HALF", "trigo_cst2.w"},
        {"r12.xy", "r12.xy"},
        {"1-r3.w", "1 - r3.w"},
        {"-r31", "-r31"},
        {"r32.x", "r3.x"},  // the digits past a known register are ignored
        {"oPos", "gl_Position"},
        {"-oTexture0.xy", "-gl_TexCoord[0].xy"},
        {"iPos", "VertexPosition"},
        {"1-iNorm.xyz", "1-VertexNormal.xyz"},
        {"iWIndices.x", "float(WIndices.x)"},
        {"iWeights.y", "Weights.y"},
        {"M", "M"},
        {"-V.xyz", "-V.xyz"},
        {"PALETTE[2].x", "PALETTE[2].x"},
        {"PALETTE[iWIndices.x]", "PALETTE[int(WIndices.x)]"},  // an index inside brackets stays an int
        {"Diffuse", "gl_Color"},
    };
    for (const Case& k : cases) {
        Translation t;
        EXPECT_EQ(resolve(t, k.operand), k.text) << k.operand;
        EXPECT_FALSE(t.anyError()) << k.operand;
    }
    Translation t;
    resolve(t, "-SCALAR_PI");
    EXPECT_EQ(t.c->builtinConstantUsed[0][1], 1);  // trigo_cst
    resolve(t, "trigo_mod");
    EXPECT_EQ(t.c->builtinConstantUsed[0][0], 1);
    resolve(t, "r12.xy");
    EXPECT_EQ(t.c->tempEverUsed[12], 1);
    EXPECT_EQ(t.c->tempReserved[12], 1);  // never handed out as an expression temporary
}

TEST(ShaderResolver, VariablesAndNames)
{
    Translation t;
    // A first destination takes the next free register; later uses find it.
    EXPECT_EQ(resolve(t, "tmp.x", 1), "r0.x");
    EXPECT_EQ(resolve(t, "tmp.yz", 1), "r0.yz");
    EXPECT_EQ(resolve(t, "col", 1), "r1");
    EXPECT_EQ(t.c->tempFloorBase, 2);
    EXPECT_EQ(t.c->globalNames.count, 2);
    EXPECT_EQ(t.c->globalNames.head->record.kind, 2);
    resolve(t, "oPos", 1);
    EXPECT_EQ(t.c->globalNames.tail->record.kind, 4);
    EXPECT_STREQ(t.c->globalNames.tail->record.targetText, "gl_Position");
    EXPECT_FALSE(t.anyError());

    // A source that names nothing: a register still, and the general error.
    EXPECT_EQ(resolve(t, "ghost"), "r2");
    EXPECT_EQ(t.c->syntaxError, 1);

    // Declared floats, pixel uniforms and routine parameters keep their names.
    Translation f;
    shaderTableReserve(f.c->floatVariables, 1);
    strcpy(f.c->floatVariables[0].text, "k");
    f.c->floatVariableCount = 1;
    strcpy(f.c->inlineParameterNames[0], "n");
    EXPECT_EQ(resolve(f, "k"), "k");
    EXPECT_EQ(resolve(f, "-k"), "-k");
    EXPECT_EQ(resolve(f, "n.xyz"), "n.xyz");
    EXPECT_EQ(resolve(f, "PARAM.x"), "r0.x");  // outside the pixel stage a uniform of it is unknown
    Translation pixel;
    pixel.c->pixelStage = 1;
    EXPECT_EQ(resolve(pixel, "PARAM.x"), "PARAM.x");
    EXPECT_EQ(resolve(pixel, "pc.xy"), "pc.xy");
    EXPECT_FALSE(pixel.anyError());
}

TEST(ShaderResolver, NameCheck)
{
    // A name read before anything declared it is reported; a destination is not.
    Translation t;
    t.declare({"a"});
    t.c->nameCheck = 1;
    resolve(t, "a.x");
    resolve(t, "b", 1);
    EXPECT_EQ(t.c->undefinedNameError, 0);
    resolve(t, "later");
    EXPECT_EQ(t.c->undefinedNameError, 1);
    EXPECT_STREQ(t.c->undefinedNameText, "later");
    resolve(t, "other");
    EXPECT_STREQ(t.c->undefinedNameText, "later");  // the first one is kept
}

TEST(ShaderResolver, RegistersRunOut)
{
    Translation t;
    for (int i = 0; i < kShaderTempRegisters; i++) {
        std::string name = "v" + std::to_string(i);
        EXPECT_EQ(resolve(t, name.c_str(), 1), "r" + std::to_string(i));
    }
    EXPECT_FALSE(t.anyError());
    EXPECT_EQ(resolve(t, "oneTooMany", 1), "");  // never "r-1"
    EXPECT_EQ(t.c->syntaxError, 1);
}

TEST(ShaderResolver, UnusedNames)
{
    Translation t;
    strcpy(t.c->currentStatement, "w=r1");
    t.declare({"w"});
    strcpy(t.c->currentStatement, "u=r2");
    t.declare({"u"});
    t.c->nameCheck = 1;
    resolve(t, "u");  // read: used
    reportUnusedShaderNames(t.c);
    EXPECT_EQ(t.c->deprecatedVariable, 1);
    EXPECT_STREQ(t.c->deprecatedStatementText, "w=r1");
    EXPECT_STREQ(t.c->undefinedNameText, "w");
    EXPECT_EQ(t.c->loopError, 0);

    Translation loops;
    loops.c->loopBalance = 1;
    reportUnusedShaderNames(loops.c);
    EXPECT_EQ(loops.c->loopError, 1);
    EXPECT_EQ(loops.c->loopBalance, 0);
    EXPECT_EQ(loops.c->deprecatedVariable, 0);
}

TEST(ShaderResolver, Conditions)
{
    Translation t;
    t.declare({"a", "b"});
    resetTempStrings();
    EXPECT_STREQ(resolveConditionOperands(t.c, "a<b.x"), "r0<r1.x");
    resetTempStrings();
    EXPECT_STREQ(resolveConditionOperands(t.c, "(a.x>=0.5)&&(b.y<1)"), "(r0.x>=0.5)&&(r1.y<1.0)");
    resetTempStrings();
    EXPECT_STREQ(resolveConditionOperands(t.c, "iPos.x==-1"), "VertexPosition.x==-1.0");
    EXPECT_FALSE(t.anyError());
    resetTempStrings();
    std::string longOperand = "a<" + std::string(130, 'q');
    resolveConditionOperands(t.c, longOperand.c_str());
    EXPECT_EQ(t.c->syntaxError, 1);
}

}  // namespace
