// The implicit-surface polygoniser: a sphere field (C++ and script), empty
// boxes, the minimum cell, capacities and the weld.
#include "procgen/implicit_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../mesh/mesh_geometry_checks.h"
#include "mesh/face_normals.h"
#include "mesh/vertex_normals.h"
#include "procgen/tetrahedra.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

// Context for sphereField, handed over as an untyped pointer. The builder is given the address, so
// the sphere has to outlive the builds that sample it.
struct Sphere {
    Vector3 centre;
    float radius;
};

// level minus the squared distance: above the level inside.
float sphereField(void* context, Vector3 p)
{
    const Sphere* s = static_cast<const Sphere*>(context);
    const float dx = p.x - s->centre.x, dy = p.y - s->centre.y, dz = p.z - s->centre.z;
    // With radius 2.5 this is 6.25 at the centre, 0 on the sphere and negative outside, so level 0
    // gives the sphere itself. A higher level gives a smaller one: radius 0.71 at level 0.1 leaves
    // sqrt(0.5041 - 0.1), about 0.636.
    return s->radius * s->radius - (dx * dx + dy * dy + dz * dz);
}

// Reads the value through the pointer at each call, so a test can change its variable between
// builds without setting the field again.
float constantField(void* context, Vector3) { return *static_cast<float*>(context); }

// Holds one builder and the scene it is initialised with. The builder is set up by plain
// functions, so construct has to run before init, and TearDown frees the mesh by hand: first its
// arrays, then the object.
struct ImplicitSurface : ::testing::Test {
    ImplicitSurfaceBuilder b;
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        ImplicitSurfaceBuilder_construct(&b);
        ASSERT_TRUE(initImplicitSurfaceBuilder(&b, scene.get()));
    }
    void TearDown() override
    {
        MeshObject_release(&b.mesh);
        MeshObject_destruct(&b.mesh);
    }
};

