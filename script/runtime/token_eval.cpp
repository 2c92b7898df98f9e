// Evaluation of values kept as token text: twin recursive-descent evaluators
// (float and int) that split a range at its operators and read the operands
// straight out of the running function's variables, plus the argument-list
// evaluators and the texture read of expression trees.
#include "script/runtime/token_eval.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/math3d.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compiler_text.h"
#include "script/runtime/call_binding.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"
#include "script/runtime/string_intrinsics.h"
#include "script/runtime/texture_bytes.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

// Text beyond these limits is cut rather than refused, so an over-long list is evaluated from its
// leading characters and its last item may be shortened.
constexpr int kCallArgumentLimit = 511;  // argument text of a call or intrinsic in token text
constexpr int kTextureTextLimit = 255;   // texture method text
constexpr int kArgListCopyLimit = 1023;  // argument list of evalIntArgList / evalFloatArgList
constexpr int kArgListItems = 16;
constexpr int32_t kRemainderByZero = 0;  // same as the tree evaluators

// Token bytes carry numbers up to 255. Where plain char is signed, byte 129 would read as -127 and
// both the comparisons and the offset arithmetic on such bytes would fail.
inline unsigned char at(const char* text, int i) { return static_cast<unsigned char>(text[i]); }

void indexError(const ScriptFunction* function)
{
    reportIndexOutOfBounds(function != nullptr ? function->name : nullptr);
}

// First of the characters in `set` at depth 0 in [start, end), token marks and quotes passed over.
int findTopLevelOperator(const char* text, int start, int end, const char* set)
{
    int depth = 0;
    bool quoted = false;
    for (int i = start; i < end; i++) {
        const unsigned char c = at(text, i);
        if (quoted) {
            // An escaped character is stepped over with its backslash, so \" does not end the
            // quoted text.
            if (c == '\\' && i + 1 < end) i++;
            else if (c == '"') quoted = false;
            continue;
        }
        // The byte after 'T' is a raw entry number and can equal any character. Entry 43 is the
        // same byte as '+', and without the skip it would split the expression there.
        if (c == 'T') {
            i++;
            continue;
        }
        // Quotes and parentheses are consumed before the set is consulted, so they are not
        // reported as operators. The zero test is needed because strchr also matches the
        // terminator of `set`.
        if (c == '"') quoted = true;
        else if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (depth == 0 && c != 0 && std::strchr(set, c) != nullptr) return i;
    }
    return -1;
}

// The ')' that closes the '(' at `open`, inside [open, end); -1 when it does not close.
int closingParen(const char* text, int open, int end) { return findTokenSeparator(text, open, end, ')'); }

// Upper and lower case select different routines: 'R' is the fast sine, 'r' the library one. A new
// letter must also be added to isMathRoutineLetter, which evalOperand asks first.
float mathRoutine(unsigned char letter, float x)
{
    switch (letter) {
    case 'Q': return fastCos(x);
    case 'R': return fastSin(x);
    case 'W': return fastSinRefined(x);
    case 'Z': return fastCosRefined(x);
    case 'q': return std::cos(x);
    case 'r': return std::sin(x);
    case 'S': return std::tan(x);
    case 's': return std::atan(x);
    case 'w': return std::asin(x);
    case 'z': return std::acos(x);
    case 'Y': return std::sqrt(x);
    default: return 0.0f;
    }
}

// Zero is excluded first because strchr would find it as the end of the letter string.
bool isMathRoutineLetter(unsigned char c) { return c != 0 && std::strchr("QRSWZqrswzY", c) != nullptr; }

// One value read from storage, kept in both views so either evaluator takes its type.
struct Value {
    // A default Value is integer 0, which the readers below return for whatever they cannot read.
    bool isFloat = false;
    int32_t i = 0;
    float f = 0.0f;
};
Value intValue(int32_t v)
{
    Value r;
    r.i = v;
    return r;
}
Value floatValue(float v)
{
    Value r;
    r.isFloat = true;
    r.f = v;
    return r;
}

