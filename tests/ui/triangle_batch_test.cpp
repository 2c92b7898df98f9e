// The 2D triangle batch and its shapes: the geometry of round-capped and
// textured lines and discs, then the batch on the software renderer (state
// put back after a flush, a pending quad batch left alone) and the pixels
// the shapes cover, read back from the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/device/quad_batch.h"
#include "render/device/vertex_buffer.h"
#include "tests/render/device/draw_fixture.h"
#include "ui/triangle_batch.h"

namespace {

using drawtest::kSide;

float distance(float x1, float y1, float x2, float y2) { return std::hypot(x2 - x1, y2 - y1); }

TEST(ThickLineGeometry, TrianglesAndCapSegmentsFollowTheLargerHalfWidth)
{
    struct Case {
        float w1, w2;
        int segments;
    };
    for (const Case& c : {Case{10, 10, 5}, Case{8, 30, 7}, Case{40, 2, 9}, Case{-10, 10, 5}}) {
        std::vector<BatchTriangle2D> t = thickLineTriangles(0, 0, 100, 0, c.w1, c.w2);
        EXPECT_EQ(thickLineCapSegments(c.w1, c.w2), c.segments);
        EXPECT_EQ(int(t.size()), 2 + 2 * c.segments) << c.w1 << " " << c.w2;
    }
    EXPECT_EQ(thickLineTriangles(0, 0, 100, 0, 10, 10).size(), 12u);
}

TEST(ThickLineGeometry, EachCapKeepsItsOwnRadius)
{
    std::vector<BatchTriangle2D> t = thickLineTriangles(0, 0, 100, 0, 8, 30);
    ASSERT_EQ(t.size(), 16u);
    for (size_t i = 2; i < t.size(); i += 2) {
        // End cap around (100, 0) with radius 30, start cap around (0, 0) with radius 8.
        const BatchTriangle2D& end = t[i];
        const BatchTriangle2D& start = t[i + 1];
        EXPECT_FLOAT_EQ(end.x[0], 100.0f);
        for (int k = 1; k < 3; k++) {
            EXPECT_NEAR(distance(100, 0, end.x[k], end.y[k]), 30.0f, 1e-3f);
            EXPECT_NEAR(distance(0, 0, start.x[k], start.y[k]), 8.0f, 1e-3f);
            EXPECT_GE(end.x[k], 100.0f - 1e-3f);  // the end cap lies beyond the end
            EXPECT_LE(start.x[k], 1e-3f);
        }
    }
}

TEST(ThickLineGeometry, TheVerticalLineHasItsBodyCorners)
{
    std::vector<BatchTriangle2D> t = thickLineTriangles(100, 100, 100, 200, 5, 5);
    ASSERT_GE(t.size(), 2u);
    std::vector<std::pair<float, float>> corners;
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++) corners.push_back({t[i].x[k], t[i].y[k]});
    for (auto want : {std::pair<float, float>{95, 100}, {105, 100}, {95, 200}, {105, 200}}) {
        bool found = false;
        for (auto c : corners)
            found = found || (std::fabs(c.first - want.first) < 1e-4f && std::fabs(c.second - want.second) < 1e-4f);
        EXPECT_TRUE(found) << want.first << ", " << want.second;
    }
}

TEST(ThickLineGeometry, APointIsADiscAndBadInputDrawsNothing)
{
    std::vector<BatchTriangle2D> t = thickLineTriangles(50, 50, 50, 50, 3, 12);
    ASSERT_EQ(t.size(), size_t(2 + 2 * thickLineCapSegments(3, 12)));
    for (size_t i = 2; i < t.size(); i++)
        for (int k = 1; k < 3; k++) EXPECT_NEAR(distance(50, 50, t[i].x[k], t[i].y[k]), 12.0f, 1e-3f);
    EXPECT_TRUE(thickLineTriangles(NAN, 0, 1, 1, 2, 2).empty());
    EXPECT_TRUE(thickLineTriangles(0, 0, 1, 1, INFINITY, 2).empty());
    EXPECT_TRUE(thickLineTriangles(-3e38f, 0, 3e38f, 0, 2, 2).empty());  // its length is not finite
    EXPECT_TRUE(solidCircleTriangles(0, NAN, 4).empty());
    EXPECT_TRUE(texturedLineTriangles(5, 5, 5, 5, 4, true, true).empty());
}

