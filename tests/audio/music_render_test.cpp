/*
 * Checks offline rendering of a module into a buffer, alone and beside the live player. The first
 * tests build small MOD images in memory, render them and compare frame counts and samples, with
 * the count of values other than 0 telling music from silence. The last one starts a virtual sound
 * device and the music stream, notes the live player's position under its lock, and renders the
 * same module while the mixer is held and again while it runs. That test works on the global
 * player and device, so it sets both up and shuts both down itself.
 */
#include "audio/music_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio/music_stream.h"
#include "audio/sound_device.h"
#include "audio_test_files.h"
#include "platform/platform.h"

namespace {

// Counts single values, not frames, so a frame can add 2; v must hold at least 2 x frames values.
int nonSilent(const std::vector<int16_t>& v, int frames)
{
    int n = 0;
    for (int i = 0; i < 2 * frames; i++) n += v[size_t(i)] != 0;
    return n;
}

// One render and the frame count it must return; speed -1 leaves the module at its default speed.
struct RenderCase {
    int patterns, speed, seconds, ignorePatternEnd;
    int frames;
};

// The result is the shorter of the asked length and the first pattern, unless pattern ends are
// ignored. At speed 1 the pattern is 64 x 882 = 56,448 frames: it cuts a request of ten seconds
// short but outlasts one of a single second.
TEST(MusicRender, LengthsOfOfflineRenders)
{
    const RenderCase cases[] = {
        {2, -1, 10, 0, 64 * 6 * 882},  // the first pattern at default speed: 338,688 frames
        {2, -1, 3, 1, 3 * 44100},      // ignoring pattern ends: always seconds x 44,100
        {2, -1, 3, 0, 3 * 44100},      // the pattern outlasts the asked length
        {2, 1, 10, 0, 64 * 1 * 882},   // one tick a row: the pattern ends after 1.28 s
        {2, 1, 1, 0, 44100},           // the same pattern asked for one second
    };
    for (const RenderCase& c : cases) {
        auto mod = makeModFixture(c.patterns, c.speed);
        std::vector<int16_t> out(size_t(c.seconds) * 44100 * 2, 0);
        int frames = renderMusicToSample(mod.data(), mod.size(), 0, out.data(), c.seconds, c.ignorePatternEnd);
        EXPECT_EQ(frames, c.frames) << c.speed << " " << c.seconds << " " << c.ignorePatternEnd;
        EXPECT_GT(nonSilent(out, std::min(frames, 44100)), 1000);
        if (c.speed == 1 && c.seconds == 10) {
            EXPECT_LT(frames, 88200);
        }
    }
}

// Pattern ends are ignored, so each render fills its whole second and the buffers can be compared
// in full.
TEST(MusicRender, RendersAreRepeatableAndStartOrderCounts)
{
    auto mod = makeModFixture(3);
    std::vector<int16_t> a(44100 * 2), b(44100 * 2), c(44100 * 2);
    ASSERT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, a.data(), 1, 1), 44100);
    ASSERT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, b.data(), 1, 1), 44100);
    EXPECT_EQ(a, b);
    // Patterns 1 and 2 hold no note: starting there renders silence.
    ASSERT_EQ(renderMusicToSample(mod.data(), mod.size(), 1, c.data(), 1, 1), 44100);
    EXPECT_EQ(nonSilent(c, 44100), 0);
}

TEST(MusicRender, BadArgumentsRenderNothing)
{
    auto mod = makeModFixture(1);
    std::vector<int16_t> out(44100 * 2);
    EXPECT_EQ(renderMusicToSample(nullptr, 10, 0, out.data(), 1, 0), 0);
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, nullptr, 1, 0), 0);
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, out.data(), 0, 0), 0);
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, out.data(), -5, 0), 0);
    // The seconds are capped before they count as frames: 100,000 x 44,100 is 4.41 billion, more
    // than a 32-bit int holds.
    EXPECT_EQ(musicRenderFrameLimit(100000), kMusicRenderMaxSeconds * 44100);
    // A start order outside the order table plays from order 0.
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 99999, out.data(), 1, 1), 44100);
    EXPECT_GT(nonSilent(out, 44100), 1000);
}

// A render while the live mixer thread plays: the live state is untouched
// and nothing races (this test also runs under ThreadSanitizer).
TEST(MusicRender, RenderBesideTheLiveMixerLeavesItAlone)
{
    // This call returns 1 on success, while the loading and stream calls below return 0.
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    resetMusicPlaylist();
    auto mod = makeModFixture(2);
    ASSERT_EQ(loadMusicMemory(mod.data(), mod.size()), 0);
    ASSERT_EQ(initMusicStream(), 0);
    for (int t = 0; t < 5000 && !(soundBufferStatus(musicStreamBuffer.buffer) & kSoundStatusPlaying); t++)
        platformSleep(1);
    std::vector<int16_t> chunk(2 * 3528);
    for (int b = 0; b < 8; b++) {
        soundOutputPull(soundDevice, chunk.data(), 3528);
        // Waits until the mixer is at most three blocks behind the pulls, so that the live player
        // has really moved on before its state is noted: at b = 7 it must have written 4 blocks.
        // The wait is bounded, so a stuck mixer cannot hang the test.
        for (int t = 0; t < 2000 && musicStreamBuffer.blocksWritten.load() < b - 3; t++) platformSleep(1);
    }
    int order, row, tick, buffered;
    float rate, pan0;
    {
        // The values are read and the mixer is stopped under one lock. Were the lock released in
        // between, the mixer could advance the player and the comparison below would fail with no
        // fault of the render.
        std::lock_guard<std::mutex> g(musicPlayerLock);
        order = musicPlayer.orderIndex;
        row = musicPlayer.row;
        tick = musicPlayer.tick;
        rate = musicPlayer.tickRate;
        buffered = musicPlayer.bufferedFrames;
        pan0 = musicPlayer.channelPan[1];
        musicPlayer.mixerRunning = 0;  // hold the mixer still while comparing
    }
    std::vector<int16_t> out(3 * 44100 * 2);
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, out.data(), 3, 1), 3 * 44100);
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        EXPECT_EQ(musicPlayer.orderIndex, order);
        EXPECT_EQ(musicPlayer.row, row);
        EXPECT_EQ(musicPlayer.tick, tick);
        EXPECT_EQ(musicPlayer.tickRate, rate);
        EXPECT_EQ(musicPlayer.bufferedFrames, buffered);
        EXPECT_EQ(musicPlayer.channelPan[1], pan0);
        // Set again under the lock, once the comparison is done, so that the second render has a
        // working mixer beside it.
        musicPlayer.mixerRunning = 1;
    }
    // And while it mixes again.
    std::thread puller([&] {
        // The puller has its own buffer, as the main thread is rendering meanwhile. Its 20 blocks
        // are 70,560 frames, 1.6 s of output.
        std::vector<int16_t> c(2 * 3528);
        for (int b = 0; b < 20; b++) {
            soundOutputPull(soundDevice, c.data(), 3528);
            platformSleep(2);
        }
    });
    EXPECT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, out.data(), 2, 1), 2 * 44100);
    // The puller uses the sound device, so it must have ended before the shutdown; player and
    // device then go in the reverse order of their setup.
    puller.join();
    shutdownMusicPlayer();
    shutdownSoundDevice();
}

}  // namespace
