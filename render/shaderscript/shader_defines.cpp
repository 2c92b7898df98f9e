// The [DEFINES] section: constants, pixel-stage constants, uniforms and
// samplers; the built-in uniforms, routines and trigonometric constants; the
// GLSL declaration lines the passes share.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// One character more than the longest token, for the terminating zero. readDefineStatement copies
// with this size whatever it is handed, so each buffer passed to it must be at least this long.
constexpr int kStatementSize = kScanTokenLimit + 1;
// The largest text built in such a buffer is a PSMATRIX with sixteen numbers, which leaves about
// 32 characters for each number with its comma and suffix. Text that does not fit makes the
// statement fail.
constexpr int kValueTextSize = 512;

// The statement after the cursor up to ";", blanks removed: 1, or 0 when no
// ";" follows, -1 when it is longer than the reader takes.
int readDefineStatement(const char* text, int* cursor, char* out)
{
    char* statement = strReadStatement(text, cursor);
    if (!statement) {
        out[0] = 0;
        // The reader gives null for both failures, so the cursor tells them apart: standing on the
        // terminating zero means the text ran out before a ";", anything else means the statement
        // was too long.
        return text[*cursor] == 0 ? 0 : -1;
    }
    copyShaderText(out, kStatementSize, statement);
    // The value check and the name split rely on this: in "a = 1, 2" the blank before "=" would
    // not pass as a name character, while "a=1,2" does.
    strRemoveBlanks(out);
    return 1;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A value definition name=values: before "=" only letters, digits and "_",
// after it only digits, ",", "-" and "."; statements with "[" or without "="
// are not checked.
bool passesValueCheck(const char* statement)
{
    // A bracket anywhere skips the check, so this test has to come before the look at "=".
    if (strchr(statement, '[')) return true;
    const char* equals = strchr(statement, '=');
    if (!equals) return true;
    for (const char* p = statement; p < equals; p++)
        if (!isNameChar(*p)) return false;
    // Only the characters are checked, not the shape of the numbers. "a=1,-.5" passes, "a=1e-3"
    // fails at the "e" and "a=0.5f" at the "f", so scripts write plain decimals and the suffix is
    // added later by appendFixed.
    for (const char* p = equals + 1; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == ',' || *p == '-' || *p == '.')) return false;
    return true;
}

// The name of a value definition (before its first "=") and its values.
void splitValueDefinition(const char* statement, std::string* name, const char** values)
{
    // The name is copied, but the values point into the statement itself (or at an empty literal
    // without "="), so they are valid only as long as the statement buffer is unchanged.
    const char* equals = strchr(statement, '=');
    *name = equals ? std::string(statement, (size_t)(equals - statement)) : std::string(statement);
    *values = equals ? equals + 1 : "";
}

// Builds the number and its optional "f" in a local buffer and appends them in one step, so a
// number that cannot be formatted leaves the output as it was.
bool appendFixed(char* out, int size, float value, bool suffix)
{
    char number[64];
    if (formatShaderFixed(number, (int)sizeof number, value, 8) < 0) return false;
    if (suffix && !appendShaderText(number, (int)sizeof number, "f")) return false;
    return appendShaderText(out, size, number);
}

// A MATRIX or VECTOR definition, name or name[N].
bool defineArrayConstant(ShaderCompiler* c, const char* statement, int type, int registersPerItem, int limit)
{
    const char* bracket = strchr(statement, '[');
    // A plain name keeps a length of 0 in the kind, which later marks it as no array. "name[1]"
    // stores length 1 instead and is declared as an array of one.
    if (!bracket) return addShaderConstant(c, statement, type, registersPerItem, statement) >= 0;
    if (!strchr(bracket, ']')) {
        failShaderStatement(c, statement);
        return false;
    }
    int n = 0;
    if (!scanShaderInt(bracket + 1, &n) || n < 1) {  // an array holds at least one item
        failShaderStatement(c, statement);
        return false;
    }
    // A limit of 0 means none. Otherwise a longer array is shortened to the limit and accepted,
    // not refused.
    if (limit > 0 && n > limit) n = limit;
    // Bounds n before it is shifted and multiplied below. Whether enough registers are still free
    // is decided afterwards by addShaderConstant.
    if (n > kShaderConstantLimit) {  // more registers than the table holds, whatever the type
        failShaderStatement(c, statement);
        return false;
    }
    std::string name(statement, (size_t)(bracket - statement));
    // The kind packs the type in the low 16 bits and the array length in the next 16. "bones[3]"
    // as a MATRIX gives 0x30001 and takes 3 * 4 = 12 registers; as a VECTOR it gives 0x30002 and
    // takes 3.
    return addShaderConstant(c, name.c_str(), type | (n << 16), registersPerItem * n, statement) >= 0;
}

