// Playlist, music stream start and shutdown, and the mixer thread.
#include "audio/music_stream.h"

#include <cstdio>
#include <vector>

#include "audio/sound_device.h"
#include "platform/platform.h"

// Owns the live player, its playlist of songs and the thread that mixes them into the sound
// stream. Loaders append songs, initMusicStream prepares the buffers and starts the thread, and
// the thread mixes a block under musicPlayerLock and writes it out without the lock. Setters and
// getters touch the same state under that lock. startLock is taken before musicPlayerLock where
// both are needed, and that order must be kept.
MusicPlayerState musicPlayer;
std::mutex musicPlayerLock;
StreamBuffer musicStreamBuffer;
std::atomic<int> musicStreamStarted{0};
std::atomic<int> mixerStopRequest{0};
static std::thread mixerThread;
static std::mutex startLock;  // serialises start and shutdown

// The song must come from new, and the caller must clear any list entry that still points to it.
void freeModuleSong(ModuleSong* song)
{
    if (!song) return;
    freeModuleSongData(*song);
    delete song;
}

// Appends a loaded song under the lock; its index or -1 when the list is full.
static int appendSong(ModuleSong* song)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    MusicPlayerState& st = musicPlayer;
    if (st.songCount < 0 || st.songCount >= kModuleMaxSongs) {
        // appendSong owns the song from the call on, so a song that finds no slot is freed here
        // and the caller must not touch it again.
        freeModuleSong(song);
        return -1;
    }
    int index = st.songCount;
    st.songs[index] = song;
    // Every append points back to slot 0, so a stream started afterwards begins with the first
    // song in the list.
    st.currentSong = st.songs[0];
    st.songCount = index + 1;
    st.playing = 1;
    st.endOfSong = 0;
    return index;
}

int loadMusicFile(const char* path)
{
    // Opening the file first tells a missing file, which returns -1, from one the loader refuses,
    // which still takes a slot.
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return -1;
    std::fclose(f);
    auto* song = new ModuleSong{};
    loadModuleFile(path, song);  // a refused file leaves an empty song: silence
    return appendSong(song);
}

int loadMusicMemory(const uint8_t* data, size_t size)
{
    if (!data || size == 0) return -1;
    auto* song = new ModuleSong{};
    loadModuleMemory(data, size, song);
    return appendSong(song);
}

void resetMusicPlaylist()
{
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        MusicPlayerState& st = musicPlayer;
        // While the stream runs, the mixer may still be reading a song, so only the count is reset
        // and the songs stay allocated.
        if (!musicStreamStarted) {  // nothing mixes: the songs can go now
            for (int i = 0; i < kModuleMaxSongs; i++) {
                freeModuleSong(st.songs[i]);
                st.songs[i] = nullptr;
            }
            st.currentSong = nullptr;
            st.playing = 0;
        }
        st.songCount = 0;
        st.currentSongIndex = 0;
    }
    buildPeriodTables();
}

static void musicMixerThread()
{
    MusicPlayerState& st = musicPlayer;
    std::vector<int16_t> block(size_t(kStreamBlockFrames) * 2);
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        st.bufferedFrames = 0;
    }
    while (st.mixerRunning != 1 && !mixerStopRequest) platformSleep(1);
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        mixMusicStep(st, kStreamBlockFrames);  // primes the channel buffers; not written
    }
    if (startStreamPlayback(musicStreamBuffer, &mixerStopRequest) != 0) return;
    while (!mixerStopRequest) {
        if (st.mixerRunning == 1) {
            {
                std::lock_guard<std::mutex> g(musicPlayerLock);
                const int16_t* mixed = mixMusicStep(st, kStreamBlockFrames);
                // Copied while the lock is held, because the next mixing step may change the mixed
                // data. The write below then works on the thread's own block, and callers such as
                // requestSong need not wait for the device.
                std::copy(mixed, mixed + block.size(), block.begin());
                streamLevelLeft = st.levelLeft.load();
                streamLevelRight = st.levelRight.load();
            }
            if (!mixerStopRequest)
                writeStreamBuffer(musicStreamBuffer, block.data(), kStreamBlockBytes, &mixerStopRequest);
        }
        platformSleep(1);
    }
}

int initMusicStream()
{
    std::lock_guard<std::mutex> s(startLock);
    if (musicStreamStarted) return 0;
    if (!soundDevice) return -1;
    buildPeriodTables();
    buildMixClipTable();
    // Done before the player state is touched, so a failure here leaves the stream unstarted and
    // the call can be repeated.
    if (createStreamBuffer(musicStreamBuffer, soundDevice, kStreamBufferFrames) != 0) return -1;
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        MusicPlayerState& st = musicPlayer;
        st.mixerRunning = 0;
        allocateModuleBuffers(st);
        startModuleSong(st, st.currentSong);  // tempo, speed, channels; silence without a song
        st.requestedSongIndex = -1;
        st.mixerRunning = 1;
    }
    // Must be cleared before the thread starts: a 1 left by an earlier shutdown would end the new
    // thread at once.
    mixerStopRequest = 0;
    musicStreamStarted = 1;
    setSoundStreamStopper(0, shutdownMusicPlayer);
    mixerThread = std::thread(musicMixerThread);
    return 0;
}

void shutdownMusicPlayer()
{
    std::lock_guard<std::mutex> s(startLock);
    if (!musicStreamStarted) return;
    // The join comes before musicPlayerLock is taken, since the mixer thread needs that lock to
    // finish its round. The mixer thread itself must not call this, as it would join itself.
    mixerStopRequest = 1;
    if (mixerThread.joinable()) mixerThread.join();  // nothing is freed under the thread
    releaseStreamBuffer(musicStreamBuffer);
    std::lock_guard<std::mutex> g(musicPlayerLock);
    MusicPlayerState& st = musicPlayer;
    // Walks every slot, not just songCount of them, because resetMusicPlaylist can zero the count
    // while songs are still listed.
    for (int i = 0; i < kModuleMaxSongs; i++) {  // freed songs must not stay listed
        freeModuleSong(st.songs[i]);
        st.songs[i] = nullptr;
    }
    st.songCount = 0;
    st.currentSong = nullptr;
    st.currentSongIndex = 0;
    st.playing = 0;
    freeModuleBuffers(st);
    st.mixerRunning = 0;
    musicStreamStarted = 0;
}

// Only records the wish; the current song is not changed here. With an empty list every index is
// refused.
int requestSong(int index)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    if (index < 0 || index >= musicPlayer.songCount) return -1;
    musicPlayer.requestedSongIndex = index;
    return 0;
}

void setRepeatSong(int flag)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    musicPlayer.repeatSong = flag;
}

void setMusicFadeMode(int mode)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    musicPlayer.fadeMode = mode;
}

void setMusicVolumeCeiling(float volume)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    musicPlayer.musicVolume = volume;
    // Replaces any mode set by setMusicFadeMode, under the same lock as the volume, so the mixer
    // sees both changes together.
    musicPlayer.fadeMode = 5;
}

int musicOrderIndex()
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    return musicPlayer.orderIndex;
}

// Order and row are read under separate locks, so a pair fetched by two calls may straddle a
// pattern change.
int musicRow()
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    return musicPlayer.row;
}

// Takes no lock, so left and right may come from different blocks. Either pointer may be null.
void musicLevels(int* left, int* right)
{
    if (left) *left = streamLevelLeft;
    if (right) *right = streamLevelRight;
}

float musicFadeVolume()
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    return musicPlayer.fadeVolume;
}
