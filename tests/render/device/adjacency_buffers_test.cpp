// Shadow-volume and crease-edge buffers: edge pairing on closed and open
// meshes, the buffer layouts read back from the GL buffers, the two edge
// lookups against each other and against a brute-force reference of this
// test, morph keys, bones, the update through vertexMap, and welding.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "render/device/adjacency_buffers.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/test_meshes.h"

namespace {

// Builds edge lists and vertex buffers from small meshes and checks them against the mesh, the GL
// buffer contents and slow references. A shadow buffer holds four vertices a, b, b, a for each
// undirected edge, two for the face on either side, followed by three cap vertices per face unless
// VB_NO_CAPS is set. A crease buffer holds such quads for sharp edges only. vertexMap and
// normalFaces name the mesh vertex and face behind each buffer vertex, with the face number
// complemented where the normal is negated, and updates are checked through them. The fixture's
// one buffer is released before it is built again.
std::vector<AdjacencyEdge> edgesOf(const MeshObject* mesh, AdjacencyLookup lookup)
{
    AdjacencyEdge* list = nullptr;
    int count = 0;
    // The call allocates the list and the caller owns it, to be freed with std::free. A null list
    // with count 0 gives an empty vector.
    collectAdjacencyEdges(mesh, lookup, &list, &count);
    std::vector<AdjacencyEdge> out(list, list + count);
    std::free(list);
    return out;
}

// Order and direction count: an edge (1, 2) does not equal (2, 1), and the same edges listed in
// another order do not match.
bool sameEdges(const std::vector<AdjacencyEdge>& x, const std::vector<AdjacencyEdge>& y)
{
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); i++)
        if (x[i].a != y[i].a || x[i].b != y[i].b || x[i].face != y[i].face || x[i].otherFace != y[i].otherFace)
            return false;
    return true;
}

// The reference: every half-edge of every face, sorted by undirected pair,
// then each pair's first half-edge in face order gives the edge's direction
// and face, and the first half-edge the other way its other face. Edges are
// listed in the order of their first half-edge.
std::vector<AdjacencyEdge> referenceEdges(const MeshObject* mesh)
{
    // lo and hi are the undirected key, a and b the direction as the face runs it, and order is
    // the half-edge's place in the mesh, 3 * face + corner.
    struct Half {
        int lo, hi, order, a, b, face;
    };
    std::vector<Half> halves;
    for (int f = 0; f < mesh->faceCount; f++)
        for (int k = 0; k < 3; k++) {
            int a = mesh->faces[f].v[k], b = mesh->faces[f].v[(k + 1) % 3];
            halves.push_back({std::min(a, b), std::max(a, b), 3 * f + k, a, b, f});
        }
    std::sort(halves.begin(), halves.end(), [](const Half& x, const Half& y) {
        // std::sort is not stable, so order must be part of the key to put the first half-edge of
        // a pair in front.
        return std::tie(x.lo, x.hi, x.order) < std::tie(y.lo, y.hi, y.order);
    });
    std::vector<std::pair<int, AdjacencyEdge>> found;
    for (size_t i = 0; i < halves.size();) {
        size_t j = i;
        // For faces (0, 1, 2) and (0, 2, 3), the pair 0-2 first appears as 2 to 0 in face 0 and
        // then as 0 to 2 in face 1, which gives the edge {2, 0, 0, 1}. An edge with no half-edge
        // the other way keeps -1 and is open.
        AdjacencyEdge e{halves[i].a, halves[i].b, halves[i].face, -1};
        // Only a half-edge starting at e.b runs the other way. The first such one wins, and
        // further faces on the same pair are passed over.
        for (; j < halves.size() && halves[j].lo == halves[i].lo && halves[j].hi == halves[i].hi; j++)
            if (e.otherFace < 0 && halves[j].a == e.b) e.otherFace = halves[j].face;
        found.push_back({halves[i].order, e});
        i = j;
    }
    // The scan above went by vertex pair; this brings back the order of first appearance, which
    // sameEdges needs.
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<AdjacencyEdge> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

struct AdjacencyGl : GlTest {
    VertexBuffer vb;
    void SetUp() override
    {
        GlTest::SetUp();
        vb.flags = 0;
        VertexBuffer_construct(&vb);
    }
    void TearDown() override { releaseVertexBuffer(&vb); }

    // The source fields are byte offsets into the array buffer kept in pointer types, hence the
    // cast. The -99 fill makes a failed read show up as wrong values.
    std::vector<float> gpuFloats(const void* source, int floats)
    {
        std::vector<float> out(size_t(floats), -99.0f);
        glBindBuffer(GL_ARRAY_BUFFER, vb.arrayBufferName);
        glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(reinterpret_cast<uintptr_t>(source)), floats * 4, out.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return out;
    }
    std::vector<uint32_t> gpuIndices()
    {
        // The fill value is no valid index in these buffers, so a failed read cannot pass for
        // data.
        std::vector<uint32_t> out(size_t(vb.indexCount), 0xffffffffu);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb.elementBufferName);
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(out.size() * 4), out.data());
        releaseElementBuffer();
        return out;
    }
};

