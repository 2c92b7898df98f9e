// Case tables for the C-text scanners, including the static buffer rules.
#include "base/text_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct FindCase {
    const char* text;
    char c;
    int expected;
};

TEST(TextScan, FindAndCount)
{
    const FindCase find[] = {{"abc", 'c', 2}, {"abc", 'x', -1}, {"", 'a', -1}, {"a(b)c", '(', 1}};
    for (const auto& k : find) EXPECT_EQ(strFindChar(k.text, k.c), k.expected) << k.text;
    EXPECT_EQ(strCountChar("a,b,,c", ','), 3);
    EXPECT_EQ(strCountChar("", ','), 0);
}

TEST(TextScan, FindCharTopLevel)
{
    const FindCase cases[] = {
        {"f(a,b),c", ',', 6},  // the ',' inside the call is at depth 1
        {"(a)", ')', 2},       // a ')' closing back to 0 is found
        {"(a)", '(', -1},      // a '(' never is
        {"a+b", '+', 1},      {"(a+b)", '+', -1},
    };
    for (const auto& k : cases) EXPECT_EQ(strFindCharTopLevel(k.text, k.c), k.expected) << k.text;
}

TEST(TextScan, PrefixAndSubstringTests)
{
    EXPECT_TRUE(strStartsWith("pixel.x", "pixel"));
    EXPECT_FALSE(strStartsWith("pix", "pixel"));
    EXPECT_TRUE(strBeginsWith("float4", "float"));
    EXPECT_TRUE(strStartsWithCall("sin(x)", "sin"));
    EXPECT_FALSE(strStartsWithCall("sinx(x)", "sin"));
    EXPECT_TRUE(strContains("hello world", "o w"));
    EXPECT_FALSE(strContains("ab", "abc"));  // sub longer than the text
    EXPECT_TRUE(strHasSubstring("In function f", "In function "));
    std::string longPrefix(300, 'a');
    std::string longText = longPrefix + "b";
    EXPECT_TRUE(strBeginsWith(longText.c_str(), longPrefix.c_str()));  // no buffer to overrun
}

TEST(TextScan, BalanceAndWrapping)
{
    EXPECT_FALSE(strIsBalanced(""));
    EXPECT_TRUE(strIsBalanced("a[1](2)"));
    EXPECT_TRUE(strIsBalanced(")("));  // order is not checked
    EXPECT_FALSE(strIsBalanced("a[1"));
    EXPECT_TRUE(strIsWrappedInParentheses("(a+b)"));
    EXPECT_FALSE(strIsWrappedInParentheses("(a)+(b)"));
    EXPECT_TRUE(strIsWrappedInParentheses("((a)"));  // unclosed groups pass
    EXPECT_FALSE(strIsWrappedInParentheses("a"));
}

TEST(TextScan, SimpleTerm)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {nullptr, true}, {"1.5", true},  {"2.0f", true},  {"-3", true},   {"col", true},   {"-col", true},
        {"1-x", true},   {"a+b", false}, {"f(x)", false}, {"a*b", false}, {"-a-b", false},
    };
    for (const auto& k : cases) EXPECT_EQ(shaderIsSimpleTerm(k.text), k.expected) << (k.text ? k.text : "null");
}

TEST(TextScan, ShaderOperandFindChar)
{
    const FindCase cases[] = {
        {"pixel.x*2", '.', 5},                             // pixel with a swizzle: search from the start
        {"pixel.col*2", '*', 9},                           // another member: search after the member's '.'
        {"pixel.col", '.', 5},                             // nothing after 6: bracket search over the whole text
        {"float(a)*b", '*', 8},                            // found walking backward before the ')'
        {"float(a*b)", '*', 7},                            // backward stops at ')': bracket search
        {"floatxy*b", '*', 7},                             // found walking backward
        {"in.x+1", '.', 2},                                // "in", short text: start 2
        {"i.x+1", '.', 1},                                 // 'i', '.', swizzle: start 0
        {"in_color.x+1", '+', 10},                         // "in", longer than 7, no '.' at 7: start 8
        {"o.col+1", '+', 5},                               // 'o','.', not a swizzle: start 2
        {"-in.x+1", '+', 5},       {"-a[i+1]+2", '+', 7},  // '-' then other: bracket search
        {"a[i+1]+2", '+', 6},      {"io", '+', -1},
    };
    for (const auto& k : cases) EXPECT_EQ(shaderOperandFindChar(k.text, k.c), k.expected) << k.text;
}