template <typename T>
T as(const Value& v);
template <>
float as<float>(const Value& v)
{
    return v.isFloat ? v.f : static_cast<float>(v.i);
}
template <>
int32_t as<int32_t>(const Value& v)
{
    // Float to integer goes through the script's own conversion, since a plain cast is undefined
    // for values outside the int32_t range.
    return v.isFloat ? scriptFloatToInt(v.f) : v.i;
}

// Field `field` of element `element` of a structure variable, plus `extra`
// words (bytes for a text field); 0 and the index error outside its storage.
Value structFieldValue(ScriptFunction* function, const ScriptVariable* v, int32_t element, int field, int32_t extra)
{
    const ScriptStructDef* d = variableStructDef(function, v);
    // The field number comes straight from a token byte, so it is checked against both the
    // structure's field count and the fixed slot count before it indexes the offset and type
    // tables.
    if (d == nullptr || v->intData == nullptr || field < 0 || field >= d->fieldCount || field >= kScriptFieldSlots ||
        element < 0) {
        indexError(function);
        return Value();
    }
    const int64_t storage = structVariableBytes(function, v);
    const int64_t words = d->byteSize / 4;
    // Offsets are counted in 4-byte words and in 64 bits, so a huge element number cannot wrap
    // back into range. With a byteSize of 24 (6 words), element 2 and a field offset of 3, the
    // word is 2 * 6 + 3 = 15.
    const int64_t wordOffset = static_cast<int64_t>(element) * words + d->fieldOffsets[field];
    const uint8_t* base = reinterpret_cast<const uint8_t*>(v->intData);
    switch (d->fieldTypes[field]) {
    case 1:
    case 4:
    case 2:
    case 6: {
        const int64_t word = wordOffset + extra;
        // The whole word must fit in the variable's storage: word 15 needs at least 64 bytes. A
        // negative `extra` can bring the sum below zero, hence the first test.
        if (word < 0 || (word + 1) * 4 > storage) {
            indexError(function);
            return Value();
        }
        // The word is copied out with memcpy because the same storage holds both ints and floats;
        // reading it through a cast pointer would break the aliasing rules.
        const uint8_t* p = base + word * 4;
        if (d->fieldTypes[field] == 1 || d->fieldTypes[field] == 4) {
            int32_t x;
            std::memcpy(&x, p, 4);
            return intValue(x);
        }
        float x;
        std::memcpy(&x, p, 4);
        return floatValue(x);
    }
    case 3: {
        // For a text field `extra` counts bytes, not words: word 15 with an extra of 2 is byte 62.
        // The result is the unsigned character, 0..255.
        const int64_t byte = wordOffset * 4 + extra;
        if (byte < 0 || byte >= storage) {
            indexError(function);
            return Value();
        }
        return intValue(base[byte]);
    }
    default: return Value();
    }
}

// Parsing the reference also evaluates its subscripts, so calls inside them have run before the
// variable is looked at. Text that is not a reference gives a silent 0, while a reference to no
// variable raises the index error.
Value variableValue(ScriptFunction* function, const char* text, int start, int length)
{
    TextReference r;
    if (!parseTextReference(function, text, start, length, &r)) return Value();
    const ScriptVariable* v = r.variable;
    if (v == nullptr) {
        indexError(function);
        return Value();
    }
    // A reference without a field selector reads field 0 of a structure.
    const int field = r.field >= 0 ? r.field : 0;
    // Without a subscript only ints, floats and structures have a value, a structure being read at
    // element 0. Arrays and texts used bare give 0 without an error.
    if (!r.hasElement) {
        switch (v->type) {
        case kVarInt: return intValue(v->intValue);
        case kVarFloat: return floatValue(v->floatValue);
        case kVarStruct: return structFieldValue(function, v, 0, field, r.extra);
        default: return Value();
        }
    }
    const int32_t e = r.element;
    switch (v->type) {
    case kVarIntArray:
        if (v->intData == nullptr || e < 0 || e >= arrayElementCount(v)) {
            indexError(function);
            return Value();
        }
        return intValue(v->intData[e]);
    case kVarFloatArray:
        if (v->floatData == nullptr || e < 0 || e >= arrayElementCount(v)) {
            indexError(function);
            return Value();
        }
        return floatValue(v->floatData[e]);
    case kVarStruct: return structFieldValue(function, v, e, field, r.extra);
    default:
        // Types not listed above are read as text: the subscript picks one character, returned as
        // 0..255, and must lie below the buffer's capacity, not merely below the text's length.
        if (v->text == nullptr || e < 0 || e >= textCapacity(v)) {
            indexError(function);
            return Value();
        }
        return intValue(static_cast<uint8_t>(v->text[e]));
    }
}

