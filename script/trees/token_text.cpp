// Translation of expression and condition texts into token text, the
// two-dimensional index rewrite, the structure-expression tests and the name
// lookups of the compiler.
#include "script/trees/token_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/const_eval.h"
#include "script/trees/name_suggest.h"
#include "script/trees/variable_access.h"

namespace {

// Turns expression and condition source into compact token text, where a name becomes a letter
// followed by its table number as one or two bytes. The public translators check the length,
// recurse over string pieces down to single operands, and copy the finished text into a scratch
// text of the function's workspace. A piece that cannot be translated is reported and left empty.
// Argument lists pass through replaceable hooks, which by default come back into the expression
// translator. The numbers are positions, so they hold only while the variable tables and the
// function list keep their order.
const char* const kMsgUnknownOperand = "unknown operand or variable not defined...";
const char* const kMsgUnknownFunction = "unknown use of function...";
const char* const kMsgUnknownField = "unknown field for structure...";
const char* const kMsgArrayMisused = "array misused as structure...";
const char* const kMsgVariableMisused = "variable misused as structure...";
const char* const kMsgArrayAsSingle = "invalid expression...array used as single";
const char* const kMsgStructAsSingle = "invalid expression...structure used as single";
const char* const kMsgSingleAsArray = "invalid expression...single used as an array";
const char* const kMsgSingleStructAsArray = "invalid expression...single struct used as an array";
const char* const kMsgTooLong = "invalid expression...expression too long";
const char* const kMsgBadBoolean = "invalid boolean expression...(unknown operand)";
const char* const kMsgParamCount = "invalid call of function, invalid number of parameters...";

// Entry 127 gives byte 255; entry 128 would wrap to 0 and end the token text, so later entries are
// treated as not found.
constexpr int kMaxExtraEntries = 128;  // entry n is stored as n + 128 in one byte

struct IntrinsicName {
    const char* name;
    int number;
};
// Several names may share one number, as alloc, malloc and newstring do with 3. The number is
// written after 'X' by tokenByte, so strcmp, number 4, becomes 'X' and byte 132; numbers must stay
// within 0 to 127.
const IntrinsicName kIntrinsicNames[] = {
    {"memset", 0},   {"memcpy", 1},  {"free", 2},       {"alloc", 3},    {"malloc", 3},          {"newstring", 3},
    {"stralloc", 3}, {"strcmp", 4},  {"strcpy", 5},     {"strmatch", 6}, {"sprintf", 7},         {"sprint", 7},
    {"strlen", 8},   {"strncpy", 9}, {"strconcat", 10}, {"strchar", 11}, {"strapostrophes", 14}, {"strcrochets", 15},
    {"sscanf", 16},  {"sscan", 16},  {"strcpyofs", 17},
};

// The letter is the whole token of a math function, and dumpTokenText uses the same table to get
// the name back. A new letter must keep clear of 'a' to 'f', which stand for comparisons, and of
// the prefix letters that take a number byte, such as V, G, P or T.
struct MathName {
    const char* name;
    char letter;
};
// Tested in this order.
const MathName kMathNames[] = {
    {"cosq", 'Q'}, {"sinq", 'R'}, {"cosp", 'q'}, {"sinp", 'r'}, {"acos", 'z'}, {"cos", 'Z'},
    {"atan", 's'}, {"tan", 'S'},  {"sqrt", 'Y'}, {"asin", 'w'}, {"sin", 'W'},  {"abs", 'U'},
};

// Ignores the intrinsic's number and passes callee -1, so arguments of intrinsics are not counted.
// It also marks the function as using string intrinsics; a hook installed in its place has to set
// that mark itself if it is still wanted.
char* defaultIntrinsicArguments(ScriptFunction* function, int, const char* text)
{
    function->usesStringIntrinsic = 1;
    return convertArgumentsDefault(function, -1, text, false);
}

int defaultFindIntrinsic(ScriptFunction*, const char* name) { return findStringIntrinsicNumber(name); }

// No member is ever null, because setTokenCallHooks puts the default in for a null one; the
// translators therefore call them without a test. Only the texts they return are checked for null.
TokenCallHooks callHooks = {convertArgumentsDefault, defaultIntrinsicArguments, defaultFindIntrinsic};

ScriptWorkspace* workspaceOf(ScriptFunction* function) { return &function->workspace; }

bool balanced(const std::string& s) { return isBalanced(nullptr, s.c_str()); }

bool fullyParenthesized(const std::string& s) { return isFullyParenthesized(nullptr, s.c_str()); }

// An optional leading '-', then only digits and '.', at least one character.
bool isNumberOperand(const std::string& s)
{
    if (s.empty()) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); i++)
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return false;
    return true;
}

// Counts round parentheses only, so the + in a[i+1] also answers true. That is just a first
// filter: findBalancedSplit then decides whether the text can really be cut there.
bool anyOperatorAtDepthZero(const std::string& s, const char* operators)
{
    int depth = 0;
    for (char c : s) {
        if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (depth == 0 && std::strchr(operators, c) != nullptr) return true;
    }
    return false;
}

// First position holding one of `operators` whose two sides are balanced.
size_t findBalancedSplit(const std::string& s, const char* operators)
{
    // Takes the leftmost cut, so a-b-c is cut into a and b-c. That does not change the meaning,
    // since the translators join the pieces again in source order without adding parentheses. Each
    // candidate copies and checks both sides, so the cost grows with the square of the length.
    for (size_t i = 0; i < s.size(); i++) {
        if (std::strchr(operators, s[i]) == nullptr) continue;
        if (balanced(s.substr(0, i)) && balanced(s.substr(i + 1))) return i;
    }
    return std::string::npos;
}

