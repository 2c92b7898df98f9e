// The dialog bitmap natives as scripts call them: a script buffer of w x h x 4
// bytes (refused one byte short or for a variable that is no string), a
// texture and a grey bump map of the texture scene, an image file found by its
// base name, and -1 for a dialog that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_context.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"
#include "tests/natives/script_cases.h"
#include "ui/dialogs.h"

namespace {

struct DialogBitmapNatives : ::testing::Test {
    int dlg = -1;
    int item = -1;
    SceneContextPtr scene = makeSceneContext();
    SceneContext* savedTextureScene = nullptr;
    std::vector<uint8_t> colour, heights;

    void SetUp() override
    {
        dlg = createDialog("bitmaps", 0, 0, 100, 100);
        ASSERT_GE(dlg, 0);
        addStaticText(dlg, "label", 0, 0, 10, 10);  // item 0 is no bitmap
        item = addBitmapItem(dlg, 0, 0, 4, 4);
        ASSERT_EQ(item, 1);
        fill(0xee);
        savedTextureScene = textureScene;
        textureScene = scene.get();
    }
    void TearDown() override
    {
        textureScene = savedTextureScene;
        for (int n = 0; n < kSceneTextureCount; n++) {
            scene->textureTables.textures[size_t(n)].pixels = nullptr;  // the test's vectors
            scene->textureTables.bumps[size_t(n)].pixels = nullptr;
        }
        freeDialog(dlg);
    }
    DialogItem* bitmap() { return dialogItemAt(dlg, item); }
    void fill(uint8_t v)
    {
        std::memset(bitmap()->image->pixels, v, 64);
        bitmap()->changed = 0;
    }
    const uint8_t* px(int k, int j) { return &bitmap()->image->pixels[(j * 4 + k) * 4]; }
    std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
    std::string call(const std::string& name, const std::string& args, int d = -2, int i = -2)
    {
        return "echoInt(" + name + "(" + std::to_string(d == -2 ? dlg : d) + "," + std::to_string(i == -2 ? item : i) +
               (args.empty() ? "" : "," + args) + "));\n";
    }
};

TEST_F(DialogBitmapNatives, ScriptBufferNeedsWTimesHTimesFourBytes)
{
    const std::string globals = "char px[64];\nchar shortpx[63];\nint number;\n";
    // One byte short, a variable that is no string, no such variable, bad sizes: nothing changes.
    EXPECT_EQ(run(call("setBitmapImage", "\"shortpx\",4,4") + call("setBitmapImage", "\"number\",4,4") +
                      call("setBitmapImage", "\"nothing\",4,4") + call("setBitmapImage", "\"px\",0,4") +
                      call("setBitmapImage", "\"px\",4,-1") + call("setBitmapImage", "\"px\",2,2", dlg, 0),
                  globals),
              "0\n0\n0\n0\n0\n0\n");
    EXPECT_EQ(px(0, 0)[0], 0xee);
    EXPECT_EQ(bitmap()->changed, 0);
    // The whole buffer (zero bytes) fills the 4 x 4 bitmap.
    EXPECT_EQ(run(call("setBitmapImage", "\"px\",4,4"), globals), "0\n");
    for (int k = 0; k < 64; k++) ASSERT_EQ(bitmap()->image->pixels[k], 0) << k;
    EXPECT_EQ(bitmap()->changed, 1);
    // A 2 x 2 image of the same buffer (16 bytes of it) is enough too.
    fill(0xee);
    EXPECT_EQ(run(call("setBitmapImage", "\"shortpx\",2,2"), globals), "0\n");
    EXPECT_EQ(px(3, 3)[3], 0);
}

TEST_F(DialogBitmapNatives, MissingDialogsGiveMinusOne)
{
    const std::string four = call("setBitmapImage", "\"px\",4,4", 511) + call("setBitmapTexture", "1", 511) +
                             call("setBitmapBump", "1", 511) + call("setBitmapFile", "\"x\"", 511) +
                             call("setBitmapTexture", "1", -1) + call("setBitmapFile", "\"x\"", 512);
    EXPECT_EQ(run(four, "char px[64];\n"), "-1\n-1\n-1\n-1\n-1\n-1\n");
}

TEST_F(DialogBitmapNatives, TexturesAndBumpMapsOfTheTextureScene)
{
    colour.resize(2 * 2 * 4);
    for (size_t k = 0; k < colour.size(); k++) colour[k] = uint8_t(k * 9 + 1);
    TextureSlot& t = scene->textureTables.textures[3];
    t.inUse = 1;
    t.pixels = colour.data();
    t.width = t.height = 2;
    EXPECT_EQ(run(call("setBitmapTexture", "3")), "0\n");
    EXPECT_EQ(px(0, 0)[0], colour[0]);
    EXPECT_EQ(px(3, 3)[3], colour[15]);  // 2 x 2 blocks
    EXPECT_EQ(px(2, 1)[1], colour[5]);

    heights = {10, 20, 30, 40};
    TextureSlot& b = scene->textureTables.bumps[3];
    b.inUse = 1;
    b.pixels = heights.data();
    b.width = b.height = 2;
    fill(0xee);
    EXPECT_EQ(run(call("setBitmapBump", "3")), "0\n");
    const uint8_t want[4] = {40, 40, 40, 255};
    EXPECT_EQ(std::memcmp(px(3, 2), want, 4), 0);
    EXPECT_EQ(px(0, 0)[2], 10);
    EXPECT_EQ(bitmap()->changed, 1);

    // Nothing to copy: numbers outside the table, slots not in use, without
    // pixels, or while a detail worker decodes into them.
    fill(0xee);
    scene->bumpDetailState[3] = kDetailDecoding;
    t.pixels = nullptr;
    EXPECT_EQ(run(call("setBitmapTexture", "3") + call("setBitmapTexture", "448") + call("setBitmapTexture", "-1") +
                  call("setBitmapTexture", "4") + call("setBitmapBump", "3") + call("setBitmapBump", "448")),
              "0\n0\n0\n0\n0\n0\n");
    EXPECT_EQ(px(0, 0)[0], 0xee);
    EXPECT_EQ(bitmap()->changed, 0);
    scene->bumpDetailState[3] = kDetailIdle;
}

TEST_F(DialogBitmapNatives, ImageFilesAreFoundByTheirBaseName)
{
    const std::string data = KRU_TEST_DATA_DIR;
    // No bitmap4.png: the JPEG 2000 file bitmap4.jp2 (4 x 4 RGB bytes (i x 29 + 3) mod 256).
    EXPECT_EQ(run(call("setBitmapFile", "\"" + data + "/bitmap4.tga\"")), "0\n");
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = &bitmap()->image->pixels[i * 4];
        for (int c = 0; c < 3; c++) ASSERT_EQ(p[c], ((i * 3 + c) * 29 + 3) % 256) << i << " " << c;
        ASSERT_EQ(p[3], 255) << i;
    }
    // A PNG comes first: rgba4.png, 4 x 4 bytes (i x 13 + 5) mod 256, alpha kept.
    EXPECT_EQ(run(call("setBitmapFile", "\"" + data + "/rgba4\"")), "0\n");
    for (int i = 0; i < 64; i++) ASSERT_EQ(bitmap()->image->pixels[i], (i * 13 + 5) % 256) << i;
    // A grey PNG becomes (g, g, g, 255).
    EXPECT_EQ(run(call("setBitmapFile", "\"" + data + "/grey4.png\"")), "0\n");
    EXPECT_EQ(px(1, 0)[0], 16);
    EXPECT_EQ(px(1, 0)[2], 16);
    EXPECT_EQ(px(1, 0)[3], 255);
    // No such file, or an item that is no bitmap: the bitmap stays as it was.
    fill(0xee);
    EXPECT_EQ(run(call("setBitmapFile", "\"" + data + "/no-such-image\"") +
                  call("setBitmapFile", "\"" + data + "/rgba4\"", dlg, 0)),
              "0\n0\n");
    EXPECT_EQ(px(0, 0)[0], 0xee);
    EXPECT_EQ(bitmap()->changed, 0);
}

}  // namespace
