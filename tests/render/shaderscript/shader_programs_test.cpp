// The GLSL pass writer and the program texts: the alpha test and the colour
// output, the temporaries, the emulated texture stages, the attributes of
// the vertex format, the routines of each pass and the join's indentation.
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using shadertest::joined;
using shadertest::lines;

// Builds an effect with one pass. A null shader leaves out [SHADER], and the fragment body is then
// made from the texture stage states. Tex is bound to stage 0 before the caller's states are
// added, so those may read the texture there.
std::string withStates(const char* shader, const char* states)
{
    std::string text = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Tex;\n[TECHNIQUE]\n[PASS0]\n";
    text += "[POSITION]\noPos = iPos;\n";
    if (shader) text += std::string("[SHADER]\n") + shader + "\n";
    text += std::string("[RENDER_STATE]\nTEXTURE[0] Tex\n") + states + "\n";
    return text;
}

TEST(ShaderPrograms, AlphaTest)
{
    // The condition discards, so it is the opposite of the state's function: LESS keeps a pixel
    // when its alpha is below the reference and therefore discards on ">=". Without a function the
    // test discards on "<", that is, it keeps greater or equal. The reference 128 is scaled to
    // 128/255, printed as 0.502, and without a reference 0.063 is used.
    struct Case {
        const char* function;  // "" for none
        const char* reference;
        const char* condition;  // %s is the colour operand
    } cases[] = {
        {"", "VAR", "if (%s.a<REFALPHA.x)"},
        {"", "128", "if (%s.a<0.502)"},
        {"", "", "if (%s.a<0.063)"},
        {"LESS", "VAR", "if (%s.a>=REFALPHA.x)"},
        {"LESS", "128", "if (%s.a>=0.502)"},
        {"LESS", "", "if (%s.a>=0.063)"},
        {"LEQUAL", "VAR", "if (%s.a>REFALPHA.x)"},
        {"LEQUAL", "128", "if (%s.a>0.502)"},
        {"LEQUAL", "", "if (%s.a>0.063)"},
        {"GREATER", "VAR", "if (%s.a<=REFALPHA.x)"},
        {"GREATER", "128", "if (%s.a<=0.502)"},
        {"GREATER", "", "if (%s.a<=0.063)"},
    };
    for (const Case& k : cases) {
        std::string states = "AlphaTest True\n";
        // An empty entry leaves the whole line out, which is how the default is reached.
        if (k.function[0]) states += std::string("AlphaFunc ") + k.function + "\n";
        if (k.reference[0]) states += std::string("AlphaRef ") + k.reference + "\n";
        // The ending must be the same whether the colour comes from [SHADER] or from the emulated
        // stages.
        for (bool shader : {true, false}) {
            Compiled r(withStates(shader ? "Out = Diffuse;" : nullptr, states.c_str()));
            ASSERT_TRUE(r.ok) << r.message();
            char condition[64];
            snprintf(condition, sizeof condition, k.condition, "r0");
            std::vector<std::string> body = lines(r.c->fragmentBody[0]);
            // Has to stop the test when it fails, because end() - 5 on a shorter list would point
            // before its start.
            ASSERT_GE(body.size(), 5u);
            std::vector<std::string> tail(body.end() - 5, body.end());
            std::vector<std::string> expected = {condition, "{", "discard", "}", "gl_FragColor = r0"};
            EXPECT_EQ(tail, expected) << states << (shader ? " [SHADER]" : " stages");
            // A pass with ALPHAREF VAR reads the uniform that the declarations hold.
            bool declared = r.fragment().find("uniform vec4 REFALPHA;") != std::string::npos;
            // The uniform must be declared exactly when the reference is VAR. A declaration with a
            // numeric reference fails here too.
            EXPECT_EQ(declared, strcmp(k.reference, "VAR") == 0);
        }
    }
    // Without the test only the colour is written.
    Compiled plain(withStates("Out = Diffuse;", "AlphaTest False"));
    EXPECT_EQ(lines(plain.c->fragmentBody[0]).back(), "gl_FragColor = r0");
    EXPECT_EQ(lines(plain.c->fragmentBody[0]).size(), 5u);  // "", "vec4 r0", "", the move, the colour
}

