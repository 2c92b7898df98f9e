// Videos in texture slots: frame counting, the frame cache with its key and
// failure marks, the first decode on the calling thread, decode jobs and
// their delivery, the cleared first frame of the direct routine, the
// interpolating routines and the precalculation with its edge blend, on
// small JP2 videos the test writes.
#include "scene/video_textures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/scene/page_protection.h"
#include "tests/scene/video_fixture.h"

namespace {

using namespace video_fixture;

// The texture slot used by default; tests that need a second one take kTex + 1 or kTex + 2.
constexpr int kTex = 5;

// One plain colour per frame, so the colour in a texture tells which frame was shown: 0 red, 1
// green, 2 blue.
Bytes redGreenBlue(int side = 8)
{
    Bytes v = videoHead(3);
    appendSolidFrame(v, side, side, 255, 0, 0);
    appendSolidFrame(v, side, side, 0, 255, 0);
    appendSolidFrame(v, side, side, 0, 0, 255);
    return v;
}

// The scene is new for each test, but the video slots are globals shared with the other tests, so
// a test must not leave a video loaded.
struct VideoTextures : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();

    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        // The videos go first, while the scene and its pixels still exist. The pixel blocks were
        // allocated by makeSlot, so they are freed here, and the null pointers keep the scene from
        // holding freed memory.
        freeAllVideos();
        for (TextureSlot& s : scene->textureTables.textures) {
            std::free(s.pixels);
            s.pixels = nullptr;
        }
    }
    TextureSlot& slot(int n = kTex) { return scene->textureTables.textures[size_t(n)]; }
    // Replaces the slot's RGBA block and size without telling the video code, so calling it again
    // is how a test resizes a texture. The fill value is a marker that shows whether anything was
    // written since.
    void makeSlot(int w, int h, uint8_t fill, int n = kTex)
    {
        TextureSlot& s = slot(n);
        std::free(s.pixels);
        s.inUse = 1;
        s.width = w;
        s.height = h;
        s.pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
        std::memset(s.pixels, fill, size_t(w) * h * 4);
    }
    // Returned by reference so that a test can set it back to 0 and then see whether the next call
    // raises it to 1 again.
    int32_t& mark(int n = kTex) { return scene->textureTables.pendingUploads[n][0]; }
    // Every pixel of the slot is (r, g, b, a).
    bool solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255, int n = kTex)
    {
        const TextureSlot& s = slot(n);
        for (size_t i = 0; i < size_t(s.width) * s.height * 4; i += 4)
            if (s.pixels[i] != r || s.pixels[i + 1] != g || s.pixels[i + 2] != b || s.pixels[i + 3] != a) return false;
        return true;
    }
    // Needed before a test reads anything that a job decodes. The order matters: delivering while
    // a job still runs could miss its frame, so the wait for the last job comes first.
    static void settle()
    {
        while (videoJobsRunning()) std::this_thread::yield();
        deliverVideoFrames();
    }
};

TEST(VideoFrames, CountStopsAtTheFirstBadLength)
{
    // The head claims 0 frames while 2 are expected, so the count must come from walking the
    // lengths. The second frame has length 0 and still counts.
    Bytes v = videoHead(0);
    appendLength(v, 2);
    v.push_back(1), v.push_back(2);
    appendLength(v, 0);
    EXPECT_EQ(countVideoFrames(v.data(), v.size()), 2);
    struct Case {
        int32_t length;
        // Two negative lengths, one that is a single byte longer than the 8 bytes left, and the
        // largest value with nothing behind it, where adding it to a 32-bit position would
        // overflow.
        int extra;
    } bad[] = {{-4, 0}, {-1, 8}, {9, 8}, {INT32_MAX, 0}};
    for (const Case& c : bad) {
        Bytes w = v;
        appendLength(w, c.length);
        w.resize(w.size() + size_t(c.extra));
        EXPECT_EQ(countVideoFrames(w.data(), w.size()), 2) << c.length;
    }
    EXPECT_EQ(countVideoFrames(v.data(), 9), 0);
    // Indexes wrap in both directions: with 3 frames, -301 = -101 x 3 + 2, so it means frame 2.
    EXPECT_EQ(videoFrameIndex(-1, 3), 2);
    EXPECT_EQ(videoFrameIndex(3, 3), 0);
    EXPECT_EQ(videoFrameIndex(-301, 3), 2);  // below -100 c as well
}

