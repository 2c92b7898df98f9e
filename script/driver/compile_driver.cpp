// The compile driver: turns the parsed statement lines of a function into
// token text, expression trees, jump targets, fast line kinds, op lists (when
// the lowering is installed) and the statement closures of assignment lines.
#include "script/driver/compile_driver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/marker_values.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/driver/call_compile.h"
#include "script/driver/closure_kinds.h"
#include "script/driver/native_code_hooks.h"
#include "script/trees/expr_dump.h"
#include "script/trees/expr_tree.h"
#include "script/trees/name_suggest.h"
#include "script/trees/native_lookup.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

// Compilation runs line by line: compileScript resets the per-function state, compileLine
// dispatches on each line's kind, and each line's source text is replaced by token text from which
// its trees are built. Passes over the whole function follow, in an order that matters: pointer
// check, list flattening, fast comparison kinds, closure choice, fragment gathering. This switch
// picks the back end throughout, 1 for op lists and 0 for native fragments. The installed hook
// tables are shared by all threads, while the markers that merge consecutive native calls belong
// to the compiling thread.
std::atomic<uint8_t> useOpListInterpreter{1};
std::atomic<StatementClosure*> selectedClosureTable{nullptr};

namespace {

constexpr int32_t kBeforeFirstLine = kNotSet;  // the run markers before the first line is lowered

// These tables are copies of what the setters received and start out with null entries. Code that
// uses an optional routine tests its pointer first, so a line stays on its trees while nothing is
// installed.
OpListLowering installedLowering{};
NativeCodeBackEnd installedBackEnd{};
StatementClosureTables installedClosures{};
// Each thread has its own markers, so two threads that compile different functions do not merge
// their calls into each other's lists.
thread_local CompileRunState runState{nullptr, kBeforeFirstLine, kBeforeFirstLine};

// Value kind of a structure tree as the evaluator's kind check gives it, over
// an emptied value pool (the tree hooks of installScriptRuntime).
int valueKindOf(ScriptFunction* function, ScriptExprNode* tree)
{
    // The pool reset is optional, but checkValueKind is called without a test, so the tree hooks
    // must be installed before a line with a structure value is compiled.
    const ExprTreeHooks& hooks = exprTreeHooks();
    if (hooks.resetValuePool != nullptr) hooks.resetValuePool();
    return hooks.checkValueKind(function, tree);
}

const char* const kMainCodeName = "main code";
const char* const kMsgPointerNotInitialized = "pointer variable not initialized";
const char* const kMsgOnlyBuiltinStructs = "vector matrix pixel structures allowed";
const char* const kMsgStructAsNumber = "invalid operator...structure used as numerical";
const char* const kMsgUnmatchingStruct = "unmatching structure type (vector matrix float)";
const char* const kMsgIfElse = "if and else not matching...";
const char* const kMsgUnknownCall = "unknown use of function...";

// These are sizes in bytes, not element counts: 512 bytes hold 128 four-byte ints or floats, and
// 128 bytes hold 128 one-byte flags.
constexpr int kBoolTempBytes = 128;
constexpr int kIntTempBytes = 512;
constexpr int kFloatTempBytes = 512;
constexpr int kCharLiteralTextLimit = 1023;  // longer line texts keep their literals
constexpr int kSizeofMinLength = 8;          // "sizeof(" plus one name character

bool lowering()
{
    // Op lists are made only on the op-list path and only once the lowering
    // routines are installed; until then every statement runs from its trees.
    const OpListLowering& l = installedLowering;
    // Only these three list routines are required here. The individual lowering steps may still be
    // null and are tested where they are used.
    return useOpListInterpreter.load() == 1 && l.newOpList != nullptr && l.deleteOpList != nullptr &&
           l.isEmpty != nullptr;
}

// Lines may carry a null text or an empty one for a missing part, and both are treated alike.
bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// A line owns its texts (malloc): a rewritten text replaces the old one.
void setLineText(char*& slot, const std::string& text)
{
    // The copy is complete before the old text is freed, and the slot then points to the new
    // block. A raw pointer taken from the slot earlier is dangling after this, so callers copy
    // what they still need into a std::string first.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(slot);
    slot = copy;
}

ScriptWorkspace* workspaceOf(ScriptFunction* function) { return &function->workspace; }

// Results come back through fields of the function. Callers set nativeLevel, stackFormAllowed,
// textFieldSeen, arrayFieldSeen, callCount and callLimit as they need them before the call and
// read the changed ones after it.
void annotate(ScriptFunction* function, ScriptExprNode* node) { annotateExpr(function, 0, node); }

// This relies on the comparison kinds being consecutive in the enum, with EXPR_EQ first and
// EXPR_NE last.
bool isComparisonKind(int kind) { return kind >= EXPR_EQ && kind <= EXPR_NE; }

// The top node compares two operands that both read an int cell (1), both a
// float cell (2), or neither (0).
int directCellClass(const ScriptExprNode* node)
{
    if (node == nullptr || node->left == nullptr || node->right == nullptr) return 0;
    if (node->left->intCell != nullptr && node->right->intCell != nullptr) return 1;
    if (node->left->floatCell != nullptr && node->right->floatCell != nullptr) return 2;
    return 0;
}

// Unlike directCellClass this accepts a mixed pair. compileCondition does not lower such a
// condition, and if one side is an int cell and the other a float cell, retypeFastComparisons
// leaves it alone too, so it runs from its tree as TYPE_CONDITION.
bool bothOperandsHaveCells(const ScriptExprNode* node)
{
    if (node == nullptr || node->left == nullptr || node->right == nullptr) return false;
    bool left = node->left->intCell != nullptr || node->left->floatCell != nullptr;
    bool right = node->right->intCell != nullptr || node->right->floatCell != nullptr;
    return left && right;
}

void resetRunMarkers()
{
    // With both markers at -1 no earlier list can take further calls, so the next native call
    // statement starts a list of its own.
    runState.runLastLine = -1;
    runState.runOwnerLine = -1;
}

// The variable a whole-name text names: a local, a parameter or a global, in that order.
const ScriptVariable* variableNamed(ScriptFunction* function, const char* name)
{
    int local = findLocalIndex(function, name);
    if (local >= 0) return &function->locals[local];
    int param = findParameterIndex(function, name);
    if (param >= 0) return &function->params[param];
    int global = findGlobalVariableIndex(function, name);
    // A global index is of no use without the table it refers to, so the name then counts as
    // unknown.
    if (global >= 0 && function->globalsRef != nullptr) return &function->globalsRef[global];
    return nullptr;
}

// ---- assignment lines --------------------------------------------------------

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index just past the group that opens at `open` (its closing bracket
// included); the text's end when the group is not closed.
size_t pastGroup(const std::string& s, size_t open)
{
    // Only brackets of the opening kind are counted. For "[i[2]].p" with open at 0 the depth goes
    // 1, 2, 1, 0 and the result is 6, the position of the dot.
    const char opening = s[open];
    const char closing = opening == '(' ? ')' : ']';
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == opening) depth++;
        else if (s[i] == closing && --depth == 0) return i + 1;
    }
    return s.size();
}

// Whether the field `field` of the variable named `name` is a vector, matrix
// or pixel.
bool isValueField(ScriptFunction* function, const std::string& name, const std::string& field)
{
    const char* n = name.c_str();
    if (findBindingGlobalEntry(function, n) >= 0 || findExtraEntryIndex(function, n) >= 0)
        return false;  // the translation names those entries before any variable
    const ScriptVariable* v = variableNamed(function, n);
    if (v == nullptr || v->type != kVarStruct) return false;
    const ScriptStructDef* definition = scriptStructDefinition(function, v);
    if (definition == nullptr) return false;
    // The field text may be a dotted path such as pt.v, which is looked up as one name. A result
    // outside the field slots is refused before it indexes fieldTypes.
    const int f = findStructField(definition, field.c_str());
    if (f < 0 || f >= kScriptFieldSlots) return false;
    const int type = definition->fieldTypes[f];
    // A field that holds a structure has 128 plus the structure's number as its type. Only the
    // three built-in value structures count here, so a field of another structure type does not
    // turn the line into a structure-value line.
    return type == 128 + kStructVector || type == 128 + kStructMatrix || type == 128 + kStructPixel;
}

