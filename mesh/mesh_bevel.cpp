// Edge bevel over the coplanar regions of a split source.
//
// Its searches are kept to what each step touches: a region's faces come
// from the fill that tags them, its vertices from those faces; the boundary
// of a region is toggled through a table of its directed edges; the twin of
// a boundary edge and the next edge of a corner walk are looked up in a grid
// of cells as wide as the match tolerance. Each answers what a scan of every
// face, vertex or edge answered, in the same order (a scan per region and
// per edge made a bevel of a finely cut sphere, every face a region of its
// own, quadratic in its faces).
#include "mesh/mesh_bevel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/edge_list.h"
#include "base/math3d.h"
#include "mesh/coplanar_regions.h"
#include "mesh/draw_settings.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"

namespace {

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float distance(const Vector3& a, const Vector3& b) { return std::sqrt(squaredDistance(a, b)); }

bool cornersValid(const MeshObject* object, const MeshFace& face)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// Appends (a, b) with flag 0 while the set has room.
void appendSideEdge(EdgeSet* set, int a, int b)
{
    if (set->count >= set->capacity) return;
    EdgeListEntry& e = set->items[set->count++];
    e.a = a;
    e.b = b;
    e.flag = 0;
}

// The result under construction with its fixed capacity.
struct BevelResult {
    MeshObject* object;
    int vertexCapacity;
    int faceCapacity;
    int o = 0;  // next vertex
    int t = 0;  // next face
    bool fits(int vertices, int faces) const { return o + vertices <= vertexCapacity && t + faces <= faceCapacity; }
    void addFace(int a, int b, int c, int16_t texture, unsigned char ref)
    {
        MeshFace& face = object->faces[t++];
        setIntTriple(face.v, a, b, c);
        face.texture = texture;
        face.ref = ref;
    }
};

// A region's boundary: the directed edges of its faces toggled in order, an
// edge cancelling the earliest live edge that runs the other way (as
// edgeSetToggle does), with the live edges read back in the order they came.
class BoundaryToggles {
public:
    void clear()
    {
        live_.clear();
        waiting_.clear();
    }
    void toggle(int a, int b)
    {
        auto reversed = waiting_.find(key(b, a));
        if (reversed != waiting_.end() && reversed->second.head < reversed->second.order.size()) {
            live_[reversed->second.order[reversed->second.head++]].alive = false;
            return;
        }
        Queue& q = waiting_[key(a, b)];
        q.order.push_back(uint32_t(live_.size()));
        live_.push_back({a, b, true});
    }
    template <class Visit>
    void eachLive(Visit visit) const
    {
        for (const Edge& e : live_)
            if (e.alive) visit(e.a, e.b);
    }

private:
    static uint64_t key(int a, int b) { return uint64_t(uint32_t(a)) << 32 | uint32_t(b); }
    struct Edge {
        int a, b;
        bool alive;
    };
    struct Queue {
        std::vector<uint32_t> order;  // live edges of this direction, earliest first, from head on
        size_t head = 0;
    };
    std::vector<Edge> live_;
    std::unordered_map<uint64_t, Queue> waiting_;
};

// Items (numbered 0, 1, ...) at points, looked up by the points within the
// match tolerance of a point: a point matches when its squared distance is
// below toleranceSmall, so it lies in the point's cell or a neighbouring one
// of cells a little wider than the tolerance's root. Points that are not
// finite match nothing and are not kept.
class PointGrid {
public:
    explicit PointGrid(float squaredTolerance)
        : cell_(squaredTolerance > 0.0f ? std::sqrt(double(squaredTolerance)) * 1.01 : 0.0)
    {
    }
    void add(int item, const Vector3& p)
    {
        Cell c;
        if (cell_ > 0.0 && cellOf(p, &c)) cells_[c].push_back(item);
    }
    // Calls visit(item list) for the lists of the 27 cells around p.
    template <class Visit>
    void eachNear(const Vector3& p, Visit visit) const
    {
        Cell c;
        if (cell_ <= 0.0 || !cellOf(p, &c)) return;
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    auto it = cells_.find(Cell{step(c.x, dx), step(c.y, dy), step(c.z, dz)});
                    if (it != cells_.end()) visit(it->second);
                }
    }

private:
    struct Cell {
        int64_t x, y, z;
        bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct CellHash {
        size_t operator()(const Cell& c) const
        {
            return size_t(uint64_t(c.x) * 0x9E3779B97F4A7C15ull ^ uint64_t(c.y) * 0xC2B2AE3D27D4EB4Full ^
                          uint64_t(c.z) * 0x165667B19E3779F9ull);
        }
    };
    static constexpr double kCellRange = 4.0e18;  // cell numbers stay inside int64, neighbours included
    static int64_t step(int64_t v, int d) { return v + d; }
    int64_t index(float v) const { return int64_t(std::clamp(std::floor(double(v) / cell_), -kCellRange, kCellRange)); }
    bool cellOf(const Vector3& p, Cell* c) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        *c = {index(p.x), index(p.y), index(p.z)};
        return true;
    }
    double cell_;
    std::unordered_map<Cell, std::vector<int>, CellHash> cells_;
};

