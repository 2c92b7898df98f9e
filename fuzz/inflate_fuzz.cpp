// Fuzzes the own block inflater and the framed decode: the first bytes choose
// the raw size and filter, the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/block_codec.h"
#include "assets/block_encoder.h"

// The encoder's streams must decode back to its input, whatever the input.
static void encoderRoundTrip(const uint8_t* bytes, size_t size, int kind)
{
    if (size > 65536) size = 65536;
    CompressedBlock* block = kind == 0   ? blockCodecEncodeRgb(bytes, uint32_t(size))
                             : kind == 1 ? blockCodecEncodeRgba(bytes, uint32_t(size))
                                         : blockCodecEncodeDelta(bytes, uint32_t(size));
    if (!block) return;
    bool ok = false;
    uint8_t* out = blockCodecDecodeTyped(block, &ok);
    if (size && (!ok || memcmp(out, bytes, size) != 0)) abort();
    free(out);
    free(block->data);
    free(block);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    uint32_t rawSize = (uint32_t(data[0]) | uint32_t(data[1]) << 8) * 4 + 1;  // up to 256 KiB
    int filter = data[2] % 5;
    const uint8_t* stream = data + 3;
    size_t streamSize = size - 3;
    if (data[2] >= 0xF0) {
        encoderRoundTrip(stream, streamSize, data[2] % 3);
        return 0;
    }

    // Exact-size copies so that any read past the stream is caught.
    uint8_t* typed = static_cast<uint8_t*>(malloc(streamSize ? streamSize : 1));
    if (streamSize) memcpy(typed, stream, streamSize);
    CompressedBlock block{filter, uint32_t(streamSize), rawSize, typed};
    bool ok = false;
    uint8_t* out = blockCodecDecodeTyped(&block, &ok);
    if (out) {
        volatile uint8_t sink = out[rawSize - 1];  // the whole raw size is addressable
        (void)sink;
    }
    free(out);
    free(typed);

    uint8_t* framed = static_cast<uint8_t*>(malloc(streamSize + 2));
    framed[0] = 0x78;
    framed[1] = 0xDA;
    if (streamSize) memcpy(framed + 2, stream, streamSize);
    CompressedBlock frame{0, uint32_t(streamSize), rawSize, framed};
    out = blockCodecDecode(&frame, &ok);
    free(out);
    free(framed);
    return 0;
}
