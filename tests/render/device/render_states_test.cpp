// The render-state switch: GL state read back with glGet, and the calls the
// caches save counted through the tests' counting layer.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/device/draw_core.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "render/device/render_state_record.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/settled_gl.h"

namespace {

struct StateTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    // One 16 x 16 surface bound, so that stencil states have a stencil buffer.
    void bindSurfaceWithStencil()
    {
        setSecondarySurfaceSize(d, kSecondary1, 16);
        setRenderState(d, 8, kSecondary1);
        ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
        setRenderState(d, 9, kSecondary1);
        settleOwedGlCalls();
        glcalls::reset();
    }
    void TearDown() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        freeSecondarySurface(d, 0);
        processDevice = nullptr;
    }
};

std::vector<double> sentArguments(const std::string& name)
{
    settleOwedGlCalls();
    return glcalls::lastArguments(name);
}
int sentTotal()
{
    settleOwedGlCalls();
    return glcalls::total();
}

float glFloat(GLenum name)
{
    GLfloat v = 0;
    glGetFloatv(name, &v);
    return v;
}

TEST_F(StateTest, RepeatedBlendModeMakesNoGlCall)
{
    setRenderState(d, 6, 0);
    countFromHere();
    setRenderState(d, 6, 1);  // BLEND_ON
    EXPECT_EQ(glcalls::count("glEnable"), 1);
    EXPECT_EQ(sentCount("glBlendFunc"), 1);
    EXPECT_EQ(sentTotal(), 2) << glcalls::log();
    countFromHere();
    setRenderState(d, 6, 1);
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(getDeviceOption(d, 78), 1);
}

