// Range-checked access to a running function's variables and to the
// structure definition of a variable, shared by the evaluators, the stores,
// the lowerings and the native emitters.
#pragma once

#include "script/compiler/script_machine.h"

// The local ('V'), global ('G') or parameter cell ('P') numbered `index`;
// null for another letter or an index outside its table.
inline ScriptVariable* scriptTableVariable(ScriptFunction* function, unsigned char letter, int index) {
    if (index < 0) return nullptr;
    switch (letter) {
    case 'V':
        return function->locals != nullptr && index < function->localCount && index < kScriptMaxVariables
                   ? &function->locals[index] : nullptr;
    case 'G':
        return function->globalsRef != nullptr && index < kScriptMaxVariables ? &function->globalsRef[index] : nullptr;
    case 'P':
        return index < kScriptMaxParams ? &function->params[index] : nullptr;
    default:
        return nullptr;
    }
}

// The structure definition of `v`; null without a variable, without a
// definition table, or for a definition index the machine does not hold.
inline const ScriptStructDef* scriptStructDefinition(const ScriptFunction* function, const ScriptVariable* v) {
    if (v == nullptr || v->structIndex < 0 || v->structIndex >= kScriptMaxStructs || function->structDefsRef == nullptr)
        return nullptr;
    if (function->structCountRef != nullptr && v->structIndex >= *function->structCountRef) return nullptr;
    return &function->structDefsRef[v->structIndex];
}
