// A closing program takes its functions off every clone that holds one: the
// main scene's, a loaded secondary scene's and the clone records a duplicate
// keeps; another program's functions stay.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/secondary_scenes.h"
#include "natives/native_hooks.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/script_threads.h"

namespace {

// Builds an entry that no test here runs: its address and its machine pointer are all the checks
// depend on.
ScriptFunction* functionOf(ScriptMachine* machine, const char* name)
{
    ScriptFunction* f = addScriptFunction(machine, name, 1);
    f->machine = machine;
    return f;
}

TEST(CloneFunctions, AClosingProgramLeavesNoneOfItsFunctionsOnAnyClone)
{
    installNativeHooks();
    constexpr int kScene = 21;
    // Number 21 must be free beforehand, since the test frees that scene at the end.
    ASSERT_EQ(secondarySceneAt(kScene), nullptr);
    SecondaryScene* s = prepareSecondaryScene(kScene, true);
    ASSERT_NE(s, nullptr);
    ScriptMachine* closing = newScriptMachine();
    ScriptMachine* staying = newScriptMachine();
    ScriptFunction* a = functionOf(closing, "hook");
    // Both functions share the name "hook", so clearing by name instead of by owning machine would
    // also take b and fail the test.
    ScriptFunction* b = functionOf(staying, "hook");

    CloneSlot& mainClone = mainScene.clones[3];
    mainClone.preShader = a;
    // With b between two fields holding a, wiping the whole slot would be caught.
    mainClone.shaderFunction = b;
    mainClone.preShaderShadows = a;
    CloneSlot& sceneClone = s->scene->clones[5];
    sceneClone.generateFunction = a;
    sceneClone.method = a;
    sceneClone.shadowShaderFunction = b;
    // Zeroed memory leaves every entry but 7 null, so a walk over the array has to cope with gaps.
    s->savedClones = static_cast<CloneSlot**>(std::calloc(kSecondaryClones, sizeof(CloneSlot*)));
    s->savedClones[7] = static_cast<CloneSlot*>(std::calloc(1, sizeof(CloneSlot)));
    s->savedClones[7]->shadowShaderFunction = a;
    s->savedClones[7]->shaderFunction = a;

    // Both machines still exist during the checks, so the cleared pointers come from this call and
    // not from deletion.
    quiesceScriptMachine(closing);

    EXPECT_EQ(mainClone.preShader, nullptr);
    EXPECT_EQ(mainClone.preShaderShadows, nullptr);
    EXPECT_EQ(mainClone.shaderFunction, b);
    EXPECT_EQ(sceneClone.generateFunction, nullptr);
    EXPECT_EQ(sceneClone.method, nullptr);
    EXPECT_EQ(sceneClone.shadowShaderFunction, b);
    EXPECT_EQ(s->savedClones[7]->shadowShaderFunction, nullptr);
    EXPECT_EQ(s->savedClones[7]->shaderFunction, nullptr);

    // mainScene outlives the test, so b must be taken off by hand before its machine is deleted.
    mainClone.shaderFunction = nullptr;
    sceneClone.shadowShaderFunction = nullptr;
    freeSecondaryScene(kScene);
    deleteScriptMachine(closing);
    deleteScriptMachine(staying);
}

}  // namespace
