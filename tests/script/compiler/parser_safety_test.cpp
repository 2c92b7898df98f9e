// Limits and unsafe input: table limits, long lines, include loading and
// refusals, runaway includes, unknown structure types, silent-mode failures,
// run-time compiles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/package_files.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"
#include "scene/scene_includes.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "script/compiler/script_structs.h"

namespace {

// Runs one complete parse in its constructor and keeps what the tests look at. The machine lives
// as long as the object, so pointers into p.m are valid until the end of the test.
struct Parse {
    ScriptMachine* m = newScriptMachine();
    bool ok = false;
    std::vector<std::string> messages;
    explicit Parse(const std::string& text, int mode = kCompileReportCollect)
    {
        setCompileReportMode(mode);
        startCompileReport("");
        clearCompileMessages();
        ok = compileScriptText(m, text.c_str());
        // Copies the texts, because the shared message list is cleared right after the loop and is
        // used again by the next parse.
        for (int i = 0; i < compileMessages.count; ++i) messages.push_back(compileMessageAt(i));
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    ~Parse() { deleteScriptMachine(m); }
    int count(const char* sub) const
    {
        int n = 0;
        // Adds one for each message that contains the text, however often it occurs in that
        // message.
        for (const auto& s : messages) n += s.find(sub) != std::string::npos;
        return n;
    }
};

TEST(ParserLimits, LocalsBeyond128AreReported)
{
    std::string body = "void f()\n{\n";
    // One declaration more than the table holds, so exactly one is reported and the count stays at
    // 128.
    for (int i = 0; i < 129; ++i) body += "int v" + std::to_string(i) + ";\n";
    body += "}\n";
    Parse p(body);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.count("Maximum number of variables."), 1);
    ASSERT_NE(p.m->firstFunction, nullptr);
    EXPECT_EQ(p.m->firstFunction->localCount, 128);
}

TEST(ParserLimits, GlobalsBeyond128AreReported)
{
    std::string text;
    for (int i = 0; i < 130; ++i) text += "float g" + std::to_string(i) + ";\n";
    Parse p(text);
    EXPECT_EQ(p.count("Maximum number of variables."), 2);
    EXPECT_EQ(p.m->globalCount, 128);
}

TEST(ParserLimits, SeventeenParametersAreRefused)
{
    // 17 is the first refused count. The second half of the test checks the limit from below: with
    // 16 the function is accepted and the last slot, index 15, is filled.
    std::string params;
    for (int i = 0; i < 17; ++i) params += std::string(i ? "," : "") + "float p" + std::to_string(i);
    Parse p("void f(" + params + ")\n{\n}\n");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.count("error defining function..."), 1);
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += std::string(i ? "," : "") + "float p" + std::to_string(i);
    Parse q("void f(" + sixteen + ")\n{\n}\n");
    EXPECT_TRUE(q.ok);
    ASSERT_NE(q.m->firstFunction, nullptr);
    EXPECT_EQ(q.m->firstFunction->paramCount, 16);
    EXPECT_EQ(q.m->firstFunction->params[15].type, kVarFloat);
}

TEST(ParserLimits, OverlongLineIsReportedNotOverrun)
{
    Parse p("int a" + std::string(400, 'b') + ";\n");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.count("line too long"), 1);
    // The same check for a statement inside a function body, where the overlong part is the
    // assigned number.
    Parse q("void f()\n{\nx = " + std::string(600, '1') + ";\n}\n");
    EXPECT_GE(q.count("line too long"), 1);
}

TEST(ParserLimits, LinesBeyond8192AreReportedOncePerStatement)
{
    std::string body = "void f()\n{\n";
    // Each statement takes one line of the function, so the 8193rd is the first that does not fit
    // and gives the single report.
    for (int i = 0; i < 8193; ++i) body += "x=1;\n";
    body += "}\n";
    Parse p(body);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.count("Maximum number of lines in a function reached."), 1);
    ASSERT_NE(p.m->firstFunction, nullptr);
    EXPECT_EQ(p.m->firstFunction->lineCount, 8192);
}

