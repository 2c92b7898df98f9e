// The per-face normal steps: robust, plain local and world, and the
// shared-position accumulators.
#include "mesh/face_normals.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "base/math3d.h"
#include "mesh/vertex_normals.h"

namespace {

#if defined(__SSE2__)
// The sixteen bytes at the start of a vertex record: its position's x, y
// and z, then the float of the field after it.
static_assert(offsetof(MeshVertex, pos) == 0 && sizeof(MeshVertex) >= 4 * sizeof(float),
              "a vertex record starts with its position and holds more than sixteen bytes");
__m128 loadVertexStart(const MeshVertex* v) { return _mm_loadu_ps(reinterpret_cast<const float*>(v)); }
#endif

const MeshVertex* corner(const MeshObject* object, const MeshFace* face, int k)
{
    int v = face->v[k];
    return (v >= 0 && v < object->vertexCount) ? &object->vertices[v] : nullptr;
}

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// normalise((c - a) x (b - a)); (0, 0, 0) when the cross product has no
// finite non-zero length.
Vector3 unitCross(const Vector3& a, const Vector3& b, const Vector3& c)
{
    Vector3 n = cross(sub(c, a), sub(b, a));
    float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f, 0.0f};
    return {n.x / length, n.y / length, n.z / length};
}

void addTo(Vector3* sum, const Vector3& n)
{
    sum->x += n.x;
    sum->y += n.y;
    sum->z += n.z;
}

// The shared face normal, stored in the face; false when a corner is outside
// the vertex array (the face then contributes nothing).
bool sharedFaceNormal(const MeshObject* object, MeshFace* face, Vector3* normal)
{
    const MeshVertex* a = corner(object, face, 0);
    const MeshVertex* b = corner(object, face, 1);
    const MeshVertex* c = corner(object, face, 2);
    if (!a || !b || !c) {
        face->normal = {0.0f, 0.0f, 0.0f};
        return false;
    }
    *normal = unitCross(a->pos, b->pos, c->pos);
    face->normal = *normal;
    return true;
}

// Whether candidate j sits at one of the face's corners (posKey first, then
// the position), corners taken in order a, b, c.
bool atCorner(const MeshObject* object, const MeshFace* face, int j)
{
    const MeshVertex& candidate = object->vertices[j];
    if (candidate.flag == 0) return false;
    for (int k = 0; k < 3; k++) {
        const MeshVertex& c = object->vertices[face->v[k]];
        if (candidate.posKey == c.posKey && squaredDistance(candidate.pos, c.pos) < toleranceSmall) return true;
    }
    return false;
}

// The candidate indices [from, to) of the sorted window around the face's
// corners; every vertex while sortWindow is negative.
void sortWindowRange(const MeshObject* object, const MeshFace* face, int* from, int* to)
{
    *from = 0;
    *to = object->vertexCount;
    int w = object->sortWindow;
    if (w < 0) return;
    int lo = face->v[0], hi = face->v[0];
    for (int k = 1; k < 3; k++) {
        if (face->v[k] < lo) lo = face->v[k];
        if (face->v[k] > hi) hi = face->v[k];
    }
    long long f = static_cast<long long>(lo) - w;
    long long t = static_cast<long long>(hi) + w;
    *from = f < 0 ? 0 : static_cast<int>(f);
    *to = t > object->vertexCount ? object->vertexCount : static_cast<int>(t);
}

void addShared(MeshObject* object, int j, const Vector3& normal)
{
    MeshVertex& vertex = object->vertices[j];
    addTo(&vertex.normal, normal);
    vertex.mark += 1;
}

// The vertices a face may name: none without a vertex array.
uint32_t vertexRoom(const MeshObject* object)
{
    return static_cast<uint32_t>(object->vertices && object->vertexCount > 0 ? object->vertexCount : 0);
}

