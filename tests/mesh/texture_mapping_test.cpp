// Mapper selection, mirrorings and the two cylindrical mappers.
#include "mesh/texture_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_generators.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// A point at angle u x 2 pi about the y axis (radius 1), at height y.
Vector3 atTurn(float u, float y)
{
    // Zero lies towards +z and u grows towards +x, so u = 0.25 gives (1, y, 0). This agrees with
    // cylinderAngle(x, z), which the seam test below expects to be pi / 2 at (1, 0).
    double t = u * 2 * M_PI;
    return {float(std::sin(t)), y, float(std::cos(t))};
}

// Runs on two grids with equal uv: one is mirrored as a whole and compared with the other, which
// then serves for the mirroring of a single selected face.
TEST(TextureMapping, MirroringTwiceRestoresAndFollowsTheSelection)
{
    ObjectPtr grid = meshtest::flatGrid(2);
    for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {0.1f * i, 0.05f * i};
    ObjectPtr copy = meshtest::flatGrid(2);
    for (int i = 0; i < copy->vertexCount; i++) copy->vertices[i].uv = grid->vertices[i].uv;
    // The return value is the number of vertices edited. With no face selected that is all nine of
    // the 2 x 2 grid, while one selected face below gives three.
    EXPECT_EQ(mapperInvertX(grid.get()), 9);
    EXPECT_FLOAT_EQ(grid->vertices[3].uv.x, 1 - 0.3f);
    // The second mirroring in x undoes the first, and the two in y cancel. Since 1 - (1 - u) may
    // round, the comparison below allows a few units in the last place.
    mapperInvertX(grid.get());
    mapperInvertY(grid.get());
    mapperInvertY(grid.get());
    for (int i = 0; i < grid->vertexCount; i++) {
        EXPECT_FLOAT_EQ(grid->vertices[i].uv.x, copy->vertices[i].uv.x);
        EXPECT_FLOAT_EQ(grid->vertices[i].uv.y, copy->vertices[i].uv.y);
        // An edit leaves mark at 1 on the vertices it covered. The projection mappers tested
        // further down end with mark back at 0.
        EXPECT_EQ(grid->vertices[i].mark, 1);
    }
    // Only the selected face's corners change; its tag is its select.
    copy->faces[0].select = 5;
    // Face 0 alone has a non-zero select, so the edit is limited to its three corners and the
    // other six vertices must keep their v.
    EXPECT_EQ(mapperInvertY(copy.get()), 3);
    EXPECT_EQ(copy->faces[0].tag, 5);
    EXPECT_EQ(copy->faces[1].tag, 0);
    int changed = 0;
    // A mirrored v is 1 - 0.05i, which equals 0.05i only at i = 10. The indices stop at 8, so no
    // mirrored vertex can pass for an unchanged one.
    for (int i = 0; i < copy->vertexCount; i++) changed += copy->vertices[i].uv.y != 0.05f * i;
    EXPECT_EQ(changed, 3);
}

// Each case is one triangle whose corners sit at given fractions of a turn. A triangle across the
// seam must have its low u raised by 1, or the texture would run backwards over almost the whole
// circle.
TEST(TextureMapping, CylindricalSeamAndAxis)
{
    struct Case {
        float u[3];
        float expected[3];
    };
    // The cases bracket the limits of the correction. With 0.90 in the triangle 0.14 is raised to
    // 1.14 but 0.20 stays, and a largest u of 0.84 leaves even 0.01 where it is.
    const Case cases[] = {
        {{0.95f, 0.05f, 0.10f}, {0.95f, 1.05f, 1.10f}},
        {{0.01f, 0.84f, 0.5f}, {0.01f, 0.84f, 0.5f}},
        {{0.90f, 0.20f, 0.14f}, {0.90f, 0.20f, 1.14f}},
    };
    for (const Case& c : cases) {
        // The heights 0, 1 and 2 span a range of 2, so v must come out as y / 2 whatever happens
        // to u.
        ObjectPtr o = meshtest::makeObject({atTurn(c.u[0], 0), atTurn(c.u[1], 1), atTurn(c.u[2], 2)}, {{0, 1, 2}});
        mapCylindrical(o.get());
        for (int k = 0; k < 3; k++) EXPECT_NEAR(o->vertices[k].uv.x, c.expected[k], 1e-5) << c.u[k];
        EXPECT_FLOAT_EQ(o->vertices[0].uv.y, 0.0f);
        EXPECT_FLOAT_EQ(o->vertices[1].uv.y, 0.5f);
        EXPECT_FLOAT_EQ(o->vertices[2].uv.y, 1.0f);
        // Tag and mark serve as working flags during the mapping and must be back at 0 when it
        // returns.
        EXPECT_EQ(o->faces[0].tag, 0);
        EXPECT_EQ(o->vertices[0].mark, 0);
    }
    // A point on the axis has no direction, so a fixed three quarters of a turn is expected there.
    EXPECT_FLOAT_EQ(cylinderAngle(0, 0) / (2 * 3.1415927f), 0.75f);
    EXPECT_FLOAT_EQ(cylinderAngle(1, 0), 3.1415927f / 2);
    // The angle is expected as a positive turn: atan2(-1, -1) is -0.75 pi, and a full turn added
    // gives 1.25 pi.
    EXPECT_NEAR(cylinderAngle(-1, -1), 1.25 * M_PI, 1e-6);
}

TEST(TextureMapping, ZeroAxisRangeGivesVZero)
{
    // All three heights are 0, so (y - min) / range would be 0 / 0. The mapper must give exactly 0
    // for v and still compute a finite u.
    ObjectPtr flat = meshtest::makeObject({{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}}, {{0, 1, 2}});
    mapCylindrical(flat.get());
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(flat->vertices[k].uv.y, 0.0f);
        EXPECT_TRUE(std::isfinite(flat->vertices[k].uv.x));
    }
}

