// Section bodies: reading up to the next header, the compound-assignment
// rewrite, the routine-section brace check and the enclosing signature; the
// brace normalisation and the structured lowering of conditionals.
#include <cstdlib>

#include "shader_test_util.h"

namespace {

using shadertest::Translation;

std::string take(char* text)
{
    std::string out = text ? text : "(null)";
    free(text);
    return out;
}

TEST(ShaderSectionReading, CodeSections)
{
    struct Case {
        const char* text;
        const char* body;       // the lowered text
        const char* rest;       // the text the cursor stops at
        const char* errorText;  // a syntax error's text, or ""
    } cases[] = {
        // The cursor stops after the last statement; the driver reads the header next.
        {"a=b; c+=d;\n[END]\n", "a=b\nc=c+d\n", "\n[END]\n", ""},
        {"  out . x = in . y ;\n[SHADER]\n", "out.x=in.y\n", "\n[SHADER]\n", ""},
        {"a=b;;c=d;\n", "a=b\n\nc=d\n", "\n", ""},  // an empty statement stays an empty line
        {"a=b;\r\n\tc = d;\r\n[END]\r\n", "a=b\nc=d\n", "\r\n[END]\r\n", ""},
        {"a=b;\n", "a=b\n", "\n", ""},
        // A statement that no ";" ends is not dropped without a word.
        // (the lowering then gives no text: the general error is set).
        {"a=b;\noPos = iPos\n[SHADER]\nOut=Diffuse;\n", "(null)", "[SHADER]\nOut=Diffuse;\n", "oPos=iPos"},
        {"a=b;\nOut = Diffuse\n", "(null)", "\nOut = Diffuse\n", "Out=Diffuse"},
    };
    for (const Case& k : cases) {
        Translation t;
        int cursor = 0;
        EXPECT_EQ(take(readSectionBody(t.c, k.text, &cursor)), k.body) << k.text;
        EXPECT_STREQ(k.text + cursor, k.rest) << k.text;
        EXPECT_STREQ(t.c->errorText, k.errorText) << k.text;
        EXPECT_EQ(t.c->syntaxError, k.errorText[0] ? 1 : 0) << k.text;
    }
    // A statement longer than a statement may be.
    Translation t;
    std::string text = "x=" + std::string(300, 'a') + ";\ny=b;\n";
    int cursor = 0;
    take(readSectionBody(t.c, text.c_str(), &cursor));
    EXPECT_EQ(t.c->syntaxError, 1);
    EXPECT_EQ(std::string(t.c->errorText), text.substr(0, 255));
}

TEST(ShaderSectionReading, CompoundAssignments)
{
    struct Case {
        const char* in;
        const char* out;
        bool conditionError;
    } cases[] = {
        {"lighted+=max(col,zero);", "lighted=lighted+max(col,zero);", false},
        {"a*=b+c;", "a=a*(b+c);", false},
        {"a*=b;", "a=a*b;", false},
        {"x-=a+b;", "x=x-(a+b);", false},
        {"x/=a*b;", "x=x/(a*b);", false},
        {"x/=a;", "x=x/a;", false},
        {"x+=a-b;", "x=x+a-b;", false},
        {"if(x>0){a*=2;", "if(x>0){a=a*2;", false},
        {"}else{a+=1;", "}else{a=a+1;", false},
        {"if(a>b)x+=1;", "if(a>b)x=x+1;", false},
        {"a=b;c;", "a=b;c;", false},
        {"if(a>b{x+=1;", "if(a>b{x=if(a>b{x+1;", true},  // no if-prefix without its ")"
    };
    for (const Case& k : cases) {
        Translation t;
        EXPECT_EQ(take(rewriteCompoundAssignments(t.c, k.in)), k.out) << k.in;
        EXPECT_EQ(t.c->conditionError, k.conditionError ? 1 : 0) << k.in;
    }
}

TEST(ShaderSectionReading, RoutineSections)
{
    {
        Translation t;
        const char* text = "vec3 lit(vec3 n, iofloat k)\n{\n r0 = n;\n r0;\n};\n[TECHNIQUE]\n";
        int cursor = 0;
        EXPECT_EQ(take(readFunctionsSectionBody(t.c, text, &cursor)), "vec3lit(vec3n,iofloatk){r0=n\nr0\n}\n");
        EXPECT_STREQ(text + cursor, "[TECHNIQUE]\n");
        EXPECT_STREQ(t.c->functionHeadText, "lit(vec3n,iofloatk)");
    }
    {
        // A closing brace alone on its line: the read fails and names the routine.
        Translation t;
        const char* text = "vec4 a(vec4 p)\n{\n p;\n};\nvec4 second(vec4 q, float s)\n{\n q;\n}\n";
        int cursor = 0;
        EXPECT_EQ(readFunctionsSectionBody(t.c, text, &cursor), nullptr);
        EXPECT_STREQ(t.c->errorText, "second(vec4q,floats)");
    }
    {
        // A routine on one line.
        Translation t;
        int cursor = 0;
        EXPECT_EQ(take(readFunctionsSectionBody(t.c, "float f(float x) { x; };\n", &cursor)), "floatf(floatx){x\n}\n");
    }
}

TEST(ShaderSectionReading, EnclosingSignature)
{
    const char* text = "vec4 light( vec3 n , float k )\n{\n";
    EXPECT_STREQ(findEnclosingSignature(text, (int)strlen(text) - 1), "light(vec3n,floatk)");
    EXPECT_STREQ(findEnclosingSignature(text, 20), "<Unknown space-time>");  // no ")" before it
    EXPECT_STREQ(findEnclosingSignature(text, 0), "<Unknown space-time>");
    // A name at the very start of the text keeps its first character.
    EXPECT_STREQ(findEnclosingSignature("f(a,b){", 6), "f(a,b)");
}

TEST(ShaderLowering, BraceNormalisation)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"if(a>b)x=1;elsex=2;", "if(a>b){x=1;}else{x=2;}"},
        {"if(Out.a<0.0625)discard;", "if(Out.a<0.0625){discard;}"},
        {"if(a>b){x=1;}else{x=2;}", "if(a>b){x=1;}else{x=2;}"},
        {"if(a>b){x=1;}elsex=2;", "if(a>b){x=1;}else{x=2;}"},
        {"}elseif(e){x=1;}", "}else{if(e){x=1;}"},
        {"a=b;", "a=b;"},
    };
    for (const Case& k : cases) EXPECT_EQ(take(normaliseIfElseBraces(k.in)), k.out) << k.in;
}

