// What the engine frame runs of the camera, the keyframes and the
// between-frames work, through its entry point on the GL test context: the
// double click counted by the frame's camera step, the view given to the
// device, the keyframe step after LOOP(), the queued uploads handed over and
// a triangle sort started and applied in the next frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/between_frames.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/keyframe_animation.h"
#include "engine/static_setup.h"
#include "mesh/mesh_object.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/engine_globals.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "tests/render/device/gl_context.h"

namespace {

class FrameSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        resetTestGlState();
        runStaticSetup(StaticSetupHooks{registerScriptBindings});
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        setManualTestClock(1000000);
        char pattern[] = "/tmp/kru-frame-steps-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        std::string source = folder + "/s.kru";
        FILE* f = std::fopen(source.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", f);
        std::fclose(f);
        std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/s.pak' --script '" + source + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::snprintf(packagePath, sizeof packagePath, "%s", "s.pak");
        requestedScreenSize = {1832, 1920};
        engineInit();
        resetCameraRig();
        // The orbit of the keyframe releases (the package's camera values differ).
        mainScene.xdep = 512;
        mainScene.ydep = -128;
        mainScene.zoom = 15.0f;
        mouseButtons[0] = 0;
    }
    void TearDown() override
    {
        cameraKeysSwitch = 0;
        engineRelease();
        clearManualTestClock();
        std::string rm = "rm -rf '" + folder + "'";
        (void)std::system(rm.c_str());
    }
    int32_t frame(double ms = 20.0)
    {
        advanceManualTestClock((int64_t)std::llround(ms * (double)platformCounterFrequency() / 1000.0));
        return engineFrame();
    }
    std::string folder;
};

TEST_F(FrameSteps, TheFrameCountsTheDoubleClickAndGivesTheViewToTheDevice)
{
    ASSERT_TRUE(engineSetUp);
    for (int b : {0, 1, 0, 1}) {
        mouseButtons[0] = b;
        frame();
    }
    // Set to 50 by the camera step, then counted down once by the render frame.
    EXPECT_EQ(cameraRig.doubleClick, kDoubleClickShown - 1);
    frame();
    EXPECT_EQ(cameraRig.doubleClick, kDoubleClickShown - 2);
    // The orbit around the origin (no objects).
    EXPECT_NEAR(cameraRig.lastEye.x, 10.4028f, 1e-3);
    EXPECT_NEAR(cameraRig.lastEye.y, -2.9264f, 1e-3);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(renderDevice.matrices[kViewMatrix][k], viewMatrix[k]) << k;
}

TEST_F(FrameSteps, TheKeyframeStepRunsAfterLoopAndPlacesTheCamera)
{
    SceneAnimation* a = &mainSceneAnimation;
    a->present = 1;
    a->nbFrames = 2;
    a->speed = 1000;  // one key per frame at TIME_DT 1
    ASSERT_TRUE(ensureCameraKeyTables(a));
    for (int k = 0; k <= 2; ++k) {
        a->keyTarget[k] = {0, 0, 10.0f * k};
        a->keyEye[k] = {0, 1, 10.0f * k - 5};
        a->keyZoom[k] = 15;
    }
    cameraKeysSwitch = 1;
    timeDT = 1.0f;
    animationTime = 0.0f;
    frame(1000.0 / 60.0);
    EXPECT_NEAR(animationTime, 1.0f, 1e-4);
    EXPECT_EQ(a->key, 0);
    EXPECT_FLOAT_EQ(cameraRig.target.z, 10.0f);
    // The next frame's view is built from the keys, not from the orbit.
    timeDT = 0.0f;
    frame(0.0);
    EXPECT_FLOAT_EQ(cameraRig.lastTarget.z, 10.0f);
    EXPECT_FLOAT_EQ(cameraRig.lastEye.z, 5.0f);
}

TEST_F(FrameSteps, QueuedUploadsAreHandedOverByTheFrame)
{
    mainScene.textureTables.pendingUploads[5][0] = 1;  // an empty slot: nothing to upload
    mainScene.textureTables.pendingUploads[6][1] = 1;
    frame();
    EXPECT_EQ(mainScene.textureTables.pendingUploads[5][0], 0);
    EXPECT_EQ(mainScene.textureTables.pendingUploads[6][1], 0);
}

TEST_F(FrameSteps, ATriangleSortStartsAtTheFrameEndAndIsAppliedLater)
{
    MeshObject o;
    MeshObject_construct(&o);
    MeshObject_allocate(&o, 6, 2);
    o.kind = kMeshKindPoints;
    o.modified = 0;
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 3; ++k) o.vertices[3 * t + k].pos = {0, 0, t == 0 ? 1.0f : 50.0f};
        for (int k = 0; k < 3; ++k) o.faces[t].v[k] = 3 * t + k;
    }
    VertexBuffer buffer;
    VertexBuffer_construct(&buffer);
    buffer.indexCount = 6;
    buffer.indices = new uint32_t[6]{0, 1, 2, 3, 4, 5};
    buffer.usesGLBuffers = 0;
    mainScene.addedObjects[0] = &o;
    mainScene.addedCount = 1;
    mainScene.addedVertexBuffers[0] = &buffer;
    lastSortEye = {0, 0, 0};
    frame();  // the eye moved onto the orbit: a job starts
    EXPECT_NE(buffer.faceOrder, nullptr);
    for (int i = 0; i < 5000 && buffer.faceSortState.load(std::memory_order_acquire) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame();  // applied
    EXPECT_EQ(buffer.faceSortState.load(), 0);
    EXPECT_EQ(buffer.indices[0], 3u);  // triangle 1 is the farther one
    mainScene.addedObjects[0] = nullptr;
    mainScene.addedVertexBuffers[0] = nullptr;
    mainScene.addedCount = 0;
    delete[] buffer.indices;
    delete[] buffer.faceOrder;
    MeshObject_release(&o);
    MeshObject_destruct(&o);
}

}  // namespace
