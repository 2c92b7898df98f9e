// Native expression and condition emitters over annotated expression trees:
// the float cell form, the int cell form, the FPU stack form, assignments,
// conditions and the arguments and calls of natives.
#include "script/native_code/jit_emit.h"

#include <cstddef>
#include <cstring>

#include "script/compiler/compile_messages.h"
#include "script/lowering/op_list.h"
#include "script/lowering/op_lower.h"
#include "script/trees/cell_storage.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

const char* const kMsgMissingTree = "missspelling of definitions";

// Calls of natives emitted on this thread (see jitNativeCallsEmitted).
thread_local uint64_t nativeCallsEmitted = 0;

constexpr int kIntResultTemp = 127;  // int result of a call in the stack form

bool hasIntCell(const ScriptExprNode* n) { return n != nullptr && n->intCell != nullptr; }
bool hasFloatCell(const ScriptExprNode* n) { return n != nullptr && n->intCell == nullptr && n->floatCell != nullptr; }

void fail(JitBuffer* b) { b->failed = true; }

int missing(JitBuffer* b, int offset)
{
    reportCompileError(kMsgMissingTree, "");
    fail(b);
    return offset;
}

// Next free temporary of a kind; past the last cell the buffer fails (the
// returned index stays inside the area, the code is never used).
int takeTemp(int32_t* count, JitBuffer* b)
{
    if (*count < 0 || *count >= kJitTempCells) {
        fail(b);
        return kJitTempCells - 1;
    }
    return (*count)++;
}

// Cell of a temporary; an index past the area (the buffer has failed then)
// stays on the last cell.
int clampTemp(int t) { return t >= 0 && t < kJitTempCells ? t : kJitTempCells - 1; }
float* floatTemp(ScriptFunction* f, int t) { return f->floatTemps + clampTemp(t); }
int32_t* intTemp(ScriptFunction* f, int t) { return f->intTemps + clampTemp(t); }

// ---- values EAX still holds -------------------------------------------------------------

constexpr int kEaxMoveBytes = 9;  // mov eax, [moffs64] / mov [moffs64], eax

bool isPlaceholder8(const uint8_t* p)
{
    uint64_t bits = 0;
    std::memcpy(&bits, p, 8);
    return bits == kJitPlaceholder8;
}
// The template's code starts by loading its first placeholder's cell into EAX.
bool startsWithEaxLoad(const JitTemplate& t)
{
    return jitTemplateLength(t) >= kEaxMoveBytes && t.order[0] == 'P' && t.bytes[0] == 0xA1 &&
           isPlaceholder8(t.bytes + 1);
}
// Its last instruction stores EAX into its last placeholder's cell (a 64-bit
// store, with a REX prefix, does not count).
bool endsWithEaxStore(const JitTemplate& t)
{
    const int n = jitTemplateLength(t);
    const size_t places = std::strlen(t.order);
    if (n < kEaxMoveBytes || places == 0 || t.order[places - 1] != 'P') return false;
    const uint8_t* last = t.bytes + n - kEaxMoveBytes;
    return last[0] == 0xA3 && isPlaceholder8(last + 1) && (n == kEaxMoveBytes || last[-1] != 0x48);
}

// Emit one template (shorthand).
int put(ScriptFunction* f, JitBuffer* b, int offset, const JitTemplate& t, std::initializer_list<JitValue> v)
{
    return emitTemplate(f, b, offset, t, v);
}

// ---- variables, definitions and element bases -------------------------------------

ScriptVariable* variableByLetter(ScriptFunction* f, char letter, int index)
{
    if (index < 0) return nullptr;
    switch (letter) {
    case 'V':
        return f->locals != nullptr && index < f->localCount && index < kScriptMaxVariables ? &f->locals[index]
                                                                                            : nullptr;
    case 'G':
        return f->globalsRef != nullptr && index < f->globalCountSeen && index < kScriptMaxVariables
                   ? &f->globalsRef[index]
                   : nullptr;
    case 'P': return index < f->paramCount && index < kScriptMaxParams ? &f->params[index] : nullptr;
    default: return nullptr;
    }
}

char letterOfKind(int kind)
{
    switch (kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD: return 'V';
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD: return 'G';
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD: return 'P';
    default: return 0;
    }
}

// Word offset of the node's field in its definition; -1 when there is none.
int fieldWordOffset(const ScriptStructDef* d, const ScriptExprNode* node)
{
    if (d == nullptr || node->fieldIndex < 0 || node->fieldIndex >= d->fieldCount ||
        node->fieldIndex >= kScriptFieldSlots)
        return -1;
    return d->fieldOffsets[node->fieldIndex];
}

bool isElementKind(int k)
{
    return (k >= EXPR_INT_LOCAL_ELEMENT && k <= EXPR_INT_PARAM_ELEMENT) || k == EXPR_TEXT_LOCAL_BYTE ||
           k == EXPR_TEXT_GLOBAL_BYTE || k == EXPR_TEXT_PARAM_BYTE ||
           (k >= EXPR_FLOAT_LOCAL_ELEMENT && k <= EXPR_FLOAT_PARAM_ELEMENT);
}
bool isFieldKind(int k)
{
    return k == EXPR_INT_GLOBAL_FIELD || k == EXPR_FLOAT_GLOBAL_FIELD || k == EXPR_INT_LOCAL_FIELD ||
           k == EXPR_FLOAT_LOCAL_FIELD || k == EXPR_INT_PARAM_FIELD || k == EXPR_FLOAT_PARAM_FIELD;
}
bool isIntFieldKind(int k)
{
    return k == EXPR_INT_GLOBAL_FIELD || k == EXPR_INT_LOCAL_FIELD || k == EXPR_INT_PARAM_FIELD;
}

// A structure field operand resolved at compile time.
struct FieldPlace {
    bool param = false;
    ScriptVariable* variable = nullptr;
    int32_t wordOffset = 0;
    int32_t strideBytes = 0;  // definition byte size, two low bits cleared
    int32_t strideWords = 0;
    void* field = nullptr;  // element 0's field (global and local structures)
};

bool findField(ScriptFunction* f, const ScriptExprNode* node, FieldPlace* p)
{
    const char letter = letterOfKind(node->kind);
    p->param = letter == 'P';
    p->variable = variableByLetter(f, letter, node->index);
    const ScriptStructDef* d = scriptStructDefinition(f, p->variable);
    p->wordOffset = fieldWordOffset(d, node);
    if (p->variable == nullptr || d == nullptr || p->wordOffset < 0) return false;
    p->strideBytes = d->byteSize & ~3;
    p->strideWords = d->byteSize / 4;
    if (!p->param) {
        if (p->variable->intData == nullptr) return false;
        // Without an element index the field must lie inside the variable's storage.
        if (node->link == nullptr && p->variable->count > 0 && (p->wordOffset + 1) * 4 > p->variable->count)
            return false;
        p->field = p->variable->intData + p->wordOffset;
    }
    return true;
}

// The place of a field read; false, with the buffer failed, where the field
// cannot be read from compiled code.
bool resolveField(ScriptFunction* f, JitBuffer* b, const ScriptExprNode* node, FieldPlace* p)
{
    if (findField(f, node, p)) return true;
    fail(b);
    return false;
}

// The array an element read names; null, with the buffer failed, for an
// unknown variable or an engine global (engine globals are not arrays).
ScriptVariable* elementArray(ScriptFunction* f, JitBuffer* b, const ScriptExprNode* node)
{
    ScriptVariable* v = nullptr;
    if (node->kind != EXPR_INT_BINDING_ELEMENT && node->kind != EXPR_FLOAT_BINDING_ELEMENT)
        v = variableByLetter(f, letterOfKind(node->kind), node->index);
    if (v == nullptr) fail(b);
    return v;
}

// ---- index guards of element reads -----------------------------------------------------

// Called from generated code when an element index lies outside its array.
void jitReadFault(const char* functionName) { reportIndexOutOfBounds(functionName); }

