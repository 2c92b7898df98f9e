// Name lookups for natives and the lowerability test of native call arguments.
#include "script/runtime/native_lookup.h"

#include <cstring>

#include "script/runtime/expr_tree.h"

// Names are resolved to variables and function positions, and call arguments are tested for
// whether they can be lowered to a native call. Lookups scan tables and lists in order and return
// the first match, with null or -1 for none. The lowering test runs from callArgumentsLowerable
// into checkLowerableTree, which reports through the caller's argsLowerable field instead of a
// return value. The variable here is separate for each thread and starts out null.
constinit thread_local ScriptFunction* currentScriptFunction = nullptr;

namespace {

// A null name matches nothing, not even another null, so unnamed entries are passed over.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Upper bound on list walks, so a damaged (cyclic) list cannot hang a lookup.
constexpr int kMaxListWalk = 1 << 20;

}  // namespace

ScriptVariable* findLocalVariable(ScriptFunction* function, const char* name) {
    if (function == nullptr || name == nullptr || function->locals == nullptr) return nullptr;
    for (int i = 0; i < function->localCount; i++)
        if (sameName(function->locals[i].name, name)) return &function->locals[i];
    return nullptr;
}

// The order decides shadowing: a local hides a global of the same name, and a global hides a
// parameter.
ScriptVariable* findScriptVariable(ScriptFunction* function, const char* name) {
    if (function == nullptr || name == nullptr) return nullptr;
    if (ScriptVariable* local = findLocalVariable(function, name)) return local;
    if (function->globalsRef != nullptr)
        for (int i = 0; i < function->globalCountSeen; i++)
            if (sameName(function->globalsRef[i].name, name)) return &function->globalsRef[i];
    // The count is capped at the size kScriptMaxParams, so a larger paramCount cannot lead the
    // scan past it.
    const int params = function->paramCount < kScriptMaxParams ? function->paramCount : kScriptMaxParams;
    for (int i = 0; i < params; i++)
        if (sameName(function->params[i].name, name)) return &function->params[i];
    return nullptr;
}

// The result is the 0-based place counted from listHead, whichever function of the list is passed
// in. With duplicate names the earliest wins.
int32_t findScriptFunctionIndex(ScriptFunction* function, const char* name) {
    if (function == nullptr || name == nullptr) return -1;
    int32_t position = 0;
    for (ScriptFunction* f = function->listHead; f != nullptr && position < kMaxListWalk; f = f->next, position++)
        if (sameName(f->name, name)) return position;
    return -1;
}

// Compares addresses, not names, so it tells apart two functions that share a name.
int32_t getFunctionIndexByRecord(ScriptFunction* function, const ScriptFunction* callee) {
    if (function == nullptr || callee == nullptr) return -1;
    int32_t position = 0;
    for (ScriptFunction* f = function->listHead; f != nullptr && position < kMaxListWalk; f = f->next, position++)
        if (f == callee) return position;
    return -1;
}

// The pointer returned leads into the function's own tables, so it is valid only as long as they
// are. Null covers a bad line index, a line without a target and a target kind not listed below.
ScriptVariable* getLineTargetVariable(ScriptFunction* function, int lineIndex) {
    if (function == nullptr || function->lines == nullptr || lineIndex < 0 || lineIndex >= function->lineCount)
        return nullptr;
    const ScriptExprNode* target = function->lines[lineIndex].exprC;
    if (target == nullptr) return nullptr;
    switch (target->kind) {
    // These kinds index the locals; the next group indexes the globals. Each is checked against
    // its own table's count.
    case 20: case 25: case 38: case 48: case 49:
        if (function->locals == nullptr || target->index < 0 || target->index >= function->localCount) return nullptr;
        return &function->locals[target->index];
    case 21: case 26: case 39: case 44: case 45:
        if (function->globalsRef == nullptr || target->index < 0 || target->index >= function->globalCountSeen)
            return nullptr;
        return &function->globalsRef[target->index];
    default:
        return nullptr;
    }
}

namespace {

// Whether text[start, start+length) begins with '(' whose matching ')' is its
// last character. The byte after a 'T' token mark is skipped; quotes count for nothing.
bool enclosed(const char* text, int start, int length) {
    if (length < 2 || text[start] != '(' || text[start + length - 1] != ')') return false;
    int depth = 0;
    for (int i = start; i < start + length; i++) {
        const char c = text[i];
        // The byte after the mark may itself equal a parenthesis and must not change the depth.
        if (c == 'T') { i++; continue; }
        if (c == '(') depth++;
        else if (c == ')') {
            depth--;
            // The first return to depth 0 decides. In "(a)+(b)" that is at offset 2, not the last
            // offset 6, so the outer characters are not a pair.
            if (depth == 0) return i == start + length - 1;
        }
    }
    return false;
}

}  // namespace

