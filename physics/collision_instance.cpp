// Static-mesh instances: initialisation, the per-step refresh, and the
// collision preparation of faces.
#include "physics/collision_instance.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/edge_list.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/face_group_tree.h"

namespace {

// Keeps an instance's placement, bounds and per-face collision values in step with its mesh.
// Set-up rebuilds the partition tree and computes world vertices; updateCollisionInstance later
// refreshes those along one of three paths and derives the bounds from them. prepareCollisionFaces
// works on the mesh alone and builds its welded edge set. Both passes store face half extents in
// words 3 to 5 of cornerUV, but words 0 to 2 hold edge flags or the world centre, whichever was
// written last.
static_assert(sizeof(MeshFace::cornerUV) == 6 * sizeof(float));

// word counts 4-byte units and must stay within 0 to 5; copying bytes avoids breaking the aliasing
// rules.
void setFaceFloat(MeshFace* face, int word, float value)
{
    std::memcpy(reinterpret_cast<unsigned char*>(face->cornerUV) + 4 * word, &value, 4);
}

void setFaceInt(MeshFace* face, int word, int32_t value)
{
    std::memcpy(reinterpret_cast<unsigned char*>(face->cornerUV) + 4 * word, &value, 4);
}

// Callers skip faces that fail this test, since each corner is used to index the vertex array;
// index 8 in a mesh of 8 vertices already fails.
bool faceUsable(const MeshObject* mesh, const MeshFace& f)
{
    for (int k = 0; k < 3; k++) {
        if (f.v[k] < 0 || f.v[k] >= mesh->vertexCount) return false;
    }
    return true;
}

// Points are row vectors: the translation sits in m[12] to m[14], and the fourth column is
// ignored.
Vector3 place(const Vector3& p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

Vector3 turn(const Vector3& p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
}

// Centre of the face's three world vertices and the larger distance from it
// to the smallest and largest coordinate on each axis.
void worldCentreAndHalfExtents(const MeshObject* mesh, const MeshFace& f, Vector3* centre, Vector3* half)
{
    const Vector3& a = mesh->vertices[f.v[0]].world;
    const Vector3& b = mesh->vertices[f.v[1]].world;
    const Vector3& c = mesh->vertices[f.v[2]].world;
    *centre = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
    const float ca[3] = {centre->x, centre->y, centre->z};
    const float pa[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    float h[3];
    for (int ax = 0; ax < 3; ax++) {
        float lo = pa[0][ax], hi = pa[0][ax];
        for (int k = 1; k < 3; k++) {
            if (pa[k][ax] < lo) lo = pa[k][ax];
            if (pa[k][ax] > hi) hi = pa[k][ax];
        }
        // The centroid need not lie midway, so the larger side is kept to cover the face:
        // coordinates 0, 0 and 3 give centre 1, distances 1 and 2, half extent 2.
        const float below = ca[ax] - lo, above = hi - ca[ax];
        h[ax] = below > above ? below : above;
    }
    *half = {h[0], h[1], h[2]};
}

void placementFromMesh(EnvMeshEntry* entry) { buildObjectPlacementMatrix(entry->mesh, &entry->placement); }

// What every instance set-up does around the build of its tree.
template <typename BuildTree>
void initInstance(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, BuildTree buildTree)
{
    entry->mesh = mesh;
    entry->response = response;
    entry->friction = friction;
    entry->enabled = 1;
    // The old tree has to go before buildTree writes a new one into the same field, or its storage
    // would be lost.
    freeCollisionTree(&entry->partitionTree);
    buildTree();
    computeObjectWorldVertices(mesh);
    placementFromMesh(entry);
}

const KeyVertex* keyAt(const MeshObject* mesh, int k)
{
    if (k < 0 || k >= mesh->keyCount || !mesh->keys) return nullptr;
    return mesh->keys[k];
}

void refreshKeyedVertices(EnvMeshEntry* entry)
{
    MeshObject* mesh = entry->mesh;
    const KeyVertex* from = keyAt(mesh, mesh->keyFrom);
    const KeyVertex* to = keyAt(mesh, mesh->keyTo);
    Matrix4 normals;
    if (entry->keyed) {
        normals = entry->placement;
        normals.m[12] = normals.m[13] = normals.m[14] = normals.m[15] = 0.0f;
    } else {
        mat4Identity(&normals);
        mat4MulEulersDegrees(&normals, mesh->rotation.x, mesh->rotation.y, mesh->rotation.z);
        // Copied before the translation is added, so normals keeps the rotation alone.
        entry->placement = normals;
        mat4AddTranslation(&entry->placement, mesh->position.x, mesh->position.y, mesh->position.z);
    }
    const float t = mesh->keyBlend;
    for (int i = 0; i < mesh->vertexCount; i++) {
        const KeyVertex& a = from[i];
        const KeyVertex& b = to[i];
        // A blend of 0 gives the from key and 1 the to key; coordinates 2 and 6 at 0.25 give 3.
        // The blend is not clamped here.
        const Vector3 p = {a.pos.x + (b.pos.x - a.pos.x) * t, a.pos.y + (b.pos.y - a.pos.y) * t,
                           a.pos.z + (b.pos.z - a.pos.z) * t};
        const Vector3 n = {a.normal.x + (b.normal.x - a.normal.x) * t, a.normal.y + (b.normal.y - a.normal.y) * t,
                           a.normal.z + (b.normal.z - a.normal.z) * t};
        mesh->vertices[i].world = place(p, entry->placement);
        mesh->vertices[i].worldNormal = turn(n, normals);
    }
    for (int i = 0; i < mesh->faceCount; i++) {
        MeshFace& f = mesh->faces[i];
        if (!faceUsable(mesh, f)) continue;
        // The face normal is the normalised sum of its corners' blended normals, not a cross
        // product of its edges.
        Vector3 n = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 3; k++) {
            const Vector3& w = mesh->vertices[f.v[k]].worldNormal;
            n = {n.x + w.x, n.y + w.y, n.z + w.z};
        }
        vec3Normalize(&n);
        f.worldNormal = n;
    }
}

// Quantised cell of a position for the weld search.
struct CellKey {
    int64_t x, y, z;
    bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
    size_t operator()(const CellKey& k) const
    {
        // Unsigned products: a cell of huge coordinates must wrap, not overflow.
        return std::hash<uint64_t>()(uint64_t(k.x) * 73856093u ^ uint64_t(k.y) * 19349663u ^ uint64_t(k.z) * 83492791u);
    }
};

CellKey cellOf(const Vector3& p, float size)
{
    auto q = [size](float v) -> int64_t {
        const double c = std::floor(double(v) / size);
        // The negated test also catches NaN. The limit keeps the cast in range and leaves room for
        // neighbour offsets.
        if (!(c > -4.0e18 && c < 4.0e18)) return 0;  // non-finite positions share one cell
        return static_cast<int64_t>(c);
    };
    return {q(p.x), q(p.y), q(p.z)};
}

// map[k] = the last earlier vertex j with map[j] = j within a squared
// distance below toleranceSmall of vertex k, else k. A grid of cells as wide
// as that distance keeps the search to the 27 cells around each vertex.
std::vector<int> weldMap(const MeshObject* mesh)
{
    const int n = mesh->vertexCount;
    std::vector<int> map(n);
    const float limit = toleranceSmall;
    // The tolerance is a squared distance, so its root is the cell width: 0.0001 gives 0.01. At
    // zero or below nothing welds.
    const float size = limit > 0.0f ? std::sqrt(limit) : 1.0f;
    std::unordered_map<CellKey, std::vector<int>, CellHash> cells;
    for (int k = 0; k < n; k++) {
        const Vector3& p = mesh->vertices[k].pos;
        const CellKey c = cellOf(p, size);
        int best = k;
        for (int64_t dx = -1; dx <= 1; dx++)
            for (int64_t dy = -1; dy <= 1; dy++)
                for (int64_t dz = -1; dz <= 1; dz++) {
                    auto it = cells.find({c.x + dx, c.y + dy, c.z + dz});
                    if (it == cells.end()) continue;
                    for (int j : it->second) {
                        const Vector3& q = mesh->vertices[j].pos;
                        const Vector3 d = {q.x - p.x, q.y - p.y, q.z - p.z};
                        // Candidates lie below k, so best == k means none was found yet. After
                        // that the highest index wins, whatever the cell order: roots 2 and 5 give
                        // 5.
                        if (vec3LengthSquared(&d) < limit && (best == k || j > best)) best = j;
                    }
                }
        map[k] = best;
        // Welding therefore never chains: with a reach of 1, points at 0, 0.9 and 1.8 on a line
        // give map 0, 0, 2, because the second is no root for the third to find.
        if (best == k) cells[c].push_back(k);  // only roots are candidates
    }
    return map;
}

}  // namespace

float faceCollisionFloat(const MeshFace* face, int word)
{
    float v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(face->cornerUV) + 4 * word, 4);
    return v;
}

