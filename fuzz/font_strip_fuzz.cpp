// Fuzzes the GL-free step of the font builds: random strips and character
// lists through run assignment, packing, the character map, layout and
// measuring.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/bitmap_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const int width = 1 + ((data[0] | data[1] << 8) & 8191);
    const int height = 1 + (data[2] & 31);
    const bool atlas = data[3] & 1;
    const size_t listLength = std::min<size_t>(data[4] | (data[5] & 1) << 8, size - 6);
    std::string list(reinterpret_cast<const char*>(data + 6), listLength);
    const uint8_t* rest = data + 6 + listLength;
    const size_t restSize = size - 6 - listLength;

    // Alpha columns from the remaining bytes, one bit a column, repeated.
    uint8_t* pixels = static_cast<uint8_t*>(std::calloc(size_t(width) * height, 4));
    for (int x = 0; restSize && x < width; x++) {
        bool inked = rest[(x / 8) % restSize] >> (x % 8) & 1;
        if (inked) pixels[(size_t(x % height) * width + x) * 4 + 3] = uint8_t(1 + x);
    }
    auto font = std::make_unique<BitmapFont>();
    FontPages pages;
    if (atlas) prepareFontFromAtlas(font.get(), pixels, width, height, list.c_str(), 100, &pages);
    else prepareFontFromImage(font.get(), pixels, width, height, list.empty() ? nullptr : list.c_str(), 100, &pages);
    layoutFontString(font.get(), 0.5f, 1.5f, list.c_str(), 1.5f, 1, 1, 1);
    volatile float w = measureFontString(font.get(), list.c_str());
    (void)w;
    freeFontPages(&pages);
    return 0;
}