TEST(TextureMapping, OrthoWrapsAroundTheLongestSide)
{
    // A long box along z: v follows z, u the angle of (y, x).
    ObjectPtr box(newMeshObject());
    // The box is centred on the origin, so z runs from -2 to 2 and v = (z + 2) / 4 covers 0 to 1.
    buildBoxMesh(box.get(), 1, 1, 4);
    mapCylindricalOrtho(box.get());
    for (int i = 0; i < box->vertexCount; i++) {
        const MeshVertex& v = box->vertices[i];
        EXPECT_FLOAT_EQ(v.uv.y, (v.pos.z + 2) / 4);
        float u = cylinderAngle(v.pos.y, v.pos.x) / (2 * 3.1415927f);
        // A corner on a face across the seam may have been raised by one turn, so either u or u +
        // 1 is accepted.
        EXPECT_TRUE(std::fabs(v.uv.x - u) < 1e-6f || std::fabs(v.uv.x - u - 1) < 1e-6f);
    }
    // Ties fall to x: a cube maps about x, so v follows x.
    ObjectPtr cube(newMeshObject());
    buildBoxMesh(cube.get(), 2, 2, 2);
    mapCylindricalOrtho(cube.get());
    for (int i = 0; i < cube->vertexCount; i++)
        EXPECT_FLOAT_EQ(cube->vertices[i].uv.y, (cube->vertices[i].pos.x + 1) / 2);
}

// ---- uv edits ---------------------------------------------------------------

// A 2 x 2 grid whose uv are distinct values inside [0.1, 0.9].
ObjectPtr mappedGrid()
{
    ObjectPtr grid = meshtest::flatGrid(2);
    // With i from 0 to 8, u climbs from 0.10 to 0.82 while v falls from 0.85 to 0.29. No two
    // vertices share a value, and swapped axes or a wrong sign show up in the comparison.
    for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {0.1f + 0.09f * i, 0.85f - 0.07f * i};
    return grid;
}

// Bounds of the uv in the edit's scope, taken before the edit. The expectations of the local edits
// are relative to them; the others ignore them.
struct Box {
    double minU, minV, maxU, maxV;
};

// Pairs a mapper call with a function that gives a vertex's new uv from its old uv and the box.
// The name appears only in failure messages.
struct EditRow {
    const char* name;
    std::function<void(MeshObject*)> run;
    std::function<Vector2(Vector2, Box)> expect;  // in double precision
};

// Runs every row twice, once with nothing selected, so that all vertices are in scope, and once
// with one selected face, so that only its three corners are. Vertices out of scope must keep
// their uv and end with mark 0.
TEST(TextureMapping, UvEditTableOnMarkedAndUnmarkedObjects)
{
    // A unit square turned by 45 degrees is sqrt(2) times as wide, so this factor shrinks it to
    // fit its box again.
    const double r2 = 1.0 / std::sqrt(2.0);
    auto turn45 = [r2](double deg) {
        return [r2, deg](Vector2 uv, Box b) {
            double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180);
            double cu = (b.minU + b.maxU) / 2, cv = (b.minV + b.maxV) / 2;
            double w = b.maxU - b.minU, h = b.maxV - b.minV;
            // The turn works on coordinates centred on the box and divided by its sides, so each
            // runs from -0.5 to 0.5 and a box that is not square is sheared rather than turned
            // rigidly.
            double a = (uv.x - cu) / w, bb = (uv.y - cv) / h;
            // For +45 degrees the corner (0.5, 0.5) gives (0.5 x 0.7071 + 0.5 x 0.7071) x 0.7071 =
            // 0.5 in u and 0 in v. It lands in the middle of the box's right side.
            return Vector2{float(cu + w * (a * c + bb * s) * r2), float(cv + h * (bb * c - a * s) * r2)};
        };
    };
    // Lifts a map of the unit square to the box: uv is brought to 0..1 within the box, passed
    // through f and scaled back. For the left turn f(0, 0) = (0, 1), so the corner (minU, minV)
    // moves to (minU, maxV).
    auto local = [](std::function<std::pair<double, double>(double, double)> f) {
        return [f](Vector2 uv, Box b) {
            double w = b.maxU - b.minU, h = b.maxV - b.minV;
            auto [s, t] = f((uv.x - b.minU) / w, (uv.y - b.minV) / h);
            return Vector2{float(b.minU + s * w), float(b.minV + t * h)};
        };
    };
    auto scale = [](float su, float sv) {
        // Scaling is about the uv origin and not about the box, so (0.5, 0.25) scaled by (2, 2)
        // becomes (1, 0.5).
        return EditRow{"scale", [su, sv](MeshObject* o) { mapperScale(o, su, sv); },
                       [su, sv](Vector2 uv, Box) {
                           return Vector2{uv.x * su, uv.y * sv};
                       }};
    };
    const std::vector<EditRow> rows = {
        {"invertx", [](MeshObject* o) { mapperInvertX(o); },
         [](Vector2 uv, Box) {
             return Vector2{1 - uv.x, uv.y};
         }},
        {"inverty", [](MeshObject* o) { mapperInvertY(o); },
         [](Vector2 uv, Box) {
             return Vector2{uv.x, 1 - uv.y};
         }},
        {"invertlocalx", mapperInvertLocalX,
         [](Vector2 uv, Box b) {
             // The mirrored values start at 0 and not at minU, so this edit also shifts the box to
             // the origin in u.
             return Vector2{float(b.maxU - uv.x), uv.y};
         }},
        {"invertlocaly", mapperInvertLocalY,
         [](Vector2 uv, Box b) {
             return Vector2{uv.x, float(b.maxV - uv.y)};
         }},
        {"rotateleft90", mapperRotateLeft90,
         [](Vector2 uv, Box) {
             // The plain quarter turns work on the unit square, without regard to the box. Left
             // gives (v, 1 - u); right applied to that gives (1 - (1 - u), v), which is the start
             // again.
             return Vector2{uv.y, 1 - uv.x};
         }},
        {"rotateright90", mapperRotateRight90,
         [](Vector2 uv, Box) {
             return Vector2{1 - uv.y, uv.x};
         }},
        {"rotatelocalleft90", mapperRotateLocalLeft90, local([](double s, double t) {
             return std::pair<double, double>{t, 1 - s};
         })},
        {"rotatelocalright90", mapperRotateLocalRight90, local([](double s, double t) {
             return std::pair<double, double>{1 - t, s};
         })},
        {"rotatelocalleft45", [](MeshObject* o) { mapperRotateLocal45(o, 45); }, turn45(45)},
        {"rotatelocalright45", [](MeshObject* o) { mapperRotateLocal45(o, -45); }, turn45(-45)},
        scale(2, 2),
        scale(4, 4),
        scale(8, 8),
        scale(0.5f, 0.5f),
        scale(1, 0.5f),
        scale(1, 2),
        {"scaleydiv2andhalf", mapperScaleYDiv2AndHalf,
         [](Vector2 uv, Box) {
             // Squeezes v into the upper half: 0 goes to 0.5 and 1 stays at 1.
             return Vector2{uv.x, 0.5f * uv.y + 0.5f};
         }},
    };
    for (const EditRow& row : rows) {
        for (bool marked : {false, true}) {
            ObjectPtr grid = mappedGrid();
            ObjectPtr before = mappedGrid();
            if (marked) grid->faces[3].select = 1;
            // Nothing selected means everything is in scope, so the flags start true for the
            // unmarked run and false for the marked one, where the selected face's corners are
            // then added.
            std::vector<bool> inScope(size_t(grid->vertexCount), !marked);
            if (marked) {
                for (int k = 0; k < 3; k++) inScope[size_t(grid->faces[3].v[k])] = true;
            }
            // Starts inside out, so the first vertex in scope sets all four sides.
            Box box = {1e9, 1e9, -1e9, -1e9};
            for (int i = 0; i < grid->vertexCount; i++) {
                if (!inScope[size_t(i)]) continue;
                Vector2 uv = grid->vertices[i].uv;
                box = {std::min<double>(box.minU, uv.x), std::min<double>(box.minV, uv.y),
                       std::max<double>(box.maxU, uv.x), std::max<double>(box.maxV, uv.y)};
            }
            // The box has to be complete by now, because the edit overwrites the uv it is measured
            // from.
            row.run(grid.get());
            for (int i = 0; i < grid->vertexCount; i++) {
                Vector2 expected =
                    inScope[size_t(i)] ? row.expect(before->vertices[i].uv, box) : before->vertices[i].uv;
                // Mappers work in float and the expectations in double, so they agree only up to
                // rounding.
                EXPECT_NEAR(grid->vertices[i].uv.x, expected.x, 2e-6) << row.name << " marked " << marked << " v" << i;
                EXPECT_NEAR(grid->vertices[i].uv.y, expected.y, 2e-6) << row.name << " marked " << marked << " v" << i;
                EXPECT_EQ(grid->vertices[i].mark, inScope[size_t(i)] ? 1 : 0) << row.name;
            }
        }
    }
}

