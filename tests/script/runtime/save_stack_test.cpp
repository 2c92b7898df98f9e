// Recursion save stack: round trips of locals and parameter cells, and the
// 256-level limit.
#include "script/runtime/save_stack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/trees/run_error.h"

namespace {

// Calls pushRecursionFrame and popRecursionFrame directly, without running a script, to pin down
// what each recursion level gets back. The script is compiled only to obtain two self-calling
// functions: walk, with array, float, text and vector locals and two parameters, and quiet, with
// neither. Tests on these write values into the live cells, push, overwrite, pop and compare.
// Later tests build a ScriptFunction by hand to reach cell types and broken states the script does
// not give. The run error flag and message are global, so they are cleared before each test.
const char* const kProgram =
    "int walk(int n,char* label)\n"
    "{\n"
    "int buf[4];\n"
    "float acc;\n"
    "char* note;\n"
    "vector pos;\n"
    "if (n>0) { walk(n-1,label); }\n"
    "return n;\n"
    "}\n"
    "void quiet()\n"
    "{\n"
    "quiet();\n"
    "}\n";

// gtest builds a new fixture for each test, so depths and cells changed by one test do not reach
// the next. The function and variable pointers belong to the machine and are usable only until
// TearDown deletes it.
class SaveStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearRunError();
        machine = newScriptMachine();
        ASSERT_TRUE(compileScriptText(machine, kProgram));
        for (ScriptFunction* f = machine->firstFunction; f; f = f->next) {
            if (f->name && std::strcmp(f->name, "walk") == 0) walk = f;
            if (f->name && std::strcmp(f->name, "quiet") == 0) quiet = f;
        }
        // A fatal failure in SetUp keeps the test body from running, so tests may use walk and its
        // locals unchecked. quiet is not asserted here; the one test that needs it does so itself.
        ASSERT_NE(walk, nullptr);
        ASSERT_TRUE(walk->recursive);
        ASSERT_NE(walk->recursionLocals, nullptr);
        buf = local("buf");
        acc = local("acc");
        note = local("note");
        pos = local("pos");
        ASSERT_TRUE(buf && acc && note && pos);
        ASSERT_NE(buf->intData, nullptr);
        ASSERT_NE(pos->floatData, nullptr);
    }
    void TearDown() override { deleteScriptMachine(machine); }

    // Returns a pointer into walk->locals itself, so writes through it change the live cell. Null
    // means no local has that name.
    ScriptVariable* local(const char* name)
    {
        for (int i = 0; i < walk->localCount; ++i)
            if (walk->locals[i].name && std::strcmp(walk->locals[i].name, name) == 0) return &walk->locals[i];
        return nullptr;
    }
    // Fills every piece of state with values of one depth.
    void fill(int d)
    {
        // Depth 3 gives 30 to 33. Four elements fit within the step of 10, so no two depths share
        // a value.
        for (int i = 0; i < 4; ++i) buf->intData[i] = d * 10 + i;
        // A scalar cell carries a float and an int value, and both must survive, so both are set
        // whatever the declared type.
        acc->floatValue = (float)d * 0.5f;
        acc->intValue = d;
        pos->floatData[0] = (float)-d;
        pos->floatData[2] = (float)(d * d);
        walk->params[0].intValue = d;
        walk->params[0].floatValue = (float)d;
        walk->params[1].text = texts[d % 2];
    }
    // The ASSERT macros leave only this function on failure, not the calling test, so a pop loop
    // carries on with the next depth. note is left out because text locals follow another rule,
    // tested separately.
    void expect(int d)
    {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(buf->intData[i], d * 10 + i) << "depth " << d;
        ASSERT_FLOAT_EQ(acc->floatValue, (float)d * 0.5f);
        ASSERT_EQ(acc->intValue, d);
        ASSERT_EQ(pos->floatData[0], (float)-d);
        ASSERT_EQ(pos->floatData[2], (float)(d * d));
        ASSERT_EQ(walk->params[0].intValue, d);
        ASSERT_EQ(walk->params[1].text, texts[d % 2]);
    }

    ScriptMachine* machine = nullptr;
    ScriptFunction* walk = nullptr;
    ScriptFunction* quiet = nullptr;
    ScriptVariable *buf = nullptr, *acc = nullptr, *note = nullptr, *pos = nullptr;
    char textA[8] = "a", textB[8] = "b";
    // Neighbouring depths get different pointers. The checks compare addresses, not characters.
    char* texts[2] = {textA, textB};
};