// Meant for words 0 to 2 after prepareCollisionFaces, where each holds the flag of the edge from
// that corner to the next.
int32_t faceCollisionInt(const MeshFace* face, int word)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(face->cornerUV) + 4 * word, 4);
    return v;
}

void initCollisionInstance(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth)
{
    initInstance(entry, mesh, response, friction,
                 [&] { buildFaceCollisionTree(&entry->partitionTree.root, depth, mesh); });
}

void initEnvMeshEntry(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth)
{
    initCollisionInstance(entry, mesh, response, friction, depth);
}

void initCollisionInstanceGrouped(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth)
{
    initInstance(entry, mesh, response, friction, [&] { buildGroupCollisionTree(&entry->partitionTree, depth, mesh); });
}

void initEnvMeshEntryGrouped(EnvMeshEntry* entry, MeshObject* mesh, float response, float friction, int depth)
{
    initCollisionInstanceGrouped(entry, mesh, response, friction, depth);
}

// Setting keyed makes later updates use this matrix instead of the mesh's position and rotation.
// World vertices and bounds stay unchanged until updateCollisionInstance runs.
void setCollisionInstanceMatrix(EnvMeshEntry* entry, const Matrix4* matrix)
{
    entry->placement = *matrix;
    entry->keyed = 1;
}

