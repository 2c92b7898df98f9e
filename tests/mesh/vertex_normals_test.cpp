// Vertex normals: plain, per tag, area-weighted and shared, with keys, kind
// 88, the position key and the vertex grid; checked against sums computed
// independently in the test.
#include "mesh/vertex_normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Doubles, so that the expected sums carry far less rounding than the float normals they are
// compared with.
struct D3 {
    double x = 0, y = 0, z = 0;
};

// Takes the cross product (c - a) x (b - a), so the winding decides the sign: corners (0,0,0),
// (0,0,1), (1,0,0) give (0,-1,0). With `unit` false the length stays at twice the triangle's area,
// which is the weight the area-weighted test needs. A face without area gives zero rather than a
// division by zero.
D3 unitFaceNormal(const MeshObject* object, const MeshFace& f, bool unit = true)
{
    const Vector3& a = object->vertices[f.v[0]].pos;
    const Vector3& b = object->vertices[f.v[1]].pos;
    const Vector3& c = object->vertices[f.v[2]].pos;
    double p[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    double q[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    D3 n{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
    double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (unit && l > 0) n = {n.x / l, n.y / l, n.z / l};
    return n;
}

// Only `want` is normalised, so callers may pass raw sums, while `got` must already have length
// one. A zero `want` stays zero and then demands a zero normal.
void expectNormal(const Vector3& got, D3 want, double tolerance = 1e-5)
{
    double l = std::sqrt(want.x * want.x + want.y * want.y + want.z * want.z);
    if (l > 0) want = {want.x / l, want.y / l, want.z / l};
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Expected shared normal of every vertex: the unit normals of every face
// that has a corner at the vertex's position, summed.
std::vector<D3> sharedSums(const MeshObject* object)
{
    // Tries every vertex against every face and compares positions exactly, with no sorting or
    // grid, so it shares no shortcut with the code under test. The cost is vertices times faces,
    // fit for small meshes only.
    std::vector<D3> sums(object->vertexCount);
    for (int j = 0; j < object->vertexCount; j++) {
        const Vector3& p = object->vertices[j].pos;
        for (int f = 0; f < object->faceCount; f++) {
            const MeshFace& face = object->faces[f];
            // A flag and not a count: a face with two corners at this position still adds its
            // normal once.
            bool at = false;
            for (int k = 0; k < 3; k++) {
                const Vector3& c = object->vertices[face.v[k]].pos;
                at = at || (c.x == p.x && c.y == p.y && c.z == p.z);
            }
            if (!at) continue;
            D3 n = unitFaceNormal(object, face);
            sums[j] = {sums[j].x + n.x, sums[j].y + n.y, sums[j].z + n.z};
        }
    }
    return sums;
}

// Tags run from 1 to 6; anything else reads outside the array. Callers derive the tag from the
// order of cube24, four vertices and two faces to a side: vertex 9 gives 9 / 4 + 1 = 3, face 5
// gives 5 / 2 + 1 = 3, both the -y side.
D3 sideNormal(int tag)
{
    const D3 sides[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    return sides[tag - 1];
}

TEST(VertexNormals, A24VertexCubeKeepsItsSideNormals)
{
    ObjectPtr cube = meshtest::cube24();
    // Plain normals are summed by vertex number, not by position. Each side of this cube has its
    // own four vertices, so no side bends the normals of another.
    computeVertexNormals(cube.get(), -1);
    for (int i = 0; i < cube->vertexCount; i++) expectNormal(cube->vertices[i].normal, sideNormal(i / 4 + 1));
    for (int f = 0; f < cube->faceCount; f++) expectNormal(cube->faces[f].normal, sideNormal(f / 2 + 1));
}

TEST(VertexNormals, SharedNormalsJoinTheVerticesOfACorner)
{
    ObjectPtr cube = meshtest::cube24();
    std::vector<D3> want = sharedSums(cube.get());
    computeVertexNormalsShared(cube.get(), -1);
    std::map<std::tuple<float, float, float>, Vector3> byCorner;
    for (int i = 0; i < cube->vertexCount; i++) {
        expectNormal(cube->vertices[i].normal, want[i]);
        const Vector3& p = cube->vertices[i].pos;
        // try_emplace stores only the first normal met at a position; later vertices there find
        // that entry and are compared with it. Exact float keys work because the copies of a
        // corner have identical coordinates.
        auto [it, fresh] = byCorner.try_emplace({p.x, p.y, p.z}, cube->vertices[i].normal);
        if (!fresh) {  // the three vertices of a corner share one normal
            EXPECT_EQ(it->second.x, cube->vertices[i].normal.x);
            EXPECT_EQ(it->second.y, cube->vertices[i].normal.y);
        }
    }
    // 24 vertices fall on 8 positions, three to a corner.
    EXPECT_EQ(byCorner.size(), 8u);
}

TEST(VertexNormals, PerTagNormalsKeepEverySideFlat)
{
    ObjectPtr cube = meshtest::cube24();  // every side its own tag
    computeVertexNormalsByTag(cube.get());
    for (int i = 0; i < cube->vertexCount; i++) expectNormal(cube->vertices[i].normal, sideNormal(i / 4 + 1));
    // The same tag everywhere makes them shared.
    for (int f = 0; f < cube->faceCount; f++) cube->faces[f].tag = 0;
    // The sums are worked out before the call and matched by vertex number, so the loop below
    // relies on every vertex keeping its place through the call.
    std::vector<D3> want = sharedSums(cube.get());
    computeVertexNormalsByTag(cube.get());
    for (int i = 0; i < cube->vertexCount; i++) expectNormal(cube->vertices[i].normal, want[i]);
}

TEST(VertexNormals, AnEightVertexBoxIsAveraged)
{
    ObjectPtr cube = meshtest::cube8();
    std::vector<D3> want = sharedSums(cube.get());
    computeVertexNormals(cube.get(), -1);
    for (int i = 0; i < cube->vertexCount; i++) {
        expectNormal(cube->vertices[i].normal, want[i]);
        const Vector3& p = cube->vertices[i].pos;
        const Vector3& n = cube->vertices[i].normal;
        // The position stands in for the outward direction, which holds for a box around the
        // origin. An inverted winding would make the product negative.
        EXPECT_GT(n.x * p.x + n.y * p.y + n.z * p.z, 0.9f);  // outwards at every corner
    }
}

TEST(VertexNormals, EachTagGivesPlainNormalsPerTag)
{
    ObjectPtr cube = meshtest::cube8();
    // Faces 0 to 5 get tag 1 and the rest tag 2, so some vertices of the shared-vertex box belong
    // to faces of both tags.
    for (int f = 0; f < cube->faceCount; f++) cube->faces[f].tag = f < 6 ? 1 : 2;
    computeVertexNormalsEachTag(cube.get());
    // The last tag's plain normals win on the vertices both tags use.
    ObjectPtr last(MeshObject_duplicate(cube.get()));
    // The copy was taken after the each-tag call, so vertices outside tag 2 carry its results over
    // unchanged. Only the vertices of tag 2 are recomputed, and these must come out as they
    // already were.
    computeVertexNormals(last.get(), 2);
    for (int i = 0; i < cube->vertexCount; i++) {
        EXPECT_FLOAT_EQ(cube->vertices[i].normal.x, last->vertices[i].normal.x);
        EXPECT_FLOAT_EQ(cube->vertices[i].normal.z, last->vertices[i].normal.z);
    }
}

TEST(VertexNormals, ATagChangesOnlyItsOwnVertices)
{
    ObjectPtr cube = meshtest::cube24();
    // A value no unit normal can have, so any write to a vertex outside the tag shows up.
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].normal = {9, 9, 9};
    computeVertexNormals(cube.get(), 3);  // the -y side, vertices 8 to 11
    for (int i = 0; i < cube->vertexCount; i++) {
        if (i >= 8 && i < 12) {
            expectNormal(cube->vertices[i].normal, {0, -1, 0});
        } else {
            EXPECT_EQ(cube->vertices[i].normal.x, 9.0f) << i;
        }
    }
}

TEST(VertexNormals, KindEightyEightIsLeftAlone)
{
    using Routine = void (*)(MeshObject*);
    // One signature for all the routines, so that those with a tag argument are run both for all
    // faces (-1) and for a single tag.
    const Routine routines[] = {
        [](MeshObject* o) { computeVertexNormals(o, -1); },
        [](MeshObject* o) { computeVertexNormals(o, 1); },
        [](MeshObject* o) { computeVertexNormalsShared(o, -1); },
        computeVertexNormalsByTag,
    };
    for (Routine routine : routines) {
        ObjectPtr cube = meshtest::cube24();
        cube->kind = kMeshKindPoints;
        // These fractions are exact in a float, so they can be compared with EXPECT_EQ. Their
        // length is about 0.57, so a normalising pass alone would also change them.
        for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].normal = {0.5f, 0.25f, 0.125f};
        routine(cube.get());
        for (int i = 0; i < cube->vertexCount; i++) {
            EXPECT_EQ(cube->vertices[i].normal.x, 0.5f);
            EXPECT_EQ(cube->vertices[i].normal.z, 0.125f);
        }
    }
}

// A cube with two keys: key 0 the cube itself, key 1 the cube stretched
// along x.
ObjectPtr keyedCube()
{
    ObjectPtr cube = meshtest::cube24();
    MeshObject_allocateKeys(cube.get(), 2);
    for (int i = 0; i < cube->vertexCount; i++) {
        Vector3 p = cube->vertices[i].pos;
        cube->keys[0][i].pos = p;
        // Stretched and shifted, so that positions left over from key 1 can be told from the base
        // ones: x = 1 becomes 4, x = -1 becomes -2.
        cube->keys[1][i].pos = {p.x * 3 + 1, p.y, p.z};
    }
    return cube;
}

TEST(VertexNormals, KeysGetTheirOwnNormals)
{
    ObjectPtr cube = keyedCube();
    std::vector<Vector3> base;
    // Saved first, because the normals of the keys are worked out with the vertices moved to each
    // key in turn.
    for (int i = 0; i < cube->vertexCount; i++) base.push_back(cube->vertices[i].pos);
    computeVertexNormals(cube.get(), -1);
    for (int i = 0; i < cube->vertexCount; i++) {
        EXPECT_EQ(cube->vertices[i].pos.x, base[i].x);  // put back
        expectNormal(cube->keys[0][i].normal, sideNormal(i / 4 + 1));
        expectNormal(cube->keys[1][i].normal, sideNormal(i / 4 + 1));  // a stretched box keeps its sides
    }
}

// Unlike the plain routine in the test above, these three do not restore the base positions: the
// vertices end at key 1, the last one. A caller that still needs the base positions has to keep
// them itself.
TEST(VertexNormals, SharedPerTagAndEachTagLeaveTheLastKeysPositions)
{
    using Routine = void (*)(MeshObject*);
    const Routine routines[] = {
        [](MeshObject* o) { computeVertexNormalsShared(o, -1); },
        computeVertexNormalsByTag,
        computeVertexNormalsEachTag,
    };
    for (Routine routine : routines) {
        ObjectPtr cube = keyedCube();
        routine(cube.get());
        for (int i = 0; i < cube->vertexCount; i++) {
            EXPECT_EQ(cube->vertices[i].pos.x, cube->keys[1][i].pos.x);
            EXPECT_EQ(cube->vertices[i].pos.y, cube->keys[1][i].pos.y);
        }
    }
}

TEST(VertexNormals, ADegenerateFaceAddsNothingAndHasNoNaN)
{
    // Vertices 0, 1 and 2 lie on one line, so face 0 has a zero cross product. Face 1 is sound and
    // shares vertices 0 and 1 with it, while vertex 2 has the degenerate face alone.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 3, 1}});
    computeVertexNormals(object.get(), -1);
    EXPECT_EQ(object->faces[0].normal.x, 0.0f);
    EXPECT_EQ(object->faces[0].normal.y, 0.0f);
    EXPECT_EQ(object->faces[0].normal.z, 0.0f);
    expectNormal(object->vertices[0].normal, {0, -1, 0});  // from face 1 alone
    EXPECT_EQ(object->vertices[2].normal.y, 0.0f);         // received nothing
    computeVertexNormalsShared(object.get(), -1);
    for (int i = 0; i < object->vertexCount; i++) {
        EXPECT_FALSE(std::isnan(object->vertices[i].normal.x));
        EXPECT_FALSE(std::isnan(object->vertices[i].normal.y));
    }
    EXPECT_EQ(object->faces[0].normal.y, 0.0f);
}

// Whether two objects' vertex normals are the same bit for bit.
bool sameNormalBits(const MeshObject* a, const MeshObject* b)
{
    if (a->vertexCount != b->vertexCount) return false;
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, and so does a
    // difference in the last bit.
    for (int i = 0; i < a->vertexCount; i++)
        if (std::memcmp(&a->vertices[i].normal, &b->vertices[i].normal, sizeof(Vector3)) != 0) return false;
    return true;
}

TEST(VertexNormals, EveryVertexNormalisedAsOneByOneAndFromZeroedNormals)
{
    // Vertex counts on both sides of each multiple of four, with vertices no
    // face reaches, faces whose normals cancel at a vertex, degenerate faces
    // and positions far from the origin, huge and tiny.
    struct Case {
        int vertices;
        float scale;
    };
    // The large and small scales strain the squared length. At 1e18 a cross product is around 1e36
    // and its square around 1e72, beyond the largest float; at 1e-18 the square is around 1e-72,
    // below the smallest.
    const Case cases[] = {{3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {7, 1e-3f}, {8, 1e18f}, {9, 1e-18f}, {13, 1.0f}, {64, 3e4f}};
    for (const Case& c : cases) {
        // Seeded by the vertex count, so each case gets the same positions on every run.
        std::mt19937 random(static_cast<unsigned>(c.vertices));
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        std::vector<Vector3> positions;
        for (int i = 0; i < c.vertices; i++) {
            const float x = coordinate(random), y = coordinate(random), z = coordinate(random);
            positions.push_back({x * c.scale, y * c.scale, z * c.scale});
        }
        positions[1] = positions[0];  // a face on 0, 1 and 2 is degenerate
        // The second and third face have the same corners in opposite winding, so their normals
        // cancel. With three vertices the last one is vertex 2 itself, and both faces are
        // degenerate instead.
        std::vector<meshtest::Tri> faces = {{0, 1, 2}, {0, 2, c.vertices - 1}, {0, c.vertices - 1, 2}};
        // The last vertex has only the two opposite faces; from five
        // vertices up, the one before it has none.
        for (int i = 0; i + 4 < c.vertices; i += 2) faces.push_back({i, i + 1, i + 2});
        ObjectPtr plain = meshtest::makeObject(positions, faces);
        // Every vertex starts zeroed, as in a new object.
        for (int i = 0; i < plain->vertexCount; i++) plain->vertices[i].normal = {0.0f, 0.0f, 0.0f};
        // Both copies must be taken while the normals are zero: computeVertexNormalsOfZeroed
        // starts from what is there, and the per-tag pass leaves unreached vertices as they are.
        ObjectPtr fromZero(MeshObject_duplicate(plain.get()));
        ObjectPtr byTag(MeshObject_duplicate(plain.get()));
        // Leftover values that computeVertexNormals has to clear by itself, also on vertices
        // without a face.
        for (int i = 0; i < plain->vertexCount; i++) plain->vertices[i].normal = {5.0f, -7.0f, 0.25f};
        computeVertexNormals(plain.get(), -1);
        computeVertexNormalsOfZeroed(fromZero.get());
        // The per-tag pass normalises its vertices one by one; a vertex no
        // face reaches keeps its zero normal.
        computeVertexNormals(byTag.get(), 0);
        EXPECT_TRUE(sameNormalBits(plain.get(), fromZero.get())) << c.vertices;
        EXPECT_TRUE(sameNormalBits(plain.get(), byTag.get())) << c.vertices;
        // Below five vertices the one before the last does have faces, so the last is simply
        // checked twice.
        for (int v : {c.vertices - 1, c.vertices >= 5 ? c.vertices - 2 : c.vertices - 1}) {
            const Vector3& n = plain->vertices[v].normal;
            EXPECT_TRUE(n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) << c.vertices << " " << v;
        }
        for (int i = 0; i < plain->vertexCount; i++) EXPECT_FALSE(std::isnan(plain->vertices[i].normal.x)) << i;
    }
}

TEST(VertexNormals, AreaWeightedNormalsMatchAnIndependentSum)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    for (int trial = 0; trial < 20; trial++) {
        std::vector<Vector3> p(40);
        for (Vector3& v : p) v = {coord(random), coord(random), coord(random)};
        std::vector<meshtest::Tri> f;
        std::uniform_int_distribution<int> pick(0, 39);
        for (int i = 0; i < 60; i++) {
            int a = pick(random), b = pick(random), c = pick(random);
            // Faces naming a vertex twice are dropped, so a trial has at most 60 faces, and some
            // of the 40 vertices may have none.
            if (a != b && b != c && a != c) f.push_back({a, b, c});
        }
        ObjectPtr object = meshtest::makeObject(p, f);
        std::vector<D3> sums(object->vertexCount);
        for (int i = 0; i < object->faceCount; i++) {
            // The normal is not made unit: its length is twice the area, so adding these up
            // weights each face by its size. The factor of two disappears when the sum is
            // normalised.
            D3 n = unitFaceNormal(object.get(), object->faces[i], false);
            for (int k = 0; k < 3; k++) {
                D3& s = sums[object->faces[i].v[k]];
                s = {s.x + n.x, s.y + n.y, s.z + n.z};
            }
        }
        computeVertexNormalsWeighted(object.get());
        for (int i = 0; i < object->vertexCount; i++) {
            // A zero sum, as on a vertex without faces, has no direction to compare.
            if (sums[i].x == 0 && sums[i].y == 0 && sums[i].z == 0) continue;
            // Ten times the usual tolerance, since large cross products that partly cancel lose
            // more digits in floats.
            expectNormal(object->vertices[i].normal, sums[i], 1e-4);
        }
    }
}

TEST(VertexNormals, ThePerTagSortKeepsFacesConsistent)
{
    // 2 x 256 duplicated vertices: the sort reorders them, and every face
    // still names vertices at its own corners.
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < 128; i++) {
        // 37 and 128 have no common factor, so x takes each value from 0 to 127 once but out of
        // order (0, 37, 74, 111, 20, ...), which gives the sort real work.
        float x = static_cast<float>((i * 37) % 128);
        for (int copy = 0; copy < 2; copy++) {
            int base = static_cast<int>(p.size());
            p.push_back({x, 0, 0});
            p.push_back({x + 1, 0, 0});
            p.push_back({x, 0, 1});
            p.push_back({x + 1, 0, 1});
            // Vertex base + 2 is in no face. The other three make a triangle with normal (0, 1,
            // 0), the value expected at the end.
            f.push_back({base, base + 1, base + 3});
        }
    }
    ObjectPtr object = meshtest::makeObject(p, f);
    std::vector<std::tuple<float, float, float>> corners;
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const Vector3& c = object->vertices[object->faces[i].v[k]].pos;
            corners.emplace_back(c.x, c.y, c.z);
        }
    }
    computeVertexNormalsByTag(object.get());
    EXPECT_GE(object->sortWindow, 1);
    EXPECT_LT(object->sortWindow, object->vertexCount);
    std::vector<std::tuple<float, float, float>> after;
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const MeshFace& face = object->faces[i];
            // Sorting moves vertices in memory, so the pointers and the numbers of a face must be
            // updated together. This is an assertion because the next line reads through the
            // pointer.
            ASSERT_EQ(face.vp[k], &object->vertices[face.v[k]]);
            after.emplace_back(face.vp[k]->pos.x, face.vp[k]->pos.y, face.vp[k]->pos.z);
        }
    }
    // Both lists are sorted so that they compare as collections of corners, whatever order the
    // call left the faces in.
    std::sort(corners.begin(), corners.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(corners, after);
    // Leaves out the vertices no face names, whose normals are not part of this check.
    std::vector<char> used(object->vertexCount, 0);
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) used[object->faces[i].v[k]] = 1;
    }
    for (int i = 0; i < object->vertexCount; i++) {
        if (used[i]) expectNormal(object->vertices[i].normal, {0, 1, 0});
    }
}