// GL blending is turned on or off, and its factors set, only where GL does
// not hold the wanted state by the records; another device's change in
// between (one GL context) and a reset after GL was changed directly make
// the next request reach GL.
TEST_F(StateTest, BlendingReachesGlOnlyWhereItDoesNotHoldTheWantedState)
{
    auto other = std::make_unique<RenderDevice>();
    processDevice = nullptr;
    struct Case {
        const char* name;
        void (*between)(RenderDevice* d, RenderDevice* other);
        void (*request)(RenderDevice* d);
        int calls;  // glEnable and glDisable of GL_BLEND and glBlendFunc by the request
        bool on;
        GLenum source, destination;
    };
    const Case cases[] = {
        {"on again", [](RenderDevice*, RenderDevice*) {}, [](RenderDevice* d) { setGlBlending(d, true); }, 0, true,
         GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {"the same factors", [](RenderDevice*, RenderDevice*) {},
         [](RenderDevice* d) { setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, 0, true, GL_SRC_ALPHA,
         GL_ONE_MINUS_SRC_ALPHA},
        {"other factors", [](RenderDevice*, RenderDevice*) {},
         [](RenderDevice* d) { setGlBlendFactors(d, GL_ONE, GL_ONE); }, 1, true, GL_ONE, GL_ONE},
        {"off", [](RenderDevice*, RenderDevice*) {}, [](RenderDevice* d) { setGlBlending(d, false); }, 1, false,
         GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {"another device turned it off", [](RenderDevice*, RenderDevice* o) { setGlBlending(o, false); },
         [](RenderDevice* d) { setGlBlending(d, true); }, 1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {"another device set other factors",
         [](RenderDevice*, RenderDevice* o) { setGlBlendFactors(o, GL_ONE, GL_ONE); },
         [](RenderDevice* d) { setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, 1, true, GL_SRC_ALPHA,
         GL_ONE_MINUS_SRC_ALPHA},
        {"another device set other factors, then this one turned it on",
         [](RenderDevice* d, RenderDevice* o) {
             setGlBlendFactors(o, GL_ONE, GL_ONE);
             setGlBlending(d, true);
         },
         [](RenderDevice* d) { setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, 1, true, GL_SRC_ALPHA,
         GL_ONE_MINUS_SRC_ALPHA},
        {"GL turned off directly, then the records reset",
         [](RenderDevice* d, RenderDevice*) {
             glDisable(GL_BLEND);
             resetRenderStateCache(d);
         },
         [](RenderDevice* d) { setGlBlending(d, true); }, 1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        setGlBlending(d, true);
        setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        c.between(d, other.get());
        countFromHere();
        c.request(d);
        settleOwedGlCalls();  // a disable waits for the next draw
        const int calls =
            glcalls::count("glEnable", GL_BLEND) + glcalls::count("glDisable", GL_BLEND) + sentCount("glBlendFunc");
        EXPECT_EQ(calls, c.calls) << c.name << ": " << glcalls::log();
        EXPECT_EQ(glIsEnabled(GL_BLEND), c.on ? GL_TRUE : GL_FALSE) << c.name;
        EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GLint(c.source)) << c.name;
        EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GLint(c.destination)) << c.name;
    }
    other.reset();
}

TEST_F(StateTest, BlendModesAndTheirFactors)
{
    struct Case {
        int value, code;
        GLenum source, destination;
    } cases[] = {
        {1, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // BLEND_ON
        {18, 2, GL_SRC_ALPHA, GL_ONE},                 // BLEND_HIGH
        {71, 3, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
        {62, 4, GL_DST_COLOR, GL_ZERO},  // BLEND_COLOR
        {104, 5, GL_ONE, GL_ONE},        // BLEND_ADD
    };
    for (const Case& c : cases) {
        setRenderState(d, 6, c.value);
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << c.value;
        EXPECT_EQ(glInt(GL_BLEND_SRC_RGB), GLint(c.source)) << c.value;
        EXPECT_EQ(glInt(GL_BLEND_DST_RGB), GLint(c.destination)) << c.value;
        EXPECT_EQ(getDeviceOption(d, 78), c.code) << c.value;
        setRenderState(d, 6, 0);  // BLEND_OFF
        settleOwedGlCalls();      // the disable waits for the next draw
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.value;
        EXPECT_EQ(getDeviceOption(d, 78), 0);
    }
    // Value 106 toggles option 105 and leaves the blend mode alone.
    setRenderState(d, 6, 106);
    EXPECT_EQ(getDeviceOption(d, 105), 1);
    setRenderState(d, 6, 106);
    EXPECT_EQ(getDeviceOption(d, 105), 0);
    EXPECT_EQ(getDeviceOption(d, 78), 0);
}

TEST_F(StateTest, TextureUnitBlendSwitchLeavesTheBlendCache)
{
    setRenderState(d, 6, 1);
    setRenderState(d, 5, 6);  // unit 0 MODULATE: GL blending off, option 78 still 1
    settleOwedGlCalls();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getDeviceOption(d, 78), 1);
    EXPECT_EQ(d->texEnvMode0, GL_MODULATE);
    countFromHere();
    setRenderState(d, 6, 1);  // the cache still says alpha blending: no call, blending stays off
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(StateTest, TextureUnitModes)
{
    setRenderState(d, 14, 96);  // unit 1 ADD
    EXPECT_EQ(d->texEnvMode1, GL_ADD);
    EXPECT_EQ(glInt(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
    EXPECT_EQ(glcalls::lastArguments("glTexEnvi"), (std::vector<double>{GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD}));
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_ADD);
    setRenderState(d, 5, 1);
    EXPECT_EQ(glInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // Off on unit 0 switches every unit the draw core used off, and forgets them.
    d->texUnitsInUse = 4;
    for (int u = 0; u < 4; u++) {
        glActiveTexture(GL_TEXTURE0 + u);
        glEnable(GL_TEXTURE_2D);
    }
    setRenderState(d, 5, 0);
    for (int u = 0; u < 4; u++) {
        glActiveTexture(GL_TEXTURE0 + u);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << u;
    }
    EXPECT_EQ(d->texUnitsInUse, 0);
    // The blend environment of unit 0 takes the device's colour; unit 1 has none.
    d->texEnvColour[0] = 0.25f;
    setRenderState(d, 5, 7);
    glActiveTexture(GL_TEXTURE0);
    GLfloat colour[4];
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 0.25f);
    EXPECT_EQ(d->texEnvMode0, GL_MODULATE);  // unchanged by the blend environment
    countFromHere();
    setRenderState(d, 14, 7);
    EXPECT_EQ(sentTotal(), 0);
}

TEST_F(StateTest, CullingMakesTheFrontFaceUnknown)
{
    setRenderState(d, 4, 4);  // option 80 starts at 0 (counter-clockwise): nothing to do
    countFromHere();
    setRenderState(d, 4, 4);
    EXPECT_EQ(glcalls::count("glFrontFace"), 0);
    glFrontFace(GL_CW);  // behind the cache's back
    setRenderState(d, 4, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getDeviceOption(d, 80), -1);
    countFromHere();
    setRenderState(d, 4, 4);
    EXPECT_EQ(glcalls::count("glFrontFace"), 1);
    EXPECT_EQ(glInt(GL_FRONT_FACE), GL_CCW);
    setRenderState(d, 4, 1);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    setRenderState(d, 4, 5);
    EXPECT_EQ(glInt(GL_FRONT_FACE), GL_CW);
    EXPECT_EQ(getDeviceOption(d, 80), 1);
}

// Culling on with a front face leaves what the pair (4, 1), (4, 4 or 5)
// leaves, from every start (culling unknown, off or on; the front option
// unknown, counter-clockwise or clockwise), and sends only what differs:
// no enable where the records say culling is on, no front where it is the
// one they hold.
TEST_F(StateTest, CullingWithAFrontLeavesWhatThePairLeavesAndSendsOnlyWhatDiffers)
{
    struct Leaves {
        bool cull;
        GLint front;
        int option80;
        int cullFaceOn;
    };
    auto leaves = [&] {
        return Leaves{glIsEnabled(GL_CULL_FACE) == GL_TRUE, glInt(GL_FRONT_FACE), getDeviceOption(d, 80),
                      d->cullFaceOn};
    };
    for (int cullStart : {-1, 0, 1})
        for (int optionStart : {-1, 0, 1})
            for (int front : {0, 1}) {
                auto start = [&] {
                    setRenderState(d, 4, cullStart == 0 ? 0 : 1);
                    if (optionStart >= 0) setRenderState(d, 4, 4 + optionStart);
                    if (cullStart == -1) d->cullFaceOn = -1;  // as after a reset of the records
                };
                SCOPED_TRACE(testing::Message()
                             << "culling " << cullStart << ", front option " << optionStart << ", front " << front);
                start();
                setRenderState(d, 4, 1);
                setRenderState(d, 4, 4 + front);
                const Leaves pair = leaves();
                start();
                countFromHere();
                setCullingWithFront(d, front);
                const Leaves one = leaves();
                EXPECT_EQ(one.cull, pair.cull);
                EXPECT_EQ(one.front, pair.front);
                EXPECT_EQ(one.option80, pair.option80);
                EXPECT_EQ(one.cullFaceOn, pair.cullFaceOn);
                EXPECT_EQ(glcalls::count("glEnable", GL_CULL_FACE), cullStart == 1 ? 0 : 1) << glcalls::log();
                EXPECT_EQ(glcalls::count("glFrontFace"), cullStart == 1 && optionStart == front ? 0 : 1)
                    << glcalls::log();
            }
}

TEST_F(StateTest, DepthCaches)
{
    setRenderState(d, 1, 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_EQ(getDeviceOption(d, 81), 0);
    countFromHere();
    setRenderState(d, 1, 265);  // already off
    EXPECT_EQ(sentTotal(), 0);
    setRenderState(d, 1, 264);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    setRenderState(d, 1, 17);  // WRITEOFF
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_EQ(d->depthWriteOn, 0);
    countFromHere();
    setRenderState(d, 1, 17);
    EXPECT_EQ(sentTotal(), 0);
    struct Case {
        int value;
        GLenum func;
    } funcs[] = {{256, GL_LESS},   {257, GL_GREATER}, {258, GL_ALWAYS},   {259, GL_LEQUAL},
                 {260, GL_GEQUAL}, {261, GL_EQUAL},   {262, GL_NOTEQUAL}, {266, GL_LEQUAL}};
    for (const Case& c : funcs) {
        setRenderState(d, 1, c.value);
        EXPECT_EQ(glInt(GL_DEPTH_FUNC), GLint(c.func)) << c.value;
        EXPECT_EQ(getDeviceOption(d, 81), c.value);
    }
    countFromHere();
    setRenderState(d, 1, 263);  // NEVER: only recorded
    EXPECT_EQ(sentTotal(), 0);
    EXPECT_EQ(getDeviceOption(d, 81), 263);
}

TEST_F(StateTest, PolygonOffset)
{
    setRenderState(d, 11, -1);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_FLOAT_EQ(glFloat(GL_POLYGON_OFFSET_FACTOR), 0.2f);
    EXPECT_FLOAT_EQ(glFloat(GL_POLYGON_OFFSET_UNITS), 0.2f);
    countFromHere();
    setRenderState(d, 11, -1);
    EXPECT_EQ(sentTotal(), 0);
    setRenderState(d, 11, 3);
    EXPECT_FLOAT_EQ(glFloat(GL_POLYGON_OFFSET_FACTOR), -0.6f);
    setRenderState(d, 11, 0);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_EQ(d->polygonOffsetValue, 0);
}

TEST_F(StateTest, StencilReferencesAndFunctions)
{
    bindSurfaceWithStencil();
    setRenderState(d, 12, 1500);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(sentArguments("glStencilFunc"), (std::vector<double>{GL_ALWAYS, 500, 4294967295.0}));
    EXPECT_EQ(glInt(GL_STENCIL_FUNC), GL_ALWAYS);
    EXPECT_EQ(glInt(GL_STENCIL_REF), 255);  // GL reports the reference clamped to the 8 stencil bits
    EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_PASS), GL_REPLACE);
    EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_FAIL), GL_KEEP);  // option 85 is 0 after the reset
    setRenderState(d, 12, 2001);
    EXPECT_EQ(glInt(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(glInt(GL_STENCIL_REF), 1);
    // After pass 34 the counting values replace on depth fail.
    setRenderState(d, 9, 34);
    EXPECT_EQ(getDeviceOption(d, 85), 1);
    EXPECT_EQ(getDeviceOption(d, 104), 34);
    setRenderState(d, 12, 22);  // INCREMENT
    EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_FAIL), GL_REPLACE);
    EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_PASS), GL_INCR_WRAP);
    struct Case {
        int value;
        GLenum func;
        GLint ref;
    } cases[] = {{25, GL_EQUAL, 0},  {26, GL_EQUAL, 1},  {28, GL_NOTEQUAL, 1}, {29, GL_NOTEQUAL, 0},
                 {30, GL_LEQUAL, 1}, {31, GL_GEQUAL, 1}, {24, GL_ALWAYS, 1},   {78, GL_ALWAYS, 1}};
    for (const Case& c : cases) {
        setRenderState(d, 12, c.value);
        EXPECT_EQ(glInt(GL_STENCIL_FUNC), GLint(c.func)) << c.value;
        EXPECT_EQ(glInt(GL_STENCIL_REF), c.ref) << c.value;
    }
    setRenderState(d, 12, 258);  // ALWAYS
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(StateTest, StencilRequestsNeedAStencil)
{
    ASSERT_FALSE(d->stencilAvailable);  // before the device's initialisation
    countFromHere();
    setRenderState(d, 12, 1500);
    setRenderState(d, 9, 19);
    setRenderState(d, 9, 34);
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_EQ(getDeviceOption(d, 104), 20);  // the stencil-only passes did not record themselves
    setRenderState(d, 9, 21);                // BOTH without a stencil: colour writes off
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0]);
    EXPECT_EQ(getDeviceOption(d, 104), 21);
    setRenderState(d, 9, 20);  // RENDER
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0]);
    EXPECT_EQ(getDeviceOption(d, 78), 0);
}

