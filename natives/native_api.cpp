// The natives' API for script variables, on the runtime's own rules for
// texts, arrays and structures.
#include "natives/native_api.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "script/runtime/script_allocations.h"
#include "script/runtime/string_intrinsics.h"
#include "script/runtime/token_eval.h"
#include "script/trees/native_lookup.h"

namespace {

// The function's own table reference wins over its machine's table; null means neither is present
// and callers must cope.
ScriptFunction* const* functionTableOf(const ScriptFunction* function)
{
    if (function->functionTableRef != nullptr) return function->functionTableRef;
    return function->machine != nullptr ? function->machine->functionTable : nullptr;
}

// The capacity of the program's text local or global whose buffer is `text`; 0 for none.
int64_t ownerCapacity(const ScriptFunction* function, const char* text)
{
    if (function == nullptr) return 0;
    // Variables are matched by buffer address, not by content, and locals come before globals.
    // Borrowed variables carry a count of -1, so the test on count passes over them and finds the
    // one that knows the size.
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
int64_t copyEnded(char* buffer, int64_t room, const char* text)
{
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    // The caller must pass a room of at least 1, as one byte is kept for the terminator. "hello"
    // into 4 bytes gives n = 3, so "hel" is stored and 3 returned.
    const int64_t n = static_cast<int64_t>(length) < room - 1 ? static_cast<int64_t>(length) : room - 1;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

}  // namespace

// The running function takes precedence over the machine's record, so a native without a machine
// at hand may pass null.
ScriptFunction* nativeRunningFunction(ScriptMachine* machine)
{
    if (currentScriptFunction != nullptr) return currentScriptFunction;
    return machine != nullptr ? machine->currentFunction : nullptr;
}

ScriptVariable* nativeFindVariable(ScriptFunction* function, const char* name)
{
    return findScriptVariable(function, name);
}

// The lookup yields a position, which is then resolved through the table or, without one, by
// walking the list. Null covers an unknown name as well as an empty slot.
ScriptFunction* nativeFindFunction(ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return nullptr;
    const int32_t index = findScriptFunctionIndex(function, name);
    if (index < 0 || index >= kScriptMaxFunctions) return nullptr;
    if (ScriptFunction* const* table = functionTableOf(function)) return table[index];
    ScriptFunction* f = function->listHead;  // no table: the same position in the list
    for (int32_t i = 0; f != nullptr && i < index; i++) f = f->next;
    return f;
}

// The reference is the function's index shifted up by kScriptFunctionHandleBase, which
// nativeReferencedFunction subtracts again. Index 3 becomes the base plus 3; -1 means no such
// function.
int32_t nativeFunctionReference(ScriptFunction* function, const char* name)
{
    if (nativeFindFunction(function, name) == nullptr) return -1;
    return kScriptFunctionHandleBase + findScriptFunctionIndex(function, name);
}

ScriptFunction* nativeReferencedFunction(ScriptFunction* function, int32_t reference)
{
    if (function == nullptr || reference < kScriptFunctionHandleBase) return nullptr;
    const int64_t index = static_cast<int64_t>(reference) - kScriptFunctionHandleBase;
    if (index >= kScriptMaxFunctions) return nullptr;
    // With a machine the index must also lie within its filled table; without one only the general
    // maximum bounds it.
    if (function->machine != nullptr && index >= function->machine->functionTableCount) return nullptr;
    ScriptFunction* const* table = functionTableOf(function);
    return table != nullptr ? table[index] : nullptr;
}

// A count of 0 or less says the variable does not know its buffer's size, so the shared registry
// is asked first. Its answer of 0 means not shared and falls through to the runtime's own rule.
int64_t nativeTextCapacity(const ScriptVariable* variable)
{
    if (variable != nullptr && variable->text != nullptr && variable->count <= 0) {
        if (int64_t shared = nativeSharedTextCapacity(variable->text)) return shared;
    }
    return textCapacity(variable);
}

// An argument cell may carry just a pointer, so the size is sought in order: the cell's own count,
// the shared registry, the program variable that holds the same buffer, then the runtime's rule.
int64_t nativeCellTextCapacity(ScriptFunction* function, const ScriptVariable* cell)
{
    if (cell == nullptr || cell->text == nullptr) return 0;
    if (cell->count > 0) return cell->count;
    if (int64_t shared = nativeSharedTextCapacity(cell->text)) return shared;
    if (int64_t owner = ownerCapacity(function, cell->text)) return owner;
    return textCapacity(cell);
}

// For a literal the last byte is withheld, so its terminator stays in place. A literal cell with a
// capacity of 6 offers 5 bytes, and one with a capacity of 1 offers none.
int64_t nativeCellWritableBytes(ScriptFunction* function, const ScriptVariable* cell)
{
    const int64_t capacity = nativeCellTextCapacity(function, cell);
    if (cell == nullptr || !cell->literalText) return capacity;
    return capacity > 1 ? capacity - 1 : 0;
}

// True means that there is a buffer, not that it holds size bytes: an existing one is accepted at
// any length. Callers must still ask for the capacity before writing.
bool nativeEnsureText(ScriptVariable* variable, int64_t size)
{
    if (variable == nullptr) return false;
    if (variable->text != nullptr) return true;
    if (size < 1) size = 1;
    if (size > INT32_MAX) return false;
    // Counted against the running program's allocation limit, as a malloc.
    variable->text = allocateScriptText(currentScriptFunction, variable, static_cast<int32_t>(size));
    if (variable->text == nullptr) return false;
    // The positive count records the size, so later capacity queries need not search for it.
    variable->count = static_cast<int32_t>(size);
    return true;
}

// An existing buffer is kept and the text cut to fit: storing "hello" in a 4-byte variable leaves
// "hel" and returns 3. Use nativeReplaceText when the buffer must follow the length. A result of
// -1 means nothing was written.
int64_t nativeStoreText(ScriptVariable* variable, const char* text)
{
    if (variable == nullptr || variable->type != kVarText) return -1;
    if (text == nullptr) text = "";
    if (!nativeEnsureText(variable, static_cast<int64_t>(std::strlen(text)) + 1)) return -1;
    // Read after nativeEnsureText, because a buffer that was already there may be smaller than the
    // text.
    const int64_t room = nativeTextCapacity(variable);
    if (room <= 0) return -1;
    return copyEnded(variable->text, room, text);
}

// Unlike nativeStoreText this never allocates: a cell whose capacity cannot be found gives -1 and
// stays untouched.
int64_t nativeWriteCellText(ScriptFunction* function, ScriptVariable* cell, const char* text)
{
    const int64_t room = nativeCellTextCapacity(function, cell);
    if (room <= 0) return -1;
    return copyEnded(cell->text, room, text);
}

void nativeReleaseText(ScriptVariable* variable)
{
    if (variable == nullptr || variable->type != kVarText) return;
    if (ownsTextBuffer(variable)) std::free(variable->text);  // a borrowed buffer is only let go
    // Clearing both fields prevents a second free and lets nativeEnsureText allocate afresh.
    variable->text = nullptr;
    variable->count = 0;
}

// The old text is released before the copy, so bytes must not point into the variable's own
// buffer. If this returns false for a text variable, that variable is left empty rather than with
// its former text.
bool nativeReplaceText(ScriptVariable* variable, const void* bytes, int64_t length)
{
    if (variable == nullptr || variable->type != kVarText) return false;
    nativeReleaseText(variable);
    // INT32_MAX itself is refused because length + 1, with the terminator, has to fit in 32 bits.
    if (length < 0 || length >= INT32_MAX) return false;
    char* text = allocateScriptText(currentScriptFunction, variable, static_cast<int32_t>(length + 1));
    if (text == nullptr) return false;
    if (length > 0) std::memcpy(text, bytes, static_cast<size_t>(length));
    text[length] = '\0';
    variable->text = text;
    variable->count = static_cast<int32_t>(length + 1);
    return true;
}

// For structures this is the number of whole records: 48 bytes of a 12-byte structure give 4. An
// unknown definition has size 0 and gives 0 instead of a division by zero.
int64_t nativeElementCount(const ScriptFunction* function, const ScriptVariable* variable)
{
    if (variable == nullptr) return 0;
    switch (variable->type) {
    case kVarIntArray: return variable->intData != nullptr ? arrayElementCount(variable) : 0;
    case kVarFloatArray: return variable->floatData != nullptr ? arrayElementCount(variable) : 0;
    case kVarStruct: {
        const int32_t size = nativeStructSize(function, variable);
        return size > 0 ? nativeVariableBytes(function, variable) / size : 0;
    }
    default: return 0;
    }
}

int32_t nativeRowLength(const ScriptVariable* variable)
{
    if (variable == nullptr || (variable->type != kVarIntArray && variable->type != kVarFloatArray)) return 0;
    // An array with no row length counts as rows of one element, so callers may divide by the
    // result once the type is right.
    return variable->rowLength > 0 ? variable->rowLength : 1;
}

const ScriptStructDef* nativeStructDefinition(const ScriptFunction* function, const ScriptVariable* variable)
{
    if (variable == nullptr || variable->type != kVarStruct) return nullptr;
    return variableStructDef(function, variable);
}

// Returns 0 for a missing definition as well as for a size that is not positive, so one test
// covers both.
int32_t nativeStructSize(const ScriptFunction* function, const ScriptVariable* variable)
{
    const ScriptStructDef* d = nativeStructDefinition(function, variable);
    return d != nullptr && d->byteSize > 0 ? d->byteSize : 0;
}

int64_t nativeVariableBytes(const ScriptFunction* function, const ScriptVariable* variable)
{
    int64_t bytes = 0;
    // The const_cast is sound because nativeVariableStorage only reads the variable's fields.
    nativeVariableStorage(function, const_cast<ScriptVariable*>(variable), &bytes);
    return bytes;
}

// The result and bytes always agree: either a buffer with a positive size, or null with 0. Plain
// ints and floats have no buffer here and give null. The caller may pass null for bytes.
uint8_t* nativeVariableStorage(const ScriptFunction* function, ScriptVariable* variable, int64_t* bytes)
{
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
            // Both array kinds hold 4-byte elements, so 10 elements make 40 bytes.
            size = storage != nullptr ? arrayElementCount(variable) * 4 : 0;
            break;
        case kVarFloatArray:
            storage = reinterpret_cast<uint8_t*>(variable->floatData);
            size = storage != nullptr ? arrayElementCount(variable) * 4 : 0;
            break;
        case kVarStruct:
            // A structure's bytes hang off the same intData pointer that int arrays use.
            storage = reinterpret_cast<uint8_t*>(variable->intData);
            size = structVariableBytes(function, variable);
            break;
        default: break;
        }
    }
    if (storage == nullptr || size <= 0) {
        storage = nullptr;
        size = 0;
    }
    if (bytes != nullptr) *bytes = size;
    return storage;
}

