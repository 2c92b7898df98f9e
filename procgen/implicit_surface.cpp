// The implicit-surface polygoniser.
#include "procgen/implicit_surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/face_normals.h"
#include "procgen/formula_natives.h"
#include "procgen/tetrahedra.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

ImplicitSurfaceBuilder* nurbsBuilder = nullptr;

namespace {

constexpr int kCubeEdges[12][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}, {0, 4}, {4, 6},
                                   {2, 6}, {1, 5}, {4, 5}, {3, 7}, {5, 7}, {6, 7}};
// Weld buckets of eight weld distances: the weld sphere of a point mostly
// reaches one bucket along each axis, sometimes two.
constexpr double kWeldDistance = 0.0031623;
constexpr double kWeldBucket = 8.0 * kWeldDistance;

float scriptField(void* context, Vector3 p)
{
    auto* function = static_cast<ScriptFunction*>(context);
    implicitSampleX = p.x;
    implicitSampleY = p.y;
    implicitSampleZ = p.z;
    runScriptInt(function, nullptr);
    return implicitFieldValue;
}

Vector3 mid(Vector3 a, Vector3 b) { return Vector3{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

// floor(f / bucket) for the coordinates the walk welds (a float point's
// coordinate, or a search bound around it, in double so that the bound is
// not rounded inwards); beyond +-2^62 buckets (and for a value that is not
// finite) the bucket saturates, so a range over it stays a few buckets.
int64_t bucketOf(double f)
{
    const double q = f / kWeldBucket;
    constexpr double kBucketLimit = 4611686018427387904.0;  // 2^62
    if (!(std::fabs(q) < kBucketLimit)) return q > 0 ? int64_t(1) << 62 : -(int64_t(1) << 62);
    const int64_t t = int64_t(q);
    return double(t) > q ? t - 1 : t;
}
uint64_t bucketKey(int64_t i, int64_t j, int64_t k)
{
    uint64_t h =
        uint64_t(i) * 0x9E3779B97F4A7C15ull ^ uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(k) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

uint64_t pairBit(int a, int c) { return uint64_t(1) << (8 * a + c); }

// The walk of one build.
//
// Corner values come a plane of the grid at a time (planes i and i + 1 while
// slab i is walked), with a byte per corner that tells whether it lies above
// the level: a cube the surface does not cross is passed over after adding
// two column sums of those bytes.
//
// A grid edge is found again by every cube that shares it: it is named by the
// lower corner of its box (each edge of the five-tetrahedra lattice lies in
// one cell's box) and by which of the 13 edges that can leave that corner it
// is. Its entry (eight bytes, so that the table stays small) names the
// crossing, kept with the point it was welded to in the build's list of
// crossings in the order they were found. There are
// two slabs of entries, by the parity of the corner's x index; an entry
// counts only while its stamp names this build and that x index, so nothing
// is cleared between slabs or builds.
//
// The weld buckets are an open-addressed table from bucket coordinates to the
// newest point of the bucket; each point links to the previous point of its
// bucket, so a bucket lists its points newest first.
struct ImplicitWalk {
    int rows = 0, columns = 0;       // (ny + 1) x (nz + 1)
    int32_t gi = 0, gj = 0, gk = 0;  // the current cube's lower corner, relative to the grid bounds
    int mirror = 0;                  // the current cube's corner exchange
    uint32_t stampBase = 0;          // the stamp of x index 0, minus 1
    bool isolatedWelds = false;      // crossings far from their edge's ends skip the weld search
    bool cornerWelds = false;        // the other crossings weld under their edge's near corner
    size_t cubeEntry = 0;            // the entry of slot 0 at the current cube's lower corner, in its slab
    // By corner exchange and edge (cube corners a, c after the exchange, at
    // 8 a + c): the x step from the cube's lower corner to the edge's, and
    // the edge's entry from the cube's slot 0 in that slab.
    struct EdgeStep {
        uint32_t dx;
        uint32_t entry;
    } edgeStep[8][64] = {};
};

thread_local ImplicitWalk* activeWalk = nullptr;

// The slot (0..12) of an edge among the edges that can leave the lower
// corner of a cell's box, by the offsets of its two ends from that corner
// (disjoint sets of axis bits, not both empty).
struct EdgeSlots {
    int8_t slot[8][8];
    constexpr EdgeSlots() : slot{}
    {
        int next = 0;
        for (int u = 0; u < 8; u++)
            for (int v = 0; v < 8; v++) slot[u][v] = -1;
        for (int u = 0; u < 8; u++)
            for (int v = u + 1; v < 8; v++)
                if ((u & v) == 0) {
                    slot[u][v] = slot[v][u] = int8_t(next);
                    next++;
                }
    }
};
constexpr EdgeSlots kEdgeSlots;
constexpr size_t kEdgeSlotCount = 13;
constexpr size_t kFirstWeldBuckets = 4096;

float evaluate(ImplicitSurfaceBuilder* b, Vector3 p)
{
    b->evaluations++;
    return b->field ? b->field(b->fieldContext, p) : 0.0f;
}

bool crosses(const ImplicitSurfaceBuilder* b, int i, int j)
{
    const float u = b->cornerValue[i], v = b->cornerValue[j], level = b->level;
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    return (u < level && level < v) || (v < level && level < u);
}

// The corners of the current cube strictly below and strictly above the
// level, a bit each (corners whose value is not finite in neither): an edge
// crosses when one end is below and the other above.
struct CornerSides {
    unsigned below = 0, above = 0;
    bool crosses(int a, int c) const { return ((below >> a & above >> c) | (above >> a & below >> c)) & 1u; }
};

CornerSides cornerSides(const ImplicitSurfaceBuilder* b)
{
    CornerSides s;
#if defined(__SSE2__)
    // The eight comparisons at once: |v| < infinity is std::isfinite, and
    // the ordered comparisons are false for NaN as the scalar ones are.
    const __m128 level = _mm_set1_ps(b->level), infinity = _mm_set1_ps(INFINITY);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (int half = 0; half < 2; half++) {
        const __m128 v = _mm_loadu_ps(b->cornerValue + 4 * half);
        const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity);
        s.below |= unsigned(_mm_movemask_ps(_mm_and_ps(finite, _mm_cmplt_ps(v, level)))) << (4 * half);
        s.above |= unsigned(_mm_movemask_ps(_mm_and_ps(finite, _mm_cmpgt_ps(v, level)))) << (4 * half);
    }
#else
    for (int c = 0; c < 8; c++) {
        const float v = b->cornerValue[c];
        if (!std::isfinite(v)) continue;
        if (v < b->level) s.below |= 1u << c;
        if (v > b->level) s.above |= 1u << c;
    }
#endif
    return s;
}

// The bisection of an edge from pHi (at or above the level) to pLo: from the
// midpoint, up to 16 evaluations, each moving the end on the value's side.
Vector3 bisectEdge(ImplicitSurfaceBuilder* b, Vector3 pHi, Vector3 pLo)
{
    const ImplicitField field = b->field;
    void* const context = b->fieldContext;
    const float level = b->level, tolerance = b->tolerance;
    Vector3 p = mid(pHi, pLo);
    int k = 0;
    while (k < kImplicitMaxHalvings) {
        const float f = field ? field(context, p) : 0.0f;
        k++;
        if (std::fabs(f - level) <= tolerance) break;
        if (f >= level) pHi = p;
        else pLo = p;
        p = mid(pHi, pLo);
    }
    b->evaluations += k;
    return p;
}

// Whether the triangle around `apex` keeps its order: exchanged when the
// parity and the apex's side agree.
bool exchange(const ImplicitSurfaceBuilder* b, int apex)
{
    const bool below = b->cornerValue[apex] < b->level;
    return (b->parity == 1 && below) || (b->parity == 0 && !below);
}

void reportCapacity(ImplicitSurfaceBuilder* b, const char* what)
{
    if (b->capacityReported) return;
    b->capacityReported = 1;
    std::fprintf(stderr, "Implicit surface: the %s are full; the rest of the surface is left out\n", what);
}

// A triangle two of whose corners were welded into one point has no area and
// would leave its edges used three times: it is not stored.
bool storable(int p0, int p1, int p2) { return p0 >= 0 && p1 >= 0 && p2 >= 0 && p0 != p1 && p1 != p2 && p0 != p2; }

void appendTriangle(ImplicitSurfaceBuilder* b, int p0, int p1, int p2)
{
    if (!storable(p0, p1, p2)) return;
    if (int(b->triangles.size()) >= kImplicitMaxTriangles) {
        reportCapacity(b, "100,000 triangles");
        return;
    }
    b->triangles.push_back(ImplicitTriangle{{p0, p1, p2}});
}

// The result's arrays for n points and m triangles. The last build's arrays
// are kept when they are long enough and the mesh still holds exactly them
// (nothing replaced or resized them); true when the arrays are new, and so
// cleared. Kept arrays are cleared element by element as buildResult fills
// them, which goes over the memory once instead of twice.
bool allocateResult(ImplicitSurfaceBuilder* b, int n, int m)
{
    MeshObject& mesh = b->mesh;
    const bool ours = mesh.vertices && mesh.vertices == b->meshVertexArray && mesh.faces == b->meshFaceArray &&
                      mesh.vertexCount == b->meshVertexCount && mesh.faceCount == b->meshFaceCount &&
                      mesh.keyCount == 0 && !mesh.drawVertexBuffer && !mesh.shadowVertexBuffer;
    const bool kept = ours && n > 0 && n <= b->meshVertexCapacity && m <= b->meshFaceCapacity;
    if (kept) {
        mesh.vertexCount = n;
        mesh.faceCount = m;
        mesh.kind = 0;
    } else {
        MeshObject_release(&mesh);
        MeshObject_allocate(&mesh, n, m);
        b->meshVertexCapacity = mesh.vertices ? n : 0;
        b->meshFaceCapacity = mesh.faces ? m : 0;
    }
    b->meshVertexArray = mesh.vertices;
    b->meshFaceArray = mesh.faces;
    b->meshVertexCount = mesh.vertexCount;
    b->meshFaceCount = mesh.faceCount;
    return !kept;
}

}  // namespace

namespace {

// The mesh from the points and triangles. The vertex normals are those of
// computeVertexNormals(mesh, -1) (the mesh has no keys and is of kind 0 after
// allocateResult, its normals are zero): the faces' robust normals are added
// to their corners in face order as the faces are filled, a few hundred
// faces at a time, then every vertex normal is normalised.
void buildResult(ImplicitSurfaceBuilder* b)
{
    const int n = int(b->points.size()), m = int(b->triangles.size());
    const bool cleared = allocateResult(b, n, m);
    MeshObject& mesh = b->mesh;
    double sx = 0, sy = 0, sz = 0;
    for (const Vector3& p : b->points) sx += p.x, sy += p.y, sz += p.z;
    const Vector3 mean = n > 0 ? Vector3{float(sx / n), float(sy / n), float(sz / n)} : Vector3{0, 0, 0};
    for (int i = 0; i < n; i++) {
        const Vector3 p = b->points[size_t(i)];
        if (!cleared) std::memset(static_cast<void*>(&mesh.vertices[i]), 0, sizeof(MeshVertex));
        mesh.vertices[i].pos = Vector3{p.x - mean.x, p.y - mean.y, p.z - mean.z};
    }
    mesh.position = mean;
    constexpr int kFacesAtOnce = 256;
    for (int first = 0; first < m; first += kFacesAtOnce) {
        const int last = std::min(m, first + kFacesAtOnce);
        for (int t = first; t < last; t++) {
            MeshFace& face = mesh.faces[t];
            if (!cleared) std::memset(static_cast<void*>(&face), 0, sizeof(MeshFace));
            for (int c = 0; c < 3; c++) {
                const int v = b->triangles[size_t(t)].v[c];
                face.v[c] = v;
                face.vp[c] = (v >= 0 && v < mesh.vertexCount) ? &mesh.vertices[v] : nullptr;
            }
        }
        accumulateRobustFaceNormals(&mesh, first, last);
    }
    for (int i = 0; i < n; i++) {
        MeshVertex& v = mesh.vertices[i];
        if (m > 0) vec3Normalize(&v.normal);
        v.uv = Vector2{v.normal.x / 2.0f + 0.5f, v.normal.y / 2.0f};
    }
    std::strcpy(mesh.name, "Surfaces");
}

// The grid bounds; false for an empty box or one over the cube cap.
bool gridBounds(ImplicitSurfaceBuilder* b, int64_t* cubes)
{
    const float lo[3] = {b->lower.x, b->lower.y, b->lower.z}, hi[3] = {b->upper.x, b->upper.y, b->upper.z};
    int64_t count = 1;
    for (int a = 0; a < 3; a++) {
        const float from = lo[a] / b->cell, to = hi[a] / b->cell;
        if (!std::isfinite(from) || !std::isfinite(to)) return false;
        b->minCell[a] = int32_t(std::clamp(from, -1.0e9f, 1.0e9f));
        b->maxCell[a] = int32_t(std::clamp(to, -1.0e9f, 1.0e9f));
        const int64_t span = int64_t(b->maxCell[a]) - b->minCell[a];
        if (span <= 0) return false;
        count *= span;
        if (count > kImplicitMaxCubes) {
            std::fprintf(stderr, "Implicit surface: a grid over %lld cubes is refused\n",
                         static_cast<long long>(kImplicitMaxCubes));
            return false;
        }
    }
    *cubes = count;
    return true;
}

// The values of grid plane i (rows x columns corners) and, given `above`,
// a byte per corner: 1 above the level.
void fillPlane(ImplicitSurfaceBuilder* b, int rows, int columns, float* plane, uint8_t* above, int i)
{
    const float x = float(i) * b->cell;
    for (int j = 0; j < rows; j++) {
        const float y = float(j + b->minCell[1]) * b->cell;
        float* row = plane + size_t(j) * size_t(columns);
        for (int k = 0; k < columns; k++) row[k] = evaluate(b, Vector3{x, y, float(k + b->minCell[2]) * b->cell});
        if (!above) continue;
        uint8_t* mark = above + size_t(j) * size_t(columns);
        const float level = b->level;
        for (int k = 0; k < columns; k++) mark[k] = uint8_t(row[k] > level);
    }
}

size_t weldSlot(const ImplicitSurfaceBuilder* b, int64_t i, int64_t j, int64_t k)
{
    const size_t mask = b->weldBuckets.size() - 1;
    size_t at = size_t(bucketKey(i, j, k)) & mask;
    for (;;) {
        const ImplicitWeldBucket& e = b->weldBuckets[at];
        if (e.stamp != b->weldStamp || (e.i == i && e.j == j && e.k == k)) return at;
        at = (at + 1) & mask;
    }
}

// The newest point of bucket (i, j, k), -1 for none.
int32_t newestInBucket(const ImplicitSurfaceBuilder* b, int64_t i, int64_t j, int64_t k)
{
    if (b->weldBuckets.empty()) return -1;
    const ImplicitWeldBucket& e = b->weldBuckets[weldSlot(b, i, j, k)];
    return e.stamp == b->weldStamp ? e.newest : -1;
}

// Point `index` becomes the newest of its bucket; the table doubles when it
// would be more than half full.
void addToBucket(ImplicitSurfaceBuilder* b, int64_t i, int64_t j, int64_t k, int32_t index)
{
    if (b->weldBuckets.empty()) b->weldBuckets.assign(kFirstWeldBuckets, ImplicitWeldBucket{0, 0, 0, -1, 0});
    if (2 * (b->weldBucketsUsed + 1) > b->weldBuckets.size()) {
        std::vector<ImplicitWeldBucket> old;
        old.swap(b->weldBuckets);
        b->weldBuckets.assign(old.size() * 2, ImplicitWeldBucket{0, 0, 0, -1, 0});
        for (const ImplicitWeldBucket& e : old)
            if (e.stamp == b->weldStamp) b->weldBuckets[weldSlot(b, e.i, e.j, e.k)] = e;
    }
    ImplicitWeldBucket& e = b->weldBuckets[weldSlot(b, i, j, k)];
    if (e.stamp != b->weldStamp) {
        e = ImplicitWeldBucket{i, j, k, -1, b->weldStamp};
        b->weldBucketsUsed++;
    }
    b->previousInBucket.push_back(e.newest);
    e.newest = index;
}

// A new build's buckets: the slots another build filled count as empty.
void startWeldBuckets(ImplicitSurfaceBuilder* b)
{
    b->weldStamp++;
    if (b->weldStamp == 0) {
        for (ImplicitWeldBucket& e : b->weldBuckets) e.stamp = 0;
        b->weldStamp = 1;
    }
    b->weldBucketsUsed = 0;
    b->previousInBucket.clear();
}
}  // namespace

void ImplicitSurfaceBuilder_construct(ImplicitSurfaceBuilder* b)
{
    b->lower = Vector3{-4, -4, -4};
    b->upper = Vector3{4, 4, 4};
    b->tolerance = 0.000001f;
    b->level = 0.0f;
    b->cell = 1.0f;
    b->field = nullptr;
    b->fieldContext = nullptr;
    b->function = nullptr;
    b->functionIndex = -1;
    for (int a = 0; a < 3; a++) b->minCell[a] = b->maxCell[a] = 0;
    std::memset(b->cornerPosition, 0, sizeof b->cornerPosition);
    std::memset(b->cornerValue, 0, sizeof b->cornerValue);
    b->parity = 0;
    b->computed = b->used = 0;
    std::memset(b->crossing, 0, sizeof b->crossing);
    b->window = 0;
    MeshObject_construct(&b->mesh);
    b->sceneLower = b->sceneUpper = Vector3{0, 0, 0};
    b->capacityReported = 0;
    b->evaluations = 0;
    for (int c = 0; c < 8; c++) {
        b->cornerX[c] = c / 4;
        b->cornerY[c] = (c / 2) % 2;
        b->cornerZ[c] = c % 2;
    }
    std::memcpy(b->cubeEdges, kCubeEdges, sizeof kCubeEdges);
    b->edgeStampBase = 0;
    b->weldStamp = 0;
    b->weldBucketsUsed = 0;
    b->meshVertexArray = nullptr;
    b->meshFaceArray = nullptr;
    b->meshVertexCapacity = b->meshFaceCapacity = 0;
    b->meshVertexCount = b->meshFaceCount = 0;
}

void constructNurbsBuilder()
{
    if (nurbsBuilder) return;
    nurbsBuilder = new ImplicitSurfaceBuilder;
    ImplicitSurfaceBuilder_construct(nurbsBuilder);
}

void releaseNurbsBuilder()
{
    if (!nurbsBuilder) return;
    MeshObject_release(&nurbsBuilder->mesh);
    MeshObject_destruct(&nurbsBuilder->mesh);
    delete nurbsBuilder;
    nurbsBuilder = nullptr;
}

void computeSceneBounds(SceneContext* scene, Vector3* lower, Vector3* upper)
{
    Vector3 lo{0, 0, 0}, hi{0, 0, 0};
    bool any = false;
    refreshSceneWorldVertices(scene);
    auto take = [&](const MeshObject* o) {
        for (int v = 0; o && v < o->vertexCount; v++) {
            const Vector3 p = o->vertices[v].world;
            if (!any) lo = hi = p;
            any = true;
            lo = Vector3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = Vector3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    };
    if (scene) {
        for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++) take(scene->worldObjects[n]);
        for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++) take(scene->addedObjects[n]);
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
}

void setImplicitField(ImplicitSurfaceBuilder* b, ImplicitField field, void* context)
{
    if (!b) return;
    b->field = field;
    b->fieldContext = context;
    b->function = nullptr;
    b->functionIndex = -1;
}

bool setImplicitScriptField(ImplicitSurfaceBuilder* b, ScriptFunction* caller, const char* name)
{
    if (!b || !caller || !name) return false;
    const int32_t index = findScriptFunctionIndex(caller, name);
    ScriptFunction* function = nullptr;
    int32_t at = 0;
    for (ScriptFunction* f = caller->listHead ? caller->listHead : caller->firstFunctionRef; f; f = f->next, at++)
        if (at == index) {
            function = f;
            break;
        }
    if (!function) return false;
    b->field = scriptField;
    b->fieldContext = function;
    b->function = function;
    b->functionIndex = index;
    return true;
}

void setImplicitGrid(ImplicitSurfaceBuilder* b, float div, float level)
{
    if (!b) return;
    const float cell = 7.0f * div;
    b->cell = cell >= kImplicitMinCell ? cell : kImplicitMinCell;  // NaN too
    b->level = level;
    b->tolerance = 0.0001f * 0.01f;
}

bool initImplicitSurfaceBuilder(ImplicitSurfaceBuilder* b, SceneContext* scene)
{
    if (!b) return false;
    for (int c = 0; c < 8; c++) {
        b->cornerX[c] = c / 4;
        b->cornerY[c] = (c / 2) % 2;
        b->cornerZ[c] = c % 2;
    }
    std::memcpy(b->cubeEdges, kCubeEdges, sizeof kCubeEdges);
    b->points.clear();
    b->triangles.clear();
    computeSceneBounds(scene, &b->sceneLower, &b->sceneUpper);
    return true;
}

int addWeldedPoint(ImplicitSurfaceBuilder* b, Vector3 p)
{
    const int count = int(b->points.size());
    const int from = std::max(0, count - std::max(b->window, 0));
    int found = -1;
    ImplicitWalk* w = activeWalk;
    if (w) {
        // The first point of the window within the weld distance, found
        // through the buckets the weld sphere reaches; a bucket's points come
        // newest first, so its walk stops at the first one before the window.
        const double r = kWeldDistance;
        const int64_t i0 = bucketOf(p.x - r), i1 = bucketOf(p.x + r);
        const int64_t j0 = bucketOf(p.y - r), j1 = bucketOf(p.y + r);
        const int64_t k0 = bucketOf(p.z - r), k1 = bucketOf(p.z + r);
        for (int64_t i = i0; i <= i1; i++)
            for (int64_t j = j0; j <= j1; j++)
                for (int64_t k = k0; k <= k1; k++)
                    for (int32_t v = newestInBucket(b, i, j, k); v >= from; v = b->previousInBucket[size_t(v)]) {
                        if (found >= 0 && v >= found) continue;
                        const Vector3 q = b->points[size_t(v)];
                        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                        if (dx * dx + dy * dy + dz * dz < kImplicitWeldDistanceSquared) found = v;
                    }
    } else {
        for (int v = from; v < count && found < 0; v++) {
            const Vector3 q = b->points[size_t(v)];
            const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            if (dx * dx + dy * dy + dz * dz < kImplicitWeldDistanceSquared) found = v;
        }
    }
    if (found >= 0) return found;
    if (count >= kImplicitMaxPoints) {
        reportCapacity(b, "300,000 points");
        return -1;
    }
    b->points.push_back(p);
    if (w) addToBucket(b, bucketOf(p.x), bucketOf(p.y), bucketOf(p.z), count);
    return count;
}

namespace {

// The entry of the current cube's edge between corners a and c (cube corner
// numbers after mirroring), and the stamp it holds when this build filled it.
ImplicitEdgeEntry* edgeEntry(ImplicitSurfaceBuilder* b, const ImplicitWalk* w, int a, int c, uint32_t* stamp)
{
    const ImplicitWalk::EdgeStep step = w->edgeStep[w->mirror & 7][(a & 7) * 8 + (c & 7)];
    const uint32_t x = uint32_t(w->gi) + step.dx;
    *stamp = w->stampBase + x + 1;
    return &b->edges[x & 1][w->cubeEntry + step.entry];
}

// The crossing an entry names when this build filled it (its stamp), else
// null.
ImplicitCrossing* entryCrossing(ImplicitSurfaceBuilder* b, const ImplicitEdgeEntry* entry, uint32_t stamp)
{
    if (!entry || entry->stamp != stamp || size_t(uint32_t(entry->crossing)) >= b->crossings.size()) return nullptr;
    return &b->crossings[size_t(entry->crossing)];
}

// Crossing p of the entry's edge, kept for the rest of the build.
ImplicitCrossing* recordCrossing(ImplicitSurfaceBuilder* b, ImplicitEdgeEntry* entry, uint32_t stamp, Vector3 p)
{
    *entry = ImplicitEdgeEntry{stamp, int32_t(b->crossings.size())};
    b->crossings.push_back(ImplicitCrossing{p, -1});
    return &b->crossings.back();
}

// The walk's edge steps for slabs of `columns` corners a row: edge a-c of a
// cube with corner exchange m is named by its box's lower corner (the common
// axis bits of its two ends) and its slot there.
void fillEdgeSteps(ImplicitWalk& w)
{
    for (int m = 0; m < 8; m++)
        for (int a = 0; a < 8; a++)
            for (int c = 0; c < 8; c++) {
                const int ra = a ^ m, rc = c ^ m, low = ra & rc;
                const int slot = kEdgeSlots.slot[ra ^ low][rc ^ low];
                if (slot < 0) continue;  // a corner with itself names no edge
                const size_t row = size_t((low >> 1) & 1) * size_t(w.columns) + size_t(low & 1);
                w.edgeStep[m][a * 8 + c] = {uint32_t(low >> 2), uint32_t(row * kEdgeSlotCount + size_t(slot))};
            }
}

}  // namespace

namespace {

// The crossing of edge a-c of the current cube, not yet computed in this
// tetrahedron pass: taken from the walk's entry when an earlier tetrahedron
// or cube bisected the edge (the same ends give the same point), else
// bisected; cached for the pass and marked computed and used.
Vector3 computeCrossing(ImplicitSurfaceBuilder* b, ImplicitEdgeEntry* entry, uint32_t stamp, bool crossing, int a,
                        int c)
{
    Vector3 p;
    if (const ImplicitCrossing* known = entryCrossing(b, entry, stamp)) {
        p = known->point;
    } else {
        const int hi = b->cornerValue[a] >= b->level ? a : c, lo = hi == a ? c : a;
        p = crossing ? bisectEdge(b, b->cornerPosition[hi], b->cornerPosition[lo]) : b->cornerPosition[hi];
        if (entry) recordCrossing(b, entry, stamp, p);
    }
    b->crossing[a][c] = b->crossing[c][a] = p;
    const uint64_t both = pairBit(a, c) | pairBit(c, a);
    b->computed |= both;
    b->used |= both;
    return p;
}

}  // namespace

void findEdgeCrossing(ImplicitSurfaceBuilder* b, Vector3* out, int a, int c)
{
    if (b->computed & pairBit(a, c)) {
        *out = b->crossing[a][c];
        return;
    }
    ImplicitWalk* w = activeWalk;
    uint32_t stamp = 0;
    ImplicitEdgeEntry* entry = w ? edgeEntry(b, w, a, c, &stamp) : nullptr;
    *out = computeCrossing(b, entry, stamp, crosses(b, a, c), a, c);
}

namespace {

// The welded point of crossing (a, c) of the current cube (after
// findEdgeCrossing filled its entry). A point found once stays the answer
// while it is inside the window: the points before it were not within the
// weld distance, and the points after it come later.
int weldCrossing(ImplicitSurfaceBuilder* b, int a, int c, Vector3 p)
{
    ImplicitWalk* w = activeWalk;
    if (!w) return addWeldedPoint(b, p);
    uint32_t stamp = 0;
    ImplicitCrossing* known = entryCrossing(b, edgeEntry(b, w, a, c, &stamp), stamp);
    if (!known) return addWeldedPoint(b, p);
    const int from = std::max(0, int(b->points.size()) - std::max(b->window, 0));
    if (known->weld < from) known->weld = addWeldedPoint(b, p);
    return known->weld;
}

// A crossing at least this far (squared) from both ends of its edge has no
// point of another edge within the weld distance: on this lattice (cube edges
// and the tetrahedra's face diagonals, at least 45 degrees apart where they
// meet) a point at distances dA, dB from the ends of its edge lies at least
// min(dA, dB) / sqrt(2) from every other edge. So it welds to no point and no
// later point welds to it. 2.5 weld distances squared keep a margin of a
// quarter over the bound's 2.
constexpr float kIsolatedDistanceSquared = 2.5f * kImplicitWeldDistanceSquared;
// Coordinates up to this size round by far less than that margin.
constexpr float kIsolatedCoordinateLimit = 256.0f;

// A crossing that is not isolated lies within sqrt(2.5) weld distances of an
// end of its edge, its near end. A point within the weld distance of it is
// not isolated either (above), so its own near end lies within 2 sqrt(2.5) + 1
// = 4.17 weld distances of this one; on cells longer than that (with a tenth
// to spare) both near ends are one lattice corner. Then the weld looks only
// at the points kept under the crossing's near corner.
constexpr float kImplicitWeldDistance = 0.0031623f;  // the square root of kImplicitWeldDistanceSquared, rounded up
static_assert(kImplicitWeldDistance * kImplicitWeldDistance >= kImplicitWeldDistanceSquared &&
                  kImplicitWeldDistance * kImplicitWeldDistance < 1.0001f * kImplicitWeldDistanceSquared,
              "the corner-weld cell follows the weld distance");
constexpr float kCornerWeldCell = 1.1f * 4.17f * kImplicitWeldDistance;

// The weld of a crossing p that is not isolated, on cells over
// kCornerWeldCell: the first point of the window within the weld distance
// among the points kept under lattice corner (x, y, z) (relative to the grid
// bounds), else a new point kept there. A corner is a corner only of the
// cubes of slabs x - 1 and x, so its list lives in a plane of lists by the
// parity of x, stamped like the edge entries: nothing is cleared between
// slabs or builds.
int weldAtCorner(ImplicitSurfaceBuilder* b, const ImplicitWalk& w, Vector3 p, int x, int y, int z)
{
    ImplicitCornerList& list = b->cornerLists[x & 1][size_t(y) * size_t(w.columns) + size_t(z)];
    const uint32_t stamp = w.stampBase + uint32_t(x) + 1;
    const int32_t newest = list.stamp == stamp ? list.newest : -1;
    const int count = int(b->points.size());
    const int from = std::max(0, count - std::max(b->window, 0));
    int found = -1;
    for (int32_t v = newest; v >= from; v = b->previousInBucket[size_t(v)]) {
        const Vector3 q = b->points[size_t(v)];
        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        if (dx * dx + dy * dy + dz * dz < kImplicitWeldDistanceSquared)
            found = v;  // newest first: the last is the first
    }
    if (found >= 0) return found;
    if (count >= kImplicitMaxPoints) {
        reportCapacity(b, "300,000 points");
        return -1;
    }
    b->points.push_back(p);
    b->previousInBucket.push_back(newest);
    list = ImplicitCornerList{count, stamp};
    return count;
}

// The weld of the walk's crossing p on edge a-c of the current cube: an
// isolated crossing (above) becomes a new point without a search and stays
// out of the weld tables; any other is welded under its near corner or, when
// the cells are too short for that, through the buckets of its position.
int weldWalkPoint(ImplicitSurfaceBuilder* b, const ImplicitWalk& w, Vector3 p, int a, int c)
{
    if (w.isolatedWelds) {
        const Vector3 u = b->cornerPosition[a], v = b->cornerPosition[c];
        const float ax = p.x - u.x, ay = p.y - u.y, az = p.z - u.z;
        const float bx = p.x - v.x, by = p.y - v.y, bz = p.z - v.z;
        const float da = ax * ax + ay * ay + az * az, db = bx * bx + by * by + bz * bz;
        if (da > kIsolatedDistanceSquared && db > kIsolatedDistanceSquared) {
            const int count = int(b->points.size());
            if (count >= kImplicitMaxPoints) {
                reportCapacity(b, "300,000 points");
                return -1;
            }
            b->points.push_back(p);
            b->previousInBucket.push_back(-1);  // the bucket links stay indexed by point
            return count;
        }
        if (w.cornerWelds) {
            const int r = (da <= db ? a : c) ^ w.mirror;
            return weldAtCorner(b, w, p, w.gi + (r >> 2), w.gj + ((r >> 1) & 1), w.gk + (r & 1));
        }
    }
    return addWeldedPoint(b, p);
}

// In the walk: the welded point of the crossing on edge a-c, found once
// through the edge's one entry and welded through it: bisected when the edge
// crosses, else (a quad's edge from a corner at the level or not finite) the
// end at or above the level, as findEdgeCrossing gives it, so that no edge
// with such an end is cut. Within one tetrahedron's four passes an edge is
// asked for at most once (only one pass of a tetrahedron has a cut), so the
// walk keeps no per-pass marks.
inline int walkCrossingPoint(ImplicitSurfaceBuilder* b, const ImplicitWalk& w, int a, int c)
{
    uint32_t stamp = 0;
    ImplicitEdgeEntry* entry = edgeEntry(b, &w, a, c, &stamp);
    ImplicitCrossing* known = entryCrossing(b, entry, stamp);
    if (!known) {
        const int hi = b->cornerValue[a] >= b->level ? a : c, lo = hi == a ? c : a;
        const Vector3 p =
            crosses(b, a, c) ? bisectEdge(b, b->cornerPosition[hi], b->cornerPosition[lo]) : b->cornerPosition[hi];
        known = recordCrossing(b, entry, stamp, p);
    }
    const int from = std::max(0, int(b->points.size()) - std::max(b->window, 0));
    if (known->weld < from) known->weld = weldWalkPoint(b, w, known->point, a, c);
    return known->weld;
}

void emitQuad(ImplicitSurfaceBuilder* b, int apex, const int (&i)[4])
{
    if (exchange(b, apex)) {
        appendTriangle(b, i[0], i[2], i[1]);
        appendTriangle(b, i[0], i[3], i[2]);
    } else {
        appendTriangle(b, i[0], i[1], i[2]);
        appendTriangle(b, i[0], i[2], i[3]);
    }
}

bool isUsed(const ImplicitSurfaceBuilder* b, int a, int c) { return (b->used & pairBit(a, c)) != 0; }

}  // namespace

void addSurfaceQuad(ImplicitSurfaceBuilder* b, int apex, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3)
{
    const int i[4] = {addWeldedPoint(b, p0), addWeldedPoint(b, p1), addWeldedPoint(b, p2), addWeldedPoint(b, p3)};
    emitQuad(b, apex, i);
}

namespace {

// One tetrahedron seen from apex a: `point(u, v)` gives the welded point of
// the crossing on edge u-v.
template <class Point>
void cutTetrahedron(ImplicitSurfaceBuilder* b, CornerSides s, int a, int bb, int c, int d, bool quadAllowed,
                    Point&& point)
{
    const bool ab = s.crosses(a, bb), ac = s.crosses(a, c), ad = s.crosses(a, d);
    const int n = int(ab) + int(ac) + int(ad);
    if (n == 3) {
        if (isUsed(b, a, bb) || isUsed(b, a, c) || isUsed(b, a, d)) return;
        const int i0 = point(a, bb), i1 = point(a, c), i2 = point(a, d);
        if (exchange(b, a)) appendTriangle(b, i0, i2, i1);
        else appendTriangle(b, i0, i1, i2);
    } else if (n == 2 && quadAllowed) {
        // z: the corner on the apex's side; x, y the two across, in the
        // cyclic order of (b, c, d), so that the quad winds as the triangle.
        int z, x, y;
        if (!ac) {
            z = c, x = d, y = bb;
        } else if (!ad) {
            z = d, x = bb, y = c;
        } else {
            z = bb, x = c, y = d;
        }
        if (isUsed(b, a, x) && isUsed(b, a, y) && isUsed(b, z, x) && isUsed(b, z, y)) return;
        const int i[4] = {point(a, x), point(a, y), point(z, y), point(z, x)};
        emitQuad(b, a, i);
    }
}

}  // namespace

void polygoniseTetrahedron(ImplicitSurfaceBuilder* b, int a, int bb, int c, int d, bool quadAllowed)
{
    // Finding a crossing adds no point, so each crossing may be welded as
    // soon as it is found: the points come in the same order.
    cutTetrahedron(b, cornerSides(b), a, bb, c, d, quadAllowed, [b](int u, int v) {
        Vector3 p;
        findEdgeCrossing(b, &p, u, v);
        return weldCrossing(b, u, v, p);
    });
}

namespace {

// The five tetrahedra's four passes (as polygoniseCube makes them).
template <class Point>
void cutTetrahedronPasses(ImplicitSurfaceBuilder* b, CornerSides s, const int (&t)[4], Point& point)
{
    cutTetrahedron(b, s, t[0], t[1], t[2], t[3], true, point);
    cutTetrahedron(b, s, t[1], t[2], t[0], t[3], false, point);
    cutTetrahedron(b, s, t[2], t[3], t[0], t[1], false, point);
    cutTetrahedron(b, s, t[3], t[0], t[2], t[1], false, point);
}

// What the four passes of one tetrahedron do for one side of each of its
// corners (a bit below and a bit above the level per corner, corner u of the
// tetrahedron at bits u and 4 + u): the crossings they ask for, in order
// (pairs of cube corners from `edge` in the pool), and the triangles they
// store, as numbers of those crossings (triples from `corner[parity]`). Which
// crossings the passes ask for does not depend on the parity, only the
// triangles' winding does.
struct TetraRecipe {
    uint8_t points = 0;
    uint8_t triangles = 0;
    uint16_t edge = 0;
    uint16_t corner[2] = {0, 0};
};

struct TetraRecipes {
    TetraRecipe recipe[5][256];
    std::vector<uint8_t> edges, corners;
};

// The recipes are read off the passes themselves: each is run once on a
// scratch builder whose corner values stand for the sides, with a point
// routine that numbers the crossings asked for.
TetraRecipes makeTetraRecipes()
{
    TetraRecipes out;
    ImplicitSurfaceBuilder scratch;
    ImplicitSurfaceBuilder_construct(&scratch);
    constexpr int kFirstPoint = 1000;
    for (int t = 0; t < 5; t++) {
        const int(&c)[4] = kCellTetrahedra[t];
        for (unsigned state = 0; state < 256; state++) {
            TetraRecipe& r = out.recipe[t][state];
            CornerSides s;
            for (int u = 0; u < 4; u++) {
                if (state >> u & 1) s.below |= 1u << c[u];
                if (state >> (4 + u) & 1) s.above |= 1u << c[u];
            }
            if (s.below & s.above) continue;  // no corner is on both sides
            r.edge = uint16_t(out.edges.size());
            for (int parity = 0; parity < 2; parity++) {
                for (int k = 0; k < 8; k++)
                    scratch.cornerValue[k] = (s.below >> k & 1) ? -1.0f : (s.above >> k & 1) ? 1.0f : 0.0f;
                scratch.level = 0.0f;
                scratch.parity = parity;
                scratch.computed = scratch.used = 0;
                scratch.triangles.clear();
                int asked = 0;
                auto point = [&](int u, int v) {
                    if (parity == 0) {
                        out.edges.push_back(uint8_t(u));
                        out.edges.push_back(uint8_t(v));
                    }
                    return kFirstPoint + asked++;
                };
                cutTetrahedronPasses(&scratch, s, c, point);
                r.points = uint8_t(asked);
                r.triangles = uint8_t(scratch.triangles.size());
                r.corner[parity] = uint16_t(out.corners.size());
                for (const ImplicitTriangle& f : scratch.triangles)
                    for (int k = 0; k < 3; k++) out.corners.push_back(uint8_t(f.v[k] - kFirstPoint));
            }
        }
    }
    MeshObject_release(&scratch.mesh);
    MeshObject_destruct(&scratch.mesh);
    return out;
}

const TetraRecipes& tetraRecipes()
{
    static const TetraRecipes recipes = makeTetraRecipes();
    return recipes;
}

// By tetrahedron and a byte of cube corner bits: the bits of the
// tetrahedron's four corners, in its order.
struct TetraCornerBits {
    uint8_t bits[5][256];
    constexpr TetraCornerBits() : bits{}
    {
        for (int t = 0; t < 5; t++)
            for (unsigned m = 0; m < 256; m++)
                for (int u = 0; u < 4; u++) bits[t][m] |= uint8_t((m >> kCellTetrahedra[t][u] & 1u) << u);
    }
};
constexpr TetraCornerBits kTetraCornerBits;

// The side bits of tetrahedron t's corners, in the recipes' order: the
// corners below in the low four bits, those above in the high four.
template <int T>
unsigned tetraState(CornerSides s)
{
    return unsigned(kTetraCornerBits.bits[T][s.below & 255u]) | unsigned(kTetraCornerBits.bits[T][s.above & 255u]) << 4;
}

// The most crossings the four passes can ask for (four each).
constexpr int kMostRecipePoints = 16;

// One tetrahedron of the current cube by its recipe: the crossings asked for
// in the passes' order, then the triangles they store.
template <int T>
void cutTetrahedronByRecipe(ImplicitSurfaceBuilder* b, ImplicitWalk& w, CornerSides s, const TetraRecipes& recipes)
{
    const TetraRecipe& r = recipes.recipe[T][tetraState<T>(s)];
    if (r.points == 0) return;
    int p[kMostRecipePoints];
    const uint8_t* e = recipes.edges.data() + r.edge;
    for (int n = 0; n < r.points && n < kMostRecipePoints; n++) p[n] = walkCrossingPoint(b, w, e[2 * n], e[2 * n + 1]);
    const uint8_t* f = recipes.corners.data() + r.corner[b->parity & 1];
    if (b->triangles.size() + r.triangles > size_t(kImplicitMaxTriangles)) {
        for (int n = 0; n < r.triangles; n++) appendTriangle(b, p[f[3 * n]], p[f[3 * n + 1]], p[f[3 * n + 2]]);
        return;
    }
    // All of them fit: appendTriangle's test of the count cannot fail.
    for (int n = 0; n < r.triangles; n++) {
        const int p0 = p[f[3 * n]], p1 = p[f[3 * n + 1]], p2 = p[f[3 * n + 2]];
        if (storable(p0, p1, p2)) b->triangles.push_back(ImplicitTriangle{{p0, p1, p2}});
    }
}

// One cube the surface crosses: its corners after the exchange, then the
// five tetrahedra, each seen from its four corners (a tetrahedron without a
// corner on each side of the level has no cut), through their recipes.
void polygoniseCube(ImplicitSurfaceBuilder* b, ImplicitWalk& w, const TetraRecipes& recipes, int i, int j, int k)
{
    int mirror = 0;
    b->parity = 0;
    if (i & 1) mirror ^= 4, b->parity ^= 1;
    if (j & 1) mirror ^= 2, b->parity ^= 1;
    if (k & 1) mirror ^= 1, b->parity ^= 1;
    w.mirror = mirror;
    w.gi = i - b->minCell[0];
    w.gj = j - b->minCell[1];
    w.gk = k - b->minCell[2];
    w.cubeEntry = (size_t(w.gj) * size_t(w.columns) + size_t(w.gk)) * kEdgeSlotCount;
    // The cube's two coordinates along each axis and its four corner rows.
    const float cell = b->cell;
    const float xs[2] = {float(i) * cell, float(i + 1) * cell}, ys[2] = {float(j) * cell, float(j + 1) * cell},
                zs[2] = {float(k) * cell, float(k + 1) * cell};
    const size_t row = size_t(w.gj) * size_t(w.columns) + size_t(w.gk);
    // Corner c after the exchange lies at lattice offsets (c ^ mirror): the
    // exchange is applied once per axis, then the corners are filled in order.
    const int mx = mirror >> 2, my = (mirror >> 1) & 1, mz = mirror & 1;
    const float* planes[2] = {b->planeA.data() + row, b->planeB.data() + row};
    const float* rows[2][2];
    for (int ox = 0; ox < 2; ox++)
        for (int oy = 0; oy < 2; oy++) rows[ox][oy] = planes[ox ^ mx] + ((oy ^ my) ? w.columns : 0);
    const float x[2] = {xs[mx], xs[mx ^ 1]}, y[2] = {ys[my], ys[my ^ 1]}, z[2] = {zs[mz], zs[mz ^ 1]};
    for (int corner = 0; corner < 8; corner++) {
        const int ox = corner >> 2, oy = (corner >> 1) & 1, oz = corner & 1;
        b->cornerValue[corner] = rows[ox][oy][oz ^ mz];
        b->cornerPosition[corner] = Vector3{x[ox], y[oy], z[oz]};
    }
    const CornerSides s = cornerSides(b);
    cutTetrahedronByRecipe<0>(b, w, s, recipes);
    cutTetrahedronByRecipe<1>(b, w, s, recipes);
    cutTetrahedronByRecipe<2>(b, w, s, recipes);
    cutTetrahedronByRecipe<3>(b, w, s, recipes);
    cutTetrahedronByRecipe<4>(b, w, s, recipes);
}

// The edge entries and corner lists of a grid of rows x columns corners a
// plane, and the stamps of a build of `slabs` slabs.
void startEdgeEntries(ImplicitSurfaceBuilder* b, ImplicitWalk& w, int slabs)
{
    const size_t n = size_t(w.rows) * size_t(w.columns) * kEdgeSlotCount;
    const uint32_t span = uint32_t(slabs) + 2;
    if (b->edgeStampBase > UINT32_MAX - span) {
        for (auto& slab : b->edges)
            for (ImplicitEdgeEntry& e : slab) e.stamp = 0;
        for (auto& plane : b->cornerLists)
            for (ImplicitCornerList& e : plane) e.stamp = 0;
        b->edgeStampBase = 0;
    }
    for (auto& slab : b->edges)
        if (slab.size() < n) slab.resize(n, ImplicitEdgeEntry{0, -1});
    const size_t corners = size_t(w.rows) * size_t(w.columns);
    for (auto& plane : b->cornerLists)
        if (plane.size() < corners) plane.resize(corners, ImplicitCornerList{-1, 0});
    w.stampBase = b->edgeStampBase;
    b->edgeStampBase += span;
}

}  // namespace

int64_t buildImplicitSurface(ImplicitSurfaceBuilder* b)
{
    if (!b) return 0;
    b->points.clear();
    b->triangles.clear();
    b->capacityReported = 0;
    b->evaluations = 0;
    int64_t cubes = 0;
    if (b->cell > 0.0f && gridBounds(b, &cubes)) {
        ImplicitWalk walk;
        const int nx = b->maxCell[0] - b->minCell[0], ny = b->maxCell[1] - b->minCell[1],
                  nz = b->maxCell[2] - b->minCell[2];
        walk.rows = ny + 1;
        walk.columns = nz + 1;
        const size_t plane = size_t(walk.rows) * size_t(walk.columns);
        for (auto* v : {&b->planeA, &b->planeB})
            if (v->size() < plane) v->resize(plane);
        for (auto* v : {&b->aboveA, &b->aboveB})
            if (v->size() < plane) v->resize(plane);
        if (b->columnAbove.size() < size_t(walk.columns)) b->columnAbove.resize(size_t(walk.columns));
        startEdgeEntries(b, walk, nx);
        b->crossings.clear();
        fillEdgeSteps(walk);
        startWeldBuckets(b);
        activeWalk = &walk;
        const TetraRecipes& recipes = tetraRecipes();
        b->window = nz * ny;
        float extent = 0.0f;
        for (int a = 0; a < 3; a++)
            extent = std::max(
                {extent, std::fabs(float(b->minCell[a]) * b->cell), std::fabs(float(b->maxCell[a] + 1) * b->cell)});
        walk.isolatedWelds = extent <= kIsolatedCoordinateLimit;
        walk.cornerWelds = walk.isolatedWelds && b->cell > kCornerWeldCell;
        fillPlane(b, walk.rows, walk.columns, b->planeA.data(), b->aboveA.data(), b->minCell[0]);
        uint8_t* sum = b->columnAbove.data();
        for (int i = b->minCell[0]; i < b->maxCell[0]; i++) {
            fillPlane(b, walk.rows, walk.columns, b->planeB.data(), b->aboveB.data(), i + 1);
            for (int j = 0; j < ny; j++) {
                // The corners above the level in each column of four (planes i
                // and i + 1, rows j and j + 1); a cube adds two columns.
                const size_t row = size_t(j) * size_t(walk.columns);
                const uint8_t *a0 = b->aboveA.data() + row, *a1 = a0 + walk.columns;
                const uint8_t *b0 = b->aboveB.data() + row, *b1 = b0 + walk.columns;
                const int y = j + b->minCell[1], z = b->minCell[2];
                int k = 0;
#if defined(__SSE2__)
                // Sixteen cubes at once: a cube's count of corners above is
                // its column's sum plus the next column's; the cubes whose
                // count is neither 0 nor 8 are cut, in order.
                const __m128i none = _mm_setzero_si128(), all = _mm_set1_epi8(8);
                for (; k + 16 <= nz; k += 16) {
                    auto column = [&](int at) {
                        const auto load = [at](const uint8_t* p) {
                            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
                        };
                        return _mm_add_epi8(_mm_add_epi8(load(a0), load(a1)), _mm_add_epi8(load(b0), load(b1)));
                    };
                    const __m128i count = _mm_add_epi8(column(k), column(k + 1));
                    unsigned cut = ~unsigned(_mm_movemask_epi8(
                                       _mm_or_si128(_mm_cmpeq_epi8(count, none), _mm_cmpeq_epi8(count, all)))) &
                                   0xffffu;
                    for (; cut; cut &= cut - 1) polygoniseCube(b, walk, recipes, i, y, z + k + __builtin_ctz(cut));
                }
#endif
                for (int n = k; n <= nz; n++) sum[n] = uint8_t(a0[n] + a1[n] + b0[n] + b1[n]);
                while (k < nz) {
                    if (k + 8 <= nz) {
                        // Eight cubes at once: each byte of the sum is a cube's
                        // count (0..8), which is 0 or 8 for every cube passed over.
                        uint64_t left, right;
                        std::memcpy(&left, sum + k, 8);
                        std::memcpy(&right, sum + k + 1, 8);
                        if (((left + right) & 0x0707070707070707ull) == 0) {
                            k += 8;
                            continue;
                        }
                    }
                    const int above = sum[k] + sum[k + 1];
                    if (above >= 1 && above <= 7) polygoniseCube(b, walk, recipes, i, y, z + k);
                    k++;
                }
            }
            b->planeA.swap(b->planeB);
            b->aboveA.swap(b->aboveB);
        }
        activeWalk = nullptr;
    }
    buildResult(b);
    return cubes;
}

int64_t evaluateImplicitGridPlain(ImplicitSurfaceBuilder* b)
{
    int64_t cubes = 0;
    if (!b || !(b->cell > 0.0f) || !gridBounds(b, &cubes)) return 0;
    b->evaluations = 0;
    const int rows = b->maxCell[1] - b->minCell[1] + 1, columns = b->maxCell[2] - b->minCell[2] + 1;
    const size_t plane = size_t(rows) * size_t(columns);
    if (b->planeA.size() < plane) b->planeA.resize(plane);
    for (int i = b->minCell[0]; i <= b->maxCell[0]; i++) fillPlane(b, rows, columns, b->planeA.data(), nullptr, i);
    return b->evaluations;
}
