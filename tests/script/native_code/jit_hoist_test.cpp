// Storage bounds held in a register through a loop: the bound read before
// the loop is what the inline storage test would accept from the cell, and
// a storage test rewritten to compare with it gives every index the same
// result as the test that reads the cell, on the inline and the slow side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/native_code/jit_emit.h"
#include "tests/script/native_code/jit_run_helper.h"

namespace {

struct Shape {
    const char* name;
    int type;
    int32_t count, rows;
    bool buffer;  // a text buffer (texts) or element storage (arrays)
    bool words;
    int32_t held;  // the bound the register must hold
};

const Shape kShapes[] = {
    {"int array", kVarIntArray, 4, 1, true, true, 4},
    {"float array", kVarFloatArray, 4, 1, true, true, 4},
    {"two rows", kVarIntArray, 2, 3, true, true, 0},
    {"no count", kVarIntArray, 0, 1, true, true, 0},
    {"negative count", kVarFloatArray, -1, 1, false, true, 0},
    {"structure", kVarStruct, 16, 1, true, true, 0},
    {"text", kVarText, 8, 1, true, false, 8},
    {"text without a buffer", kVarText, 8, 1, false, false, 0},
    {"text without a capacity", kVarText, 0, 1, true, false, 0},
};

// Register values after a run, in jitTestRegs' order.
int registerSlot(JitBoundRegister reg)
{
    switch (reg) {
    case JitBoundRegister::r12d: return 10;
    case JitBoundRegister::r13d: return 11;
    default: return 5;  // rbp
    }
}

struct Cell {
    ScriptVariable v{};
    int32_t ints[16] = {};
    char text[16] = "abcdef";
    explicit Cell(const Shape& s)
    {
        v.type = s.type;
        v.count = s.count;
        v.rowLength = s.rows;
        if (s.buffer) {
            v.intData = ints;
            v.floatData = reinterpret_cast<float*>(ints);
            v.text = s.type == kVarText ? text : nullptr;
        }
    }
};

// EAX after `mov eax, index` and the storage test of the cell: the index,
// or -1 where the cell does not hold it. With `reg`, the bound is read
// into it first and the test compares with it.
int32_t storageTest(const ScriptVariable* cell, bool words, int32_t index, const JitBoundRegister* reg)
{
    std::vector<uint8_t> code(kJitHoistedBoundBytes + 5 + kJitStorageIndexCallBytes);
    int n = 0;
    if (reg != nullptr) n += emitHoistedBound(code.data(), {cell, words}, *reg);
    EXPECT_LE(n, kJitHoistedBoundBytes);
    code[static_cast<size_t>(n++)] = 0xB8;  // mov eax, index
    std::memcpy(code.data() + n, &index, 4);
    n += 4;
    const int at = n;
    n += emitStorageIndexCall(code.data() + at, cell, words);
    if (reg != nullptr) {
        EXPECT_EQ(hoistJitStorageTests(code.data() + at, n - at, {cell, words}, *reg), 1);
    }
    code.resize(static_cast<size_t>(n));
    JitFragment fragment(code);
    return fragment.run();
}

TEST(JitHoistedBounds, TheHeldBoundAnswersAsTheCellDoes)
{
    const JitBoundRegister registers[] = {JitBoundRegister::r12d, JitBoundRegister::r13d, JitBoundRegister::ebp};
    for (const Shape& s : kShapes) {
        Cell cell(s);
        for (const JitBoundRegister reg : registers) {
            for (const int32_t index : {-1, 0, 3, 4, 5, 7, 8, 1 << 30}) {
                const int32_t read = storageTest(&cell.v, s.words, index, nullptr);
                const int32_t held = storageTest(&cell.v, s.words, index, &reg);
                EXPECT_EQ(static_cast<uint32_t>(jitTestRegs[registerSlot(reg)]), static_cast<uint32_t>(s.held))
                    << s.name;
                EXPECT_EQ(held, read) << s.name << " index " << index;
                const int32_t decided = s.words ? jitArrayIndex(&cell.v, index) : jitTextIndex(&cell.v, index);
                EXPECT_EQ(read, decided) << s.name << " index " << index;
            }
        }
    }
}

// Only the tests of the cell asked for are rewritten; the cells of a body
// are listed once each, in the order they first appear.
TEST(JitHoistedBounds, OnlyTheNamedCellsTestsAreRewritten)
{
    Cell a(kShapes[0]), t(kShapes[6]);
    std::vector<uint8_t> body(3 * kJitStorageIndexCallBytes);
    int n = emitStorageIndexCall(body.data(), &a.v, true);
    n += emitStorageIndexCall(body.data() + n, &t.v, false);
    n += emitStorageIndexCall(body.data() + n, &a.v, true);
    JitStorageCell cells[2];
    ASSERT_EQ(findJitStorageTests(body.data(), n, cells, 2), 2);
    EXPECT_EQ(cells[0].cell, &a.v);
    EXPECT_TRUE(cells[0].words);
    EXPECT_EQ(cells[1].cell, &t.v);
    EXPECT_FALSE(cells[1].words);
    EXPECT_EQ(hoistJitStorageTests(body.data(), n, {&a.v, false}, JitBoundRegister::r12d), 0);
    EXPECT_EQ(hoistJitStorageTests(body.data(), n, {&a.v, true}, JitBoundRegister::r12d), 2);
    ASSERT_EQ(findJitStorageTests(body.data(), n, cells, 2), 1);
    EXPECT_EQ(cells[0].cell, &t.v);
}

}  // namespace
