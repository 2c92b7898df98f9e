// The compile message: its twelve rules in order, and the line search with
// the compound-assignment rewrite and the two-line join.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// The expected line numbers in the tests below count from 0 in this text: `r0 += r1;` is 3,
// `rep(3);` is 4, the foo call is 6 and [RENDER_STATE] is 7. Inserting a line shifts them all.
const char* const kScript =
    "[TECHNIQUE]\n"
    "[PASS0]\n"
    "[POSITION]\n"
    "r0 += r1;\n"
    "rep(3);\n"
    "endrep;\n"
    "oPos = foo(r0, r1);\n"
    "[RENDER_STATE]\n"
    "Blend Maybe\n";

// Expects text with plain newlines and puts a carriage return before each, so the same script can
// be searched with both line endings.
std::string crlf(const char* text)
{
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

// The error state of one row: flags by letter, then the texts.
struct ErrorState {
    const char* flags;  // b brace, l loop, p parameters, c condition, r render state, s syntax, u undefined, d
                        // deprecated, m modifiers
    const char* errorText;
    // Used for the loop rule in place of `errorText`; the parameters, render state and deprecated
    // rules likewise have texts of their own.
    const char* loopText;
    const char* parametersText;
    const char* renderStateText;
    const char* undefinedText;
    const char* deprecatedText;
    const char* message;
    // Expected `errorLine`, counted from 0, or -1 when the text is not found in the script.
    int line;
};

// Sets flags but never clears one, so it needs a freshly reset record. The texts are copied in
// every case, empty ones included.
void apply(ShaderCompiler* c, const ErrorState& e)
{
    for (const char* f = e.flags; *f; f++) {
        switch (*f) {
        case 'b': c->braceError = 1; break;
        case 'l': c->loopError = 1; break;
        case 'p': c->parametersError = 1; break;
        case 'c': c->conditionError = 1; break;
        case 'r': c->renderStateError = 1; break;
        case 's': c->syntaxError = 1; break;
        case 'u': c->undefinedNameError = 1; break;
        case 'd': c->deprecatedVariable = 1; break;
        case 'm': c->modifierError = 1; break;
        }
    }
    copyShaderText(c->errorText, kShaderErrorTextSize, e.errorText);
    copyShaderText(c->loopErrorText, (int)sizeof c->loopErrorText, e.loopText);
    copyShaderText(c->parametersErrorText, kShaderErrorTextSize, e.parametersText);
    copyShaderText(c->renderStateErrorText, kShaderErrorTextSize, e.renderStateText);
    copyShaderText(c->undefinedNameText, (int)sizeof c->undefinedNameText, e.undefinedText);
    copyShaderText(c->deprecatedStatementText, kShaderErrorTextSize, e.deprecatedText);
}

TEST(ShaderErrors, RulesInOrder)
{
    // Each row also sets the flags of later rules, so that the order shows.
    const ErrorState rows[] = {
        {"blpcrsud", "oPos=foo(r0,r1)", "rep(3)", "", "", "", "",
         "Semi colon error in braces in line : 6 : \"oPos=foo(...)\"", 6},
        {"lpcrsud", "", "rep(3)", "foo(r0,r1)", "", "", "", "Loop rep/endrep error in line : 4 : \"rep(3)\"", 4},
        {"pcrsud", "", "", "foo(r0,r1)", "", "forgetten : \"b\"", "",
         "Parameters error in line : 6 : \"foo(r0,r1)\" forgetten : \"b\"", 6},
        {"crsud", "r0=r0+r1", "", "", "", "", "", "Incorrect condition error in line : 3 : r0=r0+r1", 3},
        {"rsud", "", "", "", "MAYBE", "", "", "Syntax error on 'MAYBE' render states in line : 7", 7},
        {"sud", "oPos=foo(r0,r1)", "", "", "", "a,b", "",
         "Problem with parameters in line : 6 : \"oPos=foo(r0,r1)\" unknown \"a,b\"", 6},
        {"sud", "oPos=foo(r0,r1)", "", "", "", "zz", "",
         "Variable undefined in line : 6 : \"oPos=foo(r0,r1)\" unknown \"zz\"", 6},
        {"sud", "oPos=foo(r0,r1)", "", "", "", "foo(r0,r1)", "",
         "Undefined function in line : 6 : \"oPos=foo(r0,r1)\" unknown \"foo(...)\"", 6},
        {"ud", "oPos=foo(r0,r1)", "", "", "", "zz", "oPos=foo(r0,r1)",
         "Something undefined in line : 6 : \"oPos=foo(r0,r1)\" unknown \"zz\"", 6},
        {"dsm", "rep(3)", "", "", "", "zz", "oPos=foo(r0,r1)",
         "Deprecated unused variable in line : 6 : \"oPos=foo(...)\" obsolete : \"zz\"", 6},
        {"sm", "rep(3)", "", "", "", "", "", "Syntax error in line : 4 : \"rep(3)\"", 4},
        {"m", "r0=r0+r1", "", "", "", "", "", "Syntax error on modifiers in line : 3 : \"r0=r0+r1\"", 3},
        {"", "nowhere", "", "", "", "", "", "Syntax error on modifiers in line : -1 : \"nowhere\"", -1},
    };
    std::string windows = crlf(kScript);
    for (const char* script : {kScript, windows.c_str()}) {
        for (const ErrorState& row : rows) {
            // A new record for each row, because flags left from the row before would trigger an
            // earlier rule.
            ShaderCompiler* c = new ShaderCompiler;
            ShaderCompiler_construct(c);
            resetShaderCompiler(c, -1);
            apply(c, row);
            char out[512];
            formatShaderErrorText(c, script, out, (int)sizeof out);
            EXPECT_STREQ(out, row.message) << row.flags;
            EXPECT_EQ(c->errorLine, row.line) << row.flags;
            releaseShaderCompiler(c);
            delete c;
        }
    }
}

TEST(ShaderErrors, MessageFitsTheCallersBuffer)
{
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    c->syntaxError = 1;
    // These 250 characters alone exceed the 128-byte buffer, and they do not occur in the script,
    // so the line is -1.
    std::string statement(250, 'x');
    copyShaderText(c->errorText, kShaderErrorTextSize, statement.c_str());
    char out[128];
    // Filled with a nonzero byte so that a missing terminator would show: the length must be
    // exactly 127, leaving the last byte for the zero.
    memset(out, 0x7f, sizeof out);
    formatShaderErrorText(c, kScript, out, (int)sizeof out);
    EXPECT_EQ(strlen(out), 127u);
    EXPECT_EQ(std::string(out, 26), "Syntax error in line : -1 ");
    releaseShaderCompiler(c);
    delete c;
}

// The parser stores `A+=B` as `A=A+B`, so the text must be folded back before it can be found in
// the script. That is done when the whole left side is repeated right after the "=" and an
// operator follows: R0.X=R0.X+1 gives R0.X+=1. X=Y+Z, A=-A and an empty left side stay unchanged.
TEST(ShaderErrors, CompoundAssignmentRewrite)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"A=A+B", "A+=B"}, {"A=A-B*C", "A-=B*C"}, {"X=Y+Z", "X=Y+Z"}, {"A=-A", "A=-A"},
        {"=A+B", "=A+B"},  {"A=", "A="},          {"A=B", "A=B"},     {"R0.X=R0.X+1", "R0.X+=1"},
    };
    char out[64];
    for (const auto& k : cases) {
        restoreCompoundAssignment(k.text, out, (int)sizeof out);
        EXPECT_STREQ(out, k.expected) << k.text;
    }
}

