// Vector statements (copies, sums and differences of vector variables and
// of the vectors of structure array elements) give the same bits on every
// back end: native code runs them from fragments of their own, which go
// back to the statement's general code for an index outside the array, one
// beyond 2^24 or a negative one. The inputs are NaNs with payloads,
// signalling NaNs, infinities, subnormals, overflows and signed zeros; a
// refused statement stores nothing and the statements after it still run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "script/native_code/jit_backend.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/script_value.h"
#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

const char* const kProgram =
    "struct body\n{\n"
    "vector p;\n"
    "vector v;\n"
    "}\n"
    "struct body b[4];\n"
    "vector a[3];\n"
    "vector w;\n"
    "vector u;\n"
    "vector z;\n"
    "int i;\n"
    "int k;\n"
    "int j;\n"
    "void OPEN()\n{\n}\n"
    "void LOOP()\n{\n"
    "w = b[i].p;\n"
    "u = w + b[k].v;\n"
    "b[k].p = u;\n"
    "z = u - b[i].v;\n"
    "a[k] = z;\n"
    "u = a[i];\n"
    "w = w + w;\n"
    "for (j = 0; j < 5; j++)\n{\n"
    "b[j].v = b[j].v + b[j].p;\n"
    "}\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

// The vector statement lines of LOOP (the loop's body included).
constexpr int kVectorLines[] = {0, 1, 2, 3, 4, 5, 6, 8};

float bitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

struct Inputs {
    const char* name;
    int i, k;
    std::vector<uint32_t> values;  // b's 24 floats, then a's 9, then w, u, z (repeated to fill)
};

const float kInf = std::numeric_limits<float>::infinity();
const uint32_t kQuietNaN = 0x7FC00001u, kOtherNaN = 0xFFC12345u, kSignallingNaN = 0x7F800123u;
const uint32_t kMinSubnormal = 0x00000001u, kSubnormal = 0x807FFFFFu, kMax = 0x7F7FFFFFu;

std::vector<Inputs> cases()
{
    auto ordinary = [] {
        std::vector<uint32_t> v;
        for (int n = 0; n < 42; n++) v.push_back(floatBits(0.25f * static_cast<float>(n) - 3.0f));
        return v;
    };
    const std::vector<uint32_t> specials = {
        kQuietNaN,       kOtherNaN,   kSignallingNaN, floatBits(kInf),  floatBits(-kInf),
        kMinSubnormal,   kSubnormal,  kMax,           floatBits(-0.0f), floatBits(0.0f),
        floatBits(1.5f), 0x80000001u, kMax,           floatBits(-kInf), kOtherNaN};
    std::vector<Inputs> all;
    all.push_back({"in range", 1, 2, ordinary()});
    all.push_back({"the same element", 3, 3, ordinary()});
    all.push_back({"specials", 0, 1, specials});
    all.push_back({"specials crossed", 2, 0, specials});
    all.push_back({"one past the structures", 1, 4, ordinary()});
    all.push_back({"one past the vector array", 1, 3, ordinary()});
    all.push_back({"negative", -1, 2, ordinary()});
    all.push_back({"beyond two to the 24", 16777217, 1, ordinary()});
    all.push_back({"int min", INT32_MIN, 0, ordinary()});
    all.push_back({"two to the 24", 16777216, 0, ordinary()});
    return all;
}

struct Result {
    std::vector<uint32_t> bits;
    bool faulted = false;
};

struct ValueStatementsTest : ProgramTest {
    BackendSelection backend;

    Result run(Backend b, const Inputs& in, bool* compiled)
    {
        backend.select(b);
        openProgram({});
        Result r;
        buildClean(kProgram);
        if (b == Backend::NativeCode) {
            bool all = true;
            for (int l : kVectorLines) all = all && line(l).fragment != nullptr && line(l).kind == TYPE_OPERATION;
            *compiled = all;
        }
        clearRunError();
        setScriptLineBudget(lineBudgetFor(b));
        runProgramOpen(machine);
        const char* names[] = {"b", "a", "w", "u", "z"};
        const int counts[] = {24, 9, 3, 3, 3};
        size_t next = 0;
        for (int n = 0; n < 5; n++)
            for (int c = 0; c < counts[n]; c++, next++)
                global(names[n])->floatData[c] = bitsFloat(in.values[next % in.values.size()]);
        global("i")->intValue = in.i;
        global("k")->intValue = in.k;
        runScriptInt(loop(), nullptr);
        setScriptLineBudget(-1);
        r.faulted = pendingRunError.load() != nullptr;
        clearRunError();
        for (int n = 0; n < 5; n++)
            for (int c = 0; c < counts[n]; c++) r.bits.push_back(floatBits(global(names[n])->floatData[c]));
        closeProgram();
        backend.restore();
        return r;
    }
};

