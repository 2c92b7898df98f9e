// Range-checked access to a running function's variables and to the
// structure definition of a variable, shared by the evaluators, the stores,
// the lowerings and the native emitters.
#pragma once

#include "script/compiler/script_machine.h"

// The local ('V'), global ('G') or parameter cell ('P') numbered `index`;
// null for another letter or an index outside its table.
inline ScriptVariable* scriptTableVariable(ScriptFunction* function, unsigned char letter, int index)
{
    if (index < 0) return nullptr;
    switch (letter) {
    case 'V':
        return function->locals != nullptr && index < function->localCount && index < kScriptMaxVariables
                   ? &function->locals[index]
                   : nullptr;
    case 'G':
        return function->globalsRef != nullptr && index < kScriptMaxVariables ? &function->globalsRef[index] : nullptr;
    case 'P': return index < kScriptMaxParams ? &function->params[index] : nullptr;
    default: return nullptr;
    }
}

// The same cell as the compiler sees it: a global must be one declared so far
// (below `globalCountSeen`) and a parameter one of the function's own.
inline const ScriptVariable* scriptDeclaredVariable(const ScriptFunction* function, unsigned char letter, int index)
{
    if ((letter == 'G' && index >= function->globalCountSeen) || (letter == 'P' && index >= function->paramCount))
        return nullptr;
    return scriptTableVariable(const_cast<ScriptFunction*>(function), letter, index);
}
inline ScriptVariable* scriptDeclaredVariable(ScriptFunction* function, unsigned char letter, int index)
{
    return const_cast<ScriptVariable*>(
        scriptDeclaredVariable(static_cast<const ScriptFunction*>(function), letter, index));
}

// The local or global a two-byte token ('V' or 'G', index + 128) names, as
// the compiler sees it; null for another token.
inline ScriptVariable* scriptTokenVariable(ScriptFunction* function, const char* token)
{
    if (token == nullptr || (token[0] != 'V' && token[0] != 'G') || token[1] == '\0') return nullptr;
    return scriptDeclaredVariable(function, token[0], (static_cast<unsigned char>(token[1]) + 128) % 256);
}

// The structure definition of `v`; null without a variable, without a
// definition table, or for a definition index the machine does not hold.
inline const ScriptStructDef* scriptStructDefinition(const ScriptFunction* function, const ScriptVariable* v)
{
    if (v == nullptr || v->structIndex < 0 || v->structIndex >= kScriptMaxStructs || function->structDefsRef == nullptr)
        return nullptr;
    if (function->structCountRef != nullptr && v->structIndex >= *function->structCountRef) return nullptr;
    return &function->structDefsRef[v->structIndex];
}
