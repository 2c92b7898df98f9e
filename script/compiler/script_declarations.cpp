// Declarations of globals and locals with their array sizes and initialisers.
#include "script/compiler/script_declarations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/const_eval.h"
#include "script/compiler/parser_common.h"

// ---- tests ----

bool isDeclarationLine(const char* text)
{
    // The trailing blank belongs to each word: "interval = 2" holds "int" but not "int ", so it
    // does not pass as a declaration on that account. The char entries list the spacings in which
    // the star may be written.
    static const char* const words[] = {"float ",  "int ",    "vector ", "pixel ", "matrix ", "quaternion ",
                                        "char * ", "string ", "char* ",  "char *", "char ",   "hash "};
    // Same idea for a type name with a tab behind it; the entries carry no blank of their own
    // unless it is part of the type's spelling, as in "char *".
    static const char* const tabbed[] = {"float",      "int",    "vector", "pixel", "matrix",
                                         "quaternion", "char *", "char*",  "char ", "hash"};
    for (const char* w : words)
        if (containsTextOutsideQuotes(nullptr, text, w)) return true;
    for (const char* w : tabbed)
        if (containsTextBeforeTab(nullptr, text, w)) return true;
    return false;
}

static bool isDigitOrParen(char c) { return (c >= '0' && c <= '9') || c == '(' || c == ')'; }

// Accepts digits, the four operators and parentheses. Blanks are refused, so callers strip them
// first. An operator inside the text needs a digit or parenthesis on both sides: "4*8" passes,
// "4*-8" does not, since '*' has '-' to its right. Empty text returns true, so a caller that needs
// a size must test for that itself.
bool isConstIntExpression(const char* text)
{
    int n = (int)std::strlen(text);
    for (int i = 0; i < n; ++i) {
        char c = text[i];
        if (!std::strchr("0123456789-+/*()", c)) return false;
        // The first and last characters are exempt from the neighbour test, which lets a leading
        // sign through and keeps i - 1 and i + 1 inside the text.
        if ((c == '-' || c == '+' || c == '/' || c == '*') && i > 0 && i < n - 1)
            if (!isDigitOrParen(text[i - 1]) || !isDigitOrParen(text[i + 1])) return false;
    }
    return true;
}

static bool hasArithmetic(const char* t) { return std::strpbrk(t, "+-*/") != nullptr; }

// Returns 0 for text that is not a constant expression. With evaluate false, atoi stops at the
// first operator, so "4*8" yields 4; with evaluate true the expression goes to the evaluator. m
// may be null, in which case the evaluator gets no workspace.
int readArraySize(ScriptMachine* m, const char* text, bool evaluate)
{
    if (!isConstIntExpression(text)) return 0;
    if (evaluate && hasArithmetic(text))
        return evalConstIntExpression(m ? &m->workspace : nullptr, text, 0, (int)std::strlen(text));
    return std::atoi(text);
}

// ---- variable constructors ----

static ScriptVariable* newCell(ScriptVariable* table, int32_t* count, const char* name, int type,
                               ScriptFunction* reportIn)
{
    if (!table || *count >= kScriptMaxVariables) {
        if (reportIn) reportCompileError("Maximum number of variables.", reportIn->name ? reportIn->name : "");
        else reportSourceError("Maximum number of variables.", name ? name : "");
        return nullptr;
    }
    // The slot counts as used from here on; nothing in this file gives it back, so checks that may
    // refuse a declaration have to run before this call.
    ScriptVariable* v = &table[(*count)++];
    // Must come before the assignments below, since it resets the cell they fill in.
    initScriptVariable(v);
    v->name = parserDup(name);
    v->type = type;
    v->declLine = messageLine;
    return v;
}

// Creates the table of locals on first use, at its full size. It is not reallocated when variables
// are added, so pointers to its cells stay valid while a body is being parsed.
static ScriptVariable* ensureLocals(ScriptFunction* f)
{
    if (!f->locals) {
        f->locals = (ScriptVariable*)std::malloc(sizeof(ScriptVariable) * kScriptMaxVariables);
        if (!f->locals) std::abort();
        // malloc leaves the memory undefined, so each cell is put into its initial state here,
        // including those not yet counted in localCount.
        for (int i = 0; i < kScriptMaxVariables; ++i) initScriptVariable(&f->locals[i]);
    }
    return f->locals;
}

ScriptVariable* addLocalVariable(ScriptFunction* f, const char* name, int type)
{
    return newCell(ensureLocals(f), &f->localCount, name, type, f);
}

ScriptVariable* addGlobalVariable(ScriptMachine* m, const char* name, int type)
{
    return newCell(m->globals, &m->globalCount, name, type, nullptr);
}

// Shared size check; a refusal is reported here, so callers just return null.
static bool arrayShapeOk(int count, int rowLength, const char* name)
{
    // The product is formed in 64 bits. In 32 bits 65536 * 65536 would wrap to 0 and slip under
    // the limit.
    if (count < 1 || rowLength < 1 || (long long)count * rowLength > kScriptMaxArrayElements) {
        reportSourceError("error defining array...", name ? name : "");
        return false;
    }
    return true;
}

// Gives the array zeroed storage, so elements without an initialiser read as 0 or 0.0f. Both
// element types take 4 bytes, and just the pointer that fits the type is set.
static void giveArrayStorage(ScriptVariable* v, int type, int count, int rowLength)
{
    size_t n = (size_t)count * (size_t)rowLength;
    void* p = std::calloc(n ? n : 1, 4);
    if (!p) std::abort();
    if (type == kVarIntArray) v->intData = (int32_t*)p;
    else v->floatData = (float*)p;
    v->count = count;
    v->rowLength = rowLength;
}

