// The linked-list file: all 128 linked-list arrays of the scripts written to
// and read from an open file number, for the natives and the fuzz target.
#pragma once

#include <cstdint>

#include "natives/file_table.h"

// Writes the array count (128), then per array its list count and per list
// its element count and values, head first; the bytes written (0 for a file
// not open for writing).
int32_t writeLinkedLists(ScriptFile* file);
// Reads such a file into the arrays. More than 128 arrays reads nothing;
// every count is bounded by the bytes left, and a file that ends early keeps
// what was read before the break. 0.
int32_t readLinkedLists(ScriptFile* file);
