// Quadric-error edge collapse, the coplanar simplification and the in-place weld.
#include "mesh/mesh_decimation.h"

#include <cmath>
#include <cstdint>

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/corner_mapping.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_weld.h"
#include "mesh/vertex_normals.h"
#include "platform/key_input.h"

namespace {

// Upper bound on the passes of decimateToTarget. Each pass accepts costlier collapses than the one
// before; a mesh whose remaining edges are all refused ends here with more triangles than asked
// for.
constexpr int kDecimationPasses = 100;

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unit length; a zero vector stays zero.
Vector3 normalized(Vector3 v)
{
    const float l = std::sqrt(dot(v, v));
    if (l > 0.0f) v = {v.x / l, v.y / l, v.z / l};
    return v;
}

// Determinant of the matrix with rows (a, b, c), (d, e, f), (g, h, i). The arguments go row by
// row, an order the column swaps in collapseError rely on.
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
    return a * e * i + b * f * g + c * d * h - c * e * g - a * f * h - b * d * i;
}

// One NaN or infinite coordinate would spread through the summed quadrics to neighbouring
// vertices, so decimateEntry refuses such an object before it welds.
bool finiteObject(const MeshObject* o)
{
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& p = o->vertices[i].pos;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    return true;
}

// err[j] is the cost of collapsing the edge from corner j to corner (j + 1) % 3, and err[3] the
// least of the three, which lets decimateToTarget skip a triangle with one test. The position p is
// thrown away and solved again when an edge is really collapsed.
float triangleErrors(DecimationMesh* mesh, DecimationTriangle* t)
{
    Vector3 p;
    for (int j = 0; j < 3; j++) t->err[j] = collapseError(mesh, t->v[j], t->v[(j + 1) % 3], &p);
    float least = t->err[0];
    if (t->err[1] < least) least = t->err[1];
    if (t->err[2] < least) least = t->err[2];
    t->err[3] = least;
    return least;
}

// The corner coordinates of the references of vertex v, moved to p.
void interpolateCorners(DecimationMesh* mesh, int v, const Vector3& p, const ScratchArray<int32_t>& marks)
{
    const DecimationVertex& dv = mesh->vertices[v];
    for (int k = 0; k < dv.tcount; k++) {
        const DecimationRef& r = mesh->references[dv.tstart + k];
        DecimationTriangle& t = mesh->triangles[r.triangle];
        // Deleted is tested first because collapseFlips writes no mark for a deleted triangle, so
        // marks.data[k] may hold a value from an earlier edge. Marked triangles vanish with the
        // edge and need no new coordinates.
        if (t.deleted || marks.data[k]) continue;
        // These must still be the positions before the move, as p is expressed in the old
        // triangle. That is why collapse calls this for both ends before it writes the new
        // position.
        const Vector3 corners[3] = {mesh->vertices[t.v[0]].position, mesh->vertices[t.v[1]].position,
                                    mesh->vertices[t.v[2]].position};
        t.uv[r.corner] = interpolateCornerUv(p, corners, t.uv, t.uv[r.corner]);
    }
}

// Re-points the live references of v at i0 (appending them), deletes the
// marked triangles and counts them in deleted.
void moveReferences(DecimationMesh* mesh, int i0, int v, const ScratchArray<int32_t>& marks, int* deleted)
{
    const int tstart = mesh->vertices[v].tstart, tcount = mesh->vertices[v].tcount;
    for (int k = 0; k < tcount; k++) {
        // A copy rather than a reference, because the append below writes to the same array and
        // may move its storage.
        const DecimationRef r = mesh->references[tstart + k];
        DecimationTriangle& t = mesh->triangles[r.triangle];
        // A triangle on the collapsed edge is marked in the lists of both ends. The call for i0
        // deletes and counts it, and the call for i1 stops here, so it is counted once.
        if (t.deleted) continue;
        if (marks.data[k]) {
            t.deleted = 1;
            (*deleted)++;
            continue;
        }
        t.v[r.corner] = i0;
        // Dirty keeps the triangle from starting another collapse in this pass. Its errors are
        // renewed at once, since the merged vertex already has its new position and summed
        // quadric.
        t.dirty = 1;
        triangleErrors(mesh, &t);
        appendScratchArray(&mesh->references, r);
    }
}

