// A scene's textures on a real GL device: the common upload with its shared
// or tone-curve copy, pixels from scripts, detail switches, tone-curve copies,
// plant shadow textures, lightmap tiles of world objects, detail lists, the
// fixed textures, the subset callbacks and the lightmap tile reductions.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/block_encoder.h"
#include "assets/png_image.h"
#include "mesh/mesh_object.h"
#include "platform/platform.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"

namespace {

// Sends textures and bump maps of a scene to a real GL device and reads the result back. A test
// fills slots with heap pixels, calls an upload, then looks at the device number: texture n sits
// at n, its tone-curve copy at 2048 + n and bump map n at 448 + n. Sizes and GL names tell a full
// image from a reduced one and a shared copy from a curved one. image makes a repeatable byte
// pattern, alpha included, so read-backs can be compared. The last two groups, subset callbacks
// and tile reduction, do not use the GL fixture.
std::vector<uint8_t> image(int w, int h, unsigned seed)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t k = 0; k < px.size(); k++) px[k] = uint8_t((k * 37 + seed * 11) >> 2);
    return px;
}

// The slots and pending lists take ownership of what they are given, and the fixture ends with
// std::free, so a vector's storage cannot be handed over.
uint8_t* heapCopy(const std::vector<uint8_t>& b)
{
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

struct UploadTest : GlTest {
    // Members are destroyed in reverse order: the scene, which holds a raw pointer to the device,
    // goes before it.
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};  // the maximum side after device set-up
        fillToneCurveTable();
    }
    void TearDown() override
    {
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]}) {
                std::free(s->pixels);
                std::free(s->lowPixels);
                std::free(s->storedBytes);
                std::free(s->storedBytes2);
                resetTextureSlot(s);
            }
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
    }
    TextureSlot& slot(int n) { return scene->textureTables.textures[size_t(n)]; }
    DeviceTexture* deviceTexture(int n) { return getTextureSlot(device->sceneManager, n); }
    // Reads mip level 0 back as RGBA bytes. The size comes from GL and not from the slot, so a
    // reduced upload shows its real size. Without a device texture the vector is empty, and a
    // caller that indexes it must know the texture exists.
    std::vector<uint8_t> level0(int n, int* w = nullptr, int* h = nullptr)
    {
        DeviceTexture* t = deviceTexture(n);
        if (!t) return {};
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint8_t> px(size_t(tw) * th * 4);
        // With an alignment of 8 left by other code, a row of 3 pixels would be padded from 12 to
        // 16 bytes and overrun the vector; 1 packs the rows tightly.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        if (w) *w = tw;
        if (h) *h = th;
        return px;
    }
};

TEST_F(UploadTest, ToneCurveCopyIsSharedForMode0AndCurvedOtherwise)
{
    std::vector<uint8_t> px = image(8, 4, 1);
    slot(3).inUse = 1;
    uploadSceneTextureImage(scene.get(), 3, px.data(), 8, 4);
    ASSERT_NE(deviceTexture(3), nullptr);
    ASSERT_NE(deviceTexture(2048 + 3), nullptr);
    // Mode 0 needs no curved bytes, so the copy reuses texture 3's GL name. The shared mark tells
    // the free that the name belongs to another entry.
    EXPECT_EQ(deviceTexture(2048 + 3)->glName, deviceTexture(3)->glName);
    EXPECT_EQ(deviceTexture(2048 + 3)->shared, 1);
    // Freeing the copy leaves texture 3 drawable.
    freeDeviceTexture(device.get(), 2048 + 3);
    EXPECT_EQ(level0(3)[0], px[0]);

    slot(3).toneCurveMode = 2;
    uploadSceneTextureImage(scene.get(), 3, px.data(), 8, 4);
    ASSERT_NE(deviceTexture(2048 + 3), nullptr);
    EXPECT_NE(deviceTexture(2048 + 3)->glName, deviceTexture(3)->glName);
    std::vector<uint8_t> curved = level0(2048 + 3);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(curved[k * 4], toneCurveTable[2][px[k * 4]]) << k;
        EXPECT_EQ(curved[k * 4 + 3], px[k * 4 + 3]) << k;
    }
    // Out-of-range numbers and empty images do nothing.
    uploadSceneTextureImage(scene.get(), 448, px.data(), 8, 4);
    uploadSceneTextureImage(scene.get(), -1, px.data(), 8, 4);
    // Device number 448 belongs to bump map 0, so a texture 448 let through would land there.
    EXPECT_EQ(deviceTexture(448), nullptr);
}

