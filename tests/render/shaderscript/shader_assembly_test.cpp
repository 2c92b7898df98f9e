// The two assembly targets (the D3D effect's shader assembly and ARB
// programs): operands as registers, conditions lowered to the flag form, the
// control statements and the built-ins of the engine's library. Neither has
// an assembler packaged here (Mesa's ARB parser checks the ARB programs in
// shader_arb_program_test); the expected texts are derived by hand from the
// rules of each form, and the structural checks look for undeclared
// registers and high-level tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shader_test_util.h"

using shadertest::lines;
using Lines = std::vector<std::string>;

namespace {

enum class Asm { D3D2x, D3D11, Arb };

// A record set up as the pass writers leave it for one of the assembly
// forms, with a few constants: M (a matrix, c0 to c3), B[2] (two matrices,
// c4 to c11), V (c12), L[3] (c13 to c15), and a pixel constant k.
struct AsmRecord {
    ShaderCompiler* c = new ShaderCompiler;
    TextLineList list;
    explicit AsmRecord(Asm form)
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = form == Asm::Arb ? 1 : 0;
        c->shaderModel3 = 0;
        c->highLevelShaders = form == Asm::D3D2x ? 1 : 0;
        addShaderConstant(c, "M", 1, 4, "M");
        addShaderConstant(c, "B", 1 | (2 << 16), 8, "B");
        addShaderConstant(c, "V", 2, 1, "V");
        addShaderConstant(c, "L", 2 | (3 << 16), 3, "L");
        addPixelConstant(c, "k", 1, "k");
        selectRegisterNames(c, form == Asm::Arb ? 1 : 2);
        if (form == Asm::D3D2x) {
            // vs.2.x numbers the inputs compactly: iPos v0, iDiffuse v1, iTexture0 v2.
            writeVertexProlog(c, 0, 0x10000 | 0x2 | kVertexFormatXYZ | kVertexFormatDiffuse | kVertexFormatTex0, 0x4);
            clearLineList(&c->programText);
        }
        c->currentList = &list;
    }
    ~AsmRecord()
    {
        clearLineList(&list);
        releaseShaderCompiler(c);
        delete c;
    }
    AsmRecord(const AsmRecord&) = delete;
    AsmRecord& operator=(const AsmRecord&) = delete;
    // Lowers and translates a section body; the lines written.
    Lines translate(const char* body)
    {
        clearLineList(&list);
        char* lowered = lowerShaderControlFlow(c, body);
        if (lowered) translateSectionBody(c, lowered, &list);
        free(lowered);
        return lines(list);
    }
    bool failed() const { return c->syntaxError || c->conditionError || c->loopError || c->parametersError; }
};

}  // namespace

TEST(AssemblyOperands, ConstantsAreRegistersOnD3DAndNamesOnArb)
{
    struct Case {
        const char* body;
        Lines d3d;
        Lines arb;
    };
    const Case cases[] = {
        {"r1=V;", {"mov r1,c12"}, {"MOV r1,V"}},
        {"r1=L[2];", {"mov r1,c15"}, {"MOV r1,L[2]"}},
        {"r1=L[0].xy;", {"mov r1,c13.xy"}, {"MOV r1,L[0].xyyy"}},
        // An element of a matrix array is four registers on: B[1] is c8.
        {"oPos=iPos*4B[1];",
         {"m4x4 oPos,v0,c8"},
         {"DP4 oPos.x,iPos,B[4]", "DP4 oPos.y,iPos,B[5]", "DP4 oPos.z,iPos,B[6]", "DP4 oPos.w,iPos,B[7]"}},
        {"oPos=iPos*4M;",
         {"m4x4 oPos,v0,c0"},
         {"DP4 oPos.x,iPos,M[0]", "DP4 oPos.y,iPos,M[1]", "DP4 oPos.z,iPos,M[2]", "DP4 oPos.w,iPos,M[3]"}},
        // The address register picks an element the script indexes by a value.
        {"r1=L[iPos.x];", {"mova a0.x,v0.x", "mov r1,c[13+a0.x]"}, {"ARL A0.x,iPos.x", "MOV r1,L[A0.x]"}},
        {"r1=-V.x;", {"mov r1,-c12.x"}, {"MOV r1,-V.x"}},
        // The outputs and the inputs in each target's spelling.
        {"oDiffuse=iDiffuse;", {"mov oD0,v1"}, {"MOV oDiffuse,iDiffuse"}},
        {"oTexture1=iTexture0;", {"mov oT1,v2"}, {"MOV oTexture1,iTexture0"}},
    };
    for (const Case& k : cases) {
        AsmRecord d3d(Asm::D3D2x);
        EXPECT_EQ(d3d.translate(k.body), k.d3d) << k.body;
        EXPECT_FALSE(d3d.failed()) << k.body;
        AsmRecord arb(Asm::Arb);
        EXPECT_EQ(arb.translate(k.body), k.arb) << k.body;
        EXPECT_FALSE(arb.failed()) << k.body;
    }
}

