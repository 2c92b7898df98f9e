// Statement execution: the fast comparisons of loop lines, stores and
// additions into assignment targets, stores through reference texts, the
// method statements and vector initialisation lines.
//
// Every place a store reaches is resolved first and checked against the
// variable's storage; an index outside it stores nothing and raises the index
// error of the run-error path (the evaluators read 0 for the same indexes).
// Arrays of the binding table carry no size, so only a negative index is
// refused there. A parameter cell whose storage size is unknown (`count` not
// set) is only refused negative offsets.
#include "script/runtime/statement_exec.h"

#include <cstring>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compiler_text.h"
#include "script/runtime/call_binding.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/texture_bytes.h"
#include "script/runtime/token_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

// One place a store writes: an int word, a float word, a byte of a text or a
// byte of a char-text field of a structure (the last two differ for additions).
struct Place {
    // A kNone place means nothing was resolved, and storeIntoPlace and addFloatToTarget then do
    // nothing. The resolvers rely on this: on a failed test they return the default Place, so no
    // caller needs a check of its own.
    enum Type : uint8_t { kNone, kInt, kFloat, kTextByte, kFieldByte } type = kNone;
    // Points straight into the variable's storage and stays null while type is kNone. A Place is
    // meant to be used at once, since replacing the variable's buffer would leave it stale.
    void* address = nullptr;
};

void indexError(const ScriptFunction* function)
{
    // Raising the error does not leave the caller, so each resolver still has to return its empty
    // place after this call.
    reportIndexOutOfBounds(function != nullptr ? function->name : nullptr);
}

// Table letter of a variable-addressing node kind.
unsigned char letterOf(int kind)
{
    // The letters are the ones reference texts begin with, so node targets and text targets look
    // variables up through the same scriptTableVariable call. A new addressing kind has to be
    // added here as well as in targetPlace, or its lookup gets letter 0.
    switch (kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD: return 'V';
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_TEXT_GLOBAL_FIELD: return 'G';
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD:
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
    case EXPR_TEXT_PARAM_FIELD: return 'P';
    default: return 0;
    }
}

// Bytes of a structure variable's storage: its `count`, else its element
// count times the definition's size; -1 when neither is known.
int64_t structStorageBytes(const ScriptVariable* v, const ScriptStructDef* d)
{
    // For a structure `count` is a size in bytes, while initialBytes holds the number of elements.
    // With count 0, 5 elements and a 12 byte definition, the result is 60. The -1 for unknown
    // storage makes insideStorage test only the sign of the offset.
    if (v->count > 0) return v->count;
    if (v->initialBytes > 0 && d->byteSize > 0) return static_cast<int64_t>(v->initialBytes) * d->byteSize;
    return -1;
}

// Elements of an int or float array (both dimensions).
int64_t arrayElements(const ScriptVariable* v)
{
    // Here `count` is the first dimension in elements, not bytes: count 4 with rowLength 3 gives
    // 12, and a rowLength of 0 gives 4. An array without a count has 0 elements, so arrayPlace
    // refuses each index into it.
    if (v->count <= 0) return 0;
    return static_cast<int64_t>(v->count) * (v->rowLength > 0 ? v->rowLength : 1);
}

// Bytes of a text that may be written: its capacity, or up to and including
// the terminator of a text without one (a literal or a borrowed buffer).
int64_t textLimit(const ScriptVariable* v)
{
    // A text "abc" with no count gives 4, so offsets 0 to 3 may be written, the last being the
    // terminator. The length is measured afresh at each store, because an earlier byte store may
    // have shortened the text.
    if (v->text == nullptr) return 0;
    return v->count > 0 ? v->count : static_cast<int64_t>(std::strlen(v->text)) + 1;
}

// Is the byte range [offset, offset + bytes) inside the storage (unknown
// storage: only a negative offset is refused)?
bool insideStorage(int64_t offset, int64_t bytes, int64_t limit)
{
    // With a limit of 60, four bytes at offset 56 fit and four at 57 do not. The arithmetic is 64
    // bit, so a large element index times the structure size is compared before it can wrap.
    if (offset < 0) return false;
    return limit < 0 || offset + bytes <= limit;
}

