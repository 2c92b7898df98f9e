// Scene context: the tables a running scene owns. Only what the script
// compiler reads of it so far: the files of the scene's loaded package.
#pragma once

struct PackageFileSet;

struct SceneContext {
    PackageFileSet* packageFiles;  // files stored in the loaded package; null when none
};

// The scene that natives act on; #include looks in its package first.
extern SceneContext* currentScene;