TEST(ThickLineGeometry, AHugeHalfWidthStaysWithinTheBatch)
{
    std::vector<BatchTriangle2D> t = thickLineTriangles(0, 0, 10, 10, 20000, 20000);
    EXPECT_EQ(thickLineCapSegments(20000, 20000), kThickLineMaxCapSegments);
    EXPECT_EQ(int(t.size()), kTriangleBatchCapacity);
}

TEST(TexturedLineGeometry, SquareEndsStandBeyondTheEndPoints)
{
    // Horizontal line (0, 0)-(10, 0), R 2: F = (1, 0), N = (0, 1).
    std::vector<BatchTriangle2D> t = texturedLineTriangles(0, 0, 10, 0, 2, true, true);
    ASSERT_EQ(t.size(), 2u);
    // A = (-2, 2) u 0, C = (12, -2), D = (12, 2).
    EXPECT_FLOAT_EQ(t[0].x[0], -2.0f);
    EXPECT_FLOAT_EQ(t[0].y[0], 2.0f);
    EXPECT_FLOAT_EQ(t[0].x[1], 12.0f);
    EXPECT_FLOAT_EQ(t[0].y[1], -2.0f);
    EXPECT_FLOAT_EQ(t[0].x[2], 12.0f);
    EXPECT_FLOAT_EQ(t[0].y[2], 2.0f);
    // CW: D (0, 1); plain: D (1, 0).
    EXPECT_FLOAT_EQ(t[0].u[2], 0.0f);
    EXPECT_FLOAT_EQ(t[0].v[2], 1.0f);
    std::vector<BatchTriangle2D> plain = texturedLineTriangles(0, 0, 10, 0, 2, false, false);
    EXPECT_FLOAT_EQ(plain[0].x[0], 0.0f);  // no extension
    EXPECT_FLOAT_EQ(plain[0].u[2], 1.0f);
    EXPECT_FLOAT_EQ(plain[0].v[2], 0.0f);
}

// ---- On the software renderer ----

struct TriangleBatchTest : drawtest::DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        uploadSolid(kWhiteTexture, 255, 255, 255, 255);
        setRenderState(d, 4, 4);  // the surface's flipped rows turn the winding round
    }
    void TearDown() override
    {
        setRenderState(d, 4, 5);
        releaseTriangleBatch2D();
        DrawTest::TearDown();
    }
    // The batch draws without the quad batch's mirroring: on a secondary
    // surface, read back top row first, pixel row y of the drawing is
    // kSide - 1 - y.
    static int row(float y) { return kSide - 1 - int(y); }
};

