// The clone-data file: the current scene's clone table (every clone below
// the clone count, with its animation, effects, callbacks, parameters and
// pivot poses) written to and read from an open file number, for the
// natives and the fuzz target.
#pragma once

#include <cstdint>

#include "natives/file_table.h"
#include "script/compiler/script_machine.h"

// Bytes of one clone's record without its pivot matrices (the pivot count
// included); each pivot matrix adds 64. The file starts with the 4-byte count.
constexpr int kCloneDataRecordBytes = 280;
constexpr int kCloneDataMatrixBytes = 64;

// Writes the clone count and the records of clones 0 to count - 1. Callbacks
// are written as their position in the function list of `program`'s program
// (-1 for none, or for a function it lacks). 1; 0 for a file not open for
// writing, no current scene, or a failed write.
int32_t writeClonesData(ScriptFile* file, ScriptFunction* program);

// Resets the current scene's clone table, then reads such a file into it.
// A count outside 0..16,384 reads nothing; every record and pivot block is
// bounded by the bytes left, and a file that ends early keeps the clones read
// whole before the break (the count becomes theirs). A callback position
// past the program's own script functions (where its list goes on with the
// natives) becomes none; an object or standing-in number outside the
// tables becomes -1; physics bodies are never restored. Returns the count
// of clones read.
int32_t readClonesData(ScriptFile* file, ScriptFunction* program);
