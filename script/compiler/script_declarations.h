// Declarations of globals and locals: type words, lists, arrays of one or two
// dimensions (numbers, constant expressions, auto) and literal initialisers.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/compiler/script_source.h"

// Largest element count of one declared array or structure array.
constexpr int kScriptMaxArrayElements = 1 << 24;

// True when the text holds, outside double quotes, one of the declaration
// type words (or one of them followed by a tab).
bool isDeclarationLine(const char* text);
// True when every character is one of "0123456789-+/*()" and every inner
// operator character has a digit or parenthesis on both sides.
bool isConstIntExpression(const char* text);

// Variable constructors; null (reported "Maximum number of variables.") when
// the table holds 128 already. The name is copied.
ScriptVariable* addLocalVariable(ScriptFunction* function, const char* name, int type);
ScriptVariable* addGlobalVariable(ScriptMachine* machine, const char* name, int type);
ScriptVariable* addLocalArray(ScriptFunction* function, const char* name, int type, int count, int rowLength);
ScriptVariable* addGlobalArray(ScriptMachine* machine, const char* name, int type, int count, int rowLength);
// Structure variables: an unknown structure name is refused (reported, null).
ScriptVariable* addLocalStructVariable(ScriptFunction* function, const char* name, const char* structName, int count);
ScriptVariable* addGlobalStructVariable(ScriptMachine* machine, const char* name, const char* structName, int count);
ScriptVariable* addLocalStructArray2D(ScriptFunction* function, const char* name, const char* structName, int count,
                                      int rowLength);
ScriptVariable* addGlobalStructArray2D(ScriptMachine* machine, const char* name, const char* structName, int count,
                                       int rowLength);

// Read the declaration at the stream's mark and declare it; errors are
// reported and the declaration dropped. The stream is left after its line.
void parseLocalDeclaration(ScriptMachine* machine, ScriptSourceStream* stream, ScriptFunction* function);
void parseGlobalDeclaration(ScriptMachine* machine, ScriptSourceStream* stream);

// Reads a declaration without ';' on its first line, from mark to the first ';'
// outside double quotes, as one compact malloc'd text; null after an error.
char* readInitialiserStatement(ScriptMachine* machine, ScriptSourceStream* stream, bool arrayFlag);

// The size rule of array declarations: a decimal number, or the value of a
// constant expression holding + - * /; other texts give 0.
int readArraySize(ScriptMachine* machine, const char* text, bool evaluate);
