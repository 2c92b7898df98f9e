// kru-pkgdump [--memory] [--flags HEX] FILE
// Loads a scene package into a fresh scene without a render device and
// prints the loaded-scene dump. --memory reads the file into memory first and
// loads the memory image. Exit 0 when the load succeeded, 1 when it failed
// (the reader refused the package, or its input ended early: cut short, or a
// block that does not decode; the reader's line says which), 2 on a usage
// error or an unreadable file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/package_dump.h"
#include "package/package_objects.h"
#include "package/package_reader.h"
#include "scene/scene_context.h"

namespace {

constexpr const char* kUsage = "usage: kru-pkgdump [--memory] [--flags HEX] FILE\n";

int usage(const char* why)
{
    if (why) std::fprintf(stderr, "kru-pkgdump: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs(
        "Loads the scene package FILE into a fresh scene (no render device) and prints the loaded-scene\n"
        "dump: header fields, text, preview size, scripts (size, CRC-32), settings, links, camera and\n"
        "colours, stored files, the 448 average colours and the point-cloud size.\n"
        "  --memory     load a memory image of the file instead of the file\n"
        "  --flags HEX  the load flags (default 0)\n"
        "Exit 0 when the load succeeded; 1 when the reader refused the package or its input ended early\n"
        "(cut short, or a block that does not decode; the reader's line says where); 2 on usage errors\n"
        "and files that cannot be read.\n",
        stdout);
    return 0;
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
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return help();
        } else if (std::strcmp(argv[i], "--memory") == 0) {
            memory = true;
        } else if (std::strcmp(argv[i], "--flags") == 0) {
            if (++i >= argc) return usage("--flags needs a hexadecimal word");
            char* end = nullptr;
            unsigned long value = std::strtoul(argv[i], &end, 16);
            if (!end || *end || end == argv[i] || argv[i][0] == '-' || value > 0xFFFFFFFFul)
                return usage("--flags needs a hexadecimal word");
            flags = uint32_t(value);
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (!path) {
            path = argv[i];
        } else {
            return usage("one package at a time");
        }
    }
    if (!path) return usage("no package named");

    std::vector<uint8_t> bytes;
    errno = 0;
    if (!readWholeFile(path, &bytes)) {
        std::fprintf(stderr, "kru-pkgdump: cannot read %s: %s\n", path, std::strerror(errno ? errno : EIO));
        return 2;
    }
    if (memory && (bytes.empty() || bytes.size() > 0x7FFFFFFFu)) {
        std::fprintf(stderr, "kru-pkgdump: %s cannot be loaded from memory (%zu bytes)\n", path, bytes.size());
        return 2;
    }
    // The reader takes any bytes for a package; a file that does not start as
    // one is said to be no package before the reader's own lines.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "KRU", 4) != 0)
        std::fprintf(stderr,
                     "kru-pkgdump: %s is not a scene package (it does not begin with \"KRU\" and a NUL); read "
                     "as one all the same\n",
                     path);
    SceneContextPtr scene = makeSceneContext();
    if (!scene) {
        std::fprintf(stderr, "kru-pkgdump: out of memory\n");
        return 2;
    }
    uint8_t result = memory ? loadScenePackageData(scene.get(), path, bytes.data(), int32_t(bytes.size()), flags)
                            : loadScenePackage(scene.get(), path, flags);
    // The reader's lines (a refusal, or where the input ended) are on the
    // standard error before the dump.
    const PackageInputEnd end = lastPackageInputEnd();
    std::fflush(stderr);
    std::printf("result %d\n", result);
    writeLoadedSceneDump(scene.get(), stdout);
    // The loaded meshes, parts and texture pixels belong to the package reader:
    // released here so the scene record goes without leaving them behind.
    releasePackageMeshes(scene.get());
    return result == kPackageLoadFailed || end.section ? 1 : 0;
}
