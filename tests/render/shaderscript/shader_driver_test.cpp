// The compile driver: construction, reset and release, the flag word, the
// technique scan, the section loop, the technique choice and the pass set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/shaderscript/shader_compiler.h"

namespace {

// One compile wrapped in an object: the constructor runs construct, reset and compile in that
// order, and the destructor releases the tables before it deletes the record. Tests then read the
// fields of `c` directly.
struct Compiled {
    // Owned through a raw pointer and deleted in the destructor, so a `Compiled` must not be
    // copied; two copies would delete the same record twice.
    ShaderCompiler* c = new ShaderCompiler;
    // Kept after the compile because `message()` passes the same text again, for the search that
    // turns the error text into a line number.
    std::string source;
    bool ok = false;
    explicit Compiled(std::string text, uint32_t flags = kShaderFlagsGL, int mode = -1, int sizeDest0 = 0)
        : source(std::move(text))
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, mode);
        // This has to follow the reset, which sets `sizeDest0Wanted` back to 0, and precede the
        // compile that is to see it.
        c->sizeDest0Wanted = sizeDest0;
        ok = compileShaderScript(c, source.c_str(), flags);
    }
    ~Compiled()
    {
        releaseShaderCompiler(c);
        delete c;
    }
    std::string message() const
    {
        char out[256];
        formatShaderErrorText(c, source.c_str(), out, (int)sizeof out);
        return out;
    }
};

// Copies the texts out in list order, so the result can be compared as a whole and stays valid
// after the list is cleared.
std::vector<std::string> lines(const TextLineList& list)
{
    std::vector<std::string> out;
    for (const TextLineNode* n = list.head; n; n = n->next) out.push_back(n->text);
    return out;
}

// Checks the record at three stages: freshly constructed, reset after a compile, and released
// after a second compile. The middle stage must compile something first, or the zeros after the
// reset would prove nothing.
TEST(ShaderCompilerRecord, ConstructResetAndRelease)
{
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    EXPECT_EQ(getShaderPassCount(c), 0);
    EXPECT_EQ(c->vertexAnimationKind, -1);
    EXPECT_EQ(c->flowControl, 1);
    EXPECT_EQ(c->pixelFunctionsDone, 1);
    EXPECT_EQ(c->highLevelStatements, 0);
    EXPECT_EQ(c->countInstructionSlots, 0);
    // Every location of every pass starts at -666, a marker that cannot be mistaken for location
    // 0.
    for (auto& pass : c->attributeLocations)
        for (int32_t location : pass) EXPECT_EQ(location, -666);
    EXPECT_EQ(c->effectConstants.head, nullptr);
    EXPECT_EQ(c->effectConstants.count, 0);
    EXPECT_EQ(c->effectConstants.currentIndex, -1);
    EXPECT_EQ(c->glDeclarations.currentIndex, -1);
    EXPECT_EQ(c->cpuPassPrograms[0], nullptr);
    // Render states lie in one array at technique * 4 + pass, so 15 = 3 * 4 + 3 is the last pass
    // of the last technique. 500 is what a state reads until a script sets it.
    EXPECT_EQ(c->passRenderStates[15].states[kStateSpare], 500);
    EXPECT_STREQ(shaderAttributeNames[5], "IWeights");

    resetShaderCompiler(c, 2);
    EXPECT_EQ(c->vertexAnimationKind, 2);
    // The script fills one table of each sort (a constant, a texture, a pixel constant, a render
    // state), so the checks after the next reset have something to see cleared.
    EXPECT_TRUE(compileShaderScript(c,
                                    "[DEFINES]\nMATRIX W;\nTEXTURE Tex;\nTEXTUREVS H;\nPSCONST p=1;\n"
                                    "[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nBlend True\n",
                                    kShaderFlagsGL));
    EXPECT_GT(c->constantRegisterCount, 0);
    EXPECT_EQ(c->passRenderStates[0].states[kStateBlend], 508);
    // A reset clears what the compile left, tables and states alike.
    c->syntaxError = 1;
    c->sizeDest0Wanted = 1;
    resetShaderCompiler(c, 0);
    EXPECT_EQ(c->constantRegisterCount, 0);
    EXPECT_EQ(c->textureCount, 0);
    EXPECT_EQ(c->textureNames[0], nullptr);
    EXPECT_EQ(c->psConstantCount, 0);
    EXPECT_EQ(c->glDeclarations.count, 0);
    EXPECT_EQ(c->passRenderStates[0].states[kStateBlend], 500);
    EXPECT_EQ(c->syntaxError, 0);
    EXPECT_EQ(c->sizeDest0Wanted, 0);
    EXPECT_EQ(c->registerAliasCount, 0);

    EXPECT_TRUE(compileShaderScript(c, "[DEFINES]\nVECTOR V;\nTEXTURE T;\n[TECHNIQUE]\n[PASS0]\n", kShaderFlagsGL));
    // Release empties the tables but leaves the record itself allocated, which is why its fields
    // can still be read here and the caller deletes it at the end.
    releaseShaderCompiler(c);
    EXPECT_EQ(c->textureCount, 0);
    EXPECT_EQ(c->vertexTextureCount, 0);
    EXPECT_EQ(c->textureNames[0], nullptr);
    EXPECT_EQ(c->constantNames.items, nullptr);
    EXPECT_EQ(c->constantValueTexts.items, nullptr);
    EXPECT_EQ(c->declaredVariableCount, 0);
    EXPECT_EQ(c->floatVariableCount, 0);
    EXPECT_EQ(c->glDeclarations.head, nullptr);
    EXPECT_EQ(c->glDeclarations.currentIndex, -1);
    delete c;
}

