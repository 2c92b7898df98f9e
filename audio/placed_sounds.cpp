// The placed-sound list and its per-frame placement.
#include "audio/placed_sounds.h"

#include <cmath>

// Turns a list of placement requests into the volume and pan of the scripts' sounds. Requests are
// appended to a doubly linked list that owns its nodes; each frame placeSounds3D drops those whose
// sound has stopped, picks the nearest remaining one per sound number and applies the result once
// per sound.
SoundObject* scriptSoundSlots[kScriptSoundSlots];
PlacedSoundList placedSoundList = {nullptr, nullptr, -1, 0};

bool appendPlacedSound(int sound, const float position[3], float volume)
{
    if (sound < 0 || sound >= kScriptSoundSlots || !scriptSoundSlots[sound]) return false;
    PlacedSound* node =
        new PlacedSound{sound, volume, {position[0], position[1], position[2]}, nullptr, placedSoundList.last};
    if (placedSoundList.last) placedSoundList.last->next = node;
    else placedSoundList.first = node;
    placedSoundList.last = node;
    placedSoundList.count++;
    return true;
}

void clearPlacedSounds()
{
    PlacedSound* n = placedSoundList.first;
    while (n) {
        PlacedSound* next = n->next;
        delete n;
        n = next;
    }
    placedSoundList = {nullptr, nullptr, -1, 0};
}

namespace {

// Deletes the node, so the caller must have read its next pointer beforehand.
void unlink(PlacedSound* n)
{
    if (n->previous) n->previous->next = n->next;
    else placedSoundList.first = n->next;
    if (n->next) n->next->previous = n->previous;
    else placedSoundList.last = n->previous;
    placedSoundList.count--;
    delete n;
}

}  // namespace

void placeSounds3D(const float eye[3], const float view[16])
{
    float nearest[kScriptSoundSlots];
    float volume[kScriptSoundSlots] = {};
    float pan[kScriptSoundSlots] = {};
    for (float& d : nearest) d = 10000.0f;
    PlacedSound* n = placedSoundList.first;
    while (n) {
        PlacedSound* next = n->next;
        SoundObject* s = n->sound >= 0 && n->sound < kScriptSoundSlots ? scriptSoundSlots[n->sound] : nullptr;
        if (!s || !isSoundPlaying(s)) {
            unlink(n);
            n = next;
            continue;
        }
        const float dx = n->position[0] - eye[0], dy = n->position[1] - eye[1], dz = n->position[2] - eye[2];
        const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The strict comparison lets the earlier request win at equal distance.
        if (dist < nearest[n->sound]) {
            nearest[n->sound] = dist;
            // At distance 32 the fade is 1 - 16 / 32 = 0.5.
            const float fade = dist < 16.0f ? 1.0f : (dist > 48.0f ? 0.0f : 1.0f - (dist - 16.0f) / 32.0f);
            // The direction in view space: the view already takes the eye to the
            // origin, so the eye is not subtracted again.
            float v[3];
            for (int r = 0; r < 3; ++r)
                v[r] = view[r] * n->position[0] + view[4 + r] * n->position[1] + view[8 + r] * n->position[2] +
                       view[12 + r];
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const float x = len > 0.0f ? v[0] / len : 0.0f;
            // Cubing keeps the pan near the middle until the sound is well to one side: x = 0.5
            // gives 0.53, x = 1 gives 0.75 and x = -1 gives 0.25.
            pan[n->sound] = x * x * x * 0.25f + 0.5f;
            // The lower bound holds even past 48 units, where the fade is 0: the sound stays at
            // 0.05.
            volume[n->sound] = std::fmin(1.0f, std::fmax(0.05f, fade * n->volume));
        }
        n = next;
    }
    for (int i = 0; i < kScriptSoundSlots; ++i) {
        // A sound without a live request still has 10000 here and is left alone.
        if (nearest[i] < 64.0f && scriptSoundSlots[i]) {
            setSoundVolume(scriptSoundSlots[i], volume[i]);
            setSoundPan(scriptSoundSlots[i], pan[i]);
        }
    }
}
