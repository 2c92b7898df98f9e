// Statement execution over the small test machine: stores and additions into
// every kind of assignment target with their conversions and range checks,
// the fast comparisons, stores through reference texts, method statements on
// matrices, vectors and pixels.
#include "script/runtime/statement_exec.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/matrix4.h"
#include "script/runtime/expr_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "token_fixture.h"

namespace {

// Matched by content with EXPECT_STREQ against pendingRunError, so the wording must agree
// character for character with the text the runtime raises.
constexpr char kIndexError[] = "Indices are overpassing array boundary.";

// Gives each test zeroed storage for the machine's arrays, structures and text, and builds trees
// from source text. Tests then call the store, compare or method functions directly and read the
// raw cells back, so they depend on word layout. A Body takes 11 words: mass at word 0, id at 1,
// pos at 2 to 4, hist from 5, and label in the 8 bytes from byte 36.
struct ExecFixture : TokenFixture {
    // The one tree the fixture owns. The next call to target() or condition() frees it, so a node
    // obtained earlier must not be used after that.
    ScriptExprNode* last = nullptr;

    // Both pointers name the same zeroed block, so a structure's int and float words can be read
    // from one storage by word number.
    static void allocInts(ScriptVariable* v, int words)
    {
        v->intData = static_cast<int32_t*>(std::calloc(static_cast<size_t>(words), 4));
        v->floatData = reinterpret_cast<float*>(v->intData);
    }

    void SetUp() override
    {
        // The base set-up runs first because the lines below need its function and machine.
        TokenFixture::SetUp();
        clearRunError();
        ScriptVariable* l = function->locals;
        allocInts(&l[3], 10);  // arr[10]
        allocInts(&l[4], 3);   // v
        // The length is set by hand beside the allocation and must match it; s[7] and s[8] in the
        // store cases sit on either side of this limit.
        l[5].count = 8;        // s: 8-byte buffer
        l[5].text = static_cast<char*>(std::calloc(8, 1));
        allocInts(&l[6], 11);                                      // b (Body)
        allocInts(&l[7], 12);                                      // grid[3][4]
        // Three elements of 11 words, so element e starts at word 11 * e and bodies[2].id is word
        // 23.
        allocInts(&l[8], 33);                                      // bodies[3]
        allocInts(&l[9], 2);                                       // img
        // Only floatData is set here, unlike the blocks from allocInts, so tests read fa through
        // floatData.
        l[11].floatData = static_cast<float*>(std::calloc(5, 4));  // fa[5]
        ScriptVariable* g = machine->globals;
        allocInts(&g[1], 16);                                     // gm
        g[2].floatData = static_cast<float*>(std::calloc(8, 4));  // garr[8]
        allocInts(&g[3], 22);                                     // gb[2]
    }

    void TearDown() override
    {
        // The tree goes before the base tear-down, and the error is cleared so that a test ending
        // with one pending does not pass it on to the next.
        freeExprTree(last);
        last = nullptr;
        clearRunError();
        TokenFixture::TearDown();
    }

    // Builds the tree of an assignment target. The result belongs to the fixture and is valid
    // until the next target() or condition() call.
    ScriptExprNode* target(const char* source)
    {
        freeExprTree(last);
        // These compile settings are put back before each translation, so a target is built from
        // the same state whatever was translated before it.
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callCount = 0;
        function->callLimit = 2;
        last = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, last);
        return last;
    }
    // Shares the owned slot with target(), so a condition also frees the last target tree. It
    // leaves the function's compile settings as they are.
    ScriptExprNode* condition(const char* source)
    {
        freeExprTree(last);
        last = buildConditionExpr(function, translateCondition(function, source));
        annotateExpr(function, 0, last);
        return last;
    }

    ScriptVariable* local(int k) { return &function->locals[k]; }
    // Byte view of a structure's words, for text fields: label starts at byte 36, so b.label[1] is
    // byte 37.
    uint8_t* bytes(ScriptVariable* v) { return reinterpret_cast<uint8_t*>(v->intData); }
};

