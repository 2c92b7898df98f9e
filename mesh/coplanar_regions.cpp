// Region-by-region rebuilds and the region frames of the lightmap mapping.
#include "mesh/coplanar_regions.h"

#include <cmath>
#include <vector>

#include "base/edge_list.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/vertex_normals.h"

namespace {

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 scale(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot3(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross3(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector3 unit(Vector3 v)
{
    vec3Normalize(&v);
    return v;
}

// Guards lookups that use a face corner as a vertex index: callers leave out any face with a
// negative corner or one at or above vertexCount.
bool cornersValid(const MeshObject* object, const MeshFace& face)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// Copies region after region (face tags 1 .. regions) into a new object:
// the used vertices whole in vertex order, the faces whole with their
// corners renumbered.
MeshObject* rebuildByRegion(MeshObject* source, int regions)
{
    // Not reset between regions: a face reads only entries of its own region's vertices, which
    // were rewritten just before, so older numbers are never seen.
    std::vector<int> remap(source->vertexCount, -1);
    std::vector<char> used(source->vertexCount, 0);
    // Region lists of faces, so each region costs its own faces plus one
    // pass over the vertices.
    std::vector<std::vector<int>> members(regions + 1);
    for (int f = 0; f < source->faceCount; f++) {
        int tag = source->faces[f].tag;
        // A face with a corner out of range is dropped here, so it is neither counted nor copied.
        if (tag >= 1 && tag <= regions && cornersValid(source, source->faces[f])) members[tag].push_back(f);
    }
    // A vertex counts once for each region using it, so the total can exceed the source's count.
    // Two triangles sharing an edge have 4 vertices, but as separate regions they need 3 + 3 = 6.
    // The 64-bit sums are checked before being narrowed to int.
    long long vertexTotal = 0;
    long long faceTotal = 0;
    for (int g = 1; g <= regions; g++) {
        for (int f : members[g]) {
            for (int k = 0; k < 3; k++) used[source->faces[f].v[k]] = 1;
        }
        for (int i = 0; i < source->vertexCount; i++) {
            vertexTotal += used[i];
            // Clearing while counting leaves the flags all zero for the next region and for the
            // copying pass.
            used[i] = 0;
        }
        faceTotal += static_cast<long long>(members[g].size());
    }
    MeshObject* result = newMeshObject();
    if (vertexTotal > 0x7FFFFFF || faceTotal <= 0) {
        MeshObject_allocate(result, 0, 0);
        return result;
    }
    MeshObject_allocate(result, static_cast<int>(vertexTotal), static_cast<int>(faceTotal));
    int o = 0;
    int t = 0;
    // Walks the same lists in the same order as the counting pass, so o and t end exactly at the
    // allocated totals.
    for (int g = 1; g <= regions; g++) {
        for (int f : members[g]) {
            for (int k = 0; k < 3; k++) used[source->faces[f].v[k]] = 1;
        }
        for (int i = 0; i < source->vertexCount; i++) {
            if (!used[i]) continue;
            used[i] = 0;
            // If 3 vertices are already written and this region uses source vertices 2, 5 and 7,
            // they become 3, 4 and 5.
            remap[i] = o;
            result->vertices[o++] = source->vertices[i];
        }
        for (int f : members[g]) {
            MeshFace& to = result->faces[t++];
            to = source->faces[f];
            setIntTriple(to.v, remap[to.v[0]], remap[to.v[1]], remap[to.v[2]]);
        }
    }
    // The faces were copied whole, so until this call their corner pointers still lead into the
    // source's vertices.
    refreshFaceVertexPointers(result);
    computeVertexNormals(result, -1);
    return result;
}

}  // namespace

MeshObject* splitCoplanarRegions(MeshObject* source)
{
    for (int f = 0; f < source->faceCount; f++) {
        source->faces[f].tag = 0;
        source->faces[f].select = 0;
    }
    computeFaceNeighbours(source);
    int g = 0;
    // Seeds are taken in ascending face order, so regions are numbered by their lowest seed, and a
    // face tagged by an earlier fill starts no region.
    for (int f = 0; f < source->faceCount; f++) {
        if (source->faces[f].tag != 0) continue;
        g++;
        tagCoplanarFacesByTable(source, f, f, g);
        source->faces[f].tag = g;  // a seed that fails its own test still closes its region
    }
    MeshObject* result = rebuildByRegion(source, g);
    copyObjectSettings(result, source);
    return result;
}

MeshObject* separateMappedRegions(MeshObject* source)
{
    for (int f = 0; f < source->faceCount; f++) source->faces[f].tag = 0;
    int g = 0;
    for (int f = 0; f < source->faceCount; f++) {
        if (source->faces[f].tag != 0) continue;
        g++;
        tagMappedCoplanarFaces(source, f, f, g);
        // The seed is tagged even if the fill left it out; with tag 0 the rebuild would skip it.
        source->faces[f].tag = g;
    }
    MeshObject* result = rebuildByRegion(source, g);
    // Held across the settings copy, so the result keeps the value it had after the rebuild.
    int drawFlags = result->drawFlags;
    copyObjectSettings(result, source);
    result->drawFlags = drawFlags;
    return result;
}

// Grows the regions twice: once to count them and size the array, then again from cleared tags to
// handle each in turn. Each frame is fitted by choosing a boundary edge as one side's direction
// and measuring the boundary along and across it.
RegionFrame* mapCoplanarRegionsToLightmap(MeshObject* object, int* regionCount)
{
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    int regions = 0;
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces[f].tag != 0) continue;
        regions++;
        tagCoplanarFaces(object, f, f, regions);
        object->faces[f].tag = regions;
    }
    RegionFrame* frames = new RegionFrame[regions + 2]();
    if (regionCount) *regionCount = regions;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;

    // Only moves forward: tags are not removed in this loop, so faces already passed need no
    // second look.
    int seed = 0;
    for (int i = 1; i <= regions; i++) {
        while (seed < object->faceCount && object->faces[seed].tag != 0) seed++;
        if (seed >= object->faceCount) break;
        tagCoplanarFaces(object, seed, seed, i);
        object->faces[seed].tag = i;
        std::vector<int> members;
        for (int f = 0; f < object->faceCount; f++) {
            if (object->faces[f].tag == i && cornersValid(object, object->faces[f])) members.push_back(f);
        }
        Vector3 n = object->faces[seed].normal;
        // The last member with a normal longer than 0.5 decides n; the seed's own normal stays
        // only when no member has one.
        for (int f : members) {
            if (vec3Length(&object->faces[f].normal) > 0.5f) n = object->faces[f].normal;
        }
        EdgeSet boundary;
        EdgeSet_construct(&boundary);
        edgeSetInit(&boundary, 3 * static_cast<int>(members.size()) + 3);
        // Edges go in along each face's corner order, because the search below continues from an
        // edge's end to an edge starting there.
        for (int f : members) {
            const int32_t* v = object->faces[f].v;
            edgeSetToggle(&boundary, v[0], v[1]);
            edgeSetToggle(&boundary, v[1], v[2]);
            edgeSetToggle(&boundary, v[2], v[0]);
        }
        auto pos = [&](int index) -> const Vector3& { return object->vertices[index].pos; };
        int chosen = -1;
        int chosenNext = -1;
        float best = 0.0f;
        bool closed = true;
        if (boundary.count > 2) {
            for (int e = 0; e < boundary.count; e++) {
                int fv = boundary.items[e].a;
                int sv = boundary.items[e].b;
                int next = edgeSetFindFrom(&boundary, sv);
                if (next < 0) {
                    closed = false;  // the boundary does not close: no frame for this region
                    break;
                }
                int gv = boundary.items[next].b;
                // m lies in the plane, square to the edge. With n = (0,0,1), f = (0,0,0) and s =
                // (4,0,0), m is (0,1,0) and offset 0, so a point at y = -3 passes while one
                // further than toleranceSmall above y = 0 rules the edge out.
                Vector3 m = unit(cross3(n, sub(pos(sv), pos(fv))));
                float offset = dot3(m, pos(fv));
                bool qualifies = true;
                for (int k = 0; k < boundary.count && qualifies; k++) {
                    for (int w : {boundary.items[k].a, boundary.items[k].b}) {
                        if (w == fv || w == sv || w == gv) continue;
                        if (dot3(m, pos(w)) - offset > toleranceSmall) {
                            qualifies = false;
                            break;
                        }
                    }
                }
                if (!qualifies) continue;
                Vector3 toG = sub(pos(gv), pos(fv));
                Vector3 toS = sub(pos(sv), pos(fv));
                // Favours long sides: on a 4 by 3 rectangle an edge of length 4 scores 5 + 4 = 9,
                // one of length 3 scores 5 + 3 = 8. The strict comparison keeps the first of equal
                // scores and never picks a score of zero.
                float score = vec3Length(&toG) + vec3Length(&toS);
                if (score > best) {
                    best = score;
                    chosen = e;
                    chosenNext = gv;
                }
            }
        }
        // A boundary found open discards even an edge chosen before the gap was met.
        if (closed && chosen >= 0) {
            int fv = boundary.items[chosen].a;
            int sv = boundary.items[chosen].b;
            // The axes start at s: d1 runs back to f and d2 is square to it in the plane. For f =
            // (0,0,0), s = (4,0,0), n = (0,0,1) they are (-1,0,0) and (0,-1,0).
            Vector3 d1 = unit(sub(pos(fv), pos(sv)));
            Vector3 d2 = unit(cross3(n, d1));
            Vector3 o = pos(sv);
            // Both minima start at 0, the coordinate of s itself, so they can only move the corner
            // backwards. A point at -1 along d1 shifts the origin by one unit and lengthens that
            // side by as much.
            float c = 0.0f;
            float d = 0.0f;
            for (int k = 0; k < boundary.count; k++) {
                for (int w : {boundary.items[k].a, boundary.items[k].b}) {
                    Vector3 rel = sub(pos(w), o);
                    c = std::fmin(c, dot3(rel, d2));
                    d = std::fmin(d, dot3(rel, d1));
                }
            }
            Vector3 origin = add(add(o, scale(d1, d)), scale(d2, c));
            float sideI = 0.0f;
            float sideH = 0.0f;
            for (int k = 0; k < boundary.count; k++) {
                for (int w : {boundary.items[k].a, boundary.items[k].b}) {
                    Vector3 rel = sub(pos(w), origin);
                    sideI = std::fmax(sideI, std::fabs(dot3(rel, d1)));
                    sideH = std::fmax(sideH, std::fabs(dot3(rel, d2)));
                }
            }
            RegionFrame& frame = frames[i];
            frame.origin = origin;
            // The side fields hold end points in object space, not directions; subtract origin to
            // get the side vector.
            frame.firstSide = add(origin, scale(d1, sideI));
            frame.secondSide = add(origin, scale(d2, sideH));
            frame.normal = n;
            const Vector2& uf = object->vertices[fv].uv;
            const Vector2& us = object->vertices[sv].uv;
            const Vector2& ug = object->vertices[chosenNext].uv;
            frame.uvAlong = {uf.x - us.x, uf.y - us.y, 0.0f};
            frame.uvNext = {ug.x - us.x, ug.y - us.y, 0.0f};
            // Marking through the faces also reaches vertices inside the region, which no boundary
            // edge names, and lets each vertex be computed once.
            for (int v = 0; v < object->vertexCount; v++) object->vertices[v].mark = 0;
            for (int f : members) {
                for (int k = 0; k < 3; k++) object->vertices[object->faces[f].v[k]].mark = 1;
            }
            // uv2 is stored per vertex, so a vertex used by several framed regions keeps the
            // values of the highest-numbered one. On a 4 by 3 frame, a point 2 along d1 and 3
            // along d2 gets (0.5, 1).
            for (int v = 0; v < object->vertexCount; v++) {
                MeshVertex& vertex = object->vertices[v];
                if (vertex.mark == 0) continue;
                Vector3 rel = sub(vertex.pos, origin);
                // A side of zero length gives 0 instead of a division by zero.
                vertex.uv2 = {sideI != 0.0f ? dot3(rel, d1) / sideI : 0.0f,
                              sideH != 0.0f ? dot3(rel, d2) / sideH : 0.0f};
            }
        }
        // Reached for regions without a frame too, since the break on an open boundary leaves only
        // the edge loop.
        edgeSetFree(&boundary);
    }
    return frames;
}
