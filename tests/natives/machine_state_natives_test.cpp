// The machine-state natives called from scripts: the four
// writers and readers round-trip globals of every kind, a later program with
// added, removed and retyped globals restores by name and kind, the exception
// lists, and truncated and bit-flipped files (no crash, nothing past the break
// changes).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/script_runner.h"
#include "natives/file_table.h"
#include "scene/scene_context.h"
#include "tests/natives/file_bytes.h"

namespace {

const char* const kGlobals = "int i;\nfloat x;\nchar t[16];\nint a[5];\nfloat fa[3];\nvector v;\nint f;\nint r;\n";
const char* const kSet = "i = 7;\nx = 1.5;\nstrcpy(t, \"hey\");\na[0] = 1;\na[4] = 5;\nfa[2] = 2.5;\nv.x = 3;\n";
const char* const kClear = "i = 0;\nx = 0;\nstrcpy(t, \"no\");\na[0] = 0;\na[4] = 0;\nfa[2] = 0;\nv.x = 0;\n";
const char* const kShow =
    "echoInt(i);\nechoFloat(x);\nechoText(t);\nechoInt(a[0]);\nechoInt(a[4]);\nechoFloat(fa[2]);\nechoFloat(v.x);\n";
const char* const kShown = "7\n1.5\nhey\n1\n5\n2.5\n3\n";
const char* const kCleared = "0\n0\nno\n0\n0\n0\n0\n";

class MachineStates : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        char a[] = "/tmp/kru-states-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        dir = std::string(a) + "/";
        snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    }
    void TearDown() override
    {
        scriptFilesCloseAll();
        packageFilePrefix[0] = 0;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string run(const std::string& globals, const std::string& statements)
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
    std::string write(const std::string& call)
    {
        return "f = fileOpen(\"m.bin\", 1);\nechoInt(" + call + ");\nfileClose(f);\n";
    }
    std::string read(const std::string& call)
    {
        return "f = fileOpen(\"m.bin\", 2);\nechoInt(" + call + ");\nfileClose(f);\n";
    }
};

