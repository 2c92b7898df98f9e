// Evaluation of values kept as token text: the arguments of string
// intrinsics, texture methods and token-text calls, element and field
// indexes inside reference texts. Twin recursive-descent evaluators over
// (text, start, length).
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

float evalTextFloat(ScriptFunction* function, const char* text, int start, int length);
int32_t evalTextInt(ScriptFunction* function, const char* text, int start, int length);
// Operator bits of a range at depth 0 (2 '+', 4 '-', 8 '*', 16 '/', 32 '#',
// 64 '^', 128 '|'; bit 1 set when the range holds anything) after removing
// enclosing parentheses (start and length are updated).
int classifyExprRange(ScriptFunction* function, const char* text, int* start, int* length);
float parseFloatRange(const char* text, int start, int length);
int32_t parseIntRange(const char* text, int start, int length);

// Comma-separated lists evaluated item by item into arrays of 16.
void evalIntArgList(ScriptFunction* function, int32_t* values, const char* text);
void evalFloatArgList(ScriptFunction* function, float* values, const char* text);

// Texture method node (kind 14, text "H..."): Peek gives its byte, others 0.
int32_t evalTextureMethod(ScriptFunction* function, ScriptExprNode* node);
