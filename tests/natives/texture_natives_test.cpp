// The texture pixel, script image and image loading natives called from
// scripts over texture slots the test makes: 4 x 4 colour and
// bump slots 3 of a scene of its own, images read from PNG files written by
// tests/natives/png_tool.py (zlib only) and saved images parsed back by it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "natives/file_table.h"
#include "natives/image_loading.h"
#include "natives/script_images.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/natives/script_cases.h"

#ifndef KRU_SOURCE_DIR
// Without a value from the build, the data and tool paths are relative to the working directory,
// which then has to be the source root.
#define KRU_SOURCE_DIR "."
#endif

namespace {

constexpr int kSide = 4;
// The trailing slash matters, because this becomes packageFilePrefix and the scripts' bare file
// names follow it directly.
const std::string kData = std::string(KRU_SOURCE_DIR) + "/tests/natives/data/";
const std::string kTool = std::string(KRU_SOURCE_DIR) + "/tests/natives/png_tool.py";

// Two private scenes, with the fixture saving and restoring the globals that the natives read:
// both scene pointers and the file prefix. Scripts run through numbers(), and the tests then
// compare the printed values and look into the slots directly.
class TextureNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContextPtr second = makeSceneContext();
    SceneContext* savedCurrent = nullptr;
    SceneContext* savedTexture = nullptr;
    char savedPrefix[kScriptFolderSize] = {};

    void SetUp() override
    {
        savedCurrent = currentScene;
        savedTexture = textureScene;
        std::memcpy(savedPrefix, packageFilePrefix, sizeof savedPrefix);
        std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", kData.c_str());
        currentScene = scene.get();
        textureScene = scene.get();
        makeSlot(scene.get(), 3, kSide, kSide, true);
        // Script images belong to the process and not to a scene, so those of an earlier test have
        // to go.
        freeAllScriptImages();
    }
    void TearDown() override
    {
        // Image loads may still be running and writing to slots, so they must end before any
        // pixels are freed.
        waitImageLoads();
        for (SceneContext* s : {scene.get(), second.get()}) {
            SceneTextureTables* t = sceneTextureTables(s);
            // The whole table is walked because natives can allocate pixels themselves, as pokeG
            // does for slot 5.
            for (int n = 0; n < kSceneTextureCount; n++) {
                for (TextureSlot* slot : {&t->textures[n], &t->bumps[n]}) {
                    std::free(slot->pixels);
                    std::free(slot->normalMap);
                    // Clears the pointers just freed, so that the scene cannot use them or free
                    // them again.
                    resetTextureSlot(slot);
                }
            }
        }
        freeAllScriptImages();
        currentScene = savedCurrent;
        textureScene = savedTexture;
        std::memcpy(packageFilePrefix, savedPrefix, sizeof savedPrefix);
    }

    // Colour and bump slot n of a scene, in use, w x h, with or without pixel copies.
    void makeSlot(SceneContext* s, int n, int w, int h, bool withPixels)
    {
        SceneTextureTables* t = sceneTextureTables(s);
        for (int table : {kTextureTableColour, kTextureTableBump}) {
            TextureSlot* slot = textureSlotAt(t, table, n);
            slot->inUse = 1;
            slot->width = w;
            slot->height = h;
            const int bpp = textureTableBytesPerPixel(table);
            if (withPixels) {
                // The buffer comes from malloc because TearDown and the natives release it with
                // free. Call makeSlot once per slot of a scene, since it does not release a buffer
                // already there.
                slot->pixels = (uint8_t*)std::malloc((size_t)w * h * bpp);
                // Byte i holds i + 1, so in a 4 x 4 slot a value tells its own offset: colour runs
                // from 1 to 64 and bump from 1 to 16.
                for (int i = 0; i < w * h * bpp; i++) slot->pixels[i] = (uint8_t)(i + 1);
            }
        }
    }
    // With no argument this means the fixture's first scene.
    SceneTextureTables* tables(SceneContext* s = nullptr) { return sceneTextureTables(s ? s : scene.get()); }

