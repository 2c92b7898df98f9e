// Program-service natives: per-object methods of the current scene and
// their switches, the rule tables of the text scripts, the reset of a
// program's variables, the function that takes over package switching, the
// engine switches a script sets, a wait, and the sampler associations of the
// script's effects.
//
// Object numbers are checked against the scene's tables; a function name
// that names no function of the running program changes nothing.
#include <algorithm>
#include <chrono>
#include <thread>

#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/program_services.h"
#include "natives/shader_loading.h"
#include "platform/key_input.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"

ScriptFunction* packageSwitchHandler = nullptr;
std::vector<std::string> ruleConditions;
std::vector<std::pair<std::string, int>> ruleActions;

namespace {

// The four method switches of a scene.
constexpr int kAddedMethodsToggle = 0;
constexpr int kWorldMethodsToggle = 1;
constexpr int kAddedCloneMethodsToggle = 2;
constexpr int kWorldCloneMethodsToggle = 3;

// waitMS sleeps at most as long as a web request waits for its answer, in
// steps, and stops as soon as the player is being closed.
constexpr int kLongestWaitMs = 10000;
constexpr int kWaitStepMs = 10;

ScriptFunction* running() { return nativeRunningFunction(); }

// "null" removes the method; a function of the program becomes it; any other
// name changes nothing.
void registerInto(ScriptFunction** table, int32_t count, int32_t n, const char* name)
{
    if (table == nullptr || name == nullptr || n < 0 || n >= count) return;
    if (std::string(name) == "null") {
        table[n] = nullptr;
        return;
    }
    if (ScriptFunction* f = nativeFindFunction(running(), name)) table[n] = f;
}

int32_t registerMethod(ScriptVariable* p)
{
    if (currentScene != nullptr) registerInto(currentScene->addedMethods, kSceneAddedObjects, p[0].intValue, p[1].text);
    return 0;
}

int32_t registerWorldMethod(ScriptVariable* p)
{
    if (currentScene != nullptr) registerInto(currentScene->worldMethods, kSceneWorldObjects, p[0].intValue, p[1].text);
    return 0;
}

int32_t toggleMethods(ScriptVariable* p)
{
    if (currentScene == nullptr) return 0;
    currentScene->methodToggles[kAddedMethodsToggle] = p[0].intValue;
    currentScene->methodToggles[kAddedCloneMethodsToggle] = p[1].intValue;
    return 0;
}

int32_t toggleWorldMethods(ScriptVariable* p)
{
    if (currentScene == nullptr) return 0;
    currentScene->methodToggles[kWorldMethodsToggle] = p[0].intValue;
    currentScene->methodToggles[kWorldCloneMethodsToggle] = p[1].intValue;
    return 0;
}

void clearMethods(SceneContext* scene, ScriptMachine* only)
{
    auto clear = [only](ScriptFunction*& f) {
        if (only == nullptr || (f != nullptr && f->machine == only)) f = nullptr;
    };
    for (ScriptFunction*& f : scene->worldMethods) clear(f);
    for (ScriptFunction*& f : scene->addedMethods) clear(f);
    for (CloneSlot& c : scene->clones) clear(c.method);
}

int32_t resetMethods(ScriptVariable*)
{
    if (currentScene == nullptr) return 0;
    clearMethods(currentScene, nullptr);
    for (int32_t& t : currentScene->methodToggles) t = 0;
    currentScene->cloneMethodsToggle = 0;
    return 0;
}

int32_t addCondition(ScriptVariable* p)
{
    ruleConditions.push_back(nativeCellText(running(), &p[0]));
    return 0;
}

int32_t addAction(ScriptVariable* p)
{
    ruleActions.emplace_back(nativeCellText(running(), &p[1]), p[0].intValue);
    return 0;
}

int32_t resetConditions(ScriptVariable*)
{
    ruleConditions.clear();
    return 0;
}

int32_t resetActions(ScriptVariable*)
{
    ruleActions.clear();
    return 0;
}

int32_t ResetProgram(ScriptVariable*)
{
    ScriptFunction* f = running();
    if (f == nullptr || f->machine == nullptr) return 0;
    resetGlobalScalars(f->machine);
    resetAllFunctionLocals(f->machine);
    return 0;
}

int32_t setExecuteKRU(ScriptVariable* p)
{
    packageSwitchHandler = nativeFindFunction(running(), p[0].text);
    return 0;
}

int32_t MultithreadCompileScripts(ScriptVariable* p)
{
    if (p[0].intValue == 0 || p[0].intValue == 1) compileScriptsOnWorker = p[0].intValue;
    return 0;
}

int32_t waitMS(ScriptVariable* p)
{
    const int32_t ms = std::min(p[0].intValue, kLongestWaitMs);
    if (ms <= 0) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end && !closeRequestPending();
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(kWaitStepMs)));
    return 0;
}