constexpr uint32_t kShadowFlags = VB_XYZ | VB_NORMAL | VB_TEX0 | VB_STENCIL | VB_VERTEX_MAP;

TEST_F(AdjacencyGl, ClosedCubeGivesEighteenEdgesAndTheCaps)
{
    MeshPtr cube = makeCube();
    std::vector<AdjacencyEdge> edges = edgesOf(cube.get(), AdjacencyLookup::BySize);
    // 12 triangles have 36 half-edges, and on a closed mesh two of them make one edge: 18.
    ASSERT_EQ(edges.size(), 18u);
    for (const AdjacencyEdge& e : edges) EXPECT_GE(e.otherFace, 0);

    fillVertexBufferWithAdjacency(&vb, cube.get(), kShadowFlags);
    EXPECT_EQ(vb.flags, kShadowFlags);
    // 18 edges * 4 vertices, then 12 faces * 3 cap corners. The indices are 18 * 6 and 12 * 3.
    EXPECT_EQ(vb.vertexCount, 72 + 36);
    EXPECT_EQ(vb.indexCount, 108 + 36);
    // These two fields cover the edge quads alone: 72 vertices and 18 * 2 triangles, without the
    // caps.
    EXPECT_EQ(vb.shadowEdgeVertices, 72);
    EXPECT_EQ(vb.shadowEdgeTriangles, 36);
    EXPECT_EQ(vb.wholeMeshSubsets, 0);
    ASSERT_EQ(vb.vertexType, 5);
    // Coordinates 0: x 1 on all four vertices of every edge quad, (1, 1) on the caps.
    std::vector<float> uv = gpuFloats(vb.tex0Source, 2 * vb.vertexCount);
    for (int i = 0; i < 72; i++) EXPECT_EQ(uv[size_t(2 * i)], 1.0f) << i;
    for (int i = 72; i < 108; i++) EXPECT_EQ(uv[size_t(2 * i) + 1], 1.0f) << i;
    // Edge e: positions a, b, b, a; normals of the faces on either side.
    std::vector<float> pos = gpuFloats(vb.positionSource, 3 * vb.vertexCount);
    std::vector<float> nrm = gpuFloats(vb.normalSource, 3 * vb.vertexCount);
    for (int e = 0; e < 18; e++) {
        const AdjacencyEdge& edge = edges[size_t(e)];
        int v[4] = {edge.a, edge.b, edge.b, edge.a};
        int f[4] = {edge.face, edge.face, edge.otherFace, edge.otherFace};
        for (int k = 0; k < 4; k++) {
            int i = 4 * e + k;
            EXPECT_EQ(pos[size_t(3 * i)], cube->vertices[v[k]].pos.x);
            EXPECT_EQ(pos[size_t(3 * i + 2)], cube->vertices[v[k]].pos.z);
            EXPECT_EQ(nrm[size_t(3 * i + 1)], cube->faces[f[k]].normal.y);
            EXPECT_EQ(vb.vertexMap[i], v[k]);
            EXPECT_EQ(vb.normalFaces[i], f[k]);
        }
    }
    // Caps: corners with the face normal negated.
    for (int f = 0; f < 12; f++)
        for (int k = 0; k < 3; k++) {
            int i = 72 + 3 * f + k;
            EXPECT_EQ(nrm[size_t(3 * i)], -cube->faces[f].normal.x);
            EXPECT_EQ(vb.vertexMap[i], cube->faces[f].v[k]);
            // The complement marks a negated normal. It also works for face 0, where ~0 is -1,
            // while a plain minus sign would leave 0 unchanged.
            EXPECT_EQ(vb.normalFaces[i], ~f);
        }
    std::vector<uint32_t> idx = gpuIndices();
    // Quad 1 starts at vertex 4. The first cap uses its corners in the order 0, 2, 1, the reverse
    // of the mesh face, in keeping with its negated normal.
    EXPECT_EQ(std::vector<uint32_t>(idx.begin() + 6, idx.begin() + 12), (std::vector<uint32_t>{4, 6, 5, 4, 7, 6}));
    EXPECT_EQ(std::vector<uint32_t>(idx.begin() + 108, idx.begin() + 111), (std::vector<uint32_t>{72, 74, 73}));
}

