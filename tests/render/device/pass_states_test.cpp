// Pass render states read back through glGet (and counted where a call must
// not happen): blending across passes, factors, depth, polygon offset,
// culling, the render-target recipes and the stencil cache.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/settled_gl.h"

namespace {

using drawtest::DrawTest;

PassRenderStates block(std::initializer_list<std::pair<int, int>> slots)
{
    PassRenderStates b;
    resetRenderStates(&b);
    for (const auto& [slot, value] : slots) b.states[slot] = value;
    return b;
}

TEST_F(DrawTest, BlendingFollowsEachPass)
{
    PassRenderStates first =
        block({{kStateBlend, kStateTrue}, {kStateSrcBlend, kStateOne}, {kStateDstBlend, kStateOne}});
    PassRenderStates second =
        block({{kStateBlend, kStateTrue}, {kStateSrcBlend, kStateSrcAlpha}, {kStateDstBlend, kStateInvSrcAlpha}});
    applyPassRenderStates(&first, d);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GL_ONE);
    EXPECT_EQ(d->blendSignature, kStateTrue + 2 * kStateOne);
    applyPassRenderStates(&second, d);
    EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    // The same pass again makes no blend call.
    countFromHere();
    applyPassRenderStates(&second, d);
    EXPECT_EQ(sentCount("glBlendFunc"), 0);
    EXPECT_EQ(glcalls::count("glEnable"), 0) << glcalls::log();
    PassRenderStates off = block({{kStateBlend, kStateFalse}});
    applyPassRenderStates(&off, d);
    settleOwedGlCalls();  // the disable waits for the next draw
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(DrawTest, BlendFactorTable)
{
    struct Case {
        int source, destination;
        GLenum glSource, glDestination;
    };
    const Case cases[] = {
        {kStateDstAlpha, kStateOne, GL_DST_ALPHA, GL_ONE},
        {kStateZero, kStateSrcColor, GL_ZERO, GL_SRC_COLOR},
        {kStateInvSrcColor, kStateInvDstAlpha, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_DST_ALPHA},
        {kStateDstColor, kStateInvDstColor, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR},
        // A keyword outside ZERO to INVDSTCOLOR: the parser's default pair.
        {kStateUndefined, kStateOne, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {kStateOne, kStateTrue, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        d->passStateCache.blend = kCacheUnknown;
        PassRenderStates b =
            block({{kStateBlend, kStateTrue}, {kStateSrcBlend, c.source}, {kStateDstBlend, c.destination}});
        applyPassRenderStates(&b, d);
        EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GLint(c.glSource)) << c.source;
        EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GLint(c.glDestination)) << c.destination;
    }
}

TEST_F(DrawTest, DepthPolygonOffsetAndCulling)
{
    PassRenderStates b = block({{kStateZBuffer, kStateTrue},
                                {kStateZBufferWrite, kStateFalse},
                                {kStateZBias, kStateOffset0 + 3},
                                {kStateCull, kStateCW}});
    applyPassRenderStates(&b, d);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean writes = GL_TRUE;
    settleOwedGlCalls();  // the mask waits for the next draw
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(writes, GL_FALSE);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_FLOAT_EQ(factor, -0.6f);
    EXPECT_FLOAT_EQ(units, -0.6f);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(glInt(GL_FRONT_FACE), GL_CCW);
    PassRenderStates c = block({{kStateZBuffer, kStateFalse}, {kStateCull, kStateNone}, {kStateZBias, kStateOffset0}});
    applyPassRenderStates(&c, d);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    PassRenderStates e = block({{kStateZBuffer, kStateTrue}, {kStateCull, kStateCCW}});
    applyPassRenderStates(&e, d);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    settleOwedGlCalls();  // the mask waits for the next draw
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(writes, GL_TRUE);
    EXPECT_EQ(glInt(GL_FRONT_FACE), GL_CW);
}

TEST_F(DrawTest, StencilCacheAndRenderTargetEveryPass)
{
    PassRenderStates always = block({{kStateStencil, kStateAlways}});
    applyPassRenderStates(&always, d);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    countFromHere();
    applyPassRenderStates(&always, d);
    EXPECT_EQ(sentCount("glStencilFunc"), 0);
    EXPECT_EQ(glcalls::count("glDisable"), 0) << glcalls::log();
    PassRenderStates equalOne = block({{kStateStencil, kStateEqualOne}});
    applyPassRenderStates(&equalOne, d);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(glInt(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(glInt(GL_STENCIL_REF), 1);
    // RENDERTARGET STENCIL is applied on every pass, even when the pass
    // cache holds it: after a RENDER between two passes (colour writes back
    // on) the second pass turns them off again. A pass that finds GL as the
    // target leaves it sends none of the target's calls.
    PassRenderStates target = block({{kStateRenderTarget, kStateStencilTarget}});
    for (int pass = 0; pass < 2; pass++) {
        countFromHere();
        applyPassRenderStates(&target, d);
        EXPECT_EQ(glcalls::count("glColorMask"), 1) << pass;
        GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_EQ(mask[0], GL_FALSE) << pass;
        countFromHere();
        applyPassRenderStates(&target, d);
        EXPECT_EQ(glcalls::count("glColorMask") + glcalls::count("glShadeModel") + glcalls::count("glStencilOp") +
                      sentCount("glStencilFunc") + glcalls::count("glEnable", GL_STENCIL_TEST),
                  0)
            << pass << glcalls::log();
        setRenderState(d, 9, 20);  // RENDER puts colour writes back
    }
}

TEST_F(DrawTest, TwoSidedStencilRecipe)
{
    struct Case {
        int option70, option85;
        bool stencil;  // with a stencil, (9, 19) first writes option 85 as 0
        GLenum frontFail, frontPass, backFail, backPass;
    };
    const Case cases[] = {
        {1, 1, true, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP, GL_KEEP},         // depth-fail counting
        {1, 1, false, GL_INCR_WRAP, GL_REPLACE, GL_DECR_WRAP, GL_REPLACE},  // option 85 left at 1: REPLACE
        {0, 0, true, GL_KEEP, GL_INCR_WRAP, GL_KEEP, GL_DECR_WRAP},         // depth-pass counting
        {2, 1, false, GL_REPLACE, GL_INCR_WRAP, GL_REPLACE, GL_DECR_WRAP},
    };
    PassRenderStates b = block({{kStateRenderTarget, kStateTwoSided}});
    for (const Case& c : cases) {
        d->options[70] = {c.option70, 1};
        d->options[85] = {c.option85, 1};
        d->stencilAvailable = c.stencil;
        applyPassRenderStates(&b, d);
        EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_FAIL), GLint(c.frontFail)) << c.option70 << c.stencil;
        EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_PASS), GLint(c.frontPass)) << c.option70 << c.stencil;
        EXPECT_EQ(glInt(GL_STENCIL_BACK_PASS_DEPTH_FAIL), GLint(c.backFail)) << c.option70 << c.stencil;
        EXPECT_EQ(glInt(GL_STENCIL_BACK_PASS_DEPTH_PASS), GLint(c.backPass)) << c.option70 << c.stencil;
        EXPECT_EQ(glInt(GL_STENCIL_FUNC), GL_ALWAYS);
        EXPECT_EQ(glInt(GL_STENCIL_BACK_FUNC), GL_ALWAYS);
        EXPECT_EQ(glInt(GL_STENCIL_BACK_REF), 1);
        EXPECT_EQ(glInt(GL_STENCIL_BACK_WRITEMASK), 255);
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    }
    d->stencilAvailable = true;
    setRenderState(d, 9, 20);
}