TEST(AssemblyOperands, NumbersAreDefinedRegistersOnD3DAndInlineOnArb)
{
    AsmRecord d3d(Asm::D3D2x);
    // One register per value after the named constants (c16 on), shared by
    // every use of the value; a negated number reads it negated.
    EXPECT_EQ(d3d.translate("r1=V*2.0;r2=V+2;r3.x=-2;r4=V*0.5f;"),
              (Lines{"mul r1,c12,c16", "add r2,c12,c16", "mov r3.x,-c16", "mul r4,c12,c17"}));
    EXPECT_EQ(d3d.c->assemblyLiteralCount, 2);
    TextLineList block;
    appendLineNode(&block, "vs.2.x");
    appendLineNode(&block, "dcl_position v0");
    appendLineNode(&block, "mul r1,c12,c16");
    defineAssemblyLiterals(d3d.c, &block, block.head->next);
    EXPECT_EQ(lines(block), (Lines{"vs.2.x", "dcl_position v0", "def  c16, 2.0,2.0,2.0,2.0",
                                   "def  c17, 0.5,0.5,0.5,0.5", "mul r1,c12,c16"}));
    EXPECT_EQ(d3d.c->assemblyLiteralCount, 0);
    clearLineList(&block);

    AsmRecord arb(Asm::Arb);
    EXPECT_EQ(arb.translate("r1=V*2.0;r3.x=-2;"), (Lines{"MUL r1,V,2.0", "MOV r3.x,-2.0"}));
}

TEST(AssemblyOperands, RegisterLimitsOfTheStages)
{
    // vs.1.1 binds c0 to c95: a constant or a number past them has no register.
    AsmRecord d3d(Asm::D3D11);
    addShaderConstant(d3d.c, "Far", 2 | (100 << 16), 100, "Far");  // c16 to c115
    d3d.translate("r1=Far[90];");
    EXPECT_TRUE(d3d.c->syntaxError);

    // ps.1.4 reads c0 to c7: the pixel constant k is c0, numbers take c1 on.
    AsmRecord pixel(Asm::D3D11);
    pixel.c->pixelStage = 1;
    EXPECT_EQ(pixel.translate("r0=k*0.25;"), (Lines{"mul r0,c0,c1"}));
    pixel.translate("r0=k*1.0;r0=k*2.0;r0=k*3.0;r0=k*4.0;r0=k*5.0;r0=k*6.0;");
    EXPECT_FALSE(pixel.c->syntaxError);
    pixel.translate("r0=k*7.0;");  // the eighth number
    EXPECT_TRUE(pixel.c->syntaxError);
}

// ---------------------------------------------------------------------------
// The flag form of the conditionals.

