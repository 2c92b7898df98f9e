// Video files for the video texture tests, the benchmark and the fuzz seeds:
// a 9-byte head and frames of a little-endian length and a JP2 file each,
// encoded losslessly so that decoded colours are exact.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/jpeg2000_image.h"

namespace video_fixture {

using Bytes = std::vector<uint8_t>;

// The head: five bytes, then the frame count (read by nothing).
inline Bytes videoHead(int32_t frames)
{
    Bytes out = {'K', 'V', 'I', 'D', 0};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(frames) >> (8 * i)));
    return out;
}

inline void appendLength(Bytes& out, int32_t length)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(length) >> (8 * i)));
}

// One length-prefixed frame of RGB pixels (w x h x 3, rows from the top).
inline void appendFrame(Bytes& out, const uint8_t* rgb, int w, int h)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 255);  // RGBA without alpha of its own
    for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&pixels[i * 4], rgb + i * 3, 3);
    ImageBuffer image;
    image.pixels = pixels.data();
    image.width = w;
    image.height = h;
    std::vector<unsigned char> jp2;
    encodeJpeg2000Memory(&image, 100, &jp2);
    image.pixels = nullptr;
    appendLength(out, int32_t(jp2.size()));
    out.insert(out.end(), jp2.begin(), jp2.end());
}

inline void appendSolidFrame(Bytes& out, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
    appendFrame(out, rgb.data(), w, h);
}

// Frame k's RGB: a horizontal and vertical ramp shifted by k.
inline std::vector<uint8_t> rampFrame(int w, int h, int k)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = uint8_t(k * 37);
        }
    return rgb;
}

inline Bytes rampVideo(int frames, int w, int h)
{
    Bytes out = videoHead(frames);
    for (int k = 0; k < frames; ++k) {
        const std::vector<uint8_t> rgb = rampFrame(w, h, k);
        appendFrame(out, rgb.data(), w, h);
    }
    return out;
}

}  // namespace video_fixture
