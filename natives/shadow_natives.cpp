// Shadow and distance natives: the shadow switches the scene render and the
// light passes read (on, soft in the glow pass, degraded maps, map
// precision, volume length, levels of detail, the map-size constant and the
// widest daylight map), the per-object shadowed, only-shadows and no-shadow
// marks, the four-map targets (their centre and directions, and the target
// of one map), and the distance limits of the view, the shadows, the glow
// pass, the particles and the water reflection.
//
// Object numbers are checked against the current scene's tables: a bad one
// changes nothing (and gives -1 where the record has a failure value).
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/camera_rig.h"
#include "engine/scene_render.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/render_state_values.h"
#include "render/device/render_device.h"
#include "renderers/fourty_directions.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

using namespace objectnatives;

namespace {

constexpr int32_t kRefused = -1;
constexpr int32_t kNoShadowStatus = 8;  // the object's status bit: it casts no shadow

// ---- shadow switches ----

int32_t setShadows(ScriptVariable* p)
{
    shadowsSwitch = p[0].intValue;
    return 0;
}

int32_t setSoftShadowsInGlow(ScriptVariable* p)
{
    softShadowsInGlow = p[0].intValue;
    return 0;
}

int32_t setShadowMappingDegrade(ScriptVariable* p)
{
    shadowMappingDegrade = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

// 0 coarse maps (precision 1), 1 fine maps (0), -1 the third set (2); any
// other value keeps the precision.
int32_t setShadowMappingPrecision(ScriptVariable* p)
{
    if (!currentScene) return 0;
    switch (p[0].intValue) {
    case 0: currentScene->shadowMapPrecision = 1; break;
    case 1: currentScene->shadowMapPrecision = 0; break;
    case -1: currentScene->shadowMapPrecision = 2; break;
    default: break;
    }
    return 0;
}

int32_t setShadowsLength(ScriptVariable* p)
{
    shadowsLength = p[0].floatValue;
    return 0;
}

int32_t shadowsLOD(ScriptVariable* p)
{
    shadowsLODSwitch = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t shadowsInteriorLOD(ScriptVariable* p)
{
    shadowsInteriorLODSwitch = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t getShadowMapOne(ScriptVariable*) { return currentScene ? currentScene->shadowMapOne : -1; }
int32_t getShadowMapFourty(ScriptVariable*) { return currentScene ? currentScene->shadowMapFourty : -1; }

// At most 127 characters are kept.
int32_t setShadowMapSizeVarName(ScriptVariable* p)
{
    if (!currentScene) return 0;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    char* out = currentScene->shadowMapSizeVarName;
    const size_t n = std::min(name.size(), sizeof(currentScene->shadowMapSizeVarName) - 1);
    std::memcpy(out, name.data(), n);
    out[n] = 0;
    return 0;
}

int32_t setShadowMappingWide(ScriptVariable* p)
{
    shadowMappingWide = p[0].floatValue;
    return 0;
}

int32_t setForceTreeStencilShadows(ScriptVariable* p)
{
    forceTreeStencilShadows = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// ---- per-object shadow marks ----

int32_t toggleWorldOnlyShadows(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!worldObjectAt(n)) return kRefused;
    currentScene->worldOnlyShadows[n] = (uint8_t)p[1].intValue;
    return 0;
}

int32_t toggleAddedOnlyShadows(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!addedObjectAt(n)) return kRefused;
    currentScene->addedOnlyShadows[n] = (uint8_t)p[1].intValue;
    return 0;
}

// 1 marks the object as casting no shadow, 0 clears the mark; other values
// change nothing.
void tagShadow(MeshObject* o, int onoff)
{
    if (onoff == 1) o->drawFlags |= kNoShadowStatus;
    else if (onoff == 0) o->drawFlags &= ~kNoShadowStatus;
}

int32_t setTagShadow(ScriptVariable* p)
{
    if (selectedObject) tagShadow(selectedObject, p[0].intValue);
    return 0;
}

int32_t setAddedTagShadow(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return kRefused;
    tagShadow(o, p[1].intValue);
    return 0;
}

// ---- four-map targets ----

int32_t getRenderTargetFourtyCenter(ScriptVariable* p)
{
    writeVector(p, 1, fourtyCentre(fourtyShadowViewMatrix));
    return 0;
}

int32_t getRenderTargetFourty(ScriptVariable* p)
{
    const int map = p[0].intValue;
    Vector3 dir = {0.0f, 0.0f, 0.0f};
    if (map >= 0 && map < 4) {
        Vector3 all[4];
        fourtyFaceDirections(fourtyShadowViewMatrix, all);
        dir = all[map];
    }
    writeVector(p, 1, dir);
    return 0;
}

// The surface of map NS (0 to 3) of the set the quality chooses: from
// SECONDARY10 for quality 2, SECONDARY14 for quality 1, SECONDARY18 for any
// other; a surface the device does not have is refused. It becomes the script's target, cleared, with its viewport,
// the projection without the screen's size and the kept camera view.
int32_t setSecondaryFourty(ScriptVariable* p)
{
    const int ns = p[0].intValue, quality = p[1].intValue, scale = p[2].intValue;
    if (ns < 0 || ns > 3) return kRefused;
    const int first = quality == 2 ? 10 : (quality == 1 ? 14 : 18);  // SECONDARYn is surface n - 1
    const int surface = first + ns - 1;
    RenderDevice* d = nativesDevice();
    if (surface >= d->secondarySurfaceCount) return kRefused;
    const int target = kSecondary1 + surface;
    scriptRenderTarget = target;
    scaledRenderTarget = scale;
    setRenderState(d, kTargetPassState, target);
    setRenderState(d, kSecondarySurfaceState, scale != 0 ? kSurfaceWhole : kSurfaceScaled);
    setRenderState(d, kDepthState, kDepthOn);
    clearColorDepth(d);
    applyProjectionNoSize(d);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    setViewMatrix(d, &viewMatrix);
    return 0;
}

// ---- distance limits ----

// The view distance of the visibility tests and the scene's far distance
// (the glow pass and the particles draw within it), the shadow distance and
// the glow distance; the level of detail by distance goes off.
int32_t zfar(ScriptVariable* p)
{
    const float z = p[0].floatValue;
    glowZFar = z;
    if (!currentScene) return 0;
    currentScene->occlusionRange = z;
    currentScene->zfar = z;
    currentScene->occlusionRangeSecond = z;
    currentScene->lodDistance = -1.0f;
    return 0;
}

// The distance past which added objects draw their level of detail, as a
// part of the view distance; negative switches it off.
int32_t zfarLOD(ScriptVariable* p)
{
    const float pc = p[0].floatValue;
    if (currentScene) currentScene->lodDistance = pc < 0.0f ? -1.0f : currentScene->occlusionRange * pc;
    return 0;
}

int32_t zfarShadows(ScriptVariable* p)
{
    if (currentScene) currentScene->occlusionRangeSecond = p[0].floatValue;
    return 0;
}

int32_t zfarGlow(ScriptVariable* p)
{
    glowZFar = p[0].floatValue;
    return 0;
}

int32_t zfarParticles(ScriptVariable* p)
{
    if (currentScene) currentScene->zfar = p[0].floatValue;
    return 0;
}

int32_t setZfarWaterDiv(ScriptVariable* p)
{
    zfarWaterDiv = p[0].floatValue;
    return 0;
}

int32_t zfarParticlesCalculate(ScriptVariable* p)
{
    petalsUpdateRadius = p[0].floatValue;
    return 0;
}

const NativeBody kShadowBodies[] = {
    {"int setShadows(int on)", setShadows, nullptr, nullptr},
    {"int setSoftShadowsInGlow(int onoff)", setSoftShadowsInGlow, nullptr, nullptr},
    {"int setShadowMappingDegrade(int onoff)", setShadowMappingDegrade, nullptr, nullptr},
    {"int setShadowMappingPrecision(int onoff)", setShadowMappingPrecision, nullptr, nullptr},
    {"int setShadowsLength(float len)", setShadowsLength, nullptr, nullptr},
    {"int shadowsLOD(int onoff)", shadowsLOD, nullptr, nullptr},
    {"int shadowsInteriorLOD(int onoff)", shadowsInteriorLOD, nullptr, nullptr},
    {"int getShadowMapOne()", getShadowMapOne, nullptr, nullptr},
    {"int getShadowMapFourty()", getShadowMapFourty, nullptr, nullptr},
    {"int setShadowMapSizeVarName(char * _name)", setShadowMapSizeVarName, nullptr, nullptr},
    {"int shadowMappingWide(float z)", setShadowMappingWide, nullptr, nullptr},
    {"int forceTreeStencilShadows(int onoff)", setForceTreeStencilShadows, nullptr, nullptr},
    {"int toggleWorldOnlyShadows(int n,int sg)", toggleWorldOnlyShadows, nullptr, nullptr},
    {"int toggleAddedOnlyShadows(int n,int sh)", toggleAddedOnlyShadows, nullptr, nullptr},
    {"int setTagShadow(int onoff)", setTagShadow, nullptr, nullptr},
    {"int setAddedTagShadow(int add,int shd)", setAddedTagShadow, nullptr, nullptr},
    {"int getRenderTargetFourtyCenter(int fourty,vector O)", getRenderTargetFourtyCenter, nullptr, nullptr},
    {"int getRenderTargetFourty(int fourty,vector dir)", getRenderTargetFourty, nullptr, nullptr},
    {"int setSecondaryFourty(int NS,int quality,int scale)", setSecondaryFourty, nullptr, nullptr},
    {"int zfar(float z)", zfar, nullptr, nullptr},
    {"int zfarLOD(float pc)", zfarLOD, nullptr, nullptr},
    {"int zfarShadows(float z)", zfarShadows, nullptr, nullptr},
    {"int zfarGlow(float z)", zfarGlow, nullptr, nullptr},
    {"int zfarParticles(float zfar)", zfarParticles, nullptr, nullptr},
    {"int zfarWaterDiv(float div)", setZfarWaterDiv, nullptr, nullptr},
    {"int zfarParticlesCalculate(float zfar)", zfarParticlesCalculate, nullptr, nullptr},
};

}  // namespace

const NativeFamily shadowNativeFamily = {"natives/shadow_natives.cpp", kShadowBodies,
                                         (int)(sizeof(kShadowBodies) / sizeof(kShadowBodies[0]))};
