// The statement layer: a lowered section body statement by statement. The
// control statements (break, continue, discard, the conditional lines, the
// rep and while loops) are written here; assignments hand their expression
// to translateShaderExpression.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

enum StatementRow {
    kRowBreak = 1,
    kRowContinue,
    kRowDiscard,
    kRowEndif,
    kRowElse,
    kRowIf,
    kRowIfBreak,
    kRowIfContinue,
    kRowIfDiscard,
    kRowIfOther,
    kRowEndrep,
    kRowRep,
    kRowEndwhile,
    kRowWhile,
    kRowNoAssignment,
    kRowAssignment,
};

constexpr int kLoopNestingLimit = 4;  // loop variables a0, b1, c2, d3
constexpr size_t kAssignmentPartLimit = 1023;

// The first row of the statement table whose test holds. The keywords of
// break, continue and discard count as whole identifiers (a name such as
// "discarded" is no discard); the other tests are plain substring tests.
StatementRow classifyStatement(const ShaderCompiler* c, const char* s)
{
    bool structured = shaderStructuredFlow(c);  // the rows of the flag form come as single lines
    if (structured && containsShaderWord(s, "break")) return kRowBreak;
    if (structured && containsShaderWord(s, "continue")) return kRowContinue;
    if (structured && containsShaderWord(s, "discard")) return kRowDiscard;
    if (strstr(s, "#endif") && c->conditionalDepth >= 1) return kRowEndif;
    if (strstr(s, "#else")) return kRowElse;
    if (strstr(s, "#if(")) return kRowIf;
    if (strstr(s, "if(")) {
        if (strstr(s, "break")) return kRowIfBreak;
        if (strstr(s, "continue")) return kRowIfContinue;
        if (strstr(s, "discard")) return kRowIfDiscard;
        return kRowIfOther;
    }
    if (strstr(s, "endrep")) return kRowEndrep;
    if (strstr(s, "rep")) return kRowRep;
    if (strstr(s, "endwhile")) return kRowEndwhile;
    if (strstr(s, "while")) return kRowWhile;
    if (!strchr(s, '=')) return kRowNoAssignment;
    return kRowAssignment;
}

// The text between the statement's first "(" and its matching ")".
std::string parenthesised(const char* s) { return std::string(strParenthesesContent(s)); }

// A condition split at its first ">" (or "<"), with a following "=".
struct SplitCondition {
    std::string left, right, op;
    bool ok = false;
};
SplitCondition splitCondition(const std::string& condition)
{
    SplitCondition out;
    size_t at = condition.find('>');
    if (at == std::string::npos) at = condition.find('<');
    if (at == std::string::npos || at > 255) return out;
    out.op = condition.substr(at, 1);
    size_t right = at + 1;
    if (right < condition.size() && condition[right] == '=') {
        out.op += "=";
        right++;
    }
    out.left = condition.substr(0, at);
    out.right = condition.substr(right);
    // One comparison of two operands.
    out.ok =
        !out.left.empty() && !out.right.empty() && (out.left + out.right).find_first_of("&|()<>=") == std::string::npos;
    return out;
}

// The conditional statements of the targets without branches.
void writeFlagConditional(ShaderCompiler* c, const char* s, TextLineList* list, const char* tail)
{
    SplitCondition split = splitCondition(parenthesised(s));
    if (!split.ok) {
        c->conditionError = 1;
        copyShaderText(c->errorText, kShaderErrorTextSize, s);
        return;
    }
    const char* left = resolveShaderOperandPlain(c, split.left.c_str());
    const char* right = resolveShaderOperandPlain(c, split.right.c_str());
    emitStatementf(c, list, "if (%s%s%s)%s", left, split.op.c_str(), right, tail);
}

// The condition of an if or a while line in the target's own form.
std::string conditionLine(ShaderCompiler* c, const char* s)
{
    std::string condition = parenthesised(s);
    if (shaderStructuredFlow(c)) return resolveConditionOperands(c, condition.c_str());
    SplitCondition split = splitCondition(condition);
    if (!split.ok) return condition;
    std::string left = resolveShaderOperandPlain(c, split.left.c_str());
    return left + split.op + resolveShaderOperandPlain(c, split.right.c_str());
}

void closeLoop(ShaderCompiler* c, const char* s, TextLineList* list)
{
    emitShaderLine(c, list, "}");
    c->loopDepth--;
    c->loopBalance--;
    if (c->loopBalance < 0) copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
}

