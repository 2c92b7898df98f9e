// World vertices, local transforms, bounds and measurements of a MeshObject.
#include "mesh/mesh_placement.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/matrix4.h"

namespace {

// Places a mesh in the world and measures or recentres its local geometry. Position and rotation
// become one matrix, which carries local positions and normals into the world fields; SSE2 and
// scalar builds share the same order of sums. The measuring functions read local positions, while
// the face centres read the world positions, so those must have been computed first. Moving or
// transforming the local data leaves the world fields stale until the next placement.
Vector3 placePoint(const Vector3& p, const Matrix4& m)
{
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Leaves out the translation row m[12] to m[14], because a direction must not shift with the
// object's position. The length is kept only if the 3 x 3 part is a pure rotation.
Vector3 turnVector(const Vector3& v, const Matrix4& m)
{
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

struct Box {
    Vector3 lo, hi;
};

Box localBox(const MeshObject* object)
{
    Box box;
    localVertexBox(object, &box.lo, &box.hi);
    return box;
}

// Rejects NaN only; an infinite component still passes.
bool isNumber(const Vector3& v) { return !std::isnan(v.x) && !std::isnan(v.y) && !std::isnan(v.z); }

// Subtracts c from every local position and every key position.
void shiftLocal(MeshObject* object, const Vector3& c)
{
    // c is read again for every vertex, so it must not refer to a position inside this object; the
    // callers pass a local value.
    for (int i = 0; i < object->vertexCount; i++) {
        Vector3& p = object->vertices[i].pos;
        p = {p.x - c.x, p.y - c.y, p.z - c.z};
    }
    // The keys move by the same amount as the base vertices, which keeps the difference between a
    // key and its base position unchanged.
    if (!object->keys) return;
    for (int k = 0; k < object->keyCount; k++) {
        for (int i = 0; i < object->vertexCount; i++) {
            Vector3& p = object->keys[k][i].pos;
            p = {p.x - c.x, p.y - c.y, p.z - c.z};
        }
    }
}

// The three corner positions of a face, false for a corner outside the array.
bool facePositions(const MeshObject* object, const MeshFace& face, const Vector3* p[3])
{
    // On false, p may be only partly filled, so callers must skip the face without reading it.
    for (int k = 0; k < 3; k++) {
        int v = face.v[k];
        if (v < 0 || v >= object->vertexCount) return false;
        p[k] = &object->vertices[v].pos;
    }
    return true;
}

float distance(const Vector3& a, const Vector3& b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void buildObjectPlacementMatrix(const MeshObject* object, Matrix4* out)
{
    // Rotation goes in before translation, so the object turns about its own local origin and is
    // then moved. Unturned at position (10, 0, 0), the local point (1, 2, 3) lands at (11, 2, 3).
    mat4Identity(out);
    // An unturned object (most props) has the identity for its rotation.
    const Vector3& r = object->rotation;
    if (r.x != 0.0f || r.y != 0.0f || r.z != 0.0f) mat4MulEulersDegrees(out, r.x, r.y, r.z);
    mat4AddTranslation(out, object->position.x, object->position.y, object->position.z);
}

#if defined(__SSE2__)
namespace {

// The matrix's four rows as SSE registers: a point is x * row 0 + y * row 1
// + z * row 2 (+ row 3), summed in that order as placePoint and turnVector
// sum them, so every lane's bits are theirs (no fused multiply-add on the
// x86-64 baseline). The fourth lane is unused.
struct RowRegisters {
    __m128 r0, r1, r2, r3;
    // The unaligned loads let the matrix sit at any address a float array may have.
    explicit RowRegisters(const Matrix4& m)
        : r0(_mm_loadu_ps(&m.m[0])), r1(_mm_loadu_ps(&m.m[4])), r2(_mm_loadu_ps(&m.m[8])), r3(_mm_loadu_ps(&m.m[12]))
    {
    }
    __m128 turn(const Vector3& v) const
    {
        __m128 s = _mm_mul_ps(r0, _mm_set1_ps(v.x));
        s = _mm_add_ps(s, _mm_mul_ps(r1, _mm_set1_ps(v.y)));
        return _mm_add_ps(s, _mm_mul_ps(r2, _mm_set1_ps(v.z)));
    }
    __m128 place(const Vector3& p) const { return _mm_add_ps(turn(p), r3); }
};

// The three lanes x, y, z stored; the fourth would overwrite the next field.
void storeVector3(Vector3* out, __m128 v)
{
    // The low half writes x and y together, which relies on x, y and z being adjacent floats;
    // movehl then brings lane 2 down to lane 0 so that z can be stored alone.
    _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), v);
    _mm_store_ss(&out->z, _mm_movehl_ps(v, v));
}

}  // namespace
#endif

namespace {

// Every face's worldNormal = normal x N, N given as turn.
#if defined(__SSE2__)
void turnFaceNormals(MeshObject* object, const RowRegisters& turn)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        storeVector3(&face.worldNormal, turn.turn(face.normal));
    }
}
#else
void turnFaceNormals(MeshObject* object, const Matrix4& turn)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.worldNormal = turnVector(face.normal, turn);
    }
}
#endif

}  // namespace

