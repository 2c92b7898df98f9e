// String intrinsics, text operands, structure word copies and fast-store
// targets: results and buffer contents per intrinsic, the bounds of every
// write, the formats sprintf accepts, sscanf stores, and the ownership rule
// of free.
#include "script/runtime/string_intrinsics.h"
#include "script/trees/store_target.h"

#include <string>
#include <vector>

#include "script/driver/call_compile.h"
#include "script/runtime/script_value.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "token_fixture.h"

namespace {

constexpr int kSize = 16;  // bytes behind s; its count says 8
constexpr int kCount = 8;

// Each test gets fresh buffers for the locals it names, then drives an intrinsic through run() and
// inspects the cells directly. The numbers in l[5], l[12] and so on are positions in the
// function's local table, so they must stay in step with the names used in the script sources.
struct StringIntrinsicsTest : TokenFixture {
    char* sBuffer = nullptr;
    // The base SetUp comes first because everything below writes into the function and locals it
    // prepares.
    void SetUp() override
    {
        TokenFixture::SetUp();
        installValueKindCheck();  // the kind check the runtime installs
        installCallCompileHooks();
        clearRunError();
        ScriptVariable* l = function->locals;
        sBuffer = static_cast<char*>(std::malloc(kSize));
        l[5].text = sBuffer;
        l[5].count = kCount;
        setText("hello");
        setVar(&l[12], "t", kVarText, -1, 32);
        l[12].text = static_cast<char*>(std::calloc(32, 1));
        setVar(&l[13], "w", kVarText, -1, 3);
        l[13].text = static_cast<char*>(std::calloc(3, 1));
        // Raises the local count to take in cells 12 and 13, the two text variables added just
        // above.
        function->localCount = 14;
        l[4].intData = static_cast<int32_t*>(std::calloc(3, 4));  // v
        // Both pointers name one allocation, so the int and float views of v share the same three
        // words.
        l[4].floatData = reinterpret_cast<float*>(l[4].intData);
        l[4].floatData[0] = 1.0f;
        l[4].floatData[1] = 2.0f;
        l[4].floatData[2] = 3.0f;
        // 3 elements of 11 words make 33; zeroed, so fields not set below read as 0.
        l[8].intData = static_cast<int32_t*>(std::calloc(33, 4));  // bodies[3] of Body (11 words)
        l[8].floatData = reinterpret_cast<float*>(l[8].intData);
        // pos occupies words 2 to 4 of an element. bodies[2].pos therefore starts at word 2 * 11 +
        // 2 = 24 and holds 20, 21, 22.
        for (int e = 0; e < 3; e++)
            for (int k = 0; k < 3; k++) l[8].floatData[e * 11 + 2 + k] = static_cast<float>(10 * e + k);
    }
    void TearDown() override
    {
        // The error flag lives outside the fixture, so an error left raised here would show up in
        // the next test.
        clearRunError();
        TokenFixture::TearDown();
    }
    // s holds text, the bytes past its count hold 'Z'.
    void setText(const char* text)
    {
        // The fill has to precede the copy: strcpy then overwrites only the text and its
        // terminator, leaving 'Z' everywhere after. The text may have at most kSize - 1 = 15
        // characters.
        std::memset(sBuffer, 'Z', kSize);
        std::strcpy(sBuffer, text);
    }
    // Reads through the local's own pointer rather than sBuffer, so it follows the variable when
    // an intrinsic replaces or releases the buffer.
    std::string s() const { return function->locals[5].text != nullptr ? function->locals[5].text : "(none)"; }
    // Looks at bytes 8 to 15, which exist in the allocation but lie beyond the count the
    // intrinsics are told. It needs sBuffer to be valid, so it can't be called after s was freed
    // or reallocated.
    bool canaryIntact() const
    {
        for (int i = kCount; i < kSize; i++)
            if (sBuffer[i] != 'Z') return false;
        return true;
    }
    // Translates an intrinsic call written in script source and runs it.
    int32_t run(const char* source)
    {
        // An intrinsic call translates to 'X', a byte holding the intrinsic's number plus 128,
        // then the parenthesised arguments. strlen is number 8, so its byte is 136; without the
        // cast to unsigned char a signed char would give -120 and a wrong number.
        const char* tokens = translateExpression(function, source);
        EXPECT_EQ(tokens[0], 'X') << source << "\n" << messages();
        // No case expects -12345, so a failed translation can't be mistaken for a result.
        if (tokens[0] != 'X') return -12345;
        return runStringIntrinsic(function, static_cast<unsigned char>(tokens[1]) - 128, tokens + 2);
    }
    // Reads and clears in one step, so each check covers only the calls made since the previous
    // one.
    bool indexErrorRaised()
    {
        const bool raised = runErrorFlag.load() == 1;
        clearRunError();
        return raised;
    }
};

TEST_F(StringIntrinsicsTest, ResultsAndBufferContents)
{
    // Several rows pin results that differ from the C functions of the same name. strcmp gives 1
    // for any difference shown here, even though "abc" sorts before "abd". strcpyofs leaves s
    // alone when the offset is negative or equals the length, 6 for "abcdef". strcrochets runs to
    // the matching bracket, so the inner pair stays in the result. memset keeps the low byte, 321
    // - 256 = 65, and like memcpy adds no terminator, which is why the tail "lo" survives.
    struct Case {
        const char* source;
        int32_t result;
        const char* after;  // s afterwards (it starts as "hello")
    } cases[] = {
        {"strcmp(\"abc\",\"abd\")", 1, "hello"},
        {"strcmp(\"abc\",\"abc\")", 0, "hello"},
        {"strcmp(s,\"hello\")", 0, "hello"},
        {"strmatch(\"hello world\",\"lo w\")", 1, "hello"},
        {"strmatch(s,\"xyz\")", 0, "hello"},
        {"strchar(\"abc\",99)", 2, "hello"},
        {"strchar(\"abc\",100)", -1, "hello"},
        {"strlen(s)", 5, "hello"},
        {"strlen(\"\")", 0, "hello"},
        {"strcpy(s,\"abc\")", 0, "abc"},
        {"strncpy(s,\"abcdef\",3)", 0, "abc"},
        {"strncpy(s,\"abcdef\",3,\"xyz\",2)", 0, "abcxy"},
        {"strncpy(s,\"ab\",5,\"xyz\",0-1)", 0, "ab"},
        {"strconcat(s,\"abcdef\",2)", 0, "ab"},
        {"strcpyofs(s,\"abcdef\",2)", 0, "cdef"},
        {"strcpyofs(s,\"abcdef\",6)", 0, "hello"},
        {"strcpyofs(s,\"abcdef\",0-1)", 0, "hello"},
        {"strapostrophes(s,\"say 'hi' now\")", 0, "hi"},
        {"strapostrophes(s,\"none\")", 0, ""},
        {"strcrochets(s,\"a[b[c]d]e\")", 0, "b[c]d"},
        {"strcrochets(s,\"a[b\")", 0, ""},
        {"memset(s,65,3)", 0, "AAAlo"},
        {"memset(s,321,2)", 0, "AAllo"},
        {"memcpy(s,\"xyz\",2)", 0, "xyllo"},
        {"sprintf(s,\"%d-%c\",7,66)", 0, "7-B"},
        {"sprintf(s,\"%s!\",\"ab\")", 0, "ab!"},
        {"sprintf(s,\"\\\"q\\\"\")", 0, "\"q\""},
        {"strcpy(s,s)", 0, "hello"},
    };
    for (const Case& c : cases) {
        // Restores both the text and the 'Z' bytes, so no case sees what an earlier one wrote.
        setText("hello");
        EXPECT_EQ(run(c.source), c.result) << c.source;
        EXPECT_EQ(s(), c.after) << c.source;
        EXPECT_TRUE(canaryIntact()) << c.source;
    }
}

TEST_F(StringIntrinsicsTest, SprintfFormatsNumbersAndVectors)
{
    // "x=3 y=1.50" needs 11 bytes with its terminator, more than the usual count of 8. With the
    // count at the full 16, canaryIntact() no longer applies in this test.
    function->locals[5].count = kSize;
    setText("");
    run("sprintf(s,\"x=%d y=%.2f\",3,1.5)");
    EXPECT_EQ(s(), "x=3 y=1.50");
    run("sprintf(s,\"%v\",v)");
    // The full text has 22 characters; 15 fit beside the terminator, which leaves
    // "(1.0000,2.0000,".
    EXPECT_EQ(s(), std::string("(1.0000,2.0000,3.0000)").substr(0, kSize - 1));
    function->locals[12].count = 32;
    // The vector operand can also be a structure field. Its 25 characters fit t's 32 bytes uncut.
    run("sprintf(t,\"%v\",bodies[2].pos)");
    EXPECT_STREQ(function->locals[12].text, "(20.0000,21.0000,22.0000)");
}

TEST_F(StringIntrinsicsTest, SprintfPassesOnlyPlainFloatConversions)
{
    ScriptVariable& t = function->locals[12];
    // A rejected conversion is copied to the output as written but still uses up its argument: in
    // "a%nf|%d" with 1 and 2, the 1 goes to the rejected part and %d prints 2. In the accepted
    // row, the integer 2 is printed by %-6.1f as "2.0" padded to six characters.
    struct Case {
        const char* source;
        const char* output;
    } cases[] = {
        {"sprintf(t,\"%08.3f|%-6.1f|%+f\",1.5,2,0.25)", "0001.500|2.0   |+0.250000"},
        {"sprintf(t,\"a%nf|%d\",1,2)", "a%nf|2"},      // %n never reaches the formatter
        {"sprintf(t,\"%5.1sf|%d\",1,2)", "%5.1sf|2"},  // nor %s inside a float conversion
        {"sprintf(t,\"%*f|%d\",1,2)", "%*f|2"},
        {"sprintf(t,\"%99999f|%d\",1,2)", "%99999f|2"},  // widths of more than four digits
        {"sprintf(t,\"100%\")", "100%"},
    };
    for (const Case& c : cases) {
        // Clears all 32 bytes, so leftovers of a longer earlier output can't affect the
        // comparison.
        std::memset(t.text, 0, 32);
        run(c.source);
        EXPECT_STREQ(t.text, c.output) << c.source;
    }
}

TEST_F(StringIntrinsicsTest, WritesStayInsideTheBuffer)
{
    // Every source asks for more than the 8 bytes s admits to. The width in %0800.300f has only
    // three digits, so it is formatted, and it is the cut to the buffer that limits the output.
    const char* sources[] = {
        "sprintf(s,\"%s%s\",\"abcdefgh\",\"ijklmnop\")",
        "sprintf(s,\"%0800.300f\",1.5)",
        "strcpy(s,\"a very long text\")",
        "strncpy(s,\"abcdefgh\",8,\"ijkl\",4)",
        "memset(s,66,100)",
        "memcpy(s,\"abcdefghijklmnop\",100)",
        "strcpyofs(s,\"abcdefghijklmnop\",1)",
    };
    for (const char* source : sources) {
        setText("");
        run(source);
        EXPECT_TRUE(canaryIntact()) << source;
        // The mem calls write raw bytes without a terminator, so a string length means nothing for
        // them, and reading s as a string could run past the buffer.
        if (std::strncmp(source, "mem", 3) != 0) {
            // Each text write must fill the buffer exactly: 7 characters and a terminator in the
            // eighth byte.
            EXPECT_EQ(s().size(), static_cast<size_t>(kCount - 1)) << source;
        }
    }
    setText("hello");
    run("sprintf(s,\"%s\",\"abcdefghijk\")");
    EXPECT_EQ(s(), "abcdefg");
}

TEST_F(StringIntrinsicsTest, SscanfStoresIntsTextsAndFloats)
{
    ScriptVariable* l = function->locals;
    std::strcpy(l[12].text, "12 ab 3.5");
    // The input has to be a variable's buffer, so the text is placed in t first. The targets cover
    // an int, a text and a float variable.
    run("sscanf(t,\"%d %s %f\",x,w,f)");
    EXPECT_EQ(l[0].intValue, 12);
    EXPECT_STREQ(l[13].text, "ab");
    EXPECT_FLOAT_EQ(l[2].floatValue, 3.5f);

    std::strcpy(l[12].text, "-5 abcdef 7");
    // 99 makes the stored 0 visible: %d at '-' writes 0 and consumes nothing, so the following %c
    // still receives the '-'.
    l[0].intValue = 99;
    run("sscanf(t,\"%d%c%s %d\",x,y,w,arr[1])");
    EXPECT_EQ(l[0].intValue, 0);  // no digits at a minus sign
    EXPECT_EQ(l[1].intValue, '-');
    EXPECT_STREQ(l[13].text, "5");  // the %s stops at the blank; the rest is cut to w's three bytes
    std::strcpy(l[12].text, "abcdef");
    run("sscanf(t,\"%s\",w)");
    // w has three bytes, so two characters and the terminator fit.
    EXPECT_STREQ(l[13].text, "ab");
    // No input buffer: nothing happens.
    l[0].intValue = 5;
    // A literal doesn't count as an input buffer, so x keeps the 5 set just before instead of
    // becoming 12.
    run("sscanf(\"12\",\"%d\",x)");
    EXPECT_EQ(l[0].intValue, 5);
}

TEST_F(StringIntrinsicsTest, FreeReleasesOnlyOwnedBuffers)
{
    ScriptVariable* l = function->locals;
    EXPECT_EQ(run("free(s)"), 0);
    EXPECT_EQ(l[5].text, nullptr);
    EXPECT_EQ(l[5].count, 0);
    // The fixture's raw pointer would otherwise still name the released buffer.
    sBuffer = nullptr;

    // A parameter cell that borrows its caller's buffer (or a literal): the
    // pointer is let go, the buffer stays.
    char borrowed[8] = "keep";
    ScriptVariable& q = function->params[1];
    q.type = kVarText;
    q.textParameter = 1;
    // This flag is what separates the cell from s above. The text points at an array on the stack,
    // which must never reach the heap's free.
    q.ownsStorage = 0;
    q.text = borrowed;
    q.count = 8;
    EXPECT_EQ(run("free(q)"), 0);
    EXPECT_EQ(q.text, nullptr);
    EXPECT_STREQ(borrowed, "keep");
    // Turns the cell back into a float parameter, so the teardown doesn't meet a text parameter
    // set up by this test.
    q.type = kVarFloat;
    q.textParameter = 0;
}

TEST_F(StringIntrinsicsTest, AllocAndBufferlessVariables)
{
    ScriptVariable* l = function->locals;
    char* before = l[5].text;
    EXPECT_EQ(run("malloc(s,32)"), 0);
    EXPECT_NE(l[5].text, before);
    EXPECT_EQ(l[5].count, 32);
    EXPECT_STREQ(l[5].text, "");
    // The earlier buffer, which s alone held, was freed by alloc as free(s)
    // frees it (the new one is made first, so the addresses differ).
    sBuffer = nullptr;
    // A request for zero bytes changes nothing: the 32-byte buffer and its count stay.
    EXPECT_EQ(run("malloc(s,0)"), 0);
    EXPECT_EQ(l[5].count, 32);

    // e is a text variable with no buffer. Every call on it must return 0 and leave the pointer
    // null.
    setVar(&l[14], "e", kVarText);
    function->localCount = 15;
    EXPECT_EQ(run("malloc(e,16)"), 0);  // only a variable that already names a buffer gets one
    EXPECT_EQ(l[14].text, nullptr);
    EXPECT_EQ(run("memset(e,65,4)"), 0);
    EXPECT_EQ(run("strcpy(e,\"abc\")"), 0);
    EXPECT_EQ(l[14].text, nullptr);
}

TEST_F(StringIntrinsicsTest, TextFieldsOfStructures)
{
    ScriptVariable* l = function->locals;
    int64_t capacity = 0;
    const char* tokens = translateExpression(function, "bodies[1].label");
    char* at = structTextFieldAddressSized(function, tokens, &capacity);
    // Element 1 starts at word 11 and label at word 9 within it, so the field begins at byte 20 *
    // 4 = 80. It spans words 9 and 10, hence the capacity of 8 bytes.
    EXPECT_EQ(at, reinterpret_cast<char*>(l[8].intData) + (11 + 9) * 4);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(resolveTextOperand(function, tokens), at);
    run("sprintf(bodies[1].label,\"%s\",\"0123456789\")");
    // Ten digits are cut to seven plus the terminator, as for a plain text variable.
    EXPECT_STREQ(at, "0123456");
    EXPECT_EQ(l[8].floatData[22 + 2], 20.0f);  // the next element is untouched

    // Character 4 of the tokens is the index digit. Changing 1 to 3 names an element just past the
    // last one, bodies[2].
    const std::string outside = std::string(translateExpression(function, "bodies[1].label")).replace(4, 1, "3");
    EXPECT_EQ(structTextFieldAddress(function, outside.c_str()), nullptr);
    EXPECT_TRUE(indexErrorRaised());
    // An operand that is no structure field, or a literal, has no writable address and yields
    // null.
    EXPECT_EQ(structTextFieldAddress(function, translateExpression(function, "x")), nullptr);
    EXPECT_EQ(resolveTextOperand(function, "\"lit\""), nullptr);
}

TEST_F(StringIntrinsicsTest, CopyStructFloatsChecksTheElement)
{
    // The 9s tell an untouched output from one that was zeroed.
    float out[4] = {9, 9, 9, 9};
    copyStructFloats(function, translateExpression(function, "bodies[2].pos"), out, 3);
    EXPECT_EQ(out[0], 20.0f);
    EXPECT_EQ(out[2], 22.0f);
    EXPECT_FALSE(indexErrorRaised());
    const std::string bad = std::string(translateExpression(function, "bodies[2].pos")).replace(4, 1, "3");
    copyStructFloats(function, bad.c_str(), out, 3);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(indexErrorRaised());
    out[0] = 9;
    copyStructFloats(function, translateExpression(function, "x"), out, 1);  // not a structure
    EXPECT_EQ(out[0], 9.0f);
    // v holds three floats. Asking for four fails as a whole: out[0] becomes 0 rather than v's
    // first value, 1.
    copyStructFloats(function, translateExpression(function, "v"), out, 4);  // past the vector's storage
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(indexErrorRaised());
}

TEST_F(StringIntrinsicsTest, IntrinsicNodesAndArgumentSplit)
{
    const char* tokens = translateExpression(function, "strlen(\"abcd\")");
    // The same call reached through an expression node: the node keeps the intrinsic, and both
    // evaluators must return its result in their own type.
    ScriptExprNode* node = buildScalarExpr(function, tokens);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->kind, EXPR_INTRINSIC);
    EXPECT_EQ(evalIntrinsicInt(function, node), 4);
    EXPECT_FLOAT_EQ(evalIntrinsicFloat(function, node), 4.0f);
    freeExprTree(node);
    // Number 8 is strlen. Malformed arguments, an empty text and an unknown number such as 99 all
    // end in 0.
    EXPECT_EQ(runStringIntrinsic(function, 8, "(\"abc\""), 0);  // no closing parenthesis
    EXPECT_EQ(runStringIntrinsic(function, 8, ""), 0);
    EXPECT_EQ(runStringIntrinsic(function, 12, "(\"abc\")"), 0);
    EXPECT_EQ(runStringIntrinsic(function, 99, "(\"abc\")"), 0);
    EXPECT_EQ(runStringIntrinsic(function, 8, "(\"a,b(\")"), 4);  // commas and parentheses inside quotes

