// Run-time compiles: the natives compileCode, executeCode and
// executeCodeFloat compile one function into the machine of the calling
// script and run it.
#include "script/compiler/script_program_parser.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

// The machine of the script function that called the native.
ScriptMachine* callingMachine() {
    ScriptFunction* caller = nativeRunningFunction();
    return caller ? caller->machine : nullptr;
}

// "int compileCode(char *name,char *params,char *code)": 65,536 + the
// function's table index, 666 when the compile failed.
int32_t compileCode(ScriptVariable* params) {
    ScriptMachine* m = callingMachine();
    if (!m) return kCompileCodeFailure;
    return compileCodeInMachine(m, params[0].text, params[1].text, params[2].text);
}

// The name, parameter text and code of an executeCode call are its first
// three arguments; a call whose first three arguments are not all texts
// has nothing to compile (the cells' text pointers are not theirs).
bool hasCodeArguments(const ScriptVariable* params) {
    for (int i = 0; i < 3; ++i)
        if (params[i].type != kVarText) return false;
    return true;
}

// "int executeCode(...)": name, parameter text, code, then the function's
// arguments. A callee with more than 13 parameters is refused by
// executeCodeInMachine (its arguments would lie past the 16 cells); -1 then
// and when the compile failed.
int32_t executeCode(ScriptVariable* params) {
    ScriptMachine* m = callingMachine();
    if (!m || !hasCodeArguments(params)) return -1;
    return executeCodeInMachine(m, params);
}

float executeCodeFloat(ScriptVariable* params) {
    ScriptMachine* m = callingMachine();
    if (!m || !hasCodeArguments(params)) return -1.0f;
    return executeCodeFloatInMachine(m, params);
}

const NativeBody kScriptCodeBodies[] = {
    {"int compileCode(char *name,char *params,char *code)", compileCode, nullptr, nullptr},
    {"int executeCode(...)", executeCode, nullptr, nullptr},
    {"int executeCodeFloat(...)", nullptr, executeCodeFloat, nullptr},
};

// Calls of program functions by handle or name with the same argument cells.
const char* const kScriptCodePlanned[] = {"executeFunc", "executeFuncFloat", "executeFunction", nullptr};

}  // namespace

const NativeFamily scriptCodeNativeFamily = {"natives/script_code.cpp", kScriptCodeBodies,
                                             (int)(sizeof(kScriptCodeBodies) / sizeof(kScriptCodeBodies[0])),
                                             kScriptCodePlanned};