void computeWorldVerticesWithMatrix(MeshObject* object, const Matrix4* m, const Matrix4* n)
{
#if defined(__SSE2__)
    // Every object is placed on every drawn frame: four lanes at a time.
    const RowRegisters place(*m), turn(*n);
    // Both matrices are already in registers here, so storing into the vertices cannot change
    // them, even if m or n pointed into the object's data.
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        const __m128 world = place.place(v.pos), normal = turn.turn(v.normal);
        storeVector3(&v.world, world);
        storeVector3(&v.worldNormal, normal);
    }
    turnFaceNormals(object, turn);
#else
    // Copies: the stores into the vertices cannot then reload the matrices.
    const Matrix4 place = *m, turn = *n;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.world = placePoint(v.pos, place);
        v.worldNormal = turnVector(v.normal, turn);
    }
    turnFaceNormals(object, turn);
#endif
}

void computeObjectWorldVertices(MeshObject* object)
{
    Matrix4 m;
    buildObjectPlacementMatrix(object, &m);
    // One matrix can serve both roles: the normals ignore its translation, and its 3 x 3 part is a
    // rotation, which turns normals correctly without an inverse transpose.
    computeWorldVerticesWithMatrix(object, &m, &m);
}

namespace {

// Calls store(i, world position) for each vertex, placed with the placement
// matrix m as computeWorldVerticesWithMatrix places it.
template <typename Store>
void placeWorldPositions(const MeshObject* object, const Matrix4& m, Store store)
{
#if defined(__SSE2__)
    const RowRegisters place(m);
    for (int i = 0; i < object->vertexCount; i++) store(i, place.place(object->vertices[i].pos));
#else
    const Matrix4 place = m;
    for (int i = 0; i < object->vertexCount; i++) store(i, placePoint(object->vertices[i].pos, place));
#endif
}

#if defined(__SSE2__)
using PlacedPosition = __m128;
// The two versions of storePosition give the lambdas below one name to call, whichever type the
// build uses for a placed position.
void storePosition(Vector3* out, __m128 v) { storeVector3(out, v); }
#else
using PlacedPosition = Vector3;
void storePosition(Vector3* out, const Vector3& v) { *out = v; }
#endif

// Each vertex's world position into its world field.
void storeWorldPositions(MeshObject* object, const Matrix4& m)
{
    MeshVertex* const vertices = object->vertices;
    // Writing during the walk is harmless, since the loop reads pos and the lambda writes only
    // world.
    placeWorldPositions(object, m, [vertices](int i, PlacedPosition w) { storePosition(&vertices[i].world, w); });
}

}  // namespace

void computeObjectWorldPositions(MeshObject* object)
{
    Matrix4 m;
    buildObjectPlacementMatrix(object, &m);
    storeWorldPositions(object, m);
}