TEST_F(TriangleBatchTest, AFlushPutsTheEffectAndBufferBackAndLeavesPendingQuads)
{
    VertexBuffer other;
    VertexBuffer_construct(&other);
    d->currentVertexBuffer = &other;
    d->drawEffectOverride = nullptr;
    addScreenQuad(d, 10, 10, 5, 5, 0, 0, 1, 1, 1, 0, 0, 1);
    ASSERT_EQ(d->quadCount, 1);
    createTriangleBatch2D(d);
    addBatchTriangle2D(d, 0, 0, 50, 0, 0, 50, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(triangleBatch2DCount, 1);
    const int before = draws();
    flushTriangleBatch2D(d);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_EQ(d->currentVertexBuffer, &other);
    EXPECT_EQ(d->drawEffectOverride, nullptr);
    EXPECT_EQ(d->quadCount, 1);  // the pending quad was not drawn inside
    EXPECT_FALSE(d->batchDrawing);
    EXPECT_EQ(triangleBatch2DCount, 0);
    d->currentVertexBuffer = nullptr;
}

TEST_F(TriangleBatchTest, AHugeLineFillsTheBatchWithoutPassingIt)
{
    EXPECT_TRUE(drawThickLine2D(d, 100, 100, 110, 110, 20000, 20000, 1, 0, 0, 1));
    EXPECT_EQ(triangleBatch2DCount, 0);
    // Two shapes in a row: the second flushes early when it does not fit.
    createTriangleBatch2D(d);
    for (int i = 0; i < kTriangleBatchCapacity - 1; i++)
        addBatchTriangle2D(d, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(drawBatchTriangles2D(d, thickLineTriangles(0, 0, 10, 0, 4, 4), 1, 1, 1, 1), 10);
    EXPECT_EQ(triangleBatch2DCount, 0);
}

TEST_F(TriangleBatchTest, AThickLineCoversItsWidthAndNoMore)
{
    clear(0, 0, 0, 1);
    const float w = 6;
    ASSERT_TRUE(drawThickLine2D(d, 60, 100, 180, 100, w, w, 1, 0, 0, 1));
    std::vector<uint8_t> px = pixels();
    int checked = 0;
    for (int y = 80; y < 120; y++)
        for (int x = 40; x < 200; x++) {
            // Distance of the pixel centre from the segment.
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const float t = std::fmax(0.0f, std::fmin(1.0f, (cx - 60.0f) / 120.0f));
            const float dist = distance(cx, cy, 60.0f + 120.0f * t, 100.0f);
            auto p = at(px, x, row(float(y)));
            if (dist < w - 1) {
                EXPECT_TRUE(drawtest::near(p, {255, 0, 0, 255}, 3)) << x << ", " << y;
                checked++;
            } else if (dist > w + 1) {
                EXPECT_TRUE(drawtest::near(p, {0, 0, 0, 255}, 3)) << x << ", " << y;
            }
        }
    EXPECT_GT(checked, 1000);
}

TEST_F(TriangleBatchTest, ASolidCircleCoversItsDisc)
{
    clear(0, 0, 0, 1);
    ASSERT_TRUE(drawSolidCircle2D(d, 128, 90, 30, 0, 1, 0, 1));
    std::vector<uint8_t> px = pixels();
    for (int y = 50; y < 130; y += 3)
        for (int x = 88; x < 168; x += 3) {
            const float dist = distance(float(x) + 0.5f, float(y) + 0.5f, 128, 90);
            auto p = at(px, x, row(float(y)));
            if (dist < 29) {
                EXPECT_TRUE(drawtest::near(p, {0, 255, 0, 255}, 3)) << x << ", " << y;
            }
            if (dist > 31) {
                EXPECT_TRUE(drawtest::near(p, {0, 0, 0, 255}, 3)) << x << ", " << y;
            }
        }
}

TEST_F(TriangleBatchTest, TexturedLinesRunTheTextureAlongOrAcross)
{
    // A 2 x 2 texture: left column black, right column white (u from 0 to 1).
    const uint8_t texels[] = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    setTextureImage(d, 7, 2, 2, texels, 2, 2, 1);
    auto sample = [&](bool cw, bool batch) {
        clear(0.5f, 0.5f, 0.5f, 1);
        setTextureStage0(d, 7);
        if (batch) drawBatchTexturedLine(d, 40, 128, 216, 128, 40, cw, 1, 1, 1, 1);
        else if (cw) drawTexturedThickLineCW(d, 40, 128, 216, 128, 40, 1, 1, 1, 1);
        else drawTexturedThickLine(d, 40, 128, 216, 128, 40, 1, 1, 1, 1);
        std::vector<uint8_t> px = pixels();
        // Along: start and end of the line; across: its two sides.
        return std::array<int, 4>{at(px, 60, row(128))[0], at(px, 200, row(128))[0], at(px, 128, row(100))[0],
                                  at(px, 128, row(156))[0]};
    };
    for (bool batch : {false, true}) {
        auto plain = sample(false, batch);
        EXPECT_LT(plain[0], 100) << batch;             // u along the line: dark at the start
        EXPECT_GT(plain[1], 150) << batch;             // light at the end
        EXPECT_NEAR(plain[2], plain[3], 10) << batch;  // the same on both sides
        auto cw = sample(true, batch);
        EXPECT_NEAR(cw[0], cw[1], 10) << batch;        // the same along
        EXPECT_NE(cw[2] > 128, cw[3] > 128) << batch;  // different across
    }
}

}  // namespace
