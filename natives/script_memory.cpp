// Script memory natives: byte arithmetic, copies and fills between the
// buffers of named variables, ints and floats at byte offsets of a text,
// stores and copies by variable number, structure copies, sizes, variable
// and function numbers, and the pointer slots that hand one text buffer to
// another variable.
//
// Every offset and count a script passes is checked against the byte size of
// the variable it reaches: an offset outside a buffer is refused (-1 where
// the native has a failure value, else nothing is done) and a count is cut to
// what both buffers hold. memmove works only between resolved buffers.
#include <cmath>
#include <cstring>

#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

constexpr int kPointerSlots = 1024;
char* pointerSlots[kPointerSlots];  // registered shared buffers (native_api.h), or null

ScriptFunction* running() { return nativeRunningFunction(); }

// The buffer of a named text, int array or float array; null (and 0 bytes)
// for a missing variable, another kind or a variable without storage.
uint8_t* namedBuffer(ScriptFunction* function, const char* name, bool textOnly, int64_t* bytes,
                     ScriptVariable** found = nullptr)
{
    *bytes = 0;
    ScriptVariable* v = nativeFindVariable(function, name);
    if (found != nullptr) *found = v;
    if (v == nullptr) return nullptr;
    if (v->type != kVarText && (textOnly || (v->type != kVarIntArray && v->type != kVarFloatArray))) return nullptr;
    return nativeVariableStorage(function, v, bytes);
}

// Element size of an offset into a buffer of `v`: bytes for a text, 4 for arrays.
int64_t offsetUnit(const ScriptVariable* v) { return v->type == kVarText ? 1 : 4; }

int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }

// Copies between two named buffers from byte offsets; -1 for a missing
// buffer or an offset outside one.
int32_t copyBetween(ScriptMachine* machine, const char* destName, int64_t destUnits, const char* srcName,
                    int64_t srcUnits, int64_t nb)
{
    ScriptFunction* f = nativeRunningFunction(machine);
    ScriptVariable *dv = nullptr, *sv = nullptr;
    int64_t dBytes = 0, sBytes = 0;
    uint8_t* d = namedBuffer(f, destName, false, &dBytes, &dv);
    uint8_t* s = namedBuffer(f, srcName, false, &sBytes, &sv);
    if (d == nullptr || s == nullptr) return -1;
    const int64_t dOfs = destUnits * offsetUnit(dv), sOfs = srcUnits * offsetUnit(sv);
    if (dOfs < 0 || dOfs >= dBytes || sOfs < 0 || sOfs >= sBytes) return -1;
    if (nb <= 0) return 0;
    const int64_t n = minOf(nb, minOf(dBytes - dOfs, sBytes - sOfs));
    std::memmove(d + dOfs, s + sOfs, static_cast<size_t>(n));
    return 0;
}

int32_t memoryCopy(ScriptVariable* p, ScriptMachine* m)
{
    return copyBetween(m, p[0].text, 0, p[1].text, 0, p[2].intValue);
}

int32_t memoryCopyOffset(ScriptVariable* p, ScriptMachine* m)
{
    return copyBetween(m, p[0].text, p[1].intValue, p[2].text, p[3].intValue, p[4].intValue);
}

// memmove(dest, destofs, src, srcofs, nb) on the texts passed themselves; a
// quoted literal as dest keeps its terminator.
int32_t memmoveNative(ScriptVariable* p)
{
    ScriptFunction* f = running();
    const int64_t dBytes = nativeCellWritableBytes(f, &p[0]), sBytes = nativeCellTextCapacity(f, &p[2]);
    const int64_t dOfs = p[1].intValue, sOfs = p[3].intValue, nb = p[4].intValue;
    if (dBytes <= 0 || sBytes <= 0 || dOfs < 0 || dOfs >= dBytes || sOfs < 0 || sOfs >= sBytes || nb <= 0) return 0;
    const int64_t n = minOf(nb, minOf(dBytes - dOfs, sBytes - sOfs));
    std::memmove(p[0].text + dOfs, p[2].text + sOfs, static_cast<size_t>(n));
    return 0;
}

