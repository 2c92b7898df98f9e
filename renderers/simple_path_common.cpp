// The helpers every simple-path pass uses.
#include <cmath>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

// Small helpers for the simple-path passes: a range-checked conversion to int, the choice of
// device, a placement matrix from a pose, the layer filter and a bounded bone count. They are
// independent of each other and keep no state.
bool checkedScreenInt(float value, int lo, int hi, int* out)
{
    if (!(value >= float(lo)) || !(value <= float(hi))) return false;  // NaN fails both
    *out = int(value);
    return true;
}

RenderDevice* simplePathDevice() { return mainScene.device ? mainScene.device : processDevice; }

Matrix4 placementFromPose(const Vector3& position, const Vector3& rotation)
{
    Matrix4 m;
    mat4Identity(&m);
    // No rotation leaves the identity: the common unturned object skips the trigonometry.
    if (rotation.x != 0.0f || rotation.y != 0.0f || rotation.z != 0.0f)
        mat4MulEulersDegrees(&m, rotation.x, rotation.y, rotation.z);
    // Added after the rotation, so the object turns about its own origin and the position itself
    // is not rotated.
    mat4AddTranslation(&m, position.x, position.y, position.z);
    return m;
}

bool layerShown(const SceneContext* scene, const MeshObject* object)
{
    const SceneEditing& e = scene->editing;
    if (object->layer < 0 || object->layer > 3) return true;
    if (e.layerSet < 0 || e.layerSet >= kSceneLayerSets) return true;
    // One bit per layer: mask 5 shows layers 0 and 2 and hides 1 and 3.
    return (e.layerMasks[e.layerSet] & (1 << object->layer)) != 0;
}

int skinnedNodeCount(BoneTree* tree)
{
    if (!tree || !tree->root) return 0;
    int count = 0;
    countTreeNodes(tree, tree->root, &count);
    // The count must not exceed the matrices the tree holds, nor the mark limit below.
    if (count > tree->matrixCount) count = tree->matrixCount;
    if (count > kBoneTreeMaxMarks) count = kBoneTreeMaxMarks;
    return count;
}
