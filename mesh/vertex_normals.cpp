// The vertex-normal routines, the position key and the vertex grid.
#include "mesh/vertex_normals.h"

#include "mesh/mesh_placement.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/face_normals.h"
#include "mesh/mesh_sort.h"

namespace {

// vec3Normalize of the vertex normal, with its operations in its order, in
// line: the normals pass makes one call a vertex otherwise.
void normaliseVertex(MeshVertex* v)
{
    Vector3& n = v->normal;
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Written as a negated test so that a NaN length returns here as well as a zero one; the
    // normal then keeps its value.
    if (!(length > 0.0f)) return;
    const float inverse = 1.0f / length;
    n.x *= inverse;
    n.y *= inverse;
    n.z *= inverse;
}

// normaliseVertex on every vertex of the array, four at a time in the lanes
// of one register: each lane's sum, square root, division and products are
// the scalar ones in the same order, and a lane whose length is not above 0
// keeps its normal's bits, so each normal is bit for bit normaliseVertex's.
void normaliseEveryVertex(MeshVertex* vertices, int count)
{
    // Shared by both loops: the vector loop stops with at most three vertices over, and the scalar
    // loop at the end takes those, or the whole array where SSE2 is not there.
    int i = 0;
#if defined(__SSE2__)
    // Each load takes the float after the normal too; it is not stored.
    static_assert(offsetof(MeshVertex, normal) + 4 * sizeof(float) <= sizeof(MeshVertex),
                  "a float follows each vertex normal");
    for (; i + 4 <= count; i += 4) {
        MeshVertex* const v = vertices + i;
        __m128 x = _mm_loadu_ps(&v[0].normal.x), y = _mm_loadu_ps(&v[1].normal.x), z = _mm_loadu_ps(&v[2].normal.x),
               w = _mm_loadu_ps(&v[3].normal.x);
        // Four normals whose every bit is zero (vertices no face reaches)
        // keep their bits, as their lengths are 0: nothing to store.
        const __m128i any = _mm_castps_si128(_mm_or_ps(_mm_or_ps(x, y), _mm_or_ps(z, w)));
        // The mask 7 looks at the x, y and z lanes only, since the fourth holds the float after
        // each normal. A component of -0 has its sign bit set, so such a group is not skipped
        // here; the lane selection below keeps it instead.
        if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(any, _mm_setzero_si128()))) & 7) == 7) continue;
        // From here each of x, y and z holds that component of four vertices; w holds the floats
        // that follow the normals and is not used again.
        _MM_TRANSPOSE4_PS(x, y, z, w);
        const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
        // The comparison is false for NaN too, which matches the scalar early return. A zero
        // length makes its lane's inverse infinite, but pick discards that lane's products.
        const __m128 scaled = _mm_cmpgt_ps(length, _mm_setzero_ps());
        const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
        const auto pick = [scaled](__m128 kept, __m128 made) {
            return _mm_or_ps(_mm_and_ps(scaled, made), _mm_andnot_ps(scaled, kept));
        };
        x = pick(x, _mm_mul_ps(x, inverse));
        y = pick(y, _mm_mul_ps(y, inverse));
        z = pick(z, _mm_mul_ps(z, inverse));
        // Back to one vertex a register's low three lanes: x and y by pairs,
        // z alone.
        const __m128 low = _mm_unpacklo_ps(x, y), high = _mm_unpackhi_ps(x, y);
        // low is x0 y0 x1 y1 and high is x2 y2 x3 y3, so each half register is one vertex's x and
        // y. The z lanes are stored singly because a full four-float store would overwrite the
        // field after the normal.
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[0].normal.x), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[1].normal.x), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[2].normal.x), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[3].normal.x), high);
        _mm_store_ss(&v[0].normal.z, z);
        _mm_store_ss(&v[1].normal.z, _mm_shuffle_ps(z, z, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(&v[2].normal.z, _mm_movehl_ps(z, z));
        _mm_store_ss(&v[3].normal.z, _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 3, 3, 3)));
    }