// Merges i1 into i0 at p. The order matters: corner coordinates need the old positions, the
// renewed errors in moveReferences need the new position and quadric, and the reference list of i0
// can be settled only after both ends have appended theirs.
void collapse(DecimationMesh* mesh, int i0, int i1, const Vector3& p, const ScratchArray<int32_t>& marks0,
              const ScratchArray<int32_t>& marks1, int* deleted)
{
    interpolateCorners(mesh, i0, p, marks0);
    interpolateCorners(mesh, i1, p, marks1);
    DecimationVertex& v0 = mesh->vertices[i0];
    v0.position = p;
    // Summing keeps the planes of both vertices, so later costs at i0 still measure the distance
    // to the surface as it was in pass 0.
    for (int q = 0; q < 10; q++) v0.quadric[q] += mesh->vertices[i1].quadric[q];
    const int start = mesh->references.size;
    moveReferences(mesh, i0, i0, marks0, deleted);
    moveReferences(mesh, i0, i1, marks1, deleted);
    DecimationVertex& w0 = mesh->vertices[i0];
    const int n = mesh->references.size - start;
    // The new list returns to the old range of i0 if it fits, otherwise it stays at the end of the
    // array. With 6 triangles at each end and 2 on the edge, 4 + 4 = 8 references do not fit in 6
    // places, so tstart moves. The next pass rebuilds the array and drops the abandoned ranges.
    if (n <= w0.tcount) {
        for (int k = 0; k < n; k++) mesh->references[w0.tstart + k] = mesh->references[start + k];
        mesh->references.size = start;  // the copies took the old range back
    } else {
        w0.tstart = start;
    }
    w0.tcount = n;
    mesh->vertices[i1].tcount = 0;
}

// Adds the squared-distance form of the plane n.p + d = 0. The ten values are the upper triangle
// of the symmetric 4 x 4 matrix of (a, b, c, d), row by row. With n of unit length each plane
// counts the same, whatever the area of its triangle.
void addPlaneQuadric(float q[10], const Vector3& n, float d)
{
    const float a = n.x, b = n.y, c = n.z;
    q[0] += a * a;
    q[1] += a * b;
    q[2] += a * c;
    q[3] += a * d;
    q[4] += b * b;
    q[5] += b * c;
    q[6] += b * d;
    q[7] += c * c;
    q[8] += c * d;
    q[9] += d * d;
}

// Decimation entry point common to the four.
MeshObject* decimateEntry(MeshObject* source, int percent, bool keepBorders, int aggressiveness)
{
    // Percent is the share of faces to keep, from 1 to 100. At 100 no edge is collapsed, but the
    // mesh still goes through both welds.
    if (!source || source->faceCount <= 0 || !source->faces || percent < 1 || percent > 100) return nullptr;
    if (!finiteObject(source)) return nullptr;
    // The weld below allows a uv difference of 100, so vertices on a texture seam can merge. The
    // mapping therefore has to be on the face corners first, where buildDecimationMesh reads it.
    storeMappingOnFaces(source);
    MeshObject* welded = weldMesh(source, toleranceSmall, 100.0f);
    if (!welded) return nullptr;
    DecimationMesh mesh;
    buildDecimationMesh(&mesh, welded, keepBorders);
    // The product is taken in 64 bits because percent times the face count can pass the 32-bit
    // range. The share is of the welded faces and rounds down: 30 percent of 1001 faces gives
    // 30030 / 100 = 300.
    const int target = static_cast<int>(static_cast<int64_t>(percent) * welded->faceCount / 100);
    decimateToTarget(&mesh, target, aggressiveness);
    MeshObject* result = emitDecimationMesh(&mesh);
    releaseDecimationMesh(&mesh);
    deleteMeshObject(welded);
    if (!result) return nullptr;
    // emitDecimationMesh gives each corner with a differing uv its own vertex copy, even where
    // copies are equal; this second weld can join those again.
    if (!weldMeshInPlace(result)) {
        deleteMeshObject(result);
        return nullptr;
    }
    copyObjectName(result, source);
    copyObjectSettings(result, source);
    return result;
}

}  // namespace

