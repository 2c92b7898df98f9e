// The built-in effects: the table, every text compiled and linked under Mesa
// and checked by glslangValidator, every text drawn with its own program and
// its constants set by name, and what the device set-up prepares (the start
// compiles, batch buffers, 2D matrix, surface sizes, fallback textures).
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/effect_draw.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/glsl_validator.h"

namespace fs = std::filesystem;
using effecttest::QuadVertices;

namespace {

// The order is the table's own: an entry number elsewhere in these tests indexes both this list
// and BuiltinEffectTable. QUADS stands at 5 and at 7, so a name does not identify an entry; the
// number does. A name too many fails to compile, while one too few leaves a null that the name
// check reports.
const char* const kNames[kBuiltinEffectCount] = {
    "DIFFUSE",
    "DIFFUSEAT",
    "DIFFUSEMDL",
    "DIFFUSEATMDL",
    "DIFFUSEONLY",
    "QUADS",
    "QUADSBLEND",
    "QUADS",
    "QUADSAT",
    "QUAD2",
    "QUADBLUR",
    "QUADBUMP",
    "QUADSPEC",
    "QUADGLOW",
    "QUADGLOW2",
    "MULTI00",
    "MULTI00AT",
    "MULTI01",
    "MULTI01AT",
    "MULTI10",
    "MULTI10AT",
    "MULTI11",
    "MULTI11AT",
    "TNL MORPH",
    "TNL SPECULAR MORPH",
    "TNL MORPH AT",
    "TNL SPECULAR MORPH AT",
    "TNL",
    "TNL ALPHA",
    "TNL SPECULAR",
    "TNL SPECULAR_ALPHA",
    "STENCIL SIMPLE",
    "STENCIL ALTERNATIVE",
    "STENCIL SIMPLE MORPH",
    "STENCIL ALTERNATIVE MORPH",
    "ENVMAP 1",
    "ENVMAP 1 MORPH",
    "ENVMAP 2",
    "ENVMAP 2 MORPH",
    "BUMP MAPPING",
    "BUMP MAPPING STENCIL",
    "BUMP MAPPING ANIMATED",
    "BUMP MAPPING DISPLACE",
    "BUMP MAPPING DISPLACE STENCIL",
    "POINT CLOUDS",
};

// Entries 0 to 14 and 44, 16 in all. The table test, the set-up test and the trace test all take
// the start set from here, so a change to the table's switches needs only this line changed with
// it.
bool compiledAtStart(int i) { return i <= 14 || i == 44; }

TEST(BuiltinEffectTable, RecordsNamesAndStartSwitches)
{
    // Runs before the table's texts are read. The tests here call it again and again in one
    // process, so it has to stand repeated calls.
    initBuiltinEffectScripts();
    // A set drops repeated pointers, so its size reaches the entry count only when no two records
    // share an effect object.
    std::set<const VertexBuffer*> objects;
    for (int i = 0; i < kBuiltinEffectCount; i++) {
        const BuiltinEffect& e = BuiltinEffectTable[i];
        SCOPED_TRACE(i);
        ASSERT_NE(e.effect, nullptr);
        EXPECT_STREQ(e.name, kNames[i]);
        EXPECT_EQ(e.compileAtStart, compiledAtStart(i) ? 1 : 0);
        ASSERT_NE(e.script, nullptr);
        EXPECT_NE(std::strstr(e.script, "[END]"), nullptr);
        objects.insert(e.effect);
        EXPECT_EQ(findBuiltinEffect(e.effect), &e);
    }
    EXPECT_EQ(objects.size(), size_t(kBuiltinEffectCount));  // every record its own object
    // The record after the last one closes the table. Loops that walk it by pointer stop at the
    // null effect, so it must stay empty when entries are added.
    const BuiltinEffect& end = BuiltinEffectTable[kBuiltinEffectCount];
    EXPECT_EQ(end.effect, nullptr);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.compileAtStart, 0);
    // The two QUADS records share one text; an object outside the table is not found.
    EXPECT_EQ(BuiltinEffectTable[5].script, BuiltinEffectTable[7].script);
    VertexBuffer other;
    VertexBuffer_construct(&other);
    EXPECT_EQ(findBuiltinEffect(&other), nullptr);
    // The texts name no product or maker.
    for (int i = 0; i < kBuiltinEffectCount; i++)
        for (const char* word : {"Direct", "NVIDIA", "ATI", "Microsoft"})
            EXPECT_EQ(std::strstr(BuiltinEffectTable[i].script, word), nullptr) << kNames[i];
}

