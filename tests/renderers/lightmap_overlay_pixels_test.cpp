// The two baked overlays drawn under GL and read back: identity view and
// projection, each layer a white square in the z = 0 plane, so that world x
// maps straight onto the target's columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/scene_render_seams.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/overlay_effect_text.h"
#include "tests/renderers/pass_fixture.h"

namespace {

using overlaytest::kWhiteEffectText;

// Draws the lightmap and vegetation-shadow overlays and judges them by the pixels read back. SetUp
// gives the scene one world object with a buffer for each layer; a test then changes one input,
// draws, and samples points on the middle row with lit and dark. The scene only borrows the
// object, effects and buffers, so TearDown unbinds them and empties the scene's entries before
// deleting them.
constexpr uint32_t kFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0;

struct OverlayPixels : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    // Holds both the compiled effects and the layer buffers, since an effect is a VertexBuffer
    // too.
    std::vector<VertexBuffer*> owned;
    MeshObject* object = nullptr;

    void SetUp() override
    {
        DrawTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the device is used.
        if (HasFatalFailure()) return;
        s->device = d;
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4Identity(&d->matrices[kViewMatrix]);
        mat4Identity(&d->projectionCopy);
        s->builtInEffects[effect_slot::EFFECT_SCRIPT_LIGHTMAPS] = compile();
        s->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADOWVEGETALS] = compile();
        // The square x in [-0.75, -0.25], y in [-0.5, 0.5], both windings.
        MeshPtr m = makeMesh({{-0.75f, -0.5f, 0}, {-0.25f, -0.5f, 0}, {-0.25f, 0.5f, 0}, {-0.75f, 0.5f, 0}},
                             {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}});
        for (int f = 0; f < m->faceCount; f++) m->faces[f].texture = drawtest::kWhiteSlot;
        // The fixture takes over the mesh here, and TearDown deletes it. This must come before the
        // calls to buffer(), which build from object.
        object = m.release();
        s->worldObjects[0] = object;
        s->worldCount = 1;
        setObjectFrameVisible(object, 1);
        s->emittanceBuffers[0] = buffer();
        s->plantShadowBuffers[0] = buffer();
        s->plantCount = 1;
        s->vegetationShadowEffect = 1;
        // No daylight means no shift, so both layers start out on the same square.
        s->dayLightVector = {0, 0, 0};
    }
    void TearDown() override
    {
        // The device must let go of the effect and buffer before they are deleted below.
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        s->worldObjects[0] = nullptr;
        s->emittanceBuffers[0] = s->plantShadowBuffers[0] = nullptr;
        for (auto& e : s->builtInEffects) e = nullptr;
        for (VertexBuffer* b : owned) deleteVertexBuffer(b);
        deleteMeshObject(object);
        s->worldCount = 0;
        s->plantCount = 0;
        DrawTest::TearDown();
    }
    VertexBuffer* compile()
    {
        VertexBuffer* e = passtest::newTextEffect(d, kWhiteEffectText);
        owned.push_back(e);
        return e;
    }
    VertexBuffer* buffer()
    {
        VertexBuffer* vb = buildSceneVertexBuffer(d, object, kFormat);
        owned.push_back(vb);
        return vb;
    }
    // Whether the pixel at world x (row of y = 0) is white.
    static bool lit(const std::vector<uint8_t>& px, float x)
    {
        // Maps x from -1..1 to the columns: -0.5 falls a quarter of the way across and 0.5 three
        // quarters.
        const int column = int((x + 1.0f) * 0.5f * drawtest::kSide);
        return drawtest::near(at(px, column, drawtest::kSide / 2), {255, 255, 255, 255});
    }
    static bool dark(const std::vector<uint8_t>& px, float x)
    {
        const int column = int((x + 1.0f) * 0.5f * drawtest::kSide);
        // Compares with the cleared value, alpha included, so a pixel drawn in opaque black does
        // not count as dark.
        return drawtest::near(at(px, column, drawtest::kSide / 2), {0, 0, 0, 0});
    }
};

TEST_F(OverlayPixels, EachLayerDrawsItsSquare)
{
    drawWorldLightmaps(s);
    std::vector<uint8_t> px = pixels();
    EXPECT_TRUE(lit(px, -0.5f));
    EXPECT_TRUE(dark(px, 0.5f));
    // Both layers cover the same square, so without this the lightmap's pixels would pass for the
    // shadow's.
    clear(0, 0, 0, 0);
    drawVegetationShadows(s);
    px = pixels();
    EXPECT_TRUE(lit(px, -0.5f));
    EXPECT_TRUE(dark(px, 0.0f));
}

TEST_F(OverlayPixels, AnObjectNotDrawnThisFrameGetsNoOverlay)
{
    setObjectFrameVisible(object, 0);
    drawWorldLightmaps(s);
    drawVegetationShadows(s);
    const std::vector<uint8_t> px = pixels();
    for (float x : {-0.7f, -0.5f, -0.3f}) EXPECT_TRUE(dark(px, x)) << x;
}

TEST_F(OverlayPixels, NoPlantsNoVegetationShadows)
{
    s->plantCount = 0;
    drawVegetationShadows(s);
    EXPECT_TRUE(dark(pixels(), -0.5f));
}

TEST_F(OverlayPixels, ADaylightOfLengthTwentyMovesTheShadowsByOneUnit)
{
    s->dayLightVector = {-20, 0, 0};  // shift -0.05 x: one unit toward +x
    drawVegetationShadows(s);
    const std::vector<uint8_t> px = pixels();
    // The square moves from -0.75..-0.25 to 0.25..0.75. Its old place must be empty, and 0.15 and
    // 0.85 lie just outside the new edges, which pins the distance as well as the direction.
    EXPECT_TRUE(dark(px, -0.5f));
    EXPECT_TRUE(lit(px, 0.5f));
    EXPECT_TRUE(dark(px, 0.85f));
    EXPECT_TRUE(dark(px, 0.15f));
}

}  // namespace
