// Case tables for the compiler text layer.
#include "script/compiler/compiler_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A workspace with its own buffers, sized as the machine's.
struct TestWorkspace {
    // Zero-initialised, so a buffer that fails to allocate or is not set up in the constructor
    // stays null.
    ScriptWorkspace ws{};
    TestWorkspace()
    {
        ws.workspaceState = 0;
        // calloc leaves each text buffer zero-filled, so it reads as an empty string before the
        // first extractor writes to it. The workspace fields are the only pointers to these
        // blocks, and the destructor releases them.
        ws.literalText = (char*)calloc(1, kWorkspaceLiteralSize);
        ws.numberText = (char*)calloc(1, kWorkspaceNumberSize);
        ws.bigTextA = (char*)calloc(1, kWorkspaceBigTextSize);
        ws.bigTextB = (char*)calloc(1, kWorkspaceBigTextSize);
        ws.scratchTexts = (char**)calloc(kScriptMaxScratchTexts, sizeof(char*));
        ws.unitScale = 1.0f;
    }
    ~TestWorkspace()
    {
        // The scratch texts are reached through ws.scratchTexts, so they have to go before the
        // table itself is freed below.
        freeScratchTexts(&ws);
        free(ws.literalText);
        free(ws.numberText);
        free(ws.bigTextA);
        free(ws.bigTextB);
        free(ws.scratchTexts);
    }
};

// One search case: expected is the zero-based index of the hit, or -1 when there is none.
struct Find {
    const char* text;
    char c;
    int expected;
};

TEST(CompilerText, TokenRangeSearches)
{
    // "T(" is a token whose code happens to be '('.
    EXPECT_EQ(findCharInTokens(nullptr, "aT(b(c", 0, 6, '('), 4);
    EXPECT_EQ(findCharInTokens(nullptr, "abc(", 0, 3, '('), -1);          // outside the range
    EXPECT_EQ(findTopLevelCharInTokens(nullptr, "f(a)", 0, 4, '('), -1);  // never finds '('
    // The comma at index 3 sits at depth 1 and is passed over, while the one at index 6 follows
    // the closing parenthesis at depth 0.
    EXPECT_EQ(findTopLevelCharInTokens(nullptr, "f(a,b),c", 0, 8, ','), 6);
    // The depth changes before the character is compared. A ')' that returns to depth 0 is
    // therefore a match, while a '(' has already raised the depth and cannot be one.
    EXPECT_EQ(findTopLevelCharInTokens(nullptr, "(a)", 0, 3, ')'), 2);
    // Here the comparison uses the depth before the parenthesis itself counts. The opening '(' at
    // 1 is found, and the ')' that closes "(a)" in the next case is still at depth 1 and is
    // missed.
    EXPECT_EQ(findUnnestedCharInTokens(nullptr, "a(b)(c)", 0, 7, '('), 1);
    EXPECT_EQ(findUnnestedCharInTokens(nullptr, "(a)", 0, 3, ')'), -1);
    EXPECT_EQ(findUnnestedCharInTokens(nullptr, "a)", 0, 2, ')'), 1);  // unbalanced
    // One return value carries both position and character: a hit on the first character is its
    // plain index, a hit on the second is index minus 10000. Here '+' at 2 gives -9998, which
    // cannot be confused with the -1 for no hit. Add 10000 to get the index back.
    EXPECT_EQ(findTopLevelEitherChar(nullptr, "ab+c", 0, 4, '-', '+'), 2 - 10000);
    EXPECT_EQ(findTopLevelEitherChar(nullptr, "abc+", 0, 4, '-', '+'), -9997);
    // Both characters occur at depth 0, and the earlier one decides: '-' at 1 is returned plain
    // although '+' follows at 3.
    EXPECT_EQ(findTopLevelEitherChar(nullptr, "a-b+c", 0, 5, '-', '+'), 1);
    EXPECT_EQ(findTopLevelEitherChar(nullptr, "(a-b)", 0, 5, '-', '+'), -1);
    EXPECT_EQ(findClosingParenInTokens(nullptr, "(a(b))c", 0, 7), 5);
    // The ')' at index 2 is the code of the token that starts with 'T', so it closes nothing. The
    // real pair is '(' at 3 and ')' at 5.
    EXPECT_EQ(findClosingParenInTokens(nullptr, "xT)(a)", 0, 6), 5);
    EXPECT_EQ(findTopLevelTokenChar(nullptr, "\"a,b\",c", ','), 5);
    // The comma at index 1 is the token's code byte, so the first real separator is at 3.
    EXPECT_EQ(findTopLevelTokenChar(nullptr, "T,a,b", ','), 3);
    EXPECT_EQ(findTopLevelTokenChar(nullptr, "\"(\",x", ','), -1);  // depth counted inside quotes
}