TEST_F(VideoTextures, LoadRefusesTakenSlotsAndKeepsEmptyFilesOut)
{
    const Bytes v = redGreenBlue();
    EXPECT_EQ(loadVideoData(3, v.data(), v.size()), 3);
    EXPECT_EQ(videoFrameCount(3), 3);
    // A taken slot is refused, not replaced; it has to be freed before another load.
    EXPECT_EQ(loadVideoData(3, v.data(), v.size()), -1);
    EXPECT_EQ(loadVideoData(32, v.data(), v.size()), -1);
    // The 9 bytes are the head alone. That gives 0 frames, which is a different answer from the -1
    // of a refused slot.
    EXPECT_EQ(loadVideoData(4, v.data(), 9), 0);
    EXPECT_EQ(videoFrameCount(4), 0);
    freeVideo(3);
    EXPECT_EQ(videoFrameCount(3), 0);
}

// The frees pass by the slots no load reached: their pages, made
// inaccessible around the calls, are neither read nor written (an access
// would fault). A slot a load reached is reset as before, its file freed,
// its cache emptied and unkeyed and its generation raised, even when its
// file had no frames.
TEST_F(VideoTextures, FreesLeaveSlotsNoLoadReachedUntouched)
{
    // Joins neighbouring unreached slots into runs [first, end) and changes the protection of one
    // run at a time. It returns how many runs the call succeeded for, so the callers ask for more
    // than 0, not for an exact number.
    const auto protectUnreached = [](int protection) {
        int protectedRuns = 0;
        for (int first = 0; first < kVideoSlotCount;) {
            if (videoSlotReached(first)) {
                ++first;
                continue;
            }
            int end = first;
            while (end < kVideoSlotCount && !videoSlotReached(end)) ++end;
            if (protectPagesInside(&videoSlots[first], &videoSlots[end], protection)) ++protectedRuns;
            first = end;
        }
        return protectedRuns;
    };
    // A slot stays reached after it is freed, so this test depends on no other test in the program
    // loading slot 20. Numbers outside the table count as not reached.
    ASSERT_FALSE(videoSlotReached(20));
    ASSERT_FALSE(videoSlotReached(-1));
    ASSERT_FALSE(videoSlotReached(kVideoSlotCount));
    ASSERT_GT(protectUnreached(PROT_NONE), 0);
    freeAllVideos();
    freeVideo(20);
    // Access must be restored before the slots are read below. The frees do not change which slots
    // are reached, so the same runs are found again.
    ASSERT_GT(protectUnreached(PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(videoSlots[20].frameCache.generation, 0u);
    EXPECT_EQ(videoSlots[20].frameCache.keyWidth, -1);

    const Bytes v = redGreenBlue();
    struct Case {
        int slot;
        size_t bytes;  // 9: a file without frames
        int32_t frames;
    } cases[] = {{21, v.size(), 3}, {22, 9, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(loadVideoData(c.slot, v.data(), c.bytes), c.frames);
        EXPECT_TRUE(videoSlotReached(c.slot));
    }
    makeSlot(8, 8, 0);
    ASSERT_EQ(showVideoFrame(scene.get(), 21, kTex, 1), 0);
    ASSERT_NE(videoSlots[21].frameCache.frames[1], nullptr);
    // Read after the frame was shown, because keying the cache may itself raise the generation;
    // the free must then add exactly 1.
    const uint64_t generation21 = videoSlots[21].frameCache.generation;
    freeAllVideos();
    const VideoSlot& freed = videoSlots[21];
    EXPECT_EQ(freed.frameCount, 0);
    EXPECT_EQ(freed.fileData, nullptr);
    EXPECT_EQ(freed.fileSize, 0u);
    EXPECT_EQ(freed.firstRequestDone.load(), 0);
    EXPECT_EQ(freed.frameCache.keyWidth, -1);
    EXPECT_EQ(freed.frameCache.keyHeight, -1);
    EXPECT_EQ(freed.frameCache.frames[1], nullptr);
    EXPECT_EQ(freed.frameCache.generation, generation21 + 1);
    EXPECT_EQ(videoSlots[22].frameCache.generation, 1u);  // reached once: reset with its generation
    freeVideo(22);
    EXPECT_EQ(videoSlots[22].frameCache.generation, 2u);
    EXPECT_EQ(videoSlots[20].frameCache.generation, 0u);

    // A freed slot loads and plays again.
    ASSERT_EQ(loadVideoData(21, v.data(), v.size()), 3);
    // The colour is checked without settling. This holds because the free cleared
    // firstRequestDone, so the first miss after the new load is decoded on the calling thread
    // again.
    ASSERT_EQ(showVideoFrame(scene.get(), 21, kTex, 2), 0);
    EXPECT_TRUE(solid(0, 0, 255));
}

TEST_F(VideoTextures, FirstMissShowsAtOnceLaterMissesComeFromJobs)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 7);
    // Index -1 wraps to frame 2, the blue one.
    EXPECT_EQ(showVideoFrame(scene.get(), 0, kTex, -1), 0);
    EXPECT_TRUE(solid(0, 0, 255));  // decoded here, shown at the end of this engine frame
    EXPECT_EQ(mark(), 1);
    mark() = 0;

    EXPECT_EQ(showVideoFrame(scene.get(), 0, kTex, 3), 0);  // frame 0, by a job
    settle();
    EXPECT_TRUE(solid(255, 0, 0));
    EXPECT_EQ(mark(), 1);

    // Counted after settling, when no job can still add to it, so an unchanged number proves that
    // blue came from the cache.
    const uint64_t decodes = videoDecodeCount();
    mark() = 0;
    EXPECT_EQ(showVideoFrame(scene.get(), 0, kTex, 2), 0);  // cached: blue again
    EXPECT_TRUE(solid(0, 0, 255));
    EXPECT_EQ(mark(), 1);
    EXPECT_EQ(videoDecodeCount(), decodes);
}

TEST_F(VideoTextures, RepeatedRequestsJoinOneJob)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 7);
    // Uses up the one decode done on the calling thread, so that the requests for frame 1 below go
    // to jobs.
    showVideoFrame(scene.get(), 0, kTex, 0);
    setVideoDecodeThreads(1);
    const uint64_t decodes = videoDecodeCount();
    for (int i = 0; i < 20; ++i) showVideoFrame(scene.get(), 0, kTex, 1);
    settle();
    EXPECT_LE(videoDecodeCount() - decodes, 2u);  // one job, or a second after the first was done
    EXPECT_TRUE(solid(0, 255, 0));
}

