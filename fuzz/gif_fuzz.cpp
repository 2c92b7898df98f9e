// Fuzzes GIF decoding and frame composition.
#include <cstdint>

#include "assets/gif_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF) return 0;
    GIFFrames* gif = decodeGIF(data, (int32_t)size);
    if (gif) {
        // Each frame's first pixel and delay read, so that a bad frame shows.
        [[maybe_unused]] volatile unsigned sum = 0;
        for (int i = 0; i < gif->frameCount; i++) sum = sum + gif->frames[i][0] + unsigned(gif->delays[i]);
        gifFramesRelease(gif);
    }
    return 0;
}
