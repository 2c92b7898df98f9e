// Linking a parsed program: clashes with the binding table's globals, missing
// entry functions, native registration from the signatures, the wiring of the
// shared tables, the function table, the compile of every function through
// the compile hook, the globals' start values and the program-linked hook.
#include "script/compiler/script_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_program_parser.h"

namespace {

// The three stubs cover the three routine signatures a native binding can carry. The tests compare
// only their addresses, to see that each one lands in the matching routine field of the linked
// function.
int32_t intNative(ScriptVariable*) { return 0; }
float floatNative(ScriptVariable*) { return 0.0f; }
int32_t programNative(ScriptVariable*, ScriptMachine*) { return 0; }

// The hooks are free functions that cannot reach the fixture, so what they record lives at
// namespace scope. SetUp empties both lists; otherwise calls recorded by an earlier test would
// still be there.
std::vector<ScriptFunction*> compiled;
std::vector<ScriptMachine*> linked;
// Records the call order and reports success without compiling anything, so a false result from
// link() has another cause.
bool compileHook(ScriptFunction* f)
{
    compiled.push_back(f);
    return true;
}
void linkedHook(ScriptMachine* m) { linked.push_back(m); }

// Each test parses a program, links it and then inspects the machine, the message list and the two
// recorded lists. Hooks, report mode, messages and error count are reached through free functions
// and outlive the fixture, so SetUp has to reset them and TearDown has to put the hooks and the
// mode back.
struct LinkTest : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    // Holds nothing but the end record, so a link through link() brings in no extra words.
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    ScriptCompileHooks savedHooks{};
    // The binding records point at these two values, so they live in the fixture and outlast the
    // table.
    float piValue = 3.14159f;
    int32_t leftValue = 0;

