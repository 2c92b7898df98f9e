// Quadric edge-collapse decimation, the in-place weld and the coplanar
// simplification.
#include "mesh/mesh_decimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "base/math3d.h"
#include "mesh/vertex_normals.h"
#include "platform/key_input.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// A grid of n x n unit squares in y = height(x, z) with uv = (x, z) / n.
ObjectPtr heightGrid(int n, float (*height)(float, float))
{
    ObjectPtr o = meshtest::flatGrid(n);
    for (int i = 0; i < o->vertexCount; i++) {
        MeshVertex& v = o->vertices[i];
        v.pos.y = height(v.pos.x, v.pos.z);
        // Dividing by n maps the grid's extent to the range 0 to 1 in both directions.
        v.uv = {v.pos.x / n, v.pos.z / n};
    }
    // Computed after the heights are set, because normals from the flat grid would no longer fit
    // the surface.
    computeVertexNormals(o.get(), -1);
    return o;
}

// Waves in both x and z bend the surface in every direction, unlike a plane, where the best
// collapse point would not be unique.
float bumps(float x, float z) { return 0.3f * std::sin(x * 0.9f) * std::cos(z * 0.7f); }

// Holds the key down for one scope. KeyTable is shared state, so a key left down would change the
// welds of later tests. The destructor writes 0, not the earlier value, so an inner holder would
// end an outer one too.
struct ShiftKey {
    explicit ShiftKey(int held) { KeyTable[kKeyLeftShift] = held; }
    ~ShiftKey() { KeyTable[kKeyLeftShift] = 0; }
};

// Vertices with exactly equal coordinates fall together into one entry, so the two sides of a uv
// seam count once.
std::set<std::tuple<float, float, float>> positions(const MeshObject* o)
{
    std::set<std::tuple<float, float, float>> s;
    for (int i = 0; i < o->vertexCount; i++)
        s.insert({o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z});
    return s;
}

// Positions that carry two vertices whose uv differ by more than d.
int seamPositions(const MeshObject* o, float d)
{
    // Counts pairs, so three vertices at one position can add up to 3. Every vertex is compared
    // with every later one, which suits only small meshes.
    int n = 0;
    for (int i = 0; i < o->vertexCount; i++) {
        for (int j = i + 1; j < o->vertexCount; j++) {
            const MeshVertex& a = o->vertices[i];
            const MeshVertex& b = o->vertices[j];
            if (a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.pos.z == b.pos.z &&
                std::hypot(a.uv.x - b.uv.x, a.uv.y - b.uv.y) > d) {
                n++;
            }
        }
    }
    return n;
}

// A bumpy grid whose column x = n / 2 is a uv seam: the faces right of it
// use copies of the seam vertices with u shifted by du.
ObjectPtr seamGrid(int n, float du)
{
    ObjectPtr o = heightGrid(n, bumps);
    // Integer division: n has to be even for the seam to lie on the middle column, 6 for n = 12.
    const int half = n / 2;
    std::vector<Vector3> p;
    std::vector<Vector2> uv;
    for (int i = 0; i < o->vertexCount; i++) {
        p.push_back(o->vertices[i].pos);
        uv.push_back(o->vertices[i].uv);
    }
    // Maps a vertex to its copy across the seam; -1 marks a vertex that is not on it.
    std::vector<int> copy(o->vertexCount, -1);
    for (int i = 0; i < o->vertexCount; i++) {
        // Exact comparison works because the columns of the unit grid lie at whole numbers.
        if (o->vertices[i].pos.x == static_cast<float>(half)) {
            // The index is taken before the push, when the size is still the position the copy
            // will get.
            copy[i] = static_cast<int>(p.size());
            p.push_back(o->vertices[i].pos);
            uv.push_back({o->vertices[i].uv.x + du, o->vertices[i].uv.y});
        }
    }
    std::vector<meshtest::Tri> f;
    for (int k = 0; k < o->faceCount; k++) {
        int c[3] = {o->faces[k].v[0], o->faces[k].v[1], o->faces[k].v[2]};
        const float cx = (p[c[0]].x + p[c[1]].x + p[c[2]].x) / 3.0f;
        // The centroid never falls on the seam, as no face has all three corners there. With the
        // seam at 6, corners at x 6, 7, 7 average 6.67 and take the copies, while 5, 6, 6 average
        // 5.67 and keep the originals.
        if (cx > half) {
            for (int& x : c) {
                if (copy[x] >= 0) x = copy[x];
            }
        }
        f.push_back({c[0], c[1], c[2]});
    }
    ObjectPtr s = meshtest::makeObject(p, f);
    // makeObject receives positions and faces alone, so the uv values are written afterwards in
    // the same vertex order.
    for (size_t i = 0; i < uv.size(); i++) s->vertices[i].uv = uv[i];
    return s;
}

