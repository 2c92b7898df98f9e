// The metaball field and its marching-tetrahedra polygoniser.
#include "procgen/metaballs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "procgen/tetra_cut.h"
#include "render/device/vertex_buffer.h"

// Turns the sphere and tube records of a set into a welded triangle mesh, with an optional vertex
// buffer. polygonizeMetaballs sizes a grid from the records, marks the samples near the balls,
// evaluates the field at those and walks the cells. Each cell that straddles iso goes to the
// tetrahedron cutter, which calls back for edge vertices and triangles. The stages communicate
// through fields of the set (samples, corner tables, edge cache, search window), so they must run
// in that order and a set can serve one build at a time. The records, iso and a positive cell size
// have to be in place before a build.
int32_t metaballsChanged = 0;
MetaballSet* scriptMetaballs = nullptr;
MetaballSet* sceneMetaballs = nullptr;

namespace {

// Vertex formats of the result buffer: positions and coordinates, and with
// the environment mapping also normals.
constexpr uint32_t kMetaballBufferFormat = 135;
constexpr uint32_t kMetaballEnvmapBufferFormat = 2189;
constexpr float kNormalStep = 0.001f;
constexpr float kRefineTolerance = 0.001f;
constexpr float kWeldDistanceSquared = 0.00001f;
constexpr double kWeldDistance = 0.0031623;  // sqrt(0.00001), a little above
// Twice 0.0031623 is 0.0063246, so a bucket of 0.0064 is wider than the whole weld span and the
// search in edgeVertex meets at most two buckets per axis. Raising the weld distance means raising
// this too.
constexpr double kWeldBucket = 0.0064;       // twice the weld distance
constexpr int kMarkReach = 4;                // samples marked on each side of a ball's cell
constexpr int kGridMargin = 3;               // cells added on every side of the bounds

Vector3 v3(float x, float y, float z) { return Vector3{x, y, z}; }
Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Non-finite input is turned away here because markAround later converts the centre to an int,
// which is undefined for NaN or infinity.
bool appendSphere(MetaballSet* set, Vector3 centre, float weight, int negative)
{
    if (!set || set->sphereCount < 0 || set->sphereCount >= kMetaballRecords) return false;
    if (!finite(centre) || !std::isfinite(weight)) return false;
    set->spheres[set->sphereCount++] = MetaballSphere{centre, weight, negative};
    return true;
}

bool appendTube(MetaballSet* set, Vector3 a, Vector3 b, float wa, float wb, int negative)
{
    if (!set || set->tubeCount < 0 || set->tubeCount >= kMetaballRecords) return false;
    if (!finite(a) || !finite(b) || !std::isfinite(wa) || !std::isfinite(wb)) return false;
    set->tubes[set->tubeCount++] = MetaballTube{a, b, wa, wb, negative};
    return true;
}

// Loops over the records take their count from here, so a count field outside 0 to 4096 still
// cannot index past the fixed array.
int sphereCount(const MetaballSet* set) { return std::clamp(set->sphereCount, 0, kMetaballRecords); }
int tubeCount(const MetaballSet* set) { return std::clamp(set->tubeCount, 0, kMetaballRecords); }

// Puts the corner tables in their unmirrored state: bit 2 of the corner number is x, bit 1 is y
// and bit 0 is z, so corner 5 is (1, 0, 1). An edge cache entry of -1 means the edge has no vertex
// yet. cutCell overwrites both for each cell it cuts.
void resetCellTables(MetaballSet* set)
{
    for (auto& row : set->edgeCache)
        for (int32_t& e : row) e = -1;
    for (int c = 0; c < 8; c++) {
        set->cornerX[c] = (c >> 2) & 1;
        set->cornerY[c] = (c >> 1) & 1;
        set->cornerZ[c] = c & 1;
    }
    set->orientation = 1;
}

void releaseResultBuffer(MetaballSet* set)
{
    if (set->buffer.allocated) releaseVertexBuffer(&set->buffer);
}

// The grid walk of one polygonisation.
struct GridWalk {
    MetaballSet* set;
    int nx, ny, nz;
    float cell;
    // The output vertices by bucket of the weld distance's side.
    std::unordered_map<uint64_t, std::vector<int32_t>> buckets;

