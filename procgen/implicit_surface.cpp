// The implicit-surface polygoniser.
#include "procgen/implicit_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "mesh/vertex_normals.h"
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
constexpr double kWeldBucket = 0.0064;    // twice the weld distance
constexpr double kWeldDistance = 0.0031623;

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

int64_t bucketOf(float f) { return int64_t(std::floor(double(f) / kWeldBucket)); }
uint64_t bucketKey(int64_t i, int64_t j, int64_t k)
{
    return uint64_t(i) * 73856093u ^ uint64_t(j) * 19349663u ^ uint64_t(k) * 83492791u;
}

// The state of one build beside the builder's record: the corner planes,
// the crossings of the current cube and the weld buckets.
struct ImplicitWalk {
    std::vector<float> planeA, planeB;  // corner values of the planes i and i + 1
    int rows = 0, columns = 0;          // (ny + 1) x (nz + 1)
    bool cubeCrossingValid[8][8];
    Vector3 cubeCrossing[8][8];
    // The weld result of each crossing of the current cube: the first point
    // of the window within the weld distance stays the first while it is in
    // the window (earlier points were out of it, later ones come after it).
    int32_t cubeWeld[8][8];
    // Bisected edges by their two grid corners, for the cubes that share
    // them: the same ends give the same point. Two slabs of edges, by the
    // x index of their lower corner (i and i + 1 while slab i is walked).
    uint64_t cornerId[8];
    int32_t cornerSlab[8];
    uint64_t cornerCount = 0;
    std::unordered_map<uint64_t, Vector3> slabEdges[2];
    std::unordered_map<uint64_t, std::vector<int32_t>> buckets;
};

thread_local ImplicitWalk* activeWalk = nullptr;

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
void appendTriangle(ImplicitSurfaceBuilder* b, int p0, int p1, int p2)
{
    if (p0 < 0 || p1 < 0 || p2 < 0 || p0 == p1 || p1 == p2 || p0 == p2) return;
    if (int(b->triangles.size()) >= kImplicitMaxTriangles) {
        reportCapacity(b, "100,000 triangles");
        return;
    }
    b->triangles.push_back(ImplicitTriangle{{p0, p1, p2}});
}