// Position of the ')' matching the '(' at open; double-quoted parts (with
// backslash escapes) are passed over. npos when it is not closed.
size_t matchParen(const std::string& s, size_t open)
{
    // The scan starts on the opening parenthesis itself, which raises the depth to 1; the match is
    // the ')' that brings it back to 0. Without the quote handling a ')' inside a string argument
    // would end the call too early.
    int depth = 0;
    bool quoted = false;
    for (size_t i = open; i < s.size(); i++) {
        const char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size()) i++;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') depth++;
        else if (c == ')' && --depth == 0) return i;
    }
    return std::string::npos;
}

// Position of the ']' that closes the '[' at open, or npos. Nested indices are counted, so for
// a[b[1]] with open at 1 the result is 6. Quotes are not looked at, unlike in matchParen.
size_t matchBracket(const std::string& s, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < s.size(); i++) {
        if (s[i] == '[') depth++;
        else if (s[i] == ']' && --depth == 0) return i;
    }
    return std::string::npos;
}

void report(const char* message, const std::string& detail) { reportCompileError(message, detail.c_str()); }

// An over-long text is reported with its beginning only, so the message keeps
// its end inside the message buffer.
void reportTooLong(const char* source)
{
    // 100 characters, three dots and the terminator fit in the 128 bytes.
    char detail[128];
    std::snprintf(detail, sizeof detail, "%.100s...", source);
    reportCompileError(kMsgTooLong, detail);
}

// Writes a letter and the number shifted up by 128, so 0 gives byte 128 and 127 gives byte 255.
// This keeps the number byte clear of zero, which would end the text, and of plain ASCII. From 128
// on the sum wraps, starting with a zero byte, so larger numbers need another form, as fields have
// with '@' and functions with two bytes.
std::string tokenByte(char letter, int number)
{
    std::string t(1, letter);
    t += static_cast<char>((number + 128) & 0xFF);
    return t;
}

// For a structure variable initialBytes is used as an element count: more than 1 makes it an
// array, otherwise it is a single structure. Texts are not counted as arrays here, so they may be
// used both with and without an index.
bool isArrayVariable(const ScriptVariable* v)
{
    return v->type == kVarIntArray || v->type == kVarFloatArray || (v->type == kVarStruct && v->initialBytes > 1);
}

const ScriptStructDef* structDefOf(const ScriptFunction* function, const ScriptVariable* v)
{
    return scriptStructDefinition(function, v);
}

const ScriptVariable* localNamed(const ScriptFunction* f, const std::string& name)
{
    const int i = findLocalIndex(f, name.c_str());
    return i < 0 ? nullptr : &f->locals[i];
}
const ScriptVariable* paramNamed(const ScriptFunction* f, const std::string& name)
{
    const int i = findParameterIndex(f, name.c_str());
    return i < 0 ? nullptr : &f->params[i];
}
const ScriptVariable* globalNamed(const ScriptFunction* f, const std::string& name)
{
    const int i = findGlobalVariableIndex(f, name.c_str());
    return i < 0 ? nullptr : &f->globalsRef[i];
}

std::string translateExpr(ScriptFunction* function, const std::string& text);

// Texture read: the whole text becomes "H" 129 ":" variable "(" arguments ")".
std::string translateTextureRead(ScriptFunction* function, const std::string& text, size_t peek)
{
    // Walks back from ".Peek" to the operator, comma or closing parenthesis before it, or to the
    // start of the text, to find where the texture variable begins. For tex.Peek(u,v) the start is
    // 0 and the variable is tex.
    size_t start = peek;
    while (start > 0 && std::strchr("&)*+,-/=^|", text[start - 1]) == nullptr) start--;
    const std::string variable = translateExpr(function, text.substr(start, peek - start));
    std::string arguments;
    const size_t open = text.find('(', peek);
    if (open != std::string::npos) {
        // An argument list that is never closed is taken up to the end of the text.
        size_t close = matchParen(text, open);
        if (close == std::string::npos) close = text.size();
        arguments = text.substr(open + 1, close - open - 1);
    }
    // Callee -1 says that no script function stands behind this call, so there is no parameter
    // count to check.
    const char* converted = callHooks.convertArguments(function, -1, arguments.c_str(), false);
    std::string result = tokenByte('H', 1);
    result += ':';
    result += variable;
    result += '(';
    result += converted != nullptr ? converted : "";
    result += ')';
    return result;
}

