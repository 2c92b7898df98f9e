// What the two assembly targets share beyond the built-in rows: which target
// a compile writes, and the D3D assembly's literal registers (an assembly
// instruction names registers only, so every number the script writes is a
// constant register the stage defines with "def").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// Answers which assembly a compile writes, and hands out the registers that D3D assembly needs for
// numbers, loop counts and routine parameters. While a stage is translated, literals and loops are
// collected in the ShaderCompiler, and defineAssemblyLiterals then puts their definitions above
// the code that uses them and empties the lists. writeAssemblyCall chooses a routine's parameter
// registers at its first call, and bindAssemblyParameters gives the same ones to the body, so the
// main program has to be translated before its routines. glslConstantName is separate and keeps
// constant names clear of GLSL's reserved words.
bool shaderStructuredFlow(const ShaderCompiler* c)
{
    if (c->target == 1) return c->highLevelShaders != 0;
    return c->shaderModel3 && c->flowControl;
}

// highLevelShaders is not tested here: on this target it chooses between the smaller and larger
// register sets (see literalLimit), whereas for target 1 it decides whether assembly is written at
// all.
bool isD3DAssembly(const ShaderCompiler* c) { return c->target == 0 && !c->shaderModel3 && !c->metalTarget; }

bool isArbAssembly(const ShaderCompiler* c) { return c->target == 1 && !c->highLevelShaders; }

namespace {

// The stage's own constants come first: the vertex constant registers the
// effect binds (VertexShaderConstant), or the pixel constants ("def" lines
// of the pixel header) and the pixel uniforms (PixelShaderConstant). vs.1.1 has 96 constant registers, vs.2.x 256;
// ps.1.4 reads c0 to c7, ps.2.x c0 to c31.
int literalBase(const ShaderCompiler* c)
{
    // Worked out on each call and not stored, so the counts must not change between handing out a
    // literal and defining it, or the "def" line would name another register than the instruction.
    // With 3 pixel constants and 2 uniforms the first literal is c5.
    return c->pixelStage ? c->psConstantCount + c->pixelUniformCount : c->constantRegisterCount;
}

// The first register number that is out of range: 8 means c7 is the last usable one.
int literalLimit(const ShaderCompiler* c)
{
    if (c->pixelStage) return c->highLevelShaders ? 32 : 8;
    return c->highLevelShaders ? 256 : 96;
}

// "2" and "2.0f" are one value, written "2.0".
std::string literalValue(const char* text)
{
    std::string value(text);
    // The suffix goes first, so that "2f" becomes "2" and then "2.0".
    if (!value.empty() && value.back() == 'f') value.pop_back();
    if (value.find('.') == std::string::npos) value += ".0";
    // ".5" becomes "0.5". An empty text has already become ".0" and ends as "0.0", so reading
    // value[0] is valid here.
    if (value[0] == '.') value = "0" + value;
    return value;
}

}  // namespace

// Returns the number of the constant register that holds the value, reusing the register of an
// equal literal in the same stage. Equality is by spelling after literalValue, so "2" and "2.0f"
// share one register while "2.00" takes another. On failure it sets the syntax error and returns
// -1.
int assemblyLiteralRegister(ShaderCompiler* c, const char* text)
{
    std::string value = literalValue(text);
    int n = c->assemblyLiteralCount;
    for (int i = 0; i < n && i < kShaderAssemblyLiterals; i++)
        if (value == c->assemblyLiterals[i]) return literalBase(c) + i;
    // Three limits: rows in the list, registers of the shader version, and the length of the
    // spelling, which would otherwise be cut to a different number. With a limit of 8 and a base
    // of 5, c5 to c7 can be given and a fourth literal fails.
    if (n >= kShaderAssemblyLiterals || literalBase(c) + n >= literalLimit(c) ||
        value.size() >= sizeof c->assemblyLiterals[0]) {
        setShaderSyntaxError(c, c->currentStatement);  // no register left for the number
        return -1;
    }
    copyShaderText(c->assemblyLiterals[n], (int)sizeof c->assemblyLiterals[n], value.c_str());
    c->assemblyLiteralCount = n + 1;
    return literalBase(c) + n;
}

