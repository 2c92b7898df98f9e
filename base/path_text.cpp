// Path texts: slashes and the inside-the-folder test.
#include "base/path_text.h"

#include <cstring>

// Edits and tests path texts purely by scanning characters, and extracts file names into two
// process-wide buffers, each overwritten by the next call of the function that returns it.
void toForwardSlashes(char* path)
{
    if (!path) return;
    for (char* p = path; *p; ++p)
        if (*p == '\\') *p = '/';
}

bool isPathInsideFolder(const char* path)
{
    if (!path || !path[0]) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    if (std::strchr(path, ':')) return false;  // drive letter or stream name
    const char* p = path;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        // Whole components are compared, so "a/..b" passes while "a/../b" is refused, although it
        // would end up inside.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

namespace {

char fileNameBuffer[kFileNameBufferSize];
char fileNameBuffer2[kFileNameBufferSize];

const char* fileNameInto(char* buffer, const char* path)
{
    buffer[0] = '\0';
    if (!path) return buffer;
    const size_t length = std::strlen(path);
    size_t from = 0;
    // i is one past the character tested, so a match is already the start of the name: "a/bc"
    // matches at i = 2 and gives "bc". Stopping at 1 leaves index 0 untested.
    for (size_t i = length; i > 1; i--) {
        const char c = path[i - 1];
        if (c == '/' || c == '\\') {
            from = i;
            break;
        }
    }
    size_t n = length - from;
    if (n > static_cast<size_t>(kFileNameBufferSize - 1)) n = kFileNameBufferSize - 1;
    std::memcpy(buffer, path + from, n);
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

const char* getFileNameFromPath(const char* path) { return fileNameInto(fileNameBuffer, path); }

const char* getFileNameFromPath2(const char* path) { return fileNameInto(fileNameBuffer2, path); }