// Turns a variable and a flat element number into a place, with the node kind choosing text bytes,
// floats or ints. Both targetPlace and referencePlace end here, so element bounds are kept in one
// spot. A null variable counts as an index error.
Place arrayPlace(ScriptFunction* function, ScriptVariable* v, int kind, int32_t element)
{
    Place p;
    if (v == nullptr) {
        indexError(function);
        return p;
    }
    if (kind == EXPR_TEXT_LOCAL_BYTE || kind == EXPR_TEXT_GLOBAL_BYTE || kind == EXPR_TEXT_PARAM_BYTE) {
        if (element < 0 || element >= textLimit(v)) {
            indexError(function);
            return p;
        }
        p.type = Place::kTextByte;
        p.address = v->text + element;
        return p;
    }
    // This depends on the order of the node kinds: int element kinds must number below
    // EXPR_FLOAT_LOCAL_ELEMENT and float ones at or above it. Text kinds have already been dealt
    // with, so their position does not matter.
    const bool isFloat = kind >= EXPR_FLOAT_LOCAL_ELEMENT;
    void* data = isFloat ? static_cast<void*>(v->floatData) : static_cast<void*>(v->intData);
    if (data == nullptr || element < 0 || element >= arrayElements(v)) {
        indexError(function);
        return p;
    }
    p.type = isFloat ? Place::kFloat : Place::kInt;
    p.address = isFloat ? static_cast<void*>(v->floatData + element) : static_cast<void*>(v->intData + element);
    return p;
}

// Resolves a structure field to an int word, a float word or a byte. The element and sub-index
// expressions are both evaluated before anything is tested, so calls inside them still run when
// the store is then refused.
Place fieldPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    const int kind = node->kind;
    ScriptVariable* v = scriptTableVariable(function, letterOf(kind), node->index);
    const ScriptStructDef* d = v != nullptr ? scriptStructDefinition(function, v) : nullptr;
    const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
    // The range tests need each INT_ARRAY and FLOAT_ARRAY field pair to be neighbours in the
    // enumeration, and nothing but text field kinds at or above EXPR_TEXT_GLOBAL_FIELD. A plain
    // field ignores elementIndex and uses sub-index 0.
    const bool hasSub = (kind >= EXPR_INT_ARRAY_GLOBAL_FIELD && kind <= EXPR_FLOAT_ARRAY_GLOBAL_FIELD) ||
                        (kind >= EXPR_INT_ARRAY_LOCAL_FIELD && kind <= EXPR_FLOAT_ARRAY_LOCAL_FIELD) ||
                        (kind >= EXPR_INT_ARRAY_PARAM_FIELD && kind <= EXPR_FLOAT_ARRAY_PARAM_FIELD) ||
                        kind >= EXPR_TEXT_GLOBAL_FIELD;
    const int32_t sub = hasSub && node->elementIndex != nullptr ? evalExprInt(function, node->elementIndex) : 0;
    // d is null whenever v is, so testing it first keeps v->intData from being read through a null
    // pointer. The field number is held against both the definition's own count and the fixed size
    // of its offset table.
    if (d == nullptr || v->intData == nullptr || node->fieldIndex < 0 || node->fieldIndex >= d->fieldCount ||
        node->fieldIndex >= kScriptFieldSlots || element < 0) {
        indexError(function);
        return p;
    }
    const int64_t limit = structStorageBytes(v, d);
    // Field offsets are in 4 byte words. For a 20 byte structure, element 2 and a field at word 3
    // give 2 * 5 + 3 = 13.
    const int64_t wordOffset = static_cast<int64_t>(element) * (d->byteSize / 4) + d->fieldOffsets[node->fieldIndex];
    if (kind >= EXPR_TEXT_GLOBAL_FIELD) {
        // In a text field the sub-index counts bytes, not words: word 13 with sub-index 2 is byte
        // 54.
        const int64_t byte = wordOffset * 4 + sub;
        if (!insideStorage(byte, 1, limit)) {
            indexError(function);
            return p;
        }
        p.type = Place::kFieldByte;
        p.address = reinterpret_cast<uint8_t*>(v->intData) + byte;
        return p;
    }
    const int64_t offset = wordOffset + sub;
    // The offset is in words but the storage limit is in bytes, hence the factor 4: word 13 covers
    // bytes 52 to 55 and needs a limit of at least 56.
    if (!insideStorage(offset * 4, 4, limit)) {
        indexError(function);
        return p;
    }
    const bool isFloat = kind == EXPR_FLOAT_GLOBAL_FIELD || kind == EXPR_FLOAT_ARRAY_GLOBAL_FIELD ||
                         kind == EXPR_FLOAT_LOCAL_FIELD || kind == EXPR_FLOAT_ARRAY_LOCAL_FIELD ||
                         kind == EXPR_FLOAT_PARAM_FIELD || kind == EXPR_FLOAT_ARRAY_PARAM_FIELD;
    p.type = isFloat ? Place::kFloat : Place::kInt;
    // Float fields are addressed through intData too, as both sorts are 4 byte words in the same
    // block. Only the place's type decides how the word is written.
    p.address = v->intData + offset;
    return p;
}

