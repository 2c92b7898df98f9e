// Statement closures: the last step of an assignment line that stays
// TYPE_OPERATION. Each closure obtains the value (from the value tree, the
// line's op list or its native fragments) and applies the line's operator to
// its target; the entry is chosen by the compile driver from the line's shape.
#include "script/runtime/statement_closures.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "script/lowering/op_list.h"
#include "script/lowering/op_lower.h"
#include "script/native_code/jit_backend.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/op_interpret.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_value.h"
#include "script/runtime/statement_exec.h"
#include "script/runtime/token_eval.h"
#include "script/trees/cell_storage.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "script/trees/token_text.h"

namespace {

// The function whose variables the closure works on: the running one, else
// the line's owner.
ScriptFunction* ownerOf(ScriptFunction* function, ScriptLine* line)
{
    return function != nullptr ? function : line->ownerFunction;
}

int32_t* intTarget(ScriptLine* line) { return line->exprC != nullptr ? line->exprC->intCell : nullptr; }
float* floatTarget(ScriptLine* line) { return line->exprC != nullptr ? line->exprC->floatCell : nullptr; }

// Where the value of a line comes from: its value tree, or its op list.
struct FromTree {
    static float value(ScriptFunction* f, ScriptLine* line) { return evalExprFloat(f, line->exprA); }
};
struct FromOpList {
    static float value(ScriptFunction*, ScriptLine* line) { return interpretOpsFloat(line->opListA); }
};

// A target cell the driver did not resolve (never produced) goes through the
// general store, which handles every target.
template <typename Source>
void assignInt(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    if constexpr (std::is_same_v<Source, FromTree>) {
        // The int result of a native, as it returned it.
        ScriptExprNode* const value = line->exprA;
        int32_t* const p = intTarget(line);
        if (p != nullptr && value != nullptr && value->kind == EXPR_CALL && isIntNativeCall(f, value)) [[unlikely]] {
            *p = evalExprInt(f, value);
            return;
        }
    }
    const float x = Source::value(f, line);
    if (int32_t* p = intTarget(line)) *p = scriptFloatToInt(x);
    else storeFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void assignFloat(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = x;
    else storeFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void assignOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    storeFloatToTarget(f, Source::value(f, line), line->exprC);
}

// += on an int: the value first, then the cell as it is after evaluating it.
template <typename Source>
void addInt(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (int32_t* p = intTarget(line)) *p = scriptFloatToInt(static_cast<float>(*p) + x);
    else addFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void addFloat(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = *p + x;
    else addFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void addOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, Source::value(f, line), line->exprC);
}

// -= on an int reads the cell before the value is evaluated: a call in the
// value that changes the variable does not change what is subtracted from.
template <typename Source>
void subtractInt(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    int32_t* p = intTarget(line);
    if (p == nullptr) {
        addFloatToTarget(f, -Source::value(f, line), line->exprC);
        return;
    }
    const int32_t old = *p;
    const float x = Source::value(f, line);
    *p = scriptFloatToInt(static_cast<float>(old) - x);
}

template <typename Source>
void subtractFloat(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = *p - x;
    else addFloatToTarget(f, -x, line->exprC);
}

template <typename Source>
void subtractOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, -Source::value(f, line), line->exprC);
}

// A vector statement native code compiled: its fragment gives 0 when it
// stored nothing and the general code must run the statement.
[[gnu::noinline]] void runValueStatementCode(ScriptFunction* function, ScriptLine* line)
{
    if (runValueFragment(line)) return;
    runValueStatement(ownerOf(function, line), line->exprA, line->exprC);
}

// 9: a vector, matrix, pixel, quaternion or structure value (from the
// line's fragment where the native back end made one).
void assignStructValue(ScriptFunction* function, ScriptLine* line)
{
    if (line->fragment != nullptr) return runValueStatementCode(function, line);
    runValueStatement(ownerOf(function, line), line->exprA, line->exprC);
}