// Builds a reference text: the letter, then one byte holding index + 128, then an optional element
// or field part. Variable 5 becomes 'V' followed by byte 133.
std::string ref(char letter, int index, const std::string& rest = "")
{
    std::string r(1, letter);
    r += static_cast<char>(index + 128);
    return r + rest;
}
// The number is the field's entry in the structure, not its word offset; it is also stored plus
// 128, after a '~'.
std::string field(int number) { return std::string("~") + static_cast<char>(number + 128); }

enum class Op { kStoreFloat, kStoreInt, kAddFloat };

// One row of the store table. The reader returns float whatever the cell's type, so int, float and
// byte cells share one expected column. Rows with indexError set are compared with the value read
// before the store instead.
struct StoreCase {
    const char* target;
    Op op;
    float value;
    int repeat;
    std::function<float(ExecFixture&)> read;
    float expected;
    bool indexError;
};

TEST_F(ExecFixture, StoresIntoTargets)
{
    // Byte targets truncate and then keep the low 8 bits: 300.7 becomes 300, then 300 - 256 = 44,
    // and -1.5 becomes -1, read back as 255. Adding to a structure's text byte changes nothing, so
    // b.label[0] stays 0 after adding 5.
    const StoreCase cases[] = {
        {"x", Op::kStoreFloat, -1.5f, 1, [](ExecFixture& t) { return (float)t.local(0)->intValue; }, -1, false},
        {"f", Op::kStoreInt, 7, 1, [](ExecFixture& t) { return t.local(2)->floatValue; }, 7, false},
        {"p", Op::kStoreFloat, 2.9f, 1, [](ExecFixture& t) { return (float)t.function->params[0].intValue; }, 2, false},
        {"arr[2]", Op::kStoreFloat, -1.5f, 1, [](ExecFixture& t) { return (float)t.local(3)->intData[2]; }, -1, false},
        {"arr[9]", Op::kStoreInt, 44, 1, [](ExecFixture& t) { return (float)t.local(3)->intData[9]; }, 44, false},
        {"fa[4]", Op::kStoreFloat, 2.25f, 1, [](ExecFixture& t) { return t.local(11)->floatData[4]; }, 2.25f, false},
        {"garr[7]", Op::kStoreInt, -3, 1, [](ExecFixture& t) { return t.machine->globals[2].floatData[7]; }, -3, false},
        {"s[1]", Op::kStoreFloat, -1.5f, 1, [](ExecFixture& t) { return (float)(uint8_t)t.local(5)->text[1]; }, 255,
         false},
        {"s[7]", Op::kStoreInt, 300, 1, [](ExecFixture& t) { return (float)(uint8_t)t.local(5)->text[7]; }, 44, false},
        {"b.id", Op::kStoreFloat, 7.9f, 1, [](ExecFixture& t) { return (float)t.local(6)->intData[1]; }, 7, false},
        {"b.mass", Op::kStoreInt, 3, 1, [](ExecFixture& t) { return t.local(6)->floatData[0]; }, 3, false},
        {"b.hist[3]", Op::kStoreFloat, 1.5f, 1, [](ExecFixture& t) { return t.local(6)->floatData[8]; }, 1.5f, false},
        {"b.label[1]", Op::kStoreFloat, 300.7f, 1, [](ExecFixture& t) { return (float)t.bytes(t.local(6))[37]; }, 44,
         false},
        {"bodies[2].id", Op::kStoreInt, 4, 1, [](ExecFixture& t) { return (float)t.local(8)->intData[23]; }, 4, false},
        {"gb[1].mass", Op::kStoreFloat, 0.5f, 1, [](ExecFixture& t) { return t.machine->globals[3].floatData[11]; },
         0.5f, false},
        // Additions: an int place adds in float and truncates, a text byte adds the truncated amount.
        {"x", Op::kAddFloat, 0.5f, 2, [](ExecFixture& t) { return (float)t.local(0)->intValue; }, 0, false},
        {"arr[1]", Op::kAddFloat, 0.5f, 2, [](ExecFixture& t) { return (float)t.local(3)->intData[1]; }, 0, false},
        {"fa[0]", Op::kAddFloat, 0.5f, 2, [](ExecFixture& t) { return t.local(11)->floatData[0]; }, 1, false},
        {"s[0]", Op::kAddFloat, -1.7f, 1, [](ExecFixture& t) { return (float)(uint8_t)t.local(5)->text[0]; }, 255,
         false},
        {"b.label[0]", Op::kAddFloat, 5, 1, [](ExecFixture& t) { return (float)t.bytes(t.local(6))[36]; }, 0, false},
        // Out of range: nothing stored (the neighbour read keeps its value), the index error raised.
        {"arr[10]", Op::kStoreInt, 5, 1, [](ExecFixture& t) { return (float)t.local(3)->intData[9]; }, 0, true},
        {"arr[-1]", Op::kStoreInt, 5, 1, [](ExecFixture& t) { return (float)t.local(3)->intData[0]; }, 0, true},
        {"fa[5]", Op::kAddFloat, 1, 1, [](ExecFixture& t) { return t.local(11)->floatData[4]; }, 0, true},
        {"garr[8]", Op::kStoreFloat, 1, 1, [](ExecFixture& t) { return t.machine->globals[2].floatData[7]; }, 0, true},
        {"s[8]", Op::kStoreInt, 65, 1, [](ExecFixture& t) { return (float)(uint8_t)t.local(5)->text[7]; }, 0, true},
        {"bodies[3].id", Op::kStoreInt, 4, 1, [](ExecFixture& t) { return (float)t.local(8)->intData[23]; }, 0, true},
        {"bodies[-1].mass", Op::kStoreInt, 4, 1, [](ExecFixture& t) { return t.local(8)->floatData[0]; }, 0, true},
        {"b.label[8]", Op::kStoreInt, 4, 1, [](ExecFixture& t) { return (float)t.bytes(t.local(6))[43]; }, 0, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.target);
        clearRunError();
        ScriptExprNode* node = target(c.target);
        ASSERT_NE(node, nullptr) << messages();
        // Starting values that make truncation visible. With -1 in arr[1], adding 0.5 gives -0.5,
        // which becomes 0 when cut toward zero but would stay -1 if rounded down.
        if (std::string(c.target) == "x") local(0)->intValue = 1;
        if (std::string(c.target) == "arr[1]") local(3)->intData[1] = -1;
        // Storage is not reset between rows, so a neighbour may hold an earlier row's result:
        // arr[9] is still 44 when arr[10] is tried. Hence the comparison with this reading rather
        // than with a fixed 0.
        const float before = c.read(*this);
        // Two additions of 0.5 tell the cell types apart: an int cell drops the fraction each
        // time, while fa[0] keeps it and reaches 1.
        for (int k = 0; k < c.repeat; k++) {
            switch (c.op) {
            case Op::kStoreFloat: storeFloatToTarget(function, c.value, node); break;
            case Op::kStoreInt: storeIntToTarget(function, static_cast<int32_t>(c.value), node); break;
            case Op::kAddFloat: addFloatToTarget(function, c.value, node); break;
            }
        }
        if (std::string(c.target) == "x" && c.op == Op::kAddFloat) {
            EXPECT_EQ(local(0)->intValue, 1);  // 1 + 0.5 truncates back to 1, twice
        } else if (std::string(c.target) == "arr[1]") {
            EXPECT_EQ(local(3)->intData[1], 0);  // -1 + 0.5 = -0.5 -> 0, then 0.5 -> 0
        } else if (c.indexError) {
            EXPECT_EQ(c.read(*this), before);  // the neighbouring storage is untouched
        } else {
            EXPECT_EQ(c.read(*this), c.expected);
        }
        // Checked both ways, so a valid store that raises an error fails just as a missed range
        // error does.
        if (c.indexError) {
            EXPECT_STREQ(pendingRunError.load(), kIndexError);
        } else EXPECT_EQ(pendingRunError.load(), nullptr);
    }
}