// Whether an operand of the (source) text is a vector, matrix or pixel field
// of a structure variable, as b[i].p or o.pt.v. isStructExpression counts any
// field selection as a scalar, yet such a field holds a structure value: a
// line whose value reads one is a structure-value line, like one that names a
// vector variable, or it would be built as a scalar line whose target and
// operands have no kind and store nothing. Call arguments are not looked at
// (a call gives a scalar), nor are element indexes and quoted texts.
bool readsValueField(ScriptFunction* function, const char* text)
{
    if (text == nullptr) return false;
    const std::string s = text;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {  // a quoted text, up to its closing quote
            // A backslash takes the next character with it, so an escaped quote does not end the
            // quoted text.
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (!isNameChar(c)) {
            ++i;
            continue;
        }
        // Digits are name characters too, so numbers must be passed over before names are read.
        // Otherwise 1.5 would be taken for field 5 of a variable called 1.
        if (c >= '0' && c <= '9') {  // a number, with its fraction
            while (i < s.size() && (isNameChar(s[i]) || s[i] == '.')) ++i;
            continue;
        }
        const size_t start = i;
        while (i < s.size() && isNameChar(s[i])) ++i;
        const std::string name = s.substr(start, i - start);
        // A name followed by a parenthesis is a call. The whole argument group is skipped, so a
        // vector field passed as an argument does not count.
        if (i < s.size() && s[i] == '(') {
            i = pastGroup(s, i);
            continue;
        }
        while (i < s.size() && s[i] == '[') i = pastGroup(s, i);
        if (i >= s.size() || s[i] != '.') continue;
        // Dots belong to the field text, so o.pt.v asks isValueField for the field "pt.v" of o. In
        // b[i].p the index group has already been skipped and the question is for field "p" of b.
        const size_t fieldStart = ++i;
        while (i < s.size() && (isNameChar(s[i]) || s[i] == '.')) ++i;
        if (i < s.size() && s[i] == '(') {  // a method of the field
            i = pastGroup(s, i);
            continue;
        }
        if (isValueField(function, name, s.substr(fieldStart, i - fieldStart))) return true;
    }
    return false;
}

// Whether an assignment line assigns a vector, matrix or pixel value. An
// operator like += reads the target as part of the value.
bool isStructAssignment(ScriptFunction* function, const ScriptLine& line)
{
    if (isStructExpression(function, line.textC) || isStructExpression(function, line.textA)) return true;
    if (readsValueField(function, line.textC)) return true;
    const char* op = line.textB != nullptr ? line.textB : "";
    // The test for an empty operator is needed because strchr also finds the terminating zero of
    // its search string, so an empty operator would otherwise count as one of the four signs.
    const bool combined = op[0] != '\0' && std::strchr("+-*/", op[0]) != nullptr && op[1] == '=';
    return combined && readsValueField(function, line.textA);
}

// EndCompile stops the whole function, not just the line. Done is also returned for a line that
// reported translation errors, so the lines after it are still compiled and can report their own.
enum class LineResult { Done, EndCompile };

LineResult compileTextAssignment(ScriptFunction* function, ScriptLine& line)
{
    // Both trees stay null on purpose: with the operator "=" that is how chooseClosureIndex
    // recognises a text allocation. With another operator the same null trees give -1 and the line
    // gets no closure.
    line.exprA = nullptr;
    line.exprC = nullptr;
    setLineText(line.textA, translateExpression(function, line.textA));
    // The value is the size (or source) expression inside the parentheses;
    // the text closure allocates that many bytes. Without parentheses the
    // value gives no buffer.
    std::string value;
    const char* inner = isEmptyText(line.textC) ? nullptr : getParenContents(workspaceOf(function), line.textC);
    if (inner != nullptr) {
        std::string size = inner;
        // The word malloc stays plain text and only the part inside the parentheses becomes
        // tokens. For buffer = malloc(n*4) the value is "malloc(" plus the tokens of n*4 plus ")",
        // and dumpCompiledFunction relies on that prefix.
        value = "malloc(" + std::string(translateExpression(function, size.c_str())) + ")";
    }
    setLineText(line.textC, value);
    return LineResult::Done;
}

// The target is compiled twice, once as a value to learn its kind and once as the real target.
// Value and target must have the same kind, and a mismatch or a structure that is not built in
// ends the compilation of the function. The source texts are checked first, since the translation
// below replaces them.
LineResult compileStructAssignment(ScriptFunction* function, int index, ScriptLine& line, int errorsAtLineStart)
{
    line.structValueLine = 1;
    if (usesOtherStructure(function, line.textC) || usesOtherStructure(function, line.textA)) {
        reportCompileError(kMsgOnlyBuiltinStructs, line.textA);
        return LineResult::EndCompile;
    }
    const char* op = line.textB != nullptr ? line.textB : "";
    if (std::strcmp(op, "++") == 0 || std::strcmp(op, "--") == 0) {
        reportCompileError(kMsgStructAsNumber, line.textA);
        return LineResult::EndCompile;
    }
    // The parentheses keep the order of evaluation: v *= a+b becomes (v)*(a+b), where plain
    // joining would give v*a+b. The texts are still source text here, so the combined value is
    // translated as a whole further down.
    if (op[0] != '\0' && std::strchr("+-*/", op[0]) != nullptr && op[1] == '=') {
        // v op= e becomes v = (v) op (e)
        std::string combined = std::string("(") + line.textA + ")" + op[0] + "(" + line.textC + ")";
        setLineText(line.textC, combined);
        setLineText(line.textB, "=");
    }
    // The flag is raised for these two translations only, and the earlier value is put back so
    // that the following lines are translated as before.
    const int saved = function->structAsOperand;
    function->structAsOperand = 1;
    setLineText(line.textA, translateExpression(function, line.textA));
    setLineText(line.textC, translateExpression(function, line.textC));
    function->structAsOperand = saved;
    // Only errors added since this line began count, so an error on an earlier line does not keep
    // this one from getting its trees.
    if (compileErrorCount != errorsAtLineStart) return LineResult::Done;  // no trees after an error
    line.exprA = buildStructExpr(function, line.textC);
    const int valueKind = valueKindOf(function, line.exprA);
    // This tree serves the kind comparison only and is freed at once. The target that the line
    // keeps is made by buildStructTarget, which also takes the value tree.
    ScriptExprNode* probe = buildStructExpr(function, line.textA);
    const int targetKind = valueKindOf(function, probe);
    freeExprTree(probe);
    if (valueKind != targetKind) {
        reportCompileError(kMsgUnmatchingStruct, line.textA);
        return LineResult::EndCompile;
    }
    line.exprC = buildStructTarget(function, line.textA, line.exprA);
    if (useOpListInterpreter.load() == 0 && installedBackEnd.compileValueLine != nullptr)
        installedBackEnd.compileValueLine(function, index, &line);
    return LineResult::Done;
}

