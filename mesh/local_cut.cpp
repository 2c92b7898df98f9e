// The local cut.
#include "mesh/local_cut.h"

#include <algorithm>
#include <cstring>

#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/triangle_tests.h"
#include "mesh/vertex_normals.h"

namespace {

// Cuts A by B on a private copy of A's vertices and faces, working in world positions. Each
// original face of A collects the closed-off faces of B it crosses, is split along their planes
// one after another, and its pieces are then tested against those same planes. Splitting only
// appends: a divided face keeps its index with tag 0 and its pieces go to the end, so indices
// already in use stay valid. The faces still tagged 1 are finally extracted into the new object.
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }

struct Plane {
    Vector3 n;
    float o;
};

// Plane through corner 0 of face h: dot(n, x) + o is positive on the side the world normal points
// to. B's world positions have to be current.
Plane planeOf(const MeshObject* b, int h)
{
    const MeshFace& face = b->faces[h];
    const Vector3 n = face.worldNormal;
    return {n, -dot(n, b->vertices[face.v[0]].world)};
}

// Coordinates beyond the starting limits only enlarge the box: a triangle wholly above x = 10000
// gets lo.x = 10000, so a box test can pass needlessly but misses no contact.
void boundsOf(const Vector3 p[3], Vector3* lo, Vector3* hi)
{
    *lo = {10000.0f, 10000.0f, 10000.0f};
    *hi = {-10000.0f, -10000.0f, -10000.0f};
    for (int i = 0; i < 3; i++) {
        lo->x = std::min(lo->x, p[i].x);
        hi->x = std::max(hi->x, p[i].x);
        lo->y = std::min(lo->y, p[i].y);
        hi->y = std::max(hi->y, p[i].y);
        lo->z = std::min(lo->z, p[i].z);
        hi->z = std::max(hi->z, p[i].z);
    }
}

// The comparisons include equality because an axis-aligned triangle has a box of zero thickness,
// which must still count as touching.
bool boxesTouch(Vector3 alo, Vector3 ahi, Vector3 blo, Vector3 bhi)
{
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y && alo.z <= bhi.z && blo.z <= ahi.z;
}

// Corners go through the indices, since vp pointers copied from A do not refer to the growing work
// array.
void workCorners(const LocalCutWork& w, int f, Vector3 p[3])
{
    for (int k = 0; k < 3; k++) p[k] = w.vertices[static_cast<size_t>(w.faces[static_cast<size_t>(f)].v[k])].world;
}

MeshVertex between(const MeshVertex& s, const MeshVertex& e, float f)
{
    // Starting from a copy of s gives the new vertex s's normal, colour and other fields; only the
    // positions and first texture coordinates are interpolated.
    MeshVertex v = s;
    auto mix = [f](Vector3 a, Vector3 b) {
        return Vector3{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
    };
    v.pos = mix(s.pos, e.pos);
    v.world = mix(s.world, e.world);
    v.uv = {s.uv.x + (e.uv.x - s.uv.x) * f, s.uv.y + (e.uv.y - s.uv.y) * f};
    v.mark = 0;
    v.flag = 0;
    return v;
}

}  // namespace

void faceWorldBounds(const MeshFace* face, Vector3* min, Vector3* max)
{
    Vector3 p[3];
    for (int k = 0; k < 3; k++) p[k] = face->vp[k] ? face->vp[k]->world : Vector3{0.0f, 0.0f, 0.0f};
    boundsOf(p, min, max);
}

void splitFaceByFacePlane(LocalCutWork* w, int f, const MeshObject* b, int h)
{
    const Plane plane = planeOf(b, h);
    const float e = toleranceSmall;
    // Held by value because the push_back calls below may move the face array.
    const MeshFace face = w->faces[static_cast<size_t>(f)];
    float d[3];
    int t = 0;
    for (int k = 0; k < 3; k++) {
        const size_t v = static_cast<size_t>(face.v[k]);
        d[k] = dot(plane.n, w->vertices[v].world) + plane.o;
        w->distance[v] = d[k];
        // Corners within the tolerance of the plane count as in front; with t at 0 or 3 there is
        // nothing to split.
        t += d[k] > -e ? 1 : 0;
    }
    if (t != 1 && t != 2) return;
    int s = 0;
    // Finds the corner alone on its side: the front one when t is 1, the one behind when t is 2.
    for (int k = 0; k < 3; k++)
        if (t == 1 ? d[k] >= -e : d[k] <= -e) {
            s = k;
            break;
        }
    const int r = (s + 1) % 3, q = (s + 2) % 3;
    const int vs = face.v[s], vr = face.v[r], vq = face.v[q];
    // Fraction of the way from s at which the distance reaches zero: d[s] = 1 and d[r] = -3 give 1
    // / (1 + 3) = 0.25.
    const float fa = d[s] / (d[s] - d[r]), fb = d[s] / (d[s] - d[q]);
    const MeshVertex sv = w->vertices[static_cast<size_t>(vs)];
    w->vertices.push_back(between(sv, w->vertices[static_cast<size_t>(vr)], fa));
    w->vertices.push_back(between(sv, w->vertices[static_cast<size_t>(vq)], fb));
    w->distance.resize(w->vertices.size(), 0.0f);
    const int va = static_cast<int>(w->vertices.size() - 2), vb = static_cast<int>(w->vertices.size() - 1);
    w->faces[static_cast<size_t>(f)].tag = 0;
    // All three pieces keep the winding s, r, q of the original face.
    const int corners[3][3] = {{vs, va, vb}, {vb, va, vr}, {vb, vr, vq}};
    for (const auto& c : corners) {
        MeshFace n{};
        n.v[0] = c[0];
        n.v[1] = c[1];
        n.v[2] = c[2];
        n.tag = 1;
        n.texture = face.texture;
        w->faces.push_back(n);
    }
}

