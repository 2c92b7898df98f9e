// Helpers shared by the program, structure, declaration and body parsers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/script_source.h"

constexpr int kParserLineBuffer = 257;  // lines keep up to 256 characters

// Reports a line or statement that was cut at its limit.
void reportCutText(const ScriptSourceStream* stream, const char* text);

// malloc'd copy; never null for a non-null text (aborts on no memory).
char* parserDup(const char* text);
char* parserDupRange(const char* text, int count);
// Removes every blank and tab in place.
void removeBlanks(char* text);
// Last blank-free word of text[0..end): the characters after the last blank or tab.
char* lastWordBefore(const char* text, int end);