// This gives a scalar assignment its faster form. The native path hands the line to the back end
// together with the target's class and stack flag, and the op-list path lowers it into opListA. If
// neither applies, the line keeps its trees and a tree closure is chosen for it later.
void lowerAssignment(ScriptFunction* function, int index, ScriptLine& line, int targetClass, int targetStack)
{
    if (useOpListInterpreter.load() == 0) {
        if (installedBackEnd.compileOperationLine != nullptr)
            installedBackEnd.compileOperationLine(function, index, &line, targetClass, targetStack);
        return;
    }
    if (!lowering()) return;
    const OpListLowering& l = installedLowering;
    line.opListA = l.newOpList(function);
    line.opListB = l.newOpList(function);
    // Temporaries are numbered from zero again for each lowered line, so lines share the same
    // temporary cells and no value in them may be expected to last from one line to the next.
    function->intTempCount = 0;
    function->floatTempCount = 0;
    if (l.lowerOperationLine) l.lowerOperationLine(line.opListA, index, &line, targetClass);
    // An empty list has to be removed, not just left unused: chooseClosureIndex takes a non-null
    // opListA as the sign that the value comes from the op list.
    if (line.opListA != nullptr && l.isEmpty(line.opListA)) {
        l.deleteOpList(line.opListA);
        line.opListA = nullptr;
    }
    // The second list exists only while the line is being lowered, and just opListA is kept.
    if (line.opListB != nullptr) l.deleteOpList(line.opListB);
    line.opListB = nullptr;
}

// Three forms are told apart in a fixed order: a whole text variable, a structure value, then a
// scalar. The first two tests look up source names, so they must run before textA and textC are
// translated. Only the scalar form can get an op list here.
LineResult compileAssignment(ScriptFunction* function, int index, ScriptLine& line, int errorsAtLineStart)
{
    line.structValueLine = 0;
    line.jumpTarget = index + 1;
    line.fragment = nullptr;
    // The code below joins these texts and copies them into strings without testing for null, so
    // missing ones become empty first.
    if (line.textA == nullptr) setLineText(line.textA, "");
    if (line.textB == nullptr) setLineText(line.textB, "");
    if (line.textC == nullptr) setLineText(line.textC, "");

    // A text variable with an index names one character and goes on as a scalar target. Without an
    // index the assignment replaces the whole buffer.
    const ScriptVariable* named = variableNamed(function, line.textA);
    if (named != nullptr && named->type == kVarText && std::strchr(line.textA, '[') == nullptr)
        return compileTextAssignment(function, line);

    if (isStructAssignment(function, line)) return compileStructAssignment(function, index, line, errorsAtLineStart);

    // Scalar value: ++ and -- add or subtract 1; *= and /= become a plain
    // assignment of the product or quotient with the target.
    const std::string op = line.textB;
    if (op == "++") {
        setLineText(line.textB, "+=");
        setLineText(line.textC, "1");
    } else if (op == "--") {
        setLineText(line.textB, "-=");
        setLineText(line.textC, "1");
    } else if (op == "*=" || op == "/=") {
        // The product or quotient is joined from source text, before textA is translated, so the
        // target is not translated twice. For example x *= y+1 becomes x = (x)*(y+1).
        std::string combined = std::string("(") + line.textA + ")" + op[0] + "(" + line.textC + ")";
        setLineText(line.textB, "=");
        setLineText(line.textC, combined);
    }
    setLineText(line.textA, translateExpression(function, line.textA));
    // The flag is cleared after the target was translated, so what is read below tells only about
    // the value text.
    function->usesStringIntrinsic = 0;
    if (!isEmptyText(line.textC)) setLineText(line.textC, translateExpression(function, line.textC));
    line.exprC = buildScalarExpr(function, line.textA);

    if (function->usesStringIntrinsic) {  // the closure runs the intrinsic from the tree
        annotate(function, line.exprC);
        line.exprA = buildScalarExpr(function, line.textC);
        annotate(function, line.exprA);
        return LineResult::Done;
    }

    // The target is examined from level -1 and the value from level 1, and the level left by the
    // target becomes targetClass. The two field flags are cleared only here, so a text or array
    // field in the target also keeps the value from being lowered. The changed kind then makes
    // chooseClosures pass over the line.
    function->nativeLevel = -1;
    function->stackFormAllowed = 1;
    function->textFieldSeen = 0;
    function->arrayFieldSeen = 0;
    function->callCount = 0;
    function->callLimit = 2;
    annotate(function, line.exprC);
    // callLimit is raised to 2 only while one tree is annotated and goes back to 1 afterwards, the
    // value other statements work with.
    function->callLimit = 1;
    if (function->textFieldSeen) line.kind = TYPE_OPERATIONCHST;
    else if (function->arrayFieldSeen) line.kind = TYPE_OPERATIONTABST;
    const int targetClass = function->nativeLevel;
    const int targetStack = function->stackFormAllowed;

    function->stackFormAllowed = 1;
    line.exprA = buildScalarExpr(function, line.textC);
    if (line.exprA == nullptr) return LineResult::Done;
    function->nativeLevel = 1;
    function->callCount = 0;
    function->callLimit = 2;
    annotate(function, line.exprA);
    function->callLimit = 1;
    if (function->textFieldSeen) line.kind = TYPE_OPERATIONCHST;
    else if (function->arrayFieldSeen) line.kind = TYPE_OPERATIONTABST;
    else lowerAssignment(function, index, line, targetClass, targetStack);
    return LineResult::Done;
}

// ---- conditions, loops, switches ----------------------------------------------

void compileCondition(ScriptFunction* function, int index, ScriptLine& line)
{
    // The condition as written is kept for the error message, since textB holds token text by the
    // time a missing end is found.
    const std::string written = line.textB != nullptr ? line.textB : "";
    // The condition of an if keeps its blanks from the source; names and
    // numbers are resolved without them, as in every other statement.
    std::string condition = written;
    stripBlanksOutsideLiterals(condition.data());
    // The stripping shortens the characters in place but does not tell the string, so its size is
    // cut to the new terminator.
    condition.resize(std::strlen(condition.c_str()));
    setLineText(line.textB, translateCondition(function, condition.c_str()));
    line.exprA = buildConditionExpr(function, line.textB);
    function->nativeLevel = 1;
    function->stackFormAllowed = 1;
    function->textFieldSeen = 0;
    function->callCount = 0;
    function->callLimit = 0;  // any call keeps the condition on the tree path
    annotate(function, line.exprA);
    function->callLimit = 1;

    line.elseTarget = -1;
    int depth = 1;
    int j = index + 1;
    for (; j < function->lineCount; ++j) {
        // Comparing with the plain kinds is enough because the scan only looks ahead: the lines
        // there have not been compiled yet, so none of them is a TYPE_CONDITIONCODE already. For
        // the same reason the fast comparison kinds are assigned only after all lines are done.
        const int kind = function->lines[j].kind;
        if (kind == TYPE_CONDITION) depth++;
        else if (kind == TYPE_FINCONDITION) depth--;
        else if (kind == TYPE_ELSE && depth == 1) line.elseTarget = j + 1;
        if (depth == 0) break;
    }
    if (depth != 0) {
        reportCompileError(kMsgIfElse, written.c_str());
        return;
    }
    // A false condition jumps past the ELSE into the else block, or past the block.
    line.jumpTarget = line.elseTarget >= 0 ? line.elseTarget : j + 1;

    // A text field, a call or a level that dropped to zero or below keeps the condition on its
    // tree. The jump targets are already set, so leaving here still gives a complete line.
    if (function->textFieldSeen || function->nativeLevel <= 0 || function->callCount != 0) return;
    if (line.exprA == nullptr || line.exprA->kind == kExprKindUnset) return;
    if (bothOperandsHaveCells(line.exprA)) return;  // becomes CONDITIONQ / CONDITIONQF instead
    if (useOpListInterpreter.load() == 0) {
        if (function->stackFormAllowed && installedBackEnd.compileConditionLine != nullptr)
            installedBackEnd.compileConditionLine(function, &line);
        return;
    }
    if (!lowering() || installedLowering.lowerCondition == nullptr) return;
    // The kind is provisional. If the lowering produces nothing, the list is deleted and the line
    // goes back to TYPE_CONDITION with its tree intact.
    line.kind = TYPE_CONDITIONCODE;
    line.opListA = installedLowering.newOpList(function);
    function->boolTempCount = 0;
    function->intTempCount = 0;
    function->floatTempCount = 0;
    installedLowering.lowerCondition(line.opListA, line.exprA);
    if (installedLowering.isEmpty(line.opListA)) {  // no truth value to run: keep the tree
        installedLowering.deleteOpList(line.opListA);
        line.opListA = nullptr;
        line.kind = TYPE_CONDITION;
    }
    resetRunMarkers();
}