TEST(ShaderPrograms, Temporaries)
{
    Compiled r(withStates("c = Diffuse*Diffuse;\nOut = c;", ""));
    ASSERT_TRUE(r.ok) << r.message();
    // The product is first computed in r0 and then moved to r1, the register of "c". Out reads "c"
    // directly and needs no register of its own, so just two are declared.
    EXPECT_EQ(joined(lines(r.c->fragmentBody[0])),
              "\nvec4 r0\nvec4 r1\n\nr0 = gl_Color * gl_Color\nr1 = r0\ngl_FragColor = r1\n");
    // The vertex temporaries always hold the scratch temporaries.
    EXPECT_EQ(joined(lines(r.c->vertexTemporaries[0])), "vec4 r29;\nvec4 r30;\nvec4 r31;\n");
    // A pass without [SHADER] declares r0 to r4 and writes r0.
    Compiled stages(withStates(nullptr, ""));
    std::vector<std::string> body = lines(stages.c->fragmentBody[0]);
    // The body opens with an empty line, so the five declarations end at position 6.
    // StageEmulation skips the same six lines.
    std::vector<std::string> head(body.begin(), body.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"", "vec4 r0", "vec4 r1", "vec4 r2", "vec4 r3", "vec4 r4"}));
    EXPECT_EQ(body.back(), "gl_FragColor = r0");
}

TEST(ShaderPrograms, StageEmulation)
{
    // In the emitted lines r1 and r2 hold the two arguments, r0 the running result, and r3 and r4
    // the arguments less 0.5. That bias has 0.0 in its last place, so alpha is not shifted.
    // Without an AlphaOp no line writes r0.w. A disabled one writes 1.0 in stage 0 and nothing in
    // stage 1. The last case leaves stage 1 unset and stage 2 still runs, reading the result of
    // stage 0 as Current.
    struct Case {
        const char* states;
        const char* lines;
    } cases[] = {
        {"", "r0 = vec4(1.0,1.0,1.0,1.0)\n"},
        {"ColorOp[1] Modulate\nColorArg1[1] Texture", "r0 = vec4(1.0,1.0,1.0,1.0)\n"},  // stage 0 unset: white
        {"ColorOp[0] Modulate\nColorArg1[0] Texture\nColorArg2[0] Diffuse\nAlphaOp[0] SelectArg1",
         "r1 = texture2D(Tex, gl_TexCoord[0].xy)\nr2 = gl_Color\nr0.xyz = r1.xyz * r2.xyz\nr0.w = r1.w\n"},
        {"ColorOp[0] SelectArg1\nColorArg1[0] Specular\nAlphaOp[0] Disable\n"
         "ColorOp[1] SelectArg1\nColorArg1[1] Current\nAlphaOp[1] Disable",
         "r1 = gl_SecondaryColor\nr0.xyz = r1.xyz\nr0.w = 1.0\nr1 = r0\nr0.xyz = r1.xyz\n"},
        {"ColorOp[0] Dot3\nColorArg1[0] Diffuse\nColorArg2[0] Specular",
         "r1 = gl_Color\nr2 = gl_SecondaryColor\nr3 = r1 - vec4(0.5,0.5,0.5,0.0)\nr4 = r2 - vec4(0.5,0.5,0.5,0.0)\n"
         "r0.x = 2.0 * dot(r3.xyz,r4.xyz)\nr0.xyz = r0.xxx\n"},
        {"ColorOp[0] AddSigned2X\nColorArg1[0] Diffuse\nColorArg2[0] Diffuse\nAlphaOp[0] Add",
         "r1 = gl_Color\nr2 = gl_Color\nr3 = r1 - vec4(0.5,0.5,0.5,0.0)\nr4 = r2 - vec4(0.5,0.5,0.5,0.0)\n"
         "r0.xyz = 2.0 * (r3.xyz + r4.xyz)\nr0.w = r1.w + r2.w\n"},
        {"ColorOp[0] Modulate2X\nColorArg1[0] Diffuse\nColorArg2[0] Diffuse\nColorOp[2] Subtract\n"
         "ColorArg1[2] Current\nColorArg2[2] Diffuse\nAlphaOp[2] Subtract",
         "r1 = gl_Color\nr2 = gl_Color\nr0.xyz = 2.0 * r1.xyz * r2.xyz\nr2 = gl_Color\nr1 = r0\nr0.xyz = r1.xyz - "
         "r2.xyz\n"
         "r0.w = r1.w - r2.w\n"},
    };
    for (const Case& k : cases) {
        Compiled r(withStates(nullptr, k.states));
        ASSERT_TRUE(r.ok) << r.message();
        std::vector<std::string> body = lines(r.c->fragmentBody[0]);
        // Both ends are cut off, so the table lists just the statements of the stages.
        std::vector<std::string> statements(body.begin() + 6, body.end() - 1);  // the r0 to r4 lines, the output
        EXPECT_EQ(joined(statements), k.lines) << k.states;
    }
    // A stage that reads a texture no TEXTURE line binds.
    Compiled unbound("[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nColorOp[0] SelectArg1\nColorArg1[0] Texture\n");
    EXPECT_FALSE(unbound.ok);
    // The error text names the stage whose texture is missing.
    EXPECT_STREQ(unbound.c->errorText, "TEXTURE[0]");
}

