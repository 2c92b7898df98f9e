// Package block framing: compression of memory streams into stored blocks, and
// the block reader that loads one stored block, decodes it and hands out its
// bytes through bounded little-endian getters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assets/block_codec.h"
#include "base/memory_stream.h"

// Limits on sizes taken from a package: a block larger than this is corrupt.
inline constexpr uint32_t kBlockMaxStoredSize = 1u << 30;
inline constexpr uint32_t kBlockMaxRawSize = 1u << 30;
// No DEFLATE stream expands by more than 1,032 to 1: a raw size beyond this
// bound over the stored size cannot be filled and marks a corrupt block.
inline constexpr uint64_t kBlockMaxExpansion = 1032;
inline constexpr uint64_t kBlockExpansionSlack = 4096;
inline constexpr uint32_t kBlockFrameHeader = 8;          // 32-bit stored size, 32-bit raw size
inline constexpr uint32_t kBlockInputSlack = 16;          // bytes allocated after the stored bytes
inline constexpr uint32_t kBlockMaxShortRead = 1u << 24;  // a copy past the block end is zero-filled up to this

// Stream compression into the stream's CompressedBlock (nothing in
// uncompressed mode). An empty stream gives a block with stored size 0.
// Returns false when zlib fails (the stream then holds no compressed block).
bool memoryStreamCompress(MemoryStream* stream);
bool memoryStreamCompressFast(MemoryStream* stream);
// Uncompressed mode: the flattened bytes; compressed mode: the compressed
// block's bytes, or null when there is none.
uint8_t* memoryStreamGetStoredData(MemoryStream* stream);
// Uncompressed mode: the stream length; compressed mode: the stored size, or
// 0xFFFFFFFF when the stream was never compressed.
uint32_t memoryStreamGetStoredSize(const MemoryStream* stream);

// zlib compression of bytes into a new block without zlib's two header bytes
// (filter 0). Null when zlib fails. The record and its data are malloc'd.
CompressedBlock* compressedBlockFromZlib(const uint8_t* bytes, uint32_t length);
CompressedBlock* compressedBlockFromZlibFast(const uint8_t* bytes, uint32_t length);
void compressedBlockFree(CompressedBlock* block);

// Cursor over one decoded block. Getters never read outside the block: a read
// past its end yields zeros, moves the cursor to the end and sets overrun.
struct BlockReader {
    uint8_t* data;  // decoded bytes (malloc, owned), null for an empty block
    uint32_t cursor;
    int32_t size;        // the block's raw size
    uint8_t compressed;  // 1: blocks are stored compressed
    uint8_t overrun;     // a getter ran past the end of the block
    uint8_t failed;      // the last load was truncated or its stream corrupt
    uint8_t refused;     // the last load declared more raw bytes than allowed: nothing was inflated
    uint8_t ranOut;      // the last load failed because its source ended inside the block
};

BlockReader* blockReaderInit(BlockReader* reader);  // empty, compressed mode
void blockReaderSetUncompressed(BlockReader* reader);
void freeDataBlock(BlockReader* reader);

// Reads up to n bytes into dst; returns the number of bytes read.
using BlockSourceRead = size_t (*)(void* context, void* dst, size_t n);

// Loads one framed block through a read function. bytesLeft bounds the stored
// size when the source length is known (SIZE_MAX otherwise). Returns the bytes
// taken from the source; a truncated or corrupt block leaves an empty (or
// zero-filled) block and sets failed.
size_t blockReaderLoadWith(BlockReader* reader, BlockSourceRead read, void* context, size_t bytesLeft);
// The same load for a block whose raw size may be at most maxRaw: a larger
// declared size (up to kBlockMaxRawSize; beyond it the block is corrupt, as
// for blockReaderLoadWith) is refused before anything is read past the size fields or
// inflated (failed and refused set, the block empty). *declaredRaw, when
// given, receives the raw size the block declared.
size_t blockReaderLoadBounded(BlockReader* reader, BlockSourceRead read, void* context, size_t bytesLeft,
                              uint64_t maxRaw, uint32_t* declaredRaw = nullptr);
// Loads from a framed block held in memory (length bytes available); returns
// the bytes consumed, stored size + 8 when the block is complete.
size_t blockReaderLoadFromMemory(BlockReader* reader, const uint8_t* bytes, size_t length);
// Loads from the process memory package when one is installed (see
// blockReaderSetMemoryPackageRead), else from the file.
size_t blockReaderLoadFromFile(BlockReader* reader, FILE* file);