// The step of a for header: "++", "--", or += / -= and the digits after it.
int forStepOf(const char* step)
{
    if (step == nullptr) return 0;
    if (std::strcmp(step, "++") == 0) return 1;
    if (std::strcmp(step, "--") == 0) return -1;
    if ((step[0] == '+' || step[0] == '-') && step[1] == '=') {
        int value = 0;
        int digits = 0;
        // At most nine digits are read, so the value stays within 999999999 and cannot overflow an
        // int. "+=3" gives 3, "-=2" gives -2 and "+=n" gives 1.
        for (const char* p = step + 2; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits)
            value = value * 10 + (*p - '0');
        if (digits == 0) value = 1;  // a step that is not a number moves by one
        return step[0] == '+' ? value : -value;
    }
    return 0;
}

// A for header uses all four texts: A is the step, B the loop variable, C the start value and D
// the condition. Their trees are exprA for the variable, exprB for the start and exprC for the
// condition, and the step is kept as a plain number in forStep.
void compileForLoop(ScriptFunction* function, int index, ScriptLine& line)
{
    setLineText(line.textD, translateCondition(function, line.textD != nullptr ? line.textD : ""));
    setLineText(line.textC, translateExpression(function, line.textC != nullptr ? line.textC : ""));
    setLineText(line.textB, translateExpression(function, line.textB != nullptr ? line.textB : ""));
    function->callLimit = 1;
    line.exprA = buildScalarExpr(function, line.textB);
    annotate(function, line.exprA);
    line.exprB = buildScalarExpr(function, line.textC);
    annotate(function, line.exprB);
    line.exprC = buildConditionExpr(function, line.textD);
    annotate(function, line.exprC);
    line.forStep = forStepOf(line.textA);

    int depth = 1;
    int j = index + 1;
    for (; j < function->lineCount; ++j) {
        const int kind = function->lines[j].kind;
        if (kind == TYPE_FOR) depth++;
        else if (kind == TYPE_NEXT || kind == TYPE_NEXTFAST || kind == TYPE_NEXTFASTFIXED) depth--;
        if (depth == 0) break;
    }
    if (depth != 0) return;  // no closing NEXT: the line is left as it is
    line.jumpTarget = j + 1;
    ScriptLine& next = function->lines[j];
    const ScriptExprNode* condition = line.exprC;
    // The fast kinds need an int cell for the variable and a "<" against another int cell, so i<=n
    // stays TYPE_FOR. With such a condition, a start of 0 gives the FIXED pair and a start read
    // from a variable gives the other. The FOR and its NEXT must change together, since they are
    // two halves of one loop form.
    if (line.exprA != nullptr && line.exprA->intCell != nullptr && condition != nullptr && condition->kind == EXPR_LT &&
        condition->right != nullptr && condition->right->intCell != nullptr) {
        if (line.exprB != nullptr && line.exprB->kind == EXPR_INT_LITERAL) {
            next.kind = TYPE_NEXTFASTFIXED;
            line.kind = TYPE_FORFASTFIXED;
        } else {
            next.kind = TYPE_NEXTFAST;
            line.kind = TYPE_FORFAST;
        }
    }
}

// The condition always runs from its tree at this stage, and retypeFastComparisons may give the
// loop a faster kind later. A while without its end gets lineCount as its target, which leaves the
// function when the condition fails.
void compileWhile(ScriptFunction* function, int index, ScriptLine& line)
{
    setLineText(line.textB, translateCondition(function, line.textB != nullptr ? line.textB : ""));
    function->textFieldSeen = 0;
    line.exprA = buildConditionExpr(function, line.textB);
    annotate(function, line.exprA);
    int depth = 1;
    int j = index + 1;
    for (; j < function->lineCount; ++j) {
        const int kind = function->lines[j].kind;
        if (kind == TYPE_WHILE) depth++;
        else if (kind == TYPE_ENDWHILE) depth--;
        if (depth == 0) break;
    }
    line.jumpTarget = j < function->lineCount ? j + 1 : function->lineCount;
}

// Running into an ELSE means that the true branch has finished, so the line jumps past the end of
// the whole block. Nested ifs are counted, so the end that is found belongs to this ELSE. If there
// is none, the target is lineCount.
void compileElse(ScriptFunction* function, int index, ScriptLine& line)
{
    int depth = 1;
    int j = index + 1;
    for (; j < function->lineCount; ++j) {
        const int kind = function->lines[j].kind;
        if (kind == TYPE_CONDITION) depth++;
        else if (kind == TYPE_FINCONDITION) depth--;
        if (depth == 0) break;
    }
    line.jumpTarget = j < function->lineCount ? j + 1 : function->lineCount;
    resetRunMarkers();
}

// ---- call statements ----------------------------------------------------------

// The variable reference of a method token: the text after its ':' without
// the argument parentheses at its end.
std::string methodVariableToken(const char* token)
{
    const char* colon = std::strchr(token, ':');
    std::string rest = colon != nullptr ? colon + 1 : "";
    int depth = 0;
    int lastOpen = -1;
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == 'T' && i + 1 < rest.size()) {
            ++i;  // a binding-table entry number may be any byte
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') {
            // Each group opened at depth zero replaces the one before, so the last group wins and
            // parentheses inside an earlier index do not hide the arguments.
            if (depth == 0) lastOpen = static_cast<int>(i);
            depth++;
        } else if (c == ')') depth--;
    }
    // The cut is made only when the text ends with a parenthesis. A reference that ends in an
    // index, even one with parentheses inside it, is kept whole.
    if (lastOpen >= 0 && !rest.empty() && rest.back() == ')') rest.resize(static_cast<size_t>(lastOpen));
    return rest;
}

