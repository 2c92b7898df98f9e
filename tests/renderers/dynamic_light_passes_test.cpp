// The point, spot and spot-map light passes over a finished image, under GL
// with a recording device: a floor and a cube (world objects) and added
// cubes around a light. What each pass draws, with which effect, constants
// and states, which objects it reaches, and the states it leaves.
#include "renderers/dynamic_light_passes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/drawing_phase.h"
#include "renderers/scene_render_seams.h"
#include "renderers/script_shadows.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/dynamic_light_scene.h"
#include "tests/renderers/recording_device.h"

using namespace effect_slot;

namespace {

using DynamicLightPasses = dynlighttest::DynamicLightScene;

TEST_F(DynamicLightPasses, TheRangeConstantOfARangeTwelveLight)
{
    effects(1, 1);
    light({0, 0, 8}, 0.5f, 12.0f);
    recording::Recorder rec(d);
    drawPointLightPass(scene.get(), 0, 0);
    const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->effect, slot(EFFECT_SCRIPT_BUMPWO_BASIC));
    const std::vector<float>* range = floor->constant("Range");
    if (!range) range = floor->constant("value_coef");
    ASSERT_NE(range, nullptr);
    ASSERT_GE(range->size(), 3u);
    EXPECT_FLOAT_EQ((*range)[0], 12.0f);
    EXPECT_FLOAT_EQ((*range)[1], 8.4f);
    EXPECT_FLOAT_EQ((*range)[2], 1.0f / (12.0f - 12.0f * 8.4f / 12.0f));
    const std::vector<float>* att = floor->constant("Attenuation");
    ASSERT_NE(att, nullptr);
    EXPECT_FLOAT_EQ((*att)[0], 2.0f);
}

TEST_F(DynamicLightPasses, PolygonOffsetFourOnlyInRenderModeZero)
{
    light({0, 0, 8}, 0.5f, 12.0f);
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        effects(mode, 1);
        recording::Recorder rec(d);
        drawPointLightPass(scene.get(), 0, 0);
        EXPECT_EQ(lightPolygonOffset, mode == 0 ? 4 : 0);
        // The light effects' own offset state decides at the draw; outside
        // mode 0 the lit draws have none.
        const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
        ASSERT_NE(floor, nullptr);
        if (mode != 0) {
            EXPECT_EQ(floor->states.polygonOffset, 0.0f);
        }
    }
}

TEST_F(DynamicLightPasses, VolumesWithoutACasterInReachLeaveTheStencilAlone)
{
    effects(0, 0);
    addCube({30, 0, 30});  // far outside the light's range
    createShadowVertexBuffers(scene.get(), scene.get());
    light({0, 0, 8}, 0.5f, 12.0f);
    scene->lightPassState.stencilCleared = 0;
    recording::Recorder rec(d);
    drawPointLightPass(scene.get(), 0, 1);
    EXPECT_EQ(scene->lightPassState.stencilCleared, 1);
    if (scene->addedMorphBuffers[0]) {
        EXPECT_TRUE(rec.drawsOf(scene->addedMorphBuffers[0]).empty());
    }
    const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
    ASSERT_NE(floor, nullptr);
    EXPECT_FALSE(floor->states.stencilTest);
}

TEST_F(DynamicLightPasses, OnlyTheSingleCasterThrowsAVolume)
{
    effects(0, 0);
    addCube({1, 0, 8});
    addCube({-1, 0, 8});
    scene->superRendu = 1;
    createShadowVertexBuffers(scene.get(), scene.get());
    ASSERT_NE(scene->addedMorphBuffers[0], nullptr);
    ASSERT_NE(scene->addedMorphBuffers[1], nullptr);
    light({0, 2, 8}, 0.5f, 12.0f);
    for (int single : {-1, 1}) {
        SCOPED_TRACE(single);
        scene->lightPassState.singleCaster = single;
        scene->lightPassState.stencilCleared = 0;
        recording::Recorder rec(d);
        drawPointLightPass(scene.get(), 0, 1);
        EXPECT_EQ(rec.drawsOf(scene->addedMorphBuffers[0]).empty(), single == 1);
        EXPECT_FALSE(rec.drawsOf(scene->addedMorphBuffers[1]).empty());
        // A volume was drawn: the lit draws test the stencil.
        EXPECT_EQ(scene->lightPassState.stencilCleared, 0);
        const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
        ASSERT_NE(floor, nullptr);
        EXPECT_TRUE(floor->states.stencilTest);
    }
    scene->lightPassState.singleCaster = -1;
}

