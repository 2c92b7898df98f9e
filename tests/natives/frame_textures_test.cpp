// The animated texture natives called from scripts on the GL
// test device: GIF files written with giflib and a small JP2 video in a
// folder of the test's own, played into colour and bump slots of a scene of
// the test's own; the frame delays, the white fill past the end, the alpha
// variants, the bump slot check, the frame choice by time, the quad mapping,
// the texture scene choice and the video slot routines.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/secondary_scenes.h"
#include "natives/file_table.h"
#include "natives/secondary_scene_entry.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/gif_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/video_textures.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "tests/scene/video_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// giflib calls this for each piece of encoded output. UserData is the pointer makeGif hands to
// EGifOpen, and giflib takes a return value other than n as a write error, so the whole piece is
// appended and n returned.
int writeOut(GifFileType* gif, const GifByteType* data, int n)
{
    auto* out = (Bytes*)gif->UserData;
    out->insert(out->end(), data, data + n);
    return n;
}

// A 4 x 4 animation: frame i is solid palette colour colours[i] (1 red,
// 2 green, 3 blue) shown for delays[i] hundredths.
Bytes makeGif(const std::vector<int>& colours, const std::vector<int>& delays)
{
    // giflib colour maps need a power of two as their size, so black fills index 0 and the three
    // test colours make it four.
    static const GifColorType palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, writeOut, &err);
    // Asks for the 89a header, the version that has graphics control extensions. It has to come
    // before EGifPutScreenDesc, which writes the header.
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(4, palette);
    EGifPutScreenDesc(gif, 4, 4, 8, 0, map);
    for (size_t f = 0; f < colours.size(); ++f) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = delays[f];
        // The zeroed block would name colour 0 as transparent; this value leaves the transparency
        // flag unset.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        // A graphics control extension applies to the image that follows it, so each frame's delay
        // is written before its descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)len, ext);
        EGifPutImageDesc(gif, 0, 0, 4, 4, false, nullptr);
        std::vector<GifPixelType> row(4, GifPixelType(colours[f]));
        for (int y = 0; y < 4; ++y) EGifPutLine(gif, row.data(), 4);
    }
    // Closing writes the trailer through writeOut, so the bytes are complete only after this call.
    // giflib took its own copy of the map with the screen descriptor, which leaves this one to be
    // freed here.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The script texts below write these numbers as literals (5 for kTex, 6 for kBump), so a change
// here must be made there too.
constexpr int kTex = 5, kBump = 6, kNoDeviceTex = 9;

// Each test gets a scene of its own as both current and texture scene, with one colour slot and
// one bump slot of 8 x 8, and a temporary folder as the place scripts load files from. The globals
// replaced for this are saved and put back around the test.
struct FrameTextures : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* savedCurrent = nullptr;
    SceneContext* savedTexture = nullptr;
    char savedPrefix[kScriptFolderSize] = {};
    std::string folder;

    void SetUp() override
    {
        SurfaceTest::SetUp();
        // The globals are saved before the first assertion that can leave SetUp, because gtest
        // runs TearDown even then and it restores from these copies.
        savedCurrent = currentScene;
        savedTexture = textureScene;
        std::memcpy(savedPrefix, packageFilePrefix, sizeof savedPrefix);
        char dir[] = "/tmp/kru_frame_textures_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        // The trailing slash lets a script's plain "anim.gif" resolve to the file in the folder.
        std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s/", dir);
        currentScene = scene.get();
        textureScene = scene.get();
        // Frame 0 is red for 7 hundredths and frame 1 green for 20; the delays and colours
        // expected below rest on this.
        writeFile(folder + "/anim.gif", makeGif({1, 2}, {7, 20}));
        std::vector<uint8_t> grey(4 * 4 * 4, 128);
        // The frame natives want the texture loaded on the device as well as a slot in the scene's
        // tables, so kTex gets both. Its grey content is never compared.
        setTextureImage(&renderDevice, kTex, 4, 4, grey.data(), 4, 4, 1);
        makeSlot(kTextureTableColour, kTex, 8, 8);
        makeSlot(kTextureTableBump, kBump, 8, 8);
    }
    void TearDown() override
    {
        // GIF and video slots do not belong to the scene: left filled, slot 0 would make the next
        // test's loadGIF(0, ...) return -1.
        freeAllGIFs();
        freeAllVideos();
        freeDeviceTexture(&renderDevice, kTex);
        // Frees what makeSlot allocated and clears the pointers, since the scene itself is
        // destroyed only after TearDown.
        for (TextureSlot& s : scene->textureTables.textures) std::free(s.pixels), s.pixels = nullptr;
        for (TextureSlot& s : scene->textureTables.bumps) std::free(s.pixels), s.pixels = nullptr;
        currentScene = savedCurrent;
        textureScene = savedTexture;
        std::memcpy(packageFilePrefix, savedPrefix, sizeof savedPrefix);
        std::system(("rm -rf '" + folder + "'").c_str());
        SurfaceTest::TearDown();
    }
    // Marks slot n as used and gives it zeroed pixels, so a texel that a native leaves alone still
    // reads 0. It does not free earlier pixels, so call it once per slot.
    void makeSlot(int table, int n, int w, int h)
    {
        TextureSlot* s = textureSlotAt(sceneTextureTables(scene.get()), table, n);
        s->inUse = 1;
        s->width = w;
        s->height = h;
        s->pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * h * textureTableBytesPerPixel(table), 1));
    }
    TextureSlot& colour(int n = kTex) { return scene->textureTables.textures[size_t(n)]; }
    TextureSlot& bump(int n = kBump) { return scene->textureTables.bumps[size_t(n)]; }
    // Runs the statements as a script's opening body and returns the integers it echoed, in order;
    // reading stops at the first word that is no integer. Loaded GIFs and videos outlast the run,
    // so a later call can use what an earlier one loaded.
    std::vector<int> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        std::vector<int> out;
        std::istringstream words(r.output);
        int v;
        while (words >> v) out.push_back(v);
        return out;
    }
    // Channel k of every texel of colour slot n.
    bool everyTexel(int k, int value, int n = kTex)
    {
        const TextureSlot& s = colour(n);
        for (int i = 0; i < s.width * s.height; ++i)
            if (s.pixels[i * 4 + k] != value) return false;
        return true;
    }
};

