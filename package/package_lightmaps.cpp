// The lightmaps section.
#include "package/package_lightmaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_codec.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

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

bool knownFormat(const PackageHeader& h)
{
    const int format = h.lightmapsFormat;
    return format == 1 || format == 2 || ((format == 3 || format == 5) && h.precalcVersion >= 1);
}

// The report kept as the last load's (not by a check) and handed to the caller.
void publishReport(const LightmapLoadReport& r, bool checking, LightmapLoadReport* report)
{
    if (!checking) lastReport = r;
    if (report) *report = r;
}

// A stored count of 0: the scene's header copy of lightmapsFormat and
// precalcVersion are cleared.
void clearHeaderLightmapFields(SceneContext* scene)
{
    scene->header[304] = scene->header[305] = scene->header[306] = scene->header[307] = 0;
    scene->header[300] = scene->header[301] = scene->header[302] = scene->header[303] = 0;
}

// The cell side set from the stored one (not by a check), and whether the
// device takes uploads at it.
Upload uploadFor(SceneContext* scene, int format, int64_t side, bool checking)
{
    const int storedSide = int(std::clamp<int64_t>(side, INT32_MIN, INT32_MAX));
    int cellInUse = checking ? storedSide : setLightmapCellSize(storedSide);
    if (format != 1) scene->lightmapPageSize = cellInUse;
    return Upload{scene->device, scene->device != nullptr && cellInUse == side};
}

// The filter of typed blocks by storage generation; a later generation keeps
// the filter of the previous typed block.
int typedFilterOf(const PackageHeader& h)
{
    static int typedFilter = 0;
    if (h.storageGeneration == 0) typedFilter = 0;
    else if (h.storageGeneration == 1) typedFilter = 2;
    else if (h.storageGeneration == 2) typedFilter = 3;
    return typedFilter;
}

// What every entry of one section reads with.
struct EntryRun {
    PackageItems& in;
    const Upload& up;
    int64_t side;  // the stored cell side
    int format;
    int typedFilter;
    bool checking;
    LightmapLoadReport& r;
};

// Formats 1 and 2: one page, every entry side x side in four bytes per pixel,
// raw (1) or as typed blocks (2).
void readOnePageEntries(EntryRun& run, SceneContext* scene, int64_t n)
{
    PackageItems& in = run.in;
    const Upload& up = run.up;
    const int64_t side = run.side;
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
        if (run.format == 1) {
            if (bytes > in.remaining()) {
                in.exhaust();
                break;
            }
            if (run.checking) {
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
            pixels = readTypedBlock(in, bytes, run.typedFilter);
        }
        if (!in.bad()) {
            int index = e == 0 ? 0 : (up.enabled ? allocateLightmapTile4(up.device) : -1);
            if (writeTile(up, index, pixels, 4, side)) run.r.uploaded++;
        }
        std::free(pixels);
    }
}

// Which entries of a paged section are uploaded: all, none (format 5 with
// fewer than 9 entries) or the marked ones (format 5 with 9 or more, whose
// count is capped by what the source can hold).
struct PagedSelection {
    std::vector<uint8_t> marks;
    bool uploadAll = true;
    bool uploadNone = false;
};

PagedSelection pagedSelection(EntryRun& run, SceneContext* scene, const PackageHeader& h, int64_t& n)
{
    PagedSelection s;
    if (run.format == 5 && h.precalcVersion >= 2) {
        if (n < 9) {
            s.uploadNone = true;
        } else {
            if (n > int64_t(run.in.remaining() / 4) + 1)
                n = int64_t(run.in.remaining() / 4) + 1;  // each entry holds a count
            s.marks = format5Marks(scene, n);
            s.uploadAll = false;
            for (uint8_t m : s.marks) run.r.marked += m;
        }
    }
    return s;
}

// One entry's pixels as read: what to upload, its side and bytes per pixel.
struct EntryPixels {
    uint8_t* pixels = nullptr;
    int64_t side = 0;
    int bpp = 4;
};

enum class EntryRead {
    Read,    // pixels read (or null when their block did not decode)
    Passed,  // consumed without pixels: go on with the next entry
    Stop,    // the source is used up: no entry after it
};

