// Calls into other scenes: a function of a secondary scene's program run as
// if that scene were current (the class methods of #class scripts come here),
// by name or by the index secondarySceneGetMethod gives.
//
// For the call the callee's scene is entered (its state restored, its number
// on the scene stack); the caller's argument cells after the scene number and
// the function are lent to the callee's parameter cells (at most 14; texts
// and arrays by reference, so what the callee writes into them lands in the
// caller's variables) and the callee's own cells come back afterwards, so no
// borrowed pointer outlives the call. A call that would nest past the stack's
// 8 levels is refused with 0 and switches nothing.
#include <cstring>
#include <string>

#include "engine/secondary_scenes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/secondary_scene_entry.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

namespace {

constexpr int kFirstArgumentCell = 2;
constexpr int kMaxCallArguments = kScriptMaxParams - kFirstArgumentCell;  // 14

// The function through which the program's function list is reached.
ScriptFunction* listFunction(ScriptMachine* m) { return m->loopFunction ? m->loopFunction : m->firstFunction; }

// The function at position `index` of the program's list; null past its end.
ScriptFunction* functionAt(ScriptMachine* m, int index)
{
    ScriptFunction* list = listFunction(m);
    if (!list || index < 0) return nullptr;
    ScriptFunction* f = list->listHead;
    for (int i = 0; f && i < index; ++i) f = f->next;
    return f;
}

// The program of scene n ready to be called (a pending compile waited for).
ScriptMachine* calleeProgram(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene || !s->machine || secondarySceneLoadPending(s)) return nullptr;
    waitForScriptCompile(s->machine);
    return listFunction(s->machine) ? s->machine : nullptr;
}

int passedCells(const ScriptVariable* p)
{
    int n = 0;
    while (n < kScriptMaxParams && p[n].type != kVarUnset) ++n;
    return n;
}

void lendArguments(ScriptFunction* f, const ScriptVariable* p, int passed)
{
    const int count = f->paramCount < kMaxCallArguments ? f->paramCount : kMaxCallArguments;
    for (int i = 0; i < count; ++i) {
        ScriptVariable& cell = f->params[i];
        if (kFirstArgumentCell + i < passed) {
            const ScriptVariable& from = p[kFirstArgumentCell + i];
            cell.intValue = from.intValue;
            cell.floatValue = from.floatValue;
            cell.text = from.text;
            cell.intData = from.intData;
            cell.floatData = from.floatData;
            cell.count = from.count;
        } else {
            cell.intValue = 0;
            cell.floatValue = 0.0f;
        }
    }
}

struct CallResult {
    int32_t i = 0;
    float f = 0.0f;
};

// Runs function `index` (-1 with a name: looked up) of scene n.
CallResult callScene(ScriptVariable* p, bool byIndex, bool asFloat, bool passArguments)
{
    CallResult result;
    const int n = p[0].intValue;
    ScriptMachine* m = calleeProgram(n);
    if (!m) return result;
    int index;
    if (byIndex) {
        index = p[1].intValue;
    } else {
        const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
        index = findScriptFunctionIndex(listFunction(m), name.c_str());
    }
    if (index < 0) return result;
    SecondarySceneEntry entry;
    if (!enterSecondaryScene(n, &entry, true)) return result;
    currentScriptFunction = m->loopFunction;
    if (ScriptFunction* f = functionAt(m, index)) {
        const int passed = passArguments ? passedCells(p) : 0;
        ScriptVariable own[kScriptMaxParams];
        std::memcpy(static_cast<void*>(own), f->params, sizeof own);
        lendArguments(f, p, passed);
        if (asFloat) result.f = runScriptFloat(f, nullptr);
        else result.i = runScriptInt(f, nullptr);
        std::memcpy(static_cast<void*>(f->params), own, sizeof own);
    }
    leaveSecondaryScene(&entry);
    finishDeferredFree(n);
    return result;
}

int32_t secondarySceneExecute(ScriptVariable* p)
{
    callScene(p, false, false, false);
    return 0;
}

int32_t secondarySceneGetMethod(ScriptVariable* p)
{
    ScriptMachine* m = calleeProgram(p[0].intValue);
    if (!m) return -1;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    return findScriptFunctionIndex(listFunction(m), name.c_str());
}

int32_t secondarySceneExecuteMethod(ScriptVariable* p) { return callScene(p, false, false, true).i; }
float secondarySceneExecuteMethodFloat(ScriptVariable* p) { return callScene(p, false, true, true).f; }
int32_t secondarySceneExecuteMethodPtr(ScriptVariable* p) { return callScene(p, true, false, true).i; }
float secondarySceneExecuteMethodFloatPtr(ScriptVariable* p) { return callScene(p, true, true, true).f; }

const NativeBody kSecondarySceneCallBodies[] = {
    {"int secondarySceneExecute(int scn,char *sfn)", secondarySceneExecute, nullptr, nullptr},
    {"int secondarySceneGetMethod(int scn,char *sfn)", secondarySceneGetMethod, nullptr, nullptr},
    {"int secondarySceneExecuteMethod(...)", secondarySceneExecuteMethod, nullptr, nullptr},
    {"float secondarySceneExecuteMethodFloat(...)", nullptr, secondarySceneExecuteMethodFloat, nullptr},
    {"int secondarySceneExecuteMethodPtr(...)", secondarySceneExecuteMethodPtr, nullptr, nullptr},
    {"float secondarySceneExecuteMethodFloatPtr(...)", nullptr, secondarySceneExecuteMethodFloatPtr, nullptr},
};

}  // namespace

const NativeFamily secondarySceneCallsNativeFamily = {
    "natives/secondary_scene_calls.cpp", kSecondarySceneCallBodies,
    (int)(sizeof(kSecondarySceneCallBodies) / sizeof(kSecondarySceneCallBodies[0]))};
