// Four- and nine-way smoothing subdivision and the NaN clean-up.
#include "mesh/smoothing_subdivision.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/math3d.h"
#include "mesh/corner_mapping.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_sort.h"
#include "mesh/mesh_weld.h"
#include "mesh/vertex_normals.h"

namespace {

// Splits triangles into four or nine, then welds and smooths the pieces. tagSplitFaces marks the
// usable faces and numbers their directed edges; the split functions place new vertices by those
// numbers and look them up again while writing faces; smoothAndFinish welds the duplicates,
// averages positions and restores the mapping seams. applySubdivision wraps this for a partial
// selection and ends with removeNanGeometry. Face tags carry the choice of faces between steps, so
// a step that rewrites them must not come between the marking and its use.
struct SubdivisionEdge {
    int32_t a, b;
};

// The directed edges of the faces that take part, in the order they were
// first added; an identical edge (same first, same second vertex) is kept once.
struct SubdivisionEdgeList {
    std::vector<SubdivisionEdge> edges;
    // Maps a packed vertex pair to its position in edges; the split functions compute new vertex
    // numbers from that position, so entries must not be reordered or removed.
    std::unordered_map<uint64_t, int32_t> index;

    static uint64_t key(int32_t a, int32_t b)
    {
        // The cast through uint32_t stops a negative b from spreading sign bits over the upper
        // half. The pair (1, 2) becomes 0x0000000100000002 and (2, 1) a different key, which keeps
        // the two directions apart.
        return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
    }
    void addDirectedEdge(int32_t a, int32_t b)
    {
        // The size is read before the push, so it is the index the new edge will get; for a known
        // key emplace changes nothing and the push is skipped.
        if (index.emplace(key(a, b), static_cast<int32_t>(edges.size())).second) edges.push_back({a, b});
    }
    // at() throws for a pair that was never added, so ask only for edges of faces tagged 1 by
    // tagSplitFaces.
    int32_t find(int32_t a, int32_t b) const { return index.at(key(a, b)); }
};

bool cornersValid(const MeshObject* o, const MeshFace& f)
{
    for (int c = 0; c < 3; c++) {
        if (f.v[c] < 0 || f.v[c] >= o->vertexCount) return false;
    }
    return true;
}

// Tags the faces that take part (1) and collects their edges.
int tagSplitFaces(MeshObject* source, SubdivisionEdgeList* list)
{
    list->edges.reserve(static_cast<size_t>(3 * source->faceCount));
    int taking = 0;
    for (int f = 0; f < source->faceCount; f++) {
        MeshFace& face = source->faces[f];
        bool keep = cornersValid(source, face);
        if (keep) {
            for (int c = 0; c < 3; c++) {
                const Vector3& p = source->vertices[face.v[c]].pos;
                const Vector3& q = source->vertices[face.v[(c + 1) % 3]].pos;
                // Negated so that a NaN distance also drops the face.
                if (!(squaredDistance(p, q) > toleranceSmall)) keep = false;
            }
        }
        face.tag = keep ? 1 : 0;
        if (!keep) continue;
        taking++;
        list->addDirectedEdge(face.v[0], face.v[1]);
        list->addDirectedEdge(face.v[1], face.v[2]);
        list->addDirectedEdge(face.v[2], face.v[0]);
    }
    return taking;
}

// A new vertex at a + t (b - a), uv likewise, with the data of `data`.
MeshVertex pointOnEdge(const MeshVertex& a, const MeshVertex& b, float t, const MeshVertex& data)
{
    // Starting from a full copy carries over the fields not set below, so the caller decides which
    // end supplies them; mark, flag and work start at 0 for the new vertex.
    MeshVertex v = data;
    v.pos = {a.pos.x + (b.pos.x - a.pos.x) * t, a.pos.y + (b.pos.y - a.pos.y) * t, a.pos.z + (b.pos.z - a.pos.z) * t};
    v.uv = {a.uv.x + (b.uv.x - a.uv.x) * t, a.uv.y + (b.uv.y - a.uv.y) * t};
    v.mark = 0;
    v.flag = 0;
    v.work = 0;
    return v;
}

void setFace(MeshObject* w, int* count, const MeshFace& source, int a, int b, int c)
{
    MeshFace& f = w->faces[(*count)++];
    // The whole record is copied first, so the pieces inherit the face's attributes. The copied vp
    // pointers do not belong to w, which is why smoothAndFinish refreshes them before anything
    // else.
    f = source;
    setIntTriple(f.v, a, b, c);
}

// Weld, two passes of neighbour averaging with open-edge vertices fixed,
// the seams split again.
MeshObject* smoothAndFinish(MeshObject* w, const MeshObject* source)
{
    refreshFaceVertexPointers(w);
    // The mapping goes onto the faces before the weld merges vertices, so that
    // splitVerticesByMapping can part them again after the smoothing.
    storeMappingOnFaces(w);
    MeshObject* m = weldMesh(w, toleranceSmall, 100.0f);
    deleteMeshObject(w);
    if (!m) return nullptr;
    computeFaceNeighbours(m);
    const int n = m->vertexCount;
    std::vector<uint8_t> movable(static_cast<size_t>(n), 1);
    for (int f = 0; f < m->faceCount; f++) {
        const MeshFace& face = m->faces[f];
        for (int e = 0; e < 3; e++) {
            // A negative neighbour means that no face lies across the edge from corner e to the
            // next, so both its ends are pinned and the border keeps its shape.
            if (face.neighbour[e] < 0) {
                movable[static_cast<size_t>(face.v[e])] = 0;
                movable[static_cast<size_t>(face.v[(e + 1) % 3])] = 0;
            }
        }
    }
    // Neighbour lists in face order, as one array with per-vertex starts.
    std::vector<int32_t> start(static_cast<size_t>(n) + 1, 0);
    for (int f = 0; f < m->faceCount; f++) {
        // Counts go one slot late so that the running sum below turns them into starts. Two
        // vertices with 3 faces and 1 face give 0, 6, 2 and then 0, 6, 8: the second list occupies
        // entries 6 and 7.
        for (int c = 0; c < 3; c++) start[static_cast<size_t>(m->faces[f].v[c]) + 1] += 2;
    }
    for (int i = 0; i < n; i++) start[static_cast<size_t>(i) + 1] += start[static_cast<size_t>(i)];
    // A separate write cursor per vertex; start has to stay intact because the averaging reads the
    // list bounds from it.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    std::vector<int32_t> list(static_cast<size_t>(start[static_cast<size_t>(n)]));
    for (int f = 0; f < m->faceCount; f++) {
        const int32_t* v = m->faces[f].v;
        for (int c = 0; c < 3; c++) {
            const size_t at = static_cast<size_t>(v[c]);
            // a face (a, b, c) lists b, c for a; a, c for b; a, b for c
            const int32_t first = c == 0 ? v[1] : v[0];
            const int32_t second = c == 2 ? v[1] : v[2];
            // Around a closed fan each neighbour is entered twice, once from either face at the
            // shared edge, so the mean weighs them equally.
            list[static_cast<size_t>(fill[at]++)] = first;
            list[static_cast<size_t>(fill[at]++)] = second;
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < n; i++) {
            if (!movable[static_cast<size_t>(i)]) continue;
            Vector3 sum = {0.0f, 0.0f, 0.0f};
            const int from = start[static_cast<size_t>(i)], to = start[static_cast<size_t>(i) + 1];
            for (int k = from; k < to; k++) {
                const Vector3& p = m->vertices[list[static_cast<size_t>(k)]].pos;
                sum.x += p.x;
                sum.y += p.y;
                sum.z += p.z;
            }
            const float count = static_cast<float>(to - from);  // 0 gives NaN: dropped by the NaN clean-up
            // Written in place: vertices later in the pass already average over the moved
            // positions. The result therefore depends on the vertex order, and the loop can't be
            // run in parallel without changing it.
            m->vertices[i].pos = {sum.x / count, sum.y / count, sum.z / count};
        }
    }
    for (int f = 0; f < m->faceCount; f++) m->faces[f].tag = m->faces[f].select = 0;
    splitVerticesByMapping(m);
    for (int f = 0; f < m->faceCount; f++) m->faces[f].tag = m->faces[f].select = 0;
    // copyObjectSettings would bring in the source's drawFlags, so the mesh's own value is held
    // across the call.
    const int32_t drawFlags = m->drawFlags;
    copyObjectName(m, source);
    copyObjectSettings(m, source);
    m->drawFlags = drawFlags;
    computeVertexNormals(m, -1);
    return m;
}

// The subdivision of the selected faces appended to the others, or of the
// whole source; then the NaN clean-up.
MeshObject* applySubdivision(MeshObject* source, MeshObject* (*subdivide)(MeshObject*))
{
    if (!source || source->faceCount <= 0 || !source->faces) return nullptr;
    int marked = 0;
    for (int f = 0; f < source->faceCount; f++) marked += source->faces[f].select != 0 ? 1 : 0;
    MeshObject* result = nullptr;
    // With none or all of the faces selected the whole source is subdivided. With 3 of 10
    // selected, those 3 go through subdivide and the other 7 are joined on afterwards.
    if (marked > 0 && marked < source->faceCount) {
        // Both extractions below choose by tag, so the selection is copied there first; the
        // separate objects also leave the source's vertex order alone in this branch.
        for (int f = 0; f < source->faceCount; f++) source->faces[f].tag = source->faces[f].select;
        MeshObject* unselected = extractTaggedFaces(source, 0);
        MeshObject* selected = extractTaggedFaces(source, 1);
        MeshObject* smoothed = selected ? subdivide(selected) : nullptr;
        deleteMeshObject(selected);
        if (!unselected) {
            result = smoothed;
        } else {
            appendMeshObject(unselected, smoothed);
            deleteMeshObject(smoothed);
            result = unselected;
        }
    } else {
        result = subdivide(source);
    }
    if (result) removeNanGeometry(result);
    return result;
}

}  // namespace

