// The generated cube probe mapping: its first rows, triangles of their own
// vertices and one face each, and a cover of the equirectangular target with
// no gap and no overlap at 512 x 256 pixel centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/cube_probe_mapping.h"

namespace {

// Checks the generated probe tables in two ways: by their layout, and by rasterising the triangles
// over a small target. Each vertex row starts with its position in the target, and each triangle
// row holds three vertex numbers and a face. The cover test reads the vertices three at a time
// without the triangle table, which relies on the unshared layout checked first.
TEST(CubeProbeMapping, FirstRowsAndTriangleLayout)
{
    const float first[3][4] = {
        {0.375f, 0.69591f, 1.0f, 0.0f}, {0.38337f, 0.70346f, 0.95f, 0.0f}, {0.375f, 0.71198f, 0.95f, 0.05f}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(kCubeProbeVertices[k][c], first[k][c], 5e-6f) << k << " " << c;
    // Asserted first, since the loops below index both tables on the strength of it.
    ASSERT_EQ(kCubeProbeVertexCount, 3 * kCubeProbeTriangleCount);
    EXPECT_EQ(kCubeProbeTriangles[0][0], 0);
    EXPECT_EQ(kCubeProbeTriangles[0][3], 4);
    EXPECT_EQ(kCubeProbeTriangles[1][0], 3);
    EXPECT_EQ(kCubeProbeTriangles[1][2], 5);
    EXPECT_EQ(kCubeProbeTriangles[1][3], 4);
    int perFace[6] = {};
    for (int t = 0; t < kCubeProbeTriangleCount; ++t) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(kCubeProbeTriangles[t][k], 3 * t + k);
        // The face number is checked before it is used as an index into perFace.
        ASSERT_GE(kCubeProbeTriangles[t][3], 0);
        ASSERT_LE(kCubeProbeTriangles[t][3], 5);
        ++perFace[kCubeProbeTriangles[t][3]];
    }
    for (int f = 0; f < 6; ++f) EXPECT_GE(perFace[f], 800) << f;  // the 20 x 20 grid's 800, and the cut ones
    for (int v = 0; v < kCubeProbeVertexCount; ++v)
        for (int c = 0; c < 4; ++c) {
            ASSERT_GE(kCubeProbeVertices[v][c], 0.0f);
            ASSERT_LE(kCubeProbeVertices[v][c], 1.0f);
        }
    RecordProperty("triangles", kCubeProbeTriangleCount);
}

TEST(CubeProbeMapping, CoversTheTargetOnceAt512By256)
{
    const int W = 512, H = 256;
    std::vector<int> count(W * H, 0);
    for (int t = 0; t < kCubeProbeTriangleCount; ++t) {
        const float* a = kCubeProbeVertices[3 * t];
        const float* b = kCubeProbeVertices[3 * t + 1];
        const float* c = kCubeProbeVertices[3 * t + 2];
        // The box is widened by a pixel so that rounding loses no centre. The first triangle spans
        // y 0.69591 to 0.71198, or 178.15 to 182.27 in pixels, and rows 177 to 183 are scanned.
        const int x0 = std::max(0, int(std::min({a[0], b[0], c[0]}) * W) - 1);
        const int x1 = std::min(W, int(std::max({a[0], b[0], c[0]}) * W) + 2);
        const int y0 = std::max(0, int(std::min({a[1], b[1], c[1]}) * H) - 1);
        const int y1 = std::min(H, int(std::max({a[1], b[1], c[1]}) * H) + 2);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double px = (x + 0.5) / W, py = (y + 0.5) / H;
                const double d0 = (double(b[0]) - a[0]) * (py - a[1]) - (double(b[1]) - a[1]) * (px - a[0]);
                const double d1 = (double(c[0]) - b[0]) * (py - b[1]) - (double(c[1]) - b[1]) * (px - b[0]);
                const double d2 = (double(a[0]) - c[0]) * (py - c[1]) - (double(a[1]) - c[1]) * (px - c[0]);
                // All three edge products must agree in sign, so either winding is accepted. Zero
                // counts as inside, so a centre exactly on a shared edge would be counted twice
                // and show up as an overlap.
                if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) ++count[y * W + x];
            }
    }
    int gaps = 0, overlaps = 0;
    for (int n : count) gaps += n == 0, overlaps += n > 1;
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(overlaps, 0);
}

}  // namespace
