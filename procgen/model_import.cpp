// Looking up and loading the model files named by generation commands.
#include "procgen/model_import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "assets/package_files.h"
#include "mesh/model_loader.h"
#include "platform/debug_print.h"
#include "platform/find_file.h"
#include "scene/scene_context.h"

namespace {

// Turns a model path written in a command into a loaded model. loadImportModel normalises the
// text, asks the scene's package for the bare file name, and goes to disk under importFolder when
// the package has no such entry. A disk file is checked by its real location before the loader
// opens it. importFolder is process-wide, so it has to be set before the first load that relies on
// it.
std::string importFolder;

// Whether the real location of path lies inside folder and is a regular file.
bool insideFolder(const std::string& folder, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // canonical resolves links and fails on a missing path, so the comparison below works on real
    // locations.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path base = fs::canonical(folder.empty() ? fs::current_path(ec) : fs::path(folder), ec);
    if (ec) return false;
    // Compared component by component, not as text: base /data/pack is no prefix of
    // /data/package/a.x. A path equal to the folder itself leaves r at the end and is refused.
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (b != base.end() || r == real.end()) return false;
    return fs::is_regular_file(real, ec);
}

}  // namespace

void setModelImportFolder(const char* folder) { importFolder = folder ? folder : ""; }

const std::string& modelImportFolder() { return importFolder; }

// Writes *path only on success. "C:\a\b.x" becomes "/a/b.x" and is refused as absolute, while
// "C:a.x" becomes "a.x" and passes.
bool normaliseModelPath(const std::string& text, std::string* path)
{
    std::string p = text;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.erase(0, 2);
    if (p.empty() || p[0] == '/') return false;
    size_t start = 0;
    // Tests whole components, so "a/../b" is refused but "a..b" passes. For the last component
    // find gives npos, which min cuts to the size, and the next start then ends the loop.
    while (start <= p.size()) {
        const size_t end = std::min(p.find('/', start), p.size());
        if (p.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    *path = p;
    return true;
}

bool loadImportModel(SceneContext* scene, ModelLoader* loader, const std::string& text)
{
    std::string path;
    if (!normaliseModelPath(text, &path)) {
        debugPrintf("model file \"%s\" refused: outside the package folder\n", text.c_str());
        return false;
    }
    // The package is searched without folders: "props/chair.x" is looked up as "chair.x".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Once the package has an entry of that name it decides the result; a failed load does not
    // fall back to disk.
    if (const PackageFileEntry* stored = findPackageFile(scene, name.c_str())) {
        if (stored->data && stored->length > 0 && loadModelMemory(loader, stored->data, size_t(stored->length)))
            return true;
        debugPrintf("model file \"%s\" of the package does not load\n", path.c_str());
        return false;
    }
    std::string found;
    const std::string onDisk = importFolder.empty() ? path : importFolder + "/" + path;
    if (!findFileIgnoringCase(onDisk, found)) {
        debugPrintf("model file \"%s\" not found\n", path.c_str());
        return false;
    }
    if (!insideFolder(importFolder, found)) {
        debugPrintf("model file \"%s\" refused: outside the package folder\n", path.c_str());
        return false;
    }
    if (!loadModelFile(loader, found.c_str())) {
        debugPrintf("model file \"%s\" does not load\n", path.c_str());
        return false;
    }
    return true;
}
