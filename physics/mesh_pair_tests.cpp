// The exact mesh test of two flagged mesh bodies: the sphere-grid cells and
// faces of each body near the other are marked for the contact slot, then
// every marked triangle of one mesh is crossed with every marked face of the
// other, in both directions. Contacts belong to the first body.
#include <cmath>

#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"
#include "physics/contact_marks.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"

namespace {

using namespace pairgeom;

// The face's three world vertex positions, false when a vertex number is
// outside the mesh.
bool faceCorners(const MeshObject* mesh, const MeshFace* face, Vector3 out[3])
{
    for (int k = 0; k < 3; k++) {
        const int32_t v = face->v[k];
        if (v < 0 || v >= mesh->vertexCount) return false;
        out[k] = mesh->vertices[v].world;
        if (!finite(out[k])) return false;
    }
    return true;
}

// T's enabled edges through F's plane, each crossing inside F giving a
// contact of normal sign x F's world normal.
int32_t triangleFace(EnvPhysic* env, const MeshObject* meshT, const MeshFace* t, const MeshObject* meshF,
                     const MeshFace* f, int32_t other, int32_t mode, int32_t slot, float sign)
{
    if (!env || !meshT || !t || !meshF || !f || !validContactSlot(slot)) return 0;
    Vector3 v[3], q[3];
    if (!faceCorners(meshT, t, v) || !faceCorners(meshF, f, q)) return 0;
    const Vector3 n = f->worldNormal;
    if (!finite(n) || !(dot(n, n) > 0.0f)) return 0;  // a face without a normal has no plane to cross
    const float d = -dot(n, q[0]);
    float s[3];
    for (int k = 0; k < 3; k++) s[k] = dot(n, v[k]) + d;
    if ((s[0] > 0.0f && s[1] > 0.0f && s[2] > 0.0f) || (s[0] < 0.0f && s[1] < 0.0f && s[2] < 0.0f)) return 0;
    int32_t result = 0;
    for (int i = 0; i < 3; i++) {
        // The edge flags of the collision preparation: a welded edge is tested
        // from the one face that stored it.
        if (faceCollisionInt(t, i) == 0) continue;
        const int j = (i + 1) % 3;
        if (!(s[i] * s[j] < 0.0f)) continue;
        const Vector3 p = add(v[i], scale(sub(v[j], v[i]), -s[i] / (s[j] - s[i])));
        bool inside = true;
        for (int k = 0; k < 3 && inside; k++) {
            const Vector3 qk = q[k], qn = q[(k + 1) % 3];
            inside = dot(cross(sub(p, qk), sub(qn, qk)), n) >= 0.0f;
        }
        if (!inside) continue;
        result = 1;
        if (mode != 0) appendContact(env, slot, scale(n, sign), p, other);
    }
    return result;
}

bool finiteSphere(const PropBody* b) { return finite(b->position) && std::isfinite(b->radius); }

Vector3 cellCentre(const PropSphereCell& cell, const PropBody* body)
{
    return place(cell.centre, body->stepWorldMatrix);
}

// Both grids: every pair of used cells closer than twice the second cell's
// radius marks both cells.
void markCellPairs(PropSphereGrid* ga, const PropBody* pa, PropSphereGrid* gb, const PropBody* pb, int32_t slot)
{
    clearSphereGridMarks(ga, slot);
    clearSphereGridMarks(gb, slot);
    for (int ka = 0; ka < ga->nz && ka < 4; ka++)
        for (int ja = 0; ja < ga->ny && ja < 4; ja++)
            for (int ia = 0; ia < ga->nx && ia < 4; ia++) {
                PropSphereCell& ca = ga->cells[ia + 4 * ja + 16 * ka];
                if (!ca.used) continue;
                const Vector3 wa = cellCentre(ca, pa);
                for (int kb = 0; kb < gb->nz && kb < 4; kb++)
                    for (int jb = 0; jb < gb->ny && jb < 4; jb++)
                        for (int ib = 0; ib < gb->nx && ib < 4; ib++) {
                            PropSphereCell& cb = gb->cells[ib + 4 * jb + 16 * kb];
                            if (!cb.used) continue;
                            const Vector3 dd = sub(cellCentre(cb, pb), wa);
                            const float reach = 2.0f * cb.radius;
                            if (reach * reach > dot(dd, dd)) ca.marks[slot] = cb.marks[slot] = 1;
                        }
            }
}

}  // namespace

int32_t collideTriangleFace(EnvPhysic* env, const MeshObject* meshT, const MeshFace* t, const MeshObject* meshF,
                            const MeshFace* f, int32_t other, int32_t mode, int32_t slot)
{
    return triangleFace(env, meshT, t, meshF, f, other, mode, slot, 1.0f);
}

int32_t collideTriangleFaceReversed(EnvPhysic* env, const MeshObject* meshT, const MeshFace* t, const MeshObject* meshF,
                                    const MeshFace* f, int32_t other, int32_t mode, int32_t slot)
{
    return triangleFace(env, meshT, t, meshF, f, other, mode, slot, -1.0f);
}

int32_t collidePropMeshExact(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    PropBody* pa = bodyAt(env, a);
    PropBody* pb = bodyAt(env, b);
    if (!pa || !pb || !validContactSlot(slot) || !finiteSphere(pa) || !finiteSphere(pb)) return 0;
    MeshObject* ma = pa->mesh;
    MeshObject* mb = pb->mesh;
    if (!ma || !mb || ma->faceCount <= 0 || mb->faceCount <= 0 || !ma->faces || !mb->faces || !ma->vertices ||
        !mb->vertices)
        return 0;
    PropSphereGrid* ga = pa->sphereGrid;
    PropSphereGrid* gb = pb->sphereGrid;
    if (ga && gb) {
        markCellPairs(ga, pa, gb, pb, slot);
    } else if (ga) {
        markSphereGridCellsNear(ga, &pa->stepWorldMatrix, pb->position, pb->radius, slot);
    } else if (gb) {
        markSphereGridCellsNear(gb, &pb->stepWorldMatrix, pa->position, pa->radius, slot);
    }
    markFacesNearSphere(ma, ga, pb->position, pb->radius, slot);
    markFacesNearSphere(mb, gb, pa->position, pa->radius, slot);

    int32_t result = 0;
    for (int i = 0; i < ma->faceCount; i++) {
        const MeshFace* t = &ma->faces[i];
        if (!t->contactMarks[slot]) continue;
        for (int j = 0; j < mb->faceCount; j++) {
            const MeshFace* u = &mb->faces[j];
            if (!u->contactMarks[slot]) continue;
            result |= collideTriangleFace(env, ma, t, mb, u, b, mode, slot);
            result |= collideTriangleFaceReversed(env, mb, u, ma, t, b, mode, slot);
        }
    }
    return result;
}
