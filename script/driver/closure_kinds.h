// The entries of the two statement-closure tables, which the compile driver
// chooses for every assignment line that stays TYPE_OPERATION, and the hook
// through which the statement closures (script/runtime/statement_closures.h)
// give the driver their tables.
#pragma once

#include <atomic>

#include "script/compiler/script_machine.h"

using StatementClosure = void (*)(ScriptFunction* function, ScriptLine* line);

constexpr int kOpListClosureCount = 26;
constexpr int kJitClosureCount = 80;

// Entries 0..16 are shared by both tables; 17..25 of the op-list table run
// the line's op list; 17..79 of the native-code table run native fragments.
// Each group of entries is ordered by the target's cell (int, float, other),
// by the array's element type (char, int, float) or, for fields, by the
// operator (=, +=, -=) and then the field's type (int, float); an entry is its
// group's first entry plus that offset.
enum StatementClosureIndex : int {
    // both tables: the value from the value tree
    CLOSURE_TREE_ASSIGN = 0,    // = to an int, float or other target
    CLOSURE_TREE_ADD = 3,       // +=
    CLOSURE_TREE_SUBTRACT = 6,  // -=
    CLOSURE_STRUCT_VALUE = 9,
    CLOSURE_TEXT_ALLOCATION = 10,
    CLOSURE_INCREMENT = 11,  // ++
    CLOSURE_DECREMENT = 14,  // --
    CLOSURE_SHARED_COUNT = 17,
    // op-list table: the value from the line's op list
    CLOSURE_OP_LIST_ASSIGN = 17,
    CLOSURE_OP_LIST_ADD = 20,
    CLOSURE_OP_LIST_SUBTRACT = 23,
    // native-code table: scalar targets (= stores in the fragment itself)
    CLOSURE_NATIVE_ASSIGN = 17,
    CLOSURE_NATIVE_ADD = 38,
    CLOSURE_NATIVE_SUBTRACT = 41,
    // element stores: = by value (fragment, int leaf, float leaf) and index
    // (index fragment, index variable), += and -= with an index fragment
    CLOSURE_NATIVE_SET_FRAGMENT_BY_INDEX_FRAGMENT = 20,
    CLOSURE_NATIVE_SET_FRAGMENT_BY_INDEX_VARIABLE = 23,
    CLOSURE_NATIVE_SET_INT_LEAF_BY_INDEX_FRAGMENT = 26,
    CLOSURE_NATIVE_SET_FLOAT_LEAF_BY_INDEX_FRAGMENT = 29,
    CLOSURE_NATIVE_SET_INT_LEAF_BY_INDEX_VARIABLE = 32,
    CLOSURE_NATIVE_SET_FLOAT_LEAF_BY_INDEX_VARIABLE = 35,
    CLOSURE_NATIVE_ADD_FRAGMENT = 44,
    CLOSURE_NATIVE_SUBTRACT_FRAGMENT = 47,
    CLOSURE_NATIVE_ADD_INT_LEAF = 50,
    CLOSURE_NATIVE_SUBTRACT_INT_LEAF = 53,
    CLOSURE_NATIVE_ADD_FLOAT_LEAF = 56,
    CLOSURE_NATIVE_SUBTRACT_FLOAT_LEAF = 59,
    // structure field stores with an index fragment, by value
    CLOSURE_NATIVE_FIELD_FRAGMENT = 62,
    CLOSURE_NATIVE_FIELD_INT_LEAF = 68,
    CLOSURE_NATIVE_FIELD_FLOAT_LEAF = 74,
};
static_assert(kOpListClosureCount == CLOSURE_OP_LIST_SUBTRACT + 3 &&
              kJitClosureCount == CLOSURE_NATIVE_FIELD_FLOAT_LEAF + 6);
// The two tables (kOpListClosureCount and kJitClosureCount entries), given
// by installStatementClosures (run by installScriptRuntime). Until they are
// given, the driver leaves every TYPE_OPERATION line without a closure.
struct StatementClosureTables {
    StatementClosure* opList;
    StatementClosure* native;
};
void setStatementClosureTables(const StatementClosureTables& tables);
const StatementClosureTables& statementClosureTables();

// The table the last compile selected; the op-list table from the moment the
// tables are given until a compile selects one.
extern std::atomic<StatementClosure*> selectedClosureTable;