TEST(CompilerText, WholeTextSearches)
{
    const Find top[] = {{"f(a,b),c", ',', 6}, {"(a)", '(', -1}, {"abc", 'z', -1}};
    for (const auto& k : top) EXPECT_EQ(findTopLevelChar(nullptr, k.text, k.c), k.expected) << k.text;
    EXPECT_EQ(findChar(nullptr, "abc", 'b'), 1);
    EXPECT_EQ(countChar(nullptr, "a;b;c", ';'), 2);
    EXPECT_EQ(findCharBackwardFrom(nullptr, "a.b.c", 2, '.'), 1);
    // A start index beyond the end is accepted, and the search then covers the whole text from its
    // last character.
    EXPECT_EQ(findCharBackwardFrom(nullptr, "a.b.c", 99, '.'), 3);
    EXPECT_EQ(findText(nullptr, "hello", "ll"), 2);
    // The ')' inside the quotes does not lower the depth, so the comma at 5 is still inside the
    // call and the result is the one at 8.
    EXPECT_EQ(findTopLevelCharOutsideQuotes(nullptr, "p(\")\",x),y", ','), 8);
    EXPECT_EQ(findTopLevelCharOutsideQuotes(nullptr, "\"a\\\",b\",c", ','), 7);
    EXPECT_EQ(findCharOutsideLiterals(nullptr, "\"a\\\";b\";c", ';'), 7);  // escaped quote inside
    EXPECT_EQ(findCharOutsideLiterals(nullptr, "';';x", ';'), 3);
    EXPECT_EQ(findCharOutsideBraces(nullptr, "{a;b};c", ';'), 5);
    EXPECT_EQ(findCharOutsideBraces(nullptr, "\"}\";x", ';'), -1);  // braces count inside quotes too
    const char* back = "f(a,g(b,c)),d";
    std::string copy = back;
    EXPECT_EQ(findTopLevelCharBackward(nullptr, back, 12, ','), 11);
    // Going backward, a ')' raises the depth. Starting on the ')' at 10 puts everything back to
    // the '(' at 1 inside the call.
    EXPECT_EQ(findTopLevelCharBackward(nullptr, back, 10, ','), -1);  // 3 and 7 are nested
    // Starting at 8, inside the inner argument list, makes that list depth 0, so the comma at 7
    // counts. Depth is relative to the start index, not to the whole text.
    EXPECT_EQ(findTopLevelCharBackward(nullptr, back, 8, ','), 7);
    // The '(' at 5 only closes the inner pair. The one at 1 brings the depth back to 0 and is the
    // match for the ')' at 10.
    EXPECT_EQ(findTopLevelCharBackward(nullptr, back, 10, '('), 1);
    EXPECT_EQ(copy, back);  // the text is left unchanged
    EXPECT_EQ(findDeclaredNameStart(nullptr, "char *name"), 6);
    EXPECT_EQ(findDeclaredNameStart(nullptr, "int x"), 4);
    // The name starts after the '*', at 5. The next case shows that '=' ends the backward walk
    // too.
    EXPECT_EQ(findNameStartBefore(nullptr, "int *arr[4]", '['), 5);
    EXPECT_EQ(findNameStartBefore(nullptr, "x=val[4]", '['), 2);
    // Only a blank stops this variant, so the '*' at 4 stays part of the result, one index earlier
    // than findNameStartBefore gives for the same text.
    EXPECT_EQ(findNameStartBeforeBlank(nullptr, "int *arr[4]", '['), 4);
    EXPECT_EQ(findNameStartBefore(nullptr, "none", '['), -1);
    EXPECT_EQ(findClosingBracket(nullptr, "a[b[1]]c", 1), 6);
    EXPECT_EQ(findClosingBracket(nullptr, "a[b", 1), -1);
    int bracket, dot;
    // Both outputs are written on every call, with -1 for a part that is absent, so the two
    // variables can be reused without a reset.
    findIndexedFieldAccess(nullptr, "p[i].x", &bracket, &dot);
    EXPECT_EQ(bracket, 1);
    EXPECT_EQ(dot, 4);
    // The dot at 3 and the bracket at 5 belong to the index expression. The reported dot is the
    // one after the matching ']' at 8.
    findIndexedFieldAccess(nullptr, "p[a.b[1]].x", &bracket, &dot);
    EXPECT_EQ(bracket, 1);
    EXPECT_EQ(dot, 9);
    // A dot met before any bracket ends the search, so the later "[2]" is not reported.
    findIndexedFieldAccess(nullptr, "v.x[2]", &bracket, &dot);
    EXPECT_EQ(bracket, -1);
    EXPECT_EQ(dot, 1);
    findIndexedFieldAccess(nullptr, "a[3]", &bracket, &dot);
    EXPECT_EQ(bracket, 1);
    EXPECT_EQ(dot, -1);
}

