// The capture pictures: the probe cross, its latitude-longitude map and the
// resamplings of read-back pictures.
#include "renderers/capture_images.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ImageBuffer latestCross;

// fill < 0 leaves the pixels unwritten (for images whose every byte the caller writes).
ImageBuffer newImage(int width, int height, int fill)
{
    ImageBuffer image;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    image.pixels = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!image.pixels) return ImageBuffer{};
    if (fill >= 0) std::memset(image.pixels, fill, bytes);
    image.width = width;
    image.height = height;
    image.hasAlpha = 1;
    return image;
}

}  // namespace

ImageBuffer& probeCrossImage() { return latestCross; }

void releaseProbeCross() { imageBufferRelease(&latestCross); }

bool makeProbeCross(int b)
{
    releaseProbeCross();
    if (b < 1 || int64_t(3 * int64_t(b)) * int64_t(4 * int64_t(b)) > kImageMaxPixels) return false;
    latestCross = newImage(3 * b, 4 * b, 0);
    return latestCross.pixels != nullptr;
}

void putProbeCrossFace(const uint8_t* face, int b, int column, int row, bool mirrorAcross, bool mirrorDown)
{
    ImageBuffer& c = latestCross;
    if (!face || !c.pixels || b < 1 || c.width != 3 * b || c.height < 4 * b) return;
    if (column < 0 || column > 2 || row < 0 || row > 3) return;
    for (int i = 0; i < b; ++i)
        for (int j = 0; j < b; ++j) {
            const int x = column * b + (mirrorAcross ? b - 1 - j : j);
            const int y = row * b + (mirrorDown ? b - 1 - i : i);
            const uint8_t* s = face + (size_t(i) * size_t(b) + size_t(j)) * 4;
            uint8_t* o = c.pixels + (size_t(y) * size_t(c.width) + size_t(x)) * 4;
            o[0] = s[0];
            o[1] = s[1];
            o[2] = s[2];
            o[3] = 255;
        }
}

ImageBuffer latLongFromCrossImage(const ImageBuffer& cross, int n)
{
    const int W = cross.width, H = cross.height, cell = W / 3;
    if (n < 2 || !cross.pixels || cell < 1 || H < 4 * cell) return ImageBuffer{};
    if (int64_t(n) * int64_t(n) > kImageMaxPixels) return ImageBuffer{};
    ImageBuffer out = newImage(n, n, -1);
    if (!out.pixels) return out;
    // The cell, face coordinates and signs of the last pixel with a dominant
    // axis; a direction with no strictly largest axis reuses them.
    int column = 0, row = 0, su = 1, sv = 1;
    double a = 0.0, b = 0.0;
    // The longitudes' sines and cosines once per column (the same values
    // every row would compute again).
    std::vector<double> columnCos(static_cast<size_t>(n)), columnSin(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double theta = k * 2.0 * M_PI / (n - 1);
        columnCos[size_t(k)] = std::cos(theta);
        columnSin[size_t(k)] = std::sin(theta);
    }
    for (int j = 0; j < n; ++j) {
        const double phi = M_PI / 2 - j * M_PI / n;
        const double cosPhi = std::cos(phi), y = std::sin(phi);
        for (int k = 0; k < n; ++k) {
            const double x = columnCos[size_t(k)] * cosPhi, z = columnSin[size_t(k)] * cosPhi;
            const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
            if (ax > ay && ax > az) {
                column = 1, row = x < 0 ? 3 : 1, a = y / ax, b = z / ax, su = -1, sv = x < 0 ? 1 : -1;
            } else if (ay > ax && ay > az) {
                column = y < 0 ? 2 : 0, row = 1, a = x / ay, b = z / ay, su = y < 0 ? -1 : 1, sv = -1;
            } else if (az > ax && az > ay) {
                column = 1, row = z < 0 ? 2 : 0, a = y / az, b = x / az, su = -1, sv = z < 0 ? -1 : 1;
            }
            const double u = (su * a + 1) / 2, v = (sv * b + 1) / 2;
            const int columnBase = (256 * column) * W / 768, rowBase = (256 * row) * H / 1024;
            const int du = int(std::fmin(std::fmax(std::trunc(cell * u), 0.0), double(cell - 1)));
            const int dv = int(std::fmin(std::fmax(std::trunc(cell * v), 0.0), double(cell - 1)));
            int cx = columnBase + du, cy = rowBase + dv;
            if (cx > W - 1) cx = W - 1;
            if (cy > H - 1) cy = H - 1;
            const uint8_t* s = cross.pixels + (size_t(cy) * size_t(W) + size_t(cx)) * 4;
            uint8_t* o = out.pixels + (size_t(j) * size_t(n) + size_t(k)) * 4;
            o[0] = s[0];
            o[1] = s[1];
            o[2] = s[2];
            o[3] = 255;
        }
    }
    return out;
}

