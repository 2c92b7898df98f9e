// Quickballs: the blob texture's values, the ball list's limit and box, the
// five effect texts compiling, the shading batch (dropped quads, the 65th
// flushing 64), the depth sort, the occluder overlap test and a draw of an
// empty list that still clears the density image.
#include "renderers/quickballs.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/recording_device.h"

namespace {

// The blob is a disc of radius 255 around (255, 255), falling from 255 at the centre to 0 at the
// rim. All expected values are exact integers, so a change of centre, radius or rounding shows up
// here.
TEST(QuickballBlob, CentreEdgeAndOutside)
{
    EXPECT_EQ(quickballBlobValue(255, 255), 255);
    EXPECT_EQ(quickballBlobValue(510, 255), 0);  // 255 pixels from the centre
    EXPECT_EQ(quickballBlobValue(255, 0), 0);
    // Both corners lie about 361 pixels out. There the sine has passed its peak and sinks again,
    // so the falloff formula alone would give 2; the 0 holds only if pixels beyond the radius are
    // cut off separately.
    EXPECT_EQ(quickballBlobValue(511, 511), 0);  // outside the circle
    EXPECT_EQ(quickballBlobValue(0, 0), 0);
    // 127 pixels out: (1 - sin(127 / 255 x pi / 2))^3 x 255, truncated.
    const double t = 1.0 - std::sin((127.0 / 255.0) * 3.14159265358979 / 2.0);
    // The product is about 6.55, which truncates to 6, so rounding to nearest would fail. Halfway
    // out the blob has already lost nearly all its brightness.
    EXPECT_EQ(quickballBlobValue(255 + 127, 255), int(t * t * t * 255.0));
    EXPECT_GT(quickballBlobValue(255 + 127, 255), 0);
}

// The list lives in the global quickballs, so the test resets it at both ends and its steps build
// on each other: the counts and indices further down depend on the earlier calls.
TEST(QuickballList, LimitBoxAndPoints)
{
    quickballReset();
    EXPECT_FLOAT_EQ(quickballs.cst.x, 0.0075f);
    EXPECT_FLOAT_EQ(quickballs.cst.y, 0.35f);
    // An empty box starts with a huge minimum, so the first ball added replaces it whatever its
    // position.
    EXPECT_FLOAT_EQ(quickballs.boxMin.x, 100000.0f);
    // A successful add returns the new ball's index. The positions cycle through x 0..6 and y
    // 0..-4, which fixes the box checked below whatever the limit is, once it has gone through one
    // cycle.
    for (int i = 0; i < kQuickballMax; i++) ASSERT_EQ(quickballAddBall(float(i % 7), -float(i % 5), 1.0f, 0.5f), i);
    EXPECT_EQ(quickballAddBall(1, 1, 1, 1), -1);
    EXPECT_EQ(quickballAddV({1, 1, 1}, 1), -1);
    EXPECT_EQ(quickballs.count, kQuickballMax);
    // The box encloses centres only: the balls were added with a last argument of 0.5, yet the
    // edge is 6 and not 6.5.
    EXPECT_FLOAT_EQ(quickballs.boxMax.x, 6.0f);
    EXPECT_FLOAT_EQ(quickballs.boxMin.y, -4.0f);
    const Vector3 points[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    // Unlike the single adds, which return an index or -1, this returns how many balls were added,
    // so a full list gives 0.
    EXPECT_EQ(quickballAddPoints(points, 5, 1, 1.0f), 0);  // stops at the limit
    quickballResetAndMore(0.25f);
    EXPECT_EQ(quickballs.count, 0);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 0.25f);
    // A step of 2 takes points 0, 2 and 4 of the five.
    EXPECT_EQ(quickballAddPoints(points, 5, 2, 1.0f), 3);  // every second one
    EXPECT_EQ(quickballAddPoints(points, 5, 0, 1.0f), 5);  // a step of 0 counts as 1
    // Zero and negative steps must be replaced, since a loop advancing by them would never get
    // past the last point.
    EXPECT_EQ(quickballAddPoints(points, 5, -3, 1.0f), 5);
    // The third ball came from points[4] in the first call; the two later calls appended behind it
    // and left it alone.
    EXPECT_FLOAT_EQ(quickballs.balls[2].x, 4.0f);
    quickballSetupAndMore(0.01f, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 2.0f);
    // The plain setup has to clear the third constant too, or the 2.0 from the call before would
    // stay in force.
    quickballSetup(0.01f, 0.5f);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 0.0f);
    quickballReset();
}