TEST(CompilerText, Tests)
{
    EXPECT_TRUE(containsText(nullptr, "abc", "bc"));
    EXPECT_FALSE(containsTextOutsideQuotes(nullptr, "p(\"a=b\")", "="));
    EXPECT_TRUE(containsTextOutsideQuotes(nullptr, "x=\"a\"", "="));
    EXPECT_FALSE(containsTextOutsideLiterals(nullptr, "p('=')", "="));
    EXPECT_TRUE(containsTextOutsideLiterals(nullptr, "c=1", "="));
    // The tab has to follow the searched text: the same word followed by a space is no match.
    EXPECT_TRUE(containsTextBeforeTab(nullptr, "int\tx", "int"));
    EXPECT_FALSE(containsTextBeforeTab(nullptr, "int x", "int"));
    // Two swapped letters stay within the tolerance, while the next pair has no letter in common
    // and is rejected.
    EXPECT_TRUE(containsTextFuzzy(nullptr, "setTextrue", "setTexture"));
    EXPECT_FALSE(containsTextFuzzy(nullptr, "abcdef", "uvwxyz"));
    EXPECT_TRUE(containsTextFuzzy(nullptr, "x", ""));
    EXPECT_TRUE(containsOpenBrace(nullptr, "if(a){"));
    EXPECT_FALSE(containsOpenBrace(nullptr, "p(\"{\")"));
    EXPECT_FALSE(containsCloseBrace(nullptr, "c='}'"));
    EXPECT_TRUE(isFullyParenthesized(nullptr, "(a+b)"));
    // The first and last characters are parentheses, but the opening one already closes at index
    // 2, so it does not enclose the whole text.
    EXPECT_FALSE(isFullyParenthesized(nullptr, "(a)+(b)"));
    // A lone '(' is accepted, so a true result does not prove that a closing parenthesis exists.
    EXPECT_TRUE(isFullyParenthesized(nullptr, "("));
    EXPECT_TRUE(isBalanced(nullptr, ""));
    EXPECT_FALSE(isBalanced(nullptr, "a[(]"));
    EXPECT_TRUE(isBlankText(nullptr, " \t\n"));
    EXPECT_FALSE(isBlankText(nullptr, " \r"));
    EXPECT_TRUE(isNumberText(nullptr, "-1.5"));
    EXPECT_FALSE(isNumberText(nullptr, "1e5"));
    // The last name needs no ';' after it. A trailing ';' does not create an empty entry, but a
    // leading ';' or two in a row do, which is why "" is found in "a;;b" and ";a" but not in
    // "a;b;".
    EXPECT_TRUE(isNameInList("c", "a;b;c"));
    EXPECT_TRUE(isNameInList("c", "a;b;c;"));
    EXPECT_FALSE(isNameInList("", "a;b;"));
    EXPECT_TRUE(isNameInList("", "a;;b"));
    EXPECT_TRUE(isNameInList("", ";a"));
    EXPECT_FALSE(isNameInList("ab", "a;b"));
}

TEST(CompilerText, FuzzyMismatchCount)
{
    // A text shorter than the pattern gets the fixed count 10000, far above what a real comparison
    // of short names yields.
    EXPECT_EQ(fuzzyMismatchCount(nullptr, "ab", "abc"), 10000);
    EXPECT_EQ(fuzzyMismatchCount(nullptr, "xsetTexturex", "setTexture"), 0);
    EXPECT_EQ(fuzzyMismatchCount(nullptr, "setTextxure", "setTexture"), 0);  // one character removed
    EXPECT_EQ(fuzzyMismatchCount(nullptr, "abcd", "abxd"), 1);
    std::string big(5000, 'a');
    EXPECT_EQ(fuzzyMismatchCount(nullptr, big.c_str(), "aab"), 1);
}