// The source's selections, tags and texture coordinates start cleared.
void clearBevelWords(MeshObject* source)
{
    for (int f = 0; f < source->faceCount; f++) {
        source->faces[f].select = 0;
        source->faces[f].tag = 0;
    }
    for (int i = 0; i < source->vertexCount; i++) {
        source->vertices[i].uv = {0.0f, 0.0f};
        std::memset(&source->vertices[i].uv2, 0, sizeof source->vertices[i].uv2);
    }
}

// The source takes the arrays of its split into coplanar regions, when the
// split makes one.
void adoptCoplanarSplit(MeshObject* source)
{
    MeshObject* split = splitCoplanarRegions(source);
    if (!split) return;
    delete[] source->vertices;
    delete[] source->faces;
    source->vertices = split->vertices;
    source->faces = split->faces;
    source->vertexCount = split->vertexCount;
    source->faceCount = split->faceCount;
    split->vertices = nullptr;
    split->faces = nullptr;
    split->vertexCount = 0;
    split->faceCount = 0;
    deleteMeshObject(split);
    refreshFaceVertexPointers(source);
}

// The result's arrays, kBevelGrowth times the source's (none past the
// record limit).
BevelResult startBevelResult(const MeshObject* source)
{
    BevelResult r;
    r.object = newMeshObject();
    long long vertexCapacity = static_cast<long long>(kBevelGrowth) * source->vertexCount;
    long long faceCapacity = static_cast<long long>(kBevelGrowth) * source->faceCount;
    if (vertexCapacity > 0x7FFFFFF || faceCapacity > 0x7FFFFFF) vertexCapacity = faceCapacity = 0;
    MeshObject_allocate(r.object, static_cast<int>(vertexCapacity), static_cast<int>(faceCapacity));
    r.vertexCapacity = r.object->vertexCount;
    r.faceCapacity = r.object->faceCount;
    return r;
}

// The lists one region's passes reuse, and the vertices the last region
// marked.
struct RegionScratch {
    std::vector<int> members, regionVertices, lastVertices;
    BoundaryToggles own;
    bool first = true;
};

// The faces the fill tags, and the seed: every earlier face and every face
// of tag -1 is tagged already, so these are the faces of tag `region`, in
// face order once sorted.
void collectRegion(MeshObject* source, OrientedEdgeIndex* index, int seed, int region, std::vector<int>& members)
{
    members.clear();
    tagCoplanarFacesIndexed(source, index, seed, seed, region, &members);
    source->faces[seed].tag = region;
    members.push_back(seed);
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
}

