// The natives' API over the variables and functions of a compiled program:
// lookups by name and by function reference, texts and their capacity,
// element counts, storage and bounded writes, and the refusals at every edge.
#include "natives/native_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/script_program_parser.h"
#include "script/trees/native_lookup.h"
#include "tests/script/runtime/engine_program.h"

namespace {

// The sizes, positions and names declared here are written as plain numbers in the tests, so a
// change to this script means recounting them. Globals count from 0 in declaration order, which
// makes ids number 1. One spot takes 16 bytes, an int of 4 and a vector of 12. LOOP must stay
// without locals, and helper must keep y as its first local with p and s as parameters 0 and 1.
const char* const kProgram = R"(struct spot
{
int n;
vector v;
}
char title[16];
int ids[5];
float grid[3][4];
struct spot ps[3];
vector one;
int n;
int x;
int helper(int p, char *s)
{
int y;
y = p;
return y;
}
void OPEN()
{
}
void LOOP()
{
}
void CLOSE()
{
}
)";

// gtest builds a new fixture for each test, so the script is compiled afresh and texts or numbers
// written by one test never reach the next. The loop pointer belongs to the machine inside program
// and is valid only as long as program lives.
class NativeApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = std::make_unique<ScriptProgram>(kProgram);
        // A failed assertion in SetUp skips the test body, so no test goes on to use a program
        // that did not compile.
        ASSERT_EQ(program->messages, "");
        loop = program->machine->loopFunction;
        ASSERT_NE(loop, nullptr);
    }
    // The lookup starts from LOOP, which has neither locals nor parameters, so what it finds is a
    // global of the script.
    ScriptVariable* var(const char* name) { return nativeFindVariable(loop, name); }

    std::unique_ptr<ScriptProgram> program;
    ScriptFunction* loop = nullptr;
};

// A program runs and is deleted, as a scene's is when the next one loads;
// then a text is stored outside any run (the engine's own texts): its
// allocation finds no running function rather than the deleted program's.
TEST(NativeApiAfterAProgram, ATextStoredOutsideARunAfterTheProgramWentIsMade)
{
    {
        // The inner scope deletes the program at its closing brace, before the text below is
        // stored.
        ScriptProgram program(kProgram);
        ASSERT_EQ(program.messages, "");
        // The test never clears this pointer itself. If it still named the deleted program's
        // function after the scope, the allocation below would read freed memory.
        currentScriptFunction = program.machine->loopFunction;  // as the engine's frame runs LOOP()
        runProgramLoop(program.machine);
    }
    ScriptVariable text{};
    text.type = kVarText;
    text.ownsStorage = 1;
    // The length of 3 leaves out the terminator, which the call adds itself.
    ASSERT_TRUE(nativeReplaceText(&text, "own", 3));
    EXPECT_STREQ(text.text, "own");
    nativeReleaseText(&text);
}