// Writes what fits and returns that number: for 10 elements, first 8 and count 5, two are written.
// A start outside the array writes nothing.
int64_t nativeWriteInts(ScriptVariable* variable, int64_t first, const int32_t* values, int64_t count)
{
    if (variable == nullptr || variable->type != kVarIntArray || values == nullptr) return 0;
    const int64_t elements = nativeElementCount(nullptr, variable);
    if (first < 0 || first >= elements || count <= 0) return 0;
    if (count > elements - first) count = elements - first;
    // memmove, since values may point into the same array.
    std::memmove(variable->intData + first, values, static_cast<size_t>(count) * sizeof(int32_t));
    return count;
}

// The float twin of nativeWriteInts. The type must match exactly; an int array is refused, not
// converted.
int64_t nativeWriteFloats(ScriptVariable* variable, int64_t first, const float* values, int64_t count)
{
    if (variable == nullptr || variable->type != kVarFloatArray || values == nullptr) return 0;
    const int64_t elements = nativeElementCount(nullptr, variable);
    if (first < 0 || first >= elements || count <= 0) return 0;
    if (count > elements - first) count = elements - first;
    std::memmove(variable->floatData + first, values, static_cast<size_t>(count) * sizeof(float));
    return count;
}

// The offset counts bytes, whatever the element type. A text gets exactly these bytes and no added
// terminator, so the caller has to supply one.
int64_t nativeWriteBytes(const ScriptFunction* function, ScriptVariable* variable, int64_t offset, const void* bytes,
                         int64_t count)
{
    int64_t size = 0;
    uint8_t* storage = nativeVariableStorage(function, variable, &size);
    if (storage == nullptr || bytes == nullptr || offset < 0 || offset >= size || count <= 0) return 0;
    if (count > size - offset) count = size - offset;
    std::memmove(storage + offset, bytes, static_cast<size_t>(count));
    return count;
}

