// Name lookups for natives and the lowerability test of native call arguments.
#include "script/trees/native_lookup.h"

#include <cstring>

#include "script/trees/expr_tree.h"
#include "script/trees/token_text.h"

// Resolves names to existing variable cells or to positions in the function list, and decides
// whether a native call's arguments can run from op lists. currentScriptFunction starts null on
// each thread, and the name lookups answer a null function with null or -1. For the lowerability
// test, callArgumentsLowerable sets argsLowerable on the caller and checkLowerableTree clears it
// when it meets an unsuitable node. That flag is shared state in the function record, so two
// checks on the same caller must not overlap.
constinit thread_local ScriptFunction* currentScriptFunction = nullptr;

namespace {

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Upper bound on list walks, so a damaged (cyclic) list cannot hang a lookup.
constexpr int kMaxListWalk = 1 << 20;

}  // namespace

// The result points into function->locals, so a write through it changes the variable itself.
ScriptVariable* findLocalVariable(ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr || function->locals == nullptr) return nullptr;
    for (int i = 0; i < function->localCount; i++)
        if (sameName(function->locals[i].name, name)) return &function->locals[i];
    return nullptr;
}

// The search order decides which cell a shared name reaches: a local hides a global of the same
// name, and both hide a parameter cell.
ScriptVariable* findScriptVariable(ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return nullptr;
    if (ScriptVariable* local = findLocalVariable(function, name)) return local;
    if (function->globalsRef != nullptr)
        for (int i = 0; i < function->globalCountSeen; i++)
            if (sameName(function->globalsRef[i].name, name)) return &function->globalsRef[i];
    const int params = function->paramCount < kScriptMaxParams ? function->paramCount : kScriptMaxParams;
    for (int i = 0; i < params; i++)
        if (sameName(function->params[i].name, name)) return &function->params[i];
    return nullptr;
}

// The position is counted from listHead, so it holds only while nothing before that function is
// added to or removed from the list.
int32_t findScriptFunctionIndex(ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return -1;
    int32_t position = 0;
    for (ScriptFunction* f = function->listHead; f != nullptr && position < kMaxListWalk; f = f->next, position++)
        if (sameName(f->name, name)) return position;
    return -1;
}

// Compares addresses instead of names, so of two functions with the same name each gets its own
// position.
int32_t getFunctionIndexByRecord(ScriptFunction* function, const ScriptFunction* callee)
{
    if (function == nullptr || callee == nullptr) return -1;
    int32_t position = 0;
    for (ScriptFunction* f = function->listHead; f != nullptr && position < kMaxListWalk; f = f->next, position++)
        if (f == callee) return position;
    return -1;
}

// Reads the table and index from the line's target tree in exprC. Whole variables, parameters and
// elements of array fields fall to the default case and give null.
ScriptVariable* getLineTargetVariable(ScriptFunction* function, int lineIndex)
{
    if (function == nullptr || function->lines == nullptr || lineIndex < 0 || lineIndex >= function->lineCount)
        return nullptr;
    const ScriptExprNode* target = function->lines[lineIndex].exprC;
    if (target == nullptr) return nullptr;
    switch (target->kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
        if (function->locals == nullptr || target->index < 0 || target->index >= function->localCount) return nullptr;
        return &function->locals[target->index];
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
        if (function->globalsRef == nullptr || target->index < 0 || target->index >= function->globalCountSeen)
            return nullptr;
        return &function->globalsRef[target->index];
    default: return nullptr;
    }
}

namespace {

// Whether text[start, start+length) begins with '(' whose matching ')' is its
// last character. The byte after a 'T' token mark is skipped; quotes count for nothing.
bool enclosed(const char* text, int start, int length)
{
    if (length < 2 || text[start] != '(' || text[start + length - 1] != ')') return false;
    int depth = 0;
    for (int i = start; i < start + length; i++) {
        const char c = text[i];
        // The byte after the mark is payload and may itself be a parenthesis. In "(T)" the last
        // byte belongs to the mark, so the opening parenthesis stays unmatched and the answer is
        // false.
        if (c == 'T') {
            i++;
            continue;
        }
        if (c == '(') depth++;
        else if (c == ')') {
            depth--;
            // The first return to depth 0 settles it: in "(a)+(b)" that happens at offset 2, not
            // at the last offset 6, so the outer characters are not a pair.
            if (depth == 0) return i == start + length - 1;
        }
    }
    return false;
}

}  // namespace

bool stripEnclosingParens(ScriptFunction*, const char* text, int* start, int* length)
{
    if (text == nullptr || start == nullptr || length == nullptr || *start < 0 || *length <= 0) return false;
    const int size = static_cast<int>(std::strlen(text));
    if (*start + *length > size) return false;
    bool stripped = false;
    // Each round drops one pair: "((x))" goes from start 0, length 5 to start 1, length 3 and then
    // start 2, length 1.
    while (enclosed(text, *start, *length)) {
        *start += 1;
        *length -= 2;
        stripped = true;
    }
    return stripped;
}

