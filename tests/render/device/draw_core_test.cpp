// The draw core read back from a 256 x 256 surface and through the GL
// program's uniforms: the built-in choice and its constants, the eight-light
// choice, lighting off, transparency classes, association slots, subset
// screening, the restore of culling and front face, and the hooks.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/quad_batch.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_call_log.h"

namespace {

using drawtest::DrawTest;
using drawtest::near;

// A quad over the whole clip square (identity matrices), one colour.
struct QuadBuffer {
    VertexBuffer vb;
    explicit QuadBuffer(uint32_t flags, std::array<float, 4> colour = {1, 1, 1, 1})
    {
        VertexBuffer_construct(&vb);
        vb.flags = flags;
        allocateVertexBufferNoKeys(&vb, 4, 6);
        const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            setVertexPositionXYZ(&vb, i, xy[i][0], xy[i][1], 0);
            setVertexNormalXYZ(&vb, i, 0, 0, -1);
            setVertexTexCoord(&vb, i, 0.5f, 0.5f);
            setVertexColor(&vb, i, colour[0], colour[1], colour[2], colour[3]);
        }
        setFaceIndices(&vb, 0, 0, 1, 2);
        setFaceIndices(&vb, 1, 0, 2, 3);
        unlockVertexBuffer(&vb);
        unlockIndexBuffer(&vb);
        vb.drawVertexCount = 4;
        vb.drawIndexCount = 6;
    }
    ~QuadBuffer() { releaseVertexBuffer(&vb); }
    // One subset over the whole quad.
    void subset(int texture, int mode)
    {
        VertexBufferSubset s = makeVertexBufferSubset();
        s.startIndex = 0;
        s.endIndex = 6;
        s.minVertex = 0;
        s.maxVertex = 4;
        s.texture = int16_t(texture);
        s.mode = int16_t(mode);
        appendVertexBufferSubset(&vb, s);
        vb.wholeMeshSubsets = 1;
    }
};

constexpr uint32_t kTextured = VB_XYZ | VB_DIFFUSE | VB_TEX0;  // type 3
constexpr uint32_t kLit = VB_XYZ | VB_NORMAL | VB_TEX0;        // type 5

struct CoreTest : DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        Matrix4 identity;
        mat4Identity(&identity);
        d->projectionCopy = identity;
        setViewMatrix(d, &identity);
        setWorldIdentity(d);
        setRenderState(d, 4, 0);
        setRenderState(d, 1, 0);
    }
    // Draws with culling off (the draw switches it on again afterwards).
    void draw(VertexBuffer* vb, bool cullingOff = true)
    {
        if (cullingOff) setRenderState(d, 4, 0);
        setCurrentVertexBuffer(d, vb);
        drawCurrentVertexBuffer(d);
        setCurrentVertexBuffer(d, nullptr);
    }
    std::array<int, 4> centre() { return at(pixels(), 128, 128); }
    // Draws the buffer on a cleared surface, expecting its colour with no
    // array pointed or enabled.
    void drawWithArraysInPlace(VertexBuffer* vb, const std::array<int, 4>& colour)
    {
        glcalls::reset();
        clear(0, 0, 0, 0);
        draw(vb);
        EXPECT_TRUE(near(centre(), colour));
        EXPECT_EQ(glcalls::count("glVertexAttribPointer") + glcalls::count("glEnableVertexAttribArray"), 0)
            << glcalls::log();
    }
};

std::array<float, 4> uniform(VertexBuffer* effect, const char* name)
{
    std::array<float, 4> v = {-9, -9, -9, -9};
    GLuint program = effect->passObjects.program[0];
    GLint at = glGetUniformLocation(program, name);
    EXPECT_GE(at, 0) << name;
    if (at >= 0) glGetUniformfv(program, at, v.data());
    return v;
}

GLint frontFace()
{
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    return front;
}

TEST_F(CoreTest, DiffuseShowsTextureTimesColour)
{
    uploadSolid(2, 128, 255, 255, 255);
    setTextureStage0(d, 2);
    QuadBuffer q(kTextured, {1, 0.5f, 0.25f, 1});
    ASSERT_EQ(q.vb.vertexType, 3);
    glActiveTexture(GL_TEXTURE3);  // the draw binds on unit 0 and leaves unit 0 active
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {128, 128, 64, 255}));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GLint(GL_TEXTURE0));
    EXPECT_EQ(d->programEffect, builtinEffectNamed("DIFFUSE"));
    EXPECT_EQ(d->drawCounters[kStatTrianglesHeld], 2);
    setRenderState(d, 21, 264);  // the alpha test chooses the AT variant
    draw(&q.vb);
    EXPECT_EQ(d->programEffect, builtinEffectNamed("DIFFUSEAT"));
    setRenderState(d, 21, 265);
}

TEST_F(CoreTest, TwelveLightsPassTheEightNearest)
{
    setRenderState(d, 10, 1);
    setRenderState(d, 15, 0);  // specular off: "TNL"
    Matrix4 world;
    mat4Identity(&world);
    world[12] = 1;
    world[13] = 2;
    world[14] = 3;
    setDeviceWorldMatrix(d, &world);
    const Vector3 p{1, 2, 3};
    // Light i at distance dist[i] from P along x; light 5 directional (distance 1).
    const float dist[12] = {9, 3, 12, 5, 7, 0, 2, 11, 4, 10, 6, 8};
    for (int i = 0; i < 12; i++) {
        if (i == 5) setDirectionalLight(d, i, Vector3{0, 0, 2}, 0.1f * i, 0, 0);
        else setPointLight(d, i, Vector3{p.x + dist[i], p.y, p.z}, 0.1f * i, 0, 0, 1, 100);
        enableLight(d, i);
    }
    d->lightCount = 12;
    QuadBuffer q(kLit);
    ASSERT_EQ(q.vb.vertexType, 5);
    draw(&q.vb);
    VertexBuffer* tnl = builtinEffectNamed("TNL");
    ASSERT_EQ(d->programEffect, tnl) << (d->programEffect && findBuiltinEffect(d->programEffect)
                                             ? findBuiltinEffect(d->programEffect)->name
                                             : "none");
    // Nearest first: 5 (directional, 1), 6 (2), 1 (3), 8 (4), 3 (5), 10 (6), 4 (7), 11 (8).
    const int order[8] = {5, 6, 1, 8, 3, 10, 4, 11};
    for (int n = 0; n < 8; n++) {
        std::string light = "LIGHT" + std::to_string(n + 1), colour = "COUL" + std::to_string(n + 1);
        int i = order[n];
        std::array<float, 4> l = uniform(tnl, light.c_str());
        if (i == 5) {
            EXPECT_FLOAT_EQ(l[0], 1.0f) << light;  // P - 100 x (0, 0, 1)
            EXPECT_FLOAT_EQ(l[2], 3.0f - 100.0f) << light;
        } else {
            EXPECT_FLOAT_EQ(l[0], p.x + dist[i]) << light;
            EXPECT_FLOAT_EQ(l[1], 2.0f) << light;
        }
        EXPECT_FLOAT_EQ(l[3], 0.0f) << light;
        std::array<float, 4> c = uniform(tnl, colour.c_str());
        EXPECT_NEAR(c[0], 0.1f * i, 1e-6) << colour;
        EXPECT_FLOAT_EQ(c[3], 1.0f) << colour;
    }
}

TEST_F(CoreTest, TwoLightsPadWithThePositionAndNoColour)
{
    setRenderState(d, 10, 1);
    setRenderState(d, 15, 0);  // specular off: "TNL"
    Matrix4 world;
    mat4Identity(&world);
    world[12] = 4;
    world[13] = 5;
    world[14] = 6;
    setDeviceWorldMatrix(d, &world);
    for (int i = 0; i < kDeviceLightCount; i++) disableLight(d, i);
    setPointLight(d, 100, Vector3{4, 5, 8}, 1, 1, 1, 1, 10);
    setPointLight(d, 700, Vector3{4, 5, 7}, 0.5f, 0.5f, 0.5f, 1, 10);
    enableLight(d, 100);
    enableLight(d, 700);
    QuadBuffer q(kLit);
    draw(&q.vb);
    VertexBuffer* tnl = builtinEffectNamed("TNL");
    EXPECT_FLOAT_EQ(uniform(tnl, "LIGHT1")[2], 7.0f);  // light 700 is nearer
    EXPECT_FLOAT_EQ(uniform(tnl, "LIGHT2")[2], 8.0f);
    for (int n = 3; n <= 8; n++) {
        std::string light = "LIGHT" + std::to_string(n), colour = "COUL" + std::to_string(n);
        EXPECT_EQ(uniform(tnl, light.c_str()), (std::array<float, 4>{4, 5, 6, 0})) << light;
        EXPECT_EQ(uniform(tnl, colour.c_str()), (std::array<float, 4>{0, 0, 0, 0})) << colour;
    }
}

TEST_F(CoreTest, LitBufferWithLightingOffIsCountedAndNotDrawn)
{
    setRenderState(d, 10, 0);
    QuadBuffer q(kLit);
    int before = draws();
    draw(&q.vb);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_EQ(d->drawCounters[kStatTriangles], 2);
    EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(CoreTest, TransparencyClassesOfSubsetModes)
{
    struct Case {
        const char* name;
        int option100;
        int blendValue;  // render state type 6 set before the draw
        int mode;
        int expected;  // centre red over a background of 64
    };
    const Case cases[] = {
        {"mode 2 additive", 1, 0, 2, 64 + 128},          {"mode 2 with option 100 = 2", 2, 0, 2, 64 + 128},
        {"mode 1 alpha", 1, 0, 1, 64 + 128 / 2 - 32},  // colour alpha 0.5: 0.5 x 128 + 0.5 x 64
        {"class 0 only: mode 2 not drawn", 0, 0, 2, 64}, {"caller's colour blend kept", 1, 62, 2, 32},
    };
    uploadSolid(3, 255, 255, 255, 255);
    for (const Case& c : cases) {
        clear(0.25f, 0.25f, 0.25f, 1);
        setRenderState(d, 18, c.option100 == 0 ? 66 : c.option100 == 1 ? 65 : 67);
        setRenderState(d, 6, c.blendValue);
        QuadBuffer q(kTextured, {0.5f, 0.5f, 0.5f, 0.5f});
        q.subset(3, c.mode);
        draw(&q.vb);
        EXPECT_NEAR(centre()[0], c.expected, 3) << c.name;
        setRenderState(d, 6, 0);
    }
    setRenderState(d, 18, 65);
}

TEST_F(CoreTest, SubsetScreening)
{
    QuadBuffer q(kTextured);
    q.subset(1, 0);
    VertexBufferSubset negative = makeVertexBufferSubset();
    negative.texture = -1;
    appendVertexBufferSubset(&q.vb, negative);
    int before = draws();
    draw(&q.vb);
    EXPECT_EQ(draws(), before);  // a negative texture suppresses the whole buffer
    QuadBuffer tagged(kTextured);
    tagged.subset(1, 0);
    tagged.vb.firstSubset->tag = 7;
    draw(&tagged.vb);
    EXPECT_EQ(draws(), before);  // no subset carries the device's tag
    setSubsetObjectFilter(d, 7);
    draw(&tagged.vb);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_TRUE(near(centre(), {255, 255, 255, 255}));
    setSubsetObjectFilter(d, -1);
    // A range past the index array is not drawn.
    clear(0, 0, 0, 0);
    QuadBuffer past(kTextured);
    past.subset(1, 0);
    past.vb.firstSubset->endIndex = 12;
    draw(&past.vb);
    EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));
    // Nor a whole-buffer count past it: the six indices there are drawn.
    QuadBuffer whole(kTextured);
    whole.vb.drawIndexCount = 600;
    draw(&whole.vb);
    EXPECT_TRUE(near(centre(), {255, 255, 255, 255}));
}