// Runs small scripts through the whole compile and checks result, pass count and error text
// together. A failed row expects 0 passes even where valid pass headers came before the error.
TEST(ShaderDriver, TextsAndResults)
{
    // `errorText` is the raw text left in the record, not the formatted message. It holds the
    // offending word in most failing rows, but a full sentence for the illegal function call. The
    // rows also show the limits: [PASS4] and a fifth [TECHNIQUE] both fail, so each is held to
    // four.
    struct Case {
        const char* text;
        bool ok;
        int passes;
        const char* errorText;
    } cases[] = {
        {"", true, 0, ""},
        {"[VERTEXFORMAT]\nXYZ\n[POSITION]\nr0=iPos;\n", true, 0, ""},  // no technique: no pass
        {"[FOO]\n", false, 0, "[FOO]"},
        {"[technique]\n[pass0]\n[position]\nr0 = iPos;\n[end]\n", true, 1, ""},  // headers in any case
        {"[TECHNIQUE]\n[PASS0]\n[PASS4]\n", false, 0, "[PASS4]"},
        {"[TECHNIQUE]\n[PASS0]\n[PASS1]\n[PASS2]\n[PASS3]\n[END]\n", true, 4, ""},
        {"[TECHNIQUE]\n[PASS0]\n[PASS1]\n", true, 1, ""},  // a pass counts from the word after its header
        {"[TECHNIQUE] T1\n[PASS0]\n[PASS1]\n[TECHNIQUE] T2\n[PASS0]\n", true, 2, ""},
        {"[TECHNIQUE]\n[TECHNIQUE]\n[TECHNIQUE]\n[TECHNIQUE]\n[TECHNIQUE]\n", false, 0, "[TECHNIQUE]"},
        {"[TECHNIQUE]\n[PASS0]\nGetNormalMatrix(r0);\n", false, 0, "Illegal call of function."},
        {"[TECHNIQUE]\r\nDOT3\r\n[PASS0]\r\n[POSITION]\r\nr0 = iPos;\r\n", true, 1, ""},
    };
    // A word longer than the reader takes fails the compile instead of ending the text.
    std::string longWord = "[TECHNIQUE]\n[PASS0]\n" + std::string(300, 'w') + "\n[FOO]\n";
    // The error text keeps 255 of the 300 characters. It also shows where the compile stopped: had
    // the reader skipped the word, the [FOO] behind it would have been reported instead.
    Compiled cut(longWord);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(std::string(cut.c->errorText), std::string(255, 'w'));
    for (const auto& k : cases) {
        Compiled r(k.text);
        EXPECT_EQ(r.ok, k.ok) << k.text;
        EXPECT_EQ(getShaderPassCount(r.c), k.passes) << k.text;
        EXPECT_STREQ(r.c->errorText, k.errorText) << k.text;
        EXPECT_EQ(r.c->syntaxError, k.ok ? 0 : 1) << k.text;
    }
    // Lines are counted from 0: [TECHNIQUE] is 0, [PASS0] is 1 and [FOO] is 2. The CRLF version
    // below must give the same number, so a carriage return does not count as a line of its own.
    Compiled bad("[TECHNIQUE]\n[PASS0]\n[FOO]\n");
    EXPECT_EQ(bad.message(), "Syntax error in line : 2 : \"[FOO]\"");
    Compiled crlf("[TECHNIQUE]\r\n[PASS0]\r\n[FOO]\r\n");
    EXPECT_EQ(crlf.message(), "Syntax error in line : 2 : \"[FOO]\"");
}