TEST(AssemblyConditions, FlagFormLowering)
{
    struct Case {
        const char* body;
        const char* lowered;
    };
    const Case cases[] = {
        // One component: blended through C.z and C.w.
        {"if(a>b){x.y=e;}else{x.y=g;}",
         "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr11.z=(e)*r11.x\nr11.w=(g)*r11.y\nx.y=r11.z+r11.w\n"},
        // "<" exchanges the sides of the select lines; a destination without
        // an else value keeps its own value there; two components use A.
        {"if(a<b)x.xy=e;",
         "r11.x=sge(b,a)\nr11.y=slt(b,a)\nr10.xy=(e)*r11.x\nr10.zw=(x.xy)*r11.y\nx.xy=r10.xy+r10.zw\n"},
        // Three components use A and B, the whole vector A and B.
        {"if(a>=b){x.xyz=e;y=f;}",
         "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10.xyz=(e)*r11.x\nr9.xyz=(x.xyz)*r11.y\nx.xyz=r10.xyz+r9.xyz\n"
         "r10=(f)*r11.x\nr9=(y)*r11.y\ny=r10+r9\n"},
        // A destination assigned twice in a block keeps its last value.
        {"if(a>b){x=e;x=f;}", "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(f)*r11.x\nr9=(x)*r11.y\nx=r10+r9\n"},
        // Marks: one line in the condition's own comparison, after the
        // blends, and the conditional ends there.
        {"if(a<b){x=1;continue;}",
         "r11.x=sge(b,a)\nr11.y=slt(b,a)\nr10=(1)*r11.x\nr9=(x)*r11.y\nx=r10+r9\nif(a<b)continue\n"},
        {"if(Out.a<0.0625)discard;", "if(Out.a<0.0625)discard\n"},
        {"if(a>=b)break;y=2;", "if(a>=b)break\ny=2\n"},
        // A mark of the else block acts where the condition fails.
        {"if(a>b){x=1;}else{break;}",
         "r11.x=sge(a,b)\nr11.y=slt(a,b)\nr10=(1)*r11.x\nr9=(x)*r11.y\nx=r10+r9\nif(a<=b)break\n"},
        // Statements around the conditional stay lines of their own.
        {"p=u;if(s.z>v.z){p=w;}o=p;",
         "p=u\nr11.x=sge(s.z,v.z)\nr11.y=slt(s.z,v.z)\nr10=(w)*r11.x\nr9=(p)*r11.y\np=r10+r9\no=p\n"},
    };
    for (const Case& k : cases) {
        AsmRecord arb(Asm::Arb);
        char* lowered = lowerShaderControlFlow(arb.c, k.body);
        ASSERT_NE(lowered, nullptr) << k.body;
        EXPECT_STREQ(lowered, k.lowered) << k.body;
        EXPECT_FALSE(arb.c->conditionError) << k.body;
        free(lowered);
    }

    // What the flag form cannot blend is an incorrect condition naming the if.
    for (const char* body : {"if(a){x=1;}", "if(a==b){x=1;}", "if(a>b){x=1;}else{y=2;}", "if(a>b){x.xyzwx=1;}",
                             "if(a>b){if(c>d){x=1;}}", "if((a>b)&&(c>d)){x=1;}"}) {
        AsmRecord arb(Asm::Arb);
        free(lowerShaderControlFlow(arb.c, body));
        EXPECT_TRUE(arb.c->conditionError) << body;
        EXPECT_EQ(std::string(arb.c->errorText).rfind("if(", 0), 0u) << body << ": " << arb.c->errorText;
    }
}

TEST(AssemblyConditions, BlendedConditionalsTranslate)
{
    const char* body = "r1=V;if(V.x>L[0].x){r1.y=L[1].y;}else{r1.y=-V.y;}oPos=r1;";
    AsmRecord d3d(Asm::D3D2x);
    Lines out = d3d.translate(body);
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    EXPECT_EQ(out, (Lines{"mov r1,c12", "sge r11.x,c12.x,c13.x", "slt r11.y,c12.x,c13.x", "mul r11.z,c14.y,r11.x",
                          "mul r11.w,-c12.y,r11.y", "add r1.y,r11.z,r11.w", "mov oPos,r1"}))
        << shadertest::joined(out);
    AsmRecord arb(Asm::Arb);
    out = arb.translate(body);
    EXPECT_FALSE(arb.failed()) << arb.c->errorText;
    EXPECT_EQ(out, (Lines{"MOV r1,V", "SGE r11.x,V.x,L[0].x", "SLT r11.y,V.x,L[0].x", "MUL r11.z,L[1].y,r11.x",
                          "MUL r11.w,-V.y,r11.y", "ADD r1.y,r11.z,r11.w", "MOV oPos,r1"}))
        << shadertest::joined(out);
}

// ---------------------------------------------------------------------------
// Loops, break and discard.