#endif
    for (; i < count; i++) normaliseVertex(&vertices[i]);
}

// The distinct face tags in order of first appearance.
std::vector<int> distinctTags(const MeshObject* object)
{
    // Collected into a list of its own before the callers start on the normals. The search is
    // linear, so the cost grows with faces times distinct tags.
    std::vector<int> tags;
    for (int i = 0; i < object->faceCount; i++) {
        int tag = object->faces[i].tag;
        bool known = false;
        for (int t : tags) known = known || t == tag;
        if (!known) tags.push_back(tag);
    }
    return tags;
}

bool cornerInRange(const MeshObject* object, const MeshFace& face)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// Every vertex's mark -1, then 0 on the vertices of the faces with the tag.
void markTagVertices(MeshObject* object, int tag)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = -1;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        // A face with one bad corner marks none of its vertices, not even the valid ones.
        if (face.tag != tag || !cornerInRange(object, face)) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].mark = 0;
    }
}

// For each key: the vertices take the key's positions, `compute` runs, and
// the vertex normals are stored into the key.
template <class Compute>
void perKeyNormals(MeshObject* object, Compute compute)
{
    // The object's own pos and normal serve as the workspace and are not put back: afterwards they
    // hold the last key's values. A caller that still needs the base values saves them first, as
    // computeVertexNormals does. Null keys are passed over, and each other key must have an entry
    // for every vertex.
    if (!object->keys) return;
    for (int k = 0; k < object->keyCount; k++) {
        KeyVertex* key = object->keys[k];
        if (!key) continue;
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos = key[i].pos;
        compute(object);
        for (int i = 0; i < object->vertexCount; i++) key[i].normal = object->vertices[i].normal;
    }
}

// One axis of the position key: int(1024 / extent x (p - min)), 0 on a flat
// axis or for a non-finite value, within 0..1024.
uint32_t keyAxis(float p, float lo, float extent)
{
    if (!(extent > 0.0f)) return 0;
    // With lo 0 and extent 10, p = 2.5 gives 102.4 x 2.5 = 256. A point on the high side gives
    // 1024, so an axis has 1025 possible values.
    float q = 1024.0f / extent * (p - lo);
    // Catches NaN as well as negatives, either of which would make the conversion to unsigned
    // undefined.
    if (!(q >= 0.0f)) return 0;
    if (q > 1024.0f) return 1024;
    return static_cast<uint32_t>(q);
}

}  // namespace

// Keys are relative to the box of the current positions, so they go stale once positions change
// and cannot be compared between two boxes. Axis values 256, 0 and 1 give 256 + 1048576 = 1048832.
// The largest key, with 1024 on every axis, is 1074791424 and still fits the signed field. An x
// value of 1024 gives the same key as x 0 with y one higher, so equal keys alone do not prove
// equal cells.
void computePositionKeys(MeshObject* object)
{
    Vector3 lo, hi;
    localVertexBox(object, &lo, &hi);
    Vector3 e = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        uint32_t key =
            keyAxis(v.pos.x, lo.x, e.x) + 1024u * keyAxis(v.pos.y, lo.y, e.y) + 1048576u * keyAxis(v.pos.z, lo.z, e.z);
        v.posKey = static_cast<int32_t>(key);
    }
}

// Clears the sums itself, because as the per-key step it finds the previous key's normals still in
// the vertices.
void computeVertexNormalsAllFaces(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.mark = 0;
        v.normal = {0.0f, 0.0f, 0.0f};
        v.flag = 1;
    }
    accumulateRobustFaceNormals(object, 0, object->faceCount);
    normaliseEveryVertex(object->vertices, object->vertexCount);
}

