// The expression core: the operator passes and their grouping, the additive
// chains, division, products, dot and cross, the matrix products, the
// constructors, routine calls and the built-in call path.
#include "render/shaderscript/shader_builtins.h"
#include "shader_test_util.h"

namespace {

using shadertest::joined;
using shadertest::Translation;

// a, b, c, d are the variables r0 to r3.
struct Variables : Translation {
    // The declaration order fixes the registers. The destination r3 used in the cases below is
    // therefore also the variable d, and the first temporary an expression can take is r4, as in
    // r4.x = r1 * r2 for a/b*c.
    Variables() { declare({"a", "b", "c", "d"}); }
};

TEST(ShaderExpressions, Rules)
{
    // lines holds the statements written, each followed by a newline, and result names the operand
    // that holds the value afterwards. The result can be narrower than the destination (r3.xy for
    // a.xy+b.xy), an operand that needed no statement (-r0), the text "null" for an empty
    // expression, or empty after a failure.
    struct Case {
        const char* expression;
        const char* destination;
        const char* lines;
        const char* result;
    } cases[] = {
        // The leftmost operator binds loosest: the right part is one operand.
        {"a-b-c", "r3", "r3 = r0\nr3 = r3 - r1\nr3 = r3 - r2\n", "r3"},
        {"a-b+c", "r3", "r3 = r0\nr3 = r3 - r1\nr3 = r3 + r2\n", "r3"},
        {"a/b*c", "r3", "r4.x = r1 * r2\nr3 = r0 / r4.x\n", "r3"},
        {"a*b/c", "r3", "r4 = r1 / r2\nr3 = r0 * r4\n", "r3"},
        {"(a+b)", "r3", "r3 = r0 + r1\n", "r3"},
        {"a+b", "r3", "r3 = r0 + r1\n", "r3"},
        {"a.xy+b.xy", "r3", "r3.xy = r0.xy + r1.xy\n", "r3.xy"},
        {"", "r3", "", "null"},
        {"-a", "r3", "", "-r0"},  // a negated term is an operand
        {"a*45", "r3", "r3 = r0 * 45.0\n", "r3"},
        {"a*4.0", "r3", "r3 = r0 * 4.0\n", "r3"},
        {"a*4", "r3", "r3 = r0 * 4.0\n", "r3"},
        {"a.x*b.x", "r3", "r3.x = r0.x * r1.x\nr3 = r3.xxxx\n", "r3"},
        {"a.xy*2.0", "r3", "r3.xy = r0.xy * 2.0\n", "r3.xy"},
        {"a*b.xy", "r3.xy", "r3.xy = r0.xy * r1.xy\n", "r3.xy"},
        {"a.xy/b.z", "r3", "r3.xy = r0.xy / r1.z\n", "r3.xy"},
        {"a.xy/b.z", "r3.z", "r3.z = r0.xy / r1.z\n", "r3.z"},
        {"a|b", "r3", "r4.x = dot(r0.xyz,r1.xyz)\nr3 = r4.xxxx\n", "r3"},
        {"a|b", "r3.w", "r3.w = dot(r0.xyz,r1.xyz)\n", "r3.w"},
        {"a^b", "r3", "r3.xyz = cross( r0.xyz , r1.xyz )\nr3.w = 0.0\n", "r3"},
        // The matrix products put the matrix first.
        {"a*4M", "r3", "r3 = M * r0\n", "r3"},
        {"a*4M", "r0", "r4 = M * r0\n", "r4"},  // into the vector itself: a new temporary
        {"a*3M", "r3", "r3 = vec4(r0.xyz,0.0)\nr3 = M  * r3\nr3.w = 0.0\n", "r3"},
        {"a*2M", "r3", "r3.xy = r0.xy\nr3.zw = vec2(0.0,0.0)\nr3 = M  * r3\nr3.zw = vec2(0.0,0.0)\n", "r3"},
        {"(a+b)*4PALETTE[2]", "r3", "r4 = r0 + r1\nr3 = PALETTE[2] * r4\n", "r3"},
        // Constructors.
        {"vec4(a.x,b.y,c.z,1)", "r3", "r3 = vec4( r0.x, r1.y, r2.z,1.0 )\n", "r3"},
        {"vec3(a.x,b.y,0)", "r3", "r3.xyz = vec3( r0.x, r1.y, 0.0 )\n", "r3.xyz"},
        {"vector2(a.x+b.x,c.y*d.y)", "r3", "r4.x = r0.x + r1.x\nr5.x = r2.y * r3.y\nr3.xy = vec2( r4.x, r5.x )\n",
         "r3.xy"},
        {"vec3(a.x,b.y)", "r3", "", ""},
        {"mat4(a.x,b.x,c.x,d.x)", "m",
         "mat4 m = mat4( r0.x, r1.x, r2.x, r3.x, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 )\n", "m"},
        {"mat4()", "m",
         "mat4 m = mat4( 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 )\n", "m"},
        {"float(a.y)", "r3.x", "r3.x = float( r0.y )\n", "r3.x"},
    };
    for (const Case& k : cases) {
        // A translation of its own for each case, so that the error flags read below and the
        // numbering of the temporaries come from this expression alone.
        Variables t;
        std::string result;
        EXPECT_EQ(joined(t.expression(k.expression, k.destination, &result)), k.lines) << k.expression;
        EXPECT_EQ(result, k.result) << k.expression;
        // One case has to fail: a three-component constructor given two components, which leaves
        // no line and an empty result. Checking the flag for the other cases too catches an error
        // raised while the text happens to be right.
        bool expectError = strcmp(k.expression, "vec3(a.x,b.y)") == 0;
        EXPECT_EQ(t.anyError(), expectError) << k.expression;
    }
}

TEST(ShaderExpressions, Flags)
{
    // syntax and modifier are the expected values of two separate error flags. The row that puts
    // a.x into r3.xyz is the permitted counterpart of its neighbour: one component may go into
    // three, but a.xyz does not fit into r3.x.
    struct Case {
        const char* expression;
        const char* destination;
        int syntax, modifier;
    } cases[] = {
        {"a", "r3.xyzwx", 0, 1},                       // a destination swizzle of five letters
        {"a+b.xy", "r3", 0, 1},                        // operands of different widths
        {"a.xyz", "r3.x", 0, 1},                       // wider than the destination
        {"a.x", "r3.xyz", 0, 0}, {"a=b", "r3", 1, 0},  // an assignment inside an expression
        {"(a+b", "r3", 1, 0},    {"a.xyz*b.xy", "r3", 0, 1},
    };
    for (const Case& k : cases) {
        Variables t;
        t.expression(k.expression, k.destination, nullptr);
        EXPECT_EQ(t.c->syntaxError, k.syntax) << k.expression;
        EXPECT_EQ(t.c->modifierError, k.modifier) << k.expression;
    }
    // An expression longer than an expression may be.
    Variables t;
    // The text starts at 1 character and grows by 2 with each term. At 299 the loop runs once
    // more, so it ends at 301.
    std::string longText = "a";
    while (longText.size() < 300) longText += "+a";
    t.expression(longText.c_str(), "r3", nullptr);
    EXPECT_EQ(t.c->syntaxError, 1);
}

TEST(ShaderExpressions, TemporariesRunOut)
{
    // Each level of a.x*(...) takes a temporary: 33 levels need more than
    // there are, and the statement fails instead of writing "r-1".
    Variables t;
    std::string text = "a.x";
    // Each turn adds the five characters of a.x*( and a closing bracket, so 33 turns give 3 + 33 *
    // 6 = 201 characters. The assertion below keeps the text within 255, so that the syntax error
    // does not come from the length.
    for (int i = 0; i < 33; i++) text = "a.x*(" + text + ")";
    ASSERT_LE(text.size(), 255u);
    std::vector<std::string> out = t.expression(text.c_str(), "r3", nullptr);
    EXPECT_EQ(t.c->syntaxError, 1);
    for (const std::string& line : out) EXPECT_EQ(line.find("r-1"), std::string::npos) << line;
}

TEST(ShaderExpressions, RoutineCalls)
{
    Variables t;
    // The record must exist before a reference to it is taken, so the table is reserved first. The
    // reference is used again in the loop further down, which copies the same routine into another
    // compiler's table.
    shaderTableReserve(t.c->shaderFunctions, 1);
    ShaderFunction& f = t.c->shaderFunctions[0];
    strcpy(f.name, "lit");
    strcpy(f.parameters, "n,k");
    // The type numbers act as component counts here: 3 goes with a.xyz and 1 with b.x, and a
    // return type of 3 turns the destination r3 into r3.xyz. A destination that has its own
    // swizzle, such as r3.xy, keeps it.
    f.parameterTypes[0] = 3;
    f.parameterTypes[1] = 1;
    f.returnType = 3;
    t.c->shaderFunctionCount = 1;
    std::string result;
    EXPECT_EQ(joined(t.expression("lit(a.xyz,b.x)", "r3", &result)), "r3.xyz = lit(r0.xyz,r1.x)\n");
    EXPECT_EQ(result, "r3");
    // An argument that is itself an expression is worked out first, into a temporary as wide as
    // its parameter (r4.xyz). The call then names that temporary.
    EXPECT_EQ(joined(t.expression("lit(a.xyz*2.0,b.x)", "r3.xy", &result)),
              "r4.xyz = r0.xyz * 2.0\nr3.xy = lit(r4.xyz,r1.x)\n");
    EXPECT_FALSE(t.anyError());

    struct Failure {
        const char* call;
        const char* unknown;
    } failures[] = {
        {"lit(a.xyz)", "forgetten : \"k\""},
        {"lit(a.xyz,ghost)", "unknown : \"ghost\""},
        {"lit(a.xyz,b.x,c)", "unexpected : \"c\""},
    };
    // The calls fail for a missing, an unknown and a surplus argument in turn. One text names the
    // argument at fault, and the other keeps the whole call.
    for (const Failure& k : failures) {
        Variables v;
        shaderTableReserve(v.c->shaderFunctions, 1);
        v.c->shaderFunctions[0] = f;
        v.c->shaderFunctionCount = 1;
        EXPECT_EQ(joined(v.expression(k.call, "r3", nullptr)), "") << k.call;  // nothing is written
        EXPECT_EQ(v.c->parametersError, 1) << k.call;
        EXPECT_STREQ(v.c->undefinedNameText, k.unknown) << k.call;
        EXPECT_STREQ(v.c->parametersErrorText, k.call) << k.call;
    }
}

// A built-in row as the next rows will be: its call sees the prepared arguments.
std::vector<std::string> seen;
const char* recordArguments(ShaderBuiltinCall* call)
{
    // The arguments are copied into strings, so they can be compared after the call has returned.
    // The format below has room for the destination and the first argument only, which is why a
    // row with two arguments still writes r3 = probe( a.x ).
    seen.assign(call->arguments, call->arguments + call->argumentCount);
    emitBuiltinLine(call, "%s = probe( %s )");
    return nullptr;
}
const char* const kProbeFormats[] = {"%s = probe( %s, %s )", nullptr};

TEST(ShaderExpressions, BuiltinCallPath)
{
    // A call that no row takes is resolved whole as an operand.
    {
        Variables t;
        EXPECT_EQ(findShaderBuiltin(t.c, "nosuch(0,a.xy)"), nullptr);
        std::string result;
        EXPECT_EQ(joined(t.expression("nosuch(0,a.xy)", "r3", &result)), "");
        EXPECT_EQ(t.c->syntaxError, 1);  // a name nothing declares
    }
    // The number after the form is the argument count the row needs, so one argument is refused
    // here. The list form hands its arguments over as they were written: b stays b, where the
    // operand row makes r1 of it.
    ShaderBuiltin list = {"probe", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, recordArguments};
    ShaderBuiltin formats = {"probe", kBuiltinMatchCall,   kBuiltinFormList, 2,
                             0,       kBuiltinEveryTarget, {kProbeFormats},  nullptr};
    // The argument is resolved to an operand before the row sees it. An expression goes into a
    // temporary with the destination's swizzle: for r3.xy, a.x+b.x is written to r4.xy first.
    ShaderBuiltin operand = {"probe", kBuiltinMatchCall, kBuiltinFormOperand, 1, 1, kBuiltinEveryTarget,
                             {},      recordArguments};
    // The text is split at the commas outside inner brackets, so probe(a,f(b,c),d) has three
    // arguments and f(b,c) stays whole.
    ShaderBuiltin comma = {"probe", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget,
                           {},      recordArguments};
    struct Case {
        const ShaderBuiltin* row;
        const char* text;
        const char* destination;
        const char* lines;
        std::vector<std::string> arguments;
        int syntax, parameters;
    } cases[] = {
        {&list, "probe(a.x,b)", "r3", "r3 = probe( a.x )\n", {"a.x", "b"}, 0, 0},
        {&formats, "probe(a.x,b)", "r3", "r3 = probe( a.x, b )\n", {}, 0, 0},
        {&list, "probe(a.x)", "r3", "", {}, 1, 1},
        {&list, "probe()", "r3", "", {}, 1, 1},
        {&operand, "probe(a.x+b.x)", "r3.xy", "r4.xy = r0.x + r1.x\nr3.xy = probe( r4.xy )\n", {"r4.xy"}, 0, 0},
        {&operand, "probe(b)", "r3", "r3 = probe( r1 )\n", {"r1"}, 0, 0},
        {&operand, "probe()", "r3", "", {}, 1, 1},
        {&comma, "probe(a,f(b,c),d)", "r3", "r3 = probe( a )\n", {"a", "f(b,c)", "d"}, 0, 0},
        {&comma, "probe(a,b)", "r3", "", {}, 1, 0},
    };
    for (const Case& k : cases) {
        Variables t;
        // seen is shared by all cases. A call refused before its translate function runs does not
        // touch it, so without this line the arguments of an earlier case would be compared.
        seen.clear();
        char d[kShaderOperandSize];
        strcpy(d, k.destination);
        resetTempStrings();
        // The row is passed in directly rather than looked up by name, because these rows exist
        // only in this test.
        translateShaderBuiltinRow(t.c, k.row, k.text, d, &t.list);
        EXPECT_EQ(joined(shadertest::lines(t.list)), k.lines) << k.text;
        // The row that works from formats has no translate function, so nothing fills seen for it.
        if (k.row->translate) {
            EXPECT_EQ(seen, k.arguments) << k.text;
        }
        EXPECT_EQ(t.c->syntaxError, k.syntax) << k.text;
        EXPECT_EQ(t.c->parametersError, k.parameters) << k.text;
        if (k.parameters) {
            EXPECT_STREQ(t.c->parametersErrorText, k.text);
        }
    }
}

}  // namespace
