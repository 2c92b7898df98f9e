// The storage a cell holds now, in the unit an access needs: elements of an
// array, bytes of a structure (from its definition), a text's capacity.
#include "script/trees/cell_storage.h"

#include "script/trees/variable_access.h"

const ScriptStructDef* variableStructDef(const ScriptFunction* function, const ScriptVariable* v)
{
    return function != nullptr ? scriptStructDefinition(function, v) : nullptr;
}

int64_t structVariableBytes(const ScriptFunction* function, const ScriptVariable* v)
{
    if (v == nullptr || v->intData == nullptr) return 0;
    if (v->count > 0) return v->count;
    const ScriptStructDef* d = variableStructDef(function, v);
    if (d == nullptr) return 0;
    if (v->initialBytes > 0) return static_cast<int64_t>(v->initialBytes) * d->byteSize;
    return d->byteSize;  // a cell filled without a size: one element
}