// A name followed by a parenthesised argument text.
std::string translateCallOperand(ScriptFunction* function, const std::string& text, const std::string& name,
                                 const std::string& arguments)
{
    // The order of these lookups decides which meaning a name gets. Intrinsics come first, then
    // engine entries, then variables, then script functions, and math functions last, so a
    // variable hides a script function of the same name, and a script function called sin hides
    // the built-in one.
    const int intrinsic = callHooks.findStringIntrinsic(function, name.c_str());
    if (intrinsic >= 0) {
        const char* converted = callHooks.convertIntrinsicArguments(function, intrinsic, arguments.c_str());
        return tokenByte('X', intrinsic) + "(" + (converted != nullptr ? converted : "") + ")";
    }
    const int entry = findBindingGlobalEntry(function, name.c_str());
    // The entry is written as it is, without the shift by 128, so it must not be 0. The test for
    // entry > 0 guarantees that, and dumpTokenText reads this byte back unshifted.
    if (entry > 0) return std::string("T") + static_cast<char>(entry);
    const int extra = findExtraEntryIndex(function, name.c_str());
    if (extra >= 0 && extra < kMaxExtraEntries) return tokenByte('C', extra);
    int i = findLocalIndex(function, name.c_str());
    if (i >= 0) return tokenByte('V', i);
    i = findParameterIndex(function, name.c_str());
    if (i >= 0) return tokenByte('P', i);
    i = findGlobalVariableIndex(function, name.c_str());
    if (i >= 0) return tokenByte('G', i);
    const int callee = findListFunctionIndex(function, name.c_str());
    if (callee >= 0) {
        const ScriptFunction* target = listFunctionAt(function, callee);
        // A variadic function takes a changing number of arguments, so its count is not checked
        // against the declared parameters.
        const bool variadic = target != nullptr && target->variadic;
        const char* converted = callHooks.convertArguments(function, callee, arguments.c_str(), !variadic);
        std::string result = "F";
        // The list position is split in base 127 into two bytes that are never zero. Function 300
        // gives 300 / 127 = 2 and remainder 46, so bytes 130 and 174; reading back, 2 * 127 + 46
        // is 300 again.
        result += static_cast<char>(callee / 127 + 128);
        result += static_cast<char>(callee % 127 + 128);
        return result + "(" + (converted != nullptr ? converted : "") + ")";
    }
    for (const MathName& math : kMathNames)
        if (name == math.name) return std::string(1, math.letter) + "(" + translateExpr(function, arguments) + ")";
    report(suggestFunctionName(function, kMsgUnknownFunction, text.c_str()), text);
    return std::string();
}

// Field selector of a structure variable: "~" f, "@" f, or with ":(" index ")".
// Returns false after a reported error.
bool translateFieldSelector(ScriptFunction* function, const std::string& text, const std::string& name,
                            const std::string& field, std::string* selector)
{
    const ScriptVariable* owner = globalNamed(function, name);
    // Only the indexed form below uses this flag: a global that is not a structure cannot have an
    // indexed field, whatever definition was found for it.
    const bool globalNotStruct = owner != nullptr && owner->structIndex < 0;
    if (owner == nullptr) owner = paramNamed(function, name);
    if (owner == nullptr) owner = localNamed(function, name);
    const ScriptStructDef* definition = structDefOf(function, owner);
    const size_t bracket = field.find('[');
    if (bracket == std::string::npos) {
        const int f = definition != nullptr ? findStructField(definition, field.c_str()) : -1;
        // The field number has to fit in one byte, so a number above 255 is refused in the same
        // way as an unknown field.
        if (f < 0 || f > 255) {
            report(suggestStructVariableName(function, kMsgVariableMisused, text.c_str()), text);
            return false;
        }
        // Field 5 becomes '~' and byte 133, while field 200 becomes '@' and byte 200. The two
        // ranges need different letters because the shift by 128 would wrap for the upper one.
        if (f < 128) *selector = tokenByte('~', f);
        else *selector = std::string("@") + static_cast<char>(f);
        return true;
    }
    const std::string fieldName = field.substr(0, bracket);
    size_t close = matchBracket(field, bracket);
    if (close == std::string::npos) close = field.size();
    const int f = definition != nullptr && !globalNotStruct ? findStructField(definition, fieldName.c_str()) : -1;
    if (f < 0 || f > 255) {
        report(suggestStructVariableName(function, kMsgArrayMisused, text.c_str()), text);
        return false;
    }
    // For pos[i+1] the bracket is at 3 and its partner at 7, so the three characters i+1 are
    // translated as an expression of their own.
    const std::string index = translateExpr(function, field.substr(bracket + 1, close - bracket - 1));
    if (f < 128) *selector = tokenByte('~', f);
    else *selector = std::string("@") + static_cast<char>(f);
    *selector += ":(" + index + ")";
    return true;
}

