// The D3D family's high-level pass writers: the HLSL and Metal vertex
// programs with their prolog and epilogue, the routines, the Metal wrappers,
// the pixel programs of [SHADER] passes and of the emulated texture stages,
// the output structure of a pass without pixel program and the effect file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "render/shaderscript/cpu_pass_program.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using shadertest::lines;
using Lines = std::vector<std::string>;

// The flag words pick the target for the compiles below. The two HLSL words differ in the bit
// 0x80000 alone, so a difference between their outputs comes from the D3D9 or D3D10 style and from
// nothing else.
constexpr uint32_t kD3D9 = 0x43802;   // HLSL, D3D9 style
constexpr uint32_t kD3D10 = 0xC3802;  // HLSL, D3D10 style
constexpr uint32_t kMetal = 0x1043800;

// The lines of list from..from+count.
Lines slice(const TextLineList& list, int from, int count)
{
    // A list that ends early gives a shorter result instead of a read past its end, so a missing
    // line shows up as a failed comparison with both texts printed. from must not be negative,
    // since only the upper end is checked.
    Lines all = lines(list);
    Lines out;
    for (int i = from; i < from + count && i < (int)all.size(); i++) out.push_back(all[i]);
    return out;
}

// Used for the continuation lines of the Metal parameter lists, which are indented by 29 or 32
// blanks depending on the form. The count must not be negative, because the cast would turn it
// into a huge length.
std::string pad(int blanks, const std::string& text) { return std::string((size_t)blanks, ' ') + text; }

