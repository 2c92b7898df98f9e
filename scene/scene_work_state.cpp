// The object work state, its wait and the memory package.
#include "scene/scene_work_state.h"

#include <thread>

#include "scene/scene_context.h"
#include "platform/platform.h"

MemoryPackage memoryPackage = {nullptr, 0, 0};

void resetSceneWorkState(SceneContext* scene)
{
    if (!scene) return;
    for (std::atomic<uint8_t>& mark : scene->visitMarks)
        if (mark.load(std::memory_order_relaxed) != 0) mark.store(0, std::memory_order_release);
    scene->workCounter.store(0, std::memory_order_release);
    scene->threadCount.store(platformProcessorCount() + 1, std::memory_order_release);
}

void waitAndResetSceneWorkState(SceneContext* scene)
{
    if (!scene) return;
    while (sceneHasMarks(scene)) std::this_thread::yield();
    resetSceneWorkState(scene);
}

void setSceneVisitMark(SceneContext* scene, int n, bool busy)
{
    if (!scene || n < 0 || n >= kSceneVisitMarks) return;
    scene->visitMarks[n].store(busy ? 1 : 0, std::memory_order_release);
}

void setMemoryPackage(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 0) {
        memoryPackage = {nullptr, 0, 0};
        return;
    }
    memoryPackage = {bytes, size, 0};
}