TEST(ParserLimits, StructuresBeyond128AreReported)
{
    std::string text;
    // A new machine already holds four structures, so 124 of these 126 fit into the 128 entries
    // and two are reported. The same four entries explain why the first user structure has index 4
    // in StructNestingAndParameterCells.
    for (int i = 0; i < 126; ++i) text += "struct s" + std::to_string(i) + "\n{\nint a;\n}\n";
    Parse p(text);
    EXPECT_EQ(p.m->structCount, 128);
    EXPECT_EQ(p.count("Maximum number of structures."), 2);
}

TEST(ParserLimits, DeepNestingIsReported)
{
    std::string body = "void f()\n{\n";
    for (int i = 0; i < 300; ++i) body += "if (a) {\n";
    for (int i = 0; i < 300; ++i) body += "}\n";
    body += "}\n";
    Parse p(body);
    EXPECT_FALSE(p.ok);
    // All 300 blocks are too many together, yet the limit is reported once, not for each further
    // block.
    EXPECT_EQ(p.count("blocks nested too deep..."), 1);
}

TEST(ParserSafety, UnknownStructureTypeIsAnError)
{
    Parse p("struct nothing g;\nvoid f()\n{\nstruct missing v;\n}\n");
    EXPECT_FALSE(p.ok);
    // One report for the global and one for the local. Neither variable is entered in its table,
    // as the two zero counts show.
    EXPECT_EQ(p.count("structure type not defined..."), 2);
    EXPECT_EQ(p.m->globalCount, 0);
    ASSERT_NE(p.m->firstFunction, nullptr);
    EXPECT_EQ(p.m->firstFunction->localCount, 0);
}

TEST(ParserSafety, SilentModeStillFails)
{
    // The counter is shared by all parses in the process, so the test compares with its earlier
    // value instead of expecting a fixed number.
    int before = compileErrorCount;
    Parse p("x = 3;\n", kCompileReportSilent);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.messages.empty());
    EXPECT_GT(compileErrorCount, before);
    Parse q("int x = 3;\n", kCompileReportSilent);
    EXPECT_TRUE(q.ok);
}

TEST(ParserSafety, StructNestingAndParameterCells)
{
    Parse p(
        "struct inner\n{\nint n;\nvector v;\n}\nstruct outer\n{\ninner i;\nfloat w;\n}\n"
        "void f(vector a, float b, struct quaternion q, struct inner k, char *s)\n{\n}\n");
    ASSERT_TRUE(p.ok) << (p.messages.empty() ? "" : p.messages[0]);
    // The field index and the field offset are different numbers. The fields of inner are n, v,
    // v.x, v.y, v.z, so "v.z" has index 4. Its offset counts four-byte cells: n takes cell 0 and v
    // takes cells 1 to 3, which gives 3 and a size of 16 bytes.
    const ScriptStructDef& in = p.m->structDefs[4];
    EXPECT_EQ(in.byteSize, 16);
    EXPECT_EQ(findStructField(&in, "v.z"), 4);
    EXPECT_EQ(in.fieldOffsets[findStructField(&in, "v.z")], 3);
    const ScriptStructDef& out = p.m->structDefs[5];
    EXPECT_EQ(out.byteSize, 20);
    // Offsets add up through the nesting: i starts at cell 0, v at cell 1 inside it, and y is the
    // second cell of v, so the result is 2. The four cells of i put w at cell 4 and the total at
    // 20 bytes.
    EXPECT_EQ(out.fieldOffsets[findStructField(&out, "i.v.y")], 2);
    EXPECT_EQ(out.fieldTypes[findStructField(&out, "i.v")], 128);
    EXPECT_EQ(out.fieldOffsets[findStructField(&out, "w")], 4);
    ScriptFunction* f = p.m->firstFunction;
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->paramCount, 5);
    EXPECT_EQ(f->params[0].type, kVarStruct);
    // For a structure parameter, count is the size in bytes: 12 for the three floats of a vector,
    // 16 for inner below.
    EXPECT_EQ(f->params[0].count, 12);
    EXPECT_EQ(f->params[1].type, kVarFloat);
    EXPECT_EQ(f->params[2].structIndex, kStructQuaternion);
    EXPECT_EQ(f->params[3].structIndex, 4);
    EXPECT_EQ(f->params[3].count, 16);
    EXPECT_EQ(f->params[4].type, kVarText);
    EXPECT_EQ(f->params[4].textParameter, 1);
    EXPECT_STREQ(f->params[4].name, "s");
}

class IncludeTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    SceneContext* scene = nullptr;
    void SetUp() override
    {
        // The random seed and the test name keep the folders of different tests apart, so files
        // left by one are not seen by another.
        dir = std::filesystem::temp_directory_path() /
              ("kru_include_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", dir.string().c_str());
        scene = newSceneContext();
        ASSERT_NE(scene, nullptr);
        currentScene = scene;
        setScriptIncludeSource({sceneIncludeFile, sceneScriptDirectory});  // as the engine's start-up does
    }
    void TearDown() override
    {
        // The include source and currentScene are detached before the scene is deleted, so that
        // neither still refers to it afterwards.
        setScriptIncludeSource({});
        currentScene = &mainScene;
        scriptDirectory[0] = 0;
        deleteSceneContext(scene);
        std::filesystem::remove_all(dir);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the parse that follows.
    void writeDisk(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
};

TEST_F(IncludeTest, PackageFileWinsOverDisk)
{
    writeDisk("lib.kru", "int fromDisk;\n");
    const char* pkg = "int fromPackage = 3;\n";
    // The package entry carries the "scripts/" prefix, while the #include line names only the
    // file.
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "scripts/lib.kru", pkg, (int32_t)std::strlen(pkg)));
    Parse p("#include \"lib.kru\"\nint after;\n");
    EXPECT_TRUE(p.ok);
    // Two globals, one from the package and one from after the #include line, also prove that the
    // disk version was not read in addition.
    ASSERT_EQ(p.m->globalCount, 2);
    EXPECT_STREQ(p.m->globals[0].name, "fromPackage");
    EXPECT_EQ(p.m->globals[0].initialInt, 3);
    EXPECT_STREQ(p.m->globals[1].name, "after");
}

TEST_F(IncludeTest, DiskFileIsReadWhole)
{
    std::string big;
    for (int i = 0; i < 120; ++i)
        big += "// padding line to make the file larger than sixteen kilobytes " + std::string(100, '.') + "\n";
    // The declaration stands behind about 19,680 bytes of padding (120 lines of 164), so it is
    // found only if reading goes on past the first 16,384 bytes.
    big += "int deep = 2;\n";
    ASSERT_GT(big.size(), 16384u);
    writeDisk("big.kru", big);
    Parse p("#include \"big.kru\"\n");
    EXPECT_TRUE(p.ok) << (p.messages.empty() ? "" : p.messages[0]);
    ASSERT_EQ(p.m->globalCount, 1);
    EXPECT_STREQ(p.m->globals[0].name, "deep");
}

TEST_F(IncludeTest, MissingAndRefusedPaths)
{
    writeDisk("ok.kru", "int fine;\n");
    Parse p(
        "#include \"nowhere.kru\"\n#include \"../ok.kru\"\n#include \"/etc/passwd\"\n#include nothing\n"
        "#include \"ok.kru\"\n");
    // The first four lines fail, but only the ".." path and the absolute path are refused as
    // paths. The last include still works after them.
    EXPECT_EQ(p.count("Error include file"), 4);
    EXPECT_EQ(p.count("path refused"), 2);
    ASSERT_EQ(p.m->globalCount, 1);
    EXPECT_STREQ(p.m->globals[0].name, "fine");
}

