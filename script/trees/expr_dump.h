// Readable dumps of expression trees, for tests and debugging.
#pragma once

struct ScriptExprNode;

// Scalar and condition trees: literals as 5 and 2.5f; leaves as
// kind:letter+index with [element index], .field and {array-field index};
// operators as (op left right); difference chains as (chain a -b -c +d);
// calls as (call#n "arguments"), math nodes as (sin x). Writes at most
// capacity - 1 characters; returns out.
char* dumpExprTree(const ScriptExprNode* node, char* out, int capacity);
// Struct value trees: (s* l r), (s+ l r), (s/ l r), (dot l r),
// (cross l r), scalar wrappers as [scalar tree], leaves as kind:#index.
char* dumpStructTree(const ScriptExprNode* node, char* out, int capacity);
// Struct assignment targets: kind:#index, [index tree], .word offset.
char* dumpStructTarget(const ScriptExprNode* node, char* out, int capacity);
