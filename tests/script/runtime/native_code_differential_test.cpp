// The same programs compiled by the op-list path and by the native back end:
// every case of the lowering's differential table and of the semantics table
// prints the same with both, except the cases listed in
// data/native/differences.txt, whose native output is given there with the
// reason (x87 rounding of index expressions and conversions, the FPU's own
// sine for int arguments). While a native-compiled program runs no mapping
// of the process is writable and executable at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exec_memory.h"
#include "script/bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/compile_driver.h"
#include "script/runtime/run_error.h"
#include "script/runtime/run_script.h"
#include "script/runtime/statement_lower.h"

namespace {

std::string echoed;
int mappingChecks = 0;
int writableExecutableSeen = 0;

int32_t echoInt(ScriptVariable* params) {
    echoed += std::to_string(params[0].intValue) + "\n";
    return 0;
}
int32_t echoFloat(ScriptVariable* params) {
    char text[64];
    std::snprintf(text, sizeof text, "%g\n", static_cast<double>(params[0].floatValue));
    echoed += text;
    return 0;
}
int32_t echoText(ScriptVariable* params) {
    echoed += std::string(params[0].text != nullptr ? params[0].text : "") + "\n";
    return 0;
}
int32_t echoCells(ScriptVariable* params) {
    for (int i = 0; i < kScriptMaxParams && params[i].type != kVarUnset; i++) {
        char text[96];
        std::snprintf(text, sizeof text, "%d %g %d ", params[i].type, static_cast<double>(params[i].floatValue),
                      params[i].intValue);
        echoed += text;
    }
    echoed += "\n";
    return 0;
}
// Called from inside a running program: counts the mappings that are
// writable and executable at once.
int32_t checkMappings(ScriptVariable*) {
    mappingChecks++;
    if (anyMappingWritableAndExecutable()) writableExecutableSeen++;
    return 0;
}

struct DifferentialCase {
    std::string file;
    std::string name;
    int frames = 1;
    std::string script;
    std::string output;
};

void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.file << ":" << c.name; }

// "=== name [frames=N]", the program, "--- output" and its lines; other
// sections are skipped.
std::vector<DifferentialCase> loadCases(const std::string& path, const std::string& tag) {
    std::vector<DifferentialCase> cases;
    std::ifstream in(path);
    std::string line;
    enum { kNone, kScript, kOutput, kOther } section = kNone;
    while (std::getline(in, line)) {
        if (line.rfind("=== ", 0) == 0) {
            DifferentialCase c;
            c.file = tag;
            std::istringstream words(line.substr(4));
            words >> c.name;
            std::string setting;
            while (words >> setting)
                if (setting.rfind("frames=", 0) == 0) c.frames = std::atoi(setting.c_str() + 7);
            cases.push_back(c);
            section = kScript;
        } else if (section == kNone) {
            continue;
        } else if (line == "--- output") {
            section = kOutput;
        } else if (line.rfind("--- ", 0) == 0) {
            section = kOther;
        } else if (section == kScript) {
            cases.back().script += line + "\n";
        } else if (section == kOutput && !line.empty()) {
            cases.back().output += line + "\n";
        }
    }
    return cases;
}

// The documented differences: "=== file_name", a "reason:" line, then the
// native output.
struct Difference {
    std::string reason;
    std::string output;
};

std::map<std::string, Difference> loadDifferences() {
    std::map<std::string, Difference> out;
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/native/differences.txt");
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("//", 0) == 0) continue;
        if (line.rfind("=== ", 0) == 0) {
            current = line.substr(4);
            out[current] = {};
        } else if (!current.empty() && line.rfind("reason: ", 0) == 0) {
            out[current].reason = line.substr(8);
        } else if (!current.empty() && !line.empty()) {
            out[current].output += line + "\n";
        }
    }
    return out;
}

struct RunResult {
    bool compiled = false;
    std::string messages;
    std::string output;
    int nativeLines = 0;  // lines that carry a machine-code piece
    int opListLines = 0;  // lines that carry an op list
};

