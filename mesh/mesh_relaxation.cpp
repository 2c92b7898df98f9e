// Edge relaxation sweeps.
#include "mesh/mesh_relaxation.h"

#include <cmath>

namespace {

// Guards both the recording and the sweeps, so that no corner index reaches the vertex array
// unchecked; one bad corner drops the whole face, its valid edges included.
bool faceInRange(const MeshObject* o, const MeshFace& f)
{
    for (int k = 0; k < 3; k++)
        if (f.v[k] < 0 || f.v[k] >= o->vertexCount) return false;
    return true;
}

// Slot e holds the edge from corner e to corner (e + 1) % 3; other data written to cornerUV after
// recording replaces the lengths.
float* restSlots(MeshFace& f) { return reinterpret_cast<float*>(f.cornerUV); }
const float* restSlots(const MeshFace& f) { return reinterpret_cast<const float*>(f.cornerUV); }

float distance(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// One edge step from P to Q with target r.
void relaxEdge(Vector3& P, Vector3& Q, float r, RelaxRule rule)
{
    const Vector3 d{P.x - Q.x, P.y - Q.y, P.z - Q.z};
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Written as !(l > r) so that a NaN length or target also leaves the edge alone; the zero test
    // still matters for a negative r, where the division by l would follow.
    if (!(l > r) || l == 0.0f || !std::isfinite(l)) return;
    const Vector3 u{d.x / l, d.y / l, d.z / l};
    const Vector3 M{(P.x + Q.x) * 0.5f, (P.y + Q.y) * 0.5f, (P.z + Q.z) * 0.5f};
    const float h = r * 0.5f;
    Vector3 p{M.x + h * u.x, M.y + h * u.y, M.z + h * u.z};
    // With P at x = 10, Q at 0 and r = 4, the centred place is 7; averaging it with the old P
    // gives 8.5.
    if (rule == RelaxRule::Averaging) p = Vector3{(p.x + P.x) * 0.5f, (p.y + P.y) * 0.5f, (p.z + P.z) * 0.5f};
    P = p;
    // Measured from the new P, not from the midpoint, so the edge is r long under both rules: Q
    // lands at 3 when centring, at 4.5 when averaging.
    Q = Vector3{p.x - r * u.x, p.y - r * u.y, p.z - r * u.z};
}

template <class Target>
void sweep(MeshObject* o, int sweeps, RelaxRule rule, Target target)
{
    if (!o || !o->vertices || !o->faces) return;
    for (int s = 0; s < sweeps; s++) {
        for (int i = 0; i < o->faceCount; i++) {
            MeshFace& f = o->faces[i];
            if (!faceInRange(o, f)) continue;
            for (int e = 0; e < 3; e++)
                relaxEdge(o->vertices[f.v[e]].pos, o->vertices[f.v[(e + 1) % 3]].pos, target(f, e), rule);
        }
    }
}

}  // namespace

void recordRestLengths(MeshObject* object)
{
    if (!object || !object->vertices || !object->faces) return;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& f = object->faces[i];
        if (!faceInRange(object, f)) continue;
        float* slot = restSlots(f);
        for (int e = 0; e < 3; e++)
            slot[e] = distance(object->vertices[f.v[e]].pos, object->vertices[f.v[(e + 1) % 3]].pos);
    }
}

float faceRestLength(const MeshFace& face, int edge) { return edge >= 0 && edge < 3 ? restSlots(face)[edge] : 0.0f; }

void relaxToLength(MeshObject* object, int sweeps, float length, RelaxRule rule)
{
    sweep(object, sweeps, rule, [length](const MeshFace&, int) { return length; });
}

// Needs recordRestLengths first, with cornerUV untouched since, as the slots are read unchecked.
void relaxToRestLengths(MeshObject* object, int sweeps, RelaxRule rule)
{
    sweep(object, sweeps, rule, [](const MeshFace& f, int e) { return restSlots(f)[e]; });
}
