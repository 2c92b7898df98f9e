// A looping stereo stream buffer (16-bit, 44,100 frames per second) written
// block by block behind its play cursor. The music player and the OGG stream
// player each own one, so the two can never free each other's buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sound_output.h"

constexpr int kStreamBufferFrames = 28224;                   // 0.64 s
constexpr int kStreamBufferBytes = kStreamBufferFrames * 4;  // 112,896
constexpr int kStreamBlockFrames = 3528;                     // 80 ms
constexpr int kStreamBlockBytes = kStreamBlockFrames * 4;    // 14,112
constexpr int kStreamHalfBytes = kStreamBufferBytes / 2;     // 56,448

struct StreamBuffer {
    SoundBuffer* buffer = nullptr;
    std::atomic<int> writeOffset{0};    // where the next block goes, 0..size-1
    std::atomic<int> blocksWritten{0};  // blocks committed since the buffer was made
};

// The output level of whichever stream played last (mean absolute left and
// right sample of its last block).
extern std::atomic<int> streamLevelLeft, streamLevelRight;

// Makes the buffer (frames x 4 bytes, silent) on the output device and sets
// the write offset to 0. 0, or -1 when there is no device.
int createStreamBuffer(StreamBuffer& stream, SoundOutputDevice* device, int frames);
// Stops and releases the buffer.
void releaseStreamBuffer(StreamBuffer& stream);

// Bytes the writer may fill behind a play cursor: cursor - writeOffset, plus
// the size when the cursor is not ahead (equal positions: the whole buffer).
int streamRoom(int cursor, int writeOffset, int size);

// Waits (1 ms sleeps) until the room is at least 4 x bytes, then copies the
// block to the write offset (wrapping) and advances it. Returns 0, or -1 when
// *cancel became non-zero while waiting (nothing written) or there is no buffer.
int writeStreamBuffer(StreamBuffer& stream, const int16_t* data, int bytes, const std::atomic<int>* cancel);

// Plays the buffer looping from its start with the write offset at 0, then
// waits until half the buffer (silence) has played. -1 when cancelled or no buffer.
int startStreamPlayback(StreamBuffer& stream, const std::atomic<int>* cancel);
