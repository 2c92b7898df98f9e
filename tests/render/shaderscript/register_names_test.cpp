// Register names per target and the type words of declarations.
#include <gtest/gtest.h>

#include <cstring>

#include "render/shaderscript/shader_compiler.h"

namespace {

// Checks the word tables that selectRegisterNames fills in a compiler record, and the measuring of
// type words by typeKeywordLength. The Compiler helper constructs and resets a record and then
// sets the three fields that, together with the target argument, decide which tables are chosen.
// Each target gets its own record, and replacement looks up one word in a finished table.
struct Compiler {
    ShaderCompiler* c = new ShaderCompiler;
    Compiler(int highLevel, int model3, int depth)
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->highLevelShaders = (uint8_t)highLevel;
        c->shaderModel3 = (uint8_t)model3;
        c->depthTechnique = depth;
    }
    ~Compiler()
    {
        // Release comes first because it works on the record that delete then destroys.
        releaseShaderCompiler(c);
        delete c;
    }
};

// Scans the whole table without stopping, so the last row of a repeated name wins. Null means the
// word is not in the table.
const char* replacement(const RegisterAlias* table, int count, const char* name)
{
    const char* found = nullptr;
    for (int i = 0; i < count; i++)
        if (strcmp(table[i].name, name) == 0) found = table[i].replacement;
    return found;
}

TEST(RegisterNames, Glsl)
{
    Compiler k(1, 1, 0);
    selectRegisterNames(k.c, 1);
    EXPECT_EQ(k.c->registerAliasCount, 22);
    EXPECT_EQ(k.c->inputRegisterAliasCount, 13);
    EXPECT_EQ(k.c->pixelRegisterAliasCount, 0);
    struct Row {
        const char* name;
        const char* out;
    } outputs[] = {
        {"oPos", "gl_Position"},           {"oDiffuse", "gl_FrontColor"}, {"oSpecular", "gl_FrontSecondaryColor"},
        {"oTexture7", "gl_TexCoord[7]"},   {"Tex3", "gl_TexCoord[3]"},    {"Diffuse", "gl_Color"},
        {"Specular", "gl_SecondaryColor"}, {"Position", "gl_FragCoord"}};
    for (const auto& r : outputs)
        EXPECT_STREQ(replacement(k.c->registerAliases, k.c->registerAliasCount, r.name), r.out) << r.name;
    Row inputs[] = {{"iPos", "VertexPosition"},
                    {"iWIndices", "WIndices"},
                    {"iWeights", "Weights"},
                    {"iTexture3", "MultiTexCoord3"},
                    {"Address", "A0.x"}};
    for (const auto& r : inputs)
        EXPECT_STREQ(replacement(k.c->inputRegisterAliases, k.c->inputRegisterAliasCount, r.name), r.out) << r.name;
    // Depth is a known word only when depthTechnique is set; the record below gains exactly that
    // row, 22 to 23.
    EXPECT_EQ(replacement(k.c->registerAliases, k.c->registerAliasCount, "Depth"), nullptr);
    Compiler depth(1, 1, 1);
    selectRegisterNames(depth.c, 1);
    EXPECT_EQ(depth.c->registerAliasCount, 23);
    EXPECT_STREQ(replacement(depth.c->registerAliases, 23, "Depth"), "gl_FragDepth");
}

TEST(RegisterNames, OtherTargets)
{
    // The argument 1 is the same as in the Glsl test; the cleared highLevelShaders and
    // shaderModel3 lead to the shorter table.
    Compiler arb(0, 0, 0);
    selectRegisterNames(arb.c, 1);
    EXPECT_EQ(arb.c->registerAliasCount, 15);
    EXPECT_EQ(arb.c->inputRegisterAliasCount, 12);
    EXPECT_EQ(replacement(arb.c->registerAliases, 15, "oTexture5"), nullptr);  // stops at oTexture4
    EXPECT_STREQ(replacement(arb.c->registerAliases, 15, "Tex4"), "fragment.texcoord[4]");

    Compiler assembly(0, 0, 0);
    selectRegisterNames(assembly.c, 2);
    EXPECT_EQ(assembly.c->registerAliasCount, 21);
    EXPECT_STREQ(replacement(assembly.c->registerAliases, 21, "Diffuse"), "v0");
    EXPECT_EQ(replacement(assembly.c->registerAliases, 21, "Position"), nullptr);
    EXPECT_EQ(assembly.c->inputRegisterAliasCount, 12);  // eleven inputs and the address register

    // Again the argument matches the record above, 2, and the fields make the difference: a
    // separate pixel table appears and the inputs shrink to one alias.
    Compiler hlsl(1, 1, 0);
    selectRegisterNames(hlsl.c, 2);
    EXPECT_EQ(hlsl.c->registerAliasCount, 22);
    EXPECT_EQ(hlsl.c->pixelRegisterAliasCount, 11);
    EXPECT_EQ(hlsl.c->inputRegisterAliasCount, 1);
    EXPECT_STREQ(replacement(hlsl.c->pixelRegisterAliases, 11, "Tex2"), "it2");

    Compiler metal(1, 1, 0);
    selectRegisterNames(metal.c, 0x1000000);
    EXPECT_EQ(metal.c->registerAliasCount, 23);
    EXPECT_EQ(metal.c->pixelRegisterAliasCount, 11);
    EXPECT_EQ(metal.c->inputRegisterAliasCount, 12);
    EXPECT_STREQ(replacement(metal.c->registerAliases, 23, "oSize"), "o.PSize");
    // Two words with one replacement are both kept.
    EXPECT_STREQ(replacement(metal.c->inputRegisterAliases, 12, "iPos2"), "v1");
    EXPECT_STREQ(replacement(metal.c->inputRegisterAliases, 12, "iWeights"), "v1");
}

// The result counts the characters of a type word at the very start, including an io prefix and a
// size digit if present: iofloat4c gives 2 + 5 + 1 = 8, floatx gives 5. A type word further on
// does not count, so myfloat4 gives 0.
TEST(RegisterNames, TypeKeywordLength)
{
    struct Case {
        const char* text;
        int length;
    } cases[] = {
        {"float4color", 6}, {"iofloat4c", 8}, {"vec3n", 4},    {"color", 0},        {"iovector3n", 9}, {"floatx", 5},
        {"iofloatx", 7},    {"iovec2uv", 6},  {"vector4v", 7}, {"float4myvec2", 6}, {"myfloat4", 0},   {"", 0},
    };
    for (const auto& k : cases) EXPECT_EQ(typeKeywordLength(k.text), k.length) << k.text;
}

}  // namespace