TEST_F(StateTest, ShadowVolumePasses)
{
    bindSurfaceWithStencil();
    setRenderState(d, 9, 19);  // STENCIL
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0]);
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(glInt(GL_SHADE_MODEL), GL_FLAT);
    EXPECT_EQ(getDeviceOption(d, 85), 0);
    EXPECT_EQ(d->depthWriteOn, 1);  // the passes leave the depth caches alone
    setRenderState(d, 9, 70);       // BOTH_WRITE_Z
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0]);
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(glInt(GL_STENCIL_PASS_DEPTH_PASS), GL_REPLACE);
    setRenderState(d, 9, 20);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(glInt(GL_SHADE_MODEL), GL_SMOOTH);
    EXPECT_EQ(getDeviceOption(d, 104), 20);
}

TEST_F(StateTest, TargetsNeedFramebuffersThatWereMade)
{
    // No surface was ever made: the bind is ignored (no framebuffer 0 bind either).
    countFromHere();
    GLint before = glInt(GL_FRAMEBUFFER_BINDING);
    setRenderState(d, 9, 50040);
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_EQ(glInt(GL_FRAMEBUFFER_BINDING), before);
    EXPECT_EQ(d->currentTargetIndex, 0);  // as constructed
    EXPECT_EQ(getDeviceOption(d, 74), kRenderPrimary);
    // Without framebuffer objects the target values do nothing at all.
    bindSurfaceWithStencil();
    setRenderState(d, 9, kRenderPrimary);
    d->fboAvailable = false;
    countFromHere();
    setRenderState(d, 9, kSecondary1);
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_EQ(d->currentTargetIndex, -1);
}