TEST_F(AdjacencyGl, OpenEdgeNegatesTheFirstFacesNormal)
{
    MeshPtr tri = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    tri->faces[0].normal = {0, 0, 1};
    fillVertexBufferWithAdjacency(&vb, tri.get(), kShadowFlags);
    // All three edges are open, and each still gets a full quad: 3 * 4 vertices, plus one cap.
    ASSERT_EQ(vb.vertexCount, 12 + 3);
    for (int e = 0; e < 3; e++) {
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(vb.normals[3 * (4 * e + k) + 2], 1.0f);
            EXPECT_EQ(vb.texCoords0[2 * (4 * e + k)], 1.0f);
        }
        for (int k = 2; k < 4; k++) {
            EXPECT_EQ(vb.normals[3 * (4 * e + k) + 2], -1.0f);
            // Coordinate x tells the two sides apart: 1 where a real face supplies the normal, 0
            // on the far side of an open edge. On the closed cube all four vertices have 1.
            EXPECT_EQ(vb.texCoords0[2 * (4 * e + k)], 0.0f);
            EXPECT_EQ(vb.texCoords0[2 * (4 * e + k) + 1], 0.0f);
            // With no second face, the far side refers to face 0 in complemented form, so a later
            // update can still find the normal to negate.
            EXPECT_EQ(vb.normalFaces[4 * e + k], ~0);
        }
    }
}

TEST_F(AdjacencyGl, NoCapsLeavesTheCapsAndTheTriangleCountOut)
{
    MeshPtr cube = makeCube();
    // The value 99 shows whether the field is written. Without caps the fill leaves it alone, so
    // it must not be read as a triangle count then; indexCount still holds the right number.
    vb.shadowEdgeTriangles = 99;
    fillVertexBufferWithAdjacency(&vb, cube.get(), kShadowFlags | VB_NO_CAPS);
    EXPECT_EQ(vb.vertexCount, 72);
    EXPECT_EQ(vb.indexCount, 108);
    EXPECT_EQ(vb.shadowEdgeTriangles, 99);
}

TEST_F(AdjacencyGl, EmptyMeshDoesNothing)
{
    MeshPtr empty(newMeshObject());
    fillVertexBufferWithAdjacency(&vb, empty.get(), kShadowFlags);
    // A mesh without faces returns before anything is allocated or the flags are taken over, so
    // the buffer stays as constructed.
    EXPECT_EQ(vb.allocated, 0);
    EXPECT_EQ(vb.flags, 0u);
}

