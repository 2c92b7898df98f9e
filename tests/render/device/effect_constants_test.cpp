// Effect constants: the records the setters make and fill, their kinds and
// dirty marks, the array bounds, the device products, the texture numbers,
// the association slots, the lookups by name and the split by kind.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "render/device/effect_value_hold.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_context.h"

namespace {

const char* const kText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE TEX0\n[DEFINES]\n    MATRIX PROJ;\n    MATRIX WORLD;\n    MATRIX WVP;\n"
    "    MATRIX BONES[4];\n    VECTOR COLOURS[3];\n    TEXTURE Tex;\n    TEXTURE Tex2;\n[TECHNIQUE]\n[PASS0]\n"
    "    [POSITION]\n        p = iPos *4 WORLD;\n        p = p *4 WVP;\n        p = p *4 BONES[1];\n"
    "        p = p + COLOURS[1];\n        oPos = p *4 PROJ;\n    [DIFFUSE]\n        oDiffuse = iDiffuse;\n"
    "    [MAPPING0]\n        oTexture0.xy = iTexture0.xy;\n    [SHADER]\n        a = sample(0,Tex0.xy);\n"
    "        b = sample(1,Tex0.xy);\n        Out = a * b * Diffuse;\n[RENDER_STATE]\n    TEXTURE[0] Tex\n"
    "    TEXTURE[1] Tex2\n[END]\n";

std::vector<float> vec(const EffectConstant* r) { return {r->vector[0], r->vector[1], r->vector[2], r->vector[3]}; }

std::vector<float> mat(const float* m) { return std::vector<float>(m, m + 16); }

Matrix4 numbered(float base)
{
    Matrix4 m;
    for (int k = 0; k < 16; k++) m.m[k] = base + float(k);
    return m;
}

struct EffectConstants : GlTest {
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
    EffectConstant* record(const char* name) { return findEffectConstant(vb->compiler, name); }
};

TEST_F(EffectConstants, FloatOnANewNameMakesADirtyVector)
{
    vb->constantsChanged = 0;
    EXPECT_EQ(record("POWER"), nullptr);
    setEffectFloat(vb, "POWER", 2.0f);
    EXPECT_EQ(vb->compiler->effectConstants.currentIndex, -1);  // an append resets the list's index
    EffectConstant* r = record("POWER");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vec(r), (std::vector<float>{2, 2, 2, 0}));
    EXPECT_EQ(r->kind, kEffectVector);
    EXPECT_EQ(r->dirty, 1);
    EXPECT_EQ(r->uniformLocation, -1);
    EXPECT_EQ(vb->constantsChanged, 1);
    EXPECT_EQ(vb->compiler->effectConstants.tail, r);
}