// Element count an index is checked against. Texts and parameter arrays are
// checked at run time against what their cell holds then (jitTextIndex,
// jitArrayIndex) and get the unknown bound here, which still refuses negative
// and absurd indexes.
uint32_t elementBound(const ScriptVariable* v, bool structure, bool param)
{
    if (v == nullptr || param) return static_cast<uint32_t>(kScriptOpUnknownBound);
    const int32_t bound = structure             ? (v->initialBytes >= 0 ? v->initialBytes : kScriptOpUnknownBound)
                          : v->type == kVarText ? kScriptOpUnknownBound
                                                : arrayBoundOf(v);
    return static_cast<uint32_t>(bound >= 0 ? bound : kScriptOpUnknownBound);
}

// One element read behind a bounds guard:
//   mov eax,[index]; <for a text or a parameter array: the storage index call>; cmp eax,bound; jb read
//   push rdi; mov rdi,name; mov rax,jitReadFault; call rax; pop rdi
//   <0 into the destination, or fldz>; jmp past
//   read: <the read template>
// The guard pushes one register before its call, as the call templates do, so
// the call is 16-byte aligned in a wrapped fragment. An index outside the array
// reads 0 and raises the index error.
int guardedRead(ScriptFunction* f, JitBuffer* b, int offset, const int32_t* index, uint32_t bound, void* zeroDest,
                const JitTemplate& read, std::initializer_list<JitValue> values,
                const ScriptVariable* storage = nullptr, bool words = false)
{
    if (b->failed) return offset;
    uint8_t g[96 + kJitStorageIndexCallBytes];
    int n = 0;
    auto p8 = [&](uint8_t v) { g[n++] = v; };
    auto p32 = [&](uint32_t v) {
        std::memcpy(g + n, &v, 4);
        n += 4;
    };
    auto p64 = [&](const void* v) {
        const uint64_t bits = reinterpret_cast<uintptr_t>(v);
        std::memcpy(g + n, &bits, 8);
        n += 8;
    };
    // mov eax, [index], unless EAX holds it already
    const bool held = b->eaxHeldAt == offset && b->eaxCell == reinterpret_cast<uintptr_t>(index);
    if (!held) {
        p8(0xA1);
        p64(index);
    }
    if (storage != nullptr) n += emitStorageIndexCall(g + n, storage, words);
    p8(0x3D);
    p32(bound);  // cmp eax, bound
    p8(0x0F);
    p8(0x82);  // jb read
    const int below = n;
    p32(0);
    const int faultStart = n;
    p8(0x57);  // push rdi
    p8(0x48);
    p8(0xBF);
    p64(f->name);  // mov rdi, name
    p8(0x48);
    p8(0xB8);
    p64(reinterpret_cast<const void*>(&jitReadFault));  // mov rax, routine
    p8(0xFF);
    p8(0xD0);  // call rax
    p8(0x5F);  // pop rdi
    if (zeroDest != nullptr) {
        p8(0x48);
        p8(0xB8);
        p64(zeroDest);  // mov rax, dest
        p8(0xC7);
        p8(0x00);
        p32(0);  // mov dword [rax], 0
        p8(0x31);
        p8(0xC0);  // xor eax, eax: EAX holds the destination, as after the read
    } else {
        p8(0xD9);
        p8(0xEE);  // fldz
    }
    p8(0xE9);  // jmp past
    const int past = n;
    p32(0);
    const uint32_t faultLength = static_cast<uint32_t>(n - faultStart);
    std::memcpy(g + below, &faultLength, 4);
    if (offset < 0 || offset + n > b->capacity) {
        fail(b);
        return offset;
    }
    std::memcpy(b->bytes + offset, g, static_cast<size_t>(n));
    const int readStart = offset + n;
    const int end = emitTemplate(f, b, readStart, read, values);
    if (b->failed) return offset;
    const uint32_t readLength = static_cast<uint32_t>(end - readStart);
    std::memcpy(b->bytes + offset + past, &readLength, 4);
    return end;
}

// ---- the fast sine templates' placeholder values ------------------------------------

// The working cells are the function's own (see ScriptNativeScratch).
int fastSineValues(ScriptFunction* f, bool refined, bool cosine, const void* arg, const void* dest, uint64_t* out)
{
    int n = 0;
    auto add = [&](const void* p) { out[n++] = reinterpret_cast<uintptr_t>(p); };
    const void* work = &f->nativeScratch.sineWork;
    const void* reduced = &f->nativeScratch.sineReduced;
    const void* quadrant = &f->nativeScratch.sineQuadrant;
    if (arg != nullptr) add(arg);
    if (cosine) add(&jitCosPhase);
    add(&jitPi);
    add(quadrant);
    add(quadrant);
    add(&jitPi);
    add(reduced);
    add(work);
    add(reduced);
    add(&jitSineC);
    add(reduced);
    add(&jitSineB);
    if (refined) {
        add(work);
        add(work);
        add(work);
        add(&jitSineP);
        add(work);
    }
    add(quadrant);
    if (dest != nullptr) add(dest);
    return n;
}

int putFastSine(ScriptFunction* f, JitBuffer* b, int offset, const JitTemplate& t, bool refined, bool cosine,
                const void* arg, const void* dest)
{
    if (b->failed) return offset;
    uint64_t values[24];
    const int n = fastSineValues(f, refined, cosine, arg, dest, values);
    const int written = offset >= 0 && offset <= b->capacity
                            ? emitJitTemplateValues(f, b->bytes + offset, b->capacity - offset, t, values, n)
                            : -1;
    if (written < 0) {
        fail(b);
        return offset;
    }
    return offset + written;
}

// ---- float cell form ----------------------------------------------------------------

int floatCells(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, float* target);
int intCells(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, int32_t* target);
int floatStack(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node);
int nativeArguments(ScriptFunction* f, JitBuffer* b, int offset, ScriptFunction* callee, ScriptExprNode* first);

// The node's value in a new float temporary; its index in *temp.
int floatIntoTemp(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, int* temp)
{
    *temp = f->floatTempCount;
    return floatCells(f, b, offset, node, nullptr);
}

// The index of an element as an int cell: its own, or an int temporary.
int indexCell(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* index, int32_t** cell)
{
    if (index == nullptr) {
        fail(b);
        *cell = intTemp(f, 0);
        return offset;
    }
    if (hasIntCell(index)) {
        *cell = index->intCell;
        return offset;
    }
    const int t = f->intTempCount;
    offset = intCells(f, b, offset, index, nullptr);
    *cell = intTemp(f, t);
    return offset;
}

const JitTemplate* arithTemplate(int kind, bool leftInt, bool rightInt)
{
    static const JitTemplate* const kAdd[4] = {&JIT_ADDFFF, &JIT_ADDFFI, &JIT_ADDFIF, &JIT_ADDFII};
    static const JitTemplate* const kMul[4] = {&JIT_MULFFF, &JIT_MULFFI, &JIT_MULFIF, &JIT_MULFII};
    static const JitTemplate* const kDiv[4] = {&JIT_DIVFFF, &JIT_DIVFFI, &JIT_DIVFIF, &JIT_DIVFII};
    const JitTemplate* const* set = kind == EXPR_SUM ? kAdd : kind == EXPR_PRODUCT ? kMul : kDiv;
    return set[(leftInt ? 2 : 0) + (rightInt ? 1 : 0)];
}

// Subtracts (or adds) an operand from the float cell t in place.
int chainStepFloat(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* operand, float* t, bool add)
{
    if (operand == nullptr) return missing(b, offset);
    if (hasIntCell(operand)) return put(f, b, offset, add ? JIT_ADDFFI : JIT_SUBFFI, {t, operand->intCell, t});
    if (hasFloatCell(operand)) return put(f, b, offset, add ? JIT_ADDFFF : JIT_SUBFFF, {t, operand->floatCell, t});
    const int mark = f->floatTempCount;
    int u = 0;
    offset = floatIntoTemp(f, b, offset, operand, &u);
    offset = put(f, b, offset, add ? JIT_ADDFFF : JIT_SUBFFF, {t, floatTemp(f, u), t});
    f->floatTempCount = mark;
    return offset;
}

// The int or float native a call node names; null for anything else.
ScriptFunction* nativeCallee(ScriptFunction* f, const ScriptExprNode* node)
{
    ScriptFunction* callee = listFunctionAt(f, node->index);
    if (callee == nullptr) return nullptr;
    if (callee->nativeKind == 1) return callee->intRoutine != nullptr ? callee : nullptr;
    if (callee->nativeKind == 2) return callee->floatRoutine != nullptr ? callee : nullptr;
    return nullptr;
}

