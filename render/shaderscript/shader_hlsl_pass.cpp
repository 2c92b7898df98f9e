// The pass writers of the D3D family's high-level programs (HLSL effect
// files, D3D9 and D3D10 style, and Metal): the vertex program of a pass with
// its prolog and epilogue, the vertex and pixel routines, the pixel program
// of a [SHADER] pass or of the emulated texture stages, the output structure
// of a pass without pixel program, and the effect file the fetch joins.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/shaderscript/shader_internal.h"

namespace {

// One line formatted into the record's line buffer with a bound, then
// appended or prepended: a line that would pass 255 characters is not
// written and fails the compile, naming its first part.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
bool formatBounded(ShaderCompiler* c, const char* format, va_list args)
{
    // vsnprintf returns the length the full text would have had, so a result equal to the buffer
    // size already means that the last character was cut. A negative result is a formatting error
    // and takes the same path.
    int n = vsnprintf(c->lineBuffer, sizeof c->lineBuffer, format, args);
    if (n < 0 || n >= (int)sizeof c->lineBuffer) {
        // The terminator goes in before the buffer is used as the message, so the error text ends
        // inside the buffer whichever way the formatting failed.
        c->lineBuffer[sizeof c->lineBuffer - 1] = 0;
        setShaderSyntaxError(c, c->lineBuffer);
        return false;
    }
    return true;
}
#pragma GCC diagnostic pop

// The attribute has the compiler check the callers' arguments against the format, which is
// argument 3 with its values from argument 4 on. formatBounded takes a va_list and cannot be
// checked that way, hence the silenced warning around it. No argument may point into lineBuffer,
// because the text is written there while the arguments are still being read.
__attribute__((format(printf, 3, 4))) void appendf(ShaderCompiler* c, TextLineList* list, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool fits = formatBounded(c, format, args);
    va_end(args);
    // A line that does not fit is dropped whole. The list stays well formed but incomplete, and
    // the caller goes on without being told, so the syntax error set by formatBounded is the only
    // sign.
    if (fits) appendLineNode(list, c->lineBuffer);
}

__attribute__((format(printf, 3, 4))) void prependf(ShaderCompiler* c, TextLineList* list, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool fits = formatBounded(c, format, args);
    va_end(args);
    if (fits) prependLineNode(list, c->lineBuffer);
}

// The output members of the pass stream mask: bit, member, initialisation.
struct StreamOutput {
    int bit;
    const char* member;
};
// The bits have a gap: t4 is 0x400 but t5 is 0x100000. A member's bit therefore has to be looked
// up here and cannot be had by shifting with its index.
const StreamOutput kStreamOutputs[] = {
    {0x10, "v0"},  {0x20, "v1"},  {0x40, "t0"},     {0x80, "t1"},     {0x100, "t2"},
    {0x200, "t3"}, {0x400, "t4"}, {0x100000, "t5"}, {0x200000, "t6"}, {0x400000, "t7"},
};
constexpr int kStreamOutputCount = (int)(sizeof kStreamOutputs / sizeof kStreamOutputs[0]);

// The static copies of the pass inputs a pixel routine reads, in the order
// they are declared (and prepended): it7 down to iv0.
struct InputCopy {
    int bit;
    const char* declaration;
    const char* copy;
};
// Appended in this order the declarations read from it7 down, while the copies, each put at the
// front, read the other way round. With a mask of 0x50 the header gets it0 and then iv0, and the
// program starts with the copy of iv0 followed by that of it0.
const InputCopy kInputCopies[] = {
    {0x400000, "static float4 it7;", "it7 = i.t7;"}, {0x200000, "static float4 it6;", "it6 = i.t6;"},
    {0x100000, "static float4 it5;", "it5 = i.t5;"}, {0x400, "static float4 it4;", "it4 = i.t4;"},
    {0x200, "static float4 it3;", "it3 = i.t3;"},    {0x100, "static float4 it2;", "it2 = i.t2;"},
    {0x80, "static float4 it1;", "it1 = i.t1;"},     {0x40, "static float4 it0;", "it0 = i.t0;"},
    {0x20, "static float4 iv1;", "iv1 = i.v1;"},     {0x10, "static float4 iv0;", "iv0 = i.v0;"},
};

// The writers below index their per-pass arrays with the pass number, so they check it here first.
// They return without setting an error when the check fails.
bool validPassIndex(int technique, int pass)
{
    return technique >= 0 && technique < kShaderTechniqueLimit && pass >= 0 && pass < kShaderPassLimit;
}

// The translator's per-stage state: temporaries, declared names and types.
void startStage(ShaderCompiler* c)
{
    // Run at the start of the vertex stage and again at the start of the pixel stage, so that
    // temporaries and variables counted in one stage do not count as declared in the other. The
    // routine tables are not touched.
    resetTranslatorTemporaries(c);
    memset(c->tempEverUsed, 0, sizeof c->tempEverUsed);
    c->tempFloorBase = c->tempFloor = 0;
    c->declaredVariableCount = 0;
    c->vectorVariableCount = 0;
    c->floatVariableCount = 0;
    c->namedRegisterCount = 0;
    c->loopBalance = 0;
}

// The smaller reset between two routines of one table. The counts of variables and named registers
// stay as they are, and writeRoutines clears the one it needs itself.
void clearTemporaryFlags(ShaderCompiler* c)
{
    memset(c->tempEverUsed, 0, sizeof c->tempEverUsed);
    memset(c->tempReserved, 0, sizeof c->tempReserved);
    memset(c->tempInUse, 0, sizeof c->tempInUse);
}

// "float4 r%d;" at the front of the list for each temporary taken and
// assigned by a line of the list, so that they stand in ascending order.
void prependTemporaries(ShaderCompiler* c, TextLineList* list)
{
    // The flags speak for the most recently translated text only, so this has to run after a body
    // is complete and before clearTemporaryFlags or startStage wipes them for the next one.
    for (int n = kShaderTempRegisters - 1; n >= 0; n--)
        if (c->tempEverUsed[n] && listAssignsRegister(c, n, list)) prependf(c, list, "float4 r%d;", n);
}

// One routine table written as functions of their own into out: the
// signature, "{", the temporaries it assigns, the body, "}" and an empty
// line each; starts[f] the lines before function f. A Metal pass holds every
// routine of the table in its own struct; the passes of an HLSL effect file
// share one scope, so a routine an earlier pass defined is not defined again
// (a second body of the same function would not compile).
void writeRoutines(ShaderCompiler* c, bool pixel, TextLineList* out, int32_t (*starts)[kShaderPassLimit], int pass)
{
    // Index into the bookkeeping arrays that both stages share: 0 for vertex routines, 1 for pixel
    // routines.
    int kind = pixel ? 1 : 0;
    int count = pixel ? c->pixelFunctionCount : c->shaderFunctionCount;
    if (count > kShaderFunctionLimit) count = kShaderFunctionLimit;
    // If the table holds 2 routines in pass 0 and 3 in pass 1, an HLSL pass 1 starts at 2 and
    // writes only the third. Metal starts at 0 in each pass.
    int first = c->metalTarget ? 0 : c->routinesWritten[kind];
    // A table shorter than what was already written leaves first equal to count, so the loop below
    // writes nothing.
    if (first > count) first = count;
    // Start lines are counted from the beginning of this pass's own list for now;
    // writeHighLevelEffectFile turns them into lines of the file. The loop also fills the row
    // after the last function, so the array needs one row more than the highest function index.
    starts[first][pass] = 0;
    c->passRoutineFirst[kind][pass] = first;
    if (!c->metalTarget) c->routinesWritten[kind] = count;
    // Each routine is built in a list of its own because its signature and temporaries are known
    // only after the body is translated. They have to go in front of that body, and out may
    // already hold earlier routines at its front.
    TextLineList* scratch = &c->functionScratch;
    for (int f = first; f < count; f++) {
        clearTemporaryFlags(c);
        c->tempFloorBase = c->tempFloor = 0;
        c->declaredVariableCount = 0;
        c->functionSignature[0] = 0;
        // An HLSL pixel routine reads the pass inputs through their static
        // copies (the alias lookup raises pixelFunctionUsed for them).
        c->hlFunctionBody = pixel && !c->metalTarget ? 1 : 0;
        // The signature was emptied above and is read after this call, so the translator has to
        // fill it in while it writes the body.
        if (pixel) translatePixelFunction(c, &c->pixelShaderFunctions[f], scratch);
        else translateShaderFunction(c, &c->shaderFunctions[f], scratch);
        reportUnusedShaderNames(c);
        prependTemporaries(c, scratch);
        // Each line goes to the front, so the order is reversed: the temporaries are already in
        // place, the brace goes above them and the signature above the brace.
        prependLineNode(scratch, "{");
        appendLineNode(scratch, "}");
        prependLineNode(scratch, c->functionSignature);
        for (const TextLineNode* node = scratch->head; node; node = node->next) appendLineNode(out, node->text);
        // The extra 1 is the empty line appended below. A body of 3 lines with one temporary makes
        // 7 lines with signature and braces, so if this routine starts at 0 the next one starts at
        // 8.
        starts[f + 1][pass] = starts[f][pass] + scratch->count + 1;
        c->hlFunctionBody = 0;
        clearLineList(scratch);
        appendLineNode(out, "");
    }
    // This is the index after the last routine, not the number written in this pass. Together with
    // passRoutineFirst it gives the range whose start lines are moved later.
    c->passRoutineCount[pixel ? 1 : 0][pass] = count;
}

// The alpha test of a pixel program on the operand that holds the colour:
// the pixel is discarded when the comparison of ALPHAFUNC fails. refalpha:
// an ALPHAREF written VAR reads the REFALPHA uniform.
void writeAlphaTest(ShaderCompiler* c, TextLineList* list, const char* operand, bool refalpha)
{
    const int32_t* states = c->currentRenderStates.states;
    if (states[kStateAlphaTest] != kStateTrue) return;
    const char* comparison;
    // The comparison is the opposite of the state, since it tells when to throw the pixel away:
    // LESS keeps a pixel whose alpha is below the reference and therefore discards on ">=".
    switch (states[kStateAlphaFunc]) {
    case kStateLess: comparison = ">="; break;
    case kStateLEqual: comparison = ">"; break;
    case kStateGreater: comparison = "<="; break;
    default: comparison = "<"; break;  // GEQUAL and every other function
    }
    int ref = states[kStateAlphaRef];
    if (ref == kStateVariable && refalpha) {
        appendf(c, list, "if (%s%sREFALPHA.x)", operand, comparison);
    } else {
        char reference[64];
        // The reference is a byte value scaled to the range 0 to 1, so 128 becomes about 0.502. An
        // undefined reference counts as 16, and 16/255 is the 0.063 that also serves as the text
        // if formatting fails.
        double value = (ref == kStateUndefined ? 16 : ref) / 255.0;
        if (formatShaderFixed(reference, (int)sizeof reference, value, 3) < 0) copyShaderText(reference, 64, "0.063");
        appendf(c, list, "if (%s%s%sf)", operand, comparison, reference);
    }
    appendLineNode(list, "{");
    appendf(c, list, "%s;", c->discardStatement);
    appendLineNode(list, "}");
}

// The static copies of the pass inputs: the declarations (pass 0 only, HLSL
// only) into effectHeader and the copies at the front of the program.
void writeInputCopies(ShaderCompiler* c, int pass, int mask, TextLineList* program)
{
    // A Metal program reaches its inputs through the name pixel, which the fragment wrapper
    // declares as an argument or a struct member, so it needs no copies.
    if (c->metalTarget) return;
    // HLSL passes share one file scope, where a second definition of the same static would not
    // compile. The declarations are therefore written once, while the copies below are written for
    // each pass.
    if (pass == 0) {
        if (c->pixelFunctionUsed)
            for (const InputCopy& k : kInputCopies)
                if (mask & k.bit) appendLineNode(&c->effectHeader, k.declaration);
        if (c->depthTechnique) appendLineNode(&c->effectHeader, "static float4 ip0;");
    }
    if (c->pixelFunctionUsed)
        for (const InputCopy& k : kInputCopies)
            if (mask & k.bit) prependLineNode(program, k.copy);
    if (c->depthTechnique) prependLineNode(program, "ip0 = i.p0;");
}

int uniformCount(const ShaderCompiler* c)
{
    // The count may run past the capacity of the name array, so the smaller of the two bounds the
    // loops over the names.
    return c->pixelUniformCount < c->pixelUniformNames.capacity ? c->pixelUniformCount : c->pixelUniformNames.capacity;
}

// The PSMATRIX constants with values, which the Metal pixel header declares
// as four row constants named after them.
template <typename Each>
void forEachRebuiltMatrix(const ShaderCompiler* c, Each each)
{
    // Three separate arrays are read with the same index, each with a capacity of its own, so the
    // count is cut to the smallest of them.
    int n = c->psConstantCount;
    if (n > c->psConstantNames.capacity) n = c->psConstantNames.capacity;
    if (n > c->psConstantValueTexts.capacity) n = c->psConstantValueTexts.capacity;
    if (n > c->psConstantKinds.capacity) n = c->psConstantKinds.capacity;
    for (int i = 0; i < n; i++)
        if (c->psConstantNames[i] && c->psConstantValueTexts[i] && c->psConstantKinds[i] != 1)
            each(c->psConstantNames[i]);
}

// The uniform constant registers of the vertex stage: set, without a value,
// of a kind that takes one or four registers (an array once).
template <typename Each>
void forEachVertexUniform(const ShaderCompiler* c, Each each)
{
    // The range depends on the shader model and is then cut to the registers in use and to the
    // capacity of the name array.
    int n = c->shaderModel3 ? kShaderConstantLimit : (c->highLevelShaders ? 256 : 96);
    if (n > c->constantRegisterCount) n = c->constantRegisterCount;
    if (n > c->constantNames.capacity) n = c->constantNames.capacity;
    for (int i = 0; i < n; i++) {
        // A register with a value text is a constant known at compile time, not something the
        // device sets, so it is not passed on as a member of the constant buffer.
        if (!c->constantNames[i] || c->constantValueTexts[i]) continue;
        // Only the low 16 bits select the kind, and whatever the upper bits hold is ignored here:
        // 0x20001 counts as type 1.
        int type = c->constantKinds[i] & 0xffff;
        if (type >= 1 && type <= 3) each(c->constantNames[i]);
    }
}

const char kParameterIndent[] = "                                ";    // 32 blanks
const char kPixelParameterIndent[] = "                             ";  // 29 blanks

// Inserts the wrapper's lines, in their order, before the program.
void splice(TextLineList* wrapper, TextLineList* program)
{
    // Walking from the last line to the first keeps the order, because each line is put at the
    // front: wrapper A, B and program X give A, B, X. The wrapper list itself is not emptied.
    for (int i = wrapper->count - 1; i >= 0; i--) {
        TextLineNode* node = lineNodeAt(wrapper, i);
        if (node) prependLineNode(program, node->text);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The vertex program.

void writeHighLevelVertexProgram(ShaderCompiler* c, int technique, int p, const ShaderPassSections* sections)
{
    if (!validPassIndex(technique, p)) return;
    TextLineList* program = &c->passVertexText[p];
    int mask = c->passStreamMask[p];
    writeEffectPassStates(c, technique, p, &c->passEffectStates[p]);
    // The flag is cleared before translation because translating a pixel stage can raise it.
    // highLevelStatements, set just below, stays on for the whole pass until writeHighLevelPass
    // clears it.
    c->pixelFunctionUsed = 0;
    c->pixelStage = 0;
    c->highLevelStatements = 1;
    startStage(c);
    parseShaderFunctions(c, sections->text[kSectionFunctions]);
    for (int k = 0; k < kShaderVertexSections; k++)
        if (sections->text[k]) translateSectionBody(c, sections->text[k], program);
    reportUnusedShaderNames(c);

    // The prolog, put at the front line by line: it reads bottom-up.
    prependLineNode(program, "");
    if (c->blendVertexFormat) writeBoneDecoding(c, p);
    prependLineNode(program, "");
    // Each output in the stream mask starts at zero, so it has a defined value even if no section
    // writes it. The loop runs downwards so that v0 stands first.
    if (!c->metalTarget)
        for (int k = kStreamOutputCount - 1; k >= 0; k--)
            if (mask & kStreamOutputs[k].bit)
                prependf(c, program, "o.%s = float4(0.0f,0.0f,0.0f,0.0f);", kStreamOutputs[k].member);
    prependTemporaries(c, program);
    prependLineNode(program, "");
    prependf(c, program, "VS_OUTPUT%d o;", p);
    // In the plain Metal form the wrapper brings its own opening brace after the argument list. In
    // the struct form the wrapper ends with the bare head of main(), so the brace has to come from
    // here.
    if (c->shaderFunctionCount > 0 || !c->metalTarget) prependLineNode(program, "{");
    if (!c->metalTarget) prependf(c, program, "VS_OUTPUT%d RenderPassVS%d(VS_INPUT i)", p, p);

    // The epilogue.
    appendLineNode(program, "");
    // For Metal the program is still open at this point: writeMetalVertexWrapper has to follow and
    // adds the clamp, the return and the closing braces.
    if (!c->metalTarget) {
        if (mask & 0x10) appendLineNode(program, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
        appendLineNode(program, "return o;");
        appendLineNode(program, "}");
    }
    // The routines come after the main body is finished, because writeRoutines clears the
    // temporary flags that prependTemporaries needed for the declarations above.
    if (sections->text[kSectionFunctions])
        writeRoutines(c, false, &c->passVertexFunctions[p], c->functionStartLines, p);
}

void writeMetalVertexWrapper(ShaderCompiler* c, int p)
{
    // For targets other than Metal this does nothing, so writeHighLevelPass can call it for each
    // pass without asking.
    if (c->metalTarget != 1 || p < 0 || p >= kShaderPassLimit) return;
    TextLineList* wrapper = &c->passWrapperText[p];
    TextLineList* program = &c->passVertexText[p];
    bool morph = (c->vertexFormat & kVertexFormatMorph) != 0;
    bool blend = c->blendVertexFormat != 0;
    bool textures = c->vertexTextureCount != 0;
    // The same bit that stands for v0 in kStreamOutputs.
    bool diffuse = (c->passStreamMask[p] & 0x10) != 0;
    const char* indent = kParameterIndent;

    // Metal has no global buffers or textures that a free function could read. A body without
    // routines gets them as arguments of the entry function; with routines they become members of
    // a struct, where the member functions can see them.
    if (c->shaderFunctionCount <= 0) {
        // Plain form: the body is the entry function itself.
        if (morph) {
            appendf(c, wrapper, "vertex VS_OUTPUT%d RenderPassVS%d(const device VS_INPUT1 *vertex_array[[buffer(0)]],",
                    p, p);
            appendf(c, wrapper, "%sconst device VS_INPUT2 *vertex_array2[[ buffer(1) ]],", indent);
            // The second vertex stream of a morph format takes buffer 1, which moves the constants
            // from buffer 1 to buffer 2. The struct form below numbers them the same way.
            appendf(c, wrapper, "%sconstant constants_t& constants[[ buffer(2) ]],", indent);
        } else {
            appendf(c, wrapper, "vertex VS_OUTPUT%d RenderPassVS%d(const device VS_INPUT *vertex_array[[buffer(0)]],",
                    p, p);
            appendf(c, wrapper, "%sconstant constants_t& constants[[ buffer(1) ]],", indent);
        }
        // Textures are numbered in the order of the names present, not by their slot: names in
        // slots 0 and 3 become texture(0) and texture(1). Whatever binds the textures has to count
        // the same way.
        int number = 0;
        for (const char* name : c->vertexTextureNames)
            if (name) appendf(c, wrapper, "%stexture2d<float> %s[[texture(%d)]],", indent, name, number++);
        appendf(c, wrapper, "%ssampler s0[[sampler(0)]],", indent);
        appendf(c, wrapper, "%sunsigned int vid[[ vertex_id ]])", indent);
        appendLineNode(wrapper, "{");
        // The name indexed stands for the current vertex in both forms: a macro here, a reference
        // member in the struct form.
        appendLineNode(wrapper, "#define indexed vertex_array[vid]");
        if (morph) appendLineNode(wrapper, "#define indexed2 vertex_array2[vid]");
        // The macros let the body use a uniform by its bare name although it lives in the constant
        // buffer. The struct form does the same through its member cb.
        forEachVertexUniform(c, [&](const char* name) { appendf(c, wrapper, "#define %s constants.%s", name, name); });
        appendLineNode(wrapper, "");
        if (blend) {
            appendLineNode(wrapper, "int4 WInd;");
            appendLineNode(wrapper, "float4 Weights;");
        }
        // From here on the wrapper's lines stand in front of the program, so the closing lines are
        // appended to the program and not to the wrapper.
        splice(wrapper, program);
        if (diffuse) appendLineNode(program, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
        appendLineNode(program, "return o;");
        appendLineNode(program, "}");
        return;
    }

    // Struct form: the routines are member functions, the body is main().
    appendf(c, wrapper, "struct VertexShader%d", p);
    appendLineNode(wrapper, "{");
    appendLineNode(wrapper, "constant constants_t &cb;");
    appendLineNode(wrapper, "");
    for (const char* name : c->vertexTextureNames)
        if (name) appendf(c, wrapper, "texture2d<float> %s;", name);
    appendLineNode(wrapper, "sampler s0;");
    forEachVertexUniform(c, [&](const char* name) { appendf(c, wrapper, "#define %s cb.%s", name, name); });
    appendLineNode(wrapper, "");
    if (blend) {
        appendLineNode(wrapper, "int4 WInd;");
        appendLineNode(wrapper, "float4 Weights;");
    }
    if (morph) {
        // Reference members must be bound when the struct is built, which is why the constructor
        // below sets them in its initialiser list and has an empty body.
        appendLineNode(wrapper, "thread VS_INPUT1 &indexed;");
        appendLineNode(wrapper, "thread VS_INPUT2 &indexed2;");
    } else {
        appendLineNode(wrapper, "thread VS_INPUT &indexed;");
    }
    appendLineNode(wrapper, "");
    if (textures) {
        if (morph)
            appendf(c, wrapper, "VertexShader%d(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c,", p);
        else appendf(c, wrapper, "VertexShader%d(thread VS_INPUT &v,constant constants_t& c,", p);
        // The parameter names carry the slot number and serve only to link a parameter to its
        // initialiser further down. They are not the packed texture numbers of the entry function.
        for (int s = 0; s < kShaderSamplerLimit; s++)
            if (c->vertexTextureNames[s]) appendf(c, wrapper, "thread texture2d<float>& tex%d,", s);
        // The sampler closes the list, so each texture line before it can end in a comma however
        // many textures there are.
        appendLineNode(wrapper, "thread sampler& smp0) :");
    } else if (morph) {
        appendf(c, wrapper, "VertexShader%d(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c) :", p);
    } else {
        appendf(c, wrapper, "VertexShader%d(thread VS_INPUT &v,constant constants_t& c) :", p);
    }
    appendLineNode(wrapper, "indexed(v),");
    if (morph) appendLineNode(wrapper, "indexed2(v2),");
    if (textures) {
        appendLineNode(wrapper, "cb(c),");
        for (int s = 0; s < kShaderSamplerLimit; s++)
            if (c->vertexTextureNames[s]) appendf(c, wrapper, "%s(tex%d),", c->vertexTextureNames[s], s);
        appendLineNode(wrapper, "s0(smp0)");
    } else {
        appendLineNode(wrapper, "cb(c)");
    }
    appendLineNode(wrapper, "{");
    appendLineNode(wrapper, "};");
    appendLineNode(wrapper, "");
    // The routines are placed inside the struct, which is why writeHighLevelEffectFile does not
    // write passVertexFunctions again for Metal. writeHighLevelVertexProgram must have filled the
    // list by now.
    for (const TextLineNode* node = c->passVertexFunctions[p].head; node; node = node->next)
        appendLineNode(wrapper, node->text);
    appendLineNode(wrapper, "");
    // No brace follows here, since the program starts with one whenever there are routines.
    appendf(c, wrapper, "VS_OUTPUT%d main()", p);
    splice(wrapper, program);
    if (diffuse) appendLineNode(program, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
    // The first brace closes main(), the second one with the semicolon closes the struct.
    for (const char* text : {"return o;", "}", "};", ""}) appendLineNode(program, text);

    // The entry function builds the struct from its arguments.
    appendf(c, program, "vertex VS_OUTPUT%d RenderPassVS%d(const device %s *vertex_array[[buffer(0)]],", p, p,
            morph ? "VS_INPUT1" : "VS_INPUT");
    if (morph) appendf(c, program, "%sconst device VS_INPUT2 *vertex_array2[[ buffer(1) ]],", indent);
    appendf(c, program, "%sconstant constants_t& constants[[ buffer(%d) ]],", indent, morph ? 2 : 1);
    if (textures) {
        int number = 0;
        for (const char* name : c->vertexTextureNames)
            if (name) appendf(c, program, "%stexture2d<float> %s[[texture(%d)]],", indent, name, number++);
        appendf(c, program, "%ssampler texsampler0[[sampler(1)]],", indent);
    }
    appendf(c, program, "%sunsigned int vid[[ vertex_id ]])", indent);
    appendLineNode(program, "{");
    // The vertex is copied into a local first, because the struct holds a thread reference and
    // that cannot be bound to an element in device memory.
    appendLineNode(program, morph ? "VS_INPUT1 vert(vertex_array[vid]);" : "VS_INPUT vert(vertex_array[vid]);");
    if (morph) appendLineNode(program, "VS_INPUT2 vert2(vertex_array2[vid]);");
    const char* inputs = morph ? "vert,vert2" : "vert";
    if (textures) {
        // The arguments have to follow the order of the constructor's parameters: vertex data,
        // constants, textures by ascending slot, sampler.
        appendf(c, program, "VertexShader%d vs(%s,constants,", p, inputs);
        for (const char* name : c->vertexTextureNames)
            if (name) appendf(c, program, "%s,", name);
        appendLineNode(program, "texsampler0);");
    } else {
        appendf(c, program, "VertexShader%d vs(%s,constants);", p, inputs);
    }
    appendLineNode(program, "return vs.main();");
    appendLineNode(program, "}");
}

// ---------------------------------------------------------------------------
// The pixel program.

namespace {

void writeMetalPixelWrapper(ShaderCompiler* c, int p)
{
    TextLineList* head = &c->passMetalFragmentHeader[p];
    TextLineList* program = &c->passPixelText[p];
    int uniforms = uniformCount(c);
    const char* wide = kPixelParameterIndent;
    const char* narrow = kParameterIndent;
    // A depth technique hands back the whole output structure; otherwise only the colour leaves
    // the entry function, as a plain float4.
    const char* result = c->depthTechnique ? "PS_OUTPUT" : "float4";

    // An fsrTechnique pass takes the struct form even without routines, since appendFsrBlocks
    // writes its text among the struct's members.
    if (c->pixelFunctionCount <= 0 && !c->fsrTechnique) {
        appendf(c, head, "fragment %s RenderPassPS%d(VS_OUTPUT%d pixel[[stage_in]],", result, p, p);
        if (uniforms > 0) appendf(c, head, "%sconstant constants_ps& constants[[ buffer(0) ]],", wide);
        int number = 0;
        for (const char* name : c->textureNames)
            if (name) appendf(c, head, "%stexture2d<float> %s[[texture(%d)]],", wide, name, number++);
        appendf(c, head, "%ssampler s0[[sampler(0)]],", narrow);
        appendf(c, head, "%ssampler s1[[sampler(1)]])", narrow);
        for (int i = 0; i < uniforms; i++)
            if (c->pixelUniformNames[i])
                appendf(c, head, "#define %s constants.%s", c->pixelUniformNames[i], c->pixelUniformNames[i]);
        appendLineNode(head, "{");
        appendLineNode(head, "PS_OUTPUT o;");
        // A matrix is put together from its four rows: for a constant named M the line reads
        // float4x4 M=float4x4(MA,MB,MC,MD);. It stands before the body, which uses it by name.
        forEachRebuiltMatrix(
            c, [&](const char* n) { appendf(c, head, "float4x4 %s=float4x4(%sA,%sB,%sC,%sD);", n, n, n, n, n); });
        splice(head, program);
        appendLineNode(program, c->depthTechnique ? "return o;" : "return float4(o.Out);");
        appendLineNode(program, "}");
        return;
    }

    appendf(c, head, "struct PixelShader%d", p);
    appendLineNode(head, "{");
    appendf(c, head, "thread VS_OUTPUT%d &pixel;", p);
    // Member, constructor parameter, initialiser, entry argument and call all depend on this same
    // condition; changing it in one place alone would leave the lists mismatched.
    if (uniforms > 0) appendLineNode(head, "constant constants_ps& ps;");
    for (const char* name : c->textureNames)
        if (name) appendf(c, head, "texture2d<float> %s;", name);
    for (int i = 0; i < uniforms; i++)
        if (c->pixelUniformNames[i])
            appendf(c, head, "#define %s ps.%s", c->pixelUniformNames[i], c->pixelUniformNames[i]);
    appendLineNode(head, "sampler s0;");
    appendLineNode(head, "sampler s1;");
    // In the struct form the matrices are members without a value here; the constructor's body
    // fills them from the row constants.
    forEachRebuiltMatrix(c, [&](const char* n) { appendf(c, head, "float4x4  %s;", n); });
    appendLineNode(head, "");
    appendf(c, head, "PixelShader%d(thread VS_OUTPUT%d& in,", p, p);
    if (uniforms > 0) appendLineNode(head, "constant constants_ps& c,");
    for (int s = 0; s < kShaderSamplerLimit; s++)
        if (c->textureNames[s]) appendf(c, head, "thread texture2d<float>& tex%d,", s);
    appendLineNode(head, "thread sampler& smp0,");
    appendLineNode(head, "thread sampler& smp1) :");
    appendLineNode(head, "pixel(in),");
    if (uniforms > 0) appendLineNode(head, "ps(c),");
    for (int s = 0; s < kShaderSamplerLimit; s++)
        if (c->textureNames[s]) appendf(c, head, "%s(tex%d),", c->textureNames[s], s);
    appendLineNode(head, "s0(smp0),");
    appendLineNode(head, "s1(smp1)");
    appendLineNode(head, "{");
    forEachRebuiltMatrix(c, [&](const char* n) { appendf(c, head, "%s=float4x4(%sA,%sB,%sC,%sD);", n, n, n, n, n); });
    appendLineNode(head, "};");
    appendLineNode(head, "");
    for (const TextLineNode* node = c->passPixelFunctions[p].head; node; node = node->next)
        appendLineNode(head, node->text);
    appendLineNode(head, "");
    appendFsrBlocks(c, head);
    appendLineNode(head, "");
    appendLineNode(head, "PS_OUTPUT main()");
    // Unlike the vertex program, the pixel program arrives without an opening brace or a
    // declaration of o, so both are added before the wrapper goes in front.
    prependLineNode(program, "");
    prependLineNode(program, "PS_OUTPUT o;");
    prependLineNode(program, "{");
    splice(head, program);
    for (const char* text : {"return o;", "}", "};", ""}) appendLineNode(program, text);

    appendf(c, program, "fragment %s RenderPassPS%d(VS_OUTPUT%d in [[stage_in]],", result, p, p);
    if (uniforms > 0) appendf(c, program, "%sconstant constants_ps& constants[[ buffer(0) ]],", wide);
    int number = 0;
    for (const char* name : c->textureNames)
        if (name) appendf(c, program, "%stexture2d<float> %s[[texture(%d)]],", wide, name, number++);
    appendf(c, program, "%ssampler texsampler0[[sampler(0)]],", narrow);
    appendf(c, program, "%ssampler texsampler1[[sampler(1)]])", narrow);
    appendLineNode(program, "{");
    appendf(c, program, "PixelShader%d ps(in,", p);
    if (uniforms > 0) appendLineNode(program, "constants,");
    for (const char* name : c->textureNames)
        if (name) appendf(c, program, "%s,", name);
    appendLineNode(program, "texsampler0,texsampler1);");
    if (c->depthTechnique) {
        appendLineNode(program, "return ps.main();");
    } else {
        appendLineNode(program, "PS_OUTPUT o=ps.main();");
        appendLineNode(program, "return float4(o.Out);");
    }
    appendLineNode(program, "}");
}

}  // namespace

void writeShaderPixelProgram(ShaderCompiler* c, int technique, int techniqueMask, int p,
                             const ShaderPassSections* sections)
{
    if (!validPassIndex(technique, p)) return;
    TextLineList* program = &c->passPixelText[p];
    int mask = c->passStreamMask[p];
    // Cleared before any translation, raised while the body and the routines are translated, and
    // read by writeInputCopies at the end.
    c->pixelFunctionUsed = 0;
    if (techniqueMask & 0x8) c->fragmentProgramsEnabled = 1;
    c->pixelStage = 1;
    c->highLevelStatements = 1;
    startStage(c);
    writePixelStageHeader(c, p, c->vertexFormat | 2, mask);
    parsePixelShaderFunctions(c, sections->text[kSectionPixelFunctions]);
    translateSectionBody(c, sections->text[kSectionShader], program);
    reportUnusedShaderNames(c);
    // The test has to look at the operand that holds the colour at this point: a Metal body has
    // written o.Out itself, while an HLSL body leaves its result in r0, which is copied to o.Out
    // on the next line.
    if (c->highLevelTarget) writeAlphaTest(c, program, c->metalTarget ? "o.Out.a" : "r0.a", true);
    if (!c->metalTarget) appendLineNode(program, "o.Out = r0;");
    prependLineNode(program, "");
    // This has to come before writeRoutines, which clears the flags that tell which temporaries
    // the main body took.
    prependTemporaries(c, program);
    prependLineNode(program, "");
    if (sections->text[kSectionPixelFunctions])
        writeRoutines(c, true, &c->passPixelFunctions[p], c->pixelFunctionStartLines, p);
    // For Metal the same blocks are written inside the pixel struct by writeMetalPixelWrapper.
    if (!c->metalTarget) appendFsrBlocks(c, &c->passPixelFunctions[p]);
    c->pixelStage = 0;
    // Only now is it settled whether anything read a pass input, because the routines can raise
    // pixelFunctionUsed as well as the body. The copies also have to go in before the lines
    // prepended below, so that they end up inside the braces.
    writeInputCopies(c, p, mask, program);
    if (c->metalTarget) {
        writeMetalPixelWrapper(c, p);
        return;
    }
    appendLineNode(program, "return o;");
    appendLineNode(program, "}");
    prependLineNode(program, "PS_OUTPUT o;");
    prependLineNode(program, "{");
    prependf(c, program, "PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d i)", p, p);
}

void writeStageEmulatedPixelProgram(ShaderCompiler* c, int technique, int techniqueMask, int p)
{
    if (!validPassIndex(technique, p)) return;
    TextLineList* program = &c->passPixelText[p];
    int mask = c->passStreamMask[p];
    c->declaredVariableCount = 0;
    if (techniqueMask & 0x8) c->fragmentProgramsEnabled = 1;
    c->pixelStage = 1;
    c->highLevelStatements = 1;
    startStage(c);
    // When no stage program results, the pass still gets its vertex output structure, which the
    // vertex program returns. The stage flags are put back before leaving.
    if (!emulateTextureStages(c, technique, p, program)) {
        writeVertexOutputStruct(c, p, mask, c->metalTarget == 1);
        c->pixelFunctionUsed = 0;
        c->pixelStage = 0;
        return;
    }
    writePixelStageHeader(c, p, c->vertexFormat | 2, mask);
    if (p == 0 && !c->metalTarget) {
        if (c->pixelFunctionUsed)
            for (const InputCopy& k : kInputCopies)
                if (mask & k.bit) appendLineNode(&c->effectHeader, k.declaration);
        if (c->depthTechnique) appendLineNode(&c->effectHeader, "static float4 ip0;");
    }
    // The same test as the [SHADER] form, REFALPHA included: a reference
    // written VAR is the uniform the device sets, not the marker kStateVariable.
    writeAlphaTest(c, program, "r0.a", true);
    appendLineNode(program, "o.Out = r0;");
    prependLineNode(program, "");
    // Here the text alone decides: r0 to r4 are declared where a line assigns them, without asking
    // the translator's flags as prependTemporaries does.
    for (int n = 4; n >= 0; n--)
        if (listAssignsRegister(c, n, program)) prependf(c, program, "float4 r%d;", n);
    prependLineNode(program, "");
    if (!c->metalTarget) {
        // Put at the front in reverse, the finished program opens with the signature, the brace,
        // the output structure, the copies and then the temporaries.
        if (c->pixelFunctionUsed)
            for (const InputCopy& k : kInputCopies)
                if (mask & k.bit) prependLineNode(program, k.copy);
        if (c->depthTechnique) prependLineNode(program, "ip0 = i.p0;");
        prependLineNode(program, "PS_OUTPUT o;");
        prependLineNode(program, "{");
        prependf(c, program, "PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d i)", p, p);
        appendLineNode(program, "return o;");
        appendLineNode(program, "}");
    } else {
        TextLineList* head = &c->passMetalFragmentHeader[p];
        // The emulated stages have no routines, so the body is always the entry function itself,
        // and it returns the whole PS_OUTPUT with or without a depth technique.
        appendf(c, head, "fragment PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d pixel [[stage_in]],", p, p);
        if (uniformCount(c) > 0)
            appendf(c, head, "%sconstant constants_ps& constants[[ buffer(0) ]],", kParameterIndent);
        int number = 0;
        for (const char* name : c->textureNames)
            if (name) appendf(c, head, "%stexture2d<float> %s[[texture(%d)]],", kParameterIndent, name, number++);
        appendf(c, head, "%ssampler texsampler0[[sampler(0)]],", kParameterIndent);
        appendf(c, head, "%ssampler texsampler1[[sampler(1)]])", kParameterIndent);
        appendLineNode(head, "{");
        forEachRebuiltMatrix(
            c, [&](const char* n) { appendf(c, head, "float4x4 %s=float4x4(%sA,%sB,%sC,%sD);", n, n, n, n, n); });
        prependLineNode(program, "PS_OUTPUT o;");
        splice(head, program);
        for (const char* text : {"return o;", "}", ""}) appendLineNode(program, text);
    }
    c->pixelFunctionUsed = 0;
    c->pixelStage = 0;
}

namespace {

// The position in this list is the second index of builtinConstantUsed, so the two have to stay in
// the same order.
const char* const kTrigoConstants[5] = {"trigo_mod", "trigo_cst", "trigo_cst2", "trigo_cst3", "trigo_cst4"};

// The trigonometry constants the pass read that the file does not declare
// yet: the vertex header, written before pass 0 is translated, could not
// know them.
void declareUsedTrigoConstants(ShaderCompiler* c, int p)
{
    int n = c->constantRegisterCount < c->constantNames.capacity ? c->constantRegisterCount : c->constantNames.capacity;
    for (int k = 0; k < 5; k++) {
        if (!c->builtinConstantUsed[p][k]) continue;
        for (int i = 0; i < n; i++) {
            const char* name = c->constantNames[i];
            // Only a register that carries a value text can be declared here, because the line is
            // built from it; without one the search goes on.
            if (!name || strcmp(name, kTrigoConstants[k]) != 0 || !c->constantValueTexts[i]) continue;
            char line[kShaderLineSize];
            int length =
                snprintf(line, sizeof line, c->metalTarget ? "constant float4 %s = { %s };" : "float4 %s = { %s };",
                         name, c->constantValueTexts[i]);
            if (length < 0 || length >= (int)sizeof line) {
                setShaderSyntaxError(c, name);
                break;
            }
            // Comparing the whole line keeps a second pass that reads the same constant from
            // declaring it twice. The header is written first in the effect file, so a line added
            // this late still stands above the passes that use it.
            bool declared = false;
            for (const TextLineNode* node = c->effectHeader.head; node && !declared; node = node->next)
                declared = strcmp(node->text, line) == 0;
            if (!declared) appendLineNode(&c->effectHeader, line);
            break;
        }
    }
}

}  // namespace

void writeHighLevelPass(ShaderCompiler* c, int technique, int techniqueMask, int p, const ShaderPassSections* sections)
{
    if (!validPassIndex(technique, p)) return;
    // The vertex program comes first because the Metal wrapper reads the lists and counts it
    // leaves behind, and the pixel stage then resets the translator state.
    writeHighLevelVertexProgram(c, technique, p, sections);
    writeMetalVertexWrapper(c, p);
    if (sections->text[kSectionShader]) {
        writeShaderPixelProgram(c, technique, techniqueMask, p, sections);
    } else if (c->highLevelTarget) {
        writeStageEmulatedPixelProgram(c, technique, techniqueMask, p);
    } else {
        // HLSL in the older syntax: no pixel program, the structure alone.
        c->pixelFunctionUsed = 0;
        writeVertexOutputStruct(c, p, c->passStreamMask[p], false);
    }
    // This has to follow both stages, since it goes by what their translation marked as used.
    declareUsedTrigoConstants(c, p);
    c->highLevelStatements = 0;
}

// ---------------------------------------------------------------------------
// The effect file.

namespace {

// The source list is only read, so the effect file can be put together again on a later fetch.
void appendAll(TextLineList* out, const TextLineList* from)
{
    for (const TextLineNode* node = from->head; node; node = node->next) appendLineNode(out, node->text);
}

}  // namespace

void writeHighLevelEffectFile(ShaderCompiler* c, TextLineList* out)
{
    appendAll(out, &c->effectHeader);
    appendLineNode(out, "");
    appendAll(out, &c->fragmentDeclarations);
    appendAll(out, &c->outputStructs);
    appendLineNode(out, "");
    appendAll(out, &c->vertexInputStructs);
    appendLineNode(out, "");
    bool hlsl = c->metalTarget != 1;
    int passes = c->passCount < kShaderPassLimit ? c->passCount : kShaderPassLimit;
    // The routines' first lines become lines of the file (for the compile
    // messages) on the first fetch only: every fetch writes the same file.
    bool place = !c->effectStartLinesPlaced;
    // The old value was kept in place, so setting the flag now does not affect this run; a second
    // run would otherwise add the offsets again.
    c->effectStartLinesPlaced = 1;
    for (int p = 0; p < passes; p++) {
        if (hlsl) {
            if (place)
                for (int f = c->passRoutineFirst[0][p]; f < c->passRoutineCount[0][p] && f < kShaderFunctionLimit; f++)
                    c->functionStartLines[f][p] += out->count;
            appendAll(out, &c->passVertexFunctions[p]);
        }
        appendLineNode(out, "");
        appendAll(out, &c->passVertexText[p]);
        // Metal has its pixel routines inside the struct in passPixelText already; writing them
        // here too would put them outside the scope they need.
        if (hlsl) {
            if (place)
                for (int f = c->passRoutineFirst[1][p]; f < c->passRoutineCount[1][p] && f < kShaderFunctionLimit; f++)
                    c->pixelFunctionStartLines[f][p] += out->count;
            appendAll(out, &c->passPixelFunctions[p]);
        }
        appendLineNode(out, "");
        appendAll(out, &c->passPixelText[p]);
        appendLineNode(out, "");
    }
    appendLineNode(out, "");
    // The block comes last, since an HLSL technique can only refer to functions declared above it.
    writeEffectTechniqueBlock(c, out);
}
