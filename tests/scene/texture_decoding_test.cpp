// Deferred texture decoding without GL (no device on the scene): property-text
// flags, the collection steps with real decode threads, the decoders' own
// output for PNG and tiled JPEG 2000 sources, the order of the decodes, the
// size and pixel-copy rules, and both raw cache formats. Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "assets/block_codec.h"
#include "assets/block_encoder.h"
#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "mesh/mesh_object.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "tests/assets/jpeg2000_fixtures.h"

namespace {

// ---- Sources ----

Bytes rgbaImage(int w, int h, unsigned seed)
{
    // Four bytes a pixel, rows without padding. The seed shifts red and blue only, so images with
    // different seeds differ in those two channels, and the byte sums wrap at 256.
    Bytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char* p = &px[(size_t(y) * w + x) * 4];
            p[0] = (unsigned char)(x * 3 + seed);
            p[1] = (unsigned char)(y * 5);
            p[2] = (unsigned char)((x ^ y) + seed * 7);
            // Alpha runs from 200 to 215 and repeats every 16 columns, so a decoder that drops
            // alpha or fills it with one value fails the comparisons.
            p[3] = (unsigned char)(200 + (x & 15));
        }
    return px;
}

// Takes px by value because ImageBuffer wants a writable pointer. The image only borrows that
// memory, so it is not released here. Callers pass four-byte pixels with alpha false as well.
Bytes encodePng(Bytes px, int w, int h, bool alpha)
{
    ImageBuffer image;
    image.pixels = px.data();
    image.width = w;
    image.height = h;
    image.hasAlpha = alpha;
    Bytes out(pngEncodedBound(w, h, 4));
    size_t size = 0;
    int r = alpha ? encodePNGMemoryRgba(&image, 1, out.data(), out.size(), &size)
                  : encodePNGMemoryRgb(&image, 1, out.data(), out.size(), &size);
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning Bytes cannot do.
    EXPECT_EQ(r, 0);
    out.resize(size);
    return out;
}

void putLe32(Bytes* b, uint32_t v)
{
    // Lowest byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
    for (int s = 0; s < 32; s += 8) b->push_back((unsigned char)(v >> s));
}

// A QJXTILES container of the image's four polyphase tiles.
Bytes tiledContainer(const Bytes& px, int w, int h, int bpp, int grey, int alpha)
{
    // Tile k takes every second column from cx[k] and every second row from cy[k]. The order is
    // even columns with even rows, even columns with odd rows, then odd columns in the same way.
    const int cx[4] = {0, 0, 1, 1}, cy[4] = {0, 1, 0, 1};
    Bytes c = {'Q', 'J', 'X', 'T', 'I', 'L', 'E', 'S', 0};
    for (int k = 0; k < 4; k++) {
        // Rounds so that an odd side gives its extra pixel to the even tile: for w = 5 the tiles
        // are (5 - 0 + 1) / 2 = 3 columns (0, 2, 4) and (5 - 1 + 1) / 2 = 2 columns (1, 3).
        int tw = (w - cx[k] + 1) / 2, th = (h - cy[k] + 1) / 2;
        Bytes t;
        // The end of each pixel is made by adding bpp to its address, since indexing one past the
        // image's last byte would be out of range for the vector.
        for (int y = cy[k]; y < h; y += 2)
            for (int x = cx[k]; x < w; x += 2)
                t.insert(t.end(), &px[(size_t(y) * w + x) * bpp], &px[(size_t(y) * w + x) * bpp] + bpp);
        Bytes e = encode(t, tw, th, grey, alpha);
        // Each tile is preceded by its own encoded length, because the lengths differ and nothing
        // else here marks where a tile ends.
        putLe32(&c, uint32_t(e.size()));
        c.insert(c.end(), e.begin(), e.end());
    }
    return c;
}