void openRep(ShaderCompiler* c, const char* s, TextLineList* list)
{
    copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
    std::string count = parenthesised(s);
    int n = 0;
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
        !scanShaderInt(count.c_str(), &n)) {
        failShaderStatement(c, s);  // a loop counts a number of times written as a number
    } else if (c->loopDepth < 0 || c->loopDepth >= kLoopNestingLimit) {
        c->loopError = 1;  // a fifth nested loop has no loop variable
    } else {
        char letter = "abcd"[c->loopDepth];
        int d = c->loopDepth;
        emitLinef(c, list, "for (int %c%d=0;%c%d<%d;%c%d++)", letter, d, letter, d, n, letter, d);
        emitShaderLine(c, list, "{");
    }
    c->loopDepth++;
    c->loopBalance++;
}

// ---------------------------------------------------------------------------
// The control statements of the assembly targets. The flag form leaves them
// only single-line conditionals (a break, continue or discard under a
// comparison) and the loops. vs.2.x and ps.2.x have counted loops ("rep" of
// an integer register the stage defines with "defi", at most 255 times),
// "break" and the comparing "break_gt" .. "break_le"; vs.1.1, ps.1.4 and ARB
// programs have no loops at all, and no form has a continue. A fragment is
// discarded with texkill (D3D: a component below zero) or KIL (ARB).

const char* breakComparison(const std::string& op)
{
    if (op == ">") return "gt";
    if (op == ">=") return "ge";
    if (op == "<") return "lt";
    return "le";
}

const char* oppositeOf(const std::string& op)
{
    if (op == ">") return "<=";
    if (op == ">=") return "<";
    if (op == "<") return ">=";
    return ">";
}

bool assemblyLoops(const ShaderCompiler* c) { return isD3DAssembly(c) && c->highLevelShaders; }

void failAssemblyLoop(ShaderCompiler* c, const char* s)
{
    c->loopError = 1;
    copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
}

// "rep i%d" of a new integer register counting n times.
void openAssemblyRep(ShaderCompiler* c, TextLineList* list, int n)
{
    int i = assemblyLoopRegister(c, n);
    if (i < 0) return;
    emitLinef(c, list, "rep i%d", i);
    c->loopDepth++;
    c->loopBalance++;
}

// Discards the fragment where left op right holds.
void writeAssemblyDiscard(ShaderCompiler* c, const char* s, TextLineList* list, const SplitCondition* split)
{
    if (!c->pixelStage) {
        failShaderStatement(c, s);  // a vertex program discards nothing
        return;
    }
    const char* t = takeShaderTemporary(c, "");
    if (!t[0]) return;
    std::string temporary(t);
    if (!split) {  // unconditional
        const char* one = resolveShaderOperandPlain(c, "1.0");
        if (isArbAssembly(c)) {
            emitStatementf(c, list, "KIL -%s", one);
        } else {
            emitStatementf(c, list, "mov %s,-%s", temporary.c_str(), one);
            emitStatementf(c, list, "texkill %s", temporary.c_str());
        }
        return;
    }
    std::string left = resolveShaderOperandPlain(c, split->left.c_str());
    std::string right = resolveShaderOperandPlain(c, split->right.c_str());
    bool greater = split->op[0] == '>';
    bool strict = split->op.size() == 1;
    // The comparison as x - y < 0 (strict) or x - y >= 0.
    const std::string& x = greater == strict ? right : left;
    const std::string& y = greater == strict ? left : right;
    if (isArbAssembly(c)) {
        // SGE / SLT give 1 where the condition holds; KIL of its negation.
        if (strict) emitStatementf(c, list, "SLT %s,%s,%s", temporary.c_str(), x.c_str(), y.c_str());
        else emitStatementf(c, list, "SGE %s,%s,%s", temporary.c_str(), x.c_str(), y.c_str());
        emitStatementf(c, list, "KIL -%s", temporary.c_str());
        return;
    }
    emitStatementf(c, list, "sub %s,%s,%s", temporary.c_str(), x.c_str(), y.c_str());
    if (!strict) {
        // -1 where x - y >= 0, 0 elsewhere.
        std::string one = resolveShaderOperandPlain(c, "1.0");
        std::string zero = resolveShaderOperandPlain(c, "0.0");
        emitStatementf(c, list, "cmp %s,%s,-%s,%s", temporary.c_str(), temporary.c_str(), one.c_str(), zero.c_str());
    }
    emitStatementf(c, list, "texkill %s", temporary.c_str());
}