// Covers what the table leaves out: a box without width, factors that are not finite, and a vertex
// that belongs to no face.
TEST(TextureMapping, LocalEditsOnTheBoxAndItsEdges)
{
    // INVERTLOCALX maps [0.25, 0.75] to [0, 0.5].
    ObjectPtr strip = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    strip->vertices[0].uv = {0.25f, 0.1f};
    strip->vertices[1].uv = {0.75f, 0.2f};
    strip->vertices[2].uv = {0.5f, 0.3f};
    mapperInvertLocalX(strip.get());
    EXPECT_FLOAT_EQ(strip->vertices[0].uv.x, 0.5f);
    EXPECT_FLOAT_EQ(strip->vertices[1].uv.x, 0.0f);
    EXPECT_FLOAT_EQ(strip->vertices[2].uv.x, 0.25f);
    // A zero-width box leaves u alone in the local turns (v still turns).
    ObjectPtr thin = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // All u are 0.4, so the position within the box would be 0 / 0 in u. Both local turns must
    // leave u exactly as it is and keep v finite.
    for (int k = 0; k < 3; k++) thin->vertices[k].uv = {0.4f, 0.2f * k};
    mapperRotateLocalLeft90(thin.get());
    mapperRotateLocal45(thin.get(), 45);
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(thin->vertices[k].uv.x, 0.4f);
        EXPECT_TRUE(std::isfinite(thin->vertices[k].uv.y));
    }
    // Non-finite factors change nothing; a turn left then right restores.
    ObjectPtr grid = mappedGrid();
    ObjectPtr before = mappedGrid();
    // One bad factor cancels the whole call. If the valid factor 2 were still applied to v, the
    // comparison at the end would fail.
    mapperScale(grid.get(), NAN, 2);
    mapperRotateLocal45(grid.get(), INFINITY);
    mapperRotateLeft90(grid.get());
    mapperRotateRight90(grid.get());
    for (int i = 0; i < grid->vertexCount; i++) {
        EXPECT_NEAR(grid->vertices[i].uv.x, before->vertices[i].uv.x, 1e-6);
        EXPECT_NEAR(grid->vertices[i].uv.y, before->vertices[i].uv.y, 1e-6);
    }
    // A vertex no face uses is never edited.
    ObjectPtr loose = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 5, 5}}, {{0, 1, 2}});
    // Vertex 3 is in no face, so it is outside the scope even with nothing selected. The mirroring
    // would otherwise take its u to 0.7, and the scaling on to 2.8.
    loose->vertices[3].uv = {0.3f, 0.3f};
    mapperInvertX(loose.get());
    mapperScale(loose.get(), 4, 4);
    EXPECT_FLOAT_EQ(loose->vertices[3].uv.x, 0.3f);
}

