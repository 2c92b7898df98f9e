// Operand resolution: every name, literal and register of a statement becomes
// the text the GLSL program uses, and every name met is recorded so that the
// names assigned and never read can be reported after the section. Also the
// condition rewriting of if and while.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

const char* const kBuiltinConstantNames[kShaderBuiltinConstants] = {"trigo_mod",  "trigo_cst",  "trigo_cst2",
                                                                    "trigo_cst3", "trigo_cst4", "zerocinq"};

struct ScalarName {
    const char* name;
    const char* replacement;
    int constant;  // index in kBuiltinConstantNames
};
const ScalarName kScalarNames[] = {
    {"SCALAR_ZERO", "trigo_cst.x", 1},   {"SCALAR_ONE", "trigo_cst.z", 1},    {"SCALAR_PI", "trigo_cst.w", 1},
    {"SCALAR_HALF", "trigo_cst2.w", 2},  {"SCALAR_1DIV3", "trigo_cst3.x", 3}, {"SCALAR_1DIV10", "trigo_cst3.w", 3},
    {"SCALAR_1DIV5", "trigo_cst4.y", 4}, {"SCALAR_1DIV4", "trigo_cst4.w", 4},
};

bool structuredFlow(const ShaderCompiler* c) { return shaderStructuredFlow(c); }

void markBuiltinConstant(ShaderCompiler* c, int k)
{
    if (c->currentPass >= 0 && c->currentPass < kShaderPassLimit && k >= 0 && k < kShaderBuiltinConstants)
        c->builtinConstantUsed[c->currentPass][k] = 1;
}

ShaderNameNode* findName(ShaderNameList* list, const char* name)
{
    for (ShaderNameNode* node = list->head; node; node = node->next)
        if (strcmp(node->lines[0], name) == 0) return node;
    return nullptr;
}

void recordName(ShaderCompiler* c, ShaderNameList* list, const char* name, int kind, const char* target)
{
    char lines[4][128] = {};
    copyShaderText(lines[0], 128, name);
    ShaderNameRecord record = {};
    record.kind = kind;
    copyShaderText(record.targetText, (int)sizeof record.targetText, target);
    copyShaderText(record.statementText, (int)sizeof record.statementText, c->currentStatement);
    record.mark = kind >= 2 ? 1 : 0;
    record.useCount = 0;
    appendShaderListNode(list, lines, &record);
}

// The operand without a leading "-" or "1-".
const char* withoutModifier(const char* operand, int* modifier)
{
    if (operand[0] == '-') {
        *modifier = 1;
        return operand + 1;
    }
    if (operand[0] == '1' && operand[1] == '-') {
        *modifier = 2;
        return operand + 2;
    }
    *modifier = 0;
    return operand;
}

// The name up to its first "." and "[".
std::string baseName(const char* text)
{
    size_t n = strcspn(text, ".[");
    return std::string(text, n);
}

// A vertex output register word: written, never read, by an assembly program.
bool isOutputWord(const ShaderCompiler* c, const std::string& name)
{
    if (c->pixelStage) return false;
    for (const char* word : {"oPos", "oDiffuse", "oSpecular", "oTexture", "oSize"})
        if (name.compare(0, strlen(word), word) == 0) return true;
    return false;
}

bool isRoutineParameter(const ShaderCompiler* c, const std::string& name)
{
    if (name.empty()) return false;
    for (const auto& parameter : c->inlineParameterNames)
        if (parameter[0] && name == parameter) return true;
    return false;
}

bool knownToNameCheck(ShaderCompiler* c, const char* operand)
{
    if (findDeclaredLocal(c, operand) >= 0) return true;
    if (c->localScope && findName(&c->localNames, baseName(operand).c_str())) return true;
    return false;
}

void recordUnknownName(ShaderCompiler* c, const char* operand)
{
    if (!c->undefinedNameError) copyShaderText(c->undefinedNameText, (int)sizeof c->undefinedNameText, operand);
    c->undefinedNameError = 1;
}

