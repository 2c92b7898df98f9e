// The passes of one light drawn over a finished image: a point light, a
// spot light and a spot map (a spot that projects a texture). Each casts its
// shadows (four tetrahedral maps or one map, resolved into the stencil or
// read by the light effects, or stencil shadow volumes), decides which
// world objects, added objects and clones the light reaches, and draws each
// of them once more with the light's effect, in the scene and in every
// registered class scene. They leave the device with depth test on,
// LESSEQUAL with writes, culling on with clockwise front faces, pass RENDER,
// polygon offset 0 and texture unit 1 off.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// The polygon offset of the lit draws of the last pass: 4 in render mode 0,
// else 0.
extern int32_t lightPolygonOffset;

// The kinds of light pass (the scene's lightPassKind while clones are drawn).
enum LightPassKind {
    kPointLightPass = 0,
    kSpotLightPass = 1,
    kSpotMapPass = 2,
};
// A carried light of mode kSpotMapLightMode or its negative draws as a spot map.
constexpr int32_t kSpotMapLightMode = 666;

// Point light `light` (a device light, 0 to 1,023; any other number draws
// nothing) added to the scene; shadows non-zero casts its shadows.
void drawPointLightPass(SceneContext* scene, int32_t light, int32_t shadows);
// A spot light shining along direction (not normalised by the pass).
void drawSpotLightPass(SceneContext* scene, int32_t light, const Vector3* direction, int32_t shadows);
// A spot map projecting texture (a scene texture number, or negative for a
// device secondary surface) along direction.
void drawSpotMapPass(SceneContext* scene, int32_t light, const Vector3* direction, int32_t shadows, int32_t texture);
// The same aimed along the object's second matrix row (its Y axis), negated
// for a negative sign; a null object aims straight down, (0, -1) x sign.
void drawObjectSpotLightPass(SceneContext* scene, int32_t light, const MeshObject* object, int32_t sign,
                             int32_t shadows);
void drawObjectSpotMapPass(SceneContext* scene, int32_t light, const MeshObject* object, int32_t sign, int32_t shadows,
                           int32_t texture);
// The spot's aim: (0, s, 0) turned by the rotation of the object's world
// matrix, s = -1 for a negative sign, else 1; (0, s, 0) for a null object.
Vector3 objectSpotDirection(const MeshObject* object, int32_t sign);

// What a script light asks for: a point, spot or spot-map light defined in
// the device record after the defined lights (the count is not raised).
struct ScriptLight {
    Vector3 position;
    Vector3 colour;
    float attenuation;
    float range;   // 12 unless the script gives one
    int32_t kind;  // LightPassKind
    Vector3 direction;
    int32_t texture;  // spot maps
    int32_t shadows;
};
// Defines the light in the record at the device's light count, binds its
// shadow-depth values, resets the scene's light pass state when asked (the
// scene the script runs in; not for a secondary scene) and draws its pass.
// 1 when it was drawn; 0 without a device, with the light table full (the
// count at 1,024) or for non-finite values.
int32_t drawScriptLight(SceneContext* scene, const ScriptLight& light, bool resetPassState);
// "Radius" (1 / range, -1 / range, 0) on the spot-map effects: the five
// plain ones, the five shadow-mapped ones above render mode 1 and the five
// soft ones above mode 2. A range of 0 or a non-finite one is refused
// (false, nothing set).
bool setSpotMapEffectsRadius(SceneContext* scene, float range);
// The same with the mode given: the dispatch passes the dynamic-light mode.
bool setSpotMapRadiusForMode(SceneContext* scene, float range, int32_t mode);
