// Builders of expression trees over token text, and their annotation: cells,
// constant folding and the lowerability class of the tree.
#include "script/trees/expr_tree.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/math3d.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/trees/name_suggest.h"
#include "script/trees/script_arith.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

// Parses ranges of token text into ScriptExprNode trees by recursive descent: enclosing
// parentheses go first, the range is split at an operator at depth 0, and what no operator splits
// becomes an operand looked up in the function's tables. buildStructExpr annotates the scalar
// pieces it wraps; trees from buildScalarExpr and buildConditionExpr are left for the caller to
// annotate. annotateExpr stores direct cell pointers, folds literals and lowers the function's
// native and stack-form settings. The caller owns a returned tree and releases it with
// freeExprTree. An unresolved operand is reported and yields null, possibly as a child.
const char* const kMsgUnknownOperand = "unknown operand or variable not defined...";

bool lowerableDefault(ScriptFunction*, ScriptFunction* callee, ScriptExprNode* arguments);

// Shared by all trees in the process. The value-kind and call-argument hooks are called without a
// null test, so they start with the defaults and setExprTreeHooks puts those back when given null.
// The other two may be null.
ExprTreeHooks treeHooks = {nullptr, inferStructValueKind, lowerableDefault, nullptr};

// Reads through unsigned char, since token numbers are stored as bytes from 128 up and would be
// negative where char is signed.
inline unsigned char at(const char* text, int i) { return static_cast<unsigned char>(text[i]); }

// Undoes the + 128 of a stored number: byte 131 gives (131 + 128) & 255 = 3. The mask keeps the
// result within 0..255 for a byte below 128 too.
inline int tokenNumber(unsigned char byte) { return (byte + 128) & 0xFF; }

// The copy comes from malloc and must be released with std::free, as freeExprTree does for a
// node's text. A negative length gives an empty string.
char* copyRange(const char* text, int start, int length)
{
    if (length < 0) length = 0;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    std::memcpy(out, text + start, static_cast<size_t>(length));
    out[length] = '\0';
    return out;
}

// Position of the ')' closing the '(' at open, within [open, end); -1 when none.
int closingParen(const char* text, int open, int end)
{
    // In "((1)*2)+3" with open at 0 the depth goes 1, 2, 1, 0 and the result is 6. The byte after
    // 'T' is a raw number, and binding 40 would read as '(' if it were not stepped over.
    int depth = 0;
    for (int i = open; i < end; i++) {
        const unsigned char c = at(text, i);
        if (c == 'T') {
            i++;
            continue;
        }
        if (c == '(') depth++;
        else if (c == ')' && --depth == 0) return i;
    }
    return -1;
}

// First position in [from, end) holding a character of `chars` at depth 0
// (depth counted from `from`); -1 when none.
int findTopLevel(const char* text, int from, int end, const char* chars)
{
    // The character is tested before it changes the depth. The range must end before the text's
    // terminator, because strchr also finds a zero byte in any set.
    int depth = 0;
    for (int i = from; i < end; i++) {
        const unsigned char c = at(text, i);
        if (c == 'T') {
            i++;
            continue;
        }
        if (depth == 0 && std::strchr(chars, c) != nullptr) return i;
        if (c == '(') depth++;
        else if (c == ')') depth--;
    }
    return -1;
}

void reportUnknown(ScriptFunction* function, const char* text, int start, int length)
{
    // The range is not zero-terminated, while the suggestion and the report both take a C string,
    // so they work on a copy that is freed once the error is reported.
    char* detail = copyRange(text, start, length);
    reportCompileError(suggestVariableName(function, kMsgUnknownOperand, detail), detail);
    std::free(detail);
}

struct OperandParts {
    int index = 0;
    // Tells a selector of field 0 from no selector; node->fieldIndex is 0 in both cases.
    bool hasSelector = false;
};

// Element index after "X n :(", field selector and the array-field index.
// Fills node->link, node->fieldIndex, node->elementIndex.
OperandParts readOperandParts(ScriptFunction* function, ScriptExprNode* node, const char* text, int start, int end,
                              bool variableToken)
{
    OperandParts parts;
    // Skips the letter and its number byte. When an element index follows, the search for a
    // selector starts after its ')', so in arr[one.n].v the selector of one is not taken for that
    // of arr.
    int searchFrom = start + 2;
    if (end - start > 2 && text[start + 2] == ':' && start + 3 < end && text[start + 3] == '(') {
        int close = closingParen(text, start + 3, end);
        // Without a closing parenthesis the index runs to the end of the range.
        if (close < 0) close = end;
        node->link = buildScalarExpr(function, text, start + 4, close - start - 4);
        searchFrom = close + 1;
    }
    // A binding token takes an element index but no field selector.
    if (!variableToken) return parts;
    for (int i = searchFrom; i + 1 < end; i++) {
        const unsigned char c = at(text, i);
        if (c == 'T') {
            i++;
            continue;
        }
        if (c != '~' && c != '@') continue;
        // '~' is followed by the field number + 128, '@' by the raw number. Just the first
        // selector is read; an index in parentheses right after it belongs to an array field and
        // goes to elementIndex, apart from the element index in link.
        node->fieldIndex = c == '~' ? at(text, i + 1) - 128 : at(text, i + 1);
        parts.hasSelector = true;
        if (i + 3 < end && text[i + 2] == ':' && text[i + 3] == '(') {
            int close = closingParen(text, i + 3, end);
            if (close < 0) close = end;
            node->elementIndex = buildScalarExpr(function, text, i + 4, close - i - 4);
        }
        break;
    }
    return parts;
}

int fieldTypeOf(const ScriptStructDef* definition, int field)
{
    // Returns 0 for a missing definition or a field outside it, which callers treat as a field
    // without a kind of its own.
    if (definition == nullptr || field < 0 || field >= definition->fieldCount || field >= kScriptFieldSlots) return 0;
    return definition->fieldTypes[field];
}

