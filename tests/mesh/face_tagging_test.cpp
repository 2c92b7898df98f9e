// Face tagging and grouping: the flood fills, plane groupings, the
// connected-piece labelling and the tag command word.
#include "mesh/face_tagging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/face_topology.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

void setFaceNormals(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) computeFaceLocalNormal(&object->faces[i], object);
}

ObjectPtr withNormals(ObjectPtr object)
{
    setFaceNormals(object.get());
    return object;
}

std::set<int> tagged(const MeshObject* object, int value)
{
    std::set<int> faces;
    for (int i = 0; i < object->faceCount; i++) {
        if (object->faces[i].tag == value) faces.insert(i);
    }
    return faces;
}

// Two unit squares in the plane y = 0, apart from each other.
ObjectPtr twoSquares()
{
    return withNormals(
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {3, 0, 0}, {4, 0, 0}, {4, 0, 1}, {3, 0, 1}},
                             {{0, 2, 1}, {0, 3, 2}, {4, 6, 5}, {4, 7, 6}}));
}

TEST(CoplanarFill, ATenByTenGridIsOnePlane)
{
    for (int start : {0, 57, 199}) {
        ObjectPtr grid = withNormals(meshtest::flatGrid(10));
        ASSERT_EQ(grid->faceCount, 200);
        tagCoplanarFaces(grid.get(), start, start, 4);
        EXPECT_EQ(tagged(grid.get(), 4).size(), 200u) << start;
    }
    ObjectPtr grid = withNormals(meshtest::flatGrid(10));
    EXPECT_EQ(applyTagCommand(grid.get(), 0x1000000), 2);
    EXPECT_EQ(tagged(grid.get(), 1).size(), 200u);
}

TEST(CoplanarFill, TheRegionDoesNotDependOnTheStart)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    for (int start = 0; start < cube->faceCount; start++) {
        ObjectPtr copy(MeshObject_duplicate(cube.get()));
        tagCoplanarFaces(copy.get(), start, start, 1);
        int side = start / 2;
        EXPECT_EQ(tagged(copy.get(), 1), (std::set<int>{2 * side, 2 * side + 1})) << start;
    }
}

TEST(CoplanarFill, TheTableFillReachesTheSameFaces)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(6));
    computeFaceNeighbours(grid.get());
    tagCoplanarFacesByTable(grid.get(), 11, 11, 2);
    EXPECT_EQ(tagged(grid.get(), 2).size(), 72u);
}

TEST(CoplanarFill, AZeroNormalJoinsTheTagButNotTheMark)
{
    // Face 2 is degenerate (its normal is zero) and lies between the others.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 2}},
                                            {{0, 2, 1}, {1, 2, 3}, {2, 3, 3}, {3, 2, 4}});
    setFaceNormals(object.get());
    ASSERT_EQ(object->faces[2].normal.y, 0.0f);
    tagCoplanarFaces(object.get(), 0, 0, 1);
    EXPECT_EQ(object->faces[2].tag, 1);
    markCoplanarFaces(object.get(), 0, 0, 1);
    EXPECT_EQ(object->faces[2].select, 0);
    EXPECT_EQ(object->faces[0].select, 1);
}

TEST(CoplanarFill, AStartFaceThatFailsItsTestTagsNothing)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(3));
    grid->faces[4].normal = {0, 0.5f, 0};  // length 0.5: neither close to itself nor degenerate
    tagCoplanarFaces(grid.get(), 4, 4, 3);
    EXPECT_TRUE(tagged(grid.get(), 3).empty());
    // The command word still gives it its group.
    ObjectPtr first = withNormals(meshtest::flatGrid(3));
    first->faces[0].normal = {0, 0.5f, 0};
    EXPECT_EQ(applyTagCommand(first.get(), 0x1000000), 3);
    EXPECT_EQ(first->faces[0].tag, 1);
    EXPECT_EQ(tagged(first.get(), 2).size(), 17u);
}

