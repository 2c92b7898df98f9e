// Pointer natives: pick the face of a world or added object under a screen
// point or along a direction from the camera, and read the last pick back.
#include <cstdint>

#include "engine/engine_main.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "scene/pointer_pick.h"
#include "scene/scene_context.h"

namespace {

// The engine's screen.
int32_t setPointerXY(ScriptVariable* p)
{
    // The size is read at each call, so a pick uses the screen dimensions current at that moment.
    return pickPointerFromScreen(&renderDevice, currentScene, float(p[0].intValue), float(p[1].intValue),
                                 screenSize.width, screenSize.height);
}

// A screen of sx x sy pixels.
int32_t setPointerXYWH(ScriptVariable* p)
{
    return pickPointerFromScreen(&renderDevice, currentScene, float(p[0].intValue), float(p[1].intValue), p[2].intValue,
                                 p[3].intValue);
}

int32_t setPointerVector(ScriptVariable* p)
{
    const float* u = nativeCellFloats(nativeRunningFunction(), &p[0], 3);
    // Without three readable floats no ray is cast, so the pick is cleared here; otherwise the
    // getters would go on reporting the previous face and kind. The object and point keep their
    // earlier values.
    if (!u) {
        pointerPick.face = -1;
        pointerPick.kind = -1;
        return 0;
    }
    return pickPointerAlongRay(currentScene, {u[0], u[1], u[2]});
}

// The getters cast nothing: they read the shared pointerPick, so a set call has to come first.
int32_t getPointerNum(ScriptVariable*) { return pointerPick.object; }
int32_t getPointerNumFace(ScriptVariable*) { return pointerPick.face; }

// Copies the picked point into the script's own vector; the result is 0 whether or not the cell
// could be written.
int32_t getPointerVector(ScriptVariable* p)
{
    float* res = nativeCellFloats(nativeRunningFunction(), &p[0], 3);
    if (res) {
        res[0] = pointerPick.point.x;
        res[1] = pointerPick.point.y;
        res[2] = pointerPick.point.z;
    }
    return 0;
}

// Kind 1 is a world face and 2 an added object's; after a cleared pick (-1) both tests give 0.
int32_t isPointerWorld(ScriptVariable*) { return pointerPick.kind == 1 ? 1 : 0; }
int32_t isPointerAdded(ScriptVariable*) { return pointerPick.kind == 2 ? 1 : 0; }

// Arguments reach p[] in the order of the signature text: sy, the fourth, is p[3].
const NativeBody kPointerBodies[] = {
    {"int setPointerXY(int xm,int ym)", setPointerXY, nullptr, nullptr},
    {"int setPointerXYWH(int xm,int ym,int sx,int sy)", setPointerXYWH, nullptr, nullptr},
    {"int setPointerVector(vector u)", setPointerVector, nullptr, nullptr},
    {"int getPointerNum()", getPointerNum, nullptr, nullptr},
    {"int getPointerNumFace()", getPointerNumFace, nullptr, nullptr},
    {"int getPointerVector(vector res)", getPointerVector, nullptr, nullptr},
    {"int isPointerWorld()", isPointerWorld, nullptr, nullptr},
    {"int isPointerAdded()", isPointerAdded, nullptr, nullptr},
};

}  // namespace

const NativeFamily pointerNativeFamily = {"natives/pointer.cpp", kPointerBodies,
                                          (int)(sizeof(kPointerBodies) / sizeof(kPointerBodies[0]))};
