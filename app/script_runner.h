// The script runner: compiles a script against the engine's binding table
// plus four output natives of its own, links it and runs OPEN(), LOOP() a
// number of frames and CLOSE(). Test tooling behind tools/kru-script and the
// script-level tests; the engine's own table is never changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ScriptBindingTable;

// Exit codes of a run.
constexpr int kScriptRunOk = 0;
constexpr int kScriptRunCompileErrors = 1;  // any compile or link message
constexpr int kScriptRunUsageError = 2;     // bad arguments, unreadable file

struct ScriptRunOptions {
    int frames = 1;                       // LOOP() runs; 0 runs only OPEN() and CLOSE()
    bool dump = false;                    // print the compiled form of every script function first
    int64_t lineBudget = -1;              // lines the run may take in all (-1: no limit)
    ScriptBindingTable* table = nullptr;  // null: scriptRunnerBindingTable()
};

// The engine's binding table with the runner's natives appended after its
// natives: "int echoInt(int v)", "int echoFloat(float v)",
// "int echoText(char *s)" and the variadic "int echoCells(...)". Built once.
ScriptBindingTable* scriptRunnerBindingTable();

// Compiles and runs a program text (the scene's form: one block of globals
// and functions). The output natives write to `out`, compile messages and
// run errors go to `err`. Returns one of the exit codes above.
int runScriptText(const char* text, const ScriptRunOptions& options, FILE* out, FILE* err);
// Same for a file; 2 when it cannot be read.
int runScriptFile(const char* path, const ScriptRunOptions& options, FILE* out, FILE* err);

// A run with both streams captured.
struct ScriptRunCapture {
    int exitCode;
    std::string output;
    std::string errors;
};
ScriptRunCapture runScriptCaptured(const std::string& text, const ScriptRunOptions& options = {});

// The command line "[--frames N] [--dump] [--native-code] [--package-dir DIR]
// FILE"; usage errors give 2. --native-code selects the native-code back end
// for the run; --package-dir the package folder (the engine's packageFolder,
// "." by default).
int scriptRunnerMain(int argc, char** argv, FILE* out, FILE* err);