// translateMethodCall turns the statement into a method token. A token that starts with N sets a
// vector and becomes TYPE_VECINIT with an argument list in exprA. Any other token simply replaces
// textB and the line keeps its kind.
void compileMethodStatement(ScriptFunction* function, ScriptLine& line, const std::string& name)
{
    const char* token = translateMethodCall(function, line.textB);
    if (token == nullptr) {
        reportCompileError(suggestFunctionName(function, kMsgUnknownCall, name.c_str()), line.textB);
        return;
    }
    // The token stands in the function's methodText, which the next method call overwrites, so it
    // is copied before anything else is translated.
    const std::string method = token;
    if (method[0] != 'N') {
        setLineText(line.textB, method);
        return;
    }
    // Zero or Init of a vector: the three values are bound to three float
    // cells of a temporary callee, as the run time binds them again.
    line.kind = TYPE_VECINIT;
    // The cast matters where char is signed: the byte 128 would read as -128 there and never
    // compare equal.
    const bool zero = method.size() > 1 && static_cast<unsigned char>(method[1]) == 128;
    std::string arguments;
    if (zero) {
        arguments = "0,0,0";
    } else {
        const std::string variable = methodVariableToken(method.c_str());
        const size_t colon = method.find(':');
        // What follows the colon and the variable reference is the argument group. If that rest is
        // "(1,2,3)", the outer parentheses are dropped and "1,2,3" goes to buildArgumentList.
        std::string call = colon != std::string::npos ? method.substr(colon + 1 + variable.size()) : "";
        if (call.size() >= 2 && call.front() == '(' && call.back() == ')') arguments = call.substr(1, call.size() - 2);
    }
    // The argument builder needs a callee for parameter types and cells, so one with three float
    // parameters is made up here. It borrows the machine and the globals from the function and
    // owns neither. It is freed once the list is built, so the nodes' bindings to its cells end
    // there and the run time has to bind the values anew before using them.
    ScriptFunction* cells = static_cast<ScriptFunction*>(std::malloc(sizeof(ScriptFunction)));
    if (cells == nullptr) std::abort();
    initScriptFunction(cells);
    cells->machine = function->machine;
    cells->globalCountSeen = function->globalCountSeen;
    cells->globalsRef = function->globalsRef;
    cells->paramCount = 3;
    for (int k = 0; k < 3; ++k) cells->params[k].type = kVarFloat;
    line.exprA = arguments.empty() ? nullptr : buildArgumentList(function, cells, arguments.c_str());
    std::free(cells);
    const std::string variable = methodVariableToken(method.c_str());
    setLineText(line.textB, variable);
    setLineText(line.textA, variable);  // the vector initialisation reads its target here
}

// This decides how a call line runs once its node is built. A call that cannot be lowered keeps
// its tree and ends the current run of merged calls, while consecutive native calls are gathered
// in the list of the first one, the owner.
void lowerCallLine(ScriptFunction* function, int index, ScriptLine& line, ScriptFunction* callee, bool hasArguments)
{
    ScriptExprNode* node = line.exprA;
    // The native path makes the argument set-up (and a native's call) a
    // fragment; consecutive native calls merge like lowered ones.
    const bool nativeCode = useOpListInterpreter.load() == 0;
    line.jumpTarget = index + 1;
    if ((!nativeCode && !lowering()) || node == nullptr || node->kind != EXPR_CALL) {
        resetRunMarkers();
        return;
    }
    // With no arguments there is nothing to set up, so a callee with fixed parameters gets the
    // shorter kind without a list. A variadic callee keeps the general form.
    if (!hasArguments) {
        if (!callee->variadic) line.kind = TYPE_ACTIONCODEVOID;
        resetRunMarkers();
        return;
    }
    if (nativeCode ? installedBackEnd.callLineCompilable == nullptr || installedBackEnd.compileCallLine == nullptr ||
                         !installedBackEnd.callLineCompilable(function, callee, node->link)
                   : !callArgumentsLowerable(function, callee, node->link)) {
        resetRunMarkers();
        return;
    }
    if (nativeCode) {
        // The run markers are left untouched on this path, unlike on the other early exits, so the
        // back end can continue a run through compileRunState.
        installedBackEnd.compileCallLine(function, index, &line, function, callee, node->link);
        return;
    }
    const OpListLowering& l = installedLowering;
    ScriptOpList* list = l.newOpList(function);
    function->intTempCount = 0;
    function->floatTempCount = 0;
    if (l.lowerCallStatement) l.lowerCallStatement(list, function, callee, node->link);
    if (l.isEmpty(list)) {  // nothing to run before the call
        l.deleteOpList(list);
        resetRunMarkers();
        return;
    }
    // A script function's list prepares the arguments and the line itself still makes the call.
    // Such a line cannot join a run, so the markers are reset.
    if (callee->nativeKind == 0) {
        line.opListA = list;
        line.kind = TYPE_ACTIONCODE;
        resetRunMarkers();
        return;
    }
    const int owner = runState.runOwnerLine;
    if (runState.runLastLine == index - 1 && owner >= 0 && owner < index && function->lines[owner].opListA != nullptr) {
        line.kind = TYPE_MERGED;
        if (l.appendOpListCopy) l.appendOpListCopy(function->lines[owner].opListA, list);
        function->lines[owner].jumpTarget = index + 1;
        l.deleteOpList(list);  // its operations now run from the owner's list
    } else {
        line.opListA = list;
        line.kind = TYPE_OPGENERATED;
        runState.runOwnerLine = index;
    }
    runState.runLastLine = index;
}

// The called name is tried as a string intrinsic first, then as a script function, and last as a
// method of a variable. An intrinsic therefore wins over a function of the same name. Each form
// puts its own token text into textB.
void compileCallStatement(ScriptFunction* function, int index, ScriptLine& line)
{
    if (line.textB == nullptr) setLineText(line.textB, "");
    stripBlanksAndEscapes(line.textB);
    const std::string statement = line.textB;
    const size_t open = statement.find('(');
    const std::string name = statement.substr(0, open);
    const int calleeIndex = findScriptFunctionIndex(function, name.c_str());
    const int intrinsic = findStringIntrinsic(function, name.c_str());
    const char* inner = getParenContents(workspaceOf(function), line.textB);
    // The argument text is copied because textB, from which it is taken, is replaced below.
    const std::string argumentText = inner != nullptr ? inner : "";

    if (intrinsic >= 0) {
        std::string converted = convertIntrinsicArguments(function, intrinsic, argumentText.c_str());
        std::string text = "X";
        text += static_cast<char>(intrinsic + 128);
        text += "(" + converted + ")";
        setLineText(line.textB, text);
        resetRunMarkers();
        return;
    }
    ScriptFunction* callee = calleeIndex >= 0 ? listFunctionAt(function, calleeIndex) : nullptr;
    if (callee == nullptr) {
        compileMethodStatement(function, line, name);
        resetRunMarkers();
        return;
    }

    std::string converted = callee->variadic ? convertArgumentsUnchecked(function, calleeIndex, argumentText.c_str())
                                             : convertCallArguments(function, calleeIndex, argumentText.c_str());
    std::string text = "F";
    // The function index is split into two bytes of 128 or more, so neither can be mistaken for a
    // bracket, a quote or the end of the text. Index 300 gives 300/127 = 2 and 300%127 = 46, hence
    // the bytes 130 and 174.
    text += static_cast<char>(calleeIndex / 127 + 128);
    text += static_cast<char>(calleeIndex % 127 + 128);
    text += "(" + converted + ")";
    setLineText(line.textB, text);

    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_CALL;
    node->index = calleeIndex;
    line.exprA = node;
    if (callee->parallel) {  // started on a parallel slot; takes no arguments
        line.kind = TYPE_RUNNABLE;
        resetRunMarkers();
        return;
    }
    // The node gets its own malloc copy of the argument text, independent of the line's texts.
    node->text = static_cast<char*>(std::malloc(converted.size() + 1));
    if (node->text == nullptr) std::abort();
    std::memcpy(node->text, converted.c_str(), converted.size() + 1);
    // A call of the function itself becomes a recursive call only if the function is marked
    // recursive. It still gets its argument list below but is not lowered.
    if (callee == function && function->recursive) {
        line.kind = TYPE_ACTIONREC;
        node->kind = EXPR_RECURSIVE_CALL;
    }
    const bool hasArguments = !converted.empty();
    // A variadic callee has no fixed parameters to bind to, so its node keeps only the argument
    // text and no list.
    if (!callee->variadic && hasArguments) node->link = buildArgumentList(function, callee, converted.c_str());
    if (node->kind != EXPR_CALL) {
        resetRunMarkers();
        return;
    }
    lowerCallLine(function, index, line, callee, hasArguments);
}

// ---- whole function ------------------------------------------------------------