ScriptVariable* addLocalArray(ScriptFunction* f, const char* name, int type, int count, int rowLength)
{
    // The shape is checked before the variable is added, so a refused array takes up no slot.
    if (!arrayShapeOk(count, rowLength, name)) return nullptr;
    ScriptVariable* v = addLocalVariable(f, name, type);
    if (v) giveArrayStorage(v, type, count, rowLength);
    return v;
}

ScriptVariable* addGlobalArray(ScriptMachine* m, const char* name, int type, int count, int rowLength)
{
    if (!arrayShapeOk(count, rowLength, name)) return nullptr;
    ScriptVariable* v = addGlobalVariable(m, name, type);
    if (v) giveArrayStorage(v, type, count, rowLength);
    return v;
}

// Looks the structure up by name. A negative result has been reported already and must not be used
// as an index into structDefs.
static int structIndexFor(const ScriptMachine* m, const char* structName)
{
    int idx = findStructDef(m, structName);
    if (idx < 0) reportSourceError("structure type not defined...", structName ? structName : "");
    return idx;
}

// Turns a fresh variable into a structure or an array of structures. Here count is a size in bytes
// and initialBytes holds the number of elements, unlike in plain arrays: 10 elements of 12 bytes
// give count 120 and initialBytes 10.
static ScriptVariable* makeStruct(ScriptVariable* v, const ScriptStructDef& d, int idx, int elements, int rowLength)
{
    v->structIndex = idx;
    v->initialBytes = elements;
    v->count = elements * d.byteSize;
    v->rowLength = rowLength;
    void* p = std::calloc((size_t)(v->count > 0 ? v->count : 4), 1);
    if (!p) std::abort();
    // Both pointers refer to the same block, so fields can be reached as int or float. The block
    // must be freed once, through one of them.
    v->intData = (int32_t*)p;
    v->floatData = (float*)p;
    return v;
}

// Adds a byte limit to the element limit. It keeps the int multiplications in makeStruct and its
// callers from overflowing, so it has to run before them.
static bool structShapeOk(const ScriptStructDef& d, int count, int rowLength, const char* name)
{
    if (!arrayShapeOk(count, rowLength, name)) return false;
    if ((long long)count * rowLength * (d.byteSize > 0 ? d.byteSize : 1) > 0x7fffffffLL / 2) {
        reportSourceError("error defining struct array...", name ? name : "");
        return false;
    }
    return true;
}

ScriptVariable* addLocalStructVariable(ScriptFunction* f, const char* name, const char* structName, int count)
{
    ScriptMachine* m = f->machine;
    // A function without a machine has no structure table to search; the result is then null with
    // no message.
    int idx = m ? structIndexFor(m, structName) : -1;
    if (idx < 0 || !structShapeOk(m->structDefs[idx], count, 1, name)) return nullptr;
    ScriptVariable* v = addLocalVariable(f, name, kVarStruct);
    // Row length 0 marks a structure variable without a second dimension.
    return v ? makeStruct(v, m->structDefs[idx], idx, count, 0) : nullptr;
}

ScriptVariable* addGlobalStructVariable(ScriptMachine* m, const char* name, const char* structName, int count)
{
    int idx = structIndexFor(m, structName);
    if (idx < 0 || !structShapeOk(m->structDefs[idx], count, 1, name)) return nullptr;
    ScriptVariable* v = addGlobalVariable(m, name, kVarStruct);
    return v ? makeStruct(v, m->structDefs[idx], idx, count, 0) : nullptr;
}

ScriptVariable* addLocalStructArray2D(ScriptFunction* f, const char* name, const char* structName, int count,
                                      int rowLength)
{
    ScriptMachine* m = f->machine;
    int idx = m ? structIndexFor(m, structName) : -1;
    if (idx < 0 || !structShapeOk(m->structDefs[idx], count, rowLength, name)) return nullptr;
    ScriptVariable* v = addLocalVariable(f, name, kVarStruct);
    // The elements of all rows form one block: 3 rows of 4 are passed on as 12 elements with row
    // length 4.
    return v ? makeStruct(v, m->structDefs[idx], idx, count * rowLength, rowLength) : nullptr;
}

ScriptVariable* addGlobalStructArray2D(ScriptMachine* m, const char* name, const char* structName, int count,
                                       int rowLength)
{
    // Without a usable row length this becomes the one-dimensional form instead of an error.
    if (rowLength < 1) return addGlobalStructVariable(m, name, structName, count);
    int idx = structIndexFor(m, structName);
    if (idx < 0 || !structShapeOk(m->structDefs[idx], count, rowLength, name)) return nullptr;
    ScriptVariable* v = addGlobalVariable(m, name, kVarStruct);
    return v ? makeStruct(v, m->structDefs[idx], idx, count * rowLength, rowLength) : nullptr;
}

// ---- declaration text ----

