// Fuzzes the TGA reader through the memory loader and the raw reader.
#include <cstdint>
#include <cstdlib>

#include "assets/tga_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageBuffer image;
    loadTGAMemory(data, size, &image);
    if (image.pixels) {
        volatile unsigned char sink = image.pixels[size_t(image.width) * image.height - 1];
        (void)sink;
    }
    std::free(image.pixels);
    TgaReader reader;
    tgaReaderLoadMemory(&reader, data, size);
    tgaReaderRelease(&reader);
    return 0;
}
