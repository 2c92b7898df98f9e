// Natives of the environment probes and scene captures: probes and mirrored
// views written into texture slots (with an owner function that draws each
// view in place of the scene renderer), the realtime probes composed in a
// secondary surface, the probe cross built by hand from secondary surfaces,
// its latitude-longitude map copied into a script buffer, the snapshot of
// one added object and the camera of a probe face.
#include <cctype>
#include <cstdlib>
#include <string>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/scene_captures.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "renderers/capture_images.h"
#include "scene/scene_context.h"

namespace {

constexpr int kSecondaryLast = kSecondary1 + kSecondarySurfaceCount - 1;  // SECONDARY24

bool isSecondary(int ns) { return ns >= kSecondary1 && ns <= kSecondaryLast; }

// The cell side of the cross initProbe made, and that cross's pixels: the
// hand-built cells go only into that cross (a probe render replaces it).
int handCrossSide = 0;
const unsigned char* handCrossPixels = nullptr;

ScriptFunction* running() { return nativeRunningFunction(); }

bool vectorAt(ScriptVariable* p, int i, Vector3* v)
{
    const float* f = nativeCellFloats(running(), &p[i], 3);
    if (!f) return false;
    *v = {f[0], f[1], f[2]};
    return true;
}

// The calling program's function of the name in cell i; null (the scene
// renderer draws) when the program has none of that name.
ScriptFunction* ownerAt(ScriptVariable* p, int i)
{
    ScriptFunction* fn = running();
    return fn ? nativeFindFunction(fn, nativeCellText(fn, &p[i]).c_str()) : nullptr;
}

bool usableSlotNumber(int nt) { return nt >= 0 && nt < kSceneTextureCount; }

// ---- probes and mirrored views into texture slots ----

int32_t modifyTextureWithProbe(ScriptVariable* p)
{
    Vector3 pos;
    if (usableSlotNumber(p[0].intValue) && vectorAt(p, 1, &pos)) renderProbeTexture(p[0].intValue, pos, nullptr);
    return 0;
}

int32_t modifyTextureWithProbeOwner(ScriptVariable* p)
{
    Vector3 pos;
    if (usableSlotNumber(p[0].intValue) && vectorAt(p, 1, &pos)) renderProbeTexture(p[0].intValue, pos, ownerAt(p, 2));
    return 0;
}

int32_t modifyTextureWithReflection(ScriptVariable* p)
{
    Vector3 pos, n;
    if (usableSlotNumber(p[0].intValue) && vectorAt(p, 1, &pos) && vectorAt(p, 2, &n))
        renderReflectionTexture(p[0].intValue, pos, n, nullptr);
    return 0;
}

int32_t modifyTextureWithReflectionOwner(ScriptVariable* p)
{
    Vector3 pos, n;
    if (usableSlotNumber(p[0].intValue) && vectorAt(p, 1, &pos) && vectorAt(p, 2, &n))
        renderReflectionTexture(p[0].intValue, pos, n, ownerAt(p, 3));
    return 0;
}

// The new texture's number; -1 when nothing could be drawn or stored.
int32_t createTextureWithProbe(ScriptVariable* p)
{
    Vector3 pos;
    return vectorAt(p, 0, &pos) ? renderProbeTexture(-1, pos, nullptr) : -1;
}

int32_t createTextureWithProbeOwner(ScriptVariable* p)
{
    Vector3 pos;
    return vectorAt(p, 0, &pos) ? renderProbeTexture(-1, pos, ownerAt(p, 1)) : -1;
}

int32_t createTextureWithReflection(ScriptVariable* p)
{
    Vector3 pos, n;
    return vectorAt(p, 0, &pos) && vectorAt(p, 1, &n) ? renderReflectionTexture(-1, pos, n, nullptr) : -1;
}

int32_t createTextureWithReflectionOwner(ScriptVariable* p)
{
    Vector3 pos, n;
    return vectorAt(p, 0, &pos) && vectorAt(p, 1, &n) ? renderReflectionTexture(-1, pos, n, ownerAt(p, 2)) : -1;
}

// ---- realtime probes ----

int32_t realtimeProbe(ScriptVariable* p, ScriptFunction* owner, bool cube)
{
    Vector3 pos;
    if (!vectorAt(p, 2, &pos)) return 0;
    if (cube) renderRealtimeCubeProbe(p[0].intValue, p[1].intValue, pos, owner);
    else renderRealtimeTetraProbe(p[0].intValue, p[1].intValue, pos, owner);
    return 0;
}

int32_t realtimeSecondaryProbe(ScriptVariable* p) { return realtimeProbe(p, nullptr, true); }
int32_t realtimeSecondaryProbeOwner(ScriptVariable* p) { return realtimeProbe(p, ownerAt(p, 3), true); }
int32_t realtimeSecondaryTetraProbe(ScriptVariable* p) { return realtimeProbe(p, nullptr, false); }
int32_t realtimeSecondaryTetraProbeOwner(ScriptVariable* p) { return realtimeProbe(p, ownerAt(p, 3), false); }

// ---- the hand-built cross and the probe's map ----

int32_t initProbe(ScriptVariable* p)
{
    const int side = p[0].intValue;
    handCrossSide = 0;
    handCrossPixels = nullptr;
    if (makeProbeCross(side)) {
        handCrossSide = side;
        handCrossPixels = probeCrossImage().pixels;
    }
    return 0;
}

bool handCrossPresent()
{
    const ImageBuffer& c = probeCrossImage();
    return handCrossSide > 0 && c.pixels && c.pixels == handCrossPixels && c.width == 3 * handCrossSide &&
           c.height == 4 * handCrossSide;
}

// 1 when the surface's pixels went into cell (x, y); 0 for a value that is
// no surface, a cell outside the 3 x 4 cross, a surface of another size than
// the cells, or no cross made by initProbe.
int32_t setDataSecondaryToProbe(ScriptVariable* p)
{
    const int ns = p[0].intValue, x = p[1].intValue, y = p[2].intValue;
    if (!isSecondary(ns) || x < 0 || x > 2 || y < 0 || y > 3 || !handCrossPresent()) return 0;
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(cameraDevice(), ns, &pixels, &w, &h);
    const bool fits = pixels && w == handCrossSide && h == handCrossSide;
    if (fits) putProbeCrossFace(pixels, handCrossSide, x, y, p[3].intValue != 0, p[4].intValue != 0);
    std::free(pixels);
    return fits ? 1 : 0;
}

// The surface's width x height x 4 bytes, top row first: 1, or 0 for a
// value that is no surface, a surface never made or a buffer too small.
int32_t getDataSecondary(ScriptVariable* p)
{
    const int ns = p[0].intValue;
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[1], &capacity);
    if (!isSecondary(ns) || !buffer || capacity <= 0) return 0;
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(cameraDevice(), ns, &pixels, &w, &h);
    const bool copied = pixels && copyIntoScriptBuffer(reinterpret_cast<uint8_t*>(buffer), size_t(capacity), pixels,
                                                       size_t(w) * size_t(h) * 4);
    std::free(pixels);
    return copied ? 1 : 0;
}