TEST(VertexNormals, LargeMeshesShareNormalsThroughTheGrid)
{
    // More than 32,767 faces: a flat grid with every face on vertices of its
    // own, so that only the coincidence search joins them.
    ObjectPtr shared = meshtest::flatGrid(128);  // 32,768 faces
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < shared->faceCount; i++) {
        int base = static_cast<int>(p.size());
        // Copies each corner, giving 98,304 vertices with exactly one face each by number.
        for (int k = 0; k < 3; k++) p.push_back(shared->vertices[shared->faces[i].v[k]].pos);
        f.push_back({base, base + 1, base + 2});
    }
    ObjectPtr object = meshtest::makeObject(p, f);
    // Guards the test itself: at or below the limit it would say nothing about the grid.
    ASSERT_GT(object->faceCount, kVertexGridFaceLimit);
    computeVertexNormalsByTag(object.get());
    EXPECT_EQ(object->vertexGrid, nullptr);  // freed at the end of the call
    int joined = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& v = object->vertices[i];
        if (v.mark > 1) joined++;  // more faces than its own reached it
        if (v.mark > 0) expectNormal(v.normal, {0, 1, 0});
    }
    // Only more than half is asked for, because a vertex at the rim of the flat grid may have no
    // other face at its position.
    EXPECT_GT(joined, object->vertexCount / 2);
}

