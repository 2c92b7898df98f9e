// Face ordering and ring mapping from selected faces.
#include "mesh/face_rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// Five faces in a row, each sharing one edge with the next (a strip of
// triangles along x), plus optionally a separate triangle far away.
ObjectPtr strip(bool withIsland)
{
    std::vector<Vector3> p;
    for (int i = 0; i < 7; i++) p.push_back({float(i / 2), 0, float(i % 2)});
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < 5; i++)
        f.push_back(i % 2 == 0 ? meshtest::Tri{i, i + 1, i + 2} : meshtest::Tri{i, i + 2, i + 1});
    if (withIsland) {
        p.push_back({10, 0, 0});
        p.push_back({11, 0, 0});
        p.push_back({10, 0, 1});
        f.push_back({7, 8, 9});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    for (int i = 0; i < o->faceCount; i++) o->faces[i].texture = int16_t(i);  // identifies a face after the sort
    return o;
}

TEST(FaceRings, StripGivesRingsOneToFiveAndTheSortOrder)
{
    ObjectPtr o = strip(false);
    computeFaceNeighbours(o.get());
    for (int i = 0; i < 5; i++) o->faces[i].tag = i == 0 ? 1 : 0;
    EXPECT_EQ(numberFaceRings(o.get()), 6);
    for (int i = 0; i < 5; i++) EXPECT_EQ(o->faces[i].tag, i + 1);

    ObjectPtr sorted = strip(true);
    sorted->faces[0].select = 1;
    sortFacesByRing(sorted.get());
    // Rings 5, 4, 3, 2, 1, then the island (ring 0).
    const int order[6] = {4, 3, 2, 1, 0, 5};
    for (int i = 0; i < 6; i++) EXPECT_EQ(sorted->faces[i].texture, order[i]) << i;
    EXPECT_EQ(sorted->modified, 1);
}

TEST(FaceRings, RingMappingWritesTheRingIntoV)
{
    ObjectPtr o = strip(true);
    o->faces[0].select = 1;
    mapFaceRingsToTextureV(o.get());
    // Vertex 0 lies on the marked face only: ring 1 / 6. A vertex takes the
    // largest ring of its faces; the island's vertices ring 0.
    EXPECT_FLOAT_EQ(o->vertices[0].uv.y, 1.0f / 6);
    EXPECT_FLOAT_EQ(o->vertices[1].uv.y, 2.0f / 6);  // faces 0, 1
    EXPECT_FLOAT_EQ(o->vertices[6].uv.y, 5.0f / 6);
    EXPECT_EQ(o->vertices[7].uv.y, 0.0f);
    for (int f = 0; f < o->faceCount; f++) EXPECT_EQ(o->faces[f].select, 0);
    // No marked face: L is 2, every ring 0, every v 0.
    ObjectPtr none = strip(false);
    for (int i = 0; i < none->vertexCount; i++) none->vertices[i].uv.y = 0.7f;
    mapFaceRingsToTextureV(none.get());
    for (int i = 0; i < none->vertexCount; i++) EXPECT_EQ(none->vertices[i].uv.y, 0.0f);
}

TEST(FaceRings, SortsDoNothingWithoutAMarkedFace)
{
    ObjectPtr o = strip(true);
    sortFacesByRing(o.get());
    sortFacesByDistance(o.get());
    sortFacesByDistanceWithWaves(o.get());
    for (int i = 0; i < o->faceCount; i++) EXPECT_EQ(o->faces[i].texture, i);
}

TEST(FaceRings, DistanceSortPutsTheNearestFirst)
{
    ObjectPtr o = strip(true);
    o->faces[2].select = 1;
    sortFacesByDistance(o.get());
    EXPECT_EQ(o->faces[0].texture, 2);
    EXPECT_EQ(o->faces[5].texture, 5);  // the island is farthest
    // The waves variant is defined on a flat-in-z box too (no wave term).
    ObjectPtr line = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 3, 2}});
    line->faces[1].select = 1;
    line->faces[0].texture = 0;
    line->faces[1].texture = 1;
    sortFacesByDistanceWithWaves(line.get());
    EXPECT_EQ(line->faces[0].texture, 1);
}

// The pairs' keys in descending order, each index once.
void expectSortedPermutation(const std::vector<KeyIndexPair>& pairs, int n)
{
    std::vector<int> seen(size_t(n), 0);
    for (size_t i = 0; i < pairs.size(); i++) {
        if (i > 0) {
            EXPECT_GE(pairs[i - 1].key, pairs[i].key);
        }
        seen[size_t(pairs[i].index)]++;
    }
    for (int s : seen) EXPECT_EQ(s, 1);
}

TEST(FaceRings, HoarePartitionSortOrdersAndKeepsItsOwnTieOrder)
{
    // Equal keys come out in the partitioning's order, not the input's.
    std::vector<KeyIndexPair> ties = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
    sortKeyIndexPairsDescending(ties.data(), 0, 3);
    const int tieOrder[4] = {2, 3, 0, 1};  // traced by hand through the partitions
    for (int i = 0; i < 4; i++) EXPECT_EQ(ties[size_t(i)].index, tieOrder[i]);
    std::vector<KeyIndexPair> mixed = {{0.5f, 0}, {0.2f, 1}, {0.5f, 2}, {0.9f, 3}, {0.2f, 4}};
    sortKeyIndexPairsDescending(mixed.data(), 0, 4);
    const int mixedOrder[5] = {3, 2, 0, 4, 1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(mixed[size_t(i)].index, mixedOrder[i]) << i;
    // Long ascending input (the worst case for the first-element pivot).
    std::vector<KeyIndexPair> big;
    for (int i = 0; i < 20000; i++) big.push_back({float(i % 977) + i * 1e-3f, i});
    sortKeyIndexPairsDescending(big.data(), 0, int(big.size()) - 1);
    expectSortedPermutation(big, 20000);
}

}  // namespace
