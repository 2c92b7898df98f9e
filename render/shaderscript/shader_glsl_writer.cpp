// The GLSL programs: the pass writer that fills a pass's statement lists
// (vertex sections, temporaries, routines, the fragment statements or the
// emulated texture stages, the alpha test and the colour output), and the
// fetch functions that join the lists into one vertex and one fragment
// program text per pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_internal.h"

// ---------------------------------------------------------------------------
// Texture-stage emulation.

namespace {

// The spelling of the emulated stages per target: GLSL, HLSL (the pass
// input i, D3D9 samplers s%d or the D3D10 sampler smp) or Metal (the stage
// input pixel, the sampler texsampler0).
struct StageSpelling {
    // The two colours are whole expressions pasted into the right-hand side of an assignment, so
    // they must read a four-component value in the target's fragment stage.
    const char* diffuse;
    const char* specular;
    const char* vector;  // the four-component constructor
    int target;          // 1 GLSL, 0 HLSL, 2 Metal
    // Consulted in the HLSL branch of emitTextureRead alone: true samples through the texture
    // object and smp, false goes through a numbered D3D9 sampler. The Metal case is decided by
    // target before this is looked at.
    bool d3d10;
};

// Gives the expression that loads one stage argument, or null when there is nothing to load here.
// A texture argument also yields null, since emitTextureRead has already filled its register; the
// caller emits no line for a null.
const char* colourLoad(const StageSpelling& spelling, int value, int stage)
{
    // r0 carries the running result from stage to stage, which is why the current colour of stage
    // 1 and later is simply r0.
    switch (value) {
    case kStateDiffuse: return spelling.diffuse;
    case kStateSpecular: return spelling.specular;
    case kStateCurrent: return stage > 0 ? "r0" : nullptr;  // stage 0 has nothing before it
    default: return nullptr;
    }
}

// The sampler of the HLSL D3D9 header that reads the texture name: its
// TEXTURE slot.
int textureSlot(const ShaderCompiler* c, const char* name, int stage)
{
    // The first slot whose name matches wins. A stage 0 bound to the name held in slot 2 therefore
    // samples s2, while the coordinates still come from t0.
    for (int i = 0; i < kShaderSamplerLimit; i++)
        if (c->textureNames[i] && strcmp(c->textureNames[i], name) == 0) return i;
    // An unlisted name falls back to the slot with the stage's own number.
    return stage;
}

// Writes one sampling line into the given register. The coordinate set is chosen by the stage
// number for each target; the texture is named directly except in D3D9 HLSL, where the name is
// turned into a sampler number.
void emitTextureRead(ShaderCompiler* c, TextLineList* list, const StageSpelling& spelling, const char* destination,
                     const char* sampler, int stage)
{
    switch (spelling.target) {
    case 1: emitStatementf(c, list, "%s = texture2D(%s, gl_TexCoord[%d].xy)", destination, sampler, stage); break;
    case 2: emitStatementf(c, list, "%s = %s.sample(texsampler0, pixel.t%d.xy)", destination, sampler, stage); break;
    default:
        if (spelling.d3d10) emitStatementf(c, list, "%s = %s.Sample(smp, i.t%d.xy)", destination, sampler, stage);
        else emitStatementf(c, list, "%s = tex2D(s%d, i.t%d.xy)", destination, textureSlot(c, sampler, stage), stage);
        break;
    }
}

}  // namespace

