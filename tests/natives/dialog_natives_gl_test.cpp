// The windowing set-up, a dialog drawn by the natives and the toolbar's
// images, on a 256 x 256 secondary surface of the process's device: the
// fallback skin texture, a golden image of one dialog built and drawn from a
// script (KRU_UPDATE_GOLDEN=1 rewrites it; look at it before committing),
// and the toolbar's two uploads, tool places and frees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "engine/engine_main.h"
#include "platform/key_input.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/dialogs.h"
#include "ui/toolbar.h"
#include "ui/windowing.h"

namespace {

// Drives the windowing, dialog, menu and toolbar natives from scripts and checks what they leave
// in the engine's global state and on the rendered surface. Each test runs one or more scripts
// through run, then reads windowingState, toolbarState, the menu tables or the device, or fetches
// the surface with pixels. Dialogs, textures and toolbar state last from one run to the next, so a
// test can build something in one script, change input or state from C++, and act on it in a
// second. The fixture resets that shared state before and after each test, and frees the windowing
// textures while the base fixture's device is still set up.
struct DialogNativesGl : SurfaceTest {
    void SetUp() override
    {
        SurfaceTest::SetUp();
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
        toolbarState = ToolbarState{};
        savedScreen = screenSize;
        // The windowing set-up takes its screen size from this global, so it has to match the
        // surface drawn on.
        screenSize = {kSide, kSide};
        mouseX = mouseY = -100;  // away from every item
    }
    void TearDown() override
    {
        // The textures are freed through windowingState, so this comes before the same struct is
        // set back to its defaults.
        freeWindowingTextures(&windowingState);
        resetDialogTables();
        initWindowingDefaults(&windowingState);
        toolbarState = ToolbarState{};
        screenSize = savedScreen;
        SurfaceTest::TearDown();
    }
    static std::string run(const std::string& globals, const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        // An EXPECT is needed here because the fatal ASSERT macros can't be used in a function
        // that returns a value. A failed script is reported and the caller still gets its output.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    ScreenSize savedScreen{};
};

TEST_F(DialogNativesGl, ANegativeTextureGivesTheFallbackSkinToBoth)
{
    run("", "initWindowing(-1, 0.6, \"DejaVuSans.ttf\");\n");
    EXPECT_EQ(windowingState.windowTexture, kWindowingFallbackTexture);
    EXPECT_EQ(windowingState.buttonTexture, kWindowingFallbackTexture);
    // A positive glyph height shows that the named font was really loaded.
    EXPECT_GT(windowingState.dialogFont.glyphHeight, 0);
    EXPECT_EQ(windowingState.screenW, kSide);
    run("", "killWindowing();\n");
}

TEST_F(DialogNativesGl, ADialogBuiltAndDrawnByTheNativesMatchesItsGolden)
{
    // 1023 is the engine's plain white texture.
    run("int d;\nint k;\n",
        "initWindowing(1023, 0.6, \"DejaVuSans.ttf\");\n"
        "d = newDialog(\"Natives\", 8, 8, 220, 200);\n"
        "newStaticText(d, \"Made by a script\", 10, 8, 200, 16);\n"
        "newButton(d, 1, \"Press\", 10, 30, 80, 18);\n"
        "k = newCheckBox(d, 2, \"Ticked\", 110, 30, 90, 18);\nsetCheckBoxState(d, k, 1);\n"
        "newSlider(d, 3, 7, 0, 10, 10, 56, 190, 16);\n"
        "k = newGauge(d, 4, 100, 10, 80, 190, 16);\nsetGaugeValue(d, k, 60);\n"
        "k = newListBox(d, 5, 0, 10, 104, 190, 50);\n"
        "setListItem(d, k, \"one\");\nsetListItem(d, k, \"two\");\nsetListItemSelected(d, k, 1);\n"
        "k = newTextCtrl(d, 6, \"typed\", 0, 10, 160, 190, 16);\n"
        "drawSingleDialog(d, 0);\ndrawAndManageWindowing();\n");
    const std::vector<uint8_t> px = pixels();
    const std::string path = std::string(KRU_TEST_DATA_DIR) + "/dialog_natives.png";
    if (std::getenv("KRU_UPDATE_GOLDEN")) {
        ImageBuffer out;
        // The buffer only borrows the vector's bytes, so out must not be released.
        out.pixels = const_cast<uint8_t*>(px.data());
        out.width = out.height = kSide;
        out.hasAlpha = 1;
        savePNGFile(path.c_str(), &out, 0);
        // Skipping ends the test here, so a freshly written image is not compared with itself.
        GTEST_SKIP() << "wrote " << path;
    }
    ImageBuffer golden;
    loadPNGFile(path.c_str(), &golden, kPngAlphaOpaque);
    // The loop below indexes the golden by the surface's byte count, so both sizes must agree
    // before it runs.
    ASSERT_EQ(golden.width, kSide) << path;
    ASSERT_EQ(golden.height, kSide);
    // This counts colour bytes, not pixels: a pixel wrong in all four channels adds 4. With 256 x
    // 256 x 4 = 262,144 bytes the limit of one in 500 is 524.
    int differing = 0;
    for (size_t i = 0; i < px.size(); i++)
        if (std::abs(int(px[i]) - int(golden.pixels[i])) > 12) differing++;
    imageBufferRelease(&golden);
    // Rasterisation rounding may move an edge pixel; shapes and colours may not.
    EXPECT_LE(differing, int(px.size() / 500));
    // Something was drawn inside the dialog and nothing outside it.
    EXPECT_GT(at(px, 100, 150)[0] + at(px, 100, 150)[1] + at(px, 100, 150)[2], 0);
    // The dialog ends at x = 8 + 220 = 228 and y = 8 + 200 = 208, so (250, 250) lies outside it
    // and must keep alpha 0.
    EXPECT_EQ(at(px, 250, 250)[3], 0);
}

TEST_F(DialogNativesGl, TheMessageBoxClosesWhenItsOkButtonIsClicked)
{
    // The script prints the dialog number, the button's x, y and width, and the active flag, in
    // the order they are read below. Item positions are relative to the dialog, so the dialog's
    // own position is added.
    const std::string out = run("int d;\n",
                                "initWindowing(1023, 0.6, \"DejaVuSans.ttf\");\n"
                                "d = newMessageBox(\"Note\",\n"
                                "\"The scene was saved to its package folder under a new name.\");\n"
                                "echoInt(d);\n"
                                "echoInt(getDialogX(d) + getItemX(d, 1));\n"
                                "echoInt(getDialogY(d) + getItemY(d, 1));\n"
                                "echoInt(getItemW(d, 1));\nechoInt(MessageBoxActive());\n");
    std::istringstream lines(out);
    int n = -1, x = 0, y = 0, w = 0, active = 0;
    lines >> n >> x >> y >> w >> active;
    // The second script names dialog 0 outright, so the box must have got that number.
    ASSERT_EQ(n, 0) << out;
    ASSERT_GT(w, 0);
    EXPECT_EQ(active, 1);
    // The button's place on screen: the body starts below the title bar.
    const int titleH = int(float(windowingState.dialogFont.glyphHeight) * windowingState.dialogTextScale);
    // The click goes to the middle of the button's width and 4 pixels below its top edge.
    mouseX = x + w / 2;
    mouseY = y + titleH + 4;
    mouseButtons[0] = 1;
    // The box is still in the dialog table from the first script. Drawing it with the button held
    // down must report the click in MESSAGE_ID and close the box within the same call.
    EXPECT_EQ(run("",
                  "drawSingleDialog(0, 1);\nechoInt(MESSAGE_ID);\nechoInt(MessageBoxActive());\n"
                  "echoInt(isADialogDrawn());\n"),
              "6666667\n0\n0\n");
}

TEST_F(DialogNativesGl, DrawAndManageWindowingFlushesThePendingQuadsAndLeavesTheDepthTestOn)
{
    RenderDevice* d = &renderDevice;
    const uint8_t white[4] = {255, 255, 255, 255};
    setTextureImage(d, 1023, 1, 1, white, 1, 1, 1);
    setTextureStage0(d, 1023);
    setRenderState(d, 1, 0);
    addScreenQuadOpaque(d, 0, 0, 32, 32, 0, 0, 1, 1, 1, 0, 0);
    // Without a quad waiting here, the zero count after the call would prove nothing.
    ASSERT_GT(d->quadCount, 0);
    run("", "drawAndManageWindowing();\n");
    EXPECT_EQ(d->quadCount, 0);
    EXPECT_TRUE(d->depthTestOn);
    const std::vector<uint8_t> px = pixels();
    // The point is the centre of the 32 x 32 quad. A bright value shows that the quad was drawn
    // and not merely dropped from the queue.
    EXPECT_GT(at(px, 16, 16)[0], 200);
}

TEST_F(DialogNativesGl, RefreshWindowingClosesTheMenuBarsOpenMenus)
{
    run("int b;\nint m;\n",
        "b = newMenuBar();\nm = newMenu();\nmenuAppend(m, 1, \"Open\", 1);\n"
        "menuBarAppendSubMenu(b, m, \"File\");\n");
    // The menus are marked as open by hand, so no mouse input is needed to reach the state that
    // refreshWindowing has to clear.
    menuBarAt(0)->shown = 1;
    menuAt(0)->shown = 1;
    run("", "refreshWindowing();\n");
    EXPECT_EQ(menuBarAt(0)->shown, 0);
    EXPECT_EQ(menuAt(0)->shown, 0);
}

// A 64 x 16 RGBA image of four 16-pixel buttons, its first row (192, 192, 192).
std::string writeToolbarPng(const std::filesystem::path& path)
{
    std::vector<uint8_t> rgba(64 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // i counts bytes, and a row has 64 * 4 = 256 of them, so this is true for row 0 only.
        const bool key = i < 64 * 4;
        // Red climbs by 4 per pixel, from 0 to 252, and starts again on each row, so the four
        // buttons differ from one another.
        rgba[i] = key ? 192 : uint8_t(i % 256);
        rgba[i + 1] = key ? 192 : 40;
        rgba[i + 2] = key ? 192 : 200;
        rgba[i + 3] = 255;
    }
    ImageBuffer image;
    image.pixels = rgba.data();
    image.width = 64;
    image.height = 16;
    image.hasAlpha = 1;
    savePNGFile(path.c_str(), &image, 0);
    return path.string();
}

TEST_F(DialogNativesGl, TheToolbarUploadsBothImagesPlacesToolsAndFreesOnlyItsOwn)
{
    // The process number keeps test processes that run at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kru-toolbar-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string png = writeToolbarPng(dir / "tools.png");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // script opens the file.
    std::ofstream(dir / "broken.png") << "not a png at all";
    RenderDevice* d = &renderDevice;
    // Both slots are emptied first, so the loaded checks below depend only on what newToolbar
    // does.
    freeDeviceTexture(d, kToolbarTexture);
    freeDeviceTexture(d, kToolbarGreyTexture);

    // A file that can't be decoded and one that doesn't exist must both give -1 and leave both
    // slots empty.
    EXPECT_EQ(run("", "echoInt(newToolbar(\"" + (dir / "broken.png").string() +
                          "\", 16, 16, 20, 0));\n"
                          "echoInt(newToolbar(\"" +
                          (dir / "missing.png").string() + "\", 16, 16, 20, 0));\n"),
              "-1\n-1\n");
    EXPECT_FALSE(isTextureLoaded(d, kToolbarTexture));
    EXPECT_FALSE(isTextureLoaded(d, kToolbarGreyTexture));

    EXPECT_EQ(run("", "echoInt(newToolbar(\"" + png +
                          "\", 16, 16, 20, 0));\n"
                          "setTool(7, 0);\nsetTool(8, 1);\n"),
              "0\n");
    EXPECT_TRUE(isTextureLoaded(d, kToolbarTexture));
    EXPECT_TRUE(isTextureLoaded(d, kToolbarGreyTexture));
    ASSERT_EQ(toolbarState.toolCount, 2);
    EXPECT_EQ(toolbarState.imageWidth, 64);
    EXPECT_EQ(toolbarState.tools[0].x, 0);
    // Tools are placed 20 pixels apart, the fourth argument of newToolbar, although each is 16
    // wide.
    EXPECT_EQ(toolbarState.tools[1].x, 20);
    EXPECT_FLOAT_EQ(toolbarState.tools[0].u2, 16.0f / 64.0f);
    // The second button starts at pixel 16 of the 64-pixel image and is inset by 0.2, which gives
    // 16.2 / 64 = 0.253125.
    EXPECT_FLOAT_EQ(toolbarState.tools[1].u1, (16.0f + 0.2f) / 64.0f);
    EXPECT_FLOAT_EQ(toolbarState.tools[1].v2, 0.98f);
    EXPECT_EQ(toolbarState.tools[1].checkable, 1);
    ASSERT_EQ(toolbarEventList.size(), 2u);
    EXPECT_EQ(toolbarEventList[1].dialog, kToolbarEventNumber);
    EXPECT_EQ(toolbarEventList[1].id, 8);

    run("", "freeToolbar();\n");
    EXPECT_FALSE(isTextureLoaded(d, kToolbarTexture));
    EXPECT_FALSE(isTextureLoaded(d, kToolbarGreyTexture));
    // freeToolbar releases the textures and empties the event list but leaves the tool count as it
    // was.
    EXPECT_EQ(toolbarState.toolCount, 2);
    EXPECT_TRUE(toolbarEventList.empty());

    // Textures 2035 and 2036 that another routine filled are not the toolbar's.
    const uint8_t white[4] = {255, 255, 255, 255};
    // The toolbar gave up its textures in the call above, so a second freeToolbar must leave this
    // one loaded.
    setTextureImage(d, kToolbarTexture, 1, 1, white, 1, 1, 1);
    run("", "freeToolbar();\n");
    EXPECT_TRUE(isTextureLoaded(d, kToolbarTexture));
    // Since the toolbar rightly leaves this texture alone, the test has to free it.
    freeDeviceTexture(d, kToolbarTexture);
    std::filesystem::remove_all(dir);
}

}  // namespace
