// Face topology: vertex pointers, the neighbour table, the oriented edge
// searches, the tag reset and the smoothing-group spread.
#include "mesh/face_topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

void expectNeighbours(const MeshObject* object, int face, int n0, int n1, int n2)
{
    SCOPED_TRACE(testing::Message() << "face " << face);
    EXPECT_EQ(object->faces[face].neighbour[0], n0);
    EXPECT_EQ(object->faces[face].neighbour[1], n1);
    EXPECT_EQ(object->faces[face].neighbour[2], n2);
}

// Face normals from the corners, as the normal routines leave them.
void setFaceNormals(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& f = object->faces[i];
        const Vector3& a = object->vertices[f.v[0]].pos;
        const Vector3& b = object->vertices[f.v[1]].pos;
        const Vector3& c = object->vertices[f.v[2]].pos;
        Vector3 p = {c.x - a.x, c.y - a.y, c.z - a.z}, q = {b.x - a.x, b.y - a.y, b.z - a.z};
        vec3Cross(&f.normal, &p, &q);
        vec3Normalize(&f.normal);
    }
}

TEST(FaceVertexPointers, PointAtTheNumberedVertices)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 1, 0}, {0, 3, -1}});
    refreshFaceVertexPointers(object.get());
    EXPECT_EQ(object->faces[0].vp[0], &object->vertices[2]);
    EXPECT_EQ(object->faces[0].vp[2], &object->vertices[0]);
    EXPECT_EQ(object->faces[1].vp[0], &object->vertices[0]);
    EXPECT_EQ(object->faces[1].vp[1], nullptr);  // outside the vertex array
    EXPECT_EQ(object->faces[1].vp[2], nullptr);
}

TEST(FaceNeighbours, TwoTrianglesShareOneEdge)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    computeFaceNeighbours(object.get());
    EXPECT_EQ(object->neighboursReady, 1);
    expectNeighbours(object.get(), 0, -1, 1, -1);
    expectNeighbours(object.get(), 1, 0, -1, -1);
}

TEST(FaceNeighbours, OrientationIsNotLookedAtByTheTable)
{
    // Both faces run 1 -> 2: an inconsistently oriented pair.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {3, 1, 2}});
    computeFaceNeighbours(object.get());
    EXPECT_EQ(object->faces[0].neighbour[1], 1);
    EXPECT_EQ(object->faces[1].neighbour[1], 0);
    EXPECT_EQ(findFaceAcrossEdge12(object.get(), 0), -1);  // the oriented search wants 2 -> 1
    EXPECT_EQ(findFaceAcrossEdge12(object.get(), 1), -1);
}

// The rule read directly: across edge e (a, b) of face j lies the lowest
// other face that names both a and b; -1 when there is none or a or b lies
// outside the vertex array.
int lowestOtherFaceNamingBoth(const MeshObject* object, int j, int e)
{
    const int a = object->faces[j].v[e], b = object->faces[j].v[(e + 1) % 3];
    if (a < 0 || a >= object->vertexCount || b < 0 || b >= object->vertexCount) return -1;
    auto names = [&](int face, int v) {
        const int32_t* c = object->faces[face].v;
        return c[0] == v || c[1] == v || c[2] == v;
    };
    for (int g = 0; g < object->faceCount; g++)
        if (g != j && names(g, a) && names(g, b)) return g;
    return -1;
}

// Every edge's neighbour against the rule; the count of those that differ.
int neighboursAgainstTheRule(const MeshObject* object)
{
    int wrong = 0;
    for (int j = 0; j < object->faceCount; j++)
        for (int e = 0; e < 3; e++) wrong += object->faces[j].neighbour[e] != lowestOtherFaceNamingBoth(object, j, e);
    return wrong;
}

// Faces of random corners in -1 .. vertices (-1 and `vertices` lie outside
// the array); with threeDifferent none names one vertex inside it twice.
std::vector<meshtest::Tri> randomCorners(std::mt19937& rng, int vertices, int faces, bool threeDifferent)
{
    std::uniform_int_distribution<int> corner(-1, vertices);
    auto inside = [&](int v) { return v >= 0 && v < vertices; };
    std::vector<meshtest::Tri> corners;
    while (static_cast<int>(corners.size()) < faces) {
        const meshtest::Tri t{corner(rng), corner(rng), corner(rng)};
        const bool repeats = (inside(t.a) && (t.a == t.b || t.a == t.c)) || (inside(t.b) && t.b == t.c);
        if (!threeDifferent || !repeats) corners.push_back(t);
    }
    return corners;
}

