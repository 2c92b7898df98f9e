// Scene context: the process-wide current scene pointer and the lookup of
// the files stored in a scene's package.
#include "engine/scene/scene_context.h"

#include "assets/package_files.h"

SceneContext* currentScene = nullptr;

const PackageFileEntry* findPackageFile(const SceneContext* scene, const char* name)
{
    if (!scene) return nullptr;
    return findPackageFileInSet(scene->packageFiles, name);
}