bool rejectAll(VertexBuffer*, int, int, int) { return false; }

TEST_F(CoreTest, SubsetHookDecidesAndTheLightmapHookChoosesTex)
{
    uploadSolid(5, 0, 0, 255, 255);
    QuadBuffer q(kTextured);
    q.subset(drawtest::kWhiteSlot, 0);
    SubsetDrawHook hook;
    initSubsetDrawHook(&hook);
    setSubsetDrawFilter(&hook, rejectAll);
    setSubsetDrawHook(d, &hook);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));  // the hook rejected the only subset
    setSubsetDrawHook(d, nullptr);
    // Without a hook a built-in DIFFUSE subset takes "Tex" from the lightmap hook.
    setSubsetTextureHook(d, kLightmapHook, [](int, int, int, int, int) { return 5; });
    draw(&q.vb);
    setSubsetTextureHook(d, kLightmapHook, nullptr);
    EXPECT_TRUE(near(centre(), {0, 0, 255, 255}));
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {255, 255, 255, 255}));  // the subset's own texture
}

TEST_F(CoreTest, CullingAndFrontFaceAreRestoredAfterADraw)
{
    QuadBuffer q(kTextured);
    struct Case {
        int front;  // render state (4, front) before the draw
        GLenum glFront;
    };
    for (const Case& c : {Case{4, GL_CCW}, Case{5, GL_CW}}) {
        setRenderState(d, 4, 0);  // culling off forgets the front face (option 80 -1)
        setRenderState(d, 4, c.front);
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        draw(&q.vb, false);
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        GLint front = 0;
        glGetIntegerv(GL_FRONT_FACE, &front);
        EXPECT_EQ(front, GLint(c.glFront));
        EXPECT_EQ(getDeviceOption(d, 78), 0);  // the remembered blend code re-applied
    }
    setRenderState(d, 4, 0);
    setRenderState(d, 4, 5);
    draw(&q.vb, false);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GLint(GL_CW));
    setRenderState(d, 4, 0);  // off, and front face forgotten: CCW after the draw
    draw(&q.vb, false);
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GLint(GL_CCW));
    d->keepStatesAfterDraw = 1;
    draw(&q.vb);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getDeviceOption(d, 78), -1);
    d->keepStatesAfterDraw = 0;
}

// Culling on with the front face the draw began with: the restore changes
// nothing, and the next draws still cull by that front. The quads queued
// before the draw are drawn at its end, as a restore that changes states
// draws them.
TEST_F(CoreTest, AHeldCullingAndFrontFaceStayInForceAfterADraw)
{
    uploadSolid(2, 255, 255, 255, 255);
    setTextureStage0(d, 2);
    QuadBuffer q(kTextured);  // its front is clockwise on this surface
    struct Case {
        int front;  // render state (4, front) with culling on
        GLenum glFront;
        bool drawn;  // the quad faces the eye
    };
    for (const Case& c : {Case{5, GL_CW, true}, Case{4, GL_CCW, false}}) {
        setRenderState(d, 4, 1);
        setRenderState(d, 4, c.front);
        for (int k = 0; k < 2; k++) {
            clear(0, 0, 0, 0);
            addScreenQuad(d, 0, 0, 4, 4, 0, 0, 1, 1, 1, 1, 1, 1);
            ASSERT_EQ(d->quadCount, 1);
            draw(&q.vb, false);
            EXPECT_EQ(d->quadCount, 0) << "draw " << k;
            EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
            EXPECT_EQ(frontFace(), GLint(c.glFront));
            EXPECT_EQ(getDeviceOption(d, 80), c.front == 5 ? 1 : 0);
            const std::array<int, 4> want =
                c.drawn ? std::array<int, 4>{255, 255, 255, 255} : std::array<int, 4>{0, 0, 0, 0};
            EXPECT_TRUE(near(centre(), want)) << "front " << c.front << ", draw " << k;
        }
    }
    // Culling on with the front forgotten: the restore sets counter-clockwise.
    setRenderState(d, 4, 5);
    setRenderState(d, 4, 1);
    draw(&q.vb, false);
    EXPECT_EQ(frontFace(), GLint(GL_CCW));
    EXPECT_EQ(getDeviceOption(d, 80), 0);
}

// An opaque-subset draw leaves GL blending off with the enable pending
// (option 78 keeps the mode): later opaque draws stay unblended, and the
// blending takes effect on the next draw that blends, on a change of
// blending, and at the frame's end.
TEST_F(CoreTest, TheBlendingAnOpaqueDrawLeavesPendingTakesEffectWhenNeeded)
{
    uploadSolid(3, 255, 255, 255, 255);
    setTextureStage0(d, 3);
    setRenderState(d, 18, 65);
    QuadBuffer opaque(kTextured, {0.5f, 0.5f, 0.5f, 0.5f});
    opaque.subset(3, 0);
    opaque.vb.hasSubsetModes = 0;  // as a mesh whose faces carry no modes is built: class 0 alone
    QuadBuffer whole(kTextured, {0.5f, 0.5f, 0.5f, 0.5f});  // no subsets: drawn under option 78
    // Centre red over a background of 64: 128 unblended; 64 + 64 / 2 under
    // BLEND_ON (alpha 0.5); 64 + 64 under BLEND_HIGH (source alpha, one).
    auto drawOver = [&](VertexBuffer* vb) {
        clear(0.25f, 0.25f, 0.25f, 1);
        draw(vb);
        return centre()[0];
    };
    auto leavePending = [&] {
        setRenderState(d, 6, 1);
        EXPECT_NEAR(drawOver(&opaque.vb), 128, 3);
        EXPECT_TRUE(d->blendEnablePending);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(getDeviceOption(d, 78), 1);
    };
    leavePending();
    EXPECT_NEAR(drawOver(&opaque.vb), 128, 3) << "a second opaque draw";
    EXPECT_NEAR(drawOver(&whole.vb), 96, 3) << "the held BLEND_ON reaches a blending draw";
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(source, GLint(GL_SRC_ALPHA));
    EXPECT_EQ(destination, GLint(GL_ONE_MINUS_SRC_ALPHA));

    leavePending();
    setRenderState(d, 6, 1);  // held: changes nothing
    EXPECT_NEAR(drawOver(&whole.vb), 96, 3) << "BLEND_ON asked again";

    leavePending();
    setRenderState(d, 6, 18);
    EXPECT_FALSE(d->blendEnablePending);
    EXPECT_NEAR(drawOver(&whole.vb), 128, 3) << "BLEND_HIGH";

    leavePending();
    setRenderState(d, 6, 0);
    EXPECT_FALSE(d->blendEnablePending);
    EXPECT_NEAR(drawOver(&whole.vb), 128, 3) << "BLEND_OFF";
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    leavePending();
    setRenderState(d, 4, 0);  // the quad's front is clockwise: culling off for it
    EXPECT_TRUE(d->blendEnablePending);
    clear(0.25f, 0.25f, 0.25f, 1);
    addScreenQuad(d, 0, 0, 256, 256, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f);
    flushQuads(d);
    EXPECT_NEAR(centre()[0], 96, 3) << "a quad batch blends by the held mode";

    leavePending();
    restorePrimaryTargetState(d);
    EXPECT_FALSE(d->blendEnablePending);
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the frame's end";

    // A quad batch waiting at the restore (a caller that keeps its culling
    // leaves it to the blend restore, its pass having set other blending):
    // the restore makes BLEND_ON as the switch does, the batch drawn first,
    // and leaves nothing pending.
    leavePending();
    setRenderState(d, 4, 0);
    addScreenQuad(d, 0, 0, 256, 256, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f);
    ASSERT_GT(d->quadCount, 0);
    d->keepStatesAfterDraw = 1;
    d->blendSignature = -1;
    setCurrentVertexBuffer(d, &opaque.vb);
    drawCurrentVertexBuffer(d);
    setCurrentVertexBuffer(d, nullptr);
    d->keepStatesAfterDraw = 0;
    EXPECT_EQ(d->quadCount, 0) << "drawn by the restore";
    EXPECT_FALSE(d->blendEnablePending);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getDeviceOption(d, 78), 1);
}

// Blending turned off where GL holds it on waits for the next draw: an
// enable before that draw makes no call, and the disable reaches GL before
// any draw, at the frame's end, at a reset of the records and when another
// device takes them over. Each sequence starts with blending off in GL and
// in the records; a quad without subsets draws with the blending GL holds.
std::vector<bool>* blendAtDraws = nullptr;

TEST_F(CoreTest, ABlendDisableWaitsForTheNextDrawOrHandOver)
{
    enum Step { On, Off, Draw, FrameEnd, Reset, OtherFactors, OtherOn };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> atDraws;  // GL_BLEND at each draw
        int enables, disables;      // glEnable and glDisable of GL_BLEND over the steps
        bool after;                 // GL_BLEND after the steps (on while a disable waits)
    };
    const Case cases[] = {
        {"on, off, draw", {On, Off, Draw}, {false}, 1, 1, false},
        {"on, off, on, draw", {On, Off, On, Draw}, {true}, 1, 0, true},
        {"draws blended in turn with an unblended one",
         {On, Draw, Off, Draw, On, Draw},
         {true, false, true},
         2,
         1,
         true},
        {"each draw's restore turns it off, the next draw's pass on",
         {On, Draw, Off, On, Draw, Off, On, Draw, Off},
         {true, true, true},
         1,
         0,
         true},
        {"off twice, then a draw", {On, Off, Off, Draw}, {false}, 1, 1, false},
        {"on, off, the frame's end", {On, Off, FrameEnd}, {}, 1, 1, false},
        {"on, off, the records reset", {On, Off, Reset}, {}, 1, 1, false},
        {"on, off, another device sets factors", {On, Off, OtherFactors}, {}, 1, 1, false},
        {"on, off, another device turns it on", {On, Off, OtherOn}, {}, 2, 0, true},
        {"another device took over, this one turns it off", {On, Off, OtherOn, Off, Draw}, {false}, 2, 1, false},
    };
    QuadBuffer whole(kTextured, {0.5f, 0.5f, 0.5f, 0.5f});
    auto other = std::make_unique<RenderDevice>();
    std::vector<bool> seen;
    blendAtDraws = &seen;
    glcalls::setDrawObserver([](const char*) { blendAtDraws->push_back(glIsEnabled(GL_BLEND) == GL_TRUE); });
    for (const Case& c : cases) {
        setGlBlending(d, false);
        applyPendingBlend(d);
        ASSERT_FALSE(glIsEnabled(GL_BLEND)) << c.name;
        seen.clear();
        glcalls::reset();
        for (Step step : c.steps) {
            switch (step) {
            case On: setGlBlending(d, true); break;
            case Off: setGlBlending(d, false); break;
            case Draw: draw(&whole.vb); break;
            case FrameEnd: restorePrimaryTargetState(d); break;
            case Reset: resetRenderStateCache(d); break;
            case OtherFactors: setGlBlendFactors(other.get(), GL_ONE, GL_ONE); break;
            case OtherOn: setGlBlending(other.get(), true); break;
            }
        }
        EXPECT_EQ(seen, c.atDraws) << c.name;
        EXPECT_EQ(glcalls::count("glEnable", GL_BLEND), c.enables) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glcalls::count("glDisable", GL_BLEND), c.disables) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.after) << c.name;
        applyPendingBlend(d);
        EXPECT_EQ(glCallsOwed, 0) << c.name;
        if (glBlendRecordsOwner == d) {
            EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, d->glBlendOn == 1) << c.name;
        }
    }
    glcalls::setDrawObserver(nullptr);
    blendAtDraws = nullptr;
    glBlendRecordsOwner = nullptr;
}

