// The border close-merge.
#include "mesh/border_close.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/math3d.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"
#include "mesh/tessellation_frame.h"

using tessellation::faceInRange;

namespace {

// The limit applies to the squared distance, so corners count as equal within the square root of
// toleranceSmall. Faces are compared by position and not by vertex index, because two vertices
// pulled together keep separate indices.
bool near(const Vector3& a, const Vector3& b) { return squaredDistance(a, b) < toleranceSmall; }

// Truncation toward zero onto the grid of step s; no grid below toleranceSmall.
float snap(float x, float s)
{
    // Written as a negated comparison so that a NaN step also takes this exit; a step of 0 would
    // otherwise divide by zero below.
    if (!(s >= toleranceSmall)) return x;
    // With s = 0.5, x = 1.3 gives 2.6, truncated to 2, so 1.0; x = -1.3 gives -1.0. Values on both
    // sides of zero within one step therefore land on 0.
    return static_cast<float>(std::trunc(static_cast<double>(x) / s) * s);
}

Vector3 snap(const Vector3& p, float s) { return Vector3{snap(p.x, s), snap(p.y, s), snap(p.z, s)}; }

// k may be any small integer, negative too: corner 3 is corner 0, which lets callers write k + 1
// for the end of edge k. The result refers into the vertex array, so it follows later moves of
// that vertex.
const Vector3& corner(const MeshObject* object, const MeshFace& face, int k)
{
    return object->vertices[face.v[((k % 3) + 3) % 3]].pos;
}

// Edges of m running along an edge of h in the same direction.
int sameDirectionEdges(const MeshObject* object, const MeshFace& m, const MeshFace& h)
{
    // For faces without collapsed edges, 3 means the same triangle with the same winding,
    // whichever corner comes first: (A, B, C) against (B, C, A) gives 3, against (C, B, A) gives
    // 0. An ordinary neighbour runs along the shared edge the other way and adds nothing.
    int count = 0;
    for (int k = 0; k < 3; k++) {
        for (int l = 0; l < 3; l++) {
            if (near(corner(object, m, k), corner(object, h, l)) &&
                near(corner(object, m, k + 1), corner(object, h, l + 1)))
                count++;
        }
    }
    return count;
}

}  // namespace