// Returns the index of an integer register holding the loop count n, or -1 with the syntax error
// set. Unlike literals, equal counts are not shared: each loop takes its own register.
int assemblyLoopRegister(ShaderCompiler* c, int n)
{
    if (c->assemblyLoopCount >= kShaderAssemblyLoops) {
        setShaderSyntaxError(c, c->currentStatement);
        return -1;
    }
    c->assemblyLoopCounts[c->assemblyLoopCount] = n;
    return c->assemblyLoopCount++;
}

// Inserts the definitions after anchor, the last line before the stage's program, or at the head
// of the list when anchor is null. It must run once the whole stage is written, routines included,
// since only then are all numbers known.
void defineAssemblyLiterals(ShaderCompiler* c, TextLineList* list, TextLineNode* anchor)
{
    TextLineNode* after = anchor;
    for (int i = 0; i < c->assemblyLoopCount && i < kShaderAssemblyLoops; i++) {
        char line[64];
        snprintf(line, sizeof line, "defi  i%d, %d, 0, 0, 0", i, c->assemblyLoopCounts[i]);
        insertLineNodeAfter(list, after, line);
        // Moving on to the new line keeps the definitions in rising order; inserting after the
        // anchor each time would reverse them.
        after = after ? after->next : list->head;
    }
    // Cleared so that the next stage numbers its loops from i0 again.
    c->assemblyLoopCount = 0;
    for (int i = 0; i < c->assemblyLiteralCount && i < kShaderAssemblyLiterals; i++) {
        const char* v = c->assemblyLiterals[i];
        char line[kShaderLineSize];
        // The value fills all four components, so an instruction can read it through any swizzle.
        snprintf(line, sizeof line, "def  c%d, %s,%s,%s,%s", literalBase(c) + i, v, v, v, v);
        insertLineNodeAfter(list, after, line);
        after = after ? after->next : list->head;
    }
    c->assemblyLiteralCount = 0;
}

namespace {

// Exact and case-sensitive, as GLSL itself is: "sample" is reserved, "Sample" is not.
bool glslReservedWord(const char* name)
{
    static const char* const kWords[] = {"asm",
                                         "class",
                                         "union",
                                         "enum",
                                         "typedef",
                                         "template",
                                         "this",
                                         "packed",
                                         "goto",
                                         "switch",
                                         "default",
                                         "inline",
                                         "noinline",
                                         "volatile",
                                         "public",
                                         "static",
                                         "extern",
                                         "external",
                                         "interface",
                                         "long",
                                         "short",
                                         "double",
                                         "half",
                                         "fixed",
                                         "unsigned",
                                         "input",
                                         "output",
                                         "hvec2",
                                         "hvec3",
                                         "hvec4",
                                         "dvec2",
                                         "dvec3",
                                         "dvec4",
                                         "fvec2",
                                         "fvec3",
                                         "fvec4",
                                         "sampler2DRect",
                                         "sampler3DRect",
                                         "sampler2DRectShadow",
                                         "sizeof",
                                         "cast",
                                         "namespace",
                                         "using",
                                         "superp",
                                         "lowp",
                                         "mediump",
                                         "highp",
                                         "precision",
                                         "invariant",
                                         "attribute",
                                         "const",
                                         "uniform",
                                         "varying",
                                         "break",
                                         "continue",
                                         "do",
                                         "for",
                                         "while",
                                         "if",
                                         "else",
                                         "in",
                                         "out",
                                         "inout",
                                         "float",
                                         "int",
                                         "void",
                                         "bool",
                                         "true",
                                         "false",
                                         "discard",
                                         "return",
                                         "mat2",
                                         "mat3",
                                         "mat4",
                                         "vec2",
                                         "vec3",
                                         "vec4",
                                         "ivec2",
                                         "ivec3",
                                         "ivec4",
                                         "bvec2",
                                         "bvec3",
                                         "bvec4",
                                         "sampler1D",
                                         "sampler2D",
                                         "sampler3D",
                                         "samplerCube",
                                         "sampler1DShadow",
                                         "sampler2DShadow",
                                         "struct",
                                         "filter",
                                         "common",
                                         "partition",
                                         "active",
                                         "flat",
                                         "smooth",
                                         "noperspective",
                                         "centroid",
                                         "layout",
                                         "patch",
                                         "sample",
                                         "subroutine",
                                         "uint",
                                         "resource"};
    for (const char* word : kWords)
        if (strcmp(name, word) == 0) return true;
    return false;
}

}  // namespace

