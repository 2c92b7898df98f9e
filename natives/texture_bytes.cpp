// Peek, Poke, Set and Blt over the pixel bytes of the scene's texture tables.
#include "natives/texture_bytes.h"

#include <algorithm>
#include <cstddef>

#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "script/compiler/script_machine.h"
#include "script/trees/run_error.h"

namespace {

inline bool usable(const TextureSlot* s) { return s && s->inUse && s->pixels && s->width > 0 && s->height > 0; }

// Pixels lie row by row without padding: in a slot 4 wide at 4 bytes each, (2, 1) starts at byte
// (1 * 4 + 2) * 4 = 24. Coordinates must already be in range.
inline uint8_t* pixelAt(const TextureSlot* s, int x, int y, int bpp)
{
    return s->pixels + ((size_t)y * (size_t)s->width + (size_t)x) * (size_t)bpp;
}

// Cuts [lo, hi) to [0, size); returns false when it had to cut a non-empty range.
bool clip(int& lo, int& hi, int size)
{
    if (lo >= hi) return true;  // empty: nothing to do, nothing out of range
    bool inside = lo >= 0 && hi <= size;
    // With size 4, the range -2..5 becomes 0..4 and gives false. A range wholly past the end comes
    // out with lo above hi, so the callers' loops do not run.
    lo = std::max(lo, 0);
    hi = std::min(hi, size);
    return inside;
}

// Mode 1 wraps and mode 2 saturates: 200 + 100 gives 44 or 255. Mode 3 divides by 256, so 255
// times 255 gives 254. Mode 5 is a wrapping subtraction for colour (10 - 20 gives 246) but a
// saturating addition for bump bytes.
uint8_t combineByte(int mode, uint8_t d, uint8_t s, bool colour)
{
    switch (mode) {
    case 0: return s;
    case 1: return (uint8_t)(d + s);
    case 2: return (uint8_t)std::min(d + s, 255);
    case 3: return (uint8_t)((s * d) / 256);
    case 4: return (uint8_t)std::max(d - s, 0);
    case 5: return colour ? (uint8_t)(d - s) : (uint8_t)std::min(d + s, 255);
    default: return d;
    }
}

}  // namespace

int32_t sceneTextureBytes(const ScriptVariable* handle, int table, int a1, int a2, int a3, int a4, int a5, int a6,
                          int operation, const char* functionName)
{
    if (!handle) return -1;
    const int t = handle->initialInt;
    // Poke, Set and Blt return -1 on success as well, so only a peek's result tells the script
    // anything.
    const int32_t failed = operation == kTexturePeek ? 0 : -1;
    int bpp = textureTableBytesPerPixel(table);
    SceneTextureTables* tables = sceneTextureTables(currentScene);
    if (bpp == 0 || t < 0 || t >= kSceneTextureCount) {
        reportIndexOutOfBounds(functionName);
        return failed;
    }
    TextureSlot* slot = textureSlotAt(tables, table, t);
    if (!usable(slot)) return -1;

    SceneTextureTables* marks = sceneTextureTables(textureScene ? textureScene : currentScene);
    // Raised before the coordinates are checked, so a rejected access to a usable slot leaves the
    // mark too.
    if (int32_t* mark = pendingUploadMark(marks, t, table)) *mark = 1;  // marked whatever the operation

    const bool colour = table == kTextureTableColour;
    switch (operation) {
    case kTexturePeek:
    case kTexturePoke: {
        // Only the colour table takes a channel argument; for the other table the value moves up
        // into its place.
        int channel = colour ? a3 : 0;
        if (a1 < 0 || a1 >= slot->width || a2 < 0 || a2 >= slot->height || channel < 0 || channel >= bpp) {
            reportIndexOutOfBounds(functionName);
            return failed;
        }
        uint8_t* p = pixelAt(slot, a1, a2, bpp) + channel;
        if (operation == kTexturePeek) return *p;
        *p = (uint8_t)((colour ? a4 : a3) & 0xff);
        return -1;
    }
    case kTextureSet: {
        int channel = colour ? a5 : 0;
        uint8_t value = (uint8_t)((colour ? a6 : a5) & 0xff);
        if (channel < 0 || channel >= bpp) {
            reportIndexOutOfBounds(functionName);
            return -1;
        }
        int x0 = a1, x1 = a3, y0 = a2, y1 = a4;
        bool inside = clip(x0, x1, slot->width);
        // clip stands before && so that y is cut even when x was already out of range; the part
        // inside is still filled.
        inside = clip(y0, y1, slot->height) && inside;
        if (!inside) reportIndexOutOfBounds(functionName);
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y) pixelAt(slot, x, y, bpp)[channel] = value;
        return -1;
    }
    case kTextureBlt: {
        if (a5 < 0 || a5 >= kSceneTextureCount) {
            reportIndexOutOfBounds(functionName);
            return -1;
        }
        const TextureSlot* source = textureSlotAt(tables, table, a5);
        if (!usable(source)) return -1;
        int mode = a6;
        if (mode < 0 || mode > 5) return -1;
        int x0 = a1, x1 = a3, y0 = a2, y1 = a4;
        // Both slots are read at the same x and y, so the smaller size limits the rectangle. A
        // slot may be its own source, since each byte depends only on itself.
        bool inside = clip(x0, x1, std::min(slot->width, source->width));
        inside = clip(y0, y1, std::min(slot->height, source->height)) && inside;
        if (!inside) reportIndexOutOfBounds(functionName);
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y) {
                uint8_t* d = pixelAt(slot, x, y, bpp);
                const uint8_t* s = pixelAt(source, x, y, bpp);
                for (int c = 0; c < bpp; ++c) d[c] = combineByte(mode, d[c], s[c], colour);
            }
        return -1;
    }
    default: return -1;
    }
}