void buildResult(ImplicitSurfaceBuilder* b)
{
    MeshObject_release(&b->mesh);
    const int n = int(b->points.size()), m = int(b->triangles.size());
    MeshObject_allocate(&b->mesh, n, m);
    double sx = 0, sy = 0, sz = 0;
    for (const Vector3& p : b->points) sx += p.x, sy += p.y, sz += p.z;
    const Vector3 mean = n > 0 ? Vector3{float(sx / n), float(sy / n), float(sz / n)} : Vector3{0, 0, 0};
    for (int i = 0; i < n; i++) {
        const Vector3 p = b->points[size_t(i)];
        b->mesh.vertices[i].pos = Vector3{p.x - mean.x, p.y - mean.y, p.z - mean.z};
    }
    b->mesh.position = mean;
    for (int t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) b->mesh.faces[t].v[c] = b->triangles[size_t(t)].v[c];
    refreshFaceVertexPointers(&b->mesh);
    computeVertexNormals(&b->mesh, -1);
    for (int i = 0; i < n; i++) {
        MeshVertex& v = b->mesh.vertices[i];
        v.uv = Vector2{v.normal.x / 2.0f + 0.5f, v.normal.y / 2.0f};
    }
    std::strcpy(b->mesh.name, "Surfaces");
    refreshFaceVertexPointers(&b->mesh);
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

void fillPlane(ImplicitSurfaceBuilder* b, ImplicitWalk& w, std::vector<float>& plane, int i)
{
    for (int j = 0; j < w.rows; j++)
        for (int k = 0; k < w.columns; k++)
            plane[size_t(j) * size_t(w.columns) + size_t(k)] =
                evaluate(b, Vector3{float(i) * b->cell, float(j + b->minCell[1]) * b->cell, float(k + b->minCell[2]) * b->cell});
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
    std::memset(b->computed, 0, sizeof b->computed);
    std::memset(b->used, 0, sizeof b->used);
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
        // through the buckets the weld sphere reaches.
        const double r = kWeldDistance;
        for (int64_t i = bucketOf(float(p.x - r)); i <= bucketOf(float(p.x + r)); i++)
            for (int64_t j = bucketOf(float(p.y - r)); j <= bucketOf(float(p.y + r)); j++)
                for (int64_t k = bucketOf(float(p.z - r)); k <= bucketOf(float(p.z + r)); k++) {
                    const auto bucket = w->buckets.find(bucketKey(i, j, k));
                    if (bucket == w->buckets.end()) continue;
                    for (int32_t v : bucket->second) {
                        if (v < from || (found >= 0 && v >= found)) continue;
                        const Vector3 q = b->points[size_t(v)];
                        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                        if (dx * dx + dy * dy + dz * dz < kImplicitWeldDistanceSquared) found = v;
                    }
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
    if (w) w->buckets[bucketKey(bucketOf(p.x), bucketOf(p.y), bucketOf(p.z))].push_back(count);
    return count;
}

namespace {

uint64_t edgeKey(const ImplicitWalk* w, int a, int c)
{
    const uint64_t u = w->cornerId[a], v = w->cornerId[c];
    return std::min(u, v) * w->cornerCount + std::max(u, v);
}

const Vector3* sharedCrossing(ImplicitWalk* w, int a, int c)
{
    auto& edges = w->slabEdges[std::min(w->cornerSlab[a], w->cornerSlab[c]) & 1];
    const auto found = edges.find(edgeKey(w, a, c));
    return found == edges.end() ? nullptr : &found->second;
}

}  // namespace

void findEdgeCrossing(ImplicitSurfaceBuilder* b, Vector3* out, int a, int c)
{
    if (b->computed[a][c]) {
        *out = b->crossing[a][c];
        return;
    }
    ImplicitWalk* w = activeWalk;
    Vector3 p;
    if (w && w->cubeCrossingValid[a][c]) {
        // The same edge of this cube bisected by an earlier tetrahedron:
        // the same ends give the same point.
        p = w->cubeCrossing[a][c];
    } else if (const Vector3* shared = w ? sharedCrossing(w, a, c) : nullptr) {
        p = *shared;
        w->cubeCrossing[a][c] = w->cubeCrossing[c][a] = p;
        w->cubeCrossingValid[a][c] = w->cubeCrossingValid[c][a] = true;
    } else {
        const bool aHigh = b->cornerValue[a] >= b->level;
        const int hi = aHigh ? a : c, lo = aHigh ? c : a;
        Vector3 pHi = b->cornerPosition[hi], pLo = b->cornerPosition[lo];
        p = pHi;
        if (crosses(b, a, c)) {
            p = mid(pHi, pLo);
            for (int k = 0; k < kImplicitMaxHalvings; k++) {
                const float f = evaluate(b, p);
                if (std::fabs(f - b->level) <= b->tolerance) break;
                if (f >= b->level)
                    pHi = p;
                else
                    pLo = p;
                p = mid(pHi, pLo);
            }
        }
        if (w) {
            w->cubeCrossing[a][c] = w->cubeCrossing[c][a] = p;
            w->cubeCrossingValid[a][c] = w->cubeCrossingValid[c][a] = true;
            w->slabEdges[std::min(w->cornerSlab[a], w->cornerSlab[c]) & 1][edgeKey(w, a, c)] = p;
        }
    }
    b->crossing[a][c] = b->crossing[c][a] = p;
    b->computed[a][c] = b->computed[c][a] = 1;
    b->used[a][c] = b->used[c][a] = 1;
    *out = p;
}

namespace {

// The welded point of crossing (a, c) of the current cube, found again only
// when it left the window.
int weldCrossing(ImplicitSurfaceBuilder* b, int a, int c, Vector3 p)
{
    ImplicitWalk* w = activeWalk;
    if (!w) return addWeldedPoint(b, p);
    const int from = std::max(0, int(b->points.size()) - std::max(b->window, 0));
    int32_t& cached = w->cubeWeld[a][c];
    if (cached < 0 || cached < from) cached = w->cubeWeld[c][a] = addWeldedPoint(b, p);
    return cached;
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

}  // namespace

void addSurfaceQuad(ImplicitSurfaceBuilder* b, int apex, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3)
{
    const int i[4] = {addWeldedPoint(b, p0), addWeldedPoint(b, p1), addWeldedPoint(b, p2), addWeldedPoint(b, p3)};
    emitQuad(b, apex, i);
}

void polygoniseTetrahedron(ImplicitSurfaceBuilder* b, int a, int bb, int c, int d, bool quadAllowed)
{
    const bool ab = crosses(b, a, bb), ac = crosses(b, a, c), ad = crosses(b, a, d);
    const int n = int(ab) + int(ac) + int(ad);
    if (n == 3) {
        if (b->used[a][bb] || b->used[a][c] || b->used[a][d]) return;
        Vector3 p[3];
        findEdgeCrossing(b, &p[0], a, bb);
        findEdgeCrossing(b, &p[1], a, c);
        findEdgeCrossing(b, &p[2], a, d);
        const int i0 = weldCrossing(b, a, bb, p[0]), i1 = weldCrossing(b, a, c, p[1]), i2 = weldCrossing(b, a, d, p[2]);
        if (exchange(b, a))
            appendTriangle(b, i0, i2, i1);
        else
            appendTriangle(b, i0, i1, i2);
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
        if (b->used[a][x] && b->used[a][y] && b->used[z][x] && b->used[z][y]) return;
        Vector3 p0, p1, p2, p3;
        findEdgeCrossing(b, &p0, a, x);
        findEdgeCrossing(b, &p1, a, y);
        findEdgeCrossing(b, &p2, z, y);
        findEdgeCrossing(b, &p3, z, x);
        const int i[4] = {weldCrossing(b, a, x, p0), weldCrossing(b, a, y, p1), weldCrossing(b, z, y, p2),
                          weldCrossing(b, z, x, p3)};
        emitQuad(b, a, i);
    }
}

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
        walk.buckets.reserve(1 << 14);
        activeWalk = &walk;
        const int ny = b->maxCell[1] - b->minCell[1], nz = b->maxCell[2] - b->minCell[2];
        walk.rows = ny + 1;
        walk.columns = nz + 1;
        walk.cornerCount = uint64_t(b->maxCell[0] - b->minCell[0] + 1) * uint64_t(walk.rows) * uint64_t(walk.columns);
        walk.planeA.assign(size_t(walk.rows) * size_t(walk.columns), 0.0f);
        walk.planeB.assign(walk.planeA.size(), 0.0f);
        b->window = nz * ny;
        fillPlane(b, walk, walk.planeA, b->minCell[0]);
        for (int i = b->minCell[0]; i < b->maxCell[0]; i++) {
            fillPlane(b, walk, walk.planeB, i + 1);
            // The edges of slab i - 1 whose corners are all behind.
            walk.slabEdges[(i - b->minCell[0] + 1) & 1].clear();
            for (int j = b->minCell[1]; j < b->maxCell[1]; j++)
                for (int k = b->minCell[2]; k < b->maxCell[2]; k++) {
                    int mirror = 0;
                    b->parity = 0;
                    if (i & 1) mirror ^= 4, b->parity ^= 1;
                    if (j & 1) mirror ^= 2, b->parity ^= 1;
                    if (k & 1) mirror ^= 1, b->parity ^= 1;
                    int above = 0;
                    for (int corner = 0; corner < 8; corner++) {
                        const int r = corner ^ mirror;
                        const int ox = r / 4, oy = (r / 2) % 2, oz = r % 2;
                        const std::vector<float>& plane = ox ? walk.planeB : walk.planeA;
                        const float v = plane[size_t(j - b->minCell[1] + oy) * size_t(walk.columns) +
                                              size_t(k - b->minCell[2] + oz)];
                        b->cornerValue[corner] = v;
                        if (v > b->level) above++;
                    }
                    if (above < 1 || above > 7) continue;
                    for (int corner = 0; corner < 8; corner++) {
                        const int r = corner ^ mirror;
                        const uint64_t gi = uint64_t(i - b->minCell[0] + r / 4), gj = uint64_t(j - b->minCell[1] + (r / 2) % 2),
                                       gk = uint64_t(k - b->minCell[2] + r % 2);
                        walk.cornerId[corner] = (gi * uint64_t(walk.rows) + gj) * uint64_t(walk.columns) + gk;
                        walk.cornerSlab[corner] = int32_t(gi);
                        b->cornerPosition[corner] = Vector3{float(i + r / 4) * b->cell, float(j + (r / 2) % 2) * b->cell,
                                                            float(k + r % 2) * b->cell};
                    }
                    std::memset(walk.cubeCrossingValid, 0, sizeof walk.cubeCrossingValid);
                    std::memset(walk.cubeWeld, 0xFF, sizeof walk.cubeWeld);
                    for (const auto& t : kCellTetrahedra) {
                        std::memset(b->computed, 0, sizeof b->computed);
                        std::memset(b->used, 0, sizeof b->used);
                        polygoniseTetrahedron(b, t[0], t[1], t[2], t[3], true);
                        polygoniseTetrahedron(b, t[1], t[2], t[0], t[3], false);
                        polygoniseTetrahedron(b, t[2], t[3], t[0], t[1], false);
                        polygoniseTetrahedron(b, t[3], t[0], t[2], t[1], false);
                    }
                }
            walk.planeA.swap(walk.planeB);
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
    ImplicitWalk walk;
    walk.rows = b->maxCell[1] - b->minCell[1] + 1;
    walk.columns = b->maxCell[2] - b->minCell[2] + 1;
    walk.planeA.assign(size_t(walk.rows) * size_t(walk.columns), 0.0f);
    for (int i = b->minCell[0]; i <= b->maxCell[0]; i++) fillPlane(b, walk, walk.planeA, i);
    return b->evaluations;
}
