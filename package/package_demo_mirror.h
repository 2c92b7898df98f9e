// The mirror floor of kru-pack --demo-mirror.
#pragma once

struct SceneContext;

// The demo mirror's level: the foot of the demo cube (the engine's y points
// down, so the cube from y 0 to 2 stands on it), and its plane (a, b, c, d)
// with the normal up, towards the cube and the demo camera.
constexpr float kDemoMirrorY = 2.0f;
constexpr float kDemoMirrorPlane[4] = {0.0f, -1.0f, 0.0f, kDemoMirrorY};

// Appends MIRROR, an EMPTY world object (kind 0, smoothing 1) of one square
// from x -10 to 10 and z -10 to 10 at kDemoMirrorY, facing up, with the one
// reflection plane kDemoMirrorPlane (no blur rings). Its faces are on
// texture 0, as the demo boxes, with ref 2: the additive layer, which carries
// a mirror's stencil mask, so the mirror's own lit colour adds to the
// reflection under it. Mirrors reflect only world objects below EXTERIOR, so
// a world object named "CUBE" (the demo cube) becomes PLAIN (kind 1). False,
// with nothing changed, when the world table is full or memory runs out.
bool addPackageDemoMirror(SceneContext* scene);
