// The edge table and the midpoint tessellators: counts, numbering, piece
// order and corner maps, the per-member vertex rules, keys, and closedness
// on random closed meshes.
#include "mesh/edge_tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "mesh/rt_patch.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

// Takes ownership of the raw pointer a tessellator returns, so that a result is released at the
// end of its scope even when an ASSERT leaves the test early.
ObjectPtr own(MeshObject* object) { return ObjectPtr(object); }

// The smallest closed mesh: 4 vertices, 4 faces and 6 edges, with each edge run once in each
// direction by the two faces beside it.
ObjectPtr tetrahedron()
{
    return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
}

// Sums half the length of each face's edge cross product. Corner indices are used without a range
// check, so the mesh must not name missing vertices.
double area(const MeshObject* object)
{
    double sum = 0.0;
    for (int f = 0; f < object->faceCount; f++) {
        const Vector3& a = object->vertices[object->faces[f].v[0]].pos;
        const Vector3& b = object->vertices[object->faces[f].v[1]].pos;
        const Vector3& c = object->vertices[object->faces[f].v[2]].pos;
        Vector3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z}, n;
        vec3Cross(&n, &e1, &e2);
        // The casts make the squares and their sum double, so that adding up hundreds of small
        // pieces loses little against the 1e-4 and 1e-5 tolerances.
        sum += 0.5 * std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    }
    return sum;
}

// Each directed edge once and its reverse once, by vertex index.
bool closedByIndex(const MeshObject* object)
{
    // The key keeps the direction: face (0, 1, 2) counts 0-1, 1-2 and 2-0, and its neighbour over
    // 0-1 has to count 1-0.
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; f < object->faceCount; f++) {
        const int32_t* v = object->faces[f].v;
        for (int k = 0; k < 3; k++) directed[{v[k], v[(k + 1) % 3]}]++;
    }
    for (const auto& [edge, count] : directed) {
        // A count of two means that two faces run the edge the same way, from a flipped or doubled
        // face.
        if (count != 1) return false;
        // find leaves the map as it is, where operator[] would add the missing reverse while the
        // loop walks the map. A missing reverse is an open edge, such as a midpoint used on one
        // side only.
        auto reverse = directed.find({edge.second, edge.first});
        if (reverse == directed.end() || reverse->second != 1) return false;
    }
    // A mesh without faces does not count as closed, so a tessellator that returns an empty object
    // fails the check.
    return !directed.empty();
}