// Sorts the two parallel arrays depthValue and depthIndex in place. Ordered and reversed input are
// the classic worst cases for a quicksort that picks its pivot at an end, where recursion could go
// as deep as the 65536 elements.
TEST(QuickballSort, DepthOrderOnSortedReversedAndRandomInput)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int kind = 0; kind < 3; kind++) {
        const int n = 65536;
        quickballs.depthCount = n;
        for (int i = 0; i < n; i++) {
            quickballs.depthIndex[i] = i;
            // The third kind draws from only 1000 values, about 65 balls to each depth, so long
            // runs of equal keys are covered as well.
            quickballs.depthValue[i] = kind == 0 ? float(i) : kind == 1 ? float(n - i) : float(rng() % 1000);
        }
        std::vector<std::pair<float, int>> want;
        for (int i = 0; i < n; i++) want.emplace_back(quickballs.depthValue[i], quickballs.depthIndex[i]);
        // Both bounds are inclusive, hence n - 1.
        sortQuickballsByDepth(0, n - 1);
        for (int i = 1; i < n; i++) ASSERT_LE(quickballs.depthValue[i - 1], quickballs.depthValue[i]) << kind;
        // Every index kept its depth.
        std::vector<std::pair<float, int>> got;
        for (int i = 0; i < n; i++) got.emplace_back(quickballs.depthValue[i], quickballs.depthIndex[i]);
        // Equal depths may come out in either order, so both lists of pairs are sorted before
        // comparing. What must match is the set of depth and index pairs, not the order among
        // ties.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << kind;
    }
    quickballs.depthCount = 0;
}

TEST(QuickballOccluders, NearObjectByBoundingCube)
{
    SceneContextPtr scene = makeSceneContext();
    MeshPtr near = makeCube();
    MeshPtr far = makeCube();
    near->radius = 1.0f;
    far->radius = 1.0f;
    mat4Identity(&near->worldMatrix);
    mat4Identity(&far->worldMatrix);
    near->worldMatrix[12] = 5.5f;  // cube 4.5..6.5 touches the box at 5
    // This cube spans 49..51 in x, far beyond the box, which ends at 5.
    far->worldMatrix[12] = 50.0f;
    scene->addedObjects[0] = near.get();
    scene->addedObjects[1] = far.get();
    scene->addedCount = 2;
    quickballReset();
    quickballAddBall(0, 0, 0, 1);
    quickballAddBall(5, 0, 0, 1);
    EXPECT_TRUE(quickballsNearObject(scene.get(), 0));
    EXPECT_FALSE(quickballsNearObject(scene.get(), 1));
    // Index 2 equals addedCount and is the first one past the end; it and -1 must give false
    // without a lookup in the table.
    EXPECT_FALSE(quickballsNearObject(scene.get(), 2));
    EXPECT_FALSE(quickballsNearObject(scene.get(), -1));
    // The scene keeps plain pointers, while near and far own the meshes and are destroyed before
    // the scene. Clearing the slots keeps it from holding dangling pointers during its own
    // teardown.
    scene->addedObjects[0] = scene->addedObjects[1] = nullptr;
    scene->addedCount = 0;
    quickballReset();
}

