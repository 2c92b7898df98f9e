// The script runner: exit codes, the command line, frames, captured output
// of the echo natives, the compiled-form dump, the line budget, and the
// engine's binding table left as it was.
#include "app/script_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "script/driver/compile_driver.h"

namespace {

// OPEN, LOOP and CLOSE each announce themselves; LOOP counts its frames.
const char* const kCountingScript =
    "int n = 0;\n"
    "void OPEN()\n{\nechoText(\"open\");\n}\n"
    "void LOOP()\n{\nn += 1;\nechoInt(n);\n}\n"
    "void CLOSE()\n{\nechoText(\"close\");\n}\n";

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is handed to a run that reads the file. Binary mode keeps each byte as given, a zero byte
// included. Using a name again replaces the earlier file.
std::string writeTempFile(const std::string& name, const std::string& bytes)
{
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// What one command-line run leaves behind: its exit code and the full text of both streams.
struct MainRun {
    int code;
    std::string out;
    std::string err;
};

// Calls the runner's main function in this process, with memory streams in place of stdout and
// stderr. The arguments are taken by value because the program name is put in front of them and
// argv needs writable characters.
MainRun runMain(std::vector<std::string> args)
{
    args.insert(args.begin(), "kru-script");
    std::vector<char*> argv;
    // These pointers go into the strings of args, so args must not grow or change from here until
    // the run has returned.
    for (std::string& a : args) argv.push_back(a.data());
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    MainRun run{scriptRunnerMain((int)argv.size(), argv.data(), out, err), {}, {}};
    // A memory stream's pointer and size are only settled by a flush or close, so both streams are
    // closed before their text is copied. The buffers then belong to the caller, who releases them
    // with free.
    std::fclose(out);
    std::fclose(err);
    run.out.assign(outText, outSize);
    run.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return run;
}

class ScriptRunner : public ::testing::Test {};

// Zero frames still run OPEN and CLOSE. The script's n is a global that lives across frames, so
// three frames print 1, 2 and 3 rather than 1 three times.
TEST_F(ScriptRunner, RunsOpenThenLoopPerFrameThenClose)
{
    struct Case {
        int frames;
        const char* output;
    };
    const Case cases[] = {
        {0, "open\nclose\n"},
        {1, "open\n1\nclose\n"},
        {3, "open\n1\n2\n3\nclose\n"},
    };
    for (const Case& c : cases) {
        ScriptRunOptions options;
        options.frames = c.frames;
        ScriptRunCapture run = runScriptCaptured(kCountingScript, options);
        EXPECT_EQ(run.exitCode, kScriptRunOk) << c.frames << run.errors;
        EXPECT_EQ(run.output, c.output) << c.frames;
    }
}

// Each script breaks one rule, and its message has to appear somewhere in the error text, whatever
// else is printed with it. The order of the table matters: the last entry is used again by index
// for the command-line run below.
TEST_F(ScriptRunner, CompileMessagesGoToTheErrorStreamWithExitCodeOne)
{
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        // A top-level statement is no declaration.
        {"x = 3;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", "definition syntax error..."},
        {"void OPEN()\n{\n}\nvoid CLOSE()\n{\n}\n", "Missing LOOP() definition."},
        {"void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", "Missing OPEN() definition."},
        {"void OPEN()\n{\n}\nvoid LOOP()\n{\nnoSuchRoutineAnywhere(1);\n}\nvoid CLOSE()\n{\n}\n",
         "unknown use of function..."},
        // A local text pointer used before anything is assigned to it.
        {"void OPEN()\n{\nchar *s;\nstrcpy(s, \"x\");\n}\nvoid LOOP()\n{\nechoInt(1);\n}\nvoid CLOSE()\n{\n}\n",
         "pointer variable not initialized"},
    };
    // Both back ends report the same compile errors and refuse the program.
    for (const uint8_t opLists : {uint8_t{1}, uint8_t{0}}) {
        // This switch is global to the process and outlives a single run, so each pass sets it
        // before compiling. The loop ends with it at 0.
        useOpListInterpreter.store(opLists);
        for (const Case& c : cases) {
            ScriptRunCapture run = runScriptCaptured(c.script);
            EXPECT_EQ(run.exitCode, kScriptRunCompileErrors) << c.message << " op lists " << int(opLists);
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
            EXPECT_EQ(run.output, "") << c.message;  // nothing runs after a compile error
        }
    }
    // The loop left 0 here. Starting from 1 means the command-line run begins with the op-list
    // setting on, and --native-code has to do its work from there.
    useOpListInterpreter.store(1);
    MainRun native = runMain({"--native-code", writeTempFile("runner_pointer.kru", cases[4].script)});
    // Puts the switch back to 1 whatever the run left in it, since later tests in this process use
    // the same global.
    useOpListInterpreter.store(1);
    EXPECT_EQ(native.code, kScriptRunCompileErrors) << native.err;
    EXPECT_NE(native.err.find("pointer variable not initialized"), std::string::npos) << native.err;
}

// Each native ends its value with a newline, and integers, floats and text share one output in
// call order. 0.25 has an exact binary form, so its printed text involves no rounding.
TEST_F(ScriptRunner, EchoNativesWriteInCallOrder)
{
    ScriptRunCapture run = runScriptCaptured(
        "void OPEN()\n{\n}\n"
        "void LOOP()\n{\nechoInt(-12);\nechoText(\"mid\");\nechoFloat(0.25);\nechoInt(3);\n}\n"
        "void CLOSE()\n{\n}\n");
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    EXPECT_EQ(run.output, "-12\nmid\n0.25\n3\n");
}

// 65 is the code of 'A', so the buffer holds four letters and no zero byte. Echoing must therefore
// stop at the buffer's size; a search for the terminator alone would run past its end.
TEST_F(ScriptRunner, EchoTextStopsAtTheEndOfItsBuffer)
{
    // memset fills the whole four-byte buffer: no terminator is left inside it.
    ScriptRunCapture run = runScriptCaptured(
        "char *s;\nvoid OPEN()\n{\ns = malloc(4);\n}\n"
        "void LOOP()\n{\nmemset(s, 65, 4);\nechoText(s);\nechoCells(s);\n}\n"
        "void CLOSE()\n{\n}\n");
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    EXPECT_EQ(run.output, "AAAA\n3 AAAA\n");
}

TEST_F(ScriptRunner, CommandLineUsageAndFileErrorsGiveTwo)
{
    std::string good = writeTempFile("runner_good.kru", kCountingScript);
    // The length is given because a string built from the bare literal would end at the zero byte.
    // Counted out, "void OPEN()" and its newline are 12 bytes, the brace lines bring it to 15, and
    // the zero and last newline make 17.
    std::string withNul = writeTempFile("runner_nul.kru", std::string("void OPEN()\n{\n}\0\n", 17));
    // Covers a missing script, options without a value, frame counts that are negative, not
    // numeric or empty, an unknown option, a package folder that does not exist or is a plain
    // file, two scripts, an unreadable path and a script holding a zero byte.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--frames"},
        {"--frames", "-1", good},
        {"--frames", "two", good},
        {"--frames", "", good},
        {"--verbose", good},
        {"--package-dir"},
        {"--package-dir", ::testing::TempDir() + "/no_such_folder", good},
        {"--package-dir", good, good},
        {good, good},
        {::testing::TempDir() + "/no_such_script.kru"},
        {withNul},
    };
    for (const auto& args : bad) {
        MainRun run = runMain(args);
        EXPECT_EQ(run.code, kScriptRunUsageError) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(run.err.empty());
        // A refused command line must fail before OPEN runs, so not even a first "open" may reach
        // the output.
        EXPECT_EQ(run.out, "");
    }
    MainRun ok = runMain({"--frames", "2", good});
    EXPECT_EQ(ok.code, kScriptRunOk) << ok.err;
    EXPECT_EQ(ok.out, "open\n1\n2\nclose\n");
    // The script path may stand before the options as well as after them.
    MainRun reordered = runMain({good, "--frames", "0"});
    EXPECT_EQ(reordered.code, kScriptRunOk) << reordered.err;
    EXPECT_EQ(reordered.out, "open\nclose\n");
}

