// Full-detail textures on a GL device: the detail state table with real
// decode workers (one worker per image however often it is asked for, the
// poll's upload, switching back during a decode, the release bit, pixels in
// memory), the object and clone decisions by distance, the detail lists, the
// slots whose stored image is corrupt or of another size, the alpha level each
// worker decodes with, and bump maps.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/block_encoder.h"
#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/texture_details.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"

namespace {

// The side of the stored images differs from kReducedSide, so the width of a device texture alone
// tells which of the two levels it holds.
constexpr int kFull = 1024;

// The bytes depend only on index and seed, so a test can rebuild the expected pixels instead of
// keeping them. The term k * 31 alone repeats after 256 bytes; adding k >> 10 shifts the sequence
// by one every 1,024 bytes, so a misplaced block shows up in a comparison. For example, seed 5
// gives 5 * 17 = 85 as byte 0.
std::vector<uint8_t> pattern(int w, int h, int channels, unsigned seed)
{
    std::vector<uint8_t> px(size_t(w) * h * channels);
    for (size_t k = 0; k < px.size(); k++) px[k] = uint8_t((k * 31 + seed * 17 + (k >> 10)) & 0xff);
    return px;
}

// The pixels come in by value because ImageBuffer takes a writable pointer; the image only borrows
// the vector's memory. Callers pass four channels per pixel even with alpha false. The output
// starts at the encoder's upper bound and is cut to the size really written.
std::vector<uint8_t> encodePng(std::vector<uint8_t> px, int w, int h, bool alpha)
{
    ImageBuffer image;
    image.pixels = px.data();
    image.width = w;
    image.height = h;
    image.hasAlpha = alpha;
    std::vector<uint8_t> out(pngEncodedBound(w, h, 4));
    size_t size = 0;
    const int r = alpha ? encodePNGMemoryRgba(&image, 1, out.data(), out.size(), &size)
                        : encodePNGMemoryRgb(&image, 1, out.data(), out.size(), &size);
    EXPECT_EQ(r, 0);
    out.resize(size);
    return out;
}

uint8_t* heapCopy(const std::vector<uint8_t>& b)
{
    // The copy comes from malloc because the slots' buffers are released with std::free. An empty
    // input still asks for one byte, since malloc(0) may return null.
    auto* p = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    return p;
}

// The stored 1,024 x 1,024 PNG of the fixture, encoded once.
const std::vector<uint8_t>& fullPng()
{
    // Seed 3 has to match the pattern that the first test rebuilds for its comparison of the
    // decoded pixels.
    static const std::vector<uint8_t> png = encodePng(pattern(kFull, kFull, 4, 3), kFull, kFull, true);
    return png;
}

// Owns a device, a scene that points at it, and the objects a test adds. The scene is declared
// after the device and is therefore destroyed before it, so its device pointer does not outlive
// the device.
struct DetailTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    // Owning pointers: TearDown deletes them, and the scene's table only refers to them. Objects
    // dropped from that table during a test are still deleted through this list.
    std::vector<MeshObject*> objects;
    // Backing store for the objects' face pointers. When the outer vector grows, the inner vectors
    // are moved and keep their buffers, so pointers taken from data() stay valid.
    std::vector<std::vector<MeshFace>> faceLists;

    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};
        fillToneCurveTable();
    }
    void TearDown() override
    {
        // This has to come first: a running worker still reads the stored bytes of its slot, which
        // the loop below frees.
        waitForDetailJobs(scene.get());
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]}) {
                std::free(s->pixels);
                std::free(s->lowPixels);
                std::free(s->storedBytes);
                std::free(s->storedBytes2);
                resetTextureSlot(s);
            }
        // The scene outlives the objects deleted below, so its pointers to them are cleared first.
        for (int a = 0; a < scene->addedCount; a++) scene->addedObjects[a] = nullptr;
        scene->addedCount = 0;
        for (MeshObject* o : objects) delete o;
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
    }
    TextureSlot& slot(int n) { return scene->textureTables.textures[size_t(n)]; }
    TextureSlot& bump(int n) { return scene->textureTables.bumps[size_t(n)]; }
    // Gives 0 when the device slot holds no texture. Images use their own number n as the device
    // slot and bump maps use 448 + n, so the tests call it with either.
    int deviceWidth(int n)
    {
        DeviceTexture* t = getTextureSlot(device->sceneManager, n);
        return t ? t->width : 0;
    }

    // A slot as the package leaves it: the stored image, its 512 x 512
    // reduction on the device, bit 0 (plus `flags`) and no full pixels.
    void storedSlot(int n, const std::vector<uint8_t>& stored, int w = kFull, int h = kFull, uint16_t flags = 1)
    {
        TextureSlot& s = slot(n);
        s.inUse = 1;
        // The stated size is independent of what the stored bytes contain. The test of corrupt
        // images uses this to put a 64 x 64 image into a slot that claims 1,024 x 1,024.
        s.width = w;
        s.height = h;
        s.storedBytes = heapCopy(stored);
        s.storedSize = int32_t(stored.size());
        s.lowPixels = heapCopy(pattern(kReducedSide, kReducedSide, 4, 9));
        s.flags = flags;
        s.detailLoaded = 0;
        // The device starts with the reduction, so a later width of kReducedSide means that no
        // full upload has happened.
        uploadSceneTextureImage(scene.get(), n, s.lowPixels, kReducedSide, kReducedSide);
    }
    // A slot whose full pixels are in memory.
    void inMemorySlot(int n, int w = 8, int h = 8)
    {
        // No stored bytes are set and nothing is uploaded: a switch has only these two pixel
        // buffers to work from, and a test that needs a starting width on the device uploads the
        // reduction itself.
        TextureSlot& s = slot(n);
        s.inUse = 1;
        s.width = w;
        s.height = h;
        s.pixels = heapCopy(pattern(w, h, 4, unsigned(n)));
        s.lowPixels = heapCopy(pattern(kReducedSide, kReducedSide, 4, 9));
        s.flags = 1;
        s.detailLoaded = 0;
    }
    // Waits (bounded) until the worker of image or bump n has stored its result.
    bool decoded(int n, bool bumpMap = false)
    {
        // The acquire load makes the pixels written before the worker's release of the state
        // visible here, so callers may read them as soon as this returns true. A failed decode
        // ends in the same state; only the poll tells the two apart.
        const auto& state = bumpMap ? scene->bumpDetailState[n] : scene->textureDetailState[n];
        // 20,000 rounds of at least 1 ms allow a slow or instrumented run about 20 seconds, while
        // a worker that never finishes fails the test instead of hanging it.
        for (int k = 0; k < 20000; k++) {
            if (state.load(std::memory_order_acquire) == kDetailDecoded) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Places a visible object at the next free index of the added table. Clones refer to their
    // source by this index, so the order of the calls matters to the clone test.
    MeshObject* addedObject(const std::vector<int>& textures, Vector3 at)
    {
        auto* o = new MeshObject{};
        // A count of -1 marks the detail list as not built yet; 0 would look like a list without
        // entries.
        o->detailTextureCount = -1;
        // The indices divisible by 5 (0, 5, 10, 15) are the diagonal, which gives an identity
        // matrix; elements 12 to 14 then take the translation that the distance decisions use.
        for (int k = 0; k < 16; k++) o->worldMatrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;
        o->worldMatrix[12] = at.x;
        o->worldMatrix[13] = at.y;
        o->worldMatrix[14] = at.z;
        faceLists.emplace_back(textures.size());
        for (size_t k = 0; k < textures.size(); k++) faceLists.back()[k].texture = int16_t(textures[k]);
        o->faces = faceLists.back().data();
        o->faceCount = int(textures.size());
        objects.push_back(o);
        scene->addedObjects[scene->addedCount] = o;
        scene->addedVisible[scene->addedCount] = 1;
        scene->addedCount++;
        return o;
    }
};

// Follows one image through the whole path: the switch starts a worker, the worker leaves pixels
// and a decoded state, and only the poll uploads and returns the state to idle.
TEST_F(DetailTest, TwoSwitchesStartOneWorkerAndThePollUploadsTheFullImage)
{
    storedSlot(5, fullPng());
    EXPECT_EQ(deviceWidth(5), kReducedSide);
    EXPECT_EQ(setTextureDetails(scene.get(), 5, 1, true, true), 1);
    EXPECT_EQ(setTextureDetails(scene.get(), 5, 1, true, true), 0);  // the state is not idle: no second worker
    // The bound is 1 and not an exact count, because the worker may already have finished by now.
    EXPECT_LE(runningDetailJobs(scene.get()), 1);
    ASSERT_TRUE(decoded(5));
    EXPECT_EQ(slot(5).detailLoaded, 0);  // nothing reaches the device before the poll
    EXPECT_EQ(deviceWidth(5), kReducedSide);
    EXPECT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(deviceWidth(5), kFull);
    EXPECT_EQ(slot(5).detailLoaded, 1);
    EXPECT_EQ(scene->textureDetailState[5].load(), kDetailIdle);
    EXPECT_EQ(pollTextureDetails(scene.get()), 0);
    // The decoded pixels are the stored image's.
    const std::vector<uint8_t> want = pattern(kFull, kFull, 4, 3);
    // The slot was made with flags = 1, so the release bit is clear and the decoded pixels survive
    // the upload.
    ASSERT_NE(slot(5).pixels, nullptr);
    EXPECT_EQ(std::memcmp(slot(5).pixels, want.data(), want.size()), 0);
    // Back to the reduction.
    EXPECT_EQ(setTextureDetails(scene.get(), 5, 0, true, true), 1);
    EXPECT_EQ(deviceWidth(5), kReducedSide);
    EXPECT_EQ(slot(5).detailLoaded, 0);
    EXPECT_NE(slot(5).pixels, nullptr);  // kept without bit 1
}

// A request for the reduction is dropped, not queued, while the state is anything but idle. The
// slot therefore ends at full detail although the last request asked for the reduction; a caller
// has to ask again after the poll.
TEST_F(DetailTest, SwitchingBackDuringTheDecodeDoesNothing)
{
    storedSlot(6, fullPng());
    EXPECT_EQ(setTextureDetails(scene.get(), 6, 1, true, true), 1);
    EXPECT_EQ(setTextureDetails(scene.get(), 6, 0, true, true), 0);
    ASSERT_TRUE(decoded(6));
    EXPECT_EQ(setTextureDetails(scene.get(), 6, 0, true, true), 0);  // decoded, not yet uploaded: left alone
    EXPECT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(deviceWidth(6), kFull);
    EXPECT_EQ(slot(6).detailLoaded, 1);
}

TEST_F(DetailTest, ReleaseBitFreesThePixelsSoTheNextSwitchDecodesAgain)
{
    // Flags 3 is bit 0 (a full image exists) plus bit 1 (release the full pixels once they are on
    // the device).
    storedSlot(7, fullPng(), kFull, kFull, 3);
    ASSERT_EQ(setTextureDetails(scene.get(), 7, 1, true, true), 1);
    ASSERT_TRUE(decoded(7));
    ASSERT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(deviceWidth(7), kFull);
    EXPECT_EQ(slot(7).pixels, nullptr);  // released after the full upload
    EXPECT_EQ(setTextureDetails(scene.get(), 7, 0, true, true), 1);
    EXPECT_EQ(deviceWidth(7), kReducedSide);
    EXPECT_EQ(setTextureDetails(scene.get(), 7, 1, true, true), 1);
    // Checked against idle and not against decoding, because a quick worker may already have
    // reached the decoded state.
    EXPECT_NE(scene->textureDetailState[7].load(), kDetailIdle);  // a second decode
    ASSERT_TRUE(decoded(7));
    EXPECT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(deviceWidth(7), kFull);

    // Pixels in memory at full detail when bit 1 comes: switching back frees them.
    inMemorySlot(8);
    ASSERT_EQ(setTextureDetails(scene.get(), 8, 1, true, true), 1);
    ASSERT_NE(slot(8).pixels, nullptr);
    // Bit 1 is set only after the switch to full detail, so that upload had no reason to free the
    // pixels and they are still there for the switch back.
    slot(8).flags = 3;
    EXPECT_EQ(setTextureDetails(scene.get(), 8, 0, false, true), 1);  // released even without the image
    EXPECT_EQ(slot(8).pixels, nullptr);
    EXPECT_EQ(slot(8).detailLoaded, 1);  // the image part was not asked for
}

TEST_F(DetailTest, PixelsInMemorySwitchAtOnceAndBitZeroClearDoesNothing)
{
    // 600 is neither kFull nor kReducedSide, so the width check below cannot be met by a leftover
    // upload of another level.
    inMemorySlot(9, 600, 300);
    uploadSceneTextureImage(scene.get(), 9, slot(9).lowPixels, kReducedSide, kReducedSide);
    EXPECT_EQ(setTextureDetails(scene.get(), 9, 1, true, true), 1);
    EXPECT_EQ(runningDetailJobs(scene.get()), 0);
    EXPECT_EQ(scene->textureDetailState[9].load(), kDetailIdle);
    EXPECT_EQ(deviceWidth(9), 600);
    EXPECT_EQ(pollTextureDetails(scene.get()), 0);

    // With flags 0 the stored bytes are present and valid, yet no worker may start: bit 0 decides,
    // not the presence of the data.
    storedSlot(10, fullPng(), kFull, kFull, 0);
    EXPECT_EQ(setTextureDetails(scene.get(), 10, 1, true, true), 0);
    EXPECT_EQ(runningDetailJobs(scene.get()), 0);
    EXPECT_EQ(setTextureDetails(scene.get(), 10, 0, true, true), 0);
    // Valid numbers run from 0 to 447; -1 and 448 are the nearest values outside on either side.
    EXPECT_EQ(setTextureDetails(scene.get(), -1, 1, true, true), 0);
    EXPECT_EQ(setTextureDetails(scene.get(), 448, 1, true, true), 0);
    EXPECT_EQ(deviceWidth(10), kReducedSide);
}

TEST_F(DetailTest, CorruptOrMissizedImagesStayReducedAndAreNotDecodedTwice)
{
    // The header states 1,024 x 1,024, but no image data follows it.
    std::vector<uint8_t> corrupt(fullPng().begin(), fullPng().begin() + 33);
    corrupt.insert(corrupt.end(), 2000, 0x5a);
    storedSlot(11, corrupt);
    storedSlot(12, encodePng(pattern(64, 64, 4, 1), 64, 64, true));  // a valid image of another size
    storedSlot(13, std::vector<uint8_t>(100, 0xab));                 // no image at all
    for (int n : {11, 12, 13}) {
        // The switch still reports 1 for all three: it only starts the worker, and the bad data
        // shows up later.
        ASSERT_EQ(setTextureDetails(scene.get(), n, 1, true, true), 1) << n;
        ASSERT_TRUE(decoded(n)) << n;
    }
    // All three workers have finished before the capture starts, so the captured text comes from
    // the poll on this thread.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pollTextureDetails(scene.get()), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    for (int n : {11, 12, 13}) {
        // The space after the number makes the whole number match, so that 11 could not be found
        // inside 110.
        EXPECT_NE(log.find("texture " + std::to_string(n) + " "), std::string::npos) << log;
        EXPECT_EQ(slot(n).pixels, nullptr);
        // Clearing bit 0 is what keeps a bad image from being decoded on every later request:
        // without it the next switch returns 0 and the state stays idle.
        EXPECT_EQ(slot(n).flags & kSlotFlagFullDetail, 0);
        EXPECT_EQ(slot(n).detailLoaded, 0);
        EXPECT_EQ(deviceWidth(n), kReducedSide);
        EXPECT_EQ(setTextureDetails(scene.get(), n, 1, true, true), 0);  // never switched again
        EXPECT_EQ(scene->textureDetailState[n].load(), kDetailIdle);
    }
    // One line for each of the three slots, so no failure is reported twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_EQ(runningDetailJobs(scene.get()), 0);
}