TEST_F(DynamicLightPasses, AddedObjectsClassByClassInTheirDrawOrder)
{
    effects(1, 1);
    light({0, 0, 8}, 0.5f, 20.0f);
    scene->lightDrawThreshold = 100.0f;
    // Plain objects: last-placed near, two sorted ones, first-placed; then
    // an environment-mapped one drawn after all plain ones.
    const int last = addCube({0, 0, 6});
    const int far = addCube({2, 0, 11});
    const int near = addCube({-2, 0, 7});
    const int first = addCube({0, 1, 9});
    const int envmapped = addCube({1, 1, 7});
    added[size_t(last)]->drawOrder = 1;
    added[size_t(first)]->drawOrder = -1;
    added[size_t(envmapped)]->bump = 1;
    recording::Recorder rec(d);
    drawPointLightPass(scene.get(), 0, 0);
    std::vector<int> order;
    for (const recording::Draw& dr : rec.draws)
        for (int n = 0; n < int(added.size()); n++)
            if (dr.buffer == scene->addedVertexBuffers[n] && (order.empty() || order.back() != n)) order.push_back(n);
    EXPECT_EQ(order, (std::vector<int>{first, far, near, last, envmapped}));
}

TEST_F(DynamicLightPasses, AFaintLightReachesAddedObjectsWithinItsThreshold)
{
    effects(1, 1);
    // Attenuation 0.5 and threshold 4.9: lit within 9.8 + radius (0.9).
    light({0, 0, 0}, 0.5f, 20.0f);
    struct Case {
        float z;
        bool lit;
    };
    const Case cases[] = {{5.0f, true}, {10.5f, true}, {10.8f, false}, {12.0f, false}};
    for (const Case& c : cases) addCube({0, 0, c.z});
    recording::Recorder rec(d);
    drawPointLightPass(scene.get(), 0, 0);
    for (size_t i = 0; i < added.size(); i++) {
        SCOPED_TRACE(cases[i].z);
        EXPECT_EQ(!rec.drawsOf(scene->addedVertexBuffers[i]).empty(), cases[i].lit);
    }
    // A smaller range cuts the reach further.
    light({0, 0, 0}, 0.5f, 6.0f);
    rec.clear();
    drawPointLightPass(scene.get(), 0, 0);
    EXPECT_FALSE(rec.drawsOf(scene->addedVertexBuffers[0]).empty());  // 5 < 6 + 0.9
    EXPECT_TRUE(rec.drawsOf(scene->addedVertexBuffers[1]).empty());
}

TEST_F(DynamicLightPasses, ReflectionCarriersAreUnlitWhileTheSurfacesSwitchIsOn)
{
    effects(1, 1);
    light({0, 0, 8}, 0.5f, 12.0f);
    scene->worldObjects[0]->reflective = 1;
    for (uint8_t on : {uint8_t(0), uint8_t(1)}) {
        scene->waterEffectOn = on;
        recording::Recorder rec(d);
        drawPointLightPass(scene.get(), 0, 0);
        EXPECT_EQ(rec.drawsOf(scene->worldVertexBuffers[0]).empty(), on == 1);
        EXPECT_FALSE(rec.drawsOf(scene->worldVertexBuffers[1]).empty());
    }
    scene->waterEffectOn = 0;
}

TEST_F(DynamicLightPasses, AModeOverrideLastsOnePass)
{
    effects(2, 0);
    light({0, 2, 8}, 0.5f, 12.0f);
    addCube({0, 0, 8});
    scene->dynamicLightModeOverride = 2;
    recording::Recorder rec(d);
    drawPointLightPass(scene.get(), 0, 1);
    scene->dynamicLightModeOverride = -1;
    EXPECT_EQ(scene->renderModeDynamic, 0);
    const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(slot(EFFECT_SCRIPT_BUMPWO_FOURTY), nullptr);
    EXPECT_EQ(floor->effect, slot(EFFECT_SCRIPT_BUMPWO_FOURTY));
    // The basic effects are back in the lit slots.
    EXPECT_EQ(slot(activeWorldLightEffect), slot(EFFECT_SCRIPT_BUMPWO_BASIC));
    EXPECT_EQ(slot(activeShadowMappingEffect), slot(SHADOWMAPPING1));
}

