// weldMeshForReweld: the weld whose normals the next weld recomputes. Welded
// again (by weldMesh or the re-mesher's vertex merge) it gives what weldMesh
// followed by the same weld gives, bit for bit; alone it differs from
// weldMesh only in the normals, and with morph keys not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_weld.h"
#include "mesh/vertex_weld.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field of every vertex and face (the vertex pointers by index), bit
// for bit; with `normals` false the vertex and face normals are skipped.
void expectSameMesh(const MeshObject* a, const MeshObject* b, bool normals)
{
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->faceCount, b->faceCount);
    EXPECT_EQ(a->kind, b->kind);
    for (int i = 0; i < a->vertexCount; i++) {
        const MeshVertex &p = a->vertices[i], &q = b->vertices[i];
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        EXPECT_TRUE(sameBits(p.pos, q.pos) && sameBits(p.pos2, q.pos2) && sameBits(p.world, q.world));
        EXPECT_TRUE(sameBits(p.worldNormal, q.worldNormal) && sameBits(p.uv, q.uv) && sameBits(p.colour, q.colour));
        EXPECT_TRUE(sameBits(p.uv2, q.uv2) && p.mark == q.mark && p.flag == q.flag && p.work == q.work);
        EXPECT_TRUE(p.posKey == q.posKey && sameBits(p.altAlpha, q.altAlpha));
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal));
        }
    }
    for (int f = 0; f < a->faceCount; f++) {
        const MeshFace &p = a->faces[f], &q = b->faces[f];
        SCOPED_TRACE(testing::Message() << "face " << f);
        EXPECT_TRUE(sameBits(p.v, q.v) && sameBits(p.worldNormal, q.worldNormal) && p.tag == q.tag);
        EXPECT_TRUE(sameBits(p.size, q.size) && sameBits(p.cornerUV, q.cornerUV) && p.texture == q.texture);
        EXPECT_TRUE(p.texture2 == q.texture2 && p.ref == q.ref && p.cell == q.cell && p.group == q.group);
        EXPECT_TRUE(p.aux == q.aux && p.select == q.select && p.select2 == q.select2 && p.extra == q.extra);
        EXPECT_TRUE(p.extra2 == q.extra2 && p.scratch == q.scratch);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(p.vp[k] ? p.vp[k] - a->vertices : -1, q.vp[k] ? q.vp[k] - b->vertices : -1);
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal));
        }
    }
}

// Positions on a coarse lattice with small offsets (many within the weld
// tolerance), texture coordinates that sometimes differ or are NaN, faces
// that collapse once welded, corners outside the array now and then.
ObjectPtr randomObject(std::mt19937& rng, int vertices, int faces)
{
    std::uniform_int_distribution<int> lattice(0, 4), jitter(0, 3), corner(-1, vertices), pick(0, 19);
    std::vector<Vector3> points;
    for (int i = 0; i < vertices; i++)
        points.push_back({lattice(rng) * 0.25f + jitter(rng) * 2e-6f, lattice(rng) * 0.25f, lattice(rng) * 0.25f});
    std::vector<meshtest::Tri> corners;
    for (int f = 0; f < faces; f++) corners.push_back({corner(rng), corner(rng), corner(rng)});
    ObjectPtr object = meshtest::makeObject(points, corners);
    for (int i = 0; i < vertices; i++) {
        MeshVertex& v = object->vertices[i];
        v.uv = {pick(rng) < 3 ? 0.5f : 0.0f, pick(rng) == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f};
        v.normal = {1.0f, 2.0f, 3.0f};  // stale values the welds must not carry
        v.colour[0] = static_cast<float>(i);
    }
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].group = f;
        object->faces[f].tag = pick(rng) < 4 ? 1 : 0;
    }
    return object;
}

TEST(Reweld, WeldedAgainGivesWhatWeldMeshGives)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 16; round++) {
        const int vertices = round < 8 ? 30 + round * 20 : 300 + round * 50;
        ObjectPtr source = randomObject(rng, vertices, 20 + (round * 53) % 600);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ObjectPtr first(MeshObject_duplicate(source.get())), second(MeshObject_duplicate(source.get()));
        ObjectPtr plain(weldMesh(first.get(), toleranceSmall, toleranceMedium));
        ObjectPtr reweld(weldMeshForReweld(second.get(), toleranceSmall, toleranceMedium));
        ASSERT_TRUE(plain && reweld);
        expectSameMesh(plain.get(), reweld.get(), false);
        // The normals were left as copied: the stale ones of the source.
        int stale = 0;
        for (int i = 0; i < reweld->vertexCount; i++) {
            const Vector3 n = reweld->vertices[i].normal;
            stale += n.x == 1.0f && n.y == 2.0f && n.z == 3.0f;
        }
        EXPECT_EQ(stale, reweld->vertexCount);
        // Welded again, by weldMesh and by the vertex merge of the re-mesher.
        ObjectPtr plainCopy(MeshObject_duplicate(plain.get())), reweldCopy(MeshObject_duplicate(reweld.get()));
        ObjectPtr a(weldMesh(plain.get(), toleranceSmall, 0.001f)), b(weldMesh(reweld.get(), toleranceSmall, 0.001f));
        expectSameMesh(a.get(), b.get(), true);
        ObjectPtr c(mergeCoincidentVertices(plainCopy.get(), 1.0f)), d(mergeCoincidentVertices(reweldCopy.get(), 1.0f));
        if (c || d) expectSameMesh(c.get(), d.get(), true);
    }
}

TEST(Reweld, ASourceWithKeysGetsFreshNormals)
{
    std::mt19937 rng(5);
    ObjectPtr source = randomObject(rng, 40, 60);
    MeshObject_allocateKeys(source.get(), 2);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < source->vertexCount; i++)
            source->keys[k][i].pos = Vector3{source->vertices[i].pos.x, source->vertices[i].pos.y + k, 0.0f};
    ObjectPtr first(MeshObject_duplicate(source.get())), second(MeshObject_duplicate(source.get()));
    ObjectPtr plain(weldMesh(first.get(), toleranceSmall, toleranceMedium));
    ObjectPtr reweld(weldMeshForReweld(second.get(), toleranceSmall, toleranceMedium));
    expectSameMesh(plain.get(), reweld.get(), true);
}

}  // namespace