// World vertices must be refreshed first, because the face boxes and the bounds are read from
// them. An entry without a mesh is left untouched.
void updateCollisionInstance(EnvMeshEntry* entry)
{
    MeshObject* mesh = entry->mesh;
    if (!mesh) return;
    const bool keys = mesh->keyCount >= 1 && keyAt(mesh, mesh->keyFrom) && keyAt(mesh, mesh->keyTo);
    if (keys) {
        refreshKeyedVertices(entry);
    } else if (entry->keyed) {
        Matrix4 normals = entry->placement;
        normals.m[12] = normals.m[13] = normals.m[14] = normals.m[15] = 0.0f;
        computeWorldVerticesWithMatrix(mesh, &entry->placement, &normals);
    } else {
        computeObjectWorldVertices(mesh);
        placementFromMesh(entry);
    }

    // Local half extents: they do not follow the placement.
    Vector3 e = {0.0f, 0.0f, 0.0f};
    // Extents are measured from the local origin, not from the middle of the mesh: x values from 2
    // to 5 give 5.
    for (int i = 0; i < mesh->vertexCount; i++) {
        const Vector3& p = mesh->vertices[i].pos;
        e = {std::fmax(e.x, std::fabs(p.x)), std::fmax(e.y, std::fabs(p.y)), std::fmax(e.z, std::fabs(p.z))};
    }
    // Taken before the floor is applied: extents 3, 4 and 0 give radius 5, while the flat axis is
    // then raised to toleranceMedium in halfExtents.
    entry->radius = vec3Length(&e);
    const float floor = toleranceMedium;
    entry->halfExtents = {e.x < floor ? floor : e.x, e.y < floor ? floor : e.y, e.z < floor ? floor : e.z};
    entry->refreshed = 1;

    // The first usable corner seeds both bounds; otherwise the zeros would pull the origin into
    // them. With no usable face they stay zero.
    bool any = false;
    Vector3 lo = {0.0f, 0.0f, 0.0f}, hi = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < mesh->faceCount; i++) {
        MeshFace& f = mesh->faces[i];
        if (!faceUsable(mesh, f)) continue;
        Vector3 centre, half;
        worldCentreAndHalfExtents(mesh, f, &centre, &half);
        setFaceFloat(&f, 0, centre.x);
        setFaceFloat(&f, 1, centre.y);
        setFaceFloat(&f, 2, centre.z);
        setFaceFloat(&f, 3, half.x);
        setFaceFloat(&f, 4, half.y);
        setFaceFloat(&f, 5, half.z);
        for (int k = 0; k < 3; k++) {
            const Vector3& w = mesh->vertices[f.v[k]].world;
            if (!any) {
                lo = hi = w;
                any = true;
                continue;
            }
            lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
            hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
        }
    }
    entry->boundsMin = lo;
    entry->boundsMax = hi;
}