TEST(MeshDecimation, FlatGridStaysFlatAndReachesItsTarget)
{
    ObjectPtr grid = meshtest::flatGrid(20);  // 800 faces
    ObjectPtr r(decimateMesh(grid.get(), 10));
    ASSERT_TRUE(r);
    float maxY = 0.0f;
    for (int i = 0; i < r->vertexCount; i++) maxY = std::fmax(maxY, std::fabs(r->vertices[i].pos.y));
    // Exact zero is expected: every source plane is y = 0, so no collapse has a reason to leave
    // it.
    EXPECT_EQ(maxY, 0.0f);
    // The second argument is a percentage of the faces to keep: 10 percent of 800 is 80.
    EXPECT_LE(r->faceCount, 80);
    EXPECT_GT(r->faceCount, 0);
}

TEST(MeshDecimation, SphereKeepsItsVolumeAtTenPercent)
{
    ObjectPtr sphere = meshtest::uvSphere(1.0f, 101, 200);  // 40,000 faces
    ASSERT_EQ(sphere->faceCount, 40000);
    const double before = meshtest::enclosedVolume(sphere.get());
    ObjectPtr r(decimateMesh(sphere.get(), 10));
    ASSERT_TRUE(r);
    EXPECT_LE(r->faceCount, 4000);
    // The lower limit shows that the passes stop near the target of 4000 instead of running far
    // past it.
    EXPECT_GT(r->faceCount, 3000);
    const double after = meshtest::enclosedVolume(r.get());
    EXPECT_NEAR(after / before, 1.0, 0.02) << before << " " << after;
}

TEST(MeshDecimation, EndsAfterAHundredPassesAboveTheTarget)
{
    // Border-keeping on a strip: every face lies on an open edge, so nothing
    // collapses and the passes run out with every face kept.
    ObjectPtr strip = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0.2f, 1}, {2, 0, 1}},
                                           {{0, 4, 1}, {0, 3, 4}, {1, 5, 2}, {1, 4, 5}});
    // 25 percent of 4 faces asks for 1. Missing the target is not a failure: the result is still
    // an object, with its faces unreduced.
    ObjectPtr r(decimateMeshKeepBorders(strip.get(), 25));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 4);
}