    // The numbers echoInt printed, in order.
    std::vector<int> numbers(const std::string& statements, const std::string& globals = "")
    {
        // A script that fails is reported with its text, but the test goes on with whatever was
        // printed.
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        std::vector<int> out;
        std::istringstream words(r.output);
        int v;
        while (words >> v) out.push_back(v);
        return out;
    }
};

TEST_F(TextureNatives, PeekAndPokeRoundTripOnAFourByFourSlot)
{
    // pokeR stores the low 8 bits, so 300 reads back as 44. Reads outside the picture or the
    // table, or of the unused slot 4, give 0, and the pokes there are ignored.
    EXPECT_EQ(numbers("pokeR(3,1,2,300);\npokeG(3,1,2,7);\npokeB(3,1,2,8);\npokeA(3,1,2,9);\n"
                      "echoInt(peekR(3,1,2));\nechoInt(peekG(3,1,2));\nechoInt(peekB(3,1,2));\n"
                      "echoInt(peekA(3,1,2));\npokeRGB(3,3,3,11,12,13);\nechoInt(peekB(3,3,3));\n"
                      "pokeBump(3,2,1,77);\nechoInt(peekBump(3,2,1));\n"
                      "echoInt(peekR(3,4,0));\nechoInt(peekR(3,0,-1));\nechoInt(peekR(448,0,0));\n"
                      "echoInt(peekR(-1,0,0));\nechoInt(peekR(4,0,0));\npokeR(3,4,0,5);\npokeR(500,0,0,5);\n"
                      "echoInt(isTextureUsed(3));\nechoInt(isTextureUsed(4));\nechoInt(isBumpUsed(3));\n"
                      "echoInt(getTextureX(3));\nechoInt(getBumpY(3));\nechoInt(getTextureX(9999));\n"),
              (std::vector<int>{300 & 0xff, 7, 8, 9, 13, 77, 0, 0, 0, 0, 0, 1, 0, 1, 4, 4, 0}));
    EXPECT_EQ(tables()->pendingUploads[3][0], 1);
    EXPECT_EQ(tables()->pendingUploads[3][1], 1);
    // Pixel (3, 3) has its alpha at byte 63, which still holds the 64 written by makeSlot.
    EXPECT_EQ(tables()->textures[3].pixels[(3 + 3 * 4) * 4 + 3], (uint8_t)(((3 + 3 * 4) * 4 + 3) + 1));  // RGB keeps A
}

TEST_F(TextureNatives, PokeOnASlotWithoutACopyZeroesTheOtherChannels)
{
    makeSlot(scene.get(), 5, kSide, kSide, false);
    // The first peek finds no pixels and gives 0. The poke then creates the copy, and everything
    // except the poked byte starts at zero.
    EXPECT_EQ(numbers("echoInt(peekR(5,0,0));\npokeG(5,1,1,200);\nechoInt(peekG(5,1,1));\n"
                      "echoInt(peekR(5,1,1));\nechoInt(peekA(5,1,1));\nechoInt(peekG(5,0,0));\n"),
              (std::vector<int>{0, 200, 0, 0, 0}));
    ASSERT_NE(tables()->textures[5].pixels, nullptr);
}

TEST_F(TextureNatives, SetDataTextureIsSeenByPeeksAtOnceAndUploadsOnlyWhenAsked)
{
    const std::string globals = "char buf[64];\nchar small[8];\nint i;\n";
    // The 4 x 4 picture takes all 64 bytes, 100 to 163. The next three calls change nothing: small
    // has 8 bytes where 64 are needed, 8 x 8 would need 256, and no variable is called nothing.
    // getDataTexture with 2 x 1 writes 8 bytes, so buf[7] is 107 and buf[8] stays 0.
    EXPECT_EQ(numbers("for(i=0;i<64;i++) buf[i]=i+100;\nsetDataTexture(3,\"buf\",4,4);\n"
                      "echoInt(peekR(3,0,0));\nechoInt(peekA(3,3,3));\n"
                      "small[0]=1;\nsetDataTexture(3,\"small\",4,4);\nechoInt(peekR(3,0,0));\n"
                      "setDataTexture(3,\"buf\",8,8);\nechoInt(peekR(3,0,0));\n"
                      "setDataTexture(3,\"nothing\",1,1);\nechoInt(peekR(3,0,0));\n"
                      "for(i=0;i<64;i++) buf[i]=0;\ngetDataTexture(3,\"buf\",2,1);\n"
                      "echoInt(buf[0]);\nechoInt(buf[7]);\nechoInt(buf[8]);\n",
                      globals),
              (std::vector<int>{100, 163, 100, 100, 100, 100, 107, 0}));
    EXPECT_EQ(tables()->pendingUploads[3][0], 0);  // no upload until asked
    // The echo only gives numbers() something to return; the real check is the upload mark below.
    EXPECT_EQ(numbers("updateTextureWith(3);\nechoInt(0);\n"), std::vector<int>{0});
    EXPECT_EQ(tables()->pendingUploads[3][0], 1);
}

