// Shadow-volume and crease-edge buffers.
//
// Edges are paired through hash maps keyed by vertex pairs, which cost
// constant time per edge at any mesh size and hold 32-bit face numbers.
#include "render/device/adjacency_buffers.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/math3d.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_object.h"

namespace {

// Inclusive limit: 16,383 vertices still select Directed, 16,384 select Undirected. The two treat
// repeated corners and edges with more than two faces differently, so moving the limit can change
// the edge list of a mesh.
constexpr int kDirectedLookupLimit = 16383;  // vertices

// Packs a into the high 32 bits and b into the low ones: (1, 2) gives 0x0000000100000002 and (2,
// 1) gives 0x0000000200000001. The casts through uint32_t keep a negative b from sign-extending
// over a.
uint64_t directedKey(int a, int b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }
// Puts the smaller number first, so that a-b and b-a share one key.
uint64_t undirectedKey(int a, int b) { return a < b ? directedKey(a, b) : directedKey(b, a); }

// An index outside the mesh is replaced by vertex 0, so callers need at least one vertex. Two bad
// corners in one face both become 0 and then count as a repeated corner.
int cornerOf(const MeshObject* mesh, const MeshFace& face, int k)
{
    int v = face.v[k];
    return v >= 0 && v < mesh->vertexCount ? v : 0;
}

// The old array must be null or come from new[]. The new one is zero-filled and has at least one
// element, even for a count of 0.
void freshIntArray(int32_t*& array, int count)
{
    delete[] array;
    array = new int32_t[size_t(count > 0 ? count : 1)]();
}

Vector3 negated(Vector3 v) { return {-v.x, -v.y, -v.z}; }

// Normal of face f, negated for a complemented number.
Vector3 faceNormalOf(const MeshObject* mesh, int f)
{
    // Complementing rather than negating the number gives face 0 a negated form too: ~0 is -1 and
    // ~5 is -6, while -0 would still be 0.
    return f >= 0 ? mesh->faces[f].normal : negated(mesh->faces[~f].normal);
}

// The faces whose normals the four vertices of an edge quad take.
void quadFaces(const AdjacencyEdge& e, int out[4])
{
    // Corners 0 and 1 belong to the edge's own face, corners 2 and 3 to the far side. Face 3 with
    // no other face gives 3, 3, -4, -4, so the open side gets the reversed normal of face 3.
    out[0] = out[1] = e.face;
    out[2] = out[3] = e.otherFace >= 0 ? e.otherFace : ~e.face;
}

// The four bone weights are read from the vertex's colour array.
void writeBones(VertexBuffer* buffer, int i, const MeshVertex& v)
{
    for (int j = 0; j < 4; j++) {
        setVertexBoneIndex(buffer, i, j, v.boneIndices[j]);
        setVertexBoneWeight(buffer, i, j, v.colour[j]);
    }
}

// Positions and normals of the edge quads and the caps, for the base arrays
// or the selected key.
void writeShadowGeometry(VertexBuffer* buffer, const MeshObject* mesh, const std::vector<AdjacencyEdge>& edges,
                         bool caps)
{
    // Edge e owns vertices 4e to 4e + 3, and the caps follow all the edges. The texture
    // coordinates, maps and indices written by the fill rely on this same layout, so change them
    // together.
    int edgeCount = int(edges.size());
    for (int e = 0; e < edgeCount; e++) {
        const AdjacencyEdge& edge = edges[size_t(e)];
        // Both sides of the quad lie on the same edge, so it has no area as stored; only the
        // normals tell the sides apart.
        int vertex[4] = {edge.a, edge.b, edge.b, edge.a};
        int faces[4];
        quadFaces(edge, faces);
        for (int k = 0; k < 4; k++) {
            setVertexPosition(buffer, 4 * e + k, &mesh->vertices[vertex[k]].pos.x);
            Vector3 n = faceNormalOf(mesh, faces[k]);
            setVertexNormal(buffer, 4 * e + k, &n.x);
        }
    }
    if (!caps) return;
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        // Caps face the other way from the mesh's faces, which the fill records as ~f in
        // normalFaces and matches with reversed winding.
        Vector3 n = negated(face.normal);
        for (int k = 0; k < 3; k++) {
            // With 10 edges, corner 1 of face 2 lands at 40 + 6 + 1 = 47.
            int i = 4 * edgeCount + 3 * f + k;
            setVertexPosition(buffer, i, &mesh->vertices[cornerOf(mesh, face, k)].pos.x);
            setVertexNormal(buffer, i, &n.x);
        }
    }
}

}  // namespace

