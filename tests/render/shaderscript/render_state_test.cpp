// The render-state keyword and value tables and the [RENDER_STATE] parser.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// Runs the [RENDER_STATE] parser on short texts and checks the keyword and value tables behind it.
// Parse prepares a compiler record with two declared textures and one vertex texture, resets the
// current states and parses in its constructor, so a test only inspects result, cursor and the
// record. The names have to be declared before the parse because sampler bindings are matched
// against them. A state that was not set reads 500.
struct Parse {
    ShaderCompiler* c = new ShaderCompiler;
    // The parser gives 1 for success and 0 for a failure, so -1 can only mean it has not run.
    int result = -1;
    // Offset into the text, advanced by the parser to where the next reader continues.
    int cursor = 0;
    explicit Parse(const char* text)
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->textureNames[0] = duplicateShaderText("Tex");
        c->textureNames[1] = duplicateShaderText("Noise");
        c->textureCount = 2;
        c->vertexTextureNames[0] = duplicateShaderText("Height");
        c->vertexTextureCount = 1;
        resetRenderStates(&c->currentRenderStates);
        result = parseRenderStateSection(text, &cursor, c);
    }
    ~Parse()
    {
        releaseShaderCompiler(c);
        delete c;
    }
    int state(int slot) const { return c->currentRenderStates.states[slot]; }
};

TEST(RenderStateTables, Shape)
{
    std::set<int> slots;
    std::set<std::string> names;
    for (const RenderStateKeyword& row : renderStateKeywordTable) {
        slots.insert(row.slot);
        names.insert(row.keyword);
    }
    // As many distinct slots as distinct keywords: no two keywords share a slot.
    EXPECT_EQ(slots.size(), 123u);  // one row per named slot, the spare has none
    EXPECT_EQ(*slots.rbegin(), kStateStencil);
    EXPECT_EQ(names.size(), 123u);
    EXPECT_EQ(findRenderStateKeyword("ALPHATEST")->slot, 116);
    EXPECT_EQ(findRenderStateKeyword("ALPHAREF")->slot, 117);
    EXPECT_EQ(findRenderStateKeyword("MIP[0]")->slot, 28);
    EXPECT_EQ(findRenderStateKeyword("ADDRESSV[15]")->slot, 107);
    EXPECT_STREQ(findRenderStateKeyword("MAG[3]")->fileName, "MagFilter[3]");
    EXPECT_EQ(findRenderStateKeyword("MAG[3]")->writeFlag, 0);
    EXPECT_EQ(findRenderStateKeyword("STENCIL")->fileName, nullptr);
    // The lookup itself is case-sensitive and expects upper case; the parser converts its words
    // first, which is why mixed case works in a section.
    EXPECT_EQ(findRenderStateKeyword("blend"), nullptr);

    std::set<int> values;
    for (const RenderStateValue& row : renderStateValueTable) values.insert(row.value);
    EXPECT_EQ(values.size(), 73u);
    EXPECT_EQ(values.count(545) + values.count(546), 0u);
    EXPECT_EQ(findRenderStateValue("TWOSIDED")->value, 666);
    EXPECT_STREQ(findRenderStateValue("REPEAT")->fileName, "Wrap");
    EXPECT_STREQ(findRenderStateValueByNumber(526)->fileName, "invDestColor");
    EXPECT_EQ(findRenderStateValueByNumber(545), nullptr);

    PassRenderStates block;
    // Filling the block with a pattern first exposes an entry that the reset fails to write.
    memset(&block, 0x5a, sizeof block);
    resetRenderStates(&block);
    for (int v : block.states) EXPECT_EQ(v, 500);
    for (const char* name : block.samplerBindings) EXPECT_EQ(name, nullptr);
}

// Hex values take two digits after 0x: 0x80 is 8 * 16 + 0 = 128, and 0x123 stops at 0x12 = 1 * 16
// + 2 = 18. A fraction is cut off, so 1.5 gives 1.
TEST(RenderStateParser, Values)
{
    struct Case {
        const char* text;
        int slot;
        int value;
    } cases[] = {
        {"Blend True\n", kStateBlend, 508},
        {"ZBias 1.5\n", kStateZBias, 1},
        {"AlphaRef 0x80\n", kStateAlphaRef, 128},
        {"AlphaRef 0x8\n", kStateAlphaRef, 128},   // the missing second digit counts 0
        {"AlphaRef 0x123\n", kStateAlphaRef, 18},  // only two digits are read
        {"AlphaRef 0xff\n", kStateAlphaRef, 255},  // the value is upper-cased first
        {"AlphaRef 0x\n", kStateAlphaRef, 0},
        {"AlphaRef Var\n", kStateAlphaRef, -666},
        {"ALPHAREF 128\n", kStateAlphaRef, 128},
        {"CullMode CCW\n", kStateCull, 500},  // not a keyword: nothing set (and a failure)
        {"Cull ccw\n", kStateCull, 516},
        {"Mip[15] Point\r\n", kStateMip + 15, 572},
        {"RenderTarget TwoSided\n", kStateRenderTarget, 666},
        {"ZFunc LEqual\nZFunc Greater\n", kStateZFunc, 561},  // a state given twice keeps the last
        {"Stencil -3\n", kStateStencil, -3},
    };
    for (const auto& k : cases) {
        Parse p(k.text);
        // Only the state is compared, not the result, because the CullMode row is a failing parse.
        EXPECT_EQ(p.state(k.slot), k.value) << k.text;
    }
}