// Whether every corner of the four faces at f names one of n vertices (a
// negative index reads as one above them as unsigned).
bool cornersOfFourIn(const MeshFace* f, uint32_t n)
{
#if defined(__SSE2__)
    // The three corners of a face in the low lanes of its first sixteen
    // bytes, compared as unsigned through signed compares of values moved
    // by 2^31; the fourth lane (the bytes after them) is not read.
    static_assert(offsetof(MeshFace, v) == 0 && sizeof(MeshFace) >= 16, "a face record starts with its corners");
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i room = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(n)), bias);
    auto below = [bias, room](const MeshFace* face) {
        return _mm_cmplt_epi32(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(face)), bias), room);
    };
    const __m128i all = _mm_and_si128(_mm_and_si128(below(f), below(f + 1)), _mm_and_si128(below(f + 2), below(f + 3)));
    return (_mm_movemask_ps(_mm_castsi128_ps(all)) & 7) == 7;
#else
    bool inRange = true;
    for (int l = 0; l < 4; l++)
        for (int k = 0; k < 3; k++) inRange &= static_cast<uint32_t>(f[l].v[k]) < n;
    return inRange;
#endif
}

}  // namespace

bool computeRobustFaceNormal(const MeshObject* object, MeshFace* face)
{
    const MeshVertex* p[3] = {corner(object, face, 0), corner(object, face, 1), corner(object, face, 2)};
    face->normal = {0.0f, 0.0f, 0.0f};
    if (!p[0] || !p[1] || !p[2]) return false;
    float eps = toleranceSmall;
#if defined(__SSE2__)
    {
        // The first corner's way in one register per vector, with the same
        // operations in the same order (each sum of three taken as
        // (x + y) + z, as below); when it does not give, the loop below
        // takes the same first corner again and goes on from there.
        // A corner's position as (x, y, z, 0); the mask clears the next
        // field's float.
        const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
        auto load = [xyz](const MeshVertex* v) { return _mm_and_ps(loadVertexStart(v), xyz); };
        auto sum3 = [](__m128 v) {
            return _mm_add_ss(_mm_add_ss(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(v, v));
        };
        const __m128 a = load(p[0]);
        __m128 e1 = _mm_sub_ps(load(p[1]), a), e2 = _mm_sub_ps(load(p[2]), a);
        const __m128 l1 = _mm_sqrt_ss(sum3(_mm_mul_ps(e1, e1))), l2 = _mm_sqrt_ss(sum3(_mm_mul_ps(e2, e2)));
        if (_mm_cvtss_f32(l1) > eps && _mm_cvtss_f32(l2) > eps) {
            e1 = _mm_div_ps(e1, _mm_shuffle_ps(l1, l1, 0));
            e2 = _mm_div_ps(e2, _mm_shuffle_ps(l2, l2, 0));
            if (std::fabs(_mm_cvtss_f32(sum3(_mm_mul_ps(e1, e2)))) < 1.0f - eps) {
                // cross(e2, e1) from the (y, z, x) and (z, x, y) orders.
                const __m128 n = _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1)),
                                                       _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 1, 0, 2))),
                                            _mm_mul_ps(_mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 1, 0, 2)),
                                                       _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1))));
                const __m128 ln = _mm_sqrt_ss(sum3(_mm_mul_ps(n, n)));
                if (_mm_cvtss_f32(ln) > 0.0f) {
                    alignas(16) float u[4];
                    _mm_store_ps(u, _mm_div_ps(n, _mm_shuffle_ps(ln, ln, 0)));
                    face->normal = {u[0], u[1], u[2]};
                    return true;
                }
            }
        }
    }
#endif
    for (int k = 0; k < 3; k++) {
        const Vector3& at = p[k]->pos;
        Vector3 e1 = sub(p[(k + 1) % 3]->pos, at);
        Vector3 e2 = sub(p[(k + 2) % 3]->pos, at);
        float l1 = std::sqrt(e1.x * e1.x + e1.y * e1.y + e1.z * e1.z);
        float l2 = std::sqrt(e2.x * e2.x + e2.y * e2.y + e2.z * e2.z);
        if (!(l1 > eps) || !(l2 > eps)) continue;
        e1 = {e1.x / l1, e1.y / l1, e1.z / l1};
        e2 = {e2.x / l2, e2.y / l2, e2.z / l2};
        float d = e1.x * e2.x + e1.y * e2.y + e1.z * e2.z;
        if (!(std::fabs(d) < 1.0f - eps)) continue;  // parallel edges
        Vector3 n = cross(e2, e1);
        float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (!(length > 0.0f)) continue;
        face->normal = {n.x / length, n.y / length, n.z / length};
        return true;
    }
    return false;
}

