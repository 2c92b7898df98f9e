// The scene render's overlays on the recording device: the reflector contact
// thresholds, the bracket arms and the line behind the camera, the range
// circle's segment limit and the halo behind the camera, the focus gizmo's
// choices, the metaball rebuild from marker objects, the lightning bolts'
// period, zero length and last point, the keyframe path's key walk, and the
// sun sprite's place and size against the device's own CPU projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "procgen/metaballs.h"
#include "render/device/line_batch.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/scene_overlays.h"
#include "scene/scene_animation.h"
#include "scene/thunder_banks.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

using simplepathtest::SimplePathTest;

struct SceneOverlays : SimplePathTest {
    VertexBuffer* arrow = nullptr;
    VertexBuffer ribbon;
    int32_t table[1024];

    void SetUp() override
    {
        SimplePathTest::SetUp();
        if (HasFatalFailure()) return;
        MeshObject* shape = cube(0.2f);
        arrow = buildVertexBufferFromMesh(d, shape, VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_NORMAL, nullptr);
        setOverlayArrow(arrow);
        VertexBuffer_construct(&ribbon);
        ribbon.device = d;
        ribbon.flags = VB_XYZ | VB_DIFFUSE | VB_TEX0;
        allocateVertexBufferNoKeys(&ribbon, 24, 132);
        for (int k = 0; k < 11; ++k) {
            const int i = 2 * k + 2;
            setFaceIndices(&ribbon, 4 * k, i - 2, i - 1, i + 1);
            setFaceIndices(&ribbon, 4 * k + 1, i - 2, i + 1, i);
            setFaceIndices(&ribbon, 4 * k + 2, i - 1, i - 2, i);
            setFaceIndices(&ribbon, 4 * k + 3, i - 1, i, i + 1);
        }
        unlockIndexBuffer(&ribbon);
        // Positive and negative numbers, so that both remainder signs occur.
        for (int i = 0; i < 1024; ++i) table[i] = (i * 7919) % 2001 - 1000;
        setThunderRibbon(&ribbon, table);
    }
    void TearDown() override
    {
        setOverlayArrow(nullptr);
        setThunderRibbon(nullptr, nullptr);
        releaseVertexBuffer(&ribbon);
        deleteVertexBuffer(arrow);
        SimplePathTest::TearDown();
    }
    // A box object with the world bounds (min x, max x, min y, max y, min z, max z).
    MeshObject* boxed(float x0, float x1, float y0, float y1, float z0, float z1)
    {
        MeshObject* o = cube();
        const float b[6] = {x0, x1, y0, y1, z0, z1};
        std::memcpy(o->worldBox, b, sizeof b);
        o->position = {(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2};
        return o;
    }
    // Where the device's own CPU projection puts a world point (a projected
    // 3D line of zero length).
    std::array<float, 3> deviceProjection(Vector3 p)
    {
        recording::Recorder rec(d);
        drawLine3DProjected(d, p, p, 1, 1, 1);
        flushLines(d);
        const std::vector<recording::Line> lines = rec.lines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::array<float, 3>{} : lines[0].a;
    }
};

TEST_F(SceneOverlays, ReflectorContactThresholds)
{
    const MeshObject* reflector = boxed(-10, 10, 0, 0.5f, -10, 10);
    const Vector4 flat = {0, 1, 0, 0};
    struct Case {
        const char* what;
        Vector4 plane;
        int mode;
        float halfWidth, top;
        bool stands;
    };
    // The reflector's footprint is 400; 0.8 of it is 320 (side 17.8885).
    const float side80 = std::sqrt(320.0f) / 2;
    const Case cases[] = {
        {"standing box", flat, 1, 1, 3, true},
        {"normal y 0.9", {std::sqrt(1 - 0.81f), 0.9f, 0, 0}, 1, 1, 3, true},
        {"normal y 0.89", {std::sqrt(1 - 0.89f * 0.89f), 0.89f, 0, 0}, 1, 1, 3, false},
        {"mode 2", flat, 2, 1, 3, false},
        {"80 % of the footprint", flat, 1, side80, 3, true},
        {"wider than 80 %", flat, 1, side80 * 1.01f, 3, false},
        {"top exactly 2 above", flat, 1, 1, 2, false},
        {"top just over 2 above", flat, 1, 1, 2.01f, true},
    };
    for (const Case& c : cases) {
        const MeshObject* o = boxed(-c.halfWidth, c.halfWidth, 0, c.top, -c.halfWidth, c.halfWidth);
        EXPECT_EQ(standsOnReflector(o, reflector, c.plane, c.mode), c.stands) << c.what;
    }
    MeshObject* empty = boxed(-1, 1, 0, 3, -1, 1);
    empty->faceCount = 0;
    EXPECT_FALSE(standsOnReflector(empty, reflector, flat, 1));
    EXPECT_FALSE(standsOnReflector(reflector, reflector, flat, 1));
    // Far below the reflector's bottom, with the reflector above its position.
    EXPECT_FALSE(standsOnReflector(boxed(-1, 1, -30, 2.5f, -1, 1), reflector, flat, 1));
}

TEST_F(SceneOverlays, GroupBracketsOfASideTenCubeHaveArmsOfPoint577)
{
    MeshObject* o = cube(10.0f);
    MeshObject* members[1] = {o};
    recording::Recorder rec(d);
    drawGroupBrackets(members, 0, {0, 0, 20});
    flushLines(d);
    const std::vector<recording::Line> lines = rec.lines();
    ASSERT_EQ(lines.size(), 24u);
    for (const recording::Line& l : lines) {
        const float len = std::sqrt((l.b[0] - l.a[0]) * (l.b[0] - l.a[0]) + (l.b[1] - l.a[1]) * (l.b[1] - l.a[1]) +
                                    (l.b[2] - l.a[2]) * (l.b[2] - l.a[2]));
        EXPECT_NEAR(len, 1.0f / std::sqrt(3.0f), 1e-4f);
        EXPECT_EQ(l.colour, (std::array<float, 3>{1, 1, 0}));
    }
    // The first corner is (min x, min y, min z) = position - 5.25 on each axis.
    EXPECT_NEAR(lines[0].a[0], -5.25f, 1e-4f);
    EXPECT_NEAR(lines[0].a[2], 20 - 5.25f, 1e-4f);
}

TEST_F(SceneOverlays, ObjectBracketsStoreTheBoxAndDrawFiveLinesPerArm)
{
    MeshObject* o = cube(2.0f);
    o->position = {0, 0, 10};
    recording::Recorder rec(d);
    drawObjectBrackets(o);
    flushLines(d);
    EXPECT_NEAR(o->worldBox[0], -1.05f, 1e-5f);
    EXPECT_NEAR(o->worldBox[5], 11.05f, 1e-5f);
    const std::vector<recording::Line> lines = rec.lines();
    ASSERT_EQ(lines.size(), 24u * 5u);
    EXPECT_EQ(lines[0].colour, (std::array<float, 3>{0.5f, 0.5f, 0}));
    EXPECT_EQ(lines[4].colour, (std::array<float, 3>{1, 1, 0}));
    // No vertex: the reset box, minimum above maximum.
    MeshObject* none = object();
    drawObjectBrackets(none);
    EXPECT_EQ(none->worldBox[0], 100000.0f);
    EXPECT_EQ(none->worldBox[1], -100000.0f);
}

TEST_F(SceneOverlays, ABracketLineWithOneEndBehindTheCameraIsNotDrawn)
{
    recording::Recorder rec(d);
    drawBracketLine({0, 0, 5}, {1, 0, -1}, 1, 1, 0);
    flushLines(d);
    EXPECT_TRUE(rec.lines().empty());
    drawBracketLine({0, 0, 5}, {1, 0, 6}, 1, 1, 0);
    flushLines(d);
    EXPECT_EQ(rec.lines().size(), 5u);
}

TEST_F(SceneOverlays, RangeCircleSegments)
{
    EXPECT_EQ(rangeCircleSegments(256.0f, 256.0f), 80);
    EXPECT_EQ(rangeCircleSegments(0.0f, 256.0f), 0);
    EXPECT_EQ(rangeCircleSegments(-1.0f, 256.0f), 0);
    EXPECT_EQ(rangeCircleSegments(NAN, 256.0f), 0);
    EXPECT_EQ(rangeCircleSegments(INFINITY, 256.0f), 0);
    // 101 computed segments and far more are drawn with 100.
    const float r101 = 256.0f * std::pow(85.0f / 64.0f, 2.0f) * 1.0001f;
    EXPECT_EQ(rangeCircleSegments(r101, 256.0f), 100);
    EXPECT_EQ(rangeCircleSegments(1e30f, 256.0f), 100);
}

TEST_F(SceneOverlays, HalosAndRangeCirclesOfTheStoppedSimplePath)
{
    d->lightCount = 2;
    d->lights[0].position = {0, 0, 5};
    d->lights[0].attenuation = 1e-6f;    // a huge circle: 100 segments
    d->lights[1].position = {0, 0, -5};  // behind the camera: nothing
    d->lights[1].attenuation = 1.0f;
    recording::Recorder rec(d);
    drawLightHalos(1);
    flushQuads(d);
    flushLines(d);
    EXPECT_EQ(rec.quads().size(), 1u);
    // Two circles of 100 segments, five lines each.
    EXPECT_EQ(rec.lines().size(), 2u * 100u * 5u);
    // While the scene plays, with the halo switch at 0, nothing.
    rec.clear();
    animationPlaying = 1;
    drawLightHalos(0);
    flushQuads(d);
    flushLines(d);
    EXPECT_TRUE(rec.quads().empty());
    // Playing with the switch on: the halo, no circles.
    drawLightHalos(1);
    flushQuads(d);
    flushLines(d);
    EXPECT_EQ(rec.quads().size(), 1u);
    EXPECT_TRUE(rec.lines().empty());
}

TEST_F(SceneOverlays, TheGizmoSkipsABadPlantFocusAndTagBrackets)
{
    recording::Recorder rec(d);
    plantFocus = 1;
    mainScene.editing.focusIndex = 3;  // no plant
    drawFocusGizmo(1);
    flushLines(d);
    EXPECT_TRUE(rec.drawsOf(arrow).empty());
    plantFocus = 0;
    focusIsAdded = 1;
    MeshObject* tag = cube();
    std::strcpy(tag->name, "TAG");
    mainScene.editing.focusIndex = addAdded(tag);
    drawFocusGizmo(1);
    flushLines(d);
    EXPECT_EQ(rec.drawsOf(arrow).size(), 3u);
    EXPECT_TRUE(rec.lines().empty());
    rec.clear();
    focusIsAdded = 0;
    mainScene.editing.focusIndex = addWorld(cube());
    drawFocusGizmo(1);
    flushLines(d);
    const std::vector<const recording::Draw*> gizmo = rec.drawsOf(arrow);
    ASSERT_EQ(gizmo.size(), 3u);
    EXPECT_EQ(gizmo[0]->textureStage0, 1090);
    EXPECT_EQ(gizmo[2]->textureStage0, 1092);
    EXPECT_EQ(rec.lines().size(), 120u);
    // Out of range: nothing.
    rec.clear();
    mainScene.editing.focusIndex = 40;
    drawFocusGizmo(1);
    EXPECT_TRUE(rec.drawsOf(arrow).empty());
}

TEST_F(SceneOverlays, MetaballMarkersRebuildFromKind666And667)
{
    constructStaticMetaballSets();
    recording::Recorder rec(d);
    metaballsChanged = 1;
    addWorld(cube());
    drawMetaballMarkers();
    EXPECT_EQ(metaballsChanged, 0);  // no marker object: cleared, nothing drawn
    flushLines(d);
    EXPECT_TRUE(rec.lines().empty());
    MeshObject* a = cube(1.0f);
    a->kind = 666;
    a->position = {0, 0, 6};
    MeshObject* b = cube(1.0f);
    b->kind = 666;
    b->position = {0.8f, 0, 6};
    MeshObject* c = cube(0.4f);
    c->kind = 667;
    c->position = {-0.6f, 0, 6};
    addWorld(a);
    addWorld(b);
    addWorld(c);
    metaballsChanged = 1;
    drawMetaballMarkers();
    EXPECT_EQ(metaballsChanged, 0);
    EXPECT_EQ(sceneMetaballs->sphereCount, 3);
    EXPECT_FLOAT_EQ(sceneMetaballs->iso, 50.0f / 70.0f);
    EXPECT_FLOAT_EQ(sceneMetaballs->cellSize, 27.0f * 9.95f / 100.0f + 0.5f);
    const std::vector<recording::Line> lines = rec.lines();
    ASSERT_GT(lines.size(), 0u);
    EXPECT_EQ(lines.size() % 3, 0u);
    for (const recording::Line& l : lines) EXPECT_EQ(l.colour, (std::array<float, 3>{0, 0, 1}));
    releaseStaticMetaballSets();
}

TEST_F(SceneOverlays, BoltShapesComeBackAfter512Draws)
{
    resetAllThunderBanks();
    ThunderBank& bank = thunderBanks[0];
    bank.count = 1;
    bank.bolts[0] = {{0, 0, 6}, {0, 4, 6}, 1.0f, 0, 0, 1, nullptr};
    recording::Recorder rec(d);
    drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(bank.bolts[0].seed, 50);
    std::vector<Vector3> first(boltPoints, boltPoints + kBoltPoints);
    EXPECT_EQ(rec.drawsOf(&ribbon).size(), 1u);
    drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    bool differs = false;
    for (int k = 0; k < kBoltPoints; ++k) differs = differs || std::memcmp(&first[k], &boltPoints[k], 12) != 0;
    EXPECT_TRUE(differs);
    for (int n = 2; n < 512; ++n) drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(bank.bolts[0].seed, 512 * 50 % 1024);
    drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    for (int k = 0; k < kBoltPoints; ++k) EXPECT_EQ(std::memcmp(&first[k], &boltPoints[k], 12), 0) << k;
    // The ribbon ends at point 11, and its width is |B - A| / 70 x 2.
    const float* p = ribbon.positions;
    const Vector3 mid = {(p[66] + p[69]) / 2, (p[67] + p[70]) / 2, (p[68] + p[71]) / 2};
    EXPECT_NEAR(mid.x, boltPoints[11].x, 1e-5f);
    EXPECT_NEAR(mid.y, boltPoints[11].y, 1e-5f);
    EXPECT_LT(mid.y, 4.0f);
    const float width = std::hypot(p[69] - p[66], p[70] - p[67], p[71] - p[68]);
    EXPECT_NEAR(width, 2.0f * 4.0f / 70.0f, 1e-5f);
}

TEST_F(SceneOverlays, AZeroLengthBoltAndAnEmptyBank)
{
    resetAllThunderBanks();
    ThunderBank& bank = thunderBanks[0];
    bank.count = 1;
    bank.bolts[0] = {{1, 2, 6}, {1, 2, 6}, 0.5f, 7, 0, 1, nullptr};
    drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    for (const Vector3& v : boltPoints) {
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.y, 2.0f);
        EXPECT_EQ(v.z, 6.0f);
    }
    EXPECT_EQ(bank.bolts[0].seed, 57);
    bank.count = 0;
    setRenderState(d, 6, 18);
    recording::Recorder rec(d);
    drawThunderBolts(&bank, {0, 0, 0}, {0, 0, 1});
    EXPECT_TRUE(rec.drawsOf(&ribbon).empty());
    settleOwedGlCalls();  // a disable waits for the next draw
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(upVector.y, -1.0f);
    EXPECT_EQ(upVector.x, 0.0f);
}

