// Structure definitions and function parameter lists.
#include "script/compiler/script_structs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/parser_common.h"

namespace {

// Turns the body of a structure into a flat table of named fields, and the text of a parameter
// list into typed variable cells. compileStructDef skips to the opening brace, then hands each
// line to the struct, char, float and int handlers in turn; a handler passes over a line without
// its type word and otherwise appends through addEntry, which assigns the offsets.
// parseParameterList works in two passes: it measures the names first, then fills the cells, whose
// names all point into one shared buffer.
constexpr int kMaxFixedChars = 1 << 20;  // bytes of one char field
// With this cap, 4 * size in scalarFieldLine stays at 4 MiB or less and cannot overflow an int.
constexpr int kMaxFieldArray = 1 << 20;  // elements of one array field

const char* const kFieldLimitMessage = "structures are limited to 256 fields and derivates...";

bool fieldFatal(const char* message, const char* line)
{
    reportSourceError(message, line);
    return false;
}

// Appends one entry; false (reported) when the entry slots are full.
bool addEntry(ScriptStructDef* d, const char* line, char* name, int type, int count, bool sized, int sizeBytes)
{
    // addEntry owns name from the moment it is called, so a refused name is freed here and the
    // caller must not free it again.
    if (d->fieldCount >= kScriptFieldSlots) {
        std::free(name);
        return fieldFatal(kFieldLimitMessage, line);
    }
    int i = d->fieldCount++;
    d->fieldTypes[i] = (uint8_t)type;
    d->fieldNames[i] = name;
    d->fieldCounts[i] = count;
    // Offsets count 4-byte words, so byteSize must stay a multiple of 4. Take float a; followed by
    // a struct field p with floats x and y: a gets 0, the head entry p gets 1, p.x gets 1 and p.y
    // gets 2. A head is unsized and so shares the offset of its first member.
    d->fieldOffsets[i] = d->byteSize / 4;
    if (sized) d->byteSize += sizeBytes;
    return true;
}

// The names of a field line: the last blank-free word before ';', split at ','.
// Returns the number of names (0 when one of them is empty), names[] malloc'd.
int splitFieldNames(const char* line, char** names, int capacity)
{
    // Callers must have found a ';' in the line already, since the length is computed from its
    // position.
    const char* semi = std::strchr(line, ';');
    int end = (int)(semi - line);
    char* word = lastWordBefore(line, end);
    int n = 0;
    bool empty = false;
    char* p = word;
    for (;;) {
        char* comma = std::strchr(p, ',');
        int len = comma ? (int)(comma - p) : (int)std::strlen(p);
        // An empty piece is still stored, so the cleanup can free all n slots alike. The word
        // "a,b" gives two names, while "a,,b" or a trailing comma gives 0.
        if (len == 0) empty = true;
        if (n < capacity) names[n++] = parserDupRange(p, len);
        else empty = true;  // more names than entry slots
        if (!comma) break;
        p = comma + 1;
    }
    std::free(word);
    if (empty) {
        for (int i = 0; i < n; ++i) std::free(names[i]);
        return 0;
    }
    return n;
}

int sizeAfterBracket(const char* line)
{
    // atoi yields 0 when no number follows the bracket, which the callers' size < 1 test then
    // refuses.
    const char* b = std::strchr(line, '[');
    return b ? std::atoi(b + 1) : 0;
}

// Name of a sized field: the last word before ';', up to '['.
char* sizedFieldName(const char* line)
{
    const char* semi = std::strchr(line, ';');
    char* word = lastWordBefore(line, (int)(semi - line));
    // Cuts the word in place: "tag[5]" becomes "tag". The caller owns the result and passes it on
    // to addEntry.
    char* b = std::strchr(word, '[');
    if (b) *b = 0;
    return word;
}

// Flattens a field whose type is a known structure: one head entry for the field itself, then a
// copy of the inner entries under dotted names such as "p.x". The inner definition is already
// flat, so one level of copying also covers its own nested members.
bool structFieldLine(ScriptStructDef* d, ScriptMachine* m, const char* line)
{
    for (int di = 0; di < m->structCount && di < kScriptMaxStructs; ++di) {
        const ScriptStructDef& inner = m->structDefs[di];
        // Skipping d itself keeps a structure from being expanded inside its own definition while
        // its entries are still being added.
        if (!inner.name || &inner == d) continue;
        char pattern[300];
        std::snprintf(pattern, sizeof pattern, "%s ", inner.name);
        if (!std::strstr(line, pattern)) continue;
        if (!std::strchr(line, ';')) return fieldFatal("field syntax error...", line);
        if (std::strchr(line, '[')) return fieldFatal("structure arrays not allowed...", line);
        char* names[kScriptFieldSlots];
        int n = splitFieldNames(line, names, kScriptFieldSlots);
        if (n == 0) return fieldFatal("field syntax error...", line);
        for (int k = 0; k < n; ++k) {
            const char* base = names[k];
            // A head entry has type 128 plus the definition's index and counts the inner entries.
            // It adds no bytes, because the members copied below bring their own.
            if (!addEntry(d, line, parserDup(base), 128 + di, inner.fieldCount, false, 0)) {
                // addEntry received a copy, so names[k] still belongs to this loop and the cleanup
                // starts at k, not at k + 1.
                for (int r = k; r < n; ++r) std::free(names[r]);
                return false;
            }
            for (int e = 0; e < inner.fieldCount; ++e) {
                int t = inner.fieldTypes[e];
                char full[600];
                std::snprintf(full, sizeof full, "%s.%s", base, inner.fieldNames[e] ? inner.fieldNames[e] : "");
                bool ok = true;
                if (t == 1 || t == 2) ok = addEntry(d, line, parserDup(full), t, inner.fieldCounts[e], true, 4);
                else if (t == 128) ok = addEntry(d, line, parserDup(full), 128, m->structDefs[0].fieldCount, false, 0);
                else if (t == 129) ok = addEntry(d, line, parserDup(full), 129, m->structDefs[1].fieldCount, false, 0);
                else if (t == 3) ok = fieldFatal("char Strings can not be subclassed...", line);
                else if (t == 4 || t == 6) ok = fieldFatal("arrays can not be subclassed...", line);
                if (!ok) {
                    for (int r = k; r < n; ++r) std::free(names[r]);
                    return false;
                }
            }
            std::free(names[k]);
        }
    }
    return true;
}

bool charFieldLine(ScriptStructDef* d, const char* line)
{
    if (!std::strstr(line, "char ")) return true;
    if (!std::strchr(line, ';')) return fieldFatal("field syntax error...", line);
    if (!std::strchr(line, '[')) return fieldFatal("field syntax error only static chars allowed...", line);
    int size = sizeAfterBracket(line);
    if (size < 1 || size > kMaxFixedChars) return fieldFatal("field syntax error...", line);
    // Rounds up to whole words so that the next field's offset divides exactly: char tag[5] takes
    // (5 + 3) & ~3 = 8 bytes. The rounded size is also stored as the field's count.
    int count = (size + 3) & ~3;
    return addEntry(d, line, sizedFieldName(line), 3, count, true, count);
}

bool scalarFieldLine(ScriptStructDef* d, const char* line, const char* word, int scalarType, int arrayType)
{
    if (!std::strstr(line, word)) return true;
    if (!std::strchr(line, ';')) return fieldFatal("field syntax error...", line);
    if (!std::strchr(line, '[')) {
        char* names[kScriptFieldSlots];
        int n = splitFieldNames(line, names, kScriptFieldSlots);
        if (n == 0) return fieldFatal("field syntax error...", line);
        for (int k = 0; k < n; ++k)
            if (!addEntry(d, line, names[k], scalarType, 1, true, 4)) {
                // Here names[k] itself was handed to addEntry, which has already freed it, so only
                // the later names are left to free.
                for (int r = k + 1; r < n; ++r) std::free(names[r]);
                return false;
            }
        return true;
    }
    int size = sizeAfterBracket(line);
    if (size < 1 || size > kMaxFieldArray) return fieldFatal("field syntax error...", line);
    // An array is a single entry: float w[8] gets count 8 and advances byteSize by 32.
    return addEntry(d, line, sizedFieldName(line), arrayType, size, true, 4 * size);
}

}  // namespace

