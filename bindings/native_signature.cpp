// Native signature reader: name between the last blank, tab, '*' or '='
// before the last '(' and that '('; parameters of the six argument types.
#include "bindings/native_signature.h"

#include <cstring>

namespace {

// Takes a signature text apart with plain character scans and no allocation. parseNativeSignature
// gets the name through nativeSignatureName, tests the return word at the start of the text, then
// cuts the parameter list at its commas and hands each piece to parseParam. A missing or oversized
// name fails the whole call, while a bad list only leaves paramsParsed false, so a caller has to
// look at both.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one declaration "type name" in [p, end); the star of char * may
// stand against the type, against the name or between blanks.
bool parseParam(const char* p, const char* end, NativeParamType* type)
{
    while (p < end && isBlank(*p)) p++;
    while (end > p && isBlank(end[-1])) end--;
    const char* word = p;
    while (p < end && isNameChar(*p)) p++;
    size_t len = (size_t)(p - word);
    struct Word {
        const char* text;
        NativeParamType type;
    };
    static const Word kWords[] = {{"int", kParamInt},       {"float", kParamFloat}, {"vector", kParamVector},
                                  {"matrix", kParamMatrix}, {"pixel", kParamPixel}, {"char", kParamText}};
    NativeParamType found = kParamNone;
    // The length is compared as well as the characters, so neither "in" nor "integer" passes for
    // "int".
    for (const Word& w : kWords)
        if (len == strlen(w.text) && memcmp(word, w.text, len) == 0) found = w.type;
    if (found == kParamNone) return false;
    // Blanks and stars are taken in one run, so "char *s", "char* s" and "char * s" each count one
    // star.
    int stars = 0;
    while (p < end && (isBlank(*p) || *p == '*')) stars += (*p++ == '*');
    if (stars != (found == kParamText ? 1 : 0)) return false;  // char needs its one star, nothing else takes one
    const char* name = p;
    while (p < end && isNameChar(*p)) p++;
    if (p == name || p != end) return false;  // one plain name and nothing after it
    *type = found;
    return true;
}

}  // namespace

int nativeSignatureName(const char* text, char* name, int size)
{
    if (size > 0) name[0] = 0;
    if (!text) return -1;
    const char* paren = strrchr(text, '(');
    if (!paren) return -1;
    const char* start = paren;
    while (start > text && !isBlank(start[-1]) && start[-1] != '*' && start[-1] != '=') start--;
    int len = (int)(paren - start);
    // The name needs room for its terminator: size 128 allows 127 characters. A blank right before
    // the '(' gives length 0 and fails too.
    if (len <= 0 || len >= size) return -1;
    memcpy(name, start, (size_t)len);
    name[len] = 0;
    return len;
}

bool parseNativeSignature(const char* text, NativeSignature* out)
{
    memset(out, 0, sizeof(*out));
    if (nativeSignatureName(text, out->name, kNativeNameMax) < 0) return false;
    // A match of three characters proves that text[3] can be read, if only as the terminator.
    if (strncmp(text, "int", 3) == 0 && isBlank(text[3])) out->returnType = kParamInt;
    if (strncmp(text, "float", 5) == 0 && isBlank(text[5])) out->returnType = kParamFloat;

    const char* open = strrchr(text, '(');
    const char* close = strchr(open, ')');
    if (!close) return true;  // unclosed list: no parameters
    const char* p = open + 1;
    const char* end = close;
    while (p < end && isBlank(*p)) p++;
    while (end > p && isBlank(end[-1])) end--;
    if (p == end) {
        out->paramsParsed = true;
        return true;
    }
    if (end - p == 3 && memcmp(p, "...", 3) == 0) {
        out->variadic = true;
        out->paramsParsed = true;
        return true;
    }
    // Types gather here and are copied out only once the whole list has parsed, so a failed list
    // leaves paramCount 0 and no types.
    NativeParamType types[kNativeMaxParams];
    int count = 0;
    // The test is <= so that a trailing comma still yields an empty last piece, which parseParam
    // refuses: "int a," does not parse. After a proper last piece p is end + 1 and the loop ends.
    while (p <= end) {
        const char* comma = p;
        while (comma < end && *comma != ',') comma++;
        if (count == kNativeMaxParams || !parseParam(p, comma, &types[count])) return true;  // not parsed
        count++;
        p = comma + 1;
    }
    out->paramsParsed = true;
    out->paramCount = count;
    memcpy(out->paramTypes, types, sizeof(types[0]) * (size_t)count);
    return true;
}

const char* nativeParamTypeName(NativeParamType type)
{
    static const char* const kNames[kNativeParamTypeCount] = {"",       "int",   "float", "vector",
                                                              "matrix", "pixel", "char *"};
    return (unsigned)type < (unsigned)kNativeParamTypeCount ? kNames[type] : "";
}