// One operand: no operator at depth 0.
std::string translateOperand(ScriptFunction* function, const std::string& source)
{
    if (source.empty()) return std::string();
    if (isNumberOperand(source)) return source;
    char work[kTokenWorkingCopySize];
    std::snprintf(work, sizeof work, "%s", source.c_str());
    // Must run before the text is taken apart, because the code below reads only one index after a
    // name. It turns m[i][j] into a single index inside the same buffer, or leaves the text as it
    // was.
    flattenArrayIndex(function, work, sizeof work);
    const std::string text = work;

    // The first of these three characters decides the shape: '(' is a call, '[' an index that a
    // field may follow, '.' a field. A later bracket, as in a.b[2], stays in the field text and is
    // handled by translateFieldSelector.
    const size_t p = text.find_first_of("([.");
    if (p != std::string::npos && text[p] == '(') {
        size_t close = matchParen(text, p);
        if (close == std::string::npos) close = text.size();
        return translateCallOperand(function, text, text.substr(0, p), text.substr(p + 1, close - p - 1));
    }
    std::string name = text, indexText, field;
    bool indexed = false, hasField = false;
    if (p != std::string::npos && text[p] == '[') {
        name = text.substr(0, p);
        size_t close = matchBracket(text, p);
        if (close == std::string::npos) close = text.size();
        indexText = text.substr(p + 1, close - p - 1);
        indexed = true;
        // In pts[i].x the bracket closes at 5 and the dot is at 6, so the field text starts at 7
        // and is x.
        if (close + 1 < text.size() && text[close + 1] == '.') {
            field = text.substr(close + 2);
            hasField = true;
        }
    } else if (p != std::string::npos) {
        name = text.substr(0, p);
        field = text.substr(p + 1);
        hasField = true;
    }
    if (name.empty()) {
        report(suggestVariableName(function, kMsgUnknownOperand, text.c_str()), text);
        return std::string();
    }

    // What the name resolves to, in resolution order.
    const int entry = findBindingGlobalEntry(function, name.c_str());
    // Each lookup is skipped once an earlier one has hit, so at most one of these results names
    // the operand. Engine entries hide script variables, locals hide parameters, and parameters
    // hide globals.
    const int extra = entry > 0 ? -1 : findExtraEntryIndex(function, name.c_str());
    const bool table = entry > 0 || (extra >= 0 && extra < kMaxExtraEntries);
    const int local = table ? -1 : findLocalIndex(function, name.c_str());
    const int param = table || local >= 0 ? -1 : findParameterIndex(function, name.c_str());
    const int global = table || local >= 0 || param >= 0 ? -1 : findGlobalVariableIndex(function, name.c_str());
    // Stays null for a parameter, so the array and single-value checks below do not apply to
    // parameters; they cover locals and globals only.
    const ScriptVariable* variable = local >= 0    ? &function->locals[local]
                                     : global >= 0 ? &function->globalsRef[global]
                                                   : nullptr;

    if (table && indexed) {  // engine globals are single values
        report(kMsgSingleAsArray, text);
        return std::string();
    }
    std::string selector;
    if (hasField) {
        // An array of structures needs an index before the dot: pts.x is refused and pts[0].x is
        // accepted.
        if (variable != nullptr && isArrayVariable(variable) && !indexed) {
            report(kMsgArrayAsSingle, text);
            return std::string();
        }
        if (variable != nullptr && indexed && variable->type == kVarStruct && variable->initialBytes <= 1) {
            report(kMsgSingleStructAsArray, text);
            return std::string();
        }
        if (!translateFieldSelector(function, text, name, field, &selector)) return std::string();
    } else if (variable != nullptr) {
        if (isArrayVariable(variable) && !indexed) {
            report(kMsgArrayAsSingle, text);
            return std::string();
        }
        if (indexed && variable->type == kVarStruct) {
            if (variable->initialBytes <= 1) {
                report(kMsgSingleStructAsArray, text);
                return std::string();
            }
            // A whole element of a global structure array, such as pts[2], is accepted only while
            // structAsOperand is set, as it is during the conversion of call arguments. The same
            // element of a local array is not stopped here.
            if (global >= 0 && !function->structAsOperand) {
                report(kMsgStructAsSingle, text);
                return std::string();
            }
        }
        // Texts may be indexed to reach one character, so they are let through although
        // isArrayVariable does not count them.
        if (indexed && variable->type != kVarText && !isArrayVariable(variable)) {
            report(kMsgSingleAsArray, text);
            return std::string();
        }
    }

    std::string token;
    if (entry > 0) return std::string("T") + static_cast<char>(entry);
    if (table) return tokenByte('C', extra);
    if (local >= 0) token = tokenByte('V', local);
    else if (param >= 0) token = tokenByte('P', param);
    else if (global >= 0) token = tokenByte('G', global);
    else {
        report(suggestVariableName(function, kMsgUnknownOperand, text.c_str()), text);
        return std::string();
    }
    // With pts as local 0, i as local 1 and x as field 0, pts[i].x becomes V, byte 128, ":(", V,
    // byte 129, ")", then '~' and byte 128. The index has to come before the field selector.
    if (indexed) token += ":(" + translateExpr(function, indexText) + ")";
    return token + selector;
}

constexpr int kMaxTranslationDepth = 96;  // a 255-byte result cannot nest deeper
// Counted per thread and shared by expressions and conditions. The count also carries on when an
// argument hook enters translateExpression again, so nesting through calls is limited as well.
thread_local int translationDepth = 0;

// The destructor lowers the count on every way out of a translator, including the early returns
// after an error; a missed step would shrink the limit for all later texts on that thread.
struct DepthGuard {
    DepthGuard() { translationDepth++; }
    ~DepthGuard() { translationDepth--; }
    bool tooDeep() const { return translationDepth > kMaxTranslationDepth; }
};

std::string translateExprBody(ScriptFunction* function, const std::string& text);

// Recursive calls go through this function and not straight to translateExprBody, since only here
// is the depth counted. The level that goes over the limit returns at once, so the recursion ends
// there with an empty piece.
std::string translateExpr(ScriptFunction* function, const std::string& text)
{
    DepthGuard guard;
    if (guard.tooDeep()) {
        if (translationDepth == kMaxTranslationDepth + 1) reportTooLong(text.c_str());
        return std::string();
    }
    return translateExprBody(function, text);
}

std::string translateExprBody(ScriptFunction* function, const std::string& text)
{
    const size_t peek = text.find(".Peek");
    if (peek != std::string::npos) return translateTextureRead(function, text, peek);
    if (text.empty()) return std::string();
    if (fullyParenthesized(text)) {
        // The closing parenthesis is removed only when it is really the last character; otherwise
        // just the opening one is dropped. The result gets its own pair, because the grouping must
        // survive in the token text.
        const std::string inner =
            text.size() >= 2 && text.back() == ')' ? text.substr(1, text.size() - 2) : text.substr(1);
        return "(" + translateExpr(function, inner) + ")";
    }
    // Has to come before the operator search, or the + inside the literal "a+b" would be taken as
    // an addition.
    if (text[0] == '"') {
        char work[kTokenWorkingCopySize];
        std::snprintf(work, sizeof work, "%s", text.c_str());
        stripBlanksAndEscapes(work);
        return work;
    }
    if (anyOperatorAtDepthZero(text, "^|+-*/%")) {
        // Cuts at + or - before the operators of the second group, so a*b+c falls into a*b and c.
        // The pieces are joined in the same order, which leaves precedence to whatever reads the
        // token text.
        size_t at = findBalancedSplit(text, "+-");
        if (at == std::string::npos) at = findBalancedSplit(text, "%*/^|");
        if (at != std::string::npos) {
            // The remainder operator is written as '#'; the other operators keep their character.
            const char op = text[at] == '%' ? '#' : text[at];
            return translateExpr(function, text.substr(0, at)) + op + translateExpr(function, text.substr(at + 1));
        }
        // Not balanced: read as one operand; a field it names must exist.
        const size_t dot = text.find('.');
        if (dot != std::string::npos && !isNumberOperand(text) && text.find('(') > dot) {
            // The name ends at whichever comes first, bracket or dot: in pts[i+1].x they are at 3
            // and 8, so the name is pts.
            const std::string name = text.substr(0, std::min(dot, text.find('[')));
            const ScriptVariable* owner = globalNamed(function, name);
            if (owner == nullptr) owner = paramNamed(function, name);
            if (owner == nullptr) owner = localNamed(function, name);
            const ScriptStructDef* definition = structDefOf(function, owner);
            if (definition == nullptr || findStructField(definition, text.substr(dot + 1).c_str()) < 0) {
                report(suggestStructVariableName(function, kMsgUnknownField, text.c_str()), text);
                return std::string();
            }
        }
    }
    return translateOperand(function, text);
}