TEST_F(SaveStackTest, EachLevelGetsItsOwnStateBack)
{
    // One level, one short of full, and full. The same function is reused, so each round has to
    // end at depth 0 for the next to start cleanly.
    for (int limit : {1, 255, 256}) {
        for (int d = 0; d < limit; ++d) {
            fill(d);
            ASSERT_EQ(pushRecursionFrame(walk), 1) << "depth " << d;
        }
        EXPECT_EQ(walk->recursionDepth, limit);
        // Overwrites the live cells with values no level saved, so a pop that restored nothing
        // would show.
        fill(999);
        for (int d = limit - 1; d >= 0; --d) {
            // Pop returns the depth after the step down: with 256 levels saved the first pop
            // returns 255 and brings back the values of fill(255).
            EXPECT_EQ(popRecursionFrame(walk), d);
            expect(d);
        }
        EXPECT_EQ(walk->recursionDepth, 0);
        EXPECT_EQ(runErrorFlag.load(), 0);
    }
}

TEST_F(SaveStackTest, The257thLevelIsRefusedAndReported)
{
    for (int d = 0; d < 256; ++d) {
        fill(d);
        ASSERT_EQ(pushRecursionFrame(walk), 1);
    }
    fill(256);
    EXPECT_EQ(pushRecursionFrame(walk), 0);
    EXPECT_EQ(walk->recursionDepth, 256);
    EXPECT_EQ(runErrorFlag.load(), 1);
    EXPECT_STREQ(pendingRunError.load(), kRecursionTooDeepMessage);
    expect(256);  // a refused push changes nothing
    // The refused level took no slot, so it needs no pop of its own; the next pop yields the 256th
    // saved level, depth 255.
    EXPECT_EQ(popRecursionFrame(walk), 255);
    expect(255);
}

TEST_F(SaveStackTest, TextLocalKeepsTheInnerChange)
{
    char outer[] = "outer", inner[] = "inner";
    note->text = outer;
    walk->params[1].text = outer;
    ASSERT_EQ(pushRecursionFrame(walk), 1);
    note->text = inner;
    walk->params[1].text = inner;
    EXPECT_EQ(popRecursionFrame(walk), 0);
    EXPECT_EQ(note->text, inner);            // text locals save only their two values
    EXPECT_EQ(walk->params[1].text, outer);  // parameter cells come back whole
    // Both cells point at arrays on this test's stack, which are gone by the time TearDown deletes
    // the machine.
    note->text = nullptr;
    walk->params[1].text = nullptr;
}

TEST_F(SaveStackTest, PopWithNothingSavedDoesNothing)
{
    fill(7);
    // The result 0 equals that of a pop from depth 1, so only the untouched cells show that
    // nothing was restored.
    EXPECT_EQ(popRecursionFrame(walk), 0);
    expect(7);
    // A negative depth also counts as nothing saved and is handed back unchanged.
    walk->recursionDepth = -3;
    EXPECT_EQ(popRecursionFrame(walk), -3);
    EXPECT_EQ(popRecursionFrame(nullptr), 0);
    EXPECT_EQ(pushRecursionFrame(nullptr), 0);
}

TEST_F(SaveStackTest, FunctionWithoutLocalsOnlyMovesTheDepth)
{
    ASSERT_NE(quiet, nullptr);
    ASSERT_EQ(quiet->localCount, 0);
    ASSERT_EQ(quiet->paramCount, 0);
    // There are no cells to copy, yet the level limit still applies.
    for (int d = 0; d < 256; ++d) ASSERT_EQ(pushRecursionFrame(quiet), 1);
    EXPECT_EQ(pushRecursionFrame(quiet), 0);
    for (int d = 255; d >= 0; --d) ASSERT_EQ(popRecursionFrame(quiet), d);
}