// Blend True without a SrcBlend sets both factors, 519 and 520, and even replaces a DstBlend that
// was given: One, 518, becomes 520. With a SrcBlend the given factors stand.
TEST(RenderStateParser, BlendFactors)
{
    Parse only("Blend True\n");
    EXPECT_EQ(only.result, 1);
    EXPECT_EQ(only.state(kStateSrcBlend), 519);
    EXPECT_EQ(only.state(kStateDstBlend), 520);
    Parse dst("Blend True\nDstBlend One\n");  // no SrcBlend: both factors are the defaults
    EXPECT_EQ(dst.state(kStateDstBlend), 520);
    Parse both("Blend True\nSrcBlend One\nDstBlend One\n");
    EXPECT_EQ(both.state(kStateSrcBlend), 518);
    EXPECT_EQ(both.state(kStateDstBlend), 518);
    Parse none("ZBuffer False\n");
    // Without Blend the factors are not filled in and stay at the reset value.
    EXPECT_EQ(none.state(kStateSrcBlend), 500);
    EXPECT_EQ(none.state(kStateSpare), 500);
}

TEST(RenderStateParser, Samplers)
{
    Parse p("Texture[0] Tex\nTexture[1] Noise\nTextureVS[0] Height\n");
    EXPECT_EQ(p.result, 1);
    EXPECT_STREQ(p.c->currentRenderStates.samplerBindings[0], "Tex");
    // The binding is the record's own pointer and not a copy, so it is valid only as long as the
    // declared name is.
    EXPECT_EQ(p.c->currentRenderStates.samplerBindings[0], p.c->textureNames[0]);  // the declared name itself
    EXPECT_STREQ(p.c->currentRenderStates.samplerBindings[1], "Noise");
    // Vertex samplers follow the pixel samplers in the same array, so TextureVS[0] is at index
    // kShaderSamplerLimit.
    EXPECT_STREQ(p.c->currentRenderStates.samplerBindings[kShaderSamplerLimit], "Height");
}

// The error text is the offending word in upper case, except for texture names, which are reported
// as written. When a value is missing, the keyword is reported instead.
TEST(RenderStateParser, Failures)
{
    struct Case {
        const char* text;
        const char* token;
    } cases[] = {
        {"Texture[16] Tex\n", "TEXTURE[16]"},
        {"Texture[0] tex\n", "tex"},  // names keep their case
        {"TextureVS[0] Tex\n", "Tex"},
        {"Blend Maybe\n", "MAYBE"},
        {"Foo True\nBar False\n", "FOO"},  // the first failure is kept
        {"AlphaRef -1\n", "-1"},
        {"Blend\n", "BLEND"},           // no value before the end
        {"Blend\n[PASS1]\n", "BLEND"},  // nor before the next header
        {"Texture[0]\n", "TEXTURE[0]"},
    };
    for (const auto& k : cases) {
        Parse p(k.text);
        EXPECT_EQ(p.result, 0) << k.text;
        EXPECT_STREQ(p.c->renderStateErrorText, k.token) << k.text;
    }
    // The section goes on after a failure: later states take effect.
    Parse p("Foo 1\nBlend False\n");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.state(kStateBlend), 509);
}

TEST(RenderStateParser, StopsBeforeTheNextHeader)
{
    const char* text = "Blend True\r\n  [PASS1]\n";
    Parse p(text);
    EXPECT_EQ(p.result, 1);
    // The cursor stops after the line break at offset 12, in front of the blanks that indent the
    // header.
    EXPECT_STREQ(text + p.cursor, "  [PASS1]\n");  // the header is read next
    Parse end("Cull None");
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(end.state(kStateCull), 514);
    // Text that ends without a line break leaves the cursor on the terminator: Cull None has 9
    // characters.
    EXPECT_EQ(end.cursor, 9);
}

}  // namespace
