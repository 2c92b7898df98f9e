// Path texts: backslashes to slashes, and the test that a relative path
// stays inside the folder it is taken from.
#pragma once

// Replaces every backslash of the path by a slash, in place.
void toForwardSlashes(char* path);

// True when a relative path stays inside the folder it is taken from: not
// absolute (no leading "/" or "\", no drive letter) and no ".." component.
bool isPathInsideFolder(const char* path);