    // floor, not a plain cast, keeps the buckets the same width across zero: -0.001 falls in
    // bucket -1, where truncation would put it in bucket 0 with the small positive values.
    static int64_t bucketOf(float f) { return int64_t(std::floor(double(f) / kWeldBucket)); }
    // A hash, not a unique key: two distant buckets may share one. That costs a few extra
    // candidates and no wrong welds, since edgeVertex measures the real distance to each.
    static uint64_t bucketKey(int64_t i, int64_t j, int64_t k)
    {
        return uint64_t(i) * 73856093u ^ uint64_t(j) * 19349663u ^ uint64_t(k) * 83492791u;
    }

    // z fastest, so that the walk (z innermost) reads neighbouring samples.
    float& sample(int i, int j, int k)
    {
        // Indices count from the grid's low corner, not from cell 0 of the world. With 10 cells
        // per axis there are 11 samples per axis, and sample (1, 2, 3) is at 3 + 11 * (2 + 11 * 1)
        // = 146.
        return set->samples[size_t(k) + size_t(nz + 1) * (size_t(j) + size_t(ny + 1) * size_t(i))];
    }

    // Writes 0 into the block of samples around p as the request for evaluateMarked to compute
    // them. Samples that stay at -1 are below any iso accepted for a build, so cells made only of
    // them produce no surface.
    void markAround(Vector3 p)
    {
        const int c[3] = {int(p.x / cell - float(set->minCell[0])), int(p.y / cell - float(set->minCell[1])),
                          int(p.z / cell - float(set->minCell[2]))};
        const int n[3] = {nx + 1, ny + 1, nz + 1};
        int from[3], to[3];
        for (int a = 0; a < 3; a++) {
            // The block runs from c - 4 to c + 3, eight samples per axis: c = 10 gives 6 to 13.
            // Clipping to the grid can leave from above to, and then the loops mark nothing.
            from[a] = std::max(0, c[a] - kMarkReach);
            to[a] = std::min(c[a] + kMarkReach, n[a]) - 1;
        }
        for (int i = from[0]; i <= to[0]; i++)
            for (int j = from[1]; j <= to[1]; j++)
                for (int k = from[2]; k <= to[2]; k++) sample(i, j, k) = 0.0f;
    }

    void mark()
    {
        for (int s = 0; s < sphereCount(set); s++) markAround(set->spheres[s].centre);
        for (int t = 0; t < tubeCount(set); t++) {
            // A tube is marked at 20 points a twentieth of its length apart, from a itself to 0.95
            // of the way to b; the blocks around them overlap on short steps, which is harmless
            // because marking only writes 0.
            const MetaballTube& tube = set->tubes[t];
            for (int k = 0; k < 20; k++) markAround(tube.a + (tube.b - tube.a) * (float(k) * 0.05f));
        }
    }

    void evaluateMarked()
    {
        for (int i = 0; i <= nx; i++)
            for (int j = 0; j <= ny; j++)
                for (int k = 0; k <= nz; k++) {
                    float& s = sample(i, j, k);
                    // Exactly 0 is the mark. Blocks of neighbouring balls may overlap, yet a
                    // sample is computed once, because the field is evaluated in this separate
                    // pass after all the marking.
                    if (s != 0.0f) continue;
                    // The position is the absolute grid index times the cell size, the same
                    // product cutCell uses for its corners, so a stored value belongs to exactly
                    // the corner position it is later paired with.
                    s = metaballPotentialAt(set,
                                            v3(float(i + set->minCell[0]) * cell, float(j + set->minCell[1]) * cell,
                                               float(k + set->minCell[2]) * cell));
                }
    }