// "T" and the raw entry number: a binding-table global. The records hold one
// value each, so only element 0 of an indexed entry lies inside its storage.
Value bindingValue(ScriptFunction* function, const char* text, int start, int length)
{
    if (length < 2) return Value();
    const ScriptBinding* record = bindingGlobalRecord(function, at(text, start + 1));
    if (record == nullptr) return Value();
    if (length > 2) {
        int32_t element = 0;
        // An indexed entry is laid out as 'T', number, ':', '(', so the parenthesis is at start +
        // 3. If that form is not met, `element` stays 0 and the entry is read as element 0.
        const int open = start + 3;
        if (at(text, start + 2) == ':' && open < start + length && text[open] == '(') {
            int close = closingParen(text, open, start + length);
            if (close < 0) close = start + length;
            element = evalTextInt(function, text, open + 1, close - open - 1);
        }
        if (element != 0) {
            indexError(function);
            return Value();
        }
        // The kind that selects the integer pointer depends on the form: kind 4 for an indexed
        // entry, kind 1 for a plain one. Other kinds read the float pointer, and a null pointer
        // gives 0.
        if (record->kind == 4) return record->intVar != nullptr ? intValue(record->intVar[0]) : Value();
        return record->floatVar != nullptr ? floatValue(record->floatVar[0]) : Value();
    }
    if (record->kind == 1) return record->intVar != nullptr ? intValue(*record->intVar) : Value();
    return record->floatVar != nullptr ? floatValue(*record->floatVar) : Value();
}

Value extraValue(ScriptFunction* function, const char* text, int start, int length)
{
    if (length < 2) return Value();
    // Adding 128 modulo 256 undoes the offset in the token byte: byte 131 gives (131 + 128) & 0xFF
    // = 3.
    const int k = (at(text, start + 1) + 128) & 0xFF;
    if (k >= function->extraCountCopy) {
        indexError(function);
        return Value();
    }
    // The entry's kind decides which of two parallel arrays holds it; both are indexed by the same
    // number.
    if (extraEntryKind(function, k) == 1)
        return function->extraWordsA != nullptr ? intValue(function->extraWordsA[k]) : Value();
    return function->extraWordsB != nullptr ? floatValue(function->extraWordsB[k]) : Value();
}

// "F", two index bytes, "(" arguments ")": a call with its texts passed by
// copy. The argument text is only needed while the cells are bound, so it is
// not kept on the stack while the callee runs (calls nest deeply).
ScriptFunction* textCallee(ScriptFunction* function, const char* text, int start, int length)
{
    if (length < 3) return nullptr;
    // The function number is written in two digits of base 127, each offset by 128. Bytes 129 and
    // 133 give 1 * 127 + 5 = 132.
    const int index = ((at(text, start + 1) - 128) & 0xFF) * 127 + ((at(text, start + 2) - 128) & 0xFF);
    return calleeAt(function, index);
}

// Kept out of line so that the string's stack space is released on return. Inlined into textCall,
// it would stay in the frame for the whole run of the callee, at every nesting level.
[[gnu::noinline]] ScriptFunction* bindTextCall(ScriptFunction* function, const char* text, int start, int length)
{
    ScriptFunction* callee = textCallee(function, text, start, length);
    if (callee == nullptr) return nullptr;
    const int end = start + length;
    std::string arguments;
    const int open = start + 3;
    if (open < end && text[open] == '(') {
        int close = closingParen(text, open, end);
        // An unclosed list runs to the end of the range. The parentheses themselves are left out
        // of the argument text, and a call without any passes an empty string.
        if (close < 0) close = end;
        int n = close - open - 1;
        if (n > kCallArgumentLimit) n = kCallArgumentLimit;
        if (n > 0) arguments.assign(text + open + 1, static_cast<size_t>(n));
    }
    bindTextCallArguments(function, callee, arguments.c_str());
    return callee;
}