// With tag -1 every vertex normal is rebuilt; with another tag only vertices on that tag's faces
// change, and they sum that tag's faces alone. An object with no faces or of the points kind
// returns with its normals untouched. When there are keys, their normals are made first, which
// overwrites world and worldNormal, so world data must be computed again afterwards.
void computeVertexNormals(MeshObject* object, int tag)
{
    if (object->faceCount == 0 || object->kind == kMeshKindPoints) return;
    if (object->keyCount > 0 && object->keys) {
        // world and worldNormal keep the base positions and normals meanwhile.
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            v.world = v.pos;
            v.worldNormal = v.normal;
        }
        perKeyNormals(object, computeVertexNormalsAllFaces);
        // Positions must be back before the base normals are summed below. The normals matter too:
        // with a single tag, vertices outside it are not recomputed and would otherwise keep the
        // last key's normals.
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            v.pos = v.world;
            v.normal = v.worldNormal;
        }
    }
    if (tag == -1) {
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
        accumulateRobustFaceNormals(object, 0, object->faceCount);
        normaliseEveryVertex(object->vertices, object->vertexCount);
        return;
    }
    markTagVertices(object, tag);
    // Clearing only the marked vertices leaves the normals of the other tags as they were; the
    // last loop normalises the same set for the same reason.
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    for (int i = 0; i < object->faceCount; i++) {
        if (object->faces[i].tag == tag) computeFaceNormalAndAccumulate(&object->faces[i], object);
    }
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) normaliseVertex(&object->vertices[i]);
    }
}

// The caller must have set every vertex normal to zero, as the sums start from what is there.
// Objects with keys go through the full routine, because the key passes write to the normals and
// they must be cleared again.
void computeVertexNormalsOfZeroed(MeshObject* object)
{
    if (object->keyCount > 0 || object->keys) {
        computeVertexNormals(object, -1);
        return;
    }
    if (object->faceCount == 0 || object->kind == kMeshKindPoints) return;
    accumulateRobustFaceNormals(object, 0, object->faceCount);
    normaliseEveryVertex(object->vertices, object->vertexCount);
}

// Each face adds its cross product unscaled, so large faces weigh more: edges of 3 and 4 at a
// right angle add a vector of length 12, twice the area. The same unscaled vector stays in
// face.normal, so readers cannot take that for a unit normal.
void computeVertexNormalsWeighted(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        // Such a face gets a zero normal rather than keeping an old one, and adds nothing to any
        // vertex.
        if (!cornerInRange(object, face)) {
            face.normal = {0.0f, 0.0f, 0.0f};
            continue;
        }
        const Vector3& a = object->vertices[face.v[0]].pos;
        const Vector3& b = object->vertices[face.v[1]].pos;
        const Vector3& c = object->vertices[face.v[2]].pos;
        Vector3 p = {c.x - a.x, c.y - a.y, c.z - a.z};
        Vector3 q = {b.x - a.x, b.y - a.y, b.z - a.z};
        Vector3 n;
        vec3Cross(&n, &p, &q);
        face.normal = n;
        for (int k = 0; k < 3; k++) {
            Vector3& sum = object->vertices[face.v[k]].normal;
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
        }
    }
    normaliseEveryVertex(object->vertices, object->vertexCount);
}

void computeSharedNormalsCore(MeshObject* object, int tag)
{
    (void)tag;  // every caller asks for the whole object
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    // Made on every call, since perKeyNormals moves the vertices between calls and keys from the
    // earlier positions would no longer fit.
    computePositionKeys(object);
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 1;
    for (int i = 0; i < object->faceCount; i++) accumulateFaceNormalShared(&object->faces[i], object);
    normaliseEveryVertex(object->vertices, object->vertexCount);
}

void computeVertexNormalsShared(MeshObject* object, int tag)
{
    if (object->kind == kMeshKindPoints) return;
    if (object->keyCount > 0) {
        perKeyNormals(object, [tag](MeshObject* o) { computeSharedNormalsCore(o, tag); });
    }
    computeSharedNormalsCore(object, tag);
}