TEST(CoplanarFill, FacesAndValuesOutsideTheirRangeDoNothing)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(2));
    tagCoplanarFaces(grid.get(), 8, 0, 1);
    tagCoplanarFaces(grid.get(), 0, -1, 1);
    tagCoplanarFaces(grid.get(), 0, 0, 0);
    markCoplanarFaces(grid.get(), 0, 0, 0x10000);  // reads 0 as a 16-bit mark
    tagConnectedFaces(grid.get(), -3, 0, 1);
    for (int i = 0; i < grid->faceCount; i++) {
        EXPECT_EQ(grid->faces[i].tag, 0);
        EXPECT_EQ(grid->faces[i].select, 0);
    }
}

TEST(CoplanarFill, AHundredThousandFacesNeedNoDeepStack)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(224));  // 100,352 faces
    tagCoplanarFaces(grid.get(), 0, 0, 1);
    EXPECT_EQ(tagged(grid.get(), 1).size(), static_cast<size_t>(grid->faceCount));
    markCoplanarFaces(grid.get(), grid->faceCount - 1, 0, 2);
    for (int i = 0; i < grid->faceCount; i++) ASSERT_EQ(grid->faces[i].select, 2);
}

TEST(CoplanarFill, LargeMeshesReachWhatTheEdgeSearchesReach)
{
    // A 12 x 12 grid (288 faces) with some faces turned over, so that the
    // oriented searches stop at them; the region must be the one a walk over
    // findFaceAcrossEdge01/12/20 finds.
    ObjectPtr grid = meshtest::flatGrid(12);
    for (int f = 0; f < grid->faceCount; f += 7) std::swap(grid->faces[f].v[1], grid->faces[f].v[2]);
    setFaceNormals(grid.get());
    for (int f = 0; f < grid->faceCount; f++) grid->faces[f].normal = {0, 1, 0};  // every face passes the test
    std::set<int> want{5};
    std::vector<int> work{5};
    while (!work.empty()) {
        int f = work.back();
        work.pop_back();
        for (int n : {findFaceAcrossEdge01(grid.get(), f), findFaceAcrossEdge12(grid.get(), f),
                      findFaceAcrossEdge20(grid.get(), f)}) {
            if (n >= 0 && want.insert(n).second) work.push_back(n);
        }
    }
    ASSERT_GT(want.size(), 10u);
    ASSERT_LT(want.size(), static_cast<size_t>(grid->faceCount));
    tagCoplanarFaces(grid.get(), 5, 5, 1);
    EXPECT_EQ(tagged(grid.get(), 1), want);
}

TEST(CoplanarFill, FineAndSameMaterialTests)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(4));
    // A slight bend on the last row: within the medium tolerance, not the fine one.
    for (int i = 24; i < 32; i++) grid->faces[i].normal = {0, 0.9999f, 0.01414f};
    tagCoplanarFacesFine(grid.get(), 0, 0, 1);
    EXPECT_EQ(tagged(grid.get(), 1).size(), 24u);
    ObjectPtr material = withNormals(meshtest::flatGrid(4));
    for (int i = 0; i < 16; i++) material->faces[i].texture = 3;  // the first two rows
    tagCoplanarSameMaterial(material.get(), 0, 0, 1);
    EXPECT_EQ(tagged(material.get(), 1).size(), 16u);
}

TEST(CoplanarFill, MappedFacesStopAtATextureSeam)
{
    // uv = (x, z) / 4 over the grid in y = 0 (a plane through the origin),
    // except a seam: the last column of vertices is mapped elsewhere.
    ObjectPtr grid = withNormals(meshtest::flatGrid(4));
    for (int i = 0; i < grid->vertexCount; i++) {
        const Vector3& p = grid->vertices[i].pos;
        grid->vertices[i].uv = {p.x / 4, p.z / 4};
    }
    tagMappedCoplanarFaces(grid.get(), 0, 0, 1);
    EXPECT_EQ(tagged(grid.get(), 1).size(), 32u);
    ObjectPtr seam = withNormals(meshtest::flatGrid(4));
    for (int i = 0; i < seam->vertexCount; i++) {
        const Vector3& p = seam->vertices[i].pos;
        seam->vertices[i].uv = {p.x / 4 + (p.x == 4 ? 0.5f : 0.0f), p.z / 4};
    }
    tagMappedCoplanarFaces(seam.get(), 0, 0, 1);
    std::set<int> faces = tagged(seam.get(), 1);
    EXPECT_GT(faces.size(), 8u);
    EXPECT_LT(faces.size(), 32u);
    for (int f : faces) {  // no face with a corner on the seam
        for (int k = 0; k < 3; k++) EXPECT_LT(seam->vertices[seam->faces[f].v[k]].pos.x, 4.0f) << f;
    }
}

