// Golden tests of the program parser: each fixture script is parsed as a scene
// script and the machine dump plus the collected messages are compared with
// its .golden file. Set KRU_UPDATE_GOLDEN=1 to rewrite the golden files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_dump.h"
#include "script/compiler/script_program_parser.h"

namespace {

std::string readFile(const std::string& path)
{
    // Binary mode keeps CR and LF as stored, so the comparison is byte for byte. A file that
    // cannot be opened reads as an empty string, which the caller checks for the source.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string parseAndDump(const std::string& source, bool* ok)
{
    ScriptMachine* m = newScriptMachine();
    setCompileReportMode(kCompileReportCollect);
    startCompileReport("");
    *ok = compileScriptText(m, source.c_str());
    // The dump and the messages have to be copied into the string before the list is cleared and
    // the machine deleted.
    std::string out = dumpScriptMachine(m);
    out += *ok ? "result ok\n" : "result failed\n";
    out += "messages\n";
    for (int i = 0; i < compileMessages.count; ++i) out += std::string(compileMessageAt(i)) + "\n";
    if (compileMessages.count > 0) {
        // Fills codeErrorText from the collected messages, so it has to run before
        // clearCompileMessages.
        collectCompileErrors();
        out += "joined\n";
        out += codeErrorText;
        out += "\n";
    }
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    deleteScriptMachine(m);
    return out;
}

class ParserGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ParserGolden, MatchesGolden)
{
    std::string base = std::string(KRU_TEST_DATA_DIR) + "/" + GetParam();
    std::string source = readFile(base + ".kru");
    ASSERT_FALSE(source.empty()) << base;
    bool ok = false;
    std::string dump = parseAndDump(source, &ok);
    // Only the presence of the variable counts, so even an empty value or "0" rewrites the files.
    if (std::getenv("KRU_UPDATE_GOLDEN")) {
        std::ofstream(base + ".golden", std::ios::binary) << dump;
        GTEST_SKIP() << "golden file written";
    }
    EXPECT_EQ(readFile(base + ".golden"), dump);
}

// Each name is the common stem of a .kru and a .golden file in KRU_TEST_DATA_DIR.
INSTANTIATE_TEST_SUITE_P(Fixtures, ParserGolden,
                         ::testing::Values("basic", "define", "class", "errors", "errors_body", "body"));

}  // namespace