// The search ignores blanks and case, tries the compound form of an assignment and skips what
// follows "#".
TEST(ShaderErrors, FindScriptLine)
{
    const char* text =
        "[SHADER]\n"          // 0
        "col = col + tex;\n"  // 1
        "x -= y;\n"           // 2
        "r0 = foo(a,\n"       // 3
        "\n"                  // 4
        "  b);\n"             // 5
        "w = 1; # r9 = 2\n"   // 6
        "Lower = Case;\n";    // 7
    struct Case {
        const char* needle;
        int line;
    } cases[] = {
        {"col=col+tex", 1}, {"x=x-y", 2},  // written compound in the text
        {"r0=foo(a,b)", 3},                // joined with the previous non-empty line
        {"r9", -1},                        // after "#"
        {"lower=case", 7},  {"[shader]", 0}, {"absent", -1}, {"", 0},
    };
    std::string windows = crlf(text);
    for (const char* t : {text, windows.c_str()})
        for (const auto& k : cases) EXPECT_EQ(findScriptLineOfText(t, k.needle), k.line) << k.needle;
    // A line longer than 256 characters ends the search.
    std::string longLines = "a\n" + std::string(300, 'z') + "\nneedle\n";
    EXPECT_EQ(findScriptLineOfText(longLines.c_str(), "needle"), -1);
    EXPECT_EQ(findScriptLineOfText(longLines.c_str(), "a"), 0);
}

}  // namespace
