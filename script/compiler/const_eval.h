// Constant expression evaluation: integer, float (cos, sin, tan, atn, abs) and
// truth values of texts made of numbers, operators and parentheses, read
// without compiling. Operators inside one level group to the right (12/2*3 is
// 12/(2*3)); '+' and '-' chains go left to right. No errors: unreadable text
// gives 0 or false.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

constexpr int32_t kConstIntDivByZero = 99999999;
constexpr float kConstFloatDivByZero = 100000000.0f;

// Process-wide workspace of the eval natives (owns no buffers); its unitScale
// is switched to degrees for evalFloatString.
extern ScriptWorkspace sharedWorkspace;

// ws may be null (unitScale 1.0).
int32_t evalConstIntExpression(const ScriptWorkspace* ws, const char* text, int start, int length);
float evalConstFloatExpression(const ScriptWorkspace* ws, const char* text, int start, int length);
bool evalConstBoolExpression(const ScriptWorkspace* ws, const char* text, int start, int length);
bool evalConstBoolExpressionBasic(const ScriptWorkspace* ws, const char* text, int start, int length);

int constOperatorMask(const ScriptWorkspace* ws, const char* text, int* start, int* length);
int constOperatorMaskWide(const ScriptWorkspace* ws, const char* text, int* start, int* length);
bool isDepthZeroBefore(const ScriptWorkspace* ws, const char* text, int start, int count);
bool isConstArithmeticText(const char* text);

// Bodies of the eval natives: blanks are removed from text in place, then the
// whole text is evaluated with sharedWorkspace (degrees for the float form).
int32_t evalIntString(char* text);
float evalFloatString(char* text);
int32_t evalBoolString(char* text);
int32_t evalBoolStringBasic(char* text);
