// Brush natives: choose the added object the brush sculpts, its settings,
// and strokes at a point, on a given face, or under a screen point; the
// last picked point and face read back. A stroke may replace the object by
// its split copy under the same added-object number; a split past the object
// limits or the running program's allocation limit is not made.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/engine_main.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "scene/pointer_pick.h"
#include "scene/scene_context.h"
#include "script/runtime/script_allocations.h"
#include "ui/brush.h"

namespace {

MeshObject* brushObject() { return sceneAddedObject(currentScene, brushState.object); }

// Strokes the brush object and puts whatever replaces it back into its entry.
void stroke(int32_t face, Vector3 point)
{
    MeshObject* o = brushObject();
    if (!o) return;
    currentScene->addedObjects[brushState.object] = applyBrush(&renderDevice, o, face, point, scriptAllocationLimit());
}

const float* vectorCell(ScriptVariable* p, int i) { return nativeCellFloats(nativeRunningFunction(), &p[i], 3); }

int32_t brushSet(ScriptVariable* p)
{
    MeshObject* o = sceneAddedObject(currentScene, p[0].intValue);
    brushState.object = o ? p[0].intValue : -1;
    brushState.referenceRadius = -1.0f;
    prepareBrushObject(o);
    return 0;
}

int32_t brushSetForce(ScriptVariable* p)
{
    brushState.force = p[0].floatValue;
    return 0;
}

int32_t brushSetScale(ScriptVariable* p)
{
    brushState.scale = p[0].floatValue;
    return 0;
}

int32_t brushSetKoef(ScriptVariable* p)
{
    brushState.splitFactor = p[0].floatValue;
    return 0;
}

int32_t brushSetMethod(ScriptVariable* p)
{
    brushState.splitMethod = p[0].intValue;
    return 0;
}

int32_t brushEnablePointer(ScriptVariable* p)
{
    brushState.showPointer = p[0].intValue;
    return 0;
}

float brushForce(ScriptVariable*) { return brushState.force; }
float brushScale(ScriptVariable*) { return brushState.scale; }
int32_t brushGetFace(ScriptVariable*) { return brushState.lastFace; }

int32_t brushGetPointer(ScriptVariable* p)
{
    float* out = nativeCellFloats(nativeRunningFunction(), &p[0], 3);
    if (out) {
        out[0] = brushState.lastPoint.x;
        out[1] = brushState.lastPoint.y;
        out[2] = brushState.lastPoint.z;
    }
    return 0;
}

// On the face whose centroid is nearest; the last pick is not changed.
int32_t brushApply(ScriptVariable* p)
{
    const float* v = vectorCell(p, 0);
    MeshObject* o = brushObject();
    if (!v || !o) return 0;
    const Vector3 point = {v[0], v[1], v[2]};
    const int32_t face = nearestBrushFace(o, point);
    if (face >= 0) stroke(face, point);
    return 0;
}

int32_t brushApplyFace(ScriptVariable* p)
{
    const float* v = vectorCell(p, 1);
    MeshObject* o = brushObject();
    if (!v || !o) return 0;
    const Vector3 point = {v[0], v[1], v[2]};
    brushState.lastPoint = point;
    brushState.lastFace = p[0].intValue;
    stroke(p[0].intValue, point);
    return 0;
}

// The brush object's face under the screen point (fractions of the screen):
// recorded as the last pick on a hit.
bool pickBrushFace(ScriptVariable* p, int32_t* face, Vector3* point)
{
    MeshObject* o = brushObject();
    const float x = p[0].floatValue, y = p[1].floatValue;
    if (!o || !std::isfinite(x) || !std::isfinite(y) || screenSize.width < 1 || screenSize.height < 1) return false;
    Vector3 q;
    unprojectScreenPoint(&renderDevice, &q, x * float(screenSize.width), y * float(screenSize.height), screenSize.width,
                         screenSize.height);
    const Vector3 eye = currentScene->cameraEye;
    const Vector3 dir = {q.x - eye.x, q.y - eye.y, q.z - eye.z};
    if (!pickObjectFace(currentScene, o, eye, dir, face, point)) return false;
    brushState.lastFace = *face;
    brushState.lastPoint = *point;
    return true;
}

int32_t brushApply2D(ScriptVariable* p)
{
    int32_t face = -1;
    Vector3 point;
    if (!pickBrushFace(p, &face, &point)) return 0;
    stroke(face, point);
    return 1;
}

int32_t brushCalc2D(ScriptVariable* p)
{
    int32_t face = -1;
    Vector3 point;
    return pickBrushFace(p, &face, &point) ? 1 : 0;
}

const NativeBody kBrushBodies[] = {
    {"int brushSet(int add)", brushSet, nullptr, nullptr},
    {"int brushSetForce(float f)", brushSetForce, nullptr, nullptr},
    {"int brushSetScale(float sc)", brushSetScale, nullptr, nullptr},
    {"int brushSetKoef(float val)", brushSetKoef, nullptr, nullptr},
    {"int brushSetMethod(int tag)", brushSetMethod, nullptr, nullptr},
    {"int brushEnablePointer(int onoff)", brushEnablePointer, nullptr, nullptr},
    {"float brushForce()", nullptr, brushForce, nullptr},
    {"float brushScale()", nullptr, brushScale, nullptr},
    {"int brushApply(vector p)", brushApply, nullptr, nullptr},
    {"int brushApplyFace(int FACE,vector p)", brushApplyFace, nullptr, nullptr},
    {"int brushApply2D(float x,float y)", brushApply2D, nullptr, nullptr},
    {"int brushCalc2D(float x,float y)", brushCalc2D, nullptr, nullptr},
    {"int brushGetPointer(vector p)", brushGetPointer, nullptr, nullptr},
    {"int brushGetFace()", brushGetFace, nullptr, nullptr},
};

}  // namespace

const NativeFamily brushNativeFamily = {"natives/brush.cpp", kBrushBodies,
                                        (int)(sizeof(kBrushBodies) / sizeof(kBrushBodies[0]))};