TEST_F(SceneOverlays, KeyframePathsWalkOnlyTheStoredKeys)
{
    auto store = std::make_unique<SceneAnimation>();
    SceneAnimation* a = store.get();
    SceneAnimation_construct(a);
    a->present = 1;
    a->nbFrames = 0;
    ASSERT_TRUE(ensureCameraKeyTables(a));
    a->keyEye[0] = {0, 0, 3};
    a->keyTarget[0] = {0, 0, 6};
    recording::Recorder rec(d);
    drawKeyframePaths(a);
    EXPECT_EQ(rec.drawsOf(arrow).size(), 1u);
    EXPECT_TRUE(rec.lines().empty());
    // NBFRAMES beyond the stored keys reads only the stored key.
    rec.clear();
    a->nbFrames = 6;
    drawKeyframePaths(a);
    EXPECT_EQ(rec.drawsOf(arrow).size(), 1u);
    freeAnimationKeyTables(a);
    // Three keys: three arrows and two pairs of lines; a key whose target
    // is within 0.01 of its eye draws no arrow but keeps its lines.
    a->nbFrames = 2;
    ASSERT_TRUE(ensureCameraKeyTables(a));
    for (int i = 0; i < 3; ++i) {
        a->keyEye[i] = {float(i), 0, 3};
        a->keyTarget[i] = {float(i), 0, 6};
    }
    a->keyTarget[2] = a->keyEye[2];
    rec.clear();
    drawKeyframePaths(a);
    EXPECT_EQ(rec.drawsOf(arrow).size(), 2u);
    EXPECT_EQ(rec.lines().size(), 4u);
    // A disabled animation draws nothing.
    rec.clear();
    a->present = 0;
    drawKeyframePaths(a);
    EXPECT_TRUE(rec.draws.empty());
    freeAnimationKeyTables(a);
}

