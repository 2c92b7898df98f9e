// The scripts' current directory. The path texts themselves (slashes, the
// inside-the-folder test) are in base/path_text.h.
#pragma once

constexpr int kScriptDirectorySize = 1024;

// The scripts' current directory (set by the chdir native); empty at start.
extern char scriptDirectory[kScriptDirectorySize];