MeshObject* cutObjectLocallyByObject(MeshObject* a, MeshObject* b)
{
    // An A without faces gives null, whereas a missing or empty B gives an uncut copy of A.
    if (!a || !a->vertices || !a->faces || a->faceCount <= 0) return nullptr;
    // Must precede the copy below, which takes the world positions along with the vertices.
    computeObjectWorldVertices(a);
    LocalCutWork w;
    w.vertices.assign(a->vertices, a->vertices + a->vertexCount);
    w.faces.assign(a->faces, a->faces + a->faceCount);
    w.distance.assign(w.vertices.size(), 0.0f);
    const bool cutter = b && b->vertices && b->faces && b->faceCount > 0;
    std::vector<Vector3> bLo, bHi;
    if (cutter) {
        computeObjectWorldVertices(b);
        computeFaceNeighbours(b);
        bLo.resize(static_cast<size_t>(b->faceCount));
        bHi.resize(static_cast<size_t>(b->faceCount));
        for (int h = 0; h < b->faceCount; h++)
            faceWorldBounds(&b->faces[h], &bLo[static_cast<size_t>(h)], &bHi[static_cast<size_t>(h)]);
    }
    // Fixed before any split, so the loop takes only A's own faces and k also indexes a->faces.
    const int original = a->faceCount;
    std::vector<int> candidates;
    for (int k = 0; k < original; k++) {
        w.faces[static_cast<size_t>(k)].tag = 1;
        if (!cutter) continue;
        Vector3 p[3], lo, hi;
        workCorners(w, k, p);
        boundsOf(p, &lo, &hi);
        const Vector3 kNormal = a->faces[k].worldNormal;
        candidates.clear();
        for (int h = 0; h < b->faceCount; h++) {
            const MeshFace& bf = b->faces[h];
            if (bf.neighbour[0] == -1 || bf.neighbour[1] == -1 || bf.neighbour[2] == -1) continue;
            if (!boxesTouch(lo, hi, bLo[static_cast<size_t>(h)], bHi[static_cast<size_t>(h)])) continue;
            Vector3 q[3];
            for (int i = 0; i < 3; i++) q[i] = b->vertices[bf.v[i]].world;
            // Both directions are tested, since one triangle's edges can pierce the other while
            // the reverse finds nothing.
            if (triangleEdgesCrossTrianglePoints(p, q, bf.worldNormal) ||
                triangleEdgesCrossTrianglePoints(q, p, kNormal))
                candidates.push_back(h);
        }
        // Pieces of face k start here; those of earlier faces lie below and are not touched again.
        const int c = static_cast<int>(w.faces.size());
        for (int h : candidates) {
            if (w.faces[static_cast<size_t>(k)].tag == 1) splitFaceByFacePlane(&w, k, b, h);
            // The end is fixed before the pass, so pieces appended during it wait for the next
            // candidate.
            const int last = static_cast<int>(w.faces.size());
            for (int i = c; i < last; i++)
                if (w.faces[static_cast<size_t>(i)].tag == 1) splitFaceByFacePlane(&w, i, b, h);
        }
        const float e = toleranceSmall;
        for (int i = c; i < static_cast<int>(w.faces.size()); i++) {
            MeshFace& f = w.faces[static_cast<size_t>(i)];
            if (f.tag != 1) continue;
            bool inFront = false;
            // One plane with the whole piece in front is enough to keep it. With planes x = 1 and
            // y = 1 facing outward, a piece spanning x 1 to 2 stays even at y = 0, while one below
            // both is dropped. A face that was never split is not tested here.
            for (int h : candidates) {
                const Plane plane = planeOf(b, h);
                bool all = true;
                for (int v = 0; v < 3 && all; v++)
                    all = dot(plane.n, w.vertices[static_cast<size_t>(f.v[v])].world) + plane.o > -e;
                if (all) {
                    inFront = true;
                    break;
                }
            }
            if (!inFront) f.tag = 0;
        }
    }
    MeshObject* work = newMeshObject();
    copyObjectName(work, a);
    MeshObject_allocate(work, static_cast<int>(w.vertices.size()), static_cast<int>(w.faces.size()));
    std::memcpy(work->vertices, w.vertices.data(), w.vertices.size() * sizeof(MeshVertex));
    std::memcpy(work->faces, w.faces.data(), w.faces.size() * sizeof(MeshFace));
    // The copied faces still carry their old vertex pointers, and the pieces have none.
    refreshFaceVertexPointers(work);
    copyObjectSettings(work, a);
    work->kind = a->kind;
    MeshObject* r = extractTaggedFaces(work, 1);
    if (!r) return work;
    deleteMeshObject(work);
    refreshFaceVertexPointers(r);
    computeVertexNormals(r, -1);
    r->modified = 1;
    copyObjectSettings(r, a);
    r->kind = a->kind;
    return r;
}
