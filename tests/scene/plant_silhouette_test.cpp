// Plant silhouettes on the software rasteriser: the top view's texel-exact
// cells, the daylight view's transformed positions, centring shift and
// rotated read-back, and flat plants (an extent of 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "scene/plant_silhouette.h"
#include "scene/scene_context.h"
#include "scene/software_raster.h"

namespace {

// A part of triangles over the given points (vertex k at points[k]) with
// per-corner texture coordinates.
struct Part {
    MeshObject object{};
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    Part(std::vector<Vector3> points, std::vector<std::array<int, 3>> triangles, std::vector<Vector2> uv, int texture)
        : vertices(points.size()), faces(triangles.size())
    {
        for (size_t k = 0; k < points.size(); k++) vertices[k].pos = points[k];
        for (size_t f = 0; f < triangles.size(); f++) {
            for (int c = 0; c < 3; c++) {
                faces[f].v[c] = triangles[f][size_t(c)];
                faces[f].cornerUV[c] = uv[size_t(triangles[f][size_t(c)])];
            }
            faces[f].texture = int16_t(texture);
        }
        object.vertices = vertices.data();
        object.vertexCount = int(vertices.size());
        object.faces = faces.data();
        object.faceCount = int(faces.size());
    }
};

TEST(PlantSilhouette, TopViewSamplesTheAlphaImagePerCell)
{
    // The unit square in x and z (y flat: an extent of 0 counts as 1).
    Part foliage({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                 3);
    MeshObject* parts[] = {&foliage.object};
    const uint8_t alpha[4] = {255, 0, 0, 255};
    uint8_t* out = renderSilhouetteOfParts(parts, 1, false, {0, 0, 1}, 8, 8, alpha, 2, 2);
    ASSERT_NE(out, nullptr);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(out[r * 8 + c], alpha[(r / 4) * 2 + c / 4]) << c << " " << r;
    std::free(out);
}

// Which side of the edge a -> b the point p lies on, in cells (positive on
// the inside of a counter-clockwise triangle in the rasteriser's rows-down
// frame, where a triangle is drawn when (B - A) x (C - A) is not below 0).
float edgeDistance(const std::array<float, 2>& a, const std::array<float, 2>& b, float px, float py)
{
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    return ((px - a[0]) * ey - (py - a[1]) * ex) / std::sqrt(ex * ex + ey * ey);
}

TEST(PlantSilhouette, DaylightViewShiftsAndRotates)
{
    const int w = 64, h = 64;
    Part trunk({{0, 0, 0}, {0.3f, 1.0f, 0.2f}, {-0.4f, 0.6f, 0.5f}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}}, 1);
    Part foliage({{0.8f, -1.0f, 0.1f}, {-0.7f, -0.2f, 0.3f}, {0.2f, 0.4f, 1.0f}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}},
                 2);
    MeshObject* parts[] = {&trunk.object, &foliage.object};
    const Vector3 direction{0.3f, -0.8f, 0.5f};
    std::vector<uint8_t> opaque(4, 255);
    uint8_t* out = renderSilhouetteOfParts(parts, 2, true, direction, w, h, opaque.data(), 2, 2);
    ASSERT_NE(out, nullptr);

