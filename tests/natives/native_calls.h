// Test tooling for the natives: a native record called directly with int and
// float cells, found by its signature (native_record.h).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/natives/native_record.h"

namespace {

// One argument cell: an int or a float.
struct Cell {
    bool isFloat;
    int i;
    float f;
};
inline Cell I(int v) { return {false, v, 0.0f}; }
inline Cell F(float v) { return {true, 0, v}; }

inline void fillCells(ScriptVariable* cells, const std::vector<Cell>& args)
{
    for (size_t k = 0; k < args.size(); k++) {
        if (args[k].isFloat) {
            cells[k].type = kVarFloat;
            cells[k].floatValue = args[k].f;
        } else {
            cells[k].type = kVarInt;
            cells[k].intValue = args[k].i;
        }
    }
}

// The int routine of the record named by signature called with args; -99
// (and a failure) when there is none.
inline int call(const char* signature, const std::vector<Cell>& args = {})
{
    const ScriptBinding* record = nativeRecordOf(signature);
    EXPECT_NE(record, nullptr) << signature;
    if (!record || !record->intRoutine) return -99;
    ScriptVariable cells[kScriptMaxParams] = {};
    fillCells(cells, args);
    return record->intRoutine(cells);
}

// The same for a float routine; -99.0 when there is none.
inline float callFloat(const char* signature, const std::vector<Cell>& args)
{
    const ScriptBinding* record = nativeRecordOf(signature);
    EXPECT_NE(record, nullptr) << signature;
    if (!record || !record->floatRoutine) return -99.0f;
    ScriptVariable cells[kScriptMaxParams] = {};
    fillCells(cells, args);
    return record->floatRoutine(cells);
}

}  // namespace