int floatCall(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, const void* dest, bool intDest)
{
    ScriptFunction* callee = nativeCallee(f, node);
    if (callee == nullptr) {
        fail(b);
        return offset;
    }
    offset = nativeArguments(f, b, offset, callee, node->link);
    if (callee->nativeKind == 1) {
        offset = emitCallIntNative(f, b, offset, callee->intRoutine, callee->params);
        return put(f, b, offset, intDest ? JIT_RESULTI : JIT_RESULTIF, {dest});
    }
    offset = emitCallFloatNative(f, b, offset, callee->floatRoutine, callee->params);
    return put(f, b, offset, intDest ? JIT_RESULTFI : JIT_RESULTF, {dest});
}

int floatMath(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, float* dest)
{
    const char letter = node->text != nullptr ? node->text[0] : 0;
    ScriptExprNode* arg = node->link;
    if (arg == nullptr) return missing(b, offset);
    if (hasIntCell(arg)) {
        const JitTemplate* t = nullptr;
        switch (letter) {
        case 'Q':
        case 'Z':
        case 'q': t = &JIT_COSFI; break;
        case 'R':
        case 'W':
        case 'r': t = &JIT_SINFI; break;
        case 'S': t = &JIT_TANFI; break;
        case 'U': t = &JIT_ABSFI; break;
        case 'Y': t = &JIT_SQRTFI; break;
        default: fail(b); return offset;
        }
        return put(f, b, offset, *t, {arg->intCell, dest});
    }
    const int mark = f->floatTempCount;
    const float* cell = arg->floatCell;
    if (!hasFloatCell(arg)) {
        int t = 0;
        offset = floatIntoTemp(f, b, offset, arg, &t);
        cell = floatTemp(f, t);
    }
    switch (letter) {
    case 'Q': offset = putFastSine(f, b, offset, JIT_FCOSQF, false, true, cell, dest); break;
    case 'R': offset = putFastSine(f, b, offset, JIT_FSINQF, false, false, cell, dest); break;
    case 'W': offset = putFastSine(f, b, offset, JIT_FSINF, true, false, cell, dest); break;
    case 'Z': offset = putFastSine(f, b, offset, JIT_FCOSF, true, true, cell, dest); break;
    case 'q': offset = put(f, b, offset, JIT_COSFF, {cell, dest}); break;
    case 'r': offset = put(f, b, offset, JIT_SINFF, {cell, dest}); break;
    case 'S': offset = put(f, b, offset, JIT_TANFF, {cell, dest}); break;
    case 'U': offset = put(f, b, offset, JIT_ABSFF, {cell, dest}); break;
    case 'Y': offset = put(f, b, offset, JIT_SQRTFF, {cell, dest}); break;
    default: fail(b); break;
    }
    f->floatTempCount = mark;
    return offset;
}

// Element and field reads into an int or float destination cell.
int elementOrField(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, void* dest, bool intDest)
{
    const int kind = node->kind;
    const int mark = f->intTempCount;
    if (isElementKind(kind)) {
        ScriptVariable* v = elementArray(f, b, node);
        if (v == nullptr) return offset;
        int32_t* index = nullptr;
        offset = indexCell(f, b, offset, node->link, &index);
        const uint32_t bound = elementBound(v, false, letterOfKind(kind) == 'P');
        switch (kind) {
        case EXPR_INT_LOCAL_ELEMENT:
        case EXPR_INT_GLOBAL_ELEMENT:
            if (v->intData == nullptr) fail(b);
            offset = guardedRead(f, b, offset, index, bound, dest, intDest ? JIT_ELEMII : JIT_ELEMFI,
                                 {index, v->intData, dest});
            break;
        case EXPR_FLOAT_LOCAL_ELEMENT:
        case EXPR_FLOAT_GLOBAL_ELEMENT:
            if (v->floatData == nullptr) fail(b);
            offset = guardedRead(f, b, offset, index, bound, dest, intDest ? JIT_ELEMIF : JIT_ELEMFF,
                                 {index, v->floatData, dest});
            break;
        case EXPR_INT_PARAM_ELEMENT:
            offset = guardedRead(f, b, offset, index, bound, dest, intDest ? JIT_PELEMII : JIT_PELEMFI,
                                 {&v->intData, index, dest}, v, true);
            break;
        case EXPR_FLOAT_PARAM_ELEMENT:
            offset = guardedRead(f, b, offset, index, bound, dest, intDest ? JIT_PELEMIF : JIT_PELEMFF,
                                 {&v->floatData, index, dest}, v, true);
            break;
        default:  // characters
            offset = guardedRead(f, b, offset, index, bound, dest, intDest ? JIT_CELEMI : JIT_CELEMF,
                                 {&v->text, index, dest}, v);
            break;
        }
        f->intTempCount = mark;
        return offset;
    }
    FieldPlace p;
    if (!resolveField(f, b, node, &p)) return offset;
    const bool intField = isIntFieldKind(kind);
    if (node->link != nullptr) {
        int32_t* index = nullptr;
        offset = indexCell(f, b, offset, node->link, &index);
        const uint32_t bound = elementBound(p.variable, true, p.param);
        if (p.param) {
            const JitTemplate& t =
                intDest ? (intField ? JIT_PSFIELDII : JIT_PSFIELDIF) : (intField ? JIT_PSFIELDFI : JIT_PSFIELDFF);
            offset = guardedRead(f, b, offset, index, bound, dest, t,
                                 {index, p.strideWords, &p.variable->intData, p.wordOffset, dest});
        } else {
            const JitTemplate& t =
                intDest ? (intField ? JIT_SFIELDII : JIT_SFIELDIF) : (intField ? JIT_SFIELDFI : JIT_SFIELDFF);
            offset = guardedRead(f, b, offset, index, bound, dest, t, {index, p.strideBytes, p.field, dest});
        }
        f->intTempCount = mark;
        return offset;
    }
    if (p.param) {
        const JitTemplate& t =
            intDest ? (intField ? JIT_PFIELDII : JIT_PFIELDIF) : (intField ? JIT_PFIELDFI : JIT_PFIELDFF);
        return put(f, b, offset, t, {&p.variable->intData, p.wordOffset, dest});
    }
    const JitTemplate& t = intDest ? (intField ? JIT_FIELDII : JIT_FIELDIF) : (intField ? JIT_FIELDFI : JIT_FIELDFF);
    return put(f, b, offset, t, {p.field, dest});
}