// Declared names and cuts of the texts that the draw core and the tests rely on.
TEST(BuiltinEffectTable, TextsDeclareTheirConstants)
{
    initBuiltinEffectScripts();
    struct Expect {
        int entry;
        std::vector<const char*> words;
    };
    // Each row pairs an entry number with pieces its text must contain. The search is for exact
    // substrings, so spacing counts: the line feed in entry 4's "XYZ DIFFUSE\n" requires a line
    // that ends there, with no TEX0 after it as in entry 0.
    const Expect expects[] = {
        {0, {"TEXTURE Tex;", "MATRIX WORLD;", "MATRIX VIEWPROJ;", "XYZ DIFFUSE TEX0"}},
        {1, {"0.0625"}},
        {2, {"MATRIX MODEL;"}},
        {4, {"XYZ DIFFUSE\n", "MATRIX MODEL;"}},
        {8, {"MATRIX PROJ;", "VECTOR ALPHA;"}},
        {12, {"PSCONST psm=0.15,0.15"}},
        {13, {"PSVECTOR PARAM;", "PSCONST pszero", "PSCONST psone=1.0,1.0,1.0,1.0"}},
        {27, {"VECTOR LIGHT8;", "VECTOR COUL8;", "VECTOR AMBIENT;", "CONST zero"}},
        {24, {"VECTOR Interpolant;", "VECTOR CAMERA;", "VECTOR POWER;", "MORPH"}},
        {32, {"MATRIX VIEW;", "MATRIX PROJNEARPLANE;", "VECTOR Light;", "VECTOR VAR;"}},
        {35, {"TEXTURE Env;", "MATRIX MATLIGHT;", "VECTOR FactorMap;", "0.0313"}},
        {37, {"VECTOR VECLIGHT2;", "CONST one=1.0,1.0,1.0,1.0"}},
        {39, {"TEXTURE lightmap;", "Mip[1] Point", "Mip[3] Linear"}},
        {42,
         {"TEXTURE horizon;", "VECTOR Eye;", "CONST up=0.0,-1.0,0.0,0.0", "PSCONST cc3=1.0,1.0,1.0,1.0",
          "Blend False"}},
        {43, {"PSCONST pscolor=0.0,0.0,0.0,1.0", "VECTOR Eye;"}},
        {44, {"MATRIX WORLDVIEW;", "VECTOR PSIZE;", "0.5", "Blend False"}},
    };
    for (const Expect& e : expects)
        for (const char* word : e.words)
            EXPECT_NE(std::strstr(BuiltinEffectTable[e.entry].script, word), nullptr)
                << kNames[e.entry] << ": " << word;
}

// Compiles the table's texts into buffers of its own instead of the table's process-wide effect
// objects, so a test can set constants and textures without changing what other tests find in
// those objects.
struct BuiltinGl : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::vector<VertexBuffer*> buffers;

    // Gives a new buffer carrying the entry's effect, or null when the text does not compile, with
    // the compiler's message in error if the caller passed one. The fixture owns the buffer either
    // way; callers must not delete it.
    VertexBuffer* compiled(int entry, std::string* error = nullptr)
    {
        initBuiltinEffectScripts();
        auto* vb = new VertexBuffer;
        vb->flags = 0;
        VertexBuffer_construct(vb);
        vb->device = device.get();
        // Recorded before the compile, so that a buffer whose text fails is still freed in
        // TearDown.
        buffers.push_back(vb);
        char* message = compileEffect(vb, BuiltinEffectTable[entry].script);
        // A message means failure and null means success. The message is the caller's to free, so
        // it is copied into the string first.
        if (message) {
            if (error) *error = message;
            std::free(message);
            return nullptr;
        }
        return vb;
    }
    void TearDown() override
    {
        // The buffers point at the device, so they go before its textures. The device itself lives
        // until the fixture object is destroyed, after this has run.
        for (VertexBuffer* vb : buffers) deleteVertexBuffer(vb);
        freeTextures(device.get());
    }
};