TEST_F(ExecFixture, NullAndUnknownTargetsStoreNothing)
{
    storeFloatToTarget(function, 1.0f, nullptr);
    storeIntToTarget(function, 1, nullptr);
    addFloatToTarget(function, 1.0f, nullptr);
    storeTextFieldOperation(function, 1.0f, "=", nullptr);
    // Made by hand because no source text is translated here; it is outside the fixture's slot, so
    // the test frees it itself.
    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_SUM;  // not a place
    storeFloatToTarget(function, 1.0f, node);
    node->kind = EXPR_FLOAT_EXTRA;  // no extra words in this machine
    // With no extra words at all, even index 0 is out of range.
    node->index = 0;
    storeFloatToTarget(function, 1.0f, node);
    EXPECT_STREQ(pendingRunError.load(), kIndexError);
    freeExprTree(node);
}

TEST_F(ExecFixture, TextFieldOperations)
{
    ScriptExprNode* node = target("b.label[2]");
    // Byte 36 is label[0], so label[2] is byte 38.
    uint8_t* byte = bytes(local(6)) + 38;
    // The rows run in order on the same byte, each starting from the previous result: 250.9 stores
    // 250, 250 + 10 = 260 wraps to 4, and 4 - 5 = -1 wraps to 255. The last two operators leave
    // 255 as it is.
    struct {
        const char* op;
        float value;
        int expected;
    } cases[] = {
        {"=", 250.9f, 250}, {"+=", 10, 4}, {"-=", 5, 255}, {"*=", 3, 255}, {"/", 3, 255},
    };
    for (const auto& c : cases) {
        storeTextFieldOperation(function, c.value, c.op, node);
        EXPECT_EQ(*byte, c.expected) << c.op;
    }
    // Other targets ignore the operator.
    storeTextFieldOperation(function, 2.5f, "+=", target("x"));
    EXPECT_EQ(local(0)->intValue, 2);
    storeTextFieldOperation(function, 2.5f, "-=", target("fa[1]"));
    // Subtracting from the initial 0 would give -2.5, so 2.5 shows a plain store.
    EXPECT_EQ(local(11)->floatData[1], 2.5f);
}