TEST_F(SceneOverlays, TheSunSpriteSitsOnTheProjectionWithItsSize)
{
    SceneContext& s = mainScene;
    s.cameraEye = {0, 0, 0};
    Vector3 dir = {0.2f, -0.1f, -1.0f};  // the daylight travels away: the sun ahead, right and down
    vec3Normalize(&dir);
    s.dayLightVector = dir;
    s.dayLightScale = 1.0f;
    s.dayLightColor = {1.0f, 0.9f, 0.5f, 0.0f};
    s.reflectionDrawing = 0;
    const Vector3 sun = {-dir.x * 100, -dir.y * 100, -dir.z * 100};
    const std::array<float, 3> expected = deviceProjection(sun);
    recording::Recorder rec(d);
    drawDayLightScreenOverlay(&s);
    const std::vector<recording::Quad> quads = rec.quads();
    ASSERT_EQ(quads.size(), 2u);  // the far sun and the near glow
    const recording::Quad& q = quads[0];
    EXPECT_NEAR(q.x + q.w / 2, expected[0], 1.0f);
    EXPECT_NEAR(q.y + q.h / 2, expected[1], 1.0f);
    const float depth = sun.z;  // the view is the identity
    const float half = 64.0f * d->distanceToScreen / depth / (float(d->deviceWidth) / 1920.0f);
    EXPECT_NEAR(q.w / 2, half, half * 1e-4f);
    const float alpha = -dir.z;  // the view axis (0, 0, 1) against the sun's direction
    EXPECT_NEAR(q.colour[3], alpha, 1e-5f);
    EXPECT_NEAR(q.colour[1], 0.9f, 1e-6f);
    // The sun behind the camera: neither sprite.
    rec.clear();
    s.dayLightVector = {0, 0, 1};
    drawDayLightScreenOverlay(&s);
    EXPECT_TRUE(rec.quads().empty());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

// Link records from a package name objects by index: owners and partners
// outside the tables, and counts beyond a record's 32 partners, draw
// nothing and add no metaball.
TEST_F(SceneOverlays, LinksWithBadIndicesDrawNothing)
{
    constructStaticMetaballSets();
    MeshObject* a = cube(1.0f);
    a->kind = 666;
    const int owner = addWorld(a);
    const int partner = addWorld(cube(1.0f));
    SceneContext& s = mainScene;
    s.objectLinkCount = 4;
    s.objectLinks[0] = {};
    s.objectLinks[0].key = 200;  // no such world object
    s.objectLinks[0].kind = 1;
    s.objectLinks[0].linkCount = 1;
    s.objectLinks[0].linked[0] = int16_t(partner);
    s.objectLinks[1] = {};
    s.objectLinks[1].key = int16_t(owner);
    s.objectLinks[1].kind = 1;
    s.objectLinks[1].linkCount = 1;
    s.objectLinks[1].linked[0] = -7;
    s.objectLinks[2] = {};
    s.objectLinks[2].key = 0;  // an added object that does not exist
    s.objectLinks[2].kind = 0;
    s.objectLinks[2].linkCount = 1;
    s.objectLinks[2].linked[0] = 3;
    s.objectLinks[3] = {};
    s.objectLinks[3].key = int16_t(owner);
    s.objectLinks[3].kind = -1;
    s.objectLinks[3].linkCount = 30000;  // beyond the record: read as 32 partners, none valid
    for (int16_t& l : s.objectLinks[3].linked) l = 9999;
    recording::Recorder rec(d);
    drawObjectLinks();
    flushLines(d);
    EXPECT_TRUE(rec.lines().empty());
    metaballsChanged = 1;
    drawMetaballMarkers();
    EXPECT_EQ(sceneMetaballs->tubeCount, 0);
    EXPECT_EQ(sceneMetaballs->sphereCount, 1);  // the marker object itself
    // One good link: two red circles of 16 segments and the capsule.
    s.objectLinks[1].linked[0] = int16_t(partner);
    mainScene.worldObjects[partner]->position = {1, 0, 5};
    rec.clear();
    drawObjectLinks();
    flushLines(d);
    EXPECT_EQ(rec.lines().size(), size_t(2 * 16 + 16 * 3 + 2 * 16 * 8));
    s.objectLinkCount = 0;
    releaseStaticMetaballSets();
}

}  // namespace