// 10: a char* or string assignment; the driver has rewritten the value text
// as "malloc(" size ")". The buffer is zero-filled; a size of 0 or below, or
// one past the program's allocation limit, gives the variable no buffer. The
// buffer the variable held is freed when it alone owned it.
void assignTextAllocation(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const char* value = line->textC;
    const int length = value != nullptr ? static_cast<int>(std::strlen(value)) : 0;
    if (length >= 6 && std::strncmp(value, "malloc", 6) == 0) {
        const int32_t n = evalTextInt(f, value, 6, length - 6);
        char* buffer = allocateScriptText(f, findVariableByRef(f, line->textA), n);
        assignTextBuffer(f, line->textA, buffer, buffer != nullptr ? n : 0);
        return;
    }
    assignTextBuffer(f, line->textA, nullptr, 0);
}

void incrementInt(ScriptFunction* function, ScriptLine* line)
{
    if (int32_t* p = intTarget(line)) *p = scriptAddInt(*p, 1);
    else addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void incrementFloat(ScriptFunction* function, ScriptLine* line)
{
    if (float* p = floatTarget(line)) *p = *p + 1.0f;
    else addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void incrementOther(ScriptFunction* function, ScriptLine* line)
{
    addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void decrementInt(ScriptFunction* function, ScriptLine* line)
{
    if (int32_t* p = intTarget(line)) *p = scriptSubInt(*p, 1);
    else addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}
void decrementFloat(ScriptFunction* function, ScriptLine* line)
{
    if (float* p = floatTarget(line)) *p = *p - 1.0f;
    else addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}
void decrementOther(ScriptFunction* function, ScriptLine* line)
{
    addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}

// ---- native-code closures (entries 17..79) ------------------------------------
// The line's value fragment leaves the value in float temporary 0 ("V"); its
// index fragment returns the element index ("I"); "X" is the int cell of the
// target's index variable; a leaf is the int or float cell of the value tree.
// Elements are reached through the array pointer cell at targetAddress,
// structure fields at targetAddress + element x targetStride words. Every
// element index is checked against the target's storage: outside it nothing
// is stored and the index error is raised.

enum class NativeValue { Fragment, IntLeaf, FloatLeaf };
enum class NativeIndex { Fragment, Variable };
enum class NativeOp { Set, Add, Sub };
enum class NativeElement { Char, Int, Float };

// While a run error is pending native fragments run nothing and a value is
// -1.0, as the op-list interpreter gives.
float fragmentValue(ScriptFunction* f, ScriptLine* line)
{
    if (runErrorPending()) return -1.0f;
    callJitFragment(line->fragment);
    return f->floatTemps != nullptr ? f->floatTemps[0] : 0.0f;
}

// The value as the closure reads it: an int leaf stays an int.
struct NativeOperand {
    bool isInt;
    int32_t i;
    float f;
};

template <NativeValue Value>
NativeOperand nativeOperand(ScriptFunction* f, ScriptLine* line)
{
    if constexpr (Value == NativeValue::Fragment) {
        return {false, 0, fragmentValue(f, line)};
    } else if constexpr (Value == NativeValue::IntLeaf) {
        const int32_t* cell = line->exprA != nullptr ? line->exprA->intCell : nullptr;
        return {true, cell != nullptr ? *cell : 0, 0.0f};
    } else {
        const float* cell = line->exprA != nullptr ? line->exprA->floatCell : nullptr;
        return {false, 0, cell != nullptr ? *cell : 0.0f};
    }
}

template <NativeIndex Index>
int32_t nativeIndex(ScriptLine* line)
{
    if constexpr (Index == NativeIndex::Fragment) {
        return callJitFragment(line->indexFragment);
    } else {
        const ScriptExprNode* index = line->exprC != nullptr ? line->exprC->link : nullptr;
        return index != nullptr && index->intCell != nullptr ? *index->intCell : 0;
    }
}

// The array or structure variable a target tree names, null for parameter
// and binding-table arrays.
const ScriptVariable* targetVariable(ScriptFunction* f, const ScriptExprNode* target)
{
    const int index = target->index;
    switch (target->kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
        return f->locals != nullptr && index >= 0 && index < f->localCount && index < kScriptMaxVariables
                   ? &f->locals[index]
                   : nullptr;
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
        return f->globalsRef != nullptr && index >= 0 && index < f->globalCountSeen && index < kScriptMaxVariables
                   ? &f->globalsRef[index]
                   : nullptr;
    default: return nullptr;
    }
}

// The text cell a char element target names (a local, global or parameter).
const ScriptVariable* targetText(ScriptFunction* f, const ScriptExprNode* target)
{
    if (target->kind != EXPR_TEXT_PARAM_BYTE) return targetVariable(f, target);
    const int index = target->index;
    return index >= 0 && index < f->paramCount && index < kScriptMaxParams ? &f->params[index] : nullptr;
}

bool elementInside(ScriptFunction* f, const ScriptLine* line, int32_t index)
{
    const ScriptExprNode* target = line->exprC;
    int32_t bound = kScriptOpUnknownBound;
    if (target != nullptr && (target->kind == EXPR_TEXT_LOCAL_BYTE || target->kind == EXPR_TEXT_GLOBAL_BYTE ||
                              target->kind == EXPR_TEXT_PARAM_BYTE)) {
        // a text: the bytes its cell holds now (malloc and strcpy change them)
        const ScriptVariable* text = targetText(f, target);
        return text != nullptr && index >= 0 && index < textCapacity(text);
    }
    if (target != nullptr && (target->kind == EXPR_INT_PARAM_ELEMENT || target->kind == EXPR_FLOAT_PARAM_ELEMENT)) {
        // a parameter array: the elements of the array its cell is bound to now
        const int p = target->index;
        const ScriptVariable* cell = p >= 0 && p < f->paramCount && p < kScriptMaxParams ? &f->params[p] : nullptr;
        return cell != nullptr && index >= 0 && index < cellWordCapacity(cell);
    }
    if (target != nullptr) {
        if (target->kind == EXPR_INT_BINDING_ELEMENT || target->kind == EXPR_FLOAT_BINDING_ELEMENT)
            bound = bindingElementBound(bindingGlobalRecord(f, target->index));
        else if (const ScriptVariable* v = targetVariable(f, target)) bound = arrayBoundOf(v);
    }
    const uint32_t limit = bound >= 0 ? static_cast<uint32_t>(bound) : uint32_t{kScriptOpUnknownBound};
    return static_cast<uint32_t>(index) < limit;
}

bool fieldInside(ScriptFunction* f, const ScriptLine* line, int32_t element)
{
    const ScriptVariable* v = line->exprC != nullptr ? targetVariable(f, line->exprC) : nullptr;
    const uint32_t limit =
        v != nullptr && v->initialBytes >= 0 ? static_cast<uint32_t>(v->initialBytes) : uint32_t{kScriptOpUnknownBound};
    return static_cast<uint32_t>(element) < limit;
}

void nativeIndexFault(ScriptFunction* f) { reportIndexOutOfBounds(f != nullptr ? f->name : nullptr); }

int32_t truncated(const NativeOperand& x) { return x.isInt ? x.i : scriptFloatToInt(x.f); }
float asFloat(const NativeOperand& x) { return x.isInt ? static_cast<float>(x.i) : x.f; }

template <NativeElement Element, NativeOp Op>
void applyToElement(ScriptFunction* f, ScriptLine* line, int32_t index, const NativeOperand& x)
{
    void* const* pointerCell = static_cast<void* const*>(line->targetAddress);
    void* base = pointerCell != nullptr ? *pointerCell : nullptr;
    if (base == nullptr || !elementInside(f, line, index)) {
        nativeIndexFault(f);
        return;
    }
    if constexpr (Element == NativeElement::Char) {
        uint8_t* e = static_cast<uint8_t*>(base) + index;
        const uint8_t v = static_cast<uint8_t>(truncated(x));  // the low byte
        if constexpr (Op == NativeOp::Set) *e = v;
        else if constexpr (Op == NativeOp::Add) *e = static_cast<uint8_t>(*e + v);
        else *e = static_cast<uint8_t>(*e - v);
    } else if constexpr (Element == NativeElement::Int) {
        int32_t* e = static_cast<int32_t*>(base) + index;
        const int32_t v = truncated(x);
        if constexpr (Op == NativeOp::Set) *e = v;
        else if constexpr (Op == NativeOp::Add) *e = scriptAddInt(*e, v);
        else *e = scriptSubInt(*e, v);
    } else {
        float* e = static_cast<float*>(base) + index;
        const float v = asFloat(x);
        if constexpr (Op == NativeOp::Set) *e = v;
        else if constexpr (Op == NativeOp::Add) *e = v + *e;
        else *e = *e - v;
    }
}

// Field of element `element`; an int field takes f0 truncated and adds or
// subtracts the truncated value, except a float leaf, which is combined in
// float and the result truncated.
template <bool IntField, NativeOp Op>
void applyToField(ScriptFunction* f, ScriptLine* line, int32_t element, const NativeOperand& x, bool floatLeaf)
{
    if (line->targetAddress == nullptr || !fieldInside(f, line, element)) {
        nativeIndexFault(f);
        return;
    }
    const int64_t words = static_cast<int64_t>(element) * line->targetStride;
    if constexpr (IntField) {
        int32_t* e = static_cast<int32_t*>(line->targetAddress) + words;
        if constexpr (Op == NativeOp::Set) {
            *e = truncated(x);
        } else if (floatLeaf) {
            *e = scriptFloatToInt(Op == NativeOp::Add ? static_cast<float>(*e) + x.f : static_cast<float>(*e) - x.f);
        } else {
            *e = Op == NativeOp::Add ? scriptAddInt(*e, truncated(x)) : scriptSubInt(*e, truncated(x));
        }
    } else {
        float* e = static_cast<float*>(line->targetAddress) + words;
        const float v = asFloat(x);
        if constexpr (Op == NativeOp::Set) *e = v;
        else if constexpr (Op == NativeOp::Add) *e = v + *e;
        else *e = *e - v;
    }
}

// The value first, then the index (the order of the fragments in a store).
template <NativeValue Value, NativeIndex Index, NativeElement Element, NativeOp Op>
void nativeElementClosure(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const NativeOperand x = nativeOperand<Value>(f, line);
    const int32_t index = nativeIndex<Index>(line);
    applyToElement<Element, Op>(f, line, index, x);
}

template <NativeValue Value, bool IntField, NativeOp Op>
void nativeFieldClosure(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const NativeOperand x = nativeOperand<Value>(f, line);
    const int32_t element = nativeIndex<NativeIndex::Fragment>(line);
    applyToField<IntField, Op>(f, line, element, x, Value == NativeValue::FloatLeaf);
}

// 17, 18: the fragment does the whole store.
void nativeSelfStoring(ScriptFunction*, ScriptLine* line) { callJitFragment(line->fragment); }

// 19: the value through the general store.
void nativeAssignOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    storeFloatToTarget(f, fragmentValue(f, line), line->exprC);
}

// 38..43 on scalar targets: += reads the target after the value, -= before it
// (as the other closures do); an int target is combined in float and truncated.
void nativeAddInt(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = fragmentValue(f, line);
    if (int32_t* p = intTarget(line)) *p = scriptFloatToInt(static_cast<float>(*p) + x);
    else addFloatToTarget(f, x, line->exprC);
}
void nativeAddFloat(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = fragmentValue(f, line);
    if (float* p = floatTarget(line)) *p = *p + x;
    else addFloatToTarget(f, x, line->exprC);
}
void nativeAddOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, fragmentValue(f, line), line->exprC);
}
void nativeSubtractInt(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    int32_t* p = intTarget(line);
    if (p == nullptr) {
        addFloatToTarget(f, -fragmentValue(f, line), line->exprC);
        return;
    }
    const int32_t old = *p;
    const float x = fragmentValue(f, line);
    *p = scriptFloatToInt(static_cast<float>(old) - x);
}
void nativeSubtractFloat(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    const float x = fragmentValue(f, line);
    if (float* p = floatTarget(line)) *p = *p - x;
    else addFloatToTarget(f, -x, line->exprC);
}
void nativeSubtractOther(ScriptFunction* function, ScriptLine* line)
{
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, -fragmentValue(f, line), line->exprC);
}