// The bevel width x, halved until twice it fits along every edge of the
// region's faces.
float regionWidth(const MeshObject* source, const std::vector<int>& members, float x)
{
    float g = x;
    for (int f : members) {
        const int32_t* v = source->faces[f].v;
        float ab = distance(source->vertices[v[0]].pos, source->vertices[v[1]].pos);
        float bc = distance(source->vertices[v[1]].pos, source->vertices[v[2]].pos);
        float ca = distance(source->vertices[v[2]].pos, source->vertices[v[0]].pos);
        while (2.0f * g > ab || 2.0f * g > bc || 2.0f * g > ca) {
            g /= 2.0f;
            if (g == 0.0f) break;
        }
    }
    return g;
}

// Work words: 1 on the region's vertices, 0 elsewhere; marks: 1 on the ends
// of its boundary edges, 0 elsewhere. Only the last region's vertices hold
// anything but 0 before this one. The boundary edges join `boundary`.
void markRegion(MeshObject* source, RegionScratch& s, EdgeSet& boundary)
{
    if (s.first) {
        for (int i = 0; i < source->vertexCount; i++) source->vertices[i].work = source->vertices[i].mark = 0;
        s.first = false;
    }
    for (int i : s.lastVertices) source->vertices[i].work = source->vertices[i].mark = 0;
    s.regionVertices.clear();
    s.own.clear();
    for (int f : s.members) {
        const int32_t* v = source->faces[f].v;
        s.own.toggle(v[0], v[1]);
        s.own.toggle(v[1], v[2]);
        s.own.toggle(v[2], v[0]);
        for (int k = 0; k < 3; k++) {
            source->vertices[v[k]].work = 1;
            s.regionVertices.push_back(v[k]);
        }
    }
    std::sort(s.regionVertices.begin(), s.regionVertices.end());
    s.regionVertices.erase(std::unique(s.regionVertices.begin(), s.regionVertices.end()), s.regionVertices.end());
    s.own.eachLive([&](int a, int b) {
        if (boundary.count < boundary.capacity) {
            EdgeListEntry& e = boundary.items[boundary.count++];
            e.a = a;
            e.b = b;
            e.flag = 0;
        }
        source->vertices[a].mark = 1;
        source->vertices[b].mark = 1;
    });
    s.lastVertices = s.regionVertices;
}

// The centre of the marked vertices, summed in vertex order.
Vector3 markedCentre(const MeshObject* source, const std::vector<int>& regionVertices)
{
    Vector3 centre = {0.0f, 0.0f, 0.0f};
    int marked = 0;
    for (int i : regionVertices) {
        if (source->vertices[i].mark != 1) continue;
        const Vector3& p = source->vertices[i].pos;
        centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
        marked++;
    }
    if (marked > 0) centre = {centre.x / marked, centre.y / marked, centre.z / marked};
    return centre;
}

// The region's vertices as new result vertices, those on its boundary moved
// g towards the centre; each source vertex's flag names its copy.
void insetRegionVertices(MeshObject* source, const std::vector<int>& regionVertices, const Vector3& centre, float g,
                         BevelResult& r)
{
    MeshVertex* R = r.object->vertices;
    for (int i : regionVertices) {
        MeshVertex& w = source->vertices[i];
        if (!r.fits(1, 0)) continue;
        Vector3 p = w.pos;
        if (w.mark == 1) {
            Vector3 towards = sub(p, centre);
            vec3Normalize(&towards);
            p = {p.x - g * towards.x, p.y - g * towards.y, p.z - g * towards.z};
        }
        R[r.o].pos = p;
        R[r.o].uv = w.uv;
        R[r.o].flag = i;
        w.flag = r.o;
        r.o++;
    }
}

void addRegionFaces(const MeshObject* source, const std::vector<int>& members, BevelResult& r)
{
    for (int f : members) {
        const MeshFace& face = source->faces[f];
        int a = source->vertices[face.v[0]].flag;
        int b = source->vertices[face.v[1]].flag;
        int c = source->vertices[face.v[2]].flag;
        if (a < 0 || b < 0 || c < 0 || !r.fits(0, 1)) continue;
        r.addFace(a, c, b, face.texture, face.ref);
    }
}

