// Routines and macros: the [FUNCTIONS], [PSFUNCTIONS] and [MACROS] records,
// the binding of call arguments, the GLSL function of a routine, and the
// inline expansion of a routine or a macro in place of its call.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// Splits shader text at its top-level braces into records, then turns those records into output
// lines in one of two ways. A routine record can be written out as a function of its own, with the
// arguments of a call rewritten to plain operands, or its body can be translated straight into the
// caller's lines; a macro has only the second way, by text substitution. Parsing has to come
// first, because the later steps read names, parameter lists and line-separated bodies from the
// records. Errors, temporaries, name lists and statement switches are shared through the
// ShaderCompiler, so the order in which they are set and restored matters.
constexpr int kRoutineParameterLimit = 4;
// Holds for the parameters of an inlined routine and for the arguments of its call alike; 16 of
// either still pass.
constexpr size_t kInlineArgumentLimit = 16;
constexpr int kMacroNestingLimit = 8;

// The word is looked for anywhere in the type text, not compared with the whole of it, so a longer
// word must stand after the shorter words it contains. "iofloat3" matches "float" (1), "float3"
// (3), "iofloat" (5) and "iofloat3" (7) in turn and ends as 7.
struct TypeWord {
    const char* word;
    int code;
};

// Searched in this order, the last match winning.
const TypeWord kParameterTypes[] = {
    {"float", 1},     {"vector2", 2},   {"vector3", 3},  {"vector4", 4},  {"float2", 2},
    {"float3", 3},    {"float4", 4},    {"vec2", 2},     {"vec3", 3},     {"vec4", 4},
    {"iofloat", 5},   {"iofloat2", 6},  {"iofloat3", 7}, {"iofloat4", 8}, {"iovector2", 6},
    {"iovector3", 7}, {"iovector4", 8}, {"iovec2", 6},   {"iovec3", 7},   {"iovec4", 8},
};
// No test for the four-component words: "float4" matches "float" and gives 1.
const TypeWord kReturnTypes[] = {
    {"float", 1}, {"vector2", 2}, {"vector3", 3}, {"float2", 2}, {"float3", 3}, {"vec2", 2}, {"vec3", 3},
};

// The code of a type word; the words are searched in the type word the
// declaration begins with, so a name holding a type word keeps its own type.
template <size_t N>
int typeCode(const std::string& typeWord, const TypeWord (&table)[N], int none)
{
    // Stays at none when no word matches: 4 for return types, 0 for parameter types.
    int code = none;
    for (const TypeWord& t : table)
        if (typeWord.find(t.word) != std::string::npos) code = t.code;
    return code;
}

// A head may spread over several lines; joined into one, it can be searched and stored as a single
// signature.
std::string withoutLineBreaks(const std::string& text)
{
    std::string out;
    for (char ch : text)
        if (ch != '\n' && ch != '\r') out += ch;
    return out;
}

// Replaces character for character, so the text keeps its length and a size check made on the
// original body still holds for the result.
std::string semicolonsToLineBreaks(std::string text)
{
    for (char& ch : text)
        if (ch == ';') ch = '\n';
    return text;
}

