// The float natives of scene scripts: the same bodies the formula programs
// bind, reached through the main binding table's records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app/script_runner.h"

namespace {

// Builds a script whose LOOP holds the given statement, between an empty OPEN and CLOSE. The test
// below wraps each call in echoFloat, runs it through this and compares the printed text.
std::string program(const std::string& loop)
{
    return "void OPEN()\n{\n}\nvoid LOOP()\n{\n" + loop + "}\nvoid CLOSE()\n{\n}\n";
}

TEST(FloatNatives, AnswerThroughTheMainTable)
{
    // Several answers differ from the C functions of similar name, so keep them as they are:
    // fract(0) is 1, floor(-1.5) is -1, and fact(5) is 24, not 120.
    const std::pair<const char*, const char*> cases[] = {
        {"fract(0)", "1"},
        {"fract(-0.25)", "0.75"},
        {"floor(-1.5)", "-1"},
        {"fact(5)", "24"},
        {"modf(5.5, 1.5)", "1.5"},
        {"round(-2.5)", "-3"},
        {"round(2.4)", "2"},
        {"pow(2, 10)", "1024"},
        {"inv(4)", "0.25"},
        {"exp(0)", "1"},
        {"log(1)", "0"},
        {"sup(2, 1)", "1"},
        {"inf(2, 1)", "0"},
        {"interval(1, 0, 2)", "1"},
        {"square(0.75)", "0"},
        {"triangular(0.25)", "0.5"},
        {"dirac(1, 1.2, 1)", "1"},
        {"tanh(0)", "0"},
        {"sinh(0)", "0"},
        {"cosh(0)", "1"},
        {"Scene(0, 0, 0)", "0"},
        {"World(0, 0, 0, -1)", "0"},
        {"Added(0, 0, 0, 99999)", "0"},
    };
    for (const auto& [call, expected] : cases) {
        // Each call gets a run of its own. The expected text is a single line, so LOOP has to run
        // exactly once.
        ScriptRunCapture r = runScriptCaptured(program(std::string("echoFloat(") + call + ");\n").c_str());
        EXPECT_EQ(r.exitCode, kScriptRunOk) << call << ": " << r.errors;
        EXPECT_EQ(r.output, std::string(expected) + "\n") << call;
    }
}

}  // namespace
