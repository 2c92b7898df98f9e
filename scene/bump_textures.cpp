// Bump textures of a scene: the normal map, the daylight-lit colour copy,
// the relief textures, the placeholders and the script's height maps.
#include "scene/bump_textures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"

namespace {

constexpr int kHorizonSteps = 7;

struct HorizonDirection {
    int dx, dy;
    float sign;
};
constexpr HorizonDirection kHorizonDirections[4] = {{1, 0, 1.0f}, {0, 1, 1.0f}, {-1, 0, 1.0f}, {0, -1, -1.0f}};

void freeIfLoaded(RenderDevice* device, int n)
{
    if (isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

bool validSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= (int64_t(1) << 28); }

int clampIndex(int v, int limit) { return v < 0 ? 0 : v > limit - 1 ? limit - 1 : v; }

// The lit copy of texture n from its normal map; a texture without pixels
// gets the uniform lit fill of its average colour, never a missing texture.
void buildLitCopy(SceneContext* scene, int n, const uint8_t* normals, int w, int h)
{
    RenderDevice* device = scene->device;
    const TextureSlot& colour = scene->textureTables.textures[size_t(n)];
    const Vector3 ambient = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
    int width = colour.width, height = colour.height;
    uint8_t* lit = nullptr;
    if (colour.pixels && validSize(width, height)) {
        lit = buildDaylitCopy(colour.pixels, width, height, normals, w, h, scene->dayLightVector, ambient);
    } else {
        width = height = kBumpPlaceholderSide;
        std::vector<uint8_t> fill(size_t(width) * height * 4);
        uint8_t c[4];
        averageColorBytes(colour.averageColor, c);
        for (size_t k = 0; k < fill.size(); k += 4) std::memcpy(&fill[k], c, 4);
        // The flat normal (128, 128, 255) everywhere, at the fill's size.
        std::vector<uint8_t> flat(fill.size());
        for (size_t k = 0; k < flat.size(); k += 4) {
            flat[k] = 128;
            flat[k + 1] = 128;
            flat[k + 2] = 255;
            flat[k + 3] = 255;
        }
        lit = buildDaylitCopy(fill.data(), width, height, flat.data(), width, height, scene->dayLightVector, ambient);
    }
    if (!lit) return;
    freeIfLoaded(device, kDaylitCopyBase + n);
    setTextureImage(device, kDaylitCopyBase + n, width, height, lit, width, height, 1);
    std::free(lit);
}

// The height-in-alpha and horizon textures of bump slot n, written into the
// normal map's buffer (which the caller frees).
void buildReliefTextures(SceneContext* scene, int n, uint8_t* normals, const uint8_t* heights, int w, int h)
{
    RenderDevice* device = scene->device;
    std::vector<uint8_t> blurred(heights, heights + size_t(w) * h);
    for (int pass = 0; pass < 4; pass++) blurHeightMap(scene, blurred.data(), w, h);
    for (size_t k = 0; k < blurred.size(); k++) {
        normals[k * 4] = 128;
        normals[k * 4 + 1] = 128;
        normals[k * 4 + 2] = 255;
        normals[k * 4 + 3] = blurred[k];
    }
    freeIfLoaded(device, kBumpReliefBase + n);
    setTextureImage(device, kBumpReliefBase + n, w, h, normals, w, h, 1);
    buildHorizonMap(blurred.data(), w, h, normals);
    freeIfLoaded(device, kBumpHorizonBase + n);
    setTextureImage(device, kBumpHorizonBase + n, w, h, normals, w, h, 1);
}

}  // namespace

void blurHeightMap(SceneContext*, uint8_t* heights, int width, int height)
{
    if (!heights || !validSize(width, height)) return;
    static constexpr int kWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    std::vector<uint8_t> source(heights, heights + size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int sum = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;  // outside counts as 0
                    sum += kWeights[dy + 1][dx + 1] * source[size_t(sy) * width + sx];
                }
            heights[size_t(y) * width + x] = uint8_t(sum / 16);
        }
}

void buildHorizonMap(const uint8_t* heights, int width, int height, uint8_t* rgba)
{
    if (!heights || !rgba || !validSize(width, height)) return;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const float here = heights[size_t(y) * width + x];
            for (int c = 0; c < 4; c++) {
                const HorizonDirection& d = kHorizonDirections[c];
                float v = 1.0f;
                for (int m = 1; m <= kHorizonSteps; m++) {
                    int sx = (x + m * d.dx) % width, sy = (y + m * d.dy) % height;
                    if (sx < 0) sx += width;
                    if (sy < 0) sy += height;
                    const float o = d.sign * (float(heights[size_t(sy) * width + sx]) - here) / 255.0f;
                    if (o > 0.0f) {
                        const float t = float(m) / 255.0f;
                        const float open = t / std::sqrt(t * t + o * o);
                        if (open < v) v = open;
                    }
                }
                rgba[(size_t(y) * width + x) * 4 + size_t(c)] = uint8_t(int(v * 255.0f));
            }
        }
}

