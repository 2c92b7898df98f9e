// Whole-program test tooling: a small binding table of test natives, a
// machine that script text is compiled into and linked against it, the
// output natives that print into one string, and a run of OPEN, LOOP and
// CLOSE that collects what they printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/run_script.h"
#include "script/trees/run_error.h"

namespace {

inline ScriptBinding nativeRecord(const char* signature, ScriptIntRoutine routine)
{
    return {kBindingNative, signature, nullptr, nullptr, routine, nullptr, nullptr};
}
inline ScriptBinding floatNativeRecord(const char* signature, ScriptFloatRoutine routine)
{
    return {kBindingNative, signature, nullptr, nullptr, nullptr, routine, nullptr};
}
inline ScriptBinding floatGlobalRecord(const char* name, float* value)
{
    return {kBindingFloatGlobal, name, nullptr, value, nullptr, nullptr, nullptr};
}

// A binding table in the real record format: the reserved empty global, then
// `globals`, an end record, `natives` and a second end record. Freed with
// std::free.
inline ScriptBindingTable* newTestBindingTable(const std::vector<ScriptBinding>& natives,
                                               const std::vector<ScriptBinding>& globals = {})
{
    auto* table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    const ScriptBinding end = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ScriptBinding* r = table->records;
    *r++ = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const ScriptBinding& g : globals) *r++ = g;
    *r++ = end;
    for (const ScriptBinding& n : natives) *r++ = n;
    *r = end;
    return table;
}

// Every compile message so far, one a line.
inline std::string collectedCompileMessages()
{
    std::string all;
    for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
    return all;
}

// Compile messages are collected, not printed, and nothing of an earlier
// compile or run is left over.
inline void startCollectingCompileMessages()
{
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    resetCompileErrorCount();
    clearRunError();
}
inline void stopCollectingCompileMessages()
{
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    clearRunError();
}

// The compiled form of a function as dumpCompiledFunction prints it.
inline std::string compiledFunctionText(ScriptFunction* f)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    dumpCompiledFunction(out, f);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A machine and a small binding table for one test. The test's SetUp sets
// what the compile depends on (runtime, lowering), then calls openProgram;
// its TearDown calls closeProgram.
struct ProgramTest : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};

    void openProgram(const std::vector<ScriptBinding>& natives, const std::vector<ScriptBinding>& globals = {})
    {
        startCollectingCompileMessages();
        machine = newScriptMachine();
        table = newTestBindingTable(natives, globals);
    }
    void closeProgram()
    {
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        std::free(table);
        stopCollectingCompileMessages();
    }

    static std::string messages() { return collectedCompileMessages(); }
    static bool hasMessage(const char* text) { return messages().find(text) != std::string::npos; }

    // Parses and links a program; the parse must succeed.
    void build(const std::string& text)
    {
        ASSERT_TRUE(compileScriptText(machine, text.c_str())) << messages();
        linkScriptProgram(machine, table, &extra);
    }
    // Parses and links a program that must give no message at all.
    void buildClean(const std::string& text)
    {
        ASSERT_TRUE(compileScriptText(machine, text.c_str())) << messages();
        ASSERT_TRUE(linkScriptProgram(machine, table, &extra)) << messages();
        ASSERT_EQ(messages(), "");
    }
    // Globals `before`, then LOOP() with `body`.
    void buildLoop(const std::string& body, const std::string& before = "")
    {
        build(before + "void OPEN()\n{\n}\nvoid LOOP()\n{\n" + body + "}\nvoid CLOSE()\n{\n}\n");
    }

    ScriptFunction* loop() const { return machine->loopFunction; }
    ScriptLine& line(int i) const { return loop()->lines[i]; }
    ScriptFunction* named(const char* name) const
    {
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            if (std::strcmp(f->name, name) == 0) return f;
        return nullptr;
    }
    ScriptVariable* global(const char* name) const
    {
        for (int i = 0; i < machine->globalCount; i++)
            if (machine->globals[i].name != nullptr && std::strcmp(machine->globals[i].name, name) == 0)
                return &machine->globals[i];
        return nullptr;
    }
};

// ---- programs that print ----

// What the output natives printed, one value a line.
inline std::string echoed;

