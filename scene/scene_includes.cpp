// The running scene's side of #include: its package's files and the
// scripts' current directory.
#include "scene/scene_includes.h"

#include "assets/package_files.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"

const uint8_t* sceneIncludeFile(const char* name, int32_t* length)
{
    if (length) *length = 0;
    const PackageFileEntry* e = findPackageFile(currentScene, name);
    if (!e) return nullptr;
    if (length) *length = e->length;
    return e->data;
}

const char* sceneScriptDirectory() { return scriptDirectory; }