// Writes the node's float value into `target`, or into a new float temporary
// when target is null.
int floatCells(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, float* target)
{
    if (node == nullptr) return missing(b, offset);
    if (b->failed) return offset;
    const int entry = f->floatTempCount;
    float* dest = target != nullptr ? target : floatTemp(f, takeTemp(&f->floatTempCount, b));
    const int after = target != nullptr ? entry : f->floatTempCount;
    const int kind = node->kind;
    if (isIntLiteralNode(node)) {
        offset = put(f, b, offset, JIT_MOVFIK, {dest, jitFloatBits(static_cast<float>(node->index))});
    } else if (hasIntCell(node)) {
        offset = put(f, b, offset, JIT_MOVFI, {node->intCell, dest});
    } else if (isFloatLiteralNode(node)) {
        offset = put(f, b, offset, JIT_MOVFK, {dest, jitFloatBits(node->floatLiteral)});
    } else if (hasFloatCell(node)) {
        offset = put(f, b, offset, JIT_MOVFF, {node->floatCell, dest});
    } else if (kind == EXPR_SUM || kind == EXPR_PRODUCT || kind == EXPR_QUOTIENT) {
        ScriptExprNode* l = node->left;
        ScriptExprNode* r = node->right;
        if (l == nullptr || r == nullptr) return missing(b, offset);
        if (hasIntCell(l) || hasFloatCell(l)) {
            const bool leftInt = hasIntCell(l);
            const void* left = leftInt ? static_cast<const void*>(l->intCell) : l->floatCell;
            if (hasIntCell(r) && !leftInt) {
                offset = put(f, b, offset, *arithTemplate(kind, false, true), {left, r->intCell, dest});
            } else if (hasIntCell(r)) {
                offset = put(f, b, offset, *arithTemplate(kind, true, true), {left, r->intCell, dest});
            } else if (hasFloatCell(r)) {
                offset = put(f, b, offset, *arithTemplate(kind, leftInt, false), {left, r->floatCell, dest});
            } else {
                int t = 0;
                offset = floatIntoTemp(f, b, offset, r, &t);
                offset = put(f, b, offset, *arithTemplate(kind, leftInt, false), {left, floatTemp(f, t), dest});
            }
        } else {
            int tl = 0, tr = 0;
            offset = floatIntoTemp(f, b, offset, l, &tl);
            offset = floatIntoTemp(f, b, offset, r, &tr);
            offset = put(f, b, offset, *arithTemplate(kind, false, false), {floatTemp(f, tl), floatTemp(f, tr), dest});
        }
    } else if (kind == EXPR_DIFF) {
        // The chain works in a temporary; at an assignment's root it is copied
        // into the target at the end.
        float* t = target != nullptr ? floatTemp(f, takeTemp(&f->floatTempCount, b)) : dest;
        offset = floatCells(f, b, offset, node->left, t);
        ScriptExprNode* last = node;
        for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
            offset = chainStepFloat(f, b, offset, n->left, t, false);
            last = n;
        }
        if (last->right != nullptr) offset = chainStepFloat(f, b, offset, last->right, t, last->kind == EXPR_SUM);
        if (target != nullptr) offset = put(f, b, offset, JIT_MOVFF, {t, target});
    } else if (kind == EXPR_REMAINDER) {
        int ta = 0, tb = 0;
        offset = floatIntoTemp(f, b, offset, node->left, &ta);
        offset = floatIntoTemp(f, b, offset, node->right, &tb);
        const int ia = takeTemp(&f->intTempCount, b), ib = takeTemp(&f->intTempCount, b);
        const int ic = takeTemp(&f->intTempCount, b);
        offset = put(f, b, offset, JIT_MOVIF, {floatTemp(f, ta), intTemp(f, ia)});
        offset = put(f, b, offset, JIT_MOVIF, {floatTemp(f, tb), intTemp(f, ib)});
        offset = put(f, b, offset, JIT_MODIII, {intTemp(f, ia), intTemp(f, ib), intTemp(f, ic)});
        offset = put(f, b, offset, JIT_MOVFI, {intTemp(f, ic), dest});
        f->intTempCount = ia;
    } else if (kind == EXPR_CALL) {
        offset = floatCall(f, b, offset, node, dest, false);
    } else if (kind == EXPR_MATH) {
        offset = floatMath(f, b, offset, node, dest);
    } else if (kind == EXPR_SHIFT_LEFT || kind == EXPR_SHIFT_RIGHT) {
        const int mark = f->intTempCount;
        int32_t* left = nullptr;
        int32_t* right = nullptr;
        offset = indexCell(f, b, offset, node->left, &left);
        offset = indexCell(f, b, offset, node->right, &right);
        offset = put(f, b, offset, kind == EXPR_SHIFT_LEFT ? JIT_SHLFII : JIT_SARFII, {left, right, dest});
        f->intTempCount = mark;
    } else if (isElementKind(kind) || isFieldKind(kind)) {
        offset = elementOrField(f, b, offset, node, dest, false);
    } else {
        fail(b);  // no native form
    }
    f->floatTempCount = after;
    return offset;
}

// ---- int cell form --------------------------------------------------------------------

int chainStepInt(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* operand, int32_t* t, bool add,
                 bool alwaysEmit)
{
    if (operand == nullptr) return missing(b, offset);
    const JitTemplate& op = add ? JIT_ADDIII : JIT_SUBIII;
    if (!alwaysEmit && hasIntCell(operand)) return put(f, b, offset, op, {t, operand->intCell, t});
    const int u = f->intTempCount;
    offset = intCells(f, b, offset, operand, nullptr);
    offset = put(f, b, offset, op, {t, intTemp(f, u), t});
    f->intTempCount = u;
    return offset;
}

int intCells(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node, int32_t* target)
{
    if (node == nullptr) return missing(b, offset);
    if (b->failed) return offset;
    const int entry = f->intTempCount;
    int32_t* dest = target != nullptr ? target : intTemp(f, takeTemp(&f->intTempCount, b));
    const int after = target != nullptr ? entry : f->intTempCount;
    const int kind = node->kind;
    if (isIntLiteralNode(node)) {
        offset = put(f, b, offset, JIT_MOVIK, {dest, node->index});
    } else if (hasIntCell(node)) {
        offset = put(f, b, offset, JIT_MOVII, {node->intCell, dest});
    } else if (isFloatLiteralNode(node)) {
        offset = put(f, b, offset, JIT_MOVIFK, {dest, scriptFloatToInt(node->floatLiteral)});
    } else if (hasFloatCell(node)) {
        offset = put(f, b, offset, JIT_MOVIF, {node->floatCell, dest});
    } else if (kind == EXPR_SUM || kind == EXPR_PRODUCT) {
        ScriptExprNode* l = node->left;
        ScriptExprNode* r = node->right;
        if (l == nullptr || r == nullptr) return missing(b, offset);
        const bool sum = kind == EXPR_SUM;
        const bool lDirect = hasIntCell(l) || hasFloatCell(l), rDirect = hasIntCell(r) || hasFloatCell(r);
        if (lDirect && rDirect) {
            const bool li = hasIntCell(l), ri = hasIntCell(r);
            const void* left = li ? static_cast<const void*>(l->intCell) : l->floatCell;
            const void* right = ri ? static_cast<const void*>(r->intCell) : r->floatCell;
            const JitTemplate& t = li && ri ? (sum ? JIT_ADDIII : JIT_MULIII)
                                   : li     ? (sum ? JIT_ADDIIF : JIT_MULIIF)
                                   : ri     ? (sum ? JIT_ADDIFI : JIT_MULIFI)
                                            : (sum ? JIT_ADDIFF : JIT_MULIFF);
            offset = put(f, b, offset, t, {left, right, dest});
        } else {
            const int tl = f->intTempCount;
            offset = intCells(f, b, offset, l, nullptr);
            const int tr = f->intTempCount;
            offset = intCells(f, b, offset, r, nullptr);
            offset = put(f, b, offset, sum ? JIT_ADDIII : JIT_MULIII, {intTemp(f, tl), intTemp(f, tr), dest});
        }
    } else if (kind == EXPR_DIFF) {
        offset = intCells(f, b, offset, node->left, dest);
        ScriptExprNode* last = node;
        for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
            offset = chainStepInt(f, b, offset, n->left, dest, false, false);
            last = n;
        }
        if (last->right != nullptr)
            offset = chainStepInt(f, b, offset, last->right, dest, last->kind == EXPR_SUM, true);
    } else if (kind == EXPR_QUOTIENT || kind == EXPR_REMAINDER || kind == EXPR_SHIFT_LEFT || kind == EXPR_SHIFT_RIGHT) {
        const int tl = f->intTempCount;
        offset = intCells(f, b, offset, node->left, nullptr);
        const int tr = f->intTempCount;
        offset = intCells(f, b, offset, node->right, nullptr);
        int32_t* left = intTemp(f, tl);
        int32_t* right = intTemp(f, tr);
        if (kind == EXPR_QUOTIENT) offset = put(f, b, offset, JIT_DIVIII, {left, right, dest});
        else if (kind == EXPR_REMAINDER) offset = put(f, b, offset, JIT_MODIII, {left, right, dest});
        else offset = put(f, b, offset, kind == EXPR_SHIFT_LEFT ? JIT_SHLIII : JIT_SARIII, {right, left, dest});
    } else if (kind == EXPR_CALL) {
        offset = floatCall(f, b, offset, node, dest, true);
    } else if (kind == EXPR_MATH) {
        // No int form of its own: the float value, truncated.
        int t = 0;
        offset = floatIntoTemp(f, b, offset, node, &t);
        offset = put(f, b, offset, JIT_MOVIF, {floatTemp(f, t), dest});
        f->floatTempCount = t;
    } else if (isElementKind(kind) || isFieldKind(kind)) {
        offset = elementOrField(f, b, offset, node, dest, true);
    } else {
        fail(b);
    }
    f->intTempCount = after;
    return offset;
}

// ---- stack form ---------------------------------------------------------------------