bool defineConst(ShaderCompiler* c, const char* statement, bool suffix)
{
    std::string name;
    const char* values;
    splitValueDefinition(statement, &name, &values);
    // The register is claimed before the values are formatted, so a failure further down leaves
    // the constant in the table without a text, with the syntax error set.
    if (addShaderConstant(c, name.c_str(), 2, 1, statement) < 0) return false;
    ShaderVector4 v = *scanFourFloats(values);
    char text[kValueTextSize];
    if (!formatShaderValueText(text, kValueTextSize, v.v, suffix)) {
        failShaderStatement(c, statement);
        return false;
    }
    // The lookup hands its result back through currentSymbolIndex, and the text goes to that slot,
    // not to the index addShaderConstant returned. The table owns its texts, so one already there
    // is freed before it is replaced.
    if (findConstantSlot(c, name.c_str())) {
        int i = c->currentSymbolIndex;
        free(c->constantValueTexts[i]);
        c->constantValueTexts[i] = duplicateShaderText(text);
        // The CPU pass writer seeds a register from these numbers, not from the text, as soon as
        // the slot has a text. Text and numbers therefore have to be set together when no suffix
        // is used.
        if (!suffix) c->cpuConstantValues[i] = v;
    }
    return true;
}

bool definePixelConst(ShaderCompiler* c, const char* statement, bool suffix)
{
    std::string name;
    const char* values;
    splitValueDefinition(statement, &name, &values);
    // Kind 1 is a vector and kind 4 a matrix. The GLSL writer declares a vec4 for 1 and a mat4 for
    // the rest.
    if (addPixelConstant(c, name.c_str(), 1, statement) < 0) return false;
    ShaderVector4 v = *scanFourFloats(values);
    char text[kValueTextSize];
    if (!formatShaderValueText(text, kValueTextSize, v.v, suffix)) {
        failShaderStatement(c, statement);
        return false;
    }
    if (findPixelConstant(c, name.c_str())) {
        int i = c->currentSymbolIndex;
        free(c->psConstantValueTexts[i]);
        c->psConstantValueTexts[i] = duplicateShaderText(text);
    }
    return true;
}

bool definePixelMatrix(ShaderCompiler* c, const char* statement, bool suffix)
{
    std::string name;
    const char* values;
    splitValueDefinition(statement, &name, &values);
    if (addPixelConstant(c, name.c_str(), 4, statement) < 0) return false;
    // Starts at zero so that a definition with fewer than sixteen values is filled up with zeros:
    // "m=1,0,0,0" sets the first four and leaves twelve at 0.
    float v[16] = {};
    int cursor = 0;
    for (int k = 0; k < 16; k++) {
        char* piece = strReadUntil(values, &cursor, ',');
        if (!piece) break;
        scanShaderFloat(piece, &v[k]);
    }
    char text[kValueTextSize] = "";
    bool fits = true;
    for (int k = 0; k < 16 && fits; k++) {
        if (k > 0) fits = appendShaderText(text, kValueTextSize, ",");
        // On Metal the numbers are grouped in fours: the group opens at k = 0, 4, 8, 12, after the
        // separating comma, and closes at k = 3, 7, 11, 15, giving
        // "float4(a,b,c,d),float4(e,f,g,h)" and so on. The other targets get a flat list of
        // sixteen.
        if (!suffix && c->metalTarget && k % 4 == 0) fits = fits && appendShaderText(text, kValueTextSize, "float4(");
        fits = fits && appendFixed(text, kValueTextSize, v[k], suffix);
        if (!suffix && c->metalTarget && k % 4 == 3) fits = fits && appendShaderText(text, kValueTextSize, ")");
    }
    if (!fits) {
        failShaderStatement(c, statement);
        return false;
    }
    int i = attachPsConstantValue(c, name.c_str(), text);
    // The index comes from the name lookup and may be negative, so it is checked against the table
    // before all sixteen floats are copied.
    if (!suffix && i >= 0 && i < c->psConstantCount) memcpy(c->psConstantValues[i].v, v, sizeof v);
    return true;
}