// The depth write mask, the stencil function and the blend factors reach GL
// only where the next draw (or clear, or a hand-over) would find GL holding
// another value: a change and its undoing between two draws send nothing.
// Each sequence starts from the depth writes on, the stencil function
// ALWAYS 1 and the factors SRC_ALPHA, ONE_MINUS_SRC_ALPHA, all held by GL;
// the quad's pass sets none of the three.
struct HeldAtDraw {
    bool depthWrite;
    int stencilFunc, stencilRef;
    int blendSource, blendDest;
    bool operator==(const HeldAtDraw&) const = default;
};
std::vector<HeldAtDraw>* heldAtDraws = nullptr;

HeldAtDraw heldByGl()
{
    GLboolean write = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
    GLint v[4] = {};
    glGetIntegerv(GL_STENCIL_FUNC, &v[0]);
    glGetIntegerv(GL_STENCIL_REF, &v[1]);
    glGetIntegerv(GL_BLEND_SRC_RGB, &v[2]);
    glGetIntegerv(GL_BLEND_DST_RGB, &v[3]);
    return {write == GL_TRUE, v[0], v[1], v[2], v[3]};
}

TEST_F(CoreTest, DepthWritesStencilFunctionAndFactorsReachGlOnlyWhereADrawFindsThemChanged)
{
    enum Step {
        WritesOff,
        WritesOn,
        EqualZero,
        Always,
        AddFactors,
        AlphaFactors,
        Draw,
        Clear,
        Reset,
        OtherFactors,
        OtherEqualOne
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<HeldAtDraw> atDraws;
        int depthMasks, stencilFuncs, blendFuncs;  // calls over the steps
    };
    const HeldAtDraw start{true, GL_ALWAYS, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    const HeldAtDraw writesOff{false, GL_ALWAYS, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    const HeldAtDraw add{true, GL_ALWAYS, 1, GL_ONE, GL_ONE};
    const HeldAtDraw allChanged{false, GL_EQUAL, 0, GL_ONE, GL_ONE};
    const Case cases[] = {
        {"nothing changed", {Draw}, {start}, 0, 0, 0},
        {"each changed before a draw", {WritesOff, EqualZero, AddFactors, Draw}, {allChanged}, 1, 1, 1},
        {"each changed and changed back",
         {WritesOff, EqualZero, AddFactors, WritesOn, Always, AlphaFactors, Draw},
         {start},
         0,
         0,
         0},
        {"changed around each draw",
         {WritesOff, Draw, WritesOn, WritesOff, Draw, WritesOn, AddFactors, AlphaFactors, Draw},
         {writesOff, writesOff, start},
         2,
         0,
         0},
        {"changed after the last draw", {Draw, EqualZero, AddFactors}, {start}, 0, 0, 0},
        {"draws changed in turn", {AddFactors, Draw, AlphaFactors, Draw, AddFactors, Draw}, {add, start, add}, 0, 0, 3},
        {"a clear takes the mask", {WritesOff, Clear, WritesOn, Draw}, {start}, 2, 0, 0},
        {"the records reset", {WritesOff, EqualZero, AddFactors, Reset}, {}, 1, 1, 1},
        {"the records reset, then the start values again",
         {WritesOff, Reset, WritesOn, Always, AlphaFactors, Draw},
         {start},
         2,
         1,
         1},
        {"another device sets factors", {AddFactors, OtherFactors, AlphaFactors, Draw}, {start}, 0, 0, 3},
        {"another device sets a stencil function", {EqualZero, OtherEqualOne, Always, Draw}, {start}, 0, 3, 0},
        {"another device's function waits for this one's draw",
         {OtherEqualOne, Draw},
         {{true, GL_EQUAL, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
         0,
         1,
         0},
    };
    QuadBuffer quad(kTextured);
    auto other = std::make_unique<RenderDevice>();
    other->stencilAvailable = true;
    d->stencilAvailable = true;
    std::vector<HeldAtDraw> seen;
    heldAtDraws = &seen;
    glcalls::setDrawObserver([](const char*) { heldAtDraws->push_back(heldByGl()); });
    for (const Case& c : cases) {
        setRenderState(d, 1, 1);
        setRenderState(d, 12, 258);
        setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        settleOwedGlCalls();
        ASSERT_EQ(heldByGl(), start) << c.name;
        seen.clear();
        glcalls::reset();
        for (Step step : c.steps) {
            switch (step) {
            case WritesOff: setRenderState(d, 1, 17); break;
            case WritesOn: setRenderState(d, 1, 1); break;
            case EqualZero: setRenderState(d, 12, 25); break;
            case Always: setRenderState(d, 12, 258); break;
            case AddFactors: setGlBlendFactors(d, GL_ONE, GL_ONE); break;
            case AlphaFactors: setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
            case Draw: draw(&quad.vb); break;
            case Clear: clearColorDepthRGBA(d, 0, 0, 0, 0); break;
            case Reset: resetRenderStateCache(d); break;
            case OtherFactors: setGlBlendFactors(other.get(), GL_ZERO, GL_ONE); break;
            case OtherEqualOne: setRenderState(other.get(), 12, 26); break;
            }
        }
        EXPECT_EQ(seen.size(), c.atDraws.size()) << c.name;
        for (size_t k = 0; k < seen.size() && k < c.atDraws.size(); k++)
            EXPECT_EQ(seen[k], c.atDraws[k]) << c.name << ", draw " << k;
        EXPECT_EQ(glcalls::count("glDepthMask"), c.depthMasks) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glcalls::count("glStencilFunc"), c.stencilFuncs) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glcalls::count("glBlendFunc"), c.blendFuncs) << c.name << ": " << glcalls::log();
        // Once the waiting calls are sent, GL holds what the records say.
        settleOwedGlCalls();
        EXPECT_EQ(glCallsOwed, 0) << c.name;
        const HeldAtDraw gl = heldByGl();
        if (glDepthRecord.write >= 0) {
            EXPECT_EQ(gl.depthWrite, glDepthRecord.write == 1) << c.name;
        }
        if (glBlendRecordsOwner == d && d->glBlendSource >= 0) {
            EXPECT_EQ(gl.blendSource, d->glBlendSource) << c.name;
            EXPECT_EQ(gl.blendDest, d->glBlendDest) << c.name;
        }
        setRenderState(d, 9, kSecondary1);  // the records this device's requests start from
    }
    glcalls::setDrawObserver(nullptr);
    heldAtDraws = nullptr;
    glBlendRecordsOwner = nullptr;
    forgetRenderPassState();
}

// A draw of the texture the previous draw bound binds nothing; a change of
// texture, a binding the device was told it no longer knows and a new image
// in the slot each reach the next draw.
TEST_F(CoreTest, AHeldTextureIsBoundAgainWhenItChangesOrIsForgotten)
{
    uploadSolid(2, 255, 0, 0, 255);
    uploadSolid(4, 0, 255, 0, 255);
    QuadBuffer q(kTextured);
    setTextureStage0(d, 2);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {255, 0, 0, 255}));
    EXPECT_EQ(d->unitTextures[0], int64_t(textureNumberGlName(d, 2)));
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {255, 0, 0, 255})) << "held";
    setTextureStage0(d, 4);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 255, 0, 255})) << "another texture";
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, 2));
    forgetTextureBindings();
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 255, 0, 255})) << "bound elsewhere, then forgotten";
    uploadSolid(4, 0, 0, 255, 255);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 0, 255, 255})) << "a new image in the slot";
    setRenderState(d, 5, 0);  // texturing off on the units, then on again
    setRenderState(d, 5, 1);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 0, 255, 255})) << "texturing switched";
}

int countOf(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// GL_ARRAY_BUFFER binds in the calls counted since the last reset.
int arrayBufferBinds() { return countOf(glcalls::log(), "glBindBuffer(34962"); }

// A draw whose attribute arrays are in place from the draw before points
// none and binds no array buffer; another buffer's arrays, a buffer made
// where a released one stood (its GL name given again), arrays pointed by
// code outside the device and a program switch each reach the next draw.
// A draw leaves its array buffer bound: client arrays bind 0 before their
// pointers, an upload's unbind is known, and the frame's end unbinds it.
TEST_F(CoreTest, ArraysInPlaceAreNotPointedAgainAndEveryChangeReachesTheDraw)
{
    const std::array<int, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    QuadBuffer a(kTextured, {1, 0, 0, 1});
    auto b = std::make_unique<QuadBuffer>(kTextured, std::array<float, 4>{0, 1, 0, 1});
    ASSERT_TRUE(a.vb.usesGLBuffers);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red));

    clear(0, 0, 0, 0);
    glcalls::reset();
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "arrays in place";
    EXPECT_EQ(glcalls::count("glVertexAttribPointer"), 0) << glcalls::log();
    EXPECT_EQ(arrayBufferBinds(), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glDrawRangeElements") + glcalls::count("glDrawElements"), 1);

    glcalls::reset();
    draw(&b->vb);
    EXPECT_TRUE(near(centre(), green)) << "another buffer";
    EXPECT_GT(glcalls::count("glVertexAttribPointer"), 0);
    EXPECT_EQ(arrayBufferBinds(), 1) << "bound for the pointers: " << glcalls::log();
    GLint elements = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    EXPECT_EQ(elements, GLint(b->vb.elementBufferName)) << "the element buffer stays for the next draw";
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, GLint(b->vb.arrayBufferName)) << "so does the array buffer";
    glcalls::reset();
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "back to the first";
    EXPECT_EQ(arrayBufferBinds(), 1) << "its own buffer bound over the one left: " << glcalls::log();

    // Client arrays after a draw that left its buffer bound: 0 is bound
    // before their first pointer (a pointer would otherwise be read as an
    // offset into that buffer), once, and the frame's end finds it so.
    {
        VertexBuffer client;
        VertexBuffer_construct(&client);
        client.flags = VB_MORPH | kTextured;  // morph buffers of these types keep client arrays
        allocateVertexBufferNoKeys(&client, 4, 6);
        ASSERT_FALSE(client.usesGLBuffers);
        const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            setVertexPositionXYZ(&client, i, xy[i][0], xy[i][1], 0);
            setVertexTexCoord(&client, i, 0.5f, 0.5f);
            setVertexColor(&client, i, 0, 0, 1, 1);
        }
        setFaceIndices(&client, 0, 0, 1, 2);
        setFaceIndices(&client, 1, 0, 2, 3);
        unlockVertexBuffer(&client);
        client.drawVertexCount = 4;
        client.drawIndexCount = 6;
        glcalls::reset();
        clear(0, 0, 0, 0);
        draw(&client);
        EXPECT_TRUE(near(centre(), blue)) << "client arrays";
        const std::string log = glcalls::log();
        const size_t unbind = log.find("glBindBuffer(34962, 0)");
        ASSERT_NE(unbind, std::string::npos) << log;
        EXPECT_LT(unbind, log.find("glVertexAttribPointer")) << log;
        EXPECT_EQ(arrayBufferBinds(), 1) << log;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0);
        draw(&a.vb);
        EXPECT_TRUE(near(centre(), red)) << "a GL-buffer draw after the client arrays";
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, GLint(a.vb.arrayBufferName));
        unbindDrawElementBuffer();
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "the frame's end leaves no array buffer bound";
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
        EXPECT_EQ(elements, 0);
        releaseVertexBuffer(&client);
    }
    // An upload binds its buffer and then 0: a draw that points into the
    // buffer the draw before left bound binds it again (the device's
    // records of the locations emptied, so that each is pointed again).
    draw(&b->vb);
    unlockVertexBuffer(&a.vb);
    for (RenderDevice::AttributeArray& r : d->attributeArrays) r = RenderDevice::AttributeArray{};
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&b->vb);
    EXPECT_TRUE(near(centre(), green)) << "after another buffer's upload";
    EXPECT_GT(glcalls::count("glVertexAttribPointer"), 0);
    EXPECT_EQ(arrayBufferBinds(), 1) << "bound again for the pointers: " << glcalls::log();
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, GLint(b->vb.arrayBufferName));
    draw(&a.vb);

    // A released buffer's GL name may come back for another buffer: the
    // release forgets the arrays recorded, and the next draw points again.
    draw(&a.vb);
    b.reset();
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red));
    EXPECT_GT(glcalls::count("glVertexAttribPointer"), 0) << "forgotten with the release";
    QuadBuffer c(kTextured, {0, 0, 1, 1});
    clear(0, 0, 0, 0);
    draw(&c.vb);
    EXPECT_TRUE(near(centre(), blue)) << "a buffer made after the release";

    // Arrays pointed outside the device, which then forgets its program.
    GLint position = glGetAttribLocation(d->programEffect->passObjects.program[0], "VertexPosition");
    ASSERT_GE(position, 0);
    const float far[4][3] = {{5, 5, 0}, {6, 5, 0}, {6, 6, 0}, {5, 6, 0}};
    glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, far);
    resetRenderStateCache(d);
    d->programEffect = nullptr;
    clear(0, 0, 0, 0);
    draw(&c.vb);
    EXPECT_TRUE(near(centre(), blue)) << "pointed again after the outside arrays";

    // Another program in between: its arrays are pointed, then the first
    // program's again.
    QuadBuffer lit(kLit);
    setRenderState(d, 10, 1);  // lighting on: the lit effect
    clear(0, 0, 0, 0);
    draw(&lit.vb);
    EXPECT_NE(d->programEffect, builtinEffectNamed("DIFFUSE"));
    setRenderState(d, 10, 0);
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&c.vb);
    EXPECT_TRUE(near(centre(), blue)) << "after another program";
    EXPECT_GT(glcalls::count("glVertexAttribPointer"), 0);
}

