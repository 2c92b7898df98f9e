// The chunked memory stream: construction, destruction, chunk chain and the
// put operations that split values byte-exactly across chunk boundaries.
#include "base/memory_stream.h"

#include <cstdlib>
#include <cstring>

// Keeps a growing byte stream as a linked chain of fixed-size chunks and appends values to it in
// little-endian order. The typed puts reduce their value to bytes and end in putRaw, which alone
// copies into chunks and adds one when the last is full. Flattening gathers the chain into a
// separate block that later puts do not update. Construction must come first, since it sets the
// pointers that the other functions test or free, and it leaves one empty chunk ready.
MemoryStream* MemoryStream_construct(MemoryStream* stream)
{
    stream->compress = 1;
    stream->firstChunk = nullptr;
    stream->lastChunk = nullptr;
    stream->walkChunk = nullptr;
    stream->chunkCount = 0;
    stream->chunkCursor = -1;
    stream->flattened = nullptr;
    stream->compressed = nullptr;
    memoryStreamAppendChunk(stream);
    return stream;
}

// The walk uses the stream's own walkChunk, which ends null, so no cursor is left on a freed
// chunk.
static void freeChunks(MemoryStream* stream)
{
    stream->walkChunk = stream->firstChunk;
    while (stream->walkChunk) {
        // Read before the delete, because the node that holds the link is gone afterwards.
        StreamChunk* next = stream->walkChunk->next;
        free(stream->walkChunk->data);
        delete stream->walkChunk;
        stream->walkChunk = next;
    }
    stream->firstChunk = nullptr;
    stream->lastChunk = nullptr;
    stream->chunkCount = 0;
    stream->chunkCursor = -1;
}

static void freeStoredForms(MemoryStream* stream)
{
    // Both the block and its data are released with free, so whoever sets compressed must allocate
    // them with malloc, unlike the chunk nodes, which come from new.
    if (stream->compressed) {
        free(stream->compressed->data);
        free(stream->compressed);
        stream->compressed = nullptr;
    }
    free(stream->flattened);
    stream->flattened = nullptr;
}

void MemoryStream_destruct(MemoryStream* stream)
{
    freeChunks(stream);
    freeStoredForms(stream);
    stream->compress = 1;
}

StreamChunk* streamChunkInit(StreamChunk* chunk)
{
    chunk->data = static_cast<uint8_t*>(malloc(kStreamChunkSize));
    chunk->used = 0;
    chunk->next = nullptr;
    chunk->previous = nullptr;
    return chunk;
}

StreamChunk* memoryStreamAppendChunk(MemoryStream* stream)
{
    StreamChunk* chunk = streamChunkInit(new StreamChunk);
    if (stream->lastChunk) {
        stream->lastChunk->next = chunk;
        chunk->previous = stream->lastChunk;
    } else {
        stream->firstChunk = chunk;
    }
    stream->lastChunk = chunk;
    stream->chunkCount++;
    stream->chunkCursor = -1;
    return chunk;
}

uint32_t memoryStreamGetLength(const MemoryStream* stream)
{
    if (!stream->lastChunk) return 0;
    // Three chunks with 100 bytes in the last give 100 + 4096 x 2 = 8292. Earlier chunks are
    // counted as full, which putRaw ensures; appending a chunk behind a partly filled one would
    // make this too large.
    return stream->lastChunk->used + kStreamChunkSize * uint32_t(stream->chunkCount - 1);
}

// Unlike destruction, this keeps the compress flag as it was.
void memoryStreamReset(MemoryStream* stream)
{
    freeChunks(stream);
    freeStoredForms(stream);
    memoryStreamAppendChunk(stream);
}

void memoryStreamClear(MemoryStream* stream) { memoryStreamReset(stream); }