// Points the program's globals at this test's device and scene, because the drawing code reads
// them instead of taking them as arguments. The old scene pointer is captured when the fixture is
// constructed, before SetUp replaces it.
struct QuickballDrawing : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* savedScene = currentScene;
    void SetUp() override
    {
        DrawTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the code below would go on with a device that was not set up.
        if (HasFatalFailure()) return;
        processDevice = d;
        scene->device = d;
        currentScene = scene.get();
        // Has to run before the loop below, which writes through the effect pointers and the quad
        // buffer.
        initQuickballEffects();
        // The effects are made once for the program; each test has its own device.
        for (VertexBuffer* e : {quickballBallEffect, quickballSmokeEffect, quickballCloudEffect, quickballBlackEffect,
                                quickballBlackMorphEffect, quickballs.quadBuffer})
            e->device = d;
        quickballs.mode = 0;
    }
    void TearDown() override
    {
        // The scene member is destroyed after TearDown, so the global must stop pointing at it
        // here.
        currentScene = savedScene;
        quickballReset();
        DrawTest::TearDown();
    }
};

// Compiles each built-in text into a buffer of its own and searches the generated shader sources
// for the constants the drawing code sets by name. A renamed constant would otherwise go unnoticed
// until something was drawn wrongly.
TEST_F(QuickballDrawing, EffectTextsCompile)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"ball", quickballBallText, {"Tex", "Snd", "PROJ", "PARAM", "CST"}},
        {"smoke", quickballSmokeText, {"Tex", "Snd", "PROJ", "PARAM", "CST"}},
        {"cloud", quickballCloudText, {"Tex", "Snd", "PROJ", "PARAM", "CST"}},
        {"black", quickballBlackText, {"Tex", "WORLD", "VIEWPROJ"}},
        {"black morph", quickballBlackMorphText, {"Tex", "WORLD", "VIEWPROJ", "Interpolant"}},
    };
    for (const Case& c : cases) {
        VertexBuffer buffer;
        VertexBuffer_construct(&buffer);
        fillVertexBufferUnitCube(&buffer);
        // Null means success; otherwise the text is a heap string for the caller to release.
        // Calling free on null does nothing, so one path serves both results.
        char* message = compileEffect(&buffer, c.text);
        EXPECT_EQ(message, nullptr) << c.name << ": " << (message ? message : "");
        std::free(message);
        ASSERT_NE(buffer.passObjects.program[0], 0u) << c.name;
        GLint linked = 0;
        glGetProgramiv(buffer.passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << c.name;
        // Either stage's text may be null, and building a std::string from null is undefined,
        // hence the empty fallback.
        const std::string vs = buffer.passProgramTexts[0][0] ? buffer.passProgramTexts[0][0] : "";
        const std::string fs = buffer.passProgramTexts[0][1] ? buffer.passProgramTexts[0][1] : "";
        for (const char* n : c.names)
            EXPECT_TRUE(vs.find(n) != std::string::npos || fs.find(n) != std::string::npos) << c.name << " " << n;
        EXPECT_NE(fs.find("discard"), std::string::npos) << c.name;
        releaseVertexBuffer(&buffer);
    }
    EXPECT_EQ(quickballs.blackEffect, quickballBlackEffect);
    EXPECT_EQ(quickballSetShaderBlack(64), -1);  // outside the table: nothing changes
    EXPECT_EQ(quickballs.blackEffect, quickballBlackEffect);
    EXPECT_EQ(quickballSetShaderBlack(5), 0);  // an empty slot: the built-in one
    EXPECT_EQ(quickballs.blackEffect, quickballBlackEffect);
    EXPECT_TRUE(isTextureLoaded(d, kQuickballBlobTexture));
}