// Resolves an element of a binding table array. The index expression runs before the record is
// tested, and the record must hold the pointer that fits the node's kind: intVar for an int
// element, floatVar otherwise.
Place bindingPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    const ScriptBinding* record = bindingGlobalRecord(function, node->index);
    const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
    if (record == nullptr || element < 0) {
        indexError(function);
        return p;
    }
    if (node->kind == EXPR_INT_BINDING_ELEMENT) {
        if (record->intVar == nullptr) {
            indexError(function);
            return p;
        }
        p.type = Place::kInt;
        p.address = record->intVar + element;
    } else {
        if (record->floatVar == nullptr) {
            indexError(function);
            return p;
        }
        p.type = Place::kFloat;
        p.address = record->floatVar + element;
    }
    return p;
}

// Ints and floats lie in two parallel arrays that share one index and one count, extraWordsA and
// extraWordsB. The function must not be null here; targetPlace has tested that.
Place extraPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    int32_t* words = node->kind == EXPR_INT_EXTRA ? function->extraWordsA : function->extraWordsB;
    if (words == nullptr || node->index < 0 || node->index >= function->extraCountCopy) {
        indexError(function);
        return p;
    }
    p.type = node->kind == EXPR_INT_EXTRA ? Place::kInt : Place::kFloat;
    p.address = words + node->index;
    return p;
}

// The place a target tree names; kNone for a kind that is no place.
Place targetPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    if (function == nullptr || node == nullptr) return p;
    // A cell already resolved on the node is used as it stands, with no index evaluated and no
    // bounds test, and the int cell is preferred to the float cell. Whoever fills these cells must
    // therefore keep them pointing at live storage.
    if (node->intCell != nullptr) {
        p.type = Place::kInt;
        p.address = node->intCell;
        return p;
    }
    if (node->floatCell != nullptr) {
        p.type = Place::kFloat;
        p.address = node->floatCell;
        return p;
    }
    const int kind = node->kind;
    switch (kind) {
    case EXPR_INT_EXTRA:
    case EXPR_FLOAT_EXTRA: return extraPlace(function, node);
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT: {
        ScriptVariable* v = scriptTableVariable(function, letterOf(kind), node->index);
        // A target without an index expression means element 0. The expression is evaluated once,
        // so a compound addition reads and writes the same element even if the index has side
        // effects.
        const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
        return arrayPlace(function, v, kind, element);
    }
    case EXPR_INT_BINDING_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT: return bindingPlace(function, node);
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD:
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
    case EXPR_TEXT_GLOBAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD:
    case EXPR_TEXT_PARAM_FIELD: return fieldPlace(function, node);
    // Other kinds give an empty place without raising the index error, so a store to them is
    // dropped silently.
    default: return p;
    }
}

// Stores an int (isFloat false) or a float into a place with the place's conversion.
void storeIntoPlace(const Place& p, int32_t intValue, float floatValue, bool isFloat)
{
    switch (p.type) {
    case Place::kInt: *static_cast<int32_t*>(p.address) = isFloat ? scriptFloatToInt(floatValue) : intValue; break;
    case Place::kFloat: *static_cast<float*>(p.address) = isFloat ? floatValue : static_cast<float>(intValue); break;
    // Only the low byte is kept: 258 stores 2 and -1 stores 255. A float is converted to int first
    // and then cut down in the same way.
    case Place::kTextByte:
    case Place::kFieldByte:
        *static_cast<uint8_t*>(p.address) =
            static_cast<uint8_t>(static_cast<uint32_t>(isFloat ? scriptFloatToInt(floatValue) : intValue) & 0xFFu);
        break;
    default: break;
    }
}

// ---- reference texts ----

// A reference text taken apart: the letter, the index byte, the optional
// element index, field selector and sub-index.
struct Reference {
    unsigned char letter = 0;
    // For variables this is the table index plus 128, while the "T" form uses the byte as it is.
    // It is kept raw because the letter decides which applies.
    unsigned char indexByte = 0;
    bool hasElement = false;
    int32_t element = 0;
    // An element of a structure with no selector is not the same as one with a bad selector, so a
    // bad one must not be left negative.
    int field = -1;  // -1: no selector
    int32_t sub = 0;
    int end = 0;  // position after the parsed parts
};

// Evaluates ":(" index ")" at pos; advances pos past the ")". False when the
// text has no such part at pos.
bool parseIndexPart(ScriptFunction* function, const char* text, int* pos, int32_t* value)
{
    // With ":(12)" at position 2, the parenthesis is at 3 and its partner at 6, so two characters
    // from position 4 are evaluated and pos becomes 7. On failure neither pos nor value is
    // touched, which leaves the caller's defaults of 0 in force.
    const int at = *pos;
    if (text[at] != ':' || text[at + 1] != '(') return false;
    const int length = static_cast<int>(std::strlen(text));
    const int close = findClosingParenInTokens(nullptr, text, at + 1, length - at - 1);
    if (close < 0) return false;
    *value = evalTextInt(function, text, at + 2, close - at - 2);
    *pos = close + 1;
    return true;
}