void prepareLineTexts(ScriptFunction* function, ScriptLine& line)
{
    // Both rewrites work in place on source text, so they must come before the translation into
    // tokens. Character literals go first, and replaceSizeof then sees the text with numbers in
    // their place.
    char** texts[3] = {&line.textA, &line.textB, &line.textC};
    for (char** text : texts) {
        if (isEmptyText(*text)) continue;
        replaceLineCharLiterals(*text);
        replaceSizeof(function, *text);
    }
}

// Every text local without a buffer needs some line that assigns the whole variable, wherever in
// the function it stands. The order of execution is not considered.
void checkPointerLocals(ScriptFunction* function)
{
    if (function->locals == nullptr) return;
    for (int v = 0; v < function->localCount && v < kScriptMaxVariables; ++v) {
        const ScriptVariable& local = function->locals[v];
        if (local.type != kVarText || local.text != nullptr) continue;
        // This is the token text of the whole local, the form textA has after translation, so the
        // check works only once all lines are compiled. A line that assigns one element has more
        // text after the token and does not match.
        const char token[3] = {'V', static_cast<char>(v + 128), '\0'};
        bool assigned = false;
        for (int i = 0; i < function->lineCount && !assigned; ++i) {
            const ScriptLine& line = function->lines[i];
            assigned = line.kind == TYPE_OPERATION && line.textA != nullptr && std::strcmp(line.textA, token) == 0;
        }
        if (!assigned) reportCompileError(kMsgPointerNotInitialized, local.name != nullptr ? local.name : "");
    }
}

// Lists are flattened after the last line is compiled, because a later native call may still
// append its operations to an earlier owner's list.
void flattenLists(ScriptFunction* function)
{
    if (installedLowering.flattenOpList == nullptr) return;
    for (int i = 0; i < function->lineCount; ++i) {
        ScriptLine& line = function->lines[i];
        if (line.opListA == nullptr) continue;
        installedLowering.flattenOpList(line.opListA);
        const bool statementList = line.kind == TYPE_OPGENERATED || line.kind == TYPE_ACTIONCODE ||
                                   line.kind == TYPE_ACTIONCODEVOID || line.kind == TYPE_ACTIONCODELINK;
        if (statementList && installedLowering.trimStatementList != nullptr)
            installedLowering.trimStatementList(line.opListA);
        // An assignment whose list has become empty must lose it here, before chooseClosures runs,
        // so that it gets a tree closure instead of one that reads the list.
        if (installedLowering.isEmpty != nullptr && installedLowering.isEmpty(line.opListA) &&
            line.kind == TYPE_OPERATION) {
            installedLowering.deleteOpList(line.opListA);  // a list that stayed empty
            line.opListA = nullptr;
        }
    }
}

// Comparisons of two int cells or two float cells get kinds of their own. This has to wait until
// every line is compiled, because the scans for block ends count only the plain kinds. Conditions
// that were lowered are TYPE_CONDITIONCODE by now and are not touched.
void retypeFastComparisons(ScriptFunction* function)
{
    for (int i = 0; i < function->lineCount; ++i) {
        ScriptLine& line = function->lines[i];
        if (line.kind == TYPE_CONDITION) {
            if (line.exprA == nullptr || !isComparisonKind(line.exprA->kind)) continue;
            const int cells = directCellClass(line.exprA);
            if (cells == 1) line.kind = TYPE_CONDITIONQ;
            else if (cells == 2) line.kind = TYPE_CONDITIONQF;
        } else if (line.kind == TYPE_WHILE) {
            if (line.exprA == nullptr || !isComparisonKind(line.exprA->kind)) continue;
            const int cells = directCellClass(line.exprA);
            if (cells == 0) continue;
            line.kind = cells == 1 ? TYPE_WHILEQ : TYPE_WHILEQF;
            int depth = 1;
            for (int j = i + 1; j < function->lineCount; ++j) {
                ScriptLine& close = function->lines[j];
                if (close.kind == TYPE_WHILE || close.kind == TYPE_WHILEQ || close.kind == TYPE_WHILEQF) depth++;
                else if (close.kind == TYPE_ENDWHILE || close.kind == TYPE_ENDWHILEQ || close.kind == TYPE_ENDWHILEQF)
                    depth--;
                if (depth == 0) {
                    // The end line must get the kind that matches its while, int or float, so the
                    // two are changed in the same step.
                    close.kind = cells == 1 ? TYPE_ENDWHILEQ : TYPE_ENDWHILEQF;
                    break;
                }
            }
        }
    }
}

// Each line that is still TYPE_OPERATION gets its closure from the table of the active back end.
// The choice depends on the trees, the op list and the operator as the earlier passes left them,
// so nothing may change those afterwards.
void chooseClosures(ScriptFunction* function)
{
    const bool opLists = useOpListInterpreter.load() != 0;
    StatementClosure* table = opLists ? installedClosures.opList : installedClosures.native;
    const int size = table == nullptr ? 0 : opLists ? kOpListClosureCount : kJitClosureCount;
    // The selection is shared by all threads, so it shows the table of whichever compile stored it
    // last.
    if (table != nullptr) selectedClosureTable.store(table);
    // Without the native back end the lines stay on their trees, whose
    // entries both tables share.
    const auto choose = opLists || installedBackEnd.chooseClosureIndex == nullptr ? chooseClosureIndex
                                                                                  : installedBackEnd.chooseClosureIndex;
    for (int i = 0; i < function->lineCount; ++i) {
        ScriptLine& line = function->lines[i];
        if (line.kind != TYPE_OPERATION) continue;
        line.ownerFunction = function;
        line.closureIndex = choose(&line);
        // An index has meaning only together with its table, since entries from 17 on differ: 17
        // is the op-list assignment in one and the native assignment in the other. An index of -1
        // or one beyond the table leaves the closure null.
        line.closure = line.closureIndex >= 0 && line.closureIndex < size ? table[line.closureIndex] : nullptr;
    }
}

// Compiles line `index`; false when the compilation of the function ends there.
bool compileLine(ScriptFunction* function, int index)
{
    ScriptLine& line = function->lines[index];
    setMessageLine(static_cast<int>(line.sourceLine));
    line.exprA = nullptr;
    line.exprC = nullptr;
    line.fragmentLength = 0;
    prepareLineTexts(function, line);
    // Scratch texts last for one line at most. Anything a line needs for longer must be copied
    // into its own texts or nodes.
    freeScratchTexts(workspaceOf(function));
    const int errorsAtLineStart = compileErrorCount;
    bool goOn = true;
    switch (line.kind) {
    case TYPE_OPERATION: goOn = compileAssignment(function, index, line, errorsAtLineStart) == LineResult::Done; break;
    case TYPE_CONDITION: compileCondition(function, index, line); break;
    case TYPE_RETOUR:
        setLineText(line.textC, translateExpression(function, line.textC != nullptr ? line.textC : ""));
        line.exprA = buildScalarExpr(function, line.textC);
        annotate(function, line.exprA);
        break;
    case TYPE_ACTION: compileCallStatement(function, index, line); break;
    case TYPE_FINCONDITION: resetRunMarkers(); break;
    case TYPE_FOR: compileForLoop(function, index, line); break;
    // The two fast kinds have to be listed here because compileForLoop has already retyped the
    // closing NEXT by the time the loop reaches it.
    case TYPE_NEXT:
    case TYPE_NEXTFAST:
    case TYPE_NEXTFASTFIXED:
        setLineText(line.textB, translateExpression(function, line.textB != nullptr ? line.textB : ""));
        break;
    case TYPE_SWITCH:
    case TYPE_CASE:
        setLineText(line.textB, translateExpression(function, line.textB != nullptr ? line.textB : ""));
        line.exprA = buildScalarExpr(function, line.textB);
        annotate(function, line.exprA);
        break;
    case TYPE_ELSE: compileElse(function, index, line); break;
    case TYPE_WHILE: compileWhile(function, index, line); break;
    default: break;
    }
    return goOn;
}

}  // namespace