TEST_F(DynamicLightPasses, SpotAimsAlongTheObjectsYAxis)
{
    struct Case {
        bool object;
        int sign;
        Vector3 want;
    };
    MeshObject* o = newMeshObject();
    mat4Identity(&o->worldMatrix);
    mat4MulEulersDegrees(&o->worldMatrix, 90.0f, 0.0f, 0.0f);
    mat4AddTranslation(&o->worldMatrix, 5.0f, 6.0f, 7.0f);
    const Vector3 row = {o->worldMatrix[4], o->worldMatrix[5], o->worldMatrix[6]};
    const Case cases[] = {
        {false, -1, {0, -1, 0}}, {false, 1, {0, 1, 0}}, {true, 1, row}, {true, -1, {-row.x, -row.y, -row.z}}};
    for (const Case& c : cases) {
        const Vector3 v = objectSpotDirection(c.object ? o : nullptr, c.sign);
        EXPECT_FLOAT_EQ(v.x, c.want.x);
        EXPECT_FLOAT_EQ(v.y, c.want.y);
        EXPECT_FLOAT_EQ(v.z, c.want.z);
    }
    deleteMeshObject(o);
    // A spot map without an object aims down too, and draws.
    effects(1, 1);
    light({0, 3, 8}, 0.5f, 12.0f);
    recording::Recorder rec(d);
    drawObjectSpotMapPass(scene.get(), 0, nullptr, -1, 0, drawtest::kWhiteSlot);
    EXPECT_FALSE(rec.drawsOf(scene->worldVertexBuffers[0]).empty());
}

TEST_F(DynamicLightPasses, SpotPassesDrawWithTheirOwnFamiliesAndPhases)
{
    light({0, 3, 8}, 0.5f, 12.0f);
    const Vector3 down = {0, -1, 0};
    struct Case {
        int kind;
        int renderMode, dynamicMode, shadows;
        int effect;
        int phase;
    };
    const Case cases[] = {
        {kSpotMapPass, 1, 1, 0, EFFECT_SCRIPT_BUMPWO_SPM, kPhaseSpotMap},
        {kSpotMapPass, 1, 1, 1, EFFECT_SCRIPT_BUMPWO_SPM, kPhaseSpotMap},
        {kSpotMapPass, 2, 2, 1, EFFECT_SCRIPT_BUMPWO_SPOTM, kPhaseSpotMap},
        {kSpotLightPass, 1, 1, 0, EFFECT_SCRIPT_BUMPWO_BASIC, kPhaseSpot},
        {kSpotLightPass, 2, 2, 1, EFFECT_SCRIPT_BUMPWO_SPOT, kPhaseSpot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.dynamicMode << " " << c.shadows);
        effects(c.renderMode, c.dynamicMode);
        ASSERT_NE(slot(c.effect), nullptr);
        drawingPhase = 0;
        recording::Recorder rec(d);
        if (c.kind == kSpotMapPass) drawSpotMapPass(scene.get(), 0, &down, c.shadows, drawtest::kWhiteSlot);
        else drawSpotLightPass(scene.get(), 0, &down, c.shadows);
        EXPECT_EQ(drawingPhase, c.phase);
        EXPECT_EQ(scene->drawSwitches.lightPassKind, 0);
        const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
        ASSERT_NE(floor, nullptr);
        EXPECT_EQ(floor->effect, slot(c.effect));
        EXPECT_EQ(slot(activeWorldLightEffect), slot(EFFECT_SCRIPT_BUMPWO_BASIC));
    }
}

TEST_F(DynamicLightPasses, EveryPassLeavesTheLightPassStates)
{
    light({0, 2, 8}, 0.5f, 12.0f);
    addCube({0, 0, 8});
    const Vector3 down = {0, -1, 0};
    for (int mode = 0; mode < 4; mode++)
        for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " kind " << kind);
            effects(mode, mode);
            if (kind == kPointLightPass) drawPointLightPass(scene.get(), 0, 1);
            if (kind == kSpotLightPass) drawSpotLightPass(scene.get(), 0, &down, 1);
            if (kind == kSpotMapPass) drawSpotMapPass(scene.get(), 0, &down, 1, drawtest::kWhiteSlot);
            GLint depthFunc = 0, front = 0, frontWanted = 0;
            GLboolean depthWrite = GL_FALSE;
            settleOwedGlCalls();  // the mask waits for the next draw
            glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
            glGetIntegerv(GL_FRONT_FACE, &front);
            EXPECT_EQ(depthFunc, GL_LEQUAL);
            EXPECT_EQ(depthWrite, GL_TRUE);
            EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
            GLfloat units = -1;
            glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
            EXPECT_TRUE(!glIsEnabled(GL_POLYGON_OFFSET_FILL) || units == 0.0f);
            EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
            // Clockwise front faces: what the device's clockwise state sets.
            setRenderState(d, 4, 5);
            glGetIntegerv(GL_FRONT_FACE, &frontWanted);
            EXPECT_EQ(front, frontWanted);
            EXPECT_EQ(scene->renderModeDynamic, mode);
        }
}

