// Structure definitions (nested fields flattened into named entries with word
// offsets) and function parameter lists.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/compiler/script_source.h"

// Fills the definition from the stream's following lines; true at the closing
// brace or the end of the text, false after a fatal error (reported).
bool compileStructDef(ScriptStructDef* definition, const char* name, ScriptSourceStream* stream,
                      ScriptMachine* machine);

// Fills params, paramCount and paramNames from a parameter-list text; true when
// every item was understood. More than 16 items are refused (false).
bool parseParameterList(ScriptFunction* function, const char* text);