// Random faces of three different vertices (some outside the array) over
// few vertices, then the same with one face that names a vertex twice put
// first, in the middle or last, then the first object again: each table
// against the rule. Faces of three vertices go through a table of vertex
// pairs, a face naming one twice sends the whole object to the per-vertex
// lists; the pair table left by a build given up must not reach the next.
TEST(FaceNeighbours, ObjectsWithAndWithoutAFaceNamingAVertexTwiceAgreeWithTheRule)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 30; round++) {
        const int vertices = 4 + round % 7, faces = 2 + (round * 5) % 50;
        std::vector<Vector3> points(static_cast<size_t>(vertices), Vector3{0, 0, 0});
        const std::vector<meshtest::Tri> corners = randomCorners(rng, vertices, faces, true);
        for (int place : {-1, 0, faces / 2, faces, -1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " repeat at " << place);
            std::vector<meshtest::Tri> withRepeat = corners;
            if (place >= 0) withRepeat.insert(withRepeat.begin() + place, meshtest::Tri{1, 1, 2});
            ObjectPtr object = meshtest::makeObject(points, withRepeat);
            computeFaceNeighbours(object.get());
            EXPECT_EQ(neighboursAgainstTheRule(object.get()), 0);
        }
    }
}

// Random faces over few vertices (shared and non-manifold edges, faces that
// name a vertex twice or a vertex outside the array) against the rule.
TEST(FaceNeighbours, AgreeWithTheLowestOtherFaceNamingBothCorners)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        const int vertices = 4 + round % 9, faces = 1 + (round * 7) % 60;
        std::vector<Vector3> points(static_cast<size_t>(vertices), Vector3{0, 0, 0});
        ObjectPtr object = meshtest::makeObject(points, randomCorners(rng, vertices, faces, false));
        computeFaceNeighbours(object.get());
        for (int j = 0; j < faces; j++)
            for (int e = 0; e < 3; e++) {
                SCOPED_TRACE(testing::Message() << "round " << round << " face " << j << " edge " << e);
                EXPECT_EQ(object->faces[j].neighbour[e], lowestOtherFaceNamingBoth(object.get(), j, e));
            }
    }
}

// Strips of separate sizes one after another on one thread, the largest
// beyond the working arrays kept from call to call: each table against the
// lowest other face holding the edge's two corners, read from a map of
// corner pairs.
TEST(FaceNeighbours, StripsOfEverySizeInTurnAgreeWithACornerPairMap)
{
    for (int columns : {3, 40000, 5, 1, 70000, 2, 12}) {
        SCOPED_TRACE(testing::Message() << "columns " << columns);
        std::vector<Vector3> points;
        for (int i = 0; i <= columns; i++) {
            points.push_back({float(i), 0, 0});
            points.push_back({float(i), 1, 0});
        }
        std::vector<meshtest::Tri> corners;
        for (int i = 0; i < columns; i++) {
            const int b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * i + 2, t1 = 2 * i + 3;
            corners.push_back({b0, b1, t0});
            corners.push_back({t0, b1, t1});
        }
        ObjectPtr object = meshtest::makeObject(points, corners);
        computeFaceNeighbours(object.get());
        std::map<std::pair<int, int>, std::vector<int>> holders;  // faces in ascending order
        for (int f = 0; f < object->faceCount; f++)
            for (int e = 0; e < 3; e++) {
                const int a = object->faces[f].v[e], b = object->faces[f].v[(e + 1) % 3];
                holders[{std::min(a, b), std::max(a, b)}].push_back(f);
            }
        int wrong = 0;
        for (int f = 0; f < object->faceCount; f++)
            for (int e = 0; e < 3; e++) {
                const int a = object->faces[f].v[e], b = object->faces[f].v[(e + 1) % 3];
                int expected = -1;
                for (int g : holders[{std::min(a, b), std::max(a, b)}])
                    if (g != f) {
                        expected = g;
                        break;
                    }
                if (object->faces[f].neighbour[e] != expected) wrong++;
            }
        EXPECT_EQ(wrong, 0);
        expectNeighbours(object.get(), 0, -1, 1, -1);  // the bottom and left borders, the diagonal
    }
}

