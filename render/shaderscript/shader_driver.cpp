// The compile driver: the record's construction, reset and release, and
// compileShaderScript, which reads the sections of a shader-script text,
// chooses a technique and hands each of its passes to the target's writer.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_internal.h"

// Compiles a shader-script text into passes for the target that the flag word selects. The text is
// expanded into a working copy, and its sections are read into CompileTexts, where each body sits
// under its kind and a slot made from technique and pass. Once reading is over, the first
// technique whose requirements the flags meet is chosen, and its slots are handed pass by pass to
// a writer. The steps communicate through switches in ShaderCompiler, so the target has to be
// settled before any header or body is read. Construction, release and reset manage that record
// between compiles.
const int kSectionStreamBits[kShaderVertexSections] = {
    0x4, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x100000, 0x200000, 0x400000,
};

const char* const shaderAttributeNames[kShaderAttributeCount] = {
    "VertexPosition", "VertexPosition2", "VertexColor",    "VertexNormal",   "VertexNormal2",
    "IWeights",       "MultiTexCoord0",  "MultiTexCoord1", "MultiTexCoord2", "MultiTexCoord3",
};

namespace {

// Walks the whole capacity rather than a live count, so texts beyond the current count are freed
// too. Unused entries have to be null, which free accepts. The texts go first because freeing the
// table loses the only pointers to them.
template <typename T, int L>
void freeTexts(ShaderTable<T, L>& table)
{
    for (int i = 0; i < table.capacity; i++) {
        free(table[i]);
        table[i] = nullptr;
    }
    shaderTableFree(table);
}

// The lists are named by hand: a new TextLineList member of the compiler has to be added here, or
// releaseShaderCompiler leaves its lines allocated.
void clearAllLineLists(ShaderCompiler* c)
{
    TextLineList* singles[] = {&c->effectText,         &c->effectHeader,         &c->functionScratch,
                               &c->outputStructs,      &c->glDeclarations,       &c->fragmentDeclarations,
                               &c->vertexFunctionText, &c->fragmentFunctionText, &c->programText,
                               &c->vertexInputStructs};
    for (TextLineList* list : singles) clearLineList(list);
    TextLineList* perPass[] = {c->passWrapperText,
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
    // Each entry of perPass is an array that has decayed to a pointer, so its length is lost; the
    // loop relies on all of them having kShaderPassLimit lists.
    for (TextLineList* lists : perPass)
        for (int p = 0; p < kShaderPassLimit; p++) clearLineList(&lists[p]);
}

// The names are stored outside the compiler record, so they outlast a compile and are not restored
// by a reset. Each compile therefore sets them again.
void setScratchTemporaries(const char* a, const char* b, const char* d)
{
    copyShaderText(scratchTemporaryNames[0], 8, a);
    copyShaderText(scratchTemporaryNames[1], 8, b);
    copyShaderText(scratchTemporaryNames[2], 8, d);
}

}  // namespace

// Overwrites the record without freeing what it held, raw pointers such as ownedTexts included.
// Call it on a fresh record, or after releaseShaderCompiler.
void ShaderCompiler_construct(ShaderCompiler* compiler)
{
    *compiler = ShaderCompiler{};
    for (auto& pass : compiler->attributeLocations)
        for (int32_t& location : pass) location = kShaderMarkerUnset;
    // The pass blocks start unmade, at the same reset values (PassRenderStateTable).
    resetRenderStates(&compiler->currentRenderStates);
    copyShaderText(compiler->discardStatement, (int)sizeof compiler->discardStatement, "discard");
}

// Frees what the record owns and puts the pointers it frees to null and the counts to zero, so
// that a repeated call frees no text or program twice. Switches and render states keep their
// values; resetShaderCompiler brings those back by constructing the record afresh.
void releaseShaderCompiler(ShaderCompiler* c)
{
    c->vectorVariableCount = c->floatVariableCount = c->declaredVariableCount = 0;
    shaderTableFree(c->vectorVariables);
    shaderTableFree(c->floatVariables);
    shaderTableFree(c->declaredVariables);
    for (int i = 0; i < kShaderSamplerLimit; i++) {
        free(c->textureNames[i]);
        free(c->vertexTextureNames[i]);
        c->textureNames[i] = c->vertexTextureNames[i] = nullptr;
    }
    c->textureCount = c->vertexTextureCount = 0;
    freeTexts(c->constantNames);
    freeTexts(c->constantValueTexts);
    shaderTableFree(c->constantKinds);
    shaderTableFree(c->cpuConstantValues);
    c->constantRegisterCount = 0;
    freeTexts(c->psConstantNames);
    freeTexts(c->psConstantValueTexts);
    shaderTableFree(c->psConstantKinds);
    shaderTableFree(c->psConstantValues);
    c->psConstantCount = 0;
    freeTexts(c->pixelUniformNames);
    c->pixelUniformCount = 0;
    shaderTableFree(c->shaderFunctions);
    shaderTableFree(c->pixelShaderFunctions);
    c->shaderFunctionCount = c->pixelFunctionCount = 0;
    for (char*& text : c->ownedTexts) {
        free(text);
        text = nullptr;
    }
    for (CpuPassProgram*& program : c->cpuPassPrograms) {
        freeCpuPassProgram(program);
        program = nullptr;
    }
    // Only set to null: the programs are freed through cpuPassPrograms above, and a pointer to one
    // of them must not survive that.
    c->cpuProgram = nullptr;
    clearAllLineLists(c);
    clearMacroRecords(&c->macroList);
    clearShaderListNodes(&c->globalNames);
    clearShaderListNodes(&c->localNames);
    clearConditionalNodes(&c->conditionalNodes);
    c->registerAliasCount = c->pixelRegisterAliasCount = c->inputRegisterAliasCount = 0;
}

void resetShaderCompiler(ShaderCompiler* compiler, ShaderCompileMode mode)
{
    // Everything a compile fills goes back to the constructed state; the
    // device's named values stay with it.
    EffectConstantList constants = compiler->effectConstants;
    int32_t target = compiler->target;
    // Release has to come before construction, which would otherwise overwrite the pointers still
    // to be freed. The target saved above matters to the next compile, because flags that name no
    // target leave the existing one in force.
    releaseShaderCompiler(compiler);
    ShaderCompiler_construct(compiler);
    compiler->effectConstants = constants;
    compiler->target = target;
    // Set after construction, which would wipe it. compileShaderScript passes this value to
    // generateSkinningCalls, so the mode takes effect from the next compile.
    compiler->vertexAnimationKind = mode;
}

// Takes its value from the chosen technique in writeChosenTechnique, so ask for it after a compile
// that found one.
int getShaderPassCount(const ShaderCompiler* compiler) { return compiler->passCount; }

// ---------------------------------------------------------------------------
// compileShaderScript.

namespace {

// One more than the scanner's token limit, leaving room for the terminator. The line buffer of
// readMacrosSection has the same size.
constexpr int kWordSize = kScanTokenLimit + 1;

// The mask holds requirement bits: 0x1 for DOT3, 0x2 for MULTITEXTURE, 0x4 for SHADERS and 0x8 for
// the shader-model words. Bit 0x10 is no requirement; together with 0x8 it makes
// writeChosenTechnique switch shaderModel3 on.
struct Technique {
    int mask;
    int passCount;
};

struct SectionHeader {
    const char* header;
    int kind;
};

// The mapping rows need eight consecutive kinds from kSectionMapping0 on. readCodeSection also
// depends on the order of the kinds: those below kSectionFunctions use the plain body reader, the
// two functions kinds the other one.
const SectionHeader kCodeSections[] = {
    {"[POSITION]", kSectionPosition},     {"[DIFFUSE]", kSectionDiffuse},
    {"[SPECULAR]", kSectionSpecular},     {"[MAPPING0]", kSectionMapping0},
    {"[MAPPING1]", kSectionMapping0 + 1}, {"[MAPPING2]", kSectionMapping0 + 2},
    {"[MAPPING3]", kSectionMapping0 + 3}, {"[MAPPING4]", kSectionMapping0 + 4},
    {"[MAPPING5]", kSectionMapping0 + 5}, {"[MAPPING6]", kSectionMapping0 + 6},
    {"[MAPPING7]", kSectionMapping0 + 7}, {"[SHADER]", kSectionShader},
    {"[FUNCTIONS]", kSectionFunctions},   {"[PSFUNCTIONS]", kSectionPixelFunctions},
};

struct VertexFormatWord {
    const char* word;
    int bits;
};
// Words must be spelled in upper case without blanks, since nextWord brings the script's words to
// that form before they are compared.
const VertexFormatWord kVertexFormatWords[] = {
    {"XYZ", kVertexFormatXYZ},           {"NORMAL", kVertexFormatNormal},     {"DIFFUSE", kVertexFormatDiffuse},
    {"SPECULAR", kVertexFormatSpecular}, {"TEX0", kVertexFormatTex0},         {"TEX1", kVertexFormatTex1},
    {"TEX2", kVertexFormatTex2},         {"IMPOSTOR", kVertexFormatImpostor}, {"TEX3", kVertexFormatTex3},
    {"BLEND", kVertexFormatBlend},       {"MORPH", kVertexFormatMorph},
};

// The next word, blanks removed and upper-cased; false at the end of the
// text, or before a word beginning with "[", which stays unread when
// stopAtHeader is set.
bool nextWord(const char* text, int* cursor, char* word, bool stopAtHeader)
{
    // Kept so that a header can be given back. In "[TECHNIQUE] SHADERS [PASS0]" the technique
    // reader takes SHADERS, meets [PASS0] and puts the cursor back, so that readSections reads the
    // header itself.
    int before = *cursor;
    char* next = strNextWord(text, cursor);
    if (!next) return false;
    copyShaderText(word, kWordSize, next);
    strRemoveBlanks(word);
    strToUpper(word);
    if (stopAtHeader && word[0] == '[') {
        *cursor = before;
        return false;
    }
    return true;
}

// The words of each [TECHNIQUE] block that set the technique switches.
void preScanTechniques(ShaderCompiler* c, const char* text)
{
    char word[kWordSize];
    int cursor = 0;
    // Runs over the whole text before any section is read, so the switches already hold when
    // bodies are translated. They are gathered from every technique, not just the one chosen
    // later.
    while (nextWord(text, &cursor, word, false)) {
        if (strcmp(word, "[TECHNIQUE]") != 0) continue;
        while (nextWord(text, &cursor, word, true)) {
            // The high-level targets take only DEPTH from this scan; selectCompileTarget has
            // already set shaderModel3 for them.
            if (c->highLevelTarget) {
                if (strcmp(word, "DEPTH") == 0) c->depthTechnique = 1;
                continue;
            }
            if (strcmp(word, "POINTS") == 0) c->pointsTechnique = 1;
            else if (strcmp(word, "TILED") == 0) c->tiledTechnique = 1;
            else if (strcmp(word, "MODEL3") == 0 || strcmp(word, "MODEL2X") == 0) c->shaderModel3 = 1;
            else if (strcmp(word, "MODEL3NOFLOW") == 0) {
                c->shaderModel3 = 1;
                // selectCompileTarget starts every compile with flow control on, and
                // readTechniqueHeader treats this word like MODEL3, so the difference between the
                // two words is recorded here.
                c->flowControl = 0;
            } else if (strcmp(word, "DEPTH") == 0) c->depthTechnique = 1;
            else if (strcmp(word, "VERSION300") == 0) c->glslVersion300 = 1;
        }
    }
}

// A technique's requirements against the capability bits of the flag word.
bool techniqueMet(int mask, uint32_t flags)
{
    // Each requirement bit in the mask needs its own capability flag, and a mask of 0 is always
    // met. A mask of 0x6 needs both 0x2000 and 0x800, so flags of 0x2000 alone pass the 0x4 test
    // and fail the 0x2 test. Bit 0x10 is not tested.
    if ((mask & 0x8) && !(flags & 0x40000)) return false;
    if ((mask & 0x4) && !(flags & 0x2000)) return false;
    if ((mask & 0x2) && !(flags & 0x800)) return false;
    if ((mask & 0x1) && !(flags & 0x1000)) return false;
    return true;
}

// Owns the section texts and the working copy of one compile.
struct CompileTexts {
    char* working = nullptr;
    // Indexed by section kind, then by technique * kShaderPassLimit + pass. A null entry means
    // that the pass has no such section.
    char* sections[kShaderSectionKinds][kShaderRenderStateBlocks] = {};
    // Runs on every return from compileShaderScript, early failures included. The writers receive
    // plain pointers to these texts, so this object has to outlive the last pass.
    ~CompileTexts()
    {
        for (auto& kind : sections)
            for (char* text : kind) free(text);
        free(working);
    }
    // Takes ownership of the text, which must come from malloc because free releases it. A null
    // text leaves the slot empty.
    void store(int kind, int slot, char* text)
    {
        free(sections[kind][slot]);  // a repeated section replaces the earlier one
        sections[kind][slot] = text;
    }
};

// Joins the lines up to the next header or the end of the text, lowers their control flow and
// parses the result as macros. Blanks are removed before the test for "[", so an indented header
// ends the section as well, and the cursor goes back to the start of that line.
bool readMacrosSection(ShaderCompiler* c, const char* text, int* cursor)
{
    std::string joined;
    char line[kWordSize];
    while (text[*cursor]) {
        int lineStart = *cursor;
        char* read = strReadUntil(text, cursor, '\n');
        if (!read) {  // a line longer than the reader takes
            failShaderStatement(c, "[MACROS]");
            return false;
        }
        copyShaderText(line, kWordSize, read);
        strRemoveBlanks(line);
        if (line[0] == '[') {
            *cursor = lineStart;
            break;
        }
        // The joined text has to stay below the macro buffer size, which leaves a byte for the
        // terminator. The line that would go over the limit is the one named in the error.
        if (joined.size() + strlen(line) >= (size_t)kShaderMacroBufferSize) {
            failShaderStatement(c, line);
            return false;
        }
        joined += line;
    }
    // The lowered text belongs to this function and is freed on both paths. It may be null, in
    // which case an empty text is parsed.
    char* lowered = lowerShaderControlFlow(c, joined.c_str());
    if (c->conditionError) {
        free(lowered);
        return false;
    }
    parseShaderMacros(c, lowered ? lowered : "");
    free(lowered);
    return true;
}

int registerNameFlags(const ShaderCompiler* c)
{
    // Metal has to be tested first: selectCompileTarget gives it target 0 as well, so the next
    // test would answer 2 for it.
    if (c->metalTarget) return 0x1000000;
    if (c->target == 0) return 2;
    if (c->target == 1) return 1;
    return 0x4000;
}

// The target the flag word asks for, later bits overriding earlier ones, and
// the scratch temporaries and statement words that go with it. Answers the
// high-level mode bit of the vertex prologs.
int selectCompileTarget(ShaderCompiler* c, uint32_t flags)
{
    // Everything except the target is put back to a default first, so a compile does not inherit
    // switches from the one before. With no target bit in the flags, c->target keeps its earlier
    // value.
    copyShaderText(c->discardStatement, (int)sizeof c->discardStatement, "discard");
    c->highLevelShaders = 0;
    c->shaderModel3 = 0;
    c->flowControl = 1;
    setScratchTemporaries("r11", "r10", "r9");

    c->metalTarget = 0;
    c->highLevelTarget = 0;
    int highLevelModeBit = 0;
    // The order of these tests is the priority. Flags of 0x3 set target 0 and then 1, ending at 1;
    // flags of 0x4001 end at 2.
    if (flags & 0x2) c->target = 0;
    if (flags & 0x1) c->target = 1;
    if (flags & 0x10000) highLevelModeBit = 1;
    if (flags & 0x1000000) {
        c->target = 0;
        c->metalTarget = 1;
        c->highLevelTarget = 1;
        highLevelModeBit = 1;
        copyShaderText(c->discardStatement, (int)sizeof c->discardStatement, "discard_fragment()");
    }
    if (flags & 0x4000) c->target = 2;
    // The comma keeps both assignments under the if. This bit and the next turn on high-level
    // output but leave the target as chosen above.
    if (flags & 0x80000) c->highLevelTarget = 1, highLevelModeBit = 1;
    if (flags & 0x800000) c->highLevelTarget = 1, highLevelModeBit = 1;

    // Has to follow all the flag tests, since three different bits can set highLevelTarget.
    if (c->highLevelTarget) {
        setScratchTemporaries("r31", "r30", "r29");
        c->highLevelShaders = 1;
        c->shaderModel3 = 1;
    }
    return highLevelModeBit;
}

// What the section loop gathers: the techniques with their pass counts, the
// pass being read and the vertex format the passes are written for.
struct SectionScan {
    Technique techniques[kShaderTechniqueLimit] = {};
    int techniqueCount = 0;
    int pass = 0;
    bool vertexFormatSeen = false;
    int vertexFormat = 0;
};

// The words of a [TECHNIQUE] header: its requirement mask and the switches.
void readTechniqueHeader(ShaderCompiler* c, const char* working, int* cursor, Technique* current)
{
    char word[kWordSize];
    current->mask = 0;
    while (nextWord(working, cursor, word, true)) {
        if (strcmp(word, "POINTS") == 0) c->pointsTechnique = 1;
        else if (strcmp(word, "TILED") == 0) c->tiledTechnique = 1;
        else if (strcmp(word, "FSR") == 0) {
            // Sets the tested bit 0x8 and the switch bit 0x10 together, so the technique needs
            // flag 0x40000 and turns on shaderModel3 when chosen.
            current->mask |= 0x18;
            c->fsrTechnique = 1;
            c->shaderModel3 = 1;
        } else if (strcmp(word, "MULTITEXTURE") == 0) current->mask |= 0x2;
        else if (strcmp(word, "DOT3") == 0) current->mask |= 0x1;
        else if (strcmp(word, "SHADERS") == 0) current->mask |= 0x4;
        else if (strcmp(word, "MODEL2X") == 0 || strcmp(word, "MODEL3") == 0 || strcmp(word, "MODEL3NOFLOW") == 0) {
            if (!(current->mask & 0x8)) current->mask |= 0x18;
        }
    }
    // Assigned rather than added, so the words' own requirements are dropped for target 1: SHADERS
    // MULTITEXTURE gives 0x6, which becomes 0x18, and only flag 0x40000 is then needed.
    if (c->target == 1) {
        current->mask = 0x18;
        c->highLevelShaders = 1;
        c->shaderModel3 = 1;
        setScratchTemporaries("r31", "r30", "r29");
    }
    // Here the words still count: SHADERS alone gives 0x4, which becomes 0x1C and needs both
    // 0x40000 and 0x2000.
    if (c->highLevelTarget) current->mask |= 0x18;
}

// The words of a [VERTEXFORMAT] section as vertex-format bits.
int readVertexFormatSection(ShaderCompiler* c, const char* working, int* cursor)
{
    char word[kWordSize];
    int mask = 0;
    // Words missing from the table are passed over without an error. BLEND and MORPH also set a
    // switch in the compiler, which a later [VERTEXFORMAT] section does not clear.
    while (nextWord(working, cursor, word, true)) {
        for (const VertexFormatWord& w : kVertexFormatWords) {
            if (strcmp(word, w.word) != 0) continue;
            mask |= w.bits;
            if (w.bits == kVertexFormatBlend) c->blendVertexFormat = 1;
            if (w.bits == kVertexFormatMorph) c->morphVertexFormat = 1;
        }
    }
    return mask;
}

// A code section ([POSITION] to [SHADER]) or a functions section
// ([FUNCTIONS], [PSFUNCTIONS]) stored for its technique and pass.
bool readCodeSection(ShaderCompiler* c, const char* working, int* cursor, const SectionHeader& code, int slot,
                     CompileTexts& texts)
{
    if (code.kind < kSectionFunctions) {
        // Stored before the error is checked, so that CompileTexts frees the body on failure too.
        texts.store(code.kind, slot, readSectionBody(c, working, cursor));
        return !c->conditionError;
    }
    char* body = readFunctionsSectionBody(c, working, cursor);
    // The body is not yet stored at this point, so it has to be freed by hand. A null body without
    // a condition error is reported as a brace error.
    if (c->conditionError) {
        free(body);
        return false;
    }
    if (!body) {
        c->braceError = 1;
        return false;
    }
    texts.store(code.kind, slot, body);
    return true;
}

// One section header and its contents; false when the compile fails there.
bool readSection(ShaderCompiler* c, const char* working, int* cursor, const char* word, uint32_t flags,
                 CompileTexts& texts, SectionScan& scan)
{
    // Sections ahead of the first [TECHNIQUE] count as technique 0. The slot formula must match
    // the one in writeTechniquePass and writeEffectPassStates: pass 1 of the second technique is 1
    // * kShaderPassLimit + 1.
    int technique = scan.techniqueCount > 0 ? scan.techniqueCount - 1 : 0;
    int slot = technique * kShaderPassLimit + scan.pass;

    if (strcmp(word, "[TECHNIQUE]") == 0) {
        // Checked before the count is used as an index and raised below.
        if (scan.techniqueCount >= kShaderTechniqueLimit) {
            failShaderStatement(c, "[TECHNIQUE]");
            return false;
        }
        readTechniqueHeader(c, working, cursor, &scan.techniques[scan.techniqueCount++]);
        return true;
    }
    // Accepts one digit from 0 to 3. "[PASS10]" fails because the text after its first digit is
    // "0]", and it is then reported as an unknown header. The tests run in this order so that a
    // word ending after "[PASS" is not read past its terminator.
    if (strncmp(word, "[PASS", 5) == 0 && word[5] >= '0' && word[5] <= '3' && strcmp(word + 6, "]") == 0) {
        scan.pass = word[5] - '0';
        return true;
    }
    if (strcmp(word, "[VERTEXFORMAT]") == 0) {
        c->vertexFormat = scan.vertexFormat = readVertexFormatSection(c, working, cursor);
        scan.vertexFormatSeen = true;
        return true;
    }
    if (strcmp(word, "[DEFINES]") == 0) {
        // The defines need a vertex format, so a default is used when none has been read. A
        // [VERTEXFORMAT] section further on still replaces it.
        if (!scan.vertexFormatSeen) c->vertexFormat = scan.vertexFormat = kVertexFormatDefines;
        return readDefinesSection(c, working, cursor, flags);
    }
    const SectionHeader* code = nullptr;
    for (const SectionHeader& h : kCodeSections)
        if (strcmp(word, h.header) == 0) code = &h;
    if (code) return readCodeSection(c, working, cursor, *code, slot, texts);
    if (strcmp(word, "[MACROS]") == 0) return readMacrosSection(c, working, cursor);
    if (strcmp(word, "[RENDER_STATE]") == 0) {
        // The parser fills the current states, so they are reset first to keep an earlier block's
        // values out of this one. The finished block is then copied to its slot.
        resetRenderStates(&c->currentRenderStates);
        if (!parseRenderStateSection(working, cursor, c)) {
            c->renderStateError = 1;
            return false;
        }
        c->passRenderStates[slot] = c->currentRenderStates;
        return true;
    }
    if (strcmp(word, "[END]") == 0) return true;
    failShaderStatement(c, word);
    return false;
}

// Every section of the text; false when the compile fails. Each word read
// raises the pass count of the technique being read to the pass being read.
bool readSections(ShaderCompiler* c, const char* working, uint32_t flags, CompileTexts& texts, SectionScan& scan)
{
    char word[kWordSize];
    int cursor = 0;
    while (nextWord(working, &cursor, word, false)) {
        Technique& previous = scan.techniques[scan.techniqueCount > 0 ? scan.techniqueCount - 1 : 0];
        // A [PASS1] header is itself read while the earlier pass is current, so the count rises
        // with the next word: 1 + 1 = 2.
        if (previous.passCount < scan.pass + 1) previous.passCount = scan.pass + 1;
        if (word[0] != '[') continue;
        if (!readSection(c, working, &cursor, word, flags, texts, scan)) return false;
    }
    // The words end early at one longer than the reader takes: the rest of
    // the text would be dropped without a word.
    while (working[cursor] == ' ' || working[cursor] == '\t' || working[cursor] == '\n') cursor++;
    if (working[cursor]) {
        failShaderStatement(c, working + cursor);
        return false;
    }
    return true;
}

// The first technique whose requirements the flags meet; -1 for none.
int chooseTechnique(const SectionScan& scan, uint32_t flags)
{
    // Script order is the preference. With masks 0x18 and 0x2 and flags of 0x800, the first
    // technique fails and the second is chosen.
    for (int i = 0; i < scan.techniqueCount; i++)
        if (techniqueMet(scan.techniques[i].mask, flags)) return i;
    return -1;
}

// One pass of the chosen technique, from fresh per-pass records, written by
// the target's writer.
void writeTechniquePass(ShaderCompiler* c, const CompileTexts& texts, const SectionScan& scan, int chosen, int n,
                        int highLevelModeBit)
{
    int mask = scan.techniques[chosen].mask;
    int slot = chosen * kShaderPassLimit + n;
    c->currentPass = n;
    for (void*& program : c->passProgramSlots[n]) program = nullptr;
    c->currentRenderStates = c->passRenderStates[slot];
    for (int32_t& used : c->builtinConstantUsed[n]) used = 0;
    c->statementCounters[0] = c->statementCounters[1] = 0;
    clearShaderListNodes(&c->localNames);
    resetTranslatorTemporaries(c);  // empties the name list of the resolver too

    ShaderPassSections sections = {};
    int streamMask = 0;
    for (int k = 0; k < kShaderSectionKinds; k++) {
        sections.text[k] = texts.sections[k][slot];
        // Collects the bits of the vertex sections present: kinds 0 and 1 give 0x4 | 0x10 = 0x14.
        // The bound comes first because the table has no entries for the other kinds.
        if (k < kShaderVertexSections && sections.text[k]) streamMask |= kSectionStreamBits[k];
    }
    if (c->target == 0 && !c->shaderModel3) {
        appendLineNode(&c->effectText, "");
        char head[32];
        snprintf(head, sizeof head, "PASS P%d", n);
        appendLineNode(&c->effectText, head);
        appendLineNode(&c->effectText, "{");
        writeEffectPassStates(c, chosen, n, &c->effectText);
    }
    // The high-level bit goes to bit 16 above the format bits, and the prolog calls add 1 or 2 for
    // the target. A high-level bit of 1 with a format of 0 gives 0x10001 for target 1.
    int mode = (highLevelModeBit << 16) | scan.vertexFormat;
    c->passStreamMask[n] = streamMask;
    if (c->target == 1) writeVertexProlog(c, n, mode | 1, streamMask);
    else if (c->target == 0 && (!c->shaderModel3 || n == 0)) writeVertexProlog(c, n, mode | 2, streamMask);
    // The targets are tested before shaderModel3, which can be set for targets 1 and 2 too and
    // would otherwise send their passes to the wrong writer.
    if (c->target == 1) writeGlslPass(c, chosen, mask, n, &sections);
    else if (c->target == 2) writeCpuPass(c, n, &sections);
    else if (c->shaderModel3) writeHighLevelPass(c, chosen, mask, n, &sections);
    else writeAssemblyPass(c, chosen, mask, n, &sections, scan.vertexFormat);
}

// The chosen technique's switches, declarations and register names, then
// each of its passes.
void writeChosenTechnique(ShaderCompiler* c, const CompileTexts& texts, const SectionScan& scan, int chosen,
                          uint32_t flags, int highLevelModeBit)
{
    int mask = scan.techniques[chosen].mask;
    c->chosenTechnique = chosen;
    c->fragmentProgramsEnabled = (mask & 0x4) ? 1 : 0;
    c->highLevelShaders = 1;
    if (mask & 0x8) {
        if (mask & 0x10) c->shaderModel3 = 1;
        addModel3PixelConstants(c, flags);
    }
    if (c->target == 1) writeGlslDeclarations(c);
    selectRegisterNames(c, (uint32_t)registerNameFlags(c));
    // Also true for Metal, which shares target 0. The brace opened here is closed after the last
    // pass.
    if (c->target == 0) {
        appendLineNode(&c->effectText, "");
        appendLineNode(&c->effectText, "TECHNIQUE T0");
        appendLineNode(&c->effectText, "{");
    }
    c->passCount = scan.techniques[chosen].passCount;
    for (int n = 0; n < c->passCount; n++) writeTechniquePass(c, texts, scan, chosen, n, highLevelModeBit);
    if (c->target == 0) appendLineNode(&c->effectText, "}");
}

// The closing line, and the records that served the translation only freed
// (the programs hold what they wrote); true when no error was met.
bool finishCompile(ShaderCompiler* c)
{
    // Emptied so that the closing line is blank; target 2 gets none.
    c->lineBuffer[0] = 0;
    if (c->target == 1) appendLineNode(&c->glDeclarations, c->lineBuffer);
    else if (c->target == 0) appendLineNode(&c->effectText, c->lineBuffer);
    clearShaderListNodes(&c->globalNames);
    clearShaderListNodes(&c->localNames);
    shaderTableFree(c->shaderFunctions);
    shaderTableFree(c->pixelShaderFunctions);
    c->shaderFunctionCount = c->pixelFunctionCount = 0;
    clearMacroRecords(&c->macroList);
    // The brace, condition and render-state errors met while reading are not tested here, because
    // readSections has already returned false for them.
    bool failed = c->loopError || c->modifierError || c->syntaxError || c->undefinedNameError || c->parametersError;
    // The translation leaves each statement in the error text so that a
    // failure names it; a compile that succeeded names nothing.
    if (!failed) c->errorText[0] = 0;
    return !failed;
}

}  // namespace

bool compileShaderScript(ShaderCompiler* c, const char* text, uint32_t flags)
{
    CompileTexts texts;
    texts.working = generateSkinningCalls(text, c->vertexAnimationKind);
    if (!texts.working) {
        failShaderStatement(c, "Illegal call of function.");
        return false;
    }
    const char* working = texts.working;
    fillShaderTunableDefaults();

    int highLevelModeBit = selectCompileTarget(c, flags);
    preScanTechniques(c, working);
    // Set after both calls above, since selectCompileTarget writes the same switches and scratch
    // names and would undo them.
    c->highLevelShaders = 1;
    c->shaderModel3 = 1;
    setScratchTemporaries("r31", "r30", "r29");

    SectionScan scan;
    // Stands as the vertex format when the text has neither a [VERTEXFORMAT] nor a [DEFINES]
    // section.
    scan.vertexFormat = (int)flags;
    if (!readSections(c, working, flags, texts, scan)) return false;

    // Needs the sections already read, as it is given the row of pixel-function texts, one entry
    // per slot.
    addBuiltinShaderConstants(c, flags, &texts.sections[kSectionPixelFunctions][0]);
    int chosen = chooseTechnique(scan, flags);
    // When no technique is met, no pass is written, yet the compile still ends in finishCompile
    // and can return true.
    if (chosen >= 0) writeChosenTechnique(c, texts, scan, chosen, flags, highLevelModeBit);
    return finishCompile(c);
}