TEST_F(TextureNatives, FloodTextureImageRepeatsEachSourcePixelInBlocks)
{
    const std::string globals = "char px[16];\nint i;\n";
    std::vector<int> got = numbers(
        "for(i=0;i<16;i++) px[i]=10*(i+1);\nechoInt(copyToImage(7,\"px\",2,2,0));\n"
        "floodTextureImage(3,7);\n"
        "echoInt(peekR(3,0,0));\nechoInt(peekR(3,1,1));\nechoInt(peekR(3,2,0));\n"
        "echoInt(peekR(3,3,1));\nechoInt(peekG(3,0,3));\nechoInt(peekA(3,3,3));\n"
        "echoInt(typeImage(7));\nechoInt(valueImageW(7));\n",
        globals);
    EXPECT_EQ(got, (std::vector<int>{0, 10, 10, 50, 50, 100, 160, 1, 2}));
    EXPECT_EQ(tables()->pendingUploads[3][0], 1);
}

TEST_F(TextureNatives, GreyAndColourImageEntriesAnswerOnlyTheirOwnReads)
{
    const std::string globals = "char px[16];\nchar out[4];\nint i;\n";
    // The last argument of copyToImage is 0 for colour and 1 for grey, while typeImage answers the
    // other way round: 1 for colour, 0 for grey. A read of the wrong kind gives 0, as do positions
    // and image numbers out of range.
    EXPECT_EQ(numbers("for(i=0;i<16;i++) px[i]=i+1;\ncopyToImage(1,\"px\",2,2,0);\ncopyToImage(2,\"px\",4,4,1);\n"
                      "echoInt(getImageGray(1,0,0));\nechoInt(getImageR(1,1,0));\n"
                      "echoInt(typeImage(2));\nechoInt(getImageGray(2,1,1));\nechoInt(getImageR(2,1,1));\n"
                      "echoInt(getImageGray(2,4,0));\nechoInt(getImageR(64,0,0));\nechoInt(getImageGray(-1,0,0));\n"
                      "echoInt(copyToImage(3,\"none\",2,2,0));\nechoInt(copyImage(2,\"none\"));\n"
                      "echoInt(copyImage(1,\"out\"));\nechoInt(out[0]);\n"
                      "echoInt(copyImage(2,\"px\"));\nechoInt(px[5]);\n"
                      "freeImage(2);\nechoInt(getImageGray(2,1,1));\nechoInt(valueImageH(2));\n",
                      globals),
              (std::vector<int>{0, 5, 0, 6, 0, 0, 0, 0, -1, -1, 0, 0, 0, 6, 0, 4}));
}

TEST_F(TextureNatives, TextureSlotNativesActOnTheTextureScene)
{
    makeSlot(second.get(), 3, 8, 2, true);
    // currentScene stays on the first scene, which separates the two groups of natives:
    // getTextureX reads 8 from the texture scene, getTextureWidth reads 4 from the current one.
    // Pixel (7, 1) exists only in the 8 x 2 slot.
    textureScene = second.get();
    EXPECT_EQ(numbers("echoInt(getTextureX(3));\nechoInt(getTextureWidth(3));\npokeR(3,7,1,42);\n"
                      "echoInt(peekR(3,7,1));\n"),
              (std::vector<int>{8, 4, 42}));
    EXPECT_EQ(tables(second.get())->pendingUploads[3][0], 1);
    EXPECT_EQ(tables()->pendingUploads[3][0], 0);
}