TEST_F(NativeApi, SizesOfEveryKindOfVariable)
{
    struct Case {
        const char* name;
        int64_t elements;
        int32_t rowLength;
        int32_t structSize;
        int64_t bytes;
        int64_t textCapacity;
    };
    // The grid has 3 x 4 = 12 floats of 4 bytes, hence 48 bytes with rows of 4. The array ps has 3
    // structures of 16 bytes, also 48. A text counts no elements though it has 16 bytes, and the
    // scalar n reports zero for everything because it has no separate storage.
    const Case cases[] = {
        {"title", 0, 0, 0, 16, 16}, {"ids", 5, 1, 0, 20, 0},  {"grid", 12, 4, 0, 48, 0},
        {"ps", 3, 0, 16, 48, 0},    {"one", 1, 0, 12, 12, 0}, {"n", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScriptVariable* v = var(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(nativeElementCount(loop, v), c.elements) << c.name;
        EXPECT_EQ(nativeRowLength(v), c.rowLength) << c.name;
        EXPECT_EQ(nativeStructSize(loop, v), c.structSize) << c.name;
        EXPECT_EQ(nativeVariableBytes(loop, v), c.bytes) << c.name;
        EXPECT_EQ(nativeTextCapacity(v), c.textCapacity) << c.name;
        // Starting from -1 shows that the call sets the size even for n, where it returns no
        // storage and must write 0.
        int64_t bytes = -1;
        uint8_t* storage = nativeVariableStorage(loop, v, &bytes);
        EXPECT_EQ(bytes, c.bytes) << c.name;
        EXPECT_EQ(storage == nullptr, c.bytes == 0) << c.name;
    }
    const ScriptStructDef* spot = nativeStructDefinition(loop, var("ps"));
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(spot->name, "spot");
    EXPECT_EQ(nativeStructDefinition(loop, var("ids")), nullptr);
    EXPECT_EQ(nativeStructDefinition(nullptr, var("ps")), nullptr);
    for (const ScriptVariable* none : {static_cast<ScriptVariable*>(nullptr)}) {
        EXPECT_EQ(nativeElementCount(loop, none), 0);
        EXPECT_EQ(nativeVariableBytes(loop, none), 0);
        EXPECT_EQ(nativeTextCapacity(none), 0);
    }
}

TEST_F(NativeApi, NamesAreLocalsThenGlobalsThenParameters)
{
    ScriptFunction* helper = nativeFindFunction(loop, "helper");
    ASSERT_NE(helper, nullptr);
    ScriptVariable* local = nativeFindVariable(helper, "y");
    ASSERT_NE(local, nullptr);
    // The address is checked against the locals array, which proves the variable found is the
    // function's own cell and not merely one of the same name.
    EXPECT_TRUE(local >= helper->locals && local < helper->locals + helper->localCount);
    EXPECT_EQ(nativeFindVariable(loop, "x"), program->global("x"));
    EXPECT_EQ(nativeFindVariable(helper, "title"), program->global("title"));
    EXPECT_EQ(nativeFindVariable(helper, "p"), &helper->params[0]);
    EXPECT_EQ(nativeFindVariable(helper, "s"), &helper->params[1]);
    EXPECT_EQ(nativeFindVariable(helper, "nothing"), nullptr);
    EXPECT_EQ(nativeFindVariable(helper, nullptr), nullptr);
    EXPECT_EQ(nativeFindVariable(nullptr, "x"), nullptr);
    // A name held twice (the compiler refuses that; a native may still meet it):
    // the local first, then the global, then the parameter cell.
    char* paramName = helper->params[0].name;
    // The name is swapped for a literal only for these lookups. The checks up to the restore are
    // EXPECT, not ASSERT, so a failure can't leave the test early with the literal still in a
    // program that is about to be deleted.
    helper->params[0].name = const_cast<char*>("y");
    EXPECT_EQ(nativeFindVariable(helper, "y"), local);
    helper->params[0].name = const_cast<char*>("x");
    EXPECT_EQ(nativeFindVariable(helper, "x"), program->global("x"));
    helper->params[0].name = paramName;
}

TEST_F(NativeApi, RunningFunctionOfThisThreadElseOfTheProgram)
{
    // The pointer is global state shared with code outside this test, so its value is put back at
    // the end.
    ScriptFunction* saved = currentScriptFunction;
    currentScriptFunction = nullptr;
    EXPECT_EQ(nativeRunningFunction(), nullptr);
    program->machine->currentFunction = loop;
    // With no function set for the thread, the machine's own current function is the answer;
    // without a machine there is none to fall back on.
    EXPECT_EQ(nativeRunningFunction(program->machine), loop);
    ScriptFunction* helper = nativeFindFunction(loop, "helper");
    currentScriptFunction = helper;
    // Both are set now, helper for the thread and loop in the machine, and the thread's wins.
    EXPECT_EQ(nativeRunningFunction(program->machine), helper);
    currentScriptFunction = saved;
    program->machine->currentFunction = nullptr;
}

TEST_F(NativeApi, FunctionReferencesAreTheTableIndexPlus65536)
{
    const int32_t helper = nativeFunctionReference(loop, "helper");
    ASSERT_GE(helper, kScriptFunctionHandleBase);
    ScriptFunction* f = nativeReferencedFunction(loop, helper);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "helper");
    // Taking the base off a reference gives the slot in the function table.
    EXPECT_EQ(program->machine->functionTable[helper - kScriptFunctionHandleBase], f);
    // A natives record is a function of the program too.
    const int32_t acos = nativeFunctionReference(loop, "acos");
    ASSERT_GE(acos, kScriptFunctionHandleBase);
    EXPECT_STREQ(nativeReferencedFunction(loop, acos)->name, "acos");
    // The reference a run-time compile gives names the same function.
    const int32_t compiled = compileCodeInMachine(program->machine, "added", "", "return 3;");
    // Compiling at run time adds an entry to the table, so this comes before the list of refused
    // references, which reads the table's count.
    ASSERT_GE(compiled, kScriptFunctionHandleBase);
    EXPECT_EQ(nativeFunctionReference(loop, "added"), compiled);
    EXPECT_STREQ(nativeReferencedFunction(loop, compiled)->name, "added");

    EXPECT_EQ(nativeFunctionReference(loop, "nothing"), -1);
    EXPECT_EQ(nativeFunctionReference(loop, nullptr), -1);
    // These sit on both sides of the valid range: just under the base, the first slot past the
    // functions now in the table, the slot past the table's largest size, and the extremes of an
    // int.
    const int32_t refused[] = {-1,
                               0,
                               kScriptFunctionHandleBase - 1,
                               kScriptFunctionHandleBase + program->machine->functionTableCount,
                               kScriptFunctionHandleBase + kScriptMaxFunctions,
                               INT32_MAX};
    for (int32_t r : refused) EXPECT_EQ(nativeReferencedFunction(loop, r), nullptr) << r;
    EXPECT_EQ(nativeReferencedFunction(nullptr, helper), nullptr);
}

TEST_F(NativeApi, TextsAreCutToTheirCapacityAndEnded)
{
    ScriptVariable* title = var("title");
    // The 16 bytes of title hold 15 characters and the terminator, and the result counts the
    // characters kept.
    EXPECT_EQ(nativeStoreText(title, "a text longer than sixteen bytes"), 15);
    EXPECT_STREQ(title->text, "a text longer t");
    EXPECT_EQ(nativeStoreText(title, nullptr), 0);
    EXPECT_STREQ(title->text, "");
    // A refusal gives -1, which keeps it apart from the 0 of an empty text stored with success.
    EXPECT_EQ(nativeStoreText(var("n"), "x"), -1);
    EXPECT_EQ(nativeStoreText(nullptr, "x"), -1);

    // A text variable without a buffer gets one that holds the whole text.
    ScriptVariable empty;
    initScriptVariable(&empty);
    empty.type = kVarText;
    EXPECT_EQ(nativeStoreText(&empty, "grown"), 5);
    EXPECT_STREQ(empty.text, "grown");
    // The new buffer is exact: 5 characters and a terminator.
    EXPECT_EQ(nativeTextCapacity(&empty), 6);
    nativeReleaseText(&empty);
    EXPECT_EQ(empty.text, nullptr);
    EXPECT_EQ(empty.count, 0);

    // A char* cell: its own count, else the capacity of the variable whose buffer it carries.
    ScriptVariable cell;
    initScriptVariable(&cell);
    cell.text = title->text;
    cell.count = 0;
    // A count of 0 means the cell does not know its size, so the size comes from title, the
    // variable that holds this same pointer.
    EXPECT_EQ(nativeCellTextCapacity(loop, &cell), 16);
    EXPECT_EQ(nativeWriteCellText(loop, &cell, "0123456789abcdefghij"), 15);
    EXPECT_STREQ(title->text, "0123456789abcde");
    // The cell's own count goes before the 16 bytes of title: 4 bytes leave room for 3 characters,
    // so the z is dropped.
    cell.count = 4;
    EXPECT_EQ(nativeWriteCellText(loop, &cell, "wxyz"), 3);
    EXPECT_STREQ(title->text, "wxy");
    char literal[] = "lit";  // a text no variable owns: up to its terminator
    cell.text = literal;
    cell.count = 0;
    EXPECT_EQ(nativeCellTextCapacity(loop, &cell), 4);
    EXPECT_EQ(nativeWriteCellText(loop, &cell, "longer"), 3);
    EXPECT_STREQ(literal, "lon");
    cell.text = nullptr;
    EXPECT_EQ(nativeWriteCellText(loop, &cell, "x"), -1);
    EXPECT_EQ(nativeCellTextCapacity(loop, &cell), 0);

    // Bytes a native may write: the capacity, less the terminator of a quoted
    // literal's own buffer (the binding marks the cell), none of an empty literal.
    char quoted[] = "ab";
    cell.text = quoted;
    cell.count = 3;
    // The buffer of "ab" is 3 bytes with its terminator, and an unmarked cell may write them all.
    // Once marked as a literal, 3 - 1 = 2 remain.
    EXPECT_EQ(nativeCellWritableBytes(loop, &cell), 3);
    cell.literalText = 1;
    EXPECT_EQ(nativeCellWritableBytes(loop, &cell), 2);
    int64_t capacity = 0;
    EXPECT_EQ(nativeCellBuffer(loop, &cell, &capacity), quoted);
    EXPECT_EQ(capacity, 2);
    // A count of 1 is a literal holding only its terminator: 1 - 1 = 0 bytes may be written, and
    // the buffer is then refused with null rather than returned with a capacity of 0.
    cell.count = 1;
    EXPECT_EQ(nativeCellWritableBytes(loop, &cell), 0);
    EXPECT_EQ(nativeCellBuffer(loop, &cell, &capacity), nullptr);
    EXPECT_EQ(nativeCellWritableBytes(loop, nullptr), 0);
}

TEST_F(NativeApi, ReplacedTextIsOwnedAndBorrowedBuffersAreOnlyLetGo)
{
    ScriptVariable* title = var("title");
    // The array has no terminator, so the replacement has to go by the length given and end the
    // copy itself.
    const char bytes[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(nativeReplaceText(title, bytes, 5));
    EXPECT_STREQ(title->text, "hello");
    // Replacing makes a new buffer of 5 + 1 bytes. The 16 bytes declared for title no longer
    // count, unlike storing a text, which keeps the buffer.
    EXPECT_EQ(nativeTextCapacity(title), 6);
    EXPECT_FALSE(nativeReplaceText(var("n"), bytes, 5));
    EXPECT_FALSE(nativeReplaceText(title, bytes, -1));
    EXPECT_EQ(title->text, nullptr) << "a refused replacement leaves no text";

    // A parameter cell borrows its caller's buffer: letting go never frees it.
    char callers[8] = "keep";
    ScriptVariable* s = &nativeFindFunction(loop, "helper")->params[1];
    // The cell must be marked as a text parameter for the release to leave the buffer alone. Here
    // that buffer is an array on the stack, which must never be freed.
    ASSERT_EQ(s->textParameter, 1);
    s->text = callers;
    s->count = 8;
    nativeReleaseText(s);
    EXPECT_EQ(s->text, nullptr);
    EXPECT_STREQ(callers, "keep");
}

TEST_F(NativeApi, ElementWritesStayInsideTheArray)
{
    ScriptVariable* ids = var("ids");
    const int32_t values[] = {1, 2, 3, 4};
    // Four values are offered from element 3 of 5, so 5 - 3 = 2 are written and the result says
    // so.
    EXPECT_EQ(nativeWriteInts(ids, 3, values, 4), 2);
    EXPECT_EQ(std::vector<int32_t>(ids->intData, ids->intData + 5), (std::vector<int32_t>{0, 0, 0, 1, 2}));
    struct Case {
        int64_t first, count;
    };
    // A start of -1 with a count of 2 writes nothing at all, although element 0 would be in range.
    // With INT64_MAX the sum of start and count would overflow, so the bound can't rest on that
    // sum.
    for (Case c : {Case{5, 1}, Case{-1, 2}, Case{0, 0}, Case{0, -3}, Case{INT64_MAX, 1}})
        EXPECT_EQ(nativeWriteInts(ids, c.first, values, c.count), 0) << c.first << " " << c.count;
    EXPECT_EQ(nativeWriteInts(var("grid"), 0, values, 1), 0) << "a float array takes no ints";
    EXPECT_EQ(nativeWriteInts(ids, 0, nullptr, 1), 0);

    ScriptVariable* grid = var("grid");
    const float floats[] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
    // The start is a flat index over all rows: 10 is row 2, column 2, and only 12 - 10 = 2 floats
    // fit.
    EXPECT_EQ(nativeWriteFloats(grid, 10, floats, 5), 2);
    EXPECT_EQ(grid->floatData[10], 0.5f);
    EXPECT_EQ(grid->floatData[11], 1.5f);
    EXPECT_EQ(nativeWriteFloats(grid, 12, floats, 1), 0);

    ScriptVariable* ps = var("ps");
    uint8_t block[16];
    std::memset(block, 0x5A, sizeof block);
    // Offsets here are bytes, not elements: 48 - 40 = 8 of the 16 are written, and byte 47 is the
    // last.
    EXPECT_EQ(nativeWriteBytes(loop, ps, 40, block, 16), 8);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ps->intData)[47], 0x5A);
    EXPECT_EQ(nativeWriteBytes(loop, ps, 48, block, 1), 0);
    EXPECT_EQ(nativeWriteBytes(loop, ps, -1, block, 1), 0);
    EXPECT_EQ(nativeWriteBytes(loop, var("n"), 0, block, 4), 0) << "a scalar has no storage to write";
    // The raw write fills all 16 bytes and keeps none back for a terminator. The count of 100 is
    // cut to 16, which is also all that block holds, so a larger title would need a larger block.
    EXPECT_EQ(nativeWriteBytes(loop, var("title"), 0, block, 100), 16);
}

}  // namespace