uint8_t* buildDaylitCopy(const uint8_t* pixels, int colourWidth, int colourHeight, const uint8_t* normals, int w, int h,
                         Vector3 d, Vector3 ambient)
{
    if (!pixels || !normals || !validSize(colourWidth, colourHeight) || !validSize(w, h)) return nullptr;
    const int W = colourWidth, Hc = colourHeight;
    float lx = -d.x, ly = -d.z, lz = 1.0f + d.y;
    const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (ll > 0.0f) {
        lx /= ll;
        ly /= ll;
        lz /= ll;
    }
    std::vector<int> col(static_cast<size_t>(W)), row(static_cast<size_t>(Hc));
    for (int a = 0; a < W; a++) col[size_t(a)] = clampIndex(int(int64_t(a) * (w - 1) / W), w);
    for (int b = 0; b < Hc; b++) row[size_t(b)] = w * clampIndex(int(int64_t(b) * (h - 1) / Hc), h);
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(W) * Hc * 4));
    if (!out) return nullptr;
    const float amb[3] = {ambient.x, ambient.y, ambient.z};
    for (int a = 0; a < W; a++)
        for (int b = 0; b < Hc; b++) {
            // Texel (a, b) of the colour image is lit by the normal mapped to (a, b).
            const size_t j = size_t(b) * W + a;
            const uint8_t* nm = normals + size_t(row[size_t(b)] + col[size_t(a)]) * 4;
            float nx = (128.0f - nm[0]) / 127.0f, ny = (128.0f - nm[1]) / 127.0f, nz = (nm[2] - 128.0f) / 127.0f;
            const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (nl > 0.0f) {
                nx /= nl;
                ny /= nl;
                nz /= nl;
            }
            float f = 1.1f * (nx * lx + ny * ly + nz * lz);
            f = 2.0f * (f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f);
            for (int c = 0; c < 3; c++) {
                float v = pixels[j * 4 + size_t(c)] / 255.0f * f;
                if (v > 1.0f) v = 1.0f;
                out[j * 4 + size_t(c)] = uint8_t(int(v * amb[c] * 255.0f));
            }
            out[j * 4 + 3] = pixels[j * 4 + 3];
        }
    return out;
}

void buildBumpTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height)
{
    if (!scene || n < 0 || n >= kSceneTextureCount || scene->bumpMappingSwitch == 0) return;
    RenderDevice* device = scene->device;
    if (!device) return;  // nothing to upload into: the prepared map stays for a later build
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    uint8_t* normals = bump.normalMap;
    bump.normalMap = nullptr;
    if (normals && (width != bump.width || height != bump.height || !validSize(width, height))) {
        std::free(normals);  // made at another size (the slot was reduced since)
        normals = nullptr;
    }
    if (!normals && heights && validSize(width, height)) normals = bumpToNormalMap(heights, width, height);
    freeIfLoaded(device, kBumpNormalBase + n);
    if (normals) setTextureImage(device, kBumpNormalBase + n, width, height, normals, width, height, 1);

    if (normals && scene->extraTextureCopies && scene->plantCount > 0) buildLitCopy(scene, n, normals, width, height);

    if (scene->package.reliefMapsEnabled == 0) {
        freeIfLoaded(device, kBumpReliefBase + n);
        freeIfLoaded(device, kBumpHorizonBase + n);
    } else if (normals && heights) {
        buildReliefTextures(scene, n, normals, heights, width, height);
    }
    std::free(normals);
}

void ensureBumpPlaceholder(SceneContext* scene, int n)
{
    if (!scene || n < 0 || n >= kSceneTextureCount) return;
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    if (bump.inUse) return;
    constexpr int side = kBumpPlaceholderSide;
    auto* heights = static_cast<uint8_t*>(std::calloc(size_t(side) * side, 1));
    if (!heights) return;
    std::free(bump.pixels);
    bump.pixels = heights;
    bump.width = bump.height = side;
    std::free(bump.storedBytes);
    std::free(bump.storedBytes2);
    bump.storedBytes = bump.storedBytes2 = nullptr;
    bump.storedSize = bump.storedSize2 = 0;
    bump.inUse = 1;
    buildBumpTexture(scene, n, heights, side, side);
}

void ensureAllBumpPlaceholders(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < kSceneTextureCount; n++)
        if (scene->textureTables.textures[size_t(n)].inUse && !scene->textureTables.bumps[size_t(n)].inUse)
            ensureBumpPlaceholder(scene, n);
}

bool setBumpHeights(SceneContext* scene, int n, const uint8_t* heights, int width, int height, int64_t available)
{
    if (!scene || n < 0 || n >= kSceneTextureCount || !heights || !validSize(width, height)) return false;
    const size_t size = size_t(width) * size_t(height);
    if (available < 0 || uint64_t(available) < size) return false;  // the script buffer must hold w x h bytes
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, heights, size);
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    // A released slot may still own the pixels it kept: they are replaced too.
    std::free(bump.pixels);
    std::free(bump.storedBytes);
    std::free(bump.storedBytes2);
    bump.storedBytes = bump.storedBytes2 = nullptr;
    bump.storedSize = bump.storedSize2 = 0;
    bump.inUse = 1;
    bump.pixels = copy;
    bump.width = width;
    bump.height = height;
    scene->textureTables.pendingUploads[n][1] = 1;
    return true;
}

void clearPendingTextureUploads(SceneContext* scene)
{
    if (!scene) return;
    std::memset(scene->textureTables.pendingUploads, 0, sizeof scene->textureTables.pendingUploads);
}