// Applies `operand` to the top of the stack with the operation's templates.
int stackApply(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* operand, const JitTemplate& withInt,
               const JitTemplate& withFloat, const JitTemplate& popped)
{
    if (operand == nullptr) return missing(b, offset);
    if (hasIntCell(operand)) return put(f, b, offset, withInt, {operand->intCell});
    if (hasFloatCell(operand)) return put(f, b, offset, withFloat, {operand->floatCell});
    offset = floatStack(f, b, offset, operand);
    return put(f, b, offset, popped, {});
}

int stackElementOrField(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node)
{
    const int kind = node->kind;
    const int mark = f->intTempCount;
    if (isElementKind(kind)) {
        ScriptVariable* v = elementArray(f, b, node);
        if (v == nullptr) return offset;
        if (node->link == nullptr) {
            fail(b);
            return offset;
        }
        const bool intArray = kind == EXPR_INT_LOCAL_ELEMENT || kind == EXPR_INT_GLOBAL_ELEMENT;
        const bool floatArray = kind == EXPR_FLOAT_LOCAL_ELEMENT || kind == EXPR_FLOAT_GLOBAL_ELEMENT;
        if ((intArray || floatArray) && isIntLiteralNode(node->link)) {
            // A constant index: the element's address is known now.
            const int32_t i = node->link->index;
            const void* base = intArray ? static_cast<const void*>(v->intData) : v->floatData;
            if (base == nullptr || i < 0 || (v->count > 0 && i >= v->count)) {
                fail(b);  // outside the array: left to the interpreted path, which reports it
                return offset;
            }
            return put(f, b, offset, intArray ? JIT_SLOADI : JIT_SLOADF, {static_cast<const uint8_t*>(base) + 4 * i});
        }
        int32_t* index = nullptr;
        offset = indexCell(f, b, offset, node->link, &index);
        const uint32_t bound = elementBound(v, false, letterOfKind(kind) == 'P');
        if (intArray) {
            if (v->intData == nullptr) fail(b);
            offset = guardedRead(f, b, offset, index, bound, nullptr, JIT_SELEMI, {index, v->intData});
        } else if (floatArray) {
            if (v->floatData == nullptr) fail(b);
            offset = guardedRead(f, b, offset, index, bound, nullptr, JIT_SELEMF, {index, v->floatData});
        } else if (kind == EXPR_INT_PARAM_ELEMENT) {
            offset = guardedRead(f, b, offset, index, bound, nullptr, JIT_SPELEMI, {index, &v->intData}, v, true);
        } else if (kind == EXPR_FLOAT_PARAM_ELEMENT) {
            offset = guardedRead(f, b, offset, index, bound, nullptr, JIT_SPELEMF, {index, &v->floatData}, v, true);
        } else {
            const int t = f->floatTempCount;  // the byte's int cell
            if (t >= kJitTempCells) fail(b);
            offset =
                guardedRead(f, b, offset, index, bound, nullptr, JIT_SCELEM, {&v->text, index, floatTemp(f, t)}, v);
        }
        f->intTempCount = mark;
        return offset;
    }
    FieldPlace p;
    if (!resolveField(f, b, node, &p)) return offset;
    const bool intField = isIntFieldKind(kind);
    if (node->link != nullptr) {
        int32_t* index = nullptr;
        offset = indexCell(f, b, offset, node->link, &index);
        const uint32_t bound = elementBound(p.variable, true, p.param);
        if (p.param)
            offset = guardedRead(f, b, offset, index, bound, nullptr, intField ? JIT_SPSFIELDI : JIT_SPSFIELDF,
                                 {p.strideWords, index, &p.variable->intData, p.wordOffset});
        else
            offset = guardedRead(f, b, offset, index, bound, nullptr, intField ? JIT_SSFIELDI : JIT_SSFIELDF,
                                 {p.strideBytes, index, p.field});
        f->intTempCount = mark;
        return offset;
    }
    if (p.param) return put(f, b, offset, intField ? JIT_SPFIELDI : JIT_SPFIELDF, {&p.variable->intData, p.wordOffset});
    return put(f, b, offset, intField ? JIT_SLOADI : JIT_SLOADF, {p.field});
}

int stackMath(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node)
{
    const char letter = node->text != nullptr ? node->text[0] : 0;
    ScriptExprNode* arg = node->link;
    if (arg == nullptr) return missing(b, offset);
    if (hasIntCell(arg)) {
        switch (letter) {
        case 'Q':
        case 'Z':
        case 'q': return put(f, b, offset, JIT_SCOSI, {arg->intCell});
        case 'R':
        case 'W':
        case 'r': return put(f, b, offset, JIT_SSINI, {arg->intCell});
        case 'U': return put(f, b, offset, JIT_SABSI, {arg->intCell});
        case 'Y': return put(f, b, offset, JIT_SSQRTI, {arg->intCell});
        default: fail(b); return offset;  // tan has no stack form
        }
    }
    if (std::strchr("QRWZqrUY", letter) == nullptr || letter == 0) {
        fail(b);
        return offset;
    }
    offset = floatStack(f, b, offset, arg);
    switch (letter) {
    case 'Q': return putFastSine(f, b, offset, JIT_SFCOSQ, false, true, nullptr, nullptr);
    case 'R': return putFastSine(f, b, offset, JIT_SFSINQ, false, false, nullptr, nullptr);
    case 'W': return putFastSine(f, b, offset, JIT_SFSIN, true, false, nullptr, nullptr);
    case 'Z': return putFastSine(f, b, offset, JIT_SFCOS, true, true, nullptr, nullptr);
    case 'q': return put(f, b, offset, JIT_SCOS, {});
    case 'r': return put(f, b, offset, JIT_SSIN, {});
    case 'U': return put(f, b, offset, JIT_SABS, {});
    default: return put(f, b, offset, JIT_SSQRT, {});
    }
}

int floatStack(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node)
{
    if (node == nullptr) return missing(b, offset);
    if (b->failed) return offset;
    const int kind = node->kind;
    if (hasIntCell(node)) return put(f, b, offset, JIT_SLOADI, {node->intCell});
    if (hasFloatCell(node)) return put(f, b, offset, JIT_SLOADF, {node->floatCell});
    switch (kind) {
    case EXPR_SUM:
        offset = floatStack(f, b, offset, node->left);
        return stackApply(f, b, offset, node->right, JIT_SADDI, JIT_SADDF, JIT_SADDP);
    case EXPR_PRODUCT:
        offset = floatStack(f, b, offset, node->left);
        return stackApply(f, b, offset, node->right, JIT_SMULI, JIT_SMULF, JIT_SMULP);
    case EXPR_QUOTIENT:
        offset = floatStack(f, b, offset, node->left);
        return stackApply(f, b, offset, node->right, JIT_SDIVI, JIT_SDIVF, JIT_SDIVP);
    case EXPR_DIFF: {
        offset = floatStack(f, b, offset, node->left);
        ScriptExprNode* last = node;
        for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
            offset = stackApply(f, b, offset, n->left, JIT_SSUBI, JIT_SSUBF, JIT_SSUBP);
            last = n;
        }
        if (last->right == nullptr) return offset;
        if (last->kind == EXPR_SUM) return stackApply(f, b, offset, last->right, JIT_SADDI, JIT_SADDF, JIT_SADDP);
        return stackApply(f, b, offset, last->right, JIT_SSUBI, JIT_SSUBF, JIT_SSUBP);
    }
    case EXPR_REMAINDER: {
        offset = floatStack(f, b, offset, node->right);
        offset = floatStack(f, b, offset, node->left);
        const int t = takeTemp(&f->intTempCount, b);
        const int l = takeTemp(&f->intTempCount, b), r = takeTemp(&f->intTempCount, b);
        offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, l)});
        offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, r)});
        offset = put(f, b, offset, JIT_MODIII, {intTemp(f, l), intTemp(f, r), intTemp(f, t)});
        offset = put(f, b, offset, JIT_SLOADI, {intTemp(f, t)});
        f->intTempCount = t;
        return offset;
    }
    case EXPR_CALL: {
        ScriptFunction* callee = nativeCallee(f, node);
        if (callee == nullptr) {
            fail(b);
            return offset;
        }
        offset = nativeArguments(f, b, offset, callee, node->link);
        if (callee->nativeKind == 1) {
            offset = emitCallIntNative(f, b, offset, callee->intRoutine, callee->params);
            return put(f, b, offset, JIT_RESULTIS, {intTemp(f, kIntResultTemp)});
        }
        return emitCallFloatNative(f, b, offset, callee->floatRoutine, callee->params);
    }
    case EXPR_MATH: return stackMath(f, b, offset, node);
    case EXPR_SHIFT_LEFT:
    case EXPR_SHIFT_RIGHT: {
        offset = floatStack(f, b, offset, node->right);
        offset = floatStack(f, b, offset, node->left);
        const int l = takeTemp(&f->intTempCount, b), r = takeTemp(&f->intTempCount, b);
        const int t = takeTemp(&f->floatTempCount, b);
        offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, l)});
        offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, r)});
        offset = put(f, b, offset, kind == EXPR_SHIFT_LEFT ? JIT_SHLFII : JIT_SARFII,
                     {intTemp(f, l), intTemp(f, r), floatTemp(f, t)});
        offset = put(f, b, offset, JIT_SLOADF, {floatTemp(f, t)});
        f->intTempCount = l;
        f->floatTempCount = t;
        return offset;
    }
    default:
        if (isElementKind(kind) || isFieldKind(kind)) return stackElementOrField(f, b, offset, node);
        fail(b);
        return offset;
    }
}

