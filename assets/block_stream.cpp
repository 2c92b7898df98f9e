// Package block framing: stream compression into stored blocks, block loading
// from sources, files and memory, and the bounded getters of the block reader.
#include "assets/block_stream.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

// ---- Stream compression -----------------------------------------------------

static CompressedBlock* blockFromZlib(const uint8_t* bytes, uint32_t length, int level)
{
    auto* block = static_cast<CompressedBlock*>(calloc(1, sizeof(CompressedBlock)));
    if (!block) return nullptr;
    if (length == 0) return block;  // an empty block is stored as S = 0, R = 0
    uLongf outLength = compressBound(length);
    auto* out = static_cast<uint8_t*>(malloc(outLength));
    if (!out) {
        free(block);
        return nullptr;
    }
    if (compress2(out, &outLength, bytes, length, level) != Z_OK || outLength < 2) {
        free(out);
        free(block);
        return nullptr;
    }
    block->rawSize = length;
    block->storedSize = uint32_t(outLength - 2);  // zlib's two header bytes are not stored
    block->data = static_cast<uint8_t*>(malloc(block->storedSize ? block->storedSize : 1));
    if (!block->data) {
        free(out);
        free(block);
        return nullptr;
    }
    memcpy(block->data, out + 2, block->storedSize);
    free(out);
    return block;
}

CompressedBlock* compressedBlockFromZlib(const uint8_t* bytes, uint32_t length)
{
    return blockFromZlib(bytes, length, Z_DEFAULT_COMPRESSION);
}

CompressedBlock* compressedBlockFromZlibFast(const uint8_t* bytes, uint32_t length)
{
    return blockFromZlib(bytes, length, 1);
}

void compressedBlockFree(CompressedBlock* block)
{
    if (!block) return;
    free(block->data);
    free(block);
}

static bool compressStream(MemoryStream* stream, int level)
{
    if (!stream->compress) return true;
    uint8_t* flat = memoryStreamFlatten(stream);
    // The old block goes first, so after a failure compressed is null and
    // memoryStreamGetStoredSize reports 0xFFFFFFFF instead of a stale size.
    compressedBlockFree(stream->compressed);
    stream->compressed = blockFromZlib(flat, memoryStreamGetLength(stream), level);
    return stream->compressed != nullptr;
}

bool memoryStreamCompress(MemoryStream* stream) { return compressStream(stream, Z_DEFAULT_COMPRESSION); }

bool memoryStreamCompressFast(MemoryStream* stream) { return compressStream(stream, 1); }

uint8_t* memoryStreamGetStoredData(MemoryStream* stream)
{
    if (!stream->compress) return memoryStreamFlatten(stream);
    return stream->compressed ? stream->compressed->data : nullptr;
}

uint32_t memoryStreamGetStoredSize(const MemoryStream* stream)
{
    if (!stream->compress) return memoryStreamGetLength(stream);
    return stream->compressed ? stream->compressed->storedSize : 0xFFFFFFFFu;
}

// ---- Block loading -------------------------------------------------------------

BlockReader* blockReaderInit(BlockReader* reader)
{
    // An earlier pointer is overwritten, not freed, so this belongs on a fresh reader; to reuse
    // one, just load again, as the loaders free the previous block themselves.
    reader->data = nullptr;
    reader->cursor = 0;
    reader->size = 0;
    reader->compressed = 1;
    reader->overrun = 0;
    reader->failed = 0;
    reader->refused = 0;
    return reader;
}

// This must precede the load and outlasts it, because startLoad does not reset the setting.
void blockReaderSetUncompressed(BlockReader* reader) { reader->compressed = 0; }

void freeDataBlock(BlockReader* reader)
{
    // The status flags stay, so a caller can still test failed or overrun after the data is gone.
    free(reader->data);
    reader->data = nullptr;
    reader->cursor = 0;
    reader->size = 0;
}

static void startLoad(BlockReader* reader)
{
    freeDataBlock(reader);
    reader->overrun = 0;
    reader->failed = 0;
    reader->refused = 0;
    reader->ranOut = 0;
}

static inline bool rawSizePlausible(uint32_t stored, uint32_t raw)
{
    return raw <= kBlockMaxRawSize && uint64_t(raw) <= uint64_t(stored) * kBlockMaxExpansion + kBlockExpansionSlack;
}

