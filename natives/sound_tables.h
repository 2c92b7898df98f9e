// The sound natives' process-wide tables: the 256 sound numbers, the 128 WAV
// memory slots with their ranges, and the settings of the device the natives
// open, for the tests and for the engine's frame.
#pragma once

#include <cstdint>

#include "audio/sound_device.h"
#include "audio/wav_silences.h"

constexpr int kScriptSoundCount = 256;
constexpr int kScriptWavSlotCount = 128;

struct WavSlot {
    int16_t* samples;  // 44,100 Hz; malloc'd
    int32_t count;
    WavRange ranges[kWavRangeCount];
    int32_t rangeCount;  // -1 until silences were found or set
};

// Sound number n; null outside 0..255 or when empty.
SoundObject* scriptSound(int n);
// WAV slot c; null outside 0..127.
const WavSlot* scriptWavSlot(int c);
// 1 while initSound's device runs; 1 while loadOGG's stream is open.
int scriptSoundReady();
int scriptOggOpen();
// The output initSound opens: the SDL device (its dummy driver without a sound
// card) by default; tests choose the virtual clock.
void setScriptSoundBackend(SoundOutputBackend backend);
// Scene start: every sound number is emptied, its sound stopped and released
// (a new scene's script cannot reach the sounds of the one before).
void releaseSceneSounds();