// The stored image has no alpha channel, so the decoded alpha comes entirely from the level: 50
// percent of 255 is 127.5, cut to 127, and 100 percent gives 255. Two workers and a plain decode
// run together, so a level shared between them would show as a wrong alpha byte.
TEST_F(DetailTest, EachWorkerDecodesWithItsOwnAlphaLevel)
{
    const int w = 256, h = 128;
    const std::vector<uint8_t> rgb = encodePng(pattern(w, h, 4, 5), w, h, false);
    storedSlot(20, rgb, w, h);
    slot(20).alphaPercent = 50;
    storedSlot(21, rgb, w, h);
    slot(21).alphaPercent = 100;
    ASSERT_EQ(textureAlphaLevel.load(), 255);
    // A decode with the process-wide level on another thread at the same time.
    ImageBuffer other;
    std::thread plain([&] {
        for (int k = 0; k < 4; k++) {
            // Each round releases the previous result before decoding into the same buffer again;
            // otherwise the earlier pixels would leak.
            imageBufferRelease(&other);
            decodePNGMemoryDefault(rgb.data(), rgb.size(), &other, kPngAlphaLevel);
        }
    });
    ASSERT_EQ(setTextureDetails(scene.get(), 20, 1, true, true), 1);
    ASSERT_EQ(setTextureDetails(scene.get(), 21, 1, true, true), 1);
    // After the join no other thread touches the buffer, so its pixels can be read below without a
    // lock.
    plain.join();
    ASSERT_TRUE(decoded(20));
    ASSERT_TRUE(decoded(21));
    ASSERT_NE(slot(20).pixels, nullptr);
    ASSERT_NE(slot(21).pixels, nullptr);
    ASSERT_NE(other.pixels, nullptr);
    for (size_t k = 0; k < size_t(w) * h; k++) {
        ASSERT_EQ(slot(20).pixels[k * 4 + 3], 127) << k;
        ASSERT_EQ(slot(21).pixels[k * 4 + 3], 255) << k;
        ASSERT_EQ(other.pixels[k * 4 + 3], 255) << k;
    }
    EXPECT_EQ(slot(20).pixels[0], pattern(w, h, 4, 5)[0]);
    EXPECT_EQ(textureAlphaLevel.load(), 255);  // no worker wrote the process-wide level
    imageBufferRelease(&other);
    // Both slots are decoded and waiting here, and the expected result is still 1: it tells that
    // something was uploaded, not how many.
    EXPECT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(deviceWidth(20), w);
}