static inline uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads n bytes into a buffer that grows as the bytes arrive, so a hostile size
// over a short source never allocates more than about twice what it holds.
// The buffer starts with `lead` free bytes and ends with kBlockInputSlack zero
// bytes. Returns null only when memory runs out.
static uint8_t* readGrowing(BlockSourceRead read, void* context, size_t n, size_t lead, size_t* got)
{
    // A request for 5 MiB starts at 1 MiB and grows to 2, 4 and then 5 as the bytes arrive;
    // requests up to 1 MiB are allocated at once.
    size_t capacity = n < (size_t(1) << 20) ? n : (size_t(1) << 20);
    auto* buffer = static_cast<uint8_t*>(malloc(lead + capacity + kBlockInputSlack));
    *got = 0;
    if (!buffer) return nullptr;
    while (*got < n) {
        if (*got == capacity) {
            size_t grown = capacity * 2 < n ? capacity * 2 : n;
            auto* bigger = static_cast<uint8_t*>(realloc(buffer, lead + grown + kBlockInputSlack));
            // realloc leaves the old buffer valid on failure, so the bytes so far are returned and
            // the caller sees *got < n, just as with a short source.
            if (!bigger) break;
            buffer = bigger;
            capacity = grown;
        }
        size_t r = read(context, buffer + lead + *got, capacity - *got);
        // A source reporting more than was asked for, such as SIZE_MAX, is treated as ended;
        // otherwise *got would run past capacity.
        if (r == 0 || r > capacity - *got) break;
        *got += r;
    }
    memset(buffer + lead + *got, 0, capacity - *got + kBlockInputSlack);
    return buffer;
}

static void skipBytes(BlockSourceRead read, void* context, size_t n)
{
    uint8_t scratch[4096];
    while (n > 0) {
        size_t r = read(context, scratch, n < sizeof scratch ? n : sizeof scratch);
        if (r == 0 || r > n) return;
        n -= r;
    }
}

// Decodes got stored bytes held after the two header bytes of buffer.
static void decodeInto(BlockReader* reader, uint8_t* buffer, size_t got, uint32_t rawSize)
{
    buffer[0] = 0x78;  // zlib header: deflate, 32 KiB window, best compression
    buffer[1] = 0xDA;
    CompressedBlock block{0, uint32_t(got), rawSize, buffer};
    bool ok = false;
    // The decoder works on buffer, which the caller of decodeInto frees afterwards. If it returns
    // data with ok false, the reader keeps the bytes and also sets failed, so having data does not
    // prove that a load succeeded.
    reader->data = blockCodecDecode(&block, &ok);
    if (!ok) reader->failed = 1;
    reader->size = reader->data ? int32_t(rawSize) : 0;
}

size_t blockReaderLoadWith(BlockReader* reader, BlockSourceRead read, void* context, size_t bytesLeft)
{
    // With this limit no block is ever refused: a raw size above maxRaw is then also above the
    // framing's own limit.
    return blockReaderLoadBounded(reader, read, context, bytesLeft, kBlockMaxRawSize);
}

