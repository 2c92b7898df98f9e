// Op-list interpreters: every opcode on hand-built one-op lists over local
// cells, the index checks of the element opcodes, the pending-error return,
// the opcodes each interpreter skips and the per-thread index registers.
#include "script/runtime/op_interpret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "script/lowering/op_list.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"

namespace {

constexpr float kPi = 3.14159265358979f;  // the float 0x40490FDB

// Fills in only the opcode and the three addresses. Literal, stride, bound, offset and routine
// stay as a default-constructed ScriptOp has them, so a test whose opcode uses one assigns it on
// the returned op. The meaning of a and b depends on the opcode: element reads take the array in a
// and the index in b, element stores take the index in a and the value in b, and structure stores
// take the value in a and the index in b.
ScriptOp makeOp(int32_t opcode, void* d, void* a = nullptr, void* b = nullptr)
{
    ScriptOp op;
    op.opcode = opcode;
    op.dest = d;
    op.operandA = a;
    op.operandB = b;
    return op;
}

// Base fixture that gives each test one script function with its temporaries and collects the
// lists built for it. The ops hold raw addresses of a test's local cells or of these temporaries,
// not values, so a list may be run only while those cells are alive.
struct OpInterpretTest : ::testing::Test {
    ScriptFunction* owner = nullptr;
    std::vector<ScriptOpList*> lists;

    // The name pointer is stored without a copy, so callers pass string literals that outlive the
    // function. The trailing parentheses of each array new zero the 128 temporaries, so a first
    // read of one gives 0. The result has to go back through deleteOwner, which frees the three
    // arrays but not the name.
    static ScriptFunction* newOwner(const char* name)
    {
        ScriptFunction* f = new ScriptFunction();
        f->name = const_cast<char*>(name);
        f->floatTemps = new float[128]();
        f->intTemps = new int32_t[128]();
        f->boolTemps = new uint8_t[128]();
        return f;
    }
    static void deleteOwner(ScriptFunction* f)
    {
        delete[] f->floatTemps;
        delete[] f->intTemps;
        delete[] f->boolTemps;
        delete f;
    }

    // Run error state outlives a single test, and a pending error makes the interpreters return
    // before the first operation, so it is cleared before anything runs. currentScriptFunction is
    // set so that code asking for the running function finds the owner.
    void SetUp() override
    {
        clearRunError();
        owner = newOwner("opTest");
        currentScriptFunction = owner;
    }
    void TearDown() override
    {
        // Lists go before the function they were created for, so each list's owner still exists
        // while the list is being deleted.
        for (ScriptOpList* l : lists) deleteOpList(l);
        currentScriptFunction = nullptr;
        deleteOwner(owner);
        clearRunError();
    }