TEST_F(DetailTest, BumpMapsDecodeAndSwitchWithTheirTexture)
{
    inMemorySlot(30);
    TextureSlot& b = bump(30);
    // One channel, 600 * 520 = 312,000 height bytes. Neither side equals kReducedSide, so a full
    // upload is recognisable by its width.
    const std::vector<uint8_t> heights = pattern(600, 520, 1, 2);
    CompressedBlock* block = blockCodecEncodeDelta(heights.data(), uint32_t(heights.size()));
    ASSERT_NE(block, nullptr);
    b.inUse = 1;
    b.width = 600;
    b.height = 520;
    // Only the block's header is freed below. The data now belongs to the slot, and TearDown frees
    // it with the other buffers.
    b.storedBytes = block->data;  // taken over
    b.storedSize = int32_t(block->storedSize);
    std::free(block);
    b.lowPixels = heapCopy(pattern(kReducedSide, kReducedSide, 1, 4));
    b.flags = 1;
    b.detailLoaded = 0;
    // The image alone leaves the bump map alone.
    EXPECT_EQ(setTextureDetails(scene.get(), 30, 1, true, false), 1);
    // The last two arguments select the image and the bump map separately, and each has its own
    // state table, so one can be idle while the other decodes.
    EXPECT_EQ(scene->bumpDetailState[30].load(), kDetailIdle);
    EXPECT_EQ(setTextureDetails(scene.get(), 30, 1, true, true), 1);  // only the bump map is left to start
    ASSERT_TRUE(decoded(30, true));
    ASSERT_NE(b.pixels, nullptr);
    EXPECT_EQ(std::memcmp(b.pixels, heights.data(), heights.size()), 0);
    EXPECT_EQ(pollTextureDetails(scene.get()), 1);
    EXPECT_EQ(b.detailLoaded, 1);
    EXPECT_EQ(deviceWidth(448 + 30), 600);
    EXPECT_EQ(setTextureDetails(scene.get(), 30, 0, false, true), 1);
    EXPECT_EQ(b.detailLoaded, 0);
    EXPECT_EQ(deviceWidth(448 + 30), kReducedSide);
    EXPECT_EQ(slot(30).detailLoaded, 1);  // the image part was not asked for
}