// A technique is taken when the flag word meets what it asks for, and the first such technique
// wins. When none fits, the compile still succeeds but reports 0 passes, so a caller has to check
// the count as well as the result.
TEST(ShaderDriver, TechniqueChoice)
{
    // On GL every technique asks for model 3 only, so the first one is taken
    // whatever its words; with the capability bit missing none is.
    Compiled gl("[TECHNIQUE]\nDOT3 SHADERS\n[PASS0]\n[PASS1]\n[TECHNIQUE]\n[PASS0]\n");
    EXPECT_EQ(gl.c->chosenTechnique, 0);
    EXPECT_EQ(getShaderPassCount(gl.c), 2);
    Compiled noCapability("[TECHNIQUE]\n[PASS0]\n", 0x1);
    EXPECT_TRUE(noCapability.ok);
    EXPECT_EQ(getShaderPassCount(noCapability.c), 0);
    // On the D3D family the words count: T1 needs model 3, which 0x2 lacks,
    // and T2 inherits the pass number of T1 for its count.
    Compiled d3d("[TECHNIQUE] MODEL3\n[PASS0]\n[PASS1]\n[TECHNIQUE]\n[PASS0]\n", 0x2);
    EXPECT_EQ(d3d.c->chosenTechnique, 1);
    EXPECT_EQ(getShaderPassCount(d3d.c), 2);
    // Requirement words are whole words.
    Compiled whole("[TECHNIQUE] MODEL3X\n[PASS0]\n", 0x2);
    EXPECT_EQ(whole.c->chosenTechnique, 0);
    EXPECT_EQ(getShaderPassCount(whole.c), 1);
    Compiled shaders("[TECHNIQUE] SHADERS\n[PASS0]\n", 0x2);
    EXPECT_EQ(getShaderPassCount(shaders.c), 0);  // bit 13 missing
    // 0x2002 is 0x2 plus 0x2000, which is bit 13; that one added bit is the difference from the
    // rejected case above.
    Compiled shadersMet("[TECHNIQUE] SHADERS\n[PASS0]\n", 0x2002);
    EXPECT_EQ(getShaderPassCount(shadersMet.c), 1);
    EXPECT_EQ(shadersMet.c->fragmentProgramsEnabled, 1);
}

// Words after [TECHNIQUE] set fields of the record. They may be in any case, with blanks around
// them, but must match as whole words.
TEST(ShaderDriver, TechniqueWords)
{
    Compiled lower("[TECHNIQUE]\n  model3noflow  \n[PASS0]\n");
    EXPECT_EQ(lower.c->flowControl, 0);
    EXPECT_EQ(lower.c->highLevelShaders, 1);
    EXPECT_EQ(lower.c->shaderModel3, 1);
    Compiled words("[TECHNIQUE]\nPOINTS TILED DEPTH VERSION300 FSR\n[PASS0]\n");
    EXPECT_EQ(words.c->pointsTechnique, 1);
    EXPECT_EQ(words.c->tiledTechnique, 1);
    EXPECT_EQ(words.c->depthTechnique, 1);
    EXPECT_EQ(words.c->glslVersion300, 1);
    EXPECT_EQ(words.c->fsrTechnique, 1);
    EXPECT_EQ(words.c->registerAliasCount, 23);  // Depth is a register word now
    // Each word here is a known one with extra characters at its end, so a prefix comparison would
    // wrongly set all three fields.
    Compiled longer("[TECHNIQUE]\nMODEL3NOFLOWX DEPTHS POINTS2\n[PASS0]\n");
    EXPECT_EQ(longer.c->flowControl, 1);
    EXPECT_EQ(longer.c->depthTechnique, 0);
    EXPECT_EQ(longer.c->pointsTechnique, 0);
    // A high-level target looks for DEPTH only.
    Compiled target("[TECHNIQUE]\nMODEL3NOFLOW DEPTH\n[PASS0]\n", 0x80001);
    EXPECT_EQ(target.c->flowControl, 1);
    EXPECT_EQ(target.c->depthTechnique, 1);
    EXPECT_EQ(target.c->highLevelTarget, 1);
}

