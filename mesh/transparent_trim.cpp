// Transparent texel test and the transparent-area trim.
#include "mesh/transparent_trim.h"

#include <algorithm>
#include <cmath>

#include "mesh/coplanar_remesh.h"
#include "mesh/edge_tessellation.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_builder.h"
#include "mesh/vertex_weld.h"

namespace {

// kTrimUnmarked has to stay 0, because unselected faces carry tag 0 from the selection step and
// the classification loop skips them without writing a tag. Nothing extracts kTrimTransparent,
// which is how those faces get dropped.
constexpr int kTrimUnmarked = 0;
constexpr int kTrimTransparent = 1;
constexpr int kTrimKept = 2;

// No bounds check here: x and y must already lie in 0 .. width - 1 and 0 .. height - 1. The index
// is built in size_t, and + 3 picks the alpha byte.
bool transparentAt(const TexturePixels& block, int x, int y)
{
    return block.rgba[(size_t(y) * size_t(block.width) + size_t(x)) * 4 + 3] < kTransparentAlpha;
}

// The fractional part in (0, 1]: 0 counts as 1, a non-finite value as 0.
float repeatFraction(float u)
{
    // With 0 counting as 1, a corner at u = 1 lands on the far edge of the image instead of
    // folding back to column 0; -0.25 gives 0.75.
    if (!std::isfinite(u)) return 0.0f;
    float f = u - std::floor(u);
    return f == 0.0f ? 1.0f : f;
}

// Floor modulo of floor(size x u) by size: every finite coordinate, however
// far below zero, lands in 0 .. size - 1; a non-finite one reads texel 0.
int wrapTexel(float u, int size)
{
    if (!std::isfinite(u)) return 0;
    double t = std::floor(double(size) * double(u));
    double m = std::fmod(t, double(size));
    // fmod keeps the sign of t. For size 64 and u = -0.25, t and m are -16, and adding 64 gives
    // texel 48.
    if (m < 0.0) m += size;
    int r = int(m);
    return r >= size ? size - 1 : r;
}

// Coordinates run up to and including the width or height, since repeatFraction can return 1, so a
// point is not directly a texel index.
struct TexelPoint {
    int x, y;
};

// x of the edge a-b at a row, truncating; a's x when the edge is flat.
long long edgeX(TexelPoint a, TexelPoint b, int row)
{
    // The flat case also avoids a division by zero below.
    if (a.y == b.y) return a.x;
    return a.x + (long long)(b.x - a.x) * (row - a.y) / (b.y - a.y);
}

}  // namespace

bool texturePixelsUsable(const TexturePixels& block)
{
    // Dividing instead of multiplying the sides avoids overflow: 11 pixels at width 4 give 2 full
    // rows, too few for height 3.
    return block.rgba && block.width > 0 && block.height > 0 &&
           block.pixelCount / size_t(block.width) >= size_t(block.height);
}

const TexturePixels* texturePixelsFor(const TexturePixelTable& table, int texture)
{
    if (!table.blocks || texture < 0 || texture >= table.count) return nullptr;
    // The result points into the table's own array, so it is valid only as long as that array.
    const TexturePixels* block = &table.blocks[texture];
    return texturePixelsUsable(*block) ? block : nullptr;
}

bool faceTouchesTransparentTexels(const TexturePixels& block, Vector2 a, Vector2 b, Vector2 c)
{
    if (!texturePixelsUsable(block)) return false;
    const int w = block.width;
    const int h = block.height;
    TexelPoint p[3];
    const Vector2 corners[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        p[k] = {int(float(w) * repeatFraction(corners[k].x)), int(float(h) * repeatFraction(corners[k].y))};
    }
    // Ordered by row, the long edge top-bottom bounds every scanned row, while the other bound
    // switches from top-middle to middle-bottom at the middle corner.
    std::sort(p, p + 3, [](TexelPoint l, TexelPoint r) { return l.y < r.y; });
    const TexelPoint top = p[0], middle = p[1], bottom = p[2];
    const long long wrapW = 32LL * w;
    // The bottom row is excluded, so a triangle whose corners share one row scans nothing and
    // yields false.
    for (int row = top.y; row < bottom.y; row++) {
        long long x1 = edgeX(top, bottom, row);
        long long x2 = row < middle.y ? edgeX(top, middle, row) : edgeX(middle, bottom, row);
        int y = int((row + 32LL * h) % h);
        long long start = (std::min(x1, x2) + wrapW) % w;
        long long end = (std::max(x1, x2) + wrapW) % w;
        // The end column is exclusive. With w = 64, a span from 48 to 64 has its end wrapped to 0,
        // and this puts it back at 64.
        if (end < start) end += w;
        start = std::clamp<long long>(start, 0, w);
        end = std::clamp<long long>(end, 0, w);
        for (long long x = start; x < end; x++) {
            if (transparentAt(block, int(x), y)) return true;
        }
    }
    return false;
}

