// "did you mean" suggestions for functions, variables and structure variables.
#include "script/trees/name_suggest.h"

#include <gtest/gtest.h>

#include <string>

#include "script/compiler/script_declarations.h"
#include "script/compiler/script_machine.h"

namespace {

// Checks the hint that is appended to an error message when a typed name matches nothing. The
// fixture builds a bare machine with one function, `f`, and connects by hand the tables that the
// suggestion code reads through it. Tests then add candidates and compare the complete message,
// which stays unchanged when nothing is close enough. Globals have to be added first and then made
// visible with seeGlobals(), and every result lives in one text per function that the next
// suggestion overwrites.
class NameSuggestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = newScriptMachine();
        // This function sits in the list being searched, so its own name is a candidate too.
        f = function("entryPointOfThisTest");  // far from every typed length
        f->machine = machine;
        f->structDefsRef = machine->structDefs;
        f->structCountRef = &machine->structCount;
        f->globalsRef = machine->globals;
    }
    void TearDown() override
    {
        deleteScriptMachine(machine);  // frees each function's suggestion text too
    }
    ScriptFunction* function(const char* name)
    {
        ScriptFunction* g = addScriptFunction(machine, name, 0);
        // Every function keeps its own link to the list head, so all of them are refreshed after
        // an addition, including those added earlier.
        for (ScriptFunction* h = machine->firstFunction; h; h = h->next) h->listHead = machine->firstFunction;
        return g;
    }
    // Copies the machine's current count into `f`; a global added later stays outside that count
    // until this is called again.
    void seeGlobals() { f->globalCountSeen = machine->globalCount; }

    ScriptMachine* machine = nullptr;
    ScriptFunction* f = nullptr;
};

TEST_F(NameSuggestTest, FunctionNames)
{
    function("spin");
    function("spins");
    function("setTexture");
    struct Case {
        const char* typed;
        const char* expect;
    } cases[] = {
        {"sipn(1)", "unknown, did you mean 'spins' ?"},  // both differ; the later wins the tie
        {"spin(2)", "unknown, did you mean 'spins' ?"},  // spins holds spin too: a tie, the later wins
        {"spni(2)", "unknown, did you mean 'spins' ?"},
        {"setTextrue(0,1)", "unknown, did you mean 'setTexture' ?"},
        {"spinz", "unknown, did you mean 'spins' ?"},
        {"averyveryverylongnamethatfitsnothing()", "unknown"},  // no name within two characters of its length
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(suggestFunctionName(f, "unknown", c.typed)), c.expect) << c.typed;
    // A null name returns the message without a hint.
    EXPECT_STREQ(suggestFunctionName(f, "unknown", nullptr), "unknown");
}

TEST_F(NameSuggestTest, ShorterCandidateOnlyWithoutNearOnes)
{
    function("ab");
    EXPECT_STREQ(suggestFunctionName(f, "m", "abc("), "m, did you mean 'ab' ?");  // shorter: 10,000 yet the only one
    function("abd");
    // A candidate as long as the typed name and one letter off displaces the shorter one, which
    // scored 10,000.
    EXPECT_STREQ(suggestFunctionName(f, "m", "abc("), "m, did you mean 'abd' ?");
}

TEST_F(NameSuggestTest, LongTypedNameAndMessageStayBounded)
{
    // Message and name together far exceed the buffer, so the result must be cut, yet it has to
    // keep the start of the message and leave room for the terminator.
    std::string typed(1000, 'q');
    std::string message(800, 'm');
    function(std::string(255, 'q').c_str());
    const char* out = suggestFunctionName(f, message.c_str(), typed.c_str());
    EXPECT_LT(std::string(out).size(), (size_t)kSuggestionTextSize);
    EXPECT_EQ(std::string(out).compare(0, 10, std::string(10, 'm')), 0);
}

TEST_F(NameSuggestTest, VariableNamesLastMatchWins)
{
    addLocalVariable(f, "counter", kVarInt);
    addLocalVariable(f, "countdown", kVarInt);
    // Both names contain "count", so they tie and the one added later wins.
    EXPECT_STREQ(suggestVariableName(f, "e", "count"), "e, did you mean 'countdown' ?");
    addGlobalVariable(machine, "accountTotal", kVarFloat);
    addGlobalVariable(machine, "unrelated", kVarFloat);
    seeGlobals();
    // Globals are examined after locals, so accountTotal, which also contains "count", takes the
    // tie. The global added after it does not match and changes nothing.
    EXPECT_STREQ(suggestVariableName(f, "e", "count"), "e, did you mean 'accountTotal' ?");
    EXPECT_STREQ(suggestVariableName(f, "e", "cuont"), "e, did you mean 'accountTotal' ?");  // two differences
    EXPECT_STREQ(suggestVariableName(f, "e", "zzzzzz"), "e");
    EXPECT_STREQ(suggestVariableName(f, "e", nullptr), "e");
}

TEST_F(NameSuggestTest, StructureVariablesNameTheirStructure)
{
    // Its name fits "po" as well as pos does, so only the type check keeps it out of the hint.
    addLocalVariable(f, "pop", kVarInt);  // not a structure
    addLocalStructVariable(f, "pos", "vector", 1);
    EXPECT_STREQ(suggestStructVariableName(f, "e", "po"), "e, did you mean (vector)'pos' ?");
    addGlobalStructVariable(machine, "port", "matrix", 1);
    seeGlobals();
    // The global comes after the local in the search and wins the tie, bringing its own structure
    // name into the brackets.
    EXPECT_STREQ(suggestStructVariableName(f, "e", "po"), "e, did you mean (matrix)'port' ?");
    EXPECT_STREQ(suggestStructVariableName(f, "e", "xyzxyz"), "e");
}

TEST_F(NameSuggestTest, EachSuggestionOverwritesTheLast)
{
    addLocalVariable(f, "alpha", kVarInt);
    addLocalVariable(f, "beta", kVarInt);
    const char* first = suggestVariableName(f, "e", "alpha");
    const char* second = suggestVariableName(f, "e", "beta");
    // Equal pointers mean that the first text is already gone; a caller that needs it longer must
    // copy it before asking again.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "e, did you mean 'beta' ?");
}

}  // namespace
