/*
 * Checks the sound output from its arithmetic up to a running device: splitting a ring write in
 * two, turning volume and pan into gains, and mixing buffers. Most cases use the virtual backend,
 * where the test itself asks for frames with soundOutputPull, so samples and cursor positions can
 * be compared exactly. They create a buffer on the device, write 16-bit samples, start it and pull
 * interleaved stereo. The last case opens the SDL backend, whose callback does the mixing, and so
 * can only wait for progress. Offsets, sizes and cursors are in bytes, while pulls are counted in
 * frames.
 */
#include "platform/sound_output.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A ring write and its expected split: first is the length up to the end of the ring, second the
// rest, which continues at offset 0.
struct RingCase {
    int size, offset, bytes;
    int first, second;
};

TEST(SoundOutput, RingRegionsSplitAtTheEnd)
{
    // In the first row 112896 - 105840 leaves 7056 bytes before the end, so 14112 splits into 7056
    // and 7056. In the fifth, offset 250 becomes 50 and the 30 bytes fit. In the last, 500 is cut
    // to 100, giving 90 bytes from offset 10 and 10 from the start.
    const RingCase cases[] = {
        {112896, 105840, 14112, 7056, 7056},  // a block written at the last 7,056 bytes wraps
        {112896, 0, 14112, 14112, 0},
        {112896, 98784, 14112, 14112, 0},  // ends exactly at the end: no second region
        {112896, 112895, 4, 1, 3},
        {100, 250, 30, 30, 0},   // offset reduced modulo the size
        {100, 10, 500, 90, 10},  // bytes clamped to the size
    };
    for (const RingCase& c : cases) {
        int off, n1, n2;
        ASSERT_EQ(soundRingRegions(c.size, c.offset, c.bytes, &off, &n1, &n2), 0);
        EXPECT_EQ(off, c.offset % c.size);
        EXPECT_EQ(n1, c.first) << c.offset;
        EXPECT_EQ(n2, c.second) << c.offset;
    }
    // A ring of size 0 has no valid offset and is refused, here even with null output pointers.
    EXPECT_EQ(soundRingRegions(0, 0, 1, nullptr, nullptr, nullptr), -1);
}

TEST(SoundOutput, VolumeAndPanGains)
{
    EXPECT_FLOAT_EQ(soundVolumeToGain(0), 1.0f);
    EXPECT_FLOAT_EQ(soundVolumeToGain(-10000), 0.0f);
    EXPECT_NEAR(soundVolumeToGain(-2000), 0.1f, 1e-6);
    EXPECT_NEAR(soundVolumeToGain(-1386), 0.20277f, 1e-4);
    float l, r;
    soundPanToGains(0, &l, &r);
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_FLOAT_EQ(r, 1.0f);
    soundPanToGains(-5000, &l, &r);  // toward the left: the right side 50 dB down
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_NEAR(r, 0.0031623f, 1e-6);
    soundPanToGains(10000, &l, &r);
    EXPECT_FLOAT_EQ(l, 0.0f);
    EXPECT_FLOAT_EQ(r, 1.0f);
}

class VirtualOutput : public ::testing::Test {
protected:
    void SetUp() override { device = soundOutputOpen(kSoundBackendVirtual); }
    void TearDown() override { soundOutputClose(device); }
    SoundOutputDevice* device = nullptr;
};