TEST_F(TextureNatives, NoiseReadsTheBuiltInTableAndResetRestoresIt)
{
    buildNoiseTexels();
    // The table has rows of 256 texels with 4 bytes each. Position (9, 5) starts at byte (5 * 256
    // + 9) * 4 = 5156; randomTexture1 gives that byte and randomTexture2 the one after it.
    const int r = noiseTexels[(5 * 256 + 9) * 4], g = noiseTexels[(5 * 256 + 9) * 4 + 1];
    EXPECT_EQ(numbers("echoInt(randomTexture1(9,5));\nechoInt(randomTexture2(9,5));\n"
                      "echoInt(randomTexture1(256,0));\nechoInt(randomTexture2(0,-1));\n"),
              (std::vector<int>{r, g, 0, 0}));
    const uint8_t built = noiseTexels[0];
    // Flipping all the bits is certain to change the byte, so the check below fails unless
    // randomReset rebuilds the table.
    noiseTexels[0] ^= 0xff;
    numbers("randomReset();\n");
    EXPECT_EQ(noiseTexels[0], built);
}

// The bytes of a file of the test data, and the expected pixels of the
// generated fixtures.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Has to agree with the generated data file. Byte 63, the last alpha, is 63 * 13 + 5 = 824, which
// is 56 mod 256.
int rgbaFixture(int i) { return (i * 13 + 5) % 256; }  // rgba4.png, byte i
int rgbFixture(int i) { return (i * 29 + 3) % 256; }   // rgb4.j2k (from a P6 file), byte i

TEST_F(TextureNatives, LoadImageDecodesIndependentlyWrittenPngAndJpeg2000Files)
{
    std::vector<int> got = numbers(
        "loadImage(0,\"rgba4.png\");\nloadImage(1,\"rgb4.j2k\");\nloadImage(2,\"grey4.png\");\n"
        "echoInt(valueImageW(0));\nechoInt(getImageR(0,1,2));\nechoInt(getImageA(0,3,3));\n"
        "echoInt(valueImageH(1));\nechoInt(getImageG(1,2,1));\nechoInt(getImageA(1,2,1));\n"
        "echoInt(typeImage(2));\nechoInt(getImageGray(2,3,2));\n"
        "loadImage(3,\"rgba4.gif\");\nechoInt(valueImageW(3));\n"
        "loadImage(0,\"missing.png\");\nechoInt(getImageR(0,1,2));\n");
    EXPECT_EQ(got, (std::vector<int>{4, rgbaFixture((1 + 2 * 4) * 4), rgbaFixture(63), 4,
                                     rgbFixture((2 + 1 * 4) * 3 + 1), 255, 0, (3 + 2 * 4) * 16, 0, 0}));
}

TEST_F(TextureNatives, LoadImageMemTakesTheExtensionAsGiven)
{
    const std::vector<uint8_t> png = fileBytes(kData + "rgba4.png");
    // The array is exactly as long as the file, which makes n+100 in the script a length beyond
    // its end.
    const std::string globals = "char b[" + std::to_string(png.size()) + "];\nint n;\n";
    std::string read = "n=" + std::to_string(png.size()) + ";\n";
    // The file reaches the script as one assignment per byte, so the decoder reads it from a
    // script array.
    for (size_t i = 0; i < png.size(); i++) read += "b[" + std::to_string(i) + "]=" + std::to_string(png[i]) + ";\n";
    // The extension is compared with its case: "png" leaves the image empty and "PNG" decodes it.
    // The return value does not tell these apart, as both give 0; only the unknown variable gives
    // -1. That is why a size or a pixel is read after most calls.
    EXPECT_EQ(numbers(read + "echoInt(loadImageMem(0,\"png\",\"b\",n));\nechoInt(valueImageW(0));\n"
                             "echoInt(loadImageMem(0,\"PNG\",\"b\",n));\nechoInt(getImageR(0,1,2));\n"
                             "echoInt(loadImageMem(1,\"PNG\",\"b\",n+100));\nechoInt(valueImageW(1));\n"
                             "echoInt(loadImageMem(0,\"PNG\",\"none\",n));\nechoInt(getImageR(0,1,2));\n"
                             "echoInt(loadImageMem(64,\"PNG\",\"b\",n));\n",
                      globals),
              (std::vector<int>{0, 0, 0, rgbaFixture((1 + 2 * 4) * 4), 0, 0, -1, 0, 0}));
}

