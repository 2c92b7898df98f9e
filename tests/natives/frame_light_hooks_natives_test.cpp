// The light-stage natives called from scripts: the eight hook setters take
// a function of the calling program by name (a name of none clears the
// hook and gives 0), resetPreShader clears all eight and resetAfterShader
// the three after-shader hooks; the four pre-shader values read back; the
// four-map angle, orientation, probe target and per-light falloff with
// their bad input refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/script_runner.h"
#include "renderers/fourty_directions.h"
#include "renderers/frame_light_passes.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"

namespace {

class FrameLightHookNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
    }
    void TearDown() override
    {
        // The hooks named functions of programs that are gone.
        for (ScriptFunction*& hook : scene->preShaders) hook = nullptr;
        currentScene = saved;
        mat4Identity(&fourtyShadowViewMatrix);
        fourMapAngle = fourtyAngle;
    }
    std::string run(const std::string& statements)
    {
        const std::string text = "int hook()\n{\nreturn 0;\n}\nvoid OPEN()\n{\n" + statements +
                                 "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

TEST_F(FrameLightHookNatives, SettersTakeAFunctionByNameAndTheResetsClearThem)
{
    const char* setters[8] = {"setPreShaderExterior",   "setPreShaderLighting",   "setPreShaderDynamic",
                              "setAfterShaderExterior", "setAfterShaderLighting", "setAfterShaderDynamic",
                              "setPreShaderAfterTime",  "setPreShaderAfterClones"};
    const int slots[8] = {kPreShaderExterior,   kPreShaderLighting,  kPreShaderDynamic,   kAfterShaderExterior,
                          kAfterShaderLighting, kAfterShaderDynamic, kPreShaderAfterTime, kPreShaderAfterClones};
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(setters[i]);
        for (ScriptFunction*& hook : scene->preShaders) hook = nullptr;
        // Set, then one of the other hooks stays clear; a name of no
        // function clears the hook again.
        EXPECT_EQ(run(std::string("echoInt(") + setters[i] + "(\"hook\"));"), "1\n");
        for (int k = 0; k < 8; k++) EXPECT_EQ(scene->preShaders[k] != nullptr, k == slots[i]) << k;
        EXPECT_EQ(run(std::string(setters[i]) + "(\"hook\");echoInt(" + setters[i] + "(\"nothing\"));"), "0\n");
        EXPECT_EQ(scene->preShaders[slots[i]], nullptr);
    }
    std::string all;
    for (const char* s : setters) all += std::string(s) + "(\"hook\");";
    run(all + "resetAfterShader();");
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(scene->preShaders[k] == nullptr,
                  k == kAfterShaderExterior || k == kAfterShaderLighting || k == kAfterShaderDynamic)
            << k;
    run(all + "resetPreShader();");
    for (int k = 0; k < 8; k++) EXPECT_EQ(scene->preShaders[k], nullptr) << k;
}

TEST_F(FrameLightHookNatives, ThePreShaderValuesReadBack)
{
    scene->preShaderState[kPreShaderLightIndex] = 7;
    scene->preShaderState[kPreShaderShadowing] = 1;
    scene->preShaderState[kPreShaderDetails] = 0;
    scene->preShaderState[kPreShaderLightType] = 1;
    EXPECT_EQ(run("echoInt(getPreShaderLightIndex());echoInt(getPreShaderShadowing());"
                  "echoInt(getPreShaderDetails());echoInt(getPreShaderLightType());"),
              "7\n1\n0\n1\n");
}

TEST_F(FrameLightHookNatives, ShadowSettingsAndTheirBadInput)
{
    // The probe: SECONDARY1 to SECONDARY21 (or 0, none) only.
    EXPECT_EQ(run("echoInt(activateFourtyProbe(50040));"), "1\n");
    EXPECT_EQ(scene->fourtyProbe, 50040);
    EXPECT_EQ(run("echoInt(activateFourtyProbe(50059));echoInt(activateFourtyProbe(50037));"
                  "echoInt(activateFourtyProbe(2));echoInt(activateFourtyProbe(-3));"),
              "0\n0\n0\n0\n");
    EXPECT_EQ(scene->fourtyProbe, 50040);
    EXPECT_EQ(run("echoInt(activateFourtyProbe(0));"), "1\n");
    EXPECT_EQ(scene->fourtyProbe, 0);

    // The falloff of lights 0 to 1,023, finite coefficients only.
    EXPECT_EQ(run("echoInt(setShadowsInteriorPenumbra(7,0.1));echoInt(setShadowsInteriorPenumbra(1023,0.5));"
                  "echoInt(setShadowsInteriorPenumbra(1024,0.3));echoInt(setShadowsInteriorPenumbra(-1,0.3));"),
              "1\n1\n0\n0\n");
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[7], 0.1f);
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[1023], 0.5f);
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[8], 0.042f);
    EXPECT_EQ(run("echoInt(setShadowsInteriorPenumbra(7,acos(2.0)));"), "0\n");
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[7], 0.1f);

    // The angle: a negative one puts back the recorded angle.
    EXPECT_EQ(run("echoInt(setFourtyAngle(100.0));"), "1\n");
    EXPECT_FLOAT_EQ(fourMapAngle, 100.0f);
    EXPECT_EQ(run("echoInt(setFourtyAngle(acos(2.0)));"), "0\n");
    EXPECT_FLOAT_EQ(fourMapAngle, 100.0f);
    run("setFourtyAngle(-5.0);");
    EXPECT_FLOAT_EQ(fourMapAngle, fourtyAngle);

    // The orientation turns the four faces; the upward face stays.
    EXPECT_EQ(run("echoInt(shadowsFourtyVerticalAngulus(90.0));"), "1\n");
    Vector3 dir[4];
    fourtyFaceDirections(fourtyShadowViewMatrix, dir);
    EXPECT_NEAR(dir[3].y, 1.0f, 1e-6);
    EXPECT_NEAR(dir[2].x, 0.0f, 1e-5);
    const Matrix4 turned = fourtyShadowViewMatrix;
    EXPECT_EQ(run("echoInt(shadowsFourtyVerticalAngulus(acos(2.0)));"), "0\n");
    for (int k = 0; k < 16; k++) EXPECT_EQ(fourtyShadowViewMatrix.m[k], turned.m[k]);
}

}  // namespace
