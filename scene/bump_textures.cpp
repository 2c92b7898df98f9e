// Bump textures of a scene: the normal map, the daylight-lit colour copy
// (through its one writer), the relief textures, the placeholders and the
// script's height maps.
#include "scene/bump_textures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

// Turns byte height maps into the device textures of a bump slot. Heights come in through
// setBumpHeights, which stores a copy and raises the slot's pending mark, or as flat zeros from
// ensureBumpPlaceholder, which builds at once. buildBumpTexture uploads the normal map, has the
// daylit copy made, then reuses the normal map's buffer for the relief and horizon textures, so
// that order matters. Whatever is loaded under a texture number is freed before a new image goes
// there.
constexpr int kHorizonSteps = 7;

struct HorizonDirection {
    int dx, dy;
    float sign;
};
// The index in this table is also the byte index in the rgba output, so reordering the entries
// swaps the channels of the horizon texture.
constexpr HorizonDirection kHorizonDirections[4] = {{1, 0, 1.0f}, {0, 1, 1.0f}, {-1, 0, 1.0f}, {0, -1, -1.0f}};

void freeIfLoaded(RenderDevice* device, int n)
{
    if (isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

// Widening to 64 bits before multiplying keeps huge sizes from overflowing. The limit is 2^28
// texels, which 16384 x 16384 just meets.
bool validSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= (int64_t(1) << 28); }

// The height-in-alpha and horizon textures of bump slot n, written into the
// normal map's buffer (which the caller frees).
void buildReliefTextures(SceneContext* scene, int n, uint8_t* normals, const uint8_t* heights, int w, int h)
{
    RenderDevice* device = scene->device;
    // The blur runs on a copy, so the heights handed in stay sharp for later builds.
    std::vector<uint8_t> blurred(heights, heights + size_t(w) * h);
    for (int pass = 0; pass < 4; pass++) blurHeightMap(scene, blurred.data(), w, h);
    // The normal map is already uploaded, so its buffer can be overwritten here: a flat normal in
    // RGB and the blurred height in alpha.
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
    // Sums read from this copy. Reading the array being written would feed already blurred
    // neighbours into later texels.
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
            // The divisor stays 16 at the border, so edges sink: in a flat map of 160 an inner
            // texel stays 160, an edge texel becomes 120 and a corner 90.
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
                    // The remainder keeps the sign of the dividend, so x = 0, m = 3 towards -x in
                    // a width of 16 gives -3, and adding the width once makes 13. This holds for
                    // maps narrower than seven texels too.
                    int sx = (x + m * d.dx) % width, sy = (y + m * d.dy) % height;
                    if (sx < 0) sx += width;
                    if (sy < 0) sy += height;
                    const float o = d.sign * (float(heights[size_t(sy) * width + sx]) - here) / 255.0f;
                    if (o > 0.0f) {
                        const float t = float(m) / 255.0f;
                        // One texel of distance weighs as much as one height step. A neighbour one
                        // texel away and one step higher gives 1 / sqrt(2) = 0.707, stored as 180;
                        // the lowest value of the seven steps wins.
                        const float open = t / std::sqrt(t * t + o * o);
                        if (open < v) v = open;
                    }
                }
                rgba[(size_t(y) * width + x) * 4 + size_t(c)] = uint8_t(int(v * 255.0f));
            }
        }
}

void buildBumpTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height)
{
    if (!scene || n < 0 || n >= kSceneTextureCount || scene->bumpMappingSwitch == 0) return;
    RenderDevice* device = scene->device;
    if (!device) return;  // nothing to upload into: the prepared map stays for a later build
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    // The prepared map is taken out of the slot, so this function owns it from here and frees it
    // at the end. A second build starts from the heights again.
    uint8_t* normals = bump.normalMap;
    bump.normalMap = nullptr;
    if (normals && (width != bump.width || height != bump.height || !validSize(width, height))) {
        std::free(normals);  // made at another size (the slot was reduced since)
        normals = nullptr;
    }
    if (!normals && heights && validSize(width, height)) normals = bumpToNormalMap(heights, width, height);
    // Done even when no new map could be made, so a failed build leaves the slot without a normal
    // texture instead of with an outdated one.
    freeIfLoaded(device, kBumpNormalBase + n);
    if (normals) setTextureImage(device, kBumpNormalBase + n, width, height, normals, width, height, 1);

    // The daylit copy (2944 + n) has one writer, which shades the colour
    // texture from these heights; it does nothing without plants or while
    // the extra copies are off.
    if (normals && heights) buildPlantLightingTexture(scene, n, heights, width, height);

    if (scene->package.reliefMapsEnabled == 0) {
        freeIfLoaded(device, kBumpReliefBase + n);
        freeIfLoaded(device, kBumpHorizonBase + n);
    } else if (normals && heights) {
        // Has to come after the normal map's upload, because it overwrites that buffer twice.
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
    // Allocated before the slot is touched, so a failed allocation leaves the slot as it was.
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
    // The sign is tested first because a negative count cast to unsigned would pass as a huge
    // buffer.
    if (available < 0 || uint64_t(available) < size) return false;  // the script buffer must hold w x h bytes
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return false;
    // Copied before the old pixels are freed, so the heights may even point into this slot's own
    // pixels.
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
    // Index 1 is the bump mark of the slot and index 0 its colour mark. Nothing is uploaded here.
    scene->textureTables.pendingUploads[n][1] = 1;
    return true;
}

void clearPendingTextureUploads(SceneContext* scene)
{
    if (!scene) return;
    std::memset(scene->textureTables.pendingUploads, 0, sizeof scene->textureTables.pendingUploads);
}