// ---- conditions and arguments ----------------------------------------------------------

int condition(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* node)
{
    if (node == nullptr) return missing(b, offset);
    if (b->failed) return offset;
    const int d = f->boolTempCount;
    if (d < 0 || d >= kJitTempCells - 2) {
        fail(b);
        return offset;
    }
    uint8_t* cells = f->boolTemps;
    const int kind = node->kind;
    if (kind == EXPR_AND || kind == EXPR_OR) {
        f->boolTempCount = d + 1;
        offset = condition(f, b, offset, node->left);
        f->boolTempCount = d + 2;
        offset = condition(f, b, offset, node->right);
        offset = put(f, b, offset, kind == EXPR_AND ? JIT_AND : JIT_OR, {cells + d + 1, cells + d + 2, cells + d});
        f->boolTempCount = d;
        return offset;
    }
    if (kind < EXPR_EQ || kind > EXPR_NE) {
        fail(b);
        return offset;
    }
    ScriptExprNode* l = node->left;
    ScriptExprNode* r = node->right;
    if (l == nullptr || r == nullptr) return missing(b, offset);
    f->boolTempCount = d + 1;
    if (hasIntCell(l) && hasIntCell(r)) {
        static const JitTemplate* const kCells[6] = {&JIT_EQII, &JIT_GEII, &JIT_LEII, &JIT_GTII, &JIT_LTII, &JIT_NEII};
        static const JitTemplate* const kConst[6] = {&JIT_EQIK, &JIT_GEIK, &JIT_LEIK, &JIT_GTIK, &JIT_LTIK, &JIT_NEIK};
        const int which = kind - EXPR_EQ;
        if (isIntLiteralNode(r)) offset = put(f, b, offset, *kConst[which], {l->intCell, r->index, cells + d});
        else offset = put(f, b, offset, *kCells[which], {l->intCell, r->intCell, cells + d});
    } else {
        offset = floatStack(f, b, offset, l);
        offset = floatStack(f, b, offset, r);
        switch (kind) {
        case EXPR_GT: offset = put(f, b, offset, JIT_GTS, {cells + d}); break;
        case EXPR_LT: offset = put(f, b, offset, JIT_LTS, {cells + d}); break;
        case EXPR_GE: offset = put(f, b, offset, JIT_GES, {cells + d}); break;
        case EXPR_LE: offset = put(f, b, offset, JIT_LES, {cells + d}); break;
        default: {
            // Equality of the truncated values, as the interpreters compare.
            const int t = takeTemp(&f->intTempCount, b), u = takeTemp(&f->intTempCount, b);
            offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, t)});  // right
            offset = put(f, b, offset, JIT_STRUNC, {intTemp(f, u)});  // left
            offset =
                put(f, b, offset, kind == EXPR_EQ ? JIT_EQII : JIT_NEII, {intTemp(f, u), intTemp(f, t), cells + d});
            f->intTempCount = t;
            break;
        }
        }
    }
    f->boolTempCount = d;
    return offset;
}

// Whether an argument text is exactly one local or global variable token.
ScriptVariable* singleVariableArgument(ScriptFunction* f, const char* text)
{
    if (text == nullptr || std::strlen(text) != 2 || (text[0] != 'V' && text[0] != 'G')) return nullptr;
    const int index = (static_cast<unsigned char>(text[1]) + 128) & 0xFF;
    return variableByLetter(f, text[0], index);
}

int nativeArguments(ScriptFunction* f, JitBuffer* b, int offset, ScriptFunction* callee, ScriptExprNode* first)
{
    if (callee == nullptr) {
        fail(b);
        return offset;
    }
    int n = 0;
    for (ScriptExprNode* a = first; a != nullptr && !b->failed; a = a->link, n++) {
        if (n >= kScriptMaxParams) {  // no cell to bind the argument to
            fail(b);
            break;
        }
        ScriptVariable* cell = &callee->params[n];
        switch (cell->type) {
        case kVarInt:
        case kVarFloat: {
            int t = 0;
            offset = floatIntoTemp(f, b, offset, a->right, &t);
            if (cell->type == kVarInt) offset = put(f, b, offset, JIT_MOVIF, {floatTemp(f, t), &cell->intValue});
            else offset = put(f, b, offset, JIT_MOVFF, {floatTemp(f, t), &cell->floatValue});
            f->floatTempCount = t;
            break;
        }
        case kVarStruct: {
            ScriptVariable* v = singleVariableArgument(f, a->text);
            if (v == nullptr) break;
            offset = put(f, b, offset, JIT_MOVPTRK, {&cell->floatData, v->floatData});
            offset = put(f, b, offset, JIT_MOVPTRK, {&cell->intData, v->intData});
            offset = put(f, b, offset, JIT_SETCELLK, {&cell->type, v->type});
            offset = put(f, b, offset, JIT_SETCELLK, {&cell->structIndex, v->structIndex});
            break;
        }
        default: break;
        }
    }
    return offset;
}

bool buffersReady(ScriptFunction* f, JitBuffer* b, int offset)
{
    if (b == nullptr) return false;
    if (f == nullptr || f->floatTemps == nullptr || f->intTemps == nullptr || f->boolTemps == nullptr ||
        b->bytes == nullptr || offset < 0 || offset > b->capacity) {
        fail(b);
        return false;
    }
    return !b->failed;
}

// The target's cell of an assignment to a plain variable.
bool plainTarget(ScriptLine* line, int32_t** intTarget, float** floatTarget)
{
    const ScriptExprNode* t = line != nullptr ? line->exprC : nullptr;
    *intTarget = t != nullptr ? t->intCell : nullptr;
    *floatTarget = t != nullptr && t->intCell == nullptr ? t->floatCell : nullptr;
    return *intTarget != nullptr || *floatTarget != nullptr;
}

// A direct value stored by one copy template; -1 when the value is not direct.
int directAssign(ScriptFunction* f, JitBuffer* b, int offset, ScriptExprNode* value, int32_t* it, float* ft)
{
    if (isIntLiteralNode(value)) {
        if (it != nullptr) return put(f, b, offset, JIT_MOVIK, {it, value->index});
        return put(f, b, offset, JIT_MOVFIK, {ft, jitFloatBits(static_cast<float>(value->index))});
    }
    if (hasIntCell(value))
        return put(f, b, offset, it != nullptr ? JIT_MOVII : JIT_MOVFI,
                   {value->intCell, it != nullptr ? static_cast<void*>(it) : ft});
    if (isFloatLiteralNode(value)) {
        if (it != nullptr) return put(f, b, offset, JIT_MOVIFK, {it, scriptFloatToInt(value->floatLiteral)});
        return put(f, b, offset, JIT_MOVFK, {ft, jitFloatBits(value->floatLiteral)});
    }
    if (hasFloatCell(value))
        return put(f, b, offset, it != nullptr ? JIT_MOVIF : JIT_MOVFF,
                   {value->floatCell, it != nullptr ? static_cast<void*>(it) : ft});
    return -1;
}