    // Arguments are cut to 127 characters and at most 16 are taken.
    const std::string literal = "(\"" + std::string(200, 'x') + "\")";
    // The two quotes count towards the 127 characters and are taken off the length, so 127 - 2 =
    // 125 remains, just as "abcd" with its quotes is 6 characters and gives 4.
    EXPECT_EQ(runStringIntrinsic(function, 8, literal.c_str()), 125);
    std::string many = "(t,\"";
    for (int i = 0; i < 18; i++) many += "%d";
    many += "\"";
    for (int i = 0; i < 18; i++) many += "," + std::to_string(i % 10);
    many += ")";
    // The list is written by hand, so the name t at position 1 must be swapped for its token form
    // before the call.
    many.replace(1, 1, translateExpression(function, "t"));
    runStringIntrinsic(function, 7, many.c_str());
    // t and the format take two of the sixteen places, leaving 14 values, 0 to 9 and 0 to 3. The
    // last four %d find no argument.
    EXPECT_STREQ(function->locals[12].text, "012345678901230000");  // values past the sixteenth argument are 0
}

TEST_F(StringIntrinsicsTest, StoreTargetsOfFastStores)
{
    ScriptVariable* l = function->locals;
    ScriptVariable* g = machine->globals;
    ScriptLine lines[1] = {};
    function->lines = lines;
    function->lineCount = 1;
    ScriptExprNode node{};
    // resolveStoreTarget takes the target from the line's expression node, so changing this one
    // node in place is enough for each case.
    lines[0].exprC = &node;
    // For text and array targets the expected address is that of the variable's data pointer, so a
    // later change of buffer is seen through it. For structure fields, kind 66, it is the field's
    // place in element 0, and the stride leads to the other elements.
    struct Case {
        int kind, nodeKind, index;
        void* expected;
    } cases[] = {
        {2, 25, 5, &l[5].text},
        {2, 28, 1, &function->params[1].text},
        {3, 20, 3, &l[3].intData},
        {3, 21, 0, &g[0].intData},
        {4, 39, 2, &g[2].floatData},
        {4, 38, 11, &l[11].floatData},
        {3, 22, 3, &table->records[3].intVar},
        {4, 40, 1, &table->records[1].floatVar},
        {66, 49, 8, l[8].floatData + 2},
        {66, 48, 8, l[8].intData + 1},
    };
    for (const Case& c : cases) {
        node.kind = static_cast<uint8_t>(c.nodeKind);
        node.index = c.index;
        node.fieldIndex = c.nodeKind == 49 ? 2 : 1;
        // Cleared each time, so an address left by the previous case can't pass for a new one.
        lines[0].targetAddress = nullptr;
        resolveStoreTarget(function, 0, c.kind);
        EXPECT_EQ(lines[0].targetAddress, c.expected) << c.kind << " " << c.nodeKind;
    }
    // Left by the last structure case: one Body is 11 words.
    EXPECT_EQ(lines[0].targetStride, 11);
    lines[0].targetAddress = nullptr;
    node.kind = 25;
    resolveStoreTarget(function, 0, 3);  // a kind that does not match the node
    resolveStoreTarget(function, 1, 2);  // no such line
    node.index = 200;
    resolveStoreTarget(function, 0, 2);  // no such local
    EXPECT_EQ(lines[0].targetAddress, nullptr);
    // lines is a local array, so the function must let go of it before the test returns and the
    // teardown runs.
    function->lines = nullptr;
    function->lineCount = 0;
}

}  // namespace