namespace {

TEST_F(NativeApi, VariablesByNumberAndTheirIndexes)
{
    // Globals in declaration order: title 0, ids 1, grid 2, ps 3, one 4, n 5, x 6.
    EXPECT_EQ(nativeGlobalIndex(loop, "ids"), 1);
    EXPECT_EQ(nativeGlobalIndex(loop, "none"), -1);
    EXPECT_EQ(nativeGlobalIndex(loop, nullptr), -1);
    // One number names either kind of variable: from the base upwards it is a global's index,
    // below the base a local's.
    EXPECT_EQ(nativeNumberedVariable(loop, kNativeGlobalNumberBase + 1), var("ids"));
    // The count itself is the first index past the last global.
    EXPECT_EQ(nativeGlobalVariable(loop, nativeGlobalCount(loop)), nullptr);
    EXPECT_EQ(nativeGlobalVariable(loop, -1), nullptr);
    EXPECT_EQ(nativeNumberedVariable(loop, -1), nullptr);
    EXPECT_EQ(nativeNumberedVariable(loop, 0), nullptr);  // LOOP has no locals
    ScriptFunction* helper = nativeFindFunction(loop, "helper");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(nativeLocalIndex(helper, "y"), 0);
    EXPECT_EQ(nativeNumberedVariable(helper, 0), nativeFindVariable(helper, "y"));
    EXPECT_EQ(nativeLocalVariable(helper, 1), nullptr);
    EXPECT_EQ(nativeLocalIndex(helper, "p"), -1);  // a parameter, not a local
    // This size is that of the value, 4 for an int, while nativeVariableBytes gives 0 for the same
    // variable because it measures separate storage.
    EXPECT_EQ(nativeVariableSize(loop, var("n")), 4);
    EXPECT_EQ(nativeVariableSize(loop, var("grid")), 48);
    EXPECT_EQ(nativeVariableSize(loop, var("one")), 12);
    EXPECT_EQ(nativeVariableSize(loop, nullptr), 0);
}

TEST_F(NativeApi, StructureCellsGiveTheirFloatsOnlyWhenTheyHoldThem)
{
    ScriptVariable* one = var("one");
    // A vector is 12 bytes, so asking for 3 floats succeeds and asking for 4 gives null instead of
    // a pointer too short for the caller.
    EXPECT_NE(nativeCellFloats(loop, one, 3), nullptr);
    EXPECT_EQ(nativeCellFloats(loop, one, 4), nullptr);
    EXPECT_EQ(nativeCellFloats(loop, var("n"), 1), nullptr);
    EXPECT_EQ(nativeCellStructKind(one), kStructVector);
    EXPECT_EQ(nativeCellStructKind(var("n")), -1);
}

TEST_F(NativeApi, SharedTextsAreBorrowedByEverySharerAndKeepTheirCapacity)
{
    ScriptVariable* title = var("title");
    ASSERT_EQ(nativeStoreText(title, "shared"), 6);
    char* shared = nativeShareText(loop, title);
    ASSERT_NE(shared, nullptr);
    // The variable itself moves to the shared buffer, so title and later sharers read and write
    // the same bytes.
    ASSERT_EQ(shared, title->text);
    EXPECT_STREQ(shared, "shared");
    EXPECT_EQ(shared[16], '\0');                      // one byte past the capacity always ends the text
    EXPECT_EQ(nativeShareText(loop, title), shared);  // once
    EXPECT_EQ(nativeSharedTextCapacity(shared), 16);
    EXPECT_EQ(nativeTextCapacity(title), 16);
    EXPECT_LE(title->count, 0);  // the variable no longer frees it

    ScriptVariable other{};
    other.type = kVarText;
    other.ownsStorage = 1;
    ASSERT_TRUE(nativeReplaceText(&other, "own", 3));
    EXPECT_TRUE(nativeBorrowSharedText(&other, shared));  // its own buffer is freed (ASan checks)
    EXPECT_EQ(other.text, shared);
    // The write through other is cut to the 16 bytes of the shared buffer, not to the 4 its own
    // text had, and title shows the new text.
    EXPECT_EQ(nativeStoreText(&other, "a text longer than sixteen"), 15);
    EXPECT_STREQ(title->text, "a text longer t");
    nativeReleaseText(&other);  // lets go only
    EXPECT_EQ(nativeSharedTextCapacity(shared), 16);
    EXPECT_STREQ(title->text, "a text longer t");

    char unregistered[4] = "abc";
    // Only a buffer registered by sharing can be borrowed, since only for those is a capacity
    // known.
    EXPECT_FALSE(nativeBorrowSharedText(&other, unregistered));
    EXPECT_EQ(nativeSharedTextCapacity(unregistered), 0);
    // Null is accepted as a borrow and leaves the variable without a text.
    EXPECT_TRUE(nativeBorrowSharedText(&other, nullptr));
    EXPECT_EQ(other.text, nullptr);
    ScriptVariable borrowed{};
    borrowed.type = kVarText;
    borrowed.text = unregistered;  // a buffer the variable does not own is not handed over
    EXPECT_EQ(nativeShareText(loop, &borrowed), nullptr);
}

}  // namespace