// Finished text into a scratch text, bounded; an over-long one is reported.
char* toScratch(ScriptFunction* function, const std::string& result, const char* source)
{
    char* out = newScratchText(workspaceOf(function));
    // A result as long as the limit is refused too, because the terminator needs the last byte.
    // The caller then gets an empty text, not a cut one that could end in the middle of a token.
    if (result.size() >= static_cast<size_t>(kTokenResultSize)) {
        reportTooLong(source);
        out[0] = '\0';
        return out;
    }
    std::memcpy(out, result.data(), result.size());
    out[result.size()] = '\0';
    return out;
}

std::string translateCond(ScriptFunction* function, const std::string& text)
{
    DepthGuard guard;
    if (guard.tooDeep()) {
        if (translationDepth == kMaxTranslationDepth + 1) reportTooLong(text.c_str());
        return std::string();
    }
    if (fullyParenthesized(text)) {
        const std::string inner =
            text.size() >= 2 && text.back() == ')' ? text.substr(1, text.size() - 2) : text.substr(1);
        return "(" + translateCond(function, inner) + ")";
    }
    // Looks for & or | outside quotes, where a backslash inside a literal hides the next
    // character. A single one is enough to set the flag, so a condition with a lone | also goes
    // into the branch below.
    bool logical = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && quoted) i++;
        else if (text[i] == '"') quoted = !quoted;
        else if (!quoted && (text[i] == '&' || text[i] == '|')) logical = true;
    }
    if (logical) {
        for (size_t i = 0; i + 1 < text.size(); i++) {
            const char c = text[i];
            // Only a doubled character joins two conditions, and it is written once, so x&&y gives
            // the tokens of x, one &, and the tokens of y. The first pair with balanced sides is
            // used; text without such a pair ends in the error after the loop.
            if ((c != '&' && c != '|') || text[i + 1] != c) continue;
            const std::string left = text.substr(0, i), right = text.substr(i + 2);
            if (balanced(left) && balanced(right))
                return translateCond(function, left) + c + translateCond(function, right);
        }
        report(kMsgBadBoolean, text);
        return std::string();
    }
    const int kind = comparisonOperatorKind(nullptr, text.c_str());
    // A condition without a comparison means "not equal to zero": local 3 alone becomes V, byte
    // 131, then "a0", where 'a' is the letter for !=.
    if (kind < 0) return translateExpr(function, text) + "a0";
    static const char kLetters[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // != == <= >= < >
    // Both side texts belong to this function and are released with free below, after the
    // translations have copied what they need. A null side is translated as empty.
    char* left = conditionLeftText(nullptr, text.c_str());
    char* right = conditionRightText(nullptr, text.c_str());
    std::string result = translateExpr(function, left != nullptr ? left : "");
    result += kLetters[kind];
    result += translateExpr(function, right != nullptr ? right : "");
    std::free(left);
    std::free(right);
    return result;
}

// Splits like the translator and asks `operand` of each side.
template <typename Test>
bool anyOperandOf(const std::string& source, Test operand)
{
    // Outer parentheses are peeled off in a loop, so ((a+b)) is tested as a and b. Each cut passes
    // on shorter texts, which ends the recursion, and the search stops at the first operand that
    // answers true. A call such as f(a+b) has no balanced cut and is tested as one operand.
    std::string text = source;
    while (text.size() >= 2 && fullyParenthesized(text) && text.back() == ')') text = text.substr(1, text.size() - 2);
    if (text.empty()) return false;
    if (text.find_first_of("^|+-*/%") != std::string::npos) {
        size_t at = findBalancedSplit(text, "-+");
        if (at == std::string::npos) at = findBalancedSplit(text, "%*/^|");
        if (at != std::string::npos)
            return anyOperandOf(text.substr(0, at), operand) || anyOperandOf(text.substr(at + 1), operand);
    }
    return operand(text);
}

// Name of an operand and what follows it: '(' call, '.' field, '[' index.
void splitOperand(const std::string& text, std::string* name, bool* call, std::string* field)
{
    // Without any of these characters the position is npos and the whole text is the name. For
    // pts[2].x the name is pts and the field x; for a call only the name is filled in.
    const size_t p = text.find_first_of("([.");
    *call = false;
    field->clear();
    *name = text.substr(0, p);
    if (p == std::string::npos) return;
    if (text[p] == '(') {
        *call = true;
        return;
    }
    size_t dot = p;
    if (text[p] == '[') {
        const size_t close = matchBracket(text, p);
        dot = close == std::string::npos ? std::string::npos : close + 1;
        // Also covers an index that is never closed, since npos is larger than any size; the field
        // then stays empty.
        if (dot >= text.size() || text[dot] != '.') return;
    }
    *field = text.substr(dot + 1);
    if (field->empty()) *field = ".";  // a dot with nothing after it still selects
}

}  // namespace