// The tolerance is absolute and applies to each component by itself, which suits the small
// coordinates used here.
void expectNear(const Vector3& got, Vector3 want, float eps = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

TEST(EdgeTable, NumbersEdgesByFirstAdditionAndMarksRepeats)
{
    EdgeTable table;
    edgeTableInit(&table, 4);
    // Numbers follow the first addition: 0-1 is 0, 1-2 is 1, 2-0 is 2. Then 2-1 repeats edge 1 in
    // reverse and takes no number, so 1-3 is 3, 3-2 is 4, and 3-3, a vertex joined to itself,
    // still gets 5.
    const int edges[][2] = {{0, 1}, {1, 2}, {2, 0}, {2, 1}, {1, 3}, {3, 2}, {3, 3}};
    for (const auto& e : edges) edgeTableAdd(&table, e[0], e[1]);
    edgeTableAdd(&table, 7, 1);  // outside the table: ignored
    edgeTableIndexEdges(&table);
    ASSERT_EQ(table.edgeCount, 6);
    // The ends are stored sorted, whatever order they were added in: 2-0 is kept as low 0, high 2.
    // Only edge 1 was added twice, so it alone is marked as seen again.
    const int low[] = {0, 1, 0, 1, 2, 3}, high[] = {1, 2, 2, 3, 3, 3}, again[] = {0, 1, 0, 0, 0, 0};
    for (int e = 0; e < 6; e++) {
        EXPECT_EQ(table.lowVertex[e], low[e]) << e;
        EXPECT_EQ(table.highVertex[e], high[e]) << e;
        EXPECT_EQ(table.edgeSeenAgain[e], again[e]) << e;
    }
    // The lookup also ignores the order of the ends. A pair that was never added and a negative
    // vertex both give -1 instead of an edge number.
    EXPECT_EQ(edgeTableFind(&table, 2, 1), 1);
    EXPECT_EQ(edgeTableFind(&table, 3, 2), 4);
    EXPECT_EQ(edgeTableFind(&table, 0, 3), -1);
    EXPECT_EQ(edgeTableFind(&table, -1, 3), -1);
    edgeTableFree(&table);
}

TEST(TesselateMesh, ClosedMeshesGainOneVertexPerEdgeAndKeepAreaAndVolume)
{
    struct Case {
        const char* name;
        ObjectPtr object;
        int vertices, faces;
    };
    // New counts are vertices plus edges, and four times the faces: 4 + 6 = 10 and 4 * 4 = 16 for
    // the tetrahedron, 8 + 18 = 26 and 12 * 4 = 48 for the cube.
    Case cases[] = {{"tetrahedron", tetrahedron(), 10, 16}, {"cube", meshtest::cube8(), 26, 48}};
    for (Case& c : cases) {
        ObjectPtr out = own(tesselateMesh(c.object.get()));
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(out->vertexCount, c.vertices) << c.name;
        EXPECT_EQ(out->faceCount, c.faces) << c.name;
        // The midpoints lie on the flat source faces, so area and volume must not change. The
        // signed volume would also show pieces wound the wrong way.
        EXPECT_NEAR(area(out.get()), area(c.object.get()), 1e-5) << c.name;
        EXPECT_NEAR(meshtest::signedVolume(out.get()), meshtest::signedVolume(c.object.get()), 1e-5) << c.name;
        EXPECT_TRUE(closedByIndex(out.get())) << c.name;
    }
}

TEST(TesselateMesh, ThreePassesOnTheCubeGive386VerticesAnd768Faces)
{
    ObjectPtr cube = meshtest::cube8();
    // A closed triangle mesh has 3/2 edges per face, so the passes add 18, 72 and 288 vertices: 8,
    // 26, 98, 386. The faces go 12, 48, 192, 768.
    ObjectPtr a = own(tesselateMesh(cube.get()));
    ObjectPtr b = own(tesselateMesh(a.get()));
    ObjectPtr c = own(tesselateMesh(b.get()));
    EXPECT_EQ(c->vertexCount, 386);
    EXPECT_EQ(c->faceCount, 768);
    // The cube has sides of length 2, hence area 6 * 4 = 24 and volume 8.
    EXPECT_NEAR(area(c.get()), 24.0, 1e-4);
    EXPECT_NEAR(meshtest::signedVolume(c.get()), 8.0, 1e-4);
}

TEST(TesselateMesh, NumbersNewVerticesByFirstAdditionAndCutsInTheFixedOrder)
{
    // Faces (0, 1, 2) and (2, 1, 3): edges 0-1, 1-2, 2-0, then 1-3, 3-2.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}, {2, 0, 2}}, {{0, 1, 2}, {2, 1, 3}});
    o->faces[0].cornerUV[0] = {0, 0};
    o->faces[0].cornerUV[1] = {1, 0};
    o->faces[0].cornerUV[2] = {0, 1};
    o->faces[0].tag = 5;
    o->faces[0].select = 3;
    o->faces[0].texture = 9;
    // The normals at the ends of edge 1-2 are opposite, so their sum has no direction. The
    // midpoint has to get a zero normal, not the result of dividing by a zero length.
    o->vertices[1].normal = {0, 1, 0};
    o->vertices[2].normal = {0, -1, 0};
    // Both ends of edge 0-1 carry the flag but only one end of edge 1-2 does, so the checks below
    // show that this cut passes the flag on only when both ends have it.
    o->vertices[0].flag = 1;
    o->vertices[1].flag = 1;
    ObjectPtr out = own(tesselateMesh(o.get()));
    ASSERT_EQ(out->vertexCount, 9);
    ASSERT_EQ(out->faceCount, 8);
    // The midpoints in edge order. They follow the four source vertices, so edge e becomes vertex
    // 4 + e.
    const Vector3 mids[] = {{1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, 1}, {1, 0, 2}};
    for (int e = 0; e < 5; e++) expectNear(out->vertices[4 + e].pos, mids[e]);
    expectNear(out->vertices[5].normal, {0, 0, 0});  // opposite end normals cancel
    EXPECT_EQ(out->vertices[4].flag, 1);
    EXPECT_EQ(out->vertices[5].flag, 0);
    // Pieces of face 0: (v0, m01, m20), (m20, m01, m12), (v1, m12, m01), (v2, m20, m12).
    const int pieces[4][3] = {{0, 4, 6}, {6, 4, 5}, {1, 5, 4}, {2, 6, 5}};
    // Corner coordinates come from the face's own cornerUV, averaged along each cut edge: m12 lies
    // between (1, 0) and (0, 1) and gets (0.5, 0.5). The rows match the piece table above corner
    // by corner.
    const Vector2 uv[4][3] = {{{0, 0}, {0.5f, 0}, {0, 0.5f}},
                              {{0, 0.5f}, {0.5f, 0}, {0.5f, 0.5f}},
                              {{1, 0}, {0.5f, 0.5f}, {0.5f, 0}},
                              {{0, 1}, {0, 0.5f}, {0.5f, 0.5f}}};
    for (int p = 0; p < 4; p++) {
        const MeshFace& f = out->faces[p];
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(f.v[k], pieces[p][k]) << p << k;
            EXPECT_FLOAT_EQ(f.cornerUV[k].x, uv[p][k].x) << p << k;
            EXPECT_FLOAT_EQ(f.cornerUV[k].y, uv[p][k].y) << p << k;
        }
        // The source face had tag 5 and select 3. This cut clears both on the pieces while the
        // texture is carried over.
        EXPECT_EQ(f.tag, 0);
        EXPECT_EQ(f.select, 0);
        EXPECT_EQ(f.texture, 9);
        // The corner pointers must lead into the result's own vertex array; pointers copied from
        // the source would dangle once the source is freed.
        EXPECT_EQ(f.vp[0], &out->vertices[f.v[0]]);
    }
    // Face 1 (2, 1, 3) reuses the shared midpoint 1-2 (vertex 5).
    EXPECT_EQ(out->faces[4].v[1], 5);
    EXPECT_EQ(out->keyCount, 0);
}