// Follows the pending count through the batch. The last four arguments place the quad: x -50 with
// width 20 ends at -30, left of the viewport, while x -10 ends at 10 and stays.
TEST_F(QuickballDrawing, BatchDropsAndFlushes)
{
    recording::Recorder rec(d);
    const Vector3 light = {0, 0, 1};
    // Wholly outside the viewport, or a depth above 1: dropped.
    addQuickballQuad(light, 256, 256, 256, 256, 0.5f, -50, 10, 20, 20);
    addQuickballQuad(light, 256, 256, 256, 256, 1.01f, 10, 10, 20, 20);
    EXPECT_EQ(quickballs.pending, 0);
    addQuickballQuad(light, 256, 256, 256, 256, 0.5f, -10, 10, 20, 20);  // partly inside: kept whole
    EXPECT_EQ(quickballs.pending, 1);
    for (int i = 1; i < 64; i++) addQuickballQuad(light, 256, 256, 256, 256, 0.5f, 10, 10, 20, 20);
    EXPECT_EQ(quickballs.pending, 64);
    // A full batch is not drawn by itself; the flush happens when the next quad finds no room.
    EXPECT_TRUE(rec.drawsOf(quickballs.quadBuffer).empty());
    addQuickballQuad(light, 256, 256, 256, 256, 0.5f, 10, 10, 20, 20);  // the 65th flushes the first 64
    EXPECT_EQ(quickballs.pending, 1);
    auto draws = rec.drawsOf(quickballs.quadBuffer);
    ASSERT_EQ(draws.size(), 1u);
    // Each quad is two triangles, so 64 quads make 384 elements.
    EXPECT_EQ(draws[0]->elements, 6 * 64);
    EXPECT_EQ(draws[0]->effect, quickballBallEffect);
    flushQuickballBatch(light);
    // The recorder returns pointers into its own vector, which may move when a draw is added, so
    // the list is fetched again after each flush.
    draws = rec.drawsOf(quickballs.quadBuffer);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[1]->elements, 6);
    EXPECT_EQ(quickballs.pending, 0);
}

TEST_F(QuickballDrawing, EmptyListClearsTheDensityImage)
{
    // The surface number counts from 1 while createSecondarySurface takes an index from 0, hence
    // the - 1 in both places.
    const int s7 = kSecondary1 + kQuickballSurface - 1;
    ASSERT_TRUE(createSecondarySurface(d, kQuickballSurface - 1, 64, 64));
    setRenderState(d, 9, s7);
    // Filling the image with red first means that a 0 read back later can only come from
    // drawQuickballs clearing it.
    clearColorDepthRGBA(d, 1, 0, 0, 1);
    setRenderState(d, 9, kSecondary1);
    const int savedTarget = scriptRenderTarget;
    scriptRenderTarget = kSecondary1;
    quickballReset();
    quickballs.silhouette = 1;
    recording::Recorder rec(d);
    drawQuickballs(drawtest::kWhiteSlot, 0.5f, {0, 0, 1});
    EXPECT_TRUE(rec.drawsOf(quickballs.quadBuffer).empty());  // an empty batch draws nothing
    EXPECT_EQ(quickballs.pending, 0);
    EXPECT_FLOAT_EQ(quickballs.alpha, 0.5f);
    EXPECT_FLOAT_EQ(d->quadOffset[0], 0.0f);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    // The function allocates the pixel array and the test frees it.
    readSecondarySurfacePixels(d, s7, &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_GT(w, 0);
    EXPECT_EQ(pixels[0], 0);  // the red clear is gone
    std::free(pixels);
    quickballs.silhouette = 0;
    scriptRenderTarget = savedTarget;
}

TEST_F(QuickballDrawing, BallsBehindTheCameraAreNotShaded)
{
    // With an identity view matrix a ball's z is its distance in front of the camera, so 10 and 20
    // pass and -5 and 0.01 are left out.
    mat4Identity(&d->matrices[kViewMatrix]);
    const int savedTarget = scriptRenderTarget;
    scriptRenderTarget = kSecondary1;
    quickballReset();
    quickballAddBall(0, 0, 10, 1);
    quickballAddBall(0, 0, 20, 1);
    quickballAddBall(0, 0, -5, 1);     // behind
    quickballAddBall(0, 0, 0.01f, 1);  // nearer than the near distance
    quickballs.silhouette = 0;
    drawQuickballs(drawtest::kWhiteSlot, 1.0f, {0, 0, 1});
    ASSERT_EQ(quickballs.depthCount, 2);
    // The entries are positions in the ball list, not depths, so balls 2 and 3 must be missing
    // here.
    EXPECT_EQ(quickballs.depthIndex[0], 0);  // nearest first
    EXPECT_EQ(quickballs.depthIndex[1], 1);
    scriptRenderTarget = savedTarget;
}

}  // namespace

