// Decoded image record shared by the PNG, TGA and JPEG 2000 readers and the
// texture code.
#pragma once

#include <cstdint>

// RGBA bytes (R, G, B, A, rows top to bottom, no gaps), or one grey byte per
// pixel when isGrey is set. pixels is a C-heap block owned by the receiver,
// released with free().
struct ImageBuffer {
    unsigned char* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hasAlpha = 0;  // the pixels carry the image's own alpha channel
    int32_t isGrey = 0;    // one byte per pixel
};

// Largest image the decoders accept (pixels); 8192 x 8192 fits. Larger
// headers are treated as damaged instead of allocating gigabytes.
constexpr int64_t kImageMaxPixels = int64_t(1) << 26;

// Frees the pixel block and clears the record.
inline void imageBufferRelease(ImageBuffer* image);

#include <cstdlib>

inline void imageBufferRelease(ImageBuffer* image)
{
    if (!image) return;
    std::free(image->pixels);
    *image = ImageBuffer{};
}
