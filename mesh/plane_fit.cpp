// Least-squares plane fitting through the normal equations.
#include "mesh/plane_fit.h"

#include <cmath>
#include <cstdio>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/matrix_nm.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"
#include "mesh/smoothing_subdivision.h"
#include "mesh/solid_primitives.h"

namespace {

// Flags the chosen vertices; returns how many.
int choosePoints(MeshObject* object)
{
    // Both questions are settled before a flag is written, because the choice is made for the
    // object as a whole: a single marked vertex makes face selection irrelevant.
    bool anyVertex = false, anyFace = false;
    for (int i = 0; i < object->vertexCount; i++) anyVertex = anyVertex || object->vertices[i].mark != 0;
    for (int f = 0; f < object->faceCount; f++) anyFace = anyFace || object->faces[f].select != 0;
    int n = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        // The flag of every vertex is rewritten, so values left by earlier work cannot leak into
        // the fit. When faces decide, all flags start at 0 here and the next loop raises the
        // corners.
        v.flag = anyVertex ? (v.mark != 0) : (anyFace ? 0 : 1);
    }
    if (!anyVertex && anyFace) {
        for (int f = 0; f < object->faceCount; f++) {
            const MeshFace& face = object->faces[f];
            if (face.select == 0) continue;
            for (int c = 0; c < 3; c++) {
                if (face.v[c] >= 0 && face.v[c] < object->vertexCount) object->vertices[face.v[c]].flag = 1;
            }
        }
    }
    // Counting is a separate pass because faces share corners: two selected triangles with a
    // common edge raise four flags, not six.
    for (int i = 0; i < object->vertexCount; i++) n += object->vertices[i].flag ? 1 : 0;
    return n;
}

}  // namespace

// Solves (At A) x = At z, with one row (x, y, 1) in A and one z value per chosen vertex. The error
// minimised is therefore the distance along z, not the distance perpendicular to the plane. The
// vertex flags are rewritten even when the fit then fails.
bool fitPlaneToObject(MeshObject* object, Vector3* coefficients)
{
    if (!object || object->vertexCount <= 0 || !object->vertices) return false;
    // Has to come before the choice of points, since one NaN coordinate would spread through the
    // sums of the normal matrix.
    removeNanGeometry(object);
    const int n = choosePoints(object);
    if (n < 3) return false;
    MatrixNM a, z, ata, inverse, pseudo, x;
    MatrixNM_construct(&a);
    MatrixNM_construct(&z);
    MatrixNM_construct(&ata);
    MatrixNM_construct(&inverse);
    MatrixNM_construct(&pseudo);
    MatrixNM_construct(&x);
    // The row count is the number of raised flags, and the loop below fills one row per raised
    // flag. Nothing in between may change the flags or the matrices would no longer match.
    matNMResize(&a, n, 3);
    matNMResize(&z, n, 1);
    int row = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& v = object->vertices[i];
        if (!v.flag) continue;
        a.data[row * 3 + 0] = v.pos.x;
        a.data[row * 3 + 1] = v.pos.y;
        a.data[row * 3 + 2] = 1.0f;
        z.data[row] = v.pos.z;
        row++;
    }
    MatrixNM* at = matNMNewTranspose(&a);
    matNMMultiply(&ata, at, &a);
    // A singular normal matrix: its determinant against the product of its
    // diagonal (the largest the determinant of such a matrix can be).
    const float* m = ata.data;
    // Worked in double because the terms nearly cancel for almost collinear points. With (x, y) at
    // (0,0), (1,0), (0,1) the determinant is 1 against a diagonal product of 3, which passes. With
    // (0,0), (1,1), (2,2) it is 0 against 75, which is refused.
    const double det = (double)m[0] * ((double)m[4] * m[8] - (double)m[5] * m[7]) -
                       (double)m[1] * ((double)m[3] * m[8] - (double)m[5] * m[6]) +
                       (double)m[2] * ((double)m[3] * m[7] - (double)m[4] * m[6]);
    const double diagonal = (double)m[0] * m[4] * m[8];
    // The test is relative, so scaling all x or all y values changes both sides alike and the size
    // of the object does not matter. A zero diagonal means that all x or all y are 0. A NaN fails
    // both comparisons and is refused too.
    bool ok = diagonal > 0.0 && std::fabs(det) > toleranceSmall * diagonal;
    if (ok) {
        matNMSetInverse(&inverse, &ata);
        matNMMultiply(&pseudo, &inverse, at);
        matNMMultiply(&x, &pseudo, &z);
        const Vector3 r = {x.data[0], x.data[1], x.data[2]};
        ok = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
        // The result is written only once all three values are finite, which keeps the caller's
        // coefficients untouched on failure.
        if (ok) *coefficients = r;
    }
    // Success and failure both come through here, so a new early return after the constructs would
    // leak. The transpose is a heap object and needs the delete as well; the others are locals.
    MatrixNM_destruct(at);
    delete at;
    MatrixNM_destruct(&a);
    MatrixNM_destruct(&z);
    MatrixNM_destruct(&ata);
    MatrixNM_destruct(&inverse);
    MatrixNM_destruct(&pseudo);
    MatrixNM_destruct(&x);
    return ok;
}

