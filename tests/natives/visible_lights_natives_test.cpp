// The visible-light natives: the list of the current scene's lights in view.
#include <gtest/gtest.h>

#include <memory>

#include "bindings/script_bindings.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "tests/natives/native_record.h"

namespace {

// Calls the visible-light natives through their binding records, without a script, on a scene with
// three lights. The camera sits at the origin and looks along +z, with its own device supplying
// the lights. The list has to be calculated before its count and entries are read.
struct VisibleLightsNatives : ::testing::Test {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
        scene->device = device.get();
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1};
        // Light 0 at distance 4, light 1 behind the camera, light 2 at 2.
        const Vector3 at[3] = {{4, 0, 0}, {0, 0, -100}, {0, 2, 0}};
        const float range[3] = {10, 1, 10};
        for (int i = 0; i < 3; ++i) {
            device->lights[i].position = at[i];
            device->lights[i].range = range[i];
        }
        scene->lightCount = 3;
    }
    void TearDown() override { currentScene = saved; }
    // Looks the native up by its full signature and passes n in the first cell, also when the
    // native takes no parameter. A missing routine returns -12345, which matches no expected
    // value.
    int call(const char* signature, int n = 0)
    {
        const ScriptBinding* r = nativeRecordOf(signature);
        EXPECT_NE(r, nullptr) << signature;
        if (!r || !r->intRoutine) return -12345;
        ScriptVariable cells[kScriptMaxParams] = {};
        cells[0].intValue = n;
        return r->intRoutine(cells);
    }
};

TEST_F(VisibleLightsNatives, CalculateCountIndexAndReset)
{
    EXPECT_EQ(call("int visibleLightsCalculate()"), 2);
    EXPECT_EQ(call("int visibleLightsGetNb()"), 2);
    // The list runs from near to far: light 2 at distance 2 comes before light 0 at distance 4,
    // though both lie beside the view direction.
    EXPECT_EQ(call("int visibleLightsGetIndex(int n)", 0), 2);
    EXPECT_EQ(call("int visibleLightsGetIndex(int n)", 1), 0);
    // Entries outside the list.
    for (int n : {-1, 2, 1024, 1 << 30}) EXPECT_EQ(call("int visibleLightsGetIndex(int n)", n), -1) << n;
    EXPECT_EQ(call("int visibleLightsReset()"), 0);
    EXPECT_EQ(call("int visibleLightsGetNb()"), 0);
    EXPECT_EQ(call("int visibleLightsGetIndex(int n)", 0), -1);
}

}  // namespace