using V = NativeValue;
using I = NativeIndex;
using O = NativeOp;
using E = NativeElement;

}  // namespace

void runValueStatementLine(ScriptFunction* function, ScriptLine* line)
{
    runValueStatement(ownerOf(function, line), line->exprA, line->exprC);
}

StatementClosure opListClosureTable[kOpListClosureCount] = {
    assignInt<FromTree>,        // 0  tree = to int
    assignFloat<FromTree>,      // 1  tree = to float
    assignOther<FromTree>,      // 2  tree = to other
    addInt<FromTree>,           // 3  tree += int
    addFloat<FromTree>,         // 4  tree += float
    addOther<FromTree>,         // 5  tree += other
    subtractInt<FromTree>,      // 6  tree -= int
    subtractFloat<FromTree>,    // 7  tree -= float
    subtractOther<FromTree>,    // 8  tree -= other
    assignStructValue,          // 9  structure value
    assignTextAllocation,       // 10 text allocation
    incrementInt,               // 11 ++ int
    incrementFloat,             // 12 ++ float
    incrementOther,             // 13 ++ other
    decrementInt,               // 14 -- int
    decrementFloat,             // 15 -- float
    decrementOther,             // 16 -- other
    assignInt<FromOpList>,      // 17 op list = to int
    assignFloat<FromOpList>,    // 18 op list = to float
    assignOther<FromOpList>,    // 19 op list = to other
    addInt<FromOpList>,         // 20 op list += int
    addFloat<FromOpList>,       // 21 op list += float
    addOther<FromOpList>,       // 22 op list += other
    subtractInt<FromOpList>,    // 23 op list -= int (the cell is read before the list runs)
    subtractFloat<FromOpList>,  // 24 op list -= float
    subtractOther<FromOpList>,  // 25 op list -= other
};