uint8_t* heapCopy(const Bytes& b)
{
    // Slot buffers are released with std::free, as TearDown does, so the bytes must come from
    // malloc and not from a vector or new.
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// ---- Scene set-up ----

struct DecodeTest : ::testing::Test {
    // Declared before tables, which is a reference into this scene: members are initialised in the
    // order of declaration.
    SceneContextPtr scene = makeSceneContext();
    SceneTextureTables& tables = scene->textureTables;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        fillToneCurveTable();
        setRawTextureCacheFolder("");
    }
    void TearDown() override
    {
        // Comes before the frees: a worker still decoding would otherwise read or write buffers
        // that are already released.
        waitForSceneDecodeJobs(scene.get());
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&tables.textures[size_t(n)], &tables.bumps[size_t(n)]}) {
                // Slots that a test left empty hold null, which std::free accepts.
                // tables.fullPixels can hold the same pointer as pixels, so it is not freed
                // separately.
                std::free(s->pixels);
                std::free(s->lowPixels);
                std::free(s->storedBytes);
                std::free(s->storedBytes2);
                std::free(s->toneCopy);
                std::free(s->normalMap);
                resetTextureSlot(s);
            }
        // The folder is set without a scene and outlives the fixture, so a test that changed it
        // must not leave it to the next one.
        setRawTextureCacheFolder("");
    }
    TextureSlot& texture(int n) { return tables.textures[size_t(n)]; }
    TextureSlot& bump(int n) { return tables.bumps[size_t(n)]; }

    // Width and height stay unset for a PNG; the tests expect them to be filled in by the decode.
    // The slot takes over the malloc copy.
    void storePng(int n, const Bytes& png)
    {
        TextureSlot& s = texture(n);
        s.inUse = 1;
        s.storedBytes = heapCopy(png);
        s.storedSize = int32_t(png.size());
    }
    void storeTiled(TextureSlot& s, const Bytes& container, int w, int h)
    {
        // Unlike a PNG, a tiled container goes into the second pair of stored fields, and its size
        // is given here with it.
        s.inUse = 1;
        s.width = w;
        s.height = h;
        s.storedBytes2 = heapCopy(container);
        s.storedSize2 = int32_t(container.size());
    }
    // Collection steps until the deferred phase ends; false after 60 s.
    bool runToEnd()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The call in the condition does the work: each pass is one collection step, and its
        // result tells whether jobs are still outstanding. Without repeated calls the waiting jobs
        // would not be started or collected.
        while (uploadDeferredSceneTextures(scene.get())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// ---- Property-text flags ----

struct FlagObject {
    // object points into faces and text of the same FlagObject, so one must stay where it was
    // built: the pointers in a copy would still lead to the source's members.
    MeshObject object{};
    std::vector<MeshFace> faces;
    std::string text;
    FlagObject(const char* t, std::vector<int> textures) : faces(textures.size()), text(t)
    {
        for (size_t k = 0; k < textures.size(); k++) faces[k].texture = int16_t(textures[k]);
        object.faces = faces.data();
        object.faceCount = int(faces.size());
        object.text = text.data();
    }
};

// Each case parses one object's text and reads the flags of the textures its faces name. Value 1
// stands for the compressed phrase and 2 for the no-peek phrases, which mark texture and bump
// alike; TEXTURE COMPRESSED with NO PEEK therefore gives 1 + 2 = 3 for the texture and 2 for the
// bump.
TEST_F(DecodeTest, PropertyTextPhrasesSetNameFlags)
{
    tables.nameFlagsOff = 0;
    struct Case {
        const char* text;
        int t, b;
    };
    const Case cases[] = {
        {"TEXTURE COMPRESSED\nBUMP COMPRESSED", 1, 0},  // neither combined phrase
        {"TEXTURE AND BUMP COMPRESSED", 1, 1},
        {"TEXTURE BUMP COMPRESSED\r\n", 1, 1},
        {"BUMP COMPRESSED", 0, 1},
        {"TEXTURE COMPRESSED\nNO PEEK\nUNPOKABLE", 3, 2},
        {"TEXTURE COMPRESSED NO PEEK", 3, 2},
        {"UNPEEKABLE", 2, 2},
        {"NO POKE", 2, 2},
        {"texture compressed\nno peek", 0, 0},  // case-sensitive
        {"TEXTURECOMPRESSED", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // An entry that is already set is kept by later objects, so flags left from the previous
        // case would hide this one's.
        std::memset(tables.textureNameFlags, 0, sizeof tables.textureNameFlags);
        std::memset(tables.bumpNameFlags, 0, sizeof tables.bumpNameFlags);
        // Texture 5 is named by two faces; the second naming must leave the same flags as the
        // first.
        FlagObject o(c.text, {5, 600, -1, 5, 447});
        parseObjectTextureFlags(scene.get(), &o.object);
        EXPECT_EQ(tables.textureNameFlags[5], c.t) << c.text;
        EXPECT_EQ(tables.bumpNameFlags[5], c.b) << c.text;
        EXPECT_EQ(tables.textureNameFlags[447], c.t) << c.text;
        // Gathers the bits of all other entries in both tables, so that one check finds a stray
        // write at any index.
        int others = 0;
        for (int n = 0; n < kSceneTextureCount; n++)
            if (n != 5 && n != 447) others |= tables.textureNameFlags[n] | tables.bumpNameFlags[n];
        EXPECT_EQ(others, 0) << c.text;  // texture 600 and -1 change nothing
    }
    // The first object that names a texture decides.
    std::memset(tables.textureNameFlags, 0, sizeof tables.textureNameFlags);
    std::memset(tables.bumpNameFlags, 0, sizeof tables.bumpNameFlags);
    FlagObject first("TEXTURE COMPRESSED", {9});
    FlagObject second("TEXTURE COMPRESSED NO PEEK BUMP COMPRESSED", {9});
    parseObjectTextureFlags(scene.get(), &first.object);
    parseObjectTextureFlags(scene.get(), &second.object);
    // The second text alone would give 3 here; the entry keeps the 1 it already had.
    EXPECT_EQ(tables.textureNameFlags[9], 1);
    // The bump entry was still 0, so the second object could set it: NO PEEK gives 2, and BUMP
    // COMPRESSED beside TEXTURE COMPRESSED adds nothing, as in the first case of the table.
    EXPECT_EQ(tables.bumpNameFlags[9], 2);  // first object set no bump flag
    // Property texts are ignored while nameFlagsOff is set, and a null text does nothing.
    tables.nameFlagsOff = 1;
    FlagObject off("TEXTURE COMPRESSED", {20});
    parseObjectTextureFlags(scene.get(), &off.object);
    EXPECT_EQ(tables.textureNameFlags[20], 0);
    // Switched back on so that the null text is the only reason left for the flag to stay 0.
    tables.nameFlagsOff = 0;
    off.object.text = nullptr;
    parseObjectTextureFlags(scene.get(), &off.object);
    EXPECT_EQ(tables.textureNameFlags[20], 0);
}

// ---- The collection steps ----

TEST_F(DecodeTest, DecodedPixelsEqualTheDecodersOwnOutput)
{
    // Without this the pixels are gone once the deferred phase ends, and there would be nothing to
    // compare.
    scene->keepTexturePixels = 1;
    scene->toneCurveCopies = 1;
    Bytes px = rgbaImage(37, 21, 3);
    Bytes png = encodePng(px, 37, 21, true);
    storePng(3, png);
    texture(3).toneCurveMode = 2;
    Bytes rgb = encodePng(rgbaImage(20, 30, 9), 20, 30, false);
    storePng(4, rgb);
    texture(4).alphaPercent = 50;
    Bytes colourPx = rgbaImage(18, 14, 5);
    Bytes colourTiles = tiledContainer(colourPx, 18, 14, 4, 0, 1);
    storeTiled(texture(6), colourTiles, 18, 14);
    // One byte a sample, so the container is built with bpp 1 and the grey setting, and comparing
    // heights.size() = 40 * 36 = 1440 bytes covers the whole map.
    Bytes heights = pattern(40 * 36, 77);
    Bytes bumpTiles = tiledContainer(heights, 40, 36, 1, 1, 0);
    Bytes p7 = encodePng(rgbaImage(8, 8, 1), 8, 8, true);
    storePng(7, p7);
    storeTiled(bump(7), bumpTiles, 40, 36);

    beginDeferredTextureDecoding(scene.get(), 0, 2);
    ASSERT_TRUE(runToEnd());

    ImageBuffer want;
    // The reference comes from calling the decoder directly on the same bytes, so the test covers
    // what the job adds around it and not the decoder's own choices.
    decodePNGMemory(png.data(), png.size(), &want, kPngAlphaLevel, 255);
    ASSERT_EQ(texture(3).width, 37);
    ASSERT_EQ(texture(3).height, 21);
    ASSERT_NE(texture(3).pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(texture(3).pixels, want.pixels, size_t(37) * 21 * 4));
    EXPECT_EQ(texture(3).alphaFlag, 1);
    EXPECT_EQ(texture(3).toneCopy, nullptr);  // freed after its (device) upload
    // want serves for the next reference decode too, so its pixels are given back first.
    imageBufferRelease(&want);

    // No alpha channel and alphaPercent 50: alpha 127 everywhere.
    ASSERT_NE(texture(4).pixels, nullptr);
    EXPECT_EQ(texture(4).alphaFlag, 0);
    // 255 * 50 / 100 is 127.5, truncated to 127. ASSERT stops at the first wrong pixel instead of
    // reporting 600.
    for (int k = 0; k < 20 * 30; k++) ASSERT_EQ(texture(4).pixels[k * 4 + 3], 127) << k;

    decodeTiledJpeg2000Alpha(colourTiles.data(), colourTiles.size(), &want, kPngAlphaLevel, 255);
    ASSERT_NE(want.pixels, nullptr);
    ASSERT_NE(texture(6).pixels, nullptr);
    EXPECT_EQ(texture(6).width, 18);
    EXPECT_EQ(0, std::memcmp(texture(6).pixels, want.pixels, size_t(18) * 14 * 4));
    // Compared with the source image as well, since a fault shared by the job and the direct
    // decode would pass the check above.
    EXPECT_EQ(0, std::memcmp(texture(6).pixels, colourPx.data(), colourPx.size()));  // lossless
    imageBufferRelease(&want);

    decodeTiledJpeg2000(bumpTiles.data(), bumpTiles.size(), &want, kPngAlphaLevel);
    ASSERT_NE(bump(7).pixels, nullptr);
    EXPECT_EQ(bump(7).width, 40);
    EXPECT_EQ(bump(7).height, 36);
    EXPECT_EQ(0, std::memcmp(bump(7).pixels, want.pixels, heights.size()));
    EXPECT_EQ(0, std::memcmp(bump(7).pixels, heights.data(), heights.size()));
    EXPECT_EQ(bump(7).normalMap, nullptr);  // taken by the bump build, or freed
    imageBufferRelease(&want);
    EXPECT_EQ(tables.deferredPending, 0);
    // Every job must be back at its idle state, not merely done: that shows its result was
    // collected.
    for (int n : {3, 4, 6, 7}) EXPECT_EQ(tables.jobs[n].state.load(), kDecodeNone) << n;
}

// The 2048 x 1024 image has one side that does not exceed 1024 and stays whole; the 2048 x 2048
// one is reduced. A reduced slot has bit 0 of flags set, detailLoaded 0 and its smaller copy in
// lowPixels.
TEST_F(DecodeTest, CompressedTexturesReduceOnlyWhenBothSidesExceed1024)
{
    scene->keepTexturePixels = 1;
    Bytes wide = encodePng(Bytes(size_t(2048) * 1024 * 4, 90), 2048, 1024, true);
    Bytes square = encodePng(Bytes(size_t(2048) * 2048 * 4, 60), 2048, 2048, true);
    storePng(1, wide);
    storePng(2, square);
    tables.textureNameFlags[1] = tables.textureNameFlags[2] = 1;
    beginDeferredTextureDecoding(scene.get(), 0, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(texture(1).detailLoaded, 1);
    EXPECT_EQ(texture(1).flags & 1, 0);
    EXPECT_EQ(texture(1).lowPixels, nullptr);
    EXPECT_EQ(texture(2).detailLoaded, 0);
    EXPECT_EQ(texture(2).flags & 1, 1);
    ASSERT_NE(texture(2).lowPixels, nullptr);
    // Every source byte is 60, so the expected value does not depend on how the reduction combines
    // pixels.
    EXPECT_EQ(texture(2).lowPixels[4 * (512 * 300 + 17)], 60);
    // Both names lead to one buffer, so it may be freed through only one of them.
    EXPECT_EQ(tables.fullPixels[2], texture(2).pixels);
    EXPECT_EQ(texture(2).width, 2048);
}

TEST_F(DecodeTest, TheLargestStoredImagesStartFirst)
{
    scene->keepTexturePixels = 1;
    const int sizes[10] = {9, 3, 4, 18, 6, 17, 1, 5, 16, 8};  // sides; slots 3, 5 and 8 are the largest
    // The sides are four times the table's numbers: 72, 68 and 64 for slots 3, 5 and 8, against 36
    // for the next largest. The test relies on the stored PNG sizes following the same order.
    for (int k = 0; k < 10; k++)
        storePng(k, encodePng(rgbaImage(sizes[k] * 4, sizes[k] * 4, k), sizes[k] * 4, sizes[k] * 4, true));
    beginDeferredTextureDecoding(scene.get(), 0, 3);
    // A single step, so that the states below show which jobs were chosen first, before any later
    // step can start more.
    EXPECT_TRUE(uploadDeferredSceneTextures(scene.get()));
    for (int k = 0; k < 10; k++) {
        // A started worker may already be done when this is read, so the check is only that the
        // job left the waiting state.
        int state = tables.jobs[k].state.load();
        if (k == 3 || k == 5 || k == 8) {
            EXPECT_NE(state, kDecodeWaiting) << k;
        } else EXPECT_EQ(state, kDecodeWaiting) << k;
    }
    // Still 3 even if a worker has finished meanwhile: the count is of jobs started and not yet
    // collected.
    EXPECT_EQ(tables.runningDecoders, 3);
    ASSERT_TRUE(runToEnd());
    for (int k = 0; k < 10; k++) EXPECT_EQ(texture(k).width, sizes[k] * 4) << k;
    EXPECT_FALSE(uploadDeferredSceneTextures(scene.get()));  // nothing outstanding any more
}

TEST_F(DecodeTest, SmallBumpMapsAreDroppedAndOwnCodecBlocksDecode)
{
    scene->keepTexturePixels = 1;
    storePng(0, encodePng(rgbaImage(8, 8, 0), 8, 8, true));
    storePng(1, encodePng(rgbaImage(8, 8, 1), 8, 8, true));
    bump(0).inUse = 1;
    // A bump map of 32 x 32 is dropped, while the one in slot 1, with a shorter side of 33, is
    // kept. The 40 filler bytes are not an encoded block; the slot must end empty.
    bump(0).width = bump(0).height = 32;
    bump(0).storedBytes = heapCopy(Bytes(40, 1));
    bump(0).storedSize = 40;
    Bytes heights = pattern(48 * 33, 5);
    CompressedBlock* block = blockCodecEncodeDelta(heights.data(), uint32_t(heights.size()));
    ASSERT_NE(block, nullptr);
    bump(1).inUse = 1;
    bump(1).width = 48;
    bump(1).height = 33;
    // The slot takes over the block's data, so only the block structure is freed below; freeing
    // the data too would release it twice, here and by way of the slot.
    bump(1).storedBytes = block->data;
    bump(1).storedSize = int32_t(block->storedSize);
    std::free(block);
    beginDeferredTextureDecoding(scene.get(), 0, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(bump(0).inUse, 0);
    EXPECT_EQ(bump(0).storedBytes, nullptr);
    ASSERT_EQ(bump(1).inUse, 1);
    ASSERT_NE(bump(1).pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(bump(1).pixels, heights.data(), heights.size()));
}

TEST_F(DecodeTest, WithoutPixelCopiesEveryUsedSlotEndsWithBit1)
{
    scene->keepTexturePixels = 0;
    for (int k : {0, 10, 200, 447}) storePng(k, encodePng(rgbaImage(12, 12, k), 12, 12, true));
    bump(10).inUse = 1;
    Bytes heights = pattern(34 * 34, 2);
    Bytes tiles = tiledContainer(heights, 34, 34, 1, 1, 0);
    storeTiled(bump(10), tiles, 34, 34);
    beginDeferredTextureDecoding(scene.get(), 0, 4);
    ASSERT_TRUE(runToEnd());
    // Goes through all slots, so a used one that was skipped by the collection shows up by its
    // number. Bit 1 has the value 2.
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (texture(n).inUse) {
            EXPECT_EQ(texture(n).flags & 2, 2) << n;
            EXPECT_EQ(texture(n).pixels, nullptr) << n;
        }
        if (bump(n).inUse) {
            EXPECT_EQ(bump(n).flags & 2, 2) << n;
        }
    }
    EXPECT_EQ(bump(10).pixels, nullptr);
}

TEST_F(DecodeTest, ASecondThreadForAClaimedSlotEndsAtOnce)
{
    storePng(2, encodePng(rgbaImage(8, 8, 0), 8, 8, true));
    TextureDecodeJob& job = tables.jobs[2];
    job.scene = scene.get();
    job.textureIndex = 2;
    job.mode = 0;
    // The claim is taken before the worker starts, as if another thread had the slot. The worker
    // must then only report itself done.
    tables.decodeClaimed[2].store(1);
    // Set before the thread exists; stored later, it could overwrite the worker's kDecodeDone.
    job.state.store(kDecodeRunning);
    std::thread worker(textureDecodeWorker, &job);
    worker.join();
    EXPECT_EQ(job.state.load(), kDecodeDone);
    EXPECT_EQ(texture(2).pixels, nullptr);  // not decoded again
}

TEST_F(DecodeTest, ClearingASceneWaitsForItsRunningDecodes)
{
    // Large enough that the decode is likely to be still running when the scene is cleared. The
    // checks hold in either case.
    storePng(0, encodePng(rgbaImage(1500, 1500, 3), 1500, 1500, true));
    beginDeferredTextureDecoding(scene.get(), 0, 1);
    EXPECT_TRUE(uploadDeferredSceneTextures(scene.get()));
    EXPECT_NE(tables.jobs[0].state.load(), kDecodeWaiting);  // started (or already done)
    clearScene(scene.get(), 1);
    // Done or none are both fine here. What counts is that no worker is left that could write into
    // the slot just emptied.
    EXPECT_NE(tables.jobs[0].state.load(), kDecodeRunning);
    EXPECT_EQ(texture(0).inUse, 0);
    EXPECT_EQ(texture(0).pixels, nullptr);
    ASSERT_TRUE(runToEnd());  // the finished job finds its slot emptied and uploads nothing
    EXPECT_EQ(tables.jobs[0].state.load(), kDecodeNone);
}

// ---- Raw caches ----

struct TempFolder {
    std::string path;
    TempFolder()
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char name[] = "/tmp/kru_rawcache_XXXXXX";
        path = mkdtemp(name);
    }
    // Removes the cache files along with the folder. As a local of the test body it runs before
    // the fixture's TearDown.
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(RawCache, KeyIsZlibCrc32OverIrawAndTheBytes)
{
    for (const Bytes& b : {Bytes{}, Bytes{1, 2, 3}, pattern(5000, 4)}) {
        Bytes all = {'I', 'R', 'A', 'W'};
        // The four letters come first, so even an empty input has a key of its own: the checksum
        // of IRAW alone.
        all.insert(all.end(), b.begin(), b.end());
        uLong want = crc32(crc32(0, Z_NULL, 0), all.data(), uInt(all.size()));
        EXPECT_EQ(rawTextureCacheKey(b.data(), b.size()), uint32_t(want));
    }
    char name[64];
    // The key is printed as unsigned and the size follows without a separator, so 4294967295 and
    // 77 run together in the name.
    ASSERT_TRUE(rawTextureCacheFileName(name, sizeof name, "C/", 4294967295u, 77));
    EXPECT_STREQ(name, "C/raw429496729577.dat");
    // C/raw12.dat needs 11 characters and the terminator. With room for 8 the call fails and
    // leaves an empty name, not a cut one that could match another file.
    EXPECT_FALSE(rawTextureCacheFileName(name, 8, "C/", 1, 2));
    EXPECT_STREQ(name, "");
}

TEST_F(DecodeTest, PerImageCacheIsWrittenThenRead)
{
    TempFolder folder;
    setRawTextureCacheFolder((folder.path + "/").c_str());
    Bytes px = rgbaImage(9, 7, 1);
    Bytes png = encodePng(px, 9, 7, true);
    storePng(0, png);
    // Called directly on this thread, with no job or collection step, so the file is complete when
    // the call returns.
    decodeSceneTexture(scene.get(), 0, 0, 0);
    uint32_t key = rawTextureCacheKey(png.data(), png.size());
    char name[1200];
    ASSERT_TRUE(rawTextureCacheFileName(name, sizeof name, rawTextureCacheFolder, key, int32_t(png.size())));
    FILE* file = std::fopen(name, "rb");
    ASSERT_NE(file, nullptr);
    // Ten bytes more than expected, so that a file that is too long is noticed: 20 + 9 * 7 * 4 =
    // 272 bytes must be read, though 282 would fit.
    Bytes contents(20 + px.size() + 10);
    size_t got = std::fread(contents.data(), 1, contents.size(), file);
    std::fclose(file);
    ASSERT_EQ(got, 20 + px.size());
    // The header holds little-endian numbers: the PNG's size at 0, width at 4, height at 8 and the
    // alpha flag at 12. The pixels start at byte 20.
    EXPECT_EQ(contents[0] | contents[1] << 8 | contents[2] << 16, int(png.size()));
    EXPECT_EQ(contents[4], 9);
    EXPECT_EQ(contents[8], 7);
    EXPECT_EQ(contents[12], 1);
    EXPECT_EQ(0, std::memcmp(&contents[20], px.data(), px.size()));

    // A changed pixel in the file shows that the next decode reads the file.
    contents[20] ^= 0xff;
    file = std::fopen(name, "wb");
    std::fwrite(contents.data(), 1, got, file);
    std::fclose(file);
    decodeSceneTexture(scene.get(), 0, 0, 0);
    ASSERT_NE(texture(0).pixels, nullptr);
    // The first red byte is 0 * 3 + 1 = 1, so the changed file gives 254 and a fresh decode would
    // give 1.
    EXPECT_EQ(texture(0).pixels[0], uint8_t(px[0] ^ 0xff));

    // Sizes that the file cannot hold, or above kImageMaxPixels, are refused
    // before any allocation; the image is decoded again.
    for (uint32_t w : {100000u, 0x7fffffffu, 0x80000000u}) {
        // Replaces the stored width, lowest byte first. 100000 columns by 7 rows would need
        // 2800000 bytes where the file has 252, and 0x80000000 is negative as a signed 32-bit
        // number.
        contents[4] = uint8_t(w);
        contents[5] = uint8_t(w >> 8);
        contents[6] = uint8_t(w >> 16);
        contents[7] = uint8_t(w >> 24);
        // Written anew for each width, since the decode that follows a refusal may store a good
        // file under the same name.
        file = std::fopen(name, "wb");
        std::fwrite(contents.data(), 1, got, file);
        std::fclose(file);
        decodeSceneTexture(scene.get(), 0, 0, 0);
        EXPECT_EQ(texture(0).width, 9) << w;
        // The file still holds the flipped byte 254, so finding 1 shows that the pixels came from
        // the PNG.
        EXPECT_EQ(texture(0).pixels[0], px[0]) << w;
    }
}

TEST_F(DecodeTest, WholeSceneCacheRoundTrip)
{
    TempFolder folder;
    // The second argument selects the direction: 0 writes the file and 1 reads it.
    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 0), -1);  // no path
    std::snprintf(scene->rawCachePath, sizeof scene->rawCachePath, "%s/scene.raw", folder.path.c_str());
    scene->rawTextureCacheMode = 0;
    // With a path but the mode off the call reports success, unlike the missing path above.
    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 0), 0);  // disabled

    scene->rawTextureCacheMode = 1;
    Bytes a = rgbaImage(5, 4, 1), b = rgbaImage(3, 6, 2), h = pattern(7 * 2, 3);
    for (auto [n, px, w, hh] : {std::make_tuple(2, &a, 5, 4), std::make_tuple(40, &b, 3, 6)}) {
        texture(n).inUse = 1;
        texture(n).pixels = heapCopy(*px);
        texture(n).width = w;
        texture(n).height = hh;
    }
    bump(40).pixels = heapCopy(h);
    bump(40).width = 7;
    bump(40).height = 2;
    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 0), 0);
    EXPECT_EQ(scene->rawCacheLoaded, 0);
    // Writing releases the pixels and clears the pointers, so whatever the read below finds in the
    // slots came from the file.
    EXPECT_EQ(texture(2).pixels, nullptr);
    EXPECT_EQ(bump(40).pixels, nullptr);

    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 1), 0);
    EXPECT_EQ(scene->rawCacheLoaded, 1);
    ASSERT_NE(texture(2).pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(texture(2).pixels, a.data(), a.size()));
    EXPECT_EQ(0, std::memcmp(texture(40).pixels, b.data(), b.size()));
    ASSERT_NE(bump(40).pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(bump(40).pixels, h.data(), h.size()));
    // Slot 2 had no bump pixels when the file was written, so reading must leave this null.
    EXPECT_EQ(bump(2).pixels, nullptr);

    // Another slot in use than when written: the stored number differs.
    texture(2).inUse = 0;
    texture(3).inUse = 1;
    // The file's first entry carries number 2, while the first slot in use is now 3, so the read
    // is refused and does not put one texture's pixels into another's slot.
    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 1), -1);
    // The slots go back to how they were written, so that the short file is the only cause of the
    // next failure.
    texture(3).inUse = 0;
    texture(2).inUse = 1;
    // A short file fails without reading past its end.
    ASSERT_EQ(truncate(scene->rawCachePath, 30), 0);
    // Texture 2 alone needs 5 * 4 * 4 = 80 bytes of pixels, so a file of 30 bytes ends before the
    // first image is complete.
    EXPECT_EQ(readWriteRawTextureCache(scene.get(), 1), -1);
}

}  // namespace
