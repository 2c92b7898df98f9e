// The tetrahedral panorama: the direction mapping's special directions, the
// four meshes built once per scene over the panorama rectangle, and how
// their pieces cover it (each panorama pixel by the piece of the
// tetrahedron face its direction passes through).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/mesh_object.h"
#include "renderers/fourty_atlas_meshes.h"
#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"

namespace {

Vector2 uvOf(Vector3 d, float offset = 0.0f)
{
    Vector2 out;
    directionToPanoramaUV(&out, &d, offset);
    return out;
}

TEST(PanoramaUV, SpecialDirections)
{
    EXPECT_EQ(uvOf({0, 1, 0}).y, 1.0f);
    EXPECT_EQ(uvOf({0, -3, 0}).y, 0.0f);
    EXPECT_EQ(uvOf({0, 1, 0}).x, 0.5f);  // x = z = 0 takes the x <= 0 rule: longitude pi
    EXPECT_FLOAT_EQ(uvOf({-2, 0, 0}).x, 0.5f);
    EXPECT_FLOAT_EQ(uvOf({-2, 0, 0}).y, 0.5f);
    EXPECT_FLOAT_EQ(uvOf({1, 0, 0}).x, 0.0f);
    EXPECT_FLOAT_EQ(uvOf({0, 0, 1}).x, 0.25f);
    EXPECT_FLOAT_EQ(uvOf({0, 0, -1}).x, 0.75f);
    EXPECT_NEAR(uvOf({1, 0, 0}, -2.0943952f).x, 2.0f / 3.0f, 1e-6f);  // wrapped once
    // Nearly along x with a tiny z: the acos argument may round past 1.
    const Vector2 edge = uvOf({1.0f, 1e-7f, 2e-6f});
    EXPECT_TRUE(std::isfinite(edge.x));
    EXPECT_NEAR(edge.x, 0.0f, 1e-5f);
}

// The tetrahedron face a direction passes through (seen from the centre,
// after the builder's centring by -0.125 in y), in double precision.
int tetraFaceOf(double x, double y, double z)
{
    const double base[4][3][3] = {
        {{0, -1, 0}, {-1, 0.5, 0}, {0.5, 0.5, 0.8660254}},
        {{0, -1, 0}, {0.5, 0.5, 0.8660254}, {0.5, 0.5, -0.8660254}},
        {{0, -1, 0}, {0.5, 0.5, -0.8660254}, {-1, 0.5, 0}},
        {{-1, 0.5, 0}, {0.5, 0.5, -0.8660254}, {0.5, 0.5, 0.8660254}},
    };
    int best = -1;
    double bestT = 1e30;
    for (int f = 0; f < 4; ++f) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) p[k][c] = base[f][k][c] - (c == 1 ? 0.125 : 0.0);
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double denom = n[0] * x + n[1] * y + n[2] * z;
        if (std::fabs(denom) < 1e-12) continue;
        const double t = (n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]) / denom;
        if (t > 0 && t < bestT) bestT = t, best = f;  // the nearest plane hit ahead is the face passed through
    }
    return best;
}

struct Panorama : drawtest::DrawTest {
    SceneContext* scene = nullptr;
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene = new SceneContext();
        scene->device = d;
        buildFourtyAtlasMeshes(scene);
    }
    void TearDown() override
    {
        releaseFourtyAtlasMeshes(scene);
        delete scene;
        DrawTest::TearDown();
    }
};

double clippedArea(const MeshObject* o)
{
    // Area of each triangle clipped to 0 <= u <= 1 (the seam copies stick
    // out on one side each), by integrating over u in fine columns.
    double area = 0;
    for (int f = 0; f < o->faceCount; ++f) {
        const Vector3& a = o->vertices[o->faces[f].v[0]].pos;
        const Vector3& b = o->vertices[o->faces[f].v[1]].pos;
        const Vector3& c = o->vertices[o->faces[f].v[2]].pos;
        const double full = 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        const double lo = std::fmin(a.x, std::fmin(b.x, c.x)), hi = std::fmax(a.x, std::fmax(b.x, c.x));
        if (lo >= 0 && hi <= 1) {
            area += full;
            continue;
        }
        // Fraction inside by sampling the triangle.
        const int n = 200;
        int inside = 0, total = 0;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; i + j <= n; ++j) {
                const double s = double(i) / n, t = double(j) / n;
                const double u = a.x + s * (b.x - a.x) + t * (c.x - a.x);
                ++total;
                inside += u >= 0 && u <= 1;
            }
        area += full * inside / total;
    }
    return area;
}

