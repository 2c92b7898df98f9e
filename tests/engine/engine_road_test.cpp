// The engine's road through its entry points, on the GL test context with the
// manual clock: start-up with a script-only package written by the test
// package writer, OPEN(), LOOP() and CLOSE() with the script runner's output
// natives, the stop and package-switch requests, the restart keys, TIME_DT,
// globals reset at each start, empty and missing scripts, the header-text
// switches and the visibility rules of the scene start.
#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mman.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/builtin_resources.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "engine/static_setup.h"
#include "mesh/bone_pose.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "natives/music_synchro.h"
#include "natives/native_hooks.h"
#include "natives/scene_resets.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "physics/ibliss_field.h"
#include "physics/physics_settings.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "procgen/metaballs.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "renderers/baked_layers.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/render_settings.h"
#include "renderers/scene_overlays.h"
#include "renderers/shader_references.h"
#include "renderers/super_render.h"
#include "scene/builtin_effect_slots.h"
#include "scene/builtin_textures.h"
#include "scene/clone_banks.h"
#include "scene/engine_globals.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene_physics/env_slots.h"
#include "script/compiler/natives_ahead.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"
#include "tests/scene/page_protection.h"
#include "ui/brush.h"
#include "ui/dialogs.h"

namespace {

// The device's screen target and secondary surfaces deleted and the device
// marked as never initialised, so that the next initialisation makes its
// surfaces again (or fails to, under the device's test hook).
void forgetDeviceSurfaces()
{
    auto forget = [](uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil) {
        if (*colour) glDeleteTextures(1, colour);
        if (*depthStencil) glDeleteRenderbuffers(1, depthStencil);
        if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
        *framebuffer = *colour = *depthStencil = 0;
    };
    ScreenTarget& t = renderDevice.screenTarget;
    forget(&t.framebuffer, &t.colour, &t.depthStencil);
    t.width = t.height = 0;
    for (int i = 0; i < kSecondarySurfaceCount; ++i)
        forget(&renderDevice.surfaceFramebuffer[i], &renderDevice.surfaceColour[i],
               &renderDevice.surfaceDepthStencil[i]);
    renderDevice.initialised = 0;
}

class EngineRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        resetTestGlState();
        runStaticSetup(StaticSetupHooks{registerScriptBindings});
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        setManualTestClock(1000000);
        char pattern[] = "/tmp/kru-engine-road-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }

    void TearDown() override
    {
        // What this case started goes, and the device is left as a new
        // process finds it: one that has made no surfaces yet. Without this
        // a later case would find the earlier case's scene, script and
        // surfaces (the device makes its surfaces once, at its first
        // initialisation).
        testing::internal::CaptureStdout();  // the CLOSE() of a scene still playing
        engineRelease();
        (void)testing::internal::GetCapturedStdout();
        forgetDeviceSurfaces();
        clearManualTestClock();
        std::string rm = "rm -rf '" + folder + "'";
        (void)std::system(rm.c_str());
    }