TEST_F(AdjacencyGl, BothLookupsGiveTheSameBufferOnClosedMeshes)
{
    // The grid has border edges, so the lookups are also compared on edges with no second face.
    MeshPtr meshes[] = {makeCube(), makeSplitCube(), makeGrid(6)};
    for (MeshPtr& mesh : meshes) {
        std::vector<AdjacencyEdge> directed = edgesOf(mesh.get(), AdjacencyLookup::Directed);
        std::vector<AdjacencyEdge> undirected = edgesOf(mesh.get(), AdjacencyLookup::Undirected);
        EXPECT_TRUE(sameEdges(directed, undirected));
        EXPECT_TRUE(sameEdges(directed, referenceEdges(mesh.get())));

        VertexBuffer other;
        other.flags = 0;
        VertexBuffer_construct(&other);
        // With VB_CLIENT the arrays are compared through the buffers' own pointers, without
        // reading back from GL.
        fillVertexBufferWithAdjacencyLookup(&vb, mesh.get(), kShadowFlags | VB_CLIENT, AdjacencyLookup::Directed);
        fillVertexBufferWithAdjacencyLookup(&other, mesh.get(), kShadowFlags | VB_CLIENT, AdjacencyLookup::Undirected);
        ASSERT_EQ(vb.vertexCount, other.vertexCount);
        int n = vb.vertexCount;
        EXPECT_TRUE(std::equal(vb.positions, vb.positions + 3 * n, other.positions));
        EXPECT_TRUE(std::equal(vb.normals, vb.normals + 3 * n, other.normals));
        EXPECT_TRUE(std::equal(vb.texCoords0, vb.texCoords0 + 2 * n, other.texCoords0));
        EXPECT_TRUE(std::equal(vb.indices, vb.indices + vb.indexCount, other.indices));
        EXPECT_TRUE(std::equal(vb.normalFaces, vb.normalFaces + n, other.normalFaces));
        releaseVertexBuffer(&other);
        // The fixture's buffer is filled again in the next round, so it has to be released here
        // and not only in TearDown.
        releaseVertexBuffer(&vb);
    }
}

TEST_F(AdjacencyGl, FortyThousandFacesMatchTheReference)
{
    MeshPtr grid = makeGrid(142);  // 40,328 faces on 20,449 vertices
    ASSERT_GT(grid->faceCount, 40000);
    std::vector<AdjacencyEdge> reference = referenceEdges(grid.get());
    // 2 n (n + 1) sides and n^2 diagonals.
    ASSERT_EQ(reference.size(), size_t(2 * 142 * 143 + 142 * 142));
    EXPECT_TRUE(sameEdges(edgesOf(grid.get(), AdjacencyLookup::BySize), reference));
    EXPECT_TRUE(sameEdges(edgesOf(grid.get(), AdjacencyLookup::Undirected), reference));
    // The directed lookup holds face numbers above 32,767.
    std::vector<AdjacencyEdge> directed = edgesOf(grid.get(), AdjacencyLookup::Directed);
    EXPECT_TRUE(sameEdges(directed, reference));
    // The last edge belongs to the last face, number 40,327, which a signed 16-bit field would
    // turn into -25,209.
    EXPECT_EQ(directed.back().face, grid->faceCount - 1);

    fillVertexBufferWithAdjacency(&vb, grid.get(), kShadowFlags);
    // 4 * 60,776 edge vertices and 3 * 40,328 cap vertices make 364,088, far more than 16-bit
    // indices could reach.
    EXPECT_EQ(vb.vertexCount, 4 * int(reference.size()) + 3 * grid->faceCount);
    std::vector<uint32_t> idx = gpuIndices();
    // A cap triangle ends with its corner 1, which is the last vertex but one of the buffer.
    EXPECT_EQ(idx.back(), uint32_t(vb.vertexCount - 2));
}

TEST_F(AdjacencyGl, MeshKeysWriteEveryKeyAndRestoreTheMesh)
{
    MeshPtr cube = makeCube();
    MeshObject_allocateKeys(cube.get(), 2);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 8; i++)
            cube->keys[k][i].pos = {cube->vertices[i].pos.x * (k + 2), cube->vertices[i].pos.y,
                                    cube->vertices[i].pos.z};
    // Kept for comparison at the end, because normals are needed for each key's shape and the mesh
    // must not be left with those of a key.
    Vector3 firstNormal = cube->faces[0].normal;
    fillVertexBufferWithAdjacency(&vb, cube.get(), kShadowFlags | VB_MORPH | VB_MESH_KEYS);
    ASSERT_EQ(vb.keyCount, 2);
    std::vector<AdjacencyEdge> edges = edgesOf(cube.get(), AdjacencyLookup::BySize);
    for (int k = 0; k < 2; k++) {
        // Each key has its own range in the same array buffer, laid out like the base: edge quads
        // first, then caps.
        std::vector<float> pos = gpuFloats(vb.keyPositionSources[k], 3 * vb.vertexCount);
        EXPECT_EQ(pos[0], cube->vertices[edges[0].a].pos.x * (k + 2));
        int cap = 72 + 3 * 5;  // face 5's first corner
        EXPECT_EQ(pos[size_t(3 * cap)], cube->vertices[cube->faces[5].v[0]].pos.x * (k + 2));
        std::vector<float> nrm = gpuFloats(vb.keyNormalSources[k], 3);
        // The stretched shape must still give normals of length 1.
        EXPECT_NEAR(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2], 1.0f, 1e-5f);
    }
    // The mesh has its own positions and normals back.
    EXPECT_EQ(cube->vertices[1].pos.x, 0.5f);
    EXPECT_EQ(cube->faces[0].normal.x, firstNormal.x);
    EXPECT_EQ(cube->faces[0].normal.z, firstNormal.z);
}

