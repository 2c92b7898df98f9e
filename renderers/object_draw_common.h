// What the object drawers share: the device, the built-in effect slots, the
// object and light constants, the daylight substitute light and the state
// that every drawer puts back.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

struct VertexBuffer;

namespace objectdraw {

enum HeldName : uint8_t;  // renderers/held_constants.h

// lightRangeVector and lightAttenuationInverse (renderers/object_drawing.h),
// inline for the light binders.
inline Vector3 rangeVectorOf(float r)
{
    const float inner = r * 8.4f / 12.0f;
    const float difference = r - inner;
    // A zero (or negative) range would divide by zero: the inverse is capped.
    return {r, inner, difference < 1e-6f ? 1e6f : 1.0f / difference};
}
inline float attenuationInverseOf(float attenuation) { return 1.0f / std::fmax(attenuation, 1e-6f); }

// The small look-ups and stores below are inline: each object's draw makes
// several, and the driver evicts the drawers' code between draws, so a call
// of their own costs each object an instruction line more each.

// The scene's device, else the process device (null when there is none).
inline RenderDevice* deviceOf(const SceneContext* scene)
{
    return scene && scene->device ? scene->device : processDevice;
}
// Built-in effect slot `slot` of the scene (null when not made).
inline VertexBuffer* slotEffect(const SceneContext* scene, int slot)
{
    return scene && slot >= 0 && slot < kBuiltInEffectSlotCount ? scene->builtInEffects[slot] : nullptr;
}
// Device light records 0 to 1,023.
inline bool isLightRecord(int32_t light) { return light >= 0 && light < kDeviceLightCount; }

// Where the "VSParams" and "PSParams" of a draw are: the actual clone's
// while one is drawn, else the object's; false (nothing written) with neither.
inline bool objectParamSources(const SceneContext* scene, const MeshObject* o, const Vector4** vs, const Vector4** ps)
{
    if (scene->actualClone >= 0) {
        *vs = &scene->actualCloneVectors[0];
        *ps = &scene->actualCloneVectors[1];
    } else if (o) {
        *vs = &o->VSParams;
        *ps = &o->PSParams;
    } else {
        return false;
    }
    return true;
}
// The same vectors copied out.
bool objectParamVectors(const SceneContext* scene, const MeshObject* object, Vector4* vsParams, Vector4* psParams);
// "VSParams" and "PSParams" set to objectParamVectors'.
void bindObjectParams(const SceneContext* scene, VertexBuffer* effect, const MeshObject* object);
// The range vector under "value_coef" when the effect uses that name, else "Range".
void bindRangeVector(VertexBuffer* effect, Vector3 range);
// "Light", "Color", "Attenuation" (its inverse) and the range vector of
// light l under `range` (kHeldNameCount for none), held together: while the
// effect's records stand, one hold is tested for the four instead of one
// for each. The records, values, dirty marks and constantsChanged are those
// of the four held stores, made in the same order.
void bindHeldLight(VertexBuffer* effect, const LightRecord& l, HeldName range);
// "Light", "Color", "Attenuation" and the range vector of device light
// `light`; false (nothing bound) for an index that names no record.
bool bindLightConstants(RenderDevice* device, VertexBuffer* effect, int32_t light, bool withRange = true);
// Defines the daylight substitute point light as device record `index`
// (100 units against the daylight direction from position), without
// raising the light count. False when the index names no record.
bool defineDaylightSubstitute(RenderDevice* device, int32_t index, Vector3 position, Vector3 daylightDirection,
                              Vector4 daylightColour, float attenuation, float range);
// A unit vector (a zero vector stays zero).
Vector3 unit(Vector3 v);
inline Vector3 translationOf(const Matrix4& m) { return {m[12], m[13], m[14]}; }

// The end of every object draw: no override effect, no subset hook.
inline void endObjectDraw(RenderDevice* device)
{
    setDrawEffect(device, nullptr);
    setSubsetDrawHook(device, nullptr);
}
// Makes effect the override and draws the buffer (its own effect for null).
inline void drawWith(RenderDevice* device, VertexBuffer* buffer, VertexBuffer* effect)
{
    setDrawEffect(device, effect);
    setCurrentVertexBuffer(device, buffer);
    drawCurrentVertexBuffer(device);
}

// The shader contexts of a MeshObject, by passEffects index.
enum PassContext {
    kAmbientContext = 0,
    kLightContext,
    kLightSpotMappingContext,
    kDaylightContext,
    kLightAndAmbientContext,
    kLightShadowOneContext,
    kLightShadowFourtyContext,
    kLightShadowSpotlightContext,
    kLightShadowSpotContext,
};
// The ambient context's number that asks for no ambient draw.
constexpr int16_t kNoAmbientDraw = 666;
inline VertexBuffer* passContext(const MeshObject* object, int k)
{
    return object && k >= 0 && k < kMeshPassEffects ? object->passEffects[k] : nullptr;
}
inline VertexBuffer* orElse(VertexBuffer* a, VertexBuffer* b) { return a ? a : b; }
// True when the object's ambient context asks for no ambient draw.
inline bool ambientSuppressed(const MeshObject* object)
{
    return object && object->passEffectNumbers[kAmbientContext] == kNoAmbientDraw;
}

// "WORLD" = world, and the clone's or object's parameters.
void bindWorldAndParams(const SceneContext* scene, VertexBuffer* effect, const Matrix4& world,
                        const MeshObject* object);
// A view matrix at the origin looking along direction, roll 0 ("LIGHT").
Matrix4 viewAlong(Vector3 direction);
void setVector4(VertexBuffer* effect, const char* name, const Vector4& v);
// The same through the name's holds (renderers/held_constants.h).
void setVector4(VertexBuffer* effect, HeldName name, const Vector4& v);

}  // namespace objectdraw
