// The pass render-state table of a compiler record: a block is made at its
// first reach through a writable record and not before, holding the reset
// values every never-made block reads as; copies copy the made blocks; a
// compile makes the blocks its passes write and the rest read as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/shaderscript/shader_compiler.h"

namespace {

bool isResetBlock(const PassRenderStates& block)
{
    for (int32_t state : block.states)
        if (state != kStateUndefined) return false;
    for (const char* binding : block.samplerBindings)
        if (binding != nullptr) return false;
    return true;
}

bool sameBlock(const PassRenderStates& a, const PassRenderStates& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PassRenderStateTable, ABlockIsMadeAtItsFirstWritableReachWithTheResetValues)
{
    PassRenderStateTable table;
    const PassRenderStateTable& reader = table;
    EXPECT_EQ(table.madeCount(), 0);
    int walked = 0;
    for (const PassRenderStates& block : table) {
        EXPECT_TRUE(isResetBlock(block)) << walked;
        walked++;
    }
    EXPECT_EQ(walked, kShaderRenderStateBlocks);
    EXPECT_TRUE(isResetBlock(reader[7]));
    EXPECT_EQ(table.madeCount(), 0);  // reads made nothing

    PassRenderStates& seven = table[7];
    EXPECT_TRUE(table.made(7));
    EXPECT_EQ(table.madeCount(), 1);
    EXPECT_TRUE(isResetBlock(seven));
    seven.states[kStateBlend] = 508;
    seven.samplerBindings[1] = "Tex";
    EXPECT_EQ(&table[7], &seven);  // the same block from then on
    EXPECT_EQ(reader[7].states[kStateBlend], 508);
    EXPECT_TRUE(isResetBlock(reader[6]));
    EXPECT_EQ(table.madeCount(), 1);
}

TEST(PassRenderStateTable, CopiesHoldTheirOwnMadeBlocks)
{
    PassRenderStateTable table;
    table[2].states[kStateCull] = 515;
    PassRenderStateTable copy = table;
    EXPECT_EQ(copy.madeCount(), 1);
    EXPECT_NE(&copy[2], &table[2]);
    EXPECT_TRUE(sameBlock(copy[2], table[2]));
    copy[2].states[kStateCull] = 514;
    EXPECT_EQ(table[2].states[kStateCull], 515);
    PassRenderStateTable assigned;
    assigned[9].states[kStateZBuffer] = 509;
    assigned = table;
    EXPECT_FALSE(assigned.made(9));
    EXPECT_EQ(assigned[2].states[kStateCull], 515);
    PassRenderStateTable moved = std::move(copy);
    EXPECT_EQ(moved[2].states[kStateCull], 514);
}

// A record constructed and compiled: the blocks the compile writes are made,
// the others are not and read as the reset block; a reset forgets them all.
TEST(PassRenderStateTable, ACompileMakesTheBlocksItsPassesWrite)
{
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    EXPECT_EQ(c->passRenderStates.madeCount(), 0);
    const std::string source =
        "[TECHNIQUE]\n[PASS0]\n[POSITION]\nr0=iPos;\n[RENDER_STATE]\nBlend True\n[PASS1]\n[POSITION]\nr0=iPos;\n"
        "[RENDER_STATE]\nZBuffer False\n";
    ASSERT_TRUE(compileShaderScript(c, source.c_str(), kShaderFlagsGL));
    const ShaderCompiler* reader = c;
    EXPECT_EQ(reader->passRenderStates[0].states[kStateBlend], 508);
    EXPECT_EQ(reader->passRenderStates[1].states[kStateZBuffer], 509);
    EXPECT_LE(c->passRenderStates.madeCount(), 4);
    for (int n = 4; n < kShaderRenderStateBlocks; n++) {
        EXPECT_FALSE(c->passRenderStates.made(n)) << n;
        EXPECT_TRUE(isResetBlock(reader->passRenderStates[n])) << n;
    }
    resetShaderCompiler(c, -1);
    EXPECT_EQ(c->passRenderStates.madeCount(), 0);
    EXPECT_EQ(reader->passRenderStates[0].states[kStateBlend], 500);
    releaseShaderCompiler(c);
    delete c;
}

}  // namespace
