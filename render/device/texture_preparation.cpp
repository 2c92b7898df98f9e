// Texture preparation: tone curves, reductions, downscaling and normal maps.
#include "render/device/texture_preparation.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/image_buffer.h"

// Turns decoded pixel and height bytes into the buffers a texture upload needs. The curve variant
// maps each colour channel through a byte table built per call, either from the shared curve rows,
// which must be filled first, or from a gain. The 512 reductions pick nearest texels, while the
// flag-driven downscale averages four and swaps the result into the image. The normal map runs the
// slope routine over the rows, then the columns, and normalises both gradients per texel. Sizes
// are checked before the output is allocated.
int32_t toneCurveTable[kToneCurveRows][256];

namespace {

// The product is taken in 64 bits, so two large sides cannot overflow before the limit is tested.
bool validSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels; }

template <int Channels>
uint8_t* reduce512(const uint8_t* pixels, int w, int h)
{
    if (!pixels || !validSize(w, h)) return nullptr;
    int columns[kReducedSide];
    // The result stays below w: for w = 300 the last column is (511 x 300) >> 9 = 299. Sources
    // narrower than 512 repeat columns.
    for (int i = 0; i < kReducedSide; i++) columns[i] = int((int64_t(i) * w) >> 9);
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(kReducedSide) * kReducedSide * Channels));
    if (!out) return nullptr;
    uint8_t* d = out;
    for (int j = 0; j < kReducedSide; j++) {
        const uint8_t* row = pixels + size_t((int64_t(j) * h) / kReducedSide) * w * Channels;
        for (int i = 0; i < kReducedSide; i++) {
            std::memcpy(d, row + size_t(columns[i]) * Channels, Channels);
            d += Channels;
        }
    }
    return out;
}

}  // namespace

void fillToneCurveTable()
{
    for (int j = 0; j < 256; j++) {
        float f = float(j) / 255.0f;
        f = f * f;
        f = f * f;
        toneCurveTable[0][j] = int32_t(f * 255.0f);
        float fj = float(j);
        // Dividing by 65536 and 256 keeps white just under full: j = 255 gives 253 here and 254 in
        // row 2, while row 0 reaches 255.
        toneCurveTable[1][j] = int32_t(fj * fj * fj / 65536.0f);
        toneCurveTable[2][j] = int32_t(fj * fj / 256.0f);
    }
}

uint8_t* applyTextureToneCurve(const uint8_t* pixels, int width, int height, uint16_t gain, int mode)
{
    if (mode < 1 || mode > 3 || !pixels || !validSize(width, height)) return nullptr;
    uint8_t tables[3][256];  // this call's own: threads run it at the same time
    for (int c = 0; c < 3; c++)
        for (int j = 0; j < 256; j++) {
            if (mode == 3) {
                int g = (gain >> (4 * c)) & 15;
                // A gain of 8 doubles: j = 100 gives 200, and j = 200 gives 400, which must be
                // clamped before the byte cast or it would wrap to 144.
                int v = (j * g) >> 2;
                tables[c][j] = uint8_t(v > 255 ? 255 : v);
            } else {
                tables[c][j] = uint8_t(toneCurveTable[mode][j]);
            }
        }
    size_t count = size_t(width) * height;
    auto* out = static_cast<uint8_t*>(std::malloc(count * 4));
    if (!out) return nullptr;
    for (size_t k = 0; k < count; k++) {
        out[k * 4] = tables[0][pixels[k * 4]];
        out[k * 4 + 1] = tables[1][pixels[k * 4 + 1]];
        out[k * 4 + 2] = tables[2][pixels[k * 4 + 2]];
        out[k * 4 + 3] = pixels[k * 4 + 3];
    }
    return out;
}

uint8_t* reduceImage512(const uint8_t* pixels, int width, int height) { return reduce512<4>(pixels, width, height); }

uint8_t* reduceHeightMap512(const uint8_t* heights, int width, int height)
{
    return reduce512<1>(heights, width, height);
}

bool downscaleImageByLoadFlags(ImageBuffer* image, int loadFlags)
{
    if (!image || !image->pixels || !validSize(image->width, image->height)) return false;
    const int w = image->width, h = image->height;
    const int k = w > 2048 && h > 2048 ? 2 : 1;
    int tw = 0, th = 0;  // 0: no target
    const struct {
        int flag, side;
    } rules[] = {{0x1000, 128}, {0x100, 256}, {0x800, 512}, {0x400000, 1024}};
    // The last matching rule wins: 0x100 with 0x800 on a 1024 x 1024 image ends at 512. The target
    // is square whatever the image's proportions.
    for (const auto& rule : rules) {
        int s = rule.side * k;
        if ((loadFlags & rule.flag) && w > s && h > s) tw = th = s;
    }
    // Tested last, so it overrides the rules above; it keeps the proportions, with odd sides
    // rounded down.
    if ((loadFlags & 0x40000) && w > 256 && h > 256) {
        tw = w / 2;
        th = h / 2;
    }
    if (tw <= 0 || th <= 0) return false;

    const int channels = image->isGrey ? 1 : 4;
    std::vector<int> columns(tw);
    // Maps the first and last target columns onto the first and last source columns: from 1024 to
    // 512, column 1 reads 1023 / 511 = 2 and column 511 reads 1023.
    for (int i = 0; i < tw; i++) columns[i] = tw > 1 ? int((int64_t(i) * (w - 1)) / (tw - 1)) : 0;
    auto* out = static_cast<unsigned char*>(std::malloc(size_t(tw) * th * channels));
    if (!out) return false;
    const size_t stride = size_t(w) * channels;
    unsigned char* d = out;
    for (int j = 0; j < th; j++) {
        int y = th > 1 ? int((int64_t(j) * (h - 1)) / (th - 1)) : 0;
        const unsigned char* row0 = image->pixels + size_t(y) * stride;
        // At the bottom edge the last row stands in for the one below it, as the last column does
        // for x1.
        const unsigned char* row1 = y + 1 < h ? row0 + stride : row0;
        for (int i = 0; i < tw; i++) {
            int x = columns[i];
            int x1 = x + 1 < w ? x + 1 : x;
            for (int c = 0; c < channels; c++) {
                int sum = row0[size_t(x) * channels + c] + row0[size_t(x1) * channels + c] +
                          row1[size_t(x) * channels + c] + row1[size_t(x1) * channels + c];
                *d++ = (unsigned char)(sum >> 2);
            }
        }
    }
    // The old pixels go only once the new ones are complete, so a failed malloc leaves the image
    // usable. They must be malloc'd, as must any later replacement.
    std::free(image->pixels);
    image->pixels = out;
    image->width = tw;
    image->height = th;
    return true;
}

