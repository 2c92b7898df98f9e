// Compiles, links and runs fuzzed programs through the script runner: OPEN(),
// one LOOP() frame and CLOSE(), with a line budget so that no input loops
// forever. Natives that reach the outside world (files, sockets, threads,
// the render device) are replaced by quiet routines returning 0 in the
// harness's copy of the binding table; the platform queries, the run-time
// compile natives and the runner's echo natives stay. Parallel functions
// run on threads of their own, outside the line budget, so inputs that
// declare one are passed over.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/script_runner.h"
#include "bindings/native_records.h"
#include "bindings/script_bindings.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr int64_t kLineBudget = 20000;

int32_t quietInt(ScriptVariable*) { return 0; }
float quietFloat(ScriptVariable*) { return 0.0f; }
int32_t quietProgram(ScriptVariable*, ScriptMachine*) { return 0; }

bool keptFamily(const char* file)
{
    return file &&
           (std::strcmp(file, "natives/platform.cpp") == 0 || std::strcmp(file, "natives/script_code.cpp") == 0);
}

ScriptBindingTable* harnessTable()
{
    static std::unique_ptr<ScriptBindingTable> table;
    if (table) return table.get();
    table = std::make_unique<ScriptBindingTable>(*scriptRunnerBindingTable());
    for (int i = 0; i < kScriptNativeCount; ++i) {
        if (keptFamily(nativeRecordBodyFile(i))) continue;
        ScriptBinding& r = table->records[kScriptNativeRunStart + i];
        if (r.intRoutine) r.intRoutine = quietInt;
        else if (r.floatRoutine) r.floatRoutine = quietFloat;
        else r.programRoutine = quietProgram;
    }
    return table.get();
}

FILE* sink()
{
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));  // the source ends at a NUL byte
    if (text.find("parallel") != std::string::npos) return 0;
    ScriptRunOptions options;
    options.frames = 1;
    options.lineBudget = kLineBudget;
    options.table = harnessTable();
    runScriptText(text.c_str(), options, sink(), sink());
    return 0;
}
