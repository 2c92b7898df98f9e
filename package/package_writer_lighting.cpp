// The package writer's lighting sections: the world precalculation (one
// mesh per world-object slot, with its lightmap coordinates and the faces'
// two lightmap references) and the lightmaps of the render device's atlas
// in layout 3 (typed records) or 5 (raw RGB). Each record is written as the
// package reader reads it back:
// - precalculation meshes are framed like the world objects: one block per
//   mesh, one block for all, or (option 0x20) straight into the file;
// - a layout-3 entry is a typed record of R x R x 3 bytes, R the stored cell
//   side, holding the tile's pixels first, with the filter the reader takes
//   from header int 320 (none for 0, delta 4 for 2);
// - a layout-5 entry is its S x S x 3 bytes, S = (size x R) / 4.
// Without a render device, or with no tile in its atlas, no lightmaps are
// written (header int 304 is 0).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_encoder.h"
#include "mesh/mesh_object.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

constexpr int32_t kPrecalcLayout = 3;
constexpr int32_t kLightmapsCompressed = 3;
constexpr int32_t kLightmapsRaw = 5;
constexpr uint32_t kSixteenBitLimit = 65535;
// A lightmap record larger than this is not written (the reader takes
// typed records up to 1 GiB).
constexpr uint64_t kLightmapRecordMax = uint64_t(1) << 30;

// The mesh stored for world-object slot n: the precalculation copy when
// header byte 326 is set, else (or when the slot has no copy) the
// precalculation mesh, else the world object itself.
const MeshObject* precalcMeshOf(const SceneContext* scene, const PackageHeader& h, int n)
{
    const MeshObject* mesh = h.keepPrecalcCopies ? scene->precalcCopies[n] : nullptr;
    if (!mesh) mesh = scene->worldWorkMeshes[n];
    return mesh ? mesh : scene->worldObjects[n];
}

void uvs(PackageSink& out, const MeshVertex& v)
{
    out.f32(v.uv.x);
    out.f32(v.uv.y);
    out.f32(v.uv2.x);
    out.f32(v.uv2.y);
}

// Texture number in bits 0 to 10, tag in 11 to 13, mode in 14 and 15, the
// extra value from bit 16.
uint32_t faceWord(const MeshFace& face)
{
    return (uint32_t(uint16_t(face.texture)) & 0x7ffu) | (uint32_t(face.tag) & 7u) << 11 |
           (uint32_t(face.ref) & 3u) << 14 | uint32_t(face.extra) << 16;
}

void precalcRecord(PackageSink& out, const MeshObject* object, const PackageHeader& h, bool quantised)
{
    static const MeshObject kEmpty{};  // an empty slot: an empty record
    const MeshObject& o = object ? *object : kEmpty;
    const int nv = packageVertexCount(object), nf = packageFaceCount(object);
    const bool wide = !quantised || h.objectEncoding == 4;
    writePackageCount(out, wide, nv);
    writePackageCount(out, wide, nf);
    out.vec3(o.position);
    out.vec3(o.rotation);
    if (quantised) {
        Vector3 lo, hi;
        packageVertexBounds(o.vertices, nv, &lo, &hi);
        out.vec3(lo);
        out.vec3(hi);
        for (int i = 0; i < nv; i++) {
            const MeshVertex& v = o.vertices[i];
            out.u16(packageQuantise(v.pos.x, lo.x, hi.x));
            out.u16(packageQuantise(v.pos.y, lo.y, hi.y));
            out.u16(packageQuantise(v.pos.z, lo.z, hi.z));
            uvs(out, v);
        }
        for (int f = 0; f < nf; f++)
            for (int32_t index : o.faces[f].v) writePackageCount(out, wide, index);
        for (int f = 0; f < nf; f++) out.u24(faceWord(o.faces[f]));
        for (int f = 0; f < nf; f++) out.u24(uint32_t(o.faces[f].group));
        for (int f = 0; f < nf; f++) out.u24(uint32_t(o.faces[f].aux));
        return;
    }
    for (int i = 0; i < nv; i++) {
        out.vec3(o.vertices[i].pos);
        uvs(out, o.vertices[i]);
    }
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o.faces[f];
        for (int32_t index : face.v) out.i32(index);
        out.i32(face.texture);  // sign-extended
        out.i32(face.group);
        out.i32(face.aux);
        out.u8(face.ref);
        out.u8(face.extra);
        out.u16(0);
        out.i32(face.tag);
    }
}

bool tooWide(const MeshObject* o)
{
    return uint32_t(packageVertexCount(o)) > kSixteenBitLimit || uint32_t(packageFaceCount(o)) > kSixteenBitLimit;
}

const LightmapTileList* deviceTiles(const SceneContext* scene)
{
    const RenderDevice* device = scene->device;
    if (!device || !device->lightmapAtlas.tiles) return nullptr;
    const LightmapTileList* tiles = device->lightmapAtlas.tiles;
    return tiles->count > 0 && tiles->head ? tiles : nullptr;
}