TEST_F(VirtualOutput, OneShotBufferPlaysOnceAndRewinds)
{
    ASSERT_NE(device, nullptr);
    SoundBuffer* b = soundBufferCreate(device, 1, 8);  // 4 mono samples
    ASSERT_NE(b, nullptr);
    const int16_t s[4] = {100, -200, 300, -400};
    ASSERT_EQ(soundBufferWrite(b, 0, s, 8), 0);
    ASSERT_EQ(soundBufferPlay(b, 0), 0);
    EXPECT_EQ(soundBufferStatus(b), kSoundStatusPlaying);
    // Output is stereo even for a mono buffer, so 6 frames need 12 samples: 4 frames of sound and
    // 2 of silence.
    std::vector<int16_t> out(12);
    ASSERT_EQ(soundOutputPull(device, out.data(), 6), 6);
    const std::vector<int16_t> want = {100, 100, -200, -200, 300, 300, -400, -400, 0, 0, 0, 0};
    EXPECT_EQ(out, want);  // mono reaches both sides; silence after the end
    EXPECT_EQ(soundBufferStatus(b), 0);
    EXPECT_EQ(soundBufferPosition(b), 0);
}

TEST_F(VirtualOutput, LoopingBufferWrapsAndStopKeepsTheCursor)
{
    SoundBuffer* b = soundBufferCreate(device, 2, 12);  // 3 stereo frames
    const int16_t s[6] = {1, 2, 3, 4, 5, 6};
    soundBufferWrite(b, 0, s, 12);
    soundBufferPlay(b, 1);
    EXPECT_EQ(soundBufferStatus(b), kSoundStatusPlaying | kSoundStatusLooping);
    std::vector<int16_t> out(10);
    soundOutputPull(device, out.data(), 5);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
    // Five frames over a loop of three play it once and then two frames more, and two stereo
    // frames of 4 bytes put the cursor at 8.
    EXPECT_EQ(soundBufferPosition(b), 8);
    soundBufferStop(b);
    soundOutputPull(device, out.data(), 5);
    // A pull with nothing playing still overwrites the output, with zeros, so the samples of the
    // earlier pull do not remain.
    EXPECT_EQ(out, std::vector<int16_t>(10, 0));
    EXPECT_EQ(soundBufferPosition(b), 8);
    // The size itself is already out of range; the last valid byte of this buffer is 11.
    EXPECT_EQ(soundBufferSetPosition(b, 12), -1);  // outside the buffer
    EXPECT_EQ(soundBufferSetPosition(b, 5), 0);
    EXPECT_EQ(soundBufferPosition(b), 4);  // rounded down to a frame
}

TEST_F(VirtualOutput, VolumeAndPanOutOfRangeAreRefused)
{
    SoundBuffer* b = soundBufferCreate(device, 1, 4);
    EXPECT_EQ(soundBufferSetVolume(b, -2000), 0);
    EXPECT_EQ(soundBufferSetVolume(b, -13816), -1);
    EXPECT_EQ(soundBufferSetVolume(b, 1), -1);
    // The refused values leave the last accepted volume in place.
    EXPECT_EQ(soundBufferVolume(b), -2000);
    EXPECT_EQ(soundBufferSetPan(b, 10001), -1);
    EXPECT_EQ(soundBufferSetPan(b, -10000), 0);
    EXPECT_EQ(soundBufferPan(b), -10000);
    const int16_t s[2] = {10000, -10000};
    soundBufferWrite(b, 0, s, 4);
    soundBufferPlay(b, 0);
    int16_t out[4];
    soundOutputPull(device, out, 2);
    // 10000 at a gain of 0.1 gives 1000 on the left, and the full left pan silences the right.
    EXPECT_EQ(out[0], 1000);  // -20 dB
    EXPECT_EQ(out[1], 0);     // panned fully left
    EXPECT_EQ(out[2], -1000);
    EXPECT_EQ(out[3], 0);
}