MeshObject* subdivideSmooth4(MeshObject* source)
{
    if (!source || source->faceCount <= 0 || !source->faces) return nullptr;
    // Must come before tagSplitFaces, since the edge list stores vertex indices.
    sortVerticesAlongLongestAxis(source);
    SubdivisionEdgeList list;
    const int taking = tagSplitFaces(source, &list);
    if (taking == 0) return nullptr;
    const int nv = source->vertexCount, ne = static_cast<int>(list.edges.size());
    MeshObject* w = newMeshObject();
    copyObjectName(w, source);
    // Vertices are laid out as the originals, then one midpoint per directed edge. Two triangles
    // sharing a side have 4 vertices and 6 directed edges, giving 10 vertices and 8 faces; the
    // shared side has two coincident midpoints, which the weld merges.
    if (!MeshObject_allocateWithin(w, int64_t(nv) + ne, meshCountProduct(4, taking))) {
        deleteMeshObject(w);  // past the object limits: each call quadruples the faces it takes
        return nullptr;
    }
    for (int i = 0; i < nv; i++) w->vertices[i] = source->vertices[i];
    for (int k = 0; k < ne; k++) {
        const MeshVertex& a = source->vertices[list.edges[static_cast<size_t>(k)].a];
        const MeshVertex& b = source->vertices[list.edges[static_cast<size_t>(k)].b];
        w->vertices[nv + k] = pointOnEdge(a, b, 0.5f, a);
    }
    int count = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& s = source->faces[f];
        if (s.tag != 1) continue;
        const int a = s.v[0], b = s.v[1], c = s.v[2];
        const int ab = nv + list.find(a, b), bc = nv + list.find(b, c), ca = nv + list.find(c, a);
        // Three corner pieces and then the middle one, all in the winding of the source face.
        setFace(w, &count, s, a, ab, ca);
        setFace(w, &count, s, ab, b, bc);
        setFace(w, &count, s, bc, c, ca);
        setFace(w, &count, s, ab, bc, ca);
    }
    return smoothAndFinish(w, source);
}