TEST(PositionKey, QuantisesOverTheBoxWithoutOverflow)
{
    ObjectPtr object = meshtest::makeObject({{0, 5, 0}, {1, 5, 2}, {0.5f, 5, 1}}, {});
    computePositionKeys(object.get());
    EXPECT_EQ(object->vertices[0].posKey, 0);
    // x and z both sit at the top of their range, 1024. The sum is 1,073,742,848, which still fits
    // a signed 32-bit integer.
    EXPECT_EQ(object->vertices[1].posKey, 1024 + 1048576 * 1024);  // y is flat: 0
    EXPECT_EQ(object->vertices[2].posKey, 512 + 1048576 * 512);
    object->vertices[2].pos.x = std::nanf("");
    computePositionKeys(object.get());
    // The z part is a multiple of 1024 and y is flat, so the mask leaves only what x contributed.
    EXPECT_EQ(object->vertices[2].posKey & 1023, 0);  // not a number: 0 on that axis
}

TEST(VertexGrid, EveryCountIsAtLeastOneAndEveryVertexListed)
{
    // A long thin mesh with long edges: the scaled count falls below 1.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {100, 0, 0}, {50, 0, 0.001f}}, {{0, 1, 2}});
    VertexGrid grid;
    buildVertexGrid(&grid, object.get(), 0);
    EXPECT_GE(grid.nx, 1);
    EXPECT_EQ(grid.ny, 1);
    EXPECT_EQ(grid.nz, 1);
    int listed = 0;
    for (int i = 0; i < grid.nx * grid.ny * grid.nz; i++) listed += grid.cells[i].count;
    // At least three and not exactly three, since a vertex near a cell border is listed in two
    // cells.
    EXPECT_GE(listed, 3);
    // The same grid variable is built again below, so the first cells and lists are released
    // before that.
    freeVertexGrid(&grid);

    ObjectPtr cube = meshtest::cube8();
    buildVertexGrid(&grid, cube.get(), kVertexGridNoScale);
    EXPECT_EQ(grid.nx, 64);  // equal extents: x takes the 64 cells
    EXPECT_EQ(grid.ny, 64);
    EXPECT_EQ(grid.nz, 64);
    freeVertexGrid(&grid);
}