TEST_F(VideoTextures, ResizingTheTextureRekeysTheCache)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(1, v.data(), v.size()), 3);
    makeSlot(8, 8, 0);
    showVideoFrame(scene.get(), 1, kTex, 0);
    const uint64_t generation = videoSlots[1].frameCache.generation;
    makeSlot(4, 2, 0);
    // The slot is now 4 x 2 but the cache is keyed 8 x 8. This call notices the difference, drops
    // the old frames and raises the generation; the new frame comes from a job, hence the
    // settling.
    showVideoFrame(scene.get(), 1, kTex, 0);
    settle();
    EXPECT_EQ(videoSlots[1].frameCache.keyWidth, 4);
    EXPECT_EQ(videoSlots[1].frameCache.keyHeight, 2);
    EXPECT_GT(videoSlots[1].frameCache.generation, generation);
    EXPECT_TRUE(solid(255, 0, 0));
}

TEST_F(VideoTextures, GarbageFrameKeepsThePreviousTexture)
{
    Bytes v = videoHead(2);
    appendSolidFrame(v, 8, 8, 255, 0, 0);
    // The length is valid, so the frame is counted at loading; its 16 bytes are no JP2 file, so
    // the failure appears only when it is decoded.
    appendLength(v, 16);
    for (int i = 0; i < 16; ++i) v.push_back(uint8_t(i * 29));
    ASSERT_EQ(loadVideoData(2, v.data(), v.size()), 2);
    makeSlot(8, 8, 0);
    showVideoFrame(scene.get(), 2, kTex, 0);
    ASSERT_TRUE(solid(255, 0, 0));
    showVideoFrame(scene.get(), 2, kTex, 1);
    settle();
    EXPECT_TRUE(solid(255, 0, 0));
    EXPECT_EQ(videoSlots[2].frameCache.failed[1], 1);
    // The failure mark must stop a second attempt, otherwise a broken frame would cost a decode at
    // each request.
    const uint64_t decodes = videoDecodeCount();
    showVideoFrame(scene.get(), 2, kTex, 1);  // not tried again
    settle();
    EXPECT_EQ(videoDecodeCount(), decodes);
}