// The arrays a quad buffer can carry, in the binding's order, with their
// component counts; `carried` says whether the buffer has the array.
struct WantedArray {
    const char* name;
    int size;
    const void* source;
    bool carried;
};
std::array<WantedArray, 4> wantedArrays(const VertexBuffer& vb, bool normal)
{
    return {{{"VertexPosition", 3, vb.positionSource, true},
             {"VertexNormal", 3, vb.normalSource, normal},
             {"VertexColor", 4, vb.colourSource, (vb.flags & VB_DIFFUSE) != 0},
             {"MultiTexCoord0", 2, vb.tex0Source, true}}};
}

// The pointer call the counting layer logs for an array at a location.
std::string pointerCall(GLint at, const WantedArray& w)
{
    char call[96];
    std::snprintf(call, sizeof call, "glVertexAttribPointer(%d, %d, %g) ", at, w.size,
                  double(reinterpret_cast<uintptr_t>(w.source)));
    return call;
}

// The pointer calls of a log, in order.
std::string pointerCallsIn(const std::string& log)
{
    std::string pointers;
    for (size_t at = log.find("glVertexAttribPointer("); at != std::string::npos;
         at = log.find("glVertexAttribPointer(", at + 1))
        pointers += log.substr(at, log.find(") ", at) + 2 - at);
    return pointers;
}

// Every attribute a pass reads is pointed at its array, in one order
// (position, normal, colour, texture coordinates) with its component count,
// for buffers of the plain, the lit and the coloured lit effects, drawn
// whole and by subsets; an attribute the program does not have is not
// pointed.
TEST_F(CoreTest, EachAttributeIsPointedAtItsArrayInTheBindingsOrder)
{
    struct Case {
        const char* what;
        uint32_t flags;
        bool lighting;
        bool subsets;
    };
    const Case cases[] = {
        {"textured", kTextured, false, false},
        {"lit", kLit, true, false},
        {"lit with colours", kLit | VB_DIFFUSE, true, false},
        {"textured, by subsets", kTextured, false, true},
        {"lit, by subsets", kLit, true, true},
        {"lit with colours, by subsets", kLit | VB_DIFFUSE, true, true},
    };
    uploadSolid(4, 255, 255, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuadBuffer q(c.flags);
        if (c.subsets) q.subset(4, 0);
        ASSERT_TRUE(q.vb.usesGLBuffers);
        setRenderState(d, 10, c.lighting ? 1 : 0);
        draw(&q.vb);
        ASSERT_NE(d->programEffect, nullptr);
        const GLuint program = d->programEffect->passObjects.program[0];
        std::string expected;
        int pointed = 0;
        for (const WantedArray& w : wantedArrays(q.vb, (c.flags & VB_NORMAL) != 0)) {
            const GLint at = glGetAttribLocation(program, w.name);
            if (at < 0 || !w.carried) continue;
            expected += pointerCall(at, w);
            pointed++;
        }
        EXPECT_GE(pointed, 2) << "the program reads the position and more";
        // The records forgotten, so that each location is pointed again.
        for (RenderDevice::AttributeArray& r : d->attributeArrays) r = RenderDevice::AttributeArray{};
        glcalls::reset();
        draw(&q.vb);
        const std::string log = glcalls::log();
        EXPECT_EQ(pointerCallsIn(log), expected) << log;
    }
    setRenderState(d, 10, 0);
}

