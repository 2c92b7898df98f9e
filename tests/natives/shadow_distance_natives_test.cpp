// The shadow, distance, fog, glow and water-effect natives called from
// scripts: the four-map centre and directions, the
// precision values that count, the shadow switches and the map-size
// constant name cut to its buffer, the objects' shadow marks with their bad
// numbers, the distance limits with the level of detail as a part of the
// view distance, the fog, glow and water values; under GL the render target
// of one four-map surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/scene_render.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

// Runs short scripts that call the shadow, distance, fog, glow and water natives, then checks the
// numbers they echo or the globals and scene fields they leave behind. The number helpers wrap the
// statements in a script, demand a normal exit and turn the output into doubles. ShadowNatives
// puts a scene of its own in currentScene for each test, while FourMapTarget works on the main
// scene with a real device. What a script sets stays set after it ends, so later steps of a test
// build on earlier ones.
std::vector<double> numbers(const std::string& statements)
{
    ScriptRunCapture r = runOpenBody("", statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    return echoedNumbers(r.output);
}

// The size check comes first because the loop indexes both lists by the length of the first. A
// failed ASSERT here leaves this helper only, and the calling test carries on. The tolerance of
// 1e-4 lets expected values be written to four decimals.
void expectNumbers(const std::string& statements, const std::vector<double>& want)
{
    const std::vector<double> got = numbers(statements);
    ASSERT_EQ(got.size(), want.size()) << statements;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-4) << statements << " value " << i;
}

// The members are initialised from top to bottom, so the scene exists before s points into it, and
// saved takes the old currentScene before SetUp replaces it.
struct ShadowNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    SceneContext* saved = currentScene;

    void SetUp() override { currentScene = s; }
    void TearDown() override
    {
        currentScene = saved;
        mat4Identity(&fourtyShadowViewMatrix);
        // The selection is dropped before the objects are deleted, since a test may have selected
        // one of them.
        clearSelectedObject();
        // The objects a test appended are deleted here through the scene's arrays. Clearing the
        // pointers and then the count leaves the scene with no reference to a deleted object when
        // it is destroyed after TearDown.
        for (int i = 0; i < s->addedCount; i++) {
            deleteMeshObject(s->addedObjects[i]);
            s->addedObjects[i] = nullptr;
        }
        s->addedCount = 0;
        for (int i = 0; i < s->worldCount; i++) {
            deleteMeshObject(s->worldObjects[i]);
            s->worldObjects[i] = nullptr;
        }
        s->worldCount = 0;
        resetRenderSettings();
        resetSceneRenderState();
        resetFogSettings();
    }
};

TEST_F(ShadowNatives, FourMapCentreAndDirections)
{
    // The 22 numbers are the return value, the centre, and three cells for each of six direction
    // calls. Maps 0 to 2 share y = -0.3511 and a horizontal length of 0.9363, and map 3 points
    // straight up. Numbers 4 and -1 must write zeros over the old vector, which is why d.x is set
    // to 5 before the last call.
    expectNumbers(
        "vector o;\nvector d;\nechoInt(getRenderTargetFourtyCenter(7,o));echoCells(o);\n"
        "getRenderTargetFourty(0,d);echoCells(d);getRenderTargetFourty(1,d);echoCells(d);\n"
        "getRenderTargetFourty(2,d);echoCells(d);getRenderTargetFourty(3,d);echoCells(d);\n"
        "getRenderTargetFourty(4,d);echoCells(d);d.x=5;getRenderTargetFourty(-1,d);echoCells(d);\n",
        {0,       0, 0.125, 0, -0.4682, -0.3511, 0.8109, -0.4682, -0.3511, -0.8109, 0.9363,
         -0.3511, 0, 0,     1, 0,       0,       0,      0,       0,       0,       0});
    // Turned about the vertical: the centre and the upward map stay, the
    // side maps turn about y.
    const std::vector<double> turned = numbers(
        "vector o;\nvector d;\nshadowsFourtyVerticalAngulus(90.0);\n"
        "getRenderTargetFourtyCenter(0,o);echoCells(o);\n"
        "getRenderTargetFourty(3,d);echoCells(d);getRenderTargetFourty(2,d);"
        "echoCells(d);\n");
    ASSERT_EQ(turned.size(), 9u);
    const double want[6] = {0, 0.125, 0, 0, 1, 0};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(turned[i], want[i], 1e-4) << i;
    // Cells 6 to 8 are the direction of map 2. After a quarter turn its x is 0 and its z is 0.9363
    // or -0.9363; squaring accepts either sense of rotation.
    EXPECT_NEAR(turned[6] * turned[6] + turned[8] * turned[8], 0.9363 * 0.9363, 1e-3);
    EXPECT_NEAR(turned[7], -0.3511, 1e-4);
    EXPECT_NEAR(turned[6], 0.0, 1e-4);
}

