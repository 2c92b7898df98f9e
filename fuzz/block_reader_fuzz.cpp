// Fuzzes the block reader: loads framed blocks from memory (compressed and raw
// modes) and walks them with every getter as the input's last bytes direct.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/block_stream.h"

// Drives a block reader with a small program taken from the input. The first byte modulo 32 gives
// the script length, the script follows, and the remainder is block data. Up to eight blocks are
// loaded in turn, and after a load the whole script is replayed, one getter per byte. The same
// data runs twice, with a fresh reader in default and in uncompressed mode.
static void walk(BlockReader* reader, const uint8_t* script, size_t n)
{
    float pair[2], vec[3];
    uint8_t buf[64];
    for (size_t i = 0; i < n && i < 256; i++) {
        switch (script[i] % 13) {
        case 0: blockReaderGetByte(reader); break;
        case 1: blockReaderGetShort(reader); break;
        case 2: blockReaderGetInt24(reader); break;
        case 3: blockReaderGetInt(reader); break;
        case 4: blockReaderGetFloat(reader); break;
        case 5: blockReaderGetFloat2(reader, pair); break;
        case 6: blockReaderGetVector(reader, vec); break;
        case 7: blockReaderGetBytes(reader, buf, script[i] % 64); break;
        // The largest request here is 255 * 97 = 24735 bytes, since 255 % 13 is 8.
        case 8: free(blockReaderGetBytesAlloc(reader, uint32_t(script[i]) * 97)); break;
        case 9: free(blockReaderGetString(reader)); break;
        // A request of nearly 4 GiB must give null; a block returned for it counts as a failure.
        case 10: blockReaderGetBytesAlloc(reader, 0xFFFFFFF0u) ? abort() : (void)0; break;
        case 11: (void)blockReaderAtEnd(reader); break;
        default: (void)blockReaderGetSize(reader); break;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t scriptLength = data[0] % 32;
    if (size < 1 + scriptLength) return 0;
    const uint8_t* script = data + 1;
    const uint8_t* blocks = data + 1 + scriptLength;
    size_t length = size - 1 - scriptLength;
    // A heap copy of the exact length lets a memory checker catch a read past the last block byte.
    uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (length) memcpy(copy, blocks, length);
    for (int mode = 0; mode < 2; mode++) {
        BlockReader reader;
        blockReaderInit(&reader);
        if (mode) blockReaderSetUncompressed(&reader);
        size_t at = 0;
        for (int k = 0; k < 8 && at <= length; k++) {
            size_t used = blockReaderLoadFromMemory(&reader, copy + at, length - at);
            if (used > length - at) abort();  // never reports more than it was given
            if (reader.size > 0 && reader.size > (1 << 22)) break;
            walk(&reader, script, scriptLength);
            // With nothing consumed, the next load would start at the same offset again.
            if (used == 0) break;
            at += used;
        }
        freeDataBlock(&reader);
    }
    free(copy);
    return 0;
}