TEST_F(Panorama, FourMeshesCoverTheRectangleOnceAndASecondBuildChangesNothing)
{
    ASSERT_NE(scene->fourtyAtlasEffect, nullptr);
    int faces = 0;
    double area = 0;
    for (int t = 0; t < 4; ++t) {
        ASSERT_NE(scene->fourtyAtlasMeshes[t], nullptr) << t;
        ASSERT_NE(scene->fourtyAtlasQuads[t], nullptr) << t;
        faces += scene->fourtyAtlasMeshes[t]->faceCount;
        area += clippedArea(scene->fourtyAtlasMeshes[t]);
        for (int i = 0; i < scene->fourtyAtlasMeshes[t]->vertexCount; ++i) {
            const MeshVertex& v = scene->fourtyAtlasMeshes[t]->vertices[i];
            EXPECT_EQ(v.pos.z, 0.5f);
            EXPECT_EQ(v.colour[3], 1.0f);
        }
    }
    EXPECT_GE(faces, 1024);  // 1,024 sphere faces, the seam's ones twice
    EXPECT_LT(faces, 1024 + 128);
    // The rectangle less the two polar strips: no vertex lies on the north
    // pole, so above the last ring of vertices (latitude about 81 degrees)
    // no flat triangle reaches the top edge; the south pole is a vertex, and
    // its fan leaves half of the first ring's strip.
    EXPECT_GT(area, 0.93);
    EXPECT_LT(area, 1.0);
    const VertexBuffer* first[5] = {scene->fourtyAtlasQuads[0], scene->fourtyAtlasQuads[1], scene->fourtyAtlasQuads[2],
                                    scene->fourtyAtlasQuads[3], scene->fourtyAtlasEffect};
    buildFourtyAtlasMeshes(scene);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(scene->fourtyAtlasQuads[t], first[t]);
    EXPECT_EQ(scene->fourtyAtlasEffect, first[4]);
    RecordProperty("panorama_faces", faces);
    RecordProperty("panorama_area", std::to_string(area));
}

// Every pixel centre of a 256 x 128 panorama between the polar strips
// (rows 2 to 119: latitudes -84 to 77 degrees) lies in exactly one piece's
// triangle, and that piece is the tetrahedron face its direction passes
// through; the strip at the top is left uncovered.
TEST_F(Panorama, EachPixelIsCoveredOnceByThePieceOfItsDirection)
{
    const int W = 256, H = 128;
    std::vector<int> count(W * H, 0), piece(W * H, -1);
    for (int t = 0; t < 4; ++t) {
        const MeshObject* o = scene->fourtyAtlasMeshes[t];
        for (int f = 0; f < o->faceCount; ++f) {
            const Vector3& a = o->vertices[o->faces[f].v[0]].pos;
            const Vector3& b = o->vertices[o->faces[f].v[1]].pos;
            const Vector3& c = o->vertices[o->faces[f].v[2]].pos;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const double px = (x + 0.5) / W, py = (y + 0.5) / H;
                    const double d0 = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
                    const double d1 = (c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x);
                    const double d2 = (a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x);
                    const bool in = (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
                    if (!in) continue;
                    ++count[y * W + x];
                    piece[y * W + x] = t;
                }
        }
    }
    int gaps = 0, overlaps = 0, wrong = 0, checked = 0;
    for (int y = 2; y < 120; ++y)
        for (int x = 0; x < W; ++x) {
            const int n = count[y * W + x];
            gaps += n == 0;
            overlaps += n > 1;
            if (n != 1) continue;
            const double lon = (x + 0.5) / W * 2 * M_PI, lat = ((y + 0.5) / H - 0.5) * M_PI;
            const int face = tetraFaceOf(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
            ++checked;
            wrong += face != piece[y * W + x];
        }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(overlaps, 0);
    int top = 0;
    for (int x = 0; x < W; ++x) top += count[(H - 1) * W + x];
    EXPECT_EQ(top, 0);
    EXPECT_LT(wrong, checked / 100);  // the flat pieces bend off the face borders by under a pixel or two
}

}  // namespace
