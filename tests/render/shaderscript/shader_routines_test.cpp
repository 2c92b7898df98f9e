// [FUNCTIONS], [PSFUNCTIONS] and [MACROS]: the records, the GLSL function of
// a routine, the inline expansions of routines and macros.
#include "shader_test_util.h"

namespace {

using shadertest::joined;
using shadertest::lines;
using shadertest::Translation;

TEST(ShaderRoutines, Records)
{
    struct Case {
        const char* text;  // a lowered [FUNCTIONS] body
        const char* name;
        const char* parameters;
        int types[4];
        int returnType;
    } cases[] = {
        {"vector3f(vector3a,floatb){a\n}\n", "f", "a,b", {3, 1, 0, 0}, 3},
        {"float4g(float4x){x\n}\n", "g", "x", {4, 0, 0, 0}, 1},  // "float4" gives 1, its float test matching
        {"vec4h(iofloat3k,iovec2m){k\n}\n", "h", "k,m", {7, 6, 0, 0}, 4},
        {"vec2i(){r0\n}\n", "i", "", {0, 0, 0, 0}, 2},
        {"j(a){a\n}\n", "j", "a", {0, 0, 0, 0}, 4},
        // A type word inside a name is the name's, not the type's.
        {"vec4myfloatfunc(vec3floaty){floaty\n}\n", "myfloatfunc", "floaty", {3, 0, 0, 0}, 4},
    };
    for (const Case& k : cases) {
        Translation t;
        parseShaderFunctions(t.c, k.text);
        ASSERT_EQ(t.c->shaderFunctionCount, 1) << k.text;
        const ShaderFunction& f = t.c->shaderFunctions[0];
        EXPECT_STREQ(f.name, k.name) << k.text;
        EXPECT_STREQ(f.parameters, k.parameters) << k.text;
        for (int i = 0; i < 4; i++) EXPECT_EQ(f.parameterTypes[i], k.types[i]) << k.text << i;
        EXPECT_EQ(f.returnType, k.returnType) << k.text;
        EXPECT_FALSE(t.anyError()) << k.text;
    }
    Translation two;
    parseShaderFunctions(two.c, "vec4a(vec4p){p\n}\nvec3b(vec3q){q=q*2.0\nq\n}\n");
    ASSERT_EQ(two.c->shaderFunctionCount, 2);
    EXPECT_STREQ(two.c->shaderFunctions[1].name, "b");
    EXPECT_STREQ(two.c->shaderFunctions[1].body, "q=q*2.0\nq\n");
    EXPECT_STREQ(two.c->shaderFunctions[1].signature, "vec3b(vec3q)");
    parsePixelShaderFunctions(two.c, "vec4c(vec4p){p\n}\n");
    EXPECT_EQ(two.c->pixelFunctionCount, 1);
    EXPECT_EQ(findPixelFunction(two.c, "c(r0)"), 0);
    EXPECT_EQ(findPixelFunction(two.c, "a(r0)"), -1);

    Translation macros;
    parseShaderMacros(macros.c, "mac(a,b){r0=a+b\nr0\n}twice(v){v\n}");
    ASSERT_EQ(macros.c->macroList.count, 2);
    EXPECT_STREQ(macros.c->macroList.head->macro.name, "mac");
    EXPECT_STREQ(macros.c->macroList.head->macro.parameters, "a,b");
    EXPECT_STREQ(macros.c->macroList.head->macro.body, "r0=a+b\nr0\n");
    EXPECT_STREQ(macros.c->macroList.tail->macro.name, "twice");
}

TEST(ShaderRoutines, RecordLimits)
{
    struct Case {
        std::string text;
        const char* errorText;
    } cases[] = {
        {"vec4f(vec4a,vec4b,vec4c,vec4d,vec4e){a\n}\n", "vec4f(vec4a,vec4b,vec4c,vec4d,vec4e)"},
        {"vec4noparameters{a\n}\n", "vec4noparameters"},
        {"{a\n}\n", "{"},
    };
    for (const Case& k : cases) {
        Translation t;
        parseShaderFunctions(t.c, k.text.c_str());
        EXPECT_EQ(t.c->syntaxError, 1) << k.text;
        EXPECT_STREQ(t.c->errorText, k.errorText) << k.text;
    }
    // A 25th routine is refused, the 24 before it are kept.
    std::string many;
    for (int i = 0; i < 25; i++) many += "vec4f" + std::to_string(i) + "(vec4p){p\n}\n";
    Translation t;
    parseShaderFunctions(t.c, many.c_str());
    EXPECT_EQ(t.c->shaderFunctionCount, kShaderFunctionLimit);
    EXPECT_EQ(t.c->syntaxError, 1);
    EXPECT_STREQ(t.c->errorText, "vec4f24(vec4p)");
}

std::vector<std::string> translated(Translation& t, const char* text)
{
    parseShaderFunctions(t.c, text);
    clearLineList(&t.list);
    translateShaderFunction(t.c, &t.c->shaderFunctions[t.c->shaderFunctionCount - 1], &t.list);
    return lines(t.list);
}

TEST(ShaderRoutines, GlslFunctions)
{
    struct Case {
        const char* text;
        const char* lines;
    } cases[] = {
        {"vec4lit(vec3n,iofloatk){t=n|n\nk=t.x\nt\n}\n",
         "vec4 lit(vec3 n,inout float k)\n{\nvec4 r0;\nvec4 r1;\n\nr1.x = dot(n.xyz,n.xyz);\nr0 = r1.xxxx;\n"
         "k = r0.x;\nreturn r0;\n}\n"},
        {"vec3one(){r0.xyz=trigo_cst.zzz\nr0.xyz\n}\n",
         "vec3 one()\n{\nvec4 r0;\n\nr0.xyz = trigo_cst.zzz;\nreturn r0.xyz;\n}\n"},
        // A routine that works through its inout parameter still closes.
        {"floatscale(iovec3p){p=p*2.0\n}\n", "void scale(inout vec3 p)\n{\n\np = p * 2.0;\n}\n"},
        {"floatf(floatx){#if(x>0.5)\nx=0.5\n#endif\nx\n}\n",
         "float f(float x)\n{\n\nif (x>0.5)\n{\nx = 0.5;\n}\nreturn x;\n}\n"},
        {"vec2g(vec2m){rep(2)\nm.x=m.x*0.5\nendrep\nm\n}\n",
         "vec2 g(vec2 m)\n{\n\nfor (int a0=0;a0<2;a0++)\n{\nm.x = m.x * 0.5;\n}\nreturn m;\n}\n"},
    };
    for (const Case& k : cases) {
        Translation t;
        EXPECT_EQ(joined(translated(t, k.text)), k.lines) << k.text;
        EXPECT_FALSE(t.anyError()) << k.text << " " << t.c->errorText;
        EXPECT_EQ(t.c->highLevelStatements, 0);  // the statement mode is off again
        EXPECT_EQ(t.c->routineBody, 0);
    }
    // A result that is an expression, not an operand.
    Translation expression;
    translated(expression, "floatf(floatx){x.x*2.0\n}\n");
    EXPECT_EQ(expression.c->syntaxError, 1);
    EXPECT_STREQ(expression.c->errorText, "x.x*2.0");
    // A loop that does not close.
    Translation loop;
    translated(loop, "floatf(floatx){rep(2)\nx=x\nx\n}\n");
    EXPECT_EQ(loop.c->loopError, 1);
}

TEST(ShaderRoutines, InlineExpansions)
{
    {
        // Two arguments become two moves into the parameters before the body.
        Translation t;
        t.declare({"a", "b"});
        parseShaderFunctions(t.c, "vec4add(vec4p,vec4q){s=p+q\ns\n}\n");
        clearLineList(&t.list);
        resetTempStrings();
        std::string result = inlineShaderFunctionCall(t.c, &t.c->shaderFunctions[0], "a,b.xyzw", &t.list);
        EXPECT_EQ(joined(lines(t.list)), "r3 = r0\nr4 = r1.xyzw\nr2 = r3 + r4\n");
        EXPECT_EQ(result, "r2");
        EXPECT_FALSE(t.anyError());
        EXPECT_EQ(t.c->routineBody, 0);
        EXPECT_EQ(t.c->localScope, 0);
    }
    {
        Translation t;
        t.declare({"a"});
        parseShaderMacros(t.c, "twice(v){y.xy=v*2.0\ny.xy\n}");
        std::string result;
        EXPECT_EQ(joined(t.expression("twice(a.xy)", "r3.xy", &result)), "r1.xy = r0.xy * 2.0\n");
        EXPECT_EQ(result, "r1.xy");
        EXPECT_FALSE(t.anyError());
        // An argument that is an expression keeps its grouping.
        releaseAllTempRegisters(t.c);  // as after each statement
        EXPECT_EQ(joined(t.expression("twice(a.xy+a.xy)", "r3.xy", &result)),
                  "r2.xy = r0.xy + r0.xy\nr1.xy = r2.xy * 2.0\n");
        EXPECT_EQ(result, "r1.xy");
    }
    {
        Translation t;
        t.declare({"a"});
        parseShaderMacros(t.c, "pair(v,w){v\n}");
        t.expression("pair(a)", "r3", nullptr);
        EXPECT_EQ(t.c->parametersError, 1);
        EXPECT_STREQ(t.c->undefinedNameText, "forgetten : \"w\"");
    }
    {
        // A macro that expands itself ends with an error, not a crash.
        Translation t;
        t.declare({"a"});
        parseShaderMacros(t.c, "loop(v){y=loop(v)\ny\n}");
        t.expression("loop(a)", "r3", nullptr);
        EXPECT_EQ(t.c->syntaxError, 1);
        EXPECT_EQ(t.c->macroDepth, 0);
        // Twice in its body: the failed expansion stops there instead of
        // expanding each call again down to the nesting limit.
        Translation twice;
        twice.declare({"a"});
        parseShaderMacros(twice.c, "fork(v){y=fork(v)+fork(v)+fork(v)+fork(v)\ny\n}");
        twice.expression("fork(a)", "r3", nullptr);
        EXPECT_EQ(twice.c->syntaxError, 1);
        EXPECT_LT(twice.list.count, 64);
    }
}

}  // namespace