// The control statements on the assembly targets; false for an assignment.
bool translateAssemblyControl(ShaderCompiler* c, const char* s, int row, TextLineList* list)
{
    switch (row) {
    case kRowIfBreak:
    case kRowIfContinue:
    case kRowIfDiscard: {
        SplitCondition split = splitCondition(parenthesised(s));
        if (!split.ok) {
            c->conditionError = 1;
            copyShaderText(c->errorText, kShaderErrorTextSize, s);
        } else if (row == kRowIfDiscard) {
            writeAssemblyDiscard(c, s, list, &split);
        } else if (row == kRowIfBreak && assemblyLoops(c) && c->loopDepth > 0) {
            std::string left = resolveShaderOperandPlain(c, split.left.c_str());
            std::string right = resolveShaderOperandPlain(c, split.right.c_str());
            emitStatementf(c, list, "break_%s %s,%s", breakComparison(split.op), left.c_str(), right.c_str());
        } else {
            failShaderStatement(c, s);  // no loop to leave, or no continue at all
        }
        return true;
    }
    case kRowRep: {
        copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
        std::string count = parenthesised(s);
        int n = 0;
        if (!assemblyLoops(c)) failAssemblyLoop(c, s);
        else if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
                 !scanShaderInt(count.c_str(), &n) || n > 255)
            failShaderStatement(c, s);
        else if (c->loopDepth >= kLoopNestingLimit) c->loopError = 1;
        else openAssemblyRep(c, list, n);
        return true;
    }
    case kRowWhile: {
        // A loop of at most 255 turns that ends where the condition fails.
        copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
        SplitCondition split = splitCondition(parenthesised(s));
        if (!assemblyLoops(c)) {
            failAssemblyLoop(c, s);
        } else if (!split.ok) {
            c->conditionError = 1;
            copyShaderText(c->errorText, kShaderErrorTextSize, s);
        } else if (c->loopDepth >= kLoopNestingLimit) {
            c->loopError = 1;
        } else {
            std::string left = resolveShaderOperandPlain(c, split.left.c_str());
            std::string right = resolveShaderOperandPlain(c, split.right.c_str());
            openAssemblyRep(c, list, 255);
            emitStatementf(c, list, "break_%s %s,%s", breakComparison(oppositeOf(split.op)), left.c_str(),
                           right.c_str());
        }
        return true;
    }
    case kRowEndrep:
    case kRowEndwhile:
        if (!assemblyLoops(c)) {
            failAssemblyLoop(c, s);
            return true;
        }
        emitShaderLine(c, list, "endrep");
        c->loopDepth--;
        c->loopBalance--;
        if (c->loopBalance < 0) copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
        return true;
    case kRowIf:
    case kRowElse:
    case kRowEndif:
    case kRowIfOther:
        // The flag form leaves no branch; one that reaches here cannot be written.
        c->conditionError = 1;
        copyShaderText(c->errorText, kShaderErrorTextSize, s);
        return true;
    case kRowNoAssignment:
        if (containsShaderWord(s, "discard")) writeAssemblyDiscard(c, s, list, nullptr);
        else if (containsShaderWord(s, "break") && assemblyLoops(c) && c->loopDepth > 0)
            emitShaderLine(c, list, "break");
        else failShaderStatement(c, s);
        return true;
    default: return false;
    }
}

// A write mask: letters of xyzw / rgba, no component twice.
bool validWriteMask(const char* destination)
{
    int dot = shaderOperandFindChar(destination, '.');
    if (dot < 0) return true;
    static const char kXyzw[] = "xyzw";
    static const char kRgba[] = "rgba";
    bool seen[4] = {};
    for (const char* p = destination + dot + 1; *p; p++) {
        const char* xyzw = strchr(kXyzw, *p);
        const char* rgba = strchr(kRgba, *p);
        int k = xyzw ? (int)(xyzw - kXyzw) : rgba ? (int)(rgba - kRgba) : -1;  // x and r are one component
        if (k < 0 || seen[k]) return false;
        seen[k] = true;
    }
    return true;
}

void declareIfNew(ShaderCompiler* c, const char* destination)
{
    if (findDeclaredLocal(c, destination) < 0) declareShaderVariable(c, destination);
}

bool isWholeFloatCall(const char* expression)
{
    return strStartsWithCall(expression, "float") && strIsWrappedInParentheses(expression + 5);
}

