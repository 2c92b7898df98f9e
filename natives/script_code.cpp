// Run-time code: the natives compileCode, executeCode and executeCodeFloat
// compile one function into the machine of the calling script and run it;
// the execute natives call functions of the program (or of the main scene's
// program) by handle or name; the program-state natives delete functions and
// reset locals and globals; the eval natives read expression texts; the log
// natives write trace lines.
#include <cstdio>
#include <string>
#include <type_traits>

#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/const_eval.h"
#include "script/compiler/retired_functions.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"
#include "script/runtime/run_stack.h"
#include "script/trees/native_lookup.h"

namespace {

// The machine of the script function that called the native.
ScriptMachine* callingMachine()
{
    ScriptFunction* caller = nativeRunningFunction();
    return caller ? caller->machine : nullptr;
}

// "int compileCode(char *name,char *params,char *code)": 65,536 + the
// function's table index, 666 when the compile failed.
int32_t compileCode(ScriptVariable* params)
{
    ScriptMachine* m = callingMachine();
    if (!m) return kCompileCodeFailure;
    return compileCodeInMachine(m, params[0].text, params[1].text, params[2].text);
}

// The name, parameter text and code of an executeCode call are its first
// three arguments; a call whose first three arguments are not all texts
// has nothing to compile (the cells' text pointers are not theirs).
bool hasCodeArguments(const ScriptVariable* params)
{
    for (int i = 0; i < 3; ++i)
        if (params[i].type != kVarText) return false;
    return true;
}

// "int executeCode(...)": name, parameter text, code, then the function's
// arguments. A callee with more than 13 parameters is refused by
// executeCodeInMachine (its arguments would lie past the 16 cells); -1 then
// and when the compile failed.
int32_t executeCode(ScriptVariable* params)
{
    ScriptMachine* m = callingMachine();
    if (!m || !hasCodeArguments(params)) return -1;
    return executeCodeInMachine(m, params);
}

float executeCodeFloat(ScriptVariable* params)
{
    ScriptMachine* m = callingMachine();
    if (!m || !hasCodeArguments(params)) return -1.0f;
    return executeCodeFloatInMachine(m, params);
}

// ---- calls of program functions ----

// Runs `f` with the arguments in cells 1 and on (at most 15); 0 without a
// function or when its parameters do not fit.
template <typename Result>
Result runWithArguments(ScriptFunction* f, ScriptVariable* params)
{
    if (!f || !bindExecuteArguments(f, params, 1)) return 0;
    if constexpr (std::is_same_v<Result, float>) return runScriptFloat(f, nullptr);
    else return runScriptInt(f, nullptr);
}

// A handle is 65,536 plus the function's table index; below that, at or past
// the table's end or on an empty entry it names nothing.
int32_t executeFunc(ScriptVariable* params)
{
    return runWithArguments<int32_t>(nativeReferencedFunction(nativeRunningFunction(), params[0].intValue), params);
}

float executeFuncFloat(ScriptVariable* params)
{
    return runWithArguments<float>(nativeReferencedFunction(nativeRunningFunction(), params[0].intValue), params);
}

int32_t executeFunction(ScriptVariable* params)
{
    ScriptFunction* caller = nativeRunningFunction();
    if (params[0].type != kVarText) return 0;
    std::string name = nativeCellText(caller, &params[0]);
    return runWithArguments<int32_t>(nativeFindFunction(caller, name.c_str()), params);
}

RenderDevice* sceneDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

// A function of the main scene's program called from a secondary scene's:
// for the call the main scene is the current scene, its program's LOOP() the
// running function and its textures the device's; afterwards all three are
// the secondary scene's again.
int32_t executeMainClassFunction(ScriptVariable* params)
{
    ScriptFunction* caller = nativeRunningFunction();
    if (!caller || params[0].type != kVarText) return 0;
    SecondaryScene* from = nullptr;
    for (SecondaryScene* s : secondaryScenes)
        if (s && s->machine == caller->machine) from = s;
    if (!from || !mainScriptMachine || !mainScriptMachine->loopFunction) return 0;
    std::string name = nativeCellText(caller, &params[0]);
    ScriptFunction* const saved = currentScriptFunction;
    currentScriptFunction = mainScriptMachine->loopFunction;
    ScriptFunction* f = nativeFindFunction(mainScriptMachine->loopFunction, name.c_str());
    if (!f) {
        currentScriptFunction = saved;
        return 0;
    }
    SceneContext* const savedScene = currentScene;
    currentScene = &mainScene;
    switchDeviceToMain(sceneDevice());
    int32_t result = runWithArguments<int32_t>(f, params);
    switchDeviceToScene(sceneDevice(), from);
    currentScene = from->scene ? from->scene : savedScene;
    currentScriptFunction = saved;
    return result;
}

// "int getCodeError(char *err)": the last run-time compile's messages, one a
// line, cut to the buffer's capacity; 1, or "" and 0 after a compile that
// succeeded (or none).
int32_t getCodeError(ScriptVariable* params)
{
    ScriptFunction* caller = nativeRunningFunction();
    if (!lastCodeError) {
        nativeWriteCellText(caller, &params[0], "");
        return 0;
    }
    nativeWriteCellText(caller, &params[0], lastCodeError);
    return 1;
}

// Removes the first script function of the name from the program; 0. The
// other functions keep their numbers, which compiled calls and handles use.
// A function whose run is open on this thread (the caller and every function
// waiting for it) and the program's OPEN(), LOOP() and CLOSE() are kept: -1.
int32_t deleteFunc(ScriptVariable* params)
{
    ScriptFunction* caller = nativeRunningFunction();
    if (!caller || !caller->machine || params[0].type != kVarText) return 0;
    ScriptMachine* m = caller->machine;
    ScriptFunction* f = firstScriptFunctionEntry(m, nativeCellText(caller, &params[0]).c_str());
    if (!f) return 0;
    if (f == caller || f == m->openFunction || f == m->loopFunction || f == m->closeFunction ||
        scriptFunctionRunsOnThisThread(f)) {
        fprintf(stderr, "deleteFunc: %s is running and stays\n", f->name);
        return -1;
    }
    retireScriptFunction(m, f);
    return 0;
}

int32_t cleanAllFuncs(ScriptVariable*)
{
    if (ScriptFunction* caller = nativeRunningFunction(); caller && caller->machine)
        resetAllFunctionLocals(caller->machine);
    return 0;
}

int32_t cleanMainFuncs(ScriptVariable*)
{
    if (ScriptFunction* caller = nativeRunningFunction(); caller && caller->machine)
        resetMainFunctionLocals(caller->machine);
    return 0;
}

int32_t cleanVariable(ScriptVariable* params)
{
    ScriptFunction* caller = nativeRunningFunction();
    if (!caller || !caller->machine || params[0].type != kVarText) return 0;
    std::string name = nativeCellText(caller, &params[0]);
    resetGlobalVariable(caller->machine, name.c_str());
    return 0;
}

// ---- expression texts ----

// The evaluators remove the blanks of the caller's own text: they work on a
// copy read within the text's capacity, which then goes back (shorter or
// as long) into the caller's buffer.
template <typename Result>
Result evalCellText(ScriptVariable* params, Result (*evaluate)(char*))
{
    ScriptFunction* caller = nativeRunningFunction();
    if (params[0].type != kVarText) return 0;
    std::string text = nativeCellText(caller, &params[0]);
    Result r = evaluate(text.data());
    nativeWriteCellText(caller, &params[0], text.c_str());
    return r;
}

int32_t evalIntStringBody(ScriptVariable* params) { return evalCellText<int32_t>(params, evalIntString); }
float evalFloatStringBody(ScriptVariable* params) { return evalCellText<float>(params, evalFloatString); }
int32_t evalBoolStringBody(ScriptVariable* params) { return evalCellText<int32_t>(params, evalBoolString); }
int32_t evalBoolStringBasicBody(ScriptVariable* params) { return evalCellText<int32_t>(params, evalBoolStringBasic); }

// ---- trace lines ----

bool traceFileStarted = false;

// One line of "kru_trace.txt" in the temporary folder while the trace switch
// is on; the first line of a run starts the file afresh.
void appendTraceLine(const std::string& line)
{
    if (!traceEnabled) return;
    std::string folder = tempFolder();
    makeFolders(folder);
    FILE* f = fopen((folder + "kru_trace.txt").c_str(), traceFileStarted ? "a" : "w");
    if (!f) return;
    traceFileStarted = true;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

int32_t logs(ScriptVariable* params)
{
    if (params[0].type == kVarText) appendTraceLine(nativeCellText(nativeRunningFunction(), &params[0]));
    return 0;
}

int32_t logi(ScriptVariable* params)
{
    char line[32];
    snprintf(line, sizeof line, "(%d)", params[0].intValue);
    appendTraceLine(line);
    return 0;
}

int32_t logi8(ScriptVariable* params)
{
    std::string line = "|........|";
    for (int k = 0; k < 8; k++) {
        if (params[k].intValue == 1) line[k + 1] = 'o';
        else if (params[k].intValue == -1) line[k + 1] = 'x';
    }
    appendTraceLine(line);
    return 0;
}

const NativeBody kScriptCodeBodies[] = {
    {"int compileCode(char *name,char *params,char *code)", compileCode, nullptr, nullptr},
    {"int executeCode(...)", executeCode, nullptr, nullptr},
    {"int executeCodeFloat(...)", nullptr, executeCodeFloat, nullptr},
    {"int executeFunc(...)", executeFunc, nullptr, nullptr},
    {"int executeFuncFloat(...)", nullptr, executeFuncFloat, nullptr},
    {"int executeFunction(...)", executeFunction, nullptr, nullptr},
    {"int executeMainClassFunction(...)", executeMainClassFunction, nullptr, nullptr},
    {"int getCodeError(char *err)", getCodeError, nullptr, nullptr},
    {"int deleteFunc(char *funcname)", deleteFunc, nullptr, nullptr},
    {"int cleanAllFuncs()", cleanAllFuncs, nullptr, nullptr},
    {"int cleanMainFuncs()", cleanMainFuncs, nullptr, nullptr},
    {"int cleanVariable(char * _name)", cleanVariable, nullptr, nullptr},
    {"int evalIntString(char *_exp)", evalIntStringBody, nullptr, nullptr},
    {"float evalFloatString(char *_exp)", nullptr, evalFloatStringBody, nullptr},
    {"int evalBoolString(char *_exp)", evalBoolStringBody, nullptr, nullptr},
    {"int evalBoolStringBasic(char *_exp)", evalBoolStringBasicBody, nullptr, nullptr},
    {"int logs(char *str)", logs, nullptr, nullptr},
    {"int logi(int n)", logi, nullptr, nullptr},
    {"int logi8(int n1,int n2,int n3,int n4,int n5,int n6,int n7,int n8)", logi8, nullptr, nullptr},
};

}  // namespace

const NativeFamily scriptCodeNativeFamily = {"natives/script_code.cpp", kScriptCodeBodies,
                                             (int)(sizeof(kScriptCodeBodies) / sizeof(kScriptCodeBodies[0]))};
