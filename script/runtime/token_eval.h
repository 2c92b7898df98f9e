// Evaluation of values kept as token text: the arguments of string
// intrinsics, texture methods and token-text calls, element and field
// indexes inside reference texts. Twin recursive-descent evaluators over
// (text, start, length).
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/trees/cell_storage.h"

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

// Texture method node (EXPR_MATH with text "H..."): Peek gives its byte, others 0.
int32_t evalTextureMethod(ScriptFunction* function, ScriptExprNode* node);

// ---- shared by the run-time layers that read reference texts ----

// Position of the first `c` at parenthesis depth 0 outside double quotes in
// text[start, end): quotes toggle (a backslash inside them escapes the next
// byte), parentheses count only outside quotes and before the test, and the
// byte after a 'T' token mark is stepped over. -1 for none.
int findTokenSeparator(const char* text, int start, int end, char c);

// A reference text ("G", "V" or "P", the index + 128, optional ":(" element
// ")", optional "~" f + 128 or "@" f selector with optional ":(" extra ")")
// taken apart, its indexes evaluated with evalTextInt.
struct TextReference {
    char letter = 0;
    int index = -1;
    ScriptVariable* variable = nullptr;  // null when the index is outside its table
    bool hasElement = false;
    int32_t element = 0;
    int field = -1;  // -1 without a selector
    bool hasExtra = false;
    int32_t extra = 0;
    int elementStart = -1;  // text of the element index (without its parentheses)
    int elementLength = 0;
};
// False when the range does not begin with a G, V or P token.
bool parseTextReference(ScriptFunction* function, const char* text, int start, int length, TextReference* out);