bool defineSampler(ShaderCompiler* c, const char* statement, char** names, int32_t* count)
{
    // The count is also the next free index, so it must be checked before the store; a sampler's
    // position in the table is its order of declaration.
    if (*count < 0 || *count >= kShaderSamplerLimit) {
        failShaderStatement(c, statement);
        return false;
    }
    names[(*count)++] = duplicateShaderText(statement);
    return true;
}

}  // namespace

bool formatShaderValueText(char* out, int size, const float values[4], bool suffix)
{
    // The terminator written next needs at least one byte. The text must start empty because every
    // number is appended, giving "x,y,z,w" with no blank and no trailing comma.
    if (size <= 0) return false;
    out[0] = 0;
    for (int k = 0; k < 4; k++) {
        if (k > 0 && !appendShaderText(out, size, ",")) return false;
        if (!appendFixed(out, size, values[k], suffix)) return false;
    }
    return true;
}

// Takes consecutive registers at the end of the table and returns the first, or -1 with the syntax
// error set. Only the first register gets a name and a kind: a MATRIX starting at 5 covers 5 to 8,
// the next constant starts at 9, and the loops over the table pass over 6 to 8 because they have
// no name. Names already present are not looked for.
int addShaderConstant(ShaderCompiler* c, const char* name, int32_t kind, int registers, const char* statement)
{
    int first = c->constantRegisterCount;
    int end = first + registers;
    // The four tables share one index, so all of them are grown before anything is written. If one
    // cannot grow, the register count stays unchanged and no constant is half entered.
    if (registers < 1 || end > kShaderConstantLimit || !shaderTableReserve(c->constantNames, end) ||
        !shaderTableReserve(c->constantKinds, end) || !shaderTableReserve(c->constantValueTexts, end) ||
        !shaderTableReserve(c->cpuConstantValues, end)) {
        failShaderStatement(c, statement);
        return -1;
    }
    c->constantNames[first] = duplicateShaderText(name);
    c->constantKinds[first] = kind;
    c->constantRegisterCount = end;
    return first;
}

// Unlike the vertex constants, a pixel constant takes a single entry whatever its kind, so a
// matrix also advances the count by one.
int addPixelConstant(ShaderCompiler* c, const char* name, uint8_t kind, const char* statement)
{
    int i = c->psConstantCount;
    if (i >= kShaderConstantLimit || !shaderTableReserve(c->psConstantNames, i + 1) ||
        !shaderTableReserve(c->psConstantKinds, i + 1) || !shaderTableReserve(c->psConstantValueTexts, i + 1) ||
        !shaderTableReserve(c->psConstantValues, i + 1)) {
        failShaderStatement(c, statement);
        return -1;
    }
    c->psConstantNames[i] = duplicateShaderText(name);
    c->psConstantKinds[i] = kind;
    c->psConstantCount = i + 1;
    return i;
}

bool addPixelUniform(ShaderCompiler* c, const char* name, const char* statement)
{
    // The order of entry matters: the ARB writer numbers the fragment environment slots in this
    // order.
    int i = c->pixelUniformCount;
    if (i >= kShaderConstantLimit || !shaderTableReserve(c->pixelUniformNames, i + 1)) {
        failShaderStatement(c, statement);
        return false;
    }
    c->pixelUniformNames[i] = duplicateShaderText(name);
    c->pixelUniformCount = i + 1;
    return true;
}

