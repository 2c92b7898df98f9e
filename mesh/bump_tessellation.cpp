// TESSELATEBUMP's displaced subdivision and the per-face texture islands.
#include "mesh/bump_tessellation.h"

#include <cmath>
#include <cstring>

#include "mesh/edge_tessellation.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_sort.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"

using tessellation::faceInRange;

namespace {

// Floor modulo of the truncated texel coordinate w x t; -1 when not finite.
int wrapTexel(float t, int w)
{
    // With w = 256, t = 1.25 gives 320 and then texel 64; t = -0.25 gives -64, which the
    // correction below lifts to 192. The texture thus repeats in both directions.
    const double x = std::trunc(static_cast<double>(w) * t);
    // Converting an infinity or NaN to int would be undefined, so such coordinates are reported as
    // -1 and the caller leaves the vertex in place.
    if (!std::isfinite(x)) return -1;
    double m = std::fmod(x, static_cast<double>(w));
    if (m < 0) m += w;
    return static_cast<int>(m);
}

void displace(MeshVertex* v, float amount, float k, const BumpSlotPixels* slots, int slotCount)
{
    // During displacement mark holds the texture slot number that giveSlots wrote; a number
    // outside the slots means the vertex does not move.
    const int s = v->mark;
    if (s < 0 || s >= slotCount) return;
    const BumpSlotPixels& slot = slots[s];
    if (slot.inUse != 1 || !slot.pixels || slot.width <= 0 || slot.height <= 0) return;
    // Checks that width x height pixels are present by dividing, so the product cannot overflow:
    // 15 bytes for a 4 x 4 slot give 3, less than 4, and are refused.
    if (slot.size / static_cast<std::size_t>(slot.width) < static_cast<std::size_t>(slot.height)) return;
    const int m = wrapTexel(v->uv.x, slot.width);
    const int n = wrapTexel(v->uv.y, slot.height);
    if (m < 0 || n < 0) return;
    const float h = slot.pixels[static_cast<std::size_t>(m) + static_cast<std::size_t>(slot.width) * n] / 255.0f;
    // k is minus a fifth of the object's radius, so a positive amount pushes against the normal.
    // For radius 10, amount 0.5 and a pixel of 255, d is 0.5 x -2 x 1 = -1.
    const float d = amount * k * h;
    v->pos.x += v->normal.x * d;
    v->pos.y += v->normal.y * d;
    v->pos.z += v->normal.z * d;
}

// The face count after passes four-way cuts of the tag-1 faces.
int64_t facesAfterPasses(const MeshObject* object, int passes, int64_t* tagged0)
{
    // Each pass replaces a tagged face by four tagged ones. Of 10 faces with 2 tagged, one pass
    // makes 16 with 8 tagged, the second 40 with 32. The loop ends once the limit is passed, which
    // keeps the numbers small; the result is then just some value above the limit.
    int64_t tagged = 0;
    for (int f = 0; f < object->faceCount; f++)
        tagged += object->faces[f].tag == 1 && faceInRange(object, object->faces[f]);
    *tagged0 = tagged;
    if (tagged == 0) return object->faceCount;
    int64_t faces = object->faceCount;
    for (int p = 0; p < passes && faces <= kBumpFaceLimit; p++) {
        faces += 3 * tagged;
        tagged *= 4;
    }
    return faces;
}

}  // namespace