bool compileStructDef(ScriptStructDef* d, const char* name, ScriptSourceStream* s, ScriptMachine* m)
{
    d->machine = m;
    // The old name is freed before the new one is copied, so name must not point at d->name.
    std::free(d->name);
    d->name = parserDup(name);
    char line[kParserLineBuffer];
    bool lastHadClose = false;
    while (!streamAtEnd(s)) {
        line[0] = 0;
        readSourceLine(s, line, sizeof line);
        cutLineComments(line);
        if (containsOpenBrace(nullptr, line)) {
            // Fields are read from the line after the opening brace; a '}' on the same line ends
            // the definition with no field added.
            lastHadClose = containsCloseBrace(nullptr, line);
            break;
        }
    }
    while (!streamAtEnd(s) && !lastHadClose) {
        line[0] = 0;
        readSourceLine(s, line, sizeof line);
        setMessageLine(s->lineNumber - 1);
        reportCutText(s, line);
        cutLineComments(line);
        if (!structFieldLine(d, m, line)) return false;
        if (!charFieldLine(d, line)) return false;
        if (!scalarFieldLine(d, line, "float ", kVarFloat, kVarFloatArray)) return false;
        if (!scalarFieldLine(d, line, "int ", kVarInt, kVarIntArray)) return false;
        // addEntry guards the entry slots themselves; this limit is tested once per line, after
        // all the names on the line are stored.
        if (d->fieldCount >= kScriptMaxFields) return fieldFatal(kFieldLimitMessage, line);
        // Tested last, so a field that stands before the '}' on the closing line is still added.
        lastHadClose = containsCloseBrace(nullptr, line);
    }
    return true;
}

// ---- parameter lists ----