// The complement 1 - x on the assembly targets: no modifier writes it
// (ps.1.4's "1-" aside), so it is computed into a temporary of its own.
const char* assemblyComplement(ShaderCompiler* c, const std::string& text)
{
    const char* t = takeShaderTemporary(c, "");
    if (!t[0]) return "";
    std::string temporary = t;
    std::string one = resolveShaderOperand(c, "1.0", 0);
    emitStatementf(c, c->currentList, isArbAssembly(c) ? "SUB %s,%s,%s" : "sub %s,%s,%s", temporary.c_str(),
                   one.c_str(), text.c_str());
    return pooledShaderText(temporary.c_str());
}

const char* applyModifier(ShaderCompiler* c, const std::string& text, int modifier)
{
    if (modifier == 2 && isAssemblyTarget(c)) return assemblyComplement(c, text);
    return makeModifiedOperand(text.c_str(), modifier);
}

// A constant on the assembly targets. The element of an array is its first
// register plus the index times the registers of one element (four rows of a
// matrix): D3D "c%d" or "c[%d+a0.x]" when the address register picks it,
// ARB "name[%d]" or "name[A0.x]". A vertex register the effect cannot bind
// (past vs.1.1's 96 or vs.2.x's 256) is a syntax error.
std::string assemblyConstantText(ShaderCompiler* c, const std::string& name, const char* target, int index,
                                 const std::string& relative, const std::string& swizzle)
{
    int width = 1;
    if (!c->pixelStage && findConstantSlot(c, name.c_str())) width = c->currentSymbolKind == 4 ? 4 : 1;
    char text[96];
    if (isD3DAssembly(c)) {
        int reg = atoi(target + 1) + (index > 0 ? index * width : 0);
        if (!c->pixelStage && reg >= (c->highLevelShaders ? 256 : 96)) setShaderSyntaxError(c, c->currentStatement);
        if (!relative.empty()) snprintf(text, sizeof text, "c[%d+a0.x]%s", atoi(target + 1), swizzle.c_str());
        else snprintf(text, sizeof text, "c%d%s", reg, swizzle.c_str());
    } else if (!relative.empty()) {
        snprintf(text, sizeof text, "%s[A0.x]%s", target, swizzle.c_str());
    } else if (index >= 0) {
        snprintf(text, sizeof text, "%s[%d]%s", target, index * width, swizzle.c_str());
    } else {
        snprintf(text, sizeof text, "%s%s", target, swizzle.c_str());
    }
    return text;
}

// A built-in constant is used also through a swizzle or a sign.
void markBuiltinConstantsUsed(ShaderCompiler* c, const char* operand)
{
    std::string used(operand[0] == '-' ? operand + 1 : operand);
    used = used.substr(0, used.find('.'));
    for (int k = 0; k < kShaderBuiltinConstants; k++)
        if (used == kBuiltinConstantNames[k]) markBuiltinConstant(c, k);
}

// A pixel uniform keeps its name; the D3D assembly reads it from the register
// the pass binds it to (PixelShaderConstant1[%d]), after the pixel constants.
// Null when the operand is no pixel uniform.
const char* pixelUniformOperand(ShaderCompiler* c, const char* operand)
{
    std::string uniform(operand[0] == '-' ? operand + 1 : operand);
    uniform = uniform.substr(0, uniform.find('.'));
    int index = findImplicitConstant(c, uniform.c_str());
    if (index >= 0 && isD3DAssembly(c)) {
        int reg = c->psConstantCount + index;
        if (reg >= (c->highLevelShaders ? 32 : 8)) setShaderSyntaxError(c, c->currentStatement);
        size_t dot = std::string(operand).find('.');
        const char* swizzle = dot == std::string::npos ? "" : operand + dot;
        return pooledShaderFormat(operand[0] == '-' ? "-c%d%s" : "c%d%s", reg, swizzle);
    }
    if (index >= 0) return pooledShaderText(operand);
    return nullptr;
}

// Names the program declares with a type keep their own name, and so does a
// routine's parameter, except on the D3D assembly, where it is the register
// its call moved it into. Null for any other name.
const char* declaredNameOperand(ShaderCompiler* c, const char* operand, const char* name, int modifier)
{
    const char* bracket = strchr(operand, '[');
    std::string before = bracket ? std::string(operand, (size_t)(bracket - operand)) : std::string(operand);
    for (int i = 0; i < c->vectorVariableCount; i++)
        if (before == c->vectorVariables[i].text) return pooledShaderText(operand);
    if (!bracket && isFloatVariable(c, operand)) return pooledShaderText(operand);
    if (!isRoutineParameter(c, baseName(name))) return nullptr;
    std::string parameter = baseName(name);
    for (int k = 0; k < 4 && isD3DAssembly(c); k++) {
        if (!c->assemblyParameterRegisters[k] || parameter != c->inlineParameterNames[k]) continue;
        std::string text = "r" + std::to_string(c->assemblyParameterRegisters[k] - 1) + (name + parameter.size());
        return applyModifier(c, text, modifier);
    }
    return pooledShaderText(operand);
}

