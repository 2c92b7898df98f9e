// The work behind the texture methods of pixel variables (Peek, Poke, Set,
// Blt; script/runtime/texture_bytes.h): the pixel bytes of `currentScene`'s
// texture tables, upload marks raised in `textureScene`. Installed into the
// runtime by installNativeHooks.
#pragma once

#include <cstdint>

#include "script/runtime/texture_bytes.h"

// accessTextureBytes's arguments, result and rules, over the scene's tables.
int32_t sceneTextureBytes(const ScriptVariable* handle, int table, int a1, int a2, int a3, int a4, int a5, int a6,
                          int operation, const char* functionName);
