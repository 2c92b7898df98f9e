// The generation-command natives and the object banks: DuzAzedovAdd,
// DuzAzedovClean and DuzAzedovDo queue and run command lines on the current
// scene; setObjectBank1 to 4 and setObjectReplicate keep a copy of an added
// object, newObjectBank1 to 4 and newObjectReplicate append copies of it.
// The line store, the interpreter and the banks live in procgen/; these
// bodies read their cells and add what belongs to a script call: the
// recalculation of the added objects a run made and the frame-timer restart.
#include <string>

#include "engine/secondary_scenes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "platform/key_input.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/object_banks.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"

namespace {

// ---- command lines ----

// -1 when the store was full for some line (it holds 512).
int32_t duzAzedovAdd(ScriptVariable* p)
{
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    int refused = 0;
    duzAzedovStoreText(text.c_str(), &refused);
    return refused > 0 ? -1 : 0;
}

int32_t duzAzedovClean(ScriptVariable*)
{
    duzAzedovCleanLines();
    return 0;
}

// Runs the stored lines on the current scene. The added objects the lines
// appended are recalculated (bounds, container, lights) with the scene's own
// lights in the device while it is a secondary scene; the frame timer
// restarts so the time spent generating does not show as one long frame.
int32_t duzAzedovDo(ScriptVariable*)
{
    SceneContext* scene = currentScene;
    const int before = scene ? scene->addedCount : 0;
    duzAzedovRunLines(scene);
    if (scene && scene->addedCount != before) {
        const bool secondary = scene != &mainScene;
        if (secondary) applySceneLights(scene);
        recalculateAddedObjects(scene, before);
        if (secondary) restoreDeviceLights();
    }
    getElapsedFrames();
    timeDT = 1.0f;
    return 0;
}

// ---- object banks ----

int32_t setBank(ScriptVariable* p, int bank)
{
    setObjectBankFromAdded(currentScene, bank, p[0].intValue);
    return 0;
}

int32_t newFromBank(int bank) { return newAddedFromObjectBank(currentScene, bank); }

int32_t setObjectBank1(ScriptVariable* p) { return setBank(p, 1); }
int32_t setObjectBank2(ScriptVariable* p) { return setBank(p, 2); }
int32_t setObjectBank3(ScriptVariable* p) { return setBank(p, 3); }
int32_t setObjectBank4(ScriptVariable* p) { return setBank(p, 4); }
int32_t setObjectReplicate(ScriptVariable* p) { return setBank(p, kReplicateBank); }
int32_t newObjectBank1(ScriptVariable*) { return newFromBank(1); }
int32_t newObjectBank2(ScriptVariable*) { return newFromBank(2); }
int32_t newObjectBank3(ScriptVariable*) { return newFromBank(3); }
int32_t newObjectBank4(ScriptVariable*) { return newFromBank(4); }
int32_t newObjectReplicate(ScriptVariable*) { return newFromBank(kReplicateBank); }

const NativeBody kGenerationCommandBodies[] = {
    {"int DuzAzedovClean()", duzAzedovClean, nullptr, nullptr},
    {"int DuzAzedovAdd(char *op)", duzAzedovAdd, nullptr, nullptr},
    {"int DuzAzedovDo()", duzAzedovDo, nullptr, nullptr},
    {"int setObjectBank1(int add)", setObjectBank1, nullptr, nullptr},
    {"int setObjectBank2(int add)", setObjectBank2, nullptr, nullptr},
    {"int setObjectBank3(int add)", setObjectBank3, nullptr, nullptr},
    {"int setObjectBank4(int add)", setObjectBank4, nullptr, nullptr},
    {"int setObjectReplicate(int add)", setObjectReplicate, nullptr, nullptr},
    {"int newObjectBank1()", newObjectBank1, nullptr, nullptr},
    {"int newObjectBank2()", newObjectBank2, nullptr, nullptr},
    {"int newObjectBank3()", newObjectBank3, nullptr, nullptr},
    {"int newObjectBank4()", newObjectBank4, nullptr, nullptr},
    {"int newObjectReplicate()", newObjectReplicate, nullptr, nullptr},
};

}  // namespace

const NativeFamily generationCommandsNativeFamily = {
    "natives/generation_commands.cpp", kGenerationCommandBodies,
    (int)(sizeof(kGenerationCommandBodies) / sizeof(kGenerationCommandBodies[0]))};