MeshObject* subdivideSmooth9(MeshObject* source)
{
    if (!source || source->faceCount <= 0 || !source->faces) return nullptr;
    sortVerticesAlongLongestAxis(source);
    SubdivisionEdgeList list;
    const int taking = tagSplitFaces(source, &list);
    if (taking == 0) return nullptr;
    const int nv = source->vertexCount, ne = static_cast<int>(list.edges.size());
    MeshObject* w = newMeshObject();
    copyObjectName(w, source);
    // The originals come first, then two points per directed edge, then one centre per face taken:
    // a lone triangle gives 3 + 6 + 1 = 10 vertices and 9 faces.
    if (!MeshObject_allocateWithin(w, int64_t(nv) + 2 * int64_t(ne) + taking, meshCountProduct(9, taking))) {
        deleteMeshObject(w);  // past the object limits
        return nullptr;
    }
    for (int i = 0; i < nv; i++) w->vertices[i] = source->vertices[i];
    for (int k = 0; k < ne; k++) {
        const MeshVertex& a = source->vertices[list.edges[static_cast<size_t>(k)].a];
        const MeshVertex& b = source->vertices[list.edges[static_cast<size_t>(k)].b];
        w->vertices[nv + 2 * k] = pointOnEdge(a, b, 1.0f / 3.0f, a);
        // Each point takes its remaining data from the nearer end, here b at two thirds.
        w->vertices[nv + 2 * k + 1] = pointOnEdge(a, b, 2.0f / 3.0f, b);
    }
    int count = 0, centre = nv + 2 * ne;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& s = source->faces[f];
        if (s.tag != 1) continue;
        const int a = s.v[0], b = s.v[1], c = s.v[2];
        const MeshVertex& va = source->vertices[a];
        const MeshVertex& vb = source->vertices[b];
        const MeshVertex& vc = source->vertices[c];
        MeshVertex& m = w->vertices[centre];
        // With both ends the same this is a copy of va with mark, flag and work cleared; position
        // and uv are replaced by the means below.
        m = pointOnEdge(va, va, 0.0f, va);
        m.pos = {(va.pos.x + vb.pos.x + vc.pos.x) / 3.0f, (va.pos.y + vb.pos.y + vc.pos.y) / 3.0f,
                 (va.pos.z + vb.pos.z + vc.pos.z) / 3.0f};
        m.uv = {(va.uv.x + vb.uv.x + vc.uv.x) / 3.0f, (va.uv.y + vb.uv.y + vc.uv.y) / 3.0f};
        // Edge k owns slots nv + 2k and nv + 2k + 1, the first being nearer its start: with nv =
        // 4, edge 2 has 8 and 9.
        const int eab = nv + 2 * list.find(a, b), ebc = nv + 2 * list.find(b, c), eca = nv + 2 * list.find(c, a);
        const int pAB = eab, qAB = eab + 1, pBC = ebc, qBC = ebc + 1, pCA = eca, qCA = eca + 1, cc = centre;
        setFace(w, &count, s, a, pAB, qCA);
        setFace(w, &count, s, qCA, pAB, cc);
        setFace(w, &count, s, cc, pAB, qAB);
        setFace(w, &count, s, cc, qAB, pBC);
        setFace(w, &count, s, pBC, qAB, b);
        setFace(w, &count, s, qCA, cc, pCA);
        setFace(w, &count, s, pCA, cc, qBC);
        setFace(w, &count, s, qBC, cc, pBC);
        setFace(w, &count, s, qBC, c, pCA);
        centre++;
    }
    return smoothAndFinish(w, source);
}