TEST(CompilerText, Rewriters)
{
    char a[] = "int  x = \"a b\" + ' ' ;\r\n";
    stripBlanksOutsideLiterals(a);
    EXPECT_STREQ(a, "intx=\"a b\"+' ';");
    char b[] = "s = \"a\tb\"; c = '\t';\n";
    stripBlanksAndEscapes(b);
    EXPECT_STREQ(b, "s=\"a\tb\";c='';");  // tab kept in the string, dropped in the apostrophes
    // Only the part after '=' loses its blanks. The declaration before it keeps them, since "int
    // a" would otherwise run together as one word.
    char c[] = "int a = 1 + 2 ;";
    stripBlanksAfterEquals(c);
    EXPECT_STREQ(c, "int a =1+2;");
    char d[] = "\t\tint a;\tb\r\n";
    tidySourceExcerpt(d);
    EXPECT_STREQ(d, "int a; b");
    // Inside the string the two characters \n become CR and LF, \t shrinks to one tab, and \"
    // stays as it is. No replacement is longer than its source, so the rewrite fits in the same
    // buffer.
    char e[] = "p(\"x\\ny\\t\\\"\");";
    stripBlanksOutsideLiterals(e);
    EXPECT_STREQ(e, "p(\"x\r\ny\t\\\"\");");
}

TEST(CompilerText, Extractors)
{
    TestWorkspace t;
    ScriptWorkspace* ws = &t.ws;
    // Results are held in workspace buffers, so a later extractor call may overwrite them. Each
    // one is checked before the next call.
    EXPECT_STREQ(getParenContents(ws, "f(a,\")\",(b))"), "a,\")\",(b)");
    EXPECT_EQ(getParenContents(ws, "f(a"), nullptr);
    EXPECT_EQ(getParenContents(ws, "none"), nullptr);
    EXPECT_STREQ(getHeaderParenContents(ws, "int f(int a)"), "int a");
    EXPECT_EQ(getHeaderParenContents(ws, "f(a;b)"), nullptr);
    EXPECT_STREQ(getConditionText(ws, "if (a==')' && b)"), "a==')' && b");
    EXPECT_EQ(getConditionText(ws, "if ("), nullptr);
    EXPECT_STREQ(getBracketContents(ws, "a[i[2]]"), "i[2]");
    EXPECT_STREQ(getSecondBracketContents(ws, "m[3][4]"), "4");
    EXPECT_EQ(getSecondBracketContents(ws, "m[3]"), nullptr);
    EXPECT_STREQ(getApostropheContents(ws, "c = 'x';"), "x");
    EXPECT_EQ(getApostropheContents(ws, "c = 'x;"), nullptr);
    // Tabs and line ends are decoded here, but \" keeps its backslash. readStringLiteral below
    // does the reverse for two of them: it leaves \t as two characters and turns \" into a bare
    // quote.
    EXPECT_STREQ(getQuotedLiteral(ws, "s = \"a\\tb\\nc\\\"d\";"), "a\tb\r\nc\\\"d");
    EXPECT_EQ(getQuotedLiteral(ws, "s = \"open"), nullptr);
    EXPECT_EQ(getQuotedLiteral(ws, "s = \""), nullptr);
    // An unterminated string yields the rest of the text here, where getQuotedLiteral returns
    // null.
    EXPECT_STREQ(readStringLiteral(ws, "s = \"open"), "open");
    EXPECT_STREQ(readStringLiteral(ws, "\"a\\tb\\\"c\\nd\" tail"), "a\\tb\"c\r\nd");
    EXPECT_EQ(readStringLiteral(ws, "none"), nullptr);
    float* p = parsePixelLiteral(ws, "1.5,-2");
    EXPECT_FLOAT_EQ(p[0], 1.5f);
    EXPECT_FLOAT_EQ(ws->parsedY, -2.0f);
    EXPECT_FLOAT_EQ(ws->parsedZ, 0.0f);
    // The missing third component is set to 0.
    parseVectorLiteral(ws, "1,2");
    EXPECT_FLOAT_EQ(ws->parsedX, 1.0f);
    EXPECT_FLOAT_EQ(ws->parsedY, 2.0f);
    EXPECT_FLOAT_EQ(ws->parsedZ, 0.0f);
    char out[8];
    // Copies three characters from index 1 and adds the terminator, so the destination needs one
    // byte more than the count.
    copySubText(ws, "abcdef", 1, 3, out);
    EXPECT_STREQ(out, "bcd");
    // Over-long contents are cut to the workspace text.
    std::string huge = "f(" + std::string(2000, 'x') + ")";
    EXPECT_EQ(strlen(getParenContents(ws, huge.c_str())), (size_t)kWorkspaceLiteralSize - 1);
    std::string hugeQuote = "\"" + std::string(40000, 'q') + "\"";
    EXPECT_EQ(strlen(getQuotedLiteral(ws, hugeQuote.c_str())), (size_t)kWorkspaceBigTextSize - 2);
    // A workspace without buffers gives null, not a crash.
    ScriptWorkspace empty{};
    EXPECT_EQ(getParenContents(&empty, "f(a)"), nullptr);
}