// Buffers of two kinds drawn in turn by one effect, each kind after its
// first draw bound as the first one was: every draw points each location the
// program reads at its own buffer's array, in the binding's order, and
// leaves GL reading those arrays.
TEST_F(CoreTest, BuffersOfEachKindDrawnInTurnArePointedAtTheirOwnArrays)
{
    uploadSolid(4, 255, 255, 255, 255);
    setRenderState(d, 10, 1);
    QuadBuffer a(kLit), b(kLit | VB_DIFFUSE), c(kLit), e(kLit | VB_DIFFUSE);
    for (QuadBuffer* q : {&a, &b, &c, &e}) q->subset(4, 0);
    struct Step {
        const char* what;
        QuadBuffer* q;
    };
    const Step steps[] = {
        {"first lit", &a},       {"first coloured", &b},     {"second lit", &c},           {"second coloured", &e},
        {"first lit again", &a}, {"first lit repeated", &a}, {"first coloured again", &b},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QuadBuffer& q = *step.q;
        ASSERT_TRUE(q.vb.usesGLBuffers);
        glcalls::reset();
        draw(&q.vb);
        ASSERT_NE(d->programEffect, nullptr);
        const GLuint program = d->programEffect->passObjects.program[0];
        // A draw of the buffer the draw before pointed at points nothing.
        const bool repeat = &step != steps && (&step)[-1].q == step.q;
        std::string expected;
        int read = 0;
        for (const WantedArray& w : wantedArrays(q.vb, true)) {
            const GLint at = glGetAttribLocation(program, w.name);
            if (at < 0 || !w.carried) continue;
            read++;
            GLint enabled = 0, size = 0, buffer = 0;
            void* pointer = nullptr;
            glGetVertexAttribiv(GLuint(at), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            glGetVertexAttribiv(GLuint(at), GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            glGetVertexAttribiv(GLuint(at), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
            glGetVertexAttribPointerv(GLuint(at), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
            EXPECT_EQ(enabled, 1) << w.name;
            EXPECT_EQ(size, w.size) << w.name;
            EXPECT_EQ(GLuint(buffer), q.vb.arrayBufferName) << w.name;
            EXPECT_EQ(pointer, w.source) << w.name;
            if (repeat) continue;
            expected += pointerCall(at, w);
        }
        EXPECT_GE(read, 3) << "the program reads the position, the normal and more";
        const std::string log = glcalls::log();
        EXPECT_EQ(pointerCallsIn(log), expected) << log;
    }
    setRenderState(d, 10, 0);
}

// A buffer without colours drawn by an effect whose program reads them,
// after a coloured buffer's subset draw left the colour location enabled on
// its array: the draw disables the location rather than read the other
// buffer's colours (or, that buffer freed, freed memory). It draws as it
// draws alone, also after the device's records are forgotten, as they are
// when a new device takes over the GL context.
TEST_F(CoreTest, ALocationTheProgramReadsAndTheBufferLacksIsNotLeftOnAnotherBuffersArray)
{
    QuadBuffer plain(VB_XYZ | VB_TEX0);
    plain.subset(1, 0);  // slot 1 is white
    std::array<int, 4> alone{};
    GLint colour = -1;
    VertexBuffer* effect = nullptr;
    {
        QuadBuffer first(kTextured);
        first.subset(1, 0);
        draw(&first.vb);
        effect = d->programEffect;
        ASSERT_NE(effect, nullptr);
        colour = glGetAttribLocation(effect->passObjects.program[0], "VertexColor");
        ASSERT_GE(colour, 0) << "the program reads a colour";
        // The plain buffer alone: nothing enabled at the colour location.
        glDisableVertexAttribArray(GLuint(colour));
        resetRenderStateCache(d);
        d->drawEffectOverride = effect;
        clear(0, 0, 0, 0);
        draw(&plain.vb);
        ASSERT_EQ(d->programEffect, effect);
        alone = centre();
    }
    struct Step {
        const char* what;
        bool forget;
    };
    for (const Step step : {Step{"the next draw", false}, Step{"records forgotten between", true}}) {
        SCOPED_TRACE(step.what);
        QuadBuffer coloured(kTextured, {0.2f, 1, 0.4f, 1});
        coloured.subset(1, 0);
        clear(0, 0, 0, 0);
        draw(&coloured.vb);
        GLint enabled = 0;
        glGetVertexAttribiv(GLuint(colour), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        ASSERT_EQ(enabled, 1) << "the coloured draw reads its colours";
        ASSERT_TRUE(near(centre(), {51, 255, 102, 255}));
        ASSERT_FALSE(near(alone, {51, 255, 102, 255}));
        if (step.forget) resetRenderStateCache(d);
        clear(0, 0, 0, 0);
        draw(&plain.vb);
        EXPECT_TRUE(near(centre(), alone)) << centre()[0] << "," << centre()[1] << "," << centre()[2];
        glGetVertexAttribiv(GLuint(colour), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0);
    }
    d->drawEffectOverride = nullptr;
}

// A subset draw leaves its arrays enabled: a location the draw before
// enabled is not enabled again; a location disabled by code outside the
// device, which then forgets its records, and the locations of a program
// switched to are enabled at the next draw.
TEST_F(CoreTest, EnabledArraysAreNotEnabledAgainAndAnOutsideDisableReachesTheDraw)
{
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    QuadBuffer a(kTextured, {1, 0, 0, 1});
    a.subset(1, 0);  // slot 1 is white
    draw(&a.vb);
    ASSERT_TRUE(near(centre(), red));
    const GLint position = glGetAttribLocation(d->programEffect->passObjects.program[0], "VertexPosition");
    ASSERT_GE(position, 0);

    clear(0, 0, 0, 0);
    glcalls::reset();
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "arrays held enabled";
    EXPECT_EQ(glcalls::count("glEnableVertexAttribArray"), 0) << glcalls::log();
    GLint enabled = 0;
    glGetVertexAttribiv(GLuint(position), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 1);

    // Disabled outside the device: the reset of its records brings it back.
    glDisableVertexAttribArray(GLuint(position));
    resetRenderStateCache(d);
    clear(0, 0, 0, 0);
    glcalls::reset();
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "enabled again after the outside disable";
    EXPECT_GT(glcalls::count("glEnableVertexAttribArray"), 0) << glcalls::log();
    glGetVertexAttribiv(GLuint(position), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 1);

    // Another program between two draws of the first: its arrays are
    // enabled, and the first program's again after the switch back.
    QuadBuffer lit(kLit);
    setRenderState(d, 10, 1);  // lighting on: the lit effect
    glcalls::reset();
    draw(&lit.vb);
    EXPECT_GT(glcalls::count("glEnableVertexAttribArray"), 0) << "the lit program's arrays";
    setRenderState(d, 10, 0);
    QuadBuffer c(kTextured, {0, 0, 1, 1});
    c.subset(1, 0);
    clear(0, 0, 0, 0);
    glcalls::reset();
    draw(&c.vb);
    EXPECT_TRUE(near(centre(), blue)) << "after another program";
    EXPECT_GT(glcalls::count("glEnableVertexAttribArray"), 0) << glcalls::log();
}

TEST_F(CoreTest, OwnEffectBindsItsAssociationSlots)
{
    uploadSolid(4, 0, 255, 0, 255);
    setTextureStage0(d, drawtest::kWhiteSlot);
    QuadBuffer q(kTextured);
    q.vb.device = d;
    char* error = compileEffect(&q.vb, BuiltinEffectTable[0].script);  // the DIFFUSE text as the buffer's own
    ASSERT_EQ(error, nullptr) << error;
    setEffectWorld(&q.vb, "WORLD");
    setEffectViewProj(&q.vb, "VIEWPROJ");
    setEffectAssociation(&q.vb, "Tex", 1);  // TEXTURE_NT: texture + textureBase
    d->textureBase = 2;
    q.subset(2, 0);
    draw(&q.vb);
    d->textureBase = 0;
    EXPECT_TRUE(near(centre(), {0, 255, 0, 255}));
    EXPECT_EQ(d->programEffect, &q.vb);
}

// The subset walk binds the association slots that hold a name, in its
// order (1, 14, 2, 5, 15, 16, 17, 3, 4, 6 to 13) and past the first one
// found; slots named and then cleared bind nothing.
TEST_F(CoreTest, AssociationSlotsBindInTheWalksOrderAndClearedOnesNot)
{
    uploadSolid(4, 0, 255, 0, 255);  // texture 2 + textureBase 2: green
    uploadSolid(5, 255, 0, 0, 255);  // stage 7's texture: red
    setTextureStage0(d, drawtest::kWhiteSlot);
    setTextureStage7(d, 5);
    QuadBuffer q(kTextured);
    q.vb.device = d;
    char* error = compileEffect(&q.vb, BuiltinEffectTable[0].script);
    ASSERT_EQ(error, nullptr) << error;
    setEffectWorld(&q.vb, "WORLD");
    setEffectViewProj(&q.vb, "VIEWPROJ");
    q.subset(2, 0);
    d->textureBase = 2;
    struct Case {
        const char* name;
        std::initializer_list<int> slots;  // named "Tex", in this order, after the others were cleared
        std::array<int, 4> colour;
    };
    const Case cases[] = {
        {"the last slot of the walk alone", {13}, {255, 0, 0, 255}},
        {"slot 1 alone, after 13 was cleared", {1}, {0, 255, 0, 255}},
        {"both: 13 comes after 1 in the walk", {13, 1}, {255, 0, 0, 255}},
        {"both, named the other way round", {1, 13}, {255, 0, 0, 255}},
        // Slot 14 (texture + textureBase + 1: red) before 5 (texture +
        // bumpTextureBase: green), 17 (texture + horizonTextureBase: green)
        // before the stages.
        {"5 comes after 14 in the walk", {5, 14}, {0, 255, 0, 255}},
        {"14 and 5 named the other way round", {14, 5}, {0, 255, 0, 255}},
        {"the stages come after 17", {13, 17}, {255, 0, 0, 255}},
        {"14 alone", {14}, {255, 0, 0, 255}},
        {"17 alone", {17}, {0, 255, 0, 255}},
    };
    d->bumpTextureBase = 2;
    d->horizonTextureBase = 2;
    for (const Case& c : cases) {
        clearEffectAssociations(&q.vb);
        for (int slot : c.slots) setEffectAssociation(&q.vb, "Tex", slot);
        setEffectTexture(&q.vb, "Tex", 0);  // a texture no slot names: only a bound slot changes it
        clear(0, 0, 0, 0);
        draw(&q.vb);
        EXPECT_TRUE(near(centre(), c.colour)) << c.name;
    }
    d->textureBase = 0;
    d->bumpTextureBase = 0;
    d->horizonTextureBase = 0;
    setTextureStage7(d, -1);
}

// An effect forgotten before its release is no longer the one in use: an
// effect compiled in the same storage afterwards switches to its own program.
TEST_F(CoreTest, AnEffectMadeWhereAReleasedOneStoodUsesItsOwnProgram)
{
    uploadSolid(4, 0, 255, 0, 255);
    uploadSolid(5, 255, 0, 0, 255);
    setTextureStage0(d, drawtest::kWhiteSlot);
    d->textureBase = 2;
    std::optional<QuadBuffer> q;
    auto compileAndDraw = [&](int texture) {
        q.emplace(kTextured);
        q->vb.device = d;
        char* error = compileEffect(&q->vb, BuiltinEffectTable[0].script);
        ASSERT_EQ(error, nullptr) << error;
        setEffectWorld(&q->vb, "WORLD");
        setEffectViewProj(&q->vb, "VIEWPROJ");
        setEffectAssociation(&q->vb, "Tex", 1);
        q->subset(texture, 0);
        draw(&q->vb);
    };
    compileAndDraw(2);
    ASSERT_EQ(d->programEffect, &q->vb);
    forgetProgramEffect(d, &q->vb);
    q.reset();
    EXPECT_EQ(d->programEffect, nullptr);
    compileAndDraw(3);
    d->textureBase = 0;
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), q->vb.passObjects.program[0]);
    EXPECT_TRUE(near(centre(), {255, 0, 0, 255}));
}

// An effect released while it is the one in use is forgotten by the release
// itself: the device no longer points at it, and an effect compiled in the
// same storage afterwards switches to its own program.
TEST_F(CoreTest, ReleasingTheEffectInUseClearsTheDevicesProgramEffect)
{
    uploadSolid(4, 0, 255, 0, 255);
    uploadSolid(5, 255, 0, 0, 255);
    setTextureStage0(d, drawtest::kWhiteSlot);
    d->textureBase = 2;
    auto other = std::make_unique<RenderDevice>();
    std::optional<QuadBuffer> q;
    auto compileAndDraw = [&](int texture) {
        q.emplace(kTextured);
        q->vb.device = d;
        char* error = compileEffect(&q->vb, BuiltinEffectTable[0].script);
        ASSERT_EQ(error, nullptr) << error;
        setEffectWorld(&q->vb, "WORLD");
        setEffectViewProj(&q->vb, "VIEWPROJ");
        setEffectAssociation(&q->vb, "Tex", 1);
        q->subset(texture, 0);
        draw(&q->vb);
    };
    compileAndDraw(2);
    ASSERT_EQ(d->programEffect, &q->vb);
    other->programEffect = &q->vb;  // any device alive forgets it
    q.reset();
    EXPECT_EQ(d->programEffect, nullptr);
    EXPECT_EQ(other->programEffect, nullptr);
    compileAndDraw(3);
    d->textureBase = 0;
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), q->vb.passObjects.program[0]);
    EXPECT_TRUE(near(centre(), {255, 0, 0, 255}));
}

// A buffer drawing with an effect it was given (shareEffectFrom) is the
// device's effect in use; releasing the effect's owner frees the compiler
// they share, so the device forgets the sharer too, and the sharer's own
// release later reads nothing of the freed compiler.
TEST_F(CoreTest, ReleasingAnEffectForgetsTheBufferInUseThatSharesItsCompiler)
{
    uploadSolid(4, 0, 255, 0, 255);
    setTextureStage0(d, drawtest::kWhiteSlot);
    d->textureBase = 2;
    auto owner = std::make_unique<QuadBuffer>(kTextured);
    owner->vb.device = d;
    char* error = compileEffect(&owner->vb, BuiltinEffectTable[0].script);
    ASSERT_EQ(error, nullptr) << error;
    auto sharer = std::make_unique<QuadBuffer>(kTextured);
    sharer->vb.device = d;
    ASSERT_GT(shareEffectFrom(&sharer->vb, &owner->vb), 0);
    setEffectWorld(&sharer->vb, "WORLD");
    setEffectViewProj(&sharer->vb, "VIEWPROJ");
    setEffectAssociation(&sharer->vb, "Tex", 1);
    sharer->subset(2, 0);
    draw(&sharer->vb);
    d->textureBase = 0;
    ASSERT_EQ(d->programEffect, &sharer->vb);
    EXPECT_TRUE(near(centre(), {0, 255, 0, 255}));
    owner.reset();
    EXPECT_EQ(d->programEffect, nullptr);
    sharer.reset();
}

// A device destroyed while it owns this thread's blend records leaves them
// with no owner: a device made later in the same storage does not take the
// records for its own and sends its first change of blending to GL.
TEST_F(CoreTest, ADestroyedDeviceLeavesTheBlendRecordsWithNoOwner)
{
    alignas(RenderDevice) static unsigned char storage[sizeof(RenderDevice)];
    RenderDevice* first = new (storage) RenderDevice;
    setGlBlending(first, true);
    applyPendingBlend(first);
    ASSERT_TRUE(glIsEnabled(GL_BLEND));
    ASSERT_EQ(glBlendRecordsOwner, first);
    first->~RenderDevice();
    EXPECT_EQ(glBlendRecordsOwner, nullptr);
    RenderDevice* second = new (storage) RenderDevice;
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
    setGlBlending(second, false);
    applyPendingBlend(second);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    second->~RenderDevice();
    EXPECT_EQ(glBlendRecordsOwner, nullptr);
}

// Two passes, the second added to the first, each showing COL.
const char* kTwoPassText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX MODEL;\n    VECTOR COL;\n[TECHNIQUE]\n"
    "[PASS0]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n        oDiffuse = COL;\n"
    "    [SHADER]\n        Out = Diffuse;\n[RENDER_STATE]\n    Blend False\n"
    "[PASS1]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n        oDiffuse = COL;\n"
    "    [SHADER]\n        Out = Diffuse;\n[RENDER_STATE]\n    Blend True\n    SrcBlend One\n    DstBlend One\n"
    "[END]\n";

// An additive pass (the light passes' blending) turns GL blending on under
// BLEND_OFF; the restore after the draw turns it off again, option 78 holds
// BLEND_OFF, and a quad batch waiting is drawn at the draw's end as the
// switch would draw it. The next draw blends again.
TEST_F(CoreTest, BlendingAnAdditivePassTurnedOnIsTurnedOffByTheRestore)
{
    const char* additive =
        "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX MODEL;\n    VECTOR COL;\n[TECHNIQUE]\n"
        "[PASS0]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n        oDiffuse = COL;\n"
        "    [SHADER]\n        Out = Diffuse;\n[RENDER_STATE]\n    Blend True\n    SrcBlend One\n    DstBlend One\n"
        "[END]\n";
    QuadBuffer q(VB_XYZ | VB_DIFFUSE);
    q.vb.device = d;
    char* error = compileEffect(&q.vb, additive);
    ASSERT_EQ(error, nullptr) << error;
    setEffectWorldViewProj(&q.vb, "MODEL");
    setEffectVectorXYZW(&q.vb, "COL", 0.25f, 0, 0, 1);
    for (bool quadWaits : {false, true}) {
        setRenderState(d, 6, 0);
        clear(0.25f, 0.25f, 0.25f, 1);
        if (quadWaits) addScreenQuad(d, 0, 0, 4, 4, 0, 0, 1, 1, 1, 1, 1, 1);
        draw(&q.vb);
        EXPECT_NEAR(centre()[0], 128, 3) << "added over the background, quad " << quadWaits;
        settleOwedGlCalls();  // the restore's disable waits for the next draw
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << quadWaits;
        EXPECT_EQ(d->glBlendOn, 0) << quadWaits;
        EXPECT_EQ(getDeviceOption(d, 78), 0) << quadWaits;
        EXPECT_FALSE(d->blendEnablePending) << quadWaits;
        EXPECT_EQ(d->quadCount, 0) << quadWaits;
        clear(0.25f, 0.25f, 0.25f, 1);
        draw(&q.vb);
        EXPECT_NEAR(centre()[0], 128, 3) << "the next draw adds again, quad " << quadWaits;
    }
}

// q drawn by the two passes of kTwoPassText, showing COL (0.25, 0.125, 0).
void makeTwoPassQuad(RenderDevice* d, QuadBuffer& q)
{
    q.vb.device = d;
    char* error = compileEffect(&q.vb, kTwoPassText);
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(getShaderPassCount(q.vb.compiler), 2);
    setEffectWorldViewProj(&q.vb, "MODEL");
    setEffectVectorXYZW(&q.vb, "COL", 0.25f, 0.125f, 0, 1);
}

TEST_F(CoreTest, EveryPassOfAMultiPassEffectGetsTheChangedConstants)
{
    QuadBuffer q(VB_XYZ | VB_DIFFUSE);
    makeTwoPassQuad(d, q);
    if (HasFatalFailure()) return;
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {128, 64, 0, 255}));
    EXPECT_EQ(findEffectConstant(q.vb.compiler, "COL")->dirty, 0);
    // Unchanged, the value stays in both programs.
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {128, 64, 0, 255}));
}