// Scalar operand with a token letter (C F G P T V X).
ScriptExprNode* buildTokenOperand(ScriptFunction* function, const char* text, int start, int length)
{
    const int end = start + length;
    const unsigned char letter = at(text, start);
    // The letter needs a number byte after it; a lone letter is reported as unknown.
    if (length < 2) {
        reportUnknown(function, text, start, length);
        return nullptr;
    }
    ScriptExprNode* node = newExprNode();
    const unsigned char byte = at(text, start + 1);
    // Bindings store their number as a raw byte, the other letters as number + 128.
    node->index = letter == 'T' ? byte : tokenNumber(byte);
    if (letter == 'V' || letter == 'G' || letter == 'P') {
        // Runs before the variable is looked up, so the node may already own index trees when the
        // lookup fails; that is why the failure path uses freeExprTree rather than a plain delete.
        readOperandParts(function, node, text, start, end, true);
        const ScriptVariable* v = scriptDeclaredVariable(function, letter, node->index);
        if (v == nullptr) {
            freeExprTree(node);
            reportUnknown(function, text, start, length);
            return nullptr;
        }
        const bool indexed = node->link != nullptr;
        // Column of the kind table: 0 local, 1 global, 2 parameter.
        const int slot = letter == 'V' ? 0 : letter == 'G' ? 1 : 2;
        if (v->type == kVarStruct) {
            // Rows follow the field type minus 1: field type 2 of a global picks kField[1][1],
            // EXPR_FLOAT_GLOBAL_FIELD. Type 5 and types above 6 have no scalar form and leave the
            // node at kExprKindUnset.
            static const uint8_t kField[6][3] = {
                // by field type: local, global, parameter
                {EXPR_INT_LOCAL_FIELD, EXPR_INT_GLOBAL_FIELD, EXPR_INT_PARAM_FIELD},
                {EXPR_FLOAT_LOCAL_FIELD, EXPR_FLOAT_GLOBAL_FIELD, EXPR_FLOAT_PARAM_FIELD},
                {EXPR_TEXT_LOCAL_FIELD, EXPR_TEXT_GLOBAL_FIELD, EXPR_TEXT_PARAM_FIELD},
                {EXPR_INT_ARRAY_LOCAL_FIELD, EXPR_INT_ARRAY_GLOBAL_FIELD, EXPR_INT_ARRAY_PARAM_FIELD},
                {EXPR_NONE, EXPR_NONE, EXPR_NONE},
                {EXPR_FLOAT_ARRAY_LOCAL_FIELD, EXPR_FLOAT_ARRAY_GLOBAL_FIELD, EXPR_FLOAT_ARRAY_PARAM_FIELD}};
            const int type = fieldTypeOf(scriptStructDefinition(function, v), node->fieldIndex);
            if (type >= 1 && type <= 6 && type != 5) node->kind = kField[type - 1][slot];
        } else if (letter == 'P') {
            // A text parameter gets the byte kind with or without an index, while a local or
            // global text needs one. Where the variable's type and the presence of an index do not
            // fit together, the kind stays kExprKindUnset.
            if (v->type == kVarText) node->kind = EXPR_TEXT_PARAM_BYTE;
            else if (indexed && v->type == kVarIntArray) node->kind = EXPR_INT_PARAM_ELEMENT;
            else if (indexed && v->type == kVarFloatArray) node->kind = EXPR_FLOAT_PARAM_ELEMENT;
            else if (!indexed && v->type == kVarInt) node->kind = EXPR_INT_PARAM;
            else if (!indexed && v->type == kVarFloat) node->kind = EXPR_FLOAT_PARAM;
        } else if (indexed) {
            if (v->type == kVarIntArray) node->kind = slot == 0 ? EXPR_INT_LOCAL_ELEMENT : EXPR_INT_GLOBAL_ELEMENT;
            else if (v->type == kVarFloatArray)
                node->kind = slot == 0 ? EXPR_FLOAT_LOCAL_ELEMENT : EXPR_FLOAT_GLOBAL_ELEMENT;
            else if (v->type == kVarText) node->kind = slot == 0 ? EXPR_TEXT_LOCAL_BYTE : EXPR_TEXT_GLOBAL_BYTE;
        } else {
            if (v->type == kVarInt) node->kind = slot == 0 ? EXPR_INT_LOCAL : EXPR_INT_GLOBAL;
            else if (v->type == kVarFloat) node->kind = slot == 0 ? EXPR_FLOAT_LOCAL : EXPR_FLOAT_GLOBAL;
        }
        return node;
    }
    if (letter == 'T') {
        readOperandParts(function, node, text, start, end, false);
        const ScriptBinding* record = bindingGlobalRecord(function, node->index);
        // A binding without a record reads as kind 0, which selects the float forms below.
        const int kind = record != nullptr ? record->kind : 0;
        if (node->link != nullptr) node->kind = kind == 4 ? EXPR_INT_BINDING_ELEMENT : EXPR_FLOAT_BINDING_ELEMENT;
        else node->kind = kind == kBindingIntGlobal ? EXPR_INT_BINDING : EXPR_FLOAT_BINDING;
        return node;
    }
    if (letter == 'C') {
        node->kind = extraEntryKind(function, node->index) == 1 ? EXPR_INT_EXTRA : EXPR_FLOAT_EXTRA;
        return node;
    }
    if (letter == 'F') {
        if (length < 3) {
            freeExprTree(node);
            reportUnknown(function, text, start, length);
            return nullptr;
        }
        // A function number takes two bytes in base 127, each stored + 128: bytes 129 and 133 give
        // 1 * 127 + 5 = 132. This is why the token needs three bytes.
        node->index = (at(text, start + 1) - 128) * 127 + (at(text, start + 2) - 128);
        int open = -1;
        for (int i = start + 3; i < end; i++)
            if (text[i] == '(') {
                open = i;
                break;
            }
        int last = end - 1;
        // Keeps the arguments without their outer parentheses. Without a proper pair the text is
        // an empty string and not null, so text[0] can be read below.
        if (open >= 0 && text[last] == ')' && last > open) node->text = copyRange(text, open + 1, last - open - 1);
        else node->text = copyRange(text, end, 0);
        ScriptFunction* callee = listFunctionAt(function, node->index);
        // A call to the function itself becomes recursive when that function is marked so;
        // annotateCall then rules out native code for it.
        node->kind = callee == function && function->recursive ? EXPR_RECURSIVE_CALL : EXPR_CALL;
        // Argument trees are built for a known, non-variadic callee, a set hook and a non-empty
        // argument text. In the other cases link stays null and the arguments exist as text alone.
        if (callee != nullptr && !callee->variadic && treeHooks.buildArgumentList != nullptr && node->text[0] != '\0')
            node->link = treeHooks.buildArgumentList(function, callee, node->text);
        return node;
    }
    // 'X': string intrinsic.
    int open = end;
    for (int i = start + 2; i < end; i++)
        if (text[i] == '(') {
            open = i;
            break;
        }
    // Unlike a call, an intrinsic keeps its parentheses in the text; without a '(' the copy is
    // empty.
    node->text = copyRange(text, open, end - open);
    node->kind = EXPR_INTRINSIC;
    return node;
}

// The zero test is needed because strchr finds the terminator of the letter list. A letter added
// here also needs a case in setMathRoutine, or its node gets no routine.
bool isMathLetter(unsigned char c) { return c != 0 && std::strchr("QRSUWYZqrswz", c) != nullptr; }

