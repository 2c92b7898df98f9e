// Natives of the engine's road: stopping the scene and the program, and
// switching to another package.
#include <cstring>

#include "engine/engine_core.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

// stopKRU, stopAnim, StopAnim and debugKRU share one body: the engine stops
// at its next frame; debugKRU's message is not used.
int32_t stopKRU(ScriptVariable*)
{
    requestEngineStop();
    return 0;
}

int32_t stopModule(ScriptVariable*)
{
    requestEngineStop();
    return 0;
}

// The text of cell 0 copied into `out` (bounded by the cell's count and by
// the buffer); "" when the cell holds none.
const char* textArgument(ScriptVariable* params, char* out, size_t size)
{
    const ScriptVariable& cell = params[0];
    size_t n = 0;
    if (cell.text) n = strnlen(cell.text, cell.count > 0 ? (size_t)cell.count : size - 1);
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(out, cell.text, n);
    out[n] = '\0';
    return out;
}

int32_t executeKRUBody(ScriptVariable* params)
{
    char name[kEnginePathSize];
    int32_t result = executeKRU(textArgument(params, name, sizeof name));
    if (engineRequest.load() == kRequestPackage) notePackageStart(nextPackagePath);
    return result;
}

int32_t cmpExecuteKRUBody(ScriptVariable* params)
{
    char text[kEnginePathSize];
    return cmpExecuteKRU(textArgument(params, text, sizeof text));
}

const NativeBody kEngineRoadBodies[] = {
    {"int debugKRU(char *msg)", stopKRU, nullptr, nullptr},
    {"int stopModule()", stopModule, nullptr, nullptr},
    {"int executeKRU(char *fname)", executeKRUBody, nullptr, nullptr},
    {"int cmpExecuteKRU(char *str)", cmpExecuteKRUBody, nullptr, nullptr},
};

}  // namespace

const NativeFamily engineRoadNativeFamily = {"natives/engine_road.cpp", kEngineRoadBodies,
                                             (int)(sizeof(kEngineRoadBodies) / sizeof(kEngineRoadBodies[0]))};