namespace {

// declareText tries the rows in this order. The pointer rows must stay ahead of RowFloat and
// RowInt: "float *p" also contains "float ", and would be declared as a plain float if the pointer
// row did not stop it first.
enum Row {
    RowHash,
    RowFloatPtr,
    RowIntPtr,
    RowVector,
    RowPixel,
    RowMatrix,
    RowQuaternion,
    RowFloat,
    RowInt,
    RowText,
    RowChar,
    RowCount
};

// Substring tests on the whole text, so one declaration can match several rows. "char *s" matches
// RowText through "char *" and RowChar through "char "; declareText has to cope with that.
bool rowMatches(int row, const char* t)
{
    switch (row) {
    case RowHash: return std::strstr(t, "hash ");
    case RowFloatPtr: return std::strstr(t, "float *") || std::strstr(t, "float* ");
    case RowIntPtr: return std::strstr(t, "int *") || std::strstr(t, "int* ");
    case RowVector: return std::strstr(t, "vector ");
    case RowPixel: return std::strstr(t, "pixel ");
    case RowMatrix: return std::strstr(t, "matrix ");
    case RowQuaternion: return std::strstr(t, "quaternion ");
    case RowFloat: return std::strstr(t, "float ");
    case RowInt: return std::strstr(t, "int ");
    case RowText:
        return std::strstr(t, "string ") || std::strstr(t, "char* ") || std::strstr(t, "char *") ||
               std::strstr(t, "char * ");
    case RowChar: return std::strstr(t, "char ");
    default: return false;
    }
}

// Maps a row to the structure name under which its type is looked up in the machine; null for rows
// that are not structures.
const char* rowStructName(int row)
{
    switch (row) {
    case RowVector: return "vector";
    case RowPixel: return "pixel";
    case RowMatrix: return "matrix";
    case RowQuaternion: return "quaternion";
    default: return nullptr;
    }
}

// First c outside double quotes, -1 if none.
int findOutsideQuotes(const char* t, char c)
{
    bool q = false;
    for (int i = 0; t[i]; ++i) {
        // An escaped quote is stepped over as a pair, so it neither opens nor closes a quoted
        // stretch.
        if (t[i] == '\\' && t[i + 1] == '"') {
            ++i;
            continue;
        }
        if (t[i] == '"') q = !q;
        else if (t[i] == c && !q) return i;
    }
    return -1;
}

// The name before position end: the characters after the last blank or '*', blanks removed.
char* nameBefore(const char* t, int end)
{
    int e = end;
    while (e > 0 && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
    int start = e;
    while (start > 0 && t[start - 1] != ' ' && t[start - 1] != '\t' && t[start - 1] != '*') --start;
    char* name = parserDupRange(t + start, e - start);
    removeBlanks(name);
    return name;
}

// Call this after isCharLiteral has accepted the text. Going through unsigned char keeps codes
// above 127 positive; 'A' gives 65.
int charLiteralCode(const char* v)
{
    // 'c' with any character c
    return (unsigned char)v[1];
}

// Exactly three characters: a two-character escape between the apostrophes does not match. The
// tests run left to right, so a short text ends the check before anything past its terminator is
// read.
bool isCharLiteral(const char* v) { return v[0] == '\'' && v[1] && v[2] == '\'' && v[3] == 0; }

// One declaration on its way through the helpers below. It owns nothing: line must outlive it.
// declareText fills in isArray, and arraySizes then sets count and rowLength, which start as 1.
struct Decl {
    ScriptMachine* m;
    ScriptFunction* f;  // null for globals
    const char* line;   // the whole declaration text
    // A value of Row.
    int row;
    bool isArray;
    int count;
    // The second size, or 1 for a one-dimensional array.
    int rowLength;
};

ScriptWorkspace* declWorkspace(const Decl& d) { return &d.m->workspace; }

// Locals and globals report through different functions; a set f decides which.
void declError(const Decl& d, const char* message, const char* source)
{
    if (d.f) reportCompileError(message, source);
    else reportSourceError(message, source);
}

// Must run before the variable is added, or it would find the new name itself. A local is compared
// with the locals of its function and then with the globals, so a local cannot hide a global. A
// true result has been reported.
bool nameTaken(const Decl& d, const char* name)
{
    if (d.f) {
        // The table may not exist yet, hence the test of locals in the loop condition.
        for (int i = 0; d.f->locals && i < d.f->localCount; ++i)
            if (d.f->locals[i].name && std::strcmp(d.f->locals[i].name, name) == 0) {
                reportCompileError("redefinition of variable", name);
                return true;
            }
        for (int i = 0; i < d.m->globalCount; ++i)
            if (d.m->globals[i].name && std::strcmp(d.m->globals[i].name, name) == 0) {
                reportCompileError("redefinition of variable (conflict)", name);
                return true;
            }
        return false;
    }
    for (int i = 0; i < d.m->globalCount; ++i)
        if (d.m->globals[i].name && std::strcmp(d.m->globals[i].name, name) == 0) {
            reportSourceError("redefinition of global variable", name);
            return true;
        }
    return false;
}

ScriptVariable* addVar(const Decl& d, const char* name, int type)
{
    return d.f ? addLocalVariable(d.f, name, type) : addGlobalVariable(d.m, name, type);
}

ScriptVariable* addArr(const Decl& d, const char* name, int type)
{
    return d.f ? addLocalArray(d.f, name, type, d.count, d.rowLength)
               : addGlobalArray(d.m, name, type, d.count, d.rowLength);
}

ScriptVariable* addStruct(const Decl& d, const char* name, const char* sname, int count, int rowLength)
{
    // A second size of 1 is treated as no second size, so such a variable ends up with row length
    // 0.
    if (rowLength > 1)
        return d.f ? addLocalStructArray2D(d.f, name, sname, count, rowLength)
                   : addGlobalStructArray2D(d.m, name, sname, count, rowLength);
    return d.f ? addLocalStructVariable(d.f, name, sname, count) : addGlobalStructVariable(d.m, name, sname, count);
}

// A text with a declared size gets its buffer at once.
ScriptVariable* addFixedText(const Decl& d, const char* name, int size)
{
    if (!arrayShapeOk(size, 1, name)) return nullptr;
    ScriptVariable* v = addVar(d, name, kVarText);
    if (!v) return nullptr;
    // One zeroed byte beyond the declared size keeps the text terminated even when all size
    // characters are filled. count holds the size without that byte.
    v->text = (char*)std::calloc((size_t)size + 1, 1);
    if (!v->text) std::abort();
    v->count = size;
    v->rowLength = 0;
    return v;
}

// Declares the variable of the row; null when the row declares nothing here.
ScriptVariable* declareByRow(const Decl& d, const char* name)
{
    switch (d.row) {
    case RowHash: {
        ScriptVariable* v = addVar(d, name, kVarHash);
        // The initial value of a hash; initialise ignores any value given in the text, so this one
        // stands.
        if (v) v->initialInt = -1;
        return v;
    }
    case RowVector:
    case RowPixel:
    case RowMatrix:
        if (d.isArray) return addStruct(d, name, rowStructName(d.row), d.count, d.rowLength);
        return addStruct(d, name, rowStructName(d.row), 1, 1);
    case RowQuaternion:
        if (d.isArray) return nullptr;  // arrays of quaternions declare nothing
        return addStruct(d, name, "quaternion", 1, 1);
    case RowFloat: return d.isArray ? addArr(d, name, kVarFloatArray) : addVar(d, name, kVarFloat);
    case RowInt: return d.isArray ? addArr(d, name, kVarIntArray) : addVar(d, name, kVarInt);
    // Two sizes are multiplied into a single buffer: [4][16] gives one text of 64 characters, and
    // the row length is not kept.
    case RowText: return d.isArray ? addFixedText(d, name, d.count * d.rowLength) : addVar(d, name, kVarText);
    case RowChar: return d.isArray ? addFixedText(d, name, d.count * d.rowLength) : nullptr;
    default: return nullptr;
    }
}

// Defers an initialiser that is not a constant: it becomes an operation line of the function, at
// this point among its statements. It needs d.f, so it is for locals. Target and value are copied,
// and the caller keeps ownership of its own strings.
void addAssignmentLine(const Decl& d, const char* target, const char* value)
{
    appendScriptLine(d.f, TYPE_OPERATION, parserDup(target), parserDup("="), parserDup(value));
}

// The text between '=' and ';' with blanks removed (malloc'd).
char* valueText(const char* t, int eq)
{
    const char* start = t + eq + 1;
    int semi = findOutsideQuotes(start, ';');
    char* v = parserDupRange(start, semi >= 0 ? semi : (int)std::strlen(start));
    removeBlanks(v);
    return v;
}

// A constant goes straight into the variable. For a local, anything else becomes an assignment
// line; a global has no function to put such a line in, so its value is read as a number on the
// spot.
void initScalar(const Decl& d, ScriptVariable* v, const char* name, int eq)
{
    char* value = valueText(d.line, eq);
    bool isInt = v->type == kVarInt;
    if (d.f) {
        if (!value[0]) {
            reportCompileError("error in definition...", d.line);
        } else if (isCharLiteral(value)) {
            // Both fields are set because the variable may be int or float: 'A' gives 65 and
            // 65.0f.
            v->initialInt = charLiteralCode(value);
            v->initialFloat = (float)v->initialInt;
        } else if (isNumberText(nullptr, value)) {
            if (isInt) std::sscanf(value, "%d", &v->initialInt);
            else std::sscanf(value, "%f", &v->initialFloat);
        } else {
            addAssignmentLine(d, name, value);
        }
    } else {
        if (isCharLiteral(value)) {
            v->initialInt = charLiteralCode(value);
            v->initialFloat = (float)v->initialInt;
        } else if (isInt) std::sscanf(value, "%d", &v->initialInt);
        else std::sscanf(value, "%f", &v->initialFloat);
        // Set for globals here; a local scalar relies on its initial value or its assignment line
        // instead.
        v->hasInitialiser = 1;
    }
    // The working values start out equal to the initial ones, also when the value was left to an
    // assignment line.
    v->intValue = v->initialInt;
    v->floatValue = v->initialFloat;
    std::free(value);
}

// Copies the literal into the variable. lit is not freed here, and v->text is not made to point at
// it.
void initText(const Decl& d, ScriptVariable* v, int eq)
{
    char* lit = getQuotedLiteral(declWorkspace(d), d.line + eq + 1);
    if (!lit) {
        declError(d, "problem in initialisation...", "");
        return;
    }
    int len = (int)std::strlen(lit);
    if (v->count > 0 && v->text) {  // fixed text: keep the declared buffer when it is large enough
        // The terminator is counted: for a declared size of 4, "abc" needs 4 and stays in place,
        // while "abcd" needs 5 and gets a new buffer, with count raised to 5.
        if (len + 1 > v->count) {
            char* grown = (char*)std::calloc((size_t)len + 1, 1);
            if (!grown) std::abort();
            std::free(v->text);
            v->text = grown;
            v->count = len + 1;
        }
        std::memcpy(v->text, lit, (size_t)len + 1);
    } else {
        // Text without a declared size gets a buffer that just fits, and count includes the
        // terminator.
        v->text = parserDup(lit);
        v->count = len + 1;
    }
    v->hasInitialiser = 1;
}

// Braces mean constant components, stored right away. Without braces a local may be set from an
// expression, which becomes an assignment line; a global has no such way and reports an error.
void initVectorOrPixel(const Decl& d, ScriptVariable* v, const char* name, int eq)
{
    const char* after = d.line + eq + 1;
    const char* open = std::strchr(after, '{');
    const char* close = open ? std::strchr(open, '}') : nullptr;
    if (!open || !close) {
        if (d.f) {
            char* value = valueText(d.line, eq);
            addAssignmentLine(d, name, value);
            std::free(value);
        } else {
            declError(d, "problem in initialisation...", d.line);
        }
        return;
    }
    char* inner = parserDupRange(open + 1, (int)(close - open - 1));
    removeBlanks(inner);
    float* xyz =
        d.row == RowVector ? parseVectorLiteral(declWorkspace(d), inner) : parsePixelLiteral(declWorkspace(d), inner);
    int n = d.row == RowVector ? 3 : 2;
    // count is in bytes for structures, so the last test keeps the write inside the block: the
    // third component needs count to be at least 12.
    for (int i = 0; i < n && v->floatData && (i + 1) * 4 <= v->count; ++i) v->floatData[i] = xyz[i];
    v->hasInitialiser = 1;
    std::free(inner);
}

// Splits text[from..to) at ',' outside quotes and apostrophes; items malloc'd.
int splitItems(const char* t, int from, int to, char*** out)
{
    int cap = 16, n = 0;
    char** items = (char**)std::malloc(sizeof(char*) * (size_t)cap);
    if (!items) std::abort();
    bool q = false, a = false;
    int braces = 0;
    int start = from;
    // The loop runs one step past the last character and treats that position as a comma, which
    // closes the final item. Empty text therefore gives one empty item, not none.
    for (int i = from; i <= to; ++i) {
        char c = i < to ? t[i] : ',';
        if (i < to) {
            // A backslash takes the next character with it, so an escaped quote or comma has no
            // effect on the state.
            if (c == '\\' && i + 1 < to) {
                ++i;
                continue;
            }
            if (c == '"' && !a) q = !q;
            else if (c == '\'' && !q) a = !a;
            else if (!q && !a && c == '{') braces++;
            else if (!q && !a && c == '}') braces--;
        }
        // The end position closes the item even if a quote or brace is still open.
        if (c == ',' && ((!q && !a && braces <= 0) || i == to)) {
            if (n == cap) {
                cap *= 2;
                items = (char**)std::realloc(items, sizeof(char*) * (size_t)cap);
                if (!items) std::abort();
            }
            items[n++] = parserDupRange(t + start, i - start);
            start = i + 1;
        }
    }
    *out = items;
    return n;
}

void freeItems(char** items, int n)
{
    for (int i = 0; i < n; ++i) std::free(items[i]);
    std::free(items);
}

// Fills an array from a brace list. Constants are stored directly; for a local, other items become
// assignment lines such as "name[2] = value". A missing brace pair leaves the array as declared.
void initArray(const Decl& d, ScriptVariable* v, const char* name, int eq)
{
    if (d.rowLength > 1) return;  // two-dimensional arrays take no initialiser
    const char* after = d.line + eq + 1;
    const char* open = std::strchr(after, '{');
    const char* close = open ? std::strchr(open, '}') : nullptr;
    if (!open || !close) return;
    char** items;
    int n = splitItems(open + 1, 0, (int)(close - open - 1), &items);
    // For text, count is already the number of characters; the other arrays multiply by the row
    // length.
    int capacity = v->type == kVarText ? v->count : v->count * (v->rowLength > 0 ? v->rowLength : 1);
    int stored = 0;
    for (int i = 0; i < n; ++i) {
        char* item = items[i];
        removeBlanks(item);
        // Values stored before the surplus item stay in the array, but hasInitialiser is not set.
        if (i >= capacity) {
            reportSourceError("wrong sized array", d.line);
            freeItems(items, n);
            return;
        }
        // True for text as well, whose characters are read as integers and narrowed when stored.
        bool isInt = v->type != kVarFloatArray;
        int iv = 0;
        float fv = 0.0f;
        bool store = true;
        if (isCharLiteral(item)) {
            iv = charLiteralCode(item);
            fv = (float)iv;
        } else if (d.f) {
            if (isNumberText(nullptr, item)) {
                if (isInt) std::sscanf(item, "%d", &iv);
                else std::sscanf(item, "%f", &fv);
            } else {
                char target[300];
                // Builds the element's name, for example "tab[2]" for the third item of tab. The
                // name is cut at 250 characters so that the index and its brackets fit into the
                // buffer.
                std::snprintf(target, sizeof target, "%.250s[%d]", name, i);
                addAssignmentLine(d, target, item);
                // The element keeps its zero until the assignment line runs.
                store = false;
            }
        } else if (std::strpbrk(item, "+-*/")) {
            // Global items with a sign or operator are evaluated as float, and an int array takes
            // the result cut toward zero: 3.5 is stored as 3.
            fv = evalConstFloatExpression(declWorkspace(d), item, 0, (int)std::strlen(item));
            iv = (int)fv;
        } else {
            if (isInt) std::sscanf(item, "%d", &iv);
            else std::sscanf(item, "%f", &fv);
        }
        if (store) {
            if (v->type == kVarIntArray) v->intData[i] = iv;
            else if (v->type == kVarFloatArray) v->floatData[i] = fv;
            else if (v->type == kVarText && v->text) v->text[i] = (char)iv;
        }
        // Items turned into assignment lines count too; otherwise the size check for locals below
        // would reject them.
        stored++;
    }
    freeItems(items, n);
    if (d.f) {
        if (v->type == kVarIntArray || v->type == kVarFloatArray) {
            // A local int or float array needs a value for each element: two values for a size of
            // 4 are reported. A global array may have fewer, and the rest stay zero.
            if (stored == v->count) {
                size_t bytes = 4 * (size_t)v->count;
                v->initialData = (uint8_t*)std::malloc(bytes);
                if (!v->initialData) std::abort();
                // The starting values are kept in a block of their own, apart from the working
                // data, so later writes to the array do not change them. Here initialBytes really
                // is a size in bytes.
                std::memcpy(v->initialData, v->type == kVarIntArray ? (void*)v->intData : (void*)v->floatData, bytes);
                v->initialBytes = (int32_t)bytes;
                v->hasInitialiser = 1;
            } else {
                reportCompileError("number of data do not match definition...", d.line);
            }
        }
    } else {
        v->hasInitialiser = 1;
    }
}

// Picks the routine by row and shape. v must be the variable declared for the same d, since the
// routines rely on its storage matching the row.
void initialise(const Decl& d, ScriptVariable* v, const char* name, int eq)
{
    switch (d.row) {
    case RowText:
    case RowChar:
        // A sized char accepts either a brace list of character codes or a quoted literal; the '{'
        // decides.
        if (d.isArray && d.row == RowChar && std::strchr(d.line + eq + 1, '{')) initArray(d, v, name, eq);
        else initText(d, v, eq);
        break;
    case RowVector:
    case RowPixel:
        // Arrays of vectors or pixels get no values from the text.
        if (!d.isArray) initVectorOrPixel(d, v, name, eq);
        break;
    case RowFloat:
    case RowInt:
        if (d.isArray) initArray(d, v, name, eq);
        else initScalar(d, v, name, eq);
        break;
    default: break;  // matrix, quaternion and hash initialisers are ignored
    }
}

int countOf(const char* t, char c)
{
    int n = 0;
    for (; *t; ++t) n += *t == c;
    return n;
}

// Array sizes of the declaration; false (reported) when they are unusable.
bool arraySizes(Decl& d, int eq)
{
    ScriptWorkspace* ws = declWorkspace(d);
    char* first = getBracketContents(ws, d.line);
    if (!first) {
        reportSourceError("missing or failed hooks...", d.line);
        return false;
    }
    char* size = parserDup(first);
    removeBlanks(size);
    d.count = 0;
    d.rowLength = 1;
    if (std::strcmp(size, "auto") == 0) {
        std::free(size);
        if (eq < 0) {
            reportSourceError("error defining array, 'auto' needs values...", d.line);
            return false;
        }
        const char* open = std::strchr(d.line + eq, '{');
        const char* close = open ? std::strchr(open, '}') : nullptr;
        if (!open || !close) {
            reportSourceError("error defining array, 'auto' needs values...", d.line);
            return false;
        }
        int commas = 0;
        for (const char* p = open; p < close; ++p) commas += *p == ',';
        // One more than the commas between the braces: {1,2,3} has two, so the size is 3.
        d.count = commas + 1;
    } else {
        bool isConst = isConstIntExpression(size);
        // A size that is not constant becomes 0 and is refused by the range check at the end,
        // which also writes the message.
        d.count = isConst ? std::atoi(size) : 0;
        // A second size must follow the first group directly, before any '='.
        const char* firstClose = std::strchr(std::strchr(d.line, '['), ']');
        const char* second = nullptr;
        if (firstClose) {
            const char* p = firstClose + 1;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '[' && (eq < 0 || p - d.line < eq)) second = p;
        }
        if (second) {
            char* s2 = getSecondBracketContents(ws, d.line);
            // The empty string stands in for a missing second size, so t2 can be trimmed and freed
            // in every case.
            char* t2 = parserDup(s2 ? s2 : "");
            removeBlanks(t2);
            // Emptiness needs its own test, because isConstIntExpression accepts an empty text.
            if (!s2 || !isConstIntExpression(t2) || !t2[0]) {
                std::free(t2);
                std::free(size);
                reportSourceError("error defining array...", d.line);
                return false;
            }
            d.rowLength = std::atoi(t2);
            std::free(t2);
        } else if (isConst && hasArithmetic(size)) {
            // atoi took just the leading number; a single size with operators is evaluated in full
            // here, so "4*8" goes from 4 to 32.
            d.count = evalConstIntExpression(ws, size, 0, (int)std::strlen(size));
        }
        std::free(size);
    }
    // Final gate for all ways of finding the size, 'auto' included. The product is taken in 64
    // bits so that it cannot wrap.
    if (d.count < 1 || d.rowLength < 1 || (long long)d.count * d.rowLength > kScriptMaxArrayElements) {
        reportSourceError("error defining array...", d.line);
        return false;
    }
    return true;
}

// Declares several names from one text. The type word stays in the first item, which does no harm
// because nameBefore takes the last word: "int a = 1, b" splits into "int a = 1" and "b", giving a
// and b.
void declareList(Decl& d)
{
    const char* t = d.line;
    int semi = findOutsideQuotes(t, ';');
    int end = semi >= 0 ? semi : (int)std::strlen(t);
    char** items;
    int n = splitItems(t, 0, end, &items);
    for (int i = 0; i < n; ++i) {
        const char* item = items[i];
        int eq = findOutsideQuotes(item, '=');
        int stop = eq >= 0 ? eq : (int)std::strlen(item);
        const char* br = std::strchr(item, '[');
        // A bracket ends the name if it stands before the '='; one in the value is ignored.
        if (br && br - item < stop) stop = (int)(br - item);
        char* name = nameBefore(item, stop);
        // An empty or already used name skips this item, and the rest of the list is still
        // declared.
        if (name[0] && !nameTaken(d, name)) {
            ScriptVariable* v = declareByRow(d, name);
            if (v && eq >= 0) {
                char* value = parserDup(item + eq + 1);
                removeBlanks(value);
                // In a list, values are possible for plain int and float. Any other type with a
                // value ends the list with an error; the names declared up to then remain,
                // including the current one.
                if (v->type == kVarInt || v->type == kVarFloat) {
                    if (isCharLiteral(value))
                        v->initialInt = charLiteralCode(value), v->initialFloat = (float)v->initialInt;
                    else if (v->type == kVarInt) std::sscanf(value, "%d", &v->initialInt);
                    else std::sscanf(value, "%f", &v->initialFloat);
                    v->intValue = v->initialInt;
                    v->floatValue = v->initialFloat;
                    v->hasInitialiser = d.f ? 0 : 1;
                } else {
                    declError(d, "impossible initialisation of variable", t);
                    std::free(value);
                    std::free(name);
                    freeItems(items, n);
                    return;
                }
                std::free(value);
            }
        }
        std::free(name);
        // Tested once, on the last item, so that an unbalanced declaration gives one message and
        // not one per name.
        if (i == n - 1 && countOf(t, '[') != countOf(t, ']')) reportSourceError("missing or failed hooks...", t);
    }
    freeItems(items, n);
}

// Declares one name, with its initialiser. All refusals come before declareByRow, so a rejected
// declaration leaves no variable behind.
void declareSingle(Decl& d, int eq, int br)
{
    const char* t = d.line;
    int semi = findOutsideQuotes(t, ';');
    // The name ends at the first of these that applies: '[' of an array, '=', ';', end of text.
    int end = d.isArray ? br : (eq >= 0 ? eq : (semi >= 0 ? semi : (int)std::strlen(t)));
    char* name = nameBefore(t, end);
    if (!name[0]) {
        if (!d.f) reportSourceError("snew = \"\"", t);
        std::free(name);
        return;
    }
    if (nameTaken(d, name)) {
        std::free(name);
        return;
    }
    if (eq < 0 && countOf(t, '[') != countOf(t, ']')) {
        reportSourceError("missing or failed hooks...", t);
        std::free(name);
        return;
    }
    if (semi < 0) {
        reportSourceError("missing semicolon...", t);
        std::free(name);
        return;
    }
    ScriptVariable* v = declareByRow(d, name);
    // A null v means the declaration failed or the row declares nothing; there is then nothing to
    // initialise.
    if (v && eq >= 0) initialise(d, v, name, eq);
    std::free(name);
}

// Runs the text through the rows. The loop does not end after a declaration, so a further row that
// matches is handled too. For "char *s;" RowText declares s, and RowChar then matches but is
// passed over for want of a size. Pointer rows end the loop, so the plain type is not tried after
// them.
void declareText(ScriptMachine* m, ScriptFunction* f, const char* text)
{
    for (int row = 0; row < RowCount; ++row) {
        if (!rowMatches(row, text)) continue;
        if (row == RowFloatPtr) {
            Decl d{m, f, text, row, false, 1, 1};
            declError(d, "'float' pointer unsupported", text);
            return;
        }
        if (row == RowIntPtr) {
            Decl d{m, f, text, row, false, 1, 1};
            declError(d, "'int' pointer unsupported", text);
            return;
        }
        Decl d{m, f, text, row, false, 1, 1};
        int eq = findOutsideQuotes(text, '=');
        int br = findOutsideQuotes(text, '[');
        // The '[' has to stand left of the '=': in "int x = a[2];" it belongs to the value, and x
        // is a plain int.
        d.isArray = br >= 0 && (eq < 0 || br < eq);
        if (row == RowChar && !d.isArray) continue;  // char without a size declares nothing
        // The failure was reported by arraySizes; nothing is declared for this row.
        if (d.isArray && !arraySizes(d, eq)) continue;
        // The list form takes no brace initialisers, so commas between braces must not lead there;
        // the search has to ignore them.
        if (findCharOutsideBraces(nullptr, text, ',') >= 0) declareList(d);
        else declareSingle(d, eq, br);
    }
}

}  // namespace

