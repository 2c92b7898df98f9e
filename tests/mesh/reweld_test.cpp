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
#include "tests/mesh/mesh_compare.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::expectSameMesh;
using meshtest::ObjectPtr;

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
