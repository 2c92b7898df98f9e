// Expression trees of compiled statement lines: the node record, the builders
// over ranges of token text (scalar values, conditions, vector/matrix/pixel
// values and their assignment targets), and annotation, which resolves leaves
// to the cells they read, folds constants and classifies lowerability.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

using ScriptMathRoutine = float (*)(float);

// One node. Made by the builders (newExprNode), released with freeExprTree.
struct ScriptExprNode {
    char* text;    // owned (malloc): call arguments, math letter, texture read, argument text
    uint8_t kind;  // 255 unset
    ScriptExprNode* left;
    ScriptExprNode* right;         // also: scalar tree of a struct wrapper, value tree of an argument node
    ScriptExprNode* link;          // chain, element index, argument list, math operand, next argument
    ScriptExprNode* elementIndex;  // index inside an array field of a structure
    int32_t fieldIndex;            // field number; in struct targets the field's word offset
    int32_t index;                 // variable, entry, callee or intrinsic number; int literal value
    float floatLiteral;
    int32_t* intCell;               // set by annotateExpr; &index on an int literal
    float* floatCell;               // set by annotateExpr; &floatLiteral on a float literal
    ScriptMathRoutine routine;      // math nodes
    ScriptVariable* argumentCells;  // variadic call argument cells, made at run time (new[])
    int32_t selectorPos;            // run-time cache; 100,000 = not computed
};

constexpr uint8_t kExprKindUnset = 255;
constexpr int32_t kExprSelectorUnknown = 100000;
constexpr int kExprStackDepth = 5;  // deeper nodes rule out the stack form of native code

// Scalar node kinds.
enum : uint8_t {
    EXPR_NONE = 0,
    EXPR_SUM = 1,
    EXPR_DIFF = 2,
    EXPR_PRODUCT = 3,
    EXPR_QUOTIENT = 4,
    EXPR_REMAINDER = 5,
    EXPR_INT_LOCAL = 6,
    EXPR_INT_GLOBAL = 7,
    EXPR_INT_BINDING = 8,
    EXPR_INT_PARAM = 9,
    EXPR_INT_EXTRA = 10,
    EXPR_CALL = 11,
    EXPR_INT_LITERAL = 12,
    EXPR_FLOAT_LITERAL = 13,
    EXPR_MATH = 14,
    EXPR_FLOAT_LOCAL = 15,
    EXPR_FLOAT_GLOBAL = 16,
    EXPR_FLOAT_BINDING = 17,
    EXPR_FLOAT_PARAM = 18,
    EXPR_FLOAT_EXTRA = 19,
    // array elements (the index in link): of a local, a global, a binding-table global, a parameter
    EXPR_INT_LOCAL_ELEMENT = 20,
    EXPR_INT_GLOBAL_ELEMENT = 21,
    EXPR_INT_BINDING_ELEMENT = 22,
    EXPR_INT_PARAM_ELEMENT = 23,
    // bytes of a text (a parameter's text with or without an index)
    EXPR_TEXT_LOCAL_BYTE = 25,
    EXPR_TEXT_GLOBAL_BYTE = 26,
    EXPR_TEXT_PARAM_BYTE = 28,
    EXPR_AND = 30,
    EXPR_OR = 31,
    EXPR_EQ = 32,
    EXPR_GE = 33,
    EXPR_LE = 34,
    EXPR_GT = 35,
    EXPR_LT = 36,
    EXPR_NE = 37,
    EXPR_FLOAT_LOCAL_ELEMENT = 38,
    EXPR_FLOAT_GLOBAL_ELEMENT = 39,
    EXPR_FLOAT_BINDING_ELEMENT = 40,
    EXPR_FLOAT_PARAM_ELEMENT = 41,
    EXPR_SHIFT_LEFT = 42,
    EXPR_SHIFT_RIGHT = 43,  // int shifts; only the native emitter reads them
    // structure fields (fieldIndex; an index in link for elements of a structure array)
    EXPR_INT_GLOBAL_FIELD = 44,
    EXPR_FLOAT_GLOBAL_FIELD = 45,
    EXPR_INT_ARRAY_GLOBAL_FIELD = 46,
    EXPR_FLOAT_ARRAY_GLOBAL_FIELD = 47,
    EXPR_INT_LOCAL_FIELD = 48,
    EXPR_FLOAT_LOCAL_FIELD = 49,
    EXPR_INT_ARRAY_LOCAL_FIELD = 50,
    EXPR_FLOAT_ARRAY_LOCAL_FIELD = 51,
    EXPR_INT_PARAM_FIELD = 52,
    EXPR_FLOAT_PARAM_FIELD = 53,
    EXPR_INT_ARRAY_PARAM_FIELD = 54,
    EXPR_FLOAT_ARRAY_PARAM_FIELD = 55,
    EXPR_RECURSIVE_CALL = 56,
    EXPR_INTRINSIC = 57,
    EXPR_TEXT_GLOBAL_FIELD = 58,
    EXPR_TEXT_LOCAL_FIELD = 59,
    EXPR_TEXT_PARAM_FIELD = 60,
};

