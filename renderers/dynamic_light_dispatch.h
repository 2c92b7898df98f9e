// The lights that added objects carry (the "INIT ... LIGHT", "SPOTLIGHT"
// and "SPOTMAP" lines of their property texts, lights[0] and lights[1]):
// gathered from a scene and its registered class scenes, culled against the
// camera and appended to the device's light table, then drawn each with its
// pass between the scene's two dynamic-light hooks.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"
#include "render/device/render_device.h"

struct MeshObject;
struct SceneContext;

// The shadowRef of a carried light whose carrier casts no shadow volume.
constexpr int32_t kNoShadowVolume = kNotSet;

// One accepted carried light, in the device record `slot`.
struct CarriedLight {
    int32_t slot;
    MeshObject* carrier;
    bool classScene;      // carried by an added object of a registered class scene
    int32_t kind;         // LightPassKind
    int32_t spotCode;     // 0 point; carrier + 1 along its Y axis, ~carrier against it
    int32_t shadowRef;    // the carrier when SELF; kNoShadowVolume when it casts none; else -1
    int32_t shadowValue;  // its shadow setting within twice the shadow distance, else 0
    int32_t detail;
    float falloff;
    float scale;          // spot maps: the projection scale
    int32_t spotTexture;  // spot maps
};

struct CarriedLightList {
    int32_t firstSlot;  // the device light count before the gathering
    int32_t count;
    CarriedLight lights[kDeviceLightCount];
};

// Marks the world objects whose carried lights may be drawn (linkDepth non-
// zero): the rooms linked to the camera's eye and target up to the scene's
// link depth, grown once by overlapping boxes; every object when the scene
// has none, or the eye or the target lies in an EXTERIOR object. True when
// everything counts as reached.
bool markDynamicLightReach(SceneContext* scene);
// Gathers the carried lights of the scene's added objects and, unless the
// scene holds a secondary scene itself, of its class scenes whose lights are
// on; each accepted light is defined in the device record after the last
// (from the device light count on, which is not raised) and listed. The
// culls: the light's cube in view, its distance within twice the view
// distance and (for the scene's own) its carrier's room reached; a first
// light marked DISTANT passes all three. Gathering stops at the table's
// end. Returns the count.
int32_t gatherCarriedLights(SceneContext* scene, bool fullDraw, CarriedLightList* out);

// The body of setFallOffDynamicLight: in dynamic-light mode 3, "FALLOFF" =
// (fall, fall, fall) on the soft spot-map, spot and four-map effects and the
// used shader contexts. A non-finite value is ignored.
void setDynamicLightsFallOff(SceneContext* scene, float fall);
// "FALLOFF" = f on the soft effects of a light kind in dynamic-light mode
// `mode`: the soft spot-map or spot family in mode 3, else the soft
// four-map family; and on the soft four-map family alone.
void setLightKindFalloff(SceneContext* scene, int32_t kind, int32_t mode, Vector3 f);
void setFourMapSoftFalloff(SceneContext* scene, Vector3 f);