void addFloatVariable(ShaderCompiler* c, const char* name)
{
    int i = c->floatVariableCount;
    if (strlen(name) >= (size_t)kShaderNameSize || !shaderTableReserve(c->floatVariables, i + 1)) {
        setShaderSyntaxError(c, c->currentStatement);
        return;
    }
    copyShaderText(c->floatVariables[i].text, kShaderNameSize, name);
    c->floatVariableCount++;
}

void addVectorVariable(ShaderCompiler* c, const char* name)
{
    for (int i = 0; i < c->vectorVariableCount; i++)
        if (strcmp(c->vectorVariables[i].text, name) == 0) return;
    int i = c->vectorVariableCount;
    if (strlen(name) >= (size_t)kShaderNameSize || !shaderTableReserve(c->vectorVariables, i + 1)) {
        setShaderSyntaxError(c, c->currentStatement);
        return;
    }
    copyShaderText(c->vectorVariables[i].text, kShaderNameSize, name);
    c->vectorVariableCount++;
}

void setStatementFloor(ShaderCompiler* c) { c->tempFloor = c->routineBody ? c->savedTempFloor : c->tempFloorBase; }

void clearStatementSwitches(ShaderCompiler* c)
{
    c->statementSwitch = 0;
    c->scalarStatement = 0;
    c->floatDeclared = 0;
    c->floatDeclaredName[0] = 0;
    c->selfReference = 0;
    c->floatDestination = 0;
    c->destinationAliased = 0;
    c->outputDestination = 0;
}

// A one-component result moved into a wider GLSL destination: GLSL assigns
// no float to a vector, so the component is repeated (r3.x into r3 is
// r3.xxxx) and a literal or a float is made the vector.
std::string widenedGlslResult(ShaderCompiler* c, const char* destination, const char* result)
{
    if (isFloatVariable(c, destination)) return result;
    int width = operandSwizzleLength(destination);
    if (width < 0) width = 4;
    if (width <= 1) return result;
    if (operandSwizzleLength(result) == 1) {
        std::string out(result);
        out.append((size_t)width - 1, out.back());
        return out;
    }
    bool number = isFloatLiteral(result) || (result[0] == '-' && isFloatLiteral(result + 1));
    if (number || isFloatVariable(c, result)) return "vec" + std::to_string(width) + "(" + result + ")";
    return result;
}

// The move of a result into its destination when they differ.
void writeResult(ShaderCompiler* c, TextLineList* list, const char* destination, const char* result)
{
    if (!c->routineBody) releaseAllTempRegisters(c);
    if (strcmp(result, destination) == 0) return;
    if (!result[0] && c->syntaxError) return;  // a refused expression: no move of nothing
    if (c->target == 2) emitCpuOperation(c, 0, destination, result, nullptr);  // MOV
    else if (c->target == 0 && !c->shaderModel3) emitStatementf(c, list, "mov %s,%s", destination, result);
    else if (c->target == 1 && !c->highLevelShaders) emitStatementf(c, list, "MOV %s,%s", destination, result);
    else if (c->target == 1)
        emitStatementf(c, list, "%s = %s", destination, widenedGlslResult(c, destination, result).c_str());
    else emitStatementf(c, list, "%s = %s", destination, result);
}