TEST(FaceNeighbours, AClosedCubeAgreesWithTheOrientedSearches)
{
    ObjectPtr cube = meshtest::cube8();
    computeFaceNeighbours(cube.get());
    for (int f = 0; f < cube->faceCount; f++) {
        SCOPED_TRACE(testing::Message() << "face " << f);
        EXPECT_EQ(cube->faces[f].neighbour[0], findFaceAcrossEdge01(cube.get(), f));
        EXPECT_EQ(cube->faces[f].neighbour[1], findFaceAcrossEdge12(cube.get(), f));
        EXPECT_EQ(cube->faces[f].neighbour[2], findFaceAcrossEdge20(cube.get(), f));
        for (int e = 0; e < 3; e++) {
            int n = cube->faces[f].neighbour[e];
            ASSERT_GE(n, 0);
            ASSERT_NE(n, f);
            // The link is mutual.
            const int32_t* back = cube->faces[n].neighbour;
            EXPECT_TRUE(back[0] == f || back[1] == f || back[2] == f);
        }
    }
}

TEST(FaceNeighbours, SidesOfA24VertexCubeShareNoIndices)
{
    ObjectPtr cube = meshtest::cube24();
    computeFaceNeighbours(cube.get());
    for (int f = 0; f < cube->faceCount; f++) {
        int other = f ^ 1;  // the other triangle of the side
        int found = 0;
        for (int e = 0; e < 3; e++) {
            int n = cube->faces[f].neighbour[e];
            if (n == other) {
                found++;
            } else {
                EXPECT_EQ(n, -1) << f;
            }
        }
        EXPECT_EQ(found, 1) << f;
    }
}

TEST(FaceNeighbours, ANonManifoldEdgeNamesTheLowestOtherFace)
{
    // Three faces on edge 0-1.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                                            {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    computeFaceNeighbours(object.get());
    EXPECT_EQ(object->faces[0].neighbour[0], 1);
    EXPECT_EQ(object->faces[1].neighbour[0], 0);
    EXPECT_EQ(object->faces[2].neighbour[0], 0);
}

TEST(FaceNeighbours, AnObjectWithoutFacesIsLeftAlone)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}}, {});
    computeFaceNeighbours(object.get());
    EXPECT_EQ(object->neighboursReady, 0);
    object->neighboursReady = 1;
    computeFaceNeighboursWelded(object.get());
    EXPECT_EQ(object->neighboursReady, 1);
}

TEST(FaceNeighbours, OutOfRangeCornersHaveNoNeighbours)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 9}, {1, 0, 2}});
    computeFaceNeighbours(object.get());
    expectNeighbours(object.get(), 0, 1, -1, -1);
    expectNeighbours(object.get(), 1, 0, -1, -1);
}

TEST(FaceNeighboursWelded, KeepsEachFacesIndexInItsGroupWord)
{
    ObjectPtr cube = meshtest::cube8();
    for (int f = 0; f < cube->faceCount; f++) {
        cube->faces[f].tag = 5;
        cube->faces[f].group = 99;
    }
    cube->modified = 0;
    ObjectPtr plain(MeshObject_duplicate(cube.get()));
    computeFaceNeighbours(plain.get());
    computeFaceNeighboursWelded(cube.get());
    EXPECT_EQ(cube->neighboursReady, 1);
    EXPECT_EQ(cube->modified, 1);
    for (int f = 0; f < cube->faceCount; f++) {
        EXPECT_EQ(cube->faces[f].tag, 0);
        EXPECT_EQ(cube->faces[f].group, f);
        for (int e = 0; e < 3; e++) EXPECT_EQ(cube->faces[f].neighbour[e], plain->faces[f].neighbour[e]);
    }
}

TEST(OrientedEdgeSearch, FindsTheLowestFaceWithTheEdgeReversed)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}},
                                            {{0, 1, 2}, {1, 0, 4}, {3, 1, 0}, {2, 1, 3}});
    EXPECT_EQ(findFaceAcrossEdge01(object.get(), 0), 1);  // 1 -> 0 as its first edge
    EXPECT_EQ(findFaceAcrossEdge12(object.get(), 0), 3);
    EXPECT_EQ(findFaceAcrossEdge20(object.get(), 0), -1);
    EXPECT_EQ(findFaceAcrossEdge12(object.get(), 2), 0);  // its 1 -> 0 is face 0's 0 -> 1, not face 1's 1 -> 0
    EXPECT_EQ(findFaceAcrossEdge01(object.get(), -1), -1);
    EXPECT_EQ(findFaceAcrossEdge01(object.get(), 4), -1);
}

