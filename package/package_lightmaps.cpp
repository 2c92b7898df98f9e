// The lightmaps section.
#include "package/package_lightmaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_codec.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "base/memory_stream.h"
#include "scene/scene_context.h"
#include "mesh/mesh_object.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"

namespace {

thread_local LightmapLoadReport lastReport{};

// Entry sides beyond this cannot be held by any source.
constexpr int64_t kMaxEntrySide = 1 << 16;
// The stored-to-raw ratio of the other inflating readers (object records, the
// extra block).
constexpr uint64_t kTypedMaxInflateRatio = 1032;

struct Upload {
    RenderDevice* device;
    bool enabled;  // a device, and the cell side in use is the stored one
};

// Writes entry pixels (bpp 3 or 4, side x side) into tile index when the
// tile exists and its pixels fit.
bool writeTile(const Upload& up, int index, const uint8_t* pixels, int bpp, int64_t side)
{
    if (!up.enabled || index < 0 || !pixels) return false;
    LightmapTileList* tiles = up.device->lightmapAtlas.tiles;
    if (!tiles || index >= tiles->count) return false;
    LightmapTile* tile = getLightmapTile(tiles, index);
    if (!tile || lightmapTilePixelWidth(tile) > side || lightmapTilePixelHeight(tile) > side) return false;
    if (bpp == 3) updateLightmapTileRgb(up.device, index, pixels);
    else updateLightmapTile(up.device, index, pixels);
    return true;
}

// A typed block of known raw size: u32 stored size, then the own codec's
// stored bytes. Null (and the source used up) when it cannot be read.
uint8_t* readTypedBlock(PackageItems& in, uint64_t rawSize, int filter)
{
    uint32_t stored = uint32_t(in.i32());
    if (in.bad()) return nullptr;
    if (stored > in.remaining() || rawSize > (uint64_t(1) << 30)) {
        in.exhaust();
        return nullptr;
    }
    // No deflate stream expands past the ratio: a larger raw size marks a
    // corrupt entry, passed over without being charged or decoded.
    if (rawSize > uint64_t(stored) * kTypedMaxInflateRatio + 64) {
        in.skip(stored);
        return nullptr;
    }
    if (!chargeSectionInflate(rawSize, "lightmaps") || packageLoadChecks()) {
        in.skip(stored);
        return nullptr;
    }
    CompressedBlock block{};
    block.filter = filter;
    block.storedSize = stored;
    block.rawSize = uint32_t(rawSize);
    block.data = static_cast<uint8_t*>(std::malloc(size_t(stored) + 1));
    if (!block.data) {
        in.skip(stored);
        return nullptr;
    }
    in.bytes(block.data, stored);
    uint8_t* pixels = in.bad() ? nullptr : blockCodecDecodeTyped(&block, nullptr);
    std::free(block.data);
    return pixels;
}

// Format 5 marks (9 entries or more): entries 0 to 7 always, then by the
// faces' two lightmap references.
std::vector<uint8_t> format5Marks(SceneContext* scene, int64_t n)
{
    std::vector<uint8_t> marks(size_t(n), 0);
    auto mark = [&](int64_t e) {
        if (e >= 0 && e < n) marks[size_t(e)] = 1;
    };
    for (int e = 0; e < 8; e++) mark(e);
    for (MeshObject* mesh : scene->worldWorkMeshes) {
        if (!mesh || !mesh->faces) continue;
        for (int f = 0; f < mesh->faceCount; f++) {
            MeshFace& face = mesh->faces[f];
            int64_t a = face.group, b = face.aux;
            if (b >= 1 && b < n) {
                mark(b);
                switch (a - b) {
                case -1: mark(b - 1); break;
                case 1: mark(b + 1); break;
                case 2: mark(b - 1), mark(b + 1), mark(b + 2); break;
                case 3: mark(b + 3); break;
                case 4: mark(b + 3), mark(b + 4); break;
                case 5: mark(b + 1), mark(b + 3), mark(b + 5); break;
                case 6:
                    mark(b - 1);
                    for (int k = 1; k <= 6; k++) mark(b + k);
                    break;
                default: break;
                }
            }
            if (face.group < 0) face.group = 0;
            if (face.aux < 0) face.aux = 0;
        }
    }
    return marks;
}

}  // namespace

const LightmapLoadReport& lastLightmapLoadReport() { return lastReport; }

void setLightmapPageParameters(SceneContext* scene)
{
    if (!scene || !scene->device) return;
    RenderDevice* device = scene->device;
    freeLightmapAtlas(device);
    setRenderState(device, 35, 8);
    const float a[3] = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
    const float c[3] = {scene->ambientSecond.x, scene->ambientSecond.y, scene->ambientSecond.z};
    resetLightmapAtlasEightPages(device, a, a, c);
}