TEST_F(ExecFixture, FastComparisons)
{
    local(0)->intValue = 3;
    local(1)->intValue = 5;
    struct {
        const char* text;
        bool expected;
    } ints[] = {
        {"x<y", true}, {"x>y", false}, {"x>=y", false}, {"x<=y", true}, {"x==y", false}, {"x!=y", true},
    };
    for (const auto& c : ints) EXPECT_EQ(evalIntCompare(function, condition(c.text)), c.expected) << c.text;

    // Float ==: the right side truncated; a float compared with 1.5 equals it when it holds 1.0.
    local(2)->floatValue = 1.0f;
    // The constant 1.5 is cut to 1 before the test, so 1.0 matches here and 1.5 itself does not
    // match below.
    EXPECT_TRUE(evalFloatCompare(function, condition("f==1.5")));
    EXPECT_FALSE(evalFloatCompare(function, condition("f!=1.5")));
    local(2)->floatValue = 1.5f;
    EXPECT_FALSE(evalFloatCompare(function, condition("f==1.5")));
    EXPECT_TRUE(evalFloatCompare(function, condition("f>=1.5")));
    local(2)->floatValue = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordered comparison, and only != holds for it.
    EXPECT_FALSE(evalFloatCompare(function, condition("f>=1.5")));
    EXPECT_FALSE(evalFloatCompare(function, condition("f<1.5")));
    EXPECT_TRUE(evalFloatCompare(function, condition("f!=1.5")));

    // Another kind at the top counts as true.
    ScriptExprNode* node = condition("x<y");
    // The kind is overwritten in a finished tree to reach the fallback. A null node gives the
    // opposite answer, false.
    node->kind = EXPR_AND;
    EXPECT_TRUE(evalIntCompare(function, node));
    EXPECT_TRUE(evalFloatCompare(function, node));
    EXPECT_FALSE(evalIntCompare(function, nullptr));
}