// A spherical cap: a centre vertex and `rings` rings of 32 vertices; the
// last ring is the open rim. Returns the rim positions too.
ObjectPtr sphericalCap(int rings, std::set<std::tuple<float, float, float>>* rim)
{
    const int segments = 32;
    std::vector<Vector3> p = {{0.0f, 1.0f, 0.0f}};
    for (int i = 1; i <= rings; i++) {
        // The angle from the pole grows to 1.2 radians, about 69 degrees, so the cap ends before
        // the equator and its last ring stays open.
        const float t = 1.2f * static_cast<float>(i) / static_cast<float>(rings);
        for (int j = 0; j < segments; j++) {
            const float a = 2.0f * mathPi * static_cast<float>(j) / segments;
            p.push_back({std::sin(t) * std::cos(a), std::cos(t), std::sin(t) * std::sin(a)});
            // The rim is recorded from the very floats stored in the mesh, so it can later be
            // looked up by exact equality.
            if (i == rings) rim->insert({p.back().x, p.back().y, p.back().z});
        }
    }
    // Index of point j on a ring, counted from 1 because vertex 0 is the centre. j wraps round, so
    // v(2, 33) = 1 + 32 + 1 = 34 is the same vertex as v(2, 1).
    auto v = [](int ring, int j) { return 1 + (ring - 1) * segments + (j % segments); };
    std::vector<meshtest::Tri> f;
    for (int j = 0; j < segments; j++) f.push_back({0, v(1, j + 1), v(1, j)});
    for (int i = 1; i < rings; i++) {
        for (int j = 0; j < segments; j++) {
            f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    }
    return meshtest::makeObject(p, f);
}

TEST(MeshDecimation, KeptBordersLoseNoRimVertex)
{
    // No face of the cap holds two rim vertices without holding the open edge
    // between them, so with borders kept no collapse reaches the rim.
    std::set<std::tuple<float, float, float>> rim;
    ObjectPtr cap = sphericalCap(10, &rim);
    ObjectPtr kept(decimateMeshKeepBorders(cap.get(), 10));
    ASSERT_TRUE(kept);
    // The cap has 32 + 9 * 64 = 608 faces. The limit is half of them rather than the requested
    // tenth, because the faces along the rim cannot go.
    EXPECT_LT(kept->faceCount, cap->faceCount / 2);
    const auto have = positions(kept.get());
    // The lookup is exact, so a rim vertex that was merely moved would fail as well.
    for (const auto& p : rim) EXPECT_TRUE(have.count(p)) << std::get<0>(p) << " " << std::get<2>(p);
    // Without kept borders the rim is reduced too.
    ObjectPtr free(decimateMesh(cap.get(), 10));
    ASSERT_TRUE(free);
    const auto freeHave = positions(free.get());
    int lost = 0;
    for (const auto& p : rim) lost += freeHave.count(p) ? 0 : 1;
    // The contrast matters: if the plain decimation also left the rim whole, the check above would
    // prove nothing about keeping borders.
    EXPECT_GT(lost, 0);
}

TEST(MeshDecimation, UvSeamSurvives)
{
    ObjectPtr grid = seamGrid(12, 0.25f);
    // Confirms that the input really has a seam before the result is judged by the same count.
    ASSERT_GT(seamPositions(grid.get(), 0.2f), 0);
    ObjectPtr r(decimateMesh(grid.get(), 30));
    ASSERT_TRUE(r);
    EXPECT_LT(r->faceCount, grid->faceCount);
    // The threshold of 0.2 lies a little under the shift of 0.25, leaving room for uv values that
    // change slightly during the collapses.
    EXPECT_GT(seamPositions(r.get(), 0.2f), 0);
}

TEST(MeshDecimation, LeftShiftWidensTheFinalWeld)
{
    // Two triangles sharing an edge whose shared corners differ by 0.01 in u:
    // apart under 0.0005, one under 0.04.
    auto pair = [] {
        // Vertices 3 and 4 repeat the positions of 1 and 2, and vertices 3 to 5 carry the shifted
        // u.
        ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}},
                                           {{0, 2, 1}, {3, 4, 5}});
        for (int i = 0; i < 6; i++)
            o->vertices[i].uv = {o->vertices[i].pos.x + (i >= 3 ? 0.01f : 0.0f), o->vertices[i].pos.z};
        return o;
    };
    ObjectPtr normal = pair();
    ASSERT_TRUE(weldMeshInPlace(normal.get()));
    EXPECT_EQ(normal->vertexCount, 6);
    ObjectPtr widened = pair();
    {
        // The inner scope releases the key again, so the decimation further down starts without
        // it.
        ShiftKey held(1);
        ASSERT_TRUE(weldMeshInPlace(widened.get()));
    }
    // The two shared corners merge, 6 - 2 = 4 vertices, and both triangles remain.
    EXPECT_EQ(widened->vertexCount, 4);
    EXPECT_EQ(widened->faceCount, 2);
    // Through a decimation: a seam of 0.01 stays without the key, closes with it.
    ObjectPtr grid = seamGrid(12, 0.01f);
    ObjectPtr apart(decimateMesh(grid.get(), 50));
    ASSERT_TRUE(apart);
    EXPECT_GT(seamPositions(apart.get(), 0.005f), 0);
    // From here the key stays down to the end of the test, so the unwidened decimation has to run
    // before this line.
    ShiftKey held(1);
    ObjectPtr merged(decimateMesh(grid.get(), 50));
    ASSERT_TRUE(merged);
    EXPECT_EQ(seamPositions(merged.get(), 0.005f), 0);
}

TEST(MeshDecimation, InPlaceWeldThatLeavesNoFaceKeepsTheObject)
{
    // Three vertices at one point weld into one, which would leave the face without area. The weld
    // reports false and must not have touched the object.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}});
    EXPECT_FALSE(weldMeshInPlace(o.get()));
    EXPECT_EQ(o->vertexCount, 3);
    EXPECT_EQ(o->faceCount, 1);
}

