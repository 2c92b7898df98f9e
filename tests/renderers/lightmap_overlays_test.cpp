// The world-lightmap and vegetation-shadow overlays on the recording device:
// which buffers are drawn, with which effect, states and world matrix.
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
#include "tests/renderers/recording_device.h"

namespace {

using overlaytest::kWhiteEffectText;

// Checks the draw calls behind the two overlays, where the states and the world matrix can be
// inspected directly. SetUp builds two world objects that both have a lightmap and a shadow
// buffer, but marks only the first as visible. A recorder on the device then collects each draw,
// and the tests look draws up by buffer. The scene borrows what the fixture owns, so TearDown
// drops the recorder, unbinds, empties the scene's entries and only then deletes.
constexpr uint32_t kFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0;

struct LightmapOverlays : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    // Effects and layer buffers together; the meshes are kept apart in objects because they are
    // deleted by another call.
    std::vector<VertexBuffer*> owned;
    std::vector<MeshObject*> objects;
    std::unique_ptr<recording::Recorder> rec;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        s->device = d;
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4Identity(&d->matrices[kViewMatrix]);
        mat4Identity(&d->projectionCopy);
        s->builtInEffects[effect_slot::EFFECT_SCRIPT_LIGHTMAPS] = compile();
        s->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADOWVEGETALS] = compile();
        // Two world objects, each with both layers; the second is not drawn this frame.
        for (int n = 0; n < 2; n++) {
            MeshPtr m = makeMesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
            objects.push_back(m.release());
            s->worldObjects[n] = objects.back();
            // Visibility is the only difference between the two objects, so a missing draw for the
            // second can only come from it.
            setObjectFrameVisible(objects.back(), n == 0);
            s->emittanceBuffers[n] = buffer(objects.back());
            s->plantShadowBuffers[n] = buffer(objects.back());
        }
        s->worldCount = 2;
        // Started last, so that the list begins with the draws of the test itself.
        rec = std::make_unique<recording::Recorder>(d);
    }
    void TearDown() override
    {
        // Dropped while the device it was given still exists and before the buffers its draws
        // refer to are deleted.
        rec.reset();
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (int n = 0; n < 2; n++) {
            s->worldObjects[n] = nullptr;
            s->emittanceBuffers[n] = s->plantShadowBuffers[n] = nullptr;
        }
        // The scene is a member and outlives this function, so it must not keep pointers to
        // effects deleted on the next line.
        for (auto& e : s->builtInEffects) e = nullptr;
        for (VertexBuffer* b : owned) deleteVertexBuffer(b);
        for (MeshObject* o : objects) deleteMeshObject(o);
        s->worldCount = 0;
        DrawTest::TearDown();
    }
    VertexBuffer* compile()
    {
        VertexBuffer* e = passtest::newTextEffect(d, kWhiteEffectText);
        owned.push_back(e);
        return e;
    }
    VertexBuffer* buffer(MeshObject* o)
    {
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, kFormat);
        owned.push_back(vb);
        return vb;
    }
};

TEST_F(LightmapOverlays, LightmapsOfDrawnObjectsOnlyWithTheirEffectAndOffset)
{
    drawWorldLightmaps(s);
    EXPECT_EQ(rec->drawsOf(s->emittanceBuffers[1]).size(), 0u);  // not drawn this frame
    const auto draws = rec->drawsOf(s->emittanceBuffers[0]);
    // Without this an empty list would skip the loop and the test would pass with nothing drawn.
    ASSERT_FALSE(draws.empty());
    for (const recording::Draw* draw : draws) {
        EXPECT_EQ(draw->effect, s->builtInEffects[effect_slot::EFFECT_SCRIPT_LIGHTMAPS]);
        EXPECT_TRUE(draw->states.depthTest);
        // The overlay is tested against the depth already there but leaves it unchanged.
        EXPECT_FALSE(draw->states.depthWrite);
        EXPECT_FALSE(draw->states.blend);
        EXPECT_FLOAT_EQ(draw->world[12], 0.0f);
    }
    // The pass has to hand the device back with texture base and polygon offset at 0, or later
    // draws would inherit them.
    EXPECT_EQ(d->textureBase, 0);
    EXPECT_EQ(d->polygonOffsetValue, 0);
}

TEST_F(LightmapOverlays, NoPlantsNoVegetationShadows)
{
    s->plantCount = 0;
    drawVegetationShadows(s);
    // Looks at the whole list and not at one buffer, so a draw from elsewhere would fail it too.
    EXPECT_TRUE(rec->draws.empty());
}

TEST_F(LightmapOverlays, VegetationShadowsMoveAlongTheDaylightByAOneTwentiethShare)
{
    s->plantCount = 1;
    s->vegetationShadowEffect = 1;
    s->dayLightVector = {0.0f, -20.0f, 0.0f};  // length 20: one unit toward the light
    drawVegetationShadows(s);
    EXPECT_EQ(rec->drawsOf(s->plantShadowBuffers[1]).size(), 0u);
    const auto draws = rec->drawsOf(s->plantShadowBuffers[0]);
    ASSERT_FALSE(draws.empty());
    for (const recording::Draw* draw : draws) {
        EXPECT_EQ(draw->effect, s->builtInEffects[effect_slot::EFFECT_SCRIPT_SHADOWVEGETALS]);
        // Elements 12 and 13 are the x and y translation. A daylight y of -20 times -1/20 gives
        // +1, and x stays 0.
        EXPECT_FLOAT_EQ(draw->world[13], 1.0f);
        EXPECT_FLOAT_EQ(draw->world[12], 0.0f);
        EXPECT_EQ(draw->states.alphaTestOn, 1);
        // The reference is a float, so it is compared with a small tolerance and not for equality.
        EXPECT_NEAR(draw->states.alphaRef, 128.0f / 255.0f, 1e-6);
    }
    // Afterwards the alpha test and the offset are off and the texture base is back at 0.
    EXPECT_EQ(d->alphaTestOn, 0);
    EXPECT_EQ(d->polygonOffsetValue, 0);
    EXPECT_EQ(d->textureBase, 0);
}

}  // namespace