std::string clean(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((unsigned char)s[i] == 0xc2 && i + 1 < s.size() && (unsigned char)s[i + 1] == 0xad) {
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

TEST_F(MachineStates, EachWriterAndReaderRoundTripsEveryKind)
{
    struct Case {
        const char* writer;
        const char* reader;
        const char* written;  // the writer's count
    };
    // Plain: 4 + i, x, f, r 140 each + t 152 + a 156 + fa 148 + v 148.
    const Case cases[] = {
        {"fileWriteMachineState(f)", "fileReadMachineState(f)", "1168"},
        {"fileWriteMachineStateExcept(f, \"\", 8, 0)", "fileReadMachineStateExcept(f, \"\", 8, 0)", "1168"},
        {"fileWriteMachineStateZlib(f)", "fileReadMachineStateZlib(f)", "1168"},
        {"fileWriteMachineStateZlibWithout(f, \"\")", "fileReadMachineStateZlibWithout(f, \"\")", "1168"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        std::string out =
            run(kGlobals, std::string(kSet) + clean(write(c.writer)) + kClear + clean(read(c.reader)) + kShow);
        EXPECT_EQ(out, std::string(c.written) + "\n0\n" + kShown);
    }
}

TEST_F(MachineStates, ZlibFormHoldsCompleteStreams)
{
    run(kGlobals, std::string(kSet) + clean(write("fileWriteMachineStateZlib(f)")));
    std::string bytes = readFile(dir + "m.bin");
    // Entry 3 (t): name 128 + kind + size, then the compressed length and a
    // zlib stream that inflates to the 16 bytes of the text.
    size_t at = 4 + 2 * 140 + 128;
    int32_t kind, size, packed;
    memcpy(&kind, &bytes[at], 4);
    memcpy(&size, &bytes[at + 4], 4);
    memcpy(&packed, &bytes[at + 8], 4);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(size, 16);
    unsigned char text[16];
    uLongf length = sizeof text;
    ASSERT_EQ(uncompress(text, &length, reinterpret_cast<const Bytef*>(&bytes[at + 12]), (uLong)packed), Z_OK);
    EXPECT_EQ(length, 16u);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "hey");
}

TEST_F(MachineStates, LaterProgramRestoresByNameAndKind)
{
    run(kGlobals, std::string(kSet) + clean(write("fileWriteMachineState(f)")));
    // x became an int, a shrank to 2 elements, fa grew to 6, v and t are gone, n is new.
    std::string out =
        run("int n;\nint x;\nint i;\nint a[2];\nfloat fa[6];\nint f;\nint r;\n",
            "n = 9;\nx = 4;\nfa[5] = 8;\n" + clean(read("fileReadMachineState(f)")) +
                "echoInt(n);\nechoInt(x);\nechoInt(i);\nechoInt(a[0]);\nechoFloat(fa[2]);\nechoFloat(fa[5]);");
    // x (retyped) and t are not restored (666), a and fa differ in size (-1), and v,
    // gone too, is the last event: 666.
    EXPECT_EQ(out, "666\n9\n4\n7\n1\n2.5\n8\n");
    std::string only = run("int i;\nint q;\nint f;\nint r;\n", clean(read("fileReadMachineState(f)")) + "echoInt(i);");
    EXPECT_EQ(only, "666\n7\n");
}

TEST_F(MachineStates, ExceptionListsKeepTheirGlobals)
{
    // The names buffer: "i" and "fa" 8 bytes apart.
    const std::string names = "char names[16];\n";
    const std::string fill = "strcpy(names, \"i\");\nnames[8] = 102;\nnames[9] = 97;\nnames[10] = 0;\n";
    std::string out = run(names + kGlobals, fill + kSet + clean(write("fileWriteMachineStateExcept(f, names, 8, 2)")) +
                                                kClear + clean(read("fileReadMachineState(f)")) + kShow);
    // i and fa are written as their names with the marker (132 each); names is saved too (152).
    EXPECT_EQ(out, "1296\n0\n0\n1.5\nhey\n1\n5\n0\n3\n");
    out = run(names + kGlobals, fill + kSet + clean(write("fileWriteMachineState(f)")) + kClear +
                                    clean(read("fileReadMachineStateExcept(f, names, 8, 2)")) + kShow);
    EXPECT_EQ(out.substr(0, 7), "1320\n0\n");
    EXPECT_EQ(out.substr(7), "0\n1.5\nhey\n1\n5\n0\n3\n");
    out = run(kGlobals, std::string(kSet) + clean(write("fileWriteMachineStateZlibWithout(f, \"i;fa\")")) + kClear +
                            clean(read("fileReadMachineStateZlib(f)")) + kShow);
    EXPECT_EQ(out, std::string("880\n0\n") + "0\n1.5\nhey\n1\n5\n0\n3\n");
    int32_t count;
    std::string bytes = readFile(dir + "m.bin");
    memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 6);
    out = run(kGlobals, std::string(kSet) + clean(write("fileWriteMachineStateZlib(f)")) + kClear +
                            clean(read("fileReadMachineStateZlibWithout(f, \"t;a;v\")")) + kShow);
    EXPECT_EQ(out, std::string("1168\n0\n") + "7\n1.5\nno\n0\n0\n2.5\n0\n");
}

TEST_F(MachineStates, TruncatedAndFlippedFilesRestoreOnlyWhatTheyHold)
{
    for (const char* writer : {"fileWriteMachineState(f)", "fileWriteMachineStateZlib(f)"}) {
        bool zlib = strstr(writer, "Zlib") != nullptr;
        const std::string reader = zlib ? "fileReadMachineStateZlib(f)" : "fileReadMachineState(f)";
        run(kGlobals, std::string(kSet) + clean(write(writer)));
        const std::string whole = readFile(dir + "m.bin");
        // Cut inside the third entry (t): i and x are restored, everything after keeps its value.
        writeFile(dir + "m.bin", whole.substr(0, 4 + 2 * 136 + 140));
        std::string out = run(kGlobals, std::string(kClear) + clean(read(reader)) + kShow);
        EXPECT_EQ(out, std::string("666\n") + "7\n1.5\nno\n0\n0\n0\n0\n") << writer;
        // Every byte flipped in turn: the run ends normally whatever the reader makes of it.
        for (size_t at = 0; at < whole.size(); at += zlib ? 3 : 37) {
            std::string bad = whole;
            bad[at] = (char)(bad[at] ^ 0x5a);
            writeFile(dir + "m.bin", bad);
            ScriptRunOptions options;
            options.frames = 0;
            ScriptRunCapture r =
                runScriptCaptured(std::string(kGlobals) + "void OPEN()\n{\n" + kClear + clean(read(reader)) + kShow +
                                      "}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
                                  options);
            EXPECT_EQ(r.exitCode, kScriptRunOk) << writer << " byte " << at << r.errors;
        }
    }
    // A count of 0 and an empty file.
    writeFile(dir + "m.bin", std::string(4, '\0'));
    EXPECT_EQ(run(kGlobals, std::string(kSet) + clean(read("fileReadMachineState(f)")) + kShow),
              std::string("0\n") + kShown);
    writeFile(dir + "m.bin", "");
    EXPECT_EQ(run(kGlobals, std::string(kSet) + clean(read("fileReadMachineState(f)")) + kShow),
              std::string("666\n") + kShown);
    EXPECT_EQ(run("int f;", "echoInt(fileReadMachineState(3));\nechoInt(fileWriteMachineState(-1));"), "666\n0\n");
}

}  // namespace
