// The script service natives: calls of program functions
// by handle and name (and of the main scene's program from a secondary
// scene), deleting functions and resetting globals, the expression texts,
// the run-time compile's error text, trace lines, the linked-list natives and
// their file, in-memory machine states and the folder and package-header
// natives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "assets/png_image.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "natives/file_table.h"
#include "natives/script_images.h"
#include "package/package_header.h"
#include "scene/scene_context.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/run_script.h"
#include "tests/natives/file_bytes.h"
#include "tests/natives/script_cases.h"

namespace {

// Wraps a test's snippets into a whole script: the globals, the helper functions, then `open` as
// the body of OPEN, with LOOP and CLOSE left empty. Since `open` lands inside a function,
// variables declared there are locals, which the memory-state tests rely on for their `char *s`. A
// variable that a native has to find as a global belongs in `globals`.
std::string program(const std::string& globals, const std::string& functions, const std::string& open)
{
    return globals + "\n" + functions + "\nvoid OPEN()\n{\n" + open + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
}

ScriptRunCapture run(const std::string& text)
{
    ScriptRunOptions options;
    // The tests do their work in OPEN, so no frames are asked for and the captured output is what
    // OPEN echoed, in order.
    options.frames = 0;
    return runScriptCaptured(text, options);
}

// A folder of its own for each test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    // Ends with a slash, so a test gets a full path by appending a bare file name.
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char a[] = "/tmp/kru-services-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        dir = std::string(a) + "/";
    }
    void TearDown() override
    {
        // Open files, both path prefixes and the confinement switch are process-wide and outlast a
        // script run. They are reset here so that a later test neither resolves names under the
        // removed folder nor starts with its writes confined.
        scriptFilesCloseAll();
        packageFilePrefix[0] = 0;
        scriptCurrentPath[0] = 0;
        setScriptWritesConfined(false);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
};

// add2 puts its first argument in the tens, so swapped or lost arguments show in the result: (2,
// 3) gives 23, while (3, 2) would give 32. half does the same job for a float parameter and a
// float result.
const char* const kAdd2 = "int add2(int a,int b)\n{\nreturn a*10+b;\n}\nfloat half(float v)\n{\nreturn v/2;\n}\n";