TEST_F(EffectConstants, VectorFormsAndTheirFourthComponent)
{
    const Vector3 v = {1, 2, 3};
    const Vector4 v4 = {5, 6, 7, 8};
    setEffectVector(vb, "A", &v);
    setEffectPoint(vb, "B", &v);
    setEffectColor(vb, "C", 0.1f, 0.2f, 0.3f);
    setEffectVectorXYZ(vb, "D", 4, 5, 6);
    setEffectVectorXYZW(vb, "E", 4, 5, 6, 7);
    setEffectVector4(vb, "F", &v4);
    EXPECT_EQ(vec(record("A")), (std::vector<float>{1, 2, 3, 0}));
    EXPECT_EQ(vec(record("B")), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(vec(record("C")), (std::vector<float>{0.1f, 0.2f, 0.3f, 0}));
    EXPECT_EQ(vec(record("D")), (std::vector<float>{4, 5, 6, 0}));
    EXPECT_EQ(vec(record("E")), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(vec(record("F")), (std::vector<float>{5, 6, 7, 8}));
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) EXPECT_EQ(record(name)->kind, kEffectVector) << name;
}

// A value set again unchanged is not sent again; a new record, a changed
// value and a longer array are.
TEST_F(EffectConstants, OnlyANewOrChangedValueIsMarkedDirty)
{
    setEffectVectorXYZW(vb, "ZERO", 0, 0, 0, 0);  // new, though equal to the cleared storage
    EXPECT_EQ(record("ZERO")->dirty, 1);
    Matrix4 m = numbered(1);
    setEffectMatrix(vb, "WORLD", &m);
    const Vector4 v{1, 2, 3, 4};
    setEffectArrayVector4(vb, "LIST", 2, &v);
    for (const char* name : {"ZERO", "WORLD", "LIST"}) record(name)->dirty = 0;
    setEffectVectorXYZW(vb, "ZERO", 0, 0, 0, 0);
    setEffectMatrix(vb, "WORLD", &m);
    setEffectArrayVector4(vb, "LIST", 2, &v);
    for (const char* name : {"ZERO", "WORLD", "LIST"}) EXPECT_EQ(record(name)->dirty, 0) << name;
    EXPECT_EQ(vb->constantsChanged, 1);
    m.m[7] += 1.0f;
    setEffectMatrix(vb, "WORLD", &m);
    EXPECT_EQ(record("WORLD")->dirty, 1);
    EXPECT_EQ(mat(record("WORLD")->matrix), mat(m.m));
    setEffectVectorXYZW(vb, "ZERO", 0, 0, 0, 1);
    EXPECT_EQ(record("ZERO")->dirty, 1);
    const Vector4 zero{0, 0, 0, 0};
    setEffectArrayVector4(vb, "LIST", 5, &zero);  // zeros, but past the highest element
    EXPECT_EQ(record("LIST")->dirty, 1);
    EXPECT_EQ(record("LIST")->highestIndex, 5);
}

TEST_F(EffectConstants, FoundRecordKeepsItsKind)
{
    // PROJ has the first-character entry; WORLD and WVP share theirs and are
    // made by the first setter call.
    ASSERT_NE(vb->constantSlots[uint8_t('P')], nullptr);
    Matrix4 m = numbered(1);
    setEffectMatrix(vb, "PROJ", &m);
    EffectConstant* proj = vb->constantSlots[uint8_t('P')];
    EXPECT_EQ(mat(proj->matrix), mat(m.m));
    EXPECT_EQ(proj->dirty, 1);
    EXPECT_EQ(record("WORLD"), nullptr);
    setEffectMatrix(vb, "WORLD", &m);
    ASSERT_NE(record("WORLD"), nullptr);
    EXPECT_EQ(record("WORLD")->kind, kEffectMatrix);
    proj->dirty = 0;
    setEffectFloat(vb, "PROJ", 3.0f);  // a vector into the matrix record: stored, kind kept
    EXPECT_EQ(proj->kind, kEffectMatrix);
    EXPECT_EQ(vec(proj), (std::vector<float>{3, 3, 3, 0}));
    EXPECT_EQ(proj->dirty, 1);
}

TEST_F(EffectConstants, FastPathComparesTheName)
{
    EffectConstant* proj = vb->constantSlots[uint8_t('P')];
    ASSERT_NE(proj, nullptr);
    Matrix4 before = numbered(10);
    setEffectMatrix(vb, "PROJ", &before);
    setEffectFloat(vb, "POS", 9.0f);  // undeclared, same first letter
    EXPECT_EQ(mat(proj->matrix), mat(before.m));
    EXPECT_EQ(vec(proj), (std::vector<float>{0, 0, 0, 0}));
    ASSERT_NE(record("POS"), nullptr);
    EXPECT_NE(record("POS"), proj);
    EXPECT_EQ(vec(record("POS")), (std::vector<float>{9, 9, 9, 0}));
}

TEST_F(EffectConstants, ArraysKeepTheHighestIndexAndRefuseOutOfRange)
{
    Matrix4 three = numbered(3), one = numbered(1);
    setEffectArrayMatrix(vb, "BONES", 3, &three);
    setEffectArrayMatrix(vb, "BONES", 1, &one);
    EffectConstant* bones = record("BONES");
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(bones->kind, kEffectMatrixArray);
    EXPECT_EQ(bones->highestIndex, 3);
    EXPECT_EQ(mat(bones->arrayStorage + 3 * 16), mat(three.m));
    EXPECT_EQ(mat(bones->arrayStorage + 16), mat(one.m));
    setEffectArrayMatrix(vb, "BONES", 319, &one);
    EXPECT_EQ(bones->highestIndex, 319);
    for (int bad : {320, 1000, -1}) setEffectArrayMatrix(vb, "BONES", bad, &three);
    EXPECT_EQ(bones->highestIndex, 319);

    const Vector3 v = {1, 2, 3};
    const Vector4 v4 = {4, 5, 6, 7};
    setEffectArrayVector(vb, "COLOURS", 2, &v);
    setEffectArrayVector4(vb, "COLOURS", 0, &v4);
    EffectConstant* colours = record("COLOURS");
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->kind, kEffectVectorArray);
    EXPECT_EQ(colours->highestIndex, 2);
    const float* base = colours->arrayStorage + kEffectVectorArrayBase;
    EXPECT_EQ(std::vector<float>(base, base + 4), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(std::vector<float>(base + 8, base + 12), (std::vector<float>{1, 2, 3, 0}));
    setEffectArrayVector4(vb, "COLOURS", 255, &v4);
    EXPECT_EQ(colours->highestIndex, 255);
    for (int bad : {256, 320, -5}) setEffectArrayVector4(vb, "COLOURS", bad, &v4);
    EXPECT_EQ(colours->highestIndex, 255);
    EXPECT_EQ(record("BONES")->highestIndex, 319);  // the vector writes never reach the matrices' count
}

TEST_F(EffectConstants, DeviceProducts)
{
    RenderDevice* d = device.get();
    Matrix4 identity;
    mat4Identity(&identity);
    setViewMatrix(d, &identity);  // the GL view: diag(1, -1, -1, 1)
    Matrix4 world = numbered(0);
    setDeviceWorldMatrix(d, &world);
    Matrix4 p = numbered(100);
    d->projectionCopy = p;
    setEffectViewProj(vb, "VP");
    setEffectViewProjTex(vb, "VPT");
    setEffectWorld(vb, "W1");
    setEffectWorldViewProj(vb, "WVP");
    // Row vectors: the view's rows scale the projection's rows.
    std::vector<float> vp(p.m, p.m + 16), vpt(p.m, p.m + 16);
    for (int c = 0; c < 4; c++) {
        vp[4 + c] = -p.m[4 + c];
        vp[8 + c] = -p.m[8 + c];
        vpt[8 + c] = -p.m[8 + c];  // the second column negated back in the first three rows
    }
    EXPECT_EQ(mat(record("VP")->matrix), vp);
    EXPECT_EQ(mat(record("VPT")->matrix), vpt);
    EXPECT_EQ(mat(record("W1")->matrix), mat(d->matrices[kWorldReflectionMatrix].m));
    Matrix4 worldView, wvp;
    mat4Multiply(&worldView, &d->matrices[kWorldReflectionMatrix], &d->matrices[kGLViewMatrix]);
    mat4Multiply(&wvp, &worldView, &p);
    EXPECT_EQ(mat(record("WVP")->matrix), mat(wvp.m));
    for (const char* name : {"VP", "VPT", "W1"}) EXPECT_EQ(record(name)->kind, kEffectMatrix) << name;
}

TEST_F(EffectConstants, TextureNumbers)
{
    RenderDevice* d = device.get();
    d->screenTarget.colour = 4321;  // names only: the setter never touches GL
    d->surfaceColour[2] = 77;
    uint8_t texel[16] = {};
    setTextureImage(d, 5, 4, 2, texel, 2, 2, 0);
    const DeviceTexture* t = getTextureSlot(d->sceneManager, 5);
    ASSERT_NE(t, nullptr);
    vb->constantsChanged = 0;
    setEffectTexture(vb, "Tex", -666);
    ASSERT_NE(record("Tex"), nullptr);
    EXPECT_EQ(record("Tex")->texture, 4321);
    EXPECT_EQ(record("Tex")->kind, kEffectTexture);
    EXPECT_EQ(record("Tex")->dirty, 0);
    EXPECT_EQ(vb->constantsChanged, 0);
    setEffectTexture(vb, "Tex", -3);
    EXPECT_EQ(record("Tex")->texture, 77);
    setEffectTexture(vb, "Tex", 5);
    EXPECT_EQ(record("Tex")->texture, int32_t(t->glName));
    setEffectTexture(vb, "Tex", 6);  // an empty slot
    EXPECT_EQ(record("Tex")->texture, 0);
    setEffectTexture(vb, "Tex", -25);
    EXPECT_EQ(record("Tex")->texture, 0);
    setVertexShaderTextureConstant(vb, "Heights", 5);
    EXPECT_EQ(record("Heights")->kind, kEffectVertexTexture);
    EXPECT_EQ(record("Heights")->texture, int32_t(t->glName));
    EXPECT_EQ(record("SIZEDEST0"), nullptr);  // not requested
}

TEST_F(EffectConstants, SizeDestOfTheRequestedSamplers)
{
    VertexBuffer* fsr = new VertexBuffer;
    fsr->flags = 0;
    VertexBuffer_construct(fsr);
    fsr->device = device.get();
    fsr->sizeDestRequests[0] = 1;
    fsr->sizeDestRequests[1] = 1;
    char* message = compileEffect(fsr, kText);
    ASSERT_EQ(message, nullptr) << message;
    uint8_t texel[16] = {};
    setTextureImage(device.get(), 5, 4, 2, texel, 2, 2, 0);
    setTextureImage(device.get(), 6, 8, 16, texel, 2, 2, 0);
    setEffectTexture(fsr, "Tex", 5);
    setEffectTexture(fsr, "Tex2", 6);
    EffectConstant* zero = findEffectConstant(fsr->compiler, "SIZEDEST0");
    EffectConstant* one = findEffectConstant(fsr->compiler, "SIZEDEST1");
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(vec(zero), (std::vector<float>{4, 2, 0.25f, 0.5f}));
    EXPECT_EQ(vec(one), (std::vector<float>{8, 16, 0.125f, 0.0625f}));
    EXPECT_EQ(findEffectConstant(fsr->compiler, "SIZEDESTZ"), nullptr);  // not a tiled technique
    deleteVertexBuffer(fsr);
}

TEST_F(EffectConstants, AssociationSlots)
{
    setEffectAssociation(vb, nullptr, 3);
    EXPECT_EQ(vb->associationNames[3], nullptr);
    setEffectTexture(vb, "Tex", -666);
    setEffectAssociation(vb, "Tex", 0);
    setEffectAssociation(vb, "Shadow", 3);
    setEffectAssociation(vb, "Other", 3);  // the old name is replaced
    setEffectAssociation(vb, "Bad", 18);   // outside 0 to 17
    setEffectAssociation(vb, "Bad", -1);
    ASSERT_NE(vb->associationNames[0], nullptr);
    EXPECT_STREQ(vb->associationNames[0], "Tex");
    EXPECT_EQ(vb->associationLinks[0], record("Tex"));
    EXPECT_STREQ(vb->associationNames[3], "Other");
    ASSERT_NE(record("Other"), nullptr);
    EXPECT_EQ(vb->associationLinks[3], record("Other"));
    EXPECT_EQ(record("Other")->kind, kEffectTexture);
    EXPECT_EQ(record("Other")->texture, 0);
    EXPECT_EQ(record("Bad"), nullptr);
    clearEffectAssociations(vb);
    EXPECT_STREQ(vb->associationNames[0], "Tex");  // slot 0 is left alone
    EXPECT_EQ(vb->associationLinks[0], record("Tex"));
    for (int slot = 1; slot < kVertexBufferAssociations; slot++) {
        EXPECT_EQ(vb->associationNames[slot], nullptr);
        EXPECT_EQ(vb->associationLinks[slot], nullptr);
    }
}

TEST_F(EffectConstants, WithoutCompilerNothingIsStored)
{
    VertexBuffer plain;
    plain.flags = 0;
    VertexBuffer_construct(&plain);
    Matrix4 m = numbered(0);
    setEffectFloat(&plain, "X", 1);
    setEffectMatrix(&plain, "M", &m);
    setEffectArrayMatrix(&plain, "M", 0, &m);
    setEffectTexture(&plain, "T", -666);
    setEffectFloat(nullptr, "X", 1);
    setEffectFloat(vb, nullptr, 1);
    setEffectFloat(vb, "", 1);
    EXPECT_EQ(plain.constantsChanged, 0);
    EXPECT_EQ(plain.compiler, nullptr);
    EXPECT_EQ(record(""), nullptr);
}

// The compiler's records in list order.
std::vector<EffectConstant*> listed(const VertexBuffer* vb)
{
    std::vector<EffectConstant*> out;
    for (EffectConstant* r = vb->compiler->effectConstants.head; r; r = r->next) out.push_back(r);
    return out;
}

bool isTextureKind(const EffectConstant* r) { return r->kind == kEffectTexture || r->kind == kEffectVertexTexture; }

// Hundreds of names written through one buffer: each lookup finds the record
// of the text the buffer holds now, the table grows past its first size, and
// the cursor and index name the record's place on the list.
TEST_F(EffectConstants, ManyNamesThroughOneBufferEachFindTheirOwnRecord)
{
    ShaderCompiler* c = vb->compiler;
    constexpr int kNames = 300;
    char name[24];
    for (int i = 0; i < kNames; i++) {
        std::snprintf(name, sizeof name, "Value%d", i);
        setEffectFloat(vb, name, float(i));
    }
    EXPECT_GE(c->effectConstants.nameTableSize, 2 * kNames) << "kept at most half full";
    const std::vector<EffectConstant*> records = listed(vb);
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
TEST_F(EffectConstants, ALaterRecordOfANameStaysBehindTheFirst)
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
    for (EffectConstant* r : listed(vb))
        if (std::strcmp(r->name, "Tint") == 0) named++;
    EXPECT_EQ(named, 41) << "the later records are on the list";
}

// The split the draw core walks: every texture record, then every other,
// each in list order; a record appended after it is in the next split, and a
// freed list has none.
TEST_F(EffectConstants, TheSplitByKindFollowsTheListAndItsAppends)
{
    ShaderCompiler* c = vb->compiler;
    setEffectFloat(vb, "Late", 1.0f);
    setEffectTexture(vb, "LateTex", 0);
    auto check = [&](const char* when) {
        const EffectConstantKinds kinds = effectConstantKinds(c);
        std::vector<EffectConstant*> textures, values;
        for (EffectConstant* r : listed(vb)) (isTextureKind(r) ? textures : values).push_back(r);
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

// A lookup finds the record a recent lookup of the same text found; a
// buffer holding another name at the same address finds that name's
// record, a later record of a name found already does not take the first
// one's place, and a list freed and made again finds only its new records.
TEST_F(EffectConstants, RepeatedLookupsFindTheFirstRecordOfTheName)
{
    ShaderCompiler* c = vb->compiler;
    char name[16];
    std::strcpy(name, "Alpha1");
    setEffectFloat(vb, name, 1.0f);
    std::strcpy(name, "Alpha2");
    setEffectFloat(vb, name, 2.0f);
    EffectConstant* first = findEffectConstant(c, "Alpha1");
    EffectConstant* second = findEffectConstant(c, "Alpha2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(vec(first), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(vec(second), (std::vector<float>{2, 2, 2, 0}));
    std::strcpy(name, "Alpha1");
    EXPECT_EQ(findEffectConstant(c, name), first) << "same address, the earlier text";
    const int index = c->effectConstants.currentIndex;
    EXPECT_EQ(c->effectConstants.cursor, first);

    EffectConstant* later = appendEffectConstant(c, "Alpha1", kEffectVector);
    EXPECT_EQ(findEffectConstant(c, name), first) << "the first of the name";
    EXPECT_EQ(c->effectConstants.currentIndex, index);
    const char* literal = "Alpha1";
    EXPECT_EQ(findEffectConstant(c, literal), first);
    EXPECT_EQ(findEffectConstant(c, literal), first);
    EXPECT_NE(later, first);

    freeEffectConstants(c);
    std::memset(vb->constantSlots, 0, sizeof vb->constantSlots);  // they named the freed records
    EXPECT_EQ(findEffectConstant(c, literal), nullptr) << "a freed list holds no record";
    EXPECT_EQ(findEffectConstant(c, name), nullptr);
    setEffectFloat(vb, literal, 5.0f);
    EffectConstant* made = findEffectConstant(c, literal);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(vec(made), (std::vector<float>{5, 5, 5, 0}));
    EXPECT_EQ(c->effectConstants.currentIndex, 0);
}

// A store through a hold writes the record the name finds, with the marks a
// store by name gives, and finds it again when the hold has lapsed: another
// effect through the same hold, the effect's list freed and made again, the
// effect recompiled, the effect given another's compiler.
TEST_F(EffectConstants, AHeldStoreWritesTheRecordTheNameFindsAndFollowsEveryChange)
{
    auto held = [](VertexBuffer* e, const char* name, float x, EffectValueHold* h) {
        const float v[4] = {x, x + 1, x + 2, x + 3};
        return storeHeldEffectValue(e, name, kEffectVector, 0, v, 4, h);
    };
    auto values = [](float x) { return std::vector<float>{x, x + 1, x + 2, x + 3}; };
    EffectValueHold hold, projHold;

    // Taken: a new name's record is made, dirty; the declared PROJ is its
    // first-letter record.
    vb->constantsChanged = 0;
    EffectConstant* made = held(vb, "Held", 1, &hold);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, record("Held"));
    EXPECT_EQ(made->dirty, 1);
    EXPECT_EQ(vb->constantsChanged, 1);
    EXPECT_EQ(hold.record, made);
    EXPECT_EQ(held(vb, "PROJ", 2, &projHold), vb->constantSlots[uint8_t('P')]);

    // Standing: the same value marks nothing, a changed one marks the record.
    made->dirty = 0;
    vb->constantsChanged = 0;
    EXPECT_EQ(held(vb, "Held", 1, &hold), made);
    EXPECT_EQ(made->dirty, 0);
    EXPECT_EQ(vb->constantsChanged, 0);
    EXPECT_EQ(held(vb, "Held", 5, &hold), made);
    EXPECT_EQ(made->dirty, 1);
    EXPECT_EQ(vb->constantsChanged, 1);
    EXPECT_EQ(vec(made), values(5));

    // Another effect through the same hold: its own record.
    VertexBuffer* other = new VertexBuffer;
    other->flags = 0;
    VertexBuffer_construct(other);
    other->device = device.get();
    ASSERT_EQ(compileEffect(other, kText), nullptr);
    EffectConstant* otherRecord = held(other, "Held", 7, &hold);
    ASSERT_NE(otherRecord, nullptr);
    EXPECT_EQ(otherRecord, findEffectConstant(other->compiler, "Held"));
    EXPECT_EQ(vec(made), values(5)) << "the first effect's record is left";
    EXPECT_EQ(held(vb, "Held", 8, &hold), made);
    EXPECT_EQ(vec(otherRecord), values(7));

    // The list freed and made again on the same compiler: the new record.
    ShaderCompiler* c = vb->compiler;
    freeEffectConstants(c);
    std::memset(vb->constantSlots, 0, sizeof vb->constantSlots);  // they named the freed records
    setEffectFloat(vb, "Before", 1.0f);
    EffectConstant* again = held(vb, "Held", 9, &hold);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, record("Held"));
    EXPECT_EQ(vec(again), values(9));
    EXPECT_EQ(again->dirty, 1);

    // Recompiled: the compile's first-letter record of PROJ.
    releaseVertexBuffer(vb);
    vb->device = device.get();
    ASSERT_EQ(compileEffect(vb, kText), nullptr);
    EffectConstant* proj = vb->constantSlots[uint8_t('P')];
    ASSERT_NE(proj, nullptr);
    EXPECT_EQ(held(vb, "PROJ", 3, &projHold), proj);
    EXPECT_EQ(vec(proj), values(3));
    EffectConstant* remade = held(vb, "Held", 4, &hold);
    ASSERT_NE(remade, nullptr);
    EXPECT_EQ(remade, record("Held"));
    EXPECT_EQ(vec(remade), values(4));

    deleteVertexBuffer(other);

    // setHeldEffectWorld stores the device's world as setEffectWorld does.
    Matrix4 world = numbered(20);
    device->matrices[kWorldReflectionMatrix] = world;
    EffectValueHold worldHold;
    setHeldEffectWorld(vb, "WORLD", &worldHold);
    ASSERT_NE(record("WORLD"), nullptr);
    EXPECT_EQ(worldHold.record, record("WORLD"));
    EXPECT_EQ(mat(record("WORLD")->matrix), mat(world.m));
    EXPECT_EQ(held(nullptr, "Held", 1, &hold), nullptr);
    EXPECT_EQ(held(vb, "", 1, &hold), nullptr);
}

// The inline stores of effect_value_hold.h: the same records and marks as a
// store by name, for a vector and a matrix, through a standing hold and
// through one that has lapsed (the list freed and made again).
TEST_F(EffectConstants, InlineHeldStoresGiveWhatAStoreByNameGives)
{
    EffectValueHold vectorHold, matrixHold;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        if (round == 2) {
            freeEffectConstants(vb->compiler);
            std::memset(vb->constantSlots, 0, sizeof vb->constantSlots);  // they named the freed records
            setEffectFloat(vb, "First", 1.0f);                            // the lapsed records' places are taken
        }
        const float x = float(round);
        storeHeldVector(vb, "HeldVector", x, 1, 2, 3, &vectorHold);
        Matrix4 m = numbered(x);
        storeHeldFloats<16>(vb, "HeldMatrix", m.m, &matrixHold);
        EffectConstant* v = record("HeldVector");
        EffectConstant* w = record("HeldMatrix");
        ASSERT_NE(v, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(vectorHold.record, v);
        EXPECT_EQ(matrixHold.record, w);
        EXPECT_EQ(vec(v), (std::vector<float>{x, 1, 2, 3}));
        EXPECT_EQ(mat(w->matrix), mat(m.m));
        EXPECT_EQ(v->dirty, 1);
        EXPECT_EQ(w->dirty, 1);
        // The same values again: nothing to send.
        v->dirty = w->dirty = 0;
        vb->constantsChanged = 0;
        storeHeldVector(vb, "HeldVector", x, 1, 2, 3, &vectorHold);
        storeHeldFloats<16>(vb, "HeldMatrix", m.m, &matrixHold);
        EXPECT_EQ(v->dirty + w->dirty + vb->constantsChanged, 0);
        // -0 is another value than +0 for the comparison, as for a store by name.
        storeHeldVector(vb, "HeldVector", x, 1, 2, 0.0f, &vectorHold);
        v->dirty = 0;
        storeHeldVector(vb, "HeldVector", x, 1, 2, -0.0f, &vectorHold);
        EXPECT_EQ(v->dirty, 1);
    }
}

// A literal of the program is a fixed name; text in a buffer is not.
TEST_F(EffectConstants, OnlyTheProgramsLiteralsAreFixedNames)
{
    static const char kLiteral[] = "Literal";
    char onStack[16];
    std::strcpy(onStack, "Literal");
    std::string onHeap = "Literal";
    EXPECT_TRUE(isFixedEffectName("Literal"));
    EXPECT_TRUE(isFixedEffectName(kLiteral));
    EXPECT_FALSE(isFixedEffectName(onStack));
    EXPECT_FALSE(isFixedEffectName(onHeap.c_str()));
    EXPECT_FALSE(isFixedEffectName(nullptr));
    static char writable[] = "Literal";
    EXPECT_FALSE(isFixedEffectName(writable)) << "a writable array of the program";
}

// Stores by a literal name write the record a store by the same text in a
// buffer writes, before and after every event that may change the record a
// name finds: the list freed and made again, the effect recompiled, another
// effect's compiler borrowed, another effect through the same name.
TEST_F(EffectConstants, StoresByALiteralWriteTheRecordTheTextFinds)
{
    auto literalStores = [&](VertexBuffer* e, float x) {
        device->screenTarget.colour = uint32_t(100 + x);  // names only: the setter never touches GL
        setEffectTexture(e, "KeptTex", -666);
        setEffectFloat(e, "Kept", x);
        const Matrix4 m = numbered(x);
        setEffectMatrix(e, "PROJ", &m);
        setEffectVectorXYZW(e, "KeptW", x, 1, 2, 3);
    };
    auto check = [&](VertexBuffer* e, float x, const char* when) {
        SCOPED_TRACE(when);
        char text[16];
        std::strcpy(text, "Kept");
        EffectConstant* kept = findEffectConstant(e->compiler, text);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(vec(kept), (std::vector<float>{x, x, x, 0}));
        std::strcpy(text, "KeptW");
        ASSERT_NE(findEffectConstant(e->compiler, text), nullptr);
        EXPECT_EQ(vec(findEffectConstant(e->compiler, text)), (std::vector<float>{x, 1, 2, 3}));
        std::strcpy(text, "KeptTex");
        ASSERT_NE(findEffectConstant(e->compiler, text), nullptr);
        EXPECT_EQ(findEffectConstant(e->compiler, text)->texture, int32_t(100 + x));
        EXPECT_EQ(findEffectConstant(e->compiler, text)->kind, kEffectTexture);
        // PROJ is declared: the compile's first-letter record is the one written.
        EffectConstant* proj = e->constantSlots[uint8_t('P')];
        ASSERT_NE(proj, nullptr);
        EXPECT_EQ(mat(proj->matrix), mat(numbered(x).m));
        // A store by the text in a buffer writes the same records.
        std::strcpy(text, "Kept");
        kept->dirty = 0;
        e->constantsChanged = 0;
        setEffectFloat(e, text, x);
        EXPECT_EQ(kept->dirty + e->constantsChanged, 0) << "the same value again";
        setEffectFloat(e, text, x + 0.5f);
        EXPECT_EQ(vec(kept), (std::vector<float>{x + 0.5f, x + 0.5f, x + 0.5f, 0}));
        EXPECT_EQ(kept->dirty, 1);
        EXPECT_EQ(e->constantsChanged, 1);
        kept->dirty = 0;
        e->constantsChanged = 0;
        setEffectFloat(e, "Kept", x + 0.5f);
        EXPECT_EQ(kept->dirty + e->constantsChanged, 0) << "the literal finds the record the text wrote";
        // Another text at the same address is another name.
        std::strcpy(text, "KeptW");
        setEffectVectorXYZW(e, text, x, 1, 2, 4);
        EXPECT_EQ(vec(findEffectConstant(e->compiler, "KeptW")), (std::vector<float>{x, 1, 2, 4}));
        EXPECT_EQ(vec(kept), (std::vector<float>{x + 0.5f, x + 0.5f, x + 0.5f, 0}));
        setEffectFloat(e, "Kept", x);
        EXPECT_EQ(kept->dirty, 1);
        EXPECT_EQ(vec(kept), (std::vector<float>{x, x, x, 0}));
    };
    VertexBuffer* other = new VertexBuffer;
    other->flags = 0;
    VertexBuffer_construct(other);
    other->device = device.get();
    ASSERT_EQ(compileEffect(other, kText), nullptr);

    const char* const events[] = {"first stores", "stored again",   "list freed and made again",
                                  "recompiled",   "another effect", "the other's compiler borrowed"};
    for (int k = 0; k < int(std::size(events)); k++) {
        switch (k) {
        case 2:
            freeEffectConstants(vb->compiler);
            std::memset(vb->constantSlots, 0, sizeof vb->constantSlots);  // they named the freed records
            setEffectFloat(vb, "Other", 1.0f);                            // the freed records' places are taken
            vb->constantSlots[uint8_t('P')] = appendEffectConstant(vb->compiler, "PROJ", kEffectMatrix);
            break;
        case 3:
            releaseVertexBuffer(vb);
            vb->device = device.get();
            ASSERT_EQ(compileEffect(vb, kText), nullptr);
            break;
        case 4: literalStores(other, 40.0f); break;
        case 5:
            releaseVertexBuffer(vb);
            vb->device = device.get();
            ASSERT_EQ(shareEffectFrom(vb, other) > 0, true);
            break;
        default: break;
        }
        const float x = float(k + 1);
        literalStores(vb, x);
        check(vb, x, events[k]);
        if (k == 4) check(other, 40.0f, "the other effect's own records");
    }
    EXPECT_EQ(vb->compiler, other->compiler);
    EXPECT_EQ(findEffectConstant(other->compiler, "Kept"), findEffectConstant(vb->compiler, "Kept"));
    releaseVertexBuffer(vb);
    vb->device = device.get();
    deleteVertexBuffer(other);
    ASSERT_EQ(compileEffect(vb, kText), nullptr);
}