RunResult runProgram(const std::string& script, int frames, bool nativeCode) {
    installScriptRuntime();
    installOpListLowering();
    useOpListInterpreter.store(nativeCode ? 0 : 1);
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    resetCompileErrorCount();
    clearRunError();
    ScriptBindingTable* table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    ScriptBinding* r = table->records;
    r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    r[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    r[2] = {kBindingNative, "int echoInt(int v)", nullptr, nullptr, echoInt, nullptr, nullptr};
    r[3] = {kBindingNative, "int echoFloat(float v)", nullptr, nullptr, echoFloat, nullptr, nullptr};
    r[4] = {kBindingNative, "int echoText(char *s)", nullptr, nullptr, echoText, nullptr, nullptr};
    r[5] = {kBindingNative, "int echoCells(...)", nullptr, nullptr, echoCells, nullptr, nullptr};
    r[6] = {kBindingNative, "int checkMappings()", nullptr, nullptr, checkMappings, nullptr, nullptr};
    r[7] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    ScriptMachine* machine = newScriptMachine();
    RunResult result;
    echoed.clear();
    if (compileScriptText(machine, script.c_str())) linkScriptProgram(machine, table, &extra);
    for (int i = 0; compileMessageAt(i) != nullptr; i++) result.messages += std::string(compileMessageAt(i)) + "\n";
    result.compiled = result.messages.empty() && machine->loopFunction != nullptr;
    if (result.compiled) {
        std::set<ScriptFunction*> functions = {machine->openFunction, machine->loopFunction, machine->closeFunction};
        for (int k = 0; k < machine->functionTableCount && k < kScriptMaxFunctions; k++)
            functions.insert(machine->functionTable[k]);
        for (ScriptFunction* f : functions)
            for (int i = 0; f != nullptr && f->nativeKind == 0 && i < f->lineCount; i++) {
                if (f->lines[i].piece != nullptr || f->lines[i].indexPiece != nullptr) result.nativeLines++;
                if (f->lines[i].opListA != nullptr) result.opListLines++;
            }
        setScriptLineBudget(2000000);
        runProgramOpen(machine);
        for (int frame = 0; frame < frames; frame++) runProgramLoop(machine);
        runProgramClose(machine);
        setScriptLineBudget(-1);
        result.output = echoed;
    }
    clearScriptMachine(machine);
    deleteScriptMachine(machine);
    std::free(table);
    useOpListInterpreter.store(1);
    clearCompileMessages();
    clearRunError();
    setCompileReportMode(kCompileReportSilent);
    return result;
}

class NativeCodeDifferential : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(NativeCodeDifferential, SameOutputAsOpListsExceptDocumentedDifferences) {
    const DifferentialCase& c = GetParam();
    const RunResult opLists = runProgram(c.script, c.frames, false);
    const RunResult native = runProgram(c.script, c.frames, true);
    if (c.file == "semantics" && !opLists.compiled) GTEST_SKIP() << "needs natives of the engine";
    ASSERT_TRUE(opLists.compiled) << opLists.messages;
    ASSERT_TRUE(native.compiled) << native.messages;
    EXPECT_EQ(native.opListLines, 0);  // nothing of the native run comes from op lists
    if (opLists.opListLines > 0) {
        EXPECT_GT(native.nativeLines, 0);  // what lowers also compiles natively
    }
    if (c.file != "semantics") {
        EXPECT_EQ(opLists.output, c.output);
    }
    const std::map<std::string, Difference> differences = loadDifferences();
    const auto known = differences.find(c.file + "_" + c.name);
    if (known == differences.end()) {
        EXPECT_EQ(native.output, opLists.output);
    } else {
        EXPECT_FALSE(known->second.reason.empty());
        EXPECT_EQ(native.output, known->second.output) << known->second.reason;
        EXPECT_NE(native.output, opLists.output) << "listed as a difference but prints the same";
    }
}

std::vector<DifferentialCase> allCases() {
    std::vector<DifferentialCase> all = loadCases(std::string(KRU_TEST_DATA_DIR) + "/lower/differential.txt", "lower");
    std::vector<DifferentialCase> semantics =
        loadCases(std::string(KRU_SOURCE_DIR) + "/tests/app/data/semantics.txt", "semantics");
    all.insert(all.end(), semantics.begin(), semantics.end());
    std::vector<DifferentialCase> native = loadCases(std::string(KRU_TEST_DATA_DIR) + "/native/cases.txt", "native");
    all.insert(all.end(), native.begin(), native.end());
    return all;
}

std::string caseName(const ::testing::TestParamInfo<DifferentialCase>& info) {
    return info.param.file + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, NativeCodeDifferential, ::testing::ValuesIn(allCases()), caseName);

TEST(NativeCodeDifferentialTable, EveryListedDifferenceNamesACase) {
    const std::vector<DifferentialCase> cases = allCases();
    EXPECT_GE(cases.size(), 20u);
    for (const auto& [name, difference] : loadDifferences()) {
        bool found = false;
        for (const DifferentialCase& c : cases) found = found || c.file + "_" + c.name == name;
        EXPECT_TRUE(found) << name;
        EXPECT_FALSE(difference.output.empty()) << name;
    }
}

TEST(NativeCodeDifferentialTable, NativeRunsCarryPieces) {
    const char* script =
        "int i;\nint n;\nfloat f;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\nn = 0;\nfor (i = 0; i < 10; i++)\n{\n"
        "f = i * 0.5;\nn = n + f;\n}\nechoInt(n);\n}\nvoid CLOSE()\n{\n}\n";
    const RunResult native = runProgram(script, 1, true);
    ASSERT_TRUE(native.compiled) << native.messages;
    EXPECT_GT(native.nativeLines, 0);
    EXPECT_EQ(native.opListLines, 0);
    EXPECT_EQ(native.output, runProgram(script, 1, false).output);
}

// ---- no mapping writable and executable while compiled code runs ----

TEST(NativeCodeMemory, NoWritableExecutableMappingWhileAProgramRuns) {
    const char* script =
        "int i;\nint n;\nfloat f;\nint a[4];\nvoid OPEN()\n{\ncheckMappings();\n}\nvoid LOOP()\n{\n"
        "for (i = 0; i < 4; i++)\n{\na[i] = i * 3;\nf = f + a[i] * 0.5;\n}\nif (f>2.5)\n{\nn = n + 1;\n}\n"
        "checkMappings();\nechoInt(n);\n}\nvoid CLOSE()\n{\ncheckMappings();\n}\n";
    mappingChecks = 0;
    writableExecutableSeen = 0;
    const RunResult native = runProgram(script, 3, true);
    ASSERT_TRUE(native.compiled) << native.messages;
    EXPECT_GT(native.nativeLines, 0);
    EXPECT_EQ(native.output, "1\n2\n3\n");
    EXPECT_EQ(mappingChecks, 5);
    EXPECT_EQ(writableExecutableSeen, 0);
}

}  // namespace
