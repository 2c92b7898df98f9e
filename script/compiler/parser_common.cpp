// Helpers shared by the program, structure, declaration and body parsers.
#include "script/compiler/parser_common.h"

#include "script/compiler/compile_messages.h"

// Copies and trims pieces of source text for the parsers and reports lines cut at the buffer
// limit; the copies are malloc'd and the caller must free them.
void reportCutText(const ScriptSourceStream* stream, const char* text)
{
    if (!stream->lastCut) return;
    char excerpt[64];
    std::snprintf(excerpt, sizeof excerpt, "%.40s", text ? text : "");
    reportCompileError("line too long (256 characters kept)...", excerpt);
}

char* parserDupRange(const char* text, int count)
{
    // A negative count gives an empty string instead of a huge allocation.
    if (count < 0) count = 0;
    char* p = (char*)std::malloc((size_t)count + 1);
    if (!p) std::abort();
    std::memcpy(p, text, (size_t)count);
    p[count] = 0;
    return p;
}

char* parserDup(const char* text) { return parserDupRange(text ? text : "", text ? (int)std::strlen(text) : 0); }

void removeBlanks(char* text)
{
    // o does not get ahead of p, so no character is overwritten before it is read.
    char* o = text;
    for (char* p = text; *p; ++p)
        if (*p != ' ' && *p != '\t') *o++ = *p;
    *o = 0;
}

char* lastWordBefore(const char* text, int end)
{
    int start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') --start;
    return parserDupRange(text + start, end - start);
}
