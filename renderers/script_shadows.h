// The shadows of one light for scripts that draw their own lighting: the
// light's reach marked on the objects, its shadows cast (four maps or one
// orthographic map, or stencil volumes, by the scene's dynamic-light mode)
// and the device left so that what the script draws next is shadowed: the
// stencil test passes only unshadowed pixels (modes 0 and 1), or the maps
// are bound on the texture stages for the script's shaders (modes 2, 3).
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;

// Point light `light` (a device light; another number casts nothing and
// gives 0). stencil false only marks the reach. details: the map set choice
// (0, 1 or 2; another value keeps the previous pass's). 1 when a shadow was
// cast, else 0.
int32_t drawRenderShadowsForLight(SceneContext* scene, int32_t light, bool stencil, int32_t details);
// A directional light: defined in the device record after the defined
// lights (not counted), the daylight distance from the camera target
// against direction, attenuation 0 and range 1,000; 0 at the table's end.
int32_t drawRenderShadowsDirectional(SceneContext* scene, Vector3 direction, Vector3 colour, bool stencil,
                                     int32_t details);

// What the two script routines ask of a light before its shadows: culled
// (false) unless its range exceeds its distance to the camera's eye or its
// cube (half size range / 2) is in view within the shadow distance.
bool renderShadowsLightInView(SceneContext* scene, Vector3 position, float range);