TEST(ShaderPrograms, Attributes)
{
    // The attributes follow the format, not what the shader reads: the pass uses only the
    // position. MORPH stands for several at once, a normal, a second position and normal, and a
    // texture coordinate, without naming them.
    struct Case {
        const char* format;
        std::vector<std::string> attributes;
    } cases[] = {
        {"XYZ DIFFUSE TEX0",
         {"attribute vec4 VertexPosition;", "attribute vec4 VertexColor;", "attribute vec2 MultiTexCoord0;"}},
        {"XYZ MORPH",
         {"attribute vec4 VertexPosition;", "attribute vec3 VertexNormal;", "attribute vec4 VertexPosition2;",
          "attribute vec3 VertexNormal2;", "attribute vec2 MultiTexCoord0;"}},
        {"XYZ NORMAL SPECULAR TEX1 TEX2 TEX3",
         {"attribute vec4 VertexPosition;", "attribute vec3 VertexNormal;", "attribute vec4 VertexSecondaryColor;",
          "attribute vec2 MultiTexCoord1;", "attribute vec2 MultiTexCoord2;", "attribute vec2 MultiTexCoord3;"}},
        {"XYZ BLEND", {"attribute vec4 VertexPosition;", "attribute vec4 IWeights;"}},
    };
    for (const Case& k : cases) {
        Compiled r(std::string("[VERTEXFORMAT]\n") + k.format + "\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n");
        ASSERT_TRUE(r.ok) << r.message();
        std::vector<std::string> attributes;
        std::string vertex = r.vertex();
        size_t at = 0;
        while ((at = vertex.find("attribute ", at)) != std::string::npos) {
            size_t end = vertex.find('\n', at);
            attributes.push_back(vertex.substr(at, end - at));
            // Going on from the end of the line keeps the search from finding the same attribute
            // again.
            at = end;
        }
        // Compares the order as well as the names.
        EXPECT_EQ(attributes, k.attributes) << k.format;
    }
    // A skinned effect: the globals, then the unpacking after the temporaries.
    Compiled skinned("[VERTEXFORMAT]\nXYZ BLEND\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n");
    std::string v = skinned.vertex();
    // Weights and WIndices are globals rather than locals of main, so they stand before it, right
    // after the attributes.
    EXPECT_NE(v.find("attribute vec4 IWeights;\n\nvec4 Weights;\nivec4 WIndices;\n\n"), std::string::npos) << v;
    // Each input component packs an index and a weight as index * 2 + weight. For example 6.5
    // gives int(3.25) = 3 as the index and 6.5 - 6.0 = 0.5 as the weight. This works only while
    // the weight is at least 0 and less than 2. The index has to be computed first, since the
    // weight line uses it.
    EXPECT_NE(
        v.find(
            "  vec4 r31;\n  WIndices.x  = int(IWeights.x/2.0);\n  Weights.x = IWeights.x - (float(WIndices.x)*2.0);\n"
            "  WIndices.y  = int(IWeights.y/2.0);\n"),
        std::string::npos)
        << v;
    // The unpacking ends before the first statement of the pass, so that statements can already
    // read both globals.
    EXPECT_NE(
        v.find("  Weights.w = IWeights.w - (float(WIndices.w)*2.0);\n  \n  \n  \n  gl_Position = VertexPosition;\n"),
        std::string::npos)
        << v;
}