// ---- projection mappers -----------------------------------------------------

TEST(TextureMapping, AxisPlaneProjectionsAndTheirSelectionBox)
{
    ObjectPtr box(newMeshObject());
    // The three sides differ, so a projection on the wrong axis or a division by the wrong side
    // cannot give the expected values.
    buildBoxMesh(box.get(), 2, 4, 8);
    // Names the position axes expected in u and v for a projection type: 0 takes (x, z), 1 takes
    // (y, z) and 2 takes (x, y).
    struct Row {
        int type;
        int uAxis, vAxis;
    };
    const Row rows[] = {{0, 0, 2}, {1, 1, 2}, {2, 0, 1}};
    const float lo[3] = {-1, -2, -4}, size[3] = {2, 4, 8};
    for (const Row& r : rows) {
        // One box serves all the types, since the projection reads positions alone and each call
        // overwrites the uv of the one before.
        mapperAxisPlane(box.get(), r.type);
        for (int i = 0; i < box->vertexCount; i++) {
            const float* p = &box->vertices[i].pos.x;
            EXPECT_NEAR(box->vertices[i].uv.x, (p[r.uAxis] - lo[r.uAxis]) / size[r.uAxis], 1e-6) << r.type;
            EXPECT_NEAR(box->vertices[i].uv.y, (p[r.vAxis] - lo[r.vAxis]) / size[r.vAxis], 1e-6) << r.type;
        }
    }
    // Type 5 changes nothing; a flat selection keeps its flat axis.
    std::vector<Vector2> kept;
    for (int i = 0; i < box->vertexCount; i++) kept.push_back(box->vertices[i].uv);
    mapperAxisPlane(box.get(), 5);
    for (int i = 0; i < box->vertexCount; i++) EXPECT_EQ(box->vertices[i].uv.x, kept[size_t(i)].x);
    ObjectPtr grid = meshtest::flatGrid(2);
    // The value 7 is outside the 0..1 range of the projection, so a coordinate that was left alone
    // is easy to tell from a mapped one.
    for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {7, 7};
    grid->faces[0].select = 1;       // corners (0,0,0), (1,0,0), (1,0,1): box 1 x 0 x 1
    mapperAxisPlane(grid.get(), 2);  // (x', y'): y has no extent
    EXPECT_FLOAT_EQ(grid->vertices[1].uv.x, 1.0f);
    EXPECT_FLOAT_EQ(grid->vertices[1].uv.y, 7.0f);
    EXPECT_FLOAT_EQ(grid->vertices[2].uv.x, 7.0f);  // not selected
}

TEST(TextureMapping, BoundMapsEveryCubeSideOntoTheUnitSquare)
{
    ObjectPtr cube = meshtest::cube24();
    // The mapper picks the projection of each vertex by its normal, so normals have to be in place
    // before the call.
    computeVertexNormals(cube.get(), -1);
    mapperBound(cube.get());
    for (int s = 0; s < 6; s++) {
        float umin = 9, umax = -9, vmin = 9, vmax = -9;
        for (int k = 0; k < 4; k++) {
            const MeshVertex& v = cube->vertices[4 * s + k];
            const Vector3& n = v.normal;
            float x = (v.pos.x + 1) / 2, y = (v.pos.y + 1) / 2, z = (v.pos.z + 1) / 2;
            // The axis of the largest normal component is dropped: a side facing x takes (z, y),
            // one facing y takes (z, x) and one facing z takes (x, y), all scaled from -1..1 to
            // 0..1.
            Vector2 e = std::fabs(n.x) > 0.5f ? Vector2{z, y} : (std::fabs(n.y) > 0.5f ? Vector2{z, x} : Vector2{x, y});
            EXPECT_FLOAT_EQ(v.uv.x, e.x);
            EXPECT_FLOAT_EQ(v.uv.y, e.y);
            umin = std::min(umin, v.uv.x), umax = std::max(umax, v.uv.x);
            vmin = std::min(vmin, v.uv.y), vmax = std::max(vmax, v.uv.y);
        }
        EXPECT_EQ(umin, 0.0f);
        EXPECT_EQ(umax, 1.0f);
        EXPECT_EQ(vmin, 0.0f);
        EXPECT_EQ(vmax, 1.0f);
    }
    EXPECT_EQ(cube->faces[0].tag, 0);
    EXPECT_EQ(cube->vertices[0].mark, 0);
    // No strictly largest component: the previous vertex's pair, or the y
    // projection for the first marked vertex.
    ObjectPtr tri = meshtest::makeObject({{0, 0, 0}, {1, 2, 3}, {2, 1, 1}}, {{0, 1, 2}});
    // Two equal components of 0.6 leave no strict maximum. This happens at the first vertex, which
    // has no predecessor, and again at the third, which has one.
    tri->vertices[0].normal = {0.6f, 0.6f, 0.5f};
    tri->vertices[1].normal = {1, 0, 0};
    tri->vertices[2].normal = {0.6f, 0.6f, 0.5f};
    mapperBound(tri.get());
    EXPECT_FLOAT_EQ(tri->vertices[0].uv.x, 0.0f);  // (z', x') of (0, 0, 0)
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 1.0f);  // (z', y') of (1, 2, 3)
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.y, 1.0f);
    // What is carried over is the finished uv and not the choice of axes. Vertex 2 at (2, 1, 1)
    // would have (1/3, 1/2) as its own (z', y'), but it must get vertex 1's (1, 1).
    EXPECT_FLOAT_EQ(tri->vertices[2].uv.x, tri->vertices[1].uv.x);
    EXPECT_FLOAT_EQ(tri->vertices[2].uv.y, tri->vertices[1].uv.y);
}