// A program linked against a table of the four globals the field protocol
// uses, as the engine's table binds them.
struct FieldProgram {
    // Owned here and deleted in the destructor after the machine that was linked against it.
    ScriptBindingTable* table = new ScriptBindingTable{};
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    ScriptMachine* machine = newScriptMachine();
    std::string messages;
    explicit FieldProgram(const char* text)
    {
        installScriptRuntime();
        ScriptBinding* r = table->records;
        // Fills the whole table with end markers first, so that whatever follows the records set
        // below reads as the end of the table.
        for (ScriptBinding& record : table->records)
            record = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        // The script and the builder talk through these engine variables: the sample position
        // arrives in X, Y and Z, and the script function leaves its result in NURB. Each record
        // holds the address of the variable, so no values are passed as arguments.
        r[1] = {kBindingFloatGlobal, "X", nullptr, &implicitSampleX, nullptr, nullptr, nullptr};
        r[2] = {kBindingFloatGlobal, "Y", nullptr, &implicitSampleY, nullptr, nullptr, nullptr};
        r[3] = {kBindingFloatGlobal, "Z", nullptr, &implicitSampleZ, nullptr, nullptr, nullptr};
        r[4] = {kBindingFloatGlobal, "NURB", nullptr, &implicitFieldValue, nullptr, nullptr, nullptr};
        // The report mode and the message list are shared by the whole process. Collecting keeps
        // the messages where they can be read back, and clearing first drops any that an earlier
        // compile left.
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        compileScriptText(machine, text);
        linkScriptProgram(machine, table, &extra);
        // Copied into the program's own string before the shared list is cleared, so a test can
        // still inspect them later.
        for (int i = 0; i < compileMessages.count; ++i) messages += std::string(compileMessageAt(i)) + "\n";
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    ~FieldProgram()
    {
        deleteScriptMachine(machine);
        delete table;
    }
};

TEST_F(ImplicitSurface, SphereFieldGivesAClosedSphere)
{
    Sphere s{{0.3f, -0.2f, 0.1f}, 2.5f};
    setImplicitField(&b, sphereField, &s);
    // The grid setter multiplies its argument by 7 to get the cube's edge, so dividing by 7 here
    // asks for cubes of 0.2.
    setImplicitGrid(&b, 0.2f / 7.0f, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.2f);
    // The result is the number of cubes visited, not of faces. The default box is 8 units a side,
    // and 8 / 0.2 = 40 cubes along each axis.
    EXPECT_EQ(buildImplicitSurface(&b), int64_t(40) * 40 * 40);
    const MeshObject& m = b.mesh;
    EXPECT_STREQ(m.name, "Surfaces");
    ASSERT_GT(m.faceCount, 1000);
    EXPECT_TRUE(meshtest::isClosedByIndex(&m)) << "shared corners welded into single vertices";
    // The absolute value leaves the test independent of which way the triangles wind.
    const double volume = std::fabs(meshtest::signedVolume(&m));
    const double exact = 4.0 / 3.0 * M_PI * s.radius * s.radius * s.radius;
    // The exact volume is about 65.4, so 2 percent allows roughly 1.3 for the flat triangles
    // standing in for the curved surface.
    EXPECT_NEAR(volume, exact, 0.02 * exact);
    // Each vertex is a bisection result: within the edge's last halving.
    const float step = 0.2f * std::sqrt(3.0f) / float(1 << kImplicitMaxHalvings) * 2.0f;
    for (int v = 0; v < m.vertexCount; v++) {
        // Vertices are stored relative to the mesh's position, so it is added back before
        // measuring from the sphere's centre.
        const Vector3 p{m.vertices[v].pos.x + m.position.x, m.vertices[v].pos.y + m.position.y,
                        m.vertices[v].pos.z + m.position.z};
        const float d = std::sqrt((p.x - s.centre.x) * (p.x - s.centre.x) + (p.y - s.centre.y) * (p.y - s.centre.y) +
                                  (p.z - s.centre.z) * (p.z - s.centre.z));
        // The floor of 1e-4 leaves room for float rounding when the halving step is smaller than
        // that.
        ASSERT_NEAR(d, s.radius, std::max(step, 1e-4f)) << v;
    }
    // Normals come from the faces; the coordinates from the normals.
    const MeshVertex& v0 = m.vertices[0];
    // A normal component of -1 to 1 maps to 0 to 1 in x, but to -0.5 to 0.5 in y, where no half is
    // added.
    EXPECT_FLOAT_EQ(v0.uv.x, v0.normal.x / 2.0f + 0.5f);
    EXPECT_FLOAT_EQ(v0.uv.y, v0.normal.y / 2.0f);
}

TEST_F(ImplicitSurface, ScriptFieldFunctionGivesTheSameMesh)
{
    Sphere s{{0, 0, 0}, 1.5f};
    setImplicitField(&b, sphereField, &s);
    setImplicitGrid(&b, 0.25f / 7.0f, 0.0f);
    b.lower = {-2, -2, -2};
    b.upper = {2, 2, 2};
    buildImplicitSurface(&b);
    // Kept aside because the second build overwrites the same mesh.
    const int faces = b.mesh.faceCount, vertices = b.mesh.vertexCount;
    ASSERT_GT(faces, 0);

    // The ball function computes 2.25 = 1.5 squared minus the squared distance, the same field as
    // the C++ sphere above.
    FieldProgram program(
        "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"
        "void ball()\n{\nNURB = 2.25 - (X*X + Y*Y + Z*Z);\n}\n");
    ASSERT_EQ(program.messages, "");
    // The function is looked up by name in the linked program, and an unknown name must be
    // reported by the result.
    EXPECT_FALSE(setImplicitScriptField(&b, program.machine->loopFunction, "nosuch"));
    ASSERT_TRUE(setImplicitScriptField(&b, program.machine->loopFunction, "ball"));
    buildImplicitSurface(&b);
    EXPECT_EQ(b.mesh.faceCount, faces);
    EXPECT_EQ(b.mesh.vertexCount, vertices);
}

TEST_F(ImplicitSurface, FieldAboveTheLevelEverywhereGivesNoFaces)
{
    float value = 5.0f;
    setImplicitField(&b, constantField, &value);
    setImplicitGrid(&b, 1.0f / 7.0f, 0.0f);
    // All 512 cubes are still visited; a constant above the level simply has no edge that crosses
    // it.
    EXPECT_EQ(buildImplicitSurface(&b), 8 * 8 * 8);
    EXPECT_EQ(b.mesh.faceCount, 0);
    EXPECT_STREQ(b.mesh.name, "Surfaces");
    // The builder holds the address of `value`, so this changes the field without another call to
    // set it.
    value = NAN;
    buildImplicitSurface(&b);
    EXPECT_EQ(b.mesh.faceCount, 0) << "a field that is not finite cuts no edge";
}

TEST_F(ImplicitSurface, SmallDivisionsStillGiveCubesOfATenth)
{
    // 0.001 x 7 = 0.007 would be far below the smallest cube, so the setter raises it to 0.1. The
    // NaN below has to end at the same minimum.
    setImplicitGrid(&b, 0.001f, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.1f);
    setImplicitGrid(&b, NAN, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.1f);
}

TEST_F(ImplicitSurface, EmptyAndHugeBoxesVisitNoCube)
{
    Sphere s{{0, 0, 0}, 1.0f};
    setImplicitField(&b, sphereField, &s);
    setImplicitGrid(&b, 1.0f / 7.0f, 0.0f);
    b.lower = {0, 0, 0};
    // The box has no height in y, so there are no layers to walk and the field must not be called
    // at all.
    b.upper = {4, 0, 4};
    EXPECT_EQ(buildImplicitSurface(&b), 0);
    EXPECT_EQ(b.evaluations, 0);
    // 2000 cubes along each axis make 8,000,000,000, far over the limit and also past what a
    // 32-bit count can hold.
    b.lower = {-1000, -1000, -1000};
    b.upper = {1000, 1000, 1000};
    EXPECT_EQ(buildImplicitSurface(&b), 0) << "over 2^24 cubes";
    EXPECT_EQ(b.mesh.faceCount, 0);
}

// The polygoniser as plainly stated, for comparison: eight field calls per
// cube, the crossings bisected again in every tetrahedron pass, the weld a
// linear search of the window. The builder shares corner values, crossings
// and welds between cubes; it must give the same points and triangles.
struct PlainSurface {
    std::vector<Vector3> points;
    // Indices into points. Their order within a triangle is its winding, and the comparison checks
    // that too.
    std::vector<std::array<int, 3>> triangles;
};

// Takes cell, level, box, tolerance and field from the builder under test, and walks cubes,
// tetrahedra and edges in a fixed order. That order numbers the points, so changing it here or in
// the builder breaks the comparison even where the surface is the same.
PlainSurface plainPolygonise(const ImplicitSurfaceBuilder& s)
{
    PlainSurface out;
    const float cell = s.cell, level = s.level;
    int lo[3], hi[3];
    const float lower[3] = {s.lower.x, s.lower.y, s.lower.z}, upper[3] = {s.upper.x, s.upper.y, s.upper.z};
    // The conversion cuts towards zero, so a box around the origin can lose a partial cube at
    // either end: with cells of 0.07, a bound of -0.93 gives -13.29 and becomes -13.
    for (int a = 0; a < 3; a++) lo[a] = int(lower[a] / cell), hi[a] = int(upper[a] / cell);
    // The number of cubes in one layer of the outermost loop. The weld looks back over this many
    // of the latest points, so an older point is not found again even if it lies at the same
    // place.
    const int window = (hi[2] - lo[2]) * (hi[1] - lo[1]);
    Vector3 pos[8];
    float val[8];
    int parity = 0;
    bool used[8][8];
    // Both comparisons are strict, so a corner exactly at the level cuts none of its edges, and
    // neither does one that is infinite or NaN.
    auto crosses = [&](int a, int c) {
        if (!std::isfinite(val[a]) || !std::isfinite(val[c])) return false;
        return (val[a] < level && level < val[c]) || (val[c] < level && level < val[a]);
    };
    auto crossing = [&](int a, int c) {
        used[a][c] = used[c][a] = true;
        // Bisection starts from the end at or above the level, whichever way round the corners
        // were passed. Cubes sharing an edge therefore compute the same point to the last bit.
        const int h = val[a] >= level ? a : c, l = h == a ? c : a;
        Vector3 ph = pos[h], pl = pos[l], p = ph;
        // The quad case can ask for an edge that does not cross. If corner a is exactly at the
        // level, its own position comes back, so two of the quad's corners coincide and the flat
        // triangle between them is dropped.
        if (!crosses(a, c)) return p;
        auto mid = [](Vector3 u, Vector3 v) {
            return Vector3{(u.x + v.x) * 0.5f, (u.y + v.y) * 0.5f, (u.z + v.z) * 0.5f};
        };
        p = mid(ph, pl);
        for (int k = 0; k < kImplicitMaxHalvings; k++) {
            const float f = s.field(s.fieldContext, p);
            // Stops early once the sample is close enough to the level; otherwise the midpoint
            // replaces the end on its own side, keeping the crossing between the two.
            if (std::fabs(f - level) <= s.tolerance) break;
            (f >= level ? ph : pl) = p;
            p = mid(ph, pl);
        }
        return p;
    };
    auto weld = [&](Vector3 p) {
        const int count = int(out.points.size());
        // Searches from the oldest point in the window and returns the first one close enough, not
        // the nearest. The choice affects the result when several points lie within the weld
        // distance.
        for (int v = std::max(0, count - window); v < count; v++) {
            const Vector3 q = out.points[size_t(v)];
            const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            if (dx * dx + dy * dy + dz * dz < kImplicitWeldDistanceSquared) return v;
        }
        out.points.push_back(p);
        return count;
    };
    // Two things reverse the winding: a cube mirrored along an odd number of axes, and an apex on
    // the other side of the level. Where both apply they cancel, hence the comparison. Cube (1, 0,
    // 0) has parity 1, while (1, 1, 0) is mirrored twice and has parity 0.
    auto exchange = [&](int apex) { return (parity == 1) == (val[apex] < level); };
    auto triangle = [&](int p0, int p1, int p2) {
        // After welding, small triangles can have two corners on one point; these are left out.
        if (p0 != p1 && p1 != p2 && p0 != p2) out.triangles.push_back({p0, p1, p2});
    };
    // Treats the first corner as the apex and counts its crossing edges. Three mean that it is cut
    // off alone, giving one triangle. Two mean a split of two corners against two, giving a quad.
    // That split looks the same from all four corners, so `quad` is set for one pass only and the
    // surface is not emitted four times.
    auto tetrahedron = [&](int a, int b, int c, int d, bool quad) {
        const bool ab = crosses(a, b), ac = crosses(a, c), ad = crosses(a, d);
        const int n = int(ab) + int(ac) + int(ad);
        if (n == 3) {
            if (used[a][b] || used[a][c] || used[a][d]) return;
            const Vector3 p0 = crossing(a, b), p1 = crossing(a, c), p2 = crossing(a, d);
            const int i0 = weld(p0), i1 = weld(p1), i2 = weld(p2);
            exchange(a) ? triangle(i0, i2, i1) : triangle(i0, i1, i2);
        } else if (n == 2 && quad) {
            // z is the corner not separated from the apex, x and y the two across the level. Each
            // choice is a rotation of (b, c, d), so the winding is the same in all three cases.
            int z, x, y;
            if (!ac) z = c, x = d, y = b;
            else if (!ad) z = d, x = b, y = c;
            else z = b, x = c, y = d;
            if (used[a][x] && used[a][y] && used[z][x] && used[z][y]) return;
            // The four crossings are taken in order round the quad, each sharing a corner with the
            // next, so cutting it along the diagonal from p0 to p2 gives two proper triangles.
            const Vector3 p0 = crossing(a, x), p1 = crossing(a, y), p2 = crossing(z, y), p3 = crossing(z, x);
            // A braced list is evaluated from left to right, so new points are numbered in the
            // order p0 to p3. Function arguments would not guarantee that.
            const int i[4] = {weld(p0), weld(p1), weld(p2), weld(p3)};
            if (exchange(a)) triangle(i[0], i[2], i[1]), triangle(i[0], i[3], i[2]);
            else triangle(i[0], i[1], i[2]), triangle(i[0], i[2], i[3]);
        }
    };
    for (int i = lo[0]; i < hi[0]; i++)
        for (int j = lo[1]; j < hi[1]; j++)
            for (int k = lo[2]; k < hi[2]; k++) {
                // One bit per axis, set where the cube's index is odd. Neighbouring cubes become
                // mirror images, so both split their shared face along the same diagonal and the
                // surface has no cracks there. The bit test also holds for negative indices.
                const int mirror = ((i & 1) << 2) | ((j & 1) << 1) | (k & 1);
                parity = (i ^ j ^ k) & 1;
                int above = 0;
                for (int c = 0; c < 8; c++) {
                    // Corner numbers refer to the mirrored cube. For i = 1, corner 0 becomes 4 and
                    // lies at x = 2 cells, just where corner 0 of cube i = 2 lies.
                    const int r = c ^ mirror;
                    pos[c] = Vector3{float(i + r / 4) * cell, float(j + (r / 2) % 2) * cell, float(k + r % 2) * cell};
                    val[c] = s.field(s.fieldContext, pos[c]);
                    if (val[c] > level) above++;
                }
                // With no corner above the level, or all eight, the cube is skipped. A NaN corner
                // counts as not above.
                if (above < 1 || above > 7) continue;
                for (const auto& t : kCellTetrahedra) {
                    // Cleared for each tetrahedron, because different tetrahedra of the cube share
                    // edges and must each be able to cut them.
                    std::memset(used, 0, sizeof used);
                    tetrahedron(t[0], t[1], t[2], t[3], true);
                    // Each pass makes another corner the apex. The orders are even permutations of
                    // the first, so handedness is kept and the exchange rule holds in all four.
                    tetrahedron(t[1], t[2], t[0], t[3], false);
                    tetrahedron(t[2], t[3], t[0], t[1], false);
                    tetrahedron(t[3], t[0], t[2], t[1], false);
                }
            }
    return out;
}

// Subtracting 0.1 keeps the surface off the planes where a sine is zero, so the positive regions
// become separate lumps instead of meeting at edges.
float wavesField(void*, Vector3 p) { return std::sin(p.x * 5.0f) * std::sin(p.y * 4.0f) * std::sin(p.z * 3.0f) - 0.1f; }

// Values exactly at the level on the grid planes y = k x 0.125 (no edge along
// y there crosses), a hole where the field is not finite.
float planesField(void*, Vector3 p)
{
    // Edges into this region are not cut, so the surface ends at its border and is open there.
    if (p.x > 0.6f && p.z > 0.3f) return NAN;
    return std::sin(p.y * 8.0f * float(M_PI)) + 0.25f * p.x;
}

// A sphere with infinite values on both sides of the level in two corners of
// the box: no edge to or from them is cut.
float infiniteCornersField(void* context, Vector3 p)
{
    if (p.x > 0.45f && p.y > 0.3f) return INFINITY;
    if (p.x < -0.4f && p.z < -0.35f) return -INFINITY;
    return sphereField(context, p);
}

// Two spheres 0.004 apart at their nearest: crossings within the weld
// distance on neighbouring edges.
float pairField(void*, Vector3 p)
{
    auto ball = [&](float cx) { return 0.25f - ((p.x - cx) * (p.x - cx) + p.y * p.y + p.z * p.z); };
    // The larger value joins the two balls. Each has radius sqrt(0.25) = 0.5 and the centres are
    // 1.004 apart, which leaves the gap of 0.004.
    return std::max(ball(-0.502f), ball(0.502f));
}

TEST_F(ImplicitSurface, SharedWalkGivesThePlainAlgorithmsMesh)
{
    Sphere off{{0.13f, -0.07f, 0.21f}, 0.71f};
    // The same sphere moved by 300 in x. Floats there are about 0.00003 apart, so bisected points
    // round much more coarsely than near the origin.
    Sphere far{{300.13f, -0.07f, 0.21f}, 0.71f};
    struct Case {
        const char* name;
        ImplicitField field;
        void* context;
        float cell, level, box;
        Vector3 shift = {0, 0, 0};
    } cases[] = {
        {"sphere off the grid", sphereField, &off, 0.0625f, 0.0f, 1.0f},
        {"waves, many pieces", wavesField, nullptr, 0.05f, 0.0f, 1.2f},
        {"level on grid corners, a hole", planesField, nullptr, 0.125f, 0.0f, 1.0f},
        {"infinite values in two corners", infiniteCornersField, &off, 0.0625f, 0.0f, 1.0f},
        {"weld across neighbouring edges", pairField, nullptr, 0.03f, 0.0f, 0.8f},
        {"odd box bounds", sphereField, &off, 0.07f, 0.1f, 0.93f},
        // Past 256 every crossing goes through the weld search.
        {"far from the origin", sphereField, &far, 0.0625f, 0.0f, 1.0f, {300, 0, 0}},
        // Cells of 1.4 weld distances: no crossing is far from its edge's ends.
        {"cells of 1.4 weld distances", sphereField, &off, 0.0045f, 0.0f, 0.09f, {0.78f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setImplicitField(&b, c.field, c.context);
        // Written directly, since the grid setter would raise the cells smaller than a tenth to
        // its minimum.
        b.cell = c.cell;
        b.level = c.level;
        // The factors give each axis its own extent, so swapped axes would show. A box of 1 with
        // cells of 0.0625 has 32, 30 and 33 cubes in x, y and z.
        b.lower = {c.shift.x - c.box, c.shift.y - c.box * 0.9f, c.shift.z - c.box * 1.1f};
        b.upper = {c.shift.x + c.box, c.shift.y + c.box * 1.05f, c.shift.z + c.box};
        buildImplicitSurface(&b);
        const PlainSurface plain = plainPolygonise(b);
        // Guards against a case where both sides agree merely because they found next to nothing.
        ASSERT_GT(plain.triangles.size(), 100u);
        // Stops here if the counts differ, since the loop reads both arrays by one index.
        ASSERT_EQ(b.points.size(), plain.points.size());
        for (size_t v = 0; v < plain.points.size(); v++) {
            // Exact equality, with no tolerance: sharing work between cubes must not change even
            // the rounding of a point.
            ASSERT_EQ(b.points[v].x, plain.points[v].x) << v;
            ASSERT_EQ(b.points[v].y, plain.points[v].y) << v;
            ASSERT_EQ(b.points[v].z, plain.points[v].z) << v;
        }
        ASSERT_EQ(b.triangles.size(), plain.triangles.size());
        for (size_t t = 0; t < plain.triangles.size(); t++)
            for (int k = 0; k < 3; k++) ASSERT_EQ(b.triangles[t].v[k], plain.triangles[t][k]) << t;
        EXPECT_EQ(b.mesh.faceCount, int(plain.triangles.size()));
    }
}

// The build fills the faces and adds their normals in one pass; the normals,
// face normals, corner pointers and coordinates are those the mesh routines
// give the finished mesh.
TEST_F(ImplicitSurface, ResultNormalsAreThoseOfTheVertexNormalRoutine)
{
    Sphere off{{0.13f, -0.07f, 0.21f}, 0.71f};
    const struct {
        const char* name;
        ImplicitField field;
        void* context;
        float cell;
    } cases[] = {
        {"sphere off the grid", sphereField, &off, 0.0625f},
        {"waves, many pieces", wavesField, nullptr, 0.05f},
        {"level on grid corners, a hole", planesField, nullptr, 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setImplicitField(&b, c.field, c.context);
        b.cell = c.cell;
        b.lower = {-1, -1, -1};
        b.upper = {1, 1, 1};
        buildImplicitSurface(&b);
        MeshObject& mesh = b.mesh;
        ASSERT_GT(mesh.faceCount, 100);
        // Copies of what the build produced, taken because the mesh routines below write over the
        // normals in place.
        std::vector<MeshVertex> built(mesh.vertices, mesh.vertices + mesh.vertexCount);
        std::vector<MeshFace> faces(mesh.faces, mesh.faces + mesh.faceCount);
        // Emptied so that the refresh has to supply the pointers itself; otherwise the old ones
        // would compare equal to their own copies.
        for (int i = 0; i < mesh.faceCount; i++)
            for (int k = 0; k < 3; k++) mesh.faces[i].vp[k] = nullptr;
        refreshFaceVertexPointers(&mesh);
        computeVertexNormals(&mesh, -1);
        for (int i = 0; i < mesh.vertexCount; i++) {
            const MeshVertex& v = mesh.vertices[i];
            ASSERT_EQ(0, std::memcmp(&v.normal, &built[size_t(i)].normal, sizeof v.normal)) << i;
            ASSERT_EQ(built[size_t(i)].uv.x, v.normal.x / 2.0f + 0.5f) << i;
            ASSERT_EQ(built[size_t(i)].uv.y, v.normal.y / 2.0f) << i;
        }
        for (int i = 0; i < mesh.faceCount; i++) {
            ASSERT_EQ(0, std::memcmp(&mesh.faces[i].normal, &faces[size_t(i)].normal, sizeof(Vector3))) << i;
            // Comparing addresses works because the copied faces still point into this mesh's
            // vertex array, which has not moved.
            for (int k = 0; k < 3; k++) ASSERT_EQ(mesh.faces[i].vp[k], faces[size_t(i)].vp[k]) << i;
        }
    }
}

// The four-at-a-time face normals against computeFaceNormalAccumulate face
// by face, over faces the first corner's way gives and faces it does not: a
// short first edge, two parallel edges, all corners at one point, a corner
// out of range, and a count not divisible by four.
TEST(ImplicitSurfaceNormals, FourFacesAtATimeAddWhatTheFaceRoutineAdds)
{
    // Builds the same mesh twice, so that one copy can go through each routine. The special faces
    // are written after the general pattern, which would otherwise overwrite them.
    auto fill = [](MeshObject* o) {
        MeshObject_construct(o);
        MeshObject_allocate(o, 40, 27);
        for (int i = 0; i < 40; i++)
            o->vertices[i].pos = Vector3{std::sin(i * 1.7f), std::cos(i * 0.9f), float(i % 7) * 0.31f};
        // Vertex 0 has x = sin(0) = 0, so the tiny offset survives in float instead of being
        // rounded away.
        o->vertices[1].pos = Vector3{o->vertices[0].pos.x + 4e-6f, o->vertices[0].pos.y, o->vertices[0].pos.z};
        // Places vertex 3 so that vertex 2 is the midpoint between it and vertex 4; the three lie
        // on one line and their face has no area.
        o->vertices[3].pos =
            Vector3{2 * o->vertices[2].pos.x - o->vertices[4].pos.x, 2 * o->vertices[2].pos.y - o->vertices[4].pos.y,
                    2 * o->vertices[2].pos.z - o->vertices[4].pos.z};
        o->vertices[6].pos = o->vertices[5].pos;
        for (int f = 0; f < 27; f++)
            for (int k = 0; k < 3; k++) o->faces[f].v[k] = (f * 5 + k * 11) % 40;
        o->faces[1].v[0] = 0, o->faces[1].v[1] = 1, o->faces[1].v[2] = 9;  // first edge short
        o->faces[2].v[0] = 2, o->faces[2].v[1] = 3, o->faces[2].v[2] = 4;  // parallel edges
        o->faces[6].v[0] = 5, o->faces[6].v[1] = 6, o->faces[6].v[2] = 6;  // one point
        // With 40 vertices the last valid index is 39, so this is the first one past the end.
        o->faces[9].v[2] = 40;                                             // out of range
        o->faces[14].v[0] = -1;
        refreshFaceVertexPointers(o);
    };
    MeshObject plain, fast;
    fill(&plain);
    fill(&fast);
    for (int f = 0; f < plain.faceCount; f++) computeFaceNormalAccumulate(&plain.faces[f], &plain);
    // The split leaves 13 and 14 faces, neither divisible by four, so both calls have faces left
    // over after the groups of four. The second range runs well past the 27 faces and must stop at
    // the last one.
    accumulateRobustFaceNormals(&fast, 0, 13);
    accumulateRobustFaceNormals(&fast, 13, 100);
    for (int f = 0; f < plain.faceCount; f++)
        ASSERT_EQ(0, std::memcmp(&plain.faces[f].normal, &fast.faces[f].normal, sizeof(Vector3))) << f;
    // Vertex normals are sums over faces, and float sums depend on order, so equal bytes also show
    // that faces are added in the same sequence.
    for (int i = 0; i < plain.vertexCount; i++)
        ASSERT_EQ(0, std::memcmp(&plain.vertices[i].normal, &fast.vertices[i].normal, sizeof(Vector3))) << i;
    EXPECT_EQ(fast.faces[6].normal.x, 0.0f);
    // Together with the line above, shows that the equal results are not simply zeros everywhere:
    // the face with all corners at one point gives zero, an ordinary one does not.
    EXPECT_NE(fast.faces[0].normal.x, 0.0f);
    for (MeshObject* o : {&plain, &fast}) {
        MeshObject_release(o);
        MeshObject_destruct(o);
    }
}

// The weld passes over a crossing far from both ends of its edge because, on
// the lattice of the five tetrahedra (cube edges and face diagonals, cells
// mirrored by index parity), a point at distances dA and dB from the ends of
// its edge lies at least min(dA, dB) / sqrt(2) from every other edge.
// Checked here over the edges of a block of 4^3 unit cells, with points along
// every edge of the inner 2^3 cells.
TEST(ImplicitSurfaceLattice, APointOnAnEdgeKeepsItsDistanceFromEveryOtherEdge)
{
    using Point = std::array<double, 3>;
    std::vector<std::pair<Point, Point>> edges;
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++)
            for (int z = 0; z < 4; z++) {
                const int mirror = ((x & 1) << 2) | ((y & 1) << 1) | (z & 1);
                auto at = [&](int c) {
                    const int r = c ^ mirror;
                    return Point{double(x + (r >> 2)), double(y + ((r >> 1) & 1)), double(z + (r & 1))};
                };
                for (const auto& t : kCellTetrahedra)
                    for (int u = 0; u < 4; u++)
                        for (int v = u + 1; v < 4; v++) {
                            Point p = at(t[u]), q = at(t[v]);
                            // The ends are put in a fixed order so that an edge met from several
                            // tetrahedra is stored once. A second copy would later be measured
                            // against itself at distance 0 and fail. The coordinates are whole
                            // numbers, so exact comparison finds the copies.
                            if (q < p) std::swap(p, q);
                            if (std::find(edges.begin(), edges.end(), std::make_pair(p, q)) == edges.end())
                                edges.emplace_back(p, q);
                        }
            }
    auto distanceToSegment = [](const Point& p, const Point& a, const Point& b) {
        double d[3], w[3], dd = 0, wd = 0;
        for (int i = 0; i < 3; i++) d[i] = b[i] - a[i], w[i] = p[i] - a[i], dd += d[i] * d[i], wd += w[i] * d[i];
        // The clamp makes this the distance to the segment rather than to its endless line. The
        // divisor is not zero, as the ends of an edge differ.
        const double t = std::clamp(wd / dd, 0.0, 1.0);
        double s = 0;
        for (int i = 0; i < 3; i++) s += (p[i] - a[i] - t * d[i]) * (p[i] - a[i] - t * d[i]);
        return std::sqrt(s);
    };
    int checked = 0;
    for (const auto& [a, b] : edges) {
        // Only edges of the inner cells are sampled, since an edge on the rim of the block would
        // lack some of its neighbours.
        auto inner = [](const Point& p) {
            return p[0] >= 1 && p[0] <= 3 && p[1] >= 1 && p[1] <= 3 && p[2] >= 1 && p[2] <= 3;
        };
        if (!inner(a) || !inner(b)) continue;
        const double length =
            std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
        // The ends themselves are left out: other edges meet there and the bound is 0.
        for (int s = 1; s < 64; s++) {
            const double t = s / 64.0;
            const Point p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
            // For the middle of a cube edge of length 1 this is 0.5 / sqrt(2), about 0.354; for
            // the middle of a face diagonal it is 0.5.
            const double bound = std::min(t * length, (1 - t) * length) / std::sqrt(2.0);
            for (const auto& [c, d] : edges) {
                if (c == a && d == b) continue;
                ASSERT_GE(distanceToSegment(p, c, d), bound - 1e-12) << s;
            }
            checked++;
        }
    }
    // The inner block has 54 cube edges and 36 face diagonals, and 90 x 63 samples make 5670. A
    // much lower count would mean that edges went missing.
    EXPECT_GT(checked, 5000);
}

TEST_F(ImplicitSurface, AKeptResultIsClearedAsANewOne)
{
    Sphere big{{0, 0, 0}, 1.5f}, small{{0.2f, 0, 0}, 0.6f};
    setImplicitField(&b, sphereField, &big);
    b.cell = 0.125f;
    b.lower = {-2, -2, -2};
    b.upper = {2, 2, 2};
    buildImplicitSurface(&b);
    const int bigFaces = b.mesh.faceCount;
    // Leaves marks in the kept arrays that the next build has to clear, in fields that the surface
    // itself does not need.
    for (int v = 0; v < b.mesh.vertexCount; v++) b.mesh.vertices[v].mark = 7, b.mesh.vertices[v].colour[0] = 0.5f;
    for (int f = 0; f < b.mesh.faceCount; f++) b.mesh.faces[f].tag = 9;

    // A smaller surface in the kept arrays: as a fresh build gives it.
    setImplicitField(&b, sphereField, &small);
    buildImplicitSurface(&b);
    // The second surface has to be the smaller one, so that it fits in the arrays already there.
    ASSERT_LT(b.mesh.faceCount, bigFaces);
    // A separate builder with no earlier result, given the same field, cell and box. The fixture
    // does not know about it, so its mesh is released by hand further down.
    ImplicitSurfaceBuilder fresh;
    ImplicitSurfaceBuilder_construct(&fresh);
    setImplicitField(&fresh, sphereField, &small);
    fresh.cell = b.cell;
    fresh.lower = b.lower;
    fresh.upper = b.upper;
    buildImplicitSurface(&fresh);
    ASSERT_EQ(b.mesh.vertexCount, fresh.mesh.vertexCount);
    ASSERT_EQ(b.mesh.faceCount, fresh.mesh.faceCount);
    for (int v = 0; v < b.mesh.vertexCount; v++) {
        ASSERT_EQ(b.mesh.vertices[v].mark, 0) << v;
        ASSERT_EQ(b.mesh.vertices[v].colour[0], 0.0f) << v;
        ASSERT_EQ(b.mesh.vertices[v].pos.x, fresh.mesh.vertices[v].pos.x) << v;
        ASSERT_EQ(b.mesh.vertices[v].normal.y, fresh.mesh.vertices[v].normal.y) << v;
    }
    for (int f = 0; f < b.mesh.faceCount; f++) {
        ASSERT_EQ(b.mesh.faces[f].tag, 0) << f;
        // The pointers must lead into this mesh's own vertices, which the byte comparison below
        // cannot check because it blanks them.
        ASSERT_EQ(b.mesh.faces[f].vp[0], &b.mesh.vertices[b.mesh.faces[f].v[0]]) << f;
    }
    // Every byte as in the fresh build, but the corner pointers (into each
    // mesh's own vertices).
    for (int v = 0; v < b.mesh.vertexCount; v++)
        ASSERT_EQ(0, std::memcmp(&b.mesh.vertices[v], &fresh.mesh.vertices[v], sizeof(MeshVertex))) << v;
    for (int f = 0; f < b.mesh.faceCount; f++) {
        MeshFace kept, made;
        // Copied as raw bytes, so that padding inside the face is compared as well.
        std::memcpy(static_cast<void*>(&kept), &b.mesh.faces[f], sizeof kept);
        std::memcpy(static_cast<void*>(&made), &fresh.mesh.faces[f], sizeof made);
        for (int k = 0; k < 3; k++) kept.vp[k] = made.vp[k] = nullptr;
        ASSERT_EQ(0, std::memcmp(&kept, &made, sizeof(MeshFace))) << f;
    }
    MeshObject_release(&fresh.mesh);
    MeshObject_destruct(&fresh.mesh);

    // Arrays someone else put in the mesh are not the kept ones: the next
    // build allocates its own instead of writing past them.
    MeshObject_release(&b.mesh);
    // Room for 3 vertices and 1 face, put there from outside the builder. Treating these arrays as
    // its own large ones would make the next build write past their end.
    MeshObject_allocate(&b.mesh, 3, 1);
    setImplicitField(&b, sphereField, &big);
    buildImplicitSurface(&b);
    EXPECT_EQ(b.mesh.faceCount, bigFaces);
}

TEST_F(ImplicitSurface, CapacitiesStopThePointsAndTriangles)
{
    // Many small spheres: more than 100,000 triangles.
    auto many = [](void*, Vector3 p) { return std::sin(p.x * 17.0f) * std::sin(p.y * 17.0f) * std::sin(p.z * 17.0f); };
    setImplicitField(&b, many, nullptr);
    // Cells of 0.1 over a box of 5 give about 50 cubes along each axis, while the field changes
    // sign about every 0.185, so nearly the whole box is filled with surface.
    setImplicitGrid(&b, 0.1f / 7.0f, 0.0f);
    b.lower = {-2.5f, -2.5f, -2.5f};
    b.upper = {2.5f, 2.5f, 2.5f};
    buildImplicitSurface(&b);
    EXPECT_LE(b.mesh.faceCount, kImplicitMaxTriangles);
    // Exactly the limit: the build keeps what it has when the triangles run out, rather than
    // dropping the mesh or stopping early.
    EXPECT_EQ(b.mesh.faceCount, kImplicitMaxTriangles);
    EXPECT_LE(b.mesh.vertexCount, kImplicitMaxPoints);
    EXPECT_EQ(b.capacityReported, 1);
}

TEST_F(ImplicitSurface, WeldReusesTheFirstPointOfTheWindow)
{
    b.points.clear();
    // The weld is called directly here, without a build, so the window is set by hand. At 2 it
    // sees just the two latest points.
    b.window = 2;
    EXPECT_EQ(addWeldedPoint(&b, {0, 0, 0}), 0);
    EXPECT_EQ(addWeldedPoint(&b, {1, 0, 0}), 1);
    // 0.001 from point 0, which is still in the window, so the old index comes back and no point
    // is added.
    EXPECT_EQ(addWeldedPoint(&b, {0.001f, 0, 0}), 0);
    // Too far from both others to weld. The window now covers points 1 and 2.
    EXPECT_EQ(addWeldedPoint(&b, {2, 0, 0}), 2);
    EXPECT_EQ(addWeldedPoint(&b, {0, 0, 0}), 3) << "point 0 left the window";
}

}  // namespace
