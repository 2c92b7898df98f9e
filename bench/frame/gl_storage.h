// The GL storage a context holds: every texture (each mip level's size and
// internal format), renderbuffer and buffer object, read back from the
// driver by name, and the same storage made again in another context. The
// gallery's memory figures compare the player with a bare program that
// holds what the player's scene holds on the device (the driver's share of
// the player's memory), so that the difference left is the player's own.
#pragma once

#include <cstdint>

namespace glstorage {

constexpr int kMaxObjects = 4096;
constexpr int kMaxLevels = 16;

struct Object {
    enum Kind : int32_t { kTexture, kRenderbuffer, kBuffer } kind = kTexture;
    int32_t target = 0;          // a texture's (GL_TEXTURE_2D, ...); 0 for the others
    int32_t internalFormat = 0;  // level 0's, or the renderbuffer's
    int32_t width = 0, height = 0, depth = 0;
    int32_t levels = 0;  // mip levels present (each half the size of the one before)
    int64_t bytes = 0;   // the storage the driver reports, all levels (a buffer's size)
};

// Plain data, so that a child process can hand it to its parent through a pipe.
struct Storage {
    int32_t count = 0;
    int32_t missed = 0;  // objects past kMaxObjects (counted in bytes all the same)
    int64_t bytes = 0;
    int64_t textureBytes = 0, renderbufferBytes = 0, bufferBytes = 0;
    int32_t programs = 0;  // linked programs (the driver keeps each one's compiled code)
    Object objects[kMaxObjects];
};

// Every object of the current context with a name up to maxName.
void readStorage(Storage* storage, uint32_t maxName = 65536);

// Makes every object of `storage` in the current context, each level written
// (the player fills what it makes; the driver makes a level resident when it
// allocates it), and waits for the driver. The objects are kept.
void makeStorage(const Storage& storage);

}  // namespace glstorage
