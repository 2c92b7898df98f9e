// The object store: the object record (version tag 1001), the serialised
// form of one MeshObject that the buffer store and read natives use, and the
// swap that puts an object to sleep (its contents in a numbered file or a
// memory block, the record itself staying in its table slot with zero
// counts) and wakes it again.
//
// Record, little-endian, no padding: a fixed part of 436 bytes (tag, V, F,
// K, the two extra-array flags, position, rotation, the bump flag, the
// 128-byte name, planeCount, the six planes, lightLinks, lightLinks2,
// radius, kind, drawFlags, reflective, stateSwitch, packageExtra, the
// key-name length L or -1), the L key-name bytes, V vertex entries of 64
// bytes, F face entries of 84 bytes and K key blocks of V entries of 24
// bytes. Tags and vertex marks are stored in 16 bits (a tag of -1 reads back
// 65535); normals are recomputed on reading except for kind 88.
//
// Swap container: three int32 presence words for childA, childB and lod,
// then the object's record and the record of each present child.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_object.h"

struct MemoryStream;
struct BlockReader;

constexpr int32_t kObjectRecordTag = 1001;
constexpr int kObjectRecordFixedSize = 436;
constexpr int kObjectRecordVertexSize = 64;
constexpr int kObjectRecordFaceSize = 84;
constexpr int kObjectRecordKeySize = 24;
constexpr int kSwapContainerHeader = 12;

// Appends the object's record to the stream.
void writeObjectStoreRecord(const MeshObject* object, MemoryStream* stream);

// Reads one record at the reader's cursor into the object and moves the
// cursor past it. The record is checked whole before anything is changed:
// tag 1001, 0 <= K <= 1,024, L >= -1, every part within the bytes left and
// every face corner in [0, V). A record that fails leaves the object and
// the cursor as they were and gives false. On success the object's old
// vertices, faces, keys, key names and extra arrays are replaced.
bool readObjectFromBuffer(MeshObject* object, BlockReader* reader);
// The same over bytes in memory; *used (may be null) gets the record's size.
bool readObjectRecord(MeshObject* object, const uint8_t* bytes, size_t length, size_t* used);
// The size of the well-formed record at the start of the bytes, -1 when it
// fails a check.
int64_t checkObjectRecord(const uint8_t* bytes, size_t length);

// The swap. Swap files live in a private folder (made with mode 0700 on
// first use) inside the swap folder; the engine start-up sets the swap
// folder to its temporary folder. File mode is in force while the folder is
// set and swapFileCounter is 0 or more; otherwise objects sleep in memory.
// File numbers come from a process-wide count that never restarts, so an
// object still asleep from an earlier scene keeps its file.
void setSwapFolder(const char* folder);
const char* swapFolder();
// The path of swap file `number`, false when no private folder exists.
bool swapFilePath(int number, char* out, size_t size);

// Type 0 wakes the object, 1 (sleep) and 2 (pack) swap it out. Swap-out
// returns the stored size (the file's bytes; the memory block's, its two
// header words included), or -1 when nothing was swapped out: the object is
// out already, or the file could not be written whole (the object then
// keeps its contents). In memory mode sleep keeps a compressed block and
// pack a raw one. Swap-in returns -1; it reads the contents back from the
// object's file or block, whichever it holds, and on failure leaves the
// object asleep with its file or block.
int swapObject(MeshObject* object, int type);
// 0 and nothing done for an object without faces; else marks it asleep and
// swaps it out (sleep). The mark is taken back when nothing is held out.
int sleepObjectToFile(MeshObject* object);
// Marks the object asleep and swaps it out (pack).
int sleepObjectToMemory(MeshObject* object);
// When asleep, reads the contents back; true when the object is awake
// afterwards. A file or block that cannot be read keeps the object asleep
// and is reported once.
bool awakeObject(MeshObject* object);
