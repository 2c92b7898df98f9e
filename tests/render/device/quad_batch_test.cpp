// The quad batches read back from a 256 x 256 secondary surface: placement
// and mirroring, batch capacity, flat and depth switching, the v flip rules,
// rotated corners, culling, the parameter batch, the glow quads and the
// immediate draws.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/draw_fixture.h"

namespace {

using drawtest::DrawTest;
using drawtest::near;

TEST_F(DrawTest, RedQuadLandsOnTheMirroredRows)
{
    addScreenQuad(d, 0, 0, 32, 16, 0, 0, 1, 1, 1, 0, 0, 1);
    EXPECT_EQ(d->quadCount, 1);
    // Reading the pixels also draws what is queued, which is why the count drops from 1 to 0
    // without a call of flushQuads.
    std::vector<uint8_t> px = pixels();
    EXPECT_EQ(d->quadCount, 0);
    EXPECT_TRUE(near(at(px, 0, 0), {255, 0, 0, 255}));
    // The quad covers columns 0 to 31 and rows 0 to 15. The right and bottom edges are exclusive,
    // so column 32 and row 16 keep the clear colour.
    EXPECT_TRUE(near(at(px, 31, 15), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(px, 32, 0), {0, 0, 0, 0}));
    EXPECT_TRUE(near(at(px, 0, 16), {0, 0, 0, 0}));
    // GL stores the surface bottom row first: the quad is in its last rows.
    std::vector<uint8_t> raw(size_t(drawtest::kSide) * drawtest::kSide * 4);
    glBindTexture(GL_TEXTURE_2D, d->surfaceColour[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // Row y from the top is row 255 - y here: 255 is the quad's first row, 240 its last (y 15) and
    // 239 the first one outside (y 16). The byte read is the red of column 5.
    EXPECT_EQ(raw[(size_t(255) * 256 + 5) * 4], 255);
    EXPECT_EQ(raw[(size_t(240) * 256 + 5) * 4], 255);
    EXPECT_EQ(raw[(size_t(239) * 256 + 5) * 4], 0);
    EXPECT_EQ(raw[(size_t(0) * 256 + 5) * 4], 0);
}

TEST_F(DrawTest, QuadsOnThePrimaryFramebufferAreNotMirrored)
{
    restorePrimaryTargetState(d);
    setRenderState(d, 9, kRenderPrimary);
    // Index -1 stands for the primary framebuffer; the mirroring of y applies only to surfaces.
    ASSERT_EQ(d->currentTargetIndex, -1);
    addScreenQuad(d, 10, 20, 4, 4, 0, 0, 1, 1, 1, 1, 1, 1);
    const float* p = d->quadBatch.positions;
    const Matrix4& s = d->matrices[kScreenMatrix];
    // Stored positions are relative to the viewport centre, so the screen matrix's translation is
    // added back to get the pixel coordinates passed in. Each corner takes three floats, in the
    // order top-left, top-right, bottom-right, bottom-left.
    EXPECT_FLOAT_EQ(p[0] + s[12], 10.0f);
    EXPECT_FLOAT_EQ(p[1] + s[13], 20.0f);
    EXPECT_FLOAT_EQ(p[2], 0.5f);
    EXPECT_FLOAT_EQ(p[4] + s[13], 20.0f);   // top-right
    EXPECT_FLOAT_EQ(p[7] + s[13], 24.0f);   // bottom-right
    EXPECT_FLOAT_EQ(p[10] + s[13], 24.0f);  // bottom-left
    flushQuads(d);
}

TEST_F(DrawTest, TheQuadOffsetMovesEveryCorner)
{
    d->quadOffset[0] = 3;
    d->quadOffset[1] = 5;
    addScreenQuad(d, 10, 20, 4, 4, 0, 0, 1, 1, 1, 1, 1, 1);
    const float* p = d->quadBatch.positions;
    const Matrix4& s = d->matrices[kScreenMatrix];
    EXPECT_FLOAT_EQ(p[0], 10 + 3 - s[12]);
    // The y of 20 is subtracted because of the mirroring, while the offset of 5 is added: the
    // offset is applied after the mirroring and moves the quad in the batch's own direction.
    EXPECT_FLOAT_EQ(p[1], (5 - s[13] + 2 * s[5]) - 20);  // mirrored on a surface
    d->quadOffset[0] = d->quadOffset[1] = 0;
}

TEST_F(DrawTest, The1025thFlatQuadFlushesTheFirst1024)
{
    int before = draws();
    // The modulo keeps x within 0 to 255. Quads outside the 256-pixel viewport are culled and
    // would not count towards the 1024.
    for (int i = 0; i < 1024; i++) addScreenQuad(d, float(i % 256), 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(d->quadCount, 1024);
    EXPECT_EQ(draws(), before);
    // A full batch waits: the flush comes when the next quad finds no room, and that quad then
    // becomes the first of the new batch. The line batch differs, as it is drawn by the very
    // segment that fills it.
    addScreenQuad(d, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_EQ(d->quadCount, 1);
    // Two triangles a quad: 1024 * 2 = 2048.
    EXPECT_EQ(d->drawCounters[kStatTriangles], 2048);
    flushQuads(d);
    EXPECT_EQ(draws(), before + 2);
    EXPECT_EQ(d->quadCount, 0);
}

TEST_F(DrawTest, AFlatQuadAfterADepthQuadDrawsTheDepthQuadFirstWithTheDepthTest)
{
    glClearDepth(0.0);  // every depth-tested fragment fails LEQUAL
    glClear(GL_DEPTH_BUFFER_BIT);
    // The clear value is GL state and outlives the clear, so it goes back to 1 for the depth
    // clears that follow.
    glClearDepth(1.0);
    addScreenQuadZ(d, 0.0f, 1.0f, 0, 0, 16, 16, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d->quadDepthTested, 1);
    int before = draws();
    // One batch has one depth mode. The flat quad therefore has to push out the depth quad before
    // it can be queued, and the flag changes only after that draw; otherwise the depth quad would
    // be drawn without its test and show up.
    addScreenQuad(d, 32, 0, 16, 16, 0, 0, 1, 1, 1, 0, 0, 1);
    EXPECT_EQ(draws(), before + 1);  // the depth quad
    EXPECT_EQ(d->quadDepthTested, 0);
    EXPECT_EQ(d->quadCount, 1);
    std::vector<uint8_t> px = pixels();
    EXPECT_TRUE(near(at(px, 8, 8), {0, 0, 0, 0}));       // depth-tested: hidden
    EXPECT_TRUE(near(at(px, 40, 8), {255, 0, 0, 255}));  // flat: depth test off
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));             // switched on again after the flat draw
}

// The v written for v1 = 0.25 while stage 0 shows a secondary surface.
struct FlipCase {
    const char* name;
    std::function<void(RenderDevice*)> add;
    // The value put in quadFlipOff before the quad is added. Only some of the functions heed it.
    bool flipOff;
    // Whether the first corner's v is expected as 1 - 0.25 = 0.75 instead of 0.25.
    bool flips;
};

TEST_F(DrawTest, VFlipTable)
{
    // Three behaviours are pinned here. The plain, opaque, four-uv and corner quads flip unless
    // quadFlipOff is set. The gradient, rotated, z and opaque z quads flip even when it is set.
    // The rotated z quad does not flip even when it is clear.
    const FlipCase cases[] = {
        {"addScreenQuad", [](RenderDevice* d) { addScreenQuad(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, false,
         true},
        {"addScreenQuad off", [](RenderDevice* d) { addScreenQuad(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, true,
         false},
        {"opaque", [](RenderDevice* d) { addScreenQuadOpaque(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1); }, false, true},
        {"opaque off", [](RenderDevice* d) { addScreenQuadOpaque(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1); }, true,
         false},
        {"four uv",
         [](RenderDevice* d) { addScreenQuadFourUV(d, 0, 0, 8, 8, 0, 0.25f, 1, 0.25f, 1, 1, 0, 1, 1, 1, 1, 1); }, false,
         true},
        {"four uv off",
         [](RenderDevice* d) { addScreenQuadFourUV(d, 0, 0, 8, 8, 0, 0.25f, 1, 0.25f, 1, 1, 0, 1, 1, 1, 1, 1); }, true,
         false},
        {"corners",
         [](RenderDevice* d) { addScreenQuadCorners(d, 0, 0, 8, 0, 8, 8, 0, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, false,
         true},
        {"corners off",
         [](RenderDevice* d) { addScreenQuadCorners(d, 0, 0, 8, 0, 8, 8, 0, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, true,
         false},
        {"gradient",
         [](RenderDevice* d) { addScreenQuadGradient(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0); }, true,
         true},
        {"rotated", [](RenderDevice* d) { addRotatedScreenQuad(d, 4, 4, 4, 4, 0, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, true,
         true},
        {"rotated z",
         [](RenderDevice* d) { addRotatedScreenQuadZ(d, 0, 1, 4, 4, 4, 4, 0, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, false,
         false},
        {"z", [](RenderDevice* d) { addScreenQuadZ(d, 0, 1, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1); }, true, true},
        {"z opaque", [](RenderDevice* d) { addScreenQuadZOpaque(d, 0, 1, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1); }, true,
         true},
    };
    setTextureStage0(d, -2);
    for (const FlipCase& c : cases) {
        d->quadFlipOff = c.flipOff ? 1 : 0;
        c.add(d);
        // Exactly one quad may be queued, since the next check reads the first corner of the
        // batch. The flush at the end of each round brings the following quad back to that place.
        ASSERT_EQ(d->quadCount, 1) << c.name;
        EXPECT_FLOAT_EQ(d->quadBatch.texCoords0[1], c.flips ? 0.75f : 0.25f) << c.name;
        flushQuads(d);
    }
    d->quadFlipOff = 0;
    setTextureStage0(d, drawtest::kWhiteSlot);  // a scene texture: nothing flips
    // The gradient quad flips whatever quadFlipOff says, so an unchanged v here can only come from
    // the texture on stage 0.
    addScreenQuadGradient(d, 0, 0, 8, 8, 0, 0.25f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0);
    EXPECT_FLOAT_EQ(d->quadBatch.texCoords0[1], 0.25f);
    // The argument has the opposite sense of the field: 0 sets quadFlipOff to 1, and a nonzero
    // value such as 5 clears it.
    setQuadFlip(d, 0);
    EXPECT_EQ(d->quadFlipOff, 1);
    setQuadFlip(d, 5);
    EXPECT_EQ(d->quadFlipOff, 0);
}

TEST_F(DrawTest, RotatedCornersAndGradientColours)
{
    // On the primary framebuffer y is not mirrored, so the corners can be compared with plain
    // screen coordinates.
    restorePrimaryTargetState(d);
    setRenderState(d, 9, kRenderPrimary);
    addRotatedScreenQuad(d, 100, 100, 10, 5, 90, 0, 0, 1, 1, 1, 1, 1, 1);
    const Matrix4& s = d->matrices[kScreenMatrix];
    const float* p = d->quadBatch.positions;
    // The centre is (100, 100) and the sizes 10 and 5 are half extents. At 90 degrees they change
    // places: corner 0 is (100 - 5, 100 + 10) = (95, 110), and corner 1 is (95, 90).
    EXPECT_NEAR(p[0] + s[12], 95.0f, 1e-4);
    EXPECT_NEAR(p[1] + s[13], 110.0f, 1e-4);
    EXPECT_NEAR(p[3] + s[12], 95.0f, 1e-4);  // corner 1: (mx - hy, my - hx)
    EXPECT_NEAR(p[4] + s[13], 90.0f, 1e-4);
    flushQuads(d);
    addRotatedScreenQuadZ(d, 0.5f, 1, 100, 100, 10, 5, 90, 0, 0, 1, 1, 1, 1, 1, 1);
    // The pointer taken before the flush still serves: a flush resets the count and the next quad
    // is written over the start of the same arrays.
    EXPECT_NEAR(p[0] + s[12], 95.0f, 1e-4);
    EXPECT_FLOAT_EQ(p[2], 0.25f);  // 0.5 - z/2
    flushQuads(d);
    // hv 0: top to bottom; other: left to right.
    addScreenQuadGradient(d, 0, 0, 8, 8, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0);
    const float* c = d->quadBatch.colours;
    // Colours take four floats a corner. With hv 0 the top-right corner keeps the first colour,
    // red, and both bottom corners get the second, blue.
    EXPECT_EQ(c[4 * 1 + 0], 1.0f);
    EXPECT_EQ(c[4 * 2 + 2], 1.0f);
    EXPECT_EQ(c[4 * 3 + 2], 1.0f);
    flushQuads(d);
    addScreenQuadGradient(d, 0, 0, 8, 8, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1);
    // With hv 1 the second colour moves to the right side: top-right turns blue and bottom-left is
    // red.
    EXPECT_EQ(c[4 * 1 + 2], 1.0f);
    EXPECT_EQ(c[4 * 3 + 0], 1.0f);
    flushQuads(d);
}

TEST_F(DrawTest, FlushChoosesTheQuadEffect)
{
    struct Case {
        const char* name;
        std::function<void(RenderDevice*)> state, undo;
        // Index into BuiltinEffectTable of the effect the flush has to pick.
        int entry;
        // A negative value skips the reading of the pixel.
        int alpha;  // read back for a quad of alpha 0.5
    };
    const Case cases[] = {
        {"blend toggle 0: QUADS", [](RenderDevice*) {}, [](RenderDevice*) {}, 5, 128},
        {"toggled: QUADSBLEND", [](RenderDevice* d) { setRenderState(d, 6, 106); },
         [](RenderDevice* d) { setRenderState(d, 6, 106); }, 6, 255},
        {"alpha test: QUADSAT", [](RenderDevice* d) { setRenderState(d, 21, 264); },
         [](RenderDevice* d) { setRenderState(d, 21, 265); }, 8, 128},
        {"stage 0 a surface: the second QUADS", [](RenderDevice* d) { setTextureStage0(d, kScreenTextureNumber); },
         [](RenderDevice* d) { setTextureStage0(d, drawtest::kWhiteSlot); }, 7, -1},
    };
    // The expected entries hold for option 105 at 0, so the test stops here if the device starts
    // out otherwise.
    ASSERT_EQ(getDeviceOption(d, 105), 0);
    for (const Case& c : cases) {
        // Each case starts from transparent black, so the alpha read back comes from its own quad
        // and not from the one before.
        clear(0, 0, 0, 0);
        c.state(d);
        addScreenQuad(d, 0, 0, 16, 16, 0, 0, 1, 1, 1, 1, 1, 0.5f);
        flushQuads(d);
        EXPECT_EQ(d->programEffect, BuiltinEffectTable[c.entry].effect) << c.name;
        if (c.alpha >= 0) {
            EXPECT_NEAR(at(pixels(), 8, 8)[3], c.alpha, 2) << c.name;
        }
        // Puts the state back for the next case. For the blend toggle that means sending the same
        // value 106 a second time.
        c.undo(d);
    }
}

// A render state asked again for the value it holds draws nothing of the
// batch; a real change draws the queued quads first, under the state they
// were queued in (here blending, which halves an alpha-0.5 quad).
TEST_F(DrawTest, OnlyARealStateChangeDrawsTheQueuedQuads)
{
    setRenderState(d, 6, 0);  // blending off
    setRenderState(d, 1, 1);
    addScreenQuad(d, 0, 0, 16, 16, 0, 0, 1, 1, 1, 1, 1, 0.5f);
    ASSERT_EQ(d->quadCount, 1);
    setRenderState(d, 6, 0);
    setRenderState(d, 1, 1);
    // Passing the value the device already holds makes this a repeat, whatever that value is.
    setRenderState(d, 11, d->polygonOffsetValue);
    setRenderState(d, 21, 265);
    setRenderState(d, 18, 65);
    setRenderState(d, 18, 65);
    EXPECT_EQ(d->quadCount, 1);
    setRenderState(d, 6, 1);  // blending on: the quad is drawn before it
    EXPECT_EQ(d->quadCount, 0);
    addScreenQuad(d, 32, 0, 16, 16, 0, 0, 1, 1, 1, 1, 1, 0.5f);
    setRenderState(d, 6, 1);
    EXPECT_EQ(d->quadCount, 1);
    std::vector<uint8_t> px = pixels();  // the second is drawn blended
    // Without blending the white quad is stored as it is, alpha 0.5 giving 128. Blended over
    // transparent black, the colour becomes 255 * 0.5 = 128 and the alpha 0.5 * 0.5 = 0.25, which
    // is 64.
    EXPECT_TRUE(near(at(px, 8, 8), {255, 255, 255, 128}));
    EXPECT_TRUE(near(at(px, 40, 8), {128, 128, 128, 64}));
    setRenderState(d, 6, 0);
}

TEST_F(DrawTest, CullingRules)
{
    struct Case {
        const char* name;
        std::function<void(RenderDevice*)> add;
        // The number of quads expected in the batch afterwards. The smallest accepted width
        // depends on the function: the plain quad takes a width of 0, the z quad drops 0.5, and
        // the opaque z quad keeps 0.5 but drops 0.
        int kept;
    };
    const Case cases[] = {
        {"left of the viewport", [](RenderDevice* d) { addScreenQuad(d, -20, 0, 10, 10, 0, 0, 1, 1, 1, 1, 1, 1); }, 0},
        {"w 0 is kept", [](RenderDevice* d) { addScreenQuad(d, 0, 0, 0, 10, 0, 0, 1, 1, 1, 1, 1, 1); }, 1},
        {"below the viewport", [](RenderDevice* d) { addScreenQuad(d, 0, 300, 10, 10, 0, 0, 1, 1, 1, 1, 1, 1); }, 0},
        {"z w 0.5 dropped", [](RenderDevice* d) { addScreenQuadZ(d, 0, 1, 0, 0, 0.5f, 10, 0, 0, 1, 1, 1, 1, 1, 1); },
         0},
        {"z opaque w 0.5 kept",
         [](RenderDevice* d) { addScreenQuadZOpaque(d, 0, 1, 0, 0, 0.5f, 10, 0, 0, 1, 1, 1, 1, 1); }, 1},
        {"z opaque w 0 dropped",
         [](RenderDevice* d) { addScreenQuadZOpaque(d, 0, 1, 0, 0, 0, 10, 0, 0, 1, 1, 1, 1, 1); }, 0},
        {"corners are not culled",
         [](RenderDevice* d) {
             // The whole square lies between -50 and -40, off the viewport on both axes, and is
             // still queued.
             addScreenQuadCorners(d, -50, -50, -40, -50, -40, -40, -50, -40, 0, 0, 1, 1, 1, 1, 1, 1);
         },
         1},
    };
    for (const Case& c : cases) {
        c.add(d);
        EXPECT_EQ(d->quadCount, c.kept) << c.name;
        flushQuads(d);
    }
    // While the device is inactive, quads are not queued at all, so nothing is left over to be
    // drawn once it is active again.
    d->deviceActive = false;
    addScreenQuad(d, 0, 0, 10, 10, 0, 0, 1, 1, 1, 1, 1, 1);
    drawTriangle2D(d, 0, 0, 10, 0, 0, 10, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1);
    EXPECT_EQ(d->quadCount, 0);
    d->deviceActive = true;
}

TEST_F(DrawTest, ParameterQuadsNeedAnInstalledEffect)
{
    const float params[3] = {0.1f, 0.2f, 0.3f};
    int before = draws();
    addScreenQuadZParams(d, params, 0.4f, 0, 1, 0, 0, 16, 16, 0, 0, 1, 1, 1, 0, 0, 1);
    EXPECT_EQ(d->paramQuadCount, 1);
    // The three parameters and the separate 0.4 travel as extra texture coordinates, starting in
    // texCoords1 and ending in texCoords2.
    EXPECT_FLOAT_EQ(d->paramQuadBatch.texCoords1[0], 0.1f);
    EXPECT_FLOAT_EQ(d->paramQuadBatch.texCoords2[7], 0.4f);
    // The flush empties the parameter batch even when it cannot draw it, so these quads do not
    // turn up later when an effect is installed.
    flushQuads(d);
    EXPECT_EQ(d->paramQuadCount, 0);
    EXPECT_EQ(draws(), before);  // dropped without a quad effect
    EXPECT_TRUE(near(at(pixels(), 8, 8), {0, 0, 0, 0}));
    // With "QUADS" installed they draw; a flat quad flushes them first.
    setQuadEffect(d, builtinEffectAt(5));
    addScreenQuadZParams(d, params, 0.4f, 0, 1, 0, 0, 16, 16, 0, 0, 1, 1, 1, 0, 0, 1);
    // The two batches are never pending together here: adding the flat quad draws the parameter
    // quad at once, which keeps the order of the calls on screen.
    addScreenQuad(d, 32, 0, 16, 16, 0, 0, 1, 1, 0, 1, 0, 1);
    EXPECT_EQ(d->paramQuadCount, 0);
    EXPECT_EQ(draws(), before + 1);
    setQuadEffect(d, nullptr);  // draws the flat quad with the installed effect first
    EXPECT_EQ(draws(), before + 2);
    std::vector<uint8_t> px = pixels();
    EXPECT_TRUE(near(at(px, 8, 8), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(px, 40, 8), {0, 255, 0, 255}));
}

TEST_F(DrawTest, GlowQuadsRestoreTheirStateAndTakeACountOfAtLeastOne)
{
    VertexBuffer* installed = builtinEffectAt(5);
    setQuadEffect(d, installed);
    // Both the installed effect and this flag differ from their defaults, so a glow quad that
    // reset them instead of restoring them would be caught.
    d->quadFlipOff = 1;
    for (int n : {0, -3, 4}) {
        drawGlowQuad(d, 0, 0, 16, 16, 0.01f, n, 0.5f, 1.0f);
        EXPECT_EQ(d->quadEffect, installed);
        EXPECT_EQ(d->quadFlipOff, 1);
        EffectConstant* param = findEffectConstant(builtinEffectNamed("QUADGLOW")->compiler, "PARAM");
        ASSERT_NE(param, nullptr);
        // The second component is one divided by the count, with the count raised to at least 1: 0
        // and -3 give 1, and 4 gives 0.25. Without the limit a count of 0 would divide by zero.
        EXPECT_FLOAT_EQ(param->vector[1], n < 1 ? 1.0f : 0.25f) << n;
        EXPECT_TRUE(std::isfinite(param->vector[1]));
    }
    drawGlowQuadPow2(d, 0, 0, 16, 16, 0.01f, 0, 0.5f, 1.0f);
    // This variant has an effect of its own, so its constant is looked up there and not in
    // QUADGLOW.
    EffectConstant* param = findEffectConstant(builtinEffectNamed("QUADGLOW2")->compiler, "PARAM");
    ASSERT_NE(param, nullptr);
    EXPECT_FLOAT_EQ(param->vector[1], 1.0f);
    EXPECT_EQ(d->quadEffect, installed);
    setQuadEffect(d, nullptr);
    d->quadFlipOff = 0;
}

TEST_F(DrawTest, TexturedQuadDrawsAtOnceWithThePendingQuads)
{
    int before = draws();
    addScreenQuad(d, 0, 0, 8, 8, 0, 0, 1, 1, 1, 1, 1, 1);
    addScreenQuadTextured(d, 20, 0, 8, 8, 0, 0, 1, 1, 0, 0, 1);
    EXPECT_EQ(d->quadCount, 0);
    // One draw call covers both quads: the textured one joins the pending batch, which is then
    // flushed at once.
    EXPECT_EQ(draws(), before + 1);
    // A quad takes 4 * 3 floats, so this is the z of the second quad's first corner. It is 0.9,
    // where a plain flat quad gets 0.5. The arrays can still be read after the flush.
    EXPECT_FLOAT_EQ(d->quadBatch.positions[4 * 3 + 2], 0.9f);
    // Without framebuffer objects nothing is drawn on a surface.
    d->fboAvailable = false;
    addScreenQuadTextured(d, 20, 0, 8, 8, 0, 0, 1, 1, 0, 0, 1);
    EXPECT_EQ(draws(), before + 1);
    d->fboAvailable = true;
}

TEST_F(DrawTest, TrianglesAndColouredQuadsDrawAtOnce)
{
    restorePrimaryTargetState(d);
    setRenderState(d, 9, kSecondary1);
    // Unmirrored on a surface, the triangle turns its back: 2D callers draw without culling.
    setRenderState(d, 4, 0);
    int before = draws();
    drawTriangle2D(d, 0, 0, 64, 0, 0, 64, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1);
    EXPECT_EQ(draws(), before + 1);
    // The triangle goes through the buffers of the immediate quad and is drawn with that quad's
    // six indices.
    EXPECT_EQ(d->immediateQuad.drawIndexCount, 6);
    // Identity matrices: GL's clip square is the whole surface.
    Matrix4 identity;
    mat4Identity(&identity);
    d->projectionCopy = identity;
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    setRenderState(d, 4, 0);
    setRenderState(d, 1, 0);
    drawColoredQuad3DNow(d, Vector3{0.5f, -0.5f, 0}, Vector3{1, -0.5f, 0}, Vector3{1, -1, 0}, Vector3{0.5f, -1, 0}, 0,
                         0, 1);
    std::vector<uint8_t> px = pixels();
    // The triangle is not mirrored: on a surface, whose 2D projection has the
    // opposite y sign, it lands in the bottom rows.
    EXPECT_TRUE(near(at(px, 10, 245), {0, 255, 0, 255}));
    // The same point counted from the top stays empty, which shows that the triangle landed on one
    // side only.
    EXPECT_TRUE(near(at(px, 10, 10), {0, 0, 0, 0}));
    // The GL view negates y: world y -0.75 is the upper half, rows top-first.
    EXPECT_TRUE(near(at(px, 224, 32), {0, 0, 255, 255}));
    EXPECT_TRUE(near(at(px, 128, 200), {0, 0, 0, 0}));
}

TEST_F(DrawTest, TexturedQuad3DFlipsTargetsAndModulates)
{
    uploadSolid(2, 255, 128, 0, 255);
    setTextureStage0(d, 2);
    Matrix4 identity;
    mat4Identity(&identity);
    d->projectionCopy = identity;
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    setRenderState(d, 4, 0);
    setRenderState(d, 1, 0);
    MeshVertex v[4] = {};
    // The corners span the whole clip square, so the centre pixel read below is sure to be
    // covered.
    const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; i++) {
        v[i].pos = Vector3{xy[i][0], xy[i][1], 0};
        // All corners share one texture coordinate, so the first corner alone shows whether v was
        // flipped: 0.3 stays, or becomes 1 - 0.3 = 0.7.
        v[i].uv = Vector2{0.2f, 0.3f};
    }
    drawQuad3DNow(d, v[0], v[1], v[2], v[3], 1, 1, 1, 1);
    EXPECT_FLOAT_EQ(d->immediateQuad.texCoords0[1], 0.3f);
    EXPECT_TRUE(near(at(pixels(), 128, 128), {255, 128, 0, 255}));
    setTextureStage0(d, kScreenTextureNumber);
    drawQuad3DNow(d, v[0], v[1], v[2], v[3], 1, 1, 1, 1);
    EXPECT_FLOAT_EQ(d->immediateQuad.texCoords0[1], 0.7f);
}

// A state change that flushes draws whatever waits first: flat quads,
// parameter quads, 2D and 3D lines, each alone; with nothing waiting, or
// while a batch is being drawn, it draws nothing.
TEST_F(DrawTest, AStateChangeDrawsTheWaitingBatchesFirstAndNothingElse)
{
    struct Change {
        const char* name;
        // The render state, the value it holds while the batch is queued, and the new value. The
        // two values must differ, since a repeated value flushes nothing.
        int type, from, to;
    };
    const Change changes[] = {
        {"depth", 1, 1, 0}, {"culling", 4, 4, 5}, {"blending", 6, 0, 1}, {"quad blending", 6, 0, 106}};
    struct Waiting {
        const char* name;
        std::function<void(RenderDevice*)> add;
        bool drawn;  // the batch makes a draw call when flushed
    };
    const float params[3] = {0.1f, 0.2f, 0.3f};
    const Waiting waiting[] = {
        {"nothing", [](RenderDevice*) {}, false},
        {"a flat quad", [](RenderDevice* d) { addScreenQuad(d, 0, 0, 8, 8, 0, 0, 1, 1, 1, 0, 0, 1); }, true},
        {"a parameter quad",
         [&](RenderDevice* d) { addScreenQuadZParams(d, params, 0.4f, 0, 1, 0, 0, 16, 16, 0, 0, 1, 1, 1, 0, 0, 1); },
         true},
        {"a 2D line", [](RenderDevice* d) { addLine2D(d, 0, 0, 10, 10, 1, 1, 1); }, true},
        {"a 3D line",
         [](RenderDevice* d) {
             addLine3D(d, Vector3{0, 0, 0}, Vector3{1, 1, 1}, 1, 1, 1);
         },
         true},
    };
    // Without an installed effect a flush drops the parameter quads undrawn, and their case would
    // miss its draw call.
    setQuadEffect(d, builtinEffectAt(5));
    for (const Change& c : changes)
        for (const Waiting& w : waiting)
            for (bool drawing : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " with " + w.name + (drawing ? ", a batch being drawn" : ""));
                // The starting value is set before anything is queued, so this change has nothing
                // to draw and the next one is a real change.
                setRenderState(d, c.type, c.from);
                ASSERT_EQ(d->quadCount + d->paramQuadCount + d->lineCount2D + d->lineCount3D, 0);
                w.add(d);
                const int held = d->quadCount + d->paramQuadCount + d->lineCount2D + d->lineCount3D;
                const int before = draws();
                // Setting the flag by hand imitates a state change made from inside a flush, where
                // starting another quad flush would re-enter the batch.
                d->batchDrawing = drawing;
                setRenderState(d, c.type, c.to);
                d->batchDrawing = false;
                const int left = d->quadCount + d->paramQuadCount + d->lineCount2D + d->lineCount3D;
                if (drawing && (d->quadCount > 0 || d->paramQuadCount > 0)) {
                    // Quads are not drawn while a batch is; lines are.
                    EXPECT_EQ(left, held);
                    EXPECT_EQ(draws(), before);
                    // The held quads are drawn now, with the flag clear, so the next round starts
                    // with empty batches.
                    flushQuads(d);
                    continue;
                }
                EXPECT_EQ(left, 0);
                EXPECT_EQ(draws(), before + (w.drawn ? 1 : 0));
            }
    setRenderState(d, 6, 0);
    setRenderState(d, 1, 1);
    setRenderState(d, 4, 4);
}

}  // namespace