TEST_F(TextureNatives, SlotLoadsReplaceOnlySlotsOfTheImagesSizeAndKind)
{
    makeSlot(scene.get(), 6, 2, 2, true);
    // A copy of all 16 bytes of the 2 x 2 slot, to show that the 4 x 4 image leaves it alone.
    const std::vector<uint8_t> before6(tables()->textures[6].pixels, tables()->textures[6].pixels + 16);
    numbers(
        "loadImageTexture(3,\"rgba4.png\");\nloadImageTexture(6,\"rgba4.png\");\n"
        "loadImageBump(3,\"rgba4.png\");\nloadImageNormals(6,\"rgba4.png\");\nloadImageTexture(9,\"rgba4.png\");\n");
    // The script can end before its loads do, so the slots may only be examined after this wait.
    waitImageLoads();
    const TextureSlot& t3 = tables()->textures[3];
    for (int i = 0; i < 64; i++) ASSERT_EQ(t3.pixels[i], rgbaFixture(i)) << i;
    EXPECT_EQ(tables()->pendingUploads[3][0], 1);
    EXPECT_EQ(std::vector<uint8_t>(tables()->textures[6].pixels, tables()->textures[6].pixels + 16), before6);
    EXPECT_EQ(tables()->pendingUploads[6][0], 0);
    EXPECT_EQ(tables()->bumps[3].normalMap, nullptr);  // an RGBA image is no height map
    EXPECT_EQ(tables()->pendingUploads[3][1], 0);
    EXPECT_EQ(tables()->bumps[6].normalMap, nullptr);  // wrong size
    EXPECT_FALSE(tables()->textures[9].inUse);

    // A grey image of the right size is accepted as a height map, and the RGBA one is taken as
    // normals directly.
    numbers("loadImageBump(3,\"grey4.png\");\nloadImageNormals(3,\"rgba4.png\");\n");
    waitImageLoads();
    EXPECT_NE(tables()->bumps[3].normalMap, nullptr);
    EXPECT_EQ(tables()->pendingUploads[3][1], 1);
    // Byte 5 still has makeSlot's value 5 + 1, as the loads fill normalMap and not pixels.
    EXPECT_EQ(tables()->bumps[3].pixels[5], 6);  // the height map itself is kept
}

// Runs the reference reader over a PNG file: "W H COLOURTYPE" and the bytes.
std::vector<int> referenceRead(const std::string& path)
{
    // The system interpreter starts fastest; a version manager's shim may not.
    const std::string python = KRU_PYTHON;
    // The paths stand in single quotes for the shell, so they must not contain one themselves.
    const std::string command = python + " '" + kTool + "' read '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    std::vector<int> out;
    // An empty result stands for failure, so callers assert the size before they index into it.
    if (!p) return out;
    int v;
    while (std::fscanf(p, "%d", &v) == 1) out.push_back(v);
    pclose(p);
    return out;
}