// Node kinds of structure value trees (buildStructExpr). Difference chains
// are built as in scalar trees (a STRUCT_EXPR_CHAIN root, EXPR_SUM or EXPR_DIFF
// links). Leaves come in slots local, global, parameter, in that order (a
// leaf kind is its local kind + slot); vectors, matrices and pixels as whole
// variables are local or global only.
enum : uint8_t {
    STRUCT_EXPR_PRODUCT = 0,
    STRUCT_EXPR_SUM = 1,
    STRUCT_EXPR_CHAIN = 2,
    STRUCT_EXPR_DOT = 3,
    STRUCT_EXPR_CROSS = 4,
    // a variable of no other leaf kind
    STRUCT_EXPR_OTHER_LOCAL = 5,
    STRUCT_EXPR_OTHER_GLOBAL = 6,
    STRUCT_EXPR_OTHER_PARAM = 7,
    STRUCT_EXPR_BINDING = 8,
    STRUCT_EXPR_EXTRA = 9,
    STRUCT_EXPR_SCALAR = 10,  // a scalar tree in `right`
    STRUCT_EXPR_INT_LOCAL = 11,
    STRUCT_EXPR_INT_GLOBAL = 12,
    STRUCT_EXPR_INT_PARAM = 13,
    STRUCT_EXPR_FLOAT_LOCAL = 14,
    STRUCT_EXPR_FLOAT_GLOBAL = 15,
    STRUCT_EXPR_FLOAT_PARAM = 16,
    STRUCT_EXPR_INT_ELEMENT_LOCAL = 17,
    STRUCT_EXPR_INT_ELEMENT_GLOBAL = 18,
    STRUCT_EXPR_INT_ELEMENT_PARAM = 19,
    STRUCT_EXPR_FLOAT_ELEMENT_LOCAL = 20,
    STRUCT_EXPR_FLOAT_ELEMENT_GLOBAL = 21,
    STRUCT_EXPR_FLOAT_ELEMENT_PARAM = 22,
    // a structure or one of its fields
    STRUCT_EXPR_STRUCT_LOCAL = 23,
    STRUCT_EXPR_STRUCT_GLOBAL = 24,
    STRUCT_EXPR_STRUCT_PARAM = 25,
    // an element of an array field (index in elementIndex)
    STRUCT_EXPR_ARRAY_FIELD_LOCAL = 26,
    STRUCT_EXPR_ARRAY_FIELD_GLOBAL = 27,
    STRUCT_EXPR_ARRAY_FIELD_PARAM = 28,
    // an element of a structure array (index in link)
    STRUCT_EXPR_STRUCT_ELEMENT_LOCAL = 29,
    STRUCT_EXPR_STRUCT_ELEMENT_GLOBAL = 30,
    STRUCT_EXPR_STRUCT_ELEMENT_PARAM = 31,
    STRUCT_EXPR_VECTOR_LOCAL = 32,
    STRUCT_EXPR_VECTOR_GLOBAL = 33,
    STRUCT_EXPR_MATRIX_LOCAL = 34,
    STRUCT_EXPR_MATRIX_GLOBAL = 35,
    STRUCT_EXPR_QUOTIENT = 36,
    STRUCT_EXPR_PIXEL_LOCAL = 37,
    STRUCT_EXPR_PIXEL_GLOBAL = 38,
};

