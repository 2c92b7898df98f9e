// Fast for loops whose body is one run of native-code lines step in their own
// code, and where the body calls no native, the bound of a parameter array
// is read once before the loop. Every back end runs the same programs: an
// index one past the end inside such a loop is refused as an index read
// line by line is, and a loop whose body calls a native that rebinds the
// array keeps checking against the array bound at each access.
//
// The parameter arrays are made the way a host makes them (see
// parameter_arrays_test.cpp): int parameters retyped before the link, bound
// for each run to heap arrays of exactly their size, so ASan sees any
// access past them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/native_code/jit_emit.h"
#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

const char* const kProgram =
    "int i;\n"
    "float s;\n"
    "void fill(int pa,int pf,int n)\n"
    "{\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "pf[i] = i + 1;\n"
    "}\n"
    "s = 0;\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "s = s + pa[i] + pf[i];\n"
    "}\n"
    "echoFloat(s);\n"
    "}\n"
    "void refill(int pa,int pf,int n)\n"
    "{\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "pf[i] = shrink(i);\n"
    "}\n"
    "}\n"
    "char* t;\n"
    "float c;\n"
    "void text(int n)\n"
    "{\n"
    "t = malloc(4);\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "t[i] = 65 + i;\n"
    "}\n"
    "c = 0;\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "c = c + t[i];\n"
    "}\n"
    "echoFloat(c);\n"
    "}\n"
    "void retext(int n)\n"
    "{\n"
    "t = malloc(4);\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "t[i] = shorten(65 + i);\n"
    "}\n"
    "}\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

// What shrink rebinds: at its call with `shrinkAt` it binds the float array
// cell to `shortArray` (two elements); it returns its argument.
ScriptVariable* shrinkCell = nullptr;
float* shortArray = nullptr;
int shrinkAt = -1;

// What shorten rebinds: at its call with `shortenAt` it binds the text cell
// to `shortText` (two bytes), keeping what it held for the test to put
// back; it returns its argument.
ScriptVariable* shortenCell = nullptr;
char* shortText = nullptr;
char* keptText = nullptr;
int32_t keptCount = 0;
int shortenAt = -1;

int32_t shorten(ScriptVariable* params)
{
    if (params[0].intValue == shortenAt && shortenCell != nullptr && keptText == nullptr) {
        keptText = shortenCell->text;
        keptCount = shortenCell->count;
        shortenCell->text = shortText;
        shortenCell->count = 2;
    }
    return params[0].intValue;
}

int32_t shrink(ScriptVariable* params)
{
    if (params[0].intValue == shrinkAt && shrinkCell != nullptr) {
        shrinkCell->floatData = shortArray;
        shrinkCell->count = 2;
    }
    return params[0].intValue;
}

struct LoopCodeTest : ProgramTest, ::testing::WithParamInterface<Backend> {
    BackendSelection backend;
    ScriptFunction* fill = nullptr;
    ScriptFunction* refill = nullptr;

    void SetUp() override
    {
        backend.select(GetParam());
        openProgram({nativeRecord("int echoFloat(float v)", echoFloat), nativeRecord("int shrink(int v)", shrink),
                     nativeRecord("int shorten(int v)", shorten)});
        ASSERT_TRUE(compileScriptText(machine, kProgram)) << messages();
        fill = named("fill");
        refill = named("refill");
        ASSERT_NE(fill, nullptr);
        ASSERT_NE(refill, nullptr);
        for (ScriptFunction* f : {fill, refill}) {
            f->params[0].type = kVarIntArray;
            f->params[1].type = kVarFloatArray;
        }
        ASSERT_TRUE(linkScriptProgram(machine, table, &extra)) << messages();
        ASSERT_EQ(messages(), "");
    }
    void TearDown() override
    {
        for (ScriptFunction* f : {fill, refill})
            if (f != nullptr)
                for (int k = 0; k < 2; k++) {
                    f->params[k].intData = nullptr;
                    f->params[k].floatData = nullptr;
                    f->params[k].count = -1;
                }
        shrinkCell = nullptr;
        shortArray = nullptr;
        shrinkAt = -1;
        if (keptText != nullptr && shortenCell != nullptr) {
            shortenCell->text = keptText;
            shortenCell->count = keptCount;
        }
        shortenCell = nullptr;
        shortText = nullptr;
        keptText = nullptr;
        shortenAt = -1;
        closeProgram();
        backend.restore();
    }

