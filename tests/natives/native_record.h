// Test tooling for the natives: the binding-table record of a native, found
// by its signature as the table spells it.
#pragma once

#include <cstring>

#include "bindings/script_bindings.h"

namespace {

// The first native record whose signature is `signature`, or null.
inline const ScriptBinding* nativeRecordOf(const char* signature)
{
    for (int i = 0; i < kScriptNativeCount; i++) {
        const ScriptBinding* r = scriptNativeAt(i);
        if (r != nullptr && r->text != nullptr && std::strcmp(r->text, signature) == 0) return r;
    }
    return nullptr;
}

}  // namespace
