// Program parsing: a whole program text (one brace-enclosed block) becomes the
// structures, globals and functions of a ScriptMachine; the run-time compile
// routines parse one function into a linked machine.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/compiler/script_source.h"

constexpr int kScriptMaxIncludeDepth = 64;  // nested #include levels
constexpr int kScriptMaxIncludes = 4096;    // #include lines spliced in one compile
constexpr int kCompileCodeFailure = 666;

// Parses the whole program. True when it ran to the end and no error was
// reported (errors are counted in every report mode); false when a balance
// error, a failed function body or a bad global structure array stopped it,
// or when any error was reported.
bool compileScriptSource(ScriptMachine* machine, ScriptSourceStream* stream);

// Wraps a script as "{", LF, text, LF, "}", LF, opens it and parses it.
bool compileScriptText(ScriptMachine* machine, const char* text);

// Run-time compiles (bodies of the natives compileCode, executeCode and
// executeCodeFloat), on the machine of the calling function:
// 65,536 + the table index of the function (found or new), 666 on failure.
int compileCodeInMachine(ScriptMachine* machine, const char* name, const char* params, const char* code);
// args: name, parameter text, code, then the function's arguments in cells 3 on.
// -1 (or -1.0) when the compile failed or no run entry is installed.
int32_t executeCodeInMachine(ScriptMachine* machine, ScriptVariable* args);
float executeCodeFloatInMachine(ScriptMachine* machine, ScriptVariable* args);
// Parameter cell i of `function` takes the values and shared storage of
// argument cell first + i (its declared kind stays). False, binding nothing,
// when its parameters would reach past the 16 argument cells.
bool bindExecuteArguments(ScriptFunction* function, const ScriptVariable* args, int first);