TEST_F(VideoTextures, DirectShowsZerosFirstThenTheDeliveredFrame)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 77);
    // Unlike showVideoFrame, even the first request is not decoded here: the 77s become zeros,
    // alpha included, and green arrives with the delivery.
    EXPECT_EQ(showVideoFrameDirect(scene.get(), 0, kTex, 1), 0);
    EXPECT_TRUE(solid(0, 0, 0, 0));
    settle();
    EXPECT_TRUE(solid(0, 255, 0));
    EXPECT_EQ(mark(), 1);
}

TEST_F(VideoTextures, InterpolationWeighsTheNextFrameByTheFraction)
{
    Bytes v = videoHead(10);
    // Frame k is grey 20 x k, at most 180, so one byte shows both which frames were mixed and with
    // what weight.
    for (int k = 0; k < 10; ++k) appendSolidFrame(v, 8, 8, uint8_t(20 * k), uint8_t(20 * k), uint8_t(20 * k));
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 10);
    makeSlot(8, 8, 0);
    struct Case {
        float time;
        uint8_t value;
    } cases[] = {
        {2.25f, 45},  // 40 + (60 - 40) x 0.25
        {9.5f, 90},   // frames 9 and 0: 180 + (0 - 180) x 0.5
        {-3.0f, 0},   // below 0: frame 0
        {1e30f, 0},   // a whole number far past the end: frame 1e30 mod 10 = 0
    };
    for (const Case& c : cases) {
        // No settling follows, so both frames must be ready and mixed by the time the call
        // returns.
        EXPECT_EQ(interpolateVideoFrames(scene.get(), 0, kTex, c.time), 0);
        EXPECT_TRUE(solid(c.value, c.value, c.value, 255)) << c.time;
    }
    EXPECT_EQ(interpolateVideoFrames(scene.get(), 7, kTex, 1.0f), -1);
}

TEST_F(VideoTextures, VectorInterpolationEncodes8x16y)
{
    Bytes v = videoHead(2);
    appendSolidFrame(v, 4, 4, 0, 0, 0);      // x -1, y -1
    appendSolidFrame(v, 4, 4, 255, 0, 255);  // x 1, y 1
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 2);
    makeSlot(4, 4, 9);
    EXPECT_EQ(interpolateVideoVectors(scene.get(), 0, kTex, 0.0f), 0);
    // Green is 0 in both frames, so the 255 in byte 1 is computed, not copied.
    EXPECT_TRUE(solid(0, 255, 0, 255));  // y = -1: the fraction rule gives c1 255
    EXPECT_EQ(interpolateVideoVectors(scene.get(), 0, kTex, 0.5f), 0);
    // Halfway between -1 and 1 both components are 0, the middle of the byte range: 127.5 cut to
    // 127.
    EXPECT_EQ(slot().pixels[0], 127);
    EXPECT_EQ(slot().pixels[2], 127);
}