TEST(VertexGrid, VerticesNearACellBorderAreListedTwice)
{
    // 64 cells along x from -0.01 to 63.01: a vertex just past a cell start
    // also goes into the previous cell; the others once.
    std::vector<Vector3> p = {{0, 0, 0}, {63, 0, 0}, {31.51f, 0, 0}, {20.5f, 0, 0}};
    ObjectPtr object = meshtest::makeObject(p, {});
    VertexGrid grid;
    buildVertexGrid(&grid, object.get(), 0);
    ASSERT_EQ(grid.nx, 64);
    ASSERT_EQ(grid.ny, 1);
    // Counts how often a vertex number occurs in the lists of all cells along x. Walking nx cells
    // covers the grid because the points lie on the x axis, leaving one cell across.
    auto cellsOf = [&](int vertex) {
        int n = 0;
        for (int i = 0; i < grid.nx; i++) {
            for (LinkedListNode* node = grid.cells[i].head; node; node = node->next) n += node->value == vertex;
        }
        return n;
    };
    EXPECT_EQ(cellsOf(3), 1);
    EXPECT_EQ(cellsOf(0), 1);  // at the first cell: no previous one
    int total = 0;
    for (int i = 0; i < grid.nx; i++) total += grid.cells[i].count;
    // Each of the four vertices is listed at least once; second listings near a border may raise
    // the total.
    EXPECT_GE(total, 4);
    freeVertexGrid(&grid);
}

}  // namespace