    // A script-only package in the test folder, written by the package
    // writer (kru-pack); packages with a header text or without a preview by
    // the reader fixtures' writer.
    void writePackage(const std::string& name, const std::string& script, const std::string& options = "")
    {
        std::string source = folder + "/" + name + ".kru";
        FILE* f = std::fopen(source.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
        std::string command =
            options.empty() && !script.empty()
                ? "'" KRU_PACK "' --unchecked-script -o '" + folder + "/" + name + "' --script '" + source + "'"
                : "'" KRU_PYTHON "' '" KRU_SOURCE_DIR "/tests/engine/script_package.py' '" + folder + "/" + name +
                      "' '" + (script.empty() ? std::string("-") : source) + "' " + options;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    void start(const std::string& name)
    {
        std::snprintf(packagePath, sizeof packagePath, "%s", name.c_str());
        requestedScreenSize = {1832, 1920};
        engineInit();
    }

    // One engine frame after `ms` milliseconds on the manual clock.
    int32_t frame(double ms = 20.0)
    {
        advanceManualTestClock((int64_t)std::llround(ms * (double)platformCounterFrequency() / 1000.0));
        return engineFrame();
    }

    std::string folder;
};

// What the runner's output natives write (to the standard output) while f
// runs: the lines that are numbers (the engine's own notes, such as the font
// fallback, also go to the standard output).
template <typename F>
std::string output(F f)
{
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    std::string all = testing::internal::GetCapturedStdout(), kept;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        bool number = !line.empty() && line.find_first_not_of("-+.0123456789e") == std::string::npos;
        if (number) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

const char* kCounting =
    "int frames;\n"
    "void OPEN()\n{\n    echoInt(1);\n}\n"
    "void LOOP()\n{\n    frames = frames + 1;\n    echoInt(100 + frames);\n}\n"
    "void CLOSE()\n{\n    echoInt(3);\n}\n";

TEST_F(EngineRoad, OpenLoopAndCloseRunInOrder)
{
    writePackage("count.pak", kCounting);
    EXPECT_EQ(output([&] { start("count.pak"); }), "1\n");
    ASSERT_NE(mainScriptMachine, nullptr);
    EXPECT_EQ(mainScriptReady, 1);
    EXPECT_EQ(screenSize.width, kScreenTargetWidth);
    EXPECT_EQ(screenSize.height, kScreenTargetHeight);
    EXPECT_EQ(requestedScreenSize.width, 2457);
    EXPECT_EQ(requestedScreenSize.height, 1536);
    EXPECT_EQ(renderDevice.screenTarget.width, 2457);
    EXPECT_EQ(renderDevice.screenTarget.height, 1536);
    int32_t results = 0;
    EXPECT_EQ(output([&] {
                  for (int i = 0; i < 3; ++i) results += frame();
              }),
              "101\n102\n103\n");
    EXPECT_EQ(results, 0);
    bool released = false;
    EXPECT_EQ(output([&] { released = engineRelease(); }), "3\n");
    EXPECT_TRUE(released);
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(output([&] { released = engineRelease(); }), "");  // a second release frees nothing twice
    EXPECT_TRUE(released);
}

// The glow hook's pass comes after LOOP(); a LOOP() that calls renderEND ends
// its frame there once, and the next frame runs the glow pass again.
TEST_F(EngineRoad, GlowHookRunsAfterLoopUnlessRenderEndTookTheFrameOver)
{
    writePackage("hooks.pak",
                 "int frames;\n"
                 "int glows;\n"
                 "int glowHook()\n{\n    glows = glows + 1;\n    echoInt(500 + glows);\n    return 0;\n}\n"
                 "void OPEN()\n{\n    setGlowFunction(\"glowHook\");\n}\n"
                 "void LOOP()\n{\n    frames = frames + 1;\n    echoInt(100 + frames);\n"
                 "    if (frames == 2) renderEND();\n}\n"
                 "void CLOSE()\n{\n}\n");
    (void)output([&] { start("hooks.pak"); });
    ASSERT_NE(glowFunction, nullptr);
    mainScene.superRendu = 1;
    glowStrength = 4;
    EXPECT_EQ(output([&] { frame(); }), "101\n501\n");
    EXPECT_EQ(output([&] { frame(); }), "102\n");
    EXPECT_EQ(scriptDrawnFrame, 0);
    EXPECT_EQ(output([&] { frame(); }), "103\n502\n");
    // Without a glow strength there is no glow pass.
    glowStrength = 0;
    EXPECT_EQ(output([&] { frame(); }), "104\n");
    glowStrength = -1;
}

// The pre-render hook runs before the scene's objects, the post-render hook
// after them, both before LOOP(); the glow hook after LOOP(). A frame that
// renderEND took over runs the hooks before LOOP() but not the glow pass.
TEST_F(EngineRoad, FrameHooksRunAtTheirPointsOfTheFrame)
{
    writePackage("points.pak",
                 "int frames;\n"
                 "int pre()\n{\n    echoInt(200 + frames);\n    return 0;\n}\n"
                 "int post()\n{\n    echoInt(300 + frames);\n    return 0;\n}\n"
                 "int glow()\n{\n    echoInt(500 + frames);\n    return 0;\n}\n"
                 "void OPEN()\n{\n    setPreRenderFunction(\"pre\");\n    setPostRenderFunction(\"post\");\n"
                 "    setGlowFunction(\"glow\");\n}\n"
                 "void LOOP()\n{\n    frames = frames + 1;\n    echoInt(100 + frames);\n"
                 "    if (frames == 2) renderEND();\n}\n"
                 "void CLOSE()\n{\n}\n");
    (void)output([&] { start("points.pak"); });
    ASSERT_NE(preRenderFunction, nullptr);
    ASSERT_NE(postRenderFunction, nullptr);
    mainScene.superRendu = 1;
    glowStrength = 4;
    // The objects' pass runs only for a scene with objects: one empty added slot.
    mainScene.addedCount = 1;
    EXPECT_EQ(output([&] { frame(); }), "200\n300\n101\n501\n");
    EXPECT_EQ(output([&] { frame(); }), "201\n301\n102\n");
    EXPECT_EQ(output([&] { frame(); }), "202\n302\n103\n503\n");
    mainScene.addedCount = 0;
    glowStrength = -1;
}

TEST_F(EngineRoad, StopInLoopClosesInTheNextFrameWithoutDrawing)
{
    writePackage("stop.pak",
                 "int frames;\n"
                 "void OPEN()\n{\n}\n"
                 "void LOOP()\n{\n    frames = frames + 1;\n    echoInt(frames);\n    if (frames == 2) stopKRU();\n}\n"
                 "void CLOSE()\n{\n    echoInt(99);\n}\n");
    start("stop.pak");
    int32_t a = -1, b = -1, c = -1;
    EXPECT_EQ(output([&] {
                  a = frame();
                  b = frame();  // the frame of the call still draws
              }),
              "1\n2\n");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(output([&] { c = frame(); }), "99\n");  // CLOSE() and no LOOP()
    EXPECT_EQ(c, 1);
    EXPECT_EQ(engineRequest.load(), 0);
    EXPECT_EQ(animationPlaying, 0);
}

TEST_F(EngineRoad, DebugStopAnimAndStopModuleStopLikeStopKru)
{
    const char* calls[] = {"debugKRU(\"m\")", "stopAnim()", "StopAnim()", "stopModule()"};
    for (const char* call : calls) {
        engineRequest.store(0);
        writePackage("s.pak",
                     std::string("void OPEN()\n{\n}\nvoid LOOP()\n{\n    ") + call + ";\n}\nvoid CLOSE()\n{\n}\n");
        start("s.pak");
        EXPECT_EQ(frame(), 0) << call;
        EXPECT_EQ(engineRequest.load(), kRequestStop) << call;
        EXPECT_EQ(frame(), 1) << call;
        engineRelease();
    }
}

TEST_F(EngineRoad, ExecuteKruSwitchesPackagesInOneFrame)
{
    writePackage("a.pak",
                 "void OPEN()\n{\n    echoInt(isBaseKRU());\n}\n"
                 "void LOOP()\n{\n    echoInt(5);\n    executeKRU(\"b.pak\");\n    echoInt(isBaseKRU());\n}\n"
                 "void CLOSE()\n{\n    echoInt(10);\n}\n");
    writePackage(
        "b.pak",
        "int g = 4;\n"
        "void OPEN()\n{\n    echoInt(20);\n    echoInt(cmpExecuteKRU(\"b.pak\"));\n    echoInt(isBaseKRU());\n}\n"
        "void LOOP()\n{\n    echoFloat(TIME_DT);\n}\n"
        "void CLOSE()\n{\n}\n");
    // isBaseKRU: 1 in the first package, 0 once it has asked for another and
    // in the package it started.
    EXPECT_EQ(output([&] { start("a.pak"); }), "1\n");
    EXPECT_EQ(isBasePackage, 1);
    int32_t a = -1, b = -1;
    EXPECT_EQ(output([&] { a = frame(); }), "5\n0\n");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(engineRequest.load(), kRequestPackage);
    EXPECT_STREQ(nextPackagePath, "./b.pak");
    // CLOSE(), the load, OPEN() and the first LOOP() with TIME_DT 1, in one frame.
    EXPECT_EQ(output([&] { b = frame(50.0); }), "10\n20\n1\n0\n1\n");
    EXPECT_EQ(b, 0);
    EXPECT_STREQ(currentPackageName, "b.pak");
    EXPECT_STREQ(previousPackageName, "a.pak");
    EXPECT_EQ(isBasePackage, 0);
}

TEST_F(EngineRoad, ExecuteKruToAMissingPackageEndsTheProgram)
{
    writePackage("a.pak",
                 "void OPEN()\n{\n}\n"
                 "void LOOP()\n{\n    executeKRU(\"missing.pak\");\n}\n"
                 "void CLOSE()\n{\n    echoInt(10);\n}\n");
    start("a.pak");
    EXPECT_EQ(frame(), 0);
    int32_t r = -1;
    EXPECT_EQ(output([&] { r = frame(); }), "10\n");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(mainScriptMachine, nullptr);
}

TEST_F(EngineRoad, RestartKeysCloseAndStartTheSceneWithGlobalsReset)
{
    writePackage("r.pak",
                 "int g = 5;\n"
                 "void OPEN()\n{\n    echoInt(g);\n    g = 7;\n}\n"
                 "void LOOP()\n{\n    echoInt(g);\n}\n"
                 "void CLOSE()\n{\n    echoInt(-1);\n}\n");
    EXPECT_EQ(output([&] {
                  start("r.pak");
                  frame();
              }),
              "5\n7\n");
    KeyTable[129] = 1;  // one key alone does nothing
    EXPECT_EQ(output([&] { frame(); }), "7\n");
    KeyTable[129] = 1;
    KeyTable[9] = 1;
    EXPECT_EQ(output([&] { frame(); }), "-1\n5\n7\n");
    EXPECT_EQ(KeyTable[129], 0);
    EXPECT_EQ(KeyTable[9], 0);
    // restartEnable(0) keeps the keys from restarting.
    restartKeysEnabled = 0;
    KeyTable[129] = KeyTable[9] = 1;
    EXPECT_EQ(output([&] { frame(); }), "7\n");
    restartKeysEnabled = 1;
    KeyTable[129] = KeyTable[9] = 0;
}

TEST_F(EngineRoad, SceneStartEmptiesTheScriptPointerSlots)
{
    // OPEN() borrows slot 3 into b (a text of 7 until then), then shares a
    // (42) there and borrows it again; the restart's scene start must leave
    // the slot empty, so the first borrow finds no text to share.
    writePackage(
        "p.pak",
        "char a[8];\n"
        "char b[8];\n"
        "void OPEN()\n{\n    a[0]=52;\n    a[1]=50;\n    a[2]=0;\n    b[0]=55;\n    b[1]=0;\n"
        "    echoInt(bufferGetCharPtr(3,\"b\"));\n    echoText(b);\n"
        "    echoInt(bufferSetCharPtr(3,\"a\"));\n    echoInt(bufferGetCharPtr(3,\"b\"));\n    echoText(b);\n}\n"
        "void LOOP()\n{\n}\n"
        "void CLOSE()\n{\n}\n");
    // The text the first borrow gave: the second line OPEN() wrote.
    auto firstBorrow = [](auto run) {
        testing::internal::CaptureStdout();
        run();
        std::fflush(stdout);
        std::string all = testing::internal::GetCapturedStdout();
        size_t at = all.find("1\n");
        EXPECT_NE(at, std::string::npos) << all;
        if (at == std::string::npos) return std::string("?");
        at += 2;
        return all.substr(at, all.find('\n', at) - at);
    };
    EXPECT_EQ(firstBorrow([&] { start("p.pak"); }), "");
    KeyTable[129] = 1;
    KeyTable[9] = 1;
    EXPECT_EQ(firstBorrow([&] { frame(); }), "");
    // Without the natives' hook the slot would survive the restart.
    setSceneStartHook(nullptr);
    KeyTable[129] = 1;
    KeyTable[9] = 1;
    EXPECT_NE(firstBorrow([&] { frame(); }), "");
    installNativeHooks();
    KeyTable[129] = KeyTable[9] = 0;
}

TEST_F(EngineRoad, TheGoldSynchroClockCountsTheLoopsTimeAndRestartsWithTheScene)
{
    writePackage("g.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n    echoFloat(TIME_DT);\n}\nvoid CLOSE()\n{\n}\n");
    GoldSynchroState* synchro = goldSynchroState();
    synchro->sceneTime = 70.0f;  // what an earlier scene left
    synchro->beatTime = 30.0f;
    start("g.pak");
    EXPECT_EQ(synchro->sceneTime, 0.0f);
    EXPECT_EQ(synchro->beatTime, 0.0f);
    // T grows by the TIME_DT each LOOP() sees, from the first LOOP() on.
    std::string seen = output([&] {
        frame(20.0);
        frame(50.0);
        frame(35.0);
    });
    float sum = 0.0f;
    int loops = 0;
    for (size_t at = 0; at < seen.size(); ++loops) {
        size_t end = seen.find('\n', at);
        sum += std::stof(seen.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(loops, 3);
    EXPECT_GT(sum, 3.0f);  // TIME_DT above 1 after the first frame
    EXPECT_NEAR(synchro->sceneTime, sum, 1e-3f);
    // A restart starts both again: the restarted scene's first LOOP() adds 1.
    synchro->beatTime = 2.0f;
    KeyTable[129] = KeyTable[9] = 1;
    EXPECT_EQ(output([&] { frame(); }), "1\n");
    KeyTable[129] = KeyTable[9] = 0;
    EXPECT_FLOAT_EQ(synchro->sceneTime, 1.0f);
    EXPECT_EQ(synchro->beatTime, 0.0f);
}

// A triangle (0, 0, 0), (3, 0, 0), (0, 3, 0): its face size (the largest
// corner distance from the centre (1, 1, 0)) is the square root of 5.
MeshObject* newTriangle()
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 1);
    o->vertices[1].pos = {3.0f, 0.0f, 0.0f};
    o->vertices[2].pos = {0.0f, 3.0f, 0.0f};
    for (int k = 0; k < 3; ++k) o->faces[0].v[k] = k;
    return o;
}

TEST_F(EngineRoad, SceneStartPutsBackTheSettingsAScriptChanges)
{
    writePackage("r.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("r.pak");
    struct FloatSetting {
        const char* name;
        float* value;
        float atStart;
    } floats[] = {
        {"setObjParams response", &defaultRestitution, 0.5f},
        {"setObjParams friction", &defaultFriction, 0.3f},
        {"setEnvParams response", &staticResponse, 0.3f},
        {"setEnvParams friction", &staticFriction, 0.3f},
        {"setStaticMinValues s1", &staticMinSpeed, 0.03f},
        {"setStaticMinValues s2", &staticMinSpin, 0.03f},
        {"setSizeDeformable", &deformableSize, 1.0f},
        {"setKMass", &volumeMassFactor, 10.0f},
        {"setDeformableFriction normal", &normalFriction, 0.9f},
        {"setDeformableFriction fixed", &fixedFriction, 0.1f},
        {"setMulMass", &massMultiplier, 1.0f},
        {"setShadowsLength", &shadowsLength, 25.0f},
        {"zfarWaterDiv", &zfarWaterDiv, 1.5f},
        {"setDaylightMinDistance", &daylightMinDistance, 16.0f},
        {"quickballSetParams lum", &quickballLum, 0.15f},
        {"quickballSetParams add", &quickballAdd, 1.0f},
        {"FSR shader value 1", &fsrShaderValues[1], 0.0f},
        {"zfarParticlesCalculate", &petalsUpdateRadius, -1.0f},
        {"petalsScale", &petalsScale, 1.0f},
        {"FOURTY shadow view", &fourtyShadowViewMatrix.m[13], 0.0f},
        {"setFourtyAngle", &fourMapAngle, 135.0f},
    };
    struct IntSetting {
        const char* name;
        int32_t* value;
        int32_t atStart;
    } ints[] = {
        {"setIterations", &environmentIterations, 10},
        {"setStatic", &staticRest, 1},
        {"setDeformablesProp", &deformablesProp, 0},
        {"setDeformableCollision", &deformableCollision, 0},
        {"setShadowsGlow", &shadowsGlow, 0},
        {"shadowsLOD", &shadowsLODSwitch, 0},
        {"shadowsInteriorLOD", &shadowsInteriorLODSwitch, 0},
        {"setVolumetricFog", &volumetricFogOn, 0},
        {"setFog", &fogOn, 0},
        {"renderReflectionSurface", &reflectionSurfaceDrawing, 0},
        {"setParam CAMERA", &cameraKeysSwitch, 0},
        {"setParam DRAWENV", &drawEnvironmentSwitch, 1},
        {"petalsToggleDraw 7", &petalsDrawSwitches[7], 1},
        {"keyframe passes", &mainSceneAnimation.loopCount, 0},
        {"visibleLightsGetNb", &mainScene.visibleLights.count, 0},
        {"deferred scene loading", &deferredSceneLoading, 0},
    };
    for (const FloatSetting& f : floats) *f.value = 77.0f;
    for (const IntSetting& i : ints) *i.value = 77;
    threadedStepDone.store(0);
    sceneClose(1);
    sceneStart();
    for (const FloatSetting& f : floats) EXPECT_EQ(*f.value, f.atStart) << f.name;
    for (const IntSetting& i : ints) EXPECT_EQ(*i.value, i.atStart) << i.name;
    EXPECT_EQ(threadedStepDone.load(), 1);
    EXPECT_EQ(swapFileCounter, 0);  // swap files numbered from 0 again
    // Part A alone (a scene without a script) leaves the settings of Part B.
    loadSceneScript(0);
    shadowsGlow = 5;
    staticRest = 5;
    sceneStart();
    EXPECT_EQ(shadowsGlow, 5);
    EXPECT_EQ(staticRest, 1);
}

TEST_F(EngineRoad, SceneStartMeasuresFacesAndRadiiAndClearsTheWalkMarks)
{
    writePackage("f.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("f.pak");
    MeshObject* world = newTriangle();
    MeshObject* added = newTriangle();
    MeshObject* child = newTriangle();
    added->childA = child;
    added->position = {4.0f, 5.0f, 6.0f};
    added->rotation = {0.0f, 90.0f, 0.0f};
    mainScene.worldObjects[0] = world;
    mainScene.worldCount = 1;
    mainScene.addedObjects[0] = added;
    mainScene.addedCount = 1;
    worldNavWalkMark[0] = addedNavWalkMark[0] = 3;
    world->physicsDriven = 1;
    sceneStart();
    EXPECT_EQ(world->physicsDriven, 0);  // no environment follows it any more
    EXPECT_NEAR(world->faces[0].size, std::sqrt(5.0f), 1e-5f);
    EXPECT_NEAR(added->faces[0].size, std::sqrt(5.0f), 1e-5f);
    EXPECT_GT(world->radius, 0.0f);
    // The child follows its object before its faces are measured.
    EXPECT_EQ(child->position.x, 4.0f);
    EXPECT_EQ(child->position.z, 6.0f);
    EXPECT_EQ(child->rotation.y, 90.0f);
    EXPECT_NEAR(child->faces[0].size, std::sqrt(5.0f), 1e-5f);
    EXPECT_EQ(worldNavWalkMark[0], 0);
    EXPECT_EQ(addedNavWalkMark[0], 0);
    // An object with a navigation object ("NAVADD0" stands in for added
    // object 0) keeps its faces as they were.
    MeshObject* nav = newMeshObject();
    std::snprintf(nav->name, sizeof nav->name, "NAVADD0");
    mainScene.addedObjects[1] = nav;
    mainScene.addedCount = 2;
    added->faces[0].size = -2.0f;
    sceneStart();
    EXPECT_EQ(added->faces[0].size, -2.0f);
}

TEST_F(EngineRoad, SceneCloseAndUnloadPutBackTheirSettings)
{
    writePackage("k.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("k.pak");
    EXPECT_EQ(swapFileCounter, 0);
    mainScene.voxelObject = newMeshObject();
    cameraRig.angleMode = 1;
    deformableCount = 3;
    zfarWaterDiv = shadowsLength = daylightMinDistance = 2.0f;
    shadowsGlow = 1;
    sceneClose(0);
    EXPECT_EQ(mainScene.voxelObject, nullptr);
    EXPECT_EQ(cameraRig.angleMode, 0);
    EXPECT_EQ(deformableCount, 0);
    EXPECT_EQ(zfarWaterDiv, 1.5f);
    EXPECT_EQ(daylightMinDistance, 16.0f);
    EXPECT_EQ(shadowsGlow, 0);
    EXPECT_EQ(swapFileCounter, -1);  // objects swap to memory until the next start
    EXPECT_EQ(shadowsLength, 2.0f);  // only a start puts it back
    // The unload: the light variable the start saw, the interactions switch,
    // the shader references and the LOD switches.
    sceneStart();
    shadowDepthMulti.y = 99.0f;
    interactionsSwitch = 0;
    shadowsLODSwitch = shadowsInteriorLODSwitch = 1;
    // A script effect put in the place of EFFECT_SCRIPT_BUMP (reference 14):
    // the close puts the built-in effect back before script effects go.
    const int bumpSlot = shaderReferenceSlot(14);
    VertexBuffer* builtIn = mainScene.builtInEffects[bumpSlot];
    ASSERT_NE(builtIn, nullptr);
    auto* scriptEffect = new VertexBuffer();
    VertexBuffer_construct(scriptEffect);
    mainScene.scriptShaders[2] = {1, scriptEffect, {}};
    ASSERT_TRUE(setShaderReference(&mainScene, 14, 2));
    deformableCount = 2;
    // A world object an environment followed and an added object the keys
    // placed by its matrix.
    MeshObject* followed = newTriangle();
    MeshObject* keyed = newTriangle();
    followed->physicsDriven = 1;
    keyed->options = 512;
    mainScene.worldObjects[0] = followed;
    mainScene.worldCount = 1;
    mainScene.addedObjects[0] = keyed;
    mainScene.addedCount = 1;
    sceneClose(1);
    EXPECT_EQ(followed->physicsDriven, 0);
    EXPECT_EQ(keyed->options, 0);
    EXPECT_EQ(shadowDepthMulti.y, 10.0f);
    EXPECT_EQ(interactionsSwitch, 1);
    EXPECT_EQ(shadowsLODSwitch, 0);
    EXPECT_EQ(shadowsInteriorLODSwitch, 0);
    EXPECT_EQ(mainScene.builtInEffects[bumpSlot], builtIn);
    EXPECT_EQ(mainScene.savedShaderReferences[14], builtIn);
    for (int32_t n : mainScene.shaderReferenceNumbers) EXPECT_EQ(n, -1);
    EXPECT_EQ(deformableCount, 0);
    mainScene.scriptShaders[2] = {0, nullptr, {}};
    deleteVertexBuffer(scriptEffect);
}

TEST_F(EngineRoad, SceneStartAndCloseEmptyTheBrushIblissAndImageTables)
{
    writePackage("b.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("b.pak");
    // The close frees the script's images; every start the brush and the
    // ibliss buffers, with or without a script.
    scriptImages[5].pixels = static_cast<unsigned char*>(std::malloc(16));
    scriptImages[5].width = scriptImages[5].height = 2;
    brushState.scale = 3.0f;
    brushState.object = 4;
    brushState.image = static_cast<uint8_t*>(std::malloc(16));
    ASSERT_NE(newIblissField(7), nullptr);
    sceneClose(0);
    EXPECT_EQ(scriptImages[5].pixels, nullptr);
    EXPECT_EQ(brushState.object, 4);  // only a start resets the brush
    loadSceneScript(0);
    sceneStart();
    EXPECT_EQ(brushState.scale, 0.4f);
    EXPECT_EQ(brushState.force, 0.02f);
    EXPECT_EQ(brushState.referenceRadius, -1.0f);
    EXPECT_EQ(brushState.object, -1);
    EXPECT_EQ(brushState.image, nullptr);
    EXPECT_EQ(iblissFields[7], nullptr);
}

TEST_F(EngineRoad, SceneCloseFreesTheCloneBanksAndWakesTheObjects)
{
    writePackage("c.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("c.pak");
    mainScene.addedObjects[0] = newMeshObject();
    mainScene.addedCount = 1;
    mainScene.addedSwapTouched[0] = 0;
    cloneBanks[7] = {new CloneSlot[2](), 2};
    sceneClose(0);
    EXPECT_EQ(cloneBanks[7].slots, nullptr);
    EXPECT_EQ(cloneBanks[7].count, 0);
    // The awake operation went through the object's sleep state.
    EXPECT_EQ(mainScene.addedSwapTouched[0], 1);
}

TEST_F(EngineRoad, UnloadFreesTheScriptsPropsAndEnvironmentBodies)
{
    writePackage("u.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("u.pak");
    PropBody* prop = PropBody_construct(new PropBody);
    prop->mesh = newMeshObject();
    mainScene.props[kSceneProps - 1] = prop;
    mainScene.addedEnvBodies[2] = PropBody_construct(new PropBody);
    mainScene.worldEnvBodies[0] = PropBody_construct(new PropBody);
    mainScene.envCollisionFunctions[4] = reinterpret_cast<ScriptFunction*>(&mainScene);
    // Live environments and a voxel collision copy: all freed (LeakSanitizer).
    for (int wo : {0, 77, kSceneEnvironments - 1}) ASSERT_EQ(createEnvPhysicVoid(&mainScene, wo), 0);
    mainScene.voxelEnvCopy = newMeshObject();
    sceneClose(1);
    EXPECT_EQ(mainScene.props[kSceneProps - 1], nullptr);
    EXPECT_EQ(mainScene.addedEnvBodies[2], nullptr);
    EXPECT_EQ(mainScene.worldEnvBodies[0], nullptr);
    EXPECT_EQ(mainScene.envCollisionFunctions[4], nullptr);
    for (int wo : {0, 77, kSceneEnvironments - 1}) EXPECT_EQ(mainScene.envPhysics[wo], nullptr);
    EXPECT_EQ(mainScene.voxelEnvCopy, nullptr);
}

// The unload and the scene start clear the object methods, the props, the
// environments' collision functions and their accumulators only where set:
// over a scene that set none, those tables, made read-only around the
// calls, are never written (a store would fault); set entries are cleared
// as before.
TEST_F(EngineRoad, UnloadAndStartStoreNoUnsetMethodPropOrEnvironmentEntry)
{
    writePackage("s.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("s.pak");
    SceneContext* s = &mainScene;
    const auto protect = [s](int protection) {
        const auto inside = [protection](const auto& table) {
            return protectPagesInside(&table, reinterpret_cast<const char*>(&table) + sizeof table, protection);
        };
        bool all = true;
        for (bool done : {inside(s->worldMethods), inside(s->addedMethods), inside(s->props),
                          inside(s->envCollisionFunctions), inside(s->envAccumulators)})
            all = all && done;
        return all;
    };
    ASSERT_TRUE(protect(PROT_READ));
    sceneClose(1);
    sceneStart();
    ASSERT_TRUE(protect(PROT_READ | PROT_WRITE));

    auto* marker = reinterpret_cast<ScriptFunction*>(&mainScene);
    mainScene.worldMethods[kSceneWorldObjects - 1] = marker;
    mainScene.addedMethods[5] = marker;
    mainScene.envCollisionFunctions[6] = marker;
    mainScene.envAccumulators[7][0] = 2.0f;
    mainScene.envAccumulators[8][1] = -0.0f;
    sceneStart();
    EXPECT_EQ(mainScene.worldMethods[kSceneWorldObjects - 1], nullptr);
    EXPECT_EQ(mainScene.addedMethods[5], nullptr);
    EXPECT_EQ(mainScene.envCollisionFunctions[6], nullptr);
    EXPECT_EQ(mainScene.envAccumulators[7][0], 0.0f);
    EXPECT_FALSE(std::signbit(mainScene.envAccumulators[8][1]));  // zero bytes, as a plain store gave
    mainScene.envCollisionFunctions[6] = marker;
    mainScene.envAccumulators[9][1] = 4.0f;
    sceneClose(1);
    EXPECT_EQ(mainScene.envCollisionFunctions[6], nullptr);
    EXPECT_EQ(mainScene.envAccumulators[9][1], 0.0f);
}

TEST_F(EngineRoad, TimeDtIsMillisecondsInSixtyHertzFrames)
{
    writePackage("t.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n    echoFloat(TIME_DT);\n}\nvoid CLOSE()\n{\n}\n");
    start("t.pak");
    float dt[3];
    std::string seen = output([&] {
        frame(1000.0 / 30.0);  // LOOP() sees the start's 1.0; the frame measures 2.0
        dt[0] = timeDT;
        frame(2000.0);  // sees 2.0; above 100 frames the measure is 1.0
        dt[1] = timeDT;
        frame(25.0);
        dt[2] = timeDT;
    });
    EXPECT_EQ(seen, "1\n2\n1\n");
    EXPECT_NEAR(dt[0], 2.0f, 1e-3f);
    EXPECT_EQ(dt[1], 1.0f);
    EXPECT_NEAR(dt[2], 25.0f / 16.66667f, 1e-3f);
    const float wrap = 96.0f * 3.14159265358979f;
    EXPECT_GE(effectTime, 0.0f);
    EXPECT_LE(effectTime, wrap);
}

TEST_F(EngineRoad, EmptyScriptGivesNoMachineAndTheSceneStillRuns)
{
    writePackage("empty.pak", "", "--no-preview");
    start("empty.pak");
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(mainScriptReady, 0);
    EXPECT_EQ(packagePreview.width, 16);
    EXPECT_EQ(packagePreview.height, 16);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 0);
    EXPECT_TRUE(engineRelease());
}

TEST_F(EngineRoad, MissingStartPackageGivesAnEmptySceneWithoutScript)
{
    testing::internal::CaptureStderr();
    start("nowhere.pak");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nowhere.pak"), std::string::npos) << err;
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(mainScene.addedCount, 0);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(frame(), 0);
}

TEST_F(EngineRoad, StartFileThatIsNotAPackageStartsNoScene)
{
    // A valid package whose magic was overwritten: the player refuses it with
    // one line naming it, and plays the empty scene of a missing package.
    writePackage("good.pak", kCounting);
    std::string bytes;
    {
        std::ifstream in(folder + "/good.pak", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 360u);
    bytes.replace(0, 4, "\xde\xad\xbe\xef");
    {
        std::ofstream out(folder + "/garbage.pak", std::ios::binary);
        out << bytes;
    }
    testing::internal::CaptureStderr();
    std::string printed = output([&] { start("garbage.pak"); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open package garbage.pak"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not be loaded"), std::string::npos) << err;  // one line, not two
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(printed, "");  // the script's OPEN() never ran
    EXPECT_EQ(frame(), 0);
}

TEST_F(EngineRoad, ScriptWithoutLoopAndCloseIsStillReady)
{
    writePackage("open.pak", "void OPEN()\n{\n    echoInt(8);\n}\n");
    testing::internal::CaptureStderr();
    std::string seen = output([&] { start("open.pak"); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Missing LOOP() definition."), std::string::npos) << err;
    EXPECT_EQ(mainScriptReady, 1);
    EXPECT_EQ(seen, "8\n");
    EXPECT_EQ(frame(), 0);
    EXPECT_TRUE(engineRelease());
}

TEST_F(EngineRoad, HeaderTextSetsThePadSwitchesPerPackage)
{
    writePackage("split.pak",
                 "void OPEN()\n{\n}\nvoid LOOP()\n{\n    executeKRU(\"special.pak\");\n}\nvoid CLOSE()\n{\n}\n",
                 "--text 'scene SPLITPAD here'");
    writePackage("special.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", "--text 'a SPECIALPAD'");
    start("split.pak");
    EXPECT_EQ(splitPadSwitch, 1);
    EXPECT_EQ(specialPadSwitch, 0);
    frame();
    frame();
    EXPECT_STREQ(currentPackageName, "special.pak");
    EXPECT_EQ(splitPadSwitch, 0);
    EXPECT_EQ(specialPadSwitch, 1);
}

MeshObject* namedObject(const char* name)
{
    MeshObject* o = newMeshObject();
    std::snprintf(o->name, sizeof o->name, "%s", name);
    return o;
}

TEST_F(EngineRoad, TagAndNavObjectsAreHiddenAtSceneStart)
{
    writePackage("v.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("v.pak");
    // Objects placed through the scene's records, as the reader's object
    // sections will place them.
    const char* names[] = {"TAG", "TAG2", "NAVTAG", "NAVPOINT", "plain"};
    for (int i = 0; i < 5; ++i) mainScene.addedObjects[i] = namedObject(names[i]);
    mainScene.addedCount = 5;
    sceneStart();
    const int visible[] = {0, 1, 0, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mainScene.addedVisible[i], visible[i]) << names[i];
    // The first frame's render finds a new added-object count: its reset
    // shows every added object for that picture, "TAG" too. From the next
    // frame on the frame hides "TAG" again while the scene plays, whatever a
    // script set.
    frame();
    EXPECT_EQ(mainScene.addedVisible[0], 1);
    frame();
    EXPECT_EQ(mainScene.addedVisible[0], 0);
    mainScene.addedVisible[0] = 1;
    frame();
    EXPECT_EQ(mainScene.addedVisible[0], 0);
    // After the unload every object is shown again.
    sceneClose(1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mainScene.addedVisible[i], 1) << names[i];
}

// A small object of three vertices and one face, placed and turned.
MeshObject* placedTriangle(const char* name, Vector3 position, Vector3 rotation)
{
    MeshObject* o = namedObject(name);
    MeshObject_allocate(o, 3, 1);
    o->vertices[0].pos = {-1.0f, 0.0f, 0.0f};
    o->vertices[1].pos = {1.0f, 0.0f, 0.0f};
    o->vertices[2].pos = {0.0f, 2.0f, 0.0f};
    o->faces[0].v[0] = 0;
    o->faces[0].v[1] = 1;
    o->faces[0].v[2] = 2;
    o->faces[0].texture = -1;
    o->position = position;
    o->rotation = rotation;
    return o;
}

// The load settles a package's objects before any scene start: the added
// objects' property texts are read, "TAG" and navigation objects are
// hidden; the scene render's metaball surface is rebuilt with the scene's
// two values and 4.
TEST_F(EngineRoad, TheLoadSettlesTheObjectsAndTheMetaballSettings)
{
    writePackage("empty.pak", "void OPEN()\n{\n}\n");
    start("empty.pak");
    SceneContextPtr source = makeSceneContext();
    ASSERT_TRUE(source);
    source->worldObjects[0] = placedTriangle("ROOM", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    source->worldCount = 1;
    const char* names[] = {"TAG", "TAG2", "NAVPOINT", "BAR"};
    for (int i = 0; i < 4; ++i)
        source->addedObjects[i] = placedTriangle(names[i], {5.0f, 0.0f, 0.0f}, {0.0f, 90.0f, 0.0f});
    MeshObject_setText(source->addedObjects[3], "NOWRITEZ", 8);
    source->addedCount = 4;
    const std::string path = folder + "/objects.pak";
    ASSERT_TRUE(writeScenePackage(source.get(), path.c_str(), 0, 0, 0, 0x2));
    releaseWorldAndAddedObjects(source.get());  // the package holds them now
    metaballsChanged = 0;
    metaballPotentialSetting = 50.0f;
    metaballGridSetting = 1.0f;
    metaballIntegerSetting = 9;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadPackage(path.c_str(), 1));
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(mainScene.addedCount, 4);
    const int visible[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mainScene.addedVisible[i], visible[i]) << names[i];
    EXPECT_EQ(mainScene.addedObjects[3]->noWriteZ, 1);
    EXPECT_EQ(mainScene.addedObjects[2]->noWriteZ, 0);
    EXPECT_EQ(metaballsChanged, 1);
    EXPECT_FLOAT_EQ(metaballPotentialSetting, 27.0f);
    EXPECT_FLOAT_EQ(metaballGridSetting, 35.0f);
    EXPECT_EQ(metaballIntegerSetting, 4);
}

TEST_F(EngineRoad, AFaceNamingAnUndefinedTextureIsFound)
{
    writePackage("f.pak", "void OPEN()\n{\n}\n");
    testing::internal::CaptureStderr();
    start("f.pak");
    (void)testing::internal::GetCapturedStderr();
    MeshObject* o = namedObject("box");
    o->faces = new MeshFace[2]();
    o->faceCount = 2;
    o->faces[0].texture = -1;  // none
    o->faces[1].texture = -1;
    mainScene.addedObjects[0] = o;
    mainScene.addedCount = 1;
    EXPECT_FALSE(sceneNamesMissingTexture(&mainScene, &renderDevice));
    o->faces[1].texture = 777;  // never uploaded
    EXPECT_TRUE(sceneNamesMissingTexture(&mainScene, &renderDevice));
    mainScene.addedCount = 0;
    mainScene.addedObjects[0] = nullptr;
    deleteMeshObject(o);
}

TEST_F(EngineRoad, CustomProgressDrawsOnlyAfterATenthMore)
{
    writePackage("p.pak",
                 "void prog(float x)\n{\n    echoFloat(x);\n}\n"
                 "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("p.pak");
    installCustomLoadProgress(mainScriptMachine, "prog");
    EXPECT_EQ(loadProgressRoutine, &drawCustomLoadProgress);
    EXPECT_EQ(output([&] {
                  drawCustomLoadProgress(0.05f);
                  drawCustomLoadProgress(0.1f);  // not above 0.15
                  drawCustomLoadProgress(0.21f);
              }),
              "0.05\n0.21\n");
    // Installing again starts from -1; a name the program lacks draws the bar.
    installCustomLoadProgress(mainScriptMachine, "none");
    EXPECT_EQ(output([&] { drawCustomLoadProgress(0.5f); }), "");
    installLoadProgress();
    EXPECT_EQ(loadProgressRoutine, &drawLoadProgress);
    drawLoadProgress(0.5f);
    loadSceneScript(0);
    EXPECT_EQ(loadProgressRoutine, nullptr);
}

TEST_F(EngineRoad, UnloadPutsObjectsBackOnTheirBaseTransforms)
{
    writePackage("b.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("b.pak");
    MeshObject* o = namedObject("mover");
    o->position = {1.0f, 2.0f, 3.0f};
    o->rotation = {0.0f, 90.0f, 0.0f};
    mainScene.addedObjects[0] = o;
    mainScene.addedCount = 1;
    prepareLoadedScene();
    sceneStart();
    o->position = {50.0f, 60.0f, 70.0f};  // what a script may have done
    o->rotation = {10.0f, 0.0f, 0.0f};
    sceneClose(1);
    EXPECT_FLOAT_EQ(o->position.x, 1.0f);
    EXPECT_FLOAT_EQ(o->position.z, 3.0f);
    EXPECT_FLOAT_EQ(o->rotation.y, 90.0f);
    EXPECT_FLOAT_EQ(o->rotation.x, 0.0f);
    EXPECT_FLOAT_EQ(o->worldMatrix.m[12], 1.0f);  // the matrix carries the position again
    EXPECT_FLOAT_EQ(o->worldMatrix.m[14], 3.0f);
}

TEST_F(EngineRoad, ResizeRequestsAreServedOnceAndDropped)
{
    writePackage("z.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("z.pak");
    surfaceResizeRequests[2] = {96, 48};
    surfaceResizeRequests[2] = {64, 32};  // the last request written is the one served
    surfaceResizeRequests[5] = {0, 128};  // a width of 0 is dropped
    int before = renderDevice.surfaceWidth[5];
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(renderDevice.surfaceWidth[2], 64);
    EXPECT_EQ(renderDevice.surfaceHeight[2], 32);
    EXPECT_EQ(renderDevice.surfaceWidth[5], before);
    for (const SurfaceResizeRequest& r : surfaceResizeRequests) {
        EXPECT_EQ(r.width, -1);
        EXPECT_EQ(r.height, -1);
    }
}

TEST_F(EngineRoad, CloseOfASceneThatDoesNotPlayRunsNoCloseButPutsTheSnapshotBack)
{
    writePackage("n.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n    echoInt(77);\n}\n");
    start("n.pak");
    MeshObject* o = namedObject("wall");
    o->position = {4.0f, 5.0f, 6.0f};
    mainScene.worldObjects[0] = o;
    mainScene.worldCount = 1;
    sceneStart();  // takes the snapshot
    o->position = {0.0f, 0.0f, 0.0f};
    animationPlaying = 0;
    int unloads = sceneRunCounts.unloads;
    EXPECT_EQ(output([&] { sceneClose(0); }), "");
    EXPECT_FLOAT_EQ(o->position.x, 4.0f);
    EXPECT_FLOAT_EQ(o->position.z, 6.0f);
    EXPECT_EQ(sceneRunCounts.unloads, unloads);  // unload 0: the run-time tables stay
    animationPlaying = 1;
    EXPECT_EQ(output([&] { sceneClose(1); }), "77\n");
    mainScene.worldCount = 0;
    mainScene.worldObjects[0] = nullptr;
    deleteMeshObject(o);
}

TEST_F(EngineRoad, CloseFreesTheScriptsDialogsAndMenus)
{
    writePackage("d.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("d.pak");
    int dialog = createDialog("left open", 0, 0, 10, 10);
    int menu = createMenu();
    int bar = createMenuBar();
    addDialogEvent(dialogEventList, dialog, 1, "onClick");
    addDialogEvent(menuEventList, menu, 2, "onMenu");
    sceneClose(1);
    EXPECT_EQ(dialogAt(dialog), nullptr);
    EXPECT_EQ(menuAt(menu), nullptr);
    EXPECT_EQ(menuBarAt(bar), nullptr);
    EXPECT_TRUE(dialogEventList.empty());
    EXPECT_TRUE(menuEventList.empty());
}

TEST_F(EngineRoad, CameraFollowsOnlyPresentObjects)
{
    writePackage("c.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("c.pak");
    cameraRig.eyeOnAdded = 3;             // no added object 3
    cameraRig.followTarget = -2 - 16384;  // beyond the clone table
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(cameraRig.eyeOnAdded, -1);
    EXPECT_EQ(cameraRig.followTarget, -1);
}

// A host's decode started ahead of engineInit is the start's own: one
// decode in all, the same published image and upload as the start's.
TEST_F(EngineRoad, AnEnvironmentDecodeStartedAheadIsTheStartsOwn)
{
    writePackage("e.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const int before = engineEnviroImageDecodesStarted();
    startEngineEnviroImageDecode();
    startEngineEnviroImageDecode();  // one decode while it is not taken
    EXPECT_EQ(engineEnviroImageDecodesStarted(), before + 1);
    start("e.pak");
    EXPECT_EQ(engineEnviroImageDecodesStarted(), before + 1);  // engineInit took it
    ASSERT_TRUE(waitEnviroImagePublished(60000));
    EXPECT_EQ(enviroImage.width, 2048);
    EXPECT_EQ(enviroImage.height, 2048);
    ASSERT_NE(enviroImage.pixels, nullptr);
    frame();
    EXPECT_EQ(enviroImageState.load(), 2);
    EXPECT_TRUE(isTextureLoaded(&renderDevice, 1100));
    EXPECT_TRUE(isTextureLoaded(&renderDevice, 1101));
    startEngineEnviroImageDecode();  // the engine is set up: nothing
    EXPECT_EQ(engineEnviroImageDecodesStarted(), before + 1);
}

// A check scene a host made ahead is the start's package check's: no other
// is made, and the load hands it back; once the engine is set up, a request
// makes nothing.
TEST_F(EngineRoad, ACheckSceneMadeAheadIsTheStartsOwn)
{
    writePackage("e.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const int before = packageCheckScenesMade();
    startEnginePackageCheckScene();
    start("e.pak");
    EXPECT_EQ(packageCheckScenesMade(), before + 1);
    EXPECT_FALSE(packageCheckSceneHeld());
    startEnginePackageCheckScene();  // the engine is set up: nothing
    EXPECT_EQ(packageCheckScenesMade(), before + 1);
    EXPECT_FALSE(packageCheckSceneHeld());
}

// The natives' records a host had made ahead are the ones the package's
// link takes: every record made is taken, none is freed untaken, and the
// scene's script runs; once the engine is set up, a request makes nothing.
TEST_F(EngineRoad, TheNativesRecordsMadeAheadAreThePackageLinksOwn)
{
    writePackage("e.pak", "int n = 0;\nvoid OPEN()\n{\nn = 1;\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const NativeFunctionsAheadCounts before = nativeFunctionsAheadCounts();
    startEngineScriptNatives();
    start("e.pak");
    const NativeFunctionsAheadCounts after = nativeFunctionsAheadCounts();
    EXPECT_GT(after.made, before.made);
    EXPECT_EQ(after.taken - before.taken, after.made - before.made);
    EXPECT_EQ(after.dropped, before.dropped);
    ASSERT_NE(mainScriptMachine, nullptr);
    EXPECT_NE(mainScriptMachine->loopFunction, nullptr);
    startEngineScriptNatives();  // the engine is set up: nothing
    finishEngineScriptNatives();
    EXPECT_EQ(nativeFunctionsAheadCounts().made, after.made);
}

// The start's threads follow the cores the process may run on: pinned to one
// core, a host's requests start none; on the cores it had, they start.
TEST_F(EngineRoad, TheStartsThreadsFollowTheCoresTheProcessMayRunOn)
{
    cpu_set_t had;
    ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &had)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const NativeFunctionsAheadCounts before = nativeFunctionsAheadCounts();
    startEngineEffectTranslations();
    startEngineScriptNatives();
    const int heldOnOneCore = shaderTranslationAheadCounts().held;
    finishShaderTranslationsAhead();
    finishEngineScriptNatives();
    ASSERT_EQ(sched_setaffinity(0, sizeof had, &had), 0);
    EXPECT_EQ(heldOnOneCore, 0);
    EXPECT_EQ(nativeFunctionsAheadCounts().made, before.made);
    if (CPU_COUNT(&had) < 2) GTEST_SKIP() << "one core: the threads never start";
    startEngineEffectTranslations();
    startEngineScriptNatives();
    EXPECT_GT(shaderTranslationAheadCounts().held, 0);
    finishShaderTranslationsAhead();
    finishEngineScriptNatives();
    EXPECT_GT(nativeFunctionsAheadCounts().made, before.made);
}

// Without a decode started ahead, engineInit starts its own.
TEST_F(EngineRoad, AStartWithoutADecodeAheadStartsItsOwn)
{
    writePackage("e.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const int before = engineEnviroImageDecodesStarted();
    start("e.pak");
    EXPECT_EQ(engineEnviroImageDecodesStarted(), before + 1);
    ASSERT_TRUE(waitEnviroImagePublished(60000));
    EXPECT_NE(enviroImage.pixels, nullptr);
}

TEST_F(EngineRoad, EnvironmentImageIsUploadedOnceAfterItsDecode)
{
    writePackage("e.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("e.pak");
    ASSERT_TRUE(waitEnviroImagePublished(60000));
    EXPECT_EQ(enviroImage.width, 2048);
    EXPECT_EQ(enviroImage.height, 2048);
    // The decode publishes the pixels; the upload makes their processed copy.
    ASSERT_NE(enviroImage.pixels, nullptr);
    EXPECT_EQ(enviroImage.processedPixels, nullptr);
    const std::vector<uint8_t> decoded(enviroImage.pixels, enviroImage.pixels + size_t(2048) * 2048 * 4);
    frame();
    EXPECT_EQ(enviroImageState.load(), 2);
    ASSERT_TRUE(isTextureLoaded(&renderDevice, 1100));
    ASSERT_TRUE(isTextureLoaded(&renderDevice, 1101));
    // 1100 holds the decoded pixels, 1101 each channel cubed over 65,536 with
    // alpha 255, at full size.
    auto level0 = [](int slot) {
        std::vector<uint8_t> texels(size_t(2048) * 2048 * 4);
        glBindTexture(GL_TEXTURE_2D, deviceTextureGlName(getTextureSlot(renderDevice.sceneManager, slot)));
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, 2048);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    };
    const std::vector<uint8_t> plain = level0(1100), cubed = level0(1101);
    for (int i = 0; i < 1024; ++i) {
        const size_t at = (size_t)i * 4 * 4099;
        const uint8_t* p = decoded.data() + at;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(plain[at + c], p[c]) << i;
            EXPECT_EQ(cubed[at + c], (uint8_t)(((uint32_t)p[c] * p[c] * p[c]) >> 16)) << i;
        }
        EXPECT_EQ(cubed[at + 3], 255);
    }
    // The textures hold the image: the decoded copies are not kept.
    EXPECT_EQ(enviroImage.pixels, nullptr);
    EXPECT_EQ(enviroImage.processedPixels, nullptr);
    EXPECT_EQ(enviroImage.width, 2048);
}

// The frame makes 1100 from levels filtered as GLU filters them, not
// through GLU, and they are GLU's levels of the decoded image.
TEST_F(EngineRoad, TheEnvironmentTextureIsMadeFromGlusLevels)
{
    writePackage("e.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("e.pak");
    ASSERT_TRUE(waitEnviroImagePublished(60000));
    ASSERT_NE(enviroImage.pixels, nullptr);
    std::vector<uint8_t> rgb(size_t(2048) * 2048 * 3);
    resampleTexturePixels(rgb.data(), 2048, 2048, enviroImage.pixels, 2048, 2048, false);
    // The set-up's reserved white texture, a held mipmapped upload too, is
    // made first, so that the count below is the frame's 1100 alone.
    ASSERT_TRUE(textureUploadHeld(peekTextureSlot(renderDevice.sceneManager, kTextureWhite)));
    ASSERT_NE(getTextureSlot(renderDevice.sceneManager, kTextureWhite), nullptr);
    const int before = heldUploadsMadeFromLevels();
    frame();
    ASSERT_EQ(enviroImageState.load(), 2);
    ASSERT_TRUE(isTextureLoaded(&renderDevice, 1100));
    const GLuint made = deviceTextureGlName(getTextureSlot(renderDevice.sceneManager, 1100));
    EXPECT_EQ(heldUploadsMadeFromLevels(), before + 1);

    GLuint reference = 0;
    glGenTextures(1, &reference);
    glBindTexture(GL_TEXTURE_2D, reference);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, 2048, 2048, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int k = 0; k <= 11; k++) {
        const int side = 2048 >> k;
        std::vector<uint8_t> a(size_t(side) * side * 3), b(a.size());
        glBindTexture(GL_TEXTURE_2D, reference);
        glGetTexImage(GL_TEXTURE_2D, k, GL_RGB, GL_UNSIGNED_BYTE, a.data());
        glBindTexture(GL_TEXTURE_2D, made);
        glGetTexImage(GL_TEXTURE_2D, k, GL_RGB, GL_UNSIGNED_BYTE, b.data());
        EXPECT_TRUE(a == b) << "level " << k;
    }
    glDeleteTextures(1, &reference);
}

TEST_F(EngineRoad, DeviceWithoutSurfacesStopsTheStartAfterSetUp)
{
    writePackage("d.pak", kCounting);
    setRenderTargetsUnmakeableForTesting(true);
    testing::internal::CaptureStderr();
    std::string seen = output([&] { start("d.pak"); });
    (void)testing::internal::GetCapturedStderr();
    setRenderTargetsUnmakeableForTesting(false);
    EXPECT_FALSE(engineSetUp);
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(renderDevice.screenTarget.framebuffer, 0u);
    seen += output([&] {
        EXPECT_EQ(frame(), 0);
        EXPECT_EQ(frame(), 0);
    });
    EXPECT_EQ(seen, "");  // no OPEN(), no LOOP()
}

}  // namespace

namespace {

int madeBuiltInEffects()
{
    int n = 0;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot)
        n += builtInEffectSlotKind(slot) == BuiltInEffectSlotKind::Effect && mainScene.builtInEffects[slot] ? 1 : 0;
    return n;
}

TEST_F(EngineRoad, TheBundledSceneHoldsTheEffectsOfItsMode)
{
    ASSERT_EQ(std::system(("cp '" KRU_DEMO_PACKAGE "' '" + folder + "/demo.pak'").c_str()), 0);
    testing::internal::CaptureStdout();
    start("demo.pak");
    (void)testing::internal::GetCapturedStdout();
    // The set-up made mode 2's set; the package's mode adds what it needs.
    const int counts[4] = {44, 56, 94, 128};
    const int mode = mainScene.renderMode;
    ASSERT_TRUE(mode >= 0 && mode <= 3);
    EXPECT_EQ(madeBuiltInEffects(), counts[mode > 2 ? mode : 2]);
    EXPECT_EQ(mainScene.builtInEffects[effect_slot::activeWorldLightEffect],
              mainScene.builtInEffects[effect_slot::EFFECT_SCRIPT_BUMPWO_BASIC]);
}

TEST_F(EngineRoad, HeaderBumpSwitchRebindsTheSamplersOnceInTheFirstFrame)
{
    writePackage("b.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    FILE* f = std::fopen((folder + "/b.pak").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 358, SEEK_SET);
    std::fputc(0x10, f);
    std::fclose(f);
    start("b.pak");
    EXPECT_EQ(mainScene.bumpUnitSwitch, 1);
    const VertexBuffer* bump = mainScene.builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP];
    ASSERT_NE(bump, nullptr);
    EXPECT_STREQ(bump->associationNames[14], "Bump");
    EXPECT_EQ(bump->associationNames[5], nullptr);
    const int64_t before = builtInSamplerBindCount();
    frame();
    EXPECT_EQ(builtInSamplerBindCount() - before, 1);
    frame();
    frame();
    EXPECT_EQ(builtInSamplerBindCount() - before, 1);
}

TEST_F(EngineRoad, SceneStartPutsTreesBackToTheirRestPoseAndTheUnloadStopsTheirTracks)
{
    writePackage("r.pak", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    start("r.pak");
    BoneTree* tree = newBoneTree();
    tree->root = newBoneNode(nullptr, 0);
    BoneNode* arm = newBoneNode(tree->root, 1);
    addBoneChild(tree->root, arm);
    allocateTreeMatrices(tree, 2);
    arm->eulers = {0.0f, 0.0f, 15.0f};
    captureBoneTreeRestPose(tree);  // as the package reader does
    mainScene.worldObjects[0] = newTriangle();
    mainScene.worldCount = 1;
    mainScene.worldBoneTrees[0] = tree;
    arm->eulers = {70.0f, 0.0f, 0.0f};  // what a script posed
    arm->translate = {1.0f, 2.0f, 3.0f};
    sceneStart();
    EXPECT_EQ(arm->eulers.x, 0.0f);
    EXPECT_EQ(arm->eulers.z, 15.0f);
    EXPECT_EQ(arm->translate.y, 0.0f);
    tree->playingTrack = 3;  // a bone track played it
    sceneClose(1);
    EXPECT_EQ(tree->playingTrack, -1);
    mainScene.worldBoneTrees[0] = nullptr;
    deleteBoneTree(tree);
}

}  // namespace

namespace {

// The render targets the frame's draws went to, in order, one entry per
// change (the device's current target index at each draw).
std::vector<int> drawTargets;
void noteDrawTarget(const char*)
{
    const int t = mainScene.device ? mainScene.device->currentTargetIndex : -2;
    if (drawTargets.empty() || drawTargets.back() != t) drawTargets.push_back(t);
}

// Whether the targets SECONDARY2 (index 1), SECONDARY3 (2) and then the
// picture follow one another in the list (PRIMARY, -1: the offscreen image
// the frame draws into is the primary target).
bool glowSequence(const std::vector<int>& targets)
{
    const int order[3] = {1, 2, -1};
    int next = 0;
    for (int t : targets)
        if (next < 3 && t == order[next]) ++next;
    return next == 3;
}

std::string targetList(const std::vector<int>& targets)
{
    std::string out;
    for (int t : targets) out += std::to_string(t) + " ";
    return out;
}

}  // namespace

// Both glow passes draw into SECONDARY2, blur it into SECONDARY3 and add that
// over the picture: the built-in one (no glow function) draws the scene again
// for it, so a full-path scene's post-render hook runs twice.
TEST_F(EngineRoad, BothGlowPassesDrawIntoSecondaryTwoAndThreeAndOntoThePicture)
{
    writePackage("glows.pak",
                 "int frames;\n"
                 "int post()\n{\n    echoInt(300 + frames);\n    return 0;\n}\n"
                 "int glow()\n{\n    QuadBlendColor(TEXTURE_WHITE, 0, 0, 10, 10, 1.0, 1.0, 1.0, 1.0);\n"
                 "    echoInt(500 + frames);\n    return 0;\n}\n"
                 "void OPEN()\n{\n    setPostRenderFunction(\"post\");\n}\n"
                 "void LOOP()\n{\n    frames = frames + 1;\n    if (frames == 2) setGlowFunction(\"glow\");\n}\n"
                 "void CLOSE()\n{\n}\n");
    (void)output([&] { start("glows.pak"); });
    mainScene.superRendu = 1;
    mainScene.addedCount = 1;
    glowStrength = 4;
    drawTargets.clear();
    glcalls::setDrawObserver(noteDrawTarget);
    EXPECT_EQ(output([&] { frame(); }), "300\n300\n");  // the picture's render and the glow's
    EXPECT_TRUE(glowSequence(drawTargets)) << targetList(drawTargets);
    drawTargets.clear();
    // The glow function set in this LOOP(): the built-in pass ran before it,
    // the script's pass runs after it.
    EXPECT_EQ(output([&] { frame(); }), "301\n301\n502\n");
    drawTargets.clear();
    EXPECT_EQ(output([&] { frame(); }), "302\n503\n");
    EXPECT_TRUE(glowSequence(drawTargets)) << targetList(drawTargets);
    glcalls::setDrawObserver(nullptr);
    glowStrength = -1;
    mainScene.addedCount = 0;
}

// F7 held marks every world and added object for a rebuild in the frame.
TEST_F(EngineRoad, F7MarksEveryObjectForRebuild)
{
    writePackage("f7.pak", kCounting);
    (void)output([&] { start("f7.pak"); });
    MeshObject* w = newMeshObject();
    MeshObject* a = newMeshObject();
    const int wi = appendSceneWorldObject(&mainScene, w);
    const int ai = appendSceneAddedObject(&mainScene, a);
    KeyTable[266] = 1;
    (void)output([&] { frame(); });
    KeyTable[266] = 0;
    EXPECT_EQ(w->modified, 1);
    EXPECT_EQ(a->modified, 1);
    mainScene.worldObjects[wi] = nullptr;
    mainScene.addedObjects[ai] = nullptr;
    mainScene.worldCount--;
    mainScene.addedCount--;
    deleteMeshObject(w);
    deleteMeshObject(a);
}

// The simple path (super-render state 0) never runs the pre- and
// post-render hooks; the full path runs each once without a reflector.
TEST_F(EngineRoad, TheSimplePathRunsNoRenderHooks)
{
    writePackage("simplehooks.pak",
                 "int frames;\n"
                 "int pre()\n{\n    echoInt(200 + frames);\n    return 0;\n}\n"
                 "int post()\n{\n    echoInt(300 + frames);\n    return 0;\n}\n"
                 "void OPEN()\n{\n    setPreRenderFunction(\"pre\");\n    setPostRenderFunction(\"post\");\n}\n"
                 "void LOOP()\n{\n    frames = frames + 1;\n    echoInt(100 + frames);\n}\n"
                 "void CLOSE()\n{\n}\n");
    (void)output([&] { start("simplehooks.pak"); });
    mainScene.addedCount = 1;  // one empty added slot: the objects' pass runs
    mainScene.superRendu = 0;
    EXPECT_EQ(output([&] { frame(); }), "101\n");
    mainScene.superRendu = 1;
    EXPECT_EQ(output([&] { frame(); }), "201\n301\n102\n");
    mainScene.addedCount = 0;
}

namespace {

void putLe32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = char(uint8_t(value >> (8 * i)));
}

// A header with the magic and every section absent.
std::string emptyHeader()
{
    std::string bytes(kPackageHeaderBytes, '\0');
    bytes.replace(0, 3, "KRU");
    return bytes;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// What the super-render build leaves per world object: the cut render mesh
// and its draw buffer.
struct BuiltObject {
    std::vector<float> mesh;
    std::vector<int> faces;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    bool operator==(const BuiltObject&) const = default;
};

std::vector<BuiltObject> builtObjects()
{
    std::vector<BuiltObject> out(size_t(mainScene.worldCount));
    for (int n = 0; n < mainScene.worldCount; n++) {
        BuiltObject& b = out[size_t(n)];
        if (const MeshObject* m = mainScene.worldWorkMeshes[n]) {
            for (int v = 0; v < m->vertexCount; v++) {
                const MeshVertex& x = m->vertices[v];
                b.mesh.insert(b.mesh.end(), {x.pos.x, x.pos.y, x.pos.z, x.uv.x, x.uv.y, x.uv2.x, x.uv2.y});
            }
            for (int f = 0; f < m->faceCount; f++) {
                const MeshFace& x = m->faces[f];
                b.faces.insert(b.faces.end(), {x.v[0], x.v[1], x.v[2], x.tag, x.texture});
            }
        }
        if (const VertexBuffer* vb = mainScene.worldVertexBuffers[n]) {
            if (vb->positions) b.positions.assign(vb->positions, vb->positions + 3 * size_t(vb->vertexCount));
            if (vb->indices) b.indices.assign(vb->indices, vb->indices + size_t(vb->indexCount));
        }
    }
    return out;
}

// A package switch asked for as executeKRU asks for it.
void requestPackage(const char* name)
{
    std::snprintf(nextPackagePath, sizeof nextPackagePath, "./%s", name);
    engineRequest.store(kRequestPackage);
}

}  // namespace

// A package whose lighting state is 1 (kru-pack --super-render, no stored
// lighting) is built for super render by the load itself: the step driver
// runs to its end, every texture gets a bump map, the build switch goes on.
// The same package with the state 0 loads without the build, and the
// script's ToggleSuperRendu(1) then gives the same render meshes and buffers.
TEST_F(EngineRoad, ASuperRenderPackageIsBuiltByItsLoad)
{
    const std::string script = folder + "/main.c";
    writeBytes(script, "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    for (const char* extra : {"", " --super-render"}) {
        const std::string name = *extra ? "super.pak" : "plain.pak";
        const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/" + name + "' --script '" +
                                    script + "' --demo-geometry" + extra + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    start("super.pak");
    ASSERT_EQ(mainScene.worldCount, 2);
    EXPECT_EQ(mainScene.superRendu, 1);
    EXPECT_EQ(superRenderBuildSwitch, 1);
    bool anyTexture = false;
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (!mainScene.textureTables.textures[n].inUse) continue;
        anyTexture = true;
        EXPECT_EQ(mainScene.textureTables.bumps[n].inUse, 1) << n;
    }
    EXPECT_TRUE(anyTexture);
    const std::vector<BuiltObject> loaded = builtObjects();
    for (int n = 0; n < 2; n++) {
        ASSERT_NE(mainScene.worldWorkMeshes[n], nullptr) << n;
        EXPECT_FALSE(loaded[size_t(n)].faces.empty()) << n;
        EXPECT_FALSE(loaded[size_t(n)].positions.empty()) << n;
    }

    requestPackage("plain.pak");
    EXPECT_EQ(frame(), 0);
    ASSERT_STREQ(currentPackageName, "plain.pak");
    ASSERT_EQ(mainScene.worldCount, 2);
    EXPECT_EQ(mainScene.superRendu, 0);
    EXPECT_EQ(superRenderBuildSwitch, 0);
    EXPECT_EQ(mainScene.worldWorkMeshes[0], nullptr);
    EXPECT_EQ(toggleSuperRender(&mainScene, 1), 1);
    EXPECT_EQ(superRenderBuildSwitch, 1);
    const std::vector<BuiltObject> toggled = builtObjects();
    ASSERT_EQ(toggled.size(), loaded.size());
    for (size_t n = 0; n < loaded.size(); n++) EXPECT_TRUE(toggled[n] == loaded[n]) << n;
    EXPECT_EQ(toggleSuperRender(&mainScene, 1), -1);  // the state it has: nothing
}

// A package the reader refuses leaves the running scene playing: the engine
// frame checks the package before it closes the scene, the script goes on
// with its next LOOP(), the objects and the baked layers stay. The package
// switch to a good package afterwards closes the scene and releases the
// baked layers (their device textures too) before the load.
// A loaded scene's objects are ready for the clone passes: a clone the
// script places in OPEN() is walked by the first frame's clone pass, in the
// main scene and again after the script switches to another package.
TEST_F(EngineRoad, TheClonesOfALoadedSceneAreDrawn)
{
    const std::string script = folder + "/main.c";
    writeBytes(script,
               "void OPEN()\n{\n    setNBClones(1);\n    setCloneWO(0, 0);\n    setCloneForceDraw(0, 888);\n"
               "    toggleDrawClones(1);\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/clones.pak' --script '" + script +
                                "' --demo-geometry --super-render > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    start("clones.pak");
    EXPECT_EQ(mainScene.objectsLoadedFlag, 1);
    mainScene.clones[0].visible = 0;
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(mainScene.clones[0].visible, 1);
    requestPackage("clones.pak");
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(mainScene.objectsLoadedFlag, 1);
    mainScene.clones[0].visible = 0;
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(mainScene.clones[0].visible, 1);
}

TEST_F(EngineRoad, ARefusedPackageLeavesTheRunningScenePlaying)
{
    const std::string script = folder + "/count.c";
    writeBytes(script, kCounting);
    const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/count.pak' --script '" + script +
                                "' --demo-geometry > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    writePackage("good.pak", "void OPEN()\n{\n    echoInt(20);\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");

    std::string notPackage = fileBytes(folder + "/good.pak");
    ASSERT_GT(notPackage.size(), 360u);
    notPackage.replace(0, 4, "\xde\xad\xbe\xef");
    std::string unknownLayout = emptyHeader();
    unknownLayout[337] = 9;  // keyframesVersion
    std::string extraBlock = emptyHeader();
    putLe32(extraBlock, 280, 1);  // extraBlockPresent
    std::string extra(8 + 16, 'Z');
    putLe32(extra, 0, 1000);  // raw size
    putLe32(extra, 4, 16);    // stored size
    extraBlock += extra;
    std::string lightmaps = emptyHeader();
    putLe32(lightmaps, 304, 2);  // lightmapsFormat: one 8 x 8 entry from 16 stored bytes
    std::string section(12 + 16, '3');
    putLe32(section, 0, 8);
    putLe32(section, 4, 1);
    putLe32(section, 8, 16);
    lightmaps += section;
    struct Case {
        const char* name;
        std::string bytes;  // empty: count.pak as it is
        uint64_t limit;     // the load's inflate limit (0: the default)
        const char* line;
    };
    const Case cases[] = {
        {"notpackage.pak", notPackage, 0, "Cannot open package ./notpackage.pak: it is not a scene package"},
        {"layout.pak", unknownLayout, 0, "keyframesVersion is 9; this reader knows no such section layout"},
        {"limit.pak", "", 64, "past the 64 bytes one load may inflate; the package is refused"},
        {"extra.pak", extraBlock, 64, "a block of the extra data section declares 1000 bytes, past the 64 bytes"},
        {"lightmaps.pak", lightmaps, 64, "a block of the lightmaps section declares 256 bytes, past the 64 bytes"},
    };
    for (const Case& c : cases)
        writeBytes(folder + "/" + c.name, c.bytes.empty() ? fileBytes(folder + "/count.pak") : c.bytes);

    EXPECT_EQ(output([&] { start("count.pak"); }), "1\n");
    ASSERT_EQ(mainScene.worldCount, 2);
    EXPECT_EQ(output([&] { frame(); }), "101\n");
    // A baked layer of the running scene: a plant's mask and its device texture.
    RenderDevice* device = &renderDevice;
    const int plantTexture = mainScene.plantShadowTextureBase;
    const uint8_t white[16 * 16 * 4] = {};
    setTextureImage(device, plantTexture, 16, 16, white, 16, 16, 0);
    ASSERT_TRUE(isTextureLoaded(device, plantTexture));
    mainScene.plantShadowMasks[0] = static_cast<uint8_t*>(std::calloc(16 * 16, 1));
    mainScene.plantShadowMaskSizes[0] = 16;
    const ScriptMachine* machine = mainScriptMachine;
    const MeshObject* world = mainScene.worldObjects[0];
    const VertexBuffer* buffer = mainScene.worldVertexBuffers[0];
    int loops = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPackageInflateLimit(c.limit);
        requestPackage(c.name);
        testing::internal::CaptureStderr();
        std::string printed;
        int32_t result = -1;
        printed = output([&] { result = frame(); });
        std::string err = testing::internal::GetCapturedStderr();
        setPackageInflateLimit(0);
        EXPECT_EQ(result, 0);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find("the running scene goes on"), std::string::npos) << err;
        EXPECT_EQ(err.find("could not be loaded"), std::string::npos) << err;
        // No CLOSE() (3), no OPEN() (1): the same script's next LOOP().
        EXPECT_EQ(printed, std::to_string(101 + loops++) + "\n");
        EXPECT_EQ(engineRequest.load(), kRequestNone);
        EXPECT_EQ(mainScriptMachine, machine);
        EXPECT_STREQ(currentPackageName, "count.pak");
        EXPECT_EQ(mainScene.worldCount, 2);
        EXPECT_EQ(mainScene.worldObjects[0], world);
        EXPECT_EQ(mainScene.worldVertexBuffers[0], buffer);
        EXPECT_NE(mainScene.plantShadowMasks[0], nullptr);
        EXPECT_TRUE(isTextureLoaded(device, plantTexture));
    }
    // A good package: CLOSE(), the layers released, the load, OPEN().
    requestPackage("good.pak");
    EXPECT_EQ(output([&] { frame(); }), "3\n20\n");
    EXPECT_STREQ(currentPackageName, "good.pak");
    EXPECT_EQ(mainScene.plantShadowMasks[0], nullptr);
    EXPECT_FALSE(isTextureLoaded(device, plantTexture));
}