// The list is allocated with malloc, so the caller releases it with std::free. One spare element
// keeps the allocation from being empty when there are no edges.
void collectAdjacencyEdges(const MeshObject* mesh, AdjacencyLookup lookup, AdjacencyEdge** edgesOut, int* countOut)
{
    std::vector<AdjacencyEdge> edges;
    if (lookup == AdjacencyLookup::BySize)
        lookup = mesh->vertexCount <= kDirectedLookupLimit ? AdjacencyLookup::Directed : AdjacencyLookup::Undirected;
    if (lookup == AdjacencyLookup::Directed) {
        std::unordered_map<uint64_t, int32_t> faceOfEdge;
        faceOfEdge.reserve(size_t(mesh->faceCount) * 3);
        for (int i = 0; i < mesh->faceCount; i++) {
            const MeshFace& face = mesh->faces[i];
            int c = cornerOf(mesh, face, 0), d = cornerOf(mesh, face, 1), e = cornerOf(mesh, face, 2);
            if (c == d || d == e || e == c) continue;
            const int pairs[3][2] = {{c, d}, {d, e}, {e, c}};
            // An edge is appended only while its reverse is unclaimed, so a shared edge is listed
            // once, in the direction of its first face. Faces (0, 1, 2) and (2, 1, 3) give five
            // edges: the second face claims 2-1 but adds nothing for it, as 1-2 is already there.
            for (const auto& p : pairs) {
                // A later face with the same directed edge is ignored.
                if (!faceOfEdge.emplace(directedKey(p[0], p[1]), i).second) continue;
                if (!faceOfEdge.count(directedKey(p[1], p[0]))) edges.push_back({p[0], p[1], i, -1});
            }
        }
        // The other side is looked up after all faces have made their claims, because the matching
        // face may come later than the one that appended the edge.
        for (AdjacencyEdge& edge : edges) {
            // edge.face claimed a-b when the edge was appended.
            auto other = faceOfEdge.find(directedKey(edge.b, edge.a));
            edge.otherFace = other == faceOfEdge.end() ? -1 : other->second;
        }
    } else {
        std::unordered_map<uint64_t, int32_t> edgeOfPair;
        edgeOfPair.reserve(size_t(mesh->faceCount) * 3);
        for (int i = 0; i < mesh->faceCount; i++) {
            const MeshFace& face = mesh->faces[i];
            for (int k = 0; k < 3; k++) {
                // Repeated corners are not skipped here: face (5, 5, 7) adds 5-5 and 5-7, and its
                // last edge 7-5 then makes the same face the other face of 5-7.
                int a = cornerOf(mesh, face, k), b = cornerOf(mesh, face, (k + 1) % 3);
                auto found = edgeOfPair.find(undirectedKey(a, b));
                if (found == edgeOfPair.end()) {
                    edgeOfPair[undirectedKey(a, b)] = int32_t(edges.size());
                    edges.push_back({a, b, i, -1});
                } else {
                    // The first face stays in face, while each further one replaces otherFace:
                    // faces 2, 6 and 9 on one edge leave 2 and 9.
                    edges[size_t(found->second)].otherFace = i;
                }
            }
        }
    }
    *countOut = int(edges.size());
    *edgesOut = static_cast<AdjacencyEdge*>(std::malloc(sizeof(AdjacencyEdge) * (edges.size() + 1)));
    for (size_t i = 0; i < edges.size(); i++) (*edgesOut)[i] = edges[i];
}

