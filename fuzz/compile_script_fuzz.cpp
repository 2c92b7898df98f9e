// Fuzzes the program parser: any byte text as a scene script, in both report modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"

// Compiles the input as script text on one machine that is kept between runs. The low bit of the
// first byte picks collected or silent reports, and that byte stays part of the text. Messages,
// report mode and machine are reset at the end, so one input does not colour the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    static ScriptMachine* machine = newScriptMachine();
    bool collect = size > 0 && (data[0] & 1);
    setCompileReportMode(collect ? kCompileReportCollect : kCompileReportSilent);
    startCompileReport("");
    // The wrapper adds 2 bytes before and 3 after, so size + 5 are used.
    char* text = (char*)std::malloc(size + 8);
    std::memcpy(text, "{\n", 2);
    if (size) std::memcpy(text + 2, data, size);
    std::memcpy(text + 2 + size, "\n}\n", 3);
    ScriptSourceStream s;
    if (openScriptSourceFromBytes(&s, text, (int32_t)size + 5)) {
        compileScriptSource(machine, &s);
        closeScriptSource(&s);
    }
    std::free(text);
    if (collect) collectCompileErrors();
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    clearScriptMachine(machine);
    return 0;
}