TEST(TextureMapping, ScriptBoxUsesTheStrictlySmallestExtent)
{
    ObjectPtr tri = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // The mapper takes its coordinates from world and not from pos, so the two are made to differ
    // here.
    tri->vertices[1].world = {3, 0.5f, 1};
    tri->vertices[0].world = {1, 0.5f, 5};
    tri->vertices[2].world = {2, 0.5f, 3};
    tri->faces[0].select = 4;
    // The extents are 2, 1 and 4. Vertex 1 at x = 3, z = 1 gives X' = 1 and Z' = 0, hence (1, 1);
    // vertex 2 at z = 3 gives v = 1 - 0.5.
    mapperBoundsXYZ(tri.get(), {1, 0, 1}, {3, 1, 5});  // ey smallest: (X', 1 - Z')
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 1.0f);
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.y, 1.0f);
    EXPECT_FLOAT_EQ(tri->vertices[0].uv.x, 0.0f);
    EXPECT_FLOAT_EQ(tri->vertices[0].uv.y, 0.0f);
    EXPECT_FLOAT_EQ(tri->vertices[2].uv.y, 0.5f);
    // The call consumes the selection. The calls that follow therefore run with nothing selected
    // and still map the triangle.
    EXPECT_EQ(tri->faces[0].select, 0);
    mapperBoundsXYZ(tri.get(), {0, 0, 0}, {4, 4, 1});  // ez smallest: (X', Y')
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 0.75f);
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.y, 0.125f);
    mapperBoundsXYZ(tri.get(), {0, 0, 0}, {1, 4, 4});  // ex smallest: (Z', Y')
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 0.25f);
    // A flat box keeps the flat axis; non-finite corners change nothing.
    mapperBoundsXYZ(tri.get(), {0, 0, 0}, {NAN, 1, 1});
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 0.25f);
    mapperBoundsXYZ(tri.get(), {0, 0, 0}, {4, 4, 4});  // all equal: (X', Z')
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.x, 0.75f);
    // With equal extents v is Z' = 1/4 without the flip; the branch for a strictly smallest y
    // extent would have given 0.75.
    EXPECT_FLOAT_EQ(tri->vertices[1].uv.y, 0.25f);
}

TEST(TextureMapping, SphericalAxesPolesSeamAndOrigin)
{
    // A negative u marks a pole, where longitude is undefined and only v is checked.
    struct Row {
        Vector3 p;
        float u, v;
    };
    const Row rows[] = {{{0, 0, 2}, 0.0f, 0.5f},   {{2, 0, 0}, 0.25f, 0.5f}, {{0, 0, -2}, 0.5f, 0.5f},
                        {{-2, 0, 0}, 0.75f, 0.5f}, {{0, 2, 0}, -1, 1.0f},    {{0, -2, 0}, -1, 0.0f}};
    for (const Row& r : rows) {
        // Three coincident vertices form a face, because the point has to belong to one to be
        // mapped. Its distance of 2 from the origin must not matter, as the mapping depends on
        // direction alone.
        ObjectPtr o = meshtest::makeObject({r.p, r.p, r.p}, {{0, 1, 2}});
        mapperSpherical(o.get());
        if (r.u >= 0) {
            EXPECT_NEAR(o->vertices[0].uv.x, r.u, 1e-6) << r.u;
        }
        EXPECT_NEAR(o->vertices[0].uv.y, r.v, 1e-6);
    }
    // The seam pair 0.95 / 0.05 ends as 0.95 / 1.05.
    auto around = [](double u) { return Vector3{float(std::sin(u * 2 * M_PI)), 0, float(std::cos(u * 2 * M_PI))}; };
    // The third corner is the pole at +y. Its longitude carries no meaning, so only the seam pair
    // is checked.
    ObjectPtr seam = meshtest::makeObject({around(0.95), around(0.05), {0, 1, 0}}, {{0, 1, 2}});
    mapperSpherical(seam.get());
    EXPECT_NEAR(seam->vertices[0].uv.x, 0.95, 1e-5);
    EXPECT_NEAR(seam->vertices[1].uv.x, 1.05, 1e-5);
    EXPECT_EQ(seam->faces[0].tag, 0);
    // A vertex at the origin gets (0, 0).
    ObjectPtr origin = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // The origin has no direction to take angles from, so a fixed pair stands in for a division by
    // zero length.
    mapperSpherical(origin.get());
    EXPECT_EQ(origin->vertices[0].uv.x, 0.0f);
    EXPECT_EQ(origin->vertices[0].uv.y, 0.0f);
}

// ---- region mappers -----------------------------------------------------------

TEST(TextureMapping, PlanarMapsEveryCubeSideToTheUnitSquareWithVFlipped)
{
    ObjectPtr cube = meshtest::cube24();
    // Starts at 5, outside the unit square, so a corner the mapper missed would break the bounds
    // below.
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].uv = {5, 5};
    mapperPlanar(cube.get());
    for (int s = 0; s < 6; s++) {
        float umin = 9, umax = -9, vmin = 9, vmax = -9;
        for (int k = 0; k < 4; k++) {
            // Each side owns four vertices in a row, so its bounds can be taken on their own,
            // without neighbours pulling them wider.
            Vector2 uv = cube->vertices[4 * s + k].uv;
            umin = std::min(umin, uv.x), umax = std::max(umax, uv.x);
            vmin = std::min(vmin, uv.y), vmax = std::max(vmax, uv.y);
        }
        EXPECT_NEAR(umin, 0, 1e-6) << s;
        EXPECT_NEAR(umax, 1, 1e-6) << s;
        EXPECT_NEAR(vmin, 0, 1e-6) << s;
        EXPECT_NEAR(vmax, 1, 1e-6) << s;
    }
    for (int f = 0; f < cube->faceCount; f++) {
        EXPECT_EQ(cube->faces[f].tag, 0);
        EXPECT_EQ(cube->faces[f].select, 0);
    }
    // The flip: a single triangle maps its supporting edge's end h to
    // (0, 0) before the flip, so to v = 1 after it.
    ObjectPtr tri = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    mapperPlanar(tri.get());
    float vmax = -1, vmin = 2;
    for (int k = 0; k < 3; k++)
        vmax = std::max(vmax, tri->vertices[k].uv.y), vmin = std::min(vmin, tri->vertices[k].uv.y);
    EXPECT_NEAR(vmin, 0, 1e-6);
    EXPECT_NEAR(vmax, 1, 1e-6);
}

