// Interface elements: the commands, the fills from folders and text files,
// and the draw pass frame by frame through the mouse and the key table
// (without a device: the drawing is skipped, the input rules are the same),
// then a golden image of the four kinds on the software renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/png_image.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/ui/test_fonts.h"
#include "ui/engine_fonts.h"
#include "ui/interface_elements.h"

namespace fs = std::filesystem;

namespace {

struct InterfaceTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        resetInterfaceElements();
        resetKeyInput();
        builtinFont = BitmapFont{};
        builtinFontInverted = BitmapFont{};
        prepareTestFont(&builtinFont);
        prepareTestFont(&builtinFontInverted);
        dir = fs::temp_directory_path() / ("kru_interface_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        resetInterfaceElements();
        resetKeyInput();
        builtinFont = BitmapFont{};
        builtinFontInverted = BitmapFont{};
        fs::remove_all(dir);
    }
    int cmd(int n, int value, int command, const char* s = "", std::string* out = nullptr)
    {
        return interfaceCommand(n, value, command, s, dir.c_str(), out);
    }
    std::string item(int n, int i)
    {
        const char* text = interfaceItem(interfaceElementAt(n), i);
        return text ? text : "<none>";
    }
    void clickAt(int x, int y)
    {
        mouseX = x;
        mouseY = y;
        mouseButtons[0] = 1;
        drawInterfaceElements(nullptr);
    }
    void frame()
    {
        mouseButtons[0] = 0;
        drawInterfaceElements(nullptr);
    }
    void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

TEST_F(InterfaceTest, SetReadsOneThreeOrSixColonsWithDefaults)
{
    EXPECT_EQ(cmd(0, kInterfaceList, kInterfaceSet, "10:20"), -1);
    InterfaceElement* e = interfaceElementAt(0);
    EXPECT_EQ(e->kind, kInterfaceList);
    EXPECT_EQ(e->x, 10);
    EXPECT_EQ(e->y, 20);
    EXPECT_EQ(e->width, 128);
    EXPECT_EQ(e->rowHeight, 16);
    EXPECT_EQ(e->red, 180);
    EXPECT_EQ(e->green, 180);
    EXPECT_EQ(e->blue, 180);
    EXPECT_STREQ(e->caption, "Basic");
    cmd(0, kInterfaceList, kInterfaceSet, "1:2:3:4:5:6:7");
    EXPECT_EQ(e->blue, 7);
    cmd(0, kInterfaceList, kInterfaceSet, "10:20:300:24");
    EXPECT_EQ(e->width, 300);
    EXPECT_EQ(e->rowHeight, 24);
    EXPECT_EQ(e->red, 180);
    EXPECT_EQ(e->blue, 180);
    cmd(0, kInterfaceList, kInterfaceSet, "5:6:7");  // two colons: no layout read
    EXPECT_EQ(e->x, 0);
    EXPECT_EQ(e->y, 0);
}

TEST_F(InterfaceTest, BadNumbersAndCodesGiveMinusOneAndChangeNothing)
{
    cmd(3, kInterfaceSlider, kInterfaceSet, "1:1");
    for (int code : {0, 23, -5, 999}) EXPECT_EQ(cmd(3, 77, code), -1) << code;
    EXPECT_EQ(cmd(3, 0, kInterfaceGetSlider), 50);
    EXPECT_EQ(cmd(512, kInterfaceList, kInterfaceSet, "1:1"), -1);
    EXPECT_EQ(cmd(-1, 0, kInterfaceGetInt), -1);
    EXPECT_EQ(interfaceElementAt(512), nullptr);
    EXPECT_EQ(cmd(3, 4096, kInterfaceFill, "x"), -1);
    EXPECT_EQ(cmd(3, -1, kInterfaceFill, "x"), -1);
    EXPECT_EQ(cmd(3, 4096, kInterfaceFillText, "nothing"), -1);
    EXPECT_EQ(interfaceItemSpan(interfaceElementAt(3)), 0);
    // SETTEXT and GETTEXT on a missing item.
    std::string out = "kept";
    EXPECT_EQ(cmd(3, 9, kInterfaceSetText, "new"), -1);
    EXPECT_EQ(cmd(3, 9, kInterfaceGetText, "", &out), -1);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(item(3, 9), "<none>");
}

TEST_F(InterfaceTest, TextsStopAtTheirCapacity)
{
    const std::string longText(5000, 'x');
    cmd(1, kInterfaceButton, kInterfaceSet, "0:0");
    cmd(1, 0, kInterfaceSetName, longText.c_str());
    EXPECT_EQ(std::string(interfaceElementAt(1)->caption).size(), 1023u);
    cmd(1, 4, kInterfaceFill, longText.c_str());
    EXPECT_EQ(item(1, 4).size(), 1023u);
    std::string out;
    cmd(1, 4, kInterfaceGetText, "", &out);
    EXPECT_EQ(out.size(), 1023u);
    cmd(1, 4, kInterfaceSetText, "short");
    EXPECT_EQ(item(1, 4), "short");
    // A fill replacing an item frees the old one (the leak checker sees it).
    cmd(1, 4, kInterfaceFill, "again");
    EXPECT_EQ(item(1, 4), "again");
}

TEST_F(InterfaceTest, FillDirListsDotsThenFoldersSortedInBrackets)
{
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "a");
    write(dir / "x.png", "p");
    cmd(0, kInterfaceList, kInterfaceSet, "0:0");
    EXPECT_EQ(cmd(0, 2, kInterfaceFillDir), 6);
    EXPECT_EQ(item(0, 2), "[.]");
    EXPECT_EQ(item(0, 3), "[..]");
    EXPECT_EQ(item(0, 4), "[a]");
    EXPECT_EQ(item(0, 5), "[b]");
    EXPECT_EQ(item(0, 6), "<none>");
    // Files: the pattern matched without regard to case.
    write(dir / "y.txt", "t");
    EXPECT_EQ(cmd(0, 6, kInterfaceFillFiles, "*.PNG"), 7);
    EXPECT_EQ(item(0, 6), "x.png");
    // A folder that cannot be listed gives v back.
    EXPECT_EQ(interfaceCommand(0, 10, kInterfaceFillDir, "", (dir / "missing").c_str(), nullptr), 10);
    // Fills stop at item 4,095.
    EXPECT_EQ(cmd(0, 4094, kInterfaceFillDir), 4096);
    EXPECT_EQ(item(0, 4095), "[..]");
}

