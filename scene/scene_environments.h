// The release of a scene's physics environments: every routine that frees
// one (deleting it, replacing it, unloading or releasing the scene) frees it
// the same way.
#pragma once

struct SceneContext;

// Waits for the slot's step, empties the environment, frees the slot's world
// mesh, releases and destroys the environment; the slot ends empty. Returns
// false, changing nothing, for a slot outside the table or without an
// environment (a world mesh without environment is freed all the same).
bool releaseSceneEnvironment(SceneContext* scene, int slot);
// releaseSceneEnvironment on every slot.
void releaseSceneEnvironments(SceneContext* scene);
// Frees the collision copies the filling routines made (of world and added
// objects and of the voxel object), their body records with them.
void releaseSceneCollisionCopies(SceneContext* scene);