// ---- reading ----

static void skipRestOfLine(ScriptSourceStream* s)
{
    char junk[kParserLineBuffer];
    readSourceLine(s, junk, sizeof junk);
}

// Collects a declaration that spans several lines into one text, up to its ';'. Comments and line
// ends are dropped, and adjacent literals are joined. Returns malloc'd text for the caller to
// free, or null after a reported error. If the stream ends first, the text comes back without a
// ';', which the caller must check.
char* readInitialiserStatement(ScriptMachine*, ScriptSourceStream* s, bool arrayFlag)
{
    (void)arrayFlag;
    // The caller has already read the first line, so reading starts again at the mark. The
    // alternate mark keeps the same place for the recovery after an error.
    s->position = s->mark;
    s->lineNumber = s->markLine;
    s->altMark = s->mark;
    s->altMarkLine = s->markLine;
    int cap = 1024, n = 0;
    char* out = (char*)std::malloc((size_t)cap);
    if (!out) std::abort();
    bool inQuote = false, inApos = false, seenEq = false, inComment = false, found = false;
    int braces = 0;
    const char* error = nullptr;
    while (s->position < s->length) {
        char c = s->text[s->position++];
        char next = s->position < s->length ? s->text[s->position] : 0;
        if (c == '\r' || c == '\n') {
            // Counting just '\r' makes a "\r\n" pair count as one line.
            if (c == '\r') s->lineNumber++;
            inComment = false;
            continue;  // line ends are dropped
        }
        if (inComment) continue;
        // Inside quotes or apostrophes these characters are ordinary text.
        if (!inQuote && !inApos && (c == '#' || (c == '/' && next == '/'))) {
            inComment = true;
            continue;
        }
        // After the '=', a character that cannot belong to the value suggests that the ';' was
        // forgotten and the next statement is being read. The check comes before the brace count
        // changes, so a closing '}' is still tested against the array set. The first error is
        // kept, and reading goes on to collect the text for the message.
        if (seenEq && !error) {
            bool ok;
            if (inQuote) ok = true;
            else if (braces > 0) ok = std::strchr(" \t,-.0123456789;={}", c) != nullptr;
            else ok = std::strchr(" \t\";={", c) != nullptr;
            if (!ok)
                error = braces > 0 ? "missing semi-colon or erronous array content definition"
                                   : "missing semi-colon or erronous string content definition";
        }
        if (c == '\\' && (next == 'n' || next == 't')) {
            // The letter after the backslash is consumed here. The escape becomes real characters,
            // and a newline takes two of them, so room is checked for each one.
            s->position++;
            const char* rep = next == 'n' ? "\r\n" : "\t";
            for (const char* r = rep; *r; ++r) {
                if (n + 2 >= cap) out = (char*)std::realloc(out, (size_t)(cap *= 2));
                if (!out) std::abort();
                out[n++] = *r;
            }
            continue;
        }
        // Looks at the output, not the input: a quote behind a stored backslash is part of the
        // literal.
        bool escaped = n > 0 && out[n - 1] == '\\';
        if (c == '"' && !inApos && !escaped) inQuote = !inQuote;
        else if (c == '\'' && !inQuote && !escaped) inApos = !inApos;
        else if (!inQuote && !inApos) {
            if (c == '=') seenEq = true;
            else if (c == '{') braces++;
            else if (c == '}') braces--;
        }
        // Blanks before the '=' must stay, as they separate the type from the name. After it they
        // are dropped, which also brings literals from different lines next to each other.
        if (seenEq && !inQuote && !inApos && (c == ' ' || c == '\t')) continue;
        // two double quotes that meet join adjacent literals
        if (c == '"' && !escaped && n > 0 && out[n - 1] == '"' && !(n > 1 && out[n - 2] == '\\')) {
            // Drops the closing quote of the first literal and skips the opening one of the
            // second: "ab" "cd" becomes "abcd". The quote state was switched for both, so it is
            // right for the text that follows.
            n--;
            continue;
        }
        if (n + 2 >= cap) out = (char*)std::realloc(out, (size_t)(cap *= 2));
        if (!out) std::abort();
        out[n++] = c;
        if (c == ';' && !inQuote) {
            found = true;
            break;
        }
    }
    out[n] = 0;
    if (error) {
        reportCompileError(error, out);
        std::free(out);
        // pass the offending lines, then stand at the start of the last one read
        s->position = s->altMark;
        s->lineNumber = s->altMarkLine;
        skipRestOfLine(s);
        char line[kParserLineBuffer];
        for (;;) {
            int start = s->position, startLine = s->lineNumber;
            if (streamAtEnd(s)) break;
            line[0] = 0;
            readSourceLine(s, line, sizeof line);
            bool quote = std::strchr(line, '"') != nullptr;
            bool close = std::strchr(line, '}') != nullptr;
            bool anyBracket = std::strpbrk(line, "(){}") != nullptr;
            // Stops at a line with '}' and no quote, at a line with neither brackets nor quotes,
            // or at the end. That line is given back to the stream together with its number, so
            // the parser goes on with it.
            if ((close && !quote) || (!anyBracket && !quote) || streamAtEnd(s)) {
                s->position = start;
                s->lineNumber = startLine;
                break;
            }
        }
        return nullptr;
    }
    // Whatever follows the ';' on its line is discarded.
    if (found) skipRestOfLine(s);
    return out;
}