// The handle that compileCode gives for add2 reaches the function already in the program, hence
// 2*10+3 = 23, and the call by name gives 4*10+5 = 45. The handles 65535 and h + 100000 and the
// unknown name all give 0 without ending the program. executeFuncFloat hands the whole number 5 to
// a float parameter and returns 2.5.
TEST(ScriptCalls, ExecuteByHandleAndByName)
{
    ScriptRunCapture r = run(program("int h;\nint n;\nfloat f;\n", kAdd2,
                                     "h = compileCode(\"add2\", \"\", \"\");\n"
                                     "echoInt(executeFunc(h, 2, 3));\n"
                                     // a third argument past the parameters changes nothing
                                     "echoInt(executeFunc(h, 2, 3, 4));\n"
                                     "echoInt(executeFunc(65535, 2, 3));\n"
                                     "echoInt(executeFunc(h + 100000, 2, 3));\n"
                                     "echoInt(executeFunction(\"add2\", 4, 5));\n"
                                     "echoInt(executeFunction(\"nosuchfunction\", 4, 5));\n"
                                     "h = compileCode(\"half\", \"\", \"\");\n"
                                     "f = executeFuncFloat(h, 5);\n"
                                     "echoFloat(f);\n"
                                     "f = executeFuncFloat(65535, 5);\n"
                                     "echoFloat(f);\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "23\n23\n0\n0\n45\n0\n2.5\n0\n");
}

// deleteFunc gives 0 both for a function it removed and for a name it does not know, so its result
// alone does not prove a removal; the second executeFunction of add2, now 0 instead of 12, does.
// The refusal is the -1: outer calls inner, and inner asks to delete outer while outer is still
// running.
TEST(ScriptCalls, DeleteFuncRemovesAFunctionButNotOneThatRuns)
{
    ScriptRunCapture r = run(program("int n;\n",
                                     std::string(kAdd2) + "int inner()\n{\nreturn deleteFunc(\"outer\");\n}\n"
                                                          "int outer()\n{\nreturn inner();\n}\n"
                                                          "int callsAdd()\n{\nreturn add2(1, 2) + 100;\n}\n",
                                     "echoInt(executeFunction(\"add2\", 1, 2));\n"
                                     "echoInt(deleteFunc(\"add2\"));\n"
                                     "echoInt(executeFunction(\"add2\", 1, 2));\n"
                                     // compiled calls of the others keep their callees
                                     "echoInt(executeFunction(\"callsAdd\"));\n"
                                     "echoInt(add2(1, 2));\n"
                                     // the entry functions are no table entries to delete
                                     "echoInt(deleteFunc(\"OPEN\"));\n"
                                     "echoInt(deleteFunc(\"LOOP\"));\n"
                                     "echoInt(executeFunction(\"outer\"));\n"
                                     "echoInt(deleteFunc(\"inner\"));\n"
                                     "echoInt(deleteFunc(\"nosuchfunction\"));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The fourth value is 0 + 100: callsAdd still runs after add2 is deleted, but its compiled
    // call of add2 now yields 0 instead of 12. The direct add2(1, 2) in OPEN gives 0 for the same
    // reason.
    EXPECT_EQ(r.output, "12\n0\n0\n100\n0\n0\n0\n-1\n0\n0\n");
}

// g and x return to the values of their declarations, 5 and 1.5. The global `other` is not named
// in a call and keeps its assigned 8, which shows that the reset touches just the named global. An
// unknown name is passed over without an error.
TEST(ScriptCalls, CleanVariableGivesTheInitialValueBack)
{
    ScriptRunCapture r = run(program("int g = 5;\nfloat x = 1.5;\nint other = 2;\n", "",
                                     "g = 9;\nx = 7;\nother = 8;\ncleanVariable(\"g\");\ncleanVariable(\"x\");\n"
                                     "cleanVariable(\"nosuchglobal\");\n"
                                     "echoInt(g);\nechoFloat(x);\nechoInt(other);\n"
                                     "echoInt(cleanAllFuncs());\nechoInt(cleanMainFuncs());\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "5\n1.5\n8\n0\n0\n");
}

TEST(ScriptEvaluators, TextsAreEvaluatedWithoutTheirBlanks)
{
    // Each case gives the globals, the statements and the expected output. The first one echoes t
    // after the call because the blanks and the tab are removed in the caller's own buffer,
    // leaving 1+2*3. The float results fit a divisor cut to its whole part: 7/2.5 gives 7/2 = 3.5,
    // and 1 / 0.5 gives the same 99999999 as a division by zero, echoed as 1e+08. The basic form
    // takes single &, | and = where evalBoolString takes && and its kin.
    const ScriptCase cases[] = {
        {"char t[32];\n", "strcpy(t, \" 1 + 2\t* 3\");\nechoInt(evalIntString(t));\nechoText(t);\n", "7\n1+2*3\n"},
        {"char t[32];\n", "strcpy(t, \"1/0\");\nechoInt(evalIntString(t));\n", "99999999\n"},
        {"char t[32];\n", "strcpy(t, \"2a\");\nechoInt(evalIntString(t));\n", "0\n"},
        {"char t[32];\n", "strcpy(t, \"1 / 0.5\");\nechoFloat(evalFloatString(t));\n", "1e+08\n"},
        {"char t[32];\n", "strcpy(t, \"7/2.5\");\nechoFloat(evalFloatString(t));\n", "3.5\n"},
        {"char t[32];\n", "strcpy(t, \"sin(90)\");\nechoFloat(evalFloatString(t));\n", "1\n"},
        {"char t[32];\n", "strcpy(t, \"1<2 && 3>2\");\nechoInt(evalBoolString(t));\n", "1\n"},
        {"char t[32];\n", "strcpy(t, \"1<2&&3<2\");\nechoInt(evalBoolString(t));\n", "0\n"},
        {"char t[32];\n", "strcpy(t, \"1<2&3=3\");\nechoInt(evalBoolStringBasic(t));\n", "1\n"},
        {"char t[32];\n", "strcpy(t, \"1<2|3=4\");\nechoInt(evalBoolStringBasic(t));\n", "1\n"},
    };
    expectCases(cases);
}

// cos(180) is -1 only when the angle is read in degrees; in radians it would be about -0.6. An
// integer expression then follows in the same program, to show that the evaluator still works
// after the float call.
TEST(ScriptEvaluators, FloatStringTakesDegreesOnlyForTheCall)
{
    ScriptRunCapture r = run(program("char t[32];\nfloat f;\n", "",
                                     "strcpy(t, \"cos(180)\");\nf = evalFloatString(t);\nechoFloat(f);\n"
                                     "strcpy(t, \"3*2\");\nechoInt(evalIntString(t));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n6\n");
}

// A failed run-time compile does not end the calling program: compileCode returns 666,
// getCodeError returns 1 and copies the message, and OPEN carries on. The next successful compile
// clears that state, so getCodeError then returns 0 and leaves an empty text in e, which still
// held the old message.
TEST(ScriptCompileErrors, GetCodeErrorFollowsTheLastCompile)
{
    ScriptRunCapture r = run(program("char e[4096];\nchar small[8];\nint h;\n", "",
                                     "h = compileCode(\"broken\", \"\", \"return nosuchname\\n\");\n"
                                     "echoInt(h);\n"
                                     "echoInt(getCodeError(e));\n"
                                     "echoText(e);\n"
                                     "echoInt(getCodeError(small));\n"
                                     "echoInt(strlen(small));\n"
                                     "h = compileCode(\"fine\", \"\", \"return 1\\n\");\n"
                                     "echoInt(getCodeError(e));\n"
                                     "echoInt(strlen(e));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The output is split into lines because the wording of the error message is checked only in
    // part. The reads must stay in the order of the echoes in the script above, or each value is
    // compared with its neighbour's expectation.
    std::istringstream lines(r.output);
    std::string handle, failed, text, cut, cutLength, succeeded, length;
    std::getline(lines, handle);
    std::getline(lines, failed);
    std::getline(lines, text);
    std::getline(lines, cut);
    std::getline(lines, cutLength);
    std::getline(lines, succeeded);
    std::getline(lines, length);
    EXPECT_EQ(handle, "666");
    EXPECT_EQ(failed, "1");
    // The message itself, without the line and function prefixes.
    EXPECT_NE(text.find("nosuchname"), std::string::npos) << text;
    EXPECT_EQ(text.find("In line"), std::string::npos) << text;
    EXPECT_EQ(text.find("In function"), std::string::npos) << text;
    EXPECT_EQ(cut, "1");
    EXPECT_EQ(cutLength, "7");  // cut to the 8 bytes of the buffer
    EXPECT_EQ(succeeded, "0");
    EXPECT_EQ(length, "0");
}

TEST_F(TempFolder, TraceLinesGoToTheTraceFileOnlyWhileTheSwitchIsOn)
{
    // The process's own temporary folder comes back afterwards: later tests
    // of the same run keep their files under it.
    const char* tmp = std::getenv("TMPDIR");
    const bool hadTmp = tmp != nullptr;
    // Copied into a string before setenv, because the pointer from getenv may no longer be valid
    // once the environment changes.
    const std::string savedTmp = hadTmp ? tmp : "";
    // The trace file is looked up under TMPDIR, so pointing it at the test's folder gives a path
    // that is known and empty at the start.
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string body = "logi8(1, -1, 0, 0, 0, 0, 0, 1);\nlogi(5);\nlogs(\"hi\");\n";
    traceEnabled = false;
    // The run with the switch off has to come first: it shows that no file is created at all,
    // which could not be told apart once the second run had written one.
    EXPECT_EQ(run(program("", "", body)).exitCode, kScriptRunOk);
    struct stat st;
    EXPECT_NE(stat((dir + "KRU/kru_trace.txt").c_str(), &st), 0);
    traceEnabled = true;
    ScriptRunCapture r = run(program("", "", body));
    // The switch is a global, so it goes off again right after the run and later tests do not
    // write trace lines.
    traceEnabled = false;
    if (hadTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // logi8 writes one sign for each of its eight numbers between bars: o for 1, x for -1 and a
    // dot for 0, so 1, -1, five zeros and 1 become |ox.....o|. logi puts its number in brackets,
    // and logs writes the text as it is.
    EXPECT_EQ(readFile(dir + "KRU/kru_trace.txt"), "|ox.....o|\n(5)\nhi\n");
}

// ---- the main scene's program from a secondary scene ----

class MainClassCalls : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Secondary scenes compile their own programs,
    // so the runtime and the engine's link to the script bindings have to be in place before
    // secondarySceneFromText is called.
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
    }
    void TearDown() override
    {
        // The scenes are freed here, and the two globals that a test pointed at their machine and
        // scene are then set back, so that neither is left referring to a freed scene in the next
        // test.
        for (int n = 0; n < 3; ++n) freeSecondaryScene(n);
        mainScriptMachine = nullptr;
        currentScene = &mainScene;
    }
};

// Reads an int global straight from a machine by a linear search over its names. A null machine or
// an unknown name gives -99999, a value no test expects, so a missing global fails the comparison
// instead of passing as 0.
int intGlobal(ScriptMachine* m, const char* name)
{
    for (int i = 0; m && i < m->globalCount; ++i)
        if (m->globals[i].name && std::strcmp(m->globals[i].name, name) == 0) return m->globals[i].intValue;
    return -99999;
}

TEST_F(MainClassCalls, ASecondarySceneSeesTheMainProgramsGlobals)
{
    currentScene = &mainScene;
    // Scene 0 holds the program that plays the main scene's part.
    ASSERT_EQ(secondarySceneFromText(0,
                                     "int g = 40;\nint seen;\nint getG(int a)\n{\nseen = 1;\nreturn g + a;\n}\n"
                                     "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"),
              0);
    // This program has a g of its own with the value 1. If getG ran against the caller's globals
    // the result would be 1 + 3 = 4; the expected 43 is 40 + 3 from the g of scene 0.
    ASSERT_EQ(secondarySceneFromText(1,
                                     "int g = 1;\nint r;\nint none;\nvoid OPEN()\n{\n"
                                     "r = executeMainClassFunction(\"getG\", 3);\n"
                                     "none = executeMainClassFunction(\"nosuchfunction\", 3);\n}\n"
                                     "void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"),
              0);
    // Set only after both scenes exist, and taken from scene 0, so that executeMainClassFunction
    // called from scene 1 looks up its names in the program of scene 0.
    mainScriptMachine = secondarySceneAt(0)->machine;
    // A program that is no secondary scene's gets 0.
    ScriptRunCapture r = run(program("", "", "echoInt(executeMainClassFunction(\"getG\", 3));\n"));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    // Scene 1 is made current before its OPEN runs, since that OPEN makes the calls under test.
    currentScene = secondarySceneAt(1)->scene;
    EXPECT_EQ(secondarySceneOpen(1), 0);
    EXPECT_EQ(intGlobal(secondarySceneAt(1)->machine, "r"), 43);
    EXPECT_EQ(intGlobal(secondarySceneAt(1)->machine, "none"), 0);
    // getG also writes a global. Finding the 1 in the machine of scene 0 shows that writes, like
    // reads, go to the main program's variables.
    EXPECT_EQ(intGlobal(mainScriptMachine, "seen"), 1);
    // The call into the other program must leave the caller's scene current, or the rest of its
    // OPEN would act on the wrong scene.
    EXPECT_EQ(currentScene, secondarySceneAt(1)->scene);
}

// ---- linked lists ----

TEST(LinkedLists, AddDumpAndTheRemovalEdges)
{
    // Each case uses an array number of its own, because the arrays live in a table shared by the
    // whole process. In the first, array 3 has the lists 0 and 1, so adding to list 2 is ignored
    // and its length and dump are 0. In the third, 10 20 30 40 loses 40 at index 3, 10 at index
    // -2, and then 30 at index 1 of the remaining two, which leaves 20.
    const ScriptCase cases[] = {
        {"int a[4];\n",
         "allocateLinkedListArray(3, 2);\naddLinkedListArray(3, 1, 7);\naddLinkedListArray(3, 1, 9);\n"
         "addLinkedListArray(3, 2, 5);\n"
         "echoInt(dumpLinkedListArray(3, 1, \"a\"));\nechoInt(a[0]);\nechoInt(a[1]);\n"
         "echoInt(lengthLinkedListArray(3, 2));\nechoInt(dumpLinkedListArray(3, 2, \"a\"));\n",
         "2\n7\n9\n0\n0\n"},
        // del removes only the first occurrence; an absent value nothing; both -1
        {"int a[8];\n",
         "allocateLinkedListArray(4, 1);\naddLinkedListArray(4, 0, 1);\naddLinkedListArray(4, 0, 2);\n"
         "addLinkedListArray(4, 0, 1);\n"
         "echoInt(delLinkedListArray(4, 0, 1));\nechoInt(delLinkedListArray(4, 0, 77));\n"
         "echoInt(dumpLinkedListArray(4, 0, \"a\"));\nechoInt(a[0]);\nechoInt(a[1]);\n",
         "-1\n-1\n2\n2\n1\n"},
        // delindex: at the count nothing, at count - 1 the tail, at 0 or less the head
        {"int a[8];\n",
         "allocateLinkedListArray(5, 1);\naddLinkedListArray(5, 0, 10);\naddLinkedListArray(5, 0, 20);\n"
         "addLinkedListArray(5, 0, 30);\naddLinkedListArray(5, 0, 40);\n"
         "echoInt(delindexLinkedListArray(5, 0, 4));\nechoInt(lengthLinkedListArray(5, 0));\n"
         "delindexLinkedListArray(5, 0, 3);\ndelindexLinkedListArray(5, 0, -2);\n"
         "delindexLinkedListArray(5, 0, 1);\n"
         "echoInt(dumpLinkedListArray(5, 0, \"a\"));\nechoInt(a[0]);\n",
         "-1\n4\n1\n20\n"},
        // the offset form writes no further than the array; a number names a global
        {"int a[3];\nint b[2];\nint n;\n",
         "allocateLinkedListArray(6, 1);\naddLinkedListArray(6, 0, 1);\naddLinkedListArray(6, 0, 2);\n"
         "addLinkedListArray(6, 0, 3);\n"
         "echoInt(dumpOffsetLinkedListArray(6, 0, \"a\", 1));\nechoInt(a[0]);\nechoInt(a[1]);\nechoInt(a[2]);\n"
         "echoInt(dumpOffsetLinkedListArrayPtr(6, 0, 32769, 1));\nechoInt(b[1]);\n"
         "echoInt(dumpLinkedListArrayPtr(6, 0, 32770));\nechoInt(n);\n"
         "echoInt(dumpLinkedListArray(6, 0, \"nosuchvariable\"));\n"
         "echoInt(dumpLinkedListArray(200, 0, \"a\"));\n",
         "3\n0\n1\n2\n3\n1\n3\n0\n3\n0\n"},
        {"int a[3];\n",
         "allocateLinkedListArray(7, 1);\naddLinkedListArray(7, 0, 4);\nclearLinkedListArray(7, 0);\n"
         "echoInt(lengthLinkedListArray(7, 0));\n",
         "0\n"},
    };
    // In the fourth case the dumps return the length of the list, 3, even when less is written:
    // offset 1 in a[3] leaves a[0] at 0 and drops the last value, the plain int n stays 0, and an
    // unknown variable name still gives 3. Only array number 200 gives 0. The numbers count the
    // globals from 32768, so 32769 is b and 32770 is n.
    expectCases(cases);
    // The lists outlive the script runs that filled them. Emptying the table keeps them out of
    // later tests, above all the file test, whose byte counts depend on which arrays exist.
    for (int slot = 0; slot < 128; slot++) freeLinkedListSlot(slot);
}

TEST_F(TempFolder, LinkedListFileRoundTripAndTheEmptyFile)
{
    // fileOpen resolves its bare names under this prefix, so the files the script writes land in
    // the test's folder, where readFile and writeFile reach them.
    snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    // The first file has to describe an empty table, so arrays left by any earlier test are
    // dropped before the script runs.
    for (int slot = 0; slot < 128; slot++) freeLinkedListSlot(slot);
    // The array is freed between writing and reading, so the 5 and 6 dumped at the end can only
    // come from the file. The file is a run of 4-byte integers: the number of arrays, then for
    // each array its list count, and for each list its length and values. That makes 129 * 4 = 516
    // bytes when empty and (129 + 2 + 2) * 4 = 532 with two lists and two values.
    ScriptRunCapture r = run(program("int f;\nint a[4];\n", "",
                                     "f = fileOpen(\"empty.bin\", 1);\nechoInt(fileWriteLinkedLists(f));\n"
                                     "fileClose(f);\n"
                                     "allocateLinkedListArray(2, 2);\naddLinkedListArray(2, 1, 5);\n"
                                     "addLinkedListArray(2, 1, 6);\n"
                                     "f = fileOpen(\"lists.bin\", 1);\nechoInt(fileWriteLinkedLists(f));\n"
                                     "fileClose(f);\n"
                                     "freeLinkedListArray(2);\n"
                                     "f = fileOpen(\"lists.bin\", 2);\nfileReadLinkedLists(f);\nfileClose(f);\n"
                                     "echoInt(dumpLinkedListArray(2, 1, \"a\"));\nechoInt(a[0]);\nechoInt(a[1]);\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // 129 integers when empty; two lists and two values more after.
    EXPECT_EQ(r.output, "516\n532\n2\n5\n6\n");
    EXPECT_EQ(readFile(dir + "empty.bin").size(), 516u);

    // Cut files and impossible counts stop without a crash.
    std::string full = readFile(dir + "lists.bin");
    // The second value of list 1 of array 2 lies at bytes 28 to 31.
    std::string cut = full.substr(0, 30);
    // Byte 30 falls in the middle of the integer holding the 6, so the reader finds the list's
    // length of 2 but only one whole value.
    writeFile(dir + "cut.bin", cut);
    std::string big = full;
    int32_t huge = 0x7fffffff;
    // Offset 12 follows from the layout: the array count at 0, the list counts of arrays 0 and 1
    // at 4 and 8, then that of array 2.
    memcpy(&big[12], &huge, 4);  // the list count of array 2
    writeFile(dir + "big.bin", big);
    std::string many = full;
    int32_t arrays = 129;
    // One more than the 128 arrays of the table. The reader has to refuse this count before it
    // changes any array.
    memcpy(&many[0], &arrays, 4);
    writeFile(dir + "many.bin", many);
    // Array 9 is allocated just before many.bin is read, as a witness. Its list 0 is empty at
    // first and takes a value afterwards, giving 0 and then 1; had the read dropped the array, the
    // add would have been ignored and the second length would be 0 as well.
    r = run(program("int f;\nint a[4];\n", "",
                    "f = fileOpen(\"cut.bin\", 2);\nechoInt(fileReadLinkedLists(f));\nfileClose(f);\n"
                    "echoInt(dumpLinkedListArray(2, 1, \"a\"));\n"
                    "f = fileOpen(\"big.bin\", 2);\nechoInt(fileReadLinkedLists(f));\nfileClose(f);\n"
                    "allocateLinkedListArray(9, 1);\n"
                    "f = fileOpen(\"many.bin\", 2);\nechoInt(fileReadLinkedLists(f));\nfileClose(f);\n"
                    "echoInt(lengthLinkedListArray(9, 0));\naddLinkedListArray(9, 0, 1);\n"
                    "echoInt(lengthLinkedListArray(9, 0));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // the cut file keeps the first value of the list it broke in; a file of
    // 129 arrays changes nothing
    EXPECT_EQ(r.output, "0\n1\n0\n0\n0\n1\n");
    for (int slot = 0; slot < 128; slot++) freeLinkedListSlot(slot);
}

// ---- machine states in memory ----

const char* const kStateGlobals = "int i;\nfloat x;\nchar t[16];\nint a[3];\nint keep;\n";

// The stream goes into a local char* that the natives are given by name, so one byte is enough to
// start with although the stream is far longer. The three rounds differ in what is left out:
// nothing, then i and keep while writing, then x while reading.
TEST(MemoryStates, RoundTripAndTheWithoutList)
{
    // In the second round the stream holds x = 1.5 but not i or keep, so after all three are
    // overwritten the read brings x back to 1.5 and leaves both ints at 9. The third stream holds
    // i = 9 and x = 1.5; reading it without x turns i from 5 back to 9 and leaves x at 3.
    ScriptRunCapture r = run(program(std::string(kStateGlobals) + "char l[16];\n", "",
                                     "char *s;\nint n;\ns = malloc(1);\n"
                                     "i = 7;\nx = 1.5;\nstrcpy(t, \"hey\");\na[2] = 4;\nkeep = 3;\n"
                                     "n = memWriteMachineStateZlib(\"s\");\nechoInt(n);\n"
                                     "i = 0;\nx = 0;\nstrcpy(t, \"no\");\na[2] = 0;\nkeep = 0;\n"
                                     "echoInt(memReadMachineStateZlib(\"s\"));\n"
                                     "echoInt(i);\nechoFloat(x);\nechoText(t);\nechoInt(a[2]);\nechoInt(keep);\n"
                                     // a ';' in a text literal would end the statement: the list is made
                                     "strcpy(l, \"i?keep\");\nl[1] = 59;\n"
                                     "n = memWriteMachineStateZlibWWithout(\"s\", l);\n"
                                     "i = 9;\nkeep = 9;\nx = 2;\n"
                                     "echoInt(memReadMachineStateZlib(\"s\"));\n"
                                     "echoInt(i);\nechoInt(keep);\nechoFloat(x);\n"
                                     "n = memWriteMachineStateZlib(\"s\");\n"
                                     "i = 5;\nx = 3;\n"
                                     "echoInt(memReadMachineStateZlibWithout(\"s\", \"x\"));\n"
                                     "echoInt(i);\nechoFloat(x);\n"
                                     // only a local char* holds the stream
                                     "echoInt(memWriteMachineStateZlib(\"t\"));\n"
                                     "echoInt(memReadMachineStateZlib(\"nosuchlocal\"));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The stream: a count and five records of a 128-byte name, kind and size
    // and the value (a zlib stream with its length for the two arrays).
    const std::string rest = "0\n7\n1.5\nhey\n4\n3\n0\n9\n9\n1.5\n0\n9\n3\n-1\n-1\n";
    // Guards the two checks below: std::stoi and substr need a first line with a number and
    // something after it.
    ASSERT_GT(r.output.size(), rest.size());
    // The first line is the stream's length, which varies with how well the arrays compress, so it
    // only gets a lower bound; the remaining lines are compared exactly.
    EXPECT_GT(std::stoi(r.output), 4 + 5 * 136);
    EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), rest);
}

// Offset 4 is just past the 4-byte count, where the name of the first record starts, and the
// written integer covers the four letters of gone. The same stream is read twice, which works
// because reading does not use it up.
TEST(MemoryStates, AMissingGlobalAndAGrownText)
{
    // The first record's name is changed in the stream, so it names no global.
    ScriptRunCapture r = run(program("int gone;\nint i;\nchar *grown;\n", "",
                                     "char *s;\nint n;\ns = malloc(1);\n"
                                     "gone = 1;\ni = 2;\ngrown = malloc(4);\nstrcpy(grown, \"ab\");\n"
                                     "n = memWriteMachineStateZlib(\"s\");\n"
                                     "bufferSetInt(\"s\", 4, 2054847098);\n"
                                     "gone = 7;\ni = 5;\n"
                                     "echoInt(memReadMachineStateZlib(\"s\"));\nechoInt(gone);\nechoInt(i);\n"
                                     "grown = malloc(64);\nstrcpy(grown, \"a much longer text\");\n"
                                     "echoInt(memReadMachineStateZlib(\"s\"));\nechoText(grown);\n"
                                     // a stream cut to its count alone restores nothing
                                     "s = malloc(4);\n"
                                     "echoInt(memReadMachineStateZlib(\"s\"));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The 666 reports the record without a global: gone keeps its 7, yet the record after it is
    // still applied and i returns to 2. The -1 reports that grown now has another size than when
    // it was saved; its old text ab is restored all the same.
    EXPECT_EQ(r.output, "666\n7\n2\n-1\nab\n0\n");
}

// ---- folders and package headers ----

TEST(Folders, PathSplitsWithTheirSwappedNames)
{
    // getDirectoryFromPath gives the part after the last separator and getFileFromPath the part
    // before it, with backslashes turned into slashes. Without a separator the first has no folder
    // to skip but still drops one letter, so name.txt gives ame.txt, and the second gives an empty
    // text. The last case shows the cut to the target's size: o[4] holds abc and the terminator.
    const ScriptCase cases[] = {
        {"char o[64];\n", "getDirectoryFromPath(\"a\\b\\c.txt\", o);\nechoText(o);\n", "c.txt\n"},
        {"char o[64];\n", "getFileFromPath(\"a\\b\\c.txt\", o);\nechoText(o);\n", "a/b\n"},
        {"char o[64];\n", "getFileFromPath(\"name.txt\", o);\nechoInt(strlen(o));\n", "0\n"},
        {"char o[64];\n", "getDirectoryFromPath(\"name.txt\", o);\nechoText(o);\n", "ame.txt\n"},
        {"char o[4];\n", "getDirectoryFromPath(\"x/abcdefgh\", o);\nechoText(o);\n", "abc\n"},
    };
    expectCases(cases);
}

TEST_F(TempFolder, MkdirMakesTheFolderUnderTheCurrentPathThroughTheConfinement)
{
    // The folder KRU below XDG_DATA_HOME is one that confined scripts may write to. Pointing the
    // variable at the test's folder puts that place under the test's control.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::string data = dir + "KRU";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    std::string outside = dir + "outside";
    // The forbidden folder really exists, so when mkdir fails below it, a missing parent cannot be
    // the cause.
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ScriptRunCapture r = run(program("", "", "setCurrentPath(\"" + data + "\");\nmkdir(\"made\");\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    struct stat st;
    EXPECT_EQ(stat((data + "/made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // setCurrentPath stores the path without adding a slash, yet mkdir still makes data/made and
    // not a sibling named KRUmade.
    EXPECT_EQ(std::string(packageFilePrefix), data);
    // A downloaded scene may not make folders outside its folders.
    setScriptWritesConfined(true);
    // Both attempts are made in one confined run: the refused folder does not end the script, and
    // the allowed one after it is still made.
    r = run(program("", "",
                    "setCurrentPath(\"" + outside +
                        "\");\nmkdir(\"no\");\n"
                        "setCurrentPath(\"" +
                        data + "\");\nmkdir(\"yes\");\n"));
    setScriptWritesConfined(false);
    unsetenv("XDG_DATA_HOME");
    EXPECT_NE(stat((outside + "/no").c_str(), &st), 0);
    EXPECT_EQ(stat((data + "/yes").c_str(), &st), 0);
}

// A package header with a text block and a PNG preview of `previewLength`
// bytes as its stored length (the bytes themselves are those of the image).
std::string headerPackage(const std::string& text, int32_t storedLength)
{
    // The package consists of the header bytes, a text block of fixed size padded with zeros, the
    // preview's length as four bytes, and the PNG itself. A storedLength of 0 stands for the real
    // length of the PNG; another value is written as given, so a test can store a length that does
    // not match the bytes. The text must be no longer than kSceneHeaderTextSize, as it is copied
    // over the block without a check.
    PackageHeader h{};
    memcpy(&h.magic, kPackageMagic, 4);
    h.textBlockPresent = 1;
    h.previewPresent = 1;
    uint8_t bytes[kPackageHeaderBytes];
    packageHeaderToBytes(h, bytes);
    std::string out((const char*)bytes, sizeof bytes);
    std::string block(kSceneHeaderTextSize, '\0');
    memcpy(&block[0], text.data(), text.size());
    out += block;
    ImageBuffer image{};
    image.width = 3;
    image.height = 2;
    // Four bytes for each of the 3 x 2 pixels, zeroed, although the encoder called below writes
    // the RGB form. The caller owns this buffer and frees it once the PNG is made.
    image.pixels = (unsigned char*)calloc(3 * 2, 4);
    image.pixels[0] = 255;
    std::vector<unsigned char> png(4096);
    size_t n = 0;
    encodePNGMemoryRgb(&image, 0, png.data(), png.size(), &n);
    free(image.pixels);
    if (storedLength == 0) storedLength = (int32_t)n;
    out.append((const char*)&storedLength, 4);
    out.append((const char*)png.data(), n);
    return out;
}

TEST_F(TempFolder, KruLoadHeaderReadsTextAndPreviewOfAnotherPackage)
{
    snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    writeFile(dir + "h.kru", headerPackage("made here", 0));
    // The stored length is far beyond the end of the file. The text must still arrive and the call
    // still return 1.
    writeFile(dir + "long.kru", headerPackage("long preview", 0x7ffffff0));
    writeFile(dir + "short.kru", std::string(100, 'K'));
    // Loading the header of another package must not overwrite the running scene's own header
    // text, so that text is kept for a comparison at the end. There may be no current scene, and
    // then there is nothing to compare.
    const std::string own = currentScene ? std::string(currentScene->headerText) : std::string();
    // The last four calls each fail for a different reason and give 0: the target is an int and
    // not a text, the file is only 100 bytes long, the file does not exist, and 64 is refused as
    // an image number.
    ScriptRunCapture r = run(program("char t[64];\nint i;\n", "",
                                     "echoInt(kruLoadHeader(\"h.kru\", 5, \"t\"));\nechoText(t);\n"
                                     "echoInt(valueImageW(5));\n"
                                     "echoInt(kruLoadHeaderFullPath(\"" +
                                         dir +
                                         "long.kru\", 6, \"t\"));\nechoText(t);\n"
                                         "echoInt(kruLoadHeader(\"h.kru\", 5, \"i\"));\n"
                                         "echoInt(kruLoadHeader(\"short.kru\", 5, \"t\"));\n"
                                         "echoInt(kruLoadHeader(\"nosuchfile.kru\", 5, \"t\"));\n"
                                         "echoInt(kruLoadHeader(\"h.kru\", 64, \"t\"));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "1\nmade here\n3\n1\nlong preview\n0\n0\n0\n0\n");
    // Looked at after the failed calls, three of which also named image 5: it still holds the 3 x
    // 2 preview.
    ImageBuffer* image = scriptImageAt(5);
    ASSERT_NE(image->pixels, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    if (currentScene) {
        EXPECT_EQ(std::string(currentScene->headerText), own);
    }
    // Script images belong to the process and not to one run, so they are released before the next
    // test.
    freeAllScriptImages();
}

TEST_F(TempFolder, KruLoadHeaderOfAPackageWrittenByTheTool)
{
    std::string source = dir + "s.txt";
    writeFile(source, "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    // KRU_PACK is a string literal set by the build, so it joins the literals around it. The
    // quotes keep the paths whole for the shell.
    const std::string command =
        "'" KRU_PACK "' --unchecked-script -o '" + dir + "p.kru' --script '" + source + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    // t starts as "old" so that a length of 0 proves that the call wrote an empty text, and did
    // not merely leave the variable alone.
    ScriptRunCapture r = run(program("char t[64];\n", "",
                                     "strcpy(t, \"old\");\n"
                                     "echoInt(kruLoadHeader(\"p.kru\", 7, \"t\"));\nechoInt(strlen(t));\n"
                                     "echoInt(valueImageW(7));\n"));
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // No text block and no preview: an empty text and the blank 16 x 16 image.
    EXPECT_EQ(r.output, "1\n0\n16\n");
    freeAllScriptImages();
}

// ---- packages a script wrote ----

TEST_F(TempFolder, APackageAScriptWroteStartsWithItsWritesConfined)
{
    // executeKRU only records a request, and the confinement it implies takes effect in
    // applyPackageStartConfinement, which the test calls itself in place of a real scene start.
    // The steps depend on each other: each start inherits the switch and the marks left by the one
    // before.
    snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    char savedFolder[kEnginePathSize];
    // The package folder is a global that other tests may rely on, so it is kept and put back at
    // the end.
    memcpy(savedFolder, packageFolder, sizeof savedFolder);
    // The folder is stored without its closing slash, which is why the last character of dir is
    // cut off.
    snprintf(packageFolder, sizeof packageFolder, "%s", dir.substr(0, dir.size() - 1).c_str());
    char other[] = "/tmp/kru-services-other-XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    const std::string outside = other;
    // Written by the test and not by a script, so it counts as a shipped package. It is only
    // requested and not opened here, so its content does not matter.
    writeFile(dir + "shipped.kru", "KRU");
    // Used by both runs, so the same statements show the difference: the local scene gets file
    // handle 0, the confined one gets -1.
    const std::string writeOutside = "f = fileOpenPath(\"" + outside + "/w.txt\", 1);\nechoInt(f);\nfileClose(f);\n";
    // A local scene writes outside its folders, then writes a package and starts it.
    ScriptRunCapture r = run(program("int f;\n", "",
                                     writeOutside + "f = fileOpen(\"dl.kru\", 1);\nfileClose(f);\n"
                                                    "executeKRU(\"dl.kru\");\n"));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(engineRequest.load(), kRequestPackage);
    EXPECT_FALSE(scriptWritesConfined());  // the local scene plays on as it was
    applyPackageStartConfinement();        // the scene start of the written package
    EXPECT_TRUE(scriptWritesConfined());
    // The file of the permitted run is removed so that its absence after the second run proves
    // that the write was refused.
    std::remove((outside + "/w.txt").c_str());
    r = run(program("int f;\n", "", writeOutside + "f = fileOpen(\"inside.txt\", 1);\nechoInt(f);\nfileClose(f);\n"));
    EXPECT_EQ(r.output, "-1\n0\n") << r.errors;
    struct stat st;
    EXPECT_NE(stat((outside + "/w.txt").c_str(), &st), 0);
    // Every package a downloaded scene starts stays confined, even a shipped one.
    run(program("", "", "executeKRU(\"shipped.kru\");\n"));
    // The switch is turned off between the request and the start. That it comes on again shows
    // that the confinement was noted when the confined scene called executeKRU, and is not just
    // the old state carried over.
    setScriptWritesConfined(false);
    applyPackageStartConfinement();
    EXPECT_TRUE(scriptWritesConfined());
    // A local scene starting a shipped package keeps confinement off.
    setScriptWritesConfined(false);
    run(program("", "", "executeKRU(\"shipped.kru\");\n"));
    applyPackageStartConfinement();
    EXPECT_FALSE(scriptWritesConfined());
    // Nothing in the test carries out the requested start, so the request is withdrawn before
    // another test can find it.
    engineRequest.store(kRequestNone);
    memcpy(packageFolder, savedFolder, sizeof savedFolder);
    std::string cmd = "rm -rf '" + outside + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
