// Reading a whole file into memory, for the loaders that decode from bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Largest file read whole: sizes stay representable as a positive int32.
constexpr size_t kFileBytesLimit = 0x7ffffffe;

// Reads the file at `path` (binary) into `out`. Returns 1 when it was read,
// 0 when it could not be opened, and -1 when it is longer than `limit` bytes;
// then `out` is left empty, so callers refuse it as they refuse an empty file.
int readFileBytes(const char* path, std::vector<uint8_t>& out, size_t limit = kFileBytesLimit);
