// Fuzzes the package reader over memory images: the input's last byte picks
// the load flags and whether the image is handed over as a memory block or
// as the process memory package; the rest is the package.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/package_objects.h"
#include "package/package_reader.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"

namespace {

const uint32_t kFlagChoices[8] = {0, 0x10000, 0x8000, 0x8, 0x40 | 0x1, 0x2000, 0x20000, 0x200000};

SceneContext* fuzzScene()
{
    static SceneContext* scene = newSceneContext();
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader's one-line reports would flood the fuzzer's output.
    setPackageLoadLog(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 24)) return 0;
    uint8_t choice = data[size - 1];
    size_t length = size - 1;
    if (length == 0) return 0;  // a zero-length block would read the file at the path
    // A copy of exactly the package's bytes, so that a read past its end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    std::memcpy(copy, data, length);
    SceneContext* scene = fuzzScene();
    uint32_t flags = kFlagChoices[choice & 7] | ((choice & 16) ? 0x4000u : 0u) | ((choice & 32) ? 0x80000u : 0u);
    if (choice & 8) {
        setMemoryPackage(copy, int32_t(length));
        loadScenePackage(scene, "fuzz.pak", flags);
        setMemoryPackage(nullptr, 0);
    } else {
        loadScenePackageData(scene, "fuzz.pak", copy, int32_t(length), flags);
    }
    // Flag 0x200000 keeps what earlier inputs loaded; empty the scene so that
    // the stored files do not pile up over a run.
    // The meshes, bone trees and part records go first: clearing only
    // forgets them.
    releasePackageMeshes(scene);
    clearScene(scene, 1);
    std::free(copy);
    return 0;
}