// Entries 0..16 are the shared closures; 17..79 run the native fragments of
// lines compiled by the native back end.
StatementClosure jitClosureTable[kJitClosureCount] = {
    assignInt<FromTree>,
    assignFloat<FromTree>,
    assignOther<FromTree>,
    addInt<FromTree>,
    addFloat<FromTree>,
    addOther<FromTree>,
    subtractInt<FromTree>,
    subtractFloat<FromTree>,
    subtractOther<FromTree>,
    assignStructValue,
    assignTextAllocation,
    incrementInt,
    incrementFloat,
    incrementOther,
    decrementInt,
    decrementFloat,
    decrementOther,
    nativeSelfStoring,                                                  // 17 = scalar int (the fragment stores)
    nativeSelfStoring,                                                  // 18 = scalar float (the fragment stores)
    nativeAssignOther,                                                  // 19 = other, from f0
    nativeElementClosure<V::Fragment, I::Fragment, E::Char, O::Set>,    // 20
    nativeElementClosure<V::Fragment, I::Fragment, E::Int, O::Set>,     // 21
    nativeElementClosure<V::Fragment, I::Fragment, E::Float, O::Set>,   // 22
    nativeElementClosure<V::Fragment, I::Variable, E::Char, O::Set>,    // 23
    nativeElementClosure<V::Fragment, I::Variable, E::Int, O::Set>,     // 24
    nativeElementClosure<V::Fragment, I::Variable, E::Float, O::Set>,   // 25
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Char, O::Set>,     // 26
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Int, O::Set>,      // 27
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Float, O::Set>,    // 28
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Char, O::Set>,   // 29
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Int, O::Set>,    // 30
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Float, O::Set>,  // 31
    nativeElementClosure<V::IntLeaf, I::Variable, E::Char, O::Set>,     // 32
    nativeElementClosure<V::IntLeaf, I::Variable, E::Int, O::Set>,      // 33
    nativeElementClosure<V::IntLeaf, I::Variable, E::Float, O::Set>,    // 34
    nativeElementClosure<V::FloatLeaf, I::Variable, E::Char, O::Set>,   // 35
    nativeElementClosure<V::FloatLeaf, I::Variable, E::Int, O::Set>,    // 36
    nativeElementClosure<V::FloatLeaf, I::Variable, E::Float, O::Set>,  // 37
    nativeAddInt,                                                       // 38 += scalar int
    nativeAddFloat,                                                     // 39 += scalar float
    nativeAddOther,                                                     // 40 += other
    nativeSubtractInt,                                                  // 41 -= scalar int
    nativeSubtractFloat,                                                // 42 -= scalar float
    nativeSubtractOther,                                                // 43 -= other
    nativeElementClosure<V::Fragment, I::Fragment, E::Char, O::Add>,    // 44
    nativeElementClosure<V::Fragment, I::Fragment, E::Int, O::Add>,     // 45
    nativeElementClosure<V::Fragment, I::Fragment, E::Float, O::Add>,   // 46
    nativeElementClosure<V::Fragment, I::Fragment, E::Char, O::Sub>,    // 47
    nativeElementClosure<V::Fragment, I::Fragment, E::Int, O::Sub>,     // 48
    nativeElementClosure<V::Fragment, I::Fragment, E::Float, O::Sub>,   // 49
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Char, O::Add>,     // 50
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Int, O::Add>,      // 51
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Float, O::Add>,    // 52
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Char, O::Sub>,     // 53
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Int, O::Sub>,      // 54
    nativeElementClosure<V::IntLeaf, I::Fragment, E::Float, O::Sub>,    // 55
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Char, O::Add>,   // 56
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Int, O::Add>,    // 57
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Float, O::Add>,  // 58
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Char, O::Sub>,   // 59
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Int, O::Sub>,    // 60
    nativeElementClosure<V::FloatLeaf, I::Fragment, E::Float, O::Sub>,  // 61
    nativeFieldClosure<V::Fragment, true, O::Set>,                      // 62 = int field
    nativeFieldClosure<V::Fragment, false, O::Set>,                     // 63 = float field
    nativeFieldClosure<V::Fragment, true, O::Add>,                      // 64
    nativeFieldClosure<V::Fragment, false, O::Add>,                     // 65
    nativeFieldClosure<V::Fragment, true, O::Sub>,                      // 66
    nativeFieldClosure<V::Fragment, false, O::Sub>,                     // 67
    nativeFieldClosure<V::IntLeaf, true, O::Set>,                       // 68
    nativeFieldClosure<V::IntLeaf, false, O::Set>,                      // 69
    nativeFieldClosure<V::IntLeaf, true, O::Add>,                       // 70
    nativeFieldClosure<V::IntLeaf, false, O::Add>,                      // 71
    nativeFieldClosure<V::IntLeaf, true, O::Sub>,                       // 72
    nativeFieldClosure<V::IntLeaf, false, O::Sub>,                      // 73
    nativeFieldClosure<V::FloatLeaf, true, O::Set>,                     // 74
    nativeFieldClosure<V::FloatLeaf, false, O::Set>,                    // 75
    nativeFieldClosure<V::FloatLeaf, true, O::Add>,                     // 76
    nativeFieldClosure<V::FloatLeaf, false, O::Add>,                    // 77
    nativeFieldClosure<V::FloatLeaf, true, O::Sub>,                     // 78
    nativeFieldClosure<V::FloatLeaf, false, O::Sub>,                    // 79
};

void installStatementClosures() { setStatementClosureTables({opListClosureTable, jitClosureTable}); }
