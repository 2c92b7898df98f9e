// The real SDL output path on SDL's disk driver: a short module plays through
// the mixer thread and the captured raw file is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/music_stream.h"
#include "audio/sound_device.h"
#include "audio_test_files.h"
#include "platform/platform.h"

namespace {

TEST(SoundDisk, ModulePlaysIntoTheCapturedFile)
{
    std::string capture = audioTempDir() + "/capture.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    if (initSoundDevice(nullptr, kSoundBackendSdl) != 1) GTEST_SKIP() << "SDL disk audio unavailable";
    resetMusicPlaylist();
    auto mod = makeModFixture(2);
    ASSERT_EQ(loadMusicMemory(mod.data(), mod.size()), 0);
    ASSERT_EQ(initMusicStream(), 0);
    // The output runs from the device's start, and setting up the music (the
    // channel buffers) can take a second on a busy machine. The mixer thread's
    // level meter shows when it has mixed its first block; the output plays
    // it one ring pass (0.64 s) after the stream starts. Run until 1.5 s more
    // are out.
    int64_t started = -1;
    for (int t = 0; t < 1000 && started < 0; t++) {
        int left = 0, right = 0;
        musicLevels(&left, &right);
        if (left > 0 || right > 0) started = soundOutputFramesMixed(soundDevice);
        else platformSleep(2);
    }
    ASSERT_GE(started, 0) << "the mixer never mixed the note";
    const int64_t target = started + 44100 * 3 / 2;
    for (int t = 0; t < 1000 && soundOutputFramesMixed(soundDevice) < target; t++) platformSleep(10);
    shutdownMusicPlayer();
    int64_t mixed = soundOutputFramesMixed(soundDevice);
    shutdownSoundDevice();
    ASSERT_GE(mixed, target);
    auto bytes = readWholeFile(capture);
    // Every frame the output mixed went to the file as 16-bit stereo. The output runs on
    // until the device closes, so the file also holds the blocks mixed after the count was
    // read: at most a fraction of a second of them.
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_GE(int64_t(bytes.size()), mixed * 4);
    EXPECT_LE(int64_t(bytes.size()), (mixed + 44100 / 2) * 4);
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    double sum = 0;
    size_t from = 2 * size_t(started + kStreamBufferFrames);
    ASSERT_LT(from, s.size());
    for (size_t i = from; i < s.size(); i++) sum += double(s[i]) * s[i];
    double rms = std::sqrt(sum / double(s.size() - from));
    EXPECT_GT(rms, 100.0);  // the note is heard after the first ring pass
}

}  // namespace
