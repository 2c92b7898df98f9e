// Path texts: slashes and the inside-the-folder test.
#include "base/path_text.h"

#include <cstring>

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
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}