TEST(TextureMapping, RegionMappersKeepUnselectedFacesAndClosedShells)
{
    // Selected faces end with select 1, the others 0 and keep their uv.
    ObjectPtr cube = meshtest::cube24();
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].uv = {5, 5};
    // Faces 0 and 1 form one side on vertices 0 to 3. Any non-zero select counts, and the mapper
    // brings it down to 1. Vertex 4 belongs to the next side and must keep its 5.
    cube->faces[0].select = 7;
    cube->faces[1].select = 7;
    mapperPlanar(cube.get());
    EXPECT_EQ(cube->faces[0].select, 1);
    EXPECT_EQ(cube->faces[2].select, 0);
    EXPECT_EQ(cube->vertices[4].uv.x, 5.0f);
    EXPECT_LE(cube->vertices[0].uv.x, 1.0f);
    // A closed shell on shared vertices has no boundary: only the flip.
    ObjectPtr shell = meshtest::cube8();
    for (int i = 0; i < shell->vertexCount; i++) shell->vertices[i].uv = {0.25f, 0.125f};
    mapperClose(shell.get());
    for (int i = 0; i < shell->vertexCount; i++) {
        EXPECT_EQ(shell->vertices[i].uv.x, 0.25f);
        EXPECT_EQ(shell->vertices[i].uv.y, 0.875f);
    }
    // A face repeating a vertex index: the group keeps its coordinates.
    ObjectPtr bad = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 1}});
    // 0.5 is its own mirror value, so the coordinates read the same whether or not the flip is
    // applied.
    for (int i = 0; i < 3; i++) bad->vertices[i].uv = {0.5f, 0.5f};
    mapperPlanarRadial(bad.get());
    for (int i = 0; i < 3; i++) EXPECT_EQ(bad->vertices[i].uv.x, 0.5f);
}

