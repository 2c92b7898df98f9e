// PLANE APPROX's world object and QUICK UNSEEN's view.
#include "procgen/surface_passes.h"

#include <cmath>

#include "mesh/depth_grid.h"
#include "mesh/mesh_object.h"
#include "mesh/plane_fit.h"
#include "scene/scene_context.h"

int addFittedPlaneQuad(MeshObject* object)
{
    MeshObject* quad = buildFittedPlaneQuad(object);
    if (!quad) return -1;
    quad->sceneId = mainScene.sceneId;
    const int index = appendSceneWorldObject(&mainScene, quad);
    // The table did not take the quad, so it is still owned here and must be deleted; after a
    // successful append the main scene's table holds it.
    if (index < 0) deleteMeshObject(quad);
    return index;
}

bool removeHiddenFacesFromCamera(SceneContext* scene, MeshObject* object, float w)
{
    if (!scene || !object) return false;
    const Vector3 d = {scene->cameraTarget.x - scene->cameraEye.x, scene->cameraTarget.y - scene->cameraEye.y,
                       scene->cameraTarget.z - scene->cameraEye.z};
    // The negated comparison rejects a NaN length together with a zero one, and the test on the
    // sum then rejects infinite components.
    if (!(d.x * d.x + d.y * d.y + d.z * d.z > 0.0f) || !std::isfinite(d.x + d.y + d.z)) return false;
    return removeHiddenFaces(object, viewDepthTransform(scene->cameraEye, scene->cameraTarget), w);
}