TEST_F(StateTest, OptionsTheStatesStore)
{
    struct Case {
        int type, value, option, stored;
    } cases[] = {
        {7, 8, 89, 1},     {7, 9, 89, 0},   {7, 11, 90, 1},   {7, 12, 90, 0},   {7, 15, 88, 1},   {7, 16, 88, 0},
        {7, 79, 87, 0},    {7, 80, 87, 1},  {8, 36, 77, 1},   {8, 37, 77, 0},   {16, 64, 75, 1},  {16, 63, 75, 0},
        {17, 65, 69, 1},   {17, 66, 69, 0}, {18, 66, 100, 0}, {18, 65, 100, 1}, {18, 67, 100, 2}, {19, 68, 101, 1},
        {19, 69, 101, 0},  {22, 1, 82, 1},  {22, 0, 82, 0},   {24, 76, 70, 1},  {24, 77, 70, 2},  {24, 88, 70, 0},
        {24, 105, 70, 0},  {24, 94, 72, 1}, {24, 95, 72, 0},  {28, 81, 76, 1},  {28, 82, 76, 0},  {28, 83, 76, 2},
        {28, 84, 76, 3},   {29, 86, 86, 1}, {29, 87, 86, 0},  {30, 1, 103, 1},  {30, 0, 103, 0},  {33, 92, 73, 1},
        {33, 93, 73, 0},   {35, 8, 66, 8},  {35, 15, 66, 15}, {35, 16, 66, 1},  {35, 0, 66, 1},   {36, 264, 102, 1},
        {36, 265, 102, 0},
    };
    for (const Case& c : cases) {
        d->options[c.option] = {-7, 0};
        setRenderState(d, c.type, c.value);
        EXPECT_EQ(getDeviceOption(d, c.option), c.stored) << c.type << ", " << c.value;
    }
    // Types without values change nothing, and no GL call is made for them.
    countFromHere();
    for (int type : {2, 3, 13, 23, 25, 26, 27, 31, 32, 34, 37, 39, 0, -1}) setRenderState(d, type, 74);
    EXPECT_EQ(sentTotal(), 0);
}

TEST_F(StateTest, DeviceFieldsTheStatesSet)
{
    setRenderState(d, 10, 1);
    EXPECT_TRUE(d->lightingOn);
    setRenderState(d, 10, 5);
    EXPECT_FALSE(d->lightingOn);
    setRenderState(d, 15, 0);
    EXPECT_FALSE(d->specularOn);
    setRenderState(d, 15, 67);
    EXPECT_TRUE(d->specularOn);
    EXPECT_TRUE(d->lightingOn);
    setRenderState(d, 20, 448);
    EXPECT_EQ(d->bumpTextureBase, 448);
    setRenderState(d, 8, 1);
    EXPECT_TRUE(d->secondarySurfacesOn);
    EXPECT_EQ(d->secondarySurfaceCount, 1);
    setRenderState(d, 8, kSecondary1 + 20);  // SECONDARY21
    EXPECT_EQ(d->secondarySurfaceCount, 21);
    setRenderState(d, 8, kSecondary1 + 23);  // SECONDARY24
    EXPECT_EQ(d->secondarySurfaceCount, 24);
    setRenderState(d, 8, 0);
    EXPECT_FALSE(d->secondarySurfacesOn);
    // The alpha test: a reference up to 255 leaves the test as it is.
    setRenderState(d, 21, 128);
    EXPECT_NEAR(d->alphaTestRef, 0.502f, 0.001f);
    EXPECT_EQ(d->alphaTestOn, 0);
    setRenderState(d, 21, 264);
    EXPECT_EQ(d->alphaTestOn, 1);
    setRenderState(d, 21, 257);
    EXPECT_NEAR(d->alphaTestRef, 0.502f, 0.001f);
    setRenderState(d, 21, -255);
    EXPECT_FLOAT_EQ(d->alphaTestRef, -1.0f);
    setRenderState(d, 21, 265);
    EXPECT_EQ(d->alphaTestOn, 0);
    EXPECT_EQ(d->alphaTestRef, 0.0f);
}

TEST_F(StateTest, ResetGivesTheStartValues)
{
    for (OptionEntry& e : d->options) e = {-3, 0};
    resetRenderStateCache(d);
    const int set[][2] = {
        {65, 0}, {66, 1},  {68, 256}, {69, 1},  {70, 0},   {71, 0},  {72, 1},  {73, 0}, {74, 13},
        {75, 1}, {76, 1},  {77, 1},   {78, 0},  {79, 0},   {80, 0},  {81, 1},  {82, 1}, {83, 0},
        {84, 0}, {85, 0},  {86, 1},   {87, 0},  {88, 0},   {89, 0},  {90, 0},  {97, 0}, {98, 0},
        {99, 0}, {100, 1}, {101, 1},  {102, 1}, {104, 20}, {105, 0}, {106, 0},
    };
    for (const auto& s : set) EXPECT_EQ(getDeviceOption(d, s[0]), s[1]) << s[0];
    for (int untouched : {67, 91, 92, 93, 94, 95, 96, 103, 0, 255}) EXPECT_EQ(getDeviceOption(d, untouched), -666);
}

// ---- The record of the RENDER pass state ----