void closeMergeBorders(MeshObject* object)
{
    if (!object || object->vertexCount <= 0 || object->faceCount <= 0) return;
    // An object with a face naming a missing vertex is left as it is.
    for (int f = 0; f < object->faceCount; f++) {
        // Tested for every face before anything is written, since the corner lookups below index
        // the vertex array without a check.
        if (!faceInRange(object, object->faces[f])) return;
    }
    const int w = sortVerticesAlongLongestAxis(object);
    const int V = object->vertexCount, F = object->faceCount;

    // Grid step: the mean over all face edges of the smallest axis difference.
    double sum = 0.0;
    // An edge from (0, 0, 0) to (3, 2, 1) adds 1, an edge parallel to an axis adds 0. An edge
    // shared by two faces is counted from both, which matches the divisor of 3 x F.
    for (int f = 0; f < F; f++) {
        const MeshFace& face = object->faces[f];
        for (int k = 0; k < 3; k++) {
            const Vector3& p = corner(object, face, k);
            const Vector3& q = corner(object, face, k + 1);
            sum += std::min({std::fabs(p.x - q.x), std::fabs(p.y - q.y), std::fabs(p.z - q.z)});
        }
    }
    const float s = static_cast<float>(sum / (3.0 * F));
    for (int i = 0; i < V; i++) object->vertices[i].pos = snap(object->vertices[i].pos, s);

    // Runs after the snap, so what counts as an open border is decided on the snapped positions.
    computeFaceNeighboursWelded(object);
    for (int i = 0; i < V; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].flag = 0;
        object->vertices[i].work = 0;
    }
    for (int f = 0; f < F; f++) {
        const MeshFace& face = object->faces[f];
        for (int k = 0; k < 3; k++) {
            // neighbour[k] belongs to the edge from corner k to corner k + 1, and -1 means an open
            // edge; both its ends become border vertices.
            if (face.neighbour[k] != -1) continue;
            object->vertices[face.v[k]].mark = 1;
            object->vertices[face.v[(k + 1) % 3]].mark = 1;
        }
    }

    // Each border vertex and its nearest other vertex meet half-way.
    const int64_t reach = 4 * static_cast<int64_t>(std::max(w, 0));
    // Moves take effect at once, so later vertices measure against positions already changed. Two
    // border vertices at 0 and 2 without a grid both go to 1; when the second has its turn, the
    // first is at distance 0 and the pair stays. The partner need not be on a border itself.
    for (int m = 0; m < V; m++) {
        if (object->vertices[m].mark == 0) continue;
        const int first = static_cast<int>(std::max<int64_t>(0, m - reach));
        const int last = static_cast<int>(std::min<int64_t>(V, m + reach));
        // A squared distance, hence the reach of 100. The comparison is strict, so among equally
        // near vertices the lowest index wins.
        float best = 10000.0f;
        int a = -1;
        for (int h = first; h < last; h++) {
            if (h == m) continue;
            const float d = squaredDistance(object->vertices[m].pos, object->vertices[h].pos);
            if (d < best) {
                best = d;
                a = h;
            }
        }
        object->vertices[m].work = -1;
        if (a < 0) continue;  // no partner: left where it is
        const Vector3 middle = tessellation::mean(object->vertices[m].pos, object->vertices[a].pos);
        // Both receive the identical snapped point, which is what lets the later position tests
        // see them as one corner. With s = 0.5, partners at 1.0 and 1.5 average 1.25 and both end
        // at 1.0.
        object->vertices[m].pos = object->vertices[a].pos = snap(middle, s);
    }

    // Faces the moves turned against their stored normal.
    for (int f = 0; f < F; f++) {
        MeshFace& face = object->faces[f];
        face.select = 0;
        const Vector3& p0 = corner(object, face, 0);
        Vector3 e1{corner(object, face, 1).x - p0.x, corner(object, face, 1).y - p0.y,
                   corner(object, face, 1).z - p0.z};
        Vector3 e2{corner(object, face, 2).x - p0.x, corner(object, face, 2).y - p0.y,
                   corner(object, face, 2).z - p0.z};
        Vector3 n;
        vec3Cross(&n, &e1, &e2);
        // A face that kept its side has e1 x e2 pointing against its stored normal, so only a
        // negative product passes. A product of 0, from a face without area, or NaN also gives 2.
        if (!(vec3Dot(&n, &face.normal) < 0.0f)) face.select = 2;
    }

    // The face sort moves whole faces; the neighbour words still name the
    // old face numbers, so they are renumbered through the group words.
    for (int f = 0; f < F; f++) object->faces[f].group = f;
    const int window = sortMeshForFaceSearch(object);
    std::vector<int32_t> newIndex(static_cast<std::size_t>(F));
    // Maps old number to new: if old face 5 now sits at 2, newIndex[5] is 2 and every neighbour
    // word 5 becomes 2. Open edges keep their -1.
    for (int f = 0; f < F; f++) newIndex[static_cast<std::size_t>(object->faces[f].group)] = f;
    for (int f = 0; f < F; f++) {
        MeshFace& face = object->faces[f];
        for (int k = 0; k < 3; k++) {
            if (face.neighbour[k] >= 0 && face.neighbour[k] < F)
                face.neighbour[k] = newIndex[static_cast<std::size_t>(face.neighbour[k])];
        }
        face.group = f;
    }

    // Duplicated faces, and faces overlapping a neighbour's neighbour along two edges.
    const int64_t faceReach = 2 * static_cast<int64_t>(std::max(window, 0));
    for (int m = 0; m < F; m++) {
        MeshFace& face = object->faces[m];
        if (face.select != 0) continue;
        const int first = static_cast<int>(std::max<int64_t>(0, m - faceReach));
        const int last = static_cast<int>(std::min<int64_t>(F, m + faceReach));
        for (int h = first; h < last; h++) {
            // Faces already selected are no partners. Of two identical faces the first is
            // therefore selected, and the second, no longer finding it, survives.
            if (h == m || object->faces[h].select != 0) continue;
            const int i = sameDirectionEdges(object, face, object->faces[h]);
            bool decided = i == 3;
            // Two common edges alone do not decide; h must also be a neighbour of one of this
            // face's neighbours.
            if (i == 2) {
                for (int k = 0; k < 3 && !decided; k++) {
                    const int n = face.neighbour[k];
                    if (n < 0 || n >= F) continue;
                    for (int l = 0; l < 3; l++) decided |= object->faces[n].neighbour[l] == h;
                }
            }
            if (decided) {
                face.select = 1;
                break;
            }
        }
    }

    // Turns the provisional 2 into 1 and adds collapsed faces, so select leaves here as 0 or 1
    // only.
    for (int f = 0; f < F; f++) {
        MeshFace& face = object->faces[f];
        if (face.select == 2) face.select = 1;
        if (near(corner(object, face, 0), corner(object, face, 1)) ||
            near(corner(object, face, 1), corner(object, face, 2)) ||
            near(corner(object, face, 2), corner(object, face, 0)))
            face.select = 1;
    }
    object->modified = 1;
}