// Names that pass as text but lead out of the folder through a symbolic link,
// or name something that is not a regular file, are refused like "..".
TEST_F(IncludeTest, SymbolicLinksOutOfTheFolderAndNonFilesAreRefused)
{
    namespace fs = std::filesystem;
    writeDisk("target.kru", "int linked;\n");
    // The outside file lies next to the folder, and its full path begins with the folder's path. A
    // plain comparison of leading characters would take it for a file inside.
    fs::path outside = dir.string() + "_outside.kru";
    std::ofstream(outside, std::ios::binary) << "int escaped;\n";
    fs::create_symlink("/", dir / "root");
    fs::create_symlink("/dev/zero", dir / "zero.kru");
    fs::create_symlink(outside, dir / "out.kru");
    // A link as such is allowed: its target lies in the folder, so the file is included.
    fs::create_symlink("target.kru", dir / "inside.kru");
    fs::create_symlink("missing.kru", dir / "dangling.kru");
    fs::create_directory(dir / "folder.kru");
    // Opening a FIFO for reading normally blocks until a writer appears, so this case would hang
    // if the file type were not checked first.
    ASSERT_EQ(::mkfifo((dir / "fifo.kru").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* message;  // null: included
    };
    const Case cases[] = {
        {"root/etc/passwd", "path refused (outside the script folder): root/etc/passwd"},
        {"zero.kru", "path refused (outside the script folder): zero.kru"},
        {"out.kru", "path refused (outside the script folder): out.kru"},
        {"folder.kru", "path refused (not a regular file): folder.kru"},
        {"fifo.kru", "path refused (not a regular file): fifo.kru"},
        {"dangling.kru", "dangling.kru"},
        {"inside.kru", nullptr},
    };
    for (const Case& c : cases) {
        Parse p("#include \"" + std::string(c.name) + "\"\nint after;\n");
        if (c.message) {
            EXPECT_EQ(p.count("Error include file"), 1) << c.name;
            ASSERT_EQ(p.messages.size(), 1u) << c.name;
            EXPECT_NE(p.messages[0].find(c.message), std::string::npos) << p.messages[0];
            // The refused line is skipped and parsing goes on, so only the declaration after it is
            // defined.
            ASSERT_EQ(p.m->globalCount, 1) << c.name;
            EXPECT_STREQ(p.m->globals[0].name, "after");
        } else {
            EXPECT_TRUE(p.ok) << c.name;
            ASSERT_EQ(p.m->globalCount, 2) << c.name;
            EXPECT_STREQ(p.m->globals[0].name, "linked");
        }
    }
    // TearDown removes only the folder, and this file lies beside it.
    fs::remove(outside);
}

TEST_F(IncludeTest, SelfIncludeStopsAtDepthLimit)
{
    writeDisk("self.kru", "#include \"self.kru\"\n");
    Parse p("#include \"self.kru\"\nint end;\n");
    EXPECT_FALSE(p.ok);
    EXPECT_GE(p.count("too many nested includes"), 1);
    // Reaching the depth limit does not end the parse: the declaration after the #include is still
    // defined.
    EXPECT_EQ(p.m->globalCount, 1);
}

TEST_F(IncludeTest, FailingRewriteSkipsTheLine)
{
    writeDisk("inc.kru", "int included;\n");
    // An odd number of double quotes after the line makes the rewrite fail.
    Parse p("#include \"inc.kru\"\nint x;\nstring s = \"a\\\"b\";\n");
    EXPECT_GE(p.count("Error include file"), 1);
    ASSERT_GE(p.m->globalCount, 1);
    // The #include line is dropped and its file is not inserted, so the first global is x, not
    // included.
    EXPECT_STREQ(p.m->globals[0].name, "x");
}

TEST(RuntimeCompile, ReportsMissingDriverAndKeepsTableClean)
{
    ScriptMachine* m = newScriptMachine();
    ASSERT_TRUE(compileScriptText(m, "void f()\n{\n}\n"));
    int before = m->functionTableCount;
    // The hooks are shared by the whole process, so they are saved here and put back at the end
    // for the other tests.
    ScriptCompileHooks saved = scriptCompileHooks();
    setScriptCompileHooks(ScriptCompileHooks{});
    EXPECT_EQ(compileCodeInMachine(m, "g", "", "x = 1;\n"), kCompileCodeFailure);
    ASSERT_NE(lastCodeError, nullptr);
    EXPECT_NE(std::string(lastCodeError).find("no compile driver linked"), std::string::npos);
    // A failed compile leaves no entry in the function table.
    EXPECT_EQ(m->functionTableCount, before);
    EXPECT_EQ(compileCodeInMachine(m, "h", "int a", "if (a) {\n"), kCompileCodeFailure);
    EXPECT_NE(std::string(lastCodeError).find("syntax error..."), std::string::npos);
    // A driver that accepts the function: the handle is table index + 65,536.
    ScriptCompileHooks hooks{};
    hooks.compileFunction = [](ScriptFunction*) { return true; };
    setScriptCompileHooks(hooks);
    m->functionTable[0] = m->firstFunction;  // as linking fills it
    m->functionTableCount = 1;
    int handle = compileCodeInMachine(m, "g", "int a,float b", "x = a;\n");
    // Entry 0 is taken by f, so g gets index 1 and the handle 65,537.
    EXPECT_EQ(handle, kScriptFunctionHandleBase + 1);
    EXPECT_EQ(lastCodeError, nullptr);
    // The lookup goes by name alone: the parameters and code differ from the first call, and the
    // existing function is returned with its two parameters.
    EXPECT_EQ(compileCodeInMachine(m, "g", "", ""), handle);  // found, not compiled again
    EXPECT_EQ(m->functionTable[1]->paramCount, 2);
    EXPECT_EQ(compileReportMode, kCompileReportSilent);
    setScriptCompileHooks(saved);
    deleteScriptMachine(m);
}

}  // namespace