void translateAssignment(ShaderCompiler* c, const char* s, TextLineList* list)
{
    copyShaderText(c->currentStatement, kShaderErrorTextSize, s);
    const char* equals = strchr(s, '=');
    std::string destination(s, (size_t)(equals - s));
    std::string expression(equals + 1);
    if (destination.empty() || expression.empty() || destination.size() > kAssignmentPartLimit ||
        expression.size() > kAssignmentPartLimit) {
        failShaderStatement(c, s);  // an assignment names its destination and its value
        return;
    }
    const char* d = destination.c_str();
    const char* e = expression.c_str();
    char buffer[kShaderOperandSize];

    // A matrix: the constructor line declares it under its own name.
    if (strstr(e, "mat") && strCountChar(e, '(') == 1 && strCountChar(e, ')') == 1 && !strstr(e, "_mat")) {
        c->operandWidth = 4;
        if (c->highLevelShaders) {
            addVectorVariable(c, d);
            if (!copyShaderText(buffer, kShaderOperandSize, d)) markTempStringFault();
            c->statementSwitch = 1;
            translateShaderExpression(c, e, buffer, list);
            clearStatementSwitches(c);
        }
        declareIfNew(c, d);
        return;
    }

    // A scalar: declared once as a float under its own name.
    bool destinationSwizzled = shaderOperandFindChar(d, '.') >= 0;
    // The assembly targets have no floats: a scalar is a register like any value.
    if ((strstr(e, "float") || isScalarOperand(c, e)) && !destinationSwizzled && !isAssemblyTarget(c)) {
        c->operandWidth = 1;
        if (c->highLevelShaders) {
            bool declaredNow = false;
            if (!isFloatVariable(c, d)) {
                // A float constructor line declares the name itself ("float f = float( x )").
                if (isWholeFloatCall(e)) copyShaderText(c->floatDeclaredName, kShaderNameSize, d);
                // GL lines get their ";" when joined, high-level statements when emitted.
                else emitStatementf(c, list, c->target == 1 || c->highLevelStatements ? "float %s" : "float %s;", d);
                addFloatVariable(c, d);
                declaredNow = true;
            }
            setStatementFloor(c);
            c->statementSwitch = 1;
            c->scalarStatement = 1;
            c->floatDeclared = declaredNow ? 1 : 0;
            if (!copyShaderText(buffer, kShaderOperandSize, d)) markTempStringFault();
            const char* result = translateShaderExpression(c, e, buffer, list);
            writeResult(c, list, buffer, result);
            clearStatementSwitches(c);
        }
        declareIfNew(c, d);
        return;
    }

    // Any other assignment.
    c->selfReference = (strstr(e, d) != nullptr || isShaderRoutineName(c, d)) ? 1 : 0;
    c->outputDestination = (destination == "Out" || destination == "Depth") ? 1 : 0;
    c->floatDestination = isFloatVariable(c, d) ? 1 : 0;
    c->scalarStatement = c->floatDestination;
    if (!validWriteMask(d)) c->modifierError = 1;  // the translation goes on
    c->destinationAliased = (isRegisterAliasOperand(c, d) || c->selfReference) ? 1 : 0;
    if (!copyShaderText(buffer, kShaderOperandSize, resolveShaderOperand(c, d, 1))) markTempStringFault();
    c->operandWidth = getSwizzleWidth(c, buffer);
    setStatementFloor(c);
    c->statementSwitch = 1;
    const char* result = translateShaderExpression(c, e, buffer, list);
    writeResult(c, list, buffer, result);
    clearStatementSwitches(c);
    declareIfNew(c, d);
}

}  // namespace

void reserveNamedRegisters(ShaderCompiler* c, const char* statement)
{
    // A register the script names is never handed out as an expression
    // temporary, even before the statement that names it is translated.
    for (const char* p = statement; *p; p++) {
        bool start = p == statement || !((p[-1] >= 'a' && p[-1] <= 'z') || (p[-1] >= 'A' && p[-1] <= 'Z') ||
                                         (p[-1] >= '0' && p[-1] <= '9') || p[-1] == '_' || p[-1] == '.');
        if (!start || p[0] != 'r' || p[1] < '0' || p[1] > '9') continue;
        std::string word;
        for (const char* q = p; (*q >= '0' && *q <= '9') || *q == 'r'; q++) word += *q;
        resolveShaderOperand(c, word.c_str(), 1);
    }
}

void translateSectionBody(ShaderCompiler* c, const char* text, TextLineList* list)
{
    TextLineList* previous = c->currentList;
    c->currentList = list;
    c->loopDepth = 0;
    c->conditionalDepth = 0;
    c->routineBody = 0;
    std::vector<std::string> statements = splitShaderStatements(text);
    c->nameCheck = 0;
    // Every register the section names is taken before any name is bound:
    // a variable never gets a register a later statement names (the flag
    // form's r9 to r11 among them).
    for (const std::string& s : statements) {
        resetTempStrings();
        reserveNamedRegisters(c, s.c_str());
        checkTempStrings(c, s.c_str());
    }
    for (const std::string& s : statements) {
        resetTempStrings();
        declareAssignedOperands(c, s.c_str());
        checkTempStrings(c, s.c_str());
    }
    c->nameCheck = 1;
    for (size_t i = 0; i < statements.size(); i++) {
        const char* s = statements[i].c_str();
        resetTempStrings();
        if (!c->syntaxError && !c->modifierError && !c->undefinedNameError)
            copyShaderText(c->errorText, kShaderErrorTextSize, s);  // a failure names its statement
        int last = (c->target == 1 && c->pixelStage && i + 1 == statements.size()) ? 1 : 0;
        translateShaderStatement(c, s, list, last);
        checkTempStrings(c, s);
    }
    c->nameCheck = 0;
    c->currentList = previous;
}

