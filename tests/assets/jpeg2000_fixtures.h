// Shared helpers of the JPEG 2000 tests: generated pixels, an image view over
// them, and encoding through the engine's own encoder.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "assets/jpeg2000_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (unsigned char)(seed >> 16);
    }
    return b;
}

ImageBuffer view(Bytes& px, int w, int h, int grey, int alpha)
{
    ImageBuffer img;
    img.pixels = px.data();
    img.width = w;
    img.height = h;
    img.isGrey = grey;
    img.hasAlpha = alpha;
    return img;
}

Bytes encode(Bytes& px, int w, int h, int grey, int alpha, int quality = 100)
{
    ImageBuffer img = view(px, w, h, grey, alpha);
    Bytes out;
    EXPECT_EQ(encodeJpeg2000Memory(&img, quality, &out), 0);
    return out;
}

}  // namespace