TEST_F(DetailTest, ObjectsSkipTexturesAlreadyAtFullDetailBumpIncluded)
{
    inMemorySlot(40);
    inMemorySlot(41);
    for (int n : {40, 41}) {
        bump(n).inUse = 1;
        bump(n).width = bump(n).height = 8;
        bump(n).pixels = heapCopy(pattern(8, 8, 1, 1));
        bump(n).lowPixels = heapCopy(pattern(kReducedSide, kReducedSide, 1, 1));
        bump(n).flags = 1;
        bump(n).detailLoaded = 0;
    }
    // Set by hand without an upload, to create a texture whose image and bump map are at different
    // levels.
    slot(40).detailLoaded = 1;  // the image is already at full detail, its bump map not
    MeshObject* object = addedObject({40, 41, 41, 999}, {0, 0, 0});
    // Texture 41 is named twice and changes both its image and its bump map, yet counts once; 999
    // lies outside the table and is left out of the list.
    EXPECT_EQ(setObjectTexturesDetails(scene.get(), object, 1), 1);
    EXPECT_EQ(bump(40).detailLoaded, 0);  // skipped with its image
    EXPECT_EQ(slot(41).detailLoaded, 1);
    EXPECT_EQ(bump(41).detailLoaded, 1);
    ASSERT_EQ(object->detailTextureCount, 2);
    EXPECT_EQ(object->detailTextures[0], 40);
    EXPECT_EQ(object->detailTextures[1], 41);
    // Back: both need idle states, and image and bump map go together.
    scene->bumpDetailState[40] = kDetailDecoding;
    EXPECT_EQ(setObjectTexturesDetails(scene.get(), object, 0), 1);
    EXPECT_EQ(slot(40).detailLoaded, 1);  // a bump decode owns texture 40
    EXPECT_EQ(slot(41).detailLoaded, 0);
    EXPECT_EQ(bump(41).detailLoaded, 0);
    scene->bumpDetailState[40] = kDetailIdle;
    EXPECT_EQ(setObjectTexturesDetails(scene.get(), object, 0), 1);
    EXPECT_EQ(slot(40).detailLoaded, 0);
    // Everything is at the reduction now, so a repeated request has nothing to change and returns
    // 0.
    EXPECT_EQ(setObjectTexturesDetails(scene.get(), object, 0), 0);
    EXPECT_EQ(setObjectTexturesDetails(scene.get(), nullptr, 1), 0);
}