void fillVertexBufferWithAdjacency(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags)
{
    fillVertexBufferWithAdjacencyLookup(buffer, mesh, flags, AdjacencyLookup::BySize);
}

void fillVertexBufferWithAdjacencyLookup(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags, AdjacencyLookup lookup)
{
    // Returns before the buffer is touched, so its earlier flags and contents stay. Past this
    // point vertex 0 exists, as cornerOf needs.
    if (!mesh || mesh->vertexCount <= 0 || mesh->faceCount <= 0 || !mesh->vertices || !mesh->faces) return;
    // The mesh's edges with the faces on each side.
    AdjacencyEdge* list = nullptr;
    int edgeCount = 0;
    collectAdjacencyEdges(mesh, lookup, &list, &edgeCount);
    std::vector<AdjacencyEdge> edges(list, list + edgeCount);
    std::free(list);
    // Four vertices and two triangles per edge, and a triangle per face for the caps.
    buffer->flags = flags;
    // VB_MESH_KEYS counts only together with VB_MORPH. VB_MORPH alone allocates one key, which
    // this fill does not write.
    int keys = (flags & VB_MORPH) ? ((flags & VB_MESH_KEYS) ? mesh->keyCount : 1) : 0;
    bool caps = !(flags & VB_NO_CAPS);
    int capCount = caps ? 3 * mesh->faceCount : 0;
    int vertexTotal = 4 * edgeCount + capCount;
    // capCount serves as both vertex and index count, since cap corners are not shared. A closed
    // cube of 12 triangles has 18 edges: 72 + 36 = 108 vertices and 108 + 36 = 144 indices.
    allocateVertexBuffer(buffer, vertexTotal, 6 * edgeCount + capCount, keys);
    buffer->wholeMeshSubsets = 0;
    bool maps = flags & VB_VERTEX_MAP;
    if (maps) {
        freshIntArray(buffer->vertexMap, vertexTotal);
        freshIntArray(buffer->normalFaces, vertexTotal);
    }
    buffer->currentKey = -1;
    // The edge quads' corners: u 1 on the edge, 0 on the side of a missing face.
    for (int e = 0; e < edgeCount; e++) {
        const AdjacencyEdge& edge = edges[size_t(e)];
        int vertex[4] = {edge.a, edge.b, edge.b, edge.a};
        int faces[4];
        quadFaces(edge, faces);
        float s = edge.otherFace >= 0 ? 1.0f : 0.0f;
        const float u[4] = {1.0f, 1.0f, s, s};
        for (int k = 0; k < 4; k++) {
            int i = 4 * e + k;
            setVertexTexCoord(buffer, i, u[k], 0.0f);
            if (flags & VB_BONES) writeBones(buffer, i, mesh->vertices[vertex[k]]);
            if (maps) {
                buffer->vertexMap[i] = vertex[k];
                buffer->normalFaces[i] = faces[k];
            }
        }
    }
    // The cap triangles' corners.
    if (caps) {
        for (int f = 0; f < mesh->faceCount; f++) {
            const MeshFace& face = mesh->faces[f];
            for (int k = 0; k < 3; k++) {
                int i = 4 * edgeCount + 3 * f + k;
                int corner = cornerOf(mesh, face, k);
                // Caps have v 1 and edge quads v 0, so the second coordinate tells the two kinds
                // of vertex apart.
                setVertexTexCoord(buffer, i, 1.0f, 1.0f);
                if (flags & VB_BONES) writeBones(buffer, i, mesh->vertices[corner]);
                if (maps) {
                    buffer->vertexMap[i] = corner;
                    buffer->normalFaces[i] = ~f;
                }
            }
        }
    }
    writeShadowGeometry(buffer, mesh, edges, caps);
    unlockVertexBuffer(buffer);
    // Every key's positions, with the face normals recomputed from them.
    if ((flags & VB_MESH_KEYS) && (flags & VB_MORPH) && mesh->keys) {
        // The mesh itself is posed for each key, with the world fields holding the base positions
        // and normals meanwhile. Their previous contents are lost, and nothing else may read the
        // mesh until the restore below.
        for (int w = 0; w < mesh->vertexCount; w++) {
            MeshVertex& v = mesh->vertices[w];
            v.world = v.pos;
            v.worldNormal = v.normal;
        }
        for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].worldNormal = mesh->faces[f].normal;
        for (int k = 0; k < mesh->keyCount; k++) {
            const KeyVertex* key = mesh->keys[k];
            // A missing key leaves its slot in the buffer unwritten, while later keys keep their
            // numbers.
            if (!key) continue;
            for (int w = 0; w < mesh->vertexCount; w++) mesh->vertices[w].pos = key[w].pos;
            refreshFaceVertexPointers(mesh);
            // All face normals must be recomputed from this key's positions before the write,
            // because an edge quad uses the normals of two faces.
            for (int f = 0; f < mesh->faceCount; f++) computeFaceLocalNormal(&mesh->faces[f], mesh);
            selectMorphKey(buffer, k);
            writeShadowGeometry(buffer, mesh, edges, caps);
            unlockMorphKey(buffer);
        }
        // Puts the base pose back, so that the caller gets its positions and normals unchanged.
        for (int w = 0; w < mesh->vertexCount; w++) {
            MeshVertex& v = mesh->vertices[w];
            v.pos = v.world;
            v.normal = v.worldNormal;
        }
        for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].normal = mesh->faces[f].worldNormal;
    }
    // The indices: two triangles per edge quad, then the caps.
    for (int e = 0; e < edgeCount; e++) {
        int q = 4 * e;
        // Winding runs against the corner order: edge 1 has q = 4 and gives triangles 4, 6, 5 and
        // 4, 7, 6.
        setFaceIndices(buffer, 2 * e, q, q + 2, q + 1);
        setFaceIndices(buffer, 2 * e + 1, q, q + 3, q + 2);
    }
    if (caps) {
        for (int f = 0; f < mesh->faceCount; f++) {
            int a = 4 * edgeCount + 3 * f;
            // Swapping the last two corners reverses the face's winding, in line with the negated
            // cap normal.
            setFaceIndices(buffer, 2 * edgeCount + f, a, a + 2, a + 1);
        }
        buffer->shadowEdgeTriangles = 2 * edgeCount;
    }
    // The edge vertices come first, so this count is also the index of the first cap vertex.
    buffer->shadowEdgeVertices = 4 * edgeCount;
    unlockIndexBuffer(buffer);
}