// Operand of a scalar tree (no operator splits it).
ScriptExprNode* buildScalarOperand(ScriptFunction* function, const char* text, int start, int length)
{
    // Reads the first byte without a length test, so the range must not be empty; buildScalarExpr
    // handles empty ranges before coming here.
    const unsigned char first = at(text, start);
    if (std::strchr("CFGPTVX", first) != nullptr && first != 0) return buildTokenOperand(function, text, start, length);
    // A texture method is kept whole as text, with no tree for its arguments; annotateExpr then
    // rules out native code.
    if (first == 'H') {
        ScriptExprNode* node = newExprNode();
        node->text = copyRange(text, start, length);
        node->kind = EXPR_MATH;
        return node;
    }
    if (isMathLetter(first)) {
        ScriptExprNode* node = newExprNode();
        node->text = copyRange(text, start, 1);
        node->kind = EXPR_MATH;
        // The argument is all that follows the letter; its parentheses are removed by
        // buildScalarExpr.
        node->link = buildScalarExpr(function, text, start + 1, length - 1);
        return node;
    }
    if (!isNumericText(text, start, length)) {
        reportUnknown(function, text, start, length);
        return nullptr;
    }
    ScriptExprNode* node = newExprNode();
    bool hasDot = false;
    // A '.' anywhere makes the number a float, so "2." is a float and "2" an int.
    for (int i = start; i < start + length; i++) hasDot = hasDot || text[i] == '.';
    if (hasDot) {
        node->kind = EXPR_FLOAT_LITERAL;
        node->floatLiteral = parseFloatLiteral(text, start, length);
        // A cell pointing at the node's own value is what marks a literal, so a node must not be
        // copied by value: the copy would still point into the original.
        node->floatCell = &node->floatLiteral;
    } else {
        // Collects the digits in unsigned arithmetic, where overflow wraps instead of being
        // undefined: 4294967295 ends up as -1. The sign is applied afterwards.
        uint32_t value = 0;
        for (int i = start; i < start + length; i++)
            if (text[i] != '-') value = value * 10u + static_cast<uint32_t>(text[i] - '0');
        node->kind = EXPR_INT_LITERAL;
        node->index = text[start] == '-' ? scriptNegInt(static_cast<int32_t>(value)) : static_cast<int32_t>(value);
        node->intCell = &node->index;
    }
    return node;
}

bool rangeHasColonOutsideParens(const char* text, int start, int end)
{
    return findTopLevel(text, start, end, ":") >= 0;
}

// The '-' and '+' chain of a difference whose first '-' is at `minus`.
// `build` builds the segments (scalar or struct builder).
using RangeBuilder = ScriptExprNode* (*)(ScriptFunction*, const char*, int, int);

ScriptExprNode* buildDifferenceChain(ScriptFunction* function, const char* text, int start, int end, int minus,
                                     RangeBuilder build)
{
    // For a-b-c the root gets left a, the first link gets left b and right c. For a-b-c+d the
    // first link holds b, and a second one of kind EXPR_SUM holds c and d. For a-b no link remains
    // and b is the root's right. In a scalar chain a leading '-' makes the first segment empty,
    // which builds as 0, so -x is 0 - x.
    ScriptExprNode* root = newExprNode();
    root->kind = EXPR_DIFF;
    root->left = build(function, text, start, minus - start);
    ScriptExprNode* owner = root;  // node whose link holds the spare
    ScriptExprNode* spare = newExprNode();
    owner->link = spare;
    int from = minus + 1;
    for (;;) {
        const int next = findTopLevel(text, from, end, "-+");
        if (next < 0) {
            // The last segment goes to the right of the newest node in the chain. Its link must be
            // cleared before the spare is freed, or it would point at released memory.
            owner->right = build(function, text, from, end - from);
            owner->link = nullptr;
            freeExprTree(spare);
            return root;
        }
        // A '+' ends the chain: all that follows becomes one operand. In a-b+c-d the link holds b
        // and the tree of c-d, which gives the same sum.
        if (text[next] == '+') {
            spare->kind = EXPR_SUM;
            spare->left = build(function, text, from, next - from);
            spare->right = build(function, text, next + 1, end - next - 1);
            return root;
        }
        spare->kind = EXPR_DIFF;
        spare->left = build(function, text, from, next - from);
        owner = spare;
        spare = newExprNode();
        owner->link = spare;
        from = next + 1;
    }
}

bool isLiteral(const ScriptExprNode* n) { return isIntLiteralNode(n) || isFloatLiteralNode(n); }

// Expects a node that passed isLiteral. An int literal is converted, so magnitudes above 2^24 may
// be rounded.
float literalValue(const ScriptExprNode* n)
{
    return isIntLiteralNode(n) ? static_cast<float>(n->index) : n->floatLiteral;
}

// Turns a two-operand node into a literal, releasing its children.
void makeFloatLiteral(ScriptExprNode* node, float value)
{
    // The operand values must have been read before the call, since the children are released
    // here; both pointers are then cleared so that freeing the node later does not release them
    // twice.
    freeExprTree(node->left);
    freeExprTree(node->right);
    node->left = node->right = nullptr;
    node->kind = EXPR_FLOAT_LITERAL;
    node->floatLiteral = value;
    node->floatCell = &node->floatLiteral;
    node->intCell = nullptr;
}

void setLevel(ScriptFunction* function, int level)
{
    // Level 0 sticks for the function, whereas among other levels the latest call wins.
    if (function->nativeLevel != 0) function->nativeLevel = level;  // not lowerable stays so
}

bool lowerableDefault(ScriptFunction*, ScriptFunction* callee, ScriptExprNode* arguments)
{
    // Walks the argument list beside the parameters, so i must advance for arguments that are
    // skipped as well. A text parameter refuses the call; a struct argument must be a bare
    // two-byte local or global token, so one with an element index or field selector, or one that
    // is itself a parameter, refuses it too.
    int i = 0;
    for (const ScriptExprNode* a = arguments; a != nullptr; a = a->link, i++) {
        if (a->right != nullptr) continue;    // int or float value
        if (i >= kScriptMaxParams) continue;  // not bound
        const int type = callee->params[i].type;
        if (type == kVarText) return false;  // strings are never simple
        if (type == kVarStruct) {
            if (a->text == nullptr || std::strlen(a->text) != 2 || (a->text[0] != 'V' && a->text[0] != 'G'))
                return false;
        }
    }
    return true;
}

void annotateCall(ScriptFunction* function, int depth, ScriptExprNode* node)
{
    // Int and float arguments have their value tree on right. String and struct arguments have
    // null there, which annotateExpr ignores.
    for (ScriptExprNode* a = node->link; a != nullptr; a = a->link) annotateExpr(function, depth + 1, a->right);
    if (node->kind != EXPR_CALL) {
        function->nativeLevel = 0;
        return;
    }
    // Counts calls across all trees annotated for this function, so annotating the same tree twice
    // counts its calls twice.
    function->callCount++;
    if (function->callCount > function->callLimit) function->nativeLevel = 0;
    ScriptFunction* callee = listFunctionAt(function, node->index);
    const bool native = callee != nullptr && (callee->nativeKind == 1 || callee->nativeKind == 2) && !callee->variadic;
    // An unknown callee, one of another native kind, a variadic one, or arguments the hook refuses
    // keep the calling function out of native code for good.
    if (!native || (node->link != nullptr && !treeHooks.callArgumentsLowerable(function, callee, node->link)))
        function->nativeLevel = 0;
}

