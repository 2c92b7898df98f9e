// Compile message formats, report modes, joining and the line balance check.
#include "script/compiler/compile_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class CompileMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        setCompileReportMode(kCompileReportCollect);
        startCompileReport("");
        clearCompileMessages();
        setMessageFunction(nullptr);
        resetCompileErrorCount();
    }
    void TearDown() override
    {
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
        setMessageFunction(nullptr);
        lastCodeError = nullptr;
    }
};

TEST_F(CompileMessages, Formats)
{
    setMessageLine(8);
    setMessageFunction("LOOP");
    reportCompileError("syntax error...", "x = = 1;");
    setMessageFunction(nullptr);
    reportCompileError("missspelling of definitions", "itn a;");
    setMessageFunction("LOOP");
    reportSourceError("error in define", "#define");  // always without function
    reportProgramError("Missing OPEN() definition.");
    setMessageFunction("");
    reportCompileError("m", "s");  // an empty name still takes the form with function
    ASSERT_EQ(compileMessages.count, 5);
    EXPECT_STREQ(compileMessageAt(0), "In line 7, In function LOOP, \"x = = 1;\" -> [syntax error...]");
    EXPECT_STREQ(compileMessageAt(1), "In line 7, \"itn a;\" -> [missspelling of definitions]");
    EXPECT_STREQ(compileMessageAt(2), "In line 7, \"#define\" -> [error in define]");
    EXPECT_STREQ(compileMessageAt(3), "In line 0,  -> [Missing OPEN() definition.]");
    EXPECT_STREQ(compileMessageAt(4), "In line 7, In function , \"s\" -> [m]");
    // Positional access steps backward from the cached node too.
    EXPECT_STREQ(compileMessageAt(1), "In line 7, \"itn a;\" -> [missspelling of definitions]");
    EXPECT_EQ(compileMessageAt(5), nullptr);
    EXPECT_EQ(compileMessageAt(-1), nullptr);
    EXPECT_EQ(compileErrorCount, 5);
}

TEST_F(CompileMessages, NormalisesEscapesAndBreaks)
{
    setMessageLine(1);
    reportCompileError("bad", "a\\nb\tc\r\nd\\\"e\\x");
    ASSERT_EQ(compileMessages.count, 1);
    EXPECT_STREQ(compileMessageAt(0), "In line 0, \"a\r\nb cd\\\"e\\x\" -> [bad]");
}

TEST_F(CompileMessages, JoinGolden)
{
    setMessageLine(3);
    setMessageFunction("OPEN");
    reportCompileError("Maximum number of variables.", "int a, b;");
    setMessageFunction(nullptr);
    reportCompileError("erronous", "x=1");
    reportProgramError("Missing LOOP() definition.");
    collectCompileErrors();
    ASSERT_EQ(lastCodeError, codeErrorText);
    EXPECT_STREQ(codeErrorText,
                 "\"int a, b;\" -> [Maximum number of variables.]\n"
                 "\"x=1\" -> [erronous]\n"
                 "-> [Missing LOOP() definition.]");
}

TEST_F(CompileMessages, JoinSkipsMessagesWithoutComma)
{
    char* a = strdup("In line 1, \"a\" -> [x]");
    char* b = strdup("no comma here");
    pushCompileMessage(a);
    pushCompileMessage(b);
    collectCompileErrors();
    EXPECT_STREQ(codeErrorText, "\"a\" -> [x]\n");  // the last message was skipped, its line feed stays
    clearCompileMessages();
    pushCompileMessage(strdup("In line 1, \"only\" -> [one]"));
    collectCompileErrors();
    EXPECT_STREQ(codeErrorText, "\"only\" -> [one]");
}

TEST_F(CompileMessages, JoinIsBounded)
{
    for (int i = 0; i < 200; i++) {
        std::string src(400, 'a' + i % 26);
        reportCompileError("long", src.c_str());
    }
    collectCompileErrors();
    EXPECT_EQ(strlen(codeErrorText), (size_t)kCodeErrorTextSize - 1);
}

TEST_F(CompileMessages, LongMessageIsCut)
{
    std::string src(5000, 's');
    reportCompileError("long", src.c_str());
    ASSERT_EQ(compileMessages.count, 1);
    EXPECT_EQ(strlen(compileMessageAt(0)), (size_t)kCompileMessageSize - 1);
}

// The function name is copied: the record that held it may be freed while
// the context still names its function (a failed compile clears its
// machine), and a message reported later must not read the freed name.
TEST_F(CompileMessages, KeepsItsOwnCopyOfTheFunctionName)
{
    char* name = strdup("freedFunction");
    setMessageFunction(name);
    std::memset(name, 'x', std::strlen(name));
    free(name);
    setMessageLine(3);
    reportCompileError("syntax error...", "a");
    ASSERT_EQ(compileMessages.count, 1);
    EXPECT_STREQ(compileMessageAt(0), "In line 2, In function freedFunction, \"a\" -> [syntax error...]");
    // The context's own name handed back in is kept as it is; a long one is cut.
    setMessageFunction(messageFunction);
    EXPECT_STREQ(messageFunction, "freedFunction");
    const std::string longName(5000, 'n');
    setMessageFunction(longName.c_str());
    EXPECT_EQ(std::strlen(messageFunction), size_t(kCompileMessageSize - 1));
}

TEST_F(CompileMessages, SilentModeStillCountsAndEchoes)
{
    setCompileReportMode(kCompileReportSilent);
    fflush(stderr);
    testing::internal::CaptureStderr();
    setMessageLine(5);
    reportCompileError("syntax error...", "y");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(compileMessages.count, 0);
    EXPECT_EQ(compileErrorCount, 1);
    EXPECT_NE(err.find("In line 4, \"y\" -> [syntax error...]"), std::string::npos) << err;
}

TEST_F(CompileMessages, ModeResetsLineAndStartEmptiesList)
{
    setMessageLine(9);
    reportCompileError("a", "b");
    setCompileReportMode(kCompileReportCollect);
    EXPECT_EQ(messageLine, 0);
    startCompileReport("");
    EXPECT_EQ(compileMessages.count, 0);
    EXPECT_EQ(compileMessages.head, nullptr);
    EXPECT_EQ(compileMessages.cachedIndex, -1);
}

TEST(LineBalance, Table)
{
    struct Case {
        const char* line;
        int expected;
    } cases[] = {
        {"", 0},          {"a = f(1, \"x\";", 0},  // first '=' before any quote: the rest is not examined
        {"f(a;", -4},     {"'a\"b'", -2},          // a quote between apostrophes opens a quote
        {"a[1]];", 0},                             // one ']' too many is not reported
        {"a[1;", -1},     {"s(\"abc);", -2},      {"c('x);", -3},
        {"f(\"(\");", 0}, {"x[f(1;", -1},  // bracket depth is checked first
    };
    for (const auto& k : cases) EXPECT_EQ(checkLineBalance(k.line), k.expected) << k.line;
    EXPECT_STREQ(lineBalanceMessage(-1), "hooks missing ???");
    EXPECT_STREQ(lineBalanceMessage(-2), "quote missing ???");
    EXPECT_STREQ(lineBalanceMessage(-3), "apostrophe missing ???");
    EXPECT_STREQ(lineBalanceMessage(-4), "bracket missing ???");
    EXPECT_EQ(lineBalanceMessage(0), nullptr);
}

}  // namespace
