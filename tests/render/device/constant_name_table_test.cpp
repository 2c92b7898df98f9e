// The named-constant lookups of a compiled effect: the table keyed by the
// name's text (grown as records are appended, the first record of a name
// kept), the address cache in front of it (a caller's buffer reused for
// another name), and the split of the records by kind the draw core walks,
// made again when a record is appended or the list freed.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_context.h"

namespace {

const char* const kText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE TEX0\n[DEFINES]\n    MATRIX WORLD;\n    MATRIX WVP;\n    VECTOR Tint;\n"
    "    TEXTURE Tex;\n[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        p = iPos *4 WORLD;\n"
    "        oPos = p *4 WVP;\n    [DIFFUSE]\n        oDiffuse = iDiffuse * Tint;\n    [MAPPING0]\n"
    "        oTexture0.xy = iTexture0.xy;\n    [SHADER]\n        a = sample(0,Tex0.xy);\n"
    "        Out = a * Diffuse;\n[RENDER_STATE]\n    TEXTURE[0] Tex\n[END]\n";

struct ConstantNameTable : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    VertexBuffer* vb = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        vb = new VertexBuffer;
        vb->flags = 0;
        VertexBuffer_construct(vb);
        vb->device = device.get();
        char* message = compileEffect(vb, kText);
        ASSERT_EQ(message, nullptr) << message;
    }
    void TearDown() override
    {
        deleteVertexBuffer(vb);
        freeTextures(device.get());
    }
    // The list's records in order.
    std::vector<EffectConstant*> listed() const
    {
        std::vector<EffectConstant*> out;
        for (EffectConstant* r = vb->compiler->effectConstants.head; r; r = r->next) out.push_back(r);
        return out;
    }
};

bool isTextureKind(const EffectConstant* r) { return r->kind == kEffectTexture || r->kind == kEffectVertexTexture; }

// Hundreds of names written through one buffer: each lookup finds the record
// of the text the buffer holds now, the table grows past its first size, and
// the cursor and index name the record's place on the list.
TEST_F(ConstantNameTable, ManyNamesThroughOneBufferEachFindTheirOwnRecord)
{
    ShaderCompiler* c = vb->compiler;
    constexpr int kNames = 300;
    char name[24];
    for (int i = 0; i < kNames; i++) {
        std::snprintf(name, sizeof name, "Value%d", i);
        setEffectFloat(vb, name, float(i));
    }
    EXPECT_GE(c->effectConstants.nameTableSize, 2 * kNames) << "kept at most half full";
    const std::vector<EffectConstant*> records = listed();
    for (int i = kNames - 1; i >= 0; i--) {
        std::snprintf(name, sizeof name, "Value%d", i);
        EffectConstant* r = findEffectConstant(c, name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_STREQ(r->name, name);
        EXPECT_EQ(r->vector[0], float(i)) << name;
        EXPECT_EQ(c->effectConstants.cursor, r);
        ASSERT_GE(c->effectConstants.currentIndex, 0);
        ASSERT_LT(size_t(c->effectConstants.currentIndex), records.size());
        EXPECT_EQ(records[size_t(c->effectConstants.currentIndex)], r) << name;
    }
    // A name that only shares a prefix, or is a prefix, is another name.
    EXPECT_EQ(findEffectConstant(c, "Value"), nullptr);
    EXPECT_EQ(findEffectConstant(c, "Value3000"), nullptr);
    EXPECT_EQ(findEffectConstant(c, ""), nullptr);
    // Setting through the same buffer again changes the record of its text only.
    std::strcpy(name, "Value7");
    setEffectFloat(vb, name, -1.0f);
    std::strcpy(name, "Value8");
    EXPECT_EQ(findEffectConstant(c, name)->vector[0], 8.0f);
    EXPECT_EQ(findEffectConstant(c, "Value7")->vector[0], -1.0f);
}

// A later record of a name already on the list is never the one found, by
// text or by an address seen before, and the setters keep writing the first.
TEST_F(ConstantNameTable, ALaterRecordOfANameStaysBehindTheFirst)
{
    ShaderCompiler* c = vb->compiler;
    const char* literal = "Tint";
    const Vector4 red{1, 0, 0, 1};
    setEffectVector4(vb, literal, &red);
    EffectConstant* first = findEffectConstant(c, literal);
    ASSERT_NE(first, nullptr);
    for (int k = 0; k < 40; k++) appendEffectConstant(c, "Tint", kEffectVector);  // grows the table too
    char copy[8];
    std::strcpy(copy, "Tint");
    EXPECT_EQ(findEffectConstant(c, copy), first);
    EXPECT_EQ(findEffectConstant(c, literal), first);
    const Vector4 green{0, 1, 0, 1};
    setEffectVector4(vb, copy, &green);
    EXPECT_EQ(first->vector[1], 1.0f);
    EXPECT_EQ(first->vector[0], 0.0f);
    int named = 0;
    for (EffectConstant* r : listed())
        if (std::strcmp(r->name, "Tint") == 0) named++;
    EXPECT_EQ(named, 41) << "the later records are on the list";
}

// The split the draw core walks: every texture record, then every other,
// each in list order; a record appended after it is in the next split, and a
// freed list has none.
TEST_F(ConstantNameTable, TheSplitByKindFollowsTheListAndItsAppends)
{
    ShaderCompiler* c = vb->compiler;
    setEffectFloat(vb, "Late", 1.0f);
    setEffectTexture(vb, "LateTex", 0);
    auto check = [&](const char* when) {
        const EffectConstantKinds kinds = effectConstantKinds(c);
        std::vector<EffectConstant*> textures, values;
        for (EffectConstant* r : listed()) (isTextureKind(r) ? textures : values).push_back(r);
        ASSERT_EQ(kinds.textureCount, int(textures.size())) << when;
        ASSERT_EQ(kinds.valueCount, int(values.size())) << when;
        for (int i = 0; i < kinds.textureCount; i++) EXPECT_EQ(kinds.textures[i], textures[size_t(i)]) << when;
        for (int i = 0; i < kinds.valueCount; i++) EXPECT_EQ(kinds.values[i], values[size_t(i)]) << when;
    };
    check("after the compile and two setters");
    EXPECT_EQ(effectConstantKinds(c).textureCount, 1) << "LateTex";
    setEffectTexture(vb, "Later", 0);
    check("after a texture appended");
    setEffectFloat(vb, "Last", 2.0f);
    check("after a value appended");
    freeEffectConstants(c);
    std::memset(vb->constantSlots, 0, sizeof vb->constantSlots);  // they named the freed records
    const EffectConstantKinds none = effectConstantKinds(c);
    EXPECT_EQ(none.textureCount + none.valueCount, 0);
    setEffectFloat(vb, "Again", 3.0f);
    check("after the list was freed and a record made");
    EXPECT_EQ(effectConstantKinds(c).valueCount, 1);
}

}  // namespace