TEST(MeshDecimation, BadInputKeepsTheObject)
{
    ObjectPtr grid = meshtest::flatGrid(4);
    // The percentage is refused at 0, above 100 and below 0. A refusal returns null, not a copy.
    EXPECT_EQ(decimateMesh(grid.get(), 0), nullptr);
    EXPECT_EQ(decimateMesh(grid.get(), 101), nullptr);
    EXPECT_EQ(decimateMesh(grid.get(), -5), nullptr);
    EXPECT_EQ(decimateMesh(nullptr, 50), nullptr);
    ObjectPtr empty(newMeshObject());
    EXPECT_EQ(decimateMeshAggressive(empty.get(), 50), nullptr);
    // A single NaN coordinate is enough for a refusal. This comes last because it spoils the grid
    // for any other check.
    grid->vertices[3].pos.x = std::nanf("");
    EXPECT_EQ(decimateMeshKeepBorders(grid.get(), 50), nullptr);
}

TEST(MeshDecimation, LodWithAndWithoutSelectedFaces)
{
    ObjectPtr grid = heightGrid(10, bumps);  // 200 faces
    ObjectPtr plain(decimateForLod(grid.get(), 25, false));
    ASSERT_TRUE(plain);
    EXPECT_LE(plain->faceCount, 50);

    // Selected faces: the right half; the left half stays face for face.
    int left = 0;
    for (int f = 0; f < grid->faceCount; f++) {
        const MeshFace& face = grid->faces[f];
        const float cx =
            (grid->vertices[face.v[0]].pos.x + grid->vertices[face.v[1]].pos.x + grid->vertices[face.v[2]].pos.x) / 3;
        // The grid is 10 wide and no centroid lies on x = 5, so each half has 100 faces; the
        // unselected ones are counted as left.
        grid->faces[f].select = cx > 5.0f ? 1 : 0;
        left += cx > 5.0f ? 0 : 1;
    }
    // The percentage may be met only at the cost of selected faces, so the left count must come
    // out unchanged.
    ObjectPtr part(decimateForLod(grid.get(), 25, true));
    ASSERT_TRUE(part);
    int leftAfter = 0, rightAfter = 0;
    // Faces are sorted into halves again by centroid, the same way as before the decimation, so
    // the two counts can be compared directly.
    for (int f = 0; f < part->faceCount; f++) {
        const MeshFace& face = part->faces[f];
        const float cx =
            (part->vertices[face.v[0]].pos.x + part->vertices[face.v[1]].pos.x + part->vertices[face.v[2]].pos.x) / 3;
        (cx > 5.0f ? rightAfter : leftAfter)++;
    }
    EXPECT_EQ(leftAfter, left);
    EXPECT_LT(rightAfter, grid->faceCount - left);
    EXPECT_GT(rightAfter, 0);

    // The flag set but nothing selected: a copy of every face.
    for (int f = 0; f < grid->faceCount; f++) grid->faces[f].select = 0;
    ObjectPtr copy(decimateForLod(grid.get(), 25, true));
    ASSERT_TRUE(copy);
    // Even with 25 percent requested, an empty selection offers nothing to collapse.
    EXPECT_EQ(copy->faceCount, grid->faceCount);
}

// A fan of six triangles round vertex 0 at the origin, normals up (+y in
// the decimation's own winding).
DecimationMesh fanMesh(ObjectPtr* keep)
{
    std::vector<Vector3> p = {{0, 0, 0}};
    for (int k = 0; k < 6; k++) {
        const float a = 2.0f * mathPi * k / 6.0f;
        p.push_back({std::cos(a), 0.0f, std::sin(a)});
    }
    std::vector<meshtest::Tri> f;
    // The rim wraps modulo 6, so the last face is (0, 1, 6). Naming the next rim vertex before the
    // current one is what turns the normals to +y.
    for (int k = 0; k < 6; k++) f.push_back({0, 1 + (k + 1) % 6, 1 + k});
    *keep = meshtest::makeObject(p, f);
    DecimationMesh mesh;
    buildDecimationMesh(&mesh, keep->get(), false);
    // Build and update both run before any query on the mesh. The object goes back through keep so
    // that it can outlive the mesh, and the caller releases the mesh.
    updateDecimationMesh(&mesh, 0);
    return mesh;
}

