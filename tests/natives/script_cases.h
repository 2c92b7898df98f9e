// Test tooling for the natives: runs statements in OPEN() of a program with
// the given globals and returns what the echo natives printed; a table form
// that checks each case's output; and script text written as a literal.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"

namespace {

struct ScriptCase {
    std::string globals;     // declarations before the functions
    std::string statements;  // the body of OPEN()
    std::string expected;    // what the echo natives print
};

inline ScriptRunCapture runOpenBody(const std::string& globals, const std::string& statements)
{
    const std::string text =
        globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 0;
    return runScriptCaptured(text, options);
}

// Every number the echo natives printed, in order; the leading type number
// of an echoCells line is dropped.
inline std::vector<double> echoedNumbers(const std::string& output)
{
    std::vector<double> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<double> values;
        double v;
        while (words >> v) values.push_back(v);
        if (values.size() > 1) values.erase(values.begin());
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

inline void expectCases(const ScriptCase* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const ScriptCase& c = cases[i];
        ScriptRunCapture r = runOpenBody(c.globals, c.statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << c.statements << "\n" << r.errors;
        EXPECT_EQ(r.output, c.expected) << c.statements << "\n" << r.errors;
    }
}

template <size_t N>
void expectCases(const ScriptCase (&cases)[N])
{
    expectCases(cases, N);
}

// `text` as a script string literal: in double quotes, its line ends and
// double quotes escaped.
inline std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

}  // namespace