// Reads definitions until the text ends or the next section begins, both of which return true. The
// first definition refused stops the section with false and the syntax error set; the definitions
// before it stay in the tables.
bool readDefinesSection(ShaderCompiler* c, const char* text, int* cursor, uint32_t flags)
{
    // This bit selects constant texts whose numbers end in "f". It also decides whether the
    // numeric copies of the values are kept, which happens only without the suffix.
    bool suffix = (flags & 0x2) != 0;
    char word[kStatementSize];
    char statement[kStatementSize];
    for (;;) {
        // Kept so that a "[" header can be handed back unread and the caller finds the next
        // section at the cursor.
        int before = *cursor;
        char* next = strNextWord(text, cursor);
        if (!next) return true;
        copyShaderText(word, kStatementSize, next);
        strRemoveBlanks(word);
        if (word[0] == '[') {
            *cursor = before;
            return true;
        }
        if (word[0] == 0) continue;  // a blank line or a stray carriage return
        // Makes the keywords independent of case. The statement is read separately, so constant
        // names keep theirs.
        strToUpper(word);
        // An overlong statement was never copied to the buffer, so its error is reported from this
        // place in the source text.
        int afterKeyword = *cursor;
        int read = readDefineStatement(text, cursor, statement);
        bool known = strcmp(word, "MATRIX") == 0 || strcmp(word, "VECTOR") == 0 || strcmp(word, "PSVECTOR") == 0 ||
                     strcmp(word, "DWORD") == 0 || strcmp(word, "CONST") == 0 || strcmp(word, "PSCONST") == 0 ||
                     strcmp(word, "PSMATRIX") == 0 || strcmp(word, "TEXTUREVS") == 0 || strcmp(word, "TEXTURE") == 0;
        // Checked before the result of the read, so an unknown keyword is reported as such even
        // when its ";" is missing too.
        if (!known) {
            failShaderStatement(c, word);
            return false;
        }
        if (read <= 0) {  // no ";" ends the definition, or it is too long to read
            failShaderStatement(c, read == 0 ? word : text + afterKeyword);
            return false;
        }
        // Only these three carry numbers after "=", so the character check is limited to them.
        bool valueDefinition =
            strcmp(word, "CONST") == 0 || strcmp(word, "PSCONST") == 0 || strcmp(word, "PSMATRIX") == 0;
        if (valueDefinition && !passesValueCheck(statement)) {
            failShaderStatement(c, statement);
            return false;
        }
        bool ok = true;
        // A MATRIX takes four registers per item and has its own array limit; a VECTOR takes one
        // and passes 0 for no limit. A DWORD is entered as kind 3 in the same vertex table with
        // one register.
        if (strcmp(word, "MATRIX") == 0) ok = defineArrayConstant(c, statement, 1, 4, kShaderMatrixArrayLimit);
        else if (strcmp(word, "VECTOR") == 0) ok = defineArrayConstant(c, statement, 2, 1, 0);
        else if (strcmp(word, "PSVECTOR") == 0)
            ok = strchr(statement, '[') != nullptr || addPixelUniform(c, statement, statement);
        else if (strcmp(word, "DWORD") == 0) ok = addShaderConstant(c, statement, 3, 1, statement) >= 0;
        else if (strcmp(word, "CONST") == 0) ok = defineConst(c, statement, suffix);
        else if (strcmp(word, "PSCONST") == 0) ok = definePixelConst(c, statement, suffix);
        else if (strcmp(word, "PSMATRIX") == 0) ok = definePixelMatrix(c, statement, suffix);
        else if (strcmp(word, "TEXTUREVS") == 0)
            ok = defineSampler(c, statement, c->vertexTextureNames, &c->vertexTextureCount);
        else ok = defineSampler(c, statement, c->textureNames, &c->textureCount);
        if (!ok) return false;
    }
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

struct BuiltinConstant {
    const char* name;
    float values[4];
};

// Kept in double so that the quotients and products in the table are rounded to float only once,
// at the cast.
constexpr double kPi = 3.14159265358979323846;

// trigo_mod and trigo_cst hold multiples of pi and the factor 1 / (2 pi), which turns an angle
// into whole turns. The first three numbers of trigo_cst2 are 1/3!, 1/5! and 1/7!, the sizes of
// the sine series' coefficients; those of trigo_cst3 are the tangent's for x^3, x^5 and x^7, and
// those of trigo_cst4 the arctangent's -1/3, 1/5 and -1/7.
const BuiltinConstant kTrigoConstants[] = {
    {"trigo_mod", {(float)kPi, (float)(1.0 / (2.0 * kPi)), (float)(2.0 * kPi), (float)(3.0 * kPi / 2.0)}},
    {"trigo_cst", {0.0f, (float)(kPi / 2.0), 1.0f, (float)kPi}},
    {"trigo_cst2", {(float)(1.0 / 6.0), (float)(1.0 / 120.0), (float)(1.0 / 5040.0), 0.5f}},
    {"trigo_cst3", {(float)(1.0 / 3.0), (float)(2.0 / 15.0), (float)(17.0 / 315.0), 0.1f}},
    {"trigo_cst4", {(float)(-1.0 / 3.0), 0.2f, (float)(-1.0 / 7.0), 0.25f}},
};

// A built-in routine, read as a [PSFUNCTIONS] section and appended to the
// first technique's first pass's routines.
void appendBuiltinRoutine(ShaderCompiler* c, const char* routine, char** pixelFunctions)
{
    int cursor = 0;
    char* body = readFunctionsSectionBody(c, routine, &cursor);
    // When the routine cannot be read, the existing routines stay as they are.
    if (!body) return;
    std::string joined = std::string(*pixelFunctions ? *pixelFunctions : "") + body;
    free(body);
    // The old text may be freed only now that the joined string holds a copy of it. The caller's
    // pointer then gets a new heap copy, so any other pointer to the old text is no longer valid.
    free(*pixelFunctions);
    *pixelFunctions = duplicateShaderText(joined.c_str());
}

bool anyPassUsesVariableAlphaRef(const ShaderCompiler* c)
{
    // Looks at every pass because the uniform is declared once for the whole effect; one pass with
    // a variable reference is enough.
    for (const PassRenderStates& block : c->passRenderStates)
        if (block.states[kStateAlphaRef] == kStateVariable) return true;
    return false;
}

void addValueConstant(ShaderCompiler* c, const char* name, const float values[4], bool suffix)
{
    // The name doubles as the statement text for an error. The value goes straight to the returned
    // register, without the name lookup that defineConst makes.
    int i = addShaderConstant(c, name, 2, 1, name);
    if (i < 0) return;
    char text[kValueTextSize];
    formatShaderValueText(text, kValueTextSize, values, suffix);
    c->constantValueTexts[i] = duplicateShaderText(text);
    // Needed by the CPU pass writer, which reads the numbers and not the text of a constant with
    // values.
    if (!suffix) memcpy(c->cpuConstantValues[i].v, values, sizeof(float) * 4);
}

// The value text is stored as given, so the caller supplies separators and suffixes in the form
// the target expects.
void addPixelValueConstant(ShaderCompiler* c, const char* name, const char* valueText)
{
    if (addPixelConstant(c, name, 1, name) < 0) return;
    if (findPixelConstant(c, name)) {
        int i = c->currentSymbolIndex;
        free(c->psConstantValueTexts[i]);
        c->psConstantValueTexts[i] = duplicateShaderText(valueText);
    }
}

}  // namespace

