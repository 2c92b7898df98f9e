// What a scene start resets of the input and platform natives: hasGamePad
// answers 0, relative mouse mode ends, getNumberLights reports the device's
// light count (-1 before the first start), and every sound number the
// scripts filled is emptied, its sound stopped. Runs a script-only package
// through the engine's start.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/script_runner.h"
#include "audio/placed_sounds.h"
#include "audio/sound_device.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/static_setup.h"
#include "natives/input_state.h"
#include "natives/sound_tables.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "render/device/render_device.h"
#include "tests/natives/engine_test_start.h"

namespace {

// The two answers as the program was loaded, before any test started a
// scene: both are constant-initialised, so they are set before this is read.
const int32_t gamePadFlagAtLoad = gamePadFlag;
const int32_t sceneLightCountAtLoad = sceneLightCount;

TEST(InputSceneStart, SceneStartResetsTheInputAnswersAndCopiesTheLightCount)
{
    EXPECT_EQ(gamePadFlagAtLoad, 1);       // the value before any scene
    EXPECT_EQ(sceneLightCountAtLoad, -1);  // no scene started yet
    // Earlier tests of the program may have started scenes: begin from the
    // values before any scene, and leave the answers as they were found.
    const int32_t gamePadFlagBefore = gamePadFlag, sceneLightCountBefore = sceneLightCount;
    gamePadFlag = gamePadFlagAtLoad;
    sceneLightCount = sceneLightCountAtLoad;
    ASSERT_NO_FATAL_FAILURE(prepareEngineForPackages());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char pattern[] = "/tmp/kru-input-start-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const std::string source = folder + "/s.kru";
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", f);
    std::fclose(f);
    const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/s.pak' --script '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::snprintf(packagePath, sizeof packagePath, "%s", "s.pak");
    requestedScreenSize = {1832, 1920};
    engineInit();
    EXPECT_EQ(gamePadFlag, 0);
    EXPECT_EQ(sceneLightCount, renderDevice.lightCount);
    // A restart after the script switched relative mode on and set the flag.
    gamePadFlag = 1;
    mouseCentred = 1;
    gamepadMouseDelta[0] = 4.0f;
    sceneLightCount = -7;
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    const int16_t samples[64] = {};
    for (int n : {0, 31, 32, 255}) {
        scriptSoundSlots[n] = createSoundObject(int(sizeof samples));
        ASSERT_NE(scriptSoundSlots[n], nullptr);
        writeSoundData(scriptSoundSlots[n], samples, int(sizeof samples));
    }
    playSoundObject(scriptSoundSlots[0], 1);
    sceneStart();
    for (int n = 0; n < kScriptSoundCount; n++) EXPECT_EQ(scriptSound(n), nullptr) << n;
    shutdownSoundDevice();
    EXPECT_EQ(gamePadFlag, 0);
    EXPECT_EQ(mouseCentred, 0);
    EXPECT_EQ(gamepadMouseDelta[0], 0.0f);
    EXPECT_EQ(sceneLightCount, renderDevice.lightCount);
    testing::internal::CaptureStdout();
    engineRelease();
    (void)testing::internal::GetCapturedStdout();
    clearManualTestClock();
    // The folder is removed: later tests must not be left in it.
    EXPECT_EQ(chdir(cwd), 0);
    (void)std::system(("rm -rf '" + folder + "'").c_str());
    gamePadFlag = gamePadFlagBefore;
    sceneLightCount = sceneLightCountBefore;
}

}  // namespace
