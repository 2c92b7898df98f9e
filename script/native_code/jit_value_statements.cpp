// Vector statements in native code: the fragment reads each vector in place,
// after the tests the statement's general code makes, and goes back to that
// code (returning 0) before it has stored anything whenever one of them
// fails.
#include "script/native_code/jit_value_statements.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/trees/expr_tree.h"
#include "script/trees/variable_access.h"

namespace {

constexpr int kVectorFloats = 3;
constexpr int kStructFieldVector = 128;     // field type of a vector field
constexpr uint32_t kExactIndex = 16777216;  // 2^24: an int index up to it is its own float

// A vector the fragment reads or writes: the variable, and its place as
// element index (an int cell, or none for element 0) times the element's
// words plus the vector's first word. `elements` tests the index against
// the variable's element count, as an element of a structure array is.
struct VectorPlace {
    ScriptVariable* variable = nullptr;
    const int32_t* indexCell = nullptr;
    int64_t elementWords = 0;
    int64_t firstWord = 0;
    bool elements = false;
};

// The variable of a leaf or target (slot 0 local, 1 global), as the value
// statement finds it; null for any other.
ScriptVariable* slotVariable(ScriptFunction* f, int slot, int index)
{
    const unsigned u = static_cast<unsigned>(index);
    if (slot == 0)
        return f->locals != nullptr && u < static_cast<unsigned>(kScriptMaxVariables) && index < f->localCount
                   ? &f->locals[index]
                   : nullptr;
    if (slot == 1)
        return f->globalsRef != nullptr && u < static_cast<unsigned>(kScriptMaxVariables) && index < f->globalCountSeen
                   ? &f->globalsRef[index]
                   : nullptr;
    return nullptr;
}

// An element index the fragment reads directly: an int cell, or an int
// local or global without one (its variable's int), read as the value
// statement reads them while the tree evaluator is installed.
const int32_t* directIndex(ScriptFunction* f, const ScriptExprNode* node)
{
    if (node == nullptr || node->floatCell != nullptr) return nullptr;
    if (node->intCell != nullptr) return node->intCell;
    if (node->kind != EXPR_INT_LOCAL && node->kind != EXPR_INT_GLOBAL) return nullptr;
    const ScriptVariable* v = scriptTableVariable(f, node->kind == EXPR_INT_LOCAL ? 'V' : 'G', node->index);
    return v != nullptr ? &v->intValue : nullptr;
}

// A vector of the value tree: a vector variable, or the vector of an element
// of a structure array (a vector array, or a vector field).
bool valueLeaf(ScriptFunction* f, const ScriptExprNode* node, VectorPlace* place)
{
    if (node == nullptr) return false;
    switch (node->kind) {
    case STRUCT_EXPR_VECTOR_LOCAL:
    case STRUCT_EXPR_VECTOR_GLOBAL: {
        ScriptVariable* v = slotVariable(f, node->kind - STRUCT_EXPR_VECTOR_LOCAL, node->index);
        if (v == nullptr || v->type != kVarStruct) return false;
        *place = VectorPlace{v, nullptr, 0, 0, false};
        return true;
    }
    case STRUCT_EXPR_STRUCT_ELEMENT_LOCAL:
    case STRUCT_EXPR_STRUCT_ELEMENT_GLOBAL: {
        ScriptVariable* v = slotVariable(f, node->kind - STRUCT_EXPR_STRUCT_ELEMENT_LOCAL, node->index);
        if (v == nullptr || v->type != kVarStruct) return false;
        const int32_t* index = directIndex(f, node->link);
        if (index == nullptr) return false;
        const ScriptStructDef* def = scriptStructDefinition(f, v);
        if (v->structIndex == kStructVector) {
            const int64_t words = def != nullptr ? def->byteSize / 4 : kVectorFloats;
            *place = VectorPlace{v, index, words, 0, true};
            return true;
        }
        if (v->structIndex == kStructMatrix || v->structIndex == kStructPixel || def == nullptr) return false;
        const int field = node->fieldIndex;
        if (field < 0 || field >= kScriptFieldSlots || field >= def->fieldCount) return false;
        if (def->fieldTypes[field] != kStructFieldVector || def->fieldOffsets[field] < 0) return false;
        *place = VectorPlace{v, index, def->byteSize / 4, def->fieldOffsets[field], true};
        return true;
    }
    default: return false;
    }
}

// The target: a vector variable (`fieldIndex` words in) or the vector of an
// element of a structure array.
bool targetPlace(ScriptFunction* f, const ScriptExprNode* target, VectorPlace* place)
{
    if (target == nullptr || target->fieldIndex < 0) return false;
    switch (target->kind) {
    case STRUCT_TARGET_VECTOR_LOCAL:
    case STRUCT_TARGET_VECTOR_GLOBAL: {
        ScriptVariable* v = slotVariable(f, target->kind == STRUCT_TARGET_VECTOR_LOCAL ? 0 : 1, target->index);
        if (v == nullptr || v->type != kVarStruct) return false;
        *place = VectorPlace{v, nullptr, 0, target->fieldIndex, false};
        return true;
    }
    case STRUCT_TARGET_VECTOR_ELEMENT_LOCAL:
    case STRUCT_TARGET_VECTOR_ELEMENT_GLOBAL: {
        ScriptVariable* v = slotVariable(f, target->kind == STRUCT_TARGET_VECTOR_ELEMENT_LOCAL ? 0 : 1, target->index);
        if (v == nullptr || v->type != kVarStruct) return false;
        const int32_t* index = nullptr;
        if (target->link != nullptr) {
            index = directIndex(f, target->link);
            if (index == nullptr) return false;
        }
        const ScriptStructDef* def = scriptStructDefinition(f, v);
        *place = VectorPlace{v, index, def != nullptr ? def->byteSize / 4 : 0, target->fieldIndex, true};
        return true;
    }
    default: return false;
    }
}

// The value: one vector, or the sum or the difference of two.
enum class ValueOp { copy, add, subtract };
struct ValueForm {
    ValueOp op = ValueOp::copy;
    VectorPlace left, right;
};

bool valueForm(ScriptFunction* f, const ScriptExprNode* value, ValueForm* form)
{
    if (value == nullptr) return false;
    if (valueLeaf(f, value, &form->left)) {
        form->op = ValueOp::copy;
        return true;
    }
    if (value->kind == STRUCT_EXPR_SUM) {
        form->op = ValueOp::add;
        return valueLeaf(f, value->left, &form->left) && valueLeaf(f, value->right, &form->right);
    }
    if (value->kind == STRUCT_EXPR_CHAIN && value->link == nullptr && value->left != nullptr &&
        value->left->kind != kExprKindUnset) {
        form->op = ValueOp::subtract;
        return valueLeaf(f, value->left, &form->left) && valueLeaf(f, value->right, &form->right);
    }
    return false;
}

// Machine code with jumps to one general side at the end.
struct Code {
    std::vector<uint8_t> bytes;
    std::vector<size_t> toGeneral;  // rel32 fields to patch