ImageBuffer latLongFromCross(int n) { return latLongFromCrossImage(latestCross, n); }

ImageBuffer turnImage180(ImageBuffer image, int n)
{
    if (!image.pixels || n < 1 || image.width < n || image.height < n) {
        imageBufferRelease(&image);
        return ImageBuffer{};
    }
    ImageBuffer out = newImage(n, n, -1);
    if (out.pixels)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const uint8_t* s = image.pixels + (size_t(r) * size_t(image.width) + size_t(c)) * 4;
                uint8_t* o = out.pixels + (size_t(n - 1 - r) * size_t(n) + size_t(n - 1 - c)) * 4;
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = 255;
            }
    imageBufferRelease(&image);
    return out;
}

uint8_t* resampleImageNearest(const uint8_t* source, int sw, int sh, int width, int height)
{
    if (!source || sw < 1 || sh < 1 || width < 1 || height < 1) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y) {
        const int sy = int(int64_t(y) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int sx = int(int64_t(x) * sw / width);
            std::memcpy(out + (size_t(y) * size_t(width) + size_t(x)) * 4,
                        source + (size_t(sy) * size_t(sw) + size_t(sx)) * 4, 4);
        }
    }
    return out;
}

bool resampleImageBox(ImageBuffer* image, int width, int height)
{
    if (!image || !image->pixels || image->width < 1 || image->height < 1 || width < 1 || height < 1) return false;
    const int w = image->width, h = image->height, bpp = image->isGrey ? 1 : 4;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(bpp)));
    if (!out) return false;
    const uint8_t* src = image->pixels;
    auto px = [&](int x, int y) { return src + (size_t(y) * size_t(w) + size_t(x)) * size_t(bpp); };
    for (int j = 0; j < height; ++j) {
        const int y0 = height > 1 ? int(int64_t(j) * (h - 1) / (height - 1)) : 0;
        const int y1 = y0 + 1 < h ? y0 + 1 : y0;
        for (int i = 0; i < width; ++i) {
            const int x0 = width > 1 ? int(int64_t(i) * (w - 1) / (width - 1)) : 0;
            const int x1 = x0 + 1 < w ? x0 + 1 : x0;
            uint8_t* o = out + (size_t(j) * size_t(width) + size_t(i)) * size_t(bpp);
            for (int c = 0; c < bpp; ++c)
                o[c] = uint8_t((px(x0, y0)[c] + px(x1, y0)[c] + px(x0, y1)[c] + px(x1, y1)[c]) >> 2);
        }
    }
    std::free(image->pixels);
    image->pixels = out;
    image->width = width;
    image->height = height;
    return true;
}

bool copyIntoScriptBuffer(uint8_t* buffer, size_t capacity, const uint8_t* pixels, size_t bytes)
{
    if (!buffer || !pixels || bytes > capacity) return false;
    std::memcpy(buffer, pixels, bytes);
    return true;
}
