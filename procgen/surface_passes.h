// The scene-level forms of PLANE APPROX and QUICK UNSEEN: the fitted plane
// quad appended to the main scene's world objects, and the hidden-face
// removal along the scene camera's view.
#pragma once

struct MeshObject;
struct SceneContext;

// Appends the fitted plane's quad ("PLANE", kind 2) to the main scene's
// world objects, whatever scene is current; returns its index, or -1 when
// the fit is singular or the table is full (nothing added).
int addFittedPlaneQuad(MeshObject* object);
// removeHiddenFaces along the view from the scene's cameraEye to its
// cameraTarget (the camera rig keeps both in step); false, with the object
// unchanged, when nothing could be removed or the view has no direction.
bool removeHiddenFacesFromCamera(SceneContext* scene, MeshObject* object, float w);