// The byte arithmetic of memoryAdd, memorySub and memoryMul over two named texts.
template <typename Op>
int32_t byteArithmetic(ScriptVariable* p, ScriptMachine* machine, Op op)
{
    ScriptFunction* f = nativeRunningFunction(machine);
    int64_t dBytes = 0, sBytes = 0;
    uint8_t* d = namedBuffer(f, p[0].text, true, &dBytes);
    uint8_t* s = namedBuffer(f, p[1].text, true, &sBytes);
    if (d == nullptr || s == nullptr) return -1;
    const int64_t n = minOf(p[2].intValue, minOf(dBytes, sBytes));
    for (int64_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(op(s[i], d[i]));
    return 0;
}

int32_t memoryAdd(ScriptVariable* p, ScriptMachine* m)
{
    return byteArithmetic(p, m, [](int src, int dst) { return src + dst > 255 ? 255 : src + dst; });
}
int32_t memorySub(ScriptVariable* p, ScriptMachine* m)
{
    return byteArithmetic(p, m, [](int src, int dst) { return src - dst < 0 ? 0 : src - dst; });
}
int32_t memoryMul(ScriptVariable* p, ScriptMachine* m)
{
    return byteArithmetic(p, m, [](int src, int dst) { return (src * dst) >> 8; });
}

int32_t fillNamed(ScriptMachine* machine, const char* name, int value, int64_t nb)
{
    int64_t bytes = 0;
    uint8_t* d = namedBuffer(nativeRunningFunction(machine), name, false, &bytes);
    if (d == nullptr) return -1;
    if (nb > 0) std::memset(d, value & 0xff, static_cast<size_t>(minOf(nb, bytes)));
    return 0;
}

int32_t memorySet(ScriptVariable* p, ScriptMachine* m) { return fillNamed(m, p[0].text, p[1].intValue, p[2].intValue); }
int32_t memoryZero(ScriptVariable* p, ScriptMachine* m) { return fillNamed(m, p[0].text, 0, p[1].intValue); }

// Truncation of a float towards zero as an int; values outside the int
// range and NaN give 0 instead of undefined behaviour.
int32_t truncToInt(float f)
{
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
    return static_cast<int32_t>(f);
}

// setMemoryi / setMemoryf: `v` receives the value by its kind, over nb
// elements (bytes of a text) from `offset`, cut to the variable.
void storeByKind(ScriptVariable* v, int64_t offset, int32_t asInt, float asFloat, int64_t nb)
{
    if (v == nullptr) return;
    switch (v->type) {
    case kVarInt: v->intValue = asInt; break;
    case kVarFloat: v->floatValue = asFloat; break;
    case kVarText: {
        const int64_t bytes = nativeTextCapacity(v);
        if (offset < 0 || offset >= bytes || nb <= 0) return;
        std::memset(v->text + offset, asInt & 0xff, static_cast<size_t>(minOf(nb, bytes - offset)));
        break;
    }
    case kVarIntArray:
    case kVarFloatArray: {
        const int64_t elements = nativeElementCount(nullptr, v);
        if (offset < 0 || offset >= elements || nb <= 0) return;
        const int64_t n = minOf(nb, elements - offset);
        for (int64_t i = 0; i < n; i++) {
            if (v->type == kVarIntArray) v->intData[offset + i] = asInt;
            else v->floatData[offset + i] = asFloat;
        }
        break;
    }
    default: break;
    }
}

int32_t setMemoryi(ScriptVariable* p)
{
    storeByKind(nativeNumberedVariable(running(), p[0].intValue), p[1].intValue, p[2].intValue,
                static_cast<float>(p[2].intValue), p[3].intValue);
    return 0;
}

int32_t setMemoryf(ScriptVariable* p)
{
    storeByKind(nativeNumberedVariable(running(), p[0].intValue), p[1].intValue, truncToInt(p[2].floatValue),
                p[2].floatValue, p[3].intValue);
    return 0;
}

// setMemi / setMemf and their global forms: elements of an int (float) array only.
void storeElements(ScriptVariable* v, int type, int64_t offset, int32_t asInt, float asFloat, int64_t nb)
{
    if (v == nullptr || v->type != type) return;
    storeByKind(v, offset, asInt, asFloat, nb);
}

int32_t setMemi(ScriptVariable* p)
{
    storeElements(nativeLocalVariable(running(), p[0].intValue), kVarIntArray, p[1].intValue, p[2].intValue, 0.0f,
                  p[3].intValue);
    return 0;
}
int32_t setMemf(ScriptVariable* p)
{
    storeElements(nativeLocalVariable(running(), p[0].intValue), kVarFloatArray, p[1].intValue, 0, p[2].floatValue,
                  p[3].intValue);
    return 0;
}
int32_t setgMemi(ScriptVariable* p)
{
    storeElements(nativeGlobalVariable(running(), p[0].intValue), kVarIntArray, p[1].intValue, p[2].intValue, 0.0f,
                  p[3].intValue);
    return 0;
}
int32_t setgMemf(ScriptVariable* p)
{
    storeElements(nativeGlobalVariable(running(), p[0].intValue), kVarFloatArray, p[1].intValue, 0, p[2].floatValue,
                  p[3].intValue);
    return 0;
}

// copyMemory: one element of a source or destination, by its kind.
struct ElementRun {
    int kind = 0;  // kVarText, kVarInt (int array or int), kVarFloat (float array or float); 0 none
    uint8_t* bytes = nullptr;
    int32_t* ints = nullptr;
    float* floats = nullptr;
    int64_t count = 0;  // elements reachable from the offset
};

ElementRun elementRun(ScriptVariable* v, int64_t offset)
{
    ElementRun r;
    if (v == nullptr) return r;
    switch (v->type) {
    case kVarIntArray: {
        const int64_t n = nativeElementCount(nullptr, v);
        if (offset < 0 || offset >= n) return r;
        r = {kVarInt, nullptr, v->intData + offset, nullptr, n - offset};
        break;
    }
    case kVarFloatArray: {
        const int64_t n = nativeElementCount(nullptr, v);
        if (offset < 0 || offset >= n) return r;
        r = {kVarFloat, nullptr, nullptr, v->floatData + offset, n - offset};
        break;
    }
    case kVarInt: r = {kVarInt, nullptr, &v->intValue, nullptr, 1}; break;
    case kVarFloat: r = {kVarFloat, nullptr, nullptr, &v->floatValue, 1}; break;
    case kVarText:
        if (v->text == nullptr) return r;
        r = {kVarText, reinterpret_cast<uint8_t*>(v->text), nullptr, nullptr, nativeTextCapacity(v)};
        break;
    default: break;
    }
    return r;
}

int32_t copyMemory(ScriptVariable* p)
{
    ScriptFunction* f = running();
    ElementRun d = elementRun(nativeNumberedVariable(f, p[0].intValue), p[1].intValue);
    ElementRun s = elementRun(nativeNumberedVariable(f, p[2].intValue), p[3].intValue);
    if (d.kind == 0 || s.kind == 0 || p[4].intValue <= 0) return 0;
    const int64_t n = minOf(p[4].intValue, minOf(d.count, s.count));
    // Element by element in increasing order, as the copy has always run
    // (a run overlapping itself within one variable sees what it wrote).
    for (int64_t k = 0; k < n; k++) {
        const int64_t i = k;
        int32_t asInt = 0;
        float asFloat = 0.0f;
        int32_t asByte = 0;
        if (s.kind == kVarInt) {
            asInt = s.ints[i];
            asFloat = static_cast<float>(asInt);
            asByte = asInt & 0xff;
        } else if (s.kind == kVarFloat) {
            asFloat = s.floats[i];
            asInt = truncToInt(asFloat);
            asByte = asInt & 0xff;
        } else {
            asInt = static_cast<int8_t>(s.bytes[i]);
            asFloat = static_cast<float>(asInt);
            asByte = s.bytes[i];
        }
        if (d.kind == kVarInt) d.ints[k] = asInt;
        else if (d.kind == kVarFloat) d.floats[k] = asFloat;
        else d.bytes[k] = static_cast<uint8_t>(asByte);
    }
    return 0;
}

// copyMemi / copyMemf and the global forms: 4-byte elements between the
// storage of two int (float) arrays, cut to both.
int32_t copyWords(ScriptVariable* dv, int64_t dOfs, ScriptVariable* sv, int64_t sOfs, int64_t nb, bool floats)
{
    if (dv == nullptr || sv == nullptr || nb <= 0) return 0;
    const int type = floats ? kVarFloatArray : kVarIntArray;
    if (dv->type != type || sv->type != type) return 0;
    const int64_t dn = nativeElementCount(nullptr, dv), sn = nativeElementCount(nullptr, sv);
    if (dOfs < 0 || dOfs >= dn || sOfs < 0 || sOfs >= sn) return 0;
    const int64_t n = minOf(nb, minOf(dn - dOfs, sn - sOfs));
    void* d = floats ? static_cast<void*>(dv->floatData + dOfs) : static_cast<void*>(dv->intData + dOfs);
    const void* s = floats ? static_cast<void*>(sv->floatData + sOfs) : static_cast<void*>(sv->intData + sOfs);
    std::memmove(d, s, static_cast<size_t>(n) * 4);
    return 0;
}

int32_t copyMemi(ScriptVariable* p)
{
    ScriptFunction* f = running();
    return copyWords(nativeLocalVariable(f, p[0].intValue), p[1].intValue, nativeLocalVariable(f, p[2].intValue),
                     p[3].intValue, p[4].intValue, false);
}
int32_t copyMemf(ScriptVariable* p)
{
    ScriptFunction* f = running();
    return copyWords(nativeLocalVariable(f, p[0].intValue), p[1].intValue, nativeLocalVariable(f, p[2].intValue),
                     p[3].intValue, p[4].intValue, true);
}
int32_t copygMemi(ScriptVariable* p)
{
    ScriptFunction* f = running();
    return copyWords(nativeGlobalVariable(f, p[0].intValue), p[1].intValue, nativeGlobalVariable(f, p[2].intValue),
                     p[3].intValue, p[4].intValue, false);
}
int32_t copygMemf(ScriptVariable* p)
{
    ScriptFunction* f = running();
    return copyWords(nativeGlobalVariable(f, p[0].intValue), p[1].intValue, nativeGlobalVariable(f, p[2].intValue),
                     p[3].intValue, p[4].intValue, true);
}

// moveStruct(a, b): b's value into a when both are structures of one definition.
int32_t moveStruct(ScriptVariable* p)
{
    ScriptFunction* f = running();
    if (p[0].type != kVarStruct || p[1].type != kVarStruct || p[0].structIndex < 0 ||
        p[0].structIndex != p[1].structIndex)
        return 0;
    int64_t dBytes = 0, sBytes = 0;
    uint8_t* d = nativeVariableStorage(f, &p[0], &dBytes);
    const uint8_t* s = nativeVariableStorage(f, &p[1], &sBytes);
    const int64_t size = nativeStructSize(f, &p[0]);
    if (d == nullptr || s == nullptr || size <= 0) return 0;
    std::memmove(d, s, static_cast<size_t>(minOf(size, minOf(dBytes, sBytes))));
    return 0;
}

// moveStructCharPtr(text, struct) or (struct, text): a structure's bytes into
// or out of a text buffer, cut to the buffer and to the structure.
int32_t moveStructCharPtr(ScriptVariable* p)
{
    ScriptFunction* f = running();
    const bool toText = p[0].type == kVarText;
    if (!toText && p[1].type != kVarText) return -1;
    ScriptVariable& text = toText ? p[0] : p[1];
    ScriptVariable& other = toText ? p[1] : p[0];
    if (other.type != kVarStruct) return 0;
    const int64_t room = toText ? nativeCellWritableBytes(f, &text) : nativeCellTextCapacity(f, &text);
    int64_t bytes = 0;
    uint8_t* storage = nativeVariableStorage(f, &other, &bytes);
    const int64_t size = minOf(nativeStructSize(f, &other), bytes);
    if (storage == nullptr || room <= 0 || size <= 0) return 0;
    const size_t n = static_cast<size_t>(minOf(size, room));
    if (toText) std::memmove(text.text, storage, n);
    else std::memmove(storage, text.text, n);
    return 0;
}

int32_t sizeofNative(ScriptVariable* p)
{
    ScriptFunction* f = running();
    const ScriptVariable* v = nativeFindVariable(f, p[0].text);
    return v == nullptr ? -1 : static_cast<int32_t>(minOf(nativeVariableSize(f, v), INT32_MAX));
}

int32_t memoryMachineState(ScriptVariable*)
{
    ScriptFunction* f = running();
    int64_t sum = 4;
    const int32_t count = nativeGlobalCount(f);
    for (int32_t i = 0; i < count; i++) sum += nativeVariableSize(f, nativeGlobalVariable(f, i));
    return static_cast<int32_t>(minOf(sum, INT32_MAX));
}

int32_t getVariableIndex(ScriptVariable* p) { return nativeLocalIndex(running(), p[0].text); }
int32_t getVariableGlobaleIndex(ScriptVariable* p) { return nativeGlobalIndex(running(), p[0].text); }

int32_t getPtr(ScriptVariable* p)
{
    ScriptFunction* f = running();
    const int32_t local = nativeLocalIndex(f, p[0].text);
    if (local >= 0) return local;
    const int32_t global = nativeGlobalIndex(f, p[0].text);
    return global >= 0 ? global + kNativeGlobalNumberBase : -1;
}

int32_t getFunctionIndex(ScriptVariable* p)
{
    const int32_t reference = nativeFunctionReference(running(), p[0].text);
    return reference < 0 ? -1 : reference - kScriptFunctionHandleBase;
}
int32_t getFunctionPtr(ScriptVariable* p) { return nativeFunctionReference(running(), p[0].text); }

// The named text and the 4 bytes at `ofs` of its buffer; kind -1 missing, 0
// not a text (or the offset outside it), 1 found.
int findWord(const char* name, int64_t ofs, uint8_t** at)
{
    ScriptFunction* f = running();
    ScriptVariable* v = nativeFindVariable(f, name);
    if (v == nullptr) return -1;
    if (v->type != kVarText || v->text == nullptr) return 0;
    const int64_t bytes = nativeTextCapacity(v);
    if (ofs < 0 || ofs > bytes - 4) return 0;
    *at = reinterpret_cast<uint8_t*>(v->text) + ofs;
    return 1;
}

int32_t bufferGetInt(ScriptVariable* p)
{
    uint8_t* at = nullptr;
    const int kind = findWord(p[0].text, p[1].intValue, &at);
    if (kind <= 0) return kind;
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

float bufferGetFloat(ScriptVariable* p)
{
    uint8_t* at = nullptr;
    const int kind = findWord(p[0].text, p[1].intValue, &at);
    if (kind <= 0) return static_cast<float>(kind);
    float value;
    std::memcpy(&value, at, 4);
    return value;
}

int32_t bufferSetInt(ScriptVariable* p)
{
    uint8_t* at = nullptr;
    const int kind = findWord(p[0].text, p[1].intValue, &at);
    if (kind < 0) return -1;
    if (kind > 0) std::memcpy(at, &p[2].intValue, 4);
    return 0;
}

int32_t bufferSetFloat(ScriptVariable* p)
{
    uint8_t* at = nullptr;
    const int kind = findWord(p[0].text, p[1].intValue, &at);
    if (kind < 0) return -1;
    if (kind > 0) std::memcpy(at, &p[2].floatValue, 4);
    return 0;
}

// Pointer slot ndx := the buffer of text svar, which from then on is shared
// (owned by the natives' shared-buffer registry, see native_api.h).
int32_t bufferSetCharPtr(ScriptVariable* p)
{
    ScriptFunction* f = running();
    ScriptVariable* v = nativeFindVariable(f, p[1].text);
    if (v == nullptr) return -1;
    if (v->type != kVarText) return 0;
    const int32_t ndx = p[0].intValue;
    if (ndx < 0 || ndx >= kPointerSlots) return 0;
    char* shared = nativeShareText(f, v);
    if (shared == nullptr) return 0;
    pointerSlots[ndx] = shared;
    return 1;
}

// The buffer of text svar := pointer slot ndx (null for a slot outside the
// table or never set); the variable's own buffer is freed first.
int32_t bufferGetCharPtr(ScriptVariable* p)
{
    ScriptVariable* v = nativeFindVariable(running(), p[1].text);
    if (v == nullptr) return -1;
    if (v->type != kVarText) return 0;
    const int32_t ndx = p[0].intValue;
    char* shared = ndx >= 0 && ndx < kPointerSlots ? pointerSlots[ndx] : nullptr;
    return nativeBorrowSharedText(v, shared) ? 1 : 0;
}

const NativeBody kScriptMemoryBodies[] = {
    {"int memoryCopy(char *dest,char *src,int nb)", nullptr, nullptr, memoryCopy},
    {"int memoryCopyOffset(char *dest,int destofs,char *src,int srcofs,int nb)", nullptr, nullptr, memoryCopyOffset},
    {"int memmove(char *dest,int destofs,char *src,int srcofs,int nb)", memmoveNative, nullptr, nullptr},
    {"int memoryAdd(char *dest,char *src,int nb)", nullptr, nullptr, memoryAdd},
    {"int memorySub(char *dest,char *src,int nb)", nullptr, nullptr, memorySub},
    {"int memoryMul(char *dest,char *src,int nb)", nullptr, nullptr, memoryMul},
    {"int memorySet(char *dest,int value,int nb)", nullptr, nullptr, memorySet},
    {"int memoryZero(char *dest,int nb)", nullptr, nullptr, memoryZero},
    {"int setMemoryi(int nvar,int offset,int value,int nb)", setMemoryi, nullptr, nullptr},
    {"int setMemoryf(int nvar,int offset,float value,int nb)", setMemoryf, nullptr, nullptr},
    {"int setMemi(int nvar,int offset,int value,int nb)", setMemi, nullptr, nullptr},
    {"int setMemf(int nvar,int offset,float value,int nb)", setMemf, nullptr, nullptr},
    {"int setgMemi(int nvar,int offset,int value,int nb)", setgMemi, nullptr, nullptr},
    {"int setgMemf(int nvar,int offset,float value,int nb)", setgMemf, nullptr, nullptr},
    {"int copyMemory(int nvar1,int offset1,int nvar2,int offset2,int nb)", copyMemory, nullptr, nullptr},
    {"int copyMemi(int nvar1,int offset1,int nvar2,int offset2,int nb)", copyMemi, nullptr, nullptr},
    {"int copyMemf(int nvar1,int offset1,int nvar2,int offset2,int nb)", copyMemf, nullptr, nullptr},
    {"int copygMemi(int nvar1,int offset1,int nvar2,int offset2,int nb)", copygMemi, nullptr, nullptr},
    {"int copygMemf(int nvar1,int offset1,int nvar2,int offset2,int nb)", copygMemf, nullptr, nullptr},
    {"int moveStruct(...)", moveStruct, nullptr, nullptr},
    {"int moveStructCharPtr(...)", moveStructCharPtr, nullptr, nullptr},
    {"int sizeof(char *svar)", sizeofNative, nullptr, nullptr},
    {"int memoryMachineState()", memoryMachineState, nullptr, nullptr},
    {"int getVariableIndex(char *_name)", getVariableIndex, nullptr, nullptr},
    {"int getVariableGlobaleIndex(char *_name)", getVariableGlobaleIndex, nullptr, nullptr},
    {"int getPtr(char *_name)", getPtr, nullptr, nullptr},
    {"int getFunctionIndex(char *_sfn)", getFunctionIndex, nullptr, nullptr},
    {"int getFunctionPtr(char *_sfn)", getFunctionPtr, nullptr, nullptr},
    {"int bufferGetInt(char *svar,int ofs)", bufferGetInt, nullptr, nullptr},
    {"float bufferGetFloat(char *svar,int ofs)", nullptr, bufferGetFloat, nullptr},
    {"int bufferSetInt(char *svar,int ofs,int value)", bufferSetInt, nullptr, nullptr},
    {"int bufferSetFloat(char *svar,int ofs,float value)", bufferSetFloat, nullptr, nullptr},
    {"int bufferSetCharPtr(int ndx,char *svar)", bufferSetCharPtr, nullptr, nullptr},
    {"int bufferGetCharPtr(int ndx,char *svar)", bufferGetCharPtr, nullptr, nullptr},
};

}  // namespace

void clearPointerSlots()
{
    for (char*& slot : pointerSlots) slot = nullptr;
}

const NativeFamily scriptMemoryNativeFamily = {"natives/script_memory.cpp", kScriptMemoryBodies,
                                               (int)(sizeof(kScriptMemoryBodies) / sizeof(kScriptMemoryBodies[0]))};