// What both assignment emitters start with: the checks, the line's target
// cell and the direct forms. The end offset when that already finished the
// statement (or failed it), -1 when the value is still to be emitted.
int startAssign(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value,
                int32_t** it, float** ft)
{
    if (value == nullptr) return missing(buffer, offset);
    if (!buffersReady(function, buffer, offset)) return offset;
    if (!plainTarget(line, it, ft)) {
        fail(buffer);
        return offset;
    }
    return directAssign(function, buffer, offset, value, *it, *ft);
}

}  // namespace

int emitTemplate(ScriptFunction* function, JitBuffer* buffer, int offset, const JitTemplate& tpl,
                 std::initializer_list<JitValue> values)
{
    if (buffer->failed) return offset;
    if (offset < 0 || offset > buffer->capacity) {
        buffer->failed = true;
        return offset;
    }
    const bool held = buffer->eaxHeldAt == offset && values.size() > 0 && startsWithEaxLoad(tpl) &&
                      values.begin()->bits == buffer->eaxCell;
    int n;
    if (held) {  // EAX holds the cell already: the template without its first load
        uint8_t code[kJitMaxTemplateBytes];
        n = emitJitTemplate(function, code, sizeof code, tpl, values);
        if (n >= kEaxMoveBytes && n - kEaxMoveBytes <= buffer->capacity - offset) {
            n -= kEaxMoveBytes;
            std::memcpy(buffer->bytes + offset, code + kEaxMoveBytes, static_cast<size_t>(n));
        } else {
            n = -1;
        }
    } else {
        n = emitJitTemplate(function, buffer->bytes + offset, buffer->capacity - offset, tpl, values);
    }
    if (n < 0) {
        buffer->failed = true;
        return offset;
    }
    if (endsWithEaxStore(tpl)) {
        buffer->eaxHeldAt = offset + n;
        buffer->eaxCell = (values.end() - 1)->bits;
    } else if (!(held && n == 0)) {
        buffer->eaxHeldAt = -1;
    }
    return offset + n;
}

int emitFloatExprCells(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* node)
{
    if (node == nullptr) return missing(buffer, offset);
    if (!buffersReady(function, buffer, offset)) return offset;
    int32_t* intTarget = nullptr;
    float* floatTarget = nullptr;
    if (line != nullptr) plainTarget(line, &intTarget, &floatTarget);
    return floatCells(function, buffer, offset, node, floatTarget);
}

int emitIntExprCells(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node)
{
    if (node == nullptr) return missing(buffer, offset);
    if (!buffersReady(function, buffer, offset)) return offset;
    return intCells(function, buffer, offset, node, nullptr);
}

int emitFloatExprStack(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node)
{
    if (node == nullptr) return missing(buffer, offset);
    if (!buffersReady(function, buffer, offset)) return offset;
    return floatStack(function, buffer, offset, node);
}

int emitAssignCells(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value)
{
    int32_t* it = nullptr;
    float* ft = nullptr;
    const int done = startAssign(function, line, buffer, offset, value, &it, &ft);
    if (done >= 0) return done;
    if (ft != nullptr) return floatCells(function, buffer, offset, value, ft);
    if (isIntNativeCall(function, value)) return intCells(function, buffer, offset, value, it);  // the int as returned
    int t = 0;
    offset = floatIntoTemp(function, buffer, offset, value, &t);
    offset = put(function, buffer, offset, JIT_MOVIF, {floatTemp(function, t), it});
    function->floatTempCount = t;
    return offset;
}

int emitAssignStack(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value)
{
    int32_t* it = nullptr;
    float* ft = nullptr;
    const int done = startAssign(function, line, buffer, offset, value, &it, &ft);
    if (done >= 0) return done;
    if (it != nullptr && isIntNativeCall(function, value)) return intCells(function, buffer, offset, value, it);
    offset = floatStack(function, buffer, offset, value);
    if (ft != nullptr) return put(function, buffer, offset, JIT_SSTOREF, {ft});
    return put(function, buffer, offset, JIT_STRUNC, {it});
}

int emitCondition(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node, int falseTarget)
{
    if (node == nullptr) return missing(buffer, offset);
    if (!buffersReady(function, buffer, offset)) return offset;
    offset = condition(function, buffer, offset, node);
    if (falseTarget >= 0) offset = put(function, buffer, offset, JIT_CONDRESULT, {function->boolTemps});
    return offset;
}

int emitNativeArguments(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptFunction* callee,
                        ScriptExprNode* firstArgument)
{
    if (!buffersReady(function, buffer, offset)) return offset;
    return nativeArguments(function, buffer, offset, callee, firstArgument);
}

int emitCallIntNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptIntRoutine routine,
                      ScriptVariable* cells)
{
    if (routine == nullptr || cells == nullptr) {
        fail(buffer);
        return offset;
    }
    ++nativeCallsEmitted;
    return emitTemplate(function, buffer, offset, JIT_CALLINT,
                        {reinterpret_cast<const void*>(routine), static_cast<const void*>(cells)});
}

int emitCallFloatNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptFloatRoutine routine,
                        ScriptVariable* cells)
{
    if (function == nullptr || routine == nullptr || cells == nullptr) {
        fail(buffer);
        return offset;
    }
    ++nativeCallsEmitted;
    return emitTemplate(function, buffer, offset, JIT_CALLFLOAT,
                        {reinterpret_cast<const void*>(routine), static_cast<const void*>(cells),
                         static_cast<const void*>(&function->nativeScratch.floatResult)});
}

// Called from generated code before a text element is read or stored: the
// index when it lies inside the bytes the text cell holds now, else -1 (which
// the guard's unsigned compare refuses). A text's buffer changes while the
// program runs (malloc, strcpy, bound parameters), so its size is never taken
// from compile time.
int32_t jitTextIndex(const ScriptVariable* text, int32_t index)
{
    return index >= 0 && index < textCapacity(text) ? index : -1;
}

// The same for an int or float parameter element: a parameter cell is bound
// to its caller's array (and element count) at each call, so its bound is
// never taken from compile time either.
int32_t jitArrayIndex(const ScriptVariable* cell, int32_t index)
{
    return index >= 0 && index < cellWordCapacity(cell) ? index : -1;
}

namespace {

// The shape of a cell the inline storage test reads, with the cell's address
// in RAX (`base` 0) or RCX (`base` 1): an int or float array of one row, or a
// text with a buffer. Each jump taken when the shape is another is written
// with a 0 displacement and its place added to `jumps` (at most 2).
int emitCellShapeTest(uint8_t* out, int n, uint8_t base, bool words, int* jumps, int* count)
{
    constexpr uint8_t kText = offsetof(ScriptVariable, text);
    constexpr uint8_t kRowLength = offsetof(ScriptVariable, rowLength);
    auto p8 = [&](uint8_t v) { out[n++] = v; };
    auto away = [&](uint8_t opcode) {
        p8(opcode);
        jumps[(*count)++] = n;
        p8(0);
    };
    const uint8_t at = static_cast<uint8_t>(0x38 | base), atPlus = static_cast<uint8_t>(0x78 | base);
    if (words) {
        p8(0x83);
        p8(at);
        p8(kVarIntArray);  // cmp dword [base], int array
        p8(0x74);
        p8(0x05);  // je over the next compare
        p8(0x83);
        p8(at);
        p8(kVarFloatArray);  // cmp dword [base], float array
        away(0x75);          // jne
        p8(0x83);
        p8(atPlus);
        p8(kRowLength);
        p8(1);       // cmp dword [base + rowLength], 1
        away(0x75);  // jne
    } else {
        p8(0x48);
        p8(0x83);
        p8(atPlus);
        p8(kText);
        p8(0);       // cmp qword [base + text], 0
        away(0x74);  // je
    }
    return n;
}

}  // namespace

