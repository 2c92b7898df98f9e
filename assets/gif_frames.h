// GIF animations decoded up front into full RGBA canvases with their delays.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kGifMaxFrames = 1024;
// Canvas limit (pixels) and the most memory all canvases of one animation may
// take; frames beyond either are not kept.
constexpr int64_t kGifMaxCanvasPixels = int64_t(1) << 24;
constexpr int64_t kGifMaxTotalBytes = int64_t(1) << 30;

// One heap block per animation (released with free, canvases first).
struct GIFFrames {
    int32_t frameCount;
    int32_t width;
    int32_t height;
    int32_t totalDelay;                    // sum of the delays, hundredths of a second
    int32_t delays[kGifMaxFrames];         // entries from frameCount on are not set
    int32_t longestDelay;                  // 10 when every delay was 0
    unsigned char* frames[kGifMaxFrames];  // width x height x 4 bytes, R G B A
};

// Decodes `size` bytes of a GIF file. Frame i's canvas is the whole picture
// after frame i was drawn over the earlier ones with their disposal methods;
// pixels never drawn or cleared are 0,0,0,0. Returns null when the GIF cannot
// be read (bad signature, data cut short, canvas too large). Only the first
// 1024 frames are kept. The data may be released as soon as this returns.
GIFFrames* decodeGIF(const unsigned char* data, int32_t size);

// Frees the canvases and the record.
void gifFramesRelease(GIFFrames* gif);
