// The windowing set-up: the metrics and text scales, the divisor table, the
// fonts and images it uploads and the tear-down that frees them, and the
// menu layout (sizes, padding, the context menu at the mouse).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "tests/render/device/gl_context.h"
#include "tests/ui/test_fonts.h"
#include "ui/windowing.h"

namespace {

// The windowing set-up is checked in three stages: its numbers alone with a null device, then
// menus and dialogs measured with a test font, then a full start on a GL device that loads and
// frees textures. Most tests own a fresh WindowingState, but menus and dialogs are created by
// number in tables outside it, so the fixture resets those tables around each test. Text
// measurements need a prepared dialogFont and a text scale set first, since menu widths, padding
// and positions all follow from them.
void prepareDialogFont(WindowingState* state) { prepareTestFont(&state->dialogFont); }

struct WindowingTest : ::testing::Test {
    std::unique_ptr<WindowingState> state = std::make_unique<WindowingState>();
    void SetUp() override { resetDialogTables(); }
    void TearDown() override { resetDialogTables(); }
};

TEST_F(WindowingTest, MetricsOfATallScreen)
{
    state->screenH = 1536;
    // The metrics come out with a null device as well, so this test needs no GL context.
    setupWindowing(state.get(), nullptr, "none.ttf", 1.0f, 1536.0f, 1.0f);
    EXPECT_EQ(state->keyboardHeight, 235);
    EXPECT_NEAR(state->menuTextScale, 1.3613f, 5e-5f);
    EXPECT_NEAR(state->dialogTextScale, 1.0472f, 5e-5f);
    EXPECT_EQ(state->frameLines, 1);
    EXPECT_FLOAT_EQ(state->titleColour.g, 0.13f);
}

// The fonts are rasterized at 15 x scale pixels: a scale that is not above 0
// (a negative one gave a negative shadow offset that read past the glyph
// image), a non-finite one or one past the limit is refused and changes nothing.
TEST_F(WindowingTest, AScaleNotAboveZeroOrPastTheLimitIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float scale : {-1.0f, 0.0f, -0.0f, nan, inf, -inf, kWindowingMaxScale * 1.01f, 1e30f, -1e30f}) {
        SCOPED_TRACE(scale);
        // A fresh state for each scale keeps a change made by one from hiding in the next.
        state = std::make_unique<WindowingState>();
        state->screenH = 1536;
        const int keyboard = state->keyboardHeight;
        // NaN compares false with everything and -0.0 is not greater than 0, so both belong with
        // the refused scales.
        EXPECT_FALSE(validWindowingScale(scale));
        EXPECT_FALSE(setupWindowing(state.get(), nullptr, "none.ttf", scale, 1536.0f, 1.0f));
        EXPECT_FALSE(startWindowing(state.get(), nullptr, 7, scale, "none.ttf", 1536, 1.0f, 1.0f));
        EXPECT_EQ(state->keyboardHeight, keyboard);
        // 7 was passed in, so finding the default 1023 shows that the refusal came before anything
        // was stored.
        EXPECT_EQ(state->windowTexture, 1023);
        EXPECT_FLOAT_EQ(state->dialogTextScale, 1.0f);
    }
    // The limit itself is still accepted; only scales above it are refused.
    for (float scale : {1e-3f, 1.0f, kWindowingMaxScale}) {
        SCOPED_TRACE(scale);
        state = std::make_unique<WindowingState>();
        state->screenH = 1536;
        EXPECT_TRUE(startWindowing(state.get(), nullptr, 7, scale, "none.ttf", 1536, 1.0f, 1.0f));
        EXPECT_EQ(state->windowTexture, 7);
        // The text scale is inversely proportional to the scale, so the tolerance is divided too:
        // at 1e-3 the value is about 1047.2, give or take 0.1.
        EXPECT_NEAR(state->dialogTextScale, 1.0472f / scale, 1e-4f / scale);
    }
}