TEST_F(DetailTest, NearAndFarObjectsSharingATextureLeaveItAtFullDetail)
{
    for (int n : {50, 51, 52}) inMemorySlot(n);
    // Both orders are tried because a decision made object by object would let the last one win:
    // the far object would then send the shared texture 51 back after the near one raised it.
    for (bool nearFirst : {true, false}) {
        for (int n : {50, 51, 52}) setTextureDetails(scene.get(), n, 0, true, true);
        // Only the scene's table is emptied between the rounds; the old objects stay in the
        // fixture's list until TearDown.
        for (int a = 0; a < scene->addedCount; a++) scene->addedObjects[a] = nullptr;
        scene->addedCount = 0;
        // The near point lies about 1.41 from the origin (the root of 1 + 1) and the far one 40,
        // on either side of the radius 5.
        const Vector3 near{1, 0, 1}, far{40, 0, 0};
        addedObject({50, 51}, nearFirst ? near : far);
        addedObject({51, 52}, nearFirst ? far : near);
        const int changed = processAddedTexturesDetails(scene.get(), {0, 0, 0}, 5);
        const int farOnly = nearFirst ? 52 : 50, nearOnly = nearFirst ? 50 : 52;
        EXPECT_EQ(slot(51).detailLoaded, 1) << nearFirst;
        EXPECT_EQ(slot(nearOnly).detailLoaded, 1) << nearFirst;
        EXPECT_EQ(slot(farOnly).detailLoaded, 0) << nearFirst;
        EXPECT_EQ(changed, 2) << nearFirst;  // the far-only texture was already reduced
    }
    // r = 0 (and a negative r) sends every listed texture back.
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {0, 0, 0}, 0), 2);
    for (int n : {50, 51, 52}) EXPECT_EQ(slot(n).detailLoaded, 0) << n;
    // Both objects lie within 100, so all three textures rise and the negative radius below has
    // three to send back.
    processAddedTexturesDetails(scene.get(), {0, 0, 0}, 100);
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {0, 0, 0}, -100), 3);
    // A hidden object decides nothing; non-finite values decide nothing.
    scene->addedVisible[0] = scene->addedVisible[1] = 0;
    // All textures are at the reduction here, and a radius of 100 would raise them if the objects
    // counted. The result 0 therefore shows that nothing was decided.
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {0, 0, 0}, 100), 0);
    scene->addedVisible[0] = scene->addedVisible[1] = 1;
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {NAN, 0, 0}, 100), 0);
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {0, 0, 0}, INFINITY), 0);
    EXPECT_EQ(processAddedTexturesDetails(scene.get(), {0, 0, 0}, NAN), 0);
    for (int n : {50, 51, 52}) EXPECT_EQ(slot(n).detailLoaded, 0) << n;
}