    static void bind(ScriptVariable* cell, int32_t* ints, float* floats, int count, int rows)
    {
        cell->intData = ints;
        cell->floatData = floats;
        cell->count = count;
        cell->rowLength = rows;
    }
    // Runs f(..., n) without a line budget (so loops step in place); what it
    // printed, and whether a run error was raised.
    static std::string run(ScriptFunction* f, int n, bool* faulted)
    {
        f->params[f->paramCount - 1].intValue = n;
        echoed.clear();
        clearRunError();
        setScriptLineBudget(-1);
        runScriptInt(f, nullptr);
        *faulted = pendingRunError.load() != nullptr;
        clearRunError();
        return echoed;
    }
    // The body lines of f's fast for loops that have loop code, in order.
    static std::vector<const ScriptLine*> loopBodies(const ScriptFunction* f)
    {
        std::vector<const ScriptLine*> bodies;
        for (int i = 0; i + 1 < f->lineCount; i++) {
            const ScriptLine& body = f->lines[i + 1];
            if ((f->lines[i].kind == TYPE_FORFAST || f->lines[i].kind == TYPE_FORFASTFIXED) &&
                body.kind == TYPE_OPGENERATED && body.indexFragment != nullptr)
                bodies.push_back(&body);
        }
        return bodies;
    }
    static int storageTestsLeft(const ScriptLine* body)
    {
        JitStorageCell cells[4];
        return findJitStorageTests(static_cast<const uint8_t*>(body->indexFragment), body->indexFragmentLength, cells,
                                   4);
    }
};

// On native code both loops of fill get loop code with every storage test
// reading its bound from before the loop; refill's body calls a native, so
// its loop code still reads the cell at each access.
// What only native code has is checked on native code alone.
struct LoopCodeNativeCodeTest : LoopCodeTest {};

TEST_P(LoopCodeNativeCodeTest, OnlyLoopsThatCallNoNativeHoldTheirBounds)
{
    const std::vector<const ScriptLine*> held = loopBodies(fill);
    ASSERT_EQ(held.size(), 2u);
    for (const ScriptLine* body : held) EXPECT_EQ(storageTestsLeft(body), 0);
    const std::vector<const ScriptLine*> checked = loopBodies(refill);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(storageTestsLeft(checked[0]), 1);
}

// In bounds, an index one past the end of the stored array and of the read
// array, a two-dimensional array (whose shape the inline test leaves to the
// call) and a cell bound to nothing.
TEST_P(LoopCodeTest, IndexesPastTheBoundInsideALoopAreRefused)
{
    struct Case {
        const char* name;
        int countA, rowsA, countF, n;
        bool fault;
    };
    const Case cases[] = {
        {"inside", 4, 1, 4, 4, false},
        {"store one past the end", 4, 1, 4, 5, true},
        {"read one past the end", 3, 1, 8, 4, true},
        {"two rows", 2, 2, 4, 4, false},
        {"unbound", 0, 1, 4, 4, true},
    };
    for (const Case& c : cases) {
        const int elementsA = c.countA * c.rowsA;
        auto ints = std::make_unique<int32_t[]>(static_cast<size_t>(elementsA > 0 ? elementsA : 1));
        auto floats = std::make_unique<float[]>(static_cast<size_t>(c.countF));
        for (int k = 0; k < elementsA; k++) ints[static_cast<size_t>(k)] = 10 * (k + 1);
        for (int k = 0; k < c.countF; k++) floats[static_cast<size_t>(k)] = -1.0f;
        bind(&fill->params[0], c.countA > 0 ? ints.get() : nullptr, nullptr, c.countA > 0 ? c.countA : -1, c.rowsA);
        bind(&fill->params[1], nullptr, floats.get(), c.countF, 1);
        bool faulted = !c.fault;
        const std::string printed = run(fill, c.n, &faulted);
        EXPECT_EQ(faulted, c.fault) << c.name << " on " << backendName(GetParam());
        const int stored = c.n < c.countF ? c.n : c.countF;
        for (int k = 0; k < stored; k++)
            EXPECT_EQ(floats[static_cast<size_t>(k)], static_cast<float>(k + 1)) << c.name << " element " << k;
        for (int k = stored; k < c.countF; k++) EXPECT_EQ(floats[static_cast<size_t>(k)], -1.0f) << c.name;
        if (!c.fault) {
            EXPECT_EQ(printed, "110\n") << c.name << " on " << backendName(GetParam());
        }
    }
}