bool stripEnclosingParens(ScriptFunction*, const char* text, int* start, int* length) {
    if (text == nullptr || start == nullptr || length == nullptr || *start < 0 || *length <= 0) return false;
    const int size = static_cast<int>(std::strlen(text));
    // The range must lie within the text, because enclosed reads both of its ends without a check.
    if (*start + *length > size) return false;
    bool stripped = false;
    // Each round drops one pair: "((x))" goes from start 0, length 5 to 1, 3 and then 2, 1. "()"
    // ends with length 0, so callers must accept an empty range.
    while (enclosed(text, *start, *length)) {
        *start += 1;
        *length -= 2;
        stripped = true;
    }
    return stripped;
}

// Only ever clears argsLowerable, so the caller must set it to 1 beforehand. Once it is 0, the
// loops stop at every level of the recursion.
void checkLowerableTree(ScriptFunction* function, int depth, ScriptExprNode* tree) {
    // Walk iteratively along the "continue with" edges; recurse for "check" edges.
    while (tree != nullptr && function->argsLowerable != 0) {
        switch (tree->kind) {
        case 1: case 3: case 4: case 5:
        case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
            // The left side is checked by recursion and the right by the loop, so a long
            // right-leaning tree uses no extra stack.
            checkLowerableTree(function, depth + 1, tree->left);
            tree = tree->right;
            break;
        case 2: {
            ScriptExprNode* last = tree;
            for (ScriptExprNode* c = tree; c != nullptr; c = c->link) {
                if (c->kind == EXPR_DIFF || c->kind == EXPR_SUM) checkLowerableTree(function, depth + 1, c->left);
                last = c;
            }
            tree = last->kind == EXPR_SUM ? last->right : nullptr;
            break;
        }
        case 11: case 23: case 41: case 25: case 26: case 28: case 54: case 55: case 56:
            // One node of these kinds anywhere on the walk rules out the whole argument.
            function->argsLowerable = 0;
            return;
        case 14: {
            const char letter = tree->text != nullptr ? tree->text[0] : '\0';
            // strchr also finds the terminating zero, so without the second test a null or empty
            // text would count as a listed letter.
            if (std::strchr("HSswz", letter) != nullptr && letter != '\0') {
                function->argsLowerable = 0;
                return;
            }
            // These letters continue into the operand at link; any other letter ends the walk with
            // the flag unchanged.
            if (std::strchr("QRUWYZqr", letter) != nullptr && letter != '\0') { tree = tree->link; break; }
            return;
        }
        case 20: case 21: case 22: case 38: case 39: case 40:
            tree = tree->link;
            break;
        case 44: case 45: case 48: case 49: case 52: case 53:
            tree = tree->link;
            break;
        case 46: case 47: case 50: case 51:
            // Two subtrees need checking here, the one at link and the one at elementIndex.
            checkLowerableTree(function, depth + 1, tree->link);
            tree = tree->elementIndex;
            break;
        default:
            return;
        }
        depth++;
    }
}

// True only if every argument examined passes; an empty argument list passes once the callee
// itself is accepted. The caller's argsLowerable serves as scratch space and is left changed.
bool callArgumentsLowerable(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments) {
    if (caller == nullptr || callee == nullptr) return false;
    if (callee->hasTextArgs != 0 || callee->nativeKind == 3 || callee->parallel != 0 || callee->variadic != 0)
        return false;
    int k = 0;
    for (ScriptExprNode* a = arguments; a != nullptr && k < kScriptMaxParams; a = a->link, k++) {
        const int type = callee->params[k].type;
        if (type == kVarInt || type == kVarFloat) {
            // Set again for each scalar argument, since checkLowerableTree does nothing when it
            // finds the flag at 0. The argument's expression hangs at right, while link leads to
            // the next argument.
            caller->argsLowerable = 1;
            checkLowerableTree(caller, 0, a->right);
            if (caller->argsLowerable == 0) return false;
        } else if (type == kVarText) {
            return false;
        } else if (type == kVarStruct) {
            // A struct argument passes with no text, or with at most two bytes not starting with
            // 'P': "V" plus one byte passes, "P" plus one byte fails.
            if (a->text != nullptr && (std::strlen(a->text) > 2 || a->text[0] == 'P')) return false;
        }
    }
    return true;
}