// Turns fixed-function stage states into statements. Each stage loads its arguments into r1 and
// r2, combines colour and alpha separately, and leaves the result in r0 for the next stage or the
// caller's output line. It declares none of r0 to r4, so the caller has to. False means no
// statement was written because a D3D-family pass has no first colour operation.
bool emulateTextureStages(ShaderCompiler* c, int technique, int pass, TextLineList* list)
{
    int block = technique * kShaderPassLimit + pass;
    // A technique or pass outside the limits reads the states of block 0, the first pass of the
    // first technique, instead of indexing past the table.
    if (technique < 0 || technique >= kShaderTechniqueLimit || pass < 0 || pass >= kShaderPassLimit) block = 0;
    const PassRenderStates& states = c->passRenderStates[block];
    // The states of one kind lie in consecutive slots, one per stage, so the slot of stage 0 plus
    // the stage number finds the value. Reordering the state constants would break this.
    auto state = [&](int slot, int stage) { return states.states[slot + stage]; };
    StageSpelling spelling = {"gl_Color", "gl_SecondaryColor", "vec4", 1, false};
    // GLSL is the default spelling; target 0 covers the D3D family and Metal, which name the same
    // two interpolated colours through their stage input.
    if (c->target == 0) {
        bool metal = c->metalTarget == 1;
        spelling = {metal ? "pixel.v0" : "i.v0", metal ? "pixel.v1" : "i.v1", "float4", metal ? 2 : 0,
                    c->highLevelTarget != 0};
        // The D3D family's pass without stage operations has no pixel program.
        if (state(kStateColorOp, 0) == kStateUndefined) return false;
    }
    // Reached with GLSL when stage 0 has no colour operation: later stages are not looked at, and
    // the pass is drawn plain white.
    if (state(kStateColorOp, 0) == kStateUndefined) {
        emitShaderStatement(c, list, "r0 = vec4(1.0,1.0,1.0,1.0)");  // opaque white
        return true;
    }
    for (int s = 0; s < 4; s++) {
        // An undefined stage is skipped rather than ending the loop, so a defined stage behind a
        // gap still runs and finds the last written r0 as its current colour.
        if (state(kStateColorOp, s) == kStateUndefined) continue;
        int arg1 = state(kStateColorArg1, s), arg2 = state(kStateColorArg2, s);
        const char* sampler = states.samplerBindings[s];
        // The failure is recorded and the stage dropped, since without a sampler name there is
        // nothing to print in the sampling line. The remaining stages are still processed.
        if ((arg1 == kStateTexture || arg2 == kStateTexture) && !sampler) {
            char stage[32];
            snprintf(stage, sizeof stage, "TEXTURE[%d]", s);  // a stage reads a texture no line binds
            failShaderStatement(c, stage);
            continue;
        }
        // The arguments are loaded independently, so a stage using its texture for both emits two
        // reads, one into r1 and one into r2.
        if (arg1 == kStateTexture) emitTextureRead(c, list, spelling, "r1", sampler, s);
        if (arg2 == kStateTexture) emitTextureRead(c, list, spelling, "r2", sampler, s);
        // Both registers must be loaded before the operation below writes r0, because a
        // current-colour argument copies the previous stage's r0.
        for (int kind : {kStateDiffuse, kStateSpecular, kStateCurrent}) {
            const char* load = colourLoad(spelling, kind, s);
            if (arg1 == kind && load) emitStatementf(c, list, "r1 = %s", load);
            if (arg2 == kind && load) emitStatementf(c, list, "r2 = %s", load);
        }
        // The shifted arguments go to r3 and r4 so that r1 and r2 stay intact: the alpha operation
        // further down still reads r1.w and r2.w. The fourth offset is 0.0, which leaves alpha
        // unshifted.
        auto signedLoads = [&] {
            emitStatementf(c, list, "r3 = r1 - %s(0.5,0.5,0.5,0.0)", spelling.vector);
            emitStatementf(c, list, "r4 = r2 - %s(0.5,0.5,0.5,0.0)", spelling.vector);
        };
        // These lines write r0.xyz only, leaving r0.w to the alpha operation. An operation not
        // listed emits nothing, so the colour of the previous stage passes through.
        switch (state(kStateColorOp, s)) {
        case kStateModulate: emitShaderStatement(c, list, "r0.xyz = r1.xyz * r2.xyz"); break;
        case kStateAdd: emitShaderStatement(c, list, "r0.xyz = r1.xyz + r2.xyz"); break;
        case kStateDot3:
            signedLoads();
            emitShaderStatement(c, list, "r0.x = 2.0 * dot(r3.xyz,r4.xyz)");
            emitShaderStatement(c, list, "r0.xyz = r0.xxx");
            break;
        case kStateAddSigned:
            signedLoads();
            emitShaderStatement(c, list, "r0.xyz = r3.xyz + r4.xyz");
            break;
        case kStateModulate2X: emitShaderStatement(c, list, "r0.xyz = 2.0 * r1.xyz * r2.xyz"); break;
        case kStateSubtract: emitShaderStatement(c, list, "r0.xyz = r1.xyz - r2.xyz"); break;
        case kStateSelectArg1: emitShaderStatement(c, list, "r0.xyz = r1.xyz"); break;
        case kStateSelectArg2: emitShaderStatement(c, list, "r0.xyz = r2.xyz"); break;
        case kStateAddSigned2X:
            signedLoads();
            emitShaderStatement(c, list, "r0.xyz = 2.0 * (r3.xyz + r4.xyz)");
            break;
        default: break;
        }
        switch (state(kStateAlphaOp, s)) {
        case kStateModulate: emitShaderStatement(c, list, "r0.w = r1.w * r2.w"); break;
        case kStateAdd: emitShaderStatement(c, list, "r0.w = r1.w + r2.w"); break;
        case kStateSubtract: emitShaderStatement(c, list, "r0.w = r1.w - r2.w"); break;
        case kStateSelectArg1: emitShaderStatement(c, list, "r0.w = r1.w"); break;
        case kStateSelectArg2: emitShaderStatement(c, list, "r0.w = r2.w"); break;
        // Stage 0 has no earlier alpha to keep and is made opaque; a later stage with alpha
        // disabled leaves r0.w as the stage before it wrote it.
        case kStateDisable:
            if (s == 0) emitShaderStatement(c, list, "r0.w = 1.0");
            break;
        default: break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The pass writer.

void writeVertexProlog(ShaderCompiler* c, int pass, int mode, int streamMask)
{
    // GLSL declares its inputs in the vertex program itself (the attribute
    // lines of getVertexProgramText): nothing is written here, and the
    // vertex-input aliases stay as the register names set them. The other
    // targets' headers are shader_stage_headers.cpp's.
    c->maxTempRegisters = 0;
    // The counter above is reset on either path. The early return needs all three conditions: bit
    // 0x2 clear in mode, no Metal target, and high-level shaders on. Any other combination still
    // gets a header from the other writer.
    if (!(mode & 0x2) && !c->metalTarget && c->highLevelShaders) return;
    writeOtherVertexStageHeader(c, pass, mode, streamMask);
}

namespace {

// The alpha test: the discard of a fragment whose alpha fails the reference.
void writeAlphaTest(ShaderCompiler* c, TextLineList* list, const char* operand)
{
    // Reads the current render states, not a pass block, so those must already describe the pass
    // being written. Unless the test is switched on, nothing is emitted.
    const int32_t* states = c->currentRenderStates.states;
    if (states[kStateAlphaTest] != kStateTrue) return;
    char reference[64];
    int ref = states[kStateAlphaRef];
    // A variable reference is compared against the uniform at run time; any other is baked into
    // the program text as a fraction of 255.
    if (ref == kStateVariable) {
        copyShaderText(reference, (int)sizeof reference, "REFALPHA.x");
    } else {
        // An undefined reference counts as 16, and 16/255 is 0.063 to three places, the same text
        // the fallback uses. A reference of 128 gives about 0.502.
        double value = (ref == kStateUndefined ? 16 : ref) / 255.0;
        if (formatShaderFixed(reference, (int)sizeof reference, value, 3) < 0) copyShaderText(reference, 64, "0.063");
    }
    const char* comparison;
    // Each comparison is the opposite of the state's function, because the emitted condition
    // selects the fragments to discard. GEQUAL with reference 128 and operand r0 becomes if
    // (r0.a<0.502).
    switch (states[kStateAlphaFunc]) {
    case kStateLess: comparison = ">="; break;
    case kStateLEqual: comparison = ">"; break;
    case kStateGreater: comparison = "<="; break;
    default: comparison = "<"; break;  // GEQUAL and every other function
    }
    // Braces go on lines of their own since the join step looks at a line's first character to set
    // the indent, and leaves brace lines without a terminator.
    emitLinef(c, list, "if (%s.a%s%s)", operand, comparison, reference);
    emitShaderLine(c, list, "{");
    emitShaderLine(c, list, c->discardStatement);
    emitShaderLine(c, list, "}");
}

// Starts a stage: its own temporaries, declared names and types.
void startStage(ShaderCompiler* c)
{
    // Must run before a stage is translated and after the previous stage's temporaries have been
    // declared: it clears tempEverUsed, the record those declarations are generated from.
    resetTranslatorTemporaries(c);
    memset(c->tempEverUsed, 0, sizeof c->tempEverUsed);
    c->tempFloorBase = c->tempFloor = c->maxTempRegisters = 0;
    c->declaredVariableCount = 0;
    c->vectorVariableCount = 0;
    c->floatVariableCount = 0;
    c->namedRegisterCount = 0;
    c->loopBalance = 0;
}

// Translates the routines from index first up to the current count. The caller notes the count
// before parsing the pass's routines, which keeps those of earlier passes out of this pass's list.
void translateRoutines(ShaderCompiler* c, int first, bool pixel, TextLineList* list)
{
    emitShaderLine(c, list, "");
    int count = pixel ? c->pixelFunctionCount : c->shaderFunctionCount;
    for (int i = first; i < count; i++) {  // the routines this pass added, and only those
        // Each routine starts with an empty temporary floor and no declared names, so a local of
        // one routine is not taken as declared in the next.
        c->tempFloorBase = c->tempFloor = 0;
        c->declaredVariableCount = 0;
        if (pixel) translatePixelFunction(c, &c->pixelShaderFunctions[i], list);
        else translateShaderFunction(c, &c->shaderFunctions[i], list);
        reportUnusedShaderNames(c);
        emitShaderLine(c, list, "");
    }
}

// The OUTPUT lines of the outputs the statements write that the pass's
// stream mask did not declare (a [MAPPING0] section may write oTexture1),
// after the header's last OUTPUT line.
void declareArbOutputsWritten(ShaderCompiler* c, int p)
{
    // The header and the statements share one list, so a single scan finds both the last OUTPUT
    // line and the first line after the ADDRESS line, where the statements begin.
    TextLineList* body = &c->vertexBody[p];
    static const char* const kOutputs[][2] = {{"oPos", "result.position"},
                                              {"oDiffuse", "result.color"},
                                              {"oSpecular", "result.color.secondary"},
                                              {"oTexture0", "result.texcoord[0]"},
                                              {"oTexture1", "result.texcoord[1]"},
                                              {"oTexture2", "result.texcoord[2]"},
                                              {"oTexture3", "result.texcoord[3]"},
                                              {"oTexture4", "result.texcoord[4]"}};
    TextLineNode* lastOutput = nullptr;
    TextLineNode* firstStatement = nullptr;
    for (TextLineNode* n = body->head; n; n = n->next) {
        if (strncmp(n->text, "OUTPUT ", 7) == 0) lastOutput = n;
        if (strncmp(n->text, "ADDRESS ", 8) == 0) firstStatement = n->next;
    }
    // Without both landmarks there is either no place to insert a declaration or no known start of
    // the statements, so the body is left as it is.
    if (!lastOutput || !firstStatement) return;
    for (const auto& output : kOutputs) {
        char declared[64];
        // The trailing space makes the prefix match a whole output name and not the beginning of a
        // longer one.
        snprintf(declared, sizeof declared, "OUTPUT %s ", output[0]);
        bool have = false, written = false;
        for (TextLineNode* n = body->head; n && !have; n = n->next)
            have = strncmp(n->text, declared, strlen(declared)) == 0;
        // The search starts behind the header so that the declarations themselves are not mistaken
        // for uses. It is a word search: a statement that mentions the output is enough.
        for (TextLineNode* n = firstStatement; n && !have && !written; n = n->next)
            written = containsShaderWord(n->text, output[0]);
        if (have || !written) continue;
        char line[96];
        snprintf(line, sizeof line, "OUTPUT %s = %s", output[0], output[1]);
        insertLineNodeAfter(body, lastOutput, line);
        // Moving the mark to the inserted line keeps several additions in table order, for example
        // oTexture1 before oTexture2.
        lastOutput = lastOutput->next;
    }
}

// The fragment program of an ARB pass: the [SHADER] statements, the alpha
// test as a KIL and the colour into result.color, its temporaries declared in
// front. A pass without [SHADER] has none: the fixed texture stages colour it.
void writeArbFragmentStage(ShaderCompiler* c, int techniqueMask, int p, const ShaderPassSections* sections)
{
    TextLineList* fragment = &c->fragmentBody[p];
    // Returning here leaves the fragment list untouched; getFragmentProgramText takes an empty
    // list as the sign that the pass has no fragment program.
    if (!sections->text[kSectionShader]) return;
    startStage(c);
    if (techniqueMask & 0x8) c->fragmentProgramsEnabled = 1;
    // Stays set through the statements, the output operand and the alpha test, as all of them are
    // translated for the fragment stage.
    c->pixelStage = 1;
    if (sections->text[kSectionPixelFunctions]) failShaderStatement(c, "[PSFUNCTIONS]");
    translateSectionBody(c, sections->text[kSectionShader], fragment);
    reportUnusedShaderNames(c);
    char out[kShaderOperandSize];
    resetTempStrings();
    // The operand is copied because it is needed twice, in the alpha test and in the final MOV,
    // with another statement translated in between.
    copyShaderText(out, kShaderOperandSize, resolveShaderOperandPlain(c, "Out"));
    const int32_t* states = c->currentRenderStates.states;
    if (states[kStateAlphaTest] == kStateTrue) {
        char reference[64];
        int ref = states[kStateAlphaRef];
        if (ref == kStateVariable) copyShaderText(reference, (int)sizeof reference, "REFALPHA.x");
        else if (formatShaderFixed(reference, (int)sizeof reference, (ref == kStateUndefined ? 16 : ref) / 255.0, 3) <
                 0)
            copyShaderText(reference, 64, "0.063");
        const char* comparison;  // where the fragment fails the test
        switch (states[kStateAlphaFunc]) {
        case kStateLess: comparison = ">="; break;
        case kStateLEqual: comparison = ">"; break;
        case kStateGreater: comparison = "<="; break;
        default: comparison = "<"; break;
        }
        char test[kShaderOperandSize * 2 + 32];
        snprintf(test, sizeof test, "if(%s.a%s%s)discard", out, comparison, reference);
        // The test is phrased as an effect statement and sent through the ordinary translator,
        // since ARB assembly has no if block. Temporaries it takes are recorded too, so this must
        // come before the TEMP lines are generated.
        translateShaderStatement(c, test, fragment, 0);
    }
    emitLinef(c, fragment, "MOV result.color,%s", out);
    c->pixelStage = 0;
    // Lines are put in front one at a time, hence the reverse order: the blank separator first,
    // then the highest register, which leaves r0 on top if it was used.
    prependLineNode(fragment, "");
    for (int n = kShaderTempRegisters - 1; n >= 0; n--) {
        if (!c->tempEverUsed[n]) continue;
        char line[16];
        snprintf(line, sizeof line, "TEMP r%d", n);
        prependLineNode(fragment, line);
    }
}

}  // namespace

// Fills the line lists of one pass; the fetch functions later join them into program text. The
// vertex stage is finished, declarations included, before the fragment stage starts, because both
// use the same temporary and name records. An ARB pass branches off after its vertex sections and
// does not reach the GLSL fragment code.
void writeGlslPass(ShaderCompiler* c, int technique, int techniqueMask, int p, const ShaderPassSections* sections)
{
    if (p < 0 || p >= kShaderPassLimit || technique < 0 || technique >= kShaderTechniqueLimit) return;
    int block = technique * kShaderPassLimit + p;
    c->highLevelStatements = 0;  // the sections' lines get their ";" when the program is joined

    // Vertex stage.
    startStage(c);
    // Taken before parsing, so that translateRoutines can begin at the first routine this pass
    // adds.
    int firstRoutine = c->shaderFunctionCount;
    parseShaderFunctions(c, sections->text[kSectionFunctions]);
    for (int k = 0; k < kShaderVertexSections; k++) {
        // The start is recorded even for an absent section, which then shares its start with the
        // next one. With sections of 4, 0 and 3 lines in a list that was empty, the starts are 0,
        // 4 and 4. Slot 5 later receives the count after the last section.
        c->sectionStartLines[block][k] = c->vertexBody[p].count;
        if (sections->text[k]) translateSectionBody(c, sections->text[k], &c->vertexBody[p]);
    }
    reportUnusedShaderNames(c);
    bool arb = isArbAssembly(c);
    if (arb) {
        // An ARB program declares r0 to r11, and any temporary above them
        // the translation took; it has no subroutines.
        for (int n = 0; n < kShaderTempRegisters; n++)
            if (n <= 11 || c->tempEverUsed[n]) emitLinef(c, &c->passVertexHeader[p], "TEMP r%d", n);
        if (sections->text[kSectionFunctions]) failShaderStatement(c, "[FUNCTIONS]");
        declareArbOutputsWritten(c, p);
        emitShaderLine(c, &c->passVertexHeader[p], "");
        c->sectionStartLines[block][5] = c->vertexBody[p].count;
        writeArbFragmentStage(c, techniqueMask, p, sections);
        return;
    }
    // Marking has to precede the loop below, which declares whatever is marked, whether or not a
    // statement used these three.
    for (int n = 29; n <= 31; n++) c->tempEverUsed[n] = 1;  // the compile's scratch temporaries
    // These declarations carry their own semicolon because getVertexProgramText copies this list
    // verbatim, unlike the statement lists.
    for (int n = 0; n < kShaderTempRegisters; n++)
        if (c->tempEverUsed[n]) emitLinef(c, &c->vertexTemporaries[p], "vec4 r%d;", n);
    if (sections->text[kSectionFunctions]) translateRoutines(c, firstRoutine, false, &c->passVertexFunctions[p]);
    emitShaderLine(c, &c->passVertexHeader[p], "");
    c->sectionStartLines[block][5] = c->vertexBody[p].count;

    // Fragment stage.
    TextLineList* fragment = &c->fragmentBody[p];
    // The vertex temporaries are already written out by now, so the shared records can be cleared
    // for the fragment stage.
    startStage(c);
    if (sections->text[kSectionShader]) {
        if (techniqueMask & 0x8) c->fragmentProgramsEnabled = 1;
        c->pixelStage = 1;
        int firstPixelRoutine = c->pixelFunctionCount;
        parsePixelShaderFunctions(c, sections->text[kSectionPixelFunctions]);
        translateSectionBody(c, sections->text[kSectionShader], fragment);
        reportUnusedShaderNames(c);
        c->pixelStage = 0;
        char out[kShaderOperandSize];
        resetTempStrings();
        copyShaderText(out, kShaderOperandSize, resolveShaderOperandPlain(c, "Out"));
        writeAlphaTest(c, fragment, out);
        // The colour is written after the alpha test, from the same operand that was tested.
        emitLinef(c, fragment, "gl_FragColor = %s", out);
        if (c->tempFloor > c->maxTempRegisters) c->maxTempRegisters = c->tempFloor;
        if (c->tempFloorBase > c->maxTempRegisters) c->maxTempRegisters = c->tempFloorBase;
        prependLineNode(fragment, "");
        // Counts down because each line is put in front of the one before. With r0 and r3 used, r3
        // is inserted first and r0 ends up above it.
        for (int n = kShaderTempRegisters - 1; n >= 0; n--) {
            if (!c->tempEverUsed[n]) continue;
            char line[16];
            snprintf(line, sizeof line, "vec4 r%d", n);  // the join gives it its ";"
            prependLineNode(fragment, line);
        }
        prependLineNode(fragment, "");
        if (sections->text[kSectionPixelFunctions]) {
            c->pixelStage = 1;
            // Clears the temporary records again, which is possible only because the declarations
            // for main have been generated above. The routines go to a separate list that is
            // placed before main.
            startStage(c);
            translateRoutines(c, firstPixelRoutine, true, &c->passPixelFunctions[p]);
            c->pixelStage = 0;
        }
    } else {
        // Set without asking the technique mask, because the emulated stages exist only as a
        // fragment program and getFragmentProgramText returns null while this is off.
        c->fragmentProgramsEnabled = 1;
        emulateTextureStages(c, technique, p, fragment);
        writeAlphaTest(c, fragment, "r0");
        emitShaderLine(c, fragment, "gl_FragColor = r0");
        // All five registers the emulation may write are declared, used or not. The names run
        // backwards because each is put in front, so r0 comes first in the program.
        for (const char* line : {"vec4 r4", "vec4 r3", "vec4 r2", "vec4 r1", "vec4 r0"})
            prependLineNode(fragment, line);
        prependLineNode(fragment, "");
    }
}

// ---------------------------------------------------------------------------
// The fetch functions.

namespace {

// Copies lines unchanged; suited to lists whose lines already carry their terminators, or need
// none.
void appendList(TextLineList* out, const TextLineList* from)
{
    for (const TextLineNode* node = from->head; node; node = node->next) appendLineNode(out, node->text);
}

// A statement line under the terminator rule: an empty line stays empty, a
// control or brace line stays bare, any other gets ";".
void appendStatements(TextLineList* out, const TextLineList* from)
{
    for (const TextLineNode* node = from->head; node; node = node->next) {
        if (!node->text[0] || shaderLineTakesNoTerminator(node->text)) {
            appendLineNode(out, node->text);
            continue;
        }
        char line[kShaderLineSize];
        // The precision leaves room for the semicolon and the closing zero, so an overlong line
        // loses its tail but keeps its terminator.
        snprintf(line, sizeof line, "%.*s;", kShaderLineSize - 2, node->text);
        appendLineNode(out, line);
    }
}

bool validPass(const ShaderCompiler* c, int pass)
{
    // The pass must lie both inside the fixed per-pass arrays and among the passes the effect has.
    return pass >= 0 && pass < kShaderPassLimit && pass < c->passCount;
}

}  // namespace

// Measures, then writes, with the same depth rule in both loops; a change to one must be made in
// the other or the buffer size is wrong. The lines {, a; and } need 2 + 5 + 2 bytes plus the
// closing zero, 10 in all. The text comes from malloc and belongs to the caller; null means the
// allocation failed.
char* joinProgramText(const TextLineList* list)
{
    size_t size = 1;
    int depth = 0;
    for (const TextLineNode* node = list->head; node; node = node->next) {
        if (node->text[0] == '}') depth--;
        size += (depth > 0 ? (size_t)depth * 2 : 0) + strlen(node->text) + 1;
        // Depth follows the first character alone, so a brace at the end of a line does not indent
        // what follows.
        if (node->text[0] == '{') depth++;
    }
    char* text = (char*)malloc(size);
    if (!text) return nullptr;
    char* w = text;
    depth = 0;
    for (const TextLineNode* node = list->head; node; node = node->next) {
        if (node->text[0] == '}') depth--;  // never clamped: a surplus brace indents by nothing
        for (int i = 0; i < depth; i++) {
            *w++ = ' ';
            *w++ = ' ';
        }
        size_t n = strlen(node->text);
        memcpy(w, node->text, n);
        w += n;
        *w++ = '\n';
        if (node->text[0] == '{') depth++;
    }
    *w = 0;
    return text;
}

// Builds the text in programText, a list shared with the fragment fetch and cleared on each build;
// the returned string is a separate allocation. A wrong target, an invalid pass or a failed join
// leads to an empty text, where the fragment fetch returns null.
char* getVertexProgramText(ShaderCompiler* c, int pass)
{
    TextLineList* out = &c->programText;
    clearLineList(out);
    if (c->target == 0 && c->passCount > 0) {
        // The D3D family: the whole effect file, whatever the pass.
        if (c->shaderModel3) writeHighLevelEffectFile(c, out);
        else appendList(out, &c->effectText);
        char* text = joinProgramText(out);
        return text ? text : duplicateShaderText("");
    }
    if (c->target != 1 || !validPass(c, pass)) return duplicateShaderText("");
    if (isArbAssembly(c)) {
        // The ARB layout: the header, the parameters, the temporaries, the
        // inputs and outputs and the statements, each with its ";".
        appendLineNode(out, "!!ARBvp1.0");
        appendList(out, &c->glDeclarations);
        appendLineNode(out, "");
        appendStatements(out, &c->passVertexHeader[pass]);
        appendStatements(out, &c->vertexBody[pass]);
        appendLineNode(out, "END");
        char* text = joinProgramText(out);
        return text ? text : duplicateShaderText("");
    }
    appendList(out, &c->glDeclarations);
    int format = c->vertexFormat;
    // Morphing blends two vertices, so it brings in the normal and the first texture coordinate
    // even when the format flags lack them.
    bool morph = c->morphVertexFormat != 0;
    appendLineNode(out, "attribute vec4 VertexPosition;");
    if ((format & kVertexFormatNormal) || morph) appendLineNode(out, "attribute vec3 VertexNormal;");
    if (morph) {
        appendLineNode(out, "attribute vec4 VertexPosition2;");
        appendLineNode(out, "attribute vec3 VertexNormal2;");
    }
    if (format & kVertexFormatDiffuse) appendLineNode(out, "attribute vec4 VertexColor;");
    if (format & kVertexFormatSpecular) appendLineNode(out, "attribute vec4 VertexSecondaryColor;");
    if ((format & kVertexFormatTex0) || morph) appendLineNode(out, "attribute vec2 MultiTexCoord0;");
    if (format & kVertexFormatTex1) appendLineNode(out, "attribute vec2 MultiTexCoord1;");
    if (format & kVertexFormatTex2) appendLineNode(out, "attribute vec2 MultiTexCoord2;");
    if (format & kVertexFormatTex3) appendLineNode(out, "attribute vec2 MultiTexCoord3;");
    if (c->blendVertexFormat) appendLineNode(out, "attribute vec4 IWeights;");
    appendLineNode(out, "");
    // Declared at global scope and ahead of the routines, so that both they and main can read the
    // unpacked values.
    if (c->blendVertexFormat) {
        appendLineNode(out, "vec4 Weights;");
        appendLineNode(out, "ivec4 WIndices;");
        appendLineNode(out, "");
    }
    appendList(out, &c->passVertexFunctions[pass]);
    appendLineNode(out, "void main(void)");
    appendLineNode(out, "{");
    appendList(out, &c->vertexTemporaries[pass]);
    if (c->blendVertexFormat) {
        // Each IWeights component packs a bone as 2 * index + weight.
        for (const char* k : {"x", "y", "z", "w"}) {
            char line[kShaderLineSize];
            // The factor 2 lets a weight of exactly 1.0 fit below the next index. Index 3 with
            // weight 0.25 is stored as 6.25: int(3.125) gives 3, and 6.25 - 6.0 gives back 0.25.
            // With weight 1.0 the stored 7.0 still yields index 3.
            snprintf(line, sizeof line, "WIndices.%s  = int(IWeights.%s/2.0);", k, k);
            appendLineNode(out, line);
            snprintf(line, sizeof line, "Weights.%s = IWeights.%s - (float(WIndices.%s)*2.0);", k, k, k);
            appendLineNode(out, line);
        }
        appendLineNode(out, "");
    }
    appendLineNode(out, "");
    // Follows the unpacking, since the statements may read the weights and indices it fills in.
    appendStatements(out, &c->passVertexHeader[pass]);
    appendStatements(out, &c->vertexBody[pass]);
    appendLineNode(out, "}");
    char* text = joinProgramText(out);
    return text ? text : duplicateShaderText("");
}

// Null tells the caller there is no fragment program, or that the join ran out of memory. The
// guard comes before programText is touched, so a refused call leaves the last built list alone.
char* getFragmentProgramText(ShaderCompiler* c, int pass)
{
    if (!c->fragmentProgramsEnabled || c->target != 1 || !validPass(c, pass)) return nullptr;
    TextLineList* out = &c->programText;
    if (isArbAssembly(c)) {
        if (!c->fragmentBody[pass].head) return nullptr;  // the fixed texture stages colour the pass
        clearLineList(out);
        appendLineNode(out, "!!ARBfp1.0");
        appendList(out, &c->fragmentDeclarations);
        appendLineNode(out, "");
        appendStatements(out, &c->fragmentBody[pass]);
        appendLineNode(out, "END");
        return joinProgramText(out);
    }
    clearLineList(out);
    appendList(out, &c->fragmentDeclarations);
    appendList(out, &c->passPixelFunctions[pass]);
    appendLineNode(out, "");
    // Placed after the script's routines and before main: the FSR functions call hooks supplied by
    // the script, and GLSL wants a function declared before its first call.
    appendFsrBlocks(c, out);
    appendLineNode(out, "");
    appendLineNode(out, "void main(void)");
    appendLineNode(out, "{");
    appendStatements(out, &c->fragmentBody[pass]);
    appendLineNode(out, "}");
    if (out->count <= 2) return nullptr;
    return joinProgramText(out);
}

namespace {

size_t lineListBytes(const TextLineList* list)
{
    size_t bytes = 0;
    for (const TextLineNode* node = list->head; node; node = node->next) bytes += lineNodeBytes(node->text);
    return bytes;
}

}  // namespace

// Adds up the record, the tables it owns at their full capacity, and the texts at their length
// plus the closing zero. It counts requested sizes, not what the allocator spends on top.
size_t shaderCompilerBytes(const ShaderCompiler* c)
{
    size_t bytes = sizeof(ShaderCompiler) + (size_t)c->passRenderStates.madeCount() * sizeof(PassRenderStates);
    auto texts = [](const auto& table, int count) {
        size_t n = 0;
        // Bounded by capacity as well as count, so a count running ahead of the table cannot read
        // past its end; empty entries add nothing.
        for (int i = 0; i < table.capacity && i < count; i++)
            if (table[i]) n += strlen(table[i]) + 1;
        return n;
    };
    // One entry of the parallel constant tables: a name pointer, a value text pointer, one byte
    // and a matrix. The strings behind the pointers are added separately on the next line.
    bytes += (size_t)c->psConstantNames.capacity * (sizeof(char*) * 2 + 1 + sizeof(ShaderMatrix16));
    bytes += texts(c->psConstantNames, c->psConstantCount) + texts(c->psConstantValueTexts, c->psConstantCount);
    bytes += (size_t)c->constantNames.capacity * (sizeof(char*) * 2 + sizeof(int32_t) + sizeof(ShaderVector4));
    bytes += texts(c->constantNames, c->constantRegisterCount) + texts(c->constantValueTexts, c->constantRegisterCount);
    bytes += (size_t)(c->vectorVariables.capacity + c->floatVariables.capacity + c->declaredVariables.capacity) *
             sizeof(ShaderName);
    bytes += (size_t)c->pixelUniformNames.capacity * sizeof(char*) + texts(c->pixelUniformNames, c->pixelUniformCount);
    bytes += (size_t)(c->shaderFunctions.capacity + c->pixelShaderFunctions.capacity) * sizeof(ShaderFunction);
    for (int i = 0; i < kShaderSamplerLimit; i++) {
        if (c->textureNames[i]) bytes += strlen(c->textureNames[i]) + 1;
        if (c->vertexTextureNames[i]) bytes += strlen(c->vertexTextureNames[i]) + 1;
    }
    for (const char* text : c->ownedTexts)
        if (text) bytes += strlen(text) + 1;
    // Passes without a CPU program are null and skipped. Each work array that exists holds a fixed
    // number of vertices times its own stride.
    for (const CpuPassProgram* program : c->cpuPassPrograms) {
        if (!program) continue;
        bytes += sizeof(CpuPassProgram);
        for (int k = 0; k < kCpuWorkArrays; k++)
            if (program->workArrays[k]) bytes += (size_t)kCpuWorkVertices * (size_t)kCpuWorkArrayStride[k];
    }
    // Every line list the record holds.
    const TextLineList* singles[] = {&c->effectText,         &c->effectHeader,         &c->functionScratch,
                                     &c->outputStructs,      &c->glDeclarations,       &c->fragmentDeclarations,
                                     &c->vertexFunctionText, &c->fragmentFunctionText, &c->programText,
                                     &c->vertexInputStructs};
    for (const TextLineList* list : singles) bytes += lineListBytes(list);
    // Each entry is an array with one list per pass, so the loop below covers the full pass limit,
    // including passes the effect does not use. A new line list in the record must be added here
    // or among the single ones to be counted.
    const TextLineList* perPass[] = {c->passWrapperText,
                                     c->passVertexText,
                                     c->passVertexFunctions,
                                     c->passPixelText,
                                     c->passMetalFragmentHeader,
                                     c->passPixelFunctions,
                                     c->passEffectStates,
                                     c->vertexBody,
                                     c->fragmentBody,
                                     c->passVertexHeader,
                                     c->vertexTemporaries};
    for (const TextLineList* lists : perPass)
        for (int p = 0; p < kShaderPassLimit; p++) bytes += lineListBytes(&lists[p]);
    bytes += (size_t)c->macroList.count * sizeof(ShaderMacroNode);
    bytes += (size_t)(c->globalNames.count + c->localNames.count) * sizeof(ShaderNameNode);
    bytes += (size_t)c->conditionalNodes.count * sizeof(ConditionalNode);
    return bytes;
}
