// Plant silhouettes: the daylight view with its horizontal centring shift and
// rotated read-back, and the top view of the foliage part.
#include "scene/plant_silhouette.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/software_raster.h"

namespace {

// Draws a plant's triangles with the software rasteriser and returns the cells as a byte image
// that the caller must free. renderVegetalSilhouette gathers the part meshes and passes them to
// renderSilhouetteOfParts, which fits their bounding box to the grid, draws and reads the grid
// back. The daylight branch draws all parts and overwrites each vertex's pos2, while the top view
// reads only the last part and writes to no mesh. The order of the parts matters: the first one
// sets the horizontal centring, and the last one decides which parts take the alpha image.
constexpr int kMaxParts = 256;
constexpr int kMaxSide = 16384;

struct Box {
    // The box starts inside out, so the first point added sets both ends of each axis.
    Vector3 min{10000000.0f, 10000000.0f, 10000000.0f};
    Vector3 max{-10000000.0f, -10000000.0f, -10000000.0f};
    void add(const Vector3& p)
    {
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        min.z = std::min(min.z, p.z);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
        max.z = std::max(max.z, p.z);
    }
};

// An extent of 0 (a flat plant) would divide by zero: it counts as 1.
float extent(float lo, float hi)
{
    float e = hi - lo;
    return e == 0.0f ? 1.0f : e;
}

// Treats p as a row vector with the translation in elements 12 to 14. There is no divide by w, so
// the matrix has to be affine, as a view matrix is.
Vector3 transformPoint(const Matrix4& m, const Vector3& p)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// A part without faces answers 0, the same as a part whose first face uses texture 0.
int firstFaceTexture(const MeshObject* part) { return part->faces && part->faceCount > 0 ? part->faces[0].texture : 0; }

bool validVertex(const MeshObject* part, int v) { return v >= 0 && v < part->vertexCount; }

}  // namespace

