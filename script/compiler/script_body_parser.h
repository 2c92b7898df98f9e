// Function body parsing: statements classified by keyword substrings in a
// fixed order become the statement lines of a function.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/compiler/script_source.h"

// Deepest block nesting of one body.
constexpr int kScriptMaxBlockDepth = 255;

// Parses the body that follows on the stream. True when the closing brace was
// reached with text still following it; false after a fatal error (reported)
// or when the stream ended first ("syntax error...").
// paramText null or empty: no parameters.
bool parseFunctionBody(ScriptFunction* function, ScriptSourceStream* stream, const char* paramText);
// The same for a body whose opening brace has been read already (the stream
// stands right after it): the statements start there, on the brace's line.
bool parseFunctionBodyAfterBrace(ScriptFunction* function, ScriptSourceStream* stream, const char* paramText);

// Outside double quotes, every 'c' becomes the decimal code of c (unsigned byte).
// The text grows by at most one character per literal; capacity bounds it.
void replaceCharLiterals(char* text, int capacity);

// "()" present, no '=', and one of void/int/float as a word before a blank or tab.
bool looksLikeFunctionHeader(ScriptFunction* function, const char* text);

// Splits a for header (the text inside its parentheses); texts are malloc'd.
bool parseForHeader(ScriptFunction* function, const char* header, char** variable, char** initial, char** condition,
                    char** step);

// A body with a header (for, while, if) is braced when a '{' follows the header;
// else looks for a ';' before a '{' from the statement's start.
bool isBracelessBody(ScriptSourceStream* stream, bool hasHeader = false);
void skipParenthesisedHeader(ScriptSourceStream* stream);
void skipElseKeyword(ScriptSourceStream* stream);

// True when name followed by "(" occurs at the start of text or right after
// one of = + - / * % | ^ < > ! tab ( ) blank (and ~ when withTilde).
bool callsItself(const char* text, const char* name, bool withTilde);