// ---- variables by number ----

ScriptVariable* nativeLocalVariable(ScriptFunction* function, int64_t index)
{
    if (function == nullptr || function->locals == nullptr || index < 0 || index >= function->localCount ||
        index >= kScriptMaxVariables)
        return nullptr;
    return &function->locals[index];
}

// The function's own count may lag behind its machine's, so the larger is taken, but only if both
// refer to the same globals array. A count of 3 seen against 5 in the machine gives 5, and the
// result is held within 0 to kScriptMaxVariables.
int32_t nativeGlobalCount(const ScriptFunction* function)
{
    if (function == nullptr || function->globalsRef == nullptr) return 0;
    int32_t count = function->globalCountSeen;
    if (function->machine != nullptr && function->machine->globals == function->globalsRef &&
        function->machine->globalCount > count)
        count = function->machine->globalCount;
    return count < 0 ? 0 : (count > kScriptMaxVariables ? kScriptMaxVariables : count);
}

ScriptVariable* nativeGlobalVariable(ScriptFunction* function, int64_t index)
{
    if (index < 0 || index >= nativeGlobalCount(function)) return nullptr;
    return &function->globalsRef[index];
}

// One number space serves both kinds: numbers below kNativeGlobalNumberBase are locals, the rest
// globals, so the base plus 2 is global 2.
ScriptVariable* nativeNumberedVariable(ScriptFunction* function, int64_t number)
{
    if (number < 0) return nullptr;
    if (number < kNativeGlobalNumberBase) return nativeLocalVariable(function, number);
    return nativeGlobalVariable(function, number - kNativeGlobalNumberBase);
}

