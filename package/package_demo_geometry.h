// The demo scene of kru-pack --demo-geometry: a floor and a cube (world
// objects of kind 2, smoothing 1) and one point light.
#pragma once

struct SceneContext;

// Adds FLOOR and CUBE as world objects 0 and 1 (the scene's world count
// becomes 2), the light as the scene's light copy 0 and an orbit camera
// (zoom 8, xdep 0, ydep 100) whose eye sees the cube's front face in the
// middle of the picture. With a render device
// the light is also defined and switched on there, so that a package written
// from the scene stores it (the writer takes the lights from the device).
// False, with nothing added, when memory runs out.
bool addPackageDemoGeometry(SceneContext* scene);