namespace {

// computeRobustFaceNormalsOfFour, in line in this file's loops over faces.
__attribute__((always_inline)) inline int robustFaceNormalsOfFour(const MeshObject* object, MeshFace* f)
{
    int taken = 0;
#if defined(__SSE2__)
    // Along the first corner's way of computeRobustFaceNormal, with the same
    // operations in the same order (SSE's sqrt and division round as the
    // scalar ones do). A face that way does not give (a short or parallel
    // edge) goes through the routine itself.
    const __m128 small = _mm_set1_ps(toleranceSmall), nearOne = _mm_set1_ps(1.0f - toleranceSmall);
    const __m128 zero = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // Corner k of the four faces as x, y and z of each: sixteen bytes from
    // the start of each vertex record, turned into columns.
    __m128 corners[3][4];
    for (int k = 0; k < 3; k++) {
        __m128 r0 = loadVertexStart(&object->vertices[f[0].v[k]]), r1 = loadVertexStart(&object->vertices[f[1].v[k]]);
        __m128 r2 = loadVertexStart(&object->vertices[f[2].v[k]]), r3 = loadVertexStart(&object->vertices[f[3].v[k]]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        corners[k][0] = r0, corners[k][1] = r1, corners[k][2] = r2;
    }
    const __m128 ax = corners[0][0], ay = corners[0][1], az = corners[0][2];
    __m128 e1x = _mm_sub_ps(corners[1][0], ax), e1y = _mm_sub_ps(corners[1][1], ay),
           e1z = _mm_sub_ps(corners[1][2], az);
    __m128 e2x = _mm_sub_ps(corners[2][0], ax), e2y = _mm_sub_ps(corners[2][1], ay),
           e2z = _mm_sub_ps(corners[2][2], az);
    auto length = [](__m128 x, __m128 y, __m128 z) {
        return _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    };
    const __m128 l1 = length(e1x, e1y, e1z), l2 = length(e2x, e2y, e2z);
    __m128 ok = _mm_and_ps(_mm_cmpgt_ps(l1, small), _mm_cmpgt_ps(l2, small));
    e1x = _mm_div_ps(e1x, l1), e1y = _mm_div_ps(e1y, l1), e1z = _mm_div_ps(e1z, l1);
    e2x = _mm_div_ps(e2x, l2), e2y = _mm_div_ps(e2y, l2), e2z = _mm_div_ps(e2z, l2);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, e2x), _mm_mul_ps(e1y, e2y)), _mm_mul_ps(e1z, e2z));
    ok = _mm_and_ps(ok, _mm_cmplt_ps(_mm_and_ps(d, magnitude), nearOne));
    const __m128 nx = _mm_sub_ps(_mm_mul_ps(e2y, e1z), _mm_mul_ps(e2z, e1y));
    const __m128 ny = _mm_sub_ps(_mm_mul_ps(e2z, e1x), _mm_mul_ps(e2x, e1z));
    const __m128 nz = _mm_sub_ps(_mm_mul_ps(e2x, e1y), _mm_mul_ps(e2y, e1x));
    const __m128 ln = length(nx, ny, nz);
    ok = _mm_and_ps(ok, _mm_cmpgt_ps(ln, zero));
    __m128 ux = _mm_div_ps(nx, ln), uy = _mm_div_ps(ny, ln), uz = _mm_div_ps(nz, ln);
    const int first = _mm_movemask_ps(ok);
    if (first == 15) {
        // Every face that way (the usual case): the normals back to one face
        // a register's low three lanes, only those stored.
        __m128 uw = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(ux, uy, uz, uw);
        const __m128 rows[4] = {ux, uy, uz, uw};
        for (int l = 0; l < 4; l++) {
            _mm_storel_pi(reinterpret_cast<__m64*>(&f[l].normal.x), rows[l]);
            _mm_store_ss(&f[l].normal.z, _mm_movehl_ps(rows[l], rows[l]));
        }
        return 15;
    }
    alignas(16) float out[3][4];
    _mm_store_ps(out[0], ux);
    _mm_store_ps(out[1], uy);
    _mm_store_ps(out[2], uz);
    for (int l = 0; l < 4; l++) {
        if (first >> l & 1) {
            f[l].normal = {out[0][l], out[1][l], out[2][l]};
            taken |= 1 << l;
        } else if (computeRobustFaceNormal(object, &f[l])) {
            taken |= 1 << l;
        }
    }