TEST_F(UploadTest, ReuploadFillsTheToneTables)
{
    std::memset(toneCurveTable, 0, sizeof toneCurveTable);
    std::vector<uint8_t> px = image(4, 4, 2);
    slot(0).inUse = 1;
    slot(0).pixels = heapCopy(px);
    slot(0).width = slot(0).height = 4;
    reuploadTexture(scene.get(), 0);
    const int j[] = {40, 41, 63, 64, 128, 255};
    // Results are cut, not rounded. Quartic is j to the fourth over 255 cubed: 63 gives 0.95 and
    // becomes 0, 64 gives 1.01 and becomes 1. Square is j squared over 255: 63 gives 15.6 and
    // becomes 15. At 255 the cubic and square tables end at 253 and 254, not at 255.
    const int quartic[] = {0, 0, 0, 1, 16, 255}, cubic[] = {0, 1, 3, 4, 32, 253}, square[] = {6, 6, 15, 16, 64, 254};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(toneCurveTable[0][j[k]], quartic[k]);
        EXPECT_EQ(toneCurveTable[1][j[k]], cubic[k]);
        EXPECT_EQ(toneCurveTable[2][j[k]], square[k]);
    }
    EXPECT_NE(deviceTexture(0), nullptr);
}

TEST_F(UploadTest, PixelsFromAScriptAreStoredWithTheirPngAndQueued)
{
    std::vector<uint8_t> px = image(301, 203, 3);
    slot(7).inUse = 1;
    // The slot owns this older block and the test keeps no pointer to it, so replacing the pixels
    // has to include freeing it.
    slot(7).pixels = heapCopy(image(2, 2, 0));
    slot(7).toneCurveMode = 3;
    ASSERT_TRUE(setTextureFromPixels(scene.get(), 7, px.data(), 301, 203));
    EXPECT_EQ(slot(7).width, 301);
    EXPECT_EQ(slot(7).toneCurveMode, 0);
    EXPECT_EQ(slot(7).alphaFlag, 1);
    EXPECT_EQ(0, std::memcmp(slot(7).pixels, px.data(), px.size()));
    EXPECT_EQ(scene->textureTables.pendingUploads[7][0], 1);
    EXPECT_EQ(deviceTexture(7), nullptr);  // no device call
    ImageBuffer back;
    // The stored PNG decodes to the exact input bytes, alpha included, so the pixels can be
    // rebuilt from it without loss.
    decodePNGMemory(slot(7).storedBytes, size_t(slot(7).storedSize), &back, kPngAlphaLevel, 255);
    ASSERT_NE(back.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(back.pixels, px.data(), px.size()));
    imageBufferRelease(&back);
    EXPECT_FALSE(setTextureFromPixels(scene.get(), 448, px.data(), 301, 203));
    EXPECT_FALSE(setTextureFromPixels(scene.get(), 7, px.data(), 0, 203));
    EXPECT_FALSE(setTextureFromPixels(scene.get(), 7, nullptr, 3, 3));
}

TEST_F(UploadTest, DetailSwitchSequence)
{
    // The two sizes tell the uploads apart: width 40 on the device means the full image, 512 the
    // reduced one. The slot's width and height describe just the full image.
    std::vector<uint8_t> full = image(40, 30, 4), low = image(512, 512, 5);
    TextureSlot& s = slot(9);
    s.inUse = 1;
    s.pixels = heapCopy(full);
    s.lowPixels = heapCopy(low);
    s.width = 40;
    s.height = 30;
    // A reset slot has detailLoaded 1, which would make the first request for full detail do
    // nothing.
    s.detailLoaded = 0;
    s.flags = 0;
    uploadTextureDetail(scene.get(), 9, 1);  // no bit 0: nothing
    EXPECT_EQ(deviceTexture(9), nullptr);
    s.flags = 1;
    uploadTextureDetail(scene.get(), 9, 1);
    ASSERT_NE(deviceTexture(9), nullptr);
    EXPECT_EQ(deviceTexture(9)->width, 40);
    EXPECT_EQ(s.detailLoaded, 1);
    uint32_t name = deviceTexture(9)->glName;
    uploadTextureDetail(scene.get(), 9, 1);  // already full: nothing
    EXPECT_EQ(deviceTexture(9)->glName, name);
    uploadTextureDetail(scene.get(), 9, 0);
    EXPECT_EQ(deviceTexture(9)->width, 512);
    EXPECT_EQ(s.detailLoaded, 0);
    name = deviceTexture(9)->glName;
    uploadTextureDetail(scene.get(), 9, 0);  // already reduced: nothing
    EXPECT_EQ(deviceTexture(9)->glName, name);
    // Bit 0 is still set, so the switch stays permitted. The reduced pixels must survive, as a
    // switch back down needs them.
    s.flags = 3;  // bit 1: the first full upload drops the pixels
    uploadTextureDetail(scene.get(), 9, 1);
    EXPECT_EQ(deviceTexture(9)->width, 40);
    EXPECT_EQ(s.pixels, nullptr);
    EXPECT_NE(s.lowPixels, nullptr);
}

