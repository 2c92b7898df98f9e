// The sound device of the process and the sound effects: short sounds held
// whole in static mono buffers (16-bit, 44,100 Hz), 512 slots, made from OGG
// Vorbis or WAV images; the resampler and the OGG memory source shared with
// the OGG stream player.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sound_output.h"

constexpr int kSoundSlotCount = 512;
constexpr int soundSampleRate = 44100;
// Longest sound a loader makes (10 minutes); longer images are refused.
constexpr int kSoundMaxSamples = soundSampleRate * 600;
// Size of the canonical RIFF WAVE header the WAV reader expects.
constexpr int kWavHeaderBytes = 44;
// A play cursor beyond this many bytes (half a second of 16-bit mono)
// makes playSoundObject start the sound again from its beginning.
constexpr int kSoundRestartBytes = 44100;

// One sound effect: its slot and its static mono buffer.
struct SoundObject {
    int slot;
    SoundBuffer* buffer;
};

extern int soundSlotUsed[kSoundSlotCount];
extern SoundObject* soundSlotTable[kSoundSlotCount];
extern SoundOutputDevice* soundDevice;  // null when there is no device
extern int soundAvailable;              // 1 after a successful initSoundDevice
extern int resampledSampleCount;        // samples of the last resampleTo44100 result
extern int decodedSampleCount;          // samples of the last decodeOggToSamples result
extern int decodedSampleRate;           // the stream's rate of that result

// A read-only byte block that vorbisfile reads through oggMemoryRead/Seek.
struct OggMemorySource {
    const uint8_t* data;
    int32_t size;
    int32_t position;
};

// Opens the output (the window handle is not needed here). 1 or -1. The
// first open also makes the program's end run shutdownSoundDevice, so that
// no stream thread outlives it.
int initSoundDevice(void* window, SoundOutputBackend backend = kSoundBackendSdl);
// Stops the streams that play on the device (see setSoundStreamStopper),
// releases every live sound object, then the device.
void shutdownSoundDevice();
// Streams that play on the device register how to stop them, so that the
// device is never shut down under a running stream thread (slot 0 music,
// slot 1 the OGG stream; null clears).
void setSoundStreamStopper(int which, void (*stop)());

// A new sound object of sizeBytes bytes (sizeBytes / 2 samples) in the lowest
// free slot; null when there is no device, no free slot or the size is not
// positive.
SoundObject* createSoundObject(int sizeBytes);
// Copies sizeBytes bytes of 16-bit samples to the start of the buffer
// (at most the buffer's size).
void writeSoundData(SoundObject* sound, const void* data, int sizeBytes);
void playSoundObject(SoundObject* sound, int loop);
void stopSoundObject(SoundObject* sound);
int isSoundPlaying(SoundObject* sound);
void setSoundPan(SoundObject* sound, float pan);        // 0 left, 0.5 centre, 1 right
void setSoundVolume(SoundObject* sound, float volume);  // amplitude factor, 1 full
void releaseSoundObject(SoundObject* sound);

// The device values the two setters hand to the output (pure).
int soundPanValue(float pan);
int soundVolumeValue(float volume);

// Loaders: an OGG Vorbis image, else a WAV image. Null when the file cannot
// be read or the image is neither.
SoundObject* loadSoundFile(const char* path);
SoundObject* loadSoundMemory(const uint8_t* data, int size);
SoundObject* loadWavSound(const uint8_t* data, int size);

// 16-bit samples of a WAV image at their own rate (malloc'd, the caller
// frees; count in *count, rate in *rate); null when the header is unusable:
// shorter than 44 bytes, a rate that is not positive, no data, or more than
// kSoundMaxSamples samples once resampled. A data size beyond the image is
// cut to the image.
int16_t* readWavSamples(const uint8_t* data, int size, int* count, int* rate);

// count samples at rate resampled to 44,100 Hz (malloc'd; length in
// resampledSampleCount). Null when the result would be empty or too long.
int16_t* resampleTo44100(const int16_t* in, int count, int rate);
// Signed 8-bit mono samples of an OGG Vorbis image (malloc'd; length in
// decodedSampleCount, the stream's rate in decodedSampleRate); null when the
// bytes are no OGG Vorbis stream or decoding fails.
int8_t* decodeOggToSamples(const uint8_t* data, int size);

// vorbisfile callbacks over an OggMemorySource.
size_t oggMemoryRead(void* destination, size_t size, size_t count, void* source);
int oggMemorySeek(void* source, int64_t offset, int whence);
int oggMemoryClose(void* source);
long oggMemoryTell(void* source);