// The package source layer installs the reader of the process memory package:
// it returns the bytes copied, or SIZE_MAX when no memory package is set.
void blockReaderSetMemoryPackageRead(BlockSourceRead read, void* context);

// Reads a framed block into a new CompressedBlock for a later blockCodecDecode:
// data holds 0x78 0xDA, the stored bytes and slack. Null-data record for an
// empty or truncated block.
CompressedBlock* compressedBlockReadWith(BlockSourceRead read, void* context, size_t bytesLeft);
// The same read for a record whose raw size may be at most maxRaw: a larger
// declared size (up to kBlockMaxRawSize) gives a null-data record without reading its stored bytes,
// *refused true and *declaredRaw (when given) the declared size.
CompressedBlock* compressedBlockReadBounded(BlockSourceRead read, void* context, size_t bytesLeft, uint64_t maxRaw,
                                            bool* refused, uint32_t* declaredRaw = nullptr);

// The frame of such a record: its sizes (0 when the frame header did not
// come whole) and what compressedBlockReadBounded makes of them. readable:
// the stored bytes come next and the record gets them (up to stored; fewer
// when the source ends first); otherwise the record has no data (an
// implausible size's stored bytes are skipped here). For callers that keep
// the stored bytes in storage of their own.
struct BlockFrame {
    uint32_t stored;
    uint32_t raw;
    bool refused;
    bool readable;
    bool skipStored;  // an implausible raw size: the stored bytes are read past
};
BlockFrame blockFrameReadBounded(BlockSourceRead read, void* context, size_t bytesLeft, uint64_t maxRaw);
// The checks of blockFrameReadBounded on a frame header that came whole
// (kBlockFrameHeader bytes), with the bytes the source held before it;
// nothing is read or skipped.
BlockFrame blockFrameOf(const uint8_t* header, size_t bytesLeft, uint64_t maxRaw);
// Reads up to n bytes of the source, as a readable frame's stored bytes are
// read; returns the bytes that came.
size_t blockSourceReadFully(BlockSourceRead read, void* context, uint8_t* dst, size_t n);
// Reads and drops up to n bytes of the source.
void blockSourceSkip(BlockSourceRead read, void* context, size_t n);

// Package sources: any type with a packageSourceRead(dst, size, count, source)
// found by argument-dependent lookup, returning bytes (or items) read; 1975
// when the source is used up.
template <class Source>
size_t blockSourceAdapter(void* context, void* dst, size_t n)
{
    long long got = static_cast<long long>(packageSourceRead(dst, 1, n, static_cast<Source*>(context)));
    if (got == 1975 && n != 1975) return 0;  // the source is used up
    if (got < 0 || static_cast<unsigned long long>(got) > n) return 0;
    return size_t(got);
}

template <class Source>
size_t blockReaderLoad(BlockReader* reader, Source* source)
{
    return blockReaderLoadWith(reader, blockSourceAdapter<Source>, source, SIZE_MAX);
}

template <class Source>
CompressedBlock* compressedBlockRead(Source* source)
{
    return compressedBlockReadWith(blockSourceAdapter<Source>, source, SIZE_MAX);
}

// Getters: little-endian reads at the cursor.
int blockReaderGetByte(BlockReader* reader);
int blockReaderGetShort(BlockReader* reader);
int blockReaderGetInt24(BlockReader* reader);
int32_t blockReaderGetInt(BlockReader* reader);
float blockReaderGetFloat(BlockReader* reader);
void blockReaderGetFloat2(BlockReader* reader, float* pair);
void blockReaderGetVector(BlockReader* reader, float* vector);
void blockReaderGetBytes(BlockReader* reader, void* dst, uint32_t n);  // dst zero-filled past the end
// A new malloc'd copy of n bytes (zeros past the end of the block); null when
// n exceeds both the bytes left and kBlockMaxShortRead.
uint8_t* blockReaderGetBytesAlloc(BlockReader* reader, uint32_t n);
// A new malloc'd string: the bytes up to the first NUL, scanned only to the
// end of the block (an unterminated tail is returned terminated, with overrun).
char* blockReaderGetString(BlockReader* reader);
int32_t blockReaderGetSize(const BlockReader* reader);
bool blockReaderAtEnd(const BlockReader* reader);
uint32_t blockReaderRemaining(const BlockReader* reader);