// Runs a call token and returns its result as T. The order is fixed: enter the guard, bind the
// arguments, run, then finish the arguments; the guard stays in scope until the last step is done.
// An unknown callee or a refused entry gives 0.
template <typename T>
T textCall(ScriptFunction* function, const char* text, int start, int length)
{
    // The lock covers the binding, so the callee is looked up first.
    ScriptFunction* callee = textCallee(function, text, start, length);
    if (callee == nullptr) return T(0);
    SharedCallGuard shared(callee);
    if (!shared.entered()) return T(0);
    callee = bindTextCall(function, text, start, length);
    if (callee == nullptr) return T(0);
    T result;
    if constexpr (std::is_same_v<T, float>) result = runScriptFloat(callee, function->extraBlock);
    else result = runScriptInt(callee, function->extraBlock);
    // Paired with the binding above, and done only after the result has been taken from the run.
    finishTextCallArguments(function, callee, nullptr);
    return result;
}

// "X" and the intrinsic number + 128, then "(" arguments ")".
int32_t textIntrinsic(ScriptFunction* function, const char* text, int start, int length)
{
    if (length < 2) return 0;
    const int number = (at(text, start + 1) - 128) & 0xFF;
    const int end = start + length;
    // Unlike a script call, an intrinsic gets its argument text with the opening parenthesis
    // included. Without one, `from` reaches the end and the text is empty.
    int from = start + 2;
    while (from < end && text[from] != '(') from++;
    int n = end - from;
    if (n > kCallArgumentLimit) n = kCallArgumentLimit;
    const std::string arguments(text + from, static_cast<size_t>(n > 0 ? n : 0));
    return runStringIntrinsic(function, number, arguments.c_str());
}

template <typename T>
void evalArgRange(ScriptFunction* function, T* values, const char* text, int start, int end);

// Texture method text "H", method + 128, ":", reference, "(" arguments ")"
// (at most 255 characters): only Peek (method 1) has a value.
int32_t textureMethodValue(ScriptFunction* function, const char* text, int length)
{
    const int n = length < kTextureTextLimit ? length : kTextureTextLimit;
    if (n < 3) return 0;
    const int open = findCharInTokens(nullptr, text, 0, n, '(');
    if (open < 0) return 0;
    int close = findClosingParenInTokens(nullptr, text, open, n - open);
    if (close < 0) close = n;
    // Sized for the sixteen items evalArgRange may store, and zeroed so that arguments left out of
    // the text read as 0.
    int32_t a[kArgListItems] = {};
    // The arguments are evaluated before the method is checked, so calls within them run even when
    // the result is 0.
    evalArgRange<int32_t>(function, a, text, open + 1, close);
    // Byte 129 is method 1 plus 128. The reference starts at 3 and takes a letter and an index
    // byte, so the '(' cannot come before position 5.
    if (at(text, 1) != 129 || text[2] != ':' || open < 5) return 0;
    const ScriptVariable* handle = findVariableByRef(function, text + 3);
    if (handle == nullptr) return 0;
    // The first argument is the table and the rest follow as a1 onward: (0,10,20,2) reads byte 2
    // of pixel (10, 20) in the colour table.
    return accessTextureBytes(handle, a[0], a[1], a[2], a[3], a[4], a[5], a[6], kTexturePeek,
                              function ? function->name : nullptr);
}

// Declared ahead because the two evaluators recurse into each other: an operand such as 'U' or a
// math letter evaluates the rest of its range as a full expression.
template <typename T>
T evalRange(ScriptFunction* function, const char* text, int start, int length);