TEST_F(DynamicLightPasses, ScriptLightsUseTheRecordAfterTheDefinedLights)
{
    effects(1, 1);
    d->lightCount = 3;
    ScriptLight l{};
    l.position = {0, 0, 8};
    l.colour = {1, 1, 1};
    l.attenuation = 0.0f;  // from a script: no infinite attenuation
    l.range = 12.0f;
    l.kind = kPointLightPass;
    recording::Recorder rec(d);
    EXPECT_EQ(drawScriptLight(scene.get(), l, true), 1);
    EXPECT_EQ(d->lightCount, 3);
    EXPECT_FLOAT_EQ(d->lights[3].position.z, 8.0f);
    const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
    ASSERT_NE(floor, nullptr);
    const std::vector<float>* att = floor->constant("Attenuation");
    ASSERT_NE(att, nullptr);
    EXPECT_TRUE(std::isfinite((*att)[0]));
    // At the table's end there is no record: nothing is drawn.
    d->lightCount = kDeviceLightCount;
    rec.clear();
    EXPECT_EQ(drawScriptLight(scene.get(), l, true), 0);
    EXPECT_TRUE(rec.draws.empty());
    d->lightCount = 0;
    l.position.x = NAN;
    EXPECT_EQ(drawScriptLight(scene.get(), l, true), 0);
    EXPECT_TRUE(rec.draws.empty());
}

TEST_F(DynamicLightPasses, SpotMapRadiusFromTheRangeByRenderMode)
{
    effects(3, 3);
    ASSERT_TRUE(setSpotMapEffectsRadius(scene.get(), 4.0f));
    EXPECT_FALSE(setSpotMapEffectsRadius(scene.get(), 0.0f));
    EXPECT_FALSE(setSpotMapEffectsRadius(scene.get(), INFINITY));
    // The values reach the effects: a light drawn with them records them.
    light({0, 3, 8}, 0.5f, 12.0f);
    const Vector3 down = {0, -1, 0};
    recording::Recorder rec(d);
    drawSpotMapPass(scene.get(), 0, &down, 0, drawtest::kWhiteSlot);
    const recording::Draw* floor = litDrawOf(rec, scene->worldVertexBuffers[0]);
    ASSERT_NE(floor, nullptr);
    const std::vector<float>* radius = floor->constant("Radius");
    ASSERT_NE(radius, nullptr);
    EXPECT_FLOAT_EQ((*radius)[0], 0.25f);
    EXPECT_FLOAT_EQ((*radius)[1], -0.25f);
}

TEST_F(DynamicLightPasses, ScriptShadowsLeaveTheStatesOfTheirMode)
{
    addCube({1, 0, 8});
    scene->superRendu = 1;
    createShadowVertexBuffers(scene.get(), scene.get());
    light({0, 2, 8}, 0.5f, 12.0f);
    d->lightCount = 1;
    struct Case {
        int mode;
        bool stencil;
        int result;
        bool stencilTest;
    };
    const Case cases[] = {
        {0, true, 1, true}, {0, false, 0, false}, {1, true, 1, true}, {2, true, 1, false}, {1, false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.stencil);
        effects(2, c.mode);
        EXPECT_EQ(drawRenderShadowsForLight(scene.get(), 0, c.stencil, 0), c.result);
        EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST) == GL_TRUE, c.stencilTest);
        if (c.result) {
            EXPECT_EQ(scene->lightPassState.stencilCleared, 0);
        }
        if (c.mode == 0 && c.stencil) {
            EXPECT_EQ(added[0]->reachMark, 1);
        }
    }
    // Out of reach of every caster: no shadow, the stencil cleared once.
    light({40, 2, 40}, 0.5f, 2.0f);
    effects(2, 0);
    EXPECT_EQ(drawRenderShadowsForLight(scene.get(), 0, true, 0), 0);
    EXPECT_EQ(scene->lightPassState.stencilCleared, 1);
    // A bad light number casts nothing.
    EXPECT_EQ(drawRenderShadowsForLight(scene.get(), kDeviceLightCount, true, 0), 0);
    EXPECT_EQ(drawRenderShadowsForLight(scene.get(), -1, true, 0), 0);
    // The directional light sits the daylight distance from the target.
    d->lightCount = 2;
    drawRenderShadowsDirectional(scene.get(), {0, -1, 0}, {1, 1, 1}, false, 0);
    EXPECT_FLOAT_EQ(d->lights[2].position.y, scene->cameraTarget.y + 160.0f);
    EXPECT_EQ(d->lightCount, 2);
}

}  // namespace

