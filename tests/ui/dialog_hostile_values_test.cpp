// Dialogs whose positions, sizes, slider ranges and gauge values a script set
// to the ends of the int range, drawn (and dragged, and clicked) through the
// real batches: the drawing's sums, differences and products stay in range
// (the sanitizer build checks them) and a dialog dragged past the screen
// stays on it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/key_input.h"
#include "tests/render/device/draw_fixture.h"
#include "ui/dialog_draw.h"
#include "ui/windowing.h"

namespace {

using drawtest::DrawTest;
using drawtest::kSide;

struct DialogHostileValues : DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
        ASSERT_TRUE(
            startWindowing(&windowingState, d, drawtest::kWhiteSlot, 0.6f, "DejaVuSans.ttf", kSide, 1.0f, 1.0f));
        setRenderState(d, 9, kSecondary1);
    }
    void TearDown() override
    {
        mouseButtons[0] = 0;
        freeWindowingTextures(&windowingState);
        resetDialogTables();
        initWindowingDefaults(&windowingState);
        DrawTest::TearDown();
    }
};

TEST_F(DialogHostileValues, ExtremeGeometryAndRangesDrawWithoutOverflow)
{
    const int hostile[] = {INT_MAX, INT_MIN, -1, 0, 1, INT_MAX - 1, INT_MIN + 1, 1500000000, -1500000000};
    for (int v : hostile) {
        SCOPED_TRACE(v);
        resetDialogTables();
        const int n = createDialog("Hostile", v, v, v, v);
        ASSERT_GE(n, 0);
        addStaticBox(n, "Box", v, v, v, v);
        addStaticText(n, "text", v, 0, v, v);
        addCheckBox(n, 1, "c", 0, v, v, v);
        addButton(n, 2, "b", v, v, 10, 10);
        addSlider(n, 3, v, INT_MIN, INT_MAX, 0, 0, v, v);
        addSlider(n, 4, v, INT_MAX, INT_MIN, 0, 0, 40, 10);
        addSlider(n, 5, INT_MIN, v, v, 0, 0, 40, 10);
        dialogItemAt(n, addGauge(n, 6, v, 0, 0, v, v))->gaugeValue = INT_MIN;
        dialogItemAt(n, addGauge(n, 7, -1, 0, 0, 40, 10))->gaugeValue = v;
        dialogItemAt(n, addGauge(n, 8, 1, 0, 0, 40, 10))->gaugeValue = v;
        addListBox(n, 9, 1, 0, 0, v, v);
        bwDialog* dialog = dialogAt(n);
        ASSERT_NE(dialog, nullptr);
        for (int mouse : {0, 5, -5, kSide / 2}) {
            mouseX = mouse;
            mouseY = mouse;
            mouseButtons[0] = 1;
            drawDialog(&windowingState, dialog);  // a press on the title band starts a drag
            mouseX = INT_MAX / 2;
            mouseY = INT_MIN / 2;
            drawDialog(&windowingState, dialog);  // the drag moves far past the screen
            mouseButtons[0] = 0;
            drawDialog(&windowingState, dialog);
        }
        flushQuads(d);
        flushLines(d);
    }
}

// A dialog dragged far past the screen's edges is kept inside the screen.
TEST_F(DialogHostileValues, ADialogDraggedFarAwayStaysOnTheScreen)
{
    const int n = createDialog("Drag", 10, 40, 100, 60);
    bwDialog* dialog = dialogAt(n);
    ASSERT_NE(dialog, nullptr);
    mouseX = 20;
    mouseY = 45;
    mouseButtons[0] = 1;
    drawDialog(&windowingState, dialog);
    ASSERT_EQ(windowingState.dragging, 1);
    mouseX = INT_MAX;
    mouseY = INT_MAX;
    drawDialog(&windowingState, dialog);
    EXPECT_EQ(dialog->x, windowingState.screenW - dialog->w - 1);
    EXPECT_LE(dialog->y, windowingState.screenH);
    mouseX = INT_MIN;
    mouseY = INT_MIN;
    drawDialog(&windowingState, dialog);
    EXPECT_EQ(dialog->x, 0);
    EXPECT_GE(dialog->y, 0);
    mouseButtons[0] = 0;
    drawDialog(&windowingState, dialog);
    flushQuads(d);
}

}  // namespace