TEST_F(UploadTest, ToneCurveCopiesOnAndOff)
{
    for (int n : {1, 2}) {
        slot(n).inUse = 1;
        slot(n).pixels = heapCopy(image(4, 4, n));
        slot(n).width = slot(n).height = 4;
        uploadSceneTextureImage(scene.get(), n, slot(n).pixels, 4, 4);
    }
    // The changed mode reaches the device when the copies are made again: after off and on, 2050
    // has a GL name of its own.
    slot(2).toneCurveMode = 1;
    setToneCurveCopies(scene.get(), false);
    EXPECT_EQ(scene->toneCurveCopies, 0);
    EXPECT_EQ(deviceTexture(2049), nullptr);
    EXPECT_NE(deviceTexture(1), nullptr);
    setToneCurveCopies(scene.get(), true);
    EXPECT_EQ(scene->toneCurveCopies, 1);
    ASSERT_NE(deviceTexture(2049), nullptr);
    EXPECT_EQ(deviceTexture(2049)->glName, deviceTexture(1)->glName);
    ASSERT_NE(deviceTexture(2050), nullptr);
    EXPECT_NE(deviceTexture(2050)->glName, deviceTexture(2)->glName);
}

TEST_F(UploadTest, PlantShadowTexturesStopBeforeTheToneCurveCopies)
{
    int fake = 0;
    // Plant i gets device number base + i. Plant 347 lands on 2047, the last number before the
    // copies; 348 would land on 2048, the tone-curve copy of texture 0, and is reported and
    // skipped.
    scene->plantShadowTextureBase = 1700;
    scene->plantCount = 349;
    std::vector<uint8_t> mask = {0, 64, 128, 255};
    for (int i : {347, 348}) {
        scene->plants[i][0] = reinterpret_cast<VegetationGenerator*>(&fake);
        scene->plantShadowMasks[i] = mask.data();
        scene->plantShadowMaskSizes[i] = 2;
    }
    std::vector<uint8_t> copy = image(4, 4, 9);
    setTextureImage(device.get(), 2048, 4, 4, copy.data(), 4, 4, 1);
    uint32_t before = deviceTexture(2048)->glName;
    testing::internal::CaptureStdout();
    rebuildPlantTextures(scene.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Plant 348"), std::string::npos) << out;
    ASSERT_NE(deviceTexture(2047), nullptr);
    std::vector<uint8_t> shadow = level0(2047);
    // The mask goes into alpha: byte 3 holds the first mask value, 0, and byte 7 the second, 64.
    // Red is 255 whatever the mask says.
    EXPECT_EQ(shadow[0], 255);
    EXPECT_EQ(shadow[3], 0);
    EXPECT_EQ(shadow[7], 64);
    EXPECT_EQ(deviceTexture(2048)->glName, before);  // the tone-curve copy is untouched
    for (int i : {347, 348}) {
        scene->plants[i][0] = nullptr;
        scene->plantShadowMasks[i] = nullptr;
    }
    // Without plants: the plane epsilons.
    scene->plantCount = 0;
    // 5 is treated as set and brought back to 1, giving the small tolerance 1e-6; 0 gives 1e-5.
    scene->finePrecision = 5;
    rebuildPlantTextures(scene.get());
    EXPECT_EQ(toleranceSmall, 1e-6f);
    EXPECT_EQ(toleranceLarge, 0.001f);
    EXPECT_EQ(scene->finePrecision, 1);
    scene->finePrecision = 0;
    rebuildPlantTextures(scene.get());
    EXPECT_EQ(toleranceSmall, 1e-5f);
    EXPECT_EQ(toleranceMedium, 0.001f);
}

TEST_F(UploadTest, PendingLightmapTilesGoInGroupsOfEight)
{
    setRenderState(device.get(), 35, 1);
    resetLightmapAtlasOnePage(device.get(), 0, 0, 0);
    MeshObject object{};
    MeshFace face{};
    object.faces = &face;
    object.faceCount = 1;
    scene->worldObjects[0] = &object;
    scene->worldCount = 1;
    scene->worldNormal[0] = 0;
    for (int k = 0; k < 13; k++) {
        // Tile k is filled with k + 1, so the first byte of a placed tile names the one it came
        // from. Ownership of the heap copy passes to the pending list.
        std::vector<uint8_t> px(8 * 8 * 4, uint8_t(k + 1));
        ASSERT_TRUE(addPendingLightmapTile(scene.get(), 0, 2, heapCopy(px)));
    }
    EXPECT_FALSE(addPendingLightmapTile(scene.get(), 0, 3, nullptr));
    setTextureGroupName(device.get(), "KEEP");
    reregisterLightmapTiles(scene.get());
    EXPECT_STREQ(getTextureGroupName(device.get()), "KEEP");
    setTextureGroupName(device.get(), nullptr);
    LightmapTileList* tiles = device->lightmapAtlas.tiles;
    // 13 tiles make one full group of eight. The five left over are not placed, yet the list is
    // emptied of them too.
    ASSERT_EQ(tiles->count, 9);                    // tile 0 and one group of eight
    // The eighth tile of the group comes second and pushes tiles 2 to 7 back one place: places 1
    // to 4 hold 1, 8, 2, 3.
    const int node[8] = {1, 8, 2, 3, 4, 5, 6, 7};  // tile b gets node 1, b + 1 node 8
    for (int t = 0; t < 8; t++) {
        LightmapTile* tile = getLightmapTile(tiles, 1 + t);
        ASSERT_NE(tile->copy, nullptr) << t;
        EXPECT_EQ(tile->copy[0], node[t]) << t;
    }
    EXPECT_EQ(scene->worldPendingTiles[0].head, nullptr);
    EXPECT_EQ(scene->worldPendingTiles[0].count, 0);
    EXPECT_EQ(scene->worldPendingTiles[0].current, -1);
    // An object with a normal flag is not placed, but its list is emptied.
    scene->worldNormal[0] = 1;
    addPendingLightmapTile(scene.get(), 0, 1, heapCopy(std::vector<uint8_t>(64)));
    reregisterLightmapTiles(scene.get());
    EXPECT_EQ(tiles->count, 9);
    EXPECT_EQ(scene->worldPendingTiles[0].head, nullptr);
    // object and face live on the stack, so the scene must forget them before it is released.
    scene->worldObjects[0] = nullptr;
    scene->worldCount = 0;
    // Tiles still pending when the scene goes are freed with its buffers.
    addPendingLightmapTile(scene.get(), 9, 4, heapCopy(std::vector<uint8_t>(64)));
    releaseSceneBuffers(scene.get());
    EXPECT_EQ(scene->worldPendingTiles[9].head, nullptr);
}

TEST_F(UploadTest, DetailListsHoldTheFirstNumbersInOrder)
{
    MeshObject object{};
    std::vector<MeshFace> faces(300 + 3);
    // Numbers run down from 447 to 148, so a rising list shows that the order comes from the
    // collection and not from the faces.
    for (int k = 0; k < 300; k++) faces[size_t(k)].texture = int16_t(447 - k);
    faces[300].texture = 600;  // outside the table: skipped
    faces[301].texture = -2;
    faces[302].texture = 447;
    object.faces = faces.data();
    object.faceCount = int(faces.size());
    for (int n = 0; n < kSceneTextureCount; n++) slot(n).flags = 1;
    slot(200).flags = 0;  // no full-detail image: not listed
    scene->addedObjects[0] = &object;
    scene->addedCount = 1;
    scene->textureDetailMarks[5] = scene->textureDetailState[6] = scene->bumpDetailState[7] = 1;
    collectAddedDetailTextures(scene.get());
    constexpr int capacity = int(sizeof(MeshObject::detailTextures) / sizeof(MeshObject::detailTextures[0]));
    const int limit = capacity < 256 ? capacity : 256;
    // 300 numbers less the unlisted 200 leave 299, more than the limit of at most 256, so the list
    // is cut and the highest numbers fall off.
    ASSERT_EQ(object.detailTextureCount, limit);
    int expected = 148;  // the lowest number used, then upwards skipping 200
    for (int k = 0; k < limit; k++) {
        if (expected == 200) expected++;
        EXPECT_EQ(object.detailTextures[k], expected++) << k;
    }
    EXPECT_EQ(scene->textureDetailMarks[5] + scene->textureDetailState[6] + scene->bumpDetailState[7], 0);
    scene->addedObjects[0] = nullptr;
    scene->addedCount = 0;
}

TEST_F(UploadTest, BuiltInTexturesOfASecondaryScene)
{
    secondaryBasicTextures = 0;
    createBuiltInTextures(device.get(), nullptr);
    EXPECT_NE(deviceTexture(1023), nullptr);
    EXPECT_NE(deviceTexture(1024), nullptr);
    EXPECT_EQ(deviceTexture(999), nullptr);
    EXPECT_EQ(deviceTexture(1022), nullptr);
    EXPECT_EQ(level0(1023)[0], 255);
    EXPECT_EQ(level0(1024)[0], 0);  // flags 0: an RGB upload, so GL reads its alpha back as 1
    secondaryBasicTextures = 1;
    std::vector<uint8_t> noise = image(256, 256, 7);
    createBuiltInTextures(device.get(), noise.data());
    EXPECT_NE(deviceTexture(999), nullptr);
    int w = 0;
    std::vector<uint8_t> spot = level0(1022, &w);
    EXPECT_EQ(w, 128);
    const uint8_t* centre = lightSpotImage() + (64 * 128 + 64) * 4;
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(lightSpotImage()[0], 0);  // corner: outside the spot
    EXPECT_EQ(spot[(64 * 128 + 64) * 4], 255);
}

TEST_F(UploadTest, BumpDetailAndWholeSceneReupload)
{
    TextureSlot& b = scene->textureTables.bumps[4];
    std::vector<uint8_t> heights(40 * 30, 200), low(512 * 512, 100);
    b.inUse = 1;
    b.pixels = heapCopy(heights);
    b.lowPixels = heapCopy(low);
    b.width = 40;
    b.height = 30;
    b.detailLoaded = 0;
    b.flags = 1;
    uploadBumpDetail(scene.get(), 4, 1);
    ASSERT_NE(deviceTexture(448 + 4), nullptr);
    EXPECT_EQ(deviceTexture(448 + 4)->width, 40);
    // Equal heights have no slope, so the pixels share one normal and checking the first is
    // enough.
    std::vector<uint8_t> normals = level0(448 + 4);
    EXPECT_EQ(normals[2], 254);  // the flat normal map of height 200
    EXPECT_EQ(normals[3], 168);
    uploadBumpDetail(scene.get(), 4, 0);
    EXPECT_EQ(deviceTexture(448 + 4)->width, 512);
    EXPECT_EQ(b.detailLoaded, 0);

    slot(4).inUse = 1;
    slot(4).pixels = heapCopy(image(6, 6, 1));
    slot(4).width = slot(4).height = 6;
    slot(4).toneCurveMode = 1;
    scene->toneCurveCopies = 1;
    reuploadSceneTextures(scene.get());
    ASSERT_NE(deviceTexture(4), nullptr);
    EXPECT_EQ(deviceTexture(4)->width, 6);
    ASSERT_NE(deviceTexture(2048 + 4), nullptr);
    EXPECT_NE(deviceTexture(2048 + 4)->glName, deviceTexture(4)->glName);
    EXPECT_EQ(deviceTexture(448 + 4)->width, 40);  // rebuilt from the full heights
    EXPECT_EQ(scene->lightmapPageCount, 8);
}

TEST_F(UploadTest, DeferredUploadsGoToTheDevice)
{
    scene->keepTexturePixels = 1;
    scene->toneCurveCopies = 1;
    // Puts a PNG of one repeated byte value in slot n. The slot's width and height stay unset, so
    // the sizes on the device come from the decoded image. A failing assertion in here leaves just
    // the lambda, not the test.
    auto store = [&](int n, int w, int h, uint8_t value) {
        std::vector<uint8_t> px(size_t(w) * h * 4, value);
        ImageBuffer img;
        img.pixels = px.data();
        img.width = w;
        img.height = h;
        img.hasAlpha = 1;
        std::vector<uint8_t> out(pngEncodedBound(w, h, 4));
        size_t size = 0;
        ASSERT_EQ(encodePNGMemoryRgba(&img, 0, out.data(), out.size(), &size), 0);
        out.resize(size);
        slot(n).inUse = 1;
        slot(n).storedBytes = heapCopy(out);
        slot(n).storedSize = int32_t(size);
    };
    store(0, 2048, 2048, 60);
    store(1, 20, 10, 90);
    store(2, 20, 10, 90);
    scene->textureTables.textureNameFlags[0] = 1;
    slot(2).toneCurveMode = 2;
    TextureSlot& b = scene->textureTables.bumps[1];
    std::vector<uint8_t> heights(48 * 40, 200);
    CompressedBlock* block = blockCodecEncodeDelta(heights.data(), uint32_t(heights.size()));
    ASSERT_NE(block, nullptr);
    b.inUse = 1;
    b.width = 48;
    b.height = 40;
    // The slot takes over the data block, so below just the struct around it is freed.
    b.storedBytes = block->data;
    b.storedSize = int32_t(block->storedSize);
    std::free(block);
    beginDeferredTextureDecoding(scene.get(), 0, 2);
    // The call returns non-zero while work is left. The step limit turns a decode that never ends
    // into a failed assertion instead of a hang.
    for (int step = 0; step < 60000 && uploadDeferredSceneTextures(scene.get()); step++) platformSleep(1);
    ASSERT_EQ(scene->textureTables.deferredPending, 0);
    ASSERT_NE(deviceTexture(0), nullptr);
    EXPECT_EQ(deviceTexture(0)->width, 512);  // reduced
    EXPECT_EQ(slot(0).detailLoaded, 0);
    ASSERT_NE(deviceTexture(2048), nullptr);
    EXPECT_EQ(deviceTexture(2048)->glName, deviceTexture(0)->glName);  // mode 0 shares
    EXPECT_EQ(deviceTexture(1)->width, 20);
    ASSERT_NE(deviceTexture(2050), nullptr);
    EXPECT_NE(deviceTexture(2050)->glName, deviceTexture(2)->glName);
    EXPECT_EQ(level0(2050)[0], toneCurveTable[2][90]);
    ASSERT_NE(deviceTexture(448 + 1), nullptr);
    EXPECT_EQ(deviceTexture(448 + 1)->width, 48);
    EXPECT_EQ(level0(448 + 1)[2], 254);
}

struct Binding {
    std::string sampler;
    int texture;
};
// recordBinding gets no context argument, so the record has to live outside the test, which clears
// it before a callback is tried.
std::vector<Binding> bindings;
void recordBinding(VertexBuffer*, const char* sampler, int texture) { bindings.push_back({sampler, texture}); }

TEST(SubsetCallbacks, MasksAndBindings)
{
    // The binder and textureBase are global; both are reset at the end so that later tests are not
    // affected.
    EffectTextureBinder saved = effectTextureBinder;
    effectTextureBinder = recordBinding;
    // Moves Tex to the tone-curve copies: 12 becomes 2060. The bump number takes no base and stays
    // 12 + 448 = 460.
    textureBase = 2048;
    struct Case {
        SubsetDrawCallback callback;
        int mask;
        bool draws;
    };
    // The mask is tested by bit, not by equality. Mask 5 is 4 + 1 and lacks 2, so bindTexBumpMask2
    // refuses it; mask 3 is 2 + 1 and contains 1, so bindTexBumpMask1 draws. bindTexBump draws
    // even with mask 0.
    const Case cases[] = {
        {bindTexBumpMask2, 5, false}, {bindTexBumpMask2, 2, true}, {bindTexBumpMask1, 4, false},
        {bindTexBumpMask1, 3, true},  {bindTexBumpMask4, 4, true}, {bindTexBumpMask4, 3, false},
        {bindTexBump, 0, true},
    };
    for (const Case& c : cases) {
        bindings.clear();
        EXPECT_EQ(c.callback(nullptr, 12, 0, c.mask), c.draws) << c.mask;
        if (!c.draws) {
            EXPECT_TRUE(bindings.empty());
            continue;
        }
        ASSERT_EQ(bindings.size(), 2u);
        EXPECT_EQ(bindings[0].sampler, "Tex");
        EXPECT_EQ(bindings[0].texture, 12 + 2048);
        EXPECT_EQ(bindings[1].sampler, "Bump");
        EXPECT_EQ(bindings[1].texture, 12 + 448);
    }
    bindings.clear();
    EXPECT_TRUE(bindTexOnly(nullptr, 5, 0, 0));
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].texture, 2053);
    bindings.clear();
    EXPECT_TRUE(bindTexBump(nullptr, 600, 0, 0));  // no bump map for a number outside 0 to 447
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].sampler, "Tex");
    textureBase = 0;
    effectTextureBinder = saved;
}

