// The frame's mirrors: the plane table (merging, the view test, the table's
// limits, the objects that take part, the lists emptied), the blur rings and
// the mirror mode on their own; then, under GL, a floor mirror under a cube
// drawn by the frame render driver without the mirror switches: nothing is
// gathered and the frame is the frame without the mirror.
#include "renderers/mirror_passes.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/view_utilities.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/daylit_world.h"

using namespace effect_slot;

namespace {

struct MirrorPlaneTables : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;
    void TearDown() override
    {
        clearMirrorPlaneLists(scene.get());
        scene->worldCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    // A visible world object of the kind with the planes given.
    MeshObject* world(std::vector<Vector4> planes, int kind = kMeshKindEmpty)
    {
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        o->kind = kind;
        for (size_t i = 0; i < planes.size() && i < 6; i++) o->planes[i] = planes[i];
        o->planeCount = int32_t(planes.size());
        setObjectFrameVisible(o, 1);
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
    // Looking down the -y axis, so that floors face the camera.
    void gather(Vector3 eye = {0, 5, 0}, Vector3 target = {0, 0, 0.5f})
    {
        gatherMirrorPlanes(scene.get(), eye, target);
    }
    std::vector<int> objectsOf(int r) const
    {
        std::vector<int> out;
        for (const LinkedListNode* n = scene->mirrorPlanes.records[r].objects.head; n; n = n->next)
            out.push_back(n->value);
        return out;
    }
};

void expectPlane(Vector4 got, Vector4 want)
{
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
    EXPECT_NEAR(got.w, want.w, 1e-6f);
}

TEST_F(MirrorPlaneTables, CoincidentPlanesShareOneRecordEitherWayRound)
{
    struct Case {
        Vector4 first, second;
        int records;
    } cases[] = {
        {{0, 1, 0, -2}, {0, -1, 0, 2}, 1},          // the same plane facing the other way
        {{0, 1, 0, -2}, {0, 1, 0, -2.0005f}, 1},    // within 0.001
        {{0, 1, 0, -2}, {0, 1, 0, -2.002f}, 2},     // beyond it
        {{0, 1, 0, -2}, {0, 1, 0, 2}, 2},           // a parallel plane
        {{0, 1, 0, -2}, {0.1f, 0.995f, 0, -2}, 2},  // dot 0.995 is no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        TearDown();
        objects.clear();
        world({c.first});
        world({c.second});
        gather();
        ASSERT_EQ(scene->mirrorPlanes.count, c.records);
        if (c.records == 1) {
            EXPECT_EQ(objectsOf(0), (std::vector<int>{0, 1}));
            EXPECT_EQ(scene->mirrorPlanes.records[0].objectCount, 2);
            expectPlane(scene->mirrorPlanes.records[0].plane, c.first);  // the first object's plane
        }
    }
}

TEST_F(MirrorPlaneTables, RecordsHoldTheNormalisedPlaneAndTheFirstBlurSettings)
{
    MeshObject* o = world({{0, 2, 0, -4}});
    o->planeNb[0] = 4;
    o->planeStep[0] = 0.002f;
    MeshObject* p = world({{0, 1, 0, -2}});
    p->planeNb[0] = 9;
    gather();
    ASSERT_EQ(scene->mirrorPlanes.count, 1);
    const MirrorPlaneRecord& r = scene->mirrorPlanes.records[0];
    expectPlane(r.plane, {0, 1, 0, -2});
    expectPlane(o->planes[0], {0, 2, 0, -4});  // the object keeps its own plane
    EXPECT_EQ(r.blurRingCount, 4);
    EXPECT_FLOAT_EQ(r.blurStep, 0.002f);
    EXPECT_EQ(objectsOf(0), (std::vector<int>{0, 1}));
}

TEST_F(MirrorPlaneTables, PlanesFacingAlongTheViewJoinButDoNotStart)
{
    // The view along +z; a plane whose normal makes u.v = 0.7 with it.
    const Vector3 eye = {0, 0, 0}, target = {0, 0, 1};
    const Vector4 along = {std::sqrt(0.51f), 0, 0.7f, -3};
    Vector3 u = {along.x, along.y, along.z};
    vec3Normalize(&u);
    ASSERT_GE(u.z, 0.7f);
    ASSERT_LT(u.z, 0.7f + 1e-6f);
    world({along});
    gather(eye, target);
    EXPECT_EQ(scene->mirrorPlanes.count, 0);  // starts no record
    // Made first by a plane facing the camera the other way round, the
    // record takes it.
    TearDown();
    objects.clear();
    world({{-along.x, -along.y, -along.z, -along.w}});
    world({along});
    gather(eye, target);
    ASSERT_EQ(scene->mirrorPlanes.count, 1);
    EXPECT_EQ(objectsOf(0), (std::vector<int>{0, 1}));
    // Just below 0.7 a record is made.
    TearDown();
    objects.clear();
    world({{std::sqrt(0.52f), 0, std::sqrt(0.48f), -3}});
    gather(eye, target);
    EXPECT_EQ(scene->mirrorPlanes.count, 1);
}

TEST_F(MirrorPlaneTables, OnlyVisibleEmptyObjectsWithPlanesTakePart)
{
    world({{0, 1, 0, 1}}, kMeshKindExterior);
    world({{0, 1, 0, 2}}, 1);  // PLAIN
    MeshObject* hidden = world({{0, 1, 0, 3}});
    setObjectFrameVisible(hidden, 0);
    MeshObject* none = world({{0, 1, 0, 4}});
    none->planeCount = 0;
    world({{0, 1, 0, 5}});
    gather();
    ASSERT_EQ(scene->mirrorPlanes.count, 1);
    EXPECT_EQ(objectsOf(0), (std::vector<int>{4}));
}

TEST_F(MirrorPlaneTables, The129thDistinctPlaneIsIgnoredAndPlaneCountsAboveSixReadSix)
{
    for (int k = 0; k < 129; k++) world({{0, 1, 0, -float(k)}});
    world({{0, -1, 0, 5}});  // joins record 5 after the table is full
    gather();
    ASSERT_EQ(scene->mirrorPlanes.count, kMirrorPlaneRecords);
    for (int r = 0; r < kMirrorPlaneRecords; r++) {
        const std::vector<int> want = r == 5 ? std::vector<int>{5, 129} : std::vector<int>{r};
        EXPECT_EQ(objectsOf(r), want) << r;
    }
    // Nine planes claimed, six stored: six records.
    TearDown();
    objects.clear();
    MeshObject* o = world({{0, 1, 0, 1}, {0, 1, 0, 2}, {0, 1, 0, 3}, {0, 1, 0, 4}, {0, 1, 0, 5}, {0, 1, 0, 6}});
    o->planeCount = 9;
    gather();
    EXPECT_EQ(scene->mirrorPlanes.count, 6);
}

TEST_F(MirrorPlaneTables, ThePassesEmptyTheListsAndKeepTheCount)
{
    world({{0, 1, 0, 1}});
    world({{0, 1, 0, 1}});
    world({{0, 1, 0, 2}});
    gather();
    ASSERT_EQ(scene->mirrorPlanes.count, 2);
    // No device, no mirrors drawn: the lists are emptied all the same.
    drawMirrorPasses(scene.get(), true, true, 256, 256);
    EXPECT_EQ(scene->mirrorPlanes.count, 2);
    for (int r = 0; r < 2; r++) {
        EXPECT_EQ(scene->mirrorPlanes.records[r].objects.head, nullptr);
        EXPECT_EQ(scene->mirrorPlanes.records[r].objects.tail, nullptr);
        EXPECT_EQ(scene->mirrorPlanes.records[r].objects.count, 0);
        EXPECT_EQ(scene->mirrorPlanes.records[r].objectCount, 0);
    }
    // The next gathering starts from an empty table.
    gather();
    EXPECT_EQ(scene->mirrorPlanes.count, 2);
    EXPECT_EQ(objectsOf(0), (std::vector<int>{0, 1}));
}

TEST(MirrorBlur, RingsFollowTheRingCountAndTheStep)
{
    const Vector4 params = mirrorBlurParams(4, 0.002f);
    EXPECT_FLOAT_EQ(params.x, 0.0f);
    EXPECT_FLOAT_EQ(params.y, 0.002f);
    EXPECT_FLOAT_EQ(params.z, 1.0f);
    EXPECT_FLOAT_EQ(params.w, 0.25f);
    const std::vector<float> radii = mirrorBlurRingRadii(params);
    ASSERT_EQ(radii.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(radii[size_t(i)], 0.002f * float(i + 1), 1e-7f);
    EXPECT_EQ(mirrorBlurRingRadii(mirrorBlurParams(1, 0.01f)).size(), 1u);
    EXPECT_EQ(mirrorBlurRingRadii({0, 0.001f, 1, 0}).size(), 64u);  // the effect's own limit
}

TEST(MirrorMode, DetailsChooseTheTechniqueAndTheSurface)
{
    SceneContextPtr scene = makeSceneContext();
    EXPECT_EQ(scene->classScene, kTextureMirrors);  // a new scene: texture mirrors on the sixth surface
    EXPECT_EQ(scene->reflectionEffectSurfaceConstant, kMirrorTargetSixth);
    EXPECT_EQ(scene->reflectionEffectSurface, kMirrorTextureSixth);
    struct Case {
        int param;
        bool taken;
        int mode, target, texture;
    } cases[] = {
        {2, true, kTextureMirrors, kMirrorTargetEighth, kMirrorTextureEighth},
        {0, true, kStencilMirrors, kMirrorTargetEighth, kMirrorTextureEighth},  // the surface stays
        {-1, true, kTextureMirrorsNoComposite, kMirrorTargetSixth, kMirrorTextureSixth},
        {3, false, kTextureMirrorsNoComposite, kMirrorTargetSixth, kMirrorTextureSixth},
        {-3, false, kTextureMirrorsNoComposite, kMirrorTargetSixth, kMirrorTextureSixth},
        {-2, true, kTextureMirrorsNoComposite, kMirrorTargetEighth, kMirrorTextureEighth},
        {1, true, kTextureMirrors, kMirrorTargetSixth, kMirrorTextureSixth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(setMirrorMode(scene.get(), c.param), c.taken);
        EXPECT_EQ(scene->classScene, c.mode);
        EXPECT_EQ(scene->reflectionEffectSurfaceConstant, c.target);
        EXPECT_EQ(scene->reflectionEffectSurface, c.texture);
    }
    EXPECT_FALSE(setMirrorMode(nullptr, 1));
}

}  // namespace

// ---- Under GL ----

namespace {

constexpr int kCubeTexture = 2;   // red
constexpr int kFloorTexture = 3;  // black, drawn additively: it adds nothing over the reflection
constexpr float kFloorY = -1.0f;

// A camera at the origin looking along +z (60 degrees) onto a 256 x 256
// surface; a red cube from (-1, 0.5, 6) to (1, 1.5, 8) above a floor mirror
// at y = -1 (plane (0, 1, 0, 1)) that covers x from -10 to 0 and z from 1.5
// to 30, so that the right half of the reflected cube falls outside the
// mirror. Both are faceted EMPTY world objects; the floor's faces are of the additive class, so its stencil mask is
// drawn (the mask draws the blended classes) while its colour adds nothing.
struct MirrorFrames : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    int floor = -1, cube = -1;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1};
        scene->renderDrawDaylight = 0;
        scene->renderDrawLights = 0;
        daylit::setFrontCamera(d);
        uploadSolid(kCubeTexture, 255, 0, 0, 255);
        uploadSolid(kFloorTexture, 0, 0, 0, 255);
        scene->renderMode = 2;
        createBuiltInEffects(scene.get());
        ASSERT_TRUE(createSecondarySurface(d, 5, drawtest::kSide, drawtest::kSide));  // SECONDARY6

        daylit::Faces f;
        f.quad({{{-10, kFloorY, 1.5f}, {0, kFloorY, 1.5f}, {0, kFloorY, 30}, {-10, kFloorY, 30}}}, {0, 1, 0});
        floor = addFaceted(f, kFloorTexture, {-10, kFloorY, 1.5f}, {0, kFloorY, 30});
        ASSERT_GE(floor, 0);
        for (VertexBufferSubset* s = scene->worldVertexBuffers[floor]->firstSubset; s; s = s->next) s->mode = 2;
        scene->worldVertexBuffers[floor]->hasSubsetModes = 1;
        MeshObject* m = scene->worldObjects[floor];
        m->planes[0] = {0, 1, 0, -kFloorY};
        m->planeCount = 1;
        m->position = {-5, kFloorY, 15};

        daylit::Faces c;
        const float x0 = -1, x1 = 1, y0 = 0.5f, y1 = 1.5f, z0 = 6, z1 = 8;
        c.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}}, {0, 0, -1});
        c.quad({{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 0, 1});
        c.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}}, {0, -1, 0});
        c.quad({{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 1, 0});
        c.quad({{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}}, {-1, 0, 0});
        c.quad({{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}}, {1, 0, 0});
        cube = addFaceted(c, kCubeTexture, {x0, y0, z0}, {x1, y1, z1});
        ASSERT_GE(cube, 0);
        scene->worldObjects[cube]->position = {0, 1, 7};  // inside the floor's box: the walk reaches it
    }
    void TearDown() override
    {
        releaseBuiltInEffects(scene.get());
        daylit::releaseWorld(scene.get());
        DrawTest::TearDown();
    }
    int addFaceted(const daylit::Faces& f, int texture, Vector3 lo, Vector3 hi)
    {
        MeshObject* o = daylit::newFacesObject(f);
        for (int t = 0; t < o->faceCount; t++) o->faces[t].texture = int16_t(texture);
        o->kind = kMeshKindEmpty;
        const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
        for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
        const int j = appendSceneWorldObject(scene.get(), o);
        if (j < 0) {
            deleteMeshObject(o);
            return -1;
        }
        scene->package.smoothing[j] = 0;
        scene->worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
        return scene->worldVertexBuffers[j] ? j : -1;
    }
    std::vector<uint8_t> frame(bool mirrors = true)
    {
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        scene->worldObjects[floor]->planeCount = mirrors ? 1 : 0;
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 0, 1, 0, 0);
        return pixels();
    }
};

// Without the mirror switches (the pass through a script reflection plane)
// nothing is gathered and no mirror is drawn.
TEST_F(MirrorFrames, NoMirrorWithoutTheSwitchesOrUnderAReflectionPlane)
{
    ASSERT_TRUE(setMirrorMode(scene.get(), 0));
    const std::vector<uint8_t> without = frame(false);
    for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
    clear(0, 0, 0, 0);
    renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(pixels(), without);
    EXPECT_EQ(scene->mirrorPlanes.count, 0);  // nothing gathered
}

}  // namespace