TEST_F(SaveStackTest, FunctionWithoutSaveStackRefusesWithLocals)
{
    ScriptFunction plain;
    initScriptFunction(&plain);
    ScriptVariable locals[1];
    initScriptVariable(&locals[0]);
    plain.locals = locals;
    plain.localCount = 1;
    // Nothing here assigns recursionLocals, so the one local has nowhere to go and the push is
    // refused already at depth 0.
    EXPECT_EQ(pushRecursionFrame(&plain), 0);
    EXPECT_EQ(plain.recursionDepth, 0);
    EXPECT_EQ(runErrorFlag.load(), 1);
}

TEST_F(SaveStackTest, ParameterCellsWithoutLocalsComeBackWhole)
{
    ScriptFunction plain;
    initScriptFunction(&plain);
    plain.paramCount = 2;
    // Room for both parameter cells at every level.
    ScriptVariable saved[2 * kScriptRecursionDepth];
    for (ScriptVariable& v : saved) initScriptVariable(&v);
    plain.recursionParams = saved;
    char text[] = "t";
    for (int d = 0; d < 3; ++d) {
        plain.params[0].type = kVarInt;
        plain.params[0].intValue = d;
        plain.params[1].type = kVarStruct;
        plain.params[1].structIndex = d;
        plain.params[1].count = 40 + d;
        // Only the middle level holds a text, so the pops must give null, text, null, with
        // textParameter going 0, 1, 0 alongside.
        plain.params[1].text = d == 1 ? text : nullptr;
        plain.params[1].textParameter = static_cast<uint8_t>(d & 1);
        plain.params[2].intValue = 100 + d;  // past paramCount: not saved
        ASSERT_EQ(pushRecursionFrame(&plain), 1);
    }
    plain.params[0].intValue = -1;
    // Wipes the type as well, so the pop has to bring back the whole cell and not just its values.
    plain.params[1] = ScriptVariable{};
    for (int d = 2; d >= 0; --d) {
        EXPECT_EQ(popRecursionFrame(&plain), d);
        EXPECT_EQ(plain.params[0].type, kVarInt);
        EXPECT_EQ(plain.params[0].intValue, d);
        EXPECT_EQ(plain.params[1].type, kVarStruct);
        EXPECT_EQ(plain.params[1].structIndex, d);
        EXPECT_EQ(plain.params[1].count, 40 + d);
        EXPECT_EQ(plain.params[1].text, d == 1 ? text : nullptr);
        EXPECT_EQ(plain.params[1].textParameter, d & 1);
        // The last round left 102 here, and no pop touches it.
        EXPECT_EQ(plain.params[2].intValue, 102);
    }
    EXPECT_EQ(runErrorFlag.load(), 0);
}