// Appends any number of bytes: fills the last chunk, then as many fresh chunks
// as needed. A put that exactly fills a chunk appends no new one.
static void putRaw(MemoryStream* stream, const uint8_t* bytes, size_t length)
{
    if (!stream->lastChunk) memoryStreamAppendChunk(stream);  // a destroyed stream is usable again
    while (length > 0) {
        StreamChunk* chunk = stream->lastChunk;
        if (chunk->used >= kStreamChunkSize) chunk = memoryStreamAppendChunk(stream);
        // With 4090 bytes used and 10 to write, room is 6: the first pass fills the chunk and the
        // second puts 4 bytes into a new one.
        size_t room = kStreamChunkSize - chunk->used;
        size_t n = length < room ? length : room;
        memcpy(chunk->data + chunk->used, bytes, n);
        chunk->used += uint32_t(n);
        bytes += n;
        length -= n;
    }
}

// Shifts make the byte order independent of the host. byteCount must be 1 to 4 and keeps the low
// bytes: 0x01020304 with 3 is stored as 04 03 02.
static void putLe(MemoryStream* stream, uint32_t value, int byteCount)
{
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    putRaw(stream, b, size_t(byteCount));
}

void memoryStreamPutInt(MemoryStream* stream, int32_t value) { putLe(stream, uint32_t(value), 4); }

// Widening through int32_t extends the sign, so -2 is stored as fe ff ff ff.
void memoryStreamPutShortAsInt(MemoryStream* stream, int16_t value) { putLe(stream, uint32_t(int32_t(value)), 4); }

void memoryStreamPutFloat(MemoryStream* stream, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    putLe(stream, bits, 4);
}

void memoryStreamPutFloat2(MemoryStream* stream, float a, float b)
{
    memoryStreamPutFloat(stream, a);
    memoryStreamPutFloat(stream, b);
}

void memoryStreamPutVector(MemoryStream* stream, float x, float y, float z)
{
    memoryStreamPutFloat(stream, x);
    memoryStreamPutFloat(stream, y);
    memoryStreamPutFloat(stream, z);
}

// The top byte is dropped, so -1 becomes ff ff ff and a reader of signed values must extend the
// sign itself.
void memoryStreamPutInt24(MemoryStream* stream, int32_t value) { putLe(stream, uint32_t(value), 3); }

void memoryStreamPutShort(MemoryStream* stream, uint16_t value) { putLe(stream, value, 2); }

void memoryStreamPutShortFromInt(MemoryStream* stream, int32_t value) { putLe(stream, uint32_t(value) & 0xffffu, 2); }

void memoryStreamPutByte(MemoryStream* stream, uint8_t value) { putRaw(stream, &value, 1); }

void memoryStreamPutString(MemoryStream* stream, const char* text)
{
    if (!text) text = "";  // a missing text is stored as an empty one
    // The + 1 stores the terminating zero, which marks the end of the text, as no length is
    // written.
    putRaw(stream, reinterpret_cast<const uint8_t*>(text), strlen(text) + 1);
}

void memoryStreamPutSmallBytes(MemoryStream* stream, const void* bytes, uint32_t length)
{
    if (length && bytes) putRaw(stream, static_cast<const uint8_t*>(bytes), length);
}

void memoryStreamPutBytes(MemoryStream* stream, const void* bytes, size_t length)
{
    if (length && bytes) putRaw(stream, static_cast<const uint8_t*>(bytes), length);
}

uint8_t* memoryStreamFlatten(MemoryStream* stream)
{
    // Freed before the new allocation, so a pointer from an earlier call is dead even when this
    // call returns null.
    free(stream->flattened);
    // Sized from the chain in 64 bits, so that the copy below always fits.
    size_t length = 0;
    for (StreamChunk* c = stream->firstChunk; c; c = c->next) length += c->used;
    // malloc(0) may return null, which the next line would take for a failure.
    stream->flattened = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!stream->flattened) return nullptr;
    uint8_t* at = stream->flattened;
    for (stream->walkChunk = stream->firstChunk; stream->walkChunk; stream->walkChunk = stream->walkChunk->next) {
        memcpy(at, stream->walkChunk->data, stream->walkChunk->used);
        at += stream->walkChunk->used;
    }
    return stream->flattened;
}

void memoryStreamSetUncompressed(MemoryStream* stream) { stream->compress = 0; }
