// The path routines that find the files kept beside the executable. A
// separator argument of 0 means "/" on this platform; "\" works too, for
// paths written the Windows way.
#pragma once

#include <string>

// The running executable's path.
std::string getExecutablePath();
// The text before the last separator (only that character is sought); the
// whole path when it has none.
std::string stripFilename(const std::string& path, char separator);
// second when first is empty; else first without one trailing "\" or "/",
// the separator, then second.
std::string joinPath(const std::string& first, const std::string& second, char separator);
// Every "/" and "\" becomes the separator, then "./" steps and ".." steps
// with the step before them are removed; a ".." that would climb above the
// start gives the empty text.
std::string compactPath(const std::string& path, char separator);
// A leading "/", a drive ("C:\" or "C:/") or a network path ("\\").
bool isAbsolutePath(const std::string& path);
// path when absolute; else the compacted join with an absolute base when
// that is absolute; else the empty text.
std::string makeAbsolutePath(const std::string& path, const std::string& base, char separator = 0);