size_t blockReaderLoadBounded(BlockReader* reader, BlockSourceRead read, void* context, size_t bytesLeft,
                              uint64_t maxRaw, uint32_t* declaredRaw)
{
    startLoad(reader);
    if (declaredRaw) *declaredRaw = 0;
    uint8_t header[kBlockFrameHeader];
    // The return value counts bytes taken from the source, so a caller can track its position. The
    // size fields are read in one call, so a source handing out fewer bytes at first counts as
    // finished.
    size_t taken = read(context, header, sizeof header);
    if (taken != sizeof header) {  // the source ran out: an empty block
        reader->failed = 1;
        reader->ranOut = 1;
        return taken > sizeof header ? 0 : taken;
    }
    uint32_t stored = readLe32(header), raw = readLe32(header + 4);
    if (declaredRaw) *declaredRaw = raw;
    size_t left = bytesLeft >= sizeof header ? bytesLeft - sizeof header : 0;
    // More than the caller can use: neither read nor inflated. Sizes past the
    // framing's own limit stay corrupt blocks, passed over as before.
    if (stored != 0 && raw > maxRaw && raw <= kBlockMaxRawSize) {
        // Only the size fields have been taken, so the source stands at the first stored byte, and
        // the body must be passed over before another block can be read.
        reader->failed = 1;
        reader->refused = 1;
        return taken;
    }
    if (reader->compressed) {
        if (stored == 0 || raw == 0) {
            // The declared size is kept with no data behind it. With stored 0 and raw 100,
            // blockReaderGetSize reports 100, yet blockReaderRemaining is 0 and the first read
            // overruns.
            reader->size = raw <= kBlockMaxRawSize ? int32_t(raw) : 0;
            return taken;
        }
        if (stored > kBlockMaxStoredSize || stored > left) {  // more than the source holds
            reader->failed = 1;
            // ranOut marks a believable size that the source cannot supply; beyond the framing
            // limit the size itself is corrupt, so only failed is set.
            reader->ranOut = stored <= kBlockMaxStoredSize;
            return taken;
        }
        if (!rawSizePlausible(stored, raw)) {
            // Reading past the body leaves the source at the next block, so one bad size does not
            // spoil the blocks after it.
            skipBytes(read, context, stored);
            reader->failed = 1;
            return taken + stored;
        }
        size_t got = 0;
        uint8_t* buffer = readGrowing(read, context, stored, 2, &got);
        if (!buffer) {
            reader->failed = 1;
            return taken;
        }
        if (got < stored) reader->failed = reader->ranOut = 1;
        decodeInto(reader, buffer, got, raw);
        free(buffer);
        return taken + got;
    }
    if (raw > kBlockMaxRawSize || raw > left) {
        reader->failed = 1;
        reader->ranOut = raw <= kBlockMaxRawSize;
        return taken;
    }
    size_t got = 0;
    // No lead bytes here: the reader takes over this buffer as its data, so it must begin with the
    // payload.
    uint8_t* buffer = readGrowing(read, context, raw, 0, &got);
    if (!buffer) {
        reader->failed = 1;
        return taken;
    }
    // The size stays raw and the lost bytes read as zero; blockReaderLoadFromMemory instead
    // shortens the size to the bytes present.
    if (got < raw) {
        reader->failed = 1;
        reader->ranOut = 1;
        buffer = static_cast<uint8_t*>(realloc(buffer, raw ? raw : 1));  // zero the missing tail
        if (buffer && raw > got) memset(buffer + got, 0, raw - got);
    }
    reader->data = buffer;
    reader->size = buffer ? int32_t(raw) : 0;
    return taken + got;
}

size_t blockReaderLoadFromMemory(BlockReader* reader, const uint8_t* bytes, size_t length)
{
    startLoad(reader);
    if (!bytes || length < kBlockFrameHeader) {
        reader->failed = 1;
        reader->ranOut = bytes != nullptr;
        return bytes ? length : 0;
    }
    uint32_t stored = readLe32(bytes), raw = readLe32(bytes + 4);
    size_t left = length - kBlockFrameHeader;
    // With length 100 and stored 120, left and available are 92, failed and ranOut are set, and
    // consumed is the full 100. consumed does not depend on decoding, so a caller can step to the
    // next block whatever happens below.
    size_t available = stored < left ? stored : left;
    if (stored > left) reader->failed = reader->ranOut = 1;
    size_t consumed = kBlockFrameHeader + available;
    const uint8_t* body = bytes + kBlockFrameHeader;
    if (stored == 0 || raw == 0) {
        reader->size = raw <= kBlockMaxRawSize ? int32_t(raw) : 0;
        return consumed;
    }
    // Plausibility is judged by the bytes present, not by the declared stored size, so a large
    // claim over a short piece of memory cannot justify a large raw size.
    if (reader->compressed ? !rawSizePlausible(uint32_t(available), raw) : raw > kBlockMaxRawSize) {
        reader->failed = 1;
        return consumed;
    }
    if (reader->compressed) {
        auto* buffer = static_cast<uint8_t*>(malloc(available + 2 + kBlockInputSlack));
        if (!buffer) {
            reader->failed = 1;
            return consumed;
        }
        memcpy(buffer + 2, body, available);
        memset(buffer + 2 + available, 0, kBlockInputSlack);
        decodeInto(reader, buffer, available, raw);
        free(buffer);
        return consumed;
    }
    // Uncompressed: S and R are equal; the R raw bytes follow the sizes.
    // A block cut short by the end of the memory keeps only the bytes present.
    if (stored != raw || raw > left) reader->failed = 1;
    // The bytes are kept even when the two sizes disagree and failed is set; copy follows raw
    // while consumed follows stored.
    size_t copy = raw < left ? raw : left;
    reader->data = static_cast<uint8_t*>(malloc(copy ? copy : 1));
    if (!reader->data) {
        reader->failed = 1;
        return consumed;
    }
    memcpy(reader->data, body, copy);
    reader->size = int32_t(copy);
    return consumed;
}