    void SetUp() override
    {
        savedHooks = scriptCompileHooks();
        // Starts from a copy of the current hooks, so that any hook other than the two replaced
        // here keeps its value.
        ScriptCompileHooks hooks = savedHooks;
        hooks.compileFunction = compileHook;
        hooks.programLinked = linkedHook;
        setScriptCompileHooks(hooks);
        compiled.clear();
        linked.clear();
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        resetCompileErrorCount();
        machine = newScriptMachine();
        table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
        ScriptBinding* r = table->records;
        // The table holds two runs, each closed by its own kBindingEnd: globals in records 0 to 2,
        // natives in records 4 to 9. The order of the natives here is the order the tests expect
        // in the function list.
        r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        r[1] = {kBindingFloatGlobal, "PI", nullptr, &piValue, nullptr, nullptr, nullptr};
        r[2] = {kBindingIntGlobal, "LEFT", &leftValue, nullptr, nullptr, nullptr, nullptr};
        r[3] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        // The routine slot that is filled goes with the expected nativeKind, not the return type:
        // "int pnat" sits in the third slot and gets kind 3, while "void none()" sits in the first
        // and gets kind 1.
        r[4] = {kBindingNative, "int nat(int a,float b)", nullptr, nullptr, intNative, nullptr, nullptr};
        r[5] = {kBindingNative, "float fnat(vector v)", nullptr, nullptr, nullptr, floatNative, nullptr};
        r[6] = {kBindingNative, "int executeCode(...)", nullptr, nullptr, intNative, nullptr, nullptr};
        r[7] = {kBindingNative, "int pnat(char *s)", nullptr, nullptr, nullptr, nullptr, programNative};
        r[8] = {kBindingNative, "int odd(widget w)", nullptr, nullptr, intNative, nullptr, nullptr};
        r[9] = {kBindingNative, "void none()", nullptr, nullptr, intNative, nullptr, nullptr};
        r[10] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    void TearDown() override
    {
        setScriptCompileHooks(savedHooks);
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        // Freed after the machine, because the machine and its functions hold pointers to this
        // table once linked.
        std::free(table);
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    // A failing ASSERT returns from this helper only; the test that called it carries on.
    void parse(const std::string& text) { ASSERT_TRUE(compileScriptText(machine, text.c_str())) << messages(); }
    bool link() { return linkScriptProgram(machine, table, &extra); }
    std::vector<ScriptFunction*> list() const
    {
        std::vector<ScriptFunction*> all;
        // Follows the next chain. OPEN, LOOP and CLOSE are not in it: the machine keeps them in
        // openFunction, loopFunction and closeFunction.
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) all.push_back(f);
        return all;
    }
    static std::string messages()
    {
        std::string all;
        // A null from compileMessageAt marks the end of the messages.
        for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
        return all;
    }
};

// Put in front of a program so that linking has no missing entry function to report.
const char* const kEntries = "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

TEST_F(LinkTest, GlobalNamedLikeAConstantIsReportedWithItsLine)
{
    parse(std::string("int k;\nfloat PI = 3;\n") + kEntries);
    // Read before linking. The report names the line one below this value, hence declLine - 1 in
    // the check.
    const int declLine = machine->globals[1].declLine;
    EXPECT_TRUE(link());
    const std::string all = messages();
    EXPECT_NE(all.find("redefinition of variable (conflict with constants)"), std::string::npos) << all;
    EXPECT_NE(all.find("\"PI\""), std::string::npos) << all;
    EXPECT_NE(all.find("In line " + std::to_string(declLine - 1) + ","), std::string::npos) << all;
    EXPECT_EQ(compileMessageAt(1), nullptr) << all;         // k is no constant
    EXPECT_EQ(machine->loopFunction->globalsTable, table);  // linked all the same
}

TEST_F(LinkTest, LocalNamedLikeAConstantNamesItsFunction)
{
    // One clash sits in an entry function and one in a listed function, so both kinds are covered.
    // The program also lacks CLOSE, which adds a message of its own; the test therefore searches
    // the text instead of counting messages.
    parse("void OPEN()\n{\n}\nvoid LOOP()\n{\nint LEFT;\n}\nint helper()\n{\nfloat PI;\nreturn 1;\n}\n");
    EXPECT_TRUE(link());
    const std::string all = messages();
    EXPECT_NE(all.find("variable \"LEFT\" in function \"LOOP\""), std::string::npos) << all;
    EXPECT_NE(all.find("in function \"helper\""), std::string::npos) << all;
}

TEST_F(LinkTest, MissingEntryFunctions)
{
    // Only a missing LOOP makes the link fail; a missing OPEN or CLOSE is reported and the link
    // still returns true.
    struct Case {
        const char* program;
        bool result;
        const char* missing;
    } cases[] = {
        {"void OPEN()\n{\n}\nvoid CLOSE()\n{\n}\n", false, "Missing LOOP() definition."},
        {"void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", true, "Missing OPEN() definition."},
        {"void OPEN()\n{\n}\nvoid LOOP()\n{\n}\n", true, "Missing CLOSE() definition."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // Gives each case a new machine and an empty message list. The calls stay paired, because
        // the framework's own SetUp comes before the first and its TearDown after the last.
        TearDown();
        SetUp();
        parse(c.program);
        EXPECT_EQ(link(), c.result);
        // Stops here on null, since the next line builds a std::string from this pointer.
        ASSERT_NE(compileMessageAt(0), nullptr);
        EXPECT_NE(std::string(compileMessageAt(0)).find(c.missing), std::string::npos) << messages();
        EXPECT_EQ(compileMessageAt(1), nullptr) << messages();
    }
}

TEST_F(LinkTest, NativesFollowTheScriptFunctions)
{
    parse(std::string(kEntries) + "int a()\n{\nreturn 1;\n}\nint b()\n{\nreturn 2;\n}\n");
    link();
    EXPECT_EQ(messages(), "");
    const std::vector<ScriptFunction*> all = list();
    ASSERT_EQ(all.size(), 8u);
    // These three arrays are read by the same index: two script functions, then the six natives in
    // table order, 8 in all. Kind 0 is a script function.
    const char* names[] = {"a", "b", "nat", "fnat", "executeCode", "pnat", "odd", "none"};
    const int kinds[] = {0, 0, 1, 2, 1, 3, 1, 1};
    const int params[] = {0, 0, 2, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(all[i]->name, names[i]);
        EXPECT_EQ(all[i]->nativeKind, kinds[i]);
        EXPECT_EQ(all[i]->paramCount, params[i]);
        // Holds for the first function too, which names itself as the head.
        EXPECT_EQ(all[i]->listHead, all[0]);
        EXPECT_EQ(all[i]->machine, machine);
        EXPECT_EQ(machine->functionTable[i], all[i]);
        EXPECT_EQ(all[i]->functionTableRef, machine->functionTable);
        EXPECT_EQ(all[i]->globalsTable, table);
        EXPECT_EQ(all[i]->globalsRef, machine->globals);
    }
    EXPECT_EQ(machine->functionTableCount, 8);
    // The slot after the last function is null, so the table can also be walked without its count.
    EXPECT_EQ(machine->functionTable[8], nullptr);
    EXPECT_EQ(all[2]->params[0].type, kVarInt);
    EXPECT_EQ(all[2]->params[1].type, kVarFloat);
    EXPECT_EQ(all[2]->hasResult, 1);
    EXPECT_EQ(all[2]->intRoutine, intNative);
    EXPECT_EQ(all[3]->floatRoutine, floatNative);
    EXPECT_EQ(all[3]->params[0].type, kVarStruct);
    // "(...)" gives no parameter cells, just as "odd" has none; the variadic flag is what tells
    // the two apart.
    EXPECT_EQ(all[4]->variadic, 1);
    EXPECT_EQ(all[5]->programRoutine, programNative);
    EXPECT_EQ(all[5]->params[0].type, kVarText);
    EXPECT_EQ(all[6]->variadic, 0);  // a type the parameter lists do not know: no cells
    EXPECT_EQ(machine->globalsTable, table);
    EXPECT_EQ(machine->loopFunction->functionTableRef, machine->functionTable);
    EXPECT_EQ(machine->loopFunction->listHead, all[0]);
}

TEST_F(LinkTest, EveryFunctionIsCompiledEntriesFirst)
{
    parse(std::string(kEntries) + "int a()\n{\nreturn 1;\n}\n");
    link();
    const std::vector<ScriptFunction*> all = list();
    // The hook receives natives as well: 3 entry functions, then a and the 6 natives, 10 calls.
    // Comparing whole vectors checks the order and that no function comes twice.
    std::vector<ScriptFunction*> expected = {machine->openFunction, machine->loopFunction, machine->closeFunction};
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(compiled, expected);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0], machine);
}