// ---- lookups ---------------------------------------------------------------

int findLocalIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr || function->locals == nullptr) return -1;
    // The count is held to the table size, so a larger count cannot lead the search past the
    // array. With equal names the lowest index wins.
    const int count = function->localCount < kScriptMaxVariables ? function->localCount : kScriptMaxVariables;
    for (int i = 0; i < count; i++)
        if (function->locals[i].name != nullptr && std::strcmp(function->locals[i].name, name) == 0) return i;
    return -1;
}

int findParameterIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return -1;
    const int count = function->paramCount < kScriptMaxParams ? function->paramCount : kScriptMaxParams;
    for (int i = 0; i < count; i++)
        if (function->params[i].name != nullptr && std::strcmp(function->params[i].name, name) == 0) return i;
    return -1;
}

int findGlobalVariableIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr || function->globalsRef == nullptr) return -1;
    const int count = function->globalCountSeen < kScriptMaxVariables ? function->globalCountSeen : kScriptMaxVariables;
    for (int i = 0; i < count; i++)
        if (function->globalsRef[i].name != nullptr && std::strcmp(function->globalsRef[i].name, name) == 0) return i;
    return -1;
}

// The result is a position in the table, which ends with a kBindingEnd record and has no stored
// count. Callers that write it as a token byte also test it against kMaxExtraEntries.
int findExtraEntryIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr || function->extraTable == nullptr) return -1;
    const ScriptBindingExtra* records = static_cast<const ScriptBindingExtraTable*>(function->extraTable)->records;
    for (int i = 0; records[i].kind != kBindingEnd; i++)
        if (records[i].name != nullptr && std::strcmp(records[i].name, name) == 0) return i;
    return -1;
}

// Walks from the start and does not index directly, so an entry past the end mark gives 0 and
// nothing behind the mark is read.
int extraEntryKind(const ScriptFunction* function, int entry)
{
    if (function == nullptr || function->extraTable == nullptr || entry < 0) return 0;
    const ScriptBindingExtra* records = static_cast<const ScriptBindingExtraTable*>(function->extraTable)->records;
    for (int i = 0; records[i].kind != kBindingEnd; i++)
        if (i == entry) return records[i].kind;
    return 0;
}

const ScriptBinding* bindingGlobalRecord(const ScriptFunction* function, int entry)
{
    if (function == nullptr || function->globalsTable == nullptr || entry < 0 || entry >= kTokenMaxBindingEntries)
        return nullptr;
    const ScriptBinding* records = function->globalsTable->records;
    // Includes the wanted record itself, so the end mark is never handed out as an entry.
    for (int i = 0; i <= entry; i++)
        if (records[i].kind == kBindingEnd) return nullptr;
    return &records[entry];
}

int findBindingGlobalEntry(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr || name[0] == '\0' || function->globalsTable == nullptr) return -1;
    const ScriptBinding* records = function->globalsTable->records;
    // The end mark is tested for record 0 too, before that record is skipped, so a table holding
    // nothing but the end mark is searched correctly. An empty name is refused above and cannot
    // match a record with an empty text.
    for (int i = 0; i < kTokenMaxBindingEntries && records[i].kind != kBindingEnd; i++) {
        if (i == 0) continue;  // the reserved record; entry 0 cannot be written as a token byte
        if (records[i].text != nullptr && std::strcmp(records[i].text, name) == 0) return i;
    }
    return -1;
}

namespace {
// Start of the function list: the function's own listHead if set, otherwise the first function of
// its machine, or null when it has neither. Searching by name and by position both begin here, so
// a position found by one fits the other.
const ScriptFunction* listHeadOf(const ScriptFunction* function)
{
    if (function->listHead != nullptr) return function->listHead;
    return function->machine != nullptr ? function->machine->firstFunction : nullptr;
}
}  // namespace

// Returns the position that the 'F' token carries. Inserting or removing a function ahead of it
// would make token texts already written point at a different function.
int findListFunctionIndex(const ScriptFunction* function, const char* name)
{
    if (function == nullptr || name == nullptr) return -1;
    int index = 0;
    for (const ScriptFunction* f = listHeadOf(function); f != nullptr && index < kScriptMaxFunctions;
         f = f->next, index++)
        if (f->name != nullptr && std::strcmp(f->name, name) == 0) return index;
    return -1;
}

ScriptFunction* listFunctionAt(const ScriptFunction* function, int index)
{
    if (function == nullptr || index < 0 || index >= kScriptMaxFunctions) return nullptr;
    const ScriptFunction* f = listHeadOf(function);
    // Stops at the end of the list, so a position beyond the last function gives null.
    for (int i = 0; f != nullptr && i < index; i++) f = f->next;
    return const_cast<ScriptFunction*>(f);
}

int findStringIntrinsicNumber(const char* name)
{
    if (name == nullptr) return -1;
    char work[256];
    std::snprintf(work, sizeof work, "%s", name);
    // Works on a copy because the blanks are removed in place; a name written with blanks in it is
    // still found.
    stripBlanksOutsideLiterals(work);
    for (const IntrinsicName& entry : kIntrinsicNames)
        if (std::strcmp(work, entry.name) == 0) return entry.number;
    return -1;
}