// A typed record: uint32 stored size, then the own codec's stream of the
// bytes under the filter the reader applies for header int 320 (0: none,
// 1: delta 1, else delta 4).
bool typedRecord(PackageSink& out, const uint8_t* bytes, uint32_t size, int32_t storageGeneration)
{
    CompressedBlock* block = nullptr;
    if (storageGeneration == 1) {
        block = blockCodecEncodeDelta(bytes, size);
    } else if (storageGeneration != 0) {
        block = blockCodecEncodeRgba(bytes, size);
    } else {
        BlockEncoderState* state = blockEncoderState();
        state->fast = 0;
        uint8_t* stream = blockCodecDeflate(state, bytes, size, 12, 8192);
        if (stream) {
            block = static_cast<CompressedBlock*>(std::calloc(1, sizeof(CompressedBlock)));
            if (block) {
                block->data = stream;
                block->storedSize = state->outputBytes;
                block->rawSize = size;
            } else {
                std::free(stream);
            }
        }
    }
    if (!block) return false;
    out.i32(int32_t(block->storedSize));
    out.raw(block->data, block->storedSize);
    std::free(block->data);
    std::free(block);
    return out.ok;
}

}  // namespace

void fillLightingHeaderFields(const SceneContext* scene, uint32_t options, uint8_t lightmapRequest,
                              uint8_t lightmapCompression, PackageHeader* header)
{
    PackageHeader& h = *header;
    h.precalcVersion = 0;
    h.lightmapsFormat = 0;
    if ((options & kWriteNoObjects) || lightmapRequest == 0) return;
    h.precalcVersion = kPrecalcLayout;
    // Sixteen-bit counts and indices that cannot hold a precalculation mesh:
    // the 32-bit quantised encoding, as for the world objects.
    if (h.objectEncoding == 3)
        for (int n = 0; n < packageWorldCount(scene); n++)
            if (tooWide(precalcMeshOf(scene, h, n))) h.objectEncoding = 4;
    if ((options & kWriteNoLightmaps) || !deviceTiles(scene)) return;
    const bool compressed = (options & (kWritePack16 | kWritePack32)) || lightmapCompression;
    h.lightmapsFormat = compressed ? kLightmapsCompressed : kLightmapsRaw;
}

void writeWorldPrecalc(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.precalcVersion == 0) return;
    const bool quantised = h.objectEncoding != 0;
    const int n = packageWorldCount(scene);
    if (!quantised && h.storageGeneration == 0) {
        // The direct form: the records straight into the file.
        out.i32(n);
        for (int i = 0; i < n; i++) precalcRecord(out, precalcMeshOf(scene, h, i), h, false);
        return;
    }
    writePackageRecordBlocks(out, options, n, h.worldObjectsVersion > 2, !quantised, [&](PackageBytes& block, int i) {
        precalcRecord(block, precalcMeshOf(scene, h, i), h, quantised);
    });
}

void writeLightmapEntries(PackageSink& out, const PackageHeader& h, int32_t cellSide,
                          const PackageLightmapEntry* entries, int count)
{
    if (h.lightmapsFormat != kLightmapsCompressed && h.lightmapsFormat != kLightmapsRaw) return;
    out.i32(cellSide);
    out.i32(count);
    std::vector<uint8_t> rgb;
    for (int e = 0; e < count && out.ok; e++) {
        const PackageLightmapEntry& entry = entries[e];
        out.i32(entry.size);
        // The entry's own side, and the side of the record that holds it.
        const int64_t side = std::max<int64_t>(int64_t(entry.size) * cellSide / 4, 0);
        const int64_t recordSide = h.lightmapsFormat == kLightmapsCompressed ? std::max(cellSide, 0) : side;
        const uint64_t bytes = uint64_t(recordSide) * uint64_t(recordSide) * 3;
        if (bytes > kLightmapRecordMax) {
            std::fprintf(stderr, "Package writer: lightmap %d of side %lld is too large to store\n", e,
                         static_cast<long long>(recordSide));
            out.ok = false;
            return;
        }
        try {
            rgb.assign(size_t(bytes), 0);
        } catch (...) {
            out.ok = false;
            return;
        }
        // The first three bytes of each of the entry's pixels, as many as
        // the entry holds and the record takes; the rest stays black.
        const uint64_t pixels =
            std::min({uint64_t(side) * uint64_t(side), uint64_t(bytes / 3), uint64_t(entry.rgba ? entry.pixels : 0)});
        if (entry.rgba)
            for (uint64_t p = 0; p < pixels; p++) std::memcpy(&rgb[size_t(p * 3)], entry.rgba + p * 4, 3);
        if (h.lightmapsFormat == kLightmapsRaw) {
            out.raw(rgb.data(), rgb.size());
        } else if (!typedRecord(out, rgb.data(), uint32_t(bytes), h.storageGeneration)) {
            out.ok = false;
        }
    }
}

void writeLightmaps(PackageSink& out, const SceneContext* scene, const PackageHeader& h)
{
    if (h.lightmapsFormat == 0) return;
    const LightmapTileList* tiles = deviceTiles(scene);
    std::vector<PackageLightmapEntry> entries;
    try {
        for (const LightmapTile* tile = tiles ? tiles->head : nullptr; tile; tile = tile->next)
            entries.push_back({tile->width, tile->copy, tile->copy ? tile->copyBytes / 4 : 0});
    } catch (...) {
        out.ok = false;
        return;
    }
    writeLightmapEntries(out, h, lightmapCellSize, entries.data(), int(entries.size()));
}