// Compiles one script under several flag words and checks which target, discard statement and
// register alias count each selects.
TEST(ShaderDriver, FlagWordSelectsTheTarget)
{
    // The rows combine bits to show which one wins. 0x40003 has bits 0 and 1 and gives target 1,
    // as bit 0 does; 0x44001 adds bit 14 to bit 0 and gives 2. Bit 24 (0x1000000) turns on Metal
    // and the high-level target without deciding `target`, so 0x1044000 is Metal with target 2.
    // Bit 19 alone gives the high-level target without Metal.
    struct Case {
        uint32_t flags;
        int target;
        int metal;
        int highLevelTarget;
        const char* discard;
        int aliases;
    } cases[] = {
        {0x43801, 1, 0, 0, "discard", 22},
        {0x40002, 0, 0, 0, "discard", 22},
        {0x40003, 1, 0, 0, "discard", 22},  // bit 0 after bit 1
        {0x1040000, 0, 1, 1, "discard_fragment()", 23},
        {0x44001, 2, 0, 0, "discard", 21},  // bit 14 after bit 0; the CPU list's assembly outputs
        {0x1044000, 2, 1, 1, "discard_fragment()", 23},
        {0xC0002, 0, 0, 1, "discard", 22},
    };
    const char* text = "[TECHNIQUE]\n[PASS0]\n[PASS1]\n[END]\n";
    for (const auto& k : cases) {
        Compiled r(text, k.flags);
        EXPECT_TRUE(r.ok) << std::hex << k.flags;
        EXPECT_EQ(r.c->target, k.target) << std::hex << k.flags;
        EXPECT_EQ(r.c->metalTarget, k.metal) << std::hex << k.flags;
        EXPECT_EQ(r.c->highLevelTarget, k.highLevelTarget) << std::hex << k.flags;
        EXPECT_STREQ(r.c->discardStatement, k.discard) << std::hex << k.flags;
        EXPECT_EQ(r.c->registerAliasCount, k.aliases) << std::hex << k.flags;
        // Every row has bit 18 (0x40000) set and gets both passes; 0x1 without it chose no
        // technique in the test above.
        EXPECT_EQ(getShaderPassCount(r.c), 2) << std::hex << k.flags;
        EXPECT_EQ(r.c->highLevelShaders, 1);
        EXPECT_EQ(r.c->shaderModel3, 1);
    }
    // The D3D family frames its technique in the effect text; GL ends its
    // declarations with an empty line.
    Compiled d3d(text, 0x40002);
    EXPECT_EQ(lines(d3d.c->effectText), (std::vector<std::string>{"", "TECHNIQUE T0", "{", "}", ""}));
    Compiled gl(text);
    EXPECT_EQ(gl.c->effectText.count, 0);
    EXPECT_EQ(lines(gl.c->glDeclarations).back(), "");
}

// The scratch names are global, not part of the record, so they must be set again by every
// compile, including an empty text and one that fails at [FOO].
TEST(ShaderDriver, ScratchTemporariesAfterEveryCompile)
{
    const char* texts[] = {"", "[TECHNIQUE]\n[PASS0]\n", "[TECHNIQUE] MODEL3\n[PASS0]\n", "[FOO]"};
    for (const char* text : texts) {
        // Spoils the first name before each compile; otherwise the names left by the previous
        // round would satisfy the checks.
        strcpy(scratchTemporaryNames[0], "x");
        Compiled r(text);
        EXPECT_STREQ(scratchTemporaryNames[0], "r31") << text;
        EXPECT_STREQ(scratchTemporaryNames[1], "r30") << text;
        EXPECT_STREQ(scratchTemporaryNames[2], "r29") << text;
    }
    Compiled d3d("[TECHNIQUE]\n[PASS0]\n", 0x2);
    EXPECT_STREQ(scratchTemporaryNames[0], "r31");
}

// These texts are global too. A compile fills in a default only where the text is empty, so a
// value set earlier survives later compiles.
TEST(ShaderDriver, TunableTextsGetTheirDefaults)
{
    fsrSharpnessText[0] = 0;
    sampleBumpyText[0] = 0;
    Compiled r("");
    EXPECT_STREQ(fsrSharpnessText, "0.0025");
    EXPECT_STREQ(sampleBumpyText, "0.05");
    formatFSRSharpness(0.25f);
    Compiled kept("");
    EXPECT_STREQ(fsrSharpnessText, "0.25000000");  // a set text stays
    formatFSRSharpness(666.0f);
}