namespace {

// The four-map effects (dynamic-light mode 2) shade the floor where the
// shadow of a cube falls: the cube's corners projected from the light onto
// the floor and then onto the picture give the polygon the shadow must
// fill. The camera looks down at the floor from above; the world cube is
// left out, the light stands to one side of the added cube.
struct FourMapShadow : dynlighttest::DynamicLightScene {
    static constexpr float kFloorAt2 = -2.0f;  // the floor: y = -2 + 0.1 (z - 2)

    Vector3 floorPoint(Vector3 L, Vector3 c) const
    {
        const Vector3 v = {c.x - L.x, c.y - L.y, c.z - L.z};
        const float t = (kFloorAt2 + 0.1f * (L.z - 2.0f) - L.y) / (v.y - 0.1f * v.z);
        return {L.x + t * v.x, L.y + t * v.y, L.z + t * v.z};
    }
    // The white point light a script draws at L (attenuation 2, range 30).
    static ScriptLight scriptPointLight(Vector3 L, int shadows)
    {
        ScriptLight l{};
        l.position = L;
        l.colour = {1.0f, 1.0f, 1.0f};
        l.attenuation = 2.0f;
        l.range = 30.0f;
        l.kind = kPointLightPass;
        l.shadows = shadows;
        return l;
    }
    // A world point on the picture (pixels, top row 0), through the device's
    // view and projection.
    std::array<float, 2> onPicture(Vector3 p) const
    {
        Matrix4 vp;
        mat4Multiply(&vp, &d->matrices[kGLViewMatrix], &d->projectionCopy);
        float q[4];
        for (int j = 0; j < 4; j++) q[j] = p.x * vp[j] + p.y * vp[4 + j] + p.z * vp[8 + j] + vp[12 + j];
        return {(q[0] / q[3] + 1.0f) * 0.5f * drawtest::kSide, (1.0f - (q[1] / q[3] + 1.0f) * 0.5f) * drawtest::kSide};
    }
};

// The convex hull of the points (monotone chain), counter-clockwise.
std::vector<std::array<float, 2>> hull(std::vector<std::array<float, 2>> p)
{
    std::sort(p.begin(), p.end());
    auto cross = [](const std::array<float, 2>& o, const std::array<float, 2>& a, const std::array<float, 2>& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<float, 2>> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); h[k++] = p[i++])
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
    for (size_t i = p.size() - 1, t = k + 1; i > 0; h[k++] = p[--i])
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) k--;
    h.resize(k - 1);
    return h;
}

bool inside(const std::vector<std::array<float, 2>>& h, float x, float y)
{
    for (size_t i = 0; i < h.size(); i++) {
        const auto& a = h[i];
        const auto& b = h[(i + 1) % h.size()];
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
    }
    return true;
}

// The shadow a unit cube at centre casts from the light at L onto the floor
// (its eight corners projected from the light, then onto the picture), the
// cube's own outline, and the rows and columns compared: the polygon's box
// widened by 8 pixels, within the picture.
struct CubeShadow {
    std::vector<std::array<float, 2>> polygon, cube;
    int x0, x1, y0, y1;  // x0 <= x < x1, y0 <= y < y1
};

CubeShadow cubeShadow(const FourMapShadow& f, Vector3 centre, Vector3 L)
{
    std::vector<std::array<float, 2>> floorCorners, cubeCorners;
    for (int k = 0; k < 8; k++) {
        const Vector3 c = {centre.x + ((k & 1) ? 0.5f : -0.5f), centre.y + ((k & 2) ? 0.5f : -0.5f),
                           centre.z + ((k & 4) ? 0.5f : -0.5f)};
        floorCorners.push_back(f.onPicture(f.floorPoint(L, c)));
        cubeCorners.push_back(f.onPicture(c));
    }
    CubeShadow out{hull(floorCorners), hull(cubeCorners), 0, 0, 0, 0};
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (const auto& q : out.polygon)
        for (int a = 0; a < 2; a++) {
            lo[a] = std::min(lo[a], q[size_t(a)] - 8.0f);
            hi[a] = std::max(hi[a], q[size_t(a)] + 8.0f);
        }
    out.x0 = std::max(0, int(lo[0]));
    out.x1 = std::min(drawtest::kSide, int(hi[0]) + 1);
    out.y0 = std::max(0, int(lo[1]));
    out.y1 = std::min(drawtest::kSide, int(hi[1]) + 1);
    return out;
}