// Reference of the radial frame for one group, in double precision.
struct D3 {
    double x, y, z;
};
D3 d3(Vector3 v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dotd(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 crossd(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The argument must not be the zero vector, whose inverse length is infinite and turns the
// components into NaN.
D3 unit(D3 a) { return a * (1.0 / std::sqrt(dotd(a, a))); }

// Rebuilds the frame step by step beside the mapper: outline, supporting edge, axes, origin and
// extents. Every vertex's uv is then compared with its projection on that frame.
TEST(TextureMapping, RadialMappersOnADiskAndACylinderMatchADoubleReference)
{
    // A disk in the plane y = 1 (its faces facing -y, the engine's up) of
    // eight triangles around a centre off the origin; a quarter of a cylinder
    // band in three quads about an axis off the origin (about the origin the
    // group's direction b would lie along its normal and the frame's choice
    // would rest on rounding). Both single groups (coplanar, connected).
    struct Shape {
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        // Selects the mapper under test: false runs mapperPlanarRadial, true runs
        // mapperCloseRadial.
        bool connected;
    };
    std::vector<Shape> shapes;
    {
        Shape disk;
        disk.p.push_back({3, 1, 0});
        for (int k = 0; k < 8; k++) {
            double a = k * M_PI / 4;
            disk.p.push_back({float(3 + std::cos(a)), 1, float(std::sin(a))});
        }
        // The modulo closes the fan: the last triangle joins the centre to points 8 and 1.
        for (int k = 0; k < 8; k++) disk.f.push_back({0, 1 + k, 1 + (k + 1) % 8});
        disk.connected = false;
        shapes.push_back(disk);
        Shape band;
        for (int k = 0; k < 4; k++) {
            double a = k * M_PI / 6;
            band.p.push_back({float(5 + 2 * std::cos(a)), 0, float(2 * std::sin(a))});
            band.p.push_back({float(5 + 2 * std::cos(a)), 3, float(2 * std::sin(a))});
        }
        for (int k = 0; k < 3; k++) {
            // Even indices lie on the lower rim and odd ones on the upper. The quad between two
            // columns is split along the diagonal from a to b + 1.
            int a = 2 * k, b = 2 * (k + 1);
            band.f.push_back({a, b, b + 1});
            band.f.push_back({a, b + 1, a + 1});
        }
        band.connected = true;
        shapes.push_back(band);
    }
    for (const Shape& shape : shapes) {
        ObjectPtr o = meshtest::makeObject(shape.p, shape.f);
        if (shape.connected) {
            mapperCloseRadial(o.get());
        } else {
            mapperPlanarRadial(o.get());
        }
        // Reference: the first boundary entry in toggle order that supports
        // the group, then the radial frame.
        std::vector<std::pair<int, int>> boundary;
        for (const auto& t : shape.f) {
            int e[3][2] = {{t.a, t.b}, {t.b, t.c}, {t.c, t.a}};
            for (auto& ed : e) {
                // An edge shared by two faces comes up a second time reversed and removes its
                // first entry. On the disk the spokes cancel this way and the eight rim edges
                // remain. Erasing keeps the order of the rest, on which the choice of the first
                // supporting edge depends.
                auto it = std::find(boundary.begin(), boundary.end(), std::make_pair(ed[1], ed[0]));
                if (it != boundary.end()) {
                    boundary.erase(it);
                } else {
                    boundary.push_back({ed[0], ed[1]});
                }
            }
        }
        // Group normal: the last face's normal (all are longer than 0.5).
        const auto& last = shape.f.back();
        // The cross product takes c before b, the reverse of the usual (b - a) x (c - a). With
        // this sign m below points away from the group across an edge, so reordering the factors
        // would turn the support test round.
        D3 n = unit(crossd(d3(shape.p[size_t(last.c)]) - d3(shape.p[size_t(last.a)]),
                           d3(shape.p[size_t(last.b)]) - d3(shape.p[size_t(last.a)])));
        int chosen = -1;
        for (size_t e = 0; e < boundary.size() && chosen < 0; e++) {
            int oi = boundary[e].first, h = boundary[e].second;
            int k = -1;
            // Finds the vertex that follows h on the outline. The test below skips it together
            // with the edge's own two ends; k stays -1 if no other entry starts at h.
            for (auto& b : boundary) {
                if (b.first == h && &b != &boundary[e]) {
                    k = b.second;
                    break;
                }
            }
            D3 m = unit(crossd(n, d3(shape.p[size_t(h)]) - d3(shape.p[size_t(oi)])));
            bool ok = true;
            for (auto& b : boundary) {
                for (int p : {b.first, b.second}) {
                    if (p == oi || p == h || p == k) continue;
                    // An edge supports the group when no remaining outline point lies beyond its
                    // line. The margin of 1e-5 lets points on the line itself pass.
                    if (dotd(m, d3(shape.p[size_t(p)]) - d3(shape.p[size_t(oi)])) > 1e-5) ok = false;
                }
            }
            if (ok) chosen = int(e);
        }
        // Has to stop the test here, since chosen indexes the boundary in the next lines.
        ASSERT_GE(chosen, 0);
        D3 po = d3(shape.p[size_t(boundary[size_t(chosen)].first)]);
        D3 ph = d3(shape.p[size_t(boundary[size_t(chosen)].second)]);
        // The first axis runs from h back along the edge, so h is the zero point for the
        // projections that follow.
        D3 a = unit(po - ph);
        D3 b = {0, 0, 0}, N = {0, 0, 0};
        for (int i = 0; i < o->vertexCount; i++) {
            // The sum of positions is enough for b, as only its direction is used after
            // normalising. N adds up the normals the object holds after the mapping.
            b = b + d3(shape.p[size_t(i)]);
            N = N + d3(o->vertices[i].normal);
        }
        N = unit(N);
        D3 c = unit(crossd(N, a));
        b.y = 0;
        b = unit(b);
        // The second axis should be the one closer to b. On the disk a is about (0.38, 0, -0.92)
        // and b is (1, 0, 0), so c is already closer. On the band c is vertical while b has no
        // height, so the frame has to turn.
        if (std::fabs(dotd(a, b)) > std::fabs(dotd(c, b))) {
            // Quarter turns about N: (a, c) -> (c, -a) per turn (c = N x a).
            double best = -10000;
            D3 ba = a, bc = c, ta = a, tc = c;
            for (int r = 0; r < 4; r++) {
                // Turns half a circle apart give the same absolute value up to rounding. The
                // margin of 1e-9 makes the earlier one win, so noise cannot swap the frame.
                if (std::fabs(dotd(tc, b)) > best + 1e-9) best = std::fabs(dotd(tc, b)), ba = ta, bc = tc;
                // A right-handed quarter turn about N (Rodrigues).
                D3 na = crossd(N, ta) + N * dotd(N, ta), nc = crossd(N, tc) + N * dotd(N, tc);
                ta = na, tc = nc;
            }
            a = ba, c = bc;
        }
        // Points the second axis along b, so that v grows in that direction.
        if (dotd(c, b) < 0) c = c * -1.0;
        double s = 0, r = 0;
        for (auto& e : boundary) {
            for (int p : {e.first, e.second}) {
                // The minima start at 0, which is the projection of h itself, so s and r are never
                // positive and the origin can only move back from h.
                s = std::min(s, dotd(a, d3(shape.p[size_t(p)]) - ph));
                r = std::min(r, dotd(c, d3(shape.p[size_t(p)]) - ph));
            }
        }
        D3 origin = ph + a * s + c * r;
        double eu = 0, ev = 0;
        for (auto& e : boundary) {
            for (int p : {e.first, e.second}) {
                // The extents come from the outline, but inner vertices are divided by them as
                // well. On the disk both are about 1.85, the distance between opposite sides of
                // the octagon, and the centre comes out at (0.5, 0.5).
                eu = std::max(eu, std::fabs(dotd(a, d3(shape.p[size_t(p)]) - origin)));
                ev = std::max(ev, std::fabs(dotd(c, d3(shape.p[size_t(p)]) - origin)));
            }
        }
        for (int i = 0; i < o->vertexCount; i++) {
            D3 d = d3(shape.p[size_t(i)]) - origin;
            EXPECT_NEAR(o->vertices[i].uv.x, dotd(a, d) / eu, 2e-5) << shape.connected << " v" << i;
            EXPECT_NEAR(o->vertices[i].uv.y, dotd(c, d) / ev, 2e-5) << shape.connected << " v" << i;
        }
    }
}

TEST(TextureMapping, SphereOfThirtyTwoSegmentsHasNarrowSeamFaces)
{
    // The 32-segment sphere turned so that its axis is y and its seam copies
    // lie on the mapper's seam (longitude 0, towards +z).
    ObjectPtr sphere(newMeshObject());
    buildSphereMesh(sphere.get(), 1, 32);
    for (int i = 0; i < sphere->vertexCount; i++) {
        Vector3 p = sphere->vertices[i].pos;
        // A cyclic shift of the coordinates is a turn and not a mirroring, so the faces keep their
        // winding.
        sphere->vertices[i].pos = {p.y, p.z, p.x};
    }
    mapperSpherical(sphere.get());
    int seamFaces = 0;
    for (int f = 0; f < sphere->faceCount; f++) {
        const MeshFace& face = sphere->faces[f];
        if (face.v[0] < 2 || face.v[1] < 2 || face.v[2] < 2) continue;  // the pole fans have no longitude
        float lo = 9, hi = -9;
        for (int k = 0; k < 3; k++) {
            float u = face.vp[k]->uv.x;
            lo = std::min(lo, u), hi = std::max(hi, u);
        }
        // Counts faces that reach u = 1. One segment is 1/32 of a turn, so such a face should run
        // from about 0.97 to 1; with its seam corners left at 0 it would span 0.97 and fail the
        // width check.
        seamFaces += hi > 0.85f && lo < 1.15f && hi >= 0.999f;
        EXPECT_LT(hi - lo, 0.5f) << f;
    }
    // Without this the test would also pass if no face touched the seam at all.
    EXPECT_GT(seamFaces, 0);
}

}  // namespace

namespace {

// A 4 x 2 x 1 box turned by Euler angles (30, 50, 20) degrees, each side a
// fan of four faces round its centre (every corner weighs the same in the box
// fit); `axes` receives the turned x, y and z axes.
ObjectPtr turnedFanBox(Vector3 axes[3])
{
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegrees(&r, 30.0f, 50.0f, 20.0f);
    // Each turned axis is read from the first three of four consecutive matrix elements, starting
    // at 4k.
    for (int k = 0; k < 3; k++) axes[k] = {r[4 * k], r[4 * k + 1], r[4 * k + 2]};
    const float half[3] = {2.0f, 1.0f, 0.5f};
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int axis = 0; axis < 3; axis++) {
        for (int sign : {-1, 1}) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            // Every side gets its own five points, so sides share no vertices: six sides make 30
            // vertices and 24 faces, in blocks of five and four.
            const int base = static_cast<int>(p.size());
            // The four corners go round in order and the centre comes last, which puts it at base
            // + 4 for the fan below.
            const float corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, 0}};
            for (const auto& c : corners) {
                float local[3];
                local[axis] = sign * half[axis];
                local[a] = c[0] * half[a];
                local[b] = c[1] * half[b];
                Vector3 q = {0, 0, 0};
                for (int k = 0; k < 3; k++) {
                    // Builds the point as a sum of the turned axes weighted by the local
                    // coordinates, so projecting it on axis k gives back local[k].
                    q = {q.x + local[k] * axes[k].x, q.y + local[k] * axes[k].y, q.z + local[k] * axes[k].z};
                }
                p.push_back(q);
            }
            for (int e = 0; e < 4; e++) f.push_back({base + 4, base + e, base + (e + 1) % 4});
        }
    }
    return meshtest::makeObject(p, f);
}

