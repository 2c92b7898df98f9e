// The quickball natives through scripts: the list's limit
// (the 65,537th ball refused), the reset that keeps the box, the settings,
// the environment adds with their step and the list's capacity, the owner
// draw's shader cases, and one blob drawn into the test surface and read
// back at the point its centre projects to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "render/device/render_device.h"
#include "renderers/quickballs.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

// Runs short scripts that call the quickball natives, then checks from C++ the global state they
// leave: the ball list with its bounding box, the settings, the draw mode and, in the last test,
// the pixels. The fixture puts a scene of its own in place of the current one, ties it to the
// shared device and empties the list before the test body. The list, the settings and
// scriptRenderTarget are globals that outlive a test, so what one test changes can reach the next.
// For that reason the start values are copied before any test runs, and the render target is put
// back by the tests that change it.
constexpr int kWhite = 9;

// Google Test builds a new fixture object for each test, so the scene is fresh each time, while
// quickballs and renderDevice are shared.
struct QuickballNatives : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    void SetUp() override
    {
        SurfaceTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure()) return;
        saved = currentScene;
        currentScene = scene.get();
        scene->device = &renderDevice;
        quickballReset();
    }
    void TearDown() override
    {
        // Clears slots 0 to 3 whether or not the test filled them; only slot 2 is created in these
        // tests.
        for (int wo = 0; wo < 4; wo++) deleteEnvPhysic(scene.get(), wo);
        quickballReset();
        quickballs.mode = 0;
        currentScene = saved;
        SurfaceTest::TearDown();
    }
    // Returns what the script echoed. The exit code is checked with EXPECT because ASSERT needs a
    // function returning void; a failed script therefore does not stop the test by itself.
    static std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

// The quickball settings a program starts with, read before any test runs
// (the tests change them, in whatever order they run).
struct QuickballSettings {
    int silhouette, occluders, sprite;
    float scale, lum, add;
};
QuickballSettings startSettings{};
struct ReadStartSettings : ::testing::Environment {
    void SetUp() override
    {
        // The values are matched to the members by position, so this list must keep the order in
        // which QuickballSettings declares them.
        startSettings = {quickballs.silhouette, quickballs.occluders, quickballs.sprite,
                         quickballs.scale,      quickballLum,         quickballAdd};
    }
};
// Registered during static initialisation, which puts its SetUp ahead of the first test. Google
// Test takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const readStartSettings =
    ::testing::AddGlobalTestEnvironment(new ReadStartSettings);

// Uses no fixture and reads only the copy, so the result does not depend on which tests ran
// before.
TEST(QuickballStart, SilhouetteOnAndTheBuiltInLook)
{
    EXPECT_EQ(startSettings.silhouette, 1);
    EXPECT_EQ(startSettings.occluders, 0);
    EXPECT_EQ(startSettings.sprite, -1);
    EXPECT_FLOAT_EQ(startSettings.scale, 1.0f);
    EXPECT_FLOAT_EQ(startSettings.lum, 0.15f);
    EXPECT_FLOAT_EQ(startSettings.add, 1.0f);
}

TEST_F(QuickballNatives, TheListHoldsSixtyFiveThousandFiveHundredThirtySixBalls)
{
    // The script counts refusals instead of echoing each result. Ball 65,537 is tried through both
    // add forms, and each must return -1.
    EXPECT_EQ(run("int i;\nint bad;\nbad=0;\nfor (i=0;i<65536;i++) { if (quickballAdd(i%9,0-i%5,2,1)!=0) bad++; }\n"
                  "echoInt(bad);\nechoInt(quickballAdd(1,1,1,1));\nvector p;\np.x=1;p.y=1;p.z=1;\n"
                  "echoInt(quickballAddV(p,1));"),
              "0\n-1\n-1\n");
    EXPECT_EQ(quickballs.count, kQuickballMax);
    // i%9 runs from 0 to 8 and 0-i%5 from 0 down to -4, which gives these two box limits.
    EXPECT_FLOAT_EQ(quickballs.boxMax.x, 8.0f);
    EXPECT_FLOAT_EQ(quickballs.boxMin.y, -4.0f);
}

TEST_F(QuickballNatives, ResetAndMoreKeepsTheBox)
{
    // The two balls span x from -1 to 3 and z from 2 to 5; those limits must survive although the
    // count drops to 0.
    run("quickballAdd(3,4,5,1);\nquickballAdd(-1,0,2,1);\nquickballResetAndMore(2.0);");
    EXPECT_EQ(quickballs.count, 0);
    EXPECT_FLOAT_EQ(quickballs.boxMin.x, -1.0f);
    EXPECT_FLOAT_EQ(quickballs.boxMax.z, 5.0f);
    EXPECT_FLOAT_EQ(quickballs.cst.x, 0.0075f);
    EXPECT_FLOAT_EQ(quickballs.cst.y, 0.35f);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 2.0f);
    run("quickballReset();");
    // A full reset leaves the box inverted, minimum above maximum, so the first ball within that
    // range sets both limits.
    EXPECT_FLOAT_EQ(quickballs.boxMin.x, 100000.0f);
    EXPECT_FLOAT_EQ(quickballs.boxMax.x, -100000.0f);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 0.0f);
}