TEST(ShaderLowering, StructuredForm)
{
    struct Case {
        const char* in;
        const char* out;
        const char* errorText;  // the incorrect condition, or ""
    } cases[] = {
        {"if(Out.a<0.0625)discard;", "#if(Out.a<0.0625)\ndiscard\n#endif\n", ""},
        {"if(s.z>VAR.z){p=u;}else{p=u*4PROJNEARPLANE;}oPos=p*4VIEWPROJ;",
         "#if(s.z>VAR.z)\np=u\n#else\np=u*4PROJNEARPLANE\n#endif\noPos=p*4VIEWPROJ\n", ""},
        {"if(a>b){if(e<f){x=1;}}", "#if(a>b)\n#if(e<f)\nx=1\n#endif\n#endif\n", ""},
        {"while(val.x<1.0);x=x+1;endwhile;", "while(val.x<1.0)\nx=x+1\nendwhile\n", ""},
        {"rep(3);x=x+1;endrep;", "rep(3)\nx=x+1\nendrep\n", ""},
        {"a=b;}", "a=b\n}", ""},  // a brace with no open conditional is kept
        {"if(a){x=1;}", "#if(a)", "if(a)"},
        {"if((a>b){x=1;}", "#if((a>b)", "if((a>b)"},
        {"if(a>b;x=1;}", "#if(a>b;", "if(a>b;"},
        // An else directly followed by an if leaves the outer #if open.
        {"if(a>b){x=1;}elseif(e<f){x=2;}", "#if(a>b)\nx=1\n#else\n#if(e<f)\nx=2\n#endif\n", "if(a>b)"},
    };
    for (const Case& k : cases) {
        Translation t;
        EXPECT_EQ(take(lowerShaderControlFlow(t.c, k.in)), k.out) << k.in;
        EXPECT_EQ(t.c->conditionError, k.errorText[0] ? 1 : 0) << k.in;
        EXPECT_STREQ(t.c->errorText, k.errorText) << k.in;
    }
    // A general error already set: no lowered text hides it.
    Translation t;
    t.c->syntaxError = 1;
    EXPECT_EQ(lowerShaderControlFlow(t.c, "a=b;"), nullptr);
}

TEST(ShaderLowering, IncorrectConditionsEndTheCompile)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[TECHNIQUE]\n[PASS0]\n[POSITION]\nif (a) { oPos = iPos; }\n",
         "Incorrect condition error in line : 3 : if(a)"},
        {"[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\nif (iPos.x > 0.0) { oPos = iPos; } else if (iPos.y > 0.0) "
         "{ oPos = iPos; }\n",
         "Incorrect condition error in line : 4 : if(iPos.x>0.0)"},
    };
    for (const Case& k : cases) {
        shadertest::Compiled r(k.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message(), k.message);
    }
}

}  // namespace