// A number, in the target's spelling (a constant register on the D3D
// assembly); a negated float variable stays as written. Null for anything else.
const char* literalOperand(ShaderCompiler* c, const char* operand, const char* name, int modifier)
{
    if (isFloatLiteral(modifier == 1 ? name : operand)) {
        if (isD3DAssembly(c)) {  // a number is a constant register there
            int reg = assemblyLiteralRegister(c, modifier == 1 ? name : operand);
            if (reg < 0) return pooledShaderText("");
            return pooledShaderFormat(modifier == 1 ? "-c%d" : "c%d", reg);
        }
        if (c->target != 0)
            return strchr(operand, '.') ? pooledShaderText(operand) : pooledShaderFormat("%s.0", operand);
        return strchr(operand, '.') ? pooledShaderFormat("%sf", operand) : pooledShaderFormat("%s.0f", operand);
    }
    if (modifier == 1 && isFloatVariable(c, name)) return pooledShaderText(operand);
    return nullptr;
}

// Named scalars become components of the built-in constant vectors.
std::string withNamedScalarReplaced(ShaderCompiler* c, const char* name)
{
    std::string named(name);
    for (const ScalarName& s : kScalarNames) {
        size_t n = strlen(s.name);
        if (named.compare(0, n, s.name) == 0 && (named.size() == n || named[n] == '.')) {
            markBuiltinConstant(c, s.constant);
            return s.replacement;
        }
    }
    return named;
}

// SPRITEZVALUE and ZSCALE are the number 0.00002. Null for any other name.
const char* spriteDepthOperand(ShaderCompiler* c, const std::string& named)
{
    if (named != "SPRITEZVALUE" && named != "ZSCALE") return nullptr;
    if (isD3DAssembly(c)) {
        int reg = assemblyLiteralRegister(c, "0.00002");
        return reg < 0 ? pooledShaderText("") : pooledShaderFormat("c%d", reg);
    }
    return c->target != 0 ? "0.00002" : "0.00002f";
}

// The registers r0 to r31 (r12 to r16 with high-level shaders, r17 to r31
// with structured flow), marked used and, outside a routine's r0 to r11,
// reserved. Null for any other name.
const char* temporaryRegisterOperand(ShaderCompiler* c, const std::string& named, int modifier)
{
    if (!(named.size() >= 2 && named[0] == 'r' && named[1] >= '0' && named[1] <= '9')) return nullptr;
    int n = named[1] - '0';
    if (named.size() >= 3 && named[2] >= '0' && named[2] <= '9') {
        int two = n * 10 + (named[2] - '0');
        bool known = two == 10 || two == 11 || (two >= 12 && two <= 16 && c->highLevelShaders) ||
                     (two >= 17 && two <= 31 && structuredFlow(c));
        if (known) n = two;
    }
    std::string swizzle;
    if (named.find('[') == std::string::npos) {
        size_t dot = named.find('.');
        if (dot != std::string::npos) swizzle = named.substr(dot);
    }
    c->tempEverUsed[n] = 1;
    if (!(n <= 11 && c->localScope)) c->tempReserved[n] = 1;
    if (modifier == 1) return pooledShaderFormat("-r%d%s", n, swizzle.c_str());
    if (modifier == 2 && isAssemblyTarget(c)) return assemblyComplement(c, "r" + std::to_string(n) + swizzle);
    if (modifier == 2) return pooledShaderFormat("1 - r%d%s", n, swizzle.c_str());
    return pooledShaderFormat("r%d%s", n, swizzle.c_str());
}

// A name split into its array name, element and swizzle.
struct OperandParts {
    std::string arrayName;
    std::string indexText;      // "[n]" or "[int(value)]", empty without an element
    int constantIndex = -1;     // a numbered element
    std::string relativeIndex;  // the translated index of an element the address register picks
    std::string swizzle;
};