// Reduces the line to breakpoints where the height changes, then spreads each height difference
// evenly over the gap to the next one. Heights 10, 10, 10, 20 give (0,10), (2,10), (3,20), (4,10):
// two zero slopes, one rising and one falling. Breakpoints are added without a bounds check, so
// the capacity test comes first.
int bumpRowSlopes(BumpBreakpoint* scratch, int scratchCount, const uint8_t* line, int n, float* slopes)
{
    if (n < 1 || !line || !slopes || !scratch || scratchCount < bumpBreakpointCapacity(n)) return -1;
    int count = 0;
    auto add = [&](int position, int height) { scratch[count++] = {position, height}; };
    const int first = line[0];
    add(0, first);
    int c = first, p = 0;
    for (int j = 1; j < n; j++) {
        int v = line[j];
        if (v == c) continue;
        // A change of one level gets no plateau end, so it becomes a gentle ramp from the previous
        // breakpoint instead of a sharp step.
        if (p + 1 < j && std::abs(v - c) > 1) add(j - 1, c);  // the end of the plateau
        add(j, v);
        c = v;
        p = j;
    }
    if (p < n) {
        if (p + 1 < n && std::abs(c - first) > 1) add(n - 1, c);
        add(n, first);  // the line wraps round to its first height
    }
    int written = 0;
    for (int k = 0; k + 1 < count && written < n; k++) {
        int d = scratch[k + 1].position - scratch[k].position;
        if (d > n - written) d = n - written;
        // A first segment longer than one texel is always flat, even when it ends in a one-level
        // change.
        if (k == 0 && d > 1) {
            for (int m = 0; m < d; m++) slopes[written++] = 0.0f;
        } else if (d > 0) {
            float s = float(scratch[k + 1].height - scratch[k].height) * 0.09803922f / float(d);
            for (int m = 0; m < d; m++) slopes[written++] = s;
        }
    }
    while (written < n) slopes[written++] = 0.0f;
    return count;
}

uint8_t* bumpToNormalMap(const uint8_t* heights, int width, int height)
{
    if (!heights || !validSize(width, height)) return nullptr;
    const int w = width, h = height;
    const int longer = w > h ? w : h;
    std::vector<BumpBreakpoint> scratch(bumpBreakpointCapacity(longer));
    std::vector<float> slopes(longer);
    std::vector<uint8_t> column(h);
    std::vector<float> gx(size_t(w) * h), gy(size_t(w) * h);
    const int capacity = int(scratch.size());
    for (int j = 0; j < h; j++) {
        bumpRowSlopes(scratch.data(), capacity, heights + size_t(j) * w, w, slopes.data());
        // The modulo pairs the last texel with the first, so gradients continue across the seam of
        // a repeating texture.
        for (int i = 0; i < w; i++) gx[size_t(j) * w + i] = slopes[i] + slopes[(i + 1) % w];
    }
    for (int i = 0; i < w; i++) {
        for (int j = 0; j < h; j++) column[j] = heights[size_t(j) * w + i];
        bumpRowSlopes(scratch.data(), capacity, column.data(), h, slopes.data());
        for (int j = 0; j < h; j++) gy[size_t(j) * w + i] = slopes[j] + slopes[(j + 1) % h];
    }
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
    if (!out) return nullptr;
    // gx and gy are sums of two slopes, not averages; doubling z as well leaves the normal's
    // direction the same. It also keeps v above zero.
    const float z = 0.4f * 2.0f;
    for (size_t k = 0; k < size_t(w) * h; k++) {
        float x = gx[k], y = gy[k];
        float v = x * x + y * y + z * z;
        int32_t bits;
        std::memcpy(&bits, &v, 4);
        bits = 0x5F3759DF - (bits >> 1);
        float r;
        std::memcpy(&r, &bits, 4);
        r = r * (1.5f - 0.5f * v * r * r);
        r = r * (1.5f - 0.5f * v * r * r);
        float s = 127.0f * r;
        out[k * 4] = uint8_t(int(x * s + 128.0f));
        // Green is negated: heights that rise with the row number give values below 128. Flat
        // ground gives 128 in red and green.
        out[k * 4 + 1] = uint8_t(int(128.0f - y * s));
        out[k * 4 + 2] = uint8_t(int(z * s + 128.0f));
        int hv = heights[k];
        out[k * 4 + 3] = uint8_t(hv >= 32 ? hv - 32 : 0);
    }
    return out;
}