TEST(TesselateMesh, SeamEdgeGetsTwoMidpointsAtOnePlace)
{
    // Two triangles meeting along x = 1 through separate vertices 1/3 and 2/4.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 0}, {1, 0, 1}, {2, 0, 0}},
                                       {{0, 1, 2}, {3, 5, 4}});
    // Edges are told apart by vertex index and not by position, so the two sides of the seam count
    // as different edges: 6 vertices plus 6 edges give 12.
    ObjectPtr out = own(tesselateMesh(o.get()));
    ASSERT_EQ(out->vertexCount, 12);
    // Edge 1-2 is edge 1 of face 0; edge 4-3 is edge 5 (the last of face 1).
    expectNear(out->vertices[6 + 1].pos, {1, 0, 0.5f});
    expectNear(out->vertices[6 + 5].pos, {1, 0, 0.5f});
}

TEST(TesselateSelectedFaces, CutsOnlyTheTagAndLeavesATJunction)
{
    ObjectPtr o = meshtest::flatGrid(1);  // faces (0, 1, 3) and (0, 3, 2)
    // Only face 0 has the tag passed to the cut. Its edges 0-1, 1-3 and 3-0 become vertices 4, 5
    // and 6, so the result has 4 + 3 vertices and 4 + 1 faces.
    o->faces[0].tag = 1;
    o->faces[0].select = 4;
    o->faces[1].tag = 2;
    o->faces[1].group = 77;
    o->vertices[0].pos2 = {0, 2, 0};
    o->vertices[1].pos2 = {2, 2, 0};
    ObjectPtr out = own(tesselateSelectedFaces(o.get(), 1));
    ASSERT_EQ(out->vertexCount, 7);
    ASSERT_EQ(out->faceCount, 5);
    for (int p = 0; p < 4; p++) {
        // Unlike the whole-mesh cut, the pieces keep tag and select, which is what lets the second
        // pass below find them again.
        EXPECT_EQ(out->faces[p].tag, 1);
        EXPECT_EQ(out->faces[p].select, 4);
    }
    // The untagged face stays whole: its diagonal 0-3 holds a midpoint it does not use.
    const MeshFace& kept = out->faces[4];
    EXPECT_EQ(kept.v[0], 0);
    EXPECT_EQ(kept.v[1], 3);
    EXPECT_EQ(kept.v[2], 2);
    EXPECT_EQ(kept.group, 77);
    expectNear(out->vertices[4 + 2].pos, {0.5f, 0, 0.5f});  // on the shared diagonal
    expectNear(out->vertices[4].pos2, {1, 2, 0});
    // No end of edge 0-1 was flagged by this test, yet the new vertex has flag 1: the rule for
    // this member differs from the one in tesselateMesh.
    EXPECT_EQ(out->vertices[4].flag, 1);
    // A second pass cuts the pieces again.
    ObjectPtr again = own(tesselateSelectedFaces(out.get(), 1));
    // The four tagged pieces become 16 and the untagged face is copied, 17 in all.
    EXPECT_EQ(again->faceCount, 17);
}