TEST_F(QuickballNatives, Settings)
{
    run("quickballSetParams(0.4,0.6);\nquickballSetScale(2.5);\nquickballSetSprite(17);\n"
        "quickballSetupAndMore(0.01,0.5,3.0);\nquickballDrawSilhouette(2);\nquickballZFight(1);\n"
        "quickballSetDiffuse(3);");
    EXPECT_FLOAT_EQ(quickballLum, 0.4f);
    EXPECT_FLOAT_EQ(quickballAdd, 0.6f);
    EXPECT_FLOAT_EQ(quickballs.scale, 2.5f);
    EXPECT_EQ(quickballs.sprite, 17);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 3.0f);
    EXPECT_EQ(quickballs.silhouette, 0);  // only 1 turns it on
    EXPECT_EQ(quickballs.occluders, 1);
    EXPECT_EQ(quickballs.diffuse, 3);
    // Besides testing the other values of the switches, this returns lum, add, scale and sprite to
    // their start values. quickballSetup takes no third number and must bring cst.z from 3 back to
    // 0.
    run("quickballSetup(0.02,0.25);\nquickballDrawSilhouette(1);\nquickballZFight(0);\nquickballSetDiffuse(0);\n"
        "quickballSetParams(0.15,1.0);\nquickballSetScale(1.0);\nquickballSetSprite(-1);");
    EXPECT_FLOAT_EQ(quickballs.cst.x, 0.02f);
    EXPECT_FLOAT_EQ(quickballs.cst.z, 0.0f);
    EXPECT_EQ(quickballs.silhouette, 1);
    EXPECT_EQ(quickballs.occluders, 0);
}

// Every step-th active particle, without touching the box, and never past
// the list's capacity.
TEST_F(QuickballNatives, EnvironmentParticlesBecomeBalls)
{
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 2);
    ASSERT_NE(env, nullptr);
    initEnvParticles(env, 8);
    // Each particle's x is its index, so a ball's x later tells which particle it came from.
    for (int i = 0; i < 6; i++) ASSERT_TRUE(addEnvParticle(env, {float(i), 0, 0}, {0, 0, 0}, 1.0f, false));
    envParticles(env)[4].active = 0;
    run("quickballEnvPhysicAdd(2,0.5);");
    ASSERT_EQ(quickballs.count, 5);  // 0, 1, 2, 3, 5
    // The inactive particle 4 leaves no gap: particle 5 becomes ball 4.
    EXPECT_FLOAT_EQ(quickballs.balls[4].x, 5.0f);
    EXPECT_FLOAT_EQ(quickballs.balls[4].radius, 0.5f);
    EXPECT_FLOAT_EQ(quickballs.boxMin.x, 100000.0f);  // the box is not widened
    // The step counts particle indices, not active particles. Step 2 visits 0, 2 and 4 and yields
    // two balls; stepping over the active ones would take 0, 2 and 5 and yield three.
    run("quickballReset();\nquickballEnvPhysicStepAdd(2,1.0,2);");
    ASSERT_EQ(quickballs.count, 2);  // 0 and 2; 4 is not active
    EXPECT_FLOAT_EQ(quickballs.balls[1].x, 2.0f);
    // The steps 0 and -4 add five balls each, making 10. Slot 3 was never created, and -1 and
    // 99999 must be ignored as well.
    run("quickballReset();\nquickballEnvPhysicStepAdd(2,1.0,0);\nquickballEnvPhysicStepAdd(2,1.0,-4);\n"
        "quickballEnvPhysicAdd(3,1.0);\nquickballEnvPhysicAdd(-1,1.0);\nquickballEnvPhysicAdd(99999,1.0);");
    EXPECT_EQ(quickballs.count, 10);  // a step below 1 counts as 1; no environment adds nothing
    // Setting the count directly leaves room for two balls, so only two of the five active
    // particles may be added.
    quickballs.count = kQuickballMax - 2;
    run("quickballEnvPhysicAdd(2,1.0);");
    EXPECT_EQ(quickballs.count, kQuickballMax);
}