// Whether moving vertex a (other end b) to p flips a surrounding triangle;
// marks[k] is 1 for the references whose triangle vanishes with the edge.
bool collapseFlips(const DecimationMesh* mesh, const Vector3& p, int a, int b, ScratchArray<int32_t>* marks)
{
    const DecimationVertex& v = mesh->vertices[a];
    reserveScratchArray(marks, v.tcount);
    for (int k = 0; k < v.tcount; k++) {
        const DecimationRef& r = mesh->references[v.tstart + k];
        const DecimationTriangle& t = mesh->triangles[r.triangle];
        // The mark stays unwritten here, so readers of marks must test deleted before they look at
        // it.
        if (t.deleted) continue;
        const int s = t.v[(r.corner + 1) % 3];
        const int u = t.v[(r.corner + 2) % 3];
        // The triangle holds both ends of the edge and would shrink to a line, so it is marked for
        // removal and its shape is not tested.
        if (s == b || u == b) {
            marks->data[k] = 1;
            continue;
        }
        const Vector3 d1 = normalized(sub(mesh->vertices[s].position, p));
        const Vector3 d2 = normalized(sub(mesh->vertices[u].position, p));
        // Seen from p the two other corners lie within about 2.6 degrees of one line, which would
        // leave a needle-thin triangle.
        if (std::fabs(dot(d1, d2)) > 0.999f) return true;
        marks->data[k] = 0;
        const Vector3 m = normalized(cross(d1, d2));
        // The normal may turn by at most about 84 degrees. t.normal is set in pass 0 and not
        // renewed, so the turn is measured from the starting surface and cannot add up over many
        // collapses. A triangle of zero area has a zero normal, gives 0 here and blocks the move.
        if (dot(m, t.normal) < 0.1f) return true;
    }
    return false;
}