// Format 3: a typed block of side x side pixels, three bytes each (expanded
// to four) when the header says RGB, else four.
EntryRead readTypedEntry(EntryRun& run, bool rgb3, EntryPixels& out)
{
    const int64_t side = run.side;
    out.bpp = rgb3 ? 3 : 4;
    uint64_t stored = side > 0 && side <= kMaxEntrySide ? uint64_t(side) * uint64_t(side) * uint64_t(out.bpp) : 0;
    if (side <= 0 || side > kMaxEntrySide) {
        run.in.exhaust();
        return EntryRead::Stop;
    }
    uint8_t* read = readTypedBlock(run.in, stored, run.typedFilter);
    out.side = side;
    if (read && out.bpp == 3) {
        // Expanded to four bytes per pixel (the fourth is not used).
        out.pixels = static_cast<uint8_t*>(std::calloc(size_t(side * side), 4));
        if (out.pixels)
            for (int64_t p = 0; p < side * side; p++) std::memcpy(out.pixels + 4 * p, read + 3 * p, 3);
        std::free(read);
        out.bpp = 4;
    } else {
        out.pixels = read;
    }
    return EntryRead::Read;
}

// Format 5: raw RGB pixels of a side given by the entry's count c (c x S / 4).
// Passed over when nothing is uploaded or in a check.
EntryRead readSizedEntry(EntryRun& run, int64_t c, bool pass, EntryPixels& out)
{
    PackageItems& in = run.in;
    int64_t entrySide = (c * run.side) / 4;
    if (entrySide < 0) entrySide = -entrySide;
    if (entrySide > kMaxEntrySide) {
        in.exhaust();
        return EntryRead::Stop;
    }
    uint64_t bytes = uint64_t(entrySide) * uint64_t(entrySide) * 3;
    if (bytes > in.remaining()) {
        in.exhaust();
        return EntryRead::Stop;
    }
    out.bpp = 3;
    out.side = entrySide;
    if (pass) {
        in.skip(bytes);
        return EntryRead::Passed;
    }
    out.pixels = static_cast<uint8_t*>(std::malloc(size_t(std::max<uint64_t>(bytes, 1))));
    if (!out.pixels) {
        in.skip(bytes);
        return EntryRead::Passed;
    }
    in.bytes(out.pixels, size_t(bytes));
    return EntryRead::Read;
}

// Formats 3 and 5: the eight default pages, then entries that each start
// with a count (the tile's size class).
void readPagedEntries(EntryRun& run, SceneContext* scene, const PackageHeader& h, int64_t n)
{
    PackageItems& in = run.in;
    const Upload& up = run.up;
    setLightmapPageParameters(scene);
    bool rgb3 = run.format == 3 && h.lightmapsRgb;
    const PagedSelection selection = pagedSelection(run, scene, h, n);
    for (int64_t e = 0; e < n && !in.bad(); e++) {
        int64_t c = in.i32();
        if (in.bad()) break;
        EntryPixels entry;
        const EntryRead read = run.format == 3 ? readTypedEntry(run, rgb3, entry)
                                               : readSizedEntry(run, c, selection.uploadNone || run.checking, entry);
        if (read == EntryRead::Stop) break;
        if (read == EntryRead::Passed) continue;
        if (!in.bad()) {
            int index =
                e == 0 ? 0 : (up.enabled ? allocateLightmapTile(up.device, int(std::clamp<int64_t>(c, -1, 8))) : -1);
            bool wanted = selection.uploadAll || (size_t(e) < selection.marks.size() && selection.marks[size_t(e)]);
            if (wanted && writeTile(up, index, entry.pixels, entry.bpp, entry.side)) run.r.uploaded++;
        }
        std::free(entry.pixels);
    }
}

}  // namespace

const LightmapLoadReport& lastLightmapLoadReport() { return lastReport; }

void setLightmapPageParameters(SceneContext* scene)
{
    if (!scene || !scene->device) return;
    RenderDevice* device = scene->device;
    freeLightmapAtlas(device);
    setRenderState(device, kLightmapPagesState, 8);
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
    if (!knownFormat(h)) {
        publishReport(r, checking, report);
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
        publishReport(r, checking, report);
        return true;
    }
    if (n == 0) {
        clearHeaderLightmapFields(scene);
        publishReport(r, checking, report);
        return false;
    }
    const Upload up = uploadFor(scene, format, side, checking);
    r.device = up.enabled;
    EntryRun run{in, up, side, format, typedFilterOf(h), checking, r};
    if (format == 1 || format == 2) readOnePageEntries(run, scene, n);
    else readPagedEntries(run, scene, h, n);
    if (in.ended) *sourceEnded = true;
    publishReport(r, checking, report);
    return true;
}