TEST(CoplanarFill, GroupFillsWidenTheFaceRange)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(4));
    computeFaceNeighbours(grid.get());
    for (int i = 0; i < grid->faceCount; i++) grid->faces[i].tag = (i >= 8 && i < 24) ? 5 : 1;
    grid->floodMin = grid->floodMax = 12;
    markCoplanarFacesInGroup(grid.get(), 12, 12, 7, 5);
    for (int i = 0; i < grid->faceCount; i++) EXPECT_EQ(grid->faces[i].select, (i >= 8 && i < 24) ? 7 : 0) << i;
    EXPECT_EQ(grid->floodMin, 8);
    EXPECT_EQ(grid->floodMax, 23);
}

TEST(CoplanarFill, GroupFillsMarkWhatTheirTestReachesFromTheStart)
{
    // Grids with faces of another group, tilted, small and already marked
    // faces, neighbour entries out of range and named twice; the faces marked
    // are found here by a breadth-first walk through the faces that pass.
    struct Case {
        int n;
        uint32_t seed;
        int start;
    };
    const Case cases[] = {{6, 1, 0}, {6, 2, 17}, {10, 3, 55}, {10, 4, 199}, {24, 5, 300}, {24, 6, 1000}, {40, 7, 1601}};
    int reachedInAll = 0, blockedInAll = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        ObjectPtr grid = withNormals(meshtest::flatGrid(c.n));
        computeFaceNeighbours(grid.get());
        MeshObject* o = grid.get();
        const int m = o->faceCount;
        uint32_t s = c.seed;
        auto next = [&s] {
            s = s * 1664525u + 1013904223u;
            return s >> 8;
        };
        for (int i = 0; i < m; i++) {
            MeshFace& f = o->faces[i];
            f.tag = next() % 12 == 0 ? 1 : 5;
            if (next() % 10 == 0) f.normal = {0.0f, 0.6f, 0.8f};
            f.size = next() % 6 == 0 ? 0.005f : 1.0f;
            f.select = next() % 14 == 0 ? 2 : 0;
            if (next() % 11 == 0) f.neighbour[next() % 3] = next() % 2 ? m + 3 : -7;
            if (next() % 13 == 0) f.neighbour[1] = f.neighbour[0];
        }
        const int start = c.start % m;
        o->faces[start].tag = 5;
        o->faces[start].select = 0;
        const Vector3 r = o->faces[start].normal;
        auto passes = [&](int k) {
            const MeshFace& f = o->faces[k];
            const float d = f.normal.x * r.x + f.normal.y * r.y + f.normal.z * r.z;
            return f.select == 0 && f.tag == 5 && (d > 1.0f - toleranceSmall || f.size < 0.01f);
        };
        std::vector<int16_t> expected(static_cast<size_t>(m));
        for (int i = 0; i < m; i++) expected[static_cast<size_t>(i)] = o->faces[i].select;
        std::vector<int> queue = {start};
        expected[static_cast<size_t>(start)] = 7;
        int lo = start, hi = start;
        for (size_t q = 0; q < queue.size(); q++) {
            for (int e = 0; e < 3; e++) {
                const int j = o->faces[queue[q]].neighbour[e];
                if (j < 0 || j >= m || expected[static_cast<size_t>(j)] == 7 || !passes(j)) continue;
                expected[static_cast<size_t>(j)] = 7;
                queue.push_back(j);
                lo = std::min(lo, j);
                hi = std::max(hi, j);
            }
        }
        for (int i = 0; i < m; i++) blockedInAll += o->faces[i].select == 2;
        o->floodMin = o->floodMax = start;
        markCoplanarFacesInGroup(o, start, start, 7, 5);
        for (int i = 0; i < m; i++) EXPECT_EQ(o->faces[i].select, expected[static_cast<size_t>(i)]) << "face " << i;
        EXPECT_EQ(o->floodMin, lo);
        EXPECT_EQ(o->floodMax, hi);
        reachedInAll += static_cast<int>(queue.size());
        // A second fill from a marked face marks nothing more.
        markCoplanarFacesInGroup(o, start, start, 9, 5);
        for (int i = 0; i < m; i++) EXPECT_NE(o->faces[i].select, 9);
    }
    EXPECT_GT(reachedInAll, 100);
    EXPECT_GT(blockedInAll, 50);
}

