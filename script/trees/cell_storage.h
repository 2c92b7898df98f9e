// How much storage a cell holds now: the sizes every element access of the
// interpreters, the lowerings and the native code is checked against. A cell's
// `count` means elements for an int or float array, bytes for a structure and
// the buffer's capacity for a text; these routines turn it into the unit an
// access needs, from the cell's type at the moment of the access.
#pragma once

#include <cstdint>
#include <cstring>

#include "script/compiler/script_machine.h"

// Definition of a structure variable, null when its index names none.
const ScriptStructDef* variableStructDef(const ScriptFunction* function, const ScriptVariable* variable);
// Bytes of storage behind a structure variable's data: its `count`, else its
// element count times the definition's size, else one element when it has data.
int64_t structVariableBytes(const ScriptFunction* function, const ScriptVariable* variable);
// Elements of an int or float array (count x rowLength), 0 when unset.
inline int64_t arrayElementCount(const ScriptVariable* v)
{
    if (v == nullptr || v->count <= 0) return 0;
    return static_cast<int64_t>(v->count) * (v->rowLength > 0 ? v->rowLength : 1);
}
// Bytes a text buffer may be read or written over: its `count`, or up to its
// terminator when it has no capacity; 0 without a text.
inline int64_t textCapacity(const ScriptVariable* v)
{
    if (v == nullptr || v->text == nullptr) return 0;
    if (v->count > 0) return v->count;
    return static_cast<int64_t>(std::strlen(v->text)) + 1;
}
// 4-byte elements a cell's int or float storage holds now: an array's
// count x rowLength, a structure's bytes / 4, 0 for any other cell (a scalar,
// a text, a cell never bound). A parameter cell takes its caller's array,
// element count and row length at each binding, so this is the bound of an
// int or float parameter element.
inline int64_t cellWordCapacity(const ScriptVariable* v)
{
    if (v == nullptr) return 0;
    if (v->type == kVarIntArray || v->type == kVarFloatArray) return arrayElementCount(v);
    if (v->type == kVarStruct) return v->count > 0 ? v->count / 4 : 0;
    return 0;
}
