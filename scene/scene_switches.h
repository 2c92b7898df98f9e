// Scene switches and per-object state: the 36-code switch that stores one
// fixed value in one fixed field, the other one-field setters, sleep, pack
// and wake of an object, the face sizes and face groups the loaders compute,
// and the lookup of the navigation objects by name.
#pragma once

#include <cstdint>
#include "mesh/face_groups.h"

struct MeshObject;
struct SceneContext;

// Codes 1 to 36 store their value (water effect 30 on, 31 off, 36 on with both
// layers; day-light spot 32 on, 33 off; ...). Codes 5, 24, 25 and every code
// outside 1..36 change nothing.
void setSceneSwitch(SceneContext* scene, int32_t code);
// The switch setWaterEffect(onoff) sends: 36 for 2, 30 for 1, 31 otherwise.
int32_t waterEffectSwitchCode(int32_t onoff);
// The switch setDayLightSpot(onoff) sends: 32 for 1, 33 otherwise.
int32_t dayLightSpotSwitchCode(int32_t onoff);

void setSceneEnviroPrecalcNT(SceneContext* scene, int32_t nt);
// reflectionDrawing := value & 255.
void setSceneReflectionCull(SceneContext* scene, int32_t value);
// The three tolerances back to 0.00001, 0.001 and 0.01; finePrecision 0.
void setMeshThresholds(SceneContext* scene);
void setShadowVolumeExtra(SceneContext* scene, float value);

// Sleep operations of setObjectSleepState: 1 to 3 act on added object n,
// 4 to 6 on world object n.
enum ObjectSleepOp : int32_t {
    kAddedAwake = 1,
    kAddedSleep = 2,
    kAddedPack = 3,
    kWorldAwake = 4,
    kWorldSleep = 5,
    kWorldPack = 6,
};
// The object's swap-touched byte becomes 1, then awake (1, 4), sleep to a
// temporary file (2, 5) or pack into memory (3, 6). A number outside the
// table's count, an empty entry or another op does nothing.
void setObjectSleepState(SceneContext* scene, int32_t n, int32_t op);

// After refreshing the face vertex pointers and the world vertices: every
// face's world centroid (stored in the last three floats of its cornerUV)
// and its size, the largest distance of its local centroid from its corners.
void computeFaceSizes(MeshObject* object);
// labelFaceGroups: mesh/face_groups.h.

// Index of the added object whose whole name is "NAV<n>" ("NAVADD<n>"),
// compared exactly and case-sensitively; -1 when none. The Main forms search
// the main scene, the others the current scene.
int32_t findMainAddedByNavNumber(int32_t n);
int32_t findMainAddedByNavAddNumber(int32_t n);
int32_t findAddedByNavNumber(int32_t n);
int32_t findAddedByNavAddNumber(int32_t n);
// The same search in a given scene with a given "%d" pattern.
int32_t findAddedByNavName(const SceneContext* scene, const char* pattern, int32_t n);

// The device slot of the fixed black texture, 1024.
int32_t blackTextureSlot();