bool containsAny(const std::string& s, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// A body statement that is neither a control statement nor an assignment
// is the routine's result.
bool isResultStatement(const std::string& s)
{
    // Must stay the opposite of isBodyStatement, word for word, or a routine's return type and its
    // translation would disagree about which line is the result. Empty text is the one exception:
    // it is neither.
    return !s.empty() && s.find('=') == std::string::npos &&
           !containsAny(s, {"#endif", "break", "discard", "continue", "#else", "if(", "rep", "while"});
}

// Returns false so that a parser can record the error and leave in one statement. An empty head
// has no text to show, so the brace stands in for it.
bool failRoutine(ShaderCompiler* c, const std::string& head)
{
    failShaderStatement(c, head.empty() ? "{" : head.c_str());
    return false;
}

// Fills the slot just past the counted ones and raises the count only as the last step, so a
// routine refused halfway is not counted. The table may have to grow first, which is why the slot
// is referenced only after shaderTableReserve has succeeded.
bool fillFunction(ShaderCompiler* c, ShaderTable<ShaderFunction, kShaderFunctionLimit>& table, int32_t* count,
                  const std::string& head, const std::string& body)
{
    // The comparison is >= because the stored text needs one more byte for its terminator.
    if (head.empty() || head.size() >= sizeof(ShaderFunction::signature)) return failRoutine(c, head);
    size_t open = head.find('(');
    if (open == std::string::npos) return failRoutine(c, head);  // a routine declares its parameters
    if (*count >= kShaderFunctionLimit || !shaderTableReserve(table, *count + 1)) return failRoutine(c, head);
    if (body.size() >= sizeof(ShaderFunction::body)) return failRoutine(c, head);
    ShaderFunction& f = table[*count];
    // Clears whatever the slot held, so that parameter types not set below are zero.
    f = ShaderFunction{};
    copyShaderText(f.signature, (int)sizeof f.signature, head.c_str());
    // The name begins exactly where the type word ends. For "vec3blend(vec3a,iofloatb)" with a
    // type word of length 4, the return code is 3 and the name is "blend".
    std::string typeAndName = head.substr(0, open);
    int n = typeKeywordLength(typeAndName.c_str());
    f.returnType = typeCode(typeAndName.substr(0, (size_t)n), kReturnTypes, 4);
    copyShaderText(f.name, (int)sizeof f.name, typeAndName.substr((size_t)n).c_str());
    // Without a closing parenthesis the rest of the head counts as the parameter list.
    size_t close = head.find(')', open);
    std::string parameters = head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    std::vector<std::string> names;
    // An empty list must not enter the loop, which adds a name before it looks for the end and
    // would give "f()" one nameless parameter.
    if (!parameters.empty()) {
        size_t from = 0;
        for (;;) {
            size_t comma = parameters.find(',', from);
            std::string p = parameters.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            int k = typeKeywordLength(p.c_str());
            // Tested before the write, since names.size() is also the index into parameterTypes; a
            // fifth parameter refuses the whole routine.
            if ((int)names.size() >= kRoutineParameterLimit) return failRoutine(c, head);
            f.parameterTypes[names.size()] = typeCode(p.substr(0, (size_t)k), kParameterTypes, 0);
            names.push_back(p.substr((size_t)k));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    // Only the names are joined, without their types: "vec3a,iofloatb" is stored as "a,b" with the
    // codes 3 and 5 beside it. splitNames takes the list apart again, so a name's position is what
    // ties it to its type.
    std::string joined;
    for (size_t i = 0; i < names.size(); i++) joined += (i ? "," : "") + names[i];
    copyShaderText(f.parameters, (int)sizeof f.parameters, joined.c_str());
    copyShaderText(f.body, (int)sizeof f.body, semicolonsToLineBreaks(body).c_str());
    // A routine without a result works through its inout parameters: it
    // returns nothing (GLSL refuses a typed function without a return).
    bool result = false;
    for (const std::string& statement : splitShaderStatements(f.body))
        if (isResultStatement(statement)) result = true;
    // Code 0 is written as "void" and replaces the type the head declared.
    if (!result) f.returnType = 0;
    f.callFlag = 0;
    (*count)++;
    return true;
}

// Checks each length before anything is allocated, so a refusal leaves nothing to free. Parameters
// are kept as plain names without types, because a macro works on text.
bool fillMacro(ShaderCompiler* c, const std::string& head, const std::string& body)
{
    size_t open = head.find('(');
    // Here open is the length of the name, so this also refuses a name that would leave no room
    // for its terminator.
    if (head.empty() || open == std::string::npos || open >= sizeof(ShaderMacro::name)) return failRoutine(c, head);
    size_t close = head.find(')', open);
    std::string parameters = head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    if (parameters.size() >= sizeof(ShaderMacro::parameters) || body.size() >= sizeof(ShaderMacro::body))
        return failRoutine(c, head);
    ShaderMacro* m = new ShaderMacro{};
    copyShaderText(m->name, (int)sizeof m->name, head.substr(0, open).c_str());
    copyShaderText(m->parameters, (int)sizeof m->parameters, parameters.c_str());
    copyShaderText(m->body, (int)sizeof m->body, semicolonsToLineBreaks(body).c_str());
    // The record is deleted on the next line, so nothing may hold on to the pointer passed here.
    appendMacroRecord(&c->macroList, m);
    delete m;
    return true;
}

enum DefinitionKind { kVertexRoutines, kPixelRoutines, kMacros };

// One walk over the text counting brace depth; each top-level brace pair is
// a definition, the text before it its head.
void parseDefinitions(ShaderCompiler* c, const char* text, DefinitionKind kind)
{
    // A missing or empty section is no error; it just defines nothing.
    if (!text || !text[0]) return;
    int depth = 0;
    size_t headStart = 0, bodyStart = 0;
    size_t length = strlen(text);
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '{') {
            // Only the outermost opening brace marks a body's start; inner pairs change the depth
            // and stay in the body as text.
            if (depth++ == 0) bodyStart = i + 1;
            continue;
        }
        // A closing brace with no open partner does not end a definition and stays in the text of
        // the next head.
        if (text[i] != '}' || depth == 0) continue;
        if (--depth > 0) continue;
        // bodyStart lies one past the opening brace, so the extra 1 keeps the brace out of the
        // head. In "f(){x}" headStart is 0 and bodyStart is 4, which gives the three characters
        // "f()".
        std::string head = withoutLineBreaks(std::string(text + headStart, bodyStart - 1 - headStart));
        std::string body(text + bodyStart, i - bodyStart);
        bool ok = kind == kMacros ? fillMacro(c, head, body)
                  : kind == kVertexRoutines
                      ? fillFunction(c, c->shaderFunctions, &c->shaderFunctionCount, head, body)
                      : fillFunction(c, c->pixelShaderFunctions, &c->pixelFunctionCount, head, body);
        // The first refused definition ends the walk; those already stored stay.
        if (!ok) return;
        // One separator, such as a line break, is expected between a routine's brace and the next
        // head, and it is dropped here. Macros need no such step for line breaks, since these are
        // taken out of the head anyway.
        if (kind != kMacros && i + 1 < length) i++;  // the character after a routine's brace
        headStart = i + 1;
    }
}

}  // namespace