void computeObjectWorldPositionsAndFaceNormals(MeshObject* object)
{
    Matrix4 m;
    buildObjectPlacementMatrix(object, &m);
    storeWorldPositions(object, m);
#if defined(__SSE2__)
    turnFaceNormals(object, RowRegisters(m));
#else
    turnFaceNormals(object, m);
#endif
}

void placeObjectWorldPositions(const MeshObject* object, Vector3* out)
{
    Matrix4 m;
    buildObjectPlacementMatrix(object, &m);
    placeWorldPositions(object, m, [out](int i, PlacedPosition w) { storePosition(&out[i], w); });
}

void transformLocalVertices(MeshObject* object, const Matrix4* m, const Matrix4* n)
{
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        // The result is built completely before it is assigned, so pos can be both input and
        // output.
        v.pos = placePoint(v.pos, *m);
        v.normal = turnVector(v.normal, *n);
    }
    if (object->keys) {
        for (int k = 0; k < object->keyCount; k++) {
            // Each key holds one entry per vertex, so vertexCount bounds this loop too. Leaving
            // the keys out would make a morph pull the mesh back towards its old shape.
            for (int i = 0; i < object->vertexCount; i++) {
                KeyVertex& key = object->keys[k][i];
                key.pos = placePoint(key.pos, *m);
                key.normal = turnVector(key.normal, *n);
            }
        }
    }
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.normal = turnVector(face.normal, *n);
    }
    object->modified = 1;
}

Vector3 computeBoundsCentre(const MeshObject* object)
{
    if (object->vertexCount <= 0) return {0.0f, 0.0f, 0.0f};
    Box box = localBox(object);
    // A box from (-1, 0, 2) to (3, 4, 2) gives (1, 2, 2). This is the middle of the extents, not
    // the mean, so crowded vertices do not pull it.
    return {(box.lo.x + box.hi.x) / 2.0f, (box.lo.y + box.hi.y) / 2.0f, (box.lo.z + box.hi.z) / 2.0f};
}

Vector3 centerObjectOnBounds(MeshObject* object)
{
    // Set before the test below, so the object counts as modified even when nothing moves.
    object->modified = 1;
    Vector3 c = computeBoundsCentre(object);
    // NaN coordinates never enter the box, as their comparisons fail. The centre is NaN only when
    // an axis reaches both infinities, and shifting by it would ruin every vertex.
    if (!isNumber(c)) return {0.0f, 0.0f, 0.0f};
    shiftLocal(object, c);
    // The object's position is not adjusted, so its placed vertices move by -c x R; a caller
    // wanting them to stay must add c x R to the position.
    return c;
}

Vector3 getVerticesMean(const MeshObject* object)
{
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
    }
    float n = static_cast<float>(object->vertexCount);
    return {sum.x / n, sum.y / n, sum.z / n};  // 0 / 0 without vertices: not a number
}

Vector3 centerObjectOnMean(MeshObject* object)
{
    object->modified = 1;
    Vector3 c = getVerticesMean(object);
    // Unlike the box centre, the mean turns NaN from a single NaN coordinate, and also when there
    // are no vertices.
    if (!isNumber(c)) return {0.0f, 0.0f, 0.0f};
    shiftLocal(object, c);
    return c;
}

float computeObjectBounds(MeshObject* object)
{
    Box box = localBox(object);
    object->boundsMin = box.lo;
    object->boundsMax = box.hi;
    object->boundsCentre = {(box.lo.x + box.hi.x) / 2.0f, (box.lo.y + box.hi.y) / 2.0f, (box.lo.z + box.hi.z) / 2.0f};
    // Centre to corner is half the diagonal: a box from (0, 0, 0) to (2, 4, 4) has its centre at
    // (1, 2, 2) and returns 3. An object without vertices returns about 17,320,508, from the start
    // values, not 0.
    return distance(object->boundsCentre, object->boundsMax);
}

float getObjectRadius(const MeshObject* object)
{
    // Squared distances are compared and one root is taken at the end, which picks the same vertex
    // as comparing true lengths.
    float largest = 0.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        float d = p.x * p.x + p.y * p.y + p.z * p.z;
        if (d > largest) largest = d;
    }
    return std::sqrt(largest);
}