// Shared by locals and globals; a null f means global. The caller must have set the stream's mark
// to the start of the declaration. If the first line holds the ';', it is used as it is; otherwise
// the statement is gathered over several lines.
static void parseDeclaration(ScriptMachine* m, ScriptSourceStream* s, ScriptFunction* f)
{
    s->position = s->mark;
    s->lineNumber = s->markLine;
    char line[kParserLineBuffer];
    line[0] = 0;
    readSourceLine(s, line, sizeof line);  // a cut line was reported by the caller
    if (f) cleanBodyLine(line);
    else cleanTopLevelLine(line);
    if (findOutsideQuotes(line, ';') >= 0) {
        declareText(m, f, line);
        return;
    }
    int eq = findOutsideQuotes(line, '=');
    int br = findOutsideQuotes(line, '[');
    // The reader goes back to the mark by itself, so the line read above is not lost.
    char* text = readInitialiserStatement(m, s, br >= 0 && (eq < 0 || br < eq));
    if (!text) return;
    if (findOutsideQuotes(text, ';') < 0) {
        reportSourceError("missing semicolon...", text);
        std::free(text);
        return;
    }
    declareText(m, f, text);
    std::free(text);
}

void parseLocalDeclaration(ScriptMachine* m, ScriptSourceStream* s, ScriptFunction* f)
{
    // Makes sure the table exists even if the declaration itself is then refused.
    ensureLocals(f);
    parseDeclaration(m, s, f);
}

void parseGlobalDeclaration(ScriptMachine* m, ScriptSourceStream* s) { parseDeclaration(m, s, nullptr); }