// size, or 0 (nothing written) without a probe cross or for a buffer
// smaller than size x size x 4 bytes.
int32_t envMapFromProbe(ScriptVariable* p, bool flip)
{
    const int size = p[0].intValue;
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[1], &capacity);
    if (!buffer || capacity <= 0) return 0;
    return copyProbeMapToBuffer(size, reinterpret_cast<uint8_t*>(buffer), size_t(capacity), flip) ? size : 0;
}

int32_t createEnvMapFromProbe(ScriptVariable* p) { return envMapFromProbe(p, false); }
int32_t createEnvMapFromProbeFlip(ScriptVariable* p) { return envMapFromProbe(p, true); }

int32_t freeProbe(ScriptVariable*)
{
    releaseProbeCross();
    handCrossSide = 0;
    handCrossPixels = nullptr;
    return 0;
}

// ---- the added-object snapshot ----

int32_t renderAddedToTexture(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue, w = p[4].intValue, h = p[5].intValue;
    Vector3 cam, tgt;
    if (!s || wo < 0 || wo >= s->addedCount || wo >= kSceneAddedObjects || !s->addedObjects[wo]) return 0;
    if (!vectorAt(p, 1, &cam) || !vectorAt(p, 2, &tgt)) return 0;
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[3], &capacity);
    if (!buffer || capacity <= 0) return 0;
    renderAddedToBuffer(s->addedObjects[wo], cam, tgt, reinterpret_cast<uint8_t*>(buffer), size_t(capacity), w, h,
                        p[6].intValue);
    return 0;
}

// ---- the camera of a probe face ----

// The face of an orientation text: "+x", "+y", "-x", "-y", "-z" (either
// case); anything else is +Z. Faces as kProbeFaces numbers them.
int probeFaceOf(const std::string& t)
{
    const char sign = t.size() > 0 ? t[0] : 0;
    const char axis = t.size() > 1 ? char(std::tolower((unsigned char)t[1])) : 0;
    if (sign == '+' && axis == 'x') return 2;
    if (sign == '+' && axis == 'y') return 4;
    if (sign == '-' && axis == 'x') return 3;
    if (sign == '-' && axis == 'y') return 5;
    if (sign == '-' && axis == 'z') return 1;
    return 0;
}

