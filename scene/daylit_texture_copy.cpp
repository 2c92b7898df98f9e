// Daylit texture copies: a normal image from the bump heights (four corner
// normals around each pixel), the daylight turned into texture space, and
// every colour pixel shaded by its nearest normal and tinted by the ambient
// colour; uploaded as device texture 2944 + n.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/image_buffer.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

// Shades a colour texture by the daylight falling on its bump heights and uploads the result as a
// separate opaque texture. buildPlantLightingTexture checks its inputs, has normalImage pack the
// heights into byte normals, then lights each colour pixel by one of them, so the two maps may
// differ in size. The slot's own pixels are only read. Daylight and ambient colour are baked in,
// so a change to either shows only after another call.
bool imageSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels; }

Vector3 normalised(Vector3 v)
{
    vec3Normalize(&v);
    return v;
}

// RGBA normals of a height map: x, y, z as 127 x n + 128, alpha the height - 32.
std::vector<uint8_t> normalImage(const uint8_t* heights, int bw, int bh)
{
    // The square root stretches low heights: the step from 0 to 1 is worth about 3.13, the step
    // from 254 to 255 about 0.1.
    float table[256];
    for (int v = 0; v < 256; v++) table[v] = 50.0f * std::sqrt(float(v) / 255.0f);
    std::vector<uint8_t> out(size_t(bw) * size_t(bh) * 4);
    auto at = [&](int x, int y) {
        // The second remainder handles negative positions: x = -1 in a width of 16 gives 15, so
        // the map tiles.
        x = (x % bw + bw) % bw, y = (y % bh + bh) % bh;
        return table[heights[size_t(y) * size_t(bw) + size_t(x)]];
    };
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            const float H = at(x, y), L = at(x - 1, y), R = at(x + 1, y), A = at(x, y - 1), B = at(x, y + 1);
            // The fixed z of 0.8 keeps each vector from having zero length, and flat ground gives
            // (0, 0, 1).
            const Vector3 v[4] = {normalised({H - L, H - A, 0.8f}), normalised({R - H, H - A, 0.8f}),
                                  normalised({R - H, B - H, 0.8f}), normalised({H - L, B - H, 0.8f})};
            const Vector3 n = normalised({v[0].x + v[1].x + v[2].x + v[3].x, v[0].y + v[1].y + v[2].y + v[3].y,
                                          v[0].z + v[1].z + v[2].z + v[3].z});
            uint8_t* p = &out[(size_t(y) * size_t(bw) + size_t(x)) * 4];
            p[0] = uint8_t(int(n.x * 127.0f + 128.0f));
            p[1] = uint8_t(int(n.y * 127.0f + 128.0f));
            p[2] = uint8_t(int(n.z * 127.0f + 128.0f));
            p[3] = uint8_t(std::max(0, int(heights[size_t(y) * size_t(bw) + size_t(x)]) - 32));
        }
    return out;
}

}  // namespace

void buildPlantLightingTexture(SceneContext* scene, int n, const uint8_t* heights, int bw, int bh)
{
    if (!scene || scene->plantCount <= 0 || scene->extraTextureCopies == 0) return;
    RenderDevice* device = scene->device;
    const TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableColour, n);
    if (!device || !slot || !slot->pixels || !imageSize(slot->width, slot->height)) return;
    if (!heights || !imageSize(bw, bh)) return;
    const int w = slot->width, h = slot->height;
    const std::vector<uint8_t> normals = normalImage(heights, bw, bh);
    const Vector3 D = scene->dayLightVector;
    // Straight down (D.y = -1) has no length left: Lt stays zero and the copy is black.
    const Vector3 Lt = normalised({-D.x, -D.z, 1.0f + D.y});
    const float tint[3] = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Truncated scaling in 64 bits: with 16 normals across 64 pixels, pixel 32 takes
            // normal 15 * 32 / 64 = 7.
            const int nx = std::clamp(int(int64_t(bw - 1) * x / w), 0, bw - 1);
            const int ny = std::clamp(int(int64_t(bh - 1) * y / h), 0, bh - 1);
            const uint8_t* q = &normals[(size_t(ny) * size_t(bw) + size_t(nx)) * 4];
            const Vector3 N =
                normalised({(128.0f - q[0]) / 127.0f, (128.0f - q[1]) / 127.0f, (q[2] - 128.0f) / 127.0f});
            const float k = std::clamp(1.1f * (N.x * Lt.x + N.y * Lt.y + N.z * Lt.z), 0.0f, 1.0f);
            const uint8_t* c = &slot->pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
            uint8_t* out = &image[(size_t(y) * size_t(w) + size_t(x)) * 4];
            for (int ch = 0; ch < 3; ch++) {
                // Light of 0.5 keeps the colour and full light doubles it. Clipping comes before
                // the tint, so a byte of 200 in full light clips to 1.0 and a tint of 0.5 then
                // gives 128.
                float v = std::min(1.0f, 2.0f * k * (float(c[ch]) / 255.0f));
                v = std::min(1.0f, v * tint[ch]);
                // Scaling by 256 turns 1.0 into 256, which the clamp brings back to 255.
                out[ch] = uint8_t(std::clamp(int(v * 256.0f), 0, 255));
            }
            out[3] = 255;
        }
    const int target = kPlantLightingCopyBase + n;
    if (isTextureLoaded(device, target)) freeDeviceTexture(device, target);
    setTextureImage(device, target, w, h, image.data(), w, h, 1);
}
