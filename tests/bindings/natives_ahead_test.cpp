// The native function records made ahead of the first link: the link that
// takes them links the very records a link without them makes (the engine's
// whole binding table, and a small table of edge cases), takes them once and
// only from the table they were made from, makes on the spot a "struct "
// signature and a binding changed since, and what no link takes is freed.
#include "script/compiler/natives_ahead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"

namespace {

const char* const kProgram =
    "struct gadget\n{\nint a;\nfloat b;\n};\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\nint helper(int k)\n{\nreturn k;\n}\n";

int32_t intNative(ScriptVariable*) { return 0; }
int32_t otherIntNative(ScriptVariable*) { return 1; }
float floatNative(ScriptVariable*) { return 0.0f; }
int32_t programNative(ScriptVariable*, ScriptMachine*) { return 0; }

// A parsed and linked program, released at the end.
struct LinkedProgram {
    ScriptMachine* machine = newScriptMachine();
    explicit LinkedProgram(const ScriptBindingTable* table)
    {
        EXPECT_TRUE(compileScriptText(machine, kProgram));
        linkScriptProgram(machine, const_cast<ScriptBindingTable*>(table), scriptBindingExtraTable());
    }
    ~LinkedProgram()
    {
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
    }
    std::vector<ScriptFunction*> natives() const
    {
        std::vector<ScriptFunction*> all;
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            if (f->nativeKind != 0) all.push_back(f);
        return all;
    }
};

// A record's bytes with the addresses of its own texts and of its machine's
// tables left out; those are compared apart.
std::vector<unsigned char> recordBytes(const ScriptFunction* f)
{
    ScriptFunction copy;
    std::memcpy(&copy, f, sizeof copy);
    copy.name = copy.paramNames = nullptr;
    for (ScriptVariable& p : copy.params) p.name = nullptr;
    copy.structDefsRef = nullptr;
    copy.structCountRef = nullptr;
    copy.globalsTable = nullptr;
    copy.extraTable = nullptr;
    copy.globalsRef = nullptr;
    copy.firstFunctionRef = copy.listHead = copy.next = nullptr;
    copy.functionTableRef = nullptr;
    copy.machine = nullptr;
    copy.extraWordsA = copy.extraWordsB = nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&copy);
    return std::vector<unsigned char>(bytes, bytes + sizeof copy);
}

std::string paramNameText(const ScriptFunction* f)
{
    return f->paramNames ? std::string(f->paramNames, size_t(f->paramNamesUsed)) : std::string("(none)");
}

// Each native of `made` is the record of `plain` at its place, wired to its own machine.
void expectSameRecords(const LinkedProgram& plain, const LinkedProgram& made)
{
    const std::vector<ScriptFunction*> a = plain.natives(), b = made.natives();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i]->name);
        EXPECT_STREQ(a[i]->name, b[i]->name);
        EXPECT_EQ(paramNameText(a[i]), paramNameText(b[i]));
        for (int p = 0; p < a[i]->paramCount; ++p) EXPECT_STREQ(a[i]->params[p].name, b[i]->params[p].name);
        EXPECT_EQ(recordBytes(a[i]), recordBytes(b[i]));
        EXPECT_EQ(b[i]->structDefsRef, made.machine->structDefs);
        EXPECT_EQ(b[i]->structCountRef, &made.machine->structCount);
        EXPECT_EQ(b[i]->machine, made.machine);
        EXPECT_EQ(b[i]->globalsRef, made.machine->globals);
    }
}