void addBuiltinShaderConstants(ShaderCompiler* c, uint32_t flags, char** pixelFunctions)
{
    // Only the parameter type of the routines differs: vec2 for GLSL, float2 otherwise.
    bool gl = c->target == 1;
    const PassRenderStates& first = c->passRenderStates[0];
    // Declared whatever pass ends the text: every pass may read them.
    if (anyPassUsesVariableAlphaRef(c)) addPixelUniform(c, "REFALPHA", "REFALPHA");
    if (c->tiledTechnique && first.samplerBindings[0]) {
        addPixelUniform(c, "SIZEDESTZ", "SIZEDESTZ");
        // With sizeDest0Wanted the next block appends FSRSample0 for the same sampler, so
        // TiledSample0 is left out. SIZEDESTZ is declared in both cases, ahead of SIZEDEST0.
        if (!c->sizeDest0Wanted)
            appendBuiltinRoutine(c,
                                 gl ? "TiledSample0(vec2 m)\n{\n c=sample(0,m.xy);\n c;\n};\n"
                                    : "TiledSample0(float2 m)\n{\n c=sample(0,m.xy);\n c;\n};\n",
                                 pixelFunctions);
    }
    if (c->sizeDest0Wanted && first.samplerBindings[0]) {
        addPixelUniform(c, "SIZEDEST0", "SIZEDEST0");
        appendBuiltinRoutine(c,
                             gl ? "FSRSample0(vec2 m)\n{\n c=sample(0,m.xy);\n c;\n};\n"
                                : "FSRSample0(float2 m)\n{\n c=sample(0,m.xy);\n c;\n};\n",
                             pixelFunctions);
    }
    // Depends on sampler 1 alone, so it may apply without the block for sampler 0.
    if (c->sizeDest1Wanted && first.samplerBindings[1]) {
        addPixelUniform(c, "SIZEDEST1", "SIZEDEST1");
        appendBuiltinRoutine(c,
                             gl ? "FSRSample1(vec2 m)\n{\n c=sample(1,m.xy);\n c;\n};\n"
                                : "FSRSample1(float2 m)\n{\n c=sample(1,m.xy);\n c;\n};\n",
                             pixelFunctions);
    }
    bool suffix = (flags & 0x2) != 0;
    // These take five vertex registers behind those already in the table and count against the
    // same limit as the script's own constants.
    for (const BuiltinConstant& k : kTrigoConstants) addValueConstant(c, k.name, k.values, suffix);
}

