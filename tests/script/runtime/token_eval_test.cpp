// Token-text evaluation: grouping and division rules of the twin evaluators,
// literals, variable, element and field operands with their range checks,
// binding-table and math operands, argument lists and texture reads.
#include "script/runtime/token_eval.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "natives/native_hooks.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "script/driver/call_compile.h"
#include "script/runtime/script_value.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "tests/scene/texture_slot_in_use.h"
#include "token_fixture.h"

namespace {

// Gives the function's locals known values and storage, so that a token text can be evaluated by
// both evaluators and compared with numbers worked out by hand.
struct TokenEvalTest : TokenFixture {
    void SetUp() override
    {
        TokenFixture::SetUp();
        installValueKindCheck();  // the kind check the runtime installs
        installCallCompileHooks();
        clearRunError();
        ScriptVariable* l = function->locals;
        l[0].intValue = 6;                                                       // x
        l[1].intValue = 4;                                                       // y
        l[2].floatValue = 2.5f;                                                  // f
        l[3].intData = static_cast<int32_t*>(std::calloc(10, sizeof(int32_t)));  // arr[10]
        // Each element holds 100 plus its index, so a result shows which element was read.
        for (int i = 0; i < 10; i++) l[3].intData[i] = 100 + i;
        l[4].intData = static_cast<int32_t*>(std::calloc(3, sizeof(float)));  // v
        l[4].floatData = reinterpret_cast<float*>(l[4].intData);
        l[4].floatData[0] = 1.0f;
        l[4].floatData[1] = 2.0f;
        l[4].floatData[2] = 3.0f;
        l[5].text = static_cast<char*>(std::calloc(8, 1));  // s
        l[5].count = 8;
        // Byte E9 is 233 unsigned but -23 as a signed char, which makes s[1] show how text bytes
        // are widened.
        std::strcpy(l[5].text, "a\xE9z");
        l[8].intData = static_cast<int32_t*>(std::calloc(33, 4));  // bodies[3] of Body (11 words)
        l[8].floatData = reinterpret_cast<float*>(l[8].intData);
        // Field offsets in words: mass 0, id 1, hist from 5, label from 9. hist[3] is thus word 8,
        // the last before label. The four copied bytes of label include the terminator.
        for (int e = 0; e < 3; e++) {
            l[8].floatData[e * 11 + 0] = 0.5f + static_cast<float>(e);                        // mass
            l[8].intData[e * 11 + 1] = 10 + e;                                                // id
            l[8].floatData[e * 11 + 5 + 3] = 7.25f;                                           // hist[3]
            std::memcpy(reinterpret_cast<char*>(l[8].intData) + (e * 11 + 9) * 4, "lbl", 4);  // label
        }
        // Only the float pointer is set for fa.
        l[11].floatData = static_cast<float*>(std::calloc(5, sizeof(float)));  // fa[5]
        l[11].floatData[4] = -1.5f;
    }
    void TearDown() override
    {
        clearRunError();
        TokenFixture::TearDown();
    }
    // Returns a copy, so the tokens can be joined, edited and kept while other sources are
    // translated.
    std::string tokens(const char* source) { return translateExpression(function, source); }
    // Both helpers pass the whole text as a start and a length, the form the evaluators expect.
    float evalF(const std::string& t) { return evalTextFloat(function, t.c_str(), 0, static_cast<int>(t.size())); }
    int32_t evalI(const std::string& t) { return evalTextInt(function, t.c_str(), 0, static_cast<int>(t.size())); }
    // Clearing the flag here lets a test check the int and the float evaluator separately, one
    // after the other.
    bool indexErrorRaised()
    {
        const bool raised = runErrorFlag.load() == 1;
        clearRunError();
        return raised;
    }
};

TEST_F(TokenEvalTest, GroupingAndDivisionRules)
{
    // Grouping differs from C. A division takes the whole product to its right: 8/4*2 is 8/(4*2) =
    // 1. 2*3/4 is 2*(3/4), which is 1.5 in floats but 2*0 = 0 in ints. In 5*-3 the text splits at
    // the minus first; "5*" has an empty right side worth 0, so the result is 0-3 = -3. The #
    // operator works on ints even in the float evaluator: 7.5#2 is 7#2 = 1, and # by zero gives 0.
    struct Case {
        const char* text;  // token text
        int32_t asInt;
        float asFloat;
    } cases[] = {
        {"10-3-2", 5, 5.0f},     {"10-3+2", 9, 9.0f}, {"-4+1", -3, -3.0f},  {"8/4*2", 1, 1.0f},     {"2*3/4", 0, 1.5f},
        {"7#3", 1, 1.0f},        {"7.5#2", 1, 1.0f},  {"-7#3", -1, -1.0f},  {"(1+2)*3", 9, 9.0f},   {"5*-3", -3, -3.0f},
        {"10-(2-5)", 13, 13.0f}, {"12.5", 12, 12.5f}, {"-0.25", 0, -0.25f}, {"42", 42, 42.0f},      {"2.9", 2, 2.9f},
        {"((7))", 7, 7.0f},      {"", 0, 0.0f},       {"7#0", 0, 0.0f},     {"2-3*4+1", -9, -9.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evalI(c.text), c.asInt) << c.text;
        EXPECT_FLOAT_EQ(evalF(c.text), c.asFloat) << c.text;
    }
    // Division by zero doesn't stop either evaluator: the int one returns this fixed number, the
    // float one infinity.
    EXPECT_EQ(evalI("7/0"), 99999999);
    EXPECT_EQ(evalF("7/0"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(evalI("0-2147483647-1"), INT32_MIN);  // wraps instead of overflowing
}

TEST_F(TokenEvalTest, RangeInsideALongerText)
{
    const std::string t = "99+(3*4)+77";
    // Start 3 and length 5 select "(3*4)"; the text on both sides must not be read. A length of 0
    // gives 0.
    EXPECT_EQ(evalTextInt(function, t.c_str(), 3, 5), 12);
    EXPECT_EQ(evalTextInt(function, t.c_str(), 0, 0), 0);
}

TEST_F(TokenEvalTest, LiteralParsers)
{
    EXPECT_EQ(parseIntRange("x123", 1, 3), 123);
    EXPECT_EQ(parseIntRange("12-", 0, 3), -12);  // a '-' anywhere negates
    EXPECT_FLOAT_EQ(parseFloatRange("-0.25", 0, 5), -0.25f);
    EXPECT_FLOAT_EQ(parseFloatRange("12.5", 0, 4), 12.5f);
    int start = 0, length = 7;
    // The outer parentheses are stripped by moving start and length, so the caller goes on with
    // "a+b" at 2, three characters long.
    EXPECT_EQ(classifyExprRange(function, "((a+b))", &start, &length), 1 | 2);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 3);
    start = 0;
    length = 5;
    // A result below 2 carries none of the operator bits, so the text is a single operand.
    EXPECT_LT(classifyExprRange(function, "V\x80:(1)", &start, &length), 2);
    start = 0;
    length = 9;
    // Only operators outside parentheses are reported: * and # set their bits, while the + within
    // (2+3) doesn't set bit 2.
    EXPECT_EQ(classifyExprRange(function, "1*(2+3)#4", &start, &length), 1 | 8 | 32);
}

TEST_F(TokenEvalTest, VariableElementAndFieldOperands)
{
    // asInt isn't the float result rounded: each operand is cut to an int first. f is 2.5, so f+f
    // gives 5 as float but 2+2 = 4 as int, and fa[4] = -1.5 becomes -1, cut towards zero.
    struct Case {
        const char* source;
        float value;
        int32_t asInt;  // operands read as ints before the arithmetic
    } cases[] = {
        {"x+y*2", 14.0f, 14},
        {"f*2", 5.0f, 4},
        {"arr[2]+arr[9]", 211.0f, 211},
        {"v.y", 2.0f, 2},
        {"s[1]", 233.0f, 233},
        {"bodies[2].id", 12.0f, 12},
        {"bodies[1].mass", 1.5f, 1},
        {"bodies[2].hist[3]", 7.25f, 7},
        {"bodies[0].label[1]", 'b', 'b'},
        {"fa[4]", -1.5f, -1},
        {"b.id", 0.0f, 0},
        {"KEY", 7.0f, 7},
        {"PI", 3.14159f, 3},
        {"arr[x-5]", 101.0f, 101},
        {"f+f", 5.0f, 4},
        {"grid[2][3]", 11.0f, 11},
        {"grid[0][y]", 4.0f, 4},  // count x rowLength elements
    };
    function->locals[7].intData = static_cast<int32_t*>(std::calloc(12, sizeof(int32_t)));  // grid[3][4]
    // Each element holds its flat position, so grid[2][3] must read 2 * 4 + 3 = 11. grid[0][y]
    // with y = 4 goes beyond row 0 but stays within the 12 elements, so it reads the first of row
    // 1 without an error.
    for (int i = 0; i < 12; i++) function->locals[7].intData[i] = i;
    // One zeroed Body, which is why b.id is expected to be 0.
    function->locals[6].intData = static_cast<int32_t*>(std::calloc(11, 4));  // b
    function->locals[6].floatData = reinterpret_cast<float*>(function->locals[6].intData);
    for (const Case& c : cases) {
        const std::string t = tokens(c.source);
        ASSERT_FALSE(t.empty()) << c.source << "\n" << messages();
        EXPECT_FLOAT_EQ(evalF(t), c.value) << c.source << " " << dump(t.c_str());
        EXPECT_EQ(evalI(t), c.asInt) << c.source;
        // Checked after both evaluations, so neither may have raised the error.
        EXPECT_FALSE(indexErrorRaised()) << c.source;
    }
}

TEST_F(TokenEvalTest, IndexesOutsideTheStorageReadZeroAndRaiseTheError)
{
    // Indexes just past the end and negative ones. bodies[2].hist[6] works out to word 22 + 5 + 6
    // = 33, the first beyond the 33 allocated, and grid[3][0] to position 12 of 12.
    const char* sources[] = {"arr[10]", "arr[0-1]",          "s[8]",      "bodies[3].id", "bodies[0-1].mass",
                             "fa[5]",   "bodies[2].hist[6]", "grid[3][0]"};
    // grid needs real storage here, so that it is the index that fails and not a missing buffer.
    function->locals[7].intData = static_cast<int32_t*>(std::calloc(12, sizeof(int32_t)));
    for (const char* source : sources) {
        const std::string t = tokens(source);
        ASSERT_FALSE(t.empty()) << source;
        EXPECT_EQ(evalI(t), 0) << source;
        // The check also clears the flag, so the float evaluator below has to raise the error
        // itself.
        EXPECT_TRUE(indexErrorRaised()) << source;
        EXPECT_EQ(evalF(t), 0.0f) << source;
        EXPECT_TRUE(indexErrorRaised()) << source;
    }
    // A binding-table global holds one value: only element 0 lies inside it.
    EXPECT_FLOAT_EQ(evalF("T\x01:(0)"), 3.14159f);
    EXPECT_FALSE(indexErrorRaised());
    EXPECT_EQ(evalF("T\x01:(1)"), 0.0f);
    EXPECT_TRUE(indexErrorRaised());
    EXPECT_EQ(evalI("T\x03:(0)"), 0);  // an int record indexed reads its (absent) float storage
    EXPECT_FALSE(indexErrorRaised());
    // A local index outside the function's table.
    EXPECT_EQ(evalI("V\xF0"), 0);
    // Byte F0 stands for local 0xF0 - 0x80 = 112.
    EXPECT_TRUE(indexErrorRaised());
}

TEST_F(TokenEvalTest, MathOperands)
{
    EXPECT_EQ(evalI(tokens("sin(0.5)")), 0);  // the int evaluator takes the argument as the int 0
    // sin and cos must match the refined approximations exactly as the runtime computes them,
    // while sinq uses the plain fastSin.
    EXPECT_FLOAT_EQ(evalF(tokens("sin(0.5)")), fastSinRefined(0.5f));
    EXPECT_FLOAT_EQ(evalF(tokens("sinq(1)")), fastSin(1.0f));
    EXPECT_FLOAT_EQ(evalF(tokens("cos(0)")), fastCosRefined(0.0f));
    // The argument is evaluated as an expression first: x is 6, so this is the root of 16.
    EXPECT_FLOAT_EQ(evalF(tokens("sqrt(x+10)")), 4.0f);
    EXPECT_FLOAT_EQ(evalF(tokens("abs(0-2.5)")), 2.5f);
    EXPECT_EQ(evalI(tokens("abs(0-3)")), 3);
    EXPECT_FLOAT_EQ(evalF(tokens("atan(1)")), std::atan(1.0f));
    // The root, about 4.12, is cut to 4.
    EXPECT_EQ(evalI(tokens("sqrt(17)")), 4);
}

TEST_F(TokenEvalTest, ArgumentListsStoreAtMostSixteenItems)
{
    // One slot more than the limit of 16, prefilled with -7, so a write past the sixteenth item
    // would be seen.
    int32_t ints[17];
    for (int32_t& v : ints) v = -7;
    const std::string list = tokens("x") + ",2+3,(1,2)," + tokens("arr[1]");
    evalIntArgList(function, ints, list.c_str());
    EXPECT_EQ(ints[0], 6);
    EXPECT_EQ(ints[1], 5);
    // The comma inside (1,2) doesn't separate items: that group fills slot 2 alone and arr[1]
    // lands in slot 3.
    EXPECT_EQ(ints[3], 101);
    EXPECT_EQ(ints[4], -7);  // nothing past the last item

    std::string many;
    // Twenty items, each equal to its position, so slot 15 must hold 15 and the last four are
    // dropped.
    for (int i = 0; i < 20; i++) many += std::to_string(i) + (i < 19 ? "," : "");
    evalIntArgList(function, ints, many.c_str());
    EXPECT_EQ(ints[15], 15);
    EXPECT_EQ(ints[16], -7);

    float floats[16] = {};
    evalFloatArgList(function, floats, "1.5,7/2");
    EXPECT_FLOAT_EQ(floats[0], 1.5f);
    // 7/2 keeps its fraction, since the float list is evaluated by the float rules.
    EXPECT_FLOAT_EQ(floats[1], 3.5f);
    floats[0] = 9.0f;
    evalFloatArgList(function, floats, "");
    EXPECT_FLOAT_EQ(floats[0], 9.0f);  // an empty list stores nothing
}

// Adds a scene with one small texture, reached by the script through the local img, and makes it
// the current scene for the length of the test.
struct TextureMethodTest : TokenEvalTest {
    SceneContextPtr sceneRecord = makeSceneContext();
    SceneTextureTables* tables = nullptr;
    // 4 texels by 3 with 4 bytes each, 48 bytes in all.
    std::vector<uint8_t> colour = std::vector<uint8_t>(4 * 3 * 4);
    void SetUp() override
    {
        TokenEvalTest::SetUp();
        installNativeHooks();  // the texture methods reach the scene through the natives
        tables = sceneTextureTables(sceneRecord.get());
        currentScene = sceneRecord.get();
        textureScene = sceneRecord.get();
        // The largest value is 47 * 5 = 235, which still fits a byte, so every byte is different
        // and identifies its position.
        for (size_t i = 0; i < colour.size(); i++) colour[i] = static_cast<uint8_t>(i * 5);
        tables->textures[2] = textureSlotInUse(colour.data(), 4, 3);
        function->locals[9].initialInt = 2;  // img.Load(2)
    }
    void TearDown() override
    {
        // Both globals must leave the test's scene before sceneRecord is destroyed with the
        // fixture, or later code would follow dangling pointers.
        currentScene = &mainScene;
        textureScene = &mainScene;
        TokenEvalTest::TearDown();
    }
};

TEST_F(TextureMethodTest, PeekHasTheByteOtherMethodsZero)
{
    const std::string peek = tokens("img.Peek(0,1,2,3)");
    ASSERT_EQ(peek[0], 'H');
    // Column 1, row 2, channel 3 in rows of 4 texels: (1 + 2 * 4) * 4 + 3 = 39, and byte 39 holds
    // 195.
    const int expected = colour[(1 + 2 * 4) * 4 + 3];
    EXPECT_EQ(evalI(peek), expected);
    EXPECT_FLOAT_EQ(evalF(peek), static_cast<float>(expected));  // a read in a float context
    // The read must also work as one operand of a longer expression, here 195 + 1.
    EXPECT_FLOAT_EQ(evalF(peek + "+1"), static_cast<float>(expected + 1));

    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_MATH;
    // The node gets its own heap copy of the text, because the method byte is changed below and
    // the tree is freed at the end.
    node->text = strdup(peek.c_str());
    EXPECT_EQ(evalTextureMethod(function, node), expected);
    node->text[1] = static_cast<char>(130);  // Poke
    EXPECT_EQ(evalTextureMethod(function, node), 0);
    // The call evaluated as a value must not write to the texture either.
    EXPECT_EQ(colour[(1 + 2 * 4) * 4 + 3], expected);
    freeExprTree(node);

    // Column 9 lies outside the width of 4, so the read gives 0 and raises the index error.
    EXPECT_EQ(evalI(tokens("img.Peek(0,9,0,0)")), 0);  // outside the texture
    EXPECT_TRUE(indexErrorRaised());
}

}  // namespace