namespace {

TEST(ParserSafety, ChainedDefinesStopGrowingTheText)
{
    // 20,000 uses of a 250-character value make a text of 5 MB; the next
    // #define is refused instead of rewriting it again.
    std::string text = "#define B 1" + std::string(249, '0') + "\n// ";
    // The uses stand on a comment line, and substitution expands them there as well, to 251
    // characters each with the blank.
    for (int i = 0; i < 20000; ++i) text += "B ";
    text += "\n#define C 2\nint x;\n";
    Parse p(text);
    EXPECT_FALSE(p.ok);
    EXPECT_GE(p.count("source text too large after substitution..."), 1);
}

}  // namespace

namespace {

TEST(RuntimeCompile, ExecuteBindsArgumentsAndRefusesMoreThan13)
{
    ScriptMachine* m = newScriptMachine();
    ASSERT_TRUE(compileScriptText(m, "void f()\n{\n}\n"));
    ScriptCompileHooks saved = scriptCompileHooks();
    ScriptCompileHooks hooks{};
    hooks.compileFunction = [](ScriptFunction*) { return true; };
    // The result shows both the bound value and the parameter count: 5 * 10 + 2 = 52.
    hooks.runInt = [](ScriptFunction* f, int32_t*) { return f->params[0].intValue * 10 + f->paramCount; };
    setScriptCompileHooks(hooks);
    // The first three entries hold name, parameter list and code, and the values start at index 3.
    // That leaves 13 of the 16 for arguments, so the 14 parameters below are refused with -1.
    ScriptVariable args[16];
    for (auto& a : args) initScriptVariable(&a);
    char name[] = "e", params[] = "int a,int b", code[] = "return a;\n";
    args[0].text = name;
    args[1].text = params;
    args[2].text = code;
    args[3].intValue = 5;
    EXPECT_EQ(executeCodeInMachine(m, args), 52);
    std::string many;
    for (int i = 0; i < 14; ++i) many += std::string(i ? "," : "") + "int p" + std::to_string(i);
    char name2[] = "e14";
    args[0].text = name2;
    args[1].text = many.data();
    EXPECT_EQ(executeCodeInMachine(m, args), -1);
    setScriptCompileHooks(saved);
    deleteScriptMachine(m);
}

TEST(ScriptSourceFile, LineReaderOnAFile)
{
    std::string path = (std::filesystem::temp_directory_path() / "kru_source_file_test.kru").string();
    // One line ends in CR LF and one in LF alone; the reader removes both forms. After the last
    // line end there is no further empty line, so the third read fails.
    std::ofstream(path, std::ios::binary) << "first\r\nsecond\n";
    ScriptSourceStream s;
    ASSERT_TRUE(openScriptSourceFromFile(&s, path.c_str()));
    char out[257];
    ASSERT_TRUE(readSourceLine(&s, out, sizeof out));
    EXPECT_STREQ(out, "first");
    ASSERT_TRUE(readSourceLine(&s, out, sizeof out));
    EXPECT_STREQ(out, "second");
    EXPECT_FALSE(readSourceLine(&s, out, sizeof out));
    closeScriptSource(&s);
    std::filesystem::remove(path);
}

}  // namespace
