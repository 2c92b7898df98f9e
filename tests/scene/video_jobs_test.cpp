// The video decode jobs against the main thread (also run under
// ThreadSanitizer): a precalculation racing the interpolating routine and
// the free, a texture resized while its frames decode, and a scene released
// while jobs aimed at it run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/video_textures.h"
#include "tests/scene/video_fixture.h"

namespace {

using namespace video_fixture;

void makeSlot(SceneContext* scene, int n, int w, int h)
{
    TextureSlot& s = scene->textureTables.textures[size_t(n)];
    std::free(s.pixels);
    s.inUse = 1;
    s.width = w;
    s.height = h;
    s.pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * h * 4, 1));
}

void freeSlots(SceneContext* scene)
{
    for (TextureSlot& s : scene->textureTables.textures) {
        std::free(s.pixels);
        s.pixels = nullptr;
    }
}

void settle()
{
    while (videoJobsRunning()) std::this_thread::yield();
    deliverVideoFrames();
}

Bytes solidVideo(int frames, int side)
{
    Bytes v = videoHead(frames);
    for (int k = 0; k < frames; ++k) appendSolidFrame(v, side, side, uint8_t(k * 4), 100, 200);
    return v;
}

TEST(VideoJobs, PrecalculationRacesInterpolationAndFree)
{
    setVideoDecodeThreads(4);
    const Bytes v = rampVideo(64, 16, 16);
    ASSERT_EQ(loadVideoData(0, v.data(), v.size()), 64);
    SceneContextPtr scene = makeSceneContext();
    makeSlot(scene.get(), 1, 16, 16);
    EXPECT_EQ(precalcVideoFrames(0, 3), 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(interpolateVideoFrames(scene.get(), 0, 1, float(i) * 1.5f), 0);
    freeVideo(0);
    EXPECT_FALSE(videoJobsRunning());
    EXPECT_EQ(videoFrameCount(0), 0);
    EXPECT_EQ(videoSlots[0].frameCache.keyWidth, -1);
    freeSlots(scene.get());
}

TEST(VideoJobs, ResizeDuringDecodesLeavesNoOldSizeFrame)
{
    setVideoDecodeThreads(3);
    const Bytes v = solidVideo(24, 8);
    ASSERT_EQ(loadVideoData(1, v.data(), v.size()), 24);
    SceneContextPtr scene = makeSceneContext();
    makeSlot(scene.get(), 2, 4, 4);
    for (int k = 0; k < 24; ++k) showVideoFrame(scene.get(), 1, 2, k);  // the first here, the rest on jobs
    makeSlot(scene.get(), 2, 16, 16);
    showVideoFrame(scene.get(), 1, 2, 0);  // re-keyed while the old jobs run
    settle();
    VideoFrameCache& cache = videoSlots[1].frameCache;
    EXPECT_EQ(cache.keyWidth, 16);
    // Every entry is a full 16 x 16 frame of its colour (a 4 x 4 block would be read past its end).
    for (int k = 0; k < 24; ++k) {
        if (!cache.frames[k]) continue;
        for (size_t i = 0; i < 16 * 16 * 4; i += 4) {
            ASSERT_EQ(cache.frames[k][i], k * 4) << k;
            ASSERT_EQ(cache.frames[k][i + 2], 200) << k;
        }
    }
    freeVideo(1);
    freeSlots(scene.get());
}

TEST(VideoJobs, ReleasingASceneDropsItsDeliveries)
{
    setVideoDecodeThreads(2);
    const Bytes v = solidVideo(16, 8);
    ASSERT_EQ(loadVideoData(2, v.data(), v.size()), 16);
    SceneContextPtr main = makeSceneContext();
    SceneContextPtr secondary = makeSceneContext();
    makeSlot(secondary.get(), 3, 8, 8);
    makeSlot(main.get(), 3, 8, 8);
    for (int k = 0; k < 16; ++k) showVideoFrame(secondary.get(), 2, 3, k);
    freeSlots(secondary.get());
    secondary.reset();  // while its jobs run
    showVideoFrame(main.get(), 2, 3, 15);
    settle();
    freeVideo(2);
    EXPECT_FALSE(videoJobsRunning());
    freeSlots(main.get());
}

}  // namespace
