// The pass that draws the scene mirrored in a plane into the current target,
// with the device's reflection matrix set to mirror by the caller. Until the
// full pass lands (its lights, added objects, skinned objects and flares),
// the interim body draws the reached static world objects in front of the
// plane and leaves the states the full pass leaves.
#pragma once

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

void drawReflectionSurfacePass(SceneContext* scene, Vector4 plane, MeshObject* container, Matrix4 mirror,
                               float extraA, float extraB);