RenderDevice* blendedOnlyDevice = nullptr;

// A subset hook that sets the subset draws to the blended classes alone.
bool turnToBlendedClasses(VertexBuffer*, int, int, int)
{
    setRenderState(blendedOnlyDevice, 18, 67);
    return true;
}

// Each pass takes its transparency classes from option 100 as it starts: a
// subset hook run in pass 0 may set it, here to the blended classes, and
// pass 1 then leaves the opaque subset out. Without a hook both passes draw
// both subsets.
TEST_F(CoreTest, ALaterPassTakesTheClassesASubsetHookSet)
{
    QuadBuffer q(VB_XYZ | VB_DIFFUSE);
    makeTwoPassQuad(d, q);
    if (HasFatalFailure()) return;
    q.subset(1, 0);
    q.subset(1, 1);
    q.vb.hasSubsetModes = 1;
    SubsetDrawHook hook;
    initSubsetDrawHook(&hook);
    setSubsetDrawFilter(&hook, turnToBlendedClasses);
    blendedOnlyDevice = d;
    for (const bool hooked : {false, true}) {
        setRenderState(d, 18, 65);  // all three classes
        setSubsetDrawHook(d, hooked ? &hook : nullptr);
        glcalls::reset();
        draw(&q.vb);
        EXPECT_EQ(glcalls::count("glDrawRangeElements"), hooked ? 3 : 4) << glcalls::log();
        EXPECT_EQ(getDeviceOption(d, 100), hooked ? 2 : 1);
    }
    setSubsetDrawHook(d, nullptr);
    blendedOnlyDevice = nullptr;
}

// The built-in path keeps its program from one draw to the next and sends
// only the constants set to new values: a world matrix moved between two
// draws moves the second, one set again unchanged stays in the program, and
// a draw of another built-in between them leaves each program its own.
TEST_F(CoreTest, BuiltInDrawsSendTheConstantsThatChanged)
{
    QuadBuffer q(kTextured);                             // DIFFUSE, white
    QuadBuffer flat(VB_XYZ | VB_DIFFUSE, {0, 0, 1, 1});  // DIFFUSEONLY, blue
    Matrix4 shifted;
    mat4Identity(&shifted);
    shifted[12] = 1;  // the quad covers the right half only
    auto drawAndRead = [&](VertexBuffer* vb, const Matrix4* world) {
        if (world) setDeviceWorldMatrix(d, world);
        else setWorldIdentity(d);
        clear(0, 0, 0, 0);
        draw(vb);
        std::vector<uint8_t> px = pixels();
        return std::array<std::array<int, 4>, 2>{at(px, 64, 128), at(px, 192, 128)};
    };
    const std::array<int, 4> white{255, 255, 255, 255}, blue{0, 0, 255, 255}, none{0, 0, 0, 0};
    VertexBuffer* diffuse = builtinEffectNamed("DIFFUSE");
    auto sides = drawAndRead(&q.vb, nullptr);
    EXPECT_TRUE(near(sides[0], white));
    EXPECT_TRUE(near(sides[1], white));
    ASSERT_EQ(d->programEffect, diffuse);
    EffectConstant* world = findEffectConstant(diffuse->compiler, "WORLD");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->dirty, 0);
    setEffectWorld(diffuse, "WORLD");  // the same matrix: nothing to send
    EXPECT_EQ(world->dirty, 0);
    sides = drawAndRead(&q.vb, nullptr);
    EXPECT_TRUE(near(sides[0], white));
    sides = drawAndRead(&q.vb, &shifted);
    EXPECT_TRUE(near(sides[0], none));
    EXPECT_TRUE(near(sides[1], white));
    sides = drawAndRead(&flat.vb, nullptr);
    EXPECT_EQ(d->programEffect, builtinEffectNamed("DIFFUSEONLY"));
    EXPECT_TRUE(near(sides[0], blue));
    EXPECT_TRUE(near(sides[1], blue));
    sides = drawAndRead(&q.vb, &shifted);  // DIFFUSE again, its WORLD unchanged
    EXPECT_EQ(d->programEffect, diffuse);
    EXPECT_TRUE(near(sides[0], none));
    EXPECT_TRUE(near(sides[1], white));
    sides = drawAndRead(&q.vb, nullptr);
    EXPECT_TRUE(near(sides[0], white));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), diffuse->passObjects.program[0]);
}

// VIEWPROJ is sent only when its value changes: a view or a projection
// changed between two draws reaches the second, and the old one comes back.
TEST_F(CoreTest, AChangedViewOrProjectionReachesTheNextDraw)
{
    QuadBuffer q(kTextured);
    auto sides = [&] {
        clear(0, 0, 0, 0);
        draw(&q.vb);
        std::vector<uint8_t> px = pixels();
        return std::array<std::array<int, 4>, 2>{at(px, 64, 128), at(px, 192, 128)};
    };
    const std::array<int, 4> white{255, 255, 255, 255}, none{0, 0, 0, 0};
    auto s = sides();
    EXPECT_TRUE(near(s[0], white));
    Matrix4 view;
    mat4Identity(&view);
    view[12] = 1;  // the GL view keeps x: the quad moves right
    setViewMatrix(d, &view);
    s = sides();
    EXPECT_TRUE(near(s[0], none));
    EXPECT_TRUE(near(s[1], white));
    mat4Identity(&view);
    setViewMatrix(d, &view);
    d->projectionCopy[12] = -1;  // now the projection moves it left
    s = sides();
    EXPECT_TRUE(near(s[0], white));
    EXPECT_TRUE(near(s[1], none));
    d->projectionCopy[12] = 0;
    s = sides();
    EXPECT_TRUE(near(s[1], white));
}

// A one-pass program keeps the units its samplers were given: a unit
// written behind the device's back stays until the device is told to
// forget what it sent, and the next draw then gives every sampler its own.
TEST_F(CoreTest, SamplerUnitsAreGivenOnceUntilForgotten)
{
    uploadSolid(2, 255, 128, 255, 255);
    uploadSolid(3, 128, 255, 255, 255);
    setTextureStage0(d, 2);
    setTextureStage1(d, 3);
    QuadBuffer q(VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_TEX1);
    ASSERT_EQ(q.vb.vertexType, 4);
    d->texEnvMode0 = d->texEnvMode1 = GL_MODULATE;
    VertexBuffer* multi = builtinEffectNamed("MULTI00");
    draw(&q.vb);
    ASSERT_EQ(d->programEffect, multi);
    const std::array<int, 4> product{128, 128, 255, 255};
    EXPECT_TRUE(near(centre(), product));
    const GLuint program = multi->passObjects.program[0];
    const GLint second = glGetUniformLocation(program, "Tex2");
    ASSERT_GE(second, 0);
    glUseProgram(program);
    glUniform1i(second, 0);  // the second sampler reads the first texture
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {255, 64, 255, 255}));
    forgetUploadedConstants(multi);
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), product));
    setTextureStage1(d, kNoStageTexture);
}

TEST_F(CoreTest, ShadowVolumeWithoutAValidLightIsNotDrawn)
{
    QuadBuffer q(kTextured | VB_STENCIL);
    ASSERT_EQ(q.vb.light, -1);
    draw(&q.vb);
    EXPECT_EQ(d->programEffect, nullptr);
    EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));
}

TEST_F(CoreTest, BuiltInsCompileOnFirstUse)
{
    VertexBuffer* effect = builtinEffectNamed("TNL SPECULAR MORPH AT");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(ensureBuiltInEffectCompiled(effect));
    EXPECT_TRUE(effect->flags & VB_EFFECT);
    EXPECT_EQ(builtinEffectAt(7), BuiltinEffectTable[7].effect);  // the second "QUADS"
    EXPECT_NE(builtinEffectAt(7), builtinEffectNamed("QUADS"));
    EXPECT_EQ(builtinEffectAt(45), nullptr);
    VertexBuffer other;
    VertexBuffer_construct(&other);
    EXPECT_FALSE(ensureBuiltInEffectCompiled(&other));
    // A type-4 buffer chooses a MULTI entry by the texture-environment modes.
    QuadBuffer q(VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_TEX1);
    ASSERT_EQ(q.vb.vertexType, 4);
    d->texEnvMode0 = GL_ADD;
    d->texEnvMode1 = GL_MODULATE;
    draw(&q.vb);
    EXPECT_EQ(d->programEffect, builtinEffectNamed("MULTI10"));
    EXPECT_TRUE(builtinEffectNamed("MULTI10")->flags & VB_EFFECT);
    d->texEnvMode0 = d->texEnvMode1 = GL_MODULATE;
}

// Hooks record what they were given.
std::vector<std::string> calls;
void itemCall(VertexBuffer*, void* item, int number)
{
    calls.push_back(std::to_string(*static_cast<int*>(item)) + ":" + std::to_string(number));
}
bool rejectOdd(VertexBuffer*, int texture, int, int) { return texture % 2 == 0; }