TEST(ClearMeshTags, ZeroesTheTagWordsOnly)
{
    ObjectPtr object = meshtest::cube8();
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 3;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        face.ref = 2;
        face.tag = 4;
        face.select = 5;
        face.texture = 6;
        face.texture2 = 7;
        face.group = 8;
        face.aux = 9;
        face.normal = {0, 1, 0};
        face.cornerUV[0] = {0.5f, 0.25f};
        face.select2 = 11;
    }
    clearMeshTags(object.get());
    for (int i = 0; i < object->vertexCount; i++) EXPECT_EQ(object->vertices[i].mark, 0);
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        EXPECT_EQ(face.ref, 0);
        EXPECT_EQ(face.tag, 0);
        EXPECT_EQ(face.select, 0);
        EXPECT_EQ(face.texture, 0);
        EXPECT_EQ(face.texture2, 0);
        EXPECT_EQ(face.group, 0);
        EXPECT_EQ(face.aux, 0);
        EXPECT_EQ(face.normal.y, 1.0f);
        EXPECT_EQ(face.cornerUV[0].x, 0.5f);
        EXPECT_EQ(face.select2, 11);
    }
}

TEST(SmoothingGroup, StaysOnTheSeedsSideOfACube)
{
    ObjectPtr cube = meshtest::cube8();
    setFaceNormals(cube.get());
    computeFaceNeighbours(cube.get());
    spreadSmoothingGroup(cube.get(), 4, 4, 9);
    for (int f = 0; f < cube->faceCount; f++) EXPECT_EQ(cube->faces[f].tag, (f == 4 || f == 5) ? 9 : 0) << f;
}

TEST(SmoothingGroup, BadArgumentsDoNothing)
{
    ObjectPtr cube = meshtest::cube8();
    setFaceNormals(cube.get());
    computeFaceNeighbours(cube.get());
    spreadSmoothingGroup(cube.get(), 12, 0, 3);  // start outside the faces
    spreadSmoothingGroup(cube.get(), 0, -1, 3);  // seed outside the faces
    spreadSmoothingGroup(cube.get(), 0, 0, 0);   // 0 would never mark a face as entered
    for (int f = 0; f < cube->faceCount; f++) EXPECT_EQ(cube->faces[f].tag, 0);
}

TEST(SmoothingGroup, AGroupOfAHundredThousandFacesNeedsNoDeepStack)
{
    ObjectPtr grid = meshtest::flatGrid(224);  // 100,352 faces
    ASSERT_GT(grid->faceCount, 100000);
    setFaceNormals(grid.get());
    computeFaceNeighbours(grid.get());
    spreadSmoothingGroup(grid.get(), 0, 0, 1);
    for (int f = 0; f < grid->faceCount; f++) ASSERT_EQ(grid->faces[f].tag, 1) << f;
}

}  // namespace

