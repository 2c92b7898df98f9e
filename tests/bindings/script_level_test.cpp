// The binding table seen from scripts, through the script runner: the
// constant globals and their aliases, the platform queries, the clash of a
// program's names with the table's globals, the run-time compile natives,
// and the kru-script tool's exit codes and back-end switch (in child processes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/script_runner.h"
#include "bindings/native_records.h"
#include "bindings/script_bindings.h"
#include "script/trees/script_arith.h"

namespace {

// A program whose LOOP() is `body`, with `globals` before it.
std::string program(const std::string& globals, const std::string& body)
{
    return globals + "void OPEN()\n{\n}\nvoid LOOP()\n{\n" + body + "}\nvoid CLOSE()\n{\n}\n";
}

class ScriptLevel : public ::testing::Test {
protected:
    static ScriptRunCapture run(const std::string& text)
    {
        ScriptRunCapture r = runScriptCaptured(text);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r;
    }
};

TEST_F(ScriptLevel, PiIsTheTablesOwnFloat)
{
    // 0x40490FDA is 3.14159250259...; the engine's math pi 0x40490FDB would print 3.1415927.
    ScriptRunCapture r = run(program("char *s;\n", "s = malloc(32);\nsprintf(s, \"%.7f\", PI);\nechoText(s);\n"));
    EXPECT_EQ(r.output, "3.1415925\n");
}

TEST_F(ScriptLevel, ConstantsAndAliases)
{
    // ALWAYS is 258 (its second record is never reached by name); MULTIPLE and
    // WATERBUMP are one variable, whose start value 2 is put back at the end.
    ScriptRunCapture r = run(program("",
                                     "echoInt(ALWAYS);\n"
                                     "echoInt(MULTIPLE);\n"
                                     "MULTIPLE = 5;\n"
                                     "echoInt(WATERBUMP);\n"
                                     "WATERBUMP = 7;\n"
                                     "echoInt(MULTIPLE);\n"
                                     "MULTIPLE = 2;\n"
                                     "echoInt(WATERBUMP);\n"));
    EXPECT_EQ(r.output, "258\n2\n5\n7\n2\n");
}

TEST_F(ScriptLevel, PlatformQueries)
{
    ScriptRunCapture r = run(program("int p;\n",
                                     "p = isWindows();\nechoInt(p);\n"
                                     "p = isLinux();\nechoInt(p);\n"
                                     "p = isVR();\nechoInt(p);\n"
                                     "echoInt(isWindows() + isVR());\n"));
    EXPECT_EQ(r.output, "1\n0\n0\n1\n");
}

TEST_F(ScriptLevel, NamesOfTheTablesGlobalsAreRefused)
{
    struct Case {
        std::string text;
        const char* detail;
    };
    const Case cases[] = {
        {program("int PI = 3;\n", ""), "\"PI\""},
        {program("float GLOW;\n", ""), "\"GLOW\""},
        {"void OPEN()\n{\n}\nvoid LOOP()\n{\nint KEY;\nKEY = 1;\n}\nvoid CLOSE()\n{\n}\n",
         "variable \"KEY\" in function \"LOOP\""},
    };
    for (const Case& c : cases) {
        ScriptRunCapture r = runScriptCaptured(c.text);
        EXPECT_EQ(r.exitCode, kScriptRunCompileErrors) << c.detail;
        EXPECT_NE(r.errors.find("redefinition of variable (conflict with constants)"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(c.detail), std::string::npos) << r.errors;
    }
}

// Code texts end their statements with a line break: an assignment's value
// is cut at its first ';', even inside a text literal.
// Functions compiled at run time take the table slots after the linked ones:
// the list holds the 2,976 natives of the table and the runner's four.
TEST_F(ScriptLevel, CompileCodeGivesTheHandleOfTheNewFunction)
{
    const int firstFree = kScriptNativeCount + 4;
    ScriptRunCapture r = run(program("int h;\n",
                                     "h = compileCode(\"twice\", \"int v\", \"return v*2\\n\");\n"
                                     "echoInt(h);\n"
                                     "h = compileCode(\"twice\", \"int v\", \"return v*3\\n\");\n"
                                     "echoInt(h);\n"
                                     "h = compileCode(\"other\", \"\", \"return 1\\n\");\n"
                                     "echoInt(h);\n"
                                     "h = compileCode(\"broken\", \"\", \"return nosuchname\\n\");\n"
                                     "echoInt(h);\n"));
    std::ostringstream expected;
    expected << 65536 + firstFree << "\n" << 65536 + firstFree << "\n" << 65536 + firstFree + 1 << "\n666\n";
    EXPECT_EQ(r.output, expected.str());
}

TEST_F(ScriptLevel, ExecuteCodeRunsTheFunctionWithItsArguments)
{
    std::string params13, params14;
    for (int i = 1; i <= 14; ++i) {
        std::string item = (i > 1 ? "," : "") + std::string("int a") + std::to_string(i);
        if (i <= 13) params13 += item;
        params14 += item;
    }
    ScriptRunCapture r = run(program("int n;\nfloat f;\n",
                                     "n = executeCode(\"twice\", \"int v\", \"return v*2\\n\", 21);\n"
                                     "echoInt(n);\n"
                                     "n = executeCode(\"twice\", \"int v\", \"return v*2\\n\", 4);\n"
                                     "echoInt(n);\n"
                                     "f = executeCodeFloat(\"half\", \"float v\", \"return v/2\\n\", 5);\n"
                                     "echoFloat(f);\n"
                                     "n = executeCode(\"sum13\", \"" +
                                         params13 +
                                         "\", \"return a1+a13\\n\", "
                                         "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);\n"
                                         "echoInt(n);\n"
                                         "n = executeCode(\"many\", \"" +
                                         params14 +
                                         "\", \"return 7\\n\");\n"
                                         "echoInt(n);\n"
                                         "n = executeCode(\"broken\", \"\", \"return nosuchname\\n\");\n"
                                         "echoInt(n);\n"
                                         "n = executeCode(1, 2, 3);\n"
                                         "echoInt(n);\n"));
    // 13 parameters fill cells 3 to 15; 14 would read past the 16 cells and are refused.
    EXPECT_EQ(r.output, "42\n8\n2.5\n14\n-1\n-1\n-1\n");
}

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the tool on `script`; in `folder` when one is given, else in the
// test's working folder.
ToolRun runTool(const std::string& script, const std::string& options = "", const std::string& folder = "")
{
    // CTest runs the cases as parallel processes: each gets files of its own.
    std::string base = ::testing::TempDir() + "/kru_script_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(base + ".kru", std::ios::binary) << script;
    std::string command = (folder.empty() ? std::string() : "cd '" + folder + "' && ") + "'" + KRU_SCRIPT_TOOL + "' " +
                          options + " '" + base + ".kru' >'" + base + ".out' 2>'" + base + ".err'";
    int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(base + ".out"), readFile(base + ".err")};
    std::remove((base + ".kru").c_str());
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

TEST(ScriptLevelTool, ExitCodesOfTheTool)
{
    ToolRun ok = runTool(program("", "echoInt(ALWAYS);\n"));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "258\n");
    ToolRun errors = runTool(program("int PI;\n", ""));
    EXPECT_EQ(errors.exitCode, 1);
    EXPECT_NE(errors.err.find("redefinition of variable (conflict with constants)"), std::string::npos);
    int status = std::system((std::string("'") + KRU_SCRIPT_TOOL + "' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// kru-script has no GL context: the drawing natives whose device work makes
// GL objects, programs, bindings or draws (vertex buffers, effect programs,
// render states, draws) return as the others do, the device keeping its
// records without GL, and the program goes on.
TEST(ScriptLevelTool, DrawingNativesReturnWithoutAGLContext)
{
    const char* const globals = "vector v = {1, 1, 1};\nchar s[64];\n";
    const char* const calls[] = {
        "calculateExposition(1);",
        "createShaderFromString(1, s);",
        "createShaderFromStringNormal(1, s);",
        "createShaderFromStringMorph(1, s);",
        "createShaderFromStringTree(1, s);",
        "createShaderFromStringQuads(1, s);",
        "drawCircleSolid(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);",
        "drawLineStrength(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);",
        "drawLineStrengthTwo(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);",
        "fxDrawBubble(v, 1.0, v, v, v, 1.0, 1);",
        "fxDrawBubbleXYZ(v, v, v, v, v, 1.0, 1);",
        "fxDrawSmoky(v, v, v, v, v, 1.0, 1);",
        "fxDrawChocWave(v, v, v, v, v, 1.0, 1);",
        "heightmapSceneDraw(1.0, 1.0, v, 1.0, 1.0, 1);",
        "getGFLOPS();",
        "quadExposure(1, 1, 1, 1, 1, 1.0, 1.0);",
        "QuadExposure(1, 1, 1, 1, 1, 1.0, 1.0);",
        "quadFSRExposure(1, 1, 1, 1, 1, 1.0, 1.0, 1.0);",
        "QuadFSRExposure(1, 1, 1, 1, 1, 1.0, 1.0, 1.0);",
        "quadFSR(1, 1, 1, 1, 1, 1.0);",
        "QuadFSR(1, 1, 1, 1, 1, 1.0);",
        "quadFSRDim(1, 1, 1, 1, 1, 1.0);",
        "QuadFSRDim(1, 1, 1, 1, 1, 1.0);",
        "quadMerge8x16y(1, 1, 1.0);",
        "renderDrawGlowSurface(1, 1, 1);",
        "renderDrawGlowSurfacePow2(1, 1, 1);",
        "restoreRenderTarget();",
        "setTextureOff();",
        // A metaball surface built into its vertex buffer, then drawn.
        "metaballReset(0, 0, 0, 10);\nmetaballAdd(0, 0, 0, 1);\nmetaballCalculate(1, 2, 0);\nmetaballDraw(1);",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        ToolRun run = runTool(program(globals, std::string(call) + "\nechoText(\"after\");\n"), "--frames 2");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "after\nafter\n");
    }
}

// --native-code runs the program on the native-code back end: the same
// output, except where that back end is documented to differ (the sine of an
// int variable comes from the FPU's fsin instead of the refined parabola).
TEST(ScriptLevelTool, NativeCodeOptionSelectsTheNativeBackEnd)
{
    const std::string script =
        program("int i = 10;\nfloat s;\n", "s = i * 0.5 + 2;\nechoFloat(s);\nechoInt(sin(i) * 1000);\n");
    ToolRun lists = runTool(script);
    ToolRun native = runTool(script, "--native-code");
    ASSERT_EQ(lists.exitCode, 0) << lists.err;
    ASSERT_EQ(native.exitCode, 0) << native.err;
    // sin(10) is -0.5440211: fsin gives it, the refined parabola comes close.
    const float refined = fastSinRefined(10.0f);
    EXPECT_EQ(lists.out, "7\n" + std::to_string(static_cast<int>(refined * 1000)) + "\n");
    EXPECT_EQ(native.out, "7\n" + std::to_string(static_cast<int>(std::sin(10.0f) * 1000)) + "\n");
}

// The tool's package folder is the current folder, or the folder
// --package-dir names: the three headers patternSaveShape writes land there
// (a 200 x 100 drawing normalised by its larger extent), never at the root.
TEST(ScriptLevelTool, PackageFolderIsTheCurrentOneOrTheNamedOne)
{
    const std::string script =
        "vector S[2];\nvector E[2];\nvoid OPEN()\n{\n"
        "S[0].x=50;S[0].y=20;E[0].x=250;E[0].y=20;S[1].x=250;S[1].y=20;E[1].x=250;E[1].y=120;\n"
        "patternRegister(\"S\",\"E\");\nechoInt(patternSaveShape(2,7,3));\n}\n"
        "void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    const std::string root = ::testing::TempDir() + "/kru_script_package_" + std::to_string(getpid());
    const std::string named = root + "/named", current = root + "/current";
    for (const std::string& f : {root, named, current}) ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
    const ToolRun withOption = runTool(script, "--package-dir '" + named + "'");
    const ToolRun inFolder = runTool(script, "", current);
    for (const ToolRun& run : {withOption, inFolder}) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "0\n");
    }
    for (const std::string& f : {named, current}) {
        EXPECT_EQ(readFile(f + "/file_7.h"),
                  "int basedata_7[2]={ 3, 2 };\nfloat vects_7[2][4]={\n"
                  "{0.000,0.000,1.000,0.000},\n{1.000,0.000,1.000,0.500}\n};\n")
            << f;
        EXPECT_EQ(readFile(f + "/fileheader.h"), "\t\t#include \"numbs/file_7.h\"\n") << f;
        EXPECT_EQ(readFile(f + "/fileheaderproc.h"), "\t\tregisterkey(7,basedata_7,vects_7);\n") << f;
        for (const char* name : {"/file_7.h", "/fileheader.h", "/fileheaderproc.h"}) std::remove((f + name).c_str());
        rmdir(f.c_str());
    }
    // A folder that is not there is a usage error.
    const ToolRun missing = runTool(script, "--package-dir '" + root + "/none'");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--package-dir"), std::string::npos) << missing.err;
    rmdir(root.c_str());
}

}  // namespace