namespace {

// Structure definition of index 3 or more named in an item after "struct ", -1 if none.
int structParamType(const ScriptFunction* f, const char* item)
{
    if (!std::strstr(item, "struct ") || !f->structDefsRef || !f->structCountRef) return -1;
    // Lower indices are left out because parseParameterList recognises vector, pixel and matrix by
    // their own words.
    for (int t = kStructQuaternion; t < *f->structCountRef && t < kScriptMaxStructs; ++t) {
        const char* n = f->structDefsRef[t].name;
        if (!n) continue;
        char pattern[300];
        std::snprintf(pattern, sizeof pattern, "%s ", n);
        if (std::strstr(item, pattern)) return t;
    }
    return -1;
}

bool isTextParam(const char* item)
{
    // The forms without a trailing blank also accept a star attached to the name, as in "char *s"
    // or "char*s".
    return std::strstr(item, "string ") || std::strstr(item, "char* ") || std::strstr(item, "char * ") ||
           std::strstr(item, "char *") || std::strstr(item, "char*");
}

// Must accept the same items as the type chain in parseParameterList, because the name buffer is
// measured with this test and filled by that chain.
bool hasParamTypeWord(const ScriptFunction* f, const char* item)
{
    return std::strstr(item, "int ") || isTextParam(item) || std::strstr(item, "float ") ||
           std::strstr(item, "vector ") || std::strstr(item, "pixel ") || std::strstr(item, "matrix ") ||
           structParamType(f, item) >= 0;
}

const char* paramNameOf(const char* item)
{
    const char* name = item;
    // The last blank or star wins: "char *s" gives "s". An item with neither is returned whole,
    // and one that ends in a blank gives an empty name.
    for (const char* p = item; *p; ++p)
        if (*p == ' ' || *p == '*') name = p + 1;
    return name;
}

}  // namespace

bool parseParameterList(ScriptFunction* f, const char* text)
{
    std::free(f->paramNames);
    f->paramNames = nullptr;
    f->paramNamesUsed = 0;
    f->paramCount = 0;
    // Null text means no parameters and succeeds. Empty text instead yields one empty item, which
    // matches no type word, so the result is false.
    if (!text) return true;
    // Split at every ','.
    char* items[kScriptMaxParams + 1];
    int n = 0;
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        int len = comma ? (int)(comma - p) : (int)std::strlen(p);
        if (n == kScriptMaxParams) {
            for (int i = 0; i < n; ++i) std::free(items[i]);
            return false;  // the cells hold 16 parameters
        }
        items[n++] = parserDupRange(p, len);
        if (!comma) break;
        p = comma + 1;
    }
    // Measures the names up to the first item without a type word, where the second pass stops
    // too. For "int a,float bc" this is 2 + 3 = 5 bytes, terminators included.
    int size = 0;
    for (int i = 0; i < n; ++i) {
        if (!hasParamTypeWord(f, items[i])) break;
        size += (int)std::strlen(paramNameOf(items[i])) + 1;
    }
    f->paramNames = (char*)std::malloc((size_t)size + 1);
    if (!f->paramNames) std::abort();
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const char* item = items[i];
        // paramCount grows only after an item is complete, so a failing item leaves the earlier
        // parameters counted and its own cell uncounted.
        ScriptVariable& c = f->params[f->paramCount];
        initScriptVariable(&c);
        int st;
        if (std::strstr(item, "int ")) c.type = kVarInt;
        else if (isTextParam(item)) {
            c.type = kVarText;
            c.textParameter = 1;
        } else if (std::strstr(item, "float ")) c.type = kVarFloat;
        else if (std::strstr(item, "vector ")) {
            c.type = kVarStruct;
            c.structIndex = kStructVector;
            // For a structure parameter count holds the size in bytes, as with byteSize in the
            // general case below.
            c.count = 12;
        } else if (std::strstr(item, "pixel ")) {
            c.type = kVarStruct;
            c.structIndex = kStructPixel;
            c.count = 8;
        } else if (std::strstr(item, "matrix ")) {
            c.type = kVarStruct;
            c.structIndex = kStructMatrix;
            c.count = 64;
        } else if ((st = structParamType(f, item)) >= 0) {
            c.type = kVarStruct;
            c.structIndex = st;
            c.count = f->structDefsRef[st].byteSize;
        } else {
            ok = false;
            break;
        }
        const char* name = paramNameOf(item);
        int len = (int)std::strlen(name);
        if (f->paramNamesUsed + len + 1 > size + 1) {
            ok = false;
            break;
        }
        char* slot = f->paramNames + f->paramNamesUsed;
        std::memcpy(slot, name, (size_t)len + 1);
        f->paramNamesUsed += len + 1;
        // The name is borrowed from paramNames, so it stays valid only until the next call frees
        // that buffer.
        c.name = slot;
        c.text = nullptr;
        c.intData = nullptr;
        c.floatData = nullptr;
        c.initialData = nullptr;
        c.ownsStorage = 0;
        f->paramCount++;
        // A clash with a local variable is reported, but the parameter stays and the return value
        // does not change.
        if (f->locals)
            for (int l = 0; l < f->localCount; ++l)
                if (f->locals[l].name && std::strcmp(f->locals[l].name, slot) == 0)
                    reportCompileError("redefinition of variable in parameters", slot);
    }
    for (int i = 0; i < n; ++i) std::free(items[i]);
    return ok;
}