TEST_F(FourMapShadow, TheFourMapEffectsShadeThePolygonTheCubeCasts)
{
    VertexBuffer* worldCube = scene->worldVertexBuffers[1];
    scene->worldVertexBuffers[1] = nullptr;
    const Vector3 eye = {0.0f, 6.0f, 4.0f}, dir = {0.0f, -1.0f, 0.8f};
    scene->cameraEye = eye;
    scene->cameraTarget = {eye.x + dir.x, eye.y + dir.y, eye.z + dir.z};
    mat4Identity(&scene->sceneView);
    mat4ViewFromDirection(&scene->sceneView, &eye, &dir, 0.0f);
    const Vector3 centre = {2.0f, 0.0f, 10.0f}, L = {3.5f, 2.5f, 10.0f};
    addCube(centre);
    // Maps fine enough for the shadow's edges to fall within a pixel or two.
    for (int i = 9; i < 13; ++i) ASSERT_TRUE(createSecondarySurface(d, i, 512, 512));
    // The hard effects in render mode 2, the soft ones in render mode 3.
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        effects(mode, mode);
        scene->superRendu = 1;
        createShadowVertexBuffers(scene.get(), scene.get());
        // The light a script draws (its maps the first a surface receives),
        // with its shadows and then without them.
        auto picture = [&](int shadows) {
            clear(0, 0, 0, 0);
            scene->lightPassState.stencilCleared = 0;
            EXPECT_EQ(drawScriptLight(scene.get(), scriptPointLight(L, shadows), true), 1);
            return pixels();
        };
        const std::vector<uint8_t> shadowed = picture(1), plain = picture(0);
        // The shadow; the cube itself hides what lies in its own outline.
        // Compared: the floor pixels around the polygon, those the cube hides
        // left out.
        const CubeShadow cast = cubeShadow(*this, centre, L);
        const auto& polygon = cast.polygon;
        const auto& cube = cast.cube;
        int both = 0, either = 0, dark = 0;
        for (int y = cast.y0; y < cast.y1; y++)
            for (int x = cast.x0; x < cast.x1; x++) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                if (inside(cube, px, py)) continue;
                const size_t i = 4 * (size_t(y) * drawtest::kSide + size_t(x));
                int gain = 0;
                for (int c = 0; c < 3; c++) gain += int(plain[i + size_t(c)]) - int(shadowed[i + size_t(c)]);
                const bool isDark = gain > 24;
                const bool expected = inside(polygon, px, py);
                dark += isDark;
                both += isDark && expected;
                either += isDark || expected;
            }
        EXPECT_GT(both, 300);
        EXPECT_GE(double(both) / double(std::max(either, 1)), 0.9)
            << both << " of " << either << ", " << dark << " dark";
        for (size_t n = 0; n < added.size(); n++) {
            deleteVertexBuffer(scene->addedMorphBuffers[n]);
            scene->addedMorphBuffers[n] = nullptr;
            added[n]->shadowSource = nullptr;
        }
    }
    scene->worldVertexBuffers[1] = worldCube;
}