namespace {

// Cell of a position on a grid of the welding tolerance: coincident points
// lie in the same or a neighbouring cell.
int64_t weldCell(float v, float tolerance)
{
    // Floor rather than truncation keeps the cells equally wide around zero: at a tolerance of
    // 0.01, -0.005 falls in cell -1 and 0.005 in cell 0.
    double c = std::floor(double(v) / double(tolerance));
    // The negated test is also true for NaN. Clamping keeps the conversion to int64_t defined and
    // leaves room for the neighbour offsets of one.
    if (!(c > -1e15)) c = -1e15;  // also NaN
    if (c > 1e15) c = 1e15;
    return int64_t(c);
}

// Three cell numbers do not fit in 64 bits, so they are mixed and different cells may share a key.
// That costs only extra comparisons, since welding checks the real distance. Unsigned overflow
// wraps by definition.
uint64_t cellKey(int64_t x, int64_t y, int64_t z)
{
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h;
}

}  // namespace

void weldVerticesForCreases(const MeshObject* mesh, int32_t* weld)
{
    float tolerance = toleranceSmall;
    float limit = tolerance * tolerance;
    // Representatives by grid cell, in vertex order: the last earlier
    // representative within the tolerance is the largest index found among
    // the 27 cells around a vertex.
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;
    cells.reserve(size_t(mesh->vertexCount));
    for (int i = 0; i < mesh->vertexCount; i++) {
        weld[i] = i;
        const Vector3& p = mesh->vertices[i].pos;
        int64_t cx = weldCell(p.x, tolerance), cy = weldCell(p.y, tolerance), cz = weldCell(p.z, tolerance);
        int best = -1;
        // A cell is as wide as the tolerance, so a point within it lies at most one cell away on
        // each axis.
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    auto it = cells.find(cellKey(cx + dx, cy + dy, cz + dz));
                    if (it == cells.end()) continue;
                    for (int32_t j : it->second) {
                        if (j <= best) continue;
                        const Vector3& q = mesh->vertices[j].pos;
                        float ex = p.x - q.x, ey = p.y - q.y, ez = p.z - q.z;
                        // The comparison is strict and fails for NaN, so a vertex with a NaN
                        // coordinate stays its own representative.
                        if (ex * ex + ey * ey + ez * ez < limit) best = j;
                    }
                }
        // Only representatives enter the grid, so weld[weld[i]] equals weld[i] and chains do not
        // grow. With vertices at 0, 0.6 and 1.2 tolerances along a line, the second welds to the
        // first, but the third stands alone, being compared with the first only.
        if (best >= 0) weld[i] = best;
        else cells[cellKey(cx, cy, cz)].push_back(i);
    }
}