TEST_F(BuiltinGl, EveryTextCompilesLinksAndValidates)
{
    // mkdtemp writes the folder's name over the X's, which is why this is a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/kru_builtin_effects_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path folder(pattern);
    for (int i = 0; i < kBuiltinEffectCount; i++) {
        SCOPED_TRACE(kNames[i]);
        std::string error;
        VertexBuffer* vb = compiled(i, &error);
        ASSERT_NE(vb, nullptr) << error;
        EXPECT_TRUE(vb->flags & VB_EFFECT);
        // With exactly one pass, program 0 and text pair 0 below cover the whole effect. A text
        // with a second pass would need these checks made for each pass.
        ASSERT_EQ(vb->compiler->passCount, 1);
        GLint linked = 0;
        glGetProgramiv(vb->passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        // The validator tells the shader stage from the extension. The files are named by entry
        // number because two entries are both called QUADS and some names contain spaces.
        std::vector<fs::path> files = {folder / ("e" + std::to_string(i) + ".vert")};
        writeText(files[0], vb->passProgramTexts[0][0]);
        // The second text of the pair may be null; the vertex text is then validated alone. When
        // both exist they go to the validator in one call.
        if (vb->passProgramTexts[0][1]) {
            files.push_back(folder / ("e" + std::to_string(i) + ".frag"));
            writeText(files[1], vb->passProgramTexts[0][1]);
        }
        std::string output;
        EXPECT_EQ(runValidator(files, &output), 0) << output;
    }
    fs::remove_all(folder);
}

// ---- Every text drawn ----

struct DrawCase {
    // Index into the table and kNames. An entry may have several cases, for example one that is
    // kept and one that the alpha cut drops.
    int entry;
    // Runs after the constants are reset, so it states only what differs from identity matrices
    // and zero vectors. It may also change the quad's colour, normal and texture coordinates
    // before the draw.
    std::function<void(VertexBuffer*, RenderDevice*, QuadVertices*)> setup;
    std::array<float, 4> expected;  // negative red: the quad leaves the target as cleared
};

// Texture slot n of the device: a 2 x 2 image of one colour.
void slotColour(RenderDevice* d, int n, float r, float g, float b, float a)
{
    // Four texels of four bytes. Components are rounded to the nearest step, so 0.5 becomes 128
    // and reads back as 0.502; expected colours are therefore compared with a tolerance.
    uint8_t texel[16];
    for (int i = 0; i < 4; i++) {
        texel[4 * i] = uint8_t(std::lround(r * 255));
        texel[4 * i + 1] = uint8_t(std::lround(g * 255));
        texel[4 * i + 2] = uint8_t(std::lround(b * 255));
        texel[4 * i + 3] = uint8_t(std::lround(a * 255));
    }
    setTextureImage(d, n, 2, 2, texel, 2, 2, kTextureAlpha);
}

// Fills the device's slot with one colour and points the named texture constant at it. Textures
// used together need different slots, since a second call on a slot replaces the image of the
// first.
void bind(VertexBuffer* vb, RenderDevice* d, const char* name, int slot, std::array<float, 4> c)
{
    slotColour(d, slot, c[0], c[1], c[2], c[3]);
    setEffectTexture(vb, name, slot);
}

// Sets all eight lights, but only COUL1 has a colour, so the result can be worked out from one
// light. coulW is that colour's alpha, which the specular texts square: 0.5 gives the 0.25 they
// add.
void lights(VertexBuffer* vb, float coulW)
{
    const Vector3 at = {0, 0, 10};
    for (int i = 1; i <= 8; i++) {
        setEffectPoint(vb, ("LIGHT" + std::to_string(i)).c_str(), &at);
        setEffectVectorXYZW(vb, ("COUL" + std::to_string(i)).c_str(), 0, 0, 0, 0);
    }
    setEffectVectorXYZW(vb, "COUL1", 0.5f, 0.25f, 0.0f, coulW);
    setEffectVectorXYZ(vb, "AMBIENT", 0.1f, 0.1f, 0.1f);
    setEffectFloat(vb, "Interpolant", 0.5f);
    const Vector3 camera = {0, 0, 10};
    setEffectPoint(vb, "CAMERA", &camera);
    setEffectFloat(vb, "POWER", 2.0f);
}

// A marker and not a colour: the drawing test sees the negative first component and expects the
// target's clear colour instead.
const std::array<float, 4> kCleared = {-1, 0, 0, 0};

// Builds the list that the drawing test runs. Every table entry needs at least one case here, or
// that test's final count fails. The setup functions run after this function has returned, so they
// capture by value and never by reference.
std::vector<DrawCase> drawCases()
{
    using V = VertexBuffer*;
    using D = RenderDevice*;
    using Q = QuadVertices*;
    std::vector<DrawCase> cases;
    // Texture x colour: the textured family.
    for (int entry : {0, 1, 2, 3, 5, 7})
        cases.push_back({entry,
                         [](V vb, D d, Q q) {
                             // Texture times vertex colour, component by component: 0.8 x 0.5 =
                             // 0.4, 0.4 x 1 = 0.4, 1 x 0.25 = 0.25, and alpha 1 x 0.6 = 0.6.
                             bind(vb, d, "Tex", 0, {0.8f, 0.4f, 1.0f, 1.0f});
                             q->colour = {0.5f, 1.0f, 0.25f, 0.6f};
                         },
                         {0.4f, 0.4f, 0.25f, 0.6f}});
    // Alpha 0.04 is stored as 10 of 255, about 0.039, which lies below the 0.0625 in DIFFUSEAT's
    // text, so nothing is drawn.
    for (int entry : {1, 3})  // the cut
        cases.push_back({entry, [](V vb, D d, Q) { bind(vb, d, "Tex", 0, {1, 1, 1, 0.04f}); }, kCleared});
    cases.push_back({4, [](V, D, Q q) { q->colour = {0.2f, 0.4f, 0.6f, 0.8f}; }, {0.2f, 0.4f, 0.6f, 0.8f}});
    // Colour is the product as above, but alpha comes out as 1: neither the texture's 0.2, nor the
    // vertex's 0.6, nor their product 0.12. The three inputs differ so that a mix-up would show.
    cases.push_back({6,
                     [](V vb, D d, Q q) {
                         bind(vb, d, "Tex", 0, {0.8f, 0.4f, 1.0f, 0.2f});
                         q->colour = {0.5f, 1.0f, 0.25f, 0.6f};
                     },
                     {0.4f, 0.4f, 0.25f, 1.0f}});
    cases.push_back({8,
                     [](V vb, D d, Q q) {
                         bind(vb, d, "Tex", 0, {0.8f, 0.4f, 1.0f, 1.0f});
                         q->colour = {1, 1, 1, 0.6f};
                         setEffectFloat(vb, "ALPHA", 0.5f);
                     },
                     {0.8f, 0.4f, 1.0f, 0.6f}});
    // The same draw as the case before with only the vertex alpha changed. Against ALPHA 0.5 a
    // product of 0.6 is kept and one of 0.4 is dropped.
    cases.push_back({8,
                     [](V vb, D d, Q q) {
                         bind(vb, d, "Tex", 0, {0.8f, 0.4f, 1.0f, 1.0f});
                         q->colour = {1, 1, 1, 0.4f};
                         setEffectFloat(vb, "ALPHA", 0.5f);
                     },
                     kCleared});
    // The screen-quad family.
    cases.push_back({9,
                     [](V vb, D d, Q q) {
                         // The product of both textures and the vertex colour: 0.5 x 1 x 1, 1 x
                         // 0.5 x 1, 1 x 0.8 x 0.5, and alpha 1 x 0.5 x 1.
                         bind(vb, d, "Tex", 0, {0.5f, 1.0f, 1.0f, 1.0f});
                         bind(vb, d, "Tex2", 1, {1.0f, 0.5f, 0.8f, 0.5f});
                         q->colour = {1, 1, 0.5f, 1};
                     },
                     {0.5f, 0.5f, 0.4f, 0.5f}});
    cases.push_back({10,
                     [](V vb, D d, Q q) {
                         // The colour is four times texture times vertex colour: 4 x 0.1 x 1 =
                         // 0.4, 4 x 0.2 x 0.5 = 0.4, 4 x 0.05 x 1 = 0.2. The small texture values
                         // keep the sum below 1, where clamping would hide an error. Alpha is 1
                         // whatever the inputs' 0.1 and 0.3.
                         bind(vb, d, "Tex", 0, {0.1f, 0.2f, 0.05f, 0.1f});
                         q->colour = {1, 0.5f, 1, 0.3f};
                     },
                     {0.4f, 0.4f, 0.2f, 1.0f}});
    cases.push_back({11,
                     [](V vb, D d, Q q) {
                         // Bump and Vectors both hold the direction (0, 0, 1), so the light factor
                         // is 1 and the result is 2 x Colors x Tex: 2 x 0.8 x 0.5 = 0.8, 2 x 0.8 x
                         // 0.25 = 0.4, 2 x 0.4 x 0.5 = 0.4. Alpha follows the vertex colour.
                         bind(vb, d, "Colors", 2, {0.8f, 0.8f, 0.4f, 1});
                         bind(vb, d, "Bump", 3, {0.5f, 0.5f, 1.0f, 1});
                         bind(vb, d, "Vectors", 4, {0.5f, 0.5f, 1.0f, 1});
                         bind(vb, d, "Tex", 5, {0.5f, 0.25f, 0.5f, 1});
                         q->colour = {1, 1, 1, 0.7f};
                     },
                     {0.8f, 0.4f, 0.4f, 0.7f}});
    cases.push_back({12,
                     [](V vb, D d, Q q) {
                         // With a flat bump the colour of Vectors comes through unchanged, and
                         // alpha is the vertex's 0.5.
                         bind(vb, d, "Bump", 2, {0.5f, 0.5f, 1.0f, 1});
                         bind(vb, d, "Vectors", 3, {0.3f, 0.6f, 0.9f, 1});
                         q->colour = {1, 1, 1, 0.5f};
                     },
                     {0.3f, 0.6f, 0.9f, 0.5f}});
    // Two steps (x 0 and 0.5), weights 0.25 and 0.125 of four reads each.
    cases.push_back({13,
                     [](V vb, D d, Q) {
                         // Four reads at each weight give 4 x (0.25 + 0.125) = 1.5 times the
                         // texture: 0.2 becomes 0.3, 0.1 becomes 0.15 and 0.4 becomes 0.6.
                         bind(vb, d, "Tex", 0, {0.2f, 0.1f, 0.4f, 1});
                         setEffectVectorXYZW(vb, "PARAM", 0.0f, 0.5f, 0.25f, 1.0f);
                     },
                     {0.3f, 0.15f, 0.6f, 1.0f}});
    cases.push_back({14,
                     [](V vb, D d, Q) {
                         // The same input as for entry 13, but the texture is squared before the
                         // factor of 1.5: 0.04 x 1.5 = 0.06, 0.01 x 1.5 = 0.015, 0.16 x 1.5 =
                         // 0.24.
                         bind(vb, d, "Tex", 0, {0.2f, 0.1f, 0.4f, 1});
                         setEffectVectorXYZW(vb, "PARAM", 0.0f, 0.5f, 0.25f, 1.0f);
                     },
                     {0.06f, 0.015f, 0.24f, 1.0f}});
    // Two textures: t0 = (0.4, 0.2, 0.6, 0.8), t1 = (0.5, 0.25, 0.1, 0.5), C = (0.5, 1, 0.5, 0.5).
    auto multi = [](V vb, D d, Q q) {
        bind(vb, d, "Tex1", 0, {0.4f, 0.2f, 0.6f, 0.8f});
        bind(vb, d, "Tex2", 1, {0.5f, 0.25f, 0.1f, 0.5f});
        q->colour = {0.5f, 1.0f, 0.5f, 0.5f};
        // Lower than the alpha of every result listed below, so the AT variants keep their pixels
        // here; the smallest is entry 16's 0.2.
        setEffectFloat(vb, "ALPHA", 0.15f);
    };
    // Colour t0 x t1 x C: 0.4 x 0.5 x 0.5 = 0.1, 0.2 x 0.25 x 1 = 0.05, 0.6 x 0.1 x 0.5 = 0.03.
    // The AT variant's alpha is the full product 0.8 x 0.5 x 0.5 = 0.2, while this one gives 0.4.
    cases.push_back({15, multi, {0.1f, 0.05f, 0.03f, 0.4f}});
    cases.push_back({16, multi, {0.1f, 0.05f, 0.03f, 0.2f}});
    // t0 x C + t1: 0.4 x 0.5 + 0.5 = 0.7, 0.2 x 1 + 0.25 = 0.45, 0.6 x 0.5 + 0.1 = 0.4, and alpha
    // 0.8 x 0.5 + 0.5 = 0.9.
    cases.push_back({17, multi, {0.7f, 0.45f, 0.4f, 0.9f}});
    cases.push_back({18, multi, {0.7f, 0.45f, 0.4f, 0.9f}});
    // (t0 + C) x t1: 0.9 x 0.5 = 0.45, 1.2 x 0.25 = 0.3, 1.1 x 0.1 = 0.11, and alpha 1.3 x 0.5 =
    // 0.65.
    cases.push_back({19, multi, {0.45f, 0.3f, 0.11f, 0.65f}});
    cases.push_back({20, multi, {0.45f, 0.3f, 0.11f, 0.65f}});
    // t0 + t1 + C is above 1 in every component (1.4, 1.45, 1.2, 1.8), so the expected colour is
    // the clamped one.
    cases.push_back({21, multi, {1.0f, 1.0f, 1.0f, 1.0f}});
    cases.push_back({22, multi, {1.0f, 1.0f, 1.0f, 1.0f}});
    cases.push_back({16,
                     [multi](V vb, D d, Q q) {
                         multi(vb, d, q);
                         // Raised over entry 16's result alpha of 0.2, so the draw that was kept
                         // at 0.15 is now dropped. It must follow multi, which sets 0.15.
                         setEffectFloat(vb, "ALPHA", 0.25f);
                     },
                     kCleared});
    // Lighting: COUL1 (0.5, 0.25, 0) straight on, at least AMBIENT 0.1; the
    // specular texts add 0.25 (COUL1 alpha 0.5 squared).
    auto lit = [](float alpha) {
        return [alpha](V vb, D d, Q q) {
            bind(vb, d, "Tex", 0, {1, 1, 1, alpha});
            lights(vb, 0.5f);
            setEffectFloat(vb, "ALPHA", 0.5f);
            q->normal = {0, 0, 1};
        };
    };
    for (int entry : {23, 25, 27, 28}) cases.push_back({entry, lit(0.75f), {0.5f, 0.25f, 0.1f, 0.75f}});
    for (int entry : {24, 26, 29, 30}) cases.push_back({entry, lit(0.75f), {0.75f, 0.5f, 0.35f, 0.75f}});
    // Texture alpha 0.25 is under the ALPHA of 0.5 that lit sets. Only the four texts with an
    // alpha cut are listed; the kept cases above use 0.75.
    for (int entry : {25, 26, 28, 30}) cases.push_back({entry, lit(0.25f), kCleared});
    // Shadow volumes: drawn white in place; moved away or through the near
    // plane matrix, off the target.
    auto stencil = [](float varX, float varY, float varZ) {
        return [=](V vb, D, Q q) {
            const Vector3 light = {0, 0, -10};
            setEffectPoint(vb, "Light", &light);
            setEffectVectorXYZ(vb, "VAR", varX, varY, varZ);
            setEffectFloat(vb, "Interpolant", 0.5f);
            Matrix4 shift;
            mat4Identity(&shift);
            // Element 12 is the x translation. Clip space runs from -1 to 1, so a vertex sent
            // through this matrix lands 10 units to the side and off the target, which tells the
            // two paths apart.
            shift.m[12] = 10.0f;
            setEffectMatrix(vb, "PROJNEARPLANE", &shift);
            q->fixedUv = true;
            q->uv = {1.0f, 1.0f};
        };
    };
    // One VAR that leaves all four texts' quads in place. The next two lines each change it just
    // enough to move the quad away: for 31 and 33 the sign of y, for 32 and 34 x and the sign of
    // z.
    for (int entry : {31, 32, 33, 34}) cases.push_back({entry, stencil(100, -2, -5), {1, 1, 1, 1}});
    for (int entry : {31, 33}) cases.push_back({entry, stencil(100, 2, -5), kCleared});
    for (int entry : {32, 34}) cases.push_back({entry, stencil(0, -2, 5), kCleared});
    // Environment maps: the normal (0, 0, -1) turned to (0, 0, 1).
    auto env = [](float alpha) {
        return [alpha](V vb, D d, Q q) {
            bind(vb, d, "Tex", 0, {0.1f, 0.3f, 0.2f, alpha});
            bind(vb, d, "Env", 1, {0.4f, 0.2f, 0.8f, 1});
            setEffectVectorXYZ(vb, "VECLIGHT", 0, 0, 0.3f);
            setEffectVectorXYZ(vb, "VECLIGHT2", 0, 0, 0.2f);
            setEffectVectorXYZ(vb, "AMBIENT", 0.1f, 0.1f, 0.1f);
            const Vector3 camera = {0, 0, 10};
            setEffectPoint(vb, "CAMERA", &camera);
            setEffectFloat(vb, "Interpolant", 0.5f);
            q->normal = {0, 0, -1};
        };
    };
    // Tex + light x Env with light 0.3 from VECLIGHT: 0.1 + 0.3 x 0.4 = 0.22, 0.3 + 0.3 x 0.2 =
    // 0.36, 0.2 + 0.3 x 0.8 = 0.44. Alpha is the texture's.
    for (int entry : {35, 36}) cases.push_back({entry, env(0.6f), {0.22f, 0.36f, 0.44f, 0.6f}});
    // The second light adds 0.2, so the factor on Env is 0.5: 0.1 + 0.5 x 0.4 = 0.3, 0.3 + 0.5 x
    // 0.2 = 0.4, 0.2 + 0.5 x 0.8 = 0.6.
    for (int entry : {37, 38}) cases.push_back({entry, env(0.6f), {0.3f, 0.4f, 0.6f, 0.6f}});
    // Alpha 0.02 lies below the 0.0313 that the text of entry 35 holds, so the quad is dropped.
    for (int entry : {35, 36, 37, 38}) cases.push_back({entry, env(0.02f), kCleared});
    // Bump mapping: bump and direction both (0, 0, 1), so k = 1.
    auto bump = [](float var) {
        return [var](V vb, D d, Q) {
            bind(vb, d, "tex", 0, {0.2f, 0.3f, 0.4f, 0.6f});
            bind(vb, d, "lightmap", 1, {0.5f, 0.5f, 1.0f, 1.0f});
            bind(vb, d, "vectors", 2, {0.5f, 0.5f, 1.0f, 1.0f});
            bind(vb, d, "bump", 3, {0.5f, 0.5f, 1.0f, 1.0f});
            bind(vb, d, "displace", 4, {0.5f, 0.5f, 0.5f, 0.5f});
            bind(vb, d, "horizon", 5, {1, 1, 1, 1});
            for (int i = 1; i <= 3; i++) {
                const Vector3 at = {0, 0, 100};  // far: the grey level hardly varies over the quad
                setEffectPoint(vb, ("vecLight" + std::to_string(i)).c_str(), &at);
                setEffectVectorXYZW(vb, ("vecVar" + std::to_string(i)).c_str(), 0, 0, 0, 0);
            }
            setEffectVectorXYZW(vb, "vecVar1", var, var, var, var);
        };
    };
    // 2 x tex x lightmap: 2 x 0.2 x 0.5 = 0.2, 2 x 0.3 x 0.5 = 0.3, 2 x 0.4 x 1 = 0.8. The next
    // case scales this by its grey level 0.75.
    cases.push_back({39, bump(0), {0.2f, 0.3f, 0.8f, 0.6f}});
    cases.push_back({41, bump(25.0f), {0.15f, 0.225f, 0.6f, 0.6f}});  // g = 1 - 25 / 100
    cases.push_back({40, bump(0), {0, 0, 0, 1}});
    cases.push_back({43, bump(0), {0, 0, 0, 1}});
    // Displacement with a flat displace map (no shift), a white horizon (no
    // shadow) and no lift: 2 x base x light, alpha (1 - base alpha) x k.
    cases.push_back({42, bump(0), {0.2f, 0.3f, 0.8f, 0.4f}});
    cases.push_back({42,
                     [bump](V vb, D d, Q q) {  // a black horizon darkens by half per component pair
                         // Runs the plain set-up first and then overwrites slots 5 and 2, so the
                         // order matters. In the expected colour only alpha is negative and so
                         // left unchecked; red is 0, which keeps the case from being read as
                         // kCleared.
                         bump(0)(vb, d, q);
                         bind(vb, d, "horizon", 5, {0, 0, 0, 0});
                         bind(vb, d, "vectors", 2, {1, 1, 1, 1});
                     },
                     {0.0f, 0.0f, 0.0f, -1.0f}});
    // Point clouds: the vertex colour; texture alpha below 0.5 discards.
    auto cloud = [](float alpha) {
        return [alpha](V vb, D d, Q q) {
            bind(vb, d, "Tex", 0, {1, 1, 1, alpha});
            Matrix4 view;
            mat4Identity(&view);
            view.m[14] = 1.0f;
            setEffectMatrix(vb, "WORLDVIEW", &view);
            setEffectVectorXYZ(vb, "PSIZE", 0.1f, 0.1f, 0);
            q->colour = {0.25f, 0.5f, 0.75f, 1.0f};
        };
    };
    // Alpha 0.5 is stored as 128 of 255, just over the limit, and is kept; rounding down to 127
    // would have dropped it. The 0.4 of the next case is well below.
    cases.push_back({44, cloud(0.5f), {0.25f, 0.5f, 0.75f, 1.0f}});
    cases.push_back({44, cloud(0.4f), kCleared});
    return cases;
}

TEST_F(BuiltinGl, EveryTextDrawsTheColourItStates)
{
    effecttest::DrawTarget target;
    std::set<int> covered;
    for (const DrawCase& c : drawCases()) {
        SCOPED_TRACE(std::string(kNames[c.entry]) + " (" + std::to_string(c.entry) + ")");
        std::string error;
        VertexBuffer* vb = compiled(c.entry, &error);
        ASSERT_NE(vb, nullptr) << error;
        resetEffectConstants(vb);  // identity matrices, zero vectors
        QuadVertices quad;
        c.setup(vb, device.get(), &quad);
        std::array<float, 4> got = target.draw(vb, quad);
        std::array<float, 4> want = c.expected;
        // The colour the draw target is cleared to. It is written out here, so a change to the
        // target's clear colour has to be made here too.
        if (want[0] < 0) want = {0.5f, 0.0f, 0.5f, 0.25f};
        for (int k = 0; k < 4; k++) {
            if (want[k] < 0) continue;  // a component the case leaves open
            // 0.025 is about six steps of an 8-bit channel, room for the rounding of several
            // textures multiplied together and still less than the gaps between the cases'
            // distinct results.
            EXPECT_NEAR(got[k], want[k], 0.025f) << "component " << k;
        }
        covered.insert(c.entry);
    }
    // Fails when a table entry has no case in drawCases, so a new effect cannot go undrawn
    // unnoticed.
    EXPECT_EQ(covered.size(), size_t(kBuiltinEffectCount));
}

// The alpha cut of DIFFUSEAT on exact float texels.
TEST_F(BuiltinGl, DiffuseAtCutsBelowOneSixteenth)
{
    effecttest::DrawTarget target;
    // The two values lie on either side of 1/16. Bytes could not hold them apart: 15 of 255 is
    // 0.0588 and 16 is 0.0627, hence the float texture.
    for (float alpha : {0.0624f, 0.0625f}) {
        VertexBuffer* vb = compiled(1);
        ASSERT_NE(vb, nullptr);
        resetEffectConstants(vb);
        GLuint texture = effecttest::makeFloatTexture(1.0f, 1.0f, 1.0f, alpha);
        setEffectTexture(vb, "Tex", 0);  // the record, then the exact texture
        // The order matters: setting slot 0 would put the slot's own texture back, so the float
        // texture's name is written into the constant afterwards.
        findEffectConstant(vb->compiler, "Tex")->texture = int32_t(texture);
        std::array<float, 4> got = target.draw(vb, QuadVertices{});
        glDeleteTextures(1, &texture);
        // A dropped pixel shows the target's clear colour, alpha 0.25 and green 0; a kept one
        // shows the texel itself, alpha 0.0625 and green 1.
        EXPECT_NEAR(got[3], alpha < 0.0625f ? 0.25f : 0.0625f, 0.01f) << (alpha < 0.0625f ? "cut" : "kept");
        EXPECT_NEAR(got[1], alpha < 0.0625f ? 0.0f : 1.0f, 0.01f);
    }
}

// ---- The device set-up ----

struct SetupTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    void TearDown() override
    {
        // A test may have left a surface's framebuffer current, so the default one is bound again
        // before the device's textures are freed.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        freeTextures(d);
    }
};

