// The sprite natives through scripts, drawing into the 256 x 256 SECONDARY1
// surface of the process's device: sizes of present and absent sprites, the
// first of equal names, numbers outside the table drawing nothing, the
// straight and rotated quads, and the bent strip's course, end points and
// texture corners for both signs of its angle and when turned.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/sprite_table.h"

namespace {

constexpr int kQuadrantSlot = 9;

// Red, green, blue and white in the four 8 x 8 quadrants of a 16 x 16 texture.
void quadrantTexture()
{
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &px[(y * 16 + x) * 4];
            const int q = (y < 8 ? 0 : 2) + (x < 8 ? 0 : 1);
            p[0] = q == 0 || q == 3 ? 255 : 0;
            p[1] = q == 1 || q == 3 ? 255 : 0;
            p[2] = q >= 2 ? 255 : 0;
            p[3] = 255;
        }
    setTextureImage(&renderDevice, kQuadrantSlot, 16, 16, px.data(), 16, 16, 0);
}

struct SpriteNatives : SurfaceTest {
    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
        resetQuadDrawState();
        setRenderState(&renderDevice, 6, 0);
        // Culling as the engine frame leaves it for LOOP(): clockwise front faces.
        setRenderState(&renderDevice, 4, 1);
        setRenderState(&renderDevice, 4, 5);
        resetSpriteTable();
        quadrantTexture();
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        resetSpriteTable();
    }
    static std::string echoed(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    static void run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
    // The statements, then a setter that draws the pending quads while the
    // script's textures are still there.
    static void draw(const std::string& statements) { run(statements + "setAlphaBlending(BLEND_OFF);"); }
    static std::vector<int> colour(const std::vector<uint8_t>& px, int x, int y)
    {
        const uint8_t* p = at(px, x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    // The four corners' colours of the whole texture drawn straight at (20, 20, 64, 64):
    // top-left, top-right, bottom-right, bottom-left.
    std::vector<std::vector<int>> straightCorners()
    {
        draw("spriteDraw(\"all\",20,20,64,64,1.0,1.0,1.0,1.0);");
        const std::vector<uint8_t> px = pixels();
        std::vector<std::vector<int>> c = {colour(px, 26, 26), colour(px, 78, 26), colour(px, 78, 78),
                                           colour(px, 26, 78)};
        clear();
        return c;
    }
};

TEST_F(SpriteNatives, SizesOfPresentAndAbsentSprites)
{
    ASSERT_EQ(appendSprite("ball", 3, 0.0f, 0.0f, 0.5f, 0.5f), 0);
    ASSERT_EQ(appendSprite("bar", 3, 0.25f, 0.5f, 1.0f, 0.625f), 1);
    ASSERT_EQ(appendSprite("ball", 3, 0.0f, 0.0f, 0.75f, 0.25f), 2);
    const std::vector<double> v =
        echoedNumbers(echoed("echoFloat(spriteGetWidth(\"ball\"));echoFloat(spriteGetHeight(\"ball\"));"
                             "echoFloat(spriteGetWidth(\"bar\"));echoFloat(spriteGetHeight(\"bar\"));"
                             "echoFloat(spriteGetWidth(\"none\"));echoFloat(spriteGetHeight(\"bal\"));"
                             "echoFloat(spriteGetWidthById(2));echoFloat(spriteGetHeightById(2));"
                             "echoFloat(spriteGetWidthById(-1));echoFloat(spriteGetWidthById(3));"
                             "echoFloat(spriteGetHeightById(1024));"));
    // The first of the two "ball" records answers by name; number 2 is the second.
    const std::vector<double> expected = {0.5, 0.5, 0.75, 0.125, 0.0, 0.0, 0.75, 0.25, 0.0, 0.0, 0.0};
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], expected[i], 1e-6) << i;
}

TEST_F(SpriteNatives, StraightAndRotatedQuadsAndAbsentSpritesDrawNothing)
{
    ASSERT_EQ(appendSprite("all", kQuadrantSlot, 0.0f, 0.0f, 1.0f, 1.0f), 0);
    ASSERT_EQ(appendSprite("surface", kSecondary1 + 1, 0.0f, 0.0f, 1.0f, 1.0f), 1);
    // Neither a name the table lacks nor a number outside it adds a quad.
    run("spriteDraw(\"none\",0,0,64,64,1.0,1.0,1.0,1.0);spriteDrawId(2,0,0,64,64,1.0,1.0,1.0,1.0);"
        "spriteDrawId(-1,0,0,64,64,1.0,1.0,1.0,1.0);spriteDrawRot(\"none\",50,50,10,10,0.0,1.0,1.0,1.0,1.0);"
        "spriteDrawRotId(1024,50,50,10,10,0.0,1.0,1.0,1.0,1.0);"
        "spriteDrawBend(\"none\",150,200,4,100.0,20.0,90.0,1.0,1.0,1.0,1.0);");
    EXPECT_EQ(renderDevice.quadCount, 0);
    // Drawn sprites wait in the batch; a SECONDARYn texture is bound as -n.
    run("spriteDrawId(1,0,0,8,8,1.0,1.0,1.0,1.0);");
    EXPECT_EQ(renderDevice.quadCount, 1);
    EXPECT_EQ(renderDevice.textureStages[0], -2);
    flushQuads(&renderDevice);
    clear();
    // The texture's four quadrants at the quad's corners, in the given colour.
    const std::vector<std::vector<int>> c = straightCorners();
    EXPECT_NE(c[0], c[1]);
    EXPECT_NE(c[0], c[3]);
    EXPECT_NE(c[1], c[2]);
    draw("spriteDrawId(0,20,20,64,64,0.0,1.0,0.0,1.0);");
    std::vector<uint8_t> px = pixels();
    EXPECT_EQ(colour(px, 26, 26), (std::vector<int>{0, c[0][1], 0, 255}));
    EXPECT_EQ(colour(px, 19, 50)[3], 0);
    EXPECT_EQ(colour(px, 85, 50)[3], 0);
    // Centre (128, 128), half sizes 40 and 10, turned 90 degrees: upright.
    clear();
    draw("spriteDrawRot(\"all\",128,128,40,10,90.0,1.0,1.0,1.0,1.0);");
    px = pixels();
    EXPECT_EQ(colour(px, 128, 160)[3], 255);
    EXPECT_EQ(colour(px, 128, 96)[3], 255);
    EXPECT_EQ(colour(px, 160, 128)[3], 0);
    EXPECT_EQ(colour(px, 96, 128)[3], 0);
}

