// Fuzzes the JPEG 2000 decoders: plain blocks, length-prefixed frames and the
// tiled container.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/jpeg2000_image.h"
#include "assets/tiled_jpeg2000.h"

// Decodes each input as it stands in two ways, then cuts it into four tiles behind a built header
// for a third decode, reusing one image buffer whose pixels are freed after each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageBuffer image;
    int mode = size ? data[0] % 8 : 0;
    decodeTiledJpeg2000(data, size, &image, mode);
    std::free(image.pixels);
    decodeLengthPrefixedJpeg2000(data, size, &image, mode);
    std::free(image.pixels);
    // The same bytes as the tiles of a container.
    if (size > 0 && size < 65536) {
        std::vector<unsigned char> box(9);
        // Nine bytes take in the literal's ending zero.
        std::memcpy(box.data(), "QJXTILES", 9);
        size_t part = size / 4;
        for (int k = 0; k < 4; k++) {
            // The last tile takes the remainder: 10 bytes split into 2, 2, 2 and 4; below 4 bytes
            // the first three are empty.
            size_t off = part * k, len = k == 3 ? size - off : part;
            unsigned char l[4] = {(unsigned char)len, (unsigned char)(len >> 8), (unsigned char)(len >> 16), 0};
            box.insert(box.end(), l, l + 4);
            box.insert(box.end(), data + off, data + off + len);
        }
        decodeTiledJpeg2000Alpha(box.data(), box.size(), &image, mode, 300);
        std::free(image.pixels);
    }
    return 0;
}
