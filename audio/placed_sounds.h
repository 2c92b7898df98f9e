// Sounds placed in 3D space: the scripts' 256 sound numbers, and the list of
// placement requests (set3DSound) that the engine frame turns into each
// playing sound's volume and pan from the nearest request to the camera.
#pragma once

#include <cstdint>

#include "audio/sound_device.h"

constexpr int kScriptSoundSlots = 256;

// The scripts' sound numbers 0 to 255 (null: none).
extern SoundObject* scriptSoundSlots[kScriptSoundSlots];

struct PlacedSound {
    int32_t sound;  // a sound number 0..255
    float volume;
    float position[3];
    PlacedSound* next;
    PlacedSound* previous;
};

struct PlacedSoundList {
    PlacedSound* first;
    PlacedSound* last;
    int32_t cursor;
    int32_t count;
};

extern PlacedSoundList placedSoundList;

// Appends a request; false for a number outside 0..255 or an empty number.
bool appendPlacedSound(int sound, const float position[3], float volume);
// Frees every request (scene start and close).
void clearPlacedSounds();

// One frame: for every playing sound the nearest request to the eye decides
// its volume (full up to 16 units, falling to 0 at 48, times the request's
// volume, kept in 0.05..1) and pan (0.5 + x^3 / 4 of the direction to the
// request in view space, `view` the frame's view matrix, translation in
// elements 12 to 14); sounds whose
// requests are all 64 units away or more keep theirs. Requests of sounds that
// no longer play are removed.
void placeSounds3D(const float eye[3], const float view[16]);