TEST_F(ExecFixture, StoresThroughReferences)
{
    // Plain variables and parameter cells.
    storeFloatByRef(function, ref('V', 0).c_str(), -2.7f);
    // The variable's own type decides the conversion, not the function called: a float store into
    // an int cell truncates -2.7 to -2, and an int store into f gives 9.0.
    EXPECT_EQ(local(0)->intValue, -2);
    storeIntByRef(function, ref('V', 2).c_str(), 9);
    EXPECT_EQ(local(2)->floatValue, 9.0f);
    storeFloatByRef(function, ref('P', 1).c_str(), 0.25f);
    EXPECT_EQ(function->params[1].floatValue, 0.25f);
    // A field of a structure variable (element 0), by its type byte.
    storeFloatByRef(function, ref('V', 6, field(1)).c_str(), 12.6f);
    EXPECT_EQ(local(6)->intData[1], 12);
    storeIntByRef(function, ref('V', 6, field(0)).c_str(), 3);
    EXPECT_EQ(local(6)->floatData[0], 3.0f);
    // Binding-table globals: the int of an int record, the float of a float record.
    storeIntByRef(function, "T\x03", 41);
    // The byte after 'T' is written as it stands, without the 128 that ref() adds.
    EXPECT_EQ(keyValue, 41);
    storeIntByRef(function, "T\x01", 2);
    EXPECT_EQ(piValue, 2.0f);
    // Other letters and arrays without an element store nothing.
    storeIntByRef(function, ref('X', 0).c_str(), 5);
    storeIntByRef(function, ref('V', 3).c_str(), 5);
    EXPECT_EQ(local(3)->intData[0], 0);
    // Extra-table words: the machine has none, so the index error is raised.
    storeIntByRef(function, ref('C', 0).c_str(), 5);
    EXPECT_STREQ(pendingRunError.load(), kIndexError);
}

TEST_F(ExecFixture, AssignTextBuffer)
{
    char* buffer = static_cast<char*>(std::calloc(16, 1));
    // The variable alone owns its old buffer, so the assignment frees it.
    assignTextBuffer(function, ref('V', 5).c_str(), buffer, 16);
    // This compares pointers, not text: the variable takes over the buffer itself, so the test
    // must not free it.
    EXPECT_EQ(local(5)->text, buffer);
    EXPECT_EQ(local(5)->count, 16);
    // The null buffer would show up as a lost pointer if the letter were accepted.
    assignTextBuffer(function, ref('X', 5).c_str(), nullptr, 0);  // other letters: nothing
    EXPECT_EQ(local(5)->text, buffer);
}

TEST_F(ExecFixture, StructWordsIntoVectorAndFields)
{
    const float three[3] = {1.0f, 2.0f, 3.0f};
    storeStructWords(function, ref('V', 4).c_str(), three, 3);
    EXPECT_EQ(local(4)->floatData[2], 3.0f);
    // The "pos" vector field (entry 2, word 2) of a structure.
    storeStructWords(function, ref('V', 6, field(2)).c_str(), three, 3);
    EXPECT_EQ(local(6)->floatData[2], 1.0f);
    EXPECT_EQ(local(6)->floatData[4], 3.0f);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    // A field past the structure's storage, or a non-structure variable.
    storeStructWords(function, ref('V', 6, field(7)).c_str(), three, 3);
    EXPECT_STREQ(pendingRunError.load(), kIndexError);
    // Cleared so that the next check proves the store into a plain int raises no error of its own;
    // it is ignored silently.
    clearRunError();
    storeStructWords(function, ref('V', 0).c_str(), three, 3);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    EXPECT_EQ(local(0)->intValue, 0);
}

TEST_F(ExecFixture, StructWordsElementChecked)
{
    // Element e of a global structure array: e == element count is out of range.
    const float one[1] = {5.0f};
    // The element part is ":(" + index + ")" before the field, with the index in translated form.
    // Element 1 starts at word 11.
    const std::string element1 = ref('G', 3, ":(" + std::string(translateExpression(function, "1")) + ")" + field(0));
    storeStructWords(function, element1.c_str(), one, 1);
    EXPECT_EQ(machine->globals[3].floatData[11], 5.0f);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    // Index 2 equals the element count; its mass would be word 22, the first past the 22-word
    // block.
    const std::string element2 = ref('G', 3, ":(" + std::string(translateExpression(function, "2")) + ")" + field(0));
    storeStructWords(function, element2.c_str(), one, 1);
    EXPECT_STREQ(pendingRunError.load(), kIndexError);
}