// The first byte alone decides how an operand is read; anything that is not a known letter is
// taken as a number. Storage is read in its own type and converted to T last.
template <typename T>
T evalOperand(ScriptFunction* function, const char* text, int start, int length)
{
    if (length <= 0) return T(0);
    const unsigned char first = at(text, start);
    constexpr bool isFloat = std::is_same_v<T, float>;
    switch (first) {
    case 'V':
    case 'G':
    case 'P': return as<T>(variableValue(function, text, start, length));
    case 'T': return as<T>(bindingValue(function, text, start, length));
    case 'C': return as<T>(extraValue(function, text, start, length));
    case 'F': return textCall<T>(function, text, start, length);
    case 'X': return as<T>(intValue(textIntrinsic(function, text, start, length)));
    case 'H': return as<T>(intValue(textureMethodValue(function, text + start, length)));
    case 'U':
        if constexpr (isFloat) return absFloat(evalRange<float>(function, text, start + 1, length - 1));
        else {
            const int32_t a = evalRange<int32_t>(function, text, start + 1, length - 1);
            // Negation goes through scriptNegInt because negating the smallest int32_t directly is
            // undefined in C++.
            return a < 0 ? scriptNegInt(a) : a;
        }
    default: break;
    }
    if (isMathRoutineLetter(first)) {
        if constexpr (isFloat) return mathRoutine(first, evalRange<float>(function, text, start + 1, length - 1));
        else {
            // In the integer evaluator the argument is itself evaluated as an integer, so the
            // routine receives no fraction; only its result is converted back.
            const float x = static_cast<float>(evalRange<int32_t>(function, text, start + 1, length - 1));
            return scriptFloatToInt(mathRoutine(first, x));
        }
    }
    // A decimal point anywhere in the range makes it a float literal, which the integer evaluator
    // then converts.
    bool point = false;
    for (int i = start; i < start + length; i++) point = point || text[i] == '.';
    if (point) {
        const float f = parseFloatRange(text, start, length);
        if constexpr (isFloat) return f;
        else return scriptFloatToInt(f);
    }
    return static_cast<T>(parseIntRange(text, start, length));
}

template <typename T>
T addValues(T a, T b)
{
    // Floats use the plain operator; integers go through the script's arithmetic helpers, as
    // signed overflow is undefined in C++.
    if constexpr (std::is_same_v<T, float>) return a + b;
    else return scriptAddInt(a, b);
}
template <typename T>
T subValues(T a, T b)
{
    if constexpr (std::is_same_v<T, float>) return a - b;
    else return scriptSubInt(a, b);
}

