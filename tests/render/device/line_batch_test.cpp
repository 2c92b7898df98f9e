// The line batches: the flush at 512 vertices, the 2D-before-3D order, the
// flushes that state changes cause, the CPU projection of
// drawLine3DProjected, and lines read back from a 256 x 256 surface.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "render/device/line_batch.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_call_log.h"

namespace {

using drawtest::DrawTest;
using drawtest::near;

TEST_F(DrawTest, The256thSegmentDrawsTheBatch)
{
    int before = draws();
    for (int i = 0; i < 255; i++) addLine2D(d, 0, float(i), 10, float(i), 1, 1, 1);
    EXPECT_EQ(d->lineCount2D, 510);
    EXPECT_EQ(draws(), before);
    addLine2D(d, 0, 255, 10, 255, 1, 1, 1);
    EXPECT_EQ(d->lineCount2D, 0);
    EXPECT_EQ(draws(), before + 1);
    EXPECT_EQ(d->drawCounters[kStatVertices], 512);
    addLine2D(d, 0, 0, 10, 0, 1, 1, 1);  // the 257th starts a new batch
    EXPECT_EQ(d->lineCount2D, 2);
    flushLines(d);
    EXPECT_EQ(draws(), before + 2);
}

TEST_F(DrawTest, EmptyFlushDrawsNothingAndChangesNoState)
{
    glcalls::reset();
    int before = draws();
    flushLines(d);
    EXPECT_EQ(draws(), before);
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
}

TEST_F(DrawTest, LinesAreReadBackWithTheirColours)
{
    addLine2D(d, 0, 10.5f, 256, 10.5f, 1, 0, 0);
    addLine2DAlpha(d, 0, 20.5f, 256, 20.5f, 0, 1, 0, 1);
    addLine2DZ(d, 0, 30.5f, 0.2f, 123.0f, 256, 30.5f, 0.2f, -5.0f, 0, 0, 1);
    EXPECT_FLOAT_EQ(d->lineBatch2D.positions[4 * 3 + 2], 0.2f);  // the z of the end, w ignored
    setRenderState(d, 4, 0);
    flushLines(d);
    std::vector<uint8_t> px = pixels();
    // Lines are not mirrored on a surface: pixel row y of the target's 2D
    // projection is row 255 - y top-first.
    EXPECT_TRUE(near(at(px, 128, 255 - 10), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(px, 128, 255 - 20), {0, 255, 0, 255}));
    EXPECT_TRUE(near(at(px, 128, 255 - 30), {0, 0, 255, 255}));
    EXPECT_TRUE(near(at(px, 128, 255 - 40), {0, 0, 0, 0}));
}

TEST_F(DrawTest, TwoDLinesAreDrawnBeforeThreeDLines)
{
    Matrix4 identity;
    mat4Identity(&identity);
    d->projectionCopy = identity;
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    setRenderState(d, 4, 0);
    setRenderState(d, 1, 0);
    // Both cross the centre of the surface; the 3D one, drawn second, stays on top.
    addLine3D(d, Vector3{-1, 0.001f, 0}, Vector3{1, 0.001f, 0}, 0, 0, 1);
    addLine2D(d, 0, 127.5f, 256, 127.5f, 1, 0, 0);
    addLine2D(d, 0, 128.5f, 256, 128.5f, 1, 0, 0);
    EXPECT_EQ(d->lineCount3D, 2);
    flushLines(d);
    EXPECT_EQ(d->lineCount2D, 0);
    EXPECT_EQ(d->lineCount3D, 0);
    std::vector<uint8_t> px = pixels();
    bool blueOnTop = false;
    for (int y = 120; y < 136; y++)
        if (at(px, 64, y)[2] > 200) blueOnTop = true;
    EXPECT_TRUE(blueOnTop);
}

TEST_F(DrawTest, RenderStatesAndMatricesDrawPendingLinesFirst)
{
    addLine2D(d, 0, 0, 10, 10, 1, 1, 1);
    int before = draws();
    setRenderState(d, 6, 1);
    EXPECT_EQ(d->lineCount2D, 0);
    EXPECT_EQ(draws(), before + 1);
    addLine3D(d, Vector3{0, 0, 0}, Vector3{1, 1, 1}, 1, 1, 1);
    Matrix4 identity;
    mat4Identity(&identity);
    setDeviceWorldMatrix(d, &identity);
    EXPECT_EQ(d->lineCount3D, 0);
    addLine2D(d, 0, 0, 10, 10, 1, 1, 1);
    addScreenQuad(d, 0, 0, 4, 4, 0, 0, 1, 1, 1, 1, 1, 1);  // flat quads draw the lines first
    EXPECT_EQ(d->lineCount2D, 0);
    setRenderState(d, 6, 0);
    d->deviceActive = false;
    addLine2D(d, 0, 0, 10, 10, 1, 1, 1);
    addLine3D(d, Vector3{0, 0, 0}, Vector3{1, 1, 1}, 1, 1, 1);
    EXPECT_EQ(d->lineCount2D, 0);
    EXPECT_EQ(d->lineCount3D, 0);
    d->deviceActive = true;
}

TEST_F(DrawTest, ProjectedLinesGoThroughFourMatricesAndDropAZeroW)
{
    Matrix4 identity;
    mat4Identity(&identity);
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    Matrix4 p = identity;
    p[11] = 1.0f;  // w = z
    p[15] = 0.0f;
    d->matrices[kProjectionMatrix] = p;
    const Matrix4& s = d->matrices[kScreenMatrix];
    drawLine3DProjected(d, Vector3{0.5f, 0.25f, 2}, Vector3{-1, 1, 1}, 1, 1, 1);
    ASSERT_EQ(d->lineCount2D, 2);
    const float* v = d->lineBatch2D.positions;
    // (0.25, 0.125) through the screen matrix, relative to the viewport centre.
    EXPECT_FLOAT_EQ(v[0] + s[12], 0.25f * s[0] + s[12]);
    EXPECT_FLOAT_EQ(v[1] + s[13], 0.125f * s[5] + s[13]);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
    EXPECT_FLOAT_EQ(v[3] + s[12], -1.0f * s[0] + s[12]);
    // A point at z 0 has w 0: the segment is dropped, nothing else changes.
    drawLine3DProjected(d, Vector3{1, 1, 0}, Vector3{1, 1, 1}, 1, 1, 1);
    EXPECT_EQ(d->lineCount2D, 2);
    flushLines(d);
}

}  // namespace