TEST(FacesOnPlane, ConnectivityIsNotRequired)
{
    ObjectPtr squares = twoSquares();
    squares->faces[3].select = 9;  // already marked: left alone
    markFacesOnPlane(squares.get(), 0, 2);
    EXPECT_EQ(squares->faces[0].select, 2);
    EXPECT_EQ(squares->faces[1].select, 2);
    EXPECT_EQ(squares->faces[2].select, 2);
    EXPECT_EQ(squares->faces[3].select, 9);
    // A parallel plane one unit up is another plane.
    for (int i = 4; i < 8; i++) squares->vertices[i].pos.y = 1;
    for (int i = 0; i < 4; i++) squares->faces[i].select = 0;
    markFacesOnPlane(squares.get(), 0, 2);
    EXPECT_EQ(squares->faces[2].select, 0);
    markFacesOnPlane(squares.get(), 4, 2);  // outside the faces: nothing
}

TEST(TagCommand, GroupsOfACubeAndOfTwoSquares)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    EXPECT_EQ(applyTagCommand(cube.get(), 0x1000000), 7);
    for (int f = 0; f < 12; f++) EXPECT_EQ(cube->faces[f].tag, f / 2 + 1);
    EXPECT_EQ(applyTagCommand(cube.get(), 0x20000000), 7);
    ObjectPtr squares = twoSquares();
    EXPECT_EQ(applyTagCommand(squares.get(), 0x1000000), 3);   // two connected groups
    EXPECT_EQ(applyTagCommand(squares.get(), 0x20000000), 2);  // one plane
    EXPECT_EQ(tagged(squares.get(), 1).size(), 4u);
    EXPECT_EQ(applyTagCommand(squares.get(), 0x1000000 | 0x20000000), 2);  // the plane groups win
}

TEST(TagCommand, PlaneGroupsTakeDegenerateFacesOnThePlane)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {5, 0, 5}, {6, 0, 5}, {5, 3, 5}},
                                            {{0, 2, 1}, {3, 4, 4}, {5, 4, 4}});
    setFaceNormals(object.get());
    EXPECT_EQ(applyTagCommand(object.get(), 0x20000000), 3);
    EXPECT_EQ(object->faces[1].tag, 1);  // zero normal, first corner on y = 0
    EXPECT_EQ(object->faces[2].tag, 2);  // zero normal, first corner off the plane
}

TEST(TagCommand, SettingBits)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    EXPECT_EQ(applyTagCommand(cube.get(), 0x2000000 | 5), 0);
    for (int f = 0; f < 12; f++) EXPECT_EQ(cube->faces[f].tag, 5);
    applyTagCommand(cube.get(), 0x4000000 | 0x8000000 | 0x10000000 | 0x12345);
    for (int f = 0; f < 12; f++) {
        EXPECT_EQ(cube->faces[f].ref, 0x45);
        EXPECT_EQ(cube->faces[f].select, 0x2345);
        EXPECT_EQ(cube->faces[f].tag, 5);
    }
    for (int i = 0; i < cube->vertexCount; i++) EXPECT_EQ(cube->vertices[i].mark, 0x12345);
}

TEST(ConnectedPieces, EveryPieceOrOnlyTheMarkedOnes)
{
    ObjectPtr squares = twoSquares();
    EXPECT_EQ(labelConnectedPieces(squares.get()), 3);
    EXPECT_EQ(tagged(squares.get(), 1), (std::set<int>{0, 1}));
    EXPECT_EQ(tagged(squares.get(), 2), (std::set<int>{2, 3}));
    EXPECT_EQ(squares->neighboursReady, 1);

    ObjectPtr marked = twoSquares();
    marked->faces[2].select = 1;
    marked->faces[3].select = 1;
    EXPECT_EQ(labelConnectedPieces(marked.get()), 2);
    EXPECT_EQ(marked->faces[0].tag, 0);
    EXPECT_EQ(marked->faces[1].tag, 0);
    EXPECT_EQ(marked->faces[2].tag, 1);
    EXPECT_EQ(marked->faces[3].tag, 1);
}

