// [DEFINES], the built-in constants and the GLSL declaration lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/shaderscript/shader_compiler.h"

namespace {

// Compiles short effect texts and checks what [DEFINES] leaves in the compiler record: the vertex
// and fragment declaration lines, the constant registers with their kinds and values, and the
// error text of a declaration that fails. Each test builds a Compiled, whose constructor runs the
// whole compile, then reads the result from ok, from the record c, or from vertex() and
// fragment(), which copy the two line lists. The expected vectors are compared whole, so the order
// of the lines is checked as well as their wording.
struct Compiled {
    // Owned by this object: the destructor releases and deletes it, so pointers read through c,
    // such as errorText, must not be used after the Compiled is gone.
    ShaderCompiler* c = new ShaderCompiler;
    bool ok = false;
    // The two size requests are written after the reset and before the compile, which reads them
    // when it decides on the SIZEDEST0 and SIZEDEST1 uniforms.
    explicit Compiled(const std::string& text, uint32_t flags = kShaderFlagsGL, int sizeDest0 = 0, int sizeDest1 = 0)
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->sizeDest0Wanted = sizeDest0;
        c->sizeDest1Wanted = sizeDest1;
        ok = compileShaderScript(c, text.c_str(), flags);
    }
    ~Compiled()
    {
        releaseShaderCompiler(c);
        delete c;
    }
    std::vector<std::string> vertex() const { return lines(c->glDeclarations); }
    std::vector<std::string> fragment() const { return lines(c->fragmentDeclarations); }
    // Walks the linked list from its head and copies each text, so the result outlives the record
    // and compares by content, not by pointer. An empty list gives an empty vector.
    static std::vector<std::string> lines(const TextLineList& list)
    {
        std::vector<std::string> out;
        for (const TextLineNode* n = list.head; n; n = n->next) out.push_back(n->text);
        return out;
    }
};

// The smallest technique these tests append to a [DEFINES] block. It is a plain char pointer, so
// the text before it has to be a std::string for the + to work.
const char* const kTechnique = "[TECHNIQUE]\n[PASS0]\n[END]\n";

// The block expected after the script's own vertex declarations. The numbers are floats printed
// with eight decimals, which is why pi ends in 74.
const std::vector<std::string> kTrigoLines = {
    "const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );",
    "const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );",
    "const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );",
    "const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );",
    "const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );",
};

TEST(ShaderDefines, DeclarationBlockOfASmallText)
{
    Compiled r(std::string("[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\n"
                           "MATRIX WORLDVIEWPROJ;\nMATRIX BONES[3];\nVECTOR LIGHT;\nVECTOR LIGHTS[2];\n"
                           "CONST half = 0.5 , 1 ;\nDWORD count;\nTEXTURE Tex;\nTEXTUREVS Height;\n"
                           "PSVECTOR COLOR;\nPSVECTOR IGNORED[2];\nPSCONST pc=1,2,3,4;\n"
                           "PSMATRIX pm=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;\n") +
               "[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nAlphaRef Var\n[END]\n");
    ASSERT_TRUE(r.ok) << r.c->errorText;
    // The vertex sampler comes first although the script declares it after the matrices and
    // vectors; the others keep script order. The two values given for half are filled up to four
    // with zeros.
    std::vector<std::string> vertex = {
        "uniform sampler2D Height;",
        "uniform mat4 WORLDVIEWPROJ;",
        "uniform mat4 BONES[3];",
        "uniform vec4 LIGHT;",
        "uniform vec4 LIGHTS[2];",
        // "half" is a word GLSL reserves: the constant is spelled "half_".
        "const vec4 half_ = vec4( 0.50000000,1.00000000,0.00000000,0.00000000 );",
        "uniform int count;",
    };
    vertex.insert(vertex.end(), kTrigoLines.begin(), kTrigoLines.end());
    vertex.push_back("");
    EXPECT_EQ(r.vertex(), vertex);
    // Here too the lines are grouped, not in script order: COLOR is declared before pc but follows
    // pc and pm. The array IGNORED yields no line at all.
    EXPECT_EQ(r.fragment(), (std::vector<std::string>{
                                "uniform sampler2D Tex;",
                                "vec4 pc = vec4 ( 1.00000000,2.00000000,3.00000000,4.00000000 );",
                                "mat4 pm = mat4 ( 1.00000000,0.00000000,0.00000000,0.00000000,0.00000000,"
                                "1.00000000,0.00000000,0.00000000,0.00000000,0.00000000,1.00000000,"
                                "0.00000000,0.00000000,0.00000000,0.00000000,1.00000000 );",
                                "uniform vec4 COLOR;",
                                "uniform vec4 REFALPHA;",
                            }));
    // Registers: 4 + 12 + 1 + 2 + 1 + 1, then the five trigo constants.
    EXPECT_EQ(r.c->constantRegisterCount, 21 + 5);
    // The low half of a kind is the type, the high half the array length. WORLDVIEWPROJ takes
    // registers 0 to 3, so BONES[3] starts at 4; LIGHT is 16, LIGHTS 17 and 18, half 19 and count
    // 20.
    EXPECT_EQ(r.c->constantKinds[4], 1 | (3 << 16));
    EXPECT_EQ(r.c->constantNames[5], nullptr);  // the other registers of an array stay empty
    EXPECT_EQ(r.c->constantKinds[17], 2 | (2 << 16));
    EXPECT_EQ(r.c->constantKinds[20], 3);
    EXPECT_FLOAT_EQ(r.c->cpuConstantValues[19].v[1], 1.0f);
    // pm is the second pixel constant, after pc, and keeps all sixteen values in one entry; index
    // 15 is its last.
    EXPECT_FLOAT_EQ(r.c->psConstantValues[1].v[15], 1.0f);
    EXPECT_EQ(r.c->psConstantKinds[1], 4);
    EXPECT_EQ(r.c->textureCount, 1);
    EXPECT_EQ(r.c->vertexTextureCount, 1);
}