TEST_F(InterfaceTest, FillTextKeepsLineEndsAndCutsLongLines)
{
    write(dir / "three.txt", "one\ntwo\nthree\n");
    write(dir / "empty.txt", "");
    cmd(0, kInterfaceList, kInterfaceSet, "0:0");
    EXPECT_EQ(cmd(0, 5, kInterfaceFillText, (dir / "three.txt").c_str()), 8);
    EXPECT_EQ(item(0, 5), "one\n");
    EXPECT_EQ(item(0, 6), "two\n");
    EXPECT_EQ(item(0, 7), "three\n");
    EXPECT_EQ(cmd(0, 20, kInterfaceFillText, (dir / "empty.txt").c_str()), 20);
    EXPECT_EQ(cmd(0, 20, kInterfaceFillText, (dir / "none.txt").c_str()), 20);
    write(dir / "long.txt", std::string(1500, 'y') + "\n");
    EXPECT_EQ(cmd(0, 30, kInterfaceFillText, (dir / "long.txt").c_str()), 32);
    EXPECT_EQ(item(0, 30).size(), 1023u);
}

TEST_F(InterfaceTest, SelectedAfterScrollingAndClickingTheThirdRow)
{
    cmd(0, kInterfaceList, kInterfaceSet, "10:10:100:16");
    cmd(0, 5, kInterfaceLength);
    for (int i = 0; i < 40; i++) cmd(0, i, kInterfaceFill, ("line " + std::to_string(i)).c_str());
    // The scroll bar: first = (mouse y - y - 2) x G / (h x (R - 1)); G 40, h x (R - 1) = 64.
    clickAt(10 + 100 + 6, 10 + 2 + 16);
    EXPECT_EQ(cmd(0, 0, kInterfacePosition), 10);
    clickAt(20, 10 + 2 * 16 + 5);
    EXPECT_EQ(cmd(0, 0, kInterfaceSelected), 12);
    // With as many rows as items the list stays at its first line.
    cmd(1, kInterfaceList, kInterfaceSet, "300:10:100:16");
    cmd(1, 1, kInterfaceLength);
    cmd(1, 0, kInterfaceFill, "only");
    frame();
    EXPECT_EQ(cmd(1, 0, kInterfacePosition), 0);
    // A one-row list with more items: a click on its bar keeps line 0.
    cmd(1, 3, kInterfaceFill, "more");
    clickAt(300 + 100 + 6, 15);
    EXPECT_EQ(cmd(1, 0, kInterfacePosition), 0);
}