TEST(ShaderDriver, VertexFormat)
{
    Compiled words("[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE SPECULAR\nTEX0 TEX1 TEX2 TEX3 BLEND MORPH\n");
    // The flags are listed in the order of the words in the script. Together they make 0x283FC.
    EXPECT_EQ(words.c->vertexFormat, 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x8000 | 0x20000);
    EXPECT_EQ(words.c->blendVertexFormat, 1);
    EXPECT_EQ(words.c->morphVertexFormat, 1);
    Compiled impostor("[VERTEXFORMAT]\nxyz impostor\n");
    // 0x184 is 0x4 for XYZ plus 0x80 and 0x100, the bits that stand for TEX1 and TEX2 in the list
    // above.
    EXPECT_EQ(impostor.c->vertexFormat, 0x184);
    // Without a [VERTEXFORMAT] section, [DEFINES] supplies a default: 0x4C = 0x4 | 0x8 | 0x40.
    Compiled defines("[DEFINES]\nMATRIX W;\n");
    EXPECT_EQ(defines.c->vertexFormat, 0x4C);
    // An explicit format wins in either order. After [DEFINES] it replaces the default instead of
    // adding to it (0x4, not 0x4C), and before [DEFINES] it keeps the default from being applied.
    Compiled later("[DEFINES]\nMATRIX W;\n[VERTEXFORMAT]\nXYZ\n");
    EXPECT_EQ(later.c->vertexFormat, 0x4);
    Compiled first("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX W;\n");
    EXPECT_EQ(first.c->vertexFormat, 0x4);
}

TEST(ShaderDriver, PassSetUp)
{
    Compiled r(
        "[TECHNIQUE]\n[PASS0]\n[POSITION]\nr0=iPos;\n[DIFFUSE]\noDiffuse=r0;\n[MAPPING5]\noTexture5=r0;\n"
        "[RENDER_STATE]\nBlend True\n[PASS1]\n[SHADER]\nOut=r0;\n[MAPPING7]\noTexture7=r0;\n"
        "[RENDER_STATE]\nZBuffer False\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(getShaderPassCount(r.c), 2);
    // The mapping sections take bit 15 + n: [MAPPING5] is bit 20 (0x100000) and [MAPPING7] is bit
    // 22 (0x400000).
    EXPECT_EQ(r.c->passStreamMask[0], 0x4 | 0x10 | 0x100000);
    EXPECT_EQ(r.c->passStreamMask[1], 0x400000);  // [SHADER] has no stream bit
    EXPECT_EQ(r.c->passRenderStates[0].states[kStateBlend], 508);
    EXPECT_EQ(r.c->passRenderStates[1].states[kStateZBuffer], 509);
    // Pass 1 does not inherit the Blend of pass 0; its state still reads the unset value 500.
    EXPECT_EQ(r.c->passRenderStates[1].states[kStateBlend], 500);
    EXPECT_EQ(r.c->currentPass, 1);
    EXPECT_EQ(r.c->currentRenderStates.states[kStateZBuffer], 509);  // the last pass's states
    // Sections before the first [TECHNIQUE] belong to it; states of a second
    // technique go to its own blocks.
    Compiled second("[RENDER_STATE]\nCull None\n[TECHNIQUE]\n[PASS0]\n[TECHNIQUE]\n[PASS1]\n[RENDER_STATE]\nCull CW\n");
    EXPECT_EQ(second.c->passRenderStates[0].states[kStateCull], 514);
    EXPECT_EQ(second.c->passRenderStates[1 * 4 + 1].states[kStateCull], 515);
}

TEST(ShaderDriver, RenderStateFailure)
{
    Compiled r("[TECHNIQUE]\n[PASS0]\n[RENDER_STATE]\nBlend Maybe\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.c->renderStateError, 1);
    EXPECT_EQ(r.message(), "Syntax error on 'MAYBE' render states in line : 2");
}

// Macro lines are joined into one buffer of limited size. Running out of room must fail the
// compile with an error, not cut the macros short.
TEST(ShaderDriver, MacroSectionBuffer)
{
    Compiled ok("[MACROS]\ntwice(a)\n{\n a*2;\n}\n[TECHNIQUE]\n[PASS0]\n");
    EXPECT_TRUE(ok.ok);
    std::string big = "[MACROS]\n";
    std::string line(200, 'm');
    for (int i = 0; i < 700; i++) big += line + "\n";  // 140,000 characters joined
    Compiled overflow(big + "[TECHNIQUE]\n[PASS0]\n");
    EXPECT_FALSE(overflow.ok);
    EXPECT_EQ(overflow.c->syntaxError, 1);
    // The error text is the macro line that no longer fitted; at 200 characters it is short enough
    // to be kept whole.
    EXPECT_EQ(overflow.c->errorText, line);
    Compiled tooLong("[MACROS]\n" + std::string(300, 'q') + "\n");
    EXPECT_FALSE(tooLong.ok);
    // An overlong line inside the macro section is reported by the section header, unlike an
    // overlong word elsewhere, which is reported by its own first 255 characters.
    EXPECT_STREQ(tooLong.c->errorText, "[MACROS]");
}

}  // namespace