TEST(ShaderDefines, ValueTexts)
{
    Compiled one(std::string("[DEFINES]\nCONST a=1,2.5;\n") + kTechnique);
    ASSERT_TRUE(one.ok);
    EXPECT_STREQ(one.c->constantValueTexts[0], "1.00000000,2.50000000,0.00000000,0.00000000");
    EXPECT_EQ(one.vertex()[0], "const vec4 a = vec4( 1.00000000,2.50000000,0.00000000,0.00000000 );");
    // The D3D text writes an "f" after every number, and keeps no CPU values.
    Compiled d3d(std::string("[DEFINES]\nCONST a=1,2.5;\n") + kTechnique, 0x40002);
    EXPECT_STREQ(d3d.c->constantValueTexts[0], "1.00000000f,2.50000000f,0.00000000f,0.00000000f");
    EXPECT_FLOAT_EQ(d3d.c->cpuConstantValues[0].v[0], 0.0f);
    // Metal writes a pixel-stage matrix as four float4 rows.
    Compiled metal(std::string("[DEFINES]\nPSMATRIX m=1,2,3,4,5;\n") + kTechnique, 0x1040000);
    // Five values are given, so the other eleven are written as zeros.
    EXPECT_STREQ(metal.c->psConstantValueTexts[0],
                 "float4(1.00000000,2.00000000,3.00000000,4.00000000),float4(5.00000000,0.00000000,0.00000000,"
                 "0.00000000),float4(0.00000000,0.00000000,0.00000000,0.00000000),float4(0.00000000,0.00000000,"
                 "0.00000000,0.00000000)");
    // A CONST without "=" is accepted and reads as four zeros.
    Compiled noValue(std::string("[DEFINES]\nCONST z;\n") + kTechnique);
    EXPECT_STREQ(noValue.c->constantValueTexts[0], "0.00000000,0.00000000,0.00000000,0.00000000");
}

TEST(ShaderDefines, TrigoConstantsAlwaysFollowTheUniforms)
{
    Compiled r(std::string("[DEFINES]\nVECTOR v;\n") + kTechnique);
    std::vector<std::string> expected = {"uniform vec4 v;"};
    expected.insert(expected.end(), kTrigoLines.begin(), kTrigoLines.end());
    expected.push_back("");
    EXPECT_EQ(r.vertex(), expected);
    Compiled bare(kTechnique);
    // With no [DEFINES] section the built-ins are still added, starting at register 0.
    EXPECT_EQ(bare.c->constantRegisterCount, 5);
    EXPECT_STREQ(bare.c->constantNames[0], "trigo_mod");
    EXPECT_FLOAT_EQ(bare.c->cpuConstantValues[2].v[2], 1.0f / 5040.0f);
}

