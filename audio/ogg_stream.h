// OGG Vorbis streaming: one compressed file held in memory, decoded block by
// block on a thread of its own into the player's stream buffer, once or
// looping, at a volume the script sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/ogg_callbacks.h"
#include "audio/sound_device.h"
#include "audio/stream_buffer.h"

// Sample rates a stream may declare; the stream is converted from its own rate to
// 44,100 Hz, at most 44.1 output frames for one decoded frame.
constexpr int kOggStreamMinRate = 1000;
constexpr int kOggStreamMaxRate = 192000;

struct OggStreamPlayer {
    std::atomic<int> playerOpen{0};    // from a successful load to stopOggStream
    int loopPlayback = 0;              // the load asked for loop = 1
    std::atomic<int> decodeActive{0};  // 0: the stream ended, failed or was stopped (silence)
    std::atomic<int> stopRequest{0};
    std::atomic<int> stopAcknowledged{0};
    OggVorbis_File vorbisFile;
    bool vorbisOpen = false;
    OggMemorySource source{nullptr, 0, 0};
    uint8_t* fileBlock = nullptr;  // heap copy of the whole file
    int channels = 2;              // the stream's own layout and rate,
    int rate = 44100;              // converted to stereo at 44,100 Hz
    double resamplePhase = 0.0;
    int16_t resamplePrevious[2] = {0, 0};
    bool resampleHavePrevious = false;
    std::vector<int16_t> pendingBuffer;  // decoded stereo samples not yet handed out
    std::vector<int16_t> outputBlock;    // the block handed to the stream buffer
    std::atomic<float> oggVolume{1.0f};  // not reset by loading or stopping
    std::atomic<int> levelMeterOn{1};
    std::atomic<int> levelLeft{0}, levelRight{0};
    StreamBuffer stream;
    std::thread thread;
};

// The process-wide player that the script routines use.
extern OggStreamPlayer oggStreamPlayer;

// Starts a stream. Null when it started; otherwise the reason:
// "Close OGG player before" (a stream is open, nothing changes),
// "File doesn't exist", "File isn't OGG Vorbis", "OGG sample rate out of
// range" (its header declares a rate outside kOggStreamMinRate to
// kOggStreamMaxRate; also reported on the error output) (nothing started) or
// "No sound device".
const char* loadOggStream(const char* path, int loop);
const char* loadOggStreamMemory(const uint8_t* data, int size, int loop);
const char* loadOggStreamMemory(OggStreamPlayer& player, const uint8_t* data, int size, int loop);
// Stops the thread (waiting for it) and releases what the stream owns.
void stopOggStream();
void stopOggStream(OggStreamPlayer& player);
void setOggVolume(float volume);

// The decoder alone, without buffer or thread (the thread's own steps):
// opens a copy of the image; 0, -1 when it is no OGG Vorbis stream, or -2
// when its sample rate is outside kOggStreamMinRate to kOggStreamMaxRate.
int openOggStreamDecoder(OggStreamPlayer& player, const uint8_t* data, int size, int loop);
void closeOggStreamDecoder(OggStreamPlayer& player);
// The next `frames` stereo frames (silence once the stream has ended), times
// oggVolume with saturation; the level meter is updated. Returns outputBlock.
const int16_t* decodeOggStreamBlock(OggStreamPlayer& player, int frames);
// One sample times a volume factor, truncated and saturated to 16 bits.
int16_t scaleOggSample(int16_t sample, float volume);