TEST_F(VirtualOutput, LockRegionsWrapAndCommitOnUnlock)
{
    SoundBuffer* b = soundBufferCreate(device, 2, 16);  // 4 frames
    void *p1, *p2;
    int n1, n2;
    // Eight bytes from offset 12 of 16: p1 covers bytes 12 to 15, the last frame, and p2 continues
    // with bytes 0 to 3, the first frame.
    ASSERT_EQ(soundBufferLock(b, 12, 8, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(n2, 4);
    int16_t a[2] = {7, 8}, c[2] = {9, 10};
    memcpy(p1, a, 4);
    memcpy(p2, c, 4);
    soundBufferPlay(b, 1);
    int16_t out[8];
    // Pulls exactly one loop of 4 frames, which brings the cursor back to 0, so the next pull
    // starts at the first frame again.
    soundOutputPull(device, out, 4);
    EXPECT_EQ(out[0], 0);  // nothing plays before the unlock
    ASSERT_EQ(soundBufferUnlock(b, p1, n1, p2, n2), 0);
    soundOutputPull(device, out, 4);
    // The second region comes out first because it holds frame 0; the first region is frame 3, at
    // samples 6 and 7.
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[6], 7);
    EXPECT_EQ(out[7], 8);
    int dummy = 0;
    EXPECT_EQ(soundBufferUnlock(b, &dummy, 4, nullptr, 0), -1);  // not a region of this buffer
    EXPECT_EQ(soundBufferLock(b, 16, 4, &p1, &n1, &p2, &n2), -1);
}

TEST_F(VirtualOutput, SumsAreClamped)
{
    SoundBuffer* a = soundBufferCreate(device, 1, 2);
    SoundBuffer* b = soundBufferCreate(device, 1, 2);
    const int16_t s = 30000;
    soundBufferWrite(a, 0, &s, 2);
    soundBufferWrite(b, 0, &s, 2);
    soundBufferPlay(a, 1);
    soundBufferPlay(b, 1);
    int16_t out[2];
    soundOutputPull(device, out, 1);
    // The sum of 60000 does not fit in 16 bits and stops at the largest sample instead of wrapping
    // to a negative one.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(soundOutputFramesMixed(device), 1);
}

TEST(SoundOutput, BadArgumentsFailCleanly)
{
    EXPECT_EQ(soundBufferCreate(nullptr, 1, 10), nullptr);
    EXPECT_EQ(soundBufferPlay(nullptr, 0), -1);
    EXPECT_EQ(soundBufferStatus(nullptr), 0);
    EXPECT_EQ(soundBufferPosition(nullptr), -1);
    EXPECT_EQ(soundOutputPull(nullptr, nullptr, 10), 0);
    SoundOutputDevice* d = soundOutputOpen(kSoundBackendVirtual);
    EXPECT_EQ(soundBufferCreate(d, 3, 10), nullptr);
    EXPECT_EQ(soundBufferCreate(d, 2, 3), nullptr);  // less than one frame
    soundOutputClose(d);
}

// The real SDL path on its dummy driver: the callback drives the cursor.
TEST(SoundOutput, SdlDummyDriverAdvancesTheCursor)
{
    // SDL reads this variable when its audio starts, so it must be set before the device is
    // opened.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SoundOutputDevice* d = soundOutputOpen(kSoundBackendSdl);
    if (!d) GTEST_SKIP() << "SDL audio could not be opened";
    EXPECT_EQ(soundOutputBackend(d), kSoundBackendSdl);
    // Frames cannot be pulled by hand here, since the callback does the mixing.
    EXPECT_EQ(soundOutputPull(d, nullptr, 10), 0);
    SoundBuffer* b = soundBufferCreate(d, 2, 44100 * 4);
    // Frames mixed before the buffer started playing do not move its cursor: count
    // from the start of play, and wait for the cursor too (the callback may run
    // between the two reads).
    int64_t start = soundOutputFramesMixed(d);
    soundBufferPlay(b, 1);
    // Gives up after 500 waits of 5 ms, about 2.5 seconds, so a callback that never runs fails the
    // checks below instead of hanging the test.
    for (int i = 0; i < 500 && (soundOutputFramesMixed(d) < start + 4096 || soundBufferPosition(b) == 0); i++)
        platformSleep(5);
    EXPECT_GE(soundOutputFramesMixed(d), start + 4096);
    EXPECT_GT(soundBufferPosition(b), 0);
    soundOutputClose(d);
}

}  // namespace
