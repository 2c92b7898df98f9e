// Fuzzes the in-memory PNG reader in every alpha mode and re-encodes results.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "assets/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int mode = size ? data[size - 1] % 8 : 0;
    ImageBuffer image;
    decodePNGMemory(data, size, &image, mode, 200);
    if (image.pixels && int64_t(image.width) * image.height <= 4096) {
        std::vector<unsigned char> out(pngEncodedBound(image.width, image.height, 4));
        size_t n = 0;
        if (image.isGrey) {
            // grey images are written only to files; nothing to re-encode here
        } else {
            encodePNGMemoryRgba(&image, mode % 5, out.data(), out.size(), &n);
            ImageBuffer back;
            decodePNGMemory(out.data(), n, &back, 0, 255);
            std::free(back.pixels);
        }
    }
    std::free(image.pixels);
    return 0;
}