TEST_F(SpriteNatives, BentStripCurvesUpToTheSideOfItsAngle)
{
    ASSERT_EQ(appendSprite("all", kQuadrantSlot, 0.0f, 0.0f, 1.0f, 1.0f), 0);
    const std::vector<std::vector<int>> c = straightCorners();
    // From (150, 200) with R 100 and width 20: +90 degrees curves up to (50, 100),
    // the inner edge (radius 90) on the arc's left, v from the bottom at the start
    // to the top at the end.
    draw("spriteDrawBend(\"all\",150,200,4,100.0,20.0,90.0,1.0,1.0,1.0,1.0);");
    std::vector<uint8_t> px = pixels();
    EXPECT_EQ(colour(px, 51, 100)[3], 255);
    EXPECT_EQ(colour(px, 249, 100)[3], 0);
    EXPECT_EQ(colour(px, 150, 100)[3], 0);
    EXPECT_EQ(colour(px, 142, 191), c[3]);  // inner edge at the start: bottom-left
    EXPECT_EQ(colour(px, 156, 190), c[2]);  // outer edge at the start: bottom-right
    EXPECT_EQ(colour(px, 58, 107), c[0]);   // inner edge at the end: top-left
    EXPECT_EQ(colour(px, 59, 93), c[1]);    // outer edge at the end: top-right
    // -90 degrees mirrors it: up to (250, 100), the inner edge on the right.
    clear();
    draw("spriteDrawBend(\"all\",150,200,4,100.0,20.0,-90.0,1.0,1.0,1.0,1.0);");
    px = pixels();
    EXPECT_EQ(colour(px, 249, 100)[3], 255);
    EXPECT_EQ(colour(px, 51, 100)[3], 0);
    EXPECT_EQ(colour(px, 150, 100)[3], 0);
    EXPECT_EQ(colour(px, 157, 191), c[3]);
    EXPECT_EQ(colour(px, 143, 190), c[2]);
    EXPECT_EQ(colour(px, 241, 107), c[0]);
    EXPECT_EQ(colour(px, 240, 93), c[1]);
}

TEST_F(SpriteNatives, BentStripTurnedAboutItsStart)
{
    ASSERT_EQ(appendSprite("all", kQuadrantSlot, 0.0f, 0.0f, 1.0f, 1.0f), 0);
    // Turned by 90 degrees about (150, 50): the end (-100, -100) from the start
    // goes to (-100, +100), the arc's middle from (120.7, -20.7) to (79.3, 79.3).
    draw("spriteDrawBendRot(\"all\",150,50,8,100.0,20.0,90.0,90.0,1.0,1.0,1.0,1.0);");
    std::vector<uint8_t> px = pixels();
    EXPECT_EQ(colour(px, 51, 148)[3], 255);
    EXPECT_EQ(colour(px, 79, 79)[3], 255);
    EXPECT_EQ(colour(px, 220, 21)[3], 0);  // where a turn the other way would put the middle
    // Without the turn it is spriteDrawBend.
    clear();
    draw("spriteDrawBendRot(\"all\",150,200,4,100.0,20.0,90.0,0.0,1.0,1.0,1.0,1.0);");
    const std::vector<uint8_t> turned = pixels();
    clear();
    draw("spriteDrawBend(\"all\",150,200,4,100.0,20.0,90.0,1.0,1.0,1.0,1.0);");
    EXPECT_EQ(pixels(), turned);
}

}  // namespace

TEST(SpriteTableNatives, AddFindAndResetThroughScripts)
{
    resetSpriteTable();
    ScriptRunCapture r =
        runOpenBody("",
                    "echoInt(spriteAdd(\"ball\",3,0.0,0.0,0.5,0.5));echoInt(spriteAdd(\"ballon\",3,0.0,0.0,1.0,1.0));"
                    "echoInt(spriteAdd(\"a\",3,0.0,0.0,1.0,1.0));echoInt(spriteAdd(\"ab\",3,0.0,0.0,1.0,1.0));"
                    "echoInt(spriteId(\"ball\"));echoInt(spriteId(\"ballon\"));echoInt(spriteId(\"a\"));"
                    "echoInt(spriteId(\"ab\"));echoInt(spriteId(\"bal\"));echoFloat(spriteGetWidth(\"ballon\"));"
                    "echoInt(spriteReset());echoInt(spriteId(\"ball\"));echoInt(spriteAdd(\"ab\",3,0.0,0.0,1.0,1.0));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n1\n2\n3\n0\n1\n2\n3\n-1\n1\n0\n-1\n0\n");
    // A full table refuses the 1,025th record.
    resetSpriteTable();
    for (int i = 0; i < kSpriteTableSize; ++i) ASSERT_EQ(appendSprite("s", 0, 0, 0, 1, 1), i);
    r = runOpenBody("", "echoInt(spriteAdd(\"one more\",3,0.0,0.0,1.0,1.0));");
    EXPECT_EQ(r.output, "-1\n") << r.errors;
    resetSpriteTable();
}