// ---- Files and the process memory package -------------------------------------

static BlockSourceRead memoryPackageRead = nullptr;
static void* memoryPackageContext = nullptr;

void blockReaderSetMemoryPackageRead(BlockSourceRead read, void* context)
{
    // A null read turns the package off. While one is set it takes precedence over the file given
    // to blockReaderLoadFromFile, unless its read answers SIZE_MAX.
    memoryPackageRead = read;
    memoryPackageContext = context;
}

static size_t fileRead(void* context, void* dst, size_t n) { return fread(dst, 1, n, static_cast<FILE*>(context)); }

static size_t memoryPackageReadAdapter(void* context, void* dst, size_t n)
{
    size_t r = memoryPackageRead(context, dst, n);
    return r == SIZE_MAX ? 0 : r;
}

size_t blockReaderLoadFromFile(BlockReader* reader, FILE* file)
{
    if (memoryPackageRead) {
        // Probe with the size fields: SIZE_MAX means no memory package is set.
        uint8_t header[kBlockFrameHeader];
        size_t r = memoryPackageRead(memoryPackageContext, header, sizeof header);
        if (r != SIZE_MAX) {
            // The size fields already taken are handed out again before the rest.
            struct Replay {
                uint8_t header[kBlockFrameHeader];
                size_t headerLength, headerPos;
            } replay;
            memcpy(replay.header, header, sizeof header);
            // If the probe got only 4 bytes, headerLength is 4, so the loader's own header read
            // receives 4 and reports that the source ran out.
            replay.headerLength = r <= sizeof header ? r : 0;
            replay.headerPos = 0;
            // The lambda captures nothing; its state arrives through context. replay can live on
            // this stack frame because the load is complete when the call below returns.
            auto readReplay = [](void* context, void* dst, size_t n) -> size_t {
                auto* rp = static_cast<Replay*>(context);
                if (rp->headerPos < rp->headerLength) {
                    size_t k = rp->headerLength - rp->headerPos;
                    if (k > n) k = n;
                    memcpy(dst, rp->header + rp->headerPos, k);
                    rp->headerPos += k;
                    return k;
                }
                return memoryPackageReadAdapter(memoryPackageContext, dst, n);
            };
            return blockReaderLoadWith(reader, readReplay, &replay, SIZE_MAX);
        }
    }
    if (!file) {
        startLoad(reader);
        reader->failed = 1;
        return 0;
    }
    // SIZE_MAX stands for an unknown length, as with a pipe that cannot seek; truncation then
    // shows only as a short read. At offset 100 of a 1000-byte file the limit is 900, and the
    // offset is restored before loading.
    size_t bytesLeft = SIZE_MAX;
    long position = ftell(file);
    if (position >= 0 && fseek(file, 0, SEEK_END) == 0) {
        long end = ftell(file);
        if (end >= position) bytesLeft = size_t(end - position);
        fseek(file, position, SEEK_SET);
    }
    return blockReaderLoadWith(reader, fileRead, file, bytesLeft);
}

CompressedBlock* compressedBlockReadWith(BlockSourceRead read, void* context, size_t bytesLeft)
{
    bool refused = false;
    return compressedBlockReadBounded(read, context, bytesLeft, kBlockMaxRawSize, &refused);
}