TEST(ShaderDefines, ArraysAndBlankLines)
{
    Compiled matrices(std::string("[DEFINES]\nMATRIX arr[200];\n") + kTechnique);
    ASSERT_TRUE(matrices.ok);
    // An array of more than 192 matrices is shortened without an error. At four registers each,
    // 192 matrices take 768.
    EXPECT_EQ(matrices.vertex()[0], "uniform mat4 arr[192];");
    EXPECT_EQ(matrices.c->constantRegisterCount, 768 + 5);
    Compiled vectors(std::string("[DEFINES]\nVECTOR v[300];\n") + kTechnique);
    // The 192 limit does not apply to vectors: all 300 get a register.
    EXPECT_EQ(vectors.c->constantRegisterCount, 300 + 5);
    // CRLF line ends, lines of only tabs or spaces, and a space before the ";" must not change the
    // declarations.
    Compiled blank(std::string("[DEFINES]\r\n\r\n\t\r\nMATRIX W;\r\n\r\n   \r\nVECTOR L ;\r\n") + kTechnique);
    ASSERT_TRUE(blank.ok) << blank.c->errorText;
    EXPECT_EQ(blank.vertex()[0], "uniform mat4 W;");
    EXPECT_EQ(blank.vertex()[1], "uniform vec4 L;");
}

TEST(ShaderDefines, ModelThreePixelConstants)
{
    Compiled gl(std::string("[DEFINES]\nPSCONST p=1;\n") + "[TECHNIQUE] MODEL3\n[PASS0]\n[END]\n");
    EXPECT_EQ(gl.c->psConstantCount, 1);  // no zerocinq on GL
    // The extra constant appears even though this text has no [DEFINES] section.
    Compiled d3d("[TECHNIQUE] MODEL3\n[PASS0]\n[END]\n", 0x40002);
    ASSERT_EQ(d3d.c->psConstantCount, 1);
    EXPECT_STREQ(d3d.c->psConstantNames[0], "zerocinq");
    EXPECT_STREQ(d3d.c->psConstantValueTexts[0], "0.5f,0.5f,0.5f,0.0f");
}

TEST(ShaderDefines, Failures)
{
    // The expected text is the rejected declaration without its type and spaces, except where the
    // type itself is unknown or no ";" follows: then it is the type word. For a[2043] and d, 2,044
    // registers are used, four built-ins fill the table to 2,048, and the fifth, trigo_cst4, is
    // the one named.
    struct Case {
        const char* defines;
        const char* errorText;
    } cases[] = {
        {"CONST a=1e-5;", "a=1e-5"},
        {"CONST a=1.0f;", "a=1.0f"},
        {"PSCONST a.b=1;", "a.b=1"},
        {"PSMATRIX m=1,x;", "m=1,x"},
        {"MATRIX arr[0];", "arr[0]"},
        {"MATRIX arr[-2];", "arr[-2]"},
        {"VECTOR v[3;", "v[3"},
        {"VECTOR v[x];", "v[x]"},
        {"VECTOR a[2000];\nVECTOR b[49];", "b[49]"},  // the 2,049th register
        {"VECTOR a[2043];\nDWORD d;", "trigo_cst4"},  // the built-ins no longer fit
        {"FOO bar;", "FOO"},
        {"MATRIX W", "MATRIX"},  // no ";" ends it
    };
    for (const auto& k : cases) {
        Compiled r(std::string("[DEFINES]\n") + k.defines + "\n" + kTechnique);
        EXPECT_FALSE(r.ok) << k.defines;
        EXPECT_EQ(r.c->syntaxError, 1) << k.defines;
        EXPECT_STREQ(r.c->errorText, k.errorText) << k.defines;
    }
    Compiled message(std::string("[TECHNIQUE]\n[DEFINES]\nCONST a = 1e-5 ;\n"));
    char out[128];
    // Lines are counted from 0, so the third line is reported as 2. The script is passed in again,
    // and the quoted text has lost its spaces.
    formatShaderErrorText(message.c, "[TECHNIQUE]\n[DEFINES]\nCONST a = 1e-5 ;\n", out, (int)sizeof out);
    EXPECT_STREQ(out, "Syntax error in line : 2 : \"a=1e-5\"");
}

