// Path texts: backslashes to slashes, and the test that a relative path
// stays inside the folder it is taken from.
#pragma once

// Replaces every backslash of the path by a slash, in place.
void toForwardSlashes(char* path);

// True when a relative path stays inside the folder it is taken from: not
// absolute (no leading "/" or "\", no drive letter) and no ".." component.
bool isPathInsideFolder(const char* path);

// Size of the file-name buffers below, terminator included: a longer file
// name is cut to 1,023 characters.
constexpr int kFileNameBufferSize = 1024;

// The part of the path after its last "/" or "\", in a process-wide buffer; a
// separator in the first position does not count, so "/name" stays
// "/name". The whole path when it has no such separator.
const char* getFileNameFromPath(const char* path);
// The same rule in a second buffer, so that two paths' file names can be
// compared without copying one of them.
const char* getFileNameFromPath2(const char* path);