// What RENDER leaves in GL, read back: stencil test off, ALWAYS 1 with every
// bit on both faces, KEEP operations, colour writes on, smooth shading,
// depth test and writes on, blending off.
void expectRenderPassState(const char* after)
{
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST)) << after;
    for (GLenum func : {GLenum(GL_STENCIL_FUNC), GLenum(GL_STENCIL_BACK_FUNC)})
        EXPECT_EQ(glInt(func), GL_ALWAYS) << after;
    for (GLenum ref : {GLenum(GL_STENCIL_REF), GLenum(GL_STENCIL_BACK_REF)}) EXPECT_EQ(glInt(ref), 1) << after;
    for (GLenum mask : {GLenum(GL_STENCIL_VALUE_MASK), GLenum(GL_STENCIL_BACK_VALUE_MASK)})
        EXPECT_EQ(glInt(mask) & 0xFF, 0xFF) << after;  // read back clamped, on an 8-bit stencil
    for (GLenum op : {GLenum(GL_STENCIL_FAIL), GLenum(GL_STENCIL_PASS_DEPTH_FAIL), GLenum(GL_STENCIL_PASS_DEPTH_PASS),
                      GLenum(GL_STENCIL_BACK_FAIL), GLenum(GL_STENCIL_BACK_PASS_DEPTH_FAIL),
                      GLenum(GL_STENCIL_BACK_PASS_DEPTH_PASS)})
        EXPECT_EQ(glInt(op), GL_KEEP) << after << " " << op;
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (GLboolean m : mask) EXPECT_TRUE(m) << after;
    EXPECT_EQ(glInt(GL_SHADE_MODEL), GL_SMOOTH) << after;
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << after;
    EXPECT_EQ(glInt(GL_DEPTH_WRITEMASK), GL_TRUE) << after;
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << after;
}

PassRenderStates passBlock(std::initializer_list<std::pair<int, int>> slots)
{
    PassRenderStates b;
    resetRenderStates(&b);
    for (const auto& [slot, value] : slots) b.states[slot] = value;
    return b;
}

// A RENDER request after RENDER sends only what the depth and blend records
// say differs: no stencil, colour-mask or shading call, the same options.
TEST_F(StateTest, RenderAfterRenderSendsNoStencilColourOrShadingCall)
{
    bindSurfaceWithStencil();
    setRenderState(d, 9, 19);
    setRenderState(d, 9, 20);
    EXPECT_TRUE(renderPassStateHeld(d));
    d->options[78] = {3, 1};
    d->options[104] = {7, 1};
    countFromHere();
    setRenderState(d, 9, 20);
    EXPECT_EQ(sentTotal(), 0) << glcalls::log();
    EXPECT_EQ(getDeviceOption(d, 78), 0);
    EXPECT_EQ(getDeviceOption(d, 104), 20);
    expectRenderPassState("RENDER twice");
    // Blending and depth the records say differ are still sent.
    setRenderState(d, 6, 1);
    callGlDepthWrite(false);
    countFromHere();
    setRenderState(d, 9, 20);
    settleOwedGlCalls();  // the disable waits for the next draw
    EXPECT_EQ(glcalls::count("glDisable", GL_BLEND), 1) << glcalls::log();
    EXPECT_EQ(sentCount("glDepthMask"), 1) << glcalls::log();
    EXPECT_EQ(sentCount("glStencilFunc") + glcalls::count("glColorMask") + glcalls::count("glShadeModel") +
                  glcalls::count("glStencilOp"),
              0)
        << glcalls::log();
    expectRenderPassState("RENDER after blending and depth writes");
}

// Every device request that changes one of RENDER's GL states ends the
// record, so the RENDER after it sets them all again.
TEST_F(StateTest, EveryRequestThatChangesRendersStatesMakesTheNextRenderSetThemAgain)
{
    bindSurfaceWithStencil();
    struct Request {
        const char* name;
        int type, value;
    };
    const Request requests[] = {
        {"STENCIL", 9, 19},
        {"shadow pass 34", 9, 34},
        {"ZBUFFER", 9, 35},
        {"BOTH", 9, 21},
        {"BOTH_WRITE_Z", 9, 70},
        {"INCREMENT", 12, 22},
        {"DECREMENT", 12, 23},
        {"INCREMENTSAT", 12, 32},
        {"SET_ONE", 12, 24},
        {"EQUAL_ZERO", 12, 25},
        {"EQUAL_ONE", 12, 26},
        {"NOT_ONE", 12, 28},
        {"NOT_ZERO", 12, 29},
        {"NOT_ZERO_REPLACE", 12, 90},
        {"LESSEQUAL_ONE", 12, 30},
        {"GREATEREQUAL_ONE", 12, 31},
        {"EQUAL_ZERO_REPLACE", 12, 91},
        {"ALWAYS", 12, 258},
        {"reference 1005", 12, 1005},
        {"equal 2003", 12, 2003},
    };
    for (const Request& r : requests) {
        setRenderState(d, 9, 20);
        setRenderState(d, r.type, r.value);
        EXPECT_FALSE(renderPassStateHeld(d)) << r.name;
        setRenderState(d, 9, 20);
        EXPECT_TRUE(renderPassStateHeld(d)) << r.name;
        expectRenderPassState(r.name);
    }
    // The pass render states: stencil classes and the two-sided recipe.
    const PassRenderStates blocks[] = {
        passBlock({{kStateStencil, kStateEqualOne}}),
        passBlock({{kStateStencil, kStateIncrement}}),
        passBlock({{kStateRenderTarget, kStateTwoSided}}),
        passBlock({{kStateRenderTarget, kStateBothZ}}),
    };
    for (const PassRenderStates& b : blocks) {
        setRenderState(d, 9, 20);
        d->passStateCache.stencil = kCacheUnknown;
        applyPassRenderStates(&b, d);
        EXPECT_FALSE(renderPassStateHeld(d));
        PassRenderStates render = passBlock({{kStateRenderTarget, kStateRender}});
        applyPassRenderStates(&render, d);
        expectRenderPassState("a pass block");
    }
}

