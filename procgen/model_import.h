// Where the generation commands' model files come from: the files stored in
// the scene's package, else the package folder on disk. Model paths are
// outside input: backslashes become slashes and a drive letter is dropped;
// absolute paths, ".." components and files whose real location leaves the
// package folder (a link) are refused, as the script's #include files are.
#pragma once

#include <string>

struct ModelLoader;
struct SceneContext;

// The folder the engine's package load set (empty: the working folder).
void setModelImportFolder(const char* folder);
const std::string& modelImportFolder();

// The path in the import form, or false when it is refused.
bool normaliseModelPath(const std::string& text, std::string* path);

// Loads the model file the path names into the loader (a package file
// first, then the folder); false, with one line, when the path is refused,
// no such file exists or the loader rejects it.
bool loadImportModel(SceneContext* scene, ModelLoader* loader, const std::string& text);