TEST(SubsetDrawHookTest, ItemsThenFilter)
{
    SubsetDrawHook hook;
    initSubsetDrawHook(&hook);
    EXPECT_EQ(runSubsetDrawHook(&hook, nullptr, 3, 4, 0), 1);
    int a = 1, b = 2;
    hook.items[0] = &a;
    hook.items[1] = &b;
    hook.itemCount = 2;
    hook.itemCallbacks[0] = itemCall;
    hook.itemCallbacks[3] = itemCall;
    setSubsetDrawFilter(&hook, rejectOdd);
    calls.clear();
    EXPECT_EQ(runSubsetDrawHook(&hook, nullptr, 3, 4, 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:3", "1:4", "2:3", "2:4"}));
    EXPECT_EQ(runSubsetDrawHook(&hook, nullptr, 6, 4, 0), 1);
    hook.itemCount = 100000;  // bounded by the 128 items
    calls.clear();
    hook.itemCallbacks[0] = hook.itemCallbacks[3] = nullptr;
    EXPECT_EQ(runSubsetDrawHook(&hook, nullptr, 6, 4, 0), 1);
}

TEST_F(CoreTest, TextureHooksAndLightmapTextures)
{
    setSubsetTextureHook(d, 9, nullptr);  // ignored
    setSubsetTextureHook(d, kTexHook, [](int texture, int, int, int, int) { return texture + 1; });
    EXPECT_NE(d->subsetHooks[kTexHook + 1], nullptr);
    setSubsetTextureHook(d, kTexHook, nullptr);
    VertexBuffer* effect = builtinEffectNamed("DIFFUSE");
    EXPECT_EQ(setEffectLightmapTexture(effect, "LightMap", -3), 0);
    EffectConstant* r = findEffectConstant(effect->compiler, "LightMap");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->texture, 0);
    EXPECT_EQ(r->kind, kEffectTexture);
}

// One pass showing COL, its subsets drawn through the subset walk.
const char* kOnePassColourText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX MODEL;\n    VECTOR COL;\n[TECHNIQUE]\n"
    "[PASS0]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n        oDiffuse = COL;\n"
    "    [SHADER]\n        Out = Diffuse;\n[END]\n";

// A quad drawn with its own one-pass colour effect (COL over MODEL), one
// opaque subset; false with the compile's message when it does not compile.
::testing::AssertionResult makeOwnColourQuad(QuadBuffer& q, RenderDevice* d)
{
    q.vb.device = d;
    if (char* error = compileEffect(&q.vb, kOnePassColourText)) return ::testing::AssertionFailure() << error;
    q.subset(1, 0);
    setEffectWorldViewProj(&q.vb, "MODEL");
    return ::testing::AssertionSuccess();
}

// The subset walk sends only values set to something new: a draw whose
// constants were set to what they hold leaves the effect with nothing to
// send, a changed value reaches the next draw, and a value written into the
// program behind the device is put back once the device is told.
TEST_F(CoreTest, TheSubsetWalkSendsAChangedValueAndNotAnUnchangedOne)
{
    QuadBuffer q(VB_XYZ | VB_DIFFUSE);
    ASSERT_TRUE(makeOwnColourQuad(q, d));
    setEffectVectorXYZW(&q.vb, "COL", 0.25f, 0.125f, 0, 1);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {64, 32, 0, 255}));
    EXPECT_EQ(q.vb.constantsChanged, 0);

    setEffectWorldViewProj(&q.vb, "MODEL");
    setEffectVectorXYZW(&q.vb, "COL", 0.25f, 0.125f, 0, 1);
    EXPECT_EQ(q.vb.constantsChanged, 0) << "the same values: nothing to send";
    EXPECT_EQ(findEffectConstant(q.vb.compiler, "COL")->dirty, 0);
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {64, 32, 0, 255})) << "the program keeps the value";

    setEffectVectorXYZW(&q.vb, "COL", 0, 0.5f, 1, 1);
    EXPECT_EQ(q.vb.constantsChanged, 1);
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 128, 255, 255})) << "a changed value";

    const GLuint program = q.vb.passObjects.program[0];
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "COL"), 1, 0, 0, 1);
    forgetUploadedConstants(&q.vb);
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 128, 255, 255})) << "sent again after the outside write";
}

// A subset draw whose classes hold none of the buffer's subsets (option 100
// = 2 takes the blended classes only, the quad's one subset is opaque) draws
// nothing, points no array and sends nothing, but is still counted; the
// value set before it stays waiting and reaches the next draw that reaches
// the subset, also after another effect's draw between them.
TEST_F(CoreTest, ADrawThatReachesNoSubsetLeavesItsChangedValueForTheNextDraw)
{
    QuadBuffer q(VB_XYZ | VB_DIFFUSE), other(VB_XYZ | VB_DIFFUSE);
    ASSERT_TRUE(makeOwnColourQuad(q, d));
    ASSERT_TRUE(makeOwnColourQuad(other, d));
    setEffectVectorXYZW(&other.vb, "COL", 1, 1, 1, 1);

    setRenderState(d, 18, 65);  // every class
    setEffectVectorXYZW(&q.vb, "COL", 0.25f, 0.125f, 0, 1);
    draw(&q.vb);
    ASSERT_TRUE(near(centre(), {64, 32, 0, 255}));

    setEffectVectorXYZW(&q.vb, "COL", 0, 0.5f, 1, 1);
    setRenderState(d, 18, 67);  // the blended classes only
    clear(0, 0, 0, 0);
    const int32_t drawsBefore = d->drawCounters[kStatDrawCalls];
    glcalls::reset();
    draw(&q.vb);
    EXPECT_EQ(glcalls::count("glDrawRangeElements") + glcalls::count("glDrawElements"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glVertexAttribPointer"), 0) << glcalls::log();
    EXPECT_EQ(d->drawCounters[kStatDrawCalls], drawsBefore + 1) << "still counted as a draw";
    EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));
    EXPECT_EQ(q.vb.constantsChanged, 1) << "the changed value waits";
    EXPECT_EQ(findEffectConstant(q.vb.compiler, "COL")->dirty, 1);

    setRenderState(d, 18, 65);
    draw(&other.vb);  // another program in use between the two
    ASSERT_TRUE(near(centre(), {255, 255, 255, 255}));
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 128, 255, 255})) << "the value set before the empty draw";
    EXPECT_EQ(q.vb.constantsChanged, 0);
}

// A draw that reaches no subset, by its own effect or by the device's
// override, with the effect's programs made or still waiting: it draws
// nothing, a waiting effect has its programs made all the same, and the
// draw puts culling back on with the front it found and the blend mode it
// found, as every draw does.
TEST_F(CoreTest, ADrawThatReachesNoSubsetMakesWaitingProgramsAndRestoresCullingAndBlending)
{
    for (bool byOverride : {false, true})
        for (bool waiting : {false, true}) {
            SCOPED_TRACE(testing::Message() << (byOverride ? "override" : "own effect")
                                            << (waiting ? ", programs waiting" : ", programs made"));
            QuadBuffer effect(VB_XYZ | VB_DIFFUSE), plain(VB_XYZ | VB_DIFFUSE);
            if (waiting) beginEffectProgramDeferral();
            const bool made = makeOwnColourQuad(effect, d);
            if (waiting) endEffectProgramDeferral();
            ASSERT_TRUE(made);
            ASSERT_EQ(effectProgramsPending(&effect.vb), waiting);
            plain.subset(1, 0);
            VertexBuffer* drawn = byOverride ? &plain.vb : &effect.vb;
            if (byOverride) setDrawEffect(d, &effect.vb);

            setRenderState(d, 18, 67);  // the blended classes only: the opaque subset is not reached
            setRenderState(d, 6, 18);   // BLEND_HIGH
            clear(0, 0, 0, 0);
            glcalls::reset();
            draw(drawn);  // culling off, the front unknown
            setDrawEffect(d, nullptr);
            EXPECT_EQ(glcalls::count("glDrawRangeElements") + glcalls::count("glDrawElements"), 0) << glcalls::log();
            EXPECT_TRUE(near(centre(), {0, 0, 0, 0}));
            EXPECT_FALSE(effectProgramsPending(&effect.vb));
            EXPECT_NE(effect.vb.passObjects.program[0], 0u);
            EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
            GLint front = 0;
            glGetIntegerv(GL_FRONT_FACE, &front);
            EXPECT_EQ(front, GL_CCW);
            EXPECT_EQ(getDeviceOption(d, 80), 0);
            EXPECT_EQ(getDeviceOption(d, 78), 2) << "the blend mode found";
            setRenderState(d, 18, 65);
            setRenderState(d, 6, 0);
        }
}

// The draw core walks the texture records apart from the values: a texture
// constant made after a draw, and a value made after that, are each in the
// next draw's walk.
TEST_F(CoreTest, ConstantsMadeAfterADrawAreInTheNextDraw)
{
    uploadSolid(4, 255, 0, 0, 255);
    uploadSolid(5, 0, 0, 255, 255);
    QuadBuffer q(kTextured);
    q.vb.device = d;
    char* error = compileEffect(&q.vb, BuiltinEffectTable[0].script);  // the DIFFUSE text as the buffer's own
    ASSERT_EQ(error, nullptr) << error;
    setEffectWorld(&q.vb, "WORLD");
    draw(&q.vb);  // no view-projection and no texture record yet
    ASSERT_EQ(findEffectConstant(q.vb.compiler, "Tex"), nullptr);
    setEffectTexture(&q.vb, "Tex", 4);
    setEffectViewProj(&q.vb, "VIEWPROJ");
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {255, 0, 0, 255})) << "the texture made after the first draw";
    setEffectTexture(&q.vb, "Tex", 5);
    setEffectFloat(&q.vb, "Unused", 1.0f);  // a value record appended after the texture
    clear(0, 0, 0, 0);
    draw(&q.vb);
    EXPECT_TRUE(near(centre(), {0, 0, 255, 255}));
}

// A draw of the buffer, program and pass the previous draw bound, with the
// same arrays, binds nothing; an array of the buffer pointed elsewhere, an
// array disabled outside the device that then forgets the arrays, and
// another buffer between two draws each reach the next draw.
TEST_F(CoreTest, ADrawSetUpLikeThePreviousBindsNothingAndEveryChangeReachesTheDraw)
{
    const std::array<int, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
    QuadBuffer a(kTextured, {1, 0, 0, 1});
    QuadBuffer b(kTextured, {0, 1, 0, 1});
    a.subset(1, 0);
    b.subset(1, 0);
    draw(&a.vb);
    ASSERT_TRUE(near(centre(), red));
    const GLint position = glGetAttribLocation(d->programEffect->passObjects.program[0], "VertexPosition");
    ASSERT_GE(position, 0);

    drawWithArraysInPlace(&a.vb, red);
    EXPECT_EQ(arrayBufferBinds(), 0) << glcalls::log();

    // The position array pointed at the texture coordinates (every corner
    // at 0.5): the quad collapses to a point.
    const void* positions = a.vb.positionSource;
    a.vb.positionSource = a.vb.tex0Source;
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), none)) << "the moved array reaches the draw";
    EXPECT_EQ(glcalls::count("glVertexAttribPointer"), 1) << glcalls::log();
    a.vb.positionSource = positions;
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "and back";

    // Disabled outside the device, which is told its arrays are forgotten.
    glDisableVertexAttribArray(GLuint(position));
    forgetVertexArrays();
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "enabled again";
    EXPECT_GT(glcalls::count("glEnableVertexAttribArray"), 0) << glcalls::log();

    // Another buffer between two draws of the first.
    clear(0, 0, 0, 0);
    draw(&b.vb);
    EXPECT_TRUE(near(centre(), green));
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red)) << "the first buffer again";
    EXPECT_GT(glcalls::count("glVertexAttribPointer"), 0);
}