// The record is GL's, in one context: another device's request, a cache
// reset, and code that changed the state through GL and said so each make
// the next RENDER set it all again.
TEST_F(StateTest, TheRenderRecordEndsWithAnotherDeviceAResetOrADirectChange)
{
    bindSurfaceWithStencil();
    auto other = std::make_unique<RenderDevice>();
    other->stencilAvailable = true;
    setRenderState(d, 9, 20);
    setRenderState(other.get(), 12, 26);
    EXPECT_FALSE(renderPassStateHeld(d));
    setRenderState(d, 9, 20);
    expectRenderPassState("another device's stencil");
    setRenderState(other.get(), 9, 20);
    EXPECT_FALSE(renderPassStateHeld(d));
    EXPECT_TRUE(renderPassStateHeld(other.get()));
    countFromHere();
    setRenderState(d, 9, 20);
    EXPECT_EQ(sentCount("glStencilFunc"), 1) << glcalls::log();
    // Recorded without a stencil, RENDER set no stencil operations: a device
    // that has one since sets them all.
    d->stencilAvailable = false;
    setRenderState(d, 9, 20);
    d->stencilAvailable = true;
    EXPECT_FALSE(renderPassStateHeld(d));
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    countFromHere();
    setRenderState(d, 9, 20);
    EXPECT_EQ(glcalls::count("glStencilOp"), 1) << glcalls::log();
    expectRenderPassState("a stencil since");
    resetRenderStateCache(d);
    EXPECT_FALSE(renderPassStateHeld(d));
    setRenderState(d, 9, 20);
    glEnable(GL_STENCIL_TEST);
    glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
    glShadeModel(GL_FLAT);
    forgetRenderPassState();
    setRenderState(d, 9, 20);
    expectRenderPassState("a direct change");
    processDevice = nullptr;
}

// ---- The pass-state record: stencil, colour writes, shading ----

// GL's stencil state on both faces, colour writes and shading, read back.
struct PassGlState {
    GLint test, colour, shade;
    GLint face[2][6];  // function, reference, value mask, fail, depth fail, depth pass
    bool operator==(const PassGlState& o) const
    {
        if (test != o.test || colour != o.colour || shade != o.shade) return false;
        for (int f = 0; f < 2; f++)
            for (int k = 0; k < 6; k++)
                if (face[f][k] != o.face[f][k]) return false;
        return true;
    }
};

PassGlState readPassGlState()
{
    PassGlState s{};
    s.test = glIsEnabled(GL_STENCIL_TEST);
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s.colour = mask[0] | mask[1] << 1 | mask[2] << 2 | mask[3] << 3;
    s.shade = glInt(GL_SHADE_MODEL);
    const GLenum names[2][6] = {
        {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL,
         GL_STENCIL_PASS_DEPTH_PASS},
        {GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_FAIL,
         GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS},
    };
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 6; k++) s.face[f][k] = glInt(names[f][k]) & (k == 2 ? 0xFF : ~0);
    return s;
}

// A request of the pass-state vocabulary: a render-state pair, or a pass
// block (type -1, value the stencil class, -2 the two-sided target).
struct PassRequest {
    const char* name;
    int type, value;
};

constexpr PassRequest kPassRequests[] = {
    {"STENCIL", 9, 19},
    {"shadow pass 34", 9, 34},
    {"ZBUFFER", 9, 35},
    {"RENDER", 9, 20},
    {"BOTH", 9, 21},
    {"BOTH_WRITE_Z", 9, 70},
    {"INCREMENT", 12, 22},
    {"DECREMENT", 12, 23},
    {"INCREMENTSAT", 12, 32},
    {"DECREMENTSAT", 12, 33},
    {"SET_ONE", 12, 24},
    {"SET_ZERO", 12, 78},
    {"EQUAL_ZERO", 12, 25},
    {"EQUAL_ONE", 12, 26},
    {"NOT_ONE", 12, 28},
    {"NOT_ZERO", 12, 29},
    {"NOT_ZERO_REPLACE", 12, 90},
    {"LESSEQUAL_ONE", 12, 30},
    {"GREATEREQUAL_ONE", 12, 31},
    {"EQUAL_ZERO_REPLACE", 12, 91},
    {"ALWAYS", 12, 258},
    {"reference 1005", 12, 1005},
    {"equal 2003", 12, 2003},
    {"pass ALWAYS", -1, kStateAlways},
    {"pass EQUALONE", -1, kStateEqualOne},
    {"pass NOTZERO", -1, kStateNotZero},
    {"pass TWO_SIDED", -2, 0},
};

void makePassRequest(RenderDevice* d, const PassRequest& r)
{
    if (r.type >= 0) {
        setRenderState(d, r.type, r.value);
        return;
    }
    d->passStateCache.stencil = kCacheUnknown;
    PassRenderStates b =
        r.type == -1 ? passBlock({{kStateStencil, r.value}}) : passBlock({{kStateRenderTarget, kStateTwoSided}});
    applyPassRenderStates(&b, d);
}

int passStateCalls()
{
    return sentCount("glStencilFunc") + glcalls::count("glStencilOp") + glcalls::count("glColorMask") +
           glcalls::count("glShadeModel") + glcalls::count("glEnable", GL_STENCIL_TEST) +
           glcalls::count("glDisable", GL_STENCIL_TEST);
}

// GL back to RENDER's state with the stencil test off, for the tests after
// these in the same context.
void leaveRenderState(RenderDevice* d)
{
    forgetRenderPassState();
    setRenderState(d, 12, 258);
    setRenderState(d, 9, 20);
}