// The hooks are one set for the whole program and not one per function, so a change affects each
// translation that follows. Passing null for a member restores its default.
void setTokenCallHooks(const TokenCallHooks& hooks)
{
    callHooks.convertArguments = hooks.convertArguments != nullptr ? hooks.convertArguments : convertArgumentsDefault;
    callHooks.convertIntrinsicArguments =
        hooks.convertIntrinsicArguments != nullptr ? hooks.convertIntrinsicArguments : defaultIntrinsicArguments;
    callHooks.findStringIntrinsic =
        hooks.findStringIntrinsic != nullptr ? hooks.findStringIntrinsic : defaultFindIntrinsic;
}

const TokenCallHooks& tokenCallHooks() { return callHooks; }

char* convertArgumentsDefault(ScriptFunction* function, int callee, const char* text, bool checkCount)
{
    char work[kTokenWorkingCopySize];
    std::snprintf(work, sizeof work, "%s", text != nullptr ? text : "");
    stripBlanksAndEscapes(work);
    const std::string all = work;
    std::string result;
    int count = 0;
    // Saved and put back because arguments can contain further calls, which run this function
    // again; simply clearing the flag at the end of an inner call would forbid structures in the
    // rest of the outer list.
    const int saved = function->structAsOperand;
    function->structAsOperand = 1;
    size_t start = 0;
    int depth = 0;
    bool quoted = false;
    // Runs one step past the end, where an invented comma closes the last argument. For "a,b" the
    // cuts fall at 1 and 3 and the count is 2. An empty list never enters the loop and counts 0,
    // while "a," counts 2 with an empty second part.
    for (size_t i = 0; i <= all.size() && !all.empty(); i++) {
        const char c = i < all.size() ? all[i] : ',';
        if (i < all.size()) {
            if (quoted) {
                if (c == '\\' && i + 1 < all.size()) i++;
                else if (c == '"') quoted = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                continue;
            }
            if (c == '(') depth++;
            if (c == ')') depth--;
            // Only a comma outside inner parentheses separates arguments, so f(x,y),z has two
            // parts.
            if (c != ',' || depth != 0) continue;
        }
        const std::string part = all.substr(start, i - start);
        if (count > 0) result += ',';
        // A literal is copied as it stands, because blanks and escapes were already handled above
        // for the whole list; translating it would run that step a second time.
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') result += part;
        else result += translateExpression(function, part.c_str());
        count++;
        start = i + 1;
    }
    function->structAsOperand = saved;
    // A wrong count is only reported; the converted text is still returned, so translation goes on
    // after the message.
    if (checkCount && callee >= 0) {
        const ScriptFunction* target = listFunctionAt(function, callee);
        if (target != nullptr && target->paramCount != count)
            reportSourceError(kMsgParamCount, target->name != nullptr ? target->name : "");
    }
    return toScratch(function, result, all.c_str());
}

// ---- translators -----------------------------------------------------------

char* translateExpression(ScriptFunction* function, const char* text)
{
    if (text == nullptr) text = "";
    // Refused before translating, because the fixed-size copies made further down would silently
    // cut a longer text. The function must not be null here, since its workspace supplies the
    // result; a null text counts as empty.
    if (std::strlen(text) >= static_cast<size_t>(kTokenWorkingCopySize)) {
        reportTooLong(text);
        char* out = newScratchText(workspaceOf(function));
        out[0] = '\0';
        return out;
    }
    return toScratch(function, translateExpr(function, text), text);
}

char* translateCondition(ScriptFunction* function, const char* text)
{
    if (text == nullptr) text = "";
    // The same limit as for expressions, since the two sides of a comparison end up in the same
    // fixed-size copies.
    if (std::strlen(text) >= static_cast<size_t>(kTokenWorkingCopySize)) {
        reportTooLong(text);
        char* out = newScratchText(workspaceOf(function));
        out[0] = '\0';
        return out;
    }
    return toScratch(function, translateCond(function, text), text);
}

void flattenArrayIndex(ScriptFunction* function, char* text, int capacity)
{
    if (text == nullptr || capacity <= 0) return;
    const std::string s = text;
    const size_t first = s.find('[');
    if (first == std::string::npos || first == 0) return;
    const size_t firstClose = matchBracket(s, first);
    // Only two indices standing directly one after the other are rewritten; a[i].b[j] is left
    // alone.
    if (firstClose == std::string::npos || firstClose + 1 >= s.size() || s[firstClose + 1] != '[') return;
    const size_t second = firstClose + 1;
    const size_t secondClose = matchBracket(s, second);
    if (secondClose == std::string::npos) return;
    const std::string name = s.substr(0, first);
    const ScriptVariable* variable = globalNamed(function, name);
    if (variable == nullptr) variable = localNamed(function, name);
    // The row length comes from the variable, so a name that is neither a global nor a local, such
    // as a parameter, keeps both indices.
    if (variable == nullptr) return;
    const std::string i = s.substr(first + 1, firstClose - first - 1);
    const std::string j = s.substr(second + 1, secondClose - second - 1);
    const std::string rest = s.substr(secondClose + 1);
    char index[kTokenWorkingCopySize];
    // The column is added to the row times the row length: with rowLength 10, m[2][3] gives
    // (3)+10*(2). The parentheses keep an index such as i+1 together when it is multiplied.
    const int n = std::snprintf(index, sizeof index, "(%s)+%d*(%s)", j.c_str(), variable->rowLength, i.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof index)) return;
    char out[kTokenWorkingCopySize * 2];
    int written;
    // A constant index is worked out right away, so the example above becomes m[23]. Whatever
    // follows the second bracket, such as a field, is attached again unchanged.
    if (isConstArithmeticText(index)) {
        const int32_t value = evalConstIntExpression(nullptr, index, 0, n);
        written = std::snprintf(out, sizeof out, "%s[%d]%s", name.c_str(), value, rest.c_str());
    } else {
        written = std::snprintf(out, sizeof out, "%s[%s]%s", name.c_str(), index, rest.c_str());
    }
    if (written < 0 || written >= capacity) return;  // would not fit: left as written
    std::memcpy(text, out, static_cast<size_t>(written) + 1);
}