// A spot map projects its texture: four quarters of four colours, each
// quarter's centre found on the floor through the projector's matrix and
// then on the picture, where the floor shows that quarter's colour.
TEST_F(FourMapShadow, ASpotMapPutsEachTexelWhereItsProjectorSends)
{
    VertexBuffer* worldCube = scene->worldVertexBuffers[1];
    scene->worldVertexBuffers[1] = nullptr;
    const Vector3 eye = {0.0f, 6.0f, 4.0f}, dir = {0.0f, -1.0f, 0.8f};
    scene->cameraEye = eye;
    scene->cameraTarget = {eye.x + dir.x, eye.y + dir.y, eye.z + dir.z};
    mat4Identity(&scene->sceneView);
    mat4ViewFromDirection(&scene->sceneView, &eye, &dir, 0.0f);
    // Red, green, blue and white quarters, rows from the first uploaded.
    const std::array<std::array<int, 3>, 4> colours = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
    std::vector<uint8_t> image(4 * 4 * 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const auto& c = colours[size_t((y / 2) * 2 + x / 2)];
            for (int k = 0; k < 3; k++) image[size_t(4 * (y * 4 + x) + k)] = uint8_t(c[size_t(k)]);
            image[size_t(4 * (y * 4 + x) + 3)] = 255;
        }
    constexpr int kSpotSlot = 5;
    setTextureImage(d, kSpotSlot, 4, 4, image.data(), 4, 4, 1);
    effects(2, 0);
    const float range = 2.0f;
    ASSERT_TRUE(setSpotMapEffectsRadius(scene.get(), range));
    clear(0, 0, 0, 0);
    ScriptLight l{};
    l.position = {0.5f, 3.0f, 10.0f};
    l.colour = {1.0f, 1.0f, 1.0f};
    l.attenuation = 1.0f;
    l.range = range;
    l.kind = kSpotMapPass;
    l.direction = {0.0f, -1.0f, 0.3f};
    l.texture = kSpotSlot;
    ASSERT_EQ(drawScriptLight(scene.get(), l, true), 1);
    const std::vector<uint8_t> picture = pixels();
    // The texel (u, v) is sampled at projector coordinates c with
    // u = 0.5 + c.x / range and v = 0.5 - c.y / range.
    Matrix4 inverse;
    mat4Invert(&inverse, &scene->lightPassState.refMatrices[1]);
    auto unproject = [&](float x, float y, float z) {
        float q[4];
        for (int j = 0; j < 4; j++) q[j] = x * inverse[j] + y * inverse[4 + j] + z * inverse[8 + j] + inverse[12 + j];
        return Vector3{q[0] / q[3], q[1] / q[3], q[2] / q[3]};
    };
    int matched = 0;
    for (int quarter = 0; quarter < 4; quarter++) {
        SCOPED_TRACE(quarter);
        const float u = (quarter % 2) ? 0.75f : 0.25f, v = (quarter / 2) ? 0.75f : 0.25f;
        const float cx = (u - 0.5f) * range, cy = (0.5f - v) * range;
        // The floor point on the projector's ray through (cx, cy).
        const Vector3 a = unproject(cx, cy, -0.5f), b = unproject(cx, cy, 0.5f);
        auto height = [](Vector3 p) { return p.y - (-2.0f + 0.1f * (p.z - 2.0f)); };
        const float t = height(a) / (height(a) - height(b));
        const Vector3 onFloor = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        const std::array<float, 2> at = onPicture(onFloor);
        ASSERT_TRUE(at[0] >= 2 && at[0] < drawtest::kSide - 2 && at[1] >= 2 && at[1] < drawtest::kSide - 2)
            << at[0] << ", " << at[1];
        const std::array<int, 4> got = drawtest::DrawTest::at(picture, int(at[0]), int(at[1]));
        const auto& want = colours[size_t(quarter)];
        // The lit colour is the quarter's, scaled by the light's angle: the
        // channels the quarter has are lit, the others stay dark.
        bool ok = true;
        for (int k = 0; k < 3; k++) ok = ok && (want[size_t(k)] ? got[size_t(k)] > 40 : got[size_t(k)] < 12);
        matched += ok;
        EXPECT_TRUE(ok) << got[0] << " " << got[1] << " " << got[2];
    }
    EXPECT_EQ(matched, 4);
    scene->worldVertexBuffers[1] = worldCube;
}

}  // namespace

