/*
 * Exercises background music from playlist to audible output: how much of the stream's ring may be
 * refilled, how songs are numbered, and how a mixer thread fills the ring while a test plays it.
 * The virtual device has no running clock, so a test moves the play cursor by pulling blocks and
 * then waits for the thread to refill what was played. The fixture opens the device before a test
 * and stops the player before closing it. Fields of musicPlayer are read under musicPlayerLock,
 * since the mixer thread uses them too.
 */
#include "audio/music_stream.h"
#include "audio/music_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/ogg_stream.h"
#include "audio/sound_device.h"
#include "audio_test_files.h"
#include "platform/platform.h"

namespace {

// The room is the first position minus the second, wrapped at the ring's size: 14,112 - 0 gives
// 14,112 bytes, while 0 - 14,112 is negative and gains one ring. A difference of zero counts as a
// full ring, not as no room.
TEST(MusicStream, RoomBehindThePlayCursor)
{
    EXPECT_EQ(streamRoom(5000, 5000, kStreamBufferBytes), kStreamBufferBytes);  // equal: the whole buffer
    EXPECT_EQ(streamRoom(14112, 0, kStreamBufferBytes), 14112);
    EXPECT_EQ(streamRoom(0, 14112, kStreamBufferBytes), kStreamBufferBytes - 14112);
    EXPECT_EQ(streamRoom(56448, 0, kStreamBufferBytes), kStreamHalfBytes);
}

class MusicFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
        resetMusicPlaylist();
    }
    void TearDown() override
    {
        // The mixer thread has to stop first, since it works with the songs and the device buffer
        // that the next two calls take away. Tests that closed the device or the player themselves
        // still come through here, so a repeated shutdown must do no harm.
        shutdownMusicPlayer();
        resetMusicPlaylist();
        shutdownSoundDevice();
    }
    // Pulling before the buffer plays would move the output on without the stream and shift the
    // frame counts that tests rely on. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    static void waitPlaying(SoundBuffer* b)
    {
        for (int t = 0; t < 5000 && !(soundBufferStatus(b) & kSoundStatusPlaying); t++) platformSleep(1);
        ASSERT_TRUE(soundBufferStatus(b) & kSoundStatusPlaying);
    }
    // Pulls one block and waits until the writer has caught up with the cursor.
    static void pullBlock(const StreamBuffer& stream, int pulledBlocks, std::vector<int16_t>* out)
    {
        std::vector<int16_t> chunk(2 * kStreamBlockFrames);
        soundOutputPull(soundDevice, chunk.data(), kStreamBlockFrames);
        if (out) out->insert(out->end(), chunk.begin(), chunk.end());
        // The writer follows the cursor by some blocks: after pull 10 it must have written 7, and
        // up to pull 3 nothing is due. A wait that runs out is not reported here; it shows in the
        // caller's own checks.
        int want = pulledBlocks >= 4 ? pulledBlocks - 3 : 0;
        for (int t = 0; t < 5000 && stream.blocksWritten.load() < want; t++) platformSleep(1);
    }
};

TEST_F(MusicFixture, PlaylistIndicesAndLimits)
{
    auto mod = makeModFixture(1);
    EXPECT_EQ(loadMusicMemory(mod.data(), mod.size()), 0);
    EXPECT_EQ(loadMusicMemory(mod.data(), mod.size()), 1);
    EXPECT_EQ(loadMusicMemory(mod.data(), mod.size()), 2);
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        EXPECT_EQ(musicPlayer.currentSong, musicPlayer.songs[0]);
        EXPECT_EQ(musicPlayer.songCount, 3);
        EXPECT_EQ(musicPlayer.playing, 1);
    }
    EXPECT_EQ(requestSong(3), -1);  // outside the playlist: refused
    EXPECT_EQ(requestSong(-1), -1);
    EXPECT_EQ(requestSong(2), 0);
    // A failed load takes up no number: the loop below still gets 3 for its first song.
    EXPECT_EQ(loadMusicFile("/nonexistent/song.mod"), -1);
    for (int i = 3; i < kModuleMaxSongs; i++) EXPECT_EQ(loadMusicMemory(mod.data(), mod.size()), i);
    EXPECT_EQ(loadMusicMemory(mod.data(), mod.size()), -1);  // the 33rd
    std::string path = audioTempDir() + "/song.mod";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(mod.data(), 1, mod.size(), f);
    fclose(f);
    resetMusicPlaylist();
    EXPECT_EQ(loadMusicFile(path.c_str()), 0);
}