TEST_F(DetailTest, ClonesOfAddedObjectsMarkTheirObjectsTextures)
{
    for (int n : {60, 61}) inMemorySlot(n);
    addedObject({60}, {500, 0, 0});  // the object itself is far; only clones count
    addedObject({61}, {0, 0, 0});
    scene->NBClones = 4;
    scene->clones[0].sourceKind = 2;
    scene->clones[0].object = 0;
    // The clone's own position counts: it is about 1.41 from the origin and within the radius 3,
    // while its source object is 500 away.
    scene->clones[0].position = {1, 1, 0};
    scene->clones[1].sourceKind = 0;  // a clone of world object 1: not an added object
    // Index 1 would name the added object with texture 61 if the kind were ignored; 61 staying at
    // the reduction shows that it is not.
    scene->clones[1].object = 1;
    scene->clones[2].sourceKind = 3;  // a morph clone
    scene->clones[2].object = 1;
    scene->clones[3].sourceKind = 2;
    // Only two objects were added, so index 7 is past the end and the clone has to be passed over
    // without a lookup.
    scene->clones[3].object = 7;  // names no added object
    EXPECT_EQ(processClonesTexturesDetails(scene.get(), {0, 0, 0}, 3), 1);
    EXPECT_EQ(slot(60).detailLoaded, 1);
    EXPECT_EQ(slot(61).detailLoaded, 0);
    EXPECT_EQ(processClonesTexturesDetails(scene.get(), {0, 0, 0}, 0), 1);
    EXPECT_EQ(slot(60).detailLoaded, 0);
    EXPECT_EQ(processClonesTexturesDetails(scene.get(), {0, 0, 0}, NAN), 0);
}

