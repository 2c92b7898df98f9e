// Path helpers of the engine and the scripts' current directory.
#pragma once

constexpr int kScriptDirectorySize = 1024;

// The scripts' current directory (set by the chdir native); empty at start.
extern char scriptDirectory[kScriptDirectorySize];

// Replaces every backslash of the path by a slash, in place.
void toForwardSlashes(char* path);

// True when a relative path stays inside the folder it is taken from: not
// absolute (no leading "/" or "\", no drive letter) and no ".." component.
bool isPathInsideFolder(const char* path);
