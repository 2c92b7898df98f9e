// The package writer's block envelope and the values its sections compute:
// average colours of texture pixels.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "assets/block_stream.h"
#include "mesh/mesh_object.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "scene/scene_context.h"

// Stores one block as two int32 sizes, stored then raw, followed by the stored bytes. Every
// failure also clears out.ok, so a caller may test either the result or the sink.
bool writePackageBlock(PackageSink& out, const uint8_t* content, size_t size, uint32_t options)
{
    // Checked before the cast below, which could otherwise cut a larger size_t to 32 bits.
    if (size > kBlockMaxRawSize) {
        out.ok = false;
        return false;
    }
    const uint32_t length = uint32_t(size);
    // Uncompressed content has the same stored and raw size, so the length is written twice.
    if (options & kWriteRawBlocks) {
        out.i32(int32_t(length));
        out.i32(int32_t(length));
        out.raw(content, length);
        return out.ok;
    }
    CompressedBlock* block = (options & kWriteSmaller) ? compressedBlockFromZlib(content, length)
                                                       : compressedBlockFromZlibFast(content, length);
    if (!block) {
        out.ok = false;
        return false;
    }
    out.i32(int32_t(block->storedSize));
    out.i32(int32_t(block->rawSize));
    if (block->storedSize) out.raw(block->data, block->storedSize);
    compressedBlockFree(block);
    return out.ok;
}

// Averages five pixels, the centre and the four points a quarter in from the edges, not the whole
// image. For 8 x 4 they are (4,2), (2,2), (6,2), (4,1) and (4,3).
uint32_t packageAverageColour(const uint8_t* rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0) return kPackageNoAverageColour;
    const int w = width, h = height;
    const int samples[5][2] = {{w / 2, h / 2}, {w / 4, h / 2}, {w * 3 / 4, h / 2}, {w / 2, h / 4}, {w / 2, h * 3 / 4}};
    uint32_t sum[4] = {};
    for (const auto& s : samples) {
        const uint8_t* p = rgba + (size_t(s[1]) * size_t(w) + size_t(s[0])) * 4;
        for (int c = 0; c < 4; c++) sum[c] += p[c];
    }
    uint32_t colour = 0;
    // A sum is at most 5 * 255 = 1275, so each quotient fits its byte; the pixel's first byte
    // lands in the lowest bits.
    for (int c = 0; c < 4; c++) colour |= (sum[c] / 5) << (8 * c);
    return colour;
}

int packageWorldCount(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }
int packageAddedCount(const SceneContext* scene) { return std::clamp(scene->addedCount, 0, kSceneAddedObjects); }
// A missing array counts as 0 whatever the stored count says, so loops bounded by this never index
// a null pointer.
int packageVertexCount(const MeshObject* o) { return o && o->vertices ? std::max(o->vertexCount, 0) : 0; }
int packageFaceCount(const MeshObject* o) { return o && o->faces ? std::max(o->faceCount, 0) : 0; }

// The narrow form keeps only the low 16 bits: 65536 would be stored as 0, so larger counts need
// wide.
void writePackageCount(PackageSink& out, bool wide, int32_t n)
{
    if (wide) out.i32(n);
    else out.u16(uint16_t(n));
}

// With n of 0 or less both corners are the origin and v is not read.
void packageVertexBounds(const MeshVertex* v, int n, Vector3* lo, Vector3* hi)
{
    *lo = *hi = n > 0 ? v[0].pos : Vector3{0, 0, 0};
    for (int i = 1; i < n; i++) {
        lo->x = std::min(lo->x, v[i].pos.x);
        lo->y = std::min(lo->y, v[i].pos.y);
        lo->z = std::min(lo->z, v[i].pos.z);
        hi->x = std::max(hi->x, v[i].pos.x);
        hi->y = std::max(hi->y, v[i].pos.y);
        hi->z = std::max(hi->z, v[i].pos.z);
    }
}
