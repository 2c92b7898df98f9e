// The natives' API for script variables, on the runtime's own rules for
// texts, arrays and structures.
#include "script/natives/native_api.h"

#include <cstdlib>
#include <cstring>

#include "script/runtime/native_lookup.h"
#include "script/runtime/string_intrinsics.h"
#include "script/runtime/token_eval.h"

namespace {

// The function's own table reference wins over the machine's table. The result is null when
// neither is set, and callers must handle that. The function pointer itself is not tested, so
// callers check it first.
ScriptFunction* const* functionTableOf(const ScriptFunction* function) {
    if (function->functionTableRef != nullptr) return function->functionTableRef;
    return function->machine != nullptr ? function->machine->functionTable : nullptr;
}

// The capacity of the program's text local or global whose buffer is `text`; 0 for none.
int64_t ownerCapacity(const ScriptFunction* function, const char* text) {
    if (function == nullptr) return 0;
    // Matching is by buffer address, not by content, so a pointer into the middle of a text finds
    // no owner. Locals are searched before globals, and both loops stop at the variable limit even
    // if the recorded count is larger.
    for (int i = 0; function->locals != nullptr && i < function->localCount && i < kScriptMaxVariables; i++) {
        const ScriptVariable& v = function->locals[i];
        if (v.type == kVarText && v.text == text && v.count > 0) return v.count;
    }
    for (int i = 0; function->globalsRef != nullptr && i < function->globalCountSeen && i < kScriptMaxVariables; i++) {
        const ScriptVariable& v = function->globalsRef[i];
        if (v.type == kVarText && v.text == text && v.count > 0) return v.count;
    }
    return 0;
}

// Copies `text` into a buffer of `room` bytes, cut and ended; the characters written.
int64_t copyEnded(char* buffer, int64_t room, const char* text) {
    // The room must be at least 1, since the last byte is kept for the terminator; callers turn
    // away smaller rooms first. With room 4, "hello" has length 5, which is not below 3, so n is
    // 3: "hel" is copied and the zero goes to buffer[3]. The source must not overlap the buffer,
    // as memcpy is used.
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    const int64_t n = static_cast<int64_t>(length) < room - 1 ? static_cast<int64_t>(length) : room - 1;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

}  // namespace

// The function recorded as currently running takes precedence; the machine's own record is only
// the fallback, so a null machine is acceptable.
ScriptFunction* nativeRunningFunction(ScriptMachine* machine) {
    if (currentScriptFunction != nullptr) return currentScriptFunction;
    return machine != nullptr ? machine->currentFunction : nullptr;
}

ScriptVariable* nativeFindVariable(ScriptFunction* function, const char* name) {
    return findScriptVariable(function, name);
}

ScriptFunction* nativeFindFunction(ScriptFunction* function, const char* name) {
    if (function == nullptr || name == nullptr) return nullptr;
    const int32_t index = findScriptFunctionIndex(function, name);
    if (index < 0 || index >= kScriptMaxFunctions) return nullptr;
    // When a table exists its entry is final, even a null one; the list is walked only without a
    // table. Index 2 then means following two next links from the list head.
    if (ScriptFunction* const* table = functionTableOf(function)) return table[index];
    ScriptFunction* f = function->listHead;  // no table: the same position in the list
    for (int32_t i = 0; f != nullptr && i < index; i++) f = f->next;
    return f;
}

int32_t nativeFunctionReference(ScriptFunction* function, const char* name) {
    // The lookup runs first so that a name without an actual function gives -1 instead of a
    // reference; it also turns away null arguments before the index is asked for again.
    if (nativeFindFunction(function, name) == nullptr) return -1;
    return kScriptFunctionHandleBase + findScriptFunctionIndex(function, name);
}

ScriptFunction* nativeReferencedFunction(ScriptFunction* function, int32_t reference) {
    if (function == nullptr || reference < kScriptFunctionHandleBase) return nullptr;
    const int64_t index = static_cast<int64_t>(reference) - kScriptFunctionHandleBase;
    if (index >= kScriptMaxFunctions) return nullptr;
    // The machine's count narrows the fixed limit to the table entries in use. Without a machine
    // only the fixed limit applies. Unlike the lookup by name, this one never walks the list, so
    // no table means null.
    if (function->machine != nullptr && index >= function->machine->functionTableCount) return nullptr;
    ScriptFunction* const* table = functionTableOf(function);
    return table != nullptr ? table[index] : nullptr;
}

int64_t nativeTextCapacity(const ScriptVariable* variable) { return textCapacity(variable); }

// The cell's own count is used first, then the count of the program variable that shares the
// buffer, and only then the general capacity rule. A cell that merely borrows a text is thereby
// still limited by its owner's size.
int64_t nativeCellTextCapacity(ScriptFunction* function, const ScriptVariable* cell) {
    if (cell == nullptr || cell->text == nullptr) return 0;
    if (cell->count > 0) return cell->count;
    if (int64_t owner = ownerCapacity(function, cell->text)) return owner;
    return textCapacity(cell);
}

// An existing buffer is kept whatever its size; the requested size matters only when a new one is
// allocated. The zeroed allocation makes the new text empty, and the count is set only after it
// succeeded.
bool nativeEnsureText(ScriptVariable* variable, int64_t size) {
    if (variable == nullptr) return false;
    if (variable->text != nullptr) return true;
    if (size < 1) size = 1;
    if (size > INT32_MAX) return false;
    variable->text = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
    if (variable->text == nullptr) return false;
    variable->count = static_cast<int32_t>(size);
    return true;
}

// Only a variable without a buffer gets one fitted to the text. An existing buffer is never
// enlarged: with a capacity of 4, "abcdef" is stored as "abc" and 3 is returned.
int64_t nativeStoreText(ScriptVariable* variable, const char* text) {
    if (variable == nullptr || variable->type != kVarText) return -1;
    if (text == nullptr) text = "";
    if (!nativeEnsureText(variable, static_cast<int64_t>(std::strlen(text)) + 1)) return -1;
    const int64_t room = nativeTextCapacity(variable);
    if (room <= 0) return -1;
    return copyEnded(variable->text, room, text);
}

int64_t nativeWriteCellText(ScriptFunction* function, ScriptVariable* cell, const char* text) {
    const int64_t room = nativeCellTextCapacity(function, cell);
    // A null cell or one without a buffer has capacity 0 and leaves here, so the cell is
    // dereferenced only after that; nothing is allocated for it.
    if (room <= 0) return -1;
    return copyEnded(cell->text, room, text);
}

void nativeReleaseText(ScriptVariable* variable) {
    if (variable == nullptr || variable->type != kVarText) return;
    // Ownership must be asked before the fields are cleared. Clearing both lets a later store
    // allocate a fresh buffer.
    if (ownsTextBuffer(variable)) std::free(variable->text);  // a borrowed buffer is only let go
    variable->text = nullptr;
    variable->count = 0;
}

bool nativeReplaceText(ScriptVariable* variable, const void* bytes, int64_t length) {
    if (variable == nullptr || variable->type != kVarText) return false;
    // The old text goes first, so a failure below leaves the variable without a text, and the
    // bytes must not come from a buffer this variable owns.
    nativeReleaseText(variable);
    // The count holds length + 1 in 32 bits, so INT32_MAX itself is already too long. Five bytes
    // give a count of 6.
    if (length < 0 || length >= INT32_MAX) return false;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return false;
    if (length > 0) std::memcpy(text, bytes, static_cast<size_t>(length));
    text[length] = '\0';
    variable->text = text;
    variable->count = static_cast<int32_t>(length + 1);
    return true;
}

int64_t nativeElementCount(const ScriptFunction* function, const ScriptVariable* variable) {
    if (variable == nullptr) return 0;
    switch (variable->type) {
    case kVarIntArray: return variable->intData != nullptr ? arrayElementCount(variable) : 0;
    case kVarFloatArray: return variable->floatData != nullptr ? arrayElementCount(variable) : 0;
    case kVarStruct: {
        const int32_t size = nativeStructSize(function, variable);
        // A size of 0 means no usable definition and must not reach the division. Leftover bytes
        // are dropped: 40 bytes of 12-byte structures count as 3 elements.
        return size > 0 ? nativeVariableBytes(function, variable) / size : 0;
    }
    default: return 0;
    }
}

int32_t nativeRowLength(const ScriptVariable* variable) {
    if (variable == nullptr || (variable->type != kVarIntArray && variable->type != kVarFloatArray)) return 0;
    // An array without a row length reports 1, so 0 is left to mean "not an array".
    return variable->rowLength > 0 ? variable->rowLength : 1;
}

const ScriptStructDef* nativeStructDefinition(const ScriptFunction* function, const ScriptVariable* variable) {
    if (variable == nullptr || variable->type != kVarStruct) return nullptr;
    return variableStructDef(function, variable);
}

int32_t nativeStructSize(const ScriptFunction* function, const ScriptVariable* variable) {
    const ScriptStructDef* d = nativeStructDefinition(function, variable);
    return d != nullptr && d->byteSize > 0 ? d->byteSize : 0;
}

int64_t nativeVariableBytes(const ScriptFunction* function, const ScriptVariable* variable) {
    int64_t bytes = 0;
    nativeVariableStorage(function, const_cast<ScriptVariable*>(variable), &bytes);
    return bytes;
}

// Pointer and size agree on return: either both are usable or they are null and 0. The size is
// written even for a null variable. For a text it is the buffer's capacity, not the length of the
// string.
uint8_t* nativeVariableStorage(const ScriptFunction* function, ScriptVariable* variable, int64_t* bytes) {
    int64_t size = 0;
    uint8_t* storage = nullptr;
    if (variable != nullptr) {
        switch (variable->type) {
        case kVarText:
            storage = reinterpret_cast<uint8_t*>(variable->text);
            size = nativeTextCapacity(variable);
            break;
        case kVarIntArray:
            storage = reinterpret_cast<uint8_t*>(variable->intData);
            size = storage != nullptr ? arrayElementCount(variable) * 4 : 0;
            break;
        case kVarFloatArray:
            storage = reinterpret_cast<uint8_t*>(variable->floatData);
            size = storage != nullptr ? arrayElementCount(variable) * 4 : 0;
            break;
        case kVarStruct:
            storage = reinterpret_cast<uint8_t*>(variable->intData);
            size = structVariableBytes(function, variable);
            break;
        default:
            break;
        }
    }
    if (storage == nullptr || size <= 0) {
        storage = nullptr;
        size = 0;
    }
    if (bytes != nullptr) *bytes = size;
    return storage;
}

int64_t nativeWriteInts(ScriptVariable* variable, int64_t first, const int32_t* values, int64_t count) {
    if (variable == nullptr || variable->type != kVarIntArray || values == nullptr) return 0;
    const int64_t elements = nativeElementCount(nullptr, variable);
    if (first < 0 || first >= elements || count <= 0) return 0;
    // Comparing with the remaining elements avoids a sum that could overflow. With 10 elements,
    // first 8 and count 5, only 2 are written and returned. The memmove allows values taken from
    // the same array.
    if (count > elements - first) count = elements - first;
    std::memmove(variable->intData + first, values, static_cast<size_t>(count) * sizeof(int32_t));
    return count;
}

int64_t nativeWriteFloats(ScriptVariable* variable, int64_t first, const float* values, int64_t count) {
    // Only a float array is accepted; an int array gives 0 with no conversion. Clipping works as
    // in the int version.
    if (variable == nullptr || variable->type != kVarFloatArray || values == nullptr) return 0;
    const int64_t elements = nativeElementCount(nullptr, variable);
    if (first < 0 || first >= elements || count <= 0) return 0;
    if (count > elements - first) count = elements - first;
    std::memmove(variable->floatData + first, values, static_cast<size_t>(count) * sizeof(float));
    return count;
}

int64_t nativeWriteBytes(const ScriptFunction* function, ScriptVariable* variable, int64_t offset,
                         const void* bytes, int64_t count) {
    int64_t size = 0;
    uint8_t* storage = nativeVariableStorage(function, variable, &size);
    if (storage == nullptr || bytes == nullptr || offset < 0 || offset >= size || count <= 0) return 0;
    // Offset and count are in bytes, whatever the variable's type: for a 4-element int array of 16
    // bytes, offset 12 and count 8 write 4 bytes. No terminator is added when the target is a
    // text.
    if (count > size - offset) count = size - offset;
    std::memmove(storage + offset, bytes, static_cast<size_t>(count));
    return count;
}