TEST(ShaderPrograms, ProgramLayout)
{
    Compiled r(
        "[DEFINES]\nPSCONST k=0.5,0.5,0.5,1;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[SHADER]\n"
        "c = Diffuse;\nif (c.w < 0.5) { discard; }\nOut = c*k;\n");
    ASSERT_TRUE(r.ok) << r.message();
    // Compares the whole text, so blank lines and indentation count too. "c" lives in r0, and the
    // condition and the product read it there. The product goes to r1, which becomes the output.
    // The constant k is written as an initialised global above main, not as a uniform.
    EXPECT_EQ(r.fragment(),
              "vec4 k = vec4 ( 0.50000000,0.50000000,0.50000000,1.00000000 );\n"
              "\n\n"  // no routines, no FSR text: two empty lines
              "void main(void)\n"
              "{\n"
              "  \n"
              "  vec4 r0;\n"
              "  vec4 r1;\n"
              "  \n"
              "  r0 = gl_Color;\n"
              "  if (r0.w<0.5)\n"
              "  {\n"
              "    discard;\n"
              "  }\n"
              "  r1 = r0 * k;\n"
              "  gl_FragColor = r1;\n"
              "}\n");
    // A pass whose fragment list is empty still gives a whole program; the
    // vertex program is never null.
    Compiled empty("[TECHNIQUE]\n[PASS0]\n");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.vertex().find("void main(void)\n{\n"), empty.vertex().find("void main(void)"));
    // The two stages answer differently for a pass that does not exist: the vertex side gives an
    // empty text, the fragment side null, which the helper shows as "(null)".
    EXPECT_EQ(empty.vertex(1), "");  // no such pass
    EXPECT_EQ(empty.fragment(1), "(null)");
    // Without fragment programs the fetch gives null and leaves the list alone.
    appendLineNode(&empty.c->programText, "kept");
    // Switched off after the compile, so this tests the fetch and not the translation.
    empty.c->fragmentProgramsEnabled = 0;
    EXPECT_EQ(empty.fragment(0), "(null)");
    // The line added above would be gone if the fetch had started to build a program in this list.
    EXPECT_EQ(lines(empty.c->programText), std::vector<std::string>{"kept"});
}

TEST(ShaderPrograms, Join)
{
    TextLineList list;
    // A "{" is written at the current depth and then raises it, while a "}" lowers the depth
    // first, so both braces of a block line up. Each level is two spaces.
    for (const char* line : {"void main(void)", "{", "a = b;", "if (x)", "{", "discard;", "}", "}", "}", "tail"})
        appendLineNode(&list, line);
    char* text = joinProgramText(&list);
    // A surplus "}" takes the depth below zero: no indent, never a crash.
    EXPECT_STREQ(text, "void main(void)\n{\n  a = b;\n  if (x)\n  {\n    discard;\n  }\n}\n}\ntail\n");
    // The joined text is a separate block that the caller must free. The list keeps its nodes and
    // is cleared on its own.
    free(text);
    clearLineList(&list);
    char* none = joinProgramText(&list);
    // An empty list still gives an allocated empty string rather than null, and it has to be freed
    // as well.
    EXPECT_STREQ(none, "");
    free(none);
}

TEST(ShaderPrograms, RoutinesOfEachPass)
{
    // Two passes with routines: each program holds the routines of its own pass.
    Compiled r(
        "[TECHNIQUE]\n[PASS0]\n[FUNCTIONS]\nvec4 first(vec4 p)\n{\n p;\n};\n[POSITION]\noPos = first(iPos);\n"
        "[SHADER]\nOut = Diffuse;\n[PSFUNCTIONS]\nvec4 shade(vec4 c)\n{\n c;\n};\n"
        "[PASS1]\n[FUNCTIONS]\nvec4 second(vec4 p)\n{\n p;\n};\n[POSITION]\noPos = second(iPos);\n"
        "[SHADER]\nOut = shade2(Diffuse);\n[PSFUNCTIONS]\nvec4 shade2(vec4 c)\n{\n c;\n};\n");
    ASSERT_TRUE(r.ok) << r.message();
    // Checked before the fetches below, which ask for passes 0 and 1.
    ASSERT_EQ(getShaderPassCount(r.c), 2);
    // Counting instead of a plain search also catches a routine that was written twice into one
    // program.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count(r.vertex(0), "vec4 first(vec4 p)"), 1u);
    EXPECT_EQ(count(r.vertex(0), "vec4 second("), 0u);
    EXPECT_EQ(count(r.vertex(1), "vec4 second(vec4 p)"), 1u);
    EXPECT_EQ(count(r.vertex(1), "vec4 first("), 0u);
    EXPECT_EQ(count(r.fragment(0), "vec4 shade(vec4 c)"), 1u);
    EXPECT_EQ(count(r.fragment(1), "vec4 shade2(vec4 c)"), 1u);
    // The "(" is part of the pattern because pass 1 does contain "vec4 shade2(", which a search
    // for the bare name would match.
    EXPECT_EQ(count(r.fragment(1), "vec4 shade("), 0u);
    // The [PSFUNCTIONS] section comes after the [SHADER] that calls shade2, so a call may precede
    // its routine in the source. The argument is translated inside the call, from Diffuse to
    // gl_Color.
    EXPECT_NE(r.fragment(1).find("  r0 = shade2(gl_Color);\n"), std::string::npos) << r.fragment(1);
}

}  // namespace
