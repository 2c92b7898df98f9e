// Deliberate errors, one for each rule of the compile message, through
// compileShaderScript and formatShaderErrorText, in LF and CRLF texts.
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;

// Expects text with bare "\n" endings: a "\r" goes in front of each "\n" unconditionally, so text
// that is already CRLF would get a second one.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

TEST(ShaderMessages, EveryRule)
{
    // The two head lines are rows 0 and 1, because the messages count rows from zero: a statement
    // right after a section header is reported as 3. The render state message gives 2, the row of
    // its header. Quoted statements come back with their spaces removed.
    const std::string head = "[TECHNIQUE]\n[PASS0]\n";
    // The name "ghost" is assigned nowhere and "later" is assigned one statement too late, and the
    // two get different messages. Only the unused variable case compiles, so a message alone does
    // not mean failure.
    struct Case {
        std::string text;
        bool compiles;
        const char* message;
    } cases[] = {
        {head + "[FUNCTIONS]\nvec4 f(vec4 p)\n{\n p;\n}\n", false,
         "Semi colon error in braces in line : 3 : \"f(...)\""},
        {head + "[POSITION]\nrep(2);\noPos = iPos;\n", false, "Loop rep/endrep error in line : 3 : \"rep(2)\""},
        {head + "[FUNCTIONS]\nvec4 f(vec4 p, vec4 q)\n{\n p;\n};\n[POSITION]\noPos = f(iPos);\n", false,
         "Parameters error in line : 8 : \"f(iPos)\" forgetten : \"q\""},
        {head + "[POSITION]\nif (iPos) { oPos = iPos; }\n", false, "Incorrect condition error in line : 3 : if(iPos)"},
        {head + "[RENDER_STATE]\nBlend Sideways\n", false, "Syntax error on 'SIDEWAYS' render states in line : 2"},
        {head + "[POSITION]\noPos = a,b;\n", false,
         "Problem with parameters in line : 3 : \"oPos=a,b\" unknown \"a,b\""},
        {head + "[POSITION]\noPos = ghost;\n", false,
         "Variable undefined in line : 3 : \"oPos=ghost\" unknown \"ghost\""},
        {head + "[POSITION]\noPos = nosuch(0, iPos.xy);\n", false,
         "Undefined function in line : 3 : \"oPos=nosuch(0,iPos.xy)\" unknown \"nosuch(...)\""},
        {head + "[POSITION]\noPos = later;\nlater = iPos;\n", false,
         "Something undefined in line : 3 : \"oPos=later\" unknown \"later\""},
        {head + "[POSITION]\nt = iPos;\noPos = iPos;\n", true,
         "Deprecated unused variable in line : 3 : \"t=iPos\" obsolete : \"t\""},
        {head + "[POSITION]\noPos iPos;\n", false, "Syntax error in line : 3 : \"oPosiPos\""},
        {head + "[POSITION]\noPos.xx = iPos;\n", false, "Syntax error on modifiers in line : 3 : \"oPos.xx=iPos\""},
    };
    for (const Case& k : cases) {
        // Both endings must give the same message, so a "\r" may neither shift the row number nor
        // show up in the quoted statement.
        for (bool windows : {false, true}) {
            Compiled r(windows ? crlf(k.text) : k.text);
            EXPECT_EQ(r.ok, k.compiles) << k.text;
            EXPECT_EQ(r.message(), k.message) << (windows ? "CRLF " : "LF ") << k.text;
        }
    }
}

}  // namespace