TEST_F(FrameTextures, LoadGIFFillsAFreeSlotOnly)
{
    // A successful load returns the frame count, here 2; the missing file and slot number 32 both
    // give -1.
    EXPECT_EQ(numbers("echoInt(loadGIF(0,\"anim.gif\"));\nechoInt(loadGIF(1,\"missing.gif\"));\n"
                      "echoInt(loadGIF(32,\"anim.gif\"));\n"),
              (std::vector<int>{2, -1, -1}));
    ASSERT_NE(gifSlotAt(0), nullptr);
    EXPECT_EQ(gifSlotAt(1), nullptr);
    // An occupied slot is refused before the file is read: a name that is no file still gives -1.
    std::remove((folder + "/anim.gif").c_str());
    EXPECT_EQ(numbers("echoInt(loadGIF(0,\"anim.gif\"));\n"), std::vector<int>{-1});
    // The refused load left the earlier animation in place.
    EXPECT_EQ(gifSlotAt(0)->frameCount, 2);
    // The data ends inside the screen descriptor, right after the width, so decoding fails and
    // slot 2 must stay empty.
    writeFile(folder + "/broken.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0});
    EXPECT_EQ(numbers("echoInt(loadGIF(2,\"broken.gif\"));\n"), std::vector<int>{-1});
    EXPECT_EQ(gifSlotAt(2), nullptr);
}

TEST_F(FrameTextures, FrameGIFReturnsTheDelayAndFillsWhitePastTheEnd)
{
    EXPECT_EQ(numbers("loadGIF(0,\"anim.gif\");\nechoInt(frameGIF(0,5,1));\n"), std::vector<int>{20});
    EXPECT_TRUE(everyTexel(0, 0));
    EXPECT_TRUE(everyTexel(1, 255));
    EXPECT_TRUE(everyTexel(3, 255));
    EXPECT_EQ(scene->textureTables.pendingUploads[kTex][0], 1);
    // Cleared so that the check below shows the white fill asks for an upload too.
    scene->textureTables.pendingUploads[kTex][0] = 0;
    // Only frames 0 and 1 exist. An index on either side gives a delay of 0 and opaque white
    // instead of an error.
    EXPECT_EQ(numbers("echoInt(frameGIF(0,5,2));\nechoInt(frameGIF(0,5,-1));\n"), (std::vector<int>{0, 0}));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(everyTexel(k, 255)) << k;
    EXPECT_EQ(scene->textureTables.pendingUploads[kTex][0], 1);
    // Texture 9 has neither a slot in use nor a device texture, and GIF slot 3 is empty.
    EXPECT_EQ(numbers("echoInt(frameGIF(0,9,0));\nechoInt(frameGIF(0,448,0));\nechoInt(frameGIF(3,5,0));\n"),
              (std::vector<int>{-1, -1, -1}));
}

TEST_F(FrameTextures, AlphaVariants)
{
    // The factor is limited to 0..1 and the product truncated: 2.0 gives 255, -1.0 gives 0, and
    // 0.5 x 255 = 127.5 gives 127. The dark variant takes alpha from the colour, green weighing
    // 0.6.
    struct Case {
        const char* call;
        int result, alpha;
    } cases[] = {
        {"frameGIFAlpha(0,5,0,2.0)", 7, 255},
        {"frameGIFAlpha(0,5,0,-1.0)", 7, 0},
        {"frameGIFAlpha(0,5,0,0.5)", 7, 127},
        {"frameAlphaDarkGIF(0,5,1)", 20, 153},  // (int)(0.6 x 255)
    };
    numbers("loadGIF(0,\"anim.gif\");\n");
    for (const Case& c : cases) {
        EXPECT_EQ(numbers(std::string("echoInt(") + c.call + ");\n"), std::vector<int>{c.result}) << c.call;
        EXPECT_TRUE(everyTexel(3, c.alpha)) << c.call;
    }
}

TEST_F(FrameTextures, FrameGIFBumpNeedsABumpSlotInUse)
{
    EXPECT_EQ(numbers("loadGIF(0,\"anim.gif\");\nechoInt(frameGIFBump(0,6,0));\nechoInt(frameGIFBump(0,5,0));\n"),
              (std::vector<int>{7, -1}));  // bump 5 is not in use although texture 5 is loaded
    // Bump height is the frame's luma: red 255 at weight 3/10 gives 765 / 10 = 76 in integers.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bump().pixels[i], 3 * 255 / 10);
    // The second index tells the tables apart: 0 is the colour upload, 1 the bump upload.
    EXPECT_EQ(scene->textureTables.pendingUploads[kBump][1], 1);
}

TEST_F(FrameTextures, NumframeGIFWalksTheDelays)
{
    // Delays 7 and 20: frame 0 for 70 ms, frame 1 up to 270 ms, then around again.
    EXPECT_EQ(numbers("loadGIF(0,\"anim.gif\");\nechoInt(numframeGIF(0,0.0));\nechoInt(numframeGIF(0,6.0));\n"
                      "echoInt(numframeGIF(0,18.0));\nechoInt(numframeGIF(1,0.0));\n"),
              (std::vector<int>{0, 1, 0, -1}));
}

TEST_F(FrameTextures, FrameGIFMapPaintsInsideTheQuad)
{
    const std::string globals = "pixel a;\npixel b;\npixel c;\npixel d;\n";
    EXPECT_EQ(numbers("loadGIF(0,\"anim.gif\");\na.x=0;a.y=0;b.x=4;b.y=0;c.x=4;c.y=4;d.x=0;d.y=4;\n"
                      "echoInt(frameGIFMap(0,5,0,a,b,c,d,0));\nechoInt(frameGIFMap(0,5,2,a,b,c,d,0));\n",
                      globals),
              (std::vector<int>{7, 0}));
    // Blending multiplies by the coverage and shifts by 8, so even full coverage loses one: (255 x
    // 255) >> 8 = 254.
    EXPECT_EQ(colour().pixels[0], 254);
    EXPECT_EQ(colour().pixels[(4 * 8 + 4) * 4], 0);  // outside
    // Fractions of the 8 x 8 texture, frame 1 (green) with its luma (153) as coverage over red.
    EXPECT_EQ(numbers("a.x=0;a.y=0;b.x=0.5;b.y=0;c.x=0.5;c.y=0.5;d.x=0;d.y=0.5;\n"
                      "echoInt(frameGIFMapFloats(0,5,1,a,b,c,d,1));\n",
                      globals),
              std::vector<int>{20});
    // The red left by the first script is kept at 255 - 153 = 102: (254 x 102) >> 8 = 101. Green
    // comes in at (153 x 255) >> 8 = 152.
    EXPECT_EQ(colour().pixels[0], (254 * 102) >> 8);
    EXPECT_EQ(colour().pixels[1], (153 * 255) >> 8);
}

TEST_F(FrameTextures, TextureSceneChoice)
{
    // A scene distinct from the fixture's, so that -1, which picks the current scene, can be told
    // from no change at all.
    SceneContextPtr other = makeSceneContext();
    currentScene = other.get();
    EXPECT_EQ(numbers("setTextureScene(-666);\nechoInt(0);\n"), std::vector<int>{0});
    EXPECT_EQ(textureScene, &mainScene);
    numbers("setTextureScene(-1);\n");
    EXPECT_EQ(textureScene, other.get());
    numbers("setTextureScene(5);\n");  // no secondary scene 5: no change
    EXPECT_EQ(textureScene, other.get());
    // Both globals must leave the other scene before it is destroyed at the end of this body,
    // which happens ahead of TearDown.
    currentScene = scene.get();
    textureScene = scene.get();
}

// With a secondary scene as the texture scene, the texture a routine asks
// for is that scene's (its own managers on the device for the call), not the
// one of the scene the script runs in; the caller's managers come back.
TEST_F(FrameTextures, ASecondaryTextureSceneIsAskedWithItsOwnTextures)
{
    constexpr int kScene = 12, kOwn = 7;
    ASSERT_EQ(secondarySceneAt(kScene), nullptr);
    SecondaryScene* s = prepareSecondaryScene(kScene, false);
    ASSERT_NE(s, nullptr);
    RenderDevice* d = &renderDevice;
    // The process device's slot may hold a texture an earlier case uploaded:
    // the caller's slot starts empty, so that only the secondary scene's is filled.
    freeDeviceTexture(d, kOwn);
    TextureManager* callerTextures = d->sceneManager;
    TextureManager* callerLightmaps = d->lightmapManager;
    LightmapTileList* callerAtlas = d->lightmapAtlas.tiles;
    ASSERT_NE(s->sceneTextures, callerTextures);
    std::vector<uint8_t> grey(4 * 4 * 4, 128);
    // While the secondary scene's managers are bound, kOwn is uploaded to them and kTex looked up.
    // The answer is kept in a bool and asserted only after the caller's managers are back, so a
    // failure cannot leave the device switched.
    switchDeviceToScene(d, s);
    setTextureImage(d, kOwn, 4, 4, grey.data(), 4, 4, 1);
    const bool ownHoldsShared = isTextureLoaded(d, kTex);
    bindCallerContainers(d, callerTextures, callerLightmaps, callerAtlas);
    ASSERT_FALSE(ownHoldsShared);
    ASSERT_FALSE(isTextureLoaded(d, kOwn));
    TextureSlot* slot = textureSlotAt(sceneTextureTables(s->scene), kTextureTableColour, kOwn);
    slot->inUse = 1;
    slot->width = slot->height = 8;
    slot->pixels = static_cast<uint8_t*>(std::calloc(8 * 8 * 4, 1));

    // Texture 7 exists only in scene 12 and gives green's delay of 20. Texture 5 is loaded only
    // for the caller, so both calls on it give -1.
    EXPECT_EQ(numbers("loadGIF(0,\"anim.gif\");\nsetTextureScene(12);\nechoInt(frameGIF(0,7,1));\n"
                      "echoInt(frameGIF(0,5,1));\nechoInt(frameClear(5));\n"),
              (std::vector<int>{20, -1, -1}));
    EXPECT_EQ(textureScene, s->scene);
    EXPECT_EQ(slot->pixels[1], 255) << "frame 1 is green";
    EXPECT_EQ(s->scene->textureTables.pendingUploads[kOwn][0], 1);
    EXPECT_EQ(d->sceneManager, callerTextures);
    EXPECT_EQ(d->lightmapManager, callerLightmaps);

    // The texture scene is moved off the secondary scene before that scene is freed.
    textureScene = scene.get();
    freeSecondaryScene(kScene);
    bindCallerContainers(d, callerTextures, callerLightmaps, callerAtlas);
}

TEST_F(FrameTextures, VideoSlotRoutines)
{
    using namespace video_fixture;
    // Three solid frames, red, green and blue, in the slot's own size of 8 x 8.
    Bytes v = videoHead(3);
    appendSolidFrame(v, 8, 8, 255, 0, 0);
    appendSolidFrame(v, 8, 8, 0, 255, 0);
    appendSolidFrame(v, 8, 8, 0, 0, 255);
    writeFile(folder + "/clip.vid", v);
    writeFile(folder + "/short.vid", Bytes(9, 0));
    // The second load into slot 0 is refused. The nine zero bytes load as a video of 0 frames, not
    // as an error, but showing a frame of it gives -1.
    EXPECT_EQ(numbers("echoInt(loadVideo(0,\"clip.vid\"));\nechoInt(loadVideo(0,\"clip.vid\"));\n"
                      "echoInt(nbFramesVideo(0));\nechoInt(loadVideo(1,\"short.vid\"));\n"
                      "echoInt(nbFramesVideo(1));\nechoInt(loadVideo(2,\"none.vid\"));\n"
                      "echoInt(frameVideo(0,5,-1));\nechoInt(frameVideo(0,9,0));\nechoInt(frameVideo(1,5,0));\n"),
              (std::vector<int>{3, -1, 3, 0, 0, -1, 0, -1, -1}));
    // Frame -1 showed blue, the last of the three frames.
    EXPECT_TRUE(everyTexel(2, 255));
    EXPECT_TRUE(everyTexel(0, 0));
    EXPECT_EQ(numbers("echoInt(frameClear(5));\nechoInt(frameClear(9));\nechoInt(frameVideoMipMap(0));\n"
                      "echoInt(freeVideo(0));\nechoInt(nbFramesVideo(0));\n"),
              (std::vector<int>{0, -1, 0, 0, 0}));
    // The blue is gone, so frameClear zeroed the texels.
    EXPECT_TRUE(everyTexel(2, 0));
}

}  // namespace