void setMathRoutine(ScriptFunction* function, ScriptExprNode* node)
{
    // Stores the routine by math letter, so evaluation need not look at the text. Some letters
    // also restrict the function: 'S' gives up the stack form, while 's', 'w' and 'z' rule out
    // native code.
    switch (node->text != nullptr ? node->text[0] : 0) {
    case 'Q': node->routine = fastCos; break;
    case 'R': node->routine = fastSin; break;
    case 'W': node->routine = fastSinRefined; break;
    case 'Z': node->routine = fastCosRefined; break;
    case 'q': node->routine = cosf; break;
    case 'r': node->routine = sinf; break;
    case 'Y': node->routine = sqrtf; break;
    case 'U': node->routine = absFloat; break;
    case 'S':
        node->routine = tanf;
        function->stackFormAllowed = 0;
        break;
    case 's':
        node->routine = atanf;
        function->nativeLevel = 0;
        break;
    case 'w':
        node->routine = asinf;
        function->nativeLevel = 0;
        break;
    case 'z':
        node->routine = acosf;
        function->nativeLevel = 0;
        break;
    default: break;
    }
}

// Cell of a structure field without element index.
void setFieldCell(ScriptFunction* function, ScriptExprNode* node, unsigned char letter, bool isInt)
{
    const ScriptVariable* v = scriptDeclaredVariable(function, letter, node->index);
    const ScriptStructDef* d = scriptStructDefinition(function, v);
    // Without storage or a valid field the cell stays null.
    if (v == nullptr || d == nullptr || v->intData == nullptr || node->fieldIndex < 0 ||
        node->fieldIndex >= d->fieldCount)
        return;
    const int offset = d->fieldOffsets[node->fieldIndex];
    // Offsets count 4-byte words and count is in bytes: with count 12, offset 2 ends at byte 12
    // and fits, offset 3 would need 16 and is refused. A count of 0 or less means the size is not
    // known here and the test is skipped.
    if (offset < 0 || (v->count > 0 && (offset + 1) * 4 > v->count)) return;  // outside the storage
    // The address is taken from the variable's storage as it is now; if that storage is replaced,
    // the node has to be annotated again.
    if (isInt) node->intCell = v->intData + offset;
    else node->floatCell = reinterpret_cast<float*>(v->intData) + offset;
}

}  // namespace

// ---- nodes -------------------------------------------------------------------

ScriptExprNode* newExprNode()
{
    ScriptExprNode* node = new ScriptExprNode();
    // Sets all child and cell pointers to null, which freeExprTree and the literal tests rely on.
    // Kind and selectorPos come after, as the memset would wipe them.
    std::memset(node, 0, sizeof *node);
    node->kind = kExprKindUnset;
    node->selectorPos = kExprSelectorUnknown;
    return node;
}

void freeExprTree(ScriptExprNode* node)
{
    // Accepts null. Recurses into the operands and the field index but loops along link. Each node
    // must have a single owner, text must come from malloc and argumentCells from new[].
    while (node != nullptr) {
        freeExprTree(node->left);
        freeExprTree(node->right);
        freeExprTree(node->elementIndex);
        std::free(node->text);
        delete[] node->argumentCells;
        ScriptExprNode* next = node->link;  // chains and argument lists can be long: iterate
        delete node;
        node = next;
    }
}

// Decided by the cell address and not by kind, so the mark holds as long as intCell points into
// the node itself.
bool isIntLiteralNode(const ScriptExprNode* n) { return n != nullptr && n->intCell == &n->index; }
bool isFloatLiteralNode(const ScriptExprNode* n) { return n != nullptr && n->floatCell == &n->floatLiteral; }

void setExprTreeHooks(const ExprTreeHooks& hooks)
{
    treeHooks.buildArgumentList = hooks.buildArgumentList;
    treeHooks.checkValueKind = hooks.checkValueKind != nullptr ? hooks.checkValueKind : inferStructValueKind;
    treeHooks.callArgumentsLowerable =
        hooks.callArgumentsLowerable != nullptr ? hooks.callArgumentsLowerable : lowerableDefault;
    treeHooks.resetValuePool = hooks.resetValuePool;
}

const ExprTreeHooks& exprTreeHooks() { return treeHooks; }

// ---- range helpers -------------------------------------------------------------

