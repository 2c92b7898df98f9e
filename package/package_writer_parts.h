// Pieces the package writer's sections share: byte sinks (the open file or
// a block's content), the block envelope, the average colour of a texture
// and the 16-bit quantisation of object coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/math3d.h"

struct SceneContext;
struct PackageHeader;
struct MeshObject;
struct MeshVertex;

// Where a section's bytes go. The first failed write marks the sink failed
// and every later write is skipped.
struct PackageSink {
    bool ok = true;
    virtual ~PackageSink() = default;
    virtual void put(const void* bytes, size_t n) = 0;
    // The open file a sink writes straight to (null for one in memory), for
    // the records that have their own file writer.
    virtual FILE* directFile() { return nullptr; }

    void raw(const void* bytes, size_t n)
    {
        if (ok && n > 0) put(bytes, n);
    }
    void i32(int32_t v)
    {
        uint32_t u = uint32_t(v);
        uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        raw(b, 4);
    }
    void i16(int16_t v) { u16(uint16_t(v)); }
    void u16(uint16_t u)
    {
        uint8_t b[2] = {uint8_t(u), uint8_t(u >> 8)};
        raw(b, 2);
    }
    void u24(uint32_t u)
    {
        uint8_t b[3] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16)};
        raw(b, 3);
    }
    void u8(uint8_t v) { raw(&v, 1); }
    void f32(float f)
    {
        int32_t bits;
        std::memcpy(&bits, &f, 4);
        i32(bits);
    }
    void vec3(const Vector3& v)
    {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void colour(const Vector4& c)
    {
        f32(c.x);
        f32(c.y);
        f32(c.z);
        f32(c.w);
    }
    void zeros(size_t n)
    {
        static const uint8_t zero[256] = {};
        while (n > 0 && ok) {
            size_t step = n < sizeof zero ? n : sizeof zero;
            raw(zero, step);
            n -= step;
        }
    }
};

// A block's content (or any section built in memory first). Growth that
// fails marks the sink failed instead of throwing.
struct PackageBytes final : PackageSink {
    std::vector<uint8_t> bytes;
    void put(const void* data, size_t n) override
    {
        try {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            bytes.insert(bytes.end(), p, p + n);
        } catch (...) {
            ok = false;
        }
    }
    void clear()
    {
        bytes.clear();
        ok = true;
    }
};

// The block envelope: uint32 stored size, uint32 content size, the stored
// bytes. Compressed (options without 0x1000): zlib at level 1, or at the
// default level with option 0x4, without zlib's two header bytes and with
// its Adler-32 kept. Raw (option 0x1000): the content itself. Appends the
// framed block to out; false (out failed) when zlib fails or the content
// is larger than a block may be.
bool writePackageBlock(PackageSink& out, const uint8_t* content, size_t size, uint32_t options);
inline bool writePackageBlock(PackageSink& out, const PackageBytes& content, uint32_t options)
{
    return writePackageBlock(out, content.bytes.data(), content.bytes.size(), options);
}

// The average colour of RGBA pixels: the five samples at the middle, the
// quarter and three-quarter columns of the middle row and the quarter and
// three-quarter rows of the middle column, each byte their sum / 5; byte 0
// of the pixel in the low byte. 0xff707070 without pixels.
uint32_t packageAverageColour(const uint8_t* rgba, int width, int height);
constexpr uint32_t kPackageNoAverageColour = 0xff707070u;

// A coordinate quantised against its axis' bounds: the low 16 bits of
// (c - lo) / (hi - lo) x 65535, truncated; 0 on an axis of zero extent.
uint16_t packageQuantise(float c, float lo, float hi);

// What the object sections share. The world and added counts clamped to
// their tables; an object's vertex and face counts (0 for a null object or
// one without the array).
int packageWorldCount(const SceneContext* scene);
int packageAddedCount(const SceneContext* scene);
int packageVertexCount(const MeshObject* o);
int packageFaceCount(const MeshObject* o);
// A count or an index: uint16 in the narrow form (encoding 3), int32 in the
// wide one.
void writePackageCount(PackageSink& out, bool wide, int32_t n);