    // The vertex where the field crosses iso between corners i and j.
    int edgeVertex(int i, int j)
    {
        // Tetrahedra of one cell share edges, so an edge already cut returns its vertex without
        // another search. The entries are valid for the current cell alone, as corner numbers name
        // other grid points in the next one.
        if (set->edgeCache[i][j] >= 0) return set->edgeCache[i][j];
        const float iso = set->iso;
        int in = i, out = j;
        // The corner above iso goes first. A neighbouring cell that names the same edge the other
        // way round then starts the search from the same end and gets the same point, which the
        // weld relies on.
        if (set->cornerValue[i] < iso) std::swap(in, out);
        const Vector3 p = falsePositionCrossing(set->cornerPosition[in], set->cornerValue[in], set->cornerPosition[out],
                                                set->cornerValue[out], iso, set->refinementLimit, kRefineTolerance,
                                                [this](Vector3 q) { return metaballPotentialAt(set, q); });
        // The newest output vertex from the window start on, of this layer
        // or the one below, within the weld distance: what a scan from the
        // last vertex down to the window start finds first, looked up in the
        // buckets around the point instead.
        int index = -1;
        const int64_t bx = bucketOf(p.x), by = bucketOf(p.y), bz = bucketOf(p.z);
        // The buckets the weld sphere around the point reaches (one or two per axis).
        const double r = kWeldDistance;
        // With p.x = 0.0130 the span 0.0098 to 0.0162 touches buckets 1 and 2. The i, j and k of
        // these loops hide the corner numbers i and j, which are visible again when the edge cache
        // is written below.
        for (int64_t i = bucketOf(float(p.x - r)); i <= bucketOf(float(p.x + r)); i++)
            for (int64_t j = bucketOf(float(p.y - r)); j <= bucketOf(float(p.y + r)); j++)
                for (int64_t k = bucketOf(float(p.z - r)); k <= bucketOf(float(p.z + r)); k++) {
                    const auto found = buckets.find(bucketKey(i, j, k));
                    if (found == buckets.end()) continue;
                    for (int32_t v : found->second) {
                        // Keeping the highest index makes the result independent of the order in
                        // which buckets are visited, and of a bucket being seen twice through a
                        // shared key.
                        if (v <= index || v < set->searchStart) continue;
                        const int layer = set->layers[size_t(v)];
                        // Each column is walked with z rising, so a vertex on the plane between
                        // two layers was first cut by the lower one and carries its number. No
                        // vertex of a higher layer can belong to an edge of this cell.
                        if (layer != set->currentLayer && layer != set->currentLayer - 1) continue;
                        const Vector3 d = set->outVertices[size_t(v)] - p;
                        if (dot(d, d) < kWeldDistanceSquared) index = v;
                    }
                }
        if (index < 0) {
            index = int(set->outVertices.size());
            set->outVertices.push_back(p);
            // layers runs parallel to outVertices; the two must grow together or the layer test
            // above reads the wrong entry.
            set->layers.push_back(set->currentLayer);
            buckets[bucketKey(bx, by, bz)].push_back(index);
        }
        // Stored both ways round, since the cutter may ask for the edge as (i, j) or (j, i).
        set->edgeCache[i][j] = set->edgeCache[j][i] = index;
        return index;
    }

    // A triangle two of whose corners were welded into one vertex has no
    // area and would leave its edges used three times: it is not stored.
    void triangle(int a, int b, int c)
    {
        if (a == b || b == c || a == c) return;
        set->outTriangles.push_back(MetaballTriangle{{a, b, c}});
    }

