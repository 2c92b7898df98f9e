// The scene drawn once more mirrored in a plane or seen from a point: the
// water reflection set-up before a frame, the reflection surface pass that
// draws the mirrored scene into the current target (with the lights it
// reflects and their flares), and the environment views that glass and
// reflective objects sample (drawEnviro, and the view from a glass object).
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// The render target of the frame while the water surface target holds the
// mirrored image (PRIMARY until a water reflection records it).
extern int32_t waterMainTarget;

// A world object's matrix from its rotation (Euler degrees), then its position.
Matrix4 placedWorldMatrix(const MeshObject* object);

// The first world object, in table order, that mirrors the frame: visible,
// EXTERIOR, reflecting (its first reflection parameter count above 0), in
// range of the camera target and not occluded. -1 when none.
int32_t findWaterReflector(const SceneContext* scene);

// ---- The reflection surface pass ----

// A reflecting plane a.x + b.y + c.z + d = 0: a point is in front of it when
// the sum is above 0.
struct ReflectionSurface {
    Vector4 plane;
};

// The scene mirrored by `mirror` into the current target: the reached world
// objects in front of the plane, the added objects smaller than the size
// limit (startRadius, raised to the largest world object drawn, x 1.3), the
// skinned world objects, the scene's interior function, the reflected
// lights and a flare for each light in front of the plane and the camera.
// container null: every added object in front of the plane takes part (the
// script's form); else only those inside a reached world object.
void drawReflectionSurface(SceneContext* scene, const ReflectionSurface& surface, const MeshObject* container,
                           const Matrix4& mirror, float startRadius, float extraA, float extraB);
// The renderers' form: start radius 0, the matrix taken by value.
void drawReflectionSurfacePass(SceneContext* scene, ReflectionSurface surface, const MeshObject* container,
                               Matrix4 mirror, float extraA, float extraB);

// The dynamic lights carried by added objects, drawn additively into the
// mirrored image. Returns the device slot after the last light it defined
// (the first free slot when none); the device light count is back to its
// value on return.
int32_t drawReflectionDynamicLights(SceneContext* scene, const Matrix4& mirror, int32_t secondaries, int32_t clones,
                                    float extraA, float extraB, bool noContainer);

// The script's reflection: the scene mirrored in plane into surface surf
// (SECONDARY1 to SECONDARY21), added objects below 1.3 x radius; the target, viewport,
// projection and view restored afterwards. False (nothing drawn) for another
// surface, a plane that is not finite or has a zero normal, or a radius that
// is negative or not finite.
bool renderReflectionIntoSurface(SceneContext* scene, int32_t surf, float sx, float sy, Vector4 plane, float radius);

// ---- Environment views ----

// The scene seen from eye toward cameraPosition into the current target:
// the world objects within linkDepth links of the eye's world object, their
// lights and those of the added objects they hold, the added objects, a
// sprite per light and the sun. The reflection matrix, the focal length, the
// recorded primary size and the device light count are as found afterwards.
void drawEnviroView(SceneContext* scene, Vector3 cameraPosition, Vector3 eye, int32_t linkDepth);