// Gives "sample_" for a constant named "sample", and only for GLSL when the slot holds a
// constant's value text; otherwise the caller's own pointer comes back. A changed name lives in a
// buffer per thread that the next changed name overwrites, so it must be used or copied before
// another call.
const char* glslConstantName(const ShaderCompiler* c, const char* name, int slot)
{
    static thread_local char spelled[kShaderNameSize + 2];
    // The slot is checked against the capacity before it is used as an index, and the word search
    // comes last because it is the longest test.
    if (!(c->target == 1 && c->highLevelShaders) || slot < 0 || slot >= c->constantValueTexts.capacity ||
        !c->constantValueTexts[slot] || !glslReservedWord(name))
        return name;
    snprintf(spelled, sizeof spelled, "%s_", name);
    return spelled;
}

namespace {

// A register the routine's parameter can live in: free now, not one of the
// blend registers r9 to r11 (r11 carries the result), within vs.2.x's and
// ps.2.x's r0 to r15 (r12 on need the extended caps).
int freeParameterRegister(ShaderCompiler* c)
{
    for (int n = 0; n < 16; n++) {
        if (n >= 9 && n <= 11) continue;
        // During the main program assemblyMainRegisters is still zeroed, so the first two marks
        // decide; for the routine bodies it holds what the main program used.
        if (c->tempReserved[n] || c->tempInUse[n] || c->assemblyMainRegisters[n]) continue;
        c->tempReserved[n] = 1;
        // Also marked as used, so the register is in the list that is copied to
        // assemblyMainRegisters after the main program.
        c->tempEverUsed[n] = 1;
        return n;
    }
    return -1;
}

// Keeps the table access in bounds for bindAssemblyParameters; writeAssemblyCall has already
// refused an index outside the range.
int routineIndex(int index) { return index >= 0 && index < kShaderFunctionLimit ? index : 0; }

}  // namespace

