// The same programs compiled by the op-list path and by the native back end:
// every case of the lowering's differential table and of the semantics table
// prints the same with both, except the cases listed in
// data/native/differences.txt, whose native output is given there with the
// reason (x87 rounding of index expressions and conversions, the FPU's own
// sine for int arguments). While a native-compiled program runs no mapping
// of the process is writable and executable at once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/exec_memory.h"
#include "script/lowering/statement_lower.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

int mappingChecks = 0;
int writableExecutableSeen = 0;

// Called from inside a running program: counts the mappings that are
// writable and executable at once.
int32_t checkMappings(ScriptVariable*)
{
    mappingChecks++;
    if (anyMappingWritableAndExecutable()) writableExecutableSeen++;
    return 0;
}

// The documented differences: "=== file_name", a "reason:" line, then the
// native output.
struct Difference {
    std::string reason;
    std::string output;
};

std::map<std::string, Difference> loadDifferences()
{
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

struct RunResult : EchoRun {
    int nativeLines = 0;  // lines that carry a machine-code fragment
    int opListLines = 0;  // lines that carry an op list
};

RunResult runProgram(const std::string& script, int frames, bool nativeCode)
{
    installScriptRuntime();
    installOpListLowering();
    useOpListInterpreter.store(nativeCode ? 0 : 1);
    RunResult result;
    static_cast<EchoRun&>(result) = runEchoProgram(
        script, frames, {nativeRecord("int checkMappings()", checkMappings)}, [&](ScriptMachine* machine) {
            std::set<ScriptFunction*> functions = {machine->openFunction, machine->loopFunction,
                                                   machine->closeFunction};
            for (int k = 0; k < machine->functionTableCount && k < kScriptMaxFunctions; k++)
                functions.insert(machine->functionTable[k]);
            for (ScriptFunction* f : functions)
                for (int i = 0; f != nullptr && f->nativeKind == 0 && i < f->lineCount; i++) {
                    if (f->lines[i].fragment != nullptr || f->lines[i].indexFragment != nullptr) result.nativeLines++;
                    if (f->lines[i].opListA != nullptr) result.opListLines++;
                }
        });
    useOpListInterpreter.store(1);
    return result;
}

class NativeCodeDifferential : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(NativeCodeDifferential, SameOutputAsOpListsExceptDocumentedDifferences)
{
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

std::vector<DifferentialCase> allCases()
{
    std::vector<DifferentialCase> all =
        loadDifferentialCases(std::string(KRU_TEST_DATA_DIR) + "/lower/differential.txt", "lower");
    std::vector<DifferentialCase> semantics =
        loadDifferentialCases(std::string(KRU_SOURCE_DIR) + "/tests/app/data/semantics.txt", "semantics");
    all.insert(all.end(), semantics.begin(), semantics.end());
    std::vector<DifferentialCase> native =
        loadDifferentialCases(std::string(KRU_TEST_DATA_DIR) + "/native/cases.txt", "native");
    all.insert(all.end(), native.begin(), native.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, NativeCodeDifferential, ::testing::ValuesIn(allCases()), differentialName);

TEST(NativeCodeDifferentialTable, EveryListedDifferenceNamesACase)
{
    const std::vector<DifferentialCase> cases = allCases();
    EXPECT_GE(cases.size(), 20u);
    for (const auto& [name, difference] : loadDifferences()) {
        bool found = false;
        for (const DifferentialCase& c : cases) found = found || c.file + "_" + c.name == name;
        EXPECT_TRUE(found) << name;
        EXPECT_FALSE(difference.output.empty()) << name;
    }
}

TEST(NativeCodeDifferentialTable, NativeRunsCarryFragments)
{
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

TEST(NativeCodeMemory, NoWritableExecutableMappingWhileAProgramRuns)
{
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