template <typename T>
T evalRange(ScriptFunction* function, const char* text, int start, int length)
{
    // Evaluators and readers below rely on this null check of `function`. An empty range is 0,
    // which also gives a leading minus its left side: -5+3 is worked out as 0-5, then +3.
    if (function == nullptr || text == nullptr || length <= 0) return T(0);
    // Classification may move `start` and `length`, so `end` must be computed after it. A result
    // below 2 means there is no operator to split at.
    if (classifyExprRange(function, text, &start, &length) < 2) return evalOperand<T>(function, text, start, length);
    const int end = start + length;

    // Additive pass: the first '+' or '-' at depth 0.
    const int split = findTopLevelOperator(text, start, end, "+-");
    if (split >= 0) {
        if (text[split] == '+') {
            // Everything after the '+' is one operand, so 2+5-3 is 2+(5-3). The right side runs
            // first, which shows when both sides contain calls with side effects.
            const T right = evalRange<T>(function, text, split + 1, end - split - 1);  // right part first
            return addValues(evalRange<T>(function, text, start, split - start), right);
        }
        // After a '-' the terms are subtracted from left to right until a '+' is met, and the
        // whole remainder is then added. For 10-3-2+4-1 the value goes 10, 7, 5, and then 5+(4-1)
        // = 8. Handing the rest to one recursive call would give 10-(3-2+4-1).
        T value = evalRange<T>(function, text, start, split - start);
        int from = split + 1;
        for (;;) {
            const int next = findTopLevelOperator(text, from, end, "+-");
            if (next < 0) return subValues(value, evalRange<T>(function, text, from, end - from));
            value = subValues(value, evalRange<T>(function, text, from, next - from));
            if (text[next] == '+') return addValues(value, evalRange<T>(function, text, next + 1, end - next - 1));
            from = next + 1;
        }
    }

    // Multiplicative pass: the first '*', '/' or '#' splits, so a/b*c is a/(b*c).
    const int op = findTopLevelOperator(text, start, end, "*/#");
    if (op >= 0) {
        // The remainder is an integer operation in both evaluators, so the float one also
        // evaluates the two sides as integers here.
        if (text[op] == '#') {
            const int32_t b = evalTextInt(function, text, op + 1, end - op - 1);
            const int32_t a = evalTextInt(function, text, start, op - start);
            return static_cast<T>(scriptModInt(a, b, kRemainderByZero));
        }
        // The right side takes in all later factors and runs first: 12/3*2 computes 3*2 = 6, then
        // 12/6 = 2, not 8.
        const T right = evalRange<T>(function, text, op + 1, end - op - 1);
        const T left = evalRange<T>(function, text, start, op - start);
        if (text[op] == '*') {
            if constexpr (std::is_same_v<T, float>) return left * right;
            else return scriptMulInt(left, right);
        }
        // A float division by zero follows the floating-point rules, while an integer one yields
        // the fixed kTokenIntDivByZero.
        if constexpr (std::is_same_v<T, float>) return left / right;
        else return scriptDivInt(left, right, kTokenIntDivByZero);
    }
    // No operator was found at depth 0, so what the classification saw lies inside parentheses or
    // quotes and belongs to a single operand.
    return evalOperand<T>(function, text, start, length);
}

}  // namespace

int findTokenSeparator(const char* text, int start, int end, char c)
{
    if (text == nullptr) return -1;
    int depth = 0;
    bool quoted = false;
    // Stops at the terminator as well as at `end`, so an over-long range does not run past the
    // text.
    for (int i = start; i < end && text[i] != '\0'; i++) {
        const unsigned char ch = at(text, i);
        if (quoted) {
            if (ch == '\\' && i + 1 < end) i++;
            else if (ch == '"') quoted = false;
            continue;
        }
        if (ch == 'T') {
            i++;
            continue;
        }
        if (ch == '"') {
            quoted = true;
            continue;
        }
        // The depth is updated before the comparison, which lets a search for ')' from an opening
        // parenthesis find its partner: in "(a,b)" the depth is 1 at the comma and back to 0 at
        // the ')', which matches.
        if (ch == '(') depth++;
        else if (ch == ')') depth--;
        if (depth == 0 && ch == static_cast<unsigned char>(c)) return i;
    }
    return -1;
}

// Splits a reference into letter, index byte, optional ":(element)" and an optional '~' or '@'
// selector with its own ":(extra)". `out` is reset first, so parts left out keep their defaults.
// True only means the form was recognised: `variable` may still be null and must be checked.
bool parseTextReference(ScriptFunction* function, const char* text, int start, int length, TextReference* out)
{
    *out = TextReference();
    if (function == nullptr || text == nullptr || length < 2) return false;
    const char letter = text[start];
    if (letter != 'G' && letter != 'V' && letter != 'P') return false;
    const int end = start + length;
    out->letter = letter;
    out->index = (at(text, start + 1) + 128) & 0xFF;
    out->variable = findVariableByRef(function, text + start);
    int p = start + 2;
    if (p + 1 < end && text[p] == ':' && text[p + 1] == '(') {
        int close = closingParen(text, p + 1, end);
        if (close < 0) close = end;
        out->hasElement = true;
        out->elementStart = p + 2;
        // With ':' at 2 and "(12)" from 3 to 6, the element text starts at 4 and is 6 - 2 - 2 = 2
        // characters long.
        out->elementLength = close - p - 2;
        // The subscript is evaluated during parsing, so parsing the same reference twice runs any
        // call inside it twice.
        out->element = evalTextInt(function, text, out->elementStart, out->elementLength);
        p = close + 1;
    }
    // The search starts behind the index byte and the element group, so a byte there that equals
    // '~' or '@' is not taken for a selector.
    const int selector = findTopLevelOperator(text, p, end, "~@");
    if (selector >= 0 && selector + 1 < end) {
        const unsigned char byte = at(text, selector + 1);
        // The two selectors encode the field differently: '~' adds 128 and '@' stores it raw, so
        // '~' with byte 133 and '@' with byte 5 both mean field 5.
        out->field = text[selector] == '~' ? static_cast<int>(byte) - 128 : static_cast<int>(byte);
        const int colon = selector + 2;
        if (colon + 1 < end && text[colon] == ':' && text[colon + 1] == '(') {
            int close = closingParen(text, colon + 1, end);
            if (close < 0) close = end;
            out->hasExtra = true;
            out->extra = evalTextInt(function, text, colon + 2, close - colon - 2);
        }
    }
    return true;
}