struct NativesAhead : ::testing::Test {
    NativeFunctionsAheadCounts before{};
    void SetUp() override
    {
        registerScriptBindings();
        setCompileReportMode(kCompileReportCollect);
        finishNativeFunctionsAhead();
        before = nativeFunctionsAheadCounts();
    }
    void TearDown() override
    {
        finishNativeFunctionsAhead();
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    NativeFunctionsAheadCounts since() const
    {
        NativeFunctionsAheadCounts now = nativeFunctionsAheadCounts();
        return {now.made - before.made, now.taken - before.taken, now.dropped - before.dropped};
    }
};

// A small table: the globals' run, then natives of every kind and signature form.
struct SmallTable {
    ScriptBindingTable* table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    SmallTable()
    {
        ScriptBinding* r = table->records;
        r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        r[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        const char* signatures[] = {"int nat(int a,float b)",  "float fnat(vector v)",       "int executeCode(...)",
                                    "int pnat(char *s)",       "int odd(widget w)",          "void none()",
                                    "int st(struct gadget g)", "int mat(matrix m, pixel p)", "int bare"};
        int n = 2;
        for (const char* s : signatures) {
            r[n] = {kBindingNative, s, nullptr, nullptr, intNative, nullptr, nullptr};
            n++;
        }
        r[3].intRoutine = nullptr;
        r[3].floatRoutine = floatNative;
        r[5].intRoutine = nullptr;
        r[5].programRoutine = programNative;
        r[n] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    ~SmallTable() { std::free(table); }
    static constexpr int kNatives = 9;
    static constexpr int kStructSignatures = 1;
};

TEST_F(NativesAhead, TheLinkTakesTheEngineTablesRecordsAndLinksWhatAPlainLinkMakes)
{
    const ScriptBindingTable* table = scriptBindingTable();
    LinkedProgram plain(table);
    ASSERT_TRUE(startNativeFunctionsAhead(table));
    LinkedProgram made(table);
    expectSameRecords(plain, made);
    EXPECT_EQ(plain.natives().size(), size_t(kScriptNativeCount));
    const NativeFunctionsAheadCounts c = since();
    EXPECT_GT(c.made, 0);
    EXPECT_EQ(c.taken, c.made);
    EXPECT_EQ(c.dropped, 0);
    // One set, once: the next link makes its own.
    LinkedProgram again(table);
    expectSameRecords(plain, again);
    EXPECT_EQ(since().taken, c.taken);
}

TEST_F(NativesAhead, EverySignatureFormLinksAsWithoutTheSetAndAStructSignatureIsMadeByTheLink)
{
    SmallTable small;
    LinkedProgram plain(small.table);
    ASSERT_TRUE(startNativeFunctionsAhead(small.table));
    EXPECT_FALSE(startNativeFunctionsAhead(small.table));  // one set at a time
    LinkedProgram made(small.table);
    expectSameRecords(plain, made);
    const NativeFunctionsAheadCounts c = since();
    EXPECT_EQ(c.made, SmallTable::kNatives - SmallTable::kStructSignatures);
    EXPECT_EQ(c.taken, c.made);
    EXPECT_EQ(c.dropped, 0);
    // The structure parameter is the program's own definition.
    const std::vector<ScriptFunction*> natives = made.natives();
    ASSERT_EQ(natives.size(), size_t(SmallTable::kNatives));
    EXPECT_STREQ(natives[6]->name, "st");
    ASSERT_EQ(natives[6]->paramCount, 1);
    EXPECT_EQ(natives[6]->params[0].type, kVarStruct);
    EXPECT_GE(natives[6]->params[0].structIndex, kScriptBuiltinStructs);
}

TEST_F(NativesAhead, ABindingChangedSinceIsMadeByTheLinkAndItsRecordFreed)
{
    SmallTable small;
    ASSERT_TRUE(startNativeFunctionsAhead(small.table));
    takeNativeFunctionsAhead(nullptr);                    // nothing for no table
    small.table->records[2].intRoutine = otherIntNative;  // after the thread copied the binding
    LinkedProgram made(small.table);
    const NativeFunctionsAheadCounts c = since();
    EXPECT_EQ(c.made, SmallTable::kNatives - SmallTable::kStructSignatures);
    EXPECT_EQ(c.taken, c.made - 1);
    EXPECT_EQ(c.dropped, 1);
    ASSERT_FALSE(made.natives().empty());
    EXPECT_EQ(made.natives()[0]->intRoutine, otherIntNative);
    SmallTable plainTable;
    plainTable.table->records[2].intRoutine = otherIntNative;
    LinkedProgram plain(plainTable.table);
    expectSameRecords(plain, made);
}

TEST_F(NativesAhead, AnotherTablesLinkTakesNothingAndTheSetIsFreedAtTheFinish)
{
    SmallTable small, other;
    ASSERT_TRUE(startNativeFunctionsAhead(small.table));
    {
        LinkedProgram elsewhere(other.table);
        EXPECT_EQ(elsewhere.natives().size(), size_t(SmallTable::kNatives));
    }
    EXPECT_EQ(since().taken, 0);
    finishNativeFunctionsAhead();
    const NativeFunctionsAheadCounts c = since();
    EXPECT_EQ(c.made, SmallTable::kNatives - SmallTable::kStructSignatures);
    EXPECT_EQ(c.dropped, c.made);
    // Finished, a set may be made again; a table without natives makes none.
    ScriptBindingTable* empty = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    empty->records[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    empty->records[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    empty->records[2] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_FALSE(startNativeFunctionsAhead(empty));
    EXPECT_FALSE(startNativeFunctionsAhead(nullptr));
    std::free(empty);
    EXPECT_TRUE(startNativeFunctionsAhead(small.table));
}

}  // namespace
