// GIF animations played into scene textures: 32 GIF slots of decoded
// animations, the frame choice by time, and the routines that resample a
// frame into a texture or bump slot or paint it onto a quad inside a texture.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/gif_frames.h"

struct SceneContext;

constexpr int kGifSlotCount = 32;

// Null: the slot is free.
extern GIFFrames* gifSlots[kGifSlotCount];

// The animation of slot nv; null for a free slot or another number.
GIFFrames* gifSlotAt(int nv);
// Decodes the GIF into free slot nv: its frame count, or -1 when the slot is
// taken or outside 0..31, or the bytes do not decode (the slot stays free).
int32_t loadGIFData(int nv, const uint8_t* data, size_t size);
// The frame to show at `time` (60 Hz frames) by the frame delays, wrapping
// at the animation's length; -1 for an empty slot.
int32_t numframeGIF(int nv, float time);
void freeGIF(int nv);
void freeAllGIFs();

// How a resampled GIF frame lands in its slot.
enum class GifFrameMode {
    Opaque,     // alpha 255
    Alpha,      // alpha the given value
    AlphaDark,  // alpha (int)(0.3 R + 0.6 G + 0.1 B)
    Bump,       // the bump slot gets grey (3 R + 6 G + B) / 10
};
// Frame n resampled into texture (or bump) slot ntex of the scene, its upload
// requested: the frame's delay. A frame number outside the animation fills
// the slot with 255 bytes and returns 0. -1 for an empty GIF slot, a slot
// number outside 0..447, a bump slot not in use (Bump), or a slot of a width
// or height below 1. alpha255 is the alpha byte of the Alpha mode.
int32_t showGIFFrame(SceneContext* scene, int nv, int ntex, int32_t n, GifFrameMode mode, int alpha255);
// Frame n painted onto the quad of the eight corner coordinates inside
// texture ntex (with the frame's luma as coverage when dark): its delay, 0
// when n is outside the animation (nothing drawn), -1 as showGIFFrame.
int32_t mapGIFFrame(SceneContext* scene, int nv, int ntex, int32_t n, const int32_t corners[8], bool dark);