// Splits a reference text into its parts and evaluates the indexes it meets on the way. Because
// that can run script calls, parsing the same text again would repeat their effects. It fails only
// on a text shorter than two characters; the optional parts may be absent.
bool parseReference(ScriptFunction* function, const char* text, Reference* r)
{
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    r->letter = static_cast<unsigned char>(text[0]);
    r->indexByte = static_cast<unsigned char>(text[1]);
    int pos = 2;
    r->hasElement = parseIndexPart(function, text, &pos, &r->element);
    if (text[pos] == '~' && text[pos + 1] != '\0') {
        // After "~" the field number is stored plus 128, so byte 131 is field 3. After "@" the
        // byte is the number itself, and field 0 cannot be written that way because a zero byte
        // ends the text.
        r->field = static_cast<unsigned char>(text[pos + 1]) - 128;
        // Byte 100 would give -28, which the users of Reference would take for "no selector".
        // kScriptFieldSlots is out of range for both structure resolvers, so they raise the index
        // error instead.
        if (r->field < 0) r->field = kScriptFieldSlots;  // not a field number: refused where used
        pos += 2;
        parseIndexPart(function, text, &pos, &r->sub);
    } else if (text[pos] == '@' && text[pos + 1] != '\0') {
        r->field = static_cast<unsigned char>(text[pos + 1]);
        pos += 2;
        parseIndexPart(function, text, &pos, &r->sub);
    }
    r->end = pos;
    return true;
}

// Variable of a "G", "V" or "P" reference (index byte - 128, mod 256).
ScriptVariable* referenceVariable(ScriptFunction* function, const Reference& r)
{
    if (r.letter != 'G' && r.letter != 'V' && r.letter != 'P') return nullptr;
    // Adding 128 modulo 256 undoes the encoding for each byte value: 133 becomes 5, and 5 becomes
    // 133.
    return scriptTableVariable(function, r.letter, (r.indexByte + 128) & 0xFF);
}

// Word offset of (element, field, sub-index) in a structure variable, after
// the element test of globals and locals and the storage test of `words`
// words. Returns false (index error raised) when it does not fit.
bool structWordOffset(ScriptFunction* function, const Reference& r, ScriptVariable* v, int words, int64_t* offset)
{
    const ScriptStructDef* d = scriptStructDefinition(function, v);
    if (d == nullptr || v->floatData == nullptr) {
        indexError(function);
        return false;
    }
    const int32_t e = r.hasElement ? r.element : 0;
    // Parameters skip this test on the element count and depend on the storage test further down.
    // A negative element is refused for them there too.
    if (r.letter != 'P' && (e < 0 || e >= v->initialBytes)) {
        indexError(function);
        return false;
    }
    int64_t fieldOffset = 0;
    // Without a selector the offset is that of the element itself, which is how a whole vector or
    // matrix is addressed.
    if (r.field >= 0) {
        if (r.field >= d->fieldCount || r.field >= kScriptFieldSlots) {
            indexError(function);
            return false;
        }
        fieldOffset = d->fieldOffsets[r.field];
    }
    // For a 64 byte structure, element 1 without a selector starts at word 16. Storing 16 words
    // then covers bytes 64 to 127, so the storage must hold at least 128 bytes. The full run has
    // to fit, so no partial store takes place.
    const int64_t at = static_cast<int64_t>(e) * (d->byteSize / 4) + fieldOffset + r.sub;
    if (e < 0 || !insideStorage(at * 4, static_cast<int64_t>(words) * 4, structStorageBytes(v, d))) {
        indexError(function);
        return false;
    }
    *offset = at;
    return true;
}

// Place of the selected field of element e of a structure variable, by the
// field's type byte: 1 or 4 an int word, 2 or 6 a float word, 3 a byte.
Place structFieldPlace(ScriptFunction* function, const Reference& r, ScriptVariable* v)
{
    Place p;
    const ScriptStructDef* d = scriptStructDefinition(function, v);
    if (d == nullptr || v->intData == nullptr) {
        indexError(function);
        return p;
    }
    const int32_t e = r.hasElement ? r.element : 0;
    if (r.letter != 'P' && (e < 0 || e >= v->initialBytes)) {
        indexError(function);
        return p;
    }
    // A structure reference without a selector stores into its first field, unlike
    // structWordOffset, which takes it as the start of the element.
    const int field = r.field >= 0 ? r.field : 0;
    if (field >= d->fieldCount || field >= kScriptFieldSlots || e < 0) {
        indexError(function);
        return p;
    }
    const int type = d->fieldTypes[field];
    const int64_t limit = structStorageBytes(v, d);
    const int64_t wordOffset = static_cast<int64_t>(e) * (d->byteSize / 4) + d->fieldOffsets[field];
    if (type == 3) {
        const int64_t byte = wordOffset * 4 + r.sub;
        if (!insideStorage(byte, 1, limit)) {
            indexError(function);
            return p;
        }
        p.type = Place::kFieldByte;
        p.address = reinterpret_cast<uint8_t*>(v->intData) + byte;
        return p;
    }
    // A field of another type gives an empty place and no index error, so the store has no effect.
    if (type != 1 && type != 4 && type != 2 && type != 6) return p;
    const int64_t offset = wordOffset + r.sub;
    if (!insideStorage(offset * 4, 4, limit)) {
        indexError(function);
        return p;
    }
    p.type = (type == 1 || type == 4) ? Place::kInt : Place::kFloat;
    p.address = v->intData + offset;
    return p;
}