BlockFrame blockFrameOf(const uint8_t* header, size_t bytesLeft, uint64_t maxRaw)
{
    // At most one flag gets set: readable means the body follows and can be read, skipStored that
    // it must be passed over, refused that it is too large for this caller. No flag covers an
    // empty block and a stored size beyond the limit or the source.
    BlockFrame frame{0, 0, false, false, false};
    uint32_t stored = readLe32(header), raw = readLe32(header + 4);
    frame.stored = stored;
    frame.raw = raw;
    size_t left = bytesLeft >= kBlockFrameHeader ? bytesLeft - kBlockFrameHeader : 0;
    if (stored == 0 || raw == 0) return frame;
    if (raw > maxRaw && raw <= kBlockMaxRawSize) {  // more than the caller can use: neither read nor inflated
        frame.refused = true;
        return frame;
    }
    if (stored > kBlockMaxStoredSize || stored > left) return frame;  // more than the source holds
    if (!rawSizePlausible(stored, raw)) frame.skipStored = true;
    else frame.readable = true;
    return frame;
}

BlockFrame blockFrameReadBounded(BlockSourceRead read, void* context, size_t bytesLeft, uint64_t maxRaw)
{
    uint8_t header[kBlockFrameHeader];
    if (read(context, header, sizeof header) != sizeof header) return BlockFrame{0, 0, false, false, false};
    BlockFrame frame = blockFrameOf(header, bytesLeft, maxRaw);
    if (frame.skipStored) skipBytes(read, context, frame.stored);
    return frame;
}

size_t blockSourceReadFully(BlockSourceRead read, void* context, uint8_t* dst, size_t n)
{
    size_t got = 0;
    while (got < n) {
        size_t r = read(context, dst + got, n - got);
        if (r == 0 || r > n - got) break;
        got += r;
    }
    return got;
}

void blockSourceSkip(BlockSourceRead read, void* context, size_t n) { skipBytes(read, context, n); }

CompressedBlock* compressedBlockReadBounded(BlockSourceRead read, void* context, size_t bytesLeft, uint64_t maxRaw,
                                            bool* refused, uint32_t* declaredRaw)
{
    *refused = false;
    if (declaredRaw) *declaredRaw = 0;
    auto* block = static_cast<CompressedBlock*>(calloc(1, sizeof(CompressedBlock)));
    if (!block) return nullptr;
    const BlockFrame frame = blockFrameReadBounded(read, context, bytesLeft, maxRaw);
    if (declaredRaw) *declaredRaw = frame.raw;
    *refused = frame.refused;
    // Null is kept for a failed allocation of the record itself; an unreadable frame or a missing
    // buffer gives an empty record with null data and both sizes 0.
    if (!frame.readable) return block;
    size_t got = 0;
    uint8_t* buffer = readGrowing(read, context, frame.stored, 2, &got);
    if (!buffer) return block;
    buffer[0] = 0x78;
    buffer[1] = 0xDA;
    // The data begins with two header bytes that storedSize leaves out, the layout decodeInto also
    // hands to the decoder. Blocks from blockFromZlib hold no header bytes, so their data pointers
    // must not be treated alike.
    block->storedSize = uint32_t(got);  // a truncated block decodes as far as it goes
    block->rawSize = frame.raw;
    block->data = buffer;
    return block;
}

// ---- Getters ----------------------------------------------------------------

uint32_t blockReaderRemaining(const BlockReader* reader)
{
    uint32_t available = reader->data && reader->size > 0 ? uint32_t(reader->size) : 0;
    return reader->cursor < available ? available - reader->cursor : 0;
}

// Makes sure n bytes are readable; past the end marks the overrun and moves the
// cursor to the end, so that loops testing blockReaderAtEnd stop.
static bool need(BlockReader* reader, uint64_t n)
{
    if (n <= blockReaderRemaining(reader)) return true;
    reader->overrun = 1;
    // The end comes from size, not from the bytes remaining: after a load with raw 100 and no data
    // the cursor must jump to 100, or blockReaderAtEnd would never turn true. A cut-off value is
    // dropped whole: with 3 bytes left, a 4-byte read returns 0 and leaves none.
    uint32_t end = reader->size > 0 ? uint32_t(reader->size) : 0;
    if (reader->cursor < end) reader->cursor = end;
    return false;
}

int blockReaderGetByte(BlockReader* reader)
{
    // 0 is also a valid value, so only overrun tells a failed read apart; the same goes for the
    // number getters below.
    if (!need(reader, 1)) return 0;
    return reader->data[reader->cursor++];
}