MeshObject* trimTransparentFaces(MeshObject* object, int passes, const TexturePixelTable& images)
{
    bool any = false;
    for (int f = 0; f < object->faceCount; f++) {
        // This overwrites the caller's tags, even when the function then returns null.
        object->faces[f].tag = object->faces[f].select != 0 ? 1 : 0;
        any |= object->faces[f].tag != 0;
    }
    if (!any) return nullptr;
    MeshObject* result = MeshObject_duplicate(object);
    for (int pass = 0; pass < passes && result; pass++) {
        // Each pass makes a new object and releases its input; a null result ends the loop.
        MeshObject* next = tesselateSelectedFaces(result, 1);
        deleteMeshObject(result);
        result = next;
    }
    if (!result) return nullptr;
    for (int f = 0; f < result->faceCount; f++) {
        MeshFace& face = result->faces[f];
        if (face.tag == 0) continue;
        const TexturePixels* block = texturePixelsFor(images, face.texture);
        bool valid = true;
        for (int k = 0; k < 3; k++) valid &= face.v[k] >= 0 && face.v[k] < result->vertexCount;
        // Such a face cannot be sampled, so it is kept, and the bad indices never reach the vertex
        // array.
        if (!block || !valid) {
            face.tag = kTrimKept;
            continue;
        }
        // Samples 0 to 2 are the corners and 3 is their average, the centre.
        Vector2 uv[4];
        uv[3] = {0.0f, 0.0f};
        for (int k = 0; k < 3; k++) {
            uv[k] = result->vertices[face.v[k]].uv;
            uv[3] = {uv[3].x + uv[k].x, uv[3].y + uv[k].y};
        }
        uv[3] = {uv[3].x / 3.0f, uv[3].y / 3.0f};
        bool transparent = true;
        // One opaque sample is enough to keep the face.
        for (int s = 0; s < 4 && transparent; s++) {
            transparent = transparentAt(*block, wrapTexel(uv[s].x, block->width), wrapTexel(uv[s].y, block->height));
        }
        face.tag = transparent ? kTrimTransparent : kTrimKept;
    }
    MeshObject* unmarked = extractTaggedFaces(result, kTrimUnmarked);
    MeshObject* kept = extractTaggedFaces(result, kTrimKept);
    if (!unmarked || !kept) {
        deleteMeshObject(unmarked);
        deleteMeshObject(kept);
        return result;
    }
    MeshObject* cleaned = mergeCoincidentVertices(kept, 1.0f);
    if (cleaned) {
        MeshObject* remeshed = remeshCoplanarWelded(cleaned);
        deleteMeshObject(cleaned);
        cleaned = remeshed ? mergeCoincidentVertices(remeshed, 1.0f) : nullptr;
        deleteMeshObject(remeshed);
    }
    deleteMeshObject(kept);
    deleteMeshObject(result);
    // The builder holds exactly what is joined, so nothing is cut short.
    MeshBuilder builder;
    int vertices = unmarked->vertexCount + (cleaned ? cleaned->vertexCount : 0);
    int faces = unmarked->faceCount + (cleaned ? cleaned->faceCount : 0);
    MeshBuilder_init(&builder, vertices, faces);
    MeshBuilder_appendLocal(&builder, unmarked);
    if (cleaned) MeshBuilder_appendLocal(&builder, cleaned);
    MeshObject* joined = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    // The name has to be copied before unmarked is deleted.
    copyObjectName(joined, unmarked);
    deleteMeshObject(unmarked);
    deleteMeshObject(cleaned);
    for (int f = 0; f < joined->faceCount; f++) {
        const int* v = joined->faces[f].v;
        // A face that uses one vertex twice, such as (4, 7, 4), has no area and is filtered out by
        // the extraction below.
        joined->faces[f].tag = (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) ? 1 : 0;
    }
    MeshObject* trimmed = extractTaggedFaces(joined, 0);
    if (trimmed) {
        deleteMeshObject(joined);
    } else {
        // If that extraction yields nothing, the joined object itself is returned, so it must not
        // be deleted.
        trimmed = joined;
    }
    trimmed->position = object->position;
    trimmed->rotation = object->rotation;
    trimmed->sceneId = object->sceneId;
    for (int f = 0; f < trimmed->faceCount; f++) {
        trimmed->faces[f].tag = 0;
        trimmed->faces[f].select = 0;
    }
    trimmed->modified = 1;
    return trimmed;
}
