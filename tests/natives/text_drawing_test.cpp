// The text, font, console-drawing and shape natives through scripts, drawing
// into a 256 x 256 secondary surface of the process's device and read back:
// fonts built from DejaVu Sans, the additive string colour, multi-line
// strings, the console's paper, glyphs and blinking cursor, circles, 3D quad
// cells that hold no vector, and the formatted texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "scene/engine_globals.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/engine_fonts.h"
#include "ui/text_console.h"

namespace {

// White DejaVu Sans at size 20 as script font 0.
const char* const kMakeFont = "createFont(0, \"DejaVuSans.ttf\", 255, 255, 255, 0, 0, 0, 20, 0, 0, 0);\nsetFont(0);\n";

struct TextNatives : SurfaceTest {
    static void SetUpTestSuite()
    {
        SurfaceTest::SetUpTestSuite();
        buildBuiltinFonts(&renderDevice);
    }
    // The engine text font is rasterized only for the tests that draw with it.
    static void needEngineTextFont()
    {
        static bool built = false;
        if (!built) buildEngineTextFont(&renderDevice);
        built = true;
    }
    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentFont = -1;
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        currentFont = -1;
    }
    static int litCount(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t* p = at(px, x, y);
                n += p[0] + p[1] + p[2] > 0;
            }
        return n;
    }
    static std::string run(const std::string& globals, const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

TEST_F(TextNatives, CreatedFontMeasuresAndAFileFoundNowhereKeepsIt)
{
    const std::string out = run("", std::string(kMakeFont) +
                                        "echoFloat(heightFont(2.0));\nechoFloat(lenString(\"ab\", 1.0));\n"
                                        "echoFloat(lenString(\"abcd\", 1.0));\n"
                                        "createFont(0, \"surely-no-such-font.ttf\", 255, 0, 0, 0, 0, 0, 40, 0, 0, 0);\n"
                                        "echoFloat(heightFont(2.0));\nechoFloat(lenString(\"ab\", 1.0));\n"
                                        "echoFloat(drawCar(0.0, 0.0, 32, 2.0, 1.0, 1.0, 1.0));");
    std::istringstream lines(out);
    std::vector<float> v;
    for (std::string line; std::getline(lines, line);) v.push_back(std::stof(line));
    ASSERT_EQ(v.size(), 6u) << out;
    EXPECT_GT(v[0], 0.0f);
    EXPECT_GT(v[1], 0.0f);
    EXPECT_GT(v[2], v[1]);
    EXPECT_EQ(v[3], v[0]);  // the font found nowhere left font 0 as it was
    EXPECT_EQ(v[4], v[1]);
    EXPECT_EQ(v[5], 20.0f);  // the space width 20 / 2, times 2
    EXPECT_GT(scriptFonts[0].glyphHeight, 0);
}

TEST_F(TextNatives, StringColourAboveOneDrawsAdditivelyInPureRed)
{
    run("", std::string(kMakeFont) + "drawString(20.0, 20.0, \"HHHH\", 2.0, 2.0, 1.0, 0.5);");
    const std::vector<uint8_t> px = pixels();
    int red = 0, full = 0;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const uint8_t* p = at(px, x, y);
            if (p[0] + p[1] + p[2] == 0) continue;
            EXPECT_EQ(p[1], 0) << x << "," << y;
            EXPECT_EQ(p[2], 0) << x << "," << y;
            red++;
            full += p[0] == 255;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(full, 10);
    // The text frame is closed: depth on, blending off.
    EXPECT_EQ(renderDevice.depthTestOn, 1);
    settleOwedGlCalls();  // the blend disable waits for the next draw
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(TextNatives, MultilineBreaksAtRunsOfCarriageReturnsAndLineFeeds)
{
    const int height = [] {
        run("", kMakeFont);
        return scriptFonts[0].glyphHeight;
    }();
    ASSERT_GT(height, 0);
    const std::string second = std::to_string(20 + height) + ".0";
    run("", std::string(kMakeFont) + "drawString(20.0, 20.0, \"ab\", 1.0, 1.0, 1.0, 1.0);\n" + "drawString(20.0, " +
                second + ", \"cd\", 1.0, 1.0, 1.0, 1.0);");
    const std::vector<uint8_t> two = pixels();
    clear();
    // Each \n of a script text is CR LF: the text holds ab, CR, LF, CR, LF and cd.
    run("string t = \"ab\\n\\ncd\";\n",
        std::string(kMakeFont) + "drawStringMultiline(20.0, 20.0, t, 1.0, 1.0, 1.0, 1.0);");
    const std::vector<uint8_t> multi = pixels();
    EXPECT_GT(litCount(multi, 0, 20 + height, kSide, 20 + 2 * height), 20);
    EXPECT_EQ(litCount(multi, 0, 20 + 2 * height, kSide, kSide), 0);  // no third line
    EXPECT_EQ(multi, two);
}

TEST_F(TextNatives, ConsoleShowsPaperForBlanksGlyphsAndTheCursorAfterHalfAPeriod)
{
    needEngineTextFont();
    const float savedDt = timeDT;
    timeDT = 0.0f;
    const char* setUp =
        "initConsole(4, 4);\nbgcolor(255, 0, 0);\nbgalpha(255);\ncolor(0, 255, 0);\ncls();\n"
        "print(\" \");\nprintchar(13);\nprintchar(10);\nprintchar(9);\nprint(\"W\");\nlocate(1, 1);\n";
    textConsole.blink = 25.0f;
    run("", std::string(setUp) + "drawConsoleBorder(1, 0, 0, 128, 128);");
    std::vector<uint8_t> px = pixels();
    // Cells 0 to 3 of row 0 are blanks: paper only.
    for (int cell = 0; cell < 4; cell++)
        for (int y = 0; y < 32; y += 3)
            for (int x = cell * 32; x < cell * 32 + 32; x += 3) {
                const uint8_t* p = at(px, x, y);
                ASSERT_EQ(p[0], 255) << x << "," << y;
                ASSERT_EQ(p[1], 0) << x << "," << y;
            }
    // The W in cell (0, 1) draws green ink over the paper.
    int green = 0;
    for (int y = 32; y < 64; y++)
        for (int x = 0; x < 32; x++) green += at(px, x, y)[1] > 100;
    EXPECT_GT(green, 10);
    // Blink 25: no cursor in cell (1, 1).
    EXPECT_EQ(at(px, 48, 48)[1], 0);
    EXPECT_EQ(at(px, 48, 48)[0], 255);

    clear();
    textConsole.blink = 26.0f;
    run("", std::string(setUp) + "drawConsoleBorder(1, 0, 0, 128, 128);");
    px = pixels();
    const uint8_t* cursor = at(px, 48, 48);
    EXPECT_NEAR(cursor[0], 255, 2);  // half white over red
    EXPECT_NEAR(cursor[1], 128, 3);
    EXPECT_NEAR(cursor[2], 128, 3);
    // Without show, no cursor at 26 either.
    clear();
    textConsole.blink = 26.0f;
    run("", std::string(setUp) + "drawConsoleBorder(0, 0, 0, 128, 128);");
    px = pixels();
    EXPECT_EQ(at(px, 48, 48)[1], 0);
    EXPECT_EQ(renderDevice.depthTestOn, 1);
    timeDT = savedDt;
}

TEST_F(TextNatives, FormattedTextsDrawAtFractionsOfTheTarget)
{
    needEngineTextFont();
    run("", "resetTextParam();\nsetiTextParam(42);\ndrawTextParam(\"%d\", 0.5, 0.5, 1.0, 1.0, 1.0, 0.5);");
    std::vector<uint8_t> px = pixels();
    EXPECT_GT(litCount(px, 128, 128, kSide, kSide), 10);
    EXPECT_EQ(litCount(px, 0, 0, 128, 128), 0);
    clear();
    run("", "resetTextParam();\nsetiTextParam(42);\ndrawRightTextParam(\"%d\", 0.5, 0.5, 1.0, 1.0, 1.0, 0.5);");
    px = pixels();
    EXPECT_GT(litCount(px, 0, 128, 128, kSide), 10);
    EXPECT_EQ(litCount(px, 129, 0, kSide, kSide), 0);
    clear();
    run("", "resetTextParam();\ndrawCenteredTextParam(\"WW\", 0.5, 0.25, 1.0, 1.0, 1.0, 0.5);");
    px = pixels();
    EXPECT_GT(litCount(px, 100, 64, 128, 128), 5);
    EXPECT_GT(litCount(px, 128, 64, 156, 128), 5);
}

TEST_F(TextNatives, ProjectedTextIsCentredOnTheWorldPointsPixel)
{
    needEngineTextFont();
    Matrix4 saved[kDeviceMatrixCount];
    std::copy_n(renderDevice.matrices, kDeviceMatrixCount, saved);
    mat4Identity(&renderDevice.matrices[kViewMatrix]);
    mat4Identity(&renderDevice.matrices[kProjectionMatrix]);
    Matrix4& screen = renderDevice.matrices[kScreenMatrix];
    mat4Identity(&screen);
    screen[0] = 128.0f;  // clip x, y to pixels, y downwards
    screen[5] = -128.0f;
    screen[12] = 128.0f;
    screen[13] = 128.0f;
    // (0.5, 0, 0) lands at pixel (192, 128).
    run("", "resetTextParam();\ndrawText3DParam(\"WW\", 0.5, 0.0, 0.0, 1.0, 1.0, 1.0, 0.5);");
    const std::vector<uint8_t> px = pixels();
    std::copy_n(saved, kDeviceMatrixCount, renderDevice.matrices);
    EXPECT_GT(litCount(px, 160, 128, 192, 192), 5);
    EXPECT_GT(litCount(px, 192, 128, 224, 192), 5);
    EXPECT_EQ(litCount(px, 0, 0, 150, kSide), 0);
    EXPECT_EQ(litCount(px, 0, 0, kSide, 127), 0);
}

TEST_F(TextNatives, CircleOutlineLeavesDepthOffAndNaNDrawsNothing)
{
    run("", "drawCircle(128.0, 128.0, 60.0, 1.0, 1.0, 1.0);");
    std::vector<uint8_t> px = pixels();
    EXPECT_GT(litCount(px, 186, 120, 190, 136), 0);  // the right end of the circle
    EXPECT_EQ(litCount(px, 100, 100, 156, 156), 0);  // an outline only
    EXPECT_EQ(renderDevice.depthTestOn, 0);
    setRenderState(&renderDevice, 1, 1);
    clear();
    ScriptVariable cells[kScriptMaxParams] = {};
    const ScriptBinding* circle = nativeRecordOf("int drawCircle(float x,float y,float R,float r,float g,float b)");
    ASSERT_NE(circle, nullptr);
    cells[0].floatValue = std::nanf("");
    cells[2].floatValue = 10.0f;
    cells[3].floatValue = 1.0f;
    EXPECT_EQ(circle->intRoutine(cells), 0);
    EXPECT_EQ(litCount(pixels(), 0, 0, kSide, kSide), 0);
}

TEST_F(TextNatives, QuadCellsWithoutAVectorAreRefused)
{
    for (const char* signature : {"int draw3DQuad(vector A,vector B,vector C,vector D,float r,float g,float b,float a)",
                                  "int draw3DQuadUV(vector A,vector B,vector C,vector D,float u1,float v1,float "
                                  "u2,float v2,float r,float g,float b,float a)"}) {
        const ScriptBinding* record = nativeRecordOf(signature);
        ASSERT_NE(record, nullptr) << signature;
        ASSERT_NE(record->intRoutine, nullptr) << signature;
        ScriptVariable cells[kScriptMaxParams] = {};
        EXPECT_EQ(record->intRoutine(cells), -1) << signature;
    }
    // Four vectors draw the quad (with the identity matrices it covers the target's centre).
    const std::string drawn = run("vector A;\nvector B;\nvector C;\nvector D;\n",
                                  "A.x = -0.5; A.y = -0.5; A.z = 0.5;\nB.x = 0.5; B.y = -0.5; B.z = 0.5;\n"
                                  "C.x = 0.5; C.y = 0.5; C.z = 0.5;\nD.x = -0.5; D.y = 0.5; D.z = 0.5;\n"
                                  "echoInt(draw3DQuad(A, B, C, D, 1.0, 1.0, 1.0, 1.0));");
    EXPECT_EQ(drawn, "0\n");
}

}  // namespace