// Builds a method statement: letter, number + 128, ':', the reference, then the arguments in
// parentheses. The arguments are passed as plain source digits, unlike element indices, which are
// translated first.
std::string method(char letter, int number, const std::string& reference, const char* arguments)
{
    std::string text(1, letter);
    text += static_cast<char>(number + 128);
    return text + ":" + reference + "(" + arguments + ")";
}

// The script's matrix floats are the transpose of Matrix4.
Matrix4 scriptMatrix(const float* floats)
{
    // Swaps rows and columns: m[12], row 3 column 0, comes from floats[3].
    Matrix4 m;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) m.m[4 * r + c] = floats[4 * c + r];
    return m;
}

TEST_F(ExecFixture, MatrixMethods)
{
    float* gm = machine->globals[1].floatData;
    const std::string matrix = ref('G', 1);
    runMethodStatement(function, method('M', 1, matrix, "0,0,1.5").c_str());  // Rotation
    Matrix4 rotation;
    // The Euler call multiplies into the matrix it is given, so it has to start from the identity.
    mat4Identity(&rotation);
    mat4MulEulers(&rotation, 0.0f, 0.0f, 1.5f);
    Matrix4 got = scriptMatrix(gm);
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(got.m[k], rotation.m[k]) << k;

    // MulTranslation keeps the rotation and adds the translation after it.
    runMethodStatement(function, method('M', 15, matrix, "1,2,3").c_str());
    Matrix4 translation, expected;
    mat4Identity(&translation);
    mat4AddTranslation(&translation, 1.0f, 2.0f, 3.0f);
    // Operand order matters: rotation first, then translation. The method works on what gm already
    // holds, so this step depends on the rotation statement above.
    mat4Multiply(&expected, &rotation, &translation);
    got = scriptMatrix(gm);
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(got.m[k], expected.m[k]) << k;

    // Translation makes a pure translation, whatever the matrix held.
    runMethodStatement(function, method('M', 2, matrix, "1,2,3").c_str());
    got = scriptMatrix(gm);
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(got.m[k], translation.m[k]) << k;
    // Reads the raw script float, so the layout is also checked without going through
    // scriptMatrix.
    EXPECT_EQ(gm[3], 1.0f);  // a41 of the script's layout: x of the translation row
    // An unknown method number gives the identity.
    runMethodStatement(function, method('M', 40, matrix, "").c_str());
    got = scriptMatrix(gm);
    // Indices 0, 5, 10 and 15 are the diagonal.
    for (int k = 0; k < 16; k++) EXPECT_EQ(got.m[k], (k % 5 == 0) ? 1.0f : 0.0f) << k;
}

TEST_F(ExecFixture, VectorAndPixelMethods)
{
    float* v = local(4)->floatData;
    runMethodStatement(function, method('N', 1, ref('V', 4), "4,5,6").c_str());  // Init
    EXPECT_EQ(v[0], 4.0f);
    EXPECT_EQ(v[2], 6.0f);
    runMethodStatement(function, method('N', 0, ref('V', 4), "7,8,9").c_str());  // Zero, arguments ignored
    // The vector still held 4, 5, 6, so zeros here show that the method wrote, and that 7, 8, 9
    // were not used.
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
    float* img = local(9)->floatData;
    runMethodStatement(function, method('L', 1, ref('V', 9), "0.5,1.5").c_str());
    EXPECT_EQ(img[0], 0.5f);
    EXPECT_EQ(img[1], 1.5f);
    // The vector field of a structure array element.
    const std::string element = ref('V', 8, ":(" + std::string(translateExpression(function, "1")) + ")" + field(2));
    runMethodStatement(function, method('N', 1, element, "1,2,3").c_str());
    // Element 1 starts at word 11 and pos at word 2 within it, so the vector fills words 13 to 15.
    EXPECT_EQ(local(8)->floatData[11 + 2], 1.0f);
    EXPECT_EQ(local(8)->floatData[11 + 4], 3.0f);
}

TEST_F(ExecFixture, TextureHandleLoad)
{
    runMethodStatement(function, method('H', 0, ref('V', 9), "17").c_str());
    // The handle lands in the variable's initialInt, not in the two words allocated for img.
    EXPECT_EQ(local(9)->initialInt, 17);
}

}  // namespace