TEST_F(VideoTextures, PrecalculationBlendsFrameZeroAndFillsTheCache)
{
    const Bytes v = rampVideo(6, 16, 16);
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 6);
    EXPECT_EQ(precalcVideoFrames(0, 1), 0);
    settle();
    VideoFrameCache& cache = videoSlots[0].frameCache;
    // No texture slot was made, so the key comes from the video's own 16 x 16 size.
    ASSERT_EQ(cache.keyWidth, 16);
    for (int k = 0; k < 6; ++k) {
        ASSERT_NE(cache.frames[k], nullptr) << k;
        // A row is 16 x 4 = 64 bytes and its last pixel starts at byte 60. The ramp's red runs
        // from 0 to 255 across a row, so first and last pixel match only if the edges were
        // blended.
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(cache.frames[k] + size_t(y) * 64, cache.frames[k] + size_t(y) * 64 + 60, 4), 0)
                << k << " row " << y;
    }
    EXPECT_EQ(precalcVideoFrames(9, 1), -1);
}

TEST_F(VideoTextures, UncachedFramesAreDeliveredFromTheirJob)
{
    // Cache entries run from 0 to kVideoCacheFrames - 1, so the last frame, the red one, has no
    // entry and can reach the texture only through its job's delivery.
    Bytes v = videoHead(kVideoCacheFrames + 1);
    Bytes red;
    appendSolidFrame(red, 2, 2, 255, 0, 0);
    for (int k = 0; k < kVideoCacheFrames; ++k) {
        appendLength(v, 0);  // empty frames: they do not decode
    }
    v.insert(v.end(), red.begin(), red.end());
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), kVideoCacheFrames + 1);
    makeSlot(2, 2, 0);
    showVideoFrame(scene.get(), 0, kTex, 0);  // the first miss, which fails
    showVideoFrame(scene.get(), 0, kTex, kVideoCacheFrames);
    settle();
    EXPECT_TRUE(solid(255, 0, 0));
}

TEST_F(VideoTextures, DroppedDeliveriesLeaveTheirSceneAlone)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 0);
    showVideoFrame(scene.get(), 0, kTex, 0);
    makeSlot(8, 8, 9, kTex + 1);
    showVideoFrame(scene.get(), 0, kTex + 1, 2);
    // Must come before settling, which would otherwise deliver blue into the second slot; its 9s
    // show that nothing was written.
    dropVideoDeliveries(scene.get());
    settle();
    EXPECT_TRUE(solid(9, 9, 9, 9, kTex + 1));
}

TEST_F(VideoTextures, BadNumbersAndSizesAreRefused)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 0);
    const int32_t corners[8] = {0, 0, 8, 0, 8, 8, 0, 8};
    EXPECT_EQ(showVideoFrame(scene.get(), -1, kTex, 0), -1);
    EXPECT_EQ(showVideoFrame(scene.get(), 1, kTex, 0), -1);  // no frames
    EXPECT_EQ(showVideoFrame(scene.get(), 0, 448, 0), -1);
    EXPECT_EQ(mapVideoFrame(scene.get(), 0, -1, 0, corners), -1);
    // The slot is in use and has a height, so the refusals below are due to the zero width alone.
    makeSlot(0, 8, 0, kTex + 2);
    EXPECT_EQ(showVideoFrameDirect(scene.get(), 0, kTex + 2, 0), -1);
    EXPECT_EQ(clearFrameTexture(scene.get(), kTex + 2), -1);
}

TEST_F(VideoTextures, MappingPaintsFrameZeroForNegativeRemainders)
{
    const Bytes v = redGreenBlue();
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 3);
    makeSlot(8, 8, 0);
    const int32_t corners[8] = {0, 0, 8, 0, 8, 8, 0, 8};
    // The remainder of -2 by 3 is negative in C++, and this routine then paints frame 0, red.
    // Wrapping as videoFrameIndex does would give frame 1, green.
    EXPECT_EQ(mapVideoFrame(scene.get(), 0, kTex, -2, corners), 0);
    EXPECT_EQ(slot().pixels[0], 254);  // red frame 0 at full coverage
    EXPECT_EQ(slot().pixels[1], 0);
    EXPECT_EQ(mark(), 1);
    EXPECT_EQ(clearFrameTexture(scene.get(), kTex), 0);
    EXPECT_TRUE(solid(0, 0, 0, 0));
}

}  // namespace