void addModel3PixelConstants(ShaderCompiler* c, uint32_t flags)
{
    // The texts below are written with the "f" suffix, so they are added only when that form is in
    // use.
    if (!(flags & 0x2)) return;
    if (!c->shaderModel3) {
        addPixelValueConstant(c, "sc1", "-1.5500992e-006f, -2.1701389e-005f,  0.0026041667f, 0.00026041668f");
        addPixelValueConstant(c, "sc2", "-0.020833334f, -0.12500000f, 1.0f, 0.50000000f");
    }
    addPixelValueConstant(c, "zerocinq", "0.5f,0.5f,0.5f,0.0f");
}

// ---------------------------------------------------------------------------
// GLSL declarations.

namespace {

// A line that did not fit has set the syntax error; it is kept cut.
void declare(ShaderCompiler* c, TextLineList* list, bool) { appendLineNode(list, c->lineBuffer); }

}  // namespace

namespace {

// The ARB programs' parameters: a matrix of the program matrices, arrays and
// vectors of the program environment (e counts its slots), constants with
// their values. The fragment program has an environment of its own, which
// holds the pixel uniforms; a DWORD takes an environment slot too ("PARAM
// %s;" binds nothing and does not assemble).
void writeArbDeclarations(ShaderCompiler* c)
{
    // m counts the single matrices and e the environment slots, so neither equals the register
    // index. With VECTOR a, MATRIX b[2], MATRIX d and VECTOR f, a gets env[0], b env[1..8], d
    // program matrix 0 and f env[9]. Whatever feeds the parameters must count in the same way.
    int m = 0, e = 0;
    for (int i = 0; i < c->constantRegisterCount; i++) {
        const char* name = c->constantNames[i];
        if (!name) continue;
        int type = c->constantKinds[i] & 0xffff;
        int length = (c->constantKinds[i] >> 16) & 0xffff;
        bool ok;
        if (type == 1 && !length) {
            ok = formatShaderLine(c, "PARAM %s[4] = { state.matrix.program[%d] };", name, m++);
        } else if (type == 1) {
            ok =
                formatShaderLine(c, "PARAM %s[%d] = { program.env[%d..%d] };", name, 4 * length, e, e + 4 * length - 1);
            // Advances by four slots per matrix, matching the range just written, so the next
            // parameter does not overlap this one.
            e += 4 * length;
        } else if (type == 2 && c->constantValueTexts[i]) {
            // Its value is part of the declaration, so e does not move. This case must come before
            // the other vector cases, which would give it a slot.
            ok = formatShaderLine(c, "PARAM %s = { %s };", name, c->constantValueTexts[i]);
        } else if (type == 2 && length) {
            ok = formatShaderLine(c, "PARAM %s[%d] = { program.env[%d..%d] };", name, length, e, e + length - 1);
            e += length;
        } else if (type == 2 || type == 3) {
            ok = formatShaderLine(c, "PARAM %s = program.env[%d];", name, e++);
        } else {
            continue;
        }
        declare(c, &c->glDeclarations, ok);
    }
    for (int i = 0; i < c->psConstantCount; i++) {
        const char* name = c->psConstantNames[i] ? c->psConstantNames[i] : "";
        const char* value = c->psConstantValueTexts[i] ? c->psConstantValueTexts[i] : "0.0,0.0,0.0,0.0";
        // formatShaderLine leaves its line in the compiler's lineBuffer, and declare appends that
        // buffer. As an argument it has run before declare starts; formatting another line in
        // between would replace this one.
        declare(c, &c->fragmentDeclarations, formatShaderLine(c, "PARAM %s = { %s };", name, value));
    }
    declare(c, &c->fragmentDeclarations, formatShaderLine(c, "PARAM zerocinq = { 0.5,0.5,0.5,0.0 };"));
    // The slot advances only for uniforms that have a name, so the environment slots stay without
    // gaps even where the index does not.
    for (int i = 0, slot = 0; i < c->pixelUniformCount; i++)
        if (c->pixelUniformNames[i])
            declare(c, &c->fragmentDeclarations,
                    formatShaderLine(c, "PARAM %s = program.env[%d];", c->pixelUniformNames[i], slot++));
}

}  // namespace