TEST(TesselateByLength, ClassifiesByStrictLengthAndCutsTheLastShortEdge)
{
    struct Case {
        const char* name;
        std::vector<Vector3> p;
        float length;
        int code;
        int faces;
    };
    // (x, 2x, 2x): no edge shorter than x, so four pieces.
    const float h = std::sqrt(4.0f - 0.25f);
    // The code is 0 when all edges are shorter than the length, 2 when none is, and 1 for a mix,
    // giving one, four and three pieces. In the first row the base is exactly 1 at length 1, so
    // the strict comparison does not count it as short.
    Case cases[] = {
        {"x-2x-2x", {{0, 0, 0}, {1, 0, 0}, {0.5f, 0, h}}, 1.0f, 2, 4},
        {"all short", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 5.0f, 0, 1},
        {"one short", {{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 4}}, 2.0f, 1, 3},
    };
    for (const Case& c : cases) {
        ObjectPtr o = meshtest::makeObject(c.p, {{0, 1, 2}});
        o->faces[0].tag = 3;
        ObjectPtr out = own(tesselateByLength(o.get(), c.length));
        // The code is written to the source face, so the call changes its input. The pieces
        // themselves come out with select 0 but keep their tag.
        EXPECT_EQ(o->faces[0].select, c.code) << c.name;
        EXPECT_EQ(out->faceCount, c.faces) << c.name;
        for (int f = 0; f < out->faceCount; f++) {
            EXPECT_EQ(out->faces[f].select, 0) << c.name;
            EXPECT_EQ(out->faces[f].tag, 3) << c.name;
        }
    }
}

TEST(TesselateByLength, ThreePieceCutAndKeysFollowTheLowerEnd)
{
    // Edge 0-1 short (1), edges 1-2 and 2-0 long: (a, b, c) = (0, 1, 2).
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 4}}, {{0, 1, 2}});
    o->faces[0].cornerUV[0] = {0, 0};
    o->faces[0].cornerUV[1] = {1, 0};
    o->faces[0].cornerUV[2] = {0, 1};
    MeshObject_allocateKeys(o.get(), 2);
    for (int k = 0; k < 2; k++) {
        // Each key position spells out its origin in x, ten times the key plus the vertex, so the
        // checks at the end can tell which source entry was used.
        for (int i = 0; i < 3; i++) o->keys[k][i].pos = {float(10 * k + i), 0, 0};
    }
    o->vertices[1].boneIndices[0] = 7;
    o->vertices[2].boneIndices[0] = 8;
    o->vertices[1].mark = 42;
    ObjectPtr out = own(tesselateByLength(o.get(), 2.0f));
    ASSERT_EQ(out->faceCount, 3);
    // Only the two long edges get a midpoint, hence 3 + 2 vertices.
    ASSERT_EQ(out->vertexCount, 5);
    // Edges: 1-2 is edge 0 (vertex 3), 2-0 is edge 1 (vertex 4).
    const int pieces[3][3] = {{1, 3, 0}, {0, 3, 4}, {4, 3, 2}};
    for (int p = 0; p < 3; p++) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(out->faces[p].v[k], pieces[p][k]) << p << k;
    }
    EXPECT_FLOAT_EQ(out->faces[1].cornerUV[1].x, 0.5f);
    EXPECT_FLOAT_EQ(out->faces[1].cornerUV[1].y, 0.5f);
    const MeshVertex& m = out->vertices[3];
    // The new vertex lists both ends as bones, the lower vertex index first: 7 from vertex 1, then
    // 8 from vertex 2. The mark, too, is that of vertex 1.
    EXPECT_EQ(m.boneIndices[0], 7);
    EXPECT_EQ(m.boneIndices[1], 8);
    EXPECT_FLOAT_EQ(m.colour[0], 0.8f);
    EXPECT_FLOAT_EQ(m.colour[1], 0.2f);
    EXPECT_EQ(m.mark, 42);
    ASSERT_EQ(out->keyCount, 2);
    for (int k = 0; k < 2; k++) {
        // A key entry is copied from the lower end and not averaged: for key 0 the midpoint of 1-2
        // gets x = 1, where an average would give 1.5.
        EXPECT_FLOAT_EQ(out->keys[k][3].pos.x, float(10 * k + 1)) << k;  // lower end of 1-2 is vertex 1
        EXPECT_FLOAT_EQ(out->keys[k][4].pos.x, float(10 * k + 0)) << k;
    }
}