TEST_F(InterfaceTest, AClickTogglesOneCheckBoxOnceAndStopsThere)
{
    cmd(0, kInterfaceCheck, kInterfaceSet, "10:10:100:16");
    cmd(1, kInterfaceCheck, kInterfaceSet, "10:10:100:16");  // drawn after, at the same place
    clickAt(15, 15);
    EXPECT_EQ(cmd(0, 0, kInterfaceGetCheck), 1);
    EXPECT_EQ(cmd(1, 0, kInterfaceGetCheck), 0);
    EXPECT_EQ(mouseButtons[0], 0);
    frame();
    EXPECT_EQ(cmd(0, 0, kInterfaceGetCheck), 1);
}

TEST_F(InterfaceTest, AButtonReadsPressedForOneDraw)
{
    cmd(2, kInterfaceButton, kInterfaceSet, "50:50:80:20");
    clickAt(60, 60);
    EXPECT_EQ(cmd(2, 0, kInterfaceGetState), 1);
    frame();
    EXPECT_EQ(cmd(2, 0, kInterfaceGetState), 0);
}

TEST_F(InterfaceTest, SliderClicksSetThePercentage)
{
    cmd(4, kInterfaceSlider, kInterfaceSet, "20:30:120:20");  // travel w - h = 100
    clickAt(21, 35);
    EXPECT_EQ(cmd(4, 0, kInterfaceGetSlider), 0);
    clickAt(21 + 50, 35);
    EXPECT_EQ(cmd(4, 0, kInterfaceGetSlider), 50);
    // No wider than high: a click gives 0, without dividing by the empty travel.
    cmd(5, kInterfaceSlider, kInterfaceSet, "300:30:20:20");
    cmd(5, 70, kInterfaceSetSlider);
    clickAt(300, 35);
    EXPECT_EQ(cmd(5, 0, kInterfaceGetSlider), 0);
}

TEST_F(InterfaceTest, TypingEditsTheCurrentLineAtTheCaret)
{
    cmd(0, kInterfaceList, kInterfaceSet, "10:10:300:16");
    cmd(0, 3, kInterfaceLength);
    cmd(0, 0, kInterfaceFill, "hello");
    cmd(0, 1, kInterfaceFill, "next");
    cmd(0, 0, kInterfaceEdit);
    cmd(0, 1, kInterfaceEdit);
    InterfaceElement* e = interfaceElementAt(0);
    e->selectedRow = 0;
    e->state = 2;
    charTyped = true;
    lastTypedChar = 'a';
    frame();
    EXPECT_EQ(item(0, 0), "heallo");
    EXPECT_EQ(e->state, 3);
    EXPECT_FALSE(charTyped);
    // A character outside the accepted set is dropped, and consumed.
    charTyped = true;
    lastTypedChar = '#';
    frame();
    EXPECT_EQ(item(0, 0), "heallo");
    EXPECT_FALSE(charTyped);
    // Erasing at column 0 does nothing; elsewhere it removes the character before.
    e->state = 0;
    KeyTable[296] = 1;
    frame();
    EXPECT_EQ(item(0, 0), "heallo");
    EXPECT_EQ(KeyTable[296], 0);
    e->state = 3;
    KeyTable[296] = 1;
    frame();
    EXPECT_EQ(item(0, 0), "hello");
    EXPECT_EQ(e->state, 2);
    // Return moves down one row, the caret to the line's end, and stays within the rows.
    for (int k = 0; k < 5; k++) {
        KeyTable[kKeyReturn] = 1;
        frame();
    }
    EXPECT_EQ(e->selectedRow, 2);
    KeyTable[kKeyUp] = 1;
    frame();
    EXPECT_EQ(e->selectedRow, 1);
    KeyTable[kKeyRight] = 1;
    frame();
    EXPECT_EQ(e->state, 1);  // from the empty third row at column 0, then one right
    EXPECT_EQ(KeyTable[kKeyRight], 0);
}

TEST_F(InterfaceTest, AcceptedCharacters)
{
    for (char c : std::string("azAZ09 &-*+[]<>$%(),\\'?=:;./!\"")) EXPECT_TRUE(isInterfaceTextCharacter(c)) << c;
    for (int c : {int('#'), int('@'), int('_'), int('~'), 9, 10, 0, -23, 200})
        EXPECT_FALSE(isInterfaceTextCharacter(c)) << c;
}