// An int or float cell of a function that is not variadic comes back with
// its two values; an array cell a host made, and every cell of a variadic
// function (whose binding gives the cells their types), come back whole.
TEST_F(SaveStackTest, ScalarCellsKeepTheirValuesOtherCellsComeBackWhole)
{
    for (const bool variadic : {false, true}) {
        SCOPED_TRACE(variadic ? "variadic" : "declared parameters");
        ScriptFunction plain;
        initScriptFunction(&plain);
        plain.paramCount = 3;
        plain.variadic = variadic ? 1 : 0;
        ScriptVariable saved[3 * kScriptRecursionDepth];
        for (ScriptVariable& v : saved) initScriptVariable(&v);
        plain.recursionParams = saved;
        int32_t rows[2][4] = {};
        for (int d = 0; d < 2; ++d) {
            plain.params[0].type = kVarInt;
            plain.params[0].intValue = d + 1;
            // The int and float values are unrelated (2 and 0.25 at depth 1), so restoring one
            // from the other would fail.
            plain.params[0].floatValue = 0.25f * static_cast<float>(d);
            plain.params[1].type = kVarFloat;
            plain.params[1].floatValue = 1.5f + static_cast<float>(d);
            plain.params[1].intValue = 7 * d;
            plain.params[2].type = kVarIntArray;
            // Each depth has its own row, so the restored address tells the levels apart.
            plain.params[2].intData = rows[d];
            plain.params[2].count = 4 - d;
            plain.params[2].rowLength = 1;
            ASSERT_EQ(pushRecursionFrame(&plain), 1);
        }
        // The inner run: new values, and a variadic binding's types.
        plain.params[0].intValue = -5;
        plain.params[0].floatValue = -5.0f;
        plain.params[1].floatValue = -6.0f;
        plain.params[1].intValue = -6;
        plain.params[2].intData = nullptr;
        plain.params[2].count = 99;
        // Only a variadic function has its cell types changed here, so only there must the pop
        // restore types. With declared parameters the scalar types stay as set.
        if (variadic)
            for (int k = 0; k < 3; ++k) plain.params[k].type = kVarFloat;
        for (int d = 1; d >= 0; --d) {
            EXPECT_EQ(popRecursionFrame(&plain), d);
            EXPECT_EQ(plain.params[0].type, kVarInt);
            EXPECT_EQ(plain.params[0].intValue, d + 1);
            EXPECT_FLOAT_EQ(plain.params[0].floatValue, 0.25f * static_cast<float>(d));
            EXPECT_EQ(plain.params[1].type, kVarFloat);
            EXPECT_FLOAT_EQ(plain.params[1].floatValue, 1.5f + static_cast<float>(d));
            EXPECT_EQ(plain.params[1].intValue, 7 * d);
            EXPECT_EQ(plain.params[2].type, kVarIntArray);
            EXPECT_EQ(plain.params[2].intData, rows[d]);
            EXPECT_EQ(plain.params[2].count, 4 - d);
        }
        EXPECT_EQ(runErrorFlag.load(), 0);
    }
}

// Every refused push leaves the depth and the cells as they were and raises
// the error once.
TEST_F(SaveStackTest, RefusedPushes)
{
    ScriptVariable saved[2];
    ScriptVariable locals[1];
    initScriptVariable(&saved[0]);
    initScriptVariable(&saved[1]);
    initScriptVariable(&locals[0]);
    struct Case {
        const char* name;
        int depth;
        int paramCount;
        bool paramSaves;
        int localCount;
    };
    // Each case breaks one condition. The depth cases have a save stack and no locals; the last
    // two sit at depth 0, so only the absent storage can cause the refusal.
    const Case cases[] = {
        {"negative depth", -1, 1, true, 0},
        {"all levels in use", kScriptRecursionDepth, 1, true, 0},
        {"far past the levels", 1 << 30, 1, true, 0},
        {"parameters without a save stack", 0, 1, false, 0},
        {"locals without a save stack", 0, 0, false, 1},
    };
    for (const Case& c : cases) {
        // Without this the flag raised by the previous case would satisfy the checks of the next.
        clearRunError();
        ScriptFunction plain;
        initScriptFunction(&plain);
        plain.recursionDepth = c.depth;
        plain.paramCount = c.paramCount;
        plain.recursionParams = c.paramSaves ? saved : nullptr;
        plain.locals = locals;
        plain.localCount = c.localCount;
        plain.params[0].intValue = 5;
        EXPECT_EQ(pushRecursionFrame(&plain), 0) << c.name;
        EXPECT_EQ(plain.recursionDepth, c.depth) << c.name;
        EXPECT_EQ(plain.params[0].intValue, 5) << c.name;
        EXPECT_EQ(runErrorFlag.load(), 1) << c.name;
        EXPECT_STREQ(pendingRunError.load(), kRecursionTooDeepMessage) << c.name;
    }
    clearRunError();
}

}  // namespace
