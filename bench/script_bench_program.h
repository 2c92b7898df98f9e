// A script program built for one of the script runtime's three back ends, for
// the script benchmarks: compiled and linked with a binding table whose only
// native is "float checksum(float v)", which keeps the value the program
// hands it in `lastChecksum`.
#pragma once

#include <cstdlib>
#include <string>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/driver/compile_driver.h"
#include "script/lowering/statement_lower.h"
#include "script/runtime/run_script.h"

namespace script_bench {

inline float lastChecksum = 0;
inline float checksum(ScriptVariable* params)
{
    lastChecksum = params[0].floatValue;
    return 0;
}

struct Program {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
};

// The three ways a program can run.
enum class BackEnd { opLists, trees, nativeCode };

// Compiles and links `text` for one back end: op lists (the engine's path),
// expression trees only, or native code fragments. The runtime's own settings
// are back to the engine's afterwards; the program keeps what it was built
// with. On failure `error` holds the first compile message.
inline bool build(Program& p, const char* text, BackEnd backEnd, std::string& error)
{
    installScriptRuntime();
    if (backEnd == BackEnd::trees) setOpListLowering(OpListLowering{});
    else installOpListLowering();
    useOpListInterpreter.store(backEnd == BackEnd::nativeCode ? 0 : 1);
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    p.table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    ScriptBinding* r = p.table->records;
    r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    r[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    r[2] = {kBindingNative, "float checksum(float v)", nullptr, nullptr, nullptr, checksum, nullptr};
    r[3] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    p.machine = newScriptMachine();
    const bool ok = compileScriptText(p.machine, text) && linkScriptProgram(p.machine, p.table, &p.extra) &&
                    compileMessageAt(0) == nullptr;
    if (!ok) error = compileMessageAt(0) != nullptr ? compileMessageAt(0) : "the program does not compile";
    installOpListLowering();
    useOpListInterpreter.store(1);
    return ok;
}

inline void release(Program& p)
{
    if (p.machine != nullptr) {
        clearScriptMachine(p.machine);
        deleteScriptMachine(p.machine);
    }
    std::free(p.table);
    p = Program{};
    clearCompileMessages();
}

}  // namespace script_bench