// Each coplanar region, in the order of its first face, inset by its width
// into the result; its boundary edges are gathered in `boundary`.
void insetRegions(MeshObject* source, float x, EdgeSet& boundary, BevelResult& r)
{
    // The fills tag faces only: one edge index serves them all.
    OrientedEdgeIndex* index = newOrientedEdgeIndex(source);
    RegionScratch s;
    int region = 0;
    for (int seed = 0; seed < source->faceCount; seed++) {
        if (source->faces[seed].tag != 0) continue;
        region++;
        collectRegion(source, index, seed, region, s.members);
        float g = regionWidth(source, s.members, x);
        markRegion(source, s, boundary);
        Vector3 centre = markedCentre(source, s.regionVertices);
        insetRegionVertices(source, s.regionVertices, centre, g, r);
        addRegionFaces(source, s.members, r);
    }
    deleteOrientedEdgeIndex(index);
}

// Strips between twin boundary edges of neighbouring regions; each strip's
// two open sides join `sides`.
void addEdgeStrips(const MeshObject* source, EdgeSet& boundary, EdgeSet& sides, int16_t texture, BevelResult& r)
{
    MeshVertex* R = r.object->vertices;
    for (int e = 0; e < boundary.count; e++) boundary.items[e].flag = 0;
    auto sourcePos = [&](int i) -> const Vector3& { return source->vertices[i].pos; };
    // Boundary edges by where they end: the twin of edge m starts at m's end
    // and ends at m's start. The last such edge not yet taken is its twin.
    PointGrid ends(toleranceSmall);
    for (int k = 0; k < boundary.count; k++) ends.add(k, sourcePos(boundary.items[k].b));
    for (int e = 0; e < boundary.count; e++) {
        EdgeListEntry& m = boundary.items[e];
        m.flag = 1;
        int twin = -1;
        ends.eachNear(sourcePos(m.a), [&](const std::vector<int>& cell) {
            for (auto k = cell.rbegin(); k != cell.rend() && *k > twin; ++k) {
                const EdgeListEntry& i = boundary.items[*k];
                if (i.flag) continue;
                if (squaredDistance(sourcePos(i.b), sourcePos(m.a)) < toleranceSmall &&
                    squaredDistance(sourcePos(i.a), sourcePos(m.b)) < toleranceSmall) {
                    twin = *k;
                    break;
                }
            }
        });
        if (twin < 0) continue;
        EdgeListEntry& i = boundary.items[twin];
        i.flag = 1;
        int corners[4] = {source->vertices[m.a].flag, source->vertices[m.b].flag, source->vertices[i.a].flag,
                          source->vertices[i.b].flag};
        if (corners[0] < 0 || corners[1] < 0 || corners[2] < 0 || corners[3] < 0 || !r.fits(4, 2)) continue;
        int o = r.o;
        for (int c = 0; c < 4; c++) R[o + c].pos = R[corners[c]].pos;
        // Toggled in, these never cancel: every strip's vertices are new, and
        // an edge (p, q) of one strip is never (q, p) of another.
        appendSideEdge(&sides, o + 1, o + 2);
        appendSideEdge(&sides, o + 3, o);
        r.addFace(o, o + 1, o + 2, texture, 0);
        r.addFace(o, o + 2, o + 3, texture, 0);
        r.o += 4;
    }
}

