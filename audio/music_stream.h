// The music stream: the playlist of tracker modules, the music player's own
// stream buffer and the mixer thread that renders blocks into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/module_player.h"
#include "audio/stream_buffer.h"

// The live module player. The mixer thread holds musicPlayerLock while it
// mixes a block; everything else that reads or writes musicPlayer takes it too.
extern MusicPlayerState musicPlayer;
extern std::mutex musicPlayerLock;
extern StreamBuffer musicStreamBuffer;
extern std::atomic<int> musicStreamStarted;  // 1 from initMusicStream to shutdownMusicPlayer
extern std::atomic<int> mixerStopRequest;    // makes the mixer thread leave its loop

// Loads a module into the playlist; the playlist index, or -1 when the file
// cannot be read or the playlist already holds 32 songs. Every load makes
// the first song of the playlist the current one.
int loadMusicFile(const char* path);
int loadMusicMemory(const uint8_t* data, size_t size);
// Empties the playlist (freeing its songs when the stream is not started)
// and builds the period tables.
void resetMusicPlaylist();
// Starts the stream and the mixer thread: 0 (also when already started), or
// -1 when there is no sound device.
int initMusicStream();
// Stops the mixer thread (waiting for it) and the stream, frees the songs,
// empties the playlist and frees the buffers.
void shutdownMusicPlayer();

// Song control, read by the mixer before every tick. requestSong refuses an
// index outside the playlist (-1).
int requestSong(int index);
void setRepeatSong(int flag);
void setMusicFadeMode(int mode);
void setMusicVolumeCeiling(float volume);  // the fade ceiling; fade mode 5

// Position and level read by the script routines.
int musicOrderIndex();
int musicRow();
void musicLevels(int* left, int* right);
// The live fade factor (renders carry it).
float musicFadeVolume();

// Frees a song's patterns and sample data and the record.
void freeModuleSong(ModuleSong* song);