#else
    for (int l = 0; l < 4; l++)
        if (computeRobustFaceNormal(object, &f[l])) taken |= 1 << l;
#endif
    return taken;
}

}  // namespace

int computeRobustFaceNormalsOfFour(const MeshObject* object, MeshFace* f) { return robustFaceNormalsOfFour(object, f); }

void computeRobustFaceNormals(MeshObject* object, int first, int last)
{
    if (!object || !object->faces) return;
    const uint32_t n = vertexRoom(object);
    const int m = last < object->faceCount ? last : object->faceCount;
    int t = first > 0 ? first : 0;
    for (; t + 4 <= m; t += 4) {
        MeshFace* f = object->faces + t;
        if (cornersOfFourIn(f, n)) {
            robustFaceNormalsOfFour(object, f);
        } else {
            for (int l = 0; l < 4; l++) computeRobustFaceNormal(object, &f[l]);
        }
    }
    for (; t < m; t++) computeRobustFaceNormal(object, &object->faces[t]);
}

bool computeFaceNormalAccumulate(MeshFace* face, MeshObject* object)
{
    bool found = computeRobustFaceNormal(object, face);
    if (!found) return false;  // the normal is zero: nothing to add
    for (int k = 0; k < 3; k++) addTo(&object->vertices[face->v[k]].normal, face->normal);
    return true;
}

void accumulateRobustFaceNormals(MeshObject* object, int first, int last)
{
    if (!object || !object->faces) return;
    const uint32_t n = vertexRoom(object);
    const int m = last < object->faceCount ? last : object->faceCount;
    int t = first > 0 ? first : 0;
    // The normals of four faces whose corners all lie in the vertex array are
    // found together, then added to their corners in the faces' order.
    for (; t + 4 <= m; t += 4) {
        MeshFace* f = object->faces + t;
        if (!cornersOfFourIn(f, n)) {
            for (int l = 0; l < 4; l++) computeFaceNormalAccumulate(&f[l], object);
            continue;
        }
        const int taken = robustFaceNormalsOfFour(object, f);
        for (int l = 0; l < 4; l++) {
            if (!(taken >> l & 1)) continue;
#if defined(__SSE2__)
            // addTo's three sums in three lanes (each lane's sum is the
            // scalar one); the fourth lane, the float after each normal, is
            // read but not stored.
            static_assert(offsetof(MeshVertex, normal) + 4 * sizeof(float) <= sizeof(MeshVertex) &&
                              offsetof(MeshFace, normal) + 4 * sizeof(float) <= sizeof(MeshFace),
                          "a float follows each normal in its record");
            // The array and the corners read before the sums are stored (the
            // stores could otherwise name them).
            const __m128 n = _mm_loadu_ps(&f[l].normal.x);
            MeshVertex* const vertices = object->vertices;
            const int32_t corners[3] = {f[l].v[0], f[l].v[1], f[l].v[2]};
            for (int k = 0; k < 3; k++) {
                Vector3& sum = vertices[corners[k]].normal;
                const __m128 added = _mm_add_ps(_mm_loadu_ps(&sum.x), n);
                _mm_storel_pi(reinterpret_cast<__m64*>(&sum.x), added);
                _mm_store_ss(&sum.z, _mm_movehl_ps(added, added));
            }
#else
            for (int k = 0; k < 3; k++) addTo(&object->vertices[f[l].v[k]].normal, f[l].normal);
#endif
        }
    }
    for (; t < m; t++) computeFaceNormalAccumulate(&object->faces[t], object);
}