// The dump lists OPEN, LOOP and CLOSE first and other script functions after them, although twice
// is defined at the top of the source.
TEST_F(ScriptRunner, DumpPrintsEveryScriptFunctionBeforeTheRun)
{
    ScriptRunOptions options;
    options.dump = true;
    ScriptRunCapture run = runScriptCaptured(
        "int twice(int v)\n{\nreturn v * 2;\n}\n"
        "void OPEN()\n{\n}\nvoid LOOP()\n{\nechoInt(twice(4));\n}\nvoid CLOSE()\n{\n}\n",
        options);
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    size_t open = run.output.find("function OPEN ");
    size_t loop = run.output.find("function LOOP ");
    size_t close = run.output.find("function CLOSE ");
    size_t twice = run.output.find("function twice ");
    // twice(4) echoes 8 on a line of its own. Searching from the end finds the run's output even
    // if the dump before it holds such a line too.
    size_t result = run.output.rfind("\n8\n");
    // npos is the largest size_t, so a missing result would pass the "less than" checks below.
    // These assertions stop the test first.
    ASSERT_NE(open, std::string::npos) << run.output;
    ASSERT_NE(loop, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    ASSERT_NE(twice, std::string::npos);
    ASSERT_NE(result, std::string::npos);
    EXPECT_LT(open, loop);
    EXPECT_LT(loop, close);
    EXPECT_LT(close, twice);
    EXPECT_LT(twice, result);
    EXPECT_EQ(run.output.find("function echoInt"), std::string::npos);  // natives are not dumped
}

// The loop sets i back to 0 on each pass, so i < 1 stays true and only the budget can end it.
// Running out is no error: the exit code is still kScriptRunOk.
TEST_F(ScriptRunner, LineBudgetEndsAnEndlessLoop)
{
    ScriptRunOptions options;
    options.frames = 2;
    options.lineBudget = 10000;
    ScriptRunCapture run = runScriptCaptured(
        "int i = 0;\nvoid OPEN()\n{\n}\n"
        "void LOOP()\n{\nwhile (i < 1)\n{\ni = 0;\n}\n}\n"
        "void CLOSE()\n{\nechoText(\"unreached\");\n}\n",
        options);
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    EXPECT_EQ(run.output, "");  // the budget was spent before CLOSE() could print
    // The next run has no budget left over.
    ScriptRunCapture next = runScriptCaptured(kCountingScript);
    EXPECT_EQ(next.output, "open\n1\nclose\n");
}

TEST_F(ScriptRunner, BadTextureNumberNamesItsFunction)
{
    // A Peek, then a Poke, through texture numbers no table has, each in a
    // function of its own: the index error names the function it ran in.
    const struct {
        const char* function;
        const char* statement;
    } cases[] = {{"peekTexture", "b = h.Peek(0, 0, 0, 0);"}, {"pokeTexture", "h.Poke(0, 0, 0, 0, 1);"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        std::string script = std::string("pixel h;\nint b;\nvoid ") + c.function + "()\n{\nh.Load(99999);\n" +
                             c.statement + "\n}\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n" + c.function +
                             "();\n}\nvoid CLOSE()\n{\n}\n";
        // The function's name goes to the process's own stderr, while the index message is looked
        // for in the run's captured errors, so both are collected. Each capture must be fetched
        // before the next one starts.
        testing::internal::CaptureStderr();
        ScriptRunCapture run = runScriptCaptured(script);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
        EXPECT_NE(run.errors.find("Indices are overpassing array boundary."), std::string::npos) << run.errors;
        EXPECT_NE(printed.find(std::string("(") + c.function + ")"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("(?)"), std::string::npos) << printed;
    }
}

// The runner works on a table of its own, in which the four echo natives begin where the engine's
// table has its end record and a new end record follows them. The engine's lookup must not find
// them.
TEST_F(ScriptRunner, EngineBindingTableKeepsItsOwnEnd)
{
    registerScriptBindings();
    ScriptBindingTable* runner = scriptRunnerBindingTable();
    ScriptBindingTable* engine = scriptBindingTable();
    ASSERT_NE(runner, engine);
    EXPECT_EQ(scriptRunnerBindingTable(), runner);  // built once
    const int end = kScriptBindingRecordCount - 1;
    EXPECT_EQ(engine->records[end].kind, kBindingEnd);
    EXPECT_EQ(findScriptNative("echoInt"), -1);
    const char* const signatures[] = {"int echoInt(int v)", "int echoFloat(float v)", "int echoText(char *s)",
                                      "int echoCells(...)"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(runner->records[end + i].kind, kBindingNative);
        EXPECT_STREQ(runner->records[end + i].text, signatures[i]);
        EXPECT_NE(runner->records[end + i].intRoutine, nullptr);
    }
    EXPECT_EQ(runner->records[end + 4].kind, kBindingEnd);
    // Everything before the end record is the engine's table as it is.
    for (int i = 0; i < end; ++i) {
        ASSERT_EQ(runner->records[i].kind, engine->records[i].kind) << i;
        // Compares the addresses of the texts, not their characters: the runner's records share
        // the engine's strings.
        ASSERT_EQ(runner->records[i].text, engine->records[i].text) << i;
        ASSERT_EQ(runner->records[i].intRoutine, engine->records[i].intRoutine) << i;
        ASSERT_EQ(runner->records[i].floatRoutine, engine->records[i].floatRoutine) << i;
        ASSERT_EQ(runner->records[i].intVar, engine->records[i].intVar) << i;
    }
}

}  // namespace
