// Natives of mirrored rendering: the two reflection matrices that effects
// receive (the script's and the built-in one the drawAdded natives use), the
// device's mirrored state for a reflection plane, the scene drawn into the
// framebuffer the script bound, and the renderer switches of reflections and
// environment maps.
#include <cmath>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/current_scene_draw.h"
#include "engine/engine_core.h"
#include "engine/scene_render.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/render_pass_state.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"

namespace {

// The matrix setReflection gives to effects; identity until a script sets it.
Matrix4 scriptReflection = [] {
    Matrix4 m;
    mat4Identity(&m);
    return m;
}();

Matrix4 mirrorOf(float a, float b, float c, float d)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4SetReflection(&m, a, b, c, d);
    return m;
}

// The plane through P with normal N (N as given, not normalised).
bool planeFrom(ScriptVariable* p, float plane[4])
{
    ScriptFunction* fn = nativeRunningFunction();
    const float* P = nativeCellFloats(fn, &p[0], 3);
    const float* N = nativeCellFloats(fn, &p[1], 3);
    if (!P || !N) return false;
    plane[0] = N[0];
    plane[1] = N[1];
    plane[2] = N[2];
    plane[3] = -(N[0] * P[0] + N[1] * P[1] + N[2] * P[2]);
    return true;
}

int32_t renderSetReflection(ScriptVariable* p)
{
    float q[4];
    if (planeFrom(p, q)) scriptReflection = mirrorOf(q[0], q[1], q[2], q[3]);
    return 0;
}

int32_t renderSetReflectionABCD(ScriptVariable* p)
{
    scriptReflection = mirrorOf(p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue);
    return 0;
}

int32_t renderResetReflection(ScriptVariable*)
{
    mat4Identity(&scriptReflection);
    return 0;
}

int32_t renderSetReflectionBuiltIn(ScriptVariable* p)
{
    float q[4];
    if (planeFrom(p, q)) currentOrMainScene()->drawSwitches.builtInReflection = mirrorOf(q[0], q[1], q[2], q[3]);
    return 0;
}

int32_t renderSetReflectionBuiltInABCD(ScriptVariable* p)
{
    currentOrMainScene()->drawSwitches.builtInReflection =
        mirrorOf(p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue);
    return 0;
}

int32_t renderResetReflectionBuiltIn(ScriptVariable*)
{
    mat4Identity(&currentOrMainScene()->drawSwitches.builtInReflection);
    return 0;
}

// Script effect n of the current scene; null for a free or bad number.
VertexBuffer* effectAt(int n)
{
    SceneContext* s = currentScene;
    if (!s || !isScriptShaderNumber(n)) return nullptr;
    const ScriptShaderSlot& slot = s->scriptShaders[n];
    return slot.inUse ? slot.effect : nullptr;
}

int32_t giveMatrix(ScriptVariable* p, const Matrix4& m)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return 0;
    setEffectMatrix(e, nativeCellText(nativeRunningFunction(), &p[1]).c_str(), &m);
    return 0;
}

int32_t setReflection(ScriptVariable* p) { return giveMatrix(p, scriptReflection); }
int32_t setProcessReflection(ScriptVariable* p)
{
    return giveMatrix(p, currentOrMainScene()->drawSwitches.builtInReflection);
}

// The device mirrored in the plane (a, b, c, d). With cull, the scene's
// mirrored state: culling turned around, the clipping box opened wide, the
// whole target as viewport, the recorded projection and the camera view.
int32_t renderSetReflectionPlane(ScriptVariable* p)
{
    const float a = p[0].floatValue, b = p[1].floatValue, c = p[2].floatValue, d = p[3].floatValue;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return 0;
    RenderDevice* dev = cameraDevice();
    SceneContext* s = currentOrMainScene();
    const Matrix4 mirror = mirrorOf(a, b, c, d);
    setReflectionMatrix(dev, &mirror);
    s->reflectorObject = 0;
    Vector4 plane{a, b, c, d};
    planeNormalize(&plane);
    s->reflectorPlane = plane;
    if (p[4].intValue == 0) {
        setSceneReflectionCull(s, 0);
        return 0;
    }
    setSceneReflectionCull(s, 1);
    reflectionPlaneSwitch = 1;
    s->reflectionClipMin = {-100000.0f, -100000.0f, -100000.0f};
    s->reflectionClipMax = {100000.0f, 100000.0f, 100000.0f};
    s->reflectionActive = 1;
    setDeviceViewport(dev, 0, 0, getRenderTargetWidth(dev), getRenderTargetHeight(dev));
    applyProjectionWithSize(dev, dev->primaryTargetWidth, dev->primaryTargetHeight);
    setViewMatrix(dev, &viewMatrix);
    return 0;
}