// The setters copy the whole table with no locking, so they have to run before any thread starts
// to compile.
void setOpListLowering(const OpListLowering& lowering) { installedLowering = lowering; }
void setNativeCodeBackEnd(const NativeCodeBackEnd& backEnd) { installedBackEnd = backEnd; }
const NativeCodeBackEnd& nativeCodeBackEnd() { return installedBackEnd; }
void setStatementClosureTables(const StatementClosureTables& tables)
{
    installedClosures = tables;
    StatementClosure* expected = nullptr;
    // The table is selected only if none was selected before, so giving the tables again does not
    // undo the choice of an earlier compile.
    selectedClosureTable.compare_exchange_strong(expected, tables.opList);
}
const StatementClosureTables& statementClosureTables() { return installedClosures; }
const OpListLowering& opListLowering() { return installedLowering; }
CompileRunState& compileRunState() { return runState; }

// Compiles a parsed script function in place, and does nothing for a native one. The source texts
// are replaced by token text, so a second compile needs freshly parsed lines. Errors are counted
// in compileErrorCount, and only structure errors stop the work early.
void compileScript(ScriptFunction* function)
{
    if (function == nullptr || function->nativeKind != 0) return;
    function->compileEndedEarly = 0;
    function->runShape = 0;  // the lines are made again: the runtime works the shape out anew
    runState.function = function;
    runState.runLastLine = kBeforeFirstLine;
    runState.runOwnerLine = kBeforeFirstLine;
    freeScratchTexts(workspaceOf(function));
    setMessageFunction(function->name);
    if (function->lineCount <= 0 || function->lines == nullptr) {
        runState.function = nullptr;
        return;
    }

    // The temporary cells are made anew and zeroed before any line is lowered, so operations can
    // refer to cells that stay in place for the rest of the compile. Pointers into the old arrays
    // are invalid from here on.
    std::free(function->boolTemps);
    std::free(function->intTemps);
    std::free(function->floatTemps);
    function->boolTemps = static_cast<uint8_t*>(std::calloc(kBoolTempBytes, 1));
    function->intTemps = static_cast<int32_t*>(std::calloc(kIntTempBytes, 1));
    function->floatTemps = static_cast<float*>(std::calloc(kFloatTempBytes, 1));
    if (!function->boolTemps || !function->intTemps || !function->floatTemps) std::abort();

    for (int i = 0; i < function->lineCount; ++i) {
        if (!compileLine(function, i)) {
            // A structure error ends the compilation here: the later lines keep
            // their parsed form without trees or closures. The line loop does
            // nothing for a TYPE_OPERATION line without a closure and the tree
            // evaluators give 0 for a missing tree, so even a run of such a
            // function stays harmless; callers refuse it (compileScriptFunction).
            function->compileEndedEarly = 1;
            freeScratchTexts(workspaceOf(function));
            // Fragments already made are packed all the same: a heap fragment is
            // not executable and must never be called.
            if (useOpListInterpreter.load() == 0 && installedBackEnd.gatherFragments != nullptr)
                installedBackEnd.gatherFragments(function);
            runState.function = nullptr;
            return;
        }
    }
    freeScratchTexts(workspaceOf(function));
    checkPointerLocals(function);  // a compile error whichever back end runs
    // Flattening comes before the closure choice because it can remove an assignment's list.
    // Fragments are gathered last, when every line has its final kind and closure.
    if (useOpListInterpreter.load() != 0) flattenLists(function);
    retypeFastComparisons(function);
    chooseClosures(function);
    if (useOpListInterpreter.load() == 0 && installedBackEnd.gatherFragments != nullptr)
        installedBackEnd.gatherFragments(function);
    runState.function = nullptr;
    setMessageFunction(kMainCodeName);
}

// Success means that this compile added no errors and reached the last line. The count is compared
// with its value before, not with zero, so errors of functions compiled earlier do not make this
// one fail.
bool compileScriptFunction(ScriptFunction* function)
{
    if (function == nullptr) return false;
    const int before = compileErrorCount;
    compileScript(function);
    return compileErrorCount == before && !function->compileEndedEarly;
}

// The structure test comes first because such a line has its own closure whatever its operator and
// cells are. After that the group follows from the operator and the source of the value, and the
// offset from the target's cell. A += on an int cell from the tree gives 3+0 = 3, and on a float
// cell from an op list 20+1 = 21.
int chooseClosureIndex(const ScriptLine* line)
{
    if (line == nullptr) return -1;
    const char* op = line->textB != nullptr ? line->textB : "";
    if (line->structValueLine) return CLOSURE_STRUCT_VALUE;
    if (op[0] == '=' && line->exprA == nullptr) return CLOSURE_TEXT_ALLOCATION;
    if (line->exprC == nullptr && line->exprA == nullptr) return -1;  // nothing to assign to
    const ScriptExprNode* target = line->exprC;
    const int cell = target != nullptr && target->intCell != nullptr     ? 0
                     : target != nullptr && target->floatCell != nullptr ? 1
                                                                         : 2;
    const bool opList = line->opListA != nullptr;
    if (op[0] == '=') return (opList ? CLOSURE_OP_LIST_ASSIGN : CLOSURE_TREE_ASSIGN) + cell;
    if (op[0] == '+' && op[1] == '=') return (opList ? CLOSURE_OP_LIST_ADD : CLOSURE_TREE_ADD) + cell;
    if (op[0] == '-' && op[1] == '=') return (opList ? CLOSURE_OP_LIST_SUBTRACT : CLOSURE_TREE_SUBTRACT) + cell;
    // The combined operators were handled above, so a plus here stands for "++", and a minus on
    // the next line for "--".
    if (op[0] == '+') return CLOSURE_INCREMENT + cell;
    if (op[0] == '-') return CLOSURE_DECREMENT + cell;
    return -1;  // no closure applies this operator
}

// Character literals outside quoted texts become decimal numbers, so c=='A' turns into c==65. The
// text is rewritten in its own memory, and only if the result fits in its old length.
void replaceLineCharLiterals(char* text)
{
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kCharLiteralTextLimit)) return;
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\\' && (text[i + 1] == 'n' || text[i + 1] == '"' || text[i + 1] == '\'')) {
            out += c;  // escapes are kept as written, wherever they stand
            out += text[++i];
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted || c != '\'') {
            out += c;
            continue;
        }
        // An escape inside the literal is stepped over as a pair, so the apostrophe in '\'' does
        // not close it early.
        size_t close = i + 1;
        while (close < length && text[close] != '\'') close += text[close] == '\\' && close + 1 < length ? 2 : 1;
        if (close >= length) {  // no closing apostrophe: the rest stays as written
            out.append(text + i, length - i);
            break;
        }
        const char* literal = text + i + 1;
        int code;
        if (literal[0] == '\\' && close - i - 1 >= 2) {
            switch (literal[1]) {
            case '0': code = 0; break;
            case 'n': code = '\n'; break;
            case '"': code = '"'; break;
            case '\'': code = '\''; break;
            // An escape that is not listed gives the code of the backslash itself, which is 92.
            default: code = static_cast<signed char>(literal[0]); break;
            }
        } else {
            // An empty literal gives 0 and a longer one counts by its first character. Bytes above
            // 127 are taken as signed, so the byte 200 becomes -56 whatever the platform's char
            // is.
            code = close == i + 1 ? 0 : static_cast<signed char>(literal[0]);
        }
        out += std::to_string(code);
        i = close;
    }
    // Never longer than the text: a literal of three or more characters
    // becomes at most four digits and a sign.
    if (out.size() <= length) std::memcpy(text, out.c_str(), out.size() + 1);
}