// Place named by a reference text for a single int or float store.
Place referencePlace(ScriptFunction* function, const char* reference)
{
    Place p;
    Reference r;
    if (function == nullptr || !parseReference(function, reference, &r)) return p;
    if (r.letter == 'C') {
        // The mask keeps k between 0 and 255, so only the upper bound needs testing.
        const int k = (r.indexByte + 128) & 0xFF;
        if (k >= function->extraCountCopy || function->extraWordsA == nullptr || function->extraWordsB == nullptr) {
            indexError(function);
            return p;
        }
        // The extra's kind picks the array, with 1 meaning int. When there is no table the value
        // is treated as a float.
        const ScriptBindingExtra* extra = static_cast<const ScriptBindingExtra*>(function->extraTable);
        const bool isInt = extra != nullptr && extra[k].kind == 1;
        p.type = isInt ? Place::kInt : Place::kFloat;
        p.address = isInt ? function->extraWordsA + k : function->extraWordsB + k;
        return p;
    }
    if (r.letter == 'T') {
        // The index byte is passed on without taking off 128, unlike the variable letters and "C".
        const ScriptBinding* record = bindingGlobalRecord(function, r.indexByte);
        if (record == nullptr) return p;
        const bool hasIndex = reference[2] != '\0';
        int32_t element = 0;
        // The index text starts at position 3, after the letter, the index byte and one separator.
        // A reference of "T", a byte and ":(2)" has length 6, so the three characters "(2)" are
        // evaluated. With nothing after the separator the element is 0.
        if (hasIndex) {
            const int length = static_cast<int>(std::strlen(reference));
            element = length > 3 ? evalTextInt(function, reference, 3, length - 3) : 0;
            if (element < 0) {
                indexError(function);
                return p;
            }
        }
        // An indexed reference is an int array when the record's kind is 4, an unindexed one an
        // int when it is kBindingIntGlobal; all other kinds are taken as float. If the matching
        // pointer is null the place stays empty and no error is raised.
        const bool isInt = hasIndex ? record->kind == 4 : record->kind == kBindingIntGlobal;
        if (isInt && record->intVar != nullptr) {
            p.type = Place::kInt;
            p.address = record->intVar + element;
        } else if (!isInt && record->floatVar != nullptr) {
            p.type = Place::kFloat;
            p.address = record->floatVar + element;
        }
        return p;
    }
    ScriptVariable* v = referenceVariable(function, r);
    if (v == nullptr) return p;
    if (r.hasElement) {
        // The numbers passed to arrayPlace are node kinds, standing for the element kind that the
        // variable's type implies. They are compared with the EXPR_ constants there, so
        // renumbering that enumeration means changing them too.
        switch (v->type) {
        case kVarIntArray: return arrayPlace(function, v, 20, r.element);
        case kVarFloatArray: return arrayPlace(function, v, 38, r.element);
        case kVarStruct: return structFieldPlace(function, r, v);
        default: return arrayPlace(function, v, 25, r.element);
        }
    }
    switch (v->type) {
    // Scalars live inside the variable record itself, so their address needs no bounds test. An
    // array or text named without an index falls to the default and takes no store.
    case kVarInt:
        p.type = Place::kInt;
        p.address = &v->intValue;
        return p;
    case kVarFloat:
        p.type = Place::kFloat;
        p.address = &v->floatValue;
        return p;
    case kVarStruct: return structFieldPlace(function, r, v);
    default: return p;
    }
}

// Start of the floats of a vector, pixel or matrix named by a reference
// (`words` floats must fit); null (and the index error) otherwise.
float* referenceFloats(ScriptFunction* function, const char* reference, int words)
{
    // A reference that does not parse or does not name a structure gives null without an error;
    // only the bounds tests in structWordOffset raise one. The pointer returned leads into the
    // variable's own storage.
    Reference r;
    if (function == nullptr || !parseReference(function, reference, &r)) return nullptr;
    ScriptVariable* v = referenceVariable(function, r);
    if (v == nullptr || v->type != kVarStruct) return nullptr;
    int64_t offset = 0;
    if (!structWordOffset(function, r, v, words, &offset)) return nullptr;
    return v->floatData + offset;
}

// ---- method statements ----

