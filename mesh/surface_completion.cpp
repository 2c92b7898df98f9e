// Completing an open surface with a pushed-out reversed shell.
#include "mesh/surface_completion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/math3d.h"
#include "mesh/corner_mapping.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_weld.h"
#include "mesh/smoothing_subdivision.h"

namespace {

float axisOf(const Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The work state of the reversed copy.
struct Shell {
    MeshObject* c;
    // 0 is a vertex not reached, 1 one on an open edge, and higher numbers count the steps inwards
    // from there.
    std::vector<int32_t> ring;
    std::vector<uint8_t> mark;
    std::vector<int32_t> marked;  // the vertices whose mark is set
    // How far each vertex is to be pushed, before the final factor; border vertices keep 0.
    std::vector<float> height;
    std::vector<Vector3> centroid;
    // Half the longest squared edge of each face, so a squared length and not an edge length.
    std::vector<float> size;
    // The faces of vertex v are the entries from faceStart[v] up to, but not including,
    // faceStart[v + 1]; an entry of -1 is an unused slot.
    std::vector<int32_t> faceStart, faceList;  // the faces of each vertex, in face order

    void setMark(int v)
    {
        if (!mark[static_cast<size_t>(v)]) {
            mark[static_cast<size_t>(v)] = 1;
            marked.push_back(v);
        }
    }
    // Resets just the listed vertices, so clearing for each vertex in turn does not cost a pass
    // over the whole mesh.
    void clearMarks()
    {
        for (int v : marked) mark[static_cast<size_t>(v)] = 0;
        marked.clear();
    }
    bool validFace(int f) const { return f >= 0 && f < c->faceCount; }
};

// Starts the numbering afresh: both ends of every edge without a neighbour get 1, all other
// vertices 0. The neighbour table must have been computed before.
void ringOpenEdges(Shell* s)
{
    std::fill(s->ring.begin(), s->ring.end(), 0);
    for (int f = 0; f < s->c->faceCount; f++) {
        const MeshFace& face = s->c->faces[f];
        for (int e = 0; e < 3; e++) {
            if (face.neighbour[e] >= 0) continue;
            s->ring[static_cast<size_t>(face.v[e])] = 1;
            s->ring[static_cast<size_t>(face.v[(e + 1) % 3])] = 1;
        }
    }
}

// Ring n + 1 to the unringed corners of every face that has a corner at the
// position of a vertex of ring n (squared distance below toleranceSmall);
// the positions are looked up in a grid of cells as wide as the tolerance.
int propagateBorderRings(Shell* s, int n)
{
    MeshObject* c = s->c;
    // The tolerance is compared with squared distances, so its root is the real radius. With cells
    // of that width a match lies at most one cell away on each axis, and the 27 cells searched
    // below suffice.
    const float reach = std::sqrt(toleranceSmall);
    auto cellOf = [reach](float v) { return static_cast<int64_t>(std::floor(v / reach)); };
    auto key = [](int64_t x, int64_t y, int64_t z) {
        // Each cell number keeps 21 bits, so cells far apart can share a key; the distance test on
        // every candidate rejects such strangers.
        return static_cast<uint64_t>((x & 0x1fffff) | ((y & 0x1fffff) << 21) | ((z & 0x1fffff) << 42));
    };
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;
    for (int j = 0; j < c->vertexCount; j++) {
        if (s->ring[static_cast<size_t>(j)] != n) continue;
        const Vector3& p = c->vertices[j].pos;
        cells[key(cellOf(p.x), cellOf(p.y), cellOf(p.z))].push_back(j);
    }
    if (cells.empty()) return 0;
    int given = 0;
    std::vector<int32_t> near;
    for (int f = 0; f < c->faceCount; f++) {
        const MeshFace& face = c->faces[f];
        // Every ring vertex near a corner, with the last corner it matches.
        near.clear();
        for (int k = 0; k < 3; k++) {
            const Vector3& p = c->vertices[face.v[k]].pos;
            const int64_t x = cellOf(p.x), y = cellOf(p.y), z = cellOf(p.z);
            for (int64_t dx = -1; dx <= 1; dx++) {
                for (int64_t dy = -1; dy <= 1; dy++) {
                    for (int64_t dz = -1; dz <= 1; dz++) {
                        auto it = cells.find(key(x + dx, y + dy, z + dz));
                        if (it == cells.end()) continue;
                        for (int32_t j : it->second) {
                            if (squaredDistance(c->vertices[j].pos, p) < toleranceSmall) near.push_back(j);
                        }
                    }
                }
            }
        }
        // A vertex may be listed here more than once when several corners match it. The repeats
        // change nothing, because a corner is numbered only while its ring is 0.
        for (int32_t j : near) {
            // This cannot stay -1: the vertex got into the list by passing the same test against
            // one of these corners.
            int last = -1;
            for (int k = 0; k < 3; k++) {
                if (squaredDistance(c->vertices[face.v[k]].pos, c->vertices[j].pos) < toleranceSmall) last = k;
            }
            for (int o = 1; o <= 2; o++) {
                const int v = face.v[(last + o) % 3];
                if (s->ring[static_cast<size_t>(v)] == 0) {
                    s->ring[static_cast<size_t>(v)] = n + 1;
                    given++;
                }
            }
        }
    }
    // The caller repeats with the next ring until this is 0. That must happen, since each counted
    // vertex leaves ring 0 for good.
    return given;
}

// The running size from g's neighbours, and their vertices near g's centroid marked.
float markNearNeighbourFaces(Shell* s, int g, float d)
{
    // Squared distances are held against half the longest squared edge, so the radius is about
    // 0.71 of that edge: a longest edge of 2 gives a limit of 2 and a radius of about 1.41.
    const float limit = s->size[static_cast<size_t>(g)];
    const Vector3 centre = s->centroid[static_cast<size_t>(g)];
    for (int e = 0; e < 3; e++) {
        const int h = s->c->faces[g].neighbour[e];
        if (!s->validFace(h)) continue;
        // A running mean in which later neighbours weigh more: starting from 4, neighbours of size
        // 2 and then 1 give 3 and then 2.
        d = (s->size[static_cast<size_t>(h)] + d) / 2.0f;
        for (int k = 0; k < 3; k++) {
            const int v = s->c->faces[h].v[k];
            if (squaredDistance(s->c->vertices[v].pos, centre) < limit) s->setMark(v);
        }
    }
    return d;
}

// Both public functions check this first, because the corners are then used as array indices
// without further tests.
bool cornersValid(const MeshObject* o)
{
    for (int f = 0; f < o->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            if (o->faces[f].v[k] < 0 || o->faces[f].v[k] >= o->vertexCount) return false;
        }
    }
    return true;
}

}  // namespace