// A draw whose arrays were all in place is remembered with what it read: a
// draw of the same buffer and effect after it binds nothing, and every
// disable between the two (a whole-buffer draw of the buffer, the effect
// forgotten as the one in use) brings the arrays back at the next draw.
TEST_F(CoreTest, ARememberedBindingIsTakenOnlyWhileItsArraysStandEnabled)
{
    const std::array<int, 4> red{255, 0, 0, 255};
    QuadBuffer a(kTextured, {1, 0, 0, 1});
    a.subset(1, 0);
    draw(&a.vb);
    draw(&a.vb);  // all in place: remembered
    ASSERT_TRUE(near(centre(), red));
    const GLint position = glGetAttribLocation(d->programEffect->passObjects.program[0], "VertexPosition");
    ASSERT_GE(position, 0);
    auto enabled = [&] {
        GLint on = 0;
        glGetVertexAttribiv(GLuint(position), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        return on;
    };

    drawWithArraysInPlace(&a.vb, red);

    struct Case {
        const char* what;
        std::function<void()> between;
    };
    const Case cases[] = {
        {"a whole-buffer draw of the buffer, which disables its arrays",
         [&] {
             a.vb.wholeMeshSubsets = 0;
             draw(&a.vb);
             a.vb.wholeMeshSubsets = 1;
         }},
        {"the effect forgotten as the one in use", [&] { forgetProgramEffect(d, d->programEffect); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        draw(&a.vb);
        draw(&a.vb);  // remembered again
        c.between();
        EXPECT_EQ(enabled(), 0) << "disabled in between";
        glcalls::reset();
        clear(0, 0, 0, 0);
        draw(&a.vb);
        EXPECT_TRUE(near(centre(), red));
        EXPECT_GT(glcalls::count("glEnableVertexAttribArray"), 0) << glcalls::log();
        EXPECT_EQ(enabled(), 1);
    }
}

// DIFFUSE's script with these lines at the head of its render states
// (empty when the script has no render-state block).
std::string diffuseWithStates(const char* lines)
{
    const std::string text = BuiltinEffectTable[0].script;
    const char* const block = "[RENDER_STATE]\n";
    const size_t at = text.find(block);
    if (at == std::string::npos) return std::string();
    return text.substr(0, at) + block + lines + text.substr(at + std::strlen(block));
}

// An effect whose render states take the alpha reference from the device
// gets "REFALPHA" at each subset draw (the reference with the alpha test on,
// -0.001 with it off); an effect without one does not, whichever of the two
// drew before.
TEST_F(CoreTest, OnlyAnEffectWithAVariableAlphaReferenceGetsRefAlpha)
{
    const std::string text = BuiltinEffectTable[0].script;  // DIFFUSE
    const std::string variableText = diffuseWithStates("    AlphaRef VAR\n");
    ASSERT_FALSE(variableText.empty());
    QuadBuffer plain(kTextured), variable(kTextured);
    for (QuadBuffer* q : {&plain, &variable}) {
        q->vb.device = d;
        char* error = compileEffect(&q->vb, q == &plain ? text.c_str() : variableText.c_str());
        ASSERT_EQ(error, nullptr) << error;
        setEffectWorld(&q->vb, "WORLD");
        setEffectViewProj(&q->vb, "VIEWPROJ");
        q->subset(1, 0);
    }
    auto refAlpha = [](QuadBuffer& q) { return findEffectConstant(q.vb.compiler, "REFALPHA"); };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        d->alphaTestOn = round == 0 ? 0 : 1;
        d->alphaTestRef = 0.25f;
        draw(&plain.vb);
        EXPECT_EQ(refAlpha(plain), nullptr);
        draw(&variable.vb);
        ASSERT_NE(refAlpha(variable), nullptr);
        const float want = round == 0 ? -0.001f : 0.25f;
        EXPECT_EQ(refAlpha(variable)->vector[0], want);
        draw(&plain.vb);
        EXPECT_EQ(refAlpha(plain), nullptr) << "after the variable one";
    }
    d->alphaTestOn = 0;
}

// "REFALPHA" reaches each of many effects that test alpha against a variable
// reference (more than the stores keep holds for, so that effects share
// them) at every one of their draws, in its record and in its program
// (which reads it), drawn in turn with other references; an effect made
// where a released one stood gets it in its own record.
TEST_F(CoreTest, RefAlphaReachesEveryEffectDrawnInTurnAndAnEffectMadeAgain)
{
    const std::string variableText = diffuseWithStates("    AlphaTest True\n    AlphaRef VAR\n    AlphaFunc Less\n");
    ASSERT_FALSE(variableText.empty());
    auto prepare = [&](QuadBuffer& q) {
        q.vb.device = d;
        char* error = compileEffect(&q.vb, variableText.c_str());
        ASSERT_EQ(error, nullptr) << error;
        setEffectWorld(&q.vb, "WORLD");
        setEffectViewProj(&q.vb, "VIEWPROJ");
    };
    constexpr int kEffects = 40;
    std::vector<std::unique_ptr<QuadBuffer>> quads;
    for (int i = 0; i < kEffects; i++) {
        quads.push_back(std::make_unique<QuadBuffer>(kTextured));
        prepare(*quads.back());
        quads.back()->subset(1, 0);
    }
    auto expectRef = [](QuadBuffer& q, float want, const char* what, int i) {
        const EffectConstant* r = findEffectConstant(q.vb.compiler, "REFALPHA");
        ASSERT_NE(r, nullptr) << what << " " << i;
        EXPECT_EQ((std::array<float, 4>{r->vector[0], r->vector[1], r->vector[2], r->vector[3]}),
                  (std::array<float, 4>{want, want, want, 0.0f}))
            << what << " " << i;
        EXPECT_EQ(uniform(&q.vb, "REFALPHA"), (std::array<float, 4>{want, want, want, 0.0f})) << what << " " << i;
    };
    d->alphaTestOn = 1;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < kEffects; i++) {
            // Each effect's reference differs from the one it got last and
            // from its neighbours'.
            d->alphaTestRef = float(round * kEffects + i + 1) / 256.0f;
            draw(&quads[size_t(i)]->vb);
            expectRef(*quads[size_t(i)], d->alphaTestRef, "round", round);
        }
    }
    // An effect made where a released one stood: its own compiler and
    // records, which its draws fill.
    std::optional<QuadBuffer> again;
    for (int made = 0; made < 2; made++) {
        if (again) forgetProgramEffect(d, &again->vb);  // as its release does
        again.emplace(kTextured);
        prepare(*again);
        again->subset(1, 0);
        d->alphaTestRef = made == 0 ? 0.5f : 0.75f;
        draw(&again->vb);
        expectRef(*again, d->alphaTestRef, "made where a released one stood", made);
    }
    d->alphaTestOn = 0;
    draw(&again->vb);
    expectRef(*again, -0.001f, "alpha test off", 0);
}

// GL_ELEMENT_ARRAY_BUFFER binds in the calls counted since the last reset.
int elementBufferBinds() { return countOf(glcalls::log(), "glBindBuffer(34963"); }

GLint boundElementBuffer()
{
    GLint name = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &name);
    return name;
}

// Two points of the surface, each inside one of the quad's two triangles:
// (0.6, -0.3) below the diagonal (triangle 0, 1, 2), (-0.6, 0.3) above it
// (triangle 0, 2, 3). The pair reads the same either way up.
std::array<int, 4> lowerTriangle(const std::vector<uint8_t>& px) { return DrawTest::at(px, 205, 166); }
std::array<int, 4> upperTriangle(const std::vector<uint8_t>& px) { return DrawTest::at(px, 51, 90); }

// The element buffer stays bound from one device draw to the next; code
// outside the device that draws with a client index array, or binds an
// element buffer of its own, releases it first, and the device's next draw
// binds its own again.
TEST_F(CoreTest, TheElementBufferStaysBoundAndOutsideIndexDrawsAndDeviceDrawsEachGetTheirOwn)
{
    const std::array<int, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
    QuadBuffer a(kTextured, {1, 0, 0, 1});
    QuadBuffer b(kTextured, {0, 1, 0, 1});
    a.subset(1, 0);  // slot 1 is white; subset draws leave their arrays enabled
    b.subset(1, 0);
    draw(&a.vb);
    ASSERT_TRUE(near(centre(), red));
    EXPECT_EQ(boundElementBuffer(), GLint(a.vb.elementBufferName));

    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red));
    EXPECT_EQ(elementBufferBinds(), 0) << "bound since the draw before: " << glcalls::log();
    glcalls::reset();
    draw(&b.vb);
    EXPECT_TRUE(near(centre(), green));
    EXPECT_EQ(elementBufferBinds(), 1) << glcalls::log();
    EXPECT_EQ(boundElementBuffer(), GLint(b.vb.elementBufferName));

    // Outside the device, after a device draw: one triangle through a client
    // index array, with the program, arrays and texture b's draw left in
    // place (the read-back binds a texture of its own).
    draw(&b.vb);
    clear(0, 0, 0, 0);
    setRenderState(d, 4, 0);  // culling off, as the device draws here
    releaseElementBuffer();
    EXPECT_EQ(boundElementBuffer(), 0);
    const GLuint lower[3] = {0, 1, 2};
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, lower);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<uint8_t> px = pixels();
    EXPECT_TRUE(near(lowerTriangle(px), green)) << "the client indices were read";
    EXPECT_TRUE(near(upperTriangle(px), none)) << "and only they";

    // A device draw after the outside one binds its buffer again.
    glcalls::reset();
    clear(0, 0, 0, 0);
    draw(&b.vb);
    px = pixels();
    EXPECT_TRUE(near(lowerTriangle(px), green));
    EXPECT_TRUE(near(upperTriangle(px), green)) << "the whole quad from the buffer's own indices";
    EXPECT_EQ(elementBufferBinds(), 1) << glcalls::log();

    // Outside code with an element buffer of its own (the other triangle).
    draw(&b.vb);
    releaseElementBuffer();
    GLuint own = 0;
    glGenBuffers(1, &own);
    const GLuint upper[3] = {0, 2, 3};
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, own);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof upper, upper, GL_STATIC_DRAW);
    clear(0, 0, 0, 0);
    setRenderState(d, 4, 0);
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    releaseElementBuffer();
    glDeleteBuffers(1, &own);
    px = pixels();
    EXPECT_TRUE(near(lowerTriangle(px), none));
    EXPECT_TRUE(near(upperTriangle(px), green)) << "the outside buffer's indices";
    clear(0, 0, 0, 0);
    draw(&b.vb);
    px = pixels();
    EXPECT_TRUE(near(lowerTriangle(px), green));
    EXPECT_TRUE(near(upperTriangle(px), green));
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A buffer's element buffer is deleted while bound, and a buffer made
    // after it may get the same GL name: its draw reads its own indices.
    auto c = std::make_unique<QuadBuffer>(kTextured, std::array<float, 4>{0, 0, 1, 1});
    c->subset(1, 0);
    draw(&c->vb);
    const GLuint released = c->vb.elementBufferName;
    ASSERT_EQ(boundElementBuffer(), GLint(released));
    c.reset();
    EXPECT_EQ(boundElementBuffer(), 0) << "GL unbinds a deleted buffer";
    QuadBuffer e(kTextured, {1, 1, 0, 1});
    e.subset(1, 0);
    // Half the indices, so that the old record's quad and this one differ.
    e.vb.firstSubset->endIndex = 3;
    clear(0, 0, 0, 0);
    draw(&e.vb);
    px = pixels();
    EXPECT_TRUE(near(lowerTriangle(px), {255, 255, 0, 255}));
    EXPECT_TRUE(near(upperTriangle(px), none));
    EXPECT_EQ(boundElementBuffer(), GLint(e.vb.elementBufferName));
    // Recorded for the report of this run: whether GL gave the name again.
    RecordProperty("element_name_reused", e.vb.elementBufferName == released ? 1 : 0);

    // Another buffer's deletion leaves the binding as it is, and the
    // frame's end leaves no element buffer bound for the code after it.
    auto other = std::make_unique<QuadBuffer>(kTextured);
    draw(&a.vb);
    other.reset();
    EXPECT_EQ(boundElementBuffer(), GLint(a.vb.elementBufferName));
    clear(0, 0, 0, 0);
    draw(&a.vb);
    EXPECT_TRUE(near(centre(), red));
    restorePrimaryTargetState(d);
    EXPECT_EQ(boundElementBuffer(), 0);
}

}  // namespace
