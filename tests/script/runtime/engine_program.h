// Test tooling for the threads, parallel functions and repeated calls: a
// program compiled against the engine's binding table, native functions
// added by hand to a machine's function table, and a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

namespace {

// Polls `done` every millisecond for at most `ms` milliseconds.
template <typename Predicate>
bool waitUntil(Predicate done, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A native function of `machine`, entered in its function table as a
// compiled program's functions are.
inline ScriptFunction* addTableNative(ScriptMachine* machine, const char* name, ScriptIntRoutine routine)
{
    ScriptFunction* f = addScriptFunction(machine, name, 1);
    f->nativeKind = 1;
    f->intRoutine = routine;
    f->machine = machine;
    f->functionTableRef = machine->functionTable;
    machine->functionTable[machine->functionTableCount++] = f;
    return f;
}

// A program compiled from script text and linked against the engine's
// binding table, so the natives and callbacks run as in a scene.
struct ScriptProgram {
    ScriptMachine* machine = nullptr;
    std::string messages;

    // `table`: a binding table of the test's own (null: the engine's).
    explicit ScriptProgram(const char* text, ScriptBindingTable* table = nullptr)
    {
        installScriptRuntime();
        registerScriptBindings();
        machine = newScriptMachine();
        setCompileReportMode(kCompileReportCollect);
        startCompileReport("");
        resetCompileErrorCount();
        bool parsed = compileScriptText(machine, text);
        linkScriptProgram(machine, table != nullptr ? table : scriptBindingTable(), scriptBindingExtraTable());
        for (int i = 0; i < compileMessages.count; ++i) messages += std::string(compileMessageAt(i)) + "\n";
        if (!parsed) messages += "not parsed\n";
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
        setMessageFunction(nullptr);
    }
    ~ScriptProgram() { deleteScriptMachine(machine); }
    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;

    ScriptVariable* global(const char* name)
    {
        for (int i = 0; i < machine->globalCount; ++i)
            if (machine->globals[i].name != nullptr && std::strcmp(machine->globals[i].name, name) == 0)
                return &machine->globals[i];
        return nullptr;
    }
    int32_t intGlobal(const char* name)
    {
        ScriptVariable* v = global(name);
        EXPECT_NE(v, nullptr) << name;
        return v != nullptr ? v->intValue : INT32_MIN;
    }
    int32_t element(const char* name, int i)
    {
        ScriptVariable* v = global(name);
        EXPECT_TRUE(v != nullptr && v->intData != nullptr) << name;
        return v != nullptr && v->intData != nullptr ? v->intData[i] : INT32_MIN;
    }
};

}  // namespace