TEST_F(ValueStatementsTest, EveryBackEndStoresTheBitsTheTreesStore)
{
    for (const Inputs& in : cases()) {
        bool compiled = false;
        const Result trees = run(Backend::Trees, in, &compiled);
        for (Backend b : {Backend::OpListsLineByLine, Backend::OpListsStepped, Backend::NativeCode}) {
            const Result other = run(b, in, &compiled);
            if (b == Backend::NativeCode) {
                EXPECT_TRUE(compiled) << "every vector line has its fragment";
            }
            EXPECT_EQ(other.faulted, trees.faulted) << in.name << ", " << backendName(b);
            ASSERT_EQ(other.bits.size(), trees.bits.size());
            for (size_t n = 0; n < trees.bits.size(); n++)
                EXPECT_EQ(other.bits[n], trees.bits[n]) << in.name << ", " << backendName(b) << ", float " << n;
        }
    }
}

// The values themselves, for the in-range case, worked out here: w is
// b[1].p, u = w + b[2].v, then b[2].p = u, z = u - b[1].v, a[2] = z, u =
// a[1] and w = w + w; the loop adds p into v for the four elements and
// refuses the fifth.
TEST_F(ValueStatementsTest, NativeCodeComputesTheStatementsInFloats)
{
    const Inputs in = cases()[0];
    bool compiled = false;
    const Result r = run(Backend::NativeCode, in, &compiled);
    EXPECT_TRUE(compiled);
    EXPECT_TRUE(r.faulted);  // b[4] in the loop
    std::vector<float> v;
    for (int n = 0; n < 42; n++) v.push_back(bitsFloat(in.values[static_cast<size_t>(n)]));
    float* b = v.data();
    float* a = v.data() + 24;
    float* w = v.data() + 33;
    float* u = v.data() + 36;
    float* z = v.data() + 39;
    for (int c = 0; c < 3; c++) {
        w[c] = b[6 + c];
        u[c] = w[c] + b[2 * 6 + 3 + c];
        b[2 * 6 + c] = u[c];
    }
    for (int c = 0; c < 3; c++) z[c] = u[c] - b[6 + 3 + c];
    for (int c = 0; c < 3; c++) a[2 * 3 + c] = z[c];
    for (int c = 0; c < 3; c++) u[c] = a[3 + c];
    for (int c = 0; c < 3; c++) w[c] = w[c] + w[c];
    for (int e = 0; e < 4; e++)
        for (int c = 0; c < 3; c++) b[e * 6 + 3 + c] = b[e * 6 + 3 + c] + b[e * 6 + c];
    for (size_t n = 0; n < v.size(); n++) EXPECT_EQ(r.bits[n], floatBits(v[n])) << "float " << n;
}

// A refused element stores nothing and raises the index error; the
// statements after it run (the error pending), on every back end.
TEST_F(ValueStatementsTest, ARefusedIndexStoresNothingAndTheNextStatementsRun)
{
    Inputs in = cases()[0];
    in.k = 4;  // u = w + b[4].v and b[4].p = u are refused
    for (Backend b : {Backend::Trees, Backend::OpListsLineByLine, Backend::OpListsStepped, Backend::NativeCode}) {
        bool compiled = false;
        const Result r = run(b, in, &compiled);
        EXPECT_TRUE(r.faulted) << backendName(b);
        // w = b[1].p ran before the refused read and w = w + w after it.
        for (int c = 0; c < 3; c++) {
            const float p = bitsFloat(in.values[6 + static_cast<size_t>(c)]);
            EXPECT_EQ(r.bits[33 + static_cast<size_t>(c)], floatBits(p + p)) << backendName(b);
        }
    }
}

// The fragments themselves: in range they do the statement (1); an index
// they leave to the general code gives 0 with nothing stored.
TEST_F(ValueStatementsTest, TheFragmentDoesAnInRangeStatementAndLeavesTheRestToTheGeneralCode)
{
    backend.select(Backend::NativeCode);
    openProgram({});
    buildClean(kProgram);
    runProgramOpen(machine);
    ASSERT_TRUE(valueIndexReadsIntVariables());
    float* b = global("b")->floatData;
    float* w = global("w")->floatData;
    for (int c = 0; c < 24; c++) b[c] = static_cast<float>(c) + 0.5f;
    struct Case {
        int i, k;
        int line;
        int done;
    };
    const Case table[] = {
        {1, 0, 0, 1}, {3, 0, 0, 1}, {4, 0, 0, 0}, {-1, 0, 0, 0}, {16777217, 0, 0, 0}, {0, 2, 1, 1},
        {0, 4, 1, 0}, {0, 3, 2, 1}, {0, 4, 2, 0}, {2, 0, 3, 1},  {0, 2, 4, 1},        {0, 3, 4, 0},
    };
    for (const Case& c : table) {
        global("i")->intValue = c.i;
        global("k")->intValue = c.k;
        w[0] = w[1] = w[2] = -9.0f;
        const std::vector<float> before(b, b + 24);
        const int done = callJitFragment(line(c.line).fragment);
        EXPECT_EQ(done, c.done) << "line " << c.line << ", i " << c.i << ", k " << c.k;
        if (c.line == 0 && done) {
            EXPECT_EQ(w[0], b[c.i * 6]);
        }
        if (!done) {
            EXPECT_EQ(w[0], -9.0f);
            EXPECT_EQ(std::vector<float>(b, b + 24), before);
        }
    }
    EXPECT_EQ(pendingRunError.load(), nullptr);  // the fragments raise nothing themselves
    closeProgram();
    backend.restore();
}