// Rebuilds the normals of one tag's vertices. The mark selects which normals are cleared, while
// the flag is 1 on that same set and 0 on the rest; both must be set before the faces are
// accumulated.
void computeTagNormalsMerged(MeshObject* object, int tag)
{
    markTagVertices(object, tag);
    computePositionKeys(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark == 0) object->vertices[i].normal = {0.0f, 0.0f, 0.0f};
    }
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag != tag || !cornerInRange(object, face)) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].flag = 1;
    }
    if (object->faceCount > kVertexGridFaceLimit) {
        VertexGrid grid;
        // Mode 0 also lists a vertex near a cell side in the neighbouring cell.
        buildVertexGrid(&grid, object, 0);
        // The grid lives on this stack frame and is only lent to the object, so the pointer is
        // reset before the block ends; otherwise it would dangle.
        object->vertexGrid = &grid;
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].tag == tag) accumulateFaceNormalSharedGrid(&object->faces[i], object);
        }
        freeVertexGrid(&grid);
        object->vertexGrid = nullptr;
    } else {
        for (int i = 0; i < object->faceCount; i++) {
            if (object->faces[i].tag == tag) accumulateFaceNormalSharedWindow(&object->faces[i], object);
        }
    }
    // Runs over all vertices, not just the marked ones. Normals finished for an earlier tag are
    // about unit length already, so they keep their direction.
    normaliseEveryVertex(object->vertices, object->vertexCount);
}

void computeVertexNormalsByTag(MeshObject* object)
{
    if (object->kind == kMeshKindPoints) return;
    // Done before any normals are made, so the window is in place when the tags are worked
    // through.
    object->sortWindow = sortVerticesAlongLongestAxis(object);
    if (object->keyCount > 0) {
        // The key normals take in all faces whatever their tag; only the base normals are split by
        // tag.
        perKeyNormals(object, [](MeshObject* o) { computeSharedNormalsCore(o, -1); });
    }
    for (int tag : distinctTags(object)) computeTagNormalsMerged(object, tag);
}

void computeVertexNormalsEachTag(MeshObject* object)
{
    if (object->keyCount > 0) {
        perKeyNormals(object, [](MeshObject* o) { computeSharedNormalsCore(o, -1); });
    }
    // A vertex on faces of several tags is cleared and summed anew by each call, so it ends with
    // the normal of whichever of its tags appears last in the list.
    for (int tag : distinctTags(object)) computeVertexNormals(object, tag);
}