// Node kinds of structure assignment targets (buildStructTarget), by the
// target's table letter and the value kind; the element forms name an
// element of a structure array (index in link).
enum : uint8_t {
    STRUCT_TARGET_SCALAR_LOCAL = 0,
    STRUCT_TARGET_VECTOR_LOCAL = 1,
    STRUCT_TARGET_MATRIX_LOCAL = 2,
    STRUCT_TARGET_VECTOR_ELEMENT_LOCAL = 3,
    STRUCT_TARGET_SCALAR_GLOBAL = 4,
    STRUCT_TARGET_VECTOR_GLOBAL = 5,
    STRUCT_TARGET_MATRIX_GLOBAL = 6,
    STRUCT_TARGET_VECTOR_ELEMENT_GLOBAL = 7,
    STRUCT_TARGET_SCALAR_PARAM = 8,
    STRUCT_TARGET_STRUCT_PARAM = 9,
    STRUCT_TARGET_PIXEL_ELEMENT_LOCAL = 10,
    STRUCT_TARGET_PIXEL_ELEMENT_GLOBAL = 11,
    STRUCT_TARGET_PIXEL_LOCAL = 12,
    STRUCT_TARGET_PIXEL_GLOBAL = 13,
    STRUCT_TARGET_PIXEL_PARAM = 14,
    STRUCT_TARGET_MATRIX_ELEMENT_LOCAL = 15,
    STRUCT_TARGET_MATRIX_ELEMENT_GLOBAL = 16,
};

// Nodes.
ScriptExprNode* newExprNode();
void freeExprTree(ScriptExprNode* node);  // the node and everything below it
bool isIntLiteralNode(const ScriptExprNode* node);
bool isFloatLiteralNode(const ScriptExprNode* node);

// Builders over (text, start, length) of token text; the text is not changed.
ScriptExprNode* buildScalarExpr(ScriptFunction* function, const char* text, int start, int length);
ScriptExprNode* buildConditionExpr(ScriptFunction* function, const char* text, int start, int length);
ScriptExprNode* buildStructExpr(ScriptFunction* function, const char* text, int start, int length);
ScriptExprNode* buildStructTarget(ScriptFunction* function, const char* target, ScriptExprNode* value);
// Whole-text forms.
ScriptExprNode* buildScalarExpr(ScriptFunction* function, const char* text);
ScriptExprNode* buildConditionExpr(ScriptFunction* function, const char* text);
ScriptExprNode* buildStructExpr(ScriptFunction* function, const char* text);

void annotateExpr(ScriptFunction* function, int depth, ScriptExprNode* node);

bool isNumericText(const char* text, int start, int length);
int findComparisonLetter(ScriptFunction* function, const char* text, int start, int length);
bool stripOuterParens(ScriptFunction* function, const char* text, int* start, int* length);
// Strips every enclosing pair; true when any was removed.
bool stripAllOuterParens(const char* text, int* start, int* length);
// Operators at depth 0 after stripping: bit 0 stripped, '+' 2, '-' 4, '*' 8,
// '/' 16, '#' 32, '^' 64, '|' 128.
int classifyTokenRange(const char* text, int* start, int* length);
// parseFloatRange's rule: digits form one mantissa, '.' starts the scale, '-' negates.
float parseFloatLiteral(const char* text, int start, int length);

// Routines of the neighbouring layers the builders call. Until they are
// installed: calls get no argument list, call arguments count as simple, and
// struct value kinds come from a declaration-only inference.
struct ExprTreeHooks {
    // Argument node list of a call of `callee` (argument token text).
    ScriptExprNode* (*buildArgumentList)(ScriptFunction* function, ScriptFunction* callee, const char* text);
    // Value kind of a struct tree: 0 vector, 1 matrix, 2 scalar, 3 pixel, 255 none.
    int (*checkValueKind)(ScriptFunction* function, ScriptExprNode* node);
    // Whether the argument list of a native call may be lowered.
    bool (*callArgumentsLowerable)(ScriptFunction* function, ScriptFunction* callee, ScriptExprNode* arguments);
    // Empties the value pool before a kind check of the compile driver; may be null.
    void (*resetValuePool)();
};
void setExprTreeHooks(const ExprTreeHooks& hooks);
const ExprTreeHooks& exprTreeHooks();
// The default value-kind inference.
int inferStructValueKind(ScriptFunction* function, ScriptExprNode* node);