// The translated index expression of an element, made an int as GLSL asks;
// the assembly targets pick the element with the address register.
void translateElementIndex(ShaderCompiler* c, const std::string& index, OperandParts* parts)
{
    uint8_t wasInBrackets = c->inBrackets;
    c->inBrackets = 1;
    char* temporary = takeShaderTemporary(c, ".x");
    char destination[kShaderOperandSize];
    copyShaderText(destination, kShaderOperandSize, temporary);
    const char* value = translateShaderExpression(c, index.c_str(), destination, c->currentList);
    c->inBrackets = wasInBrackets;
    parts->indexText = "[int(" + std::string(value) + ")]";
    parts->relativeIndex = value;
    if (isArbAssembly(c)) emitStatementf(c, c->currentList, "ARL A0.x,%s", value);
    else if (isD3DAssembly(c))
        emitStatementf(c, c->currentList, c->highLevelShaders ? "mova a0.x,%s" : "mov a0.x,%s", value);
}

// Base, index and swizzle of the name; false (a syntax error set) when a
// "[" is never closed.
bool splitOperand(ShaderCompiler* c, const std::string& named, OperandParts* parts)
{
    std::string base = named;
    if (named.find('.') != std::string::npos && named.find('[') == std::string::npos) {
        size_t dot = named.find('.');
        base = named.substr(0, dot);
        parts->swizzle = named.substr(dot);
    }
    parts->arrayName = base;
    size_t open = base.find('[');
    if (open == std::string::npos) return true;
    parts->arrayName = base.substr(0, open);
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = open; i < base.size(); i++) {
        if (base[i] == '[') depth++;
        else if (base[i] == ']' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) {
        setShaderSyntaxError(c, c->currentStatement);
        return false;
    }
    std::string index = base.substr(open + 1, close - open - 1);
    bool digitsOnly = !index.empty() && index.find_first_not_of("0123456789") == std::string::npos;
    if (digitsOnly) {
        parts->constantIndex = atoi(index.c_str());
        parts->indexText = "[" + std::to_string(parts->constantIndex) + "]";
    } else {
        translateElementIndex(c, index, parts);
    }
    if (close + 1 < base.size() && base[close + 1] == '.') parts->swizzle = base.substr(close + 1);
    return true;
}

// A name met before, in the routine's list then the global one (only the
// global one outside a routine): the text it was given. Null for a name not met.
const char* knownNameOperand(ShaderCompiler* c, const OperandParts& parts, int isDestination, int modifier)
{
    const std::string& arrayName = parts.arrayName;
    ShaderNameList* lists[2] = {c->localScope ? &c->localNames : &c->globalNames,
                                c->localScope ? &c->globalNames : nullptr};
    for (ShaderNameList* list : lists) {
        if (!list) continue;
        ShaderNameNode* node = findName(list, arrayName.c_str());
        if (!node) continue;
        if (c->nameCheck && !isDestination) node->record.useCount++;
        if (node->record.kind == 4 && !isDestination && isAssemblyTarget(c) && isOutputWord(c, arrayName))
            setShaderSyntaxError(c, c->currentStatement);  // the output registers are write-only there
        if (node->record.kind == 1 && isAssemblyTarget(c))
            return applyModifier(c,
                                 assemblyConstantText(c, arrayName, node->record.targetText, parts.constantIndex,
                                                      parts.relativeIndex, parts.swizzle),
                                 modifier);
        std::string text = std::string(node->record.targetText) + parts.indexText + parts.swizzle;
        if (strcmp(node->record.targetText, "WIndices") == 0 && parts.indexText.empty() && !c->inBrackets &&
            c->target == 1)
            return makeFloatCastOperand(text.c_str(), modifier);
        return applyModifier(c, text, modifier);
    }
    return nullptr;
}