int blockReaderGetShort(BlockReader* reader)
{
    if (!need(reader, 2)) return 0;
    const uint8_t* p = reader->data + reader->cursor;
    reader->cursor += 2;
    // The result is zero-extended: bytes FF FF give 65535, not -1. blockReaderGetInt, by contrast,
    // can return negative values.
    return p[0] | p[1] << 8;
}

int blockReaderGetInt24(BlockReader* reader)
{
    if (!need(reader, 3)) return 0;
    const uint8_t* p = reader->data + reader->cursor;
    reader->cursor += 3;
    return p[0] | p[1] << 8 | p[2] << 16;
}

int32_t blockReaderGetInt(BlockReader* reader)
{
    if (!need(reader, 4)) return 0;
    uint32_t v = readLe32(reader->data + reader->cursor);
    reader->cursor += 4;
    return int32_t(v);
}

float blockReaderGetFloat(BlockReader* reader)
{
    uint32_t bits = uint32_t(blockReaderGetInt(reader));
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

void blockReaderGetFloat2(BlockReader* reader, float* pair)
{
    // Testing all 8 bytes first makes the pair all or nothing; with 4 to 7 left, two separate
    // reads would give one real value and one zero.
    if (!need(reader, 8)) {
        pair[0] = pair[1] = 0.0f;
        return;
    }
    pair[0] = blockReaderGetFloat(reader);
    pair[1] = blockReaderGetFloat(reader);
}

void blockReaderGetVector(BlockReader* reader, float* vector)
{
    if (!need(reader, 12)) {
        vector[0] = vector[1] = vector[2] = 0.0f;
        return;
    }
    for (int i = 0; i < 3; i++) vector[i] = blockReaderGetFloat(reader);
}

void blockReaderGetBytes(BlockReader* reader, void* dst, uint32_t n)
{
    uint32_t have = blockReaderRemaining(reader);
    uint32_t copy = n < have ? n : have;
    if (copy) memcpy(dst, reader->data + reader->cursor, copy);
    if (copy < n) memset(static_cast<uint8_t*>(dst) + copy, 0, n - copy);
    reader->cursor += copy;
    // Unlike the number getters, this hands over whatever is left. When copy falls short nothing
    // remains once the cursor has moved, so need is sure to fail and mark the overrun.
    if (copy < n) need(reader, n);
}

uint8_t* blockReaderGetBytesAlloc(BlockReader* reader, uint32_t n)
{
    uint32_t have = blockReaderRemaining(reader);
    // This bounds the allocation when a length is damaged; smaller overreads still return n bytes,
    // padded with zeros.
    if (n > have && n > kBlockMaxShortRead) {  // far past the end: nothing sensible to return
        need(reader, n);
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (!out) {
        // Asking for one byte more than remains makes need fail for certain, so running out of
        // memory also moves the cursor to the end. The sum is formed in 64 bits and cannot wrap.
        need(reader, uint64_t(have) + 1);
        return nullptr;
    }
    blockReaderGetBytes(reader, out, n);
    return out;
}

char* blockReaderGetString(BlockReader* reader)
{
    uint32_t have = blockReaderRemaining(reader);
    const uint8_t* start = have ? reader->data + reader->cursor : nullptr;
    const uint8_t* nul = start ? static_cast<const uint8_t*>(memchr(start, 0, have)) : nullptr;
    // The scan never leaves the block. The bytes a, b, NUL, c give length 2 and move the cursor by
    // 3; without a NUL the rest of the block becomes the string and overrun is set. An exhausted
    // reader yields an empty string, not null.
    uint32_t length = nul ? uint32_t(nul - start) : have;
    auto* text = static_cast<char*>(malloc(size_t(length) + 1));
    if (!text) return nullptr;
    if (length) memcpy(text, start, length);
    text[length] = 0;
    reader->cursor += length;
    if (nul) {
        reader->cursor++;  // past the NUL
    } else {
        need(reader, 1);  // unterminated at the end of the block
    }
    return text;
}

int32_t blockReaderGetSize(const BlockReader* reader) { return reader->size; }

bool blockReaderAtEnd(const BlockReader* reader) { return reader->cursor >= uint32_t(reader->size); }
