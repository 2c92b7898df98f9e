// The re-meshers' array paths against the contour-list paths they replace,
// field by field: the three-point triangulation of a lone face (simplify the
// contour, drop it below three points, triangulate what is left) on a table
// of triangles (plain, tiny, needle-thin, coincident and collinear corners),
// and the triangulation of index arrays on a table of polygons (convex,
// concave, with a hole, with a point outside the vertex array), and the
// quad path against the general one on a table of quads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mesh/contour_triangulator.h"

namespace {

// Each test sends the same corners through two triangulation routes and requires the same vertices
// and faces in the same order, so the order of output is part of what is checked. vertexAt() fills
// the records with values that depend on the index, so a vertex copied from the wrong place or a
// lost field shows up. Outputs often hold a vertex before the call, because new face indices must
// count from what is already there. The tables also state expected results of their own, so two
// routes that go wrong in the same way don't pass merely by agreeing. The last test compares
// outputs that copy records with outputs that store only source indices.
struct Case {
    const char* name;
    Vector3 a, b, c;
    bool emitted;
};

// The index goes into uv, uv2, colour and flag, so two vertices at the same place still differ.
// world is pos moved by 1 in x, which shows up a mix-up of the two. Value initialisation zeroes
// whatever isn't set here.
MeshVertex vertexAt(const Vector3& p, int i)
{
    MeshVertex v{};
    v.pos = p;
    v.world = {p.x + 1.0f, p.y, p.z};
    v.normal = {0.0f, 0.0f, 1.0f};
    v.uv = {p.x * 0.5f + i, p.y * 0.25f};
    v.uv2 = {0.125f * i, 0.5f};
    for (int k = 0; k < 4; ++k) v.colour[k] = 0.1f * static_cast<float>(i) + 0.01f * static_cast<float>(k);
    v.flag = 7 + i;
    v.mark = 3;
    return v;
}

// The list path of the re-mesher for one face: one contour a, b, c,
// simplified, then triangulated when three points stay.
TriangulationOutput throughLists(const std::vector<MeshVertex>& vertices, const EmittedFaceValues& values)
{
    TriangulationOutput out;
    ContourList contours;
    ContourList_construct(&contours);
    Contour* contour = contourListAppend(&contours);
    for (int i = 0; i < 3; ++i) intListAppend(&contour->points, i);
    simplifyContour(&contour->points, vertices.data());
    // Simplification works on the contour's own point list. A contour that falls below three
    // points leaves the list, so the count becomes 0, the triangulation is skipped and the output
    // stays empty.
    if (contour->points.count < 3) contourListRemove(&contours, contour);
    if (contours.count > 0)
        triangulatePolygonTagged(vertices.data(), static_cast<int>(vertices.size()), &contours, Vector3{0, 0, 1}, &out,
                                 values.texture, values.texture2, values.group, values.aux, values.ref, values.tag);
    // Clearing the list here doesn't touch the result, which is held in out.
    contourListClear(&contours);
    return out;
}

TEST(LoneTriangle, GivesWhatTheContourListsGive)
{
    // The rows lie on both sides of the tolerances without naming them: corners 0.001 apart are
    // kept and corners 0.000001 apart are merged; a middle corner 0.05 off the line is kept and
    // one 0.0000001 off is dropped. The clockwise row shows that winding doesn't decide whether a
    // triangle stays.
    const Case cases[] = {
        {"plain", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
        {"clockwise", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, true},
        {"small", {0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}, true},
        {"coincident corners", {0, 0, 0}, {0.000001f, 0, 0}, {0, 1, 0}, false},
        {"collinear corners", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false},
        {"nearly collinear", {0, 0, 0}, {1, 0.0000001f, 0}, {2, 0, 0}, false},
        {"thin but kept", {0, 0, 0}, {1, 0.05f, 0}, {2, 0, 0}, true},
    };
    // Every field has a different value, in the order texture, texture2, group, aux, ref, tag, so
    // two swapped fields can't go unnoticed.
    const EmittedFaceValues values{3, 4, 55, 66, 2, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MeshVertex> vertices{vertexAt(c.a, 0), vertexAt(c.b, 1), vertexAt(c.c, 2)};
        const TriangulationOutput expected = throughLists(vertices, values);
        TriangulationOutput out;
        out.vertices.push_back(vertexAt({5, 5, 5}, 9));  // earlier output stays first
        const bool emitted = triangulateSimplifiedTriangle(vertices.data(), 0, 1, 2, &out, values);
        EXPECT_EQ(emitted, c.emitted);
        // These size checks are assertions because the code below indexes into the vectors; a
        // wrong size has to end the test first.
        ASSERT_EQ(expected.faces.size(), c.emitted ? 1u : 0u);
        ASSERT_EQ(out.faces.size(), expected.faces.size());
        ASSERT_EQ(out.vertices.size(), expected.vertices.size() + 1);
        for (std::size_t i = 0; i < expected.vertices.size(); ++i) {
            const MeshVertex &v = out.vertices[i + 1], &w = expected.vertices[i];
            // Comparing bytes is stricter than comparing floats with ==: it tells 0 from -0 and
            // demands an exact copy instead of a value computed again.
            EXPECT_EQ(std::memcmp(&v.pos, &w.pos, sizeof v.pos), 0) << i;
            EXPECT_EQ(std::memcmp(&v.world, &w.world, sizeof v.world), 0) << i;
            EXPECT_EQ(std::memcmp(&v.normal, &w.normal, sizeof v.normal), 0) << i;
            EXPECT_EQ(std::memcmp(&v.uv, &w.uv, sizeof v.uv), 0) << i;
            EXPECT_EQ(std::memcmp(&v.uv2, &w.uv2, sizeof v.uv2), 0) << i;
            EXPECT_EQ(std::memcmp(v.colour, w.colour, sizeof v.colour), 0) << i;
            EXPECT_EQ(v.flag, w.flag) << i;
            EXPECT_EQ(v.mark, w.mark) << i;
            // Flags of 7, 8 and 9 mean that the corners come out in the order a, b, c.
            EXPECT_EQ(v.flag, 7 + static_cast<int>(i));
        }
        if (!c.emitted) continue;
        const EmittedFace& f = out.faces[0];
        const EmittedFace& e = expected.faces[0];
        // out held one vertex before the call, so each of its face indices is one higher than in
        // the list result, which started empty.
        EXPECT_EQ(f.v0, e.v0 + 1);
        EXPECT_EQ(f.v1, e.v1 + 1);
        EXPECT_EQ(f.v2, e.v2 + 1);
        EXPECT_EQ(f.texture, 3);
        EXPECT_EQ(f.texture2, 4);
        EXPECT_EQ(f.group, 55);
        EXPECT_EQ(f.aux, 66);
        EXPECT_EQ(f.ref, 2);
        EXPECT_EQ(f.tag, 9);
        // The list route takes the tag as its own last argument, so it is checked there as well as
        // in the array result.
        EXPECT_EQ(e.tag, 9);
    }
}

// Gives point i the record of index i, so the flag of any vertex in an output, less 7, names the
// point it came from.
std::vector<MeshVertex> ringVertices(const std::vector<Vector3>& points)
{
    std::vector<MeshVertex> vertices;
    for (std::size_t i = 0; i < points.size(); ++i) vertices.push_back(vertexAt(points[i], static_cast<int>(i)));
    return vertices;
}

TEST(ContourArrays, TriangulateAsTheContourListsDo)
{
    struct Polygon {
        const char* name;
        std::vector<Vector3> points;
        std::vector<std::vector<int>> contours;
        // The expected face count, stated apart from both routes. A simple polygon of n points
        // gives n - 2 faces and a hole adds two more: 5 points give 3, and a square with a square
        // hole gives 8 + 2 - 2 = 8.
        std::size_t faces;
    };
    // The first four points form the outer square, counter-clockwise seen from +z, and the last
    // four an inner one that runs the other way. The rows pick contours out of this one array;
    // index 9 lies outside it and is dropped, which leaves a quad with 2 faces.
    const std::vector<Vector3> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                      {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    const Polygon polygons[] = {
        {"quad", square, {{0, 1, 2, 3}}, 2},
        {"concave", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}}, {{0, 1, 2, 3, 4}}, 3},
        {"square with a hole", square, {{0, 1, 2, 3}, {4, 5, 6, 7}}, 8},
        {"a point outside the array", square, {{0, 1, 9, 2, 3}}, 2},
        {"nothing", square, {}, 0},
    };
    const EmittedFaceValues values{1, 2, 3, 4, 1, 5};
    for (const Polygon& p : polygons) {
        SCOPED_TRACE(p.name);
        const std::vector<MeshVertex> vertices = ringVertices(p.points);
        const int count = static_cast<int>(vertices.size());
        ContourList list;
        ContourList_construct(&list);
        for (const std::vector<int>& c : p.contours) {
            Contour* contour = contourListAppend(&list);
            for (int v : c) intListAppend(&contour->points, v);
        }
        TriangulationOutput expected, out;
        const bool listAnswer =
            triangulatePolygonWithHoles(vertices.data(), count, &list, Vector3{0, 0, -1}, &expected, values);
        // The array call may change the contours it is given, so it works on a copy and leaves the
        // table alone. In the row without contours, the extra entry added next is all the array
        // holds, so reading past the count would produce a face where none is expected.
        std::vector<std::vector<int>> arrays = p.contours;
        arrays.push_back({0, 1, 2});  // beyond the count: not read
        const bool arrayAnswer = triangulateContourArrays(vertices.data(), count, arrays, p.contours.size(),
                                                          Vector3{0, 0, -1}, &out, values);
        EXPECT_EQ(arrayAnswer, listAnswer);
        EXPECT_EQ(expected.faces.size(), p.faces);
        ASSERT_EQ(out.faces.size(), expected.faces.size());
        ASSERT_EQ(out.vertices.size(), expected.vertices.size());
        for (std::size_t i = 0; i < out.vertices.size(); ++i) {
            EXPECT_EQ(std::memcmp(&out.vertices[i].pos, &expected.vertices[i].pos, sizeof(Vector3)), 0) << i;
            // The flag is 7 plus the point's index, so equal flags mean that both routes took the
            // same source vertex, not just one at the same place.
            EXPECT_EQ(out.vertices[i].flag, expected.vertices[i].flag) << i;
        }
        for (std::size_t f = 0; f < out.faces.size(); ++f) {
            EXPECT_EQ(out.faces[f].v0, expected.faces[f].v0) << f;
            EXPECT_EQ(out.faces[f].v1, expected.faces[f].v1) << f;
            EXPECT_EQ(out.faces[f].v2, expected.faces[f].v2) << f;
            EXPECT_EQ(out.faces[f].group, 3);
            EXPECT_EQ(out.faces[f].tag, 5);
        }
    }
}

// The quad path against the general one over a table of four-point
// contours: both diagonals, a reflex corner at each position, collinear and
// coincident corners, zero area, a point named twice, a point outside the
// array and a null output; records compared byte for byte, faces field by
// field, the answers alike.
TEST(QuadContour, CutsAsTheContourArraysDo)
{
    // quad holds indices into points. They may be out of order, repeated, negative or past the
    // end, and the quad path has to deal with each case as the general one does.
    struct Quad {
        const char* name;
        std::vector<Vector3> points;
        int quad[4];
    };
    const Quad quads[] = {
        {"convex", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 2, 3}},
        {"convex, other way round", {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}}, {0, 1, 2, 3}},
        {"reflex corner at the first point", {{1, 1, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 2, 3}},
        {"reflex corner at the second point", {{0, 0, 0}, {3, 3, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 2, 3}},
        {"reflex corner at the third point", {{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {0, 4, 0}}, {0, 1, 2, 3}},
        {"reflex corner at the fourth point", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {3, 3, 0}}, {0, 1, 2, 3}},
        {"three collinear corners", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {2, 3, 0}}, {0, 1, 2, 3}},
        {"a corner on the diagonal", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 2, 0}}, {0, 1, 2, 3}},
        {"all on one line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 1, 2, 3}},
        {"coincident corners", {{0, 0, 0}, {0.0000001f, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 2, 3}},
        {"every corner at one place", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2, 3}},
        {"tiny", {{0, 0, 0}, {0.0005f, 0, 0}, {0.0005f, 0.0005f, 0}, {0, 0.0005f, 0}}, {0, 1, 2, 3}},
        {"out of the plane", {{0, 0, 0}, {4, 0, 1}, {4, 4, 0}, {0, 4, 1}}, {0, 1, 2, 3}},
        {"numbered out of order", {{0, 4, 0}, {4, 4, 0}, {0, 0, 0}, {1, 1, 0}, {4, 0, 0}}, {2, 4, 1, 0}},
        {"a point named twice", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 2, 1}},
        {"a point outside the array", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, 1, 7, 3}},
        {"a negative point", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {0, -1, 2, 3}},
    };
    const EmittedFaceValues values{6, 7, 8, 9, 3, 2};
    // Each quad is run with the normal pointing both ways, so every shape is seen from the front
    // and from behind.
    const Vector3 normals[] = {{0, 0, -1}, {0, 0, 1}};
    bool tookEach[2] = {false, false};  // the faces of either diagonal were seen
    for (const Quad& q : quads) {
        for (const Vector3& normal : normals) {
            SCOPED_TRACE(std::string(q.name) + (normal.z < 0 ? ", normal down" : ", normal up"));
            const std::vector<MeshVertex> vertices = ringVertices(q.points);
            const int count = static_cast<int>(vertices.size());
            TriangulationOutput expected, out;
            expected.vertices.push_back(vertexAt({5, 5, 5}, 9));  // earlier output stays first
            out.vertices.push_back(vertexAt({5, 5, 5}, 9));
            // Built afresh for each normal, because the general call may change the arrays it
            // receives.
            std::vector<std::vector<int>> arrays{std::vector<int>(q.quad, q.quad + 4)};
            const bool general = triangulateContourArrays(vertices.data(), count, arrays, 1, normal, &expected, values);
            const bool direct = triangulateQuadContour(vertices.data(), count, q.quad, normal, &out, values);
            // The return values must agree as well as the output, also for quads that can't be cut
            // into two proper triangles.
            EXPECT_EQ(direct, general);
            ASSERT_EQ(out.vertices.size(), expected.vertices.size());
            for (std::size_t i = 0; i < out.vertices.size(); ++i)
                EXPECT_EQ(std::memcmp(&out.vertices[i], &expected.vertices[i], sizeof(MeshVertex)), 0) << i;
            ASSERT_EQ(out.faces.size(), expected.faces.size());
            for (std::size_t f = 0; f < out.faces.size(); ++f) {
                const EmittedFace &a = out.faces[f], &b = expected.faces[f];
                EXPECT_EQ(a.v0, b.v0) << f;
                EXPECT_EQ(a.v1, b.v1) << f;
                EXPECT_EQ(a.v2, b.v2) << f;
                EXPECT_EQ(a.texture, b.texture) << f;
                EXPECT_EQ(a.texture2, b.texture2) << f;
                EXPECT_EQ(a.group, b.group) << f;
                EXPECT_EQ(a.aux, b.aux) << f;
                EXPECT_EQ(a.ref, b.ref) << f;
                EXPECT_EQ(a.tag, b.tag) << f;
            }
            // Slot 0 holds the earlier vertex, so a v2 of 3 names the third vertex this call
            // added. The two outcomes of the test stand for the two diagonals. Only results with
            // two faces count, since a single triangle has no diagonal to choose.
            if (expected.faces.size() == 2) tookEach[expected.faces[0].v2 == 3 ? 1 : 0] = true;
        }
        TriangulationOutput none;  // without vertices or output nothing is written
        EXPECT_TRUE(triangulateQuadContour(nullptr, 4, q.quad, Vector3{0, 0, 1}, &none, values));
        // The temporary vector lives until the whole expression has been evaluated, so the pointer
        // from data() stays valid during the call.
        EXPECT_TRUE(
            triangulateQuadContour(ringVertices(q.points).data(), 4, q.quad, Vector3{0, 0, 1}, nullptr, values));
        EXPECT_TRUE(none.vertices.empty() && none.faces.empty());
    }
    // Without these two checks the table could drift until all its quads were cut along the same
    // diagonal, and the other branch would go untested without a sign.
    EXPECT_TRUE(tookEach[0]);
    EXPECT_TRUE(tookEach[1]);
}