TEST(TesselateByLength, TwoShortEdgesAddAllEdgesAndCutByTheLastShortOne)
{
    // Edges 0-1 (1) and 1-2 (1) short, 2-0 (1.414) long at length 1.2: the
    // last short edge 1-2 decides, (a, b, c) = (1, 2, 0).
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 2}});
    ObjectPtr out = own(tesselateByLength(o.get(), 1.2f));
    // Six and not five, because each short edge adds the other two edges of its face. So the short
    // edges get midpoints as well, and m12 gets a vertex that none of the three pieces names.
    ASSERT_EQ(out->vertexCount, 6);
    ASSERT_EQ(out->faceCount, 3);
    // Added: for 0-1 short: 1-2 (e0), 2-0 (e1); for 1-2 short: 0-1 (e2).
    const int m12 = 3, m20 = 4, m01 = 5;
    // The same pattern as in the test above with (a, b, c) = (1, 2, 0), so mbc is m20 and mca is
    // m01.
    const int pieces[3][3] = {{2, m20, 1}, {1, m20, m01}, {m01, m20, 0}};
    for (int p = 0; p < 3; p++) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(out->faces[p].v[k], pieces[p][k]) << p << k;
    }
    (void)m12;
}

TEST(TesselateByLength, NonPositiveLengthCutsNothing)
{
    ObjectPtr cube = meshtest::cube8();
    // No edge is strictly shorter than any of these values, NAN included since comparisons with it
    // are false. By the length rule alone each face would be cut in four, so such lengths have to
    // be caught beforehand.
    for (float x : {0.0f, -1.0f, NAN}) {
        ObjectPtr out = own(tesselateByLength(cube.get(), x));
        EXPECT_EQ(out->faceCount, 12);
        EXPECT_EQ(out->vertexCount, 8);
    }
}

TEST(TesselateSelectedByLength, CutsOnlyTheTagAndKeepsTheCodes)
{
    ObjectPtr o = meshtest::flatGrid(2);
    for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = f < 2 ? 1 : 0;
    ObjectPtr out = own(tesselateSelectedByLength(o.get(), 1, 0.1f));
    // Two of the eight faces are replaced by four pieces each, and the other six are copied: 14
    // faces.
    EXPECT_EQ(out->faceCount, 8 - 2 + 8);
    // Every edge is longer than 0.1, so the code is 2. Here the pieces carry it, whereas
    // tesselateByLength clears it; face 8, the first copied one, has 0.
    EXPECT_EQ(out->faces[0].select, 2);
    EXPECT_EQ(out->faces[8].select, 0);
}

TEST(TesselateRound, SquareMidpointsRiseByEdgeLengthTimesTheFactor)
{
    ObjectPtr o = meshtest::flatGrid(1);
    for (int i = 0; i < 4; i++) o->vertices[i].normal = {0, 1, 0};
    // A negative factor pushes along the normal: the height is minus the factor times the edge
    // length, so 0.1 for a side of length 1 and about 0.141 for the diagonal.
    ObjectPtr out = own(tesselateRound(o.get(), -0.1f));
    ASSERT_EQ(out->vertexCount, 9);
    // Face (0, 1, 3): edge 0-1 length 1, edge 1-3 length 1, edge 3-0 the diagonal.
    EXPECT_NEAR(out->vertices[4].pos.y, 0.1f, 1e-6);
    EXPECT_NEAR(out->vertices[5].pos.y, 0.1f, 1e-6);
    EXPECT_NEAR(out->vertices[6].pos.y, 0.1f * std::sqrt(2.0f), 1e-6);
    for (int f = 0; f < out->faceCount; f++) EXPECT_EQ(out->faces[f].tag, 0);
}

TEST(TesselateRound, SeamCopiesUseTheNormalOfTheFirstCopy)
{
    // Two faces meeting through duplicated vertices 1/3 and 2/4 with
    // differing normals: the copies 3 and 4 stand in with 1 and 2's normals.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 0}, {1, 0, 1}, {2, 0, 0}},
                                       {{0, 1, 2}, {3, 5, 4}});
    for (int i = 0; i < 6; i++) o->vertices[i].normal = {0, 1, 0};
    // With their own normals, the copies 3 and 4 would push the midpoint of edge 4-3 to (1.5, 0,
    // 0.5), away from (1, 0.5, 0.5) on the other side of the seam, and a crack would open.
    o->vertices[3].normal = {1, 0, 0};
    o->vertices[4].normal = {1, 0, 0};
    ObjectPtr out = own(tesselateRound(o.get(), -0.5f));
    // The cut writes the marks of its input: the first vertex at a place gets 1 and a later copy
    // 0. A caller that needs the marks afterwards must save them.
    EXPECT_EQ(o->vertices[3].mark, 0);
    EXPECT_EQ(o->vertices[1].mark, 1);
    expectNear(out->vertices[6 + 1].pos, out->vertices[6 + 5].pos);
    expectNear(out->vertices[6 + 1].pos, {1, 0.5f, 0.5f});
}