TEST_F(ShadowNatives, OnlyTheListedPrecisionValuesCount)
{
    // The rows run in order on one scene, so each result may rest on the row before. The values 2
    // and -5 follow -1 and must still show its precision of 2; the last row proves that 0 still
    // brings back 1.
    const struct {
        int value, precision;
    } cases[] = {{0, 1}, {3, 1}, {1, 0}, {-1, 2}, {2, 2}, {-5, 2}, {0, 1}};
    for (const auto& c : cases) {
        numbers("setShadowMappingPrecision(" + std::to_string(c.value) + ");");
        EXPECT_EQ(s->shadowMapPrecision, c.precision) << c.value;
    }
}

TEST_F(ShadowNatives, ShadowSwitchesAndSizes)
{
    s->shadowMapOne = 512;
    s->shadowMapFourty = 256;
    expectNumbers(
        "echoInt(setShadows(2));setSoftShadowsInGlow(3);setShadowMappingDegrade(5);setShadowsLength(30.0);\n"
        "shadowsLOD(1);shadowsInteriorLOD(2);shadowMappingWide(1024.0);forceTreeStencilShadows(1);\n"
        "echoInt(getShadowMapOne());echoInt(getShadowMapFourty());\n",
        {0, 512, 256});
    EXPECT_EQ(shadowsSwitch, 2);
    EXPECT_EQ(softShadowsInGlow, 3);
    EXPECT_EQ(shadowMappingDegrade, 1);
    EXPECT_FLOAT_EQ(shadowsLength, 30.0f);
    EXPECT_EQ(shadowsLODSwitch, 1);
    EXPECT_EQ(shadowsInteriorLODSwitch, 0);  // only 1 switches it on
    EXPECT_FLOAT_EQ(shadowMappingWide, 1024.0f);
    EXPECT_EQ(forceTreeStencilShadows, 1);
    // The switch was 1 just before, so reading 0 afterwards shows that a 2 turns it off instead of
    // being ignored. The degrade switch differs: the 5 given above was stored as 1.
    numbers("forceTreeStencilShadows(2);setShadowMappingDegrade(0);");
    EXPECT_EQ(forceTreeStencilShadows, 0);
    EXPECT_EQ(shadowMappingDegrade, 0);
    // Both are globals and not scene fields, so they do not go away with the test's scene and are
    // set back by hand.
    shadowMappingWide = 768.0f;
    forceTreeStencilShadows = 0;

    // The size constant's name keeps at most 127 characters.
    numbers("setShadowMapSizeVarName(\"SIZEMAP\");");
    EXPECT_STREQ(s->shadowMapSizeVarName, "SIZEMAP");
    const std::string longName(200, 'n');
    numbers("setShadowMapSizeVarName(\"" + longName + "\");");
    // A length of exactly 127 also shows that the cut name is still terminated.
    EXPECT_EQ(std::strlen(s->shadowMapSizeVarName), 127u);
    EXPECT_EQ(std::string(s->shadowMapSizeVarName), longName.substr(0, 127));
}

TEST_F(ShadowNatives, ObjectShadowMarksAndTheirBadNumbers)
{
    // One world object and one added object make 0 the only valid number in either list and 1 the
    // first bad one. TearDown deletes both.
    appendSceneWorldObject(s, newMeshObject());
    MeshObject* a = newMeshObject();
    appendSceneAddedObject(s, a);
    expectNumbers(
        "echoInt(toggleWorldOnlyShadows(0,1));echoInt(toggleAddedOnlyShadows(0,1));\n"
        "echoInt(toggleWorldOnlyShadows(1,1));echoInt(toggleAddedOnlyShadows(-1,1));\n"
        "echoInt(toggleAddedOnlyShadows(8192,1));\n"
        "echoInt(setAddedTagShadow(0,1));echoInt(setAddedTagShadow(1,1));echoInt(setAddedTagShadow(-1,0));\n",
        {0, 0, -1, -1, -1, 0, -1, -1});
    EXPECT_EQ(s->worldOnlyShadows[0], 1);
    EXPECT_EQ(s->addedOnlyShadows[0], 1);
    EXPECT_EQ(s->worldOnlyShadows[1], 0);
    // The tag shadow is bit 8 of drawFlags. Masking it keeps the check independent of the object's
    // other flags.
    EXPECT_EQ(a->drawFlags & 8, 8);
    numbers("setAddedTagShadow(0,0);toggleAddedOnlyShadows(0,0);");
    EXPECT_EQ(a->drawFlags & 8, 0);
    EXPECT_EQ(s->addedOnlyShadows[0], 0);
    // The selected object; nothing selected changes nothing.
    expectNumbers("echoInt(setTagShadow(1));", {0});
    // The call returned 0 even with nothing selected, so the flag is what shows that no object was
    // touched.
    EXPECT_EQ(a->drawFlags & 8, 0);
    ASSERT_TRUE(selectAddedObject(s, 0));
    numbers("setTagShadow(1);");
    EXPECT_EQ(a->drawFlags & 8, 8);
    numbers("setTagShadow(5);");
    EXPECT_EQ(a->drawFlags & 8, 8);
    numbers("setTagShadow(0);");
    EXPECT_EQ(a->drawFlags & 8, 0);
}

