// The mirror native called from a script: setReflectionEffectDetails picks
// stencil mirrors or texture mirrors on the sixth or the eighth surface, with
// or without the composite; other values change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/script_runner.h"
#include "scene/scene_context.h"

namespace {

class MirrorNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
    }
    void TearDown() override { currentScene = saved; }
    std::string run(const std::string& statements)
    {
        const std::string text = "void OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

TEST_F(MirrorNatives, DetailsSetTheModeAndTheSurfaceAndOtherValuesChangeNothing)
{
    struct Case {
        int param, mode, target, texture;
    } cases[] = {
        {-2, 2, 50045, -8}, {7, 2, 50045, -8}, {0, 0, 50045, -8},
        {1, 1, 50043, -6},  {2, 1, 50045, -8}, {-1, 2, 50043, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(run("echoInt(setReflectionEffectDetails(" + std::to_string(c.param) + "));"), "0\n");
        EXPECT_EQ(scene->classScene, c.mode);
        EXPECT_EQ(scene->reflectionEffectSurfaceConstant, c.target);
        EXPECT_EQ(scene->reflectionEffectSurface, c.texture);
    }
}

}  // namespace
