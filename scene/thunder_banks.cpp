// The thunder banks, the camera heading and the image resize.
#include "scene/thunder_banks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/device/render_device.h"

// Holds lightning bolts in fixed banks, of which the global thunderBank selects the one that the
// bolt functions read and write. Bolts fill a bank from index 0 without gaps, so a bolt's number
// is its array index and stays valid only until a deletion moves it. Two helpers that use none of
// this state follow: a heading angle between two points and an image resize in place.
ThunderBank thunderBanks[kThunderBanks];
int32_t thunderBank = 0;
int32_t thunderSeed = 0;

namespace {

// An invalid thunderBank falls back to bank 0, so the array is never indexed out of range.
ThunderBank& current() { return thunderBanks[isThunderBankNumber(thunderBank) ? thunderBank : 0]; }

TextureManager* currentSceneManager() { return processDevice ? processDevice->sceneManager : nullptr; }

// Takes the seed from the global thunderSeed, so callers must set that first. Alpha starts again
// at 1, also when setThunderBolt overwrites a bolt.
void fillBolt(ThunderBolt* b, Vector3 start, Vector3 end, int32_t texture)
{
    b->start = start;
    b->end = end;
    b->alpha = 1.0f;
    b->seed = thunderSeed;
    b->reserved = 0;
    b->texture = texture;
    b->textureManager = currentSceneManager();
}

}  // namespace

bool isThunderBoltNumber(int n) { return n >= 0 && n < current().count && n < kThunderBoltsPerBank; }

int32_t addThunderBolt(Vector3 start, Vector3 end, int32_t texture)
{
    ThunderBank& bank = current();
    if (bank.count >= kThunderBoltsPerBank || bank.count < 0) return -1;
    fillBolt(&bank.bolts[bank.count], start, end, texture);
    // The old count is the new bolt's number: with three bolts stored, the new one goes to index 3
    // and 3 is returned.
    return bank.count++;
}

int32_t setThunderBolt(int32_t n, Vector3 start, Vector3 end, int32_t texture)
{
    if (!isThunderBoltNumber(n)) return -1;
    fillBolt(&current().bolts[n], start, end, texture);
    return 0;
}

float getThunderAlpha(int32_t n) { return isThunderBoltNumber(n) ? current().bolts[n].alpha : -1.0f; }

int32_t setThunderAlpha(int32_t n, float alpha)
{
    if (!isThunderBoltNumber(n)) return -1;
    current().bolts[n].alpha = alpha;
    return 0;
}

int32_t getThunderCount() { return current().count; }

bool getThunderStart(int32_t n, Vector3* out)
{
    if (!isThunderBoltNumber(n)) return false;
    *out = current().bolts[n].start;
    return true;
}

bool getThunderEnd(int32_t n, Vector3* out)
{
    if (!isThunderBoltNumber(n)) return false;
    *out = current().bolts[n].end;
    return true;
}

int32_t deleteThunderBolt(int32_t n)
{
    if (!isThunderBoltNumber(n)) return -1;
    ThunderBank& bank = current();
    // The last bolt fills the gap, so order is not kept and that bolt changes number: deleting 1
    // of five turns bolt 4 into bolt 1.
    bank.bolts[n] = bank.bolts[bank.count - 1];
    bank.count--;
    return 0;
}

// Stores only where a field is set, so a bank never filled (zero storage)
// stays unwritten: the reset at every package load and scene start leaves
// the 384 KB of banks a scene without thunder never uses unbacked.
void resetThunderBank()
{
    ThunderBank& bank = current();
    // Visits every slot, not just the first count, because deleted bolts leave their manager
    // pointer behind.
    for (ThunderBolt& b : bank.bolts)
        if (b.textureManager) b.textureManager = nullptr;
    if (bank.count != 0) bank.count = 0;
}

void resetAllThunderBanks()
{
    for (int i = 0; i < kThunderBanks; ++i) {
        // resetThunderBank works on the selected bank, so each is selected in turn; the caller's
        // selection is lost and bank 0 is left selected.
        thunderBank = i;
        resetThunderBank();
    }
    thunderBank = 0;
}

int32_t switchThunderBank(int32_t bank)
{
    if (!isThunderBankNumber(bank)) return -1;
    thunderBank = bank;
    return 0;
}

float cameraHeadingAngle(Vector3 from, Vector3 to)
{
    constexpr float kPi = 3.1415927f;
    Vector3 d = {to.x - from.x, to.y - from.y, to.z - from.z};
    vec3Normalize(&d);
    float z = d.z;
    // If normalising gives NaN, z becomes 1 and a NaN x fails both comparisons, so the result is a
    // quarter turn.
    if (std::isnan(z)) z = 1.0f;
    float angle;
    // atan covers only half the circle, so a negative x adds pi: the direction x = -1, z = 1 gives
    // -0.785 + 3.142 = 2.356. The loops below bring the angle back to between -pi and pi.
    if (!std::isnan(d.x) && d.x > 0.0f) angle = static_cast<float>(std::atan(static_cast<double>(z) / d.x));
    else if (d.x < 0.0f) angle = static_cast<float>(std::atan(static_cast<double>(z) / d.x)) + kPi;
    else angle = z < 0.0f ? -kPi / 2.0f : kPi / 2.0f;
    while (angle < -kPi) angle += 2.0f * kPi;
    while (angle > kPi) angle -= 2.0f * kPi;
    return angle;
}

void resampleImage(ImageBuffer* image, int32_t w, int32_t h)
{
    if (!image || w < 1 || h < 1) return;
    if (w == image->width && h == image->height) return;
    const int bpp = image->isGrey ? 1 : 4;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * bpp));
    // A failed allocation leaves the image as it was.
    if (!pixels) return;
    const uint32_t W = static_cast<uint32_t>(image->width), H = static_cast<uint32_t>(image->height);
    for (int y = 0; y < h; ++y) {
        const uint32_t sy = H * static_cast<uint32_t>(y) / static_cast<uint32_t>(h);
        for (int x = 0; x < w; ++x) {
            // Takes the nearest source pixel at or before the position: going from width 4 to 2
            // reads columns 0 and 2, and from 2 to 4 reads 0, 0, 1, 1.
            const uint32_t sx = W * static_cast<uint32_t>(x) / static_cast<uint32_t>(w);
            uint8_t* d = pixels + (static_cast<size_t>(y) * w + x) * bpp;
            if (image->pixels && W > 0 && H > 0)
                std::memcpy(d, image->pixels + (static_cast<size_t>(sy) * W + sx) * bpp, bpp);
            else std::memset(d, 0, bpp);
        }
    }
    // Freed only now because the loop reads from it; the image must own a buffer from malloc.
    std::free(image->pixels);
    image->pixels = pixels;
    image->width = w;
    image->height = h;
}