TEST_F(TextureNatives, SaveImageWritesPngsTheReferenceReaderAccepts)
{
    // A writable array is needed, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/kru-texture-natives-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Sends the bare names in saveImage to the new folder; TearDown restores the old prefix.
    std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s/", folder);
    const std::string globals = "char px[64];\nint i;\n";
    numbers(
        "for(i=0;i<64;i++) px[i]=i*3;\ncopyToImage(0,\"px\",4,4,0);\nsaveImage(0,\"rgb.png\");\n"
        "copyToImage(1,\"px\",4,4,1);\nsaveImage(1,\"grey.png\");\nsaveImage(5,\"empty.png\");\n",
        globals);
    std::vector<int> rgb = referenceRead(std::string(folder) + "/rgb.png");
    // Three header numbers come first, then 16 pixels of 3 bytes.
    ASSERT_EQ(rgb.size(), 3u + 48u);
    EXPECT_EQ(rgb[2], 2);  // RGB without alpha
    // The source has 4 bytes per pixel and the file 3, so the indexes drift apart. Green of pixel
    // 5 is source byte 21, value 63, and sits at 3 + 15 + 1 = 19 in the result.
    for (int p = 0; p < 16; p++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(rgb[3 + p * 3 + c], (p * 4 + c) * 3 % 256) << p;
    std::vector<int> grey = referenceRead(std::string(folder) + "/grey.png");
    ASSERT_EQ(grey.size(), 3u + 16u);
    // Colour type 0 is greyscale in PNG.
    EXPECT_EQ(grey[2], 0);
    for (int p = 0; p < 16; p++) EXPECT_EQ(grey[3 + p], p * 3);
    // Image 5 was never filled, and saving it creates no file.
    EXPECT_FALSE(std::ifstream(std::string(folder) + "/empty.png").good());
    std::remove((std::string(folder) + "/rgb.png").c_str());
    std::remove((std::string(folder) + "/grey.png").c_str());
    // rmdir removes only an empty folder, so both pictures are deleted first.
    rmdir(folder);
}

TEST_F(TextureNatives, SaveImageOfADownloadedSceneStaysInItsAllowedFolders)
{
    setScriptWritesConfined(true);
    const std::string target = "/proc/kru-texture-natives-refused.png";
    numbers("char px[16];\ncopyToImage(0,\"px\",2,2,0);\nsaveImage(0,\"" + target + "\");\n");
    // The setting is global and would also hold for later tests, so it is switched off straight
    // after the script. A failed check inside numbers() does not stop the test, so this line is
    // still reached.
    setScriptWritesConfined(false);
    EXPECT_FALSE(std::ifstream(target).good());
}

TEST_F(TextureNatives, BumpFloodsFillOnlyMatchingSlots)
{
    const std::string globals = "char h[16];\nchar g[4];\nint i;\n";
    // Position (1, 1) is h[5] = 55, and the 2 x 2 call does not fit the slot, so 55 stays. The
    // grey image 10, 20, 30, 40 then fills one quarter of the slot with each value, and the empty
    // image 63 changes nothing.
    EXPECT_EQ(numbers("for(i=0;i<16;i++) h[i]=i+50;\nfloodBump(3,\"h\",4,4);\nechoInt(peekBump(3,1,1));\n"
                      "floodBump(3,\"h\",2,2);\nechoInt(peekBump(3,1,1));\n"
                      "for(i=0;i<4;i++) g[i]=10*(i+1);\ncopyToImage(4,\"g\",2,2,1);\nfloodBumpImage(3,4);\n"
                      "echoInt(peekBump(3,0,0));\nechoInt(peekBump(3,3,0));\nechoInt(peekBump(3,0,3));\n"
                      "echoInt(peekBump(3,3,3));\nfloodBumpImage(3,63);\nechoInt(peekBump(3,3,3));\n",
                      globals),
              (std::vector<int>{55, 55, 10, 20, 30, 40, 40}));
    EXPECT_EQ(tables()->pendingUploads[3][1], 1);
}

TEST_F(TextureNatives, FreeRessourceTextureDropsThePixelCopiesAndKeepsTheSlot)
{
    // Only slot 3 has something to free, so only it answers 1. It stays in use without pixels,
    // which is why isTextureUsed gives 1 and peekR gives 0. The last two calls pass numbers
    // outside the table, and the script must still end normally.
    EXPECT_EQ(numbers("echoInt(freeRessourceTexture(3));\nechoInt(freeRessourceTexture(4));\n"
                      "echoInt(freeRessourceTexture(448));\nechoInt(isTextureUsed(3));\nechoInt(peekR(3,0,0));\n"
                      "freeObsoleteDataTexture(-1);\nfreeTexture(9999);\n"),
              (std::vector<int>{1, 0, 0, 1, 0}));
    EXPECT_EQ(tables()->textures[3].pixels, nullptr);
    EXPECT_EQ(tables()->bumps[3].pixels, nullptr);
}

}  // namespace