TEST(TesselateRound, KeysArePushedAlongTheirOwnNormalsByTheBaseLength)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {{0, 1, 2}});
    MeshObject_allocateKeys(o.get(), 2);
    for (int i = 0; i < 3; i++) {
        o->keys[0][i] = {o->vertices[i].pos, {0, 1, 0}};
        // The second key is raised to y = 5 and has a normal along x, so its midpoint (1, 5, 0)
        // has to move sideways to (2, 5, 0) while the first key's moves up.
        o->keys[1][i] = {{o->vertices[i].pos.x, 5, o->vertices[i].pos.z}, {1, 0, 0}};
    }
    ObjectPtr out = own(tesselateRound(o.get(), -0.5f));
    ASSERT_EQ(out->keyCount, 2);
    // Edge 0-1 (vertex 3), base length 2: pushed by 1 along each key's normal.
    expectNear(out->keys[0][3].pos, {1, 1, 0});
    expectNear(out->keys[1][3].pos, {2, 5, 0});
    expectNear(out->keys[1][3].normal, {1, 0, 0});
}

TEST(TesselateSelectedRound, RimOfTheRegionStaysStraight)
{
    ObjectPtr o = meshtest::flatGrid(2);
    for (int i = 0; i < o->vertexCount; i++) o->vertices[i].normal = {0, 1, 0};
    for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = f < 2 ? 1 : 0;
    // The call takes no tag: the faces tagged 1 form the region and those with tag 0 are copied.
    ObjectPtr out = own(tesselateSelectedRound(o.get(), -0.1f));
    ASSERT_EQ(out->faceCount, 8 + 6);
    // Faces 0 (0, 1, 4) and 1 (0, 4, 3) share only the diagonal 4-0 (edge 2).
    EXPECT_NEAR(out->vertices[9 + 0].pos.y, 0.0f, 1e-6);
    EXPECT_NEAR(out->vertices[9 + 1].pos.y, 0.0f, 1e-6);
    EXPECT_NEAR(out->vertices[9 + 2].pos.y, 0.1f * std::sqrt(2.0f), 1e-6);
    // The untagged faces keep their corner maps and lose their tags.
    EXPECT_EQ(out->faces[8].v[0], o->faces[2].v[0]);
    EXPECT_EQ(out->faces[8].tag, 0);
}

TEST(RtPatchSubdivide, LiftsByTheTangentPlaneHeight)
{
    // R = 2 (vertex 2); face (1, 0, 2) holds the edge from hi 1 to lo 0.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, -1, 0}, {0, 0, 2}}, {{1, 0, 2}});
    for (int i = 0; i < 3; i++) o->vertices[i].normal = {0, 1, 0};
    // A tag of -1 does not limit the cut: this face has no tag set and is cut all the same.
    ObjectPtr out = own(rtPatchSubdivide(o.get(), -1, -1.0f));
    ASSERT_EQ(out->vertexCount, 6);
    // Edges: 1-0 (e0), 0-2 (e1), 2-1 (e2).
    expectNear(out->vertices[3].pos, {0.5f, 0, 0});
    expectNear(out->vertices[4].pos, {0, 0, 1});  // 0-2 is held only from lo to hi: not lifted
    EXPECT_FLOAT_EQ(out->vertices[3].colour[0], 0.8f);
    // Amount 0 is a plain cut; a zero radius lifts nothing.
    ObjectPtr flat = own(rtPatchSubdivide(o.get(), -1, 0.0f));
    expectNear(flat->vertices[3].pos, {0.5f, -0.5f, 0});
    // With all vertices at the origin the radius is zero, and a division by it would leave a
    // position that is not finite.
    ObjectPtr point = meshtest::makeObject({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{1, 0, 2}});
    ObjectPtr none = own(rtPatchSubdivide(point.get(), -1, -1.0f));
    EXPECT_TRUE(std::isfinite(none->vertices[3].pos.x));
}

TEST(RtPatchFaces, SeamedCubeStaysCrackFreeAndGetsItsSeamsBack)
{
    ObjectPtr cube = meshtest::cube24();
    // The four vertices of each side get the corners (0, 0), (1, 0), (0, 1) and (1, 1). % binds
    // tighter than >> and &, so vertex 6 has 6 % 4 = 2 and gets (0, 1).
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].uv = {float(i % 4 & 1), float(i % 4 >> 1)};
    for (int f = 0; f < cube->faceCount; f++) cube->faces[f].tag = 0;
    computeVertexNormals(cube.get(), -1);
    ObjectPtr out = own(rtPatchAll(cube.get(), -1.0f));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->faceCount, 48);
    // Closedness is checked by position because the seam vertices are split again, so the two
    // sides of a seam no longer share indices and closedByIndex would fail.
    EXPECT_TRUE(meshtest::isClosedByPosition(out.get()));
    // Each face corner's vertex carries the corner's stored uv.
    for (int f = 0; f < out->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(out->vertices[out->faces[f].v[k]].uv.x, out->faces[f].cornerUV[k].x, 1e-6);
            EXPECT_NEAR(out->vertices[out->faces[f].v[k]].uv.y, out->faces[f].cornerUV[k].y, 1e-6);
        }
    }
    EXPECT_GT(out->vertexCount, 26);  // the welded 26 split again at the seams
}