// A constant, register alias or input register met for the first time:
// recorded with its text. Null for any other name.
const char* firstMetNameOperand(ShaderCompiler* c, const OperandParts& parts, int isDestination, int modifier)
{
    const std::string& arrayName = parts.arrayName;
    ShaderNameList* recordList = c->localScope ? &c->localNames : &c->globalNames;
    bool constant = c->pixelStage ? findPixelConstant(c, arrayName.c_str()) != nullptr
                                  : findConstantSlot(c, arrayName.c_str()) != nullptr;
    if (constant && isAssemblyTarget(c)) {
        // The D3D assembly names a constant by its register: the vertex
        // constant's first register, or the pixel constant's slot (the
        // numbers the effect's VertexShaderConstant and the pixel header's
        // "def" lines give them); ARB by its name, which a PARAM declares.
        char target[kShaderNameSize + 8];
        if (isD3DAssembly(c)) snprintf(target, sizeof target, "c%d", c->currentSymbolIndex);
        else copyShaderText(target, (int)sizeof target, arrayName.c_str());
        recordName(c, recordList, arrayName.c_str(), 1, target);
        return applyModifier(
            c, assemblyConstantText(c, arrayName, target, parts.constantIndex, parts.relativeIndex, parts.swizzle),
            modifier);
    }
    if (constant) {
        std::string spelled = c->pixelStage ? arrayName : glslConstantName(c, arrayName.c_str(), c->currentSymbolIndex);
        recordName(c, recordList, arrayName.c_str(), 1, spelled.c_str());
        return applyModifier(c, spelled + parts.indexText + parts.swizzle, modifier);
    }
    if (const RegisterAlias* alias = findRegisterAlias(c, arrayName.c_str())) {
        if (!isDestination && isAssemblyTarget(c) && isOutputWord(c, arrayName))
            setShaderSyntaxError(c, c->currentStatement);  // the output registers are write-only there
        recordName(c, recordList, arrayName.c_str(), 4, alias->replacement);
        return applyModifier(c, std::string(alias->replacement) + parts.indexText + parts.swizzle, modifier);
    }
    const RegisterAlias* input = nullptr;
    for (int i = 0; i < c->inputRegisterAliasCount && i < kShaderAliasLimit; i++)
        if (c->inputRegisterAliases[i].name && arrayName == c->inputRegisterAliases[i].name)
            input = &c->inputRegisterAliases[i];  // the last of several entries counts
    if (input) {
        recordName(c, recordList, arrayName.c_str(), 3, input->replacement);
        std::string text = std::string(input->replacement) + parts.indexText + parts.swizzle;
        if (arrayName == "iWIndices" && parts.indexText.empty() && !c->inBrackets && c->target == 1)
            return makeFloatCastOperand(text.c_str(), modifier);
        return applyModifier(c, text, modifier);
    }
    return nullptr;
}

// A new name: a variable, bound to a register of its own (a pinned one
// outside a routine).
const char* newVariableOperand(ShaderCompiler* c, const OperandParts& parts, int isDestination, int modifier)
{
    int n;
    if (c->localScope) {
        n = allocTempRegister(c);
    } else {
        if (structuredFlow(c) && !isDestination) setShaderSyntaxError(c, c->currentStatement);
        n = allocPinnedTempRegister(c);
        if (n >= 0) {
            c->namedRegisterCount++;
            c->tempFloorBase++;
        }
    }
    if (n < 0) {  // every register is taken: never "r-1"
        setShaderSyntaxError(c, c->currentStatement);
        return pooledShaderText("");
    }
    char target[16];
    snprintf(target, sizeof target, "r%d", n);
    ShaderNameList* recordList = c->localScope ? &c->localNames : &c->globalNames;
    recordName(c, recordList, parts.arrayName.c_str(), 2, target);
    return applyModifier(c, std::string(target) + parts.swizzle, modifier);
}

}  // namespace

const char* resolveShaderOperand(ShaderCompiler* c, const char* operand, int isDestination)
{
    if (!operand) return "";
    markBuiltinConstantsUsed(c, operand);

    int modifier = 0;
    const char* name = withoutModifier(operand, &modifier);
    if (c->pixelStage)
        if (const char* uniform = pixelUniformOperand(c, operand)) return uniform;
    // A source name that nothing has declared yet; a destination is being declared.
    if (c->nameCheck && !isDestination && !knownToNameCheck(c, name)) recordUnknownName(c, operand);

    if (const char* declared = declaredNameOperand(c, operand, name, modifier)) return declared;
    if (const char* literal = literalOperand(c, operand, name, modifier)) return literal;
    std::string named = withNamedScalarReplaced(c, name);
    if (const char* depth = spriteDepthOperand(c, named)) return depth;
    if (const char* reg = temporaryRegisterOperand(c, named, modifier)) return reg;

    OperandParts parts;
    if (!splitOperand(c, named, &parts)) return pooledShaderText("");
    if (const char* known = knownNameOperand(c, parts, isDestination, modifier)) return known;
    if (const char* first = firstMetNameOperand(c, parts, isDestination, modifier)) return first;
    return newVariableOperand(c, parts, isDestination, modifier);
}

