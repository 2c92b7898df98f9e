// patternDrawlines draws the last normalised drawing in black, scaled by
// half the render target's size, into the 256 x 256 SECONDARY1 surface; the
// brush's pointer cross joins the device's 3D lines.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/brush.h"
#include "ui/symbol_recognition.h"

namespace {

struct PatternDrawlines : SurfaceTest {};

TEST_F(PatternDrawlines, BlackLinesAtTheNormalisedPositions)
{
    ScriptRunCapture r = runOpenBody(
        "vector S[2];\nvector E[2];\n",
        "S[0].x=10.0;S[0].y=10.0;E[0].x=110.0;E[0].y=110.0;S[1].x=10.0;S[1].y=110.0;E[1].x=110.0;E[1].y=10.0;"
        "patternRegister(\"S\",\"E\");patternCalculate(20,2);echoInt(patternDrawlines());");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    // The X from (0, 0) to (128, 128): on both diagonals, nothing beside them.
    const std::vector<uint8_t> px = pixels();
    for (auto [x, y] : {std::pair{64, 64}, {20, 20}, {108, 108}, {20, 108}, {108, 20}}) {
        const uint8_t* p = at(px, x, y);
        EXPECT_EQ(p[3], 255) << x << "," << y;
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{64, 20}, {20, 64}, {200, 200}, {140, 64}})
        EXPECT_EQ(at(px, x, y)[3], 0) << x << "," << y;
}

TEST_F(PatternDrawlines, BrushPointerCrossIsThreeLinesWithOrWithoutAStroke)
{
    const int before = renderDevice.lineCount3D;
    brushState.showPointer = 1;
    applyBrush(&renderDevice, nullptr, 0, {1.0f, 2.0f, 3.0f});
    EXPECT_EQ(renderDevice.lineCount3D, before + 6);
    brushState.showPointer = 0;
    applyBrush(&renderDevice, nullptr, 0, {1.0f, 2.0f, 3.0f});
    EXPECT_EQ(renderDevice.lineCount3D, before + 6);
    flushLines(&renderDevice);
}

}  // namespace