TEST(MeshDecimation, FlipTestRefusesCollinearAndTurnedTriangles)
{
    ObjectPtr fan;
    DecimationMesh mesh = fanMesh(&fan);
    ScratchArray<int32_t> marks;
    // A small move inside the fan flips nothing; the two triangles on the
    // edge to vertex 1 are marked to vanish.
    EXPECT_FALSE(collapseFlips(&mesh, {0.1f, 0.0f, 0.05f}, 0, 1, &marks));
    int vanish = 0;
    for (int k = 0; k < mesh.vertices[0].tcount; k++) vanish += marks[k];
    // Faces (0, 2, 1) and (0, 1, 6) contain both ends of the edge; they disappear in the collapse
    // and need no flip test.
    EXPECT_EQ(vanish, 2);
    // Onto the line through vertices 3 and 4 (|cos| > 0.999: collinear).
    const Vector3 p3 = mesh.vertices[3].position, p4 = mesh.vertices[4].position;
    // Vertex 3 is at (-0.5, 0.866) and vertex 4 at (-1, 0) in x and z, so the point is about (0.5,
    // 2.598), outside the fan on their line. The triangle on that rim edge would lose its area.
    const Vector3 onLine = {p3.x + 2.0f * (p3.x - p4.x), 0.0f, p3.z + 2.0f * (p3.z - p4.z)};
    EXPECT_TRUE(collapseFlips(&mesh, onLine, 0, 1, &marks));
    // Past the far rim edge (vertices 3 and 4): that triangle turns over.
    EXPECT_TRUE(collapseFlips(&mesh, {-1.5f, 0.0f, 0.3f}, 0, 1, &marks));
    // Lifted far above: the triangles turn more than 84 degrees (dot < 0.1).
    EXPECT_TRUE(collapseFlips(&mesh, {0.0f, 20.0f, 0.0f}, 0, 1, &marks));
    // Both releases are manual. The checks above are EXPECTs, which do not leave the test, so
    // these lines are reached even after a failure.
    releaseScratchArray(&marks);
    releaseDecimationMesh(&mesh);
}

// The quadric of a vertex and a collapse, in double precision.
struct Quadric {
    // The upper triangle of a symmetric 4 x 4 matrix, row by row: 00, 01, 02, 03, 11, 12, 13, 22,
    // 23, 33. It starts at zero because planes are added to it.
    double q[10] = {};
};

