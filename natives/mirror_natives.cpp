// Natives of the frame's mirrors: the mirror technique of the current scene
// (stencil mirrors, or texture mirrors on the sixth or the eighth surface,
// with or without the composite over the mirror's pixels).
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "renderers/mirror_passes.h"
#include "scene/scene_context.h"

namespace {

// 0 stencil mirrors; 1 and 2 texture mirrors on SECONDARY6 and SECONDARY8;
// -1 and -2 the same drawn into the surface only. Other values change
// nothing. Always 0.
int32_t setReflectionEffectDetails(ScriptVariable* p)
{
    setMirrorMode(currentScene, p[0].intValue);
    return 0;
}

const NativeBody kMirrorBodies[] = {
    {"int setReflectionEffectDetails(int param)", setReflectionEffectDetails, nullptr, nullptr},
};

}  // namespace

const NativeFamily mirrorNativeFamily = {"natives/mirror_natives.cpp", kMirrorBodies,
                                         (int)(sizeof(kMirrorBodies) / sizeof(kMirrorBodies[0]))};