// A loop body of several lines (vector statements, a float statement and a
// field statement with index steps) is stepped by the loop's next line
// without the line loop when no line budget is set. A case makes one line
// go one past the end at one step: on op lists and native code the run
// error raised there stops the lowered lines after it (s and the indexes
// are not stepped again) while the statement closures still run, as the
// line loop runs them; the trees run every line on. Each back end stepped
// stores the bits it stores line by line, and native code the bits of the
// op lists.
const char* const kBodyProgram =
    "struct body\n{\n"
    "vector p;\n"
    "vector v;\n"
    "}\n"
    "struct body b[6];\n"
    "vector w;\n"
    "int ia;\n"
    "int ib;\n"
    "int ic;\n"
    "int id;\n"
    "int j;\n"
    "float s;\n"
    "void OPEN()\n{\n}\n"
    "void LOOP()\n{\n"
    "for (j = 0; j < 6; j++)\n{\n"
    "w = b[ia].p;\n"
    "s = s + 1;\n"
    "w = w + b[ib].v;\n"
    "b[ic].p = w;\n"
    "b[id].v.y = b[id].v.y - 0.5;\n"
    "ia = ia + 1;\n"
    "ib = ib + 1;\n"
    "ic = ic + 1;\n"
    "id = id + 1;\n"
    "}\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

struct BodyCase {
    const char* name;
    int start[4];  // ia, ib, ic, id
    bool faults;
    float steps;     // what s counts: the steps whose float statement ran
    int stopsAt[4];  // the indexes at the end (frozen once the error is pending)
};

const BodyCase kBodyCases[] = {
    {"in range", {0, 0, 0, 0}, false, 6.0f, {6, 6, 6, 6}},
    {"the first line at step 3", {3, 0, 0, 0}, true, 3.0f, {6, 3, 3, 3}},
    {"the third line at step 2", {0, 4, 0, 0}, true, 3.0f, {2, 6, 2, 2}},
    {"the element store at step 5", {0, 0, 1, 0}, true, 6.0f, {5, 5, 6, 5}},
    // the index steps merged after the field statement still run in that step
    {"the field statement at step 1", {0, 0, 0, 5}, true, 2.0f, {2, 2, 2, 7}},
    {"negative at the first step", {0, -1, 0, 0}, true, 1.0f, {0, -1, 0, 0}},
};

struct BodyResult {
    std::vector<uint32_t> bits;  // b, w, s
    int32_t indexes[4] = {};
    int32_t j = 0;
    std::string error;
};

struct LoopBodyTest : ProgramTest {
    BackendSelection backend;

    // `evaluator`: the scalar evaluator installed for the run (after the
    // runtime's own; evalExprFloat again afterwards).
    BodyResult run(Backend b, bool lineByLine, const BodyCase& c, ValueScalarEvaluator evaluator = nullptr)
    {
        backend.select(b);
        if (evaluator != nullptr) setValueScalarEvaluator(evaluator);
        openProgram({});
        buildClean(kBodyProgram);
        clearRunError();
        runProgramOpen(machine);
        float* bodies = global("b")->floatData;
        for (int n = 0; n < 36; n++) bodies[n] = 0.375f * static_cast<float>(n) - 4.0f;
        const char* names[] = {"ia", "ib", "ic", "id"};
        for (int k = 0; k < 4; k++) global(names[k])->intValue = c.start[k];
        setScriptLineBudget(lineByLine ? 100000 : -1);
        runScriptInt(loop(), nullptr);
        setScriptLineBudget(-1);
        BodyResult r;
        const char* error = pendingRunError.load();
        if (error != nullptr) r.error = std::string(error) + " in " + runErrorFunctionName();
        clearRunError();
        for (int n = 0; n < 36; n++) r.bits.push_back(floatBits(bodies[n]));
        for (int n = 0; n < 3; n++) r.bits.push_back(floatBits(global("w")->floatData[n]));
        r.bits.push_back(floatBits(global("s")->floatValue));
        for (int k = 0; k < 4; k++) r.indexes[k] = global(names[k])->intValue;
        r.j = global("j")->intValue;
        if (evaluator != nullptr) setValueScalarEvaluator(evalExprFloat);
        closeProgram();
        backend.restore();
        return r;
    }
};