TEST(TileReduction, HalvesAndQuarters)
{
    SceneContextPtr scene = makeSceneContext();
    // 15 covers an odd side: the halves are 7 wide and the last row and column of the source fall
    // away.
    for (int n : {16, 15}) {
        scene->lightmapPageSize = n;
        std::vector<uint8_t> tile(size_t(n) * n * 4);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                // Red holds the column and green the row, so a reduced pixel tells which source
                // pixel it came from.
                tile[(size_t(y) * n + x) * 4] = uint8_t(x);
                tile[(size_t(y) * n + x) * 4 + 1] = uint8_t(y);
            }
        uint8_t* half = halveSquareImage(scene.get(), tile.data());
        // The copy form returns a block the caller must free, the other form the scene's scratch
        // buffer. half is compared before quarterSquareImage runs, as that may write to the same
        // buffer.
        uint8_t* halfCopy = halveSquareImageCopy(scene.get(), tile.data());
        ASSERT_EQ(half, scene->imageWorkBuffer);
        const int h = n / 2;
        EXPECT_EQ(0, std::memcmp(half, halfCopy, size_t(h) * h * 4));
        for (int j = 0; j < h; j++)
            for (int i = 0; i < h; i++) {
                ASSERT_EQ(halfCopy[(j * h + i) * 4], 2 * i);
                ASSERT_EQ(halfCopy[(j * h + i) * 4 + 1], 2 * j);
            }
        if (n == 16) {  // source (row 2, column 4) is halved pixel (row 1, column 2)
            EXPECT_EQ(halfCopy[(1 * 8 + 2) * 4], 4);
            EXPECT_EQ(halfCopy[(1 * 8 + 2) * 4 + 1], 2);
        }
        uint8_t* quarterCopy = quarterSquareImageCopy(scene.get(), tile.data());
        uint8_t* quarter = quarterSquareImage(scene.get(), tile.data());
        const int q = n / 4;
        EXPECT_EQ(0, std::memcmp(quarter, quarterCopy, size_t(q) * q * 4));
        // The last quartered pixel shows column 4 * (q - 1): 12 for side 16 and 8 for side 15. It
        // is picked, not averaged; the mean of columns 12 to 15 would be 13.5.
        EXPECT_EQ(quarterCopy[((q - 1) * q + (q - 1)) * 4], 4 * (q - 1));
        std::free(halfCopy);
        std::free(quarterCopy);
    }
    // Tiles above 512 do not fit the scratch buffer: only the copy forms serve them.
    scene->lightmapPageSize = 600;
    std::vector<uint8_t> big(600 * 600 * 4, 3);
    EXPECT_EQ(halveSquareImage(scene.get(), big.data()), nullptr);
    EXPECT_EQ(quarterSquareImage(scene.get(), big.data()), nullptr);
    uint8_t* copy = halveSquareImageCopy(scene.get(), big.data());
    ASSERT_NE(copy, nullptr);
    // Side 300 at 4 bytes a pixel ends at byte 359999; checking it shows that the copy is filled
    // to its end.
    EXPECT_EQ(copy[300 * 300 * 4 - 1], 3);
    std::free(copy);
}

}  // namespace