int emitStorageIndexCall(uint8_t* out, const ScriptVariable* cell, bool words, int* slowStart)
{
    int n = 0;
    auto p8 = [&](uint8_t v) { out[n++] = v; };
    auto p64 = [&](const void* v) {
        const uint64_t bits = reinterpret_cast<uintptr_t>(v);
        std::memcpy(out + n, &bits, 8);
        n += 8;
    };
    constexpr uint8_t kCount = offsetof(ScriptVariable, count);
    static_assert(offsetof(ScriptVariable, rowLength) < 128 && offsetof(ScriptVariable, type) == 0,
                  "the inline test reaches the cell's fields with 8-bit displacements");
    // The inline test: rcx holds the cell, then its count; every jump to
    // `slow` is patched once the slow side's start is known.
    int slowJumps[6];
    int jumps = 0;
    auto toSlow = [&](uint8_t opcode) {
        p8(opcode);
        slowJumps[jumps++] = n;
        p8(0);
    };
    p8(0x51);  // push rcx
    p8(0x48);
    p8(0xB9);
    p64(cell);  // mov rcx, cell
    n = emitCellShapeTest(out, n, 1, words, slowJumps, &jumps);
    p8(0x8B);
    p8(0x49);
    p8(kCount);  // mov ecx, [rcx + count]
    p8(0x85);
    p8(0xC9);      // test ecx, ecx
    toSlow(0x7E);  // jle slow
    p8(0x39);
    p8(0xC8);      // cmp eax, ecx
    toSlow(0x73);  // jae slow (a negative index too)
    p8(0x59);      // pop rcx
    p8(0xEB);      // jmp past the slow side
    const int pastAt = n;
    p8(0);
    const int slow = n;
    if (slowStart != nullptr) *slowStart = slow;
    for (int k = 0; k < jumps; k++) out[slowJumps[k]] = static_cast<uint8_t>(slow - (slowJumps[k] + 1));
    p8(0x59);  // slow: pop rcx
    // Every register a call may change is kept, as a template keeps them:
    // push rdi, rsi, rdx, rcx, r8 .. r11 and 8 more bytes leave RSP 16-byte
    // aligned at the call (the guard is entered with RSP = 8 mod 16).
    p8(0x57);
    p8(0x56);
    p8(0x52);
    p8(0x51);  // push rdi; push rsi; push rdx; push rcx
    p8(0x41);
    p8(0x50);
    p8(0x41);
    p8(0x51);  // push r8; push r9
    p8(0x41);
    p8(0x52);
    p8(0x41);
    p8(0x53);  // push r10; push r11
    p8(0x48);
    p8(0x83);
    p8(0xEC);
    p8(0x08);  // sub rsp, 8
    p8(0x89);
    p8(0xC6);  // mov esi, eax
    p8(0x48);
    p8(0xBF);
    p64(cell);  // mov rdi, cell
    p8(0x48);
    p8(0xB8);  // mov rax, routine
    p64(words ? reinterpret_cast<const void*>(&jitArrayIndex) : reinterpret_cast<const void*>(&jitTextIndex));
    p8(0xFF);
    p8(0xD0);  // call rax
    p8(0x48);
    p8(0x83);
    p8(0xC4);
    p8(0x08);  // add rsp, 8
    p8(0x41);
    p8(0x5B);
    p8(0x41);
    p8(0x5A);  // pop r11; pop r10
    p8(0x41);
    p8(0x59);
    p8(0x41);
    p8(0x58);  // pop r9; pop r8
    p8(0x59);
    p8(0x5A);
    p8(0x5E);
    p8(0x5F);  // pop rcx; pop rdx; pop rsi; pop rdi
    out[pastAt] = static_cast<uint8_t>(n - (pastAt + 1));
    return n;
}

uint64_t jitNativeCallsEmitted() { return nativeCallsEmitted; }

// ---- storage bounds held in a register through a loop ---------------------------------

namespace {

constexpr uint8_t kStorageTestStart[3] = {0x51, 0x48, 0xB9};  // push rcx; mov rcx, cell

// REX prefix and ModRM register field of a bound register.
uint8_t boundRex(JitBoundRegister reg) { return reg == JitBoundRegister::ebp ? 0x40 : 0x44; }
uint8_t boundField(JitBoundRegister reg) { return reg == JitBoundRegister::r12d ? 4 : 5; }
// The register in both ModRM fields (xor r, r; test r, r) and its REX prefix.
uint8_t boundPairRex(JitBoundRegister reg) { return reg == JitBoundRegister::ebp ? 0x40 : 0x45; }
uint8_t boundPair(JitBoundRegister reg)
{
    return static_cast<uint8_t>(0xC0 | (boundField(reg) << 3) | boundField(reg));
}

// The length of the storage test of `cell` at `at` in `code`, and where its
// slow side starts; 0 when the bytes there are not one.
int storageTestAt(const uint8_t* code, int length, int at, JitStorageCell* found, int* slowStart)
{
    if (at + 11 > length || std::memcmp(code + at, kStorageTestStart, sizeof kStorageTestStart) != 0) return 0;
    uint64_t bits = 0;
    std::memcpy(&bits, code + at + 3, 8);
    const auto* cell = reinterpret_cast<const ScriptVariable*>(static_cast<uintptr_t>(bits));
    uint8_t expected[kJitStorageIndexCallBytes];
    for (const bool words : {true, false}) {
        const int n = emitStorageIndexCall(expected, cell, words, slowStart);
        if (at + n <= length && std::memcmp(code + at, expected, static_cast<size_t>(n)) == 0) {
            *found = {cell, words};
            return n;
        }
    }
    return 0;
}

// Calls visit(at, length, slow side, cell) for each storage test in code.
template <typename Visit>
void eachStorageTest(const uint8_t* code, int length, Visit visit)
{
    for (int at = 0; code != nullptr && at < length;) {
        JitStorageCell cell{};
        int slow = 0;
        const int n = storageTestAt(code, length, at, &cell, &slow);
        if (n == 0) {
            at++;
            continue;
        }
        visit(at, n, slow, cell);
        at += n;
    }
}

}  // namespace

int findJitStorageTests(const uint8_t* code, int length, JitStorageCell* cells, int capacity)
{
    int count = 0;
    eachStorageTest(code, length, [&](int, int, int, JitStorageCell cell) {
        bool seen = false;
        for (int k = 0; k < count && k < capacity; k++)
            seen = seen || (cells[k].cell == cell.cell && cells[k].words == cell.words);
        if (!seen) {
            if (count < capacity) cells[count] = cell;
            count++;
        }
    });
    return count;
}

int hoistJitStorageTests(uint8_t* code, int length, JitStorageCell cell, JitBoundRegister reg)
{
    int rewritten = 0;
    eachStorageTest(code, length, [&](int at, int n, int slow, JitStorageCell found) {
        if (found.cell != cell.cell || found.words != cell.words) return;
        // cmp eax, reg; jb past the slow side; push rcx (the slow side pops
        // it); jmp slow. The bytes up to the slow side are never run.
        uint8_t* t = code + at;
        t[0] = boundRex(reg);
        t[1] = 0x39;
        t[2] = static_cast<uint8_t>(0xC0 | (boundField(reg) << 3));
        t[3] = 0x72;
        t[4] = static_cast<uint8_t>(n - 5);
        t[5] = 0x51;
        t[6] = 0xEB;
        t[7] = static_cast<uint8_t>(slow - 8);
        std::memset(t + 8, 0x90, static_cast<size_t>(slow - 8));
        rewritten++;
    });
    return rewritten;
}

int emitHoistedBound(uint8_t* out, JitStorageCell cell, JitBoundRegister reg)
{
    int n = 0;
    auto p8 = [&](uint8_t v) { out[n++] = v; };
    constexpr uint8_t kCount = offsetof(ScriptVariable, count);
    int doneJumps[3];
    int jumps = 0;
    const uint64_t bits = reinterpret_cast<uintptr_t>(cell.cell);
    p8(0x48);
    p8(0xB8);  // mov rax, cell
    std::memcpy(out + n, &bits, 8);
    n += 8;
    p8(boundPairRex(reg));
    p8(0x31);
    p8(boundPair(reg));  // xor reg, reg
    n = emitCellShapeTest(out, n, 0, cell.words, doneJumps, &jumps);
    p8(boundRex(reg));
    p8(0x8B);
    p8(static_cast<uint8_t>(0x40 | (boundField(reg) << 3)));
    p8(kCount);  // mov reg, [rax + count]
    p8(boundPairRex(reg));
    p8(0x85);
    p8(boundPair(reg));  // test reg, reg
    p8(0x7F);
    p8(0x03);  // jg done
    p8(boundPairRex(reg));
    p8(0x31);
    p8(boundPair(reg));  // xor reg, reg
    for (int k = 0; k < jumps; k++) out[doneJumps[k]] = static_cast<uint8_t>(n - (doneJumps[k] + 1));
    return n;
}