// Works on an inverted copy: rings are numbered inwards from its open border, a push height is
// built up ring by ring, the vertices are moved along the axis, and the copy is appended. The
// border does not move, so a later weld can join the two sheets.
void addClosingShell(MeshObject* object, int axis)
{
    if (!object || object->faceCount <= 0 || axis < 0 || axis > 2 || !cornersValid(object)) return;
    MeshObject* copy = duplicateInvertedObject(object);
    // The neighbour table shares its words with the corner coordinates: they
    // are kept aside and put back before the copy joins the object.
    std::vector<MeshFace> corners(copy->faces, copy->faces + copy->faceCount);
    computeFaceNeighboursWelded(copy);
    Shell s;
    s.c = copy;
    const size_t nv = static_cast<size_t>(copy->vertexCount), nf = static_cast<size_t>(copy->faceCount);
    s.ring.assign(nv, 0);
    s.mark.assign(nv, 0);
    s.height.assign(nv, 0.0f);
    int below = 0;
    // The push goes against the side most normals point to: +1 when more than half of them are
    // negative along the axis, otherwise -1, also for an even split.
    for (int i = 0; i < object->vertexCount; i++) below += axisOf(object->vertices[i].normal, axis) < 0.0f ? 1 : 0;
    const float e = below > object->vertexCount / 2 ? 1.0f : -1.0f;

    ringOpenEdges(&s);
    int n = 1;
    while (propagateBorderRings(&s, n) > 0) n++;
    // The call that ended the loop numbered nothing, so n is the highest ring in use, or 1 if the
    // surface has no open edge.
    const int last = n;

    s.centroid.resize(nf);
    s.size.resize(nf);
    s.faceStart.assign(nv + 1, 0);
    for (size_t f = 0; f < nf; f++) {
        const MeshFace& face = copy->faces[f];
        const Vector3& a = copy->vertices[face.v[0]].pos;
        const Vector3& b = copy->vertices[face.v[1]].pos;
        const Vector3& c = copy->vertices[face.v[2]].pos;
        s.centroid[f] = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
        float longest = squaredDistance(a, b);
        longest = std::fmax(longest, squaredDistance(b, c));
        longest = std::fmax(longest, squaredDistance(c, a));
        s.size[f] = longest / 2.0f;
        // Counting one slot further on lets the running sum below turn counts into start offsets:
        // counts of 2, 0 and 3 become 0, 2, 2, 5.
        for (int k = 0; k < 3; k++) s.faceStart[static_cast<size_t>(face.v[k]) + 1]++;
    }
    for (size_t i = 0; i < nv; i++) s.faceStart[i + 1] += s.faceStart[i];
    s.faceList.resize(static_cast<size_t>(s.faceStart[nv]));
    {
        // A separate write position for each vertex, so that faceStart keeps the offsets.
        std::vector<int32_t> fill(s.faceStart.begin(), s.faceStart.end() - 1);
        for (size_t f = 0; f < nf; f++) {
            for (int k = 0; k < 3; k++) {
                const size_t v = static_cast<size_t>(copy->faces[f].v[k]);
                // a face listing one vertex twice is listed once for it
                if (fill[v] > s.faceStart[v] && s.faceList[static_cast<size_t>(fill[v]) - 1] == static_cast<int32_t>(f))
                    continue;
                s.faceList[static_cast<size_t>(fill[v]++)] = static_cast<int32_t>(f);
            }
        }
        for (size_t v = 0; v < nv; v++) {
            // Slots were counted per corner, so a face that was skipped as a repeat leaves one
            // over; -1 makes the walk below pass it by.
            for (int32_t k = fill[v]; k < s.faceStart[v + 1]; k++) s.faceList[static_cast<size_t>(k)] = -1;
        }
    }

    // Rings go outwards from the border in order, because each height is built on the finished
    // heights of the ring before.
    for (int l = 2; l <= last; l++) {
        for (int m = 0; m < copy->vertexCount; m++) {
            if (s.ring[static_cast<size_t>(m)] != l) continue;
            s.clearMarks();
            float d = 0.0f;
            for (int32_t k = s.faceStart[static_cast<size_t>(m)]; k < s.faceStart[static_cast<size_t>(m) + 1]; k++) {
                const int o = s.faceList[static_cast<size_t>(k)];
                if (o < 0) continue;
                for (int c = 0; c < 3; c++) s.setMark(copy->faces[o].v[c]);
                // The size starts again with each face, so the value used below comes from the
                // last face and its surroundings, while the marks gather over all faces of the
                // vertex.
                d = s.size[static_cast<size_t>(o)];
                d = markNearNeighbourFaces(&s, o, d);
                for (int edge = 0; edge < 3; edge++) {
                    const int h = copy->faces[o].neighbour[edge];
                    if (s.validFace(h)) d = markNearNeighbourFaces(&s, h, d);
                }
            }
            const Vector3 pm = copy->vertices[m].pos;
            for (int t : s.marked) {
                if (s.ring[static_cast<size_t>(t)] != l - 1) continue;
                const Vector3 pt = copy->vertices[t].pos;
                Vector3 u = {pt.x - pm.x, pt.y - pm.y, pt.z - pm.z};
                vec3Normalize(&u);
                // Positive when t lies farther along the push direction than m. With e = -1, m at
                // 5 and t at 3 this is (5 - 3) * 1 = 2.
                float f = (axisOf(pm, axis) - axisOf(pt, axis)) * -e;
                if (e * axisOf(u, axis) > 0.8f && f > 0.0f) f = d * e / 3.0f;
                // Limits what a single ring can add: with d = 0.5 at most 8.
                if (f > 16.0f * d) f = 16.0f * d;
                const float h = s.height[static_cast<size_t>(t)] + f;
                // The largest candidate wins. Heights start at 0, so none becomes negative, and a
                // vertex without a marked neighbour in the previous ring stays in place.
                if (h > s.height[static_cast<size_t>(m)]) s.height[static_cast<size_t>(m)] = h;
            }
        }
    }
    ringOpenEdges(&s);
    for (size_t i = 0; i < nv; i++) {
        if (s.ring[i] == 1) continue;
        // The factor above 1 carries the copy past the border level: a vertex 4 above the border
        // whose rises add up to 4 moves 7 and ends 3 below it.
        const float move = e * 1.75f * s.height[i];
        Vector3& p = copy->vertices[i].pos;
        (axis == 0 ? p.x : (axis == 1 ? p.y : p.z)) += move;
    }
    for (size_t f = 0; f < nf; f++) {
        for (int k = 0; k < 3; k++) copy->faces[f].cornerUV[k] = corners[f].cornerUV[k];
        copy->faces[f].tag = corners[f].tag;
        copy->faces[f].group = corners[f].group;
    }
    refreshFaceVertexPointers(copy);
    appendMeshObject(object, copy);
    deleteMeshObject(copy);
    object->modified = 1;
}