// Sum of squared distances from the point to the planes gathered in q. The plane z = 2 has n = (0,
// 0, 1) and d = -2, hence q7 = 1, q8 = -2, q9 = 4; at z = 5 the result is 25 - 20 + 4 = 9, the
// square of 3.
float quadricError(const float q[10], float x, float y, float z)
{
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

// Cost of merging i0 and i1 under their summed quadrics, with the best place for the merged vertex
// in position. It changes nothing in the mesh, so it serves both for rating edges and for the
// collapse itself.
float collapseError(const DecimationMesh* mesh, int i0, int i1, Vector3* position)
{
    const DecimationVertex& a = mesh->vertices[i0];
    const DecimationVertex& b = mesh->vertices[i1];
    float q[10];
    double d[10];
    for (int k = 0; k < 10; k++) {
        q[k] = a.quadric[k] + b.quadric[k];
        d[k] = q[k];
    }
    // The 3 x 3 solve is the one step taken in double: in float its
    // determinant cancels on finely tessellated curved surfaces and puts the
    // new vertex far off the surface (a tenth of a sphere's radius and more).
    const double det = det3(d[0], d[1], d[2], d[1], d[4], d[5], d[2], d[5], d[7]);
    // The determinant is 0 when no single point is best. On a flat area facing z only q7, q8 and
    // q9 are non-zero, so the solve has no answer. Between two border vertices the solved point
    // could leave the outline, so there too the choice is among the ends and the middle.
    if (det != 0.0 && !(a.border && b.border)) {
        // Cramer's rule on [[q0 q1 q2] [q1 q4 q5] [q2 q5 q7]] p = -(q3, q6, q8).
        const double r0 = -d[3], r1 = -d[6], r2 = -d[8];
        position->x = static_cast<float>(det3(r0, d[1], d[2], r1, d[4], d[5], r2, d[5], d[7]) / det);
        position->y = static_cast<float>(det3(d[0], r0, d[2], d[1], r1, d[5], d[2], r2, d[7]) / det);
        position->z = static_cast<float>(det3(d[0], d[1], r0, d[1], d[4], r1, d[2], d[5], r2) / det);
        return quadricError(q, position->x, position->y, position->z);
    }
    const Vector3 p1 = a.position, p2 = b.position;
    const Vector3 p3 = {(p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.z + p2.z) / 2};
    const float e1 = quadricError(q, p1.x, p1.y, p1.z);
    const float e2 = quadricError(q, p2.x, p2.y, p2.z);
    const float e3 = quadricError(q, p3.x, p3.y, p3.z);
    float least = e1 < e2 ? e1 : e2;
    if (e3 < least) least = e3;
    // Ties go to the middle, then to the second end. On a flat area all three errors can be 0, and
    // the vertex then lands halfway along the edge.
    if (e3 == least) {
        *position = p3;
    } else if (e2 == least) {
        *position = p2;
    } else {
        *position = p1;
    }
    return least;
}

// Barycentric weights of the point, projected onto the triangle's plane, applied to the corner
// values t. For corners (0, 0, 0), (1, 0, 0), (0, 1, 0) and the point (0.25, 0.5, 0) they are b1 =
// 0.25, b2 = 0.5, b0 = 0.25. A point outside the triangle gets weights below 0 or above 1, so the
// mapping is extrapolated.
Vector3 interpolateCornerUv(const Vector3& point, const Vector3 p[3], const Vector3 t[3], const Vector3& fallback)
{
    const Vector3 e1 = sub(p[1], p[0]), e2 = sub(p[2], p[0]), w = sub(point, p[0]);
    const float d00 = dot(e1, e1), d01 = dot(e1, e2), d11 = dot(e2, e2);
    const float d20 = dot(e1, w), d21 = dot(e2, w);
    const float den = d00 * d11 - d01 * d01;
    // A triangle without area has no usable weights; the division would give infinities or NaN, so
    // the corner keeps its fallback value.
    if (den == 0.0f || !std::isfinite(den)) return fallback;
    const float b1 = (d11 * d20 - d01 * d21) / den;
    const float b2 = (d00 * d21 - d01 * d20) / den;
    const float b0 = 1.0f - b1 - b2;
    return {b0 * t[0].x + b1 * t[1].x + b2 * t[2].x, b0 * t[0].y + b1 * t[1].y + b2 * t[2].y,
            b0 * t[0].z + b1 * t[1].z + b2 * t[2].z};
}

void buildDecimationMesh(DecimationMesh* mesh, MeshObject* welded, bool keepBorders)
{
    reserveScratchArray(&mesh->vertices, 2 * welded->vertexCount);
    reserveScratchArray(&mesh->triangles, 2 * welded->faceCount);
    reserveScratchArray(&mesh->references, 3 * welded->faceCount);
    mesh->vertices.size = 0;
    mesh->triangles.size = 0;
    mesh->references.size = 0;
    for (int i = 0; i < welded->vertexCount; i++) {
        const MeshVertex& s = welded->vertices[i];
        DecimationVertex v{};
        v.position = s.pos;
        // The bone indices travel in the vertex's uv2 slot; emitDecimationMesh writes them back to
        // the same place.
        v.boneIndices = s.uv2;
        for (int k = 0; k < 4; k++) v.colour[k] = s.colour[k];
        appendScratchArray(&mesh->vertices, v);
    }
    // The corner coordinates are read before the neighbour table, which
    // shares their words on the face, is written.
    for (int f = 0; f < welded->faceCount; f++) {
        const MeshFace& s = welded->faces[f];
        DecimationTriangle t{};
        for (int c = 0; c < 3; c++) {
            t.v[c] = s.v[c];
            t.uv[c] = {s.cornerUV[c].x, s.cornerUV[c].y, 0.0f};
        }
        t.texture = s.texture;
        t.texture2 = s.texture2;
        t.mode = s.ref;
        t.normal = s.normal;
        appendScratchArray(&mesh->triangles, t);
    }
    if (keepBorders) {
        computeFaceNeighbours(welded);
        for (int f = 0; f < welded->faceCount; f++) {
            const MeshFace& s = welded->faces[f];
            // A negative neighbour means an open edge. The flag only keeps the triangle from
            // starting a collapse: one begun in an adjoining triangle can still move its corners.
            // Without keepBorders it stays 0.
            mesh->triangles[f].borderFace = (s.neighbour[0] < 0 || s.neighbour[1] < 0 || s.neighbour[2] < 0) ? 1 : 0;
        }
    }
}

// Prepares a pass. Normals, quadrics, first errors and border flags are made in pass 0 only; later
// passes drop deleted triangles and rebuild the references, since compacting changes the triangle
// numbers those hold.
void updateDecimationMesh(DecimationMesh* mesh, int pass)
{
    ScratchArray<DecimationTriangle>& tris = mesh->triangles;
    ScratchArray<DecimationVertex>& verts = mesh->vertices;
    if (pass > 0) {
        int dst = 0;
        for (int i = 0; i < tris.size; i++) {
            // dst never runs ahead of i, so no triangle is overwritten before it has been read.
            if (!tris[i].deleted) tris[dst++] = tris[i];
        }
        tris.size = dst;
    }
    if (pass == 0) {
        for (int i = 0; i < verts.size; i++) {
            for (float& q : verts[i].quadric) q = 0.0f;
        }
        for (int i = 0; i < tris.size; i++) {
            DecimationTriangle& t = tris[i];
            const Vector3 p0 = verts[t.v[0]].position, p1 = verts[t.v[1]].position, p2 = verts[t.v[2]].position;
            const Vector3 n = normalized(cross(sub(p1, p0), sub(p2, p0)));
            t.normal = n;
            for (int c = 0; c < 3; c++) addPlaneQuadric(verts[t.v[c]].quadric, n, -dot(n, p0));
        }
        // A separate loop, because an edge's cost needs the finished quadrics of both its ends, to
        // which triangles further on may still have added.
        for (int i = 0; i < tris.size; i++) triangleErrors(mesh, &tris[i]);
    }
    // References: counts, running starts, then triangle and corner order.
    for (int i = 0; i < verts.size; i++) verts[i].tcount = 0;
    for (int i = 0; i < tris.size; i++) {
        for (int c = 0; c < 3; c++) verts[tris[i].v[c]].tcount++;
    }
    int start = 0;
    for (int i = 0; i < verts.size; i++) {
        // Counts 2, 3, 1 give the starts 0, 2, 5. tcount is then zeroed to serve as the write
        // position while the references are filled in, and ends at its full count again.
        verts[i].tstart = start;
        start += verts[i].tcount;
        verts[i].tcount = 0;
    }
    ScratchArray<DecimationRef>& refs = mesh->references;
    reserveScratchArray(&refs, 3 * tris.size);
    refs.size = 3 * tris.size;
    for (int i = 0; i < tris.size; i++) {
        for (int c = 0; c < 3; c++) {
            DecimationVertex& v = verts[tris[i].v[c]];
            refs[v.tstart + v.tcount] = DecimationRef{i, c};
            v.tcount++;
        }
    }
    if (pass == 0) {
        // A vertex met in exactly one of a vertex's triangles lies on an open edge.
        ScratchArray<int32_t> ids, counts;
        for (int i = 0; i < verts.size; i++) verts[i].border = 0;
        for (int i = 0; i < verts.size; i++) {
            ids.size = 0;
            counts.size = 0;
            const DecimationVertex& v = verts[i];
            for (int k = 0; k < v.tcount; k++) {
                const DecimationTriangle& t = tris[refs[v.tstart + k].triangle];
                for (int c = 0; c < 3; c++) {
                    int found = -1;
                    for (int m = 0; m < ids.size; m++) {
                        if (ids[m] == t.v[c]) {
                            found = m;
                            break;
                        }
                    }
                    if (found < 0) {
                        appendScratchArray(&ids, t.v[c]);
                        appendScratchArray(&counts, 1);
                    } else {
                        counts[found]++;
                    }
                }
            }
            // In a closed ring of 6 triangles the centre counts 6 and each neighbour 2. Take one
            // triangle away and the two neighbours at the gap count 1, so they are flagged.
            for (int m = 0; m < ids.size; m++) {
                if (counts[m] == 1) verts[ids[m]].border = 1;
            }
        }
        releaseScratchArray(&ids);
        releaseScratchArray(&counts);
    }
}

void decimateToTarget(DecimationMesh* mesh, int target, int aggressiveness)
{
    for (int i = 0; i < mesh->triangles.size; i++) mesh->triangles[i].deleted = 0;
    const int t0 = mesh->triangles.size;
    int deleted = 0;
    ScratchArray<int32_t> marks0, marks1;
    reserveScratchArray(&marks0, t0 > 0 ? t0 : 1);
    reserveScratchArray(&marks1, t0 > 0 ? t0 : 1);
    // t0 - deleted is the number of live triangles. With a target of t0 or more no pass runs and
    // the mesh is only compacted.
    for (int pass = 0; pass < kDecimationPasses && t0 - deleted > target; pass++) {
        updateDecimationMesh(mesh, pass);
        for (int i = 0; i < mesh->triangles.size; i++) mesh->triangles[i].dirty = 0;
        // The limit starts tiny and grows with the pass, so cheap edges go first without any
        // sorting. With aggressiveness 7 it is 1e-9 * 3^7, about 2.2e-6, in pass 0, and with 10
        // about 5.9e-5.
        const float threshold = 1e-9f * std::pow(static_cast<float>(pass + 3), static_cast<float>(aggressiveness));
        bool done = false;
        for (int i = 0; i < mesh->triangles.size && !done; i++) {
            DecimationTriangle& t = mesh->triangles[i];
            if (t.err[3] > threshold || t.deleted || t.dirty || t.borderFace) continue;
            for (int j = 0; j < 3; j++) {
                // Written as a negated comparison so that a NaN error is skipped as well.
                if (!(t.err[j] < threshold)) continue;
                const int i0 = t.v[j], i1 = t.v[(j + 1) % 3];
                // Merging a border vertex with an inner one would pull the outline inwards or the
                // inner surface out to it. As both flags are equal, the surviving vertex keeps the
                // right one.
                if (mesh->vertices[i0].border != mesh->vertices[i1].border) continue;
                Vector3 p;
                collapseError(mesh, i0, i1, &p);
                // Both ends move to p, so the triangles around each are tested. The two calls also
                // fill the marks that collapse needs, which is why they belong to this very edge.
                if (collapseFlips(mesh, p, i0, i1, &marks0)) continue;
                if (collapseFlips(mesh, p, i1, i0, &marks1)) continue;
                collapse(mesh, i0, i1, p, marks0, marks1, &deleted);
                // t held both ends of the edge and has just been deleted, so its other edges must
                // not be tried.
                break;
            }
            // Tested after each triangle, as one collapse often removes two: with 6 left and a
            // target of 5 the result has 4.
            if (t0 - deleted <= target) done = true;
        }
        if (done) break;
    }
    releaseScratchArray(&marks0);
    releaseScratchArray(&marks1);
    compactDecimationMesh(mesh);
}

// Removes deleted triangles and the vertices no live triangle uses. Here tcount serves as a used
// flag and tstart as the vertex's new index, so the references are no longer valid afterwards.
void compactDecimationMesh(DecimationMesh* mesh)
{
    ScratchArray<DecimationTriangle>& tris = mesh->triangles;
    ScratchArray<DecimationVertex>& verts = mesh->vertices;
    int dst = 0;
    for (int i = 0; i < verts.size; i++) verts[i].tcount = 0;
    for (int i = 0; i < tris.size; i++) {
        if (tris[i].deleted) continue;
        tris[dst] = tris[i];
        for (int c = 0; c < 3; c++) verts[tris[dst].v[c]].tcount = 1;
        dst++;
    }
    tris.size = dst;
    int kept = 0;
    for (int i = 0; i < verts.size; i++) {
        if (!verts[i].tcount) continue;
        verts[i].tstart = kept;
        // Fields are copied one by one because a whole-struct copy would overwrite the tstart of
        // slot kept, which the renumbering below still reads. If 0, 2 and 3 are used, vertex 3
        // moves into slot 2, whose tstart must stay 1.
        verts[kept].position = verts[i].position;
        verts[kept].boneIndices = verts[i].boneIndices;
        for (int k = 0; k < 4; k++) verts[kept].colour[k] = verts[i].colour[k];
        kept++;
    }
    for (int i = 0; i < tris.size; i++) {
        for (int c = 0; c < 3; c++) tris[i].v[c] = verts[tris[i].v[c]].tstart;
    }
    verts.size = kept;
}

// Turns the corner coordinates back into vertex uv, splitting vertices along seams. Gives null
// when no triangle is left; otherwise the caller owns the result.
MeshObject* emitDecimationMesh(const DecimationMesh* mesh)
{
    const int nv = mesh->vertices.size, nt = mesh->triangles.size;
    if (nt <= 0) return nullptr;
    // Room for every corner to need a seam copy.
    MeshObject* out = newMeshObject();
    MeshObject_allocate(out, nv + 3 * nt, nt);
    ScratchArray<int32_t> uses;
    reserveScratchArray(&uses, nv + 3 * nt);
    for (int i = 0; i < nv + 3 * nt; i++) uses[i] = 0;
    for (int i = 0; i < nv; i++) {
        const DecimationVertex& s = mesh->vertices[i];
        MeshVertex& v = out->vertices[i];
        v.pos = s.position;
        v.uv2 = s.boneIndices;
        for (int k = 0; k < 4; k++) v.colour[k] = s.colour[k];
    }
    int count = nv;
    for (int f = 0; f < nt; f++) {
        const DecimationTriangle& t = mesh->triangles[f];
        MeshFace& face = out->faces[f];
        for (int c = 0; c < 3; c++) {
            const int k = t.v[c];
            int use = k;
            const float du = out->vertices[k].uv.x - t.uv[c].x, dv = out->vertices[k].uv.y - t.uv[c].y;
            // The first corner to use a vertex sets its uv, and later ones share it while they
            // differ by no more than toleranceMedium. Any other corner takes a fresh vertex at the
            // end, with the same position, uv2 and colour.
            if (uses[k] > 0 && std::sqrt(du * du + dv * dv) > toleranceMedium) {
                use = count++;
                MeshVertex& copy = out->vertices[use];
                copy.pos = out->vertices[k].pos;
                copy.uv2 = out->vertices[k].uv2;
                for (int q = 0; q < 4; q++) copy.colour[q] = out->vertices[k].colour[q];
            }
            out->vertices[use].uv = {t.uv[c].x, t.uv[c].y};
            uses[use]++;
            face.v[c] = use;
        }
        face.ref = static_cast<unsigned char>(t.mode);
        face.texture = static_cast<int16_t>(t.texture);
        face.texture2 = static_cast<int16_t>(t.texture2);
        face.tag = 0;
        face.select = 0;
    }
    releaseScratchArray(&uses);
    // From here the count covers only the vertices in use, so the normals and the duplicate leave
    // out the spare places reserved for seam copies.
    out->vertexCount = count;
    refreshFaceVertexPointers(out);
    computeVertexNormals(out, -1);
    MeshObject* tight = MeshObject_duplicate(out);
    deleteMeshObject(out);
    return tight;
}

void releaseDecimationMesh(DecimationMesh* mesh)
{
    releaseScratchArray(&mesh->triangles);
    releaseScratchArray(&mesh->vertices);
    releaseScratchArray(&mesh->references);
}

// Replaces the object's arrays by their welded form, so the caller's pointer stays the same. On
// false nothing has been adopted.
bool weldMeshInPlace(MeshObject* object)
{
    if (!object || object->faceCount <= 0) return false;
    // Holding the left shift key while this runs widens the uv tolerance, which joins more seam
    // vertices. This reaches every decimation too, since decimateEntry ends with this weld.
    const float uvTolerance = KeyTable[kKeyLeftShift] != 0 ? toleranceLarge * 4.0f : toleranceMedium * 0.5f;
    MeshObject* welded = weldMesh(object, toleranceSmall, uvTolerance);
    if (!welded) return false;
    adoptMeshArrays(object, welded);
    return true;
}

// The three entry points differ in whether triangles with an open edge may start a collapse and in
// the exponent of the error limit. A higher exponent accepts costlier collapses in the same pass,
// so the target tends to be reached in fewer passes.
MeshObject* decimateMeshKeepBorders(MeshObject* source, int percent) { return decimateEntry(source, percent, true, 7); }
MeshObject* decimateMeshAggressive(MeshObject* source, int percent) { return decimateEntry(source, percent, true, 10); }
MeshObject* decimateMesh(MeshObject* source, int percent) { return decimateEntry(source, percent, false, 10); }

// With faceMarksSet only the faces whose select is 1 are reduced, and the rest is joined on
// unchanged. The tags of the source are overwritten on the way. The caller owns the result.
MeshObject* decimateForLod(MeshObject* source, int percent, bool faceMarksSet)
{
    if (!faceMarksSet) return decimateEntry(source, percent, false, 10);
    if (!source || source->faceCount <= 0 || !source->faces) return nullptr;
    int selectedFaces = 0;
    for (int f = 0; f < source->faceCount; f++) {
        source->faces[f].tag = source->faces[f].select;
        selectedFaces += source->faces[f].select != 0 ? 1 : 0;
    }
    MeshObject* unselected = extractTaggedFaces(source, 0);
    // With nothing selected the result holds all faces unreduced, and percent has no effect.
    if (selectedFaces == 0) return unselected;
    MeshObject* selected = extractTaggedFaces(source, 1);
    if (!selected) {
        // Faces are marked, but none with 1: they belong to neither part.
        deleteMeshObject(unselected);
        return MeshObject_duplicate(source);
    }
    // This variant keeps borders: the cut leaves open edges on the selected part, and the
    // triangles along them start no collapse.
    MeshObject* reduced = decimateMeshAggressive(selected, percent);
    deleteMeshObject(selected);
    if (!reduced) {
        // The selected part could not be reduced: everything stays.
        deleteMeshObject(unselected);
        return nullptr;
    }
    weldMeshInPlace(reduced);
    // With every face selected there is no second part, and the reduced one is the whole result.
    if (!unselected) return reduced;
    appendMeshObject(unselected, reduced);
    deleteMeshObject(reduced);
    return unselected;
}

namespace {

// The weld a simplification starts with.
enum class SimplifyWeld { Search, SearchInPlace, VerticesApart, VerticesApartTaking };

// Welds the source, re-meshes the weld and falls back to a copy of the weld if the re-mesh gives
// nothing. The weld is a temporary object deleted here in both cases; the result belongs to the
// caller.
MeshObject* simplifyWith(MeshObject* source, SimplifyWeld weld)
{
    if (!source || source->faceCount <= 0 || !source->faces) return nullptr;
    // The re-mesh reads the weld's face normals only: its vertex normals are
    // computed when the weld is what the simplification gives.
    MeshObject* welded = weld == SimplifyWeld::VerticesApartTaking
                             ? weldMeshOfVerticesApartTakingForRemesh(source, toleranceSmall, 0.001f)
                         : weld == SimplifyWeld::VerticesApart ? weldMeshOfVerticesApart(source, toleranceSmall, 0.001f)
                         : weld == SimplifyWeld::SearchInPlace
                             ? weldMeshForRemeshBeforeDeleting(source, toleranceSmall, 0.001f)
                             : weldMeshForRemesh(source, toleranceSmall, 0.001f);
    if (!welded) return nullptr;
    // Marks on the faces are wiped so that the re-mesh starts from one uniform select and tag.
    for (int f = 0; f < welded->faceCount; f++) {
        welded->faces[f].select = 0;
        welded->faces[f].tag = 0;
    }
    MeshObject* result = remeshCoplanarByTag(welded, 1, 0);
    if (!result) {
        // The VerticesApart weld is the one variant that is not made for the re-mesh alone and
        // already has its vertex normals.
        if (weld != SimplifyWeld::VerticesApart && welded->keyCount <= 0) {
            // As the weld computes them: before its settings (a kind of
            // points among them) are taken from the source.
            const int32_t kind = welded->kind;
            welded->kind = 0;
            computeVertexNormals(welded, -1);
            welded->kind = kind;
        }
        result = MeshObject_duplicate(welded);
    }
    deleteMeshObject(welded);
    // The source is read again after the weld, so each weld variant, even one that takes over its
    // contents, has to leave the object itself alive.
    result->drawFlags = source->drawFlags;
    result->sceneId = source->sceneId;
    return result;
}

}  // namespace

// The four entry points differ only in the weld they start with; the re-mesh, the fallback and the
// fields copied from the source are shared.
MeshObject* simplifyMeshOnce(MeshObject* source) { return simplifyWith(source, SimplifyWeld::Search); }

MeshObject* simplifyMeshOnceBeforeDeleting(MeshObject* source)
{
    return simplifyWith(source, SimplifyWeld::SearchInPlace);
}

MeshObject* simplifyMeshOnceOfVerticesApart(MeshObject* source)
{
    return simplifyWith(source, SimplifyWeld::VerticesApart);
}

MeshObject* simplifyMeshOnceTakingVerticesApart(MeshObject* source)
{
    return simplifyWith(source, SimplifyWeld::VerticesApartTaking);
}