TEST(TesselateSelectedVertices, PieceTableForEveryMarkedEdgeSet)
{
    struct Row {
        bool marked[3];
        int count;
        int pieces[4][3];
    };
    const int m01 = 3, m12 = 4, m20 = 5;
    // marked[k] stands for the edge from corner k to the next. One marked edge a-b gives (a, m, c)
    // and (b, c, m). With two, the corner they share is cut off and the remaining quad is split
    // from the midpoint of the edge leading into that corner. Three give the usual four pieces.
    const Row rows[] = {
        {{true, false, false}, 2, {{0, m01, 2}, {1, 2, m01}}},
        {{false, true, false}, 2, {{1, m12, 0}, {2, 0, m12}}},
        {{false, false, true}, 2, {{2, m20, 1}, {0, 1, m20}}},
        {{true, true, false}, 3, {{1, m12, m01}, {m01, m12, 2}, {m01, 2, 0}}},
        {{false, true, true}, 3, {{2, m20, m12}, {m12, m20, 0}, {m12, 0, 1}}},
        {{true, false, true}, 3, {{0, m01, m20}, {m20, m01, 1}, {m20, 1, 2}}},
        {{true, true, true}, 4, {{0, m01, m20}, {m20, m01, m12}, {1, m12, m01}, {2, m20, m12}}},
    };
    for (const Row& row : rows) {
        int pieces[4][3];
        ASSERT_EQ(tessellation::markedEdgePieces(row.marked, pieces), row.count);
        for (int p = 0; p < row.count; p++) {
            for (int k = 0; k < 3; k++) EXPECT_EQ(pieces[p][k], row.pieces[p][k]) << row.count << p << k;
        }
    }
}

TEST(TesselateSelectedVertices, SplitsTheMarkedEdgeOnBothSides)
{
    ObjectPtr o = meshtest::flatGrid(1);  // faces (0, 1, 3), (0, 3, 2)
    // An edge is split when both its ends are marked, here only the diagonal 0-3. Both faces see
    // the same two marks, so they agree on the cut and no T-junction arises.
    o->vertices[0].mark = 1;
    o->vertices[3].mark = 1;
    o->faces[0].tag = 4;
    o->faces[0].size = 3.0f;
    o->faces[1].select = 2;
    ObjectPtr out = own(tesselateSelectedVertices(o.get()));
    ASSERT_EQ(out->vertexCount, 5);
    ASSERT_EQ(out->faceCount, 4);
    // Face 0's marked edge is 3-0 (corner 2 to 0): pieces (3, m, 1), (0, 1, m).
    EXPECT_EQ(out->faces[0].v[0], 3);
    EXPECT_EQ(out->faces[0].v[1], 4);
    EXPECT_EQ(out->faces[0].v[2], 1);
    EXPECT_EQ(out->faces[2].v[1], 4);  // face 1's pieces share the midpoint
    for (int f = 0; f < 4; f++) {
        // The pieces drop the source's size and tag, here 3 and 4, for -1 and 0. The uncut faces
        // at the end of the test keep their size.
        EXPECT_FLOAT_EQ(out->faces[f].size, -1.0f);
        EXPECT_EQ(out->faces[f].tag, 0);
    }
    EXPECT_EQ(out->faces[2].select, 2);  // marks are kept
    expectNear(out->vertices[4].pos, {0.5f, 0, 0.5f});
    // A marked vertex without a marked neighbour changes nothing.
    o->vertices[3].mark = 0;
    ObjectPtr same = own(tesselateSelectedVertices(o.get()));
    EXPECT_EQ(same->vertexCount, 4);
    EXPECT_EQ(same->faceCount, 2);
    EXPECT_FLOAT_EQ(same->faces[0].size, 3.0f);
}

