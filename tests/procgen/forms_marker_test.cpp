// The form editor's point marker through the device's 3D line batch, on a
// real GL context with the counting layer over its calls: the square's
// corners and colour at the view position of a picked point, the white
// texture on stage 0 and one line-list draw of its eight vertices.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>

#include "procgen/forms.h"
#include "render/device/line_batch.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_call_log.h"

namespace {

using drawtest::DrawTest;

TEST_F(DrawTest, FormPointMarkerLines)
{
    releaseFormSets();
    auto f = std::make_unique<Form>();
    Form_construct(f.get());
    f->points[0] = {3.0f, 1.0f};
    f->points[1] = {-2.0f, 4.0f};
    f->pointCount = 2;
    f->offset = {1.0f, -1.0f};
    appendFormCopy(appendFormSet(), f.get());

    // A zoomed, moved view: the cursor over the second point picks it, and
    // the marker goes where that point shows in the view.
    formView = {0.5f, -1.5f, 2.0f};
    Vector2 shown = formViewPosition({-1.0f, 3.0f});  // the second point with the offset
    ASSERT_EQ(findClosestFormPointAt(nullptr, shown), 1);
    EXPECT_NEAR(formCursor.x, -1.0f, 1e-6f);
    EXPECT_NEAR(formCursor.y, 3.0f, 1e-6f);
    EXPECT_NEAR(shown.x, -0.75f, 1e-6f);  // ((-1 + 0.5) / 2 - 0.5, (3 - 1.5) / 2 + 1.5)
    EXPECT_NEAR(shown.y, 2.25f, 1e-6f);

    flushLines(d);
    glcalls::reset();
    drawFormPointMarker(d, shown.x, shown.y, 0.5f, 1.0f, 0.25f, 0.5f);
    EXPECT_EQ(d->textureStages[0], 1023);
    ASSERT_EQ(d->lineCount3D, 8);
    const float l = shown.x - 0.1f, r = shown.x + 0.1f, lo = shown.y - 0.1f, hi = shown.y + 0.1f;
    // Bottom left to right, right upwards, top right to left, left downwards.
    const float want[8][2] = {{l, lo}, {r, lo}, {r, lo}, {r, hi}, {r, hi}, {l, hi}, {l, hi}, {l, lo}};
    const float* pos = d->lineBatch3D.positions;
    const float* col = d->lineBatch3D.colours;
    ASSERT_NE(pos, nullptr);
    ASSERT_NE(col, nullptr);
    for (int i = 0; i < 8; i++) {
        EXPECT_FLOAT_EQ(pos[3 * i], want[i][0]) << "vertex " << i;
        EXPECT_FLOAT_EQ(pos[3 * i + 1], want[i][1]) << "vertex " << i;
        EXPECT_FLOAT_EQ(pos[3 * i + 2], 0.5f) << "vertex " << i;
        EXPECT_FLOAT_EQ(col[4 * i], 1.0f);
        EXPECT_FLOAT_EQ(col[4 * i + 1], 0.25f);
        EXPECT_FLOAT_EQ(col[4 * i + 2], 0.5f);
        EXPECT_FLOAT_EQ(col[4 * i + 3], 1.0f);
    }
    EXPECT_EQ(glcalls::count("glDrawArrays") + glcalls::count("glDrawElements"), 0);  // nothing drawn yet

    flushLines(d);
    EXPECT_EQ(d->lineCount3D, 0);
    ASSERT_EQ(glcalls::count("glDrawArrays"), 1) << glcalls::log();
    std::vector<double> args = glcalls::lastArguments("glDrawArrays");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], double(GL_LINES));
    EXPECT_EQ(args[2], 8.0);

    formView = {0.0f, 0.0f, 1.0f};
    releaseFormSets();
    currentForm = nullptr;
}

}  // namespace