// Corner fans: walk the strip side edges that meet at one point.
void addCornerFans(EdgeSet& sides, int16_t texture, BevelResult& r)
{
    MeshVertex* R = r.object->vertices;
    for (int e = 0; e < sides.count; e++) sides.items[e].flag = 0;
    // Side edges by where they start; the first edge not yet taken that
    // starts at a point continues the walk there.
    PointGrid starts(toleranceSmall);
    for (int k = 0; k < sides.count; k++) starts.add(k, R[sides.items[k].a].pos);
    std::vector<int> chain;
    for (int e = 0; e < sides.count; e++) {
        sides.items[e].flag = 1;
        int L = sides.items[e].a;
        Vector3 point = R[sides.items[e].b].pos;
        chain.clear();
        int count = 1;
        while (true) {
            int found = -1;
            starts.eachNear(point, [&](const std::vector<int>& cell) {
                for (int k : cell) {
                    if (found >= 0 && k >= found) break;
                    if (!sides.items[k].flag && squaredDistance(R[sides.items[k].a].pos, point) < toleranceSmall) {
                        found = k;
                        break;
                    }
                }
            });
            if (found < 0) break;
            // A corner where more strips meet than the chain holds stops here.
            if (static_cast<int>(chain.size()) + 1 > kBevelChainCapacity) break;
            sides.items[found].flag = 1;
            if (chain.empty()) {
                chain.push_back(sides.items[found].a);
            } else {
                chain.back() = sides.items[found].a;
            }
            chain.push_back(sides.items[found].b);
            point = R[sides.items[found].b].pos;
            count++;
            if (squaredDistance(point, R[L].pos) < toleranceSmall) break;
        }
        if (count <= 2) continue;
        int walked = count - 1;
        for (int k = 0; k < walked && k + 1 < static_cast<int>(chain.size()); k++) {
            if (!r.fits(3, 1)) break;
            int o = r.o;
            R[o].pos = R[L].pos;
            R[o + 1].pos = R[chain[k]].pos;
            R[o + 2].pos = R[chain[k + 1]].pos;
            r.addFace(o, o + 2, o + 1, texture, 0);
            r.o += 3;
        }
    }
}

// The built object trimmed to what was written, with its normals and the
// source's settings and name, duplicated to its size with the marks and
// tags cleared.
MeshObject* finishBevel(BevelResult& r, const MeshObject* source)
{
    MeshObject* built = r.object;
    built->vertexCount = r.o;
    built->faceCount = r.t;
    refreshFaceVertexPointers(built);
    computeVertexNormals(built, -1);
    copyDrawSettings(built, source);
    copyObjectName(built, source);

    MeshObject* result = MeshObject_duplicate(built);
    deleteMeshObject(built);
    for (int i = 0; i < result->vertexCount; i++) {
        result->vertices[i].flag = 0;
        result->vertices[i].mark = 0;
    }
    for (int f = 0; f < result->faceCount; f++) {
        result->faces[f].select = 0;
        result->faces[f].tag = 0;
    }
    return result;
}

}  // namespace

MeshObject* bevelMesh(MeshObject* source, float x)
{
    clearBevelWords(source);
    sortVerticesAlongLongestAxis(source);
    adoptCoplanarSplit(source);
    // Faces naming no vertex cannot be bevelled; they are left out.
    for (int f = 0; f < source->faceCount; f++) {
        if (!cornersValid(source, source->faces[f])) source->faces[f].tag = -1;
    }

    BevelResult r = startBevelResult(source);
    int boundaryCapacity = 3 * source->faceCount;
    EdgeSet boundary;
    EdgeSet_construct(&boundary);
    edgeSetInit(&boundary, boundaryCapacity);
    int16_t texture = source->faceCount > 0 ? source->faces[0].texture : 0;
    for (int f = 0; f < source->faceCount; f++) {
        if (source->faces[f].tag != -1) source->faces[f].tag = 0;
    }
    for (int i = 0; i < source->vertexCount; i++) source->vertices[i].flag = -1;
    insetRegions(source, x, boundary, r);

    EdgeSet sides;
    EdgeSet_construct(&sides);
    edgeSetInit(&sides, 3 * boundary.count);
    addEdgeStrips(source, boundary, sides, texture, r);
    edgeSetFree(&boundary);
    addCornerFans(sides, texture, r);
    edgeSetFree(&sides);
    return finishBevel(r, source);
}