// An output that records source indices gives the same faces and answers
// as one that copies the records, and each index names the vertex whose copy
// the other output holds in that slot: over the quad path, the index arrays
// (one contour, several, a point outside the array), the contour lists and
// the lone triangle, each after an earlier output.
TEST(SourceIndices, NameTheVerticesTheCopiesAre)
{
    const std::vector<Vector3> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                      {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    const std::vector<MeshVertex> vertices = ringVertices(square);
    const int count = static_cast<int>(vertices.size());
    const EmittedFaceValues values{1, 2, 3, 4, 1, 5};
    const Vector3 normal{0, 0, -1};
    auto arrays = [&](std::vector<std::vector<int>> contours) {
        // The contours are captured by value because the parameter is gone once the outer lambda
        // returns. Everything else is captured by reference and belongs to the test body, which
        // outlives the calls.
        return [&, contours](TriangulationOutput* out) {
            // Each entry is run twice, once per kind of output, so both runs must start from the
            // same contours.
            std::vector<std::vector<int>> changed = contours;  // the call may change its arrays
            return triangulateContourArrays(vertices.data(), count, changed, changed.size(), normal, out, values);
        };
    };
    struct Call {
        const char* name;
        // Runs one route into the given output and returns that route's answer. Apart from the
        // output, the two runs of an entry get the same input.
        std::function<bool(TriangulationOutput*)> run;
    };
    const int quad[4] = {0, 1, 2, 3}, twice[4] = {0, 1, 2, 1}, reflex[4] = {0, 4, 2, 3};
    const Call calls[] = {
        {"a quad",
         [&](TriangulationOutput* out) {
             return triangulateQuadContour(vertices.data(), count, quad, normal, out, values);
         }},
        {"a reflex quad",
         [&](TriangulationOutput* out) {
             return triangulateQuadContour(vertices.data(), count, reflex, normal, out, values);
         }},
        {"a quad naming a point twice",
         [&](TriangulationOutput* out) {
             return triangulateQuadContour(vertices.data(), count, twice, normal, out, values);
         }},
        {"one contour", arrays({{0, 1, 2, 6, 3}})},
        {"a square with a hole", arrays({{0, 1, 2, 3}, {4, 5, 6, 7}})},
        {"a point outside the array", arrays({{0, 1, 9, 2, 3}})},
        {"contour lists",
         [&](TriangulationOutput* out) {
             // The list is built inside the call so that the second run doesn't get one that the
             // first has already worked on.
             ContourList list;
             ContourList_construct(&list);
             for (const std::vector<int>& c : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{4, 5, 6, 7}}) {
                 Contour* contour = contourListAppend(&list);
                 for (int v : c) intListAppend(&contour->points, v);
             }
             return triangulatePolygonWithHoles(vertices.data(), count, &list, normal, out, values);
         }},
        {"a lone triangle",
         [&](TriangulationOutput* out) {
             return triangulateSimplifiedTriangle(vertices.data(), 2, 6, 3, out, values);
         }},
    };
    std::size_t faces = 0;
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        TriangulationOutput copies, indices;
        // With this set, an output takes the index of each source vertex into sources and leaves
        // vertices empty.
        indices.sourcesOnly = true;
        // Both outputs start with vertex 5, one as a record and one as an index, so the new slots
        // have the same numbers in both and the face indices can be compared directly.
        copies.vertices.push_back(vertices[5]);  // earlier output stays first
        indices.sources.push_back(5);
        EXPECT_EQ(call.run(&indices), call.run(&copies));
        EXPECT_TRUE(indices.vertices.empty());
        ASSERT_EQ(indices.sources.size(), copies.vertices.size());
        // vertexCount() has to give the same number whichever of the two vectors is in use, since
        // face indices refer to those slots.
        ASSERT_EQ(indices.vertexCount(), copies.vertexCount());
        for (std::size_t i = 0; i < indices.sources.size(); ++i) {
            const int32_t v = indices.sources[i];
            // The index is checked before it is used on the next line. This also shows that the 9
            // in one of the contours never reaches the output.
            ASSERT_TRUE(v >= 0 && v < count) << i;
            const MeshVertex &copy = copies.vertices[i], &from = vertices[static_cast<std::size_t>(v)];
            // Position, world, both uv sets, colour and flag are compared with the source vertex;
            // normal and mark are not part of this check.
            EXPECT_EQ(std::memcmp(&copy.pos, &from.pos, sizeof(Vector3)), 0) << i;
            EXPECT_EQ(std::memcmp(&copy.world, &from.world, sizeof(Vector3)), 0) << i;
            EXPECT_EQ(std::memcmp(&copy.uv, &from.uv, sizeof(Vector2)), 0) << i;
            EXPECT_EQ(std::memcmp(&copy.uv2, &from.uv2, sizeof(Vector2)), 0) << i;
            EXPECT_EQ(std::memcmp(copy.colour, from.colour, sizeof copy.colour), 0) << i;
            EXPECT_EQ(copy.flag, from.flag) << i;
        }
        ASSERT_EQ(indices.faces.size(), copies.faces.size());
        faces += copies.faces.size();
        for (std::size_t f = 0; f < copies.faces.size(); ++f) {
            const EmittedFace &a = indices.faces[f], &b = copies.faces[f];
            EXPECT_TRUE(a.v0 == b.v0 && a.v1 == b.v1 && a.v2 == b.v2) << f;
            EXPECT_TRUE(a.texture == b.texture && a.texture2 == b.texture2 && a.group == b.group && a.aux == b.aux &&
                        a.ref == b.ref && a.tag == b.tag)
                << f;
        }
    }
    // Guards against a run in which both outputs agree because neither holds any faces. The plain
    // quad gives 2, the square with a hole 8 and the contour with an outside point 2, which
    // already makes 12.
    EXPECT_GE(faces, 12u);
}

}  // namespace