TEST_F(LoopBodyTest, AStepRunBodyStopsWhereTheLineLoopStops)
{
    for (const BodyCase& c : kBodyCases) {
        // Op lists and native code run the same lines lowered: they agree
        // with each other, and each stepped run with its own run line by line.
        const BodyResult lowered = run(Backend::OpListsStepped, true, c);
        EXPECT_EQ(!lowered.error.empty(), c.faults) << c.name;
        EXPECT_EQ(lowered.bits.back(), floatBits(c.steps)) << c.name;
        for (int k = 0; k < 4; k++) EXPECT_EQ(lowered.indexes[k], c.stopsAt[k]) << c.name << ", index " << k;
        EXPECT_EQ(lowered.j, 5) << c.name;  // a fast loop leaves its last value
        for (Backend b : {Backend::Trees, Backend::OpListsStepped, Backend::NativeCode}) {
            const BodyResult reference = b == Backend::Trees ? run(b, true, c) : lowered;
            for (bool lineByLine : {true, false}) {
                const BodyResult r = run(b, lineByLine, c);
                const std::string where =
                    std::string(c.name) + ", " + backendName(b) + (lineByLine ? ", line by line" : ", stepped");
                EXPECT_EQ(r.error, reference.error) << where;
                EXPECT_EQ(r.j, reference.j) << where;
                for (int k = 0; k < 4; k++) EXPECT_EQ(r.indexes[k], reference.indexes[k]) << where << ", index " << k;
                ASSERT_EQ(r.bits.size(), reference.bits.size());
                for (size_t n = 0; n < r.bits.size(); n++)
                    EXPECT_EQ(r.bits[n], reference.bits[n]) << where << ", float " << n;
            }
        }
    }
}

// Native code's stepped body runs a vector statement's fragment only while
// the installed scalar evaluator reads element indexes as the fragment does
// (evalExprFloat); under another one each statement takes its general code,
// which reads its indexes through that evaluator, and stores what the op
// lists store.
int forwardedScalars = 0;
float forwardingScalar(ScriptFunction* function, ScriptExprNode* node)
{
    ++forwardedScalars;
    return evalExprFloat(function, node);
}

TEST_F(LoopBodyTest, AnotherScalarEvaluatorKeepsTheVectorStatementsOnTheirGeneralCode)
{
    const BodyResult reference = run(Backend::OpListsStepped, false, kBodyCases[0]);
    forwardedScalars = 0;
    const BodyResult plain = run(Backend::NativeCode, false, kBodyCases[0]);
    const int plainScalars = forwardedScalars;
    const BodyResult forwarded = run(Backend::NativeCode, false, kBodyCases[0], forwardingScalar);
    EXPECT_EQ(plainScalars, 0);
    EXPECT_GE(forwardedScalars, 6 * 3);  // at least an index a vector statement a step
    for (const BodyResult* r : {&plain, &forwarded}) {
        EXPECT_TRUE(r->error.empty());
        ASSERT_EQ(r->bits.size(), reference.bits.size());
        for (size_t n = 0; n < r->bits.size(); n++) EXPECT_EQ(r->bits[n], reference.bits[n]) << "float " << n;
    }
}

// In range the body's values, worked out here: each step copies b[j].p plus
// b[j].v into w and b[j].p, then lowers b[j].v.y by 0.5.
TEST_F(LoopBodyTest, AStepRunBodyComputesEachStep)
{
    for (Backend b : {Backend::Trees, Backend::OpListsStepped, Backend::NativeCode}) {
        const BodyResult r = run(b, false, kBodyCases[0]);
        std::vector<float> v;
        for (int n = 0; n < 36; n++) v.push_back(0.375f * static_cast<float>(n) - 4.0f);
        float w[3] = {};
        for (int e = 0; e < 6; e++) {
            for (int c = 0; c < 3; c++) w[c] = v[e * 6 + c] + v[e * 6 + 3 + c];
            for (int c = 0; c < 3; c++) v[e * 6 + c] = w[c];
            v[e * 6 + 4] = v[e * 6 + 4] - 0.5f;
        }
        for (int n = 0; n < 36; n++) EXPECT_EQ(r.bits[n], floatBits(v[n])) << backendName(b) << ", float " << n;
        for (int c = 0; c < 3; c++) EXPECT_EQ(r.bits[36 + c], floatBits(w[c])) << backendName(b);
        EXPECT_TRUE(r.error.empty()) << backendName(b);
    }
}

}  // namespace
