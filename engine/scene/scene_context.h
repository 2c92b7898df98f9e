// Scene context: the tables a running scene owns. Only what the script
// compiler reads of it so far: the files of the scene's loaded package.
#pragma once

struct PackageFileEntry;
struct PackageFileSet;

struct SceneContext {
    PackageFileSet* packageFiles;  // files stored in the loaded package; null when none
};

// The scene that natives act on; #include looks in its package first.
extern SceneContext* currentScene;

// The file of the scene's package whose file-name part (after the last "/"
// or "\") is `name`; null when none matches or the scene has no package.
const PackageFileEntry* findPackageFile(const SceneContext* scene, const char* name);