namespace {

// The object with every face on three vertices of its own, copies of its
// corners bit for bit (position and texture coordinates), as a re-mesh
// leaves its regions; with `extra`, one more face on three new vertices at
// those positions after them.
ObjectPtr separateFaces(const MeshObject* o, const std::vector<Vector3>& extra = {})
{
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < o->faceCount; i++) {
        for (int k = 0; k < 3; k++) p.push_back(o->vertices[o->faces[i].v[k]].pos);
        f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    for (const Vector3& e : extra) p.push_back(e);
    if (!extra.empty()) f.push_back({3 * o->faceCount, 3 * o->faceCount + 1, 3 * o->faceCount + 2});
    ObjectPtr s = meshtest::makeObject(p, f);
    for (int i = 0; i < o->faceCount; i++)
        for (int k = 0; k < 3; k++) s->vertices[3 * i + k].uv = o->vertices[o->faces[i].v[k]].uv;
    return s;
}

// A 20 x 20 grid of separate faces with a texture coordinate on each vertex.
ObjectPtr separateGrid()
{
    ObjectPtr g = meshtest::flatGrid(20);
    for (int v = 0; v < g->vertexCount; v++) g->vertices[v].uv = Vector2{g->vertices[v].pos.x, 0.25f * v};
    return separateFaces(g.get());
}

// Objects for the welded neighbour builds: spheres and grids above the
// sort's least vertex count (their copies reordered), a cube whose sides
// share no vertices (joined by the weld only), faces naming a vertex twice
// or one out of range (the welded build's fallback), a non-manifold edge;
// and objects whose faces lie on copies of their corners (joined by the
// weld only): copies alone, with a copy moved within the weld's bound, with
// zeros of both signs, with coordinates that are not finite, with copies at
// one position whose first or second texture coordinates lie far apart, with
// a face naming one position twice, with an edge of three faces, below the
// sort's least vertex count, and far from the origin.
struct WeldedCase {
    const char* name;
    ObjectPtr (*build)();
};
const WeldedCase kWeldedCases[] = {
    {"seamless sphere",
     [] {
         return meshtest::seamlessSphere({0.3f, -0.2f, 0.1f}, 36);
     }},
    {"uv sphere", [] { return meshtest::uvSphere(2.0f, 17, 23); }},
    {"cube sphere", [] { return meshtest::cubeSphere(1.5f, 9); }},
    {"flat grid", [] { return meshtest::flatGrid(40); }},
    {"cube of separate sides", [] { return meshtest::cube24(); }},
    {"a face naming a vertex twice",
     [] {
         ObjectPtr o = meshtest::flatGrid(20);
         o->faces[37].v[2] = o->faces[37].v[0];
         return o;
     }},
    {"a corner out of range",
     [] {
         ObjectPtr o = meshtest::flatGrid(20);
         o->faces[11].v[1] = o->vertexCount + 5;
         o->faces[12].v[0] = -3;
         return o;
     }},
    {"a non-manifold edge",
     [] {
         return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
                                     {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 5, 2}});
     }},
    {"a uv sphere of separate faces", [] { return separateFaces(meshtest::uvSphere(2.0f, 17, 23).get()); }},
    {"a seamless sphere of separate faces",
     [] {
         return separateFaces(meshtest::seamlessSphere({0.3f, -0.2f, 0.1f}, 36).get());
     }},
    {"a grid of separate faces", separateGrid},
    {"separate faces, one copy moved within the weld's bound",
     [] {
         ObjectPtr o = separateGrid();
         o->vertices[100].pos.x += 0.25f * toleranceSmall;
         return o;
     }},
    {"separate faces, zeros of both signs",
     [] {
         ObjectPtr o = separateGrid();
         int flipped = 0;
         for (int v = 0; v < o->vertexCount; v += 2)
             if (o->vertices[v].pos.x == 0.0f) {
                 o->vertices[v].pos.x = -0.0f;
                 flipped++;
             }
         EXPECT_GT(flipped, 0);
         return o;
     }},
    {"separate faces, coordinates not finite",
     [] {
         ObjectPtr o = separateGrid();
         o->vertices[30].pos.y = std::numeric_limits<float>::quiet_NaN();
         o->vertices[61].uv.x = std::numeric_limits<float>::infinity();
         o->vertices[92].pos.z = -std::numeric_limits<float>::infinity();
         return o;
     }},
    {"separate faces, copies with texture coordinates far apart",
     [] {
         ObjectPtr o = separateGrid();
         for (int v = 0; v < o->vertexCount; v++)
             if ((v / 3) % 4 == 1) o->vertices[v].uv.x += 250.0f;
         return o;
     }},
    {"separate faces, the other coordinates not finite",
     [] {
         ObjectPtr o = separateGrid();
         o->vertices[45].pos.x = std::numeric_limits<float>::infinity();
         o->vertices[77].uv.y = std::numeric_limits<float>::quiet_NaN();
         return o;
     }},
    {"separate faces, copies with second texture coordinates far apart",
     [] {
         ObjectPtr o = separateGrid();
         for (int v = 0; v < o->vertexCount; v++)
             if ((v / 3) % 4 == 2) o->vertices[v].uv.y -= 250.0f;
         return o;
     }},
    {"separate faces, one naming a position twice",
     [] {
         ObjectPtr o = separateGrid();
         o->vertices[3 * 45 + 2].pos = o->vertices[3 * 45].pos;
         return o;
     }},
    {"separate faces, an edge of three faces",
     [] {
         ObjectPtr g = meshtest::flatGrid(20);
         const MeshFace& f = g->faces[7];
         return separateFaces(g.get(), {g->vertices[f.v[1]].pos, g->vertices[f.v[0]].pos, Vector3{0.0f, 0.0f, 3.0f}});
     }},
    {"a few separate faces", [] { return separateFaces(meshtest::cube8().get()); }},
    {"separate faces far from the origin",
     [] {
         ObjectPtr o = separateGrid();
         for (int v = 0; v < o->vertexCount; v++) {
             o->vertices[v].pos.x = 1.0e7f * o->vertices[v].pos.x + 3.0e7f;
             o->vertices[v].pos.y *= 1.0e7f;
         }
         return o;
     }},
};

