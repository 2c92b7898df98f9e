// Operand analysis: name lookups over the record's tables, the operand tests
// and widths, destination masks, the tunable FSR and samplebumpy texts, the
// destination and operand helpers and the small text utilities.
#include <cstdio>
#include <cstring>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// Answers questions about a single operand text: whether it names something known, how many
// components it carries, and which mask or swizzle makes destination and source agree. The operand
// tests accept literals first, then cut the text to a bare name and search the ShaderCompiler
// tables; some of those lookups also record the found symbol in the compiler, so their order
// matters. Helpers that build text write into a caller's buffer or a pooled slot and flag text
// that does not fit as a syntax error or a pool fault. The tunable texts are process-wide, but a
// ShaderTunablesOfThisThread object makes its thread read other copies while it lives.
char fsrSharpnessText[kShaderTunableTextSize] = "";
char sampleBumpyText[kShaderTunableTextSize] = "";
// One set per thread, so a thread that changes its names does not disturb another. The flag form
// of the control-flow lowering spells r11, r10 and r9 itself and does not read this table, so a
// change here must be matched there.
thread_local char scratchTemporaryNames[3][8] = {"r11", "r10", "r9"};

namespace {

// The copies this thread translates with; null: the process-wide texts.
thread_local const ShaderTunables* threadTunables = nullptr;

constexpr int kOperandCopySize = 512;

// operand cut at its first "." and at its first "[".
void cutOperandName(const char* operand, char* out)
{
    copyShaderText(out, kOperandCopySize, operand);
    // The dot goes first, then the bracket is sought in what is left. "c[A0.x+3].xy" becomes
    // "c[A0" and then "c", so a dot inside the index does no harm. A literal such as "0.5" would
    // be cut to "0", which is why callers test for literals before cutting.
    char* dot = strchr(out, '.');
    if (dot) *dot = 0;
    char* bracket = strchr(out, '[');
    if (bracket) *bracket = 0;
}

bool isInlineParameter(const ShaderCompiler* compiler, const char* name, int* index)
{
    for (int i = 0; i < 4; i++) {
        // An empty slot is skipped, so an empty name never matches. index is written only on a
        // match and may be null.
        if (compiler->inlineParameterNames[i][0] != 0 && strcmp(compiler->inlineParameterNames[i], name) == 0) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

bool isInputAlias(const ShaderCompiler* compiler, const char* name)
{
    for (int i = 0; i < compiler->inputRegisterAliasCount && i < kShaderAliasLimit; i++)
        if (compiler->inputRegisterAliases[i].name && strcmp(compiler->inputRegisterAliases[i].name, name) == 0)
            return true;
    return false;
}

// These are compared with the whole operand, not the cut name, so "SCALAR_ONE.x" is not a match.
const char* const kScalarNames[] = {"SCALAR_1DIV3", "SCALAR_1DIV5", "SCALAR_1DIV10", "SCALAR_1DIV4", "SCALAR_HALF",
                                    "SCALAR_ZERO",  "SCALAR_ONE",   "SCALAR_PI",     "SPRITEZVALUE"};

bool isScalarName(const char* operand)
{
    for (const char* name : kScalarNames)
        if (strcmp(operand, name) == 0) return true;
    return false;
}

// Steps shared by the two operand tests once the cut name is not a declared
// local: parameters, constants, aliases, "Out", then the built-in words.
int knownByTables(ShaderCompiler* compiler, const char* operand, const char* cut, bool scalarNeedsS)
{
    // The first hit ends the search. This order counts because findConstantSlot and
    // findPixelConstant overwrite the compiler's current symbol, and findRegisterAlias may set
    // pixelFunctionUsed; moving a test changes which of these effects happen for a name present in
    // two tables.
    if (isInlineParameter(compiler, cut, nullptr)) return kOperandKnown;
    if (findConstantSlot(compiler, cut)) return kOperandKnown;
    if (findPixelConstant(compiler, cut)) return kOperandKnown;
    if (findRegisterAlias(compiler, cut)) return kOperandKnown;
    if (isInputAlias(compiler, cut)) return kOperandKnown;
    if (strcmp(cut, "Out") == 0) return kOperandKnown;
    // Every entry of kScalarNames starts with "S", so the first-letter test only saves string
    // comparisons.
    if ((!scalarNeedsS || operand[0] == 'S') && isScalarName(operand)) return kOperandKnown;
    if (strcmp(operand, "ZSCALE") == 0) return kOperandKnown;
    // Only the first character after the "r" is checked, so "r10.xy" passes, and so does any other
    // text that begins with "r" and a digit.
    if (operand[0] == 'r' && operand[1] >= '0' && operand[1] <= '9') return kOperandKnown;
    return -1;
}

// Characters after the operand's swizzle dot, or null without a swizzle.
const char* swizzleOf(const char* operand)
{
    int dot = shaderOperandFindChar(operand, '.');
    return dot < 0 ? nullptr : operand + dot + 1;
}

// 4 without a swizzle or with a "v" swizzle, else the swizzle's length.
int swizzleWidthOf(const char* operand)
{
    const char* swizzle = swizzleOf(operand);
    if (!swizzle || swizzle[0] == 'v') return 4;
    return (int)strlen(swizzle);
}

// Indexed by the number of components, 0 to 3. Four has no entry because a full-width operand
// needs no mask.
const char* const kMaskTexts[] = {"", ".x", ".xy", ".xyz"};

// The mask one source asks of a destination without one; null for none.
const char* maskForSource(const ShaderCompiler* compiler, const char* source, const char* vMask)
{
    const char* swizzle = swizzleOf(source);
    // A literal like "0.5" also contains a dot, and its decimals must not be counted as swizzle
    // letters. Literals end up with null here, and the callers give them ".x" themselves.
    if (swizzle && !isFloatLiteral(source)) {
        if (swizzle[0] == 'v') return vMask;
        size_t n = strlen(swizzle);
        // Only the number of letters counts: a source "c1.zw" asks for ".xy", not ".zw".
        return n >= 1 && n <= 3 ? kMaskTexts[n] : nullptr;
    }
    if (isFloatVariable(compiler, source)) return ".x";
    return nullptr;
}

void appendMask(ShaderCompiler* compiler, char* out, int size, const char* mask)
{
    // A dot already in out means a mask is present, so the first mask appended wins and later
    // calls do nothing. formatDestWithSourceMask2 relies on this for its priorities.
    if (!mask || !mask[0] || strchr(out, '.')) return;
    if (!appendShaderText(out, size, mask)) setShaderSyntaxError(compiler, out);
}

void formatTunable(char* text, float value, const char* fallback)
{
    // Values above 555 and values the formatter rejects both end as the fallback text, so the
    // tunable always receives one of the two.
    if (value > 555.0f || formatShaderFixed(text, kShaderTunableTextSize, value, 8) < 0)
        copyShaderText(text, kShaderTunableTextSize, fallback);
}

// Joins the three texts into a pooled string; a text that does not fit marks
// the pool (the slot keeps what fits).
char* pooledFormat(const char* prefix, const char* operand, const char* suffix)
{
    char* slot = nextTempString();
    const char* parts[3] = {prefix, operand ? operand : "", suffix};
    int n = 0;
    for (const char* part : parts) {
        size_t length = strlen(part);
        // Using >= keeps one byte for the terminator. n stays below kScanSlotSize throughout, so
        // the length copied in the truncating branch cannot go negative.
        if (n + length >= (size_t)kScanSlotSize) {
            memcpy(slot + n, part, (size_t)kScanSlotSize - 1 - n);
            slot[kScanSlotSize - 1] = 0;
            markTempStringFault();
            return slot;
        }
        memcpy(slot + n, part, length);
        n += (int)length;
    }
    slot[n] = 0;
    return slot;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups.

const char* findConstantSlot(ShaderCompiler* compiler, const char* name)
{
    int found = -1;
    // The loop does not stop at a match, so with duplicate names the last entry wins.
    for (int i = 0; i < compiler->constantRegisterCount; i++)
        if (compiler->constantNames[i] && strcmp(compiler->constantNames[i], name) == 0) found = i;
    if (found < 0) return nullptr;
    // The lookup is also a selection: a hit leaves its index and kind in the compiler for later
    // code, while a miss leaves the previous symbol in place. Only the low 16 bits of the stored
    // kind decide, so 0x20001 gives 1 and hence symbol kind 4; other values give kind 1.
    compiler->currentSymbolIndex = found;
    compiler->currentSymbolKind = (compiler->constantKinds[found] & 0xffff) == 1 ? 4 : 1;
    return compiler->constantNames[found];
}

const char* findPixelConstant(ShaderCompiler* compiler, const char* name)
{
    int found = -1;
    for (int i = 0; i < compiler->psConstantCount; i++)
        if (compiler->psConstantNames[i] && strcmp(compiler->psConstantNames[i], name) == 0) found = i;
    if (found < 0) return nullptr;
    compiler->currentSymbolIndex = found;
    // Always kind 1 here; attachPsConstantValue changes it to 4 once a value text is attached.
    compiler->currentSymbolKind = 1;
    return compiler->psConstantNames[found];
}

const RegisterAlias* findRegisterAlias(ShaderCompiler* compiler, const char* name)
{
    // The pixel table is used only inside an HL function body under shader model 3. The two tables
    // are never searched together, so the same name can resolve differently depending on these
    // flags.
    bool pixelTable = compiler->hlFunctionBody && compiler->shaderModel3;
    const RegisterAlias* table = pixelTable ? compiler->pixelRegisterAliases : compiler->registerAliases;
    int count = pixelTable ? compiler->pixelRegisterAliasCount : compiler->registerAliasCount;
    if (count > kShaderAliasLimit) count = kShaderAliasLimit;
    const RegisterAlias* found = nullptr;
    for (int i = 0; i < count; i++)
        if (table[i].name && strcmp(table[i].name, name) == 0) found = &table[i];
    // A hit in the pixel table is noted as a use of the pixel function, so even a lookup made only
    // to test a name has this effect.
    if (found && pixelTable) compiler->pixelFunctionUsed = 1;
    return found;
}

// Unlike the lookups above, this returns the first match and changes nothing in the compiler.
int findImplicitConstant(const ShaderCompiler* compiler, const char* name)
{
    for (int i = 0; i < compiler->pixelUniformCount; i++)
        if (compiler->pixelUniformNames[i] && strcmp(compiler->pixelUniformNames[i], name) == 0) return i;
    return -1;
}

// The name is compared whole, so an operand with a swizzle does not match a variable stored
// without one. Null counts as not a variable.
bool isFloatVariable(const ShaderCompiler* compiler, const char* name)
{
    if (!name || isFloatLiteral(name)) return false;
    for (int i = 0; i < compiler->floatVariableCount; i++)
        if (strcmp(compiler->floatVariables[i].text, name) == 0) return true;
    return false;
}

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Zero is returned for "0" and for every character outside 1-9 and A-F, lowercase letters
// included, so a caller cannot tell an invalid digit from a zero.
int hexDigitValue(char c)
{
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool listAssignsRegister(const ShaderCompiler*, int n, const TextLineList* list)
{
    char name[16];
    snprintf(name, sizeof name, "r%d", n);
    for (const TextLineNode* node = list->head; node; node = node->next) {
        const char* equals = strchr(node->text, '=');
        const char* dot = strchr(node->text, '.');
        if (!equals && !dot) continue;
        // The left side ends at whichever comes first, "=" or ".". "r1.xy=c0" is cut at the dot
        // and "r1=c0.x" at the equals sign, and both leave "r1". A line with a dot but no "=" is
        // cut at the dot and compared as well.
        const char* end = (equals && (!dot || dot > equals)) ? equals : dot;
        int length = (int)(end - node->text);
        if (length > 127) continue;  // never a register name
        char left[128];
        memcpy(left, node->text, (size_t)length);
        left[length] = 0;
        strRemoveBlanks(left);
        // The comparison is exact after the blanks are removed, so looking for r1 does not match a
        // line that assigns r10.
        if (strcmp(left, name) == 0) return true;
    }
    return false;
}

// Gives kOperandKnown or -1. Declared locals are not searched here; findDeclaredLocal covers
// those.
int isKnownOperand(ShaderCompiler* compiler, const char* operand)
{
    if (isFloatLiteral(operand)) return kOperandKnown;
    char cut[kOperandCopySize];
    cutOperandName(operand, cut);
    return knownByTables(compiler, operand, cut, true);
}

int findDeclaredLocal(ShaderCompiler* compiler, const char* operand)
{
    if (isFloatLiteral(operand)) return kOperandKnown;
    char cut[kOperandCopySize];
    cutOperandName(operand, cut);
    // Locals come before the tables, so a local hides a constant or alias of the same name and
    // leaves the current symbol untouched. The result is the local's index, kOperandKnown for a
    // name found elsewhere, or -1 for an unknown one.
    for (int i = 0; i < compiler->declaredVariableCount; i++)
        if (strcmp(compiler->declaredVariables[i].text, cut) == 0) return i;
    return knownByTables(compiler, operand, cut, false);
}

// ---------------------------------------------------------------------------
// Widths and masks.

int getSwizzleWidth(const ShaderCompiler*, const char* operand)
{
    if (isFloatLiteral(operand)) return 0;
    return swizzleWidthOf(operand);
}

int getOperandSwizzleWidth(const ShaderCompiler* compiler, const char* operand)
{
    if (isFloatLiteral(operand)) return -1;
    if (isFloatVariable(compiler, operand)) return 1;
    const char* swizzle = swizzleOf(operand);
    if (!swizzle || swizzle[0] == 'v') return 0;
    return (int)strlen(swizzle);
}

int getOperandWidth(const ShaderCompiler* compiler, const char* operand)
{
    if (isFloatLiteral(operand) || isFloatVariable(compiler, operand)) return 1;
    int parameter = 0;
    // The uncut operand is compared, so only a bare parameter name takes its width from the
    // declared type; one with a swizzle falls through to the swizzle count.
    if (isInlineParameter(compiler, operand, &parameter)) {
        switch (compiler->inlineParameterTypes[parameter]) {
        case 1:
        case 5: return 1;
        case 2:
        case 6: return 2;
        case 3:
        case 7: return 3;
        default: return 4;
        }
    }
    size_t n = strlen(operand);
    // A match of the six characters means n is at least 6, so reading operand[n - 1] stays inside
    // the text.
    if (strncmp(operand, "float(", 6) == 0 && operand[n - 1] == ')') {
        char inside[kOperandCopySize];
        copyShaderText(inside, kOperandCopySize, operand + 6);
        char* close = strchr(inside, ')');
        if (close) *close = 0;
        // The width is that of the operand inside the cast: "float(c0.xy)" gives 2, and
        // "float(c0)" gives 4.
        return swizzleWidthOf(inside);
    }
    return swizzleWidthOf(operand);
}

void formatDestWithSourceMask(ShaderCompiler* compiler, char* out, int size, const char* instruction,
                              const char* source)
{
    if (!copyShaderText(out, size, instruction)) setShaderSyntaxError(compiler, instruction);
    if (strchr(out, '.')) return;
    // For instruction "r0" and source "c1.zw" the result is "r0.xy". A "v" swizzle adds nothing
    // here because its mask is passed as null.
    appendMask(compiler, out, size, maskForSource(compiler, source, nullptr));
    if (isFloatLiteral(source)) appendMask(compiler, out, size, ".x");
}

void formatDestWithSourceMask2(ShaderCompiler* compiler, char* out, int size, const char* instruction,
                               const char* source1, const char* source2)
{
    if (!copyShaderText(out, size, instruction)) setShaderSyntaxError(compiler, instruction);
    // The order of these four calls is the priority. With "r0", source1 "0.5" and source2 "c1.xy",
    // the literal asks for nothing yet, source2 gives "r0.xy", and the later ".x" for the literal
    // is ignored. Moving the literal tests up would narrow the destination to one component. A "v"
    // swizzle on source1 gets the full ".xyzw", which keeps source2 from narrowing it.
    appendMask(compiler, out, size, maskForSource(compiler, source1, ".xyzw"));
    appendMask(compiler, out, size, maskForSource(compiler, source2, nullptr));
    if (isFloatLiteral(source1)) appendMask(compiler, out, size, ".x");
    if (isFloatLiteral(source2)) appendMask(compiler, out, size, ".x");
}

void formatFSRSharpness(float value) { formatTunable(fsrSharpnessText, value, "0.0025"); }

void formatSampleBumpy(float value) { formatTunable(sampleBumpyText, value, "0.05"); }

// Takes its snapshot from the process-wide texts, even on a thread that has its own copies active.
// Empty texts are replaced by the defaults, so the two strings in the result can be used as they
// are.
ShaderTunables currentShaderTunables()
{
    ShaderTunables t{};
    copyShaderText(t.fsrSharpness, kShaderTunableTextSize, fsrSharpnessText[0] ? fsrSharpnessText : "0.0025");
    copyShaderText(t.sampleBumpy, kShaderTunableTextSize, sampleBumpyText[0] ? sampleBumpyText : "0.05");
    return t;
}

bool sameShaderTunables(const ShaderTunables& a, const ShaderTunables& b)
{
    // Compares the texts, not the numbers: "0.05" and "0.050" count as different.
    return strcmp(a.fsrSharpness, b.fsrSharpness) == 0 && strcmp(a.sampleBumpy, b.sampleBumpy) == 0;
}

void fillShaderTunableDefaults()
{
    // A thread with its own copies never reads the shared texts through the getters below, so it
    // leaves them unwritten.
    if (threadTunables) return;
    if (!fsrSharpnessText[0]) copyShaderText(fsrSharpnessText, kShaderTunableTextSize, "0.0025");
    if (!sampleBumpyText[0]) copyShaderText(sampleBumpyText, kShaderTunableTextSize, "0.05");
}

const char* shaderFsrSharpness()
{
    if (threadTunables) return threadTunables->fsrSharpness;
    return fsrSharpnessText[0] ? fsrSharpnessText : "0.0025";
}

const char* shaderSampleBumpy()
{
    if (threadTunables) return threadTunables->sampleBumpy;
    return sampleBumpyText[0] ? sampleBumpyText : "0.05";
}

// previous_ is taken in the initialiser list, before the body replaces the pointer, so objects can
// be nested. They must end in reverse order on the thread that made them, or a thread is left with
// the wrong pointer. Pointers from shaderFsrSharpness and shaderSampleBumpy lead into copies_ and
// must not be kept beyond it.
ShaderTunablesOfThisThread::ShaderTunablesOfThisThread(const ShaderTunables& tunables)
    : copies_(tunables), previous_(threadTunables)
{
    threadTunables = &copies_;
}

ShaderTunablesOfThisThread::~ShaderTunablesOfThisThread() { threadTunables = previous_; }

// ---------------------------------------------------------------------------
// Destination and operand helpers.

bool isRegisterAliasOperand(ShaderCompiler* compiler, const char* operand)
{
    const char* rest = operand;
    // A leading negation or one-minus is not part of the name: "1-foo.x" is looked up as "foo".
    if (rest[0] == '-') rest += 1;
    else if (rest[0] == '1' && rest[1] == '-') rest += 2;
    char copy[kOperandCopySize];
    copyShaderText(copy, kOperandCopySize, rest);
    // An operand with a bracket keeps its full text, index and swizzle included, so it matches
    // only an alias stored in exactly that form.
    if (!strchr(copy, '[')) {
        char* dot = strchr(copy, '.');
        if (dot) *dot = 0;
    }
    return findRegisterAlias(compiler, copy) != nullptr;
}

bool declareShaderVariable(ShaderCompiler* compiler, const char* name)
{
    char copy[kOperandCopySize];
    bool fits = copyShaderText(copy, kOperandCopySize, name);
    char* dot = strchr(copy, '.');
    if (dot) *dot = 0;
    int index = compiler->declaredVariableCount;
    // An overlong name is refused, not shortened, since a shortened one could never be found again
    // under its full text. The size test comes before the reserve, so a refused name does not grow
    // the table.
    if (!fits || strlen(copy) >= (size_t)kShaderNameSize ||
        !shaderTableReserve(compiler->declaredVariables, index + 1)) {
        setShaderSyntaxError(compiler, name);
        return false;
    }
    copyShaderText(compiler->declaredVariables[index].text, kShaderNameSize, copy);
    // The count goes up only after the text is stored, so a failed declaration leaves the table as
    // it was. Duplicates are not rejected; findDeclaredLocal returns the earliest.
    compiler->declaredVariableCount++;
    return true;
}

void appendSourceSwizzle(ShaderCompiler* compiler, const char* source, char* target, int size)
{
    // A target that already has a swizzle keeps it. Otherwise the source gives only its component
    // count, so a source "c1.zw" turns target "r0" into "r0.xy".
    if (shaderOperandFindChar(target, '.') >= 0) return;
    const char* mask = nullptr;
    const char* swizzle = swizzleOf(source);
    if (swizzle) {
        size_t n = strlen(swizzle);
        if (swizzle[0] != 'v' && n >= 1 && n <= 3) mask = kMaskTexts[n];
    } else if (isFloatVariable(compiler, source)) {
        mask = ".x";
    }
    if (mask && !appendShaderText(target, size, mask)) setShaderSyntaxError(compiler, target);
}

int attachPsConstantValue(ShaderCompiler* compiler, const char* name, const char* valueText)
{
    bool found = false;
    for (int i = 0; i < compiler->psConstantCount; i++) {
        if (compiler->psConstantNames[i] && strcmp(compiler->psConstantNames[i], name) == 0) {
            compiler->currentSymbolIndex = i;
            compiler->currentSymbolKind = 4;
            found = true;
        }
    }
    // The table owns its value text, so the old one is freed before it is replaced. valueText must
    // therefore not point at the text already stored for this constant. With duplicate names, only
    // the last match receives the value.
    if (found) {
        int i = compiler->currentSymbolIndex;
        free(compiler->psConstantValueTexts[i]);
        compiler->psConstantValueTexts[i] = duplicateShaderText(valueText);
    }
    // For an unknown name this is the index left by an earlier lookup, so the return value does
    // not show whether the name was found.
    return compiler->currentSymbolIndex;
}

// Mode 0 copies the operand, 1 negates it and 2 forms one minus it, so "c0.x" becomes "c0.x",
// "-c0.x" or "1-c0.x". The result is a slot of the string pool, not memory for the caller to free.
char* makeModifiedOperand(const char* operand, int mode)
{
    switch (mode) {
    case 0: return pooledFormat("", operand, "");
    case 1: return pooledFormat("-", operand, "");
    case 2: return pooledFormat("1-", operand, "");
    default: return nextTempString();
    }
}

// Uses the same modes as makeModifiedOperand, with the sign placed outside the cast.
// getOperandWidth unwraps only the mode 0 form, because it looks for "float(" at the very start.
char* makeFloatCastOperand(const char* operand, int mode)
{
    switch (mode) {
    case 0: return pooledFormat("float(", operand, ")");
    case 1: return pooledFormat("-float(", operand, ")");
    case 2: return pooledFormat("1-float(", operand, ")");
    default: return nextTempString();
    }
}

// ---------------------------------------------------------------------------
// Text utilities.

int scanThreeFloats(const char* text, float* x, float* y, float* z)
{
    int i = 0;
    while (text[i] && text[i] != '-' && text[i] != '.' && !(text[i] >= '0' && text[i] <= '9')) i++;
    // -1 means the text has no character that could start a number; otherwise the result is how
    // many values were read, 0 to 3. The scan starts at the first digit even if that digit belongs
    // to a name, so callers should pass text whose first digit is part of a value.
    if (text[i] == 0) return -1;
    float* out[3] = {x, y, z};
    int count = 0;
    for (; count < 3; count++) {
        int n = scanShaderFloat(text + i, out[count]);
        if (n == 0) break;
        i += n;
    }
    return count;
}

const ShaderVector4* scanFourFloats(const char* text)
{
    // The result is shared by all calls on one thread, so the next call overwrites it; copy the
    // values if they are needed longer. The reset before the loop makes components without a piece
    // read as zero.
    static thread_local ShaderVector4 values;
    values = ShaderVector4{};
    int cursor = 0;
    for (int k = 0; k < 4; k++) {
        char* piece = strReadUntil(text, &cursor, ',');
        if (!piece) break;
        scanShaderFloat(piece, &values.v[k]);
    }
    return &values;
}

void splitRelativeArrayOperand(const char* operand, char* prefix, int size, int* index)
{
    *index = 0;
    const char* bracket = strchr(operand, '[');
    bool fits;
    if (!bracket) {
        fits = copyShaderText(prefix, size, operand) && appendShaderText(prefix, size, "[");
    } else {
        char base[kOperandCopySize];
        int n = (int)(bracket - operand);
        if (n >= kOperandCopySize) n = kOperandCopySize - 1;
        memcpy(base, operand, (size_t)n);
        base[n] = 0;
        const char* inside = strBracketsContent(operand);
        // Only a non-empty run of digits is a fixed index. "bones[12]" gives prefix "bones[" and
        // index 12, while "bones[i]" gives "bones[A0.x+" and index 0. The text of a relative index
        // is not handed back, so the caller has to take it from the operand.
        bool digits = inside && inside[0];
        for (const char* p = inside; digits && *p; p++)
            if (*p < '0' || *p > '9') digits = false;
        if (digits) scanShaderInt(inside, index);
        fits = copyShaderText(prefix, size, base) && appendShaderText(prefix, size, digits ? "[" : "[A0.x+");
    }
    if (!fits) markTempStringFault();
}

void widenSourceSwizzle(ShaderCompiler* compiler, const char* destination, char* source, int size)
{
    // source is rewritten in place, and only when the two widths differ.
    if (isFloatLiteral(source) || getOperandWidth(compiler, source) == getOperandWidth(compiler, destination)) return;
    const char* destinationSwizzle = swizzleOf(destination);
    int letters = 0;
    if (destinationSwizzle) letters = destinationSwizzle[0] == 'v' ? 4 : (int)strlen(destinationSwizzle);
    int sourceDot = shaderOperandFindChar(source, '.');
    char widened[kOperandCopySize];
    if (sourceDot < 0) {
        // A bare source takes as many leading components as the destination has: "c0" for "r0.xy"
        // becomes "c0.xy". A destination without a swizzle, or with a "v" or four-letter one,
        // leaves it bare.
        if (!destinationSwizzle || destinationSwizzle[0] == 'v' || letters < 1 || letters > 3) return;
        snprintf(widened, sizeof widened, "%s%s", source, kMaskTexts[letters]);
    } else {
        const char* swizzle = source + sourceDot + 1;
        // Only a single letter can be repeated; a longer swizzle states its own components and is
        // left alone. For "c0.x" and destination "r0.xyz", n is 3 after "c0." and three copies of
        // the letter give "c0.xxx".
        if (strlen(swizzle) != 1 || !destinationSwizzle || letters > 4 || letters < 1) return;
        int n = snprintf(widened, sizeof widened, "%.*s.", sourceDot, source);
        for (int i = 0; i < letters && n + i < kOperandCopySize - 1; i++) widened[n + i] = swizzle[0];
        widened[n + letters] = 0;
    }
    if (!copyShaderText(source, size, widened)) markTempStringFault();
}

int findVertexFunctionIndex(const ShaderCompiler* compiler, const char* callText)
{
    const char* open = strchr(callText, '(');
    if (!open) return -1;
    size_t n = (size_t)(open - callText);
    // The loop runs over the table's capacity, so unused slots are met on the way; the test for an
    // empty name skips them.
    for (int i = 0; i < compiler->shaderFunctions.capacity && i < kShaderFunctionLimit; i++) {
        const char* name = compiler->shaderFunctions[i].name;
        // Comparing the lengths first keeps a function whose name merely begins like the called
        // one from matching.
        if (name[0] && strlen(name) == n && strncmp(name, callText, n) == 0) return i;
    }
    return -1;
}