// Script matrix floats (the transpose of Matrix4) to and from Matrix4.
void transposeInto(Matrix4* out, const float* in)
{
    // Script element 12 lands in m[3]: with r = 0 and c = 3, 4 * 0 + 3 is read from 4 * 3 + 0. The
    // two matrices must not overlap, as elements are written while others are still to be read.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[4 * r + c] = in[4 * c + r];
}
void transposeOut(float* out, const Matrix4* in)
{
    // The exact inverse of transposeInto, so a matrix that is read, left unchanged and written
    // back keeps each float.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[4 * c + r] = in->m[4 * r + c];
}

// Builds the matrix a method statement stores. Up to eight floats of `a` are read whatever the
// script passed, so the caller supplies a larger zeroed array. Only methods 13 to 16 use
// `current`; the others replace the old matrix entirely.
Matrix4 matrixMethodResult(int method, const Matrix4& current, const float* a)
{
    Matrix4 r;
    // The helpers below apply their step to what is already in r, so it has to start as the
    // identity. It is also the result for method 0 and for numbers without a case.
    mat4Identity(&r);
    const Vector3 origin = {0.0f, 0.0f, 0.0f};
    const Vector3 first = {a[0], a[1], a[2]};
    const Vector3 second = {a[3], a[4], a[5]};
    switch (method) {
    case 0: break;                                              // Id
    case 1: mat4MulEulers(&r, a[0], a[1], a[2]); break;         // Rotation
    case 2: mat4AddTranslation(&r, a[0], a[1], a[2]); break;    // Translation
    case 3: mat4MulScale(&r, a[0], a[1], a[2]); break;          // Scaling
    case 4: mat4MulOrientX(&r, &origin, &first); break;         // DirectionX
    case 5: mat4MulOrientY(&r, &origin, &first); break;         // DirectionY
    case 6: mat4MulOrientZ(&r, &origin, &first); break;         // DirectionZ
    case 7: mat4MulEulersDegrees(&r, a[0], a[1], a[2]); break;  // RotationDegrees
    case 8:                                                     // Transform
        // The rotation goes in before the translation; the order matters because the two do not
        // commute.
        mat4MulEulers(&r, a[0], a[1], a[2]);
        mat4AddTranslation(&r, a[3], a[4], a[5]);
        break;
    case 9:  // TransformDegrees
        mat4MulEulersDegrees(&r, a[0], a[1], a[2]);
        mat4AddTranslation(&r, a[3], a[4], a[5]);
        break;
    case 10: mat4MulOrientX(&r, &first, &second); break;  // TransformDirectionX
    case 11: mat4MulOrientY(&r, &first, &second); break;  // TransformDirectionY
    case 12: mat4MulOrientZ(&r, &first, &second); break;  // TransformDirectionZ
    case 13:
    case 14:
    case 15:
    case 16: {  // the Mul forms: C x R
        if (method == 13) mat4MulEulers(&r, a[0], a[1], a[2]);
        else if (method == 14) mat4MulEulersDegrees(&r, a[0], a[1], a[2]);
        else if (method == 15) mat4AddTranslation(&r, a[0], a[1], a[2]);
        else mat4MulScale(&r, a[0], a[1], a[2]);
        // A separate product keeps both operands intact while they are being multiplied.
        Matrix4 product;
        mat4Multiply(&product, &current, &r);
        return product;
    }
    case 17: mat4SetReflection(&r, a[0], a[1], a[2], a[3]); break;  // Reflection
    case 18: {                                                      // Projection
        const Vector4 plane = {a[0], a[1], a[2], a[3]};
        const Vector4 light = {a[4], a[5], a[6], a[7]};
        mat4PlanarShadow(&r, &plane, &light);
        break;
    }
    default: break;
    }
    return r;
}

}  // namespace

// Evaluates a comparison of two floats for a loop line. The left side is copied before the right
// is evaluated, so a call on the right cannot alter it. A side with a resolved cell is read
// directly, without the tree evaluator. A missing tree is false, but a kind that is not a
// comparison is true.
bool evalFloatCompare(ScriptFunction* function, ScriptExprNode* tree)
{
    if (tree == nullptr) return false;
    const float a = tree->left != nullptr && tree->left->floatCell != nullptr ? *tree->left->floatCell
                                                                              : evalExprFloat(function, tree->left);
    const float b = tree->right != nullptr && tree->right->floatCell != nullptr ? *tree->right->floatCell
                                                                                : evalExprFloat(function, tree->right);
    // Equality tests the left side against the right one converted to an int: 2.0 == 2.7 holds,
    // since 2.7 becomes 2, while 2.7 == 2.7 does not. The ordering comparisons use the unconverted
    // value.
    const float whole = static_cast<float>(scriptFloatToInt(b));
    switch (tree->kind) {
    case EXPR_EQ: return a == whole;
    case EXPR_NE: return !(a == whole);  // true on NaN
    case EXPR_GE: return a >= b;
    case EXPR_LE: return a <= b;
    case EXPR_GT: return a > b;
    case EXPR_LT: return a < b;
    default: return true;
    }
}