// The text scales are 1.3611 / a (menus) and 1.0472 / a (dialogs) on a
// screen 1536 high at desktop scale 1: a scale small enough to take them past
// kWindowingMaxTextScale (below 1.3611 / 4096 = 3.32e-4), or a desktop scale
// of 0 or NaN, is refused and changes nothing (a message box then measured
// NaN and infinite widths into ints).
TEST_F(WindowingTest, AScaleThatMakesTheTextScalesHugeIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first and eighth cases lie on either side of the limit: 1.3611 / 3.3e-4 is about 4,125,
    // above 4,096, and 1.3611 / 3.4e-4 is about 4,003, below it. 1e-40 is above 0 but so small
    // that the division overflows a float to infinity.
    struct Case {
        float scale, desktop;
        bool accepted;
    } const cases[] = {{3.3e-4f, 1.0f, false}, {1e-4f, 1.0f, false},  {1e-30f, 1.0f, false},
                       {1e-40f, 1.0f, false},  {1.0f, 0.0f, false},   {1.0f, nan, false},
                       {1.0f, 1e-6f, false},   {3.4e-4f, 1.0f, true}, {1.0f, 0.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " at desktop scale " << c.desktop);
        state = std::make_unique<WindowingState>();
        state->screenH = 1536;
        EXPECT_EQ(startWindowing(state.get(), nullptr, 7, c.scale, "none.ttf", 1536, 1.0f, c.desktop), c.accepted);
        if (c.accepted) {
            // The menu scale is divided by both scales, so desktop scale 0.5 doubles it to about
            // 2.72.
            EXPECT_NEAR(state->menuTextScale, 1.3611f / c.scale / c.desktop, 2e-4f / c.scale / c.desktop);
            EXPECT_LE(state->menuTextScale, kWindowingMaxTextScale);
        } else {
            EXPECT_EQ(state->windowTexture, 1023);
            EXPECT_FLOAT_EQ(state->dialogTextScale, 1.0f);
            EXPECT_FLOAT_EQ(state->menuTextScale, WindowingState{}.menuTextScale);
        }
    }
}

