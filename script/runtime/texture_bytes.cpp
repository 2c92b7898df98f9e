// The texture methods of pixel variables, handed to the routine installed
// for the scene's texture tables.
#include "script/runtime/texture_bytes.h"

#include <atomic>

namespace {

std::atomic<ScriptTextureBytesRoutine> textureBytesRoutine{nullptr};

}  // namespace

void setTextureBytesRoutine(ScriptTextureBytesRoutine routine)
{
    textureBytesRoutine.store(routine, std::memory_order_release);
}

int32_t accessTextureBytes(const ScriptVariable* handle, int table, int a1, int a2, int a3, int a4, int a5, int a6,
                           int operation, const char* functionName)
{
    ScriptTextureBytesRoutine routine = textureBytesRoutine.load(std::memory_order_acquire);
    if (!routine) return -1;  // no scene: the slot is unused
    return routine(handle, table, a1, a2, a3, a4, a5, a6, operation, functionName);
}