namespace {

// One point light beside a floating cube, a script's or carried by an added
// object, drawn with its shadows in dynamic-light modes 0 (stencil volumes),
// 1 (maps resolved into the stencil) and 2 (four maps): each mode darkens
// the polygon the cube's corners cast from the light onto the floor, the
// three masks agree, and the carried light's masks are the script light's.
TEST_F(FourMapShadow, EveryDynamicLightModeShadesThePolygonTheCubeCasts)
{
    VertexBuffer* worldCube = scene->worldVertexBuffers[1];
    scene->worldVertexBuffers[1] = nullptr;
    // The camera's view from its eye and target, as the engine builds it
    // and as the light passes rebuild it for their receive and volume draws
    // (one view for all, or the depths of the passes differ).
    const Vector3 eye = {0.0f, 6.0f, 4.0f}, target = {0.0f, 5.0f, 4.8f};
    const Vector3 look = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    scene->cameraEye = eye;
    scene->cameraTarget = target;
    mat4Identity(&scene->sceneView);
    mat4ViewFromDirection(&scene->sceneView, &eye, &look, 0.0f);
    const Vector3 centre = {2.0f, 0.0f, 10.0f}, L = {3.5f, 2.5f, 10.0f};
    addCube(centre);
    // The carried light's carrier, at the light: it neither casts, takes
    // shadows nor is drawn, so the light alone differs from the script's.
    const int carrier = addCube(L);
    setObjectShadowVisible(added[size_t(carrier)], 0);
    scene->addedCastsShadows[carrier] = 0;
    MeshObjectLight& carried = added[size_t(carrier)]->lights[0];
    carried.state = 2.0f;  // the attenuation
    carried.range = 30.0f;
    carried.position = {0.0f, 0.0f, 0.0f};
    carried.colour[0] = carried.colour[1] = carried.colour[2] = 1.0f;
    carried.mode = 0;     // a point light
    carried.spotmap = 1;  // every caster, not its carrier alone
    carried.detail = uint8_t(scene->shadowMapPrecision);
    carried.penumbra = 0.042f;
    carried.scale = 1.0f;
    carried.shadow = 1;
    scene->occlusionRange = 20.0f;
    scene->occlusionRangeSecond = 10.0f;
    for (int i = 9; i < 13; ++i) ASSERT_TRUE(createSecondarySurface(d, i, 512, 512));
    // The light drawn over the frame's image: the floor's and the cube's
    // depths laid first (the image the dynamic lights are added to holds
    // them; the volumes count against them), its colour then cleared.
    // The light is a script's or the one the carrier carries (drawn by the
    // dispatch).
    auto draw = [&](bool byCarrier, int shadows) {
        scene->lightPassState.stencilCleared = 0;
        if (byCarrier) {
            d->lightCount = 0;
            drawDynamicLights(scene.get(), shadows != 0);
            return;
        }
        EXPECT_EQ(drawScriptLight(scene.get(), scriptPointLight(L, shadows), true), 1);
    };
    auto picture = [&](bool byCarrier, int shadows) {
        clear(0, 0, 0, 0);
        draw(byCarrier, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        draw(byCarrier, shadows);
        return pixels();
    };
    // Per mode, the pixels the shadows darkened (against the same light
    // without them).
    const int modes[] = {0, 1, 2};
    std::vector<std::vector<uint8_t>> dark;  // by source, then by mode
    for (bool byCarrier : {false, true}) {
        for (int mode : modes) {
            effects(mode, mode);
            scene->superRendu = 1;
            createShadowVertexBuffers(scene.get(), scene.get());
            // The floor takes the stencil marks of the maps (mode 1): in a loaded
            // scene the frame's own map pass marks the room around the camera
            // and the rooms its casters stand in as receivers.
            scene->worldShadowMapReceiver[0] = 1;
            const std::vector<uint8_t> shadowed = picture(byCarrier, 1), plain = picture(byCarrier, 0);
            std::vector<uint8_t> m(size_t(drawtest::kSide) * drawtest::kSide, 0);
            for (size_t i = 0; i < m.size(); i++) {
                int gain = 0;
                for (int c = 0; c < 3; c++) gain += int(plain[4 * i + size_t(c)]) - int(shadowed[4 * i + size_t(c)]);
                m[i] = gain > 24;
            }
            dark.push_back(std::move(m));
            for (size_t n = 0; n < added.size(); n++) {
                deleteVertexBuffer(scene->addedMorphBuffers[n]);
                scene->addedMorphBuffers[n] = nullptr;
                added[n]->shadowSource = nullptr;
            }
        }
    }
    // The shadow, and the pixels compared around it (those the cube hides
    // left out).
    const CubeShadow cast = cubeShadow(*this, centre, L);
    std::vector<uint8_t> expected(size_t(drawtest::kSide) * drawtest::kSide, 0),
        compared(size_t(drawtest::kSide) * drawtest::kSide, 0);
    for (int y = cast.y0; y < cast.y1; y++)
        for (int x = cast.x0; x < cast.x1; x++) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const size_t i = size_t(y) * drawtest::kSide + size_t(x);
            compared[i] = !inside(cast.cube, px, py);
            expected[i] = inside(cast.polygon, px, py);
        }
    auto iou = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int* common) {
        int both = 0, either = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (!compared[i]) continue;
            both += a[i] && b[i];
            either += a[i] || b[i];
        }
        *common = both;
        return double(both) / double(std::max(either, 1));
    };
    for (size_t k = 0; k < dark.size(); k++) {
        SCOPED_TRACE(k < 3 ? "script light" : "carried light");
        SCOPED_TRACE(modes[k % 3]);
        int both = 0;
        const double withPolygon = iou(dark[k], expected, &both);
        EXPECT_GT(both, 300);
        EXPECT_GE(withPolygon, 0.9) << both << " in common";
        for (size_t j = k + 1; j < (k / 3 + 1) * 3; j++) {
            SCOPED_TRACE(modes[j % 3]);
            EXPECT_GE(iou(dark[k], dark[j], &both), 0.9) << both << " in common";
        }
        // The carried light casts the script light's shadow.
        if (k < 3) {
            EXPECT_GE(iou(dark[k], dark[k + 3], &both), 0.9) << both << " in common";
        }
    }
    scene->worldVertexBuffers[1] = worldCube;
}

}  // namespace