namespace {

// With the occluders on, only added objects whose bounding cube touches the
// balls' box are drawn black into the density image.
TEST_F(QuickballDrawing, OccludersFarFromEveryBallAreNotDrawn)
{
    mat4Identity(&d->matrices[kViewMatrix]);
    // The scene projection: clip (x, y, z - 0.1, z) once the device negates it.
    Matrix4& p = d->matrices[kSceneProjectionMatrix];
    p = Matrix4{};
    p[0] = p[5] = p[10] = -1.0f;
    p[11] = 1.0f;
    p[14] = -0.1f;
    setProjectionFromScene(d);
    scene->occlusionRange = 1000.0f;
    MeshPtr near = makeCube();
    MeshPtr far = makeCube();
    // Both cubes are in view, at x / z of 0.05 and 0.33. The balls' box is x 0..1, y 0, z 10. The
    // first cube spans x -0.5..1.5 and z 9..11 and touches it; the second spans x 3..5 and z
    // 11..13 and misses.
    const Vector3 places[2] = {{0.5f, 0.0f, 10.0f}, {4.0f, 0.0f, 12.0f}};
    MeshObject* objects[2] = {near.get(), far.get()};
    VertexBuffer* buffers[2];
    for (int n = 0; n < 2; n++) {
        MeshObject* o = objects[n];
        o->position = places[n];
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, places[n].x, places[n].y, places[n].z);
        o->radius = 1.0f;
        o->cullRadius = 1.0f;
        o->boundsCentre = {0, 0, 0};
        setObjectFrameVisible(o, 1);
        buffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, VB_XYZ | VB_NORMAL | VB_TEX0);
        scene->addedObjects[n] = o;
        scene->addedVertexBuffers[n] = buffers[n];
    }
    scene->addedCount = 2;
    // Both objects must pass the visibility test first, so that the second one's missing draw can
    // only be due to the box test.
    ASSERT_TRUE(testOcclusionAddedObject(scene.get(), 0));
    ASSERT_TRUE(testOcclusionAddedObject(scene.get(), 1));
    ASSERT_TRUE(createSecondarySurface(d, kQuickballSurface - 1, 64, 64));
    const int savedTarget = scriptRenderTarget;
    scriptRenderTarget = kSecondary1;
    quickballReset();
    quickballAddBall(0, 0, 10, 1);
    quickballAddBall(1, 0, 10, 1);
    quickballs.silhouette = 1;
    quickballs.occluders = 1;
    recording::Recorder rec(d);
    drawQuickballs(drawtest::kWhiteSlot, 1.0f, {0, 0, 1});
    EXPECT_EQ(rec.drawsOf(buffers[0]).size(), 1u);
    EXPECT_TRUE(rec.drawsOf(buffers[1]).empty());
    for (const recording::Draw* draw : rec.drawsOf(buffers[0])) EXPECT_EQ(draw->effect, quickballBlackEffect);
    // The density sprites: a red depth quad per ball, then a blue plain one.
    int red = 0, blue = 0;
    for (const recording::Quad& q : rec.quads()) {
        // Quads with both or neither of the two colours count for neither pass.
        if (q.colour[0] > 0 && q.colour[2] == 0) red++;
        if (q.colour[2] > 0 && q.colour[0] == 0) blue++;
    }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(blue, 2);
    quickballs.silhouette = quickballs.occluders = 0;
    scriptRenderTarget = savedTarget;
    for (int n = 0; n < 2; n++) {
        // The slots are emptied before the buffers are deleted and before the local meshes go,
        // because the fixture's scene outlives both.
        scene->addedObjects[n] = nullptr;
        scene->addedVertexBuffers[n] = nullptr;
        deleteVertexBuffer(buffers[n]);
    }
    scene->addedCount = 0;
}

}  // namespace