// A text's bytes are held the same way: the stores and reads of a 4-byte
// text in loops of 4 and of 5 steps (the fifth one past the end).
TEST_P(LoopCodeTest, TextBytesPastTheBufferInsideALoopAreRefused)
{
    ScriptFunction* text = named("text");
    ASSERT_NE(text, nullptr);
    if (GetParam() == Backend::NativeCode) {
        const std::vector<const ScriptLine*> held = loopBodies(text);
        ASSERT_EQ(held.size(), 2u);
        for (const ScriptLine* body : held) EXPECT_EQ(storageTestsLeft(body), 0);
    }
    bool faulted = true;
    EXPECT_EQ(run(text, 4, &faulted), "266\n") << backendName(GetParam());
    EXPECT_FALSE(faulted);
    EXPECT_EQ(std::string(global("t")->text, 4), "ABCD");
    run(text, 5, &faulted);
    EXPECT_TRUE(faulted) << backendName(GetParam());
    EXPECT_EQ(std::string(global("t")->text, 4), "ABCD");
}

// refill's native rebinds the float array to a shorter one at its third
// call: the store of that step is checked against the new array, refused,
// and neither array is written past what the loop had stored.
TEST_P(LoopCodeTest, ALoopWhoseCallRebindsTheArrayChecksEachAccess)
{
    auto ints = std::make_unique<int32_t[]>(4);
    auto floats = std::make_unique<float[]>(4);
    auto shorter = std::make_unique<float[]>(2);
    for (int k = 0; k < 4; k++) floats[static_cast<size_t>(k)] = -1.0f;
    shorter[0] = shorter[1] = -1.0f;
    bind(&refill->params[0], ints.get(), nullptr, 4, 1);
    bind(&refill->params[1], nullptr, floats.get(), 4, 1);
    shrinkCell = &refill->params[1];
    shortArray = shorter.get();
    shrinkAt = 2;
    bool faulted = false;
    run(refill, 4, &faulted);
    EXPECT_TRUE(faulted) << backendName(GetParam());
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[1], 1.0f);
    EXPECT_EQ(floats[2], -1.0f);
    EXPECT_EQ(floats[3], -1.0f);
    EXPECT_EQ(shorter[0], -1.0f);
    EXPECT_EQ(shorter[1], -1.0f);
}

// The same for a text: shorten binds the text to a buffer of two bytes at
// the loop's third step, so that step's store is checked against the new
// buffer and refused; the loop keeps testing each store against the cell.
TEST_P(LoopCodeTest, ALoopWhoseCallRebindsTheTextChecksEachStore)
{
    ScriptFunction* retext = named("retext");
    ASSERT_NE(retext, nullptr);
    if (GetParam() == Backend::NativeCode) {
        const std::vector<const ScriptLine*> checked = loopBodies(retext);
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(storageTestsLeft(checked[0]), 1);
    }
    char shorter[2] = {'x', 'y'};
    shortenCell = global("t");
    shortText = shorter;
    shortenAt = 65 + 2;
    bool faulted = false;
    run(retext, 4, &faulted);
    EXPECT_TRUE(faulted) << backendName(GetParam());
    ASSERT_NE(keptText, nullptr);
    EXPECT_EQ(std::string(keptText, 2), "AB") << backendName(GetParam());
    EXPECT_EQ(std::string(shorter, 2), "xy") << backendName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Backends, LoopCodeTest, allBackends(), backendParamName);
INSTANTIATE_TEST_SUITE_P(Backends, LoopCodeNativeCodeTest, ::testing::Values(Backend::NativeCode), backendParamName);

}  // namespace