TEST(Tessellators, FacesNamingMissingVerticesAreCopiedUncut)
{
    // The second face names vertex 99 of a three-vertex mesh. It must be copied as it is and add
    // no midpoints, giving 4 + 1 faces and 3 + 3 vertices.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 99}});
    for (int i = 0; i < 3; i++) o->vertices[i].mark = 1;
    for (int f = 0; f < 2; f++) o->faces[f].tag = 1;
    const std::function<MeshObject*(MeshObject*)> ops[] = {
        tesselateMesh,
        [](MeshObject* s) { return tesselateSelectedFaces(s, 1); },
        [](MeshObject* s) { return tesselateByLength(s, 0.1f); },
        [](MeshObject* s) { return tesselateRound(s, 0.1f); },
        [](MeshObject* s) { return rtPatchSubdivide(s, -1, -1.0f); },
        tesselateSelectedVertices,
    };
    for (const auto& op : ops) {
        // Marks are set anew for each operation, because the round cut rewrites them and the
        // vertex split needs all three to produce four pieces.
        for (int i = 0; i < 3; i++) o->vertices[i].mark = 1;
        ObjectPtr out = own(op(o.get()));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->faceCount, 5);
        EXPECT_EQ(out->vertexCount, 6);
        EXPECT_EQ(out->faces[4].v[2], 99);
    }
}

// A random closed mesh: a tetrahedron whose faces are split at random
// interior points, each split keeping it closed.
ObjectPtr randomClosedMesh(std::mt19937& rng, int splits)
{
    std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<meshtest::Tri> f = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    std::uniform_real_distribution<float> unit(0.1f, 0.9f);
    for (int s = 0; s < splits; s++) {
        const size_t k = rng() % f.size();
        // A copy, since f[k] is overwritten and f may reallocate below while the old corners are
        // still needed.
        const meshtest::Tri t = f[k];
        // Scaling b by 1 - a keeps a + b below 1, so the weights name a point strictly inside the
        // face: a = 0.5 allows b up to 0.45.
        float a = unit(rng), b = unit(rng) * (1 - a);
        // These references are valid only until the push_back, which may move the array. The new
        // point is computed from them before it is stored.
        const Vector3 &A = p[t.a], &B = p[t.b], &C = p[t.c];
        p.push_back({A.x + a * (B.x - A.x) + b * (C.x - A.x), A.y + a * (B.y - A.y) + b * (C.y - A.y) + 0.05f,
                     A.z + a * (B.z - A.z) + b * (C.z - A.z)});
        const int n = int(p.size()) - 1;
        // Each new face keeps one outer edge in its old direction, and each edge to n is run both
        // ways by two of the three, so the mesh stays closed. A split adds one vertex and two
        // faces.
        f[k] = {t.a, t.b, n};
        f.push_back({t.b, t.c, n});
        f.push_back({t.c, t.a, n});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].normal = {0, 1, 0};
        o->vertices[i].mark = coin(rng);
    }
    for (int i = 0; i < o->faceCount; i++) o->faces[i].tag = 1;
    return o;
}

TEST(Tessellators, KeepRandomClosedMeshesClosed)
{
    // The fixed seed repeats the same generator sequence on each run, so a reported trial can be
    // run again.
    std::mt19937 rng(74);
    const std::pair<const char*, std::function<MeshObject*(MeshObject*)>> ops[] = {
        {"mesh", tesselateMesh},
        {"selected", [](MeshObject* s) { return tesselateSelectedFaces(s, 1); }},
        {"length", [](MeshObject* s) { return tesselateByLength(s, 1e-4f); }},
        {"round", [](MeshObject* s) { return tesselateRound(s, -0.2f); }},
        {"selected round", [](MeshObject* s) { return tesselateSelectedRound(s, -0.2f); }},
        {"rt patch", [](MeshObject* s) { return rtPatchSubdivide(s, -1, -1.0f); }},
        {"marked vertices", tesselateSelectedVertices},
    };
    for (int trial = 0; trial < 10; trial++) {
        // The meshes grow from 5 to 68 splits, that is up to 72 vertices and 140 faces.
        ObjectPtr o = randomClosedMesh(rng, 5 + trial * 7);
        // The input is checked first, so that a failure below points to the operation and not to
        // the generator.
        ASSERT_TRUE(closedByIndex(o.get()));
        for (const auto& [name, op] : ops) {
            // The round cuts rewrite the marks: give them back for the vertex split.
            std::vector<int> marks(o->vertexCount);
            for (int i = 0; i < o->vertexCount; i++) marks[i] = o->vertices[i].mark;
            ObjectPtr out = own(op(o.get()));
            for (int i = 0; i < o->vertexCount; i++) o->vertices[i].mark = marks[i];
            ASSERT_TRUE(out) << name;
            // Checking by index is stricter than by position: the two faces at an edge must name
            // the very same midpoint, not just two midpoints at one place.
            EXPECT_TRUE(closedByIndex(out.get())) << name << " trial " << trial;
        }
    }
}

}  // namespace