// Tags, group words and neighbour words the builds must overwrite or keep.
void markFaces(MeshObject* o)
{
    for (int f = 0; f < o->faceCount; f++) {
        o->faces[f].tag = f % 3 - 1;
        o->faces[f].group = -7;
        for (int e = 0; e < 3; e++) o->faces[f].neighbour[e] = 12345 + e;
    }
}

}  // namespace

// The sorted-copy build (computeFaceNeighboursWeldedWithCopy, its copy
// freed) writes what the welded build writes: each face's neighbours, tag
// and group word, and the object's flags.
TEST(FaceNeighboursWelded, TheSortedCopyBuildGivesTheWeldedBuildsTable)
{
    for (const WeldedCase& c : kWeldedCases) {
        SCOPED_TRACE(c.name);
        ObjectPtr welded = c.build(), sorted = c.build();
        markFaces(welded.get());
        markFaces(sorted.get());
        computeFaceNeighboursWelded(welded.get());
        deleteMeshObject(computeFaceNeighboursWeldedWithCopy(sorted.get()));
        EXPECT_EQ(sorted->neighboursReady, welded->neighboursReady);
        EXPECT_EQ(sorted->modified, welded->modified);
        ASSERT_EQ(sorted->faceCount, welded->faceCount);
        int differing = 0, joined = 0;
        for (int f = 0; f < welded->faceCount; f++) {
            const MeshFace &p = welded->faces[f], &q = sorted->faces[f];
            differing +=
                std::memcmp(p.neighbour, q.neighbour, sizeof p.neighbour) != 0 || p.tag != q.tag || p.group != q.group;
            for (int e = 0; e < 3; e++) joined += p.neighbour[e] >= 0;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(joined, 0);
    }
}

// The build for a subset of the faces gives those faces the whole table's
// neighbours and leaves the other faces' words and every tag alone, for
// every object above and subsets of none, one, some and all of the faces
// (and a flag array shorter than the faces).
TEST(FaceNeighboursWelded, TheBuildForSomeFacesGivesThoseFacesTheWholeTablesNeighbours)
{
    struct Subset {
        const char* name;
        bool (*wanted)(int face, int faces);
        bool shortFlags;
    } subsets[] = {
        {"none", [](int, int) { return false; }, false},
        {"all", [](int, int) { return true; }, false},
        {"face 0", [](int f, int) { return f == 0; }, false},
        {"every third", [](int f, int) { return f % 3 == 1; }, false},
        {"the first half, flags for half", [](int f, int n) { return f < n / 2; }, true},
    };
    for (const WeldedCase& c : kWeldedCases)
        for (const Subset& s : subsets) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << s.name);
            ObjectPtr whole = c.build(), some = c.build();
            markFaces(whole.get());
            markFaces(some.get());
            some->modified = 0;
            const int n = some->faceCount;
            std::vector<uint8_t> wanted(static_cast<std::size_t>(s.shortFlags ? n / 2 : n));
            for (std::size_t f = 0; f < wanted.size(); f++) wanted[f] = s.wanted(static_cast<int>(f), n);
            computeFaceNeighboursWelded(whole.get());
            computeFaceNeighboursWeldedFor(some.get(), wanted);
            EXPECT_EQ(some->neighboursReady, 1);
            EXPECT_EQ(some->modified, 1);
            int differing = 0, kept = 0;
            for (int f = 0; f < n; f++) {
                const MeshFace &p = whole->faces[f], &q = some->faces[f];
                const bool w = static_cast<std::size_t>(f) < wanted.size() && wanted[static_cast<std::size_t>(f)];
                if (w) differing += std::memcmp(p.neighbour, q.neighbour, sizeof p.neighbour) != 0;
                else
                    for (int e = 0; e < 3; e++) kept += q.neighbour[e] == 12345 + e;
                differing += q.group != f || q.tag != f % 3 - 1;
            }
            EXPECT_EQ(differing, 0);
            int unwanted = 0;
            for (int f = 0; f < n; f++)
                unwanted += !(static_cast<std::size_t>(f) < wanted.size() && wanted[static_cast<std::size_t>(f)]);
            EXPECT_EQ(kept, 3 * unwanted);
        }
}