TEST_F(WindowingTest, DivisorTable)
{
    // Most pairs sit on either side of a step: 1.9 gives 5 and 2 gives 6, 77 gives 20 and 78 gives
    // 21, 121.9 gives 22 and 122 gives 23. Beyond the ends the divisor stays flat, at 5 for -3 and
    // at 23 for 5000.
    struct Case {
        float b, divisor;
    } cases[] = {{0, 5},      {1.9f, 5},    {2, 6},    {5, 6},     {8, 8},   {9, 8.5f},    {12, 9.5f},
                 {15, 10.5f}, {58, 19},     {59, 20},  {77, 20},   {78, 21}, {100.7f, 21}, {102, 21},
                 {103, 22},   {121.9f, 22}, {122, 23}, {5000, 23}, {-3, 5}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(windowingLineDivisor(c.b), c.divisor) << c.b;
}

TEST_F(WindowingTest, InstanceNamesItsTextureGroup)
{
    setWindowingInstance(state.get(), 3);
    EXPECT_STREQ(state->textureGroup, "GI3");
    EXPECT_EQ(state->instance, 3);
}

TEST_F(WindowingTest, MenuSizesAndSeparatorPadding)
{
    prepareDialogFont(state.get());
    state->menuTextScale = 1.0f;
    state->screenW = 400;
    int m = createMenu();
    Menu* menu = menuAt(m);
    menuAppendEntry(menu, 1, "A rather long entry text");
    menuAppendEntry(menu, 2, "");
    // A disabled entry with empty text serves as the separator. It adds a line to the height but
    // leaves the width to the enabled entry.
    setMenuEntryEnabled(menu, 2, false);

    // The width is the measured text plus 20, cut to an int; the test repeats the same arithmetic
    // to avoid a rounding difference.
    int enabledWidth = int(measureFontString(&state->dialogFont, "A rather long entry text") + 20.0f);
    EXPECT_EQ(menuWidth(state.get(), menu), enabledWidth);
    // The separator is underscores up to the enabled entry's width, not past it.
    std::string padded = padMenuText(state.get(), "", enabledWidth);
    ASSERT_FALSE(padded.empty());
    EXPECT_EQ(padded.find_first_not_of('_'), std::string::npos);
    float underscore = measureFontString(&state->dialogFont, "_");
    float paddedWidth = measureFontString(&state->dialogFont, padded.c_str());
    // Underscores are added as long as the text plus 16 stays below the menu width. With
    // underscores 8 wide and a menu 120 wide, 12 fit (96 + 16 = 112) and a 13th would reach 120.
    // The two checks together pin that count from both sides.
    EXPECT_LT(paddedWidth + 16.0f, float(enabledWidth));
    EXPECT_GE(underscore + paddedWidth + 16.0f, float(enabledWidth));

    int line = int(float(state->dialogFont.glyphHeight) + 4.0f);
    EXPECT_EQ(menuHeight(state.get(), menu), 2 * line);

    // A narrow menu is still an eighth of the screen wide.
    int small = createMenu();
    menuAppendEntry(menuAt(small), 1, "x");
    // The measured "x" plus 20 is below 400 / 8 = 50, so the minimum applies.
    EXPECT_EQ(menuWidth(state.get(), menuAt(small)), 400 / 8);
}

// Padding ends when the text has grown wide enough, which would never happen if the underscore had
// no width. With an unbuilt font the text must therefore come back as it was, even for a huge
// target.
TEST_F(WindowingTest, PaddingStopsWithAnUnbuiltFont) { EXPECT_STREQ(padMenuText(state.get(), "abc", 100000), "abc"); }

TEST_F(WindowingTest, ContextMenuStaysOnScreen)
{
    prepareDialogFont(state.get());
    state->menuTextScale = 1.0f;
    state->screenW = 800;
    state->screenH = 2000;
    int m = createMenu();
    Menu* menu = menuAt(m);
    for (int k = 0; k < 40; k++) menuAppendEntry(menu, k, "Entry");
    int w = menuWidth(state.get(), menu), h = menuHeight(state.get(), menu);

    // The menu is at least 800 / 8 = 100 wide, so from x 790 it would pass the right edge. It is
    // marked as dropped left and placed with its right side on the edge; y has room and stays.
    openContextMenu(state.get(), menu, 790, 100);
    EXPECT_EQ(menu->droppedLeft, 1);
    EXPECT_EQ(state->contextMenuX, 800 - w);
    EXPECT_EQ(state->contextMenuY, 100);
    EXPECT_EQ(menu->shown, 1);

    // Near the bottom: up by at most a quarter of the screen.
    openContextMenu(state.get(), menu, 10, 1990);
    EXPECT_EQ(menu->droppedLeft, 0);
    EXPECT_EQ(state->contextMenuX, 10);
    // The menu moves up just enough to fit, to 2000 - h, but by no more than 2000 / 4 = 500, so
    // never above 1490 here.
    EXPECT_EQ(state->contextMenuY, std::max(2000 - h, 1990 - 500));
    EXPECT_GE(state->contextMenuY, 1990 - 500);

    // A menu taller than the screen moves up a quarter of it, then stops
    // below the menu-bar band.
    state->screenH = 100;
    openContextMenu(state.get(), menu, 10, 90);
    EXPECT_EQ(state->contextMenuY, 90 - 25);
    // A quarter of 100 is 25, so the menu would move up to 25. That lies inside the band of glyph
    // height + 16 at the top, which therefore sets the position.
    openContextMenu(state.get(), menu, 10, 50);
    EXPECT_EQ(state->contextMenuY, int(float(state->dialogFont.glyphHeight) + 16.0f));
}

TEST_F(WindowingTest, RefreshContextualRecordsTheMenuAndClearsTheButtons)
{
    int m = createMenu();
    int sub = createMenu();
    // The submenu is reached only through its parent's entry, so its shown flag going to 0 proves
    // that the refresh walks down the tree.
    menuAppendSubMenuEntry(menuAt(m), menuAt(sub), "more");
    menuAt(sub)->shown = 1;
    mouseButtons[0] = mouseButtons[1] = 1;
    // No menu has number 77, so the call reports false; the buttons set above are checked after
    // the valid call.
    EXPECT_FALSE(refreshContextual(state.get(), 77));
    EXPECT_TRUE(refreshContextual(state.get(), m));
    EXPECT_EQ(currentContextMenu, m);
    EXPECT_EQ(mouseButtons[0], 0);
    EXPECT_EQ(mouseButtons[1], 0);
    EXPECT_EQ(menuAt(sub)->shown, 0);
    closeMenuTree(menuAt(m));
    EXPECT_EQ(menuAt(m)->shown, 0);
}

TEST_F(WindowingTest, AWideMessageBoxIsTwoLinesTall)
{
    // newMessageBox takes no state and measures with the global windowingState, so the font and
    // scale go there instead of into the fixture's state.
    prepareDialogFont(&windowingState);
    windowingState.dialogTextScale = 1.0f;
    std::string wide(120, 'W');
    int n = newMessageBox("Wide", wide.c_str(), 400, 300, 1.0f);
    ASSERT_GE(n, 0);
    int t = windowingState.dialogFont.glyphHeight;
    // The height is 80 plus one glyph height for each line of text: two for the 120 wide letters,
    // one for "Hi".
    EXPECT_EQ(dialogAt(n)->baseH, 2 * t + 80);
    int narrow = newMessageBox("Narrow", "Hi", 400, 300, 1.0f);
    EXPECT_EQ(dialogAt(narrow)->baseH, t + 80);
    // The global state outlives the test, so its defaults are put back for the tests that follow.
    initWindowingDefaults(&windowingState);
}

TEST_F(WindowingTest, BuiltInImagesHaveTheirSizes)
{
    for (int texture : kWindowingImageNumbers) {
        int w = 0, h = 0;
        uint8_t* pixels = decodeWindowingImage(texture, &w, &h);
        ASSERT_NE(pixels, nullptr) << texture;
        // Image 960 is 96 pixels square, 959 is 20 and the others are 16.
        int side = texture == 960 ? 96 : texture == 959 ? 20 : 16;
        EXPECT_EQ(w, side) << texture;
        EXPECT_EQ(h, side) << texture;
        // The decoder hands over a buffer that the caller must release with free, not delete.
        std::free(pixels);
    }
    int w = 0, h = 0;
    // 970 is not one of the built-in images, so the result is null, although a full start does
    // load a texture under that number.
    EXPECT_EQ(decodeWindowingImage(970, &w, &h), nullptr);
}

// This fixture adds a real device on the GL context that GlTest sets up, so uploads and frees can
// be observed by texture number.
struct WindowingDeviceTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::unique_ptr<WindowingState> state = std::make_unique<WindowingState>();
    void SetUp() override
    {
        GlTest::SetUp();
        device->options[68] = {8192, 1};
    }
    void TearDown() override
    {
        // Both texture managers are freed here while the device that points to them still exists;
        // the members are destroyed only after TearDown.
        freeTextureManager(device->ownSceneManager);
        freeTextureManager(device->ownLightmapManager);
    }
    bool loaded(int n) { return isTextureLoaded(device.get(), n); }
};