float evalTextFloat(ScriptFunction* function, const char* text, int start, int length)
{
    return evalRange<float>(function, text, start, length);
}

int32_t evalTextInt(ScriptFunction* function, const char* text, int start, int length)
{
    return evalRange<int32_t>(function, text, start, length);
}

int classifyExprRange(ScriptFunction*, const char* text, int* start, int* length)
{
    if (text == nullptr || *length <= 0) return 0;
    // Bit 0 is recomputed from the length left after classification: 0 is an empty range, 1 a
    // plain operand, and 2 or more means operators were seen.
    const int bits = classifyTokenRange(text, start, length) & ~1;
    return bits | (*length > 0 ? 1 : 0);
}

float parseFloatRange(const char* text, int start, int length) { return parseFloatLiteral(text, start, length); }

int32_t parseIntRange(const char* text, int start, int length)
{
    // Accumulated unsigned so that too many digits wrap instead of overflowing: 4294967297 becomes
    // 1. A '-' sets the sign wherever it stands, and every other byte is taken as a digit
    // unchecked.
    uint32_t value = 0;
    bool negative = false;
    for (int i = start; i < start + length; i++) {
        if (text[i] == '-') negative = true;
        else value = value * 10u + static_cast<uint32_t>(at(text, i) - '0');
    }
    return negative ? scriptNegInt(static_cast<int32_t>(value)) : static_cast<int32_t>(value);
}

namespace {

// The items of text[start, end) separated by commas at depth 0 outside quotes,
// at most sixteen.
template <typename T>
void evalArgRange(ScriptFunction* function, T* values, const char* text, int start, int end)
{
    if (start >= end) return;  // an empty list stores nothing
    int from = start;
    // The caller's array needs room for as many items as the text holds, up to sixteen; later
    // items are ignored and slots without an item keep their old contents.
    for (int item = 0; item < kArgListItems; item++) {
        const int comma = findTokenSeparator(text, from, end, ',');
        const int stop = comma >= 0 ? comma : end;
        // An empty item still takes its slot and stores 0: "1,,3" gives 1, 0, 3, and "1," gives 1,
        // 0.
        values[item] = evalRange<T>(function, text, from, stop - from);
        if (comma < 0) break;
        from = comma + 1;
    }
}

template <typename T>
void evalArgList(ScriptFunction* function, T* values, const char* text)
{
    if (values == nullptr || text == nullptr) return;
    const size_t n = strnlen(text, kArgListCopyLimit);  // lists of at most 1,023 characters
    evalArgRange<T>(function, values, text, 0, static_cast<int>(n));
}

}  // namespace

void evalIntArgList(ScriptFunction* function, int32_t* values, const char* text)
{
    evalArgList<int32_t>(function, values, text);
}

void evalFloatArgList(ScriptFunction* function, float* values, const char* text)
{
    evalArgList<float>(function, values, text);
}

int32_t evalTextureMethod(ScriptFunction* function, ScriptExprNode* node)
{
    // textureMethodValue reads the text without a null check of its own, so the node is checked
    // here.
    if (function == nullptr || node == nullptr || node->text == nullptr) return 0;
    return textureMethodValue(function, node->text, static_cast<int>(std::strlen(node->text)));
}