TEST_F(AdjacencyGl, BonesFollowTheQuadsMeshVertices)
{
    MeshPtr cube = makeCube();
    for (int i = 0; i < 8; i++) {
        // Numbering from 1 keeps vertex 0's bone apart from a field that was left at zero.
        cube->vertices[i].boneIndices[0] = int16_t(i + 1);
        cube->vertices[i].colour[0] = 0.5f;
    }
    fillVertexBufferWithAdjacency(&vb, cube.get(), kShadowFlags | VB_BONES);
    std::vector<AdjacencyEdge> edges = edgesOf(cube.get(), AdjacencyLookup::BySize);
    EXPECT_EQ(vb.boneIndices[0], edges[0].a + 1);
    // There are four bone entries per buffer vertex, so 4 * 1 is the first entry of vertex 1,
    // which is the edge's end b.
    EXPECT_EQ(vb.boneIndices[4 * 1], edges[0].b + 1);
    // Bone and weight share one float as 2 * bone + weight: bone 3 with weight 0.5 gives 6.5. The
    // factor of 2 leaves room for weights from 0 to 1 to be split off again.
    EXPECT_EQ(vb.packedBones[4 * 2], 2.0f * (edges[0].b + 1) + 0.5f);
    // Buffer vertex 72 + 3 is the first corner of face 1's cap.
    EXPECT_EQ(vb.boneIndices[4 * (72 + 3)], cube->faces[1].v[0] + 1);
}

TEST_F(AdjacencyGl, UpdateRewritesTheBaseOrOneKey)
{
    MeshPtr cube = makeCube();
    MeshObject_allocateKeys(cube.get(), 2);
    // Both keys start equal to the base, so whatever differs later comes from the update.
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 8; i++) cube->keys[k][i].pos = cube->vertices[i].pos;
    fillVertexBufferWithAdjacency(&vb, cube.get(), kShadowFlags | VB_MORPH | VB_MESH_KEYS);
    std::vector<float> baseBefore = gpuFloats(vb.positionSource, 3 * vb.vertexCount);
    for (int i = 0; i < 8; i++) cube->vertices[i].pos.y += 10.0f;
    // A normal of length 7 shows that the update copies the mesh's face normals as they are,
    // without computing or normalising them again.
    cube->faces[0].normal = {0, 0, 7};
    // The second argument is the key number plus one: 2 rewrites key 1, and 0 rewrites the base.
    // Neither the base nor key 0 may change here.
    updateVertexBufferFromMesh(&vb, 2, cube.get());
    EXPECT_EQ(vb.currentKey, -1);
    EXPECT_EQ(gpuFloats(vb.positionSource, 3 * vb.vertexCount), baseBefore);
    std::vector<float> key1 = gpuFloats(vb.keyPositionSources[1], 3 * vb.vertexCount);
    std::vector<float> key0 = gpuFloats(vb.keyPositionSources[0], 3 * vb.vertexCount);
    EXPECT_EQ(key1[1], baseBefore[1] + 10.0f);
    EXPECT_EQ(key0[1], baseBefore[1]);
    // Vertices taking face 0's normal, negated for its caps.
    std::vector<float> n1 = gpuFloats(vb.keyNormalSources[1], 3 * vb.vertexCount);
    int plain = 0, negated = 0;
    for (int i = 0; i < vb.vertexCount; i++) {
        // The sign in normalFaces decides whether the normal is copied or negated: 0 takes (0, 0,
        // 7), and ~0 takes (0, 0, -7).
        if (vb.normalFaces[i] == 0) {
            EXPECT_EQ(n1[size_t(3 * i + 2)], 7.0f);
            plain++;
        } else if (vb.normalFaces[i] == ~0) {
            EXPECT_EQ(n1[size_t(3 * i + 2)], -7.0f);
            negated++;
        }
    }
    // The cube is closed, so no open edge adds to this count; only the three cap corners remain.
    EXPECT_EQ(negated, 3);  // face 0's cap
    EXPECT_GT(plain, 0);
    // k = 0: the base arrays.
    updateVertexBufferFromMesh(&vb, 0, cube.get());
    EXPECT_EQ(gpuFloats(vb.positionSource, 3)[1], baseBefore[1] + 10.0f);
}

