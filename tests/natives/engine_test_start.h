// What a natives test that starts packages through the engine sets up first:
// the GL test context in its start state, the static set-up with the script
// bindings, the engine's link to the script runner's natives and the manual
// clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/static_setup.h"
#include "platform/platform.h"
#include "tests/render/device/gl_context.h"

namespace {

void prepareEngineForPackages()
{
    std::string failure;
    ASSERT_TRUE(openTestGlContext(&failure)) << failure;
    resetTestGlState();
    runStaticSetup(StaticSetupHooks{registerScriptBindings});
    setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
    setManualTestClock(1000000);
}

}  // namespace