// True when at least one operand is a whole structure, with or without an index. Calls and
// operands with a field do not count, so p.x+1 is false, while p+q is true if p or q is a
// structure.
bool isStructExpression(ScriptFunction* function, const char* text)
{
    if (function == nullptr || text == nullptr) return false;
    return anyOperandOf(text, [function](const std::string& operand) {
        std::string name, field;
        bool call;
        splitOperand(operand, &name, &call, &field);
        if (call || !field.empty()) return false;
        const ScriptVariable* v = localNamed(function, name);
        if (v == nullptr) v = paramNamed(function, name);
        if (v == nullptr) v = globalNamed(function, name);
        return v != nullptr && v->structIndex >= 0;
    });
}

// Structures numbered below kStructQuaternion never count, and neither do calls. From that number
// on, a whole structure counts, and so does a field that is unknown or whose type number is 131 or
// more. A structure without a definition counts as well, so doubtful cases answer true.
bool usesOtherStructure(ScriptFunction* function, const char* text)
{
    if (function == nullptr || text == nullptr) return false;
    return anyOperandOf(text, [function](const std::string& operand) {
        std::string name, field;
        bool call;
        splitOperand(operand, &name, &call, &field);
        if (call) return false;
        const ScriptVariable* v = globalNamed(function, name);
        if (v == nullptr) v = localNamed(function, name);
        if (v == nullptr) v = paramNamed(function, name);
        if (v == nullptr || v->structIndex < kStructQuaternion) return false;
        const ScriptStructDef* definition = structDefOf(function, v);
        if (field.empty() || definition == nullptr) return true;
        const int f = findStructField(definition, field.c_str());
        return f < 0 || definition->fieldTypes[f] >= 131;
    });
}

// ---- dump --------------------------------------------------------------------

char* dumpTokenText(const char* tokens, char* out, int capacity)
{
    if (out == nullptr || capacity <= 0) return out;
    std::string s;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(tokens != nullptr ? tokens : "");
    bool quoted = false;
    char buffer[32];
    // Takes the byte after the letter and moves the position onto it, so the loop does not read it
    // again as a token. When the text ends there it gives -1 and stays put, which keeps the loop
    // from stepping over the terminator.
    auto next = [&](size_t& i) -> int { return t[i + 1] != 0 ? t[++i] : -1; };
    for (size_t i = 0; t[i] != 0; i++) {
        const unsigned char c = t[i];
        if (quoted) {
            if (c == '\\' && t[i + 1] == '"') {  // an escaped quote: both stay in the literal
                s += "\\\"";
                i++;
                continue;
            }
            if (c == '"') quoted = false;
            s += static_cast<char>(c);
            continue;
        }
        int b, b2;
        switch (c) {
        case '"':
            quoted = true;
            s += '"';
            // Goes on with the outer loop, past the append after the switch, because buffer holds
            // nothing for this character.
            continue;
        case 'V':
        case 'G':
        case 'P':
        case 'C':
        case 'X':
        case 'H':
        case 'M':
        case 'N':
        case 'L':
            b = next(i);
            // Adding 128 once more and keeping 8 bits undoes tokenByte: byte 131 gives 259, which
            // is 3, shown as {V3}. A missing byte shows as -1.
            std::snprintf(buffer, sizeof buffer, "{%c%d}", c, b < 0 ? -1 : (b + 128) & 0xFF);
            break;
        case 'T':
            b = next(i);
            // This byte was written without the shift, so it is shown as it is.
            std::snprintf(buffer, sizeof buffer, "{T%d}", b);
            break;
        case 'F':
            b = next(i);
            b2 = b < 0 ? -1 : next(i);
            // Reverses the base 127 split of translateCallOperand: bytes 130 and 174 give 2 * 127
            // + 46, shown as {F300}. If either byte is missing the number is -1.
            std::snprintf(buffer, sizeof buffer, "{F%d}", b < 0 || b2 < 0 ? -1 : (b - 128) * 127 + (b2 - 128));
            break;
        case '~':
            b = next(i);
            std::snprintf(buffer, sizeof buffer, "{~%d}", b < 0 ? -1 : (b + 128) & 0xFF);
            break;
        case '@':
            b = next(i);
            std::snprintf(buffer, sizeof buffer, "{@%d}", b);
            break;
        default: {
            const char* special = nullptr;
            for (const MathName& math : kMathNames)
                if (c == static_cast<unsigned char>(math.letter)) special = math.name;
            static const char* const kCompare[6] = {"!=", "==", "<=", ">=", "<", ">"};
            // The order of kCompare must match kLetters in translateCond, where 'a' is != and 'f'
            // is >.
            if (c >= 'a' && c <= 'f') special = kCompare[c - 'a'];
            if (special != nullptr) std::snprintf(buffer, sizeof buffer, "{%s}", special);
            else if (c < 32 || c >= 127) std::snprintf(buffer, sizeof buffer, "{\\x%02X}", c);
            else std::snprintf(buffer, sizeof buffer, "%c", c);
        }
        }
        s += buffer;
    }
    // A dump longer than the capacity is cut at the end but still terminated.
    std::snprintf(out, static_cast<size_t>(capacity), "%s", s.c_str());
    return out;
}