TEST(TextureMapping, OrthoBoxMapsAlongTheTurnedBoxAxes)
{
    Vector3 axes[3];
    ObjectPtr box = turnedFanBox(axes);
    box->faces[3].select = 0;  // no select anywhere: every face is mapped
    mapperOrtho(box.get());
    // The box axes, up to sign, are the turned axes: each coordinate is the
    // projection on one of them over the box's extent on it (4, 2 or 1).
    const float extent[3] = {4.0f, 2.0f, 1.0f};
    // Returns the index of the axis whose projection matches the given coordinate on all vertices,
    // or -1. Both signs are tried, because the fitted box may point either way along an axis.
    auto matchAxis = [&](auto coordinate) {
        for (int k = 0; k < 3; k++) {
            for (float sign : {1.0f, -1.0f}) {
                bool all = true;
                for (int i = 0; i < box->vertexCount && all; i++) {
                    const Vector3& q = box->vertices[i].pos;
                    // The box is centred on the origin, so d runs from minus half to plus half the
                    // extent and d / extent + 0.5 from 0 to 1. On the axis of extent 4, d = 1
                    // gives 0.75.
                    const float d = sign * (q.x * axes[k].x + q.y * axes[k].y + q.z * axes[k].z);
                    all = std::fabs(coordinate(box->vertices[i]) - (d / extent[k] + 0.5f)) < 1e-4f;
                }
                if (all) return k;
            }
        }
        return -1;
    };
    const int ua = matchAxis([](const MeshVertex& v) { return v.uv.x; });
    const int va = matchAxis([](const MeshVertex& v) { return v.uv.y; });
    EXPECT_GE(ua, 0);
    EXPECT_GE(va, 0);
    // If u and v followed the same axis, the texture would collapse to a line.
    EXPECT_NE(ua, va);
    for (int f = 0; f < box->faceCount; f++) EXPECT_EQ(box->faces[f].tag, 0);
    for (int i = 0; i < box->vertexCount; i++) EXPECT_EQ(box->vertices[i].mark, 0);
}

TEST(TextureMapping, OrthoMapsOnlyTheSelectedFaces)
{
    Vector3 axes[3];
    ObjectPtr box = turnedFanBox(axes);
    for (int i = 0; i < box->vertexCount; i++) box->vertices[i].uv = {-7.0f, -7.0f};
    // The first four faces are the fan of the first side, which uses vertices 0 to 4. Those alone
    // may lose the -7, a value the mapping into 0..1 cannot produce.
    for (int f = 0; f < 4; f++) box->faces[f].select = 1;  // one side
    mapperOrtho(box.get());
    for (int i = 0; i < box->vertexCount; i++) {
        const bool mapped = i < 5;
        EXPECT_EQ(box->vertices[i].uv.x != -7.0f, mapped) << i;
        if (mapped) {
            // The box is fitted in float, so a corner may land just outside 0..1.
            EXPECT_GE(box->vertices[i].uv.x, -1e-5f);
            EXPECT_LE(box->vertices[i].uv.x, 1.0f + 1e-5f);
        }
    }
}

}  // namespace
