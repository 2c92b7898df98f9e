// Constant evaluation tables: grouping, literals, division by zero, truth forms.
#include "script/compiler/const_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

ScriptWorkspace radians()
{
    ScriptWorkspace ws{};
    ws.workspaceState = -1;
    ws.unitScale = 1.0f;
    return ws;
}

int32_t evalInt(const char* t)
{
    ScriptWorkspace ws = radians();
    return evalConstIntExpression(&ws, t, 0, (int)strlen(t));
}
float evalFloat(const char* t)
{
    ScriptWorkspace ws = radians();
    return evalConstFloatExpression(&ws, t, 0, (int)strlen(t));
}
bool evalBool(const char* t)
{
    ScriptWorkspace ws = radians();
    return evalConstBoolExpression(&ws, t, 0, (int)strlen(t));
}
bool evalBasic(const char* t)
{
    ScriptWorkspace ws = radians();
    return evalConstBoolExpressionBasic(&ws, t, 0, (int)strlen(t));
}

TEST(ConstEval, IntegerTable)
{
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12/2*3", 2},  // right grouping inside one level: 12/(2*3)
        {"2*7/2", 6},   // 2*(7/2)
        {"2*3+4", 10},
        {"5*-3", -3},  // the '-' splits first: (5*0)-3
        {"5--3", 2},
        {"5-+3", 8},
        {"5+-3", 2},
        {"10-2-3", 5},  // '-' chains go left to right
        {"10-2+3", 11},
        {"-5", -5},
        {"(((-5)))", -5},
        {"-(5)", -5},
        {"1/0", 99999999},
        {"(2+3)*4", 20},
        {"", 0},
        {"2x", 0},                    // a character outside the set gives 0
        {"2147483647+1", INT32_MIN},  // wraps
        {"42", 42},
    };
    for (const auto& k : cases) EXPECT_EQ(evalInt(k.text), k.expected) << k.text;
}

TEST(ConstEval, IntegerDivisionQuirkOfNegativeDivisor)
{
    // "7/-2": the first '+'/'-' at depth 0 splits before '/': (7/) - 2, and
    // 7 divided by an empty operand is the division-by-zero value.
    EXPECT_EQ(evalInt("7/-2"), 99999999 - 2);
}

TEST(ConstEval, FloatTable)
{
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"7/2.5", 3.5f},          // the divisor is truncated to 2
        {"1/0.5", 100000000.0f},  // truncated divisor 0
        {"1/0", 100000000.0f},   {"cos(0)", 1.0f}, {"abs(-2.5)", 2.5f}, {"1.25+2", 3.25f}, {"-1.5", -1.5f},
        {"-(5)", -5.0f},         {"2*1.5", 3.0f},  {"12/2*3", 2.0f},    {"", 0.0f},        {"3.x", 0.0f},
    };
    for (const auto& k : cases) EXPECT_FLOAT_EQ(evalFloat(k.text), k.expected) << k.text;
    EXPECT_NEAR(evalFloat("atn(1)"), 0.7853982f, 1e-6f);
}

TEST(ConstEval, FloatStringUsesDegrees)
{
    char text[] = "sin( 90 )";
    EXPECT_NEAR(evalFloatString(text), 1.0f, 1e-6f);
    EXPECT_STREQ(text, "sin(90)");                     // blanks removed in place
    EXPECT_FLOAT_EQ(sharedWorkspace.unitScale, 1.0f);  // restored after the call
    char other[] = "atn(1)";
    EXPECT_NEAR(evalFloatString(other), 45.0f, 1e-3f);
    char intText[] = " 12 / 2 * 3 ";
    EXPECT_EQ(evalIntString(intText), 2);
}

TEST(ConstEval, TruthTable)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},         {"0", true},  // no operator: true whatever the number
        {"5", true},         {"1<2", true},   {"2<1", false},         {"1<2&&3>4", false},
        {"1<2||3>4", true},  {"1<=2", false},  // right side "=2" gives 0
        {"2.5==2.9", true},                    // compared truncated to integers
        {"2.5!=2.9", false}, {"3==4", false}, {"(1<2)&&(2<3)", true}, {"1a", false},
    };
    for (const auto& k : cases) EXPECT_EQ(evalBool(k.text), k.expected) << k.text;
    // "&&" and "||" group to the right with no precedence: a && (b || c).
    EXPECT_TRUE(evalBool("2>1&&0>1||1>0"));
    EXPECT_FALSE(evalBool("0>1&&1>0||1>0"));
}

TEST(ConstEval, BasicTruthTable)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"1=1", true},     {"1=2", false},  {"1<2&3<4", true}, {"1<2&3>4", false},
        {"1>2|3<4", true}, {"1&&1", false}, {"1!=2", true},    {"", false},
    };
    for (const auto& k : cases) EXPECT_EQ(evalBasic(k.text), k.expected) << k.text;
    char text[] = "1 = 1";
    EXPECT_EQ(evalBoolStringBasic(text), 1);
    char text2[] = "1 == 1";
    EXPECT_EQ(evalBoolString(text2), 1);
}

TEST(ConstEval, OperatorMasks)
{
    const char* t = "((1+2))";
    int start = 0, length = 7;
    EXPECT_EQ(constOperatorMask(nullptr, t, &start, &length), 1 | 2);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 3);
    const char* u = "(1)+(2)";
    start = 0;
    length = 7;
    EXPECT_EQ(constOperatorMask(nullptr, u, &start, &length), 2);  // groups side by side stay
    const char* w = "a<b&c";
    start = 0;
    length = 5;
    EXPECT_EQ(constOperatorMaskWide(nullptr, w, &start, &length), (1 << 5) | (1 << 9));
    EXPECT_TRUE(isDepthZeroBefore(nullptr, "f(a)b", 0, 4));
    EXPECT_FALSE(isDepthZeroBefore(nullptr, "f(ab", 0, 4));
    EXPECT_TRUE(isDepthZeroBefore(nullptr, "T(x", 0, 3));  // the token code is one step with its mark
    EXPECT_TRUE(isConstArithmeticText("(1+2)*3"));
    EXPECT_TRUE(isConstArithmeticText(""));
    EXPECT_FALSE(isConstArithmeticText("1.5"));
}

TEST(ConstEval, DeepInputStaysOnTheStack)
{
    std::string chain;
    for (int i = 0; i < 5000; i++) chain += "1+";
    chain += "1";
    // Far past any real constant: gives a value (0 past the nesting limit)
    // instead of overflowing the stack.
    (void)evalInt(chain.c_str());
    std::string parens(100000, '(');
    EXPECT_EQ(evalInt(parens.c_str()), 0);
}

}  // namespace