// Copies the first count indices from the buffer's memory, not from GL. The buffer must be
// allocated and hold at least that many.
std::vector<uint32_t> indices(const VertexBuffer& vb, int count)
{
    return std::vector<uint32_t>(vb.indices, vb.indices + count);
}

std::vector<uint32_t> elementBuffer(const VertexBuffer& vb, int count)
{
    // Prefilled with a value that is no valid index here, so a missing GL buffer or a read that
    // delivers nothing cannot pass for the right pattern.
    std::vector<uint32_t> out(size_t(count), 0xffffffffu);
    if (!vb.elementBufferName) return out;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb.elementBufferName);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(count * 4), out.data());
    releaseElementBuffer();
    return out;
}

GLint glBufferSize(GLenum target, GLuint name)
{
    // Starts at -1 so that a failed query differs from an empty buffer. The old binding is put
    // back afterwards, so measuring a buffer leaves the device's GL state as it was.
    GLint size = -1, bound = 0;
    glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    glBindBuffer(target, name);
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    glBindBuffer(target, GLuint(bound));
    return size;
}

// The point-and-line buffers other than the projection target are made at
// their first use and not at the set-up: then with their flags, 20,000
// vertices and indices, the arrays and GL buffers a direct allocation of
// those gives; a second use makes nothing; another number gives null.
TEST_F(SetupTest, PointLineBuffersBesideTheProjectionTargetAreMadeAtTheirFirstUse)
{
    ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
    EXPECT_EQ(d->projectionTarget, &d->pointLineBuffers[1]);
    EXPECT_EQ(pointLineBuffer(d, 1), &d->pointLineBuffers[1]);
    EXPECT_EQ(d->pointLineBuffers[1].vertexCount, 20000);
    // Indexed by buffer number. Entry 1 is the projection target, which the set-up has already
    // allocated, so the loops below pass over it.
    const uint32_t flags[4] = {0x83, 0x87, 0x3, 0x687};
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        const VertexBuffer& b = d->pointLineBuffers[i];
        EXPECT_EQ(b.allocated, 0);
        EXPECT_EQ(b.vertexCount, 0);
        EXPECT_EQ(b.positions, nullptr);
        EXPECT_EQ(b.arrayBufferName, 0u);
        EXPECT_EQ(b.flags, flags[i]);
    }
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        VertexBuffer direct;
        VertexBuffer_construct(&direct);
        direct.device = d;
        direct.flags = flags[i];
        // The reference: a buffer with the same flags and counts, allocated by hand. The lazily
        // made one is compared with it, so the test need not know which arrays a flag word asks
        // for.
        allocateVertexBufferNoKeys(&direct, 20000, 20000);
        // Clears the calls made for the reference buffer, so that the count below belongs to
        // pointLineBuffer alone.
        glcalls::reset();
        VertexBuffer* b = pointLineBuffer(d, i);
        ASSERT_EQ(b, &d->pointLineBuffers[i]);
        EXPECT_GT(glcalls::count("glBindBuffer"), 0) << glcalls::log();
        EXPECT_EQ(b->flags, flags[i]);
        EXPECT_EQ(b->vertexCount, 20000);
        EXPECT_EQ(b->indexCount, 20000);
        EXPECT_EQ(b->vertexType, direct.vertexType);
        EXPECT_EQ(b->usesGLBuffers, direct.usesGLBuffers);
        for (auto [mine, theirs] : {std::pair{b->positions, direct.positions}, std::pair{b->colours, direct.colours},
                                    std::pair{b->texCoords0, direct.texCoords0},
                                    std::pair{b->texCoords1, direct.texCoords1}, std::pair{b->normals, direct.normals}})
            EXPECT_EQ(mine != nullptr, theirs != nullptr);
        if (b->colours) {
            // The last of the 80,000 colour components, to show that the initial fill reaches the
            // end of the array.
            EXPECT_EQ(b->colours[4 * 19999 + 3], direct.colours[4 * 19999 + 3]);
        }
        ASSERT_NE(b->arrayBufferName, 0u);
        EXPECT_EQ(glBufferSize(GL_ARRAY_BUFFER, b->arrayBufferName),
                  glBufferSize(GL_ARRAY_BUFFER, direct.arrayBufferName));
        EXPECT_EQ(glBufferSize(GL_ELEMENT_ARRAY_BUFFER, b->elementBufferName), 20000 * 4);
        // The second request must give the same pointer and make no GL call at all.
        glcalls::reset();
        EXPECT_EQ(pointLineBuffer(d, i), b);
        EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
        releaseVertexBuffer(&direct);
    }
    // Below the range, one past the last buffer, and far outside; a null device is refused as
    // well.
    for (int i : {-1, 4, 1 << 30}) EXPECT_EQ(pointLineBuffer(d, i), nullptr) << i;
    EXPECT_EQ(pointLineBuffer(nullptr, 0), nullptr);
}