// The two framings in blocks of an object section's n records: perObject,
// the count, then each record in a block of its own (stopping at the first
// that fails); else one block of the count (wideCount: 32 bits) and every
// record. record(block, i) writes record i.
template <class Record>
void writePackageRecordBlocks(PackageSink& out, uint32_t options, int n, bool perObject, bool wideCount, Record record)
{
    PackageBytes block;
    if (perObject) {
        out.i32(n);
        for (int i = 0; i < n && out.ok; i++) {
            block.clear();
            record(block, i);
            if (!block.ok || !writePackageBlock(out, block, options)) out.ok = false;
        }
        return;
    }
    writePackageCount(block, wideCount, n);
    for (int i = 0; i < n; i++) record(block, i);
    if (!block.ok || !writePackageBlock(out, block, options)) out.ok = false;
}
// The box of n vertex positions; a zero box without vertices.
void packageVertexBounds(const MeshVertex* v, int n, Vector3* lo, Vector3* hi);

// The section writers of the objects, lights and point objects, in the
// file's order. Each writes only what its header field announces.
void writeWorldObjects(PackageSink& out, SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeAddedObjects(PackageSink& out, SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeSceneLights(PackageSink& out, const SceneContext* scene, const PackageHeader& h);
void writePointObjects(PackageSink& out, const SceneContext* scene, const PackageHeader& h);
// The header fields that depend on the objects: counts beyond 65,535 under
// encoding 3 switch it to encoding 4.
void fillObjectHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header);

// Keyframes, bone trees, extra bone nodes, world morph keys, second meshes
// and skin data: the header fields (337, 296, 308, 312, 314, 344) and the
// sections. A bone tree no record can hold is left out and the scene's
// boneTreeSkipped set.
void fillAnimationHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header);
void writeKeyframes(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeBoneTrees(PackageSink& out, SceneContext* scene, const PackageHeader& h);
void writeNodeGraphs(PackageSink& out, const SceneContext* scene, const PackageHeader& h);
void writeWorldMorphKeys(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeSecondMeshes(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeSkinData(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);

// Textures and bump maps: the header fields (276, 288, 324, 352), the
// average colours of the slots in use with pixels (other slots keep theirs)
// and the two sections.
void fillTextureHeaderFields(const SceneContext* scene, uint32_t options, int32_t textureStorage,
                             PackageHeader* header);
void computeAverageColours(SceneContext* scene, uint32_t options);
void writeTextures(PackageSink& out, const SceneContext* scene, const PackageHeader& h, int32_t textureStorage,
                   uint32_t options);
void writeBumpMaps(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);

// Plants (layout 3): header byte 329 and the section. The plants are the
// scene's plant count or, beyond it, its kept plant descriptions.
int packagePlantCount(const SceneContext* scene);
void fillPlantHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header);
void writePlants(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);

// World precalculation and lightmaps: header ints 300 and 304 (and the
// encoding-4 switch for precalculation meshes too wide for 16 bits), then
// the two sections. Lightmaps come from the render device's atlas tiles.
void fillLightingHeaderFields(const SceneContext* scene, uint32_t options, uint8_t lightmapRequest,
                              uint8_t lightmapCompression, PackageHeader* header);
void writeWorldPrecalc(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options);
void writeLightmaps(PackageSink& out, const SceneContext* scene, const PackageHeader& h);
// One lightmap entry: its size in quarter cells and its S x S RGBA pixels
// (S = size x cell side / 4), of which `pixels` are held (the rest, and a
// map without pixels, is black).
struct PackageLightmapEntry {
    int32_t size;
    const uint8_t* rgba;
    size_t pixels;
};
// The lightmaps section of header int 304 (3 or 5) for these entries; the
// conversion buffer holds the whole record for any side.
void writeLightmapEntries(PackageSink& out, const PackageHeader& h, int32_t cellSide,
                          const PackageLightmapEntry* entries, int count);

// Before writing: unless option 0x2, every texture slot in use without a
// bump map gets its flat (void) bump map, as after a load.
void makeVoidBumpMaps(SceneContext* scene, uint32_t options);

// Before writing, and undone after: while it lives, every world object
// whose bone tree differs from the scene's snapshot (snapshot set, bones
// placed) stands at the snapshot's saved centre and rotation; restore() (or
// the end of its life) puts the objects' own placements back.
class SnapshotPlacements {
public:
    explicit SnapshotPlacements(SceneContext* scene);
    ~SnapshotPlacements() { restore(); }
    SnapshotPlacements(const SnapshotPlacements&) = delete;
    SnapshotPlacements& operator=(const SnapshotPlacements&) = delete;
    void restore();

private:
    struct Saved {
        int object;
        Vector3 position, rotation;
    };
    SceneContext* scene;
    std::vector<Saved> saved;
};