// ---- Crease edges ----

TEST_F(AdjacencyGl, CubeCreasesWithAndWithoutSharedCorners)
{
    struct Case {
        const char* name;
        MeshPtr mesh;
    };
    Case cases[] = {{"shared corners", makeCube()}, {"welded duplicates", makeSplitCube()}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the arrays of the previous round; in the first round the buffer has only been
        // constructed, and the release must cope with that too.
        releaseVertexBuffer(&vb);
        buildCreaseEdgeBuffer(&vb, c.mesh.get());
        EXPECT_EQ(vb.flags, 0x100Du);
        // Of the cube's 18 edges the 6 face diagonals are flat and drop out, leaving 12. The split
        // cube gives the same number because its duplicated corners are welded before the edges
        // are compared.
        EXPECT_EQ(vb.vertexCount, 4 * 12);
        EXPECT_EQ(vb.indexCount, 6 * 12);
        std::vector<float> uv = gpuFloats(vb.tex0Source, 8);
        EXPECT_EQ(uv, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
        std::vector<uint32_t> idx = gpuIndices();
        // Crease quads list their corners as 0, 1, 2 and 0, 2, 3, the opposite winding to the
        // shadow quads.
        EXPECT_EQ(std::vector<uint32_t>(idx.begin() + 6, idx.begin() + 12), (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));
        // Both sides of every crease are faces (no complement), at right angles.
        for (int i = 0; i < vb.vertexCount; i += 4) {
            ASSERT_GE(vb.normalFaces[i], 0);
            ASSERT_GE(vb.normalFaces[i + 2], 0);
            const Vector3& n = c.mesh->faces[vb.normalFaces[i]].normal;
            const Vector3& m = c.mesh->faces[vb.normalFaces[i + 2]].normal;
            EXPECT_NEAR(n.x * m.x + n.y * m.y + n.z * m.z, 0.0f, 1e-5f);
            // Corners 0 and 3 share a mesh vertex, as do 1 and 2, so the quad has no width in the
            // mesh's own positions; its two sides differ in the face they refer to.
            EXPECT_EQ(vb.vertexMap[i], vb.vertexMap[i + 3]);
            EXPECT_EQ(vb.vertexMap[i + 1], vb.vertexMap[i + 2]);
        }
    }
}

TEST_F(AdjacencyGl, FlatSurfacesAndDuplicatedSeamsGiveNoCrease)
{
    // Two coplanar quads side by side, the seam's vertices duplicated: the
    // seam is welded, so it is neither open nor a crease.
    MeshPtr strip = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
                             {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    std::vector<int32_t> weld(8);
    weldVerticesForCreases(strip.get(), weld.data());
    // Vertex 4 lies on 1 and vertex 7 on 2, so each takes the lower number; the others represent
    // themselves.
    EXPECT_EQ(weld, (std::vector<int32_t>{0, 1, 2, 3, 1, 5, 6, 2}));
    EXPECT_FALSE(isCreaseEdge(strip.get(), 1, 2, weld.data()));  // the seam, flat
    EXPECT_FALSE(isCreaseEdge(strip.get(), 0, 2, weld.data()));  // a diagonal, flat
    EXPECT_FALSE(isCreaseEdge(strip.get(), 0, 1, weld.data()));  // the border, open
    buildCreaseEdgeBuffer(&vb, strip.get());
    // A mesh without creases is a valid input and gives a buffer with zero counts.
    EXPECT_EQ(vb.vertexCount, 0);
    EXPECT_EQ(vb.indexCount, 0);

    // Folded along the seam: one crease, found once although both sides name it.
    for (int i : {5, 6}) strip->vertices[i].pos = {1, strip->vertices[i].pos.y, 1};
    // The crease test compares stored face normals, so moving vertices has no effect on it until
    // these are computed again.
    for (int f = 0; f < 4; f++) computeFaceLocalNormal(&strip->faces[f], strip.get());
    // Welding depends on positions and has to be repeated after they change.
    weldVerticesForCreases(strip.get(), weld.data());
    EXPECT_TRUE(isCreaseEdge(strip.get(), 1, 2, weld.data()));
    releaseVertexBuffer(&vb);
    buildCreaseEdgeBuffer(&vb, strip.get());
    EXPECT_EQ(vb.vertexCount, 4);
    // The crease as the first face names it: vertices 1, 2, 2, 1.
    EXPECT_EQ(std::vector<int32_t>(vb.vertexMap, vb.vertexMap + 4), (std::vector<int32_t>{1, 2, 2, 1}));
    // The sides are face 0, which runs from 1 to 2, and face 3, whose edge from 7 to 4 becomes 2
    // to 1 after welding.
    EXPECT_EQ(vb.normalFaces[0], 0);
    EXPECT_EQ(vb.normalFaces[2], 3);
}

TEST_F(AdjacencyGl, WeldKeepsTheLastEarlierRepresentative)
{
    // Vertices 0, 1 and 2 coincide: 1 takes 0, and 2 skips 1 (not its own
    // representative) and takes 0; 4 takes 3.
    MeshPtr m = makeMesh({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {5, 5, 5}}, {{0, 3, 4}});
    std::vector<int32_t> weld(5);
    weldVerticesForCreases(m.get(), weld.data());
    // A representative always represents itself, so one lookup is enough and no chain has to be
    // followed.
    EXPECT_EQ(weld, (std::vector<int32_t>{0, 0, 0, 3, 3}));
}

TEST_F(AdjacencyGl, WeldMatchesAPairwiseReference)
{
    // Clusters of points closer and farther than the tolerance (0.00001),
    // across grid-cell borders.
    std::vector<Vector3> p;
    // A fixed seed and unsigned wrap-around give the same points on each run.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result is at least 0 and stays below 1.
        return float(seed >> 8) / float(1 << 24);
    };
    for (int c = 0; c < 300; c++) {
        // The three z levels lie one tolerance apart, so points on neighbouring levels come right
        // to the limit.
        Vector3 base = {next() * 0.001f, next() * 0.001f, float(c % 3) * 0.00001f};
        for (int k = 0; k < 4; k++)
            p.push_back({base.x + (next() - 0.5f) * 0.000012f, base.y + (next() - 0.5f) * 0.000012f, base.z});
    }
    // One face is enough, since welding looks at vertex positions only.
    MeshPtr m = makeMesh(p, {{0, 1, 2}});
    std::vector<int32_t> weld(p.size()), reference(p.size());
    weldVerticesForCreases(m.get(), weld.data());
    // Squared distances are compared to a squared limit, and strictly, so a pair exactly at the
    // tolerance is not welded.
    float limit = 0.00001f * 0.00001f;
    for (size_t i = 0; i < p.size(); i++) {
        reference[i] = int32_t(i);
        // j runs upwards and later matches overwrite earlier ones, so the last earlier
        // representative in range wins, not the nearest. Vertices that are already welded to
        // another are passed over.
        for (size_t j = 0; j < i; j++) {
            float dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
            if (reference[j] == int32_t(j) && dx * dx + dy * dy + dz * dz < limit) reference[i] = int32_t(j);
        }
    }
    EXPECT_EQ(weld, reference);
    int welded = 0;
    for (size_t i = 0; i < p.size(); i++) welded += weld[i] != int32_t(i);
    // Of the 1,200 points more than 100 must weld and more than 100 must not, so the comparison
    // cannot pass on a set where everything or nothing is welded.
    EXPECT_GT(welded, 100);
    EXPECT_LT(welded, int(p.size()) - 100);
}

}  // namespace