// A stencil or pass request that finds its state current sends none of the
// record's calls, and one after a request that changed it sends them again.
TEST_F(StateTest, APassStateRequestThatFindsItsStateCurrentSendsNothing)
{
    bindSurfaceWithStencil();
    for (const PassRequest& r : kPassRequests) {
        if (r.type == -2) continue;  // the two-sided recipe's face calls are not recorded
        makePassRequest(d, r);
        const PassGlState first = readPassGlState();
        countFromHere();
        makePassRequest(d, r);
        EXPECT_EQ(passStateCalls(), 0) << r.name << ": " << glcalls::log();
        EXPECT_TRUE(readPassGlState() == first) << r.name;
    }
    // The light passes' repeated pair: EQUAL_ZERO, NOT_ZERO, then each again.
    setRenderState(d, 12, 25);
    setRenderState(d, 12, 29);
    countFromHere();
    setRenderState(d, 12, 29);
    setRenderState(d, 12, 25);
    EXPECT_EQ(sentCount("glStencilFunc"), 1) << glcalls::log();
    EXPECT_EQ(glcalls::count("glStencilOp") + glcalls::count("glEnable", GL_STENCIL_TEST), 0) << glcalls::log();
    leaveRenderState(d);
}

// Whatever request came before, a request leaves GL as it does when it
// sends every call: every ordered pair of requests against the same pair
// with the records dropped before each.
TEST_F(StateTest, EveryPairOfPassRequestsLeavesWhatItLeavesWithoutTheRecord)
{
    bindSurfaceWithStencil();
    for (const PassRequest& a : kPassRequests) {
        for (const PassRequest& b : kPassRequests) {
            makePassRequest(d, a);
            makePassRequest(d, b);
            const PassGlState recorded = readPassGlState();
            forgetRenderPassState();
            makePassRequest(d, a);
            forgetRenderPassState();
            makePassRequest(d, b);
            EXPECT_TRUE(readPassGlState() == recorded) << a.name << " then " << b.name;
        }
    }
    leaveRenderState(d);
}

// The record is one device's, of GL as the device set it: another device's
// request, a reset, a direct change said through forgetRenderPassState, the
// two-sided recipe and a device without a stencil make the next request
// send its calls again.
TEST_F(StateTest, ThePassStateRecordEndsWhereGlMayHoldAnotherState)
{
    bindSurfaceWithStencil();
    auto other = std::make_unique<RenderDevice>();
    other->stencilAvailable = true;
    struct Case {
        const char* name;
        void (*between)(RenderDevice* d, RenderDevice* other);
        const char* call;  // the call the next EQUAL_ZERO then NOT_ZERO must send
    };
    const Case cases[] = {
        {"another device", [](RenderDevice*, RenderDevice* o) { setRenderState(o, 12, 25); }, "glEnable"},
        {"a reset", [](RenderDevice* d, RenderDevice*) { resetRenderStateCache(d); }, "glEnable"},
        {"a direct change",
         [](RenderDevice*, RenderDevice*) {
             glDisable(GL_STENCIL_TEST);
             glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
             forgetRenderPassState();
         },
         "glStencilOp"},
        {"the two-sided recipe",
         [](RenderDevice* d, RenderDevice*) {
             PassRenderStates b = passBlock({{kStateRenderTarget, kStateTwoSided}});
             applyPassRenderStates(&b, d);
         },
         "glStencilOp"},
        {"no stencil",
         [](RenderDevice* d, RenderDevice*) {
             d->stencilAvailable = false;
             setRenderState(d, 9, 35);
             d->stencilAvailable = true;
             glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);  // unknown to a device without a stencil
         },
         "glStencilOp"},
    };
    for (const Case& c : cases) {
        setRenderState(d, 12, 25);
        setRenderState(d, 12, 29);
        c.between(d, other.get());
        countFromHere();
        setRenderState(d, 12, 25);
        setRenderState(d, 12, 29);
        EXPECT_GE(glcalls::count(c.call), 1) << c.name << ": " << glcalls::log();
        EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST)) << c.name;
        EXPECT_EQ(glInt(GL_STENCIL_FUNC), GL_NOTEQUAL) << c.name;
        EXPECT_EQ(glInt(GL_STENCIL_BACK_FUNC), GL_NOTEQUAL) << c.name;
        for (GLenum op : {GLenum(GL_STENCIL_PASS_DEPTH_PASS), GLenum(GL_STENCIL_BACK_PASS_DEPTH_PASS)})
            EXPECT_EQ(glInt(op), GL_KEEP) << c.name;
    }
    leaveRenderState(d);
    processDevice = nullptr;
}

// The alpha test's requests and a RENDER under its record take their own
// short ways through the switch; like every request, one that changes state
// draws a waiting line batch first, and one that finds its state held
// leaves it waiting.
TEST_F(StateTest, TheShortWaysDrawWaitingLinesFirstWhereTheyChangeState)
{
    bindSurfaceWithStencil();
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> before;
        int type, value;
        bool drawsLines;
    };
    const Case cases[] = {
        {"alpha test on", {{21, 265}}, 21, 264, true},       {"alpha test on, held", {{21, 264}}, 21, 264, false},
        {"alpha reference", {{21, 264}}, 21, 16, true},      {"alpha reference, held", {{21, 16}}, 21, 16, false},
        {"alpha test off", {{21, 16}}, 21, 265, true},       {"alpha test off, held", {{21, 265}}, 21, 265, false},
        {"RENDER under its record", {{9, 20}}, 9, 20, true}, {"RENDER after a stencil", {{12, 26}}, 9, 20, true},
    };
    for (const Case& c : cases) {
        for (auto [type, value] : c.before) setRenderState(d, type, value);
        addLine2D(d, 0, 0, 4, 4, 1, 1, 1);
        ASSERT_GT(d->lineCount2D, 0) << c.name;
        setRenderState(d, c.type, c.value);
        EXPECT_EQ(d->lineCount2D == 0, c.drawsLines) << c.name;
        flushLines(d);
    }
    EXPECT_TRUE(renderPassStateHeld(d));
    setRenderState(d, 21, 264);
    EXPECT_EQ(d->alphaTestOn, 1);
    setRenderState(d, 21, 51);
    EXPECT_FLOAT_EQ(d->alphaTestRef, 0.2f);
    EXPECT_EQ(d->alphaTestOn, 1);  // a reference leaves the test as it is
    setRenderState(d, 21, 265);
    EXPECT_EQ(d->alphaTestOn, 0);
    EXPECT_EQ(d->alphaTestRef, 0.0f);
    leaveRenderState(d);
}