TEST_F(ShadowNatives, DistanceLimits)
{
    // One call sets four distances together, and the level of detail stays at -1, its switched-off
    // value.
    numbers("zfar(500.0);");
    EXPECT_FLOAT_EQ(s->occlusionRange, 500.0f);
    EXPECT_FLOAT_EQ(s->occlusionRangeSecond, 500.0f);
    EXPECT_FLOAT_EQ(s->zfar, 500.0f);
    EXPECT_FLOAT_EQ(glowZFar, 500.0f);
    EXPECT_FLOAT_EQ(s->lodDistance, -1.0f);
    numbers("zfarLOD(0.5);");
    EXPECT_FLOAT_EQ(s->lodDistance, 250.0f);
    // A negative part is not multiplied by the view distance: the result is -1, not -1 * 500 =
    // -500. The 0.5 before it gave 0.5 * 500 = 250.
    numbers("zfarLOD(-1.0);");
    EXPECT_FLOAT_EQ(s->lodDistance, -1.0f);
    numbers("zfarLOD(0.25);zfar(100.0);");
    EXPECT_FLOAT_EQ(s->lodDistance, -1.0f);  // zfar switches the level of detail off
    // These natives override single distances after zfar(100) has set them together. The
    // occlusionRange of 100 checked below shows that none of them reaches back to it.
    numbers("zfarShadows(40.0);zfarGlow(60.0);zfarParticles(70.0);zfarWaterDiv(3.0);zfarParticlesCalculate(80.0);");
    EXPECT_FLOAT_EQ(s->occlusionRangeSecond, 40.0f);
    EXPECT_FLOAT_EQ(glowZFar, 60.0f);
    EXPECT_FLOAT_EQ(s->zfar, 70.0f);
    EXPECT_FLOAT_EQ(s->occlusionRange, 100.0f);
    EXPECT_FLOAT_EQ(zfarWaterDiv, 3.0f);
    EXPECT_FLOAT_EQ(petalsUpdateRadius, 80.0f);
}

TEST_F(ShadowNatives, FogAndGlowValues)
{
    numbers("setVolumetricFog(12,5.0,80.0);setColorFog(10,20,30);setDetailFog(7);setFogAlpha(0.5);");
    EXPECT_EQ(volumetricFogOn, 1);
    EXPECT_EQ(fogTexture, 12);
    EXPECT_FLOAT_EQ(fogNear, 5.0f);
    EXPECT_FLOAT_EQ(fogFar, 80.0f);
    EXPECT_EQ(fogColour[0], 10);
    EXPECT_EQ(fogColour[2], 30);
    EXPECT_EQ(fogSliceCount, 7);
    EXPECT_FLOAT_EQ(fogAlpha, 0.5f);
    numbers("setVolumetricFogNoErase(3,1.0,2.0);");
    EXPECT_EQ(volumetricFogOn, 2);
    EXPECT_EQ(fogTexture, 3);
    // Only the switch is cleared; the texture number 3 from the call before stays.
    numbers("unsetFog();");
    EXPECT_EQ(volumetricFogOn, 0);
    EXPECT_EQ(fogTexture, 3);

    numbers("setGlow(4,2);setGlowMisc(0.3,24.0);setShadowsGlow(1);");
    EXPECT_EQ(glowStrength, 4);
    EXPECT_EQ(glowFocus, 2);
    EXPECT_FLOAT_EQ(glowAspect, 0.3f);
    EXPECT_FLOAT_EQ(glowDivisor, 24.0f);
    EXPECT_EQ(shadowsGlow, 1);
    numbers("setShadowsGlow(2);");
    EXPECT_EQ(shadowsGlow, 0);
    glowStrength = glowFocus = -1;
    glowAspect = 0.1f;
    glowDivisor = 48.0f;
}