int32_t renderResetReflectionPlane(ScriptVariable*)
{
    Matrix4 identity;
    mat4Identity(&identity);
    setReflectionMatrix(cameraDevice(), &identity);
    SceneContext* s = currentOrMainScene();
    setSceneReflectionCull(s, 0);
    s->reflectionActive = 0;
    reflectionPlaneSwitch = 0;
    return 0;
}

int32_t isReflection(ScriptVariable*) { return currentOrMainScene()->reflectionDrawing ? 1 : 0; }

// The whole scene into the framebuffer the script bound, cleared first, with
// the camera's view; the target, viewport, projection and view that were
// current come back afterwards. A secondary surface stays the device's
// current target while the scene draws, so the draw covers the whole surface.
int32_t renderToTexture(ScriptVariable*)
{
    RenderDevice* d = cameraDevice();
    const RenderPassState saved = saveRenderPassState(d);
    flushQuads(d);
    if (saved.target == kRenderPrimary) restorePrimaryTargetState(d);
    clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 0.0f);
    applyProjectionNoSize(d);
    setViewMatrix(d, &viewMatrix);
    renderScene(0);
    flushQuads(d);
    if (saved.target == kRenderPrimary) beginScene(d);
    restoreRenderPassState(saved);
    return 0;
}

// ---- renderer switches ----

int32_t drawEachEnviro(ScriptVariable* p)
{
    currentOrMainScene()->drawEachEnviro = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t drawExteriorReflections(ScriptVariable* p)
{
    currentOrMainScene()->exteriorReflections = p[0].intValue == 0 ? 1 : 0;
    return 0;
}

int32_t drawExteriorReflectionOcclusion(ScriptVariable* p)
{
    currentOrMainScene()->exteriorReflectionOcclusion = p[0].floatValue;
    return 0;
}

int32_t setWaterEffectScaling(ScriptVariable* p)
{
    currentOrMainScene()->waterEffectScaling = p[0].intValue;
    return 0;
}

const NativeBody kReflectionBodies[] = {
    {"int renderSetReflection(vector P,vector N)", renderSetReflection, nullptr, nullptr},
    {"int renderSetReflectionABCD(float a,float b,float c,float d)", renderSetReflectionABCD, nullptr, nullptr},
    {"int renderResetReflection()", renderResetReflection, nullptr, nullptr},
    {"int renderSetReflectionBuiltIn(vector P,vector N)", renderSetReflectionBuiltIn, nullptr, nullptr},
    {"int renderSetReflectionBuiltInABCD(float a,float b,float c,float d)", renderSetReflectionBuiltInABCD, nullptr,
     nullptr},
    {"int renderResetReflectionBuiltIn()", renderResetReflectionBuiltIn, nullptr, nullptr},
    {"int setReflection(int n,char *_name)", setReflection, nullptr, nullptr},
    {"int setProcessReflection(int n,char *_name)", setProcessReflection, nullptr, nullptr},
    {"int renderSetReflectionPlane(float a,float b,float c,float d,int cull)", renderSetReflectionPlane, nullptr,
     nullptr},
    {"int renderResetReflectionPlane()", renderResetReflectionPlane, nullptr, nullptr},
    {"int isReflection()", isReflection, nullptr, nullptr},
    {"int renderToTexture()", renderToTexture, nullptr, nullptr},
    {"int drawEachEnviro(int onoff)", drawEachEnviro, nullptr, nullptr},
    {"int drawExteriorReflections(int onoff)", drawExteriorReflections, nullptr, nullptr},
    {"int drawExteriorReflectionOcclusion(float occ)", drawExteriorReflectionOcclusion, nullptr, nullptr},
    {"int setWaterEffectScaling(int onoff)", setWaterEffectScaling, nullptr, nullptr},
};

}  // namespace

const NativeFamily reflectionNativeFamily = {"natives/reflection_natives.cpp", kReflectionBodies,
                                             (int)(sizeof(kReflectionBodies) / sizeof(kReflectionBodies[0]))};
