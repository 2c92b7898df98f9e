// Fuzzes video files: the frame walk of loadVideo, then frameVideo (the first
// request decoded here, a second one on a decode job) and frameVideoMap into
// a 16 x 16 texture slot. The head's first eight bytes, which the player does
// not read, choose the frame numbers and the quad.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/video_textures.h"

namespace {

int32_t word(const uint8_t* data, size_t size, size_t at)
{
    int32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= int32_t(uint32_t(at + i < size ? data[at + i] : 0) << (8 * i));
    return v;
}

SceneContext* fuzzScene()
{
    static SceneContext* scene = [] {
        SceneContext* s = newSceneContext();
        TextureSlot& t = s->textureTables.textures[0];
        t.inUse = 1;
        t.width = 16;
        t.height = 16;
        t.pixels = static_cast<uint8_t*>(std::calloc(16 * 16 * 4, 1));
        return s;
    }();
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (setVideoDecodeThreads(2), true);
    (void)once;
    SceneContext* scene = fuzzScene();
    if (loadVideoData(0, data, size) <= 0) return 0;
    const int32_t n = word(data, size, 0);
    const int32_t q = word(data, size, 4);
    showVideoFrame(scene, 0, 0, n);
    showVideoFrame(scene, 0, 0, int64_t(n) + 1);
    const int32_t corners[8] = {int8_t(q), int8_t(q >> 8), 20, -3, int8_t(q >> 16), 18, -2, int8_t(q >> 24)};
    mapVideoFrame(scene, 0, 0, n, corners);
    freeVideo(0);
    deliverVideoFrames();
    return 0;
}