TEST(ConnectedPieces, TheWeldedFormKeepsFaceIndicesInTheGroupWord)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    EXPECT_EQ(labelConnectedPiecesWelded(cube.get()), 2);
    for (int f = 0; f < cube->faceCount; f++) {
        EXPECT_EQ(cube->faces[f].tag, 1);
        EXPECT_EQ(cube->faces[f].group, f);
    }
}

}  // namespace

namespace {

// The faces of a flat grid marked by one fill from face 0 (the whole grid).
int marksOfAFill(int n)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(n));
    computeFaceNeighbours(grid.get());
    markCoplanarFaces(grid.get(), 0, 0, 3);
    int marked = 0;
    for (int i = 0; i < grid->faceCount; i++) marked += grid->faces[i].select == 3;
    return marked;
}

}  // namespace

TEST(CoplanarFill, FillsAfterALargeFillAndOnSeveralThreadsReachTheirWholeRegion)
{
    // A fill of 100,352 faces, whose pending stack is given back, then small
    // fills on the same thread and on two threads at once.
    EXPECT_EQ(marksOfAFill(224), 2 * 224 * 224);
    EXPECT_EQ(marksOfAFill(3), 18);
    int counts[2] = {0, 0};
    std::thread a([&] {
        for (int r = 0; r < 20; r++) counts[0] += marksOfAFill(8) == 128;
    });
    std::thread b([&] {
        for (int r = 0; r < 20; r++) counts[1] += marksOfAFill(5) == 50;
    });
    a.join();
    b.join();
    EXPECT_EQ(counts[0], 20);
    EXPECT_EQ(counts[1], 20);
}

// The prebuilt edge index answers what findFaceAcrossEdge01/12/20 answer, for
// every edge of every face of a mesh large enough to index: faces turned
// over, corners repeated within a face, directed edges held by two or three
// faces (copies of a face), and a corner outside the vertex array.
TEST(OrientedEdgeIndex, AnswersAsTheEdgeSearches)
{
    const std::vector<std::pair<const char*, void (*)(MeshObject*)>> cases = {
        {"plain", [](MeshObject*) {}},
        {"turned over",
         [](MeshObject* o) {
             for (int f = 0; f < o->faceCount; f += 7) std::swap(o->faces[f].v[1], o->faces[f].v[2]);
         }},
        {"repeated corners",
         [](MeshObject* o) {
             o->faces[30].v[2] = o->faces[30].v[0];
             o->faces[31].v[1] = o->faces[31].v[0];
             o->faces[40].v[0] = o->faces[40].v[1] = o->faces[40].v[2];
         }},
        {"copied faces",
         [](MeshObject* o) {
             for (int k = 0; k < 3; k++) {
                 o->faces[200].v[k] = o->faces[50].v[k];
                 o->faces[100].v[k] = o->faces[50].v[k];
                 o->faces[10].v[k] = o->faces[60].v[k];
             }
             std::swap(o->faces[10].v[1], o->faces[10].v[2]);
         }},
        {"corner outside", [](MeshObject* o) { o->faces[20].v[1] = o->vertexCount; }},
        {"negative corner", [](MeshObject* o) { o->faces[21].v[0] = -1; }},
    };
    for (const auto& [name, change] : cases) {
        ObjectPtr grid = meshtest::flatGrid(12);
        ASSERT_GT(grid->faceCount, 256);
        change(grid.get());
        OrientedEdgeIndex* index = newOrientedEdgeIndex(grid.get());
        for (int f = 0; f < grid->faceCount; f++) {
            EXPECT_EQ(orientedEdgeAcross(index, f, 0), findFaceAcrossEdge01(grid.get(), f)) << name << " " << f;
            EXPECT_EQ(orientedEdgeAcross(index, f, 1), findFaceAcrossEdge12(grid.get(), f)) << name << " " << f;
            EXPECT_EQ(orientedEdgeAcross(index, f, 2), findFaceAcrossEdge20(grid.get(), f)) << name << " " << f;
        }
        EXPECT_EQ(orientedEdgeAcross(index, -1, 0), -1) << name;
        EXPECT_EQ(orientedEdgeAcross(index, grid->faceCount, 0), -1) << name;
        deleteOrientedEdgeIndex(index);
    }
}