TEST(ShaderDefines, TableLimits)
{
    std::string textures;
    // Names count from 0, so sixteen textures end at t15 and t16 is the first one refused.
    for (int i = 0; i < 16; i++) textures += "TEXTURE t" + std::to_string(i) + ";\n";
    Compiled sixteen("[DEFINES]\n" + textures + kTechnique);
    EXPECT_TRUE(sixteen.ok);
    EXPECT_EQ(sixteen.c->textureCount, 16);
    Compiled seventeen("[DEFINES]\n" + textures + "TEXTURE t16;\n" + kTechnique);
    EXPECT_FALSE(seventeen.ok);
    EXPECT_STREQ(seventeen.c->errorText, "t16");
    std::string vertexTextures;
    for (int i = 0; i < 17; i++) vertexTextures += "TEXTUREVS v" + std::to_string(i) + ";\n";
    Compiled vs("[DEFINES]\n" + vertexTextures + kTechnique);
    EXPECT_FALSE(vs.ok);
    EXPECT_STREQ(vs.c->errorText, "v16");

    std::string constants;
    for (int i = 0; i < 2049; i++) constants += "PSCONST p" + std::to_string(i) + "=1;\n";
    Compiled pixel("[DEFINES]\n" + constants + kTechnique);
    EXPECT_FALSE(pixel.ok);
    EXPECT_STREQ(pixel.c->errorText, "p2048=1");
    // The refused constant is not counted: the table stays at its 2,048 entries.
    EXPECT_EQ(pixel.c->psConstantCount, 2048);
    std::string uniforms;
    for (int i = 0; i < 2049; i++) uniforms += "PSVECTOR u" + std::to_string(i) + ";\n";
    Compiled pixelUniforms("[DEFINES]\n" + uniforms + kTechnique);
    EXPECT_FALSE(pixelUniforms.ok);
    EXPECT_STREQ(pixelUniforms.c->errorText, "u2048");
}

TEST(ShaderDefines, BuiltinUniformsWhateverPassEndsTheText)
{
    // ALPHAREF VAR in the second pass only, and a text that ends in pass 1.
    Compiled refAlpha(
        "[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nBlend True\n[PASS1]\n[RENDER_STATE]\nAlphaRef VAR\n[END]\n");
    EXPECT_EQ(refAlpha.fragment(), (std::vector<std::string>{"uniform vec4 REFALPHA;"}));
    // A numeric AlphaRef needs no uniform; only VAR asks for REFALPHA.
    Compiled none("[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nAlphaRef 128\n[END]\n");
    EXPECT_TRUE(none.fragment().empty());

    // The textures are bound in pass 0 while the text ends in pass 1, so the uniforms cannot
    // depend on the last pass alone.
    const char* fsr =
        "[DEFINES]\nTEXTURE Tex;\nTEXTURE Noise;\n[TECHNIQUE] TILED\n[PASS0]\n[RENDER_STATE]\nTexture[0] Tex\n"
        "Texture[1] Noise\n[PASS1]\n[END]\n";
    Compiled tiled(fsr);
    // SIZEDESTZ comes from the tiled technique with its bound textures, without a request;
    // SIZEDEST0 and SIZEDEST1 are added only when asked for.
    EXPECT_EQ(tiled.fragment(), (std::vector<std::string>{"uniform sampler2D Tex;", "uniform sampler2D Noise;",
                                                          "uniform vec4 SIZEDESTZ;"}));
    Compiled both(fsr, kShaderFlagsGL, 1, 1);
    EXPECT_EQ(both.fragment(),
              (std::vector<std::string>{"uniform sampler2D Tex;", "uniform sampler2D Noise;", "uniform vec4 SIZEDESTZ;",
                                        "uniform vec4 SIZEDEST0;", "uniform vec4 SIZEDEST1;"}));
    // Without a texture bound to the sampler, nothing is asked for.
    Compiled unbound("[TECHNIQUE] TILED\n[PASS0]\n[END]\n", kShaderFlagsGL, 1, 1);
    EXPECT_TRUE(unbound.fragment().empty());
}

}  // namespace