float getBoxVolume(const MeshObject* object)
{
    Box box = localBox(object);
    // A mesh that is flat along an axis gives 0.
    return (box.hi.y - box.lo.y) * (box.hi.x - box.lo.x) * (box.hi.z - box.lo.z);
}

float getAverageEdgeLength(const MeshObject* object)
{
    if (object->faceCount <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < object->faceCount; i++) {
        const Vector3* p[3];
        if (!facePositions(object, object->faces[i], p)) continue;
        // An edge shared by two faces is counted once for each. A single 3-4-5 triangle sums to 12
        // and averages 4.
        sum += distance(*p[0], *p[1]) + distance(*p[1], *p[2]) + distance(*p[2], *p[0]);
    }
    return sum / (3.0f * static_cast<float>(object->faceCount));
}

float getLongestEdgeLength(const MeshObject* object)
{
    float largest = 0.0f;
    for (int i = 0; i < object->faceCount; i++) {
        const Vector3* p[3];
        if (!facePositions(object, object->faces[i], p)) continue;
        for (int k = 0; k < 3; k++) {
            const Vector3& a = *p[k];
            // The modulo closes the triangle, pairing corners 0-1, 1-2 and 2-0.
            const Vector3& b = *p[(k + 1) % 3];
            float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            float d = dx * dx + dy * dy + dz * dz;
            if (d > largest) largest = d;
        }
    }
    return std::sqrt(largest);
}

void computeFaceCentres(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        Vector3 c = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 3; k++) {
            int v = face.v[k];
            if (v < 0 || v >= object->vertexCount) continue;
            // Reads the world field, so the vertices must have been placed beforehand.
            const Vector3& w = object->vertices[v].world;
            c = {c.x + w.x, c.y + w.y, c.z + w.z};
        }
        // The last three floats: corner b's v and corner c's u and v.
        face.cornerUV[1].y = c.x / 3.0f;
        // These stores replace whatever corner data was there. World corners (0, 0, 0), (3, 0, 0)
        // and (0, 6, 3) give the centre (1, 2, 1), stored here in x, y, z order.
        face.cornerUV[2].x = c.y / 3.0f;
        face.cornerUV[2].y = c.z / 3.0f;
    }
}

float computeObjectCentreRadius(MeshObject* object)
{
    // Without vertices the centre is stored as NaN, yet the loop never runs and the radius is
    // still 0.
    Vector3 c = getVerticesMean(object);
    object->centre = c;
    float largest = 0.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        float d = dx * dx + dy * dy + dz * dz;
        if (d > largest) largest = d;
    }
    object->centreRadius = std::sqrt(largest);
    return object->centreRadius;
}

void localVertexBox(const MeshObject* object, Vector3* lo, Vector3* hi)
{
    *lo = {10000000.0f, 10000000.0f, 10000000.0f};
    *hi = {-10000000.0f, -10000000.0f, -10000000.0f};
    // The low and high tests are independent, not else-if, because the first vertex usually has to
    // set both ends: x = 5 is below 10,000,000 and above -10,000,000. A NaN fails both tests and
    // is ignored.
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        if (p.x < lo->x) lo->x = p.x;
        if (p.y < lo->y) lo->y = p.y;
        if (p.z < lo->z) lo->z = p.z;
        if (p.x > hi->x) hi->x = p.x;
        if (p.y > hi->y) hi->y = p.y;
        if (p.z > hi->z) hi->z = p.z;
    }
}

float setObjectRotationFromMatrix(const Matrix4* m, MeshObject* object)
{
    float x, y, z;
    mat4ToEulers(m, &x, &y, &z);
    // The angles arrive in radians while the object keeps degrees, so 1.5707964 becomes about 90.
    const float toDegrees = 180.0f / 3.1415927f;
    // Only the rotation is replaced; any translation in the matrix is not carried to the object's
    // position.
    object->rotation = {x * toDegrees, y * toDegrees, z * toDegrees};
    return object->rotation.y;
}