TEST_F(QuickballNatives, OwnerDrawShaderCases)
{
    quickballs.mode = 0;
    // Shader numbers 64 and -1 are refused with -1, while 5 is accepted but its slot is still
    // empty, which returns 0.
    EXPECT_EQ(run("vector l;\nl.x=0;l.y=0;l.z=1;\n"
                  "echoInt(quickballOwnerDraw(9,l,1.0,64));\nechoInt(quickballOwnerDraw(9,l,1.0,-1));\n"
                  "echoInt(quickballOwnerDraw(9,l,1.0,5));"),
              "-1\n-1\n0\n");
    EXPECT_EQ(quickballs.mode, 0);  // an empty slot draws nothing
    VertexBuffer effect;
    VertexBuffer_construct(&effect);
    scene->shaderContexts[5] = &effect;
    // This local hides the fixture's member of the same name; TearDown still uses the member to
    // restore the scene.
    const int saved = scriptRenderTarget;
    scriptRenderTarget = kSecondary1;
    quickballs.silhouette = 0;
    EXPECT_EQ(run("vector l;\nl.x=0;l.y=0;l.z=1;\nechoInt(quickballOwnerDraw(9,l,1.0,5));"), "0\n");
    // The call returns 0 for an empty slot too, so the mode is what shows that the filled slot was
    // taken.
    EXPECT_EQ(quickballs.mode, -6);
    // The effect is a local and the scene outlives this body, so the slot must not keep its
    // address.
    scene->shaderContexts[5] = nullptr;
    scriptRenderTarget = saved;
}

// One ball straight ahead of the camera: the blob covers the surface's
// centre and leaves its corners as they were.
TEST_F(QuickballNatives, DrawShowsOneBlobWhereItsCentreProjects)
{
    RenderDevice* d = &renderDevice;
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    setTextureImage(d, kWhite, 4, 4, white.data(), 4, 4, 0);
    ASSERT_TRUE(createSecondarySurface(d, kQuickballSurface - 1, 256, 256));
    const int saved = scriptRenderTarget;
    scriptRenderTarget = kSecondary1;
    mat4Identity(&d->matrices[kViewMatrix]);
    // A scene projection: clip (x, y, z - 0.1, z) once the device negates it.
    Matrix4& proj = d->matrices[kSceneProjectionMatrix];
    proj = Matrix4{};
    proj[0] = proj[5] = proj[10] = -1.0f;
    proj[11] = 1.0f;
    proj[14] = -0.1f;
    // Must follow the filling of the scene matrix, since the device's projection is derived from
    // it.
    setProjectionFromScene(d);
    setRenderState(d, 9, kSecondary1);
    clear();
    // The ball lies on the z axis, so x/z and y/z are 0 and its centre projects to the middle of
    // the surface at whatever depth.
    run("quickballReset();\nquickballDrawSilhouette(1);\nquickballAdd(0,0,10,2);\n"
        "vector l;\nl.x=0;l.y=0;l.z=1;\nquickballDraw(" +
        std::to_string(kWhite) + ",l,1.0);");
    EXPECT_EQ(quickballs.mode, 0);
    ASSERT_EQ(quickballs.depthCount, 1);
    const std::vector<uint8_t> px = pixels();
    // The bounds start inverted so that the first lit pixel sets all four. With nothing lit they
    // would still average (256 - 1) / 2 = 127.5 and pass the centre checks, hence the separate
    // test of the lit count.
    int lit = 0, minX = kSide, maxX = -1, minY = kSide, maxY = -1;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            if (at(px, x, y)[3] || at(px, x, y)[0]) {
                lit++;
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    // One round blob about the centre (the eye offset moves it by 3 pixels).
    ASSERT_GT(lit, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, kSide / 2.0, 8.0);
    EXPECT_NEAR((minY + maxY) / 2.0, kSide / 2.0, 8.0);
    EXPECT_NEAR(maxX - minX, maxY - minY, 6);
    // Rejects a draw that fills the whole surface, which would be centred and as wide as it is
    // high: 255 is not below 236.
    EXPECT_LT(maxX - minX, kSide - 20);
    const uint8_t* centre = at(px, kSide / 2, kSide / 2);
    EXPECT_GT(int(centre[0]) + centre[1] + centre[2], 0) << "no blob at the centre";
    EXPECT_GT(centre[3], 0);
    for (const auto& c :
         std::vector<std::pair<int, int>>{{2, 2}, {kSide - 3, 2}, {2, kSide - 3}, {kSide - 3, kSide - 3}}) {
        const uint8_t* q = at(px, c.first, c.second);
        EXPECT_EQ(int(q[0]) + q[1] + q[2] + q[3], 0) << c.first << "," << c.second;
    }
    scriptRenderTarget = saved;
    quickballs.silhouette = 0;
}

}  // namespace
