// The frame's visibility, decided once per drawn frame before any object is
// drawn and only read by every later pass: which world and added objects are
// drawn (objectFrameVisible), which take part in the shadow passes
// (objectShadowVisible), which three lights light each (lightLinks 0 to 2;
// kFrameDaylight the daylight, -1 none), their world matrices, and whether the frame
// needs the daylight light pass (the scene's daylightLightingNeeded). Also
// the tests it stands on, the frame light lists and the shadow-depth vector
// MULTI set before shadow passes.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;
struct SceneList;
struct SceneListNode;

// An object's world matrix from its rotation (Euler degrees) and position,
// then the scene's placement (base rotation, base translation, base matrix).
void buildWorldMatrix(const SceneContext* scene, MeshObject* object);

// MULTI.x and MULTI.z when setVarsLights is off.
constexpr float kShadowDepthMultiX = 0.00125f;
constexpr float kShadowDepthMultiZ = 0.00025f;

// The sphere c, r against the view of the scene's device (the radius is
// doubled; the x limit is the recorded target's aspect, at least 1).
bool testSphereInFrustum(const SceneContext* scene, Vector3 c, float r);
// The node of the list whose value is light index k; a new node (data null,
// the renderers' payload) is appended when there is none.
SceneListNode* findOrAddFrameLight(SceneList* list, int32_t k);
// setVarsLights: onoff 1 stores x and z as the scene's MULTI.x and MULTI.z
// and turns its switch on, any other value turns it off. A non-finite x or
// z is ignored (nothing changes).
void setVarsLights(SceneContext* scene, int32_t onoff, float x, float z);