TEST_F(MusicFixture, StartWithoutDeviceFails)
{
    shutdownSoundDevice();
    EXPECT_EQ(initMusicStream(), -1);
    EXPECT_EQ(musicStreamStarted.load(), 0);
}

// A program that ends while the music's mixer thread and an OGG stream's
// decoding thread run: the end stops and joins both (a std::thread destroyed
// while joinable aborted the program), whether the program calls exit or
// returns from main (which calls exit).
TEST(MusicStreamExit, AProgramEndingWithRunningStreamsExitsWithItsOwnCode)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string ogg = audioToolsPresent() ? makeOggFixture("exit", 44100, 2, 44100) : std::string();
    for (bool withOgg : {false, true}) {
        if (withOgg && ogg.empty()) continue;  // no sox or oggenc: the music alone
        SCOPED_TRACE(withOgg);
        // The threadsafe style runs the test program anew for the child, so the code above this
        // statement runs there too. Codes 1 to 3 tell which setup step failed, and 7 is reached
        // only after them all. An abort during exit ends in a signal, which ExitedWithCode(7) does
        // not accept.
        EXPECT_EXIT(
            {
                if (initSoundDevice(nullptr, kSoundBackendVirtual) != 1) std::exit(1);
                resetMusicPlaylist();
                auto mod = makeModFixture(1);
                loadMusicMemory(mod.data(), mod.size());
                if (initMusicStream() != 0) std::exit(2);
                if (withOgg) {
                    const std::vector<uint8_t> bytes = readWholeFile(ogg);
                    if (loadOggStreamMemory(bytes.data(), int(bytes.size()), 1) != nullptr) std::exit(3);
                }
                platformSleep(20);
                std::exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

TEST_F(MusicFixture, StopDuringStartUpDoesNotHang)
{
    auto mod = makeModFixture(1);
    loadMusicMemory(mod.data(), mod.size());
    ASSERT_EQ(initMusicStream(), 0);
    EXPECT_EQ(initMusicStream(), 0);  // a second start does nothing
    platformSleep(20);                // the thread waits for a cursor that never moves
    shutdownMusicPlayer();
    EXPECT_EQ(musicStreamStarted.load(), 0);
    EXPECT_EQ(musicStreamBuffer.buffer, nullptr);
    // The guard is released when the test body ends, before TearDown shuts the player down again.
    std::lock_guard<std::mutex> g(musicPlayerLock);
    EXPECT_EQ(musicPlayer.songCount, 0);  // freed songs are not left listed
    EXPECT_EQ(musicPlayer.currentSong, nullptr);
}

TEST_F(MusicFixture, NoSongPlaysSilence)
{
    ASSERT_EQ(initMusicStream(), 0);
    waitPlaying(musicStreamBuffer.buffer);
    std::vector<int16_t> out;
    for (int b = 1; b <= 10; b++) pullBlock(musicStreamBuffer, b, &out);
    // Ten pulls call for 10 - 3 = 7 blocks, which proves that the thread kept writing and that the
    // silence is not just an idle ring.
    EXPECT_GE(musicStreamBuffer.blocksWritten.load(), 7);
    for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST_F(MusicFixture, MixedBlocksReachTheOutputAfterTheFirstRingPass)
{
    auto mod = makeModFixture(2);
    loadMusicMemory(mod.data(), mod.size());
    // The same song rendered offline: the stream must carry the same frames
    // after the primed block.
    std::vector<int16_t> ref(2 * 44100 * 2);
    // Two seconds give 88,200 frames. The 16 pulled blocks and the skipped one make 59,976 frames
    // at most, so the comparison stays inside ref.
    ASSERT_EQ(renderMusicToSample(mod.data(), mod.size(), 0, ref.data(), 2, 1), 2 * 44100);
    // Both settings are made before the thread starts, so that its first block is already mixed
    // under them.
    setRepeatSong(1);
    setMusicFadeMode(4);
    ASSERT_EQ(initMusicStream(), 0);
    waitPlaying(musicStreamBuffer.buffer);
    std::vector<int16_t> out;
    for (int b = 1; b <= 16; b++) pullBlock(musicStreamBuffer, b, &out);
    for (int i = 0; i < 2 * kStreamBufferFrames; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
    // The first mixed block primes the player and is not written.
    size_t skip = 2 * kStreamBlockFrames;
    // The first sample after the silent pass is compared with ref[7056], the left sample of frame
    // 3,528, one block into the song.
    for (size_t i = 2 * kStreamBufferFrames; i < out.size(); i++)
        ASSERT_EQ(out[i], ref[i - 2 * kStreamBufferFrames + skip]) << i;
    EXPECT_GT(musicOrderIndex() + musicRow(), 0);
    int l, r;
    musicLevels(&l, &r);
    EXPECT_GT(l, 0);
}

TEST_F(MusicFixture, VolumeCeilingAndSongRequestReachTheMixer)
{
    auto mod = makeModFixture(1);
    loadMusicMemory(mod.data(), mod.size());
    loadMusicMemory(mod.data(), mod.size());
    ASSERT_EQ(initMusicStream(), 0);
    waitPlaying(musicStreamBuffer.buffer);
    setMusicVolumeCeiling(0.3f);
    setMusicFadeMode(4);
    // A return of 0 only means that the request was accepted. The mixer thread carries it out
    // while blocks are pulled, then sets requestedSongIndex back to -1.
    ASSERT_EQ(requestSong(1), 0);
    for (int b = 1; b <= 8; b++) pullBlock(musicStreamBuffer, b, nullptr);
    EXPECT_FLOAT_EQ(musicFadeVolume(), 0.3f);
    std::lock_guard<std::mutex> g(musicPlayerLock);
    EXPECT_EQ(musicPlayer.currentSongIndex, 1);
    EXPECT_EQ(musicPlayer.requestedSongIndex, -1);
}

TEST_F(MusicFixture, OggStreamBesideMusicKeepsBothBuffers)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    auto mod = makeModFixture(2);
    loadMusicMemory(mod.data(), mod.size());
    ASSERT_EQ(initMusicStream(), 0);
    waitPlaying(musicStreamBuffer.buffer);
    for (int b = 1; b <= 6; b++) pullBlock(musicStreamBuffer, b, nullptr);
    std::string ogg = makeOggFixture("beside", 20000, 2, 44100);
    auto file = readWholeFile(ogg);
    ASSERT_EQ(loadOggStreamMemory(file.data(), int(file.size()), 1), nullptr);
    SoundBuffer* music = musicStreamBuffer.buffer;
    EXPECT_NE(oggStreamPlayer.stream.buffer, music);  // each player has its own stream
    int before = musicStreamBuffer.blocksWritten.load();
    // The count goes on from 7 because pullBlock works out its target from the total since the
    // start; beginning at 1 again would wait for blocks written long ago.
    for (int b = 7; b <= 12; b++) pullBlock(musicStreamBuffer, b, nullptr);
    EXPECT_GT(musicStreamBuffer.blocksWritten.load(), before);
    EXPECT_EQ(musicStreamBuffer.buffer, music);
    // Shutting the device down stops both threads before anything is released.
    shutdownSoundDevice();
    EXPECT_EQ(musicStreamStarted.load(), 0);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
}

}  // namespace