namespace {

// First face (in face order) of each directed welded edge.
struct WeldedEdgeFaces {
    std::unordered_map<uint64_t, int32_t> first;

    // A null mesh leaves the map empty, so every lookup gives -1.
    WeldedEdgeFaces(const MeshObject* mesh, const int32_t* weld)
    {
        if (!mesh) return;
        first.reserve(size_t(mesh->faceCount) * 3);
        for (int f = 0; f < mesh->faceCount; f++) {
            const MeshFace& face = mesh->faces[f];
            for (int k = 0; k < 3; k++) {
                int a = weld[cornerOf(mesh, face, k)], b = weld[cornerOf(mesh, face, (k + 1) % 3)];
                // emplace leaves an existing entry alone, which is what makes the earliest face
                // win.
                first.emplace(directedKey(a, b), f);
            }
        }
    }
    int find(int a, int b) const
    {
        auto it = first.find(directedKey(a, b));
        return it == first.end() ? -1 : it->second;
    }
};

// An edge with a face on one side only is not a crease, so open borders get no quad.
bool creaseBetween(const MeshObject* mesh, int faceAB, int faceBA)
{
    if (faceAB < 0 || faceBA < 0) return false;
    const Vector3& n = mesh->faces[faceAB].normal;
    const Vector3& m = mesh->faces[faceBA].normal;
    // For unit normals the dot product is the cosine of the angle between the faces: 1 when
    // coplanar, which is no crease, and 0 at a right angle, which is one.
    return n.x * m.x + n.y * m.y + n.z * m.z <= 1.0f - toleranceMedium;
}

}  // namespace

// Scans the faces for a single edge and gives the answer the fill gets from its map. Both a and b
// must already be representatives, since they are compared with weld values.
bool isCreaseEdge(const MeshObject* mesh, int a, int b, const int32_t* weld)
{
    int faceAB = -1, faceBA = -1;
    for (int f = 0; f < mesh->faceCount && (faceAB < 0 || faceBA < 0); f++) {
        const MeshFace& face = mesh->faces[f];
        for (int k = 0; k < 3; k++) {
            int x = weld[cornerOf(mesh, face, k)], y = weld[cornerOf(mesh, face, (k + 1) % 3)];
            if (faceAB < 0 && x == a && y == b) faceAB = f;
            if (faceBA < 0 && x == b && y == a) faceBA = f;
        }
    }
    return creaseBetween(mesh, faceAB, faceBA);
}

void buildCreaseEdgeBuffer(VertexBuffer* buffer, MeshObject* mesh)
{
    fillCreaseEdgeBuffer(buffer, mesh, VB_XYZ | VB_TEX0 | VB_NORMAL | VB_STENCIL);
}

