// The machine-state readers over arbitrary bytes: plain and zlib forms, with
// and without a list of skipped names, into a program holding globals of
// every kind. The readers bound every count, size and compressed length by
// the bytes left, so nothing may read or write outside the input or a global.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/asset_file.h"
#include "bindings/script_bindings.h"
#include "fuzz/fuzz_script_program.h"
#include "natives/machine_states.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

const char* const kProgram =
    "struct spot\n{\nint n;\nvector v;\n}\n"
    "int i;\nfloat x;\nchar t[16];\nint a[5];\nfloat fa[3];\nvector v;\nstruct spot ps[2];\nint f;\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

ScriptFunction* program()
{
    static ScriptFunction* loop = compileFuzzProgram(kProgram);
    return loop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16)) return 0;
    ScriptFunction* loop = program();
    if (!loop) return 0;
    const MachineStateForm form = (data[0] & 1) ? MachineStateForm::Zlib : MachineStateForm::Plain;
    const char* skipped = (data[0] & 2) ? "t;a;ps" : nullptr;
    ScriptFile file{};
    assetFileOpenMemory(&file.asset, data + 1, (int)(size - 1));
    readMachineStateInto(&file, loop, form, skipped);
    return 0;
}
