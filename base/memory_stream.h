// The chunked memory stream: a byte stream that grows in 4,096-byte chunks and
// is used to serialise objects into package blocks, buffers and swap memory.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kStreamChunkSize = 4096;  // bytes per chunk, every chunk but the last is full

// One chunk of a MemoryStream: data always points at kStreamChunkSize bytes.
struct StreamChunk {
    uint8_t* data;
    uint32_t used;  // bytes written into data, 0 to kStreamChunkSize
    StreamChunk* next;
    StreamChunk* previous;
};

// A block ready to be written, or read and waiting to be decoded. Filter 0 is a
// plain block, 1 to 4 the typed blocks of the own block codec.
struct CompressedBlock {
    int32_t filter;
    uint32_t storedSize;
    uint32_t rawSize;
    uint8_t* data;  // malloc'd stored bytes
};

struct MemoryStream {
    StreamChunk* firstChunk;
    StreamChunk* lastChunk;  // the chunk that receives the next bytes
    StreamChunk* walkChunk;  // cursor while walking the chain
    int32_t chunkCount;
    int32_t chunkCursor;          // cached chunk index, -1 when none
    CompressedBlock* compressed;  // content after the last compression, or null
    uint8_t* flattened;           // content copied into one block, or null
    uint8_t compress;             // 1: stored form is the compressed block
};

// Construction and destruction. The destructor leaves no chunk; destroying an
// already destroyed stream changes nothing.
MemoryStream* MemoryStream_construct(MemoryStream* stream);
void MemoryStream_destruct(MemoryStream* stream);

// Chain management.
StreamChunk* streamChunkInit(StreamChunk* chunk);
StreamChunk* memoryStreamAppendChunk(MemoryStream* stream);
uint32_t memoryStreamGetLength(const MemoryStream* stream);
void memoryStreamReset(MemoryStream* stream);  // empties it and starts one fresh chunk
void memoryStreamClear(MemoryStream* stream);  // same as reset

// Writing: every put appends at the end of the last chunk and splits what does
// not fit into a new chunk, byte-exactly.
void memoryStreamPutInt(MemoryStream* stream, int32_t value);
void memoryStreamPutShortAsInt(MemoryStream* stream, int16_t value);
void memoryStreamPutFloat(MemoryStream* stream, float value);
void memoryStreamPutFloat2(MemoryStream* stream, float a, float b);
void memoryStreamPutVector(MemoryStream* stream, float x, float y, float z);
void memoryStreamPutInt24(MemoryStream* stream, int32_t value);
void memoryStreamPutShort(MemoryStream* stream, uint16_t value);
void memoryStreamPutShortFromInt(MemoryStream* stream, int32_t value);
void memoryStreamPutByte(MemoryStream* stream, uint8_t value);
void memoryStreamPutString(MemoryStream* stream, const char* text);
// At most kStreamChunkSize bytes (longer lengths are written as by PutBytes).
void memoryStreamPutSmallBytes(MemoryStream* stream, const void* bytes, uint32_t length);
void memoryStreamPutBytes(MemoryStream* stream, const void* bytes, size_t length);

// Copies the stream into one block owned by the stream (freed by the next
// flatten, reset or destruction). An empty stream gives a valid 1-byte block.
uint8_t* memoryStreamFlatten(MemoryStream* stream);
void memoryStreamSetUncompressed(MemoryStream* stream);