void fillCreaseEdgeBuffer(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags)
{
    buffer->flags = flags;
    // A null or empty mesh gives counts of zero; the buffer is then still set up, with no quads,
    // unlike in the shadow-volume fill.
    int n = (mesh && mesh->vertices) ? mesh->vertexCount : 0;
    int faceCount = (mesh && mesh->faces && n > 0) ? mesh->faceCount : 0;
    // Coincident vertices welded, so that the faces of an edge are found across seams.
    std::vector<int32_t> weld(size_t(n > 0 ? n : 1));
    if (n > 0) weldVerticesForCreases(mesh, weld.data());
    // Each welded edge once, where it is a crease between its faces.
    struct Crease {
        int a, b;
    };
    std::vector<Crease> creases;
    std::unordered_set<uint64_t> seen;
    WeldedEdgeFaces faces(faceCount > 0 ? mesh : nullptr, weld.data());
    for (int f = 0; f < faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        for (int k = 0; k < 3; k++) {
            int a = cornerOf(mesh, face, k), b = cornerOf(mesh, face, (k + 1) % 3);
            if (a == b) continue;
            int wa = weld[size_t(a)], wb = weld[size_t(b)];
            // Only accepted creases are remembered. A flat or open edge is tested again from its
            // other face, with the same result, as the lookup covers both directions.
            if (seen.count(undirectedKey(wa, wb))) continue;
            if (!creaseBetween(mesh, faces.find(wa, wb), faces.find(wb, wa))) continue;
            seen.insert(undirectedKey(wa, wb));
            // Keeps the face's own vertices rather than their representatives, so vertexMap names
            // the real corners; the weld is applied again when the faces are looked up.
            creases.push_back({a, b});
        }
    }
    // Four vertices and two triangles per crease.
    int count = int(creases.size());
    allocateVertexBuffer(buffer, 4 * count, 6 * count, (flags & VB_MORPH) ? 1 : 0);
    buffer->wholeMeshSubsets = 0;
    // Both maps are filled here whatever the flags say, while the shadow-volume fill needs
    // VB_VERTEX_MAP for them.
    freshIntArray(buffer->vertexMap, 4 * count);
    freshIntArray(buffer->normalFaces, 4 * count);
    buffer->currentKey = -1;
    // A quad per crease, each side with the normal of its face.
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < count; c++) {
        int a = creases[size_t(c)].a, b = creases[size_t(c)].b;
        int faceAB = faces.find(weld[size_t(a)], weld[size_t(b)]);
        int faceBA = faces.find(weld[size_t(b)], weld[size_t(a)]);
        if (faceAB < 0) faceAB = ~faceBA;
        if (faceBA < 0) faceBA = ~faceAB;
        // Same corner order as the shadow quads: u runs from 0 at a to 1 at b, and v is 0 on the
        // side of the a-b face and 1 on the side of the b-a face.
        int vertex[4] = {a, b, b, a};
        int normalFace[4] = {faceAB, faceAB, faceBA, faceBA};
        for (int k = 0; k < 4; k++) {
            int i = 4 * c + k;
            setVertexPosition(buffer, i, &mesh->vertices[vertex[k]].pos.x);
            Vector3 nn = faceNormalOf(mesh, normalFace[k]);
            setVertexNormal(buffer, i, &nn.x);
            setVertexTexCoord(buffer, i, uv[k][0], uv[k][1]);
            buffer->vertexMap[i] = vertex[k];
            buffer->normalFaces[i] = normalFace[k];
        }
    }
    unlockVertexBuffer(buffer);
    for (int c = 0; c < count; c++) {
        int q = 4 * c;
        // Winding follows the corner order here, opposite to the shadow quads: crease 1 gives 4,
        // 5, 6 and 4, 6, 7.
        setFaceIndices(buffer, 2 * c, q, q + 1, q + 2);
        setFaceIndices(buffer, 2 * c + 1, q, q + 2, q + 3);
    }
    unlockIndexBuffer(buffer);
}