void writeGlslDeclarations(ShaderCompiler* c)
{
    // Without high-level shaders the ARB assembly form replaces everything below. In both forms
    // the vertex declarations go to glDeclarations and the pixel ones to fragmentDeclarations.
    if (!c->highLevelShaders) {
        writeArbDeclarations(c);
        return;
    }
    for (char* name : c->vertexTextureNames)
        if (name) declare(c, &c->glDeclarations, formatShaderLine(c, "uniform sampler2D %s;", name));
    for (int i = 0; i < c->constantRegisterCount; i++) {
        const char* name = c->constantNames[i];
        // The inner registers of a matrix or an array have no name, so each constant is declared
        // once, at its first register.
        if (!name) continue;
        int type = c->constantKinds[i] & 0xffff;
        int length = (c->constantKinds[i] >> 16) & 0xffff;
        bool ok;
        // Tested before the kind: a constant with values is written into the shader as a const and
        // is no uniform to be set from outside.
        if (c->constantValueTexts[i])
            ok = formatShaderLine(c, "const vec4 %s = vec4( %s );", glslConstantName(c, name, i),
                                  c->constantValueTexts[i]);
        else if (type == 1 && length) ok = formatShaderLine(c, "uniform mat4 %s[%d];", name, length);
        else if (type == 1) ok = formatShaderLine(c, "uniform mat4 %s;", name);
        else if (type == 2 && length) ok = formatShaderLine(c, "uniform vec4 %s[%d];", name, length);
        else if (type == 2) ok = formatShaderLine(c, "uniform vec4 %s;", name);
        else if (type == 3) ok = formatShaderLine(c, "uniform int %s;", name);  // GLSL 1.10 has no uint
        else continue;
        declare(c, &c->glDeclarations, ok);
    }
    for (char* name : c->textureNames)
        if (name) declare(c, &c->fragmentDeclarations, formatShaderLine(c, "uniform sampler2D %s;", name));
    for (int i = 0; i < c->psConstantCount; i++) {
        const char* name = c->psConstantNames[i] ? c->psConstantNames[i] : "";
        const char* value = c->psConstantValueTexts[i] ? c->psConstantValueTexts[i] : "";
        // Kind 1 has four numbers in its text, a matrix sixteen, and the constructor has to match
        // that count.
        bool ok = c->psConstantKinds[i] == 1 ? formatShaderLine(c, "vec4 %s = vec4 ( %s );", name, value)
                                             : formatShaderLine(c, "mat4 %s = mat4 ( %s );", name, value);
        declare(c, &c->fragmentDeclarations, ok);
    }
    for (int i = 0; i < c->pixelUniformCount; i++)
        if (c->pixelUniformNames[i])
            declare(c, &c->fragmentDeclarations, formatShaderLine(c, "uniform vec4 %s;", c->pixelUniformNames[i]));
}
