// Sound output: one 16-bit stereo 44,100 Hz output into which any number of
// sound buffers (mono or stereo, 16-bit, 44,100 frames per second) are mixed
// in software. A buffer plays from a byte play cursor, once or looping, at a
// volume and pan in hundredths of decibels; streams write behind the cursor
// through lock regions that may wrap. Two backends: SDL2 audio (the real
// device, also its dummy and disk drivers) and a virtual clock that mixes only
// when the caller pulls frames, for exact tests.
#pragma once

#include <cstdint>

constexpr int kSoundOutputRate = 44100;
constexpr int kSoundOutputChannels = 2;

// Volume and pan limits, in hundredths of decibels.
constexpr int kSoundVolumeMin = -10000;  // silence
constexpr int kSoundVolumeMax = 0;       // full
constexpr int kSoundPanLeft = -10000;    // right side silent
constexpr int kSoundPanRight = 10000;    // left side silent

// Status bits of soundBufferStatus.
constexpr int kSoundStatusPlaying = 1;
constexpr int kSoundStatusLooping = 4;

enum SoundOutputBackend {
    kSoundBackendSdl = 0,      // SDL2 audio; the output callback advances the clock
    kSoundBackendVirtual = 1,  // nothing plays until soundOutputPull
};

struct SoundOutputDevice;  // the open output (at most one per process)
struct SoundBuffer;        // one static or streaming buffer

// Opens the output; null when no device can be opened (SDL audio missing or
// refused). Opening while open returns the open device.
SoundOutputDevice* soundOutputOpen(SoundOutputBackend backend);
// Stops the output and releases every buffer still alive.
void soundOutputClose(SoundOutputDevice* device);
// The backend of an open device.
SoundOutputBackend soundOutputBackend(const SoundOutputDevice* device);
// Virtual clock: mixes the next `frames` frames of every playing buffer into
// out (2 x frames values; out may be null to discard) and advances the play
// cursors. Returns the frames mixed, 0 for the SDL backend or a bad argument.
int soundOutputPull(SoundOutputDevice* device, int16_t* out, int frames);
// Total frames the output has mixed since it was opened.
int64_t soundOutputFramesMixed(const SoundOutputDevice* device);

// A silent buffer of `bytes` bytes (rounded down to whole frames) with one or
// two channels. Null when the device is null, the size is not positive or
// channels is not 1 or 2.
SoundBuffer* soundBufferCreate(SoundOutputDevice* device, int channels, int bytes);
void soundBufferRelease(SoundBuffer* buffer);
int soundBufferSize(const SoundBuffer* buffer);  // bytes, 0 for null

// The one or two regions of `bytes` bytes from `offset` (the second when they
// wrap past the end), as a pure computation: offset is reduced modulo size,
// bytes clamped to size. Returns 0, or -1 when size is not positive.
int soundRingRegions(int size, int offset, int bytes, int* firstOffset, int* firstBytes, int* secondBytes);

// Lock regions for writing: region 1 from the offset, region 2 from byte 0
// when the span wraps. The memory is the buffer's staging copy; soundBufferUnlock
// commits it under the output's lock, so the output thread never reads a
// half-written region. wholeBuffer locks the entire buffer. 0 or -1.
int soundBufferLock(SoundBuffer* buffer, int offset, int bytes, void** region1, int* bytes1, void** region2,
                    int* bytes2, bool wholeBuffer = false);
int soundBufferUnlock(SoundBuffer* buffer, void* region1, int bytes1, void* region2, int bytes2);
// Lock, copy and unlock in one call (wraps like a lock). 0 or -1.
int soundBufferWrite(SoundBuffer* buffer, int offset, const void* data, int bytes);

// Starts playing from the current cursor; looping wraps at the end, else the
// buffer stops at its end and the cursor returns to 0. 0 or -1.
int soundBufferPlay(SoundBuffer* buffer, int loop);
// Stops; the cursor stays where it is. 0 or -1.
int soundBufferStop(SoundBuffer* buffer);
// kSoundStatusPlaying | kSoundStatusLooping bits; 0 for null.
int soundBufferStatus(const SoundBuffer* buffer);
// Play cursor in bytes; -1 for null.
int soundBufferPosition(const SoundBuffer* buffer);
// Moves the play cursor (bytes, rounded down to a frame). -1 when outside the
// buffer, 0 otherwise.
int soundBufferSetPosition(SoundBuffer* buffer, int bytes);
// Volume in hundredths of dB, kSoundVolumeMin..kSoundVolumeMax; a value
// outside is refused (-1) and the previous volume stays.
int soundBufferSetVolume(SoundBuffer* buffer, int volume);
int soundBufferVolume(const SoundBuffer* buffer);
// Pan in hundredths of dB, kSoundPanLeft..kSoundPanRight: a negative pan
// lowers the right side by |pan|, a positive one the left side. Outside the
// range: refused (-1), the previous pan stays.
int soundBufferSetPan(SoundBuffer* buffer, int pan);
int soundBufferPan(const SoundBuffer* buffer);

// Amplitude factors of the conversions above (pure).
float soundVolumeToGain(int volume);  // 10^(volume / 2000), 0 at kSoundVolumeMin
void soundPanToGains(int pan, float* left, float* right);