    void put(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void put32(uint32_t v)
    {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void put64(const void* p)
    {
        const uint64_t v = reinterpret_cast<uintptr_t>(p);
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        bytes.insert(bytes.end(), b, b + 8);
    }
    void jumpToGeneral(uint8_t condition)
    {  // 0F cc rel32
        put({0x0F, condition});
        toGeneral.push_back(bytes.size());
        put32(0);
    }
};

constexpr uint8_t kJz = 0x84, kJa = 0x87, kJge = 0x8D, kJg = 0x8F, kJl = 0x8C;

// Leaves in RSI the address of the vector at `place`, after the tests of
// the statement's code; RAX, RCX and RDX change.
void emitPlace(Code& c, const VectorPlace& place)
{
    ScriptVariable* v = place.variable;
    if (place.indexCell != nullptr) {
        c.put({0x48, 0xB8});  // mov rax, index cell
        c.put64(place.indexCell);
        c.put({0x8B, 0x00});  // mov eax, [rax]
        c.put({0x3D});        // cmp eax, 2^24: negative and inexact indexes go to the general side
        c.put32(kExactIndex);
        c.jumpToGeneral(kJa);
    } else {
        c.put({0x31, 0xC0});  // xor eax, eax
    }
    if (place.elements) {
        c.put({0x48, 0xBA});  // mov rdx, &element count
        c.put64(&v->initialBytes);
        c.put({0x8B, 0x0A});  // mov ecx, [rdx]
        c.put({0x85, 0xC9});  // test ecx, ecx
        c.put({0x7E, 0x08});  // jle: no element count, not tested
        c.put({0x39, 0xC8});  // cmp eax, ecx
        c.jumpToGeneral(kJge);
    }
    c.put({0x48, 0x69, 0xC0});  // imul rax, rax, element words
    c.put32(static_cast<uint32_t>(place.elementWords));
    c.put({0x48, 0x05});  // add rax, first word
    c.put32(static_cast<uint32_t>(place.firstWord));
    c.put({0x48, 0xBA});  // mov rdx, &storage bytes
    c.put64(&v->count);
    c.put({0x8B, 0x0A});                       // mov ecx, [rdx]
    c.put({0x85, 0xC9});                       // test ecx, ecx
    c.put({0x7E, 0x13});                       // jle: storage not set, not tested
    c.put({0xC1, 0xF9, 0x02});                 // sar ecx, 2 (words)
    c.put({0x48, 0x63, 0xC9});                 // movsxd rcx, ecx
    c.put({0x48, 0x8D, 0x50, kVectorFloats});  // lea rdx, [rax + 3]
    c.put({0x48, 0x39, 0xCA});                 // cmp rdx, rcx
    c.jumpToGeneral(kJg);
    c.put({0x48, 0xBA});  // mov rdx, &storage
    c.put64(&v->floatData);
    c.put({0x48, 0x8B, 0x32});  // mov rsi, [rdx]
    c.put({0x48, 0x85, 0xF6});  // test rsi, rsi
    c.jumpToGeneral(kJz);
    c.put({0x48, 0x8D, 0x34, 0x86});  // lea rsi, [rsi + rax*4]
}

}  // namespace

bool jitValueStatementForm(ScriptFunction* function, const ScriptExprNode* value, const ScriptExprNode* target)
{
    if (function == nullptr) return false;
    ValueForm form;
    VectorPlace to;
    return valueForm(function, value, &form) && targetPlace(function, target, &to);
}

int emitValueStatement(ScriptFunction* function, const ScriptExprNode* value, const ScriptExprNode* target,
                       uint8_t* out, int capacity)
{
    if (function == nullptr || out == nullptr) return 0;
    ValueForm form;
    VectorPlace to;
    if (!valueForm(function, value, &form) || !targetPlace(function, target, &to)) return 0;
    for (const VectorPlace* p : {&form.left, &form.right, &to})
        if (p->elementWords < 0 || p->elementWords > INT32_MAX || p->firstWord < 0 || p->firstWord > INT32_MAX / 2)
            return 0;
    Code c;
    // Every place first, in R10, R11 and RDI: nothing is stored before all
    // the tests passed, and all three floats are read before any is written
    // (a target that is one of the operands behaves as the statement's copy).
    emitPlace(c, form.left);
    c.put({0x49, 0x89, 0xF2});  // mov r10, rsi
    if (form.op != ValueOp::copy) {
        emitPlace(c, form.right);
        c.put({0x49, 0x89, 0xF3});  // mov r11, rsi
    }
    emitPlace(c, to);
    c.put({0x48, 0x89, 0xF7});                                        // mov rdi, rsi
    static const uint8_t kLoad[kVectorFloats] = {0x42, 0x4A, 0x52};   // xmmN, [r10 + d8]
    static const uint8_t kOp[kVectorFloats] = {0x43, 0x4B, 0x53};     // xmmN, [r11 + d8]
    static const uint8_t kStore[kVectorFloats] = {0x47, 0x4F, 0x57};  // [rdi + d8], xmmN
    for (int k = 0; k < kVectorFloats; k++) {
        const uint8_t disp = static_cast<uint8_t>(4 * k);
        c.put({0xF3, 0x41, 0x0F, 0x10, kLoad[k], disp});                                  // movss xmmN, [r10 + 4k]
        if (form.op == ValueOp::add) c.put({0xF3, 0x41, 0x0F, 0x58, kOp[k], disp});       // addss xmmN, [r11 + 4k]
        if (form.op == ValueOp::subtract) c.put({0xF3, 0x41, 0x0F, 0x5C, kOp[k], disp});  // subss xmmN, [r11 + 4k]
    }
    for (int k = 0; k < kVectorFloats; k++)
        c.put({0xF3, 0x0F, 0x11, kStore[k], static_cast<uint8_t>(4 * k)});  // movss [rdi + 4k], xmmN
    c.put({0xB8});                                                          // mov eax, 1: done
    c.put32(1);
    c.put({0xEB, 0x02});  // jmp over the general side
    const size_t general = c.bytes.size();
    c.put({0x31, 0xC0});  // xor eax, eax: the general code runs the statement
    for (size_t at : c.toGeneral) {
        const int32_t rel = static_cast<int32_t>(general) - static_cast<int32_t>(at + 4);
        std::memcpy(c.bytes.data() + at, &rel, 4);
    }
    if (c.bytes.size() > static_cast<size_t>(capacity)) return 0;
    std::memcpy(out, c.bytes.data(), c.bytes.size());
    return static_cast<int>(c.bytes.size());
}
