// Statement closures: the last step of an assignment line that stays
// TYPE_OPERATION. Each closure obtains the value (from the value tree or the
// line's op list) and applies the line's operator to its target; the entry
// is chosen by the compile driver from the line's shape.
#include "script/runtime/statement_closures.h"

#include <cstdlib>
#include <cstring>

#include "script/runtime/expr_eval.h"
#include "script/runtime/expr_tree.h"
#include "script/runtime/op_interpret.h"
#include "script/runtime/script_arith.h"
#include "script/runtime/script_value.h"
#include "script/runtime/statement_exec.h"
#include "script/runtime/token_eval.h"

namespace {

// The function whose variables the closure works on: the running one, else
// the line's owner.
ScriptFunction* ownerOf(ScriptFunction* function, ScriptLine* line) {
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
void assignInt(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (int32_t* p = intTarget(line)) *p = scriptFloatToInt(x);
    else storeFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void assignFloat(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = x;
    else storeFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void assignOther(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    storeFloatToTarget(f, Source::value(f, line), line->exprC);
}

// += on an int: the value first, then the cell as it is after evaluating it.
template <typename Source>
void addInt(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (int32_t* p = intTarget(line)) *p = scriptFloatToInt(static_cast<float>(*p) + x);
    else addFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void addFloat(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = *p + x;
    else addFloatToTarget(f, x, line->exprC);
}

template <typename Source>
void addOther(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, Source::value(f, line), line->exprC);
}

// -= on an int reads the cell before the value is evaluated: a call in the
// value that changes the variable does not change what is subtracted from.
template <typename Source>
void subtractInt(ScriptFunction* function, ScriptLine* line) {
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
void subtractFloat(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const float x = Source::value(f, line);
    if (float* p = floatTarget(line)) *p = *p - x;
    else addFloatToTarget(f, -x, line->exprC);
}

template <typename Source>
void subtractOther(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    addFloatToTarget(f, -Source::value(f, line), line->exprC);
}

// 9: a vector, matrix, pixel, quaternion or structure value.
void assignStructValue(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    resetValuePool();
    const ScriptValue value = evalValue(f, line->exprA);
    storeValue(f, line->exprC, value);
}

// 10: a char* or string assignment; the driver has rewritten the value text
// as "malloc(" size ")". The buffer is zero-filled; a size of 0 or below gives
// the variable no buffer.
void assignTextAllocation(ScriptFunction* function, ScriptLine* line) {
    ScriptFunction* f = ownerOf(function, line);
    const char* value = line->textC;
    const int length = value != nullptr ? static_cast<int>(std::strlen(value)) : 0;
    if (length >= 6 && std::strncmp(value, "malloc", 6) == 0) {
        const int32_t n = evalTextInt(f, value, 6, length - 6);
        char* buffer = n > 0 ? static_cast<char*>(std::calloc(static_cast<size_t>(n), 1)) : nullptr;
        assignTextBuffer(f, line->textA, buffer, buffer != nullptr ? n : 0);
        return;
    }
    assignTextBuffer(f, line->textA, nullptr, 0);
}

void incrementInt(ScriptFunction* function, ScriptLine* line) {
    if (int32_t* p = intTarget(line)) *p = scriptAddInt(*p, 1);
    else addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void incrementFloat(ScriptFunction* function, ScriptLine* line) {
    if (float* p = floatTarget(line)) *p = *p + 1.0f;
    else addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void incrementOther(ScriptFunction* function, ScriptLine* line) {
    addFloatToTarget(ownerOf(function, line), 1.0f, line->exprC);
}
void decrementInt(ScriptFunction* function, ScriptLine* line) {
    if (int32_t* p = intTarget(line)) *p = scriptSubInt(*p, 1);
    else addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}
void decrementFloat(ScriptFunction* function, ScriptLine* line) {
    if (float* p = floatTarget(line)) *p = *p - 1.0f;
    else addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}
void decrementOther(ScriptFunction* function, ScriptLine* line) {
    addFloatToTarget(ownerOf(function, line), -1.0f, line->exprC);
}

}  // namespace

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

// Entries 0..16 are the shared closures; 17..79 belong to the native-code
// back end, which this build does not have (the driver never selects them
// while op lists are in use).
StatementClosure jitClosureTable[kJitClosureCount] = {
    assignInt<FromTree>,     assignFloat<FromTree>,    assignOther<FromTree>, addInt<FromTree>,
    addFloat<FromTree>,      addOther<FromTree>,       subtractInt<FromTree>, subtractFloat<FromTree>,
    subtractOther<FromTree>, assignStructValue,        assignTextAllocation,  incrementInt,
    incrementFloat,          incrementOther,           decrementInt,          decrementFloat,
    decrementOther,
};

std::atomic<StatementClosure*> selectedClosureTable{opListClosureTable};