void declareAssignedOperands(ShaderCompiler* c, const char* s)
{
    if (s[0] == '#' || !strchr(s, '=')) return;
    if (classifyStatement(c, s) != kRowAssignment) return;  // a loop or a condition binds nothing
    const char* equals = strchr(s, '=');
    if (strstr(equals + 1, "mat")) return;
    std::string destination(s, (size_t)(equals - s));
    if (!destination.empty() && (destination.back() == '+' || destination.back() == '-')) destination.pop_back();
    if (destination.empty()) return;
    copyShaderText(c->currentStatement, kShaderErrorTextSize, s);
    resolveShaderOperand(c, destination.c_str(), 1);
}

void translateShaderStatement(ShaderCompiler* c, const char* s, TextLineList* list, int last)
{
    (void)last;  // the GLSL programs write their colour after the section
    TextLineList* previous = c->currentList;
    c->currentList = list;
    copyShaderText(c->currentStatement, kShaderErrorTextSize, s);
    int row = classifyStatement(c, s);
    if (c->target == 2 && row != kRowAssignment) {
        // The CPU list runs straight through: no branch, loop or discard.
        // The first such statement is the one the message names.
        setShaderSyntaxError(c, s);
        c->currentList = previous;
        return;
    }
    if (isAssemblyTarget(c) && translateAssemblyControl(c, s, row, list)) {
        c->currentList = previous;
        return;
    }
    switch (row) {
    case kRowBreak: emitShaderStatement(c, list, "break"); break;
    case kRowContinue: emitShaderStatement(c, list, "continue"); break;
    case kRowDiscard: emitShaderStatement(c, list, c->discardStatement); break;
    case kRowEndif:
        emitShaderLine(c, list, "}");
        c->conditionalDepth--;
        break;
    case kRowElse:
        emitShaderLine(c, list, "}");
        emitShaderLine(c, list, "else");
        emitShaderLine(c, list, "{");
        break;
    case kRowIf:
        emitLinef(c, list, "if (%s)", conditionLine(c, s).c_str());
        emitShaderLine(c, list, "{");
        c->conditionalDepth++;
        break;
    case kRowIfBreak: writeFlagConditional(c, s, list, " break"); break;
    case kRowIfContinue: writeFlagConditional(c, s, list, " continue"); break;
    case kRowIfDiscard: {
        std::string tail = std::string(" ") + c->discardStatement;
        writeFlagConditional(c, s, list, tail.c_str());
        break;
    }
    case kRowIfOther: break;
    case kRowEndrep: closeLoop(c, s, list); break;
    case kRowRep: openRep(c, s, list); break;
    case kRowEndwhile: closeLoop(c, s, list); break;
    case kRowWhile:
        copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, s);
        emitLinef(c, list, "while (%s)", conditionLine(c, s).c_str());
        emitShaderLine(c, list, "{");
        c->loopDepth++;
        c->loopBalance++;
        break;
    case kRowNoAssignment: failShaderStatement(c, s); break;
    case kRowAssignment: translateAssignment(c, s, list); break;
    }
    c->currentList = previous;
}

bool isScalarOrPairOperand(const ShaderCompiler* c, const char* operand)
{
    if (isFloatVariable(c, operand)) return true;
    int swizzle = operandSwizzleLength(operand);
    return swizzle < 0 || swizzle == 2;
}

bool isScalarOperand(const ShaderCompiler* c, const char* operand)
{
    if (isFloatLiteral(operand)) return true;
    for (int i = 0; i < 4; i++)
        if (c->inlineParameterNames[i][0] && c->inlineParameterTypes[i] == 1 &&
            strcmp(c->inlineParameterNames[i], operand) == 0)
            return true;
    return false;
}

bool isShaderRoutineName(const ShaderCompiler* c, const char* operand)
{
    const char* rest = operand;
    if (rest[0] == '-') rest += 1;
    else if (rest[0] == '1' && rest[1] == '-') rest += 2;
    std::string name(rest);
    if (name.find('[') == std::string::npos) name = name.substr(0, name.find('.'));
    if (name.empty()) return false;
    for (int i = 0; i < c->shaderFunctions.capacity; i++)
        if (name == c->shaderFunctions[i].name) return true;
    for (int i = 0; i < c->pixelShaderFunctions.capacity; i++)
        if (name == c->pixelShaderFunctions[i].name) return true;
    return false;
}