    // Takes absolute cell indices, gathers the eight corner values and lets the cutter call back
    // into edgeVertex and triangle. The values are first read into a local array, so a cell
    // without a crossing leaves the set's tables untouched.
    void cutCell(int x, int y, int z)
    {
        const int mirror = cellMirror(x, y, z, &set->parity);
        int above = 0;
        float values[8];
        for (int c = 0; c < 8; c++) {
            // The mask flips whole axes of the corner numbering: a mask of 5 would send corner 1,
            // at (0, 0, 1), to 4, at (1, 0, 0). Values here and positions below must use the same
            // r, or a value would be paired with another corner's position.
            const int r = c ^ mirror;
            values[c] = sample(x + ((r >> 2) & 1) - set->minCell[0], y + ((r >> 1) & 1) - set->minCell[1],
                               z + (r & 1) - set->minCell[2]);
            // The test is strict, so a sample exactly at iso counts as outside.
            if (values[c] > set->iso) above++;
        }
        if (above == 0 || above == 8) return;
        for (int c = 0; c < 8; c++) {
            const int r = c ^ mirror;
            const int ox = (r >> 2) & 1, oy = (r >> 1) & 1, oz = r & 1;
            set->cornerX[c] = ox;
            set->cornerY[c] = oy;
            set->cornerZ[c] = oz;
            set->cornerPosition[c] = v3(float(x + ox) * cell, float(y + oy) * cell, float(z + oz) * cell);
            set->cornerValue[c] = values[c];
        }
        // Must be emptied before the cutter runs; entries left from the previous cell would hand
        // out vertices of the wrong edges.
        for (auto& row : set->edgeCache)
            for (int32_t& e : row) e = -1;
        // From here on the name cell is this record and hides the member holding the cell size, so
        // the corner positions have to be computed above this line.
        TetraCell cell{set->iso, set->parity, set->orientation, {}, false};
        std::memcpy(cell.value, set->cornerValue, sizeof cell.value);
        auto edge = [this](int i, int j) { return edgeVertex(i, j); };
        auto emit = [this](int a, int b, int c) { triangle(a, b, c); };
        TetraCutter<decltype(edge), decltype(emit)> cutter(cell, edge, emit);
        cutter.cutCell();
    }