const char* resolveShaderOperandPlain(ShaderCompiler* c, const char* operand)
{
    return resolveShaderOperand(c, operand, 0);
}

void reportUnusedShaderNames(ShaderCompiler* c)
{
    for (ShaderNameNode* node = c->globalNames.head; node; node = node->next) {
        const char* name = node->lines[0];
        if (isKnownOperand(c, name) != -1 || isFloatVariable(c, name) || node->record.useCount > 0) continue;
        const char* statement = node->record.statementText;
        if (strstr(statement, "FSRSample1") && c->sizeDest1Wanted) continue;
        if (strstr(statement, "FSRSample0") && c->sizeDest0Wanted) continue;
        if (!c->deprecatedStatementText[0]) {
            copyShaderText(c->deprecatedStatementText, kShaderErrorTextSize, statement);
            if (!c->undefinedNameText[0]) copyShaderText(c->undefinedNameText, (int)sizeof c->undefinedNameText, name);
        }
        c->deprecatedVariable = 1;
    }
    if (c->loopBalance != 0) c->loopError = 1;  // a loop opened and never closed, or closed twice
    c->loopBalance = 0;
}

namespace {

bool hasSwizzle(const std::string& operand)
{
    return operand.find('.') != std::string::npos && !isFloatLiteral(operand.c_str());
}

// An operand run of a condition: the terms of a sum or product resolved one
// by one ("1.0-abs" is 1.0, "-" and the function abs), a function name before
// its "(" kept as written.
std::string resolveConditionRun(ShaderCompiler* c, const std::string& run, bool call)
{
    std::string out, term;
    auto flush = [&](bool last) {
        if (term.empty()) return;
        if (last && call) out += term;
        else out += resolveShaderOperand(c, term.c_str(), 0);
        term.clear();
    };
    for (size_t i = 0; i < run.size(); i++) {
        char ch = run[i];
        bool sign = ch == '+' || ch == '-' || ch == '*' || ch == '/';
        // A sign that begins a term (after another sign, or first) is the term's own.
        if (sign && !term.empty()) {
            flush(false);
            out += ch;
        } else {
            term += ch;
        }
    }
    flush(true);
    return out;
}

}  // namespace

const char* resolveConditionOperands(ShaderCompiler* c, const char* condition)
{
    static const char kOperators[] = "&|()<=>";
    std::string out;
    size_t lastOperand = std::string::npos;  // where the last operand run begins in out
    const char* start = condition ? condition : "";
    const char* p = start;
    while (*p) {
        // A single "|" is the script's dot product of the operands beside it.
        if (*p == '|' && p[1] != '|' && (p == start || p[-1] != '|') && lastOperand != std::string::npos) {
            size_t n = strcspn(p + 1, kOperators);
            std::string right = resolveConditionRun(c, std::string(p + 1, n), p[1 + n] == '(');
            std::string left = out.substr(lastOperand);
            out.resize(lastOperand);
            out += "dot(" + left + (hasSwizzle(left) ? "" : ".xyz") + "," + right + (hasSwizzle(right) ? "" : ".xyz") +
                   ")";
            p += 1 + n;
            continue;
        }
        if (strchr(kOperators, *p)) {
            out += *p++;
            continue;
        }
        size_t n = strcspn(p, kOperators);
        std::string operand(p, n);
        p += n;
        if (n > 127) {
            setShaderSyntaxError(c, c->currentStatement);
            break;
        }
        lastOperand = out.size();
        out += resolveConditionRun(c, operand, *p == '(');
    }
    if (!copyShaderText(c->conditionText, (int)sizeof c->conditionText, out.c_str()))
        setShaderSyntaxError(c, c->currentStatement);
    return c->conditionText;
}
