// The pointer: the face of a world or added object under a screen point or
// along a direction from the camera, the one-object pick of the brush, and
// the colour of a texture at texture coordinates.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct RenderDevice;
struct SceneContext;

// The result of the last pick, read back by the pointer natives.
struct PointerPick {
    int32_t object = -1;                 // world or added object index; kept by a pick that hits nothing
    int32_t face = -1;                   // -1 after a miss
    int32_t kind = 0;                    // 1 world object, 2 added object, -1 nothing, 0 before the first pick
    Vector3 point = {0.0f, 0.0f, 0.0f};  // world point of the hit; kept by a miss
};
extern PointerPick pointerPick;

// The segment from the scene's camera eye to eye + 1000 dir against every
// world object (faces that face the ray; faces that face away for objects
// of a nonzero kind) and then every added object (faces that face the ray).
// Only objects whose bounding sphere (position, getObjectRadius) the ray's
// line passes within are tested; every world object's world vertices are
// refreshed on the way. The nearest hit below 50,000 wins, the first of
// equal distances staying. 1 on a hit; 0 on a miss (face and kind -1,
// object and point kept), also for a zero or non-finite direction.
int32_t pickPointerAlongRay(SceneContext* scene, Vector3 dir);
// The same along the ray through pixel (x, y) of a w x h screen; 0 for a
// screen below 1 x 1 or a non-finite point.
int32_t pickPointerFromScreen(RenderDevice* device, SceneContext* scene, float x, float y, int w, int h);

// One object's faces that face the ray from eye along dir (not normalised),
// within its bounding sphere, against the segment eye .. eye + 1000 dir:
// the nearest hit below 50,000 (the first of equal ones) in face and point.
// false, face and point untouched, when nothing is hit. The object's world
// vertices are refreshed first.
bool pickObjectFace(SceneContext* scene, MeshObject* object, Vector3 eye, Vector3 dir, int32_t* face, Vector3* point);

// The colour (0..1) of texture slot `texture` of the scene at (u, v),
// coordinates wrapping; (0, 0, 0, 0) for a number outside 0..447, a slot not
// in use, without pixels or of size 0.
Vector4 sampleTextureColor(const SceneContext* scene, int32_t texture, float u, float v);
