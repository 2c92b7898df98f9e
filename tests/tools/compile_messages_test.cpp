// Compile messages as kru-script prints them for the faults that trip a
// script's author: each names the line of the script file where the faulty
// statement begins (counted from 1) and the function that holds it, never the
// function a faulty call names and never line 0 for a statement's fault. The
// messages' texts are the compiler's; the lines were counted by hand.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/tool_run.h"

namespace {

struct MessageCase {
    const char* what;
    const char* source;
    const char* first;  // the first line of the standard error
};

const MessageCase kCases[] = {
    {"a function's brace on its signature line", "void OPEN() {\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
     "In line 1, In function OPEN, \"void OPEN() {\" -> ['{' must stand on a line of its own]"},
    {"a call of no function, in the third function",
     "void OPEN()\n{\n}\nvoid CLOSE()\n{\n}\nvoid LOOP()\n{\n    int a;\n    a = undefinedCall(3);\n}\n",
     "In line 10, In function LOOP, \"undefinedCall(3)\" -> [unknown use of function..., did you mean "},
    {"a global initialised by a call",
     "int g = undefinedCall(2);\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
     "In line 1, \"int g = undefinedCall(2);\" -> [impossible initialisation of variable]"},
    {"a missing semicolon after a comment holding one, a parenthesis and a quote",
     "void OPEN()\n{\n    // a comment; with ( and \"\n    int a\n    a = 1;\n}\nvoid LOOP()\n{\n}\nvoid "
     "CLOSE()\n{\n}\n",
     "In line 4, In function OPEN, \"    int a    a =1;\" -> [missing semi-colon or erronous string content "
     "definition]"},
    {"an unknown variable in a helper after a comment and blank lines",
     "int g;\n\nvoid OPEN()\n{\n    g = 1;\n}\n\n// A helper.\nvoid helper(int n)\n{\n    int a;\n    a = n;\n    a = "
     "b + 1;\n}\n\n"
     "void LOOP()\n{\n    helper(2);\n}\nvoid CLOSE()\n{\n}\n",
     "In line 13, In function helper, \"b\" -> [unknown operand or variable not defined..., did you mean "},
    {"an unknown variable after a block comment holding a parenthesis and a quote",
     "void OPEN()\n{\n    /* a block comment; with ) and a quote \" */\n    int a;\n    a = 2;\n    a = c;\n}\n"
     "void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
     "In line 6, In function OPEN, \"c\" -> [unknown operand or variable not defined..., did you mean 'a' ?]"},
    {"a local named as a constant",
     "void OPEN()\n{\n    int x;\n    float PI;\n    x = 1;\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
     "In line 4, In function OPEN, \"variable \"PI\" in function \"OPEN\"\" -> [redefinition of variable (conflict "
     "with "
     "constants)]"},
};

TEST(CompileMessages, EachNamesTheLineOfTheFaultAndItsFunction)
{
    for (const MessageCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string folder = newToolFolder(::testing::TempDir());
        writeWholeFile(folder + "/scene.kru", c.source);
        ToolRun run = runIn(folder, "'" KRU_TOOLS_DIR "/kru-script' scene.kru");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string first = c.first;
        EXPECT_EQ(firstLineOf(run.err).substr(0, first.size()), first) << run.err;
        EXPECT_EQ(run.err.find("In function undefinedCall"), std::string::npos) << run.err;
        // Line 0 is the whole program's: only a missing entry function is said there.
        EXPECT_EQ(run.err.find("In line 0, \""), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("In line 0, In function"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Missing"), std::string::npos) << run.err;
    }
}

// kru-pack refuses the same faults with the same first line, and writes nothing.
TEST(CompileMessages, KruPackRefusesAScriptThatDoesNotCompileButNotOneWithoutClose)
{
    const std::string folder = newToolFolder(::testing::TempDir());
    writeWholeFile(folder + "/brace.kru", kCases[0].source);
    ToolRun refused = runIn(folder, "'" KRU_TOOLS_DIR "/kru-pack' -o brace.pak --script brace.kru");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(firstLineOf(refused.err), kCases[0].first);
    EXPECT_EQ(readWholeFile(folder + "/brace.pak"), "");

    // Only LOOP() is required: a missing CLOSE() is said and the script packed.
    writeWholeFile(folder + "/open_loop.kru", "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\n");
    ToolRun packed = runIn(folder, "'" KRU_TOOLS_DIR "/kru-pack' -o open_loop.pak --script open_loop.kru");
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(packed.err, "In line 0,  -> [Missing CLOSE() definition.]\n");
    EXPECT_GT(readWholeFile(folder + "/open_loop.pak").size(), 360u);

    writeWholeFile(folder + "/open.kru", "void OPEN()\n{\n}\nvoid CLOSE()\n{\n}\n");
    ToolRun noLoop = runIn(folder, "'" KRU_TOOLS_DIR "/kru-pack' -o open.pak --script open.kru");
    EXPECT_EQ(noLoop.exitCode, 1);
    EXPECT_EQ(firstLineOf(noLoop.err), "In line 0,  -> [Missing LOOP() definition.]");
    EXPECT_EQ(readWholeFile(folder + "/open.pak"), "");
}

}  // namespace