// Moves the arguments into the routine's parameter registers, writes the call and copies the
// result out of r11. Returns the name of the temporary with the result, destination for a routine
// without one, or an empty string after an error.
const char* writeAssemblyCall(ShaderCompiler* c, const ShaderFunction* record, int index, bool pixel,
                              const char* arguments, char* destination, TextLineList* list)
{
    std::vector<std::string> parameters;
    for (const std::string& name : splitShaderArguments(record->parameters)) parameters.push_back(name);
    std::vector<std::string> given = splitShaderArguments(arguments);
    // Written soundly only from the main program of the routine's own stage,
    // with no value of the statement in r11 (the result's register) and no
    // in-out parameter (nothing would carry its value back).
    bool refused = c->routineBody || !c->highLevelShaders || pixel != (c->pixelStage != 0) || index < 0 ||
                   index >= kShaderFunctionLimit || strstr(c->currentStatement, "r11") || c->tempInUse[11] ||
                   parameters.size() > 4;
    // Only the first four types are read; a longer parameter list has already been refused above.
    for (size_t k = 0; k < parameters.size() && k < 4; k++)
        if (record->parameterTypes[k] >= 5) refused = true;
    if (given.size() != parameters.size()) {
        c->parametersError = 1;
        refused = true;
    }
    // Decided before any line is written, so a refused call leaves no moves behind in the list.
    if (refused) {
        setShaderSyntaxError(c, c->currentStatement);
        return "";
    }
    // Entries hold the register number plus one, so that the zeroed table means "not chosen yet":
    // r3 is stored as 4.
    int32_t* registers = c->assemblyRoutineRegisters[pixel ? 1 : 0][routineIndex(index)];
    for (size_t k = 0; k < parameters.size(); k++) {
        // A simple term is used where it stands. Anything else is first computed into a new
        // temporary, and its lines come before the move and the call.
        const char* value = shaderIsSimpleTerm(given[k].c_str())
                                ? resolveShaderOperandPlain(c, given[k].c_str())
                                : translateShaderExpression(c, given[k].c_str(), takeShaderTemporary(c, ""), list);
        std::string argument = value;
        // Chosen at the first call only; later calls must load the same registers, because the
        // routine's body is written once per stage.
        if (!registers[k]) {
            int n = freeParameterRegister(c);
            if (n < 0) {
                setShaderSyntaxError(c, c->currentStatement);
                return "";
            }
            registers[k] = n + 1;
        }
        c->tempReserved[registers[k] - 1] = 1;  // never an expression temporary of the program
        c->tempEverUsed[registers[k] - 1] = 1;
        char reg[16];
        snprintf(reg, sizeof reg, "r%d", registers[k] - 1);
        // The value is already in place, so the move would do nothing.
        if (argument == reg) continue;
        // Looks at the argument as the script wrote it. One with a point keeps its own swizzle,
        // while one without gets the swizzle of the parameter's width.
        bool swizzled = given[k].find('.') != std::string::npos;
        switch (record->parameterTypes[k]) {
        // A scalar is spread over all four components, so the body can read it from any of them.
        // The wider cases fill only their own: type 3 from r2 into r4 gives "mov r4.xyz,r2.xyz".
        case 1: emitStatementf(c, list, swizzled ? "mov %s.xyzw,%s" : "mov %s.xyzw,%s.x", reg, argument.c_str()); break;
        case 2: emitStatementf(c, list, swizzled ? "mov %s.xy,%s" : "mov %s.xy,%s.xy", reg, argument.c_str()); break;
        case 3: emitStatementf(c, list, swizzled ? "mov %s.xyz,%s" : "mov %s.xyz,%s.xyz", reg, argument.c_str()); break;
        default: emitStatementf(c, list, "mov %s,%s", reg, argument.c_str()); break;
        }
    }
    // The index is also the number of the label line written above the routine's body, so it must
    // be the routine's place in its stage's list.
    emitStatementf(c, list, "call l%d", index);
    c->asmCallUsed = 1;
    // Marks r11 as used by the main program, which later keeps the temporaries of the bodies off
    // the result register.
    c->tempEverUsed[11] = 1;
    if (record->returnType == 0) return destination;
    // The result leaves r11 at once: a second call of the statement writes it again.
    const char* t = takeShaderTemporary(c, "");
    if (!t[0]) return "";
    std::string temporary = t;
    emitStatementf(c, list, "mov %s,r11", temporary.c_str());
    // The local string ends with this function, so the name is handed back from the pool.
    return pooledShaderText(temporary.c_str());
}

// The body's side of writeAssemblyCall: reserves the registers the calls have loaded and publishes
// them in assemblyParameterRegisters, in the same plus-one form, where 0 means no register.
void bindAssemblyParameters(ShaderCompiler* c, const ShaderFunction* record, bool pixel)
{
    memset(c->assemblyParameterRegisters, 0, sizeof c->assemblyParameterRegisters);
    std::vector<std::string> parameters = splitShaderArguments(record->parameters);
    // The index is the distance from the start of the array, so record must be an element of the
    // list that pixel selects and not a copy.
    int index = (int)(record - (pixel ? &c->pixelShaderFunctions[0] : &c->shaderFunctions[0]));
    int32_t* registers = c->assemblyRoutineRegisters[pixel ? 1 : 0][routineIndex(index)];
    // The body keeps off every register the main program used.
    for (int n = 0; n < kShaderTempRegisters; n++)
        if (c->assemblyMainRegisters[n]) c->tempReserved[n] = 1;
    for (size_t k = 0; k < parameters.size() && k < 4; k++) {
        if (!registers[k]) {
            int n = freeParameterRegister(c);  // a routine never called
            if (n < 0) {
                // Reports the routine's name, as no statement is being translated at this point.
                setShaderSyntaxError(c, record->name);
                return;
            }
            registers[k] = n + 1;
        }
        // Reserved so that the body's own temporaries do not overwrite a parameter it has yet to
        // read.
        c->tempReserved[registers[k] - 1] = 1;
        c->assemblyParameterRegisters[k] = registers[k];
    }
}