inline int32_t echoInt(ScriptVariable* params)
{
    echoed += std::to_string(params[0].intValue) + "\n";
    return 0;
}
inline int32_t echoFloat(ScriptVariable* params)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g\n", static_cast<double>(params[0].floatValue));
    echoed += text;
    return 0;
}
inline int32_t echoText(ScriptVariable* params)
{
    echoed += std::string(params[0].text != nullptr ? params[0].text : "") + "\n";
    return 0;
}
// Type and value of every argument cell up to the first unset one.
inline int32_t echoCells(ScriptVariable* params)
{
    for (int i = 0; i < kScriptMaxParams && params[i].type != kVarUnset; i++) {
        char text[96];
        std::snprintf(text, sizeof text, "%d %g %d ", params[i].type, static_cast<double>(params[i].floatValue),
                      params[i].intValue);
        echoed += text;
    }
    echoed += "\n";
    return 0;
}

// Lines an echo program's run may take in all; -1 runs without a budget
// (for loops then hand a body that is one op list to the interpreter).
inline int64_t echoLineBudget = 2000000;

struct EchoRun {
    bool compiled = false;
    std::string messages;
    std::string output;
};

// Compiles `script` against the output natives (and `more`), then runs OPEN,
// `frames` times LOOP and CLOSE under a line budget. `inspect` sees the
// linked machine before it runs. The runtime and the lowering are the
// caller's to set.
template <typename Inspect>
EchoRun runEchoProgram(const std::string& script, int frames, std::initializer_list<ScriptBinding> more,
                       Inspect inspect)
{
    startCollectingCompileMessages();
    std::vector<ScriptBinding> natives = {
        nativeRecord("int echoInt(int v)", echoInt), nativeRecord("int echoFloat(float v)", echoFloat),
        nativeRecord("int echoText(char *s)", echoText), nativeRecord("int echoCells(...)", echoCells)};
    natives.insert(natives.end(), more.begin(), more.end());
    ScriptBindingTable* table = newTestBindingTable(natives);
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    ScriptMachine* machine = newScriptMachine();
    EchoRun result;
    echoed.clear();
    if (compileScriptText(machine, script.c_str())) linkScriptProgram(machine, table, &extra);
    result.messages = collectedCompileMessages();
    result.compiled = result.messages.empty() && machine->loopFunction != nullptr;
    if (result.compiled) {
        inspect(machine);
        setScriptLineBudget(echoLineBudget);
        runProgramOpen(machine);
        for (int frame = 0; frame < frames; frame++) runProgramLoop(machine);
        runProgramClose(machine);
        setScriptLineBudget(-1);
        result.output = echoed;
    }
    clearScriptMachine(machine);
    deleteScriptMachine(machine);
    std::free(table);
    stopCollectingCompileMessages();
    return result;
}

// ---- tables of programs ----

// One program of a table file and what it prints; `trees` is the output of
// the tree path where it differs from `output`.
struct DifferentialCase {
    std::string file;
    std::string name;
    int frames = 1;
    std::string script;
    std::string output;
    std::string trees;
    bool hasTrees = false;
};

inline void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.file << ":" << c.name; }

inline std::string differentialName(const ::testing::TestParamInfo<DifferentialCase>& info)
{
    return info.param.file + "_" + info.param.name;
}

// The "=== name [frames=N]" / "--- output" / "--- trees" format; other
// sections are skipped.
inline std::vector<DifferentialCase> loadDifferentialCases(const std::string& path, const std::string& tag)
{
    std::vector<DifferentialCase> cases;
    std::ifstream in(path);
    std::string line;
    enum { kNone, kScript, kOutput, kTrees, kOther } section = kNone;
    while (std::getline(in, line)) {
        if (line.rfind("=== ", 0) == 0) {
            DifferentialCase c;
            c.file = tag;
            std::istringstream words(line.substr(4));
            words >> c.name;
            std::string setting;
            while (words >> setting)
                if (setting.rfind("frames=", 0) == 0) c.frames = std::atoi(setting.c_str() + 7);
            cases.push_back(c);
            section = kScript;
        } else if (section == kNone) {
            continue;
        } else if (line == "--- output") {
            section = kOutput;
        } else if (line == "--- trees") {
            section = kTrees;
            cases.back().hasTrees = true;
        } else if (line.rfind("--- ", 0) == 0) {
            section = kOther;
        } else if (section == kScript) {
            cases.back().script += line + "\n";
        } else if (section == kOutput && !line.empty()) {
            cases.back().output += line + "\n";
        } else if (section == kTrees && !line.empty()) {
            cases.back().trees += line + "\n";
        }
    }
    return cases;
}

}  // namespace
