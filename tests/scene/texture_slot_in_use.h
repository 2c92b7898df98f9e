// A texture slot in use over pixels a test owns, for the tests that read and
// write a slot's bytes: no reduced copy, no alpha flag, every other field 0.
#pragma once

#include <cstdint>

#include "scene/texture_slots.h"

inline TextureSlot textureSlotInUse(uint8_t* pixels, int32_t width, int32_t height)
{
    TextureSlot slot{};
    slot.inUse = 1;
    slot.pixels = pixels;
    slot.width = width;
    slot.height = height;
    return slot;
}