// World vertices come first since the half extents read them; size and the weld use local
// positions.
void prepareCollisionFaces(MeshObject* mesh)
{
    computeObjectWorldVertices(mesh);
    for (int i = 0; i < mesh->faceCount; i++) {
        MeshFace& f = mesh->faces[i];
        if (!faceUsable(mesh, f)) continue;
        const Vector3& a = mesh->vertices[f.v[0]].pos;
        const Vector3& b = mesh->vertices[f.v[1]].pos;
        const Vector3& c = mesh->vertices[f.v[2]].pos;
        const Vector3 m = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
        float size = 0.0f;
        for (const Vector3* p : {&a, &b, &c}) {
            const Vector3 d = {p->x - m.x, p->y - m.y, p->z - m.z};
            size = std::fmax(size, vec3Length(&d));
        }
        f.size = size;
        // centre is dropped here, because words 0 to 2 receive the edge flags at the end.
        Vector3 centre, half;
        worldCentreAndHalfExtents(mesh, f, &centre, &half);
        setFaceFloat(&f, 3, half.x);
        setFaceFloat(&f, 4, half.y);
        setFaceFloat(&f, 5, half.z);
    }

    if (mesh->edgeSet) {
        edgeSetFree(mesh->edgeSet);
        delete mesh->edgeSet;
    }
    mesh->edgeSet = new EdgeSet;
    EdgeSet_construct(mesh->edgeSet);
    // Each face adds at most three edges, so this leaves room even when no edge is shared.
    edgeSetInit(mesh->edgeSet, 3 * (mesh->faceCount > 0 ? mesh->faceCount : 0));

    const std::vector<int> map = weldMap(mesh);
    // Undirected welded edge -> the direction it was stored in.
    std::unordered_map<uint64_t, uint64_t> stored;
    stored.reserve(size_t(mesh->faceCount > 0 ? mesh->faceCount : 0) * 2);
    // Putting the smaller index in the upper half makes 7 to 3 and 3 to 7 the same key, whereas
    // directed keeps them apart.
    auto key = [](int a, int b) {
        const uint32_t lo = uint32_t(a < b ? a : b), hi = uint32_t(a < b ? b : a);
        return (uint64_t(lo) << 32) | hi;
    };
    auto directed = [](int a, int b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); };
    EdgeSet* set = mesh->edgeSet;
    for (int i = 0; i < mesh->faceCount; i++) {
        const MeshFace& f = mesh->faces[i];
        if (!faceUsable(mesh, f)) continue;
        for (int k = 0; k < 3; k++) {
            const int a = map[f.v[k]], b = map[f.v[(k + 1) % 3]];
            // The first face to reach an edge fixes its stored direction; later faces add nothing.
            if (!stored.emplace(key(a, b), directed(a, b)).second) continue;
            if (set->count < set->capacity) {
                EdgeListEntry& e = set->items[set->count++];
                e = EdgeListEntry{a, b, 0, -1, -1, 0};
            }
        }
    }
    for (int i = 0; i < mesh->faceCount; i++) {
        MeshFace& f = mesh->faces[i];
        if (!faceUsable(mesh, f)) continue;
        for (int k = 0; k < 3; k++) {
            const int a = map[f.v[k]], b = map[f.v[(k + 1) % 3]];
            auto it = stored.find(key(a, b));
            // A flag of 1 means the face runs along the edge as stored. With faces 0, 1, 2 and 2,
            // 1, 3, the first stores 1 to 2, so the second gets 0 for 2 to 1 and 1 for its two new
            // edges.
            setFaceInt(&f, k, it != stored.end() && it->second == directed(a, b) ? 1 : 0);
        }
    }
}