// Fills the grid with vertex numbers by position; the caller releases it with freeVertexGrid. The
// lists hold numbers, so the grid is out of date once vertices move or are renumbered. Any mode
// but 0 lists each vertex in one cell only.
void buildVertexGrid(VertexGrid* grid, MeshObject* object, int mode)
{
    // The box starts reversed so that the first vertex sets both sides. Coordinates beyond 100,000
    // in size can fail to move one of the bounds.
    Vector3 lo = {100000.0f, 100000.0f, 100000.0f};
    Vector3 hi = {-100000.0f, -100000.0f, -100000.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    // A flat axis gets its extent from this padding alone, and the extents are divisors below.
    float pad = toleranceLarge;
    lo = {lo.x - pad, lo.y - pad, lo.z - pad};
    hi = {hi.x + pad, hi.y + pad, hi.z + pad};
    Vector3 e = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};

    // Cells along the longest axis: 64, or scaled to the mean edge length.
    int c = kVertexGridMaxCells;
    if (object->faceCount > 0 && mode != kVertexGridNoScale) {
        double sum = 0.0;
        int edges = 0;
        for (int i = 0; i < object->faceCount; i++) {
            const MeshFace& face = object->faces[i];
            if (!cornerInRange(object, face)) continue;
            const Vector3& a = object->vertices[face.v[0]].pos;
            const Vector3& b = object->vertices[face.v[1]].pos;
            const Vector3& cc = object->vertices[face.v[2]].pos;
            Vector3 ab = {b.x - a.x, b.y - a.y, b.z - a.z};
            Vector3 ac = {cc.x - a.x, cc.y - a.y, cc.z - a.z};
            // Only the two edges from the first corner are measured, so the mean leaves out the
            // third edge of each face.
            sum += vec3Length(&ab) + vec3Length(&ac);
            edges += 2;
        }
        float mean = edges > 0 ? static_cast<float>(sum / edges) : 0.0f;
        // A cell is thus meant to span about four mean edges along the diagonal: diagonal 100 and
        // mean edge 0.5 give 50 cells, while a mean of 0.25 gives 100 and leaves the limit of 64.
        // A mean of zero makes the quotient infinite or NaN, which fails the comparison and also
        // leaves the limit.
        float cells = vec3Length(&e) / mean / 4.0f;
        if (cells < static_cast<float>(kVertexGridMaxCells)) c = cells >= 1.0f ? static_cast<int>(cells) : 1;
    }
    int axis = 0;  // ties go to x, then y
    float largest = e.x;
    if (e.y > largest) {
        axis = 1;
        largest = e.y;
    }
    if (e.z > largest) {
        axis = 2;
        largest = e.z;
    }
    auto countFor = [&](int a, float extent) -> int {
        if (a == axis) return c;
        // The other axes get cells in proportion, rounded down but at least one: with 50 cells
        // over a longest side of 100, a side of 30 gets 15 and a side of 1 gets 1.
        float q = static_cast<float>(c) * extent / largest;
        return q >= 1.0f ? static_cast<int>(q) : 1;
    };
    grid->nx = countFor(0, e.x);
    grid->ny = countFor(1, e.y);
    grid->nz = countFor(2, e.z);
    grid->min = lo;
    grid->size = e;
    grid->cells = new LinkedList[static_cast<size_t>(grid->nx) * grid->ny * grid->nz];
    for (int i = 0; i < grid->nx * grid->ny * grid->nz; i++) LinkedList_construct(&grid->cells[i]);

    int n[3] = {grid->nx, grid->ny, grid->nz};
    float mins[3] = {lo.x, lo.y, lo.z};
    float sizes[3] = {e.x, e.y, e.z};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        float coord[3] = {p.x, p.y, p.z};
        int index[3];
        float frac[3];
        for (int a = 0; a < 3; a++) {
            // Scaled by n - 1, so the last cell is reached only at the far side of the box. With
            // 16 cells over a size of 30, a point 15 from the minimum gives 7.5: cell 7, fraction
            // 0.5. A lookup must use this same formula to land in the same cell.
            float q = static_cast<float>(n[a] - 1) * (coord[a] - mins[a]) / sizes[a];
            // Also turns NaN into 0, so the index stays within the grid.
            if (!(q >= 0.0f)) q = 0.0f;
            if (q > static_cast<float>(n[a] - 1)) q = static_cast<float>(n[a] - 1);
            index[a] = static_cast<int>(q);
            frac[a] = q - static_cast<float>(index[a]);
        }
        auto add = [&](int ix, int iy, int iz) { intListAppend(&grid->cells[ix + n[0] * (iy + n[1] * iz)], i); };
        add(index[0], index[1], index[2]);
        if (mode != 0) continue;
        for (int a = 0; a < 3; a++) {
            int shifted[3] = {index[0], index[1], index[2]};
            // A vertex at 7.02 goes into cells 7 and 6, one at 7.97 into 7 and 8. Each axis shifts
            // from the home cell by itself, so a vertex can be in up to four cells, but diagonal
            // neighbours are not filled.
            if (frac[a] < 0.05f && index[a] > 0) {
                shifted[a]--;
            } else if (frac[a] > 0.95f && index[a] < n[a] - 1) {
                shifted[a]++;
            } else {
                continue;
            }
            add(shifted[0], shifted[1], shifted[2]);
        }
    }
}

// The counts nx, ny and nz must still be those of the build, as they give the number of lists to
// clear. Setting cells to null makes a second call do nothing.
void freeVertexGrid(VertexGrid* grid)
{
    if (!grid->cells) return;
    for (int i = 0; i < grid->nx * grid->ny * grid->nz; i++) listClear(&grid->cells[i]);
    delete[] grid->cells;
    grid->cells = nullptr;
}