TEST(MeshDecimation, QuadricErrorsAgreeWithADoubleReference)
{
    ObjectPtr grid = heightGrid(6, bumps);
    DecimationMesh mesh;
    buildDecimationMesh(&mesh, grid.get(), false);
    updateDecimationMesh(&mesh, 0);
    std::vector<Quadric> quadric(static_cast<size_t>(grid->vertexCount));
    for (int f = 0; f < grid->faceCount; f++) {
        const int* v = grid->faces[f].v;
        const Vector3& a = grid->vertices[v[0]].pos;
        const Vector3& b = grid->vertices[v[1]].pos;
        const Vector3& c = grid->vertices[v[2]].pos;
        const double e1[3] = {(double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z};
        const double e2[3] = {(double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Unit normals give every face the same weight whatever its area. The winding does not
        // matter, since turning the plane's sign leaves the products below unchanged.
        for (double& x : n) x /= l;
        // Chosen so that n . x + d is 0 at corner a, which makes the expression the signed
        // distance of x from the face's plane.
        const double d = -(n[0] * a.x + n[1] * a.y + n[2] * a.z);
        const double plane[4] = {n[0], n[1], n[2], d};
        for (int c3 = 0; c3 < 3; c3++) {
            double* q = quadric[static_cast<size_t>(v[c3])].q;
            int k = 0;
            for (int i = 0; i < 4; i++) {
                // k follows the upper triangle: row 0 fills entries 0 to 3, row 1 fills 4 to 6,
                // row 2 fills 7 and 8, and row 3 fills 9.
                for (int j = i; j < 4; j++) q[k++] += plane[i] * plane[j];
            }
        }
    }
    // Interior edges of the bumpy grid: non-singular quadrics.
    const int edges[][2] = {{8, 9}, {15, 16}, {16, 23}, {22, 30}, {24, 25}};
    for (const auto& e : edges) {
        double q[10];
        // The error of a collapse is measured against the planes of both end vertices, hence the
        // sum.
        for (int k = 0; k < 10; k++) q[k] = quadric[e[0]].q[k] + quadric[e[1]].q[k];
        const double m[3][3] = {{q[0], q[1], q[2]}, {q[1], q[4], q[5]}, {q[2], q[5], q[7]}};
        // The best point has a zero gradient: the 3 x 3 block times x equals the negated linear
        // terms, which sit in entries 3, 6 and 8.
        const double r[3] = {-q[3], -q[6], -q[8]};
        auto det = [](const double a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        // Must not be zero, which is why the edges are taken from the curved grid; on a flat one
        // the planes coincide and no single best point exists.
        const double dm = det(m);
        double x[3];
        for (int col = 0; col < 3; col++) {
            double a[3][3];
            for (int i = 0; i < 3; i++) {
                // Cramer's rule: one column is replaced by the right-hand side, and the quotient
                // of determinants gives that coordinate.
                for (int j = 0; j < 3; j++) a[i][j] = j == col ? r[i] : m[i][j];
            }
            x[col] = det(a) / dm;
        }
        // The squared distances summed over the planes. Off-diagonal entries count twice because
        // half of the matrix is stored.
        const double err = q[0] * x[0] * x[0] + 2 * q[1] * x[0] * x[1] + 2 * q[2] * x[0] * x[2] + 2 * q[3] * x[0] +
                           q[4] * x[1] * x[1] + 2 * q[5] * x[1] * x[2] + 2 * q[6] * x[1] + q[7] * x[2] * x[2] +
                           2 * q[8] * x[2] + q[9];
        Vector3 p;
        const float got = collapseError(&mesh, e[0], e[1], &p);
        // The tolerance allows for the float result being compared with a double one. Both the
        // error and the position written to p are checked.
        EXPECT_NEAR(got, err, 1e-4) << e[0] << "-" << e[1];
        EXPECT_NEAR(p.x, x[0], 1e-4);
        EXPECT_NEAR(p.y, x[1], 1e-4);
        EXPECT_NEAR(p.z, x[2], 1e-4);
    }
    releaseDecimationMesh(&mesh);
}

TEST(MeshDecimation, InterpolatedCornerUvAndItsDegenerateFallback)
{
    const Vector3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const Vector3 t[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The point has weights 0.25, 0.25 and 0.5 on the three corners, so the uv is 0.25 * (1, 0) +
    // 0.5 * (0, 1) = (0.25, 0.5). The last argument is the fallback; its 9s must not show up here.
    const Vector3 r = interpolateCornerUv({0.25f, 0, 0.5f}, p, t, {9, 9, 0});
    EXPECT_NEAR(r.x, 0.25f, 1e-6);
    EXPECT_NEAR(r.y, 0.5f, 1e-6);
    const Vector3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Corners on one line give no usable weights, so the fallback comes back unchanged and can be
    // compared exactly.
    const Vector3 f = interpolateCornerUv({0.5f, 0, 0}, line, t, {0.3f, 0.7f, 0});
    EXPECT_EQ(f.x, 0.3f);
    EXPECT_EQ(f.y, 0.7f);
}

TEST(MeshDecimation, SimplifyOnceMergesACoplanarGrid)
{
    ObjectPtr grid = meshtest::flatGrid(6);  // 72 faces in one plane
    // A value other than 0, so the check below shows that the flags are carried over to the new
    // object.
    grid->drawFlags = 3;
    ObjectPtr r(simplifyMeshOnce(grid.get()));
    ASSERT_TRUE(r);
    EXPECT_LT(r->faceCount, 72);
    // A square cannot be covered by fewer than two triangles.
    EXPECT_GE(r->faceCount, 2);
    EXPECT_EQ(r->drawFlags, 3);
    double area = 0.0;
    for (int f = 0; f < r->faceCount; f++) {
        const Vector3& a = r->vertices[r->faces[f].v[0]].pos;
        const Vector3& b = r->vertices[r->faces[f].v[1]].pos;
        const Vector3& c = r->vertices[r->faces[f].v[2]].pos;
        // Half the cross product in the xz plane; the absolute value makes the winding irrelevant.
        // A hole would lower the sum below 6 * 6 = 36 and an overlap would raise it.
        area += 0.5 * std::fabs((b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x));
    }
    EXPECT_NEAR(area, 36.0, 1e-3);
    ObjectPtr empty(newMeshObject());
    // An object without faces gives null instead of an empty copy.
    EXPECT_EQ(simplifyMeshOnce(empty.get()), nullptr);
}

}  // namespace
