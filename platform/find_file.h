// Finding a file whose name was written in another letter case: model files,
// font lists and typed paths name files as they were on a case-blind disk.
#pragma once

#include <string>

// Looks `path` up: the exact name first, then each path element in turn
// compared without regard to case against the folder's entries (the first
// match in directory order wins). On success `found` holds the path as it is
// on disk and the result is true; otherwise `found` is left empty.
bool findFileIgnoringCase(const std::string& path, std::string& found);