// Keeps the value an int all the way to an int target. Going through storeFloatToTarget would lose
// low bits above 2^24: 16777217 would arrive as 16777216.
void storeIntToTarget(ScriptFunction* function, int32_t value, ScriptExprNode* target)
{
    storeIntoPlace(targetPlace(function, target), value, 0.0f, false);
}

void storeFloatToTarget(ScriptFunction* function, float value, ScriptExprNode* target)
{
    storeIntoPlace(targetPlace(function, target), 0, value, true);
}

void addFloatToTarget(ScriptFunction* function, float amount, ScriptExprNode* target)
{
    // The target is resolved once and then both read and written through that place, so its index
    // expressions run a single time.
    const Place p = targetPlace(function, target);
    switch (p.type) {
    // The sum is formed in float and only then truncated: 5 plus -1.5 is 3.5 and stores 3.
    // Truncating the amount first would give 4.
    case Place::kInt: {
        int32_t* cell = static_cast<int32_t*>(p.address);
        *cell = scriptFloatToInt(static_cast<float>(*cell) + amount);
        break;
    }
    case Place::kFloat: *static_cast<float*>(p.address) += amount; break;
    // For a byte the amount is converted to int before adding, and the sum wraps: 250 plus 10 is
    // 260 and stores 4.
    case Place::kTextByte: {
        uint8_t* byte = static_cast<uint8_t*>(p.address);
        *byte = static_cast<uint8_t>(static_cast<uint32_t>(scriptAddInt(*byte, scriptFloatToInt(amount))) & 0xFFu);
        break;
    }
    default: break;  // bytes of char-text fields take no additions
    }
}

// Applies an operator to a byte of a char-text field, which addFloatToTarget leaves alone. For
// resolved cells and other target kinds `op` is not looked at and the value is simply stored.
void storeTextFieldOperation(ScriptFunction* function, float value, const char* op, ScriptExprNode* target)
{
    if (target == nullptr) return;
    if (target->intCell != nullptr) {
        *target->intCell = scriptFloatToInt(value);
        return;
    }
    if (target->floatCell != nullptr) {
        *target->floatCell = value;
        return;
    }
    // Needs the three text field kinds to be consecutive, with global first and parameter last.
    if (target->kind >= EXPR_TEXT_GLOBAL_FIELD && target->kind <= EXPR_TEXT_PARAM_FIELD) {
        const Place p = targetPlace(function, target);
        if (p.type != Place::kFieldByte || op == nullptr) return;
        uint8_t* byte = static_cast<uint8_t*>(p.address);
        const int32_t v = scriptFloatToInt(value);
        int32_t result;
        // Only the first character counts, so "+=" and "+" act alike. An unknown operator leaves
        // the byte unchanged.
        switch (op[0]) {
        case '=': result = v; break;
        case '+': result = scriptAddInt(*byte, v); break;
        // The subtraction is done as an int and the low byte kept: 3 minus 5 is -2 and stores 254.
        case '-': result = scriptSubInt(*byte, v); break;
        default: return;
        }
        *byte = static_cast<uint8_t>(static_cast<uint32_t>(result) & 0xFFu);
        return;
    }
    storeFloatToTarget(function, value, target);
}

// Makes `buffer` the text of the variable the reference names; a null buffer with size 0 leaves it
// without one. Element and field parts of the reference are parsed but do not change which
// variable is set.
void assignTextBuffer(ScriptFunction* function, const char* reference, char* buffer, int32_t size)
{
    if (function == nullptr || reference == nullptr) return;
    Reference r;
    if (!parseReference(function, reference, &r)) return;
    ScriptVariable* v = referenceVariable(function, r);
    if (v == nullptr) return;
    // The release has to come before the assignment, while v still holds the old pointer.
    // Assigning the buffer it already has must skip it, or the variable would be left pointing at
    // released storage.
    if (v->text != buffer) releaseReplacedText(function, v);
    v->text = buffer;
    // textLimit takes this as the writable capacity, so it must not exceed the buffer's real size.
    v->count = size;
}

void storeStructWords(ScriptFunction* function, const char* reference, const float* source, int n)
{
    if (source == nullptr || n <= 0) return;
    // All n floats must fit in the storage, otherwise nothing is copied.
    float* at = referenceFloats(function, reference, n);
    // The source may lie in the same variable and overlap the destination, which memcpy does not
    // allow.
    if (at != nullptr) std::memmove(at, source, static_cast<size_t>(n) * sizeof(float));
}

void storeIntByRef(ScriptFunction* function, const char* reference, int32_t value)
{
    storeIntoPlace(referencePlace(function, reference), value, 0.0f, false);
}

void storeFloatByRef(ScriptFunction* function, const char* reference, float value)
{
    storeIntoPlace(referencePlace(function, reference), 0, value, true);
}

