// Plant silhouettes on the software rasteriser: the top view's texel-exact
// cells, the daylight view's transformed positions, centring shift and
// rotated read-back, and flat plants (an extent of 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "scene/plant_silhouette.h"
#include "scene/scene_context.h"
#include "scene/software_raster.h"
#include "mesh/mesh_object.h"

namespace {

// A part of triangles over the given points (vertex k at points[k]) with
// per-corner texture coordinates.
struct Part {
    MeshObject object{};
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    Part(std::vector<Vector3> points, std::vector<std::array<int, 3>> triangles, std::vector<Vector2> uv,
         int texture)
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
    Part foliage({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}},
                 {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 3);
    MeshObject* parts[] = {&foliage.object};
    const uint8_t alpha[4] = {255, 0, 0, 255};
    uint8_t* out = renderSilhouetteOfParts(parts, 1, false, {0, 0, 1}, 8, 8, alpha, 2, 2);
    ASSERT_NE(out, nullptr);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(out[r * 8 + c], alpha[(r / 4) * 2 + c / 4]) << c << " " << r;
    std::free(out);
}

TEST(PlantSilhouette, DaylightViewShiftsAndRotates)
{
    const int w = 16, h = 16;
    Part trunk({{0, 0, 0}, {0.3f, 1.0f, 0.2f}, {-0.4f, 0.6f, 0.5f}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}}, 1);
    Part foliage({{0.8f, -1.0f, 0.1f}, {-0.7f, -0.2f, 0.3f}, {0.2f, 0.4f, 1.0f}}, {{0, 1, 2}},
                 {{0, 0}, {1, 0}, {0, 1}}, 2);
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
    auto project = [&](const MeshVertex& v, float out2[2]) {
        out2[0] = (v.pos2.x - lo[0]) / (hi[0] - lo[0]) * w;
        out2[1] = (v.pos2.y - lo[1]) / (hi[1] - lo[1]) * h;
    };
    // The shift centres part 0's lowest vertex (greatest projected y).
    float shift = 0, best = 0;
    for (const MeshVertex& v : trunk.vertices) {
        float p[2];
        project(v, p);
        if (p[1] > best) best = p[1], shift = p[0] - float(w / 2);
    }
    // The cells are the rasteriser's own drawing of the projected, shifted
    // corners (its coverage rules have tests of their own).
    SoftwareRaster reference;
    rasterSetGridSize(&reference, w, h);
    ASSERT_TRUE(rasterAllocateGrid(&reference));
    rasterSetBlendMode(&reference, 2);
    for (Part* p : {&trunk, &foliage}) {
        RasterPoint corner[3];
        for (int k = 0; k < 3; k++) {
            float q[2];
            project(p->vertices[size_t(k)], q);
            corner[k] = {q[0] - shift, q[1], 1.5f, p->faces[0].cornerUV[k].x, p->faces[0].cornerUV[k].y};
        }
        rasterDrawTriangle(&reference, corner[0], corner[1], corner[2], opaque.data(), 2, 2);
    }
    int covered = 0;
    for (int c = 0; c < w; c++)
        for (int r = 0; r < h; r++) {
            const bool want = (rasterCellValue(&reference, c, r) & 0xff) == 255;
            covered += want;
            EXPECT_EQ(out[c * w + (h - 1 - r)], want ? 255 : 0) << c << " " << r;
        }
    rasterFreeGrids(&reference);
    EXPECT_GT(covered, 10);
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