MeshObject* applyNurbs(MeshObject* source) { return applySubdivision(source, subdivideSmooth9); }
MeshObject* applyNurbsLow(MeshObject* source) { return applySubdivision(source, subdivideSmooth4); }

bool removeNanGeometry(MeshObject* object)
{
    if (!object) return false;
    bool found = false;
    std::vector<uint8_t> valid(static_cast<size_t>(object->vertexCount > 0 ? object->vertexCount : 0), 1);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        if (std::isnan(v.pos.x) || std::isnan(v.pos.y) || std::isnan(v.pos.z)) {
            valid[static_cast<size_t>(i)] = 0;
            found = true;
        }
        if (std::isnan(v.uv.x)) v.uv.x = 0.0f, found = true;
        if (std::isnan(v.uv.y)) v.uv.y = 0.0f, found = true;
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        bool ok = cornersValid(object, face);
        // ok is tested before the lookup, so a corner index outside the vertex array never reaches
        // valid.
        for (int c = 0; ok && c < 3; c++) ok = valid[static_cast<size_t>(face.v[c])] != 0;
        face.tag = ok ? 1 : 0;
        if (!ok) found = true;
    }
    // A repaired uv alone also leads here. When the extraction returns null, the object keeps its
    // present arrays and the NaN positions in them.
    if (found && object->faceCount > 0) {
        if (MeshObject* kept = extractTaggedFaces(object, 1)) {
            adoptMeshArrays(object, kept);
        }
    }
    // Holds the position components as well as the angles, despite its name.
    float* angles[6] = {&object->position.x, &object->position.y, &object->position.z,
                        &object->rotation.x, &object->rotation.y, &object->rotation.z};
    for (float* a : angles) {
        if (std::isnan(*a)) *a = 0.0f, found = true;
    }
    return found;
}