TEST_F(InterfaceTest, TheBlinkCounterRunsThroughTen)
{
    for (int k = 0; k < 10; k++) advanceInterfaceBlink();
    EXPECT_EQ(interfaceBlinkCounter, 0);
    advanceInterfaceBlink();
    EXPECT_EQ(interfaceBlinkCounter, 1);
}

TEST_F(InterfaceTest, FreeEmptiesTheItemsAndHidesTheElement)
{
    cmd(0, kInterfaceList, kInterfaceSet, "0:0");
    cmd(0, 0, kInterfaceFill, "a");
    cmd(0, 0, kInterfaceEdit);
    cmd(0, 0, kInterfaceFreeItems);
    EXPECT_EQ(interfaceElementAt(0)->kind, kInterfaceFree);
    EXPECT_EQ(item(0, 0), "<none>");
    EXPECT_EQ(interfaceElementAt(0)->x, 0);
}

// ---- The four kinds drawn ----

struct InterfaceGoldenTest : drawtest::DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        resetInterfaceElements();
        resetKeyInput();
        uploadSolid(1023, 255, 255, 255, 255);
        buildBuiltinFonts(d);
        mouseX = mouseY = -100;
    }
    void TearDown() override
    {
        resetInterfaceElements();
        freeFontTextures(&builtinFont);
        freeFontTextures(&builtinFontInverted);
        DrawTest::TearDown();
    }
};

TEST_F(InterfaceGoldenTest, TheFourKinds)
{
    interfaceCommand(0, kInterfaceList, kInterfaceSet, "10:10:120:16:40:60:120", nullptr, nullptr);
    interfaceCommand(0, 4, kInterfaceLength, "", nullptr, nullptr);
    for (int i = 0; i < 6; i++)
        interfaceCommand(0, i, kInterfaceFill, ("row " + std::to_string(i)).c_str(), nullptr, nullptr);
    interfaceElementAt(0)->selectedRow = 1;
    interfaceCommand(1, kInterfaceCheck, kInterfaceSet, "10:100:100:16:200:40:40", nullptr, nullptr);
    interfaceCommand(1, 0, kInterfaceSetName, "Check", nullptr, nullptr);
    interfaceCommand(1, 1, kInterfaceSetCheck, "", nullptr, nullptr);
    interfaceCommand(2, kInterfaceSlider, kInterfaceSet, "10:130:150:16:40:160:40", nullptr, nullptr);
    interfaceCommand(2, 30, kInterfaceSetSlider, "", nullptr, nullptr);
    interfaceCommand(3, kInterfaceButton, kInterfaceSet, "10:160:100:20", nullptr, nullptr);
    interfaceCommand(3, 0, kInterfaceSetName, "Button", nullptr, nullptr);
    clear(0, 0, 0, 1);
    EXPECT_EQ(drawInterfaceElements(d), -1);
    std::vector<uint8_t> px = pixels();
    ASSERT_EQ(px.size(), size_t(drawtest::kSide) * drawtest::kSide * 4);
    // The list's plain row in the element colour, its current row inverted.
    EXPECT_TRUE(drawtest::near(at(px, 100, 12), {40, 60, 120, 255}, 3));
    EXPECT_TRUE(drawtest::near(at(px, 100, 28), {215, 195, 135, 255}, 3));
    // Six items in four rows: the scroll bar stands right of the list.
    EXPECT_TRUE(drawtest::near(at(px, 10 + 120 + 5 + 8, 60), {40, 60, 120, 255}, 3));
    // The checked box's inner square in the inverse colour.
    EXPECT_TRUE(drawtest::near(at(px, 18, 108), {55, 215, 215, 255}, 3));
    const std::string path = std::string(KRU_TEST_DATA_DIR) + "/interface_kinds.png";
    if (std::getenv("KRU_UPDATE_GOLDEN")) {
        ImageBuffer out;
        out.pixels = px.data();
        out.width = out.height = drawtest::kSide;
        out.hasAlpha = 1;
        savePNGFile(path.c_str(), &out, 0);
        GTEST_SKIP() << "wrote " << path;
    }
    ImageBuffer golden;
    loadPNGFile(path.c_str(), &golden, kPngAlphaOpaque);
    ASSERT_EQ(golden.width, drawtest::kSide) << path;
    int differing = 0;
    for (size_t i = 0; i < px.size(); i++)
        if (std::abs(int(px[i]) - int(golden.pixels[i])) > 12) differing++;
    imageBufferRelease(&golden);
    EXPECT_LE(differing, int(px.size() / 500));
}

}  // namespace
