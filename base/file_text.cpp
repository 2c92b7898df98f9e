// File and text helpers with their two result buffers.
#include "base/file_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text results point into these two arrays, which have no lock: copy a result to keep it, and
// don't overlap calls from several threads.
char extensionBuffer[kFileTextBufferSize];
wchar_t wideTextBuffer[kFileTextBufferSize];

}  // namespace

bool diskFileExists(const char* path)
{
    if (!path) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

const char* getUpperExtension(const char* name)
{
    if (!name) name = "";
    // The search covers the whole path, so "a.b/c" gives "B/C", and a name ending in "." gives an
    // empty text.
    const char* dot = std::strrchr(name, '.');
    const char* from = dot ? dot + 1 : name;
    int n = 0;
    for (; from[n] && n < kFileTextBufferSize - 1; n++) {
        const char c = from[n];
        extensionBuffer[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    extensionBuffer[n] = '\0';
    return extensionBuffer;
}

const wchar_t* toWideText(const char* text)
{
    wideTextBuffer[0] = L'\0';
    if (!text) return wideTextBuffer;
    std::mbstate_t state{};
    const char* from = text;
    const size_t n = std::mbsrtowcs(wideTextBuffer, &from, kFileTextBufferSize - 1, &state);
    if (n == static_cast<size_t>(-1)) {
        wideTextBuffer[0] = L'\0';
        return wideTextBuffer;
    }
    // A text cut at 1023 wide characters comes back without a terminator, so one is written at
    // index n, here the last slot.
    wideTextBuffer[n < static_cast<size_t>(kFileTextBufferSize) ? n : kFileTextBufferSize - 1] = L'\0';
    return wideTextBuffer;
}

void stripLineEnds(char* text)
{
    if (!text) return;
    // The loop runs on past the terminators it writes: "a\r\nb" ends as a, two zeros, b.
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = '\0';
}