// Names are compared exactly, variables without a name are skipped, and the first of several equal
// names wins.
int32_t nativeLocalIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return -1;
    for (int i = 0; function->locals != nullptr && i < function->localCount && i < kScriptMaxVariables; i++) {
        const char* n = function->locals[i].name;
        if (n != nullptr && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

int32_t nativeGlobalIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return -1;
    const int32_t count = nativeGlobalCount(function);
    for (int i = 0; i < count; i++) {
        const char* n = function->globalsRef[i].name;
        if (n != nullptr && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

// Covers plain ints and floats as well, which nativeVariableStorage reports as having no storage.
int64_t nativeVariableSize(const ScriptFunction* function, const ScriptVariable* variable)
{
    if (variable == nullptr) return 0;
    switch (variable->type) {
    case kVarInt:
    case kVarFloat: return 4;
    case kVarText: return nativeTextCapacity(variable);
    case kVarIntArray:
    case kVarFloatArray:
    case kVarStruct: return nativeVariableBytes(function, variable);
    default: return 0;
    }
}

// ---- shared text buffers ----

namespace {

// The registry owns each shared buffer. Entries are never erased while it lives, so a borrowed
// pointer stays valid until the destructor frees them all at program end.
struct SharedTexts {
    std::mutex lock;
    std::unordered_map<const char*, int64_t> capacities;  // buffer -> bytes
    ~SharedTexts()
    {
        for (auto& entry : capacities) std::free(const_cast<char*>(entry.first));
    }
};

SharedTexts& sharedTexts()
{
    // Built on first use, and C++ guarantees that concurrent first calls construct it once.
    static SharedTexts registry;
    return registry;
}

}  // namespace

int64_t nativeSharedTextCapacity(const char* text)
{
    if (text == nullptr) return 0;
    SharedTexts& r = sharedTexts();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.capacities.find(text);
    return found != r.capacities.end() ? found->second : 0;
}

// Moves the text into a registry buffer and leaves the variable a borrower of it. Sharing again
// returns the same pointer, and null means the variable is unchanged.
char* nativeShareText(const ScriptFunction*, ScriptVariable* variable)
{
    if (variable == nullptr || variable->type != kVarText || variable->text == nullptr) return nullptr;
    if (nativeSharedTextCapacity(variable->text) > 0) return variable->text;
    // Only a buffer the variable owns can be handed over; a borrowed one
    // belongs to a variable this one cannot reach.
    if (!ownsTextBuffer(variable)) return nullptr;
    // The registry keeps a copy one byte longer than the capacity, its last
    // byte a terminator nothing writes: code that measures a borrowed text
    // up to its terminator never runs past the buffer.
    const int64_t capacity = variable->count;
    // calloc zeroes the extra byte: a capacity of 16 allocates 17, and byte 16 stays 0 because
    // only 16 are copied and registered.
    char* shared = static_cast<char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    if (shared == nullptr) return nullptr;
    std::memcpy(shared, variable->text, static_cast<size_t>(capacity));
    {
        SharedTexts& r = sharedTexts();
        // The mutex is not recursive, so nativeSharedTextCapacity, which takes it too, must not be
        // called in this block.
        std::lock_guard<std::mutex> hold(r.lock);
        r.capacities[shared] = capacity;
    }
    std::free(variable->text);
    variable->text = shared;
    variable->count = -1;  // borrowed from now on: never freed through the variable
    return shared;
}

// Only buffers known to the registry are accepted, or null, which leaves the variable without a
// text. A refusal comes before the old text is released, so the variable keeps it.
bool nativeBorrowSharedText(ScriptVariable* variable, char* shared)
{
    if (variable == nullptr || variable->type != kVarText) return false;
    if (shared != nullptr && nativeSharedTextCapacity(shared) == 0) return false;
    if (variable->text != shared) nativeReleaseText(variable);
    variable->text = shared;
    variable->count = -1;
    return true;
}

// ---- vector, matrix, pixel and quaternion cells ----

float* nativeCellFloats(const ScriptFunction* function, ScriptVariable* cell, int count)
{
    if (cell == nullptr || cell->type != kVarStruct || count <= 0) return nullptr;
    int64_t bytes = 0;
    uint8_t* storage = nativeVariableStorage(function, cell, &bytes);
    // The whole vector or matrix must fit: 16 floats need 64 bytes, and a smaller structure gives
    // null rather than a partial view.
    if (storage == nullptr || bytes < static_cast<int64_t>(count) * 4) return nullptr;
    return reinterpret_cast<float*>(storage);
}

int32_t nativeCellStructKind(const ScriptVariable* cell)
{
    if (cell == nullptr || cell->type != kVarStruct) return -1;
    return cell->structIndex;
}

// ---- reading texts ----

namespace {

std::string boundedText(const char* text, int64_t capacity)
{
    if (text == nullptr || capacity <= 0) return std::string();
    // The search stops at the capacity, so a text without a terminator yields all its bytes and
    // nothing beyond them is read.
    const void* end = std::memchr(text, '\0', static_cast<size_t>(capacity));
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : static_cast<size_t>(capacity);
    return std::string(text, length);
}

}  // namespace

// The cell's type is not looked at, only its pointer and capacity, whereas nativeVariableText
// insists on a text variable.
std::string nativeCellText(ScriptFunction* function, const ScriptVariable* cell)
{
    if (cell == nullptr) return std::string();
    return boundedText(cell->text, nativeCellTextCapacity(function, cell));
}

std::string nativeVariableText(const ScriptVariable* variable)
{
    if (variable == nullptr || variable->type != kVarText) return std::string();
    return boundedText(variable->text, nativeTextCapacity(variable));
}

// Hands out the cell's own memory, not a copy, so writes show up in the script at once. The
// capacity pointer must not be null, and it is set to 0 whenever the result is null.
char* nativeCellBuffer(ScriptFunction* function, ScriptVariable* cell, int64_t* capacity)
{
    const int64_t room = nativeCellWritableBytes(function, cell);
    *capacity = room > 0 ? room : 0;
    return room > 0 ? cell->text : nullptr;
}