TEST(CompilerText, ScratchTexts)
{
    TestWorkspace t;
    // The workspace owns the returned text, so the test does not free it.
    char* a = newScratchTextConcat(&t.ws, "ab", "cd");
    EXPECT_STREQ(a, "abcd");
    EXPECT_EQ(t.ws.scratchTextCount, 1);
    char p[16] = "a+b";
    parenthesizeInPlace(&t.ws, p, sizeof(p));
    EXPECT_STREQ(p, "(a+b)");
    char full[6] = "abcde";
    parenthesizeInPlace(&t.ws, full, sizeof(full));
    EXPECT_STREQ(full, "(abc)");  // cut so both parentheses fit
    std::string long1(300, 'x');
    EXPECT_EQ(strlen(newScratchTextConcat(&t.ws, long1.c_str(), "y")), (size_t)kWorkspaceScratchTextSize - 1);

    // Collect mode keeps the report in compileMessages, where the test can read it.
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    setMessageFunction(nullptr);
    while (t.ws.scratchTextCount < kScriptMaxScratchTexts) newScratchText(&t.ws);
    char* over = newScratchText(&t.ws);
    ASSERT_NE(over, nullptr);  // past the table: reported, still a usable text
    EXPECT_EQ(t.ws.scratchTextCount, kScriptMaxScratchTexts);
    ASSERT_EQ(compileMessages.count, 1);
    EXPECT_NE(strstr(compileMessages.head->text, "Maximum number of scratch texts reached."), nullptr);
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    // This resets the count to 0, so the second call from the TestWorkspace destructor finds
    // nothing left to free.
    freeScratchTexts(&t.ws);
    EXPECT_EQ(t.ws.scratchTextCount, 0);
}

TEST(CompilerText, StatementSplitting)
{
    // The closing ';' is required: "a=1;" gives 12 but "a=1" gives -1. "x = i++;" gives 6, because
    // the "++" takes precedence over the '='.
    struct Kind {
        const char* statement;
        int expected;
    } kinds[] = {
        {"i++;", 6},  {"x = i++;", 6}, {"a-=1;", 9}, {"a*=2;", 10},
        {"a=1;", 12}, {"a~1;", 13},    {"a=1", -1},  {"f(x);", -1},
    };
    for (const auto& k : kinds) EXPECT_EQ(assignmentOperatorKind(nullptr, k.statement), k.expected) << k.statement;
    EXPECT_EQ(assignmentOperatorKindOutsideQuotes(nullptr, "p(\"a=b\");"), -1);
    EXPECT_EQ(assignmentOperatorKindOutsideQuotes(nullptr, "s=\"a\\\"++\";"), 12);
    // Kind 0 is a real operator, "!=", and only -1 means none, so a result must not be tested as
    // true or false. The two-character forms win: "a<=b" is 2, not 4.
    struct Cmp {
        const char* text;
        int expected;
    } cmps[] = {{"a==b", 1}, {"a<=b", 2}, {"a>=b", 3}, {"a<b", 4}, {"a>b", 5}, {"a!=b", 0}, {"a", -1}};
    for (const auto& k : cmps) EXPECT_EQ(comparisonOperatorKind(nullptr, k.text), k.expected) << k.text;

    struct Split {
        const char* text;
        const char* left;
        const char* right;
    } conds[] = {
        {"a<=b", "a", "b"},
        {"x!=3;", "x", "3"},
        {"s=='<'", "s", "'<'"},
        {"\"=\"==y", "\"=\"", "y"},
    };
    for (const auto& k : conds) {
        // The caller owns both halves and frees them. No workspace is needed, hence the null
        // argument.
        char* l = conditionLeftText(nullptr, k.text);
        char* r = conditionRightText(nullptr, k.text);
        EXPECT_STREQ(l, k.left) << k.text;
        EXPECT_STREQ(r, k.right) << k.text;
        free(l);
        free(r);
    }
    // Blanks before the target are dropped, but those around the operator stay: "  x = 1;" splits
    // into "x " and " 1". "n--;" has an empty value, not a null one.
    struct Assign {
        const char* statement;
        const char* target;
        const char* value;
    } assigns[] = {
        {"  x = 1;", "x ", " 1"}, {"a[i]+=2;", "a[i]", "2"}, {"n--;", "n", ""}, {"v*=3;", "v", "3"}, {"m~5;", "m", "5"},
    };
    for (const auto& k : assigns) {
        char* t = assignmentTargetText(nullptr, k.statement);
        char* v = assignmentValueText(nullptr, k.statement);
        EXPECT_STREQ(t, k.target) << k.statement;
        EXPECT_STREQ(v, k.value) << k.statement;
        free(t);
        free(v);
    }
    std::string longValue = "x=" + std::string(1000, '9') + ";";
    char* v = assignmentValueText(nullptr, longValue.c_str());
    EXPECT_EQ(strlen(v), (size_t)kWorkspaceScratchTextSize - 1);
    free(v);
    // The table uses the numbers from assignmentOperatorKind: "a~1;" is kind 13 and entry 13 is
    // "~".
    EXPECT_STREQ(operatorNames[0], "");
    EXPECT_STREQ(operatorNames[13], "~");
}