// Runs a statement made of a letter, a method byte, ":", a variable reference and an argument list
// in parentheses. The letter selects the kind of object, the byte the method. A text that does not
// have this shape is ignored without an error.
void runMethodStatement(ScriptFunction* function, const char* text)
{
    if (function == nullptr || text == nullptr || text[0] == '\0' || text[1] == '\0' || text[2] != ':') return;
    const char letter = text[0];
    // The method number is stored plus 128, so byte 130 is method 2, which for "M" is a
    // translation.
    const int method = static_cast<unsigned char>(text[1]) - 128;
    const char* body = text + 3;
    const int length = static_cast<int>(std::strlen(body));
    // The argument list: the last top-level "(" (for "H" the first) and its ")".
    int open;
    if (letter == 'H') open = findCharInTokens(nullptr, body, 0, length, '(');
    else open = length > 0 ? findTopLevelCharBackward(nullptr, body, length - 1, '(') : -1;
    if (open < 0) return;
    const int close = letter == 'H' ? findClosingParenInTokens(nullptr, body, open, length - open)
                                    : open + findTopLevelCharOutsideQuotes(nullptr, body + open, ')');
    // A search that returns -1 ends up below `open` in both forms, so this one test catches a
    // missing closing parenthesis.
    if (close < open) return;
    // The variable reference before the list, and the list's contents.
    char reference[kScriptStatementLength];
    char arguments[kScriptStatementLength];
    // Both copies are cut to their buffers with one byte kept for the terminator, so an overlong
    // statement loses its tail.
    const int refLength = open < static_cast<int>(sizeof reference) - 1 ? open : static_cast<int>(sizeof reference) - 1;
    std::memcpy(reference, body, static_cast<size_t>(refLength));
    reference[refLength] = '\0';
    int argLength = close - open - 1;
    if (argLength > static_cast<int>(sizeof arguments) - 1) argLength = static_cast<int>(sizeof arguments) - 1;
    if (argLength < 0) argLength = 0;
    std::memcpy(arguments, body + open + 1, static_cast<size_t>(argLength));
    arguments[argLength] = '\0';

    switch (letter) {
    case 'M': {
        // Zeroed so that arguments the script leaves out count as 0.
        float a[16] = {};
        evalFloatArgList(function, a, arguments);
        // The matrix is located only after the arguments have been evaluated, so the floats read
        // below are those that any calls in the arguments left behind.
        float* floats = referenceFloats(function, reference, 16);
        if (floats == nullptr) return;
        Matrix4 current;
        transposeInto(&current, floats);
        const Matrix4 result = matrixMethodResult(method, current, a);
        transposeOut(floats, &result);
        return;
    }
    case 'N':
    case 'L': {
        float a[16] = {};
        evalFloatArgList(function, a, arguments);
        const int n = letter == 'N' ? 3 : 2;
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        // Method 0 clears the vector and each other number stores the arguments, three floats for
        // "N" and two for "L".
        storeStructWords(function, reference, method == 0 ? zero : a, n);
        return;
    }
    case 'H': {
        int32_t a[16] = {};
        evalIntArgList(function, a, arguments);
        ScriptVariable* v = findVariableByRef(function, reference);
        if (v == nullptr) return;
        // Method 0 only records its first argument in the variable; methods 1 to 4 pass seven
        // arguments on to accessTextureBytes, and other numbers do nothing.
        if (method == 0) v->initialInt = a[0];
        else if (method >= 1 && method <= 4)
            accessTextureBytes(v, a[0], a[1], a[2], a[3], a[4], a[5], a[6], method,
                               function ? function->name : nullptr);
        return;
    }
    default: return;
    }
}

// Evaluates the three components of a vector initialisation by binding them as if they were
// arguments of a call. The temporary function exists only to receive them and is not itself run
// here.
void runVectorInitLine(ScriptFunction* function, ScriptLine* line)
{
    if (function == nullptr || line == nullptr) return;
    ScriptFunction temporary;
    initScriptFunction(&temporary);
    // The temporary shares the caller's machine and globals instead of having its own, so those
    // pointers are only borrowed.
    temporary.machine = function->machine;
    temporary.globalsRef = function->globalsRef;
    temporary.globalCountSeen = function->globalCountSeen;
    temporary.paramCount = 3;
    // The parameters are typed as floats before binding, since the results are read from
    // floatValue afterwards.
    for (int k = 0; k < 3; k++) temporary.params[k].type = kVarFloat;
    bindCallArguments(function, &temporary, line->exprA);
    // All three components are taken before any is stored, so a vector built from its own
    // components, such as one swapping x and y, uses the old values throughout.
    const float values[3] = {temporary.params[0].floatValue, temporary.params[1].floatValue,
                             temporary.params[2].floatValue};
    storeStructWords(function, line->textA, values, 3);
}
