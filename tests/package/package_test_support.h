// Shared helpers of the package reader tests: the fixtures written by the
// Python package writer, loads from disk, memory and the memory package, and
// the loaded-scene dump as a string.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_dump.h"
#include "package/package_objects.h"
#include "package/package_reader.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"

namespace packagetest {

// The folder holding every fixture of tests/assets/package_writer.py, which
// the build writes (the tests only read it).
inline const std::string& fixtureDir()
{
    static const std::string dir = KRU_PACKAGE_FIXTURES;
    return dir;
}

// Whether the cut-and-load loops take a sample of their cuts: only in the
// sanitizer builds, where every cut would take too long (the suite runs every
// one); KRU_EXHAUSTIVE=1 in the environment takes every one there too.
inline bool sampledCuts()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const char* all = std::getenv("KRU_EXHAUSTIVE");
    return !(all && std::string(all) == "1");
#else
    return false;
#endif
}

// The cut lengths a cut-and-load loop tries, from `first` below `end` in steps
// of `step`: every one of them, or with `sample` (sampledCuts() by default;
// the fuzz targets search the rest) every one in the first and last
// `edgeSteps` steps (96 by default), where the header and the last block's
// tail lie, and about `spread` spaced evenly between, with an odd stride so
// that the sample does not follow the blocks' alignment.
inline std::vector<size_t> cutLengths(size_t first, size_t end, size_t step, size_t spread = 240, size_t edgeSteps = 96,
                                      bool sample = sampledCuts())
{
    const size_t edge = edgeSteps * step;
    size_t middleStep = step;
    if (sample && end > first + 2 * edge) {
        const size_t middle = end - first - 2 * edge;
        middleStep = std::max(step, middle / spread) | 1;
    }
    std::vector<size_t> lengths;
    for (size_t n = first; n < end;) {
        lengths.push_back(n);
        const bool inMiddle = n >= first + edge && n + edge < end;
        n += inMiddle ? middleStep : step;
    }
    return lengths;
}

// A scene whose loaded meshes and texture slots are freed with it.
struct LoadedSceneDeleter {
    // Frees what a load put in the scene, leaving the scene itself.
    static void empty(SceneContext* scene)
    {
        releasePackageMeshes(scene);
        if (scene) clearScene(scene, 1);  // the slots a load kept (deferred loads keep their copies)
    }
    void operator()(SceneContext* scene) const
    {
        empty(scene);
        deleteSceneContext(scene);
    }
};
using LoadedScenePtr = std::unique_ptr<SceneContext, LoadedSceneDeleter>;
inline LoadedScenePtr makeLoadedScene() { return LoadedScenePtr(newSceneContext()); }

inline std::string fixturePath(const std::string& kind) { return fixtureDir() + "/" + kind + ".pak"; }

// A file of the fixture folder that the package writer made: a ".pak" that
// is not one of the ".tmp.pak" copies loadBytes writes there for a disk
// load (another test program may be writing or removing one meanwhile).
inline bool isWrittenFixture(const std::string& fileName)
{
    auto endsWith = [&](const char* end) {
        const size_t n = std::strlen(end);
        return fileName.size() > n && fileName.compare(fileName.size() - n, n, end) == 0;
    };
    return endsWith(".pak") && !endsWith(".tmp.pak");
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> fixture(const std::string& kind)
{
    std::vector<uint8_t> bytes = readFile(fixturePath(kind));
    EXPECT_FALSE(bytes.empty()) << kind;
    return bytes;
}

inline std::string dumpOf(const SceneContext* scene)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    writeLoadedSceneDump(scene, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// A deferred-texture load keeps what the end of a load releases (the
// precalculation meshes, the pixel copies and stored images), so that the
// section tests can look at what the reader read.
constexpr uint32_t kKeepLoadData = 0x80000;

enum class From { Disk, Memory, MemoryPackage };

// Loads bytes into the scene from the chosen source (disk: the fixture's
// file of that name is written first).
inline uint8_t loadBytes(SceneContext* scene, const std::vector<uint8_t>& bytes, From from, uint32_t flags = 0,
                         const std::string& name = "cut")
{
    switch (from) {
    case From::Disk: {
        // The process number keeps test programs running side by side off one file.
        std::string path = fixtureDir() + "/" + name + "." + std::to_string(getpid()) + ".tmp.pak";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        uint8_t result = loadScenePackage(scene, path.c_str(), flags);
        std::remove(path.c_str());
        return result;
    }
    case From::Memory:
        return loadScenePackageData(scene, "memory.pak", bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()),
                                    flags);
    case From::MemoryPackage:
        setMemoryPackage(bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data(), int32_t(bytes.size()));
        return loadScenePackage(scene, "not-a-file.pak", flags);
    }
    return 0;
}

inline uint8_t loadFixture(SceneContext* scene, const std::string& kind, uint32_t flags = 0)
{
    return loadScenePackage(scene, fixturePath(kind).c_str(), flags);
}

// Resets the process-wide values a load writes, so that tests do not see
// each other's loads.
inline void resetProcessValues()
{
    mainScene.glowValue = 0;
    setMemoryPackage(nullptr, 0);
}

// The independent inspector (tools/pkginspect.py over the Python layouts)
// run on a package: its exit status, 0 when it walked every section to the
// end of the file with every block inflating and its Adler-32 checked, and
// what it printed.
inline int inspectPackage(const std::string& path, std::string* printed = nullptr)
{
    std::string command = "\"" KRU_PYTHON "\" \"" KRU_SOURCE_DIR "/tools/pkginspect.py\" \"" + path + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    if (printed) *printed = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
inline int inspectStatus(const std::string& path) { return inspectPackage(path); }
inline std::string inspectOutput(const std::string& path)
{
    std::string out;
    inspectPackage(path, &out);
    return out;
}

// Whether the text holds this whole line.
inline bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A folder of the running test's own, named by prefix, process and test
// (a parameterised name's '/' becomes '_'), created.
inline std::string makeTestFolder(const std::string& prefix)
{
    const std::string base = ::testing::TempDir();
    std::string dir = base + prefix + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (size_t i = base.size(); i < dir.size(); i++)
        if (dir[i] == '/') dir[i] = '_';
    mkdir(dir.c_str(), 0755);
    return dir;
}

}  // namespace packagetest
