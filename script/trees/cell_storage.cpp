#include "script/trees/cell_storage.h"

#include <cstring>

#include "script/trees/variable_access.h"

const ScriptStructDef* variableStructDef(const ScriptFunction* function, const ScriptVariable* v) {
    return function != nullptr ? scriptStructDefinition(function, v) : nullptr;
}

int64_t structVariableBytes(const ScriptFunction* function, const ScriptVariable* v) {
    if (v == nullptr || v->intData == nullptr) return 0;
    if (v->count > 0) return v->count;
    const ScriptStructDef* d = variableStructDef(function, v);
    if (d == nullptr) return 0;
    if (v->initialBytes > 0) return static_cast<int64_t>(v->initialBytes) * d->byteSize;
    return d->byteSize;  // a cell filled without a size: one element
}

int64_t arrayElementCount(const ScriptVariable* v) {
    if (v == nullptr || v->count <= 0) return 0;
    return static_cast<int64_t>(v->count) * (v->rowLength > 0 ? v->rowLength : 1);
}

int64_t textCapacity(const ScriptVariable* v) {
    if (v == nullptr || v->text == nullptr) return 0;
    if (v->count > 0) return v->count;
    return static_cast<int64_t>(std::strlen(v->text)) + 1;
}

int64_t cellWordCapacity(const ScriptVariable* v) {
    if (v == nullptr) return 0;
    if (v->type == kVarIntArray || v->type == kVarFloatArray) return arrayElementCount(v);
    if (v->type == kVarStruct) return v->count > 0 ? v->count / 4 : 0;
    return 0;
}