TEST(AssemblyControl, CountedLoopsOnTheExtendedForms)
{
    AsmRecord d3d(Asm::D3D2x);
    EXPECT_EQ(d3d.translate("r1=V;rep(3);r1=r1+V;if(r1.x>V.x)break;endrep;while(r1.x<V.x);r1=r1+V;endwhile;"),
              (Lines{"mov r1,c12", "rep i0", "add r1,r1,c12", "break_gt r1.x,c12.x", "endrep", "rep i1",
                     "break_ge r1.x,c12.x", "add r1,r1,c12", "endrep"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    // The integer registers are defined after the header, with the numbers.
    TextLineList block;
    appendLineNode(&block, "vs.2.x");
    d3d.c->assemblyLiteralCount = 0;
    defineAssemblyLiterals(d3d.c, &block, block.head);
    EXPECT_EQ(lines(block), (Lines{"vs.2.x", "defi  i0, 3, 0, 0, 0", "defi  i1, 255, 0, 0, 0"}));
    clearLineList(&block);

    // No loop on vs.1.1 and ARB; no continue anywhere; a break needs its loop;
    // rep counts at most 255 times.
    struct Case {
        Asm form;
        const char* body;
        bool loopError;
    };
    const Case refused[] = {
        {Asm::D3D11, "rep(3);r1=V;endrep;", true},
        {Asm::Arb, "rep(3);r1=V;endrep;", true},
        {Asm::Arb, "while(r1.x<V.x);r1=V;endwhile;", true},
        {Asm::D3D2x, "rep(3);if(r1.x>V.x)continue;endrep;", false},
        {Asm::D3D2x, "r1=V;if(r1.x>V.x)break;", false},
        {Asm::D3D2x, "rep(256);r1=V;endrep;", false},
        {Asm::D3D2x, "r1=V;discard;", false},  // a vertex program discards nothing
    };
    for (const Case& k : refused) {
        AsmRecord r(k.form);
        r.translate(k.body);
        EXPECT_TRUE(r.failed()) << k.body;
        EXPECT_EQ(r.c->loopError != 0, k.loopError) << k.body;
    }
}

TEST(AssemblyControl, DiscardInThePixelStage)
{
    struct Case {
        const char* body;
        Lines d3d;
        Lines arb;
    };
    // k is the pixel constant c0: the numbers take c1 on.
    const Case cases[] = {
        {"r0=k;if(r0.a<0.0625)discard;",
         {"mov r0,c0", "sub r1,r0.a,c1", "texkill r1"},
         {"MOV r0,k", "SLT r1,r0.a,0.0625", "KIL -r1"}},
        {"r0=k;if(r0.a>0.5)discard;",
         {"mov r0,c0", "sub r1,c1,r0.a", "texkill r1"},
         {"MOV r0,k", "SLT r1,0.5,r0.a", "KIL -r1"}},
        {"r0=k;if(r0.a>=0.5)discard;",
         {"mov r0,c0", "sub r1,r0.a,c1", "cmp r1,r1,-c2,c3", "texkill r1"},
         {"MOV r0,k", "SGE r1,r0.a,0.5", "KIL -r1"}},
        {"r0=k;if(r0.a<=0.5)discard;",
         {"mov r0,c0", "sub r1,c1,r0.a", "cmp r1,r1,-c2,c3", "texkill r1"},
         {"MOV r0,k", "SGE r1,0.5,r0.a", "KIL -r1"}},
        {"r0=k;discard;", {"mov r0,c0", "mov r1,-c1", "texkill r1"}, {"MOV r0,k", "KIL -1.0"}},
    };
    for (const Case& k : cases) {
        AsmRecord d3d(Asm::D3D2x);
        d3d.c->pixelStage = 1;
        EXPECT_EQ(d3d.translate(k.body), k.d3d) << k.body;
        EXPECT_FALSE(d3d.failed()) << k.body;
        AsmRecord arb(Asm::Arb);
        arb.c->pixelStage = 1;
        EXPECT_EQ(arb.translate(k.body), k.arb) << k.body;
        EXPECT_FALSE(arb.failed()) << k.body;
    }
}

// ---------------------------------------------------------------------------
// The engine's built-ins on the assembly targets.

TEST(AssemblyBuiltins, RangeAndImpostorForms)
{
    struct Case {
        const char* body;
        Lines d3d;
        Lines arb;
    };
    const Case cases[] = {
        {"r1=clamp(V,L[0],L[1]);", {"max r1,c12,c13", "min r1,r1,c14"}, {"MAX r1,V,L[0]", "MIN r1,r1,L[1]"}},
        {"r1=V;r1=borderize(r1);",
         {"mov r1,c12", "max r1,r1,c16", "min r1,r1,c17"},
         {"MOV r1,V", "MAX r1,r1,0.0001", "MIN r1,r1,0.9999"}},
        {"r1.xy=saturate(V.xy);",
         {"max r1.xy,c12.xy,c16", "min r1.xy,r1.xy,c17"},
         {"MAX r1.xy,V.xyyy,0.0", "MIN r1.xy,r1.xyyy,1.0"}},
        {"r1=getImpostorRadius();", {"mov r1,c16", "mov r1.x,v4.y"}, {"MOV r1,0.0", "MOV r1.x,iTexture2.y"}},
    };
    for (const Case& k : cases) {
        AsmRecord d3d(Asm::D3D2x);
        EXPECT_EQ(d3d.translate(k.body), k.d3d) << k.body;
        EXPECT_FALSE(d3d.failed()) << k.body << ": " << d3d.c->errorText;
        AsmRecord arb(Asm::Arb);
        EXPECT_EQ(arb.translate(k.body), k.arb) << k.body;
        EXPECT_FALSE(arb.failed()) << k.body << ": " << arb.c->errorText;
    }
}

TEST(AssemblyBuiltins, CallsWithoutAnAssemblyFormAreRefused)
{
    for (const char* body :
         {"r1=pow(V,V);", "r1=SecondarySign(V);", "r1=RGBToValue(V);", "r1=Value16ToRGB.xy(V);",
          "r1=getImpostorPosition();", "r1=RelativeToNormal(V,V);", "r1=ConvertClipZ(V);",
          "r1=QuarterInterpolate(V.x,V.y,V,V,V,V);", "r1=BoundsView(V);", "r1=CalculateShadowMapping(0,V);"}) {
        for (Asm form : {Asm::D3D2x, Asm::Arb}) {
            AsmRecord r(form);
            r.translate(body);
            EXPECT_TRUE(r.c->syntaxError) << body;
            EXPECT_STREQ(r.c->errorText, std::string(body).substr(0, strlen(body) - 1).c_str());
        }
    }
}

TEST(AssemblyOperands, ScalarsAreRegisters)
{
    AsmRecord d3d(Asm::D3D2x);
    EXPECT_EQ(d3d.translate("k=0.5;r1=V*k;"), (Lines{"mov r0,c16", "mul r1,c12,r0"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    AsmRecord arb(Asm::Arb);
    EXPECT_EQ(arb.translate("k=0.5;r1=V*k;"), (Lines{"MOV r0,0.5", "MUL r1,V,r0"}));
    EXPECT_FALSE(arb.failed()) << arb.c->errorText;
}

// ---------------------------------------------------------------------------
// A whole assembly pass: every register it reads is declared, the numbering
// is the header's, and no high-level token is left.

namespace {

std::string loweredSection(ShaderCompiler* c, const char* body)
{
    char* lowered = lowerShaderControlFlow(c, body);
    std::string out = lowered ? lowered : "";
    free(lowered);
    return out;
}

}  // namespace

TEST(AssemblyPassStructure, EveryRegisterDeclaredAndNoHighLevelToken)
{
    AsmRecord k(Asm::D3D2x);
    ShaderCompiler* c = k.c;
    attachPsConstantValue(c, "k", "0.5,0.5,0.5,1.0");
    addPixelUniform(c, "CUT", "CUT");
    std::string vertex = loweredSection(c,
                                        "p=iPos*4M;if(p.z>V.z){p=p*0.5;}oPos=p;oDiffuse=iDiffuse*2.0;"
                                        "rep(2);p=p+L[iPos.x];endrep;oTexture0=clamp(iTexture0,0.0,1.0);");
    std::string pixel = loweredSection(c, "t=Diffuse*k;if(t.a<CUT.x)discard;r0=saturate(t*0.5);");
    ASSERT_FALSE(k.failed()) << c->errorText;
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = vertex.c_str();
    sections.text[kSectionShader] = pixel.c_str();
    int format = kVertexFormatXYZ | kVertexFormatDiffuse | kVertexFormatTex0;
    c->passStreamMask[0] = 0x4 | 0x10 | 0x40;
    clearLineList(&c->effectText);
    writeVertexProlog(c, 0, 0x10000 | 0x2 | format, c->passStreamMask[0]);
    writeAssemblyPass(c, 0, 0x18, 0, &sections, format);
    ASSERT_FALSE(k.failed()) << c->errorText;
    Lines text = lines(c->effectText);
    std::string all = shadertest::joined(text);

    // The vertex block, from its version line to its "};"; the pixel block likewise.
    auto block = [&](const char* version) {
        size_t from = 0;
        while (from < text.size() && text[from] != version) from++;
        size_t to = from;
        while (to < text.size() && text[to] != "};") to++;
        return Lines(text.begin() + (long)std::min(from, text.size()), text.begin() + (long)to);
    };
    Lines vs = block("vs.2.x"), ps = block("ps.2.x");
    ASSERT_FALSE(vs.empty()) << all;
    ASSERT_FALSE(ps.empty()) << all;

    // The registers the effect binds (VertexShaderConstant%d[%d]) and those
    // the blocks define.
    std::set<int> bound, pixelBound;
    std::regex binding(R"(VertexShaderConstant(\d+)\[(\d+)\])"),
        pixelBinding(R"(PixelShaderConstant1\[(\d+)\] = <CUT>;)");
    for (const std::string& line : text) {
        std::smatch m;
        if (std::regex_search(line, m, binding))
            for (int r = 0; r < std::stoi(m[1]); r++) bound.insert(std::stoi(m[2]) + r);
        if (std::regex_search(line, m, pixelBinding)) pixelBound.insert(std::stoi(m[1]));
    }
    EXPECT_EQ(pixelBound, (std::set<int>{1}));  // after the pixel constant k
    auto check = [&](const Lines& lines, std::set<int> known, const char* name) {
        std::set<int> defined, integers, counters;
        std::regex def(R"(^def  c(\d+), )"), defi(R"(^defi  i(\d+), )");
        for (const std::string& line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, def)) {
                EXPECT_TRUE(defined.insert(std::stoi(m[1])).second) << line;
            }
            if (std::regex_search(line, m, defi)) integers.insert(std::stoi(m[1]));
        }
        for (int r : defined) EXPECT_EQ(known.count(r), 0u) << name << ": c" << r << " defined over a bound one";
        known.insert(defined.begin(), defined.end());
        std::regex constant(R"(\bc(\d+)\b|c\[(\d+)\+a0\.x\])"), counter(R"(^rep i(\d+)$)");
        for (size_t i = 1; i < lines.size(); i++) {
            const std::string& line = lines[i];
            if (line.rfind("def", 0) == 0 || line.rfind("dcl", 0) == 0 || line.empty()) continue;
            for (const char* token : {"(", ")", "=", ";", "float", "vec", "if", "for", "while", "{", "}"})
                EXPECT_EQ(line.find(token), std::string::npos) << name << ": " << line;
            EXPECT_FALSE(std::regex_search(line, std::regex(R"(\d\.\d+f?\b|\b\d+f\b)"))) << name << ": " << line;
            for (std::sregex_iterator it(line.begin(), line.end(), constant), end; it != end; ++it) {
                int r = std::stoi((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
                EXPECT_EQ(known.count(r), 1u) << name << ": c" << r << " is not declared: " << line;
            }
            std::smatch m;
            if (std::regex_search(line, m, counter)) {
                EXPECT_EQ(integers.count(std::stoi(m[1])), 1u) << line;
            }
        }
    };
    check(vs, bound, "vertex");
    check(ps, pixelBound, "pixel");
    // The pixel constant k is c0 (its def line), the numbers follow it.
    EXPECT_NE(all.find("def  c0, 0.5,0.5,0.5,1.0"), std::string::npos) << all;
    EXPECT_NE(all.find("mul r"), std::string::npos) << all;
    EXPECT_NE(all.find("texkill"), std::string::npos) << all;
    EXPECT_NE(all.find("sub r2,r1.a,c1.x"), std::string::npos) << all;  // CUT.x
    EXPECT_NE(all.find("mova a0.x,v0.x"), std::string::npos) << all;
    EXPECT_NE(all.find("c[13+a0.x]"), std::string::npos) << all;
}

TEST(AssemblyBuiltins, ComparisonsOfTheD3DPixelStage)
{
    // ps.2.x has no sge and slt: the difference and cmp, with k the pixel
    // constant c0 and the numbers 1.0 c1, 0.0 c2.
    AsmRecord d3d(Asm::D3D2x);
    d3d.c->pixelStage = 1;
    EXPECT_EQ(d3d.translate("r0=k;r1=sge(r0,k);r2=slt(r0.x,k.y);"),
              (Lines{"mov r0,c0", "sub r3,r0,c0", "cmp r1,r3,c1,c2", "sub r3,r0.x,c0.y", "cmp r2,r3,c2,c1"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    // The vertex stage keeps them.
    AsmRecord vertex(Asm::D3D2x);
    EXPECT_EQ(vertex.translate("r1=sge(V,L[0]);"), (Lines{"sge r1,c12,c13"}));
}

TEST(AssemblyOperands, ComplementIsASubtraction)
{
    // A statement's 1 - x is a difference; an operand complemented where the
    // resolver meets it (1-V) has no modifier there either: a temporary
    // takes the difference.
    AsmRecord d3d(Asm::D3D2x);
    EXPECT_EQ(d3d.translate("r1=V;r2=1-r1.w;r3=1-V;"),
              (Lines{"mov r1,c12", "sub r2.x,c16,r1.w", "mov r2,r2.x", "sub r3,c16,c12"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    clearLineList(&d3d.list);
    resetTempStrings();
    EXPECT_STREQ(resolveShaderOperand(d3d.c, "1-V.x", 0), "r0");
    EXPECT_EQ(lines(d3d.list), (Lines{"sub r0,c16,c12.x"}));
    AsmRecord arb(Asm::Arb);
    EXPECT_EQ(arb.translate("r1=V;r2=1-r1.w;"), (Lines{"MOV r1,V", "SUB r2.x,1.0,r1.w", "MOV r2,r2.x"}));
    EXPECT_FALSE(arb.failed()) << arb.c->errorText;
    clearLineList(&arb.list);
    resetTempStrings();
    EXPECT_STREQ(resolveShaderOperand(arb.c, "1-r1", 0), "r0");
    EXPECT_EQ(lines(arb.list), (Lines{"SUB r0,1.0,r1"}));
}

TEST(AssemblyPassStructure, CompactInputsNeverShareARegister)
{
    // vs.2.x: the normal and the diffuse colour of one format take
    // registers of their own, the specular colour the next, the texture
    // coordinates follow; a format with one of them keeps the table's numbers.
    struct Case {
        int format;
        Lines declarations;
    };
    const Case cases[] = {
        {kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatDiffuse | kVertexFormatSpecular | kVertexFormatTex0,
         {"dcl_position v0", "dcl_normal v1", "dcl_color0 v2", "dcl_color1 v3", "dcl_texcoord0 v4"}},
        {kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatTex0,
         {"dcl_position v0", "dcl_normal v1", "dcl_texcoord0 v2"}},
        {kVertexFormatXYZ | kVertexFormatBlend | kVertexFormatNormal | kVertexFormatDiffuse | kVertexFormatTex0,
         {"dcl_position v0", "dcl_blendweight v1", "dcl_blendindices v2", "dcl_normal v3", "dcl_color0 v4",
          "dcl_texcoord0 v5"}},
    };
    for (const Case& k : cases) {
        AsmRecord r(Asm::D3D11);
        r.c->highLevelShaders = 1;
        writeVertexProlog(r.c, 0, 0x10000 | 0x2 | k.format, 0x4);
        Lines text = lines(r.c->programText);
        size_t at = 0;
        while (at < text.size() && text[at] != "vs.2.x") at++;
        ASSERT_LT(at, text.size());
        EXPECT_EQ(Lines(text.begin() + (long)at + 1, text.end()), k.declarations);
    }
    AsmRecord r(Asm::D3D11);
    r.c->highLevelShaders = 1;
    writeVertexProlog(r.c, 0, 0x10000 | 0x2 | cases[0].format, 0x4);
    clearLineList(&r.c->programText);
    EXPECT_EQ(r.translate("oDiffuse=iDiffuse;oSpecular=iSpecular;oPos=iNorm;"),
              (Lines{"mov oD0,v2", "mov oD1,v3", "mov oPos,v1"}));
}

TEST(AssemblyControl, RoutineCallsOnD3D)
{
    // The argument moved into the routine's parameter register (fixed by the
    // first call), "call l0", the result copied out of r11 at once; the body
    // reads the parameter there and keeps off every register of the program
    // that calls it.
    AsmRecord d3d(Asm::D3D2x);
    parseShaderFunctions(d3d.c, "vec4place(vec4p){q=p*4M;q\n}\n");
    ASSERT_EQ(d3d.c->shaderFunctionCount, 1);
    EXPECT_EQ(d3d.translate("r1=V;oPos=place(iPos);oTexture0=place(r1)+V;"),
              (Lines{"mov r1,c12", "mov r0,v0", "call l0", "mov r2,r11", "mov oPos,r2", "mov r0,r1", "call l0",
                     "mov r3,r11", "add oT0,r3,c12"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    memcpy(d3d.c->assemblyMainRegisters, d3d.c->tempEverUsed, sizeof d3d.c->assemblyMainRegisters);
    TextLineList out;
    translateShaderFunction(d3d.c, &d3d.c->shaderFunctions[0], &out);
    EXPECT_EQ(lines(out), (Lines{"m4x4 r4,r0,c0", "mov r11,r4"}));
    EXPECT_FALSE(d3d.failed()) << d3d.c->errorText;
    clearLineList(&out);

    // Refused: a call inside a routine, a statement that holds r11 (the
    // blend of a conditional), an in-out parameter, a miscounted call, and
    // any call on vs.1.1 (no subroutines).
    struct Case {
        Asm form;
        const char* routines;
        const char* body;
    };
    const Case refused[] = {
        {Asm::D3D2x, "vec4place(vec4p){q=p*4M;q\n}\n", "r11.x=place(V).x;"},
        {Asm::D3D2x, "vec4place(vec4p){q=p*4M;q\n}\n", "if(V.x>L[0].x){r1=place(V);}"},
        {Asm::D3D2x, "vec4grow(iovec4p){p=p*2.0;p\n}\n", "r1=V;r2=grow(r1);"},
        {Asm::D3D2x, "vec4place(vec4p){q=p*4M;q\n}\n", "r1=place(V,V);"},
        {Asm::D3D11, "vec4place(vec4p){q=p*4M;q\n}\n", "r1=place(V);"},
    };
    for (const Case& k : refused) {
        AsmRecord r(k.form);
        parseShaderFunctions(r.c, k.routines);
        r.translate(k.body);
        EXPECT_TRUE(r.failed() || r.c->undefinedNameError) << k.body;
    }
    AsmRecord nested(Asm::D3D2x);
    parseShaderFunctions(nested.c, "vec4place(vec4p){q=p*4M;q\n}\nvec4twice(vec4p){q=place(p);q\n}\n");
    translateShaderFunction(nested.c, &nested.c->shaderFunctions[1], &out);
    EXPECT_TRUE(nested.c->syntaxError);
    clearLineList(&out);
}

TEST(AssemblyConditions, VariablesNeverTakeTheBlendRegisters)
{
    // Ten variables before a conditional: the blend's r9 to r11 are taken
    // before any variable is bound, so the tenth goes past them.
    AsmRecord d3d(Asm::D3D2x);
    Lines out = d3d.translate(
        "q1=V;q2=V;q3=V;q4=V;q5=V;q6=V;q7=V;q8=V;q9=V;q10=V;if(q1.x>V.x){q2=L[0];}"
        "oPos=q1+q2+q3+q4+q5+q6+q7+q8+q9+q10;");
    ASSERT_FALSE(d3d.failed()) << d3d.c->errorText;
    ASSERT_GE(out.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        EXPECT_EQ(out[i].rfind("mov r", 0), 0u) << out[i];
        for (const char* blend : {"mov r9,", "mov r10,", "mov r11,"}) EXPECT_NE(out[i].rfind(blend, 0), 0u) << out[i];
    }
    EXPECT_EQ(out[9], "mov r12,c12");
}

TEST(AssemblyPassStructure, SubroutinesKeepOffTheCallersRegisters)
{
    AsmRecord k(Asm::D3D2x);
    ShaderCompiler* c = k.c;
    parseShaderFunctions(c, "vec4place(vec4p){q=p*4M;s=q*2.0;s\n}\n");
    std::string vertex = loweredSection(c, "a=V;b=place(iPos);c2=place(a*3.0);oPos=a+b+c2;");
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = vertex.c_str();
    sections.text[kSectionFunctions] = "";
    clearLineList(&c->effectText);
    writeVertexProlog(c, 0, 0x10000 | 0x2 | kVertexFormatXYZ, 0x4);
    writeAssemblyPass(c, 0, 0x18, 0, &sections, kVertexFormatXYZ);
    ASSERT_FALSE(k.failed()) << c->errorText;
    Lines text = lines(c->effectText);
    size_t version = 0;
    while (version < text.size() && text[version] != "vs.2.x") version++;
    size_t ret = version;
    while (ret < text.size() && text[ret] != "ret") ret++;
    size_t end = ret;
    while (end < text.size() && text[end] != "};") end++;
    ASSERT_LT(end, text.size()) << shadertest::joined(text);
    // The registers the main program writes or reads, and those the body writes.
    std::regex reg(R"(\br(\d+)\b)");
    std::set<int> main, body, parameters;
    for (size_t i = version + 1; i < ret; i++) {
        const std::string& l = text[i];
        for (std::sregex_iterator it(l.begin(), l.end(), reg), e; it != e; ++it) main.insert(std::stoi((*it)[1]));
        if (l.rfind("mov r", 0) == 0 && text[i + 1] == "call l0") parameters.insert(std::stoi(l.substr(5)));
    }
    for (size_t i = ret + 1; i < end; i++) {
        const std::string& l = text[i];
        if (l.rfind("label", 0) == 0 || l == "ret") continue;
        size_t space = l.find(' ');
        std::smatch m;
        std::string destination = l.substr(space + 1, l.find(',') - space - 1);
        if (std::regex_search(destination, m, reg)) body.insert(std::stoi(m[1]));
    }
    ASSERT_EQ(parameters.size(), 1u) << shadertest::joined(text);  // both calls use one register
    for (int r : body)
        EXPECT_TRUE(r == 11 || !main.count(r)) << "r" << r << " of the caller written by the body\n"
                                               << shadertest::joined(text);
    EXPECT_NE(std::find(text.begin(), text.end(), "label l0"), text.end());
}
