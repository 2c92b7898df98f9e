// The linked-list file reader and the in-memory machine-state reader over
// arbitrary bytes. The first byte chooses the reader (and, for machine
// states, a list of skipped names); both bound every count, name and length
// by the bytes left, so nothing may read or write outside the input, a list
// array or a global.
#include <cstddef>
#include <cstdint>

#include "base/asset_file.h"
#include "bindings/script_bindings.h"
#include "fuzz/fuzz_script_program.h"
#include "natives/file_table.h"
#include "natives/linked_list_files.h"
#include "natives/machine_states.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/run_script.h"

namespace {

const char* const kProgram =
    "struct spot\n{\nint n;\nvector v;\n}\n"
    "int i;\nfloat x;\nchar t[16];\nchar *p;\nint a[5];\nfloat fa[3];\nvector v;\nstruct spot ps[2];\n"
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
    if (data[0] & 1) {
        ScriptFile file{};
        assetFileOpenMemory(&file.asset, data + 1, (int)(size - 1));
        readLinkedLists(&file);
        for (int slot = 0; slot < kLinkedListArraySlots; slot++) freeLinkedListSlot(slot);
        return 0;
    }
    ScriptFunction* loop = program();
    if (!loop) return 0;
    readMachineStateMemory(data + 1, (int64_t)(size - 1), loop, (data[0] & 2) ? "t;a;ps" : nullptr);
    return 0;
}