    // Builds a list that is ready to run: create, append, flatten, in that order. The list is
    // recorded for deletion in TearDown, so a test must not delete it itself. Without the second
    // argument it belongs to the fixture's owner, whose first temporaries supply the interpreters'
    // return values.
    ScriptOpList* makeList(std::initializer_list<ScriptOp> ops, ScriptFunction* by = nullptr)
    {
        ScriptOpList* list = newOpList(by ? by : owner);
        // Assigning through a ScriptOp reference copies only the ScriptOp part and leaves whatever
        // else the appended node holds as appendOp set it.
        for (const ScriptOp& op : ops) static_cast<ScriptOp&>(*appendOp(list)) = op;
        flattenOpList(list);
        lists.push_back(list);
        return list;
    }
};

// ---- the scalar opcodes, one table ----

struct Val {
    char type;  // 'i' int, 'f' float, 'b' byte result, '-' none
    int32_t i;
    float f;
};
Val I(int32_t v) { return {'i', v, 0.0f}; }
Val F(float v) { return {'f', 0, v}; }
Val B(int v) { return {'b', v, 0.0f}; }
const Val kNone = {'-', 0, 0.0f};

// One row of the table: operands a and b, the literal k and the expected result. The type letter
// in expect also decides which interpreter runs the row: 'b' selects the bool one, the others the
// float one.
struct ScalarCase {
    const char* what;
    int32_t opcode;
    Val a, b, k, expect;
};

// Writes the four bytes of an int or a float into a raw cell. The types 'b' and '-' fall through
// and leave the cell alone; the caller stores a byte operand itself.
void putCell(unsigned char* cell, const Val& v)
{
    if (v.type == 'i') std::memcpy(cell, &v.i, 4);
    else if (v.type == 'f') std::memcpy(cell, &v.f, 4);
}

// Initialised at run time, so it has to stay above kScalarCases: objects of one source file are
// initialised in the order of their definitions, and the table copies this value.
const float kNaN = std::nanf("");
// Worked through: 0.75 x 0.75 = 0.5625, less 0.75 is -0.1875, times 0.225 is -0.0421875, and added
// to 0.75 that gives 0.7078125.
const float kSinRefinedQuarter = 0.7078125f;  // 0.75 + 0.225 x (0.75 x 0.75 - 0.75)

// In the typed arithmetic names the first type letter is the destination and the next two are the
// operands, so MULIFI takes a float and an int and yields an int: -1.5 x 3 = -4.5, truncated to
// -4. Int results wrap modulo 2^32: 65536 x 65537 = 2^32 + 65536, which leaves 65536. Shift counts
// are taken modulo 32, so 36 shifts by 4 and 256 becomes 16. EQUAL and NOTEQUAL truncate both
// floats first, so 2.3 and 2.9 both count as 2.
const ScalarCase kScalarCases[] = {
    // moves and the conversion rules
    {"MOVII copies", BYTECODE_MOVII, I(-77), kNone, kNone, I(-77)},
    {"MOVFF copies", BYTECODE_MOVFF, F(2.5f), kNone, kNone, F(2.5f)},
    {"MOVIF truncates up", BYTECODE_MOVIF, F(3.99f), kNone, kNone, I(3)},
    {"MOVIF truncates toward zero", BYTECODE_MOVIF, F(-3.99f), kNone, kNone, I(-3)},
    {"MOVIF out of range", BYTECODE_MOVIF, F(1e10f), kNone, kNone, I(INT32_MIN)},
    {"MOVIF below range", BYTECODE_MOVIF, F(-1e10f), kNone, kNone, I(INT32_MIN)},
    {"MOVIF NaN", BYTECODE_MOVIF, F(kNaN), kNone, kNone, I(INT32_MIN)},
    {"MOVFI nearest float", BYTECODE_MOVFI, I(16777217), kNone, kNone, F(16777216.0f)},
    {"MOVLITERALII", BYTECODE_MOVLITERALII, kNone, kNone, I(-5), I(-5)},
    {"MOVLITERALIF truncates", BYTECODE_MOVLITERALIF, kNone, kNone, F(-2.75f), I(-2)},
    {"MOVLITERALFI", BYTECODE_MOVLITERALFI, kNone, kNone, I(9), F(9.0f)},
    {"MOVLITERALFF", BYTECODE_MOVLITERALFF, kNone, kNone, F(0.125f), F(0.125f)},
    // multiply, all eight typings
    {"MULIII wraps", BYTECODE_MULIII, I(65536), I(65537), kNone, I(65536)},
    {"MULIIF", BYTECODE_MULIIF, I(3), F(1.5f), kNone, I(4)},
    {"MULIFI", BYTECODE_MULIFI, F(-1.5f), I(3), kNone, I(-4)},
    {"MULIFF", BYTECODE_MULIFF, F(2.5f), F(2.5f), kNone, I(6)},
    {"MULFII computes in float", BYTECODE_MULFII, I(16777217), I(1), kNone, F(16777216.0f)},
    {"MULFIF", BYTECODE_MULFIF, I(3), F(0.5f), kNone, F(1.5f)},
    {"MULFFI", BYTECODE_MULFFI, F(0.25f), I(6), kNone, F(1.5f)},
    {"MULFFF", BYTECODE_MULFFF, F(1.5f), F(-2.0f), kNone, F(-3.0f)},
    // add
    {"ADDIII wraps", BYTECODE_ADDIII, I(INT32_MAX), I(1), kNone, I(INT32_MIN)},
    {"ADDIII exact above 2^24", BYTECODE_ADDIII, I(16777217), I(2), kNone, I(16777219)},
    {"ADDIIF", BYTECODE_ADDIIF, I(1), F(0.9f), kNone, I(1)},
    {"ADDIFI", BYTECODE_ADDIFI, F(-0.5f), I(-1), kNone, I(-1)},
    {"ADDIFF", BYTECODE_ADDIFF, F(0.6f), F(0.6f), kNone, I(1)},
    {"ADDIFF through float above 2^24", BYTECODE_ADDIFF, F(16777216.0f), F(1.0f), kNone, I(16777216)},
    {"ADDFII", BYTECODE_ADDFII, I(2), I(3), kNone, F(5.0f)},
    {"ADDFIF", BYTECODE_ADDFIF, I(2), F(0.5f), kNone, F(2.5f)},
    {"ADDFFI", BYTECODE_ADDFFI, F(0.5f), I(2), kNone, F(2.5f)},
    {"ADDFFF", BYTECODE_ADDFFF, F(0.25f), F(0.5f), kNone, F(0.75f)},
    // divide
    {"DIVIII truncates", BYTECODE_DIVIII, I(-7), I(2), kNone, I(-3)},
    {"DIVIII by zero", BYTECODE_DIVIII, I(5), I(0), kNone, I(999999)},
    {"DIVIII INT_MIN by -1", BYTECODE_DIVIII, I(INT32_MIN), I(-1), kNone, I(INT32_MIN)},
    {"DIVIIF", BYTECODE_DIVIIF, I(7), F(2.0f), kNone, I(3)},
    {"DIVIIF by zero", BYTECODE_DIVIIF, I(7), F(0.0f), kNone, I(INT32_MIN)},
    {"DIVIFI", BYTECODE_DIVIFI, F(-7.5f), I(2), kNone, I(-3)},
    {"DIVIFF", BYTECODE_DIVIFF, F(9.0f), F(4.0f), kNone, I(2)},
    {"DIVFII is a float division", BYTECODE_DIVFII, I(7), I(2), kNone, F(3.5f)},
    {"DIVFIF", BYTECODE_DIVFIF, I(1), F(4.0f), kNone, F(0.25f)},
    {"DIVFFI", BYTECODE_DIVFFI, F(1.0f), I(8), kNone, F(0.125f)},
    {"DIVFFF", BYTECODE_DIVFFF, F(-3.0f), F(4.0f), kNone, F(-0.75f)},
    // subtract
    {"SUBIII wraps", BYTECODE_SUBIII, I(INT32_MIN), I(1), kNone, I(INT32_MAX)},
    {"SUBIIF", BYTECODE_SUBIIF, I(3), F(0.5f), kNone, I(2)},
    {"SUBIFI", BYTECODE_SUBIFI, F(0.5f), I(3), kNone, I(-2)},
    {"SUBIFF", BYTECODE_SUBIFF, F(5.0f), F(0.25f), kNone, I(4)},
    {"SUBFII", BYTECODE_SUBFII, I(2), I(5), kNone, F(-3.0f)},
    {"SUBFIF", BYTECODE_SUBFIF, I(2), F(0.5f), kNone, F(1.5f)},
    {"SUBFFI", BYTECODE_SUBFFI, F(0.5f), I(2), kNone, F(-1.5f)},
    {"SUBFFF", BYTECODE_SUBFFF, F(1.0f), F(0.25f), kNone, F(0.75f)},
    // shifts and remainder
    {"SHR arithmetic", BYTECODE_SHR, I(-8), I(1), kNone, I(-4)},
    {"SHR count modulo 32", BYTECODE_SHR, I(256), I(36), kNone, I(16)},
    {"SHL", BYTECODE_SHL, I(3), I(4), kNone, I(48)},
    {"SHL by 33 shifts by 1", BYTECODE_SHL, I(5), I(33), kNone, I(10)},
    {"SHL into the sign", BYTECODE_SHL, I(1), I(31), kNone, I(INT32_MIN)},
    {"MODULO sign of dividend", BYTECODE_MODULO, I(-7), I(3), kNone, I(-1)},
    {"MODULO positive", BYTECODE_MODULO, I(7), I(-3), kNone, I(1)},
    {"MODULO by zero", BYTECODE_MODULO, I(7), I(0), kNone, I(0)},
    {"MODULO INT_MIN by -1", BYTECODE_MODULO, I(INT32_MIN), I(-1), kNone, I(0)},
    // the math opcodes
    {"SIN 0", BYTECODE_SIN, F(0.0f), kNone, kNone, F(0.0f)},
    {"SINQ pi/4", BYTECODE_SINQ, F(kPi / 4.0f), kNone, kNone, F(0.75f)},
    {"SIN pi/4", BYTECODE_SIN, F(kPi / 4.0f), kNone, kNone, F(kSinRefinedQuarter)},
    {"SIN pi/2", BYTECODE_SIN, F(kPi / 2.0f), kNone, kNone, F(1.0f)},
    {"SINQ pi/2", BYTECODE_SINQ, F(kPi / 2.0f), kNone, kNone, F(1.0f)},
    {"SIN 3pi/2 odd quadrant", BYTECODE_SIN, F(3.0f * kPi / 2.0f), kNone, kNone, F(-1.0f)},
    {"COS 0", BYTECODE_COS, F(0.0f), kNone, kNone, F(1.0f)},
    {"COSQ -pi/4", BYTECODE_COSQ, F(-kPi / 4.0f), kNone, kNone, F(0.75f)},
    {"SINP library", BYTECODE_SINP, F(1.0f), kNone, kNone, F(std::sin(1.0f))},
    {"COSP library", BYTECODE_COSP, F(1.0f), kNone, kNone, F(std::cos(1.0f))},
    {"TAN library", BYTECODE_TAN, F(0.5f), kNone, kNone, F(std::tan(0.5f))},
    {"SQRT", BYTECODE_SQRT, F(6.25f), kNone, kNone, F(2.5f)},
    {"ABS negative", BYTECODE_ABS, F(-2.5f), kNone, kNone, F(2.5f)},
    {"ABS positive", BYTECODE_ABS, F(1.25f), kNone, kNone, F(1.25f)},
    // literal arithmetic
    {"MULLITERALFFF", BYTECODE_MULLITERALFFF, F(3.0f), kNone, F(0.5f), F(1.5f)},
    {"DIVLITERALFFF", BYTECODE_DIVLITERALFFF, F(3.0f), kNone, F(2.0f), F(1.5f)},
    {"ADDLITERALFFF", BYTECODE_ADDLITERALFFF, F(1.0f), kNone, F(2.5f), F(3.5f)},
    {"SUBLITERALFFF", BYTECODE_SUBLITERALFFF, F(1.0f), kNone, F(2.5f), F(-1.5f)},
    {"MULLITERALIII wraps", BYTECODE_MULLITERALIII, I(INT32_MAX), kNone, I(2), I(-2)},
    {"DIVLITERALIII", BYTECODE_DIVLITERALIII, I(-9), kNone, I(2), I(-4)},
    {"DIVLITERALIII by zero", BYTECODE_DIVLITERALIII, I(-9), kNone, I(0), I(999999)},
    {"DIVLITERALIII INT_MIN by -1", BYTECODE_DIVLITERALIII, I(INT32_MIN), kNone, I(-1), I(INT32_MIN)},
    {"ADDLITERALIII wraps", BYTECODE_ADDLITERALIII, I(INT32_MAX), kNone, I(1), I(INT32_MIN)},
    {"SUBLITERALIII", BYTECODE_SUBLITERALIII, I(10), kNone, I(15), I(-5)},
    // conditions (bool lists)
    {"AND bitwise", BYTECODE_AND, B(3), B(6), kNone, B(2)},
    {"OR bitwise", BYTECODE_OR, B(1), B(4), kNone, B(5)},
    {"EQUAL truncates", BYTECODE_EQUAL, F(2.3f), F(2.9f), kNone, B(1)},
    {"EQUAL -0.5 and 0", BYTECODE_EQUAL, F(-0.5f), F(0.0f), kNone, B(1)},
    {"EQUAL differs", BYTECODE_EQUAL, F(2.9f), F(3.0f), kNone, B(0)},
    {"NOTEQUAL truncates", BYTECODE_NOTEQUAL, F(2.3f), F(2.9f), kNone, B(0)},
    {"NOTEQUAL differs", BYTECODE_NOTEQUAL, F(1.0f), F(-1.0f), kNone, B(1)},
    {"SUPEQUAL", BYTECODE_SUPEQUAL, F(1.0f), F(1.0f), kNone, B(1)},
    {"SUPEQUAL NaN", BYTECODE_SUPEQUAL, F(kNaN), F(1.0f), kNone, B(0)},
    {"INFEQUAL", BYTECODE_INFEQUAL, F(0.5f), F(0.25f), kNone, B(0)},
    {"INFEQUAL NaN", BYTECODE_INFEQUAL, F(1.0f), F(kNaN), kNone, B(0)},
    {"SUP", BYTECODE_SUP, F(0.5f), F(0.25f), kNone, B(1)},
    {"SUP NaN", BYTECODE_SUP, F(kNaN), F(kNaN), kNone, B(0)},
    {"INF", BYTECODE_INF, F(-0.5f), F(0.25f), kNone, B(1)},
    {"INF NaN", BYTECODE_INF, F(kNaN), F(0.25f), kNone, B(0)},
    {"EQUALII", BYTECODE_EQUALII, I(4), I(4), kNone, B(1)},
    {"NOTEQUALII", BYTECODE_NOTEQUALII, I(4), I(4), kNone, B(0)},
    {"SUPEQUALII", BYTECODE_SUPEQUALII, I(3), I(4), kNone, B(0)},
    {"INFEQUALII", BYTECODE_INFEQUALII, I(3), I(4), kNone, B(1)},
    {"SUPII", BYTECODE_SUPII, I(-1), I(-2), kNone, B(1)},
    {"INFII", BYTECODE_INFII, I(-1), I(-2), kNone, B(0)},
    {"EQUALIIN", BYTECODE_EQUALIIN, I(3), kNone, I(3), B(1)},
    {"NOTEQUALIIN", BYTECODE_NOTEQUALIIN, I(3), kNone, I(3), B(0)},
    {"SUPEQUALIIN", BYTECODE_SUPEQUALIIN, I(2), kNone, I(3), B(0)},
    {"INFEQUALIIN", BYTECODE_INFEQUALIIN, I(3), kNone, I(3), B(1)},
    {"SUPIIN", BYTECODE_SUPIIN, I(4), kNone, I(3), B(1)},
    {"INFIIN", BYTECODE_INFIIN, I(INT32_MIN), kNone, I(0), B(1)},
};

// Runs each row as a list of one operation over fresh local cells and compares the destination.
// The lists stay alive until TearDown while the cells end with the iteration, which is allowed
// only because no list is run a second time.
TEST_F(OpInterpretTest, ScalarOpcodesFollowTheirTable)
{
    for (const ScalarCase& c : kScalarCases) {
        SCOPED_TRACE(c.what);
        // The destination starts as 0xAA bytes, so an int or byte operation that writes nothing
        // shows up: neither 0xAAAAAAAA nor 0xAA is an expected result in the table. The cells are
        // aligned for direct access as int or float.
        alignas(8) unsigned char a[8] = {}, b[8] = {}, d[8] = {0xAA, 0xAA, 0xAA, 0xAA};
        // A bool operand is a single byte, so it goes into the first byte of the cell instead of
        // through putCell.
        if (c.a.type == 'b') a[0] = static_cast<unsigned char>(c.a.i);
        else putCell(a, c.a);
        if (c.b.type == 'b') b[0] = static_cast<unsigned char>(c.b.i);
        else putCell(b, c.b);
        ScriptOp op = makeOp(c.opcode, d, a, b);
        // An int literal is assigned to the field directly, while a float one goes through
        // setOpLiteralFloat; a plain assignment of 0.5 to an integer field would convert it to 0.
        // Rows with kNone leave the literal alone.
        if (c.k.type == 'i') op.literal = c.k.i;
        else if (c.k.type == 'f') setOpLiteralFloat(&op, c.k.f);
        ScriptOpList* list = makeList({op});
        // The choice matters because each interpreter skips the other's operations: a comparison
        // run by interpretOpsFloat would leave the 0xAA byte in place.
        if (c.expect.type == 'b') {
            interpretOpsBool(list);
            EXPECT_EQ(d[0], c.expect.i);
        } else {
            interpretOpsFloat(list);
            if (c.expect.type == 'i') {
                int32_t got;
                std::memcpy(&got, d, 4);
                EXPECT_EQ(got, c.expect.i);
            } else {
                float got;
                std::memcpy(&got, d, 4);
                // The tolerance is absolute. It leaves room for rounding in the sine rows, but for
                // 16777216 it amounts to an exact match, since the neighbouring floats are 1 below
                // and 2 above.
                EXPECT_NEAR(got, c.expect.f, 1e-4f);
            }
        }
        // The rows that divide by zero, convert NaN or go out of range yield a fixed value and
        // must not raise a run error.
        EXPECT_EQ(pendingRunError.load(), nullptr);
    }
}

TEST_F(OpInterpretTest, FastSineQuadrantSignAndRefinement)
{
    float half = 0, threeHalves = 0, quick = 0, refined = 0;
    // x1 and x2 are half a turn apart, so their sines must be opposite. x3 goes through both SINQ
    // and SIN, which separates the plain approximation from the refined one.
    float x1 = kPi / 2.0f, x2 = 3.0f * kPi / 2.0f, x3 = kPi / 4.0f;
    ScriptOpList* list = makeList({makeOp(BYTECODE_SIN, &half, &x1), makeOp(BYTECODE_SIN, &threeHalves, &x2),
                                   makeOp(BYTECODE_SINQ, &quick, &x3), makeOp(BYTECODE_SIN, &refined, &x3)});
    interpretOpsFloat(list);
    // Compared exactly, not within a tolerance: the result at 3pi/2 has to be the bitwise negation
    // of the one at pi/2 for these nonzero values.
    EXPECT_EQ(threeHalves, -half);
    EXPECT_FLOAT_EQ(quick, 0.75f);
    // The tolerance is narrow enough to tell the approximation from the true sine. 0.7078125 is
    // off by about 0.00001, while the library value of about 0.70711 is off by about 0.0007 and
    // would fail.
    EXPECT_NEAR(refined, 0.7078f, 5e-5f);
    EXPECT_NE(refined, std::sin(x3));  // not the library sine
}

// ---- results, coverage and the pending error ----

TEST_F(OpInterpretTest, ResultIsTheFirstTemporary)
{
    float a = 1.5f;
    int32_t i = 2, j = 5;
    // The destination is floatTemps[0], the cell interpretOpsFloat returns after the run, so 1.5 x
    // 4 = 6 comes back without a separate read.
    ScriptOp mul = makeOp(BYTECODE_MULLITERALFFF, &owner->floatTemps[0], &a);
    setOpLiteralFloat(&mul, 4.0f);
    ScriptOpList* value = makeList({mul});
    EXPECT_FLOAT_EQ(interpretOpsFloat(value), 6.0f);

    ScriptOpList* cond = makeList({makeOp(BYTECODE_INFII, &owner->boolTemps[0], &i, &j)});
    EXPECT_EQ(interpretOpsBool(cond), 1);
    // The same list is run again after only the cell changed. Its operations hold addresses, so
    // the second run compares 2 < 1 and gives 0 where the first compared 2 < 5.
    j = 1;
    EXPECT_EQ(interpretOpsBool(cond), 0);
}

TEST_F(OpInterpretTest, EmptyListReturnsTheTemporariesAsTheyAre)
{
    // Values no operation produces here, so getting them back shows that the return is a plain
    // read of the first temporary and that an empty run does not reset it.
    owner->floatTemps[0] = 42.5f;
    owner->boolTemps[0] = 7;
    ScriptOpList* list = makeList({});
    // Flattening gives even an empty list a non-null ops array, so a null array does not stand for
    // zero operations.
    ASSERT_NE(list->ops, nullptr);
    EXPECT_EQ(list->opCount, 0);
    EXPECT_FLOAT_EQ(interpretOpsFloat(list), 42.5f);
    EXPECT_EQ(interpretOpsBool(list), 7);
    EXPECT_FLOAT_EQ(owner->floatTemps[0], 42.5f);
}

TEST_F(OpInterpretTest, EachInterpreterSkipsTheOtherKindsOperations)
{
    int32_t a = 3, b = 3, cell = 6;
    uint8_t flag = 9;
    // Register 0 is preset to 11 so that a skipped OFFSET0 can be told from one that ran.
    int32_t* r0 = indexRegister(0);
    *r0 = 11;
    // a comparison in a value list does nothing
    ScriptOpList* value = makeList({makeOp(BYTECODE_EQUALII, &flag, &a, &b), makeOp(BYTECODE_AND, &flag, &a, &b)});
    interpretOpsFloat(value);
    EXPECT_EQ(flag, 9);
    // OFFSET in a condition list does nothing
    ScriptOp offset = makeOp(BYTECODE_OFFSET0, nullptr, nullptr, &cell);
    // OFFSET0 stores the index cell times the stride in register 0, so the float interpreter
    // leaves 6 x 4 = 24 there, while the bool interpreter leaves the 11.
    offset.stride = 4;
    ScriptOpList* cond = makeList({offset});
    interpretOpsBool(cond);
    EXPECT_EQ(*r0, 11);
    interpretOpsFloat(cond);
    EXPECT_EQ(*r0, 24);
    // 212 and beyond do nothing in either
    ScriptOpList* nops =
        makeList({makeOp(kScriptOpNone, &cell, &a, &b), makeOp(500, &cell, &a, &b), makeOp(-3, &cell, &a, &b)});
    interpretOpsFloat(nops);
    interpretOpsBool(nops);
    EXPECT_EQ(cell, 6);
}

TEST_F(OpInterpretTest, PendingErrorStopsEveryList)
{
    int32_t target = 1;
    ScriptOp op = makeOp(BYTECODE_MOVLITERALII, &target);
    op.literal = 99;
    ScriptOpList* list = makeList({op});
    // The error is raised outside the list, which shows that the check looks at shared error state
    // and not at something the list itself did.
    reportIndexOutOfBounds("elsewhere");
    // A list can also compute -1.0f, or 255 in a bool list, so the return value alone does not
    // prove an error. A caller that must know has to look at pendingRunError.
    EXPECT_EQ(interpretOpsFloat(list), -1.0f);
    EXPECT_EQ(interpretOpsBool(list), 255);
    EXPECT_EQ(target, 1);
    // Clearing the error is enough to make the same list usable again; nothing in the list has to
    // be rebuilt.
    clearRunError();
    interpretOpsFloat(list);
    EXPECT_EQ(target, 99);
}

// ---- element reads and stores ----

struct ElementFixture : OpInterpretTest {
    int32_t ints[4] = {10, 20, 30, 40};
    float floats[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    // The byte 200 is -56 where char is signed. Reads must still give 200, while the char add and
    // subtract cases below start from -56.
    char text[8] = {'a', 'b', 'c', static_cast<char>(200), 0, 0, 0, 0};
    // The opcodes ending in P or PTR get the address of one of these cells and fetch the array
    // base from it at run time, whereas the direct forms get the array address itself.
    int32_t* intCell = ints;  // cells holding array bases, as parameter cells and texts do
    float* floatCell = floats;
    char* textCell = text;
};

// One element read. floatDest tells whether the four destination bytes are to be read as a float
// or as an int, and bound is the element count given to the operation, which need not be a known
// number.
struct ReadCase {
    int32_t opcode;
    int32_t index;
    int32_t bound;
    bool floatDest;
    float expect;  // 0 when out of range
    bool outOfRange;
};

// Covers the direct and the through-a-cell form of each read with good indexes, then the rejected
// ones. Index 4 with bound 4 is already out, and -1 is rejected even when the bound is unknown. A
// rejected read must store 0 and leave an error pending.
TEST_F(ElementFixture, ElementReadsCheckTheirIndex)
{
    const ReadCase cases[] = {
        {BYTECODE_FINT, 2, 4, true, 30.0f, false},
        {BYTECODE_FFLOAT, 3, 4, true, 3.5f, false},
        {BYTECODE_FSTR, 3, 8, true, 200.0f, false},  // bytes read unsigned
        {BYTECODE_IINT, 0, 4, false, 10.0f, false},
        {BYTECODE_IFLOAT, 2, 4, false, 2.0f, false},
        {BYTECODE_ISTR, 3, 8, false, 200.0f, false},
        {BYTECODE_FINTP, 1, 4, true, 20.0f, false},
        {BYTECODE_FFLOATP, 0, 4, true, 0.5f, false},
        {BYTECODE_FSTRP, 0, 8, true, 97.0f, false},
        {BYTECODE_IINTP, 3, kScriptOpUnknownBound, false, 40.0f, false},
        {BYTECODE_IFLOATP, 1, 4, false, 1.0f, false},
        {BYTECODE_ISTRP, 3, 8, false, 200.0f, false},
        {BYTECODE_FINT, 2, -5, true, 30.0f, false},  // a negative bound counts as unknown
        {BYTECODE_FINT, 4, 4, true, 0.0f, true},
        {BYTECODE_IFLOAT, -1, 4, false, 0.0f, true},
        {BYTECODE_IINT, -1, kScriptOpUnknownBound, false, 0.0f, true},
        {BYTECODE_FSTRP, 8, 8, true, 0.0f, true},
        {BYTECODE_IINTP, 7, 4, false, 0.0f, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(opcodeName(c.opcode)) + " index " + std::to_string(c.index));
        // Needed for each case: an error left by the previous one would stop the list before its
        // only operation.
        clearRunError();
        // Relies on the through-a-cell opcodes being numbered from BYTECODE_FSTRP upwards, above
        // the direct ones.
        const bool viaCell = c.opcode >= BYTECODE_FSTRP;
        // Relies on the opcodes running in repeating triples of text, int and float. FINT, one
        // after FSTR, leaves 1 and picks ints. Renumbering the opcodes without keeping this
        // pattern would pair them with the wrong arrays.
        const int kind = (c.opcode - (viaCell ? BYTECODE_FSTRP : BYTECODE_FSTR)) % 3;
        void* direct[] = {text, ints, floats};
        void* cells[] = {&textCell, &intCell, &floatCell};
        int32_t index = c.index;
        // Filled with 0x55 so that an out-of-range read which merely skipped its write would not
        // pass as the required 0.
        alignas(4) unsigned char d[4] = {0x55, 0x55, 0x55, 0x55};
        ScriptOp op = makeOp(c.opcode, d, viaCell ? cells[kind] : direct[kind], &index);
        op.bound = c.bound;
        interpretOpsFloat(makeList({op}));
        float got;
        if (c.floatDest) {
            std::memcpy(&got, d, 4);
        } else {
            int32_t gi;
            std::memcpy(&gi, d, 4);
            // Int results are turned into floats so that one comparison serves both destination
            // types. The values are small enough to convert exactly.
            got = static_cast<float>(gi);
        }
        EXPECT_FLOAT_EQ(got, c.expect);
        EXPECT_EQ(pendingRunError.load() != nullptr, c.outOfRange);
    }
}

// One element store, add or subtract. Only the value field that valueType selects is used, and
// expect is the element read back as a float, which is not checked when outOfRange is set.
struct StoreCase {
    int32_t opcode;
    int32_t index;
    char valueType;  // 'i' or 'f'
    int32_t intValue;
    float floatValue;
    int32_t bound;
    float expect;  // the element afterwards (bytes unsigned)
    bool outOfRange;
};

TEST_F(ElementFixture, ElementStoresCheckTheirIndex)
{
    // For int and char elements with a float value, the arithmetic is done in float and the result
    // is truncated, not the value. SUBINTDIF on element 3 gives 40 - 0.5 = 39.5 and stores 39;
    // truncating the 0.5 first would have left 40.
    const StoreCase cases[] = {
        {BYTECODE_STOREINTDII, 1, 'i', -4, 0, 4, -4.0f, false},
        {BYTECODE_STOREINTDIF, 1, 'f', 0, 2.7f, 4, 2.0f, false},
        {BYTECODE_STOREFLOATDII, 2, 'i', 3, 0, 4, 3.0f, false},
        {BYTECODE_STOREFLOATDIF, 2, 'f', 0, -0.25f, 4, -0.25f, false},
        {BYTECODE_ADDINTDII, 0, 'i', 5, 0, 4, 15.0f, false},
        {BYTECODE_ADDINTDIF, 0, 'f', 0, 0.75f, 4, 10.0f, false},
        {BYTECODE_ADDFLOATDII, 3, 'i', 1, 0, 4, 4.5f, false},
        {BYTECODE_ADDFLOATDIF, 3, 'f', 0, 0.5f, 4, 4.0f, false},
        {BYTECODE_SUBINTDII, 3, 'i', 50, 0, 4, -10.0f, false},
        {BYTECODE_SUBINTDIF, 3, 'f', 0, 0.5f, 4, 39.0f, false},
        {BYTECODE_SUBFLOATDII, 0, 'i', 1, 0, 4, -0.5f, false},
        {BYTECODE_SUBFLOATDIF, 0, 'f', 0, 0.25f, 4, 0.25f, false},
        {BYTECODE_STORECHARDIIPTR, 0, 'i', 0x1FF, 0, 8, 255.0f, false},  // low 8 bits
        {BYTECODE_STORECHARDIFPTR, 1, 'f', 0, 66.9f, 8, 66.0f, false},
        {BYTECODE_ADDCHARDIIPTR, 3, 'i', 100, 0, 8, 44.0f, false},    // 200 + 100 modulo 256
        {BYTECODE_ADDCHARDIFPTR, 3, 'f', 0, 1.0f, 8, 201.0f, false},  // -56 + 1.0 = -55
        {BYTECODE_ADDCHARDIFPTR, 3, 'f', 0, 0.5f, 8, 201.0f, false},  // -55.5 truncates toward zero
        {BYTECODE_SUBCHARDIFPTR, 3, 'f', 0, 0.5f, 8, 200.0f, false},  // -56.5 -> -56
        {BYTECODE_SUBCHARDIIPTR, 0, 'i', 98, 0, 8, 255.0f, false},    // 97 - 98
        {BYTECODE_SUBCHARDIFPTR, 3, 'f', 0, 1.0f, 8, 199.0f, false},
        {BYTECODE_STOREINTDIIPTR, 2, 'i', 7, 0, 4, 7.0f, false},
        {BYTECODE_STOREINTDIFPTR, 2, 'f', 0, -7.9f, 4, -7.0f, false},
        {BYTECODE_STOREFLOATDIIPTR, 1, 'i', -2, 0, 4, -2.0f, false},
        {BYTECODE_STOREFLOATDIFPTR, 1, 'f', 0, 9.5f, 4, 9.5f, false},
        {BYTECODE_ADDINTDIIPTR, 1, 'i', 2, 0, 4, 22.0f, false},
        {BYTECODE_ADDINTDIFPTR, 1, 'f', 0, 2.5f, 4, 22.0f, false},
        {BYTECODE_ADDFLOATDIIPTR, 0, 'i', 2, 0, 4, 2.5f, false},
        {BYTECODE_ADDFLOATDIFPTR, 0, 'f', 0, 2.0f, 4, 2.5f, false},
        {BYTECODE_SUBINTDIIPTR, 0, 'i', 11, 0, 4, -1.0f, false},
        {BYTECODE_SUBINTDIFPTR, 0, 'f', 0, 0.5f, 4, 9.0f, false},
        {BYTECODE_SUBFLOATDIIPTR, 2, 'i', 3, 0, 4, -0.5f, false},
        {BYTECODE_SUBFLOATDIFPTR, 2, 'f', 0, 0.5f, 4, 2.0f, false},
        {BYTECODE_STOREINTDII, 4, 'i', 1, 0, 4, 0.0f, true},
        {BYTECODE_ADDFLOATDIF, -1, 'f', 0, 1.0f, 4, 0.0f, true},
        {BYTECODE_STORECHARDIIPTR, 8, 'i', 1, 0, 8, 0.0f, true},
        {BYTECODE_SUBINTDIIPTR, -2, 'i', 1, 0, kScriptOpUnknownBound, 0.0f, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(opcodeName(c.opcode)) + " index " + std::to_string(c.index));
        clearRunError();
        int32_t ints0[4] = {10, 20, 30, 40};
        float floats0[4] = {0.5f, 1.5f, 2.5f, 3.5f};
        // The arrays are fixture members shared by all cases, so they are restored each time. The
        // expected values assume these starting contents, and the local copies serve as the
        // reference when nothing may change.
        std::memcpy(ints, ints0, sizeof ints);
        std::memcpy(floats, floats0, sizeof floats);
        const char text0[8] = {'a', 'b', 'c', static_cast<char>(200), 0, 0, 0, 0};
        std::memcpy(text, text0, sizeof text);

        int kind;  // 0 char, 1 int, 2 float
        void* dest;
        // The direct forms must be numbered below the pointer forms and run in groups of four: int
        // destination twice, then float destination twice. STOREFLOATDII is 2 past the start, so
        // bit 1 is set and the floats are chosen; ADDINTDII is 4 past it, so the bit is clear and
        // the ints are.
        if (c.opcode <= BYTECODE_SUBFLOATDIF) {
            const int n = c.opcode - BYTECODE_STOREINTDII;
            kind = (n & 2) ? 2 : 1;
            dest = kind == 1 ? static_cast<void*>(ints) : static_cast<void*>(floats);
        } else {
            // The pointer forms run in groups of six, a pair each for char, int and float.
            // STOREFLOATDIFPTR is 5 past the start, and 5 / 2 = 2 selects floatCell.
            kind = ((c.opcode - BYTECODE_STORECHARDIIPTR) % 6) / 2;
            void* cells[] = {&textCell, &intCell, &floatCell};
            dest = cells[kind];
        }
        int32_t index = c.index, iv = c.intValue;
        float fv = c.floatValue;
        // The cast to void* is needed because the two branches would otherwise be int32_t* and
        // float*, which have no common type.
        ScriptOp op = makeOp(c.opcode, dest, &index, c.valueType == 'i' ? static_cast<void*>(&iv) : &fv);
        op.bound = c.bound;
        interpretOpsFloat(makeList({op}));
        EXPECT_EQ(pendingRunError.load() != nullptr, c.outOfRange);
        if (c.outOfRange) {  // nothing anywhere changed
            EXPECT_EQ(std::memcmp(ints, ints0, sizeof ints), 0);
            EXPECT_EQ(std::memcmp(floats, floats0, sizeof floats), 0);
            EXPECT_EQ(std::memcmp(text, text0, sizeof text), 0);
            // The read-back below uses c.index directly, which would lie outside the arrays for
            // these cases.
            continue;
        }
        const float got = kind == 0   ? static_cast<float>(static_cast<uint8_t>(text[c.index]))
                          : kind == 1 ? static_cast<float>(ints[c.index])
                                      : floats[c.index];
        EXPECT_FLOAT_EQ(got, c.expect);
    }
}

TEST_F(ElementFixture, NullArrayBaseIsAnIndexError)
{
    // The cell itself is valid but holds a null base. Index 0 would pass the index check, so what
    // raises the error here is the base.
    int32_t* noInts = nullptr;
    int32_t index = 0, value = 3, d = 77;
    interpretOpsFloat(makeList({makeOp(BYTECODE_IINTP, &d, &noInts, &index)}));
    EXPECT_EQ(d, 0);
    EXPECT_NE(pendingRunError.load(), nullptr);
    // Without this the second list would not run at all, and its check would be met by the error
    // left from the read.
    clearRunError();
    interpretOpsFloat(makeList({makeOp(BYTECODE_STOREINTDIIPTR, &noInts, &index, &value)}));
    EXPECT_NE(pendingRunError.load(), nullptr);
}

TEST_F(ElementFixture, IndexErrorNamesTheRunningFunctionAndTheListGoesOn)
{
    // Index 9 against a bound of 4 makes the first operation fail. The value 5 in d must be
    // replaced by 0, and after shows whether the second operation ran.
    int32_t index = 9, d = 5, after = 0;
    ScriptOp bad = makeOp(BYTECODE_IINT, &d, ints, &index);
    bad.bound = 4;
    ScriptOp next = makeOp(BYTECODE_MOVLITERALII, &after);
    next.literal = 12;
    ScriptOpList* list = makeList({bad, next});
    interpretOpsFloat(list);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(after, 12);  // the rest of the list still ran
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
    EXPECT_STREQ(runErrorFunctionName(), "opTest");
    EXPECT_EQ(runErrorFlag.load(), 1);
    after = 0;
    // The pending error is looked at when a list starts, not between its operations. The run that
    // raised it went on to the end, but this new run returns at once and leaves after at 0.
    EXPECT_EQ(interpretOpsFloat(list), -1.0f);
    EXPECT_EQ(after, 0);
}

// ---- structures and index registers ----

// Three elements of a structure {int id; float x; float y;}: stride 3 words.
struct StructFixture : OpInterpretTest {
    // Nine 4-byte words hold the three elements. Ints and floats are mixed in them, so the helpers
    // copy with memcpy, and the array is aligned for operations that access the words directly.
    alignas(4) unsigned char storage[9 * 4] = {};
    void* base = storage;  // the cell that holds the base, as a parameter's intData
    // The word number is element x 3 + field. Field 2 of element 1 is word 5, which starts at byte
    // 20.
    void setInt(int element, int field, int32_t v) { std::memcpy(storage + (element * 3 + field) * 4, &v, 4); }
    void setFloat(int element, int field, float v) { std::memcpy(storage + (element * 3 + field) * 4, &v, 4); }
    int32_t getInt(int element, int field)
    {
        int32_t v;
        std::memcpy(&v, storage + (element * 3 + field) * 4, 4);
        return v;
    }
    float getFloat(int element, int field)
    {
        float v;
        std::memcpy(&v, storage + (element * 3 + field) * 4, 4);
        return v;
    }
    // Each value identifies its element and field: ids 100, 101, 102, x 0.5, 1.5, 2.5 and y -1.5,
    // -2.5, -3.5. A read from the wrong word therefore gives a different number.
    void resetStorage()
    {
        for (int e = 0; e < 3; e++) {
            setInt(e, 0, 100 + e);
            setFloat(e, 1, 0.5f + e);
            setFloat(e, 2, -1.5f - e);
        }
    }
    void SetUp() override
    {
        // The base version has to be called here, since this override replaces it: it creates the
        // owner that makeList needs.
        OpInterpretTest::SetUp();
        resetStorage();
    }
    // The offset counts words within the structure array, and the stride is the three words of one
    // element. The bound counts elements, not words: element 2 lies at word 6 and is accepted with
    // a bound of 3.
    ScriptOp structOp(int32_t opcode, void* d, void* a, void* b, int16_t offset, int32_t bound = 3)
    {
        ScriptOp op = makeOp(opcode, d, a, b);
        op.offset = offset;
        op.stride = 3;
        op.bound = bound;
        return op;
    }
    // A read's destination cell: a float ('f'), or an int ('i') as a float.
    static float readResult(const unsigned char* d, char result)
    {
        if (result == 'f') {
            float f;
            std::memcpy(&f, d, 4);
            return f;
        }
        int32_t i;
        std::memcpy(&i, d, 4);
        return static_cast<float>(i);
    }
};

struct FieldCase {
    int32_t opcode;
    int16_t offset;  // field word of element 0 (stores: where D points)
    char result;     // 'i' or 'f': the destination (reads) or the field (stores)
    float expect;
};

TEST_F(StructFixture, FixedFieldReads)
{
    // These opcodes take no index, so the offset alone names the word: element x 3 + field. Offset
    // 7 is 2 x 3 + 1, the x of element 2, which holds 2.5.
    const FieldCase cases[] = {
        {BYTECODE_FNSINTZ, 3, 'f', 101.0f},  // element 1 id
        {BYTECODE_FNSFLOATZ, 4, 'f', 1.5f},  // element 1 x
        {BYTECODE_INSINTZ, 6, 'i', 102.0f},  // element 2 id
        {BYTECODE_INSFLOATZ, 7, 'i', 2.0f},  // element 2 x, 2.5 truncated
        {BYTECODE_FNSINTPTRZ, 0, 'f', 100.0f}, {BYTECODE_FNSFLOATPTRZ, 2, 'f', -1.5f},
        {BYTECODE_INSINTPTRZ, 6, 'i', 102.0f}, {BYTECODE_INSFLOATPTRZ, 8, 'i', -3.0f},  // -3.5 truncated
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(opcodeName(c.opcode));
        alignas(4) unsigned char d[4] = {0x55, 0x55, 0x55, 0x55};
        // Relies on the forms that fetch their base from a cell being numbered from
        // BYTECODE_FNSINTPTRZ upwards. Those get the address of base, the others the storage
        // itself.
        const bool viaCell = c.opcode >= BYTECODE_FNSINTPTRZ;
        interpretOpsFloat(
            makeList({structOp(c.opcode, d, viaCell ? static_cast<void*>(&base) : storage, nullptr, c.offset)}));
        EXPECT_FLOAT_EQ(readResult(d, c.result), c.expect);
    }
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

// The fourteen struct-array operations on element 2, each in its index-cell
// form and in the four register forms.
TEST_F(StructFixture, IndexedFieldOperationsInEveryBank)
{
    const float value = 7.9f;  // F[A] of the stores
    // Holds the index-cell opcodes only; the register forms are derived from them. The first six
    // change a field, the next four read from the storage address and the last four read through
    // the base cell.
    const FieldCase cases[] = {
        {BYTECODE_STOREINTSTRUCTF, 0, 'i', 7.0f},
        {BYTECODE_STOREFLOATSTRUCTF, 1, 'f', 7.9f},
        {BYTECODE_ADDINTSTRUCTF, 0, 'i', 109.0f},  // 102 + 7.9 computed in float, truncated
        {BYTECODE_ADDFLOATSTRUCTF, 1, 'f', 2.5f + 7.9f},
        {BYTECODE_SUBINTSTRUCTF, 0, 'i', 94.0f},  // 94.1 truncated
        {BYTECODE_SUBFLOATSTRUCTF, 2, 'f', -3.5f - 7.9f},
        {BYTECODE_FNSINT, 0, 'f', 102.0f},
        {BYTECODE_FNSFLOAT, 1, 'f', 2.5f},
        {BYTECODE_INSINT, 0, 'i', 102.0f},
        {BYTECODE_INSFLOAT, 2, 'i', -3.0f},
        {BYTECODE_FNSINTPTR, 0, 'f', 102.0f},
        {BYTECODE_FNSFLOATPTR, 2, 'f', -3.5f},
        {BYTECODE_INSINTPTR, 0, 'i', 102.0f},
        {BYTECODE_INSFLOATPTR, 1, 'i', 2.0f},
    };
    // Bank 0 runs the index-cell form, and banks 1 and up run the form that uses register bank -
    // 1.
    for (int bank = 0; bank <= kIndexRegisterCount; bank++) {
        for (const FieldCase& c : cases) {
            const int32_t opcode = bank == 0 ? c.opcode : ofsOpcode(c.opcode, bank - 1);
            SCOPED_TRACE(opcodeName(opcode));
            resetStorage();
            // With the other registers at 0, a form that used the wrong one would reach element 0
            // and, for an id, read 100 where 102 is expected.
            for (int k = 0; k < kIndexRegisterCount; k++) *indexRegister(k) = 0;  // only this bank's is set
            unsigned char before[sizeof storage];
            std::memcpy(before, storage, sizeof storage);
            int32_t index = 2;
            float a = value;
            alignas(4) unsigned char d[4] = {0x55, 0x55, 0x55, 0x55};
            // The operand layout is worked out from the opcode's distance to kFirstStructOpcode,
            // so the three groups of the table must stay consecutive in the numbering: below 6
            // stores, 6 to 9 direct reads, from 10 reads through a cell.
            const int n = c.opcode - kFirstStructOpcode;
            const bool store = n < 6;
            // A store carries its field in the destination address, which points at the field in
            // element 0, so its offset is 0 further down. A read keeps the field in the offset and
            // writes to d.
            void* dest = store ? static_cast<void*>(storage + c.offset * 4) : d;
            void* operandA = store ? static_cast<void*>(&a) : n < 10 ? static_cast<void*>(storage) : &base;
            void* operandB = bank == 0 ? static_cast<void*>(&index) : indexRegister(bank - 1);
            const ScriptOp op = structOp(opcode, dest, operandA, operandB, store ? 0 : c.offset);
            // Built on each pass but used only for banks 1 and up. There it must come first in the
            // list, as it puts 2 x 3 = 6 into the register that the following operation reads.
            ScriptOp offset = makeOp(BYTECODE_OFFSET0 + bank - 1, nullptr, nullptr, &index);
            offset.stride = 3;
            interpretOpsFloat(bank == 0 ? makeList({op}) : makeList({offset, op}));
            float got;
            if (store) {
                got = c.result == 'f' ? getFloat(2, c.offset) : static_cast<float>(getInt(2, c.offset));
                // nothing but that field of element 2 changed
                std::memcpy(before + (6 + c.offset) * 4, storage + (6 + c.offset) * 4, 4);
                EXPECT_EQ(std::memcmp(before, storage, sizeof storage), 0);
            } else {
                got = readResult(d, c.result);
            }
            EXPECT_FLOAT_EQ(got, c.expect);
            EXPECT_EQ(pendingRunError.load(), nullptr);
        }
    }
}

TEST_F(StructFixture, StructIndexOutsideTheBound)
{
    // Index 3 is one past the last of three elements. One read and one store are tried in the same
    // list: the read must give 0 and the store must leave all of the storage alone.
    int32_t index = 3;
    float f = 9, value = 1;
    unsigned char before[sizeof storage];
    std::memcpy(before, storage, sizeof storage);
    interpretOpsFloat(makeList({structOp(BYTECODE_FNSFLOAT, &f, storage, &index, 1),
                                structOp(BYTECODE_STOREFLOATSTRUCTF, storage + 4, &value, &index, 0)}));
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(std::memcmp(before, storage, sizeof storage), 0);
    EXPECT_NE(pendingRunError.load(), nullptr);
    clearRunError();
    // A negative index is rejected even though the bound is unknown. The earlier error has been
    // cleared, so the one seen afterwards comes from this list.
    index = -1;
    interpretOpsFloat(makeList({structOp(BYTECODE_INSINT, &f, storage, &index, 0, kScriptOpUnknownBound)}));
    EXPECT_NE(pendingRunError.load(), nullptr);
}

TEST_F(StructFixture, OffsetRegistersFeedTheOfsForms)
{
    for (int k = 0; k < kIndexRegisterCount; k++) {
        SCOPED_TRACE(k);
        clearRunError();
        int32_t index = 1;
        float x = 0, value = 4.0f;
        int32_t id = 0;
        ScriptOp offset = makeOp(BYTECODE_OFFSET0 + k, nullptr, nullptr, &index);
        offset.stride = 3;
        // One OFFSET feeds three different operations, a direct read, a read through the base cell
        // and a store, so the register must keep its value while they run.
        ScriptOpList* list = makeList({
            offset,
            structOp(ofsOpcode(BYTECODE_FNSFLOAT, k), &x, storage, indexRegister(k), 1),
            structOp(ofsOpcode(BYTECODE_INSINTPTR, k), &id, &base, indexRegister(k), 0),
            structOp(ofsOpcode(BYTECODE_STOREFLOATSTRUCTF, k), storage + 8, &value, indexRegister(k), 0),
        });
        // The previous round stored 4.0 in this field, so it is put back to another value before
        // the list runs; otherwise the check of the store would prove nothing after the first
        // round.
        setFloat(1, 2, -2.5f);
        interpretOpsFloat(list);
        EXPECT_EQ(*indexRegister(k), 3);
        EXPECT_FLOAT_EQ(x, 1.5f);
        EXPECT_EQ(id, 101);
        EXPECT_FLOAT_EQ(getFloat(1, 2), 4.0f);
        // the register, not the index cell, decides the element
        index = 2;
        // This list has no OFFSET, so it uses the 3 that the previous list left in the register.
        // It reads x of element 1, which is 1.5, although the operand cell now says 2, where x
        // would be 2.5.
        interpretOpsFloat(makeList({structOp(ofsOpcode(BYTECODE_FNSFLOAT, k), &x, storage, &index, 1)}));
        EXPECT_FLOAT_EQ(x, 1.5f);
        EXPECT_EQ(pendingRunError.load(), nullptr);
    }
}

TEST_F(StructFixture, OfsFormsCheckTheRegisterAgainstTheBound)
{
    int32_t index = 3;  // one past the last element
    float x = 8;
    ScriptOp offset = makeOp(BYTECODE_OFFSET2, nullptr, nullptr, &index);
    offset.stride = 3;
    // The register receives 3 x 3 = 9, just past the last element, and the read must refuse it.
    // Operand b can be null because the register form does not take its index from there.
    interpretOpsFloat(makeList({offset, structOp(BYTECODE_FNSFLOATOFS2, &x, storage, nullptr, 1)}));
    EXPECT_EQ(x, 0.0f);
    EXPECT_NE(pendingRunError.load(), nullptr);
}

// ---- calls and pointer copies ----

int32_t voidCalls = 0;
// This routine reads the first cell and halveSecond the second, so correct results from both show
// that the address of the whole parameter array is passed on.
int32_t doubleFirst(ScriptVariable* cells)
{
    voidCalls++;
    return cells[0].intValue * 2;
}
float halveSecond(ScriptVariable* cells)
{
    voidCalls++;
    return cells[1].floatValue / 2.0f;
}

TEST_F(OpInterpretTest, CallOpcodesPassTheParameterCells)
{
    ScriptVariable cells[2] = {};
    cells[0].intValue = 21;
    cells[1].floatValue = 5.0f;
    int32_t ii = 0, if_ = 0;
    float fi = 0, ff = 0;
    // The first word of the opcode name is the type of the destination, and the last is the return
    // type of the routine. INTFUNCTIONFLOAT calls a routine that returns float and stores the
    // result truncated in an int.
    ScriptOp ops[6] = {makeOp(BYTECODE_INTFUNCTIONINT, &ii, nullptr, cells),
                       makeOp(BYTECODE_INTFUNCTIONFLOAT, &if_, nullptr, cells),
                       makeOp(BYTECODE_FLOATFUNCTIONINT, &fi, nullptr, cells),
                       makeOp(BYTECODE_FLOATFUNCTIONFLOAT, &ff, nullptr, cells),
                       makeOp(BYTECODE_VOIDFUNCTIONINT, nullptr, nullptr, cells),
                       makeOp(BYTECODE_VOIDFUNCTIONFLOAT, nullptr, nullptr, cells)};
    // The routine set on each op must match the return type at the end of its opcode name, since
    // that is how the call's result is read: doubleFirst for INT and halveSecond for FLOAT.
    ops[0].routine = opRoutine(doubleFirst);
    ops[1].routine = opRoutine(halveSecond);
    ops[2].routine = opRoutine(doubleFirst);
    ops[3].routine = opRoutine(halveSecond);
    ops[4].routine = opRoutine(doubleFirst);
    ops[5].routine = opRoutine(halveSecond);
    // The counter lives outside the fixture and would carry over if the test were repeated in the
    // same process.
    voidCalls = 0;
    interpretOpsFloat(makeList({ops[0], ops[1], ops[2], ops[3], ops[4], ops[5]}));
    EXPECT_EQ(ii, 42);
    EXPECT_EQ(if_, 2);  // 2.5 truncated
    EXPECT_FLOAT_EQ(fi, 42.0f);
    EXPECT_FLOAT_EQ(ff, 2.5f);
    EXPECT_EQ(voidCalls, 6);
}

TEST_F(OpInterpretTest, PointerCopiesPassAStructureByReference)
{
    ScriptVariable source = {}, cell = {};
    int32_t storage[4] = {1, 2, 3, 4};
    // intData and floatData point at the same four words, as two typed views of one structure.
    // Only the addresses are copied, so the second cell ends up referring to this storage and not
    // to a copy of it.
    source.intData = storage;
    source.floatData = reinterpret_cast<float*>(storage);
    source.type = 7;
    source.structIndex = 2;
    // The operands are the addresses of the pointer members themselves. PTRPTR copies a whole
    // pointer, PTRINT an int field.
    interpretOpsFloat(makeList({makeOp(BYTECODE_PTRPTR, &cell.intData, &source.intData),
                                makeOp(BYTECODE_PTRPTR, &cell.floatData, &source.floatData),
                                makeOp(BYTECODE_PTRINT, &cell.type, &source.type),
                                makeOp(BYTECODE_PTRINT, &cell.structIndex, &source.structIndex)}));
    EXPECT_EQ(cell.intData, storage);
    EXPECT_EQ(cell.floatData, source.floatData);
    EXPECT_EQ(cell.type, 7);
    EXPECT_EQ(cell.structIndex, 2);
}

// ---- index registers belong to their thread ----

TEST_F(OpInterpretTest, IndexRegistersArePerThread)
{
    // Leaves 5 x 3 = 15 in the main thread's register 1, a value neither worker produces, since
    // theirs are 12 and 27.
    int32_t mainIndex = 5;
    ScriptOp offset = makeOp(BYTECODE_OFFSET1, nullptr, nullptr, &mainIndex);
    offset.stride = 3;
    interpretOpsFloat(makeList({offset}));
    ASSERT_EQ(*indexRegister(1), 15);

    // Two threads, each with its own function, write and read R1 many times.
    std::atomic<int> mismatches{0};
    // Each worker builds its own function, cells and lists. It does not use makeList, because that
    // appends to the fixture's vector, which two threads must not change at the same time. What
    // the workers share is the atomic counter.
    auto worker = [&mismatches](int32_t idx) {
        ScriptFunction* f = newOwner("worker");
        int32_t storage[64] = {};
        // Element e holds its own number in word e x 3, so the value read back tells which element
        // the register selected.
        for (int e = 0; e < 16; e++) storage[e * 3] = e;
        int32_t index = idx;
        ScriptOp o = makeOp(BYTECODE_OFFSET1, nullptr, nullptr, &index);
        o.stride = 3;
        int32_t got = -1;
        ScriptOp read = makeOp(BYTECODE_INSINTOFS1, &got, storage, nullptr);
        read.stride = 3;
        read.bound = 16;
        ScriptOpList* list = newOpList(f);
        static_cast<ScriptOp&>(*appendOp(list)) = o;
        static_cast<ScriptOp&>(*appendOp(list)) = read;
        flattenOpList(list);
        // A second list with the read but no OFFSET, so its result depends entirely on what the
        // register still holds from the first list.
        ScriptOpList* readOnly = newOpList(f);
        static_cast<ScriptOp&>(*appendOp(readOnly)) = read;
        flattenOpList(readOnly);
        for (int n = 0; n < 20000; n++) {
            interpretOpsFloat(list);
            if (got != idx) mismatches++;
            // Gives the other worker a chance to run its own OFFSET1 between the write and the
            // second read. With a shared register, the read could then return the other worker's
            // element.
            std::this_thread::yield();
            interpretOpsFloat(readOnly);  // reads only this thread's R1
            if (got != idx || *indexRegister(1) != idx * 3) mismatches++;
        }
        deleteOpList(list);
        deleteOpList(readOnly);
        deleteOwner(f);
    };
    // The workers use elements 4 and 9, both within the bound of 16, so a mix-up would give a
    // different value and not an index error.
    std::thread a(worker, 4), b(worker, 9);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(*indexRegister(1), 15);  // the main thread's register is untouched

    // A thread that has run no OFFSET sees 0 in the register, not the main thread's 15.
    std::thread fresh([] { EXPECT_EQ(*indexRegister(1), 0); });
    fresh.join();
}

// ---- statement lists: trimmed moves and loops inside the interpreter ----

// A move out of a temporary that the operation before it has just written
// goes: that operation writes the move's destination. The lowered operations
// stay as they are, and the cells end as the untrimmed list leaves them.
TEST_F(OpInterpretTest, TrimmedStatementListKeepsItsStores)
{
    float* t = owner->floatTemps;
    float f = 3.0f, g = 0.0f, s = 1.0f;
    int32_t i = 2, zero = 0;
    // Writes an int into t[0] as element 0 of an array that starts there. It looks like the maker
    // of the temporary, but its destination is an array base and not the result cell, so the move
    // after it must stay.
    ScriptOp store = makeOp(BYTECODE_STOREINTDII, &t[0], &zero, &i);
    store.bound = 1;
    // One statement list and the number of operations that should remain after trimming. That
    // number may equal the number of ops, which means that nothing is removed.
    struct Case {
        const char* name;
        std::vector<ScriptOp> ops;
        int trimmedCount;  // operations left in the code
    };
    // Traced for the first case: f - i = 3 - 2 = 1 goes straight to g, then s = 1 + 1 = 2. In the
    // overwritten case 3 x 3 = 9 goes to g and 1 + 9 = 10 to s, so both moves disappear and two of
    // four operations remain.
    const std::vector<Case> cases = {
        // g = f * 2 - i; s = s + g: the SUBFFI writes g itself
        {"move after its maker",
         {makeOp(BYTECODE_SUBFFI, &t[0], &f, &i), makeOp(BYTECODE_MOVFF, &g, &t[0]),
          makeOp(BYTECODE_ADDFFF, &s, &s, &g)},
         2},
        // the temporary is read again after the move: nothing goes
        {"temporary read later",
         {makeOp(BYTECODE_SUBFFI, &t[0], &f, &i), makeOp(BYTECODE_MOVFF, &g, &t[0]),
          makeOp(BYTECODE_ADDFFF, &s, &s, &t[0])},
         3},
        // the temporary is written again before any read: the move goes
        {"temporary overwritten",
         {makeOp(BYTECODE_MULFFF, &t[1], &f, &f), makeOp(BYTECODE_MOVFF, &g, &t[1]),
          makeOp(BYTECODE_ADDFFF, &t[1], &s, &g), makeOp(BYTECODE_MOVFF, &s, &t[1])},
         2},
        // a move out of a variable, not a temporary, stays
        {"source is a variable", {makeOp(BYTECODE_SUBFFI, &s, &f, &i), makeOp(BYTECODE_MOVFF, &g, &s)}, 2},
        // a move after a move: the first one writes g
        {"move after a move", {makeOp(BYTECODE_MOVII, &t[0], &i), makeOp(BYTECODE_MOVII, &g, &t[0])}, 1},
        // an element store into an array at the temporary is no maker
        {"maker is a store", {store, makeOp(BYTECODE_MOVII, &g, &t[0])}, 2},
    };
    for (const Case& c : cases) {
        float cellsTrimmed[3], cellsPlain[3];
        // Pass 0 runs the trimmed list and pass 1 the same operations untrimmed, so the plain run
        // supplies the expected cells.
        for (int pass = 0; pass < 2; pass++) {
            // The lists change these variables, and s is read as well as written, so both passes
            // must start from the same values.
            f = 3.0f, g = 0.0f, s = 1.0f, i = 2;
            // A recognisable old value in the temporaries: if trimming removed a write that a
            // later operation still needs, the -7 would reach one of the compared cells.
            t[0] = t[1] = -7.0f;
            ScriptOpList* list = newOpList(owner);
            for (const ScriptOp& op : c.ops) static_cast<ScriptOp&>(*appendOp(list)) = op;
            flattenOpList(list);
            if (pass == 0) {
                // Trimming comes after flattening, since it shortens the flattened code: codeCount
                // drops while opCount keeps the full number.
                trimStatementList(list);
                EXPECT_EQ(list->codeCount, c.trimmedCount) << c.name;
                EXPECT_EQ(list->opCount, static_cast<int32_t>(c.ops.size())) << c.name;
                // The end marker has to move up to directly behind the last remaining operation,
                // at index codeCount.
                EXPECT_EQ(list->code[list->codeCount].opcode, kScriptOpEnd) << c.name;
            }
            runStatementOps(list);
            float* out = pass == 0 ? cellsTrimmed : cellsPlain;
            // Only the variables are compared. A temporary whose move was trimmed is no longer
            // written, so the temporaries may differ between the passes.
            out[0] = f, out[1] = g, out[2] = s;
            // These lists are not recorded in the fixture's vector, so they are deleted here.
            deleteOpList(list);
        }
        for (int k = 0; k < 3; k++) EXPECT_EQ(cellsTrimmed[k], cellsPlain[k]) << c.name << " cell " << k;
    }
}

// Filled only if the routine below is called, which the loop test expects not to happen.
std::vector<float> progressSeen;
void noteProgress(float fraction) { progressSeen.push_back(fraction); }

// A for loop's body run inside the interpreter steps its variable as the
// loop's next line does and hands the loop back when a run error becomes
// pending or the function gets a progress routine.
TEST_F(OpInterpretTest, BodyLoopStepsLikeTheNextLine)
{
    // The loop function takes the variable and the limit by address. It returns true when it has
    // run the loop to its end, and false when the caller has to carry on from the present value of
    // the variable.
    int32_t i = 0, n = 0, limit = 5;
    ScriptOp count = makeOp(BYTECODE_ADDLITERALIII, &n, &n);
    count.literal = 1;
    ScriptOpList* body = makeList({count});
    // runs for 0 to 4; the variable keeps its last value below the limit
    EXPECT_TRUE(runStatementOpsLoop(body, &i, 1, &limit, owner));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(i, 4);
    // step 2, and a limit lowered by the body is seen at the next step
    int32_t array[4] = {};
    i = 0, n = 0, limit = 9;
    ScriptOp lower = makeOp(BYTECODE_SUBLITERALIII, &limit, &limit);
    // The limit is read again after each run. After the third run the next value would be 6, which
    // is not below 3, so the loop ends and i stays at 4.
    lower.literal = 2;
    EXPECT_TRUE(runStatementOpsLoop(makeList({count, lower}), &i, 2, &limit, owner));
    EXPECT_EQ(n, 3);  // i = 0 (limit 7), 2 (limit 5), 4 (limit 3)
    EXPECT_EQ(i, 4);
    // an index error at i = 2 stops it: the list ran for 0, 1 and 2, and the
    // variable is stepped to 3 for the line-by-line run that goes on
    i = 0, n = 0, limit = 10;
    ScriptOp store = makeOp(BYTECODE_STOREINTDII, array, &i, &i);
    // The bound of 2, not the array's four cells, decides: indexes 0 and 1 are stored and 2 raises
    // the error. The count behind the store still runs in that pass, which is why n reaches 3.
    store.bound = 2;
    EXPECT_FALSE(runStatementOpsLoop(makeList({store, count}), &i, 1, &limit, owner));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(i, 3);
    EXPECT_NE(pendingRunError.load(), nullptr);
    // while the error is pending, nothing runs and nothing steps
    EXPECT_FALSE(runStatementOpsLoop(body, &i, 1, &limit, owner));
    EXPECT_EQ(i, 3);
    EXPECT_EQ(n, 3);
    // Needed so that the next false comes from the progress routine and not from the error still
    // pending.
    clearRunError();
    // a progress routine is called once per line: one run, one step, handed back
    i = 0, n = 0;
    // The routine is set on the function that is passed as the last argument. It must be taken off
    // again after the call, or it would affect later loops of this owner.
    owner->progressRoutine = noteProgress;
    EXPECT_FALSE(runStatementOpsLoop(body, &i, 1, &limit, owner));
    owner->progressRoutine = nullptr;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(i, 1);
    // The loop only notices that a routine is set and returns; calling it is left to the caller.
    EXPECT_TRUE(progressSeen.empty());
    // a list that was never flattened is handed back untouched
    ScriptOpList* unflattened = newOpList(owner);
    // Recorded for TearDown by hand, because makeList would have flattened the list.
    lists.push_back(unflattened);
    EXPECT_FALSE(runStatementOpsLoop(unflattened, &i, 1, &limit, owner));
    EXPECT_EQ(i, 1);
}

}  // namespace