// Returns a new object that the caller owns, or null when the object is null, the face limit would
// be exceeded or a copy or pass fails. The input keeps its shape, but its vertex normals are
// recomputed.
MeshObject* tessellateAndBump(int passCount, float amount, MeshObject* object, bool keepBorders,
                              const BumpSlotPixels* slots, int slotCount)
{
    if (!object) return nullptr;
    if (!slots || slotCount < 0) slotCount = 0;
    if (slotCount > kBumpSlotCount) slotCount = kBumpSlotCount;
    // The first pass counts as no cut: a passCount of 1 or less only displaces, 3 cuts twice.
    int passes = passCount > 1 ? passCount - 1 : 0;
    int64_t tagged = 0;
    if (facesAfterPasses(object, passes, &tagged) > kBumpFaceLimit) return nullptr;
    if (tagged == 0) passes = 0;  // nothing to cut: every pass would be a copy
    // Measured on the uncut input, so the depth of the relief does not depend on the number of
    // passes.
    const float r = getObjectRadius(object);
    const float k = -r / 5.0f;
    computeVertexNormalsShared(object, -1);

    MeshObject* S = MeshObject_duplicate(object);
    for (int p = 0; p < passes && S; p++) {
        // Each pass makes a new object and the previous one is freed at once. A failed pass leaves
        // S null, which ends the loop with nothing left to free.
        MeshObject* next = tesselateSelectedFaces(S, 1);
        deleteMeshObject(S);
        S = next;
    }
    if (!S) return nullptr;
    const int V = S->vertexCount;
    // Only faces with a tag other than 0 hand out their texture. A vertex shared by faces with
    // different textures keeps that of the last face.
    auto giveSlots = [&]() {
        for (int f = 0; f < S->faceCount; f++) {
            const MeshFace& face = S->faces[f];
            if (face.tag == 0 || !faceInRange(S, face)) continue;
            for (int c = 0; c < 3; c++) S->vertices[face.v[c]].mark = face.texture;
        }
    };
    if (keepBorders) {
        sortVerticesAlongLongestAxis(S);
        computeFaceNeighbours(S);
        for (int i = 0; i < V; i++) {
            S->vertices[i].mark = 0;
            S->vertices[i].flag = 0;
        }
        for (int f = 0; f < S->faceCount; f++) {
            const MeshFace& face = S->faces[f];
            if (!faceInRange(S, face)) continue;
            for (int c = 0; c < 3; c++) {
                // Both ends of an open edge are flagged and then passed over by the displacement,
                // so the outline stays where it was.
                if (face.neighbour[c] != -1) continue;
                S->vertices[face.v[c]].flag = 1;
                S->vertices[face.v[(c + 1) % 3]].flag = 1;
            }
        }
        giveSlots();
        for (int i = 0; i < V; i++) {
            if (S->vertices[i].flag == 0) displace(&S->vertices[i], amount, k, slots, slotCount);
        }
    } else {
        // -1 is no slot, so vertices used by no tagged face stay in place.
        for (int i = 0; i < V; i++) S->vertices[i].mark = -1;
        giveSlots();
        for (int i = 0; i < V; i++) displace(&S->vertices[i], amount, k, slots, slotCount);
    }
    // The normals that steered the displacement describe the surface before it, so they are
    // computed anew from the moved positions.
    computeVertexNormals(S, -1);
    return S;
}

void appendFacesAsIslands(MeshBuilder* builder, MeshObject* object)
{
    if (!builder || !object) return;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 0;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].select = static_cast<int16_t>(f + 1);
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (!faceInRange(object, face)) continue;
        // Tested before anything of the face is written, so a full builder holds complete faces
        // only; the remaining faces are dropped.
        if (builder->vertexCount + 3 > builder->vertexCapacity || builder->faceCount >= builder->faceCapacity) return;
        float bu = 10000000.0f, bv = 10000000.0f;
        for (int c = 0; c < 3; c++) {
            const Vector2& uv = object->vertices[face.v[c]].uv;
            if (uv.x < bu) bu = uv.x;
            if (uv.y < bv) bv = uv.y;
        }
        // The shift is a whole number, so a repeating texture looks the same. A lowest u of 2.3
        // gives su = 3, and corners at 2.3 and 2.9 become -0.7 and -0.1. One shift serves all
        // three corners, so the face's mapping is not torn.
        const double su = std::isfinite(bu) ? std::trunc(static_cast<double>(bu)) + 1.0 : 0.0;
        const double sv = std::isfinite(bv) ? std::trunc(static_cast<double>(bv)) + 1.0 : 0.0;
        MeshFace& out = builder->faces[builder->faceCount++];
        // Copies the whole face, including the select number given above; the corner words still
        // name the source's vertices until the loop below replaces them.
        out = face;
        for (int c = 0; c < 3; c++) {
            const MeshVertex& from = object->vertices[face.v[c]];
            const int n = builder->vertexCount++;
            MeshVertex& to = builder->vertices[n];
            to = MeshVertex{};
            to.pos = from.pos;
            to.normal = from.normal;
            std::memcpy(to.colour, from.colour, sizeof to.colour);
            to.uv = Vector2{static_cast<float>(from.uv.x - su), static_cast<float>(from.uv.y - sv)};
            to.uv2 = from.uv2;
            out.v[c] = n;
            // Index and pointer must name the same vertex; the pointer leads into the builder's
            // own array and holds only while that array stays in place.
            out.vp[c] = &to;
        }
    }
}

MeshObject* tessellateIntoFaceIslands(MeshObject* object)
{
    if (!object) return nullptr;
    MeshObject* current = MeshObject_duplicate(object);
    for (int pass = 0; pass < 3 && current; pass++) {
        // Checked before every pass because the count grows between them: three passes can
        // multiply it by up to 64.
        if (current->faceCount > kBumpFaceLimit / 4) {  // a pass may quadruple the faces
            deleteMeshObject(current);
            return nullptr;
        }
        MeshObject* next = tesselateByLength(current, 2.0f);
        deleteMeshObject(current);
        current = next;
    }
    if (!current) return nullptr;
    MeshBuilder builder;
    MeshBuilder_initLarge(&builder);
    appendFacesAsIslands(&builder, current);
    MeshObject* result = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    deleteMeshObject(current);
    // The builder received only faces and vertices, so placement, kind and scene id are carried
    // over from the input by hand.
    result->position = object->position;
    result->rotation = object->rotation;
    result->kind = object->kind;
    result->sceneId = object->sceneId;
    return result;
}
