// A dialog with every kind of item drawn at three scales through the real
// quad and line batches under the software renderer, against golden images
// under tests/ui/data/ (compared per channel within a small tolerance).
// KRU_UPDATE_GOLDEN=1 writes the images instead; look at them before
// committing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "platform/key_input.h"
#include "tests/render/device/draw_fixture.h"
#include "ui/dialog_draw.h"
#include "ui/file_browser.h"
#include "ui/windowing.h"

namespace {

using drawtest::DrawTest;
using drawtest::kSide;

struct DialogGoldenTest : DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
        startWindowing(&windowingState, d, drawtest::kWhiteSlot, 0.6f, "DejaVuSans.ttf", kSide, 1.0f, 1.0f);
        windowingState.dialogTextScale = 0.8f;  // legible at this screen size
        uploadSolid(1023, 255, 255, 255, 255);  // the engine's plain white texture
        setTextureStage0(d, drawtest::kWhiteSlot);
        setRenderState(d, 9, kSecondary1);
        mouseX = mouseY = -100;  // away from every item
    }
    void TearDown() override
    {
        freeWindowingTextures(&windowingState);
        resetDialogTables();
        initWindowingDefaults(&windowingState);
        DrawTest::TearDown();
    }

    int buildDialog()
    {
        int n = createDialog("Every item", 4, 4, 240, 230);
        addStaticBox(n, "Box", 4, 8, 232, 216);
        addStaticText(n, "A static text that wraps over lines", 10, 14, 100, 30);
        addTextCtrl(n, 2, "typed", 0, 120, 14, 100, 16);
        addCheckBox(n, 3, "Check", 10, 50, 90, 18);
        dialogItemAt(n, addCheckBox(n, 4, "On", 120, 50, 90, 18))->value = 1;
        int bitmap = addBitmapItem(n, 10, 74, 16, 16);
        std::vector<uint8_t> pixels(16 * 16 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = uint8_t(i % 64 * 4);
            pixels[i + 1] = 128;
            pixels[i + 2] = 255;
            pixels[i + 3] = 255;
        }
        setBitmapPixels(dialogItemAt(n, bitmap), pixels.data(), int64_t(pixels.size()));
        addButton(n, 6, "Button", 40, 74, 80, 18);
        addSlider(n, 7, 4, 0, 10, 130, 74, 90, 16);
        int list = addListBox(n, 9, 1, 10, 100, 100, 50);
        for (const char* line : {"first", "second", "third"}) appendListBoxLine(dialogItemAt(n, list), line);
        dialogItemAt(n, list)->list->selectedFlags[1] = 1;
        dialogItemAt(n, addGauge(n, 10, 100, 120, 100, 100, 16))->gaugeValue = 40;
        addFileCtrl(n, 8, 0, 10, 156, 210, 60);
        return n;
    }
    void compareWithGolden(const std::string& name)
    {
        std::vector<uint8_t> px = pixels();
        ASSERT_EQ(px.size(), size_t(kSide) * kSide * 4);
        std::string path = std::string(KRU_TEST_DATA_DIR) + "/" + name;
        if (std::getenv("KRU_UPDATE_GOLDEN")) {
            ImageBuffer out;
            out.pixels = px.data();
            out.width = out.height = kSide;
            out.hasAlpha = 1;
            savePNGFile(path.c_str(), &out, 0);
            GTEST_SKIP() << "wrote " << path;
        }
        ImageBuffer golden;
        loadPNGFile(path.c_str(), &golden, kPngAlphaOpaque);
        ASSERT_EQ(golden.width, kSide) << path;
        ASSERT_EQ(golden.height, kSide);
        int differing = 0;
        for (size_t i = 0; i < px.size(); i++)
            if (std::abs(int(px[i]) - int(golden.pixels[i])) > 12) differing++;
        imageBufferRelease(&golden);
        // Rasterisation rounding may move an edge pixel; shapes and colours may not.
        EXPECT_LE(differing, int(px.size() / 500)) << name;
    }
};

TEST_F(DialogGoldenTest, EveryItemKindAtThreeScales)
{
    int n = buildDialog();
    const float scales[] = {0.5f, 0.75f, 1.0f};
    for (int k = 0; k < 3; k++) {
        clear(0, 0, 0, 1);
        // A text control leaves the viewport below the menu-bar band; each
        // image starts from the whole surface.
        setRenderState(d, 9, 20);
        setDeviceViewport(d, 0, 0, kSide, kSide);
        setDialogScale(dialogAt(n), scales[k]);
        EXPECT_EQ(drawDialog(&windowingState, dialogAt(n)), -1);
        compareWithGolden("dialog_scale_" + std::to_string(k) + ".png");
    }
}

TEST_F(DialogGoldenTest, TheDrawnDialogCoversItsBodyInTheBodyColour)
{
    int n = createDialog("Plain", 20, 20, 100, 60);
    clear(0, 0, 0, 1);
    drawDialog(&windowingState, dialogAt(n));
    std::vector<uint8_t> px = pixels();
    int titleH = windowingState.dialogFont.glyphHeight;
    // The body: bodyColour at alpha 0.9 over black.
    auto body = at(px, 60, 20 + titleH + 30);
    EXPECT_NEAR(body[0], int(0.13f * 0.9f * 255), 3);
    // The title bar: titleColour at alpha 0.65.
    auto title = at(px, 24, 21);
    EXPECT_NEAR(title[0], int(0.65f * 255), 4);
    // Outside the dialog nothing is drawn.
    auto outside = at(px, 200, 200);
    EXPECT_EQ(outside[0], 0);
}

TEST_F(DialogGoldenTest, TheCaretIsDarkAndTallAtTheStartAndWhiteElsewhere)
{
    int n = createDialog("Caret", 10, 10, 200, 100);
    int k = addTextCtrl(n, 1, "", 0, 20, 20, 150, 24);
    DialogItem* text = dialogItemAt(n, k);
    windowingState.focusedItem = text;
    windowingState.reliefSize = 0;
    float lineH = float(windowingState.dialogFont.glyphHeight) * windowingState.dialogTextScale;
    int contentTop = int(10 + float(windowingState.dialogFont.glyphHeight) * windowingState.dialogTextScale);
    int x = 10 + 20 + 4, y = contentTop + 20 + 2;
    // The rows of column cx that hold the caret's colour.
    auto caretRows = [&](int cx, int grey) {
        std::vector<uint8_t> px = pixels();
        int rows = 0;
        for (int row = y; row < y + int(lineH) + 2; row++) {
            auto p = at(px, cx, row);
            if (std::abs(p[0] - grey) <= 3 && std::abs(p[1] - grey) <= 3 && std::abs(p[2] - grey) <= 3) rows++;
        }
        return rows;
    };
    windowingState.focusPulsePhase = 1.0f;  // the pulse is above 0.4: the caret shows
    clear(0, 0, 0, 1);
    drawDialog(&windowingState, dialogAt(n));
    int dark = caretRows(x, 38);
    EXPECT_NEAR(dark, 0.9f * lineH, 1.5f);

    setTextCtrlString(text, "ab");
    windowingState.focusPulsePhase = 1.0f;
    clear(0, 0, 0, 1);
    setRenderState(d, 9, 20);
    setDeviceViewport(d, 0, 0, kSide, kSide);
    drawDialog(&windowingState, dialogAt(n));
    int caretX = x + int(text->caretX);
    int white = caretRows(caretX, 255);
    EXPECT_NEAR(white, 0.7f * lineH, 1.5f);
    EXPECT_EQ(caretRows(x, 38), 0);
}

}  // namespace
