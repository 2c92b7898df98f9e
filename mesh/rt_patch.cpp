// RT patch subdivision on the edge table.
#include "mesh/rt_patch.h"

#include <cstring>
#include <unordered_set>

#include "base/math3d.h"
#include "mesh/corner_mapping.h"
#include "mesh/edge_tessellation.h"
#include "mesh/mesh_placement.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_weld.h"

using namespace tessellation;

namespace {

// Cuts chosen faces into four and bends the result by lifting edge midpoints. rtPatchFaces stores
// the mapping on the faces, welds a copy, passes it to rtPatchSubdivide and splits the vertices
// again by mapping. rtPatchSubdivide numbers the edges in an EdgeTable, writes the midpoint of
// edge e at vertex V + e, then builds the faces from that same table. The key packs a directed
// vertex pair, so a to b and b to a stay distinct.
uint64_t directedKey(int32_t a, int32_t b)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

}  // namespace

MeshObject* rtPatchSubdivide(MeshObject* object, int32_t selection, float amount)
{
    if (!object) return nullptr;
    const float R = getObjectRadius(object);
    const FaceFilter takesPart = [&](const MeshFace& face) { return selection == -1 || face.tag == selection; };
    // Whether some face holds an edge in a direction: the first such face in
    // face order is the one whose edge lifts, and only its existence counts.
    std::unordered_set<uint64_t> directed;
    // Unselected faces are entered too, so a neighbour that is not cut can still make a shared
    // edge lift. Face (5, 2, 7) enters 5-2, 2-7 and 7-5: edges 2-5 and 5-7 lift, while 2-7 needs
    // another face running 7 to 2.
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        for (int k = 0; k < 3; k++) directed.insert(directedKey(face.v[k], face.v[(k + 1) % 3]));
    }
    EdgeTable table;
    MeshObject* result = beginFourWay(object, &table, takesPart);
    if (!result) return nullptr;
    const int32_t V = object->vertexCount;
    for (int e = 0; e < table.edgeCount; e++) {
        const int32_t l = table.lowVertex[e], h = table.highVertex[e];
        const MeshVertex& lo = object->vertices[l];
        const MeshVertex& hi = object->vertices[h];
        MeshVertex& out = result->vertices[V + e];
        out.pos = mean(lo.pos, hi.pos);
        out.normal = Vector3{lo.normal.x + hi.normal.x, lo.normal.y + hi.normal.y, lo.normal.z + hi.normal.z};
        vec3Normalize(&out.normal);
        out.uv = mean(lo.uv, hi.uv);
        setEdgeBlend(&out, lo, hi);
        if (R > 0.0f && directed.count(directedKey(h, l))) {
            Vector3 d{hi.pos.x - lo.pos.x, hi.pos.y - lo.pos.y, hi.pos.z - lo.pos.z};
            const float L = vec3Length(&d);
            vec3Normalize(&d);
            // The dot product times L is the height of hi above the tangent plane at lo, so an
            // edge lying in that plane stays straight. With u . n = 0.8, L = 5, amount = 0.5 and R
            // = 10, t is 0.2.
            const float t = vec3Dot(&d, &lo.normal) * amount * L / R;
            out.pos.x += t * out.normal.x;
            out.pos.y += t * out.normal.y;
            out.pos.z += t * out.normal.z;
        }
    }
    writeFourWayFaces(result, object, &table, takesPart, PieceFields::RtPatch);
    finishResult(result, object);
    clearTagsAndSelects(result);
    edgeTableFree(&table);
    return result;
}

MeshObject* rtPatchFaces(MeshObject* object, int32_t selection, float amount)
{
    if (!object) return nullptr;
    // Must come before the weld, which merges vertices whose uv differ; the corner maps keep each
    // face's own values for the final split.
    storeMappingOnFaces(object);
    MeshObject* welded = weldTaggedVertices(object, toleranceSmall, 100.0f);
    if (!welded) return MeshObject_duplicate(object);  // nothing to subdivide
    // The weld moves the text to its copy; it stays the object's.
    if (!object->text) {
        object->text = welded->text;
        object->textSize = welded->textSize;
        welded->text = nullptr;
        welded->textSize = 0;
    }
    MeshObject* result = rtPatchSubdivide(welded, selection, amount);
    deleteMeshObject(welded);
    if (result) splitVerticesByMapping(result);
    return result;
}

MeshObject* rtPatchAll(MeshObject* object, float amount) { return rtPatchFaces(object, -1, amount); }