TEST(HighLevelVertexProgram, PassWithoutSectionsIsNineLines)
{
    // A pass without sections still gets its vertex function. Three empty lines come from the
    // prolog and one from the epilogue, and they stay when there is nothing to declare or clamp.
    // Other tests in this group read lines by index and rely on this fixed frame.
    Compiled k("[TECHNIQUE]\n[PASS0]\n[END]\n", -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    EXPECT_EQ(lines(k.c->passVertexText[0]),
              (Lines{"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "", "", "", "", "return o;", "}"}));
}

TEST(HighLevelVertexProgram, PrologDeclaresAssignedTemporariesAndInitialisesOutputs)
{
    // Pass 1 with DIFFUSE and MAPPING5: r3 assigned through a swizzle is
    // declared, r5 only read by nothing is not taken at all; the outputs
    // start at zero in member order and DIFFUSE is clamped at the end.
    Compiled k(
        "[DEFINES]\nVECTOR V;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=iPos;\n[PASS1]\n[MAPPING5]\n"
        "r3.xy=V.xy;\noTexture5=r3;\n[DIFFUSE]\noDiffuse=V;\n[END]\n",
        -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    // The order of the sections in the text does not matter: [DIFFUSE] stands after [MAPPING5],
    // yet its statement o.v0 = V is written first. o.p0 gets no initial value here, because the
    // pass has no position section that assigns it.
    EXPECT_EQ(lines(k.c->passVertexText[1]),
              (Lines{"VS_OUTPUT1 RenderPassVS1(VS_INPUT i)", "{", "VS_OUTPUT1 o;", "", "float4 r3;",
                     "o.v0 = float4(0.0f,0.0f,0.0f,0.0f);", "o.t5 = float4(0.0f,0.0f,0.0f,0.0f);", "", "", "o.v0 = V;",
                     "r3.xy = V.xy;", "o.t5 = r3;", "", "o.v0 = clamp( o.v0, 0.0f, 1.0f);", "return o;", "}"}));
    // Pass 0 has neither: no initialisation and no clamp.
    EXPECT_EQ(lines(k.c->passVertexText[0]), (Lines{"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "",
                                                    "", "", "o.p0 = i.v0;", "", "return o;", "}"}));
}

TEST(HighLevelVertexProgram, SpecularAloneIsNotClamped)
{
    // The pass assigns no temporary, so the initialisation of the output follows the first empty
    // line directly and stands at index 4. With a declared temporary it would move down by one.
    Compiled k("[TECHNIQUE]\n[PASS0]\n[SPECULAR]\noSpecular=iPos;\n[END]\n", -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    Lines text = lines(k.c->passVertexText[0]);
    EXPECT_EQ(text[4], "o.v1 = float4(0.0f,0.0f,0.0f,0.0f);");
    for (const std::string& line : text) EXPECT_EQ(line.find("clamp"), std::string::npos) << line;
}

TEST(HighLevelVertexProgram, BlendPassesCarryTheBoneBlockBetweenTheEmptyLines)
{
    Compiled k(
        "[VERTEXFORMAT]\nXYZ BLEND\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=iPos;\n[PASS1]\n[POSITION]\n"
        "oPos=iPos;\n[END]\n",
        -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    // twi packs four indices into one 32-bit value, and the multiplications rely on unsigned
    // overflow to drop the higher bytes. For 0x04030201, x is 0x01000000 / 16777216 = 1, y is
    // 0x02010000 / 16777216 = 2, z is 0x03020100 / 16777216 = 3, and w is the plain division, 4.
    EXPECT_EQ(lines(k.c->passVertexText[0]),
              (Lines{"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "", "", "", "uint twi = i.v2;",
                     "WInd.x  = ((twi*16777216)/16777216);", "WInd.y  = ((twi*65536)/16777216);",
                     "WInd.z  = ((twi*256)/16777216);", "WInd.w  = ((twi/16777216));", "", "o.p0 = i.v0;", "",
                     "return o;", "}"}));
    // The static once (pass 0); pass 1 leaves an empty line.
    Lines header = lines(k.c->effectHeader);
    // Both passes end up in one effect file, where a second declaration of the static would be a
    // redefinition. The comparison yields 0 or 1, so the sum is the number of matching lines.
    int statics = 0;
    for (const std::string& line : header) statics += line == "static int4 WInd;";
    EXPECT_EQ(statics, 1);
}

TEST(HighLevelVertexProgram, RoutinesAreWrittenAsFunctionsWithTheirStartLines)
{
    Compiled k(
        "[DEFINES]\nVECTOR V;\n[FUNCTIONS]\nvec4 twice(vec4 p)\n{\nq = p * 2.0;\nq;\n};\n"
        "vec4 same(vec4 p)\n{\np;\n};\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=twice(V);\n"
        "oDiffuse=same(V);\n[END]\n",
        -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    // Each routine numbers its temporaries from r0, so q becomes r0 whatever the passes use. The
    // last statement, a bare expression, becomes the return line. A routine without temporaries
    // has no declaration line, and an empty line closes each routine.
    EXPECT_EQ(lines(k.c->passVertexFunctions[0]),
              (Lines{"float4 twice(float4 p)", "{", "float4 r0;", "r0 = p * 2.0f;", "return r0;", "}", "",
                     "float4 same(float4 p)", "{", "return p;", "}", ""}));
    EXPECT_EQ(k.c->functionStartLines[0][0], 0);
    EXPECT_EQ(k.c->functionStartLines[1][0], 7);
    EXPECT_EQ(k.c->functionStartLines[2][0], 12);
    // The fetch moves them to the lines of the effect file, once.
    std::string file = k.vertex(0);
    // Read after the first fetch, since only then do the numbers count from the top of the effect
    // file. The checks below fetch again and expect the same text and the same number: a second
    // shift would make the entry point past its routine.
    int first = k.c->functionStartLines[0][0];
    EXPECT_EQ(lines(k.c->programText)[first], "float4 twice(float4 p)");
    EXPECT_EQ(lines(k.c->programText)[k.c->functionStartLines[1][0]], "float4 same(float4 p)");
    EXPECT_EQ(k.vertex(0), file);
    EXPECT_EQ(k.c->functionStartLines[0][0], first);
}

TEST(HighLevelVertexProgram, PassWithoutFunctionsWritesNoneAndLaterPassesDoNotRedefine)
{
    const char* text =
        "[TECHNIQUE]\n[PASS0]\n[FUNCTIONS]\nvec4 f(vec4 p)\n{\np;\n};\n[POSITION]\noPos=f(iPos);\n"
        "[PASS1]\n[POSITION]\noPos=f(iPos);\n[PASS2]\n[FUNCTIONS]\nvec4 g(vec4 p)\n{\np;\n};\n"
        "[POSITION]\noPos=g(iPos);\n[END]\n";
    Compiled hlsl(text, -1, kD3D9);
    ASSERT_TRUE(hlsl.ok) << hlsl.message();
    EXPECT_EQ(lines(hlsl.c->passVertexFunctions[0]), (Lines{"float4 f(float4 p)", "{", "return p;", "}", ""}));
    // Pass 1 calls f but has no [FUNCTIONS] section, so it contributes no function lines and uses
    // the definition that pass 0 has already put into the common file.
    EXPECT_EQ(hlsl.c->passVertexFunctions[1].count, 0);
    // One file holds every pass: f is not defined a second time.
    EXPECT_EQ(lines(hlsl.c->passVertexFunctions[2]), (Lines{"float4 g(float4 p)", "{", "return p;", "}", ""}));
    // Metal structs hold every routine of the table.
    Compiled metal(text, -1, kMetal);
    // On Metal the routines are members of a struct made for each pass, so a definition in one
    // pass's struct cannot be seen from another. That is why the lines of pass 2 hold f again in
    // front of its own g, although it calls only g.
    ASSERT_TRUE(metal.ok) << metal.message();
    EXPECT_EQ(lines(metal.c->passVertexFunctions[2]), (Lines{"float4 f(float4 p)", "{", "return p;", "}", "",
                                                             "float4 g(float4 p)", "{", "return p;", "}", ""}));
}

// ---------------------------------------------------------------------------
// The Metal vertex wrapper.

TEST(MetalVertexWrapper, PlainFormIsTheEntryFunction)
{
    Compiled k(
        "[DEFINES]\nMATRIX M;\nVECTOR V;\nCONST one=1,1,1,1;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "oPos=iPos *4 M;\n[DIFFUSE]\noDiffuse=V;\n[END]\n",
        -1, kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    // Without routines the body can stand in the entry function itself. The defines let it use the
    // script's names M and V although the values live in the constant buffer, and the CONST named
    // one gets no define, because it is not a member of that buffer. The input position is filled
    // up to four components with w = 1.0 before the matrix product.
    EXPECT_EQ(lines(k.c->passVertexText[0]),
              (Lines{"vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT *vertex_array[[buffer(0)]],",
                     pad(32, "constant constants_t& constants[[ buffer(1) ]],"), pad(32, "sampler s0[[sampler(0)]],"),
                     pad(32, "unsigned int vid[[ vertex_id ]])"), "{", "#define indexed vertex_array[vid]",
                     "#define M constants.M", "#define V constants.V", "", "VS_OUTPUT0 o;", "", "", "",
                     "o.p0 = M * float4(float3(indexed.v0),1.0);", "o.v0 = V;", "", "o.v0 = clamp( o.v0, 0.0f, 1.0f);",
                     "return o;", "}"}));
}

TEST(MetalVertexWrapper, MorphMovesTheConstantBufferToBufferTwo)
{
    Compiled k("[VERTEXFORMAT]\nMORPH\n[DEFINES]\nVECTOR V;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=V;\n[END]\n", -1,
               kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    // A morph pass reads two vertex streams, so the second stream takes buffer 1 and pushes the
    // constants to buffer 2. Code that binds the buffers has to follow this shift. The body
    // reaches the second stream through indexed2, with the same vertex number as the first.
    EXPECT_EQ(slice(k.c->passVertexText[0], 0, 9),
              (Lines{"vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT1 *vertex_array[[buffer(0)]],",
                     pad(32, "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],"),
                     pad(32, "constant constants_t& constants[[ buffer(2) ]],"), pad(32, "sampler s0[[sampler(0)]],"),
                     pad(32, "unsigned int vid[[ vertex_id ]])"), "{", "#define indexed vertex_array[vid]",
                     "#define indexed2 vertex_array2[vid]", "#define V constants.V"}));
}

TEST(MetalVertexWrapper, StructFormHoldsTheRoutinesAndBuildsTheStruct)
{
    const char* text =
        "[VERTEXFORMAT]\nMORPH\n[DEFINES]\nVECTOR V;\n[FUNCTIONS]\nvec4 f(vec4 p)\n{\np;\n};\n[TECHNIQUE]\n"
        "[PASS0]\n[POSITION]\noPos=f(V);\n[PASS1]\n[POSITION]\noPos=V;\n[END]\n";
    Compiled k(text, -1, kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    // The routines need the constants and the vertex, which a free function could not see, so
    // everything is moved into a struct whose members refer to them. The entry function at the end
    // copies the vertex from device memory into locals, because the members are thread references,
    // builds the struct and returns the result of its main.
    EXPECT_EQ(lines(k.c->passVertexText[0]),
              (Lines{"struct VertexShader0",
                     "{",
                     "constant constants_t &cb;",
                     "",
                     "sampler s0;",
                     "#define V cb.V",
                     "",
                     "thread VS_INPUT1 &indexed;",
                     "thread VS_INPUT2 &indexed2;",
                     "",
                     "VertexShader0(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c) :",
                     "indexed(v),",
                     "indexed2(v2),",
                     "cb(c)",
                     "{",
                     "};",
                     "",
                     "float4 f(float4 p)",
                     "{",
                     "return p;",
                     "}",
                     "",
                     "",
                     "VS_OUTPUT0 main()",
                     "{",
                     "VS_OUTPUT0 o;",
                     "",
                     "",
                     "",
                     "o.p0 = f(V);",
                     "",
                     "return o;",
                     "}",
                     "};",
                     "",
                     "vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT1 *vertex_array[[buffer(0)]],",
                     pad(32, "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],"),
                     pad(32, "constant constants_t& constants[[ buffer(2) ]],"),
                     pad(32, "unsigned int vid[[ vertex_id ]])"),
                     "{",
                     "VS_INPUT1 vert(vertex_array[vid]);",
                     "VS_INPUT2 vert2(vertex_array2[vid]);",
                     "VertexShader0 vs(vert,vert2,constants);",
                     "return vs.main();",
                     "}"}));
    // Pass 1 has no [FUNCTIONS] of its own but the table has a record: the
    // struct form, numbered 1, with no routine lines.
    Lines pass1 = lines(k.c->passVertexText[1]);
    EXPECT_EQ(pass1[0], "struct VertexShader1");
    EXPECT_EQ(pass1[16], "");
    EXPECT_EQ(pass1[17], "");
    // In pass 0 main stands at index 23: five lines of f, its closing empty line included, follow
    // the empty line at index 16. Without them it moves up to 18, and the two empty lines that
    // frame the routines remain.
    EXPECT_EQ(pass1[18], "VS_OUTPUT1 main()");
    EXPECT_EQ(pass1.back(), "}");
    // The struct is named after its pass in the declaration, the constructor and the entry
    // function alike. The last three lines build it, return its main and close the function, so
    // the construction is third from the end.
    EXPECT_EQ(pass1[pass1.size() - 3], "VertexShader1 vs(vert,vert2,constants);");
}

TEST(MetalVertexWrapper, VertexTexturesBecomeMembersAndParameters)
{
    // TEXTUREVS declares a texture that the vertex program reads. Together with a routine it
    // forces the struct form, where the texture has to travel from the entry function's parameters
    // through the constructor into a member.
    Compiled k(
        "[DEFINES]\nTEXTUREVS Height;\n[FUNCTIONS]\nvec4 f(vec4 p)\n{\np;\n};\n[TECHNIQUE]\n[PASS0]\n"
        "[POSITION]\noPos=f(iPos);\n[END]\n",
        -1, kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    Lines text = lines(k.c->passVertexText[0]);
    EXPECT_EQ(slice(k.c->passVertexText[0], 4, 2), (Lines{"texture2d<float> Height;", "sampler s0;"}));
    // The constructor takes the texture and its sampler under running names, tex0 and smp0, and
    // ties them to the names the body uses, Height and s0. The closing bracket and the colon move
    // to the last parameter, which is why the constants line ends with a comma here.
    EXPECT_EQ(slice(k.c->passVertexText[0], 9, 8),
              (Lines{"VertexShader0(thread VS_INPUT &v,constant constants_t& c,", "thread texture2d<float>& tex0,",
                     "thread sampler& smp0) :", "indexed(v),", "cb(c),", "Height(tex0),", "s0(smp0)", "{"}));
    // The entry function is the last 12 lines. Its texture is at index 0, but the sampler that
    // goes with it is at sampler index 1. The script's name Height is used for the parameter,
    // while the sampler is called texsampler0 here and s0 inside the struct.
    Lines tail(text.end() - 12, text.end());
    EXPECT_EQ(tail,
              (Lines{"vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT *vertex_array[[buffer(0)]],",
                     pad(32, "constant constants_t& constants[[ buffer(1) ]],"),
                     pad(32, "texture2d<float> Height[[texture(0)]],"), pad(32, "sampler texsampler0[[sampler(1)]],"),
                     pad(32, "unsigned int vid[[ vertex_id ]])"), "{", "VS_INPUT vert(vertex_array[vid]);",
                     "VertexShader0 vs(vert,constants,", "Height,", "texsampler0);", "return vs.main();", "}"}));
}

TEST(MetalVertexWrapper, ConstantNameTooLongForItsDefineFailsTheCompile)
{
    // The name itself is accepted by the declaration, and the trouble comes only when the wrapper
    // writes it twice into one line. A check of the length of the name alone would therefore not
    // be enough.
    std::string name(120, 'N');  // "#define %s constants.%s" holds it twice: 258 characters
    std::string text = "[DEFINES]\nVECTOR " + name + ";\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=iPos;\n[END]\n";
    Compiled k(text, -1, kMetal);
    EXPECT_FALSE(k.ok);
    EXPECT_TRUE(k.c->syntaxError);
    // The failed compile may leave lines behind, and these too have to stay below 256 characters,
    // because the limit holds for the text that was written and not only for a successful result.
    for (const std::string& line : lines(k.c->passVertexText[0])) EXPECT_LT(line.size(), 256u);
}

// ---------------------------------------------------------------------------
// The pixel programs.

TEST(HighLevelPixelProgram, HlslPassDeclaresTheTemporariesItAssigns)
{
    Compiled k("[TECHNIQUE]\n[PASS0]\n[DIFFUSE]\noDiffuse=iDiffuse;\n[SHADER]\nr2=Diffuse;\nOut=r2;\n[END]\n", -1,
               kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    // r2 keeps the number the script gives it, and nothing declares the unused r1. The HLSL form
    // collects the colour in r0 and moves it to o.Out at the end, so r0 is declared although the
    // script never names it.
    EXPECT_EQ(lines(k.c->passPixelText[0]),
              (Lines{"PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)", "{", "PS_OUTPUT o;", "", "float4 r0;", "float4 r2;", "",
                     "r2 = i.v0;", "r0 = r2;", "o.Out = r0;", "return o;", "}"}));
}

// One pass with its alpha states on one target. test is the complete condition line and discard
// the complete statement in its block, so the spelling of both is pinned for each target.
struct AlphaCase {
    uint32_t flags;
    const char* states;
    const char* test;  // null: no test lines
    const char* discard;
};

TEST(HighLevelPixelProgram, AlphaTestLines)
{
    // The written condition is the one under which the pixel is dropped, so Greater becomes <=,
    // Less becomes >= and LEqual becomes >. A numbered reference is divided by 255, so 128 gives
    // 0.502, and without an AlphaRef line the limit is 0.063. Direct3D 9 has the alpha test as a
    // render state, while Direct3D 10 and Metal leave it to the pixel program.
    const AlphaCase cases[] = {
        {kD3D10, "AlphaTest True\nAlphaFunc Greater\n", "if (r0.a<=0.063f)", "discard;"},
        {kD3D9, "AlphaTest True\nAlphaFunc Greater\n", nullptr, nullptr},  // D3D9 style: no test
        {kMetal, "AlphaTest True\nAlphaRef VAR\nAlphaFunc Less\n", "if (o.Out.a>=REFALPHA.x)", "discard_fragment();"},
        {kD3D10, "AlphaTest True\nAlphaRef 128\nAlphaFunc Equal\n", "if (r0.a<0.502f)", "discard;"},
        {kD3D10, "AlphaTest True\nAlphaRef VAR\nAlphaFunc LEqual\n", "if (r0.a>REFALPHA.x)", "discard;"},
        {kD3D10, "AlphaTest False\nAlphaRef 128\nAlphaFunc Less\n", nullptr, nullptr},
    };
    for (const AlphaCase& k : cases) {
        std::string text =
            std::string("[TECHNIQUE]\n[PASS0]\n[SHADER]\nOut=Diffuse;\n[RENDER_STATE]\n") + k.states + "[END]\n";
        Compiled compiled(text, -1, k.flags);
        ASSERT_TRUE(compiled.ok) << compiled.message();
        Lines body = lines(compiled.c->passPixelText[0]);
        // Finds the first line that starts with an if. These passes have no condition in their
        // [SHADER] text, so such a line can come only from the alpha test, and reaching the end
        // means that no test was written.
        size_t at = 0;
        while (at < body.size() && body[at].rfind("if (", 0) != 0) at++;
        if (!k.test) {
            EXPECT_EQ(at, body.size()) << k.states;
            continue;
        }
        // The test takes four lines, from the condition to the closing brace. This has to stop the
        // test case, since the checks below index up to at + 3.
        ASSERT_LT(at + 3, body.size()) << k.states;
        EXPECT_EQ(body[at], k.test) << k.states;
        EXPECT_EQ(body[at + 1], "{");
        EXPECT_EQ(body[at + 2], k.discard);
        EXPECT_EQ(body[at + 3], "}");
        // HLSL tests r0 and moves it to the output afterwards, so the move has to follow the
        // block. Metal has already written o.Out and tests that, which leaves no move to check.
        if (k.flags != kMetal) {
            EXPECT_EQ(body[at + 4], "o.Out = r0;");
        }
    }
}

TEST(HighLevelPixelProgram, PixelRoutinesAndInputCopies)
{
    // A pixel routine reading a pass input through its static copy makes
    // pass 0 declare the copies and both passes copy them; DEPTH adds ip0.
    const char* text =
        "[TECHNIQUE] DEPTH\n[PASS0]\n[PSFUNCTIONS]\nvec4 tint(vec4 c)\n{\nd = c * Diffuse;\nd;\n};\n"
        "[DIFFUSE]\noDiffuse=iDiffuse;\n[MAPPING0]\noTexture0=iPos;\n[SHADER]\nOut=tint(Tex0);\n"
        "[PASS1]\n[DIFFUSE]\noDiffuse=iDiffuse;\n[SHADER]\nOut=Diffuse;\n[END]\n";
    Compiled k(text, -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    ASSERT_TRUE(k.c->depthTechnique);
    // In the routine Diffuse is written as iv0 and not as i.v0: the input structure i is a
    // parameter of the entry function and cannot be seen here. The static copy carries the value
    // across, provided that the entry function fills it before the routine is called.
    EXPECT_EQ(lines(k.c->passPixelFunctions[0]),
              (Lines{"float4 tint(float4 c)", "{", "float4 r0;", "r0 = c * iv0;", "return r0;", "}", ""}));
    EXPECT_EQ(k.c->pixelFunctionStartLines[1][0], 7);
    Lines header = lines(k.c->effectHeader);
    // Keeps only the declarations of the input copies, in the order of the header. There is one
    // for each input of the pass, Tex0, Diffuse and the position of the depth technique, although
    // the routine itself reads only the diffuse colour.
    Lines statics;
    for (const std::string& line : header)
        if (line.rfind("static float4 i", 0) == 0) statics.push_back(line);
    EXPECT_EQ(statics, (Lines{"static float4 it0;", "static float4 iv0;", "static float4 ip0;"}));
    // The copies come straight after the output declaration, ahead of the temporaries and the
    // body, so that a routine called in any later statement finds them filled.
    EXPECT_EQ(slice(k.c->passPixelText[0], 0, 6), (Lines{"PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)", "{", "PS_OUTPUT o;",
                                                         "ip0 = i.p0;", "iv0 = i.v0;", "it0 = i.t0;"}));
    // Pass 1: no routine of its own, no copy but the position's.
    EXPECT_EQ(k.c->passPixelFunctions[1].count, 0);
    EXPECT_EQ(slice(k.c->passPixelText[1], 0, 5),
              (Lines{"PS_OUTPUT RenderPassPS1(VS_OUTPUT1 i)", "{", "PS_OUTPUT o;", "ip0 = i.p0;", ""}));
}

TEST(HighLevelPixelProgram, MetalPlainForm)
{
    Compiled k("[DEFINES]\nTEXTURE A;\nTEXTURE B;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n[SHADER]\nOut=TINT;\n[END]\n",
               -1, kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    // Both declared textures become parameters although the pass samples neither, each with a
    // sampler of the same number. The PSVECTOR is read from the constants at buffer 0 through a
    // define placed before the opening brace. Without a depth output, the function returns the
    // colour alone as a float4.
    EXPECT_EQ(lines(k.c->passPixelText[0]),
              (Lines{"fragment float4 RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],",
                     pad(29, "constant constants_ps& constants[[ buffer(0) ]],"),
                     pad(29, "texture2d<float> A[[texture(0)]],"), pad(29, "texture2d<float> B[[texture(1)]],"),
                     pad(32, "sampler s0[[sampler(0)]],"), pad(32, "sampler s1[[sampler(1)]])"),
                     "#define TINT constants.TINT", "{", "PS_OUTPUT o;", "", "", "o.Out = TINT;",
                     "return float4(o.Out);", "}"}));
}

// A record set up as the driver leaves a Metal pass, with textures in the
// slots 0 and 2 only.
struct MetalRecord {
    ShaderCompiler* c = new ShaderCompiler;
    // All section texts start as null. In the tests that drive the writers directly, null means
    // that the pass lacks the section, while an empty string means that the section is present
    // without statements, and the two give different output.
    ShaderPassSections sections = {};
    MetalRecord()
    {
        // The compiler has to be constructed before it is reset, and the target fields are filled
        // in after that. The register names are selected last, when the target they belong to is
        // settled.
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = 0;
        c->metalTarget = 1;
        c->highLevelTarget = 1;
        c->highLevelShaders = 1;
        c->shaderModel3 = 1;
        c->passCount = 1;
        c->textureNames[0] = duplicateShaderText("A");
        c->textureNames[2] = duplicateShaderText("C");
        copyShaderText(c->discardStatement, (int)sizeof c->discardStatement, "discard_fragment()");
        selectRegisterNames(c, 0x1000000);
        sections.text[kSectionShader] = "Out=Diffuse\n";
    }
    // The record owns the compiler: what the compiler holds is released first and the object
    // itself after that. Since both happen here, a record is used in place and never copied, or
    // two destructors would release the same compiler.
    ~MetalRecord()
    {
        releaseShaderCompiler(c);
        delete c;
    }
};

TEST(HighLevelPixelProgram, MetalTexturesKeepSlotOrderWithRunningIndices)
{
    MetalRecord plain;
    // Calls the writer directly, because the gap in slot 1 is set by hand in the record. The two
    // textures and two samplers after the signature put the brace at index 5, and the statement
    // follows at index 9.
    writeShaderPixelProgram(plain.c, 0, 0x18, 0, &plain.sections);
    EXPECT_EQ(lines(plain.c->passPixelText[0])[9], "o.Out = pixel.v0;")
        << shadertest::joined(lines(plain.c->passPixelText[0]));
    // C sits in slot 2 but gets texture index 1, because the indices count the textures found and
    // not the slots. Whoever binds the textures has to pass over empty slots in the same way. The
    // samplers run from 0 to the number of textures less one.
    EXPECT_EQ(slice(plain.c->passPixelText[0], 0, 5),
              (Lines{"fragment float4 RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],",
                     pad(29, "texture2d<float> A[[texture(0)]],"), pad(29, "texture2d<float> C[[texture(1)]],"),
                     pad(32, "sampler s0[[sampler(0)]],"), pad(32, "sampler s1[[sampler(1)]])")}));

    // The struct form (an FSR technique without routines).
    MetalRecord structured;
    structured.c->fsrTechnique = 1;
    writeShaderPixelProgram(structured.c, 0, 0x18, 0, &structured.sections);
    // Two numberings meet here. The constructor names its texture parameter after the slot, tex2
    // for C, while the entry function's attribute uses the running index, texture(1). The
    // initialiser C(tex2) and the call, which passes A and C in slot order, keep the two in step.
    EXPECT_EQ(lines(structured.c->passPixelText[0]), (Lines{"struct PixelShader0",
                                                            "{",
                                                            "thread VS_OUTPUT0 &pixel;",
                                                            "texture2d<float> A;",
                                                            "texture2d<float> C;",
                                                            "sampler s0;",
                                                            "sampler s1;",
                                                            "",
                                                            "PixelShader0(thread VS_OUTPUT0& in,",
                                                            "thread texture2d<float>& tex0,",
                                                            "thread texture2d<float>& tex2,",
                                                            "thread sampler& smp0,",
                                                            "thread sampler& smp1) :",
                                                            "pixel(in),",
                                                            "A(tex0),",
                                                            "C(tex2),",
                                                            "s0(smp0),",
                                                            "s1(smp1)",
                                                            "{",
                                                            "};",
                                                            "",
                                                            "",
                                                            "",
                                                            "PS_OUTPUT main()",
                                                            "{",
                                                            "PS_OUTPUT o;",
                                                            "",
                                                            "",
                                                            "",
                                                            "o.Out = pixel.v0;",
                                                            "return o;",
                                                            "}",
                                                            "};",
                                                            "",
                                                            "fragment float4 RenderPassPS0(VS_OUTPUT0 in [[stage_in]],",
                                                            pad(29, "texture2d<float> A[[texture(0)]],"),
                                                            pad(29, "texture2d<float> C[[texture(1)]],"),
                                                            pad(32, "sampler texsampler0[[sampler(0)]],"),
                                                            pad(32, "sampler texsampler1[[sampler(1)]])"),
                                                            "{",
                                                            "PixelShader0 ps(in,",
                                                            "A,",
                                                            "C,",
                                                            "texsampler0,texsampler1);",
                                                            "PS_OUTPUT o=ps.main();",
                                                            "return float4(o.Out);",
                                                            "}"}));
}

TEST(HighLevelPixelProgram, MetalRebuildsMatricesAndReturnsTheDepth)
{
    MetalRecord k;
    k.c->depthTechnique = 1;
    // A pixel matrix takes four constants, which is the 4 given here. Its sixteen values are
    // attached as one text, so there is no uniform to bind.
    addPixelConstant(k.c, "PM", 4, "PM");
    attachPsConstantValue(k.c, "PM", "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1");
    addPixelConstant(k.c, "PV", 1, "PV");
    attachPsConstantValue(k.c, "PV", "1,1,1,1");
    writeShaderPixelProgram(k.c, 0, 0x18, 0, &k.sections);
    Lines text = lines(k.c->passPixelText[0]);
    EXPECT_EQ(text[0], "fragment PS_OUTPUT RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],");
    // The brace already stands at index 5, after the signature, two textures and two samplers:
    // constants that carry their values add neither a buffer parameter nor defines. The matrix is
    // put together again from its four parts, PMA to PMD, before the body can use it by its name.
    EXPECT_EQ(slice(k.c->passPixelText[0], 5, 3),
              (Lines{"{", "PS_OUTPUT o;", "float4x4 PM=float4x4(PMA,PMB,PMC,PMD);"}));
    // With a depth technique the function has more than a colour to give back, so it returns the
    // whole structure. The signature above changes from float4 to PS_OUTPUT for the same reason,
    // and the two must change together.
    EXPECT_EQ(text[text.size() - 2], "return o;");
}

// ---------------------------------------------------------------------------
// The emulated texture stages and the output structures.

TEST(StageEmulatedPixelProgram, HlslPassOneSamplingTextureZero)
{
    Compiled k(
        "[DEFINES]\nTEXTURE Tex;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=iPos;\n[PASS1]\n[MAPPING0]\n"
        "oTexture0=iPos;\n[RENDER_STATE]\nTEXTURE[0] Tex\nColorOp[0] SelectArg1\nColorArg1[0] Texture\n[END]\n",
        -1, kD3D10);
    ASSERT_TRUE(k.ok) << k.message();
    // The stage's argument is loaded into r1 and the result is built in r0. SelectArg1 copies the
    // argument unchanged, and as only a colour operation is given, the copy covers xyz and writes
    // no line for alpha. The texture is read at the coordinates that [MAPPING0] wrote.
    EXPECT_EQ(lines(k.c->passPixelText[1]),
              (Lines{"PS_OUTPUT RenderPassPS1(VS_OUTPUT1 i)", "{", "PS_OUTPUT o;", "", "float4 r0;", "float4 r1;", "",
                     "r1 = Tex.Sample(smp, i.t0.xy);", "r0.xyz = r1.xyz;", "o.Out = r0;", "return o;", "}"}));
    // Pass 0 defines no stage: no pixel program, its structure alone.
    EXPECT_EQ(k.c->passPixelText[0].count, 0);
    EXPECT_EQ(lines(k.c->outputStructs), (Lines{"struct VS_OUTPUT0", "{", "float4 p0 : SV_POSITION;", "};", ""}));
    std::string file = k.vertex(0);
    // The effect file sets a pixel shader only for the pass that has one. Naming RenderPassPS0 in
    // pass 0 would refer to a function that is not defined, hence the second check.
    EXPECT_NE(file.find("SetPixelShader(CompileShader(ps_4_0, RenderPassPS1()));"), std::string::npos);
    EXPECT_EQ(file.find("RenderPassPS0()"), std::string::npos);
}

TEST(StageEmulatedPixelProgram, VariableReferenceReadsRefalpha)
{
    // ALPHAREF VAR is the uniform the device sets, as in the [SHADER] form,
    // never the marker's -666/255.
    Compiled k(
        "[VERTEXFORMAT]\nXYZ DIFFUSE\n[TECHNIQUE]\n[PASS0]\n[DIFFUSE]\noDiffuse=iDiffuse;\n[RENDER_STATE]\n"
        "ColorOp[0] SelectArg1\nColorArg1[0] Diffuse\nAlphaTest True\nAlphaRef VAR\nAlphaFunc Greater\n[END]\n",
        -1, kD3D10);
    ASSERT_TRUE(k.ok) << k.message();
    Lines text = lines(k.c->passPixelText[0]);
    // The seven lines before index 7 are the signature, the brace, the output, an empty line, the
    // two temporaries and another empty line. Greater is written as its opposite, <=, because the
    // block drops the pixel.
    EXPECT_EQ(slice(k.c->passPixelText[0], 7, 6),
              (Lines{"r1 = i.v0;", "r0.xyz = r1.xyz;", "if (r0.a<=REFALPHA.x)", "{", "discard;", "}"}));
    // -666 / 255 is about -2.61, so a marker taken for a number would appear in the text as -2.6
    // followed by further digits.
    for (const std::string& line : text) EXPECT_EQ(line.find("-2.6"), std::string::npos) << line;
}

TEST(StageEmulatedPixelProgram, MetalFrameAndNumberedReference)
{
    Compiled k(
        "[DEFINES]\nTEXTURE Tex;\n[TECHNIQUE]\n[PASS0]\n[MAPPING0]\noTexture0=iPos;\n[RENDER_STATE]\n"
        "TEXTURE[0] Tex\nColorOp[0] SelectArg1\nColorArg1[0] Texture\nAlphaTest True\nAlphaRef 15\n[END]\n",
        -1, kMetal);
    ASSERT_TRUE(k.ok) << k.message();
    // The reference 15 becomes 15 / 255 = 0.059 after rounding, and without an AlphaFunc line the
    // pixel is dropped below it and kept from it upwards. The stage reads through texsampler0, and
    // a second sampler is declared although there is one texture. The test works on r0, so the
    // output is assigned after it.
    EXPECT_EQ(lines(k.c->passPixelText[0]), (Lines{"fragment PS_OUTPUT RenderPassPS0(VS_OUTPUT0 pixel [[stage_in]],",
                                                   pad(32, "texture2d<float> Tex[[texture(0)]],"),
                                                   pad(32, "sampler texsampler0[[sampler(0)]],"),
                                                   pad(32, "sampler texsampler1[[sampler(1)]])"),
                                                   "{",
                                                   "PS_OUTPUT o;",
                                                   "",
                                                   "float4 r0;",
                                                   "float4 r1;",
                                                   "",
                                                   "r1 = Tex.sample(texsampler0, pixel.t0.xy);",
                                                   "r0.xyz = r1.xyz;",
                                                   "if (r0.a<0.059f)",
                                                   "{",
                                                   "discard_fragment();",
                                                   "}",
                                                   "o.Out = r0;",
                                                   "return o;",
                                                   "}",
                                                   ""}));
}

TEST(VertexOutputStructure, OlderHlslPassWithoutShaderWritesItsStructure)
{
    Compiled k("[TECHNIQUE]\n[PASS0]\n[MAPPING7]\noTexture7=iPos;\n[DIFFUSE]\noDiffuse=iPos;\n[END]\n", -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    // The position is a member although the pass has no [POSITION] section. The members come in a
    // fixed order, position, colour, then texture coordinates, whatever the order of the sections:
    // [MAPPING7] stands first in the text and t7 last in the structure, with its own number kept
    // in TEXCOORD7.
    EXPECT_EQ(lines(k.c->outputStructs), (Lines{"struct VS_OUTPUT0", "{", "float4 p0 : POSITION;",
                                                "float4 v0 : COLOR0;", "float4 t7 : TEXCOORD7;", "};", ""}));
    EXPECT_EQ(k.c->passPixelText[0].count, 0);
    std::string file = k.vertex(0);
    EXPECT_EQ(file.find("PixelShader"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The effect file.

TEST(HighLevelEffectFile, LayoutOfATwoPassD3D9File)
{
    Compiled k(
        "[DEFINES]\nVECTOR V;\nPSVECTOR "
        "P;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=V;\n[SHADER]\nOut=P;\n[RENDER_STATE]\n"
        "ZBuffer False\n[PASS1]\n[POSITION]\noPos=V;\n[END]\n",
        -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    std::string file = k.vertex(1);
    // The vertex fetch returns the complete effect, shaders and technique together, so both pass
    // numbers must give the same text. There is no separate fragment program on this target, and
    // asking for one gives the text "(null)".
    EXPECT_EQ(file, k.vertex(0));  // the whole file whatever the pass
    EXPECT_EQ(k.fragment(0), "(null)");
    // The writers store their lines without indentation, and the fetch indents them by the depth
    // of the braces. An empty line inside a function therefore holds two blanks and one inside a
    // pass holds four, which matters when this text is edited. PASS P1 names no pixel shader,
    // because it has neither a [SHADER] section nor stages.
    const char* expected =
        "float4 V;\n"
        "\n"
        "\n"
        "float4 P;\n"
        "\n"
        "struct PS_OUTPUT\n"
        "{\n"
        "  float4 Out : COLOR0;\n"
        "};\n"
        "\n"
        "struct VS_OUTPUT0\n"
        "{\n"
        "  float4 p0 : POSITION;\n"
        "};\n"
        "\n"
        "\n"
        "\n"
        "struct VS_OUTPUT1\n"
        "{\n"
        "  float4 p0 : POSITION;\n"
        "};\n"
        "\n"
        "\n"
        "struct VS_INPUT\n"
        "{\n"
        "  float4 v0 : POSITION;\n"
        "  float3 v3 : NORMAL;\n"
        "  float2 v7 : TEXCOORD0;\n"
        "};\n"
        "\n"
        "\n"
        "VS_OUTPUT0 RenderPassVS0(VS_INPUT i)\n"
        "{\n"
        "  VS_OUTPUT0 o;\n"
        "  \n"
        "  \n"
        "  \n"
        "  o.p0 = V;\n"
        "  \n"
        "  return o;\n"
        "}\n"
        "\n"
        "PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)\n"
        "{\n"
        "  PS_OUTPUT o;\n"
        "  \n"
        "  float4 r0;\n"
        "  \n"
        "  r0 = P;\n"
        "  o.Out = r0;\n"
        "  return o;\n"
        "}\n"
        "\n"
        "\n"
        "VS_OUTPUT1 RenderPassVS1(VS_INPUT i)\n"
        "{\n"
        "  VS_OUTPUT1 o;\n"
        "  \n"
        "  \n"
        "  \n"
        "  o.p0 = V;\n"
        "  \n"
        "  return o;\n"
        "}\n"
        "\n"
        "\n"
        "\n"
        "TECHNIQUE T0\n"
        "{\n"
        "  \n"
        "  PASS P0\n"
        "  {\n"
        "    \n"
        "    ZEnable = False;\n"
        "    VertexShader = compile vs_3_0 RenderPassVS0();\n"
        "    \n"
        "    PixelShader  = compile ps_3_0 RenderPassPS0();\n"
        "    \n"
        "  }\n"
        "  PASS P1\n"
        "  {\n"
        "    \n"
        "    VertexShader = compile vs_3_0 RenderPassVS1();\n"
        "    \n"
        "  }\n"
        "}\n"
        "\n"
        "\n";
    EXPECT_EQ(file, expected);
}

TEST(HighLevelEffectFile, UsedTrigonometryConstantIsDeclared)
{
    // The script uses trigo_cst without declaring it. The use alone has to bring the declaration
    // into the header, or the written effect would refer to an unknown name.
    Compiled k("[DEFINES]\nVECTOR V;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos=V*trigo_cst.x;\n[END]\n", -1, kD3D10);
    ASSERT_TRUE(k.ok) << k.message();
    int declared = 0;
    // A search for the start at position 0 only matches lines that begin with the text, so uses of
    // the constant further along a line do not count. The initialiser's opening brace belongs to
    // the pattern: the constant has to be declared with its values.
    for (const std::string& line : lines(k.c->effectHeader)) declared += line.rfind("float4 trigo_cst = {", 0) == 0;
    EXPECT_EQ(declared, 1);
}

// The HLSL of a few effects through glslang's HLSL front end (Debian's
// glslang-tools), the technique block cut off (it takes no effect syntax),
// the D3D10 file as written and the D3D9 file with its texture, sampler and
// DWORD declarations respelled.
TEST(HighLevelEffectFile, HlslPassesCompileUnderGlslang)
{
    const char* validator = "/usr/bin/glslangValidator";
    if (FILE* f = fopen(validator, "rb")) fclose(f);
    else GTEST_SKIP() << "glslangValidator is not installed";
    const char* texts[] = {
        "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0 BLEND\n[DEFINES]\nMATRIX WORLD;\nVECTOR LIGHT;\nTEXTURE Tex;\n"
        "PSCONST half=0.5,0.5,0.5,1;\n[FUNCTIONS]\nvec4 place(vec4 p)\n{\nq = p *4 WORLD;\nq;\n};\n"
        "[PSFUNCTIONS]\nvec4 tint(vec4 c)\n{\nd = c * half;\nd;\n};\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "oPos=place(iPos);\n[DIFFUSE]\nn = iNorm *3 WORLD;\nd = n|LIGHT;\noDiffuse = d;\n"
        "[MAPPING0]\noTexture0.xy=iTexture0.xy;\n[SHADER]\nc = tint(Diffuse);\nif (c.w < 0.5) { c = half; }\n"
        "Out = c;\n[RENDER_STATE]\nAlphaTest True\nAlphaRef VAR\n"
        "[PASS1]\n[POSITION]\noPos=iPos *4 WORLD;\n[MAPPING0]\noTexture0=iPos;\n[RENDER_STATE]\nTEXTURE[0] Tex\n"
        "ColorOp[0] SelectArg1\nColorArg1[0] Texture\nAlphaOp[0] SelectArg1\nAlphaTest True\nAlphaRef 32\n[END]\n",
        // MODEL3NOFLOW: the D3D9 style blends its conditionals (the flag form).
        "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX MODEL;\nVECTOR VAR;\n[TECHNIQUE] MODEL3NOFLOW\n[PASS0]\n"
        "[POSITION]\ns = iPos *4 MODEL;\nif (s.z > VAR.z) { p = s; } else { p = s * VAR.w; }\n"
        "if (p.w < 0.001) p.w = 1.0;\noPos = p;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\nc = Diffuse;\n"
        "if (c.a < 0.0625) discard;\nOut = c;\n[END]\n",
    };
    // The texts are copied into one list first, so that the scripts above and the corpus effects
    // go through the same checks.
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    // The corpus effects whose HLSL glslang takes. Left out: stages.fx and
    // skinning_palette.fx read outputs their passes do not declare,
    // two_passes.fx names one routine in both passes (one file, one scope),
    // and the FSR effects carry the FSR blocks, which are written in the
    // GLSL types on every target.
    for (const char* name :
         {"builtin_math.fx", "builtin_sampling.fx", "builtin_engine_pixel.fx", "builtin_engine_vertex.fx",
          "builtin_fsr_sizedest.fx", "loops.fx", "conditions.fx", "lit.fx", "routines.fx", "morph.fx",
          "skinning_plain.fx", "macros.fx", "every_section.fx", "diffuse_only.fx"}) {
        std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/corpus/" + name);
        all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as an empty string. Stopping here keeps a missing
        // corpus file from being taken for an effect without content.
        ASSERT_FALSE(all.back().empty()) << name;
    }
    int index = 0;
    for (const std::string& text : all) {
        for (uint32_t flags : {kD3D10, kD3D9}) {
            Compiled k(text, -1, flags);
            ASSERT_TRUE(k.ok) << k.message();
            std::string file = k.vertex(0);
            // The two styles spell the technique's opening differently, so the search text depends
            // on the flags. The block is the last part of the file, and what remains are the
            // declarations and functions.
            file = file.substr(0, file.find(flags == kD3D10 ? "technique10 T0" : "TECHNIQUE T0"));
            if (flags == kD3D9) {
                // The D3D9 effect declarations glslang does not take, in the
                // forms it does: texture objects, plain samplers, uint for DWORD.
                file = std::regex_replace(file, std::regex("(^|\n)Texture (\\w+);"), "$1Texture2D $2;");
                // The pattern follows the written form exactly, including the blank after the
                // equals sign and the line breaks. It reads up to the first closing brace, so the
                // whole state block goes and a bare sampler of the same name is left for tex2D to
                // use.
                file = std::regex_replace(file, std::regex("sampler (\\w+) = \nsampler_state\n\\{[^}]*\\};"),
                                          "sampler2D $1;");
                file = std::regex_replace(file, std::regex("DWORD v2"), "uint v2");
            }
            // A file of this process's own (mkstemps): two suites running at once never share it.
            std::string path = ::testing::TempDir() + "hlsl_check_" + std::to_string(index++) + "_XXXXXX.hlsl";
            // The 5 is the length of the suffix .hlsl, which mkstemps leaves alone while it
            // replaces the six X before it. The name is changed in place, so path holds the real
            // file name from here on.
            const int fd = mkstemps(path.data(), 5);
            ASSERT_GE(fd, 0) << path;
            // Only the reserved name is needed. The descriptor is closed and the file is opened
            // again as a stream.
            close(fd);
            // The stream is a temporary object and is destroyed at the end of this statement. That
            // flushes and closes the file, so the validator started below reads it complete.
            std::ofstream(path) << file;
            for (int p = 0; p < k.c->passCount; p++) {
                for (const char* stage : {"vert", "frag"}) {
                    std::string entry =
                        std::string(stage[0] == 'v' ? "RenderPassVS" : "RenderPassPS") + std::to_string(p);
                    // A pass can lack its pixel program, which is no failure. The opening bracket
                    // in the search keeps RenderPassPS1 from matching a longer number such as
                    // RenderPassPS10.
                    if (file.find(entry + "(") == std::string::npos) continue;
                    std::string command = std::string(validator) + " -V -D -S " + stage + " -e " + entry +
                                          " -o /dev/null " + path + " > " + path + ".log 2>&1";
                    std::string log;
                    // The log is read only when the validator returns an error. The failure is
                    // recorded without leaving the test, so the remaining entries are still
                    // checked and the two files are removed below.
                    if (system(command.c_str()) != 0) {
                        std::ifstream in(path + ".log");
                        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                        ADD_FAILURE() << entry << "\n" << log << "\n" << file;
                    }
                }
            }
            remove(path.c_str());
            remove((path + ".log").c_str());
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The HLSL and Metal forms of the math built-ins.

TEST(HighLevelBuiltins, MathForms)
{
    // One statement with its expected lines in each language. The lines need only be the beginning
    // of what the statement writes: the Quarter row stops with a brace still open, since it lists
    // just the first of its branches.
    struct Case {
        const char* statement;
        Lines hlsl;
        Lines metal;
    };
    // The forms differ where the languages do. HLSL takes a whole vector as the condition of ?:,
    // while Metal gets one line per component, as in cmp and sge. The matrix product is mul( r1 ,
    // M ) in HLSL and M * r1 in Metal, and lerp and frac become mix and fract.
    const Case cases[] = {
        {"a=frac(V);", {"r0 = frac( V );"}, {"r0 = fract( V );"}},
        {"a=lerp(V,W,V.x);", {"r0 = lerp( V , W , V.x);"}, {"r0 =  mix( V , W , V.x  );"}},
        {"a=mod(V,W);", {"r0 = fmod( V , W );"}, {"r0 = fmod( V , W );"}},
        {"a=bx2(V);",
         {"r0 = 2.0f * (V - float4(0.5f,0.5f,0.5f,0.5f));"},
         {"r0 = 2.0f * (V - float4(0.5f,0.5f,0.5f,0.5f));"}},
        {"a=normalize(V);",
         {"r0.xyz = normalize( V.xyz );", "r0.w = 0.0f;"},
         {"r0.xyz = normalize( V.xyz );", "r0.w = 0.0f;"}},
        {"a=atan2(V,W);", {"r0 = atan2( V, W );"}, {"r0 = atan2( V, W );"}},
        {"a=cmp(V,W,V);",
         {"r0 = ( V >= 0.0f ) ? W : V;"},
         {"r0.x = ( V.x >= 0.0f ) ? W.x : V.x;", "r0.y = ( V.y >= 0.0f ) ? W.y : V.y;",
          "r0.z = ( V.z >= 0.0f ) ? W.z : V.z;", "r0.w = ( V.w >= 0.0f ) ? W.w : V.w;"}},
        {"a=mul_sat(V,W);", {"r0 = clamp( V * W , 0.0f, 1.0f);"}, {"r0 = clamp( V * W , 0.0f, 1.0f);"}},
        {"a=sin(V);", {"r0 = sin( V );"}, {"r0 = sin( V );"}},
        {"a=saturate(V);", {"r0 = saturate( V );"}, {"r0 = saturate( V );"}},
        {"a=Value16ToRGB(V.x);",
         {"r0.x = frac( 255.0f * V.x );", "r0.y = floor( 255.0f * V.x) / 255.0f;", "r0.zw = float2(0.0f,0.0f);"},
         {"r0.x = fract( 255.0f * V.x );", "r0.y = floor( 255.0f * V.x) / 255.0f;", "r0.zw = float2(0.0f,0.0f);"}},
        {"a=RGBToValue(V);",
         {"r0.x = dot(V , float4(1.0f/(256.0f*256.0f*256.0f), 1.0f/(256.0f*256.0f), 1.0f/256.0f, 1.0f));",
          "r0 = r0.xxxx;"},
         {"r0.x = dot(V , float4(1.0f/(256.0f*256.0f*256.0f), 1.0f/(256.0f*256.0f), 1.0f/256.0f, 1.0f));",
          "r0 = r0.xxxx;"}},
        {"a=ConvertClipZ(V);", {"r0 = V;"}, {"r0 = V;"}},
        {"a.xy=SecondarySign;", {"r0.xy = float2(-1.0,-1.0);"}, {"r0.xy = float2(-1.0,-1.0);"}},
        {"a=ScaleToSecondary(V);",
         {"r0.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * V.xy;"},
         {"r0.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * V.xy;"}},
        {"a.x=BoundsViewAffect(V);",
         {"if (V.x < 0.001f) r0.x = 0.0f;", "if (V.y < 0.001f) r0.x = 0.0f;", "if (V.x > 0.999f) r0.x = 0.0f;",
          "if (V.y > 0.999f) r0.x = 0.0f;", "if (V.z < 0.001f) r0.x = 0.0f;"},
         {"if (V.x < 0.001f) r0.x = 0.0f;", "if (V.y < 0.001f) r0.x = 0.0f;", "if (V.x > 0.999f) r0.x = 0.0f;",
          "if (V.y > 0.999f) r0.x = 0.0f;", "if (V.z < 0.001f) r0.x = 0.0f;"}},
        {"a.x=Quarter(V.x,V.y,V,W,V,W);",
         {"if (V.y < 0.25f)", "{", "if (V.x < 0.25f)", "{", "r0.x = V.x;", "}"},
         {"if (V.y < 0.25f)", "{", "if (V.x < 0.25f)", "{", "r0.x = V.x;", "}"}},
        {"a=sge(V,W);",
         {"r0 = ( V >= W ) ? 1.0f : 0.0f;"},
         {"r0.x = ( V.x >= W.x ) ? 1.0f : 0.0f;", "r0.y = ( V.y >= W.y ) ? 1.0f : 0.0f;",
          "r0.z = ( V.z >= W.z ) ? 1.0f : 0.0f;", "r0.w = ( V.w >= W.w ) ? 1.0f : 0.0f;"}},
        {"a=interpolate(V,W,V,M);",
         {"r1.xyz = W.xyz - V.xyz;", "r1.xyz = V.xyz * r1.xyz + V.xyz;", "r1.w = 1.0f;", "r0 = mul( r1 , M );"},
         {"r1.xyz = W.xyz - V.xyz;", "r1.xyz = V.xyz * r1.xyz + V.xyz;", "r1.w = 1.0f;", "r0 = M * r1;"}},
        {"a=normal_interpolation(V,W,V,W,M);",
         {"r1.xyz = V.xyz * V.xyz;", "r1.xyz = W.xyz * W.xyz + r1.xyz;", "r1.w = 0.0f;", "r0 = mul( r1 , M );"},
         {"r1.xyz = V.xyz * V.xyz;", "r1.xyz = W.xyz * W.xyz + r1.xyz;", "r1.w = 0.0f;", "r0 = M * r1;"}},
    };
    for (const Case& k : cases) {
        for (uint32_t flags : {kD3D10, kMetal}) {
            // V, W and M are the only names the statements may use. The variable a is the first
            // one assigned and so becomes r0, and a helper value, as in interpolate, goes into r1.
            std::string text =
                std::string("[DEFINES]\nVECTOR V;\nVECTOR W;\nMATRIX M;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n") +
                k.statement + "\noPos=a;\n[END]\n";
            Compiled compiled(text, -1, flags);
            ASSERT_TRUE(compiled.ok) << compiled.message();
            Lines body = lines(compiled.c->passVertexText[0]);
            const Lines& expected = flags == kMetal ? k.metal : k.hlsl;
            // Looks for the first expected line and then compares a block of the same length from
            // there, so the lines have to be adjacent and in order. The end is cut to the size of
            // the body, which keeps the iterators inside it when the program is too short.
            size_t at = 0;
            while (at < body.size() && body[at] != expected[0]) at++;
            ASSERT_LT(at, body.size()) << k.statement << "\n" << shadertest::joined(body);
            EXPECT_EQ(Lines(body.begin() + (long)at, body.begin() + (long)std::min(body.size(), at + expected.size())),
                      expected)
                << k.statement;
        }
    }
}

TEST(HighLevelBuiltins, SamplingForms)
{
    // (statement, D3D9 numbered samplers, D3D10 texture objects, Metal); the
    // texture B is the second declared, so its D3D9 sampler is s1.
    struct Case {
        const char* statement;
        const char* d3d9;
        const char* d3d10;
        const char* metal;
    };
    // The stage line TEXTURE[0] B decides what sample(0, ...) reads, not the order of declaration.
    // A coordinate without a swizzle is cut to .xy. Inside rep both HLSL styles switch to a form
    // with an explicit level 0, which needs no derivatives.
    const Case cases[] = {
        {"Out=sample(0,Tex0);", "r0 = tex2D(s1, i.t0.xy);", "r0 = B.Sample(smp, i.t0.xy);",
         "r0 = float4(B.sample(s0, pixel.t0.xy));"},
        {"Out=sample(0,Tex0.xy);", "r0 = tex2D(s1, i.t0.xy);", "r0 = B.Sample(smp, i.t0.xy);",
         "r0 = float4(B.sample(s0, pixel.t0.xy));"},
        {"Out=sampleLOD(0,Tex0);", "r0 = tex2D(s1, i.t0.xy);", "r0 = B.SampleLevel(smp, i.t0.xy,0);",
         "r0 = float4(B.sample(s1, pixel.t0.xy));"},
        {"rep(2);\nOut=sample(0,Tex0);\nendrep;", "r0 = tex2Dlod(s1, float4(i.t0.xy,0,0));",
         "r0 = B.SampleLevel(smp, i.t0.xy,0);", "r0 = float4(B.sample(s0, pixel.t0.xy));"},
    };
    for (const Case& k : cases) {
        for (uint32_t flags : {kD3D9, kD3D10, kMetal}) {
            std::string text = std::string(
                                   "[DEFINES]\nTEXTURE A;\nTEXTURE B;\n[TECHNIQUE]\n[PASS0]\n[MAPPING0]\n"
                                   "oTexture0=iPos;\n[SHADER]\n") +
                               k.statement + "\n[RENDER_STATE]\nTEXTURE[0] B\n[END]\n";
            Compiled compiled(text, -1, flags);
            ASSERT_TRUE(compiled.ok) << compiled.message();
            const char* expected = flags == kD3D9 ? k.d3d9 : flags == kD3D10 ? k.d3d10 : k.metal;
            std::string line = expected;
            // Each expected line begins with the two characters r0, which are exchanged for o.Out.
            // r0 = float4(...) is thus looked for as o.Out = float4(...), and the table can use
            // one spelling for all targets.
            if (flags == kMetal) line.replace(0, 2, "o.Out");  // Metal writes the output directly
            Lines body = lines(compiled.c->passPixelText[0]);
            bool found = false;
            for (const std::string& l : body) found = found || l == line;
            EXPECT_TRUE(found) << k.statement << " on " << std::hex << flags << "\n" << shadertest::joined(body);
        }
    }
    // A point-sampled stage reads with SampleLevel, on Metal with s1.
    Compiled point(
        "[DEFINES]\nTEXTURE A;\n[TECHNIQUE]\n[PASS0]\n[SHADER]\nOut=sample(0,Tex0);\n[RENDER_STATE]\n"
        "TEXTURE[0] A\nMip[0] Point\n[END]\n",
        -1, kD3D10);
    ASSERT_TRUE(point.ok) << point.message();
    // Index 6 is the first statement: the signature, the brace, the output, an empty line, the
    // declaration of r0 and another empty line come before it.
    EXPECT_EQ(lines(point.c->passPixelText[0])[6], "r0 = A.SampleLevel(smp, i.t0.xy,0);");
}

TEST(HighLevelBuiltins, TiledBumpAndFsrForms)
{
    Compiled tiled(
        "[DEFINES]\nTEXTURE A;\n[TECHNIQUE] TILED\n[PASS0]\n[SHADER]\nn=samplebump(Tex0);\n"
        "m=samplebumpy(0,Tex0,n);\nOut=n+m;\n[RENDER_STATE]\nTEXTURE[0] A\n[END]\n",
        -1, kD3D10);
    ASSERT_TRUE(tiled.ok) << tiled.message();
    Lines body = lines(tiled.c->passPixelText[0]);
    // Compares whole lines, so an expected text that turns up only as part of a longer line does
    // not count. This checks that single lines are present in the long expansions below, not their
    // order.
    auto has = [&](const Lines& text, const std::string& line) {
        for (const std::string& l : text)
            if (l == line) return true;
        return false;
    };
    EXPECT_TRUE(has(body, "float3 a00_1,a10_1,a11_1,a01_1;")) << shadertest::joined(body);
    EXPECT_TRUE(has(body, "r5.xy = r4.xy+float2(0.0f,-SIZEDESTZ.w);")) << shadertest::joined(body);
    EXPECT_TRUE(has(body, "r1.xyz *= float3(-1.0f,-1.0f,0.2f);")) << shadertest::joined(body);
    EXPECT_TRUE(has(body, "r3.z = 0.05f;")) << shadertest::joined(body);

    Compiled easu(
        "[DEFINES]\nPSVECTOR SIZETEX;\nPSVECTOR SIZEDEST;\n[TECHNIQUE] FSR\n[PASS0]\n[SHADER]\n"
        "Out=fsrEASU(Tex0);\n[END]\n",
        -1, kD3D10);
    ASSERT_TRUE(easu.ok) << easu.message();
    Lines fsr = lines(easu.c->passPixelText[0]);
    // The texture's size is passed twice, since the EASU set-up takes the size of the viewport and
    // that of the whole input image separately. The last pair is the size of the output. The call
    // has to come before the filter that reads the constants it prepares.
    EXPECT_TRUE(has(fsr, "FsrEasuCon(SIZETEX.x,SIZETEX.y,SIZETEX.x,SIZETEX.y,SIZEDEST.x,SIZEDEST.y);"))
        << shadertest::joined(fsr);
    EXPECT_TRUE(has(fsr, "r0 = float4(col_1.xyz,1.0f);")) << shadertest::joined(fsr);
    // The pass is marked as one that uses the filter, and the functions it calls are added to its
    // routines although the script has no [PSFUNCTIONS] section.
    EXPECT_EQ(easu.c->fsrPass, 1);
    // The EASU functions follow the pass's pixel routines.
    EXPECT_TRUE(has(lines(easu.c->passPixelFunctions[0]), "AF3 FsrEasuF(AU2 ip)"))
        << shadertest::joined(lines(easu.c->passPixelFunctions[0]));
}

// ---------------------------------------------------------------------------
// The D3D assembly pass (shaderModel3 clear).

namespace {

// A compiler set up for one assembly pass, without the driver. It owns the compiler as MetalRecord
// does, and the constructor and destructor run in the same order.
struct AssemblyRecord {
    ShaderCompiler* c = new ShaderCompiler;
    explicit AssemblyRecord(int extended)
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = 0;
        c->shaderModel3 = 0;
        // With shaderModel3 clear this flag does not lead to HLSL. It picks the assembly versions
        // instead: 1 gives vs.2.x and ps.2.x, and 0 gives vs.1.1 and ps.1.4.
        c->highLevelShaders = (uint8_t)extended;
        c->passCount = 1;
        selectRegisterNames(c, 2);
    }
    ~AssemblyRecord()
    {
        releaseShaderCompiler(c);
        delete c;
    }
    // The prolog has to be written first, because the pass's instructions are appended behind the
    // version line and the input declarations. The result is the whole effect text, so it also
    // holds what a test has put there before the call.
    Lines pass(const ShaderPassSections& sections, int techniqueMask = 0x18)
    {
        writeVertexProlog(c, 0, 0x10000 | 0x2 | kVertexFormatXYZ, 0x4);
        writeAssemblyPass(c, 0, techniqueMask, 0, &sections, kVertexFormatXYZ);
        return lines(c->effectText);
    }
};

Lines afterVersion(const Lines& all, const char* version)
{
    // Skips everything up to and including the first line that equals the version. If that version
    // was not written the result is empty, so the comparison fails without reading past the end.
    size_t at = 0;
    while (at < all.size() && all[at] != version) at++;
    return at < all.size() ? Lines(all.begin() + (long)at + 1, all.end()) : Lines{};
}

}  // namespace

TEST(AssemblyPass, SubroutinesWithLabelsAndRet)
{
    AssemblyRecord k(1);
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = "";
    sections.text[kSectionFunctions] = "";
    // The text is in the form the parser takes after the blanks have been removed: vec4a is the
    // type vec4 followed by the name a, and vec4p the parameter p. Each statement ends with a line
    // break.
    parseShaderFunctions(k.c, "vec4a(vec4p){p\n}\nvec4b(vec4q){r11\n}\n");
    ASSERT_EQ(k.c->shaderFunctionCount, 2);
    sections.text[kSectionShader] = "";
    sections.text[kSectionPixelFunctions] = "";
    parsePixelShaderFunctions(k.c, "vec4c(vec4s){s\n}\n");
    Lines text = k.pass(sections);
    // A routine leaves its result in r11. The first returns its parameter, so r0 is moved there,
    // and the second names r11 itself and needs no move. The main program must end with ret, or it
    // would run on into the first label. The pixel program counts its labels from l0 again, and
    // its parameter is r1.
    EXPECT_EQ(afterVersion(text, "vs.2.x"), (Lines{"dcl_position v0",
                                                   "ret",
                                                   "label l0",
                                                   "mov r11,r0",
                                                   "ret",
                                                   "label l1",
                                                   "ret",
                                                   "};",
                                                   "",
                                                   "PixelShader =",
                                                   "asm",
                                                   "{",
                                                   "ps.2.x",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "mov oC0,r0",
                                                   "ret",
                                                   "label l0",
                                                   "mov r11,r1",
                                                   "ret",
                                                   "};",
                                                   "",
                                                   "}"}));  // the parameters are registers (r0 holds the colour)
    EXPECT_EQ(k.c->fragmentProgramsEnabled, 1);
}

TEST(AssemblyPass, WithoutShaderOrFunctions)
{
    AssemblyRecord k(1);
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = "";
    parseShaderFunctions(k.c, "vec4a(vec4p){p\n}\n");  // an earlier pass's routine
    // The routine is in the table, but the pass has no [FUNCTIONS] section, so neither the ret
    // after the main program nor a label is written. Without a [SHADER] section there is no
    // PixelShader block either.
    EXPECT_EQ(afterVersion(k.pass(sections), "vs.2.x"), (Lines{"dcl_position v0", "};", "", "", "}"}));

    // A [FUNCTIONS] section with no routine of its own still ends the main
    // program; a [SHADER] without [PSFUNCTIONS] ends with the output move.
    AssemblyRecord alone(1);
    sections.text[kSectionFunctions] = "";
    sections.text[kSectionShader] = "";
    // The vertex program has a ret but no label, and the pixel program has no ret. The presence of
    // the section decides about ret, and the routines in the table decide about the labels.
    EXPECT_EQ(afterVersion(alone.pass(sections), "vs.2.x"),
              (Lines{"dcl_position v0", "ret", "};", "", "PixelShader =", "asm", "{", "ps.2.x", "", "", "", "",
                     "mov oC0,r0", "};", "", "}"}));
}

TEST(AssemblyPass, ShaderModelOneHasNoOutputMoveNorSubroutines)
{
    AssemblyRecord k(0);
    ShaderPassSections sections = {};
    sections.text[kSectionFunctions] = "";
    sections.text[kSectionShader] = "";
    sections.text[kSectionPixelFunctions] = "";
    parseShaderFunctions(k.c, "vec4a(vec4p){p\n}\n");
    Lines text = k.pass(sections);
    // These versions have no subroutines here, so the routine in the table is left out along with
    // the ret, although both function sections are present. The pixel program ends without a move
    // to oC0, since ps.1.4 takes r0 itself as its output.
    EXPECT_EQ(afterVersion(text, "vs.1.1"),
              (Lines{"dcl_position v0", "};", "", "PixelShader =", "asm", "{", "ps.1.4", "", "", "};", "", "}"}));
    for (const std::string& line : text) EXPECT_EQ(line.rfind("label", 0), std::string::npos) << line;
}

TEST(AssemblyPass, CompiledEffectTextIsTheFetchedFile)
{
    // The driver's frame around an assembly pass: the state block first.
    AssemblyRecord k(1);
    k.c->currentRenderStates.states[kStateZBuffer] = kStateFalse;
    // The states are copied into the pass before the state block is written, and the copy is made
    // after the change above, so that the pass holds the switched-off depth test.
    k.c->passRenderStates[0] = k.c->currentRenderStates;
    appendLineNode(&k.c->effectText, "PASS P0");
    appendLineNode(&k.c->effectText, "{");
    writeEffectPassStates(k.c, 0, 0, &k.c->effectText);
    ShaderPassSections sections = {};
    Lines text = k.pass(sections);
    // The fetched text belongs to the caller. It is copied into a string and freed at once, so a
    // check that fails below cannot leak it.
    char* file = getVertexProgramText(k.c, 0);
    ASSERT_NE(file, nullptr);
    std::string joined = file;
    free(file);
    EXPECT_EQ(joined.rfind("PASS P0\n{\n", 0), 0u) << joined;
    EXPECT_NE(joined.find("  ZEnable = False;\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("  VertexShader =\n"), std::string::npos) << joined;
    // The brace opened by hand above is closed by the pass writer. The tests without that frame
    // therefore also end with a closing brace.
    EXPECT_EQ(text.back(), "}");
}

// ---------------------------------------------------------------------------
// The device's named constants on a CPU-target effect.

TEST(CpuEffectConstants, SettersWriteEveryPassProgram)
{
    Compiled k(
        "[DEFINES]\nMATRIX M;\nVECTOR V;\nVECTOR L[3];\nMATRIX B[2];\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "oPos=iPos *4 M;\n[PASS1]\n[POSITION]\noPos=V;\n[END]\n",
        -1, 0x47800);
    ASSERT_TRUE(k.ok) << k.message();
    // Each pass has a program of its own on this target. The later lines read both through these
    // pointers, so the test stops here if one is missing.
    ASSERT_NE(k.c->cpuPassPrograms[0], nullptr);
    ASSERT_NE(k.c->cpuPassPrograms[1], nullptr);
    int type = 0;
    // The type comes back through the last argument, 2 for a vector and 1 for a matrix, the same
    // numbers that addShaderConstant takes in the assembly tests. A caller that does not need it
    // may pass null.
    int v = findCpuConstantRegister(k.c, "V", 0, &type);
    EXPECT_EQ(type, 2);
    int l2 = findCpuConstantRegister(k.c, "L", 2, &type);
    EXPECT_EQ(l2, findCpuConstantRegister(k.c, "L", 0, nullptr) + 2);
    EXPECT_EQ(findCpuConstantRegister(k.c, "L", 3, nullptr), -1);  // past the array
    EXPECT_EQ(findCpuConstantRegister(k.c, "W", 0, nullptr), -1);
    int b1 = findCpuConstantRegister(k.c, "B", 1, &type);
    EXPECT_EQ(type, 1);
    // An element of a vector array takes one register and an element of a matrix array four. L[2]
    // is therefore 2 past L[0], and B[1] is 4 past B[0].
    EXPECT_EQ(b1, findCpuConstantRegister(k.c, "B", 0, nullptr) + 4);

    // Clears the marks in every existing program, so that those checked at the end can come only
    // from the setters below. The array also has entries without a program, which are skipped.
    for (CpuPassProgram* program : k.c->cpuPassPrograms)
        if (program) memset(program->constantSet, 0, sizeof program->constantSet);
    EXPECT_TRUE(setCpuEffectVector(k.c, "V", 0, Vector4{1, 2, 3, 4}));
    EXPECT_TRUE(setCpuEffectVector(k.c, "L", 2, Vector4{5, 6, 7, 8}));
    EXPECT_FALSE(setCpuEffectVector(k.c, "M", 0, Vector4{1, 1, 1, 1}));  // a matrix
    EXPECT_FALSE(setCpuEffectVector(k.c, "L", 9, Vector4{1, 1, 1, 1}));
    Matrix4 m = {};
    // Every entry gets its own index as its value, so reading m[7] as 7.0 also shows that the
    // entries were not transposed: a transposed matrix would hold 13 there.
    for (int i = 0; i < 16; i++) m.m[i] = (float)i;
    EXPECT_TRUE(setCpuEffectMatrix(k.c, "B", 1, m));
    EXPECT_FALSE(setCpuEffectMatrix(k.c, "V", 0, m));
    // Pass 0 uses only M and pass 1 only V, yet both programs must hold all the values. The
    // setters write by register number into every program, whether or not its pass reads the
    // constant.
    for (int p = 0; p < 2; p++) {
        const CpuPassProgram* program = k.c->cpuPassPrograms[p];
        EXPECT_EQ(program->constantSet[v], 1);
        EXPECT_EQ(program->constantSet[l2], 1);
        EXPECT_EQ(program->constants[v].v[2], 3.0f);
        EXPECT_EQ(program->constants[l2].v[0], 5.0f);
        EXPECT_EQ(program->matrices[b1].m[7], 7.0f);
    }
}

// ---------------------------------------------------------------------------
// Robustness: every corpus effect, whole and cut at a few dozen places, on
// every target of the other family: a compile that fails says so, one that
// succeeds gives a file of bounded lines.

TEST(OtherTargets, CorpusTextsWholeAndCut)
{
    std::vector<std::string> texts;
    for (const char* name :
         {"builtin_engine_pixel.fx", "builtin_engine_vertex.fx", "builtin_fsr_easu.fx", "builtin_fsr_rcas.fx",
          "builtin_fsr_sizedest.fx", "builtin_math.fx", "builtin_sampling.fx", "conditions.fx", "diffuse_only.fx",
          "every_section.fx", "lit.fx", "loops.fx", "macros.fx", "morph.fx", "routines.fx", "skinning_palette.fx",
          "skinning_plain.fx", "stages.fx", "two_passes.fx"}) {
        std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/corpus/" + name);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(texts.back().empty()) << name;
    }
    int compiled = 0;
    for (const std::string& whole : texts) {
        for (int cut = 0; cut <= 24; cut++) {
            // Step 0 is the empty text, step 24 the whole one, and the steps between cut after
            // that many 24ths: step 6 of a text of 2400 characters keeps 600. The cuts fall inside
            // names, blocks and statements alike.
            std::string text = cut == 24 ? whole : whole.substr(0, whole.size() * (size_t)cut / 24);
            for (uint32_t flags : {kD3D9, kD3D10, kMetal, 0x47800u, 0x4000u}) {
                for (int mode : {-1, 2}) {
                    Compiled k(text, mode, flags);
                    // The fetch has to give a text even after a failed compile, never null, and
                    // the caller frees it. It comes before the loop over programText, since it is
                    // what puts the file's lines into that list.
                    char* file = getVertexProgramText(k.c, 0);
                    ASSERT_NE(file, nullptr);
                    free(file);
                    for (const TextLineNode* n = k.c->programText.head; n; n = n->next)
                        ASSERT_LT(strlen(n->text), 256u);
                    if (!k.ok) {
                        EXPECT_FALSE(k.message().empty());
                    }
                    // Many of the cut texts are expected to fail, so success is only counted. The
                    // final check makes sure that the test does not pass with every compile
                    // refused.
                    compiled += k.ok;
                }
            }
        }
    }
    EXPECT_GT(compiled, 0);
}

// The statement lines of the assembly forms: D3D lower-case mnemonics, ARB
// upper case and the matrix product as one dot product per row.
TEST(AssemblyPass, StatementLinesOfTheAssemblyForms)
{
    // The statements stand as the translator takes them, without blanks or semicolons and with one
    // on each line. Between them they cover the products, the sum chain, the division and the
    // cross product.
    const char* section =
        "oPos=iPos*4M\noDiffuse=V*iDiffuse\nr1=V|iNorm\nr2=V+iNorm-V\nr3=V/iNorm\nr4=V^iNorm\n"
        "r5=iNorm*3M\n";
    AssemblyRecord d3d(1);
    addShaderConstant(d3d.c, "M", 1, 4, "M");
    addShaderConstant(d3d.c, "V", 2, 1, "V");
    addShaderConstant(d3d.c, "trigo_cst", 2, 1, "trigo_cst");
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = section;
    // The division multiplies by the reciprocal of the w component alone. The cross product takes
    // two instructions: the x result is V.y * N.z, from which the mad takes V.z * N.y. m3x3 fills
    // only xyz, so w comes from trigo_cst.x, and that constant has to be registered although no
    // statement names it.
    Lines text = afterVersion(d3d.pass(sections), "vs.2.x");
    // The constants are their registers, as the effect's VertexShaderConstant
    // lines bind them (M c0 to c3, V c4, trigo_cst c5); vs.2.x numbers the
    // inputs compactly (the normal is v1 without BLEND).
    EXPECT_EQ(text, (Lines{"dcl_position v0", "m4x4 oPos,v0,c0", "mul oD0,c4,v1", "dp3 r1,c4,v1", "mov r2,c4",
                           "add r2,r2,v1", "sub r2,r2,c4", "rcp r0,v1.w", "mul r3,c4,r0", "mul r0,c4.yzxw,v1.zxyw",
                           "mad r4,-c4.zxyw,v1.yzxw,r0", "m3x3 r5.xyz,v1,c0", "mov r5.w,c5.x", "};", "", "", "}"}))
        << shadertest::joined(text);

    // ARB: the same statements with upper-case mnemonics and the rows.
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    c->target = 1;
    c->highLevelShaders = 0;
    c->shaderModel3 = 0;
    addShaderConstant(c, "M", 1, 4, "M");
    addShaderConstant(c, "V", 2, 1, "V");
    selectRegisterNames(c, 1);
    TextLineList list;
    // The translation writes to the list that is current in the compiler, so the local list is set
    // there as well as being passed in. It has to live until the compiler has been released at the
    // end of the test.
    c->currentList = &list;
    translateSectionBody(c, "oPos=iPos*4M\noDiffuse=V*iDiffuse\nr2=V+iNorm\n", &list);
    // A single sum needs just one ADD. The longer chain in the D3D part had to copy its first
    // operand into the destination before it could go on adding and subtracting there.
    EXPECT_EQ(lines(list), (Lines{"DP4 oPos.x,iPos,M[0]", "DP4 oPos.y,iPos,M[1]", "DP4 oPos.z,iPos,M[2]",
                                  "DP4 oPos.w,iPos,M[3]", "MUL oDiffuse,V,iDiffuse", "ADD r2,V,iNorm"}))
        << shadertest::joined(lines(list));
    clearLineList(&list);
    releaseShaderCompiler(c);
    delete c;
}

// The assembly forms of the math built-ins, the sine series included.
TEST(AssemblyBuiltins, MathForms)
{
    // arb chooses between the two assembly languages. An empty list of lines means that the call
    // has no form there, and the loop then expects a syntax error as well as no output.
    struct Case {
        const char* statement;
        bool arb;
        Lines lines;
    };
    // The D3D assembly names the constants by their registers: V c0, W c1,
    // trigo_cst c2 and M c3 to c6; ARB by their names.
    const Case cases[] = {
        {"r1=abs(V)", false, {"max r1,c0,-c0"}},
        {"r1=log2(V)", true, {"LG2 r1,V"}},
        {"r1=exp2(V)", true, {"EX2 r1,V"}},
        {"r1=mul_x2(V,W)", true, {"ADD_SAT V,V,V", "MUL_SAT r1,V,W"}},
        {"r1=mul_x2(V,W)", false, {"mul_x2 r1,c0,c1"}},
        {"r1=lerp(V,W,V)", false, {"lrp r1,c0,c0,c1"}},
        {"r1=normalize(V)", true, {"DP3 r0,V,V", "RSQ r0,r0.w", "MUL r1,V,r0"}},
        {"r1=rcp(V)", false, {"rcp r1,c0.w"}},
        {"r1=dot4(V,W)", true, {"DP4 r1,V,W"}},
        {"r1=frac(V)", false, {"frc r1,c0"}},
        {"r1=max(V,W)", true, {"MAX r1,V,W"}},
        {"r1=slt(V,W)", false, {"slt r1,c0,c1"}},
        {"r1=equation(V,W)", false, {"dp3 r1,c0,-c1"}},
        {"r1=plane(V,W)", true, {"MOV r0,V", "MOV r0.w,trigo_cst.z", "DP4 r1,r0,W"}},
        {"r1=sample(2,V)", false, {"texld r1,c0,s2"}},
        {"r1=sample.xyz(2,V)", false, {}},
        {"r1=RGBToValue(V)", false, {}},
        {"r1=interpolate(V,W,V,M)", false, {"mov r0.xyz,c1", "sub r0.xyz,r0,c0", "mad r0,r0,c0,c0", "m4x4 r1,r0,c3"}},
        {"r1=normal_interpolate_base(V,W,V)", true, {"SUB r0.xyz,W,V", "MAD r1.xyz,r0,V,V", "MOV r1.w,trigo_cst.x"}},
        {"r1=normal_interpolation(V,W,V,W,M)",
         true,
         {"MUL r0.xyz,V,V", "MAD r0.xyz,W,W,r0", "DP3 r1.x,r0,M[0]", "DP3 r1.y,r0,M[1]", "DP3 r1.z,r0,M[2]",
          "MOV r1.w,trigo_cst.x"}},
    };
    for (const Case& k : cases) {
        ShaderCompiler* c = new ShaderCompiler;
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = k.arb ? 1 : 0;
        c->highLevelShaders = 0;
        c->shaderModel3 = 0;
        addShaderConstant(c, "V", 2, 1, "V");
        addShaderConstant(c, "W", 2, 1, "W");
        addShaderConstant(c, "trigo_cst", 2, 1, "trigo_cst");
        // The order of these declarations gives the register numbers the D3D rows expect. The
        // matrix comes last because it takes four registers, and placing it earlier would shift
        // all the constants after it.
        addShaderConstant(c, "M", 1, 4, "M");
        c->highLevelShaders = 1;  // the sampling rows (a ps.2.x head)
        selectRegisterNames(c, k.arb ? 1 : 2);
        // The flag is needed only while the names are selected. It is cleared again so that the
        // statements take their plain assembly forms, and the line below sets it once more for the
        // sampling rows.
        c->highLevelShaders = 0;
        if (strstr(k.statement, "sample")) c->highLevelShaders = 1;
        TextLineList list;
        c->currentList = &list;
        std::string text = std::string(k.statement) + "\n";
        translateSectionBody(c, text.c_str(), &list);
        EXPECT_EQ(lines(list), k.lines) << k.statement;
        // No line is a call without a form there: refused.
        EXPECT_EQ(c->syntaxError != 0, k.lines.empty()) << k.statement;
        clearLineList(&list);
        releaseShaderCompiler(c);
        delete c;
    }

    // The assembly-only sample of ps.1.4: the result register of the
    // sampler, "phase" before a read at a register.
    {
        ShaderCompiler* k = new ShaderCompiler;
        ShaderCompiler_construct(k);
        resetShaderCompiler(k, -1);
        k->target = 0;
        k->highLevelShaders = 0;
        k->shaderModel3 = 0;
        selectRegisterNames(k, 2);
        TextLineList out;
        k->currentList = &out;
        // The first read takes its coordinates from t0 and needs no phase. The second takes them
        // from r4, which the program has worked out itself, so the phase line has to come in
        // between. Sampler 1 loads r1 and sampler 2 loads r2, and each is then moved to the
        // register that was asked for.
        translateSectionBody(k, "r4=sample(1,Tex0)\nr3=sample(2,r4)\n", &out);
        EXPECT_EQ(lines(out), (Lines{"texld r1,t0", "mov r4,r1", "phase", "texld r2,r4", "mov r3,r2"}))
            << shadertest::joined(lines(out));
        clearLineList(&out);
        releaseShaderCompiler(k);
        delete k;
    }

    // sin on ARB into a whole register: the 20 series lines, the product
    // into d.x and its copy into d.yzw, on two temporaries.
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    c->target = 1;
    // The series reads its offsets and factors from these constants, so they must be registered
    // before the statement is translated, although the script names only V.
    for (const char* name : {"V", "trigo_mod", "trigo_cst", "trigo_cst2"}) addShaderConstant(c, name, 2, 1, name);
    selectRegisterNames(c, 1);
    TextLineList list;
    c->currentList = &list;
    translateSectionBody(c, "r5=sin(V)\n", &list);
    Lines sine = lines(list);
    ASSERT_EQ(sine.size(), 22u) << shadertest::joined(sine);
    EXPECT_EQ(sine[0], "ADD r2.x,V.x,trigo_mod.x");
    // The y result of EXP is the fractional part of its operand. That brings the angle into one
    // period, whatever its size, before the series is worked out.
    EXPECT_EQ(sine[2], "EXP r1.y,r2.x");
    EXPECT_EQ(sine[20], "MUL r5.x,r2.x,r1.x");
    EXPECT_EQ(sine[21], "MOV r5.yzw,r5.x");
    clearLineList(&list);
    translateSectionBody(c, "r5.y=cos(V.z)\n", &list);
    Lines cosine = lines(list);
    // The destination is the single component r5.y, so the copy into the other components is not
    // needed and one line fewer is written than for the sine above.
    ASSERT_EQ(cosine.size(), 21u) << shadertest::joined(cosine);
    EXPECT_EQ(cosine[0].rfind("ADD ", 0), 0u);
    // The cosine runs through the same series and differs in the offset added at the start,
    // trigo_mod.w in place of trigo_mod.x. The swizzle V.z also shows that the given component is
    // used, where a plain V falls back to x.
    EXPECT_NE(cosine[0].find(",V.z,trigo_mod.w"), std::string::npos) << cosine[0];
    clearLineList(&list);
    releaseShaderCompiler(c);
    delete c;
}

// MODEL3NOFLOW takes the flag form on the D3D9 style: no branch is written,
// the discard is one conditional line.
TEST(HighLevelEffectFile, NoFlowTechniqueBlendsItsConditionals)
{
    Compiled k(
        "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX MODEL;\nVECTOR VAR;\n[TECHNIQUE] MODEL3NOFLOW\n[PASS0]\n"
        "[POSITION]\ns = iPos *4 MODEL;\nif (s.z > VAR.z) { s.w = 1.0; }\noPos = s;\n[SHADER]\nc = Diffuse;\n"
        "if (c.a < 0.0625) discard;\nOut = c;\n[END]\n",
        -1, kD3D9);
    ASSERT_TRUE(k.ok) << k.message();
    std::string file = k.vertex(0);
    // The condition is stored as a number, 1.0 or 0.0, in r11.x, and the assignment becomes a sum
    // weighted by it. With the flag at 1 the new value gives r11.z = 1.0 * 1 = 1.0, and with 0
    // that term vanishes and r11.w alone supplies r0.w.
    EXPECT_NE(file.find("r11.x = ( r0.z >= VAR.z ) ? 1.0f : 0.0f;"), std::string::npos) << file;
    EXPECT_NE(file.find("r11.z = 1.0f * r11.x;"), std::string::npos) << file;
    EXPECT_NE(file.find("r0.w = r11.z + r11.w;"), std::string::npos) << file;
    EXPECT_NE(file.find("if (r1.a<0.0625f) discard;"), std::string::npos) << file;
    // The discard above may keep its if, as it is a single conditional line. The assignment may
    // not, so no line may start a branch on r0.z, the left side of the vertex condition.
    EXPECT_EQ(file.find("if (r0.z"), std::string::npos) << file;
}
