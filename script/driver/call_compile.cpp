// Calls at compile time: argument lists, argument binding checks, string
// intrinsics and method tokens.
#include "script/driver/call_compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/token_text.h"

namespace {

// Turns the argument lists and method calls of a script into token text, and binds argument tokens
// to the parameters of the called function. convertArguments splits the source at its top-level
// commas and translates each piece; buildArgumentList later splits the token text the same way and
// checks each piece against the parameter cell at its position. translateMethodCall encodes a
// method on a structure variable as a letter, a number byte, the variable and the arguments.
// Results live in buffers of the calling function and are reused. installCallCompileHooks connects
// these functions to the token and tree stages.
const char* const kMsgParamCount = "invalid call of function, invalid number of parameters...";
const char* const kMsgNotValue = "Parameter does not match";
const char* const kMsgParamError = "Parameter error";
const char* const kMsgNeedsString = "Needs a string or $name$ pointer.";
const char* const kMsgNeedsField = "Needs a string field.";
const char* const kMsgInvalid = "Parameter invalid";
const char* const kMsgNoMatch = "Parameter do not match";
const char* const kMsgNotStructure = "float/int used as structure.";
const char* const kMsgArgumentsTooLong = "Argument list too long";
const char* const kMsgArgumentsTooDeep = "Arguments nested too deep";

// Several spellings may share one number: alloc, malloc, newstring and stralloc all give 3. The
// number is written out, so the order of the rows carries no meaning.
struct IntrinsicName {
    const char* name;
    int number;
};
const IntrinsicName kIntrinsicNames[] = {
    {"memset", 0},   {"memcpy", 1},  {"free", 2},       {"alloc", 3},    {"malloc", 3},          {"newstring", 3},
    {"stralloc", 3}, {"strcmp", 4},  {"strcpy", 5},     {"strmatch", 6}, {"sprintf", 7},         {"sprint", 7},
    {"strlen", 8},   {"strncpy", 9}, {"strconcat", 10}, {"strchar", 11}, {"strapostrophes", 14}, {"strcrochets", 15},
    {"sscanf", 16},  {"sscan", 16},  {"strcpyofs", 17},
};

// The position in this array is the number written into the method token, Id being 0 and
// Projection 18. Inserting or moving a name changes the tokens of the names after it.
const char* const kMatrixMethods[] = {"Id",
                                      "Rotation",
                                      "Translation",
                                      "Scaling",
                                      "DirectionX",
                                      "DirectionY",
                                      "DirectionZ",
                                      "RotationDegrees",
                                      "Transform",
                                      "TransformDegrees",
                                      "TransformDirectionX",
                                      "TransformDirectionY",
                                      "TransformDirectionZ",
                                      "MulRotation",
                                      "MulRotationDegrees",
                                      "MulTranslation",
                                      "MulScaling",
                                      "Reflection",
                                      "Projection"};
// Shared by vectors and pixels, which are told apart by the token's letter, N or L.
const char* const kInitMethods[] = {"Zero", "Init"};
const char* const kTextureMethods[] = {"Load", "Peek", "Poke", "Set", "Blt"};

template <size_t N>
int methodNumber(const char* const (&names)[N], const std::string& name)
{
    // The comparison is exact, including case, so "zero" does not find "Zero".
    for (size_t i = 0; i < N; i++)
        if (name == names[i]) return static_cast<int>(i);
    return -1;
}

// Splits at commas at parenthesis depth 0 outside double quotes (backslash
// escapes inside quotes). In token text the byte after a 'T' mark is a raw
// entry number and is passed over.
std::vector<std::string> splitTopLevel(const std::string& all, bool tokenText)
{
    std::vector<std::string> parts;
    // Empty text gives no parts at all, so f() counts as zero arguments. Any other text gives one
    // part more than its top-level commas, and "a," therefore has an empty second part.
    if (all.empty()) return parts;
    size_t start = 0;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < all.size(); i++) {
        const char c = all[i];
        if (quoted) {
            // Passing over the escaped character keeps \" from ending the literal.
            if (c == '\\' && i + 1 < all.size()) i++;
            else if (c == '"') quoted = false;
            continue;
        }
        if (tokenText && c == 'T') {
            // The raw byte can equal a delimiter: entry 44 is the code of ',' and would otherwise
            // split the argument in two.
            i++;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (c == ',' && depth == 0) {
            parts.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(all.substr(start));
    return parts;
}

char* emptyScratch(ScriptFunction* function)
{
    // Used for refused argument lists, so callers get an empty text, not null.
    char* out = newScratchText(&function->workspace);
    out[0] = '\0';
    return out;
}

char* convertArguments(ScriptFunction* function, int callee, const char* text, bool checkCount)
{
    if (function == nullptr) return nullptr;
    if (text == nullptr) text = "";
    ScriptWorkspace* ws = &function->workspace;
    // Each nesting level has its own line text. For f(g(1)) the arguments of g can be converted
    // while those of f are still in progress, and the depth keeps the two apart.
    const int depth = ws->argumentTextDepth;
    if (depth < 0 || depth >= kArgumentTextCount) {
        reportCompileError(kMsgArgumentsTooDeep, text);
        return emptyScratch(function);
    }
    char* working = ws->lineTexts[depth];
    // Without a buffer for this level the default conversion takes over; the depth has not been
    // raised yet, so nothing has to be undone.
    if (working == nullptr) return convertArgumentsDefault(function, callee, text, checkCount);
    // Checked before the copy, so snprintf below cannot cut the text.
    if (std::strlen(text) >= static_cast<size_t>(kArgumentTextSize)) {
        reportCompileError(kMsgArgumentsTooLong, text);
        return emptyScratch(function);
    }
    ws->argumentTextDepth = depth + 1;
    std::snprintf(working, kArgumentTextSize, "%s", text);
    stripBlanksAndEscapes(working);
    const std::string all = working;
    // The parts are copies, which leaves the working buffer free to receive the result at the end.
    const std::vector<std::string> parts = splitTopLevel(all, false);
    // The flag is set again for each part, and the caller's value is put back once all parts are
    // translated.
    const int saved = function->structAsOperand;
    std::string result;
    for (size_t k = 0; k < parts.size(); k++) {
        const std::string& part = parts[k];
        if (k > 0) result += ',';
        // A part that begins and ends with a quote is passed on unchanged, without going through
        // translateExpression.
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
            result += part;
        } else {
            function->structAsOperand = 1;
            const char* tokens = translateExpression(function, part.c_str());
            result += tokens != nullptr ? tokens : "";
        }
    }
    function->structAsOperand = saved;
    ws->argumentTextDepth = depth;
    // A wrong number of arguments is reported, but the converted text is still returned. A
    // negative callee skips the check.
    if (checkCount && callee >= 0) {
        const ScriptFunction* target = listFunctionAt(function, callee);
        if (target != nullptr && target->paramCount != static_cast<int>(parts.size()))
            reportSourceError(kMsgParamCount, target->name != nullptr ? target->name : "");
    }
    if (result.size() >= static_cast<size_t>(kArgumentTextSize)) {
        reportCompileError(kMsgArgumentsTooLong, all.c_str());
        result.clear();
    }
    // The result lies in this level's line text, so the next conversion at the same depth
    // overwrites it. Callers have to use or copy it before then.
    std::memcpy(working, result.c_str(), result.size() + 1);
    return working;
}

char* convertArgumentsHook(ScriptFunction* function, int callee, const char* text, bool checkCount)
{
    return convertArguments(function, callee, text, checkCount);
}

// The variable named by a two-byte (or longer) V, G or P token, null when the
// token names none or its index is out of range.
ScriptVariable* tokenVariable(ScriptFunction* function, const std::string& token, char* letter, int* index)
{
    if (token.size() < 2) return nullptr;
    const char c = token[0];
    // An index is stored as its value plus 128, so the bytes V and 131 name local 3. The cast
    // matters where char is signed, since 131 would read as -125 there.
    const int i = static_cast<unsigned char>(token[1]) - 128;
    if (i < 0) return nullptr;
    // The letter and index are passed out before the range check, so they can be set even when the
    // result is null.
    if (letter != nullptr) *letter = c;
    if (index != nullptr) *index = i;
    if (c == 'V') return function->locals != nullptr && i < function->localCount ? &function->locals[i] : nullptr;
    if (c == 'G')
        return function->globalsRef != nullptr && i < function->globalCountSeen ? &function->globalsRef[i] : nullptr;
    // The second bound protects the fixed params array in case paramCount is larger.
    if (c == 'P') return i < function->paramCount && i < kScriptMaxParams ? &function->params[i] : nullptr;
    return nullptr;
}

const ScriptStructDef* definitionAt(const ScriptFunction* function, int structIndex)
{
    if (structIndex < 0 || structIndex >= kScriptMaxStructs || function->structDefsRef == nullptr) return nullptr;
    // Without a count to read, the limit falls back to the size of the table.
    const int count = function->structCountRef != nullptr ? *function->structCountRef : kScriptMaxStructs;
    if (structIndex >= count) return nullptr;
    return &function->structDefsRef[structIndex];
}

const char* definitionName(const ScriptFunction* function, int structIndex)
{
    // Returns an empty text for an unknown or unnamed definition, so the result can go straight
    // into a %s.
    const ScriptStructDef* d = definitionAt(function, structIndex);
    return d != nullptr && d->name != nullptr ? d->name : "";
}

const char* safeName(const char* name) { return name != nullptr ? name : ""; }

void reportDetail(const char* message, const char* format, const char* a, const char* b = "", const char* c = "")
{
    char detail[512];
    // The format may use fewer than three %s; the surplus arguments are ignored. Details longer
    // than the buffer are cut.
    std::snprintf(detail, sizeof detail, format, a, b, c);
    reportCompileError(message, detail);
}

bool isStructVariable(const ScriptVariable* v) { return v != nullptr && v->type == kVarStruct && v->structIndex >= 0; }

// Position after the ":(" element index ")" part that starts at `at` of a
// variable token, `at` itself when there is none there, -1 when the part
// does not close. The parentheses are matched as the run time matches them
// when it takes the reference apart.
int afterElementIndex(const std::string& token, int at)
{
    const int length = static_cast<int>(token.size());
    if (at + 1 >= length || token[at] != ':' || token[at + 1] != '(') return at;
    const int close = findClosingParenInTokens(nullptr, token.c_str(), at + 1, length - at - 1);
    return close < 0 ? -1 : close + 1;
}

// Field number of the selector of a variable token ('~' f+128, '@' f): right
// after the variable's two bytes, or after its element index; -1 without one.
int tokenField(const std::string& token)
{
    // Four bytes is the shortest token with a selector: two for the variable and two for the
    // selector. After the variable, '~' with byte 129 and '@' with byte 1 both mean field 1.
    if (token.size() < 4) return -1;
    const int at = afterElementIndex(token, 2);
    if (at < 0 || at + 1 >= static_cast<int>(token.size())) return -1;
    // A byte below 128 gives a negative number here, which callers treat as no field.
    if (token[at] == '~') return static_cast<unsigned char>(token[at + 1]) - 128;
    if (token[at] == '@') return static_cast<unsigned char>(token[at + 1]);
    return -1;
}

void bindScalar(ScriptFunction* function, ScriptExprNode* node, const std::string& arg)
{
    int start = 0, length = static_cast<int>(arg.size());
    const int classes = classifyTokenRange(arg.c_str(), &start, &length);
    // Numeric text is exempt: it does not count as an expression with operators even when other
    // class bits are set.
    const bool operators = (classes & ~1) != 0 && !isNumericText(arg.c_str(), start, length);
    // Only a bare two-byte token can pass a whole structure. One with a field selector is longer
    // and goes on to the expression builder.
    if (!operators && arg.size() == 2) {
        ScriptVariable* v = tokenVariable(function, arg, nullptr, nullptr);
        if (isStructVariable(v)) {
            reportDetail(kMsgNotValue, "%s must be a value not a %s", safeName(v->name),
                         definitionName(function, v->structIndex));
            return;
        }
    }
    node->right = buildScalarExpr(function, arg.c_str());
    if (node->right != nullptr) annotateExpr(function, 0, node->right);
}

// Binds an argument to a text parameter in one of two forms: a variable keeps its token text and
// index, while a literal keeps its content and is marked by kLiteralArgumentIndex. On a mismatch
// the error is reported and node->text is not set.
void bindText(ScriptFunction* function, ScriptFunction* callee, ScriptExprNode* node, const std::string& arg)
{
    // Set before the checks, so the callee is marked even when the argument is refused.
    callee->hasTextArgs = 1;
    const char first = arg.empty() ? '\0' : arg[0];
    if (first == 'V' || first == 'G' || first == 'P') {
        int index = -1;
        ScriptVariable* v = tokenVariable(function, arg, nullptr, &index);
        if (v == nullptr) {
            reportDetail(kMsgParamError, "%s", kMsgNeedsString);
            return;
        }
        // A parameter of the calling function is exempt from this type check; locals and globals
        // must be texts or structures.
        if (first != 'P' && v->type != kVarText && !isStructVariable(v)) {
            reportDetail(kMsgParamError, "%s", kMsgNeedsString);
            return;
        }
        const int field = tokenField(arg);
        if (field >= 0) {
            const ScriptStructDef* d = definitionAt(function, v->structIndex);
            // Type 3 is the fixed char field that the structure compiler stores, the one field
            // type accepted as text.
            if (d == nullptr || field >= d->fieldCount || field >= kScriptFieldSlots || d->fieldTypes[field] != 3) {
                reportDetail(kMsgParamError, "%s", kMsgNeedsField);
                return;
            }
        }
        node->index = index;
        // The node needs its own copy, as arg belongs to the list of parts in buildArgumentList
        // and is gone when that returns.
        node->text = strdup(arg.c_str());
        return;
    }
    const char* content =
        arg.find('"') != std::string::npos ? readStringLiteral(&function->workspace, arg.c_str()) : nullptr;
    if (content == nullptr) {
        reportDetail(kMsgParamError, "%s", kMsgNeedsString);
        return;
    }
    node->text = strdup(content);
    node->index = kLiteralArgumentIndex;
}

void bindStructure(ScriptFunction* function, const ScriptVariable* cell, ScriptExprNode* node, const std::string& arg)
{
    // The token is stored before the checks, so a mismatch is reported but the node still carries
    // its text.
    node->text = strdup(arg.c_str());
    const char* wanted = definitionName(function, cell->structIndex);
    int start = 0, length = static_cast<int>(arg.size());
    // A structure argument has to name a variable; an expression with operators has no structure
    // to refer to.
    if ((classifyTokenRange(arg.c_str(), &start, &length) & ~1) != 0) {
        reportDetail(kMsgInvalid, "a %s can not be volatile", wanted);
        return;
    }
    // Longer tokens, with a field selector or an element index, are accepted without a type check
    // here.
    if (arg.size() != 2) return;
    if (arg[0] == 'T') {
        // After 'T' the byte is a raw entry number, without the 128 that variable indices carry.
        const ScriptBinding* entry = bindingGlobalRecord(function, static_cast<unsigned char>(arg[1]));
        reportDetail(kMsgNoMatch, "%s is a constant, you must set a -%s-",
                     entry != nullptr ? safeName(entry->text) : "", wanted);
        return;
    }
    const ScriptVariable* v = tokenVariable(function, arg, nullptr, nullptr);
    if (v == nullptr) return;
    if (isStructVariable(v)) {
        if (v->structIndex != cell->structIndex)
            reportDetail(kMsgNoMatch, "%s must be a -%s- not a %s", safeName(v->name), wanted,
                         definitionName(function, v->structIndex));
    } else if (v->type == kVarInt) {
        reportDetail(kMsgNoMatch, "%s must be a -%s- not an int", safeName(v->name), wanted);
    } else if (v->type == kVarFloat) {
        reportDetail(kMsgNoMatch, "%s must be a -%s- not a float", safeName(v->name), wanted);
    } else {
        // A text, array or other variable: no structure either.
        reportDetail(kMsgNoMatch, "%s must be a -%s-", safeName(v->name), wanted);
    }
}

}  // namespace

char* convertCallArguments(ScriptFunction* function, int callee, const char* text)
{
    return convertArguments(function, callee, text, true);
}

char* convertArgumentsUnchecked(ScriptFunction* function, int callee, const char* text)
{
    return convertArguments(function, callee, text, false);
}

char* convertIntrinsicArguments(ScriptFunction* function, int intrinsic, const char* text)
{
    if (function == nullptr) return nullptr;
    // Marks the function even when the conversion that follows fails.
    function->usesStringIntrinsic = 1;
    return convertArguments(function, intrinsic, text, false);
}

int findStringIntrinsic(ScriptFunction*, const char* name)
{
    if (name == nullptr) return -1;
    char work[kArgumentTextSize];
    // A name too long for the buffer is simply no intrinsic; no error is reported.
    if (std::strlen(name) >= sizeof work) return -1;
    std::snprintf(work, sizeof work, "%s", name);
    stripBlanksOutsideLiterals(work);
    for (const IntrinsicName& n : kIntrinsicNames)
        if (std::strcmp(work, n.name) == 0) return n.number;
    return -1;
}

ScriptExprNode* buildArgumentList(ScriptFunction* function, ScriptFunction* callee, const char* text)
{
    if (function == nullptr || callee == nullptr || text == nullptr || text[0] == '\0') return nullptr;
    const std::vector<std::string> parts = splitTopLevel(text, true);
    ScriptExprNode* head = nullptr;
    ScriptExprNode* tail = nullptr;
    // The bound is the number of parameter cells, not callee->paramCount, as the count was a
    // matter for the conversion step.
    for (size_t i = 0; i < parts.size() && i < static_cast<size_t>(kScriptMaxParams); i++) {
        ScriptExprNode* node = newExprNode();
        const ScriptVariable* cell = &callee->params[i];
        switch (cell->type) {
        case kVarInt:
        case kVarFloat: bindScalar(function, node, parts[i]); break;
        case kVarText: bindText(function, callee, node, parts[i]); break;
        case kVarStruct: bindStructure(function, cell, node, parts[i]); break;
        // Other cell types still get a node, which stays unbound, so that each node's place in the
        // list matches its parameter.
        default: break;
        }
        if (tail == nullptr) head = node;
        else tail->link = node;
        tail = node;
    }
    return head;
}

// Splits the call at the first '(' and the last '.' before it, then finds the structure and its
// method number. For v.Zero() on the local with index 0 the result is N, byte 128, ':', V, byte
// 128 and "()".
char* translateMethodCall(ScriptFunction* function, const char* text)
{
    if (function == nullptr || text == nullptr) return nullptr;
    const std::string all = text;
    const size_t open = all.find('(');
    if (open == std::string::npos) return nullptr;
    const size_t dot = all.rfind('.', open);
    if (dot == std::string::npos) return nullptr;
    const std::string method = all.substr(dot + 1, open - dot - 1);
    char variableText[kArgumentTextSize];
    if (dot >= sizeof variableText) return nullptr;
    std::memcpy(variableText, all.data(), dot);
    variableText[dot] = '\0';
    stripBlanksOutsideLiterals(variableText);

    const int saved = function->structAsOperand;
    // The variable is translated with the same flag as a call argument, and the flag is restored
    // before the result is examined.
    function->structAsOperand = 1;
    const char* translated = translateExpression(function, variableText);
    function->structAsOperand = saved;
    const std::string token = translated != nullptr ? translated : "";
    ScriptVariable* v = tokenVariable(function, token, nullptr, nullptr);
    // This is the one refusal reported here; the other failed checks of this function return null
    // without a message of their own.
    if (!isStructVariable(v)) {
        reportCompileError(kMsgNotStructure, variableText);
        return nullptr;
    }

    char letter = 0;
    int number = -1;
    const int matrix = methodNumber(kMatrixMethods, method);
    const int init = methodNumber(kInitMethods, method);
    const int texture = methodNumber(kTextureMethods, method);
    // A variable that is itself a vector, matrix or pixel takes methods directly, each from its
    // own name list. A pixel has two lists, with Zero and Init under L and the texture methods
    // under H.
    if (v->structIndex == kStructVector || v->structIndex == kStructMatrix || v->structIndex == kStructPixel) {
        if (v->structIndex == kStructMatrix && matrix >= 0) {
            letter = 'M';
            number = matrix;
        } else if (v->structIndex == kStructVector && init >= 0) {
            letter = 'N';
            number = init;
        } else if (v->structIndex == kStructPixel && init >= 0) {
            letter = 'L';
            number = init;
        } else if (v->structIndex == kStructPixel && texture >= 0) {
            letter = 'H';
            number = texture;
        } else return nullptr;
    } else {
        // The method applies to the variable's last field, which must be a structure.
        if (std::strchr(variableText, '.') == nullptr) return nullptr;
        const int field = tokenField(token);
        const ScriptStructDef* d = definitionAt(function, v->structIndex);
        if (field < 0 || d == nullptr || field >= d->fieldCount || field >= kScriptFieldSlots) return nullptr;
        const int type = d->fieldTypes[field];
        // Field types from 128 up are the heads of nested structures, and subtracting 128 gives
        // the definition's index. Scalar and array fields have no methods.
        if (type < 128) return nullptr;
        const int sub = type - 128;
        if (sub == kStructVector) {
            if (init < 0) return nullptr;
            letter = 'N';
            number = init;
        } else if (sub == kStructPixel) {
            // A pixel reached as a field takes Zero and Init, but not the texture methods.
            if (init < 0) return nullptr;
            letter = 'L';
            number = init;
        } else {
            if (matrix < 0) return nullptr;
            letter = 'M';
            number = matrix;
        }
    }

    const char* inside = getParenContents(&function->workspace, text);
    // Copied because both the extraction and the conversion below work in the same workspace.
    std::string insideCopy = inside != nullptr ? inside : "";
    const char* arguments = convertArgumentsUnchecked(function, -1, insideCopy.c_str());
    if (function->methodText == nullptr) {
        // Allocated once per function and reused, so each translated method call replaces the text
        // of the one before.
        function->methodText = static_cast<char*>(std::calloc(kMethodTextSize, 1));
        if (function->methodText == nullptr) return nullptr;
    }
    // Adding 128 keeps the number byte from being zero, which would end the text early: Id becomes
    // byte 128 and Translation 130. A result longer than the buffer is cut.
    std::snprintf(function->methodText, kMethodTextSize, "%c%c:%s(%s)", letter, static_cast<char>(number + 128),
                  token.c_str(), arguments != nullptr ? arguments : "");
    return function->methodText;
}

void installCallCompileHooks()
{
    // The token hooks are built from scratch and replace the whole set, whereas the tree hooks are
    // read, changed and written back so that those set elsewhere survive.
    TokenCallHooks tokenHooks;
    tokenHooks.convertArguments = convertArgumentsHook;
    tokenHooks.convertIntrinsicArguments = convertIntrinsicArguments;
    tokenHooks.findStringIntrinsic = findStringIntrinsic;
    setTokenCallHooks(tokenHooks);
    ExprTreeHooks treeHooks = exprTreeHooks();  // keeps the value-kind check (installValueKindCheck)
    treeHooks.buildArgumentList = buildArgumentList;
    treeHooks.callArgumentsLowerable = callArgumentsLowerable;
    setExprTreeHooks(treeHooks);
}