TEST_F(WindowingDeviceTest, SetUpUploadsFontsAndImagesAndTearDownFreesThem)
{
    setTextureImage(device.get(), 5, 1, 1, (const uint8_t[]){1, 2, 3, 4}, 1, 1, 1);  // outside both groups
    startWindowing(state.get(), device.get(), -4, 1.0f, "DejaVuSans.ttf", device->deviceHeight, 1.0f, 1.0f);
    // The negative texture number -4 is replaced by the fallback, for the window and the buttons
    // alike.
    EXPECT_EQ(state->windowTexture, kWindowingFallbackTexture);
    EXPECT_EQ(state->buttonTexture, kWindowingFallbackTexture);
    EXPECT_STREQ(state->textureGroup, "GI0");
    EXPECT_EQ(state->screenW, device->deviceWidth);
    EXPECT_GT(state->dialogFont.glyphHeight, 0);
    // The group name must be null again after the start, or textures uploaded later would join the
    // windowing group and be freed with it.
    EXPECT_EQ(getTextureGroupName(device.get()), nullptr);
    EXPECT_TRUE(loaded(970));
    EXPECT_TRUE(loaded(972));
    EXPECT_TRUE(loaded(975));
    for (int n = 959; n <= 969; n++) EXPECT_TRUE(loaded(n)) << n;
    int g = fontGlyphIndex(&state->dialogFont, '_');
    // The index must be checked before use, since a missing glyph would give a negative one.
    ASSERT_GE(g, 0);
    EXPECT_EQ(state->dialogFont.glyphs[g].width, 8);

    freeWindowingTextures(state.get());
    for (int n = 959; n <= 969; n++) EXPECT_FALSE(loaded(n)) << n;
    EXPECT_FALSE(loaded(970));
    EXPECT_FALSE(loaded(975));
    // Texture 5 was uploaded before the start and belongs to no windowing group, so it must
    // survive both tear-downs.
    EXPECT_TRUE(loaded(5));
    freeWindowingTextures(state.get());  // a second tear-down frees nothing more
    EXPECT_TRUE(loaded(5));
    EXPECT_EQ(getTextureGroupName(device.get()), nullptr);
}

}  // namespace