int32_t activatePublicVariables(ScriptVariable* p)
{
    publicVariablesSwitch = p[0].intValue;
    return 0;
}

int32_t setMachineState(ScriptVariable* p)
{
    machineStateSwitch = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t setTimeMachine(ScriptVariable* p)
{
    timeMachineSwitch = p[0].intValue;
    return 0;
}

int32_t restartEnable(ScriptVariable* p)
{
    restartKeysEnabled = p[0].intValue;
    return 0;
}

// Association slot `affect` (0 to 17) of script effect n links sampler
// _name to its texture record; -1 for a slot number outside 0..17 or an
// effect number that names no effect.
int32_t setAssociation(ScriptVariable* p)
{
    VertexBuffer* e = scriptShaderEffect(currentScene, p[0].intValue);
    const int slot = p[2].intValue;
    if (e == nullptr || slot < 0 || slot >= kVertexBufferAssociations) return -1;
    const std::string name = nativeCellText(running(), &p[1]);
    setEffectAssociation(e, name.c_str(), slot);
    return 0;
}

// Association slots 1 to 17 of effect n emptied; -1 outside 0..63, nothing
// for a free slot.
int32_t setNewAssociation(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isScriptShaderNumber(n)) return -1;
    if (VertexBuffer* e = scriptShaderEffect(currentScene, n)) clearEffectAssociations(e);
    return 0;
}

const NativeBody kProgramServiceBodies[] = {
    {"int registerMethod(int add,char * _sfn)", registerMethod, nullptr, nullptr},
    {"int registerWorldMethod(int wo,char * _sfn)", registerWorldMethod, nullptr, nullptr},
    {"int toggleMethods(int scene,int clones)", toggleMethods, nullptr, nullptr},
    {"int toggleWorldMethods(int scene,int clones)", toggleWorldMethods, nullptr, nullptr},
    {"int resetMethods()", resetMethods, nullptr, nullptr},
    {"int addCondition(char *cond)", addCondition, nullptr, nullptr},
    {"int addAction(int n,char *action)", addAction, nullptr, nullptr},
    {"int resetConditions()", resetConditions, nullptr, nullptr},
    {"int resetActions()", resetActions, nullptr, nullptr},
    {"int ResetProgram()", ResetProgram, nullptr, nullptr},
    {"int setExecuteKRU(char *name)", setExecuteKRU, nullptr, nullptr},
    {"int MultithreadCompileScripts(int onoff)", MultithreadCompileScripts, nullptr, nullptr},
    {"int waitMS(int ms)", waitMS, nullptr, nullptr},
    {"int activatePublicVariables(int onoff)", activatePublicVariables, nullptr, nullptr},
    {"int setMachineState(int onoff)", setMachineState, nullptr, nullptr},
    {"int setTimeMachine(int onoff)", setTimeMachine, nullptr, nullptr},
    {"int restartEnable(int toggle)", restartEnable, nullptr, nullptr},
    {"int setAssociation(int n,char *_name,int affect)", setAssociation, nullptr, nullptr},
    {"int setNewAssociation(int n)", setNewAssociation, nullptr, nullptr},
};

}  // namespace

void forgetProgramServicesOf(ScriptMachine* machine)
{
    if (machine == nullptr) return;
    if (packageSwitchHandler != nullptr && packageSwitchHandler->machine == machine) packageSwitchHandler = nullptr;
    clearMethods(&mainScene, machine);
    if (currentScene != nullptr && currentScene != &mainScene) clearMethods(currentScene, machine);
}

const NativeFamily programServicesNativeFamily = {
    "natives/program_services.cpp", kProgramServiceBodies,
    (int)(sizeof(kProgramServiceBodies) / sizeof(kProgramServiceBodies[0]))};
