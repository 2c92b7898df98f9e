// Scaling the per-object key positions of a scene's keyframe store.
#include "procgen/scene_keys.h"

#include <algorithm>

#include "scene/scene_animation.h"
#include "scene/scene_context.h"

namespace {

// Multiplies stored key positions by a factor per axis, in place. The two public functions check
// the object number, ask sceneKeyEntries how many keys may be touched, and pass the object's table
// here, where a null table is skipped.
void scaleKeys(Vector3* keys, int entries, const Vector3& f)
{
    if (!keys) return;
    for (int k = 0; k < entries; ++k) keys[k] = {keys[k].x * f.x, keys[k].y * f.y, keys[k].z * f.z};
}

}  // namespace

// Keys run from 0 to the last frame inclusive, hence the added 1. A clamped frame count of 10
// gives 11 entries, or 8 if the tables were made for 8.
int sceneKeyEntries(const SceneContext* scene)
{
    const SceneAnimation* store = scene ? scene->keyframeStore : nullptr;
    if (!store || store->tableKeys <= 0) return 0;
    return std::min(clampedAnimationFrames(store->nbFrames) + 1, store->tableKeys);
}

void scaleWorldKeyPositions(SceneContext* scene, int n, const Vector3& f)
{
    if (n < 0 || n >= kAnimationObjects) return;
    if (const int entries = sceneKeyEntries(scene)) scaleKeys(scene->keyframeStore->worldKeyPosition[n], entries, f);
}

void scaleAddedKeyPositions(SceneContext* scene, int n, const Vector3& f)
{
    if (n < 0 || n >= kAnimationObjects) return;
    if (const int entries = sceneKeyEntries(scene)) scaleKeys(scene->keyframeStore->addedKeyPosition[n], entries, f);
}