bool isNumericText(const char* text, int start, int length)
{
    // Takes an optional leading '-' and then digits and dots. An empty range or a lone '-' passes
    // too, and "5-3" fails because its '-' is not first.
    int i = start;
    const int end = start + length;
    if (i < end && text[i] == '-') i++;
    for (; i < end; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return false;
    return true;
}

float parseFloatLiteral(const char* text, int start, int length)
{
    // The scale stays 0 until the '.', then starts at 1 and grows tenfold per digit. For "-2.5"
    // the mantissa is 25 and the scale 10, giving -2.5.
    float sign = 1.0f, mantissa = 0.0f, scale = 0.0f;
    for (int i = start; i < start + length; i++) {
        const char c = text[i];
        if (c == '-') sign = -1.0f;
        else if (c == '.') scale = 1.0f;
        else {
            mantissa = mantissa * 10.0f + static_cast<float>(c - '0');
            scale = scale * 10.0f;
        }
    }
    if (scale == 0.0f) return mantissa * sign;  // no '.' (not a call the builders make)
    return mantissa / scale * sign;
}

int findComparisonLetter(ScriptFunction*, const char* text, int start, int length)
{
    // Comparisons are stored as the letters a to f, and just those outside quotes, parentheses and
    // brackets count. The quote test comes before the 'T' test, so a T inside a string is plain
    // text and its next byte is not skipped.
    int depth = 0, brackets = 0;
    bool quoted = false;
    for (int i = start; i < start + length; i++) {
        const unsigned char c = at(text, i);
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == 'T') {
            i++;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (c == '[') brackets++;
        else if (c == ']') brackets--;
        else if (c >= 'a' && c <= 'f' && depth == 0 && brackets == 0) return i;
    }
    return -1;
}

bool stripOuterParens(ScriptFunction*, const char* text, int* start, int* length)
{
    if (*length < 2 || text[*start] != '(') return false;
    // The first '(' must close at the very end. In "(a)+(b)" it closes at position 2, so nothing
    // is removed and start and length stay as they were.
    if (closingParen(text, *start, *start + *length) != *start + *length - 1) return false;
    *start += 1;
    *length -= 2;
    return true;
}

bool stripAllOuterParens(const char* text, int* start, int* length)
{
    bool any = false;
    while (stripOuterParens(nullptr, text, start, length)) any = true;
    return any;
}

int classifyTokenRange(const char* text, int* start, int* length)
{
    // Bit 1 says that parentheses were removed, so a result below 2 means no operator at depth 0.
    // "(2+3*4)" gives 1 + 2 + 8 = 11. The minus of a negative number sets bit 4 as well, so
    // callers need isNumericText to tell "-5" from a difference.
    int bits = stripAllOuterParens(text, start, length) ? 1 : 0;
    int depth = 0;
    for (int i = *start; i < *start + *length; i++) {
        const unsigned char c = at(text, i);
        if (c == 'T') {
            i++;
            continue;
        }
        if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (depth == 0) {
            switch (c) {
            case '+': bits |= 2; break;
            case '-': bits |= 4; break;
            case '*': bits |= 8; break;
            case '/': bits |= 16; break;
            case '#': bits |= 32; break;
            case '^': bits |= 64; break;
            case '|': bits |= 128; break;
            default: break;
            }
        }
    }
    return bits;
}

// ---- builders ------------------------------------------------------------------

ScriptExprNode* buildScalarExpr(ScriptFunction* function, const char* text, int start, int length)
{
    // An empty range is the int literal 0, which gives a leading minus its left operand.
    if (text == nullptr || length <= 0) {
        ScriptExprNode* zero = newExprNode();
        zero->kind = EXPR_INT_LITERAL;
        zero->intCell = &zero->index;
        return zero;
    }
    const int bits = classifyTokenRange(text, &start, &length);
    if (length <= 0) return buildScalarExpr(function, text, start, 0);
    const int end = start + length;
    // The numeric test keeps "-5" as one literal instead of the difference 0 - 5.
    if (bits < 2 || isNumericText(text, start, length)) return buildScalarOperand(function, text, start, length);
    // Looks for the loosest operators first, so that each side can still hold products: in 2+3*4
    // the '+' is split and 3*4 becomes its right operand. Splitting at '*' first would give
    // (2+3)*4.
    const int minus = findTopLevel(text, start, end, "-");
    if (minus >= 0) return buildDifferenceChain(function, text, start, end, minus, buildScalarExpr);
    const int plus = findTopLevel(text, start, end, "+");
    const int split = plus >= 0 ? plus : findTopLevel(text, start, end, "*/#");
    if (split >= 0) {
        ScriptExprNode* node = newExprNode();
        const char op = text[split];
        node->kind = op == '+' ? EXPR_SUM : op == '*' ? EXPR_PRODUCT : op == '/' ? EXPR_QUOTIENT : EXPR_REMAINDER;
        node->left = buildScalarExpr(function, text, start, split - start);
        node->right = buildScalarExpr(function, text, split + 1, end - split - 1);
        return node;
    }
    // Only '^' or '|' at top level: read as an operand after all.
    const unsigned char first = at(text, start);
    if (rangeHasColonOutsideParens(text, start, end) || first == 'H' || first == 'F' || first == 'X' ||
        isMathLetter(first))
        return buildScalarOperand(function, text, start, length);
    ScriptExprNode* none = newExprNode();
    none->kind = EXPR_NONE;
    return none;
}

ScriptExprNode* buildConditionExpr(ScriptFunction* function, const char* text, int start, int length)
{
    // Null text or a negative length gives null; an empty range gives a node of kind
    // kExprKindUnset.
    if (text == nullptr || length < 0) return nullptr;
    stripAllOuterParens(text, &start, &length);
    const int end = start + length;
    // Looks for '&' or '|' at any depth. When one exists but none stands at depth 0, the function
    // returns null instead of trying a comparison.
    bool logical = false;
    for (int i = start; i < end; i++) {
        const unsigned char c = at(text, i);
        if (c == 'T') {
            i++;
            continue;
        }
        if (c == '&' || c == '|') logical = true;
    }
    ScriptExprNode* node = newExprNode();
    if (logical) {
        int depth = 0;
        for (int i = start; i < end; i++) {
            const unsigned char c = at(text, i);
            if (c == 'T') {
                i++;
                continue;
            }
            // Splits at the first logical operator at depth 0, so the left side holds none at its
            // own top level; the recursion on the right side deals with those that follow.
            if ((c == '&' || c == '|') && (depth == 0 || i == start)) {
                node->kind = c == '&' ? EXPR_AND : EXPR_OR;
                node->left = buildConditionExpr(function, text, start, i - start);
                node->right = buildConditionExpr(function, text, i + 1, end - i - 1);
                return node;
            }
            if (c == '(') depth++;
            else if (c == ')') depth--;
        }
        freeExprTree(node);
        return nullptr;
    }
    const int letter = findComparisonLetter(function, text, start, length);
    // A range without a comparison is not an error here: the caller gets a childless node of unset
    // kind and must tell it apart from null.
    if (letter < 0) return node;  // childless, kExprKindUnset
    // Indexed by the letter minus 'a': 'c' is entry 2, EXPR_LE. The order must match the letters
    // used in the token text.
    static const uint8_t kKinds[6] = {EXPR_NE, EXPR_EQ, EXPR_LE, EXPR_GE, EXPR_LT, EXPR_GT};
    node->kind = kKinds[text[letter] - 'a'];
    node->left = buildScalarExpr(function, text, start, letter - start);
    node->right = buildScalarExpr(function, text, letter + 1, end - letter - 1);
    return node;
}

namespace {

ScriptExprNode* scalarWrapper(ScriptFunction* function, ScriptExprNode* scalar)
{
    // Annotated here at depth 0, since annotateExpr has no cases for struct kinds and would not be
    // run on the whole struct tree for this. Null is accepted and leaves an empty wrapper.
    annotateExpr(function, 0, scalar);
    ScriptExprNode* node = newExprNode();
    node->kind = STRUCT_EXPR_SCALAR;
    node->right = scalar;
    return node;
}

ScriptExprNode* buildStructOperand(ScriptFunction* function, const char* text, int start, int length)
{
    const int end = start + length;
    const unsigned char first = length > 0 ? at(text, start) : 0;
    if ((first == 'V' || first == 'G' || first == 'P') && length >= 2) {
        ScriptExprNode* node = newExprNode();
        node->index = tokenNumber(at(text, start + 1));
        const OperandParts parts = readOperandParts(function, node, text, start, end, true);
        (void)parts;
        const int slot = first == 'V' ? 0 : first == 'G' ? 1 : 2;
        // Adding the slot works because the local, global and parameter kinds of each group follow
        // one another in that order; the enumeration must keep it.
        node->kind = static_cast<uint8_t>(STRUCT_EXPR_OTHER_LOCAL + slot);
        const ScriptVariable* v = scriptDeclaredVariable(function, first, node->index);
        if (v == nullptr) {
            freeExprTree(node);
            reportUnknown(function, text, start, length);
            return nullptr;
        }
        switch (v->type) {
        case kVarInt: node->kind = static_cast<uint8_t>(STRUCT_EXPR_INT_LOCAL + slot); break;
        case kVarFloat: node->kind = static_cast<uint8_t>(STRUCT_EXPR_FLOAT_LOCAL + slot); break;
        case kVarIntArray: node->kind = static_cast<uint8_t>(STRUCT_EXPR_INT_ELEMENT_LOCAL + slot); break;
        case kVarFloatArray: node->kind = static_cast<uint8_t>(STRUCT_EXPR_FLOAT_ELEMENT_LOCAL + slot); break;
        case kVarStruct:
            // An index into an array field decides before the element index, so arr[i].f[j] is an
            // array-field operand that still carries i in link.
            if (node->elementIndex != nullptr) node->kind = static_cast<uint8_t>(STRUCT_EXPR_ARRAY_FIELD_LOCAL + slot);
            else if (node->link != nullptr) node->kind = static_cast<uint8_t>(STRUCT_EXPR_STRUCT_ELEMENT_LOCAL + slot);
            else {
                node->kind = static_cast<uint8_t>(STRUCT_EXPR_STRUCT_LOCAL + slot);
                // The vector, matrix and pixel kinds exist for locals and globals; a parameter
                // keeps the general struct kind, and its type is found later from its variable.
                if (slot < 2) {
                    if (v->structIndex == kStructVector)
                        node->kind = static_cast<uint8_t>(STRUCT_EXPR_VECTOR_LOCAL + slot);
                    else if (v->structIndex == kStructMatrix)
                        node->kind = static_cast<uint8_t>(STRUCT_EXPR_MATRIX_LOCAL + slot);
                    else if (v->structIndex == kStructPixel)
                        node->kind = static_cast<uint8_t>(STRUCT_EXPR_PIXEL_LOCAL + slot);
                }
            }
            break;
        default: break;
        }
        return node;
    }
    if (first == 'T' && length >= 2) {
        ScriptExprNode* node = newExprNode();
        node->index = at(text, start + 1);
        readOperandParts(function, node, text, start, end, false);
        node->kind = STRUCT_EXPR_BINDING;
        return node;
    }
    if (first == 'C' && length >= 2) {
        ScriptExprNode* node = newExprNode();
        node->index = tokenNumber(at(text, start + 1));
        node->kind = STRUCT_EXPR_EXTRA;
        return node;
    }
    if (first == 'F' || isMathLetter(first) || (length > 0 && isNumericText(text, start, length))) {
        ScriptExprNode* scalar = buildScalarExpr(function, text, start, length);
        return scalar != nullptr ? scalarWrapper(function, scalar) : nullptr;
    }
    reportUnknown(function, text, start, length);
    return nullptr;
}

}  // namespace

ScriptExprNode* buildStructExpr(ScriptFunction* function, const char* text, int start, int length)
{
    if (text == nullptr || length <= 0) return scalarWrapper(function, buildScalarExpr(function, text, start, 0));
    const int bits = classifyTokenRange(text, &start, &length);
    const int end = start + length;
    // Bit 32, '#', is left out of the mask because structs have no remainder: a range with '#'
    // alone at top level is built as a scalar and wrapped.
    if ((bits & (2 | 4 | 8 | 16 | 64 | 128)) == 0) {
        if ((bits & 32) != 0 && !rangeHasColonOutsideParens(text, start, end))
            return scalarWrapper(function, buildScalarExpr(function, text, start, length));
        return buildStructOperand(function, text, start, length);
    }
    // A leading '-' is kept out of the search, so in -a-b the chain starts with the segment -a
    // instead of an empty one.
    const bool negated = text[start] == '-';
    const int from = negated ? start + 1 : start;
    const int minus = findTopLevel(text, from, end, "-");
    if (minus >= 0) return buildDifferenceChain(function, text, start, end, minus, buildStructExpr);
    const int plus = findTopLevel(text, from, end, "+");
    const int split = plus >= 0 ? plus : findTopLevel(text, from, end, "*^|/");
    if (split >= 0) {
        ScriptExprNode* node = newExprNode();
        switch (text[split]) {
        case '+': node->kind = STRUCT_EXPR_SUM; break;
        case '*': node->kind = STRUCT_EXPR_PRODUCT; break;
        case '^': node->kind = STRUCT_EXPR_CROSS; break;
        case '|': node->kind = STRUCT_EXPR_DOT; break;
        default: node->kind = STRUCT_EXPR_QUOTIENT; break;
        }
        node->left = buildStructExpr(function, text, start, split - start);
        node->right = buildStructExpr(function, text, split + 1, end - split - 1);
        return node;
    }
    // Reached when nothing but the sign was found at top level. It becomes a product with -1, so
    // "-5" builds as (s* [-1] [5]).
    if (negated) {
        ScriptExprNode* minusOne = newExprNode();
        minusOne->kind = EXPR_INT_LITERAL;
        minusOne->index = -1;
        minusOne->intCell = &minusOne->index;
        ScriptExprNode* node = newExprNode();
        node->kind = STRUCT_EXPR_PRODUCT;
        node->left = scalarWrapper(function, minusOne);
        node->right = buildStructExpr(function, text, start + 1, length - 1);
        return node;
    }
    if (!rangeHasColonOutsideParens(text, start, end))
        return scalarWrapper(function, buildScalarExpr(function, text, start, length));
    return buildStructOperand(function, text, start, length);
}

int inferStructValueKind(ScriptFunction* function, ScriptExprNode* node)
{
    // The result is 0 for a vector, 1 for a matrix, 2 for a scalar, 3 for a pixel and 255 when the
    // kinds do not fit or cannot be told.
    if (node == nullptr) return 255;
    switch (node->kind) {
    case STRUCT_EXPR_DOT: return 2;
    case STRUCT_EXPR_CROSS: return 0;
    case STRUCT_EXPR_VECTOR_LOCAL:
    case STRUCT_EXPR_VECTOR_GLOBAL: return 0;
    case STRUCT_EXPR_MATRIX_LOCAL:
    case STRUCT_EXPR_MATRIX_GLOBAL: return 1;
    case STRUCT_EXPR_PIXEL_LOCAL:
    case STRUCT_EXPR_PIXEL_GLOBAL: return 3;
    case STRUCT_EXPR_PRODUCT:
    case STRUCT_EXPR_SUM:
    case STRUCT_EXPR_CHAIN:
    case STRUCT_EXPR_QUOTIENT: {
        const int l = node->left != nullptr ? inferStructValueKind(function, node->left) : 0;
        const int r = node->link != nullptr ? inferStructValueKind(function, node->link)
                                            : inferStructValueKind(function, node->right);
        // Equal kinds keep their kind and a scalar takes that of the other side. A vector times a
        // matrix, in either order, is a vector. Other mixes, such as vector plus pixel, give 255.
        if (l == 255 || r == 255) return 255;
        if (l == r) return l;
        if (l == 2) return r;
        if (r == 2) return l;
        if (node->kind == STRUCT_EXPR_PRODUCT && ((l == 0 && r == 1) || (l == 1 && r == 0))) return 0;
        return 255;
    }
    default: break;
    }
    // These range tests depend on the order of the enumeration; a kind inserted between the bounds
    // is taken as a scalar.
    if (node->kind >= STRUCT_EXPR_BINDING && node->kind <= STRUCT_EXPR_FLOAT_ELEMENT_PARAM) return 2;
    if (node->kind >= STRUCT_EXPR_ARRAY_FIELD_LOCAL && node->kind <= STRUCT_EXPR_ARRAY_FIELD_PARAM) return 2;
    if (node->kind >= STRUCT_EXPR_STRUCT_LOCAL && node->kind <= STRUCT_EXPR_STRUCT_ELEMENT_PARAM) {
        // Recovers the letter from the kind's remainder by 3, which holds as long as the
        // enumeration keeps its present values.
        const unsigned char letter = node->kind % 3 == 2 ? 'V' : node->kind % 3 == 0 ? 'G' : 'P';
        const ScriptVariable* v = scriptDeclaredVariable(function, letter, node->index);
        const ScriptStructDef* d = scriptStructDefinition(function, v);
        if (v == nullptr || d == nullptr) return 255;
        // Field 0 cannot be told from a missing selector by fieldIndex. For structs past
        // kStructQuaternion the type of field 0 is used in that case, while the built-in ones up
        // to it are judged as a whole below. Field types of 128 and up name a nested struct by its
        // index + 128.
        if (node->fieldIndex > 0 || (d->fieldCount > 0 && v->structIndex > kStructQuaternion)) {
            const int type = fieldTypeOf(d, node->fieldIndex);
            if (type == 128 + kStructVector) return 0;
            if (type == 128 + kStructMatrix) return 1;
            if (type == 128 + kStructPixel) return 3;
            return 2;
        }
        if (v->structIndex == kStructVector) return 0;
        if (v->structIndex == kStructMatrix) return 1;
        if (v->structIndex == kStructPixel) return 3;
        return 2;
    }
    return 255;
}

ScriptExprNode* buildStructTarget(ScriptFunction* function, const char* target, ScriptExprNode* value)
{
    if (target == nullptr) return nullptr;
    const int length = static_cast<int>(std::strlen(target));
    // The kind of the value chooses the store form, so the value tree has to be built before its
    // target.
    const int valueKind = treeHooks.checkValueKind(function, value);
    ScriptExprNode* node = newExprNode();
    if (length < 2) return node;
    const unsigned char letter = at(target, 0);
    node->index = tokenNumber(at(target, 1));
    // Plain and second forms by target letter and value kind (0 vector, 1 matrix, 2 scalar, 3 pixel).
    static const uint8_t kPlain[3][4] = {
        {STRUCT_TARGET_VECTOR_LOCAL, STRUCT_TARGET_MATRIX_LOCAL, STRUCT_TARGET_SCALAR_LOCAL, STRUCT_TARGET_PIXEL_LOCAL},
        {STRUCT_TARGET_VECTOR_GLOBAL, STRUCT_TARGET_MATRIX_GLOBAL, STRUCT_TARGET_SCALAR_GLOBAL,
         STRUCT_TARGET_PIXEL_GLOBAL},
        {STRUCT_TARGET_STRUCT_PARAM, STRUCT_TARGET_STRUCT_PARAM, STRUCT_TARGET_SCALAR_PARAM,
         STRUCT_TARGET_PIXEL_PARAM}};
    // Used when the target has an element index. The scalar column and the parameter row are the
    // same as in kPlain, since those kinds serve both forms.
    static const uint8_t kSecond[3][4] = {{STRUCT_TARGET_VECTOR_ELEMENT_LOCAL, STRUCT_TARGET_MATRIX_ELEMENT_LOCAL,
                                           STRUCT_TARGET_SCALAR_LOCAL, STRUCT_TARGET_PIXEL_ELEMENT_LOCAL},
                                          {STRUCT_TARGET_VECTOR_ELEMENT_GLOBAL, STRUCT_TARGET_MATRIX_ELEMENT_GLOBAL,
                                           STRUCT_TARGET_SCALAR_GLOBAL, STRUCT_TARGET_PIXEL_ELEMENT_GLOBAL},
                                          {STRUCT_TARGET_STRUCT_PARAM, STRUCT_TARGET_STRUCT_PARAM,
                                           STRUCT_TARGET_SCALAR_PARAM, STRUCT_TARGET_PIXEL_PARAM}};
    const int slot = letter == 'V' ? 0 : letter == 'G' ? 1 : 2;
    // A kind outside 0..3, such as 255 for an undetermined value, is stored as a scalar.
    const int column = valueKind >= 0 && valueKind <= 3 ? valueKind : 2;
    node->kind = kPlain[slot][column];
    if (length > 2) {
        // The field selector follows the element index; a selector inside the
        // index (arr[one.n].v) belongs to the index, not to the target.
        int selectorFrom = 2;
        if (target[2] == ':' && length > 3 && target[3] == '(') {
            int close = closingParen(target, 3, length);
            if (close < 0) close = length;
            node->link = buildScalarExpr(function, target, 4, close - 4);
            // The index is annotated right away, as the target node itself is not passed to
            // annotateExpr here.
            annotateExpr(function, 0, node->link);
            selectorFrom = close + 1;
        }
        int field = 0;
        for (int i = selectorFrom; i + 1 < length; i++) {
            const unsigned char c = at(target, i);
            if (c == 'T') {
                i++;
                continue;
            }
            if (c == '~' || c == '@') {
                field = c == '~' ? at(target, i + 1) - 128 : at(target, i + 1);
                break;
            }
        }
        const ScriptStructDef* d =
            scriptStructDefinition(function, scriptDeclaredVariable(function, letter, node->index));
        // Stores the field's word offset and not its number, unlike value nodes. A missing
        // definition or a field outside it gives 0, the start of the structure.
        node->fieldIndex = d != nullptr && field >= 0 && field < d->fieldCount ? d->fieldOffsets[field] : 0;
        if (node->link != nullptr) node->kind = kSecond[slot][column];
    }
    return node;
}

ScriptExprNode* buildScalarExpr(ScriptFunction* function, const char* text)
{
    // Null text counts as length 0, so it builds the literal 0 here and a wrapped 0 in the struct
    // version, while the condition version returns null.
    return buildScalarExpr(function, text, 0, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}
ScriptExprNode* buildConditionExpr(ScriptFunction* function, const char* text)
{
    return buildConditionExpr(function, text, 0, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}
ScriptExprNode* buildStructExpr(ScriptFunction* function, const char* text)
{
    return buildStructExpr(function, text, 0, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

// ---- annotation ------------------------------------------------------------------

void annotateExpr(ScriptFunction* function, int depth, ScriptExprNode* node)
{
    if (node == nullptr) return;
    // A tree deeper than the evaluation stack takes the stack form away from the whole function;
    // nothing in this walk gives it back.
    if (depth > kExprStackDepth) function->stackFormAllowed = 0;
    const int kind = node->kind;
    if (kind == EXPR_CALL || kind == EXPR_RECURSIVE_CALL) {
        annotateCall(function, depth, node);
        return;
    }
    if (kind == EXPR_DIFF) {  // never folded: the chain's left nodes and the last right
        annotateExpr(function, depth + 1, node->left);
        annotateExpr(function, depth + 1, node->right);
        int chainDepth = depth + 1;
        // Visits the operands of each link but not the link itself. In 1-2+3 the link is an
        // EXPR_SUM holding 2 and 3; annotated like a plain sum it would fold to 5 and turn the
        // result 2 into -4.
        for (ScriptExprNode* c = node->link; c != nullptr; c = c->link, chainDepth++) {
            if (chainDepth > kExprStackDepth) function->stackFormAllowed = 0;
            annotateExpr(function, chainDepth + 1, c->left);
            annotateExpr(function, chainDepth + 1, c->right);
        }
        return;
    }
    // Children come first, so folding works upwards: in 2*3+4 the product becomes 6 and then the
    // sum 10.
    annotateExpr(function, depth + 1, node->left);
    annotateExpr(function, depth + 1, node->right);
    annotateExpr(function, depth + 1, node->link);
    annotateExpr(function, depth + 1, node->elementIndex);

    const ScriptVariable* v = nullptr;
    switch (kind) {
    case EXPR_INT_LOCAL:
    case EXPR_FLOAT_LOCAL: v = scriptDeclaredVariable(function, 'V', node->index); break;
    case EXPR_INT_GLOBAL:
    case EXPR_FLOAT_GLOBAL: v = scriptDeclaredVariable(function, 'G', node->index); break;
    case EXPR_INT_PARAM:
    case EXPR_FLOAT_PARAM: v = scriptDeclaredVariable(function, 'P', node->index); break;
    default: break;
    }
    switch (kind) {
    case EXPR_INT_LOCAL:
    case EXPR_INT_GLOBAL:
    case EXPR_INT_PARAM:
        // Points at the value inside the variable, so evaluation reads its current content without
        // a lookup.
        if (v != nullptr) node->intCell = const_cast<int32_t*>(&v->intValue);
        break;
    case EXPR_FLOAT_LOCAL:
    case EXPR_FLOAT_GLOBAL:
    case EXPR_FLOAT_PARAM:
        if (v != nullptr) node->floatCell = const_cast<float*>(&v->floatValue);
        break;
    case EXPR_INT_BINDING:
    case EXPR_FLOAT_BINDING: {
        const ScriptBinding* record = bindingGlobalRecord(function, node->index);
        if (record != nullptr && kind == EXPR_INT_BINDING) node->intCell = record->intVar;
        if (record != nullptr && kind == EXPR_FLOAT_BINDING) node->floatCell = record->floatVar;
        break;
    }
    case EXPR_INT_EXTRA:
    case EXPR_FLOAT_EXTRA:
        // An index outside the extra table leaves the cell null.
        if (node->index >= 0 && node->index < function->extraCountCopy) {
            if (kind == EXPR_INT_EXTRA && function->extraWordsA != nullptr)
                node->intCell = function->extraWordsA + node->index;
            if (kind == EXPR_FLOAT_EXTRA && function->extraWordsB != nullptr)
                node->floatCell = reinterpret_cast<float*>(function->extraWordsB + node->index);
        }
        break;
    case EXPR_INT_LITERAL: node->intCell = &node->index; break;
    case EXPR_FLOAT_LITERAL: node->floatCell = &node->floatLiteral; break;
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
        // Without an element index the field has a fixed address that can be stored; with one the
        // address depends on a value known at run time, and just a node at the root of its tree
        // sets the level.
        if (node->link == nullptr)
            setFieldCell(function, node, kind == EXPR_INT_GLOBAL_FIELD || kind == EXPR_FLOAT_GLOBAL_FIELD ? 'G' : 'V',
                         kind == EXPR_INT_GLOBAL_FIELD || kind == EXPR_INT_LOCAL_FIELD);
        else if (depth == 0) setLevel(function, 66);
        break;
    // No cell is stored: a parameter takes its caller's storage at each binding, so the address is
    // not fixed.
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD: break;
    case EXPR_SUM:
    case EXPR_PRODUCT:
    case EXPR_QUOTIENT:
        // Folds in float even for two ints: 7/2 becomes the float literal 3.5.
        if (isLiteral(node->left) && isLiteral(node->right)) {
            const float a = literalValue(node->left), b = literalValue(node->right);
            if (kind == EXPR_SUM) makeFloatLiteral(node, a + b);
            else if (kind == EXPR_PRODUCT) makeFloatLiteral(node, a * b);
            else if (b != 0.0f) makeFloatLiteral(node, a / b);  // a zero divisor is left to the evaluator
        }
        break;
    case EXPR_REMAINDER:
        // Needs two int literals, so (2+3)#2 is not folded, its left side being the float 5 by
        // now. A zero divisor is left in the tree. The remainder is taken before the operands are
        // freed.
        if (isIntLiteralNode(node->left) && isIntLiteralNode(node->right) && node->right->index != 0) {
            const int32_t r = scriptModInt(node->left->index, node->right->index, 0);
            freeExprTree(node->left);
            freeExprTree(node->right);
            node->left = node->right = nullptr;
            node->kind = EXPR_INT_LITERAL;
            node->index = r;
            node->intCell = &node->index;
        }
        break;
    case EXPR_INTRINSIC: function->nativeLevel = 0; break;
    case EXPR_MATH:
        if (node->text != nullptr && node->text[0] == 'H') function->nativeLevel = 0;
        else setMathRoutine(function, node);
        break;
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_BINDING_ELEMENT:
    // Levels for int, byte and float elements overwrite one another, so the function keeps that of
    // the last element visited unless it is already 0.
    case EXPR_INT_PARAM_ELEMENT: setLevel(function, 3); break;
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE: setLevel(function, 2); break;
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT: setLevel(function, 4); break;
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD: function->arrayFieldSeen = 1; break;
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
        // Array fields of a parameter are noted like those of locals and globals, but also rule
        // out native code.
        function->arrayFieldSeen = 1;
        function->nativeLevel = 0;
        break;
    case EXPR_TEXT_GLOBAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD:
    case EXPR_TEXT_PARAM_FIELD: function->textFieldSeen = 1; break;
    default: break;
    }
}
