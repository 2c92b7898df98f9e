// kru-pkgdump [--memory] [--flags HEX] FILE
// Loads a scene package into a fresh scene without a render device and
// prints the loaded-scene dump. --memory reads the file into memory first and
// loads the memory image. Exit 0 when the load succeeded, 1 when it failed,
// 2 on a usage error or an unreadable file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/package_dump.h"
#include "package/package_objects.h"
#include "package/package_reader.h"
#include "scene/scene_context.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kru-pkgdump [--memory] [--flags HEX] FILE\n");
    return 2;
}

bool readWholeFile(const char* path, std::vector<uint8_t>* bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    bool memory = false;
    uint32_t flags = 0;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--memory") == 0) {
            memory = true;
        } else if (std::strcmp(argv[i], "--flags") == 0) {
            if (++i >= argc) return usage();
            char* end = nullptr;
            unsigned long value = std::strtoul(argv[i], &end, 16);
            if (!end || *end || end == argv[i] || value > 0xFFFFFFFFul) return usage();
            flags = uint32_t(value);
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();

    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, &bytes)) {
        std::fprintf(stderr, "kru-pkgdump: cannot read %s\n", path);
        return 2;
    }
    if (memory && (bytes.empty() || bytes.size() > 0x7FFFFFFFu)) {
        std::fprintf(stderr, "kru-pkgdump: %s cannot be loaded from memory (%zu bytes)\n", path, bytes.size());
        return 2;
    }
    SceneContextPtr scene = makeSceneContext();
    if (!scene) {
        std::fprintf(stderr, "kru-pkgdump: out of memory\n");
        return 2;
    }
    uint8_t result = memory ? loadScenePackageData(scene.get(), path, bytes.data(), int32_t(bytes.size()), flags)
                            : loadScenePackage(scene.get(), path, flags);
    std::printf("result %d\n", result);
    writeLoadedSceneDump(scene.get(), stdout);
    // The loaded meshes, parts and texture pixels belong to the package reader:
    // released here so the scene record goes without leaving them behind.
    releasePackageMeshes(scene.get());
    return result == kPackageLoadFailed ? 1 : 0;
}