bool readLightmapsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded,
                          LightmapLoadReport* report)
{
    LightmapLoadReport r{};
    // The check (no device) leaves the cell size, the device's setting, and
    // the last load's report as they are.
    const bool checking = packageLoadChecks();
    const int format = h.lightmapsFormat;
    bool known = format == 1 || format == 2 || ((format == 3 || format == 5) && h.precalcVersion >= 1);
    if (!known) {
        if (!checking) lastReport = r;
        if (report) *report = r;
        return true;
    }
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    int64_t side = in.i32();
    int64_t n = in.i32();
    r.format = format;
    r.cellSide = int32_t(side);
    r.entries = int32_t(n);
    if (in.bad()) {
        *sourceEnded = true;
        if (!checking) lastReport = r;
        if (report) *report = r;
        return true;
    }
    if (n == 0) {
        scene->header[304] = scene->header[305] = scene->header[306] = scene->header[307] = 0;
        scene->header[300] = scene->header[301] = scene->header[302] = scene->header[303] = 0;
        if (!checking) lastReport = r;
        if (report) *report = r;
        return false;
    }
    const int storedSide = int(std::clamp<int64_t>(side, INT32_MIN, INT32_MAX));
    int cellInUse = checking ? storedSide : setLightmapCellSize(storedSide);
    if (format != 1) scene->lightmapPageSize = cellInUse;
    Upload up{scene->device, scene->device != nullptr && cellInUse == side};
    r.device = up.enabled;
    static int typedFilter = 0;  // the filter of the previous typed block
    if (h.storageGeneration == 0) typedFilter = 0;
    else if (h.storageGeneration == 1) typedFilter = 2;
    else if (h.storageGeneration == 2) typedFilter = 3;

    if (format == 1 || format == 2) {
        if (up.enabled) {
            freeLightmapAtlas(up.device);
            resetLightmapAtlasOnePage(up.device, scene->ambient.x, scene->ambient.y, scene->ambient.z);
        }
        if (side <= 0 || side > kMaxEntrySide) {
            in.exhaust();
        }
        uint64_t bytes = side > 0 && side <= kMaxEntrySide ? uint64_t(side) * uint64_t(side) * 4 : 0;
        for (int64_t e = 0; e < n && !in.bad(); e++) {
            uint8_t* pixels = nullptr;
            if (format == 1) {
                if (bytes > in.remaining()) {
                    in.exhaust();
                    break;
                }
                if (checking) {
                    in.skip(bytes);
                    continue;
                }
                pixels = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
                if (!pixels) {
                    in.skip(bytes);
                    continue;
                }
                in.bytes(pixels, size_t(bytes));
            } else {
                pixels = readTypedBlock(in, bytes, typedFilter);
            }
            if (!in.bad()) {
                int index = e == 0 ? 0 : (up.enabled ? allocateLightmapTile4(up.device) : -1);
                if (writeTile(up, index, pixels, 4, side)) r.uploaded++;
            }
            std::free(pixels);
        }
    } else {
        setLightmapPageParameters(scene);
        bool rgb3 = format == 3 && h.lightmapsRgb;
        std::vector<uint8_t> marks;
        bool uploadAll = true, uploadNone = false;
        if (format == 5 && h.precalcVersion >= 2) {
            if (n < 9) {
                uploadNone = true;
            } else {
                if (n > int64_t(in.remaining() / 4) + 1) n = int64_t(in.remaining() / 4) + 1;  // each entry holds a count
                marks = format5Marks(scene, n);
                uploadAll = false;
                for (uint8_t m : marks) r.marked += m;
            }
        }
        for (int64_t e = 0; e < n && !in.bad(); e++) {
            int64_t c = in.i32();
            if (in.bad()) break;
            uint8_t* pixels = nullptr;
            int64_t pixelSide = 0;
            int bpp = 4;
            if (format == 3) {
                bpp = rgb3 ? 3 : 4;
                uint64_t stored = side > 0 && side <= kMaxEntrySide ? uint64_t(side) * uint64_t(side) * uint64_t(bpp) : 0;
                if (side <= 0 || side > kMaxEntrySide) {
                    in.exhaust();
                    break;
                }
                uint8_t* read = readTypedBlock(in, stored, typedFilter);
                pixelSide = side;
                if (read && bpp == 3) {
                    // Expanded to four bytes per pixel (the fourth is not used).
                    pixels = static_cast<uint8_t*>(std::calloc(size_t(side * side), 4));
                    if (pixels)
                        for (int64_t p = 0; p < side * side; p++) std::memcpy(pixels + 4 * p, read + 3 * p, 3);
                    std::free(read);
                    bpp = 4;
                } else {
                    pixels = read;
                }
            } else {
                int64_t entrySide = (c * side) / 4;
                if (entrySide < 0) entrySide = -entrySide;
                if (entrySide > kMaxEntrySide) {
                    in.exhaust();
                    break;
                }
                uint64_t bytes = uint64_t(entrySide) * uint64_t(entrySide) * 3;
                if (bytes > in.remaining()) {
                    in.exhaust();
                    break;
                }
                bpp = 3;
                pixelSide = entrySide;
                if (uploadNone || checking) {
                    in.skip(bytes);
                    continue;
                }
                pixels = static_cast<uint8_t*>(std::malloc(size_t(std::max<uint64_t>(bytes, 1))));
                if (!pixels) {
                    in.skip(bytes);
                    continue;
                }
                in.bytes(pixels, size_t(bytes));
            }
            if (!in.bad()) {
                int index = e == 0 ? 0 : (up.enabled ? allocateLightmapTile(up.device, int(std::clamp<int64_t>(c, -1, 8))) : -1);
                bool wanted = uploadAll || (size_t(e) < marks.size() && marks[size_t(e)]);
                if (wanted && writeTile(up, index, pixels, bpp, pixelSide)) r.uploaded++;
            }
            std::free(pixels);
        }
    }
    if (in.ended) *sourceEnded = true;
    if (!checking) lastReport = r;
    if (report) *report = r;
    return true;
}