TEST_F(SetupTest, StartCompilesBatchesMatrixSurfacesAndTextures)
{
    // The effect objects are the process's: an earlier case may have
    // compiled one the start leaves for its first use. They start empty, as
    // in a process that sets its first device up.
    for (int i = 0; i < kBuiltinEffectCount; i++) releaseVertexBuffer(BuiltinEffectTable[i].effect);
    setRenderState(d, 8, kSecondary1 + 1);  // two surfaces, the first sized by a script
    // Set before the device is initialised, because the set-up must keep a size already chosen:
    // check 7 expects 64 here and 256 for the surfaces nobody sized.
    setSecondarySurfaceSize(d, kSecondary1, 64);
    ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
    // 3: exactly the 16 start entries carry effects, every entry its cube.
    for (int i = 0; i < kBuiltinEffectCount; i++) {
        const VertexBuffer* vb = BuiltinEffectTable[i].effect;
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ((vb->flags & VB_EFFECT) != 0, compiledAtStart(i));
        EXPECT_EQ(vb->compiler != nullptr, compiledAtStart(i));
        EXPECT_GT(vb->vertexCount, 0);  // the unit cube that hosts the effect
        EXPECT_EQ(vb->vertexType, 3);
    }
    // 4, 5: flag words, counts and index patterns, in memory and in GL.
    struct Batch {
        const VertexBuffer* vb;
        uint32_t flags;
        int vertices, indices;
    };
    // A quad takes 4 vertices and 6 indices, so 4096 vertices make 1024 quads and 6144 indices.
    const Batch batches[] = {
        {&d->quadBatch, 0x4000087, 4096, 6144},        {&d->paramQuadBatch, 0x40004C7, 4096, 6144},
        {&d->immediateQuad, 0x4000087, 4, 6},          {&d->immediateQuad3D, 0x4000003, 4, 6},
        {&d->spareQuads[0], 0x40000C7, 4, 6},          {&d->lineBatch2D, 0x4000003, 512, 3},
        {&d->lineBatch3D, 0x4000003, 512, 3},          {&d->spareQuads[1], 0x6000000, 4, 6},
        {&d->pointLineBuffers[1], 0x87, 20000, 20000},  // the others: PointLineBuffersBesideTheProjectionTarget...
    };
    for (const Batch& b : batches) {
        EXPECT_EQ(b.vb->flags, b.flags);
        EXPECT_EQ(b.vb->vertexCount, b.vertices);
        EXPECT_EQ(b.vb->indexCount, b.indices);
    }
    for (const VertexBuffer* q : {&d->quadBatch, &d->paramQuadBatch}) {
        // Each quad is two triangles sharing corners 0 and 2, and the next quad repeats the
        // pattern 4 higher.
        EXPECT_EQ(indices(*q, 12), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
        EXPECT_EQ(q->indices[6143], 4095u);
        // The last quad, number 1023, starts at vertex 1023 x 4 = 4092 and at index 1023 x 6 =
        // 6138, so the pattern is checked to its end.
        EXPECT_EQ(q->indices[6138], 4092u);
        if (q->elementBufferName) {
            EXPECT_EQ(elementBuffer(*q, 12), indices(*q, 12));
        }
    }
    for (const VertexBuffer* q : {&d->immediateQuad, &d->immediateQuad3D, &d->spareQuads[0]})
        EXPECT_EQ(indices(*q, 6), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    for (const VertexBuffer* l : {&d->lineBatch2D, &d->lineBatch3D})
        EXPECT_EQ(indices(*l, 3), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(d->projectionTarget, &d->pointLineBuffers[1]);
    EXPECT_EQ(d->currentVertexBuffer, nullptr);
    EXPECT_EQ(d->passStateCache.zBuffer, kCacheUnknown);
    EXPECT_EQ(d->passStateCache.zBufferWrite, kCacheUnknown);
    // 6: the primary framebuffer was current.
    const float expected[16] = {2.0f / 640, 0, 0, 0, 0, -2.0f / 512, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1};
    // Width 640 and height 512 each span 2 clip units, with y turned over by the minus sign. Depth
    // becomes 2z - 1, taking 0 to -1 and 1 to 1.
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(d->projection2D.m[k], expected[k]) << k;
    // 7: a size a script set stays, the others are the default side.
    EXPECT_EQ(d->surfaceSize[0], 64);
    EXPECT_EQ(d->surfaceSize[1], 256);
    EXPECT_EQ(d->surfaceSize[23], 256);
    EXPECT_TRUE(d->surfaceSizesChanged);
    // 9: the fallback textures read back.
    for (auto [name, value] : {std::pair{d->blackTexture, 0}, std::pair{d->whiteTexture, 255}}) {
        ASSERT_NE(name, 0u);
        uint8_t texels[16 * 16 * 3];
        // Filled with 77, which is neither the black nor the white value, so a read that writes
        // nothing fails both checks.
        std::memset(texels, 77, sizeof texels);
        glBindTexture(GL_TEXTURE_2D, name);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
        for (uint8_t t : texels) ASSERT_EQ(t, value);
        GLint wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(wrap, GL_CLAMP);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(SetupTest, SecondInitialisationKeepsTheStartCompiles)
{
    ASSERT_EQ(initRenderDevice(d, 320, 200), 1);
    VertexBuffer* diffuse = BuiltinEffectTable[0].effect;
    // Kept only to compare addresses: a second initialisation that compiled the effect afresh
    // would not leave this object in place.
    ShaderCompiler* compiler = diffuse->compiler;
    ASSERT_NE(compiler, nullptr);
    ASSERT_EQ(initRenderDevice(d, 640, 400), 1);  // only the first one sets the effects up
    EXPECT_EQ(diffuse->compiler, compiler);
}

// The start-up trace: one name and a line feed per start compile, in order.
TEST_F(SetupTest, TraceNamesTheStartCompiles)
{
    ASSERT_EQ(initRenderDevice(d, 320, 200), 1);
    char pattern[] = "/tmp/kru_trace_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The trace goes to the current folder, so the test moves into its temporary one for the run
    // and returns before reading the file.
    fs::path before = fs::current_path();
    fs::current_path(pattern);
    // Turned on only after the device is set up and for this one call, so the file holds a single
    // run. The switch is global and must be off again for the tests that follow.
    deviceTraceEnabled = true;
    initBuiltinEffects(d);
    deviceTraceEnabled = false;
    fs::current_path(before);
    std::ifstream in(fs::path(pattern) / "kru_trace.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    for (int i = 0; i < kBuiltinEffectCount; i++)
        if (compiledAtStart(i)) expected += std::string(kNames[i]) + "\n";
    EXPECT_EQ(text, expected);
    fs::remove_all(pattern);
}

// projection2D with a secondary surface bound: element 5 is positive. The
// set-up is run directly, as a later device initialisation would.
TEST_F(SetupTest, ScreenMatrixOnABoundSurface)
{
    setRenderState(d, 8, kSecondary1);
    ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
    d->currentTargetIndex = 0;
    initBuiltinEffects(d);
    // Only the sign differs from the matrix for the primary framebuffer. The scale still comes
    // from the device's 640 x 512 and not from the surface's own size.
    EXPECT_FLOAT_EQ(d->projection2D.m[5], 2.0f / 512);
    EXPECT_FLOAT_EQ(d->projection2D.m[0], 2.0f / 640);
    d->currentTargetIndex = -1;
}

}  // namespace