TEST_F(ShadowNatives, WaterEffectValues)
{
    // Set before the script runs, because setWaterEffectAspect copies the current effect time into
    // z. The second argument is stored negated, so 3.0 becomes -3.0.
    effectTime = 1.25f;
    numbers(
        "setWaterEffectAspect(2.0,3.0);setWaterEffectDetails(0);setWaterEffectLOD(1);setWaterEffectLevel(-4.0);\n"
        "setWaterEffectMove(0.1,0.2);setWaterEffectWave(0.3,0.4);setWaterEffectSpeed(1.0,2.0,3.0);\n"
        "setWaterEffectHypnosis(6.0);setWaterEffectSpeedSecond(7.0,8.0,9.0);setWaterEffectHypnosisSecond(11.0);");
    EXPECT_FLOAT_EQ(s->waterEffectAspect.x, 2.0f);
    EXPECT_FLOAT_EQ(s->waterEffectAspect.y, -3.0f);
    EXPECT_FLOAT_EQ(s->waterEffectAspect.z, 1.25f);
    // Surface and constant name the same target in two ways: -8 goes with kSecondary1 + 7, and -6
    // after setWaterEffectDetails(1) goes with kSecondary1 + 5.
    EXPECT_EQ(s->waterEffectSurface, -8);
    EXPECT_EQ(s->waterEffectSurfaceConstant, kSecondary1 + 7);
    EXPECT_EQ(s->waterEffectLODSwitch, 1);
    EXPECT_FLOAT_EQ(s->waterEffectLevel, -4.0f);
    // The order in the array is move (0, 1), wave (2, 3), speed (4 to 6), hypnosis (7) and second
    // speed (8 to 10). The second hypnosis has a field of its own.
    const float set[11] = {0.1f, 0.2f, 0.3f, 0.4f, 1, 2, 3, 6, 7, 8, 9};
    for (int i = 0; i < 11; i++) EXPECT_FLOAT_EQ(s->waterEffect[i], set[i]) << i;
    EXPECT_FLOAT_EQ(s->waterEffectHypnosisSecond, 11.0f);
    // The reset leaves the second layer.
    numbers("setWaterEffectReset();setWaterEffectDetails(1);setWaterEffectLOD(2);");
    const float reset[11] = {0.05f, 0.01f, 0.03f, 0.015f, 8, 1, 5, 5, 7, 8, 9};
    for (int i = 0; i < 11; i++) EXPECT_FLOAT_EQ(s->waterEffect[i], reset[i]) << i;
    EXPECT_FLOAT_EQ(s->waterEffectHypnosisSecond, 11.0f);
    EXPECT_EQ(s->waterEffectSurface, -6);
    EXPECT_EQ(s->waterEffectSurfaceConstant, kSecondary1 + 5);
    EXPECT_EQ(s->waterEffectLODSwitch, 0);
    effectTime = 0.0f;
}

// ---- under GL ----

struct FourMapTarget : SurfaceTest {
    SceneContext* saved = currentScene;
    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
    }
    void TearDown() override
    {
        setRenderState(&renderDevice, 9, kSecondary1);
        for (int surface : {9, 15, 20}) freeSecondarySurface(&renderDevice, surface);
        SurfaceTest::TearDown();
        currentScene = saved;
        scriptRenderTarget = kRenderPrimary;
        scaledRenderTarget = 0;
    }
};

TEST_F(FourMapTarget, OneMapOfTheChosenSetBecomesTheTarget)
{
    RenderDevice* d = &renderDevice;
    constexpr int kSecondary16 = kSecondary1 + 15;
    setRenderState(d, 8, kSecondary1 + 20);  // the device has surfaces up to SECONDARY21
    // The indices count from 0, so 15 is SECONDARY16. They are the three targets chosen below:
    // quality 1 starts at index 13 and map 2 gives 15, quality 2 starts at 9 and map 0 gives 9,
    // quality 0 starts at 17 and map 3 gives 20.
    for (int surface : {9, 15, 20}) ASSERT_TRUE(createSecondarySurface(d, surface, 64, 64));
    ASSERT_GE(d->secondarySurfaceCount, 21);
    expectNumbers("echoInt(setSecondaryFourty(2,1,0));", {0});
    EXPECT_EQ(scriptRenderTarget, kSecondary16);
    EXPECT_EQ(scaledRenderTarget, 0);
    EXPECT_EQ(d->currentTargetIndex, 15);
    EXPECT_EQ(getRenderTargetWidth(d), 64);
    EXPECT_EQ(d->viewportRect[2], 64);
    // Quality 2 starts at SECONDARY10, any other than 1 and 2 at SECONDARY18.
    expectNumbers("echoInt(setSecondaryFourty(0,2,1));", {0});
    EXPECT_EQ(scriptRenderTarget, kSecondary1 + 9);
    EXPECT_EQ(scaledRenderTarget, 1);
    expectNumbers("echoInt(setSecondaryFourty(3,0,0));", {0});
    EXPECT_EQ(scriptRenderTarget, kSecondary1 + 20);
    // A map number outside 0 to 3 is refused and keeps the target.
    expectNumbers("echoInt(setSecondaryFourty(4,1,0));echoInt(setSecondaryFourty(-1,2,0));", {-1, -1});
    EXPECT_EQ(scriptRenderTarget, kSecondary1 + 20);
}

}  // namespace
