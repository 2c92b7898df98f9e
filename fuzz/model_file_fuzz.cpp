// Fuzzes the model loader from a memory image through the kind detection (all
// four kinds), then evaluates and applies materials to what loaded.
#include <cstddef>
#include <cstdint>

#include "mesh/model_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ModelLoader loader;
    setModelOption(&loader, 0, 0);
    setModelOption(&loader, 2, 0);
    if (loadModelMemory(&loader, data, size)) {
        applyModelMaterials(&loader);
        evaluateModel(&loader, -1, 0.0f);
    }
    releaseModel(&loader);
    return 0;
}
