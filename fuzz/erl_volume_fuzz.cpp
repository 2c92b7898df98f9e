// Fuzzes the ERL volume reader: the header, the columns of every version and,
// for a file read whole, the smoothing of its occupancy grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "procgen/erl_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ErlFile file;
    const char* reason = nullptr;
    if (!readErlFile(data, size, &file, &reason)) {
        if (!reason) abort();  // a refusal always says why
        return 0;
    }
    const size_t n = size_t(file.n);
    if (file.n < 1 || file.n > kErlMaxResolution || file.occupancy.size() != n * n * n) abort();
    for (uint8_t v : file.occupancy)
        if (v != 0 && v != 255) abort();
    if (file.n <= 24) {
        const std::vector<uint8_t> smoothed = smoothVolume(file.n, file.occupancy.data());
        if (smoothed.size() != n * n * n) abort();
    }
    return 0;
}
