// The object work state of a scene: the busy marks the package reader's
// object-decoding jobs raise while they run, the wait for them, and the
// memory package the reader takes its bytes from instead of a file.
#pragma once

#include <atomic>
#include <cstdint>

struct SceneContext;

// The marks are kept a word of eight at a time where a table's 8-byte words
// lie whole within it (the bytes before the first 8-byte boundary and after
// the last one singly): the store, the scan and the clear below all use the
// same atomic word (or byte) for a mark, so an acquire scan that sees a mark
// cleared synchronises with its job's release, as a byte-by-byte scan would.

// Stores mark n of the `count` from `marks` (1 busy, 0 done) with release
// order: a read-modify-write of its word, which keeps the word's other marks.
// Numbers outside 0..count-1 are ignored.
void storeVisitMark(std::atomic<uint8_t>* marks, int count, int n, bool busy);

// True when any of the `count` marks from `marks` is set, each word read with
// an acquire load (atomic: a job may clear its mark meanwhile).
bool anyVisitMarkSet(const std::atomic<uint8_t>* marks, int count);

// Stores 0 (release) over every set mark of the `count` from `marks`, a word
// at a time; words already 0 are only read. Only the loading thread stores 1
// and only jobs store 0 meanwhile, so a word's store of 0 loses no mark.
void clearVisitMarks(std::atomic<uint8_t>* marks, int count);

// Every visit mark 0, the work counter 0, the thread count the processor count + 1.
void resetSceneWorkState(SceneContext* scene);

// Called by the package reader after it started a batch of decoding jobs:
// waits, yielding the processor between polls, while any mark is set (each
// job sets its mark when it starts and clears it when it ends), then does
// what resetSceneWorkState does.
void waitAndResetSceneWorkState(SceneContext* scene);

// A job's mark: set when it starts, cleared when it ends (storeVisitMark).
// Numbers outside 0..16383 are ignored.
void setSceneVisitMark(SceneContext* scene, int n, bool busy);

// The package held in memory that the reader reads when one is set: its
// bytes, its size, and the reader's position, which starts at the first byte.
struct MemoryPackage {
    const uint8_t* bytes;  // null: read from the file
    int32_t size;
    int32_t position;
};
extern MemoryPackage memoryPackage;

// The block becomes the memory package, read from its first byte up to
// `size`; null bytes or a negative size clear it.
void setMemoryPackage(const uint8_t* bytes, int32_t size);
