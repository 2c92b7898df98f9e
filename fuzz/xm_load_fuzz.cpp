// Fuzzes the XM loader on arbitrary bytes, then plays what it loaded.
#include "fuzz/module_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return module_fuzz::run(data, size, [](const uint8_t* d, size_t n, ModuleSong* song) { loadXmMemory(d, n, song); });
}