    void walk()
    {
        // Per y row the output count when its column was last entered, and
        // the one before. A cell shares vertices with the cells of the
        // previous x column down to row y - 1 (the edge along z at its
        // corner (x, y) was first cut there), so the window starts where
        // column (x - 1, y - 1) started; starting at column (x - 1, y) would
        // miss those vertices and leave the surface open.
        const size_t rows = size_t(std::max(ny, 1));
        std::vector<int32_t> rowStart(rows, 0), rowStartBefore(rows, 0);
        for (int x = set->minCell[0]; x < set->maxCell[0]; x++)
            for (int y = set->minCell[1]; y < set->maxCell[1]; y++) {
                const size_t row = size_t(y - set->minCell[1]);
                // Row y - 1 has already been entered in this x column, so its start in the
                // previous column has moved to rowStartBefore. Row 0 has no row below it and uses
                // its own start from the previous column, which is still in rowStart at this
                // point.
                set->searchStart = row > 0 ? rowStartBefore[row - 1] : rowStart[row];
                // The shift comes after searchStart is read and before the new start is stored;
                // any other order would lose the previous column's start.
                rowStartBefore[row] = rowStart[row];
                rowStart[row] = int32_t(set->outVertices.size());
                for (int z = set->minCell[2]; z < set->maxCell[2]; z++) {
                    set->currentLayer = z - set->minCell[2];
                    cutCell(x, y, z);
                }
            }
    }
};

// The grid of a polygonisation: bounds widened, sample array of -1. False
// when the grid has no cell or would not fit in memory.
bool prepareGrid(MetaballSet* set, GridWalk* walk)
{
    // Recomputes the bounds from the current records and empties the output, so the margin below
    // is added to fresh cell numbers and does not pile up from build to build.
    metaballResetGrid(set);
    for (int a = 0; a < 3; a++) {
        set->minCell[a] -= kGridMargin;
        set->maxCell[a] += kGridMargin;
    }
    set->parity = 0;
    // The maximum is exclusive: cells -5 to 6 make 11 cells and 12 samples. The difference is
    // taken in 64 bits because cell numbers clamped at plus and minus 2e9 can lie 4e9 apart.
    const int64_t nx = int64_t(set->maxCell[0]) - set->minCell[0];
    const int64_t ny = int64_t(set->maxCell[1]) - set->minCell[1];
    const int64_t nz = int64_t(set->maxCell[2]) - set->minCell[2];
    if (nx <= 0 || ny <= 0 || nz <= 0) return false;
    const int64_t samples = (nx + 1) * (ny + 1) * (nz + 1);
    // A grid beyond a quarter of a billion samples (a cell size far too small
    // for its balls) is refused rather than allocated.
    constexpr int64_t kSampleLimit = int64_t(1) << 28;
    if (samples > kSampleLimit) return false;
    // Set after the sample limit has been checked: with at most 2^28 samples the cell count fits
    // 32 bits.
    set->cellCount = int32_t(nx * ny * nz);
    try {
        // -1 stands for not evaluated. mark turns chosen samples to 0, and evaluateMarked fills in
        // those alone.
        set->samples.assign(size_t(samples), -1.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    walk->set = set;
    walk->nx = int(nx);
    walk->ny = int(ny);
    walk->nz = int(nz);
    walk->cell = set->cellSize;
    walk->buckets.clear();
    return true;
}

void clearOutput(MetaballSet* set)
{
    set->outVertices.clear();
    set->outTriangles.clear();
    set->layers.clear();
}

// Swapping with an empty temporary gives the memory back, whereas the clear() in clearOutput keeps
// the capacity for the build that follows.
void freeWorkArrays(MetaballSet* set)
{
    std::vector<float>().swap(set->samples);
    std::vector<Vector3>().swap(set->outVertices);
    std::vector<MetaballTriangle>().swap(set->outTriangles);
    std::vector<int32_t>().swap(set->layers);
}

void emptyResult(MetaballSet* set)
{
    if (set->meshBuilt) MeshObject_release(&set->mesh);
    set->mesh.vertexCount = 0;
    set->mesh.faceCount = 0;
}

}  // namespace

// Assigns the plain fields and constructs the mesh and buffer, but leaves the vectors alone: they
// must already be live objects, as they are after new. It releases nothing, so a set that holds a
// built mesh must not be passed.
void MetaballSet_construct(MetaballSet* set)
{
    set->secondValue = 0.0f;
    set->iso = 0.0f;
    std::memset(set->spheres, 0, sizeof(set->spheres));
    std::memset(set->tubes, 0, sizeof(set->tubes));
    set->sphereCount = set->tubeCount = 0;
    set->cellCount = -1;
    set->centreFlag = set->bufferFlag = set->envmapFlag = 1;
    MeshObject_construct(&set->mesh);
    VertexBuffer_construct(&set->buffer);
    set->centre = v3(0, 0, 0);
    set->refinementLimit = kMetaballRefinementLimit;
    set->searchStart = 0;
    for (int a = 0; a < 3; a++) set->minCell[a] = set->maxCell[a] = 0;
    set->minBound = set->maxBound = v3(0, 0, 0);
    resetCellTables(set);
    set->parity = 0;
    std::memset(set->cornerPosition, 0, sizeof(set->cornerPosition));
    std::memset(set->cornerValue, 0, sizeof(set->cornerValue));
    set->currentLayer = 0;
    // Zero is refused by both grid functions, so whoever uses the set has to assign a positive
    // cell size before building.
    set->cellSize = 0.0f;
    set->meshBuilt = 0;
    set->boundsLimit = kMetaballBoundsLimit;
}

MetaballSet* newMetaballSet()
{
    // new leaves the plain fields indeterminate, so the construct call must follow before anything
    // reads them. A failed allocation gives null.
    auto* set = new (std::nothrow) MetaballSet;
    if (set) MetaballSet_construct(set);
    return set;
}

void deleteMetaballSet(MetaballSet* set)
{
    if (!set) return;
    metaballFreeMesh(set);
    // metaballFreeMesh releases the buffer only while bufferFlag is set; this call also covers a
    // buffer built before the flag was cleared.
    releaseResultBuffer(set);
    MeshObject_release(&set->mesh);
    MeshObject_destruct(&set->mesh);
    delete set;
}

void constructStaticMetaballSets()
{
    // An existing set is kept with its records, so calling this again replaces nothing.
    if (!scriptMetaballs) scriptMetaballs = newMetaballSet();
    if (!sceneMetaballs) sceneMetaballs = newMetaballSet();
}

void releaseStaticMetaballSets()
{
    deleteMetaballSet(scriptMetaballs);
    deleteMetaballSet(sceneMetaballs);
    // Clearing the pointers lets constructStaticMetaballSets make new sets afterwards.
    scriptMetaballs = sceneMetaballs = nullptr;
}

// The sign lives in the last argument, not in the weight, which is stored as given.
bool metaballAddSphere(MetaballSet* set, Vector3 centre, float weight) { return appendSphere(set, centre, weight, 0); }
bool metaballSubSphere(MetaballSet* set, Vector3 centre, float weight) { return appendSphere(set, centre, weight, 1); }
bool metaballAppendTube(MetaballSet* set, Vector3 a, Vector3 b, float wa, float wb)
{
    return appendTube(set, a, b, wa, wb, 0);
}
bool metaballAppendNegativeTube(MetaballSet* set, Vector3 a, Vector3 b, float wa, float wb)
{
    return appendTube(set, a, b, wa, wb, 1);
}

void metaballSetPotential(MetaballSet* set, float iso, float second)
{
    if (!set) return;
    set->iso = iso;
    set->secondValue = second * 0.01f;
}

float metaballPotentialAt(const MetaballSet* set, Vector3 p)
{
    if (!set) return 0.0f;
    float sum = 0.0f;
    for (int s = 0; s < sphereCount(set); s++) {
        const MetaballSphere& ball = set->spheres[s];
        const Vector3 d = p - ball.centre;
        const float term = ball.weight / dot(d, d);
        sum += ball.negative ? -term : term;
    }
    for (int t = 0; t < tubeCount(set); t++) {
        // A tube acts as a sphere at the point of its axis nearest to p, with the weight
        // interpolated there. For a = (0, 0, 0), b = (10, 0, 0), weights 1 and 3 and p = (5, 2,
        // 0): along = 50, u = 0.5, q = (5, 0, 0), w = 2, and the term is 2 / 4 = 0.5.
        const MetaballTube& tube = set->tubes[t];
        const Vector3 axis = tube.b - tube.a;
        const float along = dot(p - tube.a, axis);
        Vector3 q;
        float w;
        const float length2 = dot(axis, axis);
        // A tube of zero length has along = 0, takes the first branch below and behaves as a
        // sphere at a with weightA.
        const float u = length2 > 0.0f ? along / length2 : 0.0f;
        if (along <= 0.0f) {
            q = tube.a;
            w = tube.weightA;
        } else if (u >= 1.0f) {
            q = tube.b;
            w = tube.weightB;
        } else {
            q = tube.a + axis * u;
            w = tube.weightA + u * (tube.weightB - tube.weightA);
        }
        const Vector3 d = p - q;
        const float term = w / dot(d, d);
        sum += tube.negative ? -term : term;
    }
    return sum;
}

Vector3 metaballNormalAt(const MetaballSet* set, Vector3 p)
{
    Vector3 n{0, 0, 0};
    if (!set) return n;
    // Any tube switches to central differences, six field evaluations per normal. They are not
    // divided by twice the step, as normalising removes that factor.
    if (tubeCount(set) > 0) {
        const float h = kNormalStep;
        n.x = metaballPotentialAt(set, p + v3(h, 0, 0)) - metaballPotentialAt(set, p - v3(h, 0, 0));
        n.y = metaballPotentialAt(set, p + v3(0, h, 0)) - metaballPotentialAt(set, p - v3(0, h, 0));
        n.z = metaballPotentialAt(set, p + v3(0, 0, h)) - metaballPotentialAt(set, p - v3(0, 0, h));
    } else {
        for (int s = 0; s < sphereCount(set); s++) {
            const MetaballSphere& ball = set->spheres[s];
            const Vector3 d = p - ball.centre;
            const float d2 = dot(d, d);
            // The gradient of w / d^2 is -2 w d / d^4: for w = 4 and d = (2, 0, 0) the factor is
            // -8 / 16 = -0.5 and g = (-1, 0, 0), pointing at the centre.
            const Vector3 g = d * (-2.0f * ball.weight / (d2 * d2));
            n = ball.negative ? n - g : n + g;
        }
    }
    vec3Normalize(&n);
    // The gradient points towards rising potential. If a step of 0.1 along n raises the field, n
    // points inwards and is turned round.
    if (metaballPotentialAt(set, p) < metaballPotentialAt(set, p + n * 0.1f)) n = n * -1.0f;
    return n;
}

float metaballResetGrid(MetaballSet* set)
{
    if (!set) return 0.0f;
    resetCellTables(set);
    const float limit = set->boundsLimit;
    // The box starts inside out, so the first ball widened sets both ends.
    Vector3 lo = v3(limit, limit, limit), hi = v3(-limit, -limit, -limit);
    auto widen = [&](Vector3 c, float r) {
        lo = v3(std::min(lo.x, c.x - r), std::min(lo.y, c.y - r), std::min(lo.z, c.z - r));
        hi = v3(std::max(hi.x, c.x + r), std::max(hi.y, c.y + r), std::max(hi.z, c.z + r));
    };
    if (set->iso > 0.0f) {
        // One ball's surface lies at sqrt(weight / iso), while the box uses weight / iso. Where
        // that ratio is below 1 the root is larger, by at most 0.25, and the padding of 1 added
        // below covers it: a ratio of 0.25 reaches 1.25 for a radius of 0.5.
        for (int s = 0; s < sphereCount(set); s++) widen(set->spheres[s].centre, set->spheres[s].weight / set->iso);
        for (int t = 0; t < tubeCount(set); t++) {
            widen(set->tubes[t].a, 2.0f * set->tubes[t].weightA / set->iso);
            widen(set->tubes[t].b, set->tubes[t].weightB / set->iso);
        }
    }
    set->minBound = lo - v3(1, 1, 1);
    set->maxBound = hi + v3(1, 1, 1);
    if (set->cellSize > 0.0f) {
        // Bounds beyond the int range (a cell size far too small) are held
        // at its ends; the grid walk then refuses the grid.
        auto cellOf = [](float f) { return int32_t(std::clamp(f, -2.0e9f, 2.0e9f)); };
        // The conversion truncates towards zero, so a negative bound loses part of a cell: -2.5
        // with cell size 1 gives -2. The margin in prepareGrid makes up for it, and the clamp at
        // 2e9 leaves room in 32 bits for adding it.
        set->minCell[0] = cellOf(set->minBound.x / set->cellSize);
        set->minCell[1] = cellOf(set->minBound.y / set->cellSize);
        set->minCell[2] = cellOf(set->minBound.z / set->cellSize);
        set->maxCell[0] = cellOf(set->maxBound.x / set->cellSize);
        set->maxCell[1] = cellOf(set->maxBound.y / set->cellSize);
        set->maxCell[2] = cellOf(set->maxBound.z / set->cellSize);
    }
    clearOutput(set);
    return set->cellSize;
}

int polygonizeMetaballs(MetaballSet* set)
{
    if (!set) return -1;
    if (sphereCount(set) == 0 && tubeCount(set) == 0) {
        emptyResult(set);
        return -1;
    }
    // With a buffer the crossings get a single refinement step, trading accuracy for speed. The
    // value stays in the set after the call.
    if (set->bufferFlag) set->refinementLimit = 1;
    GridWalk walk{};
    // An iso potential not above 0 widens no bound: no grid, an empty result.
    if (!(set->iso > 0.0f) || !(set->cellSize > 0.0f) || !prepareGrid(set, &walk)) {
        emptyResult(set);
        freeWorkArrays(set);
        return -1;
    }
    // The three stages depend on each other: evaluateMarked looks for the zeros that mark writes,
    // and the walk reads the finished samples.
    walk.mark();
    walk.evaluateMarked();
    walk.walk();

    if (set->meshBuilt) MeshObject_release(&set->mesh);
    const int n = int(set->outVertices.size());
    const int m = int(set->outTriangles.size());
    MeshObject_allocate(&set->mesh, n, m);
    set->meshBuilt = 1;
    Vector3 centre{0, 0, 0};
    // A grid without any crossing still gets this far with n = 0; the test avoids dividing by it.
    if (set->centreFlag && n > 0) {
        double sx = 0, sy = 0, sz = 0;
        for (const Vector3& p : set->outVertices) sx += p.x, sy += p.y, sz += p.z;
        centre = v3(float(sx / n), float(sy / n), float(sz / n));
    }
    set->centre = centre;
    VertexBuffer* buffer = set->bufferFlag ? &set->buffer : nullptr;
    if (buffer) {
        releaseResultBuffer(set);
        // The format has to be in the buffer before the allocation that follows.
        buffer->flags = set->envmapFlag ? kMetaballEnvmapBufferFormat : kMetaballBufferFormat;
        allocateVertexBufferNoKeys(buffer, n, 3 * m);
        lockVertexBuffer(buffer);
        for (int t = 0; t < m; t++) {
            const MetaballTriangle& tri = set->outTriangles[size_t(t)];
            setFaceIndices(buffer, t, tri.v[0], tri.v[1], tri.v[2]);
        }
        unlockIndexBuffer(buffer);
    }
    for (int t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) set->mesh.faces[t].v[c] = set->outTriangles[size_t(t)].v[c];
    for (int i = 0; i < n; i++) {
        const Vector3 p = set->outVertices[size_t(i)];
        MeshVertex& vertex = set->mesh.vertices[i];
        // Vertices are stored relative to the centre, and the mesh position is set to the centre
        // below, so the surface stays where the field put it.
        vertex.pos = p - centre;
        // Uses p and not the shifted position, because the field's records are in uncentred
        // coordinates.
        const Vector3 normal = metaballNormalAt(set, p);
        vertex.normal = normal;
        // A normal of (1, 0, 0) gives (1, 0) with environment mapping and (0.75, 0.5) without; (0,
        // 1, 0) gives (0.5, 0.5) and (0.5, 1).
        if (set->envmapFlag) vertex.uv = Vector2{normal.x / 2.0f + 0.5f, normal.y / 2.0f};
        else vertex.uv = Vector2{normal.x / 4.0f + 0.5f + normal.z / 4.0f, normal.y / 2.0f + 0.5f};
        if (buffer) {
            setVertexPosition(buffer, i, &vertex.pos.x);
            if (set->envmapFlag) setVertexNormal(buffer, i, &vertex.normal.x);
            copyVertexTexCoord(buffer, i, &vertex.uv.x);
        }
    }
    refreshFaceVertexPointers(&set->mesh);
    if (buffer) {
        unlockVertexBuffer(buffer);
        buffer->vertexCount = n;
        buffer->indexCount = 3 * m;
    }
    set->mesh.position = centre;
    std::strcpy(set->mesh.name, "Metaballs");
    const int cells = set->cellCount;
    // The work arrays can go only now that vertices and triangles have been copied out; the
    // normals needed just the ball records.
    freeWorkArrays(set);
    return cells;
}

void metaballFreeMesh(MetaballSet* set)
{
    if (!set) return;
    // Tells the next build that there is no earlier mesh to release.
    set->meshBuilt = 0;
    if (set->bufferFlag) releaseResultBuffer(set);
    MeshObject_release(&set->mesh);
    std::vector<float>().swap(set->samples);
}

int64_t evaluateMetaballGridPlain(MetaballSet* set)
{
    GridWalk walk{};
    // Written as not above 0 so that a NaN is refused as well.
    if (!set || !(set->iso > 0.0f) || !(set->cellSize > 0.0f) || !prepareGrid(set, &walk)) return 0;
    // Zero is the mark, so this requests the entire grid and evaluateMarked then skips nothing.
    for (float& s : set->samples) s = 0.0f;
    walk.evaluateMarked();
    const int64_t n = int64_t(set->samples.size());
    freeWorkArrays(set);
    return n;
}
