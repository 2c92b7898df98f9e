// GIF slots and their frames in texture slots.
#include "scene/gif_textures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/frame_pixels.h"
#include "assets/image_buffer.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

// Plays decoded GIF animations into the pixels of texture slots. loadGIFData fills a free GIF
// slot, numframeGIF picks the frame for a time, and showGIFFrame or mapGIFFrame writes that frame
// and raises the texture's pending-upload mark; the device is not touched here. The table is
// shared by all scenes and owns each animation until freeGIF.
GIFFrames* gifSlots[kGifSlotCount];

namespace {

// Slot ntex of a table with a size of at least 1 x 1 inside the image limit.
TextureSlot* sizedSlot(SceneContext* scene, int table, int n)
{
    TextureSlot* s = textureSlotAt(sceneTextureTables(scene), table, n);
    if (!s || s->width < 1 || s->height < 1 || int64_t(s->width) * s->height > kImageMaxPixels) return nullptr;
    return s;
}

}  // namespace

GIFFrames* gifSlotAt(int nv) { return nv >= 0 && nv < kGifSlotCount ? gifSlots[nv] : nullptr; }

int32_t loadGIFData(int nv, const uint8_t* data, size_t size)
{
    // A taken slot is refused, since overwriting its pointer would leak the animation; freeGIF has
    // to come first.
    if (nv < 0 || nv >= kGifSlotCount || gifSlots[nv]) return -1;
    if (!data || size == 0 || size > size_t(INT32_MAX)) return -1;
    GIFFrames* gif = decodeGIF(data, int32_t(size));
    if (!gif) return -1;
    if (gif->frameCount < 1) {
        gifFramesRelease(gif);
        return -1;
    }
    gifSlots[nv] = gif;
    return gif->frameCount;
}

int32_t numframeGIF(int nv, float time)
{
    const GIFFrames* gif = gifSlotAt(nv);
    if (!gif) return -1;
    // Time becomes milliseconds, and the delays, in hundredths of a second, are multiplied by 10
    // to match.
    const double t = double(time) * 16.6666;
    const double cycle = double(gif->totalDelay) * 10.0;
    // A total delay of zero would divide by zero below, so such an animation stays on frame 0.
    if (!std::isfinite(t) || !(cycle > 0.0)) return 0;
    // What is left after whole cycles. With delays 10 and 20 and a total of 30, the cycle is 300
    // ms; time 30 is about 500 ms, which leaves 200. The running sum 100 is not above that but 300
    // is, so frame 1 is shown.
    const double r = t - cycle * std::trunc(t / cycle);
    double s = 0.0;
    for (int32_t i = 0; i < gif->frameCount && i < kGifMaxFrames; ++i) {
        s = std::trunc(double(gif->delays[i]) * 10.0 + s);
        if (s > r) return i;
    }
    return 0;
}

void freeGIF(int nv)
{
    if (nv < 0 || nv >= kGifSlotCount) return;
    gifFramesRelease(gifSlots[nv]);
    gifSlots[nv] = nullptr;
}

void freeAllGIFs()
{
    for (int nv = 0; nv < kGifSlotCount; ++nv) freeGIF(nv);
}

int32_t showGIFFrame(SceneContext* scene, int nv, int ntex, int32_t n, GifFrameMode mode, int alpha255)
{
    const GIFFrames* gif = gifSlotAt(nv);
    if (!gif) return -1;
    const bool bump = mode == GifFrameMode::Bump;
    const int table = bump ? kTextureTableBump : kTextureTableColour;
    TextureSlot* s = sizedSlot(scene, table, ntex);
    // A bump slot must be in use, while a colour slot only needs a valid size.
    if (!s || (bump && !s->inUse)) return -1;
    const size_t bpp = bump ? 1 : 4;
    const size_t bytes = size_t(s->width) * size_t(s->height) * bpp;
    // A slot may have a size but no pixels yet; it then gets a zeroed buffer, which the slot owns
    // from here on.
    if (!s->pixels) s->pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!s->pixels) return -1;
    int32_t* mark = pendingUploadMark(sceneTextureTables(scene), ntex, bump ? 1 : 0);
    // A bad frame number still changes the texture, so the upload mark is raised here as well.
    if (n < 0 || n >= gif->frameCount || !gif->frames[n]) {
        std::memset(s->pixels, 255, bytes);
        if (mark) *mark = 1;
        return 0;
    }
    uint8_t* out = s->pixels;
    const int W = s->width;
    const uint8_t alpha = uint8_t(alpha255 < 0 ? 0 : (alpha255 > 255 ? 255 : alpha255));
    resampleFrameBilinear(gif->frames[n], gif->width, gif->height, W, s->height, [&](int x, int y, const uint8_t* c) {
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        if (bump) {
            // The weights 3, 6 and 1 add up to 10, so white stays 255 and the result fits a byte.
            out[i] = uint8_t((c[2] + 6 * c[1] + 3 * c[0]) / 10);
            return;
        }
        uint8_t* d = out + i * 4;
        d[0] = c[0], d[1] = c[1], d[2] = c[2];
        if (mode == GifFrameMode::Opaque) d[3] = 255;
        else if (mode == GifFrameMode::Alpha) d[3] = alpha;
        else d[3] = uint8_t(int(0.6 * c[1] + 0.3 * c[0] + 0.1 * c[2]));
    });
    if (mark) *mark = 1;
    return gif->delays[n];
}

int32_t mapGIFFrame(SceneContext* scene, int nv, int ntex, int32_t n, const int32_t corners[8], bool dark)
{
    const GIFFrames* gif = gifSlotAt(nv);
    if (!gif || !corners) return -1;
    TextureSlot* s = sizedSlot(scene, kTextureTableColour, ntex);
    if (!s) return -1;
    // Left before any pixels are allocated or marked, so the texture stays as it is, unlike in
    // showGIFFrame.
    if (n < 0 || n >= gif->frameCount || !gif->frames[n]) return 0;
    if (!s->pixels) s->pixels = static_cast<uint8_t*>(std::calloc(size_t(s->width) * size_t(s->height) * 4, 1));
    if (!s->pixels) return -1;
    ImageBuffer frame;
    frame.pixels = gif->frames[n];
    frame.width = gif->width;
    frame.height = gif->height;
    mapFrameToQuad(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                   s->pixels, s->width, s->height, frame, dark);
    frame.pixels = nullptr;  // the animation keeps its canvas
    if (int32_t* mark = pendingUploadMark(sceneTextureTables(scene), ntex, 0)) *mark = 1;
    return gif->delays[n];
}