Vector3 fittedPlaneRotation(const Vector3& normal)
{
    Vector3 t0, t1;
    vec3Base(&t1, &normal, 1);
    vec3Base(&t0, &normal, 0);
    Matrix4 frame, inverse;
    // Only the 3 x 3 part is filled below; the identity supplies the last row and column that the
    // inversion needs.
    mat4Identity(&frame);
    // The normal takes the middle row, the place of the y axis. This matches buildFittedPlaneQuad,
    // whose quad lies flat in y = 0 before it is turned.
    const Vector3 rows[3] = {t1, normal, t0};
    for (int r = 0; r < 3; r++) {
        frame.m[4 * r + 0] = rows[r].x;
        frame.m[4 * r + 1] = rows[r].y;
        frame.m[4 * r + 2] = rows[r].z;
    }
    mat4Invert(&inverse, &frame);
    Vector3 e;
    mat4ToEulersDegrees(&inverse, &e.x, &e.y, &e.z);
    return e;
}

bool orientToFittedPlane(MeshObject* object)
{
    Vector3 k;
    if (!fitPlaneToObject(object, &k)) return false;
    // The plane z = k.x x + k.y y + k.z is k.x x + k.y y - z + k.z = 0, so its normal is (k.x,
    // k.y, -1). The -1 keeps the length above zero.
    Vector3 n = {k.x, k.y, -1.0f};
    vec3Normalize(&n);
    if (n.y < 0.0f) n = {-n.x, -n.y, -n.z};
    object->rotation = fittedPlaneRotation(n);
    object->modified = 1;
    return true;
}

MeshObject* buildFittedPlaneQuad(MeshObject* object)
{
    Vector3 k;
    // The height below is found by dividing by k.y, so a plane that hardly depends on y is refused
    // here.
    if (!fitPlaneToObject(object, &k) || std::fabs(k.y) < toleranceSmall) return nullptr;
    Vector3 n = {k.x, k.y, -1.0f};
    vec3Normalize(&n);
    const float r = getObjectRadius(object);
    awakeObject(object);
    // The bounds cover all vertices, not just the flagged ones that shaped the fit.
    float xmin = 10000000.0f, xmax = -10000000.0f, zmin = 10000000.0f, zmax = -10000000.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        xmin = std::fmin(xmin, p.x);
        xmax = std::fmax(xmax, p.x);
        zmin = std::fmin(zmin, p.z);
        zmax = std::fmax(zmax, p.z);
    }
    const float mx = (xmax + xmin) / 2.0f, mz = (zmax + zmin) / 2.0f;
    // The plane equation solved for y at the middle of the bounds. With k = (0, 2, 1), mx = 0 and
    // mz = 5 it gives my = (5 - 0 - 1) / 2 = 2, and 2 * 2 + 1 is 5 again.
    const float my = (mz - mx * k.x - k.z) / k.y;
    // Checked before the quad is created, so there is nothing to free on this path.
    if (!std::isfinite(my) || !std::isfinite(r)) return nullptr;
    MeshObject* quad = newMeshObject();
    buildQuadMesh(quad, {-r, 0.0f, -r}, {r, 0.0f, -r}, {r, 0.0f, r}, {-r, 0.0f, r});
    std::snprintf(quad->name, kMeshNameSize, "%s", "PLANE");
    clearMeshTags(quad);
    for (int i = 0; i < quad->vertexCount; i++) quad->vertices[i].flag = quad->vertices[i].mark = 0;
    for (int f = 0; f < quad->faceCount; f++) quad->faces[f].select = 0, quad->faces[f].ref = 0;
    quad->rotation = fittedPlaneRotation(n);
    quad->position = {object->position.x + mx, object->position.y + my, object->position.z + mz};
    quad->kind = kMeshKindExterior;
    return quad;
}