bool computeFaceNormalAndAccumulate(MeshFace* face, MeshObject* object)
{
    bool found = computeRobustFaceNormal(object, face);
    if (!found) return false;
    for (int k = 0; k < 3; k++) {
        MeshVertex& v = object->vertices[face->v[k]];
        if (v.mark == 0) addTo(&v.normal, face->normal);
    }
    return true;
}

bool computeFaceLocalNormal(MeshFace* face, MeshObject* object)
{
    const MeshVertex* a = corner(object, face, 0);
    const MeshVertex* b = corner(object, face, 1);
    const MeshVertex* c = corner(object, face, 2);
    face->normal = (a && b && c) ? unitCross(a->pos, b->pos, c->pos) : Vector3{0.0f, 0.0f, 0.0f};
    return true;
}

bool computeFaceWorldNormal(MeshFace* face, MeshObject* object)
{
    const MeshVertex* a = corner(object, face, 0);
    const MeshVertex* b = corner(object, face, 1);
    const MeshVertex* c = corner(object, face, 2);
    face->worldNormal = (a && b && c) ? unitCross(a->world, b->world, c->world) : Vector3{0.0f, 0.0f, 0.0f};
    return true;
}

void accumulateFaceNormalShared(MeshFace* face, MeshObject* object)
{
    Vector3 normal;
    if (!sharedFaceNormal(object, face, &normal)) return;
    const int32_t* table = object->coincidentVertices;
    if (!table) {
        for (int j = 0; j < object->vertexCount; j++) {
            if (atCorner(object, face, j)) addShared(object, j, normal);
        }
        return;
    }
    // Each corner and the vertices the table lists at its position, each
    // vertex once per face.
    int seen[3 * 33];
    int seenCount = 0;
    for (int k = 0; k < 3; k++) {
        int c = face->v[k];
        for (int e = -1; e < 32; e++) {
            int j = e < 0 ? c : table[static_cast<size_t>(c) * 32 + e];
            if (j == -1) break;
            if (j < 0 || j >= object->vertexCount || object->vertices[j].flag == 0) continue;
            bool again = false;
            for (int s = 0; s < seenCount; s++) again = again || seen[s] == j;
            if (again) continue;
            seen[seenCount++] = j;
            addShared(object, j, normal);
        }
    }
}

void accumulateFaceNormalSharedWindow(MeshFace* face, MeshObject* object)
{
    Vector3 normal;
    if (!sharedFaceNormal(object, face, &normal)) return;
    int from, to;
    sortWindowRange(object, face, &from, &to);
    for (int j = from; j < to; j++) {
        if (atCorner(object, face, j)) addShared(object, j, normal);
    }
}

void accumulateFaceNormalSharedGrid(MeshFace* face, MeshObject* object)
{
    Vector3 normal;
    if (!sharedFaceNormal(object, face, &normal)) return;
    const VertexGrid* grid = object->vertexGrid;
    if (!grid || !grid->cells) return;
    const Vector3& p0 = object->vertices[face->v[0]].pos;
    const Vector3& p1 = object->vertices[face->v[1]].pos;
    const Vector3& p2 = object->vertices[face->v[2]].pos;
    Vector3 centroid = {(p0.x + p1.x + p2.x) * 0.33333334f, (p0.y + p1.y + p2.y) * 0.33333334f,
                        (p0.z + p1.z + p2.z) * 0.33333334f};
    auto index = [](float p, float lo, float size, int n) -> int {
        float q = (p - lo) * static_cast<float>(n - 1) / size;
        if (!(q >= 0.0f)) return 0;
        if (q >= static_cast<float>(n - 1)) return n - 1;
        return static_cast<int>(q);
    };
    int ix = index(centroid.x, grid->min.x, grid->size.x, grid->nx);
    int iy = index(centroid.y, grid->min.y, grid->size.y, grid->ny);
    int iz = index(centroid.z, grid->min.z, grid->size.z, grid->nz);
    int from, to;
    sortWindowRange(object, face, &from, &to);
    const LinkedList& cell = grid->cells[ix + grid->nx * (iy + grid->ny * iz)];
    for (const LinkedListNode* node = cell.head; node; node = node->next) {
        int j = node->value;
        if (j < from || j >= to) continue;
        if (atCorner(object, face, j)) addShared(object, j, normal);
    }
}