// Works on intermediate meshes, each deleted once the next is built, and the object takes over the
// result only after the last step that can fail.
bool completeOpenSurface(MeshObject* object, int axis)
{
    if (!object || object->faceCount <= 0 || !object->faces || axis < 0 || axis > 2 || !cornersValid(object))
        return false;
    storeMappingOnFaces(object);
    MeshObject* q = weldMesh(object, toleranceSmall, 100.0f);
    if (!q) return false;
    addClosingShell(q, axis);
    // The shell's border still coincides with that of the surface, and this second weld is what
    // joins them.
    MeshObject* r = weldMesh(q, toleranceSmall, 100.0f);
    deleteMeshObject(q);
    if (!r) return false;
    splitVerticesByMapping(r);
    int marked = 0;
    for (int f = 0; f < r->faceCount; f++) marked += r->faces[f].select != 0 ? 1 : 0;
    MeshObject* smooth = nullptr;
    // Only a partial selection is treated separately: the unselected faces are taken out as they
    // are and the selected ones smoothed. With none or all selected the whole mesh is smoothed.
    if (r->faceCount > 0 && marked > 0 && marked < r->faceCount) {
        for (int f = 0; f < r->faceCount; f++) r->faces[f].tag = r->faces[f].select;
        smooth = extractTaggedFaces(r, 0);
        MeshObject* selected = extractTaggedFaces(r, 1);
        MeshObject* smoothed = selected ? subdivideSmooth4(selected) : nullptr;
        deleteMeshObject(selected);
        // Without an unselected part the smoothed mesh itself becomes the result and must not be
        // deleted; otherwise it is appended and then released.
        if (!smooth) {
            smooth = smoothed;
        } else {
            appendMeshObject(smooth, smoothed);
            deleteMeshObject(smoothed);
        }
    } else {
        smooth = subdivideSmooth4(r);
    }
    deleteMeshObject(r);
    if (!smooth) return false;
    // Comes before the weld because a comparison with NaN is false, so such vertices could not be
    // matched by distance.
    removeNanGeometry(smooth);
    MeshObject* p = weldMesh(smooth, toleranceSmall, toleranceMedium);
    deleteMeshObject(smooth);
    if (!p) return false;
    // p is not deleted here, as its arrays now belong to the object.
    adoptMeshArrays(object, p);
    return true;
}