// Each draw forgets the pass-state cache of the depth state, so every pass
// asks for it again: GL is called only where it does not hold the wanted
// state already, after every way the device (or code outside it, followed
// by a reset) changes that state in between.
TEST_F(DrawTest, APassSendsOnlyTheDepthStateGlDoesNotHold)
{
    struct Case {
        const char* name;
        void (*between)(RenderDevice*);
        std::initializer_list<std::pair<int, int>> pass;
        bool test, write;
        int calls;  // the pass's calls of glEnable and glDisable of the depth test and of glDepthMask
    };
    const PassRenderStates enabling = block({{kStateZBuffer, kStateTrue}});
    const Case cases[] = {
        {"the same pass again", [](RenderDevice*) {}, {{kStateZBuffer, kStateTrue}}, true, true, 0},
        {"writes off in the pass",
         [](RenderDevice*) {},
         {{kStateZBuffer, kStateTrue}, {kStateZBufferWrite, kStateFalse}},
         true,
         false,
         1},
        {"the test off in the pass", [](RenderDevice*) {}, {{kStateZBuffer, kStateFalse}}, false, false, 2},
        {"no depth keyword", [](RenderDevice*) {}, {}, true, true, 0},
        // (1, 1) first: the render states keep records of their own, which
        // the passes leave as they are.
        {"the render states turned depth off",
         [](RenderDevice* d) {
             setRenderState(d, 1, 1);
             setRenderState(d, 1, 0);
         },
         {{kStateZBuffer, kStateTrue}},
         true,
         true,
         2},
        {"the render states turned writes off",
         [](RenderDevice* d) {
             setRenderState(d, 1, 1);
             setRenderState(d, 1, 17);
         },
         {{kStateZBuffer, kStateTrue}},
         true,
         true,
         1},
        {"the stencil recipe turned writes off",
         [](RenderDevice* d) { setRenderState(d, 9, 19); },
         {{kStateZBuffer, kStateTrue}},
         true,
         true,
         1},
        {"GL changed directly, then the records reset",
         [](RenderDevice* d) {
             glDisable(GL_DEPTH_TEST);
             glDepthMask(GL_FALSE);
             resetRenderStateCache(d);
         },
         {{kStateZBuffer, kStateTrue}},
         true,
         true,
         2},
        {"GL changed directly, then the depth record forgotten",
         [](RenderDevice*) {
             glDisable(GL_DEPTH_TEST);
             forgetGlDepthState();
         },
         {{kStateZBuffer, kStateTrue}},
         true,
         true,
         2},
        {"a new frame", [](RenderDevice* d) { beginScene(d); }, {{kStateZBuffer, kStateTrue}}, true, true, 0},
    };
    d->stencilAvailable = true;
    for (const Case& c : cases) {
        d->passStateCache.zBuffer = d->passStateCache.zBufferWrite = kCacheUnknown;
        applyPassRenderStates(&enabling, d);
        c.between(d);
        const PassRenderStates pass = block(c.pass);
        d->passStateCache.zBuffer = d->passStateCache.zBufferWrite = kCacheUnknown;  // as each draw does
        countFromHere();
        applyPassRenderStates(&pass, d);
        const int calls = glcalls::count("glEnable", GL_DEPTH_TEST) + glcalls::count("glDisable", GL_DEPTH_TEST) +
                          sentCount("glDepthMask");
        EXPECT_EQ(calls, c.calls) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), c.test ? GL_TRUE : GL_FALSE) << c.name;
        GLboolean writes = GL_FALSE;
        settleOwedGlCalls();  // the mask waits for the next draw
        glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
        EXPECT_EQ(writes, c.write ? GL_TRUE : GL_FALSE) << c.name;
        setRenderState(d, 9, 20);
    }
}

}  // namespace