// Each sizeof(name) outside quotes is replaced by a decimal size, with structure names tried
// before variables. If P is a structure of 24 bytes, sizeof(P)+1 becomes 24+1. A name that is
// neither a structure nor a structure variable gives 0.
void replaceSizeof(ScriptFunction* function, char* text)
{
    if (function == nullptr || text == nullptr) return;
    const size_t length = std::strlen(text);
    if (length < static_cast<size_t>(kSizeofMinLength)) return;
    const ScriptStructDef* defs = function->structDefsRef;
    int defCount = function->structCountRef != nullptr ? *function->structCountRef : 0;
    // A function without its own reference to the structure definitions uses those of its machine.
    // The count is taken from the same place, so that it fits the table.
    if (defs == nullptr && function->machine != nullptr) {
        defs = function->machine->structDefs;
        defCount = function->machine->structCount;
    }
    if (defCount > kScriptMaxStructs) defCount = kScriptMaxStructs;
    auto structSize = [&](const ScriptVariable* v) -> int {
        if (v == nullptr || v->type != kVarStruct || defs == nullptr) return 0;
        if (v->structIndex < 0 || v->structIndex >= defCount) return 0;
        return defs[v->structIndex].byteSize;
    };
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
        const char* close = nullptr;
        if (!quoted && std::strncmp(text + i, "sizeof(", 7) == 0) close = std::strchr(text + i + 7, ')');
        // Without a closing parenthesis the word is not replaced, and its characters are copied
        // one by one like any others.
        if (close == nullptr) {
            out += c;
            continue;
        }
        std::string name(text + i + 7, static_cast<size_t>(close - (text + i + 7)));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        int size = -1;
        for (int d = 0; d < defCount && defs != nullptr; ++d)  // the last definition of that name
            if (defs[d].name != nullptr && name == defs[d].name) size = defs[d].byteSize;
        if (size < 0) {
            size = 0;
            int local = findLocalIndex(function, name.c_str());
            if (local >= 0) size = structSize(&function->locals[local]);
            int global = findGlobalVariableIndex(function, name.c_str());
            if (global >= 0 && function->globalsRef != nullptr) size = structSize(&function->globalsRef[global]);
        }
        out += std::to_string(size);
        // The loop goes on after the closing parenthesis, because its own increment steps over it.
        i = static_cast<size_t>(close - text);
    }
    if (out.size() <= length) std::memcpy(text, out.c_str(), out.size() + 1);  // the text's own room
}

// ---- dump ------------------------------------------------------------------------

namespace {

std::string tokenText(const char* text)
{
    char out[2048];
    // The result becomes a std::string on return, so it does not depend on the local buffer.
    return dumpTokenText(text != nullptr ? text : "", out, sizeof out);
}

std::string scalarTree(const ScriptExprNode* node)
{
    char out[4096];
    return dumpExprTree(node, out, sizeof out);
}

std::string argumentList(const ScriptExprNode* first)
{
    std::string s;
    int count = 0;
    // The count limits the walk, so at most four times the parameter limit is printed however long
    // the chain is.
    for (const ScriptExprNode* a = first; a != nullptr && count < kScriptMaxParams * 4; a = a->link, ++count) {
        if (count > 0) s += ' ';
        // An argument with an expression prints its tree, one with only a text prints that in
        // quotes, and a node with neither prints a dash so that positions stay visible.
        if (a->right != nullptr) s += scalarTree(a->right);
        else if (a->text != nullptr) s += "\"" + tokenText(a->text) + "\"";
        else s += "-";
    }
    return s;
}

void dumpText(FILE* out, const char* label, const char* text)
{
    if (text == nullptr) return;
    std::fprintf(out, "    %s %s\n", label, tokenText(text).c_str());
}

void dumpTree(FILE* out, const char* label, const ScriptExprNode* node, int form)
{
    if (node == nullptr) return;
    char text[4096];
    switch (form) {
    // Form 1 is a structure value, 2 a structure target, and any other value a scalar tree. The
    // caller must pass the form the tree was built with.
    case 1: dumpStructTree(node, text, sizeof text); break;
    case 2: dumpStructTarget(node, text, sizeof text); break;
    default: dumpExprTree(node, text, sizeof text); break;
    }
    std::fprintf(out, "    %s %s\n", label, text);
    // A call's arguments hang on its link and are printed on a line of their own, for scalar trees
    // only.
    if (form == 0 && (node->kind == EXPR_CALL || node->kind == EXPR_RECURSIVE_CALL) && node->link != nullptr)
        std::fprintf(out, "    %s-arguments %s\n", label, argumentList(node->link).c_str());
}

}  // namespace

void dumpCompiledFunction(FILE* out, ScriptFunction* function)
{
    if (out == nullptr || function == nullptr) return;
    // A native function has no script lines to show, so it prints a count of 0 and the dump ends
    // after this heading.
    std::fprintf(out, "function %s lines %d%s\n", function->name != nullptr ? function->name : "",
                 function->nativeKind == 0 ? function->lineCount : 0,
                 function->compileEndedEarly ? " ended-early" : "");
    if (function->nativeKind != 0 || function->lines == nullptr) return;
    for (int i = 0; i < function->lineCount; ++i) {
        const ScriptLine& line = function->lines[i];
        std::fprintf(out, "  %d %s jump %d", i, scriptLineKindName(line.kind), line.jumpTarget);
        if (line.kind == TYPE_FOR || line.kind == TYPE_FORFAST || line.kind == TYPE_FORFASTFIXED)
            std::fprintf(out, " step %d", line.forStep);
        // The owner is set when a closure is chosen, so a line without one was never reached by
        // chooseClosures, as after an early end, and prints -1 instead of an index without
        // meaning.
        if (line.kind == TYPE_OPERATION)
            std::fprintf(out, " closure %d", line.ownerFunction != nullptr ? line.closureIndex : -1);
        if (line.opListA != nullptr) std::fprintf(out, " oplist");
        std::fprintf(out, "\n");
        dumpText(out, "A", line.textA);
        dumpText(out, "B", line.textB);
        // The prefix is plain text and must not go through the token printer, which would read its
        // letters as tokens. Only the part after it is token text.
        if (line.textC != nullptr && std::strncmp(line.textC, "malloc(", 7) == 0)
            std::fprintf(out, "    C malloc(%s\n", tokenText(line.textC + 7).c_str());  // text allocation
        else dumpText(out, "C", line.textC);
        dumpText(out, "D", line.textD);
        // Here exprA is a chain of argument nodes and not an expression tree, so it is printed as
        // a list and the tree output below is skipped.
        if (line.kind == TYPE_VECINIT) {
            if (line.exprA != nullptr) std::fprintf(out, "    arguments %s\n", argumentList(line.exprA).c_str());
            continue;
        }
        const bool structLine = line.structValueLine != 0;
        switch (line.kind) {
        case TYPE_FOR:
        case TYPE_FORFAST:
        case TYPE_FORFASTFIXED:
            dumpTree(out, "variable", line.exprA, 0);
            dumpTree(out, "start", line.exprB, 0);
            dumpTree(out, "condition", line.exprC, 0);
            break;
        case TYPE_CONDITION:
        case TYPE_CONDITIONQ:
        case TYPE_CONDITIONQF:
        case TYPE_CONDITIONCODE:
        case TYPE_WHILE:
        case TYPE_WHILEQ:
        case TYPE_WHILEQF: dumpTree(out, "condition", line.exprA, 0); break;
        default:
            dumpTree(out, "value", line.exprA, structLine ? 1 : 0);
            dumpTree(out, "target", line.exprC, structLine ? 2 : 0);
            break;
        }
    }
}