TEST(CompilerText, AppendLinesAndLimit)
{
    ScriptMachine* m = (ScriptMachine*)calloc(1, sizeof(ScriptMachine));
    m->lineScratch = (ScriptLine*)calloc(kScriptMaxLines, sizeof(ScriptLine));
    ScriptFunction* f = (ScriptFunction*)calloc(1, sizeof(ScriptFunction));
    f->machine = m;
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    setMessageFunction("LOOP");
    setMessageLine(12);
    // The line keeps the pointers it is given, so they must come from the heap. The loop further
    // down frees them.
    appendScriptLine(f, TYPE_OPERATION, strdup("x"), strdup("="), strdup("1"));
    ASSERT_EQ(f->lineCount, 1);
    EXPECT_EQ(m->lineScratch[0].kind, TYPE_OPERATION);
    EXPECT_STREQ(m->lineScratch[0].textC, "1");
    EXPECT_EQ(m->lineScratch[0].sourceLine, 12u);
    appendScriptLine4(f, TYPE_FOR, strdup("i++"), strdup("i"), strdup("0"), strdup("i<3"));
    EXPECT_STREQ(m->lineScratch[1].textD, "i<3");
    // Moves the count straight to the limit instead of adding thousands of lines. Only entries 0
    // and 1 really hold texts.
    f->lineCount = kScriptMaxLines;
    appendScriptLine(f, TYPE_ACTION, nullptr, strdup("f();"), strdup("src"));
    appendScriptLine(f, TYPE_ACTION, nullptr, strdup("g();"), nullptr);
    EXPECT_EQ(f->lineCount, kScriptMaxLines);  // not added
    ASSERT_EQ(compileMessages.count, 2);       // reported once per further line
    // The message line was set to 12, and the report shows 11, one less.
    EXPECT_STREQ(compileMessages.head->text,
                 "In line 11, In function LOOP, \"src\" -> [Maximum number of lines in a function reached.]");
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    setMessageFunction(nullptr);
    for (int i = 0; i < 2; i++) {
        free(m->lineScratch[i].textA);
        free(m->lineScratch[i].textB);
        free(m->lineScratch[i].textC);
        free(m->lineScratch[i].textD);
    }

    ScriptFunction* g = (ScriptFunction*)calloc(1, sizeof(ScriptFunction));
    f->next = g;
    m->firstFunction = f;
    // Different values for the two counts, so that a swapped copy would show.
    m->extraCount = 7;
    m->globalCount = 3;
    m->globals = (ScriptVariable*)calloc(4, sizeof(ScriptVariable));
    // Stands in for the binding tables by address only; the checks compare the pointer and never
    // look behind it.
    int tableDummy = 0;
    linkFunctionsToMachine(m, (ScriptBindingTable*)&tableDummy, &tableDummy, f);
    for (ScriptFunction* x : {f, g}) {
        EXPECT_EQ(x->listHead, f);
        EXPECT_EQ(x->globalsRef, m->globals);
        EXPECT_EQ(x->globalCountSeen, 3);
        EXPECT_EQ(x->extraCountCopy, 7);
        EXPECT_EQ(x->extraTable, &tableDummy);
    }
    free(m->globals);
    free(g);
    free(f);
    free(m->lineScratch);
    free(m);
}

}  // namespace