TEST(TextScan, SplitAtTopLevelSign)
{
    char* left;
    char* right;
    EXPECT_EQ(splitAtTopLevelSign("(a-b)+(c-d)", &left, &right), 2);
    EXPECT_STREQ(left, "(a-b)");
    EXPECT_STREQ(right, "(c-d)");
    EXPECT_EQ(splitAtTopLevelSign("a-b", &left, &right), 1);
    EXPECT_STREQ(left, "a");
    EXPECT_STREQ(right, "b");
    EXPECT_EQ(splitAtTopLevelSign("-a", &left, &right), 0);  // an empty left part is not balanced
    EXPECT_EQ(splitAtTopLevelSign("a*b", &left, &right), 0);
    // Two slots per call: the previous results stay intact.
    char* left2;
    char* right2;
    splitAtTopLevelSign("x+y", &left, &right);
    splitAtTopLevelSign("u-v", &left2, &right2);
    EXPECT_STREQ(left, "x");
    EXPECT_STREQ(left2, "u");
    // Parts longer than a slot are never written past it.
    std::string big = std::string(100, 'a') + "+" + std::string(100, 'b');
    EXPECT_EQ(splitAtTopLevelSign(big.c_str(), &left, &right), 0);
    EXPECT_LT(strlen(left), (size_t)kScanSlotSize);
    // Thousands of calls without a reset wrap the pool instead of overrunning it.
    for (int i = 0; i < 3 * kScanSlotCount; i++) splitAtTopLevelSign("p+q", &left, &right);
    EXPECT_STREQ(left, "p");
    EXPECT_LE(scanSlotCounter, kScanSlotCount);
}

TEST(TextScan, FloatLiteral)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {nullptr, false}, {"", true},     {"1.0f", true}, {"-2.5", true}, {"f", false}, {"1f0", false},
        {"f1", false},    {"1ff", false}, {"1e5", false}, {"--.", true},  {"a", false},
    };
    for (const auto& k : cases) EXPECT_EQ(isFloatLiteral(k.text), k.expected) << (k.text ? k.text : "null");
}

TEST(TextScan, SlotPoolExhaustionFlag)
{
    scanSlotCounter = 0;
    scanSlotExhausted = false;
    char* first = takeScanSlot();
    EXPECT_EQ(scanSlotCounter, 1);
    EXPECT_STREQ(first, "");
    for (int i = 1; i < kScanSlotCount; i++) takeScanSlot();
    EXPECT_FALSE(scanSlotExhausted);  // every slot handed out once: not yet exhausted
    char* again = takeScanSlot();     // the next one wraps onto the first
    EXPECT_TRUE(scanSlotExhausted);
    EXPECT_EQ(again, first);
    // splitAtTopLevelSign raises the flag when it wraps, and keeps working.
    scanSlotExhausted = false;
    scanSlotCounter = kScanSlotCount - 1;
    char* left;
    char* right;
    EXPECT_EQ(splitAtTopLevelSign("a+b", &left, &right), 2);
    EXPECT_TRUE(scanSlotExhausted);
    EXPECT_STREQ(left, "a");
    scanSlotCounter = 0;
    scanSlotExhausted = false;
}

TEST(TextScan, NextWord)
{
    const char* text = "  one\ttwo\n three";
    int cursor = 0;
    EXPECT_STREQ(strNextWord(text, &cursor), "one");
    EXPECT_EQ(cursor, 6);
    EXPECT_STREQ(strNextWord(text, &cursor), "two");
    EXPECT_STREQ(strNextWord(text, &cursor), "three");
    EXPECT_EQ(cursor, (int)strlen(text));
    EXPECT_EQ(strNextWord(text, &cursor), nullptr);
    cursor = 0;
    EXPECT_EQ(strNextWord("   \t\n ", &cursor), nullptr);  // blanks only: null, cursor at the end
    EXPECT_EQ(cursor, 6);
}

TEST(TextScan, ReadUntilAndTopLevel)
{
    int cursor = 0;
    const char* text = "a,b(c,d),e";
    EXPECT_STREQ(strReadUntil(text, &cursor, ','), "a");
    EXPECT_EQ(cursor, 2);
    cursor = 2;
    EXPECT_STREQ(strReadUntilTopLevel(text, &cursor, ','), "b(c,d)");
    EXPECT_EQ(cursor, 9);
    EXPECT_STREQ(strReadUntilTopLevel(text, &cursor, ','), "e");
    EXPECT_EQ(strReadUntilTopLevel(text, &cursor, ','), nullptr);
    cursor = 0;
    EXPECT_STREQ(strReadUntilTopLevel("f(a,b", &cursor, ','), "f(a,b");  // unclosed: stops at the end
}

TEST(TextScan, ReadLineCounted)
{
    const char* text = "one\r\ntwo\nthree";
    int cursor = 0;
    lineCounter = 0;
    EXPECT_STREQ(strReadLineCounted(text, &cursor), "one\r");  // the CR stays
    EXPECT_STREQ(strReadLineCounted(text, &cursor), "two");
    EXPECT_STREQ(strReadLineCounted(text, &cursor), "three");
    EXPECT_EQ(lineCounter, 3);
    EXPECT_EQ(strReadLineCounted(text, &cursor), nullptr);
    EXPECT_EQ(lineCounter, 3);
    // A too-long line counts and gives null without moving.
    std::string longLine(300, 'x');
    cursor = 0;
    EXPECT_EQ(strReadLineCounted(longLine.c_str(), &cursor), nullptr);
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(lineCounter, 4);
}