TEST_F(LinkTest, WithoutACompileDriverEachScriptFunctionIsReported)
{
    // These are the fixture's recording hooks with only the compile hook taken out; TearDown
    // restores the saved set afterwards.
    ScriptCompileHooks hooks = scriptCompileHooks();
    hooks.compileFunction = nullptr;
    setScriptCompileHooks(hooks);
    parse(std::string(kEntries) + "int a()\n{\nreturn 1;\n}\n");
    EXPECT_TRUE(link());
    int reports = 0;
    for (int i = 0; compileMessageAt(i) != nullptr; ++i)
        if (std::strstr(compileMessageAt(i), "no compile driver linked...") != nullptr) ++reports;
    EXPECT_EQ(reports, 4);  // OPEN, LOOP, CLOSE and a; natives need no compile
}

TEST_F(LinkTest, ExtraWordsAndGlobalStartValues)
{
    ScriptBindingExtra records[3] = {{kBindingIntGlobal, "E1"}, {kBindingFloatGlobal, "E2"}, {kBindingEnd, nullptr}};
    parse(std::string("int g = 4;\nfloat h = 2.5;\n") + kEntries);
    // Overwritten between parsing and linking, so finding 4 and 2.5 afterwards shows that linking
    // itself writes the start values.
    machine->globals[0].intValue = 99;
    machine->globals[1].floatValue = -1.0f;
    linkScriptProgram(machine, table, reinterpret_cast<ScriptBindingExtraTable*>(records));
    EXPECT_EQ(machine->extraCount, 2);
    ASSERT_NE(machine->extraWordsA, nullptr);
    // Both pointers name one block, and the functions share it with the machine instead of holding
    // copies.
    EXPECT_EQ(machine->extraWordsA, machine->extraWordsB);
    EXPECT_EQ(machine->loopFunction->extraCountCopy, 2);
    EXPECT_EQ(machine->loopFunction->extraWordsA, machine->extraWordsA);
    EXPECT_EQ(list()[0]->extraWordsB, machine->extraWordsB);
    EXPECT_EQ(machine->globals[0].intValue, 4);
    EXPECT_FLOAT_EQ(machine->globals[1].floatValue, 2.5f);
}

TEST_F(LinkTest, FunctionTableLimitStopsTheNatives)
{
    // More script functions than leave room for every native.
    const int scriptFunctions = kScriptMaxFunctions - 3;
    // The entry functions take no room in the table, so kScriptMaxFunctions - 3 script functions
    // leave exactly three slots. The fourth native, pnat, meets the limit, and odd and none are
    // not added either.
    std::string program = kEntries;
    for (int i = 0; i < scriptFunctions; ++i) program += "void f" + std::to_string(i) + "()\n{\n}\n";
    parse(program);
    link();
    EXPECT_NE(messages().find("Maximum number of functions."), std::string::npos) << messages().substr(0, 500);
    const std::vector<ScriptFunction*> all = list();
    ASSERT_EQ(all.size(), static_cast<size_t>(kScriptMaxFunctions));
    EXPECT_STREQ(all.back()->name, "executeCode");  // nat, fnat and executeCode fit
    EXPECT_EQ(machine->functionTableCount, kScriptMaxFunctions);
    EXPECT_EQ(machine->functionTable[kScriptMaxFunctions - 1], all.back());
}

}  // namespace