TEST_F(DetailTest, ListsSkipNumbersOutsideTheTableAndHold256)
{
    // Bit 0 alone makes a number eligible for a list; no slot needs pixels here because nothing is
    // switched.
    for (int n = 0; n < kSceneTextureCount; n++) slot(n).flags = 1;
    slot(3).flags = 0;
    // Of the nine entries -1, 448, 600 and -32768 lie outside 0 to 447, 3 has no full image and 7
    // occurs twice. That leaves 2, 7 and 447, in ascending order whatever the order of the faces.
    MeshObject* object = addedObject({-1, 448, 7, 600, 7, 3, 2, -32768, 447}, {0, 0, 0});
    buildObjectDetailTextures(scene.get(), object);
    ASSERT_EQ(object->detailTextureCount, 3);
    EXPECT_EQ(object->detailTextures[0], 2);
    EXPECT_EQ(object->detailTextures[1], 7);
    EXPECT_EQ(object->detailTextures[2], 447);
    std::vector<int> many;
    // The faces name the numbers from high to low. Since 447 are eligible and the list holds 256,
    // the checks also show which are kept: the lowest, not the first met.
    for (int n = 447; n >= 0; n--) many.push_back(n);
    MeshObject* big = addedObject(many, {0, 0, 0});
    buildObjectDetailTextures(scene.get(), big);
    ASSERT_EQ(big->detailTextureCount, 256);
    EXPECT_EQ(big->detailTextures[0], 0);
    EXPECT_EQ(big->detailTextures[3], 4);  // 3 has no full image
    // Leaving out 3 shifts the later entries by one, so index 255 holds 256.
    EXPECT_EQ(big->detailTextures[255], 256);
    for (int n = 0; n < kSceneTextureCount; n++) slot(n).flags = 0;
}

}  // namespace