float setViewWithProbe(ScriptVariable* p)
{
    ScriptFunction* fn = running();
    Vector3 pos;
    if (!vectorAt(p, 0, &pos)) return 0.0f;
    ProbeFaceCamera c;
    if (!probeFaceView(pos, probeFaceOf(nativeCellText(fn, &p[1])), &c)) return 0.0f;
    // A script matrix holds the engine matrix's floats in the engine's order.
    if (float* mv = nativeCellFloats(fn, &p[2], 16))
        for (int k = 0; k < 16; ++k) mv[k] = c.view.m[k];
    if (float* cam = nativeCellFloats(fn, &p[3], 3)) cam[0] = c.eye.x, cam[1] = c.eye.y, cam[2] = c.eye.z;
    if (float* targ = nativeCellFloats(fn, &p[4], 3)) targ[0] = c.target.x, targ[1] = c.target.y, targ[2] = c.target.z;
    if (p[5].intValue != 0) {
        RenderDevice* d = cameraDevice();
        const int w = getRenderTargetWidth(d), h = getRenderTargetHeight(d);
        setDeviceViewport(d, 0, 0, w, h);
        d->primaryTargetWidth = w;
        d->primaryTargetHeight = h;
        d->distanceToScreen = float(h) / 2.0f;
        applyProjectionWithSize(d, w, h);
        cameraRig.eye = c.eye;
        cameraRig.target = c.target;
        setCameraAndTarget(&mainScene, c.eye, c.target);
        cameraRig.roll = 0.0f;
        setViewMatrix(d, &c.view);
    }
    return 0.0f;
}

const NativeBody kProbeBodies[] = {
    {"int modifyTextureWithProbe(int nt,vector p)", modifyTextureWithProbe, nullptr, nullptr},
    {"int modifyTextureWithProbeOwner(int nt,vector p,char * _sfn)", modifyTextureWithProbeOwner, nullptr, nullptr},
    {"int modifyTextureWithReflection(int nt,vector p,vector N)", modifyTextureWithReflection, nullptr, nullptr},
    {"int modifyTextureWithReflectionOwner(int nt,vector p,vector N,char * _sfn)", modifyTextureWithReflectionOwner,
     nullptr, nullptr},
    {"int createTextureWithProbe(vector p)", createTextureWithProbe, nullptr, nullptr},
    {"int createTextureWithProbeOwner(vector p,char * _sfn)", createTextureWithProbeOwner, nullptr, nullptr},
    {"int createTextureWithReflection(vector p,vector N)", createTextureWithReflection, nullptr, nullptr},
    {"int createTextureWithReflectionOwner(vector p,vector N,char * _sfn)", createTextureWithReflectionOwner, nullptr,
     nullptr},
    {"int realtimeSecondaryProbe(int surfto,int surf,vector pos)", realtimeSecondaryProbe, nullptr, nullptr},
    {"int realtimeSecondaryProbeOwner(int surfto,int surf,vector pos,char * _sfn)", realtimeSecondaryProbeOwner,
     nullptr, nullptr},
    {"int realtimeSecondaryTetraProbe(int surfto,int surf,vector pos)", realtimeSecondaryTetraProbe, nullptr, nullptr},
    {"int realtimeSecondaryTetraProbeOwner(int surfto,int surf,vector pos,char * _sfn)",
     realtimeSecondaryTetraProbeOwner, nullptr, nullptr},
    {"int initProbe(int basesize)", initProbe, nullptr, nullptr},
    {"int setDataSecondaryToProbe(int ns,int x,int y,int flipx,int flipy)", setDataSecondaryToProbe, nullptr, nullptr},
    {"int getDataSecondary(int ns,char * _buffer)", getDataSecondary, nullptr, nullptr},
    {"int createEnvMapFromProbe(int size,char * _buffer)", createEnvMapFromProbe, nullptr, nullptr},
    {"int createEnvMapFromProbeFlip(int size,char * _buffer)", createEnvMapFromProbeFlip, nullptr, nullptr},
    {"int freeProbe()", freeProbe, nullptr, nullptr},
    {"int renderAddedToTexture(int wo,vector cam,vector tgt,char * _buf,int w,int h,int bound)", renderAddedToTexture,
     nullptr, nullptr},
    {"float setViewWithProbe(vector pos,char * orientation,matrix mv,vector cam,vector targ,int set)", nullptr,
     setViewWithProbe, nullptr},
};

}  // namespace

const NativeFamily probeNativeFamily = {"natives/probe_natives.cpp", kProbeBodies,
                                        (int)(sizeof(kProbeBodies) / sizeof(kProbeBodies[0]))};