uint8_t* renderSilhouetteOfParts(MeshObject* const* parts, int count, bool daylight, Vector3 direction, int w, int h,
                                 const uint8_t* alpha, int aw, int ah)
{
    // All arguments are checked before anything is allocated. The side limit also bounds the
    // buffer, at 16,384 x 16,384 or 268,435,456 bytes.
    if (!parts || count < 1 || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || !alpha || aw < 1 || ah < 1)
        return nullptr;
    // One null part rejects the whole call, so the loops below can use each entry without a test.
    for (int k = 0; k < count; k++)
        if (!parts[k]) return nullptr;
    // Zero-filled, so a byte that the read-back does not write stays fully transparent.
    auto* out = static_cast<uint8_t*>(std::calloc(size_t(w) * h, 1));
    if (!out) return nullptr;
    SoftwareRaster raster;
    rasterSetGridSize(&raster, w, h);
    if (!rasterAllocateGrid(&raster)) {
        std::free(out);
        return nullptr;
    }
    rasterClearGrid(&raster, 0, 0.0f);
    rasterSetBlendMode(&raster, 2);
    const std::vector<uint8_t> full(16 * 16, 255);  // the fully opaque image of the other parts
    const MeshObject* last = parts[count - 1];

    if (daylight) {
        Matrix4 view;
        const Vector3 origin{0.0f, 0.0f, 0.0f};
        mat4ViewFromDirection(&view, &origin, &direction, 0.0f);
        Box box;
        // This pass has to finish for all parts before anything is drawn, because px, py and the
        // depth scale need the final box, and the drawing loop reads pos2 instead of transforming
        // again.
        for (int k = 0; k < count; k++)
            for (int v = 0; v < parts[k]->vertexCount && parts[k]->vertices; v++) {
                MeshVertex& vertex = parts[k]->vertices[v];
                vertex.pos2 = transformPoint(view, vertex.pos);
                box.add(vertex.pos2);
            }
        const float ex = extent(box.min.x, box.max.x), ey = extent(box.min.y, box.max.y),
                    ez = extent(box.min.z, box.max.z);
        auto px = [&](const Vector3& p) { return (p.x - box.min.x) / ex * float(w); };
        auto py = [&](const Vector3& p) { return (p.y - box.min.y) / ey * float(h); };
        // The vertex of part 0 that projects lowest on the image (greatest y)
        // is centred horizontally; without one above row 0 there is no shift.
        float shift = 0.0f, best = 0.0f;
        // With w = 256 and the lowest vertex at px 200, shift is 200 - 128 = 72, and the drawing
        // below puts that vertex in column 128. The other vertices move by the same 72 and may
        // leave the grid.
        for (int v = 0; v < parts[0]->vertexCount && parts[0]->vertices; v++) {
            float y = py(parts[0]->vertices[v].pos2);
            if (y > best) {
                best = y;
                shift = px(parts[0]->vertices[v].pos2) - float(w / 2);
            }
        }
        const int foliage = firstFaceTexture(last);
        for (int k = 0; k < count; k++) {
            const MeshObject* part = parts[k];
            for (int f = 0; f < part->faceCount && part->faces && part->vertices; f++) {
                const MeshFace& face = part->faces[f];
                // The choice is made for a whole part by its first face: a part that shares its
                // first texture with the last part is drawn with the alpha image, any other part
                // as solid triangles.
                const bool useAlpha = firstFaceTexture(part) == foliage;
                RasterPoint corner[3];
                bool ok = true;
                for (int c = 0; c < 3; c++) {
                    if (!validVertex(part, face.v[c])) ok = false;
                    if (!ok) break;
                    const Vector3& p = part->vertices[face.v[c]].pos2;
                    // Depth is scaled to 1 for the smallest view z and 2 for the largest, so it
                    // stays above 0 whatever the plant's size.
                    corner[c] = {px(p) - shift, py(p), (p.z - box.min.z) / ez + 1.0f, face.cornerUV[c].x,
                                 face.cornerUV[c].y};
                }
                // A face with a vertex index outside the part is dropped whole, since its corners
                // are only partly filled.
                if (!ok) continue;
                if (useAlpha) rasterDrawTriangle(&raster, corner[0], corner[1], corner[2], alpha, aw, ah);
                else rasterDrawTriangle(&raster, corner[0], corner[1], corner[2], full.data(), 16, 16);
            }
        }
        // Read back rotated: output (c x w + h - 1 - r) = cell (c, r).
        for (int c = 0; c < w; c++)
            for (int r = 0; r < h; r++) {
                // For a 4 x 4 image, cell (1, 0) goes to 1 * 4 + 3 = 7: grid columns become output
                // rows, and the grid's row 0 ends up on the right.
                size_t index = size_t(c) * w + size_t(h - 1 - r);
                if (index < size_t(w) * h) out[index] = uint8_t(rasterCellValue(&raster, c, r) & 0xff);
            }
    } else {
        Box box;
        for (int v = 0; v < last->vertexCount && last->vertices; v++) box.add(last->vertices[v].pos);
        const float ex = extent(box.min.x, box.max.x), ey = extent(box.min.y, box.max.y),
                    ez = extent(box.min.z, box.max.z);
        // Seen from above, x and z span the image and y becomes the depth from 1 to 2. The
        // untransformed pos is used, so pos2 keeps its value.
        for (int f = 0; f < last->faceCount && last->faces && last->vertices; f++) {
            const MeshFace& face = last->faces[f];
            RasterPoint corner[3];
            bool ok = true;
            for (int c = 0; c < 3 && ok; c++) {
                if (!validVertex(last, face.v[c])) {
                    ok = false;
                    break;
                }
                const Vector3& p = last->vertices[face.v[c]].pos;
                corner[c] = {(p.x - box.min.x) * float(w) / ex, (p.z - box.min.z) * float(h) / ez,
                             (p.y - box.min.y) / ey + 1.0f, face.cornerUV[c].x, face.cornerUV[c].y};
            }
            if (ok) rasterDrawTriangle(&raster, corner[0], corner[1], corner[2], alpha, aw, ah);
        }
        // Unlike the daylight view, the cells are copied row by row without rotation.
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) out[size_t(r) * w + c] = uint8_t(rasterCellValue(&raster, c, r) & 0xff);
    }
    rasterFreeGrids(&raster);
    return out;
}

uint8_t* renderVegetalSilhouette(SceneContext* scene, int plant, int w, int h, const uint8_t* alpha, int aw, int ah)
{
    if (!scene) return nullptr;
    MeshObject* parts[kMaxParts];
    // The capacity passed is the length of the local array, so a plant is drawn with at most 256
    // parts.
    int count = scenePlantParts(scene, plant, parts, kMaxParts);
    if (count < 1) return nullptr;
    return renderSilhouetteOfParts(parts, count, scene->textureToneMode != 0, scene->dayLightVector, w, h, alpha, aw,
                                   ah);
}
