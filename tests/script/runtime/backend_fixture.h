// The four back ends a script line can run on, for tests that run one
// program on each: the syntax trees, op lists line by line and stepped
// inside the interpreter, and native code. Selecting one switches the
// op-list lowering and the interpreter choice; restoring puts them back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "script/driver/compile_driver.h"
#include "script/lowering/statement_lower.h"
#include "script/runtime/run_script.h"

namespace {

enum class Backend { Trees, OpListsLineByLine, OpListsStepped, NativeCode };

inline const char* backendName(Backend b)
{
    switch (b) {
    case Backend::Trees: return "trees";
    case Backend::OpListsLineByLine: return "op lists line by line";
    case Backend::OpListsStepped: return "op lists stepped";
    default: return "native code";
    }
}

// The test-name suffix of each back end.
inline std::string backendParamName(const ::testing::TestParamInfo<Backend>& info)
{
    switch (info.param) {
    case Backend::Trees: return "Trees";
    case Backend::OpListsLineByLine: return "OpListsLineByLine";
    case Backend::OpListsStepped: return "OpListsStepped";
    default: return "NativeCode";
    }
}

inline auto allBackends()
{
    return ::testing::Values(Backend::Trees, Backend::OpListsLineByLine, Backend::OpListsStepped, Backend::NativeCode);
}

// Installs the runtime and selects the back end; `restore` gives back the
// lowering, the interpreter choice and the line budget.
struct BackendSelection {
    OpListLowering savedLowering{};

    void select(Backend b)
    {
        installScriptRuntime();
        savedLowering = opListLowering();
        installOpListLowering();
        if (b == Backend::Trees) setOpListLowering(OpListLowering{});
        useOpListInterpreter.store(b == Backend::NativeCode ? 0 : 1);
    }
    void restore()
    {
        setOpListLowering(savedLowering);
        useOpListInterpreter.store(1);
        setScriptLineBudget(-1);
    }
};

// The line budget of a run: none for op lists stepped inside the
// interpreter (it steps only a run without a budget), else a bound.
inline int64_t lineBudgetFor(Backend b) { return b == Backend::OpListsStepped ? -1 : 100000; }

// Lines of a function that run lowered (op lists or native code fragments).
inline int loweredLineCount(const ScriptFunction* f)
{
    int n = 0;
    for (int i = 0; i < f->lineCount; i++)
        if (f->lines[i].opListA != nullptr || f->lines[i].fragment != nullptr || f->lines[i].indexFragment != nullptr)
            n++;
    return n;
}

}  // namespace