TEST(TextScan, ReadStatement)
{
    const char* text = "a=1;b=2;c=3";
    int cursor = 0;
    EXPECT_STREQ(strReadStatement(text, &cursor), "a=1");
    EXPECT_EQ(cursor, 4);
    EXPECT_STREQ(strReadStatement(text, &cursor), "b=2");
    EXPECT_EQ(strReadStatement(text, &cursor), nullptr);  // no ';' follows
    EXPECT_EQ(cursor, (int)strlen(text));
    std::string longOne = std::string(300, 'x') + ";y;";
    cursor = 0;
    EXPECT_EQ(strReadStatement(longOne.c_str(), &cursor), nullptr);
    EXPECT_EQ(cursor, 300);  // at the ';' that ended the piece
}

TEST(TextScan, ReadStatementOrLine)
{
    const char* text = "a=1;b\nc\rd";
    int cursor = 0;
    EXPECT_STREQ(strReadStatementOrLine(text, &cursor), "a=1;");  // the ';' is part of it
    EXPECT_STREQ(strReadStatementOrLine(text, &cursor), "b");
    EXPECT_STREQ(strReadStatementOrLine(text, &cursor), "c");
    EXPECT_EQ(strReadStatementOrLine(text, &cursor), nullptr);  // "d" reaches the end
    EXPECT_EQ(cursor, (int)strlen(text));
}

TEST(TextScan, TokenBufferSharedByReaders)
{
    // strReadLine and strReadStatement write one buffer: the older result is
    // overwritten; strNextWord and strReadUntilTopLevel keep their own.
    int c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    char* line = strReadLine("line one\n", &c1);
    char* word = strNextWord("word", &c3);
    char* top = strReadUntilTopLevel("top,x", &c4, ',');
    char* statement = strReadStatement("stmt;", &c2);
    EXPECT_EQ(line, statement);
    EXPECT_STREQ(line, "stmt");
    EXPECT_STREQ(word, "word");
    EXPECT_STREQ(top, "top");
}

TEST(TextScan, Contents)
{
    EXPECT_STREQ(strBracketsContent("a[b[1]+2]c"), "b[1]+2");
    EXPECT_EQ(strBracketsContent("abc"), nullptr);
    EXPECT_EQ(strBracketsContent("a[b"), nullptr);
    EXPECT_STREQ(strParenthesesContent("f(g(x),y)"), "g(x),y");
    EXPECT_STREQ(strParenthesesContent("abc"), "");
    EXPECT_STREQ(strParenthesesContent("f(x"), "");
    // One content buffer for both routines.
    char* a = strBracketsContent("[one]");
    char* b = strParenthesesContent("(two)");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "two");
    std::string huge = "(" + std::string(10000, 'z') + ")";
    EXPECT_EQ(strlen(strParenthesesContent(huge.c_str())), (size_t)kScanContentBufferSize - 1);
}

TEST(TextScan, CopySubAndElide)
{
    char out[32];
    strCopySub("abcdef", 2, 3, out);
    EXPECT_STREQ(out, "cde");
    strCopySub("abc", 1, 20, out);  // bounded by the data
    EXPECT_STREQ(out, "bc");
    strCopySub("abc", 10, 2, out);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(strElideParameters("int setTexture(int stage,int nt)"), "int setTexture(...)");
    EXPECT_STREQ(strElideParameters("noparen"), "noparen");
    std::string longSig = std::string(2000, 'n') + "(int a)";
    char* elided = strElideParameters(longSig.c_str());
    EXPECT_LT(strlen(elided), (size_t)kScanSignatureBufferSize);
}

TEST(TextScan, Rewriters)
{
    char a[] = " a \t=\r\n 1 ;";
    strRemoveBlanks(a);
    EXPECT_STREQ(a, "a=1;");
    char b[] = "a b\tc\r\nd";
    strRemoveBreaks(b);
    EXPECT_STREQ(b, "a bcd");
    char c[] = "abcXyz1";
    strToUpper(c);
    EXPECT_STREQ(c, "ABCXYZ1");
    std::string big(5000, 'q');
    strRemoveBlanks(big.data());
    EXPECT_EQ(strlen(big.c_str()), (size_t)kScanRewriteLimit);
}

}  // namespace

TEST(TextScan, BeginsWithLong)
{
    EXPECT_TRUE(strBeginsWithLong("HTTP/1.1 200 OK", ""));
    EXPECT_TRUE(strBeginsWithLong("HTTP/1.1 200 OK", "HTTP/1.1"));
    EXPECT_FALSE(strBeginsWithLong("HTTP", "HTTP/1.1"));
    EXPECT_FALSE(strBeginsWithLong("HTTQ/1.1", "HTTP"));
    // Texts and prefixes longer than any copy buffer.
    std::string text(200000, 'a');
    std::string prefix(150000, 'a');
    EXPECT_TRUE(strBeginsWithLong(text.c_str(), prefix.c_str()));
    prefix.back() = 'b';
    EXPECT_FALSE(strBeginsWithLong(text.c_str(), prefix.c_str()));
}
