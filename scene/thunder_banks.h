// The thunder store that scripts fill and the bolt pass draws: 16 banks of
// 512 bolts, one current bank; the camera heading the fog scrolls by; and
// the nearest-pixel resize of an image buffer.
#pragma once

#include <cstdint>

#include "assets/image_buffer.h"
#include "base/math3d.h"

struct TextureManager;

constexpr int kThunderBanks = 16;
constexpr int kThunderBoltsPerBank = 512;

// One bolt, fields in their stored order.
struct ThunderBolt {
    Vector3 start;
    Vector3 end;
    float alpha;       // 1.0 when made; scripts fade it
    int32_t seed;      // the bolt-shape seed when the bolt was made
    int32_t reserved;  // 0
    int32_t texture;
    TextureManager* textureManager;  // the scene texture manager the texture number is looked up in
};

struct ThunderBank {
    ThunderBolt bolts[kThunderBoltsPerBank];
    int32_t count;  // bolts 0..count-1 are in use
};

extern ThunderBank thunderBanks[kThunderBanks];
extern int32_t thunderBank;  // the bank every operation works on
extern int32_t thunderSeed;  // kept by the bolt drawing; new bolts copy it

constexpr bool isThunderBankNumber(int n) { return n >= 0 && n < kThunderBanks; }
// True when n numbers a bolt in use in the current bank.
bool isThunderBoltNumber(int n);

// The new bolt's number, or -1 when the current bank is full. The bolt takes
// alpha 1, the current seed and the device's current scene texture manager.
int32_t addThunderBolt(Vector3 start, Vector3 end, int32_t texture);
// Rewrites bolt n as a new bolt (alpha back to 1); 0, or -1 for a bad number.
int32_t setThunderBolt(int32_t n, Vector3 start, Vector3 end, int32_t texture);
// The bolt's alpha; -1 for a bad number.
float getThunderAlpha(int32_t n);
// 0, or -1 for a bad number (nothing changes).
int32_t setThunderAlpha(int32_t n, float alpha);
int32_t getThunderCount();
// false for a bad number (out untouched).
bool getThunderStart(int32_t n, Vector3* out);
bool getThunderEnd(int32_t n, Vector3* out);
// The last bolt moves into slot n and the count falls by one; 0, or -1 for
// a bad number.
int32_t deleteThunderBolt(int32_t n);
// Empties the current bank.
void resetThunderBank();
// Empties all 16 banks and selects bank 0 (package load and scene start).
void resetAllThunderBanks();
// Selects a bank: 0, or -1 for a number outside 0..15 (the bank stays).
int32_t switchThunderBank(int32_t bank);

// The heading of the direction from -> to in the x-z plane, in -pi..pi; a
// zero direction gives pi / 2.
float cameraHeadingAngle(Vector3 from, Vector3 to);

// Nearest-pixel resize in place (grey or RGBA pixels, a new C-heap block): destination (x, y) takes source column
// W * x / w, row H * y / h. Sizes below 1 leave the image as it is.
void resampleImage(ImageBuffer* image, int32_t w, int32_t h);