    // The work vectors hold the view-transformed positions.
    Matrix4 view;
    const Vector3 origin{0, 0, 0};
    mat4ViewFromDirection(&view, &origin, &direction, 0.0f);
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (Part* p : {&trunk, &foliage})
        for (const MeshVertex& v : p->vertices) {
            const Vector3& q = v.pos;
            float x = q.x * view.m[0] + q.y * view.m[4] + q.z * view.m[8] + view.m[12];
            float y = q.x * view.m[1] + q.y * view.m[5] + q.z * view.m[9] + view.m[13];
            EXPECT_NEAR(v.pos2.x, x, 1e-5f);
            EXPECT_NEAR(v.pos2.y, y, 1e-5f);
            lo[0] = std::min(lo[0], x), lo[1] = std::min(lo[1], y);
            hi[0] = std::max(hi[0], x), hi[1] = std::max(hi[1], y);
        }
    auto project = [&](const MeshVertex& v) {
        return std::array<float, 2>{(v.pos2.x - lo[0]) / (hi[0] - lo[0]) * w, (v.pos2.y - lo[1]) / (hi[1] - lo[1]) * h};
    };
    // The shift centres part 0's lowest vertex (greatest projected y).
    float shift = 0, best = 0;
    for (const MeshVertex& v : trunk.vertices) {
        const std::array<float, 2> p = project(v);
        if (p[1] > best) best = p[1], shift = p[0] - float(w / 2);
    }
    // The cells the two triangles cover, by their corners on the grid (the
    // projected, shifted positions): a cell whose centre lies 3 cells or more
    // inside a drawn triangle is covered, one whose centre lies 3 cells or
    // more outside every drawn triangle is not, whatever the rasteriser's
    // truncation of the corners and its span ends (under 2 cells together)
    // do at the edges. A triangle wound the other way is a back face and
    // draws nothing.
    std::vector<std::array<std::array<float, 2>, 3>> drawn;
    for (Part* p : {&trunk, &foliage}) {
        std::array<std::array<float, 2>, 3> t;
        for (int k = 0; k < 3; k++) {
            t[size_t(k)] = project(p->vertices[size_t(k)]);
            t[size_t(k)][0] -= shift;
        }
        const float cross = (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
        if (cross >= 0) drawn.push_back(t);
    }
    ASSERT_FALSE(drawn.empty());
    constexpr float kMargin = 3.0f;
    int inside = 0, outside = 0;
    // The cells whose centres lie inside a drawn triangle, and the cells the
    // silhouette covers: their counts and centres (the rasteriser's
    // truncations move the covered cells by a cell at most).
    double wantCount = 0, wantX = 0, wantY = 0, gotCount = 0, gotX = 0, gotY = 0;
    for (int c = 0; c < w; c++)
        for (int r = 0; r < h; r++) {
            const float px = float(c) + 0.5f, py = float(r) + 0.5f;
            bool surelyIn = false, surelyOut = true, centreIn = false;
            for (const auto& t : drawn) {
                // Inside: on the inner side of every edge (the cross above
                // makes the inner side the one edgeDistance calls negative).
                float nearest = 1e9f, farthestOut = -1e9f;
                for (int k = 0; k < 3; k++) {
                    const float d = -edgeDistance(t[size_t(k)], t[size_t((k + 1) % 3)], px, py);
                    nearest = std::min(nearest, d);
                    farthestOut = std::max(farthestOut, -d);
                }
                surelyIn = surelyIn || nearest >= kMargin;
                surelyOut = surelyOut && farthestOut >= kMargin;
                centreIn = centreIn || nearest >= 0.0f;
            }
            // Read back rotated: output (c x w + h - 1 - r) is cell (c, r).
            const uint8_t got = out[size_t(c) * w + size_t(h - 1 - r)];
            if (centreIn) wantCount++, wantX += px, wantY += py;
            if (got == 255) gotCount++, gotX += px, gotY += py;
            if (surelyIn) {
                inside++;
                EXPECT_EQ(got, 255) << "cell " << c << " " << r;
            } else if (surelyOut) {
                outside++;
                EXPECT_EQ(got, 0) << "cell " << c << " " << r;
            }
        }
    EXPECT_GT(inside, 150);
    EXPECT_GT(outside, 1500);
    ASSERT_GT(gotCount, 0);
    EXPECT_NEAR(gotCount, wantCount, 0.1 * wantCount);
    EXPECT_NEAR(gotX / gotCount, wantX / wantCount, 1.0);
    EXPECT_NEAR(gotY / gotCount, wantY / wantCount, 1.0);
    std::free(out);
}

TEST(PlantSilhouette, RefusedInputsAndScenesWithoutPlantParts)
{
    Part foliage({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {1, 1}}, 0);
    MeshObject* parts[] = {&foliage.object};
    uint8_t alpha = 255;
    EXPECT_EQ(renderSilhouetteOfParts(parts, 1, false, {0, 0, 1}, 0, 8, &alpha, 1, 1), nullptr);
    EXPECT_EQ(renderSilhouetteOfParts(parts, 0, false, {0, 0, 1}, 8, 8, &alpha, 1, 1), nullptr);
    EXPECT_EQ(renderSilhouetteOfParts(parts, 1, false, {0, 0, 1}, 8, 8, nullptr, 1, 1), nullptr);
    foliage.faces[0].v[2] = 7;  // a vertex index past the part's vertices is skipped
    uint8_t* out = renderSilhouetteOfParts(parts, 1, true, {0, 0, 1}, 8, 8, &alpha, 1, 1);
    ASSERT_NE(out, nullptr);
    int sum = 0;
    for (int k = 0; k < 64; k++) sum += out[k];
    EXPECT_EQ(sum, 0);
    std::free(out);
    SceneContextPtr scene = makeSceneContext();
    EXPECT_EQ(renderVegetalSilhouette(scene.get(), 0, 8, 8, &alpha, 1, 1), nullptr);
}

TEST(SoftwareRaster, BlendsWhiteOverByTheTexelValue)
{
    SoftwareRaster raster;
    rasterSetGridSize(&raster, 4, 4);
    ASSERT_TRUE(rasterAllocateGrid(&raster));
    rasterClearGrid(&raster, 0, 1.0f);
    rasterSetBlendMode(&raster, 2);  // the silhouettes' mode: no depth test
    const uint8_t half = 128;
    RasterPoint a{0, 0, 1, 0, 0}, b{4, 0, 1, 1, 0}, c{0, 4, 1, 0, 1};
    rasterDrawTriangle(&raster, a, b, c, &half, 1, 1);
    EXPECT_NEAR(int(rasterCellValue(&raster, 0, 0) & 0xff), 128, 1);
    EXPECT_EQ(rasterCellValue(&raster, 3, 3), 0u);  // outside the triangle
    rasterDrawTriangle(&raster, a, b, c, &half, 1, 1);
    EXPECT_NEAR(int(rasterCellValue(&raster, 0, 0) & 0xff), 191, 1);  // 128 x (1 - 0.5) + 255 x 0.5
    EXPECT_EQ(rasterCellValue(&raster, -1, 0), 0u);
    EXPECT_EQ(rasterCellValue(&raster, 4, 0), 0u);
    rasterFreeGrids(&raster);
    rasterSetGridSize(&raster, 0, 5);
    EXPECT_FALSE(rasterAllocateGrid(&raster));
}

}  // namespace
