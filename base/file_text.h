// Small file and text helpers shared by the engine, the player host and the
// script routines: whether a file exists on disk, a name's extension, the
// wide form of a text, and a line cut at its first line end. The two
// results that are texts live in process-wide buffers, overwritten by the
// next call of the same routine.
#pragma once

#include <cwchar>

// Longest text the result buffers hold, terminator included: file names and
// search patterns longer than that are cut.
constexpr int kFileTextBufferSize = 1024;

// True when the path opens for binary reading (it is closed at once). Only
// the disk is asked, never a package's stored files.
bool diskFileExists(const char* path);

// The characters after the last "." of the name, a to z made upper case; the
// whole name upper-cased when it has no ".". In the extension buffer.
const char* getUpperExtension(const char* name);

// The text converted to wide characters with the C runtime's multibyte
// conversion, terminator included. In the wide text buffer; an
// unconvertible text gives an empty one.
const wchar_t* toWideText(const char* text);

// Every carriage return and line feed becomes a terminator, so the text
// ends at its first line end.
void stripLineEnds(char* text);