// The flag is only ever cleared here, so the caller must set argsLowerable to nonzero first; with
// 0 on entry nothing is checked. A null tree passes.
void checkLowerableTree(ScriptFunction* function, int depth, ScriptExprNode* tree)
{
    // Walk iteratively along the "continue with" edges; recurse for "check" edges.
    while (tree != nullptr && function->argsLowerable != 0) {
        switch (tree->kind) {
        case EXPR_SUM:
        case EXPR_PRODUCT:
        case EXPR_QUOTIENT:
        case EXPR_REMAINDER:
        case EXPR_AND:
        case EXPR_OR:
        case EXPR_EQ:
        case EXPR_GE:
        case EXPR_LE:
        case EXPR_GT:
        case EXPR_LT:
        case EXPR_NE:
            checkLowerableTree(function, depth + 1, tree->left);
            tree = tree->right;
            break;
        // A difference is a chain along link, each EXPR_DIFF or EXPR_SUM node holding one operand
        // in left.
        case EXPR_DIFF: {
            ScriptExprNode* last = tree;
            for (ScriptExprNode* c = tree; c != nullptr; c = c->link) {
                if (c->kind == EXPR_DIFF || c->kind == EXPR_SUM) checkLowerableTree(function, depth + 1, c->left);
                last = c;
            }
            // For a chain DIFF(a), DIFF(b), SUM(c, d) the loop has checked a, b and c, and the
            // walk goes on with d.
            tree = last->kind == EXPR_SUM ? last->right : nullptr;
            break;
        }
        case EXPR_CALL:
        case EXPR_INT_PARAM_ELEMENT:
        case EXPR_FLOAT_PARAM_ELEMENT:
        case EXPR_TEXT_LOCAL_BYTE:
        case EXPR_TEXT_GLOBAL_BYTE:
        case EXPR_TEXT_PARAM_BYTE:
        case EXPR_INT_ARRAY_PARAM_FIELD:
        case EXPR_FLOAT_ARRAY_PARAM_FIELD:
        case EXPR_RECURSIVE_CALL: function->argsLowerable = 0; return;
        case EXPR_MATH: {
            const char letter = tree->text != nullptr ? tree->text[0] : '\0';
            // strchr also finds the terminating zero, so the extra test keeps a node without a
            // letter from counting as a match.
            if (std::strchr("HSswz", letter) != nullptr && letter != '\0') {
                function->argsLowerable = 0;
                return;
            }
            if (std::strchr("QRUWYZqr", letter) != nullptr && letter != '\0') {
                tree = tree->link;
                break;
            }
            return;
        }
        case EXPR_INT_LOCAL_ELEMENT:
        case EXPR_INT_GLOBAL_ELEMENT:
        case EXPR_INT_BINDING_ELEMENT:
        case EXPR_FLOAT_LOCAL_ELEMENT:
        case EXPR_FLOAT_GLOBAL_ELEMENT:
        case EXPR_FLOAT_BINDING_ELEMENT: tree = tree->link; break;
        // For a field of a plain structure link is null, which ends the walk; for an element of a
        // structure array it is the index tree.
        case EXPR_INT_GLOBAL_FIELD:
        case EXPR_FLOAT_GLOBAL_FIELD:
        case EXPR_INT_LOCAL_FIELD:
        case EXPR_FLOAT_LOCAL_FIELD:
        case EXPR_INT_PARAM_FIELD:
        case EXPR_FLOAT_PARAM_FIELD: tree = tree->link; break;
        case EXPR_INT_ARRAY_GLOBAL_FIELD:
        case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
        case EXPR_INT_ARRAY_LOCAL_FIELD:
        case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
            // Two indices can occur here, the structure's in link and the array field's in
            // elementIndex, and both must pass.
            checkLowerableTree(function, depth + 1, tree->link);
            tree = tree->elementIndex;
            break;
        default: return;
        }
        depth++;
    }
}

// Finds the callee by its number, through the function table when there is one and by walking the
// list otherwise.
bool isIntNativeCall(const ScriptFunction* caller, const ScriptExprNode* node)
{
    if (caller == nullptr || node == nullptr || node->kind != EXPR_CALL) return false;
    const int index = node->index;
    if (index < 0 || index >= kScriptMaxFunctions) return false;
    const ScriptFunction* callee = nullptr;
    if (caller->functionTableRef != nullptr) {
        // The table may be filled only up to functionTableCount, so an index below
        // kScriptMaxFunctions is not enough to read it.
        if (caller->machine != nullptr && index >= caller->machine->functionTableCount) return false;
        callee = caller->functionTableRef[index];
    } else {
        callee = listFunctionAt(caller, index);
    }
    return callee != nullptr && (callee->nativeKind == 1 || callee->nativeKind == 3);
}

// Pairs argument nodes with the callee's parameters in order and stops at the first one that
// cannot be lowered. Use the return value, not argsLowerable: a refusal for a text or structure
// argument does not clear the flag.
bool callArgumentsLowerable(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (caller == nullptr || callee == nullptr) return false;
    if (callee->hasTextArgs != 0 || callee->nativeKind == 3 || callee->parallel != 0 || callee->variadic != 0)
        return false;
    int k = 0;
    // The limit on k keeps params[k] inside the parameter array.
    for (ScriptExprNode* a = arguments; a != nullptr && k < kScriptMaxParams; a = a->link, k++) {
        const int type = callee->params[k].type;
        if (type == kVarInt || type == kVarFloat) {
            // Set again for each scalar argument, because checkLowerableTree returns at once when
            // the flag is 0.
            caller->argsLowerable = 1;
            checkLowerableTree(caller, 0, a->right);
            if (caller->argsLowerable == 0) return false;
        } else if (type == kVarText) {
            return false;
        } else if (type == kVarStruct) {
            // A structure argument passes with no text, or with at most two characters that do not
            // start with 'P'.
            if (a->text != nullptr && (std::strlen(a->text) > 2 || a->text[0] == 'P')) return false;
        }
    }
    return true;
}
