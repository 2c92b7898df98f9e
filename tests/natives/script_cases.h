// Test tooling for the natives: runs statements in OPEN() of a program with
// the given globals, strict natives on, and returns what the echo natives
// printed; and a table form that checks each case's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/script_runner.h"

namespace {

struct ScriptCase {
    std::string globals;     // declarations before the functions
    std::string statements;  // the body of OPEN()
    std::string expected;    // what the echo natives print
};

inline ScriptRunCapture runOpenBody(const std::string& globals, const std::string& statements) {
    setenv("KRU_STRICT_NATIVES", "1", 1);
    const std::string text =
        globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 0;
    return runScriptCaptured(text, options);
}

inline void expectCases(const ScriptCase* cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const ScriptCase& c = cases[i];
        ScriptRunCapture r = runOpenBody(c.globals, c.statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << c.statements << "\n" << r.errors;
        EXPECT_EQ(r.output, c.expected) << c.statements << "\n" << r.errors;
    }
}

template <size_t N>
void expectCases(const ScriptCase (&cases)[N]) {
    expectCases(cases, N);
}

}  // namespace