// A request written with constants is settled before the switch where it
// can be (the alpha test made in place, a held state ended without a call).
// Each such request leaves the GL calls, the waiting lines and the device's
// records that the same pair through the switch leaves, from each of a set
// of states before it.
struct ConstantRequest {
    const char* name;
    int type, value;
    void (*request)(RenderDevice*);
};
#define KRU_CONSTANT_REQUEST(t, v)                                          \
    ConstantRequest                                                         \
    {                                                                       \
#t ", " #v, t, v, [](RenderDevice * r) { setRenderState(r, t, v); } \
    }

TEST_F(StateTest, ConstantRequestsLeaveWhatTheSwitchLeaves)
{
    bindSurfaceWithStencil();
    const ConstantRequest requests[] = {
        KRU_CONSTANT_REQUEST(21, 264), KRU_CONSTANT_REQUEST(21, 265), KRU_CONSTANT_REQUEST(21, 16),
        KRU_CONSTANT_REQUEST(21, 0),   KRU_CONSTANT_REQUEST(21, 255), KRU_CONSTANT_REQUEST(1, 1),
        KRU_CONSTANT_REQUEST(1, 264),  KRU_CONSTANT_REQUEST(1, 0),    KRU_CONSTANT_REQUEST(1, 265),
        KRU_CONSTANT_REQUEST(1, 17),   KRU_CONSTANT_REQUEST(4, 4),    KRU_CONSTANT_REQUEST(4, 5),
        KRU_CONSTANT_REQUEST(6, 0),    KRU_CONSTANT_REQUEST(6, 1),    KRU_CONSTANT_REQUEST(6, 18),
        KRU_CONSTANT_REQUEST(6, 71),   KRU_CONSTANT_REQUEST(6, 62),   KRU_CONSTANT_REQUEST(6, 104),
        KRU_CONSTANT_REQUEST(10, 0),   KRU_CONSTANT_REQUEST(10, 1),   KRU_CONSTANT_REQUEST(11, 0),
        KRU_CONSTANT_REQUEST(11, 3),   KRU_CONSTANT_REQUEST(18, 65),  KRU_CONSTANT_REQUEST(18, 66),
        KRU_CONSTANT_REQUEST(18, 67),  KRU_CONSTANT_REQUEST(18, 1),
    };
    const std::vector<std::vector<std::pair<int, int>>> befores = {
        {},         {{21, 264}}, {{21, 16}}, {{21, 265}}, {{21, 264}, {21, 255}},
        {{1, 1}},   {{1, 17}},   {{1, 265}}, {{1, 0}},    {{4, 4}},
        {{4, 5}},   {{6, 0}},    {{6, 1}},   {{6, 104}},  {{6, 71}},
        {{10, 1}},  {{10, 0}},   {{11, 3}},  {{11, 0}},   {{18, 65}},
        {{18, 66}}, {{18, 67}},
    };
    struct After {
        std::string calls;
        bool linesDrawn;
        int alphaOn;
        float alphaRef;
        int options[5];
        int depthTest, depthWrite, cull, lighting, offset, blend;
    };
    // Each run starts from the same records: the caches forgotten, then the
    // same pairs through the switch.
    const std::pair<int, int> start[] = {{21, 265}, {1, 1}, {4, 5}, {6, 0}, {10, 0}, {11, 0}};
    auto after = [&](const std::vector<std::pair<int, int>>& before, auto request) {
        resetRenderStateCache(d);
        for (auto [type, value] : start) requestRenderState(d, type, value);
        for (auto [type, value] : before) requestRenderState(d, type, value);
        addLine2D(d, 0, 0, 4, 4, 1, 1, 1);
        countFromHere();
        request();
        After a{glcalls::log(),
                d->lineCount2D == 0,
                d->alphaTestOn,
                d->alphaTestRef,
                {getDeviceOption(d, 78), getDeviceOption(d, 80), getDeviceOption(d, 81), getDeviceOption(d, 104),
                 getDeviceOption(d, 100)},
                d->depthTestOn,
                d->depthWriteOn,
                d->cullFaceOn,
                d->lightingOn ? 1 : 0,
                d->polygonOffsetValue,
                d->glBlendOn};
        flushLines(d);
        return a;
    };
    int settled = 0;
    for (const ConstantRequest& r : requests)
        for (const auto& before : befores) {
            const After constant = after(before, [&] { r.request(d); });
            const After switched = after(before, [&] { requestRenderState(d, r.type, r.value); });
            const std::string where = std::string(r.name) + " after " + std::to_string(before.size()) + " pairs";
            EXPECT_EQ(constant.calls, switched.calls) << where;
            EXPECT_EQ(constant.linesDrawn, switched.linesDrawn) << where;
            EXPECT_EQ(constant.alphaOn, switched.alphaOn) << where;
            EXPECT_EQ(constant.alphaRef, switched.alphaRef) << where;
            for (int k = 0; k < 5; k++) EXPECT_EQ(constant.options[k], switched.options[k]) << where << " option " << k;
            EXPECT_EQ(constant.depthTest, switched.depthTest) << where;
            EXPECT_EQ(constant.depthWrite, switched.depthWrite) << where;
            EXPECT_EQ(constant.cull, switched.cull) << where;
            EXPECT_EQ(constant.lighting, switched.lighting) << where;
            EXPECT_EQ(constant.offset, switched.offset) << where;
            EXPECT_EQ(constant.blend, switched.blend) << where;
            if (!switched.linesDrawn) settled++;
        }
    // Some of the requests found their state held (nothing drawn, no call).
    EXPECT_GT(settled, 0);
    leaveRenderState(d);
}
#undef KRU_CONSTANT_REQUEST

}  // namespace
