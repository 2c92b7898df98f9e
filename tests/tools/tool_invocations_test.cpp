// Every developer tool as a user first meets it: --help and -h answer with the
// usage on the standard output and exit 0, an unknown option is named on the
// standard error with exit 2, and junk input is refused with exit 1 and a
// first line that names the file and the cause. No tool takes an
// option-looking argument for a file to write.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_run.h"

namespace {

const std::string kTools = KRU_TOOLS_DIR;

std::string tool(const std::string& name) { return "'" + kTools + "/" + name + "'"; }

std::string inspector() { return "'" KRU_PYTHON "' '" KRU_SOURCE_DIR "/tools/pkginspect.py'"; }

// The names in a folder other than the run's own output files.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != ".out" && name != ".err" && name != ".rc") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

struct UsageCase {
    const char* name;     // the program in build/tools
    const char* usage;    // the first line of --help and -h, on the standard output
    const char* unknown;  // the first line of the standard error for --bogus
};

const UsageCase kUsageCases[] = {
    {"kru-pack", "usage: kru-pack -o OUT --script FILE [--script1|--script2|--script3 FILE] [--file PATH]...",
     "kru-pack: unknown argument --bogus"},
    {"kru-pkgdump", "usage: kru-pkgdump [--memory] [--flags HEX] FILE", "kru-pkgdump: unknown option --bogus"},
    {"kru-script", "usage: kru-script [--frames N] [--dump] [--native-code] [--package-dir DIR] FILE",
     "kru-script: unknown option '--bogus'"},
    {"kru-natives", "usage: kru-natives [--missing]", "kru-natives: unknown argument --bogus"},
    {"kru-shader",
     "usage: kru-shader [--flags HEX] [--mode N] [--sizedest0] [--sizedest1] [--out DIR] [--glcheck] FILE",
     "kru-shader: unknown option --bogus"},
    {"kru-glyph-strip", "usage: kru-glyph-strip [FONT.ttf] [OUT.png]", "kru-glyph-strip: unknown option --bogus"},
    {"kru-net", "usage: kru-net server PORT | kru-net client HOST PORT NAME",
     "kru-net: unknown mode --bogus (server or client)"},
    {"kru-symbol-data", "usage: kru-symbol-data OUTDIR", "kru-symbol-data: unknown option --bogus"},
    {"script_dump", "usage: script_dump FILE", "script_dump: unknown option --bogus"},
    {"kru-enviro-image", "usage: kru-enviro-image OUT.cpp", "kru-enviro-image: unknown option --bogus"},
    {"kru-cube-probe-mapping", "usage: kru-cube-probe-mapping OUT.cpp",
     "kru-cube-probe-mapping: unknown option --bogus"},
};

TEST(ToolInvocations, HelpAnswersOnTheStandardOutputAndAnUnknownOptionIsNamed)
{
    for (const UsageCase& c : kUsageCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = newToolFolder(::testing::TempDir());
        for (const char* help : {"--help", "-h"}) {
            ToolRun run = runIn(folder, tool(c.name) + " " + help);
            EXPECT_EQ(run.exitCode, 0) << help << run.err;
            EXPECT_EQ(firstLineOf(run.out), c.usage) << help;
            EXPECT_EQ(run.err, "") << help;
        }
        ToolRun bogus = runIn(folder, tool(c.name) + " --bogus");
        EXPECT_EQ(bogus.exitCode, 2);
        EXPECT_EQ(firstLineOf(bogus.err), c.unknown);
        EXPECT_EQ(bogus.out, "");
        // Nothing was written: neither "--help", "-h" nor "--bogus" was taken for a file.
        EXPECT_TRUE(folderNames(folder).empty()) << folderNames(folder).front();
    }
}

TEST(ToolInvocations, ThePackageInspectorTakesItsArgumentsLikeTheOthers)
{
    const std::string folder = newToolFolder(::testing::TempDir());
    ToolRun help = runIn(folder, inspector() + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(firstLineOf(help.out), "usage: pkginspect.py [-h] [--text] FILE");
    ToolRun bogus = runIn(folder, inspector() + " --bogus");
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_EQ(firstLineOf(bogus.err), "usage: pkginspect.py [-h] [--text] FILE");
    // A closed pipe ends the walk quietly: no traceback, the inspector's own exit 0.
    ToolRun head = runIn(folder, "bash -o pipefail -c \"" + inspector() + " '" KRU_DEMO_PACKAGE "' | head -n 1\"");
    EXPECT_EQ(head.exitCode, 0) << head.err;
    // Its first line: the magic, "KRU" and a NUL read as a little-endian word.
    EXPECT_EQ(head.out, "header magic " + std::to_string('K' | 'R' << 8 | 'U' << 16) + "\n");
    EXPECT_EQ(head.err, "");
}

struct JunkCase {
    const char* what;
    std::string command;  // run in a folder holding notes.txt, noise.bin and cut.pak
    int exitCode;
    std::string firstLine;  // of the standard error
};

TEST(ToolInvocations, JunkInputIsRefusedWithItsCause)
{
    const std::string folder = newToolFolder(::testing::TempDir());
    writeWholeFile(folder + "/notes.txt", "hello\n");
    std::string noise;
    for (int i = 0; i < 100; i++) noise += char((i * 37 + 11) & 0xff);
    writeWholeFile(folder + "/noise.bin", noise);
    const std::string demo = readWholeFile(KRU_DEMO_PACKAGE);
    ASSERT_GT(demo.size(), 5000u);
    writeWholeFile(folder + "/cut.pak", demo.substr(0, 5000));  // inside the section after the scripts

    const JunkCase cases[] = {
        {"a text file for a package", tool("kru-pkgdump") + " notes.txt", 1,
         "kru-pkgdump: notes.txt is not a scene package (it does not begin with \"KRU\" and a NUL); read as one all "
         "the same"},
        {"a package cut short", tool("kru-pkgdump") + " cut.pak", 1,
         "Package cut.pak is cut short: it ends inside its smoothing section"},
        {"no such package", tool("kru-pkgdump") + " missing.pak", 2,
         "kru-pkgdump: cannot read missing.pak: No such file or directory"},
        {"a text file to repack", tool("kru-pack") + " -o out.pak --repack notes.txt", 1,
         "kru-pack: notes.txt is not a scene package (no KRU magic)"},
        {"a package cut short to repack", tool("kru-pack") + " -o out.pak --repack cut.pak", 1,
         "Package cut.pak is cut short: it ends inside its smoothing section"},
        {"a text for a main script", tool("kru-pack") + " -o out.pak --script notes.txt", 1,
         "In line 1, \"hello\" -> [definition syntax error...]"},
        {"a text to run as a script", tool("kru-script") + " notes.txt", 1,
         "In line 1, \"hello\" -> [definition syntax error...]"},
        {"a text to dump as a script", tool("script_dump") + " notes.txt", 1,
         "In line 1, \"hello\" -> [definition syntax error...]"},
        {"a text without an effect", tool("kru-shader") + " notes.txt", 1,
         "kru-shader: notes.txt gives no pass: it holds no effect the shader-script compiler knows"},
        {"binary bytes for an effect", tool("kru-shader") + " noise.bin", 1,
         "kru-shader: noise.bin gives no pass: it holds no effect the shader-script compiler knows"},
        {"no such effect", tool("kru-shader") + " missing.fx", 2,
         "kru-shader: cannot read missing.fx: No such file or directory"},
        {"a text for a font", tool("kru-glyph-strip") + " notes.txt strip.png", 1,
         "kru-glyph-strip: cannot open the font notes.txt"},
        {"binary bytes for a package to inspect", inspector() + " noise.bin", 1,
         "pkginspect: noise.bin is shorter than the 360-byte header"},
    };
    for (const JunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run = runIn(folder, c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(firstLineOf(run.err), c.firstLine) << run.err;
    }
    // No package was written for a refused input.
    EXPECT_EQ(readWholeFile(folder + "/out.pak"), "");
    ToolRun pack = runIn(folder, tool("kru-pack") + " -o out.pak --script notes.txt");
    EXPECT_NE(pack.err.find("kru-pack: notes.txt does not compile (4 messages above; the line numbers are the "
                            "script's)\n"),
              std::string::npos)
        << pack.err;
}

TEST(ToolInvocations, TheNetworkPeerListsItsCommandsOnHelp)
{
    const std::string folder = newToolFolder(::testing::TempDir());
    ToolRun run = runIn(folder, "printf 'help\\nbogus\\nquit\\n' | timeout 60 " + tool("kru-net") + " server 0");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(firstLineOf(run.out).rfind("listening ", 0), 0u) << run.out;
    for (const char* line : {"\nname NAME              the peer's name\n", "\nhelp                   these lines\n",
                             "\nquit                   leave the session and end\n",
                             "\nerror unknown command bogus (help lists the commands)\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

}  // namespace

namespace {

// The native table's summary: every one of the table's 2,976 records counted
// once, and a heading with no rows says "none" instead of standing empty.
TEST(ToolInvocations, TheNativesSummaryCountsTheWholeTableAndNoHeadingStandsEmpty)
{
    const std::string folder = newToolFolder(::testing::TempDir());
    ToolRun run = runIn(folder, "'" KRU_TOOLS_DIR "/kru-natives'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t total = run.out.find("\ntotal records");
    ASSERT_NE(total, std::string::npos) << run.out;
    int built = -1, stubs = -1, missing = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str() + total, "\ntotal records %d %d %d", &built, &stubs, &missing), 3);
    EXPECT_EQ(built + stubs + missing, 2976);
    // A heading is a line ending in ':'; the next line must be a row, not blank.
    std::istringstream lines(run.out);
    std::string line, previous;
    while (std::getline(lines, line)) {
        if (!previous.empty() && previous.back() == ':') {
            EXPECT_FALSE(line.empty()) << previous;
        }
        previous = line;
    }
    if (!previous.empty()) {
        EXPECT_NE(previous.back(), ':') << previous;
    }
}

}  // namespace