void parseShaderFunctions(ShaderCompiler* c, const char* text) { parseDefinitions(c, text, kVertexRoutines); }

void parsePixelShaderFunctions(ShaderCompiler* c, const char* text) { parseDefinitions(c, text, kPixelRoutines); }

void parseShaderMacros(ShaderCompiler* c, const char* text) { parseDefinitions(c, text, kMacros); }

// Takes the text of a call and compares what stands before its first parenthesis. Returns the
// table index, or -1 when there is no parenthesis or no routine of that name.
int findPixelFunction(const ShaderCompiler* c, const char* callText)
{
    const char* open = strchr(callText, '(');
    if (!open) return -1;
    size_t n = (size_t)(open - callText);
    // The walk goes by capacity instead of the count, so it also meets unused slots; the test for
    // an empty name passes over them.
    for (int i = 0; i < c->pixelShaderFunctions.capacity && i < kShaderFunctionLimit; i++) {
        const char* name = c->pixelShaderFunctions[i].name;
        // Both the length and the characters must agree, otherwise "blur" would answer a call of
        // "blur2(".
        if (name[0] && strlen(name) == n && strncmp(name, callText, n) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Call arguments.

namespace {

// The reverse of the joining in fillFunction. Empty text gives no names at all, while an empty
// place between two commas gives an empty name and so keeps the later positions right.
std::vector<std::string> splitNames(const char* joined)
{
    std::vector<std::string> out;
    if (!joined || !joined[0]) return out;
    std::string text(joined);
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// The form must hold exactly one %s, which receives the name. Also ends the binding state, so a
// caller can return the result directly without clearing argumentBinding itself.
bool failBinding(ShaderCompiler* c, const char* form, const std::string& name)
{
    char text[sizeof c->undefinedNameText];
    snprintf(text, sizeof text, form, name.c_str());
    copyShaderText(c->undefinedNameText, (int)sizeof c->undefinedNameText, text);
    c->parametersError = 1;
    c->argumentBinding = 0;
    return false;
}

// Steps over a leading "-" or "1-" so that the bare name can be looked up: "1-tint.x" gives
// "tint.x". The result points into the operand and lives no longer than it does.
const char* withoutModifierText(const char* operand)
{
    if (operand[0] == '-') return operand + 1;
    if (operand[0] == '1' && operand[1] == '-') return operand + 2;
    return operand;
}

}  // namespace

// Replaces the argument text in place with operands the written call can use, evaluating compound
// arguments into list first. Errors go to c; the return value says only whether parameters and
// arguments could be matched.
bool bindShaderCallArguments(ShaderCompiler* c, const ShaderFunction* record, char* arguments, int size,
                             TextLineList* list)
{
    std::vector<std::string> parameters = splitNames(record->parameters);
    std::vector<std::string> given = splitShaderArguments(arguments);
    std::string rewritten;
    for (size_t i = 0; i < parameters.size(); i++) {
        if (i >= given.size()) return failBinding(c, "forgetten : \"%s\"", parameters[i]);
        c->argumentBinding = 1;
        const std::string& a = given[i];
        const char* value;
        if (shaderIsSimpleTerm(a.c_str())) {
            const char* name = withoutModifierText(a.c_str());
            // Cuts the component off, so "-tint.x" is looked up as the uniform "tint", while the
            // declared locals are searched with "tint.x".
            std::string uniform(name, strcspn(name, "."));
            bool known =
                findDeclaredLocal(c, name) >= 0 || (c->pixelStage && findImplicitConstant(c, uniform.c_str()) >= 0);
            if (!known) return failBinding(c, "unknown : \"%s\"", a);
            value = resolveShaderOperandPlain(c, a.c_str());
        } else {
            // A compound argument is worked out in a temporary of its own; its lines enter list
            // now and therefore stand before the call that uses them.
            char* temporary = takeShaderTemporary(c, "");
            value = translateShaderExpression(c, a.c_str(), temporary, list);
        }
        rewritten += (i ? "," : "") + std::string(value);
    }
    // More arguments than the routine takes: the call cannot be written.
    if (given.size() > parameters.size()) return failBinding(c, "unexpected : \"%s\"", given[parameters.size()]);
    c->argumentBinding = 0;
    if (!copyShaderText(arguments, size, rewritten.c_str())) setShaderSyntaxError(c, c->currentStatement);
    return true;
}

// ---------------------------------------------------------------------------
// A routine as a GLSL function.

namespace {

// The type words of a signature: GLSL's, or HLSL's and Metal's (hlsl).
const char* returnTypeWord(int code, bool hlsl)
{
    switch (code) {
    case 0: return "void";
    case 1: return "float";
    case 2: return hlsl ? "float2" : "vec2";
    case 3: return hlsl ? "float3" : "vec3";
    default: return hlsl ? "float4" : "vec4";
    }
}

// Codes 5 to 8 are the inout forms of 1 to 4, so both share a type word and only the flag differs.
// Code 0, a type that was not recognised, comes out as the four-component type.
const char* parameterTypeWord(int code, bool* inout, bool hlsl)
{
    *inout = code >= 5 && code <= 8;
    switch (code) {
    case 1:
    case 5: return "float";
    case 2:
    case 6: return hlsl ? "float2" : "vec2";
    case 3:
    case 7: return hlsl ? "float3" : "vec3";
    default: return hlsl ? "float4" : "vec4";
    }
}

bool anyError(const ShaderCompiler* c) { return c->syntaxError || c->modifierError || c->undefinedNameError; }

void clearTemporaryFlags(ShaderCompiler* c)
{
    memset(c->tempInUse, 0, sizeof c->tempInUse);
    memset(c->tempEverUsed, 0, sizeof c->tempEverUsed);
    memset(c->tempReserved, 0, sizeof c->tempReserved);
}

}  // namespace

// Translates the body into a list of its own, then writes signature, temporary declarations and
// body in the form the target needs. Name tables and temporary flags are reset at the start, so
// this must not run in the middle of another statement's translation. The returned name points
// into f.
const char* translateShaderFunction(ShaderCompiler* c, ShaderFunction* f, TextLineList* list)
{
    c->vectorVariableCount = 0;
    c->floatVariableCount = 0;
    memset(c->inlineParameterNames, 0, sizeof c->inlineParameterNames);
    // The size is taken from the destination, so both arrays must have the same number of
    // elements.
    memcpy(c->inlineParameterTypes, f->parameterTypes, sizeof c->inlineParameterTypes);
    c->loopDepth = 0;
    c->loopBalance = 0;
    int localLoops = 0;
    resetTempStrings();
    int savedFloor = c->tempFloor;
    c->tempFloor = 0;
    c->tempFloorBase = 0;
    c->savedTempFloor = 0;
    clearTemporaryFlags(c);
    clearShaderListNodes(&c->globalNames);  // the routine's names are its own
    // Kept apart from the output because the declarations come before the body, yet which
    // temporaries need one is known only once the body has been translated.
    TextLineList body;
    TextLineList* previousList = c->currentList;
    c->currentList = &body;

    // The parameters keep their own names.
    std::vector<std::string> parameters = splitNames(f->parameters);
    for (size_t i = 0; i < parameters.size() && i < (size_t)kRoutineParameterLimit; i++) {
        copyShaderText(c->inlineParameterNames[i], (int)sizeof c->inlineParameterNames[i], parameters[i].c_str());
        // A float parameter is a declared float of the body: never declared
        // again, never given a component.
        int type = f->parameterTypes[i];
        if ((type == 1 || type == 5) && parameters[i].size() < (size_t)kShaderNameSize &&
            shaderTableReserve(c->floatVariables, c->floatVariableCount + 1))
            copyShaderText(c->floatVariables[c->floatVariableCount++].text, kShaderNameSize, parameters[i].c_str());
    }
    // The D3D assembly's parameters are registers, off the main program's.
    bool d3dAssembly = c->target == 0 && !c->shaderModel3;
    // translatePixelFunction holds pixelFunctionsDone at 0 while it runs, so a pixel routine
    // passes true here.
    if (d3dAssembly) bindAssemblyParameters(c, f, !c->pixelFunctionsDone);
    std::vector<std::string> statements = splitShaderStatements(f->body);
    // Two passes look at the whole body before any line is translated: the first deals with
    // registers the statements name, the second with the operands they assign. The name check
    // stays off until both are through.
    c->nameCheck = 0;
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

    // The D3D family's high-level writers frame the routine themselves: the
    // body goes to the list, the signature stays in functionSignature and the
    // temporary flags tell them what to declare. The assembly subroutines
    // have no signature and return in r11.
    bool highLevel = c->target == 0 && c->shaderModel3;
    bool assembly = c->target == 0 && !c->shaderModel3;
    // With return code 3, the name "blend" and the parameters "a,b" of codes 3 and 5, the GLSL
    // text becomes "vec3 blend(vec3 a,inout float b)".
    std::string signature = std::string(returnTypeWord(f->returnType, highLevel)) + " " + f->name;
    for (size_t i = 0; i < parameters.size() && i < (size_t)kRoutineParameterLimit; i++) {
        bool inout = false;
        const char* type = parameterTypeWord(f->parameterTypes[i], &inout, highLevel);
        signature += std::string(i == 0 ? "(" : ",") + (inout ? "inout " : "") + type + " " + parameters[i];
    }
    signature += parameters.empty() ? "()" : ")";

    // Assembly lines take no ";". The subroutines of the D3D assembly have
    // no registers for their parameters (the register file is the caller's):
    // a routine with parameters is refused there.
    c->highLevelStatements = assembly ? 0 : 1;
    c->routineBody = 1;
    c->nameCheck = 1;
    bool returned = false;
    for (const std::string& s : statements) {
        resetTempStrings();
        // Stops following the statements at the first error, so the text stays on the statement
        // that caused it; currentStatement moves on regardless.
        if (!anyError(c)) copyShaderText(c->errorText, kShaderErrorTextSize, s.c_str());
        copyShaderText(c->currentStatement, kShaderErrorTextSize, s.c_str());
        bool statement = containsAny(s, {"#endif", "break", "discard", "continue", "#else", "if("});
        // Has to come before the test for "rep" and "while", because "endrep" and "endwhile"
        // contain those words and would count as openings.
        if (!statement && containsAny(s, {"endrep", "endwhile"})) {
            statement = true;
            localLoops--;
        } else if (!statement && containsAny(s, {"rep", "while"})) {
            statement = true;
            localLoops++;
        }
        if (statement || s.find('=') != std::string::npos) {
            translateShaderStatement(c, s.c_str(), &body, 0);
            // No temporary is carried from one statement to the next.
            releaseAllTempRegisters(c);
        } else {
            // The result: a single operand.
            if (s.find_first_of("+-/*()") != std::string::npos || strCountChar(s.c_str(), '.') > 1)
                failShaderStatement(c, s.c_str());
            const char* result = resolveShaderOperandPlain(c, s.c_str());
            if (assembly) {
                // The caller expects the value in r11, so a result already there needs no move.
                if (strcmp(result, "r11") != 0) emitLinef(c, &body, "mov r11,%s", result);
            } else {
                emitStatementf(c, &body, "return %s", result);
            }
            // Switched off before the brace, which takes no ";". The brace closes the function at
            // this point, so the result has to be the last statement of the body.
            c->highLevelStatements = 0;
            if (!highLevel && !assembly) emitShaderLine(c, &body, "}");
            returned = true;
        }
        checkTempStrings(c, s.c_str());
    }
    if (!returned && !highLevel && !assembly) {  // a routine that works through inout parameters still closes
        c->highLevelStatements = 0;
        emitShaderLine(c, &body, "}");
    }

    if (highLevel) {
        if (!copyShaderText(c->functionSignature, (int)sizeof c->functionSignature, signature.c_str()))
            failShaderStatement(c, f->name);
    } else if (!assembly) {
        emitLinef(c, list, "%s", signature.c_str());
        emitShaderLine(c, list, "{");
        // Declares just the registers the body touched: if it used r0 and r3, the lines are "vec4
        // r0;" and "vec4 r3;".
        for (int n = 0; n < kShaderTempRegisters; n++)
            if (c->tempEverUsed[n]) emitLinef(c, list, "vec4 r%d;", n);
        emitShaderLine(c, list, "");
    }
    for (const TextLineNode* node = body.head; node; node = node->next) appendLineNode(list, node->text);

    clearLineList(&body);
    // currentList pointed at the local body list, which ends with this function, so the earlier
    // pointer must be back before the return.
    c->currentList = previousList;
    c->highLevelStatements = 0;
    c->routineBody = 0;
    c->nameCheck = 0;
    memset(c->inlineParameterNames, 0, sizeof c->inlineParameterNames);
    memset(c->assemblyParameterRegisters, 0, sizeof c->assemblyParameterRegisters);
    c->tempFloor = savedFloor;
    if (highLevel) {
        // The flags are set aside because clearTemporaryFlags wipes them together with the others.
        int32_t everUsed[kShaderTempRegisters];
        memcpy(everUsed, c->tempEverUsed, sizeof everUsed);
        releaseAllTempRegisters(c);
        clearTemporaryFlags(c);
        memcpy(c->tempEverUsed, everUsed, sizeof everUsed);  // the writer declares them
    } else {
        releaseAllTempRegisters(c);
        clearTemporaryFlags(c);
    }
    // An opening adds one and a closing takes one away, so anything but zero means an unmatched
    // loop.
    if (localLoops != 0) c->loopError = 1;
    return f->name;
}

const char* translatePixelFunction(ShaderCompiler* c, ShaderFunction* f, TextLineList* list)
{
    c->pixelFunctionsDone = 0;  // sampling inside pixel routines is never redirected
    const char* name = translateShaderFunction(c, f, list);
    // Set to 1 outright, whatever the value was before the call.
    c->pixelFunctionsDone = 1;
    return name;
}

// ---------------------------------------------------------------------------
// Inline expansions.

namespace {

// The statement switches of the statement in progress, kept across an expansion.
struct StatementState {
    uint8_t statementSwitch, scalarStatement, floatDeclared, selfReference, floatDestination, destinationAliased,
        outputDestination, routineBody, localScope;
    // tempFloor and operandWidth belong to the outer statement and are changed by the statements
    // translated inside an expansion.
    int32_t operandWidth, tempFloor;
    char currentStatement[kShaderErrorTextSize];
    char floatDeclaredName[kShaderNameSize];
    // A snapshot, not something to write back: restoreState compares it with the current flags to
    // find what the expansion took.
    int32_t inUse[kShaderTempRegisters];
};

// Pairs with restoreState; a switch added to the structure has to be added in both. The copies are
// sized by the structure's arrays here and by the compiler's there, so the two must stay equally
// long.
void saveState(const ShaderCompiler* c, StatementState* s)
{
    s->statementSwitch = c->statementSwitch;
    s->scalarStatement = c->scalarStatement;
    s->floatDeclared = c->floatDeclared;
    s->selfReference = c->selfReference;
    s->floatDestination = c->floatDestination;
    s->destinationAliased = c->destinationAliased;
    s->outputDestination = c->outputDestination;
    s->routineBody = c->routineBody;
    s->localScope = c->localScope;
    s->operandWidth = c->operandWidth;
    s->tempFloor = c->tempFloor;
    memcpy(s->currentStatement, c->currentStatement, sizeof s->currentStatement);
    memcpy(s->floatDeclaredName, c->floatDeclaredName, sizeof s->floatDeclaredName);
    memcpy(s->inUse, c->tempInUse, sizeof s->inUse);
}

// Back to the statement in progress; the expansion's temporaries are free
// again, except the one that holds its result.
void restoreState(ShaderCompiler* c, const StatementState* s, const char* result)
{
    c->statementSwitch = s->statementSwitch;
    c->scalarStatement = s->scalarStatement;
    c->floatDeclared = s->floatDeclared;
    c->selfReference = s->selfReference;
    c->floatDestination = s->floatDestination;
    c->destinationAliased = s->destinationAliased;
    c->outputDestination = s->outputDestination;
    c->routineBody = s->routineBody;
    c->localScope = s->localScope;
    c->operandWidth = s->operandWidth;
    c->tempFloor = s->tempFloor;
    memcpy(c->currentStatement, s->currentStatement, sizeof c->currentStatement);
    memcpy(c->floatDeclaredName, s->floatDeclaredName, sizeof c->floatDeclaredName);
    int keep = -1;
    // Reads the register number from a result such as "r12.x", up to two digits, giving 12.
    // Anything else leaves keep at -1, which matches no register.
    if (result && result[0] == 'r' && result[1] >= '0' && result[1] <= '9') {
        keep = result[1] - '0';
        if (result[2] >= '0' && result[2] <= '9') keep = keep * 10 + (result[2] - '0');
    }
    // If r0 was in use before and the expansion took r1 and r2 with "r2.x" as its result, r1 is
    // freed while r0 and r2 stay taken. Only flags equal to 1 are touched.
    for (int n = 0; n < kShaderTempRegisters; n++)
        if (c->tempInUse[n] == 1 && !s->inUse[n] && n != keep) c->tempInUse[n] = 0;
}

bool isBodyStatement(const std::string& s)
{
    return s.find('=') != std::string::npos ||
           containsAny(s, {"#endif", "break", "discard", "continue", "#else", "if(", "rep", "while"});
}

bool isIdentifierChar(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// Every whole-identifier occurrence of name in text replaced by value.
std::string substitute(const std::string& text, const std::string& name, const std::string& value)
{
    // An empty name would match everywhere and move the position forward by nothing, so the loop
    // would never end.
    if (name.empty()) return text;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Both neighbours must be outside an identifier: with "a" replaced by "(x+y)", "a*alpha"
        // becomes "(x+y)*alpha". The inserted value is not searched again in this call, so it may
        // itself contain the name.
        bool at = text.compare(i, name.size(), name) == 0 && (i == 0 || !isIdentifierChar(text[i - 1])) &&
                  (i + name.size() >= text.size() || !isIdentifierChar(text[i + name.size()]));
        if (at) {
            out += value;
            i += name.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

// Each parameter becomes a local variable assigned from its argument, after which the body's
// statements are translated into the caller's list. The return value is the operand holding the
// result, or an empty text if the body has none or the binding failed.
const char* inlineShaderFunctionCall(ShaderCompiler* c, const ShaderFunction* f, const char* arguments,
                                     TextLineList* list)
{
    StatementState state;
    saveState(c, &state);
    c->routineBody = 1;
    c->localScope = 1;
    clearShaderListNodes(&c->localNames);
    std::vector<std::string> statements = splitShaderStatements(f->body);
    for (const std::string& s : statements) {  // the body's destinations live in the local scope
        size_t equals = s.find('=');
        if (equals == std::string::npos || !isBodyStatement(s) || s[0] == '#') continue;
        resolveShaderOperand(c, s.substr(0, equals).c_str(), 1);
    }
    std::vector<std::string> parameters = splitNames(f->parameters);
    std::vector<std::string> given = splitShaderArguments(arguments);
    const char* result = "";
    if (parameters.size() > kInlineArgumentLimit || given.size() > kInlineArgumentLimit) {
        failBinding(c, "unexpected : \"%s\"", given.size() > kInlineArgumentLimit ? given[kInlineArgumentLimit] : "");
    } else if (given.size() < parameters.size()) {
        failBinding(c, "forgetten : \"%s\"", parameters[given.size()]);
    } else {
        for (size_t i = 0; i < parameters.size(); i++) {
            char parameter[kShaderOperandSize];
            // Copied into a buffer of its own before the argument is resolved, so the second
            // resolving cannot disturb the first text.
            copyShaderText(parameter, kShaderOperandSize, resolveShaderOperand(c, parameters[i].c_str(), 1));
            const char* value;
            if (shaderIsSimpleTerm(given[i].c_str())) {
                value = resolveShaderOperandPlain(c, given[i].c_str());
            } else {
                char* temporary = takeShaderTemporary(c, "");
                value = translateShaderExpression(c, given[i].c_str(), temporary, list);
            }
            emitStatementf(c, list, "%s = %s", parameter, value);
        }
        for (const std::string& s : statements) {
            if (isBodyStatement(s)) {
                translateShaderStatement(c, s.c_str(), list, 0);
            } else {
                // Only a plain operand is resolved here; if several lines qualify, the last one
                // counts.
                result = resolveShaderOperandPlain(c, s.c_str());
            }
        }
    }
    // Taken before the local names go, and handed to restoreState so that the register holding the
    // result is not freed with the rest.
    char* kept = pooledShaderText(result);
    clearShaderListNodes(&c->localNames);
    restoreState(c, &state, kept);
    return kept;
}

// Works on text: arguments are put into each body line before it is translated, so an argument
// used twice is also translated twice. The refusals stand before saveState and therefore have
// nothing to undo.
const char* inlineShaderMacro(ShaderCompiler* c, const ShaderMacro* macro, const char* arguments, TextLineList* list)
{
    if (c->macroDepth >= kMacroNestingLimit) {  // a macro that expands itself never ends
        setShaderSyntaxError(c, c->currentStatement);
        return "";
    }
    // Inside an expansion that has already failed, nothing more is expanded
    // (a macro that calls itself twice would otherwise expand 2^8 times).
    if (c->macroDepth > 0 && c->syntaxError) return "";
    std::vector<std::string> parameters = splitNames(macro->parameters);
    std::vector<std::string> given = splitShaderArguments(arguments);
    if (given.size() < parameters.size()) {
        failBinding(c, "forgetten : \"%s\"", parameters[given.size()]);
        return "";
    }
    // The count must match exactly; the first argument too many is the one reported.
    if (given.size() > parameters.size()) {
        failBinding(c, "unexpected : \"%s\"", given[parameters.size()]);
        return "";
    }
    StatementState state;
    saveState(c, &state);
    c->macroDepth++;
    c->routineBody = 1;
    uint8_t outerScope = c->localScope;
    c->localScope = 1;
    ShaderNameList outerNames = c->localNames;  // an expansion inside an expansion keeps the outer names
    // Emptied without freeing, since outerNames now holds those nodes; the clearing at the end
    // then removes only this expansion's names.
    c->localNames = ShaderNameList{};
    std::string resultText;
    for (const std::string& line : splitShaderStatements(macro->body)) {
        std::string s = line;
        for (size_t i = 0; i < parameters.size(); i++) {
            // Parentheses keep a compound argument together: "x+y" put into "a*2" gives "(x+y)*2"
            // and not "x+y*2". A simple term needs none and stays a simple term.
            std::string value = shaderIsSimpleTerm(given[i].c_str()) ? given[i] : "(" + given[i] + ")";
            s = substitute(s, parameters[i], value);
        }
        if (isBodyStatement(s)) translateShaderStatement(c, s.c_str(), list, 0);
        else resultText = s;
    }
    const char* result = "";
    if (!resultText.empty()) {
        // Unlike an inlined routine, a macro may end in a whole expression, which is then
        // evaluated into a temporary.
        if (shaderIsSimpleTerm(resultText.c_str())) {
            result = resolveShaderOperandPlain(c, resultText.c_str());
        } else {
            char* temporary = takeShaderTemporary(c, "");
            result = translateShaderExpression(c, resultText.c_str(), temporary, list);
        }
    }
    char* kept = pooledShaderText(result);
    // The expansion's own names must be cleared before the outer list is put back, or the outer
    // names would be lost instead.
    clearShaderListNodes(&c->localNames);
    c->localNames = outerNames;
    c->localScope = outerScope;
    c->macroDepth--;
    restoreState(c, &state, kept);
    return kept;
}
